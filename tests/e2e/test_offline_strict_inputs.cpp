// Inputs that used to pass with a different result: text files with a
// byte-order mark, values read as missing without a word, tables whose times
// run backwards or whose texts hold control characters, parameter files
// with blanks inside a value, a name given twice or a million faulty lines,
// names a <parameters> file cannot reach, a burn-in as long as the sample,
// a proposal flag that is no number, the usual help options, and particle
// swarms started together.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

const std::string kData = std::string(QOV_E2E_DATA_DIR) + "/";
const char kLayout[] = "oecd_308_A_evaluation.xml";
const char kTable[] = "uba2014_pond.txt";
const char kMark[] = "\xEF\xBB\xBF";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The "Result: " line of an offline command.
std::string resultLine(const ProcessResult& result) {
  for (const std::string& line : splitLines(result.output)) {
    if (line.rfind("Result: ", 0) == 0) return line;
  }
  return "";
}

class StrictInputs : public testing::Test {
 protected:
  void SetUp() override { copyExample(dir, kData, kLayout); }

  // The EVAL line of the layout with the arguments after EVAL.
  std::string eval(const std::vector<std::string>& arguments = {}) {
    std::vector<std::string> all = {kLayout, "EVAL"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    const ProcessResult result = runQovrun(dir, all);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return resultLine(result);
  }

  ScratchDir dir;
};

// ---------------------------------------------------------------------------
// A UTF-8 byte-order mark, as spreadsheets write it, is skipped in every
// text input: the scores and reports equal those without it.

TEST_F(StrictInputs, ByteOrderMarkOfTheDataTableIsSkipped) {
  const std::string plain = eval();
  dir.write(kTable, kMark + dir.read(kTable));
  EXPECT_EQ(eval(), plain);
}

TEST_F(StrictInputs, ByteOrderMarkOfAParameterFileIsSkipped) {
  const std::string plain = eval();
  dir.write("p.txt", "kwpm: 0.35\n");
  const std::string loaded = eval({"p.txt"});
  EXPECT_NE(loaded, plain);
  dir.write("p.txt", std::string(kMark) + "kwpm: 0.35\n");
  EXPECT_EQ(eval({"p.txt"}), loaded);
}

TEST_F(StrictInputs, ByteOrderMarkOfASeriesFileIsSkipped) {
  const std::string plain = eval();
  // The measured parent, read from a series file at every run.
  const Table table = parseTable(dir.read(kTable));
  std::string values;
  for (double value : table.columns.at("Pw_obs")) {
    values += (values.empty() ? "" : "\t") + std::to_string(value);
  }
  std::string layout = dir.read(kLayout);
  ASSERT_TRUE(replaceFirst(&layout, "<column>Pw</column>",
                           "<column srcseries=\"obs.txt\">Pw_obs</column>\n"
                           "    <column>Pw</column>"));
  dir.write(kLayout, layout);
  dir.write("obs.txt", values + "\n");
  const std::string fromSeries = eval();
  EXPECT_EQ(fromSeries, plain);
  dir.write("obs.txt", kMark + values + "\n");
  EXPECT_EQ(eval(), fromSeries);
}

TEST_F(StrictInputs, ByteOrderMarkOfASampleIsSkipped) {
  dir.write("s.txt", exampleSampleText());
  ASSERT_EQ(runQovrun(dir, {kLayout, "SAMPLE_HIST", "s.txt", "h1.txt", "0"})
                .exitCode,
            0);
  dir.write("s.txt", kMark + exampleSampleText());
  const ProcessResult result =
      runQovrun(dir, {kLayout, "SAMPLE_HIST", "s.txt", "h2.txt", "0"});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(dir.read("h2.txt"), dir.read("h1.txt"));
  EXPECT_FALSE(dir.read("h1.txt").empty());
}

// A sampler killed while writing leaves its last line short: an analysis
// skips that line with a warning; a short line anywhere else refuses the
// sample.
TEST_F(StrictInputs, OnlyTheCutLastLineOfASampleIsSkipped) {
  const std::string sample = exampleSampleText();
  dir.write("whole.txt", sample);
  ASSERT_EQ(
      runQovrun(dir, {kLayout, "SAMPLE_HIST", "whole.txt", "h1.txt", "0"})
          .exitCode,
      0);
  dir.write("cut.txt", sample + "3\t0.6\t0.05");
  const ProcessResult cut =
      runQovrun(dir, {kLayout, "SAMPLE_HIST", "cut.txt", "h2.txt", "0"});
  EXPECT_EQ(cut.exitCode, 0) << cut.output;
  EXPECT_TRUE(contains(cut.output,
                       "[Warning]: Data file \"cut.txt\" line 5 has 3 of 16 "
                       "fields: the last line of a sample cut short, "
                       "skipped.\n"))
      << cut.output;
  EXPECT_EQ(dir.read("h2.txt"), dir.read("h1.txt"));

  dir.write("inside.txt", sample.substr(0, sample.find('\n') + 1) +
                              "0\t0.3\n" + sample.substr(sample.find('\n') + 1));
  const ProcessResult inside =
      runQovrun(dir, {kLayout, "SAMPLE_HIST", "inside.txt", "h3.txt", "0"});
  EXPECT_EQ(inside.exitCode, 3) << inside.output;
  EXPECT_TRUE(contains(inside.output,
                       "[Error]: Data file \"inside.txt\" line 2 has 2 "
                       "fields instead of the header's 16"))
      << inside.output;
  EXPECT_FALSE(dir.exists("h3.txt"));
}

// ---------------------------------------------------------------------------
// Values read as missing that are none of the usual markers are named, so
// that censored values are seen, and "n.d." with them, as not detected is
// not unmeasured; the run goes on without them.

TEST_F(StrictInputs, UnusualMissingValuesAreNamedInOneWarning) {
  std::string table = dir.read(kTable);
  ASSERT_TRUE(replaceFirst(&table, "\t97.7\t", "\t<0.1\t"));
  ASSERT_TRUE(replaceFirst(&table, "\t60.5\t", "\tO.5\t"));
  ASSERT_TRUE(replaceFirst(&table, "\t53.8\t", "\tn.d.\t"));
  dir.write(kTable, table);
  const ProcessResult result = runQovrun(dir, {kLayout, "EVAL"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(contains(
      result.output,
      "[Warning]: Data file \"uba2014_pond.txt\": 3 fields are no number "
      "and are read as missing values: \"<0.1\" once (line 3, column "
      "\"Pw_obs\"), \"O.5\" once (line 4, column \"Pw_obs\"), \"n.d.\" "
      "once (line 5, column \"Pw_obs\"). 1 of them is \"n.d.\" (not detected), which says the value lies below the "
      "detection limit, not that it was not measured: see \"Values below "
      "the limit of quantification\" in docs/guide.md.\n"))
      << result.output;
}

// What a table holds that would mislead: times that run backwards and a
// column name with a control character refuse the layout where it loads,
// naming the line or the field; a cell that would rewrite the console is
// echoed escaped. No control byte reaches the console raw.
struct TableTextCase {
  const char* name;
  std::string from;  // in the table
  std::string to;
  int exitCode;
  std::string line;  // a line of the output
};

void PrintTo(const TableTextCase& c, std::ostream* out) { *out << c.name; }

class TableTexts : public testing::TestWithParam<TableTextCase> {
 protected:
  void SetUp() override { copyExample(dir, kData, kLayout); }
  ScratchDir dir;
};

TEST_P(TableTexts, AreRefusedOrEchoedEscaped) {
  const TableTextCase& c = GetParam();
  std::string table = dir.read(kTable);
  ASSERT_TRUE(replaceFirst(&table, c.from, c.to));
  dir.write(kTable, table);
  const ProcessResult result = runQovrun(dir, {kLayout, "EVAL"});
  EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
  const std::vector<std::string> lines = splitLines(result.output);
  EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end())
      << result.output;
  for (const char raw : {'\x1b', '\x07', '\r', '\x85'})
    EXPECT_EQ(result.output.find(raw), std::string::npos) << result.output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TableTexts,
    testing::Values(
        TableTextCase{"TimesThatRunBackwards", "\n8\t5.2\t", "\n1\t5.2\t", 1,
                      "[Error]: Data file \"uba2014_pond.txt\" line 6, time "
                      "column \"time\": the time 1 lies before the time 2 of "
                      "line 5: the times of a table must not decrease."},
        TableTextCase{"ControlCharacterInAColumnName", "Ps_obs",
                      "Ps_obs\x1b]0;x\x07", 1,
                      "[Error]: oecd_308_A_evaluation.xml:8 Data table could "
                      "not be initialized from file \"uba2014_pond.txt\": "
                      "its header field 3 holds the control character 0x1b "
                      "after \"Ps_obs\": a column name holds no control "
                      "characters."},
        TableTextCase{"CellThatWouldRewriteTheConsole", "\t60.5\t",
                      "\tn.d.\x1b[2J\r\x85\t", 0,
                      "[Warning]: Data file \"uba2014_pond.txt\": 1 field is "
                      "no number and is read as missing value: "
                      "\"n.d.\\x1b[2J\\r\\x85\" once (line 4, column "
                      "\"Pw_obs\")."}),
    [](const testing::TestParamInfo<TableTextCase>& info) {
      return std::string(info.param.name);
    });

// ---------------------------------------------------------------------------
// Parameter files: one number per value, and a name given twice is told.

TEST_F(StrictInputs, ValueWithABlankInsideIsRefused) {
  dir.write("p.txt", "kspm: 0.05\nkwpm: 0.1 4\n");
  const ProcessResult result = runQovrun(dir, {kLayout, "EVAL", "p.txt"});
  EXPECT_EQ(result.exitCode, 3) << result.output;
  EXPECT_TRUE(contains(result.output,
                       "[Error]: p.txt:2: the value of the parameter kwpm is "
                       "not a number: \"0.1 4\" has the text \"4\" after its "
                       "number.\n"))
      << result.output;
  EXPECT_FALSE(contains(result.output, "Diagnosing models"));
}

TEST_F(StrictInputs, NameGivenTwiceIsToldAndTheLaterValueTaken) {
  dir.write("once.txt", "kwpm: 0.4\n");
  const std::string once = eval({"once.txt"});
  dir.write("twice.txt", "kwpm: 0.3\nkspm: 0.05\nkwpm: 0.4\n");
  const ProcessResult result = runQovrun(dir, {kLayout, "EVAL", "twice.txt"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(contains(result.output,
                       "[Warning]: twice.txt:3: kwpm is given again; its "
                       "value from line 3 replaces that of line 1.\n"))
      << result.output;
  EXPECT_EQ(resultLine(result), once);
}

// A parameter file of up to a million faulty lines names ten of a kind and
// counts the rest, as unreadable lines are counted.
struct ManyLinesCase {
  const char* name;
  int count;
  const char* line;  // with N for the line's number
  int exitCode;
  std::string summary;
};

void PrintTo(const ManyLinesCase& c, std::ostream* out) { *out << c.name; }

class ManyLines : public testing::TestWithParam<ManyLinesCase> {
 protected:
  void SetUp() override { copyExample(dir, kData, kLayout); }
  ScratchDir dir;
};

TEST_P(ManyLines, AreCountedAfterTheFirstTen) {
  const ManyLinesCase& c = GetParam();
  const std::string pattern = c.line;
  const size_t n = pattern.find('N');
  std::string text;
  text.reserve(static_cast<size_t>(c.count) * (pattern.size() + 8));
  for (int i = 1; i <= c.count; ++i) {
    if (n == std::string::npos) {
      text += pattern;
    } else {
      text.append(pattern, 0, n);
      text += std::to_string(i);
      text.append(pattern, n + 1, std::string::npos);
    }
    text += '\n';
  }
  dir.write("p.txt", text);
  const ProcessResult result = runQovrun(dir, {kLayout, "EVAL", "p.txt"});
  EXPECT_EQ(result.exitCode, c.exitCode) << result.output.substr(0, 4000);
  const std::vector<std::string> lines = splitLines(result.output);
  EXPECT_NE(std::find(lines.begin(), lines.end(), c.summary), lines.end())
      << result.output.substr(0, 4000);
  EXPECT_LT(lines.size(), 40u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ManyLines,
    testing::Values(
        ManyLinesCase{"UnknownNames", 1000000, "zzN: 1", 3,
                      "[Error]: p.txt: 999990 more lines name what nothing of "
                      "the layout reads."},
        ManyLinesCase{"UnknownDomains", 20000, "kwpm[N]: 1", 3,
                      "[Error]: p.txt: 19990 more lines name what nothing of "
                      "the layout reads."},
        ManyLinesCase{"NoParameterLines", 20000, "line N", 3,
                      "[Error]: p.txt: 19990 more lines are not parameter "
                      "lines."},
        ManyLinesCase{"OneNameAgain", 20000, "kwpm: 0.3", 0,
                      "[Warning]: p.txt: 19989 more lines give a name again; "
                      "the last value of each name is taken."}),
    [](const testing::TestParamInfo<ManyLinesCase>& info) {
      return std::string(info.param.name);
    });

// The proposal flag of MCMC is a number like the others: a word is refused
// before any work, not read as 0.
TEST_F(StrictInputs, ProposalFlagThatIsNoNumberIsRefused) {
  dir.write("p.txt", "kwpm: 0.35\n");
  for (const char* flag : {"yes", "1x"}) {
    const ProcessResult result =
        runQovrun(dir, {kLayout, "MCMC", "s.txt", "10", "2", "p.txt", flag});
    EXPECT_EQ(result.exitCode, 2) << result.output;
    EXPECT_EQ(resultLine(result),
              std::string("Result: Proposal flag is not a valid number. \"") +
                  flag +
                  "\" is not a whole number: 1 loads the proposal matrix, 0 "
                  "does not.")
        << result.output;
    EXPECT_FALSE(dir.exists("s.txt"));
  }
}

// The file of <parameters src> follows the layout's rule: every name
// reaches something.
TEST_F(StrictInputs, ParametersFileNameThatReachesNothingStopsTheLayout) {
  std::string layout = dir.read(kLayout);
  ASSERT_TRUE(eraseBlock(&layout, "parameters"));
  ASSERT_TRUE(replaceFirst(&layout, "  <connection",
                           "  <parameters src=\"start.txt\"/>\n  <connection"));
  dir.write(kLayout, layout);
  dir.write("start.txt", "kwpm: 0.3\nkwmp: 0.3\nZs[A]: 2.5\n");
  const ProcessResult result = runQovrun(dir, {kLayout, "EVAL"});
  EXPECT_EQ(result.exitCode, 1) << result.output;
  EXPECT_TRUE(contains(result.output,
                       "<parameters> [src] start.txt:2: kwmp reaches "
                       "nothing: no model, variable or error model reads "
                       "\"kwmp\"."))
      << result.output;
  EXPECT_TRUE(contains(result.output,
                       "<parameters> [src] start.txt:3: Zs[A] reaches "
                       "nothing: no model or comparison that reads Zs "
                       "carries the domain \"A\"; Zs takes no domain "
                       "here.\n"))
      << result.output;
  EXPECT_FALSE(dir.exists("model_layout.dot"));
}

// ---------------------------------------------------------------------------
// Arguments

// Every row would be burn-in: refused before anything runs.
TEST_F(StrictInputs, BurnInNotBelowTheRowsIsRefused) {
  for (const char* command : {"MCMC", "MCMC_HAARIO"}) {
    for (const char* burnIn : {"10", "11"}) {
      const ProcessResult result =
          runQovrun(dir, {kLayout, command, "s.txt", "10", burnIn});
      EXPECT_EQ(result.exitCode, 2) << command << "\n" << result.output;
      // The reply names the rule; the console does not repeat it.
      EXPECT_TRUE(contains(result.output,
                           "Result: Burn-in length is not a valid number. "
                           "The burn-in of " + std::string(burnIn) +
                               " rows is not below the 10 rows of the "
                               "sample: no row would follow it.\n"))
          << result.output;
      EXPECT_FALSE(contains(result.output, "[Error]")) << result.output;
      EXPECT_FALSE(contains(result.output, "Markov-chain"));
      EXPECT_FALSE(dir.exists("s.txt"));
      EXPECT_FALSE(dir.exists("s.txt.partial"));
    }
  }
}

TEST_F(StrictInputs, HelpOptionsPrintTheUsage) {
  for (const char* option : {"--help", "-h"}) {
    const ProcessResult result = runQovrun(dir, {option});
    EXPECT_EQ(result.exitCode, 0) << option << "\n" << result.output;
    EXPECT_TRUE(contains(result.output, "Usage:")) << result.output;
    EXPECT_TRUE(contains(result.output, "MCMC - Run Markov chain Monte Carlo"))
        << result.output;
    EXPECT_FALSE(contains(result.output, "XML")) << result.output;
  }
  EXPECT_FALSE(dir.exists("model_layout.dot"));
}

// ---------------------------------------------------------------------------
// Swarms started in the same second search differently: their seeds mix the
// microseconds and the process id.

// Removes the limits of every parameter but kwpm: the swarm then searches
// near the start values, where its draws find better points.
std::string withLimitsOfKwpmOnly(std::string layout) {
  for (size_t at = layout.find(" min=\""); at != std::string::npos;
       at = layout.find(" min=\"", at)) {
    const size_t lineStart = layout.rfind('\n', at);
    if (layout.compare(layout.find('"', lineStart) + 1, 4, "kwpm") == 0) {
      ++at;
      continue;
    }
    const size_t max = layout.find(" max=\"", at);
    layout.erase(at, layout.find('"', max + 6) + 1 - at);
  }
  return layout;
}

TEST(ParticleSwarm, CalibrationsStartedTogetherDiffer) {
  ScratchDir first;
  ScratchDir second;
  for (const ScratchDir* dir : {&first, &second}) {
    copyExample(*dir, kData, kLayout);
    std::string layout = withLimitsOfKwpmOnly(dir->read(kLayout));
    // A poor start, so that the swarm's draws decide where it ends.
    ASSERT_TRUE(replaceFirst(&layout, "name=\"kwpm\" value=\"0.3\"",
                             "name=\"kwpm\" value=\"4.5\""));
    ASSERT_TRUE(replaceFirst(&layout, "<nelder-mead maxnumrounds=\"2\"/>",
                             "<nelder-mead active=\"0\"/>\n"
                             "    <particle-swarm active=\"1\" size=\"10\" "
                             "maxnumrounds=\"6\" idlerounds=\"6\"/>"));
    dir->write(kLayout, layout);
  }
  const pid_t a = startQovrun(first, {kLayout, "CAL", "cal.txt"});
  const pid_t b = startQovrun(second, {kLayout, "CAL", "cal.txt"});
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_EQ(reap(a), 0) << first.read("server.log");
  EXPECT_EQ(reap(b), 0) << second.read("server.log");
  ASSERT_TRUE(contains(first.read("server.log"), "PSO #5"))
      << first.read("server.log");
  ASSERT_FALSE(first.read("cal.txt").empty());
  EXPECT_NE(first.read("cal.txt"), second.read("cal.txt"));
}

}  // namespace
