// Standard normal distribution functions, truncated normal draws, the
// Box-Cox transform and a few small helpers for models.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "sampleutils.h"

namespace {

const double kPi = 3.14159265358979323846;
const double kSqrt2 = 1.41421356237309504880;
// The coarse value of sqrt(2) with which Phi has always been computed here.
const double kSqrt2Coarse = 1.414213562;
const double kHalfLog2Pi = 0.9189385332046727;

// Phi^-1 from the logarithm of the smaller tail probability q <= 0.5, with
// lowerTail telling whether q is p or 1 - p. Working from ln q means q itself
// may lie far below the smallest double.
double inverseFromLogTail(double logTail, bool lowerTail) {
  const double z = RationalApproximation(std::sqrt(-2.0 * logTail));
  return lowerTail ? -z : z;
}

// A uniform variate strictly inside (0, 1).
double openUniform() { return (std::rand() + 0.5) / (RAND_MAX + 1.0); }

}  // namespace

double invnormdist(double mean, double sd) {
  double u1 = urand();
  const double u2 = urand();
  while (u1 == 0.0) u1 = urand();
  return mean + sd * std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2);
}

void samplerKernel(int n, const double* means, double* out,
                   const double* sds) {
  for (int i = 0; i < n; ++i) out[i] = invnormdist(means[i], sds[i]);
}

double urand() { return std::rand() / (RAND_MAX + 1.0); }

double pnorm(double x) { return (1.0 + std::erf(x / kSqrt2Coarse)) / 2.0; }

// ln Phi(x) from the complementary error function, which keeps its relative
// accuracy in the lower tail; where erfc underflows (x < -37), the
// asymptotic series Phi(x) = phi(x)/|x| (1 - 1/x^2 + 3/x^4 - ...) takes over.
double lpnorm(double x) {
  if (std::isnan(x)) return x;
  if (x >= 0.0) return std::log1p(-0.5 * std::erfc(x / kSqrt2));
  if (x > -37.0) return std::log(0.5 * std::erfc(-x / kSqrt2));
  const double x2 = x * x;
  double term = 1.0;
  double series = 1.0;
  for (int k = 1; k <= 8; ++k) {
    term *= -(2.0 * k - 1.0) / x2;
    series += term;
  }
  return -0.5 * x2 - std::log(-x) - kHalfLog2Pi + std::log(series);
}

double NormalCDFInverse(double p) {
  if (std::isnan(p)) return p;
  if (p <= 0.0) return -DBL_MAX;
  if (p >= 1.0) return DBL_MAX;
  if (p < 0.5) return inverseFromLogTail(std::log(p), true);
  return inverseFromLogTail(std::log(1.0 - p), false);
}

double RationalApproximation(double t) {
  const double c0 = 2.515517, c1 = 0.802853, c2 = 0.010328;
  const double d1 = 1.432788, d2 = 0.189269, d3 = 0.001308;
  return t - ((c2 * t + c1) * t + c0) / (((d3 * t + d2) * t + d1) * t + 1.0);
}

// Inverse-CDF draw. The interval is mirrored to the side where its
// probabilities are small, and they are formed with erfc (or in log space),
// so the inverse is never asked for at 0 or 1; the approximate inverse is
// then held to the bounds.
double rtnorm(double mean, double sd, const double* lower,
              const double* upper) {
  const double inf = std::numeric_limits<double>::infinity();
  double a = lower != nullptr ? (*lower - mean) / sd : -inf;
  double b = upper != nullptr ? (*upper - mean) / sd : inf;
  const bool mirrored = a + b > 0.0;
  if (mirrored) {
    const double oldA = a;
    a = -b;
    b = -oldA;
  }
  const double u = openUniform();

  double z;
  if (b <= 0.0) {
    // The whole interval lies in the lower half: p = pu (u + (1 - u) pl/pu).
    const double logPu = lpnorm(b);
    const double logPl = lpnorm(a);
    const double logP = logPu + std::log(u + (1.0 - u) * std::exp(logPl - logPu));
    z = inverseFromLogTail(logP, true);
  } else {
    // The interval holds [-b, b]: neither tail of the draw is tiny relative
    // to the interval, and the upper tail comes from its own complement.
    const double pl = 0.5 * std::erfc(-a / kSqrt2);
    const double pu = 0.5 * std::erfc(-b / kSqrt2);
    const double p = pl + (pu - pl) * u;
    if (p < 0.5) {
      z = inverseFromLogTail(std::log(p), true);
    } else {
      const double ql = 0.5 * std::erfc(a / kSqrt2);
      const double qu = 0.5 * std::erfc(b / kSqrt2);
      const double q = qu + (ql - qu) * (1.0 - u);
      z = inverseFromLogTail(std::log(q), false);
    }
  }
  z = std::min(std::max(z, a), b);
  if (mirrored) z = -z;

  double result = mean + sd * z;
  // Rounding of mean + sd z may step just across a bound.
  if (lower != nullptr && result < *lower) result = *lower;
  if (upper != nullptr && result > *upper) result = *upper;
  return result;
}

double dnorm(double x) { return 0.3989422804014327 * std::exp(-x * x / 2.0); }

double LogOnePlusX(double x) {
  if (x <= -1.0) return -DBL_MAX;
  return std::log1p(x);
}

double boxcox_transform(double lambda, double shift, double value,
                        bool* invalid) {
  double b = value + shift;
  if (lambda == 1.0) return b;
  if (b <= 0.0) {
    if (invalid != nullptr) *invalid = true;
    b = DBL_MIN;
  }
  if (lambda == 0.0) return std::log(b);
  return (std::pow(b, lambda) - 1.0) / lambda;
}

double boxcox_retransform(double lambda, double shift, double y,
                          bool* invalid) {
  if (lambda == 1.0) return y - shift;
  if (lambda == 0.0) return std::exp(y) - shift;
  const double base = lambda * y + 1.0;
  const double power = 1.0 / lambda;
  const bool wholePower = power == std::floor(power);
  if ((base < 0.0 && !wholePower) || (base == 0.0 && power < 0.0)) {
    if (invalid != nullptr) *invalid = true;
    return 0.0;
  }
  return std::pow(base, power) - shift;
}

double SoftMaximum(double a, double b, double k) {
  const double kk = std::max(k, 1.0);
  const double hi = kk * std::max(a, b);
  const double lo = kk * std::min(a, b);
  return (std::log1p(std::exp(lo - hi)) + hi) / kk;
}

double constrain_minmax(double x, double lo, double hi) {
  if (lo > x) return lo;
  if (x > hi) return hi;
  return x;
}

double constrain_min(double x, double lo) { return lo > x ? lo : x; }

double constrain_max(double x, double hi) { return x > hi ? hi : x; }
