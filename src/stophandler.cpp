#include "stophandler.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "outputfile.h"
#include "stopsignals.h"

namespace {

// Children started and not yet waited for; 0 marks a free place. Changed
// only with the stop signals held back.
const int kMaxChildren = 8;
volatile pid_t children[kMaxChildren] = {};

bool handlersInstalled = false;

// How long the children have to end after SIGTERM.
const int kGraceTicks = 100;
const long kTickNanoseconds = 10 * 1000 * 1000;

// True while a member of the group the child leads lives. The leader is
// reaped once it has ended: its group id stays taken while any member of
// the group remains, so it cannot name another group before this one is
// gone (a leader left unreaped would count as a member for ever).
bool groupAlive(pid_t group, bool* leaderReaped) {
  if (!*leaderReaped) {
    if (waitpid(group, nullptr, WNOHANG) == 0) return true;
    *leaderReaped = true;
  }
  return kill(-group, 0) == 0 || errno != ESRCH;
}

// Forgets the groups that are gone; true while one lives.
bool anyGroupAlive(bool* leaderReaped) {
  bool alive = false;
  for (int i = 0; i < kMaxChildren; ++i) {
    const pid_t child = children[i];
    if (child == 0) continue;
    if (groupAlive(child, &leaderReaped[i])) {
      alive = true;
    } else {
      children[i] = 0;
    }
  }
  return alive;
}

// Only async-signal-safe calls. Every member of a group gets the KILL that
// has not ended within the grace time, also when its leader has: what
// ignores TERM does not outlive the program.
void endChildren() {
  bool leaderReaped[kMaxChildren] = {};
  for (int i = 0; i < kMaxChildren; ++i) {
    const pid_t child = children[i];
    if (child == 0) continue;
    kill(-child, SIGTERM);
    // A stopped group would not see the TERM.
    kill(-child, SIGCONT);
  }
  const struct timespec tick = {0, kTickNanoseconds};
  for (int t = 0; t < kGraceTicks && anyGroupAlive(leaderReaped); ++t) {
    nanosleep(&tick, nullptr);
  }
  for (int i = 0; i < kMaxChildren; ++i) {
    if (children[i] != 0) kill(-children[i], SIGKILL);
  }
}

void stop(int signal) {
  removeStagingFiles();
  endChildren();
  _exit(128 + signal);
}

void setDefault(int signal) {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigaction(signal, &action, nullptr);
}

}  // namespace

void openStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor: this one.
    const int opened = open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

void installStopHandlers() {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);
  struct sigaction action = {};
  action.sa_handler = stop;
  sigfillset(&action.sa_mask);
  sigaction(SIGHUP, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  handlersInstalled = true;
}

pid_t startChild() {
  QovStopSignalsHeld held;
  int place = 0;
  while (place < kMaxChildren && children[place] != 0) ++place;
  if (place == kMaxChildren) {
    errno = EAGAIN;
    return -1;
  }
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    for (const int signal : {SIGHUP, SIGINT, SIGTERM, SIGPIPE}) {
      setDefault(signal);
    }
    return 0;
  }
  if (child > 0) {
    // Also here, so that the group exists before the stop handler may
    // need it.
    setpgid(child, child);
    children[place] = child;
  }
  return child;
}

int waitChild(pid_t child) {
  // Waited for without reaping, so that the child's group stays known to
  // the stop handler until it is forgotten.
  siginfo_t info;
  while (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) !=
             0 &&
         errno == EINTR) {
  }
  QovStopSignalsHeld held;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      status = -1;
      break;
    }
  }
  for (int i = 0; i < kMaxChildren; ++i) {
    if (children[i] == child) children[i] = 0;
  }
  return status;
}

void stopAsSignalled(int signal) {
  if (!handlersInstalled) return;
  if (signal != SIGHUP && signal != SIGINT && signal != SIGTERM) return;
  raise(signal);
}
