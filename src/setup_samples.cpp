// Work on a Monte Carlo sample that a sampler has written: one run of the
// network per row, the model and error series of the rows after the
// burn-in, the best-point files of a parameter file, and one histogram per
// parameter.
//
// A sample's parameter columns are bound to the value slots of the
// parameter manager once, through the sample table's ports; each row then
// costs one copy of doubles into the manager and one run.
#include <sys/types.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "datatable.h"
#include "errorlog.h"
#include "evaluator.h"
#include "evaluatormethod.h"
#include "model.h"
#include "outputfile.h"
#include "sampleutils.h"
#include "seriesinterface.h"
#include "setup.h"
#include "setup_checkpoint.h"
#include "setup_samplers.h"
#include "setup_xml.h"

namespace {

const char kStabilityColumn[] = "Numerical_stability";
const char kBurnInColumn[] = "burn_in";
// Samples may end in a line that a killed sampler cut short.
const QovTableFileOptions kSampleFile{nullptr, true};
// A row is a stalled chain when it repeats the row before this often.
const int kStalledRepeats = 5;

// The sample's parameter columns in value-slot order. On a failed binding
// userForm and underscoreForm name the slot that failed.
struct QovColumnBinding {
  enum Error { kNone, kNotFound, kFoundBoth };
  Error error = kNone;
  std::string userForm;
  std::string underscoreForm;
  std::vector<const double*> ports;
};

// A slot is found under its user form or under the underscore form that the
// samplers write; a flagged name present in both forms is ambiguous.
QovColumnBinding bindParameterColumns(const QovDataTable& sample,
                                      const std::vector<std::string>& names) {
  QovColumnBinding binding;
  binding.ports.reserve(names.size());
  for (const std::string& name : names) {
    const std::string underscore = replaceParentheses(name);
    const double* user = sample.portForColumn(name);
    const double* other =
        underscore != name ? sample.portForColumn(underscore) : nullptr;
    if (user != nullptr && other != nullptr) {
      binding.error = QovColumnBinding::kFoundBoth;
    } else if (user == nullptr && other == nullptr) {
      binding.error = QovColumnBinding::kNotFound;
    }
    if (binding.error != QovColumnBinding::kNone) {
      binding.userForm = name;
      binding.underscoreForm = underscore;
      binding.ports.clear();
      return binding;
    }
    binding.ports.push_back(user != nullptr ? user : other);
  }
  return binding;
}

// Copies the bound columns of the sample's current row into the manager,
// which pushes them into the models. values is scratch space.
void loadRowIntoParameters(const QovColumnBinding& binding,
                           QovParameterManager* parameters,
                           std::vector<double>& values) {
  if (parameters == nullptr) return;
  values.resize(binding.ports.size());
  for (size_t k = 0; k < binding.ports.size(); ++k) {
    values[k] = *binding.ports[k];
  }
  parameters->setPlainValues(values.data(), static_cast<int>(values.size()));
}

// The progress line of a command on a sample: " %d" per row that ran, one
// "-" per decimal digit of row + 1 for one that failed. A message ends the
// line first, so that it stands on a line of its own.
class QovProgressLine {
 public:
  explicit QovProgressLine(bool open) : open(open) {}
  void ran(int row) {
    std::printf(" %d", row);
    shown();
  }
  void failed(int row) {
    std::printf(" ");
    for (long long x = static_cast<long long>(row) + 1; x > 0; x /= 10) {
      std::printf("-");
    }
    shown();
  }
  void end() {
    if (open) std::printf("\n");
    open = false;
  }
  // For the series inputs' messages.
  std::function<void()> ender() {
    return [this] { end(); };
  }

 private:
  void shown() {
    open = true;
    std::fflush(stdout);
  }
  bool open;
};

// The first row that failed and why, for the failure of a command none of
// whose rows did its job.
struct QovFirstFailure {
  int row = -1;
  std::string reason;
  void note(int r, const std::string& why) {
    if (row >= 0) return;
    row = r;
    reason = why;
  }
};

// The series names of all error models, in their order.
std::vector<std::string> seriesNames(
    const std::vector<QovEvaluatorMethod*>& methods) {
  std::vector<std::string> names;
  for (const QovEvaluatorMethod* method : methods) {
    for (const std::string& name : method->sampleSeriesNames()) {
      names.push_back(name);
    }
  }
  return names;
}

// x rounded to single precision; beyond its range that is an infinity (a
// plain conversion of such a value is undefined).
double singlePrecision(double x) {
  if (std::isfinite(x) && std::fabs(x) > FLT_MAX) {
    return std::copysign(HUGE_VAL, x);
  }
  return static_cast<double>(static_cast<float>(x));
}

void writeSeriesLine(QovOutputFile& file, const std::vector<double>& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) file.put("\t");
    writeReportValue(file, singlePrecision(values[i]));
  }
  file.put("\n");
}

// One line per series of the error models' latest evaluation. False as
// soon as a file could not be written; its message names it.
bool writeSeriesLines(const std::vector<QovEvaluatorMethod*>& methods,
                      const std::vector<std::string>& names,
                      std::vector<QovOutputFile>& files) {
  QovSampleSeries generated;
  for (QovEvaluatorMethod* method : methods) {
    method->createSampleSeries(&generated);
  }
  for (size_t i = 0; i < names.size(); ++i) {
    const auto found = generated.find(names[i]);
    if (found == generated.end()) {
      std::printf("\n");
      qovPrintError("Could not find series sample for %s.",
                    names[i].c_str());
    } else if (found->second.empty()) {
      std::printf("\n");
      qovPrintError("Corrupt series sample: FD=%p, data size=%zd",
                    static_cast<void*>(&files[i]),
                    static_cast<ssize_t>(found->second.size()));
    } else {
      writeSeriesLine(files[i], found->second);
      if (!files[i].good()) return false;
    }
  }
  return true;
}

// One line of every destination series after a run; the table's last row
// is committed first.
bool writeSeriesOutputs(QovDataTable* table, QovSeriesInterface* series) {
  if (table != nullptr) table->commit();
  return series->refreshOutputs();
}

// The line of a run that failed: NaN wherever the run would have written,
// never the values that an earlier run left in the table.
bool writeFailedSeriesOutputs(
    QovDataTable* table, QovSeriesInterface* series,
    const std::function<bool(const std::string&)>& runFills) {
  if (table != nullptr) table->commit();
  return series->refreshOutputsOfFailedRun(runFills);
}

std::vector<QovOutputFile> takeSeriesOutputs(QovSeriesInterface* series) {
  return series != nullptr ? series->takeOutputs()
                           : std::vector<QovOutputFile>();
}

void printNoEvaluator() {
  qovPrintErrorText("Cannot generate series, because the specified "
                    "layout is not valid for calibration.");
}

// ---- Histograms ----

// A sample column listed for the report.
struct QovListedColumn {
  std::string name;
  const std::vector<double>* values;
};

// The sample's column of a name in user form, or in the underscore form.
const std::vector<double>* sampleColumn(const QovDataTable& sample,
                                        const std::string& name) {
  const std::vector<double>* values = sample.vectorForColumn(name);
  return values != nullptr ? values
                           : sample.vectorForColumn(replaceParentheses(name));
}

// Rows at which the chain stood still: every listed column repeats the
// value of the row before for the fifth time or more. NaN never repeats.
std::vector<bool> stalledRows(const std::vector<QovListedColumn>& columns,
                              int rows) {
  std::vector<int> fewestRepeats(rows, kStalledRepeats);
  for (const QovListedColumn& column : columns) {
    const std::vector<double>& v = *column.values;
    int repeats = 0;
    for (int i = 0; i < rows; ++i) {
      repeats = (i > 0 && v[i] == v[i - 1]) ? repeats + 1 : 0;
      if (repeats < fewestRepeats[i]) fewestRepeats[i] = repeats;
    }
  }
  std::vector<bool> stalled(rows, false);
  if (columns.empty()) return stalled;
  for (int i = 0; i < rows; ++i) {
    stalled[i] = fewestRepeats[i] >= kStalledRepeats;
  }
  return stalled;
}

// The bins of a histogram from lo to hi (lo < hi, both finite): divisor + 1
// bins of width (hi - lo) / divisor from lo on. Where hi - lo lies beyond
// the doubles, the bins are computed on half the values; a bound beyond the
// doubles is the largest one.
class QovBins {
 public:
  QovBins(double lo, double hi, int divisor)
      : scale(std::isfinite(hi - lo) ? 1.0 : 0.5),
        start(lo * scale),
        width((hi * scale - start) / divisor),
        last(divisor) {}
  // The bin of a finite value in [lo, hi].
  int index(double x) const {
    // The bounds only guard the index against rounding.
    double bin = std::floor((x * scale - start) / width);
    if (!(bin >= 0.0)) bin = 0.0;
    if (bin > last) bin = last;
    return static_cast<int>(bin);
  }
  // lo + k widths.
  double bound(double k) const {
    const double value = (start + k * width) / scale;
    if (std::isfinite(value)) return value;
    const long double wide =
        (static_cast<long double>(start) + static_cast<long double>(k) * width) /
        scale;
    return wide > DBL_MAX ? DBL_MAX : wide < -DBL_MAX ? -DBL_MAX
                                                      : static_cast<double>(wide);
  }

 private:
  double scale;
  double start;
  double width;
  int last;
};

// The histogram block of one column's values (at least one).
void writeHistogram(QovOutputFile& f, const std::string& name,
                    const std::vector<double>& values) {
  const int n = static_cast<int>(values.size());
  const double lo = ::min(&values);
  const double hi = ::max(&values);
  int finite = 0;
  for (const double x : values) finite += std::isfinite(x) ? 1 : 0;

  f.print("\nHISTOGRAM OF %s\n", name.c_str());
  f.print("Bin_start\tBin_end\tBin_middle\tCount\tProportion\n");
  if (finite == 0) {
    f.print("#INVALID_DATA\t\t\t%d\t%g\n", n, 1.0);
    return;
  }
  if (lo < hi) {
    // Fewer than ten values would give no bin width; they share two bins.
    int divisor = n > 500 ? 50 : n / 10;
    if (divisor < 1) divisor = 1;
    const QovBins bins(lo, hi, divisor);
    std::vector<int> counts(divisor + 1, 0);
    for (const double x : values) {
      if (std::isfinite(x)) ++counts[bins.index(x)];
    }
    for (int b = 0; b <= divisor; ++b) {
      f.print("%g\t%g\t%g\t%d\t%g\n", bins.bound(b), bins.bound(b + 1),
              bins.bound(b + 0.5), counts[b],
              static_cast<double>(counts[b]) / n);
    }
  } else {
    f.print("%g\t%g\t%g\t%d\t%g\n", lo, lo, lo, finite,
            static_cast<double>(finite) / n);
  }
  f.print("#INVALID_DATA\t\t\t%d\t%g\n", n - finite,
          static_cast<double>(n - finite) / n);
}

}  // namespace

void writeReportValue(QovOutputFile& file, double value) {
  if (std::isfinite(value)) {
    file.print("%f", value);
  } else {
    file.put("NaN");
  }
}

void appendReportValue(std::string* text, double value) {
  if (std::isfinite(value)) {
    char number[512];
    std::snprintf(number, sizeof number, "%f", value);
    *text += number;
  } else {
    *text += "NaN";
  }
}

bool QovModelLayout::runOnSample(const std::string& sampleFile,
                                 const std::string& outputFile) {
  // Also takes back the settings that the sample's columns added.
  const QovParameterRestorer restorer(this);
  QovDataTable sample(sampleFile, kSampleFile);
  if (sample.numRows() == 0) {
    qovPrintError("Failed to load parameter sample from file \"%s\": %s.",
                  sampleFile.c_str(), sample.noRowsCause().c_str());
    return false;
  }
  // A sample that has the column already (an earlier output) reuses it.
  sample.addColumn(kStabilityColumn, true);
  double* stability = sample.portForColumn(kStabilityColumn);

  addSampledSettings(sample.columnNames(), sampleFile);
  const QovColumnBinding binding = bindParameterColumns(
      sample, parameters ? parameters->namesForPlainValues()
                         : std::vector<std::string>());
  if (binding.error == QovColumnBinding::kNotFound) {
    qovPrintError("Parameter \"%s\" was not found in the sample file.",
                  binding.userForm.c_str());
    return false;
  }
  if (binding.error == QovColumnBinding::kFoundBoth) {
    qovPrintError("Parameter \"%s\" was found both with [XX] and _XX_ "
                  "syntax.",
                  binding.userForm.c_str());
    return false;
  }

  // The destination series are this command's outputs, replaced with the
  // table at its end.
  if (series) {
    if (!series->openOutputs()) return false;
    series->startCommand();
  }
  // Columns a run writes, the time column aside, whatever scripts do.
  const std::string timeColumn = data ? data->timeColumn() : std::string();
  const auto runFills = [this, &timeColumn](const std::string& column) {
    return column != timeColumn && runMayFillColumn(column);
  };
  printf("Running sample simulations...");
  QovProgressLine progress(true);
  std::vector<double> values;
  int ranRows = 0;
  QovFirstFailure failure;
  for (int r = 0; r < sample.numRows(); ++r) {
    sample.setRow(r);
    loadRowIntoParameters(binding, parameters.get(), values);
    const QovSeriesInput input = series ? series->refreshInputs(progress.ender())
                                        : QovSeriesInput::kRead;
    // A run on inputs that could not be read would be no result at all.
    if (input == QovSeriesInput::kUnreadable) {
      progress.end();
      return false;
    }
    // A run without a line of its inputs would run on the last one.
    const bool ran = input == QovSeriesInput::kRead && runmodel();
    if (ran) {
      progress.ran(r);
      *stability = 1.0;
      ++ranRows;
    } else {
      failure.note(r, input == QovSeriesInput::kRead ? runFailureReason()
                                                     : series->missingLine());
      progress.failed(r);
      *stability = 0.0;
    }
    if (series &&
        !(ran ? writeSeriesOutputs(data.get(), series.get())
              : writeFailedSeriesOutputs(data.get(), series.get(), runFills))) {
      progress.end();
      return false;
    }
  }
  std::vector<QovOutputFile> files = takeSeriesOutputs(series.get());
  const bool written =
      sample.stageFile(files, outputFile) && commitTogether(files);
  progress.end();
  printf("Ready\n");
  if (!written) return false;
  // The table with its flags is kept, but it holds no run.
  if (ranRows == 0) {
    qovPrintError("Every run of the sample \"%s\" failed (row %d: %s); "
                  "\"%s\" was written with %s 0 in every row.",
                  sampleFile.c_str(), failure.row, failure.reason.c_str(),
                  outputFile.c_str(), kStabilityColumn);
    return false;
  }
  return true;
}

bool QovModelLayout::runStandardSeriesOnSample(const std::string& sampleFile,
                                               int rounds, bool predictive) {
  // Also takes back the settings that the sample's columns added.
  const QovParameterRestorer restorer(this);
  // Only an evaluable layout has error models to generate series.
  if (evaluator == nullptr) {
    printNoEvaluator();
    return false;
  }
  QovDataTable sample(sampleFile, kSampleFile);
  if (sample.numRows() == 0) {
    qovPrintError("Failed to load parameter sample from file \"%s\": %s.",
                  sampleFile.c_str(), sample.noRowsCause().c_str());
    return false;
  }
  const double* burnIn = sample.portForColumn(kBurnInColumn);

  // rounds rows spread evenly over the rows after the burn-in.
  int sampled = 0;
  if (burnIn != nullptr) {
    for (const double x : *sample.vectorForColumn(kBurnInColumn)) {
      if (x > 0) ++sampled;
    }
  }
  if (sampled == 0) {
    qovPrintError("No row of the sample \"%s\" is after the burn-in (a "
                  "\"%s\" value above 0), so no series was written.",
                  sampleFile.c_str(), kBurnInColumn);
    return false;
  }
  int step = sampled / (rounds > 0 ? rounds : 1);
  if (step < 1) step = 1;

  addSampledSettings(sample.columnNames(), sampleFile);
  const QovColumnBinding binding = bindParameterColumns(
      sample, parameters ? parameters->namesForPlainValues()
                         : std::vector<std::string>());
  if (binding.error == QovColumnBinding::kNotFound) {
    qovPrintError("Parameter \"%s\"/\"%s\" was not found in the sample "
                  "file.",
                  binding.underscoreForm.c_str(), binding.userForm.c_str());
    return false;
  }
  if (binding.error == QovColumnBinding::kFoundBoth) {
    qovPrintError("Parameter \"%s\" was also found as \"%s\".",
                  binding.userForm.c_str(), binding.underscoreForm.c_str());
    return false;
  }
  if (!hasSeriesToWrite(predictive ? "DO_PRED_SERIES" : "DO_SERIES"))
    return false;

  // Opened only once the sample is known to fit; they replace the old
  // series files and the destination series together at the end, or none
  // of them does.
  if (series) {
    if (!series->openOutputs()) return false;
    series->startCommand();
  }
  const std::vector<std::string> names = seriesNames(methods);
  std::vector<QovOutputFile> files;
  files.reserve(names.size());
  for (const std::string& name : seriesFileNames()) {
    files.emplace_back(name);
    files.back().regularOnly();
    if (!files.back().open()) {
      qovPrintError("Failed to open %s.", files.back().target().c_str());
      return false;
    }
  }

  for (QovComparisonLink& link : comparisons) link.predictive = predictive;
  evaluator->startCommand();
  evaluator->setPredictiveMode(predictive);
  evaluator->verbose = false;
  printf("Running sample simulations (purely predictive mode)...\n");
  QovProgressLine progress(false);

  std::vector<double> values;
  bool inputsRead = true;
  bool outputsWritten = true;
  int written = 0;
  QovFirstFailure failure;
  for (int row = 0; row < sample.numRows();) {
    sample.setRow(row);
    if (burnIn == nullptr || !(*burnIn > 0)) {
      ++row;
      continue;
    }
    loadRowIntoParameters(binding, parameters.get(), values);
    const QovSeriesInput input = series ? series->refreshInputs(progress.ender())
                                        : QovSeriesInput::kRead;
    if (input == QovSeriesInput::kUnreadable) {
      inputsRead = false;
      break;
    }
    // In predictive mode no row counts as measured, so a score that cannot
    // be formed is no reason to drop a run that succeeded.
    const bool scoredRow =
        input == QovSeriesInput::kRead &&
        (evaluator->evaluate() != QovEvaluator::kFailureValue ||
         (predictive && evaluator->onlyScoreFailed()));
    if (scoredRow) {
      ++written;
      progress.ran(row);
      // A file that failed once would fail for every row after it.
      if (!writeSeriesLines(methods, names, files) ||
          (series && !writeSeriesOutputs(data.get(), series.get()))) {
        outputsWritten = false;
        break;
      }
    } else {
      failure.note(row, input == QovSeriesInput::kRead
                            ? evaluator->failureReason()
                            : series->missingLine());
      progress.failed(row);
    }
    row += step;
  }

  evaluator->verbose = true;
  for (QovComparisonLink& link : comparisons) link.predictive = false;
  evaluator->setPredictiveMode(false);
  progress.end();
  printf("Ready\n");
  // Series of runs on inputs that could not be read are not kept.
  if (!inputsRead || !outputsWritten) return false;
  // Empty series files would pass for a result.
  if (written == 0) {
    qovPrintError("No row run from the sample \"%s\" could be scored (row "
                  "%d: %s), so no series file was written.",
                  sampleFile.c_str(), failure.row, failure.reason.c_str());
    return false;
  }
  for (QovOutputFile& file : takeSeriesOutputs(series.get())) {
    files.push_back(std::move(file));
  }
  return commitTogether(files);
}

// An error model without series (Nash-Sutcliffe) is told of; with no
// series and no destination series at all the command has nothing to
// write.
bool QovModelLayout::hasSeriesToWrite(const char* command) const {
  std::vector<std::string> without;
  bool anySeries = false;
  for (size_t i = 0; i < methods.size(); ++i) {
    if (!methods[i]->sampleSeriesNames().empty()) {
      anySeries = true;
      continue;
    }
    without.push_back("\"" + methods[i]->methodName + "\" for " +
                      methods[i]->comparisonLink.modelName);
  }
  bool outputs = false;
  if (series) {
    for (const QovSeriesMap& link : series->links()) outputs |= link.output;
  }
  if (!anySeries && !outputs) {
    const bool one = without.size() == 1;
    qovPrintError("No error model of the layout generates series (the "
                  "error model%s %s generate%s none) and no column has a "
                  "destseries file, so there is nothing to write.",
                  one ? "" : "s", qovNameList(without).c_str(),
                  one ? "s" : "");
    return false;
  }
  for (const std::string& model : without) {
    printf("[Warning]: The error model %s generates no series: %s writes "
           "none for it.\n",
           model.c_str(), command);
  }
  return true;
}

std::vector<std::string> QovModelLayout::seriesFileNames() const {
  std::vector<std::string> files;
  for (const std::string& name : seriesNames(methods)) {
    files.push_back("series_" + name + ".txt");
  }
  return files;
}

bool QovModelLayout::createBestSeries(const std::string& parameterFile) {
  if (parameterFile.empty()) return false;
  if (evaluator == nullptr || parameters == nullptr) {
    printNoEvaluator();
    return false;
  }
  const QovParameterRestorer restorer(this);
  if (!loadParameters(parameterFile, false)) return false;
  // The best-point files show the error models' state of this evaluation.
  evaluator->startCommand();
  if (evaluator->evaluate() == QovEvaluator::kFailureValue) {
    qovPrintError("The parameters of \"%s\" cannot be scored (%s), so no "
                  "best-point file was written.",
                  parameterFile.c_str(), evaluator->failureReason().c_str());
    return false;
  }
  return saveBestSolutionSoFar();
}

bool QovEstimateDistributions(const std::string& sampleFile,
                              const std::vector<std::string>& names,
                              const std::string& outputFile, int burnIn,
                              const std::vector<std::string>& optional) {
  QovDataTable sample(sampleFile, kSampleFile);
  const int rows = sample.numRows();
  if (rows == 0) {
    qovPrintError("Failed to load sample data from file \"%s\": %s.",
                  sampleFile.c_str(), sample.noRowsCause().c_str());
    return false;
  }
  // The samplers write flagged names in the underscore form.
  std::vector<QovListedColumn> columns;
  for (const std::string& name : names) {
    const std::vector<double>* values = sampleColumn(sample, name);
    if (values == nullptr) {
      qovPrintError("Parameter \"%s\" was not found in the sample file "
                    "\"%s\".",
                    name.c_str(), sampleFile.c_str());
      return false;
    }
    columns.push_back(QovListedColumn{name, values});
  }
  for (const std::string& name : optional) {
    const std::vector<double>* values = sampleColumn(sample, name);
    if (values != nullptr) columns.push_back(QovListedColumn{name, values});
  }
  if (columns.empty()) {
    qovPrintError("The layout has no parameters, so \"%s\" has no "
                  "column to make a histogram of.",
                  sampleFile.c_str());
    return false;
  }
  const std::vector<bool> stalled = stalledRows(columns, rows);
  int keptRows = 0;
  for (int i = burnIn > 0 ? burnIn : 0; i < rows; ++i)
    keptRows += stalled[i] ? 0 : 1;
  if (keptRows == 0) {
    qovPrintError("No row of the sample \"%s\" is left after the burn-in "
                  "of %d rows, so no histogram was written.",
                  sampleFile.c_str(), burnIn);
    return false;
  }

  QovOutputFile report(outputFile);
  if (!report.open()) {
    qovPrintError("Failed to open output file \"%s\".",
                  outputFile.c_str());
    return false;
  }
  std::vector<double> kept;
  for (const QovListedColumn& column : columns) {
    kept.clear();
    for (int i = burnIn > 0 ? burnIn : 0; i < rows; ++i) {
      if (!stalled[i]) kept.push_back((*column.values)[i]);
    }
    if (!kept.empty()) writeHistogram(report, column.name, kept);
  }
  return report.commit();
}
