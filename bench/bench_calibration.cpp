// The simplex's own cost per objective evaluation on a cheap function, and
// the allocations it makes: a fixed few per call, none per evaluation.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

#include "particleswarm.h"
#include "bench_main.h"

namespace {

long allocations = 0;

double bowl(void*, const double* x, int n) {
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += (x[i] - 1.0) * (x[i] - 1.0);
  return sum;
}

void BM_NelderMeadBowl(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int kcount = 20000;
  std::vector<double> start(n), xmin(n), step(n, 0.5);
  const QovObjective objective{bowl, nullptr};
  long evaluations = 0;
  long allocated = 0;
  for (auto _ : state) {
    std::fill(start.begin(), start.end(), -3.0);
    double ynewlo = 0.0;
    int icount = 0, numres = 0, ifault = 0;
    const long before = allocations;
    QovNelderMeadMinimize(objective, n, start.data(), xmin.data(), &ynewlo,
                          1e-300, step.data(), 10, kcount, &icount, &numres,
                          &ifault);
    allocated += allocations - before;
    evaluations += icount;
    benchmark::DoNotOptimize(ynewlo);
  }
  state.SetItemsProcessed(evaluations);
  state.counters["allocs/eval"] = benchmark::Counter(
      evaluations > 0 ? static_cast<double>(allocated) / evaluations : 0.0);
}
BENCHMARK(BM_NelderMeadBowl)->Arg(4)->Arg(16);

}  // namespace

// Out of line, so that the compiler pairs the replaced operators with each
// other and not with malloc and free.
__attribute__((noinline)) void* operator new(std::size_t size) {
  ++allocations;
  void* p = std::malloc(size > 0 ? size : 1);
  if (p == nullptr) std::abort();  // exhausted memory ends the program
  return p;
}
__attribute__((noinline)) void operator delete(void* p) noexcept {
  std::free(p);
}
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

QOV_BENCHMARK_MAIN();
