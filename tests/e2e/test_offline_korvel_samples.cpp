// qovrun on the water-sediment layout from the command line: the KORVEL
// configuration and results, runs on a parameter sample with its
// histograms, and the series of a normal likelihood.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "case_name.h"
#include "e2e_support.h"

namespace {

const std::string kData = std::string(QOV_E2E_DATA_DIR) + "/";
const char kLayout[] = "oecd_308_A_evaluation.xml";

const std::vector<std::string> kNames = {
    "kwpm", "kspm", "kspn", "ksmn", "kwmc", "ksmc", "Koc",
    "dKoc", "focsed", "D_p", "D_m", "theta", "Zwc", "Zs"};
// The layout's values, in the order of kNames.
const std::vector<double> kValues = {0.3,  0.05, 0.01, 0.005, 0.04,
                                     0.05, 100,  0.5,  2,     0.02,
                                     0.02, 0.6,  6,    2.5};

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class OfflineKorvelSamples : public testing::Test {
 protected:
  void SetUp() override {
    copyExample(dir, kData, kLayout);
  }
  ScratchDir dir;
};

TEST_F(OfflineKorvelSamples, ConfKorvelDescribesTheLayout) {
  const ProcessResult result = runQovrun(dir, {kLayout, "CONF_KORVEL", "kv"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_TRUE(contains(result.output, "Result: CONF_KORVEL completed.\n"))
      << result.output;
  EXPECT_EQ(dir.read("kv/config.txt").size(), 359u);

  const std::vector<std::string> pardef = splitLines(dir.read("kv/pardef.txt"));
  ASSERT_EQ(pardef.size(), 1u + 14u + 3u);
  // Limits 0.001 and 5: Increment 4.999 / 1000.
  EXPECT_EQ(pardef[1], "kwpm\t0.3\t0.001\t5\t1\t0.3\t0.004999\tT\tT\t-\t");
  // No limits: 0 and 10 times the value.
  EXPECT_EQ(pardef[9], "focsed\t2\t0\t20\t1\t2\t0.02\tT\tT\t-\t");
  EXPECT_EQ(pardef[15], "_sd\t0.5\t0.5\t0.5\t0.5\t0\t1\tF\tF\t-");

  // Seven measurements of Pw_obs, twelve of Ms_obs.
  const std::vector<std::string> likelidef =
      splitLines(dir.read("kv/likelidef.txt"));
  ASSERT_EQ(likelidef.size(), 1u + 7u + 12u);
  EXPECT_EQ(likelidef[1], "Pw_0\t98\tBoxCox\t_l1\t_l2\tNormal\t0\t_sd");
  EXPECT_EQ(likelidef[8], "Ms_0\t0\tBoxCox\t_l1\t_l2\tNormal\t0\t_sd");
  EXPECT_EQ(likelidef[19], "Ms_11\t1.2\tBoxCox\t_l1\t_l2\tNormal\t0\t_sd");
}

// The data lines of a RUN_KORVEL output carry the values of the RUN table,
// every one that is not missing, and nothing else.
void expectLinesOfTable(const std::string& linesText,
                        const std::string& tableText) {
  std::map<std::string, std::vector<double>> table =
      parseTable(tableText).columns;
  std::map<std::string, double> lines;
  for (const std::string& line : splitLines(linesText)) {
    const size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    lines[line.substr(0, tab)] = std::strtod(line.c_str() + tab + 1, nullptr);
  }
  size_t expected = 0;
  for (const auto& column : table) {
    if (column.first == "time") continue;
    for (size_t r = 0; r < column.second.size(); ++r) {
      if (std::isnan(column.second[r])) continue;
      ++expected;
      const std::string label = column.first + "_" + std::to_string(r);
      ASSERT_EQ(lines.count(label), 1u) << label;
      EXPECT_NEAR(lines[label], column.second[r],
                  1e-8 * std::fabs(column.second[r]))
          << label;
    }
  }
  EXPECT_EQ(lines.size(), expected);
  EXPECT_EQ(lines.count("time_0"), 0u);
}

// A small value and its limits come back from pardef.txt as the same
// doubles, and a model input built from its names and values, as KORVEL
// builds one, runs as the layout does.
TEST_F(OfflineKorvelSamples, ParameterDefinitionsRunAsTheLayout) {
  std::string layout = dir.read(kLayout);
  ASSERT_TRUE(replaceFirst(
      &layout, "name=\"D_m\" value=\"0.02\" min=\"0.0001\"",
      "name=\"D_m\" value=\"4e-07\" min=\"1e-08\""));
  dir.write(kLayout, layout);
  ASSERT_EQ(runQovrun(dir, {kLayout, "CONF_KORVEL", "kv"}).exitCode, 0);

  std::string modelInput;
  bool foundDm = false;
  for (const std::string& line : splitLines(dir.read("kv/pardef.txt"))) {
    std::vector<std::string> fields;
    std::istringstream row(line);
    for (std::string field; std::getline(row, field, '\t');)
      fields.push_back(field);
    ASSERT_GE(fields.size(), 9u) << line;
    if (fields[8] != "T") continue;  // the header and the likelihood's rows
    modelInput += fields[0] + "\t" + fields[1] + "\n";
    if (fields[0] != "D_m") continue;
    foundDm = true;
    EXPECT_EQ(std::strtod(fields[1].c_str(), nullptr), 4e-07) << line;
    EXPECT_EQ(std::strtod(fields[2].c_str(), nullptr), 1e-08) << line;
    EXPECT_EQ(std::strtod(fields[3].c_str(), nullptr), 1.0) << line;
    EXPECT_EQ(std::strtod(fields[6].c_str(), nullptr), (1.0 - 1e-08) / 1000)
        << line;
  }
  EXPECT_TRUE(foundDm);
  dir.write("korvel-model.in", modelInput);

  const ProcessResult korvel = runQovrun(
      dir, {kLayout, "RUN_KORVEL", "korvel-model.in", "korvel-model.out"});
  EXPECT_EQ(korvel.exitCode, 0) << korvel.output;
  ASSERT_EQ(runQovrun(dir, {kLayout, "RUN", "table.txt"}).exitCode, 0);
  expectLinesOfTable(dir.read("korvel-model.out"), dir.read("table.txt"));
}

// The tab-delimited file sets kwpm to 0.6; the data lines carry the values
// that RUN writes for the same parameters.
TEST_F(OfflineKorvelSamples, RunKorvelWritesTheDataLinesOfTheRun) {
  std::string tabForm;
  std::string colonForm;
  for (size_t k = 0; k < kNames.size(); ++k) {
    std::ostringstream value;
    value << (k == 0 ? 0.6 : kValues[k]);
    tabForm += kNames[k] + "\t" + value.str() + "\n";
    colonForm += kNames[k] + ": " + value.str() + "\n";
  }
  dir.write("korvel.par", tabForm);
  dir.write("colon.par", colonForm);
  const ProcessResult korvel =
      runQovrun(dir, {kLayout, "RUN_KORVEL", "korvel.par", "lines.txt"});
  EXPECT_EQ(korvel.exitCode, 0);
  EXPECT_TRUE(contains(korvel.output, "Result: RUN_KORVEL completed.\n"))
      << korvel.output;
  ASSERT_EQ(runQovrun(dir, {kLayout, "RUN", "colon.par", "table.txt"}).exitCode,
            0);
  expectLinesOfTable(dir.read("lines.txt"), dir.read("table.txt"));
}

// Every row runs; the histogram of kwpm after the burn-in row has two bins
// of width 0.1 with one value each.
TEST_F(OfflineKorvelSamples, SampleRunAndHistograms) {
  dir.write("sample.txt", exampleSampleText());
  const ProcessResult run =
      runQovrun(dir, {kLayout, "RUN_SAMPLE", "sample.txt", "runs.txt"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(contains(run.output,
                       "Running sample simulations... 0 1 2\nReady\n"
                       "Result: RUN_SAMPLE completed.\n"))
      << run.output;
  auto columns = parseTable(dir.read("runs.txt")).columns;
  EXPECT_EQ(columns["Numerical_stability"], (std::vector<double>{1, 1, 1}));
  EXPECT_EQ(columns["kwpm"].size(), 3u);

  const ProcessResult hist = runQovrun(
      dir, {kLayout, "SAMPLE_HIST", "runs.txt", "hist.txt", "1"});
  EXPECT_EQ(hist.exitCode, 0);
  EXPECT_TRUE(contains(hist.output, "Result: SAMPLE_HIST completed.\n"));
  const std::string report = dir.read("hist.txt");
  EXPECT_TRUE(contains(report,
                       "\nHISTOGRAM OF kwpm\n"
                       "Bin_start\tBin_end\tBin_middle\tCount\tProportion\n"
                       "0.4\t0.5\t0.45\t1\t0.5\n"
                       "0.5\t0.6\t0.55\t1\t0.5\n"
                       "#INVALID_DATA\t\t\t0\t0\n"))
      << report;
  EXPECT_TRUE(contains(report,
                       "\nHISTOGRAM OF Zwc\n"
                       "Bin_start\tBin_end\tBin_middle\tCount\tProportion\n"
                       "6\t6\t6\t2\t1\n#INVALID_DATA\t\t\t0\t0\n"))
      << report;

  const ProcessResult refused = runQovrun(
      dir, {kLayout, "SAMPLE_HIST", "runs.txt", "hist.txt", "-1"});
  EXPECT_TRUE(contains(refused.output,
                       "Result: Burn-in length is not a valid number.\n"));
}

// The layout scored with a normal likelihood of Pw: DO_SERIES writes the
// modelled series of each row after the burn-in, DO_BEST_SERIES the
// best-point files.
TEST_F(OfflineKorvelSamples, SeriesOfANormalLikelihood) {
  std::string layout = dir.read(kLayout);
  ASSERT_TRUE(replaceFirst(&layout, "<evaluation method=\"NS\">",
                           "<evaluation method=\"Normal\">"));
  dir.write("normal.xml", layout);
  dir.write("sample.txt", exampleSampleText());

  const ProcessResult series =
      runQovrun(dir, {"normal.xml", "DO_SERIES", "sample.txt", "5"});
  EXPECT_EQ(series.exitCode, 0);
  // The error model warns of the zero measurements of Ms_obs meanwhile.
  EXPECT_TRUE(contains(series.output,
                       "Running sample simulations (purely predictive "
                       "mode)...\n"));
  EXPECT_TRUE(contains(series.output, " 1 2\nReady\n")) << series.output;
  // Rows 1 to 11 of the table, one line per evaluated sample row.
  const std::vector<std::string> lines =
      splitLines(dir.read("series_Y_Pw.txt"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(std::count(lines[0].begin(), lines[0].end(), '\t'), 10);
  // Measured values of Pw_obs go into YE unchanged where they exist.
  EXPECT_EQ(splitLines(dir.read("series_YE_Pw.txt"))[0].substr(0, 19),
            "97.699997\t60.500000");

  dir.write("best.par", "kwpm: 0.4\n");
  const ProcessResult best =
      runQovrun(dir, {"normal.xml", "DO_BEST_SERIES", "best.par"});
  EXPECT_EQ(best.exitCode, 0);
  EXPECT_TRUE(contains(dir.read("_par_mcmc_best.txt"),
                       "kwpm: 0.40000000000000002\n"));
  // The modelled series of kwpm = 0.4, the first series line above, which
  // went through single precision.
  const std::vector<std::string> bestLines =
      splitLines(dir.read("Y_Pw_best.txt"));
  ASSERT_EQ(bestLines.size(), 11u);
  std::istringstream row(lines[0]);
  for (const std::string& line : bestLines) {
    double value = 0.0;
    row >> value;
    const double expected = std::strtod(line.c_str(), nullptr);
    EXPECT_NEAR(value, expected, 1e-5 * std::max(1.0, std::fabs(expected)));
  }
}

}  // namespace

// The pond layout scored on Pw with a bias and normal error model driven by
// the total parent; the evaluation block is replaced by evaluation.
std::string biasLayout(const std::string& layout, const std::string& settings) {
  std::string text = layout;
  const size_t from = text.find("  <evaluation method=\"NS\">");
  const std::string end = "</evaluation>\n";
  const size_t to = text.find(end, from);
  if (from == std::string::npos || to == std::string::npos) return "";
  text.replace(from, to + end.size() - from,
               "  <evaluation method=\"BIAS\">\n"
               "    <compare modelled=\"Pw\" measured=\"Pw_obs\">\n"
               "      <settings>\n" +
                   settings +
                   "      </settings>\n"
                   "    </compare>\n"
                   "  </evaluation>\n");
  return text;
}

// A slow bias (beta 0.002) over six measured rows with windows of five:
// the series are drawn all the same, one full line per evaluated row.
TEST_F(OfflineKorvelSamples, SeriesOfABiasWithNormalError) {
  const std::string layout = biasLayout(
      dir.read(kLayout),
      "        <driver>Ptot_obs</driver>\n"
      "        <beta>0.002</beta>\n"
      "        <sigma_b2>4</sigma_b2>\n"
      "        <max_kernel_size>4</max_kernel_size>\n");
  ASSERT_FALSE(layout.empty());
  dir.write("bias.xml", layout);
  dir.write("sample.txt", exampleSampleText());

  const ProcessResult series =
      runQovrun(dir, {"bias.xml", "DO_SERIES", "sample.txt", "5"});
  EXPECT_EQ(series.exitCode, 0);
  EXPECT_FALSE(contains(series.output, "[Error]")) << series.output;
  EXPECT_TRUE(contains(series.output, " 1 2\nReady\n")) << series.output;
  for (const char* prefix : {"Y_", "Ytr_", "YB_", "YBtr_", "YBE_", "YBEtr_",
                             "I_"}) {
    const std::string file = std::string("series_") + prefix + "Pw.txt";
    const std::vector<std::string> lines = splitLines(dir.read(file));
    ASSERT_EQ(lines.size(), 2u) << file;
    for (const std::string& line : lines) {
      // Twelve positions, one per table row.
      EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 11) << file;
      EXPECT_FALSE(contains(line, "nan")) << file;
    }
  }
  // The measured rows 1 ... 6 keep their values in YBE.
  EXPECT_EQ(splitLines(dir.read("series_YBE_Pw.txt"))[0].substr(0, 19),
            "97.699997\t60.500000");
}

// A driver column that is not in the table: told once at loading, with the
// layout's file and line, and the layout does not run.
TEST_F(OfflineKorvelSamples, MissingDriverColumnMakesTheLayoutNotRunnable) {
  const std::string layout =
      biasLayout(dir.read(kLayout), "        <driver>nosuch</driver>\n"
                                    "        <beta>0.5</beta>\n");
  ASSERT_FALSE(layout.empty());
  dir.write("nodriver.xml", layout);
  const size_t line =
      std::count(layout.begin(), layout.begin() + layout.find("<driver>"),
                 '\n') + 1;
  const ProcessResult eval = runQovrun(dir, {"nodriver.xml", "EVAL"});
  const std::string error = "[Error]: nodriver.xml:" + std::to_string(line) +
                            " Driver column nosuch of the error model for Pw "
                            "does not exist.\n";
  const size_t at = eval.output.find(error);
  ASSERT_NE(at, std::string::npos) << eval.output;
  EXPECT_EQ(eval.output.find("Driver column", at + error.size()),
            std::string::npos)
      << eval.output;
  EXPECT_EQ(eval.exitCode, 1);
  EXPECT_TRUE(contains(eval.output, "Model setup is invalid to run.\n"))
      << eval.output;
}

namespace {

// One error model on Pw of the pond layout and the series it generates.
struct PredictiveSeriesCase {
  const char* name;
  const char* method;
  std::string settings;
  std::vector<std::string> series;
};

void PrintTo(const PredictiveSeriesCase& c, std::ostream* out) {
  *out << c.name;
}

class PredictiveSeries : public testing::TestWithParam<PredictiveSeriesCase> {
};

// In predictive mode no row is measured, so no error model can score a run;
// every run that succeeds gives one line in each series file. (The
// Nash-Sutcliffe model generates none: test_offline_sample_series.cpp.)
TEST_P(PredictiveSeries, EveryErrorModelWritesALinePerRun) {
  const PredictiveSeriesCase& c = GetParam();
  ScratchDir dir;
  copyExample(dir, kData, kLayout);
  std::string layout = dir.read(kLayout);
  ASSERT_TRUE(eraseBlock(&layout, "evaluation"));
  ASSERT_TRUE(replaceFirst(
      &layout, "  <solver",
      std::string("  <evaluation method=\"") + c.method +
          "\">\n    <compare modelled=\"Pw\" measured=\"Pw_obs\"><settings>" +
          c.settings + "</settings></compare>\n  </evaluation>\n  <solver"));
  dir.write("one.xml", layout);
  dir.write("sample.txt", exampleSampleText());

  const ProcessResult result =
      runQovrun(dir, {"one.xml", "DO_PRED_SERIES", "sample.txt", "5"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(contains(result.output, " 1 2\nReady\n")) << result.output;
  EXPECT_FALSE(contains(result.output, "[Error]")) << result.output;
  for (const std::string& name : c.series) {
    const std::string file = "series_" + name + "_Pw.txt";
    const std::vector<std::string> lines = splitLines(dir.read(file));
    EXPECT_EQ(lines.size(), 2u) << file << "\n" << result.output;
  }
}

const std::string kDriver =
    "<driver>Ptot_obs</driver><beta>0.002</beta><sigma_b2>4</sigma_b2>";

INSTANTIATE_TEST_SUITE_P(
    ErrorModels, PredictiveSeries,
    testing::Values(
        PredictiveSeriesCase{"Normal", "Normal", "<sigma>3</sigma>",
                             {"Y", "YE", "Ytr", "YEtr"}},
        PredictiveSeriesCase{"Quantile", "Quantile", "<sigma>3</sigma>",
                             {"Q", "QE", "Y"}},
        PredictiveSeriesCase{"QuantileNormal", "QuantileNormal",
                             "<sigma>3</sigma>",
                             {"Q", "Qtr", "QE", "QEtr", "Y", "Ytr"}},
        PredictiveSeriesCase{"IDAR", "IDAR", kDriver,
                             {"Y", "YB", "Ytr", "YBtr", "I"}},
        PredictiveSeriesCase{"BiasWithNormalError", "BIAS", kDriver,
                             {"Y", "Ytr", "YB", "YBtr", "YBE", "YBEtr", "I"}},
        PredictiveSeriesCase{"ARSEP", "ARSEP", "<sigma_0>3</sigma_0>",
                             {"Y", "YB", "Ytr", "YBtr", "I"}},
        PredictiveSeriesCase{"Oscillator", "Oscillator",
                             "<driver>Ptot_obs</driver>", {"Y", "YP"}}),
    qovtest::CaseName());

}  // namespace
