// The model base class: registration, names, flags and parameter updates.
#include <gtest/gtest.h>

#include <functional>

#include "model.h"

namespace {

// Variables a (flux), b, c (flux), d; inputs u, w; parameters k, Zs__AT0.
class FourVariableModel : public QovModel {
 public:
  // Flux and non-flux variables are interleaved so the tests can tell definition order (used for
  // slots) from the grouped order used for names; the null-member parameter checks that it is
  // skipped.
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
  // d() writes the slot of an ordinary variable and F() that of a flux; both draw only on inputs,
  // k and b, so every slot can be traced by hand.
  void modelFunction(double) override {
    d(b) = k * u;
    d(dd) = -b;
    F(a) = 1.0;
    F(c) = w;
  }
  // Registration after construction, as a derived class may do.
  void redefineParam(double* member, const char* name) {
    // Registers a name again after construction, so a test can move an existing parameter to
    // another member while bound.
    defineParam(member, name);
  }
  double a, b, c, dd, u, w, k, zs;
};

TEST(ModelRegistration, NamesFollowDefinitionOrderAndFluxFlags) {
  FourVariableModel model;
  // numVariables and variableNames count only the non-flux variables, while outputDataHeaders
  // lists them first and then the fluxes, each group in definition order.
  EXPECT_EQ(model.numVariables(), 2);
  EXPECT_EQ(model.variableNames(), (std::vector<std::string>{"b", "d"}));
  EXPECT_EQ(model.outputDataHeaders(),
            (std::vector<std::string>{"b", "d", "a", "c"}));
  EXPECT_EQ(model.inputDataHeaders(), (std::vector<std::string>{"u", "w"}));
  // __AT0 becomes @0; a null member registers nothing.
  EXPECT_EQ(model.parameters(), (std::vector<std::string>{"Zs@0", "k"}));
  // The id stays "<unnamed>" until setModelId; the type is the constructor's string.
  EXPECT_EQ(model.modelId(), "<unnamed>");
  EXPECT_EQ(model.modelType(), "four");
}

TEST(ModelRegistration, OutletsFindVariablesInputsAndParameters) {
  FourVariableModel model;
  EXPECT_EQ(model.routlet("b"), &model.b);
  EXPECT_EQ(model.routlet("u"), &model.u);
  EXPECT_EQ(model.routlet("k"), &model.k);
  EXPECT_EQ(model.routlet("nothing"), nullptr);
  // Only inputs are writable through rwoutlet; variables and parameters yield null.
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
  // Slots follow definition order a, b, c, d whether flux or not: a=1, b=k*u=2*3=6, c=w=5,
  // d=-b=-7.
  model.copyDerivatives(derivatives, 4);
  EXPECT_EQ(derivatives[0], 1.0);   // a
  EXPECT_EQ(derivatives[1], 6.0);   // b
  EXPECT_EQ(derivatives[2], 5.0);   // c
  EXPECT_EQ(derivatives[3], -7.0);  // d
}

// A variable outside the model object: its address is too far from the
// others for the flat table, so d() must find it through the map.
double farVariable;

// y is either a member beside x or the global farVariable, so the same equations run through both
// lookup paths of d().
class DeltaModel : public QovModel {
 public:
  explicit DeltaModel(bool scattered) : QovModel("delta") {
    defineVariable(&x, "x", false);
    defineVariable(scattered ? &farVariable : &y, "y", true);
    defineParam(&gap, "gap");
  }
  void modelFunction(double) override {
    d(x) = 1.0;
    // Goes through routlet, so F() receives whichever address was registered for y.
    F(*variable("y")) = 2.0;
    D(&gap) = 99.0;  // not a variable: must land in no variable's slot
  }
  double* variable(const char* name) { return routlet(name); }
  double x, gap, y;
};

TEST(ModelRegistration, DeltaTableAndMapGiveTheSameSlots) {
  for (const bool scattered : {false, true}) {
    DeltaModel model(scattered);
    model.modelFunction(0.0);
    double derivatives[2] = {0, 0};
    model.copyDerivatives(derivatives, 2);
    EXPECT_EQ(derivatives[0], 1.0) << scattered;
    EXPECT_EQ(derivatives[1], 2.0) << scattered;
    // The reference form d() and the address form D() must resolve to one and the same slot.
    EXPECT_EQ(&model.d(model.x), &model.D(&model.x)) << scattered;
  }
}

TEST(ModelRegistration, ReadVariablesCopiesAtMostTheNumberOfVariables) {
  FourVariableModel model;
  const double values[6] = {1, 2, 3, 4, 99, 99};
  model.u = 0.5;
  // Six values for four slots: 1..4 go to a, b, c, d in definition order, the two extra ones are
  // dropped and the input u is not touched.
  model.readVariables(values, 6);
  EXPECT_EQ(model.a, 1);
  EXPECT_EQ(model.dd, 4);
  EXPECT_EQ(model.u, 0.5);
  // A null source must be accepted without effect.
  model.readVariables(nullptr, 4);
  double derivatives[6] = {-1, -1, -1, -1, -1, -1};
  // Only four slots are copied, so index 4 keeps its -1.
  model.copyDerivatives(derivatives, 6);
  EXPECT_EQ(derivatives[4], -1);
}

TEST(ModelState, ResetStateZeroesVariablesAndInputsButNotParameters) {
  FourVariableModel model;
  model.b = 1;
  model.c = 2;
  model.u = 3;
  model.k = 4;
  // Variables and inputs are zeroed; parameter k keeps 4.
  model.resetState();
  EXPECT_EQ(model.b, 0);
  EXPECT_EQ(model.c, 0);
  EXPECT_EQ(model.u, 0);
  EXPECT_EQ(model.k, 4);
  model.setStateVariable("c", 8);
  // An unknown name is ignored rather than reported or added.
  model.setStateVariable("unknown", 9);
  EXPECT_EQ(model.c, 8);
}

TEST(ModelParameters, UndefinedNameIsRememberedButNeverUpdated) {
  FourVariableModel model;
  QovParameterManager manager;
  // An undefined name gets an entry without member: it counts as having a value, reads 0 and does
  // not appear in parameters().
  model.setValueForParam(1.0, "foo");
  EXPECT_TRUE(model.hasValueForParam("foo"));
  EXPECT_EQ(model.valueForParam("foo"), 0.0);
  EXPECT_EQ(model.parameters(), (std::vector<std::string>{"Zs@0", "k"}));
  manager.initParam("foo", 5.0);
  // Binding does not feed the manager's 5.0 into an entry that has no member.
  model.bind(&manager);
  EXPECT_EQ(model.valueForParam("foo"), 0.0);
  EXPECT_FALSE(model.hasValueForParam("bar"));
  manager.initParam("bar", 1.0);
  // hasValueForParam also asks the bound manager, so a key added there after binding counts.
  EXPECT_TRUE(model.hasValueForParam("bar"));  // through the manager
}

struct FlagCase {
  const char* description;
  std::vector<std::pair<std::string, double>> managerValues;  // key, value
  double expected;
};

void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.description; }

class FlagPrecedence : public testing::TestWithParam<FlagCase> {};

// With flags A then B, k[A] beats k[B], which beats plain k; a key for another flag is ignored and
// the model's own -1 remains.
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
  // A second bind to the same manager keeps a single entry in its list.
  model.bind(&manager);
  EXPECT_EQ(manager.boundModelList().size(), 1u);
  EXPECT_EQ(model.k, 1.0);
  // Manager writes reach bound models at once, without updateParameters.
  manager.setValueForParam(2.0, "k");
  EXPECT_EQ(model.k, 2.0);
  // Plain values are assigned by position, and k is the manager's only key, so 3.0 lands in k.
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
  // Once k[A] is cleared, the plain key drives k again.
  manager.setValueForParam(5.0, "k");
  EXPECT_EQ(model.k, 5.0);
}

// Every change to the manager's keys or to the model's flags and parameter
// members must reach a bound model, however its key lookups are cached.
struct KeyChangeCase {
  const char* description;
  // Runs between binding and updateParameters.
  std::function<void(FourVariableModel&, QovParameterManager&)> change;
  double expected;
};

void PrintTo(const KeyChangeCase& c, std::ostream* os) { *os << c.description; }

class KeyChanges : public testing::TestWithParam<KeyChangeCase> {};

TEST_P(KeyChanges, ReachTheBoundModel) {
  FourVariableModel model;
  QovParameterManager manager;
  manager.initParam("k", 1.0);
  manager.initParam("k", "B", 5.0);
  model.setModelFlags({"A"});
  model.bind(&manager);
  // Setup: plain k=1, k[B]=5 and flag A only, so plain k applies.
  ASSERT_EQ(model.k, 1.0);
  GetParam().change(model, manager);
  model.updateParameters();
  EXPECT_EQ(model.k, GetParam().expected) << GetParam().description;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyChanges,
    testing::Values(
        KeyChangeCase{"plain key re-pointed",
                      [](FourVariableModel&, QovParameterManager& manager) {
                        manager.defineParam("k");
                        // The expected 3.0 shows that after defineParam k reads the third plain
                        // value, so a cached position for k must be refreshed.
                        manager.setPlainValues(std::vector<double>{0, 0, 3});
                      },
                      3.0},
        KeyChangeCase{"flagged entry without slot",
                      [](FourVariableModel&, QovParameterManager& manager) {
                        // The entry for k[A] has no slot and reads 0, yet it matches flag A and so
                        // overrides plain k.
                        manager.setValueForParam(9.0, "k", "A");
                      },
                      0.0},
        KeyChangeCase{"flagged key read, store unchanged",
                      [](FourVariableModel&, QovParameterManager& manager) {
                        // Merely reading k[A] must not make it win over plain k.
                        manager.valueForParam("k", "A");
                      },
                      1.0},
        KeyChangeCase{"flagged key defined",
                      [](FourVariableModel&, QovParameterManager& manager) {
                        manager.initParam("k", "A", 4.0);
                      },
                      4.0},
        KeyChangeCase{"plain key cleared, value kept",
                      [](FourVariableModel& model,
                         QovParameterManager& manager) {
                        // With no key left, updateParameters leaves the member's own value alone.
                        manager.clearParam("k");
                        model.k = 6.0;
                      },
                      6.0},
        KeyChangeCase{"all cleared, value kept",
                      [](FourVariableModel& model,
                         QovParameterManager& manager) {
                        manager.clearAllParams();
                        model.k = 7.0;
                      },
                      7.0},
        KeyChangeCase{"flags replaced, updated at once",
                      [](FourVariableModel& model, QovParameterManager&) {
                        // Replacing the flags updates at once, and B now selects k[B]=5.
                        model.setModelFlags({"B"});
                        EXPECT_EQ(model.k, 5.0);
                      },
                      5.0},
        KeyChangeCase{"flag appended",
                      [](FourVariableModel& model, QovParameterManager&) {
                        // Appending B after A makes k[B] the first match, since there is no k[A].
                        model.setModelFlag("B");
                      },
                      5.0}));

TEST(ModelParameters, RedefinedParameterFeedsItsNewMember) {
  FourVariableModel model;
  QovParameterManager manager;
  manager.initParam("k", 1.0);
  model.bind(&manager);
  // After this, manager updates go to w; k keeps the value it had.
  model.redefineParam(&model.w, "k");
  manager.setValueForParam(2.0, "k");
  EXPECT_EQ(model.w, 2.0);
  EXPECT_EQ(model.k, 1.0);
}

TEST(ModelParameters, EntryWithoutSlotReadsAsZero) {
  FourVariableModel model;
  QovParameterManager manager;
  model.setValueForParam(7.0, "k");
  manager.setValueForParam(3.0, "k");  // leaves an entry without slot
  model.bind(&manager);
  // The manager's entry without slot reads 0 and overrides the model's own 7.0.
  EXPECT_EQ(model.k, 0.0);
}

TEST(ModelBinding, BindNullDoesNothingAndDetachForgets) {
  FourVariableModel model;
  QovParameterManager manager;
  // A null manager is ignored.
  model.bind(nullptr);
  EXPECT_FALSE(model.isBound());
  model.bind(&manager);
  EXPECT_EQ(model.sharedManager(), &manager);
  model.detach();
  EXPECT_FALSE(model.isBound());
  // detach also removes the model from the manager's list.
  EXPECT_TRUE(manager.boundModelList().empty());
}

TEST(ModelBinding, DestroyedModelLeavesNoDanglingPointer) {
  QovParameterManager manager;
  manager.initParam("k", 1.0);
  {
    FourVariableModel model;
    model.bind(&manager);
  }
  // The model's destructor unbinds it from the manager.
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
  // After the manager is destroyed, this must be a no-op.
  model.updateParameters();
}

TEST(ModelBinding, RebindingMovesTheModelToTheNewManager) {
  FourVariableModel model;
  QovParameterManager first, second;
  first.initParam("k", 1.0);
  second.initParam("k", 2.0);
  model.bind(&first);
  model.bind(&second);
  // Binding elsewhere removes the model from its first manager.
  EXPECT_TRUE(first.boundModelList().empty());
  EXPECT_EQ(model.k, 2.0);
}

}  // namespace
