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

#include "errorlog.h"
#include "evaluatormethod.h"
#include "model.h"
#include "numberreader.h"
#include "sampleutils.h"
#include "setup.h"
#include "setup_samplers.h"
#include "setup_xml.h"

namespace {

// Linear search; the lists here are short name lists.
bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A variable's name from the name itself or its initial value's name@0.
bool isVariableName(const std::vector<std::string>& variables,
                    const std::string& name) {
  // For example, with variables {x}, both "x" and "x@0" match; a name must be longer than the
  // suffix, so "@0" alone matches only if it is itself a variable.
  const std::string suffix = "@0";
  if (contains(variables, name)) return true;
  return name.size() > suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) ==
             0 &&
         contains(variables, name.substr(0, name.size() - suffix.size()));
}

// Whether a model has the name as a parameter, or as a state variable (its
// initial value, also written name@0).
bool aModelHas(const std::vector<QovModel*>& models, const std::string& name) {
  // True as soon as one model matches; an empty model list gives false.
  for (const QovModel* model : models) {
    if (contains(model->parameters(), name) ||
        isVariableName(model->variableNames(), name))
      return true;
  }
  return false;
}

// The parameters of the manager in user form, and their names without flag.
std::string joined(const std::vector<std::string>& names) {
  // Names are joined by ", "; an empty list reads "none".
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text.empty() ? std::string("none") : text;
}

std::set<std::string> plainNames(const std::vector<std::string>& userForms) {
  std::set<std::string> names;
  for (const std::string& user : userForms) {
    std::string name, flag;
    // Turned into the manager's key and split again, so that flagged and unflagged forms of one
    // name give the same plain name.
    QovParameterManager::decomposeFlaggedStr(
        QovParameterManager::makeFlaggedStr(user), name, flag);
    names.insert(name);
  }
  return names;
}

// "; the error model \"Normal\" for Pw follows it" for the warning on a
// parameter file's new name; for a setting that no error model follows,
// why; empty otherwise.
std::string followers(const std::vector<std::string>& models,
                      const std::string& name, bool aSetting) {
  // With no follower, only a setting gets a reason, so a plain parameter adds nothing to its
  // warning.
  if (models.empty()) {
    if (!aSetting) return std::string();
    return "; no error model follows it: each that reads " + name +
           " follows " + name + "[its modelled column]";
  }
  // One follower reads "; the error model X follows it"; more are listed through qovNameList.
  if (models.size() == 1)
    return "; the error model " + models[0] + " follows it";
  return "; the error models " + qovNameList(models) + " follow it";
}

// For example, "k" with domain "A" gives "k[A]", and with an empty domain just "k".
std::string flaggedName(const std::string& name, const std::string& domain) {
  return domain.empty() ? name : name + "[" + domain + "]";
}

// "inf", "-inf" or "NaN", for messages about a value that is not finite.
std::string finiteProblem(double value) {
  // Callers pass only values that are not finite, so the sign tells inf from -inf.
  if (std::isnan(value)) return "NaN";
  return value > 0 ? "inf" : "-inf";
}

// The domain a distribution's parameter must lie in.
enum class QovSpread { kFinite, kPositive, kSepKurtosis };

// One named parameter of a distribution type, with the domain its value must lie in.
struct QovDistributionParameter {
  const char* name;
  QovSpread domain;
  // Needed: without it the distribution would be degenerate (a missing
  // key reads 0).
  bool required;
};

// A distribution type by its [type] word and its parameters, in the order they are checked and
// reported.
struct QovDistributionType {
  const char* type;
  std::vector<QovDistributionParameter> parameters;
};

const std::vector<QovDistributionType>& distributionTypes() {
  using S = QovSpread;
  // Built once on first use; readDistribution takes the known attribute words from here, so each
  // type must also be made by newGenerator.
  static const std::vector<QovDistributionType> types = {
      {"normal", {{"mean", S::kFinite, false}, {"stdev", S::kPositive, true}}},
      {"lognormal",
       {{"mean", S::kPositive, true}, {"stdev", S::kPositive, true}}},
      {"t", {{"dof", S::kPositive, false}}},
      {"uniform", {{"min", S::kFinite, false}, {"max", S::kFinite, false}}},
      {"exponential", {{"mean", S::kPositive, false}}},
      {"beta", {{"alpha", S::kPositive, true}, {"beta", S::kPositive, true}}},
      {"sep",
       {{"beta", S::kSepKurtosis, false}, {"xi", S::kPositive, false},
        {"mean", S::kFinite, false}, {"stdev", S::kPositive, false}}},
      {"gamma", {{"k", S::kPositive, false}, {"theta", S::kPositive, false}}},
  };
  return types;
}

// Exact, case-sensitive match against the table, with null for any other word.
const QovDistributionType* distributionType(const std::string& type) {
  for (const QovDistributionType& known : distributionTypes())
    if (type == known.type) return &known;
  return nullptr;
}

// Why the value lies outside the domain; "" when it lies inside.
std::string spreadProblem(QovSpread domain, double value) {
  // Each case also rejects NaN: isfinite fails for it, and so do the comparisons.
  switch (domain) {
    case QovSpread::kFinite:
      return std::isfinite(value) ? "" : "a finite number";
    case QovSpread::kPositive:
      // Infinity is rejected as well as 0 and below.
      return value > 0 && std::isfinite(value) ? "" : "a number above 0";
    case QovSpread::kSepKurtosis:
      // The interval is open at -1 and closed at 1: -1 is rejected, 1 is accepted.
      return value > -1 && value <= 1 ? "" : "a number above -1 and at most 1";
  }
  // Reached only for a value outside the enumerators.
  return "";
}

// Each parameter of a distribution lies in its domain, and the needed ones
// are given: a prior with a spread of 0 or less would score every value
// alike or not at all.
std::vector<std::string> distributionProblems(
    const std::string& owner, const QovDistributionType& type,
    const std::map<std::string, double>& values) {
  // Each broken rule is its own message, in the order of the type's parameters.
  std::vector<std::string> problems;
  for (const QovDistributionParameter& parameter : type.parameters) {
    const auto given = values.find(parameter.name);
    // A missing optional parameter is not checked; a missing required one is reported with its
    // domain's rule for 0, e.g. normal without [stdev] gives "needs [stdev]: a number above 0.".
    if (given == values.end()) {
      if (parameter.required)
        problems.push_back(owner + " needs [" + parameter.name + "]: " +
                           spreadProblem(parameter.domain, 0.0) + ".");
      continue;
    }
    const std::string problem = spreadProblem(parameter.domain, given->second);
    if (problem.empty()) continue;
    problems.push_back(owner + ": [" + parameter.name + "] " +
                       exactNumberText(given->second) +
                       " lies outside its domain; it must be " + problem +
                       ".");
  }
  // For uniform the bounds are also compared; a missing bound counts as 0, so min=2 with no max
  // gives "[min] 2 is not below [max] 0.".
  if (std::string(type.type) == "uniform") {
    const auto min = values.find("min");
    const auto max = values.find("max");
    const double lower = min != values.end() ? min->second : 0.0;
    const double upper = max != values.end() ? max->second : 0.0;
    // Written so that NaN bounds and equal bounds both fail.
    if (!(lower < upper)) {
      problems.push_back(owner + " [min] " + exactNumberText(lower) +
                         " is not below [max] " + exactNumberText(upper) +
                         ".");
    }
  }
  return problems;
}

// A generator of the named type with its default parameters, or null for an
// unknown type (names are case-sensitive).
std::unique_ptr<QovRandomGenerator> newGenerator(const std::string& type) {
  // Default parameters for each type; readDistribution replaces them through initialize.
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

// Both maps are cleared first, so a repeated load keeps only the distributions of this document.
void QovModelLayout::loadDistributions(TiXmlHandle document) {
  distributions.clear();
  distributionLabels.clear();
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
  // A missing name is reported and read as the empty name, under which the distribution is still
  // stored.
  const std::string name = nameText != nullptr ? nameText : "";
  // A repeated name is reported, yet the new distribution still replaces the earlier one below.
  if (distributions.count(name) != 0) {
    printError("This [name] has been already used for another <distribution>.",
               element, 1);
  }
  const char* type = element->Attribute("type");
  if (type == nullptr) {
    printError("<distribution> should have a [type] attribute.", element, 1);
  }
  // A missing type becomes the empty word, for which no generator is made.
  std::unique_ptr<QovRandomGenerator> generator =
      newGenerator(type != nullptr ? type : "");
  if (generator == nullptr) {
    printError("Unknown [type] specified for <distribution>.", element, 1);
    printError("<distribution> ignored due to errors.", element, 1);
    return;
  }

  // Not null here: the generator was made, and newGenerator and the table cover the same eight
  // words.
  const QovDistributionType* parametersOfType = distributionType(type);
  const std::string owner =
      "<distribution> \"" + name + "\" (" + std::string(type) + ")";
  // The attribute words this type allows: name, type and the type's own parameters.
  std::vector<std::string> known = {"name", "type"};
  for (const QovDistributionParameter& parameter : parametersOfType->parameters)
    known.push_back(parameter.name);
  checkAttributeWords(element, known, owner);

  std::map<std::string, double> values;
  std::string label = "\"" + name + "\" (" + type;
  // Only known parameter attributes are read. The label keeps the text as written: name "p", type
  // normal, mean 0 and stdev 2 give "p" (normal, mean=0, stdev=2).
  for (const TiXmlAttribute* attribute = element->FirstAttribute();
       attribute != nullptr; attribute = attribute->Next()) {
    const std::string attributeName = attribute->Name();
    if (attributeName == "name" || attributeName == "type") continue;
    if (std::find(known.begin(), known.end(), attributeName) == known.end())
      continue;
    // A value that is not a number stays out of values, so a required one then also counts as
    // missing.
    const QovNumberReading reading = readNumber(attribute->Value());
    if (reading.status == QovNumberStatus::kNumber) {
      values[attributeName] = reading.value;
      label += ", " + attributeName + "=" + attribute->Value();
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
  for (const std::string& problem :
       distributionProblems(owner, *parametersOfType, values))
    printError(problem, element, 1);
  // The generator is initialized and stored with the values that were read, even after problems
  // were printed.
  generator->initialize(values);
  // A repeated name replaces, and frees, the earlier distribution.
  distributions[name] = std::move(generator);
  distributionLabels[name] = label + ")";
}

void QovModelLayout::loadParameters(TiXmlHandle document) {
  const TiXmlElement* element = qovLayoutChild(document, "parameters");
  // Without <parameters> no manager is made and no model is bound.
  if (element == nullptr) return;
  // Each call replaces the manager, dropping the values of any earlier one.
  parameters = std::make_unique<QovParameterManager>();

  const char* src = element->Attribute("src");
  if (src != nullptr) {
    // The file defines the layout's parameters, so any name is new here;
    // the manager reports a file or line it cannot read.
    if (src[0] != '\0') {
      std::vector<QovParameterLine> lines;
      // Every line read is also recorded as an origin with "file:line", so checkParameterReach can
      // name the file line of a value that reaches nothing.
      if (QovParameterManager::readParameterFile(src, false, &lines)) {
        parameters->applyParameterLines(lines);
        for (const QovParameterLine& line : lines)
          parameterOrigins.push_back(
              {line.key, element,
               std::string(src) + ":" + std::to_string(line.line)});
      } else {
        printError(std::string("The parameter file \"") + src +
                       "\" of [src] in <parameters> could not be loaded.",
                   element, 1);
      }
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

  // Binding comes last, after all values, limits and priors are in the manager.
  for (QovModel* model : models) model->bind(parameters.get());
}

void QovModelLayout::readParameter(const TiXmlElement* element) {
  const char* name = element->Attribute("name");
  double value = 0.0;
  // A missing or unreadable [value] leaves the value 0 and marks the declaration invalid below.
  const bool hasValue = numberAttribute(element, "value", &value);
  if (!hasValue) value = 0.0;
  const std::string domain = qovAttributeText(element, "domain");
  const std::string distribution = qovAttributeText(element, "distribution");

  // A name and a finite value are both needed; an infinite or NaN value gets its own message,
  // other gaps the generic one.
  if (name != nullptr && hasValue && !std::isfinite(value)) {
    printError("<parameter> [value] of " + flaggedName(name, domain) +
                   " is " + finiteProblem(value) +
                   ": a start value is a finite number.",
               element, 1);
  } else if (name != nullptr && hasValue) {
    // A repeated declaration sets the existing value: a second slot of the
    // same key would be a value that optimisers vary for nothing.
    const std::string key = QovParameterManager::makeFlaggedStr(name, domain);
    parameterOrigins.push_back({key, element, ""});
    // A negative index means the key is new.
    if (parameters->indexOfParam(key) >= 0) {
      printError(
          "This <parameter> has been already defined elsewhere, now "
          "overriding its value.",
          element, 0);
      parameters->setValueForParam(value, key);
    } else {
      parameters->initParam(name, domain, value);
    }
    // A [distribution] is found only among those that loadDistributions read before this call.
    if (!distribution.empty()) {
      const auto prior = distributions.find(distribution);
      // The error lists the known distribution names in the map's ascending order.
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
  // Limits are checked even for an invalid declaration; without a read value the pointer is null,
  // so they are checked but not set.
  readLimits(element, name != nullptr ? name : "", domain,
             hasValue ? &value : nullptr);
}

// Limits need both bounds, numbers, min not above max and the start value
// (when it was read) between them; each broken rule is its own message.
void QovModelLayout::readLimits(const TiXmlElement* element,
                                const std::string& name,
                                const std::string& domain,
                                const double* value) {
  // Order of the checks: presence, both given, readable, not NaN, finite, min not above max, start
  // value inside; the first broken rule ends the call.
  const bool minGiven = element->Attribute("min") != nullptr;
  const bool maxGiven = element->Attribute("max") != nullptr;
  if (!minGiven && !maxGiven) return;
  const std::string what = "<parameter> limits of " + flaggedName(name, domain);
  // For example, only [min] gives "... need both [min] and [max]; [max] is missing.".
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
  // An unreadable bound returns without a message of its own here.
  if (!hasLower || !hasUpper) return;
  if (std::isnan(lower) || std::isnan(upper)) {
    printError(what + " must be numbers, not NaN.", element, 1);
    return;
  }
  // The message names the lower bound when it is infinite, and otherwise the upper one.
  if (std::isinf(lower) || std::isinf(upper)) {
    printError(what + " must be finite numbers, not " +
                   finiteProblem(std::isinf(lower) ? lower : upper) + ".",
               element, 1);
    return;
  }
  // Equal bounds pass, fixing the range to one value.
  if (lower > upper) {
    printError(what + " have [min] " + exactNumberText(lower) +
                   " above [max] " + exactNumberText(upper) + ".",
               element, 1);
    return;
  }
  // Without a declaration there is nothing to limit.
  if (value == nullptr) return;
  // Written so that a NaN start value lies outside.
  if (!(lower <= *value && *value <= upper)) {
    printError(what + " do not hold its start value " +
                   exactNumberText(*value) + ": it lies outside [" +
                   exactNumberText(lower) + ", " + exactNumberText(upper) +
                   "].",
               element, 1);
    return;
  }
  // Limits reach the manager only when every check above has passed.
  parameters->setLimitsForParam(QovLimits{lower, upper}, name, domain);
}

namespace {

// Names of a parameter file told one by one before the rest are only
// counted, so that a file of a million unknown names stays readable.
const int kListedNames = 10;

// Every unknown name gets the full list of the layout's parameters.
void printUnknownName(const std::string& file, int line,
                      const std::string& shown,
                      const std::vector<std::string>& managed) {
  qovPrintError(
      "%s:%d: \"%s\" is neither a parameter of the layout nor a parameter "
      "or variable of a model nor a setting of an error model. The layout's "
      "parameters: %s.",
      file.c_str(), line, shown.c_str(), joined(managed).c_str());
}

}  // namespace

// Checks the lines of a parameter file that are not yet managed keys. Names the layout reads are
// warned about once per key and become managed; names nothing reads are errors. True only when no
// line was an error.
bool QovModelLayout::checkParameterNames(
    const std::string& file, const std::vector<QovParameterLine>& lines) const {
  // The manager's plain names, for a fast check before the model and comparison scans.
  const std::vector<std::string> managed = parameters->namesForPlainValues();
  const std::set<std::string> managedNames = plainNames(managed);
  const bool scripts = hasScripts();
  const std::set<std::string> read = namesReadByTheLayout();
  std::set<std::string> warned;
  int unknown = 0;
  int added = 0;
  for (const QovParameterLine& line : lines) {
    bool hasKey = false;
    // A key the manager already has needs no check; hasKey is not used.
    if (parameters->slotForKey(line.key, &hasKey) != nullptr) continue;
    std::string name, flag;
    QovParameterManager::decomposeFlaggedStr(line.key, name, flag);
    const std::string shown = QovParameterManager::makeLiteralFlaggedStr(line.key);
    // The quick answer for a name nothing reads, which a file may hold
    // by the million.
    if (managedNames.count(name) == 0 && read.count(name) == 0) {
      if (++unknown <= kListedNames)
        printUnknownName(file, line.line, shown, managed);
      continue;
    }
    // A domain that nothing carries: the value would be fitted and sampled
    // for nothing, as in the layout.
    if (!flag.empty() && !scripts && !parameterReaches(name, flag) &&
        parameterReaches(name, "")) {
      if (++unknown <= kListedNames)
        qovPrintError("%s:%d: %s reaches nothing: %s", file.c_str(),
                      line.line, shown.c_str(),
                      reachProblem(name, flag).c_str());
      continue;
    }
    // A setting of an error model: the models that read it follow it.
    const bool aSetting = parameterReaches(name, flag) &&
                          !aModelHas(models, name) &&
                          managedNames.count(name) == 0;
    if (managedNames.count(name) > 0 || aModelHas(models, name) || aSetting) {
      // The warned set keeps a key repeated in the file from counting twice; with 12 new keys, 10
      // warnings are printed and then "2 more names ...".
      if (warned.insert(line.key).second && ++added <= kListedNames)
        qovPrintWarning(
            "%s:%d: %s is not a parameter of the layout; it is now a managed "
            "parameter, which CAL and the samplers change%s.",
            file.c_str(), line.line, shown.c_str(),
            followers(errorModelsFollowing(line.key, lines), name, aSetting)
                .c_str());
      continue;
    }
    if (++unknown <= kListedNames)
      printUnknownName(file, line.line, shown, managed);
  }
  // The names past the first ten are only counted, in one closing line.
  if (added > kListedNames)
    qovPrintWarning("%s: %d more names are not parameters of the layout and "
                    "are now managed parameters.",
                    file.c_str(), added - kListedNames);
  if (unknown > kListedNames)
    qovPrintError("%s: %d more lines name what nothing of the layout reads.",
                  file.c_str(), unknown - kListedNames);
  // Names that became managed do not fail the check.
  return unknown == 0;
}

// Lists the error models that follow a key: those whose settings hold its name and whose modelled
// column matches its domain. A bare key is not followed where name[column] exists, among the
// managed keys or the given lines.
std::vector<std::string> QovModelLayout::errorModelsFollowing(
    const std::string& key, const std::vector<QovParameterLine>& lines) const {
  std::string name, flag;
  QovParameterManager::decomposeFlaggedStr(key, name, flag);
  std::vector<std::string> following;
  // methods and comparisons are paired by index, up to the shorter list.
  for (size_t i = 0; i < methods.size() && i < comparisons.size(); ++i) {
    if (!contains(methods[i]->parameterNames, name)) continue;
    const std::string& column = comparisons[i].modelName;
    if (!flag.empty() && flag != column) continue;
    // For example, for the bare key "sd" and a comparison of column "Y", a known "sd[Y]" takes
    // that comparison, so it is left out here.
    if (flag.empty()) {
      // name[column] comes first where there is one.
      const std::string flagged = QovParameterManager::makeFlaggedStr(
          name, column.empty() ? std::string("EVAL") : column);
      bool known = false;
      parameters->slotForKey(flagged, &known);
      for (const QovParameterLine& line : lines)
        if (line.key == flagged) known = true;
      if (known) continue;
    }
    // Each entry reads the method name in quotes, "for", then the column.
    following.push_back("\"" + methods[i]->methodName + "\" for " + column);
  }
  return following;
}

// The error-model settings the manager lacks: each setting both with its comparison's column and
// bare, each name listed once.
std::vector<std::string> QovModelLayout::unmanagedSettingNames() const {
  std::vector<std::string> names;
  // Without a manager the list is empty.
  if (!parameters) return names;
  for (size_t i = 0; i < methods.size() && i < comparisons.size(); ++i) {
    for (const std::string& setting : methods[i]->parameterNames) {
      // The flagged form is listed before the bare one.
      for (const std::string& name :
           {setting + "[" + comparisons[i].modelName + "]", setting}) {
        bool known = false;
        parameters->slotForKey(QovParameterManager::makeFlaggedStr(name),
                               &known);
        if (!known && !contains(names, name)) names.push_back(name);
      }
    }
  }
  return names;
}

// Makes managed parameters of the unmanaged settings that appear as columns of a sample file. All
// warnings are printed first, and the settings are then added together with value 0.
void QovModelLayout::addSampledSettings(const std::vector<std::string>& columns,
                                        const std::string& sampleFile) {
  std::vector<QovParameterLine> lines;
  std::vector<std::string> found;
  for (const std::string& name : unmanagedSettingNames()) {
    // A column may hold the name as written or in the form replaceParentheses gives.
    const std::string underscore = replaceParentheses(name);
    // found keeps the column name as it appears, at the same index as its line.
    if (contains(columns, name)) {
      found.push_back(name);
    } else if (contains(columns, underscore)) {
      found.push_back(underscore);
    } else {
      continue;
    }
    lines.push_back(
        QovParameterLine{0, QovParameterManager::makeFlaggedStr(name), 0.0});
  }
  // Nothing matched, so the manager is left unchanged.
  if (lines.empty()) return;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string name, flag;
    QovParameterManager::decomposeFlaggedStr(lines[i].key, name, flag);
    // errorModelsFollowing gets the new lines too, so a flagged setting added in the same batch is
    // seen.
    qovPrintWarning(
        "%s: column %s is not a parameter of the layout; it is the setting "
        "%s, a managed parameter while the command runs%s.",
        sampleFile.c_str(), found[i].c_str(),
        QovParameterManager::makeLiteralFlaggedStr(lines[i].key).c_str(),
        followers(errorModelsFollowing(lines[i].key, lines), name, true)
            .c_str());
  }
  // Applied only after every warning, so the warnings see the manager as it was before.
  parameters->applyParameterLines(lines);
}

// ---- What each parameter reaches ----

namespace {

// The names and domains that the models and the comparisons read.
struct QovParameterReaders {
  // Names that models read as parameters.
  std::vector<std::string> modelParameters;
  std::vector<std::string> variables;  // each also as name@0
  std::vector<std::string> settings;
};

// Keeps the first position of each name, so the message lists them in the order first seen.
void addOnce(std::vector<std::string>* names, const std::string& name) {
  if (!contains(*names, name)) names->push_back(name);
}

}  // namespace

// The bare names that any model or error model reads, each variable also as name@0;
// checkParameterNames uses it for its fast path.
std::set<std::string> QovModelLayout::namesReadByTheLayout() const {
  std::set<std::string> names;
  for (const QovModel* model : models) {
    for (const std::string& parameter : model->parameters())
      names.insert(parameter);
    // Both forms are inserted so that an initial value written name@0 counts as read.
    for (const std::string& variable : model->variableNames()) {
      names.insert(variable);
      names.insert(variable + "@0");
    }
  }
  // Settings are taken from every method, with or without a comparison.
  for (const auto& method : methods)
    names.insert(method->parameterNames.begin(), method->parameterNames.end());
  return names;
}

// An empty flag matches any domain. A model parameter's domain is one of the model's flags, a
// variable's domain is the model id, and a setting's domain is its comparison's modelled column.
bool QovModelLayout::parameterReaches(const std::string& name,
                                      const std::string& flag) const {
  for (const QovModel* model : models) {
    // Copied once per model, since it is checked only after the parameter matches.
    const std::vector<std::string> flags = model->modelFlags();
    if (contains(model->parameters(), name) &&
        (flag.empty() || contains(flags, flag)))
      return true;
    // For example, "x@0" with flag "m1" reaches the model whose id is "m1" if it has the variable
    // x.
    if (isVariableName(model->variableNames(), name) &&
        (flag.empty() || model->modelId() == flag))
      return true;
  }
  // Each method is checked with the comparison of the same index.
  for (size_t i = 0; i < methods.size(); ++i) {
    if (contains(methods[i]->parameterNames, name) &&
        (flag.empty() || comparisons[i].modelName == flag))
      return true;
  }
  return false;
}

// The message for a name and domain that reach nothing. When the bare name does reach something,
// it lists the domains that name takes; otherwise it lists everything the models and error models
// read.
std::string QovModelLayout::reachProblem(const std::string& name,
                                         const std::string& flag) const {
  QovParameterReaders readers;
  std::vector<std::string> domains;
  // All names are gathered for the message, and the domains only where the name itself is read.
  for (const QovModel* model : models) {
    for (const std::string& parameter : model->parameters()) {
      addOnce(&readers.modelParameters, parameter);
      if (parameter != name) continue;
      for (const std::string& modelFlag : model->modelFlags())
        addOnce(&domains, modelFlag);
    }
    for (const std::string& variable : model->variableNames())
      addOnce(&readers.variables, variable);
    // A variable's domain is the id of a model that has it.
    if (isVariableName(model->variableNames(), name))
      addOnce(&domains, model->modelId());
  }
  for (size_t i = 0; i < methods.size(); ++i) {
    for (const std::string& setting : methods[i]->parameterNames)
      addOnce(&readers.settings, setting);
    if (contains(methods[i]->parameterNames, name))
      addOnce(&domains, comparisons[i].modelName);
  }
  // For example, "k" read by a model whose only flag is "A", given as "k[B]", gives "no model or
  // comparison that reads k carries the domain "B"; its domains are: " followed by A.
  if (!flag.empty() && parameterReaches(name, "")) {
    return "no model or comparison that reads " + name +
           " carries the domain \"" + flag + "\"; " +
           (domains.empty() ? name + " takes no domain here"
                            : "its domains are: " + qovNameList(domains)) +
           ".";
  }
  // A bare name nobody reads gets the full lists of parameters, variables and settings.
  return "no model, variable or error model reads \"" + name +
         "\". The models' parameters: " +
         qovNameList(readers.modelParameters) +
         "; their variables (name@0 for an initial value): " +
         qovNameList(readers.variables) +
         "; the error models' settings: " + qovNameList(readers.settings) +
         ".";
}

// True when a recorded comparison lists the name as a setting and its modelled column matches the
// domain; an empty flag matches any column.
bool QovModelLayout::readByUnreadComparison(const std::string& name,
                                            const std::string& flag) const {
  for (const UnreadComparison& unread : unreadComparisons) {
    if (contains(unread.settings, name) &&
        (flag.empty() || unread.modelled == flag))
      return true;
  }
  return false;
}

// Reports each recorded declaration whose key reaches nothing, once per key. With scripts the
// report is at level 0 with a note that only the scripts may read it.
void QovModelLayout::checkParameterReach() {
  const bool scripts = hasScripts();
  std::set<std::string> told;
  for (const ParameterOrigin& origin : parameterOrigins) {
    std::string name, flag;
    QovParameterManager::decomposeFlaggedStr(origin.key, name, flag);
    // The insert runs only for a key that reaches nothing, so a repeated declaration of that key
    // is reported once.
    if (parameterReaches(name, flag) || readByUnreadComparison(name, flag) ||
        !told.insert(origin.key).second)
      continue;
    const std::string shown =
        QovParameterManager::makeLiteralFlaggedStr(origin.key);
    // A file value names its file and line, a declaration only its key.
    const std::string where =
        origin.fileLine.empty()
            ? "<parameter> " + shown
            : "<parameters> [src] " + origin.fileLine + ": " + shown;
    printError(where + " reaches nothing: " + reachProblem(name, flag) +
                   (scripts ? " Only the scripts may read it." : ""),
               origin.element, scripts ? 0 : 1);
  }
  // The origins are cleared, so a later call reports only what was recorded after this one.
  parameterOrigins.clear();
}
