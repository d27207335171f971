/*
 * Turns the outcome of one failed integration into a short sentence for a run's failure report.
 * qovStepFaultText words the faults that need the times or the step count itself. It passes the
 * rest to giveUpReason, which supplies only the cause, so the two switches split the fault values
 * between them.
 */
#include "stepfault.h"

#include "numberreader.h"

namespace {

// A time as it reads back exactly: two times a message sets apart never
// print alike.
std::string timeText(double t) { return exactNumberText(t); }

// Why the integrator gave up on a step; null for the faults that say more.
const char* giveUpReason(QovStepFault fault) {
  // Covers exactly the four faults that qovStepFaultText's own switch leaves to its default
  // branch.
  switch (fault) {
    case QovStepFault::kTooMuchAccuracy:
      return "the state is too large for the solver's accuracy in double "
             "precision";
    case QovStepFault::kErrorTests:
      return "its error test failed repeatedly on one step";
    case QovStepFault::kConvergence:
      return "its corrector failed to converge repeatedly on one step";
    case QovStepFault::kBadWeight:
      return "an error weight became zero or negative";
    default:
      return nullptr;
  }
}

}  // namespace

std::string qovStepFaultText(const QovStepOutcome& outcome) {
  const std::string at = timeText(outcome.reached);
  const std::string to = timeText(outcome.target);
  switch (outcome.fault) {
    case QovStepFault::kNone:
      return std::string();
    case QovStepFault::kNoVariables:
      return "the integrator found no variables to integrate";
    case QovStepFault::kNoMemory:
      return "the integrator could not allocate its work arrays";
    case QovStepFault::kIllegalInput:
      return "the integrator refused its input";
    case QovStepFault::kIntervalTooShort:
      return "the interval from t = " + at + " to t = " + to +
             " is too short for the integrator";
    case QovStepFault::kNoFirstStep:
      return "the integrator could not take a first step from t = " + at +
             " towards t = " + to +
             ": the rates there are too large or not finite";
    case QovStepFault::kTooManySteps:
      return "the integrator stopped at t = " + at + " after " +
             std::to_string(outcome.steps) + " steps, short of t = " + to;
    case QovStepFault::kNotReached:
      return "the integrator stopped at t = " + at + ", short of t = " + to;
    case QovStepFault::kNotFinite:
      return "the integrator reached t = " + at +
             " with a state that is not finite";
    default:
      break;
  }
  const char* reason = giveUpReason(outcome.fault);
  // The step count picks the verb. With 0 steps and kConvergence the text is "the integrator could
  // not start at t = ", then the reached time, then ": its corrector failed to converge repeatedly
  // on one step". Any fault giveUpReason does not name ends in "it gave up".
  return std::string("the integrator ") +
         (outcome.steps == 0 ? "could not start" : "stopped") + " at t = " +
         at + ": " + (reason != nullptr ? reason : "it gave up");
}
