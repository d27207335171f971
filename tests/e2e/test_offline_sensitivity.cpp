// SENS_LOC and SENS_REG from the command line on the one-layer example: the
// reports as files, the progress on the console.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

const std::string kExamples =
    std::string(QOV_EXAMPLES_DIR) + "/water-sediment/";

// The example's calibrated parameters, in definition order; the fixed
// properties of the test system belong to the model.
const char kParameterNames[] =
    "\tkwpm\tkspm\tkspn\tksmn\tkwmc\tksmc\tKoc\tD_p\tD_m";
const size_t kParameters = 9;
// Line numbers of the report: the ranks start at line 4, each table is
// followed by an empty line, and the data table has 12 rows.
const size_t kCorrelationTitle = 5 + kParameters;
const size_t kFunctionsTitle = 8 + 2 * kParameters;
const size_t kFirstDataRow = 10 + 2 * kParameters;
const size_t kReportLines = kFirstDataRow + 12;

std::vector<double> fields(const std::string& line) {
  std::vector<double> values;
  std::istringstream in(line);
  std::string field;
  while (std::getline(in, field, '\t')) {
    values.push_back(std::strtod(field.c_str(), nullptr));
  }
  return values;
}

class SensitivityExample : public testing::Test {
 protected:
  void SetUp() override {
    copyExample(dir, kExamples, "oecd_308_A.xml");
  }
  ScratchDir dir;
};

// Row 0 holds Pw = 0, which no run fills: below the solver's accuracy, it
// is NaN in every function. Row 1 lies at day 0, where no run has moved Pw:
// every function is 0 there. Until day 2 little has reached the sediment, so
// the parent in the water decays almost as exp(-kwpm t) and a 10 % higher
// kwpm = 0.3 changes it by exp(-0.03 t) - 1, relatively; over 0.1 that is
// -0.5824 at t = 2.
TEST_F(SensitivityExample, LocalReportOfTheParentInWater) {
  const ProcessResult result =
      runQovrun(dir, {"oecd_308_A.xml", "SENS_LOC", "Pw", "local.txt"});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find("Result: SENS_LOC completed.\n"),
            std::string::npos);
  EXPECT_EQ(result.output.find("[Error]"), std::string::npos) << result.output;

  const std::vector<std::string> report = splitLines(dir.read("local.txt"));
  ASSERT_EQ(report.size(), kReportLines) << dir.read("local.txt");
  EXPECT_EQ(report[0], "LOCAL SENSITIVITY TEST for Pw");
  EXPECT_EQ(report[1], "Paramater perturbation=10%");
  EXPECT_EQ(report[3], "Sensitivity ranks:");
  EXPECT_EQ(report[4].substr(0, 5), "kwpm\t");
  EXPECT_EQ(report[kCorrelationTitle], "Correlation matrix between sensitivity functions:");
  EXPECT_EQ(report[kCorrelationTitle + 1], kParameterNames);
  EXPECT_EQ(report[kCorrelationTitle + 2].substr(0, 14), "kwpm\t1.000000\t");
  EXPECT_EQ(report[kFunctionsTitle], "Local sensitivity functions:");
  EXPECT_EQ(report[kFunctionsTitle + 1], std::string("time") + kParameterNames);
  std::string nanRow = "0.000000";
  for (size_t k = 0; k < kParameters; ++k) nanRow += "\tNaN";
  EXPECT_EQ(report[kFirstDataRow], nanRow);
  const std::vector<double> day0 = fields(report[kFirstDataRow + 1]);
  ASSERT_EQ(day0.size(), kParameters + 1);
  for (const double value : day0) EXPECT_EQ(value, 0.0);
  const std::vector<double> day2 = fields(report[kFirstDataRow + 2]);
  ASSERT_EQ(day2.size(), kParameters + 1);
  EXPECT_EQ(day2[0], 2.0);
  EXPECT_NEAR(day2[1], (std::exp(-0.06) - 1.0) / 0.1, 0.005);
}

// The parent in the sediment is 0 at day 0 (rows 0 and 1) in every run, so
// it has no relative change there: those rows are NaN for every parameter,
// told in one warning, and no cell of the report is "nan" or "inf".
TEST_F(SensitivityExample, LocalReportWhereTheBaseValueIsZero) {
  const ProcessResult result =
      runQovrun(dir, {"oecd_308_A.xml", "SENS_LOC", "Ps", "local.txt"});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  const std::string warning =
      "[Warning]: Relative sensitivity of Ps: the target is below the "
      "solver's absolute accuracy 1e-06 in the base run or a perturbed one "
      "at rows 0-1, where its relative change is integration noise (or, at "
      "0, undefined): written as NaN and left out of the ranks and "
      "correlations.\n";
  const size_t at = result.output.find(warning);
  ASSERT_NE(at, std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("[Warning]", at + 1), std::string::npos);

  const std::string text = dir.read("local.txt");
  EXPECT_EQ(text.find("nan"), std::string::npos) << text;
  EXPECT_EQ(text.find("inf"), std::string::npos) << text;
  const std::vector<std::string> report = splitLines(text);
  ASSERT_EQ(report.size(), kReportLines) << text;
  std::string nanRow = "0.000000";
  for (size_t k = 0; k < kParameters; ++k) nanRow += "\tNaN";
  EXPECT_EQ(report[kFirstDataRow], nanRow);
  EXPECT_EQ(report[kFirstDataRow + 1], nanRow);
  // The ranks come from the rows that are numbers.
  for (size_t k = 0; k < kParameters; ++k) {
    EXPECT_TRUE(std::isfinite(fields(report[4 + k]).back())) << report[4 + k];
  }
}

// The example fitted to its data: Pw falls to 1.6e-8 by day 105 (rows 10
// and 11), below the solver's accuracy of 1e-6, where a relative change is
// integration noise. Pw does not depend on the metabolite's rates nor on
// D_m, yet that noise ranked ksmc, ksmn and kwmc above most rates. Left
// out, they rank near 0 and the parent's own rates lead.
TEST_F(SensitivityExample, LocalLeavesOutTheRowsBelowTheAccuracy) {
  std::string layout = dir.read("oecd_308_A.xml");
  const size_t from = layout.find("<parameters>");
  const size_t to = layout.find("</parameters>");
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  layout.replace(from, to + 13 - from, "<parameters src=\"fitted.txt\"/>");
  dir.write("fitted.xml", layout);
  dir.write("fitted.txt",
            "D_m: 1.0097671235144273e-05\nD_p: 0.037002846996519248\n"
            "Koc: 39.011433334924263\nksmc: 0.038617827823350007\n"
            "ksmn: 0.016268426811266348\nkspm: 0.19240365771539472\n"
            "kspn: 0.043318565742532025\nkwmc: 0.042898604010843763\n"
            "kwpm: 0.14205580782352334\n");
  const ProcessResult result =
      runQovrun(dir, {"fitted.xml", "SENS_LOC", "Pw", "local.txt"});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  const std::string warning =
      "[Warning]: Relative sensitivity of Pw: the target is below the "
      "solver's absolute accuracy 1e-06 in the base run or a perturbed one "
      "at rows 0, 10-11, where its relative change is integration noise (or, "
      "at 0, undefined): written as NaN and left out of the ranks and "
      "correlations.\n";
  const size_t at = result.output.find(warning);
  ASSERT_NE(at, std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("[Warning]", at + 1), std::string::npos);

  const std::vector<std::string> report = splitLines(dir.read("local.txt"));
  ASSERT_EQ(report.size(), kReportLines);
  // The fitted file names the parameters in its own order.
  std::map<std::string, double> rank;
  for (size_t k = 0; k < kParameters; ++k) {
    const std::string& line = report[4 + k];
    rank[line.substr(0, line.find('\t'))] = fields(line).back();
  }
  ASSERT_EQ(rank.size(), kParameters);
  for (const char* idle : {"ksmc", "ksmn", "kwmc", "D_m"})
    EXPECT_LT(rank.at(idle), 0.01) << idle;
  for (const char* driving : {"kwpm", "D_p", "kspm"})
    EXPECT_GT(rank.at(driving), 0.5) << driving;
  std::string nanRow;
  for (size_t k = 0; k < kParameters; ++k) nanRow += "\tNaN";
  for (const size_t row : {size_t{0}, size_t{10}, size_t{11}}) {
    const std::string& line = report[kFirstDataRow + row];
    EXPECT_EQ(line.substr(line.find('\t')), nanRow) << "row " << row;
  }
  EXPECT_EQ(report[kFirstDataRow + 9].find("NaN"), std::string::npos);
}

// Twenty runs, none failing with a 10 % spread. Day 0 does not vary, so
// it shows 0 throughout; later the target varies and every parameter
// explains a share of it.
TEST_F(SensitivityExample, RegionalReportAndProgress) {
  const ProcessResult result = runQovrun(
      dir, {"oecd_308_A.xml", "SENS_REG", "Pw", "0.1", "regional.txt", "20"});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find(
                "Making random simulations... 1 2 3 4 5 6 7 8 9 10 11 12 13 "
                "14 15 16 17 18 19 20\nReady\nAnalysing variance...\t"
                "Ready.\n"),
            std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("Result: SENS_REG completed.\n"),
            std::string::npos);

  const std::vector<std::string> report =
      splitLines(dir.read("regional.txt"));
  ASSERT_EQ(report.size(), kReportLines) << dir.read("regional.txt");
  EXPECT_EQ(report[0], "VARIANCE-BASED REGIONAL SENSITIVITY TEST for Pw");
  EXPECT_EQ(report[1],
            "Parameter sampling distribution: lognormal with 10% stdev");
  EXPECT_EQ(report[kFunctionsTitle], "Regional sensitivity functions:");
  EXPECT_EQ(report[kFunctionsTitle + 1], std::string("time\tVAR") + kParameterNames);
  for (const size_t row : {kFirstDataRow, kFirstDataRow + 1}) {
    const std::vector<double> values = fields(report[row]);
    ASSERT_EQ(values.size(), kParameters + 2);
    for (const double value : values) EXPECT_EQ(value, 0.0) << "line " << row;
  }
  const std::vector<double> day8 = fields(report[kFirstDataRow + 4]);
  ASSERT_EQ(day8.size(), kParameters + 2);
  EXPECT_EQ(day8[0], 8.0);
  EXPECT_GT(day8[1], 0.0);
  for (size_t i = 2; i < day8.size(); ++i) {
    EXPECT_TRUE(std::isfinite(day8[i])) << "column " << i;
    EXPECT_GE(day8[i], 0.0) << "column " << i;
  }

  const ProcessResult refused = runQovrun(
      dir, {"oecd_308_A.xml", "SENS_REG", "Pw", "0.5", "other.txt", "2"});
  EXPECT_NE(refused.output.find(
                "Result: Sample size is not a valid number or less than 3.\n"),
            std::string::npos)
      << refused.output;
  EXPECT_FALSE(dir.exists("other.txt"));
}

}  // namespace
