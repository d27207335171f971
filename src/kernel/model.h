// The model kernel's core: parameter handlers, the model base class, the
// shared parameter manager and initial values.
//
// This header is compiled into qovrun and into every plug-in. A model object
// is created by a plug-in and used by both, so the layout of these classes
// must be identical in both modules: never add members conditionally and keep
// no mutable static data here.
#ifndef QOV_KERNEL_MODEL_H_
#define QOV_KERNEL_MODEL_H_

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "stepfault.h"

class QovModel;
class QovParameterManager;
class QovInitialValues;
class QovRandomGenerator;
struct QovLSODAWorkspace;

// Sets, reads and tests a parameter value by name, optionally with a flag.
// Objects are never deleted through this interface.
class QovParameterHandler {
 public:
  virtual void setValueForParam(double value, std::string name) = 0;
  virtual double valueForParam(std::string name) = 0;
  virtual bool hasValueForParam(std::string name) = 0;
  virtual void setValueForParam(double value, std::string name,
                                std::string flag);
  virtual double valueForParam(std::string name, std::string flag);
  virtual bool hasValueForParam(std::string name, std::string flag);
};

// Lower and upper bound of one parameter.
struct QovLimits {
  double lower;
  double upper;
};

typedef double* (*QovDeltaFunction)(QovModel*, double*);

// Normal delta: the derivative slot registered for a variable's member.
double* QovDelta(QovModel* model, double* address);
// Delta in force during verify(): reports unregistered addresses.
double* QovDiagnosticDelta(QovModel* model, double* address);

// Base class of every model. A model class registers its member doubles in
// its constructor and implements modelFunction().
class QovModel : public QovParameterHandler {
 public:
  explicit QovModel(std::string modelType);
  virtual ~QovModel();

  QovModel(const QovModel&) = delete;
  QovModel& operator=(const QovModel&) = delete;

  // Parameter handler (the flagged forms keep the defaults: flag ignored).
  using QovParameterHandler::hasValueForParam;
  using QovParameterHandler::setValueForParam;
  using QovParameterHandler::valueForParam;
  void setValueForParam(double value, std::string name) override;
  double valueForParam(std::string name) override;
  bool hasValueForParam(std::string name) override;

  virtual void updateParameters();
  virtual double* rwoutlet(std::string name) const;
  virtual double* routlet(std::string name) const;
  virtual bool solve1Step(double t0, double t1, QovInitialValues* initialValues,
                          double minStep, double accuracy);
  virtual bool isStatic();
  virtual void modelFunction(double t) = 0;
  virtual bool verifyParameters();

  // Binding to the shared parameter manager.
  void bind(QovParameterManager* manager);
  void detach();
  bool isBound() const { return boundManager != nullptr; }
  QovParameterManager* sharedManager() const { return boundManager; }
  void setModelFlags(std::vector<std::string> flags);
  void setModelFlag(std::string flag);
  std::vector<std::string> modelFlags() const { return flagList; }

  // Identity.
  void setModelId(std::string id) {
    idText = id;
    initialSources.stamp = -1;
  }
  std::string modelId() const { return idText; }
  std::string modelType() const { return typeName; }

  // Names and state.
  int numVariables() const;
  std::vector<std::string> variableNames() const;
  std::vector<std::string> outputDataHeaders() const;
  std::vector<std::string> inputDataHeaders() const { return inputLabels; }
  std::vector<std::string> parameters() const;
  void resetState();
  void setStateVariable(std::string name, double value);

  // Integration support.
  int numAllVariables() const { return static_cast<int>(variableMembers.size()); }
  bool isFluxVariable(int index) const { return fluxFlags[index]; }
  double variableValue(int index) const { return *variableMembers[index]; }
  // Called with every right-hand side: the common case (all variables, one
  // block of members, slots in order) is inline.
  void readVariables(const double* values, int n) {
    if (values != nullptr && contiguousMembers && n > 0 &&
        n == numAllVariables()) {
      copyDoubles(variableMembers[0], values, n);
      return;
    }
    readScatteredVariables(values, n);
  }
  void copyDerivatives(double* values, int n) const {
    if (values != nullptr && slotsInOrder && n > 0 &&
        n == numAllVariables()) {
      copyDoubles(values, slotValues.data(), n);
      return;
    }
    copyScatteredDerivatives(values, n);
  }
  // The variables' members as one block in definition order, or null when
  // they do not lie so; the derivative slots likewise.
  double* variableBlock() {
    return contiguousMembers && !variableMembers.empty() ? variableMembers[0]
                                                         : nullptr;
  }
  const double* slotBlock() const {
    return slotsInOrder && !slotValues.empty() ? slotValues.data() : nullptr;
  }
  void setInitialValues(QovInitialValues* initialValues);
  bool solve1StepLSODA(double t0, double t1, QovInitialValues* initialValues,
                       double minStep, double accuracy);
  // How the integration of the last step ended (kNone for a step that did
  // not integrate: a refused, static or empty one).
  const QovStepOutcome& lastStepOutcome() const { return lastStep; }
  bool verify();

  // Equations: the derivative (or flux rate) slot of a registered variable.
  double& d(double& variable) { return *slotFor(&variable); }
  // The slots of all variables in definition order, as one array, when the
  // variables' members lie one after another in that order and the normal
  // delta is in force; null otherwise (then use d() and F()).
  double* derivativesInOrder() {
    return normalDelta && slotsInOrder && contiguousMembers ? slotValues.data()
                                                            : nullptr;
  }
  double& D(double* variable) { return *slotFor(variable); }
  double& F(double& variable) { return *slotFor(&variable); }

 protected:
  void defineVariable(double* member, const char* name, bool flux);
  void defineParam(double* member, const char* name);
  void defineInput(double* member, const char* name);

 private:
  // A few doubles, two at a time, without a call of the library's memcpy
  // (whose set-up costs more than the copy of a model's state).
  static void copyDoubles(double* target, const double* source, int count) {
    int i = 0;
    for (; i + 2 <= count; i += 2)
      std::memcpy(target + i, source + i, 2 * sizeof(double));
    if (i < count) target[i] = source[i];
  }
  void readScatteredVariables(const double* values, int n);
  void copyScatteredDerivatives(double* values, int n) const;

  friend double* QovDelta(QovModel*, double*);
  friend double* QovDiagnosticDelta(QovModel*, double*);
  friend class QovParameterManager;

  // One parameter member with its manager keys resolved for the current
  // flags, so updateParameters() builds no strings.
  struct ResolvedParam {
    double* member;
    std::vector<std::string> flaggedKeys;  // one per flag, in flag order
    std::string plainKey;
  };
  // Where a parameter member takes its value from in the manager.
  struct ParamSource {
    double* member;
    const double* slot;  // null: an entry without slot, which reads as 0
  };

  // While the normal delta is in force, the flat table answers directly;
  // anything else goes through the delta function.
  double* slotFor(double* address) {
    if (normalDelta && deltaBase != nullptr) {
      const std::uintptr_t offset =
          reinterpret_cast<std::uintptr_t>(address) -
          reinterpret_cast<std::uintptr_t>(deltaBase);
      const std::uintptr_t index = offset / sizeof(double);
      if (offset % sizeof(double) == 0 && index < slotByOffset.size() &&
          slotByOffset[index] != nullptr)
        return slotByOffset[index];
    }
    return delta(this, address);
  }
  void setDelta(QovDeltaFunction function, bool normal) {
    delta = function;
    normalDelta = normal;
  }
  void invalidateParamCache() { resolvedValid = false; sourcesGeneration = -1; }
  void resolveParamKeys();
  void resolveParamSources();
  void rebuildDeltaTable();
  double* registeredSlot(const double* address) const;
  void forgetManager() { boundManager = nullptr; sourcesGeneration = -1; }
  void printDiagnosticParameters() const;
  void checkParameterValues() const;
  bool checkInputsUnchanged();

  std::map<std::string, double*> paramMembers;
  std::map<double*, double*> derivativeSlots;  // into slotValues
  std::vector<double*> variableMembers;
  std::vector<double*> inputMembers;
  std::vector<bool> fluxFlags;
  std::vector<std::string> variableLabels;
  std::vector<std::string> inputLabels;
  QovParameterManager* boundManager;
  std::vector<std::string> flagList;
  std::string idText;
  std::map<std::string, bool> initializedParams;
  double derivativeSink;  // where writes to unregistered addresses land
  bool unknownVariableSeen;
  QovDeltaFunction delta;
  std::string typeName;

  // Derived tables, rebuilt on registration; never touched in a step.
  std::vector<double> slotValues;      // the slots, owned, in variable order
  std::vector<double*> variableSlots;   // slot of variable i
  std::vector<double*> slotByOffset;    // slot by (address - deltaBase)
  const double* deltaBase;
  bool normalDelta;  // delta is QovDelta (of whichever module set it)
  // Variable i's member directly follows variable i-1's; variable i's slot
  // is slotValues[i].
  bool contiguousMembers = false;
  bool slotsInOrder = false;
  std::vector<ResolvedParam> resolvedParams;
  bool resolvedValid;
  std::vector<ParamSource> paramSources;
  long sourcesGeneration;

  // Initial values resolved to their sources, for the initial values with
  // this stamp and the manager keys of that generation.
  struct InitialSources {
    long stamp = -1;
    long keyGeneration = -1;
    std::vector<const double*> slots;
  };
  InitialSources initialSources;

  // The integrator's work arrays, kept from one step to the next.
  std::unique_ptr<QovLSODAWorkspace> lsodaWork;
  QovStepOutcome lastStep;
};

// One "name: value" or "name<TAB>value" line read from a parameter file.
struct QovParameterLine {
  int line = 0;      // counted from 1
  std::string key;   // the name converted to a key (makeFlaggedStr)
  double value = 0.0;
};

// The one store of parameter values of a layout, in definition order.
class QovParameterManager : public QovParameterHandler {
 public:
  QovParameterManager();
  ~QovParameterManager();

  QovParameterManager(const QovParameterManager&) = delete;
  QovParameterManager& operator=(const QovParameterManager&) = delete;

  void setValueForParam(double value, std::string key) override;
  double valueForParam(std::string key) override;
  bool hasValueForParam(std::string key) override;
  void setValueForParam(double value, std::string name,
                        std::string flag) override;
  double valueForParam(std::string name, std::string flag) override;
  bool hasValueForParam(std::string name, std::string flag) override;

  // Flagged names: internal key "# n m @nameflag", user form name[flag].
  static std::string makeFlaggedStr(std::string name, std::string flag);
  static std::string makeFlaggedStr(std::string text);
  static void decomposeFlaggedStr(std::string key, std::string& name,
                                  std::string& flag);
  static std::string makeLiteralFlaggedStr(std::string key);

  void defineParam(std::string key);
  void defineParam(std::string name, std::string flag);
  void initParam(std::string key, double value);
  void initParam(std::string name, std::string flag, double value);

  int numberOfParams() const { return static_cast<int>(valueSlots.size()); }
  std::vector<double> plainValues() const;
  void setPlainValues(const std::vector<double>& values);
  void setPlainValues(const double* values, int n);
  std::vector<std::string> namesForPlainValues() const;
  int indexOfParam(std::string key) const;

  void clearParam(std::string key);
  void clearParam(std::string name, std::string flag);
  void clearAllParams();

  void setLimitsForParam(QovLimits limits, std::string name, std::string flag);
  bool hasLimitsForParam(std::string key) const;
  QovLimits limitsForParam(std::string key) const;
  void clearLimitsForParam(std::string key);

  void linkDistributionToParam(QovRandomGenerator* generator, std::string name,
                               std::string flag);
  void detachDistributionFromParam(std::string name, std::string flag);
  QovRandomGenerator* distributionForParam(std::string name, std::string flag);
  double logLikelihood(bool verbose);
  // The first slot whose prior gave no finite log density (outside its
  // support, NaN or an infinity) in the last logLikelihood(), or -1; that
  // density is kept for the message.
  int priorFailureSlot() const { return priorFailedSlot; }
  double priorFailureDensity() const { return priorFailedDensity; }
  // The prior of a slot; null for none or an index out of range.
  QovRandomGenerator* priorOfSlot(int index) const;

  std::map<int, double> valuesForParam(std::string name,
                                       std::string attribute) const;

  void bindRequest(QovModel* model);
  void detachRequest(QovModel* model);
  const std::vector<QovModel*>& boundModelList() const { return boundModels; }

  // Parameter files. Reading checks the whole file before anything
  // changes: a file that cannot be read as text, or a line that is not a
  // name and a number, is reported with the file and line and changes
  // nothing. The tab-delimited form must hold at least one parameter.
  bool saveToFile(std::string path, bool tabDelimited);
  // The text saveToFile writes.
  std::string fileText(bool tabDelimited) const;
  bool initFromFile(std::string path);
  bool initFromTabDelimitedFile(std::string path);
  // The lines of a parameter file, read and checked; false after the
  // message.
  static bool readParameterFile(const std::string& path, bool tabDelimited,
                                std::vector<QovParameterLine>* lines);
  // Colon form: a key with a value slot takes its value, any other key
  // becomes a new parameter; the last line of a key wins.
  void applyParameterLines(const std::vector<QovParameterLine>& lines);
  // Tab-delimited form: every parameter is replaced by the lines, in their
  // order. Limits and priors stay with their keys.
  void replaceByParameterLines(const std::vector<QovParameterLine>& lines);

  // Everything the manager holds: the values, each key with the slot it
  // names (by index, -1 for an entry without slot), limits and priors.
  struct State {
    std::vector<double> values;
    std::vector<std::pair<std::string, int>> keys;
    std::map<std::string, QovLimits> limits;
    std::map<std::string, QovRandomGenerator*> distributions;
    std::vector<QovRandomGenerator*> priors;
  };
  State state() const;
  // Puts the manager back as the state was taken. With the same keys the
  // slots keep their addresses and only values, limits and priors change.
  void restoreState(const State& saved);

  // Grows whenever a key is added, removed or re-pointed, or limits are
  // set or cleared, so models and the evaluator can cache where values and
  // limits live.
  long keyGeneration() const { return generation; }
  // The slot of a key, or null; 'known' tells whether the key has an entry.
  const double* slotForKey(const std::string& key, bool* known) const;

 private:
  void updateBoundModels();
  double* slotOf(const std::string& key);
  std::string lastKeyForSlot(const double* slot) const;
  void rebuildPriorsFromDistributions();
  // Each key with the index of the slot it names, -1 for none.
  std::vector<std::pair<std::string, int>> slotKeys() const;

  // One heap double per definition, so that its address stays while slots
  // are added and removed around it.
  std::vector<std::unique_ptr<double>> valueSlots;
  std::map<std::string, double*> keyTable;
  std::vector<QovModel*> boundModels;
  std::map<std::string, QovLimits> limitTable;
  std::map<std::string, QovRandomGenerator*> distributionTable;
  std::vector<QovRandomGenerator*> priors;
  long generation;
  int priorFailedSlot = -1;
  double priorFailedDensity = 0.0;
};

// Initial values of state variables: per model id, defaults per variable
// name, and values given as parameters (V@0 or V) in the manager.
class QovInitialValues {
 public:
  QovInitialValues();

  void setParameterManager(QovParameterManager* manager);
  QovParameterManager* parameterManager() const { return parameterSource; }

  void setValueForVariable(double value, std::string variable,
                           std::string modelId);
  void setDefaultValueForVariable(double value, std::string variable);
  bool hasValueForVariable(std::string variable, std::string modelId);
  double valueForVariable(std::string variable, std::string modelId);
  bool hasDefaultValueForVariable(std::string variable);
  double defaultValueForVariable(std::string variable);
  std::map<std::string, double> variablesForId(std::string modelId) const;
  std::map<std::string, double> defaultVariables() const { return defaultValues; }
  std::map<std::string, double> allValues() const;

  // Where the initial value of a variable of a model comes from: a pointer
  // to it (a manager slot or a stored value), null for 0. The pointers stay
  // valid while changeStamp() and the manager's keyGeneration() stay.
  const double* sourceForVariable(const std::string& variable,
                                  const std::string& modelId) const;
  // Changes whenever a value is added or the manager replaced; no two
  // objects ever show the same stamp.
  long changeStamp() const { return stamp; }

 private:
  std::map<std::string, double> defaultValues;
  std::map<std::string, std::map<std::string, double>> modelValues;
  QovParameterManager* parameterSource;
  long stamp;
};

// True if text ends with ending.
bool hasEnding(const std::string& text, const std::string& ending);

// One well-mixed reach of a channel: a substance enters with the fluxes Fin
// and Fnew, leaves with the discharge Qout and may be produced or consumed by
// R(). A subclass registers its concentration variable in its constructor
// (defineConcentrationVariable) and overrides R() for a reaction term.
class QovGenericChannelTransport : public QovModel {
 public:
  explicit QovGenericChannelTransport(std::string modelType);
  ~QovGenericChannelTransport() override;

  void modelFunction(double t) override;
  bool verifyParameters() override;
  // Reaction or source term at time t, in amount per time.
  virtual double R(double t);

 protected:
  // Registers the concentration variable on the first call only; returns the
  // member registered then.
  double* defineConcentrationVariable(double* member, const char* name);

  double* concentration;  // not owned; null until defined
  double Fout;
  double channel_width;
  double channel_depth;
  double channel_length;
  double Fin;
  double Fnew;
  double Qout;
};

#endif  // QOV_KERNEL_MODEL_H_
