// The water-sediment models of an OECD 308 study, compiled into the
// benchmarks directly so that they measure the integrator and the network
// without a plug-in load. Each counts its right-hand side evaluations.
#ifndef QOV_BENCH_BENCH_MODELS_H_
#define QOV_BENCH_BENCH_MODELS_H_

#include "model.h"

namespace qovbench {

// Factors on the sediment-side outflux of parent (fp) and metabolite (fm); each lies in (0, 1]
// while the sorption ratio is not negative.
struct Sorption {
  double fp;
  double fm;
};

// Parameters shared by both models, with typical magnitudes (days, cm).
class SedimentBase : public QovModel {
 public:
  explicit SedimentBase(const char* type) : QovModel(type) {}

  // Counts every modelFunction call. start() leaves it alone, so the benchmarks divide a running
  // total over all their schedules.
  long evaluations = 0;

 protected:
  // Each parameter is registered by the address of its field, and the defaults are then written
  // into those same fields. Both models call this after defining their variables.
  void defineParameters() {
    defineParam(&kwpm, "kwpm");
    defineParam(&kspm, "kspm");
    defineParam(&kspn, "kspn");
    defineParam(&ksmn, "ksmn");
    defineParam(&kwmc, "kwmc");
    defineParam(&ksmc, "ksmc");
    defineParam(&Koc, "Koc");
    defineParam(&dKoc, "dKoc");
    defineParam(&focsed, "focsed");
    defineParam(&D_p, "D_p");
    defineParam(&D_m, "D_m");
    defineParam(&theta, "theta");
    defineParam(&Zwc, "Zwc");
    defineParam(&Zs, "Zs");
    kwpm = 0.1;
    kspm = 0.05;
    kspn = 0.02;
    ksmn = 0.01;
    kwmc = 0.03;
    ksmc = 0.02;
    Koc = 100.0;
    dKoc = 0.5;
    focsed = 2.0;
    D_p = 0.05;
    D_m = 0.05;
    theta = 0.6;
    Zwc = 6.0;
    Zs = 2.5;
  }

  // With the defaults, kd = 100 * 2 / 100 = 2 and r = 2 * (0.4 * 2.5) / 0.6 ≈ 3.33. That gives fp
  // = 1 / 4.33 ≈ 0.23 and fm = 1 / (0.5 * 3.33 + 1) = 0.375.
  Sorption sorption() const {
    const double kd = Koc * focsed / 100.0;
    // The negated test also catches a NaN theta, and it keeps the next line from dividing by zero.
    if (!(theta > 0.0)) return {1.0, 1.0};
    const double r = kd * ((1.0 - theta) * 2.5) / theta;
    return {1.0 / (r + 1.0), 1.0 / (dKoc * r + 1.0)};
  }

  double kwpm, kspm, kspn, ksmn, kwmc, ksmc, Koc, dKoc, focsed, D_p, D_m,
      theta, Zwc, Zs;
};

// One well-mixed sediment layer (oecd_308_A).
class OneLayerModel : public SedimentBase {
 public:
  OneLayerModel() : SedimentBase("oecd_308_A") {
    defineVariable(&Pw, "Pw", false);
    defineVariable(&Mw, "Mw", false);
    defineVariable(&Ps, "Ps", false);
    defineVariable(&Ms, "Ms", false);
    defineVariable(&CO2, "CO2", false);
    defineVariable(&NER, "NER", false);
    defineVariable(&Ps0, "Ps0", false);
    defineVariable(&Ms0, "Ms0", false);
    defineParameters();
  }

  // Must run before each schedule: it clears the state and doses the water with 100 of parent.
  void start() {
    resetState();
    Pw = 100.0;
  }

  void modelFunction(double /*t*/) override {
    ++evaluations;
    const Sorption s = sorption();
    // At the start with the defaults, jpIn = 0.05 * (100 / 6) / 0.05 ≈ 16.7.
    const double jpIn = D_p * (Pw / Zwc) / 0.05;
    const double jpOut = s.fp * D_p * (Ps0 / Zs) / (0.5 * Zs);
    const double jmIn = D_m * (Mw / Zwc) / 0.05;
    const double jmOut = s.fm * D_m * (Ms0 / Zs) / (0.5 * Zs);
    const double sedimentParent = jpIn - jpOut - kspn * Ps0 - kspm * Ps0;
    const double sedimentMetabolite =
        jmIn - jmOut + kspm * Ps0 - ksmc * Ms0 - ksmn * Ms0;
    // Fluxes read only Ps0 and Ms0. Ps and Ms get the same derivatives as those two, so from equal
    // starting values they move in step.
    d(Pw) = -kwpm * Pw - jpIn + jpOut;
    d(Mw) = kwpm * Pw - kwmc * Mw - jmIn + jmOut;
    d(Ps) = sedimentParent;
    d(Ms) = sedimentMetabolite;
    d(CO2) = kwmc * Mw + ksmc * Ms0;
    d(NER) = kspn * Ps0 + ksmn * Ms0;
    d(Ps0) = sedimentParent;
    d(Ms0) = sedimentMetabolite;
  }

  double Pw, Mw, Ps, Ms, CO2, NER, Ps0, Ms0;
};

// Four sediment layers of thickness Zs/15, 2 Zs/15, 4 Zs/15, 8 Zs/15 with
// reactions in the top layer only (oecd_308_C).
class FourLayerModel : public SedimentBase {
 public:
  FourLayerModel() : SedimentBase("oecd_308_C") {
    defineVariable(&Pw, "Pw", false);
    defineVariable(&Mw, "Mw", false);
    defineVariable(&Ps, "Ps", false);
    defineVariable(&Ms, "Ms", false);
    defineVariable(&CO2, "CO2", false);
    defineVariable(&NER, "NER", false);
    const char* parentNames[4] = {"Ps0", "Ps1", "Ps2", "Ps3"};
    const char* metaboliteNames[4] = {"Ms0", "Ms1", "Ms2", "Ms3"};
    for (int i = 0; i < 4; ++i) defineVariable(&P[i], parentNames[i], false);
    for (int i = 0; i < 4; ++i) defineVariable(&M[i], metaboliteNames[i], false);
    defineParameters();
  }

  void start() {
    resetState();
    Pw = 100.0;
  }

  void modelFunction(double /*t*/) override {
    ++evaluations;
    const Sorption s = sorption();
    double h[4];
    // Thicknesses double layer by layer. With Zs = 2.5 they are about 0.167, 0.333, 0.667 and
    // 1.333, which add up to Zs.
    for (int i = 0; i < 4; ++i) h[i] = (static_cast<double>(1 << i) / 15.0) * Zs;
    // Half the top layer, the distance that the water exchange is divided by.
    const double w = 0.5 * h[0];
    const double jpIn = D_p * (Pw / Zwc) / w;
    const double jpOut = s.fp * D_p * (P[0] / h[0]) / w;
    const double jmIn = D_m * (Mw / Zwc) / w;
    const double jmOut = s.fm * D_m * (M[0] / h[0]) / w;
    // Net downward exchange between layer i and i + 1.
    double kp[3], km[3];
    for (int i = 0; i < 3; ++i) {
      // The mean thickness of the two neighbouring layers, used as the exchange distance between
      // them.
      const double wi = (h[i] + h[i + 1]) * 0.5;
      // Positive kp[i] moves parent from layer i down into layer i + 1.
      kp[i] = s.fp * D_p * (P[i] / h[i]) / wi -
              s.fp * D_p * (P[i + 1] / h[i + 1]) / wi;
      km[i] = s.fm * D_m * (M[i] / h[i]) / wi -
              s.fm * D_m * (M[i + 1] / h[i + 1]) / wi;
    }
    d(Pw) = -kwpm * Pw - jpIn + jpOut;
    d(Mw) = kwpm * Pw - kwmc * Mw - jmIn + jmOut;
    // Only the top layer reacts and exchanges with the water. The bottom layer only receives
    // kp[2].
    d(P[0]) = -(kspm + kspn) * P[0] + jpIn - jpOut - kp[0];
    d(M[0]) = kspm * P[0] - (ksmc + ksmn) * M[0] + jmIn - jmOut - km[0];
    for (int i = 1; i < 3; ++i) {
      d(P[i]) = kp[i - 1] - kp[i];
      d(M[i]) = km[i - 1] - km[i];
    }
    d(P[3]) = kp[2];
    d(M[3]) = km[2];
    d(CO2) = kwmc * Mw + ksmc * M[0];
    d(NER) = kspn * P[0] + ksmn * M[0];
    // The kp terms cancel in the sum of the layer derivatives, so Ps follows the total parent in
    // the sediment.
    d(Ps) = jpIn - jpOut - (kspn + kspm) * P[0];
    d(Ms) = jmIn - jmOut + kspm * P[0] - ksmc * M[0] - ksmn * M[0];
  }

  double Pw, Mw, Ps, Ms, CO2, NER;
  double P[4], M[4];
};

}  // namespace qovbench

#endif  // QOV_BENCH_BENCH_MODELS_H_
