// Messages that name their cause, on the binary: a sensitivity target that
// no run changes, sampler numbers refused with the rule they broke, a
// layout that cannot run told in one line, refused values shown with the
// digits that break the rule, and a tab echoed as "\t".
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "e2e_support.h"

namespace {

// Directory of the end-to-end data, ending in a slash so that a file name can be appended
// directly; SetUp copies kLayout from here into each test's scratch directory.
const std::string kData = std::string(QOV_E2E_DATA_DIR) + "/";
// The line numbers in the expected messages below (":1", ":5", ":8", ":23", ":55") are lines of
// this layout as the test leaves it, so edits that add or remove lines ahead of them shift what
// the binary reports.
const char kLayout[] = "oecd_308_A_evaluation.xml";
// The data table the layout reads; the duplicate-header case edits this file rather than the
// layout.
const char kTable[] = "uba2014_pond.txt";
// The closing line after a load error: the not-runnable test demands that the whole output is
// exactly its one error line followed by this.
const char kNotRunnable[] = "Model setup is invalid to run.\n";

// Each pair is (text to find, replacement); edit() applies them in order, each to the first match
// only, so a later pair sees the text the earlier ones produced.
typedef std::vector<std::pair<std::string, std::string>> Edits;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Matches may overlap, because the search resumes one character after the last hit: "aa" counts
// twice in "aaa". Tests use it to require that a message appears exactly once.
size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

// Every test starts with a fresh scratch directory holding the example layout. Tests that loop
// over cases rewrite the files before each case, so one case's edits never carry into the next.
class Causes : public testing::Test {
 protected:
  void SetUp() override { copyExample(dir, kData, kLayout); }

  // A missing search text fails the test and, because ASSERT only returns from this helper, leaves
  // the file unwritten; the failing pair's search text is printed with the failure.
  void edit(const std::string& file, const Edits& edits) {
    std::string text = dir.read(file);
    for (const auto& e : edits) {
      ASSERT_TRUE(replaceFirst(&text, e.first, e.second)) << e.first;
    }
    dir.write(file, text);
  }

  // runQovrun runs in this directory, so the relative file names in the arguments resolve inside
  // it.
  ScratchDir dir;
};

// ---------------------------------------------------------------------------
// Sensitivity of a column that the runs do not change, or that has no value

// Besides the example's columns: "copy", a copy of the measurements, and
// "mix", the modelled Pw plus the measured one, so NaN where no measurement
// is (rows 7-11).
const Edits kCopyAndMix = {
    {"<column>Pw</column>",
     "<column>Pw</column><column>copy</column><column>mix</column>"},
    {"<initials>",
     "<connection sourcedata=\"Pw_obs\" destdata=\"copy\"/>\n"
     "  <connection sourceobj=\"pond\" sourceport=\"Pw\" destdata=\"mix\"/>\n"
     "  <connection sourcedata=\"Pw_obs\" destdata=\"mix\"/>\n"
     "  <initials>"}};

// Middle of the warning for a target that is only a data column. The target's name comes before
// it; after it comes the local or the regional consequence.
const char kUnwritten[] =
    " is a column of the data file that no <connection>, <filter>, "
    "[srcseries] or <script> writes, so no run changes it: ";
// Local runs only fill rows after row 0, so a target no run changes can differ only at row 0. That
// is why its ranks show nothing but that value.
const char kLocalZero[] =
    "every sensitivity after row 0 is 0 or undefined, and the ranks show "
    "only its row-0 value.\n";

// Row 0, which no run fills, holds 0.
const char kRowZeroBelowAccuracy[] =
    " below the solver's absolute accuracy 1e-06 in the base run or a "
    "perturbed one at row 0, where its relative change is integration noise "
    "(or, at 0, undefined)";

// One sensitivity command on the edited layout and the single warning it must give about its
// target.
struct SensitivityCase {
  const char* name;
  std::vector<std::string> arguments;  // after the layout
  std::string warning;                 // "": none about the target
};

// The columns are added once. Every case then runs against the same layout, and each case's report
// goes to out.txt.
TEST_F(Causes, SensitivityTargetThatRunsDoNotChangeIsNamed) {
  edit(kLayout, kCopyAndMix);
  const std::vector<SensitivityCase> cases = {
      {"measurements, local",
       {"SENS_LOC", "Pw_obs", "0.1", "out.txt"},
       "[Warning]: Local sensitivity analysis: the target Pw_obs" +
           std::string(kUnwritten) + kLocalZero},
      {"measurements, regional",
       {"SENS_REG", "Pw_obs", "0.1", "out.txt", "5"},
       "[Warning]: Regional sensitivity analysis: the target Pw_obs" +
           std::string(kUnwritten) + "every sensitivity is 0.\n"},
      {"copied measurements, local",
       {"SENS_LOC", "copy", "0.1", "out.txt"},
       "[Warning]: Local sensitivity analysis: the target copy took the same "
       "values in the base run and every perturbed run: " +
           std::string(kLocalZero)},
      {"copied measurements, regional",
       {"SENS_REG", "copy", "0.1", "out.txt", "5"},
       "[Warning]: Regional sensitivity analysis: the target copy took the "
       "same values in every run: every sensitivity is 0.\n"},
      {"partly NaN, local",
       {"SENS_LOC", "mix", "0.1", "out.txt"},
       "[Warning]: Relative sensitivity of mix: the target is" +
           std::string(kRowZeroBelowAccuracy) +
           ", and NaN in the base run at rows 7-11: written as NaN and left "
           "out of the ranks and correlations.\n"},
      {"partly NaN, regional",
       {"SENS_REG", "mix", "0.1", "out.txt", "5"},
       "[Warning]: Regional sensitivity analysis: the target mix is NaN in "
       "every run at rows 7-11: its sensitivities there are written as "
       "0.\n"},
      {"modelled, local",
       {"SENS_LOC", "Pw", "0.1", "out.txt"},
       "[Warning]: Relative sensitivity of Pw: the target is" +
           std::string(kRowZeroBelowAccuracy) +
           ": written as NaN and left out of the ranks and correlations.\n"},
      {"modelled, regional", {"SENS_REG", "Pw", "0.1", "out.txt", "5"}, ""},
  };
  // The layout always comes first, then the command with its target, perturbation, output file
  // and, for SENS_REG, the run count.
  for (const SensitivityCase& c : cases) {
    std::vector<std::string> arguments = {kLayout};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const ProcessResult result = runQovrun(dir, arguments);
    // A warning: the report is written and the command did its job.
    EXPECT_EQ(result.exitCode, 0) << c.name << "\n" << result.output;
    // arguments[0] is the command name, so the reply names the command that was run.
    EXPECT_TRUE(contains(result.output,
                         "Result: " + c.arguments[0] + " completed.\n"))
        << c.name << "\n" << result.output;
    EXPECT_TRUE(dir.exists("out.txt")) << c.name;
    // For the modelled regional case, neither form of target warning may appear at all.
    if (c.warning.empty()) {
      EXPECT_FALSE(contains(result.output, "the target ")) << c.name;
      EXPECT_FALSE(contains(result.output, "Relative sensitivity")) << c.name;
    } else {
      // The whole warning must appear exactly once, and no other line of either warning form may
      // report on the target.
      EXPECT_EQ(count(result.output, c.warning), 1u)
          << c.name << "\n" << result.output;
      // One cause, one line: no second warning about the same target.
      EXPECT_EQ(count(result.output, " sensitivity analysis: ") +
                    count(result.output, "Relative sensitivity"),
                1u)
          << c.name << "\n" << result.output;
    }
  }
}

// ---------------------------------------------------------------------------
// Sampler numbers: the reply of the rule, then the rule that was broken

TEST_F(Causes, SamplerNumbersAreRefusedWithTheRuleTheyBroke) {
  // The reply gives the general reason first and the specific rule after it, on the same line.
  const char kCount[] = "Result: Iteration count is not a valid number. ";
  const char kBurnIn[] = "Result: Burn-in length is not a valid number. ";
  // Each case is (command, iteration count, burn-in) with its expected reply. 100 and 500 fail
  // because the burn-in is not below the count. 100 and 100 show that equality is refused as well.
  // 4294967297 does not fit a 32-bit int.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases =
      {{{"MCMC", "100", "500"},
        kBurnIn + std::string("The burn-in of 500 rows is not below the 100 "
                              "rows of the sample: no row would follow it.")},
       {{"MCMC_HAARIO", "100", "100"},
        kBurnIn + std::string("The burn-in of 100 rows is not below the 100 "
                              "rows of the sample: no row would follow it.")},
       {{"MCMC", "0", "0"},
        kCount +
            std::string("The iteration count must be at least 1; 0 was "
                        "given.")},
       {{"MCMC_HAARIO", "1e3", "0"},
        kCount + std::string("\"1e3\" is not a whole number.")},
       {{"MCMC", "4294967297", "0"},
        kCount + std::string("\"4294967297\" lies outside the whole numbers "
                             "from -2147483648 to 2147483647.")},
       {{"MCMC_HAARIO", "10", "-2"},
        kBurnIn + std::string("The burn-in length must be at least 0; -2 "
                              "was given.")},
       {{"MCMC", "10", "two"},
        kBurnIn + std::string("\"two\" is not a whole number.")}};
  // Argument order is layout, command, output file, iteration count, burn-in.
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {kLayout, c.first[0], "s.txt",
                                          c.first[1], c.first[2]};
    const ProcessResult result = runQovrun(dir, arguments);
    // Refused numbers end with exit code 2, distinct from 1 (layout refused) and 3 (command
    // failed) in the other tests.
    EXPECT_EQ(result.exitCode, 2) << c.second << "\n" << result.output;
    EXPECT_TRUE(contains(result.output, c.second + "\n"))
        << c.second << "\n" << result.output;
    // The refusal comes before any chain starts: no error line, no sampler output and no sample
    // file.
    EXPECT_FALSE(contains(result.output, "[Error]")) << result.output;
    EXPECT_FALSE(contains(result.output, "Markov-chain")) << result.output;
    EXPECT_FALSE(dir.exists("s.txt"));
  }
}

// ---------------------------------------------------------------------------
// A layout that cannot run is told in one line

struct NotRunnableCase {
  const char* name;
  // The file the edits apply to, either the layout or the data table.
  const char* file;
  Edits edits;
  std::string error;  // the one error line
};

// kRule is the part of the message that every not-runnable layout shares.
TEST_F(Causes, LayoutThatCannotRunIsToldInOneLine) {
  const std::string kRule =
      ", so it cannot run: a layout runs on the data table that <data "
      "src=\"...\"> names, with the parameters of <parameters> (an empty "
      "<parameters/> declares none).";
  // Without its <optimizer>, which has nothing to configure then.
  std::string layout = dir.read(kLayout);
  // Erased first because, once <parameters> or everything else goes, the <optimizer> would add its
  // own message and break the one-line rule.
  ASSERT_TRUE(eraseBlock(&layout, "optimizer"));
  // The unedited table is kept so that each case can restore it.
  const std::string table = dir.read(kTable);
  std::string withoutParameters = layout;
  ASSERT_TRUE(eraseBlock(&withoutParameters, "parameters"));
  // The first two cases replace the whole layout text at once, since the search text is the entire
  // file. The third renames the table's first "Ps_obs" to "Pw_obs", so the header holds "Pw_obs"
  // twice.
  const std::vector<NotRunnableCase> cases = {
      {"no parameters",
       kLayout,
       {{layout, withoutParameters}},
       std::string(kLayout) + ":5 The layout has no <parameters> element" +
           kRule},
      {"empty layout",
       kLayout,
       {{layout, "<layout version=\"0.2\"/>\n"}},
       std::string(kLayout) + ":1 The layout is empty" + kRule},
      {"header names a column twice",
       kTable,
       {{"Ps_obs", "Pw_obs"}},
       std::string(kLayout) +
           ":8 Data table could not be initialized from file \"" + kTable +
           "\": its header names the column \"Pw_obs\" twice (fields 2 and "
           "3): every column needs a name of its own."},
  };
  // Both files are restored before each case, so only that case's edits are in effect.
  for (const NotRunnableCase& c : cases) {
    dir.write(kLayout, layout);
    dir.write(kTable, table);
    edit(c.file, c.edits);
    const ProcessResult result = runQovrun(dir, {kLayout, "RUN", "out.txt"});
    EXPECT_EQ(result.exitCode, 1) << c.name << "\n" << result.output;
    // The output is compared whole: exactly the one error line and the closing line.
    EXPECT_EQ(result.output, "[Error]: " + c.error + "\n" + kNotRunnable)
        << c.name;
    EXPECT_FALSE(dir.exists("out.txt")) << c.name;
  }
}

// ---------------------------------------------------------------------------
// A refused value shows the digits that break the rule: each of these would
// print as the limit itself with six significant digits

struct DigitsCase {
  const char* name;
  Edits edits;              // of the layout
  std::string parameters;   // a parameter file for EVAL; "": none
  // 1 when the layout is refused at load; 3 when EVAL loads it and then fails on the parameter
  // file.
  int exitCode;
  std::string line;         // in the output
};

TEST_F(Causes, RefusedValuesShowTheDigitsThatBreakTheRule) {
  const std::string kQuantile = "<evaluation method=\"Quantile\">";
  const std::string kPw = "<compare modelled=\"Pw\" measured=\"Pw_obs\"/>";
  // Builds edits that switch the method from NS to Quantile and give the Pw comparison the given
  // quantspacing. The value is inserted verbatim, so the message shows how the binary prints it.
  const auto spacing = [&](const std::string& value) {
    return Edits{{"<evaluation method=\"NS\">", kQuantile},
                 {kPw, "<compare modelled=\"Pw\" measured=\"Pw_obs\">"
                       "<settings><quantspacing>" +
                           value + "</quantspacing></settings></compare>"}};
  };
  const std::string kRange = ": its allowed range is [0.0001, 0.5].";
  // Each value lies just outside a limit. Printed with six significant digits, 0.50000001 would
  // read 0.5, so the message keeps enough digits to show the break. The second case shows that the
  // printed digits need not match the typed form: 0.000099999999 becomes 9.9999999e-05.
  const std::vector<DigitsCase> cases = {
      {"spacing above its range",
       spacing("0.50000001"),
       "",
       1,
       "[Error]: " + std::string(kLayout) +
           ":55 The error model \"Quantile\" for Pw cannot take "
           "quantspacing=0.50000001" +
           kRange},
      {"spacing below its range",
       spacing("0.000099999999"),
       "",
       1,
       "[Error]: " + std::string(kLayout) +
           ":55 The error model \"Quantile\" for Pw cannot take "
           "quantspacing=9.9999999e-05" +
           kRange},
      {"start value above its limit",
       {{"name=\"kwpm\" value=\"0.3\"", "name=\"kwpm\" value=\"5.0000001\""}},
       "",
       1,
       "[Error]: " + std::string(kLayout) +
           ":23 <parameter> limits of kwpm do not hold its start value "
           "5.0000001: it lies outside [0.001, 5]."},
      {"file value above its limit",
       {},
       "kwpm: 5.0000001\n",
       3,
       "Result: EVAL failed: The parameter kwpm=5.0000001 lies outside its "
       "limits [0.001, 5]."},
      {"file value outside the prior",
       // NS scores no prior; the normal likelihood does.
       {{"<evaluation method=\"NS\">", "<evaluation method=\"Normal\">"},
        {"<parameters>",
         "<distribution name=\"u\" type=\"uniform\" min=\"0.3\" max=\"2\"/>\n"
         "  <parameters>"},
        {"max=\"5\" distribution=\"rate_prior\"", "max=\"5\" distribution=\"u\""}},
       "kwpm: 0.29999999\n",
       3,
       "Result: EVAL failed: The parameter kwpm=0.29999999 lies outside the "
       "support of its prior \"u\" (uniform, min=0.3, max=2)."},
  };
  // Each case starts from this unedited text.
  const std::string layout = dir.read(kLayout);
  for (const DigitsCase& c : cases) {
    dir.write(kLayout, layout);
    edit(kLayout, c.edits);
    // With a parameter file, EVAL scores those values in place of the layout's start values.
    std::vector<std::string> arguments = {kLayout, "EVAL"};
    if (!c.parameters.empty()) {
      dir.write("p.txt", c.parameters);
      arguments.push_back("p.txt");
    }
    const ProcessResult result = runQovrun(dir, arguments);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.name << "\n" << result.output;
    EXPECT_TRUE(contains(result.output, c.line + "\n"))
        << c.name << "\n" << result.output;
  }
}

// ---------------------------------------------------------------------------
// The tab of a refused tab-delimited line shows as "\t", not as a blank

TEST_F(Causes, RefusedKorvelLineShowsItsTab) {
  // One line: a name, a tab and "abc", which is not a number.
  dir.write("k.txt", "kwpm\tabc\n");
  const ProcessResult result =
      runQovrun(dir, {kLayout, "RUN_KORVEL", "k.txt", "out.txt"});
  EXPECT_EQ(result.exitCode, 3) << result.output;
  // The escaped "\\t" means the output holds a backslash and a t where the tab was.
  const std::string cause =
      "k.txt:1: \"kwpm\\tabc\" is not a name, a tab and a number.\n";
  // The same cause appears twice: once as the error line and once as the reason in the reply.
  EXPECT_TRUE(contains(result.output, "[Error]: " + cause)) << result.output;
  EXPECT_TRUE(contains(result.output, "Result: RUN_KORVEL failed: " + cause))
      << result.output;
  EXPECT_FALSE(dir.exists("out.txt"));
}

}  // namespace
