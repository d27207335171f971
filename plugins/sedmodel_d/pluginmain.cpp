// Plug-in sedmodel_d: model type oecd_308_D.
#include "../common/pluginexports.h"
#include "oecd_308_d.h"

QOV_PLUGIN_EXPORTS(oecd_308_D)
