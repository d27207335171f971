// The exit status of offline commands: 0 when the command did its job, 1
// when the layout cannot run, 2 when the request is refused, 3 when the
// command ran but failed; and what a failing command leaves untouched.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "e2e_support.h"

namespace {

// The data directory with a trailing slash, so that a file name can be appended directly.
const std::string kData = std::string(QOV_E2E_DATA_DIR) + "/";
const char kLayout[] = "oecd_308_A_evaluation.xml";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// One row of the parameterised test: the command line after the layout, the expected exit status,
// and the files that must not exist after the run.
struct StatusCase {
  const char* name;
  std::vector<std::string> arguments;  // after the layout file
  int exitCode;
  std::vector<std::string> notWritten;
};

// Gives gtest a printer for StatusCase, so a failing case is reported by its name.
void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.name; }

// Each case gets a fresh scratch directory holding the copied layout, so a file written by one
// case cannot satisfy or spoil another case's checks.
class OfflineStatus : public testing::TestWithParam<StatusCase> {
 protected:
  void SetUp() override { copyExample(dir, kData, kLayout); }
  ScratchDir dir;
};

// Builds the command line as the layout followed by the case's arguments. It then checks three
// things: the exit status, that a "Result: " line is printed whatever the outcome, and that each
// listed output file is absent.
TEST_P(OfflineStatus, ExitCodeTellsWhetherTheCommandDidItsJob) {
  const StatusCase& c = GetParam();
  std::vector<std::string> arguments = {kLayout};
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
  const ProcessResult result = runQovrun(dir, arguments);
  EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
  EXPECT_TRUE(contains(result.output, "Result: ")) << result.output;
  for (const std::string& file : c.notWritten) {
    EXPECT_FALSE(dir.exists(file)) << file;
  }
}

// Statuses 0, 2 and 3 are covered: 0 when the command did its job, 2 for an unknown command or an
// invalid number such as a perturbation of 0, and 3 when a readable request fails. The MCMC cases
// also require that no _par_mcmc_best.txt appears. Status 1 is checked in the last test.
INSTANTIATE_TEST_SUITE_P(
    Commands, OfflineStatus,
    testing::Values(
        StatusCase{"RunDone", {"RUN", "out.txt"}, 0, {}},
        StatusCase{"RunUnreadableParameters",
                   {"RUN", "nosuch.par", "out.txt"}, 3, {"out.txt"}},
        StatusCase{"RunUnwritableOutput", {"RUN", "no/such/dir/out.txt"}, 3,
                   {}},
        StatusCase{"RunKorvelUnreadableParameters",
                   {"RUN_KORVEL", "nosuch.par", "out.txt"}, 3, {"out.txt"}},
        StatusCase{"EvalUnreadableParameters", {"EVAL", "nosuch.par"}, 3,
                   {}},
        StatusCase{"CalUnreadableParameters",
                   {"CAL", "nosuch.par", "cal.txt"}, 3, {"cal.txt"}},
        StatusCase{"McmcUnreadableParameters",
                   {"MCMC", "s.txt", "10", "2", "nosuch.par"}, 3,
                   {"s.txt", "_par_mcmc_best.txt"}},
        StatusCase{"HaarioUnreadableParameters",
                   {"MCMC_HAARIO", "s.txt", "10", "2", "nosuch.par"}, 3,
                   {"s.txt", "_par_mcmc_best.txt"}},
        StatusCase{"BestSeriesUnreadableParameters",
                   {"DO_BEST_SERIES", "nosuch.par"}, 3,
                   {"_par_mcmc_best.txt"}},
        StatusCase{"RunSampleMissingSample",
                   {"RUN_SAMPLE", "missing.txt", "out.txt"}, 3, {"out.txt"}},
        StatusCase{"SeriesMissingSample", {"DO_SERIES", "missing.txt", "10"},
                   3, {}},
        StatusCase{"HistogramMissingSample",
                   {"SAMPLE_HIST", "missing.txt", "h.txt", "0"}, 3,
                   {"h.txt"}},
        StatusCase{"LocalSensitivityUnknownTarget",
                   {"SENS_LOC", "Pwx", "s.txt"}, 3, {"s.txt"}},
        StatusCase{"RegionalSensitivityUnknownTarget",
                   {"SENS_REG", "Pwx", "0.1", "s.txt", "3"}, 3, {"s.txt"}},
        StatusCase{"KorvelUnwritableDirectory",
                   {"CONF_KORVEL", "no/such/dir"}, 3, {}},
        StatusCase{"InfoUnknownName", {"INFO", "nosuch"}, 3, {}},
        StatusCase{"HelpDone", {"HELP", "RUN"}, 0, {}},
        StatusCase{"NotUnderstood", {"NOPE"}, 2, {}},
        StatusCase{"InvalidNumber", {"SENS_LOC", "Pw", "0", "s.txt"}, 2,
                   {"s.txt"}}),
    qovtest::CaseName());

// This test uses its own scratch directory and layout copy instead of the fixture.
TEST(OfflineStatusMessages, UnreadableParameterFileScoresNothing) {
  ScratchDir dir;
  copyExample(dir, kData, kLayout);
  const ProcessResult result = runQovrun(dir, {kLayout, "EVAL", "nosuch.par"});
  EXPECT_EQ(result.exitCode, 3);
  // The system's error text follows the quoted file name; the same reason is repeated after "EVAL
  // failed:" in the Result line.
  EXPECT_TRUE(contains(result.output, "[Error]: Could not open the parameter "
                                      "file \"nosuch.par\": No such file or "
                                      "directory.\n"));
  // Nothing was run: no model check, and no score.
  EXPECT_FALSE(contains(result.output, "Diagnosing models")) << result.output;
  EXPECT_TRUE(contains(result.output,
                       "Result: EVAL failed: Could not open the parameter "
                       "file \"nosuch.par\": No such file or directory.\n"));
}

// An unknown target column fails the local analysis with status 3, not the refusal status 2.
TEST(OfflineStatusMessages, UnknownSensitivityTargetIsReportedOnce) {
  ScratchDir dir;
  copyExample(dir, kData, kLayout);
  const ProcessResult result = runQovrun(dir, {kLayout, "SENS_LOC", "Pwx",
                                               "s.txt"});
  EXPECT_EQ(result.exitCode, 3);
  const std::string message =
      "[Error]: Local sensitivity analysis failed: column Pwx does not "
      "exist.\n";
  // Searching again from just past the first hit proves the message appears exactly once. Combined
  // with the absence of any warning, this shows the failure is reported only by the analysis
  // itself.
  const size_t first = result.output.find(message);
  ASSERT_NE(first, std::string::npos) << result.output;
  EXPECT_EQ(result.output.find(message, first + 1), std::string::npos);
  EXPECT_FALSE(contains(result.output, "[Warning]")) << result.output;
  EXPECT_TRUE(contains(result.output,
                       "Result: SENS_LOC failed: Local sensitivity analysis "
                       "failed: column Pwx does not exist.\n"));
}

// A sample without one of the layout's parameters is refused before the
// series files of an earlier run are emptied.
TEST(OfflineStatusMessages, SeriesOfAnIncompleteSampleLeaveOldSeriesAlone) {
  // Switching the evaluation from NS to Normal makes DO_SERIES use the sample. The sample carries
  // only kwpm beside step and burn_in, so the layout's other parameters are missing from it.
  ScratchDir dir;
  copyExample(dir, kData, kLayout);
  std::string layout = dir.read(kLayout);
  ASSERT_TRUE(replaceFirst(&layout, "<evaluation method=\"NS\">",
                           "<evaluation method=\"Normal\">"));
  dir.write("normal.xml", layout);
  dir.write("sample.txt", "step\tkwpm\tburn_in\n0\t0.3\t1\n1\t0.4\t1\n");
  // A series file from an earlier run. Its content must survive the refused command unchanged.
  dir.write("series_Y_Pw.txt", "earlier\n");

  const ProcessResult result =
      runQovrun(dir, {"normal.xml", "DO_SERIES", "sample.txt", "5"});
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_TRUE(contains(result.output, "was not found in the sample file"))
      << result.output;
  EXPECT_EQ(dir.read("series_Y_Pw.txt"), "earlier\n");
  // The refusal comes before any series file is opened for writing, so not even a new file
  // appears.
  EXPECT_FALSE(dir.exists("series_YE_Pw.txt"));
}

// Without plug-ins the layout's models cannot be made: the layout does not
// run, and the message says where the plug-ins were looked for.
TEST(OfflineStatusMessages, LayoutWhoseModelsCannotBeCreatedDoesNotRun) {
  ScratchDir dir;
  copyExample(dir, kData, kLayout);
  // Removing the "models" entry leaves no plug-in directory. Status 1 means the layout itself
  // cannot run.
  ASSERT_EQ(unlink(dir.file("models").c_str()), 0);
  const ProcessResult result = runQovrun(dir, {kLayout, "RUN", "r.txt"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(contains(result.output,
                       "[Error]: The plug-in directory \"" +
                           dir.file("models") +
                           "\" could not be opened: No such file or "
                           "directory; no <model> can be made without it.\n"))
      << result.output;
  EXPECT_TRUE(contains(result.output, "Model setup is invalid to run.\n"));
  // Neither a passed model check nor the output file may appear.
  EXPECT_FALSE(contains(result.output, "Passed"));
  EXPECT_FALSE(dir.exists("r.txt"));

  // With the plug-ins back but a type none of them provides.
  ScratchDir other;
  copyExample(other, kData, kLayout);
  std::string layout = other.read(kLayout);
  ASSERT_TRUE(replaceFirst(&layout, "type=\"oecd_308_A\"",
                           "type=\"oecd_308_X\""));
  other.write(kLayout, layout);
  const ProcessResult unknown = runQovrun(other, {kLayout, "EVAL"});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_TRUE(contains(unknown.output, "\tNo plug-in in \"" +
                                           other.file("models") +
                                           "\" provides it.\n"))
      << unknown.output;
  // The missing "EVAL returned" text shows that the evaluation never started.
  EXPECT_FALSE(contains(unknown.output, "EVAL returned"));
}

}  // namespace
