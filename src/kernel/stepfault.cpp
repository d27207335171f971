#include "stepfault.h"

#include <cstdio>

namespace {

std::string formatted(const char* format, double first, double second) {
  char text[256];
  std::snprintf(text, sizeof text, format, first, second);
  return text;
}

}  // namespace

std::string qovStepFaultText(const QovStepOutcome& outcome) {
  const double at = outcome.reached;
  const double to = outcome.target;
  switch (outcome.fault) {
    case QovStepFault::kNone:
      break;
    case QovStepFault::kNoVariables:
      return "the integrator found no variables to integrate";
    case QovStepFault::kIntervalTooShort:
      return formatted("the interval from t = %.9g to t = %.9g is too short "
                       "for the integrator",
                       at, to);
    case QovStepFault::kNoMemory:
      return "the integrator could not allocate its work arrays";
    case QovStepFault::kNoFirstStep:
      return formatted("the integrator could not take a first step from "
                       "t = %.9g towards t = %.9g: the rates there are too "
                       "large or not finite",
                       at, to);
    case QovStepFault::kTooMuchAccuracy:
      return formatted(outcome.steps == 0
                           ? "the integrator could not start at t = %.9g: "
                             "the state is too large for the solver's "
                             "accuracy in double precision"
                           : "the integrator stopped at t = %.9g: the state "
                             "is too large for the solver's accuracy in "
                             "double precision",
                       at, to);
    case QovStepFault::kTooManySteps: {
      char text[256];
      std::snprintf(text, sizeof text,
                    "the integrator stopped at t = %.9g after %d steps, "
                    "short of t = %.9g",
                    at, outcome.steps, to);
      return text;
    }
    case QovStepFault::kErrorTests:
      return formatted("the integrator stopped at t = %.9g: its error test "
                       "failed repeatedly on one step",
                       at, to);
    case QovStepFault::kConvergence:
      return formatted("the integrator stopped at t = %.9g: its corrector "
                       "failed to converge repeatedly on one step",
                       at, to);
    case QovStepFault::kBadWeight:
      return formatted("the integrator stopped at t = %.9g: an error weight "
                       "became zero or negative",
                       at, to);
    case QovStepFault::kNotReached:
      return formatted("the integrator stopped at t = %.9g, short of "
                       "t = %.9g",
                       at, to);
    case QovStepFault::kNotFinite:
      return formatted("the integrator reached t = %.9g with a state that is "
                       "not finite",
                       at, to);
    case QovStepFault::kIllegalInput:
      return "the integrator refused its input";
  }
  return std::string();
}
