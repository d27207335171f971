#include "outputfile.h"

#include "errorlog.h"
#include "outputprobe.h"
#include "stopsignals.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// As many links in a row as the system itself follows.
const int kMaxLinks = 40;
const int kNameAttempts = 100;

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

std::string partialFileOf(const std::string& resolved) {
  const std::string suffix = ".partial";
  const std::string base = baseOf(resolved);
  const size_t limit = nameMax(outputDirectoryOf(resolved));
  if (base.size() + suffix.size() <= limit) return resolved + suffix;
  char tag[16];
  std::snprintf(tag, sizeof tag, "~%08x", fnv(base));
  const size_t keep = limit - suffix.size() - std::strlen(tag);
  const std::string directory =
      resolved.substr(0, resolved.size() - base.size());
  return directory + base.substr(0, keep) + tag + suffix;
}

void removeStagingFiles() {
  for (StagingRegistration* entry = stagingFiles; entry != nullptr;
       entry = entry->next) {
    if (entry->partial && holdsARow(entry->path.c_str())) continue;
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
      failed(other.failed),
      closed(other.closed),
      committed(other.committed) {
  other.stream = nullptr;
  other.staging.clear();
  other.inPlace = -1;
  other.committed = true;
}

QovOutputFile::~QovOutputFile() {
  if (stream != nullptr) std::fclose(stream);
  stream = nullptr;
  if (inPlace >= 0) ::close(inPlace);
  if (!committed) discardStaging();
}

bool QovOutputFile::open() {
  if (stream != nullptr || failed) return !failed;
  const std::string resolved = followOutputLinks(name);
  if (resolved.empty()) return fail("create", errno);
  struct stat info;
  const bool existed = ::stat(resolved.c_str(), &info) == 0;
  if (existed && !S_ISREG(info.st_mode)) {
    // A device or a pipe takes the text as it comes.
    QovOpenedFile opened;
    stream = qovOpenStream(resolved, "w", &opened);
    if (stream == nullptr) return fail("write", opened.reason().c_str());
    staging = resolved;
    return true;
  }
  replaced = resolved;
  return openStaging(resolved, existed, existed ? info.st_mode & 07777 : 0,
                     existed ? info.st_uid : 0, existed ? info.st_gid : 0);
}

// An earlier run's partial file may be all that is left of it: it is named
// before it goes.
int QovOutputFile::createPartial(const std::string& resolved) {
  staging = partialFileOf(resolved);
  if (FILE* earlier = qovOpenStream(staging, "r")) {
    long lines = 0;
    char buffer[1 << 16];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, earlier)) > 0) {
      lines += std::count(buffer, buffer + n, '\n');
    }
    std::fclose(earlier);
    std::printf("[Warning]: \"%s\", left by an earlier run with %ld rows, is "
                "replaced.\n",
                staging.c_str(), lines > 0 ? lines - 1 : 0);
  }
  if (::unlink(staging.c_str()) != 0 && errno != ENOENT) return -1;
  // Until it holds a row, the stop handler removes it.
  auto entry = std::make_unique<StagingRegistration>();
  entry->path = staging;
  entry->partial = true;
  QovStopSignalsHeld held;
  const int fd = createFile(staging);
  if (fd >= 0) {
    enlist(entry.get());
    registration = std::move(entry);
  }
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
  return kind == kPartial ? createPartial(resolved) : createHidden(resolved);
}

bool QovOutputFile::openStaging(const std::string& resolved, bool existed,
                                unsigned mode, unsigned owner,
                                unsigned group) {
  int fd = createStaging(resolved);
  int error = errno;
  // A file that may be written in a directory that may not: its text is
  // staged in the temporary directory and written in place.
  if (fd < 0 && existed && refusedByDirectory(error) &&
      writableInPlace(resolved)) {
    inPlaceOnly = true;
    fd = createStaging(stagedElsewhere(resolved));
    error = errno;
  }
  if (fd < 0) {
    staging.clear();
    return fail("create", error);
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

// The staging file's size is reserved in the target before anything of it
// changes, where the file system allows; the old text stays until then.
bool QovOutputFile::openInPlace() {
  const QovOpenedFile target = qovOpenFile(replaced, O_WRONLY);
  if (!target.opened()) return fail("replace", target.reason().c_str());
  inPlace = target.fd;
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

// The checked text of the staging file over the target's old text.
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
  const char* file = kind == kPartial && !staging.empty() && !closed
                         ? staging.c_str()
                         : name.c_str();
  if (level != nullptr && std::strcmp(level, "Error") == 0) {
    qovPrintError("Could not %s \"%s\": %s.", what, file, reason);
  } else if (level != nullptr) {
    std::printf("[%s]: Could not %s \"%s\": %s.\n", level, what, file,
                reason);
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
}

bool stageText(std::vector<QovOutputFile>& files, const QovFileText& file) {
  files.emplace_back(file.target);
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
