// The network solver: advances every model of a layout over one time
// interval, feeding inputs through links in dependency order.
#ifndef QOV_SOLVER_H_
#define QOV_SOLVER_H_

#include <map>
#include <string>
#include <vector>

#include "link.h"

class QovModel;
class QovInitialValues;

// Snapshot of the state variables of every model, by model id.
typedef std::map<std::string, std::map<std::string, double>> QovModelState;

// Owns copies of its links; the models and the data table it points into
// belong to the layout and must outlive it. The order is fixed when it is
// built. A step applies the links into models, steps each model (most
// upstream first) and re-applies the links into models after each one, then
// applies the links into data; it allocates nothing and looks nothing up.
class QovSolver {
 public:
  // Derives the solving order from the links into models; prints the
  // reason and becomes invalid when there is no root or a loop.
  QovSolver(std::vector<QovLink> linksIntoModels,
            std::vector<QovLink> linksIntoData);

  QovSolver(const QovSolver&) = delete;
  QovSolver& operator=(const QovSolver&) = delete;

  bool valid() const { return !invalid; }

  void setMinStepLength(double x);
  void setAccuracy(double x);
  // The integrator's absolute error tolerance: a value below it carries no
  // correct digits.
  double absoluteAccuracy() const { return accuracy; }

  // Advances the network from t0 to t1; initials are given on the first step
  // of a run only. False if a model failed or time runs backwards.
  bool solve1Step(double t0, double t1, QovInitialValues* initials);

  // Models whose step failed since the last step given initial values, one
  // entry per failure.
  const std::vector<QovModel*>& modelsThatDidNotSolve() const {
    return notSolved;
  }
  // Starts a new record of failed models, for a run that may take no step.
  void forgetFailures() { notSolved.clear(); }

  const std::vector<QovModel*>& solvingOrder() const { return orderedModels; }
  // The links from models and data into data columns, in the solver's copy.
  const std::vector<QovLink>& linksIntoData() const { return linksOut; }

  QovModelState modelState() const;
  void setModelState(const QovModelState& state);

  double minStepLength = 1.0 / 1440.0;

 private:
  void buildOrder();

  std::vector<QovLink> linksIn;
  std::vector<QovLink> linksOut;
  std::vector<QovModel*> orderedModels;
  std::vector<QovLink> modelLinks;
  bool invalid = false;
  double accuracy = 0.001;
  std::vector<QovModel*> notSolved;
};

#endif  // QOV_SOLVER_H_
