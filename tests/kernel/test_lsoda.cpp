// The LSODA integrator against closed forms and published reference values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "lsodaintegrator.h"
#include "model.h"

namespace {

// x' = -k x with the flux loss = k x; feed is a flux of constant rate r.
class DecayModel : public QovModel {
 public:
  DecayModel() : QovModel("decay") {
    defineVariable(&x, "x", false);
    defineVariable(&loss, "loss", true);
    defineVariable(&feed, "feed", true);
    defineParam(&k, "k");
    defineParam(&r, "r");
  }
  void modelFunction(double /*t*/) override {
    d(x) = -k * x;
    F(loss) = k * x;
    F(feed) = r;
  }
  double x, loss, feed, k, r;
};

// y1' = -y1, y2' = lambda (y1 - y2): a fast mode of rate lambda that an
// explicit method can only follow with h < ~2 / lambda.
class StiffLinearModel : public QovModel {
 public:
  explicit StiffLinearModel(double rate) : QovModel("stiff"), lambda(rate) {
    defineVariable(&y1, "y1", false);
    defineVariable(&y2, "y2", false);
  }
  void modelFunction(double /*t*/) override {
    ++evaluations;
    d(y1) = -y1;
    d(y2) = lambda * (y1 - y2);
  }
  double y1, y2;
  double lambda;
  long evaluations = 0;
};

// Robertson's chemical kinetics, the classic stiff test problem, on the
// members of State (y1, y2 and y3).
template <typename State>
class RobertsonModelOn : public QovModel, public State {
 public:
  RobertsonModelOn() : QovModel("robertson") {
    defineVariable(&this->y1, "y1", false);
    defineVariable(&this->y2, "y2", false);
    defineVariable(&this->y3, "y3", false);
  }
  void modelFunction(double /*t*/) override {
    double &y1 = this->y1, &y2 = this->y2, &y3 = this->y3;
    d(y1) = -0.04 * y1 + 1.0e4 * y2 * y3;
    d(y2) = 0.04 * y1 - 1.0e4 * y2 * y3 - 3.0e7 * y2 * y2;
    d(y3) = 3.0e7 * y2 * y2;
  }
};

struct RobertsonBlock {
  double y1, y2, y3;
};
// Members that do not lie one after another: the integrator hands the model
// each state through readVariables() instead of writing into its members.
struct RobertsonScattered {
  double y1, gap1, y2, gap2, y3;
};
typedef RobertsonModelOn<RobertsonBlock> RobertsonModel;
typedef RobertsonModelOn<RobertsonScattered> ScatteredRobertsonModel;

// A fast harmonic oscillator (y1 = cos(w t), y2 = -sin(w t)) with a clock
// flux of rate 1, whose mean rate tells the time an integration reached.
class OscillatorModel : public QovModel {
 public:
  OscillatorModel() : QovModel("oscillator") {
    defineVariable(&y1, "y1", false);
    defineVariable(&y2, "y2", false);
    defineVariable(&clock, "clock", true);
  }
  void modelFunction(double /*t*/) override {
    d(y1) = omega * y2;
    d(y2) = -omega * y1;
    F(clock) = 1.0;
  }
  double y1, y2, clock;
  double omega = 100.0;
};

class EmptyModel : public QovModel {
 public:
  EmptyModel() : QovModel("empty") {}
  void modelFunction(double /*t*/) override {}
};

bool integrate(QovModel* model, double t0, double t1, double accuracy) {
  QovLSODAIntegrator integrator;
  return integrator.solve1Step(model, t0, t1, accuracy);
}

struct DecayCase {
  double k, x0, t0, t1, accuracy;
};

class LsodaDecayTest : public testing::TestWithParam<DecayCase> {};

TEST_P(LsodaDecayTest, MatchesClosedFormAndMeanFluxRates) {
  const DecayCase c = GetParam();
  DecayModel model;
  model.k = c.k;
  model.r = 0.75;
  model.x = c.x0;
  model.loss = 123.0;  // a flux's old value plays no part
  model.feed = 99.0;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(integrate(&model, c.t0, c.t1, c.accuracy));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  const double length = c.t1 - c.t0;
  const double decayed = c.x0 * std::exp(-c.k * length);
  const double tolerance = 20.0 * c.accuracy;
  EXPECT_NEAR(model.x, decayed, tolerance);
  EXPECT_NEAR(model.loss, (c.x0 - decayed) / length, tolerance);
  EXPECT_NEAR(model.feed, 0.75, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LsodaDecayTest,
    testing::Values(DecayCase{0.5, 10.0, 0.0, 2.0, 1e-6},
                    DecayCase{0.05, 3.0, 55.0, 105.0, 1e-9},
                    DecayCase{2.0, 1.0, 1.0, 1.5, 1e-9},
                    DecayCase{0.3, 0.0, 0.0, 8.0, 1e-6}));

TEST(LsodaTest, StiffSystemSwitchesToBdfAndFinishes) {
  const double lambda = 1.0e4;
  StiffLinearModel model(lambda);
  model.y1 = 1.0;
  model.y2 = 0.0;
  const double t1 = 10.0;
  EXPECT_TRUE(integrate(&model, 0.0, t1, 1e-9));
  // y2 = c (e^-t - e^-lambda t) with c = lambda / (lambda - 1).
  const double c = lambda / (lambda - 1.0);
  EXPECT_NEAR(model.y1, std::exp(-t1), 1e-7);
  EXPECT_NEAR(model.y2, c * (std::exp(-t1) - std::exp(-lambda * t1)), 1e-7);
  // Adams alone would need about t1 * lambda / 2 = 50000 steps.
  EXPECT_LT(model.evaluations, 3000);
}

TEST(LsodaTest, RobertsonMatchesReferenceValues) {
  // Reference solution (Hairer and Wanner) at t = 0.4, 4 and 40.
  const double reference[3][4] = {
      {0.4, 0.9851721138610, 3.386395378975e-05, 1.479402218522e-02},
      {4.0, 0.9055186785843, 2.240475687562e-05, 9.445891665887e-02},
      {40.0, 0.7158270687194, 9.185534764558e-06, 0.2841637457458}};
  RobertsonModel model;
  model.y1 = 1.0;
  model.y2 = 0.0;
  model.y3 = 0.0;
  double t = 0.0;
  for (const auto& row : reference) {
    ASSERT_TRUE(integrate(&model, t, row[0], 1e-10)) << "to t = " << row[0];
    t = row[0];
    EXPECT_NEAR(model.y1, row[1], 1e-6 * row[1]) << "t = " << t;
    EXPECT_NEAR(model.y2, row[2], 1e-4 * row[2]) << "t = " << t;
    EXPECT_NEAR(model.y3, row[3], 1e-5 * row[3]) << "t = " << t;
  }
}

TEST(LsodaTest, TooManyStepsFailsAtTheStateReached) {
  OscillatorModel model;
  model.y1 = 1.0;
  model.y2 = 0.0;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(integrate(&model, 0.0, 100.0, 1e-9));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  const double reached = model.clock * 100.0;
  EXPECT_GT(reached, 0.0);
  EXPECT_LT(reached, 50.0);
  EXPECT_NEAR(model.y1, std::cos(model.omega * reached), 1e-5);
  EXPECT_NEAR(model.y2, -std::sin(model.omega * reached), 1e-5);
}

TEST(LsodaTest, ToutTooCloseFailsWithMessageAndLeavesState) {
  DecayModel model;
  model.k = 1.0;
  model.x = 2.0;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(integrate(&model, 1.0, std::nextafter(1.0, 2.0), 1e-6));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "lsoda -- tout too close to t to start integration \n");
  EXPECT_EQ(model.x, 2.0);
}

TEST(LsodaTest, ModelWithoutVariablesFails) {
  EmptyModel model;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(integrate(&model, 0.0, 1.0, 1e-6));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "lsoda -- neq = 0 is less than 1\n");
}

TEST(LsodaTest, TooMuchAccuracyFailsSilentlyBeforeTheFirstStep) {
  // 2^-52 * |x| / accuracy > 0.01 for |x| = 1e8 and accuracy 1e-9.
  DecayModel model;
  model.k = 1.0;
  model.x = 1.0e8;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(integrate(&model, 0.0, 1.0, 1e-9));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(model.x, 1.0e8);
}

// x' = x / v with v = 0: every right-hand side is NaN or infinite. The
// driver may end "normally" on such a state; the step must not count.
TEST(LsodaTest, NonFiniteStateFailsTheStep) {
  DecayModel model;
  model.k = std::numeric_limits<double>::quiet_NaN();
  model.x = 1.0;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(integrate(&model, 0.0, 1.0, 1e-6));
  testing::internal::GetCapturedStdout();
}

TEST(LsodaTest, NullModelSucceeds) {
  EXPECT_TRUE(integrate(nullptr, 0.0, 1.0, 1e-6));
}

TEST(LsodaTest, RepeatedStepFromTheSameStateIsBitIdentical) {
  RobertsonModel first;
  RobertsonModel second;
  for (RobertsonModel* model : {&first, &second}) {
    model->y1 = 1.0;
    model->y2 = 0.0;
    model->y3 = 0.0;
  }
  // The second model has an earlier interval behind it; the interval under
  // test starts from the same state in both.
  ASSERT_TRUE(integrate(&second, 0.0, 40.0, 1e-8));
  second.y1 = first.y1;
  second.y2 = first.y2;
  second.y3 = first.y3;
  ASSERT_TRUE(integrate(&first, 0.0, 4.0, 1e-8));
  ASSERT_TRUE(integrate(&second, 0.0, 4.0, 1e-8));
  EXPECT_EQ(first.y1, second.y1);
  EXPECT_EQ(first.y2, second.y2);
  EXPECT_EQ(first.y3, second.y3);

  // And the same model stepped again over the same interval.
  const double y1 = first.y1, y2 = first.y2, y3 = first.y3;
  first.y1 = 1.0;
  first.y2 = 0.0;
  first.y3 = 0.0;
  ASSERT_TRUE(integrate(&first, 0.0, 4.0, 1e-8));
  EXPECT_EQ(first.y1, y1);
  EXPECT_EQ(first.y2, y2);
  EXPECT_EQ(first.y3, y3);
}

// A model keeps its integrator's work arrays from one step to the next: a
// step after a stiff interval, or after one that failed half-way, must
// still equal a step with fresh arrays.
TEST(LsodaTest, ModelStepAfterAnyEarlierStepEqualsAFreshIntegration) {
  RobertsonModel robertson, freshRobertson;
  robertson.y1 = 1.0;
  ASSERT_TRUE(robertson.solve1Step(0.0, 40.0, nullptr, 0.0, 1e-8));
  for (RobertsonModel* model : {&robertson, &freshRobertson}) {
    model->y1 = 0.5;
    model->y2 = 1e-5;
    model->y3 = 0.5;
  }
  ASSERT_TRUE(robertson.solve1Step(0.0, 4.0, nullptr, 0.0, 1e-8));
  ASSERT_TRUE(integrate(&freshRobertson, 0.0, 4.0, 1e-8));
  EXPECT_EQ(robertson.y1, freshRobertson.y1);
  EXPECT_EQ(robertson.y2, freshRobertson.y2);
  EXPECT_EQ(robertson.y3, freshRobertson.y3);

  OscillatorModel oscillator, freshOscillator;
  oscillator.y1 = 1.0;
  EXPECT_FALSE(oscillator.solve1Step(0.0, 100.0, nullptr, 0.0, 1e-9));
  for (OscillatorModel* model : {&oscillator, &freshOscillator}) {
    model->y1 = 1.0;
    model->y2 = 0.0;
  }
  ASSERT_TRUE(oscillator.solve1Step(0.0, 0.1, nullptr, 0.0, 1e-9));
  ASSERT_TRUE(integrate(&freshOscillator, 0.0, 0.1, 1e-9));
  EXPECT_EQ(oscillator.y1, freshOscillator.y1);
  EXPECT_EQ(oscillator.y2, freshOscillator.y2);
  EXPECT_EQ(oscillator.clock, 1.0);
}

// Members in one block or scattered, the same integration bit for bit, over
// a stiff interval (method switch, Jacobians) and on to an interval that
// fails half-way.
TEST(LsodaTest, ScatteredMembersGiveTheBlockResult) {
  RobertsonModel block;
  ScatteredRobertsonModel scattered;
  block.y1 = scattered.y1 = 1.0;
  block.y2 = scattered.y2 = 0.0;
  block.y3 = scattered.y3 = 0.0;
  ASSERT_TRUE(integrate(&block, 0.0, 40.0, 1e-8));
  ASSERT_TRUE(integrate(&scattered, 0.0, 40.0, 1e-8));
  EXPECT_EQ(block.y1, scattered.y1);
  EXPECT_EQ(block.y2, scattered.y2);
  EXPECT_EQ(block.y3, scattered.y3);
  QovLSODAIntegrator blockTooFar;
  QovLSODAIntegrator scatteredTooFar;
  EXPECT_FALSE(blockTooFar.solve1Step(&block, 40.0, 4.0e10, 1e-12));
  EXPECT_FALSE(scatteredTooFar.solve1Step(&scattered, 40.0, 4.0e10, 1e-12));
  EXPECT_EQ(block.y1, scattered.y1);
  EXPECT_EQ(block.y2, scattered.y2);
  EXPECT_EQ(block.y3, scattered.y3);
  EXPECT_GT(scatteredTooFar.jacobianEvaluations(), 0);
}

// The work arrays are not cleared between integrations: every element an
// integration reads it has written first. Work arrays full of NaN (any stale
// value would spread) give the fresh result, for a stiff problem (method
// switch, Jacobians) and a smooth one (Adams orders up to 12).
TEST(LsodaTest, IntegrationReadsNoStaleWorkArrays) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  QovLSODAWorkspace poisoned;
  poisoned.history.assign(1000, nan);
  poisoned.pivots.assign(100, -1000);
  poisoned.arguments.assign(100, nan);

  RobertsonModel robertson, freshRobertson;
  OscillatorModel oscillator, freshOscillator;
  for (RobertsonModel* model : {&robertson, &freshRobertson}) {
    model->y1 = 1.0;
    model->y2 = 0.0;
    model->y3 = 0.0;
  }
  for (OscillatorModel* model : {&oscillator, &freshOscillator}) {
    model->y1 = 1.0;
    model->y2 = 0.0;
  }
  QovLSODAIntegrator stiff;
  stiff.useWorkspace(&poisoned);
  ASSERT_TRUE(stiff.solve1Step(&robertson, 0.0, 40.0, 1e-8));
  ASSERT_TRUE(integrate(&freshRobertson, 0.0, 40.0, 1e-8));
  EXPECT_GT(stiff.jacobianEvaluations(), 0);
  EXPECT_EQ(robertson.y1, freshRobertson.y1);
  EXPECT_EQ(robertson.y2, freshRobertson.y2);
  EXPECT_EQ(robertson.y3, freshRobertson.y3);

  poisoned.history.assign(poisoned.history.size(), nan);
  QovLSODAIntegrator smooth;
  smooth.useWorkspace(&poisoned);
  ASSERT_TRUE(smooth.solve1Step(&oscillator, 0.0, 0.5, 1e-10));
  ASSERT_TRUE(integrate(&freshOscillator, 0.0, 0.5, 1e-10));
  EXPECT_EQ(oscillator.y1, freshOscillator.y1);
  EXPECT_EQ(oscillator.y2, freshOscillator.y2);
}

// Rates so large that the first-step rule's squares overflow, or not
// finite: each step fails with its cause and never ends "successfully" on
// a frozen state. Stepped through the model, which keeps the outcome.
struct FaultCase {
  const char* name;
  double k, r, x0, t1;
  QovStepFault fault;
  bool stateKept;  // failed before the first step
};

class LsodaFaultTest : public testing::TestWithParam<FaultCase> {};

TEST_P(LsodaFaultTest, FailsWithItsCauseShortOfT1) {
  const FaultCase c = GetParam();
  DecayModel model;
  model.k = c.k;
  model.r = c.r;
  model.x = c.x0;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(model.solve1Step(0.0, c.t1, nullptr, 0.0, 1e-6));
  testing::internal::GetCapturedStdout();
  const QovStepOutcome& outcome = model.lastStepOutcome();
  EXPECT_EQ(outcome.fault, c.fault);
  EXPECT_EQ(outcome.target, c.t1);
  EXPECT_GE(outcome.reached, 0.0);
  // A state that is not finite is found once t1 is reached.
  if (c.fault != QovStepFault::kNotFinite) {
    EXPECT_LT(outcome.reached, c.t1);
  }
  if (c.stateKept) {
    EXPECT_EQ(model.x, c.x0);
  }
  EXPECT_FALSE(qovStepFaultText(outcome).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LsodaFaultTest,
    testing::Values(
        FaultCase{"decay1e300", 1e300, 0.0, 100.0, 2.0,
                  QovStepFault::kTooManySteps, false},
        FaultCase{"infiniteRate", INFINITY, 0.0, 100.0, 2.0,
                  QovStepFault::kNoFirstStep, true},
        FaultCase{"fluxBeyondAccuracy", 0.0, 1e160, 1.0, 1.0,
                  QovStepFault::kTooMuchAccuracy, false},
        FaultCase{"nanRate", NAN, 0.0, 1.0, 1.0, QovStepFault::kNotFinite,
                  false}),
    [](const testing::TestParamInfo<FaultCase>& info) {
      return std::string(info.param.name);
    });

// Where the squares of the first-step rule overflow, the step still starts
// and reaches t1 where the problem allows it. A constant rate of 1e160 over
// an interval of 1e-160 (both squares overflow): the flux's mean rate is the
// rate. A decay of rate 1e200 over [0, 2] (stiff): x ends at 0 and the loss
// flux carries all of x0.
TEST(LsodaTest, FirstStepRuleWithoutOverflowReachesT1) {
  DecayModel model;
  model.k = 0.0;
  model.r = 1e160;
  model.x = 1.0;
  EXPECT_TRUE(model.solve1Step(0.0, 1e-160, nullptr, 0.0, 1e-6));
  EXPECT_EQ(model.lastStepOutcome().fault, QovStepFault::kNone);
  EXPECT_NEAR(model.feed / 1e160, 1.0, 1e-12);
  EXPECT_EQ(model.x, 1.0);

  model.k = 1e200;
  model.r = 0.0;
  model.x = 100.0;
  EXPECT_TRUE(model.solve1Step(0.0, 2.0, nullptr, 0.0, 1e-6));
  EXPECT_NEAR(model.x, 0.0, 1e-5);
  EXPECT_NEAR(model.loss, 100.0 / 2.0, 1e-5);
}

// A step size that comes to nothing (here a maximum step of the smallest
// double, which makes h 0) must not end in success with tout unreached.
TEST(LsodaTest, IntegrationThatCannotAdvanceFails) {
  DecayModel model;
  model.k = 1.0;
  model.x = 1.0;
  QovLSODAIntegrator integrator;
  double y[4] = {0.0, 1.0, 0.0, 0.0};
  double rtol[4] = {0.0, 0.0, 0.0, 0.0};
  double atol[4] = {0.0, 1e-6, 1e-6, 1e-6};
  double t = 0.0;
  int istate = 1;
  testing::internal::CaptureStdout();
  integrator.solve1Step(&model, 0.0, 0.0, 1e-6);  // binds the model
  integrator.lsoda(3, y, &t, 1.0, 2, rtol, atol, 1, &istate, 1, 2, 0, 0, 0,
                   0, 0, 0, 0, 0.0, 0.0,
                   std::numeric_limits<double>::denorm_min(), 0.0);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_LT(istate, 0);
  EXPECT_LT(t, 1.0);
  EXPECT_NE(printed.find("lsoda -- trouble from intdy, itask = 1, tout = 1\n"),
            std::string::npos)
      << printed;
}

}  // namespace
