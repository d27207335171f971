// Calibration that must search: CAL, SEQ_CAL and SEQ_INP whose optimizer
// runs no search fail and write nothing, optimizer settings that mean
// nothing stop the load, an <optimizer> without <evaluation> leaves RUN
// alone, and SEQ_INP fits every row that its segments score.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "case_name.h"
#include "e2e_support.h"

namespace {

const std::string kData = std::string(QOV_E2E_DATA_DIR) + "/";
const std::string kExamples =
    std::string(QOV_EXAMPLES_DIR) + "/water-sediment/";
const char kLayout[] = "oecd_308_A.xml";

// The example layout with an <optimizer> holding 'settings' on one line;
// *line receives that line's number.
std::string withOptimizer(std::string layout, const std::string& settings,
                          int* line = nullptr) {
  const size_t end = layout.find("</layout>");
  EXPECT_NE(end, std::string::npos);
  layout.insert(end, "  <optimizer>\n    " + settings + "\n  </optimizer>\n");
  if (line != nullptr) {
    *line = 2;
    for (size_t i = 0; i < end; ++i) *line += layout[i] == '\n';
  }
  return layout;
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1))
    ++count;
  return count;
}

// ---- Optimizer settings under which no search runs ----

struct SearchCase {
  const char* name;
  const char* settings;
  // The command after the layout; its last argument is its output file.
  std::vector<std::string> command;
  // 3: the command fails with the message; 1: the layout does not load,
  // the message stands at the optimizer's line.
  int exitCode;
  std::string message;
};

void PrintTo(const SearchCase& c, std::ostream* out) { *out << c.name; }

class NoSearch : public testing::TestWithParam<SearchCase> {};

TEST_P(NoSearch, FailsWithItsCauseAndWritesNothing) {
  const SearchCase& c = GetParam();
  ScratchDir dir;
  copyExample(dir, kExamples, kLayout);
  int line = 0;
  dir.write(kLayout, withOptimizer(dir.read(kLayout), c.settings, &line));
  std::vector<std::string> arguments = {kLayout};
  arguments.insert(arguments.end(), c.command.begin(), c.command.end());
  const ProcessResult result = runQovrun(dir, arguments);

  EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
  EXPECT_FALSE(dir.exists(c.command.back()));
  EXPECT_EQ(result.output.find("Optimization..."), std::string::npos)
      << result.output;
  if (c.exitCode == 1) {
    EXPECT_NE(result.output.find("[Error]: " + std::string(kLayout) + ":" +
                                 std::to_string(line) + " " + c.message +
                                 "\n"),
              std::string::npos)
        << result.output;
    EXPECT_EQ(result.output.find("Result:"), std::string::npos);
    return;
  }
  // One error line, and the reply gives it as the reason.
  EXPECT_EQ(occurrences(result.output, "[Error]"), 1u) << result.output;
  EXPECT_NE(result.output.find("[Error]: " + c.message + "\nResult: " +
                               c.command.front() + " failed: " + c.message +
                               "\n"),
            std::string::npos)
      << result.output;
}

const std::vector<std::string> kCal = {"CAL", "fit.txt"};
const std::string kBothOff =
    " runs no search: <nelder-mead> is switched off and <particle-swarm> is "
    "switched off; to fit, set active=\"true\" in <nelder-mead> or set "
    "active=\"true\" in <particle-swarm>.";
const std::string kCountRange =
    "\" is not allowed: its allowed range is [0, 2147483647].";

INSTANTIATE_TEST_SUITE_P(
    Settings, NoSearch,
    testing::Values(
        SearchCase{"SimplexOff", "<nelder-mead active=\"false\"/>", kCal, 3,
                   "CAL" + kBothOff},
        SearchCase{"SimplexWithoutRounds",
                   "<nelder-mead maxnumrounds=\"0\"/>", kCal, 3,
                   "CAL runs no search: <nelder-mead> has "
                   "maxnumrounds=\"0\" and <particle-swarm> is switched "
                   "off; to fit, give <nelder-mead> a maxnumrounds above 0 "
                   "or set active=\"true\" in <particle-swarm>."},
        SearchCase{"SwarmWithoutParticles",
                   "<nelder-mead active=\"0\"/><particle-swarm active=\"1\" "
                   "size=\"0\"/>",
                   kCal, 3,
                   "CAL runs no search: <nelder-mead> is switched off and "
                   "<particle-swarm> has size=\"0\"; to fit, set "
                   "active=\"true\" in <nelder-mead> or give "
                   "<particle-swarm> a size above 0."},
        SearchCase{"SwarmWithoutRounds",
                   "<nelder-mead active=\"0\"/><particle-swarm active=\"1\" "
                   "maxnumrounds=\"0\"/>",
                   kCal, 3,
                   "CAL runs no search: <nelder-mead> is switched off and "
                   "<particle-swarm> has maxnumrounds=\"0\"; to fit, set "
                   "active=\"true\" in <nelder-mead> or give "
                   "<particle-swarm> a maxnumrounds above 0."},
        SearchCase{"SequentialParameters", "<nelder-mead active=\"false\"/>",
                   {"SEQ_CAL", "Pw_obs", "seq.txt"}, 3, "SEQ_CAL" + kBothOff},
        SearchCase{"SequentialInputs", "<nelder-mead active=\"false\"/>",
                   {"SEQ_INP", "Pw_obs", "Mw_obs", "seq.txt"}, 3,
                   "SEQ_INP" + kBothOff},
        SearchCase{"NegativeSimplexRounds",
                   "<nelder-mead maxnumrounds=\"-1\"/>", kCal, 1,
                   "<nelder-mead> [maxnumrounds]: \"-1" + kCountRange},
        SearchCase{"NegativeTolerance", "<nelder-mead tolerance=\"-1\"/>",
                   kCal, 1,
                   "<nelder-mead> [tolerance]: \"-1\" is not allowed: its "
                   "allowed range is [0, inf]."},
        SearchCase{"NaNTolerance", "<nelder-mead tolerance=\"nan\"/>", kCal,
                   1,
                   "<nelder-mead> [tolerance]: \"nan\" is not allowed: its "
                   "allowed range is [0, inf]."},
        SearchCase{"NegativeSwarmSize", "<particle-swarm size=\"-20\"/>",
                   kCal, 1, "<particle-swarm> [size]: \"-20" + kCountRange},
        SearchCase{"NegativeIdleRounds",
                   "<particle-swarm idlerounds=\"-1\"/>", kCal, 1,
                   "<particle-swarm> [idlerounds]: \"-1" + kCountRange}),
    qovtest::CaseName());

// Both searches off is a layout like any other: RUN and EVAL (which give
// the layout's own score) need no search.
TEST(NoSearch, LayoutStillRunsAndEvaluates) {
  ScratchDir dir;
  copyExample(dir, kExamples, kLayout);
  dir.write(kLayout, withOptimizer(dir.read(kLayout),
                                   "<nelder-mead active=\"false\"/>"));
  const ProcessResult run = runQovrun(dir, {kLayout, "RUN", "out.txt"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(parseTable(dir.read("out.txt")).rows, 12u);
  const ProcessResult eval = runQovrun(dir, {kLayout, "EVAL"});
  EXPECT_EQ(eval.exitCode, 0) << eval.output;
  EXPECT_NE(eval.output.find("\nResult: EVAL returned 203.992\n"),
            std::string::npos)
      << eval.output;
}

// The guide's grid recipe removes <evaluation> from a fitting layout: its
// <optimizer> has nothing to configure, which is told, and RUN runs.
TEST(OptimizerWithoutEvaluation, IsAWarningAndRunRuns) {
  ScratchDir dir;
  copyExample(dir, kExamples, kLayout);
  std::string layout = dir.read(kLayout);
  ASSERT_TRUE(eraseBlock(&layout, "evaluation"));
  int line = 0;
  dir.write(kLayout, withOptimizer(layout, "<nelder-mead/>", &line));
  const ProcessResult result = runQovrun(dir, {kLayout, "RUN", "out.txt"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find("[Warning]: " + std::string(kLayout) + ":" +
                               std::to_string(line - 1) +
                               " There is no optimizer to configure.\n"),
            std::string::npos)
      << result.output;
  EXPECT_EQ(result.output.find("[Error]"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("\nResult: RUN completed.\n"),
            std::string::npos);
  EXPECT_EQ(parseTable(dir.read("out.txt")).rows, 12u);
}

// ---- SEQ_INP on an input copied into the compared column ----

// 12 rows, every input 50, measurements 2 r + 3; the event column rises at
// the given rows, at most four rows apart, so that the simplex meets each
// segment's inputs closely. Each row's copy is its own input, so SEQ_INP
// must meet every measurement a step reaches (rows 1 ... 11; row 0 is the
// start) and each segment's best score is the Normal model's constant,
// ln(2 pi) / 2 per scored row (sigma 1).
struct CopyCase {
  const char* name;
  std::vector<int> risingRows;
  std::vector<std::pair<int, int>> segments;
};

void PrintTo(const CopyCase& c, std::ostream* out) { *out << c.name; }

class CopiedInput : public testing::TestWithParam<CopyCase> {};

double measurement(int row) { return 2.0 * row + 3.0; }

TEST_P(CopiedInput, SequentialInputsMeetEveryMeasurement) {
  const CopyCase& c = GetParam();
  const int rows = 12;
  ScratchDir dir;
  dir.copyIn(kData + "copied_input.xml");
  std::string table = "time\tev\tinp\tobs\n";
  for (int r = 0; r < rows; ++r) {
    bool rises = false;
    for (int rising : c.risingRows) rises = rises || rising == r;
    table += std::to_string(r) + "\t" + (rises ? "1" : "0") + "\t50\t" +
             std::to_string(static_cast<int>(measurement(r))) + "\n";
  }
  dir.write("copied_input.txt", table);
  const ProcessResult result =
      runQovrun(dir, {"copied_input.xml", "SEQ_INP", "ev", "inp", "out.txt"});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find("\nResult: SEQ_INP completed.\n"),
            std::string::npos);

  const double constant = 0.5 * std::log(2.0 * M_PI);
  size_t at = 0;
  for (const auto& segment : c.segments) {
    const std::string head = "Optimizing between row #" +
                             std::to_string(segment.first) + " and " +
                             std::to_string(segment.second) + "...\t";
    at = result.output.find(head, at);
    ASSERT_NE(at, std::string::npos) << head << "\n" << result.output;
    const std::string best = "Best performace: ";
    at = result.output.find(best, at);
    ASSERT_NE(at, std::string::npos) << result.output;
    const double score = std::strtod(result.output.c_str() + at + best.size(),
                                     nullptr);
    EXPECT_NEAR(score, constant * (segment.second - segment.first), 1e-4)
        << head;
  }
  EXPECT_EQ(occurrences(result.output, "Optimizing between"),
            c.segments.size());

  Table out = parseTable(dir.read("out.txt"));
  ASSERT_EQ(out.rows, static_cast<size_t>(rows));
  EXPECT_EQ(out.columns["inp"][0], 50.0);
  for (int r = 1; r < rows; ++r) {
    EXPECT_NEAR(out.columns["copy"][r], measurement(r), 0.01) << "row " << r;
    EXPECT_EQ(out.columns["inp"][r], out.columns["copy"][r]) << "row " << r;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Events, CopiedInput,
    testing::Values(
        CopyCase{"TwoEvents", {4, 8}, {{0, 3}, {3, 7}, {7, 11}}},
        // The first segment would have no step: the walk goes on from
        // row 0, as without that event.
        CopyCase{"EventAtRowOne", {1, 4, 8}, {{0, 3}, {3, 7}, {7, 11}}},
        // The last segment's one step is fitted too.
        CopyCase{"EventAtLastRow",
                 {4, 8, 11},
                 {{0, 3}, {3, 7}, {7, 10}, {10, 11}}}),
    qovtest::CaseName());

}  // namespace
