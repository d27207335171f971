// Every command that writes, on a file system that is full: it fails with
// exit status 3 and leaves the old files byte for byte, or no file where
// none was. A sampler that is killed, or whose disk fills up, keeps the old
// sample and leaves its rows in "<name>.partial". A target written in place
// is wholly old or wholly new when a stop signal comes during the copy. A
// writable file in a directory that may not be written is written in place.
//
// The full file system is a small tmpfs mounted over the scratch directory
// in a private mount namespace of a child process, so nothing outside the
// test sees it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "case_name.h"
#include "e2e_support.h"

namespace {

namespace fs = std::filesystem;

const std::string kData = std::string(QOV_E2E_DATA_DIR) + "/";
const char kLayout[] = "oecd_308_A_evaluation.xml";
// The same layout scored with a normal likelihood, whose error model has
// series.
const char kNormalLayout[] = "normal.xml";
// The normal layout with the column Pw written to the destination series
// "dest.txt", and the same with a mistake the loader finds after the data.
const char kSeriesLayout[] = "series.xml";
const char kBrokenSeriesLayout[] = "broken_series.xml";
const int kSkipped = 77;

void prepareLayouts(const ScratchDir& dir) {
  copyExample(dir, kData, kLayout);
  std::string layout = dir.read(kLayout);
  replaceFirst(&layout, "<evaluation method=\"NS\">",
               "<evaluation method=\"Normal\">");
  dir.write(kNormalLayout, layout);
  replaceFirst(&layout, "<column>Pw</column>",
               "<column destseries=\"dest.txt\">Pw</column>");
  dir.write(kSeriesLayout, layout);
  replaceFirst(&layout, "measured=\"Pw_obs\"", "measured=\"Pw_ob\"");
  dir.write(kBrokenSeriesLayout, layout);
  dir.write("input.txt", exampleSampleText());
  dir.write("best.par", "kwpm: 0.4\n");
  fs::create_directory(dir.file("kv"));
}

// Every path below the directory, without following the models link.
std::set<std::string> listing(const ScratchDir& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    names.insert(fs::relative(entry.path(), dir.path()).string());
  }
  return names;
}

// Fills the file system that holds the directory to the last byte.
void fillUp(const ScratchDir& dir) {
  std::FILE* filler = std::fopen(dir.file("filler").c_str(), "w");
  ASSERT_NE(filler, nullptr);
  std::setvbuf(filler, nullptr, _IONBF, 0);
  const std::string block(4096, 'f');
  while (std::fwrite(block.data(), 1, block.size(), filler) == block.size()) {
  }
  while (std::fputc('f', filler) != EOF) {
  }
  std::fclose(filler);
}

// Runs body in a child process in a private mount namespace once mounts
// (the child's own, false when refused) are made; the test is skipped where
// that is not allowed.
void inPrivateMounts(const std::function<bool()>& mounts,
                     const std::function<void()>& body) {
  std::fflush(stdout);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        !mounts()) {
      _exit(kSkipped);
    }
    body();
    std::fflush(stdout);
    _exit(testing::Test::HasFailure() ? 1 : 0);
  }
  const int status = reap(child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kSkipped) {
    GTEST_SKIP() << "no private mount namespace here (unshare or mount "
                    "refused)";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0) << "see the failures printed above";
}

bool mountSmallFileSystem(const ScratchDir& dir, const char* size) {
  const std::string options = std::string("size=") + size;
  return mount("tmpfs", dir.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
}

bool mountFileOver(const std::string& file, const std::string& target) {
  return mount(file.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// Runs body with a tmpfs of the given size mounted over the scratch
// directory, which gets its own models link.
void onSmallFileSystem(const ScratchDir& dir, const char* size,
                       const std::function<void()>& body) {
  inPrivateMounts([&] { return mountSmallFileSystem(dir, size); },
                  [&] {
                    ASSERT_EQ(symlink(QOV_MODELS_DIR,
                                      dir.file("models").c_str()),
                              0);
                    body();
                  });
}

struct FullDiskCase {
  const char* name;
  const char* layout;
  std::vector<std::string> arguments;
  // The files the command writes when it succeeds.
  std::vector<std::string> outputs;
};

void PrintTo(const FullDiskCase& c, std::ostream* out) { *out << c.name; }

const FullDiskCase kFullDiskCases[] = {
    {"RUN", kLayout, {"RUN", "out.txt"}, {"out.txt"}},
    {"CAL", kLayout, {"CAL", "cal.txt"}, {"cal.txt"}},
    {"MCMC",
     kLayout,
     {"MCMC", "sample.txt", "4", "1"},
     {"sample.txt", "_par_mcmc_best.txt", "_proposal_matrix.txt"}},
    {"MCMC_HAARIO",
     kLayout,
     {"MCMC_HAARIO", "sample.txt", "4", "1"},
     {"sample.txt", "_par_mcmc_best.txt"}},
    {"SENS_LOC", kLayout, {"SENS_LOC", "Pw", "local.txt"}, {"local.txt"}},
    {"SENS_REG",
     kLayout,
     {"SENS_REG", "Pw", "0.1", "regional.txt", "3"},
     {"regional.txt"}},
    {"DO_SERIES",
     kNormalLayout,
     {"DO_SERIES", "input.txt", "5"},
     {"series_Y_Pw.txt", "series_YE_Pw.txt"}},
    {"DO_BEST_SERIES",
     kNormalLayout,
     {"DO_BEST_SERIES", "best.par"},
     {"_par_mcmc_best.txt", "Y_Pw_best.txt"}},
    {"RUN_SAMPLE",
     kLayout,
     {"RUN_SAMPLE", "input.txt", "runs.txt"},
     {"runs.txt"}},
    {"RUN_SAMPLE_DestinationSeries",
     kSeriesLayout,
     {"RUN_SAMPLE", "input.txt", "runs.txt"},
     {"runs.txt", "dest.txt"}},
    {"DO_SERIES_DestinationSeries",
     kSeriesLayout,
     {"DO_SERIES", "input.txt", "5"},
     {"series_Y_Pw.txt", "series_YE_Pw.txt", "dest.txt"}},
    {"SAMPLE_HIST",
     kLayout,
     {"SAMPLE_HIST", "input.txt", "hist.txt", "0"},
     {"hist.txt"}},
    {"CONF_KORVEL",
     kLayout,
     {"CONF_KORVEL", "kv"},
     {"kv/config.txt", "kv/pardef.txt", "kv/likelidef.txt"}},
};

// The parameter: with or without old versions of the outputs.
class FullDisk : public testing::TestWithParam<
                     std::tuple<FullDiskCase, bool>> {};

TEST_P(FullDisk, CommandFailsAndKeepsTheOldFiles) {
  const FullDiskCase& c = std::get<0>(GetParam());
  const bool oldFiles = std::get<1>(GetParam());
  ScratchDir dir;
  onSmallFileSystem(dir, "1m", [&] {
    prepareLayouts(dir);
    if (oldFiles) {
      for (const std::string& name : c.outputs) {
        dir.write(name, "old " + name + "\n");
      }
    }
    fillUp(dir);
    const std::set<std::string> before = listing(dir);

    std::vector<std::string> arguments = {c.layout};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const ProcessResult result = runQovrun(dir, arguments);
    EXPECT_EQ(result.exitCode, 3) << result.output;
    EXPECT_NE(result.output.find("No space left on device"),
              std::string::npos)
        << result.output;

    if (oldFiles) {
      for (const std::string& name : c.outputs) {
        EXPECT_EQ(dir.read(name), "old " + name + "\n") << name;
      }
    }
    // No new file, no staging file left behind; the calibration log is
    // appended to as it goes.
    std::set<std::string> after = listing(dir);
    after.erase("_calibration_progress.tmp");
    EXPECT_EQ(after, before) << result.output;
  });
}

std::string fullDiskName(
    const testing::TestParamInfo<std::tuple<FullDiskCase, bool>>& info) {
  return std::string(std::get<0>(info.param).name) +
         (std::get<1>(info.param) ? "_OldFiles" : "_NoFiles");
}

INSTANTIATE_TEST_SUITE_P(Commands, FullDisk,
                         testing::Combine(testing::ValuesIn(kFullDiskCases),
                                          testing::Bool()),
                         fullDiskName);

// A destination series is an output of the commands that write it: loading
// the layout, a command that writes no series, a refused command and a
// layout that does not load leave an existing file byte for byte.
struct UntouchedSeriesCase {
  const char* name;
  const char* layout;
  std::vector<std::string> arguments;
  int exitCode;
};

void PrintTo(const UntouchedSeriesCase& c, std::ostream* out) {
  *out << c.name;
}

class UntouchedSeries : public testing::TestWithParam<UntouchedSeriesCase> {};

TEST_P(UntouchedSeries, KeepsTheSeriesFileByteForByte) {
  const UntouchedSeriesCase& c = GetParam();
  ScratchDir dir;
  prepareLayouts(dir);
  const std::string old = "1\t2\t3\n4\t5\t6\n";
  dir.write("dest.txt", old);
  std::vector<std::string> arguments = {c.layout};
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
  const ProcessResult result = runQovrun(dir, arguments);
  EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
  EXPECT_EQ(dir.read("dest.txt"), old) << result.output;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, UntouchedSeries,
    testing::Values(
        UntouchedSeriesCase{"Info", kSeriesLayout, {"INFO", "pond"}, 0},
        UntouchedSeriesCase{"Run", kSeriesLayout, {"RUN", "out.txt"}, 0},
        UntouchedSeriesCase{"UnknownCommand", kSeriesLayout, {"NOPE"}, 2},
        UntouchedSeriesCase{"RefusedArguments",
                            kSeriesLayout,
                            {"DO_SERIES", "input.txt", "x"},
                            2},
        UntouchedSeriesCase{"FailedCommand",
                            kSeriesLayout,
                            {"RUN_SAMPLE", "missing.txt", "runs.txt"},
                            3},
        UntouchedSeriesCase{"LayoutThatDoesNotLoad",
                            kBrokenSeriesLayout,
                            {"INFO", "pond"},
                            1}),
    qovtest::CaseName());

// RUN_SAMPLE writes the series anew: one line per sample row, one value per
// table row from row 0 on.
TEST(DestinationSeries, IsWrittenAnewByTheCommandThatRuns) {
  ScratchDir dir;
  prepareLayouts(dir);
  dir.write("dest.txt", "old\n");
  const ProcessResult result =
      runQovrun(dir, {kSeriesLayout, "RUN_SAMPLE", "input.txt", "runs.txt"});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  const std::vector<std::string> lines = splitLines(dir.read("dest.txt"));
  ASSERT_EQ(lines.size(), 3u);
  const Table data = parseTable(dir.read("uba2014_pond.txt"));
  for (const std::string& line : lines) {
    EXPECT_EQ(splitLines(line).size(), 1u);
    size_t fields = 1;
    for (const char c : line) fields += c == '\t' ? 1 : 0;
    EXPECT_EQ(fields, data.rows);
  }
}

// The layout graph is a side file: without room for it the command runs.
TEST(FullDiskGraph, IsAWarningAndTheCommandRuns) {
  ScratchDir dir;
  onSmallFileSystem(dir, "1m", [&] {
    prepareLayouts(dir);
    fillUp(dir);
    const ProcessResult result = runQovrun(dir, {kLayout, "EVAL"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("[Warning]: Could not write "
                                 "\"model_layout.dot\": No space left on "
                                 "device.\n"),
              std::string::npos)
        << result.output;
    EXPECT_FALSE(dir.exists("model_layout.dot"));
  });
}

// A series file on a full disk fails once; the command stops there instead
// of going on through every row. The sample lies outside the small file
// system, which the series fill.
TEST(SeriesWriteFailure, StopsAtTheFirst) {
  ScratchDir dir;
  ScratchDir outside;
  const int rows = 3000;
  outside.write("long.txt", longExampleSample(rows));
  onSmallFileSystem(dir, "256k", [&] {
    copyExample(dir, std::string(QOV_EXAMPLES_DIR) + "/water-sediment/",
                "oecd_308_A.xml");
    const ProcessResult result =
        runQovrun(dir, {"oecd_308_A.xml", "DO_SERIES",
                        outside.file("long.txt"), "3000"});
    EXPECT_EQ(result.exitCode, 3) << result.output;
    EXPECT_NE(result.output.find("\nResult: DO_SERIES failed: Could not "
                                 "write \"series_"),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("\": No space left on device.\n"),
              std::string::npos)
        << result.output;
    EXPECT_EQ(result.output.find("Corrupt series sample"), std::string::npos);
    size_t failures = 0;
    for (size_t at = result.output.find("Could not write");
         at != std::string::npos;
         at = result.output.find("Could not write", at + 1)) {
      ++failures;
    }
    // The error line and the reply.
    EXPECT_EQ(failures, 2u) << result.output;
    EXPECT_EQ(result.output.find(" " + std::to_string(rows - 1)),
              std::string::npos);
    EXPECT_TRUE(temporaryFiles(dir).empty());
  });
}

// Waits until the condition holds; the bound only keeps a broken run from
// hanging the suite.
template <typename Condition>
bool waitFor(Condition holds) {
  for (int wait = 0; wait < 6000; ++wait) {
    if (holds()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string signalName(const testing::TestParamInfo<int>& info) {
  switch (info.param) {
    case SIGTERM:
      return "TERM";
    case SIGINT:
      return "INT";
    case SIGHUP:
      return "HUP";
    default:
      return "KILL";
  }
}

// A long chain stopped once its first rows are in the partial file: the
// complete sample of an earlier run stays, the rows drawn so far are beside
// it. TERM and INT end the program with 128 + the signal's number.
class StoppedSampler : public testing::TestWithParam<int> {};

TEST_P(StoppedSampler, LeavesTheOldSampleAndAPartialFile) {
  ScratchDir dir;
  copyExample(dir, kData, kLayout);
  const std::string old = "step\tkwpm\n0\t0.3\n";
  dir.write("sample.txt", old);
  const pid_t pid =
      startQovrun(dir, {kLayout, "MCMC", "sample.txt", "100000", "10"});
  ASSERT_GT(pid, 0);
  const bool started = waitFor([&] {
    return splitLines(dir.read("sample.txt.partial")).size() >= 2;
  });
  kill(pid, GetParam());
  const int status = reap(pid);
  ASSERT_TRUE(started) << dir.read("server.log");
  if (GetParam() == SIGKILL) {
    EXPECT_TRUE(WIFSIGNALED(status));
  } else {
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + GetParam());
  }
  EXPECT_EQ(dir.read("sample.txt"), old);
  const std::vector<std::string> partial =
      splitLines(dir.read("sample.txt.partial"));
  ASSERT_GE(partial.size(), 2u);
  EXPECT_EQ(partial[0].rfind("step\tkwpm\tkspm", 0), 0u) << partial[0];
  EXPECT_EQ(partial[1].rfind("0\t", 0), 0u) << partial[1];
  EXPECT_TRUE(temporaryFiles(dir).empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedSampler,
                         testing::Values(SIGTERM, SIGINT, SIGHUP, SIGKILL),
                         signalName);

// A chain stopped before its first row leaves no partial file: the header
// alone holds nothing. The layout's script holds every evaluation up once
// the partial file exists; no calibration comes before the chain.
TEST(StoppedSampler, BeforeItsFirstRowLeavesNoPartialFile) {
  ScratchDir dir;
  copyExample(dir, kData, kLayout);
  std::string layout = dir.read(kLayout);
  ASSERT_TRUE(replaceFirst(&layout, "<nelder-mead maxnumrounds=\"2\"/>",
                           "<nelder-mead active=\"0\"/>"));
  ASSERT_TRUE(replaceFirst(
      &layout, "  <parameters>",
      "  <script command=\"if [ -e sample.txt.partial ]; then sleep 30; fi; "
      "cp in.dat out.dat\" phase=\"pre\" inputtable=\"in.dat\" "
      "outputtable=\"out.dat\" inputparams=\"pars.dat\" order=\"1\"/>\n"
      "  <parameters>"));
  dir.write(kLayout, layout);
  const std::string old = "step\tkwpm\n0\t0.3\n";
  dir.write("sample.txt", old);
  const pid_t pid =
      startQovrun(dir, {kLayout, "MCMC", "sample.txt", "100000", "10"});
  ASSERT_GT(pid, 0);
  const bool started =
      waitFor([&] { return !dir.read("sample.txt.partial").empty(); });
  kill(pid, SIGHUP);
  const int status = reap(pid);
  ASSERT_TRUE(started) << dir.read("server.log");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGHUP);
  EXPECT_EQ(dir.read("sample.txt"), old);
  EXPECT_FALSE(dir.exists("sample.txt.partial"));
  EXPECT_TRUE(temporaryFiles(dir).empty());
}

// DO_SERIES stopped while it writes: its temporary files go, the old series
// and destination series stay.
class StoppedSeries : public testing::TestWithParam<int> {};

TEST_P(StoppedSeries, LeavesNoTemporaryFileAndTheOldSeries) {
  ScratchDir dir;
  prepareLayouts(dir);
  dir.write("long.txt", longExampleSample(100000));
  for (const char* name : {"series_Y_Pw.txt", "dest.txt"}) {
    dir.write(name, std::string("old ") + name + "\n");
  }
  const pid_t pid =
      startQovrun(dir, {kSeriesLayout, "DO_SERIES", "long.txt", "100000"});
  ASSERT_GT(pid, 0);
  const bool writing = waitFor([&] {
    return dir.read("server.log").find(" 3") != std::string::npos &&
           !temporaryFiles(dir).empty();
  });
  kill(pid, GetParam());
  const int status = reap(pid);
  ASSERT_TRUE(writing) << dir.read("server.log");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + GetParam());
  EXPECT_TRUE(temporaryFiles(dir).empty());
  for (const char* name : {"series_Y_Pw.txt", "dest.txt"}) {
    EXPECT_EQ(dir.read(name), std::string("old ") + name + "\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedSeries,
                         testing::Values(SIGTERM, SIGINT, SIGHUP),
                         signalName);

// A file mounted on its own over an output, as a container mounts one,
// cannot be renamed over: it is written in place, alone or as a member of
// a sampler's set.
struct MountedOutputCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string mounted;
  std::string firstLine;  // how the written text begins
};

void PrintTo(const MountedOutputCase& c, std::ostream* out) { *out << c.name; }

class MountedOutput : public testing::TestWithParam<MountedOutputCase> {};

TEST_P(MountedOutput, IsWrittenInPlace) {
  const MountedOutputCase& c = GetParam();
  ScratchDir dir;
  ScratchDir outside;
  copyExample(dir, kData, kLayout);
  outside.write("mounted.txt", "old\n");
  dir.write(c.mounted, "");
  inPrivateMounts(
      [&] { return mountFileOver(outside.file("mounted.txt"), dir.file(c.mounted)); },
      [&] {
        std::vector<std::string> arguments = {kLayout};
        arguments.insert(arguments.end(), c.arguments.begin(),
                         c.arguments.end());
        const ProcessResult result = runQovrun(dir, arguments);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_TRUE(temporaryFiles(dir).empty());
      });
  if (IsSkipped()) return;
  EXPECT_EQ(outside.read("mounted.txt").rfind(c.firstLine, 0), 0u)
      << outside.read("mounted.txt");
  EXPECT_EQ(dir.read(c.mounted), "");  // the mount point itself, unmounted
}

INSTANTIATE_TEST_SUITE_P(
    Commands, MountedOutput,
    testing::Values(
        MountedOutputCase{"RunTable", {"RUN", "out.txt"}, "out.txt", "time"},
        MountedOutputCase{"SamplersBestPoint",
                          {"MCMC", "sample.txt", "4", "1"},
                          "_par_mcmc_best.txt",
                          "D_m:"}),
    qovtest::CaseName());

// A member of a sampler's set mounted from a full file system cannot be
// replaced: that is found before the first rename, so no member is.
TEST(MountedOutput, SetWithAMemberThatCannotBeReplacedKeepsEveryOldFile) {
  ScratchDir dir;
  ScratchDir outside;
  copyExample(dir, kData, kLayout);
  dir.write("_par_mcmc_best.txt", "");
  const std::string old = "step\tkwpm\n0\t0.3\n";
  dir.write("sample.txt", old);
  inPrivateMounts(
      [&] {
        if (!mountSmallFileSystem(outside, "64k")) return false;
        outside.write("best.txt", "");
        return mountFileOver(outside.file("best.txt"),
                             dir.file("_par_mcmc_best.txt"));
      },
      [&] {
        fillUp(outside);
        const ProcessResult result =
            runQovrun(dir, {kLayout, "MCMC", "sample.txt", "4", "1"});
        EXPECT_EQ(result.exitCode, 3) << result.output;
        EXPECT_NE(result.output.find("[Error]: Could not replace "
                                     "\"_par_mcmc_best.txt\": No space left "
                                     "on device.\n"),
                  std::string::npos)
            << result.output;
        EXPECT_EQ(dir.read("sample.txt"), old);
        EXPECT_FALSE(dir.exists("_proposal_matrix.txt"));
        EXPECT_EQ(dir.read("_par_mcmc_best.txt"), "");
        EXPECT_TRUE(dir.exists("sample.txt.partial"));
        EXPECT_TRUE(temporaryFiles(dir).empty());
      });
}

// A sampler whose disk fills up fails and keeps every row it wrote in the
// partial file, beside the old sample.
TEST(FullDiskSampler, KeepsThePartialFile) {
  ScratchDir dir;
  ScratchDir small;
  copyExample(dir, kData, kLayout);
  inPrivateMounts([&] { return mountSmallFileSystem(small, "128k"); }, [&] {
    const std::string old = "step\tkwpm\n0\t0.3\n";
    small.write("s.txt", old);
    const ProcessResult result =
        runQovrun(dir, {kLayout, "MCMC", small.file("s.txt"), "5000", "10"});
    EXPECT_EQ(result.exitCode, 3) << result.output;
    // The write that failed went into the partial file.
    EXPECT_NE(result.output.find("[Error]: Could not write \"" +
                                 small.file("s.txt.partial") +
                                 "\": No space left on device.\n"),
              std::string::npos)
        << result.output;
    EXPECT_EQ(small.read("s.txt"), old);
    const std::vector<std::string> rows =
        splitLines(small.read("s.txt.partial"));
    ASSERT_GE(rows.size(), 100u);
    EXPECT_EQ(rows[0].rfind("step\tkwpm\tkspm", 0), 0u) << rows[0];
    EXPECT_EQ(rows[98].rfind("97\t", 0), 0u) << rows[98];
  });
}

// A stop signal during the copy of a target written in place waits until
// it is done: stopped as the copy begins, run after run, the target is
// wholly old or wholly new. Alone, and as the member of a set.
struct InPlaceStopCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* target;
};

void PrintTo(const InPlaceStopCase& c, std::ostream* out) { *out << c.name; }

class InPlaceStop : public testing::TestWithParam<InPlaceStopCase> {};

TEST_P(InPlaceStop, LeavesTheTargetWholeOldOrNew) {
  const InPlaceStopCase& c = GetParam();
  const int kRuns = 20;
  ScratchDir dir;
  ScratchDir outside;
  prepareLayouts(dir);
  // Many rows make a text of megabytes, so the copy takes a while.
  std::string data = splitLines(dir.read("uba2014_pond.txt"))[0] + "\n";
  for (int row = 0; row < 6000; ++row) {
    data += std::to_string(row / 60) + "\t98\t0\t0\t0\t0\t0\t98\n";
  }
  dir.write("uba2014_pond.txt", data);
  dir.write(c.target, "");
  outside.write("mounted.txt", "");
  const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(quiet, 0);
  StartOptions options;
  options.output = quiet;
  options.errors = quiet;
  inPrivateMounts(
      [&] {
        return mountFileOver(outside.file("mounted.txt"), dir.file(c.target));
      },
      [&] {
        ASSERT_EQ(runQovrun(dir, c.arguments).exitCode, 0);
        const std::string fresh = dir.read(c.target);
        ASSERT_GT(fresh.size(), 100000u);
        // Longer than the new text, so that a torn copy shows.
        const std::string old(fresh.size() + 100000, 'o');
        int stoppedInTheCopy = 0;
        for (int run = 0; run < kRuns; ++run) {
          dir.write(c.target, old);
          const int watch = open(dir.file(c.target).c_str(), O_RDONLY);
          ASSERT_GE(watch, 0);
          const pid_t pid = startQovrunWith(dir, c.arguments, options);
          ASSERT_GT(pid, 0);
          char first = 'o';
          while (first == 'o' && !hasEnded(pid)) {
            if (pread(watch, &first, 1, 0) != 1) first = 'o';
          }
          kill(pid, SIGTERM);
          const int status = reap(pid);
          close(watch);
          const std::string after = dir.read(c.target);
          EXPECT_TRUE(after == old || after == fresh)
              << "run " << run << ": " << after.size() << " bytes, "
              << after.find('o') << " of them new";
          stoppedInTheCopy += WIFEXITED(status) &&
                              WEXITSTATUS(status) == 143 && after == fresh;
          EXPECT_TRUE(temporaryFiles(dir).empty());
        }
        std::printf("Stopped during the copy in %d of %d runs.\n",
                    stoppedInTheCopy, kRuns);
      });
  close(quiet);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, InPlaceStop,
    testing::Values(
        InPlaceStopCase{"RunTable", {kLayout, "RUN", "out.txt"}, "out.txt"},
        InPlaceStopCase{"SeriesOfASet",
                        {kNormalLayout, "DO_SERIES", "input.txt", "3"},
                        "series_Y_Pw.txt"}),
    qovtest::CaseName());

// A file the user may write, in a directory the user may not write, is
// written in place: alone, and as a sampler's sample.
struct LockedDirectoryCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* firstLine;  // how the written text begins
};

void PrintTo(const LockedDirectoryCase& c, std::ostream* out) {
  *out << c.name;
}

class LockedDirectory : public testing::TestWithParam<LockedDirectoryCase> {};

TEST_P(LockedDirectory, WritableFileIsWrittenInPlace) {
  const LockedDirectoryCase& c = GetParam();
  ScratchDir dir;
  StartOptions options;
  const std::string unprivileged = runAsUnprivilegedUser(dir, options);
  if (!unprivileged.empty()) GTEST_SKIP() << unprivileged;
  copyExample(dir, kData, kLayout);
  fs::create_directory(dir.file("locked"));
  fs::create_directory(dir.file("tmp"));
  dir.write("locked/out.txt", "old\n");
  // The user may write the working directory, its own temporary directory
  // and the file, not the directory that holds the file.
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  ASSERT_EQ(chmod(dir.file("tmp").c_str(), 0777), 0);
  ASSERT_EQ(chmod(dir.file("locked").c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir.file("locked/out.txt").c_str(), 0666), 0);
  options.wrapper.push_back(systemTool("env"));
  options.wrapper.push_back("TMPDIR=" + dir.file("tmp"));
  struct stat before;
  ASSERT_EQ(stat(dir.file("locked/out.txt").c_str(), &before), 0);
  std::vector<std::string> arguments = {kLayout};
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
  const ProcessResult result = runQovrunWith(dir, arguments, options);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(dir.read("locked/out.txt").rfind(c.firstLine, 0), 0u)
      << dir.read("locked/out.txt");
  struct stat after;
  ASSERT_EQ(stat(dir.file("locked/out.txt").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_TRUE(fs::is_empty(dir.file("tmp")));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, LockedDirectory,
    testing::Values(
        LockedDirectoryCase{"RunTable", {"RUN", "locked/out.txt"}, "time\t"},
        LockedDirectoryCase{"Sample",
                            {"MCMC", "locked/out.txt", "4", "1"},
                            "step\t"}),
    qovtest::CaseName());

// Every name the file system takes is an output name: the temporary names
// are short, and the partial file of a sample named so long is shortened.
TEST(LongOutputName, IsWrittenByARunAndASampler) {
  ScratchDir dir;
  copyExample(dir, kData, kLayout);
  const std::string name = std::string(246, 'n') + ".txt";
  const ProcessResult run = runQovrun(dir, {kLayout, "RUN", name});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(dir.read(name).rfind("time", 0), 0u);
  const ProcessResult sampler =
      runQovrun(dir, {kLayout, "MCMC", name, "4", "1"});
  EXPECT_EQ(sampler.exitCode, 0) << sampler.output;
  EXPECT_EQ(splitLines(dir.read(name)).size(), 5u);
  EXPECT_TRUE(temporaryFiles(dir).empty());
}

// The table of a failed run whose output's name leaves no room for
// ".failed" goes under a shortened name, as a partial file's does.
TEST(LongOutputName, KeepsAFailedRunsTableUnderAShortenedName) {
  ScratchDir dir;
  copyExample(dir, kData, kLayout);
  dir.write("bad.par", "theta: 1\n");  // porosity 1 fails the model's check
  const std::string name = std::string(250, 'n') + ".txt";
  const ProcessResult run = runQovrun(dir, {kLayout, "RUN", "bad.par", name});
  EXPECT_EQ(run.exitCode, 3) << run.output;
  std::vector<std::string> kept;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    const std::string leaf = entry.path().filename().string();
    if (leaf.size() > 7 && leaf.substr(leaf.size() - 7) == ".failed") {
      kept.push_back(leaf);
    }
  }
  ASSERT_EQ(kept.size(), 1u) << run.output;
  EXPECT_EQ(kept[0].size(), 255u);
  EXPECT_EQ(kept[0].substr(0, 239), name.substr(0, 239));
  EXPECT_EQ(kept[0][239], '~');
  EXPECT_NE(run.output.find("its table is in \"" + kept[0] + "\".\n"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(dir.read(kept[0]).rfind("time\t", 0), 0u);
  EXPECT_FALSE(dir.exists(name));
}

// A second run of a sampler names the partial file of the first before it
// replaces it.
TEST(EarlierPartialFile, IsNamedWithItsRowsBeforeItIsReplaced) {
  ScratchDir dir;
  copyExample(dir, kData, kLayout);
  dir.write("sample.txt.partial", "step\tkwpm\n0\t0.3\n1\t0.4\n");
  const ProcessResult result =
      runQovrun(dir, {kLayout, "MCMC", "sample.txt", "4", "1"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find("[Warning]: \"sample.txt.partial\", left "
                               "by an earlier run with 2 rows, is "
                               "replaced.\n"),
            std::string::npos)
      << result.output;
  EXPECT_FALSE(dir.exists("sample.txt.partial"));
}

// A start point that cannot be evaluated draws nothing and touches nothing.
TEST(UnevaluableStart, LeavesTheOldSampleAndNoPartialFile) {
  ScratchDir dir;
  copyExample(dir, kData, kLayout);
  const std::string old = "step\tkwpm\n0\t0.3\n";
  dir.write("sample.txt", old);
  dir.write("nan.par", "kwpm: nan\n");
  const ProcessResult result =
      runQovrun(dir, {kLayout, "MCMC", "sample.txt", "20", "5", "nan.par"});
  EXPECT_EQ(result.exitCode, 3) << result.output;
  EXPECT_EQ(dir.read("sample.txt"), old);
  EXPECT_FALSE(dir.exists("sample.txt.partial"));
}

}  // namespace
