// Sequential calibration of QovEvaluator: the data table is cut into
// segments at the rising edges of an event column, and each segment is
// calibrated as a partial run that starts from the model state in which the
// best run of the segment before it ended.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "datatable.h"
#include "errorlog.h"
#include "evaluator.h"
#include "model.h"

namespace {

const char* const kEvaluationColumn = "Evaluation";

// Input parameters of the input adjustment: a start value and a range that
// the particle swarm searches.
constexpr double kInputStart = 1.0;
constexpr double kInputLower = 0.0;
constexpr double kInputUpper = 200.0;

// False, with the message, for a column the table does not have.
bool hasColumn(const QovDataTable& table, const std::string& name) {
  if (table.getColIndex(name) >= 0) return true;
  qovPrintError("There is no data column with name: %s",
                name.c_str());
  return false;
}

// The last row of the segment that begins at row t: the row before the next
// rising edge (a value that is not 0, NaN included, after an exact 0), or
// the last row of the table. Without an event column the whole table is one
// segment. A script may have reloaded the table with fewer rows, so the
// column is read only as far as it goes.
int segmentEnd(const std::vector<double>* events, int t, int rows) {
  if (events != nullptr) {
    const int known = std::min(rows, static_cast<int>(events->size()));
    for (int j = t + 1; j < known; ++j) {
      if ((*events)[j] != 0.0 && (*events)[j - 1] == 0.0) return j - 1;
    }
  }
  return rows - 1;
}

// What the two procedures do differently around the calibration of one
// segment (rows row ... end).
class SegmentWork {
 public:
  virtual ~SegmentWork() = default;
  virtual void prepare(int row, int end) = 0;
  // Called after the best values were evaluated once more, so the table
  // holds the best run of the segment.
  virtual void record(int row, int end, const std::vector<double>& best,
                      double score) = 0;
};

// Walks the segments of a table and calibrates each one through the
// evaluator's partial runs.
class SegmentRunner {
 public:
  SegmentRunner(QovEvaluator* evaluator, QovDataTable* table, QovSolver* solver)
      : evaluator(evaluator), table(table), solver(solver) {}

  // False when a segment could not be calibrated, where the walk stops
  // (the segments after it would start from its failed run), or when the
  // progress file could not be written after a segment.
  bool run(const std::string& eventColumn, SegmentWork* work) {
    const std::vector<double>* events = table->vectorForColumn(eventColumn);
    int t = 0;
    // The row count is read again for every segment: the scripts of a run
    // may reload the table.
    while (t < table->numRows()) {
      const int end = segmentEnd(events, t, table->numRows());
      // Every segment with a step is fitted, also the last one of an event
      // at the last row. Only an event at row 1 leaves the first segment
      // without one; the segment from row 0 to the next event follows.
      const int row = t == 0 ? 0 : t - 1;
      if (row < end && !calibrateSegment(row, end, work)) return false;
      t = end + 1;
    }
    return progressWritten;
  }

 private:
  bool calibrateSegment(int row, int end, SegmentWork* work) {
    std::printf("Optimizing between row #%d and %d...\t", row, end);
    std::fflush(stdout);
    work->prepare(row, end);

    // The partial run scores rows row + 1 ... end and leaves the models at
    // the time of row end.
    evaluator->firstRow = row;
    evaluator->lastRow = end;
    if (!evaluator->calibrate()) return stopAt(row, end);

    const std::vector<double> best =
        evaluator->parameterManager()->plainValues();
    evaluator->firstRow = row;
    evaluator->lastRow = end;
    const double score = evaluator->evaluate(best);
    if (score == QovEvaluator::kFailureValue) {
      qovPrintError("The best values of the segment cannot be scored "
                    "(%s).",
                    evaluator->failureReason().c_str());
      return stopAt(row, end);
    }
    std::printf("Best performace: %lg\n", score);
    evaluator->warnIfUnsettled("The segment from row #" + std::to_string(row) +
                                   " to #" + std::to_string(end),
                               "");

    // The start of the next segment, which shares row end with this one.
    evaluator->savedModelState = solver->modelState();
    work->record(row, end, best, score);
    progressWritten =
        table->writeToFile(QovEvaluator::kSequentialTableFile) &&
        progressWritten;
    return true;
  }

  static bool stopAt(int row, int end) {
    qovPrintError("The segment from row #%d to #%d could not be "
                  "calibrated, so the procedure stopped there.",
                  row, end);
    return false;
  }

  QovEvaluator* evaluator;
  QovDataTable* table;
  QovSolver* solver;
  bool progressWritten = true;
};

// Every segment starts from the same parameter values; its best values and
// score go into the parameter columns and "Evaluation" of its rows.
class ParameterSegments : public SegmentWork {
 public:
  ParameterSegments(QovParameterManager* parameters, QovDataTable* table)
      : parameters(parameters),
        table(table),
        names(parameters->namesForPlainValues()),
        start(parameters->plainValues()) {}

  // Adds the parameter columns and "Evaluation", the parameter columns
  // holding the start values on every row.
  void addColumns() {
    for (const std::string& name : names) table->addColumn(name, true);
    table->addColumn(kEvaluationColumn, true);
    const size_t count = std::min(names.size(), start.size());
    for (int r = 0; r < table->numRows(); ++r) {
      for (size_t i = 0; i < count; ++i)
        table->setValueForColumn(start[i], names[i], r);
    }
  }

  void prepare(int, int) override { parameters->setPlainValues(start); }

  void record(int row, int end, const std::vector<double>& best,
              double score) override {
    if (names.empty()) return;
    const size_t count = std::min(names.size(), best.size());
    for (int r = row + 1; r <= end; ++r) {
      for (size_t i = 0; i < count; ++i)
        table->setValueForColumn(best[i], names[i], r);
      table->setValueForColumn(score, kEvaluationColumn, r);
    }
    table->setRow(0);
  }

 private:
  QovParameterManager* parameters;
  QovDataTable* table;
  const std::vector<std::string> names;
  const std::vector<double> start;
};

// The parameters R1, R2, ... are the inputs of rows row + 1, row + 2, ...
// of the segment, end included: the input of a row drives the step into
// it, so every row the segment scores depends on one of them. The input of
// its first row drove the last step of the segment before and stays as that
// segment fitted it.
class InputSegments : public SegmentWork {
 public:
  InputSegments(QovParameterManager* parameters, QovRandomGenerator* prior)
      : parameters(parameters), prior(prior) {}

  void prepare(int row, int end) override {
    parameters->clearAllParams();
    for (int k = 1; k <= end - row; ++k) {
      const std::string name = "R" + std::to_string(k);
      parameters->initParam(name, kInputStart);
      parameters->setLimitsForParam(QovLimits{kInputLower, kInputUpper}, name,
                                    "");
      if (prior != nullptr)
        parameters->linkDistributionToParam(prior, name, "");
    }
  }

  // The best inputs are in the column already: the last evaluation wrote
  // them.
  void record(int, int, const std::vector<double>&, double) override {}

 private:
  QovParameterManager* parameters;
  QovRandomGenerator* prior;
};

}  // namespace

// Rewritten whole after every segment, so an interrupted procedure leaves
// the progress so far.
const char QovEvaluator::kSequentialTableFile[] = "._temporary_results.txt";

bool QovEvaluator::sequentialCalibrateParameters(
    const std::string& eventColumn) {
  if (dataTable == nullptr || solver == nullptr || parameters == nullptr) {
    qovPrintErrorText("Evaluator was misconfigured.");
    return false;
  }
  // Checked before anything changes.
  if (!hasColumn(*dataTable, eventColumn)) return false;

  ParameterSegments work(parameters, dataTable);
  work.addColumns();
  std::puts("*** Sequential parameter calibration procedure ***");
  dataTable->setRow(0);
  savedModelState.clear();

  const bool written =
      SegmentRunner(this, dataTable, solver).run(eventColumn, &work);
  firstRow = -1;
  lastRow = -1;
  return written;
}

bool QovEvaluator::sequentialCalibrateInputs(const std::string& eventColumn,
                                             const std::string& inputColumn,
                                             QovRandomGenerator* prior) {
  if (dataTable == nullptr || solver == nullptr || parameters == nullptr) {
    qovPrintErrorText("Evaluator was misconfigured.");
    return false;
  }
  // Both are checked, before anything changes.
  const bool eventKnown = hasColumn(*dataTable, eventColumn);
  if (!hasColumn(*dataTable, inputColumn) || !eventKnown) return false;

  dataTable->addColumn(kEvaluationColumn, true);
  inputPort = dataTable->portForColumn(inputColumn);
  std::puts("*** Sequential input adjustment procedure ***");
  dataTable->setRow(0);
  savedModelState.clear();

  InputSegments work(parameters, prior);
  const bool written =
      SegmentRunner(this, dataTable, solver).run(eventColumn, &work);
  firstRow = -1;
  lastRow = -1;
  inputPort = nullptr;
  return written;
}
