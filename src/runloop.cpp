/*
 * Drives one run of the network across the data table's rows and keeps a record of what failed
 * until the next run. run() clears that record and runs the pre-scripts. It then steps the solver
 * from each row's time to the next and notes each failed step. Each newly failed model is recorded
 * once, together with the data ports it feeds, and those ports get NaN after every later step.
 * printReport() and reason() only read this record, so they always describe the last run.
 */
#include "runloop.h"

#include <cstdio>
#include <limits>

#include "datatable.h"
#include "filter.h"
#include "link.h"
#include "model.h"
#include "numberreader.h"
#include "solver.h"

namespace {

// Quiet NaN, written after each step into every port fed by a failed model.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// "name=value" for every parameter of the model, in name order.
std::string parameterValues(QovModel* model) {
  std::string text;
  for (const std::string& name : model->parameters()) {
    if (!text.empty()) text += ", ";
    text += name + "=" + exactNumberText(model->valueForParam(name));
  }
  return text;
}

std::string modelName(const QovModel* model) {
  return model->modelId() + " (" + model->modelType() + ")";
}

}  // namespace

bool QovRunLoop::run(int first, int end, QovInitialValues* initials) {
  clearFailures();
  QovDataTable* table = parts.table;
  QovSolver* solver = parts.solver;
  // The failure record was already cleared, so after this early return failed() reads false even
  // though run() returned false.
  if (table == nullptr || solver == nullptr) return false;

  if (parts.preScripts != nullptr && !runScripts(*parts.preScripts)) {
    scriptFailed = true;
  }
  // The scripts may have reloaded the table; its time port is looked up
  // after them.
  const double* time = table->timePort();
  if (time == nullptr) return false;

  solver->forgetFailures();
  table->setRow(first);
  // t0 is the time of row first, and each pass integrates from it to the next row's time; for
  // example, first=0 and end=3 integrate 0→1, 1→2 and 2→3, three steps in all.
  double t0 = *time;
  for (int step = first; end < 0 || step < end; ++step) {
    // Past the last row there is no time to step to; moving there still
    // stores the last row's values.
    if (table->stepRow() < 0) break;
    const double t1 = *time;
    if (!solver->solve1Step(t0, t1, initials)) {
      noteFailedStep(table->currentRow, t0);
    }
    // Written after every step, not only the failing one, so each later row also keeps NaN in the
    // failed models' columns.
    if (!deadPorts.empty()) writeNaNIntoDeadPorts();
    // Only the first step gets the initial values; every later step gets null.
    initials = nullptr;
    t0 = t1;
  }
  // A partial run ends on a row whose values are still in the ports;
  // stored now, the scripts, filters and error models see them.
  table->commit();

  if (parts.postScripts != nullptr && !runScripts(*parts.postScripts)) {
    scriptFailed = true;
  }
  for (QovFilter* filter : parts.filters) {
    if (filter != nullptr) filter->filter();
  }
  return !failed();
}

void QovRunLoop::clearFailures() {
  scriptFailed = false;
  firstFailedRow = -1;
  failedTime = 0.0;
  failuresSeen = 0;
  failedModels.clear();
  deadPorts.clear();
}

void QovRunLoop::noteFailedStep(int row, double startTime) {
  // Only the first failed step sets the error location; later failures only add models.
  if (firstFailedRow < 0) {
    firstFailedRow = row;
    failedTime = startTime;
  }
  const std::vector<QovModel*>& failures =
      parts.solver->modelsThatDidNotSolve();
  // A list shorter than the count already seen is read again from its start; addFailedModel then
  // skips the models it already knows.
  if (failures.size() < failuresSeen) failuresSeen = 0;
  for (; failuresSeen < failures.size(); ++failuresSeen) {
    addFailedModel(failures[failuresSeen], row);
  }
}

void QovRunLoop::addFailedModel(QovModel* model, int row) {
  // Each model is kept once, so a repeated failure keeps the row of its first one.
  for (const FailedModel& known : failedModels) {
    if (known.model == model) return;
  }
  // The parameters do not change during a run, so the model's test of them
  // tells now why its step failed.
  failedModels.push_back(FailedModel{model, row, !model->verifyParameters(),
                                     model->lastStepOutcome()});
  // Every link into the data that this model feeds has its destination port recorded, so that
  // column reads NaN from now on.
  for (const QovLink& link : parts.solver->linksIntoData()) {
    if (link.dependsOnModel == model && link.dest != nullptr) {
      deadPorts.push_back(link.dest);
    }
  }
}

void QovRunLoop::writeNaNIntoDeadPorts() const {
  for (double* port : deadPorts) *port = kNaN;
}

bool QovRunLoop::anyRefused() const {
  for (const FailedModel& failed : failedModels) {
    if (failed.refusedParameters) return true;
  }
  return false;
}

bool QovRunLoop::anyUnstable() const {
  for (const FailedModel& failed : failedModels) {
    if (!failed.refusedParameters) return true;
  }
  return false;
}

void QovRunLoop::printReport(const QovParameterManager* parameters) const {
  if (!stepsFailed()) {
    if (scriptsFailed()) {
      puts("[Warning]: At least one of the scripts did not execute "
           "properly.");
    }
    return;
  }

  for (const FailedModel& failed : failedModels) {
    if (!failed.refusedParameters) continue;
    printf("[Warning]: Model %s refused its parameters: %s.\n",
           modelName(failed.model).c_str(),
           parameterValues(failed.model).c_str());
  }
  // Printed when some model failed in its integration, or when no model refused its parameters,
  // which includes the case of no reported model at all.
  if (anyUnstable() || !anyRefused()) {
    printf("[Warning]: Numerical stability could not be achieved with the "
           "minimal stepsize of %e.\n",
           parts.solver->minStepLength);
  }

  if (parameters != nullptr) {
    const std::vector<std::string> names = parameters->namesForPlainValues();
    const std::vector<double> values = parameters->plainValues();
    for (size_t i = 0; i < names.size() && i < values.size(); ++i) {
      printf("%s=%g  ", names[i].c_str(), values[i]);
    }
    printf("\n");
  }

  if (failedModels.empty()) {
    puts("Strange: Despite the error there are no faulty models reported.");
  } else {
    puts("*** Models causing this error ***");
    for (const FailedModel& failed : failedModels) {
      printf("\t%s\n", modelName(failed.model).c_str());
    }
  }
  puts("*** Error location ***");
  printf("\trow: #%d\n", firstFailedRow);
  printf("\tstarting time coordinate: %lf\n", failedTime);
}

std::string QovRunLoop::reason() const {
  if (!stepsFailed()) return scriptsFailed() ? "a script failed" : "";
  std::string text;
  for (const FailedModel& failed : failedModels) {
    if (!text.empty()) text += "; ";
    const std::string where = " at row #" + std::to_string(failed.row);
    if (failed.refusedParameters) {
      text += "model " + modelName(failed.model) +
              " refused its parameters" + where;
    } else {
      text += "numerical stability could not be achieved in model " +
              modelName(failed.model) + where;
      const std::string cause = qovStepFaultText(failed.step);
      if (!cause.empty()) text += ": " + cause;
    }
  }
  // Empty text here means steps failed but no model was recorded, so only the row can be told.
  if (text.empty()) {
    text = "a step failed at row #" + std::to_string(firstFailedRow);
  }
  return text;
}
