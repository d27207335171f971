// Error-model base: the factory and the binding of numeric parameters to
// settings or to the parameter store.
#include "evaluatormethod.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "datatable.h"
#include "errorlog.h"
#include "model.h"
#include "numberreader.h"

namespace {

// Builds one error model of a given class with new; nothing here deletes it, so whoever calls
// createEvalMethod owns the result.
typedef QovEvaluatorMethod* (*QovEvalMethodCreator)();

// One instantiation per row of kEvalMethods, so every row's creator has the same signature.
template <class T>
QovEvaluatorMethod* newEvalMethod() {
  return new T();
}

// One row per error-model class: the names the layout may give it, first
// match wins. Adding an error model is adding its row.
struct QovEvalMethodEntry {
  // Rows that give fewer than five names leave the remaining slots null, and createEvalMethod
  // skips those slots.
  const char* names[5];
  QovEvalMethodCreator create;
};

// Rows are scanned in order and names are compared exactly and case-sensitively, so "Q" matches
// only the quantile row and "q" matches nothing. A name listed in two rows would always resolve to
// the earlier one.
const QovEvalMethodEntry kEvalMethods[] = {
    {{"Nash-Sutcliffe", "NS", "NSBoxCox"}, &newEvalMethod<QovNSBoxCoxEvaluation>},
    {{"Normal Error", "LogLikeliNormal", "Normal"},
     &newEvalMethod<QovNormalLikelihoodEvaluation>},
    {{"Quantile Normal Error", "LogLikeliQuantileNormal", "QuantileNormal",
      "QuantNormal", "QNormal"},
     &newEvalMethod<QovQuantileNormalLikelihoodEvaluation>},
    {{"Quantile Error", "LogLikeliQuantile", "Quantile", "Quant", "Q"},
     &newEvalMethod<QovQuantileLikelihoodEvaluation>},
    {{"Input-dependent Bias", "LogLikeliIDAR", "IDAR"},
     &newEvalMethod<QovIDARLikelihoodEvaluation>},
    {{"Input-dependent Bias and Normal Error", "LogLikeliBIAS", "BIAS"},
     &newEvalMethod<QovBiasIDARLikelihoodEvaluation>},
    {{"AR1 with SEP innovations", "LogLikeliARSEP", "ARSEP"},
     &newEvalMethod<QovARSEPLikelihoodEvaluation>},
    {{"Oscillating Error", "Oscillator"},
     &newEvalMethod<QovOscillatingErrorEvaluation>},
};

// The text of the first entry of key, or null when it is absent or empty.
const std::string* settingText(const QovSettingsMap& settings,
                               const std::string& key) {
  // lower_bound, not find: only it names the first of equal keys.
  const QovSettingsMap::const_iterator found = settings.lower_bound(key);
  // The key is absent if lower_bound lands past the end or on a larger key. A present entry whose
  // text is empty counts as absent too, so lookupSetting falls back from a flagged name to the
  // plain one.
  if (found == settings.end() || found->first != key ||
      found->second.empty()) {
    return nullptr;
  }
  return &found->second;
}

// The text under name[context], else under the plain name; null for none.
const std::string* lookupSetting(const QovSettingsMap& settings,
                                 const std::string& name,
                                 const std::string& context) {
  // With name "kappa" and context "X", "kappa[X]" is tried first and "kappa" only if that is
  // absent or empty. An empty context goes straight to the plain name.
  if (!context.empty()) {
    const std::string* text = settingText(settings, name + "[" + context + "]");
    if (text != nullptr) return text;
  }
  return settingText(settings, name);
}

}  // namespace

// Unknown or empty names return null. A match returns a new object that keeps the alias actually
// used as methodName, so described() quotes the layout's spelling rather than the row's first
// name. initDefaultParams runs before returning, so defaults are set before any settings are read.
QovEvaluatorMethod* createEvalMethod(const std::string& name) {
  for (const QovEvalMethodEntry& entry : kEvalMethods) {
    for (const char* known : entry.names) {
      if (known == nullptr || name != known) continue;
      QovEvaluatorMethod* method = entry.create();
      method->methodName = name;
      method->initDefaultParams();
      return method;
    }
  }
  return nullptr;
}

// ---- Ranges of the settings ----

namespace {

std::string capitalized(std::string text) {
  // Only an ASCII lowercase first letter is raised, so "the error model ..." becomes "The error
  // model ..." and any other first character is left alone.
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] -= 'a' - 'A';
  return text;
}

// " with kappa=0" for a range that holds only while another setting has a
// value; empty for a plain range.
std::string condition(const char* otherName, const double* other) {
  // A plain range has no other setting, so nothing is appended.
  if (other == nullptr) return std::string();
  return " with " + std::string(otherName) + "=" + exactNumberText(*other);
}

}  // namespace

std::string QovSettingRange::rule() const {
  // In the unbounded case the lower bracket alone decides the wording: "(-inf, inf)" means finite,
  // "[-inf, inf)" also admits -inf. Any other range is printed in interval notation, for example
  // "[0, 1)".
  if (lower == -kQovInfinity && upper == kQovInfinity && upperOpen) {
    return lowerOpen ? "it must be a finite number"
                     : "it must be a finite number or -inf";
  }
  return "its allowed range is " + std::string(lowerOpen ? "(" : "[") +
         exactNumberText(lower) + ", " + exactNumberText(upper) +
         (upperOpen ? ")" : "]");
}

// The condition is added only for ranges made by addRangeWhile, for example "... while kappa is 0,
// as <why>"; why is optional.
std::string QovEvaluatorMethod::RangedSetting::rule() const {
  std::string text = range.rule();
  if (other != nullptr) {
    text += " while " + std::string(otherName) + " is " +
            exactNumberText(otherValue);
    if (why != nullptr) text += ", as " + std::string(why);
  }
  return text;
}

// The null other pointer is what later tells rule() and condition() that this range has no
// condition.
void QovEvaluatorMethod::addRange(const char* name, double* field,
                                  QovSettingRange range) {
  rangedSettings.push_back(
      RangedSetting{name, field, range, nullptr, nullptr, 0.0, nullptr});
}

// otherName, other and otherValue are only stored here; rule() and condition() use them to word
// the messages.
void QovEvaluatorMethod::addRangeWhile(const char* name, double* field,
                                       QovSettingRange range,
                                       const char* otherName,
                                       const double* other, double otherValue,
                                       const char* why) {
  rangedSettings.push_back(
      RangedSetting{name, field, range, otherName, other, otherValue, why});
}

// Matches by pointer identity against the bindings made in setParamValueDynamically, not by
// setting name.
bool QovEvaluatorMethod::followsParameter(const double* field) const {
  for (const auto& binding : dynamicParams) {
    if (binding.second == field) return true;
  }
  return false;
}

// fault is reset first so a fault from an earlier evaluation does not linger. Ranges are checked
// in the order they were added and the first violation stops the check; its index and value are
// kept for failureCause.
bool QovEvaluatorMethod::startEvaluation() {
  fault = Fault::kNone;
  for (size_t i = 0; i < rangedSettings.size(); ++i) {
    const RangedSetting& setting = rangedSettings[i];
    if (!setting.applies() || setting.range.holds(*setting.field)) continue;
    fault = Fault::kSetting;
    faultSetting = i;
    faultValue = *setting.field;
    return false;
  }
  return true;
}

// The column named is comparisonLink.modelName; without a methodName the model is not quoted.
std::string QovEvaluatorMethod::described() const {
  const std::string& column = comparisonLink.modelName;
  if (methodName.empty()) return "the error model for " + column;
  return "the error model \"" + methodName + "\" for " + column;
}

std::string QovEvaluatorMethod::describedAtStart() const {
  return capitalized(described());
}

// Empty when the field was never resolved to a parameter by resolveDynamicSources.
std::string QovEvaluatorMethod::parameterOf(const double* field) const {
  for (const DynamicSource& source : dynamicSources) {
    if (source.field == field) return source.parameter;
  }
  return std::string();
}

// Turns the fault recorded during evaluation into one sentence. value is used only by the generic
// fallback, for example "... gives no finite score (nan)", which is also reached for kNone and for
// a setting index out of range.
std::string QovEvaluatorMethod::failureCause(double value) {
  switch (fault) {
    case Fault::kSetting:
      // Guards against rangedSettings having been shortened since startEvaluation recorded the
      // index.
      if (faultSetting < rangedSettings.size()) {
        const RangedSetting& setting = rangedSettings[faultSetting];
        const std::string parameter = parameterOf(setting.field);
        return described() + " cannot take " + setting.name + "=" +
               exactNumberText(faultValue) +
               (parameter.empty() ? "" : " (the parameter " + parameter + ")") +
               condition(setting.otherName, setting.other) + ": " +
               setting.rule();
      }
      break;
    // faultValue here is the single value that every scored measurement shares.
    case Fault::kNoSpread:
      return "the Nash-Sutcliffe efficiency of " + described() +
             " is undefined: every scored measurement of " +
             comparisonLink.measurementName + " is " +
             exactNumberText(faultValue);
    case Fault::kNoDriver: {
      // A named driver that is missing and a driver that was never named get different messages.
      QovDriverColumn* driver = driverColumn();
      if (driver != nullptr && !driver->name.empty()) {
        return described() + " has no driver column " + driver->name +
               " in the data table";
      }
      return described() + " needs a driver column";
    }
    case Fault::kNoScoredRow:
      return described() + " has no row with a modelled and a measured "
             "value of " + comparisonLink.measurementName + " to score";
    case Fault::kNone:
      break;
  }
  return described() + " gives no finite score (" + exactNumberText(value) + ")";
}

// Unlike startEvaluation, this collects every violated range instead of stopping at the first.
// Settings that follow a parameter, directly or through the setting their range depends on, are
// skipped; startEvaluation checks those when it evaluates.
std::vector<QovSettingFault> QovEvaluatorMethod::rangeFaults() const {
  std::vector<QovSettingFault> faults;
  for (const RangedSetting& setting : rangedSettings) {
    if (!setting.applies() || setting.range.holds(*setting.field)) continue;
    if (followsParameter(setting.field) ||
        (setting.other != nullptr && followsParameter(setting.other)))
      continue;
    // A setting outside its own range is told once.
    bool told = false;
    // A name registered with several ranges yields only its first failing message.
    for (const QovSettingFault& fault : faults) {
      if (fault.setting == setting.name) told = true;
    }
    if (told) continue;
    // staticFields holds only fields that received a parsed number from the settings; any other
    // field still holds its default, so the message says "its default" and asks for the setting.
    const bool given = std::find(staticFields.begin(), staticFields.end(),
                                 setting.field) != staticFields.end();
    std::string message = describedAtStart() + " cannot take " +
                          (given ? "" : "its default ") + setting.name + "=" +
                          exactNumberText(*setting.field) +
                          condition(setting.otherName, setting.other) + ": " +
                          setting.rule();
    if (!given) message += "; set <" + std::string(setting.name) + ">";
    faults.push_back(QovSettingFault{setting.name, message + "."});
  }
  return faults;
}

// Numeric settings are searched before text ones; text values are quoted and numbers written
// exactly. Empty when the name is unknown.
std::string QovEvaluatorMethod::settingValue(const std::string& name) const {
  for (const NumericSetting& setting : numericSettings) {
    if (setting.name == name) return name + "=" + exactNumberText(*setting.field);
  }
  for (const auto& setting : textSettings) {
    if (setting.first == name) return name + "=\"" + *setting.second + "\"";
  }
  return std::string();
}

// Only a QovParameterManager store can name the parameter; it is "kappa[EVAL]" or "kappa" as
// findParameter resolves it, or empty when no remembered setting of that name resolves.
std::string QovEvaluatorMethod::followedParameter(
    const std::string& name) const {
  const QovParameterManager* manager =
      dynamic_cast<const QovParameterManager*>(paramStore);
  if (manager == nullptr) return std::string();
  for (const NumericSetting& setting : numericSettings) {
    if (setting.name != name) continue;
    const double* slot = nullptr;
    std::string parameter;
    if (findParameter(*manager, name, setting.context, &slot, &parameter))
      return parameter;
  }
  return std::string();
}

// ---- Base behaviour ----

QovEvaluatorMethod::QovEvaluatorMethod() = default;

QovEvaluatorMethod::~QovEvaluatorMethod() = default;

void QovEvaluatorMethod::setComparisonLink(QovComparisonLink link) {
  comparisonLink = std::move(link);
}

void QovEvaluatorMethod::setParams(const QovSettingsMap& /*settings*/) {}

bool QovEvaluatorMethod::wantsFileParams() const { return false; }

bool QovEvaluatorMethod::wantsMapParams() const { return false; }

void QovEvaluatorMethod::initDefaultParams() {}

bool QovEvaluatorMethod::isLogScale() const { return false; }

bool QovEvaluatorMethod::priorsApply() const { return false; }

std::vector<std::string> QovEvaluatorMethod::sampleSeriesNames() const {
  return std::vector<std::string>();
}

void QovEvaluatorMethod::createSampleSeries(QovSampleSeries* /*series*/) {}

double QovEvaluatorMethod::evaluate() {
  if (dataTable == nullptr) return kQovFailureValue;
  return evaluate(0, dataTable->numRows());
}

// Commits the table and clamps the half-open range: first -1 and end 500 on a 300-row table become
// 0 and 300. It does not check that first stays below end.
bool QovEvaluatorMethod::clampRows(int* first, int* end) const {
  if (dataTable == nullptr) return false;
  dataTable->commit();
  *first = std::max(*first, 0);
  *end = std::min(*end, dataTable->numRows());
  return true;
}

// ---- Parameter binding ----

void QovEvaluatorMethod::splitBindingKey(const std::string& key,
                                         std::string* name,
                                         std::string* flag) {
  // Undoes the "name context" keys that setParamValueDynamically builds: "kappa X" gives "kappa"
  // and "X", and "kappa" gives an empty flag.
  const size_t blank = key.find(' ');
  *name = key.substr(0, blank);
  *flag = blank == std::string::npos ? std::string() : key.substr(blank + 1);
}

bool QovEvaluatorMethod::findParameter(const QovParameterManager& manager,
                                       const std::string& name,
                                       const std::string& context,
                                       const double** slot,
                                       std::string* parameter) {
  // An empty context means the flag "EVAL". The flagged key is tried before the plain name, and
  // *parameter is set only when one of them is known.
  const std::string flag = context.empty() ? std::string("EVAL") : context;
  bool known = false;
  *slot = manager.slotForKey(QovParameterManager::makeFlaggedStr(name, flag),
                             &known);
  if (known) {
    *parameter = name + "[" + flag + "]";
    return true;
  }
  *slot = manager.slotForKey(name, &known);
  if (known) *parameter = name;
  return known;
}

// Each remembered setting either binds to a slot or has its field reset to its fixed value. So
// when a parameter disappears, the field returns to the settings' number or its preset.
void QovEvaluatorMethod::resolveDynamicSources(
    const QovParameterManager& manager) {
  dynamicSources.clear();
  std::vector<const double*> settled;
  for (const NumericSetting& setting : numericSettings) {
    // Every remembered field is marked, bound or not, so the loop below does not resolve the same
    // field twice.
    settled.push_back(setting.field);
    const double* slot = nullptr;
    std::string parameter;
    if (findParameter(manager, setting.name, setting.context, &slot,
                      &parameter)) {
      dynamicSources.push_back(DynamicSource{setting.field, slot, parameter});
    } else {
      *setting.field = setting.fixed;
    }
  }
  // Bindings made without the settings.
  for (const auto& binding : dynamicParams) {
    // Only bindings whose fields were never remembered as settings are resolved here; unresolvable
    // ones are dropped silently.
    if (binding.second == nullptr ||
        std::find(settled.begin(), settled.end(), binding.second) !=
            settled.end())
      continue;
    std::string name, context;
    splitBindingKey(binding.first, &name, &context);
    const double* slot = nullptr;
    std::string parameter;
    if (findParameter(manager, name, context, &slot, &parameter)) {
      dynamicSources.push_back(DynamicSource{binding.second, slot, parameter});
    }
  }
  // The manager and its key generation are the cache key that updateDynamicParams compares
  // against.
  sourcesManager = &manager;
  sourcesGeneration = manager.keyGeneration();
}

void QovEvaluatorMethod::rememberSetting(double* field,
                                         const std::string& name,
                                         const std::string& context,
                                         double fixed) {
  // A null field or empty name is never remembered, so resolveDynamicSources cannot reset it.
  if (field == nullptr || name.empty()) return;
  numericSettings.push_back(NumericSetting{name, context, field, fixed});
}

// With a QovParameterManager, values are copied from cached slots, and a source without a slot
// reads 0. Any other store is queried by name for every binding on every call.
void QovEvaluatorMethod::updateDynamicParams() {
  // The layout's parameter manager: its slots are resolved once and
  // re-resolved only when its keys change.
  if (const QovParameterManager* manager =
          dynamic_cast<const QovParameterManager*>(paramStore)) {
    if (manager != sourcesManager ||
        manager->keyGeneration() != sourcesGeneration)
      resolveDynamicSources(*manager);
    for (const DynamicSource& source : dynamicSources)
      *source.field = source.slot != nullptr ? *source.slot : 0.0;
    return;
  }
  for (const auto& binding : dynamicParams) {
    if (binding.second == nullptr) continue;
    std::string name, context;
    splitBindingKey(binding.first, &name, &context);
    // A parameter the store no longer has leaves the field at its last value.
    hasDynamicParamValue(name, binding.second, context);
  }
}

// Passing a null out only probes for the parameter. The flagged name is tried before the plain
// one, as in findParameter.
bool QovEvaluatorMethod::hasDynamicParamValue(const std::string& name,
                                              double* out,
                                              const std::string& context) {
  if (paramStore == nullptr) {
    puts("No parameter storage to browse from.");
    return false;
  }
  const std::string flag = context.empty() ? std::string("EVAL") : context;
  if (paramStore->hasValueForParam(name, flag)) {
    if (out != nullptr) *out = paramStore->valueForParam(name, flag);
    return true;
  }
  if (paramStore->hasValueForParam(name)) {
    if (out != nullptr) *out = paramStore->valueForParam(name);
    return true;
  }
  return false;
}

// The key uses a blank as separator, matching splitBindingKey. Clearing sourcesManager forces the
// next updateDynamicParams to resolve again.
bool QovEvaluatorMethod::setParamValueDynamically(double* field,
                                                  const std::string& name,
                                                  const std::string& context) {
  if (field == nullptr) return false;
  if (!hasDynamicParamValue(name, field, context)) return false;
  const std::string key = context.empty() ? name : name + " " + context;
  dynamicParams[key] = field;
  sourcesManager = nullptr;  // the bindings changed: resolve again
  return true;
}

// Returns true when the field follows a parameter or took a number from the settings; false for a
// missing or unparsable setting.
bool QovEvaluatorMethod::setParamValueFromMap(double* field,
                                              const std::string& name,
                                              const QovSettingsMap* settings,
                                              const std::string& context) {
  const char* column = comparisonLink.modelName.c_str();
  settingNames.push_back(name);
  parameterNames.push_back(name);
  // Captured before setParamValueDynamically overwrites the field with the parameter's value, so
  // the preset is the value the field had on entry.
  const double preset = field != nullptr ? *field : 0.0;
  const bool dynamic = hasDynamicParamValue(name, nullptr, context);
  if (dynamic) {
    setParamValueDynamically(field, name, context);
    printf("Evaluation parameter %s for %s is updated dynamically.\n",
           name.c_str(), column);
  }
  // Even without settings the field is remembered, so resolveDynamicSources can bind it or reset
  // it to the preset.
  if (name.empty() || settings == nullptr || field == nullptr) {
    rememberSetting(field, name, context, preset);
    return dynamic;
  }

  const std::string* text = lookupSetting(*settings, name, context);
  if (text == nullptr) {
    rememberSetting(field, name, context, preset);
    return dynamic;
  }
  const QovNumberReading reading = readNumber(*text);
  const bool number = reading.status == QovNumberStatus::kNumber;
  // When the field is both dynamic and static, the parameter wins. A parseable settings number
  // still becomes the fixed value, otherwise the preset does.
  if (dynamic) {
    const std::string key =
        context.empty() ? name : name + "[" + context + "]";
    printf(
        "[Warning]: Evaluation parameter %s was defined both as static and "
        "dynamic. Using dynamic mode.\n",
        key.c_str());
    // The settings' number stands should the parameter go.
    rememberSetting(field, name, context, number ? reading.value : preset);
    return true;
  }

  // The fault names the flagged key only when that entry exists and is non-empty, which is also
  // the entry lookupSetting read. The field keeps its preset.
  if (!number) {
    const std::string flagged = name + "[" + context + "]";
    const std::string key =
        !context.empty() && settingText(*settings, flagged) != nullptr
            ? flagged
            : name;
    settingFaults.push_back("<settings> " + key + ": " +
                            numberProblem(*text, reading) + ".");
    rememberSetting(field, name, context, preset);
    return false;
  }
  *field = reading.value;
  // Marks the field as given, which rangeFaults uses to leave "its default" out of its message.
  staticFields.push_back(field);
  rememberSetting(field, name, context, reading.value);
  printf("Evaluation parameter %s for %s is static.\n", name.c_str(), column);
  return true;
}

// Text settings are never dynamic. Registering the field in textSettings makes it visible to
// settingValue even when no text is found; the return value tells whether text was copied.
bool QovEvaluatorMethod::setParamValueFromMap(std::string* field,
                                              const std::string& name,
                                              const QovSettingsMap* settings,
                                              const std::string& context) {
  settingNames.push_back(name);
  if (field != nullptr) textSettings.emplace_back(name, field);
  if (name.empty() || settings == nullptr || field == nullptr) return false;
  const std::string* text = lookupSetting(*settings, name, context);
  if (text == nullptr) return false;
  *field = *text;
  return true;
}

// ---- Driver column ----

std::string QovDriverColumn::fault(QovDataTable* table,
                                   const std::string& modelled) const {
  // An empty result means the column is usable; an unnamed driver is accepted only when
  // unnamedMeansOne is set.
  if (name.empty()) {
    if (unnamedMeansOne) return "";
    return "The error model for " + modelled + " needs a driver column.";
  }
  if (table != nullptr && table->portForColumn(name) != nullptr) return "";
  return "Driver column " + name + " of the error model for " + modelled +
         " does not exist.";
}

// An unnamed driver that means one returns the address of the member one, set to 1.0, so every row
// reads a constant driver. A missing column is reported once per object, but null is returned on
// every call.
double* QovDriverColumn::lookUp(QovDataTable* table,
                                const std::string& modelled) {
  if (name.empty() && unnamedMeansOne) {
    one = 1.0;
    return &one;
  }
  double* port = name.empty() || table == nullptr
                     ? nullptr
                     : table->portForColumn(name);
  if (port == nullptr && !reported) {
    qovPrintError("%s", fault(table, modelled).c_str());
    reported = true;
  }
  return port;
}

// ---- Log Jacobian of the Box-Cox transform ----

namespace {

// value is printed after lambda_2 was found to fail the check, and index is whatever position the
// caller passes.
void warnNotPositive(const char* what, const std::string& column,
                     double value, int index) {
  printf(
      "[Warning]: %s (%s=%lf at index %d) is not strictly positive after "
      "adding lambda_2, so cannot account for lambda_1 in likelihood.\n",
      what, column.c_str(), value, index);
}

}  // namespace

// Exact double comparison: any change in a lambda or the limit counts as a new key.
bool QovBoxCoxScale::JacobianKey::operator==(const JacobianKey& other) const {
  return first == other.first && end == other.end &&
         lambda1 == other.lambda1 && lambda2 == other.lambda2 &&
         limit == other.limit;
}

// Single-entry cache. A miss stores the new key and zeroes the sum, and the caller must then store
// its result in cachedJacobian. Alternating between two keys therefore recomputes every time.
bool QovBoxCoxScale::jacobianCached(const JacobianKey& key) {
  if (hasJacobian && jacobianKey == key) return true;
  jacobianKey = key;
  hasJacobian = true;
  cachedJacobian = 0.0;
  return false;
}

// lambda_1 plays no part in this sum: it is left out of the key. The sum
// enters the likelihood times lambda_1 - 1, so at lambda_1 = 1 there is
// nothing to compute and nothing to warn about.
double QovBoxCoxScale::logJacobianOf(const QovComparisonLink& link,
                                     int first, int end, double limit) {
  // Returns before the cache is touched, so a call at lambda_1 = 1 leaves the cached key and sum
  // as they were.
  if (lambda1 == 1.0) return 0.0;
  // With lambda1 fixed at 0.0 in the key, a call that changes only lambda_1 hits the cache.
  if (jacobianCached({first, end, 0.0, lambda2, limit})) return cachedJacobian;
  double sum = 0.0;
  for (int r = first; r < end; ++r) {
    // Rows without a numeric measurement add nothing.
    if (!link.numericAt(r)) continue;
    double y = link.measurementAt(r);
    // Measurements at or below the limit count as half of it: with limit 0.2, both 0.1 and 0.2
    // become 0.1.
    if (y <= limit) y = limit * 0.5;
    // The negated test also catches NaN. A failure caches a sum of 0 for the key, so the warning
    // is not repeated until the key changes.
    if (!(y + lambda2 > 0.0)) {
      warnNotPositive("Measurement", link.measurementName, y, r);
      sum = 0.0;
      break;
    }
    sum += std::log(y + lambda2);
  }
  cachedJacobian = sum;
  return sum;
}

// The sum runs over values from start on; first and end only enter the key. Unlike logJacobianOf,
// lambda1 is part of this key.
double QovBoxCoxScale::logJacobianOfQuantiles(
    const std::vector<double>& values, size_t start,
    const QovComparisonLink& link, int first, int end, double limit) {
  if (lambda1 == 1.0) return 0.0;
  if (jacobianCached({first, end, lambda1, lambda2, limit})) {
    return cachedJacobian;
  }
  double sum = 0.0;
  for (size_t j = start; j < values.size(); ++j) {
    // The index in the warning is a position in values, not a table row.
    if (!(values[j] + lambda2 > 0.0)) {
      warnNotPositive("Measurement quantile", link.measurementName, values[j],
                      static_cast<int>(j));
      sum = 0.0;
      break;
    }
    sum += std::log(values[j] + lambda2);
  }
  cachedJacobian = sum;
  return sum;
}
