// Normal distribution functions, truncated draws and the Box-Cox transform.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "sampleutils.h"

namespace {

// The infinities mark an open truncation side and serve, with NaN, as edge-case inputs.
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// At x = 10, Phi rounds to 1.0 in double precision, so log(pnorm(x)) would give 0. At x = -40 and
// below, Phi is smaller than the smallest double, so ln Phi must be computed without forming Phi.
TEST(NormalFunctions, LogCdfIsAccurateEverywhere) {
  // Reference values of ln Phi(x) to 20 digits (multiple-precision).
  struct Case {
    double x;
    double lnPhi;
  };
  const Case cases[] = {
      {10, -7.619853024160526e-24},
      {2, -0.023012909328963488465},
      {-1, -1.8410216450092635058},
      {-5, -15.064998393988725736},
      {-10, -53.231285150512470578},
      {-20, -203.91715537109726394},
      {-36.9, -685.33288316535061216},
      {-37.1, -692.73828071562329266},
      {-40, -804.60844201375378817},
      {-100, -5005.5242086942050886},
      {-1e5, -5000000012.4318639983},
  };
  for (const Case& c : cases) {
    // The tolerance is relative: 1e-13 of |ln Phi|, about 7.6e-37 at x = 10 and 5e-4 at x = -1e5.
    EXPECT_NEAR(lpnorm(c.x), c.lnPhi, 1e-13 * std::fabs(c.lnPhi)) << c.x;
  }
  // The ends of the range map to 0 and -inf, and NaN passes through.
  EXPECT_EQ(lpnorm(kInf), 0.0);
  EXPECT_EQ(lpnorm(-kInf), -kInf);
  EXPECT_TRUE(std::isnan(lpnorm(kNaN)));
}

TEST(NormalFunctions, CdfAndDensity) {
  EXPECT_DOUBLE_EQ(pnorm(0), 0.5);
  // 1.959963984540054 is the 97.5 % point of the standard normal.
  EXPECT_NEAR(pnorm(1.959963984540054), 0.975, 1e-9);
  EXPECT_NEAR(pnorm(-3), 0.0013498980316301, 1e-9);
  EXPECT_DOUBLE_EQ(dnorm(0), 0.3989422804014327);
  // The density falls by the factor exp(-x^2/2), which at x = 2 is exp(-2).
  EXPECT_DOUBLE_EQ(dnorm(2), 0.3989422804014327 * std::exp(-2.0));
}

TEST(NormalFunctions, InverseCdfWithinItsApproximationError) {
  struct Case {
    double p;
    double z;
  };
  // The cases run from the centre out to both far tails, 1e-10 and 1 - 1e-10, whose quantiles are
  // mirror images.
  const Case cases[] = {{0.975, 1.959963984540054},
                        {0.8413447460685429, 1.0},
                        {0.5, 0.0},
                        {0.001, -3.090232306167813},
                        {1e-10, -6.361340902404056},
                        {1 - 1e-10, 6.361340902404056}};
  for (const Case& c : cases) {
    // The bound is absolute on the quantile, matching the approximation error named in the test.
    EXPECT_NEAR(NormalCDFInverse(c.p), c.z, 4.5e-4) << c.p;
  }
  // Probabilities at or beyond 0 and 1 give -DBL_MAX or DBL_MAX rather than an infinity.
  EXPECT_EQ(NormalCDFInverse(0), -DBL_MAX);
  EXPECT_EQ(NormalCDFInverse(-0.5), -DBL_MAX);
  EXPECT_EQ(NormalCDFInverse(1), DBL_MAX);
  EXPECT_EQ(NormalCDFInverse(2), DBL_MAX);
  EXPECT_DOUBLE_EQ(RationalApproximation(0),
                   -2.515517);
}

TEST(NormalFunctions, LogOnePlusX) {
  // At or below -1 the result is -DBL_MAX, not NaN or -inf.
  EXPECT_EQ(LogOnePlusX(-1), -DBL_MAX);
  EXPECT_EQ(LogOnePlusX(-3), -DBL_MAX);
  // Near 0 the series x - x^2/2 holds, whereas forming 1 + 1e-10 first would lose most of the
  // digits of x.
  EXPECT_DOUBLE_EQ(LogOnePlusX(1e-10), 1e-10 - 5e-21);
  EXPECT_DOUBLE_EQ(LogOnePlusX(1), std::log(2.0));
  // ln(1 - 0.5) = ln 0.5 = -ln 2.
  EXPECT_DOUBLE_EQ(LogOnePlusX(-0.5), -std::log(2.0));
}

// ---------------------------------------------------------------------------
// Truncated normal draws
// ---------------------------------------------------------------------------

struct BoundsCase {
  // Mean and standard deviation of the normal before truncation.
  double mean;
  double sd;
  double lower;  // -inf / +inf: no bound on that side
  double upper;
};

class TruncatedNormalTest : public ::testing::TestWithParam<BoundsCase> {};

TEST_P(TruncatedNormalTest, EveryDrawLiesWithinTheBounds) {
  const BoundsCase& c = GetParam();
  // An infinite bound is passed to rtnorm as a null pointer, which leaves that side open.
  const double* lower = c.lower == -kInf ? nullptr : &c.lower;
  const double* upper = c.upper == kInf ? nullptr : &c.upper;
  for (int i = 0; i < 5000; ++i) {
    const double x = rtnorm(c.mean, c.sd, lower, upper);
    // A NaN draw fails both comparisons, and an infinite bound makes the comparison on its side
    // true for any finite draw.
    ASSERT_TRUE(x >= c.lower && x <= c.upper)
        << x << " outside [" << c.lower << ", " << c.upper << "]";
  }
}

// The cases cover two-sided, open and one-sided ranges, tails 8, 40 and 10^4 standard deviations
// out, a zero-width range, and a range of width 1e-9 near 1e6. Doubles there are about 1.16e-10
// apart, so only a handful of values fit in that last range.
INSTANTIATE_TEST_SUITE_P(
    Bounds, TruncatedNormalTest,
    ::testing::Values(BoundsCase{0, 1, -1, 1}, BoundsCase{0, 1, -kInf, kInf},
                      BoundsCase{0, 1, 0, kInf}, BoundsCase{0, 1, -kInf, 0},
                      BoundsCase{0, 1, 8, 9}, BoundsCase{0, 1, -9, -8},
                      BoundsCase{0, 1, 8, kInf}, BoundsCase{0, 1, -kInf, -8},
                      BoundsCase{5, 0.1, 9, kInf},
                      BoundsCase{0, 1, 40, kInf}, BoundsCase{0, 1, -50, -45},
                      BoundsCase{0, 1, 1e4, 1e4 + 1},
                      BoundsCase{0, 1, -0.5, 30}, BoundsCase{0, 1, -30, 0.5},
                      BoundsCase{2, 3, 3, 3}, BoundsCase{1e6, 1, 1e6 + 1e-9,
                                                         1e6 + 2e-9}));

TEST(TruncatedNormal, MeanOfHalfNormalAndFarTail) {
  const int n = 20000;
  const double zero = 0.0;
  double total = 0.0;
  // The half-normal mean is sqrt(2/pi), about 0.798; the tolerance is six standard errors plus a
  // small fixed margin.
  for (int i = 0; i < n; ++i) total += rtnorm(0, 1, &zero, nullptr);
  // Half-normal: mean sqrt(2/pi), standard deviation 0.603.
  EXPECT_NEAR(total / n, std::sqrt(2 / 3.14159265358979323846),
              6 * 0.603 / std::sqrt(n) + 5e-4);

  // Beyond 40 standard deviations the excess is about exponential with
  // rate 40: mean 40 + 1/40.
  const double forty = 40.0;
  total = 0.0;
  for (int i = 0; i < n; ++i) total += rtnorm(0, 1, &forty, nullptr);
  // The excess has a standard deviation of about 1/40, so the standard error of the mean is about
  // 1.8e-4. The tolerance of 0.005 leaves room for the excess being only roughly exponential.
  EXPECT_NEAR(total / n, 40.025, 0.005);
}

TEST(TruncatedNormal, EqualBoundsGiveTheBound) {
  const double b = 1.25;
  // Equal bounds return the bound exactly, even 3.5 standard deviations below the mean as in this
  // second call.
  EXPECT_EQ(rtnorm(0, 1, &b, &b), 1.25);
  EXPECT_EQ(rtnorm(3, 0.5, &b, &b), 1.25);
}

TEST(NormalDraws, InvnormdistAndSamplerKernelMoments) {
  const int n = 100000;
  double total = 0, squares = 0;
  for (int i = 0; i < n; ++i) {
    const double x = invnormdist(3, 2);
    total += x;
    // Deviations are taken from the known mean 3, so dividing by n gives an unbiased variance.
    squares += (x - 3) * (x - 3);
  }
  EXPECT_NEAR(total / n, 3, 6 * 2 / std::sqrt(n));
  // For normal draws the sample variance has a standard error of sigma^2 sqrt(2/n); the tolerance
  // is six of those.
  EXPECT_NEAR(squares / n, 4, 6 * 4 * std::sqrt(2.0 / n));

  const double means[3] = {-10, 0, 10};
  const double sds[3] = {0.001, 0.001, 0.001};
  double out[3] = {0, 0, 0};
  // With standard deviations of 0.001, each output lands within 0.01 of the mean at its own index,
  // so swapped elements would show.
  samplerKernel(3, means, out, sds);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], means[i], 0.01);

  for (int i = 0; i < 1000; ++i) {
    // urand must stay in the half-open interval [0, 1).
    const double u = urand();
    ASSERT_TRUE(u >= 0 && u < 1);
  }
}

// ---------------------------------------------------------------------------
// Box-Cox
// ---------------------------------------------------------------------------

TEST(BoxCox, InvalidArgumentsSetTheFlag) {
  bool f = false;
  // With lambda 1 a negative value comes back unchanged, and the flag stays clear.
  EXPECT_EQ(boxcox_transform(1, 0, -5, &f), -5.0);
  EXPECT_FALSE(f);
  // With lambda 0.5 the value -5 is replaced by 2.2250738585072014e-308, the smallest normal
  // double, before the power is taken, and the flag is set.
  EXPECT_DOUBLE_EQ(boxcox_transform(0.5, 0, -5, &f),
                   (std::sqrt(2.2250738585072014e-308) - 1) / 0.5);
  EXPECT_TRUE(f);
  // The flag is only ever set.
  boxcox_transform(0.5, 0, 4, &f);
  EXPECT_TRUE(f);

  f = false;
  // With lambda 0 the transform is the log of value plus shift: ln((e - 1) + 1) = 1.
  EXPECT_DOUBLE_EQ(boxcox_transform(0, 1, std::exp(1.0) - 1, &f), 1.0);
  EXPECT_FALSE(f);

  // The base 0.5 * (-4) + 1 = -1, raised to the power 1 / 0.5 = 2, gives 1 without setting the
  // flag.
  EXPECT_DOUBLE_EQ(boxcox_retransform(0.5, 0, -4, &f), 1.0);
  EXPECT_FALSE(f);
  // The base 2 * (-1) + 1 = -1 has no real square root, so 0 is returned and the flag is set.
  EXPECT_EQ(boxcox_retransform(2, 0, -1, &f), 0.0);
  EXPECT_TRUE(f);
  f = false;
  EXPECT_EQ(boxcox_retransform(-1, 0, 1, &f), 0.0);  // base 0, power -1
  EXPECT_TRUE(f);
  // A null flag is allowed.
  EXPECT_EQ(boxcox_retransform(2, 0, -1, nullptr), 0.0);
  boxcox_transform(0.5, 0, -1, nullptr);
}

TEST(BoxCox, TransformThenRetransformGivesTheValueBack) {
  for (double lambda : {1.0, 0.0, 0.5, 2.0, -1.0, -0.5, 0.25, 1.7}) {
    for (double shift : {0.0, 3.0}) {
      for (double value : {0.1, 1.0, 2.5, 10.0, 1e4}) {
        bool f = false;
        const double y = boxcox_transform(lambda, shift, value, &f);
        const double back = boxcox_retransform(lambda, shift, y, &f);
        EXPECT_FALSE(f);
        // The tolerance scales with value + shift, the quantity the transform acts on.
        EXPECT_NEAR(back, value, 1e-10 * (value + shift))
            << "lambda " << lambda << " shift " << shift << " value " << value;
      }
    }
  }
}

TEST(Helpers, SoftMaximumAndConstraints) {
  // exp(1000) overflows a double, so the result must be formed without computing it.
  EXPECT_DOUBLE_EQ(SoftMaximum(1000, 1000, 1), 1000 + std::log(2.0));
  EXPECT_DOUBLE_EQ(SoftMaximum(0, 0, 0.5), std::log(2.0));
  // exp(2 * -1e6) underflows to 0, leaving the larger argument exactly.
  EXPECT_DOUBLE_EQ(SoftMaximum(3, -1e6, 2), 3.0);
  EXPECT_NEAR(SoftMaximum(1, 2, 3), std::log(std::exp(3.0) + std::exp(6.0)) / 3,
              1e-14);
  // constrain_minmax clamps into [min, max], while constrain_min and constrain_max clamp on one
  // side only.
  EXPECT_EQ(constrain_minmax(5, 0, 1), 1.0);
  EXPECT_EQ(constrain_minmax(-5, 0, 1), 0.0);
  EXPECT_EQ(constrain_minmax(0.5, 0, 1), 0.5);
  EXPECT_EQ(constrain_min(-2, 0), 0.0);
  EXPECT_EQ(constrain_min(2, 0), 2.0);
  EXPECT_EQ(constrain_max(2, 1), 1.0);
  EXPECT_EQ(constrain_max(0.5, 1), 0.5);
}

}  // namespace
