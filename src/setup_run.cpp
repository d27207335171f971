// Running the layout: one simulation over the data table, the guarded run
// with its failure report, and the parameter and result files.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "datatable.h"
#include "filter.h"
#include "model.h"
#include "sampleutils.h"
#include "setup.h"
#include "solver.h"

namespace {

// Each model once, in the order of its first failure.
std::vector<QovModel*> distinctModels(const std::vector<QovModel*>& failed) {
  std::vector<QovModel*> distinct;
  for (QovModel* model : failed) {
    if (std::find(distinct.begin(), distinct.end(), model) == distinct.end()) {
      distinct.push_back(model);
    }
  }
  return distinct;
}

void printFailureReport(const QovSolver& solver,
                        const QovParameterManager& parameters, int failRow,
                        double failTime) {
  printf("[Warning]: Numerical stability could not be achieved with the "
         "minimal stepsize of %e.\n",
         solver.minStepLength);

  const std::vector<std::string> names = parameters.namesForPlainValues();
  const std::vector<double> values = parameters.plainValues();
  for (size_t i = 0; i < names.size() && i < values.size(); ++i) {
    printf("%s=%g  ", names[i].c_str(), values[i]);
  }
  printf("\n");

  const std::vector<QovModel*> failed =
      distinctModels(solver.modelsThatDidNotSolve());
  if (failed.empty()) {
    printf("Strange: Despite the error there are no faulty models "
           "reported.\n");
  } else {
    printf("*** Models causing this error ***\n");
    for (const QovModel* model : failed) {
      printf("\t%s (%s)\n", model->modelId().c_str(),
             model->modelType().c_str());
    }
  }

  if (failRow == -1) {
    printf("Strange: Despite the error there is no location reported.\n");
  } else {
    printf("*** Error location ***\n");
    printf("\trow: #%d\n", failRow);
    printf("\tstarting time coordinate: %lf\n", failTime);
  }
}

}  // namespace

bool QovModelLayout::runmodel(int* failRow, double* failTime) {
  if (!data || !solver) return false;
  bool success = runScripts(preScripts);
  // The scripts may have reloaded the table; its time port is looked up
  // after them.
  const double* time = data->timePort();
  if (time == nullptr) return false;

  solver->forgetFailures();
  data->setRow(0);
  double t0 = *time;

  bool stepFailed = false;
  QovInitialValues* firstStep = initials.get();
  while (data->stepRow() >= 0) {
    const double t1 = *time;
    if (!solver->solve1Step(t0, t1, firstStep)) {
      if (!stepFailed) {
        if (failRow != nullptr) *failRow = data->currentRow;
        if (failTime != nullptr) *failTime = t0;
      }
      stepFailed = true;
    }
    firstStep = nullptr;
    t0 = t1;
  }

  if (!runScripts(postScripts)) success = false;
  for (const std::unique_ptr<QovFilter>& filter : filters) filter->filter();
  return success && !stepFailed;
}

bool QovModelLayout::run(bool* succeeded) {
  if (succeeded != nullptr) *succeeded = false;
  if (validity() <= kNotRunnable) {
    printf("[Error]: Model layout is not suitable to run.\n");
    return false;
  }
  if (!verify()) {
    printf("[Error]: Model layout contains defects.\n");
    return false;
  }
  int failRow = -1;
  double failTime = kQovFailureValue;
  const bool ok = runmodel(&failRow, &failTime);
  if (!ok) printFailureReport(*solver, *parameters, failRow, failTime);
  if (succeeded != nullptr) *succeeded = ok;
  return true;
}

bool QovModelLayout::saveParameters(const std::string& file,
                                    bool tabDelimited) {
  if (!parameters) {
    printf("[Warning]: No parameters to save.\n");
    return false;
  }
  return parameters->saveToFile(file, tabDelimited);
}

bool QovModelLayout::loadParameters(const std::string& file,
                                    bool korvelForm) {
  // The commands that load parameters run only on layouts that have them.
  if (!parameters) return false;
  if (korvelForm) return parameters->initFromTabDelimitedFile(file);
  return parameters->initFromFile(file);
}

bool QovModelLayout::saveResults(const std::string& file) {
  if (!data) {
    printf("[Warning]: No data to save.\n");
    return false;
  }
  return data->writeToFile(file);
}
