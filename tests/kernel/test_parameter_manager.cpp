// The parameter manager: flagged keys, slots, limits, priors; initial values.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "model.h"
#include "sampleutils.h"

namespace {

// Pairs a parameter as a user writes it, with an optional trailing "[flag]", with the internal key
// expected from it.
struct UserFormCase {
  const char* text;
  const char* key;
};

class UserFormToKey : public testing::TestWithParam<UserFormCase> {};

// The single-argument makeFlaggedStr parses the user form. Text that holds no usable flag comes
// back unchanged.
TEST_P(UserFormToKey, Converts) {
  EXPECT_EQ(QovParameterManager::makeFlaggedStr(std::string(GetParam().text)),
            GetParam().key);
}

// A flagged key is "# <name length> <flag length> @" followed by name and flag. For example, kwpm
// with A gives lengths 4 and 1. Blanks and tabs around and inside the brackets are dropped. Empty
// brackets, a missing name or an unclosed bracket leave the text as the key. Only the last bracket
// pair is the flag, so "a[b][c]" has the four-character name "a[b]". An '@' inside the name counts
// toward its length, so "Pw@0" is 4 and "layer=1" is 7.
INSTANTIATE_TEST_SUITE_P(
    Cases, UserFormToKey,
    testing::Values(UserFormCase{"kwpm[A]", "# 4 1 @kwpmA"},
                    UserFormCase{"kwpm [ A ]", "# 4 1 @kwpmA"},
                    UserFormCase{"kwpm\t[A]", "# 4 1 @kwpmA"},
                    UserFormCase{"kwpm[]", "kwpm"},
                    UserFormCase{"[A]", "[A]"},
                    UserFormCase{"a[b][c]", "# 4 1 @a[b]c"},
                    UserFormCase{"kwpm[A", "kwpm[A"},
                    UserFormCase{"kwpm", "kwpm"},
                    UserFormCase{"Pw@0[layer=1]", "# 4 7 @Pw@0layer=1"}));

// Holds an internal key, the name and flag expected from splitting it, and its printable user
// form.
struct KeyCase {
  const char* key;
  const char* name;
  const char* flag;
  const char* literal;
};

class KeyDecomposition : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyDecomposition, SplitsAndPrints) {
  // Both outputs start as "stale", so each case shows that the split overwrites them. An unflagged
  // key must leave the flag empty, not untouched.
  std::string name = "stale", flag = "stale";
  QovParameterManager::decomposeFlaggedStr(GetParam().key, name, flag);
  EXPECT_EQ(name, GetParam().name);
  EXPECT_EQ(flag, GetParam().flag);
  EXPECT_EQ(QovParameterManager::makeLiteralFlaggedStr(GetParam().key),
            GetParam().literal);
}

// A key only splits when both lengths match the text after '@'. "# 4 2 @kwpmA" has one character
// too few for a flag of 2, so the whole key becomes the name. A negative length or lengths too
// large for a long are not split. A leading space is accepted but a leading tab is not.
// makeLiteralFlaggedStr gives "name[flag]" only for keys that split, and returns every other key
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyDecomposition,
    testing::Values(KeyCase{"# 4 1 @kwpmA", "kwpm", "A", "kwpm[A]"},
                    KeyCase{"kwpm", "kwpm", "", "kwpm"},
                    KeyCase{"# 4 2 @kwpmA", "# 4 2 @kwpmA", "", "# 4 2 @kwpmA"},
                    KeyCase{"# 4 1 @Pw@0A", "Pw@0", "A", "Pw@0[A]"},
                    KeyCase{"#x @", "", "", "#x @"},
                    KeyCase{"# -4 5 @A", "# -4 5 @A", "", "# -4 5 @A"},
                    KeyCase{" # 4 1 @kwpmA", "kwpm", "A", "kwpm[A]"},
                    KeyCase{"\t# 4 1 @kwpmA", "\t# 4 1 @kwpmA", "",
                            "\t# 4 1 @kwpmA"},
                    KeyCase{"# 9223372036854775807 9223372036854775807 @ab",
                            "# 9223372036854775807 9223372036854775807 @ab",
                            "", "# 9223372036854775807 9223372036854775807 @ab"}));

// An empty flag gives the bare name, not "# 4 0 @kwpm".
TEST(FlaggedNames, NameAndFlagFormTheInternalKey) {
  EXPECT_EQ(QovParameterManager::makeFlaggedStr("kwpm", "A"), "# 4 1 @kwpmA");
  EXPECT_EQ(QovParameterManager::makeFlaggedStr("kwpm", ""), "kwpm");
  EXPECT_EQ(QovParameterManager::makeFlaggedStr("Pw@0", "A"), "# 4 1 @Pw@0A");
}

// Reading a key that is absent returns 0 and must not add the key; the unchanged keyGeneration
// proves this. setValueForParam on an undefined name does create an entry, but with no slot. The
// value then reads 0, no parameter is counted and the index is -1.
TEST(ParameterManager, ReadsLeaveTheStoreAsItWasSettingLeavesAnEntryWithoutSlot) {
  QovParameterManager manager;
  const long generation = manager.keyGeneration();
  EXPECT_EQ(manager.valueForParam("x"), 0.0);
  EXPECT_EQ(manager.valueForParam("x", "A"), 0.0);
  EXPECT_FALSE(manager.hasValueForParam("x"));
  EXPECT_FALSE(manager.hasValueForParam("x", "A"));
  EXPECT_EQ(manager.keyGeneration(), generation);
  manager.setValueForParam(3.0, "y");
  EXPECT_TRUE(manager.hasValueForParam("y"));
  EXPECT_EQ(manager.valueForParam("y"), 0.0);
  EXPECT_EQ(manager.numberOfParams(), 0);
  EXPECT_EQ(manager.indexOfParam("y"), -1);
}

// Defining the same key again appends a new slot rather than overwriting. The old slot keeps its
// value 1.0 but loses its name, and the key's index moves to slot 1.
TEST(ParameterManager, RedefinitionLeavesAnUnnamedSlot) {
  QovParameterManager manager;
  manager.initParam("k", 1.0);
  manager.initParam("k", 2.0);
  EXPECT_EQ(manager.numberOfParams(), 2);
  EXPECT_EQ(manager.plainValues(), (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(manager.namesForPlainValues(),
            (std::vector<std::string>{"< UNDEFINED >", "k"}));
  EXPECT_EQ(manager.indexOfParam("k"), 1);
}

// Slots are listed in definition order, with flagged keys in user form. setPlainValues writes from
// slot 0 onward. A shorter vector leaves the later slots as they were (3.0 here), and the surplus
// values of a longer one are dropped.
TEST(ParameterManager, PlainValuesFollowDefinitionOrder) {
  QovParameterManager manager;
  manager.initParam("z", 1.0);
  manager.initParam("a", "F", 2.0);
  manager.initParam("m", 3.0);
  EXPECT_EQ(manager.namesForPlainValues(),
            (std::vector<std::string>{"z", "a[F]", "m"}));
  manager.setPlainValues(std::vector<double>{10.0, 20.0});
  EXPECT_EQ(manager.plainValues(), (std::vector<double>{10.0, 20.0, 3.0}));
  manager.setPlainValues(std::vector<double>{1, 2, 3, 4, 5});
  EXPECT_EQ(manager.plainValues(), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(manager.valueForParam("a", "F"), 2.0);
}

// After clearing "b", only "a" is left, and it has no prior, so the prior sum falls to 0.
TEST(ParameterManager, ClearParamRemovesSlotLimitsAndPrior) {
  QovParameterManager manager;
  QovRandomNormalGenerator prior(0.0, 1.0, 0);
  manager.initParam("a", 1.0);
  manager.initParam("b", 2.0);
  manager.setLimitsForParam(QovLimits{0, 5}, "b", "");
  manager.linkDistributionToParam(&prior, "b", "");
  manager.clearParam("b");
  EXPECT_EQ(manager.numberOfParams(), 1);
  EXPECT_FALSE(manager.hasValueForParam("b"));
  EXPECT_FALSE(manager.hasLimitsForParam("b"));
  EXPECT_EQ(manager.distributionForParam("b", ""), nullptr);
  EXPECT_EQ(manager.logLikelihood(false), 0.0);
  manager.clearAllParams();
  EXPECT_EQ(manager.numberOfParams(), 0);
}

// The name and flag passed in are stored under the internal key "# 1 1 @kA". Lookups take that key
// verbatim, so the user form "k[A]" does not find it.
TEST(ParameterManager, LimitsAreStoredByExactKey) {
  QovParameterManager manager;
  manager.setLimitsForParam(QovLimits{1, 2}, "k", "A");
  EXPECT_TRUE(manager.hasLimitsForParam("# 1 1 @kA"));
  EXPECT_FALSE(manager.hasLimitsForParam("k[A]"));
  EXPECT_EQ(manager.limitsForParam("# 1 1 @kA").upper, 2);
  // Taken so the test can show that the lookup of a missing key below adds no key.
  const long generation = manager.keyGeneration();
  const QovLimits missing = manager.limitsForParam("other");
  EXPECT_EQ(missing.lower, 0);
  EXPECT_EQ(missing.upper, 0);
  // Stored, {0, 0} would bound every later evaluation of the parameter.
  EXPECT_FALSE(manager.hasLimitsForParam("other"));
  EXPECT_EQ(manager.keyGeneration(), generation);
  manager.clearLimitsForParam("# 1 1 @kA");
  EXPECT_FALSE(manager.hasLimitsForParam("# 1 1 @kA"));
}

// A prior with a fixed log-density, to check the sum without a distribution.
class FixedPrior : public QovRandomGenerator {
 public:
  // Holds the log-density that logLikeli returns for any value. generate and initialize do
  // nothing.
  explicit FixedPrior(double value) : value_(value) {}
  double generate() override { return 0; }
  double logLikeli(double) override { return value_; }
  void initialize(std::map<std::string, double>) override {}

 private:
  double value_;
};

// The sum covers only slots with a linked prior, so a gives -1 and c gives -2, for -3. The link to
// "undefined" has no slot and the null link for b adds nothing. Detaching c leaves -1.
TEST(ParameterManagerPriors, LogLikelihoodSumsPriorsOfSlots) {
  QovParameterManager manager;
  FixedPrior minusOne(-1.0), minusTwo(-2.0);
  EXPECT_EQ(manager.logLikelihood(false), 0.0);
  manager.initParam("a", 1.0);
  manager.initParam("b", 1.0);
  manager.initParam("c", 1.0);
  manager.linkDistributionToParam(&minusOne, "a", "");
  manager.linkDistributionToParam(&minusTwo, "c", "");
  manager.linkDistributionToParam(&minusTwo, "undefined", "");
  manager.linkDistributionToParam(nullptr, "b", "");
  EXPECT_EQ(manager.logLikelihood(false), -3.0);
  manager.detachDistributionFromParam("c", "");
  EXPECT_EQ(manager.logLikelihood(false), -1.0);
}

// Both the value -kQovFailureValue and NaN from any prior make the whole sum -kQovFailureValue, so
// the good prior's -1 is not added. With true, one line naming the internal key and its value is
// printed.
TEST(ParameterManagerPriors, OutsideSupportOrNaNEndsTheSum) {
  struct Case {
    double bad;
  };
  for (const Case& testCase :
       {Case{-kQovFailureValue}, Case{std::nan("")}}) {
    QovParameterManager manager;
    FixedPrior good(-1.0), bad(testCase.bad);
    manager.initParam("a", 1.0);
    manager.initParam("b", "F", 2.0);
    manager.linkDistributionToParam(&good, "a", "");
    manager.linkDistributionToParam(&bad, "b", "F");
    testing::internal::CaptureStdout();
    EXPECT_EQ(manager.logLikelihood(true), -kQovFailureValue);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Prior log likelihood for # 1 1 @bF=2.000000 is NA\n");
  }
}

// A value of 3 under mean 1 and standard deviation 2 gives a log-density of -0.5 ln(2π·4) -
// (3-1)²/(2·4), which is -0.5 ln(8π) - 0.5.
TEST(ParameterManagerPriors, NormalPriorGivesItsLogDensity) {
  QovParameterManager manager;
  QovRandomNormalGenerator prior(1.0, 2.0, 0);
  manager.initParam("k", 3.0);
  manager.linkDistributionToParam(&prior, "k", "");
  const double expected = -0.5 * std::log(2 * M_PI * 4.0) - 4.0 / 8.0;
  EXPECT_NEAR(manager.logLikelihood(false), expected, 1e-12);
}

// Only slots of "kz" whose flag is "layer=" followed by an integer are collected, keyed by that
// integer. Here those are 1 → 0.5 and 2 → 0.25. "depth=3", "layer=x", the other name and the
// slotless "layer=4" entry are all left out.
TEST(ParameterManager, IndexedFamiliesByAttribute) {
  QovParameterManager manager;
  manager.initParam("kz", "layer=1", 0.5);
  manager.initParam("kz", "layer=2", 0.25);
  manager.initParam("kz", "depth=3", 9.0);
  manager.initParam("kz", "layer=x", 9.0);
  manager.initParam("other", "layer=1", 9.0);
  manager.setValueForParam(1.0, "kz", "layer=4");  // entry without slot: skipped
  const std::map<int, double> values = manager.valuesForParam("kz", "layer");
  EXPECT_EQ(values, (std::map<int, double>{{1, 0.5}, {2, 0.25}}));
}

// ---------------------------------------------------------------------------
// Initial values

class InitialValuesLookup : public testing::Test {
 protected:
  // Pw gets a default of 1.0 for every id and a stored 2.0 for id M only.
  InitialValuesLookup() {
    initials.setDefaultValueForVariable(1.0, "Pw");
    initials.setValueForVariable(2.0, "Pw", "M");
  }
  QovInitialValues initials;
  QovParameterManager manager;
};

TEST_F(InitialValuesLookup, StoredValueBeatsDefault) {
  EXPECT_TRUE(initials.hasValueForVariable("Pw", "M"));
  EXPECT_FALSE(initials.hasValueForVariable("Pw", "N"));
  EXPECT_EQ(initials.valueForVariable("Pw", "M"), 2.0);
  EXPECT_EQ(initials.valueForVariable("Pw", "N"), 1.0);
}

// With a manager attached, parameters beat stored values. Among them, the flagged key beats the
// unflagged one and the "@0" name beats the plain one. So for M the order is Pw@0[M], then Pw[M],
// then Pw@0, then Pw. The default for Pw also comes from Pw@0 (3), not from the stored 1.0.
TEST_F(InitialValuesLookup, ParametersComeFirstInTheirOrder) {
  initials.setParameterManager(&manager);
  manager.initParam("Pw", 5.0);
  EXPECT_EQ(initials.valueForVariable("Pw", "M"), 5.0);
  manager.initParam("Pw@0", 3.0);
  EXPECT_EQ(initials.valueForVariable("Pw", "M"), 3.0);
  EXPECT_EQ(initials.valueForVariable("Pw", "N"), 3.0);
  manager.initParam("Pw", "M", 6.0);
  EXPECT_EQ(initials.valueForVariable("Pw", "M"), 6.0);
  manager.initParam("Pw@0", "M", 4.0);
  EXPECT_EQ(initials.valueForVariable("Pw", "M"), 4.0);
  EXPECT_EQ(initials.valueForVariable("Pw", "N"), 3.0);
  EXPECT_TRUE(initials.hasDefaultValueForVariable("Pw"));
  EXPECT_EQ(initials.defaultValueForVariable("Pw"), 3.0);
}

// An unknown variable prints an error and yields 0.
TEST_F(InitialValuesLookup, UnknownVariable) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(initials.valueForVariable("Ms", "M"), 0.0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[Error]: Requesting initial value for the unknown variable "
            "\"Ms\".\n");
  // The default lookups below must add no entry, so the stamp, the flag and the default list stay
  // as they were.
  const long stamp = initials.changeStamp();
  EXPECT_FALSE(initials.hasDefaultValueForVariable("Ms"));
  EXPECT_EQ(initials.defaultValueForVariable("Ms"), 0.0);
  EXPECT_FALSE(initials.hasDefaultValueForVariable("Ms"));
  EXPECT_EQ(initials.defaultVariables(),
            (std::map<std::string, double>{{"Pw", 1.0}}));
  EXPECT_EQ(initials.changeStamp(), stamp);
}

// An id with no stored values falls back to the defaults. allValues shows per-id entries in user
// form, such as "Pw[M]".
TEST_F(InitialValuesLookup, CopiesAndListings) {
  EXPECT_EQ(initials.variablesForId("M"),
            (std::map<std::string, double>{{"Pw", 2.0}}));
  EXPECT_EQ(initials.variablesForId("N"),
            (std::map<std::string, double>{{"Pw", 1.0}}));
  EXPECT_EQ(initials.allValues(),
            (std::map<std::string, double>{{"Pw", 1.0}, {"Pw[M]", 2.0}}));
}

// Defines three variables, passing true only for flux. The empty modelFunction is enough, because
// only initial values are tested.
class TwoStateModel : public QovModel {
 public:
  TwoStateModel() : QovModel("two") {
    defineVariable(&pw, "Pw", false);
    defineVariable(&ps, "Ps", false);
    defineVariable(&flux, "flux", true);
  }
  void modelFunction(double) override {}
  double pw, ps, flux;
};

// M takes the stored 2 and N the default 1. Ps has no value anywhere, so both models overwrite 7
// with 0. flux is set only for N, through the parameter flux[N]. Passing nullptr prints nothing
// and leaves m's values as they were.
TEST_F(InitialValuesLookup, ModelTakesItsValuesWithZeroAsLastResort) {
  TwoStateModel m, n;
  m.setModelId("M");
  n.setModelId("N");
  m.ps = n.ps = 7.0;
  initials.setParameterManager(&manager);
  manager.initParam("flux", "N", 9.0);
  testing::internal::CaptureStdout();
  m.setInitialValues(&initials);
  n.setInitialValues(&initials);
  m.setInitialValues(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(m.pw, 2.0);
  EXPECT_EQ(n.pw, 1.0);
  EXPECT_EQ(m.ps, 0.0);
  EXPECT_EQ(n.ps, 0.0);
  EXPECT_EQ(m.flux, 0.0);
  EXPECT_EQ(n.flux, 9.0);
}

// A model resolves where its initial values come from once and must notice
// every later change of the lookup: new keys, new values, another id.
TEST_F(InitialValuesLookup, ModelFollowsLaterChangesOfTheLookup) {
  // Each step resets pw to -1, so an expectation can only pass if setInitialValues actually wrote
  // the value.
  TwoStateModel m;
  m.setModelId("M");
  initials.setParameterManager(&manager);
  struct Change {
    const char* what;
    std::function<void()> apply;
    double pw;
  };
  // After the switch to id N, Pw@0[M] no longer applies and the plain Pw (6) wins. Clearing Pw
  // falls back to N's default, which is 1 and then 8. A value stored for N stays 3 even after the
  // manager is detached.
  const Change changes[] = {
      {"stored value", [] {}, 2.0},
      {"plain parameter", [&] { manager.initParam("Pw", 5.0); }, 5.0},
      {"its value", [&] { manager.setValueForParam(6.0, "Pw"); }, 6.0},
      {"flagged @0", [&] { manager.initParam("Pw@0", "M", 4.0); }, 4.0},
      {"another id", [&] { m.setModelId("N"); }, 6.0},
      {"key removed", [&] { manager.clearParam("Pw"); }, 1.0},
      {"new default", [&] { initials.setDefaultValueForVariable(8.0, "Pw"); },
       8.0},
      {"stored for N", [&] { initials.setValueForVariable(3.0, "Pw", "N"); },
       3.0},
      {"no manager", [&] { initials.setParameterManager(nullptr); }, 3.0},
  };
  for (const Change& change : changes) {
    change.apply();
    m.pw = -1.0;
    m.setInitialValues(&initials);
    EXPECT_EQ(m.pw, change.pw) << change.what;
  }

  // The second lookup knows nothing of Pw, so it drops to 0, while Ps takes that lookup's default
  // of 9.
  QovInitialValues other;
  other.setDefaultValueForVariable(9.0, "Ps");
  m.setInitialValues(&other);
  EXPECT_EQ(m.pw, 0.0);
  EXPECT_EQ(m.ps, 9.0);
}

}  // namespace
