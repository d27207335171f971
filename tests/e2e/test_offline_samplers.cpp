// MCMC and MCMC_HAARIO from the command line on the scored water-sediment
// layout: short chains that write the sample file, the best point and, for
// MCMC, the proposal matrix.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

const std::string kData = std::string(QOV_E2E_DATA_DIR) + "/";
const char kLayout[] = "oecd_308_A_evaluation.xml";

const char kHeader[] =
    "step\tkwpm\tkspm\tkspn\tksmn\tkwmc\tksmc\tKoc\tdKoc\tfocsed\tD_p\tD_m"
    "\ttheta\tZwc\tZs\tEvaluation\talpha\tp\tburn_in\tacception";

std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t tab; (tab = line.find('\t', start)) != std::string::npos;
       start = tab + 1) {
    fields.push_back(line.substr(start, tab - start));
  }
  fields.push_back(line.substr(start));
  return fields;
}

struct SamplerCase {
  const char* command;
  const char* finished;
};

void PrintTo(const SamplerCase& c, std::ostream* out) { *out << c.command; }

class OfflineSampler : public testing::TestWithParam<SamplerCase> {
 protected:
  void SetUp() override {
    copyExample(dir, kData, kLayout);
  }
  ScratchDir dir;
};

// 20 rows, the first 5 of them burn-in: 100 scored runs after a short
// calibration, too few for a window to end.
TEST_P(OfflineSampler, ShortChainWritesTheSampleFile) {
  const ProcessResult result =
      runQovrun(dir, {kLayout, GetParam().command, "sample.txt", "20", "5"});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find("Result: MCMC completed.\n"),
            std::string::npos);
  EXPECT_NE(result.output.find(GetParam().finished), std::string::npos)
      << result.output;

  const std::vector<std::string> lines = splitLines(dir.read("sample.txt"));
  ASSERT_EQ(lines.size(), 21u);
  EXPECT_EQ(lines[0], kHeader);
  for (size_t r = 1; r < lines.size(); ++r) {
    const std::vector<std::string> fields = splitTabs(lines[r]);
    ASSERT_EQ(fields.size(), 20u) << lines[r];
    EXPECT_EQ(fields[0], std::to_string(r - 1));
    EXPECT_EQ(fields[18], r <= 5 ? "0" : "1");
    EXPECT_EQ(fields[19], "0%");
  }
  EXPECT_NE(dir.read("_par_mcmc_best.txt").find("kwpm: "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, OfflineSampler,
    testing::Values(SamplerCase{"MCMC", "\nMCMC sampling finished.\n"},
                    SamplerCase{"MCMC_HAARIO",
                                "\nMCMC_HAARIO sampling finished.\n"}),
    [](const testing::TestParamInfo<SamplerCase>& info) {
      return std::string(info.param.command);
    });

// Without a completed window MCMC saves no covariance, and a later run asked
// to import it starts with the initial kernel.
TEST(OfflineSamplerMatrix, EmptyProposalMatrixIsNotImported) {
  ScratchDir dir;
  copyExample(dir, kData, kLayout);
  ASSERT_EQ(runQovrun(dir, {kLayout, "MCMC", "a.txt", "2", "0"}).exitCode, 0);
  EXPECT_EQ(dir.read("_proposal_matrix.txt"), "0\n0\n");

  const ProcessResult result = runQovrun(
      dir, {kLayout, "MCMC", "b.txt", "2", "0", "_par_mcmc_best.txt", "1"});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(result.output.find("imported"), std::string::npos);
  EXPECT_EQ(splitLines(dir.read("b.txt")).size(), 3u);
}

}  // namespace
