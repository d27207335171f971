// The sediment models integrated over a 105-day study in daily steps, as the
// network solver steps them.
#include <Eigen/Dense>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unsupported/Eigen/MatrixFunctions>

#include "test_plugins_loader.h"

namespace {

const double kMinStep = 1.0 / 1440.0;
const double kDefaultAccuracy = 0.001;
const double kFineAccuracy = 1e-10;
const int kStudyDays = 105;
const double kApplied = 100.0;  // parent applied to the water at t = 0

std::map<std::string, double> currentState(const QovModel& model) {
  std::map<std::string, double> values;
  for (const std::string& name : model.outputDataHeaders()) {
    values[name] = stateValue(model, name);
  }
  return values;
}

// Steps the model one day at a time; element d is the state after d days.
std::vector<std::map<std::string, double>> runStudy(QovModel& model,
                                                    double accuracy) {
  setState(model, {{"Pw", kApplied}});
  std::vector<std::map<std::string, double>> days{currentState(model)};
  for (int day = 0; day < kStudyDays; ++day) {
    EXPECT_TRUE(model.solve1Step(day, day + 1.0, nullptr, kMinStep, accuracy))
        << "day " << day;
    days.push_back(currentState(model));
  }
  return days;
}

// oecd_308_A is linear with constant coefficients, x' = M x, so the state at
// time t is exp(M t) x(0). M from the equations with typicalSedimentParams():
// Kd = 0.8, r = 0.8 * (0.4 * 2.5) / 0.6 = 4/3, fp = 3/7, fm = 1 / (2/3 + 1).
Eigen::Matrix<double, 8, 8> oneLayerMatrix() {
  const double kwpm = 0.08, kspm = 0.05, kspn = 0.02, ksmn = 0.01;
  const double kwmc = 0.03, ksmc = 0.04, Dp = 0.5, Dm = 0.4;
  const double Zwc = 6.0, Zs = 2.5, fp = 3.0 / 7.0, fm = 3.0 / 5.0;
  const double parentIn = Dp / Zwc / 0.05, metaboliteIn = Dm / Zwc / 0.05;
  const double parentOut = fp * Dp / Zs / (0.5 * Zs);
  const double metaboliteOut = fm * Dm / Zs / (0.5 * Zs);
  enum { Pw, Mw, Ps, Ms, CO2, NER, Ps0, Ms0 };

  Eigen::Matrix<double, 8, 8> m = Eigen::Matrix<double, 8, 8>::Zero();
  m(Pw, Pw) = -kwpm - parentIn;
  m(Pw, Ps0) = parentOut;
  m(Mw, Pw) = kwpm;
  m(Mw, Mw) = -kwmc - metaboliteIn;
  m(Mw, Ms0) = metaboliteOut;
  m(Ps, Pw) = parentIn;
  m(Ps, Ps0) = -parentOut - kspn - kspm;
  m(Ms, Mw) = metaboliteIn;
  m(Ms, Ps0) = kspm;
  m(Ms, Ms0) = -metaboliteOut - ksmc - ksmn;
  m(CO2, Mw) = kwmc;
  m(CO2, Ms0) = ksmc;
  m(NER, Ps0) = kspn;
  m(NER, Ms0) = ksmn;
  m.row(Ps0) = m.row(Ps);
  m.row(Ms0) = m.row(Ms);
  return m;
}

struct ExactCase {
  double accuracy;
  double tolerance;
};

void PrintTo(const ExactCase& c, std::ostream* os) {
  *os << "accuracy " << c.accuracy;
}

class FixedDistanceStudyTest : public testing::TestWithParam<ExactCase> {};

TEST_P(FixedDistanceStudyTest, FollowsTheMatrixExponential) {
  const QovTestPlugin plugin("sedmodel_a");
  ASSERT_TRUE(plugin.loaded()) << plugin.error();
  const QovPluginModel model = plugin.create();
  setParams(*model, typicalSedimentParams());
  const auto days = runStudy(*model, GetParam().accuracy);

  const std::vector<std::string> names = model->outputDataHeaders();
  const Eigen::Matrix<double, 8, 8> m = oneLayerMatrix();
  Eigen::Matrix<double, 8, 1> start = Eigen::Matrix<double, 8, 1>::Zero();
  start(0) = kApplied;
  for (const int day : {1, 7, 14, 30, 61, 105}) {
    const Eigen::Matrix<double, 8, 1> exact = (m * double(day)).exp() * start;
    for (int i = 0; i < 8; ++i) {
      EXPECT_NEAR(days[day].at(names[i]), exact(i), GetParam().tolerance)
          << names[i] << " on day " << day;
    }
  }
  // The sediment took up a good share, so the comparison covers it.
  EXPECT_GT(days[30].at("Ps"), 10.0);
}

INSTANTIATE_TEST_SUITE_P(Accuracies, FixedDistanceStudyTest,
                         testing::Values(ExactCase{kFineAccuracy, 1e-6},
                                         ExactCase{kDefaultAccuracy, 0.05}));

// The other models have no closed form: a run at the default accuracy must
// stay close to one at a far finer accuracy, and every run must keep the
// applied amount and its sediment totals.
struct StudyCase {
  const char* library;
  double dkaer;
  std::vector<std::string> layersOfPs;
  std::vector<std::string> layersOfMs;
};

void PrintTo(const StudyCase& c, std::ostream* os) { *os << c.library; }

class SedimentStudyTest : public testing::TestWithParam<StudyCase> {};

TEST_P(SedimentStudyTest, DefaultAccuracyAgreesWithFineAndKeepsTheMass) {
  const QovTestPlugin plugin(GetParam().library);
  ASSERT_TRUE(plugin.loaded()) << plugin.error();
  const QovPluginModel fineModel = plugin.create();
  const QovPluginModel model = plugin.create();
  for (QovModel* m : {fineModel.get(), model.get()}) {
    setParams(*m, typicalSedimentParams());
    m->setValueForParam(GetParam().dkaer, "dkaer");
  }
  const auto fine = runStudy(*fineModel, kFineAccuracy);
  const auto coarse = runStudy(*model, kDefaultAccuracy);

  for (int day = 1; day <= kStudyDays; ++day) {
    for (const auto& entry : fine[day]) {
      EXPECT_NEAR(coarse[day].at(entry.first), entry.second, 0.05)
          << entry.first << " on day " << day;
    }
    for (const auto* run : {&fine, &coarse}) {
      const std::map<std::string, double>& v = (*run)[day];
      EXPECT_NEAR(totalAmount(v), kApplied, 1e-6) << "day " << day;
      double ps = 0, ms = 0;
      for (const std::string& name : GetParam().layersOfPs) ps += v.at(name);
      for (const std::string& name : GetParam().layersOfMs) ms += v.at(name);
      EXPECT_NEAR(ps, v.at("Ps"), 1e-6) << "day " << day;
      EXPECT_NEAR(ms, v.at("Ms"), 1e-6) << "day " << day;
    }
  }
  // Every compartment holds a fair share by then, so the checks above bite.
  for (const char* name : {"Pw", "Mw", "Ps", "Ms", "CO2", "NER"}) {
    EXPECT_GT(fine[30].at(name), 1.0) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    SedimentPlugins, SedimentStudyTest,
    testing::Values(StudyCase{"sedmodel_b", 0.0, {"Ps0"}, {"Ms0"}},
                    StudyCase{"sedmodel_c",
                              0.0,
                              {"Ps0", "Ps1", "Ps2", "Ps3"},
                              {"Ms0", "Ms1", "Ms2", "Ms3"}},
                    StudyCase{"sedmodel_d",
                              0.3,
                              {"Ps0", "Ps1", "Ps2", "Ps3"},
                              {"Ms0", "Ms1", "Ms2", "Ms3"}}),
    [](const testing::TestParamInfo<StudyCase>& info) {
      return std::string(info.param.library);
    });

// A model whose parameters fail its check refuses every step untouched.
class InvalidParameterStepTest : public testing::TestWithParam<const char*> {};

TEST_P(InvalidParameterStepTest, FailsTheStepWithoutChangingTheState) {
  const QovTestPlugin plugin(GetParam());
  ASSERT_TRUE(plugin.loaded()) << plugin.error();
  const QovPluginModel model = plugin.create();
  setParams(*model, typicalSedimentParams());
  model->setValueForParam(0.5, "dkaer");
  model->setValueForParam(1.0, "theta");
  setState(*model, {{"Pw", kApplied}});
  EXPECT_FALSE(
      model->solve1Step(0.0, 1.0, nullptr, kMinStep, kDefaultAccuracy));
  EXPECT_EQ(stateValue(*model, "Pw"), kApplied);
  EXPECT_EQ(stateValue(*model, "Ps"), 0.0);
}

INSTANTIATE_TEST_SUITE_P(SedimentPlugins, InvalidParameterStepTest,
                         testing::Values("sedmodel_a", "sedmodel_b",
                                         "sedmodel_c", "sedmodel_d"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
