/*
 * Implements the one-layer water-sediment model with fixed exchange distances. The constructor
 * registers the state members and the parameters with the kernel in table order. Each
 * modelFunction call reuses the transfer coefficients, which are recomputed only when a
 * parameter's bits change, multiplies them by the current amounts and stores the one-layer rates.
 */
#include "oecd_308_a.h"

oecd_308_A::oecd_308_A() : QovModel(kModelType), state(), params() {
  for (const auto& v : kOneLayerVariables) {
    defineVariable(&(state.*v.member), v.name, false);
  }
  for (const auto& p : kSedimentParameters) {
    defineParam(&(params.*p.member), p.name);
  }
}

// Transfer coefficients: each exchange flux per amount it moves from.
QovExchange oecd_308_A::transfer(const QovSedimentParameters& p) {
  const QovMobility m = sedimentMobility(p);
  const double sedimentDistance = 0.5 * p.Zs;
  QovExchange k;
  k.parentIn = p.D_p / (p.Zwc * 0.05);
  k.parentOut = m.parent / (p.Zs * sedimentDistance);
  k.metaboliteIn = p.D_m / (p.Zwc * 0.05);
  k.metaboliteOut = m.metabolite / (p.Zs * sedimentDistance);
  return k;
}

void oecd_308_A::modelFunction(double /*t*/) {
  const QovExchange& k = coefficients.of(params, transfer);
  QovExchange j;
  j.parentIn = k.parentIn * state.Pw;
  j.parentOut = k.parentOut * state.Ps0;
  j.metaboliteIn = k.metaboliteIn * state.Mw;
  j.metaboliteOut = k.metaboliteOut * state.Ms0;

  const QovOneLayerState rate = oneLayerRates(params, state, j);
  // Eight variables make four paired stores, with no single slot left over for the tail loop.
  storeRates<true>(*this, state, rate, kOneLayerVariables);
}

bool oecd_308_A::verifyParameters() { return sedimentParametersValid(params); }
