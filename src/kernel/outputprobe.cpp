#include "outputprobe.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

bool refuse(const std::string& target, const char* reason) {
  printf("[Error]: The output file \"%s\" cannot be created: %s.\n",
         target.c_str(), reason);
  return false;
}

// The directory a new file of that name goes to; a symbolic link is
// followed to the file it names.
std::string directoryOf(const std::string& target) {
  std::string path = target;
  char resolved[PATH_MAX];
  struct stat link;
  if (lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode) &&
      realpath(target.c_str(), resolved) != nullptr)
    path = resolved;
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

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
  const std::string pattern = directoryOf(target) + "/.qovrun-probe-XXXXXX";
  std::vector<char> probe(pattern.begin(), pattern.end());
  probe.push_back('\0');
  const int descriptor = mkstemp(probe.data());
  if (descriptor < 0) return refuse(target, strerror(errno));
  close(descriptor);
  unlink(probe.data());
  return true;
}
