// Random-number generators, variate algorithms and statistics helpers.
//
// Every random draw in the program comes from the C library's one
// process-wide rand() stream, shared by qovrun and every plug-in. A uniform
// variate is rand() / (RAND_MAX + 1.0), in [0, 1). Nothing here keeps random
// state of its own, and the kernel holds no mutable static data because it is
// linked into the plug-ins too.
#ifndef QOV_KERNEL_SAMPLEUTILS_H_
#define QOV_KERNEL_SAMPLEUTILS_H_

#include <limits>
#include <map>
#include <string>
#include <vector>

// Largest finite double: the value of an evaluation that cannot be computed
// and, negated, the log-density outside a distribution's support.
constexpr double kQovFailureValue = std::numeric_limits<double>::max();

// ---------------------------------------------------------------------------
// Probability distributions
// ---------------------------------------------------------------------------

// A seed from the clock for the process-wide stream: seconds, microseconds
// and the process id, mixed with salt, so that processes started in the same
// second, or at the same microsecond, draw different streams.
unsigned int qovClockSeed(unsigned int salt);

// Base of the probability distributions: draws, log-density and set-up from
// named numbers. All draws come from the process-wide rand() stream.
// Constructing any generator reseeds that stream from the clock and the seed
// index i (qovClockSeed).
class QovRandomGenerator {
 public:
  explicit QovRandomGenerator(int i = 0);
  virtual ~QovRandomGenerator() {}
  virtual double generate() = 0;
  // Log-density at x; -1.7976931348623157e308 outside the support.
  virtual double logLikeli(double x) = 0;
  // Missing keys read as 0 and go through the setters like any other value.
  virtual void initialize(std::map<std::string, double> params) = 0;

  // One uniform variate in [0, 1).
  double uniform_random();

 protected:
  int seed = 0;
};

// Uniform on [min, max).
class QovRandomUniformGenerator : public QovRandomGenerator {
 public:
  QovRandomUniformGenerator(double min, double max, int i);
  double generate() override;
  double logLikeli(double x) override;
  void initialize(std::map<std::string, double> params) override;
  virtual double min();
  virtual void setMin(double value);
  virtual double max();
  virtual void setMax(double value);

 private:
  double lowerBound;
  double upperBound;
};

// Exponential with the given mean; the rate is kept.
class QovRandomExpGenerator : public QovRandomGenerator {
 public:
  QovRandomExpGenerator(double mean, int i);
  double generate() override;
  double logLikeli(double x) override;
  void initialize(std::map<std::string, double> params) override;
  virtual double mean();
  // Ignores a mean <= 0.
  virtual void setMean(double value);

 private:
  double rate = 1.0;
};

// Normal, drawn by Box-Muller pairs: a pair serves two calls, cosine value
// first. The pending second value survives parameter changes.
class QovRandomNormalGenerator : public QovRandomGenerator {
 public:
  QovRandomNormalGenerator(double mean, double sd, int i);
  double generate() override;
  double logLikeli(double x) override;
  void initialize(std::map<std::string, double> params) override;
  virtual double mean();
  virtual double stdev();
  virtual void setMean(double value);
  virtual void setStdev(double value);

 protected:
  // The standard normal value next in line.
  double nextStandardNormal();

  double meanValue;
  double sdValue = 0.0;
  double c0 = 0.0;  // -0.5 ln(2 pi sd^2)
  double c1 = 0.0;  // 1 / (2 sd^2)

 private:
  double pair[2] = {0.0, 0.0};
  int pairIndex = 2;  // 2: no value pending
};

// Log-normal given by its own mean m and standard deviation s; the base holds
// the log-scale mean and standard deviation derived from them.
class QovRandomLogNormalGenerator : public QovRandomNormalGenerator {
 public:
  QovRandomLogNormalGenerator(double m, double s, int i);
  double generate() override;
  double logLikeli(double x) override;
  double mean() override;
  double stdev() override;
  void setMean(double value) override;
  void setStdev(double value) override;

 private:
  void updateLogScale();

  double m = 0.0;
  double s = 0.0;
};

// Gamma with shape k and scale theta.
class QovRandomGammaGenerator : public QovRandomGenerator {
 public:
  QovRandomGammaGenerator(double k, double theta, int i);
  double generate() override;
  double logLikeli(double x) override;
  void initialize(std::map<std::string, double> params) override;
  virtual double k();
  // Ignores a shape <= 0.
  virtual void setK(double value);
  virtual double theta();
  // Ignores a scale <= 0.
  virtual void setTheta(double value);

 private:
  void updateConstant();

  double shape = 1.0;
  double scale = 1.0;
  double g = 0.0;  // -ln Gamma(k) - k ln theta
};

// Beta with shapes alpha and beta on (0, 1).
class QovRandomBetaGenerator : public QovRandomGenerator {
 public:
  QovRandomBetaGenerator(double alpha, double beta, int i);
  double generate() override;
  double logLikeli(double x) override;
  void initialize(std::map<std::string, double> params) override;
  virtual double alpha();
  virtual void setAlpha(double value);
  virtual double beta();
  virtual void setBeta(double value);

 private:
  void updateConstant();

  double shapeA;
  double shapeB;
  double b = 0.0;  // ln(Gamma(a + b) / (Gamma(a) Gamma(b)))
};

// Student t with dof degrees of freedom. Note the argument order.
class QovRandomtGenerator : public QovRandomGenerator {
 public:
  QovRandomtGenerator(int i, int dof);
  double generate() override;
  double logLikeli(double x) override;
  void initialize(std::map<std::string, double> params) override;
  virtual double dof();
  // Ignores dof <= 0.
  virtual void setDof(double value);

 private:
  void updateConstant();

  double nu = 1.0;
  double n = 0.0;  // ln(Gamma((nu + 1)/2) / (Gamma(nu/2) sqrt(nu pi)))
};

// Skew exponential power distribution with kurtosis parameter beta, skewness
// xi, location mu and scale sigma (mean mu and standard deviation sigma).
class QovRandomSEPGenerator : public QovRandomGenerator {
 public:
  QovRandomSEPGenerator(double beta, double xi, int i);
  // True when the distribution exists for that kurtosis and skewness:
  // beta > -1 and xi > 0, both finite.
  static bool isShape(double beta, double xi);
  double generate() override;
  double logLikeli(double x) override;
  void initialize(std::map<std::string, double> params) override;
  virtual double beta();
  virtual void setBeta(double value);
  virtual double xi();
  // Ignores xi <= 0.
  virtual void setXi(double value);
  virtual void setMu(double value);
  virtual double mu();
  // Ignores sigma <= 0.
  virtual void setSigma(double value);
  virtual double sigma();

 private:
  void updateShape();

  double kurtosis;
  double skewness = 1.0;
  double location = 0.0;
  double scaleValue = 1.0;
  // Shape constants.
  double m1 = 0.0;
  double m2 = 1.0;
  double muXi = 0.0;
  double sigmaXi = 1.0;
  double cBeta = 0.0;
  double logOmegaBeta = 0.0;
  double powerScale = 0.0;  // sqrt(Gamma((1+beta)/2) / Gamma(3(1+beta)/2))
};

// ---------------------------------------------------------------------------
// Variate algorithms. The state argument is never used: every draw comes
// from the process-wide rand() stream. Shapes that are not positive give NaN.
// ---------------------------------------------------------------------------

double rk_double(unsigned int* state);
double rk_gauss(unsigned int* state);
double rk_normal(unsigned int* state, double loc, double scale);
double rk_standard_exponential(unsigned int* state);
double rk_exponential(unsigned int* state, double scale);
double rk_uniform(unsigned int* state, double loc, double scale);
double rk_standard_gamma(unsigned int* state, double shape);
double rk_gamma(unsigned int* state, double shape, double scale);
double rk_beta(unsigned int* state, double a, double b);
double rk_standard_t(unsigned int* state, double df);

// Gamma(x); 1e308 for x > 171 and at the poles (integers <= 0).
double gammax(double x);
// ln Gamma(x) for x > 0; NaN for x <= 0.
double loggamma(double x);
// Density of the exponential power distribution with unit variance.
double dse(double x, double beta);
// 1 for x >= 0, else -1.
double sgn(double x);

// ---------------------------------------------------------------------------
// Descriptive statistics. NaN elements are skipped.
// ---------------------------------------------------------------------------

double average(const std::vector<double>* v);
// Mean of the elements with index >= first.
double average(const std::vector<double>* v, int first);
double sum(const std::vector<double>* v);
// Smallest finite element; 1.7976931348623157e308 when there is none.
double min(const std::vector<double>* v);
// Largest finite element; -1.7976931348623157e308 when there is none.
double max(const std::vector<double>* v);
double sumsquares(const std::vector<double>* v);
// Sample variance (divisor: number of non-NaN values - 1); 0 for an empty or
// all-NaN series, NaN for a single value.
double variance(const std::vector<double>* v);
// Pearson correlation; 0 when either series has no spread.
double correlation(const std::vector<double>* x, const std::vector<double>* y);
// Covariance with divisor = number of complete pairs.
double covariance(const std::vector<double>* x, const std::vector<double>* y,
                  int first);
double covariance(const std::vector<double>* x, const std::vector<double>* y);
// Sample quantile of Hyndman and Fan's type 1 ... 9 (0 for another type or
// no values). sorted: the values are already in ascending order.
double quantile(std::vector<double> v, double p, unsigned short type,
                bool sorted);
// n x n zero matrix as n separately allocated rows; null for n <= 0.
double** AllocMatrix(int n);
void DeleteMatrix(double** m, int n);

// ---------------------------------------------------------------------------
// Normal distribution, transforms and small helpers
// ---------------------------------------------------------------------------

// One normal variate (Box-Muller, cosine branch).
double invnormdist(double mean, double sd);
// out[i] = invnormdist(means[i], sds[i]) for i = 0 ... n - 1.
void samplerKernel(int n, const double* means, double* out, const double* sds);
// One uniform variate in [0, 1).
double urand();
double pnorm(double x);
// ln Phi(x), accurate for every x.
double lpnorm(double x);
// Phi^-1(p) (Abramowitz and Stegun 26.2.23); -1.7976931348623157e308 for
// p <= 0 and 1.7976931348623157e308 for p >= 1.
double NormalCDFInverse(double p);
double RationalApproximation(double t);
// One normal variate truncated to [*lower, *upper]; a null bound means no
// bound on that side. The draw always lies within the bounds.
double rtnorm(double mean, double sd, const double* lower, const double* upper);
double dnorm(double x);
// ln(1 + x); -1.7976931348623157e308 for x <= -1.
double LogOnePlusX(double x);
// Box-Cox transform of value + shift. Sets *invalid (never clears it) when
// value + shift <= 0 and lambda != 1.
double boxcox_transform(double lambda, double shift, double value,
                        bool* invalid);
double boxcox_retransform(double lambda, double shift, double y,
                          bool* invalid);
// ln(e^(k a) + e^(k b)) / k with k at least 1, without overflow.
double SoftMaximum(double a, double b, double k);
double constrain_minmax(double x, double lo, double hi);
double constrain_min(double x, double lo);
double constrain_max(double x, double hi);

// ---------------------------------------------------------------------------
// Smoothers
// ---------------------------------------------------------------------------

// Gaussian kernel density of sample on a 512-point grid, read off at points
// by linear interpolation. Empty when no estimate is possible.
std::vector<double> density(std::vector<double> sample,
                            const std::vector<double>& points);
// Local weighted straight-line fit (tricube weights, window of about
// n * span nearest neighbours) evaluated at every xout.
std::vector<double> loess(const std::vector<double>* x,
                          const std::vector<double>* y,
                          const std::vector<double>* xout, double span);

#endif  // QOV_KERNEL_SAMPLEUTILS_H_
