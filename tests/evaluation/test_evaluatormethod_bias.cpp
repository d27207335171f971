// The input-dependent bias error models against likelihoods worked out from
// their definitions: the autoregressive bias row by row, the bias with
// normal error from the full covariance SigmaB + SigmaE.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "biasmatrices.h"
#include "case_name.h"
#include "evaluation_fixture.h"

namespace evaltest {
namespace {

const double kLn2Pi = std::log(2.0 * M_PI);

double normalLogPdf(double x, double mean, double variance) {
  return -0.5 * std::log(2.0 * M_PI * variance) -
         (x - mean) * (x - mean) / (2.0 * variance);
}

// One error model over "mod", "obs" and the driver "drv", configured from
// settings as the layout does.
class BiasTable {
 public:
  BiasTable(const char* method, const std::vector<double>& modelled,
            const std::vector<double>& measured,
            const std::vector<double>& driver,
            const QovSettingsMap& settings) {
    fillTable(&table, {{"mod", modelled}, {"obs", measured}, {"drv", driver}});
    model.reset(createEvalMethod(method));
    model->setComparisonLink(QovComparisonLink(&table, "mod", "obs"));
    model->dataTable = &table;
    model->paramStore = &manager;
    captured([&] { model->setParams(settings); });
  }
  double evaluate(int first = 0, int end = -1) {
    return model->evaluate(first, end < 0 ? table.numRows() : end);
  }
  QovSampleSeries series() {
    QovSampleSeries map;
    model->createSampleSeries(&map);
    return map;
  }

  QovDataTable table;
  QovParameterManager manager;
  std::unique_ptr<QovEvaluatorMethod> model;
};

TEST(BiasErrorModels, FactoryNamesAndAnswers) {
  struct Named {
    const char* name;
    bool bias;
  };
  for (const Named& n : {Named{"Input-dependent Bias", false},
                         Named{"LogLikeliIDAR", false}, Named{"IDAR", false},
                         Named{"Input-dependent Bias and Normal Error", true},
                         Named{"LogLikeliBIAS", true}, Named{"BIAS", true}}) {
    std::unique_ptr<QovEvaluatorMethod> m(createEvalMethod(n.name));
    ASSERT_NE(m, nullptr) << n.name;
    EXPECT_EQ(dynamic_cast<QovBiasIDARLikelihoodEvaluation*>(m.get()) !=
                  nullptr,
              n.bias)
        << n.name;
    EXPECT_EQ(dynamic_cast<QovIDARLikelihoodEvaluation*>(m.get()) != nullptr,
              !n.bias)
        << n.name;
    EXPECT_TRUE(m->wantsMapParams());
    EXPECT_TRUE(m->isLogScale());
    EXPECT_TRUE(m->priorsApply());
  }
  EXPECT_EQ(createEvalMethod("idar"), nullptr);
  EXPECT_EQ(createEvalMethod("Bias"), nullptr);

  BiasTable idar("IDAR", {1}, {1}, {0}, {});
  EXPECT_EQ(idar.model->sampleSeriesNames(),
            (std::vector<std::string>{"Y_mod", "YB_mod", "Ytr_mod", "YBtr_mod",
                                      "I_mod"}));
  BiasTable bias("BIAS", {1}, {1}, {0}, {});
  EXPECT_EQ(bias.model->sampleSeriesNames(),
            (std::vector<std::string>{"Y_mod", "Ytr_mod", "YB_mod", "YBtr_mod",
                                      "YBE_mod", "YBEtr_mod", "I_mod"}));
}

// ---- Autoregressive bias ----

// e^-beta = 1/2, sigma_b2 1, kappa 1: J(u) = 3/4 + u^2.
const QovSettingsMap kIdarSettings = {{"beta", "0.6931471805599453"},
                                      {"sigma_b2", "1"},
                                      {"kappa", "1"},
                                      {"driver", "drv"}};

double jumpOf(double u) { return 0.75 + u * u; }

TEST(IDAR, LikelihoodRowByRow) {
  // e = modelled - measured: 1, 0, -1, 0.
  BiasTable t("IDAR", {3, 2, 1, 5}, {2, 2, 2, 5}, {1, 0, 2, 1}, kIdarSettings);
  const double expected = normalLogPdf(1, 0, jumpOf(1)) +
                          normalLogPdf(0, 0.5, jumpOf(0)) +
                          normalLogPdf(-1, 0, jumpOf(2)) +
                          normalLogPdf(0, -0.5, jumpOf(1));
  EXPECT_EQ(captured([&] { EXPECT_NEAR(t.evaluate(), -expected, 1e-12); }),
            "");
}

TEST(IDAR, RowsWithoutMeasurementAreSkipped) {
  // Row 2 has no measurement: row 3 is conditioned on the residual of row 1.
  BiasTable t("IDAR", {3, 4, 1, 5}, {2, 2, kNaN, 6}, {1, 0, 2, 1},
              kIdarSettings);
  const double expected = normalLogPdf(1, 0, jumpOf(1)) +
                          normalLogPdf(2, 0.5, jumpOf(0)) +
                          normalLogPdf(-1, 1.0, jumpOf(1));
  EXPECT_NEAR(t.evaluate(), -expected, 1e-12);
}

TEST(IDAR, DefaultsAreAlmostIndependentNormal) {
  // beta 20: rho = 2e-9 and J = 1 - e^-40 for every row.
  QovSettingsMap settings = {{"driver", "drv"}};
  BiasTable t("IDAR", {3, 2}, {2, 2}, {5, 9}, settings);
  EXPECT_NEAR(t.evaluate(), kLn2Pi + 0.5, 1e-8);
}

TEST(IDAR, JacobianOfTheBoxCoxTransform) {
  // lambda_1 0.5, kappa 0: t(x) = 2 (sqrt(x) - 1), J = 1 - 1/4.
  QovSettingsMap settings = kIdarSettings;
  settings.erase("kappa");
  settings.insert({"lambda_1", "0.5"});
  BiasTable t("IDAR", {4, 9, 1}, {1, 4, 9}, {0, 0, 0}, settings);
  const double e0 = 2.0, e1 = 2.0, e2 = -4.0;  // 2 (sqrt(m) - sqrt(y))
  const double residuals = normalLogPdf(e0, 0, 0.75) +
                           normalLogPdf(e1, 0.5 * e0, 0.75) +
                           normalLogPdf(e2, 0.5 * e1, 0.75);
  const double jacobian = -0.5 * (std::log(1.0) + std::log(4.0) + std::log(9.0));
  EXPECT_NEAR(t.evaluate(), -(residuals + jacobian), 1e-12);
}

TEST(IDAR, JacobianSumFollowsTheRowRange) {
  QovSettingsMap settings = kIdarSettings;
  settings.erase("kappa");
  settings.insert({"lambda_1", "0.5"});
  BiasTable t("IDAR", {4, 9, 1}, {1, 4, 9}, {0, 0, 0}, settings);
  t.evaluate(0, 2);
  // Rows 0 ... 2 now: the Jacobian covers all three measurements.
  const double residuals = normalLogPdf(2, 0, 0.75) +
                           normalLogPdf(2, 1, 0.75) +
                           normalLogPdf(-4, 1, 0.75);
  const double jacobian = -0.5 * (std::log(4.0) + std::log(9.0));
  EXPECT_NEAR(t.evaluate(0, 3), -(residuals + jacobian), 1e-12);
}

TEST(IDAR, NonPositiveMeasurementDropsTheJacobianAfterOneWarning) {
  QovSettingsMap settings = kIdarSettings;
  settings.insert({"lambda_1", "0.5"});
  BiasTable t("IDAR", {1, 1, 1}, {2, -3, 4}, {0, 0, 0}, settings);
  double first = 0.0;
  EXPECT_EQ(captured([&] { first = t.evaluate(); }),
            "[Warning]: Measurement (obs=-3.000000 at index 1) is not strictly "
            "positive after adding lambda_2, so cannot account for lambda_1 in "
            "likelihood.\n");
  double second = 0.0;
  EXPECT_EQ(captured([&] { second = t.evaluate(); }), "");
  EXPECT_EQ(first, second);
}

TEST(IDAR, RangeWithoutMeasurementsAndMissingDriver) {
  BiasTable empty("IDAR", {1, 2}, {kNaN, kNaN}, {0, 0}, kIdarSettings);
  EXPECT_EQ(empty.evaluate(), 0.0);
  QovSettingsMap settings = kIdarSettings;
  settings.erase("driver");
  settings.insert({"driver", "rain"});
  BiasTable noDriver("IDAR", {3, 2}, {2, 2}, {1, 1}, settings);
  // Told once, then every call fails quietly.
  EXPECT_EQ(captured([&] { EXPECT_EQ(noDriver.evaluate(), kMax); }),
            "[Error]: Driver column rain of the error model for mod does not "
            "exist.\n");
  EXPECT_EQ(captured([&] { EXPECT_TRUE(noDriver.series().empty()); }), "");
}

TEST(IDAR, SeriesKeepMeasurementsAndContinueTheBias) {
  // sigma_b2 tiny: a simulated bias is its conditional mean rho * previous.
  QovSettingsMap settings = {{"beta", "0.6931471805599453"},
                             {"sigma_b2", "1e-14"},
                             {"driver", "drv"}};
  //        row:  0  1  2     3  4  5
  BiasTable t("IDAR", {0, 5, 4, 8, 2, 6}, {0, 3, 5, kNaN, 2, kNaN},
              {0, 0, 0, 0, 0, 0}, settings);
  const QovSampleSeries s = t.series();
  ASSERT_EQ(s.size(), 5u);
  for (const auto& entry : s) ASSERT_EQ(entry.second.size(), 5u) << entry.first;
  EXPECT_EQ(s.at("Y_mod"), (std::vector<double>{5, 4, 8, 2, 6}));
  EXPECT_EQ(s.at("Ytr_mod"), (std::vector<double>{5, 4, 8, 2, 6}));
  const std::vector<double>& yb = s.at("YB_mod");
  EXPECT_EQ(yb[0], 3.0);
  EXPECT_EQ(yb[1], 5.0);
  EXPECT_EQ(yb[3], 2.0);
  // Residual of row 2 is -1; row 3 draws b = -0.5 and shows 8 + 0.5.
  EXPECT_NEAR(yb[2], 8.5, 1e-5);
  // Row 4's residual is 0; row 5 continues from it.
  EXPECT_NEAR(yb[4], 6.0, 1e-5);
  EXPECT_EQ(s.at("YBtr_mod")[2], yb[2]);
  // Innovations on measured rows: (e - rho e_before) / sqrt(J).
  const double sd = std::sqrt(1e-14 * 0.75);
  EXPECT_NEAR(s.at("I_mod")[0], 2.0 / sd, 1e-6 / sd);
  EXPECT_NEAR(s.at("I_mod")[1], (-1.0 - 1.0) / sd, 1e-6 / sd);
}

TEST(IDAR, ZeroJumpDeviationStandardisesByOne) {
  // sigma_b2 0 and kappa 0: sd 0, so innovations are not divided at all.
  QovSettingsMap settings = {{"beta", "0.6931471805599453"},
                             {"sigma_b2", "0"},
                             {"driver", "drv"}};
  BiasTable t("IDAR", {0, 5, 4, 7}, {0, 3, 5, kNaN}, {0, 0, 0, 0}, settings);
  const std::vector<double> innovations = t.series().at("I_mod");
  ASSERT_EQ(innovations.size(), 3u);
  EXPECT_NEAR(innovations[0], 2.0, 1e-12);
  EXPECT_NEAR(innovations[1], -1.0 - 0.5 * 2.0, 1e-12);
  EXPECT_TRUE(std::isfinite(innovations[2]));
}

TEST(IDAR, PredictiveSeriesSimulateEveryRow) {
  BiasTable t("IDAR", {0, 5, 4, 8}, {0, 3, 5, 7}, {0, 1, 2, 3},
              kIdarSettings);
  t.model->comparisonLink.predictive = true;
  const QovSampleSeries s = t.series();
  ASSERT_EQ(s.at("YB_mod").size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(std::isfinite(s.at("YB_mod")[i]));
    EXPECT_TRUE(std::isfinite(s.at("I_mod")[i]));
    // The draws replace the measurements, so the bias is Ytr - YBtr.
    EXPECT_NE(s.at("YB_mod")[i], (std::vector<double>{3, 5, 7})[i]);
  }
}

// ---- Bias with normal error ----

struct BiasParams {
  double sb, beta, kappa, p, se, kappaE;
};

// ln N(r; 0, SigmaB + SigmaE) from the definitions: the bias starts at its
// stationary variance and each step adds J(u); covariances decay by e^-beta
// per position.
double referenceLogDensity(const std::vector<double>& r,
                           const std::vector<double>& I, const BiasParams& q) {
  const int n = static_cast<int>(r.size());
  std::vector<double> d(n);
  double previous = q.sb;
  for (int i = 0; i < n; ++i) {
    const double jump = q.sb * (1 - std::exp(-2 * q.beta)) +
                        std::pow(I[i] * std::pow(q.kappa, q.p + 1), 2);
    previous = previous * std::exp(-2 * q.beta) + jump;
    d[i] = previous;
  }
  Eigen::MatrixXd sigma(n, n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      sigma(i, j) = d[std::min(i, j)] * std::exp(-q.beta * std::abs(i - j));
    }
    sigma(i, i) += q.se + std::pow(q.kappaE * I[i], 2);
  }
  const Eigen::FullPivLU<Eigen::MatrixXd> lu(sigma);
  const Eigen::VectorXd x = Eigen::Map<const Eigen::VectorXd>(r.data(), n);
  const double quadratic = x.dot(lu.solve(x));
  return -0.5 * std::log(lu.determinant()) - 0.5 * quadratic - 0.5 * n * kLn2Pi;
}

std::vector<double> slice(const std::vector<double>& v, int start, int length) {
  return std::vector<double>(v.begin() + start, v.begin() + start + length);
}

// Eight measured rows; residuals (measured - modelled) and inputs below.
class BiasLikelihood : public testing::Test {
 protected:
  QovSettingsMap settings(const char* kernel) const {
    return {{"sigma_b2", "1.5"}, {"beta", "0.3"},    {"sigma_e2", "0.4"},
            {"kappa", "0.5"},    {"pi", "0.5"},      {"kappa_e", "0.2"},
            {"driver", "drv"},   {"max_kernel_size", kernel}};
  }
  std::vector<double> measured() const {
    std::vector<double> y(modelled.size());
    for (size_t i = 0; i < y.size(); ++i) y[i] = modelled[i] + residuals[i];
    return y;
  }
  double windowed(int rows, int k) const {
    const std::vector<double> r = slice(residuals, 0, rows);
    const std::vector<double> I = slice(inputs, 0, rows);
    double total = referenceLogDensity(slice(r, 0, k + 1), I, params);
    for (int i = 1; i <= rows - k - 1; ++i) {
      total += referenceLogDensity(slice(r, i, k + 1), slice(I, i, k + 1),
                                   params) -
               referenceLogDensity(slice(r, i, k), slice(I, i, k), params);
    }
    return total;
  }

  const std::vector<double> modelled = {2, 3, 4, 5, 6, 5, 4, 3};
  const std::vector<double> residuals = {0.5, -0.3, 1.2, 0.8,
                                         -0.6, 0.1, 0.9, -1.1};
  const std::vector<double> inputs = {1, 0, 2.5, 1.5, 0.2, 3, 0.7, 1};
  const BiasParams params = {1.5, 0.3, 0.5, 0.5, 0.4, 0.2};
};

TEST_F(BiasLikelihood, WholeSeriesWhenItFitsTheKernel) {
  BiasTable t("BIAS", modelled, measured(), inputs, settings("10"));
  EXPECT_EQ(captured([&] {
              EXPECT_NEAR(t.evaluate(),
                          -referenceLogDensity(residuals, inputs, params),
                          1e-10);
            }),
            "");
}

TEST_F(BiasLikelihood, SlidingWindows) {
  // K = 4, W = 5: the first window, then three conditional densities.
  BiasTable t("BIAS", modelled, measured(), inputs, settings("4"));
  EXPECT_NEAR(t.evaluate(), -windowed(8, 4), 1e-10);
  // A second evaluation with the kept storage gives the same value.
  EXPECT_NEAR(t.evaluate(), -windowed(8, 4), 1e-10);
  // Kernel sizes below 4 count as 4.
  BiasTable small("BIAS", modelled, measured(), inputs, settings("2.9"));
  EXPECT_NEAR(small.evaluate(), -windowed(8, 4), 1e-10);
  // n = K + 1: the one window is the whole series.
  BiasTable five("BIAS", slice(modelled, 0, 5), slice(measured(), 0, 5),
                 slice(inputs, 0, 5), settings("4"));
  EXPECT_NEAR(five.evaluate(),
              -referenceLogDensity(slice(residuals, 0, 5),
                                   slice(inputs, 0, 5), params),
              1e-10);
}

TEST_F(BiasLikelihood, LeadingRunOnlyButJacobianOverAllMeasuredRows) {
  // lambda_1 = 1 keeps the residuals; a gap at position 3 ends the series.
  std::vector<double> y = measured();
  y[3] = kNaN;
  QovSettingsMap s = settings("10");
  BiasTable t("BIAS", modelled, y, inputs, s);
  EXPECT_NEAR(t.evaluate(),
              -referenceLogDensity(slice(residuals, 0, 3), slice(inputs, 0, 3),
                                   params),
              1e-10);

  // lambda_1 = 0 (ln): the Jacobian term -sum ln y covers all seven.
  s.insert({"lambda_1", "0"});
  BiasTable logScale("BIAS", modelled, y, inputs, s);
  std::vector<double> r(3);
  double jacobian = 0.0;
  for (int i = 0; i < 8; ++i) {
    if (i < 3) r[i] = std::log(y[i]) - std::log(modelled[i]);
    if (i != 3) jacobian -= std::log(y[i]);
  }
  EXPECT_NEAR(logScale.evaluate(),
              -(jacobian + referenceLogDensity(r, slice(inputs, 0, 3), params)),
              1e-10);
}

// The values after the gap are told once per command with their number;
// a range that holds none after its gap tells nothing.
TEST_F(BiasLikelihood, UnscoredValuesAfterTheGapAreToldOncePerCommand) {
  std::vector<double> y = measured();
  y[3] = kNaN;
  y[6] = kNaN;
  BiasTable t("BIAS", modelled, y, inputs, settings("10"));
  const std::string told =
      "[Warning]: The error model \"BIAS\" for mod scores only the rows up "
      "to the first without both a measured and a modelled value (row 3; "
      "the rows scored begin at row 0): the 3 measured values of \"obs\" "
      "from row 3 on are left unscored.\n";
  EXPECT_EQ(captured([&] { t.evaluate(); }), told);
  EXPECT_EQ(captured([&] { t.evaluate(); }), "");
  ++t.model->commandNotes->command;
  EXPECT_EQ(captured([&] { t.evaluate(); }), told);
  ++t.model->commandNotes->command;
  EXPECT_EQ(captured([&] { t.evaluate(1, 7); }),
            "[Warning]: The error model \"BIAS\" for mod scores only the "
            "rows up to the first without both a measured and a modelled "
            "value (row 3; the rows scored begin at row 1): the 2 measured "
            "values of \"obs\" from row 3 on are left unscored.\n");
  ++t.model->commandNotes->command;
  EXPECT_EQ(captured([&] { t.evaluate(4, 7); }), "");
  ++t.model->commandNotes->command;
  t.model->comparisonLink.predictive = true;
  EXPECT_EQ(captured([&] { t.evaluate(); }), "");
}

struct RejectCase {
  const char* name;
  QovSettingsMap settings;
};

class BiasRejects : public testing::TestWithParam<RejectCase> {};

// Parameters outside their ranges, and values that would make the
// likelihood NaN, give the failure value.
TEST_P(BiasRejects, GivesTheFailureValue) {
  BiasTable t("BIAS", {2, 3, 4}, {2.5, 2.7, 5.2}, {1, kNaN, 2},
              GetParam().settings);
  EXPECT_EQ(captured([&] { EXPECT_EQ(t.evaluate(0, 1), kMax); }), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BiasRejects,
    testing::Values(
        RejectCase{"Defaults", {{"driver", "drv"}}},
        RejectCase{"BetaHigh", {{"driver", "drv"}, {"beta", "10.5"}}},
        RejectCase{"BetaLow", {{"driver", "drv"}, {"beta", "0.0009"}}},
        RejectCase{"ErrorVarianceTiny",
                   {{"driver", "drv"}, {"beta", "1"}, {"sigma_e2", "1e-9"}}},
        RejectCase{"BiasVarianceTiny",
                   {{"driver", "drv"}, {"beta", "1"}, {"sigma_b2", "1e-9"}}},
        RejectCase{"NegativeKappa",
                   {{"driver", "drv"}, {"beta", "1"}, {"kappa", "-1"}}},
        RejectCase{"NegativeKappaE",
                   {{"driver", "drv"}, {"beta", "1"}, {"kappa_e", "-0.1"}}},
        RejectCase{"NaNVariance",
                   {{"driver", "drv"}, {"beta", "1"}, {"sigma_b2", "nan"}}}),
    qovtest::CaseName());

TEST(BiasModel, MissingDriverValueGivesTheFailureValueNotNaN) {
  BiasTable t("BIAS", {2, 3, 4}, {2.5, 2.7, 5.2}, {1, kNaN, 2},
              {{"driver", "drv"}, {"beta", "1"}});
  EXPECT_EQ(t.evaluate(), kMax);
}

TEST(BiasModel, NoDriverColumnOrNothingMeasured) {
  BiasTable noDriver("BIAS", {2, 3}, {2.5, 2.7}, {1, 1}, {{"beta", "1"}});
  EXPECT_EQ(captured([&] { EXPECT_TRUE(noDriver.series().empty()); }),
            "[Error]: The error model for mod needs a driver column.\n");
  EXPECT_EQ(captured([&] { EXPECT_EQ(noDriver.evaluate(), kMax); }), "");
  // Nothing measured from the first row on: only the Jacobian, here 0.
  BiasTable gap("BIAS", {2, 3}, {kNaN, 2.7}, {1, 1},
                {{"driver", "drv"}, {"beta", "1"}, {"lambda_1", "0"}});
  EXPECT_EQ(gap.evaluate(0, 1), 0.0);
  // The next range has its own Jacobian: -(0 - 1) ln 2.7.
  EXPECT_NEAR(gap.evaluate(1, 2),
              std::log(2.7) -
                  normalLogPdf(std::log(2.7) - std::log(3.0), 0.0, 2.0),
              1e-12);
}

// Twenty rows, rows 1 ... 12 measured. A tiny error variance pins the bias
// to the residuals on the measured positions.
class BiasSeries : public testing::Test {
 protected:
  BiasSeries() {
    for (int r = 0; r < 20; ++r) {
      modelled.push_back(10.0 + r);
      measured.push_back(r >= 1 && r <= 12 ? 10.0 + r + std::sin(r) : kNaN);
      driver.push_back(0.5 * (r % 3));
    }
  }
  QovSettingsMap settings = {{"driver", "drv"},
                             {"beta", "0.5"},
                             {"sigma_e2", "1e-8"},
                             {"kappa", "0.1"}};
  std::vector<double> modelled, measured, driver;
};

TEST_F(BiasSeries, ConditionalDrawThenForecast) {
  std::srand(99);
  BiasTable t("BIAS", modelled, measured, driver, settings);
  QovSampleSeries s;
  EXPECT_EQ(captured([&] { s = t.series(); }), "");
  ASSERT_EQ(s.size(), 7u);
  for (const auto& entry : s) {
    ASSERT_EQ(entry.second.size(), 20u) << entry.first;
    EXPECT_EQ(entry.second[19], 0.0) << entry.first;
  }
  const std::vector<double>& yb = s.at("YB_mod");
  const std::vector<double>& ybe = s.at("YBE_mod");
  const std::vector<double>& ybtr = s.at("YBtr_mod");
  const std::vector<double>& ytr = s.at("Ytr_mod");
  for (int k = 0; k < 19; ++k) EXPECT_EQ(s.at("Y_mod")[k], modelled[k + 1]);
  for (int k = 0; k < 12; ++k) {
    EXPECT_EQ(ybe[k], measured[k + 1]) << k;
    EXPECT_NEAR(yb[k], measured[k + 1], 1e-3) << k;
  }
  EXPECT_EQ(s.at("I_mod")[0], 0.0);
  // Forecast: each bias step continues from the position before.
  const double rho = std::exp(-0.5);
  for (int g = 12; g < 19; ++g) {
    EXPECT_TRUE(std::isfinite(ybe[g])) << g;
    const double jump = (1.0 - std::exp(-1.0)) + std::pow(0.1 * driver[g + 1], 2);
    const double innovation =
        ((ybtr[g] - ytr[g]) - rho * (ybtr[g - 1] - ytr[g - 1])) /
        std::sqrt(jump);
    EXPECT_NEAR(s.at("I_mod")[g], innovation, 1e-9) << g;
    // The error (sd 1e-4) goes into YBE only, on top of the bias.
    EXPECT_NEAR(s.at("YBEtr_mod")[g], ybtr[g], 1e-3) << g;
    EXPECT_NEAR(ybe[g], yb[g], 1e-3) << g;
    EXPECT_NE(s.at("YBEtr_mod")[g], ybtr[g]) << g;
  }
}

TEST_F(BiasSeries, PredictiveModeForecastsEveryRow) {
  BiasTable t("BIAS", modelled, measured, driver, settings);
  t.model->comparisonLink.predictive = true;
  const QovSampleSeries s = t.series();
  ASSERT_EQ(s.size(), 7u);
  const std::vector<double>& ybe = s.at("YBE_mod");
  for (int k = 0; k < 19; ++k) {
    EXPECT_TRUE(std::isfinite(ybe[k])) << k;
    EXPECT_TRUE(std::isfinite(s.at("I_mod")[k])) << k;
  }
  // The first bias starts from 0.
  EXPECT_NEAR(s.at("I_mod")[0],
              (s.at("YBtr_mod")[0] - s.at("Ytr_mod")[0]) /
                  std::sqrt(1.0 - std::exp(-1.0) + std::pow(0.1 * driver[1], 2)),
              1e-9);
}

TEST_F(BiasSeries, DrawDoesNotDependOnTheWindow) {
  // Every row measured, an even window and a slow bias: the draw comes
  // from the exact conditional distribution, whatever the window.
  for (int r = 0; r < 20; ++r) measured[r] = 10.0 + r + std::sin(r);
  for (const char* beta : {"0.002", "0.5"}) {
    QovSettingsMap windowed = settings;
    windowed.erase("beta");
    windowed.insert({{"max_kernel_size", "5"}, {"beta", beta}});
    BiasTable t("BIAS", modelled, measured, driver, windowed);
    QovSampleSeries s;
    EXPECT_EQ(captured([&] { s = t.series(); }), "");
    ASSERT_EQ(s.size(), 7u) << beta;
    for (int k = 0; k < 19; ++k) {
      EXPECT_NEAR(s.at("YB_mod")[k], measured[k + 1], 1e-3) << beta << k;
    }
  }
}

// The conditional draw against the distribution worked out densely: the
// bias given d has covariance V = (SigmaB^-1 + SigmaE^-1)^-1 and mean
// V SigmaE^-1 d, with SigmaB inverted by a general LU inversion.
TEST(ConditionalBias, DrawHasTheExactMeanAndCovariance) {
  const std::vector<double> inputs = {0.5, 0, 2, 1, 0.3};
  const std::vector<double> d = {0.4, -0.2, 1.1, 0.3, -0.6};
  const double sb = 1.5, beta = 0.002, kappa = 0.4, p = 1, se = 0.3,
               kappaE = 0.2;
  const int n = static_cast<int>(inputs.size());
  const Eigen::MatrixXd sigmaB = makeSigmaBMatrix(inputs, sb, beta, kappa, p);
  Eigen::MatrixXd errorPrecision = Eigen::MatrixXd::Zero(n, n);
  Eigen::VectorXd dv(n);
  for (int i = 0; i < n; ++i) {
    errorPrecision(i, i) = 1.0 / (se + std::pow(kappaE * inputs[i], 2));
    dv[i] = d[i];
  }
  const Eigen::MatrixXd v =
      (sigmaB.fullPivLu().inverse() + errorPrecision).inverse();
  const Eigen::VectorXd mean = v * errorPrecision * dv;

  std::vector<double> bias;
  // z = 0 gives the mean itself.
  ASSERT_TRUE(drawConditionalBias(inputs, d, sb, beta, kappa, p, se, kappaE,
                                  std::vector<double>(n, 0.0), &bias));
  for (int i = 0; i < n; ++i) EXPECT_NEAR(bias[i], mean[i], 1e-9) << i;

  // 20000 draws: standard errors below 0.006 for every mean and covariance
  // entry here, and the tolerances are 7 of them.
  std::mt19937 engine(7);
  std::normal_distribution<double> normal;
  const int draws = 20000;
  Eigen::VectorXd sum = Eigen::VectorXd::Zero(n);
  Eigen::MatrixXd products = Eigen::MatrixXd::Zero(n, n);
  std::vector<double> z(n);
  for (int s = 0; s < draws; ++s) {
    for (double& value : z) value = normal(engine);
    ASSERT_TRUE(drawConditionalBias(inputs, d, sb, beta, kappa, p, se, kappaE,
                                    z, &bias));
    const Eigen::VectorXd b = Eigen::Map<Eigen::VectorXd>(bias.data(), n) - mean;
    sum += b;
    products += b * b.transpose();
  }
  const Eigen::VectorXd sampleMean = sum / draws;
  const Eigen::MatrixXd sampleCovariance = products / draws;
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(sampleMean[i], 0.0, 0.04) << i;
    for (int j = 0; j < n; ++j) {
      EXPECT_NEAR(sampleCovariance(i, j), v(i, j), 0.04) << i << "," << j;
    }
  }
}

TEST(ConditionalBias, RefusesWhatCannotBeDrawn) {
  std::vector<double> bias;
  const std::vector<double> one = {1.0};
  // No jump variance (sigma_b2 0, kappa 0): no precision.
  EXPECT_FALSE(drawConditionalBias({1, 1}, {0, 0}, 0, 1, 0, 0, 1, 0, {0, 0},
                                   &bias));
  EXPECT_FALSE(drawConditionalBias(one, {0, 0}, 1, 1, 0, 0, 1, 0, one, &bias));
  EXPECT_FALSE(drawConditionalBias({}, {}, 1, 1, 0, 0, 1, 0, {}, &bias));
  // One position: variance 1 / (1/sb + 1/se), mean that times d / se.
  ASSERT_TRUE(drawConditionalBias(one, {3}, 2, 1, 0, 0, 1, 0, {0.5}, &bias));
  const double variance = 1.0 / (1.0 / 2.0 + 1.0);
  EXPECT_NEAR(bias[0], variance * 3.0 + std::sqrt(variance) * 0.5, 1e-12);
}

}  // namespace
}  // namespace evaltest
