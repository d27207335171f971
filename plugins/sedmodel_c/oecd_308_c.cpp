/*
 * Implements the four-layer model that transforms substances in the top layer only. Each
 * evaluation takes the cached coefficients and stores all fourteen rates member by member.
 */
#include "oecd_308_c.h"

oecd_308_C::oecd_308_C() : QovModel(kModelType), state(), params() {
  for (const auto& v : kFourLayerVariables) {
    defineVariable(&(state.*v.member), v.name, false);
  }
  for (const auto& p : kSedimentParameters) {
    defineParam(&(params.*p.member), p.name);
  }
}

void oecd_308_C::modelFunction(double /*t*/) {
  const QovFourLayerCoefficients& c =
      coefficients.of(params, [](const QovSedimentParameters& p) {
        // topLayerRates sets the rates of the lower layers to zero, so only diffusion moves mass
        // below the top layer.
        return fourLayerCoefficients(p, topLayerRates(p));
      });
  const QovFourLayerState rate = fourLayerRates(params, c, state);
  storeRates<false>(*this, state, rate, kFourLayerVariables);
}

bool oecd_308_C::verifyParameters() { return sedimentParametersValid(params); }
