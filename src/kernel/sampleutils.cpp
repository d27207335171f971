// The probability distributions: seeding, draws and log-densities.
#include <sys/time.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "sampleutils.h"

namespace {

// Negated largest finite double, returned as the log-density outside a support. It stays finite,
// unlike -infinity, so sums of log-densities are never infinite.
const double kLowest = -kQovFailureValue;
const double kPi = 3.14159265358979323846;

}  // namespace

// ---------------------------------------------------------------------------
// QovRandomGenerator
// ---------------------------------------------------------------------------

unsigned int qovClockSeed(unsigned int salt) {
  // Wall-clock time in whole microseconds, so two calls in the same second still start from
  // different values.
  timeval now;
  gettimeofday(&now, nullptr);
  // splitmix64 finaliser: every input bit moves about half the output bits.
  uint64_t x = static_cast<uint64_t>(now.tv_sec) * 1000000u +
               static_cast<uint64_t>(now.tv_usec);
  // The process id and the salt are XORed in at different shifts before mixing, so the same
  // instant gives different seeds in different processes or for different indices.
  x ^= static_cast<uint64_t>(getpid()) << 40;
  x ^= static_cast<uint64_t>(salt) << 20;
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  x ^= x >> 31;
  // Folds the high 32 bits into the low 32, so the bits lost in the narrowing still affect the
  // seed.
  return static_cast<unsigned int>(x ^ (x >> 32));
}

// Reseeds the process-wide rand() stream with srand(), so each construction restarts the draws
// that every generator and plug-in shares. The seed field keeps the same value only to be passed
// as the state pointer.
QovRandomGenerator::QovRandomGenerator(int i) {
  const unsigned int value = qovClockSeed(static_cast<unsigned int>(i));
  seed = static_cast<int>(value);
  std::srand(value);
}

// The state pointer is the seed field reinterpreted; by the header's rule, rk_double does not read
// it.
double QovRandomGenerator::uniform_random() {
  return rk_double(reinterpret_cast<unsigned int*>(&seed));
}

// ---------------------------------------------------------------------------
// Uniform
// ---------------------------------------------------------------------------

QovRandomUniformGenerator::QovRandomUniformGenerator(double min, double max,
                                                     int i)
    : QovRandomGenerator(i), lowerBound(min), upperBound(max) {}

double QovRandomUniformGenerator::generate() {
  return lowerBound + (upperBound - lowerBound) * uniform_random();
}

// Half-open like the draws: with min 2 and max 6 the result is -ln 4, about -1.386, for x in [2,
// 6), and kLowest at x = 6.
double QovRandomUniformGenerator::logLikeli(double x) {
  if (lowerBound <= x && x < upperBound) {
    return -std::log(std::fabs(upperBound - lowerBound));
  }
  return kLowest;
}

void QovRandomUniformGenerator::initialize(
    std::map<std::string, double> params) {
  setMin(params["min"]);
  setMax(params["max"]);
}

double QovRandomUniformGenerator::min() { return lowerBound; }
void QovRandomUniformGenerator::setMin(double value) { lowerBound = value; }
double QovRandomUniformGenerator::max() { return upperBound; }
void QovRandomUniformGenerator::setMax(double value) { upperBound = value; }

// ---------------------------------------------------------------------------
// Exponential
// ---------------------------------------------------------------------------

QovRandomExpGenerator::QovRandomExpGenerator(double mean, int i)
    : QovRandomGenerator(i) {
  // A mean <= 0 leaves the default rate 1.
  if (mean > 0.0) rate = 1.0 / mean;
}

double QovRandomExpGenerator::generate() {
  // Inverse CDF. The uniform is below 1, so log1p(-u) stays finite; u = 0 gives 0. With mean 2
  // (rate 0.5), u = 0.5 gives ln 2 / 0.5, about 1.386.
  return -std::log1p(-uniform_random()) / rate;
}

double QovRandomExpGenerator::logLikeli(double x) {
  if (x > 0.0) return std::log(rate) - rate * x;
  return kLowest;
}

void QovRandomExpGenerator::initialize(std::map<std::string, double> params) {
  setMean(params["mean"]);
}

double QovRandomExpGenerator::mean() { return 1.0 / rate; }

void QovRandomExpGenerator::setMean(double value) {
  if (value > 0.0) rate = 1.0 / value;
}

// ---------------------------------------------------------------------------
// Normal
// ---------------------------------------------------------------------------

QovRandomNormalGenerator::QovRandomNormalGenerator(double mean, double sd,
                                                   int i)
    : QovRandomGenerator(i), meanValue(mean) {
  QovRandomNormalGenerator::setStdev(sd);
}

// Box-Muller makes two independent normals from two uniforms. Cosine and sine values are cached in
// pair and handed out in turn; pairIndex 2 forces a fresh pair.
double QovRandomNormalGenerator::nextStandardNormal() {
  if (pairIndex == 2) {
    double u1, u2;
    do {
      u1 = uniform_random();
      u2 = uniform_random();
    } while (u1 <= 0.0 || u2 <= 0.0 || u1 >= 1.0 || u2 >= 1.0);
    // Example: u1 = e^-2 gives r = 2, and u2 = 0.25 then gives the pair 0 and 2.
    const double r = std::sqrt(-2.0 * std::log(u1));
    pair[0] = r * std::cos(2.0 * kPi * u2);
    pair[1] = r * std::sin(2.0 * kPi * u2);
    pairIndex = 0;
  }
  return pair[pairIndex++];
}

double QovRandomNormalGenerator::generate() {
  return meanValue + sdValue * nextStandardNormal();
}

double QovRandomNormalGenerator::logLikeli(double x) {
  const double d = x - meanValue;
  // c0 and c1 are kept by setStdev, so each call costs one multiply-add. With sd 2, c0 is about
  // -1.612 and c1 is 1/8, so x two units from the mean gives about -2.112.
  return c0 - d * d * c1;
}

void QovRandomNormalGenerator::initialize(
    std::map<std::string, double> params) {
  setMean(params["mean"]);
  setStdev(params["stdev"]);
}

double QovRandomNormalGenerator::mean() { return meanValue; }
double QovRandomNormalGenerator::stdev() { return sdValue; }
void QovRandomNormalGenerator::setMean(double value) { meanValue = value; }

void QovRandomNormalGenerator::setStdev(double value) {
  sdValue = value;
  c0 = -0.5 * std::log(2.0 * kPi * value * value);
  c1 = 1.0 / (2.0 * value * value);
}

// ---------------------------------------------------------------------------
// Log-normal
// ---------------------------------------------------------------------------

QovRandomLogNormalGenerator::QovRandomLogNormalGenerator(double m, double s,
                                                         int i)
    : QovRandomNormalGenerator(0.0, 1.0, i) {
  // Each setter recomputes the log scale. Only after both calls does the base hold the log-scale
  // values for this m and s.
  QovRandomLogNormalGenerator::setMean(m);
  QovRandomLogNormalGenerator::setStdev(s);
}

double QovRandomLogNormalGenerator::generate() {
  // The base draw uses the log-scale mean and standard deviation set by updateLogScale; the
  // exponential turns it into a log-normal value.
  return std::exp(QovRandomNormalGenerator::generate());
}

// Density of x itself, so the Jacobian term -ln x belongs to it.
double QovRandomLogNormalGenerator::logLikeli(double x) {
  if (!(x > 0.0)) return kLowest;
  // meanValue and c0, c1 are the base's log-scale values, not m and s.
  const double lx = std::log(x);
  const double d = lx - meanValue;
  return c0 - d * d * c1 - lx;
}

double QovRandomLogNormalGenerator::mean() { return m; }
double QovRandomLogNormalGenerator::stdev() { return s; }

void QovRandomLogNormalGenerator::setMean(double value) {
  m = value;
  updateLogScale();
}

void QovRandomLogNormalGenerator::setStdev(double value) {
  s = value;
  updateLogScale();
}

// Moment matching: sdlog^2 = ln(1 + (s/m)^2) and the log mean is ln m - sdlog^2 / 2. With m = s =
// 1, sdlog is sqrt(ln 2), about 0.833, and the log mean is about -0.347. The base setters are
// called by qualified name because the unqualified ones are these overrides, which would call back
// here.
void QovRandomLogNormalGenerator::updateLogScale() {
  const double ratio = s / m;
  const double sdlog = std::sqrt(std::log1p(ratio * ratio));
  QovRandomNormalGenerator::setStdev(sdlog);
  QovRandomNormalGenerator::setMean(std::log(m) - sdlog * sdlog / 2.0);
}

// ---------------------------------------------------------------------------
// Gamma
// ---------------------------------------------------------------------------

QovRandomGammaGenerator::QovRandomGammaGenerator(double k, double theta, int i)
    : QovRandomGenerator(i) {
  // Computes g for the defaults shape 1 and scale 1 (g = 0), so it is consistent even if both
  // arguments are rejected by the setters.
  updateConstant();
  QovRandomGammaGenerator::setK(k);
  QovRandomGammaGenerator::setTheta(theta);
}

double QovRandomGammaGenerator::generate() {
  // A standard gamma of shape k, scaled by theta.
  return rk_standard_gamma(reinterpret_cast<unsigned int*>(&seed), shape) *
         scale;
}

double QovRandomGammaGenerator::logLikeli(double x) {
  // With k = 2 and theta = 3, g = -2 ln 3, and x = 3 gives ln 3 - 1 - 2 ln 3, about -2.098.
  if (x > 0.0) return (shape - 1.0) * std::log(x) - x / scale + g;
  return kLowest;
}

void QovRandomGammaGenerator::initialize(
    std::map<std::string, double> params) {
  // Missing keys read as 0 and are then ignored by the setters, so the previous shape or scale
  // stays.
  setK(params["k"]);
  setTheta(params["theta"]);
}

double QovRandomGammaGenerator::k() { return shape; }

void QovRandomGammaGenerator::setK(double value) {
  if (value > 0.0) {
    shape = value;
    updateConstant();
  }
}

double QovRandomGammaGenerator::theta() { return scale; }

void QovRandomGammaGenerator::setTheta(double value) {
  if (value > 0.0) {
    scale = value;
    updateConstant();
  }
}

void QovRandomGammaGenerator::updateConstant() {
  g = -loggamma(shape) - shape * std::log(scale);
}

// ---------------------------------------------------------------------------
// Beta
// ---------------------------------------------------------------------------

QovRandomBetaGenerator::QovRandomBetaGenerator(double alpha, double beta,
                                               int i)
    : QovRandomGenerator(i), shapeA(alpha), shapeB(beta) {
  updateConstant();
}

double QovRandomBetaGenerator::generate() {
  return rk_beta(reinterpret_cast<unsigned int*>(&seed), shapeA, shapeB);
}

double QovRandomBetaGenerator::logLikeli(double x) {
  if (x > 0.0 && x < 1.0) {
    // log1p(-x) keeps ln(1 - x) accurate for x near 0. With alpha = beta = 2, b = ln 6, and x =
    // 0.5 gives ln 1.5.
    return b + (shapeA - 1.0) * std::log(x) +
           (shapeB - 1.0) * std::log1p(-x);
  }
  return kLowest;
}

void QovRandomBetaGenerator::initialize(std::map<std::string, double> params) {
  setAlpha(params["alpha"]);
  setBeta(params["beta"]);
}

double QovRandomBetaGenerator::alpha() { return shapeA; }

// Unlike the other setters, any value is taken, including one <= 0.
void QovRandomBetaGenerator::setAlpha(double value) {
  shapeA = value;
  updateConstant();
}

double QovRandomBetaGenerator::beta() { return shapeB; }

void QovRandomBetaGenerator::setBeta(double value) {
  shapeB = value;
  updateConstant();
}

// Log-gamma differences: the Gamma values themselves overflow past 171.
void QovRandomBetaGenerator::updateConstant() {
  b = loggamma(shapeA + shapeB) - loggamma(shapeA) - loggamma(shapeB);
}

// ---------------------------------------------------------------------------
// Student t
// ---------------------------------------------------------------------------

QovRandomtGenerator::QovRandomtGenerator(int i, int dof)
    : QovRandomGenerator(i) {
  // Sets n for the default nu = 1 before any setDof, so a dof <= 0 leaves a consistent Cauchy
  // density.
  updateConstant();
  if (dof > 0) QovRandomtGenerator::setDof(dof);
}

double QovRandomtGenerator::generate() {
  return rk_standard_t(reinterpret_cast<unsigned int*>(&seed), nu);
}

double QovRandomtGenerator::logLikeli(double x) {
  // ln(1 + r^2), without squaring a large residual into overflow.
  const double r = std::fabs(x) / std::sqrt(nu);
  // For r >= 1, hypot(1, r) is sqrt(1 + r^2) computed without overflow, and twice its log is the
  // same ln(1 + r^2).
  const double logTerm =
      r < 1.0 ? std::log1p(r * r) : 2.0 * std::log(std::hypot(1.0, r));
  // With nu = 1, n = -ln pi, and x = 1 gives -ln pi - ln 2, the Cauchy value ln(1 / (2 pi)).
  return n - (nu + 1.0) / 2.0 * logTerm;
}

void QovRandomtGenerator::initialize(std::map<std::string, double> params) {
  setDof(params["dof"]);
}

double QovRandomtGenerator::dof() { return nu; }

void QovRandomtGenerator::setDof(double value) {
  if (value > 0.0) {
    nu = value;
    updateConstant();
  }
}

void QovRandomtGenerator::updateConstant() {
  // For nu = 1 this is 0 - ln Gamma(1/2) - 0.5 ln pi = -ln pi.
  n = loggamma((nu + 1.0) / 2.0) - loggamma(nu / 2.0) -
      0.5 * std::log(nu * kPi);
}

// ---------------------------------------------------------------------------
// Skew exponential power
// ---------------------------------------------------------------------------

QovRandomSEPGenerator::QovRandomSEPGenerator(double beta, double xi, int i)
    : QovRandomGenerator(i), kurtosis(beta) {
  // Shape constants are first built with the default skewness 1, then setXi rebuilds them. A xi <=
  // 0 therefore leaves a symmetric shape.
  updateShape();
  QovRandomSEPGenerator::setXi(xi);
}

bool QovRandomSEPGenerator::isShape(double beta, double xi) {
  return std::isfinite(beta) && beta > -1.0 && std::isfinite(xi) && xi > 0.0;
}

// The constants are formed from log-gamma values so that they stay finite
// where the Gamma values themselves would overflow.
void QovRandomSEPGenerator::updateShape() {
  // Example: beta = 0 and xi = 1 give m1 = sqrt(2 / pi), muXi = 0, sigmaXi = 1, cBeta = 0.5 and
  // powerScale = sqrt 2, which makes the density a standard normal.
  const double a = (1.0 + kurtosis) / 2.0;
  const double lg1 = loggamma(a);
  const double lg3 = loggamma(3.0 * a);
  m1 = std::exp(loggamma(1.0 + kurtosis) - 0.5 * lg1 - 0.5 * lg3);
  m2 = 1.0;
  // muXi and sigmaXi are the mean and standard deviation of the skewed variable, used to rescale
  // it to mean location and standard deviation scaleValue.
  muXi = m1 * (skewness - 1.0 / skewness);
  sigmaXi = std::sqrt((m2 - m1 * m1) * (skewness * skewness +
                                        1.0 / (skewness * skewness)) +
                      2.0 * m1 * m1 - m2);
  cBeta = std::exp((lg3 - lg1) / (1.0 + kurtosis));
  logOmegaBeta = 0.5 * lg3 - std::log1p(kurtosis) - 1.5 * lg1;
  powerScale = std::exp(0.5 * (lg1 - lg3));
}

double QovRandomSEPGenerator::generate() {
  unsigned int* state = reinterpret_cast<unsigned int*>(&seed);
  const double a = (1.0 + kurtosis) / 2.0;
  // g is a gamma of shape a; g^a times powerScale is the magnitude of a symmetric
  // exponential-power variate (for beta = 0, the absolute value of a standard normal).
  const double g = rk_standard_gamma(state, a);
  rk_double(state);  // drawn and not used, which keeps the stream's rhythm
  const double e = std::pow(std::fabs(g), a) * powerScale;
  const double u = rk_double(state);
  // The sign is positive with probability xi / (xi + 1/xi), and each side is stretched by xi or
  // 1/xi; xi = 1 gives a fair sign.
  const double w = skewness / (skewness + 1.0 / skewness) > u
                       ? skewness * e
                       : -e / skewness;
  return location + scaleValue * (w - muXi) / sigmaXi;
}

// Computed in log space: the density underflows to 0 for large residuals.
double QovRandomSEPGenerator::logLikeli(double x) {
  // Undoes the standardisation of generate: a is the standardised residual, and z is its value on
  // the skewed variable's own scale.
  const double a = (x - location) / scaleValue;
  const double z = muXi + sigmaXi * a;
  const double aXi = z >= 0.0 ? z / skewness : z * skewness;
  // For beta = 0 and xi = 1, the first two terms cancel and this reduces to -0.5 ln(2 pi) - z^2 /
  // 2.
  return std::log(2.0 / scaleValue) +
         std::log(sigmaXi / (skewness + 1.0 / skewness)) + logOmegaBeta -
         cBeta * std::pow(std::fabs(aXi), 2.0 / (1.0 + kurtosis));
}

void QovRandomSEPGenerator::initialize(std::map<std::string, double> params) {
  // Beta and xi are set first, since each rebuilds the shape constants; a missing xi or stdev
  // reads 0 and is ignored by its setter.
  setBeta(params["beta"]);
  setXi(params["xi"]);
  setMu(params["mean"]);
  setSigma(params["stdev"]);
}

double QovRandomSEPGenerator::beta() { return kurtosis; }

void QovRandomSEPGenerator::setBeta(double value) {
  // Any value is taken; isShape is the check for a valid beta.
  kurtosis = value;
  updateShape();
}

double QovRandomSEPGenerator::xi() { return skewness; }

void QovRandomSEPGenerator::setXi(double value) {
  if (value > 0.0) {
    skewness = value;
    updateShape();
  }
}

void QovRandomSEPGenerator::setMu(double value) { location = value; }
double QovRandomSEPGenerator::mu() { return location; }

void QovRandomSEPGenerator::setSigma(double value) {
  // A sigma <= 0 leaves the previous scale.
  if (value > 0.0) scaleValue = value;
}

double QovRandomSEPGenerator::sigma() { return scaleValue; }
