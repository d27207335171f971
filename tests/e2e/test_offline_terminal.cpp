// qovrun on a terminal (a pseudo-terminal of the test's own): a script
// reads the terminal while qovrun is in its foreground, and qovrun has it
// back afterwards; a script that reads it while qovrun is in the
// background stops, and is ended and told.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "e2e_support.h"
#include "marked_processes.h"
#include "wait_until.h"

namespace {

using qovtest::markedProcesses;
using qovtest::markerSeconds;
using qovtest::MarkedProcessesGuard;
using qovtest::waitUntil;

const std::string kData = std::string(QOV_E2E_DATA_DIR) + "/";
const char kLayout[] = "oecd_308_A_evaluation.xml";

// The exit status of the session when qovrun in the foreground ended and
// left the terminal to another process group.
const int kTerminalNotTakenBack = 100;
// The session could not be set up.
const int kNoSession = 120;

// A pseudo-terminal; its master side closes when it goes.
class PseudoTerminal {
 public:
  PseudoTerminal() : master_(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (master_ < 0) return;
    const char* slave = nullptr;
    if (grantpt(master_) == 0 && unlockpt(master_) == 0) {
      slave = ptsname(master_);
    }
    if (slave == nullptr) {
      close(master_);
      master_ = -1;
      return;
    }
    slave_ = slave;
  }
  ~PseudoTerminal() {
    if (master_ >= 0) close(master_);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool open() const { return master_ >= 0; }
  const std::string& slave() const { return slave_; }
  // What a user types.
  bool type(const std::string& text) const {
    return write(master_, text.data(), text.size()) ==
           static_cast<ssize_t>(text.size());
  }

 private:
  int master_;
  std::string slave_;
};

// Starts a session on the terminal whose leader runs qovrun in the
// directory, in a process group of its own in the terminal's foreground
// or background, with the terminal as standard input and its output in
// "server.log". The session ends with qovrun's exit status, or
// kTerminalNotTakenBack.
pid_t startSession(const ScratchDir& dir, const PseudoTerminal& terminal,
                   const std::vector<std::string>& arguments,
                   bool foreground) {
  std::vector<std::string> words = {QOV_QOVRUN};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  const std::string log = dir.file("server.log");
  const std::string slave = terminal.slave();
  const pid_t leader = fork();
  if (leader != 0) return leader;
  // The first terminal a session leader opens becomes its own.
  if (setsid() < 0) _exit(kNoSession);
  const int tty = open(slave.c_str(), O_RDWR);
  const int output = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (tty < 0 || output < 0 || chdir(dir.path().c_str()) != 0) {
    _exit(kNoSession);
  }
  const pid_t qovrun = fork();
  if (qovrun == 0) {
    setpgid(0, 0);
    if (foreground) {
      sigset_t ttou;
      sigemptyset(&ttou);
      sigaddset(&ttou, SIGTTOU);
      sigprocmask(SIG_BLOCK, &ttou, nullptr);
      tcsetpgrp(tty, getpid());
      sigprocmask(SIG_UNBLOCK, &ttou, nullptr);
    }
    dup2(tty, STDIN_FILENO);
    dup2(output, STDOUT_FILENO);
    dup2(output, STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (qovrun < 0 || waitpid(qovrun, &status, 0) != qovrun) _exit(kNoSession);
  if (foreground && tcgetpgrp(tty) != qovrun) _exit(kTerminalNotTakenBack);
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

// The example with a pre-run and a post-run script, as "script.xml".
void writeLayoutWithScripts(const ScratchDir& dir, const std::string& pre,
                            const std::string& post) {
  copyExample(dir, kData, kLayout);
  std::string layout = dir.read(kLayout);
  std::string scripts;
  for (const auto& script : {std::make_pair(pre, "pre"),
                             std::make_pair(post, "post")}) {
    scripts += "  <script command=\"" + script.first + "\" phase=\"" +
               script.second +
               "\" inputtable=\"in.dat\" outputtable=\"out.dat\" "
               "inputparams=\"pars.dat\" order=\"1\"/>\n";
  }
  ASSERT_TRUE(replaceFirst(&layout, "</layout>", scripts + "</layout>"));
  dir.write("script.xml", layout);
}

// Ends what a failed test left of the session.
void endSession(pid_t leader) {
  if (!hasEnded(leader)) {
    kill(-leader, SIGKILL);
    kill(leader, SIGKILL);
  }
}

// Runs "script.xml" RUN out.txt in the foreground of the terminal, types
// the keys once the pre-run script has made the file "started", and gives
// qovrun's exit code (-1 when the session did not end as it should) with
// its log.
int runTypedSession(const ScratchDir& dir, const PseudoTerminal& terminal,
                    const std::string& keys, std::string* log) {
  const pid_t leader =
      startSession(dir, terminal, {"script.xml", "RUN", "out.txt"}, true);
  if (leader <= 0) return -1;
  const bool started = waitUntil(
      [&] { return dir.exists("started") || hasEnded(leader); }, 30);
  const bool typed = terminal.type(keys);
  const bool ended = waitUntil([&] { return hasEnded(leader); }, 30);
  endSession(leader);
  const int status = reap(leader);
  *log = dir.read("server.log");
  if (!started || !typed || !ended || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// In the foreground each script gets the terminal in turn: the pre-run
// script reads standard input, the post-run one /dev/tty, and the
// terminal is qovrun's again when it ends.
TEST(ScriptOnTerminal, ReadsItInTheForeground) {
  PseudoTerminal terminal;
  if (!terminal.open()) GTEST_SKIP() << "no pseudo-terminal";
  ScratchDir dir;
  ASSERT_NO_FATAL_FAILURE(writeLayoutWithScripts(
      dir, "touch started; read x; echo $x &gt; pre.txt; cp in.dat out.dat",
      "read y &lt; /dev/tty; echo $y &gt; post.txt; cp in.dat out.dat"));
  std::string log;
  EXPECT_EQ(runTypedSession(dir, terminal, "first line\nsecond line\n", &log),
            0)
      << log;
  EXPECT_EQ(dir.read("pre.txt"), "first line\n");
  EXPECT_EQ(dir.read("post.txt"), "second line\n");
  EXPECT_TRUE(dir.exists("out.txt"));
}

// A Ctrl-C typed while a script holds the terminal reaches the script; it
// was meant for qovrun, which stops as it would have: exit 130, the
// terminal its own again, the output untouched, nothing left running.
TEST(ScriptOnTerminal, CtrlCWhileItRunsStopsQovrun) {
  PseudoTerminal terminal;
  if (!terminal.open()) GTEST_SKIP() << "no pseudo-terminal";
  ScratchDir dir;
  const std::string marker = markerSeconds(3);
  MarkedProcessesGuard guard(marker);
  // The shell execs the sleep: a shell that forks it would hold back a
  // Ctrl-C that came while it forked until the sleep ended.
  ASSERT_NO_FATAL_FAILURE(writeLayoutWithScripts(
      dir, "touch started; exec sleep " + marker, "cp in.dat out.dat"));
  dir.write("out.txt", "old\n");
  std::string log;
  EXPECT_EQ(runTypedSession(dir, terminal, "\x03", &log), 130) << log;
  EXPECT_EQ(dir.read("out.txt"), "old\n");
  EXPECT_TRUE(markedProcesses(marker).empty());
}

// In the background a read of the terminal stops the script's shell, or
// a command of it, with SIGTTIN: the script is ended with its whole group
// and the RUN fails, naming it; its table goes beside the output.
struct BackgroundCase {
  const char* name;
  std::string command;  // {} stands for the marker
  std::string cause;
};

void PrintTo(const BackgroundCase& c, std::ostream* out) { *out << c.name; }

class ScriptOnTerminalInTheBackground
    : public testing::TestWithParam<BackgroundCase> {};

TEST_P(ScriptOnTerminalInTheBackground, IsEndedAndTold) {
  const BackgroundCase& c = GetParam();
  PseudoTerminal terminal;
  if (!terminal.open()) GTEST_SKIP() << "no pseudo-terminal";
  ScratchDir dir;
  const std::string marker = markerSeconds(2);
  MarkedProcessesGuard guard(marker);
  std::string command = c.command;
  replaceFirst(&command, "{}", marker);
  ASSERT_NO_FATAL_FAILURE(
      writeLayoutWithScripts(dir, command, "cp in.dat out.dat"));
  dir.write("out.txt", "old\n");
  const pid_t leader =
      startSession(dir, terminal, {"script.xml", "RUN", "out.txt"}, false);
  ASSERT_GT(leader, 0);
  const bool ended = waitUntil([&] { return hasEnded(leader); }, 30);
  endSession(leader);
  const int status = reap(leader);
  const std::string log = dir.read("server.log");
  ASSERT_TRUE(ended) << log;
  ASSERT_TRUE(WIFEXITED(status)) << log;
  EXPECT_EQ(WEXITSTATUS(status), 3) << log;
  std::string cause = c.cause;
  replaceFirst(&cause, "{}", marker);
  EXPECT_NE(log.find("Result: RUN failed: Script \"" + cause + "\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(dir.read("out.txt"), "old\n");
  EXPECT_TRUE(dir.exists("out.txt.failed"));
  EXPECT_TRUE(markedProcesses(marker).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Reads, ScriptOnTerminalInTheBackground,
    testing::Values(
        BackgroundCase{"ItsShell", "sleep {} &amp; read x &lt; /dev/tty",
                       "sleep {} & read x < /dev/tty\" failed to run "
                       "correctly: it was stopped by SIGTTIN (21), so it "
                       "was ended with the processes of its group."},
        BackgroundCase{"ACommandOfIt", "sleep {} &amp; cat; cp in.dat out.dat",
                       "sleep {} & cat; cp in.dat out.dat\" failed to run "
                       "correctly: it was stopped by SIGTTIN (21), so it "
                       "was ended with the processes of its group."}),
    qovtest::CaseName());

}  // namespace
