// A small network without a layout for the evaluator tests: one model M
// whose step is x += t1 - t0 and y = k * in, fed from the data column "in",
// writing y into "mod" and x into "acc".
#ifndef QOV_TEST_EVALUATION_FIXTURE_H_
#define QOV_TEST_EVALUATION_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "complink.h"
#include "datatable.h"
#include "evaluator.h"
#include "evaluatormethod.h"
#include "link.h"
#include "model.h"
#include "solver.h"

namespace evaltest {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const double kMax = std::numeric_limits<double>::max();

// Runs f and returns what it printed.
template <class F>
std::string captured(F f) {
  testing::internal::CaptureStdout();
  f();
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// Fills a table with the given columns (all of one length).
inline void fillTable(
    QovDataTable* table,
    const std::vector<std::pair<std::string, std::vector<double>>>& columns) {
  for (const auto& column : columns) table->addColumn(column.first, true);
  table->addRows(static_cast<int>(columns.front().second.size()));
  for (const auto& column : columns) {
    for (size_t r = 0; r < column.second.size(); ++r) {
      table->setValueForColumn(column.second[r], column.first,
                               static_cast<int>(r));
    }
  }
}

class RampModel : public QovModel {
 public:
  struct Step {
    double t0;
    double t1;
    bool initials;
    double in;
  };

  RampModel() : QovModel("ramp_test") {
    defineVariable(&x, "x", false);
    defineVariable(&y, "y", false);
    defineInput(&in, "in");
    defineParam(&k, "k");
    setModelId("M");
  }
  void modelFunction(double) override {}
  bool solve1Step(double t0, double t1, QovInitialValues* initials, double,
                  double) override {
    steps.push_back({t0, t1, initials != nullptr, in});
    x += t1 - t0;
    y = k * in;
    return t1 != failAt;
  }

  double x = 0, y = 0, in = 0, k = 0;
  double failAt = kNaN;  // a step to this time fails
  std::vector<Step> steps;
};

// An error model that returns a fixed value and records its row ranges.
class StubMethod : public QovEvaluatorMethod {
 public:
  StubMethod(double value, bool priors,
             std::vector<std::pair<int, int>>* ranges, int* deleted = nullptr)
      : value(value), priors(priors), ranges(ranges), deleted(deleted) {}
  ~StubMethod() override {
    if (deleted != nullptr) ++*deleted;
  }
  double evaluate(int first, int end) override {
    if (ranges != nullptr) ranges->push_back({first, end});
    return value;
  }
  bool priorsApply() const override { return priors; }
  using QovEvaluatorMethod::evaluate;

  double value;
  bool priors;
  std::vector<std::pair<int, int>>* ranges;
  int* deleted;
};

// Six rows; the first two share the start time. With k = 2 the modelled
// values of rows 1 ... 5 are 4, 6, 8, 10, 12 against measured 5, 6, 6, 10,
// 13: residuals -1, 0, 2, 0, -1. From x = 10 at the start, acc reads 10,
// 11, 13, 14, 16 on rows 1 ... 5.
class EvaluatorFixture : public testing::Test {
 protected:
  EvaluatorFixture() {
    fillTable(&table, {{"t", {0, 0, 1, 3, 4, 6}},
                       {"in", {1, 2, 3, 4, 5, 6}},
                       {"obs", {0, 5, 6, 6, 10, 13}},
                       {"mod", std::vector<double>(6, 0.0)},
                       {"acc", std::vector<double>(6, 0.0)},
                       {"filtered", std::vector<double>(6, 0.0)}});
    table.setTField("t");
    manager.initParam("k", 2.0);
    model.bind(&manager);
    initials.setValueForVariable(10.0, "x", "M");

    QovLink in, mod, acc;
    in.establish(table.portForColumn("in"), &model, "in");
    mod.establish(&model, "y", table.portForColumn("mod"));
    acc.establish(&model, "x", table.portForColumn("acc"));
    solver.reset(new QovSolver({in}, {mod, acc}));
  }

  QovComparisonLink link() { return QovComparisonLink(&table, "mod", "obs"); }

  // Configures an evaluator as the layout does, one link per error model.
  void configure(std::vector<QovEvaluatorMethod*> methods,
                 QovEvaluator* target = nullptr) {
    QovEvaluator& e = target != nullptr ? *target : evaluator;
    e.setDataTable(&table);
    e.setSolver(solver.get());
    e.setParameters(&manager);
    e.setInitialValues(&initials);
    e.setComparisonLinks(
        std::vector<QovComparisonLink>(methods.size(), link()));
    e.setEvaluatorMethods(methods);
  }

  QovEvaluatorMethod* stub(double value, bool priors = false) {
    return new StubMethod(value, priors, &ranges);
  }

  double column(const std::string& name, int row) const {
    return table.valueForColumn(name, row);
  }

  QovDataTable table;
  QovParameterManager manager;
  RampModel model;
  QovInitialValues initials;
  std::unique_ptr<QovSolver> solver;
  QovEvaluator evaluator;
  std::vector<std::pair<int, int>> ranges;
};

}  // namespace evaltest

#endif  // QOV_TEST_EVALUATION_FIXTURE_H_
