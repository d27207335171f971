// Sensitivity analyses of one data-table column against the plain parameter
// values: the local one perturbs each value in turn, the regional one draws
// all of them at random and splits the variance of the column.
//
// Both run the network hundreds of times. Column names and ports are
// resolved before the runs and the target's value vector is read through a
// pointer that stays valid for as long as its column exists, so a run costs
// the simulation and one copy of the column.
//
// The base run of the target is kept in memory rather than in a column of
// the table: pre- and post-run scripts read the table back from a file whose
// header splits at blanks, so a column named "target base" would make every
// run after the base run fail.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "datatable.h"
#include "errorlog.h"
#include "escapetext.h"
#include "filter.h"
#include "link.h"
#include "model.h"
#include "numberreader.h"
#include "outputfile.h"
#include "sampleutils.h"
#include "seriesinterface.h"
#include "setup.h"
#include "solver.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
// Local regression span of the regional analysis.
const double kLoessSpan = 0.25;
// Hyndman-Fan type of the quantile points.
const unsigned short kQuantileType = 7;

// A sensitivity function as it goes into a report. One that depends on a
// failed run has no rank and no correlations.
struct QovSensitivityFunction {
  std::string name;
  const std::vector<double>* values;  // indexed by row
  bool failed;
};

double valueAt(const std::vector<double>& values, int row) {
  return row >= 0 && static_cast<size_t>(row) < values.size() ? values[row]
                                                              : kNaN;
}

// factor * 100 truncated toward zero and printed whole; "%d" of a cast
// would overflow for large factors.
void printPercent(QovOutputFile& f, double factor) {
  // + 0.0 turns a truncated -0 into 0.
  f.print("%.0f", std::trunc(factor * 100.0) + 0.0);
}

// The time of a row for the function tables: nothing without a time column.
void printTime(QovOutputFile& f, const std::vector<double>* time, int row) {
  if (time != nullptr) f.print("%lf", valueAt(*time, row));
}

// Ranks (root mean square over the rows) and the correlation matrix of the
// functions, the middle of both reports.
void writeRanksAndCorrelations(
    QovOutputFile& f, const std::vector<QovSensitivityFunction>& functions) {
  f.print("\nSensitivity ranks:\n");
  for (const QovSensitivityFunction& function : functions) {
    const double rows = static_cast<double>(function.values->size());
    f.print("%s\t", function.name.c_str());
    writeReportValue(f, function.failed
                            ? kNaN
                            : std::sqrt(sumsquares(function.values) / rows));
    f.print("\n");
  }

  const size_t n = functions.size();
  std::vector<double> matrix(n * n, 1.0);
  for (size_t i = 0; i < n; ++i) {
    if (functions[i].failed) matrix[i * n + i] = kNaN;
    for (size_t j = i + 1; j < n; ++j) {
      const double r =
          functions[i].failed || functions[j].failed
              ? kNaN
              : correlation(functions[i].values, functions[j].values);
      matrix[i * n + j] = r;
      matrix[j * n + i] = r;
    }
  }
  f.print("\nCorrelation matrix between sensitivity functions:\n");
  for (const QovSensitivityFunction& function : functions) {
    f.print("\t%s", function.name.c_str());
  }
  f.print("\n");
  for (size_t i = 0; i < n; ++i) {
    f.print("%s", functions[i].name.c_str());
    for (size_t j = 0; j < n; ++j) {
      f.put("\t");
      writeReportValue(f, matrix[i * n + j]);
    }
    f.print("\n");
  }
}

// "SENSLOC_" + target + "_" + parameter + "_" + factor as "%g" writes it.
std::vector<std::string> sensitivityColumnNames(
    const std::string& target, const std::vector<std::string>& names,
    double factor) {
  char factorText[32];
  std::snprintf(factorText, sizeof factorText, "%g", factor);
  std::vector<std::string> columns;
  columns.reserve(names.size());
  for (const std::string& name : names) {
    columns.push_back("SENSLOC_" + target + "_" + name + "_" + factorText);
  }
  return columns;
}

// Indexes that order values ascending, NaN last, ties in their order.
std::vector<size_t> ascendingOrder(const std::vector<double>& values) {
  std::vector<size_t> order(values.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&values](size_t a, size_t b) {
    return !std::isnan(values[a]) &&
           (std::isnan(values[b]) || values[a] < values[b]);
  });
  return order;
}

// One parameter's draws of the successful runs, ordered ascending, with the
// run of each draw and the quantile points that the regression is read at.
struct QovOrderedDraws {
  std::vector<double> x;
  std::vector<size_t> run;
  std::vector<double> quantilePoints;
};

QovOrderedDraws orderDraws(const std::vector<double>& draws,
                           const std::vector<int>& succeeded, int nq) {
  std::vector<double> kept;
  kept.reserve(succeeded.size());
  for (const int attempt : succeeded) kept.push_back(draws[attempt]);
  QovOrderedDraws ordered;
  ordered.run = ascendingOrder(kept);
  ordered.x.reserve(kept.size());
  for (const size_t s : ordered.run) ordered.x.push_back(kept[s]);
  ordered.quantilePoints.reserve(nq);
  for (int j = 0; j < nq; ++j) {
    ordered.quantilePoints.push_back(quantile(
        ordered.x, (j + 0.5) / nq, kQuantileType, true));
  }
  return ordered;
}

// True when every value that is a number is the same.
bool doesNotVary(const std::vector<double>& values) {
  const double* first = nullptr;
  for (const double& x : values) {
    if (std::isnan(x)) continue;
    if (first == nullptr) {
      first = &x;
    } else if (x != *first) {
      return false;
    }
  }
  return true;
}

// Progress of one attempt: its number, or one hyphen per digit of it when
// the run failed.
void printAttempt(int attempt, bool succeeded) {
  if (succeeded) {
    std::printf(" %d", attempt);
    return;
  }
  std::putchar(' ');
  for (int rest = attempt; rest > 0; rest /= 10) std::putchar('-');
}

// Writes values back into the column row by row through its port, so the
// column keeps its place, its port and the links that write into it.
void restoreColumn(QovDataTable& table, const std::string& name,
                   const std::vector<double>& values) {
  double* port = table.portForColumn(name);
  if (port == nullptr) return;
  table.setRow(0);
  for (int r = table.currentRow; r >= 0; r = table.stepRow()) {
    if (static_cast<size_t>(r) < values.size()) *port = values[r];
  }
}

// Every row of the column through its port.
void fillColumn(QovDataTable& table, const std::string& name, double value) {
  double* port = table.portForColumn(name);
  if (port == nullptr) return;
  table.setRow(0);
  for (int r = table.currentRow; r >= 0; r = table.stepRow()) *port = value;
}

// "1-3, 7": the rows, ascending, with runs of consecutive rows joined.
std::string rowList(const std::vector<int>& rows) {
  std::string text;
  for (size_t i = 0; i < rows.size();) {
    size_t last = i;
    while (last + 1 < rows.size() && rows[last + 1] == rows[last] + 1) ++last;
    if (!text.empty()) text += ", ";
    text += std::to_string(rows[i]);
    if (last > i) text += "-" + std::to_string(rows[last]);
    i = last + 1;
  }
  return text;
}

// "row 3" or "rows 1-2, 5".
std::string rowsText(const std::vector<int>& rows) {
  return (rows.size() == 1 ? "row " : "rows ") + rowList(rows);
}

// True when x carries no correct digit: it lies below the integrator's
// absolute error tolerance. NaN is not below.
bool belowAccuracy(double x, double accuracy) {
  return std::fabs(x) < accuracy;
}

// True when the target at the current row lies below the accuracy in the
// base run or in a perturbed run that succeeded.
bool targetBelowAccuracy(double base, const std::vector<double*>& ports,
                         const std::vector<bool>& failed, double accuracy) {
  if (belowAccuracy(base, accuracy)) return true;
  for (size_t k = 0; k < ports.size(); ++k) {
    if (ports[k] != nullptr && !failed[k] &&
        belowAccuracy(*ports[k], accuracy))
      return true;
  }
  return false;
}

// Relative change of the target over relative change of the parameter in
// every sensitivity column, from row 1 on; row 0 is never simulated and
// keeps the target's value. A row where the target lies below the solver's
// absolute accuracy, in the base run or a perturbed one, holds integration
// noise rather than an effect (a target of 0 in both runs has no relative
// change at all): every function is NaN there, row 0 included, so that it
// enters neither the ranks nor the correlations. So is a row where the
// base value is NaN, and any other change that is not a finite number.
// The rows are named in one warning unless quiet.
void toRelativeChanges(QovDataTable& table, const std::vector<double*>& ports,
                       const std::vector<bool>& failed,
                       const std::vector<double>& base, double factor,
                       double accuracy, const std::string& target,
                       bool quiet) {
  std::vector<int> noiseRows;
  std::vector<int> nanRows;
  table.setRow(0);
  for (int r = table.currentRow; r >= 0; r = table.stepRow()) {
    const double b = valueAt(base, r);
    if (targetBelowAccuracy(b, ports, failed, accuracy)) {
      noiseRows.push_back(r);
      for (double* port : ports) {
        if (port != nullptr) *port = kNaN;
      }
      continue;
    }
    if (r == 0) continue;
    if (std::isnan(b)) nanRows.push_back(r);
    for (double* port : ports) {
      if (port == nullptr) continue;
      const double change = ((*port - b) / b) / factor;
      *port = std::isfinite(change) ? change : kNaN;
    }
  }
  if (quiet || ports.empty() || (noiseRows.empty() && nanRows.empty()))
    return;
  std::string where;
  if (!noiseRows.empty()) {
    where = "below the solver's absolute accuracy " +
            exactNumberText(accuracy) +
            " in the base run or a perturbed one at " + rowsText(noiseRows) +
            ", where its relative change is integration noise (or, at 0, "
            "undefined)";
  }
  if (!nanRows.empty()) {
    where += (where.empty() ? "" : ", and ") +
             std::string("NaN in the base run at ") + rowsText(nanRows);
  }
  std::printf("[Warning]: Relative sensitivity of %s: the target is %s: "
              "written as NaN and left out of the ranks and "
              "correlations.\n",
              target.c_str(), where.c_str());
}

// True when some perturbed run succeeded and none of those that did left
// the target other than the base run left it, after row 0, which no run
// fills. A NaN the base run left counts as unchanged when it stays NaN.
bool noRunChangedTarget(const QovDataTable& table,
                        const std::vector<std::string>& columns,
                        const std::vector<bool>& failed,
                        const std::vector<double>& base) {
  bool anyRun = false;
  for (size_t k = 0; k < columns.size(); ++k) {
    const std::vector<double>* values = table.vectorForColumn(columns[k]);
    if (failed[k] || values == nullptr) continue;
    anyRun = true;
    for (size_t r = 1; r < values->size(); ++r) {
      const double now = (*values)[r];
      const double before = valueAt(base, static_cast<int>(r));
      if (now != before && !(std::isnan(now) && std::isnan(before)))
        return false;
    }
  }
  return anyRun;
}

void writeLocalReport(QovOutputFile& f, const std::string& target,
                      double factor, const QovDataTable& table, int numRows,
                      const std::vector<QovSensitivityFunction>& functions) {
  f.print("LOCAL SENSITIVITY TEST for %s\nParamater perturbation=",
          target.c_str());
  printPercent(f, factor);
  f.print("%%\n");
  writeRanksAndCorrelations(f, functions);

  f.print("\nLocal sensitivity functions:\n");
  const std::string timeName = table.timeColumn();
  f.print("%s", timeName.c_str());
  for (const QovSensitivityFunction& function : functions) {
    f.print("\t%s", function.name.c_str());
  }
  f.print("\n");
  const std::vector<double>* time = table.vectorForColumn(timeName);
  for (int r = 0; r < numRows; ++r) {
    printTime(f, time, r);
    for (const QovSensitivityFunction& function : functions) {
      f.put("\t");
      writeReportValue(f, valueAt(*function.values, r));
    }
    f.print("\n");
  }
}

// rounds draws per parameter, lognormal with the value as mean and factor
// times it as standard deviation. A value <= 0 draws NaN.
// Fills draws, one vector per value, allocated by the caller.
void drawParameterSets(const std::vector<double>& values, double factor,
                       std::vector<std::vector<double>>* draws) {
  QovRandomLogNormalGenerator generator(0.0, 1.0, 0);
  for (size_t i = 0; i < values.size(); ++i) {
    generator.setMean(values[i]);
    generator.setStdev(factor * values[i]);
    for (double& draw : (*draws)[i]) draw = generator.generate();
  }
}

// Per row, the total variance of the target across the runs and the part
// of it that each parameter explains.
struct QovVarianceSplit {
  std::vector<double> total;                   // by row
  std::vector<std::vector<double>> explained;  // by parameter, then row
  bool varies = false;  // the target varies at some row
  // Rows after row 0 where the target is NaN in every run.
  std::vector<int> noValueRows;
};

bool allNaN(const std::vector<double>& values) {
  return std::all_of(values.begin(), values.end(),
                     [](double x) { return std::isnan(x); });
}

// results: the target column of every successful run; succeeded: the
// attempt (index into draws) of each of them.
QovVarianceSplit splitVariance(const std::vector<std::vector<double>>& draws,
                               const std::vector<int>& succeeded,
                               const std::vector<std::vector<double>>& results,
                               int numRows) {
  const size_t n = draws.size();
  const int N = static_cast<int>(results.size());
  const int nq = static_cast<int>(std::sqrt(static_cast<double>(N))) + 1;
  std::vector<QovOrderedDraws> ordered;
  ordered.reserve(n);
  for (const std::vector<double>& parameterDraws : draws) {
    ordered.push_back(orderDraws(parameterDraws, succeeded, nq));
  }

  QovVarianceSplit split;
  split.total.assign(numRows, 0.0);
  split.explained.assign(n, std::vector<double>(numRows, 0.0));
  std::vector<double> y(N);
  std::vector<double> yOrdered(N);
  for (int r = 0; r < numRows; ++r) {
    for (int s = 0; s < N; ++s) y[s] = valueAt(results[s], r);
    // Nothing to explain where the target does not vary, as in row 0,
    // which no run fills. Tested apart because the mean of equal values is
    // not exact, which would leave a variance of rounding noise.
    if (doesNotVary(y)) {
      if (r > 0 && allNaN(y)) split.noValueRows.push_back(r);
      continue;
    }
    split.varies = true;
    split.total[r] = variance(&y);
    for (size_t i = 0; i < n; ++i) {
      const QovOrderedDraws& x = ordered[i];
      for (int s = 0; s < N; ++s) yOrdered[s] = y[x.run[s]];
      const std::vector<double> fit =
          loess(&x.x, &yOrdered, &x.quantilePoints, kLoessSpan);
      split.explained[i][r] = variance(&fit);
    }
  }
  return split;
}

void writeRegionalReport(QovOutputFile& f, const std::string& target,
                         double factor, const QovDataTable& table,
                         const std::vector<std::string>& names,
                         const QovVarianceSplit& split) {
  f.print("VARIANCE-BASED REGIONAL SENSITIVITY TEST for %s\n"
          "Parameter sampling distribution: lognormal with ",
          target.c_str());
  printPercent(f, factor);
  f.print("%% stdev\n");
  // Ranks and correlations come from the explained variances.
  std::vector<QovSensitivityFunction> functions;
  functions.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    functions.push_back({names[i], &split.explained[i], false});
  }
  writeRanksAndCorrelations(f, functions);

  f.print("\nRegional sensitivity functions:\n");
  const std::string timeName = table.timeColumn();
  f.print("%s\tVAR", timeName.c_str());
  for (const std::string& name : names) f.print("\t%s", name.c_str());
  f.print("\n");
  const std::vector<double>* time = table.vectorForColumn(timeName);
  for (size_t r = 0; r < split.total.size(); ++r) {
    const double total = split.total[r];
    printTime(f, time, static_cast<int>(r));
    f.put("\t");
    writeReportValue(f, total);
    // The correlation ratio of the target on each parameter.
    for (const std::vector<double>& explained : split.explained) {
      f.put("\t");
      writeReportValue(f, total == 0.0 ? 0.0 : std::sqrt(explained[r] / total));
    }
    f.print("\n");
  }
}

// No run could fill a column that is not there.
bool targetIsColumn(const QovDataTable& table, const char* analysis,
                    const std::string& target) {
  if (table.vectorForColumn(target) != nullptr) return true;
  qovPrintError("%s sensitivity analysis failed: column %s does not "
                "exist.",
                analysis, target.c_str());
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Both analyses

bool QovModelLayout::runMayFillColumn(const std::string& column) const {
  if (hasScripts()) return true;
  const double* port = data != nullptr ? data->portForColumn(column) : nullptr;
  for (const QovLink& link : dataLinks) {
    if (port != nullptr && link.dest == port) return true;
  }
  for (const std::unique_ptr<QovFilter>& filter : filters) {
    if (filter->destinationColumn() == column) return true;
  }
  if (series != nullptr) {
    for (const QovSeriesMap& link : series->links()) {
      if (!link.output && link.columnName == column) return true;
    }
  }
  return false;
}

void QovModelLayout::warnTargetUnchanged(const char* analysis,
                                         const std::string& target,
                                         const char* runs,
                                         const char* consequence) const {
  const std::string why =
      runMayFillColumn(target)
          ? std::string("took the same values in ") + runs
          : "is a column of the data file that no <connection>, <filter>, "
            "[srcseries] or <script> writes, so no run changes it";
  std::printf("[Warning]: %s sensitivity analysis: the target %s %s: %s.\n",
              analysis, qovEscapeText(target).c_str(), why.c_str(),
              consequence);
}

// ---------------------------------------------------------------------------
// Local analysis

bool QovModelLayout::localSensitivityAnalysis(double factor,
                                              const std::string& target,
                                              const std::string& outFile) {
  if (validity() < kRunnable) {
    qovPrintErrorText("Local sensitivity analysis failed: setup is not "
                      "valid to run.");
    return false;
  }
  if (!targetIsColumn(*data, "Local", target)) return false;
  // Without the checks of the base run the perturbed runs would be set
  // against whatever an earlier run left in the table.
  bool baseSucceeded = false;
  if (!run(&baseSucceeded)) {
    qovPrintErrorText("Local sensitivity analysis failed: the base run "
                      "was refused.");
    return false;
  }
  if (!baseSucceeded) {
    std::printf("[Warning]: Local sensitivity analysis: the base run failed "
                "(%s): every sensitivity is written as NaN.\n",
                runFailureReason().c_str());
  }
  const std::vector<double>* targetValues = data->vectorForColumn(target);
  const bool hasBase = targetValues != nullptr;
  const std::vector<double> base =
      hasBase ? *targetValues : std::vector<double>();

  const int numRows = data->numRows();
  const std::vector<double> values = parameters->plainValues();
  const std::vector<std::string> names = parameters->namesForPlainValues();
  const size_t n = std::min(values.size(), names.size());
  const std::vector<std::string> columns =
      sensitivityColumnNames(target, names, factor);

  std::vector<double*> ports(n, nullptr);
  std::vector<bool> failed(n, !baseSucceeded);
  std::vector<double> perturbed = values;
  for (size_t k = 0; k < n; ++k) {
    perturbed[k] = values[k] * (factor + 1.0);
    parameters->setPlainValues(perturbed);
    if (!runmodel(nullptr, nullptr)) {
      failed[k] = true;
      std::printf("[Warning]: Local sensitivity analysis: the run with "
                  "%s=%g failed (%s): its sensitivity is written as NaN.\n",
                  names[k].c_str(), perturbed[k], runFailureReason().c_str());
    }
    perturbed[k] = values[k];
    data->copyColumn(target, columns[k], true);
    ports[k] = data->portForColumn(columns[k]);
  }

  const bool unchanged = noRunChangedTarget(*data, columns, failed, base);
  if (unchanged) {
    warnTargetUnchanged("Local", target,
                        "the base run and every perturbed run",
                        "every sensitivity after row 0 is 0 or undefined, "
                        "and the ranks show only its row-0 value");
  }
  if (hasBase) {
    toRelativeChanges(*data, ports, failed, base, factor,
                      solver->absoluteAccuracy(), target, unchanged);
    for (size_t k = 0; k < n; ++k) {
      if (failed[k]) fillColumn(*data, columns[k], kNaN);
    }
  } else {
    qovPrintErrorText("Data error, only absolute sensitivity results were "
                      "saved.");
  }

  std::vector<QovSensitivityFunction> functions;
  for (size_t k = 0; k < n; ++k) {
    const std::vector<double>* function = data->vectorForColumn(columns[k]);
    if (function == nullptr) {
      qovPrintError("Data error, %s was skipped from the evaluation of "
                    "sensitivity functions.",
                    names[k].c_str());
      continue;
    }
    functions.push_back({names[k], function, failed[k]});
  }

  QovOutputFile file(outFile);
  bool written = file.open();
  if (written) {
    writeLocalReport(file, target, factor, *data, numRows, functions);
    written = file.commit();
  } else {
    qovPrintError("Failed to create %s.", outFile.c_str());
  }

  parameters->setPlainValues(values);
  if (hasBase) restoreColumn(*data, target, base);
  for (const std::string& column : columns) data->deleteColumn(column);
  const long failedRuns = std::count(failed.begin(), failed.end(), true) +
                          (baseSucceeded ? 0 : 1);
  if (failedRuns > 0) {
    qovPrintError("Local sensitivity analysis: %ld of %zu runs "
                  "failed, and what depends on them is NaN.",
                  failedRuns, n + 1);
  }
  return written && failedRuns == 0;
}

// ---------------------------------------------------------------------------
// Regional analysis

namespace {

// The draws whose runs failed are left out of the analysis: how many, and
// the first few of them with their values.
void printLeftOutDraws(const std::vector<std::string>& names,
                       const std::vector<std::vector<double>>& draws,
                       const std::vector<int>& succeeded, int rounds) {
  const size_t kListed = 3;
  std::string listed;
  size_t count = 0;
  size_t next = 0;  // into succeeded, which is in attempt order
  for (int attempt = 0; attempt < rounds; ++attempt) {
    if (next < succeeded.size() && succeeded[next] == attempt) {
      ++next;
      continue;
    }
    if (count++ >= kListed) continue;
    listed += listed.empty() ? " #" : "; #";
    listed += std::to_string(attempt + 1) + " (";
    for (size_t i = 0; i < names.size() && i < draws.size(); ++i) {
      char value[64];
      std::snprintf(value, sizeof value, "=%g", draws[i][attempt]);
      listed += (i > 0 ? ", " : "") + names[i] + value;
    }
    listed += ")";
  }
  const std::string more =
      count > kListed ? "; and " + std::to_string(count - kListed) + " more"
                      : std::string();
  std::printf("[Warning]: Regional sensitivity analysis: %zu of %d draws "
              "were left out because their runs failed:%s%s.\n",
              count, rounds, listed.c_str(), more.c_str());
}

}  // namespace

bool QovModelLayout::regionalSensitivityAnalysis(double factor,
                                                 const std::string& target,
                                                 const std::string& outFile,
                                                 int rounds) {
  if (validity() < kRunnable) {
    qovPrintErrorText("Regional sensitivity analysis failed: setup is not "
                      "valid to run.");
    return false;
  }
  if (!targetIsColumn(*data, "Regional", target)) return false;
  const int numRows = data->numRows();
  const std::vector<double> values = parameters->plainValues();
  const std::vector<std::string> names = parameters->namesForPlainValues();
  const size_t n = std::min(values.size(), names.size());
  rounds = std::max(rounds, 0);
  // Allocated before anything runs: a request too large for memory fails
  // before it has changed anything.
  std::vector<int> succeeded;
  std::vector<std::vector<double>> results;
  succeeded.reserve(rounds);
  results.reserve(rounds);
  std::vector<std::vector<double>> draws(n, std::vector<double>(rounds));
  std::vector<double> set(n);

  if (!run()) {
    qovPrintErrorText("Regional sensitivity analysis failed: the base run "
                      "was refused.");
    return false;
  }
  // Stays valid through every run: columns keep their value vectors.
  const std::vector<double>* targetValues = data->vectorForColumn(target);
  const std::vector<double> base = *targetValues;
  drawParameterSets(std::vector<double>(values.begin(), values.begin() + n),
                    factor, &draws);

  // Attempt a uses draw a of every parameter; a failed run drops its draws.
  std::printf("Making random simulations...");
  int failed = 0;
  for (int attempt = 0; attempt < rounds; ++attempt) {
    for (size_t i = 0; i < n; ++i) set[i] = draws[i][attempt];
    parameters->setPlainValues(set);
    const bool ok = runmodel(nullptr, nullptr);
    printAttempt(attempt + 1, ok);
    if (ok) {
      succeeded.push_back(attempt);
      results.push_back(*targetValues);
    } else {
      ++failed;
    }
  }
  std::printf("\nReady\n");
  if (failed > 0) {
    std::printf("%d numerically unstable solutions were omitted (~%d%%).\n",
                failed, static_cast<int>(100LL * failed / rounds));
    printLeftOutDraws(names, draws, succeeded, rounds);
  }
  parameters->setPlainValues(values);
  restoreColumn(*data, target, base);

  bool written = false;
  if (results.empty()) {
    qovPrintErrorText("Regional sensitivity analysis failed: no "
                      "simulation succeeded.");
  } else if (results.size() < 2) {
    qovPrintErrorText("Regional sensitivity analysis failed: only one "
                      "simulation succeeded, and a variance needs two.");
  } else {
    std::printf("Analysing variance...");
    const QovVarianceSplit split =
        splitVariance(draws, succeeded, results, numRows);
    std::printf("\tReady.\n");
    if (!split.varies) {
      warnTargetUnchanged("Regional", target.c_str(), "every run",
                          "every sensitivity is 0");
    } else if (!split.noValueRows.empty()) {
      std::printf("[Warning]: Regional sensitivity analysis: the target %s "
                  "is NaN in every run at %s %s: its sensitivities there are "
                  "written as 0.\n",
                  qovEscapeText(target).c_str(),
                  split.noValueRows.size() == 1 ? "row" : "rows",
                  rowList(split.noValueRows).c_str());
    }
    QovOutputFile file(outFile);
    if (file.open()) {
      writeRegionalReport(file, target, factor, *data,
                          std::vector<std::string>(names.begin(),
                                                   names.begin() + n),
                          split);
      written = file.commit();
    } else {
      qovPrintError("Failed to create %s.", outFile.c_str());
    }
  }
  return written;
}
