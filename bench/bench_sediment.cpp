// The delivered water-sediment models (the plug-ins' own sources, compiled
// in) over the example pond layouts' schedule and parameters: one evaluation
// is one solve1Step per interval from the initial state, as the network
// solver steps a run. bench/side_by_side.sh compares these times with
// deSolve's Fortran LSODA on the same equations.
#include <benchmark/benchmark.h>

#include <utility>

#include "../plugins/sedmodel_a/oecd_308_a.h"
#include "../plugins/sedmodel_d/oecd_308_d.h"

namespace {

const double kDays[] = {0.0, 2.0, 8.0, 21.0, 55.0, 105.0};
const int kIntervals = 5;
const double kInitialPw = 97.85;

// The example layouts' parameter values (oecd_308_D adds dkaer).
const std::pair<const char*, double> kPondParameters[] = {
    {"kwpm", 0.3},   {"kspm", 0.05},  {"kspn", 0.01}, {"ksmn", 0.005},
    {"kwmc", 0.04},  {"ksmc", 0.05},  {"Koc", 100.0}, {"dKoc", 0.5},
    {"focsed", 2.0}, {"D_p", 0.02},   {"D_m", 0.02},  {"theta", 0.6},
    {"Zwc", 6.0},    {"Zs", 2.5},     {"dkaer", 0.5}};

// Counts the right-hand side evaluations; used once, outside the timing.
template <typename Model>
class Counted : public Model {
 public:
  void modelFunction(double t) override {
    ++evaluations;
    Model::modelFunction(t);
  }
  long evaluations = 0;
};

void setPondParameters(QovModel& model) {
  for (const auto& p : kPondParameters) model.setValueForParam(p.second, p.first);
}

bool evaluateSchedule(QovModel& model, double accuracy) {
  model.resetState();
  model.setStateVariable("Pw", kInitialPw);
  bool ok = true;
  for (int i = 0; i < kIntervals; ++i)
    ok = model.solve1Step(kDays[i], kDays[i + 1], nullptr, 0.0, accuracy) && ok;
  return ok;
}

// The argument is -log10 of the accuracy.
template <typename Model>
void BM_PondEvaluation(benchmark::State& state) {
  const double accuracy = state.range(0) == 6 ? 1e-6 : 1e-9;
  Counted<Model> counted;
  setPondParameters(counted);
  if (!evaluateSchedule(counted, accuracy)) {
    state.SkipWithError("the schedule failed");
    return;
  }
  Model model;
  setPondParameters(model);
  for (auto _ : state) benchmark::DoNotOptimize(evaluateSchedule(model, accuracy));
  state.counters["rhs"] = static_cast<double>(counted.evaluations);
}

void BM_OneLayerPond(benchmark::State& state) {
  BM_PondEvaluation<oecd_308_A>(state);
}
void BM_FourLayerPond(benchmark::State& state) {
  BM_PondEvaluation<oecd_308_D>(state);
}

BENCHMARK(BM_OneLayerPond)->Arg(6)->Arg(9)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FourLayerPond)->Arg(6)->Arg(9)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
