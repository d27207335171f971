// Every file a command will write is checked before it starts, so that no
// work is lost to one that cannot be written; the series commands fail when
// no row can be scored, leaving the old series files as they were.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "case_name.h"
#include "e2e_support.h"

namespace {

// Ends in a slash, the form in which every test here passes it to copyExample together with a file
// name.
const std::string kExamples =
    std::string(QOV_EXAMPLES_DIR) + "/water-sediment/";
// Both suites copy this layout into the scratch directory and pass it to qovrun as the first
// argument, ahead of the command.
const char kLayout[] = "oecd_308_A.xml";

// What a command prints once it has started.
const char* const kStartMarks[] = {"Diagnosing models", "Initial optimization",
                                   "Running sample simulations",
                                   "*** Sequential"};

// One command and one of the files it writes. The test makes a directory at that path, so the file
// cannot be created.
struct OutputCase {
  const char* name;
  // A path relative to the scratch directory. It may have parts, as "kv/pardef.txt" does, and the
  // expected reply quotes it as given.
  std::string directory;  // the output made a directory
  // The first element is the command name, which the expected reply also quotes.
  std::vector<std::string> arguments;  // after the layout file
};

// Google Test prints a parameter through PrintTo when a case fails; only the name is shown, not
// the paths and arguments.
void PrintTo(const OutputCase& c, std::ostream* out) { *out << c.name; }

// Each case gets a fresh ScratchDir holding the layout, an example sample and a one-parameter
// file, whether or not its command reads them.
class CheckedOutputs : public testing::TestWithParam<OutputCase> {
 protected:
  void SetUp() override {
    copyExample(dir, kExamples, kLayout);
    // sample.txt is the input of the series, sample-run and histogram cases.
    dir.write("sample.txt", exampleSampleText());
    // p.txt sets a single parameter; the DO_BEST_SERIES and RUN_KORVEL cases pass it.
    dir.write("p.txt", "kwpm: 0.4\n");
  }
  ScratchDir dir;
};

TEST_P(CheckedOutputs, OneThatCannotBeWrittenStopsTheCommandBeforeItStarts) {
  const OutputCase& c = GetParam();
  // create_directories returns true only when it made a directory, so the path must not exist
  // beforehand. For "kv/pardef.txt" it makes both kv and kv/pardef.txt.
  ASSERT_TRUE(std::filesystem::create_directories(dir.file(c.directory)));
  std::vector<std::string> arguments = {kLayout};
  // The layout comes first, then the case's own arguments, e.g. oecd_308_A.xml MCMC s.txt 10 2.
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
  const ProcessResult result = runQovrun(dir, arguments);
  EXPECT_EQ(result.exitCode, 3) << result.output;
  // The reply is searched for with a newline on each side, so it must stand as a whole line of its
  // own.
  EXPECT_NE(result.output.find("\nResult: " + c.arguments[0] +
                               " failed: The output file \"" + c.directory +
                               "\" cannot be created: Is a directory.\n"),
            std::string::npos)
      << result.output;
  // None of the marks may appear: the command must fail before diagnosis, optimization, sampling
  // or sequential calibration begins.
  for (const char* mark : kStartMarks) {
    EXPECT_EQ(result.output.find(mark), std::string::npos)
        << mark << "\n" << result.output;
  }
}

// Several cases share one command. MCMC with s.txt 10 2 is expected to check its best point, the
// Y_Pw best series, the proposal matrix and s.txt.partial before it starts.
INSTANTIATE_TEST_SUITE_P(
    Commands, CheckedOutputs,
    testing::Values(
        OutputCase{"SamplerBestPoint", "_par_mcmc_best.txt",
                   {"MCMC", "s.txt", "10", "2"}},
        OutputCase{"SamplerSeriesBestPoint", "Y_Pw_best.txt",
                   {"MCMC", "s.txt", "10", "2"}},
        OutputCase{"SamplerProposalMatrix", "_proposal_matrix.txt",
                   {"MCMC", "s.txt", "10", "2"}},
        OutputCase{"SamplerPartialSample", "s.txt.partial",
                   {"MCMC", "s.txt", "10", "2"}},
        OutputCase{"HaarioBestPoint", "_par_mcmc_best.txt",
                   {"MCMC_HAARIO", "s.txt", "10", "2"}},
        OutputCase{"BestSeries", "YE_Pw_best.txt",
                   {"DO_BEST_SERIES", "p.txt"}},
        OutputCase{"Series", "series_Y_Pw.txt",
                   {"DO_SERIES", "sample.txt", "10"}},
        OutputCase{"PredictiveSeries", "series_YE_Ms.txt",
                   {"DO_PRED_SERIES", "sample.txt", "10"}},
        OutputCase{"SampleRuns", "runs.txt",
                   {"RUN_SAMPLE", "sample.txt", "runs.txt"}},
        OutputCase{"SequentialProgressTable", "._temporary_results.txt",
                   {"SEQ_CAL", "Ptot_obs", "seq.txt"}},
        OutputCase{"SequentialInputs", "seq.txt",
                   {"SEQ_INP", "Ptot_obs", "Pw_obs", "seq.txt"}},
        OutputCase{"KorvelConfiguration", "kv/pardef.txt",
                   {"CONF_KORVEL", "kv"}},
        OutputCase{"KorvelRun", "ko.txt", {"RUN_KORVEL", "p.txt", "ko.txt"}},
        OutputCase{"LocalSensitivity", "sl.txt", {"SENS_LOC", "Pw", "sl.txt"}},
        OutputCase{"RegionalSensitivity", "sr.txt",
                   {"SENS_REG", "Pw", "0.1", "sr.txt", "3"}},
        OutputCase{"Histogram", "h.txt",
                   {"SAMPLE_HIST", "sample.txt", "h.txt", "0"}}),
    qovtest::CaseName());

// A destination series is an output of the sample runs like their table.
TEST(CheckedDestinationSeries, ThatCannotBeWrittenStopsTheSampleRuns) {
  ScratchDir dir;
  copyExample(dir, kExamples, kLayout);
  std::string layout = dir.read(kLayout);
  // replaceFirst returns false when the text is absent, so a changed example layout stops the test
  // here. The destseries attribute makes dest.txt an output of the sample runs.
  ASSERT_TRUE(replaceFirst(&layout, "<column>Pw</column>",
                           "<column destseries=\"dest.txt\">Pw</column>"));
  dir.write(kLayout, layout);
  dir.write("sample.txt", exampleSampleText());
  // mkdir returns 0 on success; the directory stands where the destination series would be
  // written.
  ASSERT_EQ(mkdir(dir.file("dest.txt").c_str(), 0755), 0);
  const ProcessResult result =
      runQovrun(dir, {kLayout, "RUN_SAMPLE", "sample.txt", "runs.txt"});
  EXPECT_EQ(result.exitCode, 3) << result.output;
  EXPECT_NE(result.output.find("\nResult: RUN_SAMPLE failed: The output file "
                               "\"dest.txt\" cannot be created: Is a "
                               "directory.\n"),
            std::string::npos)
      << result.output;
  // No progress line means no run started.
  EXPECT_EQ(result.output.find("Running sample simulations"),
            std::string::npos);
  // The sample-run table is not written either, since the check came before it.
  EXPECT_FALSE(dir.exists("runs.txt"));
}

// The example sample with kwpm = 10, outside its limits, in every row.
std::string sampleOutsideTheLimits() {
  std::string text;
  for (const std::string& line : splitLines(exampleSampleText())) {
    std::string row = line;
    // The first line is the header and is kept unchanged; text is empty only before it has been
    // added.
    if (text.empty()) {
      text = row + "\n";
      continue;
    }
    // first is the index just after the first tab, the start of the second column. The replace
    // covers that column up to the next tab, so "1\t0.5\t..." becomes "1\t10\t...".
    const size_t first = row.find('\t') + 1;
    row.replace(first, row.find('\t', first) - first, "10");
    text += row + "\n";
  }
  return text;
}

// The parameter is the series command under test.
class UnscorableSeries : public testing::TestWithParam<const char*> {};

// No row can be scored: the command fails and says why; the old series
// files stay byte for byte and no other appears.
TEST_P(UnscorableSeries, FailWithTheCauseAndKeepTheOldFiles) {
  ScratchDir dir;
  copyExample(dir, kExamples, kLayout);
  dir.write("bad.txt", sampleOutsideTheLimits());
  // The old series files get distinct contents, so a rewrite of either would show.
  dir.write("series_Y_Pw.txt", "old\n1\t2\n");
  dir.write("series_YE_Ms.txt", "old\n");
  const std::string command = GetParam();
  const ProcessResult result =
      runQovrun(dir, {kLayout, command, "bad.txt", "10"});
  EXPECT_EQ(result.exitCode, 3) << result.output;
  const std::string start = "\nResult: " + command +
                            " failed: No row run from the sample \"bad.txt\" "
                            "could be scored (row 1: ";
  // at points at the newline before "Result", so line keeps that newline and runs to the next one.
  // Searching from at + 1 skips the newline the line starts with.
  const size_t at = result.output.find(start);
  ASSERT_NE(at, std::string::npos) << result.output;
  const std::string line =
      result.output.substr(at, result.output.find('\n', at + 1) - at);
  // The cause given for row 1 names the offending value kwpm=10.
  EXPECT_NE(line.find("kwpm=10"), std::string::npos) << line;
  const std::string end = "), so no series file was written.";
  // The line must end with this clause, so nothing follows it.
  EXPECT_EQ(line.substr(line.size() - end.size()), end) << line;

  EXPECT_EQ(dir.read("series_Y_Pw.txt"), "old\n1\t2\n");
  EXPECT_EQ(dir.read("series_YE_Ms.txt"), "old\n");
  int seriesFiles = 0;
  // rfind(prefix, 0) == 0 tests whether a name starts with "series_". A count of 2 means only the
  // two seeded files exist.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    seriesFiles += entry.path().filename().string().rfind("series_", 0) == 0;
  }
  EXPECT_EQ(seriesFiles, 2);
  // No temporary file may remain from a write that was given up.
  EXPECT_TRUE(temporaryFiles(dir).empty());
}

INSTANTIATE_TEST_SUITE_P(Commands, UnscorableSeries,
                         testing::Values("DO_SERIES", "DO_PRED_SERIES"));

}  // namespace
