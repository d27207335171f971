// The particle swarm: its search on a bowl, its stop rules, velocity clamp,
// progress output, and the checks of the evaluator-facing entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "case_name.h"
#include "particleswarm.h"
#include "test_calibration_support.h"

namespace {

using qovtest::RecordingObjective;
using qovtest::ScratchDirectory;

QovBoundsList makeBounds(const std::vector<QovBounds>& pairs) {
  QovBoundsList bounds;
  for (const QovBounds& pair : pairs) bounds.add(pair.lower, pair.upper);
  return bounds;
}

std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

class ParticleSwarmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch.ready());
    std::srand(static_cast<unsigned>(std::time(nullptr)));
  }

  // Runs the search quietly; the progress lines are kept in 'output'.
  std::vector<double> search(const QovBoundsList& bounds,
                             const std::vector<double>& start, int swarmSize,
                             int maxIterations, int idleLimit) {
    std::vector<std::string> names;
    for (size_t i = 0; i < start.size(); ++i)
      names.push_back("p" + std::to_string(i));
    ::testing::internal::CaptureStdout();
    std::vector<double> result = QovParticleSwarmSearch(
        objective.objective(), bounds, start, names, swarmSize, maxIterations,
        idleLimit);
    output = ::testing::internal::GetCapturedStdout();
    return result;
  }

  ScratchDirectory scratch;
  RecordingObjective objective;
  std::string output;
};

TEST(BoundsList, AddOrdersEachPair) {
  QovBoundsList bounds;
  bounds.add(3.0, -1.0);
  bounds.add(-50.0, 0.0);
  ASSERT_EQ(2, bounds.size());
  EXPECT_EQ(-1.0, bounds[0].lower);
  EXPECT_EQ(3.0, bounds[0].upper);
  EXPECT_EQ(-50.0, bounds[1].lower);
  EXPECT_EQ(0.0, bounds[1].upper);
}

// With the minimum inside the box the swarm's best point lies in the box,
// close to the minimum. 20 particles over 100 full rounds came within 0.004
// of the box width in each of 10000 seeded runs; the tolerance is over ten
// times that. (An idle limit would end some runs early, far less precise.)
TEST_F(ParticleSwarmTest, FindsBowlMinimumInsideBox) {
  const std::vector<double> centre{1.3, -2.1, 40.0};
  objective.function = [centre](const double* x, int n) {
    return qovtest::bowl(x, n, centre, 0.0);
  };
  const QovBoundsList bounds =
      makeBounds({{-5.0, 5.0}, {-5.0, 5.0}, {0.0, 100.0}});
  const std::vector<double> result =
      search(bounds, {4.0, 4.0, 90.0}, 20, 100, 100);

  ASSERT_EQ(3u, result.size());
  for (int d = 0; d < 3; ++d) {
    const double width = bounds[d].upper - bounds[d].lower;
    EXPECT_GE(result[d], bounds[d].lower);
    EXPECT_LE(result[d], bounds[d].upper);
    EXPECT_NEAR(centre[d], result[d], 0.05 * width) << "dimension " << d;
  }
}

// Particle 0 starts at the start point, so the result is never worse.
TEST_F(ParticleSwarmTest, NeverWorseThanStart) {
  const std::vector<double> centre{0.123, 7.77};
  objective.function = [centre](const double* x, int n) {
    return qovtest::bowl(x, n, centre, 0.0);
  };
  const std::vector<double> result =
      search(makeBounds({{-10.0, 10.0}, {0.0, 100.0}}), centre, 10, 5, 10);
  ASSERT_EQ(2u, result.size());
  EXPECT_LE(qovtest::bowl(result.data(), 2, centre, 0.0), 1e-24);
}

// Iterations counted by hand on a flat score, whose best never changes:
// round 0 sets the idle count to 0 and every later round adds one; the
// search stops in the round that reaches the limit, before its record.
struct StopCase {
  std::string name;
  int maxIterations;
  int idleLimit;
  int rounds;   // rounds evaluated and printed
  int records;  // progress records written
};

class ParticleSwarmStopTest : public ParticleSwarmTest,
                              public ::testing::WithParamInterface<StopCase> {};

TEST_P(ParticleSwarmStopTest, RoundsAndRecords) {
  const StopCase& c = GetParam();
  objective.function = [](const double*, int) { return 4.0; };
  const int particles = 6;
  search(makeBounds({{0.0, 1.0}, {0.0, 1.0}}), {0.5, 0.5}, particles,
         c.maxIterations, c.idleLimit);

  EXPECT_EQ(c.rounds * particles, objective.calls);
  std::string expected;
  for (int r = 0; r < c.rounds; ++r)
    expected += "PSO #" + std::to_string(r) + "\t[4.000000]\n";
  EXPECT_EQ(expected, output);

  const std::string progress = qovtest::readProgressFile();
  int records = 0;
  for (size_t at = progress.find("#BEGIN RECORD"); at != std::string::npos;
       at = progress.find("#BEGIN RECORD", at + 1))
    ++records;
  EXPECT_EQ(c.records, records);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, ParticleSwarmStopTest,
    ::testing::Values(StopCase{"IdleZero", 100, 0, 1, 0},
                      StopCase{"IdleThree", 100, 3, 4, 3},
                      StopCase{"MaxIterations", 5, 100, 5, 5},
                      StopCase{"NoIteration", 0, 10, 0, 0}),
    qovtest::CaseName());

TEST_F(ParticleSwarmTest, WithoutParticlesReturnsStart) {
  objective.function = [](const double*, int) { return 1.0; };
  const std::vector<double> result =
      search(makeBounds({{0.0, 10.0}, {0.0, 10.0}}), {2.0, 3.0, 4.0}, 0, 10, 3);
  EXPECT_EQ((std::vector<double>{2.0, 3.0}), result);
  EXPECT_EQ(0, objective.calls);
}

// Velocities are clamped to a tenth of the box width per round (the initial
// ones are drawn below that), so no particle moves further between two of
// its evaluations.
TEST_F(ParticleSwarmTest, StepsStayWithinVelocityLimit) {
  objective.function = [](const double* x, int n) {
    return qovtest::bowl(x, n, {-30.0, 0.7}, 0.0);
  };
  const QovBoundsList bounds = makeBounds({{-100.0, 100.0}, {0.0, 1.0}});
  const int particles = 8;
  search(bounds, {90.0, 0.9}, particles, 40, 1000);

  const std::vector<std::vector<double>>& points = objective.points;
  ASSERT_EQ(static_cast<size_t>(40 * particles), points.size());
  double largest[2] = {0.0, 0.0};
  for (size_t i = particles; i < points.size(); ++i)
    for (int d = 0; d < 2; ++d)
      largest[d] =
          std::max(largest[d], std::fabs(points[i][d] - points[i - particles][d]));
  EXPECT_LE(largest[0], 0.1 * 200.0 * (1 + 1e-12));
  EXPECT_LE(largest[1], 0.1 * 1.0 * (1 + 1e-12));
}

// Each round prints and records the lowest value evaluated so far and the
// point where it was evaluated.
TEST_F(ParticleSwarmTest, RoundsReportBestSoFar) {
  objective.function = [](const double* x, int n) {
    return qovtest::bowl(x, n, {0.3, 0.6}, 2.0);
  };
  const int particles = 5;
  const int rounds = 6;
  search(makeBounds({{0.0, 1.0}, {0.0, 1.0}}), {0.9, 0.1}, particles, rounds,
         1000);

  const std::vector<std::string> lines =
      qovtest::splitLines(qovtest::readProgressFile());
  ASSERT_EQ(static_cast<size_t>(9 * rounds), lines.size());
  std::string expectedOutput;
  size_t best = 0;
  for (int r = 0; r < rounds; ++r) {
    for (int j = 0; j < particles; ++j) {
      const size_t i = static_cast<size_t>(r * particles + j);
      if (objective.values[i] < objective.values[best]) best = i;
    }
    const double value = objective.values[best];
    expectedOutput += "PSO #" + std::to_string(r) + format("\t[%lf]\n", value);
    const size_t first = static_cast<size_t>(9 * r);
    EXPECT_EQ("#creator=particleswarm", lines[first + 3]);
    EXPECT_EQ("#iteration=" + std::to_string(r), lines[first + 4]);
    EXPECT_EQ("\tp0: " + format("%g", objective.points[best][0]),
              lines[first + 5]);
    EXPECT_EQ("\tp1: " + format("%g", objective.points[best][1]),
              lines[first + 6]);
    EXPECT_EQ("#eval=[" + format("%g", value) + "]", lines[first + 7]);
  }
  EXPECT_EQ(expectedOutput, output);
}

// A dimension with equal bounds holds that one value, whatever the start.
TEST_F(ParticleSwarmTest, EqualBoundsHoldOneValue) {
  objective.function = [](const double* x, int n) {
    return qovtest::bowl(x, n, {0.0, 0.5}, 0.0);
  };
  const std::vector<double> result =
      search(makeBounds({{3.0, 3.0}, {0.0, 1.0}}), {5.0, 0.2}, 10, 10, 1000);
  ASSERT_EQ(2u, result.size());
  EXPECT_EQ(3.0, result[0]);
  for (const std::vector<double>& point : objective.points)
    EXPECT_EQ(3.0, point[0]);
}

// ---- The evaluator-facing entry ----

TEST(ParticleSwarmOptimize, NullEvaluator) {
  ::testing::internal::CaptureStdout();
  const std::vector<double> result =
      QovParticleSwarmOptimize(nullptr, makeBounds({{0.0, 1.0}}), 20, 100, 10);
  EXPECT_EQ(
      "Running particle swarm optimization test.\n"
      "[Error]: no evaluator specified for PSO optimization.\n",
      ::testing::internal::GetCapturedStdout());
  EXPECT_TRUE(result.empty());
}

TEST(ParticleSwarmOptimize, EvaluatorWithoutParameters) {
  QovEvaluator evaluator;
  ::testing::internal::CaptureStdout();
  const std::vector<double> result = QovParticleSwarmOptimize(
      &evaluator, makeBounds({{0.0, 1.0}}), 20, 100, 10);
  EXPECT_EQ(
      "Running particle swarm optimization test.\n"
      "[Error]: Evaluator does not have parameters for PSO optimization.\n",
      ::testing::internal::GetCapturedStdout());
  EXPECT_TRUE(result.empty());
}

TEST(ParticleSwarmOptimize, MoreBoundsThanParameters) {
  qovtest::ObjectiveEvaluator fixture;
  fixture.parameters.initParam("a", 1.0);
  fixture.parameters.initParam("b", 1.0);
  fixture.objective.function = [](const double*, int) { return 0.0; };
  fixture.configure();
  ::testing::internal::CaptureStdout();
  const std::vector<double> result = QovParticleSwarmOptimize(
      &fixture.evaluator, makeBounds({{0.0, 1.0}, {0.0, 1.0}, {0.0, 1.0}}), 20,
      100, 10);
  EXPECT_EQ(
      "Running particle swarm optimization test.\n"
      "[Error]: The count of parameter names does not match PSO bounds "
      "dimension.\n",
      ::testing::internal::GetCapturedStdout());
  EXPECT_TRUE(result.empty());
  EXPECT_EQ(0, fixture.objective.calls);
}

// Two bounds over three parameters: the search moves the first two only and
// its records name those two; the manager is left with the last evaluation.
TEST(ParticleSwarmOptimize, FewerBoundsSearchLeadingParameters) {
  ScratchDirectory scratch;
  ASSERT_TRUE(scratch.ready());
  qovtest::ObjectiveEvaluator fixture;
  fixture.parameters.initParam("a", 1.0);
  fixture.parameters.initParam("b", 2.0);
  fixture.parameters.initParam("c", 3.0);
  fixture.objective.function = [](const double* x, int n) {
    return qovtest::bowl(x, n, {1.5, 2.5, 0.0}, 0.0);
  };
  fixture.configure();
  ::testing::internal::CaptureStdout();
  const std::vector<double> result = QovParticleSwarmOptimize(
      &fixture.evaluator, makeBounds({{0.0, 10.0}, {0.0, 20.0}}), 10, 4, 100);
  ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(2u, result.size());
  ASSERT_EQ(40, fixture.objective.calls);
  for (const std::vector<double>& point : fixture.objective.points)
    EXPECT_EQ(3.0, point[2]);
  EXPECT_EQ(fixture.objective.points.back(), fixture.parameters.plainValues());
  const std::string progress = qovtest::readProgressFile();
  EXPECT_NE(std::string::npos, progress.find("\ta: "));
  EXPECT_NE(std::string::npos, progress.find("\tb: "));
  EXPECT_EQ(std::string::npos, progress.find("\tc: "));
}

}  // namespace
