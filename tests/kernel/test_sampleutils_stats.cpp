// Descriptive statistics and sample quantiles.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "sampleutils.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(Statistics, SkipMissingValues) {
  const std::vector<double> v = {1, kNaN, 3};
  EXPECT_EQ(average(&v), 2.0);
  EXPECT_EQ(sum(&v), 4.0);
  EXPECT_EQ(sumsquares(&v), 10.0);
  EXPECT_EQ(min(&v), 1.0);
  EXPECT_EQ(max(&v), 3.0);
  // Divisor: the two values that count, minus one.
  EXPECT_EQ(variance(&v), 2.0);
}

TEST(Statistics, DegenerateSeries) {
  const std::vector<double> empty;
  const std::vector<double> one = {5};
  const std::vector<double> allNaN = {kNaN, kNaN};
  const std::vector<double> infinite = {-kInf, 2, kInf};
  EXPECT_TRUE(std::isnan(average(&empty)));
  EXPECT_EQ(sum(&empty), 0.0);
  EXPECT_EQ(sumsquares(&empty), 0.0);
  EXPECT_EQ(min(&empty), DBL_MAX);
  EXPECT_EQ(max(&empty), -DBL_MAX);
  EXPECT_EQ(variance(&empty), 0.0);
  EXPECT_EQ(average(&one), 5.0);
  EXPECT_TRUE(std::isnan(variance(&one)));
  EXPECT_TRUE(std::isnan(average(&allNaN)));
  EXPECT_EQ(variance(&allNaN), 0.0);
  EXPECT_EQ(min(&infinite), 2.0);
  EXPECT_EQ(max(&infinite), 2.0);
  EXPECT_TRUE(std::isnan(average(&infinite)));
}

TEST(Statistics, AverageFromIndex) {
  const std::vector<double> v = {100, 1, kNaN, 5};
  EXPECT_DOUBLE_EQ(average(&v, 1), 3.0);
  EXPECT_TRUE(std::isnan(average(&v, 4)));
  EXPECT_EQ(average(&v, 9), 0.0);
  // Large values do not overflow the running sum.
  const std::vector<double> big = {1e308, 1e308};
  EXPECT_EQ(average(&big), 1e308);
}

TEST(Statistics, SampleVarianceWithoutMissingValues) {
  const std::vector<double> v = {2, 4, 4, 4, 5, 5, 7, 9};
  EXPECT_DOUBLE_EQ(variance(&v), 32.0 / 7.0);
}

TEST(Statistics, CorrelationAndCovariance) {
  const std::vector<double> x = {1, 2, 3};
  const std::vector<double> y = {2, 4, 6};
  const std::vector<double> flat = {1, 1, 1};
  const std::vector<double> down = {3, 2, 1};
  EXPECT_DOUBLE_EQ(covariance(&x, &x), 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(correlation(&x, &y), 1.0);
  EXPECT_DOUBLE_EQ(correlation(&x, &down), -1.0);
  EXPECT_EQ(correlation(&flat, &y), 0.0);
  const std::vector<double> empty;
  EXPECT_EQ(correlation(&empty, &x), 0.0);
  EXPECT_EQ(covariance(&empty, &x), 0.0);
  // From index 1: pairs (2, 4), (3, 6) around the means 2.5 and 5.
  EXPECT_DOUBLE_EQ(covariance(&x, &y, 1), 0.5);
}

TEST(Statistics, AllocMatrix) {
  EXPECT_EQ(AllocMatrix(0), nullptr);
  DeleteMatrix(nullptr, 5);
  double** m = AllocMatrix(3);
  ASSERT_NE(m, nullptr);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_EQ(m[i][j], 0.0);
  }
  DeleteMatrix(m, 3);
}

// ---------------------------------------------------------------------------
// Quantiles
// ---------------------------------------------------------------------------

struct QuantileCase {
  std::vector<double> v;
  double p;
  unsigned short type;
  double expected;
};

class QuantileTest : public ::testing::TestWithParam<QuantileCase> {};

TEST_P(QuantileTest, HandWorkedValues) {
  const QuantileCase& c = GetParam();
  EXPECT_DOUBLE_EQ(quantile(c.v, c.p, c.type, false), c.expected)
      << "type " << c.type << " p " << c.p;
}

const std::vector<double> k1234 = {4, 2, 1, 3};

INSTANTIATE_TEST_SUITE_P(
    Quantiles, QuantileTest,
    ::testing::Values(
        // Type 7: linear between order statistics at (n - 1) p.
        QuantileCase{k1234, 0.5, 7, 2.5}, QuantileCase{k1234, 0.0, 7, 1},
        QuantileCase{k1234, 1.0, 7, 4}, QuantileCase{k1234, 1.1, 7, 4},
        QuantileCase{k1234, 0.25, 7, 1.75},
        // Type 6 at h = 2.6 and h = -0.6 (0-based).
        QuantileCase{{1, 2, 3}, 0.9, 6, 3}, QuantileCase{{1, 2, 3}, 0.1, 6, 1},
        // Type 1: the inverse of the empirical distribution function.
        QuantileCase{k1234, 0.5, 1, 2}, QuantileCase{k1234, 0.51, 1, 3},
        QuantileCase{k1234, 0.0, 1, 1}, QuantileCase{k1234, 1.0, 1, 4},
        // Type 2: as type 1, averaging where n p is whole.
        QuantileCase{k1234, 0.5, 2, 2.5}, QuantileCase{k1234, 0.25, 2, 1.5},
        QuantileCase{k1234, 0.3, 2, 2}, QuantileCase{k1234, 0.0, 2, 1},
        QuantileCase{k1234, 1.0, 2, 4},
        // Type 3: nearest even order statistic at n p - 1/2.
        QuantileCase{k1234, 0.125, 3, 1}, QuantileCase{k1234, 0.375, 3, 2},
        QuantileCase{k1234, 0.5, 3, 2}, QuantileCase{k1234, 0.625, 3, 2},
        QuantileCase{k1234, 0.875, 3, 4}, QuantileCase{k1234, 0.7, 3, 3},
        // Types 4, 5, 8, 9 at p = 0.5 on 1..4: positions 2, 2.5, 2.5, 2.5.
        QuantileCase{k1234, 0.5, 4, 2}, QuantileCase{k1234, 0.5, 5, 2.5},
        QuantileCase{k1234, 0.5, 8, 2.5}, QuantileCase{k1234, 0.5, 9, 2.5},
        // Type 8 at p = 0.1 on 1..4: h = 4.333 * 0.1 + 1/3 = 0.7667 < 1.
        QuantileCase{k1234, 0.1, 8, 1},
        // Type 9 at p = 0.8 on 1..4: h = 4.25 * 0.8 + 0.375 = 3.775.
        QuantileCase{k1234, 0.8, 9, 3.775},
        // Missing values are left out before sorting.
        QuantileCase{{kNaN, 4, kNaN, 1, 3, 2}, 0.5, 7, 2.5},
        QuantileCase{{kNaN, kNaN}, 0.5, 7, 0},
        // No values, or a type that does not exist.
        QuantileCase{{}, 0.5, 7, 0}, QuantileCase{k1234, 0.5, 0, 0},
        QuantileCase{k1234, 0.5, 10, 0}));

// Hyndman and Fan (1996): Q(p) = (1 - gamma) x_j + gamma x_(j+1), with
// j = floor(n p + m), g = n p + m - j and x_0 = x_1, x_(n+1) = x_n.
double hyndmanFan(const std::vector<double>& x, double p, int type) {
  const double n = static_cast<double>(x.size());
  double m = 0;
  switch (type) {
    case 1: case 2: case 4: m = 0; break;
    case 3: m = -0.5; break;
    case 5: m = 0.5; break;
    case 6: m = p; break;
    case 7: m = 1 - p; break;
    case 8: m = (p + 1) / 3; break;
    case 9: m = p / 4 + 3.0 / 8; break;
  }
  const double j = std::floor(n * p + m);
  const double g = n * p + m - j;
  double gamma = g;
  if (type == 1) gamma = g > 0 ? 1 : 0;
  if (type == 2) gamma = g > 0 ? 1 : 0.5;
  if (type == 3) gamma = (g == 0 && std::fmod(j, 2) == 0) ? 0 : 1;
  auto at = [&](double k) {
    if (k < 1) k = 1;
    if (k > n) k = n;
    return x[static_cast<size_t>(k) - 1];
  };
  return (1 - gamma) * at(j) + gamma * at(j + 1);
}

TEST(Quantile, AllTypesFollowTheDefinitions) {
  // Probabilities in steps of 1/64 keep n p exact for these n, so the
  // discontinuous types are tested right at their jumps.
  const std::vector<double> values = {0.5, 2, 3.25, 7, 8, 11, 11, 20};
  for (size_t n = 1; n <= values.size(); ++n) {
    const std::vector<double> x(values.begin(), values.begin() + n);
    for (int type = 1; type <= 9; ++type) {
      for (int k = 0; k <= 64; ++k) {
        const double p = k / 64.0;
        EXPECT_NEAR(quantile(x, p, type, true), hyndmanFan(x, p, type), 1e-12)
            << "n " << n << " type " << type << " p " << p;
      }
    }
  }
}

TEST(Quantile, WholePositionsSurviveRounding) {
  // 25 * (7 / 25.0) is 7.000000000000001 in doubles; p is meant as 7/25.
  std::vector<double> x;
  for (int i = 1; i <= 25; ++i) x.push_back(i);
  EXPECT_EQ(quantile(x, 7 / 25.0, 1, true), 7.0);
  EXPECT_EQ(quantile(x, 7 / 25.0, 2, true), 7.5);
  std::vector<double> y;
  for (int i = 1; i <= 22; ++i) y.push_back(i);
  EXPECT_EQ(quantile(y, 15 / 22.0, 1, true), 15.0);
}

TEST(Quantile, ExtremeProbabilities) {
  EXPECT_EQ(quantile(k1234, 1e300, 7, false), 4.0);
  EXPECT_EQ(quantile(k1234, -1e300, 7, false), 1.0);
  EXPECT_EQ(quantile(k1234, kInf, 1, false), 4.0);
  EXPECT_TRUE(std::isnan(quantile(k1234, kNaN, 7, false)));
}

}  // namespace
