// The quantile error models: they compare the distributions of the modelled
// and the measured values through a few sample quantiles, not time-matched
// pairs.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "datatable.h"
#include "evaluatormethod.h"

namespace {

// The quantile normal model's value for an impossible probability mass or
// density: 0.99 times the largest double.
const double kImpossibleMass = 0.99 * std::numeric_limits<double>::max();
const double kDefaultSpacing = 0.475;
// The spacings that leave at least one probability and at most 10001.
const QovSettingRange kSpacingRange = {1e-4, false, 0.5, false};
const unsigned short kQuantileType = 7;

// Type-7 quantiles of the ascending values at each probability.
void quantilesOf(const std::vector<double>& sorted,
                 const std::vector<double>& probs, std::vector<double>* out) {
  out->clear();
  for (const double p : probs) {
    out->push_back(quantile(sorted, p, kQuantileType, true));
  }
}

// The values without NaN, ascending (NaN has no place in an order).
std::vector<double> sortedValues(const std::vector<double>& values) {
  std::vector<double> sorted;
  sorted.reserve(values.size());
  for (const double v : values) {
    if (!std::isnan(v)) sorted.push_back(v);
  }
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

// Standard deviation of a sample quantile at probability p whose density
// is f, with sigma in place of one over the sample size.
double quantileStdev(double sigma, double p, double f) {
  return std::sqrt(sigma * p * (1.0 - p) / (f * f));
}

}  // namespace

// ---- Shared part ----

QovQuantileEvaluationBase::QovQuantileEvaluationBase() {
  addRange("quantspacing", &quantspacing, kSpacingRange);
}

void QovQuantileEvaluationBase::populateProbs() {
  probs.clear();
  if (!kSpacingRange.holds(quantspacing)) return;
  const int m = static_cast<int>(0.5 / quantspacing);
  for (int i = -m; i <= m; ++i) {
    const double p = quantspacing * i + 0.5;
    if (p > 0.0 && p < 1.0) probs.push_back(p);
  }
}

bool QovQuantileEvaluationBase::collectQuantiles(int first, int end,
                                                 bool transformed) {
  measuredValues.clear();
  modelledValues.clear();
  bool valid = true;
  for (int r = first; r < end; ++r) {
    if (!comparisonLink.numericAt(r)) continue;
    double measured = comparisonLink.measurementAt(r);
    double modelled = comparisonLink.modelAt(r);
    if (transformed) {
      measured = transform(measured);
      modelled = transform(modelled);
      if (std::isnan(measured) || std::isnan(modelled)) valid = false;
    }
    measuredValues.push_back(measured);
    modelledValues.push_back(modelled);
  }
  if (!valid) return false;
  std::sort(measuredValues.begin(), measuredValues.end());
  std::sort(modelledValues.begin(), modelledValues.end());
  quantilesOf(measuredValues, probs, &measuredQuantiles);
  quantilesOf(modelledValues, probs, &modelledQuantiles);
  return true;
}

// Quantiles at or below the limit say little each; the last of them is kept
// as the lower end of the compared range.
size_t QovQuantileEvaluationBase::startIndex(double limit) const {
  // The default, and -inf, censor nothing.
  if (!(LOQ > -kQovFailureValue)) return 0;
  const size_t n = measuredQuantiles.size();
  size_t below = 0;
  while (below < n && measuredQuantiles[below] <= limit) ++below;
  if (below == 0 || below == n) return 0;
  return below - 1;
}

// ---- Quantiles of the values themselves ----

void QovQuantileLikelihoodEvaluation::initDefaultParams() {
  QovNormalLikelihoodEvaluation::initDefaultParams();
  quantspacing = kDefaultSpacing;
  populateProbs();
}

void QovQuantileLikelihoodEvaluation::setParams(
    const QovSettingsMap& settings) {
  const std::string& column = comparisonLink.modelName;
  setParamValueFromMap(&sigma, "sigma", &settings, column);
  setParamValueFromMap(&LOQ, "LOQ", &settings, column);
  setParamValueFromMap(&quantspacing, "quantspacing", &settings, column);
  populateProbs();
}

std::vector<std::string> QovQuantileLikelihoodEvaluation::sampleSeriesNames()
    const {
  const std::string& column = comparisonLink.modelName;
  return {"Q_" + column, "QE_" + column, "Y_" + column};
}

double QovQuantileLikelihoodEvaluation::evaluate(int first, int end) {
  if (!startEvaluation()) return kQovFailureValue;
  // A spacing that was outside its range when the model was set up.
  if (probs.empty()) populateProbs();
  if (!clampRows(&first, &end)) return kQovFailureValue;
  if (!collectQuantiles(first, end, false)) return kQovFailureValue;
  if (modelledValues.empty()) {
    noteFault(Fault::kNoScoredRow);
    return kQovFailureValue;
  }
  const std::vector<double> f = density(modelledValues, modelledQuantiles);
  if (f.size() != probs.size()) return kQovFailureValue;

  // The transform is the identity here, so the limit applies as it stands.
  double logLikelihood = 0.0;
  for (size_t j = startIndex(LOQ); j < probs.size(); ++j) {
    generator.setMean(modelledQuantiles[j]);
    generator.setStdev(quantileStdev(sigma, probs[j], f[j]));
    logLikelihood += generator.logLikeli(measuredQuantiles[j]);
  }
  return -logLikelihood;
}

void QovQuantileLikelihoodEvaluation::createSampleSeries(
    QovSampleSeries* series) {
  if (series == nullptr || dataTable == nullptr) return;
  std::vector<double> y;
  dataTable->setRow(0);
  while (dataTable->stepRow() >= 0) y.push_back(comparisonLink.model());

  const std::vector<double> sorted = sortedValues(y);
  std::vector<double> q;
  quantilesOf(sorted, probs, &q);
  const std::vector<double> f = density(sorted, q);
  std::vector<double> qe;
  for (size_t j = 0; j < q.size(); ++j) {
    // Without a density estimate the quantile's spread is unknown.
    if (f.size() != q.size()) {
      qe.push_back(std::numeric_limits<double>::quiet_NaN());
      continue;
    }
    generator.setMean(q[j]);
    generator.setStdev(quantileStdev(sigma, probs[j], f[j]));
    qe.push_back(generator.generate());
  }

  const std::string& column = comparisonLink.modelName;
  (*series)["Y_" + column] = std::move(y);
  (*series)["Q_" + column] = std::move(q);
  (*series)["QE_" + column] = std::move(qe);
}

// ---- Quantiles on the Box-Cox scale ----

void QovQuantileNormalLikelihoodEvaluation::initDefaultParams() {
  QovNormalLikelihoodEvaluation::initDefaultParams();
  quantspacing = kDefaultSpacing;
  populateProbs();
}

void QovQuantileNormalLikelihoodEvaluation::setParams(
    const QovSettingsMap& settings) {
  const std::string& column = comparisonLink.modelName;
  setParamValueFromMap(&sigma, "sigma", &settings, column);
  setParamValueFromMap(&lambda1, "lambda_1", &settings, column);
  setParamValueFromMap(&lambda2, "lambda_2", &settings, column);
  setParamValueFromMap(&LOQ, "LOQ", &settings, column);
  setParamValueFromMap(&quantspacing, "quantspacing", &settings, column);
  populateProbs();
}

std::vector<std::string>
QovQuantileNormalLikelihoodEvaluation::sampleSeriesNames() const {
  const std::string& column = comparisonLink.modelName;
  return {"Q_" + column,  "Qtr_" + column, "QE_" + column,
          "QEtr_" + column, "Y_" + column,  "Ytr_" + column};
}

double QovQuantileNormalLikelihoodEvaluation::evaluate(int first, int end) {
  if (!startEvaluation()) return kQovFailureValue;
  if (probs.empty()) populateProbs();
  generator.setStdev(sigma);
  if (!clampRows(&first, &end)) return kQovFailureValue;
  if (!collectQuantiles(first, end, true)) return kQovFailureValue;
  const size_t n = probs.size();
  const size_t s = startIndex(transform(LOQ));
  const std::vector<double>& qm = measuredQuantiles;
  const std::vector<double>& qd = modelledQuantiles;

  // The Jacobian belongs to the original scale of the scored measured
  // quantiles.
  originalQuantiles.clear();
  for (const double q : qm) originalQuantiles.push_back(retransform(q));
  double logLikelihood =
      logJacobianOfQuantiles(originalQuantiles, s, comparisonLink, first, end,
                             LOQ) *
      (lambda1 - 1.0);

  // Each measured quantile lies between its measured neighbours: the
  // density at it is truncated to that interval.
  for (size_t j = s; j < n; ++j) {
    const double upper = j + 1 < n ? pnorm((qm[j + 1] - qd[j]) / sigma) : 1.0;
    const double lower = j > s ? pnorm((qm[j - 1] - qd[j]) / sigma) : 0.0;
    const double mass = upper - lower;
    generator.setMean(qd[j]);
    const double density = generator.logLikeli(qm[j]);
    if (!(mass > 0.0) || std::isinf(density)) return kImpossibleMass;
    logLikelihood += density - std::log(mass);
  }
  return -logLikelihood;
}

void QovQuantileNormalLikelihoodEvaluation::createSampleSeries(
    QovSampleSeries* series) {
  if (series == nullptr || dataTable == nullptr) return;
  std::vector<double> y;
  std::vector<double> ytr;
  dataTable->setRow(0);
  while (dataTable->stepRow() >= 0) {
    const double modelled = comparisonLink.model();
    y.push_back(modelled);
    ytr.push_back(transform(modelled));
  }

  std::vector<double> q;
  std::vector<double> qtr;
  quantilesOf(sortedValues(y), probs, &q);
  quantilesOf(sortedValues(ytr), probs, &qtr);

  // Gibbs sweeps: each quantile drawn around its modelled value, truncated
  // between its current neighbours, so the realisation stays ordered.
  const int kSweeps = 501;
  const size_t n = qtr.size();
  std::vector<double> qetr = qtr;
  for (int sweep = 0; sweep < kSweeps; ++sweep) {
    for (size_t j = 0; j < n; ++j) {
      const double* lower = j > 0 ? &qetr[j - 1] : nullptr;
      const double* upper = j + 1 < n ? &qetr[j + 1] : nullptr;
      qetr[j] = rtnorm(qtr[j], sigma, lower, upper);
    }
  }
  std::vector<double> qe;
  qe.reserve(n);
  for (const double v : qetr) qe.push_back(retransform(v));

  const std::string& column = comparisonLink.modelName;
  (*series)["Y_" + column] = std::move(y);
  (*series)["Ytr_" + column] = std::move(ytr);
  (*series)["Q_" + column] = std::move(q);
  (*series)["Qtr_" + column] = std::move(qtr);
  (*series)["QE_" + column] = std::move(qe);
  (*series)["QEtr_" + column] = std::move(qetr);
}
