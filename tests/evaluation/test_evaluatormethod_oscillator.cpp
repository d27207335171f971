// The oscillating error model against kicks and likelihoods worked out by
// hand on four- and five-row series, and its debug file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "case_name.h"
#include "evaluation_fixture.h"
#include "temporary_directory.h"

namespace evaltest {
namespace {

const double kLn2Pi = std::log(2.0 * M_PI);
const char kDebugFile[] = "eval_debug.txt";
const char kHeader[] = "t\tx\tv\ta\tkick\tloglik\tinput\tsigma\tm\tc\tk\n";

// -ln of the normal density with mean 0 and standard deviation sd at x.
double kickTerm(double x, double sd) {
  return 0.5 * std::log(2.0 * M_PI * sd * sd) + 0.5 * (x / sd) * (x / sd);
}

// Runs each test in a temporary working directory, where the model writes
// its debug file.
class OscillatorTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(workDir.ready()); }

  // A table of time "t", modelled "mod", measured "obs" and the driver
  // "drv" (all 1 when not given), and the model on it configured from
  // settings; settings without a "driver" key drive it with "drv".
  void build(const std::vector<double>& t, const std::vector<double>& modelled,
             const std::vector<double>& measured,
             const std::vector<double>& driver, const QovSettingsMap& settings) {
    fillTable(&table, {{"t", t},
                       {"mod", modelled},
                       {"obs", measured},
                       {"drv", driver.empty() ? std::vector<double>(t.size(), 1.0)
                                              : driver}});
    table.setTField("t");
    model.reset(createEvalMethod("Oscillator"));
    model->setComparisonLink(QovComparisonLink(&table, "mod", "obs"));
    model->dataTable = &table;
    model->paramStore = &manager;
    QovSettingsMap driven = settings;
    if (driven.count("driver") == 0) driven.emplace("driver", "drv");
    printed = captured([&] { model->setParams(driven); });
  }
  double evaluate() { return model->evaluate(0, table.numRows()); }
  QovSampleSeries series() {
    QovSampleSeries s;
    model->createSampleSeries(&s);
    return s;
  }
  static bool debugFileExists() { return access(kDebugFile, F_OK) == 0; }
  static std::string debugFile() {
    std::ifstream in(kDebugFile);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  qovtest::TemporaryDirectory workDir{"qov_oscillator",
                                     qovtest::TemporaryDirectory::kEnter};
  QovDataTable table;
  QovParameterManager manager;
  std::unique_ptr<QovEvaluatorMethod> model;
  std::string printed;
};

TEST(OscillatorFactory, NamesCreateTheModel) {
  for (const char* name : {"Oscillating Error", "Oscillator"}) {
    std::unique_ptr<QovEvaluatorMethod> m(createEvalMethod(name));
    ASSERT_NE(dynamic_cast<QovOscillatingErrorEvaluation*>(m.get()), nullptr)
        << name;
    EXPECT_TRUE(m->wantsMapParams());
    EXPECT_TRUE(m->isLogScale());
    EXPECT_TRUE(m->priorsApply());
  }
}

struct ScoreCase {
  const char* name;
  std::vector<double> t;
  std::vector<double> modelled;
  std::vector<double> measured;
  std::vector<double> driver;  // empty: all 1
  QovSettingsMap settings;
  double expected;
};

class OscillatorScore : public OscillatorTest,
                        public testing::WithParamInterface<ScoreCase> {};

TEST_P(OscillatorScore, MatchesTheHandValue) {
  const ScoreCase& c = GetParam();
  build(c.t, c.modelled, c.measured, c.driver, c.settings);
  const double value = evaluate();
  EXPECT_NEAR(value, c.expected, 1e-12);
  EXPECT_EQ(std::signbit(value), std::signbit(c.expected));
}

// Residuals (modelled - measured) 0, 0, 0, 1 at times 0 ... 3 and input 1:
// v = 1, vp = 0, a = 1, kick = 1.
const std::vector<double> kTimes = {0, 1, 2, 3};
const std::vector<double> kModelled = {5, 5, 5, 6};
const std::vector<double> kMeasured = {5, 5, 5, 5};
const double kFirstTerm = kickTerm(1, 1);

INSTANTIATE_TEST_SUITE_P(
    Cases, OscillatorScore,
    testing::Values(
        ScoreCase{"FirstTerm", kTimes, kModelled, kMeasured, {}, {},
                  kFirstTerm},
        // Residuals 0, 2, 6, 12 two time units apart, m 2, c 1, k 3: at the
        // last row v = 3, vp = 2, a = 0.5, kick = 1 + (1 + 2) 2 + 3 * 2.
        ScoreCase{"Parameters",
                  {0, 2, 4, 6},
                  {0, 2, 6, 12},
                  {0, 0, 0, 0},
                  {},
                  {{"m", "2"}, {"c", "1"}, {"k", "3"}, {"sigma", "2"}},
                  kickTerm(13, 2)},
        // Each kick is divided by the input two measured rows back: 2, then
        // 4; kicks 1 and 1 + 1.5 * 1 = 2.5.
        ScoreCase{"DriverScalesKick",
                  {0, 1, 2, 3, 4},
                  {0, 0, 0, 1, 3},
                  {0, 0, 0, 0, 0},
                  {1, 2, 4, 8, 16},
                  {{"driver", "drv"}},
                  kickTerm(0.5, 1) + kickTerm(0.625, 1)},
        // Input 0 two measured rows back: no term, and the value is -0.
        ScoreCase{"SilentDriver", kTimes, kModelled, kMeasured, {1, 0, 1, 1},
                  {{"driver", "drv"}}, -0.0},
        // Equal times: dt is taken as 1.
        ScoreCase{"SameTime", {0, 1, 2, 2}, kModelled, kMeasured, {}, {},
                  kFirstTerm},
        // Row numbers decide, not the count of measured rows: the fourth row
        // gives a term after three measured ones.
        ScoreCase{"RowNumbersCount", kTimes, kModelled, {5, kNaN, 5, 5}, {},
                  {}, kFirstTerm},
        ScoreCase{"TooFewRows", {0, 1, 2}, {5, 5, 6}, {5, 5, 5}, {}, {},
                  -0.0}),
    qovtest::CaseName());

TEST_F(OscillatorTest, DebugFileHoldsEveryTerm) {
  build(kTimes, kModelled, kMeasured, {}, {});
  EXPECT_NEAR(evaluate(), kFirstTerm, 1e-12);
  EXPECT_EQ(debugFile(),
            std::string(kHeader) +
                "3.000000\t0.000000\t0.000000\t1.000000\t1.000000\t-1.418939\t"
                "1.000000\t1.000000\t1.000000\t0.500000\t1.000000\n"
                "\n\n*** Loglikelihood is:\t1.418939\n\n");
}

// The score needs nothing from the debug file: one that cannot be written
// is a warning naming it, given once until the file is written again, and
// the old file stays whole.
TEST_F(OscillatorTest, DebugFileThatCannotBeWrittenIsAWarning) {
  build(kTimes, kModelled, kMeasured, {}, {});
  ASSERT_EQ(mkdir(kDebugFile, 0755), 0);
  double first = 0.0;
  EXPECT_EQ(captured([&] { first = evaluate(); }),
            "[Warning]: Could not write \"eval_debug.txt\": Is a "
            "directory.\n");
  EXPECT_NEAR(first, kFirstTerm, 1e-12);
  EXPECT_EQ(captured([&] { evaluate(); }), "");
  ASSERT_EQ(rmdir(kDebugFile), 0);
  EXPECT_EQ(captured([&] { evaluate(); }), "");
  EXPECT_EQ(debugFile().rfind(kHeader, 0), 0u);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{kDebugFile});
}

// Every comparison of an evaluator writes the same file: its failure is
// told once per command, not once per comparison.
TEST_F(OscillatorTest, DebugFileFailureIsToldOncePerCommand) {
  build(kTimes, kModelled, kMeasured, {}, {});
  std::unique_ptr<QovEvaluatorMethod> other(createEvalMethod("Oscillator"));
  other->setComparisonLink(QovComparisonLink(&table, "mod", "obs"));
  other->dataTable = &table;
  QovCommandNotes notes;
  model->commandNotes = &notes;
  other->commandNotes = &notes;
  ASSERT_EQ(mkdir(kDebugFile, 0755), 0);
  const std::string told =
      "[Warning]: Could not write \"eval_debug.txt\": Is a directory.\n";
  auto both = [&] {
    evaluate();
    other->evaluate(0, table.numRows());
  };
  EXPECT_EQ(captured(both), told);
  EXPECT_EQ(captured(both), "");
  ++notes.command;
  EXPECT_EQ(captured(both), told);
}

TEST_F(OscillatorTest, RangeCountsFromItsFirstRow) {
  // Row 0 lies outside the range; rows 1 ... 4 are the first-term series.
  build({0, 0, 1, 2, 3}, {9, 5, 5, 5, 6}, {0, 5, 5, 5, 5}, {}, {});
  EXPECT_NEAR(model->evaluate(1, 5), kFirstTerm, 1e-12);
}

TEST_F(OscillatorTest, PredictiveModeAddsNoTerm) {
  build(kTimes, kModelled, kMeasured, {}, {});
  model->comparisonLink.predictive = true;
  const double value = evaluate();
  EXPECT_EQ(value, 0.0);
  EXPECT_TRUE(std::signbit(value));
  EXPECT_EQ(debugFile(), std::string(kHeader) +
                             "\n\n*** Loglikelihood is:\t-0.000000\n\n");
}

// A named driver column that is not there is told once and fails every
// evaluation; no series is made without it.
TEST_F(OscillatorTest, MissingDriverFailsAndIsToldOnce) {
  build(kTimes, kModelled, kMeasured, {}, {{"driver", "nosuch"}});
  EXPECT_EQ(captured([&] { EXPECT_EQ(evaluate(), kMax); }),
            "[Error]: Driver column nosuch of the error model for mod does "
            "not exist.\n");
  EXPECT_FALSE(debugFileExists());
  QovSampleSeries s;
  EXPECT_EQ(captured([&] {
              EXPECT_EQ(evaluate(), kMax);
              model->createSampleSeries(&s);
            }),
            "");
  EXPECT_TRUE(s.empty());
}

// No driver named: the input is 1, so the kicks of the series that the
// column drv would scale (see DriverScalesKick) count whole: 1 and 2.5.
TEST_F(OscillatorTest, UnnamedDriverMeansInputOne) {
  build({0, 1, 2, 3, 4}, {0, 0, 0, 1, 3}, {0, 0, 0, 0, 0}, {1, 2, 4, 8, 16},
        {{"driver", ""}});
  double value = 0.0;
  EXPECT_EQ(captured([&] { value = evaluate(); }), "");
  EXPECT_NEAR(value, kickTerm(1, 1) + kickTerm(2.5, 1), 1e-12);
  QovSampleSeries s;
  EXPECT_EQ(captured([&] { model->createSampleSeries(&s); }), "");
  EXPECT_EQ(s.at("YP_mod").size(), 5u);
}

TEST_F(OscillatorTest, MissingInputTwoRowsBackFailsTheRun) {
  build(kTimes, kModelled, kMeasured, {1, kNaN, 1, 1}, {{"driver", "drv"}});
  EXPECT_TRUE(std::isnan(evaluate()));
}

class OscillatorRejects
    : public OscillatorTest,
      public testing::WithParamInterface<std::pair<const char*, const char*>> {
};

TEST_P(OscillatorRejects, NonPositiveParameter) {
  build(kTimes, kModelled, kMeasured, {},
        {{GetParam().first, GetParam().second}});
  EXPECT_EQ(evaluate(), kMax);
  EXPECT_FALSE(debugFileExists());
}

INSTANTIATE_TEST_SUITE_P(Cases, OscillatorRejects,
                         testing::Values(std::make_pair("m", "0"),
                                         std::make_pair("c", "0"),
                                         std::make_pair("k", "-1"),
                                         std::make_pair("sigma", "0"),
                                         std::make_pair("c", "nan")));

TEST_F(OscillatorTest, BindsItsKeysInOrder) {
  manager.initParam("k", "mod", 3.0);
  build(kTimes, kModelled, kMeasured, {1, 1, 1, 1},
        {{"driver", "drv"}, {"sigma", "1"}, {"c", "0.5"}, {"m", "1"}});
  EXPECT_EQ(printed,
            "Evaluation parameter m for mod is static.\n"
            "Evaluation parameter c for mod is static.\n"
            "Evaluation parameter k for mod is updated dynamically.\n"
            "Evaluation parameter sigma for mod is static.\n");
  // k follows the store: it does not enter the first term, whose xpp is 0,
  // but a zero k is refused.
  EXPECT_NEAR(evaluate(), kFirstTerm, 1e-12);
  manager.setPlainValues({0.0});
  model->updateDynamicParams();
  EXPECT_EQ(evaluate(), kMax);
}

TEST_F(OscillatorTest, SeriesFollowsTheOscillatorBetweenMeasurements) {
  // sigma 0: no kicks, so the path is deterministic. From x = 1 at rest:
  // one step of 0.1, then a gap of 0.2 cut into two steps of 0.1 (the
  // bound is 2 pi / 50), a measurement, and one more step.
  build({0, 0.1, 0.3, 0.4, 0.5}, std::vector<double>(5, 10.0),
        {11, kNaN, kNaN, 10.9, kNaN}, {}, {{"sigma", "0"}});
  const std::vector<std::string> names = {"Y_mod", "YP_mod"};
  EXPECT_EQ(model->sampleSeriesNames(), names);
  QovSampleSeries s = series();
  EXPECT_EQ(s["Y_mod"], std::vector<double>(5, 10.0));
  const std::vector<double>& yp = s["YP_mod"];
  ASSERT_EQ(yp.size(), 5u);
  EXPECT_EQ(yp[0], 11.0);
  EXPECT_NEAR(yp[1], 10.99, 1e-12);
  EXPECT_NEAR(yp[2], 10.942851, 1e-12);
  EXPECT_EQ(yp[3], 10.9);
  // v = (0.9 - 0.942851) / 0.1 at the measurement.
  EXPECT_NEAR(yp[4], 10.85072006, 1e-12);
}

TEST_F(OscillatorTest, FirstRowIsSimulatedFromTimeZero) {
  // One unmeasured row at time 0.1, input 2, sigma 3: x = 0.1^2 * 6 z.
  build({0.1}, {4}, {kNaN}, {2}, {{"driver", "drv"}, {"sigma", "3"}});
  const int n = 2000;
  double sum = 0, squares = 0;
  for (int i = 0; i < n; ++i) {
    const double x = series()["YP_mod"].at(0) - 4.0;
    sum += x;
    squares += x * x;
  }
  const double mean = sum / n;
  // Standard errors: 0.0013 for the mean, 0.001 for the spread.
  EXPECT_NEAR(mean, 0.0, 0.008);
  EXPECT_NEAR(std::sqrt(squares / n - mean * mean), 0.06, 0.006);
}

TEST_F(OscillatorTest, PredictiveSeriesStartsFromRest) {
  build({0, 1, 2}, {1, 2, 3}, {7, 8, 9}, {}, {{"sigma", "0"}});
  model->comparisonLink.predictive = true;
  QovSampleSeries s = series();
  EXPECT_EQ(s["YP_mod"], (std::vector<double>{1, 2, 3}));
}

TEST_F(OscillatorTest, SeriesWithoutMassCannotSimulate) {
  // m 0 leaves no sub-step bound: the unmeasured rows are unknown, the
  // measured ones keep their values.
  build({0, 1, 2}, {1, 2, 3}, {kNaN, 8, kNaN}, {}, {{"m", "0"}});
  QovSampleSeries s = series();
  const std::vector<double>& yp = s["YP_mod"];
  ASSERT_EQ(yp.size(), 3u);
  EXPECT_TRUE(std::isnan(yp[0]));
  EXPECT_EQ(yp[1], 8.0);
  EXPECT_TRUE(std::isnan(yp[2]));
}

}  // namespace
}  // namespace evaltest
