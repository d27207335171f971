// The benchmarks' entry point: the floating-point settings of the program's
// own computing thread, then Google Benchmark's usual main.
#ifndef QOV_BENCH_BENCH_MAIN_H_
#define QOV_BENCH_BENCH_MAIN_H_

#include <benchmark/benchmark.h>

#include "subnormals.h"

#define QOV_BENCHMARK_MAIN()                                    \
  int main(int argc, char** argv) {                             \
    flushSubnormalsToZero();                                    \
    benchmark::Initialize(&argc, argv);                         \
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1; \
    benchmark::RunSpecifiedBenchmarks();                        \
    benchmark::Shutdown();                                      \
    return 0;                                                   \
  }                                                             \
  int main(int, char**)

#endif  // QOV_BENCH_BENCH_MAIN_H_
