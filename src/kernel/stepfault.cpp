#include "stepfault.h"

#include <cstdio>

namespace {

// Why the integrator gave up on a step; null for the faults that say more.
const char* giveUpReason(QovStepFault fault) {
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
  const double at = outcome.reached;
  const double to = outcome.target;
  char text[256];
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
      std::snprintf(text, sizeof text,
                    "the interval from t = %.9g to t = %.9g is too short for "
                    "the integrator",
                    at, to);
      return text;
    case QovStepFault::kNoFirstStep:
      std::snprintf(text, sizeof text,
                    "the integrator could not take a first step from "
                    "t = %.9g towards t = %.9g: the rates there are too "
                    "large or not finite",
                    at, to);
      return text;
    case QovStepFault::kTooManySteps:
      std::snprintf(text, sizeof text,
                    "the integrator stopped at t = %.9g after %d steps, "
                    "short of t = %.9g",
                    at, outcome.steps, to);
      return text;
    case QovStepFault::kNotReached:
      std::snprintf(text, sizeof text,
                    "the integrator stopped at t = %.9g, short of t = %.9g",
                    at, to);
      return text;
    case QovStepFault::kNotFinite:
      std::snprintf(text, sizeof text,
                    "the integrator reached t = %.9g with a state that is "
                    "not finite",
                    at);
      return text;
    default:
      break;
  }
  const char* reason = giveUpReason(outcome.fault);
  std::snprintf(text, sizeof text, "the integrator %s at t = %.9g: %s",
                outcome.steps == 0 ? "could not start" : "stopped", at,
                reason != nullptr ? reason : "it gave up");
  return text;
}
