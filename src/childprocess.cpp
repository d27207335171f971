#include "childprocess.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "stopsignals.h"

namespace {

// Children started and not yet forgotten; 0 marks a free place. Changed
// only with the stop signals held back.
const int kMaxChildren = 8;
volatile pid_t children[kMaxChildren] = {};

// The controlling terminal while a child's group holds it, else -1.
volatile int handedTerminal = -1;

// How long a group has to end after SIGTERM, and after SIGKILL.
const int kGraceTicks = 100;
const long kTickNanoseconds = 10 * 1000 * 1000;
// How often the members of a running child's group are looked at.
const long kLookNanoseconds = 250 * 1000 * 1000;

void sleepTick() {
  const struct timespec tick = {0, kTickNanoseconds};
  nanosleep(&tick, nullptr);
}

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

// Forgets the groups in [first, end) that are gone; true while one lives.
bool anyGroupAlive(int first, int end, bool* leaderReaped) {
  bool alive = false;
  for (int i = first; i < end; ++i) {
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

void signalGroups(int first, int end, int signal) {
  for (int i = first; i < end; ++i) {
    if (children[i] != 0) kill(-children[i], signal);
  }
}

// Only async-signal-safe calls. Every member of a group gets the KILL that
// has not ended within the grace time, also when its leader has: what
// ignores TERM does not outlive the program. The places stay taken, and the
// group ids with them, until the groups are gone or a further grace time
// has passed (a member that no one reaps).
void endGroups(int first, int end) {
  bool leaderReaped[kMaxChildren] = {};
  signalGroups(first, end, SIGTERM);
  // A stopped group would not see the TERM.
  signalGroups(first, end, SIGCONT);
  int t = 0;
  while (t < kGraceTicks && anyGroupAlive(first, end, leaderReaped)) {
    sleepTick();
    ++t;
  }
  signalGroups(first, end, SIGKILL);
  for (t = 0; t < kGraceTicks && anyGroupAlive(first, end, leaderReaped);
       ++t) {
    sleepTick();
  }
  for (int i = first; i < end; ++i) children[i] = 0;
}

// Makes the program's group the terminal's foreground again. SIGTTOU,
// which a background group would get, is held back meanwhile. Only
// async-signal-safe calls.
void takeBackTerminal() {
  const int terminal = handedTerminal;
  if (terminal < 0) return;
  sigset_t ttou;
  sigset_t previous;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &previous);
  tcsetpgrp(terminal, getpgrp());
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  handedTerminal = -1;
  close(terminal);
}

// The controlling terminal, opened, when the program's group is its
// foreground; -1 otherwise.
int foregroundTerminal() {
  const int terminal =
      open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (terminal < 0) return -1;
  if (tcgetpgrp(terminal) != getpgrp()) {
    close(terminal);
    return -1;
  }
  return terminal;
}

void setDefault(int signal) {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigaction(signal, &action, nullptr);
}

// In the child, before anything else: its own group, with the terminal
// when it is handed over (the child is in the background already, so
// SIGTTOU is held back for the change).
void becomeGroupLeader(int terminal) {
  setpgid(0, 0);
  if (terminal >= 0) {
    sigset_t ttou;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, nullptr);
    tcsetpgrp(terminal, getpid());
    close(terminal);
    pthread_sigmask(SIG_UNBLOCK, &ttou, nullptr);
  }
  for (const int signal : {SIGHUP, SIGINT, SIGTERM, SIGPIPE}) {
    setDefault(signal);
  }
}

int placeOf(pid_t child) {
  for (int i = 0; i < kMaxChildren; ++i) {
    if (children[i] == child) return i;
  }
  return -1;
}

// True when /proc tells that the process is a member of the group and
// stopped (by a signal, not by a tracer).
bool stoppedMemberOf(pid_t pid, pid_t group) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE* stat = std::fopen(path, "re");
  if (stat == nullptr) return false;
  char line[512];
  const bool read = std::fgets(line, sizeof line, stat) != nullptr;
  std::fclose(stat);
  // pid (name) state parent group ...; the name may hold anything.
  const char* nameEnd = read ? std::strrchr(line, ')') : nullptr;
  char state = '?';
  int parent = 0;
  int memberOf = 0;
  return nameEnd != nullptr &&
         std::sscanf(nameEnd + 1, " %c %d %d", &state, &parent, &memberOf) ==
             3 &&
         memberOf == group && state == 'T';
}

// The stopped members of the group but its leader, sorted.
std::vector<pid_t> stoppedMembers(pid_t group) {
  std::vector<pid_t> stopped;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return stopped;
  while (const dirent* item = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(item->d_name));
    if (pid > 0 && pid != group && stoppedMemberOf(pid, group)) {
      stopped.push_back(pid);
    }
  }
  closedir(proc);
  std::sort(stopped.begin(), stopped.end());
  return stopped;
}

// True when a member of the group was stopped at this look and at the one
// before (a script may stop a process of its own for a moment).
bool memberStaysStopped(pid_t group, std::vector<pid_t>* stoppedBefore) {
  const std::vector<pid_t> stopped = stoppedMembers(group);
  std::vector<pid_t> both;
  std::set_intersection(stopped.begin(), stopped.end(),
                        stoppedBefore->begin(), stoppedBefore->end(),
                        std::back_inserter(both));
  *stoppedBefore = stopped;
  return !both.empty();
}

// Waits, without reaping, until the child ends or stops, or a member of
// its group stays stopped; the child's state, si_pid 0 for the member.
siginfo_t awaitEndOrStop(pid_t child) {
  // SIGCHLD is held back, so that it stays pending and ends the wait.
  sigset_t chld;
  sigset_t previous;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  pthread_sigmask(SIG_BLOCK, &chld, &previous);
  std::vector<pid_t> stoppedBefore;
  // The members are looked at only after a quiet while, so that a short
  // script costs no look.
  bool quiet = false;
  siginfo_t info = {};
  for (;;) {
    info.si_pid = 0;
    const int waited =
        waitid(P_PID, static_cast<id_t>(child), &info,
               WEXITED | WSTOPPED | WNOHANG | WNOWAIT);
    if (waited != 0 && errno != EINTR) {
      info.si_pid = -1;
      break;
    }
    if (waited == 0 && info.si_pid == child) break;
    if (quiet && memberStaysStopped(child, &stoppedBefore)) {
      info.si_pid = 0;
      break;
    }
    const struct timespec look = {0, kLookNanoseconds};
    quiet = sigtimedwait(&chld, nullptr, &look) < 0 && errno == EAGAIN;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return info;
}

}  // namespace

pid_t startChild(QovTerminal terminal) {
  QovStopSignalsHeld held;
  int place = 0;
  while (place < kMaxChildren && children[place] != 0) ++place;
  if (place == kMaxChildren) {
    errno = EAGAIN;
    return -1;
  }
  const int tty =
      terminal == QovTerminal::kHandOver ? foregroundTerminal() : -1;
  const pid_t child = fork();
  if (child == 0) {
    becomeGroupLeader(tty);
    return 0;
  }
  if (child > 0) {
    // Also here, so that the group exists before the stop handler may
    // need it.
    setpgid(child, child);
    children[place] = child;
    // The child makes its group the foreground before it runs anything.
    if (tty >= 0) handedTerminal = tty;
  } else if (tty >= 0) {
    close(tty);
  }
  return child;
}

int waitChild(pid_t child) {
  const int place = placeOf(child);
  if (place < 0) return -1;
  const siginfo_t info = awaitEndOrStop(child);
  const bool heldTerminal = handedTerminal >= 0;
  takeBackTerminal();
  if (info.si_pid < 0) return -1;
  if (info.si_pid == 0 || info.si_code == CLD_STOPPED) {
    // A stopped script would wait for ever; so would its waiting parent.
    endGroups(place, place + 1);
    return W_STOPCODE(info.si_pid == 0 ? 0 : info.si_status);
  }
  // Reaped with the stop signals held, so that the child's group stays
  // known to the stop handler until it is forgotten.
  QovStopSignalsHeld held;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      status = -1;
      break;
    }
  }
  children[place] = 0;
  // A Ctrl-C typed while the child held the terminal was meant for the
  // program, as a shell takes it from its foreground job: it stops here.
  if (heldTerminal && status != -1 && WIFSIGNALED(status) &&
      WTERMSIG(status) == SIGINT) {
    raise(SIGINT);
  }
  return status;
}

void endChildren() {
  takeBackTerminal();
  endGroups(0, kMaxChildren);
}
