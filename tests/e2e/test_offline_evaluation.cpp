// qovrun scoring and calibrating the water-sediment layout offline: EVAL
// against a Nash-Sutcliffe and a normal likelihood computed here from RUN's
// results, CAL improving that score, and a layout without comparisons
// refusing EVAL.
#include <gtest/gtest.h>

#include <cmath>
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

// The example's normal errors (sigma 3, 3, 2, 2 for Pw, Mw, Ps, Ms in
// <settings>, lambda_2 1, which shifts both values alike) without its
// priors, so that the score is the likelihood alone. A parameter file's
// sigma[Pw], which the layout does not declare, becomes a parameter that
// the error model for Pw follows.
TEST(OfflineEvaluationSettings, ParameterFileGivesTheErrorModelItsSigma) {
  ScratchDir dir;
  copyExample(dir, kExamples, "oecd_308_A.xml");
  std::string layout = dir.read("oecd_308_A.xml");
  for (const char* prior : {"rate_prior", "sorption_prior", "diffusion_prior"})
    while (replaceFirst(&layout,
                        " distribution=\"" + std::string(prior) + "\"", "")) {
    }
  dir.write("normal.xml", layout);
  const ProcessResult run = runQovrun(dir, {"normal.xml", "RUN", "out.txt"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  auto c = parseTable(dir.read("out.txt")).columns;
  ASSERT_EQ(c["Pw"].size(), 12u);
  const double others = normalScore(c["Mw"], c["Mw_obs"], 3.0) +
                        normalScore(c["Ps"], c["Ps_obs"], 2.0) +
                        normalScore(c["Ms"], c["Ms_obs"], 2.0);

  const double layoutScore = others + normalScore(c["Pw"], c["Pw_obs"], 3.0);
  EXPECT_NEAR(evalResult(runQovrun(dir, {"normal.xml", "EVAL"})), layoutScore,
              1e-5 * layoutScore);

  dir.write("p.txt", "sigma[Pw]: 2\n");
  const ProcessResult eval = runQovrun(dir, {"normal.xml", "EVAL", "p.txt"});
  EXPECT_EQ(eval.exitCode, 0) << eval.output;
  const double fileScore = others + normalScore(c["Pw"], c["Pw_obs"], 2.0);
  EXPECT_NEAR(evalResult(eval), fileScore, 1e-5 * fileScore) << eval.output;
  EXPECT_NE(eval.output.find(
                "[Warning]: p.txt:1: sigma[Pw] is not a parameter of the "
                "layout; it is now a managed parameter, which CAL and the "
                "samplers change; the error model \"Normal\" for Pw follows "
                "it.\n"),
            std::string::npos)
      << eval.output;

  // A setting no error model of the layout has reaches nothing.
  dir.write("q.txt", "kappa[Pw]: 2\n");
  const ProcessResult refused = runQovrun(dir, {"normal.xml", "EVAL", "q.txt"});
  EXPECT_EQ(refused.exitCode, 3);
  EXPECT_NE(refused.output.find("[Error]: q.txt:1: \"kappa[Pw]\" is neither "
                                "a parameter of the layout nor a parameter or "
                                "variable of a model nor a setting of an "
                                "error model."),
            std::string::npos)
      << refused.output;
}

}  // namespace
