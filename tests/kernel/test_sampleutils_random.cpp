// Probability distributions and variate algorithms: moments of the draws,
// normalisation of the densities, closed forms and the Gamma helpers.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "case_name.h"
#include "sampleutils.h"

namespace {

const double kPi = 3.14159265358979323846;
const double kInf = std::numeric_limits<double>::infinity();

using Factory = std::function<std::unique_ptr<QovRandomGenerator>()>;

// mu and sigma are not constructor arguments of the SEP generator, so they are set after
// construction.
std::unique_ptr<QovRandomGenerator> makeSep(double beta, double xi, double mu,
                                            double sigma) {
  auto sep = std::make_unique<QovRandomSEPGenerator>(beta, xi, 0);
  sep->setMu(mu);
  sep->setSigma(sigma);
  return sep;
}

// m and s are the mean and standard deviation of x itself, and v = ln(1 + (s/m)^2) is the variance
// of ln x. For m = 2, s = 1: v = ln 1.25, and 1.25^4 + 2 * 1.25^3 + 3 * 1.25^2 - 3 is about 8.04.
double lognormalKurtosis(double m, double s) {
  const double v = std::log(1.0 + (s / m) * (s / m));
  return std::exp(4 * v) + 2 * std::exp(3 * v) + 3 * std::exp(2 * v) - 3;
}

// Converts excess kurtosis to plain kurtosis. For a = b = 0.5 the numerator is -0.75 and the
// denominator 3, giving an excess of -1.5 and a kurtosis of 1.5.
double betaKurtosis(double a, double b) {
  const double excess =
      6 * ((a - b) * (a - b) * (a + b + 1) - a * b * (a + b + 2)) /
      (a * b * (a + b + 2) * (a + b + 3));
  return 3 + excess;
}

// ---------------------------------------------------------------------------
// Moments of 10^5 draws
// ---------------------------------------------------------------------------

struct MomentCase {
  const char* name;
  // Builds a fresh generator, so every case starts from its own constructor arguments.
  Factory make;
  double mean;
  double variance;
  double kurtosis;  // fourth central moment / variance^2, for the tolerance
};

class MomentTest : public ::testing::TestWithParam<MomentCase> {};

TEST_P(MomentTest, SampleMeanAndVarianceMatchTheDistribution) {
  const MomentCase& c = GetParam();
  std::unique_ptr<QovRandomGenerator> gen = c.make();
  const int n = 100000;
  std::vector<double> draws(n);
  double total = 0.0;
  for (double& x : draws) {
    x = gen->generate();
    // A non-finite draw stops the test at once, because it would spoil both sums.
    ASSERT_TRUE(std::isfinite(x));
    total += x;
  }
  const double mean = total / n;
  double ss = 0.0;
  for (double x : draws) ss += (x - mean) * (x - mean);
  // Dividing by n - 1 gives the unbiased sample variance.
  const double var = ss / (n - 1);

  // Six standard errors: a false alarm is a once-in-a-billion event.
  EXPECT_NEAR(mean, c.mean, 6.0 * std::sqrt(c.variance / n)) << c.name;
  // The sample variance has a standard error of about sigma^2 sqrt((kurtosis - 1) / n). For the
  // uniform case that is 4/3 * sqrt(0.8 / 1e5), about 0.0038, so the tolerance is about 0.023.
  EXPECT_NEAR(var, c.variance,
              6.0 * c.variance * std::sqrt((c.kurtosis - 1.0) / n))
      << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Generators, MomentTest,
    ::testing::Values(
        MomentCase{"uniform", [] {
                     // Uniform on [-1, 3]: mean 1, variance 4^2 / 12, kurtosis 1.8.
                     return std::make_unique<QovRandomUniformGenerator>(-1, 3, 0);
                   }, 1.0, 16.0 / 12.0, 1.8},
        MomentCase{"exponential", [] {
                     // Exponential with mean 2: variance 2^2 = 4 and kurtosis 9.
                     return std::make_unique<QovRandomExpGenerator>(2.0, 1);
                   }, 2.0, 4.0, 9.0},
        MomentCase{"normal", [] {
                     return std::make_unique<QovRandomNormalGenerator>(5, 2, 2);
                   }, 5.0, 4.0, 3.0},
        MomentCase{"lognormal", [] {
                     // The lognormal generator takes the mean and standard deviation of x itself,
                     // so the expected moments are 2 and 1^2.
                     return std::make_unique<QovRandomLogNormalGenerator>(2, 1, 3);
                   }, 2.0, 1.0, lognormalKurtosis(2, 1)},
        MomentCase{"gamma_small_shape", [] {
                     // Gamma with shape k and scale theta has mean k*theta, variance k*theta^2 and
                     // kurtosis 3 + 6/k; here these are 1, 2 and 15.
                     return std::make_unique<QovRandomGammaGenerator>(0.5, 2, 4);
                   }, 1.0, 2.0, 3.0 + 6.0 / 0.5},
        MomentCase{"gamma_shape_one", [] {
                     return std::make_unique<QovRandomGammaGenerator>(1, 3, 5);
                   }, 3.0, 9.0, 9.0},
        MomentCase{"gamma_large_shape", [] {
                     return std::make_unique<QovRandomGammaGenerator>(4.5, 0.5, 6);
                   }, 2.25, 1.125, 3.0 + 6.0 / 4.5},
        MomentCase{"beta_johnk", [] {
                     // Beta has mean a/(a+b) and variance ab/((a+b)^2 (a+b+1)); for shapes 0.5 and
                     // 0.5 these are 0.5 and 0.25 / 2.
                     return std::make_unique<QovRandomBetaGenerator>(0.5, 0.5, 7);
                   }, 0.5, 0.125, betaKurtosis(0.5, 0.5)},
        MomentCase{"beta_johnk_skewed", [] {
                     // With a + b = 1.1 and ab = 0.24, the variance is 0.24 / (1.21 * 2.1).
                     return std::make_unique<QovRandomBetaGenerator>(0.3, 0.8, 8);
                   }, 0.3 / 1.1, 0.24 / (1.21 * 2.1), betaKurtosis(0.3, 0.8)},
        MomentCase{"beta_gamma_ratio", [] {
                     // With a + b = 7 and ab = 10, the mean is 2/7 and the variance is 10 / (49 *
                     // 8).
                     return std::make_unique<QovRandomBetaGenerator>(2, 5, 9);
                   }, 2.0 / 7.0, 10.0 / (49.0 * 8.0), betaKurtosis(2, 5)},
        MomentCase{"t10", [] {
                     // t with nu degrees of freedom has variance nu/(nu-2) and kurtosis 3 +
                     // 6/(nu-4), both finite only for nu above 4; for nu = 10 they are 1.25 and 4.
                     return std::make_unique<QovRandomtGenerator>(10, 10);
                   }, 0.0, 10.0 / 8.0, 3.0 + 6.0 / 6.0},
        MomentCase{"t30", [] {
                     return std::make_unique<QovRandomtGenerator>(11, 30);
                   }, 0.0, 30.0 / 28.0, 3.0 + 6.0 / 26.0},
        MomentCase{"sep_skewed", [] { return makeSep(0.5, 2.0, 1.0, 2.0); },
                   1.0, 4.0, 5.434},
        MomentCase{"sep_light_tails", [] { return makeSep(-0.5, 0.5, 0, 1); },
                   0.0, 1.0, 2.297},
        MomentCase{"sep_laplace", [] { return makeSep(1.0, 1.0, -3, 0.5); },
                   -3.0, 0.25, 6.0}),
    qovtest::CaseName());

// ---------------------------------------------------------------------------
// Every density integrates to 1 (and has the stated mean)
// ---------------------------------------------------------------------------

// Midpoint rule after x = centre + scale * tan(theta): infinite ranges become
// finite, and no node falls on a bound of the support.
double integrate(const std::function<double(double)>& f, double lo, double hi,
                 double centre, double scale) {
  // Each bound maps to an angle, and an infinite bound maps to plus or minus pi/2, where tan is
  // infinite but no midpoint node lands. For example, lo = 0 with centre 2.5 and scale 2.5 gives
  // atan(-1) = -pi/4.
  const double tlo = lo == -kInf ? -kPi / 2 : std::atan((lo - centre) / scale);
  const double thi = hi == kInf ? kPi / 2 : std::atan((hi - centre) / scale);
  const int nodes = 200000;
  const double h = (thi - tlo) / nodes;
  double total = 0.0;
  for (int i = 0; i < nodes; ++i) {
    const double t = tlo + (i + 0.5) * h;
    const double c = std::cos(t);
    // scale / cos^2(t) is dx/dt for the substitution, so the sum integrates over x.
    total += f(centre + scale * std::tan(t)) * scale / (c * c);
  }
  return total * h;
}

struct DensityCase {
  const char* name;
  Factory make;
  double lo;      // support
  double hi;
  double centre;  // where the mass is, for the substitution
  // Roughly the standard deviation, so that the nodes are dense where the mass is.
  double scale;
  double mean;    // NaN where the mean does not exist
};

class DensityTest : public ::testing::TestWithParam<DensityCase> {};

TEST_P(DensityTest, IntegratesToOne) {
  const DensityCase& c = GetParam();
  std::unique_ptr<QovRandomGenerator> gen = c.make();
  // The density is exp of logLikeli, so logLikeli must be normalised; its -DBL_MAX outside the
  // support exponentiates to 0.
  auto pdf = [&](double x) { return std::exp(gen->logLikeli(x)); };
  EXPECT_NEAR(integrate(pdf, c.lo, c.hi, c.centre, c.scale), 1.0, 1e-6)
      << c.name;
  if (!std::isnan(c.mean)) {
    auto first = [&](double x) { return x * pdf(x); };
    // The tolerance is relative for large means and absolute, 1e-5, near zero.
    EXPECT_NEAR(integrate(first, c.lo, c.hi, c.centre, c.scale), c.mean,
                1e-5 * std::max(1.0, std::fabs(c.mean)))
        << c.name;
  }
}

// NaN marks a case whose mean is not checked.
const double kNoMean = std::numeric_limits<double>::quiet_NaN();

// Centre is the mean and scale is about the standard deviation: sqrt(2.5) * 1.5 ≈ 2.4 for
// gamma(2.5, 1.5), 10 for gamma(400, 0.5), about 0.0142 for Beta(500, 700), and sqrt(3) ≈ 1.7 for
// t with 3 dof. One dof is the Cauchy case, which has no mean.
INSTANTIATE_TEST_SUITE_P(
    Generators, DensityTest,
    ::testing::Values(
        DensityCase{"uniform", [] {
                      return std::make_unique<QovRandomUniformGenerator>(-1, 3, 0);
                    }, -1, 3, 1, 2, 1},
        DensityCase{"exponential", [] {
                      return std::make_unique<QovRandomExpGenerator>(2.5, 0);
                    }, 0, kInf, 2.5, 2.5, 2.5},
        DensityCase{"normal", [] {
                      return std::make_unique<QovRandomNormalGenerator>(-4, 0.3, 0);
                    }, -kInf, kInf, -4, 0.3, -4},
        DensityCase{"lognormal", [] {
                      return std::make_unique<QovRandomLogNormalGenerator>(1, 1, 0);
                    }, 0, kInf, 1, 1, 1},
        DensityCase{"lognormal_narrow", [] {
                      return std::make_unique<QovRandomLogNormalGenerator>(50, 5, 0);
                    }, 0, kInf, 50, 5, 50},
        DensityCase{"gamma", [] {
                      return std::make_unique<QovRandomGammaGenerator>(2.5, 1.5, 0);
                    }, 0, kInf, 3.75, 2.4, 3.75},
        DensityCase{"gamma_large_shape", [] {
                      return std::make_unique<QovRandomGammaGenerator>(400, 0.5, 0);
                    }, 0, kInf, 200, 10, 200},
        DensityCase{"beta", [] {
                      return std::make_unique<QovRandomBetaGenerator>(2, 3, 0);
                    }, 0, 1, 0.4, 0.2, 0.4},
        DensityCase{"beta_large_shapes", [] {
                      return std::make_unique<QovRandomBetaGenerator>(500, 700, 0);
                    }, 0, 1, 500.0 / 1200, 0.0142, 500.0 / 1200},
        DensityCase{"t_cauchy", [] {
                      return std::make_unique<QovRandomtGenerator>(0, 1);
                    }, -kInf, kInf, 0, 1, kNoMean},
        DensityCase{"t3", [] {
                      return std::make_unique<QovRandomtGenerator>(0, 3);
                    }, -kInf, kInf, 0, 1.7, 0},
        DensityCase{"t_large_dof", [] {
                      return std::make_unique<QovRandomtGenerator>(0, 400);
                    }, -kInf, kInf, 0, 1, 0},
        DensityCase{"sep_skewed", [] { return makeSep(0.5, 2.0, 1.0, 2.0); },
                    -kInf, kInf, 1, 2, 1},
        DensityCase{"sep_light_tails", [] { return makeSep(-0.5, 0.5, 0, 1); },
                    -kInf, kInf, 0, 1, 0},
        DensityCase{"sep_laplace", [] { return makeSep(1.0, 1.0, -3, 0.5); },
                    -kInf, kInf, -3, 0.5, -3}),
    qovtest::CaseName());

// ---------------------------------------------------------------------------
// Closed forms, set-up and edge cases of the generators
// ---------------------------------------------------------------------------

TEST(RandomGenerator, UniformDensityOnHalfOpenInterval) {
  QovRandomUniformGenerator gen(0, 2, 0);
  // The density is 1/2 on the range, hence a log density of -ln 2. At 2 itself and below 0 it is
  // -DBL_MAX, so the range is [0, 2).
  EXPECT_DOUBLE_EQ(gen.logLikeli(0), -std::log(2.0));
  EXPECT_EQ(gen.logLikeli(2), -DBL_MAX);
  EXPECT_EQ(gen.logLikeli(-0.1), -DBL_MAX);
  for (int i = 0; i < 1000; ++i) {
    const double x = gen.generate();
    EXPECT_TRUE(x >= 0.0 && x < 2.0);
  }
}

TEST(RandomGenerator, ExponentialRejectsNonPositiveMeans) {
  // A mean of 0 at construction becomes 1, and setMean ignores -3, keeping 4.
  QovRandomExpGenerator zero(0, 0);
  EXPECT_EQ(zero.mean(), 1.0);
  QovRandomExpGenerator gen(4, 0);
  gen.setMean(-3);
  EXPECT_EQ(gen.mean(), 4.0);
  // 0 lies outside the support; at x = 2 with mean 4 the log density is ln(1/4) - 2/4.
  EXPECT_EQ(gen.logLikeli(0), -DBL_MAX);
  EXPECT_DOUBLE_EQ(gen.logLikeli(2), std::log(0.25) - 0.5);
}

TEST(RandomGenerator, NormalHandsOutOneBoxMullerPairOnConsecutiveCalls) {
  QovRandomNormalGenerator gen(0, 1, 0);
  // The uniforms are read from the same seeded std::rand stream the generator uses, formed as
  // rand() / (RAND_MAX + 1).
  std::srand(12345);
  const double u1 = std::rand() / (RAND_MAX + 1.0);
  const double u2 = std::rand() / (RAND_MAX + 1.0);
  std::srand(12345);
  const double z0 = gen.generate();
  const double z1 = gen.generate();
  // Positive uniforms keep ln(u1) finite.
  ASSERT_GT(u1, 0.0);
  ASSERT_GT(u2, 0.0);
  // In Box-Muller the squared radius is -2 ln u1 and the angle is 2 pi u2. remainder wraps the
  // angle into [-pi, pi] as atan2 reports it, e.g. u2 = 0.75 gives 1.5 pi, wrapped to -0.5 pi.
  EXPECT_NEAR(z0 * z0 + z1 * z1, -2.0 * std::log(u1), 1e-9);
  EXPECT_NEAR(std::atan2(z1, z0), std::remainder(2 * kPi * u2, 2 * kPi), 1e-9);
  // A third value comes from a fresh pair, i.e. from the third and fourth
  // values of the stream.
  const double u3 = std::rand() / (RAND_MAX + 1.0);
  // After the two draws the stream must sit at its third value, which shows the second draw took
  // no uniforms of its own.
  std::srand(12345);
  std::rand();
  std::rand();
  EXPECT_EQ(std::rand() / (RAND_MAX + 1.0), u3);
}

TEST(RandomGenerator, NormalPendingValueFollowsNewParameters) {
  QovRandomNormalGenerator gen(0, 1, 0);
  std::srand(99);
  gen.generate();
  const double z1 = gen.generate();  // reference: the second of the pair
  QovRandomNormalGenerator other(0, 1, 0);
  std::srand(99);
  other.generate();
  // Changing mean and standard deviation between the two draws of a pair still yields the cached
  // standard value, scaled by the new parameters to 10 + 3 z1.
  other.setMean(10);
  other.setStdev(3);
  EXPECT_NEAR(other.generate(), 10 + 3 * z1, 1e-12);
}

TEST(RandomGenerator, LogNormalDerivesItsLogScaleParameters) {
  QovRandomLogNormalGenerator gen(1, 1, 0);
  // mean() and stdev() report the moments of x, while the base-class accessors report those of ln
  // x: sdlog^2 = ln(1 + (1/1)^2) = ln 2 and meanlog = ln 1 - ln 2 / 2.
  EXPECT_DOUBLE_EQ(gen.mean(), 1.0);
  EXPECT_DOUBLE_EQ(gen.stdev(), 1.0);
  EXPECT_DOUBLE_EQ(gen.QovRandomNormalGenerator::stdev(),
                   std::sqrt(std::log(2.0)));
  EXPECT_DOUBLE_EQ(gen.QovRandomNormalGenerator::mean(), -std::log(2.0) / 2);
  // The density of x itself, Jacobian included.
  const double sdlog = std::sqrt(std::log(2.0));
  const double x = 2.5;
  const double z = (std::log(x) + std::log(2.0) / 2) / sdlog;
  // The log density includes -ln x from the change of variable, added to the normal log density of
  // ln x.
  EXPECT_NEAR(gen.logLikeli(x),
              -0.5 * z * z - std::log(x * sdlog * std::sqrt(2 * kPi)), 1e-12);
  EXPECT_EQ(gen.logLikeli(0), -DBL_MAX);
  EXPECT_EQ(gen.logLikeli(-1), -DBL_MAX);
}

TEST(RandomGenerator, InitializeReadsMissingKeysAsZero) {
  QovRandomGammaGenerator gamma(2, 3, 0);
  // An empty map reads every key as 0. The gamma generator keeps k = 2 and theta = 3, while the
  // normal generator takes 0 for both mean and stdev.
  gamma.initialize({});
  EXPECT_EQ(gamma.k(), 2.0);
  EXPECT_EQ(gamma.theta(), 3.0);

  QovRandomNormalGenerator normal(4, 5, 0);
  normal.initialize({});
  EXPECT_EQ(normal.mean(), 0.0);
  EXPECT_EQ(normal.stdev(), 0.0);

  QovRandomSEPGenerator sep(0.5, 2, 0);
  // The keys mean and stdev fill the SEP generator's mu and sigma.
  sep.initialize({{"beta", 0.2}, {"xi", 1.5}, {"mean", 3}, {"stdev", 4}});
  EXPECT_EQ(sep.beta(), 0.2);
  EXPECT_EQ(sep.xi(), 1.5);
  EXPECT_EQ(sep.mu(), 3.0);
  EXPECT_EQ(sep.sigma(), 4.0);

  QovRandomUniformGenerator uniform(0, 1, 0);
  uniform.initialize({{"min", -2}, {"max", 7}});
  EXPECT_EQ(uniform.min(), -2.0);
  EXPECT_EQ(uniform.max(), 7.0);

  QovRandomLogNormalGenerator lognormal(1, 1, 0);
  // The lognormal generator reads mean and stdev on the scale of x, as its getters return them
  // unchanged.
  lognormal.initialize({{"mean", 3}, {"stdev", 0.5}});
  EXPECT_EQ(lognormal.mean(), 3.0);
  EXPECT_EQ(lognormal.stdev(), 0.5);
}

TEST(RandomGenerator, tTakesAnyPositiveDof) {
  QovRandomtGenerator gen(0, 4);
  EXPECT_EQ(gen.dof(), 4.0);
  // A non-integer dof is accepted, and the negative one below is ignored.
  gen.setDof(2.5);
  EXPECT_EQ(gen.dof(), 2.5);
  gen.setDof(-1);
  EXPECT_EQ(gen.dof(), 2.5);
}

TEST(RandomGenerator, SepReducesToNormalAndLaplace) {
  // With beta 0 and xi 1 the SEP density is the normal with mean mu and standard deviation sigma.
  QovRandomSEPGenerator normal(0, 1, 0);
  normal.setMu(2);
  normal.setSigma(3);
  for (double x : {-4.0, 0.0, 2.0, 7.5}) {
    const double z = (x - 2) / 3;
    EXPECT_NEAR(normal.logLikeli(x),
                -0.5 * z * z - std::log(3 * std::sqrt(2 * kPi)), 1e-12);
  }
  // Laplace with unit variance: exp(-sqrt(2)|x|)/sqrt(2). Finite even where
  // the density itself underflows.
  QovRandomSEPGenerator laplace(1, 1, 0);
  // At x = 1e6 the density itself is about exp(-1.4e6), which underflows, yet the log density must
  // come out finite; the tolerance scales with |x|.
  for (double x : {0.5, -3.0, 1e6}) {
    EXPECT_NEAR(laplace.logLikeli(x),
                -std::sqrt(2.0) * std::fabs(x) - 0.5 * std::log(2.0),
                1e-12 * std::max(1.0, std::fabs(x)));
  }
}

TEST(RandomGenerator, NormalisingConstantsStayFiniteForLargeParameters) {
  // Beta(1000, 1500) needs Gamma(2500), far beyond the largest double, so the normalising constant
  // has to come from log-gamma values.
  QovRandomBetaGenerator beta(1000, 1500, 0);
  const double x = 0.4;
  EXPECT_NEAR(beta.logLikeli(x),
              std::lgamma(2500.0) - std::lgamma(1000.0) - std::lgamma(1500.0) +
                  999 * std::log(x) + 1499 * std::log(1 - x),
              1e-8);
  QovRandomtGenerator t(0, 1000000);
  // With 1e6 dof the t log density at 0 is within 1e-6 of the standard normal one, -0.5 ln(2 pi).
  EXPECT_NEAR(t.logLikeli(0), -0.5 * std::log(2 * kPi), 1e-6);
  // At x = 1e200, x^2 overflows. The expected value writes ln(1 + x^2/nu) as 2 ln x - ln nu, which
  // is exact to double precision there.
  EXPECT_NEAR(t.logLikeli(1e200),
              std::lgamma(500000.5) - std::lgamma(500000.0) -
                  0.5 * std::log(1e6 * kPi) -
                  500000.5 * (2 * std::log(1e200) - std::log(1e6)),
              1e-6 * 500000.5 * 2 * std::log(1e200));
  QovRandomGammaGenerator gamma(500, 2, 0);
  // The gamma log density is (k - 1) ln x - x/theta - lnGamma(k) - k ln theta, with x/theta =
  // 1000/2 = 500.
  EXPECT_NEAR(gamma.logLikeli(1000),
              499 * std::log(1000.0) - 500 - std::lgamma(500.0) -
                  500 * std::log(2.0),
              1e-8);
}

// ---------------------------------------------------------------------------
// Variate algorithms
// ---------------------------------------------------------------------------

TEST(Variates, ShapesThatAreNotPositiveGiveNaN) {
  // The rk_ functions get a null state throughout, and the seeding tests show they then draw from
  // the std::rand stream. Zero, negative and NaN shapes all give NaN.
  EXPECT_TRUE(std::isnan(rk_standard_gamma(nullptr, 0)));
  EXPECT_TRUE(std::isnan(rk_standard_gamma(nullptr, -2)));
  EXPECT_TRUE(std::isnan(rk_standard_gamma(nullptr, std::nan(""))));
  EXPECT_TRUE(std::isnan(rk_gamma(nullptr, -1, 2)));
  EXPECT_TRUE(std::isnan(rk_beta(nullptr, 0, 0.5)));
  EXPECT_TRUE(std::isnan(rk_beta(nullptr, 2, -1)));
  EXPECT_TRUE(std::isnan(rk_standard_t(nullptr, -3)));
}

TEST(Variates, JohnkBetaWithTinyShapesStaysInTheUnitInterval) {
  // With shapes 0.001 both powers underflow to 0 about a quarter of the time.
  int ones = 0;
  for (int i = 0; i < 2000; ++i) {
    const double x = rk_beta(nullptr, 0.001, 0.001);
    ASSERT_TRUE(x >= 0.0 && x <= 1.0) << x;
    if (x > 0.5) ++ones;
  }
  // Symmetric shapes: about half the mass sits near each end.
  EXPECT_GT(ones, 800);
  EXPECT_LT(ones, 1200);
}

TEST(Variates, StandardGammaShapeOneIsOneExponentialDraw) {
  std::srand(7);
  const double u = std::rand() / (RAND_MAX + 1.0);
  const double next = std::rand();
  std::srand(7);
  // Shape 1 is one exponential draw -ln(1 - u) from a single uniform. The next check confirms that
  // exactly one std::rand value was consumed.
  EXPECT_DOUBLE_EQ(rk_standard_gamma(nullptr, 1.0), -std::log(1 - u));
  EXPECT_EQ(std::rand(), next);
}

// Which variates a composite draw takes from the stream, and in which order.
TEST(Variates, CompositeDrawsTakeTheirPartsInOrder) {
  struct OrderCase {
    const char* name;
    std::function<double()> draw;
    std::function<double()> fromParts;
  };
  const OrderCase cases[] = {
      {"t: normal first, then gamma",
       [] { return rk_standard_t(nullptr, 5.0); },
       [] {
         const double n = rk_gauss(nullptr);
         const double g = rk_standard_gamma(nullptr, 2.5);
         // For nu = 5 the t variate is sqrt(nu) n / sqrt(2 g), with g a gamma variate of shape
         // nu/2 = 2.5, which simplifies to sqrt(2.5) n / sqrt(g).
         return std::sqrt(2.5) * n / std::sqrt(g);
       }},
      {"beta from two gamma variates",
       [] { return rk_beta(nullptr, 2.0, 0.5); },
       [] {
         const double ga = rk_standard_gamma(nullptr, 2.0);
         const double gb = rk_standard_gamma(nullptr, 0.5);
         // The gamma variate for shape a is taken before the one for shape b.
         return ga / (ga + gb);
       }},
      {"beta by rejection on powers of uniforms",
       [] { return rk_beta(nullptr, 0.5, 0.5); },
       [] {
         for (;;) {
           // Each uniform is raised to 1/a = 2 for shape 0.5. A pair is kept when its sum is at
           // most 1, and a zero sum is rejected because x / (x + y) would be 0/0.
           const double x = std::pow(rk_double(nullptr), 2.0);
           const double y = std::pow(rk_double(nullptr), 2.0);
           if (x + y <= 1.0 && x + y > 0.0) return x / (x + y);
         }
       }},
  };
  for (const OrderCase& c : cases) {
    // Exact equality over 20 seeds requires the same values, taken in the same order, combined by
    // the same arithmetic.
    for (unsigned int seed = 1; seed <= 20; ++seed) {
      std::srand(seed);
      const double expected = c.fromParts();
      std::srand(seed);
      EXPECT_EQ(c.draw(), expected) << c.name << ", seed " << seed;
    }
  }
}

TEST(Variates, UniformDrawsCoverTheUnitInterval) {
  double lo = 1, hi = 0;
  for (int i = 0; i < 10000; ++i) {
    const double u = rk_double(nullptr);
    ASSERT_TRUE(u >= 0.0 && u < 1.0);
    lo = std::min(lo, u);
    hi = std::max(hi, u);
  }
  // 0.99^10000 is about e^-100, so missing either end in 10000 draws would be practically
  // impossible by chance.
  EXPECT_LT(lo, 0.01);
  EXPECT_GT(hi, 0.99);
}

TEST(Variates, GammaxMatchesTgamma) {
  for (double x : {0.1, 0.5, 0.9, 1.5, 2.5, 3.7, 10.3, 25.5, 100.2, 170.5,
                   -0.5, -1.5, -2.3, -10.7, -150.4}) {
    // The tolerance is relative 1e-12, including negative non-integers, where Gamma alternates in
    // sign.
    EXPECT_NEAR(gammax(x), std::tgamma(x), 1e-12 * std::fabs(std::tgamma(x)))
        << x;
  }
  // Integer arguments are exact: Gamma(5) = 4! = 24.
  EXPECT_EQ(gammax(5), 24.0);
  EXPECT_EQ(gammax(1), 1.0);
  // Gamma(171) still fits in a double. Gamma(172) overflows and, like the poles at 0 and the
  // negative integers, gives the 1e308 return.
  EXPECT_DOUBLE_EQ(gammax(171), std::tgamma(171.0));
  EXPECT_NEAR(gammax(0.5), std::sqrt(kPi), 1e-15);
  EXPECT_NEAR(gammax(-0.5), -2 * std::sqrt(kPi), 1e-14);
  EXPECT_EQ(gammax(0), 1e308);
  EXPECT_EQ(gammax(-3), 1e308);
  EXPECT_EQ(gammax(172), 1e308);
  // At -200.5, |Gamma| is below the smallest double and comes back as 0.
  EXPECT_EQ(gammax(-200.5), 0.0);
  EXPECT_EQ(gammax(-1e300), 1e308);  // every double this large is whole
}

TEST(Variates, LoggammaMatchesLgamma) {
  for (double x : {1e-300, 1e-8, 0.001, 0.1, 0.5, 1.5, 3.0, 6.99, 7.0, 7.5,
                   10.0, 50.0, 171.5, 1e3, 1e6, 1e10, 1e300}) {
    // The relative tolerance of 2e-14 holds from 1e-300 up to 1e300.
    EXPECT_NEAR(loggamma(x), std::lgamma(x),
                2e-14 * std::max(1.0, std::fabs(std::lgamma(x))))
        << x;
  }
  // Gamma(1) = Gamma(2) = 1 gives exact zeros, and loggamma(10) = ln 9! = ln 362880.
  EXPECT_EQ(loggamma(1), 0.0);
  EXPECT_EQ(loggamma(2), 0.0);
  EXPECT_NEAR(loggamma(10), std::log(362880.0), 1e-13);
  // Unlike std::lgamma, which is finite at -2.5, loggamma returns NaN for 0 and negative
  // arguments.
  EXPECT_TRUE(std::isnan(loggamma(0)));
  EXPECT_TRUE(std::isnan(loggamma(-2.5)));
}

// dse with beta 0 must equal the standard normal density, where 0.7^2 / 2 = 0.245. Other beta
// values are checked only for unit mass.
TEST(Variates, ExponentialPowerDensity) {
  // beta = 0 is the standard normal density.
  EXPECT_NEAR(dse(0.7, 0), std::exp(-0.245) / std::sqrt(2 * kPi), 1e-14);
  // Unit mass for a few kurtosis values.
  for (double beta : {-0.5, 0.3, 1.0}) {
    // Integrated with the same tan substitution, centred at 0 with unit scale.
    auto f = [beta](double x) { return dse(x, beta); };
    EXPECT_NEAR(integrate(f, -kInf, kInf, 0, 1), 1.0, 1e-7) << beta;
  }
  // sgn counts 0 as positive and returns -1 for any negative value, even -1e-300.
  EXPECT_EQ(sgn(0), 1.0);
  EXPECT_EQ(sgn(2.5), 1.0);
  EXPECT_EQ(sgn(-1e-300), -1.0);
}

}  // namespace
