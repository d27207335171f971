// Plug-in sedmodel_a: model type oecd_308_A.
#include "../common/pluginexports.h"
#include "spec_model.h"

QOV_PLUGIN_EXPORTS(oecd_308_A)
