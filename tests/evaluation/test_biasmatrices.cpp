// Bias and measurement-error covariances against matrices worked out by hand
// and against their defining identities.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "biasmatrices.h"
#include "case_name.h"
#include "evaluation_fixture.h"

namespace evaltest {
namespace {

const double kLn2 = std::log(2.0);

void expectMatrixNear(const Eigen::MatrixXd& actual,
                      const Eigen::MatrixXd& expected, double tolerance) {
  ASSERT_EQ(actual.rows(), expected.rows());
  ASSERT_EQ(actual.cols(), expected.cols());
  for (Eigen::Index i = 0; i < expected.rows(); ++i) {
    for (Eigen::Index j = 0; j < expected.cols(); ++j) {
      EXPECT_NEAR(actual(i, j), expected(i, j), tolerance)
          << "entry (" << i << ", " << j << ")";
    }
  }
}

Eigen::MatrixXd matrix2(double a, double b, double c, double d) {
  Eigen::MatrixXd m(2, 2);
  m << a, b, c, d;
  return m;
}

Eigen::MatrixXd inverse2(const Eigen::MatrixXd& m) {
  const double det = m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0);
  return matrix2(m(1, 1), -m(0, 1), -m(1, 0), m(0, 0)) / det;
}

struct JumpCase {
  const char* name;
  double kappa;
  double p;
  double input;
  double inputTerm;  // J - sb (1 - e^-2beta)
};

class JumpVariance : public testing::TestWithParam<JumpCase> {};

TEST_P(JumpVariance, RaisesKappaNotTheInput) {
  const JumpCase& c = GetParam();
  const double sb = 1.5;
  const double beta = 0.3;
  EXPECT_NEAR(jumpVarianceOfB(sb, beta, c.kappa, c.p, c.input) -
                  sb * (1.0 - std::exp(-0.6)),
              c.inputTerm, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JumpVariance,
    testing::Values(JumpCase{"LinearKappa", 2.0, 0.0, 3.0, 36.0},
                    JumpCase{"SquaredKappa", 2.0, 1.0, 3.0, 144.0},
                    JumpCase{"HalfPower", 4.0, 0.5, 1.0, 64.0},
                    JumpCase{"NoKappa", 0.0, 0.0, 7.0, 0.0},
                    JumpCase{"NegativeInput", 2.0, 0.0, -3.0, 36.0}),
    qovtest::CaseName());

TEST(BiasMatrices, VarianceOfErrorGrowsWithTheInput) {
  EXPECT_DOUBLE_EQ(varianceOfE(2.0, 0.5, 0.5), 1.5);
  EXPECT_DOUBLE_EQ(varianceOfE(-4.0, 1.0, 0.0), 1.0);
}

// One position: every matrix is a number.
TEST(BiasMatrices, OnePosition) {
  const std::vector<double> I = {3.0};
  const double sb = 2.0, beta = 0.7, kappa = 0.5, p = 1.0, se = 0.4,
               kappaE = 0.2;
  const double sigmaB = sb + std::pow(3.0 * 0.25, 2);  // kappa^2 = 0.25
  const double e = 0.4 + 0.36;

  EXPECT_NEAR(makeSigmaBMatrix(I, sb, beta, kappa, p)(0, 0), sigmaB, 1e-12);
  EXPECT_NEAR(generalInverseOUCovarMatrix(I, sb, beta, kappa, p)(0, 0),
              1.0 / sigmaB, 1e-12);
  EXPECT_NEAR(makeSigmaEInverse(I, se, kappaE)(0, 0), 1.0 / e, 1e-12);
  EXPECT_NEAR(makeVarBRealizationMatrix(I, sb, beta, kappa, p, se, kappaE)(0, 0),
              1.0 / (1.0 / e + 1.0 / sigmaB), 1e-12);
  double logDet = 0.0;
  const Eigen::MatrixXd P =
      makeCovarMatrix(I, sb, beta, kappa, p, se, kappaE, &logDet);
  EXPECT_NEAR(P(0, 0), 1.0 / (sigmaB + e), 1e-12);
  EXPECT_NEAR(logDet, -std::log(sigmaB + e), 1e-12);
}

// No input at all is outside what the callers pass, but must stay harmless.
TEST(BiasMatrices, NoPositionsGiveEmptyMatrices) {
  const std::vector<double> none;
  EXPECT_EQ(makeVarBRealizationMatrix(none, 1, 1, 0, 0, 1, 0).size(), 0);
  double logDet = 1.0;
  EXPECT_EQ(makeCovarMatrix(none, 1, 1, 0, 0, 1, 0, &logDet).size(), 0);
  EXPECT_EQ(inflatedVarBRealization(none, 1, 1, 0, 0, 1, 0, 3).size(), 0);
}

// Two positions, worked by hand: sb 1, e^-beta = 1/2, kappa 1, p 0 give
// J(u) = 3/4 + u^2; inputs 1 and 2 give d = 2 and 2/4 + 3/4 + 4 = 5.25.
// se 0.5, kappa_e 0.5 give error variances 0.75 and 1.5.
class TwoPositions : public testing::Test {
 protected:
  const std::vector<double> I = {1.0, 2.0};
  const double sb = 1.0, beta = kLn2, kappa = 1.0, p = 0.0, se = 0.5,
               kappaE = 0.5;
  const Eigen::MatrixXd sigmaB = matrix2(2.0, 1.0, 1.0, 5.25);
  const Eigen::MatrixXd sigmaE = matrix2(0.75, 0.0, 0.0, 1.5);
};

TEST_F(TwoPositions, BiasCovarianceAndItsInverse) {
  expectMatrixNear(makeSigmaBMatrix(I, sb, beta, kappa, p), sigmaB, 1e-12);
  expectMatrixNear(generalInverseOUCovarMatrix(I, sb, beta, kappa, p),
                   matrix2(5.25, -1.0, -1.0, 2.0) / 9.5, 1e-12);
  expectMatrixNear(makeSigmaEInverse(I, se, kappaE),
                   matrix2(4.0 / 3.0, 0.0, 0.0, 2.0 / 3.0), 1e-12);
}

TEST_F(TwoPositions, ConditionalCovarianceAndPrecision) {
  expectMatrixNear(
      makeVarBRealizationMatrix(I, sb, beta, kappa, p, se, kappaE),
      inverse2(inverse2(sigmaE) + inverse2(sigmaB)), 1e-12);
  // (SigmaB + SigmaE) = [[2.75, 1], [1, 6.75]], determinant 17.5625.
  double logDet = 0.0;
  expectMatrixNear(makeCovarMatrix(I, sb, beta, kappa, p, se, kappaE, &logDet),
                   matrix2(6.75, -1.0, -1.0, 2.75) / 17.5625, 1e-12);
  EXPECT_NEAR(logDet, -std::log(17.5625), 1e-12);
  // Without a place for it no determinant is wanted.
  expectMatrixNear(makeCovarMatrix(I, sb, beta, kappa, p, se, kappaE, nullptr),
                   matrix2(6.75, -1.0, -1.0, 2.75) / 17.5625, 1e-12);
}

// ln N(d; 0, SigmaB + SigmaE) for d = (0.5, -1): d' M d = 6.75/4 + 1 + 2.75
// = 5.4375 with M the adjugate.
TEST_F(TwoPositions, WindowDensityIsTheBivariateNormal) {
  QovBiasWindowDensity density;
  density.setParams(sb, beta, kappa, p, se, kappaE);
  const double r[2] = {0.5, -1.0};
  double value = 0.0;
  ASSERT_TRUE(density.logDensity(r, I.data(), 2, &value));
  const double expected =
      -0.5 * std::log(17.5625) - 0.5 * 5.4375 / 17.5625 - std::log(2.0 * M_PI);
  EXPECT_NEAR(value, expected, 1e-12);
  // Again with the storage of the first call.
  double again = 0.0;
  ASSERT_TRUE(density.logDensity(r, I.data(), 2, &again));
  EXPECT_EQ(again, value);
  // One position after two: the univariate normal of variance 2 + 0.75.
  ASSERT_TRUE(density.logDensity(r, I.data(), 1, &value));
  EXPECT_NEAR(value,
              -0.5 * std::log(2.0 * M_PI * 2.75) - 0.125 / 2.75, 1e-12);
}

// A negative error variance larger than the bias variance makes
// SigmaB + SigmaE indefinite: no density, no NaN.
TEST_F(TwoPositions, IndefiniteCovarianceHasNoDensity) {
  QovBiasWindowDensity density;
  density.setParams(sb, beta, kappa, p, -3.0, 0.0);
  const double r[2] = {0.5, -1.0};
  double value = 123.0;
  EXPECT_FALSE(density.logDensity(r, I.data(), 2, &value));
  EXPECT_EQ(value, 123.0);
}

// Without the input term the bias is a stationary process:
// SigmaB(i, j) = sb e^(-beta |i - j|).
TEST(BiasMatrices, StationaryWithoutKappa) {
  const std::vector<double> I = {5.0, -7.0, 9.0};
  const double sb = 2.0, beta = 0.5;
  const double r1 = 2.0 * std::exp(-0.5), r2 = 2.0 * std::exp(-1.0);
  Eigen::MatrixXd expected(3, 3);
  expected << 2.0, r1, r2, r1, 2.0, r1, r2, r1, 2.0;
  expectMatrixNear(makeSigmaBMatrix(I, sb, beta, 0.0, 0.0), expected, 1e-12);
  // The inverse of an AR(1) covariance: tridiagonal, (1 + rho^2) inside.
  const double rho = std::exp(-0.5);
  const double s = 1.0 / (sb * (1.0 - rho * rho));
  Eigen::MatrixXd inverse(3, 3);
  inverse << s, -rho * s, 0.0, -rho * s, (1.0 + rho * rho) * s, -rho * s, 0.0,
      -rho * s, s;
  expectMatrixNear(generalInverseOUCovarMatrix(I, sb, beta, 0.0, 0.0), inverse,
                   1e-12);
}

TEST(BiasMatrices, ClosedFormInverseTimesCovarianceIsIdentity) {
  const std::vector<double> I = {0.3, 2.0, 0.0, 1.1, 4.0, 0.7, 2.5};
  for (int n = 1; n <= static_cast<int>(I.size()); ++n) {
    const std::vector<double> head(I.begin(), I.begin() + n);
    const Eigen::MatrixXd product =
        generalInverseOUCovarMatrix(head, 1.3, 0.2, 0.7, 0.5) *
        makeSigmaBMatrix(head, 1.3, 0.2, 0.7, 0.5);
    expectMatrixNear(product, Eigen::MatrixXd::Identity(n, n), 1e-10);
  }
}

TEST(BiasMatrices, TridiagonalInverse) {
  Eigen::MatrixXd symmetric(3, 3);
  symmetric << 2, 1, 0, 1, 2, 1, 0, 1, 2;
  Eigen::MatrixXd expected(3, 3);
  expected << 3, -2, 1, -2, 4, -2, 1, -2, 3;
  expectMatrixNear(generalInvertTridiagonal(symmetric), expected / 4.0, 1e-12);

  // Not symmetric, with entries off the three diagonals that must be ignored.
  Eigen::MatrixXd withJunk(3, 3);
  withJunk << 4, 1, 100, 2, 5, 3, -50, 1, 6;
  Eigen::MatrixXd tridiagonal = withJunk;
  tridiagonal(0, 2) = tridiagonal(2, 0) = 0.0;
  expectMatrixNear(generalInvertTridiagonal(withJunk) * tridiagonal,
                   Eigen::MatrixXd::Identity(3, 3), 1e-12);
  // A zero leading entry is no obstacle to the recurrences.
  expectMatrixNear(generalInvertTridiagonal(matrix2(0, 1, 1, 0)),
                   matrix2(0, 1, 1, 0), 1e-12);
  // The input stays as it was.
  EXPECT_EQ(withJunk(0, 2), 100.0);
}

class Inflation : public testing::Test {
 protected:
  Eigen::MatrixXd v(int start, int length) const {
    const std::vector<double> part(I.begin() + start,
                                   I.begin() + start + length);
    return makeVarBRealizationMatrix(part, sb, beta, kappa, p, se, kappaE);
  }
  Eigen::MatrixXd inflated(int w) const {
    return inflatedVarBRealization(I, sb, beta, kappa, p, se, kappaE, w);
  }

  const std::vector<double> I = {1, 0.5, 2, 0, 3, 1.5, 0.2, 4, 1, 2.2};
  const double sb = 1.2, beta = 0.4, kappa = 0.6, p = 0.0, se = 0.3,
               kappaE = 0.1;
};

TEST_F(Inflation, WholeWindowIsTheWholeMatrix) {
  EXPECT_EQ(captured([&] { expectMatrixNear(inflated(10), v(0, 10), 0.0); }),
            "");
  expectMatrixNear(inflated(12), v(0, 10), 0.0);
}

TEST_F(Inflation, OddWindowFillsCornersAndCentreAntiDiagonals) {
  Eigen::MatrixXd r;
  EXPECT_EQ(captured([&] { r = inflated(3); }), "");
  ASSERT_EQ(r.rows(), 10);
  // Corner blocks, except the anti-diagonals that the first and the last
  // middle window (starting at 1 and 6) write over them: i + j = 4 and 14.
  const Eigen::MatrixXd first = v(0, 3), last = v(7, 3);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      if (i + j < 4) {
        EXPECT_EQ(r(i, j), first(i, j)) << i << ", " << j;
      }
      if (i + j > 0) {
        EXPECT_EQ(r(7 + i, 7 + j), last(i, j)) << i << ", " << j;
      }
    }
  }
  EXPECT_EQ(r(2, 2), v(1, 3)(1, 1));
  EXPECT_EQ(r(7, 7), v(6, 3)(1, 1));
  // The window starting at 5 writes (7, 5), (6, 6) and (5, 7).
  const Eigen::MatrixXd m = v(5, 3);
  EXPECT_EQ(r(5, 7), m(0, 2));
  EXPECT_EQ(r(7, 5), m(2, 0));
  EXPECT_EQ(r(6, 6), m(1, 1));
  EXPECT_EQ(r(5, 6), 0.0);
  EXPECT_EQ(r(6, 5), 0.0);
  // Beyond the window's reach nothing is written.
  EXPECT_EQ(r(2, 6), 0.0);
  for (int i = 0; i < 10; ++i) EXPECT_GT(r(i, i), 0.0) << i;
}

TEST_F(Inflation, EvenWindowWarnsOnceAndGoesOn) {
  Eigen::MatrixXd r;
  EXPECT_EQ(captured([&] { r = inflated(4); }),
            "[Warning]: Matrix inflation requires odd size.\n");
  ASSERT_EQ(r.rows(), 10);
  // The window starting at 1 writes over i + j = 5.
  const Eigen::MatrixXd first = v(0, 4);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4 && i + j < 5; ++j) EXPECT_EQ(r(i, j), first(i, j));
  }
  // The middle windows write no diagonal entry.
  EXPECT_EQ(r(4, 4), 0.0);
  EXPECT_EQ(r(5, 5), 0.0);
}

// Draws: mean and variance of 20000 steps, with tolerances of about five
// standard errors.
TEST(BiasMatrices, RandomStepsHaveTheirMoments) {
  std::srand(4711);
  const int n = 20000;
  double sum = 0.0, squares = 0.0, noiseSum = 0.0, noiseSquares = 0.0;
  for (int i = 0; i < n; ++i) {
    const double step = makeOUStep(2.0, 0.25, kLn2);  // mean 1, variance 1/4
    sum += step;
    squares += step * step;
    const double noise = makeNoiseStep(1.0, 2.0, 0.5);  // variance 2
    noiseSum += noise;
    noiseSquares += noise * noise;
  }
  const double mean = sum / n;
  EXPECT_NEAR(mean, 1.0, 5.0 * std::sqrt(0.25 / n));
  EXPECT_NEAR(squares / n - mean * mean, 0.25, 0.25 * 5.0 * std::sqrt(2.0 / n));
  const double noiseMean = noiseSum / n;
  EXPECT_NEAR(noiseMean, 0.0, 5.0 * std::sqrt(2.0 / n));
  EXPECT_NEAR(noiseSquares / n - noiseMean * noiseMean, 2.0,
              2.0 * 5.0 * std::sqrt(2.0 / n));
}

}  // namespace
}  // namespace evaltest
