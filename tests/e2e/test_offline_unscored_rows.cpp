// Rows that a command scores: an evaluation in which no comparison scores
// a row fails on its own, whatever the evaluations before it gave, so a
// search or a chain never takes a score that fits no measurement; what is
// told about it comes once per command. A table that cannot be read is
// one error.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "text_search.h"
#include "case_name.h"
#include "e2e_support.h"

namespace {

using qovtest::occurrences;

const std::string kData = std::string(QOV_E2E_DATA_DIR) + "/";
const std::string kExamples =
    std::string(QOV_EXAMPLES_DIR) + "/water-sediment/";
const char kPond[] = "sequential_pond.xml";
const char kPondTable[] = "sequential_pond.txt";
const char kExample[] = "oecd_308_A.xml";
const char kExampleTable[] = "uba2014_pond.txt";

// After the run the script leaves the modelled Pw NaN on every row where
// kwpm lies below 0.22. The fit of kwpm is 0.232, the layout starts from
// 0.3: a search or a chain from there meets values below 0.22, where a
// score of no row would be 0 and beat every fit.
const char kEmptyingScript[] =
    "BEGIN { FS = OFS = \"\\t\" }\n"
    "FNR == NR { if ($1 ~ /^kwpm:/) { sub(/^kwpm:[ ]*/, \"\"); k = $0 + 0 }; "
    "next }\n"
    "FNR == 1 { for (i = 1; i <= NF; ++i) if ($i == \"Pw\") c = i }\n"
    "FNR > 1 && k < 0.22 { $c = \"NaN\" }\n"
    "{ print }\n";
const double kEmptyBelow = 0.22;

const char kNoRowWarning[] =
    "[Warning]: At some parameter values no <compare> scores a row: each "
    "such evaluation fails, as its score would fit no measurement.\n";
const char kNoModelledPw[] =
    "[Warning]: <compare modelled=\"Pw\" measured=\"Pw_obs\"> scores no row: "
    "\"Pw\" holds no modelled value in any of the 3 rows where \"Pw_obs\" "
    "holds a measurement: what fills \"Pw\" (the data file, a copied column, "
    "a <filter> or a <script>) leaves NaN there, so it adds nothing to the "
    "score.\n";
const char kNoRowCause[] =
    "no <compare> scores a row: each lacks a measured or a modelled value in "
    "every row scored, so the score would fit no measurement";

// The values of kwpm in a parameter file or in a sample's column.
std::vector<double> kwpmValues(const ScratchDir& dir, const std::string& file,
                               bool sample) {
  if (sample) return parseTable(dir.read(file)).columns["kwpm"];
  std::vector<double> values;
  for (const std::string& line : splitLines(dir.read(file))) {
    if (line.rfind("kwpm:", 0) == 0) values.push_back(std::stod(line.substr(5)));
  }
  return values;
}

struct ScoredRowsCase {
  const char* name;
  bool emptyingScript;
  int measuredRowToNaN;  // -1: none
  std::vector<std::pair<std::string, std::string>> files;  // name, text
  std::vector<std::string> command;
  int exitCode;
  std::vector<std::string> toldOnce;  // each printed exactly once
  std::string lastLine;
  // The file whose kwpm values must all lie where rows are scored.
  const char* fitted;
  bool sample;
};

void PrintTo(const ScoredRowsCase& c, std::ostream* os) { *os << c.name; }

class ScoredRows : public testing::TestWithParam<ScoredRowsCase> {};

TEST_P(ScoredRows, EachEvaluationIsJudgedOnItsOwn) {
  const ScoredRowsCase& c = GetParam();
  ScratchDir dir;
  dir.copyIn(kData + kPond);
  dir.copyIn(kData + kPondTable);
  if (c.emptyingScript) {
    std::string layout = dir.read(kPond);
    ASSERT_TRUE(replaceFirst(
        &layout, "</layout>",
        "  <script command=\"awk -f empty.awk p.txt in.txt > out.txt\" "
        "phase=\"post\" inputtable=\"in.txt\" outputtable=\"out.txt\" "
        "inputparams=\"p.txt\" order=\"1\"/>\n</layout>"));
    dir.write(kPond, layout);
    dir.write("empty.awk", kEmptyingScript);
  }
  if (c.measuredRowToNaN >= 0) {
    std::vector<std::string> lines = splitLines(dir.read(kPondTable));
    std::string& line = lines[c.measuredRowToNaN + 1];
    line = line.substr(0, line.rfind('\t')) + "\tNaN";
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    dir.write(kPondTable, text);
  }
  for (const auto& file : c.files) dir.write(file.first, file.second);

  std::vector<std::string> arguments = {kPond};
  arguments.insert(arguments.end(), c.command.begin(), c.command.end());
  const ProcessResult result = runQovrun(dir, arguments);
  ASSERT_EQ(result.exitCode, c.exitCode) << result.output;
  for (const std::string& text : c.toldOnce)
    EXPECT_EQ(occurrences(result.output, text), 1u)
        << text << "\n---\n" << result.output;
  EXPECT_NE(result.output.find(c.lastLine), std::string::npos)
      << c.lastLine << "\n---\n" << result.output;
  if (c.fitted != nullptr) {
    const std::vector<double> values = kwpmValues(dir, c.fitted, c.sample);
    ASSERT_FALSE(values.empty()) << dir.read(c.fitted);
    for (const double value : values) EXPECT_GE(value, kEmptyBelow);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScoredRows,
    testing::Values(
        // The search meets values that score no row and leaves them.
        ScoredRowsCase{"CalibrationKeepsToScoredRows",
                       true,
                       -1,
                       {},
                       {"CAL", "fit.txt"},
                       0,
                       {kNoModelledPw, kNoRowWarning},
                       "Result: CAL completed.\n",
                       "fit.txt",
                       false},
        // Proposals that score no row are rejected, as any that fails.
        ScoredRowsCase{"ChainKeepsToScoredRows",
                       true,
                       -1,
                       {},
                       {"MCMC", "s.txt", "20", "5"},
                       0,
                       {kNoModelledPw, kNoRowWarning},
                       "Result: MCMC completed.\n",
                       "s.txt",
                       true},
        // A start that scores no row is a failed start like any other.
        ScoredRowsCase{"CalibrationFromAStartThatScoresNoRow",
                       true,
                       -1,
                       {{"start.txt", "kwpm: 0.1\n"}},
                       {"CAL", "start.txt", "fit.txt"},
                       3,
                       {kNoModelledPw},
                       std::string("Result: CAL failed: The start values "
                                   "cannot be evaluated (") +
                           kNoRowCause +
                           "); the calibration was not started.\n",
                       nullptr,
                       false},
        // The second segment (rows 2 to 5) holds no measurement once row 3
        // loses its own: it cannot be calibrated, and the procedure says so
        // instead of fitting it to nothing.
        ScoredRowsCase{"SegmentWithoutMeasurement",
                       false,
                       3,
                       {},
                       {"SEQ_CAL", "app", "out.txt"},
                       3,
                       {"[Warning]: <compare modelled=\"Pw\" "
                        "measured=\"Pw_obs\"> scores no row: \"Pw_obs\" holds "
                        "no measured value in rows 3 to 5 (the rows scored), "
                        "so it adds nothing to the score.\n",
                        "[Error]: The segment from row #2 to #5 could not be "
                        "calibrated, so the procedure stopped there.\n"},
                       std::string("[Error]: The start values cannot be "
                                   "evaluated (") +
                           kNoRowCause +
                           "); the calibration was not started.\n",
                       nullptr,
                       false}),
    qovtest::CaseName());

// ---- Warnings given once per command ----

struct OnceCase {
  const char* name;
  std::string evaluation;  // replaces the example's <evaluation>
  std::function<void(const ScratchDir&)> prepare;
  std::vector<std::string> command;
  std::string warning;
};

void PrintTo(const OnceCase& c, std::ostream* os) { *os << c.name; }

class WarnedOncePerCommand : public testing::TestWithParam<OnceCase> {};

TEST_P(WarnedOncePerCommand, HoweverManyComparisonsAndEvaluations) {
  const OnceCase& c = GetParam();
  ScratchDir dir;
  copyExample(dir, kExamples, kExample);
  std::string layout = dir.read(kExample);
  ASSERT_TRUE(eraseBlock(&layout, "evaluation"));
  ASSERT_TRUE(replaceFirst(&layout, "  <solver",
                           c.evaluation +
                               "  <optimizer><nelder-mead maxnumrounds=\"1\"/>"
                               "</optimizer>\n  <solver"));
  dir.write(kExample, layout);
  c.prepare(dir);
  std::vector<std::string> arguments = {kExample};
  arguments.insert(arguments.end(), c.command.begin(), c.command.end());
  const ProcessResult result = runQovrun(dir, arguments);
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(occurrences(result.output, c.warning), 1u)
      << c.warning << "\n---\n" << result.output;
}

const char kOscillators[] =
    "  <evaluation method=\"Oscillator\">\n"
    "    <compare modelled=\"Pw\" measured=\"Pw_obs\"/>\n"
    "    <compare modelled=\"Mw\" measured=\"Mw_obs\"/>\n"
    "    <compare modelled=\"Ps\" measured=\"Ps_obs\"/>\n"
    "    <compare modelled=\"Ms\" measured=\"Ms_obs\"/>\n"
    "  </evaluation>\n";
const char kBias[] =
    "  <evaluation method=\"BIAS\">\n"
    "    <compare modelled=\"Pw\" measured=\"Pw_obs\"><settings><beta>1"
    "</beta><driver>time</driver></settings></compare>\n"
    "  </evaluation>\n";

void debugFileIsADirectory(const ScratchDir& dir) {
  ASSERT_EQ(mkdir(dir.file("eval_debug.txt").c_str(), 0755), 0);
}

// Pw_obs of row 4 (day 8) missing: rows 5 and 6 still hold a measurement,
// rows 7 to 11 none.
void gapInPw(const ScratchDir& dir) {
  std::vector<std::string> lines = splitLines(dir.read(kExampleTable));
  std::string& line = lines[5];
  const size_t tab = line.find('\t');
  line = line.substr(0, tab + 1) + "NaN" + line.substr(line.find('\t', tab + 1));
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  dir.write(kExampleTable, text);
}

const char kDebugWarning[] =
    "[Warning]: Could not write \"eval_debug.txt\": Is a directory.\n";
const char kBiasWarning[] =
    "[Warning]: The error model \"BIAS\" for Pw scores only the rows up to "
    "the first without both a measured and a modelled value (row 4; the "
    "rows scored begin at row 1): the 2 measured values of \"Pw_obs\" from "
    "row 4 on are left unscored.\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, WarnedOncePerCommand,
    testing::Values(
        OnceCase{"DebugFileOnEvaluation", kOscillators, debugFileIsADirectory,
                 {"EVAL"}, kDebugWarning},
        OnceCase{"DebugFileOnCalibration", kOscillators,
                 debugFileIsADirectory, {"CAL", "fit.txt"}, kDebugWarning},
        OnceCase{"BiasGapOnEvaluation", kBias, gapInPw, {"EVAL"},
                 kBiasWarning},
        OnceCase{"BiasGapOnCalibration", kBias, gapInPw, {"CAL", "fit.txt"},
                 kBiasWarning}),
    qovtest::CaseName());

// ---- A table that cannot be read ----

// Its error is the only one: the error-model settings among the parameters
// are not blamed for reaching nothing.
TEST(UnreadableTable, IsTheOnlyError) {
  ScratchDir dir;
  copyExample(dir, kExamples, kExample);
  std::string layout = dir.read(kExample);
  ASSERT_TRUE(replaceFirst(
      &layout, "  <parameters>\n",
      "  <parameters>\n"
      "    <parameter name=\"sigma\" domain=\"Pw\" value=\"3\"/>\n"
      "    <parameter name=\"lambda_2\" value=\"1\"/>\n"));
  dir.write(kExample, layout);
  std::string table = dir.read(kExampleTable);
  ASSERT_TRUE(replaceFirst(&table, "Ms_obs", "Pw_obs"));
  dir.write(kExampleTable, table);

  const ProcessResult result = runQovrun(dir, {kExample, "EVAL"});
  EXPECT_EQ(result.exitCode, 1) << result.output;
  EXPECT_EQ(occurrences(result.output, "[Error]: "), 1u) << result.output;
  EXPECT_NE(result.output.find("[Error]: oecd_308_A.xml:18 Data table could "
                               "not be initialized from file "
                               "\"uba2014_pond.txt\": its header names the "
                               "column \"Pw_obs\" twice"),
            std::string::npos)
      << result.output;
}

}  // namespace
