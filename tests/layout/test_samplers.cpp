// The two Monte Carlo samplers on a layout whose posterior is known in
// closed form: the sample file row by row, burn-in marks, acceptance
// statistics, the posterior itself, the proposal matrix handed from one run
// to the next, the best-point files, and the ways a run stops early.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <memory>
#include <numeric>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "biasmatrices.h"
#include "case_name.h"
#include "evaluator.h"
#include "layout_test_support.h"
#include "model.h"
#include "setup.h"
#include "setup_samplers.h"

namespace {

// amount' = inflow = 2, so amount = a + 2t with a = amount@0, the one
// parameter. Row 0 is never scored; at t = 1 .. 4 the residuals are normal
// with the default sigma of 1 and no prior, so the posterior of a is normal
// with mean mean(obs - 2t) = 6 and standard deviation 1 / sqrt(4) = 0.5.
const char kData[] =
    "time\tinflow\tamount\tobs\n"
    "0\t2\t-1\t6\n"
    "1\t2\t-1\t8.5\n"
    "2\t2\t-1\t9.5\n"
    "3\t2\t-1\t13\n"
    "4\t2\t-1\t13\n";
const double kObserved[] = {8.5, 9.5, 13, 13};
const double kPosteriorMean = 6.0;
const double kPosteriorSd = 0.5;
const double kPi = 3.14159265358979323846;

// The negative log-likelihood of a, as the normal error model scores it.
double objective(double a) {
  double sum = 0.0;
  for (int t = 1; t <= 4; ++t) {
    const double r = kObserved[t - 1] - a - 2.0 * t;
    sum += r * r / 2.0;
  }
  return sum + 2.0 * std::log(2.0 * kPi);
}

// Random-walk Metropolis on a normal target with standard deviation sd and
// a normal proposal of width w accepts (2 / pi) atan(2 sd / w) of its
// candidates in the stationary state.
double acceptanceRate(double sd, double w) {
  return 2.0 / kPi * std::atan(2.0 * sd / w);
}

// models: more <model> elements after the vessel.
std::string layoutText(const std::string& parameters,
                       const std::string& before = "",
                       const std::string& models = "") {
  return qovLayoutText(
      before +
      "<model type=\"qovtest_model\" id=\"vessel\"/>\n" + models +
      "<data src=\"data.txt\" timecol=\"time\"/>\n"
      "<parameters>" + parameters + "</parameters>\n"
      "<connection sourcedata=\"inflow\" destobj=\"vessel\" "
      "destport=\"inflow\"/>\n"
      "<connection sourceobj=\"vessel\" sourceport=\"amount\" "
      "destdata=\"amount\"/>\n"
      "<evaluation method=\"Normal\"><compare modelled=\"amount\" "
      "measured=\"obs\"/></evaluation>\n");
}

const std::string kOneParameter =
    "<parameter name=\"amount@0\" value=\"5\"/>";

enum class Sampler { kAdaptive, kHaario };

struct SampleFile {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
};

std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, '\t')) fields.push_back(field);
  return fields;
}

SampleFile readSampleFile(const std::string& name) {
  SampleFile file;
  std::istringstream in(qovReadFile(name));
  std::string line;
  if (std::getline(in, line)) file.header = splitTabs(line);
  while (std::getline(in, line)) file.rows.push_back(splitTabs(line));
  return file;
}

// Every match of the pattern's first group in text, as numbers.
std::vector<double> numbersAfter(const std::string& text,
                                 const std::string& pattern) {
  std::vector<double> numbers;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re);
       it != std::sregex_iterator(); ++it) {
    numbers.push_back(std::stod((*it)[1]));
  }
  return numbers;
}

double mean(const std::vector<double>& v) {
  return std::accumulate(v.begin(), v.end(), 0.0) / v.size();
}

double sd(const std::vector<double>& v) {
  const double m = mean(v);
  double sum = 0.0;
  for (double x : v) sum += (x - m) * (x - m);
  return std::sqrt(sum / (v.size() - 1));
}

class SamplerFixture : public testing::Test {
 protected:
  void load(const std::string& text) {
    ASSERT_TRUE(directory.ready());
    QovLayoutDirectory::write("data.txt", kData);
    QovLayoutDirectory::write("layout.xml", text);
    std::string loadPrinted;
    layout = qovLoadLayout("layout.xml", &loadPrinted);
    ASSERT_EQ(layout->validity(), QovModelLayout::kEvaluable) << loadPrinted;
  }

  // True when the run made all its steps.
  bool sample(Sampler sampler, int total, int burnin,
              const std::string& out = "s.txt", bool importProposal = false) {
    testing::internal::CaptureStdout();
    const bool completed =
        sampler == Sampler::kAdaptive
            ? layout->MCMC(total, burnin, out, importProposal)
            : layout->MCMC_Haario(total, burnin, out);
    fflush(stdout);
    printed = testing::internal::GetCapturedStdout();
    return completed;
  }

  // The values of column k of the rows after the burn-in.
  std::vector<double> sampledAfterBurnIn(const SampleFile& file, size_t k) {
    std::vector<double> values;
    for (const auto& row : file.rows) {
      if (row.size() > 6 && row[row.size() - 2] == "1") {
        values.push_back(std::stod(row[k]));
      }
    }
    return values;
  }

  QovLayoutDirectory directory;
  std::unique_ptr<QovModelLayout> layout;
  std::string printed;
};

class BothSamplers : public SamplerFixture,
                     public testing::WithParamInterface<Sampler> {};

std::string samplerName(const testing::TestParamInfo<Sampler>& info) {
  return info.param == Sampler::kAdaptive ? "Adaptive" : "Haario";
}

// ---------------------------------------------------------------------------
// The sample file

TEST_P(BothSamplers, SampleFileHeaderAndRows) {
  // mark[reach1] changes no modelled value: it moves freely and is written
  // under its column name.
  load(layoutText(
      kOneParameter +
          "<parameter name=\"mark\" domain=\"reach1\" value=\"2\"/>",
      "",
      "<model type=\"qovtest_model\" id=\"spare\"><attribute>reach1"
      "</attribute></model>\n"));
  sample(GetParam(), 4, 2);
  const SampleFile file = readSampleFile("s.txt");
  EXPECT_EQ(file.header,
            (std::vector<std::string>{"step", "amount@0", "mark_reach1_",
                                      "Evaluation", "alpha", "p", "burn_in",
                                      "acception"}));
  ASSERT_EQ(file.rows.size(), 4u);
  const std::regex general("-?[0-9.]+(e[-+][0-9]+)?");
  const std::regex fixed("-?[0-9]+\\.[0-9]{6}");
  for (size_t r = 0; r < 4; ++r) {
    const std::vector<std::string>& row = file.rows[r];
    ASSERT_EQ(row.size(), 8u) << r;
    EXPECT_EQ(row[0], std::to_string(r));
    EXPECT_TRUE(std::regex_match(row[1], general)) << row[1];
    EXPECT_TRUE(std::regex_match(row[2], general)) << row[2];
    for (size_t k = 3; k <= 5; ++k) {
      EXPECT_TRUE(std::regex_match(row[k], fixed)) << row[k];
    }
    // The chain's value belongs to the chain's point.
    EXPECT_NEAR(std::stod(row[3]), objective(std::stod(row[1])), 2e-4);
    // Negative log-likelihoods: alpha is a probability, p a uniform draw.
    const double alpha = std::stod(row[4]);
    const double p = std::stod(row[5]);
    EXPECT_TRUE(alpha >= 0.0 && alpha <= 1.0) << alpha;
    EXPECT_TRUE(p >= 0.0 && p < 1.0) << p;
    EXPECT_EQ(row[6], r < 2 ? "0" : "1");
    // No window has ended yet.
    EXPECT_EQ(row[7], "0%");
  }
  EXPECT_NE(printed.find("Thinning factor: 5\n"), std::string::npos);
}

struct BurnInCase {
  int total;
  int burnin;
  std::string marks;
};

TEST_P(BothSamplers, BurnInMarksTheFirstRows) {
  load(layoutText(kOneParameter));
  const BurnInCase cases[] = {
      {1, 0, "1"}, {3, 5, "000"}, {4, 2, "0011"}, {2, 2, "00"}};
  for (const BurnInCase& c : cases) {
    sample(GetParam(), c.total, c.burnin);
    std::string marks;
    for (const auto& row : readSampleFile("s.txt").rows) {
      marks += row.size() == 7 ? row[5] : "?";
    }
    EXPECT_EQ(marks, c.marks) << c.total << " " << c.burnin;
  }
}

// The acception column shows the rate of the last completed window: 0%
// until the first ends, then the printed statistics in turn. A window ends
// on the decision that also fills the last row of a block.
TEST_P(BothSamplers, AcceptionColumnFollowsTheWindows) {
  load(layoutText(kOneParameter));
  const bool adaptive = GetParam() == Sampler::kAdaptive;
  const int window = adaptive ? 1000 : 100;
  const int total = adaptive ? 1200 : 120;
  sample(GetParam(), total, total / 4);
  const std::vector<double> rates = numbersAfter(
      printed, "Last " + std::to_string(window) +
                   " rounds acception statistics: ([0-9]+)% \\*\\*\\*");
  ASSERT_EQ(rates.size(), 6u);
  const SampleFile file = readSampleFile("s.txt");
  ASSERT_EQ(file.rows.size(), static_cast<size_t>(total));
  const size_t block = window / 5;
  for (size_t r = 0; r < file.rows.size(); ++r) {
    const std::string expected =
        r < block ? "0%"
                  : std::to_string(static_cast<int>(rates[r / block - 1])) +
                        "%";
    ASSERT_EQ(file.rows[r].back(), expected) << "row " << r;
  }
}

TEST_P(BothSamplers, SamplesTheKnownPosterior) {
  load(layoutText(kOneParameter));
  sample(GetParam(), 20000, 2000);
  const SampleFile file = readSampleFile("s.txt");
  ASSERT_EQ(file.rows.size(), 20000u);
  const std::vector<double> a = sampledAfterBurnIn(file, 1);
  ASSERT_EQ(a.size(), 18000u);
  EXPECT_NEAR(mean(a), kPosteriorMean, 0.05);
  EXPECT_NEAR(sd(a), kPosteriorSd, 0.05);
  EXPECT_NE(printed.find("*** INITIAL SCALING PERIOD IS OVER. ***\n\n"),
            std::string::npos);
  EXPECT_NE(printed.find(GetParam() == Sampler::kAdaptive
                             ? "\nMCMC sampling finished.\n"
                             : "\nMCMC_HAARIO sampling finished.\n"),
            std::string::npos);
}

// Two parameters that change no modelled value (the marks of two spare
// models), so their posterior is their prior cut to their limits: u uniform
// on [0.9, 1.1], and t normal (1, 1) cut to the limits [0.5, 2.5]. A
// candidate outside is rejected, not drawn again, or the chain would stay
// away from the bounds: the outer tenths of u's range hold a fifth of the
// draws, as do t's lowest 0.2.
TEST_P(BothSamplers, SamplesPosteriorsCutByBounds) {
  load(layoutText(
      kOneParameter +
          "<parameter name=\"mark\" domain=\"u\" value=\"1\" "
          "distribution=\"flat\"/>"
          "<parameter name=\"mark\" domain=\"t\" value=\"1\" min=\"0.5\" "
          "max=\"2.5\" distribution=\"bell\"/>",
      "<distribution name=\"flat\" type=\"uniform\" min=\"0.9\" "
      "max=\"1.1\"/>\n"
      "<distribution name=\"bell\" type=\"normal\" mean=\"1\" "
      "stdev=\"1\"/>\n",
      "<model type=\"qovtest_model\" id=\"u\"><attribute>u</attribute>"
      "</model>\n"
      "<model type=\"qovtest_model\" id=\"t\"><attribute>t</attribute>"
      "</model>\n"));
  sample(GetParam(), 40000, 2000);
  const SampleFile file = readSampleFile("s.txt");
  ASSERT_EQ(file.rows.size(), 40000u);
  const std::vector<double> u = sampledAfterBurnIn(file, 2);
  const std::vector<double> t = sampledAfterBurnIn(file, 3);
  ASSERT_EQ(u.size(), 38000u);

  const auto share = [](const std::vector<double>& v, double lo, double hi) {
    double n = 0;
    for (double x : v) n += (x < lo || x > hi) ? 1 : 0;
    return n / v.size();
  };
  // Runs of this length scatter by about a fifth of each tolerance; drawing
  // again instead of rejecting puts 15 to 18 % of u into the outer tenths
  // and gives an sd of u of 0.053 to 0.056.
  EXPECT_NEAR(mean(u), 1.0, 0.004);
  EXPECT_NEAR(sd(u), 0.2 / std::sqrt(12.0), 0.0008);
  EXPECT_NEAR(share(u, 0.92, 1.08), 0.2, 0.01);

  // Normal (1, 1) cut to [a, b] = [-0.5, 1.5] in standard units.
  const auto phi = [](double x) {
    return std::exp(-x * x / 2) / std::sqrt(2 * kPi);
  };
  const auto cdf = [](double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); };
  const double a = -0.5, b = 1.5, z = cdf(b) - cdf(a);
  const double tMean = 1.0 + (phi(a) - phi(b)) / z;
  const double tSd = std::sqrt(1.0 + (a * phi(a) - b * phi(b)) / z -
                               std::pow((phi(a) - phi(b)) / z, 2));
  const double lowShare = (cdf(a + 0.2) - cdf(a)) / z;
  EXPECT_NEAR(mean(t), tMean, 0.015);
  EXPECT_NEAR(sd(t), tSd, 0.008);
  EXPECT_NEAR(share(t, 0.7, 2.5), lowShare, 0.008);
  for (double x : t) ASSERT_TRUE(x >= 0.5 && x <= 2.5) << x;
}

// ---------------------------------------------------------------------------
// Acceptance

// Started at the calibrated point 6 the kernel has width 6 / 12 = 0.5, the
// posterior's own standard deviation. After the burn-in the proposal is
// fixed at s * sqrt(P) with the last scale printed and P as saved.
TEST_F(SamplerFixture, AcceptanceRatesMatchTheProposalWidths) {
  load(layoutText(kOneParameter));
  sample(Sampler::kAdaptive, 10000, 1000);
  const std::vector<double> rates = numbersAfter(
      printed, "Last 1000 rounds acception statistics: ([0-9]+)%");
  ASSERT_EQ(rates.size(), 50u);
  EXPECT_NEAR(rates[0] / 100.0, acceptanceRate(kPosteriorSd, 0.5), 0.08);

  const std::vector<double> scales = numbersAfter(
      printed,
      "(?:Widening|Narrowing) proposal distribution \\(to ([0-9.]+)\\)");
  const double s = scales.empty() ? 1.0 : scales.back();
  const Eigen::MatrixXd p = LoadMatrix("_proposal_matrix.txt");
  ASSERT_EQ(p.rows(), 1);
  const double width = s * std::sqrt(p(0, 0));
  const std::vector<double> fixedRates(rates.begin() + 5, rates.end());
  EXPECT_NEAR(mean(fixedRates) / 100.0, acceptanceRate(kPosteriorSd, width),
              0.04)
      << "width " << width;
}

// With one minus a Nash-Sutcliffe efficiency, alpha is the ratio of the
// values, not a probability.
TEST_F(SamplerFixture, LinearScaleAlphaIsTheRatioOfValues) {
  load(qovLayoutText(
      "<model type=\"qovtest_model\" id=\"vessel\"/>\n"
      "<data src=\"data.txt\" timecol=\"time\"/>\n"
      "<parameters>" + kOneParameter + "</parameters>\n"
      "<connection sourcedata=\"inflow\" destobj=\"vessel\" "
      "destport=\"inflow\"/>\n"
      "<connection sourceobj=\"vessel\" sourceport=\"amount\" "
      "destdata=\"amount\"/>\n"
      "<evaluation method=\"NS\"><compare modelled=\"amount\" "
      "measured=\"obs\"/></evaluation>\n"));
  sample(Sampler::kAdaptive, 50, 0);
  const SampleFile file = readSampleFile("s.txt");
  ASSERT_EQ(file.rows.size(), 50u);
  int aboveOne = 0;
  for (const auto& row : file.rows) {
    ASSERT_EQ(row.size(), 7u);
    const double alpha = std::stod(row[3]);
    EXPECT_GT(alpha, 0.0);
    if (alpha > 1.0) ++aboveOne;
  }
  // Better candidates give ratios above 1, which a probability never is.
  EXPECT_GT(aboveOne, 0);
}

// ---------------------------------------------------------------------------
// The proposal matrix from one run to the next

TEST_F(SamplerFixture, ProposalMatrixCarriesOverToTheNextRun) {
  load(layoutText(kOneParameter));
  sample(Sampler::kAdaptive, 2000, 1000);
  const Eigen::MatrixXd p = LoadMatrix("_proposal_matrix.txt");
  ASSERT_EQ(p.rows(), 1);
  ASSERT_EQ(p.cols(), 1);
  // Window variances of the posterior, 0.25 on average.
  EXPECT_GT(p(0, 0), 0.12);
  EXPECT_LT(p(0, 0), 0.4);
  const std::string saved = qovReadFile("_proposal_matrix.txt");

  // Without a window the imported matrix is saved again as it came.
  sample(Sampler::kAdaptive, 2, 0, "s.txt", true);
  EXPECT_EQ(printed.find("INITIAL SCALING"), std::string::npos);
  // No asterisk: neither the initial kernel nor the burn-in.
  EXPECT_NE(printed.find("Thinning factor: 5\n*** Using imported proposal "
                         "matrix ***\n\n0 1 \n"),
            std::string::npos)
      << printed;
  EXPECT_EQ(qovReadFile("_proposal_matrix.txt"), saved);
}

TEST_F(SamplerFixture, RunWithoutWindowLeavesNoMatrixToImport) {
  load(layoutText(kOneParameter));
  sample(Sampler::kAdaptive, 1, 0);
  EXPECT_EQ(qovReadFile("_proposal_matrix.txt"), "0\n0\n");
  sample(Sampler::kAdaptive, 1, 1, "s.txt", true);
  // Initial kernel and burn-in, and a warning that nothing was imported.
  EXPECT_NE(printed.find("Thinning factor: 5\n[Warning]: No proposal matrix "
                         "could be read from \"_proposal_matrix.txt\", so "
                         "none was imported.\n**0 \n"),
            std::string::npos)
      << printed;
}

struct ImportCase {
  const char* name;
  const char* matrix;
  const char* message;
};

void PrintTo(const ImportCase& c, std::ostream* out) { *out << c.name; }

class RefusedImport : public SamplerFixture,
                      public testing::WithParamInterface<ImportCase> {};

TEST_P(RefusedImport, StartsWithTheInitialKernel) {
  load(layoutText(kOneParameter));
  QovLayoutDirectory::write("_proposal_matrix.txt", GetParam().matrix);
  sample(Sampler::kAdaptive, 1, 0, "s.txt", true);
  EXPECT_NE(printed.find(GetParam().message), std::string::npos) << printed;
  EXPECT_EQ(printed.find("Using imported"), std::string::npos);
  EXPECT_NE(printed.find("\n*0 \n"), std::string::npos) << printed;
}

INSTANTIATE_TEST_SUITE_P(
    Matrices, RefusedImport,
    testing::Values(
        ImportCase{"NotPositiveDefinite", "1\n1\n-0.5\t\n",
                   "[Error]: Cholesky decomposition failed, not using "
                   "imported proposal matrix.\n"},
        ImportCase{"NotOnePerParameter", "2\n2\n1\t0\t\n0\t1\t\n",
                   "[Error]: The imported proposal matrix does not fit the "
                   "parameters, not using it.\n"},
        ImportCase{"Unreadable", "1\n1\nnan\t\n", "Thinning factor: 5\n"}),
    qovtest::CaseName());

// ---------------------------------------------------------------------------
// Best point and the state after a run

TEST_P(BothSamplers, BestPointFilesAndRestoredState) {
  load(layoutText(kOneParameter));
  sample(GetParam(), 200, 50);
  // The layout's value again, with the evaluator's messages on.
  EXPECT_EQ(layout->parameters->plainValues(), std::vector<double>{5.0});
  EXPECT_TRUE(layout->evaluator->verbose);

  // Calibration starts at the maximum of the likelihood, 6, which later
  // candidates can hardly beat.
  const std::string best = qovReadFile("_par_mcmc_best.txt");
  ASSERT_EQ(best.rfind("amount@0: ", 0), 0u) << best;
  const double a = std::stod(best.substr(10));
  EXPECT_NEAR(a, kPosteriorMean, 0.01);
  // The modelled series of that very point, for the rows after the first.
  std::istringstream series(qovReadFile("Y_amount_best.txt"));
  std::vector<double> y;
  for (double v; series >> v;) y.push_back(v);
  ASSERT_EQ(y.size(), 4u);
  for (int t = 1; t <= 4; ++t) EXPECT_NEAR(y[t - 1], a + 2.0 * t, 1e-5);
  for (const char* name : {"YE_amount_best.txt", "Ytr_amount_best.txt",
                           "YEtr_amount_best.txt"}) {
    EXPECT_TRUE(QovLayoutDirectory::exists(name)) << name;
  }
}

// ---------------------------------------------------------------------------
// Failed evaluations

int decimalDigits(int i) { return static_cast<int>(std::to_string(i).size()); }

// A prior that ends at 6.2 makes about a third of the candidates fail. The
// console shows every row number and, for every failure, hyphens by the
// step index i: its number of digits for MCMC, one less for Haario (one
// for i = 0). Rows stand for five steps each, so the row printed last tells
// the digits of the step that failed.
TEST_P(BothSamplers, FailedEvaluationsShowHyphensByStep) {
  load(layoutText(
      "<parameter name=\"amount@0\" value=\"5\" distribution=\"cut\"/>",
      "<distribution name=\"cut\" type=\"uniform\" min=\"0\" max=\"6.2\"/>\n"));
  sample(GetParam(), 19, 0);
  const std::string thinning = "Thinning factor: 5\n";
  const size_t start = printed.find(thinning);
  ASSERT_NE(start, std::string::npos);
  const size_t from = start + thinning.size();
  const std::string console =
      printed.substr(from, printed.find('\n', from) - from);

  const std::regex rowToken("\\*?\\*?([0-9]+)");
  int nextRow = 0;
  int failures = 0;
  std::istringstream tokens(console);
  for (std::string token; std::getline(tokens, token, ' ');) {
    std::smatch match;
    if (std::regex_match(token, match, rowToken)) {
      EXPECT_EQ(std::stoi(match[1]), nextRow);
      ++nextRow;
      continue;
    }
    ASSERT_EQ(token, std::string(token.size(), '-')) << console;
    ++failures;
    const int i = 5 * nextRow;  // the digits of every step of this row
    if (GetParam() == Sampler::kAdaptive) {
      EXPECT_EQ(static_cast<int>(token.size()), decimalDigits(i)) << i;
    } else if (nextRow > 0) {
      EXPECT_EQ(static_cast<int>(token.size()), decimalDigits(i) - 1) << i;
    }
  }
  EXPECT_EQ(nextRow, 19);
  EXPECT_GT(failures, 0);
  EXPECT_EQ(readSampleFile("s.txt").rows.size(), 19u);
}

// ---------------------------------------------------------------------------
// Runs that stop early

TEST_P(BothSamplers, UnwritableSampleFileStopsAfterCalibration) {
  load(layoutText(kOneParameter));
  sample(GetParam(), 10, 0, "no/such/dir/s.txt");
  EXPECT_NE(printed.find("Initial optimization finished.\n"),
            std::string::npos);
  EXPECT_NE(printed.find("[Error]: Failed to open output file.\n"),
            std::string::npos)
      << printed;
  EXPECT_EQ(printed.find("sampling finished"), std::string::npos);
  EXPECT_EQ(layout->parameters->plainValues(), std::vector<double>{5.0});
  EXPECT_TRUE(layout->evaluator->verbose);
}

TEST_P(BothSamplers, DefectiveModelStopsTheSampler) {
  load(layoutText(kOneParameter));
  QovDefectiveModel defective;
  layout->models.push_back(&defective);
  sample(GetParam(), 10, 0);
  layout->models.pop_back();
  EXPECT_NE(printed.find("[Error]: Model layout contains defects.\n"),
            std::string::npos);
  EXPECT_EQ(printed.find("Monte Carlo experiment"), std::string::npos);
  EXPECT_FALSE(QovLayoutDirectory::exists("s.txt"));
}

// A prior that leaves almost no room makes every candidate fail. Each one
// is a rejection: the chain stays at its start, every step counts, and the
// run ends after its steps with all its rows; but rows that never change
// are no sample of the posterior, so the run fails.
TEST_P(BothSamplers, EveryCandidateFailingRunsOutItsSteps) {
  load(layoutText(
      "<parameter name=\"amount@0\" value=\"5\" distribution=\"narrow\"/>",
      "<distribution name=\"narrow\" type=\"uniform\" min=\"5\" "
      "max=\"5.000000000001\"/>\n"));
  const bool completed = sample(GetParam(), 220, 5);
  EXPECT_FALSE(completed);
  EXPECT_EQ(printed.find("DEADLOCK"), std::string::npos);
  EXPECT_NE(printed.find("sampling finished.\n[Error]: The chain did not "
                         "move after its burn-in: all 215 rows after it hold "
                         "the same parameter values, which is no sample of "
                         "the posterior (the rows are in \"s.txt\").\n"),
            std::string::npos)
      << printed;
  // Nothing was accepted, so no window is told.
  EXPECT_EQ(printed.find("did not move in window"), std::string::npos);
  const SampleFile file = readSampleFile("s.txt");
  ASSERT_EQ(file.rows.size(), 220u);
  for (const auto& row : file.rows) {
    ASSERT_EQ(row.size(), 7u);
    EXPECT_EQ(std::stod(row[1]), 5.0);
    EXPECT_EQ(row[3], "0.000000");  // alpha of a failed candidate
  }
  // Windows of 1000 (100) decisions, none of them accepted.
  const std::vector<double> rates = numbersAfter(
      printed, "rounds acception statistics: ([0-9]+)%");
  ASSERT_EQ(rates.size(), GetParam() == Sampler::kAdaptive ? 1u : 11u);
  for (double rate : rates) EXPECT_EQ(rate, 0.0);
  EXPECT_EQ(layout->parameters->plainValues(), std::vector<double>{5.0});
  EXPECT_TRUE(layout->evaluator->verbose);
}

struct StillChainCase {
  Sampler sampler;
  int total;
  int burnin;
  int window;
};

// Started at 0 without a calibration, the kernel has width 0: every
// candidate is the current point and is accepted, and no window moves the
// chain. Each says so; the rows are written, and the run fails once 200
// rows after the burn-in show it. With fewer rows it stands still unsaid.
TEST_F(SamplerFixture, ChainThatNeverMovesIsToldByWindowAndFails) {
  load(layoutText("<parameter name=\"amount@0\" value=\"0\"/>",
                  "<optimizer><nelder-mead active=\"false\"/></optimizer>\n"));
  const StillChainCase cases[] = {{Sampler::kAdaptive, 400, 200, 1000},
                                  {Sampler::kHaario, 240, 40, 100},
                                  {Sampler::kHaario, 239, 40, 100}};
  for (const StillChainCase& c : cases) {
    const bool judged = c.total - c.burnin >= 200;
    EXPECT_EQ(sample(c.sampler, c.total, c.burnin), !judged);
    std::string expected;
    const int rows = c.window / 5;
    for (int w = 1; w <= 5 * c.total / c.window; ++w) {
      expected += "[Warning]: The chain did not move in window " +
                  std::to_string(w) + " (rows " + std::to_string(rows * (w - 1)) +
                  " to " + std::to_string(rows * w - 1) + "): " +
                  std::to_string(c.window) +
                  " of its candidates were accepted, but every state in it is "
                  "the same.\n";
    }
    std::string told;
    std::istringstream lines(printed);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("did not move in window") != std::string::npos) {
        told += line + "\n";
      }
    }
    EXPECT_EQ(told, expected);
    EXPECT_EQ(printed.find("[Error]: The chain did not move after its "
                           "burn-in: all " +
                           std::to_string(c.total - c.burnin) + " rows"),
              judged ? printed.find("[Error]") : std::string::npos)
        << printed;
    // The rows are the user's: written whole, every one at 0.
    const SampleFile file = readSampleFile("s.txt");
    ASSERT_EQ(file.rows.size(), static_cast<size_t>(c.total));
    for (const auto& row : file.rows) ASSERT_EQ(row[1], "0");
  }
}

// A start point that cannot be evaluated (here outside the prior's support)
// stops the sampler with a message; no sample file is made.
TEST_P(BothSamplers, UnevaluableStartStopsTheSampler) {
  load(layoutText(
      "<parameter name=\"amount@0\" value=\"5\" distribution=\"above\"/>",
      "<distribution name=\"above\" type=\"uniform\" min=\"7\" "
      "max=\"8\"/>\n"));
  const bool completed = sample(GetParam(), 10, 0);
  EXPECT_FALSE(completed);
  EXPECT_NE(printed.find("[Error]: The start values cannot be evaluated (the "
                         "parameter amount@0=5 lies outside the support of "
                         "its prior \"above\" (uniform, min=7, max=8)); the "
                         "calibration was not started.\n"),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("[Error]: The start point of the chain cannot be "
                         "evaluated (the parameter amount@0=5 lies outside "
                         "the support of its prior \"above\" (uniform, "
                         "min=7, max=8)), so no sample was drawn.\n"),
            std::string::npos)
      << printed;
  EXPECT_EQ(printed.find("sampling finished"), std::string::npos);
  EXPECT_FALSE(QovLayoutDirectory::exists("s.txt"));
  EXPECT_FALSE(QovLayoutDirectory::exists("s.txt.partial"));
  EXPECT_FALSE(QovLayoutDirectory::exists("_par_mcmc_best.txt"));
  EXPECT_EQ(layout->parameters->plainValues(), std::vector<double>{5.0});
  EXPECT_TRUE(layout->evaluator->verbose);
}

struct KernelBoundCase {
  Sampler sampler;
  int total;
  int burnin;
  int percent;
};

// Every candidate failing, the initial kernel narrows window by window
// (0.8 or 0.9) until it reaches 0.001 of its width, says so once, and
// stays there.
TEST_F(SamplerFixture, InitialKernelNarrowsToItsBound) {
  load(layoutText(
      "<parameter name=\"amount@0\" value=\"5\" distribution=\"narrow\"/>",
      "<distribution name=\"narrow\" type=\"uniform\" min=\"5\" "
      "max=\"5.000000000001\"/>\n"));
  const KernelBoundCase cases[] = {{Sampler::kAdaptive, 6800, 6799, 15},
                                   {Sampler::kHaario, 1400, 1399, 20}};
  for (const KernelBoundCase& c : cases) {
    sample(c.sampler, c.total, c.burnin);
    const std::vector<double> widths = numbersAfter(
        printed, "Adjusting initial proposal width \\(to ([0-9.]+)\\)");
    // Down to the bound, then at it for the last windows.
    const size_t reached =
        std::find(widths.begin(), widths.end(), 0.001) - widths.begin();
    ASSERT_GT(reached, 20u);
    ASSERT_LT(reached + 2, widths.size());
    EXPECT_GT(widths[reached - 1], 0.001);
    for (size_t k = reached; k < widths.size(); ++k) {
      EXPECT_EQ(widths[k], 0.001) << k;
    }
    const std::string warning =
        "[Warning]: The proposal scale has reached its lower bound, 0.001 of "
        "its start; it is narrowed no further while fewer than " +
        std::to_string(c.percent) + " % of the candidates are accepted.\n";
    const size_t first = printed.find(warning);
    EXPECT_NE(first, std::string::npos) << printed.substr(0, 3000);
    EXPECT_EQ(printed.find(warning, first + 1), std::string::npos);
  }
}

// ---------------------------------------------------------------------------
// The proposal and its adaptation

// l is lower triangular with l l' = m.
void expectFactorOf(const Eigen::MatrixXd& l, const Eigen::MatrixXd& m) {
  ASSERT_EQ(l.rows(), m.rows());
  ASSERT_EQ(l.cols(), m.cols());
  EXPECT_TRUE(l.isLowerTriangular()) << l;
  const Eigen::MatrixXd product = l * l.transpose();
  for (Eigen::Index r = 0; r < m.rows(); ++r) {
    for (Eigen::Index c = 0; c < m.cols(); ++c) {
      EXPECT_NEAR(product(r, c), m(r, c), 1e-12 * (1 + std::fabs(m(r, c))))
          << r << "," << c;
    }
  }
}

Eigen::MatrixXd matrix(int n, std::initializer_list<double> rows) {
  Eigen::MatrixXd m(n, n);
  auto it = rows.begin();
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) m(r, c) = *it++;
  }
  return m;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct ProperCase {
  const char* name;
  Eigen::MatrixXd covariance;
  Eigen::VectorXd previous;
  Eigen::MatrixXd expected;  // empty: refused
};

void PrintTo(const ProperCase& c, std::ostream* out) { *out << c.name; }

class ProperCovariance : public testing::TestWithParam<ProperCase> {};

TEST_P(ProperCovariance, GivesAFactorOfWhatItReturns) {
  Eigen::MatrixXd covariance = GetParam().covariance;
  const Eigen::MatrixXd factor =
      properCovariance(&covariance, GetParam().previous);
  if (GetParam().expected.size() == 0) {
    EXPECT_EQ(factor.size(), 0);
    // Unchanged, NaN included.
    EXPECT_TRUE((covariance.array() == GetParam().covariance.array() ||
                 (covariance.array() != covariance.array()))
                    .all());
    return;
  }
  ASSERT_EQ(covariance.rows(), GetParam().expected.rows());
  for (Eigen::Index r = 0; r < covariance.rows(); ++r) {
    for (Eigen::Index c = 0; c < covariance.cols(); ++c) {
      EXPECT_NEAR(covariance(r, c), GetParam().expected(r, c), 1e-12)
          << r << "," << c;
    }
  }
  expectFactorOf(factor, covariance);
}

INSTANTIATE_TEST_SUITE_P(
    Covariances, ProperCovariance,
    testing::Values(
        ProperCase{"PositiveDefiniteStays", matrix(2, {4, 2, 2, 3}),
                   Eigen::Vector2d(9, 9), matrix(2, {4, 2, 2, 3})},
        // The second parameter did not move.
        ProperCase{"StillParameterKeepsItsPreviousVariance",
                   matrix(3, {4, 0, 2, 0, 0, 0, 2, 0, 3}),
                   Eigen::Vector3d(1, 0.25, 1),
                   matrix(3, {4, 0, 2, 0, 0.25, 0, 2, 0, 3})},
        // Nothing to keep: the parameter stays where it is.
        ProperCase{"StillParameterWithoutVarianceStaysOut",
                   matrix(2, {4, 0, 0, 0}), Eigen::Vector2d(1, 0),
                   matrix(2, {4, 0, 0, 0})},
        // A correlation of 1, as a capped pair gets when its variances are
        // shrunk as well: the first ridge, 1e-6 of the diagonal.
        ProperCase{"SingularGetsTheFirstRidge", matrix(2, {1, 2, 2, 4}),
                   Eigen::Vector2d(1, 1),
                   matrix(2, {1 + 1e-6, 2, 2, 4 * (1 + 1e-6)})},
        // Eigenvalues -0.8, 1.9 and 1.9: of the ridges 1e-6, 1e-5, ..., 1 is
        // the first above 0.8.
        ProperCase{"IndefiniteGetsTheRidgeItNeeds",
                   matrix(3, {1, 0.9, 0.9, 0.9, 1, -0.9, 0.9, -0.9, 1}),
                   Eigen::Vector3d(1, 1, 1),
                   matrix(3, {2, 0.9, 0.9, 0.9, 2, -0.9, 0.9, -0.9, 2})},
        ProperCase{"NotFiniteIsRefused", matrix(2, {1, kNaN, kNaN, 1}),
                   Eigen::Vector2d(1, 1), Eigen::MatrixXd()}),
    qovtest::CaseName());

// A window in which a and b = 2a are perfectly correlated and c did not
// move: its capped covariance has no Cholesky factor. Blended into the
// previous proposal, c keeps its variance 0.25, the pair keeps the capped
// correlation sqrt(0.95) with its own variances (5/3 and 20/3), and the
// factor carries the narrowed scale 0.9 * 2.
TEST(MetropolisAdaptation, CappedAndStillWindowGivesAProperFactor) {
  const std::vector<std::vector<double>> window = {
      {1, 2, 3, 4}, {2, 4, 6, 8}, {5, 5, 5, 5}};
  EXPECT_NE(Eigen::LLT<Eigen::MatrixXd>(covarMatrix2(window, 0.95)).info(),
            Eigen::Success);

  QovProposal proposal;
  proposal.covariance = matrix(3, {1, 1, 0, 1, 4, 0, 0, 0, 0.25});
  proposal.cholesky = matrix(3, {1, 0, 0, 1, std::sqrt(3.0), 0, 0, 0, 0.5});
  proposal.scale = 2.0;
  proposal.factor = 2.0 * proposal.cholesky;
  testing::internal::CaptureStdout();
  adaptMetropolisProposal(&proposal, window, 0.1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\n*** Narrowing proposal distribution (to 1.800000) ***\n");

  const double capped = std::sqrt(0.95) * 10.0 / 3.0;
  const Eigen::MatrixXd expected =
      matrix(3, {0.9 + 0.1 * 5 / 3, 0.9 + 0.1 * capped, 0,
                 0.9 + 0.1 * capped, 3.6 + 0.1 * 20 / 3, 0, 0, 0, 0.25});
  for (Eigen::Index r = 0; r < 3; ++r) {
    for (Eigen::Index c = 0; c < 3; ++c) {
      EXPECT_NEAR(proposal.covariance(r, c), expected(r, c), 1e-12)
          << r << "," << c;
    }
  }
  EXPECT_DOUBLE_EQ(proposal.scale, 1.8);
  expectFactorOf(proposal.cholesky, proposal.covariance);
  expectFactorOf(proposal.factor, 1.8 * 1.8 * proposal.covariance);
}

struct ScaleCase {
  double scale;
  double rate;
  double expected;
  std::string printed;
};

void PrintTo(const ScaleCase& c, std::ostream* out) {
  *out << c.scale << " at " << c.rate;
}

class MetropolisScale : public testing::TestWithParam<ScaleCase> {};

// The scale stays within 0.001 and 1000 of its start and says so when it
// reaches a bound; the factor carries the scale in force.
TEST_P(MetropolisScale, StaysWithinItsBounds) {
  QovProposal proposal;
  proposal.covariance = matrix(1, {0.25});
  proposal.cholesky = matrix(1, {0.5});
  proposal.scale = GetParam().scale;
  testing::internal::CaptureStdout();
  // A window with the variance 0.25 (divisor 3): the covariance stays.
  adaptMetropolisProposal(&proposal, {{0, 0, 0, 1}}, GetParam().rate);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), GetParam().printed);
  EXPECT_DOUBLE_EQ(proposal.scale, GetParam().expected);
  EXPECT_NEAR(proposal.covariance(0, 0), 0.25, 1e-15);
  expectFactorOf(proposal.factor,
                 proposal.scale * proposal.scale * proposal.covariance);
}

INSTANTIATE_TEST_SUITE_P(
    Scales, MetropolisScale,
    testing::Values(
        ScaleCase{0.00105, 0.1, 0.001,
                  "\n*** Narrowing proposal distribution (to 0.001000) ***\n"
                  "[Warning]: The proposal scale has reached its lower bound, "
                  "0.001 of its start; it is narrowed no further while fewer "
                  "than 15 % of the candidates are accepted.\n"},
        // Already there: nothing changes, nothing is said.
        ScaleCase{0.001, 0.1, 0.001, ""},
        ScaleCase{999, 0.5, 1000,
                  "\n*** Widening proposal distribution (to 1000.000000) "
                  "***\n[Warning]: The proposal scale has reached its upper "
                  "bound, 1000 times its start; it is widened no further "
                  "while more than 40 % of the candidates are accepted.\n"},
        ScaleCase{1000, 0.5, 1000, ""},
        ScaleCase{0.5, 0.25, 0.5, ""}));

INSTANTIATE_TEST_SUITE_P(Samplers, BothSamplers,
                         testing::Values(Sampler::kAdaptive, Sampler::kHaario),
                         samplerName);

}  // namespace
