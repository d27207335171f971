// Plug-in sedmodel_a: model type oecd_308_A.
#include "../common/pluginexports.h"
#include "oecd_308_a.h"

QOV_PLUGIN_EXPORTS(oecd_308_A)
