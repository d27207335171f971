// The functions every model plug-in exports. The main program looks them up
// by their plain names with dlsym, so they have C linkage and default
// visibility whatever the compiler's visibility setting.
#ifndef QOV_PLUGINS_COMMON_PLUGINEXPORTS_H_
#define QOV_PLUGINS_COMMON_PLUGINEXPORTS_H_

#include <cstdint>
#include <string>

#include "kernellayout.h"
#include "model.h"

#define QOV_PLUGIN_API __attribute__((visibility("default")))

// Defines the exports for a plug-in whose one model class is ModelClass.
// ModelClass::kModelType is both the identifier and the type every object
// reports, so the main program can hand each object back to this plug-in.
// Objects are freed here, with the heap of the module that made them.
#define QOV_PLUGIN_EXPORTS(ModelClass)                                   \
  extern "C" {                                                           \
  QOV_PLUGIN_API QovModel* QovModelCreate() { return new ModelClass(); } \
  QOV_PLUGIN_API void QovModelDestroy(QovModel* model) { delete model; } \
  QOV_PLUGIN_API std::string QovModelIdentifier() {                      \
    return ModelClass::kModelType;                                       \
  }                                                                      \
  QOV_PLUGIN_API int QovPluginMajorVersion() { return 1; }               \
  QOV_PLUGIN_API int QovPluginMinorVersion() { return 0; }               \
  QOV_PLUGIN_API std::uint64_t QovKernelLayout() {                       \
    return qovKernelLayout();                                            \
  }                                                                      \
  }

#endif  // QOV_PLUGINS_COMMON_PLUGINEXPORTS_H_
