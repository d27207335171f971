// The evaluator: the row loop, the weighted score, the prior term, the
// failure value and its reports, partial runs and input values.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "case_name.h"
#include "evaluation_fixture.h"
#include "filter.h"
#include "sampleutils.h"
#include "script.h"

namespace evaltest {
namespace {

// Per row the Normal error model adds 0.5*ln(2*pi*sigma^2) + r^2/(2*sigma^2), so five rows at
// sigma 1 give 2.5*kLn2Pi plus SSE/2 = 3. Worked: obs 5, 6, 6, 10, 13 against mod 4, 6, 8, 10, 12
// leave residuals 1, 0, -2, 0, 1, so SSE is 6. Around the mean of 8 the squares are 9+4+4+4+25 =
// 46.
const double kLn2Pi = std::log(2.0 * M_PI);
// Normal error model, sigma 1, over rows 1 ... 5 of the fixture.
const double kNormalScore = 2.5 * kLn2Pi + 3.0;
// Nash-Sutcliffe over rows 1 ... 5: SSE 6, mean 8, SST 46.
const double kNashScore = 6.0 / 46.0;

using EvaluatorRun = EvaluatorFixture;

// Row 0 is the initial row and is never scored; at k=2 the model fills mod on row r with 2*(r +
// 1), that is 4 ... 12.
TEST_F(EvaluatorRun, NormalScoreOverTheRowsAfterTheFirst) {
  configure({createEvalMethod("Normal")});
  double score = 0;
  EXPECT_EQ(captured([&] { score = evaluator.evaluate(); }), "");
  EXPECT_NEAR(score, kNormalScore, 1e-12);
  for (int r = 1; r < 6; ++r) EXPECT_EQ(column("mod", r), 2.0 * (r + 1));
}

// A full run steps onto every row and then past the last one without asking
// the solver to go back in time; only the first step gets initial values,
// also when it has no length.
TEST_F(EvaluatorRun, FullRunStepsEveryRowAndNeverPastTheLast) {
  configure({stub(0.0)});
  EXPECT_EQ(captured([&] { EXPECT_EQ(evaluator.evaluate(), 0.0); }), "");
  // Row times are 0, 0, 1, 3, 4, 6 for rows 0 ... 5. Step i goes from the time of row i to the
  // time of row i+1, so the first step, onto row 1, has no length but is still the only one given
  // initial values.
  const std::vector<std::pair<double, double>> times = {
      {0, 0}, {0, 1}, {1, 3}, {3, 4}, {4, 6}};
  ASSERT_EQ(model.steps.size(), times.size());
  for (size_t i = 0; i < times.size(); ++i) {
    EXPECT_EQ(model.steps[i].t0, times[i].first) << i;
    EXPECT_EQ(model.steps[i].t1, times[i].second) << i;
    EXPECT_EQ(model.steps[i].initials, i == 0) << i;
  }
  // After a full run no row is current, and the error model received rows 1 ... 5 as the half-open
  // range [1, 6).
  EXPECT_EQ(table.currentRow, -1);
  EXPECT_EQ(ranges, (std::vector<std::pair<int, int>>{{1, 6}}));
}

TEST_F(EvaluatorRun, EveryRunStartsFromTheInitialValues) {
  configure({stub(0.0)});
  // Each value is 10 plus the row's time; a second run that went on from the first run's end state
  // would give larger values.
  const std::vector<double> expected = {10, 11, 13, 14, 16};
  for (int run = 0; run < 2; ++run) {
    evaluator.evaluate();
    for (int r = 1; r < 6; ++r) EXPECT_EQ(column("acc", r), expected[r - 1]);
  }
}

TEST_F(EvaluatorRun, WeightsScaleEachErrorModel) {
  configure({createEvalMethod("Normal"), createEvalMethod("NS")});
  // Weights pair with error models by position, so 2*Normal + 0.5*NS is expected; the third weight
  // has no model and is dropped.
  evaluator.setEvaluatorWeights({2.0, 0.5, 7.0});  // the extra one is ignored
  EXPECT_NEAR(evaluator.evaluate(), 2.0 * kNormalScore + 0.5 * kNashScore,
              1e-12);
  // A shorter vector leaves the rest as they are.
  evaluator.setEvaluatorWeights({3.0});
  // Only the first weight is replaced; the 0.5 from the earlier call stays.
  EXPECT_EQ(evaluator.evaluatorWeights(), (std::vector<double>{3.0, 0.5}));
  // New error models reset every weight to 1.
  configure({createEvalMethod("Normal"), createEvalMethod("NS")});
  // Reconfiguring has discarded the 3 and the 0.5 set above.
  EXPECT_EQ(evaluator.evaluatorWeights(), (std::vector<double>{1.0, 1.0}));
  EXPECT_NEAR(evaluator.evaluate(), kNormalScore + kNashScore, 1e-12);
}

TEST_F(EvaluatorRun, ParameterSetsReachModelsAndDynamicErrorParameters) {
  // evaluate's values go to k and then to sigma[mod], as the sigma 2 case below shows through
  // 0.5*ln(8*pi) per row and 6/8.
  manager.initParam("sigma", "mod", 1.0);
  QovEvaluatorMethod* normal = createEvalMethod("Normal");
  normal->setComparisonLink(link());
  normal->paramStore = &manager;
  captured([&] { normal->setParams(QovSettingsMap()); });
  configure({normal});
  EXPECT_NEAR(evaluator.evaluate({2.0, 1.0}), kNormalScore, 1e-12);
  // sigma 2 on the same residuals.
  EXPECT_NEAR(evaluator.evaluate({2.0, 2.0}),
              2.5 * std::log(8.0 * M_PI) + 6.0 / 8.0, 1e-12);
  // k 1: modelled 2 ... 6 against 5, 6, 6, 10, 13, sigma 1.
  const double values[] = {1.0, 1.0};
  // The pointer-and-count form sets k=1: residuals 3, 3, 2, 5, 7 square to 9, 9, 4, 25, 49, halved
  // because sigma is 1.
  EXPECT_NEAR(evaluator.evaluate(values, 2),
              2.5 * kLn2Pi + (9 + 9 + 4 + 25 + 49) / 2.0, 1e-12);
}

TEST_F(EvaluatorRun, PriorTermComesWithTheFirstErrorModelOnly) {
  QovRandomNormalGenerator prior(0.0, 1.0, 0);
  manager.linkDistributionToParam(&prior, "k", "");
  // Worked: N(0, 1) at 2 has a negative log density of 0.5*ln(2*pi) + 2^2/2.
  const double priorTerm = 0.5 * kLn2Pi + 2.0;  // -ln N(2; 0, 1)

  configure({stub(1.0, true)});
  EXPECT_NEAR(evaluator.evaluate(), priorTerm + 1.0, 1e-12);
  // With the prior flag on the second stub alone no prior term is added, and the sum is the bare 1
  // + 1.
  configure({stub(1.0, false), stub(1.0, true)});
  EXPECT_EQ(evaluator.evaluate(), 2.0);
}

// Outside the support the prior term is the largest double: the error
// models still run and the sum stays at the failure value.
TEST_F(EvaluatorRun, ParameterOutsideItsPriorGivesTheFailureValue) {
  QovRandomUniformGenerator prior(0.0, 1.0, 0);
  manager.linkDistributionToParam(&prior, "k", "");
  // The -5 cannot pull the sum below kMax, because kMax - 5 rounds back to kMax in a double; the
  // one entry in ranges shows the error model still ran.
  configure({stub(-5.0, true)});
  evaluator.verbose = false;
  double score = 0;
  EXPECT_EQ(captured([&] { score = evaluator.evaluate(); }), "");
  EXPECT_EQ(score, kMax);
  EXPECT_EQ(ranges.size(), 1u);
}

// A prior density that cannot be summed (here a log density of the largest
// double) skips the error models and must not turn into a score of
// -1.7976931348623157e308, the best score there is.
TEST_F(EvaluatorRun, UncomputablePriorGivesTheFailureValue) {
  // Returns the largest double for every value, so the negated prior term would be -kMax; the
  // evaluator has to turn this into kMax, and the empty ranges show that no error model was asked.
  class ExtremePrior : public QovRandomGenerator {
   public:
    double generate() override { return 0.0; }
    double logLikeli(double) override { return kMax; }
    void initialize(std::map<std::string, double>) override {}
  } prior;
  manager.linkDistributionToParam(&prior, "k", "");
  configure({stub(1.0, true)});
  EXPECT_EQ(evaluator.evaluate(), kMax);
  EXPECT_TRUE(ranges.empty());
}

// ---- Limits ----

// k = 2 is read by the model; "free" and the flagged s[A] by nobody.
struct LimitCase {
  const char* name;
  std::function<void(QovParameterManager&)> setUp;
  // verbose decides whether a violated limit prints a warning; fails and printed give the expected
  // score and the expected text.
  bool verbose;
  bool fails;
  const char* printed;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class EvaluatorLimits : public EvaluatorFixture,
                        public testing::WithParamInterface<LimitCase> {};

// Outside its limits a value scores as a failure, whatever the run gives;
// the run and the error models still happen. Without limits a value is free.
TEST_P(EvaluatorLimits, ValueOutsideItsLimitsIsAFailure) {
  // free and s[A] get values the model never reads, so their limits affect only the score.
  const LimitCase& c = GetParam();
  manager.initParam("free", 1.0);
  manager.initParam("s", "A", 0.5);
  c.setUp(manager);
  configure({stub(1.0)});
  evaluator.verbose = c.verbose;
  double score = 0;
  EXPECT_EQ(captured([&] { score = evaluator.evaluate(); }), c.printed);
  EXPECT_EQ(score, c.fails ? kMax : 1.0);
  // Five solver steps and one scored range: a violated limit still lets the whole run and the
  // error model happen.
  EXPECT_EQ(model.steps.size(), 5u);
  EXPECT_EQ(ranges.size(), 1u);
}

using M = QovParameterManager;
const double kInf = std::numeric_limits<double>::infinity();

// Limits given as {3, 1} act as [1, 3], so k=2 passes. A NaN value counts as outside any limits,
// and parameters without limits accept even -inf and 1e300.
INSTANTIATE_TEST_SUITE_P(
    Cases, EvaluatorLimits,
    testing::Values(
        LimitCase{"Inside",
                  [](M& m) { m.setLimitsForParam({1, 3}, "k", ""); }, true,
                  false, ""},
        LimitCase{"OnTheBounds",
                  [](M& m) {
                    // Bounds are closed: k=2 on the lower end and free=1 on the upper end both
                    // pass.
                    m.setLimitsForParam({2, 5}, "k", "");
                    m.setLimitsForParam({0, 1}, "free", "");
                  },
                  true, false, ""},
        LimitCase{"GivenInReverseOrder",
                  [](M& m) { m.setLimitsForParam({3, 1}, "k", ""); }, true,
                  false, ""},
        LimitCase{"Above",
                  [](M& m) { m.setLimitsForParam({0, 1}, "k", ""); }, true,
                  true,
                  "[Warning]: Parameter k=2 lies outside its limits [0, 1].\n"},
        LimitCase{"BelowQuietly",
                  [](M& m) { m.setLimitsForParam({3, 4}, "k", ""); }, false,
                  true, ""},
        LimitCase{"FlaggedEachNamed",
                  [](M& m) {
                    m.setLimitsForParam({0, 1}, "k", "");
                    // Each parameter outside its limits gets its own warning, and the flagged one
                    // is written as s[A].
                    m.setLimitsForParam({1, 2}, "s", "A");
                  },
                  true, true,
                  "[Warning]: Parameter k=2 lies outside its limits [0, 1].\n"
                  "[Warning]: Parameter s[A]=0.5 lies outside its limits "
                  "[1, 2].\n"},
        LimitCase{"NaNIsOutside",
                  [](M& m) {
                    m.setLimitsForParam({0, 5}, "free", "");
                    // NaN is not inside [0, 5], so free fails, silently because verbose is off.
                    m.setValueForParam(kNaN, "free");
                  },
                  false, true, ""},
        LimitCase{"WithoutLimitsAnyValueIsFree",
                  [](M& m) {
                    // Only k has limits, and 2 lies inside them.
                    m.setLimitsForParam({0, 5}, "k", "");
                    m.setValueForParam(-kInf, "free");
                    m.setValueForParam(1e300, "s", "A");
                  },
                  true, false, ""}),
    qovtest::CaseName());

// The limits are read once, and again when the keys or the limits change.
TEST_F(EvaluatorRun, LimitsFollowTheParameterManager) {
  configure({stub(1.0)});
  evaluator.verbose = false;
  EXPECT_EQ(evaluator.evaluate(), 1.0);
  // A limit set after one evaluation is seen by the next: k=2 now fails and k=0.5 passes.
  manager.setLimitsForParam({0, 1}, "k", "");
  EXPECT_EQ(evaluator.evaluate(), kMax);
  EXPECT_EQ(evaluator.evaluate({0.5}), 1.0);
  manager.clearLimitsForParam("k");
  // With its limits cleared k is free again, so 7 passes.
  EXPECT_EQ(evaluator.evaluate({7.0}), 1.0);
  // Defined anew, k lives in a new slot with new limits.
  manager.clearAllParams();
  // After clearAllParams k is a new parameter, and the limits [5, 6] set on it are read, so 7
  // fails and 5.5 passes.
  manager.initParam("k", 7.0);
  manager.setLimitsForParam({5, 6}, "k", "");
  EXPECT_EQ(evaluator.evaluate(), kMax);
  EXPECT_EQ(evaluator.evaluate({5.5}), 1.0);
}

struct BadValueCase {
  const char* name;
  double value;
  bool verbose;
  const char* printed;
};

class EvaluatorBadValue : public EvaluatorFixture,
                          public testing::WithParamInterface<BadValueCase> {};

// No NaN or infinite score ever reaches an optimiser.
TEST_P(EvaluatorBadValue, GivesTheFailureValue) {
  // Whatever the stub returns, NaN or either infinity, the score becomes kMax; with verbose on,
  // the warning names the modelled column mod.
  configure({stub(GetParam().value)});
  evaluator.verbose = GetParam().verbose;
  double score = 0;
  EXPECT_EQ(captured([&] { score = evaluator.evaluate(); }),
            GetParam().printed);
  EXPECT_EQ(score, kMax);
}

INSTANTIATE_TEST_SUITE_P(
    Values, EvaluatorBadValue,
    testing::Values(
        BadValueCase{"NaN", kNaN, true,
                     "[Warning]: Log likelihood of mod = nan\n"},
        BadValueCase{"Infinite", kInf, true,
                     "[Warning]: Log likelihood of mod = inf\n"},
        BadValueCase{"MinusInfinite", -kInf, true,
                     "[Warning]: Log likelihood of mod = -inf\n"},
        BadValueCase{"InfiniteQuiet", kInf, false, ""},
        BadValueCase{"NaNQuiet", kNaN, false, ""}),
    qovtest::CaseName());

TEST_F(EvaluatorRun, FailedRunIsReportedFilteredAndScoredAsFailure) {
  // The filter writes obs into filtered; the check after the run shows it ran although the model
  // failed.
  QovFilter copy;
  copy.setDataTable(&table);
  copy.setSrcFieldName("obs");
  copy.setDestFieldName("filtered");
  copy.setFunction("sum");
  configure({stub(0.0)});
  evaluator.setFilters({&copy, nullptr});
  // The step ending at time 1 fails: that is the step onto row 2, which starts at time 0, as the
  // report states.
  model.failAt = 1.0;  // the step onto row 2

  double score = 0;
  EXPECT_EQ(captured([&] { score = evaluator.evaluate(); }),
            "[Warning]: Numerical stability could not be achieved with the "
            "minimal stepsize of 6.944444e-04.\n"
            "k=2  \n"
            "*** Models causing this error ***\n"
            "\tM (ramp_test)\n"
            "*** Error location ***\n"
            "\trow: #2\n"
            "\tstarting time coordinate: 0.000000\n");
  EXPECT_EQ(score, kMax);
  EXPECT_EQ(model.steps.size(), 5u);  // the loop goes on after a failure
  // No error model is asked after a failed run.
  EXPECT_TRUE(ranges.empty());
  for (int r = 0; r < 6; ++r) EXPECT_EQ(column("filtered", r), column("obs", r));

  evaluator.verbose = false;
  // With verbose off the failure is silent but still scores kMax.
  EXPECT_EQ(captured([&] { score = evaluator.evaluate(); }), "");
  EXPECT_EQ(score, kMax);
}

// Partial runs are never given initial values, so the solver's list of
// failed models grows from run to run; the report names each model once.
TEST_F(EvaluatorRun, FailureReportListsEachModelOnce) {
  configure({stub(0.0)});
  // A partial run from row 2 gets no initial values, and failAt 3.0 fails the step from time 1
  // onto row 3 on both runs.
  evaluator.firstRow = 2;
  evaluator.savedModelState = {{"M", {{"x", 0.0}, {"y", 0.0}}}};
  model.failAt = 3.0;
  captured([&] { evaluator.evaluate(); });
  // Only the second run's report is checked: by then the solver has recorded M twice, yet M is
  // listed once.
  const std::string report = captured([&] { evaluator.evaluate(); });
  EXPECT_NE(report.find("*** Models causing this error ***\n"
                        "\tM (ramp_test)\n"
                        "*** Error location ***\n"
                        "\trow: #3\n"
                        "\tstarting time coordinate: 1.000000\n"),
            std::string::npos)
      << report;
}

TEST_F(EvaluatorRun, FailedScriptsStillRunTheNetwork) {
  QovScript script;  // no parameter manager: fails before running anything
  script.dataTable = &table;
  script.command = "true";
  configure({stub(0.0)});
  evaluator.setPreScripts({script});
  // The same failing script runs as a pre-script and as a post-script, giving two errors and one
  // summary warning.
  evaluator.setPostScripts({script});
  double score = 0;
  EXPECT_EQ(captured([&] { score = evaluator.evaluate(); }),
            "[Error]: Script \"true\" failed to run correctly (return "
            "code=-5).\n"
            "[Error]: Script \"true\" failed to run correctly (return "
            "code=-5).\n"
            "[Warning]: At least one of the scripts did not execute "
            "properly.\n");
  EXPECT_EQ(score, kMax);
  // All five steps still run, but any failed script makes the score kMax.
  EXPECT_EQ(model.steps.size(), 5u);
}

struct RangeCase {
  const char* name;
  // A firstRow of -1 means from the initial row and a lastRow of -1 means to the table's end, so
  // both at -1 is a full run.
  int firstRow;
  int lastRow;
  std::vector<std::pair<double, double>> times;  // solver steps
  bool initials;                                 // on the first step
  std::pair<int, int> scored;                    // rows given to error models
  // No row to score: the evaluation fails, told once, and asks no error
  // model.
  bool scoresNoRow = false;
};

class EvaluatorRange : public EvaluatorFixture,
                       public testing::WithParamInterface<RangeCase> {};

TEST_P(EvaluatorRange, StepsAndScoresTheRowsOfTheRange) {
  const RangeCase& c = GetParam();
  configure({stub(0.0)});
  evaluator.firstRow = c.firstRow;
  evaluator.lastRow = c.lastRow;
  // Partial ranges start from this saved state; the whole and row-0 ranges get initial values
  // instead, as initials shows.
  evaluator.savedModelState = {{"M", {{"x", 100.0}, {"y", 0.0}}}};
  double score = 0.0;
  EXPECT_EQ(captured([&] { score = evaluator.evaluate(); }),
            c.scoresNoRow ? "[Warning]: <compare modelled=\"mod\" "
                            "measured=\"obs\"> scores no row: the table has "
                            "no row after the initial row, so it adds "
                            "nothing to the score.\n"
                          : "");
  // Only the empty range fails; every other range scores the stub's 0.
  EXPECT_EQ(score == kMax, c.scoresNoRow);
  ASSERT_EQ(model.steps.size(), c.times.size());
  for (size_t i = 0; i < c.times.size(); ++i) {
    EXPECT_EQ(model.steps[i].t0, c.times[i].first) << i;
    EXPECT_EQ(model.steps[i].t1, c.times[i].second) << i;
    EXPECT_EQ(model.steps[i].initials, i == 0 && c.initials) << i;
  }
  if (c.scoresNoRow) {
    EXPECT_TRUE(ranges.empty());
  } else {
    EXPECT_EQ(ranges, (std::vector<std::pair<int, int>>{c.scored}));
  }
}

// Worked: Middle, 2 ... 4, steps from row 2 onto rows 3 and 4 and scores [3, 5). EndBeyondTheTable
// is cut off at row 5. EmptyRange, 3 ... 3, takes no step and scores nothing.
INSTANTIATE_TEST_SUITE_P(
    Ranges, EvaluatorRange,
    testing::Values(
        RangeCase{"Whole", -1, -1, {{0, 0}, {0, 1}, {1, 3}, {3, 4}, {4, 6}},
                  true, {1, 6}},
        // A partial run scores the row it ends on.
        RangeCase{"FromRowZero", 0, 3, {{0, 0}, {0, 1}, {1, 3}}, true, {1, 4}},
        RangeCase{"Middle", 2, 4, {{1, 3}, {3, 4}}, false, {3, 5}},
        RangeCase{"ToTheEnd", 3, -1, {{3, 4}, {4, 6}}, false, {4, 6}},
        RangeCase{"EndBeyondTheTable", 4, 50, {{4, 6}}, false, {5, 6}},
        RangeCase{"EmptyRange", 3, 3, {}, false, {4, 4}, true}),
    qovtest::CaseName());

TEST_F(EvaluatorRun, PartialRunStartsFromTheSavedState) {
  configure({stub(0.0)});
  evaluator.firstRow = 2;
  evaluator.lastRow = 4;
  // x starts at 100 on row 2, at time 1.
  evaluator.savedModelState = {{"M", {{"x", 100.0}, {"y", 0.0}}}};
  evaluator.evaluate();
  // The run ends on row lastRow, whose values are still in the ports.
  EXPECT_EQ(table.currentRow, 4);
  // commit writes row 4's port values into the table so that column can read them; acc is 100 plus
  // the time since row 2, that is 3 - 1 and 4 - 1.
  table.commit();
  EXPECT_EQ(column("acc", 3), 102.0);
  EXPECT_EQ(column("acc", 4), 103.0);
  EXPECT_EQ(model.x, 103.0);  // the models end at the time of row lastRow
}

TEST_F(EvaluatorRun, PartialRunWithoutSavedStateIsReportedAndStillRuns) {
  configure({stub(0.0)});
  evaluator.firstRow = 2;
  evaluator.lastRow = 4;
  // With no saved state the models keep the x they had, 50, and the run still goes from time 1 to
  // time 4, ending at 53.
  model.x = 50.0;
  EXPECT_EQ(captured([&] { evaluator.evaluate(); }),
            "[Error]: Model state is empty for starting point of partial "
            "run.\n");
  EXPECT_EQ(model.steps.size(), 2u);
  EXPECT_EQ(model.x, 53.0);
  // Rows 3 and 4 are still scored despite the reported error.
  EXPECT_EQ(ranges, (std::vector<std::pair<int, int>>{{3, 5}}));
}

// Input parameters R0, R1, ... set the input column from row firstRow on.
TEST_F(EvaluatorRun, InputParametersWriteTheInputColumn) {
  configure({stub(0.0)});
  manager.clearAllParams();
  // R0 goes to row firstRow = 2 and R1 to row 3; rows 1 and 4 keep the table's 2 and 5.
  manager.initParam("R0", 7.0);
  manager.initParam("R1", 9.0);
  evaluator.firstRow = 2;
  evaluator.lastRow = 4;
  evaluator.savedModelState = {{"M", {{"x", 0.0}, {"y", 0.0}}}};
  // inputPort gives the column that the R values are written to.
  evaluator.inputPort = table.portForColumn("in");
  evaluator.evaluate();
  EXPECT_EQ(column("in", 1), 2.0);
  EXPECT_EQ(column("in", 2), 7.0);
  EXPECT_EQ(column("in", 3), 9.0);
  EXPECT_EQ(column("in", 4), 5.0);
  ASSERT_EQ(model.steps.size(), 2u);
  EXPECT_EQ(model.steps[0].in, 9.0);  // the step onto row 3
}

// Whether a row is scored is each evaluation's own verdict: k = NaN leaves
// "mod" NaN on every row, which fails that evaluation and no other. Its
// warnings come once per command.
TEST_F(EvaluatorRun, EachEvaluationIsJudgedOnTheRowsItScores) {
  configure({stub(1.0)});
  evaluator.verbose = false;
  // startCommand begins a command in which each warning below is told once; calling it again lets
  // the warnings be told anew.
  evaluator.startCommand();
  const std::string told =
      "[Warning]: <compare modelled=\"mod\" measured=\"obs\"> scores no "
      "row: \"mod\" holds no modelled value in any of the 5 rows where "
      "\"obs\" holds a measurement: what fills \"mod\" (the data file, a "
      "copied column, a <filter> or a <script>) leaves NaN there, so it adds "
      "nothing to the score.\n"
      "[Warning]: At some parameter values no <compare> scores a row: each "
      "such evaluation fails, as its score would fit no measurement.\n";
  double score = 0.0;
  const auto at = [&](double k) {
    return captured([&] { score = evaluator.evaluate({k}); });
  };
  EXPECT_EQ(at(kNaN), told);
  EXPECT_EQ(score, kMax);
  EXPECT_EQ(evaluator.failureReason(),
            "no <compare> scores a row: each lacks a measured or a modelled "
            "value in every row scored, so the score would fit no "
            "measurement");
  EXPECT_EQ(at(2.0), "");
  EXPECT_EQ(score, 1.0);
  // The second NaN evaluation fails again but prints nothing, because the warning was already told
  // in this command.
  EXPECT_EQ(at(kNaN), "");
  EXPECT_EQ(score, kMax);
  EXPECT_EQ(at(2.0), "");
  EXPECT_EQ(score, 1.0);
  evaluator.startCommand();
  EXPECT_EQ(at(kNaN), told);
  // In predictive mode no row is measured by design: nothing is told.
  evaluator.setPredictiveMode(true);
  // In predictive mode nothing is told at k=2, and the stub's 1 is the score.
  evaluator.startCommand();
  EXPECT_EQ(at(2.0), "");
  EXPECT_EQ(score, 1.0);
}

TEST_F(EvaluatorRun, PredictiveModeLeavesNoMeasuredRow) {
  configure({createEvalMethod("Normal")});
  evaluator.setPredictiveMode(true);
  // In predictive mode no row counts as measured, so Normal adds nothing and the score is 0.
  EXPECT_EQ(evaluator.evaluate(), 0.0);
  evaluator.setPredictiveMode(false);
  EXPECT_NEAR(evaluator.evaluate(), kNormalScore, 1e-12);
}

TEST_F(EvaluatorRun, OwnsItsErrorModels) {
  int deleted = 0;
  {
    QovEvaluator e;
    configure({new StubMethod(0, false, nullptr, &deleted),
               new StubMethod(0, false, nullptr, &deleted)},
              &e);
    // Reconfiguring deletes the two earlier error models; the last one is deleted with the
    // evaluator at the end of the block.
    configure({new StubMethod(0, false, nullptr, &deleted)}, &e);
    EXPECT_EQ(deleted, 2);
  }
  EXPECT_EQ(deleted, 3);
}

struct MisconfiguredCase {
  const char* name;
  std::function<void(QovEvaluator*, EvaluatorFixture*)> setUp;
};

// Each case sets up all but one thing right.
class EvaluatorMisconfigured
    : public EvaluatorFixture,
      public testing::WithParamInterface<MisconfiguredCase> {
 public:
  // Each flag decides whether one of the four required parts is given, so a case can leave out
  // exactly one.
  void set(QovEvaluator* e, bool tableToo, bool solverToo, bool paramsToo,
           bool initialsToo) {
    if (tableToo) e->setDataTable(&table);
    if (solverToo) e->setSolver(solver.get());
    if (paramsToo) e->setParameters(&manager);
    if (initialsToo) e->setInitialValues(&initials);
  }
  void links(QovEvaluator* e, int n) {
    // n copies of the fixture's single link; their count is checked against the number of error
    // models.
    e->setComparisonLinks(std::vector<QovComparisonLink>(n, link()));
  }
  std::vector<QovEvaluatorMethod*> stubs(int n) {
    std::vector<QovEvaluatorMethod*> methods;
    for (int i = 0; i < n; ++i) methods.push_back(stub(0.0));
    return methods;
  }
};

TEST_P(EvaluatorMisconfigured, RefusesWithoutTouchingTheTable) {
  QovEvaluator e;
  captured([&] { GetParam().setUp(&e, this); });
  // Row 3 is made current so the checks below can show that a refused evaluation moves no row.
  table.setRow(3);
  double score = 0;
  EXPECT_EQ(captured([&] { score = e.evaluate(); }),
            "[Error]: Evaluator was misconfigured.\n");
  EXPECT_EQ(score, kMax);
  EXPECT_EQ(table.currentRow, 3);
  EXPECT_TRUE(model.steps.empty());
  EXPECT_TRUE(ranges.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EvaluatorMisconfigured,
    testing::Values(
        MisconfiguredCase{"NoTable",
                          [](QovEvaluator* e, EvaluatorFixture* f) {
                            // The cast is valid because the test passes this, which is an
                            // EvaluatorMisconfigured.
                            auto* m = static_cast<EvaluatorMisconfigured*>(f);
                            m->set(e, false, true, true, true);
                            m->links(e, 1);
                            e->setEvaluatorMethods(m->stubs(1));
                          }},
        MisconfiguredCase{"NoSolver",
                          [](QovEvaluator* e, EvaluatorFixture* f) {
                            auto* m = static_cast<EvaluatorMisconfigured*>(f);
                            m->set(e, true, false, true, true);
                            m->links(e, 1);
                            e->setEvaluatorMethods(m->stubs(1));
                          }},
        MisconfiguredCase{"NoParameters",
                          [](QovEvaluator* e, EvaluatorFixture* f) {
                            auto* m = static_cast<EvaluatorMisconfigured*>(f);
                            m->set(e, true, true, false, true);
                            m->links(e, 1);
                            e->setEvaluatorMethods(m->stubs(1));
                          }},
        MisconfiguredCase{"NoInitialValues",
                          [](QovEvaluator* e, EvaluatorFixture* f) {
                            auto* m = static_cast<EvaluatorMisconfigured*>(f);
                            m->set(e, true, true, true, false);
                            m->links(e, 1);
                            e->setEvaluatorMethods(m->stubs(1));
                          }},
        MisconfiguredCase{"NoComparison",
                          [](QovEvaluator* e, EvaluatorFixture* f) {
                            auto* m = static_cast<EvaluatorMisconfigured*>(f);
                            // Table, solver, parameters and initial values are all set, but there
                            // is no link and no error model.
                            m->set(e, true, true, true, true);
                          }},
        MisconfiguredCase{"TwoLinksOneErrorModel",
                          [](QovEvaluator* e, EvaluatorFixture* f) {
                            auto* m = static_cast<EvaluatorMisconfigured*>(f);
                            m->set(e, true, true, true, true);
                            m->links(e, 2);
                            e->setEvaluatorMethods(m->stubs(1));
                          }},
        MisconfiguredCase{"TwoErrorModelsOneLink",
                          [](QovEvaluator* e, EvaluatorFixture* f) {
                            auto* m = static_cast<EvaluatorMisconfigured*>(f);
                            m->set(e, true, true, true, true);
                            m->links(e, 1);
                            e->setEvaluatorMethods(m->stubs(2));
                          }},
        MisconfiguredCase{"NullErrorModel",
                          [](QovEvaluator* e, EvaluatorFixture* f) {
                            auto* m = static_cast<EvaluatorMisconfigured*>(f);
                            m->set(e, true, true, true, true);
                            // The counts match, two links, two entries and two weights, so only
                            // the null error model is wrong.
                            m->links(e, 2);
                            std::vector<QovEvaluatorMethod*> methods =
                                m->stubs(1);
                            methods.push_back(nullptr);
                            e->setEvaluatorMethods(methods);
                            e->setEvaluatorWeights({1.0, 1.0});
                          }}),
    qovtest::CaseName());

TEST(EvaluatorSetup, TableWithoutTimeColumnIsRefused) {
  QovDataTable table;
  // The table has only a column a, so setDataTable refuses it at once.
  fillTable(&table, {{"a", {1, 2}}});
  QovEvaluator e;
  EXPECT_EQ(captured([&] { e.setDataTable(&table); }),
            "[Error]: Data table must have a TIME field.\n");
}

TEST(EvaluatorSetup, PlainValuesWithoutParameterManagerAreRefused) {
  QovEvaluator e;
  double score = 0;
  // Values given with no parameter manager to hold them are refused as a misconfiguration and
  // score kMax.
  EXPECT_EQ(captured([&] { score = e.evaluate({1.0}); }),
            "[Error]: Evaluator was misconfigured.\n");
  EXPECT_EQ(score, kMax);
}

}  // namespace
}  // namespace evaltest
