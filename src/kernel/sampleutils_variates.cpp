// Variates of the standard distributions drawn from the process-wide rand()
// stream, and the Gamma-function helpers behind the normalising constants.
#include <cmath>
#include <cstdlib>

#include "sampleutils.h"

namespace {

const double kPi = 3.14159265358979323846;
const double kGammaOverflow = 1e308;

}  // namespace

double rk_double(unsigned int* /*state*/) {
  return std::rand() / (RAND_MAX + 1.0);
}

// Marsaglia's polar method; the companion value is thrown away.
double rk_gauss(unsigned int* state) {
  double x1, x2, r2;
  do {
    x1 = 2.0 * rk_double(state) - 1.0;
    x2 = 2.0 * rk_double(state) - 1.0;
    r2 = x1 * x1 + x2 * x2;
  } while (r2 >= 1.0 || r2 == 0.0);
  return x2 * std::sqrt(-2.0 * std::log(r2) / r2);
}

double rk_normal(unsigned int* state, double loc, double scale) {
  return loc + scale * rk_gauss(state);
}

double rk_standard_exponential(unsigned int* state) {
  return -std::log1p(-rk_double(state));
}

double rk_exponential(unsigned int* state, double scale) {
  return scale * rk_standard_exponential(state);
}

double rk_uniform(unsigned int* state, double loc, double scale) {
  return loc + scale * rk_double(state);
}

double rk_standard_gamma(unsigned int* state, double shape) {
  // A shape that is not positive (or NaN) has no distribution; the rejection
  // loops below would never end.
  if (!(shape > 0.0)) return std::nan("");
  if (shape == 1.0) return rk_standard_exponential(state);

  if (shape < 1.0) {
    for (;;) {
      const double u = rk_double(state);
      const double v = rk_standard_exponential(state);
      if (u <= 1.0 - shape) {
        const double x = std::pow(u, 1.0 / shape);
        if (x <= v) return x;
      } else {
        const double y = -std::log((1.0 - u) / shape);
        const double x = std::pow(1.0 - shape + shape * y, 1.0 / shape);
        if (x <= v + y) return x;
      }
    }
  }

  // Marsaglia and Tsang.
  const double b = shape - 1.0 / 3.0;
  const double c = 1.0 / std::sqrt(9.0 * b);
  for (;;) {
    double x, v;
    do {
      x = rk_gauss(state);
      v = 1.0 + c * x;
    } while (v <= 0.0);
    const double u = rk_double(state);
    v = v * v * v;
    if (u < 1.0 - 0.0331 * (x * x) * (x * x)) return b * v;
    if (std::log(u) < 0.5 * x * x + b * (1.0 - v + std::log(v))) return b * v;
  }
}

double rk_gamma(unsigned int* state, double shape, double scale) {
  return scale * rk_standard_gamma(state, shape);
}

double rk_beta(unsigned int* state, double a, double b) {
  if (!(a > 0.0) || !(b > 0.0)) return std::nan("");
  if (a <= 1.0 && b <= 1.0) {
    // Johnk's method. X + Y = 0 (both powers underflowed or both uniforms
    // were 0) carries no information about the ratio: draw again.
    for (;;) {
      const double u = rk_double(state);
      const double v = rk_double(state);
      const double x = std::pow(u, 1.0 / a);
      const double y = std::pow(v, 1.0 / b);
      const double s = x + y;
      if (s <= 1.0 && s > 0.0) return x / s;
    }
  }
  const double ga = rk_standard_gamma(state, a);
  const double gb = rk_standard_gamma(state, b);
  return ga / (ga + gb);
}

double rk_standard_t(unsigned int* state, double df) {
  const double n = rk_gauss(state);
  const double g = rk_standard_gamma(state, df / 2.0);
  return std::sqrt(df / 2.0) * n / std::sqrt(g);
}

// Gamma(x) from the series of 1/Gamma(z) for z in (-1, 1] (Abramowitz and
// Stegun 6.1.34), the recurrence for |x| > 1 and reflection for x < 0.
double gammax(double x) {
  static const double kCoefficients[25] = {
      1.0,
      0.5772156649015329,
      -0.6558780715202538,
      -0.420026350340952e-1,
      0.1665386113822915,
      -0.421977345555443e-1,
      -0.96219715278770e-2,
      0.72189432466630e-2,
      -0.11651675918591e-2,
      -0.2152416741149e-3,
      0.1280502823882e-3,
      -0.201348547807e-4,
      -0.12504934821e-5,
      0.11330272320e-5,
      -0.2056338417e-6,
      0.61160950e-8,
      0.50020075e-8,
      -0.11812746e-8,
      0.1043427e-9,
      0.77823e-11,
      -0.36968e-11,
      0.51e-12,
      -0.206e-13,
      -0.54e-14,
      0.14e-14};

  if (std::isnan(x)) return x;
  if (x > 171.0) return kGammaOverflow;
  if (x == std::floor(x)) {
    if (x <= 0.0) return kGammaOverflow;
    double product = 1.0;
    for (int k = 2; k < static_cast<int>(x); ++k) product *= k;
    return product;
  }
  // Beyond -171 the recurrence product overflows and Gamma(x) is below the
  // smallest double anyway; this also keeps the loop count bounded.
  if (x < -171.0) return 0.0;

  const double ax = std::fabs(x);
  double z = x;
  double r = 1.0;
  if (ax > 1.0) {
    const int m = static_cast<int>(ax);
    for (int k = 1; k <= m; ++k) r *= ax - k;
    z = ax - m;
  }
  double gr = kCoefficients[24];
  for (int k = 23; k >= 0; --k) gr = gr * z + kCoefficients[k];
  double gamma = 1.0 / (gr * z);
  if (ax > 1.0) {
    gamma *= r;
    if (x < 0.0) gamma = -kPi / (x * gamma * std::sin(kPi * x));
  }
  return gamma;
}

// Stirling's series at x0 >= 7, shifted down by the recurrence for small x.
double loggamma(double x) {
  // a_k = B_2k / (2k (2k - 1)).
  static const double kStirling[10] = {
      1.0 / 12.0,         -1.0 / 360.0,         1.0 / 1260.0,
      -1.0 / 1680.0,      1.0 / 1188.0,         -691.0 / 360360.0,
      1.0 / 156.0,        -3617.0 / 122400.0,   43867.0 / 244188.0,
      -174611.0 / 125400.0};

  if (std::isnan(x) || x <= 0.0) return std::nan("");
  if (x == 1.0 || x == 2.0) return 0.0;
  if (std::isinf(x)) return x;

  int n = 0;
  double x0 = x;
  if (x <= 7.0) {
    n = static_cast<int>(7.0 - x);
    x0 = x + n;
  }
  const double x2 = 1.0 / (x0 * x0);
  double s = kStirling[9];
  for (int k = 8; k >= 0; --k) s = s * x2 + kStirling[k];
  double gl = s / x0 + 0.9189385332046727 + (x0 - 0.5) * std::log(x0) - x0;
  // ln Gamma(x) = ln Gamma(x + n) - ln(x (x + 1) ... (x + n - 1)). The
  // factors are formed from x itself so that a tiny x keeps its digits.
  for (int k = 0; k < n; ++k) gl -= std::log(x + k);
  return gl;
}

double dse(double x, double beta) {
  const double a = (1.0 + beta) / 2.0;
  const double lg1 = loggamma(a);
  const double lg3 = loggamma(3.0 * a);
  const double cBeta = std::exp((lg3 - lg1) / (1.0 + beta));
  const double logOmega = 0.5 * lg3 - std::log1p(beta) - 1.5 * lg1;
  return std::exp(logOmega -
                  cBeta * std::pow(std::fabs(x), 2.0 / (1.0 + beta)));
}

double sgn(double x) { return x >= 0.0 ? 1.0 : -1.0; }
