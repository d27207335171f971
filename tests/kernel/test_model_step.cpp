// Stepping a model over one interval, and the diagnostic run verify().
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "model.h"

namespace {

// x' = -k x; refuses to step unless k > 0.
class GuardedDecay : public QovModel {
 public:
  GuardedDecay() : QovModel("guarded") {
    defineVariable(&x, "x", false);
    defineParam(&k, "k");
  }
  void modelFunction(double /*t*/) override { d(x) = -k * x; }
  // solve1Step refuses the step when this returns false.
  bool verifyParameters() override { return k > 0.0; }
  double x, k;
};

// Advanced by evaluation: the slots are the new values.
class StaticModel : public QovModel {
 public:
  StaticModel() : QovModel("static") {
    defineVariable(&level, "level", false);
    defineVariable(&rate, "rate", true);
  }
  // For a static model, solve1Step stores the slot values evaluated at t0 instead of integrating.
  bool isStatic() override { return true; }
  void modelFunction(double t) override {
    d(level) = 3.0 + t;
    F(rate) = 7.0;
  }
  double level, rate;
};

TEST(ModelStep, FailedParameterTestLeavesStateAlone) {
  GuardedDecay model;
  model.x = 4.0;
  model.k = 0.0;
  QovInitialValues initials;
  initials.setDefaultValueForVariable(9.0, "x");
  testing::internal::CaptureStdout();
  // k=0 fails verifyParameters: the call returns false silently, and neither the initial 9.0 nor
  // any integration is applied.
  EXPECT_FALSE(model.solve1Step(0.0, 1.0, &initials, 0.0, 1e-6));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(model.x, 4.0);
}

TEST(ModelStep, EmptyOrBackwardIntervalChangesNothing) {
  GuardedDecay model;
  model.x = 4.0;
  model.k = 1.0;
  QovInitialValues initials;
  initials.setDefaultValueForVariable(9.0, "x");
  // An interval of zero length or running backward returns true without applying initial values.
  EXPECT_TRUE(model.solve1Step(2.0, 2.0, &initials, 0.0, 1e-6));
  EXPECT_EQ(model.x, 4.0);
  EXPECT_TRUE(model.solve1Step(3.0, 2.0, &initials, 0.0, 1e-6));
  EXPECT_EQ(model.x, 4.0);
}

TEST(ModelStep, FirstStepAppliesInitialValuesThenIntegrates) {
  GuardedDecay model;
  model.x = 4.0;
  model.k = 0.5;
  QovInitialValues initials;
  initials.setDefaultValueForVariable(2.0, "x");
  // The initial 2 replaces 4, then x'=-0.5x over 2 time units gives 2e^-1; the next call with no
  // initials carries on for 2 more, giving 2e^-2.
  EXPECT_TRUE(model.solve1Step(1.0, 3.0, &initials, 0.0, 1e-9));
  EXPECT_NEAR(model.x, 2.0 * std::exp(-1.0), 1e-7);
  EXPECT_TRUE(model.solve1Step(3.0, 5.0, nullptr, 0.0, 1e-9));
  EXPECT_NEAR(model.x, 2.0 * std::exp(-2.0), 1e-7);
}

TEST(ModelStep, NegativeAccuracyIsIllegalInputOfTheIntegrator) {
  GuardedDecay model;
  model.x = 4.0;
  model.k = 1.0;
  testing::internal::CaptureStdout();
  // The last argument reaches the integrator as atol; its message is printed and the step fails
  // with x unchanged.
  EXPECT_FALSE(model.solve1Step(0.0, 1.0, nullptr, 0.0, -0.5));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "lsoda -- atol = -0.5 is less than 0.\n");
  EXPECT_EQ(model.x, 4.0);
}

TEST(ModelStep, StaticModelTakesTheSlotValuesAtT0) {
  StaticModel model;
  // level becomes 3 + t0 = 8, not its value at t1 = 9, which would be 12.
  EXPECT_TRUE(model.solve1Step(5.0, 9.0, nullptr, 0.0, 1e-6));
  EXPECT_EQ(model.level, 8.0);
  EXPECT_EQ(model.rate, 7.0);
}

// Derivatives 1/0, 0/0 and -1/0 with the current values.
class InvalidRates : public QovModel {
 public:
  InvalidRates() : QovModel("invalid") {
    defineVariable(&p, "p", false);
    defineVariable(&q, "q", true);
    defineVariable(&r, "r", false);
    defineVariable(&s, "s", false);
    defineParam(&beta, "beta");
    defineParam(&alpha, "alpha");
  }
  void modelFunction(double /*t*/) override {
    // zero is a member, so these divisions happen at run time and give infinity, NaN and minus
    // infinity; s gets a finite alpha.
    d(p) = 1.0 / zero;
    F(q) = zero / zero;
    d(r) = -1.0 / zero;
    d(s) = alpha;
  }
  double p, q, r, s, alpha, beta;
  double zero = 0.0;
};

TEST(ModelVerify, ReportsNaNAndInfinityWithTheParameterValues) {
  InvalidRates model;
  model.setModelId("m1");
  model.setValueForParam(0.25, "alpha");
  model.setValueForParam(-2.0, "beta");
  testing::internal::CaptureStdout();
  // Warnings do not fail verify: only p, q and r are reported, then the parameters follow, alpha
  // before beta although beta was defined first.
  EXPECT_TRUE(model.verify());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[Warning]: invalid produced invalid derivative or flux value "
            "(infinity) for p.\n"
            "[Warning]: invalid produced invalid derivative or flux value "
            "(NaN) for q.\n"
            "[Warning]: invalid produced invalid derivative or flux value "
            "(infinity) for r.\n"
            "\tParameter values for this case:\n"
            "\t\talpha:\t0.250000\n"
            "\t\tbeta:\t-2.000000\n");
  // Parameters are back although the input test drew random values.
  EXPECT_EQ(model.alpha, 0.25);
  EXPECT_EQ(model.beta, -2.0);
}

// Writes through d() to a member that is not a registered variable.
class UnknownVariable : public QovModel {
 public:
  UnknownVariable() : QovModel("sloppy") { defineVariable(&x, "x", false); }
  void modelFunction(double /*t*/) override {
    d(x) = 1.0;
    // stray is not registered, so this d() call targets an unknown variable.
    d(stray) = 2.0;
  }
  double x;
  double stray = 0.0;
};

TEST(ModelVerify, UnknownVariableFailsAndTheNormalDeltaReturns) {
  UnknownVariable model;
  testing::internal::CaptureStdout();
  // An unknown variable fails verify, printing the error 11 times.
  EXPECT_FALSE(model.verify());
  const std::string output = testing::internal::GetCapturedStdout();
  const std::string line =
      "[Error]: Unknown variable referenced with d() or F() in sloppy.\n";
  // Once for the check itself and once per input-test repetition.
  std::string expected;
  for (int i = 0; i < 11; ++i) expected += line;
  EXPECT_EQ(output, expected);
  // The write to the unknown slot never reaches stray.
  EXPECT_EQ(model.stray, 0.0);

  testing::internal::CaptureStdout();
  // After verify, d() is back to its normal behavior and prints nothing.
  model.modelFunction(0.0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Reads inputs u and v; with 'writes' set it also assigns to u.
class InputUser : public QovModel {
 public:
  explicit InputUser(bool writesInput) : QovModel("user"), writes(writesInput) {
    defineVariable(&x, "x", false);
    defineInput(&u, "u");
    defineInput(&v, "v");
    defineParam(&k, "k");
  }
  void modelFunction(double /*t*/) override {
    d(x) = k * u + v;
    // Overwrites an input, which verify must detect.
    if (writes) u = 2.0 * u + 1.0;
  }
  double x, u, v, k;
  bool writes;
};

struct InputCase {
  bool writes;
  bool passes;
  const char* output;
};

class ModelVerifyInputs : public testing::TestWithParam<InputCase> {};

TEST_P(ModelVerifyInputs, ReportsEachOverwrittenInputOnceAndRestores) {
  const InputCase c = GetParam();
  InputUser model(c.writes);
  model.setValueForParam(1.5, "k");
  model.u = 5.0;
  model.v = -3.0;
  testing::internal::CaptureStdout();
  // Each changed input is reported once; k, u and v come back to their earlier values either way.
  EXPECT_EQ(model.verify(), c.passes);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
  EXPECT_EQ(model.k, 1.5);
  EXPECT_EQ(model.u, 5.0);
  EXPECT_EQ(model.v, -3.0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModelVerifyInputs,
    testing::Values(
        InputCase{false, true, ""},
        InputCase{true, false,
                  "[Error]: user changes the value in input container u.\n"}));

TEST(ModelVerify, WarnsAboutParametersWithoutAnyValue) {
  InputUser model(false);
  model.setModelId("m7");
  testing::internal::CaptureStdout();
  // A parameter with no value on the model or a manager gives a warning, yet verify still passes.
  EXPECT_TRUE(model.verify());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[Warning]: Parameter k of m7 is not initialized.\n");
}

TEST(ModelVerify, ManagerValuesPlainOrFlaggedCountAsGiven) {
  for (const bool flagged : {false, true}) {
    QovParameterManager manager;
    InputUser model(false);
    model.setModelId("m7");
    if (flagged) {
      // A is the second flag, so k[A] must be found even though B comes first.
      model.setModelFlags({"B", "A"});
      manager.initParam("k", "A", 2.0);
    } else {
      manager.initParam("k", 2.0);
    }
    model.bind(&manager);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(model.verify());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << flagged;
    EXPECT_EQ(model.k, 2.0);
    model.detach();
  }
}

TEST(ModelVerify, EntriesWithoutMemberCannotBeRestored) {
  InputUser model(false);
  model.setModelId("m7");
  model.setValueForParam(1.0, "k");
  // Entries without member can be reported but not restored: "given" has a value and only fails
  // restoring, while "asked" also warns.
  model.setValueForParam(3.0, "given");  // set on the model: initialized
  model.valueForParam("asked");          // read only: no value anywhere
  testing::internal::CaptureStdout();
  EXPECT_TRUE(model.verify());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[Warning]: Parameter asked of m7 is not initialized.\n"
            "[Error]: Could not restore asked in user.\n"
            "[Error]: Could not restore given in user.\n");
}

// Reads a parameter by name in its equations: the lookup of an unknown name
// adds an entry without member while verify() runs.
class LookupByName : public QovModel {
 public:
  LookupByName() : QovModel("lookup") {
    defineVariable(&x, "x", false);
    defineParam(&k, "k");
    defineParam(&z, "z");
  }
  // valueForParam on the unknown name m adds an entry without member while verify runs.
  void modelFunction(double /*t*/) override { d(x) = valueForParam("m") * k; }
  double x, k, z;
};

TEST(ModelVerify, EntryAddedDuringTheCheckLeavesTheOthersRestored) {
  LookupByName model;
  model.setModelId("m3");
  model.setValueForParam(2.0, "k");
  model.setValueForParam(5.0, "z");
  testing::internal::CaptureStdout();
  EXPECT_TRUE(model.verify());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[Warning]: Parameter m of m3 is not initialized.\n"
            "[Error]: Could not restore m in lookup.\n");
  // The entry added mid-check does not stop k and z from being restored.
  EXPECT_EQ(model.k, 2.0);
  EXPECT_EQ(model.z, 5.0);
}

}  // namespace
