// How a layout's script ends a RUN: a stop ends every process of the
// script, also those that ignore TERM; a script whose command a stop
// signal ended stops qovrun as the signal would; and a failed RUN leaves
// its output as it was, with the failed run's table beside it.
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

// A script that fails, or whose command a stop signal ends (the shell
// reports that with 128 + the signal's number), leaves out.txt byte for
// byte; only a failed run writes its table, beside it.
struct ScriptEndCase {
  const char* name;
  std::string command;  // {} stands for the marker
  int signal;           // sent to the script's sleep; 0 for none
  bool earlierFailedTable;
  int exitCode;
  std::vector<std::string> messages;  // lines of the output
  int failedTableLines;  // of out.txt.failed; 0 when there is none
};

void PrintTo(const ScriptEndCase& c, std::ostream* out) { *out << c.name; }

class ScriptEnd : public testing::TestWithParam<ScriptEndCase> {};

const std::string kCutCommand = "head -n 6 in.dat &gt; out.dat; exit 1";
const std::string kCutFailure =
    "Result: RUN failed: Script \"head -n 6 in.dat > out.dat; exit 1\" "
    "failed to run correctly (return code=1).";
const std::string kKeptApart =
    "[Warning]: The run failed, so \"out.txt\" was not written; its table "
    "is in \"out.txt.failed\"";

TEST_P(ScriptEnd, LeavesTheOutputAsItWas) {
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
  EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << output;
  // A stop gives no reply.
  if (c.messages.empty()) {
    EXPECT_EQ(output.find("Result:"), std::string::npos) << output;
  }
  for (const std::string& line : c.messages) {
    EXPECT_NE(output.find(line + "\n"), std::string::npos) << output;
  }
  EXPECT_EQ(dir.read("out.txt"), kOldOutput);
  EXPECT_TRUE(temporaryFiles(dir).empty());
  if (c.failedTableLines > 0) {
    const Table failed = parseTable(dir.read("out.txt.failed"));
    EXPECT_EQ(failed.rows + 1, static_cast<size_t>(c.failedTableLines));
    // The fifth row of the example.
    EXPECT_EQ(failed.columns.at("time").back(), 8.0);
  } else {
    EXPECT_FALSE(dir.exists("out.txt.failed"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptEnd,
    testing::Values(
        ScriptEndCase{"ScriptFails", kCutCommand, 0, false, 3,
                      {kKeptApart + ".", kCutFailure}, 6},
        ScriptEndCase{"ScriptFailsAgain", kCutCommand, 0, true, 3,
                      {kKeptApart + ", which it replaced.", kCutFailure}, 6},
        ScriptEndCase{"SleepEndedByTerm", "sleep {}", SIGTERM, false, 143,
                      {}, 0},
        ScriptEndCase{"SleepEndedByInt", "sleep {}", SIGINT, false, 130, {},
                      0},
        ScriptEndCase{"SleepEndedByHup", "sleep {}", SIGHUP, false, 129, {},
                      0}),
    qovtest::CaseName());

}  // namespace
