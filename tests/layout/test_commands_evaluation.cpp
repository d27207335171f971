// The commands EVAL, CAL, SEQ_CAL and SEQ_INP through the interpreter:
// argument counts, validity replies, parameter files loaded first, the
// value in EVAL's reply, and what CAL writes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "case_name.h"
#include "text_search.h"
#include "layout_test_support.h"
#include "model.h"
#include "server.h"
#include "setup.h"

namespace {

using qovtest::occurrences;

std::string notUnderstood(const std::string& request) {
  return "@I don't understand your command (\"" + request + "\")\n";
}

std::string notValid(const std::string& name) {
  return "@Model layout is not valid for " + name + ".\n";
}

// amount' = inflow = 2 from amount@0 = 5: amount is 5, 7, 9, 11 at the
// times 0 .. 3; obs2 is 3 + 2t.
const char kData[] =
    "time\tinflow\tamount\tobs\tobs2\n"
    "0\t2\t-1\t5\t3\n"
    "1\t2\t-1\t8\t5\n"
    "2\t2\t-1\t8\t7\n"
    "3\t2\t-1\t12\t9\n";

std::string layoutText(const std::string& evaluation) {
  return qovLayoutText(
      "<model type=\"qovtest_model\" id=\"vessel\"/>\n"
      "<data src=\"data.txt\" timecol=\"time\"/>\n"
      "<parameters><parameter name=\"mark\" value=\"1\"/>"
      "<parameter name=\"amount@0\" value=\"5\"/></parameters>\n"
      "<connection sourcedata=\"inflow\" destobj=\"vessel\" "
      "destport=\"inflow\"/>\n"
      "<connection sourceobj=\"vessel\" sourceport=\"amount\" "
      "destdata=\"amount\"/>\n" +
      evaluation);
}

const std::string kTwoComparisons =
    "<evaluation method=\"NS\">"
    "<compare modelled=\"amount\" measured=\"obs\" weight=\"2\"/>"
    "<compare modelled=\"amount\" measured=\"obs2\"/></evaluation>\n";

// Parent in the water of a one-layer sediment model; a porosity above 1
// makes every step fail.
std::string failingLayout() {
  std::string parameters;
  for (const char* name : {"kwpm", "kspm", "kspn", "ksmn", "kwmc", "ksmc",
                           "Koc", "dKoc", "focsed", "Zwc", "Zs"}) {
    parameters += "<parameter name=\"" + std::string(name) + "\" value=\"1\"/>";
  }
  return qovLayoutText(
      "<model type=\"oecd_308_A\" id=\"vessel\"/>\n"
      "<data src=\"data.txt\" timecol=\"time\"/>\n"
      "<parameters>" + parameters +
      "<parameter name=\"D_p\" value=\"0\"/><parameter name=\"D_m\" "
      "value=\"0\"/><parameter name=\"theta\" value=\"1.5\"/></parameters>\n"
      "<connection sourceobj=\"vessel\" sourceport=\"Pw\" destdata=\"Pw\"/>\n"
      "<initials><initial variable=\"Pw\" value=\"100\"/></initials>\n"
      "<evaluation method=\"NS\"><compare modelled=\"Pw\" "
      "measured=\"Pw_obs\"/></evaluation>\n");
}

// name -> value of a parameter file in the "name: value" form.
std::map<std::string, double> readParameterFile(const std::string& file) {
  std::map<std::string, double> values;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    values[line.substr(0, colon)] = std::stod(line.substr(colon + 2));
  }
  return values;
}

std::string firstLine(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

class EvaluationCommands : public QovInterpreterTest {
 protected:
  void load(const std::string& layoutText,
            const std::string& dataText = kData) {
    loadFiles(layoutText, dataText);
  }
};

// ---------------------------------------------------------------------------
// Matching and validity

class NoLayoutReplies : public testing::TestWithParam<QovReplyCase> {};

TEST_P(NoLayoutReplies, MatchRequestToReply) {
  ASSERT_EQ(setup, nullptr);
  std::string printed;
  EXPECT_EQ(qovRequest(GetParam().request, &printed), GetParam().reply);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, NoLayoutReplies,
    testing::Values(
        QovReplyCase{"@EVAL\n", notValid("EVAL")},
        QovReplyCase{"@EVAL|p\n", notValid("EVAL")},
        QovReplyCase{"@EVAL|p|q\n", notUnderstood("@EVAL|p|q")},
        QovReplyCase{"@CAL\n", notUnderstood("@CAL")},
        QovReplyCase{"@CAL|o\n", notValid("CAL")},
        QovReplyCase{"@CAL|p|o\n", notValid("CAL")},
        QovReplyCase{"@CAL|p|o|x\n", notUnderstood("@CAL|p|o|x")},
        QovReplyCase{"@SEQ_CAL|e\n", notUnderstood("@SEQ_CAL|e")},
        QovReplyCase{"@SEQ_CAL|e|o\n", notValid("SEQ_CAL")},
        QovReplyCase{"@SEQ_CAL|e|o|x\n", notUnderstood("@SEQ_CAL|e|o|x")},
        QovReplyCase{"@SEQ_INP|e|i\n", notUnderstood("@SEQ_INP|e|i")},
        QovReplyCase{"@SEQ_INP|e|i|o\n", notValid("SEQ_INP")},
        QovReplyCase{"@SEQ_INP|e|i|o|p\n", notValid("SEQ_INP")},
        QovReplyCase{"@SEQ_INP|e|i|o|p|x\n",
                  notUnderstood("@SEQ_INP|e|i|o|p|x")},
        QovReplyCase{"@eval\n", notUnderstood("@eval")}));

// A layout without comparisons runs but cannot be scored: nothing of the
// four commands runs, so no file appears.
TEST_F(EvaluationCommands, RunnableLayoutRefusesEveryEvaluationCommand) {
  load(layoutText(""));
  ASSERT_EQ(layout->validity(), 1);
  const QovReplyCase cases[] = {
      {"@EVAL\n", notValid("EVAL")},
      {"@CAL|out.par\n", notValid("CAL")},
      {"@SEQ_CAL|ev|out.txt\n", notValid("SEQ_CAL")},
      {"@SEQ_INP|ev|inflow|out.txt\n", notValid("SEQ_INP")},
  };
  for (const QovReplyCase& c : cases) {
    EXPECT_EQ(request(c.request), c.reply) << c.request;
    EXPECT_EQ(printed, "") << c.request;
  }
  EXPECT_FALSE(QovLayoutDirectory::exists("out.par"));
  EXPECT_FALSE(QovLayoutDirectory::exists("out.txt"));
  EXPECT_EQ(request("@RUN|out.txt\n"), "@RUN completed.\n");
  EXPECT_TRUE(QovLayoutDirectory::exists("out.txt"));
}

// ---------------------------------------------------------------------------
// EVAL

// Rows 1 .. 3 are scored. From amount@0 = 5 (amount 7, 9, 11): obs (8, 8,
// 12) gives 3 / (32/3) = 9/32, obs2 (5, 7, 9) gives 12 / 8; 2 * 9/32 + 3/2.
// From amount@0 = 3 (5, 7, 9): obs gives 19 / (32/3) = 57/32, obs2 0.
TEST_F(EvaluationCommands, EvalRepliesTheScoreOfLayoutOrFileParameters) {
  load(layoutText(kTwoComparisons));
  EXPECT_EQ(request("@EVAL\n"), "@EVAL returned 2.0625\n");
  QovLayoutDirectory::write("start.par", "amount@0: 3\n");
  EXPECT_EQ(request("@EVAL|start.par\n"), "@EVAL returned 3.5625\n");
  // The loaded values stay.
  EXPECT_EQ(request("@EVAL\n"), "@EVAL returned 3.5625\n");
}

// Normal errors of amount (7, 9, 11 on the scored rows 1 .. 3) against obs
// (8, 8, 12), sigma 3 in <settings>.
const std::string kNormalComparison =
    "<evaluation method=\"Normal\"><compare modelled=\"amount\" "
    "measured=\"obs\"><settings><sigma>3</sigma></settings></compare>"
    "</evaluation>\n";

// -ln of the normal density of the residuals 1, 1, 1 in size with sd s.
double normalScore(double s) {
  return 3.0 * (0.5 * std::log(2.0 * M_PI) + std::log(s)) + 1.5 / (s * s);
}

// The same on the log scale (lambda_1 0), with the Jacobian sum of ln obs.
double logNormalScore(double s) {
  const double r[] = {std::log(7.0 / 8.0), std::log(9.0 / 8.0),
                      std::log(11.0 / 12.0)};
  double score = 2.0 * std::log(8.0) + std::log(12.0);
  for (const double e : r) {
    score += 0.5 * std::log(2.0 * M_PI) + std::log(s) + e * e / (2.0 * s * s);
  }
  return score;
}

// The value of "@EVAL returned <value>"; NaN for another reply.
double returned(const std::string& reply) {
  const std::string prefix = "@EVAL returned ";
  if (reply.compare(0, prefix.size(), prefix) != 0) return std::nan("");
  return std::strtod(reply.c_str() + prefix.size(), nullptr);
}

struct SettingFileCase {
  const char* name;
  const char* file;
  double score;
  std::string warnings;
};

void PrintTo(const SettingFileCase& c, std::ostream* out) { *out << c.name; }

class ErrorSettingFromAFile
    : public QovInterpreterTest,
      public testing::WithParamInterface<SettingFileCase> {};

std::string newParameter(int line, const std::string& name,
                         const std::string& tail) {
  return "[Warning]: p.txt:" + std::to_string(line) + ": " + name +
         " is not a parameter of the layout; it is now a managed parameter, "
         "which CAL and the samplers change; " + tail + ".\n";
}

const char kFollows[] = "the error model \"Normal\" for amount follows it";

// A setting of the error model that the layout does not declare is added
// to the parameters, and the error model follows it.
TEST_P(ErrorSettingFromAFile, IsFollowedByTheErrorModel) {
  const SettingFileCase& c = GetParam();
  loadFiles(layoutText(kNormalComparison), kData);
  ASSERT_EQ(layout->validity(), QovModelLayout::kEvaluable);
  EXPECT_NEAR(returned(request("@EVAL\n")), normalScore(3.0), 1e-5);
  QovLayoutDirectory::write("p.txt", c.file);
  const double score = returned(request("@EVAL|p.txt\n"));
  EXPECT_NEAR(score, c.score, 1e-5 * c.score) << printed;
  // Each warning line, and no other warning.
  size_t lines = 0;
  for (size_t at = 0; at < c.warnings.size(); ++lines) {
    const size_t end = c.warnings.find('\n', at) + 1;
    const std::string line = c.warnings.substr(at, end - at);
    EXPECT_NE(printed.find(line), std::string::npos)
        << "missing: " << line << "in:\n" << printed;
    at = end;
  }
  EXPECT_EQ(occurrences(printed, "[Warning]"), lines) << printed;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorSettingFromAFile,
    testing::Values(
        SettingFileCase{"Flagged", "sigma[amount]: 2\n", normalScore(2.0),
                        newParameter(1, "sigma[amount]", kFollows)},
        SettingFileCase{"Plain", "sigma: 1.5\n", normalScore(1.5),
                        newParameter(1, "sigma", kFollows)},
        // The flagged name wins over the plain one, as in the layout.
        SettingFileCase{"FlaggedBeforePlain",
                        "sigma: 1.5\nsigma[amount]: 2\n", normalScore(2.0),
                        newParameter(1, "sigma",
                                     "no error model follows it: each that "
                                     "reads sigma follows sigma[its modelled "
                                     "column]") +
                            newParameter(2, "sigma[amount]", kFollows)},
        SettingFileCase{"BoxCoxPower", "lambda_1[amount]: 0\nsigma: 0.5\n",
                        logNormalScore(0.5),
                        newParameter(1, "lambda_1[amount]", kFollows) +
                            newParameter(2, "sigma", kFollows)}),
    qovtest::CaseName());

// A name that no model, variable or error model of the layout reads stays
// an error: kappa is no setting of the normal model, obs no modelled column.
TEST_F(EvaluationCommands, SettingThatNothingReadsIsRefused) {
  load(layoutText(kNormalComparison));
  QovLayoutDirectory::write("p.txt", "kappa[amount]: 1\n");
  EXPECT_EQ(request("@EVAL|p.txt\n"),
            "@EVAL failed: p.txt:1: \"kappa[amount]\" is neither a parameter "
            "of the layout nor a parameter or variable of a model nor a "
            "setting of an error model. The layout's parameters: mark, "
            "amount@0.\n");
  QovLayoutDirectory::write("p.txt", "sigma[obs]: 1\n");
  EXPECT_EQ(request("@EVAL|p.txt\n"),
            "@EVAL failed: p.txt:1: sigma[obs] reaches nothing: no model or "
            "comparison that reads sigma carries the domain \"obs\"; its "
            "domains are: amount.\n");
  EXPECT_NEAR(returned(request("@EVAL\n")), normalScore(3.0), 1e-5);
}

// A failed command forgets the setting its file added: the error model
// takes the value of <settings> again.
TEST_F(EvaluationCommands, FailedCommandForgetsTheAddedSetting) {
  load(layoutText(kNormalComparison));
  QovLayoutDirectory::write("p.txt", "sigma[amount]: 0\n");
  EXPECT_EQ(request("@EVAL|p.txt\n"),
            "@EVAL failed: The error model \"Normal\" for amount cannot take "
            "sigma=0 (the parameter sigma[amount]): its allowed range is (0, "
            "inf).\n");
  EXPECT_EQ(layout->parameters->indexOfParam(
                QovParameterManager::makeFlaggedStr("sigma", "amount")),
            -1);
  EXPECT_NEAR(returned(request("@EVAL\n")), normalScore(3.0), 1e-5);
  // A command that succeeds keeps it.
  QovLayoutDirectory::write("p.txt", "sigma[amount]: 2\n");
  EXPECT_NEAR(returned(request("@EVAL|p.txt\n")), normalScore(2.0), 1e-5);
  EXPECT_NEAR(returned(request("@EVAL\n")), normalScore(2.0), 1e-5);
}

TEST_F(EvaluationCommands, FailedEvaluationRepliesWhy) {
  load(failingLayout(), "time\tPw\tPw_obs\n2\t0\t50\n3\t0\t40\n5\t0\t30\n");
  ASSERT_EQ(layout->validity(), 2);
  EXPECT_EQ(request("@EVAL\n"),
            "@EVAL failed: Model vessel (oecd_308_A) refused its parameters "
            "at row #1.\n");
  EXPECT_NE(printed.find("[Warning]: Model vessel (oecd_308_A) refused its "
                         "parameters: "),
            std::string::npos)
      << printed;
}

// A refusal must not look like a perfect fit of 0.
TEST_F(EvaluationCommands, EvalOfDefectiveModelsFails) {
  load(layoutText(kTwoComparisons));
  QovDefectiveModel defective;
  layout->models.push_back(&defective);
  const std::string reply = request("@EVAL\n");
  layout->models.pop_back();
  EXPECT_EQ(reply,
            "@EVAL failed: qovtest_defective changes the value in input "
            "container inflow.\n");
  const std::string ending =
      "Verification failed.\n[Error]: Model layout contains defects.\n";
  ASSERT_GE(printed.size(), ending.size());
  EXPECT_EQ(printed.substr(printed.size() - ending.size()), ending);
}

// ---------------------------------------------------------------------------
// CAL

// amount = amount@0 + 2t meets obs2 exactly at amount@0 = 3.
TEST_F(EvaluationCommands, CalWritesTheCalibratedParameters) {
  load(layoutText("<evaluation method=\"NS\"><compare modelled=\"amount\" "
                  "measured=\"obs2\"/></evaluation>\n"
                  "<optimizer><nelder-mead maxnumrounds=\"20\"/>"
                  "</optimizer>\n"));
  EXPECT_EQ(request("@CAL|out.par\n"), "@CAL completed.\n");
  const std::map<std::string, double> values = readParameterFile("out.par");
  ASSERT_EQ(values.size(), 2u);
  ASSERT_EQ(values.count("amount@0"), 1u);
  EXPECT_NEAR(values.at("amount@0"), 3.0, 1e-3);
  EXPECT_EQ(values.count("mark"), 1u);
}

// The file holds every digit of the calibrated values: read back, they
// score exactly as the values the calibration left.
TEST_F(EvaluationCommands, CalResultReadBackScoresTheSameToTheLastDigit) {
  load(layoutText("<evaluation method=\"NS\"><compare modelled=\"amount\" "
                  "measured=\"obs\"/></evaluation>\n"
                  "<optimizer><nelder-mead maxnumrounds=\"20\"/>"
                  "</optimizer>\n"));
  EXPECT_EQ(request("@CAL|out.par\n"), "@CAL completed.\n");
  const double calibrated = layout->evaluate();
  ASSERT_TRUE(layout->loadParameters("out.par", false));
  EXPECT_EQ(layout->evaluate(), calibrated);
}

// With every optimiser off the start values would pass for a fit: CAL
// fails with the settings to change and writes nothing.
TEST_F(EvaluationCommands, CalWithoutASearchWritesNothing) {
  load(layoutText(kTwoComparisons +
                  "<optimizer><nelder-mead active=\"0\"/></optimizer>\n"));
  QovLayoutDirectory::write("start.par", "amount@0: 4.5\nmark: 42\n");
  EXPECT_EQ(request("@CAL|start.par|out.par\n"),
            "@CAL failed: CAL runs no search: <nelder-mead> is switched off "
            "and <particle-swarm> is switched off; to fit, set "
            "active=\"true\" in <nelder-mead> or set active=\"true\" in "
            "<particle-swarm>.\n");
  EXPECT_FALSE(QovLayoutDirectory::exists("out.par"));
}

TEST_F(EvaluationCommands, RefusedCalWritesNoParameterFile) {
  load(layoutText(kTwoComparisons));
  QovDefectiveModel defective;
  layout->models.push_back(&defective);
  const std::string reply = request("@CAL|out.par\n");
  layout->models.pop_back();
  EXPECT_EQ(reply,
            "@CAL failed: qovtest_defective changes the value in input "
            "container inflow.\n");
  EXPECT_FALSE(QovLayoutDirectory::exists("out.par"));
  EXPECT_NE(printed.find("[Error]: Model layout contains defects.\n"
                         "[Error]: The calibration was refused, so "
                         "\"out.par\" was not written.\n"),
            std::string::npos)
      << printed;
}

// ---------------------------------------------------------------------------
// SEQ_CAL and SEQ_INP

TEST_F(EvaluationCommands, SequentialCommandsWriteTheTable) {
  load(layoutText(kTwoComparisons +
                  "<optimizer><nelder-mead maxnumrounds=\"1\"/>"
                  "</optimizer>\n"),
       "time\tinflow\tamount\tobs\tobs2\tev\n"
       "0\t2\t-1\t5\t3\t0\n"
       "1\t2\t-1\t8\t5\t0\n"
       "2\t2\t-1\t9\t7\t0\n"
       "3\t2\t-1\t12\t9\t1\n"
       "4\t2\t-1\t13\t11\t1\n");
  EXPECT_EQ(request("@SEQ_CAL|ev|seq.txt\n"), "@SEQ_CAL completed.\n");
  const std::string header = firstLine("seq.txt");
  EXPECT_NE(header.find("Evaluation"), std::string::npos) << header;
  EXPECT_NE(header.find("amount@0"), std::string::npos) << header;

  // An unknown prior name means no prior.
  EXPECT_EQ(request("@SEQ_INP|ev|inflow|inp.txt|nosuchprior\n"),
            "@SEQ_INP completed.\n");
  EXPECT_NE(firstLine("inp.txt").find("inflow"), std::string::npos);
}

}  // namespace
