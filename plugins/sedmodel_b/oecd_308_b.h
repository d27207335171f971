#ifndef QOV_PLUGINS_SEDMODEL_B_OECD_308_B_H_
#define QOV_PLUGINS_SEDMODEL_B_OECD_308_B_H_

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
  struct Penetration {
    QovMobility mobility;
    double growth;
    double retardation;
  };
  static Penetration penetration(const QovSedimentParameters& p);
  double effectiveDepth(double t, const Penetration& growth) const;

  QovOneLayerState state;
  QovSedimentParameters params;
  QovDerivedValues<QovSedimentParameters, Penetration> derived;
};

#endif  // QOV_PLUGINS_SEDMODEL_B_OECD_308_B_H_
