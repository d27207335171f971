// QovParameterManager and QovInitialValues.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unordered_map>

#include "errorlog.h"
#include "model.h"
#include "sampleutils.h"

// ---------------------------------------------------------------------------
// Flagged names

std::string QovParameterManager::makeFlaggedStr(std::string name,
                                                std::string flag) {
  // An empty flag gives the plain name, so name[] and name are one key. Example: name "k" and flag
  // "r1" give "# 1 2 @kr1"; the two lengths let decomposeFlaggedStr split name and flag even when
  // either holds '@' or digits.
  if (flag.empty()) return name;
  return "# " + std::to_string(name.size()) + " " +
         std::to_string(flag.size()) + " @" + name + flag;
}

// Reads the user form. Blanks and tabs are dropped anywhere, then a trailing "[...]" with a
// non-empty name before it becomes the internal key. Example: "k [ r1 ]" strips to "k[r1]", where
// close is 4 (the last character) and open is 1, giving "# 1 2 @kr1". "[x]" (open at 0) and
// "k[r1]x" come back stripped but otherwise unchanged, and "k[]" gives "k".
std::string QovParameterManager::makeFlaggedStr(std::string text) {
  std::string stripped;
  for (char c : text)
    if (c != ' ' && c != '\t') stripped.push_back(c);
  // Both brackets are searched from the end, so "a[b[c]" gives the name "a[b" and the flag "c".
  const size_t close = stripped.rfind(']');
  const size_t open = stripped.rfind('[');
  if (close != std::string::npos && close + 1 == stripped.size() &&
      open != std::string::npos && open > 0 && open < close) {
    const std::string name = stripped.substr(0, open);
    const std::string flag = stripped.substr(open + 1, close - open - 1);
    return flag.empty() ? name : makeFlaggedStr(name, flag);
  }
  return stripped;
}

namespace {

// Reads a decimal length after *cursor; a length that cannot be read is 0.
long long readLength(const char** cursor) {
  // strtoll skips leading whitespace, so the blanks around the lengths need no handling. The
  // cursor only advances when digits were read.
  char* end = nullptr;
  const long long value = std::strtoll(*cursor, &end, 10);
  if (end == *cursor) return 0;
  *cursor = end;
  return value;
}

}  // namespace

void QovParameterManager::decomposeFlaggedStr(std::string key,
                                              std::string& name,
                                              std::string& flag) {
  name.clear();
  flag.clear();
  // Blanks may come before '#'. Any key that does not decompose cleanly comes back whole as the
  // name, with an empty flag.
  const size_t first = key.find_first_not_of(' ');
  if (first != std::string::npos && key[first] == '#') {
    const char* cursor = key.c_str() + first + 1;
    const long long nameLength = readLength(&cursor);
    const long long flagLength = readLength(&cursor);
    // In a key built by makeFlaggedStr the prefix holds no '@', so the first one ends it and an
    // '@' in the name stays in rest. Example: "# 3 2 @V@0id" gives rest "V@0id" of size 5; since 3
    // <= 5 and 2 == 5 - 3, the name is "V@0" and the flag is "id".
    const size_t at = key.find('@');
    if (at != std::string::npos && nameLength >= 0 && flagLength >= 0) {
      const std::string rest = key.substr(at + 1);
      // Compared without adding the lengths, which may be huge.
      const long long size = static_cast<long long>(rest.size());
      if (nameLength <= size && flagLength == size - nameLength) {
        name = rest.substr(0, nameLength);
        flag = rest.substr(nameLength);
        return;
      }
    }
  }
  name = key;
}

std::string QovParameterManager::makeLiteralFlaggedStr(std::string key) {
  std::string name, flag;
  decomposeFlaggedStr(key, name, flag);
  // A plain key, or one that does not decompose, is returned as given. Example: "# 3 2 @V@0id"
  // becomes "V@0[id]".
  if (!name.empty() && !flag.empty()) return name + "[" + flag + "]";
  return key;
}

// ---------------------------------------------------------------------------
// Construction

namespace {

// Stamps that no two objects share, so that a cache keyed on a stamp never
// mistakes a new object (perhaps at an old one's address) for the old one.
long nextStamp() {
  // The counter is atomic, so objects created on different threads still draw distinct stamps. It
  // starts at 0, so the first stamp is 1.
  static std::atomic<long> last{0};
  return ++last;
}

}  // namespace

// generation starts at 0 and only grows. Models compare it with the value they cached.
QovParameterManager::QovParameterManager() : generation(0) {}

QovParameterManager::~QovParameterManager() {
  // Each bound model drops its pointer and its cached source generation, so it never reads this
  // manager's slots afterwards.
  for (QovModel* model : boundModels) model->forgetManager();
  boundModels.clear();
}

// ---------------------------------------------------------------------------
// Values by key

void QovParameterManager::setValueForParam(double value, std::string key) {
  // An unknown key gets an entry without slot (and a new generation), and the value is not stored.
  // Every set, even of an unchanged value, makes each bound model run updateParameters().
  double* slot = slotOf(key);
  if (slot == nullptr) return;
  *slot = value;
  updateBoundModels();
}

// A read leaves the store as it was: an entry without slot would hide a
// later parameter file's value and a model's plain value behind it.
double QovParameterManager::valueForParam(std::string key) {
  bool known = false;
  // Unlike setValueForParam, this goes through slotForKey, which adds no entry. An unknown key and
  // a key without slot both read 0.
  const double* slot = slotForKey(key, &known);
  return slot != nullptr ? *slot : 0.0;
}

bool QovParameterManager::hasValueForParam(std::string key) {
  // Also true for an entry without slot, whose value reads as 0.
  return keyTable.count(key) > 0;
}

void QovParameterManager::setValueForParam(double value, std::string name,
                                           std::string flag) {
  setValueForParam(value, makeFlaggedStr(name, flag));
}

double QovParameterManager::valueForParam(std::string name, std::string flag) {
  return valueForParam(makeFlaggedStr(name, flag));
}

bool QovParameterManager::hasValueForParam(std::string name, std::string flag) {
  return hasValueForParam(makeFlaggedStr(name, flag));
}

// The slot of a key; an unknown key is entered without slot.
double* QovParameterManager::slotOf(const std::string& key) {
  auto found = keyTable.find(key);
  if (found != keyTable.end()) return found->second;
  // The generation grows because a new key exists, so caches that resolved this key as unknown
  // rebuild.
  keyTable[key] = nullptr;
  ++generation;
  return nullptr;
}

const double* QovParameterManager::slotForKey(const std::string& key,
                                              bool* known) const {
  auto found = keyTable.find(key);
  *known = found != keyTable.end();
  return *known ? found->second : nullptr;
}

// ---------------------------------------------------------------------------
// Defining

void QovParameterManager::defineParam(std::string key) {
  // Each definition gets a new zeroed heap slot and a null prior, which keeps priors parallel to
  // valueSlots. Defining an existing key re-points it; the old slot stays in valueSlots without a
  // key, and namesForPlainValues calls it "< UNDEFINED >".
  valueSlots.push_back(std::make_unique<double>(0.0));
  double* slot = valueSlots.back().get();
  priors.push_back(nullptr);
  keyTable[key] = slot;
  ++generation;
}

void QovParameterManager::defineParam(std::string name, std::string flag) {
  defineParam(makeFlaggedStr(name, flag));
}

void QovParameterManager::initParam(std::string key, double value) {
  // The key is defined first so that setValueForParam finds a slot; the set then updates the bound
  // models.
  defineParam(key);
  setValueForParam(value, key);
}

void QovParameterManager::initParam(std::string name, std::string flag,
                                    double value) {
  initParam(makeFlaggedStr(name, flag), value);
}

// ---------------------------------------------------------------------------
// Plain values

std::vector<double> QovParameterManager::plainValues() const {
  std::vector<double> values;
  values.reserve(valueSlots.size());
  for (const std::unique_ptr<double>& slot : valueSlots)
    values.push_back(*slot);
  return values;
}

void QovParameterManager::setPlainValues(const std::vector<double>& values) {
  setPlainValues(values.data(), static_cast<int>(values.size()));
}

void QovParameterManager::setPlainValues(const double* values, int n) {
  if (values != nullptr) {
    // Values beyond the parameter count are ignored, and missing ones leave the last slots as they
    // were. A null array changes nothing, but the bound models are still updated.
    const int count = std::min(n, numberOfParams());
    for (int i = 0; i < count; ++i) *valueSlots[i] = values[i];
  }
  updateBoundModels();
}

std::vector<std::string> QovParameterManager::namesForPlainValues() const {
  // A slot named by several keys takes the first key in the map's order; lastKeyForSlot takes the
  // last.
  std::unordered_map<const double*, const std::string*> firstKey;
  for (const auto& entry : keyTable)
    if (entry.second != nullptr) firstKey.emplace(entry.second, &entry.first);
  std::vector<std::string> names;
  for (const std::unique_ptr<double>& slot : valueSlots) {
    auto found = firstKey.find(slot.get());
    names.push_back(found != firstKey.end()
                        ? makeLiteralFlaggedStr(*found->second)
                        : std::string("< UNDEFINED >"));
  }
  return names;
}

int QovParameterManager::indexOfParam(std::string key) const {
  auto found = keyTable.find(key);
  if (found == keyTable.end() || found->second == nullptr) return -1;
  for (size_t i = 0; i < valueSlots.size(); ++i)
    if (valueSlots[i].get() == found->second) return static_cast<int>(i);
  return -1;
}

// ---------------------------------------------------------------------------
// Removing

void QovParameterManager::clearParam(std::string key) {
  const int index = indexOfParam(key);
  // An unknown key, or a key without slot, returns here and its entry stays in keyTable.
  if (index < 0) return;
  // The slot and its prior are removed at the same index, so the two vectors stay parallel. Later
  // slots shift down one index but keep their addresses.
  valueSlots.erase(valueSlots.begin() + index);
  priors.erase(priors.begin() + index);
  keyTable.erase(key);
  limitTable.erase(key);
  distributionTable.erase(key);
  ++generation;
}

void QovParameterManager::clearParam(std::string name, std::string flag) {
  clearParam(makeFlaggedStr(name, flag));
}

void QovParameterManager::clearAllParams() {
  valueSlots.clear();
  keyTable.clear();
  limitTable.clear();
  distributionTable.clear();
  priors.clear();
  ++generation;
}

// ---------------------------------------------------------------------------
// Limits

void QovParameterManager::setLimitsForParam(QovLimits limits, std::string name,
                                            std::string flag) {
  // The key need not be defined. The generation grows even when the same limits are set again.
  limitTable[makeFlaggedStr(name, flag)] = limits;
  ++generation;
}

bool QovParameterManager::hasLimitsForParam(std::string key) const {
  return limitTable.count(key) > 0;
}

// {0, 0} for a key without limits, which is not stored: stored, it would
// bound every later evaluation of the parameter to 0.
QovLimits QovParameterManager::limitsForParam(std::string key) const {
  auto found = limitTable.find(key);
  return found != limitTable.end() ? found->second : QovLimits{0.0, 0.0};
}

void QovParameterManager::clearLimitsForParam(std::string key) {
  // Only an actual removal changes the generation.
  if (limitTable.erase(key) > 0) ++generation;
}

// ---------------------------------------------------------------------------
// Priors

void QovParameterManager::linkDistributionToParam(QovRandomGenerator* generator,
                                                  std::string name,
                                                  std::string flag) {
  const std::string key = makeFlaggedStr(name, flag);
  const int index = indexOfParam(key);
  // A prior attaches only to a key with a slot; otherwise nothing is stored, not even in
  // distributionTable.
  if (generator == nullptr || index < 0) return;
  distributionTable[key] = generator;
  priors[index] = generator;
}

void QovParameterManager::detachDistributionFromParam(std::string name,
                                                      std::string flag) {
  const std::string key = makeFlaggedStr(name, flag);
  // The key's entry goes from the table even if the key has no slot.
  distributionTable.erase(key);
  const int index = indexOfParam(key);
  if (index >= 0) priors[index] = nullptr;
}

QovRandomGenerator* QovParameterManager::distributionForParam(std::string name,
                                                              std::string flag) {
  auto found = distributionTable.find(makeFlaggedStr(name, flag));
  return found != distributionTable.end() ? found->second : nullptr;
}

// After the keys were re-read, each slot takes the prior stored for its key.
void QovParameterManager::rebuildPriorsFromDistributions() {
  // Slot indexes change when the slots are rebuilt, so priors is refilled from the key-based table
  // rather than kept.
  priors.assign(valueSlots.size(), nullptr);
  for (const auto& entry : distributionTable) {
    const int index = indexOfParam(entry.first);
    if (index >= 0) priors[index] = entry.second;
  }
}

std::string QovParameterManager::lastKeyForSlot(const double* slot) const {
  const std::string* last = nullptr;
  for (const auto& entry : keyTable)
    if (entry.second == slot) last = &entry.first;
  return last != nullptr ? *last : std::string("<Unknown parameter>");
}

QovRandomGenerator* QovParameterManager::priorOfSlot(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= priors.size()) return nullptr;
  return priors[index];
}

double QovParameterManager::logLikelihood(bool verbose) {
  // The failure slot is reset before summing, so a failure reported afterwards belongs to this
  // call.
  priorFailedSlot = -1;
  double sum = 0.0;
  for (size_t i = 0; i < valueSlots.size(); ++i) {
    QovRandomGenerator* prior = priors[i];
    if (prior == nullptr) continue;
    double a = prior->logLikeli(*valueSlots[i]);
    // A NaN density counts as outside the support: no NaN reaches a score.
    if (std::isnan(a)) a = -kQovFailureValue;
    // Example: a density of -inf marks the slot as failed but is still added, which makes the sum
    // -inf. Only -kQovFailureValue (which is also what a NaN becomes) stops the loop and is
    // returned at once.
    const bool notFinite = a == -kQovFailureValue || std::isinf(a);
    if (notFinite && priorFailedSlot < 0) {
      priorFailedSlot = static_cast<int>(i);
      priorFailedDensity = a;
    }
    if (verbose && notFinite)
      printf("Prior log likelihood for %s=%lf is NA\n",
             lastKeyForSlot(valueSlots[i].get()).c_str(), *valueSlots[i]);
    if (a == -kQovFailureValue) return a;
    sum += a;
  }
  return sum;
}

// ---------------------------------------------------------------------------
// Whole state

namespace {

bool sameLimits(const std::map<std::string, QovLimits>& a,
                const std::map<std::string, QovLimits>& b) {
  // std::map keeps both maps sorted by key, so walking them in step compares them entry by entry.
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    if (i->first != j->first || i->second.lower != j->second.lower ||
        i->second.upper != j->second.upper)
      return false;
  }
  return true;
}

}  // namespace

std::vector<std::pair<std::string, int>> QovParameterManager::slotKeys()
    const {
  std::unordered_map<const double*, int> index;
  for (size_t i = 0; i < valueSlots.size(); ++i)
    index.emplace(valueSlots[i].get(), static_cast<int>(i));
  std::vector<std::pair<std::string, int>> keys;
  for (const auto& entry : keyTable) {
    const auto found = index.find(entry.second);
    // A key without slot is recorded as -1, so restoreState brings it back as an entry without
    // slot.
    keys.emplace_back(entry.first, found != index.end() ? found->second : -1);
  }
  return keys;
}

QovParameterManager::State QovParameterManager::state() const {
  State saved;
  saved.values = plainValues();
  saved.keys = slotKeys();
  saved.limits = limitTable;
  saved.distributions = distributionTable;
  saved.priors = priors;
  return saved;
}

void QovParameterManager::restoreState(const State& saved) {
  // The same count and the same key-to-index pairs mean the existing slots are reused. Models'
  // cached slot pointers then stay valid and the generation stays.
  const bool sameKeys = saved.values.size() == valueSlots.size() &&
                        slotKeys() == saved.keys;
  if (!sameKeys) {
    // Otherwise fresh slots are made and the keys are re-pointed by index; an index out of range
    // becomes an entry without slot. The generation grows so that every cache resolves again.
    valueSlots.clear();
    for (size_t i = 0; i < saved.values.size(); ++i)
      valueSlots.push_back(std::make_unique<double>(0.0));
    keyTable.clear();
    for (const auto& key : saved.keys) {
      const bool hasSlot = key.second >= 0 &&
                           static_cast<size_t>(key.second) < valueSlots.size();
      keyTable[key.first] = hasSlot ? valueSlots[key.second].get() : nullptr;
    }
    ++generation;
  }
  for (size_t i = 0; i < saved.values.size(); ++i)
    *valueSlots[i] = saved.values[i];
  // Only a real change of limits grows the generation.
  if (!sameLimits(limitTable, saved.limits)) {
    limitTable = saved.limits;
    ++generation;
  }
  distributionTable = saved.distributions;
  priors = saved.priors;
  // Keeps one prior per slot, even if the saved state held fewer.
  priors.resize(valueSlots.size(), nullptr);
  // Models re-read their parameters whether or not anything changed.
  updateBoundModels();
}

// ---------------------------------------------------------------------------
// Indexed families: name[attribute=N]

std::map<int, double> QovParameterManager::valuesForParam(
    std::string name, std::string attribute) const {
  std::map<int, double> values;
  for (const auto& entry : keyTable) {
    if (entry.second == nullptr) continue;
    std::string keyName, flag;
    decomposeFlaggedStr(entry.first, keyName, flag);
    // Example: for name "k" and attribute "i", the key k[i=3] decomposes to the flag "i=3" and is
    // stored under 3. A flag of two characters or fewer cannot hold an attribute, '=' and a digit.
    if (keyName != name || flag.size() <= 2) continue;
    const size_t equals = flag.find('=');
    if (equals == std::string::npos || flag.substr(0, equals) != attribute)
      continue;
    const std::string number = flag.substr(equals + 1);
    char* end = nullptr;
    const long index = std::strtol(number.c_str(), &end, 10);
    // The whole text after '=' must be a decimal number, so "i=3a" and "i=" are skipped. "i=3" and
    // "i=03" both map to 3, and the later one in key order wins.
    if (number.empty() || *end != '\0') continue;
    values[static_cast<int>(index)] = *entry.second;
  }
  return values;
}

// ---------------------------------------------------------------------------
// Bound models

void QovParameterManager::bindRequest(QovModel* model) {
  // A model bound twice is listed once, so each change updates it once.
  for (QovModel* bound : boundModels)
    if (bound == model) return;
  boundModels.push_back(model);
}

void QovParameterManager::detachRequest(QovModel* model) {
  for (auto it = boundModels.begin(); it != boundModels.end(); ++it) {
    if (*it == model) {
      // Erasing invalidates the iterator, hence the immediate return.
      boundModels.erase(it);
      return;
    }
  }
}

void QovParameterManager::updateBoundModels() {
  for (QovModel* model : boundModels) model->updateParameters();
}

// ---------------------------------------------------------------------------
// QovInitialValues

QovInitialValues::QovInitialValues()
    : parameterSource(nullptr), stamp(nextStamp()) {}

void QovInitialValues::setParameterManager(QovParameterManager* manager) {
  // A new stamp is drawn even for the same manager, so models resolve their sources again.
  parameterSource = manager;
  stamp = nextStamp();
}

void QovInitialValues::setValueForVariable(double value, std::string variable,
                                           std::string modelId) {
  // std::map never moves existing nodes, so earlier pointers from sourceForVariable stay valid.
  // The new stamp still tells caches to look again, because a lookup may now end elsewhere.
  modelValues[modelId][variable] = value;
  stamp = nextStamp();
}

void QovInitialValues::setDefaultValueForVariable(double value,
                                                  std::string variable) {
  defaultValues[variable] = value;
  stamp = nextStamp();
}

// The source of the variable's initial value for the model: the first of the
// lookup order that has one, null for 0 (also for a manager key without
// value).
const double* QovInitialValues::sourceForVariable(
    const std::string& variable, const std::string& modelId) const {
  // Lookup order: V@0[id], V[id], V@0 and V in the manager, then the per-model value, then the
  // default. Example: with V and V@0[m1] defined, model m1 reads V@0[m1] and model m2 reads V.
  if (parameterSource != nullptr) {
    const std::string atZero = variable + "@0";
    const std::string keys[4] = {
        QovParameterManager::makeFlaggedStr(atZero, modelId),
        QovParameterManager::makeFlaggedStr(variable, modelId), atZero,
        variable};
    for (const std::string& key : keys) {
      bool known = false;
      const double* slot = parameterSource->slotForKey(key, &known);
      // A known key ends the search even without a slot, so a stored per-model value or default
      // behind it is not reached.
      if (known) return slot;
    }
  }
  auto model = modelValues.find(modelId);
  if (model != modelValues.end()) {
    auto value = model->second.find(variable);
    // The address of the map's value stays valid until that entry is erased, which this class
    // never does.
    if (value != model->second.end()) return &value->second;
  }
  auto fallback = defaultValues.find(variable);
  return fallback != defaultValues.end() ? &fallback->second : nullptr;
}

bool QovInitialValues::hasValueForVariable(std::string variable,
                                           std::string modelId) {
  // Only the model's flagged manager keys and its own stored values count here. The unflagged keys
  // and the defaults are checked by hasDefaultValueForVariable.
  if (parameterSource != nullptr &&
      (parameterSource->hasValueForParam(variable + "@0", modelId) ||
       parameterSource->hasValueForParam(variable, modelId)))
    return true;
  auto model = modelValues.find(modelId);
  return model != modelValues.end() && model->second.count(variable) > 0;
}

double QovInitialValues::valueForVariable(std::string variable,
                                          std::string modelId) {
  if (parameterSource != nullptr) {
    const std::string atZero = variable + "@0";
    // Same order as sourceForVariable, but read as values instead of addresses. A key without slot
    // reads 0 through valueForParam.
    if (parameterSource->hasValueForParam(atZero, modelId))
      return parameterSource->valueForParam(atZero, modelId);
    if (parameterSource->hasValueForParam(variable, modelId))
      return parameterSource->valueForParam(variable, modelId);
    if (parameterSource->hasValueForParam(atZero))
      return parameterSource->valueForParam(atZero);
    if (parameterSource->hasValueForParam(variable))
      return parameterSource->valueForParam(variable);
  }
  auto model = modelValues.find(modelId);
  if (model != modelValues.end()) {
    auto value = model->second.find(variable);
    if (value != model->second.end()) return value->second;
  }
  auto fallback = defaultValues.find(variable);
  if (fallback != defaultValues.end()) return fallback->second;
  // Nothing is found in any source, so the call is reported and reads as 0.
  qovPrintError("Requesting initial value for the unknown variable \"%s\".",
                variable.c_str());
  return 0.0;
}

bool QovInitialValues::hasDefaultValueForVariable(std::string variable) {
  if (parameterSource != nullptr &&
      (parameterSource->hasValueForParam(variable + "@0") ||
       parameterSource->hasValueForParam(variable)))
    return true;
  return defaultValues.count(variable) > 0;
}

double QovInitialValues::defaultValueForVariable(std::string variable) {
  if (parameterSource != nullptr) {
    const std::string atZero = variable + "@0";
    if (parameterSource->hasValueForParam(atZero))
      return parameterSource->valueForParam(atZero);
    if (parameterSource->hasValueForParam(variable))
      return parameterSource->valueForParam(variable);
  }
  auto found = defaultValues.find(variable);
  // Unlike valueForVariable, a missing default gives 0 without a message.
  return found != defaultValues.end() ? found->second : 0.0;
}

std::map<std::string, double> QovInitialValues::variablesForId(
    std::string modelId) const {
  auto model = modelValues.find(modelId);
  // Returns the model's own values alone, not merged with the defaults; a model without any gets
  // the defaults.
  return model != modelValues.end() ? model->second : defaultValues;
}

std::map<std::string, double> QovInitialValues::allValues() const {
  std::map<std::string, double> values = defaultValues;
  // Per-model values appear under the user form variable[id], beside the plain default names.
  for (const auto& model : modelValues)
    for (const auto& entry : model.second)
      values[entry.first + "[" + model.first + "]"] = entry.second;
  return values;
}
