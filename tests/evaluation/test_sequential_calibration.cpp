// Sequential calibration over a decay model x' = -k x that takes a dose per
// row: the segments cut at the rising edges of an event column, the model
// state carried from one segment to the next, the per-segment rate recovered
// from data made with a different rate per segment, the table rewritten
// after every segment, and the adjustment of the dose series with and
// without a prior.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "case_name.h"
#include "evaluation_fixture.h"
#include "sampleutils.h"
#include "test_calibration_support.h"

namespace {

using evaltest::captured;
using evaltest::fillTable;
using evaltest::kNaN;

const char kTableFile[] = "._temporary_results.txt";

// x(t1) = x(t0) exp(-k (t1 - t0)) + dose, the dose of the row stepped to.
class DecayModel : public QovModel {
 public:
  struct Step {
    double t0;
    double xStart;
    bool initials;
  };

  DecayModel() : QovModel("decay_test") {
    defineVariable(&x, "x", false);
    defineInput(&dose, "dose");
    defineParam(&k, "k");
    setModelId("D");
  }
  void modelFunction(double) override {}
  bool solve1Step(double t0, double t1, QovInitialValues* initials, double,
                  double) override {
    steps.push_back({t0, x, initials != nullptr});
    x = next(x, k, t1 - t0, dose);
    return true;
  }

  static double next(double x, double k, double dt, double dose) {
    return x * std::exp(-k * dt) + dose;
  }

  double x = 0, dose = 0, k = 0;
  std::vector<Step> steps;
};

// Sum of squared residuals over the measured rows of [first, end); records
// each range and calls a hook before scoring it.
class SquaredError : public QovEvaluatorMethod {
 public:
  SquaredError(bool priors, std::vector<std::pair<int, int>>* ranges)
      : priors(priors), ranges(ranges) {}

  double evaluate(int first, int end) override {
    ranges->push_back({first, end});
    if (hook) hook(first, end);
    if (!clampRows(&first, &end)) return QovEvaluator::kFailureValue;
    double sum = 0.0;
    for (int r = first; r < end; ++r) {
      dataTable->setRow(r);
      if (!comparisonLink.numeric()) continue;
      const double residual =
          comparisonLink.model() - comparisonLink.measurement();
      sum += residual * residual;
    }
    return sum;
  }
  bool priorsApply() const override { return priors; }
  using QovEvaluatorMethod::evaluate;

  std::function<void(int, int)> hook;

 private:
  bool priors;
  std::vector<std::pair<int, int>>* ranges;
};

// A segment as printed, rows row ... end.
struct Segment {
  int row;
  int end;
  bool operator==(const Segment& o) const {
    return row == o.row && end == o.end;
  }
};

void PrintTo(const Segment& s, std::ostream* os) {
  *os << "(" << s.row << "," << s.end << ")";
}

std::vector<Segment> printedSegments(const std::string& out) {
  std::vector<Segment> segments;
  const std::regex line(
      "Optimizing between row #(-?[0-9]+) and (-?[0-9]+)"
      "\\.\\.\\.\t");
  for (std::sregex_iterator it(out.begin(), out.end(), line), last; it != last;
       ++it) {
    segments.push_back({std::stoi((*it)[1]), std::stoi((*it)[2])});
  }
  return segments;
}

std::vector<double> printedScores(const std::string& out) {
  std::vector<double> scores;
  const std::regex line("Best performace: ([^\n]*)\n");
  for (std::sregex_iterator it(out.begin(), out.end(), line), last; it != last;
       ++it) {
    scores.push_back(std::stod((*it)[1]));
  }
  return scores;
}

// A table with time 0, 1, 2, ... and the given columns, the network
// dose -> D -> mod, and an evaluator scoring mod against obs. The test runs
// in a scratch working directory.
class Sequential : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch.ready()); }
  void TearDown() override { std::remove(kTableFile); }

  void build(std::vector<std::pair<std::string, std::vector<double>>> columns,
             bool priors = false) {
    std::vector<double> time(columns.front().second.size());
    for (size_t r = 0; r < time.size(); ++r) time[r] = static_cast<double>(r);
    columns.insert(columns.begin(), {"t", time});
    columns.push_back({"mod", std::vector<double>(time.size(), 0.0)});
    fillTable(&table, columns);
    table.setTField("t");
    model.bind(&manager);
    initials.setValueForVariable(10.0, "x", "D");

    QovLink in, out;
    in.establish(table.portForColumn("dose"), &model, "dose");
    out.establish(&model, "x", table.portForColumn("mod"));
    solver.reset(new QovSolver({in}, {out}));

    evaluator.setDataTable(&table);
    evaluator.setSolver(solver.get());
    evaluator.setParameters(&manager);
    evaluator.setInitialValues(&initials);
    evaluator.setComparisonLinks({QovComparisonLink(&table, "mod", "obs")});
    errorModel = new SquaredError(priors, &ranges);
    evaluator.setEvaluatorMethods({errorModel});
  }

  double column(const std::string& name, int row) const {
    return table.valueForColumn(name, row);
  }

  qovtest::ScratchDirectory scratch;
  QovDataTable table;
  QovParameterManager manager;
  DecayModel model;
  QovInitialValues initials;
  std::unique_ptr<QovSolver> solver;
  QovEvaluator evaluator;
  SquaredError* errorModel = nullptr;  // owned by the evaluator
  std::vector<std::pair<int, int>> ranges;
};

// ---- Segments ----

struct SegmentCase {
  const char* name;
  std::vector<double> events;
  int rows;
  std::vector<Segment> segments;
};

void PrintTo(const SegmentCase& c, std::ostream* os) { *os << c.name; }

class SequentialSegments : public Sequential,
                           public testing::WithParamInterface<SegmentCase> {
 protected:
  void buildCase() {
    const SegmentCase& c = GetParam();
    std::vector<std::pair<std::string, std::vector<double>>> columns = {
        {"dose", std::vector<double>(c.rows, 0.0)},
        {"obs", std::vector<double>(c.rows, 1.0)}};
    if (!c.events.empty()) columns.push_back({"ev", c.events});
    build(columns);
    // No calibration: each segment makes exactly its final evaluation.
    evaluator.nmActive = false;
  }
};

// Without parameters nothing is written per row, and the one evaluation of
// each segment scores the rows after its first up to its last, so every row
// but row 0 is scored exactly once.
TEST_P(SequentialSegments, ParameterProcedure) {
  const SegmentCase& c = GetParam();
  buildCase();
  const std::string out =
      captured([&] { evaluator.sequentialCalibrateParameters("ev"); });

  const std::string header =
      "*** Sequential parameter calibration procedure ***\n";
  EXPECT_EQ(out.find(header), 0u) << out;
  EXPECT_EQ(printedSegments(out), c.segments);
  std::vector<std::pair<int, int>> scored;
  for (const Segment& s : c.segments) scored.push_back({s.row + 1, s.end + 1});
  EXPECT_EQ(ranges, scored);
  EXPECT_EQ(out.find("Model state is empty"), std::string::npos);

  // Only the runs of a segment from row 0 start from the initial values.
  for (const DecayModel::Step& step : model.steps)
    EXPECT_TRUE(!step.initials || step.t0 == 0.0) << step.t0;
  ASSERT_GE(table.getColIndex("Evaluation"), 0);
  for (int r = 0; r < c.rows; ++r) EXPECT_EQ(column("Evaluation", r), 0.0);
  EXPECT_EQ(evaluator.firstRow, -1);
  EXPECT_EQ(evaluator.lastRow, -1);
}

TEST_P(SequentialSegments, InputProcedure) {
  const SegmentCase& c = GetParam();
  buildCase();
  const std::string out = captured(
      [&] { evaluator.sequentialCalibrateInputs("ev", "dose", nullptr); });
  EXPECT_EQ(printedSegments(out), c.segments);
  std::vector<std::pair<int, int>> scored;
  for (const Segment& s : c.segments) scored.push_back({s.row + 1, s.end + 1});
  EXPECT_EQ(ranges, scored);
  // One input parameter per step of the last segment.
  const int expected =
      c.segments.empty() ? 0 : c.segments.back().end - c.segments.back().row;
  EXPECT_EQ(manager.numberOfParams(), expected);
  EXPECT_EQ(evaluator.inputPort, nullptr);
}

const double N = kNaN;

INSTANTIATE_TEST_SUITE_P(
    Events, SequentialSegments,
    testing::ValuesIn(std::vector<SegmentCase>{
        {"AllZero", {0, 0, 0, 0, 0}, 5, {{0, 4}}},
        {"ThreeEvents",
         {0, 0, 0, 5, 5, 0, 0, 3, 0},
         9,
         {{0, 2}, {2, 6}, {6, 8}}},
        // The first segment has no step; the walk goes on from row 0.
        {"EventAtRowOne", {0, 7, 0, 0, 4, 0}, 6, {{0, 3}, {3, 5}}},
        {"EdgesEveryOtherRow",
         {0, 1, 0, 1, 0, 1},
         6,
         {{0, 2}, {2, 4}, {4, 5}}},
        {"NaNIsAnEvent", {0, 0, N, N, 0}, 5, {{0, 1}, {1, 4}}},
        {"EventFromRowZero", {3, 3, 0, 0}, 4, {{0, 3}}},
        // The last segment's one step is fitted too.
        {"EventAtLastRow", {0, 0, 0, 2}, 4, {{0, 2}, {2, 3}}},
        {"SingleRow", {0}, 1, {}},
    }),
    qovtest::CaseName());

// ---- Parameters: one decay rate per segment ----

// Rates 0.5, 0.2 and 1.0 over the segments 0 ... 2, 2 ... 6 and 6 ... 8,
// doses 5 and 3 at the events of rows 3 and 7, x = 10 at the start.
class SequentialRates : public Sequential {
 protected:
  static constexpr double kStart = 0.3;

  void SetUp() override {
    Sequential::SetUp();
    const std::vector<double> rate = {0, 0.5, 0.5, 0.2, 0.2, 0.2, 0.2, 1, 1};
    const std::vector<double> dose = {0, 0, 0, 5, 0, 0, 0, 3, 0};
    std::vector<double> obs(9, 0.0);
    obs[0] = 10.0;
    for (int r = 1; r < 9; ++r)
      obs[r] = obs[r - 1] * std::exp(-rate[r]) + dose[r];
    build({{"dose", dose}, {"obs", obs}, {"ev", {0, 0, 0, 5, 5, 0, 0, 3, 0}}});
    manager.initParam("k", kStart);
  }

  // x at row `to` from x at row `from`, with rate k and the table's doses.
  double advance(double x, double k, int from, int to) const {
    for (int r = from + 1; r <= to; ++r)
      x = DecayModel::next(x, k, 1.0, column("dose", r));
    return x;
  }
};

TEST_F(SequentialRates, EachSegmentGetsItsOwnRate) {
  {
    std::ofstream earlier(kTableFile);
    earlier << "left over\n";
  }
  // The file as it stands when the third segment starts.
  std::unique_ptr<QovDataTable> midway;
  errorModel->hook = [&](int first, int) {
    if (first == 7 && midway == nullptr)
      midway.reset(new QovDataTable(kTableFile));
  };
  const std::string out =
      captured([&] { evaluator.sequentialCalibrateParameters("ev"); });

  EXPECT_EQ(out.find("*** Sequential parameter calibration procedure ***\n"),
            0u);
  EXPECT_EQ(printedSegments(out),
            (std::vector<Segment>{{0, 2}, {2, 6}, {6, 8}}));
  const std::vector<double> scores = printedScores(out);
  ASSERT_EQ(scores.size(), 3u);

  // Rows row + 1 ... end carry the segment's best rate and score.
  const std::vector<double> rate = {kStart, 0.5, 0.5, 0.2, 0.2,
                                    0.2,    0.2, 1.0, 1.0};
  const std::vector<int> segmentOfRow = {-1, 0, 0, 1, 1, 1, 1, 2, 2};
  for (int r = 0; r < 9; ++r) {
    if (r == 0) {
      EXPECT_EQ(column("k", r), kStart);
      EXPECT_EQ(column("Evaluation", r), 0.0);
      continue;
    }
    EXPECT_NEAR(column("k", r), rate[r], 1e-4) << r;
    EXPECT_LT(column("Evaluation", r), 1e-8) << r;
    EXPECT_NEAR(column("Evaluation", r), scores[segmentOfRow[r]], 1e-12) << r;
  }
  EXPECT_EQ(column("k", 2), column("k", 1));
  EXPECT_EQ(column("k", 6), column("k", 3));
  EXPECT_EQ(manager.valueForParam("k"), column("k", 8));
  EXPECT_EQ(evaluator.firstRow, -1);
  EXPECT_EQ(evaluator.lastRow, -1);

  // Every run of a later segment starts from the state at which the best
  // run of the segment before ended.
  const double x2 = advance(10.0, column("k", 1), 0, 2);
  const double x6 = advance(x2, column("k", 3), 2, 6);
  int fromRow2 = 0, fromRow6 = 0;
  for (const DecayModel::Step& step : model.steps) {
    EXPECT_EQ(step.initials, step.t0 == 0.0);
    if (step.t0 == 2.0) {
      ++fromRow2;
      EXPECT_DOUBLE_EQ(step.xStart, x2);
    } else if (step.t0 == 6.0) {
      ++fromRow6;
      EXPECT_DOUBLE_EQ(step.xStart, x6);
    }
  }
  EXPECT_GT(fromRow2, 10);
  EXPECT_GT(fromRow6, 10);

  // The file holds the whole table; midway it held the first two segments.
  QovDataTable written(kTableFile);
  ASSERT_EQ(written.numRows(), 9);
  EXPECT_EQ(written.columnNames(), table.columnNames());
  ASSERT_NE(midway, nullptr);
  for (int r = 0; r < 9; ++r) {
    EXPECT_NEAR(written.valueForColumn("k", r), column("k", r), 1e-8) << r;
    EXPECT_NEAR(written.valueForColumn("Evaluation", r),
                column("Evaluation", r), 1e-15)
        << r;
    EXPECT_NEAR(midway->valueForColumn("k", r), r < 7 ? column("k", r) : kStart,
                1e-8)
        << r;
  }

  // A plain evaluation runs over the whole table again.
  ranges.clear();
  captured([&] { evaluator.evaluate(); });
  EXPECT_EQ(ranges, (std::vector<std::pair<int, int>>{{1, 9}}));
}

// Every segment's calibration starts from the start value, not from the
// segment before's best.
TEST_F(SequentialRates, EverySegmentStartsFromTheStartValue) {
  std::vector<std::pair<int, double>> seen;  // scored first row, k
  errorModel->hook = [&](int first, int) {
    seen.push_back({first, manager.valueForParam("k")});
  };
  captured([&] { evaluator.sequentialCalibrateParameters("ev"); });
  for (const int first : {1, 3, 7}) {
    const auto found = std::find_if(
        seen.begin(), seen.end(),
        [&](const std::pair<int, double>& s) { return s.first == first; });
    ASSERT_NE(found, seen.end()) << first;
    EXPECT_EQ(found->second, kStart) << first;
  }
}

// A script of a run may reload the table with fewer rows; the walk then
// follows the table it has, never the rows it had.
TEST_F(SequentialRates, TableShrunkDuringARunEndsTheWalkAtItsEnd) {
  {
    std::ofstream shorter("short.txt");
    shorter << "t\tdose\tobs\tev\tmod\tk\tEvaluation\n"
               "0\t0\t10\t0\t0\t0\t0\n1\t0\t6\t0\t0\t0\t0\n"
               "2\t0\t4\t0\t0\t0\t0\n3\t5\t8\t5\t0\t0\t0\n";
  }
  bool reloaded = false;
  errorModel->hook = [&](int, int) {
    if (!reloaded) reloaded = table.reloadFromFile("short.txt");
  };
  evaluator.nmActive = false;
  const std::string out =
      captured([&] { evaluator.sequentialCalibrateParameters("ev"); });
  ASSERT_TRUE(reloaded) << out;
  EXPECT_EQ(table.numRows(), 4);
  EXPECT_EQ(printedSegments(out), (std::vector<Segment>{{0, 2}, {2, 3}}));
}

// ---- Inputs ----

// Events cut the rows into 0 ... 2 and 2 ... 6; every row's dose is 0.5
// before the adjustment. Row 0 is not measured: no step reaches it.
class SequentialInputs : public Sequential {
 protected:
  void buildInputs(double rate, bool priors,
                   std::vector<double> obs = {N, 7, 4, 5, 4, 3, 2}) {
    build({{"dose", std::vector<double>(7, 0.5)},
           {"obs", std::move(obs)},
           {"ev", {0, 0, 0, 1, 0, 0, 0}}},
          priors);
    manager.initParam("k", rate);
  }

  std::vector<double> doses() const {
    std::vector<double> values;
    for (int r = 0; r < 7; ++r) values.push_back(column("dose", r));
    return values;
  }

  void expectDoses(const std::vector<double>& expected) const {
    const std::vector<double> got = doses();
    ASSERT_EQ(got.size(), expected.size());
    for (size_t r = 0; r < got.size(); ++r)
      EXPECT_NEAR(got[r], expected[r], 1e-3) << r;
  }
};

// With k = ln 2 the state halves per row: x1 = 10 / 2 + d1 = 7 gives d1 = 2;
// x2 = 3.5 + d2 = 4 gives d2 = 0.5 (row 2's dose drives the last step of
// the first segment, which scores row 2); then d3 = 5 - 2, d4 = 4 - 2.5,
// d5 = 3 - 2, d6 = 2 - 1.5. Every measured row is met; row 0 keeps its
// dose.
TEST_F(SequentialInputs, DosesFitTheMeasurements) {
  buildInputs(std::log(2.0), false);
  const std::string out = captured(
      [&] { evaluator.sequentialCalibrateInputs("ev", "dose", nullptr); });

  EXPECT_EQ(out.find("*** Sequential input adjustment procedure ***\n"), 0u);
  EXPECT_EQ(printedSegments(out), (std::vector<Segment>{{0, 2}, {2, 6}}));
  expectDoses({0.5, 2, 0.5, 3, 1.5, 1, 0.5});
  for (int r = 0; r < 7; ++r) EXPECT_EQ(column("Evaluation", r), 0.0);

  // The manager holds the four input parameters of the last segment only,
  // for its rows 3 ... 6.
  EXPECT_EQ(manager.namesForPlainValues(),
            (std::vector<std::string>{"R1", "R2", "R3", "R4"}));
  EXPECT_FALSE(manager.hasValueForParam("k"));
  for (const char* name : {"R1", "R2", "R3", "R4"}) {
    ASSERT_TRUE(manager.hasLimitsForParam(name));
    EXPECT_EQ(manager.limitsForParam(name).lower, 0.0);
    EXPECT_EQ(manager.limitsForParam(name).upper, 200.0);
    EXPECT_EQ(manager.distributionForParam(name, ""), nullptr);
  }
  EXPECT_EQ(evaluator.inputPort, nullptr);
  EXPECT_EQ(evaluator.firstRow, -1);
  EXPECT_EQ(evaluator.lastRow, -1);

  // The adjusted series repeats the segments' runs over the whole table.
  double score = -1;
  captured([&] { score = evaluator.evaluate(); });
  EXPECT_NEAR(score, 0.0, 1e-5);
  const std::vector<double> obs = {N, 7, 4, 5, 4, 3, 2};
  for (int r = 1; r < 7; ++r) EXPECT_NEAR(column("mod", r), obs[r], 1e-3) << r;
}

// With k = 1000 a row's state is its dose. A normal prior of mean 2 and
// variance 1/2 adds (d - 2)^2 per input, so a measured row's dose settles
// half way between the measurement and 2, and that of row 6, which no
// measurement sees, at 2.
TEST_F(SequentialInputs, PriorPullsDosesTowardsItsMean) {
  buildInputs(1000.0, true, {N, 7, 4, 5, 4, 3, N});
  QovRandomNormalGenerator prior(2.0, std::sqrt(0.5), 0);
  captured([&] { evaluator.sequentialCalibrateInputs("ev", "dose", &prior); });

  expectDoses({0.5, 4.5, 3, 3.5, 3, 2.5, 2});
  for (const char* name : {"R1", "R2", "R3", "R4"})
    EXPECT_EQ(manager.distributionForParam(name, ""), &prior);
}

// A column that is not in the table stops either procedure before anything
// changes: no column added, no parameter replaced, nothing run.
TEST_F(SequentialInputs, MissingColumnsAreReportedAndNothingRuns) {
  buildInputs(std::log(2.0), false);
  const int parameters = manager.numberOfParams();
  bool done = true;
  std::string out = captured([&] {
    done = evaluator.sequentialCalibrateInputs("none", "rain", nullptr);
  });
  EXPECT_FALSE(done);
  EXPECT_EQ(out,
            "[Error]: There is no data column with name: none\n"
            "[Error]: There is no data column with name: rain\n");
  out = captured(
      [&] { done = evaluator.sequentialCalibrateInputs("ev", "rain", nullptr); });
  EXPECT_FALSE(done);
  EXPECT_EQ(out, "[Error]: There is no data column with name: rain\n");
  out = captured(
      [&] { done = evaluator.sequentialCalibrateParameters("none"); });
  EXPECT_FALSE(done);
  EXPECT_EQ(out, "[Error]: There is no data column with name: none\n");
  EXPECT_EQ(doses(), std::vector<double>(7, 0.5));
  EXPECT_EQ(manager.numberOfParams(), parameters);
  EXPECT_LT(table.getColIndex("Evaluation"), 0);
}

TEST(SequentialMisconfigured, WithoutTableNothingRuns) {
  QovEvaluator evaluator;
  EXPECT_EQ(captured([&] { evaluator.sequentialCalibrateParameters("ev"); }),
            "[Error]: Evaluator was misconfigured.\n");
  EXPECT_EQ(captured([&] {
              evaluator.sequentialCalibrateInputs("ev", "in", nullptr);
            }),
            "[Error]: Evaluator was misconfigured.\n");
}

}  // namespace
