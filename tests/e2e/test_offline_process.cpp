// qovrun as a process among others: a layout that cannot be read, standard
// descriptors that are closed, a console that goes away, stop signals while
// a script runs, a log that a stop cuts short, and the children it started
// when it is stopped.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "case_name.h"
#include "e2e_support.h"
#include "wait_until.h"

namespace {

using qovtest::waitUntil;

const std::string kData = std::string(QOV_E2E_DATA_DIR) + "/";
const char kLayout[] = "oecd_308_A_evaluation.xml";

// What /proc tells of a process: its state, parent and process group.
struct ProcessEntry {
  pid_t pid = 0;
  char state = '?';
  pid_t parent = 0;
  pid_t group = 0;
};

bool readEntry(pid_t pid, ProcessEntry* entry) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return false;
  const size_t name = text.rfind(')');
  if (name == std::string::npos) return false;
  std::istringstream fields(text.substr(name + 1));
  entry->pid = pid;
  return static_cast<bool>(fields >> entry->state >> entry->parent >>
                           entry->group);
}

// Every process that has not ended (zombies count as ended).
std::vector<ProcessEntry> livingProcesses() {
  std::vector<ProcessEntry> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* item = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(item->d_name));
    ProcessEntry entry;
    if (pid > 0 && readEntry(pid, &entry) && entry.state != 'Z') {
      found.push_back(entry);
    }
  }
  closedir(proc);
  return found;
}

// True while the process or a member of its process group lives.
bool aliveWithItsGroup(pid_t pid) {
  for (const ProcessEntry& entry : livingProcesses()) {
    if (entry.pid == pid || entry.group == pid) return true;
  }
  return false;
}

// Kills what a failed test left behind.
void killLeftovers(pid_t pid) {
  if (pid <= 0 || !aliveWithItsGroup(pid)) return;
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
}

// A layout that cannot be read ends the program with status 1 and one
// message; no server starts.
struct UnreadableCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* reason;
};

void PrintTo(const UnreadableCase& c, std::ostream* out) { *out << c.name; }

class UnreadableLayout : public testing::TestWithParam<UnreadableCase> {};

TEST_P(UnreadableLayout, EndsWithOneMessage) {
  const UnreadableCase& c = GetParam();
  ScratchDir dir;
  dir.write("locked.xml", "<layout version=\"0.2\"/>\n");
  ASSERT_EQ(chmod(dir.file("locked.xml").c_str(), 0), 0);
  std::filesystem::create_directory(dir.file("d.xml"));
  StartOptions options;
  if (c.arguments[0] == "locked.xml" && geteuid() == 0) {
    // Root reads any file: the layout is read as another user.
    const std::string unprivileged = runAsUnprivilegedUser(dir, options);
    if (!unprivileged.empty()) GTEST_SKIP() << unprivileged;
  }
  const ProcessResult result = runQovrunWith(dir, c.arguments, options);
  EXPECT_EQ(result.exitCode, 1) << result.output;
  EXPECT_NE(result.output.find("[Error]: " + c.arguments[0] +
                               ": the layout could not be read: " + c.reason +
                               ".\n"),
            std::string::npos)
      << result.output;
  EXPECT_EQ(result.output.find("Listening"), std::string::npos);
  EXPECT_EQ(result.output.find("terminate called"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, UnreadableLayout,
    testing::Values(
        UnreadableCase{"WorkingDirectory", {".", "EVAL"}, "Is a directory"},
        UnreadableCase{"DirectoryForTheServer", {"d.xml"}, "Is a directory"},
        UnreadableCase{"FileWithoutReadPermission",
                       {"locked.xml", "EVAL"},
                       "Permission denied"}),
    qovtest::CaseName());

// A server reads nothing at load that could hold it up: a layout or a
// series input that is a pipe ends it at once with status 1.
struct PipeAtLoadCase {
  const char* name;
  const char* pipe;
  const char* message;
};

void PrintTo(const PipeAtLoadCase& c, std::ostream* out) { *out << c.name; }

class PipeAtLoad : public testing::TestWithParam<PipeAtLoadCase> {};

TEST_P(PipeAtLoad, EndsTheServerAtOnce) {
  const PipeAtLoadCase& c = GetParam();
  ScratchDir dir;
  copyExample(dir, kData, kLayout);
  std::string layout = dir.read(kLayout);
  ASSERT_TRUE(replaceFirst(&layout, "<column>Pw</column>",
                           "<column srcseries=\"in.txt\">Pw_obs</column>\n"
                           "    <column>Pw</column>"));
  dir.write(kLayout, layout);
  dir.write("in.txt", "97.85\t97.7\n");
  const std::string pipe = dir.file(c.pipe);
  ASSERT_EQ(unlink(pipe.c_str()), 0);
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  const pid_t pid = startQovrun(dir, {kLayout});
  ASSERT_GT(pid, 0);
  const bool ended = qovtest::waitUntil([&] { return hasEnded(pid); }, 5);
  if (!ended) killLeftovers(pid);
  const int status = reap(pid);
  ASSERT_TRUE(ended) << dir.read("server.log");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1)
      << dir.read("server.log");
  EXPECT_NE(dir.read("server.log").find(std::string("[Error]: ") + c.message +
                                        "it is a pipe, which could hold up "
                                        "the server until another process "
                                        "opens it.\n"),
            std::string::npos)
      << dir.read("server.log");
}

INSTANTIATE_TEST_SUITE_P(
    Server, PipeAtLoad,
    testing::Values(
        PipeAtLoadCase{"Layout", kLayout,
                       "oecd_308_A_evaluation.xml: the layout could not be "
                       "read: "},
        PipeAtLoadCase{"SeriesInput", "in.txt",
                       "failed to open series file \"in.txt\" for data "
                       "column \"Pw_obs\": "}),
    qovtest::CaseName());

// Started with standard descriptors closed, the sampler's output does not
// take their place: its sample holds rows and nothing else.
struct ClosedCase {
  const char* name;
  bool input;
  bool errors;
};

void PrintTo(const ClosedCase& c, std::ostream* out) { *out << c.name; }

class ClosedDescriptors : public testing::TestWithParam<ClosedCase> {};

TEST_P(ClosedDescriptors, SampleHoldsOnlyItsRows) {
  ScratchDir dir;
  copyExample(dir, kData, kLayout);
  dir.write("p.txt", "kwpm: 0.3\n");
  StartOptions options;
  options.closeInput = GetParam().input;
  if (!GetParam().errors) options.errors = STDERR_FILENO;
  const pid_t pid = startQovrunWith(
      dir, {kLayout, "MCMC", "s.txt", "300", "100", "p.txt"}, options);
  ASSERT_GT(pid, 0);
  const int status = reap(pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::vector<std::string> lines = splitLines(dir.read("s.txt"));
  ASSERT_EQ(lines.size(), 301u);
  const size_t fields = std::count(lines[0].begin(), lines[0].end(), '\t');
  EXPECT_EQ(lines[0].rfind("step\t", 0), 0u);
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].rfind(std::to_string(i - 1) + "\t", 0), 0u)
        << lines[i];
    EXPECT_EQ(std::count(lines[i].begin(), lines[i].end(), '\t'), fields)
        << lines[i];
  }
}

INSTANTIATE_TEST_SUITE_P(Descriptors, ClosedDescriptors,
                         testing::Values(ClosedCase{"Output", false, false},
                                         ClosedCase{"AllThree", true, true}),
                         qovtest::CaseName());

// A console that goes away (the end of "| head -c 10") does not end the
// command: it writes its files and leaves no temporary file.
TEST(ConsoleThatGoesAway, CommandStillWritesItsFiles) {
  ScratchDir dir;
  copyExample(dir, kData, kLayout);
  std::string layout = dir.read(kLayout);
  replaceFirst(&layout, "<evaluation method=\"NS\">",
               "<evaluation method=\"Normal\">");
  dir.write("normal.xml", layout);
  dir.write("long.txt", longExampleSample(10000));
  dir.write("series_Y_Pw.txt", "old\n");
  int console[2];
  ASSERT_EQ(pipe2(console, O_CLOEXEC), 0);
  StartOptions options;
  options.output = console[1];
  options.errors = console[1];
  const pid_t pid = startQovrunWith(
      dir, {"normal.xml", "DO_SERIES", "long.txt", "10000"}, options);
  close(console[1]);
  ASSERT_GT(pid, 0);
  char head[10];
  size_t got = 0;
  while (got < sizeof head) {
    const ssize_t n = read(console[0], head + got, sizeof head - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(console[0]);
  const int status = reap(pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(splitLines(dir.read("series_Y_Pw.txt")).size(), 10000u);
  EXPECT_TRUE(temporaryFiles(dir).empty());
}

// A stop signal while a script runs, to qovrun or to its process group (as
// Ctrl-C sends it), stops qovrun as the signal would: 128 + its number; one
// that ends the script itself fails the command (3). Either way the output
// stays as it was, no temporary file and no process of the script is left.
struct ScriptStopCase {
  const char* name;
  int signal;
  enum Target { kQovrun, kProcessGroup, kScriptItself } target;
  int exitCode;
};

void PrintTo(const ScriptStopCase& c, std::ostream* out) { *out << c.name; }

class StopDuringScript : public testing::TestWithParam<ScriptStopCase> {};

TEST_P(StopDuringScript, EndsQovrunAndTheScript) {
  const ScriptStopCase& c = GetParam();
  ScratchDir dir;
  copyExample(dir, kData, kLayout);
  const std::string command =
      c.target == ScriptStopCase::kScriptItself
          ? "echo $$ &gt; script.pid; kill -" +
                std::string(c.signal == SIGINT ? "INT" : "TERM") + " $$"
          : "echo $$ &gt; script.pid; exec sleep 20";
  std::string layout = dir.read(kLayout);
  ASSERT_TRUE(replaceFirst(
      &layout, "</layout>",
      "  <script command=\"" + command +
          "\" phase=\"post\" inputtable=\"_data.dat\" "
          "outputtable=\"_data.dat\" inputparams=\"_pars.dat\" "
          "order=\"1\"/>\n</layout>"));
  dir.write("script.xml", layout);
  const std::string old = "old table\n";
  dir.write("out.txt", old);

  StartOptions options;
  options.ownProcessGroup = true;
  const pid_t pid =
      startQovrunWith(dir, {"script.xml", "RUN", "out.txt"}, options);
  ASSERT_GT(pid, 0);
  pid_t script = 0;
  const bool running = waitUntil(
      [&] {
        script = std::atoi(dir.read("script.pid").c_str());
        return script > 0 || hasEnded(pid);
      },
      20);
  if (c.target == ScriptStopCase::kQovrun) kill(pid, c.signal);
  if (c.target == ScriptStopCase::kProcessGroup) kill(-pid, c.signal);
  const int status = reap(pid);
  ASSERT_TRUE(running && script > 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
  EXPECT_EQ(dir.read("out.txt"), old);
  EXPECT_TRUE(temporaryFiles(dir).empty());
  EXPECT_TRUE(waitUntil([&] { return !aliveWithItsGroup(script); }, 5));
  killLeftovers(script);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, StopDuringScript,
    testing::Values(
        ScriptStopCase{"IntToQovrun", SIGINT, ScriptStopCase::kQovrun, 130},
        ScriptStopCase{"IntToItsProcessGroup", SIGINT,
                       ScriptStopCase::kProcessGroup, 130},
        ScriptStopCase{"TermToQovrun", SIGTERM, ScriptStopCase::kQovrun,
                       143},
        ScriptStopCase{"HupToQovrun", SIGHUP, ScriptStopCase::kQovrun, 129},
        ScriptStopCase{"ScriptEndedByInt", SIGINT,
                       ScriptStopCase::kScriptItself, 3},
        ScriptStopCase{"ScriptEndedByTerm", SIGTERM,
                       ScriptStopCase::kScriptItself, 3}),
    qovtest::CaseName());

// A stop ends qovrun without flushing what it buffers: with its output in
// a file (a log), every line printed before the stop is there. Here the
// stop comes while qovrun waits for the parameter file, a pipe that it has
// opened once the test's end of it opens.
TEST(StopWithOutputInAFile, LogHoldsEveryLinePrintedBefore) {
  ScratchDir dir;
  copyExample(dir, kData, kLayout);
  ASSERT_EQ(mkfifo(dir.file("p.txt").c_str(), 0644), 0);
  const pid_t pid = startQovrun(dir, {kLayout, "RUN", "p.txt", "out.txt"});
  ASSERT_GT(pid, 0);
  int writer = -1;
  waitUntil([&] {
    writer = open(dir.file("p.txt").c_str(), O_WRONLY | O_NONBLOCK);
    return writer >= 0 || hasEnded(pid);
  });
  kill(pid, SIGTERM);
  const int status = reap(pid);
  if (writer >= 0) close(writer);
  const std::string log = dir.read("server.log");
  ASSERT_GE(writer, 0) << log;
  ASSERT_TRUE(WIFEXITED(status)) << log;
  EXPECT_EQ(WEXITSTATUS(status), 143) << log;
  EXPECT_NE(log.find("[optimizer]: Nelder-Mead Simplex optimization is "
                     "active (max. rounds: 2, tolerance: 1e-07)\n"
                     "*** Offline mode ***\n"),
            std::string::npos)
      << log;
}

}  // namespace
