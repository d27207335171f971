// The quantile error models against quantiles and likelihoods worked out by
// hand on five-row series.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "case_name.h"
#include "evaluation_fixture.h"

namespace evaltest {
namespace {

const double kImpossible = 1.7797162035136925e308;

double Phi(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

double logNormal(double x, double mean, double sd) {
  const double d = (x - mean) / sd;
  return -0.5 * std::log(2.0 * M_PI * sd * sd) - 0.5 * d * d;
}

// One error model over the columns "mod" and "obs", configured as the
// layout does; its setParams output is kept in printed.
class QuantileTable {
 public:
  QuantileTable(const char* method, const std::vector<double>& modelled,
                const std::vector<double>& measured,
                const QovSettingsMap& settings = QovSettingsMap()) {
    fillTable(&table, {{"mod", modelled}, {"obs", measured}});
    model.reset(createEvalMethod(method));
    model->setComparisonLink(QovComparisonLink(&table, "mod", "obs"));
    model->dataTable = &table;
    model->paramStore = &manager;
    printed = captured([&] { model->setParams(settings); });
  }
  double evaluate() { return model->evaluate(0, table.numRows()); }
  QovSampleSeries series() {
    QovSampleSeries s;
    model->createSampleSeries(&s);
    return s;
  }

  QovDataTable table;
  QovParameterManager manager;
  std::unique_ptr<QovEvaluatorMethod> model;
  std::string printed;
};

TEST(QuantileFactory, NamesCreateTheirClasses) {
  for (const char* name : {"Quantile Error", "LogLikeliQuantile", "Quantile",
                           "Quant", "Q"}) {
    std::unique_ptr<QovEvaluatorMethod> m(createEvalMethod(name));
    EXPECT_NE(dynamic_cast<QovQuantileLikelihoodEvaluation*>(m.get()),
              nullptr)
        << name;
  }
  for (const char* name : {"Quantile Normal Error", "LogLikeliQuantileNormal",
                           "QuantileNormal", "QuantNormal", "QNormal"}) {
    std::unique_ptr<QovEvaluatorMethod> m(createEvalMethod(name));
    ASSERT_NE(dynamic_cast<QovQuantileNormalLikelihoodEvaluation*>(m.get()),
              nullptr)
        << name;
    EXPECT_NE(dynamic_cast<QovNormalLikelihoodEvaluation*>(m.get()), nullptr);
    EXPECT_TRUE(m->wantsMapParams());
    EXPECT_TRUE(m->isLogScale());
    EXPECT_TRUE(m->priorsApply());
  }
  EXPECT_EQ(createEvalMethod("quantile"), nullptr);
}

// The probabilities show in the quantiles "Q_" of the modelled values 1 ... 5
// (row 0 is not part of a series).
struct SpacingCase {
  const char* name;
  const char* spacing;  // null: the default
  std::vector<double> quantiles;
};

class QuantileSpacing : public testing::TestWithParam<SpacingCase> {};

TEST_P(QuantileSpacing, GivesTheseProbabilities) {
  const SpacingCase& c = GetParam();
  QovSettingsMap settings;
  if (c.spacing != nullptr) settings.insert({"quantspacing", c.spacing});
  for (const char* method : {"Q", "QNormal"}) {
    QuantileTable m(method, {99, 5, 2, 4, 1, 3}, {1, 1, 2, 3, 4, 5}, settings);
    const std::vector<double> q = m.series()["Q_mod"];
    ASSERT_EQ(q.size(), c.quantiles.size()) << method;
    for (size_t j = 0; j < q.size(); ++j) {
      EXPECT_NEAR(q[j], c.quantiles[j], 1e-12) << method << " " << j;
    }
    // Nothing to compare is no result.
    if (c.quantiles.empty()) {
      EXPECT_EQ(m.evaluate(), kMax) << method;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuantileSpacing,
    testing::Values(
        // p = 0.025, 0.5, 0.975 at type-7 positions 1.1, 3, 4.9.
        SpacingCase{"Default", nullptr, {1.1, 3, 4.9}},
        SpacingCase{"Quarter", "0.25", {2, 3, 4}},
        // p = 0, 0.5, 1: only 0.5 is strictly inside.
        SpacingCase{"Half", "0.5", {3}},
        // Beyond 0.5, and below 1e-4, a spacing is refused.
        SpacingCase{"Wide", "0.7", {}}, SpacingCase{"Tiny", "1e-9", {}},
        // m = 2: p = 0.1, 0.3, 0.5, 0.7, 0.9.
        SpacingCase{"Fifth", "0.2", {1.4, 2.2, 3, 3.8, 4.6}},
        SpacingCase{"Zero", "0", {}}, SpacingCase{"Negative", "-0.25", {}},
        SpacingCase{"NotANumber", "nan", {}}),
    qovtest::CaseName());

// Measured 1 ... 5 and modelled 1, 3, 4, 6, 10 in shuffled rows: at 0.25,
// 0.5, 0.75 the measured quantiles are 2, 3, 4, the modelled 3, 4, 6.
const std::vector<double> kMeasured = {3, 1, 5, 2, 4};
const std::vector<double> kModelled = {6, 1, 10, 4, 3};
const std::vector<double> kProbs = {0.25, 0.5, 0.75};
const std::vector<double> kQm = {2, 3, 4};
const std::vector<double> kQd = {3, 4, 6};

// Sum of the asymptotic normal terms from quantile s on; the densities are
// the kernel estimate of the modelled values.
double quantileScore(double sigma, size_t s) {
  const std::vector<double> f = density({1, 3, 4, 6, 10}, kQd);
  double logLikelihood = 0.0;
  for (size_t j = s; j < 3; ++j) {
    const double p = kProbs[j];
    logLikelihood +=
        logNormal(kQm[j], kQd[j], std::sqrt(sigma * p * (1 - p)) / f[j]);
  }
  return -logLikelihood;
}

// The truncated normal terms for modelled quantiles 2.5, 3.5, 4.5 against
// measured 2, 3, 4 with sigma 1, from quantile s on.
double quantileNormalScore(size_t s) {
  const std::vector<double> qd = {2.5, 3.5, 4.5};
  double logLikelihood = 0.0;
  for (size_t j = s; j < 3; ++j) {
    const double upper = j < 2 ? Phi(kQm[j + 1] - qd[j]) : 1.0;
    const double lower = j > s ? Phi(kQm[j - 1] - qd[j]) : 0.0;
    logLikelihood += logNormal(kQm[j], qd[j], 1.0) - std::log(upper - lower);
  }
  return -logLikelihood;
}

struct ScoreCase {
  const char* name;
  const char* method;
  std::vector<double> modelled;
  QovSettingsMap settings;
  double expected;
};

class QuantileScore : public testing::TestWithParam<ScoreCase> {};

TEST_P(QuantileScore, MatchesTheHandValue) {
  const ScoreCase& c = GetParam();
  QuantileTable m(c.method, c.modelled, kMeasured, c.settings);
  EXPECT_EQ(captured([&] { EXPECT_NEAR(m.evaluate(), c.expected, 1e-9); }),
            "");
}

const std::vector<double> kShifted = {3.5, 1.5, 5.5, 2.5, 4.5};

INSTANTIATE_TEST_SUITE_P(
    Cases, QuantileScore,
    testing::Values(
        ScoreCase{"Quantile", "Q", kModelled,
                  {{"quantspacing", "0.25"}, {"sigma", "0.04"}},
                  quantileScore(0.04, 0)},
        // The quantile model has no transform: lambda_1 is not bound.
        ScoreCase{"QuantileIgnoresLambda", "Q", kModelled,
                  {{"quantspacing", "0.25"}, {"sigma", "0.04"},
                   {"lambda_1", "0"}},
                  quantileScore(0.04, 0)},
        // LOQ below all measured quantiles, or between the first and the
        // second: every quantile counts.
        ScoreCase{"QuantileLimitBelowAll", "Q", kModelled,
                  {{"quantspacing", "0.25"}, {"sigma", "0.04"}, {"LOQ", "1"}},
                  quantileScore(0.04, 0)},
        ScoreCase{"QuantileLimitAfterFirst", "Q", kModelled,
                  {{"quantspacing", "0.25"}, {"sigma", "0.04"},
                   {"LOQ", "2.5"}},
                  quantileScore(0.04, 0)},
        // Between the second and the third: the first is left out.
        ScoreCase{"QuantileLimitAfterSecond", "Q", kModelled,
                  {{"quantspacing", "0.25"}, {"sigma", "0.04"},
                   {"LOQ", "3.5"}},
                  quantileScore(0.04, 1)},
        ScoreCase{"QuantileLimitAboveAll", "Q", kModelled,
                  {{"quantspacing", "0.25"}, {"sigma", "0.04"}, {"LOQ", "9"}},
                  quantileScore(0.04, 0)},
        ScoreCase{"QuantileNormal", "QNormal", kShifted,
                  {{"quantspacing", "0.25"}}, quantileNormalScore(0)},
        ScoreCase{"QuantileNormalLimitAfterFirst", "QNormal", kShifted,
                  {{"quantspacing", "0.25"}, {"LOQ", "2"}},
                  quantileNormalScore(0)},
        // The lowest counted quantile has no lower neighbour.
        ScoreCase{"QuantileNormalLimitAfterSecond", "QNormal", kShifted,
                  {{"quantspacing", "0.25"}, {"LOQ", "3.5"}},
                  quantileNormalScore(1)},
        ScoreCase{"QuantileNormalLimitAboveAll", "QNormal", kShifted,
                  {{"quantspacing", "0.25"}, {"LOQ", "7"}},
                  quantileNormalScore(0)},
        // lambda_2 shifts both sides alike; the Jacobian term is 0 times
        // ln(...) for lambda_1 1.
        ScoreCase{"QuantileNormalShift", "QNormal", kShifted,
                  {{"quantspacing", "0.25"}, {"lambda_2", "10"}},
                  quantileNormalScore(0)},
        // A Box-Cox parameter that is not a number makes no quantiles.
        ScoreCase{"QuantileNormalNaNShift", "QNormal", kShifted,
                  {{"quantspacing", "0.25"}, {"lambda_2", "nan"}}, kMax},
        // Modelled equal to measured: each neighbour lies one sigma away.
        ScoreCase{"QuantileNormalExact", "QNormal", kMeasured,
                  {{"quantspacing", "0.25"}},
                  -(3 * logNormal(0, 0, 1) - 2 * std::log(Phi(1)) -
                    std::log(Phi(1) - Phi(-1)))}),
    qovtest::CaseName());

TEST(QuantileScore, WithoutADensityEstimateTheValueIsTheLargestDouble) {
  // No counting row: nothing to estimate a density from.
  QuantileTable none("Q", {1, 2, 3}, {kNaN, kNaN, kNaN});
  EXPECT_EQ(none.evaluate(), kMax);
  // Equal modelled values have no spread.
  QuantileTable flat("Q", {2, 2, 2, 2}, {1, 2, 3, 4});
  EXPECT_EQ(flat.evaluate(), kMax);
  // Without a table neither model can compute.
  QuantileTable q("QNormal", {1}, {1});
  q.model->dataTable = nullptr;
  EXPECT_EQ(q.evaluate(), kMax);
}

TEST(QuantileScore, EqualNeighbouringQuantilesLeaveNoMass) {
  // Measured and modelled quantiles 2, 2, 2: the middle one lies between
  // equal neighbours.
  QuantileTable m("QNormal", {1, 2, 2, 2, 3}, {1, 2, 2, 2, 3},
                  {{"quantspacing", "0.25"}, {"sigma", "1e-6"}});
  EXPECT_EQ(m.evaluate(), kImpossible);
}

// On the Box-Cox scale the Jacobian runs over the measured quantiles taken
// back to the scale of the measurements, q = t^-1(quantile of t(y)), for
// the rows of each evaluation.
TEST(QuantileJacobian, TakenOnTheOriginalScaleOfTheQuantiles) {
  // lambda_1 0.5: t(y) = 2 (sqrt(y) - 1), so measured 1, 4, 9, 16, 25 give
  // 0, 2, 4, 6, 8 and the quantiles 2, 4, 6, that is q = 4, 9, 16;
  // modelled equals measured.
  const std::vector<double> values = {1, 4, 9, 16, 25};
  QuantileTable m("QNormal", values, values,
                  {{"quantspacing", "0.25"}, {"lambda_1", "0.5"}});
  const double expected = 0.5 * std::log(4.0 * 9.0 * 16.0) -
                          3 * logNormal(0, 0, 1) + 2 * std::log(Phi(2)) +
                          std::log(Phi(2) - Phi(-2));
  EXPECT_NEAR(m.evaluate(), expected, 1e-9);
  // Rows 0 ... 2: t = 0, 2, 4, quantiles 1, 2, 3, so q = 2.25, 4, 6.25 (not
  // the quantiles 2.5, 4, 6.5 of y itself).
  const double later = 0.5 * std::log(2.25 * 4.0 * 6.25) -
                       3 * logNormal(0, 0, 1) + 2 * std::log(Phi(1)) +
                       std::log(Phi(1) - Phi(-1));
  EXPECT_NEAR(m.model->evaluate(0, 3), later, 1e-9);
  // lambda_1 0 (ln): quantiles ln 4, ln 9, ln 16, q = 4, 9, 16 again.
  QuantileTable ln("QNormal", values, values,
                   {{"quantspacing", "0.25"}, {"lambda_1", "0"}});
  const double spread = std::log(9.0 / 4.0);
  const double upper = std::log(16.0 / 9.0);
  EXPECT_NEAR(ln.evaluate(),
              std::log(4.0 * 9.0 * 16.0) - 3 * logNormal(0, 0, 1) +
                  std::log(Phi(spread)) +
                  std::log(Phi(upper) - Phi(-spread)) +
                  std::log(1.0 - Phi(-upper)),
              1e-9);
}

TEST(QuantileJacobian, NonPositiveQuantileDropsTheTerm) {
  // lambda_1 0.5, lambda_2 -2: y - 2 = -1, 0, 4, 9, 16, so t = -2 (both
  // shifted values raised to the smallest double), -2, 2, 4, 6; the first
  // quantile -2 goes back to q = 2, and q + lambda_2 = 0.
  const std::vector<double> values = {1, 2, 6, 11, 18};
  QuantileTable m("QNormal", values, values,
                  {{"quantspacing", "0.25"},
                   {"lambda_1", "0.5"},
                   {"lambda_2", "-2"}});
  double first = 0;
  EXPECT_EQ(captured([&] { first = m.evaluate(); }),
            "[Warning]: Measurement quantile (obs=2.000000 at index 0) is not "
            "strictly positive after adding lambda_2, so cannot account for "
            "lambda_1 in likelihood.\n");
  const double expected = -3 * logNormal(0, 0, 1) + std::log(Phi(4)) +
                          std::log(Phi(2) - Phi(-4)) + std::log(Phi(2));
  EXPECT_NEAR(first, expected, 1e-9);
  // The same setting keeps the sum without a second warning.
  EXPECT_EQ(captured([&] { EXPECT_EQ(m.evaluate(), first); }), "");
}

TEST(QuantileBinding, BindsItsOwnKeysInOrder) {
  const QovSettingsMap settings = {{"sigma", "2"},      {"LOQ", "0.1"},
                                   {"lambda_1", "0.5"}, {"lambda_2", "1"},
                                   {"quantspacing", "0.25"}};
  QuantileTable q("Q", {1}, {1}, settings);
  EXPECT_EQ(q.printed,
            "Evaluation parameter sigma for mod is static.\n"
            "Evaluation parameter LOQ for mod is static.\n"
            "Evaluation parameter quantspacing for mod is static.\n");
  QuantileTable qn("QNormal", {1}, {1}, settings);
  EXPECT_EQ(qn.printed,
            "Evaluation parameter sigma for mod is static.\n"
            "Evaluation parameter lambda_1 for mod is static.\n"
            "Evaluation parameter lambda_2 for mod is static.\n"
            "Evaluation parameter LOQ for mod is static.\n"
            "Evaluation parameter quantspacing for mod is static.\n");
}

// A dynamic sigma follows the store; a dynamic spacing sets the
// probabilities only when the parameters are bound.
TEST(QuantileBinding, DynamicParameters) {
  QovDataTable table;
  fillTable(&table, {{"mod", {99, 3.5, 1.5, 5.5, 2.5, 4.5}},
                     {"obs", {99, 3, 1, 5, 2, 4}}});
  QovParameterManager manager;
  manager.initParam("sigma", "mod", 1.0);
  manager.initParam("quantspacing", 0.25);
  std::unique_ptr<QovEvaluatorMethod> m(createEvalMethod("QNormal"));
  m->setComparisonLink(QovComparisonLink(&table, "mod", "obs"));
  m->dataTable = &table;
  m->paramStore = &manager;
  EXPECT_EQ(captured([&] { m->setParams(QovSettingsMap()); }),
            "Evaluation parameter sigma for mod is updated dynamically.\n"
            "Evaluation parameter quantspacing for mod is updated "
            "dynamically.\n");
  EXPECT_NEAR(m->evaluate(1, 6), quantileNormalScore(0), 1e-9);

  manager.setPlainValues({2.0, 0.5});
  m->updateDynamicParams();
  // sigma 2 now; the probabilities stay 0.25, 0.5, 0.75.
  const std::vector<double> qd = {2.5, 3.5, 4.5};
  double expected = 0.0;
  for (size_t j = 0; j < 3; ++j) {
    const double upper = j < 2 ? Phi((kQm[j + 1] - qd[j]) / 2) : 1.0;
    const double lower = j > 0 ? Phi((kQm[j - 1] - qd[j]) / 2) : 0.0;
    expected -= logNormal(kQm[j], qd[j], 2.0) - std::log(upper - lower);
  }
  EXPECT_NEAR(m->evaluate(1, 6), expected, 1e-9);
  QovSampleSeries series;
  m->createSampleSeries(&series);
  EXPECT_EQ(series["Q_mod"].size(), 3u);
}

TEST(QuantileSeries, QuantileModelDrawsAroundTheModelledQuantiles) {
  // Modelled 1 ... 5 on rows 1 ... 5; measured values play no part.
  QuantileTable m("Q", {99, 5, 2, 4, 1, 3}, {kNaN, 0, 0, 0, 0, 0},
                  {{"quantspacing", "0.25"}, {"sigma", "1e-14"}});
  const std::vector<std::string> names = {"Q_mod", "QE_mod", "Y_mod"};
  EXPECT_EQ(m.model->sampleSeriesNames(), names);
  QovSampleSeries s = m.series();
  EXPECT_EQ(s.size(), 3u);
  EXPECT_EQ(s["Y_mod"], (std::vector<double>{5, 2, 4, 1, 3}));
  EXPECT_EQ(s["Q_mod"], (std::vector<double>{2, 3, 4}));
  ASSERT_EQ(s["QE_mod"].size(), 3u);
  for (size_t j = 0; j < 3; ++j) EXPECT_NEAR(s["QE_mod"][j], j + 2.0, 1e-4);
}

TEST(QuantileSeries, QuantileDrawSpreadFollowsTheDensity) {
  // At p = 0.5 the spread is sqrt(sigma * 0.25) / f(3).
  QuantileTable m("Q", {99, 1, 2, 3, 4, 5}, {0, 0, 0, 0, 0, 0},
                  {{"quantspacing", "0.5"}, {"sigma", "0.04"}});
  const double sd = 0.1 / density({1, 2, 3, 4, 5}, {3})[0];
  const int n = 2000;
  double sum = 0, squares = 0;
  for (int i = 0; i < n; ++i) {
    const double d = m.series()["QE_mod"].at(0) - 3.0;
    sum += d;
    squares += d * d;
  }
  const double mean = sum / n;
  // Standard errors: 2.2% of sd for the mean, 1.6% for sd.
  EXPECT_NEAR(mean, 0.0, 0.12 * sd);
  EXPECT_NEAR(std::sqrt(squares / n - mean * mean), sd, 0.1 * sd);
}

TEST(QuantileSeries, QuantileModelWithoutDensityGivesMissingDraws) {
  QuantileTable m("Q", {99, 2, 2, 2}, {0, 0, 0, 0});
  QovSampleSeries s = m.series();
  EXPECT_EQ(s["Q_mod"], (std::vector<double>{2, 2, 2}));
  ASSERT_EQ(s["QE_mod"].size(), 3u);
  for (double v : s["QE_mod"]) EXPECT_TRUE(std::isnan(v));
}

TEST(QuantileSeries, QuantileNormalRealisationIsOrderedOnBothScales) {
  // lambda_1 0: Ytr = ln Y = 0 ... 4, quantiles 1, 2, 3 and e, e^2, e^3.
  std::vector<double> modelled = {99};
  for (int i = 4; i >= 0; --i) modelled.push_back(std::exp(i));
  QuantileTable tight("QNormal", modelled, std::vector<double>(6, 1.0),
                      {{"quantspacing", "0.25"},
                       {"lambda_1", "0"},
                       {"sigma", "1e-9"}});
  const std::vector<std::string> names = {"Q_mod",  "Qtr_mod", "QE_mod",
                                          "QEtr_mod", "Y_mod",  "Ytr_mod"};
  EXPECT_EQ(tight.model->sampleSeriesNames(), names);
  QovSampleSeries s = tight.series();
  EXPECT_EQ(s.size(), 6u);
  ASSERT_EQ(s["Y_mod"].size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_NEAR(s["Ytr_mod"][i], 4.0 - i, 1e-12);
  }
  for (size_t j = 0; j < 3; ++j) {
    EXPECT_NEAR(s["Qtr_mod"][j], j + 1.0, 1e-12);
    EXPECT_NEAR(s["Q_mod"][j], std::exp(j + 1.0), 1e-9);
    EXPECT_NEAR(s["QEtr_mod"][j], j + 1.0, 1e-6);
    EXPECT_NEAR(s["QE_mod"][j], std::exp(j + 1.0), 1e-5);
  }

  // A wide spread still keeps the realisation in order.
  QuantileTable wide("QNormal", modelled, std::vector<double>(6, 1.0),
                     {{"quantspacing", "0.1"}, {"lambda_1", "0"},
                      {"sigma", "3"}});
  for (int run = 0; run < 20; ++run) {
    QovSampleSeries w = wide.series();
    const std::vector<double>& qetr = w["QEtr_mod"];
    ASSERT_EQ(qetr.size(), 9u);
    EXPECT_TRUE(std::is_sorted(qetr.begin(), qetr.end()));
    for (size_t j = 0; j < qetr.size(); ++j) {
      EXPECT_NEAR(w["QE_mod"][j], std::exp(qetr[j]), 1e-9 * w["QE_mod"][j]);
    }
  }
}

TEST(QuantileSeries, QuantileNormalSingleQuantileIsNormal) {
  // With one probability nothing truncates: QEtr ~ N(Qtr, sigma).
  QuantileTable m("QNormal", {99, 1, 2, 3, 4, 5}, std::vector<double>(6, 0),
                  {{"quantspacing", "0.5"}, {"sigma", "2"}});
  const int n = 1000;
  double sum = 0, squares = 0;
  for (int i = 0; i < n; ++i) {
    const double d = m.series()["QEtr_mod"].at(0) - 3.0;
    sum += d;
    squares += d * d;
  }
  const double mean = sum / n;
  // Standard errors: 0.063 for the mean, 0.045 for sd.
  EXPECT_NEAR(mean, 0.0, 0.3);
  EXPECT_NEAR(std::sqrt(squares / n - mean * mean), 2.0, 0.22);
}

}  // namespace
}  // namespace evaltest
