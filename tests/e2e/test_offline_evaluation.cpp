// qovrun scoring and calibrating the water-sediment layout offline: EVAL
// against a Nash-Sutcliffe computed here from RUN's results, CAL improving
// that score, and a layout without comparisons refusing EVAL.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

const std::string kData = std::string(QOV_E2E_DATA_DIR) + "/";
const std::string kExamples =
    std::string(QOV_EXAMPLES_DIR) + "/water-sediment/";
const char kLayout[] = "oecd_308_A_evaluation.xml";

// One minus the Nash-Sutcliffe efficiency over the rows after the first
// where both values are present: the sum of squared residuals over the sum
// of squared deviations of the measurements from their mean.
double nashSutcliffe(const std::vector<double>& modelled,
                     const std::vector<double>& measured) {
  std::vector<std::pair<double, double>> pairs;
  for (size_t r = 1; r < modelled.size() && r < measured.size(); ++r) {
    if (std::isnan(modelled[r]) || std::isnan(measured[r])) continue;
    pairs.emplace_back(modelled[r], measured[r]);
  }
  double mean = 0.0;
  for (const auto& p : pairs) mean += p.second;
  mean /= pairs.size();
  double sse = 0.0;
  double sst = 0.0;
  for (const auto& p : pairs) {
    sse += (p.second - p.first) * (p.second - p.first);
    sst += (p.second - mean) * (p.second - mean);
  }
  return sse / sst;
}

// The value of "Result: EVAL returned <value>"; NaN when there is none.
double evalResult(const ProcessResult& result) {
  const std::string prefix = "Result: EVAL returned ";
  const size_t at = result.output.find(prefix);
  if (at == std::string::npos) return std::nan("");
  return std::strtod(result.output.c_str() + at + prefix.size(), nullptr);
}

class OfflineEvaluation : public testing::Test {
 protected:
  void SetUp() override {
    copyExample(dir, kData, kLayout);
  }
  ScratchDir dir;
};

TEST_F(OfflineEvaluation, EvalIsTheWeightedNashSutcliffeOfTheRun) {
  const ProcessResult run = runQovrun(dir, {kLayout, "RUN", "results.txt"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  auto columns = parseTable(dir.read("results.txt")).columns;
  ASSERT_EQ(columns["Pw"].size(), 12u);
  const double expected = nashSutcliffe(columns["Pw"], columns["Pw_obs"]) +
                          0.5 * nashSutcliffe(columns["Ms"], columns["Ms_obs"]);

  const ProcessResult eval = runQovrun(dir, {kLayout, "EVAL"});
  EXPECT_EQ(eval.exitCode, 0);
  // The reply has six significant digits.
  EXPECT_NEAR(evalResult(eval), expected, 1e-5 * expected) << eval.output;
}

TEST_F(OfflineEvaluation, CalibrationLowersTheScore) {
  const double start = evalResult(runQovrun(dir, {kLayout, "EVAL"}));
  ASSERT_TRUE(std::isfinite(start));

  const ProcessResult cal = runQovrun(dir, {kLayout, "CAL", "best.par"});
  EXPECT_EQ(cal.exitCode, 0);
  EXPECT_NE(cal.output.find("[optimizer]: Nelder-Mead Simplex optimization "
                            "is active (max. rounds: 2, tolerance: 1e-07)\n"),
            std::string::npos)
      << cal.output;
  EXPECT_NE(cal.output.find("Result: CAL completed.\n"), std::string::npos);
  ASSERT_TRUE(dir.exists("best.par"));
  EXPECT_NE(dir.read("best.par").find("kwpm: "), std::string::npos);

  const double best = evalResult(runQovrun(dir, {kLayout, "EVAL", "best.par"}));
  EXPECT_LT(best, start);
}

TEST(OfflineEvaluationRefusal, LayoutWithoutComparisonsRefusesEval) {
  ScratchDir dir;
  copyExample(dir, kExamples, "oecd_308_A.xml");
  std::string layout = dir.read("oecd_308_A.xml");
  ASSERT_TRUE(eraseBlock(&layout, "evaluation"));
  dir.write("oecd_308_A.xml", layout);
  const ProcessResult result = runQovrun(dir, {"oecd_308_A.xml", "EVAL"});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_NE(result.output.find("Result: Model layout is not valid for "
                               "EVAL.\n"),
            std::string::npos)
      << result.output;
}

}  // namespace
