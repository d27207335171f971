#include "outputfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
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

namespace {

std::string baseOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name no other writer uses: process id, a counter and the clock; the
// process's random stream is left alone.
std::string uniqueSuffix() {
  static unsigned long counter = 0;
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return "." + std::to_string(::getpid()) + "." + std::to_string(++counter) +
         "." + std::to_string(now.tv_nsec);
}

// Creates a new file; 0666 less the umask, as fopen would give it.
int createFile(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

}  // namespace

QovOutputFile::QovOutputFile(std::string target, Staging staging)
    : name(std::move(target)), kind(staging) {}

QovOutputFile::QovOutputFile(QovOutputFile&& other) noexcept
    : name(std::move(other.name)),
      replaced(std::move(other.replaced)),
      staging(std::move(other.staging)),
      kind(other.kind),
      level(other.level),
      stream(other.stream),
      failed(other.failed),
      closed(other.closed),
      committed(other.committed) {
  other.stream = nullptr;
  other.staging.clear();
  other.committed = true;
}

QovOutputFile::~QovOutputFile() {
  if (stream != nullptr) std::fclose(stream);
  stream = nullptr;
  if (!committed) removeStaging();
}

bool QovOutputFile::open() {
  if (stream != nullptr || failed) return !failed;
  const std::string resolved = followOutputLinks(name);
  if (resolved.empty()) return fail("create", errno);
  struct stat info;
  const bool existed = ::stat(resolved.c_str(), &info) == 0;
  if (existed && !S_ISREG(info.st_mode)) {
    // A device or a pipe takes the text as it comes.
    stream = std::fopen(resolved.c_str(), "w");
    if (stream == nullptr) return fail("write", errno);
    staging = resolved;
    return true;
  }
  replaced = resolved;
  return openStaging(resolved, existed, existed ? info.st_mode & 07777 : 0,
                     existed ? info.st_uid : 0, existed ? info.st_gid : 0);
}

bool QovOutputFile::openStaging(const std::string& resolved, bool existed,
                                unsigned mode, unsigned owner,
                                unsigned group) {
  int fd = -1;
  if (kind == kPartial) {
    staging = resolved + ".partial";
    if (::unlink(staging.c_str()) != 0 && errno != ENOENT) {
      staging.clear();
      return fail("create", errno);
    }
    fd = createFile(staging);
  } else {
    const std::string prefix =
        outputDirectoryOf(resolved) + "/." + baseOf(resolved) + ".tmp";
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
      staging = prefix + uniqueSuffix();
      fd = createFile(staging);
      if (fd >= 0 || errno != EEXIST) break;
    }
  }
  if (fd < 0) {
    const int error = errno;
    staging.clear();
    return fail("create", error);
  }
  // The replacement keeps the old file's mode and, where allowed, owner.
  if (existed) {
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
  if (!close()) return false;
  if (!replaced.empty() &&
      std::rename(staging.c_str(), replaced.c_str()) != 0) {
    return fail("replace", errno);
  }
  committed = true;
  return true;
}

void QovOutputFile::abandon() {
  if (stream != nullptr) std::fclose(stream);
  stream = nullptr;
  closed = true;
  if (kind == kPartial) {
    staging.clear();
  } else {
    removeStaging();
  }
  committed = true;
}

bool QovOutputFile::fail(const char* what, int error) {
  std::printf("[%s]: Could not %s \"%s\": %s.\n", level, what, name.c_str(),
              std::strerror(error != 0 ? error : EIO));
  failed = true;
  if (stream != nullptr) std::fclose(stream);
  stream = nullptr;
  removeStaging();
  return false;
}

// A target written in place is never removed.
void QovOutputFile::removeStaging() {
  if (!staging.empty() && !replaced.empty()) ::unlink(staging.c_str());
  staging.clear();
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
  if (!complete) {
    for (QovOutputFile& file : files) file.abandon();
    return false;
  }
  for (QovOutputFile& file : files) complete = file.commit() && complete;
  return complete;
}
