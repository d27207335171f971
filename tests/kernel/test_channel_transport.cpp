// The channel transport model base: registration, the mass balance and its
// integration against closed-form solutions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "model.h"

namespace {

// A reach with the constant source S + slope * t.
class TestReach : public QovGenericChannelTransport {
 public:
  explicit TestReach(bool withConcentration = true)
      : QovGenericChannelTransport("test_reach") {
    if (withConcentration) defineConcentrationVariable(&c, "C");
  }
  double R(double t) override { return source + slope * t; }
  double* defineAgain(double* member, const char* name) {
    return defineConcentrationVariable(member, name);
  }

  double c = 0.0, other = 0.0;
  double source = 0.0, slope = 0.0;
};

// Sets the reach's dimensions and inputs through the model's own interface.
void configure(TestReach& reach, double width, double depth, double length,
               double fin, double fnew, double qout) {
  reach.setValueForParam(width, "channel_width");
  reach.setValueForParam(depth, "channel_depth");
  reach.setValueForParam(length, "channel_length");
  *reach.rwoutlet("Fin") = fin;
  *reach.rwoutlet("Fnew") = fnew;
  *reach.rwoutlet("Qout") = qout;
}

// Derivative slots in variable order: Fout first (registered by the base).
std::vector<double> derivatives(const QovModel& model) {
  std::vector<double> slots(model.numAllVariables(), -99.0);
  model.copyDerivatives(slots.data(), static_cast<int>(slots.size()));
  return slots;
}

TEST(ChannelTransport, RegistersItsNamesInOrderAndStartsAtZero) {
  TestReach reach;
  EXPECT_EQ(reach.modelType(), "test_reach");
  EXPECT_EQ(reach.parameters(),
            (std::vector<std::string>{"channel_depth", "channel_length",
                                      "channel_width"}));
  EXPECT_EQ(reach.inputDataHeaders(),
            (std::vector<std::string>{"Fin", "Fnew", "Qout"}));
  EXPECT_EQ(reach.numVariables(), 1);
  EXPECT_EQ(reach.variableNames(), (std::vector<std::string>{"C"}));
  EXPECT_EQ(reach.outputDataHeaders(), (std::vector<std::string>{"C", "Fout"}));
  EXPECT_EQ(reach.rwoutlet("Fout"), nullptr);  // a variable, not an input
  for (const char* name : {"C", "Fout", "Fin", "Fnew", "Qout", "channel_width",
                           "channel_depth", "channel_length"}) {
    ASSERT_NE(reach.routlet(name), nullptr) << name;
    EXPECT_EQ(*reach.routlet(name), 0.0) << name;
  }
  EXPECT_TRUE(reach.verifyParameters());
}

TEST(ChannelTransport, SecondConcentrationKeepsTheFirst) {
  TestReach reach;
  EXPECT_EQ(reach.defineAgain(&reach.other, "C2"), &reach.c);
  EXPECT_EQ(reach.numAllVariables(), 2);
  EXPECT_EQ(reach.routlet("C2"), nullptr);
  EXPECT_EQ(reach.routlet("C"), &reach.c);

  TestReach bare(false);
  EXPECT_EQ(bare.defineAgain(nullptr, "C"), nullptr);
  EXPECT_EQ(bare.numAllVariables(), 1);
}

TEST(ChannelTransport, WithoutConcentrationWritesNoDerivative) {
  TestReach bare(false);
  configure(bare, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0);
  bare.source = 7.0;
  bare.modelFunction(1.0);
  EXPECT_EQ(derivatives(bare), std::vector<double>{0.0});
  EXPECT_EQ(bare.numVariables(), 0);
}

// One evaluation of the equations, worked by hand.
struct BalanceCase {
  const char* name;
  double width, depth, length, fin, fnew, qout, c, source, slope, t;
  double expectedDc, expectedFout;
};
void PrintTo(const BalanceCase& c, std::ostream* os) { *os << c.name; }

class ChannelBalance : public testing::TestWithParam<BalanceCase> {};

TEST_P(ChannelBalance, DerivativeAndOutflow) {
  const BalanceCase& k = GetParam();
  TestReach reach;
  configure(reach, k.width, k.depth, k.length, k.fin, k.fnew, k.qout);
  reach.c = k.c;
  reach.source = k.source;
  reach.slope = k.slope;
  reach.modelFunction(k.t);
  const std::vector<double> slots = derivatives(reach);
  EXPECT_DOUBLE_EQ(slots[1], k.expectedDc);
  EXPECT_DOUBLE_EQ(slots[0], k.expectedFout);
  EXPECT_EQ(reach.c, k.c);  // state is only read
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelBalance,
    testing::Values(
        // V = 24: (3 + 5 + 1 - 4 * 0.5) / 24.
        BalanceCase{"AllTerms", 2, 3, 4, 5, 1, 0.5, 4, 3, 0, 0, 7.0 / 24.0,
                    2.0},
        // R(t) sees the time: R(2) = 1 + 2 * 2; (5 + 0 - 3) / 1.
        BalanceCase{"SourceSeesTime", 1, 1, 1, 0, 0, 1, 3, 1, 2, 2, 2.0, 3.0},
        // A sink larger than the inflow: (-10 + 2 - 0) / 4.
        BalanceCase{"SinkBeyondInflow", 1, 2, 2, 2, 0, 0, 7, -10, 0, 0, -2.0,
                    0.0}),
    qovtest::CaseName());

// Integration over [0, T] from C0 with constant inputs and source S:
// C(T) = Css + (C0 - Css) e^(-kT), k = Qout / V, Css = (Fin + Fnew + S) / Qout,
// and Fout holds the mean of C * Qout over the step.
struct StepCase {
  const char* name;
  double volumeSide, fin, fnew, qout, source, c0, duration;
};
void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class ChannelStep : public testing::TestWithParam<StepCase> {};

TEST_P(ChannelStep, MatchesClosedForm) {
  const StepCase& k = GetParam();
  TestReach reach;
  configure(reach, k.volumeSide, k.volumeSide, k.volumeSide, k.fin, k.fnew,
            k.qout);
  reach.source = k.source;
  reach.setStateVariable("C", k.c0);

  const double volume = k.volumeSide * k.volumeSide * k.volumeSide;
  const double inflow = k.fin + k.fnew + k.source;
  double expectedC, expectedFout;
  if (k.qout == 0.0) {
    expectedC = k.c0 + inflow * k.duration / volume;
    expectedFout = 0.0;
  } else {
    const double rate = k.qout / volume;
    const double steady = inflow / k.qout;
    const double decay = std::exp(-rate * k.duration);
    expectedC = steady + (k.c0 - steady) * decay;
    const double meanC =
        steady + (k.c0 - steady) * (1.0 - decay) / (rate * k.duration);
    expectedFout = k.qout * meanC;
  }

  ASSERT_TRUE(reach.solve1Step(1.0, 1.0 + k.duration, nullptr, 0.0, 1e-11));
  const double scale = std::max(1.0, std::fabs(expectedC));
  EXPECT_NEAR(reach.c, expectedC, 1e-6 * scale);
  EXPECT_NEAR(*reach.routlet("Fout"), expectedFout,
              1e-6 * std::max(1.0, std::fabs(expectedFout)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelStep,
    testing::Values(
        // Pure washout: C0 e^(-T Qout / V), rate 2 / 8.
        StepCase{"Washout", 2, 0, 0, 2, 0, 5, 3},
        // Inflow and a constant source approach (Fin + Fnew + S) / Qout.
        StepCase{"ApproachFromBelow", 1, 1, 0.5, 2, 1.5, 0, 1.2},
        StepCase{"ApproachFromAbove", 2, 3, 0, 1, 1, 10, 6},
        // Long enough to sit at the steady state (3 + 1 + 2) / 3 = 2.
        StepCase{"SteadyState", 1, 3, 1, 3, 2, 9, 40},
        // No discharge: the reach only fills.
        StepCase{"NoDischarge", 2, 1, 1, 0, 2, 1, 4}),
    qovtest::CaseName());

TEST(ChannelTransport, VerifyPassesQuietlyWithAllParametersSet) {
  TestReach reach;
  reach.setModelId("reach1");
  configure(reach, 2.0, 1.0, 5.0, 1.0, 0.5, 0.25);
  reach.c = 3.0;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(reach.verify());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // Inputs and parameters come back after the random repetitions.
  EXPECT_EQ(*reach.rwoutlet("Qout"), 0.25);
  EXPECT_EQ(reach.valueForParam("channel_length"), 5.0);
}

}  // namespace
