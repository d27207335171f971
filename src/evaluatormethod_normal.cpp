// The Nash-Sutcliffe and the normal likelihood error models.
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "datatable.h"
#include "evaluatormethod.h"

namespace {


// A value counts as extreme when it is NaN or infinite, or when it equals the failure value of
// either sign, so a term that has already collapsed to the failure sentinel is reported like an
// overflow.
bool isExtreme(double v) {
  return !std::isfinite(v) || v == kQovFailureValue || v == -kQovFailureValue;
}

}  // namespace

// ---- Nash-Sutcliffe ----

QovNSBoxCoxEvaluation::QovNSBoxCoxEvaluation() {
  // Both Box-Cox exponents are registered with a range that accepts any finite number, so the two
  // parameters are checked through addRange and not inside evaluate.
  addRange("lambda_1", &lambda1, kQovAnyFinite);
  addRange("lambda_2", &lambda2, kQovAnyFinite);
}

void QovNSBoxCoxEvaluation::initDefaultParams() {
  lambda1 = 1.0;
  lambda2 = 0.0;
}

void QovNSBoxCoxEvaluation::setParams(const QovSettingsMap& settings) {
  const std::string& column = comparisonLink.modelName;
  setParamValueFromMap(&lambda1, "lambda_1", &settings, column);
  setParamValueFromMap(&lambda2, "lambda_2", &settings, column);
}

double QovNSBoxCoxEvaluation::evaluate(int first, int end) {
  if (!startEvaluation()) return kQovFailureValue;
  // An empty or reversed row span scores 0 and returns before clampRows, so it is never reported
  // as a failure.
  if (first >= end) return 0.0;
  if (!clampRows(&first, &end)) return kQovFailureValue;

  double sum = 0.0;
  int count = 0;
  double measuredValue = 0.0;  // one of them, for the message
  // First pass: the mean of the transformed measurements over the rows that pass numericAt. The
  // second pass needs this mean for the total sum of squares.
  for (int r = first; r < end; ++r) {
    if (!comparisonLink.numericAt(r)) continue;
    measuredValue = comparisonLink.measurementAt(r);
    sum += transform(measuredValue);
    ++count;
  }
  const double mean = count > 0 ? sum / count : 0.0;

  double sse = 0.0;
  double sst = 0.0;
  for (int r = first; r < end; ++r) {
    if (!comparisonLink.numericAt(r)) continue;
    const double measured = transform(comparisonLink.measurementAt(r));
    const double residual = measured - transform(comparisonLink.modelAt(r));
    const double deviation = measured - mean;
    sse += residual * residual;
    sst += deviation * deviation;
  }
  // With no numeric rows, both sums are zero, and the score is 0 rather than the no-spread failure
  // below.
  if (count == 0) return 0.0;
  // Equal measurements leave no variance to explain: the efficiency is
  // undefined, and no optimiser may take it for a perfect fit.
  if (sst == 0.0) {
    // The warning is printed once per row span. Repeated evaluations of the same span stay silent,
    // and a different span prints it again.
    if (first != warnedFirst || end != warnedEnd) {
      printf("[Warning]: Nash-Sutcliffe efficiency for %s is undefined: "
             "every measured value of %s is equal.\n",
             comparisonLink.modelName.c_str(),
             comparisonLink.measurementName.c_str());
      warnedFirst = first;
      warnedEnd = end;
    }
    // Because sst is zero, every transformed measurement is equal, so the last one kept in
    // measuredValue stands for all of them.
    noteFault(Fault::kNoSpread, measuredValue);
    return kQovFailureValue;
  }
  // The ratio is one minus the efficiency. A perfect fit gives 0 and a fit no better than the mean
  // gives 1, so lower is better, as with the likelihood scores.
  return sse / sst;
}

// ---- Normal likelihood ----

QovNormalLikelihoodEvaluation::QovNormalLikelihoodEvaluation()
    : generator(0.0, 1.0, 0) {
  // Sigma must be positive, because startEvaluation is what refuses a zero or negative spread
  // before evaluate uses it.
  addRange("sigma", &sigma, kQovPositive);
  addRange("lambda_1", &lambda1, kQovAnyFinite);
  addRange("lambda_2", &lambda2, kQovAnyFinite);
  addRange("LOQ", &LOQ, kQovBelowInfinity);
}

void QovNormalLikelihoodEvaluation::initDefaultParams() {
  lambda1 = 1.0;
  lambda2 = 0.0;
  generator.setMean(0.0);
  sigma = 1.0;
  // The limit of quantification defaults to the negative failure value, so in practice every
  // measurement is above it and is scored as an uncensored point.
  LOQ = -kQovFailureValue;
  forgetJacobian();
}

void QovNormalLikelihoodEvaluation::setParams(const QovSettingsMap& settings) {
  const std::string& column = comparisonLink.modelName;
  setParamValueFromMap(&sigma, "sigma", &settings, column);
  setParamValueFromMap(&lambda1, "lambda_1", &settings, column);
  setParamValueFromMap(&lambda2, "lambda_2", &settings, column);
  setParamValueFromMap(&LOQ, "LOQ", &settings, column);
}

std::vector<std::string> QovNormalLikelihoodEvaluation::sampleSeriesNames()
    const {
  const std::string& column = comparisonLink.modelName;
  // These four names are the same keys that createSampleSeries fills.
  return {"Y_" + column, "YE_" + column, "Ytr_" + column, "YEtr_" + column};
}

double QovNormalLikelihoodEvaluation::pointLogLikelihood(int row,
                                                         double measured,
                                                         double modelled) {
  const double tMeasured = transform(measured);
  const double tModelled = transform(modelled);
  // The residual is taken on the Box-Cox scale, as modelled minus measured, and scored by the
  // generator's normal density. Its mean is 0 and its standard deviation was set to sigma by
  // evaluate.
  const double e = generator.logLikeli(tModelled - tMeasured);
  if (isExtreme(e)) {
    printf(
        "[Warning]: Log likelihood of point %d in %s (measured=%lf, "
        "modelled=%lf) is %lf\n",
        row, comparisonLink.modelName.c_str(), measured, modelled, e);
    printf("           BC(measured)=%lf, BC(modelled)=%lf\n", tMeasured,
           tModelled);
    printf("           lambda_1=%lf, lambda_2=%lf\n", lambda1, lambda2);
  }
  return e;
}

// A measurement at or below the limit of quantification only says that the
// true value is below it: the probability of that, not a density.
double QovNormalLikelihoodEvaluation::censoredLogLikelihood(int row,
                                                            double measured,
                                                            double modelled) {
  const double tLimit = transform(LOQ);
  const double tModelled = transform(modelled);
  // The limit's distance from the model, in units of sigma, on the transformed scale. For example,
  // a limit of 2, a model of 1 and sigma 0.5 give xi = 2.
  const double xi = (tLimit - tModelled) / sigma;
  const double e = lpnorm(xi);
  if (isExtreme(e)) {
    printf(
        "[Warning]: Log likelihood of point %d in %s (measured=%lf (<=LOQ), "
        "modelled=%lf) is %lf\n",
        row, comparisonLink.modelName.c_str(), measured, modelled, e);
    printf("           BC(measured)=%lf, BC(modelled)=%lf\n", tLimit,
           tModelled);
    printf("           lambda_1=%lf, lambda_2=%lf\n", lambda1, lambda2);
    printf("           sigma=%lf, xi=%lf, p(xi)=%lf, p(xi0)=%lf\n", sigma, xi,
           e, 0.0);
  }
  return e;
}

double QovNormalLikelihoodEvaluation::evaluate(int first, int end) {
  // No spread, or a negative one, describes no error distribution.
  if (!startEvaluation()) return kQovFailureValue;
  // The standard deviation must be set before any point is scored, because pointLogLikelihood
  // reads it from the generator.
  generator.setStdev(sigma);
  if (!clampRows(&first, &end)) return kQovFailureValue;
  // The Jacobian of the Box-Cox transform carries the density back to the original scale, weighted
  // by lambda_1 - 1. With the default lambda_1 = 1, this term is exactly zero.
  double logLikelihood =
      logJacobianOf(comparisonLink, first, end, LOQ) *
      (lambda1 - 1.0);
  for (int r = first; r < end; ++r) {
    if (!comparisonLink.numericAt(r)) continue;
    const double measured = comparisonLink.measurementAt(r);
    const double modelled = comparisonLink.modelAt(r);
    // The comparison is strict: a measurement equal to the limit is censored, not scored as a
    // point.
    logLikelihood += measured > LOQ
                         ? pointLogLikelihood(r, measured, modelled)
                         : censoredLogLikelihood(r, measured, modelled);
  }
  // The negated log likelihood is returned so that minimising the score maximises the likelihood.
  return -logLikelihood;
}

void QovNormalLikelihoodEvaluation::createSampleSeries(QovSampleSeries* series) {
  if (series == nullptr || dataTable == nullptr) return;
  // The generator's mean stays at the 0 set in initDefaultParams. Only the spread is refreshed
  // from sigma.
  generator.setStdev(sigma);
  std::vector<double> y;
  std::vector<double> ye;
  std::vector<double> ytr;
  std::vector<double> yetr;
  dataTable->setRow(0);
  while (dataTable->stepRow() >= 0) {
    const double modelled = comparisonLink.model();
    const double tModelled = transform(modelled);
    y.push_back(modelled);
    ytr.push_back(tModelled);
    if (comparisonLink.numeric()) {
      const double measured = comparisonLink.measurement();
      ye.push_back(measured);
      yetr.push_back(transform(measured));
    } else {
      // No measurement (or predictive mode): a realisation with sampled error.
      const double realisation = tModelled + generator.generate();
      yetr.push_back(realisation);
      ye.push_back(retransform(realisation));
    }
  }
  const std::string& column = comparisonLink.modelName;
  (*series)["Y_" + column] = std::move(y);
  (*series)["Ytr_" + column] = std::move(ytr);
  (*series)["YE_" + column] = std::move(ye);
  (*series)["YEtr_" + column] = std::move(yetr);
}
