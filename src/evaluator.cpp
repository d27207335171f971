// The evaluator's configuration and one evaluation: scripts, the network run
// over the rows, filters, and the weighted sum of the error models.
#include "evaluator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "datatable.h"
#include "errorlog.h"
#include "evaluatormethod.h"
#include "filter.h"
#include "model.h"
#include "numberreader.h"

namespace {

// True for values an optimiser must not see as a score.
bool isExtreme(double v) {
  // The failure value counts with either sign: a model returning its negative would otherwise look
  // like the best possible score to a minimiser, and NaN or an infinity are caught by the isfinite
  // test.
  return !std::isfinite(v) || v == QovEvaluator::kFailureValue ||
         v == -QovEvaluator::kFailureValue;
}

void printMisconfigured() { qovPrintErrorText("Evaluator was misconfigured."); }

}  // namespace

// The name is tried as given first, then in its flagged form; the empty result tells limitChecks
// to skip the value, which then has no limits and is free.
std::string QovLimitsKeyOf(const QovParameterManager& manager,
                           const std::string& name) {
  // Limits of a flagged parameter are stored under its internal key.
  if (manager.hasLimitsForParam(name)) return name;
  const std::string key = QovParameterManager::makeFlaggedStr(name);
  return manager.hasLimitsForParam(key) ? key : std::string();
}

// The run loop reads the scripts through these pointers, so the setters below move new vectors
// into the same members rather than replacing the members; the deleted copy operations keep the
// pointers from being copied into another evaluator.
QovEvaluator::QovEvaluator() {
  runLoop.parts.preScripts = &preScripts;
  runLoop.parts.postScripts = &postScripts;
}

QovEvaluator::~QovEvaluator() { deleteErrorModels(); }

// Clearing after the deletes keeps a later call, or the destructor after setEvaluatorMethods, from
// deleting the same models twice.
void QovEvaluator::deleteErrorModels() {
  for (QovEvaluatorMethod* method : errorModels) delete method;
  errorModels.clear();
}

// ---- Configuration ----

void QovEvaluator::setDataTable(QovDataTable* table) {
  // On refusal the previously set table, if any, stays in place for both the evaluator and the run
  // loop.
  if (table == nullptr || table->timePort() == nullptr) {
    qovPrintErrorText("Data table must have a TIME field.");
    return;
  }
  dataTable = table;
  runLoop.parts.table = table;
}

void QovEvaluator::setSolver(QovSolver* networkSolver) {
  solver = networkSolver;
  runLoop.parts.solver = networkSolver;
}

// Forgetting the cached manager makes the next limitChecks rebuild its checks even when the same
// manager is set again.
void QovEvaluator::setParameters(QovParameterManager* manager) {
  parameters = manager;
  limitsManager = nullptr;
}

void QovEvaluator::setInitialValues(QovInitialValues* values) {
  initialValues = values;
}

void QovEvaluator::setComparisonLinks(std::vector<QovComparisonLink> links) {
  comparisonLinks = std::move(links);
}

// Each model is wired to the table and notes as they are now, so the table must be set first. Only
// the first min(models, links) entries get a weight, and a null entry gets none: with three
// methods, one of them null, and three links, two weights result and configured() fails.
void QovEvaluator::setEvaluatorMethods(
    std::vector<QovEvaluatorMethod*> methods) {
  deleteErrorModels();
  weights.clear();
  errorModels = std::move(methods);
  const size_t n = std::min(errorModels.size(), comparisonLinks.size());
  for (size_t j = 0; j < n; ++j) {
    QovEvaluatorMethod* method = errorModels[j];
    if (method == nullptr) continue;
    method->dataTable = dataTable;
    method->commandNotes = &commandNotes;
    method->setComparisonLink(comparisonLinks[j]);
    weights.push_back(1.0);
  }
}

void QovEvaluator::setEvaluatorWeights(std::vector<double> newWeights) {
  const size_t n = std::min(weights.size(), newWeights.size());
  for (size_t k = 0; k < n; ++k) weights[k] = newWeights[k];
}

void QovEvaluator::setFilters(std::vector<QovFilter*> newFilters) {
  runLoop.parts.filters = std::move(newFilters);
}

void QovEvaluator::setPreScripts(std::vector<QovScript> scripts) {
  preScripts = std::move(scripts);
}

void QovEvaluator::setPostScripts(std::vector<QovScript> scripts) {
  postScripts = std::move(scripts);
}

void QovEvaluator::setPriorNames(
    std::map<const QovRandomGenerator*, std::string> names) {
  priorNames = std::move(names);
}

// Each error model holds its own comparisonLink, set by setComparisonLink, so the flag is set in
// both places; evaluate reads it from the first link only.
void QovEvaluator::setPredictiveMode(bool predictive) {
  if (comparisonLinks.empty()) return;
  for (QovComparisonLink& link : comparisonLinks) link.predictive = predictive;
  for (QovEvaluatorMethod* method : errorModels) {
    if (method != nullptr) method->comparisonLink.predictive = predictive;
  }
}

// A failure here makes evaluate print the misconfiguration and return the failure value instead of
// indexing into mismatched vectors.
bool QovEvaluator::configured() const {
  if (dataTable == nullptr || solver == nullptr || initialValues == nullptr ||
      parameters == nullptr || dataTable->timePort() == nullptr) {
    return false;
  }
  if (comparisonLinks.empty() || errorModels.empty() ||
      errorModels.size() != comparisonLinks.size() ||
      weights.size() != errorModels.size()) {
    return false;
  }
  // A null error model never gets a weight, so the sizes above already tell;
  // this keeps the loop below safe whatever the weights say.
  for (const QovEvaluatorMethod* method : errorModels) {
    if (method == nullptr) return false;
  }
  return true;
}

// ---- Evaluation ----

double QovEvaluator::evaluate(const double* values, int count) {
  // Without a manager the values cannot be stored, so this fails before the full check in
  // evaluate().
  if (parameters == nullptr) {
    printMisconfigured();
    return kFailureValue;
  }
  parameters->setPlainValues(values, count);
  return evaluate();
}

double QovEvaluator::evaluate(const std::vector<double>& values) {
  return evaluate(values.data(), static_cast<int>(values.size()));
}

double QovEvaluator::evaluate() {
  // Cleared first because scoreErrorModels names only the first failing error model, which it
  // recognises by lastFailure still being kNone.
  lastFailure = Failure::kNone;
  if (!configured()) {
    printMisconfigured();
    noteFailure(Failure::kMisconfigured);
    return kFailureValue;
  }

  // With 10 rows, firstRow 3 and lastRow 6: first is 3, the run ends at 6, scoreEnd is 7, and the
  // error models score rows 4 to 6. A whole run (both -1) runs from row 0 with -1 as its end and
  // scores rows 1 to 9.
  const int rows = dataTable->numRows();
  const int first = firstRow < 0 ? 0 : firstRow;
  // Never past the table, so the error models see only its rows.
  const int end = lastRow < 0 ? rows : std::min(lastRow, rows);
  // A partial run scores the row it ends on too, so consecutive segments,
  // which share that row, score every row once.
  const int scoreEnd = lastRow < 0 ? rows : std::min(lastRow + 1, rows);

  // The run still happens, so the table and the error models show it.
  const bool inside = valuesWithinLimits(verbose);
  if (inputPort != nullptr) writeInputValues(first);

  // A run from row 0 gets the initial values; a later start gets null after the saved state has
  // been put into the solver.
  runLoop.run(first, lastRow < 0 ? -1 : end, prepareStart(first));
  // Failed steps print their report only when verbose, while failed scripts always do.
  if (runLoop.stepsFailed()) {
    if (verbose) runLoop.printReport(parameters);
    noteFailure(Failure::kRun);
    return kFailureValue;
  }
  if (runLoop.scriptsFailed()) {
    runLoop.printReport(parameters);
    noteFailure(Failure::kRun);
    return kFailureValue;
  }
  // In predictive mode no row counts as measured, by design.
  if (!comparisonLinks.front().predictive &&
      !rowsToScore(first + 1, scoreEnd)) {
    noteFailure(Failure::kNoRowScored);
    return kFailureValue;
  }

  // Scoring happens even outside the limits so the table and models show the run; the limits
  // failure then overwrites any prior or error-model failure noted while scoring.
  const double total = scoreErrorModels(first, scoreEnd);
  if (!inside) {
    noteFailure(Failure::kOutsideLimits, firstOutside);
    return kFailureValue;
  }
  if (lastFailure != Failure::kNone) return kFailureValue;
  // The weighted sum can overflow to infinity, or reach the failure value, even when every model
  // gave a finite score.
  if (!std::isfinite(total) || total == kFailureValue) {
    noteFailure(Failure::kTotal);
    return kFailureValue;
  }
  return total;
}

std::string QovEvaluator::failureReason() const {
  switch (lastFailure) {
    case Failure::kNone:
      break;
    case Failure::kMisconfigured:
      return "the evaluator is misconfigured";
    case Failure::kRun:
      return runLoop.reason();
    case Failure::kOutsideLimits:
      // failedIndex holds firstOutside, an index into limits; the bound check covers limits having
      // been rebuilt since the evaluation.
      if (failedIndex < limits.size()) {
        const LimitCheck& check = limits[failedIndex];
        return "the parameter " + check.name + "=" +
               exactNumberText(failedValue) + " lies outside its limits " +
               check.bounds();
      }
      return "a parameter lies outside its limits";
    case Failure::kPrior:
      return priorFailureReason();
    case Failure::kErrorModel:
      // The cause is built by the model from the score it gave, which scoreErrorModels kept in
      // failedScore.
      if (failedIndex < errorModels.size()) {
        return errorModels[failedIndex]->failureCause(failedScore);
      }
      return "an error model gives no finite score";
    case Failure::kTotal:
      return "the weighted sum of the error models' scores does not fit in "
             "a double";
    case Failure::kNoRowScored:
      return "no <compare> scores a row: each lacks a measured or a "
             "modelled value in every row scored, so the score would fit no "
             "measurement";
  }
  return std::string();
}

// The slot indexes the plain values; "?" and 0.0 take the place of a name and value the slot lies
// beyond. An infinite log density is told apart from a value outside the support.
std::string QovEvaluator::priorFailureReason() const {
  const int slot = parameters != nullptr ? parameters->priorFailureSlot() : -1;
  if (slot < 0) {
    return "a parameter value lies outside the support of its prior";
  }
  const std::vector<std::string> names = parameters->namesForPlainValues();
  const std::vector<double> values = parameters->plainValues();
  const std::string parameter =
      "the parameter " +
      (static_cast<size_t>(slot) < names.size() ? names[slot] : "?") + "=" +
      exactNumberText(static_cast<size_t>(slot) < values.size() ? values[slot]
                                                                : 0.0);
  std::string prior = "its prior";
  const auto named = priorNames.find(parameters->priorOfSlot(slot));
  if (named != priorNames.end()) prior += " " + named->second;
  const double density = parameters->priorFailureDensity();
  if (std::isinf(density)) {
    return parameter + " has the log density " +
           (density > 0 ? "inf" : "-inf") + " under " + prior;
  }
  return parameter + " lies outside the support of " + prior;
}

// The command counter lives in the notes shared with every error model, so each model can tell a
// new command.
void QovEvaluator::startCommand() {
  ++commandNotes.command;
  unscoredTold.assign(comparisonLinks.size(), false);
  nothingScoredTold = false;
}

// Row 0 is the initial row, so rows 1 onward are searched. A comparison that is not fixed, or has
// no measured column, counts as scorable at once: with fixed {true, false} the second link is
// scorable whatever its column holds.
bool QovEvaluator::measuredRowsExist(const std::vector<bool>& fixed,
                                     const std::string& command) {
  if (dataTable == nullptr) return true;
  // Resized in case the links changed since startCommand sized it.
  unscoredTold.resize(comparisonLinks.size(), false);
  const int end = dataTable->numRows();
  bool scorable = false;
  for (size_t i = 0; i < comparisonLinks.size(); ++i) {
    const QovComparisonLink& link = comparisonLinks[i];
    if (i >= fixed.size() || !fixed[i] || link.measurementColumn == nullptr) {
      scorable = true;
      continue;
    }
    bool measured = false;
    for (int r = 1; r < end && !measured; ++r)
      measured = !std::isnan(link.measurementAt(r));
    if (measured) {
      scorable = true;
    } else if (!unscoredTold[i]) {
      tellUnscored(i, 1, end);
      unscoredTold[i] = true;
    }
  }
  if (!scorable) {
    qovPrintError("No <compare> has a measured value in the rows scored, so "
                  "%s has no measurement to score.",
                  command.c_str());
  }
  return scorable;
}

// Committing first makes the stored row a partial run ended on readable. A link scores when
// numericAt holds in any row of the clamped range.
bool QovEvaluator::rowsToScore(int from, int end) {
  // The stored rows are read: the row a partial run ends on, too.
  dataTable->commit();
  from = std::max(from, 0);
  end = std::min(end, dataTable->numRows());
  if (unscoredTold.size() != comparisonLinks.size())
    unscoredTold.resize(comparisonLinks.size(), false);
  bool scored = false;
  for (size_t i = 0; i < comparisonLinks.size(); ++i) {
    const QovComparisonLink& link = comparisonLinks[i];
    bool any = false;
    for (int r = from; r < end && !any; ++r) any = link.numericAt(r);
    if (any) {
      scored = true;
    } else if (!unscoredTold[i]) {
      tellUnscored(i, from, end);
      unscoredTold[i] = true;
    }
  }
  // A search's evaluations fail silently: this one tells why, once.
  if (!scored && !verbose && !nothingScoredTold) {
    // Given once per command and only when not verbose, since a verbose evaluation already gives
    // its own diagnostics.
    std::printf("[Warning]: At some parameter values no <compare> scores a "
                "row: each such evaluation fails, as its score would fit no "
                "measurement.\n");
    nothingScoredTold = true;
  }
  return scored;
}

// With from 1 and end 2 the text is "row 1"; with from 1 and end 10, "rows 1 to 9". An empty range
// is named first, then a missing measurement, and otherwise the modelled column is blamed.
void QovEvaluator::tellUnscored(size_t i, int from, int end) const {
  const QovComparisonLink& link = comparisonLinks[i];
  const std::string rows = from + 1 == end
                               ? "row " + std::to_string(from)
                               : "rows " + std::to_string(from) + " to " +
                                     std::to_string(end - 1);
  int measured = 0;
  if (link.measurementColumn != nullptr) {
    for (int r = from; r < end; ++r)
      if (!std::isnan(link.measurementAt(r))) ++measured;
  }
  std::string why;
  if (from >= end) {
    why = "the table has no row after the initial row";
  } else if (measured == 0) {
    why = "\"" + link.measurementName + "\" holds no measured value in " +
          rows + " (the rows scored)";
  } else {
    why = "\"" + link.modelName + "\" holds no modelled value in " +
          (measured == 1 ? std::string("the row")
                         : "any of the " + std::to_string(measured) +
                               " rows") +
          " where \"" + link.measurementName +
          "\" holds a measurement: what fills \"" + link.modelName +
          "\" (the data file, a copied column, a <filter> or a <script>) "
          "leaves NaN there";
  }
  std::printf("[Warning]: <compare modelled=\"%s\" measured=\"%s\"> scores "
              "no row: %s, so it adds nothing to the score.\n",
              link.modelName.c_str(), link.measurementName.c_str(),
              why.c_str());
}

std::string QovEvaluator::LimitCheck::bounds() const {
  return "[" + exactNumberText(lower) + ", " + exactNumberText(upper) + "]";
}

// The checks hold pointers into the manager, so they are rebuilt whenever the manager or its key
// generation changes. Bounds given reversed, say lower 2 and upper 0.5, are stored as [0.5, 2].
const std::vector<QovEvaluator::LimitCheck>& QovEvaluator::limitChecks() {
  if (limitsManager == parameters &&
      limitsGeneration == parameters->keyGeneration()) {
    return limits;
  }
  limits.clear();
  limitsManager = parameters;
  limitsGeneration = parameters->keyGeneration();
  for (const std::string& name : parameters->namesForPlainValues()) {
    const std::string key = QovLimitsKeyOf(*parameters, name);
    if (key.empty()) continue;
    bool known = false;
    const double* slot = parameters->slotForKey(key, &known);
    if (slot == nullptr) continue;
    const QovLimits bounds = parameters->limitsForParam(key);
    limits.push_back(LimitCheck{slot, std::min(bounds.lower, bounds.upper),
                                std::max(bounds.lower, bounds.upper), name});
  }
  return limits;
}

// Without report the loop stops at the first value outside; with it every one is warned of, but
// only the first is kept for failureReason.
bool QovEvaluator::valuesWithinLimits(bool report) {
  bool inside = true;
  const std::vector<LimitCheck>& checks = limitChecks();
  for (size_t i = 0; i < checks.size(); ++i) {
    const LimitCheck& check = checks[i];
    if (check.holds()) continue;
    if (inside) {
      firstOutside = i;
      failedValue = *check.slot;
    }
    inside = false;
    if (!report) break;
    printf("[Warning]: Parameter %s=%s lies outside its limits %s.\n",
           check.name.c_str(), exactNumberText(*check.slot).c_str(),
           check.bounds().c_str());
  }
  return inside;
}

// The input parameters are named R1, R2, ... after the row offset they
// stand for; each value goes into the input column of that row.
void QovEvaluator::writeInputValues(int first) {
  // The first character of each name is skipped and the rest read as an offset: "R3" with first 5
  // writes row 8. Names that do not fit the table are skipped.
  if (!dataTable->isPortValid(inputPort)) return;
  const std::vector<std::string> names = parameters->namesForPlainValues();
  const std::vector<double> values = parameters->plainValues();
  const int rows = dataTable->numRows();
  const size_t n = std::min(names.size(), values.size());
  for (size_t i = 0; i < n; ++i) {
    if (names[i].empty()) continue;
    const int row = first + std::atoi(names[i].c_str() + 1);
    if (row < 0 || row >= rows) continue;
    dataTable->setRow(row);
    // Reaches the stored row when the table next moves on.
    *inputPort = values[i];
  }
}

// A missing saved state is reported, yet the run goes on from whatever state the solver holds.
QovInitialValues* QovEvaluator::prepareStart(int first) {
  // A run from row 0 starts from the initial values, given to its first
  // step even when that step has no length; a later start continues from
  // the state the previous segment ended in.
  if (first == 0) return initialValues;
  if (!savedModelState.empty()) {
    solver->setModelState(savedModelState);
  } else {
    qovPrintErrorText(
        "Model state is empty for starting point of partial run.");
  }
  return nullptr;
}

// Whether priors apply is decided by the first error model alone; the total then starts at the
// negative log likelihood.
double QovEvaluator::scoreErrorModels(int first, int end) {
  double total = 0.0;
  if (errorModels.front()->priorsApply()) {
    total = -parameters->logLikelihood(verbose);
    // A prior without a finite log density (outside its support, NaN, an
    // infinity) fails the evaluation; the error models still run, so the
    // table shows the run. One of +infinity would look like a very good
    // point: nothing is left to score.
    if (parameters->priorFailureSlot() >= 0) noteFailure(Failure::kPrior);
    // The negated test also catches NaN: a log likelihood of +inf gives -inf here, and the failure
    // value returns before any error model runs.
    if (!(total > -kFailureValue)) return kFailureValue;
  }
  for (size_t k = 0; k < errorModels.size(); ++k) {
    QovEvaluatorMethod* method = errorModels[k];
    // Dynamic parameters are updated first, so each model scores with the current values.
    method->updateDynamicParams();
    const double v = method->evaluate(first + 1, end);
    const bool extreme = isExtreme(v);
    if (verbose && extreme) {
      printf("[Warning]: Log likelihood of %s = %g\n",
             method->comparisonLink.modelName.c_str(), v);
    }
    // Extreme values are still weighted and added; an overflowing total is caught by evaluate's
    // final check.
    total += v * weights[k];
    // The first error model without a score is the one named.
    if (extreme && lastFailure == Failure::kNone) {
      noteFailure(Failure::kErrorModel, k);
      failedScore = v;
    }
  }
  return total;
}
