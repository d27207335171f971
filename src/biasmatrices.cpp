// Bias and measurement-error covariances, and the sample covariance helpers.
//
// Everything the likelihood needs is built from the diagonal d of SigmaB:
// SigmaB(i, j) = d_min(i,j) e^(-beta |i - j|), so its inverse is tridiagonal
// and known in closed form, and SigmaE^-1 + SigmaB^-1 is tridiagonal too.
// The raw-pointer helpers below work on caller storage, so the windowed
// likelihood can reuse it; the public functions wrap them.
#include "biasmatrices.h"

#include <cmath>
#include <cstdio>

#include "sampleutils.h"

namespace {

const double kHalfLn2Pi = 0.9189385332046727;

double square(double x) { return x * x; }

// kappa^(p+1), the factor of the input in the jump standard deviation.
double inputFactor(double kappa, double p) {
  return p == 0.0 ? kappa : std::pow(kappa, p + 1.0);
}

// The diagonal of SigmaB: d_0 = sb e^-2beta + J(I_0), then
// d_i = d_(i-1) e^-2beta + J(I_i).
void sigmaBDiagonal(const double* I, int n, double sb, double beta,
                    double kappa, double p, double* d) {
  const double decay2 = std::exp(-2.0 * beta);
  const double stationaryJump = sb * (1.0 - decay2);
  const double factor = inputFactor(kappa, p);
  double previous = sb;
  for (int i = 0; i < n; ++i) {
    previous = previous * decay2 + (stationaryJump + square(I[i] * factor));
    d[i] = previous;
  }
}

// SigmaB^-1 entry by entry from the diagonal d and the lag-one correlation
// rho: qOff[j] = Q(j, j+1) for j < n - 1, qDiag[k] = Q(k, k).
void ouPrecisionBands(const double* d, int n, double rho, double* qDiag,
                      double* qOff) {
  for (int j = 0; j + 1 < n; ++j) {
    const double s01 = d[j] * rho;
    qOff[j] = s01 / (s01 * s01 - d[j] * d[j + 1]);
  }
  for (int k = 0; k < n; ++k) {
    double numerator = 1.0;
    if (k > 0) numerator -= d[k - 1] * rho * qOff[k - 1];
    if (k + 1 < n) numerator -= d[k] * rho * qOff[k];
    qDiag[k] = numerator / d[k];
  }
}

// Dense inverse of the tridiagonal matrix with diagonal a[0 .. n-1],
// superdiagonal b[0 .. n-2] and subdiagonal c[0 .. n-2], from its leading
// (theta) and trailing (phi) principal minors. theta needs n + 1 and phi
// n + 2 doubles. out must be n x n.
void invertTridiagonal(const double* a, const double* b, const double* c,
                       int n, double* theta, double* phi,
                       Eigen::MatrixXd& out) {
  if (n < 1) return;
  // 1-based as in the recurrences: a_i = a[i-1], b_i = b[i-1], c_i = c[i-1].
  theta[0] = 1.0;
  theta[1] = a[0];
  for (int i = 2; i <= n; ++i) {
    theta[i] = a[i - 1] * theta[i - 1] - b[i - 2] * c[i - 2] * theta[i - 2];
  }
  phi[n + 1] = 1.0;
  phi[n] = a[n - 1];
  for (int i = n - 1; i >= 1; --i) {
    phi[i] = a[i - 1] * phi[i + 1] - b[i - 1] * c[i - 1] * phi[i + 2];
  }
  const double det = theta[n];
  for (int i = 1; i <= n; ++i) {
    out(i - 1, i - 1) = theta[i - 1] * phi[i + 1] / det;
    // Products b_i ... b_(j-1) and c_i ... c_(j-1), grown with j.
    double upper = 1.0;
    double lower = 1.0;
    double sign = 1.0;
    for (int j = i + 1; j <= n; ++j) {
      upper *= b[j - 2];
      lower *= c[j - 2];
      sign = -sign;
      out(i - 1, j - 1) = sign * upper * theta[i - 1] * phi[j + 1] / det;
      out(j - 1, i - 1) = sign * lower * theta[i - 1] * phi[j + 1] / det;
    }
  }
}

// Doubles of scratch that conditionalCovariance needs for n positions.
size_t scratchSize(int n) { return 6 * static_cast<size_t>(n) + 3; }

// V = (SigmaE^-1 + SigmaB^-1)^-1 of the n inputs I into v (n x n). Leaves
// the diagonal of SigmaE^-1 at the start of scratch.
void conditionalCovariance(const double* I, int n, double sb, double beta,
                           double kappa, double p, double se, double kappaE,
                           double* scratch, Eigen::MatrixXd& v) {
  double* errorPrecision = scratch;
  double* d = errorPrecision + n;
  double* diag = d + n;
  double* off = diag + n;
  double* theta = off + n;
  double* phi = theta + n + 1;
  sigmaBDiagonal(I, n, sb, beta, kappa, p, d);
  // T = SigmaE^-1 + Q is tridiagonal and symmetric: diag and off.
  ouPrecisionBands(d, n, std::exp(-beta), diag, off);
  for (int i = 0; i < n; ++i) {
    errorPrecision[i] = 1.0 / varianceOfE(I[i], se, kappaE);
    diag[i] += errorPrecision[i];
  }
  invertTridiagonal(diag, off, off, n, theta, phi, v);
}

// P = E - E V E with E = diag(errorPrecision), into precision (n x n).
void precisionFromConditional(const double* errorPrecision, int n,
                              const Eigen::MatrixXd& v,
                              Eigen::MatrixXd& precision) {
  for (int j = 0; j < n; ++j) {
    const double ej = errorPrecision[j];
    for (int i = 0; i < n; ++i) {
      const double ei = errorPrecision[i];
      precision(i, j) = (i == j ? ei : 0.0) - v(i, j) * ei * ej;
    }
  }
}

int sizeOf(const std::vector<double>& I) { return static_cast<int>(I.size()); }

}  // namespace

// ---- Bias and measurement error ----

double jumpVarianceOfB(double sb, double beta, double kappa, double p,
                       double input) {
  return sb * (1.0 - std::exp(-2.0 * beta)) +
         square(input * inputFactor(kappa, p));
}

double varianceOfE(double input, double se, double kappaE) {
  return se + square(kappaE * input);
}

Eigen::MatrixXd makeSigmaBMatrix(const std::vector<double>& I, double sb,
                                 double beta, double kappa, double p) {
  const int n = sizeOf(I);
  std::vector<double> d(I.size());
  sigmaBDiagonal(I.data(), n, sb, beta, kappa, p, d.data());
  const double rho = std::exp(-beta);
  Eigen::MatrixXd sigma(n, n);
  for (int i = 0; i < n; ++i) {
    sigma(i, i) = d[i];
    for (int j = i + 1; j < n; ++j) {
      sigma(i, j) = sigma(i, j - 1) * rho;
      sigma(j, i) = sigma(i, j);
    }
  }
  return sigma;
}

Eigen::MatrixXd makeSigmaEInverse(const std::vector<double>& I, double se,
                                  double kappaE) {
  const int n = sizeOf(I);
  Eigen::MatrixXd inverse = Eigen::MatrixXd::Zero(n, n);
  for (int i = 0; i < n; ++i) inverse(i, i) = 1.0 / varianceOfE(I[i], se, kappaE);
  return inverse;
}

Eigen::MatrixXd generalInverseOUCovarMatrix(const std::vector<double>& I,
                                            double sb, double beta,
                                            double kappa, double p) {
  const int n = sizeOf(I);
  std::vector<double> d(I.size()), diag(I.size()), off(I.size());
  sigmaBDiagonal(I.data(), n, sb, beta, kappa, p, d.data());
  ouPrecisionBands(d.data(), n, std::exp(-beta), diag.data(), off.data());
  Eigen::MatrixXd q = Eigen::MatrixXd::Zero(n, n);
  for (int k = 0; k < n; ++k) {
    q(k, k) = diag[k];
    if (k + 1 < n) q(k, k + 1) = q(k + 1, k) = off[k];
  }
  return q;
}

Eigen::MatrixXd generalInvertTridiagonal(const Eigen::MatrixXd& T) {
  const int n = static_cast<int>(T.rows());
  if (n < 1 || T.cols() != T.rows()) return Eigen::MatrixXd();
  std::vector<double> a(n), b(n), c(n), theta(n + 1), phi(n + 2);
  for (int i = 0; i < n; ++i) {
    a[i] = T(i, i);
    if (i + 1 < n) {
      b[i] = T(i, i + 1);
      c[i] = T(i + 1, i);
    }
  }
  Eigen::MatrixXd inverse(n, n);
  invertTridiagonal(a.data(), b.data(), c.data(), n, theta.data(), phi.data(),
                    inverse);
  return inverse;
}

Eigen::MatrixXd makeVarBRealizationMatrix(const std::vector<double>& I,
                                          double sb, double beta, double kappa,
                                          double p, double se, double kappaE) {
  const int n = sizeOf(I);
  std::vector<double> scratch(scratchSize(n));
  Eigen::MatrixXd v(n, n);
  conditionalCovariance(I.data(), n, sb, beta, kappa, p, se, kappaE,
                        scratch.data(), v);
  return v;
}

Eigen::MatrixXd makeCovarMatrix(const std::vector<double>& I, double sb,
                                double beta, double kappa, double p, double se,
                                double kappaE, double* logDet) {
  const int n = sizeOf(I);
  std::vector<double> scratch(scratchSize(n));
  Eigen::MatrixXd v(n, n);
  conditionalCovariance(I.data(), n, sb, beta, kappa, p, se, kappaE,
                        scratch.data(), v);
  Eigen::MatrixXd precision(n, n);
  precisionFromConditional(scratch.data(), n, v, precision);
  if (logDet != nullptr) {
    // Summing the logarithms of the pivots keeps large matrices from
    // overflowing the determinant itself; a negative determinant gives NaN
    // as its logarithm would.
    const Eigen::PartialPivLU<Eigen::MatrixXd> lu(precision);
    const Eigen::MatrixXd& u = lu.matrixLU();
    double sum = 0.0;
    double sign = lu.permutationP().determinant();
    for (int i = 0; i < n; ++i) {
      sum += std::log(std::fabs(u(i, i)));
      if (u(i, i) < 0.0) sign = -sign;
    }
    *logDet = sign < 0.0 ? std::nan("") : sum;
  }
  return precision;
}

double makeOUStep(double previous, double jumpVariance, double beta) {
  return previous * std::exp(-beta) + invnormdist(0.0, std::sqrt(jumpVariance));
}

double makeNoiseStep(double se, double input, double kappaE) {
  return invnormdist(0.0, std::sqrt(se + square(kappaE * input)));
}

Eigen::MatrixXd inflatedVarBRealization(const std::vector<double>& I,
                                        double sb, double beta, double kappa,
                                        double p, double se, double kappaE,
                                        int w) {
  const int n = sizeOf(I);
  if (w >= n) return makeVarBRealizationMatrix(I, sb, beta, kappa, p, se, kappaE);
  if (w % 2 == 0) puts("[Warning]: Matrix inflation requires odd size.");
  if (w < 1) w = 1;  // no window is empty

  std::vector<double> scratch(scratchSize(w));
  Eigen::MatrixXd window(w, w);
  Eigen::MatrixXd r = Eigen::MatrixXd::Zero(n, n);
  conditionalCovariance(I.data(), w, sb, beta, kappa, p, se, kappaE,
                        scratch.data(), window);
  r.topLeftCorner(w, w) = window;
  conditionalCovariance(I.data() + (n - w), w, sb, beta, kappa, p, se, kappaE,
                        scratch.data(), window);
  r.bottomRightCorner(w, w) = window;
  // Each middle window contributes the anti-diagonal through its centre.
  for (int s = 1; s <= n - w - 1; ++s) {
    conditionalCovariance(I.data() + s, w, sb, beta, kappa, p, se, kappaE,
                          scratch.data(), window);
    for (int j = 0; j < w; ++j) r(s + w - 1 - j, s + j) = window(w - 1 - j, j);
  }
  return r;
}

// The bias is b_0 ~ N(0, d_0) and b_i = e^-beta b_(i-1) + N(0, J(I_i)), so
// its precision is tridiagonal with -e^-beta / J(I_i) beside the diagonal;
// the measurement error adds 1 / E(I_i) on the diagonal. The sum is
// factorised as L L' with L lower bidiagonal, and the draw is
// L'^-1 (L^-1 SigmaE^-1 d + z): mean A^-1 SigmaE^-1 d, covariance A^-1.
bool drawConditionalBias(const std::vector<double>& I,
                         const std::vector<double>& d, double sb, double beta,
                         double kappa, double p, double se, double kappaE,
                         const std::vector<double>& z,
                         std::vector<double>* bias) {
  const size_t n = I.size();
  if (n == 0 || d.size() != n || z.size() != n || bias == nullptr) {
    return false;
  }
  const double rho = std::exp(-beta);
  // diagonal[i] becomes L(i, i), below[i] L(i, i - 1), w[i] (L^-1 rhs)_i.
  std::vector<double> diagonal(n), below(n, 0.0), w(n);
  for (size_t i = 0; i < n; ++i) {
    const double errorPrecision = 1.0 / varianceOfE(I[i], se, kappaE);
    // The variance b_i has given b_(i-1); for b_0 its whole variance.
    double own = jumpVarianceOfB(sb, beta, kappa, p, I[i]);
    if (i == 0) own += sb * rho * rho;
    diagonal[i] = 1.0 / own + errorPrecision;
    if (i + 1 < n) {
      diagonal[i] += rho * rho / jumpVarianceOfB(sb, beta, kappa, p, I[i + 1]);
    }
    if (i > 0) {
      below[i] = -rho / own / diagonal[i - 1];
      diagonal[i] -= below[i] * below[i];
    }
    if (!(diagonal[i] > 0.0) || !std::isfinite(diagonal[i]) ||
        !std::isfinite(below[i])) {
      return false;
    }
    diagonal[i] = std::sqrt(diagonal[i]);
    const double rhs = d[i] * errorPrecision;
    w[i] = (i == 0 ? rhs : rhs - below[i] * w[i - 1]) / diagonal[i];
  }
  bias->assign(n, 0.0);
  for (size_t k = n; k-- > 0;) {
    const double next = k + 1 < n ? below[k + 1] * (*bias)[k + 1] : 0.0;
    (*bias)[k] = (w[k] + z[k] - next) / diagonal[k];
  }
  for (const double b : *bias) {
    if (!std::isfinite(b)) return false;
  }
  return true;
}

// ---- Windowed log-density ----

void QovBiasWindowDensity::setParams(double sbValue, double betaValue,
                                     double kappaValue, double pValue,
                                     double seValue, double kappaEValue) {
  sb = sbValue;
  beta = betaValue;
  kappa = kappaValue;
  p = pValue;
  se = seValue;
  kappaE = kappaEValue;
}

bool QovBiasWindowDensity::logDensity(const double* r, const double* I, int q,
                                      double* out) {
  if (q < 1) {
    *out = 0.0;
    return true;
  }
  // Same size as last time: none of these reallocates.
  if (scratch.size() < scratchSize(q)) scratch.resize(scratchSize(q));
  v.resize(q, q);
  precision.resize(q, q);
  conditionalCovariance(I, q, sb, beta, kappa, p, se, kappaE, scratch.data(),
                        v);
  precisionFromConditional(scratch.data(), q, v, precision);

  // The factorisation tests that P is a precision matrix at all and gives
  // its log determinant as 2 sum ln L_ii.
  llt.compute(precision);
  if (llt.info() != Eigen::Success) return false;
  const Eigen::MatrixXd& factor = llt.matrixLLT();
  double logDet = 0.0;
  for (int i = 0; i < q; ++i) logDet += std::log(factor(i, i));
  logDet *= 2.0;

  double quadratic = 0.0;
  for (int j = 0; j < q; ++j) {
    double column = 0.0;
    for (int i = 0; i < q; ++i) column += precision(i, j) * r[i];
    quadratic += column * r[j];
  }
  const double value = 0.5 * (logDet - quadratic) - q * kHalfLn2Pi;
  if (!std::isfinite(value)) return false;
  *out = value;
  return true;
}

// ---- Sample covariance and multivariate normal draws ----

Eigen::MatrixXd covarMatrix(const std::vector<std::vector<double>>& traces,
                            int first) {
  const int n = static_cast<int>(traces.size());
  Eigen::MatrixXd c(n, n);
  for (int j = 0; j < n; ++j) {
    for (int k = j; k < n; ++k) {
      c(j, k) = c(k, j) = covariance(&traces[j], &traces[k], first);
    }
  }
  return c;
}

Eigen::MatrixXd covarMatrix2(const std::vector<std::vector<double>>& traces,
                             double maxCorr) {
  const int n = static_cast<int>(traces.size());
  // Written so that NaN, too, becomes 1.
  const double cap = maxCorr <= 1.0 ? maxCorr : 1.0;
  const double capRoot = std::sqrt(cap);
  std::vector<double> sd(traces.size());
  for (int j = 0; j < n; ++j) sd[j] = std::sqrt(variance(&traces[j]));

  Eigen::MatrixXd c(n, n);
  for (int j = 0; j < n; ++j) {
    for (int k = j; k < n; ++k) {
      const double rho = correlation(&traces[j], &traces[k]);
      double entry;
      if (rho * rho > cap) {
        entry = (rho < 0.0 ? -1.0 : 1.0) * capRoot * sd[j] * sd[k];
      } else {
        entry = covariance(&traces[j], &traces[k], 0);
      }
      c(j, k) = c(k, j) = entry;
    }
  }
  return c;
}

Eigen::MatrixXd choleskyDecomposition(const Eigen::MatrixXd& m) {
  if (m.rows() == 0 || m.rows() != m.cols()) return Eigen::MatrixXd();
  const Eigen::LLT<Eigen::MatrixXd> llt(m);
  // The triangular view copies with zeros above the diagonal.
  return llt.matrixL();
}

std::vector<double> multivariateNormal(const Eigen::MatrixXd& m,
                                       const std::vector<double>& a,
                                       const std::vector<double>& b) {
  const Eigen::Index n = m.rows();
  if (n == 0 || static_cast<Eigen::Index>(a.size()) != n ||
      static_cast<Eigen::Index>(b.size()) != n || m.cols() != n) {
    return std::vector<double>();
  }
  std::vector<double> draw(b);
  Eigen::Map<Eigen::VectorXd> result(draw.data(), n);
  result.noalias() += m * Eigen::Map<const Eigen::VectorXd>(a.data(), n);
  return draw;
}
