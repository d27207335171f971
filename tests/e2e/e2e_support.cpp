/*
 * Helpers for end-to-end tests that run the qovrun program inside a ScratchDir, whose "models"
 * entry points at the models folder. runQovrun and runQovrunWith fork, exec and collect the
 * child's combined output and exit code through a pipe. startQovrun and startQovrunWith leave the
 * child running, and the caller must end it with stopProcess or reap it. runAsUnprivilegedUser
 * fills in StartOptions for a setpriv run, and enterOwnNetworkNamespace moves the test into a
 * network namespace of its own. The rest parses qovrun's tables and output, builds example inputs,
 * and lowers the address-space limit for one scope.
 */
#include "e2e_support.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Pointers in the list point into the strings of arguments, so the list is valid only while those
// strings live; execInDir keeps both alive until execv.
std::vector<char*> argv(const std::vector<std::string>& arguments) {
  std::vector<char*> list;
  list.push_back(const_cast<char*>(QOV_QOVRUN));
  for (const std::string& argument : arguments)
    list.push_back(const_cast<char*>(argument.c_str()));
  list.push_back(nullptr);
  return list;
}

// In the child: enter the directory, route output to fd, exec qovrun.
[[noreturn]] void execInDir(const ScratchDir& dir,
                            const std::vector<std::string>& arguments, int fd) {
  // _exit, not exit, so the forked child runs none of the parent's atexit handlers and flushes
  // none of its copied stdio buffers.
  if (chdir(dir.path().c_str()) != 0) _exit(126);
  dup2(fd, STDOUT_FILENO);
  dup2(fd, STDERR_FILENO);
  // After the dup2 calls, only stdout and stderr refer to fd.
  close(fd);
  // Standard input reads from /dev/null, so qovrun never waits on the test's terminal.
  int devnull = open("/dev/null", O_RDONLY);
  dup2(devnull, STDIN_FILENO);
  std::vector<char*> list = argv(arguments);
  execv(QOV_QOVRUN, list.data());
  _exit(127);
}

}  // namespace

ScratchDir::ScratchDir() : directory_("qov_e2e") {
  // A failed symlink is printed, and the directory is still used.
  if (symlink(QOV_MODELS_DIR, file("models").c_str()) != 0) perror("symlink");
}

void ScratchDir::copyIn(const std::string& source, const std::string& name) const {
  std::string target = name;
  // With no '/', find_last_of gives npos and npos + 1 wraps to 0, so the whole source is the name;
  // "data/a.txt" gives "a.txt".
  if (target.empty()) target = source.substr(source.find_last_of('/') + 1);
  std::ifstream in(source, std::ios::binary);
  std::ofstream out(file(target), std::ios::binary);
  // A missing source still creates the target, left empty.
  out << in.rdbuf();
}

void ScratchDir::write(const std::string& name, const std::string& text) const {
  std::ofstream(file(name), std::ios::binary) << text;
}

std::string ScratchDir::read(const std::string& name) const {
  std::ifstream in(file(name), std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

bool ScratchDir::exists(const std::string& name) const {
  struct stat info;
  return stat(file(name).c_str(), &info) == 0;
}

std::vector<std::string> temporaryFiles(const ScratchDir& dir) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    // rfind(prefix, 0) == 0 is a prefix test: ".qov_tmp" matches, "a.qov" does not.
    if (name.rfind(".qov", 0) == 0) found.push_back(name);
  }
  return found;
}

ProcessResult runQovrun(const ScratchDir& dir,
                        const std::vector<std::string>& arguments) {
  int pipes[2];
  // An exit code of -1 with the reason in output reports a failure of the harness itself.
  if (pipe(pipes) != 0) return {-1, std::string("pipe: ") + strerror(errno)};
  const pid_t pid = fork();
  if (pid < 0) {
    const std::string reason = std::string("fork: ") + strerror(errno);
    close(pipes[0]);
    close(pipes[1]);
    return {-1, reason};
  }
  if (pid == 0) {
    close(pipes[0]);
    execInDir(dir, arguments, pipes[1]);
  }
  // The parent drops its own write end, or read would never see end of file.
  close(pipes[1]);
  ProcessResult result{-1, ""};
  char buffer[4096];
  ssize_t n;
  // Reads until every write end is closed; EINTR is retried, and any other error stops with what
  // was gathered.
  while ((n = read(pipes[0], buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    result.output.append(buffer, static_cast<size_t>(n));
  }
  close(pipes[0]);
  // Reaping only after the pipe is drained avoids a deadlock in which the child blocks on a full
  // pipe while the parent waits.
  const int status = reap(pid);
  // exitCode stays -1 if the child died by a signal or could not be reaped.
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

pid_t startQovrun(const ScratchDir& dir,
                  const std::vector<std::string>& arguments) {
  // The log is truncated on each start; a file is used because nobody reads a pipe while the
  // server runs.
  const int fd = open(dir.file("server.log").c_str(),
                      O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) execInDir(dir, arguments, fd);
  close(fd);
  return pid < 0 ? -1 : pid;
}

pid_t startQovrunWith(const ScratchDir& dir,
                      const std::vector<std::string>& arguments,
                      const StartOptions& options) {
  // The command is the wrapper's words, then the program (qovrun by default), then the arguments,
  // so a wrapper such as setpriv execs the program itself.
  std::vector<std::string> command = options.wrapper;
  command.push_back(options.program.empty() ? std::string(QOV_QOVRUN)
                                            : options.program);
  command.insert(command.end(), arguments.begin(), arguments.end());
  std::vector<char*> list;
  for (const std::string& word : command)
    list.push_back(const_cast<char*>(word.c_str()));
  list.push_back(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid < 0 ? -1 : pid;
  // setpgid(0, 0) makes the child leader of a new group whose id is its pid, so kill(-pid, ...)
  // reaches it and whatever it starts.
  if (options.ownProcessGroup) setpgid(0, 0);
  if (chdir(dir.path().c_str()) != 0) _exit(126);
  const int devnull = open("/dev/null", O_RDONLY);
  // wanted[i] is what descriptor i becomes; a negative entry closes it, so closeInput leaves stdin
  // closed.
  const int wanted[3] = {options.closeInput ? -1 : devnull, options.output,
                         options.errors};
  // An entry already equal to its index is left alone, since dup2 onto itself changes nothing.
  for (int fd = 0; fd < 3; ++fd) {
    if (wanted[fd] < 0) {
      close(fd);
    } else if (wanted[fd] != fd) {
      dup2(wanted[fd], fd);
    }
  }
  // The originals are closed only after all dup2 calls, so one descriptor given for both output
  // and errors is still open for the second dup2.
  for (int fd : {devnull, options.output, options.errors}) {
    if (fd > 2) close(fd);
  }
  // execv does not search PATH, so list[0], the wrapper's first word or the program, must be a
  // path.
  execv(list[0], list.data());
  _exit(127);
}

ProcessResult runQovrunWith(const ScratchDir& dir,
                            const std::vector<std::string>& arguments,
                            StartOptions options) {
  int pipes[2];
  // O_CLOEXEC keeps the read end out of the child; the dup2 copies on 1 and 2 lose the flag and
  // survive exec.
  if (pipe2(pipes, O_CLOEXEC) != 0)
    return {-1, std::string("pipe: ") + strerror(errno)};
  options.output = pipes[1];
  options.errors = pipes[1];
  const pid_t pid = startQovrunWith(dir, arguments, options);
  close(pipes[1]);
  ProcessResult result{-1, ""};
  char buffer[4096];
  ssize_t n;
  // When fork failed, no child holds the write end, so nothing is read.
  while (pid > 0 && (n = read(pipes[0], buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    result.output.append(buffer, static_cast<size_t>(n));
  }
  close(pipes[0]);
  if (pid < 0) return {-1, std::string("fork: ") + strerror(errno)};
  const int status = reap(pid);
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

std::string systemTool(const std::string& name) {
  // Only /usr/bin and /bin are tried, not PATH; an empty string means neither holds an executable.
  for (const char* directory : {"/usr/bin/", "/bin/"}) {
    const std::string path = directory + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return std::string();
}

std::vector<std::string> unprivilegedWrapper() {
  const std::string setpriv = systemTool("setpriv");
  // Only root may change its ids, so without root or setpriv the wrapper is empty.
  if (geteuid() != 0 || setpriv.empty()) return {};
  return {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"};
}

namespace {

// The first directory from the path up to the root that other users may
// not pass through; empty when there is none.
std::string directoryClosedToOthers(std::filesystem::path path) {
  // Walks from path up to the root; a directory that cannot be stat'd counts as closed. The root
  // is its own parent, hence the explicit stop.
  for (; !path.empty(); path = path.parent_path()) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) {
      return path.string();
    }
    if (path == path.root_path()) break;
  }
  return std::string();
}

}  // namespace

std::string runAsUnprivilegedUser(const ScratchDir& dir,
                                  StartOptions& options) {
  namespace fs = std::filesystem;
  const std::vector<std::string> wrapper = unprivilegedWrapper();
  if (wrapper.empty()) return "not root, or no setpriv";
  // The scratch directory itself is opened by chmod below; only its parents are checked.
  const std::string closed =
      directoryClosedToOthers(fs::path(dir.path()).parent_path());
  if (!closed.empty()) {
    return "the unprivileged user cannot reach the temporary directory: " +
           closed + " is closed to others";
  }
  std::error_code error;
  fs::create_directory(dir.file("bin"), error);
  if (!error) {
    // The binary and a real copy of the models replace the symlink, so the other user needs access
    // only to files inside the scratch directory.
    fs::copy_file(QOV_QOVRUN, dir.file("bin/qovrun"), error);
  }
  if (!error) fs::remove(dir.file("models"), error);
  if (!error) {
    fs::copy(QOV_MODELS_DIR, dir.file("models"),
             fs::copy_options::recursive, error);
  }
  if (error) return "cannot copy qovrun and its plug-ins: " + error.message();
  // The empty name stands for the scratch directory; each path gains read and execute for
  // everyone, while files inside models keep the modes they were copied with.
  for (const std::string& name : {std::string(), std::string("bin"),
                                  std::string("bin/qovrun"),
                                  std::string("models")}) {
    const std::string path = name.empty() ? dir.path() : dir.file(name);
    struct stat info;
    if (stat(path.c_str(), &info) != 0 ||
        chmod(path.c_str(), info.st_mode | 0555) != 0) {
      return "cannot open " + path + " to others: " + strerror(errno);
    }
  }
  // options changes only on success; on any earlier return it is left as given.
  options.wrapper = wrapper;
  options.program = dir.file("bin/qovrun");
  return std::string();
}

namespace {

std::string failed(const std::string& what) {
  return what + ": " + strerror(errno);
}

// Writes the whole text to a file that exists; the reason when it fails.
std::string writeProcFile(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return failed("cannot open " + path);
  // A short write counts as failure and is not retried.
  const bool written =
      write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const std::string reason = written ? "" : failed("cannot write " + path);
  close(fd);
  return reason;
}

std::string bringLoopbackUp() {
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return failed("socket");
  ifreq request = {};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  std::string reason;
  // Flags are read first and IFF_UP is ORed in, so lo's other flags are kept.
  if (ioctl(s, SIOCGIFFLAGS, &request) != 0) {
    reason = failed("SIOCGIFFLAGS lo");
  } else {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (ioctl(s, SIOCSIFFLAGS, &request) != 0) {
      reason = failed("SIOCSIFFLAGS lo");
    }
  }
  close(s);
  return reason;
}

// Unshares the network namespace, within a new user namespace when a plain
// one is not allowed, and brings lo up; the reason when that fails.
std::string unshareNetwork() {
  // A plain unshare needs privilege; otherwise a new user namespace grants it within.
  if (unshare(CLONE_NEWNET) == 0) return bringLoopbackUp();
  const std::string plain = failed("unshare(CLONE_NEWNET)");
  // The ids are read before unsharing, since inside a new user namespace they read as unmapped
  // until the maps are written.
  const std::string uid = std::to_string(geteuid());
  const std::string gid = std::to_string(getegid());
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    return plain + "; " + failed("unshare(CLONE_NEWUSER | CLONE_NEWNET)");
  }
  // setgroups must be denied before gid_map is written; each map sends one id to itself, e.g.
  // "1000 1000 1\n".
  std::string reason = writeProcFile("/proc/self/setgroups", "deny");
  if (reason.empty()) {
    reason = writeProcFile("/proc/self/uid_map", uid + " " + uid + " 1\n");
  }
  if (reason.empty()) {
    reason = writeProcFile("/proc/self/gid_map", gid + " " + gid + " 1\n");
  }
  return reason.empty() ? bringLoopbackUp() : reason;
}

}  // namespace

std::string enterOwnNetworkNamespace() {
  // A child tries first: a process that has entered a user namespace
  // cannot go back, so this one moves only once the way is known to work.
  int pipes[2];
  if (pipe2(pipes, O_CLOEXEC) != 0) return failed("pipe");
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipes[0]);
    const std::string reason = unshareNetwork();
    if (!reason.empty()) {
      const ssize_t ignored = write(pipes[1], reason.data(), reason.size());
      (void)ignored;
    }
    // Exit 0 with nothing written means success; a failure also sends its reason through the pipe.
    _exit(reason.empty() ? 0 : 1);
  }
  close(pipes[1]);
  if (pid < 0) {
    close(pipes[0]);
    return failed("fork");
  }
  std::string reason;
  char buffer[256];
  ssize_t n;
  while ((n = read(pipes[0], buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    reason.append(buffer, static_cast<size_t>(n));
  }
  close(pipes[0]);
  const int status = reap(pid);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return reason.empty() ? "the trial in a child process failed" : reason;
  }
  // The trial succeeded, so the same steps run here; their result is returned as is.
  return unshareNetwork();
}

int reap(pid_t pid) {
  int status = 0;
  // Retries on EINTR; any other error, such as a pid that is not a child, gives -1.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

bool hasEnded(pid_t pid) {
  // WNOWAIT leaves the child waitable for a later reap; with WNOHANG a running child leaves si_pid
  // at 0, hence the zeroed info, and an error counts as ended.
  siginfo_t info = {};
  return waitid(P_PID, static_cast<id_t>(pid), &info,
                WEXITED | WNOHANG | WNOWAIT) != 0 ||
         info.si_pid == pid;
}

void stopProcess(pid_t pid) {
  if (pid <= 0) return;
  // reap blocks until the process exits.
  kill(pid, SIGTERM);
  reap(pid);
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

Table parseTable(const std::string& text) {
  Table table;
  const std::vector<std::string> lines = splitLines(text);
  if (lines.empty()) return table;
  std::istringstream header(lines[0]);
  // Header words split on whitespace name the columns.
  for (std::string name; header >> name;) table.names.push_back(name);
  for (size_t i = 1; i < lines.size(); ++i) {
    std::istringstream row(lines[i]);
    for (const std::string& column : table.names) {
      std::string field;
      // A missing field reads as "", which strtod turns into 0.
      row >> field;
      table.columns[column].push_back(std::strtod(field.c_str(), nullptr));
    }
    ++table.rows;
  }
  return table;
}

double normalScore(const std::vector<double>& modelled,
                   const std::vector<double>& measured, double sigma) {
  double score = 0.0;
  // Row 0 is skipped, rows stop at the shorter vector, and NaN rows are ignored. Each row adds a
  // normal negative log-likelihood: with sigma 1 and equal values, 0.5 ln(2π) ≈ 0.919.
  for (size_t r = 1; r < modelled.size() && r < measured.size(); ++r) {
    if (std::isnan(modelled[r]) || std::isnan(measured[r])) continue;
    const double z = (measured[r] - modelled[r]) / sigma;
    score += 0.5 * std::log(2.0 * M_PI) + std::log(sigma) + 0.5 * z * z;
  }
  return score;
}

double evalResult(const ProcessResult& result) {
  const std::string prefix = "Result: EVAL returned ";
  const size_t at = result.output.find(prefix);
  // NaN when the line is absent; strtod gives 0 if no number follows.
  if (at == std::string::npos) return std::nan("");
  return std::strtod(result.output.c_str() + at + prefix.size(), nullptr);
}

void copyExample(const ScratchDir& dir, const std::string& folder,
                 const std::string& layout) {
  dir.copyIn(folder + "uba2014_pond.txt");
  dir.copyIn(folder + layout);
}

std::string exampleSampleText() {
  static const char* const kNames[] = {
      "kwpm", "kspm", "kspn", "ksmn", "kwmc", "ksmc", "Koc",
      "dKoc", "focsed", "D_p", "D_m", "theta", "Zwc", "Zs"};
  static const double kValues[] = {0.3,  0.05, 0.01, 0.005, 0.04,
                                   0.05, 100,  0.5,  2,     0.02,
                                   0.02, 0.6,  6,    2.5};
  std::string text = "step";
  for (const char* name : kNames) text += std::string("\t") + name;
  text += "\tburn_in\n";
  // Three rows: kwpm is 0.3, 0.4 and 0.5, the rest are fixed, and burn_in is 0 only in row 0.
  for (int r = 0; r < 3; ++r) {
    text += std::to_string(r);
    for (size_t k = 0; k < sizeof kValues / sizeof kValues[0]; ++k) {
      std::ostringstream value;
      value << (k == 0 ? 0.3 + 0.1 * r : kValues[k]);
      text += "\t" + value.str();
    }
    text += r == 0 ? "\t0\n" : "\t1\n";
  }
  return text;
}

std::string longExampleSample(int rows) {
  const std::vector<std::string> lines = splitLines(exampleSampleText());
  std::string text = lines[0] + "\n";
  // lines[2] is row 1 without its step column, so each row has kwpm 0.4 and burn_in 1, renumbered
  // from 0.
  const std::string row = lines[2].substr(lines[2].find('\t'));
  for (int r = 0; r < rows; ++r) text += std::to_string(r) + row + "\n";
  return text;
}

bool eraseBlock(std::string* layout, const std::string& tag) {
  const std::string close = "</" + tag + ">";
  const size_t begin = layout->find("  <" + tag);
  const size_t closeAt = layout->find(close, begin);
  // A begin of npos makes the second find npos too, so one test covers both; erasure runs through
  // the close tag and one newline.
  if (begin == std::string::npos || closeAt == std::string::npos) return false;
  size_t end = closeAt + close.size();
  if (end < layout->size() && (*layout)[end] == '\n') ++end;
  layout->erase(begin, end - begin);
  return true;
}

AddressSpaceLimit::AddressSpaceLimit(rlim_t bytes) {
  getrlimit(RLIMIT_AS, &previous_);
  rlimit lowered = previous_;
  // Only the soft limit is lowered, never raised; the hard limit stays, so the destructor can
  // restore it.
  if (lowered.rlim_cur == RLIM_INFINITY || lowered.rlim_cur > bytes) {
    lowered.rlim_cur = bytes;
  }
  if (setrlimit(RLIMIT_AS, &lowered) != 0) perror("setrlimit");
}

AddressSpaceLimit::~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &previous_); }
