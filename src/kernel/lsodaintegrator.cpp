// LSODA, written from the published algorithm (Petzold, Hindmarsh: ODEPACK).
// Labels of the published routines are mentioned where the control flow
// joins, to keep the correspondence visible.
#include "lsodaintegrator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "model.h"

namespace {

// Unit roundoff 2^-52 and its square root 2^-26.
const double kEta = 2.220446049250313e-16;
const double kSqrtEta = 1.4901161193847656e-08;

const int kDefaultMaxSteps = 500;

}  // namespace

// ---------------------------------------------------------------------------
// Entry point of the model step

bool QovLSODAIntegrator::solve1Step(QovModel* target, double t0, double t1,
                                    double accuracy) {
  illin = 0;
  ntrep = 0;
  init = 0;
  ixpr = 0;
  prfl = false;
  fault = QovStepFault::kNone;
  result = QovStepOutcome();
  model = target;
  if (model == nullptr) return true;

  const int neq = model->numAllVariables();
  const int size = neq + 1;
  const size_t argumentSize = 3 * static_cast<size_t>(size);
  std::unique_ptr<double[]> arrays;
  double* y = nullptr;
  if (reused != nullptr) {
    if (reused->arguments.size() < argumentSize)
      reused->arguments.resize(argumentSize);
    y = reused->arguments.data();
  } else {
    arrays.reset(new double[argumentSize]);
    y = arrays.get();
  }
  double* rtol = y + size;
  double* atol = rtol + size;

  // Flux variables are integrated from 0: their integral over the interval.
  y[0] = 0.0;
  for (int i = 0; i < neq; ++i)
    y[i + 1] = model->isFluxVariable(i) ? 0.0 : model->variableValue(i);
  for (int k = 0; k < size; ++k) {
    rtol[k] = 0.0;
    atol[k] = k == 0 ? 0.0 : accuracy;
  }

  double t = t0;
  int istate = 1;
  lsoda(neq, y, &t, t1, 2, rtol, atol, 1, &istate, 0, 2, 0, 0, 0, 0, 0, 0, 0,
        0.0, 0.0, 0.0, 0.0);

  // A flux variable leaves its mean rate over the whole interval.
  const double length = t1 - t0;
  for (int i = 0; i < neq; ++i)
    if (model->isFluxVariable(i)) y[i + 1] /= length;
  model->readVariables(y + 1, neq);
  judge(neq, istate, t, t1, y);
  return result.fault == QovStepFault::kNone;
}

// The step succeeded only if the driver reached t1 with a finite state. It
// can end "successfully" on a state that is no number (a right-hand side
// that turned NaN, for instance a zero volume).
void QovLSODAIntegrator::judge(int neq, int istate, double t, double t1,
                               const double* y) {
  if (fault == QovStepFault::kNone) {
    if (istate <= 0)
      fault = faultOfState(istate);
    else if (t != t1)
      fault = QovStepFault::kNotReached;
    else if (!allFinite(neq, y))
      fault = QovStepFault::kNotFinite;
  }
  result.fault = fault;
  result.target = t1;
  result.reached = t;
  result.steps = nst;
}

QovStepFault QovLSODAIntegrator::faultOfState(int istate) {
  switch (istate) {
    case -1:
      return QovStepFault::kTooManySteps;
    case -2:
      return QovStepFault::kTooMuchAccuracy;
    case -4:
      return QovStepFault::kErrorTests;
    case -5:
      return QovStepFault::kConvergence;
    case -6:
      return QovStepFault::kBadWeight;
    default:
      return QovStepFault::kIllegalInput;
  }
}

void QovLSODAIntegrator::bindTrial(double* y) {
  trialInModel = false;
  trial = y + 1;
  modelRates = nullptr;
  if (model == nullptr || n != model->numAllVariables()) return;
  double* block = model->variableBlock();
  if (block != nullptr) {
    trialInModel = true;
    trial = block;
  }
  modelRates = model->slotBlock();
}

void QovLSODAIntegrator::f(int neq, double t, double* y, double* ydot) {
  if (neq == 0) return;
  model->readVariables(y + 1, neq);
  model->modelFunction(t);
  model->copyDerivatives(ydot + 1, neq);
}

// ---------------------------------------------------------------------------
// Driver

void QovLSODAIntegrator::lsoda(int neq, double* y, double* t, double tout,
                               int itol, double* rtol, double* atol,
                               int itask, int* istate, int iopt, int jt,
                               int ml, int mu, int ixpr, int mxstep,
                               int mxhnil, int mxordn, int mxords,
                               double tcrit, double h0, double hmax,
                               double hmin) {
  // Block A: the call's mode.
  if (*istate < 1 || *istate > 3) {
    printf("lsoda -- illegal istate = %d\n", *istate);
    terminate(istate);
    return;
  }
  if (itask < 1 || itask > 5) {
    printf("lsoda -- illegal itask = %d\n", itask);
    terminate(istate);
    return;
  }
  if (init == 0 && (*istate == 2 || *istate == 3)) {
    printf("lsoda -- istate > 1 but lsoda not initialized\n");
    terminate(istate);
    return;
  }
  if (*istate == 1) {
    init = 0;
    if (tout == *t) {
      ntrep++;
      if (ntrep < 5) return;
      printf("lsoda -- repeated calls with istate = 1 and tout = t");
      printf("         run aborted.. apparent infinite loop\n");
      return;
    }
    ntrep = 0;
  }

  // Block B: inputs of the first call and of a call with changed options.
  if (*istate == 1 || *istate == 3) {
    if (neq <= 0) {
      printf("lsoda -- neq = %d is less than 1\n", neq);
      fault = QovStepFault::kNoVariables;
      terminate(istate);
      return;
    }
    if (*istate == 3 && neq > n) {
      printf("lsoda -- istate = 3 and neq increased\n");
      terminate(istate);
      return;
    }
    n = neq;
    if (itol < 1 || itol > 4) {
      printf("lsoda -- itol = %d illegal\n", itol);
      terminate(istate);
      return;
    }
    if (iopt < 0 || iopt > 1) {
      printf("lsoda -- iopt = %d illegal\n", iopt);
      terminate(istate);
      return;
    }
    if (jt == 3 || jt < 1 || jt > 5) {
      printf("lsoda -- jt = %d illegal\n", jt);
      terminate(istate);
      return;
    }
    jtyp = jt;
    if (jt > 2) {
      if (ml < 0 || ml >= n) {
        printf("lsoda -- ml = %d not between 1 and neq\n", ml);
        terminate(istate);
        return;
      }
      if (mu < 0 || mu >= n) {
        printf("lsoda -- mu = %d not between 1 and neq\n", mu);
        terminate(istate);
        return;
      }
    }
    if (iopt == 0) {
      this->ixpr = 0;
      this->mxstep = kDefaultMaxSteps;
      this->mxhnil = -1;
      hmxi = 0.0;
      this->hmin = 0.0;
      if (*istate == 1) {
        h0 = 0.0;
        this->mxordn = mord[1];
        this->mxords = mord[2];
      }
    } else {
      if (ixpr < 0 || ixpr > 1) {
        printf("lsoda -- ixpr = %d is illegal\n", ixpr);
        terminate(istate);
        return;
      }
      this->ixpr = ixpr;
      if (mxstep < 0) {
        printf("lsoda -- mxstep < 0\n");
        terminate(istate);
        return;
      }
      this->mxstep = mxstep == 0 ? kDefaultMaxSteps : mxstep;
      if (mxhnil < 0) {
        printf("lsoda -- mxhnil < 0\n");
        terminate(istate);
        return;
      }
      this->mxhnil = mxhnil;
      if (*istate == 1) {
        if (mxordn < 0) {
          printf("lsoda -- mxordn = %d is less than 0", mxordn);
          terminate(istate);
          return;
        }
        this->mxordn = std::min(mxordn == 0 ? 100 : mxordn, mord[1]);
        if (mxords < 0) {
          printf("lsoda -- mxords = %d is less than 0", mxords);
          terminate(istate);
          return;
        }
        this->mxords = std::min(mxords == 0 ? 100 : mxords, mord[2]);
        if ((tout - *t) * h0 < 0.0) {
          printf("lsoda -- tout = %g behind t = %g\n", tout, *t);
          printf("         integration direction is given by %g\n", h0);
          terminate(istate);
          return;
        }
      }
      if (hmax < 0.0) {
        printf("lsoda -- hmax < 0.\n");
        terminate(istate);
        return;
      }
      hmxi = hmax > 0.0 ? 1.0 / hmax : 0.0;
      if (hmin < 0.0) {
        printf("lsoda -- hmin < 0.\n");
        terminate(istate);
        return;
      }
      this->hmin = hmin;
    }
    // Tolerances by the itol convention: scalar or one per component.
    double rtoli = rtol[1];
    double atoli = atol[1];
    for (int i = 1; i <= n; ++i) {
      if (itol >= 3) rtoli = rtol[i];
      if (itol == 2 || itol == 4) atoli = atol[i];
      if (rtoli < 0.0) {
        printf("lsoda -- rtol = %g is less than 0.\n", rtoli);
        terminate(istate);
        return;
      }
      if (atoli < 0.0) {
        printf("lsoda -- atol = %g is less than 0.\n", atoli);
        terminate(istate);
        return;
      }
    }
  }

  if (*istate == 1) {
    // Block C: first call. Arrays, initial derivative, weights, first step.
    if (!allocateVectors(neq)) {
      fault = QovStepFault::kNoMemory;
      terminate(istate);
      return;
    }
    if (itask == 4 || itask == 5) {
      if ((tcrit - tout) * (tout - *t) < 0.0) {
        printf("lsoda -- itask = 4 or 5 and tcrit behind tout\n");
        terminate(istate);
        return;
      }
      if (h0 != 0.0 && (*t + h0 - tcrit) * h0 > 0.0) h0 = tcrit - *t;
    }
    jstart = 0;
    nhnil = 0;
    nst = 0;
    nje = 0;
    nslast = 0;
    hu = 0.0;
    nqu = 0;
    mused = 0;
    miter = 0;
    ccmax = 0.3;
    maxcor = 3;
    msbp = 20;
    mxncf = 10;
    meth = 1;
    tn = *t;
    tsw = *t;
    maxord = this->mxordn;

    double* yh1 = yhRow(1);
    double* yh2 = yhRow(2);
    f(neq, *t, y, yh2);
    nfe = 1;
    for (int i = 1; i <= n; ++i) yh1[i] = y[i];
    nq = 1;
    h = 1.0;
    const int badWeight = inverseWeights(itol, rtol, atol, yh1);
    if (badWeight != 0) {
      printf("lsoda -- ewt[%d] = %g <= 0.", badWeight, ewt[badWeight]);
      fault = QovStepFault::kBadWeight;
      terminate(istate);
      return;
    }

    if (h0 == 0.0) {
      // The published first-step rule: h0 from the tolerance and the size of
      // the initial derivative, bounded by the distance to tout.
      const double tdist = std::fabs(tout - *t);
      const double w0 = std::max(std::fabs(*t), std::fabs(tout));
      if (tdist < 2.0 * kEta * w0) {
        printf("lsoda -- tout too close to t to start integration \n");
        fault = QovStepFault::kIntervalTooShort;
        terminate(istate);
        return;
      }
      double tol = rtol[1];
      if (itol > 2)
        for (int i = 1; i <= n; ++i) tol = std::max(tol, rtol[i]);
      if (tol <= 0.0) {
        double atoli = atol[1];
        for (int i = 1; i <= n; ++i) {
          if (itol == 2 || itol == 4) atoli = atol[i];
          const double ayi = std::fabs(y[i]);
          if (ayi != 0.0) tol = std::max(tol, atoli / ayi);
        }
      }
      tol = std::max(tol, 100.0 * kEta);
      tol = std::min(tol, 0.001);
      double sum = vmnorm(n, yh2, ewt);
      sum = 1.0 / (tol * w0 * w0) + tol * sum * sum;
      h0 = std::isfinite(sum) ? 1.0 / std::sqrt(sum)
                              : unsquaredFirstStep(tol, w0, yh2);
      h0 = std::min(h0, tdist);
      if (!(h0 > 0.0)) {
        fault = QovStepFault::kNoFirstStep;
        terminate(istate);
        return;
      }
      h0 = std::copysign(h0, tout - *t);
    }
    const double rh = std::fabs(h0) * hmxi;
    if (rh > 1.0) h0 /= rh;
    h = h0;
    for (int i = 1; i <= n; ++i) yh2[i] *= h0;
  } else {
    // Block D: continuation call. Is tout already reached?
    nslast = nst;
    bool adjustForTcrit = false;
    switch (itask) {
      case 1:
        if ((tn - tout) * h >= 0.0) {
          int iflag = 0;
          intdy(tout, 0, y, &iflag);
          if (iflag != 0) {
            printf("lsoda -- trouble from intdy, itask = %d, tout = %g\n",
                   itask, tout);
            terminate(istate);
            return;
          }
          *t = tout;
          *istate = 2;
          illin = 0;
          return;
        }
        break;
      case 2:
        break;
      case 3: {
        const double tp = tn - hu * (1.0 + 100.0 * kEta);
        if ((tp - tout) * h > 0.0) {
          printf("lsoda -- itask = %d and tout behind tcur - hu\n", itask);
          terminate(istate);
          return;
        }
        if ((tn - tout) * h >= 0.0) {
          successreturn(y, t, itask, false, tcrit, istate);
          return;
        }
        break;
      }
      case 4:
        if ((tn - tcrit) * h > 0.0) {
          printf("lsoda -- itask = 4 or 5 and tcrit behind tcur\n");
          terminate(istate);
          return;
        }
        if ((tcrit - tout) * h < 0.0) {
          printf("lsoda -- itask = 4 or 5 and tcrit behind tout\n");
          terminate(istate);
          return;
        }
        if ((tn - tout) * h >= 0.0) {
          int iflag = 0;
          intdy(tout, 0, y, &iflag);
          if (iflag != 0) {
            printf("lsoda -- trouble from intdy, itask = %d, tout = %g\n",
                   itask, tout);
            terminate(istate);
            return;
          }
          *t = tout;
          *istate = 2;
          illin = 0;
          return;
        }
        adjustForTcrit = true;
        break;
      default:  // 5
        if ((tn - tcrit) * h > 0.0) {
          printf("lsoda -- itask = 4 or 5 and tcrit behind tcur\n");
          terminate(istate);
          return;
        }
        adjustForTcrit = true;
        break;
    }
    if (adjustForTcrit) {
      const double hmx = std::fabs(tn) + std::fabs(h);
      const bool ihit = std::fabs(tn - tcrit) <= 100.0 * kEta * hmx;
      if (ihit) {
        successreturn(y, t, itask, ihit, tcrit, istate);
        return;
      }
      const double tnext = tn + h * (1.0 + 4.0 * kEta);
      if ((tnext - tcrit) * h > 0.0) {
        h = (tcrit - tn) * (1.0 - 4.0 * kEta);
        if (*istate == 2) jstart = -2;
      }
    }
  }

  bindTrial(y);

  // Block E: the step loop. The first pass of a first call skips the step
  // limit and the weight update (the weights are fresh).
  // With rtol 0 a weight is its atol while its component is finite: the
  // weights are recomputed only when a component is not (or was not).
  bool fixedWeights = true;
  for (int i = 1; i <= (itol >= 3 ? n : 1); ++i)
    fixedWeights = fixedWeights && rtol[i] == 0.0;
  bool weightsAtTolerance = false;
  bool firstPass = *istate == 1;
  for (;;) {
    double ynorm = 0.0;
    if (firstPass) {
      ynorm = vmnorm(n, yhRow(1), ewt);
    } else {
      if (nst - nslast >= this->mxstep) {
        *istate = -1;
        terminate2(y, t);
        return;
      }
      if (!(weightsAtTolerance && finiteNorm(n, yhRow(1), ewt, &ynorm))) {
        const int badWeight = inverseWeights(itol, rtol, atol, yhRow(1));
        if (badWeight != 0) {
          printf("lsoda -- ewt[%d] = %g <= 0.\n", badWeight, ewt[badWeight]);
          *istate = -6;
          terminate2(y, t);
          return;
        }
        weightsAtTolerance = fixedWeights && allFinite(n, yhRow(1));
        ynorm = vmnorm(n, yhRow(1), ewt);
      }
    }
    firstPass = false;

    double tolsf = kEta * ynorm;
    if (tolsf > 0.01) {
      tolsf *= 200.0;
      if (nst == 0) {
        if (prfl) {
          printf("lsoda -- at start of problem, too much accuracy\n");
          printf("         requested for precision of machine,\n");
          printf("         suggested scaling factor = %g\n", tolsf);
        }
        fault = QovStepFault::kTooMuchAccuracy;
        terminate(istate);
        return;
      }
      if (prfl) {
        printf("lsoda -- at t = %g, too much accuracy requested\n", tn);
        printf("         for precision of machine, suggested\n");
        printf("         scaling factor = %g\n", tolsf);
      }
      *istate = -2;
      terminate2(y, t);
      return;
    }

    if (tn + h == tn) {
      nhnil++;
      if (nhnil <= this->mxhnil && prfl) {
        printf("lsoda -- warning..internal t = %g and h = %g are\n", tn, h);
        printf("         such that in the machine, t + h = t on the next step\n");
        printf("         solver will continue anyway.\n");
        if (nhnil == this->mxhnil) {
          printf("lsoda -- above warning has been issued %d times,\n", nhnil);
          printf("         it will not be issued again for this problem\n");
        }
      }
    }

    stoda(neq, y);

    if (kflag == -1) {  // repeated error-test failures
      *istate = -4;
      terminate2(y, t);
      return;
    }
    if (kflag == -2) {  // repeated convergence failures
      *istate = -5;
      terminate2(y, t);
      return;
    }

    init = 1;
    if (meth != mused) {
      tsw = tn;
      maxord = meth == 2 ? this->mxords : this->mxordn;
      jstart = -1;
      if (this->ixpr != 0) {
        if (meth == 2)
          printf("lsoda -- a switch to the stiff method has occurred\n");
        else
          printf("lsoda -- a switch to the nonstiff method has occurred\n");
        printf("         at t = %g, tentative step size h = %g, step nst = %d\n",
               tn, h, nst);
      }
    }

    switch (itask) {
      case 1:
        if ((tn - tout) * h < 0.0) continue;
        if (!interpolateToTout(itask, tout, y, t, istate)) return;
        *t = tout;
        *istate = 2;
        illin = 0;
        return;
      case 2:
        successreturn(y, t, itask, false, tcrit, istate);
        return;
      case 3:
        if ((tn - tout) * h >= 0.0) {
          successreturn(y, t, itask, false, tcrit, istate);
          return;
        }
        continue;
      case 4:
        if ((tn - tout) * h >= 0.0) {
          if (!interpolateToTout(itask, tout, y, t, istate)) return;
          *t = tout;
          *istate = 2;
          illin = 0;
          return;
        } else {
          const double hmx = std::fabs(tn) + std::fabs(h);
          const bool ihit = std::fabs(tn - tcrit) <= 100.0 * kEta * hmx;
          if (ihit) {
            successreturn(y, t, itask, ihit, tcrit, istate);
            return;
          }
          const double tnext = tn + h * (1.0 + 4.0 * kEta);
          if ((tnext - tcrit) * h <= 0.0) continue;
          h = (tcrit - tn) * (1.0 - 4.0 * kEta);
          if (jstart >= 0) jstart = -2;
          continue;
        }
      default: {  // 5
        const double hmx = std::fabs(tn) + std::fabs(h);
        const bool ihit = std::fabs(tn - tcrit) <= 100.0 * kEta * hmx;
        successreturn(y, t, itask, ihit, tcrit, istate);
        return;
      }
    }
  }
}

bool QovLSODAIntegrator::allocateVectors(int neq) {
  freevectors();
  lenyh = 1 + std::max(mxordn, mxords);
  nyh = neq;
  const size_t stride = static_cast<size_t>(nyh) + 1;
  // yh rows 1 … lenyh, wm columns 1 … nyh, then ewt, savf, acor and the
  // copy of the model's rates.
  const size_t yhSize = (static_cast<size_t>(lenyh) + 1) * stride;
  const size_t wmSize = stride * stride;
  const size_t total = yhSize + wmSize + 4 * stride;
  if (reused != nullptr) {
    // Not cleared: an integration writes every element before it reads it
    // (history rows as the order rises, the matrix and pivots whole at each
    // Jacobian, the weights, f values and corrections as a step needs them).
    if (reused->history.size() < total) reused->history.resize(total);
    if (reused->pivots.size() < stride) reused->pivots.resize(stride);
    setVectors(reused->history.data(), yhSize, wmSize, reused->pivots.data());
    return true;
  }
  workspace.reset(new (std::nothrow) double[total]());
  if (!workspace) {
    printf("lsoda -- insufficient memory for your problem (yh, lenyh=%d)\n",
           lenyh);
    return false;
  }
  pivots.reset(new (std::nothrow) int[stride]());
  if (!pivots) {
    printf("lsoda -- insufficient memory for your problem (ipvt, nyh=%d)\n",
           nyh);
    freevectors();
    return false;
  }
  setVectors(workspace.get(), yhSize, wmSize, pivots.get());
  return true;
}

void QovLSODAIntegrator::setVectors(double* values, size_t yhSize,
                                    size_t wmSize, int* pivotValues) {
  const size_t stride = static_cast<size_t>(nyh) + 1;
  yh = values;
  wm = yh + yhSize;
  ewt = wm + wmSize;
  savf = ewt + stride;
  acor = savf + stride;
  rateCopy = acor + stride;
  ipvt = pivotValues;
}

void QovLSODAIntegrator::freevectors() {
  workspace.reset();
  pivots.reset();
  yh = wm = ewt = savf = acor = rateCopy = nullptr;
  ipvt = nullptr;
}

// y := the history interpolated to tout, once a step has passed it. Should
// tout lie outside the last step (a step size that came to nothing), the
// call fails (istate -3) with y and t at the last step reached.
bool QovLSODAIntegrator::interpolateToTout(int itask, double tout, double* y,
                                           double* t, int* istate) {
  int iflag = 0;
  intdy(tout, 0, y, &iflag);
  if (iflag == 0) return true;
  printf("lsoda -- trouble from intdy, itask = %d, tout = %g\n", itask, tout);
  fault = QovStepFault::kNotReached;
  terminate2(y, t);
  *istate = -3;
  return false;
}

// The published first-step rule 1 / sqrt(1 / (tol w0^2) + tol |ydot|^2)
// where its squares overflow: as 1 / hypot(1 / (sqrt(tol) w0),
// sqrt(tol) |ydot|), the weighted norm taken with sqrt(tol) inside. 0 when
// even that overflows: the rates are too large (or infinite) to start.
double QovLSODAIntegrator::unsquaredFirstStep(double tol, double w0,
                                              const double* ydot) const {
  const double rootTol = std::sqrt(tol);
  double rates = 0.0;
  for (int i = 1; i <= n; ++i)
    rates = std::max(rates, std::fabs(ydot[i]) * (rootTol * ewt[i]));
  return 1.0 / std::hypot(1.0 / (rootTol * w0), rates);
}

// Illegal input: istate -3, y untouched. The fifth such exit of one object
// reports an apparent endless loop of the caller instead.
void QovLSODAIntegrator::terminate(int* istate) {
  if (illin == 4) {
    printf("lsoda -- repeated occurrence of illegal input\n");
    printf("         run aborted.. apparent infinite loop\n");
    return;
  }
  illin++;
  *istate = -3;
}

// A failed integration: y and t take the last step reached.
void QovLSODAIntegrator::terminate2(double* y, double* t) {
  const double* yh1 = yhRow(1);
  for (int i = 1; i <= n; ++i) y[i] = yh1[i];
  *t = tn;
  illin = 0;
}

void QovLSODAIntegrator::successreturn(double* y, double* t, int itask,
                                       bool ihit, double tcrit, int* istate) {
  const double* yh1 = yhRow(1);
  for (int i = 1; i <= n; ++i) y[i] = yh1[i];
  *t = tn;
  if ((itask == 4 || itask == 5) && ihit) *t = tcrit;
  *istate = 2;
  illin = 0;
}

// ---------------------------------------------------------------------------
// One step

void QovLSODAIntegrator::stoda(int neq, double* y) {
  kflag = 0;
  const double told = tn;
  ncf = 0;
  ierpj = 0;
  iersl = 0;
  jcur = 0;
  double delp = 0.0;
  double pdh = 0.0;
  double rh = 0.0;

  if (jstart == 0) {
    // First step: order 1 Adams; the switch constants of both families.
    lmax = maxord + 1;
    nq = 1;
    l = 2;
    ialth = 2;
    rmax = 10000.0;
    rc = 0.0;
    el0 = 1.0;
    crate = 0.7;
    hold = h;
    nslp = 0;
    ipup = miter;
    icount = 20;
    irflag = 0;
    pdest = 0.0;
    pdlast = 0.0;
    ratio = 5.0;
    cfode(1);
    resetcoeff();
  } else if (jstart < 0) {
    // -1: the method changed (or options did); -2: only h changed.
    if (jstart == -1) {
      ipup = miter;
      lmax = maxord + 1;
      if (ialth == 1) ialth = 2;
      if (meth != mused) {
        cfode(meth);
        ialth = l;
        resetcoeff();
      }
    }
    if (h != hold) {
      rh = h / hold;
      h = hold;
      scaleh(&rh, &pdh);
    }
  }

  for (;;) {
    // Label 200: predict by the Pascal triangle of the Nordsieck history.
    if (std::fabs(rc - 1.0) > ccmax) ipup = miter;
    if (nst >= nslp + msbp) ipup = miter;
    tn += h;
    predict();
    const double pnorm = vmnorm(n, yhRow(1), ewt);

    double del = 0.0;
    int m = 0;
    if (correction(y, pnorm, &del, &delp, &m) != 0) {
      if (!corfailure(told)) return;
      continue;
    }

    // Label 450: the corrector converged; the local error test.
    jcur = 0;
    const double dsm =
        (m == 0 ? del : vmnorm(n, acor, ewt)) / tesco[nq][2];
    if (dsm <= 1.0) {
      kflag = 0;
      nst++;
      hu = h;
      nqu = nq;
      mused = meth;
      applyCorrection();
      icount--;
      if (icount < 0) {
        methodswitch(dsm, pnorm, &pdh, &rh);
        if (meth != mused) {
          rh = std::max(rh, hmin / std::fabs(h));
          scaleh(&rh, &pdh);
          rmax = 10.0;
          endstoda();
          return;
        }
      }
      // Label 488: the usual step and order selection every few steps.
      ialth--;
      if (ialth == 0) {
        double rhup = 0.0;
        if (l != lmax) {
          const double* last = yhRow(lmax);
          for (int i = 1; i <= n; ++i) savf[i] = acor[i] - last[i];
          const double dup = vmnorm(n, savf, ewt) / tesco[nq][3];
          const double exup = 1.0 / (l + 1);
          rhup = 1.0 / (1.4 * std::pow(dup, exup) + 0.0000014);
        }
        const int orderflag = orderswitch(rhup, dsm, &pdh, &rh);
        if (orderflag != 0) {
          if (orderflag == 2) resetcoeff();
          rh = std::max(rh, hmin / std::fabs(h));
          scaleh(&rh, &pdh);
          rmax = 10.0;
        }
        endstoda();
        return;
      }
      if (ialth == 1 && l != lmax) {
        double* last = yhRow(lmax);
        for (int i = 1; i <= n; ++i) last[i] = acor[i];
      }
      endstoda();
      return;
    }

    // Label 500: the error test failed. Restore and retry with a smaller h
    // and perhaps a lower order.
    kflag--;
    tn = told;
    retract();
    rmax = 2.0;
    if (std::fabs(h) <= hmin * 1.00001) {
      kflag = -1;
      hold = h;
      jstart = 1;
      return;
    }
    if (kflag > -3) {
      const int orderflag = orderswitch(0.0, dsm, &pdh, &rh);
      if (orderflag == 2) resetcoeff();
      rh = std::max(rh, hmin / std::fabs(h));
      scaleh(&rh, &pdh);
      continue;
    }
    // Label 640: three or more failures. The history is assumed polluted:
    // restart at order 1 from a fresh derivative with h cut tenfold.
    if (kflag == -10) {
      kflag = -1;
      hold = h;
      jstart = 1;
      return;
    }
    rh = std::max(hmin / std::fabs(h), 0.1);
    h *= rh;
    const double* yh1 = yhRow(1);
    for (int i = 1; i <= n; ++i) y[i] = yh1[i];
    f(neq, tn, y, savf);
    nfe++;
    double* yh2 = yhRow(2);
    for (int i = 1; i <= n; ++i) yh2[i] = h * savf[i];
    ipup = miter;
    ialth = 5;
    if (nq != 1) {
      nq = 1;
      l = 2;
      resetcoeff();
    }
  }
}

namespace {

// Two adjacent components of a history row, added lane by lane.
typedef double QovPair __attribute__((vector_size(16)));

// The Pascal triangle of order NQ on every component: the same additions in
// the same order as row by row, but the history of two components at a time
// stays in registers (the rows of yh are 'stride' apart).
template <int NQ>
void pascalTriangle(double* yh, int stride, int n) {
  int i = 1;
  for (; i < n; i += 2) {
    QovPair c[NQ + 2];
    for (int j = 1; j <= NQ + 1; ++j)
      std::memcpy(&c[j], &yh[j * stride + i], sizeof(QovPair));
    for (int jb = 1; jb <= NQ; ++jb)
      for (int j = NQ - jb + 1; j <= NQ; ++j) c[j] += c[j + 1];
    for (int j = 1; j <= NQ; ++j)
      std::memcpy(&yh[j * stride + i], &c[j], sizeof(QovPair));
  }
  if (i == n) {
    double c[NQ + 2];
    for (int j = 1; j <= NQ + 1; ++j) c[j] = yh[j * stride + i];
    for (int jb = 1; jb <= NQ; ++jb)
      for (int j = NQ - jb + 1; j <= NQ; ++j) c[j] += c[j + 1];
    for (int j = 1; j <= NQ; ++j) yh[j * stride + i] = c[j];
  }
}

}  // namespace

// Multiplies the history by the Pascal triangle: the Taylor prediction of
// all derivatives at tn + h.
void QovLSODAIntegrator::predict() {
  const int stride = nyh + 1;
  switch (nq) {
    case 1: pascalTriangle<1>(yh, stride, n); break;
    case 2: pascalTriangle<2>(yh, stride, n); break;
    case 3: pascalTriangle<3>(yh, stride, n); break;
    case 4: pascalTriangle<4>(yh, stride, n); break;
    case 5: pascalTriangle<5>(yh, stride, n); break;
    case 6: pascalTriangle<6>(yh, stride, n); break;
    case 7: pascalTriangle<7>(yh, stride, n); break;
    case 8: pascalTriangle<8>(yh, stride, n); break;
    case 9: pascalTriangle<9>(yh, stride, n); break;
    case 10: pascalTriangle<10>(yh, stride, n); break;
    case 11: pascalTriangle<11>(yh, stride, n); break;
    default: pascalTriangle<12>(yh, stride, n); break;
  }
}

namespace {

// yh row j += el[j] * acor for rows 1 … L, two components at a time with
// acor and the coefficients held in registers; the same products and sums
// as row by row.
template <int L>
void correctHistory(double* yh, int stride, int n, const double* el,
                    const double* acor) {
  QovPair coefficient[L + 1];
  for (int j = 1; j <= L; ++j) coefficient[j] = QovPair{el[j], el[j]};
  int i = 1;
  for (; i < n; i += 2) {
    QovPair correction;
    std::memcpy(&correction, &acor[i], sizeof correction);
    double* target = yh + stride + i;
    for (int j = 1; j <= L; ++j, target += stride) {
      QovPair row;
      std::memcpy(&row, target, sizeof row);
      row += coefficient[j] * correction;
      std::memcpy(target, &row, sizeof row);
    }
  }
  if (i == n)
    for (int j = 1; j <= L; ++j) yh[j * stride + i] += el[j] * acor[i];
}

}  // namespace

void QovLSODAIntegrator::applyCorrection() {
  const int stride = nyh + 1;
  switch (l) {
    case 2: correctHistory<2>(yh, stride, n, el, acor); break;
    case 3: correctHistory<3>(yh, stride, n, el, acor); break;
    case 4: correctHistory<4>(yh, stride, n, el, acor); break;
    case 5: correctHistory<5>(yh, stride, n, el, acor); break;
    case 6: correctHistory<6>(yh, stride, n, el, acor); break;
    case 7: correctHistory<7>(yh, stride, n, el, acor); break;
    case 8: correctHistory<8>(yh, stride, n, el, acor); break;
    case 9: correctHistory<9>(yh, stride, n, el, acor); break;
    case 10: correctHistory<10>(yh, stride, n, el, acor); break;
    case 11: correctHistory<11>(yh, stride, n, el, acor); break;
    case 12: correctHistory<12>(yh, stride, n, el, acor); break;
    default: correctHistory<13>(yh, stride, n, el, acor); break;
  }
}

// Undoes the prediction (the inverse Pascal triangle).
void QovLSODAIntegrator::retract() {
  for (int jb = 1; jb <= nq; ++jb) {
    for (int j = nq - jb + 1; j <= nq; ++j) {
      double* row = yhRow(j);
      const double* next = yhRow(j + 1);
      for (int i = 1; i <= n; ++i) row[i] -= next[i];
    }
  }
}

namespace {

// The trial state is stored two components at a time, from its first: a
// model that loads its variables in pairs then finds each pair in one store
// (a load that spans two stores waits until both have landed).
inline void storePair(double* target, double first, double second) {
  const QovPair pair = {first, second};
  std::memcpy(target, &pair, sizeof pair);
}

// component(i, norm) for i = 1 … n, two at a time with two running maxima
// of the norm (as in vmnorm); the iterates it returns go into next (indexed
// from 0) in pairs. Returns the norm.
template <typename Component>
double correctorPass(int n, double* next, Component component) {
  double even = 0.0;
  double odd = 0.0;
  int i = 1;
  for (; i < n; i += 2) {
    const double first = component(i, even);
    storePair(next + i - 1, first, component(i + 1, odd));
  }
  if (i == n) next[i - 1] = component(i, even);
  return std::max(even, odd);
}

// One pass of the functional (Adams) iteration: with s = h f - yh2, the
// change s - acor (its weighted max-norm returned), acor = s and the next
// iterate yh1 + el1 s. kFirst: acor is still 0 (s - 0.0 is s). The same
// operations, in the same order, on every component as in the published
// loops.
template <bool kFirst>
double functionalPass(int n, double h, double el1, const double* rates,
                      const double* __restrict__ yh1,
                      const double* __restrict__ yh2,
                      const double* __restrict__ w, double* __restrict__ acor,
                      double* next) {
  return correctorPass(n, next, [&](int i, double& norm) {
    const double s = h * rates[i - 1] - yh2[i];
    const double change = kFirst ? s - 0.0 : s - acor[i];
    norm = std::max(norm, std::fabs(change) * w[i]);
    acor[i] = s;
    return yh1[i] + el1 * s;
  });
}

// After the Newton solve left the change in x: its norm is returned, acor
// grows by it and the next iterate is yh1 + el1 acor. x and next may be the
// same array (each pair is read before it is written).
template <bool kFirst>
double newtonUpdate(int n, double el1, const double* x,
                    const double* __restrict__ yh1,
                    const double* __restrict__ w, double* __restrict__ acor,
                    double* next) {
  return correctorPass(n, next, [&](int i, double& norm) {
    const double change = x[i];
    norm = std::max(norm, std::fabs(change) * w[i]);
    acor[i] = kFirst ? 0.0 + change : acor[i] + change;
    return yh1[i] + el1 * acor[i];
  });
}

}  // namespace

// The model's rates at the trial state (indexed from 0): its own slots when
// they lie in variable order, else a copy.
const double* QovLSODAIntegrator::trialRates(double t) {
  if (!trialInModel) model->readVariables(trial, n);
  model->modelFunction(t);
  if (modelRates != nullptr) return modelRates;
  model->copyDerivatives(rateCopy + 1, n);
  return rateCopy + 1;
}

// The corrector iteration: functional iteration for Adams (miter 0), chord
// Newton iteration with the difference Jacobian for BDF. Returns 0 when it
// converged, 1 when the step must be retried with a smaller h. The iterates
// go straight into the trial state, from which the model reads them.
int QovLSODAIntegrator::correction(double* y, double pnorm, double* del,
                                   double* delp, int* m) {
  const double* __restrict__ yh1 = yhRow(1);
  const double* __restrict__ yh2 = yhRow(2);
  for (;;) {
    // Label 220: f at the prediction; acor counts as 0 until the first pass.
    *m = 0;
    double rate = 0.0;
    *del = 0.0;
    // In pairs from the first component, as the passes below store it (not
    // by a block copy, whose wider stores a model's loads would wait for).
    int i = 1;
    for (; i < n; i += 2) storePair(trial + i - 1, yh1[i], yh1[i + 1]);
    if (i == n) trial[i - 1] = yh1[i];
    const double* rates = trialRates(tn);
    nfe++;
    if (ipup > 0) {
      // The Jacobian's columns are differences from f at the prediction.
      for (int i = 1; i <= n; ++i) savf[i] = rates[i - 1];
      rates = savf + 1;
      prja();
      ipup = 0;
      rc = 1.0;
      nslp = nst;
      crate = 0.7;
      if (ierpj != 0) return 1;
    }

    for (;;) {
      // Label 270.
      const double hh = h;
      const double el1 = el[1];
      if (miter == 0) {
        *del = *m == 0 ? functionalPass<true>(n, hh, el1, rates, yh1, yh2,
                                              ewt, acor, trial)
                       : functionalPass<false>(n, hh, el1, rates, yh1, yh2,
                                               ewt, acor, trial);
      } else {
        const double* __restrict__ const ac = acor;
        if (*m == 0) {
          for (int i = 1; i <= n; ++i)
            y[i] = hh * rates[i - 1] - (yh2[i] + 0.0);
        } else {
          for (int i = 1; i <= n; ++i)
            y[i] = hh * rates[i - 1] - (yh2[i] + ac[i]);
        }
        solsy(y);
        if (iersl != 0) break;
        *del = *m == 0 ? newtonUpdate<true>(n, el1, y, yh1, ewt, acor, trial)
                       : newtonUpdate<false>(n, el1, y, yh1, ewt, acor, trial);
      }

      // Label 400: convergence test. A change at roundoff level has
      // converged; otherwise Adams takes at least two iterations so that
      // the rate gives a Lipschitz estimate for the method switch.
      if (*del <= 100.0 * pnorm * kEta) return 0;
      if (*m != 0 || meth != 1) {
        if (*m != 0) {
          double rm = 1024.0;
          if (*del <= 1024.0 * *delp) rm = *del / *delp;
          rate = std::max(rate, rm);
          crate = std::max(0.2 * crate, rm);
        }
        const double dcon =
            *del * std::min(1.0, 1.5 * crate) / (tesco[nq][2] * conit);
        if (dcon <= 1.0) {
          pdest = std::max(pdest, rate / std::fabs(h * el[1]));
          if (pdest != 0.0) pdlast = pdest;
          return 0;
        }
      }
      // Label 405.
      (*m)++;
      if (*m == maxcor) break;
      if (*m >= 2 && *del > 2.0 * *delp) break;
      *delp = *del;
      rates = trialRates(tn);
      nfe++;
    }

    // Label 410: no convergence. With an old Jacobian try a fresh one first.
    if (miter == 0 || jcur == 1) return 1;
    ipup = miter;
  }
}

// Label 430: a convergence failure. Restores the history and quarters h;
// false when the step has to be given up (kflag -2).
bool QovLSODAIntegrator::corfailure(double told) {
  ncf++;
  rmax = 2.0;
  tn = told;
  retract();
  if (std::fabs(h) <= hmin * 1.00001 || ncf == mxncf) {
    kflag = -2;
    hold = h;
    jstart = 1;
    return false;
  }
  double rh = std::max(0.25, hmin / std::fabs(h));
  double pdh = 0.0;
  ipup = miter;
  scaleh(&rh, &pdh);
  return true;
}

// Labels 175–178: h times rh within rmax, hmax and, for Adams, the
// stability region; the history is rescaled accordingly.
void QovLSODAIntegrator::scaleh(double* rh, double* pdh) {
  *rh = std::min(*rh, rmax);
  *rh = *rh / std::max(1.0, std::fabs(h) * hmxi * *rh);
  if (meth == 1) {
    irflag = 0;
    *pdh = std::max(std::fabs(h) * pdlast, 0.000001);
    if (*rh * *pdh * 1.00001 >= sm1[nq]) {
      *rh = sm1[nq] / *pdh;
      irflag = 1;
    }
  }
  double r = 1.0;
  for (int j = 2; j <= l; ++j) {
    r *= *rh;
    double* row = yhRow(j);
    for (int i = 1; i <= n; ++i) row[i] *= r;
  }
  h *= *rh;
  rc *= *rh;
  ialth = l;
}

// Every 20 steps and then on every step until a switch: would the other
// family allow a step at least 'ratio' times larger (Adams → BDF), or as
// large (BDF → Adams)? On a switch meth, miter, nq, l and rh are set.
void QovLSODAIntegrator::methodswitch(double dsm, double pnorm, double* pdh,
                                      double* rh) {
  if (meth == 1) {
    // Above order 5 the problem is taken as nonstiff.
    if (nq > 5) return;
    double rh2 = 0.0;
    int nqm2 = 0;
    if (dsm <= 100.0 * pnorm * kEta || pdest == 0.0) {
      // Estimates polluted by roundoff: switch only if the step was
      // limited by stability, and then double h.
      if (irflag == 0) return;
      rh2 = 2.0;
      nqm2 = std::min(nq, mxords);
    } else {
      const double exsm = 1.0 / l;
      double rh1 = sameOrderFactor(dsm);
      double rh1it = 2.0 * rh1;
      *pdh = pdlast * std::fabs(h);
      if (*pdh * rh1 > 0.00001) rh1it = sm1[nq] / *pdh;
      rh1 = std::min(rh1, rh1it);
      if (nq > mxords) {
        nqm2 = mxords;
        const int lm2 = mxords + 1;
        const double exm2 = 1.0 / lm2;
        const double dm2 = vmnorm(n, yhRow(lm2 + 1), ewt) / cm2[mxords];
        rh2 = 1.0 / (1.2 * std::pow(dm2, exm2) + 0.0000012);
      } else {
        // A BDF factor that certainly stays below ratio rh1 decides
        // without its power.
        if (switchFactorBound(switchPowers[nq]) < ratio * rh1)
          return;
        const double dm2 = dsm * (cm1[nq] / cm2[nq]);
        rh2 = 1.0 / (1.2 * std::pow(dm2, exsm) + 0.0000012);
        nqm2 = nq;
      }
      if (rh2 < ratio * rh1) return;
    }
    *rh = rh2;
    icount = 20;
    meth = 2;
    miter = jtyp;
    pdlast = 0.0;
    nq = nqm2;
    l = nq + 1;
    return;
  }

  // BDF: would Adams do as well? Not if its step would be at roundoff level.
  if (mxordn >= nq) {
    // The step passed, so dsm <= 1: the Adams factor is at least its value
    // at dsm = 1, and the BDF factor at least 1 / (1.2 + 1.2e-6) (both
    // lowered by the margin). Where the Adams factor is certainly cut to its
    // stability limit and that limit is certainly too small, no power is
    // needed to see that the method stays.
    const double adams =
        (1.0 - kBoundMargin) / (1.2 * switchPowers[nq] + 0.0000012);
    const double bdf = (1.0 - kBoundMargin) / (1.2 + 0.0000012);
    *pdh = pdnorm * std::fabs(h);
    if (*pdh * adams > 0.00001) {
      const double rh1it = sm1[nq] / *pdh;
      if (rh1it < adams && rh1it * ratio < 5.0 * bdf) return;
    }
  }
  const double exsm = 1.0 / l;
  int nqm1 = 0;
  double exm1 = 0.0;
  double dm1 = 0.0;
  double rh1 = 0.0;
  if (mxordn < nq) {
    nqm1 = mxordn;
    const int lm1 = mxordn + 1;
    exm1 = 1.0 / lm1;
    dm1 = vmnorm(n, yhRow(lm1 + 1), ewt) / cm1[mxordn];
    rh1 = 1.0 / (1.2 * std::pow(dm1, exm1) + 0.0000012);
  } else {
    dm1 = dsm * (cm2[nq] / cm1[nq]);
    rh1 = 1.0 / (1.2 * std::pow(dm1, exsm) + 0.0000012);
    nqm1 = nq;
    exm1 = exsm;
  }
  double rh1it = 2.0 * rh1;
  *pdh = pdnorm * std::fabs(h);
  if (*pdh * rh1 > 0.00001) rh1it = sm1[nqm1] / *pdh;
  rh1 = std::min(rh1, rh1it);
  const double rh2 = sameOrderFactor(dsm);
  if (rh1 * ratio < 5.0 * rh2) return;
  const double alpha = std::max(0.001, rh1);
  dm1 *= std::pow(alpha, exm1);
  if (dm1 <= 1000.0 * kEta * pnorm) return;
  *rh = rh1;
  icount = 20;
  meth = 1;
  miter = 0;
  pdlast = 0.0;
  nq = nqm1;
  l = nq + 1;
}

// The step factor 1 / (1.2 dsm^(1/l) + 1.2e-6) at the current order. The
// method switch and the order selection of one step ask for the same one;
// the last is kept.
double QovLSODAIntegrator::sameOrderFactor(double dsm) {
  if (!(dsm == factorError && l == factorL)) {
    factorError = dsm;
    factorL = l;
    const double exsm = 1.0 / l;
    factorPower = std::pow(dsm, exsm);
    factor = 1.0 / (1.2 * factorPower + 0.0000012);
  }
  return factor;
}

// The other family's step factor 1 / (1.2 (dsm c)^(1/l) + 1.2e-6) from the
// last sameOrderFactor(): (dsm c)^(1/l) is dsm^(1/l) c^(1/l), computed
// otherwise, so only to within a few units in the last place. The bound is
// raised by kBoundMargin, far more than that: a comparison it passes with
// the margin, the exact factor passes too.
double QovLSODAIntegrator::switchFactorBound(double constantPower) const {
  return (1.0 + kBoundMargin) /
         (1.2 * (factorPower * constantPower) + 0.0000012);
}

// Labels 540–630: step factors for orders nq - 1, nq and nq + 1; picks the
// largest. Returns 0 to keep h and order (ialth set to 3), 1 to change h at
// the same order, 2 when the order changed (nq and l are already set; the
// caller resets the coefficients). rh receives the factor.
int QovLSODAIntegrator::orderswitch(double rhup, double dsm, double* pdh,
                                    double* rh) {
  double rhsm = sameOrderFactor(dsm);
  double rhdn = 0.0;
  if (nq != 1) {
    const double ddn = vmnorm(n, yhRow(l), ewt) / tesco[nq][1];
    const double exdn = 1.0 / nq;
    rhdn = 1.0 / (1.3 * std::pow(ddn, exdn) + 0.0000013);
  }
  if (meth == 1) {
    *pdh = std::max(std::fabs(h) * pdlast, 0.000001);
    if (l < lmax) rhup = std::min(rhup, sm1[l] / *pdh);
    rhsm = std::min(rhsm, sm1[nq] / *pdh);
    if (nq > 1) rhdn = std::min(rhdn, sm1[nq - 1] / *pdh);
    pdest = 0.0;
  }

  int newq = 0;
  if (rhsm >= rhup) {
    if (rhsm >= rhdn) {
      newq = nq;
      *rh = rhsm;
    } else {
      newq = nq - 1;
      *rh = rhdn;
      if (kflag < 0 && *rh > 1.0) *rh = 1.0;
    }
  } else if (rhup > rhdn) {
    // Label 590: raise the order if h grows by at least 10 percent.
    newq = l;
    *rh = rhup;
    if (*rh < 1.1) {
      ialth = 3;
      return 0;
    }
    const double r = el[l] / l;
    double* row = yhRow(newq + 1);
    for (int i = 1; i <= n; ++i) row[i] = acor[i] * r;
    nq = newq;
    l = nq + 1;
    return 2;
  } else {
    newq = nq - 1;
    *rh = rhdn;
    if (kflag < 0 && *rh > 1.0) *rh = 1.0;
  }

  // Label 620: a change below 10 percent is not worth it, unless Adams is
  // held back by its stability region.
  if (meth == 2 || *rh * *pdh * 1.00001 < sm1[newq]) {
    if (kflag == 0 && *rh < 1.1) {
      ialth = 3;
      return 0;
    }
  }
  if (kflag <= -2) *rh = std::min(*rh, 0.2);
  if (newq == nq) return 1;
  nq = newq;
  l = nq + 1;
  return 2;
}

// Label 700: h is remembered. (The published routine also scales acor into
// the local error estimate, an output nothing here reads: the next step's
// corrector starts acor afresh.)
void QovLSODAIntegrator::endstoda() {
  hold = h;
  jstart = 1;
}

// Label 150: coefficients of the current method and order.
void QovLSODAIntegrator::resetcoeff() {
  const double* ep1 = elco[nq];
  for (int i = 1; i <= l; ++i) el[i] = ep1[i];
  rc = rc * el[1] / el0;
  el0 = el[1];
  conit = 0.5 / (nq + 2);
}

// ---------------------------------------------------------------------------
// Jacobian, linear solve, coefficients, weights, interpolation

// P = I - h*el0*J with J by forward differences, one evaluation per column;
// then its LU factors. pdnorm keeps the norm of J for the method switch.
void QovLSODAIntegrator::prja() {
  nje++;
  ierpj = 0;
  jcur = 1;
  const double hl0 = h * el0;
  if (miter != 2) {
    printf("prja -- miter != 2\n");
    ierpj = 1;  // no matrix: treat as a failed factorisation
    return;
  }
  const int lda = nyh + 1;
  double fac = vmnorm(n, savf, ewt);
  double r0 = 1000.0 * std::fabs(h) * kEta * n * fac;
  if (r0 == 0.0) r0 = 1.0;
  // The trial state holds the prediction; one component at a time moves.
  for (int j = 1; j <= n; ++j) {
    const double yj = trial[j - 1];
    const double r = std::max(kSqrtEta * std::fabs(yj), r0 / ewt[j]);
    trial[j - 1] = yj + r;
    fac = -hl0 / r;
    const double* rates = trialRates(tn);
    double* column = wm + j * lda;
    for (int i = 1; i <= n; ++i) column[i] = (rates[i - 1] - savf[i]) * fac;
    trial[j - 1] = yj;
  }
  nfe += n;
  pdnorm = fnorm(n, wm, ewt) / std::fabs(hl0);
  for (int i = 1; i <= n; ++i) wm[i * lda + i] += 1.0;
  int ier = 0;
  dgefa(wm, lda, n, ipvt, &ier);
  if (ier != 0) ierpj = 1;
}

void QovLSODAIntegrator::solsy(double* x) {
  iersl = 0;
  if (miter != 2) {
    printf("solsy -- miter != 2\n");
    iersl = 1;
    return;
  }
  dgesl(wm, nyh + 1, n, ipvt, x, 0);
}

namespace {

struct QovMethodCoefficients {
  double elco[13][14];
  double tesco[13][4];
  double errorConstant[13];  // tesco[nq][2] * elco[nq][nq + 1]
};

// Coefficients of the Adams (meth 1, orders 1 … 12) or BDF (meth 2, orders
// 1 … 5) methods in Nordsieck form, with their error test constants.
QovMethodCoefficients computeCoefficients(int meth) {
  QovMethodCoefficients table = {};
  double (*elco)[14] = table.elco;
  double (*tesco)[4] = table.tesco;
  double pc[13];
  if (meth == 1) {
    elco[1][1] = 1.0;
    elco[1][2] = 1.0;
    tesco[1][1] = 0.0;
    tesco[1][2] = 2.0;
    tesco[2][1] = 1.0;
    tesco[12][3] = 0.0;
    pc[1] = 1.0;
    double rqfac = 1.0;
    for (int nq = 2; nq <= 12; ++nq) {
      // pc holds the coefficients of p(x) = (x+1)(x+2)…(x+nq-1).
      const double rq1fac = rqfac;
      rqfac /= nq;
      const int nqm1 = nq - 1;
      const double fnqm1 = nqm1;
      const int nqp1 = nq + 1;
      pc[nq] = 0.0;
      for (int ib = 1; ib <= nqm1; ++ib) {
        const int i = nqp1 - ib;
        pc[i] = pc[i - 1] + fnqm1 * pc[i];
      }
      pc[1] = fnqm1 * pc[1];
      // Integrals of p(x) and x*p(x) over [-1, 0].
      double pint = pc[1];
      double xpin = pc[1] / 2.0;
      double tsign = 1.0;
      for (int i = 2; i <= nq; ++i) {
        tsign = -tsign;
        pint += tsign * pc[i] / i;
        xpin += tsign * pc[i] / (i + 1);
      }
      elco[nq][1] = pint * rq1fac;
      elco[nq][2] = 1.0;
      for (int i = 2; i <= nq; ++i) elco[nq][i + 1] = rq1fac * pc[i] / i;
      const double agamq = rqfac * xpin;
      const double ragq = 1.0 / agamq;
      tesco[nq][2] = ragq;
      if (nq < 12) tesco[nqp1][1] = ragq * rqfac / nqp1;
      tesco[nqm1][3] = ragq;
    }
    for (int nq = 1; nq <= 12; ++nq)
      table.errorConstant[nq] = tesco[nq][2] * elco[nq][nq + 1];
    return table;
  }

  // BDF: p(x) = (x+1)(x+2)…(x+nq).
  pc[1] = 1.0;
  double rq1fac = 1.0;
  for (int nq = 1; nq <= 5; ++nq) {
    const double fnq = nq;
    const int nqp1 = nq + 1;
    pc[nqp1] = 0.0;
    for (int ib = 1; ib <= nq; ++ib) {
      const int i = nq + 2 - ib;
      pc[i] = pc[i - 1] + fnq * pc[i];
    }
    pc[1] = fnq * pc[1];
    for (int i = 1; i <= nqp1; ++i) elco[nq][i] = pc[i] / pc[2];
    elco[nq][2] = 1.0;
    tesco[nq][1] = rq1fac;
    tesco[nq][2] = nqp1 / elco[nq][1];
    tesco[nq][3] = (nq + 2) / elco[nq][1];
    rq1fac /= fnq;
  }
  for (int nq = 1; nq <= 5; ++nq)
    table.errorConstant[nq] = tesco[nq][2] * elco[nq][nq + 1];
  return table;
}

}  // namespace

namespace {

const QovMethodCoefficients kAdams = computeCoefficients(1);
const QovMethodCoefficients kBDF = computeCoefficients(2);

// The method switch compares a family's step factor with the other's at the
// same order nq (1 … 5): their error constants' ratio to the power 1/(nq+1).
struct QovSwitchPowers {
  double adamsToBdf[6];  // (cm1[nq] / cm2[nq])^(1/(nq+1))
  double bdfToAdams[6];  // (cm2[nq] / cm1[nq])^(1/(nq+1))
};

QovSwitchPowers computeSwitchPowers() {
  QovSwitchPowers powers = {};
  for (int nq = 1; nq <= 5; ++nq) {
    const double cm1 = kAdams.errorConstant[nq];
    const double cm2 = kBDF.errorConstant[nq];
    powers.adamsToBdf[nq] = std::pow(cm1 / cm2, 1.0 / (nq + 1));
    powers.bdfToAdams[nq] = std::pow(cm2 / cm1, 1.0 / (nq + 1));
  }
  return powers;
}

const QovSwitchPowers kSwitchPowers = computeSwitchPowers();

}  // namespace

// The tables depend on nothing but the method: computed once per process,
// an integration only points at them.
void QovLSODAIntegrator::cfode(int meth) {
  const QovMethodCoefficients& table = meth == 1 ? kAdams : kBDF;
  elco = table.elco;
  tesco = table.tesco;
  cm1 = kAdams.errorConstant;
  cm2 = kBDF.errorConstant;
  switchPowers =
      meth == 1 ? kSwitchPowers.adamsToBdf : kSwitchPowers.bdfToAdams;
}

namespace {

// 1 / (rtol |y| + atol) into ewt, one pass, tolerances chosen by the itol
// convention. Weights repeat (with rtol 0 they are the absolute tolerances),
// and a repeated weight gets the quotient computed for it. Returns the index
// of the first weight <= 0 (left uninverted in ewt), else 0.
template <bool kRtolEach, bool kAtolEach>
int invertedWeights(int n, const double* rtol, const double* atol,
                    const double* ycur, double* ewt) {
  double weight = 0.0;
  double inverse = 0.0;
  for (int i = 1; i <= n; ++i) {
    const double w = rtol[kRtolEach ? i : 1] * std::fabs(ycur[i]) +
                     atol[kAtolEach ? i : 1];
    if (w <= 0.0) {
      ewt[i] = w;
      return i;
    }
    if (!(w == weight)) {
      weight = w;
      inverse = 1.0 / w;
    }
    ewt[i] = inverse;
  }
  return 0;
}

}  // namespace

int QovLSODAIntegrator::inverseWeights(int itol, const double* rtol,
                                       const double* atol,
                                       const double* ycur) {
  switch (itol) {
    case 1: return invertedWeights<false, false>(n, rtol, atol, ycur, ewt);
    case 2: return invertedWeights<false, true>(n, rtol, atol, ycur, ewt);
    case 3: return invertedWeights<true, false>(n, rtol, atol, ycur, ewt);
    default: return invertedWeights<true, true>(n, rtol, atol, ycur, ewt);
  }
}

// The k-th derivative at t from the history, for t in [tn - hu, tn].
void QovLSODAIntegrator::intdy(double t, int k, double* dky, int* iflag) {
  *iflag = 0;
  if (k < 0 || k > nq) {
    printf("intdy -- k = %d illegal", k);
    *iflag = -1;
    return;
  }
  const double tp =
      tn - hu - 100.0 * kEta * std::copysign(std::fabs(tn) + std::fabs(hu), hu);
  if ((t - tp) * (t - tn) > 0.0) {
    printf("intdy -- t = %g illegal", t);
    printf("         t not in interval tcur - hu to tcur\n");
    *iflag = -2;
    return;
  }
  const double s = (t - tn) / h;
  int ic = 1;
  for (int jj = l - k; jj <= nq; ++jj) ic *= jj;
  double c = ic;
  const double* last = yhRow(l);
  for (int i = 1; i <= n; ++i) dky[i] = c * last[i];
  for (int j = nq - 1; j >= k; --j) {
    const int jp1 = j + 1;
    ic = 1;
    for (int jj = jp1 - k; jj <= j; ++jj) ic *= jj;
    c = ic;
    const double* row = yhRow(jp1);
    for (int i = 1; i <= n; ++i) dky[i] = c * row[i] + s * dky[i];
  }
  if (k == 0) return;
  const double r = std::pow(h, -k);
  for (int i = 1; i <= n; ++i) dky[i] *= r;
}

// Weighted max-norm: max |v_i| * w_i (w holds inverse weights).
// The matrix norm consistent with vmnorm: max_i w_i * sum_j |a_ij| / w_j.
double QovLSODAIntegrator::fnorm(int n, const double* a,
                                 const double* w) const {
  const int lda = nyh + 1;
  double an = 0.0;
  int i = 1;
  // Rows i and i + 1 together (adjacent in every column), each summed over
  // j in order as alone.
  for (; i < n; i += 2) {
    Pair sum = {0.0, 0.0};
    for (int j = 1; j <= n; ++j)
      sum += magnitude(pairAt(a + j * lda + i)) / Pair{w[j], w[j]};
    an = std::max(an, sum[0] * w[i]);
    an = std::max(an, sum[1] * w[i + 1]);
  }
  if (i == n) {
    double sum = 0.0;
    for (int j = 1; j <= n; ++j) sum += std::fabs(a[j * lda + i]) / w[j];
    an = std::max(an, sum * w[i]);
  }
  return an;
}

// ---------------------------------------------------------------------------
// LINPACK and BLAS

namespace {

// y[1 … count] += t x[1 … count], skipped for t = 0 as daxpy skips it (so
// that 0 x, NaN for an infinite x, never lands in y). Inline, so that the
// short columns of the factorisation and the solve cost no call; the
// components are independent, so any grouping gives daxpy's values.
inline void addMultiple(int count, double t, const double* __restrict__ x,
                        double* __restrict__ y) {
  if (t == 0.0) return;
  typedef double Pair __attribute__((vector_size(16)));
  const Pair factor = {t, t};
  int i = 1;
  for (; i < count; i += 2) {
    Pair xi;
    Pair yi;
    std::memcpy(&xi, x + i, sizeof xi);
    std::memcpy(&yi, y + i, sizeof yi);
    yi += factor * xi;
    std::memcpy(y + i, &yi, sizeof yi);
  }
  if (i == count) y[i] += t * x[i];
}

}  // namespace

// LU factorisation by Gaussian elimination with partial pivoting; info is
// the index of a zero pivot (the matrix is singular), else 0. The column
// operations are daxpy's and dscal's, written out.
void QovLSODAIntegrator::dgefa(double* a, int lda, int n, int* ipvt,
                               int* info) {
  *info = 0;
  for (int k = 1; k <= n - 1; ++k) {
    double* colk = a + k * lda;
    const int p = idamax(n - k + 1, colk + k - 1, 1) + k - 1;
    ipvt[k] = p;
    if (colk[p] == 0.0) {
      *info = k;
      continue;
    }
    if (p != k) std::swap(colk[p], colk[k]);
    const double scale = -1.0 / colk[k];
    for (int i = k + 1; i <= n; ++i) colk[i] *= scale;
    for (int j = k + 1; j <= n; ++j) {
      double* colj = a + j * lda;
      const double t = colj[p];
      if (p != k) {
        colj[p] = colj[k];
        colj[k] = t;
      }
      addMultiple(n - k, t, colk + k, colj + k);
    }
  }
  ipvt[n] = n;
  if (a[n * lda + n] == 0.0) *info = n;
}

// Solves A x = b (job 0) or trans(A) x = b (job != 0) with dgefa's factors;
// b is overwritten by x.
void QovLSODAIntegrator::dgesl(const double* a, int lda, int n,
                               const int* ipvt, double* b, int job) {
  if (job == 0) {
    for (int k = 1; k <= n - 1; ++k) {
      const int p = ipvt[k];
      const double t = b[p];
      if (p != k) {
        b[p] = b[k];
        b[k] = t;
      }
      addMultiple(n - k, t, a + k * lda + k, b + k);
    }
    for (int k = n; k >= 1; --k) {
      b[k] /= a[k * lda + k];
      addMultiple(k - 1, -b[k], a + k * lda, b);
    }
    return;
  }
  for (int k = 1; k <= n; ++k) {
    const double t = ddot(k - 1, a + k * lda, 1, b, 1);
    b[k] = (b[k] - t) / a[k * lda + k];
  }
  for (int k = n - 1; k >= 1; --k) {
    b[k] += ddot(n - k, a + k * lda + k, 1, b + k, 1);
    const int p = ipvt[k];
    if (p != k) std::swap(b[p], b[k]);
  }
}

// dy = dy + da*dx.
void QovLSODAIntegrator::daxpy(int n, double da, const double* dx, int incx,
                               double* dy, int incy) {
  if (n <= 0 || da == 0.0) return;
  if (incx != incy || incx < 1) {
    int ix = incx < 0 ? (-n + 1) * incx + 1 : 1;
    int iy = incy < 0 ? (-n + 1) * incy + 1 : 1;
    for (int i = 1; i <= n; ++i) {
      dy[iy] += da * dx[ix];
      ix += incx;
      iy += incy;
    }
    return;
  }
  if (incx == 1) {
    const int m = n % 4;
    for (int i = 1; i <= m; ++i) dy[i] += da * dx[i];
    for (int i = m + 1; i <= n; i += 4) {
      dy[i] += da * dx[i];
      dy[i + 1] += da * dx[i + 1];
      dy[i + 2] += da * dx[i + 2];
      dy[i + 3] += da * dx[i + 3];
    }
    return;
  }
  for (int i = 1; i <= n * incx; i += incx) dy[i] += da * dx[i];
}

double QovLSODAIntegrator::ddot(int n, const double* dx, int incx,
                                const double* dy, int incy) {
  double dotprod = 0.0;
  if (n <= 0) return dotprod;
  if (incx != incy || incx < 1) {
    int ix = incx < 0 ? (-n + 1) * incx + 1 : 1;
    int iy = incy < 0 ? (-n + 1) * incy + 1 : 1;
    for (int i = 1; i <= n; ++i) {
      dotprod += dx[ix] * dy[iy];
      ix += incx;
      iy += incy;
    }
    return dotprod;
  }
  if (incx == 1) {
    const int m = n % 5;
    for (int i = 1; i <= m; ++i) dotprod += dx[i] * dy[i];
    for (int i = m + 1; i <= n; i += 5)
      dotprod += dx[i] * dy[i] + dx[i + 1] * dy[i + 1] +
                 dx[i + 2] * dy[i + 2] + dx[i + 3] * dy[i + 3] +
                 dx[i + 4] * dy[i + 4];
    return dotprod;
  }
  for (int i = 1; i <= n * incx; i += incx) dotprod += dx[i] * dy[i];
  return dotprod;
}

void QovLSODAIntegrator::dscal(int n, double da, double* dx, int incx) {
  if (n <= 0 || incx <= 0) return;
  if (incx != 1) {
    for (int i = 1; i <= n * incx; i += incx) dx[i] *= da;
    return;
  }
  const int m = n % 5;
  for (int i = 1; i <= m; ++i) dx[i] *= da;
  for (int i = m + 1; i <= n; i += 5) {
    dx[i] *= da;
    dx[i + 1] *= da;
    dx[i + 2] *= da;
    dx[i + 3] *= da;
    dx[i + 4] *= da;
  }
}

// Index (from 1) of the element of largest magnitude; 0 for n < 1.
int QovLSODAIntegrator::idamax(int n, const double* dx, int incx) {
  if (n <= 0 || incx <= 0) return 0;
  if (n == 1) return 1;
  int xmax = 1;
  double dmax = std::fabs(dx[1]);
  if (incx != 1) {
    int ix = 1 + incx;
    for (int i = 2; i <= n; ++i) {
      const double value = std::fabs(dx[ix]);
      if (value > dmax) {
        xmax = i;
        dmax = value;
      }
      ix += incx;
    }
    return xmax;
  }
  for (int i = 2; i <= n; ++i) {
    const double value = std::fabs(dx[i]);
    if (value > dmax) {
      xmax = i;
      dmax = value;
    }
  }
  return xmax;
}
