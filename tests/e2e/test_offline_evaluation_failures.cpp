// Every failed evaluation says why: one error line names what failed, and
// the failure reply carries it, also behind a long line of progress and
// after a plug-in's own output through std::cout. Error-model settings
// that cannot be scored stop the layout at load.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "case_name.h"
#include "e2e_support.h"
#include "evaluation_failure_cases.h"

namespace {

const std::string kExamples =
    std::string(QOV_EXAMPLES_DIR) + "/water-sediment/";
const char kLayout[] = "oecd_308_A.xml";

// The lines of the output that begin with the text.
std::vector<std::string> linesStartingWith(const std::string& output,
                                           const std::string& start) {
  std::vector<std::string> found;
  for (const std::string& line : splitLines(output)) {
    if (line.rfind(start, 0) == 0) found.push_back(line);
  }
  return found;
}

// The last line that is not empty.
std::string lastLine(const std::string& output) {
  std::vector<std::string> lines = splitLines(output);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines.empty() ? std::string() : lines.back();
}

class EvaluationFailure
    : public testing::TestWithParam<EvaluationFailureCase> {};

TEST_P(EvaluationFailure, ReplyCarriesTheCause) {
  const EvaluationFailureCase& c = GetParam();
  ScratchDir dir;
  prepareEvaluationFailure(dir, c);
  std::vector<std::string> arguments = {evaluationFailureLayout()};
  arguments.insert(arguments.end(), c.command.begin(), c.command.end());
  const ProcessResult result = runQovrun(dir, arguments);
  EXPECT_EQ(result.exitCode, 3) << result.output;
  EXPECT_EQ(lastLine(result.output),
            "Result: " + c.command[0] + " failed: " + c.cause)
      << result.output;
  // The first error line is the cause, and an evaluation prints no other.
  const std::vector<std::string> errors =
      linesStartingWith(result.output, "[Error]: ");
  ASSERT_FALSE(errors.empty()) << result.output;
  EXPECT_EQ(errors.front(), "[Error]: " + c.cause);
  if (c.command[0] == "EVAL") {
    EXPECT_EQ(errors.size(), 1u) << result.output;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EvaluationFailure, testing::ValuesIn(evaluationFailureCases()),
    qovtest::CaseName());

// RUN_SAMPLE writes a row number per run on one line; an error after 1600
// of them (over 6000 characters) is the reply, on the line after them.
TEST(EvaluationFailureOutput, ErrorBehindALongLineOfProgress) {
  ScratchDir dir;
  copyExample(dir, kExamples, kLayout);
  std::string layout = dir.read(kLayout);
  ASSERT_TRUE(replaceFirst(&layout, "<column>Pw</column>",
                           "<column srcseries=\"obs.txt\">Pw_obs</column>\n"
                           "    <column>Pw</column>"));
  dir.write(kLayout, layout);
  std::string lines;
  // A value for each of the 12 rows, so that no warning breaks the line.
  for (int run = 0; run < 1600; ++run)
    lines += "98\t97.7\t60.5\t53.8\t5.2\t2.8\t1.6\t1\t1\t1\t1\t1\n";
  dir.write("obs.txt", lines + "98\t0,5\t1\n");
  dir.write("sample.txt", longExampleSample(1700));

  const ProcessResult result =
      runQovrun(dir, {kLayout, "RUN_SAMPLE", "sample.txt", "runs.txt"});
  EXPECT_EQ(result.exitCode, 3) << result.output.substr(0, 2000);
  const std::string cause =
      "series file \"obs.txt\" line 1601, value 2 for data column "
      "\"Pw_obs\": \"0,5\" has the text \",5\" after its number. Column "
      "left unchanged.";
  const std::vector<std::string> progress =
      linesStartingWith(result.output, "Running sample simulations...");
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_GT(progress[0].size(), 6000u);
  const std::string end = " 1598 1599";
  ASSERT_GE(progress[0].size(), end.size());
  EXPECT_EQ(progress[0].substr(progress[0].size() - end.size()), end);
  EXPECT_NE(result.output.find(end + "\n[Error]: " + cause + "\n"),
            std::string::npos);
  EXPECT_EQ(lastLine(result.output), "Result: RUN_SAMPLE failed: " + cause);
  EXPECT_FALSE(dir.exists("runs.txt"));
}

// A plug-in that prints through std::cout and reports its own failure with
// the kernel's error function: its text keeps its place on the console and
// its error is the reply.
TEST(EvaluationFailureOutput, PluginPrintingThroughCout) {
  ScratchDir dir;
  ASSERT_EQ(unlink(dir.file("models").c_str()), 0);
  ASSERT_EQ(mkdir(dir.file("models").c_str(), 0755), 0);
  const std::string plugin =
      std::string(QOV_TEST_PLUGIN_DIR) + "/qovtest_cout.so";
  ASSERT_EQ(symlink(plugin.c_str(), dir.file("models/qovtest_cout.so").c_str()),
            0);
  dir.write("d.txt", "t\n0\n1\n2\n3\n");
  dir.write("l.xml",
            "<layout version=\"0.2\">\n"
            "  <model type=\"qovtest_cout\" id=\"c\"/>\n"
            "  <data src=\"d.txt\" timecol=\"t\"><column>A</column></data>\n"
            "  <parameters><parameter name=\"mark\" value=\"7\"/>"
            "</parameters>\n"
            "  <connection sourceobj=\"c\" sourceport=\"amount\" "
            "destdata=\"A\"/>\n"
            "</layout>\n");
  const ProcessResult result = runQovrun(dir, {"l.xml", "RUN", "out.txt"});
  EXPECT_EQ(result.exitCode, 3) << result.output;
  const std::string cause = "qovtest_cout ran dry on its way to t=3";
  const size_t progress = result.output.find(
      "Passed\n step to 1 step to 2 step to 3\n[Error]: " + cause + "\n");
  EXPECT_NE(progress, std::string::npos) << result.output;
  EXPECT_EQ(linesStartingWith(result.output, "[Error]: ").front(),
            "[Error]: " + cause);
  EXPECT_EQ(lastLine(result.output), "Result: RUN failed: " + cause + ".");
}

// ---- Settings refused at load ----

struct RefusedSetting {
  const char* name;
  const char* method;
  const char* settings;
  std::string message;
};

void PrintTo(const RefusedSetting& c, std::ostream* out) { *out << c.name; }

class SettingRefusedAtLoad : public testing::TestWithParam<RefusedSetting> {};

// The layout does not run: exit 1, and the message names the setting, its
// value and its range.
TEST_P(SettingRefusedAtLoad, ExitsWithOneAndNamesTheRange) {
  const RefusedSetting& c = GetParam();
  ScratchDir dir;
  EvaluationFailureCase layout{};
  layout.evaluation = std::string("  <evaluation method=\"") + c.method +
                      "\">\n    <compare modelled=\"Pw\" measured=\"Pw_obs\">"
                      "<settings>" + c.settings +
                      "</settings></compare>\n  </evaluation>\n";
  prepareEvaluationFailure(dir, layout);
  const auto start = std::chrono::steady_clock::now();
  const ProcessResult result = runQovrun(dir, {kLayout, "EVAL"});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  EXPECT_EQ(result.exitCode, 1) << result.output;
  EXPECT_NE(
      result.output.find("[Error]: oecd_308_A.xml:64 " + c.message + "\n"),
      std::string::npos)
      << result.output;
  // No probabilities are made from a spacing before it is checked.
  EXPECT_LT(seconds, 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingRefusedAtLoad,
    testing::Values(
        RefusedSetting{"QuantileSpacingTiny", "Quantile",
                       "<quantspacing>1e-9</quantspacing>",
                       "The error model \"Quantile\" for Pw cannot take "
                       "quantspacing=1e-09: its allowed range is [0.0001, "
                       "0.5]."},
        RefusedSetting{"NormalSigmaZero", "Normal", "<sigma>0</sigma>",
                       "The error model \"Normal\" for Pw cannot take "
                       "sigma=0: its allowed range is (0, inf)."},
        // Without the input's part the jumps have no variance.
        RefusedSetting{"BiasDecayZeroWithoutInput", "IDAR",
                       "<driver>Pw_obs</driver><beta>0</beta>",
                       "The error model \"IDAR\" for Pw cannot take beta=0 "
                       "with kappa=0: its allowed range is (0, inf) while "
                       "kappa is 0, as the jump variance sigma_b2*(1 - "
                       "exp(-2*beta)) + (kappa*input)^2 would be 0."}),
    qovtest::CaseName());

// An empty setting keeps its default: the layout runs, and says so.
TEST(EmptySetting, KeepsItsDefaultWithAWarning) {
  ScratchDir dir;
  EvaluationFailureCase layout{};
  layout.evaluation =
      "  <evaluation method=\"Normal\">\n    <compare modelled=\"Pw\" "
      "measured=\"Pw_obs\"><settings><sigma/></settings></compare>\n"
      "  </evaluation>\n";
  prepareEvaluationFailure(dir, layout);
  const ProcessResult result = runQovrun(dir, {kLayout, "EVAL"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find("[Warning]: oecd_308_A.xml:64 The setting "
                               "<sigma> is empty: its default sigma=1 is "
                               "used.\n"),
            std::string::npos)
      << result.output;
}

}  // namespace
