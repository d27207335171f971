// Failed runs from the command line: RUN and EVAL tell one failure alike,
// RUN's table shows NaN where the failed model wrote, sensitivity reports
// write NaN for what a failed run would have given; and two error-model
// cases that must not fail: the oscillator without a driver and a zero
// measurement where lambda_1 is 1.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

const std::string kData = std::string(QOV_E2E_DATA_DIR) + "/";
const std::string kExamples =
    std::string(QOV_EXAMPLES_DIR) + "/water-sediment/";
const char kLayout[] = "oecd_308_A_evaluation.xml";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The text of the failure report from its first line to the row line.
std::string reportOf(const std::string& output) {
  const size_t begin = output.find("[Warning]: Model pond");
  const size_t row = output.find("\trow: #", begin);
  if (begin == std::string::npos || row == std::string::npos) return "";
  return output.substr(begin, output.find('\n', row) - begin);
}

class FailedRuns : public testing::Test {
 protected:
  // The evaluation layout with a porosity of 0, which the model refuses.
  void SetUp() override {
    copyExample(dir, kData, kLayout);
    std::string layout = dir.read(kLayout);
    ASSERT_TRUE(replaceFirst(&layout, "name=\"theta\" value=\"0.6\"",
                             "name=\"theta\" value=\"0\""));
    dir.write(kLayout, layout);
  }
  ScratchDir dir;
};

TEST_F(FailedRuns, RunAndEvalTellTheSameFailure) {
  const ProcessResult run = runQovrun(dir, {kLayout, "RUN", "out.txt"});
  const ProcessResult eval = runQovrun(dir, {kLayout, "EVAL"});
  EXPECT_EQ(run.exitCode, 3) << run.output;
  EXPECT_EQ(eval.exitCode, 3) << eval.output;

  const std::string report = reportOf(run.output);
  EXPECT_TRUE(contains(report,
                       "[Warning]: Model pond (oecd_308_A) refused its "
                       "parameters: D_m=0.02, D_p=0.02, Koc=100, Zs=2.5, "
                       "Zwc=6, dKoc=0.5, focsed=2, ksmc=0.05, ksmn=0.005, "
                       "kspm=0.05, kspn=0.01, kwmc=0.04, kwpm=0.3, theta=0.\n"))
      << run.output;
  EXPECT_TRUE(contains(report, "*** Error location ***\n\trow: #1"))
      << run.output;
  EXPECT_FALSE(contains(run.output, "minimal stepsize")) << run.output;
  EXPECT_EQ(reportOf(eval.output), report) << eval.output;

  // The failed run's table goes beside the output. Row 0 is the start,
  // which no run fills; from row 1 on every column of the model is NaN, not
  // the values it started from.
  EXPECT_FALSE(dir.exists("out.txt"));
  const Table table = parseTable(dir.read("out.txt.failed"));
  ASSERT_EQ(table.rows, 12u);
  for (const char* name : {"Pw", "Mw", "Ps", "Ms", "CO2", "NER"}) {
    const std::vector<double>& values = table.columns.at(name);
    for (size_t r = 1; r < values.size(); ++r) {
      EXPECT_TRUE(std::isnan(values[r])) << name << " row " << r;
    }
  }
  EXPECT_EQ(table.columns.at("Pw_obs")[1], 97.7);
}

// SENS_LOC of Pw on the four-layer example, whose ten parameters end with
// dkaer. The report: ranks from line 4, the correlation matrix from line
// 17, the functions of the twelve rows from line 30.
class FailedSensitivityRuns : public testing::Test {
 protected:
  static constexpr size_t kParameters = 10;
  static constexpr size_t kRanks = 4;
  static constexpr size_t kCorrelations = 7 + kParameters;
  static constexpr size_t kFunctions = 10 + 2 * kParameters;

  void SetUp() override { copyExample(dir, kExamples, "oecd_308_D.xml"); }
  void change(const std::string& from, const std::string& to) {
    std::string layout = dir.read("oecd_308_D.xml");
    ASSERT_TRUE(replaceFirst(&layout, from, to));
    dir.write("oecd_308_D.xml", layout);
  }
  ProcessResult sensLoc() {
    return runQovrun(dir, {"oecd_308_D.xml", "SENS_LOC", "Pw", "local.txt"});
  }
  // The fields of a report line after its first.
  static std::vector<std::string> cells(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    std::string field;
    std::getline(in, field, '\t');
    while (std::getline(in, field, '\t')) fields.push_back(field);
    return fields;
  }
  static bool isNumber(const std::string& cell) {
    return cell != "NaN" && std::isfinite(std::strtod(cell.c_str(), nullptr));
  }

  ScratchDir dir;
};

// dkaer 0.9646 perturbed by 10 % exceeds 1, which the model refuses: only
// what depends on that run is NaN.
TEST_F(FailedSensitivityRuns, OneRefusedRunMakesItsCellsNaN) {
  change("name=\"dkaer\" value=\"0.5\"", "name=\"dkaer\" value=\"0.9646\"");
  const ProcessResult result = sensLoc();
  EXPECT_EQ(result.exitCode, 3) << result.output;
  EXPECT_TRUE(contains(result.output,
                       "[Warning]: Local sensitivity analysis: the run with "
                       "dkaer=1.06106 failed (model pond (oecd_308_D) refused "
                       "its parameters at row #1): its sensitivity is written "
                       "as NaN.\n"))
      << result.output;
  EXPECT_EQ(result.output.find("Local sensitivity analysis: the", 0),
            result.output.rfind("Local sensitivity analysis: the"))
      << result.output;
  EXPECT_TRUE(contains(result.output,
                       "Result: SENS_LOC failed: Local sensitivity analysis: "
                       "1 of 11 runs failed, and what depends on them is "
                       "NaN.\n"))
      << result.output;

  const std::vector<std::string> report = splitLines(dir.read("local.txt"));
  ASSERT_EQ(report.size(), kFunctions + 12);
  for (size_t i = 0; i < kParameters; ++i) {
    const bool isDkaer = i + 1 == kParameters;
    const std::string rank = cells(report[kRanks + i]).at(0);
    EXPECT_EQ(isNumber(rank), !isDkaer) << report[kRanks + i];
    const std::vector<std::string> row = cells(report[kCorrelations + i]);
    ASSERT_EQ(row.size(), kParameters);
    for (size_t j = 0; j < kParameters; ++j) {
      EXPECT_EQ(isNumber(row[j]), !isDkaer && j + 1 != kParameters)
          << report[kCorrelations + i];
    }
  }
  EXPECT_EQ(report[kRanks + kParameters - 1], "dkaer\tNaN");
  // Row 0 holds the target's 0 in every run, below the solver's accuracy:
  // NaN throughout.
  for (size_t r = 0; r < 12; ++r) {
    const std::vector<std::string> row = cells(report[kFunctions + r]);
    ASSERT_EQ(row.size(), kParameters);
    EXPECT_EQ(row.back(), "NaN") << report[kFunctions + r];
    for (size_t j = 0; j + 1 < kParameters; ++j) {
      EXPECT_EQ(isNumber(row[j]), r > 0) << report[kFunctions + r];
    }
  }
}

// A porosity of 0, which no perturbation changes: the base run and every
// perturbed run fail, and every rank, correlation and function is NaN.
TEST_F(FailedSensitivityRuns, EveryRunFailing) {
  change("name=\"theta\" value=\"0.6\"", "name=\"theta\" value=\"0\"");
  const ProcessResult result = sensLoc();
  EXPECT_EQ(result.exitCode, 3) << result.output;
  EXPECT_TRUE(contains(result.output,
                       "[Warning]: Local sensitivity analysis: the base run "
                       "failed (model pond (oecd_308_D) refused its "
                       "parameters at row #1): every sensitivity is written "
                       "as NaN.\n"))
      << result.output;
  EXPECT_TRUE(contains(result.output,
                       "[Warning]: Local sensitivity analysis: the run with "
                       "kwpm=0.33 failed (model pond (oecd_308_D) refused "
                       "its parameters at row #1)"))
      << result.output;

  const std::vector<std::string> report = splitLines(dir.read("local.txt"));
  ASSERT_EQ(report.size(), kFunctions + 12);
  std::vector<size_t> lines;
  for (size_t i = 0; i < kParameters; ++i) {
    lines.push_back(kRanks + i);
    lines.push_back(kCorrelations + i);
  }
  for (size_t r = 0; r < 12; ++r) lines.push_back(kFunctions + r);
  for (const size_t line : lines) {
    for (const std::string& cell : cells(report[line])) {
      EXPECT_EQ(cell, "NaN") << "line " << line << ": " << report[line];
    }
  }
}

// The evaluation of the layout replaced by the text given.
class ErrorModels : public testing::Test {
 protected:
  void SetUp() override { copyExample(dir, kData, kLayout); }
  ProcessResult evalWith(const std::string& evaluation) {
    std::string layout = dir.read(kLayout);
    const size_t begin = layout.find("  <evaluation");
    const size_t end = layout.find("</evaluation>\n");
    EXPECT_NE(begin, std::string::npos);
    EXPECT_NE(end, std::string::npos);
    layout.replace(begin, end + 14 - begin, evaluation);
    dir.write(kLayout, layout);
    return runQovrun(dir, {kLayout, "EVAL"});
  }
  ScratchDir dir;
};

TEST_F(ErrorModels, OscillatorWithoutDriverTakesTheInputOne) {
  const ProcessResult result =
      evalWith("  <evaluation method=\"Oscillator\">\n"
               "    <compare modelled=\"Pw\" measured=\"Pw_obs\"/>\n"
               "  </evaluation>\n");
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_FALSE(contains(result.output, "[Error]")) << result.output;
  EXPECT_FALSE(contains(result.output, "driver")) << result.output;
  EXPECT_TRUE(contains(result.output, "Result: EVAL returned "));
  EXPECT_FALSE(contains(result.output, "1.79769e+308")) << result.output;
}

TEST_F(ErrorModels, OscillatorWithAMissingDriverColumnIsAnError) {
  const ProcessResult result = evalWith(
      "  <evaluation method=\"Oscillator\">\n"
      "    <compare modelled=\"Pw\" measured=\"Pw_obs\"><settings>"
      "<driver>rain</driver></settings></compare>\n"
      "  </evaluation>\n");
  EXPECT_NE(result.exitCode, 0) << result.output;
  EXPECT_TRUE(contains(result.output,
                       "Driver column rain of the error model for Pw does "
                       "not exist."))
      << result.output;
}

// Ms_obs is 0 at day 0: with lambda_2 0 its logarithm does not exist, which
// matters only where lambda_1 is not 1.
TEST_F(ErrorModels, ZeroMeasurementWarnsOnlyWhereLambda1IsNotOne) {
  const std::string warning =
      "is not strictly positive after adding lambda_2, so cannot account for "
      "lambda_1 in likelihood.";
  const std::pair<const char*, bool> cases[] = {
      {"", false},
      {"<lambda_1>1</lambda_1>", false},
      {"<lambda_1>0.5</lambda_1>", true}};
  for (const auto& c : cases) {
    copyExample(dir, kData, kLayout);
    const ProcessResult result = evalWith(
        std::string("  <evaluation method=\"Normal\">\n"
                    "    <compare modelled=\"Ms\" measured=\"Ms_obs\">"
                    "<settings><sigma>2</sigma>") +
        c.first + "</settings></compare>\n  </evaluation>\n");
    EXPECT_EQ(result.exitCode, 0) << c.first << result.output;
    EXPECT_EQ(contains(result.output, warning), c.second)
        << c.first << result.output;
  }
}

}  // namespace
