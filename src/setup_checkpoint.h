// What a command changes of the layout only for its own duration: the
// parameter values, the table's set of columns and the evaluator's modes.
// The operations put them back when they end; a checkpoint taken before a
// command puts them back when the command is cut short by an exception.
#ifndef QOV_SETUP_CHECKPOINT_H_
#define QOV_SETUP_CHECKPOINT_H_

#include <string>
#include <vector>

class QovModelLayout;

class QovLayoutCheckpoint {
 public:
  // Takes nothing from a null layout.
  explicit QovLayoutCheckpoint(const QovModelLayout* layout);

  // The parameter values go back when the layout still has the same
  // parameters in the same order; columns added since are deleted; the
  // evaluator reports again and leaves predictive mode. Throws nothing: a
  // part that cannot be restored is reported as a warning.
  void restore(QovModelLayout* layout) const;

 private:
  std::vector<std::string> parameterNames;
  std::vector<double> parameterValues;
  std::vector<std::string> columns;
};

#endif  // QOV_SETUP_CHECKPOINT_H_
