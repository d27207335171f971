// MCMC and MCMC_HAARIO from the command line on the scored water-sediment
// layout: short chains that write the sample file, the best point and, for
// MCMC, the proposal matrix.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <memory>
#include <regex>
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

const SamplerCase kCommands[] = {
    {"MCMC", "\nMCMC sampling finished.\n"},
    {"MCMC_HAARIO", "\nMCMC_HAARIO sampling finished.\n"}};

std::string commandName(const testing::TestParamInfo<SamplerCase>& info) {
  return info.param.command;
}

INSTANTIATE_TEST_SUITE_P(Commands, OfflineSampler, testing::ValuesIn(kCommands),
                         commandName);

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
  EXPECT_NE(result.output.find("[Warning]: No proposal matrix could be read "
                               "from \"_proposal_matrix.txt\", so none was "
                               "imported.\n"),
            std::string::npos)
      << result.output;
  EXPECT_EQ(result.output.find("Using imported"), std::string::npos);
  EXPECT_EQ(splitLines(dir.read("b.txt")).size(), 3u);
}

// ---------------------------------------------------------------------------
// Posteriors cut by bounds, and chains that cannot start

const double kPi = 3.14159265358979323846;

double mean(const std::vector<double>& v) {
  double sum = 0.0;
  for (double x : v) sum += x;
  return sum / v.size();
}

double sd(const std::vector<double>& v) {
  const double m = mean(v);
  double sum = 0.0;
  for (double x : v) sum += (x - m) * (x - m);
  return std::sqrt(sum / (v.size() - 1));
}

// The share of the values outside [lo, hi].
double shareOutside(const std::vector<double>& v, double lo, double hi) {
  double n = 0.0;
  for (double x : v) n += (x < lo || x > hi) ? 1.0 : 0.0;
  return n / v.size();
}

class OfflineCutPosterior : public testing::TestWithParam<SamplerCase> {};

// u (CO2@0) and t (NER@0) do not change the compared column, so their
// posterior is their prior cut to their limits (see the layout). A candidate outside is a rejection; drawn
// again instead, the chain shuns the bounds: the outer tenths of u hold 15
// to 18 % instead of a fifth. Runs of this length scatter by about a fifth
// of each tolerance.
TEST_P(OfflineCutPosterior, SamplesThePriorsCutToTheirBounds) {
  ScratchDir dir;
  dir.copyIn(kData + "cut_posteriors.txt");
  dir.copyIn(kData + "cut_posteriors.xml");
  const ProcessResult result = runQovrun(
      dir, {"cut_posteriors.xml", GetParam().command, "s.txt", "40000", "2000"});
  ASSERT_EQ(result.exitCode, 0) << result.output.substr(0, 2000);
  ASSERT_NE(result.output.find(GetParam().finished), std::string::npos);

  Table table = parseTable(dir.read("s.txt"));
  ASSERT_EQ(table.rows, 40000u);
  std::vector<double> u, t;
  for (size_t r = 0; r < table.rows; ++r) {
    if (table.columns["burn_in"][r] != 1.0) continue;
    u.push_back(table.columns["CO2@0"][r]);
    t.push_back(table.columns["NER@0"][r]);
  }
  ASSERT_EQ(u.size(), 38000u);

  EXPECT_NEAR(mean(u), 1.0, 0.004);
  EXPECT_NEAR(sd(u), 0.2 / std::sqrt(12.0), 0.0008);
  EXPECT_NEAR(shareOutside(u, 0.92, 1.08), 0.2, 0.01);
  for (double x : u) ASSERT_TRUE(x >= 0.9 && x <= 1.1) << x;

  // Normal (1, 1) cut to [a, b] = [-0.5, 1.5] in standard units.
  const auto phi = [](double x) {
    return std::exp(-x * x / 2) / std::sqrt(2 * kPi);
  };
  const auto cdf = [](double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); };
  const double a = -0.5, b = 1.5, z = cdf(b) - cdf(a);
  const double shift = (phi(a) - phi(b)) / z;
  EXPECT_NEAR(mean(t), 1.0 + shift, 0.015);
  EXPECT_NEAR(sd(t), std::sqrt(1.0 + (a * phi(a) - b * phi(b)) / z -
                               shift * shift),
              0.008);
  // The lowest 0.2 of the range.
  EXPECT_NEAR(shareOutside(t, 0.7, 2.5), (cdf(a + 0.2) - cdf(a)) / z, 0.008);
  for (double x : t) ASSERT_TRUE(x >= 0.5 && x <= 2.5) << x;
}

// A table whose last time lies beyond the integrator's reach fails every
// evaluation, the start point included: the sampler says so and ends
// without writing anything.
TEST_P(OfflineCutPosterior, UnevaluableLayoutEnds) {
  ScratchDir dir;
  dir.copyIn(kData + "cut_posteriors.xml");
  dir.write("cut_posteriors.txt",
            "time\tPw_obs\n0\t98\n8\t4\n1e300\t57\n");
  const ProcessResult result = runQovrun(
      dir, {"cut_posteriors.xml", GetParam().command, "s.txt", "10", "2"});
  EXPECT_NE(result.output.find("[Error]: The start point of the chain cannot "
                               "be evaluated (numerical stability could not "
                               "be achieved in model pond (oecd_308_A) at row "
                               "#2: "),
            std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("short of t = 1e+300), so no sample was "
                               "drawn.\n"),
            std::string::npos)
      << result.output;
  EXPECT_EQ(result.output.find(GetParam().finished), std::string::npos);
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_FALSE(dir.exists("s.txt"));
  EXPECT_FALSE(dir.exists("s.txt.partial"));
}

// Started at CO2@0 = 0 without a calibration, the kernel has width 0 and
// the chain never moves: the run fails, and its rows are written all the
// same.
TEST_P(OfflineCutPosterior, ChainThatNeverMovesFailsWithItsRowsWritten) {
  ScratchDir dir;
  dir.copyIn(kData + "cut_posteriors.txt");
  dir.copyIn(kData + "cut_posteriors.xml");
  std::string layout = dir.read("cut_posteriors.xml");
  ASSERT_TRUE(replaceFirst(
      &layout,
      "<parameter name=\"CO2@0\" value=\"1\" distribution=\"flat\"/>\n"
      "    <parameter name=\"NER@0\" value=\"1\" min=\"0.5\" max=\"2.5\" "
      "distribution=\"bell\"/>",
      "<parameter name=\"CO2@0\" value=\"0\"/>"));
  ASSERT_TRUE(replaceFirst(
      &layout, "</layout>",
      "<optimizer><nelder-mead active=\"false\"/></optimizer>\n</layout>"));
  dir.write("still.xml", layout);
  const ProcessResult result =
      runQovrun(dir, {"still.xml", GetParam().command, "s.txt", "400", "200"});
  EXPECT_EQ(result.exitCode, 3) << result.output;
  EXPECT_NE(result.output.find(GetParam().finished), std::string::npos);
  EXPECT_NE(result.output.find(
                "Result: " + std::string(GetParam().command) +
                " failed: The chain did not move after its burn-in: all 200 "
                "rows after it hold the same parameter values, which is no "
                "sample of the posterior (the rows are in \"s.txt\").\n"),
            std::string::npos)
      << result.output;
  const std::vector<std::string> lines = splitLines(dir.read("s.txt"));
  ASSERT_EQ(lines.size(), 401u);
  for (size_t r = 1; r < lines.size(); ++r) {
    ASSERT_EQ(splitTabs(lines[r])[1], "0") << lines[r];
  }
  EXPECT_FALSE(dir.exists("s.txt.partial"));
}

INSTANTIATE_TEST_SUITE_P(Commands, OfflineCutPosterior,
                         testing::ValuesIn(kCommands), commandName);

// ---------------------------------------------------------------------------
// Many parameters under flat priors

struct Chain {
  const char* command;
  std::unique_ptr<ScratchDir> dir;
  pid_t pid;
};

// The acceptance rates of the windows that ended after the burn-in.
std::vector<double> ratesAfterBurnIn(const std::string& log,
                                     size_t burnInWindows) {
  std::vector<double> rates;
  const std::regex statistics("acception statistics: ([0-9]+)%");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), statistics);
       it != std::sregex_iterator(); ++it) {
    rates.push_back(std::stod((*it)[1]));
  }
  if (rates.size() <= burnInWindows) return {};
  return std::vector<double>(rates.begin() + burnInWindows, rates.end());
}

// Four MCMC chains and one MCMC_HAARIO chain side by side on the pond
// study with 17 free parameters under flat priors (see the layout), 25
// MCMC windows each, 20 of them burn-in. Such windows often have a capped
// covariance without a Cholesky factor. Every chain keeps a proposal it can
// draw from and moves, MCMC accepts 10 to 60 % of its candidates after the
// burn-in, and the two parameters the data do not see sample their uniform
// priors (tolerances about five Monte Carlo errors of the pooled chains).
TEST(OfflineFlatPriors, ChainsKeepAProperProposal) {
  std::vector<Chain> chains;
  for (const char* command :
       {"MCMC", "MCMC", "MCMC", "MCMC", "MCMC_HAARIO"}) {
    Chain chain{command, std::make_unique<ScratchDir>(), -1};
    chain.dir->copyIn(kData + "flat_priors.xml");
    chain.dir->copyIn(kData + "uba2014_pond.txt");
    chain.pid = startQovrun(
        *chain.dir, {"flat_priors.xml", command, "s.txt", "5000", "4000"});
    chains.push_back(std::move(chain));
  }
  std::vector<double> co2, ner;
  for (Chain& chain : chains) {
    ASSERT_GT(chain.pid, 0);
    const int status = reap(chain.pid);
    const std::string log = chain.dir->read("server.log");
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << chain.command << "\n" << log.substr(log.size() - 2000);
    for (const char* fault :
         {"Cholesky", "[Error]", "did not move", "has reached its"}) {
      EXPECT_EQ(log.find(fault), std::string::npos)
          << chain.command << ": " << fault;
    }
    if (std::string(chain.command) != "MCMC") continue;
    const std::vector<double> rates = ratesAfterBurnIn(log, 20);
    ASSERT_EQ(rates.size(), 5u) << log.substr(log.size() - 2000);
    EXPECT_GE(mean(rates), 10.0);
    EXPECT_LE(mean(rates), 60.0);

    Table table = parseTable(chain.dir->read("s.txt"));
    ASSERT_EQ(table.rows, 5000u);
    for (size_t r = 0; r < table.rows; ++r) {
      if (table.columns["burn_in"][r] != 1.0) continue;
      co2.push_back(table.columns["CO2@0"][r]);
      ner.push_back(table.columns["NER@0"][r]);
    }
  }
  ASSERT_EQ(co2.size(), 4000u);
  EXPECT_NEAR(mean(co2), 1.0, 0.02);
  EXPECT_NEAR(sd(co2), 0.2 / std::sqrt(12.0), 0.007);
  EXPECT_NEAR(mean(ner), 1.0, 0.2);
  EXPECT_NEAR(sd(ner), 2.0 / std::sqrt(12.0), 0.06);
}

}  // namespace
