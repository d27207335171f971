// Network solver: the solving order derived from the links, the messages of
// faulty networks, and what one step applies and steps.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "link.h"
#include "model.h"
#include "solver.h"

namespace {

// A model whose step is out := in + 1, so a value passing through a chain of
// n models in one step grows by n. It records what the solver gave it.
class StepModel : public QovModel {
 public:
  // Tests for QovSolver, which takes the links into models and the links into data and derives a
  // solving order from them. Its constructor reports loops, a missing root or unreachable models
  // to stdout and sets valid(). solve1Step applies the links and steps each model in order, so a
  // model sees results of the same step. StepModel records the arguments it receives and appends
  // its id to a shared trace. Network turns text such as "d>A A>B" into links and captures the
  // constructor's output. RateModel has the kernel integrate a real derivative over steps.
  StepModel(const std::string& id, std::string* trace)
      : QovModel("step_test"), trace(trace) {
    defineVariable(&out, "out", false);
    defineVariable(&rate, "rate", true);
    defineVariable(&level, "level", false);
    defineInput(&in, "in");
    setModelId(id);
  }
  // Left empty: solve1Step is overridden and computes out itself.
  void modelFunction(double) override {}
  bool solve1Step(double t0, double t1, QovInitialValues* initials,
                  double minStep, double accuracy) override {
    *trace += modelId();
    ++calls;
    lastT0 = t0;
    lastT1 = t1;
    lastInitials = initials;
    lastMinStep = minStep;
    lastAccuracy = accuracy;
    seenIn = in;
    out = in + 1.0;
    // Lets a test make one model report failure without stopping the step.
    return !failing;
  }

  // ModelStateHoldsStateVariablesByModelId expects out and level in the state but not rate, the
  // variable defined with true.
  double out = 0, rate = 0, level = 0, in = 0;
  std::string* trace;
  int calls = 0;
  double lastT0 = -1, lastT1 = -1, lastMinStep = -1, lastAccuracy = -1;
  QovInitialValues* lastInitials = nullptr;
  double seenIn = -1;
  bool failing = false;
};

// Builds networks from text: "d>A A>B B>d" links the data port into A, A's
// output into B and B's output into a data port. Models are named by one
// capital letter; "d" is the data table (one input port, and one output
// port per link into data).
class Network {
 public:
  Network() : dataOut(16, 0.0) {}

  StepModel* model(char id) {
    // operator[] adds an empty pointer on first use, so each letter creates one model and later
    // calls return that same model.
    std::unique_ptr<StepModel>& m = models[id];
    if (!m) m.reset(new StepModel(std::string(1, id), &trace));
    return m.get();
  }

  std::unique_ptr<QovSolver> build(const std::string& text,
                                   std::string* printed = nullptr) {
    std::vector<QovLink> intoModels, intoData;
    std::istringstream tokens(text);
    std::string token;
    size_t outPorts = 0;
    while (tokens >> token) {
      // A token is three characters, "A>B"; only the first and third are used.
      const char from = token[0], to = token[2];
      QovLink link;
      // d>d copies the data input into a new data output port without any model.
      if (from == 'd' && to == 'd') {
        link.establish(&dataIn, &dataOut[outPorts++]);
        intoData.push_back(link);
      } else if (from == 'd') {
        link.establish(&dataIn, model(to), "in");
        intoModels.push_back(link);
      } else if (to == 'd') {
        link.establish(model(from), "out", &dataOut[outPorts++]);
        intoData.push_back(link);
      } else {
        link.establish(model(from), "out", model(to), "in");
        intoModels.push_back(link);
      }
    }
    // The constructor's messages are captured; the fflush pushes anything still buffered into the
    // capture before it is read.
    testing::internal::CaptureStdout();
    std::unique_ptr<QovSolver> solver(new QovSolver(intoModels, intoData));
    fflush(stdout);
    const std::string output = testing::internal::GetCapturedStdout();
    if (printed != nullptr) *printed = output;
    return solver;
  }

  static std::string order(const QovSolver& solver) {
    std::string ids;
    // Model ids joined in solving order, so "ABD" means A, then B, then D.
    for (const QovModel* m : solver.solvingOrder()) ids += m->modelId();
    return ids;
  }

  std::map<char, std::unique_ptr<StepModel>> models;
  double dataIn = 10.0;
  std::vector<double> dataOut;  // sized once: links keep pointers into it
  std::string trace;
};

struct OrderCase {
  const char* name;
  const char* links;
  const char* order;
  bool valid;
  const char* printed;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class QovSolverOrderTest : public testing::TestWithParam<OrderCase> {};

TEST_P(QovSolverOrderTest, OrdersModelsOrReportsTheFault) {
  const OrderCase& c = GetParam();
  Network net;
  std::string printed;
  std::unique_ptr<QovSolver> solver = net.build(c.links, &printed);
  EXPECT_EQ(Network::order(*solver), c.order);
  EXPECT_EQ(solver->valid(), c.valid);
  EXPECT_EQ(printed, c.printed);
}

INSTANTIATE_TEST_SUITE_P(
    Networks, QovSolverOrderTest,
    testing::Values(
        OrderCase{"Chain", "d>A A>B B>D D>d", "ABD", true, ""},
        // Models linked only to data are roots, in order of appearance.
        OrderCase{"DataOnlyModels", "d>Q d>P P>d Q>d", "QP", true, ""},
        OrderCase{"OutputOnlyModel", "d>A A>d B>d", "AB", true, ""},
        // Y is first reached at level 1 but its longest chain is 3.
        OrderCase{"LongestChainWins", "X>R Y>R Z>X Y>Z W>Y", "WYZXR", true,
                  ""},
        OrderCase{"LoopBelowRoot", "A>B B>A A>R", "", false,
                  "[Error]: There is circular dependency between models.\n"
                  "         Models B and A are parts of a loop.\n"},
        OrderCase{"SelfLoop", "A>A A>R", "", false,
                  "[Error]: There is circular dependency between models.\n"
                  "         Models A and A are parts of a loop.\n"},
        OrderCase{"NoRoot", "A>B B>A", "", false,
                  "[Error]: Could not find the root of the model tree.\n"},
        OrderCase{"LoopBesideChain", "d>A A>B B>d P>Q Q>P", "AB", true,
                  "[Error]: There are models outside the network hierarchy:\n"
                  "\t#2\tQ\n"
                  "\t#3\tP\n"},
        OrderCase{"NoLinks", "", "", true, ""},
        // Copying between columns needs no model and is no fault.
        OrderCase{"DataToDataOnly", "d>d", "", true, ""}),
    qovtest::CaseName());

TEST(QovSolverTest, DownstreamModelsSeeResultsOfTheSameStep) {
  Network net;
  // dataIn is 10, so A gives 11, B gives 12 and D sees 12 and writes 13 to the data port, all in
  // one step.
  std::unique_ptr<QovSolver> solver = net.build("d>A A>B B>D D>d");
  EXPECT_TRUE(solver->solve1Step(0.0, 1.0, nullptr));
  EXPECT_EQ(net.trace, "ABD");
  EXPECT_EQ(net.model('D')->seenIn, 12.0);
  EXPECT_EQ(net.dataOut[0], 13.0);
}

TEST(QovSolverTest, InputFedByDataAndByAModelKeepsBoth) {
  Network net;
  // B's input sums both sources, 10 from data and 11 from A, even though d>B is listed before A>B;
  // B then writes 22.
  std::unique_ptr<QovSolver> solver = net.build("d>B A>B d>A B>d");
  EXPECT_TRUE(solver->solve1Step(0.0, 1.0, nullptr));
  EXPECT_EQ(net.model('A')->seenIn, 10.0);
  EXPECT_EQ(net.model('B')->seenIn, 10.0 + 11.0);
  EXPECT_EQ(net.dataOut[0], 22.0);
}

TEST(QovSolverTest, BackwardStepFailsAndTouchesNothing) {
  Network net;
  std::unique_ptr<QovSolver> solver = net.build("d>A A>d");
  net.model('A')->in = -3.0;
  net.dataOut[0] = -4.0;
  testing::internal::CaptureStdout();
  // t1 below t0 is refused before any link is applied, so the -3 and -4 put in place above stay.
  EXPECT_FALSE(solver->solve1Step(5.0, 4.0, nullptr));
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[Error]: Time runs backwards from 5 to 4.\n");
  EXPECT_EQ(net.model('A')->calls, 0);
  EXPECT_EQ(net.model('A')->in, -3.0);
  EXPECT_EQ(net.dataOut[0], -4.0);
}

TEST(QovSolverTest, EmptyIntervalStillAppliesLinksAndStepsEveryModel) {
  Network net;
  std::unique_ptr<QovSolver> solver = net.build("d>A A>B B>d");
  // Even with no time to cover, each model runs once and the values pass down the chain: 10 + 1 +
  // 1 = 12.
  EXPECT_TRUE(solver->solve1Step(4.0, 4.0, nullptr));
  for (char id : {'A', 'B'}) {
    EXPECT_EQ(net.model(id)->calls, 1);
    EXPECT_EQ(net.model(id)->lastT0, 4.0);
    EXPECT_EQ(net.model(id)->lastT1, 4.0);
  }
  EXPECT_EQ(net.dataOut[0], 12.0);
}

TEST(QovSolverTest, FailuresAreCollectedUntilTheNextRunStarts) {
  Network net;
  std::unique_ptr<QovSolver> solver = net.build("d>A A>B B>D D>d");
  QovInitialValues initials;
  net.model('B')->failing = true;

  EXPECT_FALSE(solver->solve1Step(0.0, 1.0, &initials));
  // A failing model does not stop the step.
  EXPECT_EQ(net.trace, "ABD");
  EXPECT_EQ(net.dataOut[0], 13.0);
  // The initial values given to the step reach the last model in the order too.
  EXPECT_EQ(net.model('D')->lastInitials, &initials);
  EXPECT_FALSE(solver->solve1Step(1.0, 2.0, nullptr));
  EXPECT_EQ(net.model('D')->lastInitials, nullptr);
  net.model('D')->failing = true;
  EXPECT_FALSE(solver->solve1Step(2.0, 3.0, nullptr));
  // The list keeps one entry per failing step in the order of failure: B in three steps, then D
  // once.
  const std::vector<QovModel*> expected = {net.model('B'), net.model('B'),
                                           net.model('B'), net.model('D')};
  EXPECT_EQ(solver->modelsThatDidNotSolve(), expected);

  net.model('B')->failing = false;
  net.model('D')->failing = false;
  // A step given initial values starts a new run and clears the list.
  EXPECT_TRUE(solver->solve1Step(0.0, 1.0, &initials));
  EXPECT_TRUE(solver->modelsThatDidNotSolve().empty());

  // A run whose first step fails at once forgets the failures of the last.
  net.model('A')->failing = true;
  EXPECT_FALSE(solver->solve1Step(0.0, 1.0, nullptr));
  testing::internal::CaptureStdout();
  // Even a step refused for running backwards clears the list when given initial values, though no
  // model runs.
  EXPECT_FALSE(solver->solve1Step(1.0, 0.0, &initials));
  fflush(stdout);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(solver->modelsThatDidNotSolve().empty());
}

TEST(QovSolverTest, InvalidSolverOnlyAppliesLinks) {
  Network net;
  // B>A closes a loop, so the solver is invalid.
  std::unique_ptr<QovSolver> solver = net.build("d>A A>B B>A B>d");
  ASSERT_FALSE(solver->valid());
  net.model('B')->out = 6.0;
  EXPECT_TRUE(solver->solve1Step(0.0, 1.0, nullptr));
  EXPECT_EQ(net.trace, "");
  // No model is stepped, but links still carry values: A gets data 10 plus B's 6, and the data
  // port gets B's 6.
  EXPECT_EQ(net.model('A')->in, 10.0 + 6.0);
  EXPECT_EQ(net.dataOut[0], 6.0);
}

TEST(QovSolverTest, StepLengthAndAccuracyRefuseValuesNotAboveZero) {
  Network net;
  std::unique_ptr<QovSolver> solver = net.build("d>A A>d");
  StepModel* a = net.model('A');
  solver->solve1Step(0.0, 1.0, nullptr);
  // The defaults the solver passes when none are set.
  EXPECT_DOUBLE_EQ(a->lastMinStep, 1.0 / 1440.0);
  EXPECT_DOUBLE_EQ(a->lastAccuracy, 0.001);

  // Valid values set first, so the refused ones below are shown not to replace them.
  solver->setMinStepLength(0.5);
  solver->setAccuracy(1e-6);
  const double refused[] = {0.0, -1.0,
                            std::numeric_limits<double>::quiet_NaN()};
  for (double x : refused) {
    SCOPED_TRACE(x);
    testing::internal::CaptureStdout();
    solver->setMinStepLength(x);
    solver->setAccuracy(x);
    fflush(stdout);
    const std::string printed = testing::internal::GetCapturedStdout();
    // Each refused value prints one warning per setter, step length first.
    EXPECT_NE(printed.find("[Warning]: Invalid minimal step length value ("),
              std::string::npos);
    EXPECT_NE(printed.find(") for solver.\n[Warning]: Invalid accuracy value ("),
              std::string::npos);
  }
  testing::internal::CaptureStdout();
  solver->setMinStepLength(0.0);
  fflush(stdout);
  // The refused value is printed with six decimals.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[Warning]: Invalid minimal step length value (0.000000) for "
            "solver.\n");
  solver->solve1Step(1.0, 2.0, nullptr);
  EXPECT_EQ(a->lastMinStep, 0.5);
  EXPECT_EQ(a->lastAccuracy, 1e-6);
  // minStepLength is a public member holding the last accepted value.
  EXPECT_EQ(solver->minStepLength, 0.5);
}

TEST(QovSolverTest, ModelStateHoldsStateVariablesByModelId) {
  Network net;
  std::unique_ptr<QovSolver> solver = net.build("d>A A>B B>d");
  StepModel* a = net.model('A');
  StepModel* b = net.model('B');
  a->out = 1.0;
  a->level = 2.0;
  a->rate = 9.0;
  b->out = 3.0;
  b->level = 4.0;
  const QovModelState expected = {{"A", {{"out", 1.0}, {"level", 2.0}}},
                                  {"B", {{"out", 3.0}, {"level", 4.0}}}};
  // One entry per model id, holding the variables defined with false, out and level, but not rate.
  EXPECT_EQ(solver->modelState(), expected);

  b->setModelId("");
  // A model with an empty id is left out of the state.
  EXPECT_EQ(solver->modelState().count(""), 0u);
}

TEST(QovSolverTest, SetModelStateResetsAndRestores) {
  Network net;
  std::unique_ptr<QovSolver> solver = net.build("d>A A>B B>d");
  StepModel* a = net.model('A');
  StepModel* b = net.model('B');
  for (StepModel* m : {a, b}) {
    m->out = 7.0;
    m->level = 7.0;
    m->rate = 7.0;
    m->in = 7.0;
  }
  const QovModelState state = {{"A", {{"out", 1.5}}}};
  testing::internal::CaptureStdout();
  solver->setModelState(state);
  fflush(stdout);
  // B has no entry, so it is reported and left at the zeroed state.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[Error]: No state information for B.\n");
  EXPECT_EQ(a->out, 1.5);
  // Every variable and input not in the snapshot, rate and in included, goes back to 0, not to the
  // 7 set above.
  EXPECT_EQ(a->level, 0.0);  // not in the snapshot
  EXPECT_EQ(a->rate, 0.0);
  EXPECT_EQ(a->in, 0.0);
  EXPECT_EQ(b->out, 0.0);
  EXPECT_EQ(b->level, 0.0);
}

// dx/dt = u: integrated by the kernel, so the network runs as in a layout.
class RateModel : public QovModel {
 public:
  explicit RateModel(const std::string& id) : QovModel("rate_test") {
    defineVariable(&x, "x", false);
    defineInput(&u, "u");
    setModelId(id);
  }
  // The kernel integrates x from this derivative across the step.
  void modelFunction(double) override { d(x) = u; }

  double x = 0, u = 0;
};

TEST(QovSolverTest, IntegratesAChainWithInitialValuesOnTheFirstStepOnly) {
  RateModel a("A"), b("B");
  double inflow = 2.0, result = 0.0;
  std::vector<QovLink> intoModels(2), intoData(1);
  intoModels[0].establish(&inflow, &a, "u");
  intoModels[1].establish(&a, "x", &b, "u");
  intoData[0].establish(&b, "x", &result);
  QovSolver solver(intoModels, intoData);
  QovInitialValues initials;
  // Only A gets an initial value; B's x starts from 0.
  initials.setValueForVariable(1.0, "x", "A");

  // x_A = 1 + 2t; B integrates the x_A reached at the end of each step.
  ASSERT_TRUE(solver.solve1Step(0.0, 1.0, &initials));
  // x_A = 1 + 2 * 1 = 3, and B integrates u = 3 for one unit from 0 to give 3.
  EXPECT_NEAR(a.x, 3.0, 1e-6);
  EXPECT_NEAR(result, 3.0, 1e-6);
  ASSERT_TRUE(solver.solve1Step(1.0, 3.0, nullptr));
  // x_A = 3 + 2 * 2 = 7, and B adds 7 * 2 to its 3.
  EXPECT_NEAR(a.x, 7.0, 1e-6);
  EXPECT_NEAR(result, 3.0 + 2.0 * 7.0, 1e-6);
}

TEST(QovSolverTest, ZeroLengthFirstStepStillAppliesInitialValues) {
  RateModel a("A");
  double inflow = 2.0, result = -1.0;
  std::vector<QovLink> intoModels(1), intoData(1);
  intoModels[0].establish(&inflow, &a, "u");
  intoData[0].establish(&a, "x", &result);
  QovSolver solver(intoModels, intoData);
  QovInitialValues initials;
  initials.setValueForVariable(4.0, "x", "A");
  a.x = 100.0;  // the state a previous run left behind

  // Replicate rows at the start time: the first interval has no length.
  ASSERT_TRUE(solver.solve1Step(0.0, 0.0, &initials));
  // The initial value 4 replaces the 100 left behind even though no time passes, and reaches the
  // data port the same step.
  EXPECT_EQ(a.x, 4.0);
  EXPECT_EQ(result, 4.0);
  ASSERT_TRUE(solver.solve1Step(0.0, 1.0, nullptr));
  // From 4, u = 2 for one unit gives 6, and no initial value is applied again.
  EXPECT_NEAR(a.x, 6.0, 1e-6);
}

}  // namespace
