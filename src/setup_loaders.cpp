// Loaders of the models, the data table, the initial values and the solver
// settings.
#include <tinyxml.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "datatable.h"
#include "escapetext.h"
#include "model.h"
#include "modelfactory.h"
#include "seriesinterface.h"
#include "setup.h"
#include "setup_xml.h"
#include "solver.h"

namespace {

// The warning for a child given again with another value, which replaces
// the earlier one: both lines and both values as written.
std::string repeatedValueWarning(const std::string& what,
                                 const TiXmlElement* earlier,
                                 const TiXmlElement* later) {
  return what + " is given on lines " + std::to_string(earlier->Row()) +
         " and " + std::to_string(later->Row()) + "; the later value, " +
         qovAttributeText(later, "value") + ", replaces " +
         qovAttributeText(earlier, "value") + ".";
}

}  // namespace

// Each <model> is read fully, reporting every problem of its attributes and children, and is only
// then created through the factory. It is then given its id, its flags and the values of the
// parameters it knows, and appended to the layout in document order.
void QovModelLayout::loadModels(TiXmlHandle document) {
  // Connections and INFO name a model by its id and reach the first model
  // that has it; initial values given for an id reach every such model.
  std::map<std::string, const TiXmlElement*> idElements;
  // qovLayoutChild gives the first <model>, and the loop follows its <model> siblings.
  const TiXmlElement* element = qovLayoutChild(document, "model");
  for (; element != nullptr; element = element->NextSiblingElement("model")) {
    const char* type = element->Attribute("type");
    if (type == nullptr) {
      // The element is not skipped here, so the problems of its children are still reported; it is
      // dropped at the type check after the parameters.
      printError("<model> does not have a [type] attribute.", element, 1);
    }
    // A missing id is reported but the model is still created, with the empty id.
    const char* id = element->Attribute("id");
    if (id == nullptr) {
      printError("<model> does not have an [id] attribute.", element, 0);
    } else if (id[0] != '\0' && !idElements.emplace(id, element).second) {
      const std::string first = std::to_string(idElements[id]->Row());
      printError("<model> [id] \"" + std::string(id) +
                     "\" is given on lines " + first + " and " +
                     std::to_string(element->Row()) +
                     "; connections and INFO that name \"" + id +
                     "\" reach the model of line " + first +
                     ", so the model of line " +
                     std::to_string(element->Row()) +
                     " takes part only through [desttype] connections.",
                 element, 0);
    }

    // Flags are the texts of the <attribute> children, in document order.
    std::vector<std::string> flags;
    for (const TiXmlElement* flag = element->FirstChildElement("attribute");
         flag != nullptr; flag = flag->NextSiblingElement("attribute")) {
      // An empty <attribute> yields no text and would otherwise push a null pointer.
      if (flag->GetText() == nullptr) {
        printError("<attribute> has no text and is skipped.", flag, 1);
        continue;
      }
      flags.push_back(flag->GetText());
    }

    // Ordered by name: the values are set in ascending byte order. A later
    // value of a name replaces the earlier one.
    std::map<std::string, double> values;
    std::map<std::string, const TiXmlElement*> valueElements;
    for (const TiXmlElement* param = element->FirstChildElement("parameter");
         param != nullptr; param = param->NextSiblingElement("parameter")) {
      const char* name = param->Attribute("name");
      double value = 0.0;
      const bool hasValue = finiteAttribute(param, "value", &value);
      if (name == nullptr || param->Attribute("value") == nullptr) {
        printError("<parameter> of <model> needs a [name] and a [value] "
                   "attribute.",
                   param, 1);
        continue;
      }
      if (!hasValue) continue;  // reported as not a finite number
      // valueElements keeps the latest element of each name, both for this warning and for
      // pointing the unknown-name error below at the value that is actually used.
      const auto earlier = valueElements.find(name);
      if (earlier != valueElements.end()) {
        printError(repeatedValueWarning("<parameter> \"" + std::string(name) +
                                            "\" of <model>",
                                        earlier->second, param),
                   param, 0);
      }
      valueElements[name] = param;
      values[name] = value;
    }

    // The type check comes after the children, so a typeless model still has its parameters
    // checked before it is dropped.
    if (type == nullptr) {
      printError("Invalid <model> node.", element, 1);
      continue;
    }
    // The handle owns the created model; it is null for a type the factory does not make.
    QovModelHandle model = factory->createModel(type);
    if (model == nullptr) {
      printError("<model> could not be created.", element, 1);
      continue;
    }
    model->setModelId(id != nullptr ? id : "");
    model->setModelFlags(flags);
    // For example, a value for "rate" on a type whose parameters are only "k" and "n" is reported
    // with the list of k and n, and is not set.
    const std::vector<std::string> known = model->parameters();
    for (const auto& entry : values) {
      // A value for a name the model lacks would be kept and never used.
      if (std::find(known.begin(), known.end(), entry.first) == known.end()) {
        printError("<parameter> \"" + entry.first +
                       "\" is not a parameter of model type " + type +
                       "; its parameters are: " + qovNameList(known) + ".",
                   valueElements[entry.first], 1);
        continue;
      }
      model->setValueForParam(entry.second, entry.first);
    }
    // The raw pointer is taken before the move, which leaves model empty; models holds non-owning
    // pointers in load order and ownedModels keeps them alive.
    models.push_back(model.get());
    ownedModels.push_back(std::move(model));
  }
}

// Only the first <data> is read; exportColumns is cleared only when a <data> exists, and the
// series interface is built only for a table that has rows.
void QovModelLayout::loadData(TiXmlHandle document) {
  const TiXmlElement* element = qovLayoutChild(document, "data");
  if (element == nullptr) return;
  exportColumns.clear();

  // Without [src] no table is loaded, but the check for further <data> tags still runs.
  const char* src = element->Attribute("src");
  if (src == nullptr) {
    printError("<data> must have an [src] attribute.", element, 1);
  } else {
    // The time column is checked as the file is read: every cell a time.
    const char* timeColumn = element->Attribute("timecol");
    QovTableFileOptions options;
    // Without [timecol] the option holds the empty name.
    options.timeColumn = timeColumn != nullptr ? timeColumn : "";
    data = std::make_unique<QovDataTable>(src, options);
    if (data->numRows() == 0) {
      printError(std::string("Data table could not be initialized from file \"") +
                     src + "\": " + data->noRowsCause() + ".",
                 element, 1);
      // A table with no rows is dropped, so later code finds no table rather than an empty one.
      data.reset();
    } else {
      readDataColumns(element);
    }
  }

  // Later <data> tags are ignored even when the first one failed.
  if (element->NextSiblingElement("data") != nullptr) {
    printError("Only the first <data> tag is processed.", element, 0);
  }
}

// The <column> children of <data>, the time column and the series links, on
// a table that has rows.
void QovModelLayout::readDataColumns(const TiXmlElement* dataElement) {
  // Ordered by column name: the links are made in ascending byte order.
  std::map<std::string, SeriesFile> inputSeries;
  std::map<std::string, SeriesFile> outputSeries;
  // Every column the file already has is marked as filled from the file before any <column> is
  // read.
  for (const std::string& name : data->columnNames())
    noteFilled(name, FillSource::kFile);
  for (const TiXmlElement* column = dataElement->FirstChildElement("column");
       column != nullptr; column = column->NextSiblingElement("column")) {
    // A nameless <column> has no text, and building a std::string from the null pointer is not
    // allowed.
    if (column->GetText() == nullptr) {
      printError("<column> has no column name and is skipped.", column, 1);
      continue;
    }
    const std::string name = column->GetText();
    // It would reach the console and the output files raw.
    const size_t control = qovFindControlCharacter(name);
    if (control != std::string::npos) {
      printError("<column> holds " + qovControlCharacterName(name, control) +
                     " after \"" + name.substr(0, control) +
                     "\": a column name holds no control characters.",
                 column, 1);
      continue;
    }
    // The column is added before the export and series attributes are read, so an exported or
    // linked name is a column of the table.
    data->addColumn(name, true);
    if (flagAttribute(column, "export")) {
      exportColumns.push_back(name);
    }
    const char* srcSeries = column->Attribute("srcseries");
    // A later <column> of the same name replaces the earlier link in the map.
    if (srcSeries != nullptr) inputSeries[name] = {srcSeries, column};
    const char* destSeries = column->Attribute("destseries");
    if (destSeries != nullptr) {
      // With both attributes the input link is kept and the output link is dropped; the error
      // points at the <data> element.
      if (srcSeries != nullptr) {
        printError(
            "<column> must have either an [srcseries] or a [destseries] "
            "attribute, but not both.",
            dataElement, 1);
      } else {
        outputSeries[name] = {destSeries, column};
      }
    }
  }

  const char* timeColumn = dataElement->Attribute("timecol");
  // getColIndex is negative for a name the table lacks.
  if (timeColumn != nullptr && data->getColIndex(timeColumn) >= 0) {
    data->setTField(std::string(timeColumn));
  } else {
    if (timeColumn != nullptr) {
      printError("<data> [timecol] \"" + std::string(timeColumn) +
                     "\" is not a column of the data table; its columns "
                     "are: " +
                     columnList() + ".",
                 dataElement, 1);
    }
    // The first column becomes the time field when [timecol] is absent or unknown.
    data->setTField(0);
  }

  // The interface is built only after all columns exist and the time field is set; all input links
  // are made before any output link.
  series = std::make_unique<QovSeriesInterface>(data.get());
  for (const auto& entry : inputSeries) {
    addSeriesLink(entry.first, entry.second, false);
  }
  for (const auto& entry : outputSeries) {
    addSeriesLink(entry.first, entry.second, true);
  }
}

void QovModelLayout::addSeriesLink(const std::string& column,
                                   const SeriesFile& file, bool output) {
  // A second writer of one file is ignored with the interface's warning;
  // any other refusal is an error of the layout.
  std::string writer;
  // Asked before the link is tried, so the answer reflects only earlier links; writer receives the
  // name of the existing writer.
  const bool secondWriter =
      output && series->isOutputFile(file.name, &writer);
  if (series->addSeriesLink(column, file.name, output)) {
    // Only an input link marks the column as filled, with the file and the element for later
    // messages.
    if (!output)
      noteFilled(column, FillSource::kSeries, file.name, file.element);
  } else if (!secondWriter) {
    printError("<column> \"" + column + "\" has no series link to \"" +
                   file.name + "\".",
               file.element, 1);
  }
}

void QovModelLayout::loadInitVals(TiXmlHandle document) {
  // Each call starts from a fresh set of initial values.
  initials = std::make_unique<QovInitialValues>();
  // (model id or "" for the default, variable) -> its latest <initial>.
  std::map<std::pair<std::string, std::string>, const TiXmlElement*>
      initialElements;
  // Without <initials> no value is read, but the parameter manager is still attached below.
  const TiXmlElement* list = qovLayoutChild(document, "initials");
  const TiXmlElement* element =
      list != nullptr ? list->FirstChildElement("initial") : nullptr;
  for (; element != nullptr; element = element->NextSiblingElement("initial")) {
    const char* variable = element->Attribute("variable");
    if (variable == nullptr) {
      printError("<initial> does not have a [variable] attribute.", element, 1);
    }
    double value = 0.0;
    const bool hasValue = finiteAttribute(element, "value", &value);
    // A missing [variable] and a missing [value] are both reported before the element is skipped.
    if (element->Attribute("value") == nullptr) {
      printError("<initial> does not have a [value] attribute.", element, 1);
    }
    if (variable == nullptr || !hasValue) continue;

    // An absent [model] gives the empty name, which stands for the default of every model.
    const std::string model = qovAttributeText(element, "model");
    // modelWithId serves only to check the id; the value itself is stored by id below.
    const QovModel* owner = model.empty() ? nullptr : modelWithId(model);
    if (!model.empty() && owner == nullptr) {
      printError("<initial> [model] \"" + model +
                     "\" is not a model of the layout; its models are: " +
                     modelIdList() + ".",
                 element, 1);
      continue;
    }
    // A value no model takes would leave the state at 0 without a word.
    const std::string unused = unusedInitialProblem(variable, owner);
    if (!unused.empty()) {
      printError(unused, element, 1);
      continue;
    }
    // A later value for the same variable and model replaces the earlier.
    const auto key = std::make_pair(model, std::string(variable));
    const auto earlier = initialElements.find(key);
    if (earlier != initialElements.end()) {
      printError(repeatedValueWarning(
                     "<initial> for variable \"" + std::string(variable) +
                         "\" " +
                         (model.empty() ? "(the default of every model)"
                                        : "of model \"" + model + "\""),
                     earlier->second, element),
                 element, 0);
    }
    // The latest element of each key is kept, so a third value is reported against the second.
    initialElements[key] = element;
    if (!model.empty()) {
      initials->setValueForVariable(value, variable, model);
    } else {
      initials->setDefaultValueForVariable(value, variable);
    }
  }
  // Initial values given as parameters are looked up there first.
  initials->setParameterManager(parameters.get());
}

// Returns the empty string when the variable is taken, and otherwise the message that lists the
// variables it could have been.
std::string QovModelLayout::unusedInitialProblem(const std::string& variable,
                                                 const QovModel* owner) const {
  // With an owner only its variables count; without one, every loaded model's do.
  const std::vector<const QovModel*> takers =
      owner != nullptr ? std::vector<const QovModel*>{owner}
                       : std::vector<const QovModel*>(models.begin(),
                                                      models.end());
  std::vector<std::string> variables;
  // Variable names are gathered once each, in the order first seen, across the takers.
  for (const QovModel* model : takers) {
    for (const std::string& name : model->variableNames()) {
      // Returns at the first match; the list that follows is only needed for the message.
      if (name == variable) return "";
      if (std::find(variables.begin(), variables.end(), name) ==
          variables.end())
        variables.push_back(name);
    }
  }
  // For example, variable "Y" on model "m1" of a type with variables S and X gives "... is not a
  // variable of model "m1" (type); its variables are: " followed by S and X.
  if (owner != nullptr) {
    return "<initial> [variable] \"" + variable + "\" is not a variable of " +
           "model \"" + owner->modelId() + "\" (" + owner->modelType() +
           "); its variables are: " + qovNameList(variables) + ".";
  }
  return "<initial> [variable] \"" + variable +
         "\" is not a variable of any model; the models' variables are: " +
         qovNameList(variables) + ".";
}

// The value is read by numberAttribute, and a value that is infinite or NaN is reported here;
// false in every case where *value must not be used.
bool QovModelLayout::finiteAttribute(const TiXmlElement* element,
                                     const char* name, double* value) {
  if (!numberAttribute(element, name, value)) return false;
  // A missing or unreadable attribute has already returned false above, so Attribute(name) is not
  // null in the message.
  if (std::isfinite(*value)) return true;
  printError(qovAttributeName(element, name) + ": \"" +
                 element->Attribute(name) + "\" is not a finite number.",
             element, 1);
  return false;
}

// Builds on finiteAttribute, so an infinite or NaN value is reported there and 0 or less is
// reported here.
bool QovModelLayout::positiveAttribute(const TiXmlElement* element,
                                       const char* name, double* value) {
  if (!finiteAttribute(element, name, value)) return false;
  if (*value > 0.0) return true;
  printError(qovAttributeName(element, name) + ": \"" +
                 element->Attribute(name) + "\" is not a positive number.",
             element, 1);
  return false;
}

// Without a solver nothing is read. Every <solver> may set [accuracy] and [minsteplength]; a later
// valid value overrides an earlier one with a warning, and an invalid one leaves the earlier
// setting.
void QovModelLayout::configureSolver(TiXmlHandle document) {
  if (solver == nullptr) return;
  bool accuracyGiven = false;
  bool minStepGiven = false;
  const TiXmlElement* element = qovLayoutChild(document, "solver");
  for (; element != nullptr; element = element->NextSiblingElement("solver")) {
    double value = 0.0;
    // value is reused for both attributes, since each call writes it before it is read.
    if (positiveAttribute(element, "accuracy", &value)) {
      if (accuracyGiven) {
        printError("[accuracy] was already set for <solver>, now overriding.",
                   element, 0);
      }
      solver->setAccuracy(value);
      accuracyGiven = true;
    }
    if (positiveAttribute(element, "minsteplength", &value)) {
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
