// The distribution and parameter loaders: named distributions, and the one
// parameter manager with values, limits and priors, bound to every model.
#include <tinyxml.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "model.h"
#include "numberreader.h"
#include "sampleutils.h"
#include "setup.h"
#include "setup_xml.h"

namespace {

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Whether a model has the name as a parameter, or as a state variable (its
// initial value, also written name@0).
bool aModelHas(const std::vector<QovModel*>& models, const std::string& name) {
  const std::string suffix = "@0";
  const bool initial = name.size() > suffix.size() &&
                       name.compare(name.size() - suffix.size(),
                                    suffix.size(), suffix) == 0;
  const std::string variable =
      initial ? name.substr(0, name.size() - suffix.size()) : name;
  for (const QovModel* model : models) {
    if (!initial && contains(model->parameters(), name)) return true;
    if (contains(model->variableNames(), variable)) return true;
  }
  return false;
}

// The parameters of the manager in user form, and their names without flag.
std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text.empty() ? std::string("none") : text;
}

std::set<std::string> plainNames(const std::vector<std::string>& userForms) {
  std::set<std::string> names;
  for (const std::string& user : userForms) {
    std::string name, flag;
    QovParameterManager::decomposeFlaggedStr(
        QovParameterManager::makeFlaggedStr(user), name, flag);
    names.insert(name);
  }
  return names;
}

// A generator of the named type with its default parameters, or null for an
// unknown type (names are case-sensitive).
std::unique_ptr<QovRandomGenerator> newGenerator(const std::string& type) {
  if (type == "normal") {
    return std::make_unique<QovRandomNormalGenerator>(0.0, 1.0, 0);
  }
  if (type == "lognormal") {
    return std::make_unique<QovRandomLogNormalGenerator>(1.0, 1.0, 0);
  }
  if (type == "t") return std::make_unique<QovRandomtGenerator>(0, 1);
  if (type == "uniform") {
    return std::make_unique<QovRandomUniformGenerator>(0.0, 1.0, 0);
  }
  if (type == "exponential") {
    return std::make_unique<QovRandomExpGenerator>(1.0, 0);
  }
  if (type == "beta") {
    return std::make_unique<QovRandomBetaGenerator>(1.0, 1.0, 0);
  }
  if (type == "sep") return std::make_unique<QovRandomSEPGenerator>(0.0, 1.0, 0);
  if (type == "gamma") {
    return std::make_unique<QovRandomGammaGenerator>(1.0, 1.0, 0);
  }
  return nullptr;
}

}  // namespace

void QovModelLayout::loadDistributions(TiXmlHandle document) {
  distributions.clear();
  const TiXmlElement* element = qovLayoutChild(document, "distribution");
  for (; element != nullptr;
       element = element->NextSiblingElement("distribution")) {
    readDistribution(element);
  }
}

void QovModelLayout::readDistribution(const TiXmlElement* element) {
  const char* nameText = element->Attribute("name");
  if (nameText == nullptr) {
    printError("<distribution> should have a [name] attribute.", element, 1);
  }
  const std::string name = nameText != nullptr ? nameText : "";
  if (distributions.count(name) != 0) {
    printError("This [name] has been already used for another <distribution>.",
               element, 1);
  }
  const char* type = element->Attribute("type");
  if (type == nullptr) {
    printError("<distribution> should have a [type] attribute.", element, 1);
  }
  std::unique_ptr<QovRandomGenerator> generator =
      newGenerator(type != nullptr ? type : "");
  if (generator == nullptr) {
    printError("Unknown [type] specified for <distribution>.", element, 1);
    printError("<distribution> ignored due to errors.", element, 1);
    return;
  }

  std::map<std::string, double> values;
  for (const TiXmlAttribute* attribute = element->FirstAttribute();
       attribute != nullptr; attribute = attribute->Next()) {
    const std::string attributeName = attribute->Name();
    if (attributeName == "name" || attributeName == "type") continue;
    const QovNumberReading reading = readNumber(attribute->Value());
    if (reading.status == QovNumberStatus::kNumber) {
      values[attributeName] = reading.value;
    } else {
      printError(
          "<distribution> should only have number attributes besides [name] "
          "and [type]",
          element, 1);
      printf("\t The value for [%s] is not a valid number: %s.\n",
             attributeName.c_str(),
             numberProblem(attribute->Value(), reading).c_str());
    }
  }
  generator->initialize(values);
  // A repeated name replaces, and frees, the earlier distribution.
  distributions[name] = std::move(generator);
}

void QovModelLayout::loadParameters(TiXmlHandle document) {
  const TiXmlElement* element = qovLayoutChild(document, "parameters");
  if (element == nullptr) return;
  parameters = std::make_unique<QovParameterManager>();

  const char* src = element->Attribute("src");
  if (src != nullptr) {
    // The file defines the layout's parameters, so any name is new here;
    // the manager reports a file or line it cannot read.
    if (src[0] != '\0') {
      if (!parameters->initFromFile(src))
        printError(std::string("The parameter file \"") + src +
                       "\" of [src] in <parameters> could not be loaded.",
                   element, 1);
    } else {
      printError("Empty [src] attribute specified in <parameters>.", element,
                 1);
    }
    if (element->FirstChild() != nullptr) {
      printError(
          "Explicit <parameter> declarations are skipped if an [src] "
          "attribute is present in <parameters>.",
          element, 0);
    }
  } else {
    for (const TiXmlElement* param = element->FirstChildElement("parameter");
         param != nullptr; param = param->NextSiblingElement("parameter")) {
      readParameter(param);
    }
  }

  for (QovModel* model : models) model->bind(parameters.get());
}

void QovModelLayout::readParameter(const TiXmlElement* element) {
  const char* name = element->Attribute("name");
  double value = 0.0;
  const bool hasValue = numberAttribute(element, "value", &value);
  if (!hasValue) value = 0.0;
  const std::string domain = qovAttributeText(element, "domain");
  const std::string distribution = qovAttributeText(element, "distribution");

  if (name != nullptr && hasValue) {
    // A repeated declaration sets the existing value: a second slot of the
    // same key would be a value that optimisers vary for nothing.
    const std::string key = QovParameterManager::makeFlaggedStr(name, domain);
    if (parameters->indexOfParam(key) >= 0) {
      printError(
          "This <parameter> has been already defined elsewhere, now "
          "overriding its value.",
          element, 0);
      parameters->setValueForParam(value, key);
    } else {
      parameters->initParam(name, domain, value);
    }
    if (!distribution.empty()) {
      const auto prior = distributions.find(distribution);
      if (prior == distributions.end()) {
        std::vector<std::string> known;
        for (const auto& entry : distributions) known.push_back(entry.first);
        printError("Unknown [distribution] name \"" + distribution +
                       "\"; the distributions are: " + qovNameList(known) +
                       ".",
                   element, 1);
      } else {
        parameters->linkDistributionToParam(prior->second.get(), name, domain);
      }
    }
  } else {
    printError("Invalid explicit <parameter> declaration.", element, 1);
  }
  readLimits(element, name != nullptr ? name : "", domain,
             hasValue ? &value : nullptr);
}

// Limits need both bounds, numbers, min not above max and the start value
// (when it was read) between them; each broken rule is its own message.
void QovModelLayout::readLimits(const TiXmlElement* element,
                                const std::string& name,
                                const std::string& domain,
                                const double* value) {
  const bool minGiven = element->Attribute("min") != nullptr;
  const bool maxGiven = element->Attribute("max") != nullptr;
  if (!minGiven && !maxGiven) return;
  const std::string flagged =
      domain.empty() ? name : name + "[" + domain + "]";
  const std::string what = "<parameter> limits of " + flagged;
  if (!minGiven || !maxGiven) {
    printError(what + " need both [min] and [max]; [" +
                   (minGiven ? "max" : "min") + "] is missing.",
               element, 1);
    return;
  }
  double lower = 0.0;
  double upper = 0.0;
  const bool hasLower = numberAttribute(element, "min", &lower);
  const bool hasUpper = numberAttribute(element, "max", &upper);
  if (!hasLower || !hasUpper) return;
  char text[160];
  if (std::isnan(lower) || std::isnan(upper)) {
    printError(what + " must be numbers, not NaN.", element, 1);
    return;
  }
  if (lower > upper) {
    std::snprintf(text, sizeof text, " have [min] %g above [max] %g.", lower,
                  upper);
    printError(what + text, element, 1);
    return;
  }
  // Without a declaration there is nothing to limit.
  if (value == nullptr) return;
  // Written so that a NaN start value lies outside.
  if (!(lower <= *value && *value <= upper)) {
    std::snprintf(text, sizeof text,
                  " do not hold its start value %g: it lies outside [%g, %g].",
                  *value, lower, upper);
    printError(what + text, element, 1);
    return;
  }
  parameters->setLimitsForParam(QovLimits{lower, upper}, name, domain);
}

bool QovModelLayout::checkParameterNames(
    const std::string& file, const std::vector<QovParameterLine>& lines) const {
  const std::vector<std::string> managed = parameters->namesForPlainValues();
  const std::set<std::string> managedNames = plainNames(managed);
  std::set<std::string> warned;
  bool known = true;
  for (const QovParameterLine& line : lines) {
    bool hasKey = false;
    if (parameters->slotForKey(line.key, &hasKey) != nullptr) continue;
    std::string name, flag;
    QovParameterManager::decomposeFlaggedStr(line.key, name, flag);
    const std::string shown = QovParameterManager::makeLiteralFlaggedStr(line.key);
    if (managedNames.count(name) > 0 || aModelHas(models, name)) {
      if (warned.insert(line.key).second)
        printf("[Warning]: %s:%d: %s is not a parameter of the layout; it is "
               "now a managed parameter, which CAL and the samplers change.\n",
               file.c_str(), line.line, shown.c_str());
      continue;
    }
    printf("[Error]: %s:%d: \"%s\" is neither a parameter of the layout nor "
           "a parameter or variable of a model. The layout's parameters: "
           "%s.\n",
           file.c_str(), line.line, shown.c_str(), joined(managed).c_str());
    known = false;
  }
  return known;
}
