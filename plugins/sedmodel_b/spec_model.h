#ifndef QOV_PLUGINS_SEDMODEL_B_SPEC_MODEL_H_
#define QOV_PLUGINS_SEDMODEL_B_SPEC_MODEL_H_

#include "../common/sediment.h"
#include "model.h"

// Water-sediment model with one sediment layer whose exchanging depth grows
// with the square root of time, from 1 % of the sediment depth up to all of it.
class oecd_308_B : public QovModel {
 public:
  static constexpr const char* kModelType = "oecd_308_B";

  oecd_308_B();

  void modelFunction(double t) override;
  bool verifyParameters() override;

 private:
  double effectiveDepth(double t, const QovSorption& sorption) const;

  QovOneLayerState state;
  QovSedimentParameters params;
};

#endif  // QOV_PLUGINS_SEDMODEL_B_SPEC_MODEL_H_
