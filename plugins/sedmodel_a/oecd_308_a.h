#ifndef QOV_PLUGINS_SEDMODEL_A_OECD_308_A_H_
#define QOV_PLUGINS_SEDMODEL_A_OECD_308_A_H_

#include "../common/sediment.h"
#include "model.h"

// Water-sediment model with one sediment layer and fixed exchange distances:
// 0.05 on the water side, half the sediment depth on the sediment side.
class oecd_308_A : public QovModel {
 public:
  static constexpr const char* kModelType = "oecd_308_A";

  oecd_308_A();

  void modelFunction(double t) override;
  bool verifyParameters() override;

 private:
  QovOneLayerState state;
  QovSedimentParameters params;
  static QovExchange transfer(const QovSedimentParameters& p);

  QovDerivedValues<QovSedimentParameters, QovExchange> coefficients;
};

#endif  // QOV_PLUGINS_SEDMODEL_A_OECD_308_A_H_
