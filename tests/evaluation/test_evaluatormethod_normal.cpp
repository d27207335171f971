// The Nash-Sutcliffe and the normal likelihood error models against values
// worked out by hand.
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

// One error model over a table of modelled ("mod") and measured ("obs")
// values, configured from settings as the layout does.
class ErrorModelTable {
 public:
  ErrorModelTable(const char* method, const std::vector<double>& modelled,
                  const std::vector<double>& measured,
                  const QovSettingsMap& settings = QovSettingsMap()) {
    fillTable(&table, {{"mod", modelled}, {"obs", measured}});
    model.reset(createEvalMethod(method));
    model->setComparisonLink(QovComparisonLink(&table, "mod", "obs"));
    model->dataTable = &table;
    model->paramStore = &manager;
    captured([&] { model->setParams(settings); });
  }
  double evaluate(int first = 0, int end = -1) {
    return model->evaluate(first, end < 0 ? table.numRows() : end);
  }

  QovDataTable table;
  QovParameterManager manager;
  std::unique_ptr<QovEvaluatorMethod> model;
};

struct ScoreCase {
  const char* name;
  const char* method;
  std::vector<double> modelled;
  std::vector<double> measured;
  QovSettingsMap settings;
  double expected;
};

class ErrorModelScore : public testing::TestWithParam<ScoreCase> {};

TEST_P(ErrorModelScore, MatchesTheHandValue) {
  const ScoreCase& c = GetParam();
  ErrorModelTable m(c.method, c.modelled, c.measured, c.settings);
  EXPECT_EQ(captured([&] { EXPECT_NEAR(m.evaluate(), c.expected, 1e-12); }),
            "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorModelScore,
    testing::Values(
        // SSE 1, mean 2, SST 2.
        ScoreCase{"NashSutcliffe", "NS", {1, 2, 4}, {1, 2, 3}, {}, 0.5},
        // The shift cancels in both sums.
        ScoreCase{"NashShifted", "NS", {1, 2, 4}, {1, 2, 3},
                  {{"lambda_2", "10"}}, 0.5},
        // Missing values do not count.
        ScoreCase{"NashSkipsMissing", "NS", {1, kNaN, 2, 4}, {1, 7, 2, 3}, {},
                  0.5},
        // ln: t = 0, ln 2, ln 4 against 0, ln 2, ln 3; mean ln 6 / 3.
        ScoreCase{"NashLog", "NS", {1, 2, 4}, {1, 2, 3}, {{"lambda_1", "0"}},
                  std::pow(std::log(4.0 / 3.0), 2) /
                      (std::pow(std::log(6.0) / 3.0, 2) +
                       std::pow(std::log(2.0) - std::log(6.0) / 3.0, 2) +
                       std::pow(std::log(3.0) - std::log(6.0) / 3.0, 2))},
        ScoreCase{"NashNoRows", "NS", {kNaN}, {1}, {}, 0.0},
        ScoreCase{"NormalOnePoint", "Normal", {1}, {2}, {},
                  0.5 * kLn2Pi + 0.5},
        // sigma 2: residuals -1 and 0, the NaN row skipped.
        ScoreCase{"NormalSigma", "Normal", {1, 3, 0}, {2, 3, kNaN},
                  {{"sigma", "2"}}, std::log(8.0 * M_PI) + 1.0 / 8.0},
        // lambda_1 0.5: t(4) = 2, t(1) = 0; Jacobian ln 4 * (0.5 - 1).
        ScoreCase{"NormalBoxCox", "Normal", {1}, {4}, {{"lambda_1", "0.5"}},
                  std::log(2.0) + 0.5 * kLn2Pi + 2.0},
        // Censored: ln Phi((t(0.1) - t(0.1)) / 1) = ln 0.5; the Jacobian uses
        // LOQ / 2 = 0.05 in place of the measured 0.02.
        ScoreCase{"NormalCensored", "Normal", {0.1}, {0.02},
                  {{"lambda_1", "0.5"}, {"LOQ", "0.1"}},
                  0.5 * std::log(0.05) + std::log(2.0)},
        // Censored with lambda_1 1: (0.1 - 1.1) / 2 = -0.5.
        ScoreCase{"NormalCensoredSigma", "Normal", {1.1}, {0.1},
                  {{"sigma", "2"}, {"LOQ", "0.1"}},
                  -std::log(0.5 * std::erfc(0.5 / std::sqrt(2.0)))}),
    qovtest::CaseName());

TEST(ErrorModelRange, OnlyTheRowsOfTheRangeCount) {
  ErrorModelTable ns("NS", {9, 1, 2, 4, 9}, {0, 1, 2, 3, 0});
  EXPECT_NEAR(ns.evaluate(1, 4), 0.5, 1e-12);
  EXPECT_EQ(ns.evaluate(3, 3), 0.0);
  EXPECT_EQ(ns.evaluate(4, 2), 0.0);
  ErrorModelTable normal("Normal", {9, 1, 9}, {0, 2, 0});
  EXPECT_NEAR(normal.evaluate(1, 2), 0.5 * kLn2Pi + 0.5, 1e-12);
  // Ranges past either end of the table are cut to it.
  // Rows 0 ... 4: SSE 81 + 1 + 81, mean 1.2, SST 6.8.
  EXPECT_NEAR(ns.evaluate(-3, 50), 163.0 / 6.8, 1e-9);
}

// Measured values without spread leave the efficiency undefined: the
// failure value, with one warning per row range.
TEST(NashSutcliffe, NoSpreadInTheMeasurementsFails) {
  ErrorModelTable ns("NS", {1, 5, 9, 4}, {2, 2, 2, 3});
  const char kWarning[] =
      "[Warning]: Nash-Sutcliffe efficiency for mod is undefined: every "
      "measured value of obs is equal.\n";
  for (const int end : {3, 1}) {  // three equal rows, and one row alone
    EXPECT_EQ(captured([&] { EXPECT_EQ(ns.evaluate(0, end), kMax); }),
              kWarning);
    EXPECT_EQ(captured([&] { EXPECT_EQ(ns.evaluate(0, end), kMax); }), "");
  }
  // SSE 1 + 9 + 49 + 1, mean 2.25, SST 0.75.
  EXPECT_NEAR(ns.evaluate(0, 4), 60.0 / 0.75, 1e-9);
  // No counting row compares nothing.
  ErrorModelTable none("NS", {kNaN}, {1});
  EXPECT_EQ(captured([&] { EXPECT_EQ(none.evaluate(), 0.0); }), "");
}

// A standard deviation that is not positive describes no distribution.
TEST(ErrorModelSigma, NotPositiveFails) {
  for (const char* method : {"Normal", "Quantile", "QNormal"}) {
    for (const char* sigma : {"0", "-1", "nan"}) {
      ErrorModelTable m(method, {1, 2, 3, 5}, {1, 2, 4, 4},
                        {{"sigma", sigma}});
      EXPECT_EQ(m.evaluate(), kMax) << method << " sigma " << sigma;
    }
  }
}

// The Jacobian sum belongs to the rows and lambda_2 of each evaluation.
TEST(ErrorModelJacobian, SumFollowsTheRowsAndLambda2) {
  const double e = std::exp(1.0);
  // Rows: (modelled, measured) = (e, e), (e^2, e^2); lambda_1 0 makes
  // every residual 0, leaving -ln N(0) per row and the Jacobian term.
  ErrorModelTable m("Normal", {e, e * e}, {e, e * e}, {{"lambda_1", "0"}});
  // Over row 0: sum ln e = 1, term 1 * (0 - 1).
  EXPECT_NEAR(m.evaluate(0, 1), 0.5 * kLn2Pi + 1.0, 1e-12);
  // Over both rows: ln e + ln e^2 = 3.
  EXPECT_NEAR(m.evaluate(0, 2), kLn2Pi + 3.0, 1e-12);
  EXPECT_NEAR(m.evaluate(1, 2), 0.5 * kLn2Pi + 2.0, 1e-12);
  // lambda_2 following a parameter: 0, then 1.
  m.manager.initParam("lambda_2", 0.0);
  captured([&] { m.model->setParams({{"lambda_1", "0"}}); });
  EXPECT_NEAR(m.evaluate(0, 2), kLn2Pi + 3.0, 1e-12);
  m.manager.setPlainValues({1.0});
  m.model->updateDynamicParams();
  EXPECT_NEAR(m.evaluate(0, 2),
              kLn2Pi + std::log(e + 1.0) + std::log(e * e + 1.0), 1e-12);
}

TEST(ErrorModelJacobian, NonPositiveMeasurementDropsTheTermForGood) {
  ErrorModelTable m("Normal", {1, 1}, {-3, 4}, {{"lambda_1", "0.5"}});
  // t(-3) is taken at the smallest positive double, so t = -2 and both
  // residuals are 2 in size.
  const double rows = kLn2Pi + 0.5 * (4.0 + 4.0);
  double first = 0;
  EXPECT_EQ(captured([&] { first = m.evaluate(); }),
            "[Warning]: Measurement (obs=-3.000000 at index 0) is not strictly "
            "positive after adding lambda_2, so cannot account for lambda_1 "
            "in likelihood.\n");
  EXPECT_NEAR(first, rows, 1e-6);
  double again = 0;
  EXPECT_EQ(captured([&] { again = m.evaluate(); }), "");
  EXPECT_EQ(again, first);
}

// The Jacobian term is (lambda_1 - 1) times the sum: at lambda_1 = 1 a
// measurement of 0 costs nothing and is not worth a warning; wherever
// lambda_1 differs from 1 (fixed or following a parameter) it is.
struct ZeroMeasurementCase {
  const char* name;
  const char* method;
  QovSettingsMap settings;
  double lambda1Parameter;  // NaN: no parameter lambda_1
  bool warns;
};

class ZeroMeasurement : public testing::TestWithParam<ZeroMeasurementCase> {};

TEST_P(ZeroMeasurement, WarnsOnlyWhereLambda1IsNotOne) {
  const ZeroMeasurementCase& c = GetParam();
  ErrorModelTable m(c.method, {1, 2, 3}, {1, 0, 3});
  if (!std::isnan(c.lambda1Parameter)) {
    m.manager.initParam("lambda_1", c.lambda1Parameter);
  }
  captured([&] { m.model->setParams(c.settings); });
  const std::string printed = captured([&] { m.evaluate(); });
  EXPECT_EQ(printed.find("is not strictly positive after adding lambda_2") !=
                std::string::npos,
            c.warns)
      << printed;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZeroMeasurement,
    testing::Values(
        ZeroMeasurementCase{"NormalDefault", "Normal", {}, kNaN, false},
        ZeroMeasurementCase{"NormalFixedOne", "Normal", {{"lambda_1", "1"}},
                            kNaN, false},
        ZeroMeasurementCase{"NormalFixedHalf", "Normal", {{"lambda_1", "0.5"}},
                            kNaN, true},
        ZeroMeasurementCase{"NormalFollowingHalf", "Normal", {}, 0.5, true},
        ZeroMeasurementCase{"ARSEPDefault", "ARSEP", {}, kNaN, false},
        ZeroMeasurementCase{"ARSEPFixedLog", "ARSEP", {{"lambda_1", "0"}},
                            kNaN, true}),
    qovtest::CaseName());

TEST(ErrorModelWarnings, NonFinitePointIsReportedAndAdded) {
  ErrorModelTable m("Normal", {kInf}, {2});
  double score = 0;
  EXPECT_EQ(captured([&] { score = m.evaluate(); }),
            "[Warning]: Log likelihood of point 0 in mod (measured=2.000000, "
            "modelled=inf) is -inf\n"
            "           BC(measured)=2.000000, BC(modelled)=inf\n"
            "           lambda_1=1.000000, lambda_2=0.000000\n");
  EXPECT_EQ(score, kInf);
}

TEST(ErrorModelSeries, NormalSeriesOfTenRowsHoldNineValues) {
  std::vector<double> modelled, measured;
  for (int r = 0; r < 10; ++r) {
    modelled.push_back(r + 1.0);
    measured.push_back(r % 2 == 0 ? kNaN : 10.0 * r);
  }
  ErrorModelTable m("Normal", modelled, measured, {{"lambda_1", "0"}});
  const std::vector<std::string> names = {"Y_mod", "YE_mod", "Ytr_mod",
                                          "YEtr_mod"};
  EXPECT_EQ(m.model->sampleSeriesNames(), names);

  QovSampleSeries series = {{"Y_mod", {1, 2, 3}}, {"other", {4}}};
  m.model->createSampleSeries(&series);
  EXPECT_EQ(series.size(), 5u);
  for (const std::string& name : names) ASSERT_EQ(series[name].size(), 9u);
  for (int i = 0; i < 9; ++i) {
    const int row = i + 1;
    EXPECT_EQ(series["Y_mod"][i], row + 1.0);
    EXPECT_NEAR(series["Ytr_mod"][i], std::log(row + 1.0), 1e-12);
    if (row % 2 == 1) {  // measured
      EXPECT_EQ(series["YE_mod"][i], 10.0 * row);
      EXPECT_NEAR(series["YEtr_mod"][i], std::log(10.0 * row), 1e-12);
    } else {  // a realisation: YE is the back-transformed YEtr
      EXPECT_NEAR(series["YE_mod"][i], std::exp(series["YEtr_mod"][i]),
                  1e-9 * series["YE_mod"][i]);
    }
  }
  EXPECT_EQ(series["other"], std::vector<double>{4});
}

// In predictive mode every row gets a draw: sigma sets their spread.
TEST(ErrorModelSeries, PredictiveDrawsHaveSpreadSigma) {
  const int n = 4001;
  ErrorModelTable m("Normal", std::vector<double>(n, 5.0),
                    std::vector<double>(n, 5.0), {{"sigma", "2"}});
  m.model->comparisonLink.predictive = true;
  QovSampleSeries series;
  m.model->createSampleSeries(&series);
  const std::vector<double>& draws = series["YEtr_mod"];
  ASSERT_EQ(draws.size(), static_cast<size_t>(n - 1));
  double sum = 0, squares = 0;
  for (double d : draws) {
    sum += d - 5.0;
    squares += (d - 5.0) * (d - 5.0);
  }
  const double mean = sum / draws.size();
  const double sd = std::sqrt(squares / draws.size() - mean * mean);
  // Standard errors: 2 / sqrt(4000) = 0.032 for the mean, 0.022 for sd.
  EXPECT_NEAR(mean, 0.0, 0.2);
  EXPECT_NEAR(sd, 2.0, 0.15);
}

}  // namespace
}  // namespace evaltest
