#ifndef QOV_PLUGINS_SEDMODEL_C_OECD_308_C_H_
#define QOV_PLUGINS_SEDMODEL_C_OECD_308_C_H_

#include "../common/sediment.h"
#include "model.h"

// Water-sediment model with four sediment layers; the substances diffuse
// through all of them but are transformed in the top layer only.
class oecd_308_C : public QovModel {
 public:
  static constexpr const char* kModelType = "oecd_308_C";

  oecd_308_C();

  void modelFunction(double t) override;
  bool verifyParameters() override;

 private:
  QovFourLayerState state;
  QovSedimentParameters params;
  QovDerivedValues<QovSedimentParameters, QovFourLayerCoefficients>
      coefficients;
};

#endif  // QOV_PLUGINS_SEDMODEL_C_OECD_308_C_H_
