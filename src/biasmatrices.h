// Covariance matrices of a systematic model error ("bias") and of the
// measurement error, and the sample covariance helpers of the Monte Carlo
// samplers.
//
// The bias is an Ornstein-Uhlenbeck process sampled at consecutive
// positions of an input vector I (one entry per residual): stationary
// variance sb, decay e^-beta per position, and a jump variance that grows
// with the input through kappa and the exponent p. The measurement error is
// independent with variance se + (kappaE * input)^2. Positions, not times,
// are one step apart. Every matrix function needs at least one input.
#ifndef QOV_BIASMATRICES_H_
#define QOV_BIASMATRICES_H_

#include <Eigen/Dense>
#include <vector>

// ---- Bias and measurement error ----

// Variance added to the bias in one step:
// sb (1 - e^-2beta) + (input kappa^(p+1))^2.
double jumpVarianceOfB(double sb, double beta, double kappa, double p,
                       double input);
// Variance of the measurement error: se + (kappaE input)^2.
double varianceOfE(double input, double se, double kappaE);

// Covariance of the bias at the n positions.
Eigen::MatrixXd makeSigmaBMatrix(const std::vector<double>& I, double sb,
                                 double beta, double kappa, double p);
// Inverse covariance of the measurement error (diagonal).
Eigen::MatrixXd makeSigmaEInverse(const std::vector<double>& I, double se,
                                  double kappaE);
// Inverse of makeSigmaBMatrix in closed form; tridiagonal, because the bias
// is Markov.
Eigen::MatrixXd generalInverseOUCovarMatrix(const std::vector<double>& I,
                                            double sb, double beta,
                                            double kappa, double p);
// Inverse of a tridiagonal matrix; entries off the three diagonals are not
// read. A singular T gives infinite or undefined entries.
Eigen::MatrixXd generalInvertTridiagonal(const Eigen::MatrixXd& T);
// (SigmaE^-1 + SigmaB^-1)^-1: covariance of the bias given the residuals.
Eigen::MatrixXd makeVarBRealizationMatrix(const std::vector<double>& I,
                                          double sb, double beta, double kappa,
                                          double p, double se, double kappaE);
// (SigmaB + SigmaE)^-1 by the Woodbury identity; with logDet, also the
// natural logarithm of its determinant (infinite or NaN for a determinant
// that is not positive).
Eigen::MatrixXd makeCovarMatrix(const std::vector<double>& I, double sb,
                                double beta, double kappa, double p, double se,
                                double kappaE, double* logDet);
// One random bias step from previous.
double makeOUStep(double previous, double jumpVariance, double beta);
// One random measurement error.
double makeNoiseStep(double se, double input, double kappaE);
// makeVarBRealizationMatrix for long series, assembled from windows of w
// positions so that no inversion is larger than w. Only the corner blocks
// and one anti-diagonal of every middle window are filled; w should be odd.
Eigen::MatrixXd inflatedVarBRealization(const std::vector<double>& I,
                                        double sb, double beta, double kappa,
                                        double p, double se, double kappaE,
                                        int w);

// One draw of the bias given the residuals d (measured minus modelled, one
// per input), exact for any length in O(n): the bias precision SigmaB^-1 is
// tridiagonal, and so is SigmaB^-1 + SigmaE^-1. z holds n standard normal
// values; bias receives mean + (the factor of the conditional covariance) z.
// False, with bias undefined, when the precision is not positive definite
// or the sizes differ.
bool drawConditionalBias(const std::vector<double>& I,
                         const std::vector<double>& d, double sb, double beta,
                         double kappa, double p, double se, double kappaE,
                         const std::vector<double>& z,
                         std::vector<double>* bias);

// Log-density of residual windows under bias plus measurement error, for a
// likelihood that slides a window along a series: the storage is kept from
// call to call, so windows of one size cost no allocation after the first.
class QovBiasWindowDensity {
 public:
  QovBiasWindowDensity() = default;

  void setParams(double sb, double beta, double kappa, double p, double se,
                 double kappaE);

  // ln of the multivariate normal density of r[0 .. q-1] with inputs
  // I[0 .. q-1]: (ln det P - r'Pr) / 2 - q ln(2 pi) / 2, P = (SigmaB +
  // SigmaE)^-1. False, leaving *out alone, when P is not positive definite
  // or the value is not finite.
  bool logDensity(const double* r, const double* I, int q, double* out);

 private:
  double sb = 1.0;
  double beta = 1.0;
  double kappa = 0.0;
  double p = 0.0;
  double se = 1.0;
  double kappaE = 0.0;

  std::vector<double> scratch;
  Eigen::MatrixXd v;
  Eigen::MatrixXd precision;
  Eigen::LLT<Eigen::MatrixXd> llt;
};

// ---- Sample covariance and multivariate normal draws ----

// n x n covariance of n traces over the indexes from first on (divisor: the
// number of complete pairs). NaN entries are skipped.
Eigen::MatrixXd covarMatrix(const std::vector<std::vector<double>>& traces,
                            int first);
// Covariance of the traces with every correlation whose square exceeds
// maxCorr (at most 1) replaced by +-sqrt(maxCorr) sd_j sd_k, so a proposal
// built from it cannot collapse onto a line.
Eigen::MatrixXd covarMatrix2(const std::vector<std::vector<double>>& traces,
                             double maxCorr);
// Lower Cholesky factor L of m = L L'. Not checked for positive
// definiteness; a matrix that is not square gives an empty matrix.
Eigen::MatrixXd choleskyDecomposition(const Eigen::MatrixXd& m);
// b + m a; empty when the sizes do not fit.
std::vector<double> multivariateNormal(const Eigen::MatrixXd& m,
                                       const std::vector<double>& a,
                                       const std::vector<double>& b);

#endif  // QOV_BIASMATRICES_H_
