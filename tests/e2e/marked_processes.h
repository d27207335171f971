// Processes a test had started through qovrun, found by a marker of the
// test's own in their command lines, so that the test can signal them and
// end what is left, whatever its outcome.
#ifndef QOV_TESTS_E2E_MARKED_PROCESSES_H_
#define QOV_TESTS_E2E_MARKED_PROCESSES_H_

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace qovtest {

// A number of seconds for `sleep` that no other process on the machine
// names: far longer than any test, and unique to this test process and
// the case number.
inline std::string markerSeconds(int number) {
  return std::to_string(3000 + number) + "." + std::to_string(getpid());
}

// The arguments of the process, each followed by a zero byte; empty when
// it has ended. Read without streams, whose read of a process that ends
// meanwhile throws.
inline std::string argumentsOf(pid_t pid) {
  std::string arguments;
  const std::string path = "/proc/" + std::to_string(pid) + "/cmdline";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return arguments;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) {
    arguments.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return arguments;
}

// The living processes with the marker as one of their arguments (a
// process that has ended keeps none). A shell running a command line that
// holds the marker among other words does not count.
inline std::vector<pid_t> markedProcesses(const std::string& marker) {
  const std::string argument = '\0' + marker + '\0';
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* item = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(item->d_name));
    if (pid <= 0) continue;
    if (('\0' + argumentsOf(pid)).find(argument) != std::string::npos) {
      found.push_back(pid);
    }
  }
  closedir(proc);
  return found;
}

// Kills every process that still holds the marker when it goes, one by
// one, so that a failed test leaves none behind.
class MarkedProcessesGuard {
 public:
  explicit MarkedProcessesGuard(std::string marker)
      : marker_(std::move(marker)) {}
  ~MarkedProcessesGuard() {
    for (const pid_t pid : markedProcesses(marker_)) kill(pid, SIGKILL);
  }
  MarkedProcessesGuard(const MarkedProcessesGuard&) = delete;
  MarkedProcessesGuard& operator=(const MarkedProcessesGuard&) = delete;

 private:
  std::string marker_;
};

}  // namespace qovtest

#endif  // QOV_TESTS_E2E_MARKED_PROCESSES_H_
