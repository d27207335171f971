/*
 * Records part of a layout's state at construction and writes it back on restore.
 * QovParameterSnapshot keeps the parameter manager's state and every model's own parameter values.
 * QovLayoutCheckpoint holds one of those, plus the table's column names, row count and column
 * values and the positions of the series inputs. Restoring follows a fixed order: evaluator modes
 * first, then parameters, then deletion of added columns, then rows and values, then series
 * positions.
 */
#include "setup_checkpoint.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "datatable.h"
#include "evaluator.h"
#include "model.h"
#include "seriesinterface.h"
#include "setup.h"

namespace {

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Two NaNs count as equal, so a stored NaN is not written again on every restore; plain == would
// see every NaN as changed.
bool sameValue(double a, double b) {
  return a == b || (std::isnan(a) && std::isnan(b));
}

// Deletes every column whose name was not recorded; a recorded column that has since been deleted
// is not created again.
void deleteAddedColumns(QovDataTable* data,
                        const std::vector<std::string>& columns) {
  if (data == nullptr) return;
  for (const std::string& name : data->columnNames()) {
    if (!contains(columns, name)) data->deleteColumn(name);
  }
}

// The rows come back first; then only the values that differ are
// written, through the table, so that a row that is current keeps its
// ports in step.
void restoreColumnValues(
    QovDataTable* data, int rows,
    const std::map<std::string, std::vector<double>>& values) {
  if (data == nullptr) return;
  data->commit();
  data->setRowCount(rows);
  for (const auto& column : values) {
    const std::vector<double>* now = data->vectorForColumn(column.first);
    // A recorded column that no longer exists is skipped.
    if (now == nullptr) continue;
    // Only the overlap of the current and recorded lengths is compared, so values beyond either
    // length are left as they are.
    const size_t stored = std::min(now->size(), column.second.size());
    for (size_t r = 0; r < stored; ++r) {
      if (!sameValue((*now)[r], column.second[r])) {
        data->setValueForColumn(column.second[r], column.first,
                                static_cast<int>(r));
      }
    }
  }
}

void leaveEvaluatorModes(QovModelLayout* layout) {
  // Every comparison leaves predictive mode, even when the layout has no evaluator.
  for (QovComparisonLink& link : layout->comparisons) link.predictive = false;
  if (layout->evaluator == nullptr) return;
  layout->evaluator->setPredictiveMode(false);
  layout->evaluator->verbose = true;
  layout->evaluator->firstRow = -1;
  layout->evaluator->lastRow = -1;
  layout->evaluator->inputPort = nullptr;
}

}  // namespace

// Leaves manager empty when the layout has no parameter manager.
QovParameterSnapshot::QovParameterSnapshot(const QovModelLayout* layout) {
  if (layout == nullptr) return;
  if (layout->parameters != nullptr) manager = layout->parameters->state();
  for (QovModel* model : layout->models) {
    for (const std::string& name : model->parameters()) {
      modelValues.push_back({model, name, model->valueForParam(name)});
    }
  }
}

void QovParameterSnapshot::restore(QovModelLayout* layout) const {
  if (layout == nullptr) return;
  // An empty manager means there was none at construction, so a manager added since is not
  // touched.
  if (layout->parameters != nullptr && manager) {
    layout->parameters->restoreState(*manager);
  }
  // A model's own parameter that the manager took over for a while keeps
  // the value it was given meanwhile.
  for (const ModelValue& entry : modelValues) {
    // Compares before writing, so a model is called only for values that changed.
    if (!sameValue(entry.model->valueForParam(entry.name), entry.value)) {
      entry.model->setValueForParam(entry.value, entry.name);
    }
  }
}

QovLayoutCheckpoint::QovLayoutCheckpoint(const QovModelLayout* layout)
    : parameters(layout) {
  if (layout == nullptr) return;
  if (layout->data != nullptr) {
    QovDataTable* data = layout->data.get();
    // The current row's ports may hold what the table has not stored yet.
    data->commit();
    columns = data->columnNames();
    rows = data->numRows();
    for (const std::string& name : columns) {
      const std::vector<double>* column = data->vectorForColumn(name);
      // A column with no vector stays in columns, which keeps it from deletion, but gets no values
      // back.
      if (column != nullptr) values[name] = *column;
    }
  }
  if (layout->series != nullptr) {
    seriesInputs = layout->series->inputPositions();
  }
}

void QovLayoutCheckpoint::restore(QovModelLayout* layout) const {
  if (layout == nullptr) return;
  try {
    // Modes and parameters come before the table, so no predictive or partial-range state is left
    // while the columns are rebuilt.
    leaveEvaluatorModes(layout);
    parameters.restore(layout);
    deleteAddedColumns(layout->data.get(), columns);
    restoreColumnValues(layout->data.get(), rows, values);
    if (layout->series != nullptr) {
      layout->series->restoreInputPositions(seriesInputs);
    }
  } catch (...) {
    std::printf("[Warning]: The layout could not be fully put back as it "
                "was before the command.\n");
  }
}
