// Runs on a parameter sample: RUN_SAMPLE's table with the stability column,
// the series files of DO_SERIES and DO_PRED_SERIES with their thinning and
// their predictive switch, DO_BEST_SERIES, and how sample columns are bound
// to the parameters.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "case_name.h"
#include "evaluator.h"
#include "evaluatormethod.h"
#include "layout_test_support.h"
#include "model.h"
#include "server.h"
#include "setup.h"

namespace {

// amount' = inflow = 2 from amount@0 = a: amount is a + 2 and a + 4 in rows
// 1 and 2 (row 0 is never filled). A float holds 16777217 as 16777216.
const char kData[] =
    "time\tinflow\tobs\n"
    "0\t2\t1\n"
    "1\t2\t8\n"
    "2\t2\t16777217\n";

// Parameters mark, amount@0 and, with comparisons, sigma[amount] (the error
// model's standard deviation); amount is written to a series file after
// every run.
// comparisons: the <compare> elements of a normal likelihood.
std::string layoutText(const std::string& comparisons) {
  return qovLayoutText(
      "<model type=\"qovtest_model\" id=\"vessel\"/>\n"
      "<data src=\"data.txt\" timecol=\"time\">"
      "<column destseries=\"amount_runs.txt\">amount</column></data>\n"
      "<parameters>"
      "<parameter name=\"mark\" value=\"1\"/>"
      "<parameter name=\"amount@0\" value=\"5\"/>" +
      std::string(comparisons.empty() ? ""
                                      : "<parameter name=\"sigma\" "
                                        "domain=\"amount\" value=\"1\"/>") +
      "</parameters>\n"
      "<connection sourcedata=\"inflow\" destobj=\"vessel\" "
      "destport=\"inflow\"/>\n"
      "<connection sourceobj=\"vessel\" sourceport=\"amount\" "
      "destdata=\"amount\"/>\n"
      "<initials/>\n" +
      (comparisons.empty()
           ? std::string()
           : "<evaluation method=\"Normal\">" + comparisons +
                 "</evaluation>\n"));
}

const char kObs[] = "<compare modelled=\"amount\" measured=\"obs\"/>";

const char kHeader[] = "step\tmark\tamount@0\tsigma_amount_\tburn_in\n";

size_t lineCount(const std::string& name) {
  const std::string text = qovReadFile(name);
  size_t lines = 0;
  for (const char c : text) lines += c == '\n' ? 1 : 0;
  return lines;
}

class SampleRuns : public QovInterpreterTest {
 protected:
  void load(const std::string& comparisons = kObs) {
    loadFiles(layoutText(comparisons), kData);
  }
};

// ---------------------------------------------------------------------------
// RUN_SAMPLE

// Each row runs with its own values: amount@0 = 2, then 3.
TEST_F(SampleRuns, RunSampleRunsEveryRowAndMarksItsStability) {
  load();
  const std::vector<double> found = layout->parameters->plainValues();
  QovLayoutDirectory::write("sample.txt",
                            "step\tmark\tamount@0\tsigma_amount_\n"
                            "0\t1\t2\t1\n"
                            "1\t1\t3\t0.5\n");
  EXPECT_EQ(request("@RUN_SAMPLE|sample.txt|out.txt\n"),
            "@RUN_SAMPLE completed.\n");
  EXPECT_EQ(printed, "Running sample simulations... 0 1\nReady\n");
  EXPECT_EQ(qovReadFile("out.txt"),
            "step\tmark\tamount@0\tsigma_amount_\tNumerical_stability\n"
            "0\t1\t2\t1\t1\n"
            "1\t1\t3\t0.5\t1\n");
  EXPECT_EQ(qovReadFile("amount_runs.txt"), "0\t4\t6\n0\t5\t7\n");
  // The values of the rows are not left in force.
  EXPECT_EQ(layout->parameters->plainValues(), found);
}

// Row 9 cannot be integrated: one dash per digit of 10.
TEST_F(SampleRuns, FailedRunIsMarkedAndTheLoopGoesOn) {
  load();
  std::string sample = "step\tmark\tamount@0\tsigma[amount]\n";
  for (int r = 0; r < 11; ++r) {
    sample += std::to_string(r) + "\t1\t" + (r == 9 ? "NaN" : "2") + "\t1\n";
  }
  QovLayoutDirectory::write("sample.txt", sample);
  request("@RUN_SAMPLE|sample.txt|out.txt\n");
  EXPECT_NE(printed.find(" 8 -- 10\nReady\n"), std::string::npos) << printed;
  const std::string out = qovReadFile("out.txt");
  EXPECT_NE(out.find("\n8\t1\t2\t1\t1\n9\t1\tNaN\t1\t0\n10\t1\t2\t1\t1\n"),
            std::string::npos)
      << out;
}

TEST_F(SampleRuns, RunSampleOnItsOwnOutputOverwritesTheStability) {
  load();
  const std::string header =
      "mark\tamount@0\tsigma[amount]\tNumerical_stability\n";
  QovLayoutDirectory::write("sample.txt", header + "1\t2\t1\t0\n");
  request("@RUN_SAMPLE|sample.txt|sample.txt\n");
  EXPECT_EQ(printed,
            "[Warning]: Column Numerical_stability already exists.\n"
            "Running sample simulations... 0\nReady\n");
  EXPECT_EQ(qovReadFile("sample.txt"), header + "1\t2\t1\t1\n");
}

TEST_F(SampleRuns, SampleWithoutRowsIsReported) {
  load();
  QovLayoutDirectory::write("empty.txt", "mark\tamount@0\n");
  for (const char* command :
       {"RUN_SAMPLE|empty.txt|out.txt", "DO_SERIES|empty.txt|1"}) {
    request(std::string("@") + command + "\n");
    EXPECT_EQ(printed,
              "[Error]: Failed to load parameter sample from file "
              "\"empty.txt\": it holds no row below its header.\n");
  }
  EXPECT_FALSE(QovLayoutDirectory::exists("out.txt"));
  EXPECT_FALSE(QovLayoutDirectory::exists("series_Y_amount.txt"));
}

// ---------------------------------------------------------------------------
// Binding the sample's columns

struct BindingCase {
  const char* name;
  std::string command;
  std::string header;
  std::string printed;
};

void PrintTo(const BindingCase& c, std::ostream* out) { *out << c.name; }

class SampleBinding : public SampleRuns,
                      public testing::WithParamInterface<BindingCase> {};

// Nothing runs and nothing is written after a binding error; the series
// files opened before it stay empty.
TEST_P(SampleBinding, ErrorStopsBeforeAnyRun) {
  load();
  const BindingCase& c = GetParam();
  QovLayoutDirectory::write("sample.txt", c.header + "1\t1\t2\t1\t1\n");
  request("@" + c.command + "\n");
  EXPECT_EQ(printed, c.printed);
  EXPECT_FALSE(QovLayoutDirectory::exists("out.txt"));
  EXPECT_FALSE(QovLayoutDirectory::exists("amount_runs.txt"));
  EXPECT_TRUE(layout->evaluator->verbose);
  EXPECT_FALSE(layout->comparisons[0].predictive);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SampleBinding,
    testing::Values(
        BindingCase{"RunSampleBothForms", "RUN_SAMPLE|sample.txt|out.txt",
                    "mark\tamount@0\tsigma[amount]\tsigma_amount_\tburn_in\n",
                    "[Error]: Parameter \"sigma[amount]\" was found both "
                    "with [XX] and _XX_ syntax.\n"},
        BindingCase{"RunSampleMissing", "RUN_SAMPLE|sample.txt|out.txt",
                    "mark\tamount0\tsigma[amount]\tx\tburn_in\n",
                    "[Error]: Parameter \"amount@0\" was not found in the "
                    "sample file.\n"},
        BindingCase{"SeriesBothForms", "DO_SERIES|sample.txt|1",
                    "mark\tamount@0\tsigma[amount]\tsigma_amount_\tburn_in\n",
                    "[Error]: Parameter \"sigma[amount]\" was also found as "
                    "\"sigma_amount_\".\n"},
        BindingCase{"SeriesMissingFlagged", "DO_PRED_SERIES|sample.txt|1",
                    "mark\tamount@0\tsigma(amount)\tx\tburn_in\n",
                    "[Error]: Parameter \"sigma_amount_\"/\"sigma[amount]\" "
                    "was not found in the sample file.\n"},
        BindingCase{"SeriesMissingPlain", "DO_SERIES|sample.txt|1",
                    "Mark\tamount@0\tsigma[amount]\tx\tburn_in\n",
                    "[Error]: Parameter \"mark\"/\"mark\" was not found in "
                    "the sample file.\n"}),
    qovtest::CaseName());

// ---------------------------------------------------------------------------
// DO_SERIES and DO_PRED_SERIES

// Four rows after the burn-in and two rounds: every second of them, that
// is rows 1 (amount@0 = 2) and 3 (amount@0 = 4). Values go through single
// precision.
TEST_F(SampleRuns, SeriesOfTheThinnedRowsAfterTheBurnIn) {
  load();
  QovLayoutDirectory::write("sample.txt", std::string(kHeader) +
                                              "0\t1\t1\t1\t0\n"
                                              "1\t1\t2\t1\t1\n"
                                              "2\t1\t3\t1\t1\n"
                                              "3\t1\t4\t1\t1\n"
                                              "4\t1\t5\t1\t1\n");
  EXPECT_EQ(request("@DO_SERIES|sample.txt|2\n"), "@DO_SERIES completed.\n");
  EXPECT_EQ(printed,
            "Running sample simulations (purely predictive mode)...\n"
            " 1 3\nReady\n");
  // The Box-Cox transform with lambda_1 = 1 and lambda_2 = 0 is the
  // identity.
  for (const char* name : {"series_Y_amount.txt", "series_Ytr_amount.txt"}) {
    EXPECT_EQ(qovReadFile(name), "4.000000\t6.000000\n6.000000\t8.000000\n")
        << name;
  }
  for (const char* name : {"series_YE_amount.txt", "series_YEtr_amount.txt"}) {
    EXPECT_EQ(qovReadFile(name),
              "8.000000\t16777216.000000\n8.000000\t16777216.000000\n")
        << name;
  }
  // The series links get one line per evaluated row.
  EXPECT_EQ(qovReadFile("amount_runs.txt"), "0\t4\t6\n0\t6\t8\n");
  EXPECT_TRUE(layout->evaluator->verbose);
}

struct StepCase {
  int rounds;
  size_t lines;
};

class SeriesStep : public SampleRuns,
                   public testing::WithParamInterface<StepCase> {};

// Ten rows after one burn-in row: 10 / rounds rows apart, at least one.
TEST_P(SeriesStep, RowsExaminedFollowTheStepWidth) {
  load();
  std::string sample = kHeader;
  for (int r = 0; r <= 10; ++r) {
    sample += std::to_string(r) + "\t1\t2\t1\t" + (r == 0 ? "0" : "1") + "\n";
  }
  QovLayoutDirectory::write("sample.txt", sample);
  request("@DO_SERIES|sample.txt|" + std::to_string(GetParam().rounds) + "\n");
  EXPECT_EQ(lineCount("series_Y_amount.txt"), GetParam().lines) << printed;
}

INSTANTIATE_TEST_SUITE_P(Rounds, SeriesStep,
                         testing::Values(StepCase{3, 4},    // rows 1 4 7 10
                                         StepCase{5, 5},    // rows 1 3 5 7 9
                                         StepCase{10, 10},  // every row
                                         StepCase{2000, 10}));

// Without a row after the burn-in (or a burn-in column) there is nothing
// to generate series from: refused before a series file is touched.
TEST_F(SampleRuns, SampleWithoutRowsAfterTheBurnInIsRefused) {
  load();
  for (const char* sample : {"mark\tamount@0\tsigma_amount_\n1\t2\t1\n",
                             "mark\tamount@0\tsigma_amount_\tburn_in\n"
                             "1\t2\t1\t0\n1\t2\t1\t0\n"}) {
    QovLayoutDirectory::write("sample.txt", sample);
    EXPECT_EQ(qovRunRequest("@DO_SERIES|sample.txt|1\n", &printed).status,
              QovCommandStatus::kFailed);
    EXPECT_EQ(printed,
              "[Error]: No row of the sample \"sample.txt\" is after the "
              "burn-in (a \"burn_in\" value above 0), so no series was "
              "written.\n");
    EXPECT_FALSE(QovLayoutDirectory::exists("series_Y_amount.txt"));
  }
}

// Row 2 cannot be integrated: a dash for it, no series line, and the loop
// goes on with the next row.
TEST_F(SampleRuns, FailedEvaluationWritesNoSeriesLine) {
  load();
  QovLayoutDirectory::write("sample.txt", std::string(kHeader) +
                                              "0\t1\t1\t1\t1\n"
                                              "1\t1\tNaN\t1\t1\n"
                                              "2\t1\t3\t1\t1\n");
  request("@DO_SERIES|sample.txt|3\n");
  EXPECT_NE(printed.find("\n 0 - 2\nReady\n"), std::string::npos) << printed;
  EXPECT_EQ(qovReadFile("series_Y_amount.txt"),
            "3.000000\t5.000000\n5.000000\t7.000000\n");
}

// With a tiny sigma the realisations equal the modelled values, not the
// measurements; afterwards nothing is predictive any more.
TEST_F(SampleRuns, PredictiveSeriesAreRealisationsOfTheModel) {
  load();
  QovLayoutDirectory::write("sample.txt",
                            std::string(kHeader) + "0\t1\t2\t1e-9\t1\n");
  EXPECT_EQ(request("@DO_PRED_SERIES|sample.txt|1\n"),
            "@DO_PRED_SERIES completed.\n");
  EXPECT_EQ(qovReadFile("series_YE_amount.txt"), "4.000000\t6.000000\n");
  EXPECT_FALSE(layout->comparisons[0].predictive);
  EXPECT_FALSE(layout->methods[0]->comparisonLink.predictive);
  EXPECT_TRUE(layout->evaluator->verbose);

  request("@DO_SERIES|sample.txt|1\n");
  EXPECT_EQ(qovReadFile("series_YE_amount.txt"), "8.000000\t16777216.000000\n");
}

// The series files are replaced together: one that cannot be written
// leaves the others as they were, and nothing runs.
TEST_F(SampleRuns, SeriesFileThatCannotBeOpenedStopsBeforeTheRuns) {
  load();
  QovLayoutDirectory::write("series_YE_amount.txt", "old\n");
  std::filesystem::create_directory("series_Y_amount.txt");
  QovLayoutDirectory::write("sample.txt",
                            std::string(kHeader) + "0\t1\t2\t1\t1\n");
  request("@DO_SERIES|sample.txt|1\n");
  EXPECT_EQ(printed,
            "[Error]: The output file \"series_Y_amount.txt\" cannot be "
            "created: Is a directory.\n");
  EXPECT_EQ(qovReadFile("series_YE_amount.txt"), "old\n");
}

TEST_F(SampleRuns, RoundsMustBeAPositiveInteger) {
  load();
  for (const char* command : {"DO_SERIES", "DO_PRED_SERIES"}) {
    for (const char* rounds : {"0", "-2", "abc", "1.5", "2x"}) {
      EXPECT_EQ(request(std::string("@") + command + "|sample.txt|" + rounds +
                        "\n"),
                "@Desired rounds is not a valid number.\n")
          << command << " " << rounds;
      EXPECT_EQ(printed, "");
    }
  }
}

// ---------------------------------------------------------------------------
// DO_BEST_SERIES

TEST_F(SampleRuns, BestSeriesOfAParameterFile) {
  load();
  QovLayoutDirectory::write("best.par", "amount@0: 3\n");
  EXPECT_EQ(request("@DO_BEST_SERIES|best.par\n"),
            "@DO_BEST_SERIES completed.\n");
  // Key order: the internal form of a flagged name begins with "#".
  EXPECT_EQ(qovReadFile("_par_mcmc_best.txt"),
            "sigma[amount]: 1\namount@0: 3\nmark: 1\n");
  EXPECT_EQ(qovReadFile("Y_amount_best.txt"), "5.000000\n7.000000\n");
  EXPECT_EQ(qovReadFile("YE_amount_best.txt"), "8.000000\n16777217.000000\n");
}

// Without error models there is nothing to generate; the commands say so
// and write nothing.
TEST_F(SampleRuns, LayoutWithoutEvaluationGeneratesNoSeries) {
  load("");
  ASSERT_EQ(layout->validity(), QovModelLayout::kRunnable);
  QovLayoutDirectory::write("sample.txt",
                            std::string(kHeader) + "0\t1\t2\t1\t1\n");
  QovLayoutDirectory::write("best.par", "amount@0: 3\n");
  const std::string message =
      "[Error]: Cannot generate series, because the specified layout is not "
      "valid for calibration.\n";
  EXPECT_EQ(request("@DO_SERIES|sample.txt|1\n"),
            "@DO_SERIES failed: Cannot generate series, because the "
            "specified layout is not valid for calibration.\n");
  EXPECT_EQ(printed, message);
  EXPECT_EQ(request("@DO_BEST_SERIES|best.par\n"),
            "@DO_BEST_SERIES failed: Cannot generate series, because the "
            "specified layout is not valid for calibration.\n");
  EXPECT_EQ(printed, message);
  EXPECT_FALSE(QovLayoutDirectory::exists("_par_mcmc_best.txt"));
  // RUN_SAMPLE needs only a runnable layout.
  EXPECT_EQ(request("@RUN_SAMPLE|sample.txt|out.txt\n"),
            "@RUN_SAMPLE completed.\n");
  EXPECT_EQ(printed, "Running sample simulations... 0\nReady\n");
}

}  // namespace
