// The AR(1) error model with skew exponential power innovations against
// likelihoods worked out by hand on series of one to three rows.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "case_name.h"
#include "evaluation_fixture.h"

namespace evaltest {
namespace {

const double kLn2Pi = std::log(2.0 * M_PI);

// -ln of the standard normal density at x: the SEP density for beta 0 and
// xi 1.
double normalTerm(double x) { return 0.5 * kLn2Pi + 0.5 * x * x; }

// -ln of the SEP density for beta 0 and xi 2 (a skewed normal with mean 0
// and standard deviation 1), written out from its definition.
double skewedNormalTerm(double x) {
  const double xi = 2.0;
  const double m1 = std::sqrt(2.0 / M_PI);
  const double mu = m1 * (xi - 1.0 / xi);
  const double sd = std::sqrt((1.0 - m1 * m1) * (xi * xi + 1.0 / (xi * xi)) +
                              2.0 * m1 * m1 - 1.0);
  const double z = mu + sd * x;
  const double a = z >= 0 ? z / xi : z * xi;
  return -(std::log(2.0 * sd / (xi + 1.0 / xi)) - 0.5 * kLn2Pi - 0.5 * a * a);
}

class ARSEPTable {
 public:
  ARSEPTable(const std::vector<double>& modelled,
             const std::vector<double>& measured,
             const QovSettingsMap& settings = QovSettingsMap()) {
    fillTable(&table, {{"mod", modelled}, {"obs", measured}});
    model.reset(createEvalMethod("ARSEP"));
    model->setComparisonLink(QovComparisonLink(&table, "mod", "obs"));
    model->dataTable = &table;
    model->paramStore = &manager;
    printed = captured([&] { model->setParams(settings); });
  }
  double evaluate(int first = 0, int end = -1) {
    return model->evaluate(first, end < 0 ? table.numRows() : end);
  }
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

TEST(ARSEPFactory, NamesCreateTheModel) {
  for (const char* name : {"AR1 with SEP innovations", "LogLikeliARSEP",
                           "ARSEP"}) {
    std::unique_ptr<QovEvaluatorMethod> m(createEvalMethod(name));
    ASSERT_NE(dynamic_cast<QovARSEPLikelihoodEvaluation*>(m.get()), nullptr)
        << name;
    EXPECT_TRUE(m->wantsMapParams());
    EXPECT_FALSE(m->wantsFileParams());
    EXPECT_TRUE(m->isLogScale());
    EXPECT_TRUE(m->priorsApply());
  }
  EXPECT_EQ(createEvalMethod("arsep"), nullptr);
}

struct ScoreCase {
  const char* name;
  std::vector<double> modelled;
  std::vector<double> measured;
  QovSettingsMap settings;
  double expected;
};

class ARSEPScore : public testing::TestWithParam<ScoreCase> {};

TEST_P(ARSEPScore, MatchesTheHandValue) {
  const ScoreCase& c = GetParam();
  ARSEPTable m(c.modelled, c.measured, c.settings);
  EXPECT_EQ(captured([&] { EXPECT_NEAR(m.evaluate(), c.expected, 1e-12); }),
            "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ARSEPScore,
    testing::Values(
        // Defaults: independent standard normal residuals.
        ScoreCase{"Defaults", {1}, {2}, {}, normalTerm(1)},
        // Residuals 1, 2, 0: innovations 1, 2 - 0.5, 0 - 1.
        ScoreCase{"Autoregression", {1, 1, 1}, {2, 3, 1}, {{"fi", "0.5"}},
                  normalTerm(1) + normalTerm(1.5) + normalTerm(-1)},
        // A row without a pair leaves the previous residual as it was.
        ScoreCase{"SkippedRowKeepsPrevious", {1, 1, 1}, {2, kNaN, 3},
                  {{"fi", "0.5"}}, normalTerm(1) + normalTerm(1.5)},
        // Scale 1 + 0.5 * 2 = 2 for residual 2.
        ScoreCase{"ScaleGrowsWithModel", {2}, {4}, {{"sigma_1", "0.5"}},
                  normalTerm(1) + std::log(2.0)},
        // Scale 1 + 0.5 * 2^2 = 3 for residual 3.
        ScoreCase{"ScalePower", {2}, {5}, {{"sigma_1", "0.5"}, {"mu", "2"}},
                  normalTerm(1) + std::log(3.0)},
        // A negative transformed model value adds nothing to the scale.
        ScoreCase{"NegativeModelKeepsSigma0", {-1}, {0.5}, {{"sigma_1", "0.5"}},
                  normalTerm(1.5)},
        ScoreCase{"SmallSigma0", {1}, {2}, {{"sigma_0", "0.5"}},
                  normalTerm(2) + std::log(0.5)},
        // A scale that is not positive is replaced by 1: sigma_0 -1 (or 0)
        // with sigma_1 0 scores residual 1 as the defaults do.
        ScoreCase{"NegativeScaleTakesOne", {1}, {2}, {{"sigma_0", "-1"}},
                  normalTerm(1)},
        ScoreCase{"ZeroScaleTakesOne", {1}, {2}, {{"sigma_0", "0"}},
                  normalTerm(1)},
        // The purely proportional error: scale 0.5 * 4 = 2 for residual 2;
        // at a modelled 0 the scale 0 is replaced by 1 (residual 1.5).
        ScoreCase{"ProportionalScale", {4, 0}, {6, 1.5},
                  {{"sigma_0", "0"}, {"sigma_1", "0.5"}},
                  normalTerm(1) + std::log(2.0) + normalTerm(1.5)},
        // sigma_0 -1, sigma_1 1: scale -1 + 3 = 2 for residual 2; at a
        // modelled 0.5 the scale -0.5 is replaced by 1 (residual 1).
        ScoreCase{"NegativeConstantPartWithSlope", {3, 0.5}, {5, 1.5},
                  {{"sigma_0", "-1"}, {"sigma_1", "1"}},
                  normalTerm(1) + std::log(2.0) + normalTerm(1)},
        // beta 1: the Laplace density with variance 1, exp(-sqrt2 |x|)/sqrt2.
        ScoreCase{"Laplace", {1}, {2}, {{"beta", "1"}},
                  0.5 * std::log(2.0) + std::sqrt(2.0)},
        ScoreCase{"SkewedAbove", {1}, {2}, {{"xi", "2"}}, skewedNormalTerm(1)},
        ScoreCase{"SkewedBelow", {3}, {1}, {{"xi", "2"}},
                  skewedNormalTerm(-2)},
        // lambda_1 0.5: t(4) = 2, t(1) = 0; Jacobian -0.5 ln 4.
        ScoreCase{"BoxCox", {1}, {4}, {{"lambda_1", "0.5"}},
                  normalTerm(2) + std::log(2.0)},
        // With lambda_2 5: t(11) = 6, t(4) = 4; Jacobian -0.5 ln 16.
        ScoreCase{"BoxCoxShift", {4}, {11},
                  {{"lambda_1", "0.5"}, {"lambda_2", "5"}},
                  normalTerm(2) + 2.0 * std::log(2.0)},
        ScoreCase{"NoPairs", {1, 2}, {kNaN, kNaN}, {{"lambda_1", "0.5"}},
                  0.0}),
    qovtest::CaseName());

TEST(ARSEPScore, JacobianFollowsTheRowRange) {
  ARSEPTable m({1, 1}, {4, kNaN}, {{"lambda_1", "0.5"}});
  EXPECT_NEAR(m.evaluate(0, 1), normalTerm(2) + std::log(2.0), 1e-12);
  // A range without pairs has no Jacobian term either.
  EXPECT_NEAR(m.evaluate(1, 2), 0.0, 1e-12);
  EXPECT_NEAR(m.evaluate(0, 1), normalTerm(2) + std::log(2.0), 1e-12);
}

TEST(ARSEPScore, NonPositiveMeasurementDropsTheJacobianForGood) {
  ARSEPTable m({1, 1}, {-3, 4}, {{"lambda_1", "0.5"}});
  double first = 0;
  EXPECT_EQ(captured([&] { first = m.evaluate(); }),
            "[Warning]: Measurement (obs=-3.000000 at index 0) is not strictly "
            "positive after adding lambda_2, so cannot account for lambda_1 "
            "in likelihood.\n");
  // t(-3) is taken at the smallest positive double: -2; t(4) = 2, t(1) = 0.
  EXPECT_NEAR(first, normalTerm(-2) + normalTerm(2), 1e-6);
  double again = 0;
  EXPECT_EQ(captured([&] { again = m.evaluate(); }), "");
  EXPECT_EQ(again, first);
}

TEST(ARSEPScore, WhatCannotBeComputedFails) {
  ARSEPTable infinite({kInf}, {2});
  EXPECT_EQ(infinite.evaluate(), kMax);
  // beta -1 has no distribution: the shape constants are not numbers.
  ARSEPTable shapeless({1}, {2}, {{"beta", "-1"}});
  EXPECT_EQ(shapeless.evaluate(), kMax);
  ARSEPTable untabled({1}, {2});
  untabled.model->dataTable = nullptr;
  EXPECT_EQ(untabled.evaluate(), kMax);
}

// A skewness or kurtosis the distribution cannot take fails the evaluation
// it is given to, also when it follows a parameter, and gives no series.
TEST(ARSEPScore, ShapeOutsideTheDistributionFails) {
  QovDataTable table;
  fillTable(&table, {{"mod", {1}}, {"obs", {2}}});
  QovParameterManager manager;
  manager.initParam("xi", "mod", 1.0);
  manager.initParam("beta", "mod", 0.0);
  std::unique_ptr<QovEvaluatorMethod> m(createEvalMethod("ARSEP"));
  m->setComparisonLink(QovComparisonLink(&table, "mod", "obs"));
  m->dataTable = &table;
  m->paramStore = &manager;
  captured([&] { m->setParams({}); });
  const double nan = std::nan("");
  const struct {
    double xi;
    double beta;
  } invalid[] = {{-2, 0}, {0, 0}, {nan, 0}, {kInf, 0},
                 {1, -1}, {1, -3}, {1, nan}, {1, kInf}};
  for (const auto& c : invalid) {
    manager.setPlainValues({c.xi, c.beta});
    m->updateDynamicParams();
    EXPECT_EQ(m->evaluate(0, 1), kMax) << c.xi << " " << c.beta;
    QovSampleSeries s;
    EXPECT_NE(captured([&] { m->createSampleSeries(&s); }), "");
    EXPECT_TRUE(s.empty());
    manager.setPlainValues({1.0, 0.0});
    m->updateDynamicParams();
    EXPECT_NEAR(m->evaluate(0, 1), normalTerm(1), 1e-12);
  }
}

TEST(ARSEPBinding, BindsItsKeysInOrder) {
  ARSEPTable m({1}, {2},
               {{"lambda_2", "0"}, {"lambda_1", "1"}, {"mu", "1"},
                {"fi", "0"}, {"xi", "1"}, {"beta", "0"}, {"sigma_1", "0"},
                {"sigma_0", "1"}, {"sigma", "9"}});
  EXPECT_EQ(m.printed,
            "Evaluation parameter sigma_0 for mod is static.\n"
            "Evaluation parameter sigma_1 for mod is static.\n"
            "Evaluation parameter beta for mod is static.\n"
            "Evaluation parameter xi for mod is static.\n"
            "Evaluation parameter fi for mod is static.\n"
            "Evaluation parameter mu for mod is static.\n"
            "Evaluation parameter lambda_1 for mod is static.\n"
            "Evaluation parameter lambda_2 for mod is static.\n");
}

TEST(ARSEPBinding, DynamicParametersFollowTheStore) {
  QovDataTable table;
  fillTable(&table, {{"mod", {1, 1}}, {"obs", {2, 3}}});
  QovParameterManager manager;
  manager.initParam("fi", "mod", 0.0);
  std::unique_ptr<QovEvaluatorMethod> m(createEvalMethod("ARSEP"));
  m->setComparisonLink(QovComparisonLink(&table, "mod", "obs"));
  m->dataTable = &table;
  m->paramStore = &manager;
  EXPECT_EQ(captured([&] { m->setParams({{"beta", "1"}}); }),
            "Evaluation parameter beta for mod is static.\n"
            "Evaluation parameter fi for mod is updated dynamically.\n");
  const double laplace = 0.5 * std::log(2.0);
  EXPECT_NEAR(m->evaluate(0, 2), 2 * laplace + std::sqrt(2.0) * 3, 1e-12);
  manager.setPlainValues({0.5});
  m->updateDynamicParams();
  // Innovations 1 and 2 - 0.5.
  EXPECT_NEAR(m->evaluate(0, 2), 2 * laplace + std::sqrt(2.0) * 2.5, 1e-12);
}

TEST(ARSEPSeries, MeasuredRowsKeepTheirValuesAndCarryTheResidual) {
  const double e = std::exp(1.0);
  // lambda_1 0: the modelled e is 1 on the transformed scale; measured e^2
  // and e^3 give residuals 1 and 2.
  ARSEPTable m({99, e, e, e, e, e}, {99, e * e, kNaN, e * e * e, kNaN, kNaN},
               {{"lambda_1", "0"}, {"fi", "0.5"}});
  const std::vector<std::string> names = {"Y_mod", "YB_mod", "Ytr_mod",
                                          "YBtr_mod", "I_mod"};
  EXPECT_EQ(m.model->sampleSeriesNames(), names);
  QovSampleSeries s = m.series();
  EXPECT_EQ(s.size(), 5u);
  for (const std::string& name : names) ASSERT_EQ(s[name].size(), 5u) << name;
  std::vector<double> residual(5);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(s["Y_mod"][i], e);
    EXPECT_NEAR(s["Ytr_mod"][i], 1.0, 1e-12);
    residual[i] = s["YBtr_mod"][i] - s["Ytr_mod"][i];
    EXPECT_NEAR(s["YB_mod"][i], std::exp(s["YBtr_mod"][i]),
                1e-9 * s["YB_mod"][i]);
  }
  EXPECT_EQ(s["YB_mod"][0], e * e);
  EXPECT_EQ(s["YB_mod"][2], e * e * e);
  EXPECT_NEAR(residual[0], 1.0, 1e-12);
  EXPECT_NEAR(residual[2], 2.0, 1e-12);
  // Each innovation is the residual less fi times the one before.
  EXPECT_NEAR(s["I_mod"][0], 1.0, 1e-12);
  for (size_t i = 1; i < 5; ++i) {
    EXPECT_NEAR(s["I_mod"][i], residual[i] - 0.5 * residual[i - 1], 1e-12)
        << i;
  }
}

// Predictive mode simulates every row: an AR(1) series with standard
// normal innovations, lag-one correlation fi and variance 1 / (1 - fi^2).
TEST(ARSEPSeries, PredictiveSeriesIsAnAutoregression) {
  const int n = 4001;
  ARSEPTable m(std::vector<double>(n, 0.0), std::vector<double>(n, 0.0),
               {{"fi", "0.5"}});
  m.model->comparisonLink.predictive = true;
  QovSampleSeries s = m.series();
  const std::vector<double>& ybtr = s["YBtr_mod"];
  const std::vector<double>& innovations = s["I_mod"];
  ASSERT_EQ(ybtr.size(), static_cast<size_t>(n - 1));
  double previous = 0, sumI = 0, sumI2 = 0, sumE2 = 0, sumLag = 0;
  for (size_t i = 0; i < ybtr.size(); ++i) {
    EXPECT_NEAR(innovations[i], ybtr[i] - 0.5 * previous, 1e-12);
    sumI += innovations[i];
    sumI2 += innovations[i] * innovations[i];
    sumE2 += ybtr[i] * ybtr[i];
    sumLag += ybtr[i] * previous;
    previous = ybtr[i];
  }
  const double count = ybtr.size();
  // Standard errors about 0.016 for the innovations' mean and spread,
  // 0.03 for the variance and 0.015 for the correlation.
  EXPECT_NEAR(sumI / count, 0.0, 0.1);
  EXPECT_NEAR(std::sqrt(sumI2 / count), 1.0, 0.1);
  EXPECT_NEAR(sumE2 / count, 4.0 / 3.0, 0.2);
  EXPECT_NEAR(sumLag / sumE2, 0.5, 0.1);
}

TEST(ARSEPSeries, ScaleIsReplacedOnlyWhenZero) {
  // A negative scale is used as it is: the innovation is minus the residual.
  ARSEPTable negative({0, 0, 0, 0}, {0, 0, 0, 0}, {{"sigma_0", "-1"}});
  negative.model->comparisonLink.predictive = true;
  QovSampleSeries s = negative.series();
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(s["I_mod"][i], -s["YBtr_mod"][i]);
    EXPECT_NE(s["YBtr_mod"][i], 0.0);
  }
  // A zero scale: no residual, and the innovation divides by 1.
  ARSEPTable zero({0, 0, 0, 0}, {0, 0, 0, 0}, {{"sigma_0", "0"}});
  zero.model->comparisonLink.predictive = true;
  s = zero.series();
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(s["YBtr_mod"][i], 0.0);
    EXPECT_EQ(s["I_mod"][i], 0.0);
  }
}

}  // namespace
}  // namespace evaltest
