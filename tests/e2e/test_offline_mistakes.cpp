// Mistakes in parameter files, samples and command lines stop the command:
// each gives its exit status and a message that names the mistake, runs
// nothing and writes nothing; a correct file behaves as it always did.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "e2e_support.h"

namespace {

// The test data directory named by the build, ending in a slash so that a file name can be
// appended to it directly.
const std::string kData = std::string(QOV_E2E_DATA_DIR) + "/";
// The layout that each case copies into its scratch directory and passes as the first argument,
// unless the case names noparameters.xml instead.
const char kLayout[] = "oecd_308_A_evaluation.xml";
// The exact EVAL line that the layout's own values give; each correct parameter file in
// ScoreAsBefore must reproduce it to the last digit.
const char kScore[] = "Result: EVAL returned 0.301293\n";

// Every output check is a substring test, so a message counts wherever it appears in the combined
// output.
bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A sample of the layout's parameters at its values, every row after the
// burn-in unless said otherwise.
std::string sampleText(const std::string& burnIn, bool withKwpm) {
  // The first column is the step number; parameter columns follow, then Evaluation and burn_in.
  std::string text = "step";
  // names and values are parallel: index i pairs a name with its value, so both lists must keep
  // the same length and order.
  const std::vector<std::string> names = {
      "kwpm", "kspm", "kspn", "ksmn", "kwmc", "ksmc", "Koc",
      "dKoc", "focsed", "D_p", "D_m", "theta", "Zwc", "Zs"};
  const std::vector<std::string> values = {
      "0.3", "0.05", "0.01", "0.005", "0.04", "0.05", "100",
      "0.5", "2",    "0.02", "0.02",  "0.6",  "6",    "2.5"};
  // Starting at 1 leaves kwpm out of the header; the row loop must start at the same index or the
  // columns shift against their names.
  for (size_t i = withKwpm ? 0 : 1; i < names.size(); ++i)
    text += "\t" + names[i];
  // The two trailing columns are filled per row with 0.3 and burnIn, in this order.
  text += "\tEvaluation\tburn_in\n";
  // Three rows, steps 0 to 2: HistogramAllBurnIn asks for a burn-in of 3 rows, which uses them
  // all; with burnIn "0" every row is also marked as burn-in, which SeriesAllBurnIn relies on.
  for (int row = 0; row < 3; ++row) {
    text += std::to_string(row);
    for (size_t i = withKwpm ? 0 : 1; i < values.size(); ++i)
      text += "\t" + values[i];
    text += "\t0.3\t" + burnIn + "\n";
  }
  return text;
}

// One wrong invocation: the files it needs, its command line, the exit status and message it must
// produce, and the files it must not leave.
struct Mistake {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // name, text
  // When the first entry is "noparameters.xml", it replaces the default layout rather than
  // following it.
  std::vector<std::string> arguments;  // after the layout file
  int exitCode;
  // Matched as a substring, so a case may give only the start of a message, as the sampler and
  // sensitivity cases do.
  std::string message;
  // Each name here must be absent after the run; this is how "writes nothing" is checked.
  std::vector<std::string> notWritten;
};

// Lets gtest print a failing case by its name instead of dumping the struct.
void PrintTo(const Mistake& c, std::ostream* out) { *out << c.name; }

// Each case runs in its own fresh ScratchDir, so files from one case never reach another.
class OfflineMistakes : public testing::TestWithParam<Mistake> {
 protected:
  // Prepares the files that several cases share before any case writes its own.
  void SetUp() override {
    copyExample(dir, kData, kLayout);
    std::string layout = dir.read(kLayout);
    // noparameters.xml is the layout with its parameters block erased and an empty <parameters/>
    // put before the first connection; either ASSERT stops the case if its marker text is no
    // longer found in the layout.
    ASSERT_TRUE(eraseBlock(&layout, "parameters"));
    ASSERT_TRUE(replaceFirst(&layout, "  <connection",
                             "  <parameters/>\n  <connection"));
    dir.write("noparameters.xml", layout);
    // A valid parameter file, so that in CalibrationOutputIsADirectory only the output is wrong.
    dir.write("good.txt", "kwpm: 0.3\n");
    // A directory where a file is expected, for the Directory and CalibrationOutputIsADirectory
    // cases; the scratch directory is fresh, so mkdir must succeed.
    ASSERT_EQ(mkdir(dir.file("adirectory").c_str(), 0755), 0);
  }
  ScratchDir dir;
};

TEST_P(OfflineMistakes, StopTheCommandWithAMessage) {
  const Mistake& c = GetParam();
  // Written after SetUp, so a case's own file replaces a shared one of the same name.
  for (const auto& file : c.files) dir.write(file.first, file.second);
  std::vector<std::string> arguments = {kLayout};
  // Example: {"noparameters.xml", "CAL", "cal.txt"} runs with exactly those three arguments and no
  // kLayout in front.
  if (!c.arguments.empty() && c.arguments[0] == "noparameters.xml")
    arguments.clear();
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
  const ProcessResult result = runQovrun(dir, arguments);
  // The whole output is printed on failure so the message that was actually given can be seen.
  EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
  EXPECT_TRUE(contains(result.output, c.message)) << result.output;
  for (const std::string& file : c.notWritten)
    EXPECT_FALSE(dir.exists(file)) << file;
  // Nothing ran: no model was checked.
  EXPECT_FALSE(contains(result.output, "Diagnosing models")) << result.output;
}

const std::string kUnknown =
    "[Error]: p.txt:2: \"kwpn\" is neither a parameter of the layout nor a "
    "parameter or variable of a model nor a setting of an error model. The "
    "layout's parameters: kwpm, kspm, "
    "kspn, ksmn, kwmc, ksmc, Koc, dKoc, focsed, D_p, D_m, theta, Zwc, Zs.\n";

// Mistakes in parameter files, and commands given a layout that manages no parameter; every case
// here expects exit status 3.
INSTANTIATE_TEST_SUITE_P(
    ParameterFiles, OfflineMistakes,
    testing::Values(
        Mistake{"NoValue", {{"p.txt", "kwpm:\n"}}, {"EVAL", "p.txt"}, 3,
                "[Error]: p.txt:1: the parameter kwpm has no value.\n", {}},
        Mistake{"NotANumber", {{"p.txt", "kwpm: abc\n"}},
                {"CAL", "p.txt", "cal.txt"}, 3,
                "[Error]: p.txt:1: the value of the parameter kwpm is not a "
                "number: \"abc\" is not a number.\n",
                {"cal.txt"}},
        Mistake{"DecimalComma", {{"p.txt", "kspm: 0.05\nkwpm: 0,6\n"}},
                {"RUN", "p.txt", "out.txt"}, 3,
                "\"0,6\" has the text \",6\" after its number.\n",
                {"out.txt"}},
        Mistake{"UnknownName", {{"p.txt", "kwpm: 0.3\nkwpn: 0.2\n"}},
                {"CAL", "p.txt", "cal.txt"}, 3, kUnknown, {"cal.txt"}},
        // As in the layout: a value under a domain that nothing carries
        // would be fitted for nothing.
        Mistake{"DomainNothingCarries",
                {{"p.txt", "kwpm: 0.3\nkwpm[pnd]: 0.5\n"}},
                {"CAL", "p.txt", "cal.txt"}, 3,
                "[Error]: p.txt:2: kwpm[pnd] reaches nothing: no model or "
                "comparison that reads kwpm carries the domain \"pnd\"; kwpm "
                "takes no domain here.\n",
                {"cal.txt"}},
        Mistake{"UnknownNameForTheSampler",
                {{"p.txt", "kwpm: 0.3\nkwpn: 0.2\n"}},
                {"MCMC", "s.txt", "10", "2", "p.txt"}, 3, kUnknown,
                {"s.txt", "_par_mcmc_best.txt"}},
        Mistake{"UnknownNameForTheBestSeries",
                {{"p.txt", "kwpm: 0.3\nkwpn: 0.2\n"}},
                {"DO_BEST_SERIES", "p.txt"}, 3, kUnknown,
                {"_par_mcmc_best.txt"}},
        Mistake{"BinaryFile", {{"p.txt", std::string("kwpm: 1\n\0\x01\x02", 11)}},
                {"RUN", "p.txt", "out.txt"}, 3,
                "[Error]: p.txt:2: \"p.txt\" is not a text file (the line "
                "holds the byte 0x00).\n",
                {"out.txt"}},
        Mistake{"Directory", {}, {"EVAL", "adirectory"}, 3,
                "[Error]: Could not read the parameter file \"adirectory\": "
                "Is a directory.\n",
                {}},
        Mistake{"KorvelFileThatIsNot", {{"notes.md", "# Notes\n\nSome text.\n"}},
                {"RUN_KORVEL", "notes.md", "x.txt"}, 3,
                "[Error]: notes.md:3: \"Some text.\" is not a name, a tab and "
                "a number.\n",
                {"x.txt"}},
        Mistake{"KorvelFileWithoutParameters", {{"k.txt", "# none\n\n"}},
                {"RUN_KORVEL", "k.txt", "x.txt"}, 3,
                "[Error]: The parameter file \"k.txt\" holds no parameter: a "
                "line is a name, a tab and a number.\n",
                {"x.txt"}},
        Mistake{"CalWithoutParameters", {},
                {"noparameters.xml", "CAL", "cal.txt"}, 3,
                "[Error]: CAL has no parameter to work on: the layout manages "
                "none.\n",
                {"cal.txt"}},
        Mistake{"SamplerWithoutParameters", {},
                {"noparameters.xml", "MCMC_HAARIO", "s.txt", "10", "2"}, 3,
                "[Error]: MCMC_HAARIO has no parameter to work on", {"s.txt"}},
        Mistake{"SensitivityWithoutParameters", {},
                {"noparameters.xml", "SENS_LOC", "Pw", "s.txt"}, 3,
                "[Error]: SENS_LOC has no parameter to work on", {"s.txt"}}),
    qovtest::CaseName());

// Command-line and sample mistakes: exit status 2 for an unknown HELP topic and for an argument
// holding "|", 3 for the rest.
INSTANTIATE_TEST_SUITE_P(
    Commands, OfflineMistakes,
    testing::Values(
        Mistake{"HelpOfNoCommand", {}, {"HELP", "FOO"}, 2,
                "No command found with \"FOO\".\n", {}},
        Mistake{"SequentialOnNoColumn", {}, {"SEQ_CAL", "nosuch", "sc.txt"}, 3,
                "[Error]: There is no data column with name: nosuch\n",
                {"sc.txt", "._temporary_results.txt"}},
        Mistake{"SequentialInputOnNoColumn", {},
                {"SEQ_INP", "Pw", "nosuch", "si.txt"}, 3,
                "[Error]: There is no data column with name: nosuch\n",
                {"si.txt", "._temporary_results.txt"}},
        Mistake{"HistogramAllBurnIn", {{"sample.txt", sampleText("0", true)}},
                {"SAMPLE_HIST", "sample.txt", "h.txt", "3"}, 3,
                "[Error]: No row of the sample \"sample.txt\" is left after "
                "the burn-in of 3 rows, so no histogram was written.\n",
                {"h.txt"}},
        Mistake{"HistogramWithoutParameter",
                {{"sample.txt", sampleText("1", false)}},
                {"SAMPLE_HIST", "sample.txt", "h.txt", "0"}, 3,
                "[Error]: Parameter \"kwpm\" was not found in the sample file "
                "\"sample.txt\".\n",
                {"h.txt"}},
        Mistake{"SampleRunWithoutParameter",
                {{"sample.txt", sampleText("1", false)}},
                {"RUN_SAMPLE", "sample.txt", "out.txt"}, 3,
                "[Error]: Parameter \"kwpm\" was not found in the sample "
                "file.\n",
                {"out.txt"}},
        Mistake{"SeriesAllBurnIn", {{"sample.txt", sampleText("0", true)}},
                {"DO_SERIES", "sample.txt", "5"}, 3,
                "[Error]: No row of the sample \"sample.txt\" is after the "
                "burn-in (a \"burn_in\" value above 0), so no series was "
                "written.\n",
                {}},
        Mistake{"PredictiveSeriesWithoutParameter",
                {{"sample.txt", sampleText("1", false)}},
                {"DO_PRED_SERIES", "sample.txt", "5"}, 3,
                "was not found in the sample file.\n", {}},
        Mistake{"CalibrationOutputCannotBeMade", {},
                {"CAL", "no/such/dir/cal.txt"}, 3,
                "[Error]: The output file \"no/such/dir/cal.txt\" cannot be "
                "created: No such file or directory.\n",
                {}},
        Mistake{"CalibrationOutputIsADirectory", {},
                {"CAL", "good.txt", "adirectory"}, 3,
                "[Error]: The output file \"adirectory\" cannot be created: Is "
                "a directory.\n",
                {}},
        Mistake{"SampleCannotBeMade", {},
                {"MCMC", "no/such/dir/s.txt", "10", "2"}, 3,
                "[Error]: The output file \"no/such/dir/s.txt\" cannot be "
                "created",
                {"_par_mcmc_best.txt"}},
        Mistake{"ArgumentHoldingTheSeparator", {},
                {"CAL", "good.txt|fit.txt"}, 2,
                "[Error]: The argument \"good.txt|fit.txt\" holds a \"|\", "
                "which separates arguments; the command is refused.\n",
                {"fit.txt", "good.txt|fit.txt"}}),
    qovtest::CaseName());

// The same HELP check without any layout argument; the second run in the same directory shows that
// a topic that matches does exit with 0.
TEST(OfflineMistakesHelp, HelpOfNoCommandWithoutLayoutIsRefused) {
  ScratchDir dir;
  ProcessResult result = runQovrun(dir, {"HELP", "FOO"});
  EXPECT_EQ(result.exitCode, 2) << result.output;
  EXPECT_TRUE(contains(result.output, "No command found with \"FOO\".\n"));
  result = runQovrun(dir, {"HELP", "cal"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  // A lowercase "cal" still finds SEQ_CAL's entry.
  EXPECT_TRUE(contains(result.output, "SEQ_CAL - Sequential"));
}

// Correct parameter files score exactly as the layout's values do; a model
// property the layout does not manage is set, with a warning.
TEST(OfflineCorrectParameterFiles, ScoreAsBefore) {
  ScratchDir dir;
  copyExample(dir, kData, kLayout);
  std::string layout = dir.read(kLayout);
  // nozs.xml lacks the Zs line, matched with its exact indent, so Zs must come from a parameter
  // file.
  ASSERT_TRUE(replaceFirst(&layout,
                           "    <parameter name=\"Zs\" value=\"2.5\"/>\n", ""));
  dir.write("nozs.xml", layout);
  // The layout's own values, written with a comment line, a space before the colon, exponent
  // notation (5e-2 is kspm's 0.05) and a trailing comment; each must parse to the same number, or
  // the score differs from kScore.
  dir.write("same.txt",
            "# the layout's values\nkwpm: 0.3\nkspm : 5e-2 # comment\n"
            "Zs: 2.5\n");
  // Zs at the layout's own value 2.5, given to nozs.xml: the score must stay the same, and only a
  // warning marks Zs as newly managed.
  dir.write("zs.txt", "Zs: 2.5\n");

  ProcessResult result = runQovrun(dir, {kLayout, "EVAL"});
  // ASSERT because the later comparisons mean nothing if the unmodified layout does not score
  // kScore.
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(contains(result.output, kScore)) << result.output;
  result = runQovrun(dir, {kLayout, "EVAL", "same.txt"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(contains(result.output, kScore)) << result.output;
  // An exact match of every value must raise no warning about same.txt.
  EXPECT_FALSE(contains(result.output, "[Warning]: same.txt")) << result.output;

  result = runQovrun(dir, {"nozs.xml", "EVAL", "zs.txt"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(contains(result.output, kScore)) << result.output;
  EXPECT_TRUE(contains(result.output,
                       "[Warning]: zs.txt:1: Zs is not a parameter of the "
                       "layout; it is now a managed parameter, which CAL and "
                       "the samplers change.\n"))
      << result.output;
}

}  // namespace
