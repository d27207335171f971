// LSODA on the water-sediment equations: one model stepped over the sampling
// days of an OECD 308 study, one solve1Step per interval as the network
// solver does it.
#include <benchmark/benchmark.h>

#include "bench_models.h"
#include "bench_main.h"

namespace {

const double kSamplingDays[] = {0.0, 2.0, 8.0, 21.0, 55.0, 105.0};
const int kIntervals = 5;

using qovbench::FourLayerModel;
using qovbench::OneLayerModel;

template <typename Model>
void runSchedule(benchmark::State& state) {
  const double accuracy = state.range(0) == 6 ? 1e-6 : 1e-9;
  Model model;
  long schedules = 0;
  for (auto _ : state) {
    model.start();
    for (int i = 0; i < kIntervals; ++i) {
      const bool ok = model.solve1Step(kSamplingDays[i], kSamplingDays[i + 1],
                                       nullptr, 0.0, accuracy);
      benchmark::DoNotOptimize(ok);
    }
    ++schedules;
  }
  const double intervals = static_cast<double>(schedules) * kIntervals;
  // Shown as a time: the run's duration divided by the intervals stepped.
  state.counters["time_per_interval"] = benchmark::Counter(
      intervals, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["rhs_per_interval"] =
      static_cast<double>(model.evaluations) / intervals;
}

void BM_OneLayerSchedule(benchmark::State& state) {
  runSchedule<OneLayerModel>(state);
}
void BM_FourLayerSchedule(benchmark::State& state) {
  runSchedule<FourLayerModel>(state);
}

// The argument is -log10 of the accuracy.
BENCHMARK(BM_OneLayerSchedule)->Arg(6)->Arg(9)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FourLayerSchedule)->Arg(6)->Arg(9)->Unit(benchmark::kMicrosecond);

}  // namespace

QOV_BENCHMARK_MAIN();
