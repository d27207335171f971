// Equations shared by the water-sediment models: a parent substance and its
// metabolite in the water column and the sediment, exchanged by diffusion,
// retarded by sorption in the sediment, mineralised to CO2 and bound as
// non-extractable residues (NER).
//
// Each model keeps its state and parameters in the plain structs below, whose
// member doubles it registers with the kernel by name; the rate functions
// compute every derivative of one evaluation without touching the kernel.
#ifndef QOV_PLUGINS_COMMON_SEDIMENT_H_
#define QOV_PLUGINS_COMMON_SEDIMENT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "model.h"

// A member double of T and the name the kernel knows it by.
template <typename T>
struct QovNamedMember {
  const char* name;
  double T::*member;
};

// Values derived from the parameters, recomputed only when a parameter's bits
// change (the kernel writes the members directly, also in verify()). Key is
// a struct of doubles only, so that it compares without padding.
template <typename Key, typename Value>
class QovDerivedValues {
 public:
  template <typename Compute>
  const Value& of(const Key& key, Compute compute) {
    if (!valid || !sameBits(key, source)) {
      value = compute(key);
      source = key;
      valid = true;
    }
    return value;
  }

 private:
  static_assert(sizeof(Key) % sizeof(std::uint64_t) == 0,
                "the key must consist of doubles");
  // Word by word, inline: called with every right-hand side. Each word is
  // loaded from where it lies (no copy of the whole key first).
  static bool sameBits(const Key& a, const Key& b) {
    const unsigned char* bytesA = reinterpret_cast<const unsigned char*>(&a);
    const unsigned char* bytesB = reinterpret_cast<const unsigned char*>(&b);
    std::uint64_t difference = 0;
    for (size_t i = 0; i < sizeof(Key); i += sizeof(std::uint64_t)) {
      std::uint64_t wordA;
      std::uint64_t wordB;
      std::memcpy(&wordA, bytesA + i, sizeof wordA);
      std::memcpy(&wordB, bytesB + i, sizeof wordB);
      difference |= wordA ^ wordB;
    }
    return difference == 0;
  }

  Key source{};
  Value value{};
  bool valid = false;
};

struct QovSedimentParameters {
  double kwpm;    // parent -> metabolite in the water
  double kspm;    // parent -> metabolite in the sediment
  double kspn;    // parent -> NER in the sediment
  double ksmn;    // metabolite -> NER in the sediment
  double kwmc;    // metabolite -> CO2 in the water
  double ksmc;    // metabolite -> CO2 in the sediment
  double Koc;     // sorption of the parent on organic carbon
  double dKoc;    // metabolite's sorption relative to the parent's
  double focsed;  // organic carbon of the sediment, percent
  double D_p;     // diffusion coefficient of the parent
  double D_m;     // diffusion coefficient of the metabolite
  double theta;   // porosity of the sediment
  double Zwc;     // depth of the water column
  double Zs;      // depth of the sediment
};

// Writes the derivatives of a state struct whose members are registered,
// one after another, in the order of 'variables' (the struct's own order).
// Member by member when the equations leave the rates in memory; in pairs
// (kPaired) when they leave them in registers: the kernel reads the slots
// two at a time, and a wide load of narrower stores waits for them to land.
template <bool kPaired, typename State, size_t N>
inline void storeRates(QovModel& model, State& state, const State& rate,
                       const QovNamedMember<State> (&variables)[N]) {
  static_assert(sizeof(State) == N * sizeof(double),
                "the state holds exactly the registered variables");
  double* slots = model.derivativesInOrder();
  if (slots == nullptr) {
    for (const auto& v : variables) model.d(state.*v.member) = rate.*v.member;
    return;
  }
  size_t k = 0;
  if (kPaired) {
    typedef double Pair __attribute__((vector_size(16)));
    for (; k + 2 <= N; k += 2) {
      const Pair pair = {rate.*variables[k].member,
                         rate.*variables[k + 1].member};
      std::memcpy(slots + k, &pair, sizeof pair);
    }
  }
  for (; k < N; ++k) slots[k] = rate.*variables[k].member;
}

// Registration order of the parameters.
inline constexpr QovNamedMember<QovSedimentParameters> kSedimentParameters[] = {
    {"kwpm", &QovSedimentParameters::kwpm},
    {"kspm", &QovSedimentParameters::kspm},
    {"kspn", &QovSedimentParameters::kspn},
    {"ksmn", &QovSedimentParameters::ksmn},
    {"kwmc", &QovSedimentParameters::kwmc},
    {"ksmc", &QovSedimentParameters::ksmc},
    {"Koc", &QovSedimentParameters::Koc},
    {"dKoc", &QovSedimentParameters::dKoc},
    {"focsed", &QovSedimentParameters::focsed},
    {"D_p", &QovSedimentParameters::D_p},
    {"D_m", &QovSedimentParameters::D_m},
    {"theta", &QovSedimentParameters::theta},
    {"Zwc", &QovSedimentParameters::Zwc},
    {"Zs", &QovSedimentParameters::Zs},
};

// Depths, rates and sorption must be strictly positive and the porosity
// strictly between 0 and 1; diffusion coefficients and the metabolite's
// sorption ratio must not be negative (negative ones make masses negative).
// Written so that NaN fails every test.
inline bool sedimentParametersValid(const QovSedimentParameters& p) {
  return p.Zwc > 0 && p.Zs > 0 && p.kwpm > 0 && p.kspm > 0 && p.kspn > 0 &&
         p.ksmn > 0 && p.kwmc > 0 && p.ksmc > 0 && p.Koc > 0 && p.focsed > 0 &&
         p.theta > 0 && p.theta < 1 && p.D_p >= 0 && p.D_m >= 0 &&
         p.dKoc >= 0;
}

// Sorption in the sediment: Kd and the dissolved fractions of parent (fp) and
// metabolite (fm) in the pore water.
struct QovSorption {
  double kd;
  double fp;
  double fm;
};

inline QovSorption sedimentSorption(const QovSedimentParameters& p) {
  QovSorption s;
  s.kd = p.Koc * p.focsed / 100.0;
  if (p.theta > 0) {
    // Sorbed per dissolved amount; 2.5 is the density of the solids.
    const double r = s.kd * ((1.0 - p.theta) * 2.5) / p.theta;
    s.fp = 1.0 / (r + 1.0);
    s.fm = 1.0 / (p.dKoc * r + 1.0);
  } else {
    s.fp = 1.0;
    s.fm = 1.0;
  }
  return s;
}

// The dissolved fractions times the diffusion coefficients: how readily
// parent and metabolite leave a sediment layer.
struct QovMobility {
  double parent;      // fp * D_p
  double metabolite;  // fm * D_m
};

inline QovMobility sedimentMobility(const QovSedimentParameters& p) {
  const QovSorption s = sedimentSorption(p);
  return QovMobility{s.fp * p.D_p, s.fm * p.D_m};
}

// Diffusive fluxes between the water and the top sediment layer.
struct QovExchange {
  double parentIn;       // Jp_in: parent from the water into the sediment
  double parentOut;      // Jp_out: parent from the sediment into the water
  double metaboliteIn;   // Jm_in
  double metaboliteOut;  // Jm_out
};

// ---------------------------------------------------------------------------
// One sediment layer. Ps0 and Ms0 are the amounts in the layer that exchanges
// with the water; with one layer they follow the totals Ps and Ms.

struct QovOneLayerState {
  double Pw, Mw, Ps, Ms, CO2, NER, Ps0, Ms0;
};

inline constexpr QovNamedMember<QovOneLayerState> kOneLayerVariables[] = {
    {"Pw", &QovOneLayerState::Pw},   {"Mw", &QovOneLayerState::Mw},
    {"Ps", &QovOneLayerState::Ps},   {"Ms", &QovOneLayerState::Ms},
    {"CO2", &QovOneLayerState::CO2}, {"NER", &QovOneLayerState::NER},
    {"Ps0", &QovOneLayerState::Ps0}, {"Ms0", &QovOneLayerState::Ms0},
};

inline QovOneLayerState oneLayerRates(const QovSedimentParameters& p,
                                      const QovOneLayerState& s,
                                      const QovExchange& j) {
  QovOneLayerState rate;
  rate.Pw = -p.kwpm * s.Pw - j.parentIn + j.parentOut;
  rate.Mw = p.kwpm * s.Pw - p.kwmc * s.Mw - j.metaboliteIn + j.metaboliteOut;
  rate.Ps = j.parentIn - j.parentOut - p.kspn * s.Ps0 - p.kspm * s.Ps0;
  rate.Ms = j.metaboliteIn - j.metaboliteOut + p.kspm * s.Ps0 - p.ksmc * s.Ms0 -
            p.ksmn * s.Ms0;
  rate.CO2 = p.kwmc * s.Mw + p.ksmc * s.Ms0;
  rate.NER = p.kspn * s.Ps0 + p.ksmn * s.Ms0;
  rate.Ps0 = rate.Ps;
  rate.Ms0 = rate.Ms;
  return rate;
}

// ---------------------------------------------------------------------------
// Four sediment layers of thickness Zs/15, 2 Zs/15, 4 Zs/15 and 8 Zs/15, top
// (0) to bottom (3); Ps and Ms are the totals over the layers.

struct QovFourLayerState {
  double Pw, Mw, Ps, Ms, CO2, NER;
  double Ps0, Ps1, Ps2, Ps3;
  double Ms0, Ms1, Ms2, Ms3;
};

inline constexpr QovNamedMember<QovFourLayerState> kFourLayerVariables[] = {
    {"Pw", &QovFourLayerState::Pw},   {"Mw", &QovFourLayerState::Mw},
    {"Ps", &QovFourLayerState::Ps},   {"Ms", &QovFourLayerState::Ms},
    {"CO2", &QovFourLayerState::CO2}, {"NER", &QovFourLayerState::NER},
    {"Ps0", &QovFourLayerState::Ps0}, {"Ps1", &QovFourLayerState::Ps1},
    {"Ps2", &QovFourLayerState::Ps2}, {"Ps3", &QovFourLayerState::Ps3},
    {"Ms0", &QovFourLayerState::Ms0}, {"Ms1", &QovFourLayerState::Ms1},
    {"Ms2", &QovFourLayerState::Ms2}, {"Ms3", &QovFourLayerState::Ms3},
};

// Transformation rates of each sediment layer.
struct QovLayerRates {
  double kspm[4];
  double kspn[4];
  double ksmc[4];
  double ksmn[4];
};

// Reactions in the top layer only.
inline QovLayerRates topLayerRates(const QovSedimentParameters& p) {
  return QovLayerRates{{p.kspm, 0.0, 0.0, 0.0},
                       {p.kspn, 0.0, 0.0, 0.0},
                       {p.ksmc, 0.0, 0.0, 0.0},
                       {p.ksmn, 0.0, 0.0, 0.0}};
}

// Reactions in every layer, below the top one slowed by 'factor'.
inline QovLayerRates scaledLayerRates(const QovSedimentParameters& p,
                                      double factor) {
  QovLayerRates k = topLayerRates(p);
  for (int i = 1; i < 4; ++i) {
    k.kspm[i] = p.kspm * factor;
    k.kspn[i] = p.kspn * factor;
    k.ksmc[i] = p.ksmc * factor;
    k.ksmn[i] = p.ksmn * factor;
  }
  return k;
}

// What the four layers' equations derive from the parameters alone. Every
// diffusive flux is one transfer coefficient times the amount it moves from.
struct QovFourLayerCoefficients {
  QovMobility mobility;
  double h[4];   // thickness of each layer
  double w;      // water <-> top layer: half the top layer
  double wi[3];  // layer i <-> i+1: the distance between their centres
  QovLayerRates k;
  double parentDecay[4];      // kspm + kspn of each layer
  double metaboliteDecay[4];  // ksmc + ksmn of each layer
  // Water -> top layer per amount in the water: D / (Zwc w).
  double parentIn, metaboliteIn;
  // Layer i -> its upper neighbour (the water for the top layer) per amount
  // in layer i: mobility / (h[i] distance).
  double parentUp[4], metaboliteUp[4];
  // Layer i -> layer i+1 per amount in layer i; entry 3 stays 0.
  double parentDown[4], metaboliteDown[4];
};

inline QovFourLayerCoefficients fourLayerCoefficients(
    const QovSedimentParameters& p, const QovLayerRates& k) {
  QovFourLayerCoefficients c{};
  c.mobility = sedimentMobility(p);
  c.h[0] = p.Zs / 15.0;
  c.h[1] = 2.0 / 15.0 * p.Zs;
  c.h[2] = 4.0 / 15.0 * p.Zs;
  c.h[3] = 8.0 / 15.0 * p.Zs;
  c.w = 0.5 * c.h[0];
  for (int i = 0; i < 3; ++i) c.wi[i] = (c.h[i] + c.h[i + 1]) * 0.5;
  c.k = k;
  for (int i = 0; i < 4; ++i) {
    c.parentDecay[i] = k.kspm[i] + k.kspn[i];
    c.metaboliteDecay[i] = k.ksmc[i] + k.ksmn[i];
  }
  c.parentIn = p.D_p / (p.Zwc * c.w);
  c.metaboliteIn = p.D_m / (p.Zwc * c.w);
  for (int i = 0; i < 4; ++i) {
    const double upper = i == 0 ? c.w : c.wi[i - 1];
    c.parentUp[i] = c.mobility.parent / (c.h[i] * upper);
    c.metaboliteUp[i] = c.mobility.metabolite / (c.h[i] * upper);
  }
  for (int i = 0; i < 3; ++i) {
    c.parentDown[i] = c.mobility.parent / (c.h[i] * c.wi[i]);
    c.metaboliteDown[i] = c.mobility.metabolite / (c.h[i] * c.wi[i]);
  }
  return c;
}

inline QovFourLayerState fourLayerRates(const QovSedimentParameters& p,
                                        const QovFourLayerCoefficients& c,
                                        const QovFourLayerState& s) {
  const QovLayerRates& k = c.k;
  const double ps[4] = {s.Ps0, s.Ps1, s.Ps2, s.Ps3};
  const double ms[4] = {s.Ms0, s.Ms1, s.Ms2, s.Ms3};

  // Flux from layer i up (into layer i-1 or the water) and down (into i+1).
  double parentUp[4], parentDown[4], metaboliteUp[4], metaboliteDown[4];
  for (int i = 0; i < 4; ++i) {
    parentUp[i] = c.parentUp[i] * ps[i];
    parentDown[i] = c.parentDown[i] * ps[i];
    metaboliteUp[i] = c.metaboliteUp[i] * ms[i];
    metaboliteDown[i] = c.metaboliteDown[i] * ms[i];
  }
  const double parentIn = c.parentIn * s.Pw;
  const double metaboliteIn = c.metaboliteIn * s.Mw;

  // Net inflow of each layer from its upper neighbour.
  double parentFromAbove[4], metaboliteFromAbove[4];
  parentFromAbove[0] = parentIn - parentUp[0];
  metaboliteFromAbove[0] = metaboliteIn - metaboliteUp[0];
  for (int i = 1; i < 4; ++i) {
    parentFromAbove[i] = parentDown[i - 1] - parentUp[i];
    metaboliteFromAbove[i] = metaboliteDown[i - 1] - metaboliteUp[i];
  }

  double dps[4], dms[4];
  double parentLoss = 0, metaboliteNet = 0, co2 = 0, ner = 0;
  for (int i = 0; i < 4; ++i) {
    const double toBelow = i < 3 ? parentFromAbove[i + 1] : 0.0;
    const double metaboliteToBelow = i < 3 ? metaboliteFromAbove[i + 1] : 0.0;
    dps[i] = -c.parentDecay[i] * ps[i] + parentFromAbove[i] - toBelow;
    dms[i] = k.kspm[i] * ps[i] - c.metaboliteDecay[i] * ms[i] +
             metaboliteFromAbove[i] - metaboliteToBelow;
    parentLoss += c.parentDecay[i] * ps[i];
    metaboliteNet += k.kspm[i] * ps[i] - c.metaboliteDecay[i] * ms[i];
    co2 += k.ksmc[i] * ms[i];
    ner += k.kspn[i] * ps[i] + k.ksmn[i] * ms[i];
  }

  QovFourLayerState rate;
  rate.Pw = -p.kwpm * s.Pw - parentFromAbove[0];
  rate.Mw = p.kwpm * s.Pw - p.kwmc * s.Mw - metaboliteFromAbove[0];
  rate.Ps = parentFromAbove[0] - parentLoss;
  rate.Ms = metaboliteFromAbove[0] + metaboliteNet;
  rate.CO2 = p.kwmc * s.Mw + co2;
  rate.NER = ner;
  rate.Ps0 = dps[0];
  rate.Ps1 = dps[1];
  rate.Ps2 = dps[2];
  rate.Ps3 = dps[3];
  rate.Ms0 = dms[0];
  rate.Ms1 = dms[1];
  rate.Ms2 = dms[2];
  rate.Ms3 = dms[3];
  return rate;
}

#endif  // QOV_PLUGINS_COMMON_SEDIMENT_H_
