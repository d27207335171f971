#include "outputfile.h"

#include "errorlog.h"
#include "escapetext.h"
#include "outputprobe.h"
#include "stopsignals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// As many links in a row as the system itself follows.
const int kMaxLinks = 40;
const int kNameAttempts = 100;
// How long a lock must stay held before a run that goes on is taken to
// hold it (another run's look at the file holds it a moment): 100 times
// 10 ms.
const int kLockTries = 100;
const long kLockPauseNanoseconds = 10 * 1000 * 1000;
// How long a copy in place waits for its target's lock: 3000 times 10 ms.
const int kCopyLockTries = 3000;

const char kHeldPartial[] =
    "a sampler that still runs grows its sample in it; wait until that run "
    "ends, or name another output";
const char kHeldTarget[] =
    "a sampler that still runs writes its sample to it; wait until that run "
    "ends, or name another output";
const char kHeldCopy[] =
    "another process has held its lock for 30 seconds (a run that writes "
    "it, or a sampler that still runs); try again when that run ends";
const char kDanglingPartial[] =
    "it is a link that names no file; remove the link, or name another "
    "output";
const char kSpecialPartial[] =
    "it is no regular file, so no sample can grow in it; remove it, or name "
    "another output";

}  // namespace

std::string outputDirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string followOutputLinks(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat info;
    if (::lstat(current.c_str(), &info) != 0) {
      return errno == ENOENT ? current : std::string();
    }
    if (!S_ISLNK(info.st_mode)) return current;
    std::vector<char> buffer(static_cast<size_t>(info.st_size) + 2);
    const ssize_t length =
        ::readlink(current.c_str(), buffer.data(), buffer.size() - 1);
    if (length < 0) return std::string();
    const std::string link(buffer.data(), static_cast<size_t>(length));
    current = (link.empty() || link[0] == '/')
                  ? link
                  : outputDirectoryOf(current) + "/" + link;
  }
  errno = ELOOP;
  return std::string();
}

// A hidden staging file on the list the stop handler walks. The list is
// changed only with the stop signals blocked, so the handler never sees it
// half changed.
struct StagingRegistration {
  std::string path;
  // A sampler's partial file, which stays once it holds a row.
  bool partial = false;
  // Printed by the stop handler when the partial file stays.
  std::string notice;
  StagingRegistration* next = nullptr;
  StagingRegistration* previous = nullptr;
};

namespace {

StagingRegistration* volatile stagingFiles = nullptr;

void enlist(StagingRegistration* entry) {
  entry->next = stagingFiles;
  if (entry->next != nullptr) entry->next->previous = entry;
  stagingFiles = entry;
}

void delist(StagingRegistration* entry) {
  QovStopSignalsHeld held;
  if (entry->previous != nullptr) {
    entry->previous->next = entry->next;
  } else {
    stagingFiles = entry->next;
  }
  if (entry->next != nullptr) entry->next->previous = entry->previous;
}

std::string baseOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// 64 bits that differ between names, processes and calls; the process's
// random stream is left alone.
unsigned long long uniqueBits() {
  static unsigned long long counter = 0;
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  unsigned long long x = static_cast<unsigned long long>(::getpid());
  x = x * 0x9E3779B97F4A7C15ULL + ++counter;
  x = x * 0x9E3779B97F4A7C15ULL + static_cast<unsigned long long>(now.tv_nsec);
  return x ^ (x >> 29);
}

// The FNV-1a hash of a name.
unsigned fnv(const std::string& text) {
  unsigned h = 2166136261u;
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h;
}

// The longest file name the directory takes.
size_t nameMax(const std::string& directory) {
  const long limit = ::pathconf(directory.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<size_t>(limit) : 255;
}

// Creates a new file; 0666 less the umask, as fopen would give it.
int createFile(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

// Whether a rename cannot put a file where the target is: the target is a
// mount point of its own. Where the system cannot tell mount points, a
// target on another device than the staging file is taken for one.
bool cannotRenameOver(const std::string& target, const std::string& staging) {
  struct statx info;
  if (::statx(AT_FDCWD, target.c_str(), 0, STATX_BASIC_STATS, &info) == 0 &&
      (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    return (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }
  struct stat a;
  struct stat b;
  return ::stat(target.c_str(), &a) == 0 && ::stat(staging.c_str(), &b) == 0 &&
         a.st_dev != b.st_dev;
}

// Whether the file holds a line after its first (the header): a row.
// Async-signal-safe, for the stop handler.
bool holdsARow(const char* path) {
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return false;
  }
  char buffer[4096];
  int lines = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n && lines < 2; ++i) lines += buffer[i] == '\n';
    if (lines >= 2) break;
  }
  ::close(fd);
  return lines >= 2;
}

// Writes all of the text at the offset; false with errno set.
bool writeAllAt(int fd, const char* data, size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

// Tells where the rows of a partial file that stays are.
std::string keptNotice(const std::string& partial) {
  return "The rows written so far stay in \"" + qovEscapeText(partial) +
         "\".\n";
}

// Whether the open file is the one the path names now.
bool namesFile(const std::string& path, int fd) {
  struct stat opened;
  struct stat named;
  return ::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Whether a stop signal waits while the stop signals are held back.
bool stopPending() {
  sigset_t pending;
  if (::sigpending(&pending) != 0) return false;
  for (const int signal : {SIGHUP, SIGINT, SIGTERM}) {
    if (::sigismember(&pending, signal) == 1) return true;
  }
  return false;
}

// Takes the lock, trying `tries` times 10 ms apart. False with errno
// EWOULDBLOCK when another holds it all that time, or EINTR when a stop
// signal waits (one that is not held back ends the process meanwhile). A
// file system without locks gives true, the file unlocked.
bool takeLock(int fd, int operation, int tries) {
  const struct timespec pause = {0, kLockPauseNanoseconds};
  for (int attempt = 0; attempt < tries; ++attempt) {
    if (::flock(fd, operation | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return true;
    if (stopPending()) {
      errno = EINTR;
      return false;
    }
    ::nanosleep(&pause, nullptr);
  }
  errno = EWOULDBLOCK;
  return false;
}

// Whether a run that goes on holds the lock of the open file.
bool heldByARun(int fd, int operation) {
  return !takeLock(fd, operation, kLockTries) && errno == EWOULDBLOCK;
}

// A symbolic link whose end names nothing.
bool danglingLink(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode) &&
         ::stat(path.c_str(), &info) != 0 && errno == ENOENT;
}

bool regularFile(int fd) {
  struct stat info;
  return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

// Gives the file at `hidden` the name `name` unless that name exists (which
// gives EEXIST); a file system without hard links renames it so. 0, or the
// system's error number.
int giveName(const std::string& hidden, const std::string& name) {
  if (::link(hidden.c_str(), name.c_str()) == 0) {
    ::unlink(hidden.c_str());
    return 0;
  }
  const int error = errno;
  if (error == EEXIST) return error;
  if (::renameat2(AT_FDCWD, hidden.c_str(), AT_FDCWD, name.c_str(),
                  RENAME_NOREPLACE) == 0) {
    return 0;
  }
  return errno == EINVAL || errno == ENOSYS ? error : errno;
}

// The lines of an open file.
long countLines(int fd) {
  long lines = 0;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    lines += std::count(buffer, buffer + n, '\n');
  }
  return lines;
}

QovOpenedFile openAs(bool regular, const std::string& path, int flags) {
  return regular ? qovOpenRegularFile(path, flags) : qovOpenFile(path, flags);
}

// ".qov" + 16 hex digits + ".tmp" beside the target.
std::string hiddenStagingName(const std::string& resolved) {
  char leaf[32];
  std::snprintf(leaf, sizeof leaf, "/.qov%016llx.tmp", uniqueBits());
  return outputDirectoryOf(resolved) + leaf;
}

// A file could not be made because the directory may not be written.
bool refusedByDirectory(int error) { return error == EACCES || error == EPERM; }

// A regular file that this process may write.
bool writableInPlace(const std::string& resolved) {
  struct stat info;
  if (::stat(resolved.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return false;
  }
  const QovOpenedFile target = qovOpenFile(resolved, O_WRONLY);
  if (!target.opened()) return false;
  ::close(target.fd);
  return true;
}

// Where the staging file of a target written in place goes when the
// target's own directory takes none: the same name in the temporary
// directory.
std::string stagedElsewhere(const std::string& resolved) {
  const char* directory = std::getenv("TMPDIR");
  if (directory == nullptr || directory[0] != '/') directory = "/tmp";
  return std::string(directory) + "/" + baseOf(resolved);
}

// 0, or the system's error number.
int probeStaging(const std::string& resolved) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string probe = hiddenStagingName(resolved);
    // Made and removed with the stop signals held back, so none is left.
    QovStopSignalsHeld held;
    const int fd = createFile(probe);
    if (fd >= 0) {
      ::close(fd);
      ::unlink(probe.c_str());
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

}  // namespace

int probeStagingBeside(const std::string& resolved) {
  const int error = probeStaging(resolved);
  if (!refusedByDirectory(error) || !writableInPlace(resolved)) return error;
  return probeStaging(stagedElsewhere(resolved));
}

std::string sideFileOf(const std::string& path, const std::string& suffix) {
  const std::string base = baseOf(path);
  const size_t limit = nameMax(outputDirectoryOf(path));
  if (base.size() + suffix.size() <= limit) return path + suffix;
  char hash[16];
  std::snprintf(hash, sizeof hash, "~%08x", fnv(base));
  const size_t room = suffix.size() + std::strlen(hash);
  const size_t keep = limit > room ? limit - room : 0;
  const std::string directory = path.substr(0, path.size() - base.size());
  return directory + base.substr(0, keep) + hash + suffix;
}

std::string partialFileOf(const std::string& resolved,
                          const std::string& tag) {
  return sideFileOf(resolved, tag + ".partial");
}

namespace {

// Why no partial file can be made at `partial` now; nullptr when one can,
// or when the file's own opening tells why not.
const char* partialRefusal(const std::string& partial) {
  if (danglingLink(partial)) return kDanglingPartial;
  const QovOpenedFile earlier = qovOpenRegularFile(partial, O_RDONLY);
  if (!earlier.opened()) return nullptr;
  const char* refused = nullptr;
  if (!regularFile(earlier.fd)) {
    refused = kSpecialPartial;
  } else if (heldByARun(earlier.fd, LOCK_SH)) {
    refused = kHeldPartial;
  }
  ::close(earlier.fd);
  return refused;
}

// Whether the sample would be written into the target in place, its
// directory taking no file, and a sampler that still runs holds it.
bool targetHeldByASampler(const std::string& resolved) {
  if (!refusedByDirectory(probeStaging(resolved))) return false;
  const QovOpenedFile target = qovOpenRegularFile(resolved, O_WRONLY);
  if (!target.opened()) return false;
  const bool held = regularFile(target.fd) && heldByARun(target.fd, LOCK_SH);
  ::close(target.fd);
  return held;
}

}  // namespace

bool partialFileIsFree(const std::string& target) {
  const std::string resolved = followOutputLinks(target);
  // Otherwise the file's own opening tells what is wrong.
  if (resolved.empty()) return true;
  const std::string partial = partialFileOf(resolved);
  const char* refused = partialRefusal(partial);
  if (refused != nullptr) {
    qovPrintError("Could not create \"%s\": %s.", partial.c_str(), refused);
    return false;
  }
  if (targetHeldByASampler(resolved)) {
    qovPrintError("Could not write \"%s\": %s.", target.c_str(),
                  kHeldTarget);
    return false;
  }
  return true;
}

void removeStagingFiles() {
  for (StagingRegistration* entry = stagingFiles; entry != nullptr;
       entry = entry->next) {
    if (entry->partial && holdsARow(entry->path.c_str())) {
      if (::write(STDOUT_FILENO, entry->notice.data(), entry->notice.size())) {
        // Nothing more can be done about a console that takes nothing.
      }
      continue;
    }
    ::unlink(entry->path.c_str());
  }
}

QovOutputFile::QovOutputFile(std::string target, Staging staging)
    : name(std::move(target)), kind(staging) {}

QovOutputFile::QovOutputFile(QovOutputFile&& other) noexcept
    : name(std::move(other.name)),
      replaced(std::move(other.replaced)),
      staging(std::move(other.staging)),
      kind(other.kind),
      level(other.level),
      stream(other.stream),
      registration(std::move(other.registration)),
      inPlace(other.inPlace),
      inPlaceOnly(other.inPlaceOnly),
      regular(other.regular),
      partialLock(other.partialLock),
      targetLock(other.targetLock),
      refusal(std::move(other.refusal)),
      failed(other.failed),
      closed(other.closed),
      committed(other.committed) {
  other.stream = nullptr;
  other.staging.clear();
  other.inPlace = -1;
  other.partialLock = -1;
  other.targetLock = -1;
  other.committed = true;
}

QovOutputFile::~QovOutputFile() {
  if (stream != nullptr) std::fclose(stream);
  stream = nullptr;
  if (inPlace >= 0) ::close(inPlace);
  if (!committed) discardStaging();
  forgetRegistration();
}

bool QovOutputFile::open() {
  if (stream != nullptr || failed) return !failed;
  const std::string resolved = followOutputLinks(name);
  if (resolved.empty()) return fail("create", errno);
  struct stat info;
  const bool existed = ::stat(resolved.c_str(), &info) == 0;
  if (existed && !S_ISREG(info.st_mode)) {
    // A device or a pipe takes the text as it comes, unless the name is
    // fixed.
    QovOpenedFile opened;
    stream = regular ? qovOpenRegularStream(resolved, "w", &opened)
                     : qovOpenStream(resolved, "w", &opened);
    if (stream == nullptr) return fail("write", opened.reason().c_str());
    staging = resolved;
    return true;
  }
  replaced = resolved;
  return openStaging(resolved, existed, existed ? info.st_mode & 07777 : 0,
                     existed ? info.st_uid : 0, existed ? info.st_gid : 0);
}

// An earlier run's partial file may be all that is left of it: it is named
// before it goes. One that a run still holds stays.
int QovOutputFile::createPartial(const std::string& resolved) {
  staging = partialFileOf(resolved);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    if (!removeEarlierPartial()) {
      if (errno == EAGAIN && refusal.empty()) continue;
      return -1;
    }
    const int fd = createLockedPartial();
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

int QovOutputFile::createUniquePartial(const std::string& elsewhere) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    char tag[16];
    std::snprintf(tag, sizeof tag, ".%08x",
                  static_cast<unsigned>(uniqueBits()));
    staging = partialFileOf(elsewhere, tag);
    const int fd = createLockedPartial();
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool QovOutputFile::removeEarlierPartial() {
  if (danglingLink(staging)) {
    refusal = kDanglingPartial;
    errno = EEXIST;
    return false;
  }
  const QovOpenedFile earlier = qovOpenRegularFile(staging, O_RDONLY);
  if (!earlier.opened()) {
    if (earlier.error == ENOENT) return true;
    if (earlier.kind != nullptr) refusal = earlier.reason();
    errno = earlier.error;
    return false;
  }
  const int fd = earlier.fd;
  const char* refused = !regularFile(fd)            ? kSpecialPartial
                        : heldByARun(fd, LOCK_EX) ? kHeldPartial
                                                  : nullptr;
  if (refused != nullptr) {
    ::close(fd);
    refusal = refused;
    errno = EBUSY;
    return false;
  }
  if (!namesFile(staging, fd)) {
    ::close(fd);
    errno = EAGAIN;
    return false;
  }
  const long lines = countLines(fd);
  const bool removed = ::unlink(staging.c_str()) == 0;
  const int error = errno;
  ::close(fd);
  if (!removed) {
    errno = error == EAGAIN ? EIO : error;
    return false;
  }
  std::printf("[Warning]: \"%s\", left by an earlier run with %ld rows, is "
              "replaced.\n",
              staging.c_str(), lines > 0 ? lines - 1 : 0);
  return true;
}

// Made under a hidden name and locked before it takes its name, so that
// no other run sees it unlocked. Until it holds a row, the stop handler
// removes it.
int QovOutputFile::createLockedPartial() {
  auto entry = std::make_unique<StagingRegistration>();
  entry->path = staging;
  entry->partial = true;
  entry->notice = "\n" + keptNotice(staging);
  QovStopSignalsHeld held;
  std::string hidden;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < kNameAttempts; ++attempt) {
    hidden = hiddenStagingName(staging);
    fd = createFile(hidden);
    if (fd < 0 && errno != EEXIST) return -1;
  }
  if (fd < 0) return -1;
  // No other run knows the hidden name, so the lock is free; a file system
  // without locks leaves the file unlocked.
  ::flock(fd, LOCK_EX | LOCK_NB);
  const int named = giveName(hidden, staging);
  if (named != 0) {
    ::unlink(hidden.c_str());
    ::close(fd);
    errno = named;
    return -1;
  }
  partialLock = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (partialLock < 0) {
    const int error = errno;
    ::unlink(staging.c_str());
    ::close(fd);
    errno = error;
    return -1;
  }
  enlist(entry.get());
  registration = std::move(entry);
  return fd;
}

// Registered with the stop handler as it is made.
int QovOutputFile::createHidden(const std::string& resolved) {
  auto entry = std::make_unique<StagingRegistration>();
  int fd = -1;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    staging = hiddenStagingName(resolved);
    entry->path = staging;
    QovStopSignalsHeld held;
    fd = createFile(staging);
    if (fd >= 0) {
      enlist(entry.get());
      registration = std::move(entry);
      return fd;
    }
    if (errno != EEXIST) break;
  }
  return fd;
}

int QovOutputFile::createStaging(const std::string& resolved) {
  if (kind == kHidden) return createHidden(resolved);
  return inPlaceOnly ? createUniquePartial(resolved) : createPartial(resolved);
}

bool QovOutputFile::openStaging(const std::string& resolved, bool existed,
                                unsigned mode, unsigned owner,
                                unsigned group) {
  int fd = createStaging(resolved);
  int error = errno;
  // A file that may be written in a directory that may not: its text is
  // staged in the temporary directory and written in place.
  if (fd < 0 && refusal.empty() && existed && refusedByDirectory(error) &&
      writableInPlace(resolved)) {
    inPlaceOnly = true;
    staging.clear();
    // No partial file beside it tells other samplers of this run.
    if (kind == kPartial && !lockTarget(resolved)) {
      return refusal.empty() ? fail("write", errno)
                             : report(name, "write", refusal.c_str());
    }
    fd = createStaging(stagedElsewhere(resolved));
    error = errno;
  }
  if (fd < 0) {
    // The name tried is not this run's file.
    const std::string tried = staging;
    staging.clear();
    return refusal.empty() ? fail("create", error)
                           : report(tried, "create", refusal.c_str());
  }
  // The replacement keeps the old file's mode and, where allowed, owner.
  if (existed && !inPlaceOnly) {
    ::fchmod(fd, static_cast<mode_t>(mode));
    if (::geteuid() == 0 && ::fchown(fd, owner, group) != 0) {
      // Keeps our own ownership.
    }
  }
  stream = ::fdopen(fd, "w");
  if (stream == nullptr) {
    const int error = errno;
    ::close(fd);
    return fail("create", error);
  }
  return true;
}

bool QovOutputFile::put(const char* text) {
  if (stream == nullptr || failed) return false;
  if (std::fputs(text, stream) == EOF) return fail("write", errno);
  return true;
}

bool QovOutputFile::put(const std::string& text) {
  return write(text.data(), text.size());
}

bool QovOutputFile::write(const char* data, size_t size) {
  if (stream == nullptr || failed) return false;
  if (size > 0 && std::fwrite(data, 1, size, stream) != size) {
    return fail("write", errno);
  }
  return true;
}

bool QovOutputFile::print(const char* format, ...) {
  if (stream == nullptr || failed) return false;
  va_list args;
  va_start(args, format);
  const int written = std::vfprintf(stream, format, args);
  va_end(args);
  if (written < 0) return fail("write", errno);
  return true;
}

bool QovOutputFile::flush() {
  if (stream == nullptr || failed) return false;
  if (std::fflush(stream) != 0) return fail("write", errno);
  return true;
}

bool QovOutputFile::close() {
  if (closed || failed) return !failed;
  if (stream == nullptr) return fail("write", EBADF);
  if (std::fflush(stream) != 0 || std::ferror(stream) != 0) {
    return fail("write", errno);
  }
  FILE* const closing = stream;
  stream = nullptr;
  if (std::fclose(closing) != 0) return fail("write", errno);
  closed = true;
  return true;
}

bool QovOutputFile::commit() {
  if (committed) return !failed;
  return close() && prepareReplacement() && replace();
}

bool QovOutputFile::prepareReplacement() {
  if (failed) return false;
  if (committed || replaced.empty() || inPlace >= 0) return true;
  return (!inPlaceOnly && !cannotRenameOver(replaced, staging)) ||
         openInPlace();
}

bool QovOutputFile::lockTarget(const std::string& resolved) {
  const QovOpenedFile target = qovOpenRegularFile(resolved, O_WRONLY);
  if (!target.opened()) {
    if (target.kind != nullptr) refusal = target.reason();
    errno = target.error;
    return false;
  }
  if (!takeLock(target.fd, LOCK_EX, kLockTries)) {
    ::close(target.fd);
    refusal = kHeldTarget;
    return false;
  }
  targetLock = target.fd;
  return true;
}

// The target is locked first: two runs that copy into one target take
// turns, so that it ends wholly one of their texts (where the file system
// has no locks, the copy goes on). The wait is bounded, and a stop signal
// ends it. The staging file's size is then reserved in the target before
// anything of it changes, where the file system allows; the old text stays
// until then.
bool QovOutputFile::openInPlace() {
  if (targetLock >= 0) {
    // Locked since the run began.
    inPlace = targetLock;
    targetLock = -1;
  } else {
    const QovOpenedFile target = openAs(regular, replaced, O_WRONLY);
    if (!target.opened()) return fail("replace", target.reason().c_str());
    inPlace = target.fd;
    if (!takeLock(inPlace, LOCK_EX, kCopyLockTries)) {
      return errno == EINTR ? fail("replace", errno)
                            : fail("replace", kHeldCopy);
    }
  }
  struct stat info;
  if (::stat(staging.c_str(), &info) != 0) return fail("replace", errno);
  if (info.st_size > 0 &&
      ::fallocate(inPlace, FALLOC_FL_KEEP_SIZE, 0, info.st_size) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS) {
    return fail("replace", errno);
  }
  return true;
}

bool QovOutputFile::replace() {
  if (committed) return !failed;
  if (failed) return false;
  // A stop signal waits until the target is wholly new.
  QovStopSignalsHeld held;
  if (!replaced.empty() && inPlace < 0) {
    if (inPlaceOnly) {
      if (!openInPlace()) return false;
    } else if (std::rename(staging.c_str(), replaced.c_str()) == 0) {
      staging.clear();
    } else if (errno != EBUSY && errno != EXDEV) {
      return fail("replace", errno);
    } else if (!openInPlace()) {
      return false;
    }
  }
  if (inPlace >= 0 && !copyInPlace()) return false;
  removeStaging();
  committed = true;
  return true;
}

// The checked text of the staging file over the target's old text, with
// the target's lock held (openInPlace).
bool QovOutputFile::copyInPlace() {
  const QovOpenedFile source = qovOpenFile(staging, O_RDONLY);
  if (!source.opened()) return fail("replace", source.reason().c_str());
  const int in = source.fd;
  char buffer[1 << 16];
  off_t offset = 0;
  bool copied = true;
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (n > 0 && !writeAllAt(inPlace, buffer, n, offset))) {
      copied = false;
      break;
    }
    if (n == 0) break;
    offset += n;
  }
  const int error = errno;
  ::close(in);
  if (!copied) return fail("write", error);
  if (::ftruncate(inPlace, offset) != 0) return fail("write", errno);
  const int target = inPlace;
  inPlace = -1;
  if (::close(target) != 0) return fail("write", errno);
  return true;
}

void QovOutputFile::abandon() {
  if (stream != nullptr) std::fclose(stream);
  stream = nullptr;
  if (inPlace >= 0) ::close(inPlace);
  inPlace = -1;
  closed = true;
  discardStaging();
  committed = true;
}

bool QovOutputFile::fail(const char* what, int error) {
  return fail(what, std::strerror(error != 0 ? error : EIO));
}

bool QovOutputFile::fail(const char* what, const char* reason) {
  // Until it is closed, what fails is the partial file, which is named
  // itself: it is what the user finds. The replacement is the target's.
  return report(kind == kPartial && !staging.empty() && !closed ? staging
                                                                : name,
                what, reason);
}

bool QovOutputFile::report(const std::string& file, const char* what,
                           const char* reason) {
  if (level != nullptr && std::strcmp(level, "Error") == 0) {
    qovPrintError("Could not %s \"%s\": %s.", what, file.c_str(), reason);
  } else if (level != nullptr) {
    std::printf("[%s]: Could not %s \"%s\": %s.\n", level, what,
                file.c_str(), reason);
  }
  failed = true;
  if (stream != nullptr) std::fclose(stream);
  stream = nullptr;
  if (inPlace >= 0) ::close(inPlace);
  inPlace = -1;
  discardStaging();
  return false;
}

// A partial file that holds rows stays for salvage; one with its header
// alone holds nothing and goes.
void QovOutputFile::discardStaging() {
  if (kind == kPartial && !staging.empty() && !replaced.empty() &&
      holdsARow(staging.c_str())) {
    std::printf("%s", keptNotice(staging).c_str());
    staging.clear();
    forgetRegistration();
  } else {
    removeStaging();
  }
}

// A target written in place is never removed.
void QovOutputFile::removeStaging() {
  if (!staging.empty() && !replaced.empty()) ::unlink(staging.c_str());
  staging.clear();
  forgetRegistration();
}

void QovOutputFile::forgetRegistration() {
  if (registration != nullptr) {
    delist(registration.get());
    registration.reset();
  }
  if (partialLock >= 0) ::close(partialLock);
  partialLock = -1;
  if (targetLock >= 0) ::close(targetLock);
  targetLock = -1;
}

bool stageText(std::vector<QovOutputFile>& files, const QovFileText& file) {
  files.emplace_back(file.target);
  if (file.fixedName) files.back().regularOnly();
  return files.back().open() && files.back().put(file.text);
}

bool writeWholeFiles(const std::vector<QovFileText>& texts) {
  std::vector<QovOutputFile> files;
  files.reserve(texts.size());
  for (const QovFileText& text : texts) {
    if (!stageText(files, text)) {
      for (QovOutputFile& file : files) file.abandon();
      return false;
    }
  }
  return commitTogether(files);
}

bool commitTogether(std::vector<QovOutputFile>& files) {
  bool complete = true;
  for (QovOutputFile& file : files) complete = file.close() && complete;
  for (QovOutputFile& file : files) {
    complete = complete && file.prepareReplacement();
  }
  if (!complete) {
    for (QovOutputFile& file : files) file.abandon();
    return false;
  }
  // A stop signal waits until every target is new.
  QovStopSignalsHeld held;
  for (QovOutputFile& file : files) complete = file.replace() && complete;
  return complete;
}
