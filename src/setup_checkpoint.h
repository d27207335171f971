// What a command changes of the layout only for its own duration: the
// parameter values, the table's set of columns and the evaluator's modes.
// The sample commands put the parameters back when they end; a checkpoint
// taken before a command puts everything back when the command failed or
// was cut short by an exception.
#ifndef QOV_SETUP_CHECKPOINT_H_
#define QOV_SETUP_CHECKPOINT_H_

#include <string>
#include <vector>

class QovModel;
class QovModelLayout;

// The parameter values of the manager, by name, and those of every model.
class QovParameterSnapshot {
 public:
  // Takes nothing from a null layout.
  explicit QovParameterSnapshot(const QovModelLayout* layout);

  // Parameters the manager has come to manage since are dropped again, the
  // others take their values back, and so do the models' own parameters.
  // When a parameter has gone from the manager meanwhile, the values stay
  // as they are and a warning says so.
  void restore(QovModelLayout* layout) const;

 private:
  struct ModelValue {
    QovModel* model;
    std::string name;
    double value;
  };

  std::vector<std::string> names;
  std::vector<double> values;
  std::vector<ModelValue> modelValues;
};

// Puts the parameters back as it found them when it goes.
class QovParameterRestorer {
 public:
  explicit QovParameterRestorer(QovModelLayout* layout)
      : layout(layout), found(layout) {}
  ~QovParameterRestorer() { found.restore(layout); }
  QovParameterRestorer(const QovParameterRestorer&) = delete;
  QovParameterRestorer& operator=(const QovParameterRestorer&) = delete;

 private:
  QovModelLayout* const layout;
  const QovParameterSnapshot found;
};

class QovLayoutCheckpoint {
 public:
  // Takes nothing from a null layout.
  explicit QovLayoutCheckpoint(const QovModelLayout* layout);

  // The parameters as QovParameterSnapshot puts them back; columns added
  // since are deleted; the evaluator reports again and leaves predictive
  // mode. Throws nothing: a part that cannot be restored is reported as a
  // warning.
  void restore(QovModelLayout* layout) const;

 private:
  QovParameterSnapshot parameters;
  std::vector<std::string> columns;
};

#endif  // QOV_SETUP_CHECKPOINT_H_
