// The exports of the four sediment plug-ins and the names their models
// register, loaded from the build's models directory as qovrun loads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "test_plugins_loader.h"

namespace {

// Expected variable names for the one-layer plug-ins A and B; the tests compare whole vectors, so
// the order must match as well as the names.
const std::vector<std::string> kOneLayerNames = {"Pw",  "Mw",  "Ps",  "Ms",
                                                 "CO2", "NER", "Ps0", "Ms0"};
// Expected variable names for the four-layer plug-ins C and D, in the same registration order that
// the one-layer list uses.
const std::vector<std::string> kFourLayerNames = {
    "Pw",  "Mw",  "Ps",  "Ms",  "CO2", "NER", "Ps0",
    "Ps1", "Ps2", "Ps3", "Ms0", "Ms1", "Ms2", "Ms3"};
// Parameters every plug-in registers; their order here does not matter because the test sorts a
// copy before comparing.
const std::vector<std::string> kParameterNames = {
    "kwpm", "kspm",   "kspn", "ksmn", "kwmc",  "ksmc", "Koc",
    "dKoc", "focsed", "D_p",  "D_m",  "theta", "Zwc",  "Zs"};

struct PluginCase {
  const char* library;
  const char* identifier;
  std::vector<std::string> variables;
  // True only for the plug-in that also registers the extra parameter "dkaer".
  bool hasDkaer;
};

// Lets googletest print a failing case as its library name rather than as the raw bytes of the
// struct.
void PrintTo(const PluginCase& c, std::ostream* os) { *os << c.library; }

// Gives instance names such as SedimentPlugins/PluginInterfaceTest.DestroyIgnoresNull/sedmodel_a,
// so each library name must also be a valid test-name identifier.
std::string caseName(const testing::TestParamInfo<PluginCase>& info) {
  return info.param.library;
}

class PluginInterfaceTest : public testing::TestWithParam<PluginCase> {};

TEST_P(PluginInterfaceTest, ExportsVersionOneZeroAndItsIdentifier) {
  // Each test loads the library afresh; a load failure stops the test and shows the dlerror text
  // that the loader kept.
  const QovTestPlugin plugin(GetParam().library);
  ASSERT_TRUE(plugin.loaded()) << plugin.error();
  const auto major = plugin.symbol<QovVersionFunction>("QovPluginMajorVersion");
  const auto minor = plugin.symbol<QovVersionFunction>("QovPluginMinorVersion");
  const auto identifier =
      plugin.symbol<QovIdentifierFunction>("QovModelIdentifier");
  // These asserts stop the test before any missing export could be called through a null pointer.
  ASSERT_NE(major, nullptr);
  ASSERT_NE(minor, nullptr);
  ASSERT_NE(identifier, nullptr);
  ASSERT_NE(plugin.symbol<QovCreateFunction>("QovModelCreate"), nullptr);
  ASSERT_NE(plugin.symbol<QovDestroyFunction>("QovModelDestroy"), nullptr);
  EXPECT_EQ(major(), 1);
  EXPECT_EQ(minor(), 0);
  EXPECT_EQ(identifier(), GetParam().identifier);
  // Calling the export a second time checks that it keeps returning the same identifier.
  EXPECT_EQ(identifier(), GetParam().identifier);
}

TEST_P(PluginInterfaceTest, EveryObjectHasThePluginsTypeAndIsIndependent) {
  const QovTestPlugin plugin(GetParam().library);
  ASSERT_TRUE(plugin.loaded()) << plugin.error();
  // Two objects from one library must be distinct and must not share parameters or state.
  QovPluginModel first = plugin.create();
  QovPluginModel second = plugin.create();
  ASSERT_NE(first.get(), second.get());
  EXPECT_EQ(first->modelType(), GetParam().identifier);
  EXPECT_EQ(second->modelType(), GetParam().identifier);

  // Values are set on the first object only, so the second must still read the default 0.
  first->setValueForParam(0.25, "kwpm");
  first->setStateVariable("Pw", 7.0);
  EXPECT_EQ(first->valueForParam("kwpm"), 0.25);
  EXPECT_EQ(second->valueForParam("kwpm"), 0.0);
  EXPECT_EQ(stateValue(*first, "Pw"), 7.0);
  EXPECT_EQ(stateValue(*second, "Pw"), 0.0);
}

TEST_P(PluginInterfaceTest, DestroyIgnoresNull) {
  const QovTestPlugin plugin(GetParam().library);
  ASSERT_TRUE(plugin.loaded()) << plugin.error();
  // Called directly rather than through QovPluginDeleter; the test passes if the call returns
  // without crashing.
  plugin.symbol<QovDestroyFunction>("QovModelDestroy")(nullptr);
}

TEST_P(PluginInterfaceTest, RegistersItsVariablesAndParameters) {
  const QovTestPlugin plugin(GetParam().library);
  ASSERT_TRUE(plugin.loaded()) << plugin.error();
  const QovPluginModel model = plugin.create();

  EXPECT_EQ(model->variableNames(), GetParam().variables);
  EXPECT_EQ(model->outputDataHeaders(), GetParam().variables);
  EXPECT_EQ(model->numVariables(),
            static_cast<int>(GetParam().variables.size()));
  EXPECT_TRUE(model->inputDataHeaders().empty());

  std::vector<std::string> expected = kParameterNames;
  if (GetParam().hasDkaer) expected.push_back("dkaer");
  // Byte-wise string order puts capitals first, so the sorted list begins D_m, D_p, Koc, Zs, Zwc,
  // dKoc and, for D, dkaer.
  std::sort(expected.begin(), expected.end());  // listed in key order
  EXPECT_EQ(model->parameters(), expected);

  for (const std::string& name : GetParam().variables) {
    // Asserted first because the next line dereferences the pointer.
    ASSERT_NE(model->routlet(name), nullptr) << name;
    EXPECT_EQ(*model->routlet(name), 0.0) << name;
  }
  for (const std::string& name : expected) {
    EXPECT_EQ(model->valueForParam(name), 0.0) << name;
  }
}

// The check qovrun runs before every run: this module's verify() drives the
// plug-in's equations through its own diagnostic delta function.
TEST_P(PluginInterfaceTest, PassesTheModelCheck) {
  const QovTestPlugin plugin(GetParam().library);
  ASSERT_TRUE(plugin.loaded()) << plugin.error();
  const QovPluginModel model = plugin.create();
  // Every shared parameter gets a nonzero value, and D also gets dkaer.
  setParams(*model, typicalSedimentParams());
  if (GetParam().hasDkaer) model->setValueForParam(0.5, "dkaer");
  // verify() writes its report to stdout; capturing it lets the test scan the text for "[Error]"
  // and show it on failure.
  testing::internal::CaptureStdout();
  const bool passed = model->verify();
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(passed) << output;
  // A true result alone is not enough: any "[Error]" line in the report also fails the test.
  EXPECT_EQ(output.find("[Error]"), std::string::npos) << output;
  // typicalSedimentParams set Zs to 2.5, so verify() must leave that value in place.
  EXPECT_EQ(model->valueForParam("Zs"), 2.5);  // restored after the check
}

// Four instances: A and B use the one-layer names, C and D use the four-layer names, and only D
// expects dkaer.
INSTANTIATE_TEST_SUITE_P(
    SedimentPlugins, PluginInterfaceTest,
    testing::Values(
        PluginCase{"sedmodel_a", "oecd_308_A", kOneLayerNames, false},
        PluginCase{"sedmodel_b", "oecd_308_B", kOneLayerNames, false},
        PluginCase{"sedmodel_c", "oecd_308_C", kFourLayerNames, false},
        PluginCase{"sedmodel_d", "oecd_308_D", kFourLayerNames, true}),
    caseName);

}  // namespace
