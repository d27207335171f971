// Why one integration of a model over one interval failed, kept by the
// integrator and by the model it stepped, so that a run's failure report can
// say what the integrator could not do.
#ifndef QOV_KERNEL_STEPFAULT_H_
#define QOV_KERNEL_STEPFAULT_H_

#include <string>

enum class QovStepFault {
  kNone,
  kNoVariables,       // nothing to integrate
  kIntervalTooShort,  // t1 too close to t0 to tell them apart
  kNoMemory,          // the work arrays could not be allocated
  kNoFirstStep,       // the rates at t0 allow no first step size
  kTooMuchAccuracy,   // the state is too large for the accuracy
  kTooManySteps,      // the step limit was used up before t1
  kErrorTests,        // repeated error-test failures on one step
  kConvergence,       // repeated corrector convergence failures
  kBadWeight,         // an error weight became zero or negative
  kNotReached,        // the integrator stopped short of t1
  kNotFinite,         // the state reached is not finite
  kIllegalInput       // any other input the driver refused
};

struct QovStepOutcome {
  QovStepFault fault = QovStepFault::kNone;
  double target = 0.0;   // t1 of the interval
  double reached = 0.0;  // the time the integrator got to
  int steps = 0;         // steps taken
};

// What the integrator could not do, in a few words ("the integrator ...");
// empty for kNone.
std::string qovStepFaultText(const QovStepOutcome& outcome);

#endif  // QOV_KERNEL_STEPFAULT_H_
