/*
 * Implements the four-layer model that transforms substances in every layer. The sediment
 * parameters and dkaer form a single cache key, so a change to either one recomputes the
 * coefficients. The fourteen rates are stored member by member.
 */
#include "oecd_308_d.h"

oecd_308_D::oecd_308_D() : QovModel(kModelType), state(), params() {
  for (const auto& v : kFourLayerVariables) {
    defineVariable(&(state.*v.member), v.name, false);
  }
  for (const auto& p : kSedimentParameters) {
    defineParam(&(params.sediment.*p.member), p.name);
  }
  defineParam(&params.dkaer, "dkaer");
}

void oecd_308_D::modelFunction(double /*t*/) {
  const QovFourLayerCoefficients& c =
      coefficients.of(params, [](const ScaledParameters& p) {
        return fourLayerCoefficients(p.sediment,
                                     scaledLayerRates(p.sediment, p.dkaer));
      });
  const QovFourLayerState rate = fourLayerRates(params.sediment, c, state);
  storeRates<false>(*this, state, rate, kFourLayerVariables);
}

bool oecd_308_D::verifyParameters() {
  // A dkaer of 0 leaves the lower layers inert; a dkaer of 1 gives them the top layer's rates.
  return sedimentParametersValid(params.sediment) && params.dkaer >= 0 &&
         params.dkaer <= 1;
}
