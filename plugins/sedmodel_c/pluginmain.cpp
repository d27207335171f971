// Plug-in sedmodel_c: model type oecd_308_C.
#include "../common/pluginexports.h"
#include "oecd_308_c.h"

QOV_PLUGIN_EXPORTS(oecd_308_C)
