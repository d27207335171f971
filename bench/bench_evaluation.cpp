// The network step and the evaluator loop on a pond study: one water-sediment
// model over the sampling days, its state written into data columns and Pw
// scored against a measured column. BM_Evaluate is the price a calibration
// or sampler pays per proposal on the example's 12 rows; BM_EvaluateDaily
// the price per row of synthetic daily tables of 105 to 10,000 rows, with
// the plug-in's equations and the program's floating-point settings.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "../plugins/sedmodel_a/oecd_308_a.h"
#include "bench_models.h"
#include "bench_points.h"
#include "complink.h"
#include "datatable.h"
#include "evaluator.h"
#include "evaluatormethod.h"
#include "link.h"
#include "model.h"
#include "solver.h"
#include "bench_main.h"

namespace {

using qovbench::OneLayerModel;

// Sampling days in duplicate, with a measured parent in the water column.
const std::vector<double> kDays = {0, 0, 2, 2, 8, 8, 21, 21, 55, 55, 105, 105};
const std::vector<double> kMeasuredPw = {100.0, 98.0, 83.0, 86.0, 52.0, 55.0,
                                         21.0,  24.0, 3.5,  4.1,  0.4,  0.6};
const double kAccuracy = 1e-6;

// The network of a layout, wired by hand: the model bound to a parameter
// manager holding all its parameters, every state variable linked into the
// data column of its name.
template <typename Model>
struct PondNetwork {
  // Parameters from the point when one is given, else the model's own.
  PondNetwork(const std::vector<double>& days,
              const std::vector<double>& measuredPw,
              const qovbench::Point* point = nullptr)
      : rows(static_cast<int>(days.size())) {
    model.setModelId("M");
    if (point != nullptr) qovbench::setPoint(model, *point);
    const std::vector<std::string> variables = model.variableNames();
    table.addColumn("t", true);
    table.addColumn("Pw_obs", true);
    for (const std::string& name : variables) table.addColumn(name, true);
    table.addRows(rows);
    for (int r = 0; r < rows; ++r) {
      table.setValueForColumn(days[r], "t", r);
      table.setValueForColumn(measuredPw[r], "Pw_obs", r);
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

  const int rows;
  Model model;
  QovDataTable table;
  QovParameterManager manager;
  QovInitialValues initials;
  std::unique_ptr<QovSolver> solver;
};

// One iteration is one row interval, taken in turn as the evaluator takes
// them; the zero-length first interval of each pass starts a new run from
// the initial values.
void BM_NetworkRow(benchmark::State& state) {
  PondNetwork<OneLayerModel> network(kDays, kMeasuredPw);
  const int kRows = network.rows;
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

// The evaluator of a network scoring Pw against Pw_obs with normal errors.
template <typename Model>
class PondEvaluation {
 public:
  explicit PondEvaluation(PondNetwork<Model>* network) {
    QovEvaluatorMethod* normal = createEvalMethod("Normal");
    if (normal == nullptr) return;
    const QovComparisonLink link(&network->table, "Pw", "Pw_obs");
    normal->setComparisonLink(link);
    normal->paramStore = &network->manager;
    normal->setParams(QovSettingsMap{{"sigma", "3"}});
    evaluator.verbose = false;
    evaluator.setDataTable(&network->table);
    evaluator.setSolver(network->solver.get());
    evaluator.setParameters(&network->manager);
    evaluator.setInitialValues(&network->initials);
    evaluator.setComparisonLinks({link});
    evaluator.setEvaluatorMethods({normal});
    proposal = network->manager.plainValues();
  }

  double evaluate() { return evaluator.evaluate(proposal); }

 private:
  QovEvaluator evaluator;
  std::vector<double> proposal;
};

// Iterations are evaluations of the network's table, as an optimiser or a
// sampler makes them with an unchanged proposal.
template <typename Model>
void evaluateRepeatedly(benchmark::State& state, PondNetwork<Model>* network) {
  PondEvaluation<Model> evaluation(network);
  if (evaluation.evaluate() == QovEvaluator::kFailureValue) {
    state.SkipWithError("the evaluation failed");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(evaluation.evaluate());
  state.SetItemsProcessed(state.iterations());
  state.counters["us_per_row"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * network->rows * 1e-6,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One full evaluation of the example's 12-row table per iteration.
void BM_Evaluate(benchmark::State& state) {
  PondNetwork<OneLayerModel> network(kDays, kMeasuredPw);
  evaluateRepeatedly(state, &network);
}
BENCHMARK(BM_Evaluate)->Unit(benchmark::kMicrosecond);

// A daily table of the one-layer plug-in model at its fitted values, as long
// as the argument, Pw measured on every day. From day 3650 on the parent
// decays below the normal range of doubles.
void BM_EvaluateDaily(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  std::vector<double> days(rows);
  std::vector<double> measured(rows);
  for (int r = 0; r < rows; ++r) {
    days[r] = r;
    measured[r] = 97.85 * std::exp(-0.05 * r) * (1.0 + 0.05 * std::sin(r));
  }
  qovbench::Point point;
  if (!qovbench::readPoint("fitted_A", &point)) {
    state.SkipWithError("no fitted_A point");
    return;
  }
  PondNetwork<oecd_308_A> network(days, measured, &point);
  evaluateRepeatedly(state, &network);
}
BENCHMARK(BM_EvaluateDaily)
    ->Arg(105)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

QOV_BENCHMARK_MAIN();
