// The delivered water-sediment models (the plug-ins' own sources, compiled
// in) at the points of pond_points.txt: one evaluation is one solve1Step per
// interval from the initial state, as the network solver steps a run.
// bench/side_by_side.sh compares these times with deSolve's Fortran LSODA on
// the same equations.
#include <benchmark/benchmark.h>

#include "../plugins/sedmodel_a/oecd_308_a.h"
#include "../plugins/sedmodel_d/oecd_308_d.h"
#include "bench_points.h"
#include "lsodaintegrator.h"
#include "bench_main.h"

namespace {

using qovbench::Point;
using qovbench::readPoint;
using qovbench::setPoint;

const double kDays[] = {0.0, 2.0, 8.0, 21.0, 55.0, 105.0};
const int kIntervals = 5;
const double kInitialPw = 97.85;
const double kAccuracy = 1e-6;

bool evaluateSchedule(QovModel& model) {
  model.resetState();
  model.setStateVariable("Pw", kInitialPw);
  bool ok = true;
  for (int i = 0; i < kIntervals; ++i)
    ok = model.solve1Step(kDays[i], kDays[i + 1], nullptr, 0.0, kAccuracy) && ok;
  return ok;
}

// Right-hand sides and Jacobians of one evaluation, outside the timing.
template <typename Model>
class Counted : public Model {
 public:
  void modelFunction(double t) override {
    ++evaluations;
    Model::modelFunction(t);
  }
  long evaluations = 0;
};

template <typename Model>
bool countSchedule(const Point& point, long* evaluations, long* jacobians) {
  Counted<Model> model;
  setPoint(model, point);
  model.resetState();
  model.setStateVariable("Pw", kInitialPw);
  *jacobians = 0;
  bool ok = true;
  for (int i = 0; i < kIntervals; ++i) {
    QovLSODAIntegrator integrator;
    ok = integrator.solve1Step(&model, kDays[i], kDays[i + 1], kAccuracy) && ok;
    *jacobians += integrator.jacobianEvaluations();
  }
  *evaluations = model.evaluations;
  return ok;
}

template <typename Model>
void BM_Pond(benchmark::State& state, const char* pointName) {
  Point point;
  if (!readPoint(pointName, &point)) {
    state.SkipWithError("the point is not in " QOV_BENCH_POINTS);
    return;
  }
  long evaluations = 0;
  long jacobians = 0;
  if (!countSchedule<Model>(point, &evaluations, &jacobians)) {
    state.SkipWithError("the schedule failed");
    return;
  }
  Model model;
  setPoint(model, point);
  for (auto _ : state) benchmark::DoNotOptimize(evaluateSchedule(model));
  state.counters["rhs"] = static_cast<double>(evaluations);
  state.counters["jac"] = static_cast<double>(jacobians);
}

void BM_OneLayerPond(benchmark::State& state, const char* pointName) {
  BM_Pond<oecd_308_A>(state, pointName);
}
void BM_FourLayerPond(benchmark::State& state, const char* pointName) {
  BM_Pond<oecd_308_D>(state, pointName);
}

BENCHMARK_CAPTURE(BM_OneLayerPond, A_start, "start")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FourLayerPond, D_start, "start")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FourLayerPond, D_fitted, "fitted_D")
    ->Unit(benchmark::kMicrosecond);

}  // namespace

QOV_BENCHMARK_MAIN();
