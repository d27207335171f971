// One run of the network over the rows of the data table, with scripts and
// filters, and the one report of a run that failed. RUN, EVAL and every
// analysis run through it, so a failure reads the same wherever it happens.
#ifndef QOV_RUNLOOP_H_
#define QOV_RUNLOOP_H_

#include <string>
#include <vector>

#include "script.h"
#include "stepfault.h"

class QovDataTable;
class QovFilter;
class QovInitialValues;
class QovModel;
class QovParameterManager;
class QovSolver;

// What a run uses; nothing of it is owned, all of it must outlive the run.
struct QovRunParts {
  QovDataTable* table = nullptr;
  QovSolver* solver = nullptr;
  std::vector<QovScript>* preScripts = nullptr;
  std::vector<QovScript>* postScripts = nullptr;
  std::vector<QovFilter*> filters;  // null entries are skipped
};

// Keeps what went wrong in its last run until the next one. The buffers it
// fills on failure keep their memory, so runs allocate nothing in the row
// loop.
class QovRunLoop {
 public:
  QovRunParts parts;

  // Pre-scripts, then the network from row first to each following row
  // before end (-1: to the last row of the table as the scripts left it),
  // the initial values (may be null) given to the first step, then the
  // post-scripts and the filters. Failed steps and scripts never stop the
  // run. From the row at which a model's step first failed on, the data
  // columns it feeds hold NaN. True when every step and script succeeded.
  bool run(int first, int end, QovInitialValues* initials);

  bool stepsFailed() const { return firstFailedRow >= 0; }
  bool scriptsFailed() const { return scriptFailed; }
  bool failed() const { return stepsFailed() || scriptsFailed(); }
  // The row reached by the first failed step and that step's start time;
  // -1 when no step failed.
  int failedRow() const { return firstFailedRow; }
  double failedStartTime() const { return failedTime; }

  // Prints the report of the last run's failure, nothing after a run that
  // succeeded. The values of parameters (may be null) are listed.
  void printReport(const QovParameterManager* parameters) const;
  // Why the last run failed, in a few words for a warning; empty when it
  // succeeded.
  std::string reason() const;

 private:
  // A model whose step failed, the row its first failed step reached,
  // whether it refused its parameters (else its integration failed) and how
  // that integration ended.
  struct FailedModel {
    QovModel* model;
    int row;
    bool refusedParameters;
    QovStepOutcome step;
  };

  void clearFailures();
  void noteFailedStep(int row, double startTime);
  void addFailedModel(QovModel* model, int row);
  void writeNaNIntoDeadPorts() const;
  bool anyRefused() const;
  bool anyUnstable() const;

  bool scriptFailed = false;
  int firstFailedRow = -1;
  double failedTime = 0.0;
  // Entries of the solver's list of failed models already looked at.
  size_t failuresSeen = 0;
  std::vector<FailedModel> failedModels;  // each once, in order of failure
  std::vector<double*> deadPorts;         // data ports fed by failed models
};

#endif  // QOV_RUNLOOP_H_
