// The Nelder-Mead simplex (AS 47) on objectives with known minima.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "case_name.h"
#include "particleswarm.h"
#include "test_calibration_support.h"

namespace {

using qovtest::RecordingObjective;

struct SimplexRun {
  std::vector<double> xmin;
  double ynewlo = -12345.0;
  int icount = -1;
  int numres = -1;
  int ifault = -1;
};

SimplexRun runSimplex(RecordingObjective* objective, std::vector<double> start,
                      const std::vector<double>& step, double reqmin,
                      int konvge, int kcount) {
  SimplexRun run;
  run.xmin.assign(start.size(), -777.0);
  QovNelderMeadMinimize(objective->objective(),
                        static_cast<int>(start.size()), start.data(),
                        run.xmin.data(), &run.ynewlo, reqmin, step.data(),
                        konvge, kcount, &run.icount, &run.numres, &run.ifault);
  return run;
}

double rosenbrock(const double* x, int) {
  return 100.0 * std::pow(x[1] - x[0] * x[0], 2) + std::pow(1.0 - x[0], 2);
}

struct MinimumCase {
  std::string name;
  std::function<double(const double*, int)> function;
  std::vector<double> start;
  std::vector<double> step;
  std::vector<double> minimum;
  double minimumValue;
  double tolerance;  // on every coordinate
};

class SimplexMinimumTest : public ::testing::TestWithParam<MinimumCase> {};

TEST_P(SimplexMinimumTest, FindsKnownMinimum) {
  const MinimumCase& c = GetParam();
  RecordingObjective objective{c.function};
  const SimplexRun run =
      runSimplex(&objective, c.start, c.step, 1e-14, 10, 20000);

  EXPECT_EQ(0, run.ifault);
  for (size_t i = 0; i < c.minimum.size(); ++i)
    EXPECT_NEAR(c.minimum[i], run.xmin[i], c.tolerance) << "coordinate " << i;
  EXPECT_NEAR(c.minimumValue, run.ynewlo, 1e-6);
  // The reported value belongs to the reported point, and every call counts.
  EXPECT_EQ(c.function(run.xmin.data(), static_cast<int>(run.xmin.size())),
            run.ynewlo);
  EXPECT_EQ(objective.calls, run.icount);
}

INSTANTIATE_TEST_SUITE_P(
    Functions, SimplexMinimumTest,
    ::testing::Values(
        MinimumCase{"Bowl2",
                    [](const double* x, int n) {
                      return qovtest::bowl(x, n, {3.0, -2.0}, 1.0);
                    },
                    {0.0, 0.0}, {1.0, 1.0}, {3.0, -2.0}, 1.0, 1e-3},
        MinimumCase{"ScaledBowl4",
                    [](const double* x, int) {
                      return 1.0 * std::pow(x[0] - 1.0, 2) +
                             10.0 * std::pow(x[1] + 1.0, 2) +
                             100.0 * std::pow(x[2] - 0.5, 2) +
                             0.5 * std::pow(x[3] - 2.0, 2);
                    },
                    {0.0, 0.0, 0.0, 0.0}, {0.5, 0.5, 0.5, 0.5},
                    {1.0, -1.0, 0.5, 2.0}, 0.0, 1e-2},
        MinimumCase{"Rosenbrock", rosenbrock, {-1.2, 1.0}, {1.0, 1.0},
                    {1.0, 1.0}, 0.0, 1e-3}),
    qovtest::CaseName());

// f(x) = x^2 from 1 with step 1, worked by hand: expansion to 0, then nine
// contractions of the other vertex towards 0 (to 2^-9), after which the
// spread of {0, 2^-18} is below 1e-10; 22 evaluations, 2 more for the local
// test, which finds nothing lower than 0.
TEST(SimplexTrace, ParabolaByHand) {
  RecordingObjective objective{[](const double* x, int) { return x[0] * x[0]; }};
  const SimplexRun run = runSimplex(&objective, {1.0}, {1.0}, 1e-10, 10, 100);

  EXPECT_EQ(0, run.ifault);
  EXPECT_EQ(0.0, run.xmin[0]);
  EXPECT_EQ(0.0, run.ynewlo);
  EXPECT_EQ(24, run.icount);
  EXPECT_EQ(0, run.numres);
  ASSERT_EQ(24u, objective.points.size());
  EXPECT_EQ(1.0, objective.points[0][0]);   // vertex n, the start
  EXPECT_EQ(2.0, objective.points[1][0]);   // start + step
  EXPECT_EQ(0.0, objective.points[2][0]);   // reflection
  EXPECT_EQ(-1.0, objective.points[3][0]);  // expansion
  EXPECT_EQ(-1.0, objective.points[4][0]);  // reflection of 1 about 0
  EXPECT_EQ(0.5, objective.points[5][0]);   // contraction
  EXPECT_EQ(std::pow(0.5, 9), objective.points[21][0]);
  EXPECT_EQ(0.001, objective.points[22][0]);
  EXPECT_EQ(-0.001, objective.points[23][0]);
}

// A flat function never improves: every step is a contraction of vertex 0
// towards the start, ten of them until the spread check, then the local
// test. The first vertex, lowest on ties, is the result.
TEST(SimplexTrace, FlatFunctionByHand) {
  RecordingObjective objective{[](const double*, int) { return 7.0; }};
  const SimplexRun run = runSimplex(&objective, {2.0}, {0.5}, 1e-7, 10, 100);

  EXPECT_EQ(0, run.ifault);
  EXPECT_EQ(24, run.icount);
  EXPECT_EQ(2.0 + 0.5 / 1024.0, run.xmin[0]);
  EXPECT_EQ(7.0, run.ynewlo);
}

struct InvalidCase {
  std::string name;
  int n;
  double reqmin;
  int konvge;
};

class SimplexInvalidInputTest : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(SimplexInvalidInputTest, FaultOneAndNothingElse) {
  const InvalidCase& c = GetParam();
  RecordingObjective objective{[](const double* x, int n) {
    return qovtest::bowl(x, n, {0.0, 0.0}, 0.0);
  }};
  std::vector<double> start{1.0, 1.0}, step{1.0, 1.0}, xmin{-777.0, -777.0};
  double ynewlo = -12345.0;
  int icount = -1, numres = -1, ifault = -1;
  QovNelderMeadMinimize(objective.objective(), c.n, start.data(), xmin.data(),
                        &ynewlo, c.reqmin, step.data(), c.konvge, 100, &icount,
                        &numres, &ifault);
  EXPECT_EQ(1, ifault);
  EXPECT_EQ(0, objective.calls);
  EXPECT_EQ(-777.0, xmin[0]);
  EXPECT_EQ(-12345.0, ynewlo);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, SimplexInvalidInputTest,
    ::testing::Values(InvalidCase{"ZeroReqmin", 2, 0.0, 10},
                      InvalidCase{"NegativeReqmin", 2, -1e-7, 10},
                      InvalidCase{"NoDimension", 0, 1e-7, 10},
                      InvalidCase{"ZeroKonvge", 2, 1e-7, 0}),
    qovtest::CaseName());

// The budget ends a run soon after kcount evaluations: the step under way
// (at most a shrink of n + 1 vertices), one local test (2n) and one new
// simplex (n + 1).
TEST(SimplexBudget, EndsWithFaultTwoSoonAfterBudget) {
  RecordingObjective objective{rosenbrock};
  const int kcount = 30;
  const SimplexRun run =
      runSimplex(&objective, {-1.2, 1.0}, {1.0, 1.0}, 1e-14, 10, kcount);
  const int n = 2;

  EXPECT_EQ(2, run.ifault);
  EXPECT_GT(run.icount, kcount);
  EXPECT_LE(run.icount, kcount + 4 * n + 2);
  EXPECT_EQ(objective.calls, run.icount);
  EXPECT_EQ(rosenbrock(run.xmin.data(), n), run.ynewlo);
  EXPECT_LT(run.ynewlo, rosenbrock(std::vector<double>{-1.2, 1.0}.data(), n));
}

// A coarse convergence limit stops the simplex away from the minimum of a
// bowl; the local test finds the lower neighbour and restarts from it.
TEST(SimplexRestart, LocalTestRestartsFromBetterPoint) {
  RecordingObjective objective{[](const double* x, int n) {
    return qovtest::bowl(x, n, {3.0, -2.0}, 0.0);
  }};
  const SimplexRun run =
      runSimplex(&objective, {0.0, 0.0}, {1.0, 1.0}, 1.0, 10, 1000);

  EXPECT_GE(run.numres, 1);
  EXPECT_EQ(objective.calls, run.icount);
  EXPECT_LT(run.ynewlo, 13.0);
  EXPECT_EQ(qovtest::bowl(run.xmin.data(), 2, {3.0, -2.0}, 0.0), run.ynewlo);
}

}  // namespace
