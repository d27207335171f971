// qovrun from the command line: help, errors, offline RUN and INFO on the
// water-sediment examples with the real plug-ins.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

// Each example layout is looked up in the water-sediment folder, so a test only passes a type name
// such as "oecd_308_A".
const std::string kExamples = std::string(QOV_EXAMPLES_DIR) + "/water-sediment/";
const std::string kData = std::string(QOV_E2E_DATA_DIR) + "/";

// The fixture gives each test its own ScratchDir. A test calls useExample before qovrun so that
// the layout file is already in that directory.
class ExampleDir : public testing::Test {
 protected:
  // The type name doubles as the layout file's stem: "oecd_308_A" copies "oecd_308_A.xml", which
  // the test then passes to qovrun.
  void useExample(const std::string& type) {
    copyExample(dir, kExamples, type + ".xml");
  }
  ScratchDir dir;
};

// ---------------------------------------------------------------------------
// Command line

TEST(CommandLine, NoArgumentsIsAUsageError) {
  ScratchDir dir;
  // With an empty argument list, the whole output must be exactly the usage error and the exit
  // code 1.
  const ProcessResult result = runQovrun(dir, {});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.output,
            "[Error]: Specify the layout filename or type \"HELP\".\n");
}

TEST(CommandLine, HelpPrintsUsageAndEveryCommand) {
  ScratchDir dir;
  const ProcessResult result = runQovrun(dir, {"HELP"});
  EXPECT_EQ(result.exitCode, 0);
  // rfind at position 0 matches only at the start, so the help text must begin with "\nUsage:\n"
  // rather than merely contain it.
  EXPECT_EQ(result.output.rfind("\nUsage:\n", 0), 0u);
  for (const char* name :
       {"RUN - Run the model.", "INFO - Get model information.",
        "MCMC_HAARIO - Run Markov chain Monte Carlo sampling (Haario's "
        "method).",
        "DO_BEST_SERIES - Generate model and error series for a ML parameter "
        "file.",
        "HELP - Prints the above information."})
    EXPECT_NE(result.output.find(name), std::string::npos) << name;
  // HELP must not build a model, so no layout graph file may be left behind.
  EXPECT_FALSE(dir.exists("model_layout.dot"));
}

TEST(CommandLine, HelpTopicFiltersCommandNames) {
  ScratchDir dir;
  const ProcessResult result = runQovrun(dir, {"HELP", "mc"});
  EXPECT_EQ(result.exitCode, 0);
  // The whole output is compared. "mc" must select exactly MCMC and MCMC_HAARIO with their
  // parameter lists, so any other command that matched would fail the test.
  EXPECT_EQ(result.output,
            "MCMC - Run Markov chain Monte Carlo sampling.\n"
            "            Parameters:\n"
            "            1  [output_filename] output file for sample\n"
            "            2  [totallength] total number of rounds\n"
            "            3  [burninlength] number of rounds for burn-in\n"
            "           (4) [parameter_filename] starting parameter values "
            "(optional)\n"
            "           (5) [1/0] load proposal matrix? (optional)\n"
            "\n"
            "MCMC_HAARIO - Run Markov chain Monte Carlo sampling (Haario's "
            "method).\n"
            "            Parameters:\n"
            "            1  [output_filename] output file for sample\n"
            "            2  [totallength] total number of rounds\n"
            "            3  [burninlength] number of rounds for burn-in\n"
            "           (4) [parameter_filename] starting parameter values "
            "(optional)\n"
            "\n");
  // An unmatched topic is echoed in upper case ("xyz" becomes "XYZ"). The exit code is not checked
  // here.
  const ProcessResult none = runQovrun(dir, {"HELP", "xyz"});
  EXPECT_EQ(none.output, "No command found with \"XYZ\".\n");
}

TEST(CommandLine, MissingLayoutIsNotRunnable) {
  ScratchDir dir;
  // A layout that cannot be loaded must stop qovrun before offline mode. It exits with code 1 and
  // writes neither the table nor the graph.
  const ProcessResult result = runQovrun(dir, {"absent.xml", "RUN", "out.txt"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.output.find(
                "[Error]: Failed to load XML model description file.\n"),
            std::string::npos);
  EXPECT_NE(result.output.find("Model setup is invalid to run.\n"),
            std::string::npos);
  EXPECT_EQ(result.output.find("Offline mode"), std::string::npos);
  EXPECT_FALSE(dir.exists("out.txt"));
  EXPECT_FALSE(dir.exists("model_layout.dot"));
}

TEST_F(ExampleDir, LayoutWithoutParametersIsNotRunnable) {
  useExample("oecd_308_A");
  std::string layout = dir.read("oecd_308_A.xml");
  // With the parameters block erased the layout still loads, but qovrun must refuse to run it with
  // the same exit code 1 as a missing layout.
  eraseBlock(&layout, "parameters");
  dir.write("oecd_308_A.xml", layout);
  const ProcessResult result =
      runQovrun(dir, {"oecd_308_A.xml", "RUN", "out.txt"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.output.find("Model setup is invalid to run.\n"),
            std::string::npos);
  EXPECT_FALSE(dir.exists("out.txt"));
}

TEST_F(ExampleDir, UnknownCommandRepliesDefaultAndExitsTwo) {
  useExample("oecd_308_A");
  // Lower-case "run" reaches offline mode but is not taken as RUN. The reply echoes the arguments
  // as "@run|x", and exit code 2 sets this apart from setup errors (1) and failed runs (3).
  const ProcessResult result = runQovrun(dir, {"oecd_308_A.xml", "run", "x"});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_NE(result.output.find("*** Offline mode ***\n"), std::string::npos);
  EXPECT_NE(result.output.find(
                "Result: I don't understand your command (\"@run|x\")\n\n"),
            std::string::npos);
}

// ---------------------------------------------------------------------------
// RUN on every example

struct ExampleCase {
  // The type is both the layout's file stem and the suffix of the generated test name.
  const char* type;
  std::vector<std::string> layers;  // sediment layer columns of the parent
};

class ExampleRun : public ExampleDir,
                   public testing::WithParamInterface<ExampleCase> {};

TEST_P(ExampleRun, RunsAndConservesTheAppliedAmount) {
  const std::string type = GetParam().type;
  useExample(type);
  const ProcessResult result =
      runQovrun(dir, {type + ".xml", "RUN", "results.txt"});
  // ASSERT ends the test on a failed run, so results.txt is never parsed when it may be missing.
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find("*** Offline mode ***\n"), std::string::npos);
  EXPECT_EQ(result.output.find("[Error]"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("Passed\n"), std::string::npos);
  const std::string ending = "Result: RUN completed.\n\n";
  // The size check keeps substr from throwing on an output shorter than the expected ending.
  ASSERT_GE(result.output.size(), ending.size());
  EXPECT_EQ(result.output.substr(result.output.size() - ending.size()), ending);
  EXPECT_TRUE(dir.exists("model_layout.dot"));

  const Table table = parseTable(dir.read("results.txt"));
  // The example's table gives 12 rows, and rows 0 and 1 both stand at day 0.
  ASSERT_EQ(table.rows, 12u);
  EXPECT_EQ(table.names[0], "time");
  // Exact equality: a measured value must pass through to the output unchanged.
  EXPECT_EQ(table.columns.at("Pw_obs")[2], 60.5);  // measured data kept
  // Row 1 repeats day 0: the initial values stand there although the
  // interval from row 0 has no length.
  EXPECT_DOUBLE_EQ(table.columns.at("Pw")[1], 97.85);
  EXPECT_EQ(table.columns.at("Mw")[1], 0.0);
  // From row 1 on, the six pools must add up to the applied 97.85 within 1e-3. The listed sediment
  // layer columns must also add up to Ps within 1e-3.
  for (size_t row = 1; row < table.rows; ++row) {
    double total = 0.0;
    for (const char* name : {"Pw", "Mw", "Ps", "Ms", "CO2", "NER"})
      total += table.columns.at(name)[row];
    EXPECT_NEAR(total, 97.85, 1e-3) << "row " << row;
    double layers = 0.0;
    for (const std::string& name : GetParam().layers)
      layers += table.columns.at(name)[row];
    EXPECT_NEAR(layers, table.columns.at("Ps")[row], 1e-3) << "row " << row;
  }
  // The parent leaves the water and reaches the sediment.
  EXPECT_LT(table.columns.at("Pw")[11], 1.0);
  EXPECT_GT(table.columns.at("Ps")[4], 0.1);
  EXPECT_GT(table.columns.at("CO2")[11], table.columns.at("CO2")[6]);
}

// Examples A and B have one sediment layer, Ps0; C and D have four, Ps0 to Ps3. The name generator
// makes each case's test name end in its type, e.g. ".../oecd_308_C".
INSTANTIATE_TEST_SUITE_P(
    WaterSediment, ExampleRun,
    testing::Values(ExampleCase{"oecd_308_A", {"Ps0"}},
                    ExampleCase{"oecd_308_B", {"Ps0"}},
                    ExampleCase{"oecd_308_C", {"Ps0", "Ps1", "Ps2", "Ps3"}},
                    ExampleCase{"oecd_308_D", {"Ps0", "Ps1", "Ps2", "Ps3"}}),
    [](const testing::TestParamInfo<ExampleCase>& info) {
      return std::string(info.param.type);
    });

TEST_F(ExampleDir, ParameterFileChangesTheRun) {
  useExample("oecd_308_A");
  // The "#" text stays after the value and still gives kwpm = 3.
  dir.write("fast.txt", "kwpm: 3 # ten times faster\n");
  const ProcessResult plain =
      runQovrun(dir, {"oecd_308_A.xml", "RUN", "plain.txt"});
  const ProcessResult fast =
      runQovrun(dir, {"oecd_308_A.xml", "RUN", "fast.txt", "fast_out.txt"});
  ASSERT_EQ(plain.exitCode, 0);
  ASSERT_EQ(fast.exitCode, 0);
  const Table slow = parseTable(dir.read("plain.txt"));
  const Table quick = parseTable(dir.read("fast_out.txt"));
  // Day 2: with kwpm = 3 almost all parent in water is transformed.
  EXPECT_LT(quick.columns.at("Pw")[2], 1.0);
  // The same day under the example's own kwpm must still hold more than 30 of the parent in water,
  // so the parameter file visibly changed the run.
  EXPECT_GT(slow.columns.at("Pw")[2], 30.0);
}

TEST_F(ExampleDir, FailedStepsAreReportedAndTheTableStillWritten) {
  useExample("oecd_308_A");
  dir.write("bad.txt", "theta: 1\n");  // porosity 1 fails the model's check
  const ProcessResult result =
      runQovrun(dir, {"oecd_308_A.xml", "RUN", "bad.txt", "out.txt"});
  // Exit code 3 marks a run whose steps failed, unlike a setup error (1).
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_NE(result.output.find("[Warning]: Model pond (oecd_308_A) refused "
                               "its parameters: "),
            std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("*** Models causing this error ***\n"
                               "\tpond (oecd_308_A)\n"),
            std::string::npos);
  // The error location names row #1 at time 0, the first step of the run.
  EXPECT_NE(result.output.find("*** Error location ***\n\trow: #1\n"
                               "\tstarting time coordinate: 0.000000\n"),
            std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("[Error]: Model pond (oecd_308_A) refused its "
                               "parameters at row #1.\n[Warning]: The run "
                               "failed, so \"out.txt\" was not written; "
                               "its table is in \"out.txt.failed\".\n"
                               "Result: RUN failed: "
                               "Model pond (oecd_308_A) refused its "
                               "parameters at row #1.\n"),
            std::string::npos)
      << result.output;
  // The table of a failed run is kept under the ".failed" name, never under the requested one.
  EXPECT_FALSE(dir.exists("out.txt"));
  EXPECT_TRUE(dir.exists("out.txt.failed"));
}

// Amounts that decay below the normal range of doubles (2.2e-308) would
// make every later step take the processor's slow path: such values become
// 0. At these fitted values the parent would otherwise reach subnormal
// numbers on day 3646 of a daily table and hang at 2.5e-323.
TEST_F(ExampleDir, LongDailyRunWritesNoSubnormalNumbers) {
  useExample("oecd_308_A");
  std::string layout = dir.read("oecd_308_A.xml");
  // The layout's table file is swapped for the daily one. ASSERT stops the test if the name is
  // absent, so it cannot silently run on the 12-row table.
  ASSERT_TRUE(replaceFirst(&layout, "uba2014_pond.txt", "daily.txt"));
  dir.write("oecd_308_A.xml", layout);
  // The table holds 4000 rows, days 0 to 3999, with every measured column set to 1.
  std::string daily = "time\tPw_obs\tMw_obs\tPs_obs\tMs_obs\n";
  for (int day = 0; day < 4000; ++day)
    daily += std::to_string(day) + "\t1\t1\t1\t1\n";
  dir.write("daily.txt", daily);
  dir.write("fitted.txt",
            "D_m: 1.00977e-05\nD_p: 0.0370028\nKoc: 39.0114\n"
            "ksmc: 0.0386178\nksmn: 0.0162684\nkspm: 0.192404\n"
            "kspn: 0.0433186\nkwmc: 0.0428986\nkwpm: 0.142056\n");
  const ProcessResult result =
      runQovrun(dir, {"oecd_308_A.xml", "RUN", "fitted.txt", "out.txt"});
  ASSERT_EQ(result.exitCode, 0) << result.output;

  const Table table = parseTable(dir.read("out.txt"));
  ASSERT_EQ(table.rows, 4000u);
  const std::vector<double>& pw = table.columns.at("Pw");
  // Pw must still be positive at row 2000 but below 1e-150, and below 1e-300 at the end. So the
  // run reaches the range where subnormal numbers would appear.
  EXPECT_GT(pw[2000], 0.0);
  EXPECT_LT(pw[2000], 1e-150);
  EXPECT_LT(pw[3999], 1e-300);
  std::string firstSubnormal;
  for (const std::string& name : table.names) {
    const std::vector<double>& column = table.columns.at(name);
    // A non-zero value smaller in size than numeric_limits<double>::min(), the smallest normal
    // double, is subnormal. Once one is found, the inner loop stops scanning and later columns
    // leave it unchanged, so the message names the first hit.
    for (size_t row = 0; row < column.size() && firstSubnormal.empty(); ++row) {
      if (column[row] != 0.0 &&
          std::fabs(column[row]) < std::numeric_limits<double>::min())
        firstSubnormal = name + " in row " + std::to_string(row);
    }
  }
  EXPECT_EQ(firstSubnormal, "");
}

// ---------------------------------------------------------------------------
// INFO

TEST_F(ExampleDir, InfoOnAnInstanceAndOnAType) {
  useExample("oecd_308_D");
  // Given a unit ID, INFO reports that unit with its type.
  const ProcessResult instance =
      runQovrun(dir, {"oecd_308_D.xml", "INFO", "pond"});
  EXPECT_EQ(instance.exitCode, 0);
  // The parameters are compared in byte order, with upper-case names such as Zs and Zwc ahead of
  // lower-case ones such as dKoc.
  EXPECT_NE(instance.output.find(
                "*** Properties of unit \"pond\" ***\n"
                "\tType:        oecd_308_D\n"
                "\tInputs:      \n"
                "\tVariables:   Pw, Mw, Ps, Ms, CO2, NER, Ps0, Ps1, Ps2, Ps3, "
                "Ms0, Ms1, Ms2, Ms3\n"
                "\tFluxes:      \n"
                "\tParameters:  D_m, D_p, Koc, Zs, Zwc, dKoc, dkaer, focsed, "
                "ksmc, ksmn, kspm, kspn, kwmc, kwpm, theta\n"),
            std::string::npos)
      << instance.output;
  EXPECT_NE(instance.output.find("Result: INFO completed.\n"),
            std::string::npos);

  // oecd_308_B is not the type of this layout's unit, yet INFO must report it as a type. Only the
  // text up to Variables is checked.
  const ProcessResult type =
      runQovrun(dir, {"oecd_308_D.xml", "INFO", "oecd_308_B"});
  EXPECT_NE(type.output.find("*** Properties of type \"oecd_308_B\" ***\n"
                             "\tInputs:      \n"
                             "\tVariables:   Pw, Mw, Ps, Ms, CO2, NER, Ps0, "
                             "Ms0\n"),
            std::string::npos)
      << type.output;

  const ProcessResult unknown =
      runQovrun(dir, {"oecd_308_D.xml", "INFO", "nothing"});
  // A name that is neither a unit nor a type must produce both the error line and the failed
  // reply. The exit code is not checked.
  EXPECT_NE(unknown.output.find(
                "[Error]: \"nothing\" is neither a unit ID nor a type name.\n"),
            std::string::npos);
  EXPECT_NE(unknown.output.find("Result: INFO failed: \"nothing\" is neither "
                                "a unit ID nor a type name.\n"),
            std::string::npos);
}

}  // namespace
