// CAL and SEQ_CAL on the real models: a start that cannot be evaluated is
// refused and nothing is written, a result holds only finite values inside
// the limits, and every measured row counts in the segment that ends on it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "case_name.h"
#include "e2e_support.h"

namespace {

const std::string kData = std::string(QOV_E2E_DATA_DIR) + "/";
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

}  // namespace
