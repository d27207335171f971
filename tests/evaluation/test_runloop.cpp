// The one run loop: where a failed run is placed, what its report says for
// a model that refused its parameters and for one whose integration failed,
// and the NaN in the columns of a failed model.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "evaluation_fixture.h"
#include "runloop.h"

namespace evaltest {
namespace {

// A ramp model that refuses a k of 0 or less, as the sediment models refuse
// their parameters: every step fails at once.
class RefusingModel : public RampModel {
 public:
  RefusingModel() { setModelId("R"); }
  bool verifyParameters() override { return k > 0; }
  bool solve1Step(double t0, double t1, QovInitialValues* initials, double min,
                  double accuracy) override {
    if (!verifyParameters()) return false;
    return RampModel::solve1Step(t0, t1, initials, min, accuracy);
  }
};

// A ramp model that fails the steps to two times.
class TwiceFailingModel : public RampModel {
 public:
  bool solve1Step(double t0, double t1, QovInitialValues* initials, double min,
                  double accuracy) override {
    const bool ok = RampModel::solve1Step(t0, t1, initials, min, accuracy);
    return ok && t1 != failAlsoAt;
  }
  double failAlsoAt = kNaN;
};

// M writes y into "mod", the refusing model R writes y into "other"; both
// are fed from "in". Six rows, the first two at time 0.
class RunLoopTest : public testing::Test {
 protected:
  RunLoopTest() {
    fillTable(&table, {{"t", {0, 0, 1, 3, 4, 6}},
                       {"in", {1, 2, 3, 4, 5, 6}},
                       {"mod", std::vector<double>(6, -1.0)},
                       {"other", std::vector<double>(6, -1.0)}});
    table.setTField("t");
    ramp.k = 2.0;
    refusing.k = 3.0;
    QovLink inM, inR, mod, other;
    inM.establish(table.portForColumn("in"), &ramp, "in");
    inR.establish(table.portForColumn("in"), &refusing, "in");
    mod.establish(&ramp, "y", table.portForColumn("mod"));
    other.establish(&refusing, "y", table.portForColumn("other"));
    solver = std::make_unique<QovSolver>(std::vector<QovLink>{inM, inR},
                                         std::vector<QovLink>{mod, other});
    loop.parts.table = &table;
    loop.parts.solver = solver.get();
  }

  bool run() { return loop.run(0, -1, &initials); }
  std::string report() {
    return captured([&] { loop.printReport(nullptr); });
  }
  double column(const std::string& name, int row) const {
    return table.valueForColumn(name, row);
  }

  QovDataTable table;
  TwiceFailingModel ramp;
  RefusingModel refusing;
  QovInitialValues initials;
  std::unique_ptr<QovSolver> solver;
  QovRunLoop loop;
};

TEST_F(RunLoopTest, SuccessfulRunReportsNothing) {
  EXPECT_TRUE(run());
  EXPECT_FALSE(loop.failed());
  EXPECT_EQ(loop.failedRow(), -1);
  EXPECT_EQ(report(), "");
  EXPECT_EQ(loop.reason(), "");
  for (int r = 1; r < 6; ++r) EXPECT_EQ(column("mod", r), 2.0 * (r + 1));
}

// M fails the steps onto rows 3 and 5: the report names row 3 and the start
// of its interval; M's column is NaN from row 3 on, R's is not touched.
TEST_F(RunLoopTest, FirstFailedRowAndNaNFromItInTheFailedModelsColumns) {
  ramp.failAt = 3.0;
  ramp.failAlsoAt = 6.0;
  ASSERT_FALSE(run());
  EXPECT_EQ(loop.failedRow(), 3);
  EXPECT_EQ(loop.failedStartTime(), 1.0);
  EXPECT_EQ(report(),
            "[Warning]: Numerical stability could not be achieved with the "
            "minimal stepsize of 6.944444e-04.\n"
            "*** Models causing this error ***\n"
            "\tM (ramp_test)\n"
            "*** Error location ***\n"
            "\trow: #3\n"
            "\tstarting time coordinate: 1.000000\n");
  EXPECT_EQ(loop.reason(),
            "numerical stability could not be achieved in model M "
            "(ramp_test) at row #3");
  EXPECT_EQ(ramp.steps.size(), 5u);  // the loop went on
  EXPECT_EQ(column("mod", 0), -1.0);
  for (int r = 1; r < 3; ++r) EXPECT_EQ(column("mod", r), 2.0 * (r + 1));
  for (int r = 3; r < 6; ++r) EXPECT_TRUE(std::isnan(column("mod", r))) << r;
  for (int r = 1; r < 6; ++r) EXPECT_EQ(column("other", r), 3.0 * (r + 1));

  // The next run that succeeds fills the column again.
  ramp.failAt = kNaN;
  ramp.failAlsoAt = kNaN;
  EXPECT_TRUE(run());
  for (int r = 1; r < 6; ++r) EXPECT_EQ(column("mod", r), 2.0 * (r + 1));
}

// A refusal is told as one, with the model's parameters, and without the
// step-size line, which belongs to failed integrations.
TEST_F(RunLoopTest, RefusedParametersAreToldWithTheirValues) {
  refusing.k = 0.0;
  ASSERT_FALSE(run());
  EXPECT_EQ(loop.failedRow(), 1);
  EXPECT_EQ(report(),
            "[Warning]: Model R (ramp_test) refused its parameters: k=0.\n"
            "*** Models causing this error ***\n"
            "\tR (ramp_test)\n"
            "*** Error location ***\n"
            "\trow: #1\n"
            "\tstarting time coordinate: 0.000000\n");
  EXPECT_EQ(loop.reason(),
            "model R (ramp_test) refused its parameters at row #1");
  for (int r = 1; r < 6; ++r) {
    EXPECT_TRUE(std::isnan(column("other", r))) << r;
    EXPECT_EQ(column("mod", r), 2.0 * (r + 1));
  }

  // Both kinds in one run: each told its way, the models in the order of
  // their first failure.
  ramp.failAt = 4.0;
  ASSERT_FALSE(run());
  const std::string text = report();
  EXPECT_NE(text.find("[Warning]: Model R (ramp_test) refused its "
                      "parameters: k=0.\n"
                      "[Warning]: Numerical stability could not be achieved"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\tR (ramp_test)\n\tM (ramp_test)\n"), std::string::npos)
      << text;
  EXPECT_EQ(loop.reason(),
            "model R (ramp_test) refused its parameters at row #1; numerical "
            "stability could not be achieved in model M (ramp_test) at row #4");
}

TEST_F(RunLoopTest, FailedScriptWithoutFailedStep) {
  std::vector<QovScript> scripts(1);
  scripts[0].dataTable = &table;  // no parameter manager: it cannot run
  scripts[0].command = "true";
  loop.parts.postScripts = &scripts;
  EXPECT_EQ(captured([&] { EXPECT_FALSE(run()); }),
            "[Error]: Script \"true\" failed to run correctly (return "
            "code=-5).\n");
  EXPECT_FALSE(loop.stepsFailed());
  EXPECT_TRUE(loop.scriptsFailed());
  EXPECT_EQ(report(),
            "[Warning]: At least one of the scripts did not execute "
            "properly.\n");
  EXPECT_EQ(loop.reason(), "a script failed");
}

}  // namespace
}  // namespace evaltest
