// QovParameterHandler defaults and the QovModel base class.
#include "model.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "lsodaintegrator.h"

namespace {

// Delta tables cover at most this many doubles between the lowest and the
// highest variable member; models with scattered members use the map.
const std::uintptr_t kMaxDeltaTableSize = 1 << 16;

}  // namespace

// True when text ends with ending; the size test comes first, so a suffix longer than the text
// gives false instead of an out-of-range start position.
bool hasEnding(const std::string& text, const std::string& ending) {
  return text.size() >= ending.size() &&
         text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// ---------------------------------------------------------------------------
// QovParameterHandler

void QovParameterHandler::setValueForParam(double value, std::string name,
                                           std::string /*flag*/) {
  // The flag is ignored: the call goes to the overload without a flag, so "k" with any flag reads
  // and writes the same member as plain "k".
  setValueForParam(value, name);
}

double QovParameterHandler::valueForParam(std::string name,
                                          std::string /*flag*/) {
  return valueForParam(name);
}

bool QovParameterHandler::hasValueForParam(std::string name,
                                           std::string /*flag*/) {
  return hasValueForParam(name);
}

// ---------------------------------------------------------------------------
// Delta functions

double* QovDelta(QovModel* model, double* address) {
  // An address that no variable registered gets the single shared derivativeSink, so writing a
  // rate for an unknown address always succeeds, and every such write lands in that one scratch
  // double.
  double* slot = model->registeredSlot(address);
  return slot != nullptr ? slot : &model->derivativeSink;
}

// ---------------------------------------------------------------------------
// QovModel: construction and registration

QovModel::QovModel(std::string modelType)
    : boundManager(nullptr),
      idText("<unnamed>"),
      derivativeSink(0.0),
      unknownVariableSeen(false),
      delta(&QovDelta),
      typeName(modelType),
      deltaBase(nullptr),
      normalDelta(true),
      resolvedValid(false),
      sourcesGeneration(-1) {}

QovModel::~QovModel() {
  // A model destroyed while still bound must not leave a dangling pointer
  // in its manager.
  detach();
}

// The three vectors run in parallel: index i names the same variable in each. The table is rebuilt
// after every definition and slotValues is replaced, so slot pointers obtained before a later
// definition do not survive it.
void QovModel::defineVariable(double* member, const char* name, bool flux) {
  variableMembers.push_back(member);
  variableLabels.push_back(name);
  fluxFlags.push_back(flux);
  *member = 0.0;
  derivativeSlots[member] = nullptr;  // a fresh slot of 0
  rebuildDeltaTable();
}

void QovModel::defineParam(double* member, const char* name) {
  if (member == nullptr) return;
  std::string key(name);
  // A declared suffix "__AT0" is stored as "@0": "k__AT0" (6 characters) keeps its first 6 - 5 = 1
  // character and becomes "k@0".
  if (hasEnding(key, "__AT0")) key = key.substr(0, key.size() - 5) + "@0";
  paramMembers[key] = member;
  initializedParams[key] = false;
  *member = 0.0;
  invalidateParamCache();
}

void QovModel::defineInput(double* member, const char* name) {
  inputMembers.push_back(member);
  inputLabels.push_back(name);
  *member = 0.0;
}

// Lays the slots out in one block in variable order (keeping their values),
// rebuilds the per-variable slot list and the flat address table that makes
// d() a constant-time lookup, and notes whether members and slots are
// contiguous in variable order, so that the integrator copies them whole.
void QovModel::rebuildDeltaTable() {
  std::vector<double> values;
  std::map<double*, size_t> position;
  for (double* member : variableMembers) {
    // A member defined twice gets one slot, so values holds one entry per distinct member, in
    // order of first definition; a slot keeps the value it had.
    if (position.count(member) > 0) continue;
    position[member] = values.size();
    const double* old = derivativeSlots[member];
    values.push_back(old != nullptr ? *old : 0.0);
  }
  slotValues.swap(values);
  for (const auto& entry : position)
    derivativeSlots[entry.first] = &slotValues[entry.second];

  variableSlots.clear();
  slotsInOrder = true;
  contiguousMembers = true;
  // slotsInOrder holds only when the i-th variable's slot is slotValues[i], which a repeated
  // member breaks. contiguousMembers holds when members sit at consecutive doubles from the first,
  // as in an array.
  for (size_t i = 0; i < variableMembers.size(); ++i) {
    variableSlots.push_back(derivativeSlots[variableMembers[i]]);
    slotsInOrder = slotsInOrder && variableSlots[i] == &slotValues[i];
    contiguousMembers = contiguousMembers &&
                        variableMembers[i] == variableMembers[0] + i;
  }

  slotByOffset.clear();
  deltaBase = nullptr;
  if (variableMembers.empty()) return;
  std::uintptr_t low = UINTPTR_MAX, high = 0;
  for (double* member : variableMembers) {
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(member);
    low = std::min(low, address);
    high = std::max(high, address);
  }
  // The span counts doubles from the lowest to the highest member inclusive: members at 1000 and
  // 1016 give (16 / 8) + 1 = 3 entries, the middle one null unless a member sits there.
  const std::uintptr_t span = (high - low) / sizeof(double) + 1;
  // Returning with deltaBase still null makes registeredSlot use the map.
  if (span > kMaxDeltaTableSize) return;
  for (double* member : variableMembers) {
    if ((reinterpret_cast<std::uintptr_t>(member) - low) % sizeof(double) != 0)
      return;  // misaligned members: fall back to the map
  }
  slotByOffset.assign(span, nullptr);
  for (const auto& entry : derivativeSlots) {
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(entry.first);
    slotByOffset[(address - low) / sizeof(double)] = entry.second;
  }
  deltaBase = reinterpret_cast<const double*>(low);
}

double* QovModel::registeredSlot(const double* address) const {
  if (deltaBase != nullptr) {
    // An address below deltaBase wraps to a huge unsigned offset, which then fails the size test
    // and yields null, just like one past the highest member.
    const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(address) -
                                  reinterpret_cast<std::uintptr_t>(deltaBase);
    if (offset % sizeof(double) != 0) return nullptr;
    const std::uintptr_t index = offset / sizeof(double);
    return index < slotByOffset.size() ? slotByOffset[index] : nullptr;
  }
  auto found = derivativeSlots.find(const_cast<double*>(address));
  return found != derivativeSlots.end() ? found->second : nullptr;
}

// ---------------------------------------------------------------------------
// QovModel: parameter handling

void QovModel::setValueForParam(double value, std::string name) {
  // The name is marked as set even when no member exists; operator[] then enters it with a null
  // member, so the value is dropped.
  initializedParams[name] = true;
  double*& member = paramMembers[name];
  if (member != nullptr) *member = value;
}

// An unknown name is entered without member, so that the model check
// reports a model that reads a parameter it never declared.
double QovModel::valueForParam(std::string name) {
  const double* member = paramMembers[name];
  return member != nullptr ? *member : 0.0;
}

bool QovModel::hasValueForParam(std::string name) {
  // True if the bound manager knows the name or the model has the key, including keys that
  // valueForParam or setValueForParam entered without a member.
  if (boundManager != nullptr && boundManager->hasValueForParam(name))
    return true;
  return paramMembers.count(name) > 0;
}

// Each parameter gets its plain key plus one flagged key per flag, in flagList order. Setting
// sourcesGeneration to -1 makes the next updateParameters resolve sources again against these
// keys.
void QovModel::resolveParamKeys() {
  resolvedParams.clear();
  for (const auto& entry : paramMembers) {
    if (entry.second == nullptr) continue;
    ResolvedParam param;
    param.member = entry.second;
    param.plainKey = entry.first;
    for (const std::string& flag : flagList)
      param.flaggedKeys.push_back(
          QovParameterManager::makeFlaggedStr(entry.first, flag));
    resolvedParams.push_back(param);
  }
  resolvedValid = true;
  sourcesGeneration = -1;
}

// For every parameter member: the first flagged key the manager knows, else
// the plain key, else none (the member keeps its value).
void QovModel::resolveParamSources() {
  paramSources.clear();
  for (const ResolvedParam& param : resolvedParams) {
    bool known = false;
    const double* slot = nullptr;
    for (const std::string& key : param.flaggedKeys) {
      // A key can be known while its slot is null; updateParameters then sets the member to 0.
      slot = boundManager->slotForKey(key, &known);
      if (known) break;
    }
    if (!known) slot = boundManager->slotForKey(param.plainKey, &known);
    if (known) paramSources.push_back(ParamSource{param.member, slot});
  }
  // The stamp lets updateParameters skip resolution until the manager's key set changes.
  sourcesGeneration = boundManager->keyGeneration();
}

// The order matters: keys depend on members and flags, sources on keys and the manager's keys.
// Only the final copy runs on every call.
void QovModel::updateParameters() {
  if (boundManager == nullptr) return;
  if (!resolvedValid) resolveParamKeys();
  if (sourcesGeneration != boundManager->keyGeneration()) resolveParamSources();
  for (const ParamSource& source : paramSources)
    *source.member = source.slot != nullptr ? *source.slot : 0.0;
}

// ---------------------------------------------------------------------------
// QovModel: binding and flags

void QovModel::bind(QovParameterManager* manager) {
  if (manager == nullptr) return;
  // Rebinding to the same manager skips detach but still sends a new bind request. The -1 forces
  // sources to be resolved against the new manager before values are copied.
  if (boundManager != nullptr && boundManager != manager) detach();
  boundManager = manager;
  sourcesGeneration = -1;
  manager->bindRequest(this);
  updateParameters();
}

void QovModel::detach() {
  if (boundManager != nullptr) boundManager->detachRequest(this);
  forgetManager();
}

// Replacing the flags updates values at once; setModelFlag below only invalidates, so its flag
// takes effect at the next updateParameters.
void QovModel::setModelFlags(std::vector<std::string> flags) {
  flagList = flags;
  invalidateParamCache();
  updateParameters();
}

void QovModel::setModelFlag(std::string flag) {
  flagList.push_back(flag);
  invalidateParamCache();
}

// ---------------------------------------------------------------------------
// QovModel: access to the network

double* QovModel::rwoutlet(std::string name) const {
  // Only inputs are searched here; a variable or parameter name gives null.
  for (size_t i = 0; i < inputLabels.size(); ++i)
    if (inputLabels[i] == name) return inputMembers[i];
  return nullptr;
}

// Variables are searched first, then inputs, then parameters, so a name used by two kinds resolves
// to the first. A parameter entered without a member also gives null.
double* QovModel::routlet(std::string name) const {
  for (size_t i = 0; i < variableLabels.size(); ++i)
    if (variableLabels[i] == name) return variableMembers[i];
  for (size_t i = 0; i < inputLabels.size(); ++i)
    if (inputLabels[i] == name) return inputMembers[i];
  auto found = paramMembers.find(name);
  return found != paramMembers.end() ? found->second : nullptr;
}

int QovModel::numVariables() const {
  // Counts only non-flux variables, while numAllVariables-based copies below cover flux variables
  // too.
  return static_cast<int>(std::count(fluxFlags.begin(), fluxFlags.end(), false));
}

std::vector<std::string> QovModel::variableNames() const {
  std::vector<std::string> names;
  for (size_t i = 0; i < variableLabels.size(); ++i)
    if (!fluxFlags[i]) names.push_back(variableLabels[i]);
  return names;
}

// State variables come first, then flux ones, each in definition order: A (flux), B, C (flux)
// gives B, A, C.
std::vector<std::string> QovModel::outputDataHeaders() const {
  std::vector<std::string> names = variableNames();
  for (size_t i = 0; i < variableLabels.size(); ++i)
    if (fluxFlags[i]) names.push_back(variableLabels[i]);
  return names;
}

std::vector<std::string> QovModel::parameters() const {
  std::vector<std::string> names;
  for (const auto& entry : paramMembers)
    if (entry.second != nullptr) names.push_back(entry.first);
  return names;
}

// Parameters and derivative slots keep their values.
void QovModel::resetState() {
  for (double* member : variableMembers) *member = 0.0;
  for (double* member : inputMembers) *member = 0.0;
}

// Only the first variable with that name is set, flux or not; an unknown name is ignored.
void QovModel::setStateVariable(std::string name, double value) {
  for (size_t i = 0; i < variableLabels.size(); ++i) {
    if (variableLabels[i] == name) {
      *variableMembers[i] = value;
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// QovModel: integration support

void QovModel::readScatteredVariables(const double* values, int n) {
  if (values == nullptr) return;
  // At most numAllVariables values are read; a count of zero or less copies nothing.
  const int count = std::min(n, numAllVariables());
  if (contiguousMembers && count > 0) {
    copyDoubles(variableMembers[0], values, count);
    return;
  }
  for (int i = 0; i < count; ++i) *variableMembers[i] = values[i];
}

void QovModel::copyScatteredDerivatives(double* values, int n) const {
  if (values == nullptr) return;
  const int count = std::min(n, numAllVariables());
  if (slotsInOrder && count > 0) {
    copyDoubles(values, slotValues.data(), count);
    return;
  }
  for (int i = 0; i < count; ++i) values[i] = *variableSlots[i];
}

// Source pointers are cached per variable and rebuilt only when the initial values' stamp, the
// manager's key generation (0 without a manager) or the number of variables changes.
void QovModel::setInitialValues(QovInitialValues* initialValues) {
  if (initialValues == nullptr) return;
  const QovParameterManager* manager = initialValues->parameterManager();
  const long keyGeneration = manager != nullptr ? manager->keyGeneration() : 0;
  InitialSources& sources = initialSources;
  if (sources.stamp != initialValues->changeStamp() ||
      sources.keyGeneration != keyGeneration ||
      sources.slots.size() != variableLabels.size()) {
    sources.slots.clear();
    for (const std::string& name : variableLabels)
      sources.slots.push_back(initialValues->sourceForVariable(name, idText));
    sources.stamp = initialValues->changeStamp();
    sources.keyGeneration = keyGeneration;
  }
  for (size_t i = 0; i < variableMembers.size(); ++i) {
    const double* slot = sources.slots[i];
    *variableMembers[i] = slot != nullptr ? *slot : 0.0;
  }
}
