#ifndef QOV_PLUGINS_SEDMODEL_D_SPEC_MODEL_H_
#define QOV_PLUGINS_SEDMODEL_D_SPEC_MODEL_H_

#include "../common/sediment.h"
#include "model.h"

// Water-sediment model with four sediment layers; the substances are
// transformed in every layer, below the top one at the rates scaled by dkaer.
class oecd_308_D : public QovModel {
 public:
  static constexpr const char* kModelType = "oecd_308_D";

  oecd_308_D();

  void modelFunction(double t) override;
  bool verifyParameters() override;

 private:
  QovFourLayerState state;
  QovSedimentParameters params;
  double dkaer;  // factor of the sediment rates below the top layer

  // Everything the coefficients derive from.
  struct ScaledParameters {
    QovSedimentParameters sediment;
    double dkaer;
  };
  QovDerivedValues<ScaledParameters, QovFourLayerCoefficients> coefficients;
};

#endif  // QOV_PLUGINS_SEDMODEL_D_SPEC_MODEL_H_
