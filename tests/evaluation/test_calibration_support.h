// Fixtures of the calibration tests: objectives with known minima that count
// and record their calls, an evaluator whose score is such an objective of
// the parameter values, and a scratch working directory for the progress
// file.
#ifndef QOV_TEST_CALIBRATION_SUPPORT_H_
#define QOV_TEST_CALIBRATION_SUPPORT_H_

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "datatable.h"
#include "evaluator.h"
#include "evaluatormethod.h"
#include "model.h"
#include "particleswarm.h"
#include "solver.h"
#include "temporary_directory.h"

namespace qovtest {

// A function of n values that counts its calls and keeps every point.
struct RecordingObjective {
  RecordingObjective() = default;
  explicit RecordingObjective(std::function<double(const double*, int)> f)
      : function(std::move(f)) {}

  std::function<double(const double*, int)> function;
  int calls = 0;
  std::vector<std::vector<double>> points;
  std::vector<double> values;

  double operator()(const double* x, int n) {
    ++calls;
    points.emplace_back(x, x + n);
    values.push_back(function(x, n));
    return values.back();
  }

  static double call(void* context, const double* x, int n) {
    return (*static_cast<RecordingObjective*>(context))(x, n);
  }
  QovObjective objective() { return QovObjective{call, this}; }
};

inline double bowl(const double* x, int n, const std::vector<double>& centre,
                   double floor) {
  double sum = floor;
  for (int i = 0; i < n; ++i) sum += (x[i] - centre[i]) * (x[i] - centre[i]);
  return sum;
}

// Error model whose value is an objective of the parameter manager's values,
// so an evaluator scores parameter sets without a model network.
class ObjectiveErrorModel : public QovEvaluatorMethod {
 public:
  ObjectiveErrorModel(QovParameterManager* manager,
                      RecordingObjective* objective)
      : manager(manager), objective(objective) {}

  double evaluate(int, int) override {
    const std::vector<double> values = manager->plainValues();
    return (*objective)(values.data(), static_cast<int>(values.size()));
  }
  using QovEvaluatorMethod::evaluate;

 private:
  QovParameterManager* manager;
  RecordingObjective* objective;
};

// An evaluator over a two-row table and an empty network; its score is the
// objective of the parameter values.
struct ObjectiveEvaluator {
  QovDataTable table;
  QovSolver solver{{}, {}};
  QovInitialValues initialValues;
  QovParameterManager parameters;
  RecordingObjective objective;
  QovEvaluator evaluator;

  ObjectiveEvaluator() {
    table.addColumn("TIME", true);
    table.addColumn("modelled", true);
    table.addColumn("measured", true);
    table.setTField("TIME");
    table.addRows(2);
    table.setValueForColumn(0.0, "TIME", 0);
    table.setValueForColumn(1.0, "TIME", 1);
  }

  // Call after the parameters are defined.
  void configure() {
    evaluator.setDataTable(&table);
    evaluator.setSolver(&solver);
    evaluator.setParameters(&parameters);
    evaluator.setInitialValues(&initialValues);
    evaluator.setComparisonLinks(
        {QovComparisonLink(&table, "modelled", "measured")});
    evaluator.setEvaluatorMethods(
        {new ObjectiveErrorModel(&parameters, &objective)});
  }
};

// Runs a test inside a fresh temporary directory, so the progress file
// starts absent; the directory goes with every file the test left in it.
class ScratchDirectory : public TemporaryDirectory {
 public:
  ScratchDirectory() : TemporaryDirectory("qov_calibration", kEnter) {}
};

inline std::string readProgressFile() {
  std::ifstream in(kQovCalibrationProgressFile);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace qovtest

#endif  // QOV_TEST_CALIBRATION_SUPPORT_H_
