// CAL and SEQ_CAL on the real models: a start that cannot be evaluated is
// refused and nothing is written, a result holds only finite values inside
// the limits, every measured row counts in the segment that ends on it, and
// a search cut short by its maxnumrounds while still improving is warned
// about.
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
const char kLayout[] = "oecd_308_A_evaluation.xml";

// name: value lines of a parameter file -> values by name.
std::vector<std::pair<std::string, double>> parameterFile(
    const std::string& text) {
  std::vector<std::pair<std::string, double>> values;
  for (const std::string& line : splitLines(text)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    values.emplace_back(line.substr(0, colon),
                        std::strtod(line.c_str() + colon + 1, nullptr));
  }
  return values;
}

struct StartCase {
  const char* name;
  const char* parameters;
  const char* error;
};

void PrintTo(const StartCase& c, std::ostream* out) { *out << c.name; }

class CalibrationStart : public testing::TestWithParam<StartCase> {};

TEST_P(CalibrationStart, IsRefusedAndWritesNothing) {
  ScratchDir dir;
  copyExample(dir, kData, kLayout);
  dir.write("par.txt", GetParam().parameters);
  const ProcessResult result =
      runQovrun(dir, {kLayout, "CAL", "par.txt", "cal.txt"});
  EXPECT_NE(result.output.find(GetParam().error), std::string::npos)
      << result.output;
  EXPECT_EQ(result.output.find("Nelder-Mead Simplex Optimization"),
            std::string::npos);
  EXPECT_NE(result.output.find("[Error]: The calibration was refused, so "
                               "\"cal.txt\" was not written.\n"),
            std::string::npos);
  // The reply gives the first error as its reason.
  const std::string reason = std::string(GetParam().error).substr(
      std::string("[Error]: ").size());
  EXPECT_NE(result.output.find("Result: CAL failed: " + reason),
            std::string::npos);
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_FALSE(dir.exists("cal.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CalibrationStart,
    testing::Values(
        StartCase{"HugeDiffusion", "D_p: 1e308\n",
                  "[Error]: Parameter D_p=1e+308 lies outside its limits "
                  "[0.0001, 1]; the calibration was not started.\n"},
        StartCase{"NotANumber", "kwpm: nan\n",
                  "[Error]: Parameter kwpm=nan is not a finite number; the "
                  "calibration was not started.\n"},
        StartCase{"FailedRun", "theta: 2\n",
                  "[Error]: The start values cannot be evaluated (model pond "
                  "(oecd_308_A) refused its parameters at row #1); the "
                  "calibration was not started.\n"}),
    qovtest::CaseName());

// Unconstrained, the fit takes kwpm from 0.3 below 0.28; with 0.28 as its
// lower limit it ends on or above it, and every value within its limits.
TEST(Calibration, EndsWithinTheLimits) {
  ScratchDir dir;
  copyExample(dir, kData, kLayout);
  ASSERT_EQ(runQovrun(dir, {kLayout, "CAL", "free.txt"}).exitCode, 0);
  double kwpm = 0.0;
  for (const auto& value : parameterFile(dir.read("free.txt")))
    if (value.first == "kwpm") kwpm = value.second;
  ASSERT_LT(kwpm, 0.28);

  std::string layout = dir.read(kLayout);
  const std::string limits = "name=\"kwpm\" value=\"0.3\" min=\"0.001\"";
  const size_t at = layout.find(limits);
  ASSERT_NE(at, std::string::npos);
  layout.replace(at, limits.size(), "name=\"kwpm\" value=\"0.3\" min=\"0.28\"");
  dir.write(kLayout, layout);
  const ProcessResult result = runQovrun(dir, {kLayout, "CAL", "cal.txt"});
  ASSERT_EQ(result.exitCode, 0) << result.output;

  // The layout's limits; focsed, theta, Zwc and Zs have none.
  const std::vector<std::pair<std::string, std::pair<double, double>>> box = {
      {"kwpm", {0.28, 5}},   {"kspm", {0.0001, 5}}, {"kspn", {0.0001, 5}},
      {"ksmn", {0.0001, 5}}, {"kwmc", {0.0001, 5}}, {"ksmc", {0.0001, 5}},
      {"Koc", {1, 10000}},   {"dKoc", {0.01, 10}},  {"D_p", {0.0001, 1}},
      {"D_m", {0.0001, 1}}};
  const auto values = parameterFile(dir.read("cal.txt"));
  ASSERT_EQ(values.size(), 14u);
  for (const auto& value : values) {
    for (const auto& limits : box) {
      if (limits.first != value.first) continue;
      EXPECT_GE(value.second, limits.second.first) << value.first;
      EXPECT_LE(value.second, limits.second.second) << value.first;
    }
  }
}

// A parameter that only a script reads, near the largest double and without
// limits, makes the simplex's trial points overflow: the result stays
// finite.
TEST(Calibration, ResultIsFiniteWhenTrialPointsOverflow) {
  ScratchDir dir;
  copyExample(dir, kData, kLayout);
  std::string layout = dir.read(kLayout);
  ASSERT_TRUE(replaceFirst(&layout, "  </parameters>",
                           "    <parameter name=\"unread\" value=\"1.7e308\"/>\n"
                           "  </parameters>"));
  ASSERT_TRUE(replaceFirst(&layout, "</layout>",
                           "<script command=\"cp in.txt out.txt\" "
                           "phase=\"post\" inputtable=\"in.txt\" "
                           "outputtable=\"out.txt\" inputparams=\"p.txt\" "
                           "order=\"1\"/>\n</layout>"));
  dir.write(kLayout, layout);
  const ProcessResult result = runQovrun(dir, {kLayout, "CAL", "cal.txt"});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  const auto values = parameterFile(dir.read("cal.txt"));
  ASSERT_EQ(values.size(), 15u);
  for (const auto& value : values)
    EXPECT_TRUE(std::isfinite(value.second)) << value.first;
}

// The column app rises at row 3: segments 0 ... 2 and 2 ... 5. A measurement
// of 1000 where the model gives at most 98, at the row a segment ends on,
// must spoil that segment's best score (Normal, sigma 3: above
// 900^2 / 18 = 45000) and only that one's.
struct OutlierCase {
  const char* name;
  int row;                        // -1: none
  std::vector<bool> spoiledRows;  // rows 1 ... 5
};

void PrintTo(const OutlierCase& c, std::ostream* out) { *out << c.name; }

class SequentialOutlier : public testing::TestWithParam<OutlierCase> {};

TEST_P(SequentialOutlier, CountsInTheSegmentEndingOnIt) {
  const OutlierCase& c = GetParam();
  ScratchDir dir;
  dir.copyIn(kData + "sequential_pond.xml");
  dir.copyIn(kData + "sequential_pond.txt");
  if (c.row >= 0) {
    std::vector<std::string> lines = splitLines(dir.read("sequential_pond.txt"));
    std::string& line = lines[c.row + 1];
    line = line.substr(0, line.rfind('\t')) + "\t1000";
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    dir.write("sequential_pond.txt", text);
  }
  const ProcessResult result =
      runQovrun(dir, {"sequential_pond.xml", "SEQ_CAL", "app", "out.txt"});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find("Optimizing between row #0 and 2...\t"),
            std::string::npos);
  EXPECT_NE(result.output.find("Optimizing between row #2 and 5...\t"),
            std::string::npos);

  Table table = parseTable(dir.read("out.txt"));
  ASSERT_EQ(table.rows, 6u);
  const std::vector<double>& score = table.columns["Evaluation"];
  for (int r = 1; r <= 5; ++r) {
    if (c.spoiledRows[r - 1]) {
      EXPECT_GT(score[r], 45000.0) << "row " << r;
    } else {
      EXPECT_LT(score[r], 100.0) << "row " << r;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SequentialOutlier,
    testing::Values(
        OutlierCase{"None", -1, {false, false, false, false, false}},
        OutlierCase{"EndOfFirstSegment", 2, {true, true, false, false, false}},
        OutlierCase{"LastRow", 5, {false, false, true, true, true}},
        OutlierCase{"InsideSecondSegment", 4,
                    {false, false, true, true, true}}),
    qovtest::CaseName());

// The lines of an output that begin with "[Warning]: ".
std::vector<std::string> warningLines(const std::string& output) {
  std::vector<std::string> lines;
  for (const std::string& line : splitLines(output))
    if (line.rfind("[Warning]: ", 0) == 0) lines.push_back(line);
  return lines;
}

// The scores of the simplex runs and swarm rounds, "[93.0857]" and
// "PSO #0\t[18.622223]", as printed.
std::vector<std::string> printedScores(const std::string& output) {
  std::vector<std::string> scores;
  for (const std::string& line : splitLines(output)) {
    const size_t open = line.find('[');
    if (line.size() > 2 && line.back() == ']' &&
        (open == 0 || line.rfind("PSO #", 0) == 0) &&
        line.compare(0, 2, "[W") != 0)
      scores.push_back(line.substr(open + 1, line.size() - open - 2));
  }
  return scores;
}

// A warning "<prefix><improvement> (to <best>)<suffix>": checks the texts
// around the number and returns the improvement (NaN when they differ).
double improvementIn(const std::string& line, const std::string& prefix,
                     const std::string& best, const std::string& suffix) {
  const std::string tail = " (to " + best + ")" + suffix;
  EXPECT_EQ(0u, line.rfind(prefix, 0)) << line;
  EXPECT_GT(line.size(), prefix.size() + tail.size()) << line;
  if (line.rfind(prefix, 0) != 0 ||
      line.size() <= prefix.size() + tail.size())
    return std::nan("");
  EXPECT_EQ(tail, line.substr(line.size() - tail.size())) << line;
  return std::strtod(line.c_str() + prefix.size(), nullptr);
}

// Half the last digit of a figure printed with six significant digits:
// how far the printed figure may lie from the value.
double halfLastDigit(double figure) {
  return 0.5 * std::pow(10.0, std::floor(std::log10(std::fabs(figure))) - 5);
}

std::string withOptimizer(std::string layout, const std::string& optimizer) {
  if (!optimizer.empty()) {
    EXPECT_TRUE(replaceFirst(&layout, "</layout>",
                             "  <optimizer>\n    " + optimizer +
                                 "\n  </optimizer>\n</layout>"));
  }
  return layout;
}

// The example layout fitted from its start values: two simplex runs end
// while the score still falls by about 20; without a cap (100 runs) or with
// a tolerance above the fall the series settles and nothing is said.
struct CapCase {
  const char* name;
  const char* optimizer;
  bool warns;
};

void PrintTo(const CapCase& c, std::ostream* out) { *out << c.name; }

class CalibrationCap : public testing::TestWithParam<CapCase> {};

TEST_P(CalibrationCap, WarnsOnlyWhileTheScoreStillFalls) {
  const CapCase& c = GetParam();
  ScratchDir dir;
  copyExample(dir, kExamples, "oecd_308_A.xml");
  dir.write("oecd_308_A.xml",
            withOptimizer(dir.read("oecd_308_A.xml"), c.optimizer));
  const ProcessResult result =
      runQovrun(dir, {"oecd_308_A.xml", "CAL", "fitted.txt"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find("\nResult: CAL completed.\n"),
            std::string::npos)
      << result.output;
  EXPECT_EQ(splitLines(dir.read("fitted.txt")).size(), 9u);

  const std::vector<std::string> warnings = warningLines(result.output);
  if (!c.warns) {
    EXPECT_TRUE(warnings.empty()) << result.output;
    return;
  }
  ASSERT_EQ(warnings.size(), 1u) << result.output;
  const std::vector<std::string> scores = printedScores(result.output);
  ASSERT_EQ(scores.size(), 2u) << result.output;
  const double improvement = improvementIn(
      warnings[0],
      "[Warning]: CAL stopped at maxnumrounds=\"2\" Nelder-Mead runs while "
      "its last run still improved the score by ",
      scores[1],
      ", more than tolerance=\"1e-07\": the score has not settled. Run CAL "
      "again from the fitted file \"fitted.txt\", or raise maxnumrounds in "
      "<nelder-mead>.");
  // The printed scores have six digits: up to 0.0005 each off.
  EXPECT_NEAR(improvement,
              std::strtod(scores[0].c_str(), nullptr) -
                  std::strtod(scores[1].c_str(), nullptr),
              1e-3);
  EXPECT_GT(improvement, 1.0);
  // The result line comes after the warning.
  EXPECT_LT(result.output.find(warnings[0]),
            result.output.find("Result: CAL completed."));

  // As the warning advises: CAL again from the fitted file goes on falling.
  const ProcessResult again =
      runQovrun(dir, {"oecd_308_A.xml", "CAL", "fitted.txt", "again.txt"});
  ASSERT_EQ(again.exitCode, 0) << again.output;
  const std::vector<std::string> next = printedScores(again.output);
  ASSERT_EQ(next.size(), 2u) << again.output;
  EXPECT_LT(std::strtod(next[1].c_str(), nullptr),
            std::strtod(scores[1].c_str(), nullptr));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CalibrationCap,
    testing::Values(
        CapCase{"TwoRuns", "<nelder-mead maxnumrounds=\"2\"/>", true},
        CapCase{"DefaultCap", "", false},
        CapCase{"ToleranceAboveTheFall",
                "<nelder-mead maxnumrounds=\"2\" tolerance=\"100\"/>", false}),
    qovtest::CaseName());

// The swarm alone over the one rate of the sequential layout, started at its
// upper limit 5 (score 188.5, worse than all but the lowest 0.3 % of the
// box): one round is its cap, and round 0 improves on the start. With an
// idle limit of 0 the swarm stops by its own rule and says nothing.
TEST(SearchCap, SwarmWarnsWithItsRound) {
  for (const bool idleStop : {false, true}) {
    ScratchDir dir;
    dir.copyIn(kData + "sequential_pond.xml");
    dir.copyIn(kData + "sequential_pond.txt");
    dir.write("sequential_pond.xml",
              withOptimizer(dir.read("sequential_pond.xml"),
                            std::string("<particle-swarm active=\"true\" "
                                        "maxnumrounds=\"1\"") +
                                (idleStop ? " idlerounds=\"0\"" : "") +
                                "/>\n    <nelder-mead active=\"0\"/>"));
    dir.write("start.txt", "kwpm: 5\n");
    const ProcessResult result = runQovrun(
        dir, {"sequential_pond.xml", "CAL", "start.txt", "fitted.txt"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("\nResult: CAL completed.\n"),
              std::string::npos);
    EXPECT_TRUE(dir.exists("fitted.txt"));
    const std::vector<std::string> warnings = warningLines(result.output);
    if (idleStop) {
      EXPECT_TRUE(warnings.empty()) << result.output;
      continue;
    }
    ASSERT_EQ(warnings.size(), 1u) << result.output;
    const std::vector<std::string> scores = printedScores(result.output);
    ASSERT_EQ(scores.size(), 1u) << result.output;
    // The round prints the best score with six decimals, the warning with
    // six digits. Each line rounds the same value once, so the two figures
    // differ by no more than both roundings together.
    const std::string& warning = warnings[0];
    const size_t open = warning.find(" (to ");
    const size_t close = warning.find(')', open);
    ASSERT_NE(close, std::string::npos) << warning;
    const std::string best = warning.substr(open + 5, close - open - 5);
    const double warned = std::strtod(best.c_str(), nullptr);
    EXPECT_LE(std::fabs(warned - std::strtod(scores[0].c_str(), nullptr)),
              halfLastDigit(warned) + 0.5e-6)
        << warning << "\n" << scores[0];
    const double improvement = improvementIn(
        warning,
        "[Warning]: CAL stopped at maxnumrounds=\"1\" particle swarm rounds "
        "while round #0 still improved the score by ",
        best,
        ", more than tolerance=\"1e-07\" of <nelder-mead>: the score has "
        "not settled. Run CAL again from the fitted file \"fitted.txt\", or "
        "raise maxnumrounds in <particle-swarm>.");
    // From the start's score, worked out with EVAL below.
    const ProcessResult start =
        runQovrun(dir, {"sequential_pond.xml", "EVAL", "start.txt"});
    ASSERT_NE(start.output.find("Result: EVAL returned 188.509\n"),
              std::string::npos)
        << start.output;
    // Three figures of six digits, each rounded once.
    EXPECT_NEAR(improvement, 188.509 - warned,
                halfLastDigit(188.509) + halfLastDigit(improvement) +
                    halfLastDigit(warned));
  }
}

// SEQ_CAL with one simplex run per segment: each segment's run improves on
// its start, and each warning names its segment; with the default cap both
// settle.
TEST(SearchCap, EachSequentialSegmentWarns) {
  for (const bool capped : {true, false}) {
    ScratchDir dir;
    dir.copyIn(kData + "sequential_pond.xml");
    dir.copyIn(kData + "sequential_pond.txt");
    if (capped) {
      dir.write("sequential_pond.xml",
                withOptimizer(dir.read("sequential_pond.xml"),
                              "<nelder-mead maxnumrounds=\"1\"/>"));
    }
    const ProcessResult result =
        runQovrun(dir, {"sequential_pond.xml", "SEQ_CAL", "app", "out.txt"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("\nResult: SEQ_CAL completed.\n"),
              std::string::npos);
    EXPECT_EQ(parseTable(dir.read("out.txt")).rows, 6u);
    const std::vector<std::string> warnings = warningLines(result.output);
    if (!capped) {
      EXPECT_TRUE(warnings.empty()) << result.output;
      continue;
    }
    ASSERT_EQ(warnings.size(), 2u) << result.output;
    const std::vector<std::string> scores = printedScores(result.output);
    ASSERT_EQ(scores.size(), 2u) << result.output;
    const char* const segments[] = {"#0 to #2", "#2 to #5"};
    for (size_t i = 0; i < 2; ++i) {
      const double improvement = improvementIn(
          warnings[i],
          std::string("[Warning]: The segment from row ") + segments[i] +
              " stopped at maxnumrounds=\"1\" Nelder-Mead runs while its "
              "last run still improved the score by ",
          scores[i],
          ", more than tolerance=\"1e-07\": the score has not settled. "
          "Raise maxnumrounds in <nelder-mead>.");
      EXPECT_GT(improvement, 1e-7) << warnings[i];
      // Each warning follows its segment's best score.
      EXPECT_LT(result.output.find("Best performace: " + scores[i] + "\n"),
                result.output.find(warnings[i]));
    }
  }
}

}  // namespace
