// The AR(1) error model with skew exponential power innovations.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "datatable.h"
#include "errorlog.h"
#include "evaluatormethod.h"
#include "numberreader.h"

namespace {


}  // namespace

// Kurtosis 0 and skewness 1: the normal shape of the family. Location and
// scale stay at 0 and 1; the model scales the residual itself.
QovARSEPLikelihoodEvaluation::QovARSEPLikelihoodEvaluation()
    : sep(0.0, 1.0, 0) {
  // Any scale: where it is not positive the score takes 1. A kurtosis and
  // skewness the distribution has; a stationary autoregression.
  addRange("sigma_0", &sigma0, kQovAnyFinite);
  addRange("sigma_1", &sigma1, kQovNotNegative);
  addRange("beta", &beta, QovSettingRange{-1.0, true, 1.0, false});
  addRange("xi", &xi, kQovPositive);
  addRange("fi", &fi, QovSettingRange{-1.0, true, 1.0, true});
  addRange("mu", &mu, kQovAnyFinite);
  addRange("lambda_1", &lambda1, kQovAnyFinite);
  addRange("lambda_2", &lambda2, kQovAnyFinite);
}

void QovARSEPLikelihoodEvaluation::initDefaultParams() {
  sep.setBeta(0.0);
  sep.setXi(1.0);
  beta = 0.0;
  xi = 1.0;
  fi = 0.0;
  sigma0 = 1.0;
  sigma1 = 0.0;
  mu = 1.0;
  lambda1 = 1.0;
  lambda2 = 0.0;
  forgetJacobian();
}

void QovARSEPLikelihoodEvaluation::setParams(const QovSettingsMap& settings) {
  const std::string& column = comparisonLink.modelName;
  setParamValueFromMap(&sigma0, "sigma_0", &settings, column);
  setParamValueFromMap(&sigma1, "sigma_1", &settings, column);
  setParamValueFromMap(&beta, "beta", &settings, column);
  setParamValueFromMap(&xi, "xi", &settings, column);
  setParamValueFromMap(&fi, "fi", &settings, column);
  setParamValueFromMap(&mu, "mu", &settings, column);
  setParamValueFromMap(&lambda1, "lambda_1", &settings, column);
  setParamValueFromMap(&lambda2, "lambda_2", &settings, column);
}

// sigma_0 = 0 with sigma_1 > 0 is the purely proportional error; a scale
// that is never positive, or a negative constant part, is likely a slip.
std::vector<QovSettingFault> QovARSEPLikelihoodEvaluation::settingWarnings()
    const {
  if (followsParameter(&sigma0) || followsParameter(&sigma1)) return {};
  if (sigma0 < 0.0) {
    return {{"sigma_0",
             describedAtStart() + " has sigma_0=" + exactNumberText(sigma0) +
                 ": where the scale sigma_0 + sigma_1*max(BC(modelled), "
                 "0)^mu is not positive, the score uses the scale 1."}};
  }
  if (sigma0 == 0.0 && sigma1 == 0.0) {
    return {{"sigma_0", describedAtStart() +
                            " has sigma_0=0 and sigma_1=0: the scale is never "
                            "positive, so the score uses the scale 1 on "
                            "every row."}};
  }
  return {};
}

std::vector<std::string> QovARSEPLikelihoodEvaluation::sampleSeriesNames()
    const {
  const std::string& column = comparisonLink.modelName;
  return {"Y_" + column, "YB_" + column, "Ytr_" + column, "YBtr_" + column,
          "I_" + column};
}

double QovARSEPLikelihoodEvaluation::scale(double transformedModel) const {
  return sigma0 + sigma1 * std::pow(std::max(transformedModel, 0.0), mu);
}

double QovARSEPLikelihoodEvaluation::evaluate(int first, int end) {
  // The generator would keep its last skewness for one it cannot take.
  if (!startEvaluation() || !QovRandomSEPGenerator::isShape(beta, xi)) {
    return kQovFailureValue;
  }
  sep.setBeta(beta);
  sep.setXi(xi);
  if (!clampRows(&first, &end)) return kQovFailureValue;
  double logLikelihood =
      (lambda1 - 1.0) *
      logJacobianOf(comparisonLink, first, end, -kQovFailureValue);
  double previous = 0.0;  // residual of the last row with a pair
  for (int r = first; r < end; ++r) {
    if (!comparisonLink.numericAt(r)) continue;
    const double tModelled = transform(comparisonLink.modelAt(r));
    const double residual =
        transform(comparisonLink.measurementAt(r)) - tModelled;
    double s = scale(tModelled);
    if (s <= 0.0) s = 1.0;
    logLikelihood += sep.logLikeli((residual - fi * previous) / s) - std::log(s);
    previous = residual;
  }
  if (std::isnan(logLikelihood) || std::fabs(logLikelihood) > kQovFailureValue) {
    return kQovFailureValue;
  }
  return -logLikelihood;
}

// Rows with a measurement keep it and yield their innovation; the others
// get a simulated residual that carries the autocorrelation on.
void QovARSEPLikelihoodEvaluation::createSampleSeries(QovSampleSeries* series) {
  if (series == nullptr || dataTable == nullptr) return;
  if (!QovRandomSEPGenerator::isShape(beta, xi)) {
    qovPrintError("No series for %s: the innovations cannot have beta=%s "
                  "and xi=%s.",
                  comparisonLink.modelName.c_str(),
                  exactNumberText(beta).c_str(), exactNumberText(xi).c_str());
    return;
  }
  sep.setBeta(beta);
  sep.setXi(xi);
  double previous = 0.0;
  std::vector<double> y;
  std::vector<double> yb;
  std::vector<double> ytr;
  std::vector<double> ybtr;
  std::vector<double> innovations;
  dataTable->setRow(0);
  while (dataTable->stepRow() >= 0) {
    const double modelled = comparisonLink.model();
    const double tModelled = transform(modelled);
    y.push_back(modelled);
    ytr.push_back(tModelled);
    const double s = scale(tModelled);
    // Only an exact zero is replaced here; a negative scale is used as is.
    const double divisor = s == 0.0 ? 1.0 : s;
    double residual;
    if (comparisonLink.numeric()) {
      const double measured = comparisonLink.measurement();
      const double tMeasured = transform(measured);
      yb.push_back(measured);
      ybtr.push_back(tMeasured);
      residual = tMeasured - tModelled;
    } else {
      residual = s * sep.generate() + fi * previous;
      yb.push_back(retransform(tModelled + residual));
      ybtr.push_back(tModelled + residual);
    }
    innovations.push_back((residual - fi * previous) / divisor);
    previous = residual;
  }
  const std::string& column = comparisonLink.modelName;
  (*series)["Y_" + column] = std::move(y);
  (*series)["YB_" + column] = std::move(yb);
  (*series)["Ytr_" + column] = std::move(ytr);
  (*series)["YBtr_" + column] = std::move(ybtr);
  (*series)["I_" + column] = std::move(innovations);
}
