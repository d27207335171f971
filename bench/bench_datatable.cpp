// Moving through the data table row by row, as the evaluator does.
#include <benchmark/benchmark.h>

#include <string>

#include "datatable.h"
#include "bench_main.h"

namespace {

void BM_StepThroughRows(benchmark::State& state) {
  const int columns = static_cast<int>(state.range(0));
  const int rows = 1000;
  QovDataTable table;
  for (int c = 0; c < columns; ++c) {
    table.addColumn("c" + std::to_string(c), true);
  }
  table.addRows(rows);
  table.setTField(0);
  double* time = table.timePort();
  double* out = table.portForColumn("c1");
  for (auto _ : state) {
    table.setRow(0);
    while (table.stepRow() != -1) *out = *time + 1.0;  // a link into data
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_StepThroughRows)->Arg(4)->Arg(32);

}  // namespace

QOV_BENCHMARK_MAIN();
