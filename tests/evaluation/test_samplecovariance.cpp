// Sample covariance of traces, the capped covariance of the proposals, the
// Cholesky factor and correlated normal draws.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "biasmatrices.h"
#include "evaluation_fixture.h"

namespace evaltest {
namespace {

typedef std::vector<std::vector<double>> Traces;

// x: mean 2.5, deviations -1.5 -0.5 0.5 1.5, sum of squares 5.
// y: mean 2.75, sum of squares 8.75, sum of products with x 5.5, so
// rho = 5.5 / sqrt(43.75) = 0.83 (rho^2 = 0.69).
const std::vector<double> kX = {1, 2, 3, 4};
const std::vector<double> kY = {1, 3, 2, 5};

TEST(CovarMatrix, IsTheSampleCovarianceOverPairs) {
  // covarMatrix divides by the number of pairs rather than count - 1: the four pairs give 5/4 =
  // 1.25 for x, 8.75/4 for y and 5.5/4 for the cross term.
  const Eigen::MatrixXd c = covarMatrix({kX, kY}, 0);
  ASSERT_EQ(c.rows(), 2);
  ASSERT_EQ(c.cols(), 2);
  EXPECT_DOUBLE_EQ(c(0, 0), 5.0 / 4.0);
  EXPECT_DOUBLE_EQ(c(1, 1), 8.75 / 4.0);
  EXPECT_DOUBLE_EQ(c(0, 1), 5.5 / 4.0);
  EXPECT_DOUBLE_EQ(c(1, 0), 5.5 / 4.0);
}

TEST(CovarMatrix, FromAnIndexOn) {
  // From index 2: x 3, 4 and y 2, 5; deviations +-0.5 and +-1.5.
  const Eigen::MatrixXd c = covarMatrix({kX, kY}, 2);
  // With two pairs left, x gives (0.25 + 0.25) / 2 = 0.25, the products give (0.75 + 0.75) / 2 =
  // 0.75, and y gives (2.25 + 2.25) / 2 = 2.25.
  EXPECT_DOUBLE_EQ(c(0, 0), 0.25);
  EXPECT_DOUBLE_EQ(c(0, 1), 0.75);
  EXPECT_DOUBLE_EQ(c(1, 1), 2.25);
  // From the end on: nothing left.
  EXPECT_TRUE(covarMatrix({kX, kY}, 4).isZero(0.0));
}

TEST(CovarMatrix, SkipsMissingValues) {
  const std::vector<double> withGap = {1, kNaN, 2, 5, kNaN};
  // Pairs at 0, 2 and 3 with x = 1, 3, 4 (mean of x over all its values 2.5)
  // and y = 1, 2, 5 (mean 8/3).
  const Eigen::MatrixXd c = covarMatrix({kX, withGap}, 0);
  // Only the three rows where both traces are numbers count, so the divisor is 3. The mean of y is
  // taken over its numeric values only.
  const double expected =
      ((1 - 2.5) * (1 - 8.0 / 3) + (3 - 2.5) * (2 - 8.0 / 3) +
       (4 - 2.5) * (5 - 8.0 / 3)) / 3.0;
  EXPECT_NEAR(c(0, 1), expected, 1e-12);
  EXPECT_NEAR(c(1, 1), ((1 - 8.0 / 3) * (1 - 8.0 / 3) +
                        (2 - 8.0 / 3) * (2 - 8.0 / 3) +
                        (5 - 8.0 / 3) * (5 - 8.0 / 3)) / 3.0,
              1e-12);
}

TEST(CovarMatrix2, IdenticalTracesAreCappedEverywhere) {
  // Two identical traces have a correlation of 1, above the 0.95 cap. Every entry is then
  // sqrt(0.95) times the variance 5/3, which is about 1.625.
  const Eigen::MatrixXd c = covarMatrix2({kX, kX}, 0.95);
  // Variance with divisor count - 1: 5/3.
  const double capped = std::sqrt(0.95) * 5.0 / 3.0;
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) EXPECT_NEAR(c(i, j), capped, 1e-12);
  }
}

TEST(CovarMatrix2, StrongNegativeCorrelationKeepsItsSign) {
  const std::vector<double> x = {1, 2, 3, 4, 5};
  const std::vector<double> y = {-1.1, -1.9, -3.2, -3.9, -5.0};
  ASSERT_LT(correlation(&x, &y), -0.99);
  const Eigen::MatrixXd c = covarMatrix2({x, y}, 0.95);
  const double sdX = std::sqrt(2.5);
  const double meanY = -15.1 / 5;
  double squares = 0.0;
  for (double v : y) squares += (v - meanY) * (v - meanY);
  const double sdY = std::sqrt(squares / 4.0);
  // Above the cap the cross term becomes sign(rho) * sqrt(cap) * sdX * sdY, with both deviations
  // taken over count - 1.
  EXPECT_NEAR(c(0, 1), -std::sqrt(0.95) * sdX * sdY, 1e-12);
  EXPECT_EQ(c(1, 0), c(0, 1));
  // The diagonal is sqrt(cap) times the variance over count - 1. For 1 ... 5 that is a sum of
  // squares of 10 over 4, giving 2.5.
  EXPECT_NEAR(c(0, 0), std::sqrt(0.95) * 2.5, 1e-12);
}

TEST(CovarMatrix2, ModerateCorrelationIsTheCovariance) {
  const Eigen::MatrixXd c = covarMatrix2({kX, kY}, 0.95);
  // Here rho is 0.83, below 0.95, so the cross term keeps the plain covariance. The diagonal is
  // still scaled.
  EXPECT_DOUBLE_EQ(c(0, 1), 5.5 / 4.0);  // divisor: the number of pairs
  EXPECT_NEAR(c(0, 0), std::sqrt(0.95) * 5.0 / 3.0, 1e-12);
}

TEST(CovarMatrix2, CapAboveOneIsOne) {
  const Eigen::MatrixXd two = covarMatrix2({kX, kY}, 2.0);
  const Eigen::MatrixXd one = covarMatrix2({kX, kY}, 1.0);
  EXPECT_EQ(two, one);
  // A cap above 1 and a NaN cap both act as a cap of 1. The diagonal then has a factor of 1, and
  // the cross term stays 5.5/4 because rho is below 1.
  EXPECT_EQ(covarMatrix2({kX, kY}, kNaN), one);
  EXPECT_DOUBLE_EQ(two(0, 1), 5.5 / 4.0);
}

TEST(SampleCovariance, ConstantTraceHasZeroRowAndColumn) {
  const std::vector<double> constant = {3, 3, 3, 3};
  for (const Eigen::MatrixXd& c :
       {covarMatrix({kX, constant}, 0), covarMatrix2({kX, constant}, 0.95)}) {
    EXPECT_EQ(c(1, 0), 0.0);
    EXPECT_EQ(c(0, 1), 0.0);
    EXPECT_EQ(c(1, 1), 0.0);
    EXPECT_GT(c(0, 0), 0.0);
  }
}

TEST(Cholesky, FactorOfATwoByTwo) {
  Eigen::MatrixXd m(2, 2);
  m << 4, 2, 2, 3;
  // The factor is lower triangular: l00 = sqrt(4) = 2, l10 = 2 / 2 = 1, and l11 = sqrt(3 - 1*1) =
  // sqrt(2).
  const Eigen::MatrixXd l = choleskyDecomposition(m);
  ASSERT_EQ(l.rows(), 2);
  EXPECT_DOUBLE_EQ(l(0, 0), 2.0);
  EXPECT_EQ(l(0, 1), 0.0);
  EXPECT_DOUBLE_EQ(l(1, 0), 1.0);
  EXPECT_DOUBLE_EQ(l(1, 1), std::sqrt(2.0));
}

TEST(Cholesky, NotSquareGivesEmpty) {
  EXPECT_EQ(choleskyDecomposition(Eigen::MatrixXd::Ones(2, 3)).size(), 0);
  EXPECT_EQ(choleskyDecomposition(Eigen::MatrixXd()).size(), 0);
}

TEST(MultivariateNormal, AffineMap) {
  Eigen::MatrixXd m(2, 2);
  m << 2, 0, 1, std::sqrt(2.0);
  // The draw is m * z + mean. Row 0 gives 2*1 + 0 + 10 = 12, and row 1 gives 1 - sqrt(2) + 20.
  const std::vector<double> draw = multivariateNormal(m, {1, -1}, {10, 20});
  ASSERT_EQ(draw.size(), 2u);
  EXPECT_DOUBLE_EQ(draw[0], 12.0);
  EXPECT_DOUBLE_EQ(draw[1], 21.0 - std::sqrt(2.0));
}

TEST(MultivariateNormal, SizesThatDoNotFitGiveEmpty) {
  EXPECT_TRUE(multivariateNormal(Eigen::MatrixXd(), {1, 2, 3}, {1, 2, 3}).empty());
  const Eigen::MatrixXd m = Eigen::MatrixXd::Identity(3, 3);
  EXPECT_TRUE(multivariateNormal(m, {1, 2}, {1, 2, 3}).empty());
  EXPECT_TRUE(multivariateNormal(m, {1, 2, 3}, {1, 2}).empty());
  EXPECT_TRUE(
      multivariateNormal(Eigen::MatrixXd::Ones(3, 2), {1, 2, 3}, {1, 2, 3})
          .empty());
}

// The samplers' use: standard normal draws through the factor of a
// covariance give draws of that covariance. 20000 draws; the tolerances are
// about five standard errors.
TEST(MultivariateNormal, DrawsHaveTheCovariance) {
  std::srand(17);
  Eigen::MatrixXd sigma(2, 2);
  sigma << 4, 2, 2, 3;
  const Eigen::MatrixXd l = choleskyDecomposition(sigma);
  const int n = 20000;
  Traces traces(2, std::vector<double>(n));
  for (int i = 0; i < n; ++i) {
    const std::vector<double> draw = multivariateNormal(
        l, {invnormdist(0, 1), invnormdist(0, 1)}, {1.0, -2.0});
    traces[0][i] = draw[0];
    traces[1][i] = draw[1];
  }
  // The standard error of a mean is sqrt(variance / n). For x that is sqrt(4 / 20000) = 0.014, so
  // five of them is 0.07.
  EXPECT_NEAR(average(&traces[0]), 1.0, 5.0 * std::sqrt(4.0 / n));
  EXPECT_NEAR(average(&traces[1]), -2.0, 5.0 * std::sqrt(3.0 / n));
  const Eigen::MatrixXd c = covarMatrix(traces, 0);
  // For normal draws a variance estimate has a standard error of variance * sqrt(2 / n), which is
  // 0.04 for x. The cross term's error is sqrt((s11 s22 + s12^2) / n) = sqrt(16 / 20000) = 0.028.
  EXPECT_NEAR(c(0, 0), 4.0, 5.0 * 4.0 * std::sqrt(2.0 / n));
  EXPECT_NEAR(c(1, 1), 3.0, 5.0 * 3.0 * std::sqrt(2.0 / n));
  EXPECT_NEAR(c(0, 1), 2.0, 5.0 * std::sqrt((4.0 * 3.0 + 4.0) / n));
}

}  // namespace
}  // namespace evaltest
