// Rates so large that the integrator cannot advance: RUN and EVAL fail with
// what the integrator could not do, never "complete" on the frozen start
// state, and RUN_SAMPLE marks such a row as failed.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

const std::string kData = std::string(QOV_E2E_DATA_DIR) + "/";
// The example A layout with kwpm and D_p free of limits and priors.
const char kLayout[] = "oecd_308_A_unbounded.xml";
const char kFailure[] =
    "Numerical stability could not be achieved in model pond (oecd_308_A) "
    "at row #2: the integrator ";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

struct OverflowCase {
  const char* parameters;  // the parameter file
  const char* cause;       // what the integrator could not do
};

const OverflowCase kCases[] = {
    {"kwpm: 1e300\n", "after 500 steps, short of t = 2."},
    {"kwpm: 1e200\n", "after 500 steps, short of t = 2."},
    {"kwpm: inf\n",
     "could not take a first step from t = 0 towards t = 2: the rates there "
     "are too large or not finite."},
    {"D_p: 1e300\n", "after 500 steps, short of t = 2."},
    {"Zwc: 1e-300\n", "after 500 steps, short of t = 2."},
};

TEST(IntegrationFailures, RunAndEvalFailWithTheIntegratorsCause) {
  for (const OverflowCase& c : kCases) {
    SCOPED_TRACE(c.parameters);
    ScratchDir dir;
    copyExample(dir, kData, kLayout);
    dir.write("p.txt", c.parameters);

    const ProcessResult run =
        runQovrun(dir, {kLayout, "RUN", "p.txt", "out.txt"});
    EXPECT_EQ(run.exitCode, 3) << run.output;
    EXPECT_FALSE(contains(run.output, "RUN completed")) << run.output;
    EXPECT_TRUE(contains(run.output, std::string("\nResult: RUN failed: ") +
                                         kFailure))
        << run.output;
    EXPECT_TRUE(contains(run.output, c.cause)) << run.output;
    // The failed run's table goes beside the output, which stays unwritten;
    // from the failed row on, the model's columns hold NaN, not the start.
    EXPECT_FALSE(dir.exists("out.txt"));
    const Table table = parseTable(dir.read("out.txt.failed"));
    ASSERT_EQ(table.rows, 12u);
    const std::vector<double>& pw = table.columns.at("Pw");
    EXPECT_EQ(pw[1], 97.85);
    for (size_t r = 2; r < pw.size(); ++r) {
      EXPECT_TRUE(std::isnan(pw[r])) << "row " << r << ": " << pw[r];
    }

    const ProcessResult eval = runQovrun(dir, {kLayout, "EVAL", "p.txt"});
    EXPECT_EQ(eval.exitCode, 3) << eval.output;
    EXPECT_TRUE(contains(eval.output, std::string("\nResult: EVAL failed: ") +
                                          kFailure))
        << eval.output;
    EXPECT_TRUE(contains(eval.output, c.cause)) << eval.output;
  }
}

// Rows at t = 2 and at the next double after it, 4.4e-16 later: an interval
// too short for the integrator. Its cause prints both times so that they
// read back exactly, and so apart.
TEST(IntegrationFailures, TimesOfTheCauseReadBackExactly) {
  ScratchDir dir;
  copyExample(dir, kData, kLayout);
  dir.write("uba2014_pond.txt",
            "time\tPw_obs\tPs_obs\tMw_obs\tMs_obs\n"
            "0\t98\t0\t0\t0\n"
            "2\t60.5\t11.9\t11.9\t6.3\n"
            "2.0000000000000004\t53.8\t12.7\t9.2\t5.7\n");
  const ProcessResult run = runQovrun(dir, {kLayout, "RUN", "out.txt"});
  EXPECT_EQ(run.exitCode, 3) << run.output;
  EXPECT_TRUE(contains(run.output,
                       "\nResult: RUN failed: Numerical stability could not "
                       "be achieved in model pond (oecd_308_A) at row #2: the "
                       "interval from t = 2 to t = 2.0000000000000004 is too "
                       "short for the integrator.\n"))
      << run.output;
}

// A sample whose second row overflows: that row is marked failed, the
// others run.
TEST(IntegrationFailures, RunSampleMarksTheRowThatCannotAdvance) {
  ScratchDir dir;
  copyExample(dir, kData, kLayout);
  const std::string header =
      "step\tkwpm\tkspm\tkspn\tksmn\tkwmc\tksmc\tKoc\tD_p\tD_m\tburn_in\n";
  const std::string rest = "\t0.05\t0.01\t0.005\t0.04\t0.05\t100\t0.02\t0.02\t1\n";
  dir.write("sample.txt", header + "0\t0.3" + rest + "1\t1e300" + rest +
                              "2\t0.4" + rest);
  const ProcessResult result =
      runQovrun(dir, {kLayout, "RUN_SAMPLE", "sample.txt", "runs.txt"});
  const Table table = parseTable(dir.read("runs.txt"));
  ASSERT_EQ(table.rows, 3u) << result.output;
  EXPECT_EQ(table.columns.at("Numerical_stability"),
            (std::vector<double>{1, 0, 1}))
      << result.output;
}

}  // namespace
