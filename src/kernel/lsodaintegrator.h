// LSODA: variable-step, variable-order integration of one model over one
// interval, switching automatically between the nonstiff Adams methods and
// the stiff BDF methods (Petzold/Hindmarsh, ODEPACK).
//
// The routines keep the structure of the published algorithm: every array is
// indexed from 1, and the working state that the published routines keep in
// static storage lives in this object, so two integrations share nothing.
// The system makes one lsoda() call per object (see solve1Step()).
#ifndef QOV_KERNEL_LSODAINTEGRATOR_H_
#define QOV_KERNEL_LSODAINTEGRATOR_H_

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "stepfault.h"

class QovModel;

// Arrays that outlive one integrator: a model keeps one, so that stepping it
// interval after interval allocates nothing once they have its size. Every
// integration zeroes what it uses, so nothing carries over.
struct QovLSODAWorkspace {
  std::vector<double> history;    // yh, wm, ewt, savf, acor, rate copy
  std::vector<int> pivots;        // ipvt
  std::vector<double> arguments;  // y, rtol, atol of solve1Step
};

class QovLSODAIntegrator {
 public:
  QovLSODAIntegrator() = default;
  QovLSODAIntegrator(const QovLSODAIntegrator&) = delete;
  QovLSODAIntegrator& operator=(const QovLSODAIntegrator&) = delete;

  // Takes the work arrays from 'workspace' (not owned; it must outlive the
  // integrator) instead of allocating its own.
  void useWorkspace(QovLSODAWorkspace* workspace) { reused = workspace; }

  // Integrates all variables of the model (state and flux, in definition
  // order) from t0 to t1 with the absolute tolerance 'accuracy' and writes
  // the result back; a flux variable ends with its mean rate over the
  // interval. True when lsoda ends with a positive istate.
  bool solve1Step(QovModel* model, double t0, double t1, double accuracy);

  // The published driver. y, rtol and atol are indexed 1 … neq; the optional
  // inputs are plain arguments and are read only when iopt is 1.
  void lsoda(int neq, double* y, double* t, double tout, int itol,
             double* rtol, double* atol, int itask, int* istate, int iopt,
             int jt, int ml, int mu, int ixpr, int mxstep, int mxhnil,
             int mxordn, int mxords, double tcrit, double h0, double hmax,
             double hmin);

  // Right-hand side through the model; y and ydot are indexed 1 … neq.
  void f(int neq, double t, double* y, double* ydot);

  // Jacobians formed (and factored) by the last call.
  int jacobianEvaluations() const { return nje; }

  // How the last solve1Step() ended: its fault (kNone on success), the
  // time reached and the steps taken.
  const QovStepOutcome& outcome() const { return result; }

 private:
  // Driver pieces.
  bool allocateVectors(int neq);
  void setVectors(double* values, size_t yhSize, size_t wmSize,
                  int* pivotValues);
  void freevectors();
  void judge(int neq, int istate, double t, double t1, const double* y);
  static QovStepFault faultOfState(int istate);
  void terminate(int* istate);
  void terminate2(double* y, double* t);
  void successreturn(double* y, double* t, int itask, bool ihit,
                     double tcrit, int* istate);
  bool interpolateToTout(int itask, double tout, double* y, double* t,
                         int* istate);
  double unsquaredFirstStep(double tol, double w0, const double* ydot) const;

  // One step and its parts.
  void stoda(int neq, double* y);
  int correction(double* y, double pnorm, double* del, double* delp, int* m);
  const double* trialRates(double t);
  bool corfailure(double told);
  void prja();
  void solsy(double* x);
  void cfode(int meth);
  int inverseWeights(int itol, const double* rtol, const double* atol,
                     const double* ycur);
  void intdy(double t, int k, double* dky, int* iflag);
  void scaleh(double* rh, double* pdh);
  void methodswitch(double dsm, double pnorm, double* pdh, double* rh);
  double sameOrderFactor(double dsm);
  double switchFactorBound(double constantPower) const;
  int orderswitch(double rhup, double dsm, double* pdh, double* rh);
  void endstoda();
  void resetcoeff();
  void predict();
  void applyCorrection();
  void retract();

  // Weighted max-norm max |v_i| * w_i (w holds inverse weights), two
  // components at a time (two running maxima); the maximum does not depend
  // on the grouping (NaN terms are skipped either way).
  static double vmnorm(int n, const double* v, const double* w) {
    Pair largest = {0.0, 0.0};
    int i = 1;
    for (; i < n; i += 2) {
      const Pair term = magnitude(pairAt(v + i)) * pairAt(w + i);
      largest = largest < term ? term : largest;
    }
    double norm = std::max(largest[0], largest[1]);
    if (i == n) norm = std::max(norm, std::fabs(v[i]) * w[i]);
    return norm;
  }
  // vmnorm into *norm when every v_i is finite; false (and *norm not
  // meaningful) when one is not.
  static bool finiteNorm(int n, const double* v, const double* w,
                         double* norm) {
    const Pair limit = {kLargest, kLargest};
    Pair largest = {0.0, 0.0};
    Mask finite = {-1, -1};
    int i = 1;
    for (; i < n; i += 2) {
      const Pair size = magnitude(pairAt(v + i));
      finite &= size <= limit;
      const Pair term = size * pairAt(w + i);
      largest = largest < term ? term : largest;
    }
    *norm = std::max(largest[0], largest[1]);
    bool allFinite = finite[0] != 0 && finite[1] != 0;
    if (i == n) {
      allFinite = allFinite && std::fabs(v[i]) <= kLargest;
      *norm = std::max(*norm, std::fabs(v[i]) * w[i]);
    }
    return allFinite;
  }
  static bool allFinite(int n, const double* v) {
    bool finite = true;
    for (int i = 1; i <= n; ++i) finite = finite & std::isfinite(v[i]);
    return finite;
  }
  double fnorm(int n, const double* a, const double* w) const;

  // LINPACK and BLAS, 1-based. A matrix is stored by columns: element (i, j)
  // is a[j * lda + i].
  static void dgefa(double* a, int lda, int n, int* ipvt, int* info);
  static void dgesl(const double* a, int lda, int n, const int* ipvt,
                    double* b, int job);
  static void daxpy(int n, double da, const double* dx, int incx, double* dy,
                    int incy);
  static double ddot(int n, const double* dx, int incx, const double* dy,
                     int incy);
  static void dscal(int n, double da, double* dx, int incx);
  static int idamax(int n, const double* dx, int incx);

  // Row j (1 … lenyh) of the Nordsieck history, indexed 1 … n.
  double* yhRow(int j) { return yh + j * (nyh + 1); }
  const double* yhRow(int j) const { return yh + j * (nyh + 1); }

  static constexpr double kLargest = std::numeric_limits<double>::max();
  // Two adjacent components, and lane masks of their comparisons.
  typedef double Pair __attribute__((vector_size(16)));
  typedef long long Mask __attribute__((vector_size(16)));
  static Pair pairAt(const double* p) {
    Pair value;
    std::memcpy(&value, p, sizeof value);
    return value;
  }
  static Pair magnitude(Pair value) {
    const Mask noSign = {0x7fffffffffffffffLL, 0x7fffffffffffffffLL};
    return reinterpret_cast<Pair>(reinterpret_cast<Mask>(value) & noSign);
  }

  QovModel* model = nullptr;
  // Where the corrector puts its iterates for the model to read (indexed
  // from 0): the model's own variables when they lie in one block in
  // definition order (trialInModel), else y + 1, handed over per
  // evaluation. modelRates: the model's derivative slots when they lie in
  // variable order, else null (rates are then copied into rateCopy).
  double* trial = nullptr;
  bool trialInModel = false;
  const double* modelRates = nullptr;
  void bindTrial(double* y);

  // Driver state.
  int illin = 0;
  int ntrep = 0;
  int init = 0;
  int ixpr = 0;
  int mxstep = 0;
  int mxhnil = 0;
  int mxordn = 0;
  int mxords = 0;
  double hmin = 0.0;
  double hmxi = 0.0;
  int nhnil = 0;
  int nslast = 0;
  int jtyp = 0;
  int mused = 0;
  double tsw = 0.0;
  // Diagnostics on too much accuracy and on t + h = t; always off here.
  bool prfl = false;
  // Why the call failed, where istate alone does not tell; and the outcome
  // of solve1Step().
  QovStepFault fault = QovStepFault::kNone;
  QovStepOutcome result;

  // Step state.
  double ccmax = 0.0;
  double el0 = 0.0;
  double h = 0.0;
  double hu = 0.0;
  double rc = 0.0;
  double tn = 0.0;
  int ierpj = 0;
  int iersl = 0;
  int jcur = 0;
  int jstart = 0;
  int kflag = 0;
  int l = 0;
  int meth = 0;
  int miter = 0;
  int maxord = 0;
  int maxcor = 0;
  int msbp = 0;
  int mxncf = 0;
  int n = 0;
  int nq = 0;
  int nst = 0;
  int nfe = 0;
  int nje = 0;
  int nqu = 0;
  double pdnorm = 0.0;
  double conit = 0.0;
  double crate = 0.0;
  double hold = 0.0;
  double rmax = 0.0;
  int ialth = 0;
  int ipup = 0;
  int lmax = 0;
  int nslp = 0;
  double pdest = 0.0;
  double pdlast = 0.0;
  double ratio = 0.0;
  int icount = 0;
  // The last step factor of sameOrderFactor() and what it was computed from.
  double factorError = 0.0;
  int factorL = 0;
  double factor = 0.0;
  double factorPower = 0.0;  // dsm^(1/l) of that factor
  // Relative slack of switchFactorBound().
  static constexpr double kBoundMargin = 1e-9;
  int irflag = 0;
  int ncf = 0;

  // Coefficients of the current method: el[1 … l]; elco[nq][1 … nq + 1]
  // and tesco[nq][1 … 3] point into the method's table, computed once per
  // process. cm1 and cm2: the error constants of the Adams (by order 1 … 12)
  // and BDF (1 … 5) methods, for the method switch.
  double el[14] = {};
  const double (*elco)[14] = nullptr;
  const double (*tesco)[4] = nullptr;
  const double* cm1 = nullptr;
  const double* cm2 = nullptr;
  // By order 1 … 5, the ratio of the current method's error constant to the
  // other family's, to the power 1/(order + 1).
  const double* switchPowers = nullptr;
  // Maximum orders of the Adams and BDF methods, and the Adams stability
  // limits by order.
  static constexpr int mord[3] = {0, 12, 5};
  static constexpr double sm1[13] = {0.0,  0.5,  0.575, 0.55, 0.45,
                                     0.35, 0.25, 0.2,   0.15, 0.1,
                                     0.075, 0.05, 0.025};

  // Working arrays, allocated (zeroed) by a first lsoda() call and kept until
  // the object goes, so that continuation calls find them: the history yh
  // (rows 1 … lenyh), the iteration matrix wm (columns 1 … nyh), ewt (inverse
  // error weights), savf, acor and the pivots ipvt, all indexed from 1.
  std::unique_ptr<double[]> workspace;
  std::unique_ptr<int[]> pivots;
  QovLSODAWorkspace* reused = nullptr;
  double* yh = nullptr;
  double* wm = nullptr;
  double* ewt = nullptr;
  double* savf = nullptr;
  double* acor = nullptr;
  double* rateCopy = nullptr;
  int* ipvt = nullptr;
  int nyh = 0;
  int lenyh = 0;
};

#endif  // QOV_KERNEL_LSODAINTEGRATOR_H_
