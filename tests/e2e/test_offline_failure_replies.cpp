// Commands that run but do not do their job: each exits with 3, its reply
// says "<COMMAND> failed: " and the first error it printed, and it writes
// none of its outputs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "case_name.h"
#include "e2e_support.h"

namespace {

// Two sources: the example directory for the pond layout and the e2e data directory for the
// sequential one.
const std::string kExamples =
    std::string(QOV_EXAMPLES_DIR) + "/water-sediment/";
const std::string kData = std::string(QOV_E2E_DATA_DIR) + "/";
const char kPond[] = "oecd_308_A.xml";
// SetUp copies this layout from kData, together with its data file sequential_pond.txt.
const char kSequential[] = "sequential_pond.xml";

// One command that runs but fails: its layout, the files it needs, its arguments, the start of its
// expected reply and the outputs that must stay absent.
struct FailureCase {
  const char* name;
  const char* layout;
  bool refusedPorosity;  // the layout's model gets theta = 2, which it refuses
  std::vector<std::pair<std::string, std::string>> files;  // name, text
  std::vector<std::string> arguments;  // after the layout file
  // Compared as a prefix of the Result line, so a case may leave out the end of the cause.
  std::string reply;                   // the start of the Result line
  // Paths relative to the scratch directory that must not exist after the command, companion and
  // temporary files included.
  std::vector<std::string> notWritten;
};

// Shows only the case name when Google Test prints a failing parameter.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class FailedCommands : public testing::TestWithParam<FailureCase> {
 protected:
  void SetUp() override {
    const FailureCase& c = GetParam();
    // Any layout other than kPond is taken from kData and needs sequential_pond.txt beside it.
    const bool pond = std::string(c.layout) == kPond;
    copyExample(dir, pond ? kExamples : kData, c.layout);
    if (!pond) dir.copyIn(kData + "sequential_pond.txt");
    // theta is raised from 0.6 to 2 in the layout itself, so the model refuses every run. A fatal
    // failure in SetUp skips the test body.
    if (c.refusedPorosity) {
      std::string layout = dir.read(c.layout);
      ASSERT_TRUE(replaceFirst(&layout, "name=\"theta\" value=\"0.6\"",
                               "name=\"theta\" value=\"2\""));
      dir.write(c.layout, layout);
    }
    // adir exists in every case; the cases that name it as an input or an output get "Is a
    // directory".
    ASSERT_EQ(mkdir(dir.file("adir").c_str(), 0755), 0);
    // Case files are written after the copies, so one with the same name as a copied file replaces
    // it.
    for (const auto& file : c.files) dir.write(file.first, file.second);
  }
  ScratchDir dir;
};

TEST_P(FailedCommands, ExitWithThreeSayWhyAndWriteNothing) {
  const FailureCase& c = GetParam();
  std::vector<std::string> arguments = {c.layout};
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
  const ProcessResult result = runQovrun(dir, arguments);
  EXPECT_EQ(result.exitCode, 3) << result.output;
  // The leading newline makes sure Result begins a line; reply points at that newline.
  const size_t reply = result.output.find("\nResult: ");
  ASSERT_NE(reply, std::string::npos) << result.output;
  // Starts after the newline and runs to the next one, so line holds the Result line without its
  // line ends.
  const std::string line =
      result.output.substr(reply + 1, result.output.find('\n', reply + 1) -
                                          reply - 1);
  // Only the case's prefix is compared, so the rest of the cause may vary.
  EXPECT_EQ(line.substr(0, c.reply.size()), c.reply) << result.output;
  // One line, one sentence.
  EXPECT_EQ(line.back(), '.') << line;
  // Each listed path must be absent, whether it is an output or a temporary file.
  for (const std::string& name : c.notWritten) {
    EXPECT_FALSE(dir.exists(name)) << name << "\n" << result.output;
  }
}

// kwpm=10 lies outside the limits [0.001, 5] that the expected replies quote.
const char kOutside[] = "kwpm: 10\n";
// A point with theta=2, which the model refuses, and kspn=-inf. DO_BEST_SERIES must write none of
// its best-point files from it.
const char kRefusedPoint[] = "theta: 2\nkspn: -inf\n";

// RUN_SAMPLE, DO_PRED_SERIES and SAMPLE_HIST get an input with no row, or a directory, and each
// reply names the file and why. CONF_KORVEL gets a path under the missing nodir, which must not be
// created.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailedCommands,
    testing::Values(
        FailureCase{"RunIntoADirectory", kPond, false, {},
                    {"RUN", "adir"},
                    "Result: RUN failed: The output file \"adir\" cannot be "
                    "created: Is a directory.",
                    {}},
        FailureCase{"CalIntoADirectory", kPond, false, {},
                    {"CAL", "adir"},
                    "Result: CAL failed: The output file \"adir\" cannot be "
                    "created: Is a directory.",
                    {"_calibration_progress.tmp"}},
        FailureCase{"SamplerIntoADirectory", kPond, false, {},
                    {"MCMC", "adir", "10", "0"},
                    "Result: MCMC failed: The output file \"adir\" cannot be "
                    "created: Is a directory.",
                    {"adir.partial", "_par_mcmc_best.txt"}},
        FailureCase{"SamplerFromOutsideItsLimits", kPond, false,
                    {{"bad.txt", kOutside}},
                    {"MCMC", "s.txt", "20", "5", "bad.txt"},
                    "Result: MCMC failed: Parameter kwpm=10 lies outside its "
                    "limits [0.001, 5]; the calibration was not started.",
                    {"s.txt", "s.txt.partial", "_par_mcmc_best.txt"}},
        FailureCase{"EvalOutsideTheLimits", kPond, false,
                    {{"bad.txt", kOutside}},
                    {"EVAL", "bad.txt"},
                    "Result: EVAL failed: The parameter kwpm=10 lies outside "
                    "its limits [0.001, 5].",
                    {}},
        FailureCase{"BestSeriesAtARefusedPoint", kPond, false,
                    {{"point.txt", kRefusedPoint}},
                    {"DO_BEST_SERIES", "point.txt"},
                    "Result: DO_BEST_SERIES failed: The parameters of "
                    "\"point.txt\" cannot be scored (model pond (oecd_308_A) "
                    "refused its parameters at row #1), so no best-point file "
                    "was written.",
                    {"_par_mcmc_best.txt", "Y_Pw_best.txt", "YE_Pw_best.txt"}},
        FailureCase{"TabFileWithoutEveryParameter", kPond, false,
                    {{"k.txt", "kwpm\t0.5\n"}},
                    {"RUN_KORVEL", "k.txt", "ko.txt"},
                    "Result: RUN_KORVEL failed: k.txt: the tab-delimited "
                    "form replaces every parameter, but the file leaves out "
                    "kspm, kspn, ksmn, kwmc, ksmc, Koc, D_p, D_m.",
                    {"ko.txt"}},
        FailureCase{"SequentialCalibrationThatCannotStart", kSequential, true,
                    {},
                    {"SEQ_CAL", "app", "seq.txt"},
                    "Result: SEQ_CAL failed: The start values cannot be "
                    "evaluated (model pond (oecd_308_A) refused its "
                    "parameters at row #1); the calibration was not started.",
                    {"seq.txt"}},
        FailureCase{"SequentialInputsThatCannotStart", kSequential, true, {},
                    {"SEQ_INP", "app", "app", "seq.txt"},
                    "Result: SEQ_INP failed: The start values cannot be "
                    "evaluated (model pond (oecd_308_A) refused its "
                    "parameters at row #1); the calibration was not started.",
                    {"seq.txt"}},
        FailureCase{"RegionalSensitivityWithoutARun", kPond, true, {},
                    {"SENS_REG", "Pw", "0.1", "sr.txt", "3"},
                    "Result: SENS_REG failed: Model pond (oecd_308_A) "
                    "refused its parameters at row #1.",
                    {"sr.txt"}},
        // Inputs that give no row name the file and why.
        FailureCase{"SampleRunOnAnEmptyFile", kPond, false,
                    {{"empty.txt", ""}},
                    {"RUN_SAMPLE", "empty.txt", "o.txt"},
                    "Result: RUN_SAMPLE failed: Failed to load parameter "
                    "sample from file \"empty.txt\": it holds no line.",
                    {"o.txt"}},
        FailureCase{"SampleRunOnAHeaderAlone", kPond, false,
                    {{"head.txt", "step\tkwpm\n"}},
                    {"RUN_SAMPLE", "head.txt", "o.txt"},
                    "Result: RUN_SAMPLE failed: Failed to load parameter "
                    "sample from file \"head.txt\": it holds no row below "
                    "its header.",
                    {"o.txt"}},
        FailureCase{"SampleRunOnADirectory", kPond, false, {},
                    {"RUN_SAMPLE", "adir", "o.txt"},
                    "Result: RUN_SAMPLE failed: failed to open data file "
                    "\"adir\": Is a directory.",
                    {"o.txt"}},
        FailureCase{"SeriesOfAnEmptyFile", kPond, false,
                    {{"empty.txt", ""}},
                    {"DO_PRED_SERIES", "empty.txt", "5"},
                    "Result: DO_PRED_SERIES failed: Failed to load parameter "
                    "sample from file \"empty.txt\": it holds no line.",
                    {"series_Y_Pw.txt"}},
        FailureCase{"HistogramsOfAnEmptyFile", kPond, false,
                    {{"empty.txt", ""}},
                    {"SAMPLE_HIST", "empty.txt", "h.txt", "0"},
                    "Result: SAMPLE_HIST failed: Failed to load sample data "
                    "from file \"empty.txt\": it holds no line.",
                    {"h.txt"}},
        FailureCase{"HistogramsOfADirectory", kPond, false, {},
                    {"SAMPLE_HIST", "adir", "h.txt", "0"},
                    "Result: SAMPLE_HIST failed: failed to open data file "
                    "\"adir\": Is a directory.",
                    {"h.txt"}},
        FailureCase{"KorvelIntoAMissingDirectory", kPond, false, {},
                    {"CONF_KORVEL", "nodir/sub"},
                    "Result: CONF_KORVEL failed: No access to the output "
                    "directory \"nodir/sub\": No such file or directory.",
                    {"nodir"}}),
    qovtest::CaseName());

// The reasons of the other draws' failures do not hide that no draw was
// left: the analysis says so.
TEST(FailedRegionalSensitivity, SaysThatNoDrawIsLeft) {
  // Uses the same refused theta as refusedPorosity, but checks the warning and the error lines one
  // by one.
  ScratchDir dir;
  copyExample(dir, kExamples, kPond);
  std::string layout = dir.read(kPond);
  ASSERT_TRUE(replaceFirst(&layout, "name=\"theta\" value=\"0.6\"",
                           "name=\"theta\" value=\"2\""));
  dir.write(kPond, layout);
  // The last argument is 3, and the warning below counts 3 of 3 draws.
  const ProcessResult result =
      runQovrun(dir, {kPond, "SENS_REG", "Pw", "0.1", "sr.txt", "3"});
  EXPECT_EQ(result.exitCode, 3);
  // Every draw failed. The warning starts its list with draw #1 and its kwpm value.
  EXPECT_NE(result.output.find("[Warning]: Regional sensitivity analysis: 3 "
                               "of 3 draws were left out because their runs "
                               "failed: #1 (kwpm="),
            std::string::npos)
      << result.output;
  // Beyond the warning's reasons, the error line still states that no simulation succeeded.
  EXPECT_NE(result.output.find("[Error]: Regional sensitivity analysis "
                               "failed: no simulation succeeded.\n"),
            std::string::npos)
      << result.output;
}

}  // namespace
