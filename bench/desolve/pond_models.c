/* deSolve's Fortran LSODA (dlsoda_ in deSolve.so, called straight from C,
   no R in between) on the one-layer (oecd_308_A) and four-layer
   (oecd_308_D) water-sediment equations, written from the models' equations
   in the same arithmetic as the plug-ins.

   As in the plug-ins, sorption, layer geometry, layer rates and transfer
   coefficients are derived from the parameters once per parameter set, not
   per evaluation: qovrun's models derive them when a parameter changes, and
   the benchmark keeps its parameters, so neither side pays them in the
   timed evaluations.

   Usage: pond_lsoda deSolve.so pond_points.txt point model batches seconds
     model 0: one layer (8 states), 1: four layers (14 states).
   One evaluation: days 0-2-8-21-55-105 from Pw 97.85, atol 1e-6, rtol 0,
   internally generated full Jacobian (jt 2), as qovrun's layouts integrate.
   "single": one LSODA call over all days, continued from day to day as
   deSolve's lsoda() does; "restarted": one fresh call per interval, as
   qovrun steps a run. Batches of evaluations lasting about `seconds` each,
   single and restarted by turns; prints the CPU microseconds per evaluation
   of the fastest batch of each, then the right-hand sides and Jacobians of
   one evaluation of each:
     single_us restarted_us single_rhs restarted_rhs single_jac restarted_jac
*/
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double parms[15];
static long evaluations = 0;

static const char *const names[15] = {
    "kwpm", "kspm", "kspn", "ksmn", "kwmc", "ksmc", "Koc", "dKoc",
    "focsed", "D_p", "D_m", "theta", "Zwc", "Zs", "dkaer"};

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

/* y: Pw Mw Ps Ms CO2 NER Ps0 Ms0 */
static void onelayer(int *neq, double *t, double *y, double *ydot,
                     double *yout, int *ip) {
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
static void fourlayer(int *neq, double *t, double *y, double *ydot,
                      double *yout, int *ip) {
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

typedef void (*PondRhs)(int *, double *, double *, double *, double *,
                        int *);
typedef void (*Dlsoda)(PondRhs, int *, double *, double *, double *, int *,
                       double *, double *, int *, int *, int *, double *,
                       int *, int *, int *, void (*)(void), int *, double *,
                       int *);

static Dlsoda dlsoda;
static PondRhs rhs;
static int neq;

/* One evaluation; the Jacobians it formed, or -1 when LSODA failed. */
static int evaluate(int restart) {
  static const double days[6] = {0, 2, 8, 21, 55, 105};
  static double rwork[22 + 14 * 23];
  static int iwork[20 + 14];
  int itol = 1, itask = 1, iopt = 0, jt = 2, ipar = 0;
  int lrw = 22 + neq * (neq + 9 > 16 ? neq + 9 : 16), liw = 20 + neq;
  double rtol = 0.0, atol = 1e-6, rpar = 0.0, y[14];
  int jacobians = 0, istate = 1;
  for (int i = 0; i < neq; ++i) y[i] = i == 0 ? 97.85 : 0.0;
  for (int k = 1; k < 6; ++k) {
    double t = days[k - 1], tout = days[k];
    if (restart) istate = 1;
    dlsoda(rhs, &neq, y, &t, &tout, &itol, &rtol, &atol, &itask, &istate,
           &iopt, rwork, &lrw, iwork, &liw, 0, &jt, &rpar, &ipar);
    if (istate < 0) return -1;
    if (restart) jacobians += iwork[12];
  }
  return restart ? jacobians : iwork[12];
}

static double cpuSeconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec + 1e-9 * now.tv_nsec;
}

/* CPU seconds per evaluation of a batch of `calls` evaluations. */
static double batch(int restart, long calls) {
  const double start = cpuSeconds();
  for (long c = 0; c < calls; ++c) evaluate(restart);
  return (cpuSeconds() - start) / calls;
}

/* The parameters of one row of the points file, by the header's names. */
static int readPoint(const char *file, const char *point) {
  FILE *in = fopen(file, "r");
  char line[4096], *header[64];
  int columns = 0, found = 0;
  static char headerLine[4096];
  if (!in) return 0;
  while (!found && fgets(line, sizeof line, in)) {
    if (line[0] == '#' || line[0] == '\n') continue;
    char *save = 0, *field = strtok_r(line, " \t\n", &save);
    if (!field) continue;
    if (strcmp(field, "point") == 0) {
      strcpy(headerLine, line + strlen(field) + 1);
      char *s2 = 0;
      for (char *n = strtok_r(headerLine, " \t\n", &s2); n && columns < 64;
           n = strtok_r(0, " \t\n", &s2))
        header[columns++] = n;
      continue;
    }
    if (strcmp(field, point) != 0) continue;
    int set = 0;
    for (int c = 0; c < columns; ++c) {
      field = strtok_r(0, " \t\n", &save);
      if (!field) break;
      for (int p = 0; p < 15; ++p)
        if (strcmp(header[c], names[p]) == 0) {
          parms[p] = atof(field);
          ++set;
        }
    }
    found = set == 15;
  }
  fclose(in);
  return found;
}

int main(int argc, char **argv) {
  if (argc != 7) {
    fprintf(stderr, "usage: %s deSolve.so points point model batches "
                    "seconds\n", argv[0]);
    return 2;
  }
  void *library = dlopen(argv[1], RTLD_NOW);
  dlsoda = library ? (Dlsoda)dlsym(library, "dlsoda_") : 0;
  if (!dlsoda) {
    fprintf(stderr, "no dlsoda_ in %s\n", argv[1]);
    return 1;
  }
  if (!readPoint(argv[2], argv[3])) {
    fprintf(stderr, "no point %s in %s\n", argv[3], argv[2]);
    return 1;
  }
  const int model = atoi(argv[4]);
  rhs = model == 0 ? onelayer : fourlayer;
  neq = model == 0 ? 8 : 14;
  derive();

  int jacobians[2];
  long counts[2];
  for (int restart = 0; restart < 2; ++restart) {
    evaluations = 0;
    jacobians[restart] = evaluate(restart);
    counts[restart] = evaluations;
    if (jacobians[restart] < 0) {
      fprintf(stderr, "LSODA failed\n");
      return 1;
    }
  }
  /* Batch size from a first estimate, then the fastest batch of each. */
  const int batches = atoi(argv[5]);
  const double seconds = atof(argv[6]);
  const double estimate = batch(0, 100);
  long calls = (long)(seconds / estimate);
  if (calls < 10) calls = 10;
  double best[2] = {1e30, 1e30};
  for (int b = 0; b < batches; ++b)
    for (int restart = 0; restart < 2; ++restart) {
      const double t = batch(restart, calls);
      if (t < best[restart]) best[restart] = t;
    }
  printf("%.3f %.3f %ld %ld %d %d\n", 1e6 * best[0], 1e6 * best[1],
         counts[0], counts[1], jacobians[0], jacobians[1]);
  return 0;
}
