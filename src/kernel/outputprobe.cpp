#include "outputprobe.h"

#include "errorlog.h"
#include "outputfile.h"

#include <sys/stat.h>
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

// What a file that is neither a regular file nor a directory is.
const char* specialKind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISSOCK(mode)) return "a socket";
  return "a device";
}

bool waitingRefused = false;

// True when the file exists and is neither a regular file nor a directory:
// opening it could wait on another process. Its mode goes into mode.
bool couldWait(const std::string& name, mode_t* mode) {
  struct stat status;
  if (stat(name.c_str(), &status) != 0) return false;
  *mode = status.st_mode;
  return !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

}  // namespace

void refuseFilesThatWait(bool refuse) { waitingRefused = refuse; }

bool filesThatWaitRefused() { return waitingRefused; }

bool refusedForWaiting(const std::string& name) {
  mode_t mode = 0;
  return waitingRefused && couldWait(name, &mode);
}

bool openingCannotBlock(const std::string& name) {
  mode_t mode = 0;
  if (!couldWait(name, &mode)) return true;
  qovPrintError(
      "The file \"%s\" is refused: it is %s, which could hold up the server "
      "until another process opens it; name a regular file.",
      name.c_str(), specialKind(mode));
  return false;
}

bool canCreateOutputFile(const std::string& target) {
  if (target.empty()) return refuse(target, "the name is empty");
  struct stat status;
  if (stat(target.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return refuse(target, strerror(EISDIR));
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
