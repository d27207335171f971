// QovModel: advancing one interval, and the diagnostic run before a layout
// is used (verify).
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "errorlog.h"
#include "lsodaintegrator.h"
#include "model.h"
#include "sampleutils.h"

namespace {

// verify() feeds this many random input and parameter sets to the model.
const int kInputTestRepetitions = 10;

// Values of the parameter members by name and of the inputs in definition
// order. Kept by name because the model function may add entries (a value
// lookup of an unknown name) between saving and restoring.
struct SavedValues {
  std::map<std::string, double> params;
  std::vector<double> inputs;
};

SavedValues saveValues(const std::map<std::string, double*>& params,
                       const std::vector<double*>& inputs) {
  SavedValues saved;
  for (const auto& entry : params)
    if (entry.second != nullptr) saved.params[entry.first] = *entry.second;
  for (const double* member : inputs) saved.inputs.push_back(*member);
  return saved;
}

void restoreValues(const SavedValues& saved,
                   const std::map<std::string, double*>& params,
                   const std::vector<double*>& inputs,
                   const std::string& modelType) {
  for (const auto& entry : params) {
    if (entry.second == nullptr) {
      qovPrintError("Could not restore %s in %s.", entry.first.c_str(),
                    modelType.c_str());
      continue;
    }
    const auto value = saved.params.find(entry.first);
    if (value != saved.params.end()) *entry.second = value->second;
  }
  for (size_t i = 0; i < inputs.size(); ++i) *inputs[i] = saved.inputs[i];
}

}  // namespace

bool QovModel::isStatic() { return false; }

bool QovModel::verifyParameters() { return true; }

bool QovModel::solve1Step(double t0, double t1,
                          QovInitialValues* initialValues, double minStep,
                          double accuracy) {
  lastStep.fault = QovStepFault::kNone;
  if (!verifyParameters()) return false;
  if (isStatic()) {
    // A static model's equations give the new values directly.
    modelFunction(t0);
    for (size_t i = 0; i < variableMembers.size(); ++i)
      *variableMembers[i] = *variableSlots[i];
    return true;
  }
  return solve1StepLSODA(t0, t1, initialValues, minStep, accuracy);
}

bool QovModel::solve1StepLSODA(double t0, double t1,
                               QovInitialValues* initialValues,
                               double /*minStep*/, double accuracy) {
  lastStep.fault = QovStepFault::kNone;
  if (t0 >= t1) return true;
  setInitialValues(initialValues);
  // A fresh integrator per interval: nothing carries over between steps but
  // the (zeroed) memory of its arrays.
  if (!lsodaWork) lsodaWork = std::make_unique<QovLSODAWorkspace>();
  QovLSODAIntegrator integrator;
  integrator.useWorkspace(lsodaWork.get());
  const bool integrated = integrator.solve1Step(this, t0, t1, accuracy);
  lastStep = integrator.outcome();
  return integrated;
}

double* QovDiagnosticDelta(QovModel* model, double* address) {
  double* slot = model->registeredSlot(address);
  if (slot != nullptr) return slot;
  qovPrintError("Unknown variable referenced with d() or F() in %s.",
                model->typeName.c_str());
  model->unknownVariableSeen = true;
  // The model function's write lands harmlessly in the sink.
  return &model->derivativeSink;
}

bool QovModel::verify() {
  // Saved before the model function first runs, so that a model that writes
  // its inputs (or parameters) still gets the values it came with.
  const SavedValues saved = saveValues(paramMembers, inputMembers);
  unknownVariableSeen = false;
  setDelta(&QovDiagnosticDelta, false);
  for (auto& entry : derivativeSlots) *entry.second = 0.0;

  modelFunction(0.0);

  // Slots in the order of the variables' member addresses.
  bool invalidSeen = false;
  for (const auto& entry : derivativeSlots) {
    const double value = *entry.second;
    if (!std::isnan(value) && !std::isinf(value)) continue;
    const char* name = "<unknown variable>";
    for (size_t i = 0; i < variableMembers.size(); ++i) {
      if (variableMembers[i] == entry.first) {
        name = variableLabels[i].c_str();
        break;
      }
    }
    printf("[Warning]: %s produced invalid derivative or flux value (%s) for %s.\n",
           typeName.c_str(), std::isnan(value) ? "NaN" : "infinity", name);
    invalidSeen = true;
  }
  if (invalidSeen) printDiagnosticParameters();

  bool passed = !unknownVariableSeen;
  checkParameterValues();
  if (!checkInputsUnchanged()) passed = false;
  restoreValues(saved, paramMembers, inputMembers, typeName);
  setDelta(&QovDelta, true);
  return passed;
}

void QovModel::printDiagnosticParameters() const {
  printf("\tParameter values for this case:\n");
  for (const auto& entry : paramMembers) {
    printf("\t\t%s:\t", entry.first.c_str());
    if (entry.second != nullptr)
      printf("%lf", *entry.second);
    else
      printf("<undefined>");
    printf("\n");
  }
}

// Warns about parameters that neither the manager (under a flag of the
// model or the plain name) nor the layout gave a value.
void QovModel::checkParameterValues() const {
  for (const auto& entry : paramMembers) {
    const std::string& name = entry.first;
    bool hasValue = false;
    if (boundManager != nullptr) {
      for (const std::string& flag : flagList) {
        if (boundManager->hasValueForParam(name, flag)) {
          hasValue = true;
          break;
        }
      }
      if (!hasValue) hasValue = boundManager->hasValueForParam(name);
    }
    if (hasValue) continue;
    const auto initialized = initializedParams.find(name);
    if (initialized != initializedParams.end() && initialized->second) continue;
    printf("[Warning]: Parameter %s of %s is not initialized.\n", name.c_str(),
           idText.c_str());
  }
}

// Runs the equations on random inputs and parameters and reports every input
// that they overwrite, once per input. The caller restores the values.
bool QovModel::checkInputsUnchanged() {
  QovRandomNormalGenerator generator(0.0, 1.0, 0);
  generator.setStdev(10.0);
  std::vector<double> drawn(inputMembers.size(), 0.0);
  std::vector<bool> reported(inputMembers.size(), false);
  bool unchanged = true;
  for (int repetition = 0; repetition < kInputTestRepetitions; ++repetition) {
    for (size_t i = 0; i < inputMembers.size(); ++i) {
      drawn[i] = generator.generate();
      *inputMembers[i] = drawn[i];
    }
    for (const auto& entry : paramMembers)
      if (entry.second != nullptr) *entry.second = generator.generate();
    modelFunction(0.0);
    for (size_t i = 0; i < inputMembers.size(); ++i) {
      if (*inputMembers[i] == drawn[i]) continue;
      unchanged = false;
      if (!reported[i]) {
        qovPrintError("%s changes the value in input container %s.",
                      typeName.c_str(), inputLabels[i].c_str());
        reported[i] = true;
      }
    }
  }
  return unchanged;
}
