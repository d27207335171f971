/*
 * Registers the one-layer state and the sediment parameters. Each evaluation builds the four
 * exchange fluxes from the current amounts, the compartment depths and the fixed exchange
 * distances, then stores the one-layer rates.
 */
#include "spec_model.h"

oecd_308_A::oecd_308_A() : QovModel(kModelType), state(), params() {
  for (const auto& v : kOneLayerVariables) {
    defineVariable(&(state.*v.member), v.name, false);
  }
  for (const auto& p : kSedimentParameters) {
    defineParam(&(params.*p.member), p.name);
  }
}

void oecd_308_A::modelFunction(double /*t*/) {
  const QovSedimentParameters& p = params;
  const QovMobility& m = mobility.of(p, sedimentMobility);
  const double sedimentDistance = 0.5 * p.Zs;

  QovExchange j;
  // The amount divided by the water depth is the concentration; dividing again by 0.05, the fixed
  // water-side distance, gives the flux.
  j.parentIn = p.D_p * (state.Pw / p.Zwc) / 0.05;
  j.parentOut = m.parent * (state.Ps0 / p.Zs) / sedimentDistance;
  j.metaboliteIn = p.D_m * (state.Mw / p.Zwc) / 0.05;
  j.metaboliteOut = m.metabolite * (state.Ms0 / p.Zs) / sedimentDistance;

  const QovOneLayerState rate = oneLayerRates(p, state, j);
  storeRates(*this, state, rate, kOneLayerVariables);
}

bool oecd_308_A::verifyParameters() { return sedimentParametersValid(params); }
