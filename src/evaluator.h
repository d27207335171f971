// The objective function: runs the network over the data table and scores
// the run with one error model per comparison link. Also home of the
// calibration drivers, which minimise that score.
#ifndef QOV_EVALUATOR_H_
#define QOV_EVALUATOR_H_

#include <limits>
#include <map>
#include <string>
#include <vector>

#include "commandnotes.h"
#include "complink.h"
#include "model.h"
#include "runloop.h"
#include "sampleutils.h"
#include "script.h"
#include "searchend.h"
#include "solver.h"

class QovDataTable;
class QovEvaluatorMethod;
class QovFilter;
class QovRandomGenerator;

// The key under which the limits of the plain value named 'name' (its user
// form, as namesForPlainValues gives it) are stored; empty when it has none.
std::string QovLimitsKeyOf(const QovParameterManager& manager,
                           const std::string& name);

// Owns its error models; the table, solver, parameter manager, initial
// values and filters belong to the layout and must outlive it. Setters store
// what they are given; evaluate() checks the whole configuration each time,
// so an inconsistent set-up shows as the failure value, never as a crash.
class QovEvaluator {
 public:
  // The score of a run that cannot be scored: the largest finite double, so
  // optimisers see a very bad point and never a NaN.
  static constexpr double kFailureValue = kQovFailureValue;

  QovEvaluator();
  ~QovEvaluator();

  QovEvaluator(const QovEvaluator&) = delete;
  QovEvaluator& operator=(const QovEvaluator&) = delete;

  // Configuration, in the order the layout calls it. setDataTable refuses a
  // table without a time column; setEvaluatorMethods needs the table and the
  // comparison links, and resets every weight to 1.0.
  void setDataTable(QovDataTable* table);
  void setSolver(QovSolver* networkSolver);
  void setParameters(QovParameterManager* manager);
  void setInitialValues(QovInitialValues* values);
  void setComparisonLinks(std::vector<QovComparisonLink> links);
  // Takes ownership of the (non-null) error models and deletes the old ones.
  void setEvaluatorMethods(std::vector<QovEvaluatorMethod*> methods);
  // Overwrites weights up to the shorter length; the rest stay as they are.
  void setEvaluatorWeights(std::vector<double> newWeights);
  void setFilters(std::vector<QovFilter*> newFilters);
  void setPreScripts(std::vector<QovScript> scripts);
  void setPostScripts(std::vector<QovScript> scripts);
  // How messages name each prior distribution, e.g. "\"kwpm_prior\"
  // (uniform, min=0.5, max=2)"; a prior without a name is "its prior".
  void setPriorNames(std::map<const QovRandomGenerator*, std::string> names);
  // In predictive mode no row counts as measured, so error models that
  // generate series draw realisations for every row.
  void setPredictiveMode(bool predictive);

  // One evaluation of the current parameter values; smaller is better,
  // kFailureValue when the run cannot be scored or when a value lies outside
  // its parameter's limits (reported when verbose). A parameter without
  // limits is free.
  double evaluate();
  // Write the values into the parameter manager first (as the optimisers
  // do), then evaluate().
  double evaluate(const double* values, int count);
  double evaluate(const std::vector<double>& values);

  // Why the last evaluate() gave kFailureValue: what failed, with its
  // values (a parameter and its prior or limits, an error model and its
  // setting, the run); empty when it gave a score. The text is made only
  // here, never while evaluating.
  std::string failureReason() const;
  // Whether the last evaluate() gave kFailureValue only for its score: the
  // run succeeded with the parameters inside their limits and priors, and
  // every error model was asked for its value.
  bool onlyScoreFailed() const {
    return lastFailure == Failure::kErrorModel ||
           lastFailure == Failure::kTotal;
  }

  // The start of a command: the warnings that are given once per command
  // (a comparison that scores no row, what the error models tell) may be
  // given again.
  void startCommand();
  // Before any work of a command that scores rows 1 to the table's last:
  // a warning for each comparison whose measured column holds no value
  // there, among those whose measured column no run changes (fixed, one
  // flag per comparison). False, after an error that names the command,
  // when no comparison is left that could score a row.
  bool measuredRowsExist(const std::vector<bool>& fixed,
                         const std::string& command);

  QovParameterManager* parameterManager() const { return parameters; }
  const std::vector<QovEvaluatorMethod*>& evaluatorMethods() const {
    return errorModels;
  }
  const std::vector<double>& evaluatorWeights() const { return weights; }

  // Calibration (evaluator_calibration.cpp). calibrate() leaves the best
  // values found in the parameter manager. A search does not start from
  // values that are not finite or cannot be evaluated: the values stay as
  // they were, the reason is printed and the result is false.
  bool calibrate();
  // Why calibrate() would run no search under the optimiser settings below:
  // how each search is switched off or given nothing to do, and which
  // setting to change; empty when one of them would run. Searches without
  // parameters are the caller's to refuse.
  std::string searchlessCause() const;
  // Simplex minimisation of evaluate(values, n), Applied Statistics
  // algorithm 47 with its argument list: ifault 0 on success, 1 for invalid
  // input, 2 when more than kcount evaluations were needed.
  void NelderMead(int n, double* start, double* xmin, double* ynewlo,
                  double reqmin, double* step, int konvge, int kcount,
                  int* icount, int* numres, int* ifault);
  // After calibrate(): one warning when the search that ran last (the
  // simplex series, or the swarm without it) stopped at its maxnumrounds
  // while its last run or round still improved the score by more than
  // nmTolerance. The sentence begins with 'subject'; with a fitted file it
  // advises CAL again from that file. True when it warned.
  bool warnIfUnsettled(const std::string& subject,
                       const std::string& fittedFile) const;
  // Calibrate segment by segment along the rising edges of an event column:
  // the model parameters anew per segment, or the values of one input column
  // (prior may be null).
  // False when the procedure could not run or stopped at a segment that
  // could not be calibrated.
  bool sequentialCalibrateParameters(const std::string& eventColumn);
  bool sequentialCalibrateInputs(const std::string& eventColumn,
                                 const std::string& inputColumn,
                                 QovRandomGenerator* prior);
  // The table both procedures rewrite after every segment, in the working
  // directory.
  static const char kSequentialTableFile[];

  // Diagnostics of a failed run and of non-finite error-model values;
  // switched off by the layout and the samplers around long runs.
  bool verbose = true;

  // Optimiser settings, written by the layout's optimizer loader.
  bool psoActive = false;
  int psoMaxRounds = 100;
  int psoIdleRounds = 10;
  int psoSize = 20;
  bool nmActive = true;
  int nmMaxRounds = 100;
  double nmTolerance = 1e-7;

  // Partial runs, set by the sequential procedures and reset when they end.
  // firstRow -1 means row 0, lastRow -1 the number of rows. A partial run
  // that does not start at row 0 starts from savedModelState; inputPort,
  // when set, receives the values of the parameters R1, R2, ... at rows
  // firstRow + 1, firstRow + 2, ...
  int firstRow = -1;
  int lastRow = -1;
  QovModelState savedModelState;
  double* inputPort = nullptr;

 private:
  // What made the last evaluation fail; the index is that of the limit
  // check or the error model concerned.
  enum class Failure {
    kNone,
    kMisconfigured,
    kRun,
    kOutsideLimits,
    kPrior,
    kErrorModel,
    kTotal,
    kNoRowScored
  };
  void noteFailure(Failure failure, size_t index = 0) {
    lastFailure = failure;
    failedIndex = index;
  }

  // A parameter value with limits: its slot in the manager, its bounds
  // (lower <= upper) and its name for the messages.
  struct LimitCheck {
    const double* slot;
    double lower;
    double upper;
    std::string name;
    // Written so that NaN lies outside.
    bool holds() const { return *slot >= lower && *slot <= upper; }
    // "[lower, upper]" with every digit a bound needs.
    std::string bounds() const;
  };

  bool configured() const;
  // The limit checks of the manager's current keys, resolved again only
  // when its keys or limits change.
  const std::vector<LimitCheck>& limitChecks();
  // True when every value with limits lies within them; with report, a
  // warning names each one outside. The first one outside is kept in
  // firstOutside and failedValue.
  bool valuesWithinLimits(bool report);
  // Tells whether a search may start from the current values, and gives
  // their score.
  bool startIsEvaluable(double* score);
  void deleteErrorModels();
  void writeInputValues(int first);
  // The initial values of a run from row 0, or the saved state set into the
  // models for a later start (then null).
  QovInitialValues* prepareStart(int first);
  double scoreErrorModels(int first, int end);
  // Whether a comparison scores a row among the stored rows from to
  // end - 1; each one that scores none is told once per command.
  bool rowsToScore(int from, int end);
  // The warning for comparison i, which scores no row from to end - 1.
  void tellUnscored(size_t i, int from, int end) const;
  std::string priorFailureReason() const;

  QovSolver* solver = nullptr;
  QovParameterManager* parameters = nullptr;
  QovInitialValues* initialValues = nullptr;
  QovDataTable* dataTable = nullptr;
  std::vector<QovComparisonLink> comparisonLinks;
  std::vector<QovEvaluatorMethod*> errorModels;  // owned
  std::vector<double> weights;
  std::vector<QovScript> preScripts;
  std::vector<QovScript> postScripts;
  // Scripts, rows and filters of every evaluation; points to the members
  // above and to what the layout owns.
  QovRunLoop runLoop;
  std::vector<LimitCheck> limits;
  const QovParameterManager* limitsManager = nullptr;
  long limitsGeneration = -1;
  std::map<const QovRandomGenerator*, std::string> priorNames;
  // The search that ended the last calibrate(), and how it ended.
  enum class Search { kNone, kSwarm, kSimplex };
  Search lastSearch = Search::kNone;
  QovSearchEnd lastSearchEnd;
  // Shared with the error models; the comparisons told in this command.
  QovCommandNotes commandNotes;
  std::vector<bool> unscoredTold;
  bool nothingScoredTold = false;
  Failure lastFailure = Failure::kNone;
  size_t failedIndex = 0;
  // The value the error model of a kErrorModel failure gave.
  double failedScore = 0.0;
  size_t firstOutside = 0;
  double failedValue = 0.0;
};

#endif  // QOV_EVALUATOR_H_
