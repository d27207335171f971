// Plug-in sedmodel_b: model type oecd_308_B.
#include "../common/pluginexports.h"
#include "oecd_308_b.h"

QOV_PLUGIN_EXPORTS(oecd_308_B)
