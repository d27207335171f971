/* The one-layer (oecd_308_A) and four-layer (oecd_308_D) water-sediment
   equations as compiled right-hand sides for deSolve, written from the
   models' equations in the same arithmetic as the plug-ins. As there,
   sorption, layer geometry, layer rates and transfer coefficients are derived
   from the parameters once: here in the initfunc, which deSolve calls once
   per lsoda call. Parameters, in order: kwpm kspm kspn ksmn kwmc ksmc Koc
   dKoc focsed D_p D_m theta Zwc Zs dkaer. A model of size n (8 or 14) with
   all derivatives zero, "still", measures R's own cost of a call. */
#include <R.h>
#include <dlfcn.h>
#include <time.h>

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

/* One layer: the four transfer coefficients. */
static double oneIn[2], oneOut[2];

/* Four layers: per layer rates and transfer coefficients. */
static double kpm[4], kpn[4], kmc[4], kmn[4], pDecay[4], mDecay[4];
static double pIn, mIn, pUp[4], mUp[4], pDown[4], mDown[4];

static void derive(void) {
  const double kd = Koc * focsed / 100.0;
  double fp = 1.0, fm = 1.0;
  if (theta > 0) {
    const double r = kd * ((1.0 - theta) * 2.5) / theta;
    fp = 1.0 / (r + 1.0);
    fm = 1.0 / (dKoc * r + 1.0);
  }
  const double mobP = fp * D_p, mobM = fm * D_m;

  const double distance = 0.5 * Zs;
  oneIn[0] = D_p / (Zwc * 0.05);
  oneOut[0] = mobP / (Zs * distance);
  oneIn[1] = D_m / (Zwc * 0.05);
  oneOut[1] = mobM / (Zs * distance);

  double h[4], wi[3];
  h[0] = Zs / 15.0;
  h[1] = 2.0 / 15.0 * Zs;
  h[2] = 4.0 / 15.0 * Zs;
  h[3] = 8.0 / 15.0 * Zs;
  const double w = 0.5 * h[0];
  for (int i = 0; i < 3; ++i) wi[i] = (h[i] + h[i + 1]) * 0.5;
  for (int i = 0; i < 4; ++i) {
    kpm[i] = i == 0 ? kspm : kspm * dkaer;
    kpn[i] = i == 0 ? kspn : kspn * dkaer;
    kmc[i] = i == 0 ? ksmc : ksmc * dkaer;
    kmn[i] = i == 0 ? ksmn : ksmn * dkaer;
    pDecay[i] = kpm[i] + kpn[i];
    mDecay[i] = kmc[i] + kmn[i];
  }
  pIn = D_p / (Zwc * w);
  mIn = D_m / (Zwc * w);
  for (int i = 0; i < 4; ++i) {
    const double upper = i == 0 ? w : wi[i - 1];
    pUp[i] = mobP / (h[i] * upper);
    mUp[i] = mobM / (h[i] * upper);
    pDown[i] = 0.0;
    mDown[i] = 0.0;
  }
  for (int i = 0; i < 3; ++i) {
    pDown[i] = mobP / (h[i] * wi[i]);
    mDown[i] = mobM / (h[i] * wi[i]);
  }
}

void initpond(void (*odeparms)(int *, double *)) {
  int n = 15;
  odeparms(&n, parms);
  derive();
}

void counted(int *n) { *n = (int)evaluations; evaluations = 0; }

/* y: Pw Mw Ps Ms CO2 NER Ps0 Ms0 */
void onelayer(int *neq, double *t, double *y, double *ydot, double *yout,
              int *ip) {
  ++evaluations;
  const double Pw = y[0], Mw = y[1], Ps0 = y[6], Ms0 = y[7];
  const double JpIn = oneIn[0] * Pw, JpOut = oneOut[0] * Ps0;
  const double JmIn = oneIn[1] * Mw, JmOut = oneOut[1] * Ms0;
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
  ++evaluations;
  const double Pw = y[0], Mw = y[1];
  const double *P = y + 6, *M = y + 10;
  double up[4], down[4], upM[4], downM[4], fromAbove[4], fromAboveM[4];
  for (int i = 0; i < 4; ++i) {
    up[i] = pUp[i] * P[i];
    down[i] = pDown[i] * P[i];
    upM[i] = mUp[i] * M[i];
    downM[i] = mDown[i] * M[i];
  }
  fromAbove[0] = pIn * Pw - up[0];
  fromAboveM[0] = mIn * Mw - upM[0];
  for (int i = 1; i < 4; ++i) {
    fromAbove[i] = down[i - 1] - up[i];
    fromAboveM[i] = downM[i - 1] - upM[i];
  }
  double loss = 0, net = 0, co2 = 0, ner = 0;
  for (int i = 0; i < 4; ++i) {
    const double below = i < 3 ? fromAbove[i + 1] : 0.0;
    const double belowM = i < 3 ? fromAboveM[i + 1] : 0.0;
    ydot[6 + i] = -pDecay[i] * P[i] + fromAbove[i] - below;
    ydot[10 + i] = kpm[i] * P[i] - mDecay[i] * M[i] + fromAboveM[i] - belowM;
    loss += pDecay[i] * P[i];
    net += kpm[i] * P[i] - mDecay[i] * M[i];
    co2 += kmc[i] * M[i];
    ner += kpn[i] * P[i] + kmn[i] * M[i];
  }
  ydot[0] = -kwpm * Pw - fromAbove[0];
  ydot[1] = kwpm * Pw - kwmc * Mw - fromAboveM[0];
  ydot[2] = fromAbove[0] - loss;
  ydot[3] = fromAboveM[0] + net;
  ydot[4] = kwmc * Mw + co2;
  ydot[5] = ner;
}

/* R's own cost of a call of the same size: nothing changes. */
void still(int *neq, double *t, double *y, double *ydot, double *yout,
           int *ip) {
  ++evaluations;
  for (int i = 0; i < *neq; ++i) ydot[i] = 0.0;
}

/* deSolve's Fortran LSODA called straight from C, without R in between:
   `calls` evaluations of a model (0 one layer, 1 four layers, 2 still) at
   the parameter values given, over days 0-2-8-21-55-105 from Pw 97.85,
   atol 1e-6, rtol 0, internally generated full Jacobian. One LSODA call
   over all days (restart 0), continued from day to day as deSolve does, or
   one fresh call per interval (restart 1). The coefficients are derived once
   per LSODA call, as deSolve's initfunc does. Returns the CPU seconds of
   one evaluation, and the right-hand sides and Jacobians of the last. */
typedef void (*PondRhs)(int *, double *, double *, double *, double *,
                        int *);
typedef void (*Dlsoda)(PondRhs, int *, double *, double *, double *, int *,
                       double *, double *, int *, int *, int *, double *,
                       int *, int *, int *, void (*)(void), int *, double *,
                       int *);

void directlsoda(char **library, int *model, int *restart, double *values,
                 int *calls, double *seconds, int *rhs, int *jacobians) {
  static const double days[6] = {0, 2, 8, 21, 55, 105};
  static double rwork[22 + 14 * 23];
  static int iwork[20 + 14];
  void *handle = dlopen(library[0], RTLD_NOW | RTLD_NOLOAD);
  Dlsoda dlsoda = handle ? (Dlsoda)dlsym(handle, "dlsoda_") : 0;
  *seconds = -1.0;
  if (!dlsoda) return;
  PondRhs f = *model == 0 ? onelayer : *model == 1 ? fourlayer : still;
  int neq = *model == 0 ? 8 : 14;
  int itol = 1, itask = 1, iopt = 0, jt = 2, ipar = 0;
  int lrw = 22 + neq * (neq + 9 > 16 ? neq + 9 : 16), liw = 20 + neq;
  double rtol = 0.0, atol = 1e-6, rpar = 0.0, y[14];
  struct timespec start, end;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
  for (int c = 0; c < *calls; ++c) {
    evaluations = 0;
    *jacobians = 0;
    for (int i = 0; i < neq; ++i) y[i] = i == 0 ? 97.85 : 0.0;
    int istate = 1;
    for (int k = 1; k < 6; ++k) {
      double t = days[k - 1], tout = days[k];
      if (*restart || k == 1) {
        for (int i = 0; i < 15; ++i) parms[i] = values[i];
        derive();
        istate = 1;
      }
      dlsoda(f, &neq, y, &t, &tout, &itol, &rtol, &atol, &itask, &istate,
             &iopt, rwork, &lrw, iwork, &liw, 0, &jt, &rpar, &ipar);
      if (istate < 0) return;
      if (*restart) *jacobians += iwork[12];
    }
    if (!*restart) *jacobians = iwork[12];
  }
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &end);
  *seconds = ((end.tv_sec - start.tv_sec) +
              1e-9 * (end.tv_nsec - start.tv_nsec)) / *calls;
  *rhs = (int)evaluations;
}
