// The evaluation side of the layout: the comparison and optimizer loaders,
// the creation of the evaluator, and the guarded evaluation and
// calibration.
#include <tinyxml.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "datatable.h"
#include "errorlog.h"
#include "evaluator.h"
#include "evaluatormethod.h"
#include "filter.h"
#include "model.h"
#include "setup.h"
#include "setup_xml.h"
#include "solver.h"

namespace {

// Deeper <settings> trees are cut off; it also bounds the recursion.
const int kMaxSettingsDepth = 128;

// "name=value" items of the attributes, in document order, joined with ",";
// attributes with an empty name or value are left out, and so are those of
// the reserved xml: prefix, which say nothing to an error model.
std::string joinedAttributes(const TiXmlElement* element) {
  std::string joined;
  for (const TiXmlAttribute* attribute = element->FirstAttribute();
       attribute != nullptr; attribute = attribute->Next()) {
    const std::string name = attribute->Name();
    const std::string value = attribute->Value();
    if (name.empty() || value.empty() ||
        qovIsReservedXmlAttribute(attribute->Name()))
      continue;
    if (!joined.empty()) joined += ",";
    joined += name + "=" + value;
  }
  return joined;
}

// The settings an error model of the method reads, asked of a model bound
// to an empty parameter manager so that nothing is printed.
std::vector<std::string> settingNamesOf(const std::string& method) {
  const std::unique_ptr<QovEvaluatorMethod> errorModel(
      createEvalMethod(method));
  if (errorModel == nullptr) return {};
  QovParameterManager none;
  errorModel->paramStore = &none;
  errorModel->setParams(QovSettingsMap());
  return errorModel->parameterNames;
}

}  // namespace

// ---- Comparisons ----

void QovModelLayout::loadComparisonLinks(TiXmlHandle document) {
  const TiXmlElement* element = qovLayoutChild(document, "evaluation");
  for (; element != nullptr;
       element = element->NextSiblingElement("evaluation")) {
    // A faulty <evaluation> ends the reading of comparisons; those accepted
    // so far stay.
    if (!readEvaluation(element)) return;
  }
}

bool QovModelLayout::readEvaluation(const TiXmlElement* element) {
  const char* method = element->Attribute("method");
  if (method == nullptr) {
    printError("<evaluation> should have a [method] attribute.", element, 1);
    return false;
  }
  if (method[0] == '\0') {
    printError("The [method] attribute of <evaluation> should not be empty.",
               element, 1);
    return false;
  }
  // Only the name is tested here: every <compare> gets its own error model.
  if (std::unique_ptr<QovEvaluatorMethod>(createEvalMethod(method)) ==
      nullptr) {
    printError(
        "The [method] attribute of <evaluation> refers to an unknown error "
        "model.",
        element, 1);
    return false;
  }
  const TiXmlElement* compare = element->FirstChildElement("compare");
  if (compare == nullptr) {
    printError("<evaluation> should have at least one <compare> tag.",
               element, 1);
    return false;
  }
  for (; compare != nullptr; compare = compare->NextSiblingElement("compare")) {
    if (!readCompare(compare, method)) return false;
  }
  return true;
}

bool QovModelLayout::readCompare(const TiXmlElement* element,
                                 const std::string& method) {
  bool faulty = false;
  // A missing column attribute is also an empty one: both are reported.
  auto column = [&](const char* attribute) {
    const char* text = element->Attribute(attribute);
    if (text == nullptr) {
      printError("<compare> should have a [" + std::string(attribute) +
                     "] attribute.",
                 element, 1);
    }
    if (text == nullptr || text[0] == '\0') {
      printError("The [" + std::string(attribute) +
                     "] attribute of <compare> should not be empty.",
                 element, 1);
      faulty = true;
      return std::string();
    }
    return std::string(text);
  };
  const std::string modelled = column("modelled");
  const std::string measured = column("measured");

  double weight = 1.0;
  double given = 0.0;
  if (numberAttribute(element, "weight", &given)) {
    // A negative weight would reward misfit; NaN or infinity would turn
    // every score into the failure value.
    if (!(given >= 0.0) || !std::isfinite(given)) {
      printError("<compare> [weight] " + qovAttributeText(element, "weight") +
                     " is not allowed: a weight is a finite number of 0 or "
                     "more (0 leaves the comparison out).",
                 element, 1);
      return true;
    }
    // Zero switches the comparison off.
    if (given == 0.0) {
      printError(
          "This <compare> is omitted due invalid or zero [weight] attribute.",
          element, 0);
      return true;
    }
    weight = given;
  } else if (element->Attribute("weight") != nullptr) {
    return true;  // reported as not a number
  }
  if (faulty) return true;
  if (modelled == measured) {
    // The column would fit itself in every row, whatever the models do.
    printError("<compare> [modelled] and [measured] both name the column \"" +
                   modelled +
                   "\": a column compared with itself always fits; "
                   "[measured] names the column of the measurements.",
               element, 1);
    return true;
  }

  // Without a table, whose absence is told already, no column can be found.
  if (data == nullptr) {
    unreadComparisons.push_back({modelled, settingNamesOf(method)});
    return true;
  }
  const QovComparisonLink link(data.get(), modelled, measured);
  if (link.modelPort == nullptr || link.measurementPort == nullptr) {
    unreadComparisons.push_back({modelled, settingNamesOf(method)});
    // Each unknown column by name, with the columns there are.
    const std::pair<const char*, const std::string*> columns[] = {
        {"modelled", &modelled}, {"measured", &measured}};
    for (const auto& column : columns) {
      const std::string& name = *column.second;
      if (data->getColIndex(name) >= 0) continue;
      printError("Invalid <compare> tag: [" + std::string(column.first) +
                     "] \"" + name +
                     "\" is not a column of the data table; its columns "
                     "are: " +
                     columnList() + ".",
                 element, 1);
    }
    return true;
  }
  if (std::find(comparisons.begin(), comparisons.end(), link) !=
      comparisons.end()) {
    printError("This <compare> tag has been already defined elsewhere.",
               element, 0);
    return true;
  }
  QovEvaluatorMethod* errorModel = loadEvaluationMethod(element, link, method);
  if (errorModel == nullptr) {
    printError("Failed to create evaluator method for <compare> tag.",
               element, 1);
    return false;
  }
  unhandedMethods.emplace_back(errorModel);
  methods.push_back(errorModel);
  weights.push_back(weight);
  comparisons.push_back(link);
  compareElements.push_back(element);
  return true;
}

// The columns reached back from the traced one (the first), each later one
// with the index of the column it fills and the copy that fills it from
// there; the sources of their own reached (the column's index and the
// fill); the copies as messages name them; the columns reached that
// nothing fills.
struct QovModelLayout::FillTrace {
  struct Step {
    std::string column;
    size_t fills;
    const ColumnFill* by;
  };
  std::vector<Step> reached;
  std::vector<std::pair<size_t, const ColumnFill*>> sources;
  std::vector<std::string> copies;
  std::vector<std::string> unwritten;
};

namespace {

// "the <connection> on line 57 fills "Pw_obs" from ...": from as messages
// name it.
std::string fillText(const std::string& column, const TiXmlElement* element,
                     const std::string& from) {
  return "the <" + std::string(element->Value()) + "> on line " +
         std::to_string(element->Row()) + " fills \"" + column + "\" from " +
         from;
}

// "a", "a or b", "a, b or c".
std::string alternatives(const std::vector<std::string>& names,
                         const char* last) {
  std::string text;
  for (size_t k = 0; k < names.size(); ++k) {
    if (k > 0) text += k + 1 < names.size() ? ", " : last;
    text += names[k];
  }
  return text;
}

}  // namespace

void QovModelLayout::noteFilled(const std::string& column, FillSource source,
                                const std::string& from,
                                const TiXmlElement* element) {
  columnFills.emplace(column, ColumnFill{source, from, element});
}

void QovModelLayout::checkComparedColumns() {
  for (size_t i = 0; i < comparisons.size(); ++i) {
    const std::pair<const char*, const std::string*> sides[] = {
        {"modelled", &comparisons[i].modelName},
        {"measured", &comparisons[i].measurementName}};
    const TiXmlElement* element = compareElements[i];
    for (const auto& side : sides) {
      const std::string& column = *side.second;
      const FillTrace trace = traceFills(column);
      // A model's values in the measured column are there whatever a
      // script does; what else fills a column only matters without one.
      if (side.second == &comparisons[i].measurementName) {
        const std::string problem = modelledMeasurementProblem(trace, column);
        if (!problem.empty()) printError(problem, element, 1);
      }
      if (hasScripts()) continue;
      const std::string problem = unfilledProblem(trace, column, side.first);
      if (!problem.empty()) printError(problem, element, 1);
      const std::string series = seriesOnlyProblem(trace, column, side.first);
      if (!series.empty()) {
        seriesOnlyComparisons.push_back(
            layoutFile + ":" + std::to_string(element->Row()) + " " + series);
      }
    }
  }
  // The elements go with the document.
  columnFills.clear();
  compareElements.clear();
}

QovModelLayout::FillTrace QovModelLayout::traceFills(
    const std::string& column) const {
  FillTrace trace;
  trace.reached.push_back({column, 0, nullptr});
  for (size_t k = 0; k < trace.reached.size(); ++k) {
    const std::string name = trace.reached[k].column;
    const auto fills = columnFills.equal_range(name);
    if (fills.first == fills.second && k > 0) {
      trace.unwritten.push_back("\"" + name + "\"");
    }
    for (auto fill = fills.first; fill != fills.second; ++fill) {
      const ColumnFill& by = fill->second;
      if (by.source != FillSource::kCopy) {
        trace.sources.emplace_back(k, &by);
        continue;
      }
      trace.copies.push_back(
          fillText(name, by.element, "\"" + by.from + "\""));
      const bool known = std::any_of(
          trace.reached.begin(), trace.reached.end(),
          [&](const FillTrace::Step& step) { return step.column == by.from; });
      if (!known) trace.reached.push_back({by.from, k, &by});
    }
  }
  return trace;
}

std::string QovModelLayout::unfilledProblem(const FillTrace& trace,
                                            const std::string& column,
                                            const std::string& side) const {
  if (!trace.sources.empty()) return "";
  const std::string zeros = ", so every " + side + " value would be 0.";
  const std::string head = "<compare> [" + side + "] \"" + column + "\" ";
  if (trace.copies.empty()) {
    return head +
           "is a column that nothing fills: no <connection>, <filter>, "
           "[srcseries] or <script> writes it and the data file does not "
           "hold it" +
           zeros;
  }
  std::string text = head + "is filled only from columns that nothing " +
                     "fills: " + qovNameList(trace.copies) + "; ";
  if (trace.unwritten.empty()) {
    return text + "these columns only fill each other" + zeros;
  }
  const std::string them = trace.unwritten.size() == 1 ? "it" : "them";
  return text + "nothing fills " + alternatives(trace.unwritten, " or ") +
         ": no <connection>, <filter>, [srcseries] or <script> writes " +
         them + " and the data file does not hold " + them + zeros;
}

std::string QovModelLayout::modelledMeasurementProblem(
    const FillTrace& trace, const std::string& column) const {
  for (const auto& source : trace.sources) {
    const ColumnFill& model = *source.second;
    if (model.source != FillSource::kModel) continue;
    // From the measured column down to the model.
    size_t k = source.first;
    std::vector<std::string> path = {
        fillText(trace.reached[k].column, model.element, model.from)};
    for (; k > 0; k = trace.reached[k].fills) {
      const FillTrace::Step& step = trace.reached[k];
      path.insert(path.begin(),
                  fillText(trace.reached[step.fills].column, step.by->element,
                           "\"" + step.column + "\""));
    }
    return "<compare> [measured] \"" + column +
           "\" holds the values of a model, not measurements: " +
           qovNameList(path) +
           ", so the comparison would score the model against itself; "
           "[measured] names the column of the measurements.";
  }
  return "";
}

std::string QovModelLayout::seriesOnlyProblem(const FillTrace& trace,
                                              const std::string& column,
                                              const std::string& side) const {
  std::vector<std::string> files;
  for (const auto& source : trace.sources) {
    const ColumnFill& fill = *source.second;
    if (fill.source != FillSource::kSeries) return "";
    const std::string& filled = trace.reached[source.first].column;
    files.push_back("\"" + fill.from + "\"" +
                    (filled == column ? "" : " of \"" + filled + "\""));
  }
  if (files.empty()) return "";
  return "<compare> [" + side + "] \"" + column +
         "\" is filled only from the [srcseries] file" +
         (files.size() == 1 ? " " : "s ") + alternatives(files, " and ") +
         ", which only RUN_SAMPLE, DO_SERIES and DO_PRED_SERIES read";
}

bool QovModelLayout::measurementsReadable(const std::string& command) {
  for (const std::string& cause : seriesOnlyComparisons) {
    qovPrintError("%s, so %s has no values of it to score.", cause.c_str(),
                  command.c_str());
  }
  if (!seriesOnlyComparisons.empty()) return false;
  if (evaluator == nullptr) return true;
  evaluator->startCommand();
  std::vector<bool> fixed;
  for (const QovComparisonLink& link : comparisons)
    fixed.push_back(!runMayFillColumn(link.measurementName));
  return evaluator->measuredRowsExist(fixed, command);
}

QovEvaluatorMethod* QovModelLayout::loadEvaluationMethod(
    const TiXmlElement* compare, const QovComparisonLink& link,
    const std::string& method) {
  if (compare == nullptr) return nullptr;
  QovEvaluatorMethod* errorModel = createEvalMethod(method);
  if (errorModel == nullptr) return nullptr;
  errorModel->setComparisonLink(link);

  QovSettingsMap settings;
  const TiXmlElement* element = compare->FirstChildElement("settings");
  if (element != nullptr) storeNodeInMap(element, &settings, "", 0);
  // Without a manager the layout cannot run (checkRunnableParts tells why),
  // and every lookup of a setting would only say that there is none.
  if (parameters == nullptr) return errorModel;
  if (errorModel->wantsFileParams() || errorModel->wantsMapParams()) {
    // Parameters of the manager bind dynamically, so they follow the
    // optimisers and samplers.
    errorModel->paramStore = parameters.get();
    errorModel->setParams(settings);
    for (const std::string& fault : errorModel->settingFaults) {
      printError(fault, element, 1);
    }
    // Told at the setting; a default outside its range at the <compare>.
    for (const QovSettingFault& fault : errorModel->rangeFaults()) {
      const TiXmlElement* setting =
          element != nullptr ? element->FirstChildElement(fault.setting.c_str())
                             : nullptr;
      printError(fault.message, setting != nullptr ? setting : compare, 1);
    }
    for (const QovSettingFault& warning : errorModel->settingWarnings()) {
      const TiXmlElement* setting =
          element != nullptr
              ? element->FirstChildElement(warning.setting.c_str())
              : nullptr;
      printError(warning.message, setting != nullptr ? setting : compare, 0);
    }
  }
  if (element != nullptr) checkSettings(element, *errorModel, method);
  // Told here, with the place in the layout; the model fails every
  // evaluation without its driver and does not tell it again.
  QovDriverColumn* driver = errorModel->driverColumn();
  if (driver != nullptr) {
    const std::string fault = driver->fault(data.get(), link.modelName);
    if (!fault.empty()) {
      const TiXmlElement* named =
          element != nullptr ? element->FirstChildElement("driver") : nullptr;
      printError(fault, named != nullptr ? named : compare, 1);
      driver->markReported();
    }
  }
  return errorModel;
}

void QovModelLayout::checkSettings(const TiXmlElement* settings,
                                   const QovEvaluatorMethod& errorModel,
                                   const std::string& method) {
  // The attributes of <settings> itself are checked with the vocabulary.
  std::vector<std::string> seen;
  for (const TiXmlElement* setting = settings->FirstChildElement();
       setting != nullptr; setting = setting->NextSiblingElement()) {
    const std::string name = setting->Value();
    const std::vector<std::string>& known = errorModel.settingNames;
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      printError("<" + name + "> is not a setting of the error model \"" +
                     method + "\"; its settings are: " + qovNameList(known) +
                     ".",
                 setting, 1);
      continue;
    }
    // Only the first of two would be read.
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
      printError("<" + name + "> is given twice in <settings>.", setting, 1);
    }
    seen.push_back(name);
    checkAttributeWords(setting, {}, "The setting <" + name + ">");
    if (setting->FirstChildElement() != nullptr) {
      printError("The setting <" + name + "> holds the element <" +
                     setting->FirstChildElement()->Value() +
                     ">; a setting holds only its value.",
                 setting, 1);
    } else if (setting->GetText() == nullptr ||
               setting->GetText()[0] == '\0') {
      // Its default stays; a value may have been meant.
      const std::string parameter = errorModel.followedParameter(name);
      printError("The setting <" + name + "> is empty: " +
                     (parameter.empty()
                          ? "its default " + errorModel.settingValue(name) +
                                " is used."
                          : name + " follows the parameter " + parameter +
                                "."),
                 setting, 0);
    }
  }
}

void QovModelLayout::storeNodeInMap(
    const TiXmlNode* node, std::multimap<std::string, std::string>* map,
    std::string path, int depth) {
  if (node == nullptr || map == nullptr) return;
  if (depth > 0) {
    if (!path.empty()) path += ":";
    const TiXmlElement* element = node->ToElement();
    if (element != nullptr) {
      path += element->Value();
      const std::string attributes = joinedAttributes(element);
      if (!attributes.empty()) {
        map->emplace(path, attributes);
        path += "(" + attributes + ")";
      }
      const char* text = element->GetText();
      if (text != nullptr && text[0] != '\0') map->emplace(path, text);
    }
    if (depth > kMaxSettingsDepth) {
      printError("XML hierarchy levels are limited to 128 in <settings> - "
                 "child nodes of " +
                     std::string(node->Value()) + " skipped.",
                 node, 1);
      return;
    }
  }
  for (const TiXmlNode* child = node->FirstChild(); child != nullptr;
       child = child->NextSibling()) {
    storeNodeInMap(child, map, path, depth + 1);
  }
}

// ---- Evaluator and optimizer ----

void QovModelLayout::createEvaluator() {
  if (data == nullptr || solver == nullptr || !solver->valid() ||
      parameters == nullptr || initials == nullptr || comparisons.empty()) {
    return;
  }
  evaluator = std::make_unique<QovEvaluator>();
  // The table and the links come before the error models, which read both;
  // the weights after them, which reset every weight to 1.
  evaluator->setDataTable(data.get());
  evaluator->setSolver(solver.get());
  evaluator->setParameters(parameters.get());
  evaluator->setInitialValues(initials.get());
  evaluator->setComparisonLinks(comparisons);
  for (std::unique_ptr<QovEvaluatorMethod>& method : unhandedMethods) {
    method.release();  // methods holds it for the evaluator
  }
  unhandedMethods.clear();
  evaluator->setEvaluatorMethods(methods);
  evaluator->setEvaluatorWeights(weights);
  std::vector<QovFilter*> filterPointers;
  for (const std::unique_ptr<QovFilter>& filter : filters) {
    filterPointers.push_back(filter.get());
  }
  evaluator->setFilters(filterPointers);
  evaluator->setPreScripts(preScripts);
  evaluator->setPostScripts(postScripts);
  std::map<const QovRandomGenerator*, std::string> priorNames;
  for (const auto& distribution : distributions) {
    const auto label = distributionLabels.find(distribution.first);
    if (label != distributionLabels.end()) {
      priorNames[distribution.second.get()] = label->second;
    }
  }
  evaluator->setPriorNames(std::move(priorNames));
}

void QovModelLayout::configureOptimizer(TiXmlHandle document) {
  const TiXmlElement* element = qovLayoutChild(document, "optimizer");
  if (element == nullptr) return;
  // RUN and the analyses that do not fit need no optimizer: a fitting
  // layout with its <evaluation> removed still runs.
  if (evaluator == nullptr) {
    printError("There is no optimizer to configure.", element, 0);
    return;
  }
  // A later <optimizer> overrides an earlier one.
  for (; element != nullptr;
       element = element->NextSiblingElement("optimizer")) {
    readOptimizer(element);
  }
}

void QovModelLayout::readOptimizer(const TiXmlElement* element) {
  // Counts of rounds and particles: a negative one means nothing.
  auto count = [&](const TiXmlElement* owner, const char* name, int* field) {
    int number = 0;
    if (!integerAttribute(owner, name, &number)) return;
    if (number >= 0) {
      *field = number;
      return;
    }
    printError(qovAttributeName(owner, name) + ": \"" +
                   owner->Attribute(name) +
                   "\" is not allowed: its allowed range is [0, " +
                   std::to_string(INT_MAX) + "].",
               owner, 1);
  };

  const TiXmlElement* swarm = element->FirstChildElement("particle-swarm");
  if (swarm != nullptr) {
    const char* active = swarm->Attribute("active");
    if (active != nullptr) evaluator->psoActive = flagAttribute(swarm, "active");
    count(swarm, "maxnumrounds", &evaluator->psoMaxRounds);
    count(swarm, "idlerounds", &evaluator->psoIdleRounds);
    count(swarm, "size", &evaluator->psoSize);
    if (active != nullptr && evaluator->psoActive) {
      printf("[optimizer]: Particle Swarm optimization is active (size: %d, "
             "rounds: %d, idlelimit: %d)\n",
             evaluator->psoSize, evaluator->psoMaxRounds,
             evaluator->psoIdleRounds);
    }
  }

  const TiXmlElement* simplex = element->FirstChildElement("nelder-mead");
  if (simplex != nullptr) {
    const char* active = simplex->Attribute("active");
    if (active != nullptr) evaluator->nmActive = flagAttribute(simplex, "active");
    count(simplex, "maxnumrounds", &evaluator->nmMaxRounds);
    double tolerance = 0.0;
    if (numberAttribute(simplex, "tolerance", &tolerance)) {
      // Written so that NaN is refused too.
      if (tolerance >= 0.0) {
        evaluator->nmTolerance = tolerance;
      } else {
        printError(qovAttributeName(simplex, "tolerance") + ": \"" +
                       simplex->Attribute("tolerance") +
                       "\" is not allowed: its allowed range is [0, inf].",
                   simplex, 1);
      }
    }
    if (evaluator->nmActive) {
      printf("[optimizer]: Nelder-Mead Simplex optimization is active (max. "
             "rounds: %d, tolerance: %g)\n",
             evaluator->nmMaxRounds, evaluator->nmTolerance);
    }
  }
}

// ---- Guarded evaluation and calibration ----

double QovModelLayout::evaluate() {
  if (validity() < kEvaluable) {
    qovPrintErrorText("Model layout is not suitable to evaluate.");
    return QovEvaluator::kFailureValue;
  }
  if (!measurementsReadable("EVAL")) return QovEvaluator::kFailureValue;
  if (!verify()) {
    qovPrintErrorText("Model layout contains defects.");
    return QovEvaluator::kFailureValue;
  }
  const double value = evaluator->evaluate();
  if (value == QovEvaluator::kFailureValue) {
    qovPrintError("%s.", qovSentence(evaluator->failureReason()).c_str());
  }
  return value;
}

bool QovModelLayout::calibrate() {
  if (validity() < kEvaluable) {
    qovPrintErrorText("Model layout is not suitable for calibration.");
    return false;
  }
  if (!measurementsReadable("CAL")) return false;
  if (!verify()) {
    qovPrintErrorText("Model layout contains defects.");
    return false;
  }
  evaluator->verbose = false;
  const bool calibrated = evaluator->calibrate();
  // On again whatever it was before: the layout's evaluations report.
  evaluator->verbose = true;
  return calibrated;
}
