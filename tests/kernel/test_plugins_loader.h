// Loads a built model plug-in the way qovrun does and hands out its models.
#ifndef QOV_TESTS_KERNEL_TEST_PLUGINS_LOADER_H_
#define QOV_TESTS_KERNEL_TEST_PLUGINS_LOADER_H_

#include <dlfcn.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model.h"

typedef QovModel* (*QovCreateFunction)();
typedef void (*QovDestroyFunction)(QovModel*);
typedef std::string (*QovIdentifierFunction)();
typedef int (*QovVersionFunction)();

// Returns a model to the plug-in that made it.
struct QovPluginDeleter {
  QovDestroyFunction destroy = nullptr;
  void operator()(QovModel* model) const { destroy(model); }
};
typedef std::unique_ptr<QovModel, QovPluginDeleter> QovPluginModel;

// One loaded library. Models it made must be gone before it is.
class QovTestPlugin {
 public:
  explicit QovTestPlugin(const std::string& name)
      : handle(dlopen(
            (std::string(QOV_BUILD_DIR) + "/models/" + name + ".so").c_str(),
            RTLD_NOW | RTLD_LOCAL)) {
    if (handle == nullptr) loadError = dlerror();
  }
  ~QovTestPlugin() {
    if (handle != nullptr) dlclose(handle);
  }
  QovTestPlugin(const QovTestPlugin&) = delete;
  QovTestPlugin& operator=(const QovTestPlugin&) = delete;

  bool loaded() const { return handle != nullptr; }
  const std::string& error() const { return loadError; }

  // The export of that name, or null.
  template <typename F>
  F symbol(const char* name) const {
    return handle == nullptr ? nullptr
                             : reinterpret_cast<F>(dlsym(handle, name));
  }

  QovPluginModel create() const {
    QovPluginDeleter deleter;
    deleter.destroy = symbol<QovDestroyFunction>("QovModelDestroy");
    return QovPluginModel(symbol<QovCreateFunction>("QovModelCreate")(),
                          deleter);
  }

 private:
  void* handle;
  std::string loadError;
};

typedef std::vector<std::pair<const char*, double>> QovParamValues;

inline void setParams(QovModel& model, const QovParamValues& values) {
  for (const auto& entry : values)
    model.setValueForParam(entry.second, entry.first);
}

// A plausible water-sediment system: rates per day, depths in cm.
inline QovParamValues typicalSedimentParams() {
  return {{"kwpm", 0.08},  {"kspm", 0.05}, {"kspn", 0.02}, {"ksmn", 0.01},
          {"kwmc", 0.03},  {"ksmc", 0.04}, {"Koc", 40.0},  {"dKoc", 0.5},
          {"focsed", 2.0}, {"D_p", 0.5},   {"D_m", 0.4},   {"theta", 0.6},
          {"Zwc", 6.0},    {"Zs", 2.5}};
}

// Sets the named state variables; all others become 0.
inline void setState(QovModel& model,
                     const std::map<std::string, double>& values) {
  model.resetState();
  for (const auto& entry : values)
    model.setStateVariable(entry.first, entry.second);
}

inline double stateValue(const QovModel& model, const std::string& name) {
  return *model.routlet(name);
}

// The derivatives of one evaluation of the equations, by variable name.
inline std::map<std::string, double> rates(QovModel& model, double t) {
  model.modelFunction(t);
  const std::vector<std::string> names = model.outputDataHeaders();
  std::vector<double> values(names.size());
  model.copyDerivatives(values.data(), static_cast<int>(values.size()));
  std::map<std::string, double> byName;
  for (size_t i = 0; i < names.size(); ++i) byName[names[i]] = values[i];
  return byName;
}

// The amount of substance in the system, whatever its form.
inline double totalAmount(const std::map<std::string, double>& v) {
  return v.at("Pw") + v.at("Mw") + v.at("Ps") + v.at("Ms") + v.at("CO2") +
         v.at("NER");
}

#endif  // QOV_TESTS_KERNEL_TEST_PLUGINS_LOADER_H_
