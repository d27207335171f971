/* The one-layer (oecd_308_A) and four-layer (oecd_308_D) water-sediment
   equations as compiled right-hand sides for deSolve, written from the
   models' equations. Parameters, in order: kwpm kspm kspn ksmn kwmc ksmc Koc
   dKoc focsed D_p D_m theta Zwc Zs dkaer. */
#include <R.h>

static double parms[15];
static long evaluations = 0;

#define kwpm parms[0]
#define kspm parms[1]
#define kspn parms[2]
#define ksmn parms[3]
#define kwmc parms[4]
#define ksmc parms[5]
#define Koc parms[6]
#define dKoc parms[7]
#define focsed parms[8]
#define D_p parms[9]
#define D_m parms[10]
#define theta parms[11]
#define Zwc parms[12]
#define Zs parms[13]
#define dkaer parms[14]

void initpond(void (*odeparms)(int *, double *)) {
  int n = 15;
  odeparms(&n, parms);
}

void counted(int *n) { *n = (int)evaluations; evaluations = 0; }

static void sorption(double *fp, double *fm) {
  const double kd = Koc * focsed / 100.0;
  if (theta > 0) {
    const double r = kd * ((1.0 - theta) * 2.5) / theta;
    *fp = 1.0 / (r + 1.0);
    *fm = 1.0 / (dKoc * r + 1.0);
  } else {
    *fp = 1.0;
    *fm = 1.0;
  }
}

/* y: Pw Mw Ps Ms CO2 NER Ps0 Ms0 */
void onelayer(int *neq, double *t, double *y, double *ydot, double *yout,
              int *ip) {
  double fp, fm;
  ++evaluations;
  sorption(&fp, &fm);
  const double Pw = y[0], Mw = y[1], Ps0 = y[6], Ms0 = y[7];
  const double JpIn = D_p * (Pw / Zwc) / 0.05;
  const double JpOut = fp * D_p * (Ps0 / Zs) / (0.5 * Zs);
  const double JmIn = D_m * (Mw / Zwc) / 0.05;
  const double JmOut = fm * D_m * (Ms0 / Zs) / (0.5 * Zs);
  const double dPs = JpIn - JpOut - kspn * Ps0 - kspm * Ps0;
  const double dMs = JmIn - JmOut + kspm * Ps0 - ksmc * Ms0 - ksmn * Ms0;
  ydot[0] = -kwpm * Pw - JpIn + JpOut;
  ydot[1] = kwpm * Pw - kwmc * Mw - JmIn + JmOut;
  ydot[2] = dPs;
  ydot[3] = dMs;
  ydot[4] = kwmc * Mw + ksmc * Ms0;
  ydot[5] = kspn * Ps0 + ksmn * Ms0;
  ydot[6] = dPs;
  ydot[7] = dMs;
}

/* y: Pw Mw Ps Ms CO2 NER Ps0..Ps3 Ms0..Ms3 */
void fourlayer(int *neq, double *t, double *y, double *ydot, double *yout,
               int *ip) {
  double fp, fm, h[4], kpm[4], kpn[4], kmc[4], kmn[4];
  double down_p[3], up_p[3], down_m[3], up_m[3];
  ++evaluations;
  sorption(&fp, &fm);
  const double Pw = y[0], Mw = y[1];
  const double *P = y + 6, *M = y + 10;
  for (int i = 0; i < 4; ++i) {
    h[i] = ((double)(1 << i) / 15.0) * Zs;
    const double f = i == 0 ? 1.0 : dkaer;
    kpm[i] = kspm * f;
    kpn[i] = kspn * f;
    kmc[i] = ksmc * f;
    kmn[i] = ksmn * f;
  }
  const double W = 0.5 * h[0];
  const double JpIn = D_p * (Pw / Zwc) / W;
  const double JpOut = fp * D_p * (P[0] / h[0]) / W;
  const double JmIn = D_m * (Mw / Zwc) / W;
  const double JmOut = fm * D_m * (M[0] / h[0]) / W;
  for (int i = 0; i < 3; ++i) {
    const double Wi = (h[i] + h[i + 1]) * 0.5;
    down_p[i] = fp * D_p * (P[i] / h[i]) / Wi;
    up_p[i] = fp * D_p * (P[i + 1] / h[i + 1]) / Wi;
    down_m[i] = fm * D_m * (M[i] / h[i]) / Wi;
    up_m[i] = fm * D_m * (M[i + 1] / h[i + 1]) / Wi;
  }
  /* Downward and upward exchange below each layer; none below the bottom. */
  double dp[4] = {0, 0, 0, 0}, upp[4] = {0, 0, 0, 0};
  double dm[4] = {0, 0, 0, 0}, upm[4] = {0, 0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    dp[i] = down_p[i];
    upp[i] = up_p[i];
    dm[i] = down_m[i];
    upm[i] = up_m[i];
  }
  double co2 = 0, ner = 0, lossP = 0, netM = 0;
  for (int i = 0; i < 4; ++i) {
    /* Net inflow from above: the water for the top layer. */
    const double inP = i == 0 ? JpIn - JpOut : dp[i - 1] - upp[i - 1];
    const double inM = i == 0 ? JmIn - JmOut : dm[i - 1] - upm[i - 1];
    ydot[6 + i] = -(kpm[i] + kpn[i]) * P[i] + inP - dp[i] + upp[i];
    ydot[10 + i] = kpm[i] * P[i] - (kmc[i] + kmn[i]) * M[i] + inM - dm[i] + upm[i];
    co2 += kmc[i] * M[i];
    ner += kpn[i] * P[i] + kmn[i] * M[i];
    lossP += (kpn[i] + kpm[i]) * P[i];
    netM += kpm[i] * P[i] - kmc[i] * M[i] - kmn[i] * M[i];
  }
  ydot[0] = -kwpm * Pw - JpIn + JpOut;
  ydot[1] = kwpm * Pw - kwmc * Mw - JmIn + JmOut;
  ydot[2] = JpIn - JpOut - lossP;
  ydot[3] = JmIn - JmOut + netM;
  ydot[4] = kwmc * Mw + co2;
  ydot[5] = ner;
}

/* R's own per-call cost: one state that does not change. */
void trivial(int *neq, double *t, double *y, double *ydot, double *yout,
             int *ip) {
  ydot[0] = 0.0;
}
