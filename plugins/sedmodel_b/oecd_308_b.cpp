#include "oecd_308_b.h"

#include <algorithm>
#include <cmath>

oecd_308_B::oecd_308_B() : QovModel(kModelType), state(), params() {
  for (const auto& v : kOneLayerVariables) {
    defineVariable(&(state.*v.member), v.name, false);
  }
  for (const auto& p : kSedimentParameters) {
    defineParam(&(params.*p.member), p.name);
  }
}

// What the equations derive from the parameters alone: the mobilities and
// the growth of the squared penetration depth per time and retardation.
oecd_308_B::Penetration oecd_308_B::penetration(
    const QovSedimentParameters& p) {
  Penetration depth;
  const QovSorption sorption = sedimentSorption(p);
  depth.mobility = sedimentMobility(p);
  const float rootTheta = std::sqrt(static_cast<float>(p.theta));
  depth.growth = rootTheta * (2.0 * p.D_p / 0.05);
  // The retardation r + 1, deliberately without the guard against theta <= 0.
  depth.retardation = sorption.kd * ((1.0 - p.theta) * 2.5) / p.theta + 1.0;
  return depth;
}

// Penetration depth of the parent at time t, kept within [0.01 Zs, Zs]. The
// depth is deliberately computed in single precision: the model's results
// depend on it.
double oecd_308_B::effectiveDepth(double t, const Penetration& growth) const {
  const QovSedimentParameters& p = params;
  const double shallowest = 0.01 * p.Zs;
  if (t == 0) return shallowest;
  const float depthSquared =
      static_cast<float>(growth.growth * t / growth.retardation);
  const float depth = std::sqrt(depthSquared);
  const double leff = std::min(static_cast<double>(depth), p.Zs);
  return leff < shallowest ? shallowest : leff;
}

void oecd_308_B::modelFunction(double t) {
  const QovSedimentParameters& p = params;
  const Penetration& depth = derived.of(p, penetration);
  const double leff = effectiveDepth(t, depth);
  const double distance = (leff + p.Zwc) * 0.5;

  QovExchange j;
  j.parentIn = p.D_p * (state.Pw / p.Zwc) / distance;
  j.parentOut = depth.mobility.parent * (state.Ps0 / leff) / distance;
  j.metaboliteIn = p.D_m * (state.Mw / p.Zwc) / distance;
  j.metaboliteOut = depth.mobility.metabolite * (state.Ms0 / leff) / distance;

  const QovOneLayerState rate = oneLayerRates(p, state, j);
  storeRates<true>(*this, state, rate, kOneLayerVariables);
}

bool oecd_308_B::verifyParameters() { return sedimentParametersValid(params); }
