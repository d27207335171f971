// Loaders of the models, the data table, the initial values and the solver
// settings.
#include <tinyxml.h>

#include <map>
#include <string>
#include <vector>

#include "datatable.h"
#include "model.h"
#include "modelfactory.h"
#include "seriesinterface.h"
#include "setup.h"
#include "setup_xml.h"
#include "solver.h"

void QovModelLayout::loadModels(TiXmlHandle document) {
  const TiXmlElement* element = qovLayoutChild(document, "model");
  for (; element != nullptr; element = element->NextSiblingElement("model")) {
    const char* type = element->Attribute("type");
    if (type == nullptr) {
      printError("<model> does not have a [type] attribute.", element, 1);
    }
    const char* id = element->Attribute("id");
    if (id == nullptr) {
      printError("<model> does not have an [id] attribute.\n", element, 0);
    }

    std::vector<std::string> flags;
    for (const TiXmlElement* flag = element->FirstChildElement("attribute");
         flag != nullptr; flag = flag->NextSiblingElement("attribute")) {
      if (flag->GetText() == nullptr) {
        printError("<attribute> has no text and is skipped.", flag, 1);
        continue;
      }
      flags.push_back(flag->GetText());
    }

    // Ordered by name: the values are set in ascending byte order.
    std::map<std::string, double> values;
    for (const TiXmlElement* param = element->FirstChildElement("parameter");
         param != nullptr; param = param->NextSiblingElement("parameter")) {
      const char* name = param->Attribute("name");
      double value = 0.0;
      if (name != nullptr && qovReadDouble(param, "value", &value)) {
        values[name] = value;
      }
    }

    if (type == nullptr) {
      printError("Invalid <model> node.", element, 1);
      ++modelsNotCreated;
      continue;
    }
    QovModelHandle model = factory->createModel(type);
    if (model == nullptr) {
      printError("<model> could not be created.", element, 1);
      ++modelsNotCreated;
      continue;
    }
    model->setModelId(id != nullptr ? id : "");
    model->setModelFlags(flags);
    for (const auto& entry : values) {
      model->setValueForParam(entry.second, entry.first);
    }
    models.push_back(model.get());
    ownedModels.push_back(std::move(model));
  }
}

void QovModelLayout::loadData(TiXmlHandle document) {
  const TiXmlElement* element = qovLayoutChild(document, "data");
  if (element == nullptr) return;
  exportColumns.clear();

  const char* src = element->Attribute("src");
  if (src == nullptr) {
    printError("<data> must have an [src] attribute.", element, 1);
  } else {
    data = std::make_unique<QovDataTable>(src);
    if (data->numRows() == 0) {
      printError(std::string("Data table could not be initialized from file \"") +
                     src + "\"",
                 element, 1);
      data.reset();
    } else {
      readDataColumns(element);
    }
  }

  if (element->NextSiblingElement("data") != nullptr) {
    printError("Only the first <data> tag is processed.", element, 0);
  }
}

// The <column> children of <data>, the time column and the series links, on
// a table that has rows.
void QovModelLayout::readDataColumns(const TiXmlElement* dataElement) {
  // Ordered by column name: the links are made in ascending byte order.
  std::map<std::string, std::string> inputSeries;
  std::map<std::string, std::string> outputSeries;
  for (const TiXmlElement* column = dataElement->FirstChildElement("column");
       column != nullptr; column = column->NextSiblingElement("column")) {
    if (column->GetText() == nullptr) {
      printError("<column> has no column name and is skipped.", column, 1);
      continue;
    }
    const std::string name = column->GetText();
    data->addColumn(name, true);
    if (qovIsTrueFlag(column->Attribute("export"))) {
      exportColumns.push_back(name);
    }
    const char* srcSeries = column->Attribute("srcseries");
    if (srcSeries != nullptr) inputSeries[name] = srcSeries;
    const char* destSeries = column->Attribute("destseries");
    if (destSeries != nullptr) {
      if (srcSeries != nullptr) {
        printError(
            "<column> must have either an [srcseries] or a [destseries] "
            "attribute, but not both.",
            dataElement, 1);
      } else {
        outputSeries[name] = destSeries;
      }
    }
  }

  const char* timeColumn = dataElement->Attribute("timecol");
  if (timeColumn != nullptr && data->getColIndex(timeColumn) >= 0) {
    data->setTField(std::string(timeColumn));
  } else {
    data->setTField(0);
  }

  series = std::make_unique<QovSeriesInterface>(data.get());
  for (const auto& entry : inputSeries) {
    series->addSeriesLink(entry.first, entry.second, false);
  }
  for (const auto& entry : outputSeries) {
    series->addSeriesLink(entry.first, entry.second, true);
  }
}

void QovModelLayout::loadInitVals(TiXmlHandle document) {
  initials = std::make_unique<QovInitialValues>();
  const TiXmlElement* list = qovLayoutChild(document, "initials");
  const TiXmlElement* element =
      list != nullptr ? list->FirstChildElement("initial") : nullptr;
  for (; element != nullptr; element = element->NextSiblingElement("initial")) {
    const char* variable = element->Attribute("variable");
    if (variable == nullptr) {
      printError("<initial> does not have a [variable] attribute.", element, 1);
    }
    double value = 0.0;
    const bool hasValue = qovReadDouble(element, "value", &value);
    if (!hasValue) {
      printError("<initial> does not have a [value] attribute.", element, 1);
    }
    if (variable == nullptr || !hasValue) continue;

    const std::string model = qovAttributeText(element, "model");
    if (!model.empty()) {
      initials->setValueForVariable(value, variable, model);
    } else {
      initials->setDefaultValueForVariable(value, variable);
    }
  }
  // Initial values given as parameters are looked up there first.
  initials->setParameterManager(parameters.get());
}

void QovModelLayout::configureSolver(TiXmlHandle document) {
  if (solver == nullptr) return;
  bool accuracyGiven = false;
  bool minStepGiven = false;
  const TiXmlElement* element = qovLayoutChild(document, "solver");
  for (; element != nullptr; element = element->NextSiblingElement("solver")) {
    double value = 0.0;
    if (qovReadDouble(element, "accuracy", &value)) {
      if (accuracyGiven) {
        printError("[accuracy] was already set for <solver>, now overriding.",
                   element, 0);
      }
      solver->setAccuracy(value);
      accuracyGiven = true;
    }
    if (qovReadDouble(element, "minsteplength", &value)) {
      if (minStepGiven) {
        printError(
            "[minsteplength] was already set for <solver>, now overriding.",
            element, 0);
      }
      solver->setMinStepLength(value);
      minStepGiven = true;
    }
  }
}
