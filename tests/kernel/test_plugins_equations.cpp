// The sediment models' equations, evaluated once: conservation, sorption and
// exchange worked out by hand, the growing depth of oecd_308_B, and the
// parameter checks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "test_plugins_loader.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A state with something in every compartment and layer.
std::map<std::string, double> mixedState() {
  return {{"Pw", 40.0}, {"Mw", 12.0},  {"Ps", 30.0}, {"Ms", 9.0},  {"CO2", 3.0},
          {"NER", 2.0}, {"Ps0", 11.0}, {"Ps1", 8.0}, {"Ps2", 7.0}, {"Ps3", 4.0},
          {"Ms0", 5.0}, {"Ms1", 2.0},  {"Ms2", 1.5}, {"Ms3", 0.5}};
}

struct ModelCase {
  const char* library;
  bool fourLayers;
};

void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.library; }

class SedimentEquationTest : public testing::TestWithParam<ModelCase> {};

TEST_P(SedimentEquationTest, ConservesTheTotalAmountAndItsSedimentSums) {
  const QovTestPlugin plugin(GetParam().library);
  ASSERT_TRUE(plugin.loaded()) << plugin.error();
  const QovPluginModel model = plugin.create();
  setParams(*model, typicalSedimentParams());
  model->setValueForParam(0.3, "dkaer");  // ignored by all but oecd_308_D
  std::map<std::string, double> state = mixedState();
  if (!GetParam().fourLayers) {  // one layer: the top layer is the sediment
    state["Ps0"] = state["Ps"];
    state["Ms0"] = state["Ms"];
  }
  setState(*model, state);

  for (const double t : {0.0, 0.5, 30.0}) {
    const std::map<std::string, double> r = rates(*model, t);
    EXPECT_NEAR(totalAmount(r), 0.0, 1e-12) << "t = " << t;
    EXPECT_NE(r.at("Pw"), 0.0);
    if (GetParam().fourLayers) {
      EXPECT_NEAR(r.at("Ps"),
                  r.at("Ps0") + r.at("Ps1") + r.at("Ps2") + r.at("Ps3"), 1e-12);
      EXPECT_NEAR(r.at("Ms"),
                  r.at("Ms0") + r.at("Ms1") + r.at("Ms2") + r.at("Ms3"), 1e-12);
    } else {
      EXPECT_EQ(r.at("Ps0"), r.at("Ps"));
      EXPECT_EQ(r.at("Ms0"), r.at("Ms"));
    }
  }
}

// The models derive coefficients from the parameters and keep them; a
// parameter written between two evaluations (as the manager and verify() do)
// must give the rates of a model that never saw the old value.
TEST_P(SedimentEquationTest, FollowsEveryParameterChangeBetweenEvaluations) {
  const QovTestPlugin plugin(GetParam().library);
  ASSERT_TRUE(plugin.loaded()) << plugin.error();
  const QovPluginModel model = plugin.create();
  setParams(*model, typicalSedimentParams());
  model->setValueForParam(0.3, "dkaer");
  setState(*model, mixedState());
  for (const char* name : {"kwpm", "kspm", "kspn", "ksmn", "kwmc", "ksmc",
                           "Koc", "dKoc", "focsed", "D_p", "D_m", "theta",
                           "Zwc", "Zs", "dkaer"}) {
    rates(*model, 2.0);
    model->setValueForParam(model->valueForParam(name) * 0.7 + 0.01, name);
    const QovPluginModel fresh = plugin.create();
    for (const std::string& parameter : model->parameters())
      fresh->setValueForParam(model->valueForParam(parameter), parameter);
    setState(*fresh, mixedState());
    EXPECT_EQ(rates(*model, 2.0), rates(*fresh, 2.0)) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(SedimentPlugins, SedimentEquationTest,
                         testing::Values(ModelCase{"sedmodel_a", false},
                                         ModelCase{"sedmodel_b", false},
                                         ModelCase{"sedmodel_c", true},
                                         ModelCase{"sedmodel_d", true}),
                         [](const testing::TestParamInfo<ModelCase>& info) {
                           return std::string(info.param.library);
                         });

// Koc = 10, focsed = 2, theta = 0.5: Kd = 0.2, r = 0.5, fp = 2/3; with
// dKoc = 2, fm = 1/2. Only the sediment holds substance, all rates are 0, so
// the water gains exactly what diffuses back out of the sediment.
QovParamValues handWorkedSorption(double theta, double zs) {
  return {{"Koc", 10.0}, {"focsed", 2.0}, {"theta", theta}, {"dKoc", 2.0},
          {"D_p", 1.0},  {"D_m", 1.0},    {"Zwc", 1.0},     {"Zs", zs}};
}

TEST(OneLayerSediment, ReleasesDissolvedFractionOverHalfTheDepth) {
  const QovTestPlugin plugin("sedmodel_a");
  ASSERT_TRUE(plugin.loaded()) << plugin.error();
  const QovPluginModel model = plugin.create();
  setState(*model, {{"Ps", 1.0}, {"Ms", 1.0}, {"Ps0", 1.0}, {"Ms0", 1.0}});

  // Jout = f * D * (1 / Zs) / (Zs / 2) with Zs = 2.
  setParams(*model, handWorkedSorption(0.5, 2.0));
  std::map<std::string, double> r = rates(*model, 0.0);
  EXPECT_NEAR(r.at("Pw"), 1.0 / 3.0, 1e-15);
  EXPECT_NEAR(r.at("Mw"), 0.25, 1e-15);
  EXPECT_NEAR(r.at("Ps"), -1.0 / 3.0, 1e-15);

  // Without porosity nothing is sorbed.
  setParams(*model, handWorkedSorption(0.0, 2.0));
  r = rates(*model, 0.0);
  EXPECT_NEAR(r.at("Pw"), 0.5, 1e-15);
  EXPECT_NEAR(r.at("Mw"), 0.5, 1e-15);
}

TEST(OneLayerSediment, TakesUpFromTheWaterOverFixedDistance) {
  const QovTestPlugin plugin("sedmodel_a");
  ASSERT_TRUE(plugin.loaded()) << plugin.error();
  const QovPluginModel model = plugin.create();
  setParams(*model, {{"D_p", 0.02},
                     {"D_m", 0.01},
                     {"Zwc", 4.0},
                     {"kwpm", 0.1},
                     {"kwmc", 0.2},
                     {"Zs", 1.0},
                     {"theta", 0.5}});
  setState(*model, {{"Pw", 8.0}, {"Mw", 2.0}});
  const std::map<std::string, double> r = rates(*model, 0.0);
  // Jp_in = 0.02 * 2 / 0.05 = 0.8; Jm_in = 0.01 * 0.5 / 0.05 = 0.1.
  EXPECT_NEAR(r.at("Pw"), -0.8 - 0.8, 1e-14);
  EXPECT_NEAR(r.at("Mw"), 0.8 - 0.4 - 0.1, 1e-14);
  EXPECT_NEAR(r.at("Ps"), 0.8, 1e-14);
  EXPECT_NEAR(r.at("CO2"), 0.4, 1e-14);
}

// With Zs = 15 the layers are 1, 2, 4 and 8 thick; parent only in the top
// layer: Jp_out = fp * 1 / 0.5 = 4/3 fp, downward Kp_0 = fp * 1 / 1.5.
TEST(FourLayerSediment, ExchangesWithWaterAndLayerBelow) {
  const QovTestPlugin plugin("sedmodel_c");
  ASSERT_TRUE(plugin.loaded()) << plugin.error();
  const QovPluginModel model = plugin.create();
  setParams(*model, handWorkedSorption(0.5, 15.0));
  setState(*model, {{"Ps", 1.0}, {"Ps0", 1.0}});
  const std::map<std::string, double> r = rates(*model, 0.0);
  const double fp = 2.0 / 3.0;
  EXPECT_NEAR(r.at("Pw"), 2.0 * fp, 1e-15);
  EXPECT_NEAR(r.at("Ps0"), -2.0 * fp - fp / 1.5, 1e-15);
  EXPECT_NEAR(r.at("Ps1"), fp / 1.5, 1e-15);
  EXPECT_EQ(r.at("Ps2"), 0.0);
  EXPECT_NEAR(r.at("Ps"), -2.0 * fp, 1e-15);
}

// Equal concentrations Ps_i / h_i in all layers: no exchange between them, so
// below the top layer only the layer's own reactions remain.
TEST(FourLayerSediment, UniformConcentrationDoesNotDiffuse) {
  const QovTestPlugin c("sedmodel_c");
  const QovTestPlugin d("sedmodel_d");
  ASSERT_TRUE(c.loaded()) << c.error();
  ASSERT_TRUE(d.loaded()) << d.error();
  const std::map<std::string, double> uniform = {
      {"Ps0", 1.0}, {"Ps1", 2.0}, {"Ps2", 4.0}, {"Ps3", 8.0},
      {"Ms0", 0.5}, {"Ms1", 1.0}, {"Ms2", 2.0}, {"Ms3", 4.0}};
  const QovParamValues params = typicalSedimentParams();

  const QovPluginModel top = c.create();
  setParams(*top, params);
  setState(*top, uniform);
  const std::map<std::string, double> rc = rates(*top, 0.0);
  for (const char* name : {"Ps1", "Ps2", "Ps3", "Ms1", "Ms2", "Ms3"}) {
    EXPECT_NEAR(rc.at(name), 0.0, 1e-15) << name;
  }

  const QovPluginModel all = d.create();
  setParams(*all, params);
  all->setValueForParam(1.0, "dkaer");  // the top layer's rates everywhere
  setState(*all, uniform);
  const std::map<std::string, double> rd = rates(*all, 0.0);
  const double kspm = 0.05, kspn = 0.02, ksmc = 0.04, ksmn = 0.01;
  for (int i = 1; i < 4; ++i) {
    const std::string ps = "Ps" + std::to_string(i);
    const std::string ms = "Ms" + std::to_string(i);
    const double parent = uniform.at(ps), metabolite = uniform.at(ms);
    EXPECT_NEAR(rd.at(ps), -(kspm + kspn) * parent, 1e-14) << ps;
    EXPECT_NEAR(rd.at(ms), kspm * parent - (ksmc + ksmn) * metabolite, 1e-14)
        << ms;
  }
}

TEST(FourLayerSediment, NoReactionsBelowTheTopEqualsTopLayerModel) {
  const QovTestPlugin c("sedmodel_c");
  const QovTestPlugin d("sedmodel_d");
  ASSERT_TRUE(c.loaded()) << c.error();
  ASSERT_TRUE(d.loaded()) << d.error();
  const QovPluginModel top = c.create();
  const QovPluginModel all = d.create();
  setParams(*top, typicalSedimentParams());
  setParams(*all, typicalSedimentParams());
  all->setValueForParam(0.0, "dkaer");
  setState(*top, mixedState());
  setState(*all, mixedState());
  EXPECT_EQ(rates(*all, 1.0), rates(*top, 1.0));

  all->setValueForParam(0.5, "dkaer");
  EXPECT_NE(rates(*all, 1.0).at("NER"), rates(*top, 1.0).at("NER"));
}

// oecd_308_B: Zwc = 1 and parent only in the water with no reactions, so
// dPw = -D_p / delta with delta = (Leff + 1) / 2. theta = 0.25 (sqrt 0.5
// exactly), Kd = 0.2, r + 1 = 2.5, D_p = 0.05: the penetration depth is
// sqrt(0.5 * 2 * t / 2.5) = sqrt(0.4 t), worked out in single precision.
double effectiveDepthOfB(QovModel& model, double t) {
  const double dPw = rates(model, t).at("Pw");
  return 2.0 * (0.05 / -dPw) - 1.0;
}

TEST(GrowingDepthSediment, EffectiveDepthFollowsSquareRootOfTimeWithinLimits) {
  const QovTestPlugin plugin("sedmodel_b");
  ASSERT_TRUE(plugin.loaded()) << plugin.error();
  const QovPluginModel model = plugin.create();
  setParams(*model, {{"Koc", 10.0},
                     {"focsed", 2.0},
                     {"theta", 0.25},
                     {"D_p", 0.05},
                     {"Zwc", 1.0},
                     {"Zs", 10.0}});
  setState(*model, {{"Pw", 1.0}});

  struct DepthCase {
    double t;
    double leff;
  };
  const DepthCase cases[] = {
      {0.0, 0.1},      // t = 0: 1 % of Zs
      {0.01, 0.1},     // sqrt(0.004) = 0.063, raised to 1 % of Zs
      {10.0, 2.0},     // in between: sqrt(4)
      {40.0, 4.0},     // four times the time, twice the depth
      {1000.0, 10.0},  // sqrt(400) = 20, capped at Zs
  };
  for (const DepthCase& c : cases) {
    EXPECT_NEAR(effectiveDepthOfB(*model, c.t), c.leff, 1e-12) << "t = " << c.t;
  }

  // More sorption, slower penetration: Koc = 60 gives r + 1 = 10, so the
  // depth at t = 40 is sqrt(4).
  model->setValueForParam(60.0, "Koc");
  EXPECT_NEAR(effectiveDepthOfB(*model, 40.0), 2.0, 1e-12);
  model->setValueForParam(10.0, "Koc");

  // Single precision shows at t = 10/3: sqrt(4/3) as a float.
  const double t = 10.0 / 3.0;
  const double singleDepth = std::sqrt(static_cast<float>(0.4 * t));
  ASSERT_GT(std::fabs(singleDepth - std::sqrt(0.4 * t)), 1e-9);
  EXPECT_NEAR(effectiveDepthOfB(*model, t), singleDepth, 1e-12);
}

// ---------------------------------------------------------------------------
// Parameter checks.

struct LimitCase {
  const char* name;
  double value;
  bool valid;
};

const LimitCase kSharedLimits[] = {
    {"kwpm", 0.0, false},   {"kspm", 0.0, false},   {"kspn", 0.0, false},
    {"ksmn", 0.0, false},   {"kwmc", 0.0, false},   {"ksmc", 0.0, false},
    {"Koc", 0.0, false},    {"focsed", 0.0, false}, {"Zwc", 0.0, false},
    {"Zs", 0.0, false},     {"Zs", -1.0, false},    {"kwpm", kNaN, false},
    {"Zwc", kNaN, false},   {"theta", 0.0, false},  {"theta", 1.0, false},
    {"theta", kNaN, false}, {"theta", 0.999, true}, {"theta", 1e-6, true},
    {"D_p", 0.0, true},     {"D_m", 0.0, true},     {"dKoc", 0.0, true},
    // A negative diffusion coefficient or sorption ratio makes masses
    // negative.
    {"D_p", -1e-9, false},  {"D_m", -1.0, false},   {"dKoc", -0.5, false},
    {"D_p", kNaN, false},
};

const LimitCase kDkaerLimits[] = {
    {"dkaer", 0.0, true},  {"dkaer", 1.0, true},   {"dkaer", 0.5, true},
    {"dkaer", 1.5, false}, {"dkaer", -0.1, false}, {"dkaer", kNaN, false},
};

class SedimentLimitTest : public testing::TestWithParam<const char*> {};

TEST_P(SedimentLimitTest, AcceptsOnlyPhysicalParameters) {
  const QovTestPlugin plugin(GetParam());
  ASSERT_TRUE(plugin.loaded()) << plugin.error();
  const bool hasDkaer = std::string(GetParam()) == "sedmodel_d";
  const QovPluginModel model = plugin.create();
  EXPECT_FALSE(model->verifyParameters());  // all 0 after creation

  std::vector<LimitCase> cases(std::begin(kSharedLimits),
                               std::end(kSharedLimits));
  if (hasDkaer)
    cases.insert(cases.end(), std::begin(kDkaerLimits), std::end(kDkaerLimits));
  for (const LimitCase& c : cases) {
    setParams(*model, typicalSedimentParams());
    model->setValueForParam(0.5, "dkaer");
    ASSERT_TRUE(model->verifyParameters());
    model->setValueForParam(c.value, c.name);
    EXPECT_EQ(model->verifyParameters(), c.valid) << c.name << " = " << c.value;
  }
}

INSTANTIATE_TEST_SUITE_P(SedimentPlugins, SedimentLimitTest,
                         testing::Values("sedmodel_a", "sedmodel_b",
                                         "sedmodel_c", "sedmodel_d"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
