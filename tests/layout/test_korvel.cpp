// The KORVEL export: the three configuration files of CONF_KORVEL byte for
// byte, what happens when they cannot be written, and the data lines that
// RUN_KORVEL writes after a run with a tab-delimited parameter file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "case_name.h"
#include "layout_test_support.h"
#include "model.h"
#include "server.h"
#include "setup.h"

namespace {

// amount' = inflow = 2 from amount@0: amount is amount@0 + 2 and + 4 in
// rows 1 and 2; row 0 is never filled. obs2 has no measurement in row 0.
const char kData[] =
    "time\tinflow\tamount\tobs\tobs2\n"
    "0\t2\t-1\t2\tNaN\n"
    "1\t2\t-1\t4.5\t4\n"
    "2\t2\t-1\t6\t6\n";

// The same table with amount made by the layout and marked for export.
const char kDataWithoutAmount[] =
    "time\tinflow\tobs\tobs2\n"
    "0\t2\t2\tNaN\n"
    "1\t2\t4.5\t4\n"
    "2\t2\t6\t6\n";

// mark has no limits; amount@0 has limits 1 and 3; sigma, read by the error
// models of the evaluation, belongs to the domain amount and has limits 0.25
// and 4.
std::string layoutText(bool exportAmount, bool withEvaluation) {
  return qovLayoutText(
      "<model type=\"qovtest_model\" id=\"vessel\"/>\n" +
      std::string(exportAmount
                      ? "<data src=\"data.txt\" timecol=\"time\">"
                        "<column export=\"true\">amount</column></data>\n"
                      : "<data src=\"data.txt\" timecol=\"time\"/>\n") +
      "<parameters>"
      "<parameter name=\"mark\" value=\"2\"/>"
      "<parameter name=\"amount@0\" value=\"2\" min=\"1\" max=\"3\"/>" +
      std::string(withEvaluation
                      ? "<parameter name=\"sigma\" domain=\"amount\" "
                        "value=\"0.5\" min=\"0.25\" max=\"4\"/>"
                      : "") +
      "</parameters>\n"
      "<connection sourcedata=\"inflow\" destobj=\"vessel\" "
      "destport=\"inflow\"/>\n"
      "<connection sourceobj=\"vessel\" sourceport=\"amount\" "
      "destdata=\"amount\"/>\n"
      "<initials/>\n" +
      std::string(withEvaluation
                      ? "<evaluation method=\"Normal\">"
                        "<compare modelled=\"amount\" measured=\"obs\"/>"
                        "<compare modelled=\"amount\" measured=\"obs2\"/>"
                        "</evaluation>\n"
                      : ""));
}

const char kConfig[] =
    "Model\tExternal\nExternal_ModelInFile\tkorvel-model.in\n"
    "External_ModelOutFile\tkorvel-model.out\n"
    "External_ModelExecFile\tkorvel-model.bat\n\nMaxIter\t5000\n"
    "TransposeQuant\tT\n\nParDefFile\tpardef.txt\n"
    "LikeliDefFile\tlikelidef.txt\n\nResValFile\tout_resval.txt\n"
    "TSResValFile\tout_tsresval.txt\nParDefOutFile\tout_pardef.txt\n"
    "ResidValFile\tout_residval.txt\nParTraceFile\tout_partrace.txt\n";

// Minimum 0 and Maximum 10 x value without limits; Increment is a
// thousandth of the range: 0.02, 0.002 and 3.75 / 1000.
const char kParameterDefinitions[] =
    "Name\tValue\tMinimum\tMaximum\tScale\tUncRange\tIncrement\tActSens\t"
    "ActEstim\tUnit\tDescription\n"
    "mark\t2\t0\t20\t1\t2\t0.02\tT\tT\t-\t\n"
    "amount@0\t2\t1\t3\t1\t2\t0.002\tT\tT\t-\t\n"
    "sigma[amount]\t0.5\t0.25\t4\t1\t0.5\t0.00375\tT\tT\t-\t\n"
    "_sd\t0.5\t0.5\t0.5\t0.5\t0\t1\tF\tF\t-\n"
    "_l1\t0.3\t0.3\t0.3\t1\t0\t1\tF\tF\t-\n"
    "_l2\t0.1\t0.1\t0.1\t1\t0\t1\tF\tF\t-\n";

// Every measurement, labelled with the modelled column and its row; the
// missing one of obs2 has no line.
const char kLikelihoodDefinitions[] =
    "ResCode\tData\tTransformation\tTransPar1\tTransPar2\tDistribution\t"
    "DistPar1\tDistPar2\n"
    "amount_0\t2\tBoxCox\t_l1\t_l2\tNormal\t0\t_sd\n"
    "amount_1\t4.5\tBoxCox\t_l1\t_l2\tNormal\t0\t_sd\n"
    "amount_2\t6\tBoxCox\t_l1\t_l2\tNormal\t0\t_sd\n"
    "amount_1\t4\tBoxCox\t_l1\t_l2\tNormal\t0\t_sd\n"
    "amount_2\t6\tBoxCox\t_l1\t_l2\tNormal\t0\t_sd\n";

class Korvel : public QovInterpreterTest {
 protected:
  void load(const std::string& layout, const std::string& data = kData) {
    loadFiles(layout, data);
  }
};

TEST_F(Korvel, ConfigurationFilesAreWrittenExactly) {
  load(layoutText(false, true));
  ASSERT_EQ(layout->validity(), QovModelLayout::kEvaluable);
  EXPECT_EQ(request("@CONF_KORVEL|korvel\n"), "@CONF_KORVEL completed.\n");
  EXPECT_EQ(printed, "");
  EXPECT_EQ(qovReadFile("korvel/config.txt"), kConfig);
  EXPECT_EQ(qovReadFile("korvel/config.txt").size(), 359u);
  EXPECT_EQ(qovReadFile("korvel/pardef.txt"), kParameterDefinitions);
  EXPECT_EQ(qovReadFile("korvel/likelidef.txt"), kLikelihoodDefinitions);
}

TEST_F(Korvel, ExistingDirectoryHasItsFilesReplaced) {
  load(layoutText(false, true));
  ASSERT_TRUE(directory.ready());
  std::filesystem::create_directory("korvel");
  QovLayoutDirectory::write("korvel/config.txt", "old text that is longer "
                                                 "than nothing at all\n");
  QovLayoutDirectory::write("korvel/pardef.txt", std::string(1000, 'x'));
  EXPECT_EQ(request("@CONF_KORVEL|korvel\n"), "@CONF_KORVEL completed.\n");
  EXPECT_EQ(printed, "");
  EXPECT_EQ(qovReadFile("korvel/config.txt"), kConfig);
  EXPECT_EQ(qovReadFile("korvel/pardef.txt"), kParameterDefinitions);
}

struct ExactCase {
  const char* name;
  std::string attributes;  // value and limits of mark in the layout
  std::string valueText;   // how pardef.txt writes the value
  double value;
  double lower;
  double upper;
};

void PrintTo(const ExactCase& c, std::ostream* out) { *out << c.name; }

class KorvelExactNumbers : public Korvel,
                           public testing::WithParamInterface<ExactCase> {};

// Every number of a parameter row reads back as the double it stands for:
// value, limits, range and step.
TEST_P(KorvelExactNumbers, ReadBackAsTheSameDoubles) {
  const ExactCase& c = GetParam();
  std::string text = layoutText(false, true);
  const std::string mark = "name=\"mark\" value=\"2\"";
  ASSERT_NE(text.find(mark), std::string::npos);
  text.replace(text.find(mark), mark.size(), "name=\"mark\" " + c.attributes);
  load(text);
  ASSERT_EQ(request("@CONF_KORVEL|korvel\n"), "@CONF_KORVEL completed.\n");

  std::istringstream pardef(qovReadFile("korvel/pardef.txt"));
  std::string line;
  std::getline(pardef, line);
  ASSERT_TRUE(std::getline(pardef, line));
  std::vector<std::string> fields;
  std::istringstream row(line);
  for (std::string field; std::getline(row, field, '\t');)
    fields.push_back(field);
  ASSERT_GE(fields.size(), 7u) << line;
  EXPECT_EQ(fields[0], "mark");
  EXPECT_EQ(fields[1], c.valueText);
  const std::vector<std::pair<size_t, double>> expected = {
      {1, c.value}, {2, c.lower}, {3, c.upper}, {5, c.value},
      {6, (c.upper - c.lower) / 1000.0}};
  for (const auto& field : expected) {
    char* end = nullptr;
    const std::string& written = fields[field.first];
    EXPECT_EQ(std::strtod(written.c_str(), &end), field.second)
        << "field " << field.first << ": " << written;
    EXPECT_EQ(*end, '\0') << written;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KorvelExactNumbers,
    testing::Values(
        ExactCase{"SmallValueWithLimits",
                  "value=\"4e-07\" min=\"1e-08\" max=\"1\"", "4e-07", 4e-07,
                  1e-08, 1},
        ExactCase{"FittedValueWithoutLimits", "value=\"1.0097671e-05\"",
                  "1.0097671e-05", 1.0097671e-05, 0,
                  10 * 1.0097671e-05},
        ExactCase{"ValueThatNeedsAllItsDigits",
                  "value=\"0.30000000000000004\" min=\"0.1\" max=\"0.7\"",
                  "0.30000000000000004", 0.30000000000000004, 0.1, 0.7},
        ExactCase{"LargeValue", "value=\"2.5e+200\"", "2.5e+200", 2.5e+200, 0,
                  10 * 2.5e+200}),
    qovtest::CaseName());

// The directory name is used as given, nothing is interpreted in it.
TEST_F(Korvel, DirectoryNameIsTakenLiterally) {
  load(layoutText(false, true));
  EXPECT_EQ(request("@CONF_KORVEL|a b;$(touch x)\n"),
            "@CONF_KORVEL completed.\n");
  EXPECT_EQ(qovReadFile("a b;$(touch x)/config.txt"), kConfig);
  EXPECT_FALSE(QovLayoutDirectory::exists("x"));
}

struct FailureCase {
  const char* name;
  std::string dir;
  std::string reply;
  std::string printed;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class KorvelFailure : public Korvel,
                      public testing::WithParamInterface<FailureCase> {};

TEST_P(KorvelFailure, IsReportedAndTheCommandFails) {
  load(layoutText(false, true));
  // A plain file where the directory should be: the path exists, but no
  // file can be created below it.
  QovLayoutDirectory::write("plain", "x");
  EXPECT_EQ(request("@CONF_KORVEL|" + GetParam().dir + "\n"),
            GetParam().reply);
  EXPECT_EQ(printed, GetParam().printed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KorvelFailure,
    testing::Values(
        FailureCase{"MissingParent", "no/such/dir",
                    "@CONF_KORVEL failed: No access to the output directory "
                    "\"no/such/dir\": No such file or directory.\n",
                    "[Error]: No access to the output directory "
                    "\"no/such/dir\": No such file or directory.\n"},
        FailureCase{"PathIsAFile", "plain",
                    "@CONF_KORVEL failed: Could not create "
                    "\"plain/config.txt\": Not a directory.\n",
                    "[Error]: Could not create \"plain/config.txt\": Not a "
                    "directory.\n"
                    "[Error]: Failed to create the configuration file.\n"
                    "[Error]: Could not create \"plain/pardef.txt\": Not a "
                    "directory.\n"
                    "[Error]: Failed to create parameter definition file.\n"
                    "[Error]: Could not create \"plain/likelidef.txt\": Not "
                    "a directory.\n"
                    "[Error]: Failed to create likelihood definition "
                    "file.\n"}),
    qovtest::CaseName());

TEST_F(Korvel, LayoutThatCannotBeScoredIsRefused) {
  load(layoutText(false, false));
  ASSERT_EQ(layout->validity(), QovModelLayout::kRunnable);
  EXPECT_EQ(request("@CONF_KORVEL|korvel\n"),
            "@Model layout is not valid for CONF_KORVEL.\n");
  EXPECT_FALSE(QovLayoutDirectory::exists("korvel"));

  // The operation itself checks as well.
  testing::internal::CaptureStdout();
  layout->furnishKORVEL("korvel");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[Error]: Cannot make KORVEL configuration files, because the "
            "specified layout is not valid for calibration.\n");
  EXPECT_FALSE(QovLayoutDirectory::exists("korvel"));
}

// The tab-delimited file replaces every parameter, so amount@0 = 3 gives
// amount 5 and 7; the time column never gives lines.
TEST_F(Korvel, RunWritesTheDataLinesOfEveryColumn) {
  load(layoutText(false, false));
  QovLayoutDirectory::write("par.txt", "mark\t2\namount@0 3\n");
  EXPECT_EQ(request("@RUN_KORVEL|par.txt|out.txt\n"),
            "@RUN_KORVEL completed.\n");
  EXPECT_EQ(qovReadFile("out.txt"),
            "inflow_0\t2\ninflow_1\t2\ninflow_2\t2\n"
            "amount_0\t-1\namount_1\t5\namount_2\t7\n"
            "obs_0\t2\nobs_1\t4.5\nobs_2\t6\n"
            "obs2_1\t4\nobs2_2\t6\n");
}

TEST_F(Korvel, RunWritesOnlyTheExportColumnsWhenSomeAreMarked) {
  load(layoutText(true, false), kDataWithoutAmount);
  ASSERT_EQ(layout->exportColumns, std::vector<std::string>{"amount"});
  QovLayoutDirectory::write("par.txt", "amount@0\t3\nmark\t2\n");
  EXPECT_EQ(request("@RUN_KORVEL|par.txt|out.txt\n"),
            "@RUN_KORVEL completed.\n");
  EXPECT_EQ(qovReadFile("out.txt"), "amount_0\t0\namount_1\t5\namount_2\t7\n");
}

// Every parameter it leaves out would be left without a value.
TEST_F(Korvel, FileThatLeavesOutParametersIsRefused) {
  load(layoutText(false, false));
  const std::vector<double> found = layout->parameters->plainValues();
  QovLayoutDirectory::write("par.txt", "amount@0\t3\n");
  EXPECT_EQ(request("@RUN_KORVEL|par.txt|out.txt\n"),
            "@RUN_KORVEL failed: par.txt: the tab-delimited form replaces "
            "every parameter, but the file leaves out mark.\n");
  EXPECT_FALSE(QovLayoutDirectory::exists("out.txt"));
  EXPECT_EQ(layout->parameters->namesForPlainValues(),
            (std::vector<std::string>{"mark", "amount@0"}));
  EXPECT_EQ(layout->parameters->plainValues(), found);
}

// A refused run would leave the table of an earlier run: nothing is written.
TEST_F(Korvel, RefusedRunWritesNoResults) {
  load(layoutText(false, false));
  QovLayoutDirectory::write("par.txt", "mark\t2\namount@0\t3\n");
  QovDefectiveModel defective;
  layout->models.push_back(&defective);
  const std::string reply = request("@RUN_KORVEL|par.txt|out.txt\n");
  layout->models.pop_back();
  EXPECT_EQ(reply,
            "@RUN_KORVEL failed: qovtest_defective changes the value in input "
            "container inflow.\n");
  EXPECT_FALSE(QovLayoutDirectory::exists("out.txt"));
  EXPECT_NE(printed.find("[Error]: Model layout contains defects.\n"
                         "[Error]: The run was refused, so \"out.txt\" was "
                         "not written.\n"),
            std::string::npos)
      << printed;
}

TEST_F(Korvel, RunIsRefusedLikeRun) {
  // Without parameters the layout cannot run.
  load(qovLayoutText("<model type=\"qovtest_model\" id=\"vessel\"/>\n"
                     "<data src=\"data.txt\" timecol=\"time\"/>\n"));
  EXPECT_EQ(request("@RUN_KORVEL|par.txt|out.txt\n"),
            "@Model layout is not valid for RUN.\n");
  EXPECT_FALSE(QovLayoutDirectory::exists("out.txt"));
  // Two arguments exactly.
  EXPECT_EQ(request("@RUN_KORVEL|out.txt\n"),
            "@I don't understand your command (\"@RUN_KORVEL|out.txt\")\n");
}

}  // namespace
