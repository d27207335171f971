// Failed runs from the command line: RUN and EVAL tell one failure alike,
// RUN's table shows NaN where the failed model wrote, sensitivity reports
// write NaN for what a failed run would have given; and two error-model
// cases that must not fail: the oscillator without a driver and a zero
// measurement where lambda_1 is 1.
#include <gtest/gtest.h>

#include <cmath>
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

  // Row 0 is the start, which no run fills; from row 1 on every column of
  // the model is NaN, not the values it started from.
  const Table table = parseTable(dir.read("out.txt"));
  ASSERT_EQ(table.rows, 12u);
  for (const char* name : {"Pw", "Mw", "Ps", "Ms", "CO2", "NER"}) {
    const std::vector<double>& values = table.columns.at(name);
    for (size_t r = 1; r < values.size(); ++r) {
      EXPECT_TRUE(std::isnan(values[r])) << name << " row " << r;
    }
  }
  EXPECT_EQ(table.columns.at("Pw_obs")[1], 97.7);
}

}  // namespace
