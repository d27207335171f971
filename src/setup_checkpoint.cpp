#include "setup_checkpoint.h"

#include <algorithm>
#include <cstdio>

#include "datatable.h"
#include "evaluator.h"
#include "model.h"
#include "setup.h"

namespace {

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

void restoreParameters(QovParameterManager* parameters,
                       const std::vector<std::string>& names,
                       const std::vector<double>& values) {
  if (parameters == nullptr) return;
  if (parameters->namesForPlainValues() != names) {
    std::printf("[Warning]: The parameters have changed; their values stay "
                "as the failed command left them.\n");
    return;
  }
  parameters->setPlainValues(values);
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

QovLayoutCheckpoint::QovLayoutCheckpoint(const QovModelLayout* layout) {
  if (layout == nullptr) return;
  if (layout->parameters != nullptr) {
    parameterNames = layout->parameters->namesForPlainValues();
    parameterValues = layout->parameters->plainValues();
  }
  if (layout->data != nullptr) columns = layout->data->columnNames();
}

void QovLayoutCheckpoint::restore(QovModelLayout* layout) const {
  if (layout == nullptr) return;
  try {
    leaveEvaluatorModes(layout);
    restoreParameters(layout->parameters.get(), parameterNames,
                      parameterValues);
    deleteAddedColumns(layout->data.get(), columns);
  } catch (...) {
    std::printf("[Warning]: The layout could not be fully restored after "
                "the failed command.\n");
  }
}
