// SENS_LOC and SENS_REG on a tank filled at a constant rate:
// amount' = inflow = 2 from the data, amount(0) = a0 from the parameter
// amount@0. So amount(t) = a0 + 2 t, which the integrator meets exactly,
// and the parameter mark changes nothing.
//
// Local: raising a0 by the factor f changes amount by f a0, so the relative
// sensitivity at time t is (f a0 / (a0 + 2 t)) / f = a0 / (a0 + 2 t).
// Regional: amount is a straight line in a0, which loess reproduces, so the
// explained variance of a0 is the variance of a0's quantile points and that
// of mark is noise.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "datatable.h"
#include "layout_test_support.h"
#include "model.h"
#include "server.h"
#include "setup.h"

namespace {

// Without parameters (empty text) the layout cannot run.
std::string tankLayout(const std::string& parameters) {
  return qovLayoutText(
      "<model type=\"qovtest_model\" id=\"tank\"/>\n"
      "<data src=\"data.txt\" timecol=\"time\"/>\n" +
      (parameters.empty() ? std::string()
                          : "<parameters>" + parameters + "</parameters>\n") +
      "<connection sourcedata=\"inflow\" destobj=\"tank\" "
      "destport=\"inflow\"/>\n"
      "<connection sourceobj=\"tank\" sourceport=\"amount\" "
      "destdata=\"amount\"/>\n");
}

const char kTwoParameters[] =
    "<parameter name=\"amount@0\" value=\"5\"/>"
    "<parameter name=\"mark\" value=\"2\"/>";

// Rows at times 0, 1 and 3; amount holds -1 until a run fills it, and row 0
// is never filled.
const char kTankData[] =
    "time\tinflow\tamount\n0\t2\t-1\n1\t2\t-1\n3\t2\t-1\n";

class Sensitivity : public QovInterpreterTest {
 protected:
  void load(const std::string& parameters) {
    std::string loaded;
    ASSERT_NO_FATAL_FAILURE(
        loadFiles(tankLayout(parameters), kTankData, &loaded));
    ASSERT_EQ(layout->validity(), QovModelLayout::kRunnable) << loaded;
  }

  // A post-run script that hands the table back unchanged, then runs tail.
  void addPostScript(const std::string& tail) {
    QovScript script;
    script.command = "cp script_in.txt script_out.txt; " + tail;
    script.inputTable = "script_in.txt";
    script.outputTable = "script_out.txt";
    script.inputParams = "script_par.txt";
    script.dataTable = layout->data.get();
    script.paramManager = layout->parameters.get();
    layout->postScripts.push_back(script);
  }

  static std::string read(const std::string& file) {
    std::FILE* f = std::fopen(file.c_str(), "r");
    if (f == nullptr) return "<missing>";
    std::string text;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
      text.append(buffer, n);
    }
    std::fclose(f);
    return text;
  }

  // The target column as it stands.
  std::vector<double> target() const {
    return *layout->data->vectorForColumn("amount");
  }

  // The layout as every analysis must leave it: the start values, no
  // scratch columns and in the target the base run, or after a failed
  // analysis what the target held before (failedFrom).
  void expectRestored(const std::vector<double>& parameters,
                      const std::vector<double>* failedFrom = nullptr) {
    EXPECT_EQ(layout->parameters->plainValues(), parameters);
    EXPECT_EQ(layout->data->columnNames(),
              (std::vector<std::string>{"time", "inflow", "amount"}));
    const std::vector<double>* amount =
        layout->data->vectorForColumn("amount");
    ASSERT_NE(amount, nullptr);
    const double a0 = parameters[0];
    const std::vector<double> baseRun = {-1, a0 + 2, a0 + 6};
    EXPECT_EQ(*amount, failedFrom != nullptr ? *failedFrom : baseRun);
    // The target keeps its port: the link still fills it.
    std::vector<double> raised = parameters;
    raised[0] += 1.0;
    layout->parameters->setPlainValues(raised);
    layout->runmodel();
    EXPECT_EQ(*amount, (std::vector<double>{-1, a0 + 3, a0 + 7}));
    layout->parameters->setPlainValues(parameters);
  }
};

// The text with every occurrence of line taken out.
std::string without(std::string text, const std::string& line) {
  for (size_t at = text.find(line); at != std::string::npos;
       at = text.find(line, at)) {
    text.erase(at, line.size());
  }
  return text;
}

// ---------------------------------------------------------------------------
// Command rows

struct ArgumentCase {
  const char* request;
  const char* reply;
};

void PrintTo(const ArgumentCase& c, std::ostream* out) { *out << c.request; }

class SensitivityArguments
    : public Sensitivity,
      public testing::WithParamInterface<ArgumentCase> {};

// Refused arguments run nothing, so no report appears.
TEST_P(SensitivityArguments, AreCheckedInOrderBeforeAnythingRuns) {
  load(kTwoParameters);
  EXPECT_EQ(request(GetParam().request), GetParam().reply);
  EXPECT_FALSE(QovLayoutDirectory::exists("out"));
  EXPECT_EQ(printed.find("Diagnosing"), std::string::npos) << printed;
}

const char kFactorError[] = "@Perturbation factor is not a valid number.\n";
const char kRoundsError[] =
    "@Sample size is not a valid number or less than 3.\n";

INSTANTIATE_TEST_SUITE_P(
    Requests, SensitivityArguments,
    testing::Values(
        ArgumentCase{"@SENS_LOC|amount|0|out\n", kFactorError},
        ArgumentCase{"@SENS_LOC|amount|-0.1|out\n", kFactorError},
        ArgumentCase{"@SENS_LOC|amount|0.1abc|out\n", kFactorError},
        ArgumentCase{"@SENS_REG|amount|-1|out|2\n", kFactorError},
        ArgumentCase{"@SENS_REG|amount|x|out\n", kFactorError},
        ArgumentCase{"@SENS_REG|amount|0.5|out|2\n", kRoundsError},
        ArgumentCase{"@SENS_REG|amount|0.5|out|3.5\n", kRoundsError},
        ArgumentCase{"@SENS_LOC|out\n",
                     "@I don't understand your command (\"@SENS_LOC|out\")\n"},
        ArgumentCase{"@SENS_REG|amount|0.5\n",
                     "@I don't understand your command (\"@SENS_REG|amount|"
                     "0.5\")\n"}));

TEST_F(Sensitivity, LayoutThatCannotRunIsRefused) {
  ASSERT_TRUE(directory.ready());
  directory.write("layout.xml", tankLayout(""));
  directory.write("data.txt", kTankData);
  std::string loaded;
  layout = qovLoadLayout("layout.xml", &loaded);
  setup = layout.get();
  ASSERT_EQ(layout->validity(), QovModelLayout::kNotRunnable);
  EXPECT_EQ(request("@SENS_LOC|amount|out\n"),
            "@Model layout is not valid for SENS_LOC.\n");
  EXPECT_EQ(request("@SENS_REG|amount|0.1|out\n"),
            "@Model layout is not valid for SENS_REG.\n");
  EXPECT_FALSE(QovLayoutDirectory::exists("out"));
}

// ---------------------------------------------------------------------------
// Local analysis

// Without a factor the perturbation is 10 %. Row 0 of every function is the
// target's row-0 value; mark and its 2.2 change nothing from row 1 on.
TEST_F(Sensitivity, LocalReportHoldsTheClosedFormSensitivities) {
  load(kTwoParameters);
  EXPECT_EQ(request("@SENS_LOC|amount|report.txt\n"), "@SENS_LOC completed.\n");
  // f(a0) = {-1, 5/7, 5/11} and f(mark) = {-1, 0, 0}: ranks are their root
  // mean squares, 0.990072 their Pearson correlation.
  EXPECT_EQ(read("report.txt"),
            "LOCAL SENSITIVITY TEST for amount\n"
            "Paramater perturbation=10%\n"
            "\n"
            "Sensitivity ranks:\n"
            "amount@0\t0.756487\n"
            "mark\t0.577350\n"
            "\n"
            "Correlation matrix between sensitivity functions:\n"
            "\tamount@0\tmark\n"
            "amount@0\t1.000000\t0.990072\n"
            "mark\t0.990072\t1.000000\n"
            "\n"
            "Local sensitivity functions:\n"
            "time\tamount@0\tmark\n"
            "0.000000\t-1.000000\t-1.000000\n"
            "1.000000\t0.714286\t0.000000\n"
            "3.000000\t0.454545\t0.000000\n");
  EXPECT_EQ(printed.find("[Error]"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("[Warning]"), std::string::npos) << printed;
  expectRestored({5, 2});
}

// 0.29 * 100 is 28.999999999999996. The relative sensitivity does not
// depend on the factor here; a0 = 0 is not perturbed at all.
TEST_F(Sensitivity, LocalPercentIsTruncatedAndAZeroValueStaysZero) {
  load("<parameter name=\"amount@0\" value=\"0\"/>");
  EXPECT_EQ(request("@SENS_LOC|amount|0.29|report.txt\n"),
            "@SENS_LOC completed.\n");
  const std::string report = read("report.txt");
  EXPECT_EQ(report.rfind("LOCAL SENSITIVITY TEST for amount\n"
                         "Paramater perturbation=28%\n\n"
                         "Sensitivity ranks:\n"
                         "amount@0\t0.577350\n",
                         0),
            0u)
      << report;
  EXPECT_NE(report.find("1.000000\t0.000000\n3.000000\t0.000000\n"),
            std::string::npos)
      << report;
  expectRestored({0});
}

// Nothing flows in until t = 1, so a start of 1e-8 keeps amount below the
// solver's accuracy (0.001 by default) there, and row 0 holds 0 in every
// run. A 10 % higher start changes amount by 10 % at t = 1, which would rank
// it first: those rows are left out, and the rows that remain show what the
// start does to 4 at t = 3, nothing.
TEST_F(Sensitivity, LocalLeavesOutRowsBelowTheAccuracy) {
  std::string loaded;
  ASSERT_NO_FATAL_FAILURE(loadFiles(
      tankLayout("<parameter name=\"amount@0\" value=\"1e-8\"/>"
                 "<parameter name=\"mark\" value=\"2\"/>"),
      "time\tinflow\tamount\n0\t0\t0\n1\t0\t0\n3\t2\t0\n", &loaded));
  ASSERT_EQ(layout->validity(), QovModelLayout::kRunnable) << loaded;
  EXPECT_EQ(request("@SENS_LOC|amount|report.txt\n"), "@SENS_LOC completed.\n");
  const std::string warning =
      "[Warning]: Relative sensitivity of amount: the target is below the "
      "solver's absolute accuracy 0.001 in the base run or a perturbed one "
      "at rows 0-1, where its relative change is integration noise (or, at "
      "0, undefined): written as NaN and left out of the ranks and "
      "correlations.\n";
  EXPECT_NE(printed.find(warning), std::string::npos) << printed;
  EXPECT_EQ(without(printed, warning).find("[Warning]"), std::string::npos)
      << printed;
  const std::string report = read("report.txt");
  EXPECT_NE(report.find("Sensitivity ranks:\n"
                        "amount@0\t0.000000\n"
                        "mark\t0.000000\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("time\tamount@0\tmark\n"
                        "0.000000\tNaN\tNaN\n"
                        "1.000000\tNaN\tNaN\n"
                        "3.000000\t0.000000\t0.000000\n"),
            std::string::npos)
      << report;
}

// The scripts see the scratch columns, named with the factor as "%g"
// writes it, and the last run's parameters: mark raised to 2.2. The table
// survives their exchange files, so the analysis is the same as without
// them.
TEST_F(Sensitivity, LocalRunsThroughScriptsWithNamedScratchColumns) {
  load(kTwoParameters);
  addPostScript("true");
  EXPECT_EQ(request("@SENS_LOC|amount|0.00001|report.txt\n"),
            "@SENS_LOC completed.\n");
  EXPECT_EQ(printed.find("[Error]"), std::string::npos) << printed;
  const std::string table = read("script_in.txt");
  EXPECT_EQ(table.substr(0, table.find('\n')),
            "time\tinflow\tamount\tSENSLOC_amount_amount@0_1e-05");
  EXPECT_NE(read("script_par.txt").find("mark: 2.0000200000000001\n"), std::string::npos)
      << read("script_par.txt");
  const std::string report = read("report.txt");
  EXPECT_NE(report.find("Paramater perturbation=0%\n"), std::string::npos);
  EXPECT_NE(report.find("1.000000\t0.714286\t0.000000\n"
                        "3.000000\t0.454545\t0.000000\n"),
            std::string::npos)
      << report;
  layout->postScripts.clear();
  expectRestored({5, 2});
}

// A target that is not a column is reported once; nothing runs and no
// report is written.
TEST_F(Sensitivity, LocalWithoutTargetColumnSaysSoAndWritesNothing) {
  load(kTwoParameters);
  const QovCommandOutcome outcome =
      qovRunRequest("@SENS_LOC|absent|report.txt\n", &printed);
  EXPECT_EQ(outcome.reply,
            "@SENS_LOC failed: Local sensitivity analysis failed: column "
            "absent does not exist.\n");
  EXPECT_EQ(outcome.status, QovCommandStatus::kFailed);
  EXPECT_EQ(printed,
            "[Error]: Local sensitivity analysis failed: column absent does "
            "not exist.\n");
  EXPECT_EQ(read("report.txt"), "<missing>");
  EXPECT_EQ(layout->parameters->plainValues(), (std::vector<double>{5, 2}));
}

// Refused before anything runs: the table is as it was.
TEST_F(Sensitivity, LocalReportThatCannotBeWrittenChangesNothing) {
  load(kTwoParameters);
  const std::vector<double> before = target();
  EXPECT_EQ(request("@SENS_LOC|amount|no/such/dir/report.txt\n"),
            "@SENS_LOC failed: The output file \"no/such/dir/report.txt\" "
            "cannot be created: No such file or directory.\n");
  EXPECT_EQ(printed.find("Diagnosing models"), std::string::npos) << printed;
  expectRestored({5, 2}, &before);
}

// A base run refused by the model check would leave the perturbed runs
// nothing current to be compared with.
TEST_F(Sensitivity, RefusedBaseRunStopsBothAnalyses) {
  load(kTwoParameters);
  QovDefectiveModel defective;
  layout->models.push_back(&defective);
  const std::string local = request("@SENS_LOC|amount|report.txt\n");
  const std::string localPrinted = printed;
  const std::string regional = request("@SENS_REG|amount|0.1|report.txt|5\n");
  layout->models.pop_back();
  const std::string defect =
      " failed: qovtest_defective changes the value in input container "
      "inflow.\n";
  EXPECT_EQ(local, "@SENS_LOC" + defect);
  EXPECT_NE(localPrinted.find("[Error]: Model layout contains defects.\n"
                              "[Error]: Local sensitivity analysis failed: "
                              "the base run was refused.\n"),
            std::string::npos)
      << localPrinted;
  EXPECT_EQ(regional, "@SENS_REG" + defect);
  EXPECT_NE(printed.find("[Error]: Model layout contains defects.\n"
                         "[Error]: Regional sensitivity analysis failed: "
                         "the base run was refused.\n"),
            std::string::npos)
      << printed;
  EXPECT_FALSE(QovLayoutDirectory::exists("report.txt"));
  EXPECT_EQ(layout->data->columnNames().size(), 3u);
}

// ---------------------------------------------------------------------------
// Regional analysis

// One report line split at its tabs, the first field kept as text.
struct ReportLine {
  std::string name;
  std::vector<double> values;
};

ReportLine splitLine(const std::string& line) {
  ReportLine split;
  std::istringstream in(line);
  std::getline(in, split.name, '\t');
  std::string field;
  while (std::getline(in, field, '\t')) {
    split.values.push_back(std::strtod(field.c_str(), nullptr));
  }
  return split;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) result.push_back(line);
  return result;
}

// Three runs give two quantile points and loess windows of one point, whose
// fits are not numbers: nothing is explained and every function, rank and
// correlation is 0. Only the total variance depends on the draws: 0 in row
// 0, which no run fills, and the same in the other rows, as amount only
// shifts with time.
TEST_F(Sensitivity, RegionalWithThreeRoundsExplainsNothing) {
  load(kTwoParameters);
  EXPECT_EQ(request("@SENS_REG|amount|0.1|report.txt|3\n"),
            "@SENS_REG completed.\n");
  EXPECT_NE(printed.find("Passed\nMaking random simulations... 1 2 3\nReady\n"
                         "Analysing variance...\tReady.\n"),
            std::string::npos)
      << printed;
  EXPECT_EQ(printed.find("omitted"), std::string::npos);

  const std::vector<std::string> report = lines(read("report.txt"));
  const std::vector<std::string> expectedHead = {
      "VARIANCE-BASED REGIONAL SENSITIVITY TEST for amount",
      "Parameter sampling distribution: lognormal with 10% stdev",
      "",
      "Sensitivity ranks:",
      "amount@0\t0.000000",
      "mark\t0.000000",
      "",
      "Correlation matrix between sensitivity functions:",
      "\tamount@0\tmark",
      "amount@0\t1.000000\t0.000000",
      "mark\t0.000000\t1.000000",
      "",
      "Regional sensitivity functions:",
      "time\tVAR\tamount@0\tmark",
      "0.000000\t0.000000\t0.000000\t0.000000"};
  ASSERT_EQ(report.size(), expectedHead.size() + 2);
  for (size_t i = 0; i < expectedHead.size(); ++i) {
    EXPECT_EQ(report[i], expectedHead[i]) << "line " << i;
  }
  const ReportLine row1 = splitLine(report[15]);
  const ReportLine row2 = splitLine(report[16]);
  EXPECT_EQ(row1.name, "1.000000");
  EXPECT_EQ(row2.name, "3.000000");
  ASSERT_EQ(row1.values.size(), 3u);
  ASSERT_EQ(row2.values.size(), 3u);
  EXPECT_GT(row1.values[0], 0.0);
  EXPECT_EQ(row1.values, row2.values);
  EXPECT_EQ(row1.values[1], 0.0);
  EXPECT_EQ(row1.values[2], 0.0);
  expectRestored({5, 2});
}

// 200 runs with a 10 % standard deviation of a0 = 5: the total variance is
// near 0.25 in every filled row; a0 explains almost all of it (the 15
// quantile points of a normal distribution keep 0.992 of its standard
// deviation, a sample's a little less) and mark little. A parameter of value 0 draws no numbers and explains
// nothing: amount, the plain initial value, which amount@0 overrides. The explained variances are constant from row 1 on, so the two
// functions correlate perfectly, and each rank is their root mean square.
TEST_F(Sensitivity, RegionalSeparatesTheDrivingParameterFromTheIdleOnes) {
  load(std::string(kTwoParameters) +
       "<parameter name=\"amount\" value=\"0\"/>");
  EXPECT_EQ(request("@SENS_REG|amount|0.1|report.txt|200\n"),
            "@SENS_REG completed.\n");
  EXPECT_NE(printed.find(" 199 200\nReady\n"), std::string::npos) << printed;

  const std::vector<std::string> report = lines(read("report.txt"));
  ASSERT_EQ(report.size(), 19u) << read("report.txt");
  EXPECT_EQ(report[9], "\tamount@0\tmark\tamount");
  EXPECT_EQ(report[10].substr(0, 27), "amount@0\t1.000000\t1.000000\t");
  EXPECT_EQ(report[15], "time\tVAR\tamount@0\tmark\tamount");
  EXPECT_EQ(report[16], "0.000000\t0.000000\t0.000000\t0.000000\t0.000000");
  const ReportLine row1 = splitLine(report[17]);
  const ReportLine row2 = splitLine(report[18]);
  ASSERT_EQ(row1.values.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(row1.values[i], row2.values[i], 2e-6) << "column " << i;
  }
  const double var = row1.values[0];
  // Bands of five or more standard deviations of each statistic: a0's
  // function averages 0.98 with 0.02 spread, mark's 0.17 with 0.04.
  EXPECT_GT(var, 0.25 * 0.5);
  EXPECT_LT(var, 0.25 * 2.0);
  EXPECT_GT(row1.values[1], 0.8);
  EXPECT_LT(row1.values[1], 1.1);
  EXPECT_LT(row1.values[2], 0.6);
  EXPECT_EQ(row1.values[3], 0.0);

  // rank = sqrt((0 + 2 V^2) / 3) with V = function^2 * VAR.
  for (size_t i = 0; i < 3; ++i) {
    const ReportLine rank = splitLine(report[4 + i]);
    ASSERT_EQ(rank.values.size(), 1u);
    const double explained = row1.values[1 + i] * row1.values[1 + i] * var;
    EXPECT_NEAR(rank.values[0], explained * std::sqrt(2.0 / 3.0), 1e-5)
        << rank.name;
  }
  expectRestored({5, 2, 0});
}

// The script fails every other run, the base run's included: attempts 1, 3,
// ..., 11 fail and show one hyphen per digit of their number, and their
// draws are dropped.
TEST_F(Sensitivity, RegionalDropsFailedRunsAndCountsThem) {
  load(kTwoParameters);
  addPostScript("if [ -f flag ]; then rm flag; exit 1; fi; touch flag");
  EXPECT_EQ(request("@SENS_REG|amount|0.1|report.txt|12\n"),
            "@SENS_REG completed.\n");
  const std::string progress = without(
      printed,
      "[Error]: Script \"cp script_in.txt script_out.txt; if [ -f flag ]; "
      "then rm flag; exit 1; fi; touch flag\" failed to run correctly "
      "(return code=1).\n");
  EXPECT_NE(progress.find("Making random simulations... - 2 - 4 - 6 - 8 - 10 "
                         "-- 12\nReady\n"
                         "6 numerically unstable solutions were omitted "
                         "(~50%).\n"
                         "[Warning]: Regional sensitivity analysis: 6 of 12 "
                         "draws were left out because their runs failed: #1 "
                         "(amount@0="),
            std::string::npos)
      << progress;
  // The first three are listed with their values.
  EXPECT_NE(progress.find("); #3 (amount@0="), std::string::npos) << progress;
  EXPECT_NE(progress.find("); #5 (amount@0="), std::string::npos) << progress;
  EXPECT_NE(progress.find("); and 3 more.\nAnalysing variance...\tReady.\n"),
            std::string::npos)
      << progress;
  EXPECT_TRUE(QovLayoutDirectory::exists("report.txt"));
  layout->postScripts.clear();
  expectRestored({5, 2});
}

TEST_F(Sensitivity, RegionalWithoutSuccessfulRunWritesNoReport) {
  load(kTwoParameters);
  addPostScript("exit 1");
  EXPECT_EQ(request("@SENS_REG|amount|0.1|report.txt|4\n"),
            "@SENS_REG failed: Script \"cp script_in.txt script_out.txt; "
            "exit 1\" failed to run correctly (return code=1).\n");
  const std::string progress = without(
      printed,
      "[Error]: Script \"cp script_in.txt script_out.txt; exit 1\" failed "
      "to run correctly (return code=1).\n");
  EXPECT_NE(progress.find("Making random simulations... - - - -\nReady\n"
                         "4 numerically unstable solutions were omitted "
                         "(~100%).\n"
                         "[Warning]: Regional sensitivity analysis: 4 of 4 "
                         "draws were left out because their runs failed: #1 "
                         "(amount@0="),
            std::string::npos)
      << progress;
  EXPECT_NE(progress.find("; and 1 more.\n"
                         "[Error]: Regional sensitivity analysis failed: no "
                         "simulation succeeded.\n"),
            std::string::npos)
      << progress;
  EXPECT_FALSE(QovLayoutDirectory::exists("report.txt"));
  EXPECT_EQ(layout->parameters->plainValues(), (std::vector<double>{5, 2}));
}

// The base run and the first draw succeed, the others fail: one run gives
// no variance.
TEST_F(Sensitivity, RegionalWithOneSuccessfulRunWritesNoReport) {
  load(kTwoParameters);
  addPostScript("n=$(cat runs 2>/dev/null || echo 0); echo $((n + 1)) > runs; "
                "[ $n -lt 2 ]");
  const std::vector<double> before = target();
  const QovCommandOutcome outcome =
      qovRunRequest("@SENS_REG|amount|0.1|report.txt|4\n", &printed);
  EXPECT_EQ(outcome.status, QovCommandStatus::kFailed);
  EXPECT_NE(printed.find("[Error]: Regional sensitivity analysis failed: only "
                         "one simulation succeeded, and a variance needs "
                         "two.\n"),
            std::string::npos)
      << printed;
  EXPECT_FALSE(QovLayoutDirectory::exists("report.txt"));
  layout->postScripts.clear();
  expectRestored({5, 2}, &before);
}

TEST_F(Sensitivity, RegionalWithoutTargetColumnRunsNothing) {
  load(kTwoParameters);
  EXPECT_EQ(request("@SENS_REG|absent|0.1|report.txt\n"),
            "@SENS_REG failed: Regional sensitivity analysis failed: column "
            "absent does not exist.\n");
  EXPECT_EQ(printed,
            "[Error]: Regional sensitivity analysis failed: column absent "
            "does not exist.\n");
  EXPECT_FALSE(QovLayoutDirectory::exists("report.txt"));
}

TEST_F(Sensitivity, RegionalPercentIsTruncated) {
  load(kTwoParameters);
  EXPECT_EQ(request("@SENS_REG|amount|0.29|no/such/dir/report.txt|3\n"),
            "@SENS_REG failed: The output file \"no/such/dir/report.txt\" "
            "cannot be created: No such file or directory.\n");
  ASSERT_EQ(request("@SENS_REG|amount|0.29|report.txt|3\n"),
            "@SENS_REG completed.\n");
  EXPECT_EQ(lines(read("report.txt")).at(1),
            "Parameter sampling distribution: lognormal with 28% stdev");
  expectRestored({5, 2});
}

}  // namespace
