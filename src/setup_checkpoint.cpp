#include "setup_checkpoint.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "datatable.h"
#include "evaluator.h"
#include "model.h"
#include "setup.h"

namespace {

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool sameValue(double a, double b) {
  return a == b || (std::isnan(a) && std::isnan(b));
}

// Drops the parameters that are not among names; true when the manager then
// holds exactly names, in any order.
bool keepOnly(QovParameterManager* parameters,
              const std::vector<std::string>& names) {
  for (const std::string& name : parameters->namesForPlainValues()) {
    if (!contains(names, name)) {
      parameters->clearParam(QovParameterManager::makeFlaggedStr(name));
    }
  }
  std::vector<std::string> now = parameters->namesForPlainValues();
  std::vector<std::string> wanted = names;
  std::sort(now.begin(), now.end());
  std::sort(wanted.begin(), wanted.end());
  return now == wanted;
}

void deleteAddedColumns(QovDataTable* data,
                        const std::vector<std::string>& columns) {
  if (data == nullptr) return;
  for (const std::string& name : data->columnNames()) {
    if (!contains(columns, name)) data->deleteColumn(name);
  }
}

void leaveEvaluatorModes(QovModelLayout* layout) {
  for (QovComparisonLink& link : layout->comparisons) link.predictive = false;
  if (layout->evaluator == nullptr) return;
  layout->evaluator->setPredictiveMode(false);
  layout->evaluator->verbose = true;
}

}  // namespace

QovParameterSnapshot::QovParameterSnapshot(const QovModelLayout* layout) {
  if (layout == nullptr) return;
  if (layout->parameters != nullptr) {
    names = layout->parameters->namesForPlainValues();
    values = layout->parameters->plainValues();
  }
  for (QovModel* model : layout->models) {
    for (const std::string& name : model->parameters()) {
      modelValues.push_back({model, name, model->valueForParam(name)});
    }
  }
}

void QovParameterSnapshot::restore(QovModelLayout* layout) const {
  if (layout == nullptr) return;
  QovParameterManager* parameters = layout->parameters.get();
  if (parameters != nullptr) {
    if (!keepOnly(parameters, names)) {
      std::printf("[Warning]: The parameters have changed; their values stay "
                  "as the command left them.\n");
      return;
    }
    std::map<std::string, double> byName;
    for (size_t i = 0; i < names.size() && i < values.size(); ++i) {
      byName[names[i]] = values[i];
    }
    std::vector<double> inOrder;
    for (const std::string& name : parameters->namesForPlainValues()) {
      inOrder.push_back(byName[name]);
    }
    parameters->setPlainValues(inOrder);
  }
  // A model's own parameter that the manager took over for a while keeps
  // the value it was given meanwhile.
  for (const ModelValue& entry : modelValues) {
    if (!sameValue(entry.model->valueForParam(entry.name), entry.value)) {
      entry.model->setValueForParam(entry.value, entry.name);
    }
  }
}

QovLayoutCheckpoint::QovLayoutCheckpoint(const QovModelLayout* layout)
    : parameters(layout) {
  if (layout != nullptr && layout->data != nullptr) {
    columns = layout->data->columnNames();
  }
}

void QovLayoutCheckpoint::restore(QovModelLayout* layout) const {
  if (layout == nullptr) return;
  try {
    leaveEvaluatorModes(layout);
    parameters.restore(layout);
    deleteAddedColumns(layout->data.get(), columns);
  } catch (...) {
    std::printf("[Warning]: The layout could not be fully restored after "
                "the failed command.\n");
  }
}
