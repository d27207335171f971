// The model base class: registration, names, flags and parameter updates.
#include <gtest/gtest.h>

#include "model.h"

namespace {

// Variables a (flux), b, c (flux), d; inputs u, w; parameters k, Zs__AT0.
class FourVariableModel : public QovModel {
 public:
  FourVariableModel() : QovModel("four") {
    defineVariable(&a, "a", true);
    defineVariable(&b, "b", false);
    defineVariable(&c, "c", true);
    defineVariable(&dd, "d", false);
    defineInput(&u, "u");
    defineInput(&w, "w");
    defineParam(&k, "k");
    defineParam(&zs, "Zs__AT0");
    defineParam(nullptr, "ignored");
  }
  void modelFunction(double) override {
    d(b) = k * u;
    d(dd) = -b;
    F(a) = 1.0;
    F(c) = w;
  }
  double a, b, c, dd, u, w, k, zs;
};

TEST(ModelRegistration, NamesFollowDefinitionOrderAndFluxFlags) {
  FourVariableModel model;
  EXPECT_EQ(model.numVariables(), 2);
  EXPECT_EQ(model.variableNames(), (std::vector<std::string>{"b", "d"}));
  EXPECT_EQ(model.outputDataHeaders(),
            (std::vector<std::string>{"b", "d", "a", "c"}));
  EXPECT_EQ(model.inputDataHeaders(), (std::vector<std::string>{"u", "w"}));
  // __AT0 becomes @0; a null member registers nothing.
  EXPECT_EQ(model.parameters(), (std::vector<std::string>{"Zs@0", "k"}));
  EXPECT_EQ(model.modelId(), "<unnamed>");
  EXPECT_EQ(model.modelType(), "four");
}

TEST(ModelRegistration, OutletsFindVariablesInputsAndParameters) {
  FourVariableModel model;
  EXPECT_EQ(model.routlet("b"), &model.b);
  EXPECT_EQ(model.routlet("u"), &model.u);
  EXPECT_EQ(model.routlet("k"), &model.k);
  EXPECT_EQ(model.routlet("nothing"), nullptr);
  EXPECT_EQ(model.rwoutlet("u"), &model.u);
  EXPECT_EQ(model.rwoutlet("b"), nullptr);  // variables are never writable
  EXPECT_EQ(model.rwoutlet("k"), nullptr);
}

TEST(ModelRegistration, DeltaReachesTheSlotOfEachVariable) {
  FourVariableModel model;
  model.k = 2.0;
  model.u = 3.0;
  model.w = 5.0;
  model.b = 7.0;
  model.modelFunction(0.0);
  double derivatives[4] = {0, 0, 0, 0};
  model.copyDerivatives(derivatives, 4);
  EXPECT_EQ(derivatives[0], 1.0);   // a
  EXPECT_EQ(derivatives[1], 6.0);   // b
  EXPECT_EQ(derivatives[2], 5.0);   // c
  EXPECT_EQ(derivatives[3], -7.0);  // d
}

TEST(ModelRegistration, ReadVariablesCopiesAtMostTheNumberOfVariables) {
  FourVariableModel model;
  const double values[6] = {1, 2, 3, 4, 99, 99};
  model.u = 0.5;
  model.readVariables(values, 6);
  EXPECT_EQ(model.a, 1);
  EXPECT_EQ(model.dd, 4);
  EXPECT_EQ(model.u, 0.5);
  model.readVariables(nullptr, 4);
  double derivatives[6] = {-1, -1, -1, -1, -1, -1};
  model.copyDerivatives(derivatives, 6);
  EXPECT_EQ(derivatives[4], -1);
}

TEST(ModelState, ResetStateZeroesVariablesAndInputsButNotParameters) {
  FourVariableModel model;
  model.b = 1;
  model.c = 2;
  model.u = 3;
  model.k = 4;
  model.resetState();
  EXPECT_EQ(model.b, 0);
  EXPECT_EQ(model.c, 0);
  EXPECT_EQ(model.u, 0);
  EXPECT_EQ(model.k, 4);
  model.setStateVariable("c", 8);
  model.setStateVariable("unknown", 9);
  EXPECT_EQ(model.c, 8);
}

TEST(ModelParameters, UndefinedNameIsRememberedButNeverUpdated) {
  FourVariableModel model;
  QovParameterManager manager;
  model.setValueForParam(1.0, "foo");
  EXPECT_TRUE(model.hasValueForParam("foo"));
  EXPECT_EQ(model.valueForParam("foo"), 0.0);
  EXPECT_EQ(model.parameters(), (std::vector<std::string>{"Zs@0", "k"}));
  manager.initParam("foo", 5.0);
  model.bind(&manager);
  EXPECT_EQ(model.valueForParam("foo"), 0.0);
  EXPECT_FALSE(model.hasValueForParam("bar"));
  manager.initParam("bar", 1.0);
  EXPECT_TRUE(model.hasValueForParam("bar"));  // through the manager
}

struct FlagCase {
  const char* description;
  std::vector<std::pair<std::string, double>> managerValues;  // key, value
  double expected;
};

class FlagPrecedence : public testing::TestWithParam<FlagCase> {};

TEST_P(FlagPrecedence, FirstFlagWinsThenPlainThenOwnValue) {
  const FlagCase& testCase = GetParam();
  FourVariableModel model;
  QovParameterManager manager;
  model.setModelFlags({"A", "B"});
  model.setValueForParam(-1.0, "k");
  for (const auto& entry : testCase.managerValues)
    manager.initParam(QovParameterManager::makeFlaggedStr(entry.first),
                      entry.second);
  model.bind(&manager);
  EXPECT_EQ(model.k, testCase.expected) << testCase.description;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlagPrecedence,
    testing::Values(
        FlagCase{"all three", {{"k[B]", 2}, {"k[A]", 1}, {"k", 3}}, 1},
        FlagCase{"second flag and plain", {{"k[B]", 2}, {"k", 3}}, 2},
        FlagCase{"plain only", {{"k", 3}}, 3},
        FlagCase{"other flag only", {{"k[C]", 4}}, -1},
        FlagCase{"none", {}, -1}));

TEST(ModelParameters, ManagerChangesReachBoundModels) {
  FourVariableModel model;
  QovParameterManager manager;
  manager.initParam("k", 1.0);
  model.bind(&manager);
  model.bind(&manager);
  EXPECT_EQ(manager.boundModelList().size(), 1u);
  EXPECT_EQ(model.k, 1.0);
  manager.setValueForParam(2.0, "k");
  EXPECT_EQ(model.k, 2.0);
  manager.setPlainValues(std::vector<double>{3.0});
  EXPECT_EQ(model.k, 3.0);
  // A flagged value defined later takes over once the model has the flag.
  manager.initParam("k", "A", 4.0);
  EXPECT_EQ(model.k, 3.0);
  model.setModelFlag("A");
  EXPECT_EQ(model.k, 3.0);  // setModelFlag does not update
  model.updateParameters();
  EXPECT_EQ(model.k, 4.0);
  manager.clearParam("k", "A");
  manager.setValueForParam(5.0, "k");
  EXPECT_EQ(model.k, 5.0);
}

TEST(ModelParameters, EntryWithoutSlotReadsAsZero) {
  FourVariableModel model;
  QovParameterManager manager;
  model.setValueForParam(7.0, "k");
  manager.valueForParam("k");  // leaves an entry without slot
  model.bind(&manager);
  EXPECT_EQ(model.k, 0.0);
}

TEST(ModelBinding, BindNullDoesNothingAndDetachForgets) {
  FourVariableModel model;
  QovParameterManager manager;
  model.bind(nullptr);
  EXPECT_FALSE(model.isBound());
  model.bind(&manager);
  EXPECT_EQ(model.sharedManager(), &manager);
  model.detach();
  EXPECT_FALSE(model.isBound());
  EXPECT_TRUE(manager.boundModelList().empty());
}

TEST(ModelBinding, DestroyedModelLeavesNoDanglingPointer) {
  QovParameterManager manager;
  manager.initParam("k", 1.0);
  {
    FourVariableModel model;
    model.bind(&manager);
  }
  EXPECT_TRUE(manager.boundModelList().empty());
  manager.setValueForParam(2.0, "k");  // must not touch the dead model
}

TEST(ModelBinding, DestroyedManagerUnbindsItsModels) {
  FourVariableModel model;
  {
    QovParameterManager manager;
    model.bind(&manager);
  }
  EXPECT_FALSE(model.isBound());
  model.updateParameters();
}

TEST(ModelBinding, RebindingMovesTheModelToTheNewManager) {
  FourVariableModel model;
  QovParameterManager first, second;
  first.initParam("k", 1.0);
  second.initParam("k", 2.0);
  model.bind(&first);
  model.bind(&second);
  EXPECT_TRUE(first.boundModelList().empty());
  EXPECT_EQ(model.k, 2.0);
}

}  // namespace
