// The input-dependent bias error models: an autoregressive bias alone, and
// an Ornstein-Uhlenbeck bias plus normal measurement error.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "biasmatrices.h"
#include "datatable.h"
#include "evaluatormethod.h"

namespace {


}  // namespace

// ---- Autoregressive input-dependent bias ----

QovIDARLikelihoodEvaluation::QovIDARLikelihoodEvaluation()
    : normal(0.0, 1.0, 0) {
  // A decay rate that is not negative and a positive variance.
  addRange("sigma_b2", &sigmaB2, kQovPositive);
  addRange("beta", &beta, kQovNotNegative);
  addRange("kappa", &kappa, kQovAnyFinite);
  addRange("lambda_1", &lambda1, kQovAnyFinite);
  addRange("lambda_2", &lambda2, kQovAnyFinite);
  // Without the input's part the jumps need a decay: beta 0 and kappa 0
  // leave every row a jump variance of 0.
  addRangeWhile("beta", &beta, kQovPositive, "kappa", &kappa, 0.0,
                "the jump variance sigma_b2*(1 - exp(-2*beta)) + "
                "(kappa*input)^2 would be 0");
}

// By default beta 20 makes the autoregression factor exp(-20), about 2.1e-9, so successive biases
// are nearly independent; kappa 0 leaves the jump deviation the same on every row.
void QovIDARLikelihoodEvaluation::initDefaultParams() {
  beta = 20.0;
  sigmaB2 = 1.0;
  kappa = 0.0;
  lambda1 = 1.0;
  lambda2 = 0.0;
  driver.name.clear();
  forgetJacobian();
}

// Each value, the driver column name included, is read through setParamValueFromMap under the keys
// that addRange declares, with the model column name passed along.
void QovIDARLikelihoodEvaluation::setParams(const QovSettingsMap& settings) {
  const std::string& column = comparisonLink.modelName;
  setParamValueFromMap(&sigmaB2, "sigma_b2", &settings, column);
  setParamValueFromMap(&beta, "beta", &settings, column);
  setParamValueFromMap(&kappa, "kappa", &settings, column);
  setParamValueFromMap(&lambda1, "lambda_1", &settings, column);
  setParamValueFromMap(&lambda2, "lambda_2", &settings, column);
  setParamValueFromMap(&driver.name, "driver", &settings, column);
}

// These five keys are the ones createSampleSeries fills, in the same column naming.
std::vector<std::string> QovIDARLikelihoodEvaluation::sampleSeriesNames()
    const {
  const std::string& column = comparisonLink.modelName;
  return {"Y_" + column, "YB_" + column, "Ytr_" + column, "YBtr_" + column,
          "I_" + column};
}

// Scores the bias e = transformed model minus transformed measurement as an AR(1) chain: each e is
// normal with mean rho times the last scored e and a deviation from jumpVarianceOfB at the row's
// driver input; the result is the negative log-likelihood.
double QovIDARLikelihoodEvaluation::evaluate(int first, int end) {
  if (!startEvaluation()) return kQovFailureValue;
  if (!clampRows(&first, &end)) return kQovFailureValue;
  // The driver is looked up on every call; *driverPort is read after each setRow, so it gives the
  // input of the current row.
  driverPort = driver.lookUp(dataTable, comparisonLink.modelName);
  if (driverPort == nullptr) {
    noteFault(Fault::kNoDriver);
    return kQovFailureValue;
  }
  // With the default lambda_1 = 1 the Jacobian term is multiplied by 0 and drops out.
  double logLikelihood =
      (lambda1 - 1.0) *
      logJacobianOf(comparisonLink, first, end, -kQovFailureValue);
  // beta 0 gives rho 1, a random walk; beta 1 gives about 0.368.
  const double rho = std::exp(-beta);
  double previous = 0.0;
  double sd = std::nan("");  // the generator's, set on the first row
  for (int r = first; r < end; ++r) {
    dataTable->setRow(r);
    // A skipped row leaves previous at the last scored bias, so the chain links the rows on either
    // side of a gap as if they were adjacent.
    if (!comparisonLink.numeric()) continue;
    const double e = transform(comparisonLink.model()) -
                     transform(comparisonLink.measurement());
    // Because sd starts as NaN, the comparison below fails on the first scored row, and the
    // deviation is always set before the first logLikeli.
    const double rowSd =
        std::sqrt(jumpVarianceOfB(sigmaB2, beta, kappa, 0.0, *driverPort));
    // Setting the deviation costs a logarithm; with kappa 0 it never changes.
    if (!(rowSd == sd)) {
      sd = rowSd;
      normal.setStdev(sd);
    }
    // With previous 0.5 and beta 1, the mean here is about 0.184.
    normal.setMean(rho * previous);
    logLikelihood += normal.logLikeli(e);
    previous = e;
  }
  return -logLikelihood;
}

// Walks every table row from row 0: rows with a measurement keep it and give their standardised
// innovation; rows without one draw a bias that continues the chain from the last value.
void QovIDARLikelihoodEvaluation::createSampleSeries(QovSampleSeries* series) {
  if (series == nullptr || dataTable == nullptr) return;
  driverPort = driver.lookUp(dataTable, comparisonLink.modelName);
  if (driverPort == nullptr) return;

  const double rho = std::exp(-beta);
  double previous = 0.0;
  std::vector<double> y, yb, ytr, ybtr, innovations;
  dataTable->setRow(0);
  while (dataTable->stepRow() >= 0) {
    const double modelled = comparisonLink.model();
    const double tModelled = transform(modelled);
    y.push_back(modelled);
    ytr.push_back(tModelled);
    const double sd =
        std::sqrt(jumpVarianceOfB(sigmaB2, beta, kappa, 0.0, *driverPort));
    // Only an exact zero deviation is replaced, so that the innovation has a divisor.
    const double divisor = sd == 0.0 ? 1.0 : sd;
    if (comparisonLink.numeric()) {
      const double measured = comparisonLink.measurement();
      const double tMeasured = transform(measured);
      yb.push_back(measured);
      ybtr.push_back(tMeasured);
      // Same sign as in evaluate, so the biased series below is the model minus the bias.
      const double e = tModelled - tMeasured;
      innovations.push_back((e - rho * previous) / divisor);
      previous = e;
    } else {
      // No measurement: the bias continues the autoregression.
      normal.setMean(rho * previous);
      normal.setStdev(sd);
      const double b = normal.generate();
      // The drawn value is formed on the transformed scale and then mapped back.
      yb.push_back(retransform(tModelled - b));
      ybtr.push_back(tModelled - b);
      innovations.push_back((b - rho * previous) / divisor);
      previous = b;
    }
  }
  const std::string& column = comparisonLink.modelName;
  (*series)["Y_" + column] = std::move(y);
  (*series)["YB_" + column] = std::move(yb);
  (*series)["Ytr_" + column] = std::move(ytr);
  (*series)["YBtr_" + column] = std::move(ybtr);
  (*series)["I_" + column] = std::move(innovations);
}

// ---- Ornstein-Uhlenbeck bias plus normal error ----

struct QovBiasIDARWorkspace {
  // The transformed measurement minus the transformed model for the leading run of measured rows;
  // inputs holds the driver value of the same row at the same index.
  std::vector<double> residuals;
  std::vector<double> inputs;
  QovBiasWindowDensity wide;    // windows of K + 1 rows, or the whole series
  QovBiasWindowDensity narrow;  // windows of K rows
};

// The workspace is held through a pointer, so its window densities and vectors are reused from one
// evaluation to the next.
QovBiasIDARLikelihoodEvaluation::QovBiasIDARLikelihoodEvaluation()
    : normal(0.0, 1.0, 0), workspace(std::make_unique<QovBiasIDARWorkspace>()) {
  // The ranges in which the covariance matrices can be formed.
  const QovSettingRange variance = {1e-8, false, kQovInfinity, true};
  addRange("sigma_b2", &sigmaB2, variance);
  addRange("beta", &beta, QovSettingRange{0.001, false, 10.0, false});
  addRange("sigma_e2", &sigmaE2, variance);
  addRange("kappa", &kappa, kQovNotNegative);
  addRange("pi", &pi, kQovAnyFinite);
  addRange("kappa_e", &kappaE, kQovNotNegative);
  addRange("lambda_1", &lambda1, kQovAnyFinite);
  addRange("lambda_2", &lambda2, kQovAnyFinite);
  addRange("max_kernel_size", &maxKernelSize, kQovAnyFinite);
}

// Defined here, where QovBiasIDARWorkspace is complete, because the unique_ptr's deleter needs the
// full type.
QovBiasIDARLikelihoodEvaluation::~QovBiasIDARLikelihoodEvaluation() = default;

void QovBiasIDARLikelihoodEvaluation::initDefaultParams() {
  // The kernel size is kept as a double so it can be set like any other parameter; kernelSize
  // turns it into an int.
  maxKernelSize = 10.0;
  sigmaB2 = 1.0;
  beta = 20.0;
  kappa = 0.0;
  sigmaE2 = 1.0;
  driver.name.clear();
  pi = 0.0;
  kappaE = 0.0;
  lambda1 = 1.0;
  lambda2 = 0.0;
  forgetJacobian();
}

void QovBiasIDARLikelihoodEvaluation::setParams(
    const QovSettingsMap& settings) {
  const std::string& column = comparisonLink.modelName;
  setParamValueFromMap(&sigmaB2, "sigma_b2", &settings, column);
  setParamValueFromMap(&beta, "beta", &settings, column);
  setParamValueFromMap(&sigmaE2, "sigma_e2", &settings, column);
  setParamValueFromMap(&kappa, "kappa", &settings, column);
  setParamValueFromMap(&pi, "pi", &settings, column);
  setParamValueFromMap(&kappaE, "kappa_e", &settings, column);
  setParamValueFromMap(&driver.name, "driver", &settings, column);
  setParamValueFromMap(&lambda1, "lambda_1", &settings, column);
  setParamValueFromMap(&lambda2, "lambda_2", &settings, column);
  setParamValueFromMap(&maxKernelSize, "max_kernel_size", &settings, column);
}

std::vector<std::string> QovBiasIDARLikelihoodEvaluation::sampleSeriesNames()
    const {
  const std::string& column = comparisonLink.modelName;
  return {"Y_" + column,   "Ytr_" + column,   "YB_" + column, "YBtr_" + column,
          "YBE_" + column, "YBEtr_" + column, "I_" + column};
}

// Truncates toward zero with a floor of 4: 10.7 gives 10, 3 gives 4, and NaN gives 4.
int QovBiasIDARLikelihoodEvaluation::kernelSize() const {
  const double k = std::trunc(maxKernelSize);
  if (!(k > 4.0)) return 4;  // NaN too
  // Larger than any table, and K + 1 still an int.
  return k < 1e9 ? static_cast<int>(k) : 1000000000;
}

// Builds the log-density of the residuals from window densities. Take n = 20 and k = 10: w = 11,
// the first window covers d_0..d_10, and i = 1..9 each add ln p(d_(i+10) | previous 10). That
// makes 11 + 9 = 20 rows, each counted once. On failure it returns false and leaves *out
// untouched.
bool QovBiasIDARLikelihoodEvaluation::residualLogLikelihood(double* out) {
  QovBiasIDARWorkspace& ws = *workspace;
  // Both densities get the current parameters on every call, so a changed setting reaches every
  // window.
  ws.wide.setParams(sigmaB2, beta, kappa, pi, sigmaE2, kappaE);
  ws.narrow.setParams(sigmaB2, beta, kappa, pi, sigmaE2, kappaE);
  const double* d = ws.residuals.data();
  const double* I = ws.inputs.data();
  const int n = static_cast<int>(ws.residuals.size());
  const int k = kernelSize();

  double total = 0.0;
  if (k >= n) {
    if (!ws.wide.logDensity(d, I, n, &total)) return false;
    *out = total;
    return true;
  }
  // ln p(d_0 .. d_K), then ln p(d_(i+K) | d_i .. d_(i+K-1)) as the
  // difference of the densities of a window of K + 1 and of its first K.
  const int w = k + 1;
  if (!ws.wide.logDensity(d, I, w, &total)) return false;
  // The last window starts at n - w, so it ends at d_(n-1).
  for (int i = 1; i <= n - w; ++i) {
    double wide = 0.0;
    double narrow = 0.0;
    if (!ws.wide.logDensity(d + i, I + i, w, &wide) ||
        !ws.narrow.logDensity(d + i, I + i, k, &narrow)) {
      return false;
    }
    total += wide - narrow;
  }
  *out = total;
  return true;
}

// Scores only the consecutive measured rows from first on, with one joint density over them; the
// rows after the first gap add only their Jacobian share.
double QovBiasIDARLikelihoodEvaluation::evaluate(int first, int end) {
  if (!startEvaluation()) return kQovFailureValue;
  if (!clampRows(&first, &end)) return kQovFailureValue;
  driverPort = driver.lookUp(dataTable, comparisonLink.modelName);
  if (driverPort == nullptr) {
    noteFault(Fault::kNoDriver);
    return kQovFailureValue;
  }

  // The leading run of measured rows: the windows need consecutive rows.
  std::vector<double>& residuals = workspace->residuals;
  std::vector<double>& inputs = workspace->inputs;
  residuals.clear();
  inputs.clear();
  for (int r = first; r < end; ++r) {
    dataTable->setRow(r);
    // Stops at the first row without both values, so residuals and inputs keep consecutive rows.
    if (!comparisonLink.numeric()) break;
    residuals.push_back(transform(comparisonLink.measurement()) -
                        transform(comparisonLink.model()));
    inputs.push_back(*driverPort);
  }

  // cut is the first unscored row. The warning is skipped in predictive runs and once it has been
  // printed for the current command.
  const int cut = first + static_cast<int>(residuals.size());
  if (cut < end && tailTold != commandNotes->command &&
      !comparisonLink.predictive)
    tellUnscoredTail(first, cut, end);

  double logLikelihood =
      (lambda1 - 1.0) *
      logJacobianOf(comparisonLink, first, end, -kQovFailureValue);
  // Nothing measured from first on (as in every predictive run): only the
  // Jacobian term, as for an empty range.
  if (!residuals.empty()) {
    double residualPart = 0.0;
    if (!residualLogLikelihood(&residualPart)) return kQovFailureValue;
    logLikelihood += residualPart;
  }
  // An infinite or NaN total becomes the failure value rather than being negated.
  return std::isfinite(logLikelihood) ? -logLikelihood : kQovFailureValue;
}

// Repeated calls with the same command, cut and end return at once. tailTold is set only when a
// warning is printed, so a tail with no measurements never marks the command as told.
void QovBiasIDARLikelihoodEvaluation::tellUnscoredTail(int first, int cut,
                                                       int end) {
  if (tailCommand == commandNotes->command && tailCut == cut &&
      tailEnd == end)
    return;
  tailCommand = commandNotes->command;
  tailCut = cut;
  tailEnd = end;
  int unscored = 0;
  for (int r = cut; r < end; ++r) {
    // A row counts when its measurement is not NaN, even if the model value is what stopped the
    // run.
    if (!std::isnan(comparisonLink.measurementAt(r))) ++unscored;
  }
  if (unscored == 0) return;
  tailTold = commandNotes->command;
  const bool one = unscored == 1;
  std::printf(
      "[Warning]: %s scores only the rows up to the first without both a "
      "measured and a modelled value (row %d; the rows scored begin at row "
      "%d): the %d measured value%s of \"%s\" from row %d on %s left "
      "unscored.\n",
      describedAtStart().c_str(), cut, first, unscored, one ? "" : "s",
      comparisonLink.measurementName.c_str(), cut, one ? "is" : "are");
}

// Draws a bias for the measured block conditioned on its residuals, then runs the
// Ornstein-Uhlenbeck bias forward over every later row, adding the normal error only to the YBE
// series.
void QovBiasIDARLikelihoodEvaluation::createSampleSeries(
    QovSampleSeries* series) {
  if (series == nullptr || dataTable == nullptr) return;
  driverPort = driver.lookUp(dataTable, comparisonLink.modelName);
  if (driverPort == nullptr) return;

  // Position k is row k + 1; the last position has no row and stays 0.
  const size_t rows = static_cast<size_t>(std::max(dataTable->numRows(), 0));
  std::vector<double> y(rows), ytr(rows), yb(rows), ybtr(rows), ybe(rows),
      ybetr(rows), innovations(rows);
  // The measured block is the run of measured rows from the second row on;
  // every row after it is forecast, so a gap cannot misalign residuals,
  // inputs and positions.
  std::vector<double> residuals, measuredInputs, forecastInputs;
  bool measuredBlock = true;
  size_t k = 0;
  dataTable->setRow(0);
  while (dataTable->stepRow() >= 0) {
    const double modelled = comparisonLink.model();
    y[k] = modelled;
    ytr[k] = transform(modelled);
    // Once one row lacks its pair, measuredBlock stays false for every later row.
    measuredBlock = measuredBlock && comparisonLink.numeric();
    if (measuredBlock) {
      const double measured = comparisonLink.measurement();
      ybe[k] = measured;
      ybetr[k] = transform(measured);
      residuals.push_back(ybetr[k] - ytr[k]);
      measuredInputs.push_back(*driverPort);
    } else {
      forecastInputs.push_back(*driverPort);
    }
    ++k;
  }

  const double rho = std::exp(-beta);
  const size_t n = residuals.size();
  if (n > 0) {
    std::vector<double> z(n);
    // One standard normal value for each measured row; drawConditionalBias turns them into a bias
    // sample that matches the residuals.
    for (double& value : z) value = invnormdist(0.0, 1.0);
    std::vector<double> bias;
    // On failure nothing is written to *series, so none of the seven keys appears.
    if (!drawConditionalBias(measuredInputs, residuals, sigmaB2, beta, kappa,
                             pi, sigmaE2, kappaE, z, &bias)) {
      return;
    }
    for (size_t i = 0; i < n; ++i) {
      ybtr[i] = ytr[i] + bias[i];
      yb[i] = retransform(ybtr[i]);
      // Position 0 has no earlier bias, so its innovation stays 0.
      if (i == 0) continue;
      innovations[i] =
          (bias[i] - rho * bias[i - 1]) /
          std::sqrt(jumpVarianceOfB(sigmaB2, beta, kappa, pi,
                                    measuredInputs[i]));
    }
  }

  for (size_t j = 0; j < forecastInputs.size(); ++j) {
    const size_t g = n + j;
    // Before the first position the bias starts from 0.
    const double before = g > 0 ? ybtr[g - 1] - ytr[g - 1] : 0.0;
    const double jump =
        jumpVarianceOfB(sigmaB2, beta, kappa, pi, forecastInputs[j]);
    const double b = makeOUStep(before, jump, beta);
    // The measurement error goes only into YBE and YBEtr; YB and YBtr carry the bias alone.
    const double error = makeNoiseStep(sigmaE2, forecastInputs[j], kappaE);
    ybetr[g] = b + ytr[g] + error;
    ybe[g] = retransform(ybetr[g]);
    ybtr[g] = b + ytr[g];
    yb[g] = retransform(ybtr[g]);
    // Standardises the step against its mean rho*before and the jump deviation, in the same way as
    // the measured positions.
    innovations[g] = (b - rho * before) / std::sqrt(jump);
  }

  const std::string& column = comparisonLink.modelName;
  (*series)["Y_" + column] = std::move(y);
  (*series)["Ytr_" + column] = std::move(ytr);
  (*series)["YB_" + column] = std::move(yb);
  (*series)["YBtr_" + column] = std::move(ybtr);
  (*series)["YBE_" + column] = std::move(ybe);
  (*series)["YBEtr_" + column] = std::move(ybetr);
  (*series)["I_" + column] = std::move(innovations);
}
