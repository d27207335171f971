// The oscillating error model: the residual as a damped oscillator driven
// by random kicks.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "datatable.h"
#include "evaluatormethod.h"
#include "outputfile.h"

namespace {

const char kDebugFile[] = "eval_debug.txt";
// The most sub-steps one gap may take: the count must fit an int.
const double kMaxSubSteps = 2147483647.0;

// x rounded to single precision; beyond the float range the conversion
// itself would be undefined, so it goes to the infinity of its sign.
double singlePrecision(double x) {
  if (x > FLT_MAX) return std::numeric_limits<double>::infinity();
  if (x < -FLT_MAX) return -std::numeric_limits<double>::infinity();
  return static_cast<double>(static_cast<float>(x));
}

}  // namespace

QovOscillatingErrorEvaluation::QovOscillatingErrorEvaluation()
    : normal(0.0, 1.0, 0) {
  // Without a driver the kicks scale with the input 1.
  driver.unnamedMeansOne = true;
  addRange("m", &m, kQovPositive);
  addRange("c", &c, kQovPositive);
  addRange("k", &k, kQovPositive);
  addRange("sigma", &sigma, kQovPositive);
}

void QovOscillatingErrorEvaluation::initDefaultParams() {
  c = 0.5;
  k = 1.0;
  sigma = 1.0;
  driver.name.clear();
  m = 1.0;
}

void QovOscillatingErrorEvaluation::setParams(const QovSettingsMap& settings) {
  const std::string& column = comparisonLink.modelName;
  setParamValueFromMap(&m, "m", &settings, column);
  setParamValueFromMap(&c, "c", &settings, column);
  setParamValueFromMap(&k, "k", &settings, column);
  setParamValueFromMap(&sigma, "sigma", &settings, column);
  setParamValueFromMap(&driver.name, "driver", &settings, column);
}

std::vector<std::string> QovOscillatingErrorEvaluation::sampleSeriesNames()
    const {
  const std::string& column = comparisonLink.modelName;
  return {"Y_" + column, "YP_" + column};
}

double QovOscillatingErrorEvaluation::rowTime() const {
  const double* port = dataTable->timePort();
  return port != nullptr ? *port : 0.0;
}

// From each run of measured rows the kick the oscillator needed is
// reconstructed by finite differences and scored by a normal density.
double QovOscillatingErrorEvaluation::evaluate(int first, int end) {
  // NaN parameters fail as well.
  if (!startEvaluation()) return kQovFailureValue;
  if (!clampRows(&first, &end)) return kQovFailureValue;
  driverPort = driver.lookUp(dataTable, comparisonLink.modelName);
  if (driverPort == nullptr) {
    noteFault(Fault::kNoDriver);
    return kQovFailureValue;
  }
  normal.setMean(0.0);
  normal.setStdev(sigma);

  // The evaluation needs nothing from the file: without it, it goes on
  // after a warning.
  QovOutputFile debug(kDebugFile);
  debug.warnOnly();
  debug.regularOnly();
  // Told once per command, for every comparison together.
  const bool told = commandNotes->debugFileTold == commandNotes->command;
  if (told) debug.quiet();
  if (debug.open()) {
    debug.put("t\tx\tv\ta\tkick\tloglik\tinput\tsigma\tm\tc\tk\n");
  }

  double xp = 0.0, xpp = 0.0;  // residuals of the last two measured rows
  double vp = 0.0;             // last velocity
  double up = 0.0, upp = 0.0;  // inputs of the last two measured rows
  double tp = 0.0;             // time of the last measured row
  double logLikelihood = 0.0;
  for (int r = first; r < end; ++r) {
    dataTable->setRow(r);
    if (!comparisonLink.numeric()) continue;
    const double e = comparisonLink.model() - comparisonLink.measurement();
    const double t = rowTime();
    const double u = *driverPort;
    double dt = t - tp;
    if (dt == 0.0) dt = 1.0;

    if (r != first) {
      const double v = (e - xp) / dt;
      // Written as the negation of the skip rule so that a missing (NaN)
      // input scores a NaN term and fails the run instead of vanishing.
      if (!(r <= first + 2 || upp <= 0.0)) {
        const double a = (v - vp) / dt;
        const double kick = m * a + (c + dt) * vp + k * xpp;
        const double term = normal.logLikeli(std::fabs(kick) / upp);
        logLikelihood += term;
        debug.print("%lf\t%lf\t%lf\t%lf\t%lf\t%lf\t%lf\t%lf\t%lf\t%lf\t%lf\n",
                    t, xpp, vp, a, kick, term, u, sigma, m, c, k);
      }
      vp = v;
    }
    upp = up;
    up = u;
    xpp = xp;
    xp = e;
    tp = t;
  }

  debug.print("\n\n*** Loglikelihood is:\t%lf\n\n", -logLikelihood);
  if (!debug.commit() && !told)
    commandNotes->debugFileTold = commandNotes->command;
  return -logLikelihood;
}

// Measured rows pin the displacement to their residual; the rows between
// them are simulated with one random kick per row, in sub-steps of at most
// a fiftieth of the undamped period.
void QovOscillatingErrorEvaluation::createSampleSeries(QovSampleSeries* series) {
  if (series == nullptr || dataTable == nullptr) return;
  driverPort = driver.lookUp(dataTable, comparisonLink.modelName);
  if (driverPort == nullptr) return;
  normal.setMean(0.0);
  normal.setStdev(1.0);
  const double hmax = 6.283185307179586 / std::sqrt(singlePrecision(k / m)) /
                      50.0;

  std::vector<double> y;
  std::vector<double> yp;
  double x = 0.0, v = 0.0, tp = 0.0;
  const int rows = dataTable->numRows();
  for (int r = 0; r < rows; ++r) {
    dataTable->setRow(r);
    const double t = rowTime();
    double dt = t - tp;
    const double modelled = comparisonLink.model();
    y.push_back(modelled);
    if (comparisonLink.numeric()) {
      const double measured = comparisonLink.measurement();
      yp.push_back(measured);
      const double e = measured - modelled;
      v = r == 0 ? 0.0 : (e - x) / dt;
      x = e;
    } else {
      const double steps = dt > hmax ? std::floor(dt / hmax) + 1.0 : 1.0;
      if (steps <= kMaxSubSteps) {
        dt /= steps;
        const double z = normal.generate();
        const double force = z * *driverPort * sigma;
        for (int i = 0; i < static_cast<int>(steps); ++i) {
          v += dt * (force - k * x - (c + dt) * v) / m;
          x += v * dt;
        }
      } else {
        // A gap that cannot be cut into countable sub-steps (zero step
        // bound, infinite time): the state after it is unknown.
        x = v = std::numeric_limits<double>::quiet_NaN();
      }
      yp.push_back(modelled + x);
    }
    tp = t;
  }
  const std::string& column = comparisonLink.modelName;
  (*series)["Y_" + column] = std::move(y);
  (*series)["YP_" + column] = std::move(yp);
}
