// How a layout's script ends a RUN: a stop ends every process of the
// script, also those that ignore TERM; a script that fails, a signal ends
// or that stops fails the RUN, which leaves its output as it was, with the
// failed run's table beside it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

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
const std::string kOldOutput = "an earlier result\n";

// The example with one pre-run script, as "script.xml"; the command is
// given as it stands in the attribute.
void writeLayoutWithScript(const ScratchDir& dir, const std::string& command) {
  copyExample(dir, kData, kLayout);
  std::string layout = dir.read(kLayout);
  ASSERT_TRUE(replaceFirst(
      &layout, "</layout>",
      "  <script command=\"" + command +
          "\" phase=\"pre\" inputtable=\"in.dat\" outputtable=\"out.dat\" "
          "inputparams=\"pars.dat\" order=\"1\"/>\n</layout>"));
  dir.write("script.xml", layout);
}

// TERM ends the shell that runs the script, while the script and its
// sleep ignore it: the KILL a second later still reaches them.
TEST(ScriptEnds, StopKillsWhatIgnoresTerm) {
  ScratchDir dir;
  const std::string marker = markerSeconds(0);
  MarkedProcessesGuard guard(marker);
  dir.write("trap.sh",
            "trap '' TERM INT HUP; sleep \"$1\" & wait; sleep \"$1\"\n");
  ASSERT_NO_FATAL_FAILURE(writeLayoutWithScript(dir, "sh trap.sh " + marker));
  dir.write("out.txt", kOldOutput);
  const pid_t pid = startQovrun(dir, {"script.xml", "RUN", "out.txt"});
  ASSERT_GT(pid, 0);
  // The script's shell and its sleep, which it starts after its trap.
  const bool started = waitUntil(
      [&] { return markedProcesses(marker).size() == 2 || hasEnded(pid); });
  kill(pid, SIGTERM);
  const int status = reap(pid);
  ASSERT_TRUE(started) << dir.read("server.log");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 143);
  EXPECT_TRUE(waitUntil([&] { return markedProcesses(marker).empty(); }, 10))
      << markedProcesses(marker).size() << " processes of the script left";
  EXPECT_EQ(dir.read("out.txt"), kOldOutput);
  EXPECT_TRUE(temporaryFiles(dir).empty());
}

// A script that fails is the script's own failure, whatever its status
// (also the 129, 130 and 143 of a shell whose command a signal ended), as
// is one whose shell a signal ended or that stopped: the RUN fails with
// exit 3 and the cause, leaves out.txt byte for byte and writes the failed
// run's table beside it; no process of the script is left.
struct ScriptEndCase {
  const char* name;
  std::string command;  // as in the layout; {} stands for the marker
  int signal;           // sent to the script's sleep; 0 for none
  bool earlierFailedTable;
  std::string cause;  // after the quoted command
};

void PrintTo(const ScriptEndCase& c, std::ostream* out) { *out << c.name; }

class ScriptEnd : public testing::TestWithParam<ScriptEndCase> {};

// The command as the layout's attribute means it.
std::string attributeText(std::string text) {
  while (replaceFirst(&text, "&gt;", ">") || replaceFirst(&text, "&amp;", "&")) {
  }
  return text;
}

const std::string kCut = "head -n 6 in.dat &gt; out.dat; ";
const std::string kKeptApart =
    "[Warning]: The run failed, so \"out.txt\" was not written; its table "
    "is in \"out.txt.failed\"";

TEST_P(ScriptEnd, FailsTheRunAndLeavesTheOutputAsItWas) {
  const ScriptEndCase& c = GetParam();
  ScratchDir dir;
  const std::string marker = markerSeconds(1);
  MarkedProcessesGuard guard(marker);
  std::string command = c.command;
  replaceFirst(&command, "{}", marker);
  ASSERT_NO_FATAL_FAILURE(writeLayoutWithScript(dir, command));
  dir.write("out.txt", kOldOutput);
  if (c.earlierFailedTable) dir.write("out.txt.failed", "old\n");
  const pid_t pid = startQovrun(dir, {"script.xml", "RUN", "out.txt"});
  ASSERT_GT(pid, 0);
  if (c.signal != 0) {
    std::vector<pid_t> sleep;
    waitUntil([&] {
      sleep = markedProcesses(marker);
      return sleep.size() == 1 || hasEnded(pid);
    });
    ASSERT_EQ(sleep.size(), 1u) << dir.read("server.log");
    kill(sleep[0], c.signal);
  }
  const int status = reap(pid);
  const std::string output = dir.read("server.log");
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 3) << output;
  EXPECT_NE(output.find(kKeptApart + (c.earlierFailedTable
                                          ? ", which it replaced.\n"
                                          : ".\n")),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("Result: RUN failed: Script \"" +
                        attributeText(command) +
                        "\" failed to run correctly" + c.cause + "\n"),
            std::string::npos)
      << output;
  EXPECT_EQ(dir.read("out.txt"), kOldOutput);
  EXPECT_TRUE(temporaryFiles(dir).empty());
  const Table failed = parseTable(dir.read("out.txt.failed"));
  EXPECT_EQ(failed.rows, 5u);
  // The fifth row of the example.
  EXPECT_EQ(failed.columns.at("time").back(), 8.0);
  EXPECT_TRUE(waitUntil([&] { return markedProcesses(marker).empty(); }, 10))
      << markedProcesses(marker).size() << " processes of the script left";
}

const char kGroupEnded[] = ", so it was ended with the processes of its group.";

INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptEnd,
    testing::Values(
        ScriptEndCase{"ScriptFails", kCut + "exit 1", 0, false,
                      " (return code=1)."},
        ScriptEndCase{"ScriptFailsAgain", kCut + "exit 1", 0, true,
                      " (return code=1)."},
        ScriptEndCase{"ExitsWith129", kCut + "exit 129", 0, false,
                      " (return code=129)."},
        ScriptEndCase{"ExitsWith130", kCut + "exit 130", 0, false,
                      " (return code=130)."},
        ScriptEndCase{"CommandEndedByTerm", kCut + "sleep {}; exit $?",
                      SIGTERM, false, " (return code=143)."},
        ScriptEndCase{"ShellEndedByTerm", kCut + "exec sleep {}", SIGTERM,
                      false, ": it was ended by SIGTERM (15)."},
        ScriptEndCase{"ShellEndedByInt", kCut + "exec sleep {}", SIGINT,
                      false, ": it was ended by SIGINT (2)."},
        ScriptEndCase{"ShellEndedByHup", kCut + "exec sleep {}", SIGHUP,
                      false, ": it was ended by SIGHUP (1)."},
        ScriptEndCase{"StopsItself", kCut + "sleep {} &amp; kill -STOP $$", 0,
                      false,
                      std::string(": it was stopped by SIGSTOP (19)") +
                          kGroupEnded},
        ScriptEndCase{"ACommandOfItStops",
                      kCut + "sleep {} &amp; sh -c 'kill -STOP $$'; exit 0", 0,
                      false,
                      ": a process of its group was stopped, so it was ended "
                      "with them all."},
        ScriptEndCase{"StoppedFromOutside", kCut + "exec sleep {}", SIGTSTP,
                      false,
                      std::string(": it was stopped by SIGTSTP (20)") +
                          kGroupEnded}),
    qovtest::CaseName());

}  // namespace
