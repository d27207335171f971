// Files that no user names: a pipe under a fixed name (the layout graph,
// the best-point files, the progress file, ...) holds no command up, and a
// sampler's partial file is never shared with, removed or replaced by
// another run while its own run goes on.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "case_name.h"
#include "e2e_support.h"
#include "wait_until.h"

namespace {

namespace fs = std::filesystem;

const std::string kData = std::string(QOV_E2E_DATA_DIR) + "/";
const char kLayout[] = "oecd_308_A_evaluation.xml";
// The layout scored with a normal likelihood, whose error model has series,
// and with the oscillating error model, which writes its debug file.
const char kNormalLayout[] = "normal.xml";
const char kOscillatorLayout[] = "oscillator.xml";
// The layout with a script that holds every evaluation up while the file
// "hold" exists and a partial file matches its pattern (a chain has
// begun), so that another run can start meanwhile. A script makes every
// evaluation slow, so the chain starts without a calibration.
const char kHeldLayout[] = "held.xml";
const int kHung = -2;

// Runs qovrun in the directory; a run that has not ended within the time
// is stopped and gives the exit code kHung.
ProcessResult runWithin(const ScratchDir& dir,
                        const std::vector<std::string>& arguments,
                        int seconds) {
  const pid_t pid = startQovrun(dir, arguments);
  if (pid < 0) return {-1, "qovrun could not be started"};
  if (!qovtest::waitUntil([&] { return hasEnded(pid); }, seconds)) {
    stopProcess(pid);
    return {kHung, dir.read("server.log")};
  }
  const int status = reap(pid);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1,
          dir.read("server.log")};
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

void writeHeldLayout(const ScratchDir& dir, const std::string& partials) {
  std::string layout = dir.read(kLayout);
  ASSERT_TRUE(replaceFirst(&layout, "<nelder-mead maxnumrounds=\"2\"/>",
                           "<nelder-mead active=\"0\"/>"));
  ASSERT_TRUE(replaceFirst(
      &layout, "  <parameters>",
      "  <script command=\"while [ -e hold ] ; do if ls " + partials +
          " > /dev/null 2> /dev/null ; then sleep 0.01 ; else break ; fi ; "
          "done ; cp in.dat out.dat\" phase=\"pre\" inputtable=\"in.dat\" "
          "outputtable=\"out.dat\" inputparams=\"pars.dat\" order=\"1\"/>\n"
          "  <parameters>"));
  dir.write(kHeldLayout, layout);
}

// ---------------------------------------------------------------------------
// A pipe under a fixed name, with no reader: the command ends within
// seconds. An output fails the command before it starts; the layout graph
// and the debug file are left out with a warning, the progress records
// without one.

struct FixedPipeCase {
  const char* name;
  const char* pipe;  // made in place of the file, or of what a link names
  bool throughLink;
  std::vector<std::string> arguments;
  int exitCode;
  const char* message;  // "" for none; <file> stands for the pipe's name
};

void PrintTo(const FixedPipeCase& c, std::ostream* out) { *out << c.name; }

class FixedNamePipe : public testing::TestWithParam<FixedPipeCase> {};

TEST_P(FixedNamePipe, HoldsNothingUp) {
  const FixedPipeCase& c = GetParam();
  ScratchDir dir;
  copyExample(dir, kData, kLayout);
  std::string layout = dir.read(kLayout);
  ASSERT_TRUE(replaceFirst(&layout, "<evaluation method=\"NS\">",
                           "<evaluation method=\"Normal\">"));
  dir.write(kNormalLayout, layout);
  ASSERT_TRUE(replaceFirst(&layout, "<evaluation method=\"Normal\">",
                           "<evaluation method=\"Oscillator\">"));
  dir.write(kOscillatorLayout, layout);
  dir.write("input.txt", exampleSampleText());
  dir.write("best.par", "kwpm: 0.4\n");
  fs::create_directory(dir.file("kv"));
  const std::string pipe = dir.file(c.throughLink ? "elsewhere" : c.pipe);
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  if (c.throughLink) {
    ASSERT_EQ(symlink(pipe.c_str(), dir.file(c.pipe).c_str()), 0);
  }

  const ProcessResult result = runWithin(dir, c.arguments, 30);
  ASSERT_NE(result.exitCode, kHung) << result.output;
  EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
  std::string message = c.message;
  const size_t file = message.find("<file>");
  if (file != std::string::npos) message.replace(file, 6, c.pipe);
  EXPECT_TRUE(contains(result.output, message)) << result.output;
  struct stat after;
  ASSERT_EQ(stat(pipe.c_str(), &after), 0);
  EXPECT_TRUE(S_ISFIFO(after.st_mode));
  EXPECT_TRUE(temporaryFiles(dir).empty());
}

const char kRefused[] =
    "[Error]: The output file \"<file>\" cannot be created: it is a pipe, "
    "which could hold up qovrun until another process opens it.\n";
const char kLeftOut[] =
    "[Warning]: Could not write \"<file>\": it is a pipe, which could hold "
    "up qovrun until another process opens it.\n";

INSTANTIATE_TEST_SUITE_P(
    Files, FixedNamePipe,
    testing::Values(
        FixedPipeCase{"LayoutGraph", "model_layout.dot", false,
                      {kLayout, "EVAL"}, 0, kLeftOut},
        FixedPipeCase{"LayoutGraphThroughALink", "model_layout.dot", true,
                      {kLayout, "EVAL"}, 0, kLeftOut},
        FixedPipeCase{"BestPoint", "_par_mcmc_best.txt", false,
                      {kLayout, "MCMC", "s.txt", "4", "1"}, 3, kRefused},
        FixedPipeCase{"ProposalMatrix", "_proposal_matrix.txt", true,
                      {kLayout, "MCMC", "s.txt", "4", "1", "best.par", "1"},
                      3, kRefused},
        FixedPipeCase{"PartialSample", "s.txt.partial", false,
                      {kLayout, "MCMC_HAARIO", "s.txt", "4", "1"}, 3,
                      kRefused},
        FixedPipeCase{"SeriesFile", "series_Y_Pw.txt", false,
                      {kNormalLayout, "DO_SERIES", "input.txt", "3"}, 3,
                      kRefused},
        FixedPipeCase{"BestSeriesFile", "Y_Pw_best.txt", false,
                      {kNormalLayout, "DO_BEST_SERIES", "best.par"}, 3,
                      kRefused},
        FixedPipeCase{"SequentialTable", "._temporary_results.txt", false,
                      {kLayout, "SEQ_CAL", "time", "seq.txt"}, 3, kRefused},
        FixedPipeCase{"KorvelFile", "kv/pardef.txt", false,
                      {kLayout, "CONF_KORVEL", "kv"}, 3, kRefused},
        FixedPipeCase{"DebugFile", "eval_debug.txt", false,
                      {kOscillatorLayout, "EVAL"}, 0, kLeftOut},
        FixedPipeCase{"ProgressFile", "_calibration_progress.tmp", false,
                      {kLayout, "CAL", "cal.txt"}, 0, "CAL completed."}),
    qovtest::CaseName());

// ---------------------------------------------------------------------------
// Samplers side by side

size_t lineCount(const std::string& text) { return splitLines(text).size(); }

// The partial files in a directory.
std::vector<std::string> partialFiles(const std::string& directory) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 8 && name.substr(name.size() - 8) == ".partial") {
      found.push_back(entry.path().string());
    }
  }
  return found;
}

// A second sampler on the same output, while the first runs: it fails at
// once, naming the partial file, which it leaves as it is; the first then
// completes its sample.
TEST(SamplerThatStillRuns, KeepsItsPartialFileFromALaterRun) {
  ScratchDir dir;
  copyExample(dir, kData, kLayout);
  writeHeldLayout(dir, "sample.txt.partial");
  dir.write("hold", "");
  const pid_t first =
      startQovrun(dir, {kHeldLayout, "MCMC", "sample.txt", "4", "1"});
  ASSERT_GT(first, 0);
  const bool started = qovtest::waitUntil([&] {
    return !dir.read("sample.txt.partial").empty() || hasEnded(first);
  });
  ASSERT_TRUE(started && !hasEnded(first)) << dir.read("server.log");
  struct stat before;
  ASSERT_EQ(stat(dir.file("sample.txt.partial").c_str(), &before), 0);
  const std::string rows = dir.read("sample.txt.partial");

  const std::string partial = dir.file("sample.txt.partial");
  const ProcessResult second =
      runQovrun(dir, {kLayout, "MCMC", "sample.txt", "4", "1"});
  EXPECT_EQ(second.exitCode, 3) << second.output;
  EXPECT_TRUE(contains(second.output,
                       "Result: MCMC failed: Could not create "
                       "\"sample.txt.partial\": a sampler that still runs "
                       "grows its sample in it; wait until that run ends, "
                       "or name another output.\n"))
      << second.output;
  EXPECT_FALSE(contains(second.output, "Initial optimization"));
  struct stat after;
  ASSERT_EQ(stat(partial.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(dir.read("sample.txt.partial"), rows);

  fs::remove(dir.file("hold"));
  const int status = reap(first);
  const std::string output = dir.read("server.log");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_TRUE(contains(output, "The sample grows in \"sample.txt.partial\" "
                               "until the run ends.\n"))
      << output;
  EXPECT_EQ(lineCount(dir.read("sample.txt")), 5u);
  EXPECT_FALSE(dir.exists("sample.txt.partial"));
}

// A stopped sampler tells where its rows stay.
TEST(StoppedSamplerNotice, NamesThePartialFile) {
  ScratchDir dir;
  copyExample(dir, kData, kLayout);
  const pid_t pid =
      startQovrun(dir, {kLayout, "MCMC", "sample.txt", "100000", "10"});
  ASSERT_GT(pid, 0);
  const bool started = qovtest::waitUntil([&] {
    return lineCount(dir.read("sample.txt.partial")) >= 2 || hasEnded(pid);
  });
  stopProcess(pid);
  ASSERT_TRUE(started) << dir.read("server.log");
  const std::string output = dir.read("server.log");
  EXPECT_TRUE(contains(output, "\nThe rows written so far stay in "
                               "\"sample.txt.partial\".\n"))
      << output.substr(output.size() > 300 ? output.size() - 300 : 0);
  EXPECT_GE(lineCount(dir.read("sample.txt.partial")), 2u);
}

// Two samplers whose outputs of one name lie in two directories the user
// may not write: each grows its sample in a partial file of its own in
// $TMPDIR, named when it starts, and both complete their samples, though
// the second starts and ends while the first is held up in its chain.
TEST(SamplersInTheTemporaryDirectory, EachHaveAPartialFileOfTheirOwn) {
  ScratchDir dir;
  StartOptions options;
  const std::string unprivileged = runAsUnprivilegedUser(dir, options);
  if (!unprivileged.empty()) GTEST_SKIP() << unprivileged;
  copyExample(dir, kData, kLayout);
  writeHeldLayout(dir, "tmp/*.partial");
  for (const char* locked : {"ro", "ro2"}) {
    fs::create_directory(dir.file(locked));
    const std::string sample = std::string(locked) + "/samp.txt";
    dir.write(sample, "old\n");
    ASSERT_EQ(chmod(dir.file(sample).c_str(), 0666), 0);
    ASSERT_EQ(chmod(dir.file(locked).c_str(), 0755), 0);
  }
  fs::create_directory(dir.file("tmp"));
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  ASSERT_EQ(chmod(dir.file("tmp").c_str(), 0777), 0);
  options.wrapper.push_back(systemTool("env"));
  options.wrapper.push_back("TMPDIR=" + dir.file("tmp"));
  dir.write("hold", "");
  const int log = open(dir.file("first.log").c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(log, 0);
  options.output = log;
  options.errors = log;
  const pid_t first = startQovrunWith(
      dir, {kHeldLayout, "MCMC", "ro/samp.txt", "4", "1"}, options);
  close(log);
  ASSERT_GT(first, 0);
  const bool started = qovtest::waitUntil([&] {
    return !partialFiles(dir.file("tmp")).empty() || hasEnded(first);
  });
  ASSERT_TRUE(started && !hasEnded(first)) << dir.read("first.log");
  const std::vector<std::string> held = partialFiles(dir.file("tmp"));

  options.output = -1;
  options.errors = -1;
  const ProcessResult second = runQovrunWith(
      dir, {kLayout, "MCMC", "ro2/samp.txt", "4", "1"}, options);
  EXPECT_EQ(second.exitCode, 0) << second.output;
  EXPECT_FALSE(contains(second.output, "replaced")) << second.output;
  EXPECT_EQ(lineCount(dir.read("ro2/samp.txt")), 5u);
  EXPECT_EQ(partialFiles(dir.file("tmp")), held);

  fs::remove(dir.file("hold"));
  const int status = reap(first);
  const std::string output = dir.read("first.log");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  ASSERT_EQ(held.size(), 1u);
  EXPECT_TRUE(contains(output, "The sample grows in \"" + held[0] + "\""))
      << output;
  EXPECT_FALSE(contains(second.output, held[0])) << second.output;
  EXPECT_EQ(lineCount(dir.read("ro/samp.txt")), 5u);
  EXPECT_TRUE(fs::is_empty(dir.file("tmp")));
}

// The scratch directory as a user who is not root finds it: it may write
// the directory itself and "tmp", its $TMPDIR, but not "ro", which holds
// "ro/samp.txt" (old), a file it may write. Empty, or why the test cannot
// run so.
std::string prepareLockedDirectory(const ScratchDir& dir,
                                   StartOptions& options) {
  const std::string unprivileged = runAsUnprivilegedUser(dir, options);
  if (!unprivileged.empty()) return unprivileged;
  copyExample(dir, kData, kLayout);
  fs::create_directory(dir.file("ro"));
  dir.write("ro/samp.txt", "old\n");
  fs::create_directory(dir.file("tmp"));
  if (chmod(dir.file("ro/samp.txt").c_str(), 0666) != 0 ||
      chmod(dir.file("ro").c_str(), 0755) != 0 ||
      chmod(dir.path().c_str(), 0777) != 0 ||
      chmod(dir.file("tmp").c_str(), 0777) != 0) {
    return "the test directory's modes cannot be set";
  }
  options.wrapper.push_back(systemTool("env"));
  options.wrapper.push_back("TMPDIR=" + dir.file("tmp"));
  return std::string();
}

// Starts qovrun with its output going to the log file in the directory.
pid_t startLogged(const ScratchDir& dir, const std::vector<std::string>& args,
                  StartOptions options, const char* logName) {
  const int log = open(dir.file(logName).c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log < 0) return -1;
  options.output = log;
  options.errors = log;
  const pid_t pid = startQovrunWith(dir, args, options);
  close(log);
  return pid;
}

// A second sampler on an output in a directory the user may not write,
// while the first grows its sample in $TMPDIR: the output's own lock
// refuses it at once, as the partial file's lock does in a directory that
// may be written; the first then completes its sample.
TEST(SamplersInTheTemporaryDirectory, OnOneOutputTheLaterIsRefused) {
  ScratchDir dir;
  StartOptions options;
  const std::string unprivileged = prepareLockedDirectory(dir, options);
  if (!unprivileged.empty()) GTEST_SKIP() << unprivileged;
  writeHeldLayout(dir, "tmp/*.partial");
  dir.write("hold", "");
  const pid_t first = startLogged(
      dir, {kHeldLayout, "MCMC", "ro/samp.txt", "4", "1"}, options,
      "first.log");
  ASSERT_GT(first, 0);
  const bool started = qovtest::waitUntil([&] {
    return !partialFiles(dir.file("tmp")).empty() || hasEnded(first);
  });
  ASSERT_TRUE(started && !hasEnded(first)) << dir.read("first.log");
  const std::vector<std::string> held = partialFiles(dir.file("tmp"));

  const ProcessResult second = runQovrunWith(
      dir, {kLayout, "MCMC", "ro/samp.txt", "4", "1"}, options);
  EXPECT_EQ(second.exitCode, 3) << second.output;
  EXPECT_TRUE(contains(second.output,
                       "Result: MCMC failed: Could not write "
                       "\"ro/samp.txt\": a sampler that still runs writes "
                       "its sample to it; wait until that run ends, or name "
                       "another output.\n"))
      << second.output;
  EXPECT_FALSE(contains(second.output, "Initial optimization"));
  EXPECT_EQ(dir.read("ro/samp.txt"), "old\n");
  EXPECT_EQ(partialFiles(dir.file("tmp")), held);

  fs::remove(dir.file("hold"));
  const int status = reap(first);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << dir.read("first.log");
  EXPECT_EQ(lineCount(dir.read("ro/samp.txt")), 5u);
  EXPECT_TRUE(fs::is_empty(dir.file("tmp")));
}

// An output in a directory the user may not write is copied in place once
// its text stands checked in $TMPDIR; while another process holds the
// output's lock (as a run that copies into it does), the copy waits and
// the output stays old. When the lock is let go, the copy is made; a stop
// signal ends the wait and qovrun at once, the output still old.
struct HeldCopyCase {
  const char* name;
  bool stopped;  // TERM while it waits; otherwise the lock is let go
};

void PrintTo(const HeldCopyCase& c, std::ostream* out) { *out << c.name; }

class HeldCopy : public testing::TestWithParam<HeldCopyCase> {};

TEST_P(HeldCopy, WaitsForTheLockUntilItIsFreeOrAStopComes) {
  const HeldCopyCase& c = GetParam();
  ScratchDir dir;
  StartOptions options;
  const std::string unprivileged = prepareLockedDirectory(dir, options);
  if (!unprivileged.empty()) GTEST_SKIP() << unprivileged;
  const int held = open(dir.file("ro/samp.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const pid_t run =
      startLogged(dir, {kLayout, "RUN", "ro/samp.txt"}, options, "run.log");
  ASSERT_GT(run, 0);
  // The checked text waits in $TMPDIR.
  const bool staged = qovtest::waitUntil(
      [&] { return !fs::is_empty(dir.file("tmp")) || hasEnded(run); });
  EXPECT_TRUE(staged);
  usleep(300 * 1000);
  EXPECT_FALSE(hasEnded(run)) << dir.read("run.log");
  EXPECT_EQ(dir.read("ro/samp.txt"), "old\n");

  if (c.stopped) {
    kill(run, SIGTERM);
    const bool ended = qovtest::waitUntil([&] { return hasEnded(run); }, 10);
    EXPECT_TRUE(ended) << "the stop waited for the lock";
  }
  close(held);
  const int status = reap(run);
  ASSERT_TRUE(WIFEXITED(status)) << dir.read("run.log");
  EXPECT_EQ(WEXITSTATUS(status), c.stopped ? 143 : 0) << dir.read("run.log");
  if (c.stopped) {
    EXPECT_EQ(dir.read("ro/samp.txt"), "old\n");
  } else {
    EXPECT_EQ(dir.read("ro/samp.txt").rfind("time\t", 0), 0u);
  }
  EXPECT_TRUE(fs::is_empty(dir.file("tmp")));
}

INSTANTIATE_TEST_SUITE_P(Ends, HeldCopy,
                         testing::Values(HeldCopyCase{"LockLetGo", false},
                                         HeldCopyCase{"Stopped", true}),
                         qovtest::CaseName());

// A file of a fixed name linked to /dev/null is thrown away: the command
// writes it to nowhere and completes. Another device is refused before the
// command starts, with a reason true for devices. The link stays.
struct FixedDeviceCase {
  const char* name;
  const char* device;
  int exitCode;
  const char* message;
};

void PrintTo(const FixedDeviceCase& c, std::ostream* out) { *out << c.name; }

class FixedNameDevice : public testing::TestWithParam<FixedDeviceCase> {};

TEST_P(FixedNameDevice, NullTakesItAnotherIsRefused) {
  const FixedDeviceCase& c = GetParam();
  if (!fs::exists(c.device)) GTEST_SKIP() << "no " << c.device;
  ScratchDir dir;
  copyExample(dir, kData, kLayout);
  ASSERT_EQ(symlink(c.device, dir.file("_par_mcmc_best.txt").c_str()), 0);
  const ProcessResult result =
      runQovrun(dir, {kLayout, "MCMC", "s.txt", "4", "1"});
  EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
  EXPECT_TRUE(contains(result.output, c.message)) << result.output;
  EXPECT_EQ(fs::read_symlink(dir.file("_par_mcmc_best.txt")), c.device);
  EXPECT_EQ(dir.exists("s.txt"), c.exitCode == 0);
  EXPECT_TRUE(temporaryFiles(dir).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Devices, FixedNameDevice,
    testing::Values(
        FixedDeviceCase{"Null", "/dev/null", 0, "Result: MCMC completed.\n"},
        FixedDeviceCase{"Zero", "/dev/zero", 3,
                        "Result: MCMC failed: The output file "
                        "\"_par_mcmc_best.txt\" cannot be created: it is a "
                        "device other than /dev/null, which could hold up "
                        "qovrun when it is opened or used.\n"}),
    qovtest::CaseName());

// A link that names nothing where a file of a fixed name goes. The table of
// a failed run goes through it into the file it names, and the warning
// says that nothing was replaced; a sampler's partial file cannot be one,
// and the sampler is refused before it starts, naming that file and why.
// The link stays.
struct DanglingCase {
  const char* name;
  const char* link;
  std::vector<std::string> arguments;
  const char* message;
  bool filled;  // the file the link names is written
};

void PrintTo(const DanglingCase& c, std::ostream* out) { *out << c.name; }

class DanglingLink : public testing::TestWithParam<DanglingCase> {};

TEST_P(DanglingLink, IsToldAsItIs) {
  const DanglingCase& c = GetParam();
  ScratchDir dir;
  copyExample(dir, kData, kLayout);
  dir.write("bad.par", "theta: 1\n");  // porosity 1 fails the model's check
  fs::create_directory(dir.file("kept"));
  ASSERT_EQ(symlink("kept/named.txt", dir.file(c.link).c_str()), 0);
  std::vector<std::string> arguments = {kLayout};
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
  const ProcessResult result = runQovrun(dir, arguments);
  EXPECT_EQ(result.exitCode, 3) << result.output;
  EXPECT_TRUE(contains(result.output, c.message)) << result.output;
  EXPECT_FALSE(contains(result.output, "replaced")) << result.output;
  EXPECT_FALSE(contains(result.output, "Initial optimization"));
  EXPECT_TRUE(fs::is_symlink(dir.file(c.link)));
  EXPECT_EQ(dir.exists("kept/named.txt"), c.filled);
  if (c.filled) {
    EXPECT_EQ(dir.read("kept/named.txt").rfind("time\t", 0), 0u);
  }
  EXPECT_TRUE(temporaryFiles(dir).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, DanglingLink,
    testing::Values(
        DanglingCase{"FailedRunsTable", "out.txt.failed",
                     {"RUN", "bad.par", "out.txt"},
                     "[Warning]: The run failed, so \"out.txt\" was not "
                     "written; its table is in \"out.txt.failed\".\n",
                     true},
        DanglingCase{"PartialSample", "s.txt.partial",
                     {"MCMC", "s.txt", "4", "1"},
                     "Result: MCMC failed: Could not create "
                     "\"s.txt.partial\": it is a link that names no file; "
                     "remove the link, or name another output.\n",
                     false}),
    qovtest::CaseName());

}  // namespace
