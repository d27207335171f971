// QovEvaluator::calibrate over an evaluator whose score is a known function
// of the parameter values: the simplex series, its steps and stop rule, the
// particle swarm's box, the progress file and the warning of a search cut
// short by its cap.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "case_name.h"
#include "test_calibration_support.h"

namespace {

using qovtest::ObjectiveEvaluator;
using qovtest::ScratchDirectory;

std::string formatG(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

class CalibrateTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch.ready()); }

  ScratchDirectory scratch;
  ObjectiveEvaluator fixture;
  QovEvaluator& evaluator = fixture.evaluator;
  QovParameterManager& parameters = fixture.parameters;
};

TEST_F(CalibrateTest, SimplexSeriesFindsBowlMinimum) {
  parameters.initParam("a", 1.0);
  parameters.initParam("b", 1.0);
  fixture.objective.function = [](const double* x, int n) {
    return qovtest::bowl(x, n, {3.0, -2.0}, 1.0);
  };
  fixture.configure();
  evaluator.verbose = true;

  ::testing::internal::CaptureStdout();
  evaluator.calibrate();
  const std::string out = ::testing::internal::GetCapturedStdout();

  EXPECT_NEAR(3.0, parameters.valueForParam("a"), 1e-3);
  EXPECT_NEAR(-2.0, parameters.valueForParam("b"), 1e-3);
  EXPECT_TRUE(evaluator.verbose);
  EXPECT_EQ(0u, out.find("Nelder-Mead Simplex Optimization...\n"));
}

// One run, one record, laid out line by line; the flagged parameter appears
// in its user form.
TEST_F(CalibrateTest, ProgressRecordFormat) {
  parameters.initParam("a", 1.0);
  parameters.initParam("k", "f", 2.0);
  fixture.objective.function = [](const double* x, int n) {
    return qovtest::bowl(x, n, {3.0, -2.0}, 1.0);
  };
  fixture.configure();
  evaluator.nmMaxRounds = 1;

  ::testing::internal::CaptureStdout();
  evaluator.calibrate();
  const std::string out = ::testing::internal::GetCapturedStdout();

  const std::vector<double> best = parameters.plainValues();
  const double score = qovtest::bowl(best.data(), 2, {3.0, -2.0}, 1.0);
  EXPECT_EQ("Nelder-Mead Simplex Optimization...\n" +
                formatG("[%0.6g]\n", score),
            out);

  const std::vector<std::string> lines =
      qovtest::splitLines(qovtest::readProgressFile());
  ASSERT_EQ(9u, lines.size());
  EXPECT_EQ("#BEGIN RECORD", lines[0]);
  EXPECT_TRUE(std::regex_match(
      lines[1], std::regex("#time=(Mon|Tue|Wed|Thu|Fri|Sat|Sun) "
                           "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                           "[ 123][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] "
                           "[0-9]{4}")))
      << lines[1];
  EXPECT_EQ("", lines[2]);
  EXPECT_EQ("#creator=simplex", lines[3]);
  EXPECT_EQ("#iteration=0", lines[4]);
  EXPECT_EQ("\ta: " + formatG("%g", best[0]), lines[5]);
  EXPECT_EQ("\tk[f]: " + formatG("%g", best[1]), lines[6]);
  EXPECT_EQ("#eval=[" + formatG("%g", score) + "]", lines[7]);
  EXPECT_EQ("#END RECORD", lines[8]);
}

TEST_F(CalibrateTest, RecordsAppendToExistingFile) {
  {
    std::ofstream earlier(kQovCalibrationProgressFile);
    earlier << "earlier content\n";
  }
  parameters.initParam("a", 1.0);
  fixture.objective.function = [](const double* x, int) { return x[0] * x[0]; };
  fixture.configure();
  evaluator.nmMaxRounds = 1;

  ::testing::internal::CaptureStdout();
  evaluator.calibrate();
  ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(0u, qovtest::readProgressFile().find(
                    "earlier content\n#BEGIN RECORD\n#time="));
}

// On a flat score every simplex run of one parameter takes 24 evaluations
// (see the simplex trace tests) and ends at start + step / 1024. The value 0
// gets the step 0.1 / 5; the second run's step is its start value * 0.99 / 5.
// Equal best values stop the series after the second run. The evaluation
// before the runs checks the start.
TEST_F(CalibrateTest, InitialStepsShrinkAndEqualRunsStop) {
  parameters.initParam("a", 0.0);
  fixture.objective.function = [](const double*, int) { return 7.0; };
  fixture.configure();
  evaluator.nmMaxRounds = 5;

  ::testing::internal::CaptureStdout();
  evaluator.calibrate();
  const std::string out = ::testing::internal::GetCapturedStdout();

  const std::vector<std::vector<double>>& points = fixture.objective.points;
  ASSERT_EQ(49u, points.size());
  EXPECT_EQ(0.0, points[0][0]);
  EXPECT_EQ(0.0, points[1][0]);
  EXPECT_DOUBLE_EQ(0.02, points[2][0]);
  const double secondStart = 0.02 / 1024.0;
  EXPECT_DOUBLE_EQ(secondStart, points[25][0]);
  EXPECT_DOUBLE_EQ(secondStart + secondStart * 0.99 / 5.0, points[26][0]);
  EXPECT_DOUBLE_EQ(secondStart + secondStart * 0.99 / 5.0 / 1024.0,
                   parameters.valueForParam("a"));

  EXPECT_EQ("Nelder-Mead Simplex Optimization...\n[7]\n[7]\n", out);
  const std::string progress = qovtest::readProgressFile();
  EXPECT_NE(std::string::npos, progress.find("#iteration=0\n"));
  EXPECT_NE(std::string::npos, progress.find("#iteration=1\n"));
  EXPECT_EQ(std::string::npos, progress.find("#iteration=2\n"));
}

// A run whose best value is worse than the last one's ends the series.
TEST_F(CalibrateTest, WorseRunStopsSeries) {
  parameters.initParam("a", 1.0);
  // The start is checked with one evaluation, then each simplex run of one
  // parameter makes 24; the second run (from call 26 on) sees everything
  // one higher.
  fixture.objective.function = [this](const double*, int) {
    return fixture.objective.calls > 25 ? 8.0 : 7.0;
  };
  fixture.configure();

  ::testing::internal::CaptureStdout();
  evaluator.calibrate();
  const std::string out = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ("Nelder-Mead Simplex Optimization...\n[7]\n[8]\n", out);
  EXPECT_EQ(49, fixture.objective.calls);
}

TEST_F(CalibrateTest, NothingActiveOnlySwitchesVerboseOn) {
  parameters.initParam("a", 1.0);
  fixture.objective.function = [](const double* x, int) { return x[0]; };
  fixture.configure();
  evaluator.nmActive = false;
  evaluator.psoActive = false;
  evaluator.verbose = false;

  ::testing::internal::CaptureStdout();
  evaluator.calibrate();
  EXPECT_EQ("", ::testing::internal::GetCapturedStdout());

  EXPECT_TRUE(evaluator.verbose);
  EXPECT_EQ(0, fixture.objective.calls);
  EXPECT_EQ(1.0, parameters.valueForParam("a"));
  EXPECT_FALSE(std::ifstream(kQovCalibrationProgressFile).good());
}

// A tolerance the simplex refuses (not above 0) would leave no best point:
// the parameters keep their values and no record is written.
TEST_F(CalibrateTest, RefusedToleranceKeepsValues) {
  parameters.initParam("a", 1.0);
  fixture.objective.function = [](const double* x, int) { return x[0]; };
  fixture.configure();
  evaluator.nmTolerance = 0.0;

  ::testing::internal::CaptureStdout();
  evaluator.calibrate();
  ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(0, fixture.objective.calls);
  EXPECT_EQ(1.0, parameters.valueForParam("a"));
  EXPECT_FALSE(std::ifstream(kQovCalibrationProgressFile).good());
}

TEST(CalibrateWithoutParameters, ReportsMisconfiguration) {
  QovEvaluator evaluator;
  ::testing::internal::CaptureStdout();
  evaluator.calibrate();
  EXPECT_EQ("[Error]: Evaluator was misconfigured.\n",
            ::testing::internal::GetCapturedStdout());
}

// The swarm's box: a parameter's limits (also of a flagged parameter, and
// given in either order), otherwise 0 to ten times the value, either side of
// 0. After the evaluation that checks the start, the first round of
// evaluations places every particle inside the box, particle 0 at the start.
TEST_F(CalibrateTest, ParticleSwarmBoxFromLimits) {
  parameters.initParam("limited", 2.0);
  parameters.setLimitsForParam(QovLimits{4.0, 1.0}, "limited", "");
  parameters.initParam("positive", 5.0);
  parameters.initParam("negative", -5.0);
  parameters.initParam("k", "f", 15.0);
  parameters.setLimitsForParam(QovLimits{10.0, 20.0}, "k", "f");
  parameters.initParam("zero", 0.0);
  const std::vector<double> centre{2.5, 20.0, -20.0, 12.0, 0.0};
  fixture.objective.function = [centre](const double* x, int n) {
    return qovtest::bowl(x, n, centre, 0.0);
  };
  fixture.configure();
  evaluator.nmActive = false;
  evaluator.psoActive = true;
  evaluator.psoSize = 20;
  evaluator.psoMaxRounds = 3;

  ::testing::internal::CaptureStdout();
  evaluator.calibrate();
  const std::string out = ::testing::internal::GetCapturedStdout();

  const std::vector<QovBounds> box{
      {1.0, 4.0}, {0.0, 50.0}, {-50.0, 0.0}, {10.0, 20.0}, {0.0, 0.0}};
  const std::vector<std::vector<double>>& points = fixture.objective.points;
  ASSERT_EQ(61u, points.size());
  const std::vector<double> start{2.0, 5.0, -5.0, 15.0, 0.0};
  EXPECT_EQ(start, points[0]);
  for (int d = 0; d < 5; ++d)
    EXPECT_NEAR(start[d], points[1][d], 1e-12) << "dimension " << d;
  for (int j = 1; j <= 20; ++j) {
    for (int d = 0; d < 5; ++d) {
      EXPECT_GE(points[j][d], box[d].lower) << "particle " << j << " dim " << d;
      EXPECT_LE(points[j][d], box[d].upper) << "particle " << j << " dim " << d;
    }
  }
  for (const std::vector<double>& point : points) EXPECT_EQ(0.0, point[4]);

  // The manager holds the best point evaluated within the limits of the two
  // limited parameters; a particle outside them scores as a failure.
  const auto inside = [](const std::vector<double>& p) {
    return p[0] >= 1.0 && p[0] <= 4.0 && p[3] >= 10.0 && p[3] <= 20.0;
  };
  size_t best = 0;
  for (size_t i = 1; i < points.size(); ++i)
    if (inside(points[i]) &&
        fixture.objective.values[i] < fixture.objective.values[best])
      best = i;
  EXPECT_EQ(points[best], parameters.plainValues());

  EXPECT_EQ(0u, out.find("Particle Swarm Optimization...\n"
                         "Running particle swarm optimization test.\n"
                         "PSO #0\t["));
  EXPECT_NE(std::string::npos, out.find("PSO #2\t["));
  EXPECT_EQ(out.size() - 6, out.find("Ready\n"));
}

// Scores by hand: the start check is call 1, then every simplex run of one
// parameter on a score that is flat within the run makes 24 evaluations
// (calls 2 ... 25, 26 ... 49, ...), whose best is 7 - drop * run.
struct CapCase {
  std::string name;
  int maxRounds;
  double tolerance;
  double start;   // the score of the start check
  double drop;    // from one run to the next
  std::string warning;  // empty: none
};

class SimplexCapTest : public CalibrateTest,
                       public ::testing::WithParamInterface<CapCase> {};

TEST_P(SimplexCapTest, WarnsOnlyWhenTheLastRunStillImproved) {
  const CapCase& c = GetParam();
  parameters.initParam("a", 1.0);
  fixture.objective.function = [this, c](const double*, int) {
    const int calls = fixture.objective.calls;
    return calls == 1 ? c.start : 7.0 - c.drop * ((calls - 2) / 24);
  };
  fixture.configure();
  evaluator.nmMaxRounds = c.maxRounds;
  evaluator.nmTolerance = c.tolerance;

  ::testing::internal::CaptureStdout();
  evaluator.calibrate();
  const bool warned = evaluator.warnIfUnsettled("CAL", "fit.txt");
  const std::string out = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(!c.warning.empty(), warned);
  const size_t at = out.find("[Warning]");
  if (c.warning.empty()) {
    EXPECT_EQ(std::string::npos, at) << out;
  } else {
    ASSERT_NE(std::string::npos, at) << out;
    EXPECT_EQ(c.warning, out.substr(at));
  }
}

std::string capWarning(int cap, const char* improvement, const char* best,
                       const char* tolerance) {
  return "[Warning]: CAL stopped at maxnumrounds=\"" + std::to_string(cap) +
         "\" Nelder-Mead runs while its last run still improved the score "
         "by " + improvement + " (to " + best + "), more than tolerance=\"" +
         tolerance + "\": the score has not settled. Run CAL again from the "
         "fitted file \"fit.txt\", or raise maxnumrounds in <nelder-mead>.\n";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimplexCapTest,
    ::testing::Values(
        // Runs 7, 6.5, 6: the cap ends a series still falling by 0.5.
        CapCase{"CapWhileImproving", 3, 1e-7, 8.0, 0.5,
                capWarning(3, "0.5", "6", "1e-07")},
        // One run: it improves on the start's score.
        CapCase{"OneRunImprovingOnTheStart", 1, 1e-7, 10.0, 0.0,
                capWarning(1, "3", "7", "1e-07")},
        CapCase{"OneRunFromTheBest", 1, 1e-7, 7.0, 0.0, ""},
        // The tolerance ends the series at its last allowed run.
        CapCase{"ToleranceStopsAtTheCap", 2, 0.6, 8.0, 0.5, ""},
        // The rule goes on, but the improvement is not more than it.
        CapCase{"ImprovementEqualToTolerance", 2, 0.5, 8.0, 0.5, ""},
        CapCase{"WorseLastRun", 2, 1e-7, 8.0, -0.5, ""},
        CapCase{"EqualRunsBeforeTheCap", 5, 1e-7, 8.0, 0.0, ""}),
    qovtest::CaseName());

// The swarm alone on a score that rises to the start at the top of the box:
// every other particle beats it in round 0. One round is the cap; an idle
// limit of 0 is the swarm's own stop.
TEST_F(CalibrateTest, SwarmAtItsCapWarnsWithItsRound) {
  parameters.initParam("a", 1.0);
  parameters.setLimitsForParam(QovLimits{0.0, 1.0}, "a", "");
  fixture.objective.function = [](const double* x, int) { return x[0]; };
  fixture.configure();
  evaluator.nmActive = false;
  evaluator.psoActive = true;
  evaluator.psoMaxRounds = 1;

  ::testing::internal::CaptureStdout();
  evaluator.calibrate();
  const bool warned = evaluator.warnIfUnsettled("CAL", "fit.txt");
  const std::string out = ::testing::internal::GetCapturedStdout();

  ASSERT_TRUE(warned) << out;
  const double best = parameters.valueForParam("a");
  const std::string prefix =
      "[Warning]: CAL stopped at maxnumrounds=\"1\" particle swarm rounds "
      "while round #0 still improved the score by ";
  const std::string suffix =
      " (to " + formatG("%.6g", best) +
      "), more than tolerance=\"1e-07\" of <nelder-mead>: the score has not "
      "settled. Run CAL again from the fitted file \"fit.txt\", or raise "
      "maxnumrounds in <particle-swarm>.\n";
  const size_t at = out.find(prefix);
  ASSERT_NE(std::string::npos, at) << out;
  const std::string rest = out.substr(at + prefix.size());
  const size_t by = rest.find(" (to ");
  ASSERT_NE(std::string::npos, by) << rest;
  EXPECT_EQ(suffix, rest.substr(by));
  EXPECT_NEAR(1.0 - best, std::strtod(rest.c_str(), nullptr), 1e-5);

  evaluator.psoIdleRounds = 0;
  parameters.setValueForParam(1.0, "a");
  ::testing::internal::CaptureStdout();
  evaluator.calibrate();
  EXPECT_FALSE(evaluator.warnIfUnsettled("CAL", "fit.txt"));
  ::testing::internal::GetCapturedStdout();
}

// The simplex after the swarm decides: it settles on the bowl, so the swarm
// cut at its cap of one round does not warn.
TEST_F(CalibrateTest, SettledSimplexAfterTheSwarmDoesNotWarn) {
  parameters.initParam("a", 1.0);
  parameters.setLimitsForParam(QovLimits{0.0, 1.0}, "a", "");
  fixture.objective.function = [](const double* x, int n) {
    return qovtest::bowl(x, n, {0.5}, 0.0);
  };
  fixture.configure();
  evaluator.psoActive = true;
  evaluator.psoMaxRounds = 1;

  ::testing::internal::CaptureStdout();
  evaluator.calibrate();
  const bool warned = evaluator.warnIfUnsettled("CAL", "fit.txt");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(warned) << out;
  EXPECT_NEAR(0.5, parameters.valueForParam("a"), 1e-3);
}

}  // namespace
