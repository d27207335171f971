#ifndef QOV_PLUGINS_SEDMODEL_D_OECD_308_D_H_
#define QOV_PLUGINS_SEDMODEL_D_OECD_308_D_H_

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
  // Everything the coefficients derive from, in one piece.
  struct ScaledParameters {
    QovSedimentParameters sediment;
    double dkaer;  // factor of the sediment rates below the top layer
  };

  QovFourLayerState state;
  ScaledParameters params;
  QovDerivedValues<ScaledParameters, QovFourLayerCoefficients> coefficients;
};

#endif  // QOV_PLUGINS_SEDMODEL_D_OECD_308_D_H_
