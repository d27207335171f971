// The network step and the evaluator loop on a pond study: one water-sediment
// model over the sampling days in duplicate, its state written into data
// columns and Pw scored against a measured column. BM_Evaluate is the price
// a calibration or sampler pays per proposal.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench_models.h"
#include "complink.h"
#include "datatable.h"
#include "evaluator.h"
#include "evaluatormethod.h"
#include "link.h"
#include "model.h"
#include "solver.h"

namespace {

using qovbench::OneLayerModel;

// Sampling days in duplicate, with a measured parent in the water column.
const double kDays[] = {0, 0, 2, 2, 8, 8, 21, 21, 55, 55, 105, 105};
const double kMeasuredPw[] = {100.0, 98.0, 83.0, 86.0, 52.0, 55.0,
                              21.0,  24.0, 3.5,  4.1,  0.4,  0.6};
const int kRows = sizeof(kDays) / sizeof(kDays[0]);
const double kAccuracy = 1e-6;

// The network of a layout, wired by hand: the model bound to a parameter
// manager holding all its parameters, every state variable linked into the
// data column of its name.
struct PondNetwork {
  PondNetwork() {
    model.setModelId("M");
    const std::vector<std::string> variables = model.variableNames();
    table.addColumn("t", true);
    table.addColumn("Pw_obs", true);
    for (const std::string& name : variables) table.addColumn(name, true);
    table.addRows(kRows);
    for (int r = 0; r < kRows; ++r) {
      table.setValueForColumn(kDays[r], "t", r);
      table.setValueForColumn(kMeasuredPw[r], "Pw_obs", r);
    }
    table.setTField("t");

    for (const std::string& name : model.parameters()) {
      manager.initParam(name, model.valueForParam(name));
    }
    model.bind(&manager);
    initials.setParameterManager(&manager);
    initials.setValueForVariable(100.0, "Pw", "M");

    std::vector<QovLink> intoData(variables.size());
    for (size_t i = 0; i < variables.size(); ++i) {
      intoData[i].establish(&model, variables[i],
                            table.portForColumn(variables[i]));
    }
    solver = std::make_unique<QovSolver>(std::vector<QovLink>(), intoData);
    solver->setAccuracy(kAccuracy);
  }

  OneLayerModel model;
  QovDataTable table;
  QovParameterManager manager;
  QovInitialValues initials;
  std::unique_ptr<QovSolver> solver;
};

// One iteration is one row interval, taken in turn as the evaluator takes
// them; the zero-length first interval of each pass starts a new run from
// the initial values.
void BM_NetworkRow(benchmark::State& state) {
  PondNetwork network;
  QovDataTable& table = network.table;
  QovSolver& solver = *network.solver;
  if (!solver.valid()) {
    state.SkipWithError("network solver is invalid");
    return;
  }
  const double* time = table.timePort();
  table.setRow(0);
  double t0 = *time;
  QovInitialValues* initials = &network.initials;
  long failures = 0;
  for (auto _ : state) {
    if (table.currentRow + 1 >= kRows) {
      table.setRow(0);
      t0 = *time;
      initials = &network.initials;
    }
    table.stepRow();
    const double t1 = *time;
    if (!solver.solve1Step(t0, t1, initials)) ++failures;
    initials = nullptr;
    t0 = t1;
  }
  if (failures > 0) state.SkipWithError("a network step failed");
  state.SetItemsProcessed(state.iterations());
  state.counters["rhs_per_row"] = benchmark::Counter(
      static_cast<double>(network.model.evaluations) /
      static_cast<double>(state.iterations()));
}
BENCHMARK(BM_NetworkRow)->Unit(benchmark::kMicrosecond);

// One full evaluation of the 12-row table per iteration, the parameter values
// written into the manager first as an optimiser writes a proposal.
void BM_Evaluate(benchmark::State& state) {
  PondNetwork network;
  QovEvaluatorMethod* normal = createEvalMethod("Normal");
  if (normal == nullptr) {
    state.SkipWithError("no Normal error model");
    return;
  }
  const QovComparisonLink link(&network.table, "Pw", "Pw_obs");
  normal->setComparisonLink(link);
  normal->paramStore = &network.manager;
  normal->setParams(QovSettingsMap{{"sigma", "3"}});

  QovEvaluator evaluator;
  evaluator.verbose = false;
  evaluator.setDataTable(&network.table);
  evaluator.setSolver(network.solver.get());
  evaluator.setParameters(&network.manager);
  evaluator.setInitialValues(&network.initials);
  evaluator.setComparisonLinks({link});
  evaluator.setEvaluatorMethods({normal});

  const std::vector<double> proposal = network.manager.plainValues();
  if (evaluator.evaluate(proposal) == QovEvaluator::kFailureValue) {
    state.SkipWithError("the evaluation failed");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(evaluator.evaluate(proposal));
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["rows_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kRows,
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Evaluate)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
