#include "outputprobe.h"

#include "errorlog.h"
#include "outputfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

bool refuse(const std::string& target, const char* reason) {
  qovPrintError("The output file \"%s\" cannot be created: %s.",
                target.c_str(), reason);
  return false;
}

const char kDevice[] = "a device";

// What a file that is neither a regular file nor a directory is.
const char* specialKind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISSOCK(mode)) return "a socket";
  return kDevice;
}

// The null device takes everything at once and gives nothing.
bool isNullDevice(const struct stat& status) {
  return S_ISCHR(status.st_mode) && status.st_rdev == makedev(1, 3);
}

bool canWait(const struct stat& status) {
  return !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode) &&
         !isNullDevice(status);
}

bool waitingRefused = false;

// Why a file of that kind is refused: while clients are served, or offline
// as a file of a fixed name.
std::string waitingReason(const char* kind) {
  const std::string held = waitingRefused ? "the server" : "qovrun";
  if (kind == kDevice) {
    return "it is a device other than /dev/null, which could hold up " +
           held + " when it is opened or used";
  }
  return std::string("it is ") + kind + ", which could hold up " + held +
         " until another process opens it";
}

int openRetried(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// True when the file exists and is neither a regular file nor a directory
// nor the null device: opening it could wait on another process. Its mode
// goes into mode.
bool couldWait(const std::string& name, mode_t* mode) {
  struct stat status;
  if (stat(name.c_str(), &status) != 0) return false;
  *mode = status.st_mode;
  return canWait(status);
}

}  // namespace

void refuseFilesThatWait(bool refuse) { waitingRefused = refuse; }

std::string QovOpenedFile::reason() const {
  if (kind != nullptr) return waitingReason(kind);
  return strerror(error != 0 ? error : EIO);
}

QovOpenedFile qovOpenFile(const std::string& path, int flags, mode_t mode) {
  if (waitingRefused) return qovOpenRegularFile(path, flags, mode);
  QovOpenedFile file;
  file.fd = openRetried(path, flags, mode);
  if (file.fd < 0) file.error = errno;
  return file;
}

QovOpenedFile qovOpenRegularFile(const std::string& path, int flags,
                                 mode_t mode) {
  QovOpenedFile file;
  const int fd = openRetried(path, flags | O_NONBLOCK, mode);
  if (fd < 0) {
    file.error = errno;
    // A pipe without a reader, or a socket, refuses a writer that cannot
    // wait.
    mode_t found = 0;
    if (file.error == ENXIO && couldWait(path, &found)) {
      file.kind = specialKind(found);
    }
    return file;
  }
  struct stat status;
  const int flagsNow = fcntl(fd, F_GETFL);
  if (fstat(fd, &status) != 0 || flagsNow == -1) {
    file.error = errno;
  } else if (canWait(status)) {
    file.kind = specialKind(status.st_mode);
  } else if (fcntl(fd, F_SETFL, flagsNow & ~O_NONBLOCK) == -1) {
    file.error = errno;
  } else {
    file.fd = fd;
    return file;
  }
  ::close(fd);
  return file;
}

namespace {

int streamFlags(const char* mode) {
  if (mode[0] == 'w') return O_WRONLY | O_CREAT | O_TRUNC;
  if (mode[0] == 'a') return O_WRONLY | O_CREAT | O_APPEND;
  return O_RDONLY;
}

FILE* streamOf(QovOpenedFile opened, const char* mode, QovOpenedFile* why) {
  FILE* stream = opened.opened() ? fdopen(opened.fd, mode) : nullptr;
  if (stream == nullptr && opened.opened()) {
    opened.error = errno;
    ::close(opened.fd);
    opened.fd = -1;
  }
  if (why != nullptr) *why = opened;
  return stream;
}

}  // namespace

FILE* qovOpenStream(const std::string& path, const char* mode,
                    QovOpenedFile* why) {
  return streamOf(qovOpenFile(path, streamFlags(mode)), mode, why);
}

FILE* qovOpenRegularStream(const std::string& path, const char* mode,
                           QovOpenedFile* why) {
  return streamOf(qovOpenRegularFile(path, streamFlags(mode)), mode, why);
}

bool openingCannotBlock(const std::string& name) {
  mode_t mode = 0;
  if (!couldWait(name, &mode)) return true;
  qovPrintError("The file \"%s\" is refused: %s; name a regular file.",
                name.c_str(), waitingReason(specialKind(mode)).c_str());
  return false;
}

namespace {

bool canCreate(const std::string& target, bool regularOnly) {
  if (target.empty()) return refuse(target, "the name is empty");
  struct stat status;
  if (stat(target.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return refuse(target, strerror(EISDIR));
    // While clients are served nothing may be opened that could wait.
    if ((waitingRefused || regularOnly) && canWait(status)) {
      return refuse(target,
                    waitingReason(specialKind(status.st_mode)).c_str());
    }
    if (!S_ISREG(status.st_mode)) {
      if (access(target.c_str(), W_OK) != 0)
        return refuse(target, strerror(errno));
      return true;
    }
  }
  const std::string resolved = followOutputLinks(target);
  if (resolved.empty()) return refuse(target, strerror(errno));
  const int error = probeStagingBeside(resolved);
  if (error != 0) return refuse(target, strerror(error));
  return true;
}

}  // namespace

bool canCreateOutputFile(const std::string& target) {
  return canCreate(target, false);
}

bool canCreateFixedOutputFile(const std::string& target) {
  return canCreate(target, true);
}
