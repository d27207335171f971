// The channel transport model base: mass balance of one well-mixed reach.
#include "model.h"

QovGenericChannelTransport::QovGenericChannelTransport(std::string modelType)
    : QovModel(modelType),
      concentration(nullptr),
      Fout(0.0),
      channel_width(0.0),
      channel_depth(0.0),
      channel_length(0.0),
      Fin(0.0),
      Fnew(0.0),
      Qout(0.0) {
  defineParam(&channel_width, "channel_width");
  defineParam(&channel_depth, "channel_depth");
  defineParam(&channel_length, "channel_length");
  defineVariable(&Fout, "Fout", true);
  defineInput(&Fin, "Fin");
  defineInput(&Fnew, "Fnew");
  defineInput(&Qout, "Qout");
}

QovGenericChannelTransport::~QovGenericChannelTransport() {}

// The equations refer to one concentration only, so a second registration
// would add a variable that nothing ever drives.
double* QovGenericChannelTransport::defineConcentrationVariable(
    double* member, const char* name) {
  if (concentration != nullptr || member == nullptr || name == nullptr)
    return concentration;
  defineVariable(member, name, /*flux=*/false);
  concentration = member;
  return concentration;
}

void QovGenericChannelTransport::modelFunction(double t) {
  if (concentration == nullptr) return;
  const double c = *concentration;
  const double volume = channel_width * channel_depth * channel_length;
  const double outflow = c * Qout;
  d(*concentration) = (R(t) + ((Fin + Fnew) - outflow)) / volume;
  F(Fout) = outflow;
}

bool QovGenericChannelTransport::verifyParameters() { return true; }

double QovGenericChannelTransport::R(double /*t*/) { return 0.0; }
