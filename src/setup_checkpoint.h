// What a command changes of the layout only for its own duration: the
// parameters, the table's columns and their values, the positions of the
// series inputs and the evaluator's modes. The sample commands put the
// parameters back when they end, the sequential calibrations everything; a
// checkpoint taken before a command puts everything back when the command
// failed, was refused or was cut short by an exception.
#ifndef QOV_SETUP_CHECKPOINT_H_
#define QOV_SETUP_CHECKPOINT_H_

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model.h"
#include "seriesinterface.h"

class QovModelLayout;

// The parameter manager as a whole (values, names, limits, priors) and the
// values of every model's own parameters.
class QovParameterSnapshot {
 public:
  // Takes nothing from a null layout.
  explicit QovParameterSnapshot(const QovModelLayout* layout);

  // The manager holds again what it held, whatever was loaded, added or
  // removed meanwhile, and the models' own parameters take their values
  // back.
  void restore(QovModelLayout* layout) const;

 private:
  struct ModelValue {
    QovModel* model;
    std::string name;
    double value;
  };

  std::optional<QovParameterManager::State> manager;
  std::vector<ModelValue> modelValues;
};

class QovLayoutCheckpoint {
 public:
  // Takes nothing from a null layout.
  explicit QovLayoutCheckpoint(const QovModelLayout* layout);

  // The parameters as QovParameterSnapshot puts them back; columns added
  // since are deleted, the table gets its number of rows back (a script
  // may have read back a longer or shorter table) and every column its
  // values; the series
  // inputs read on from where they stood; the evaluator reports again,
  // leaves predictive mode and runs over the whole table. Throws nothing:
  // a part that cannot be restored is reported as a warning.
  void restore(QovModelLayout* layout) const;

 private:
  QovParameterSnapshot parameters;
  std::vector<std::string> columns;
  int rows = 0;
  std::map<std::string, std::vector<double>> values;
  std::vector<QovSeriesInterface::InputPosition> seriesInputs;
};

// Puts back what the snapshot took when it goes, whether the command it
// guards succeeded or not.
template <typename Snapshot>
class QovRestoredOnExit {
 public:
  explicit QovRestoredOnExit(QovModelLayout* layout)
      : layout(layout), found(layout) {}
  ~QovRestoredOnExit() { found.restore(layout); }
  QovRestoredOnExit(const QovRestoredOnExit&) = delete;
  QovRestoredOnExit& operator=(const QovRestoredOnExit&) = delete;

 private:
  QovModelLayout* const layout;
  const Snapshot found;
};

// The parameters, for the sample commands.
typedef QovRestoredOnExit<QovParameterSnapshot> QovParameterRestorer;
// The whole layout, for commands whose results are only the files they
// write.
typedef QovRestoredOnExit<QovLayoutCheckpoint> QovLayoutRestorer;

#endif  // QOV_SETUP_CHECKPOINT_H_
