// Scores of real measurements only, on the example layout: a compared
// column that only a series file fills fails the commands that score, a
// model's values in a measured column stop the load, comparisons that
// score no row are told (and a table without measurements refuses the
// commands that score before any work), and "n.d." cells are named.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "case_name.h"
#include "e2e_support.h"

namespace {

const std::string kExamples =
    std::string(QOV_EXAMPLES_DIR) + "/water-sediment/";
const char kLayout[] = "oecd_308_A.xml";
const char kTable[] = "uba2014_pond.txt";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The 1-based line of text that holds part; 0 when none does.
int lineOf(const std::string& text, const std::string& part) {
  const size_t at = text.find(part);
  if (at == std::string::npos) return 0;
  int line = 1;
  for (size_t i = 0; i < at; ++i) line += text[i] == '\n' ? 1 : 0;
  return line;
}

// The table with every cell below the header of the named columns
// replaced by cell.
std::string withCells(const std::string& table,
                      const std::vector<std::string>& columns,
                      const std::string& cell) {
  const std::vector<std::string> lines = splitLines(table);
  const Table header = parseTable(lines.front());
  std::string text = lines.front() + "\n";
  for (size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (start <= lines[i].size()) {
      const size_t tab = std::min(lines[i].find('\t', start), lines[i].size());
      fields.push_back(lines[i].substr(start, tab - start));
      start = tab + 1;
    }
    for (size_t j = 0; j < fields.size() && j < header.names.size(); ++j) {
      for (const std::string& column : columns) {
        if (header.names[j] == column) fields[j] = cell;
      }
      text += (j > 0 ? "\t" : "") + fields[j];
    }
    text += "\n";
  }
  return text;
}

// One command and what it must print; "{k}" in a text stands for the line
// of the layout that holds the case's k-th needle.
struct Step {
  std::vector<std::string> arguments;  // after the layout
  int exitCode;
  std::vector<std::string> printed;
  const char* notWritten = nullptr;
  std::vector<std::string> notPrinted = {};
};

struct MeasurementCase {
  const char* name;
  // Replacements in the layout, in order.
  std::vector<std::pair<std::string, std::string>> layoutEdits;
  // Without the priors, a score is the likelihood alone.
  bool withoutPriors;
  // Columns of the table whose every cell becomes cell.
  std::vector<std::string> columns;
  std::string cell;
  std::vector<std::string> needles;
  std::vector<Step> steps;
  // Checks after the steps, on the directory.
  std::function<void(const ScratchDir&)> check;
};

void PrintTo(const MeasurementCase& c, std::ostream* os) { *os << c.name; }

std::string expand(std::string text, const std::string& layout,
                   const std::vector<std::string>& needles) {
  for (size_t k = 0; k < needles.size(); ++k) {
    const std::string token = "{" + std::to_string(k) + "}";
    for (size_t at = text.find(token); at != std::string::npos;
         at = text.find(token)) {
      text.replace(at, token.size(), std::to_string(lineOf(layout, needles[k])));
    }
  }
  return text;
}

const char kSeriesCause[] =
    "oecd_308_A.xml:{0} <compare> [measured] \"Xobs\" is filled only from "
    "the [srcseries] file \"xs.txt\", which only RUN_SAMPLE, DO_SERIES and "
    "DO_PRED_SERIES read, so ";
// Before any work: no model is checked.
std::string noMeasurementToScore(const std::string& command) {
  return "No <compare> has a measured value in the rows scored, so " +
         command + " has no measurement to score.\n";
}

std::string noMeasuredValue(const std::string& modelled) {
  return "[Warning]: <compare modelled=\"" + modelled + "\" measured=\"" +
         modelled + "_obs\"> scores no row: \"" + modelled +
         "_obs\" holds no measured value in rows 1 to 11 (the rows scored), "
         "so it adds nothing to the score.\n";
}

const MeasurementCase kCases[] = {
    // Only RUN_SAMPLE, DO_SERIES and DO_PRED_SERIES read series files:
    // the others would score the column's zeros.
    {"SeriesOnlyColumnFailsTheCommandsThatScore",
     {{"<column>Pw</column>",
       "<column>Pw</column>\n    <column srcseries=\"xs.txt\">Xobs</column>"},
      {"measured=\"Pw_obs\"", "measured=\"Xobs\""}},
     false,
     {},
     "",
     {"measured=\"Xobs\""},
     {{{"EVAL"},
       3,
       {std::string("[Error]: ") + kSeriesCause +
            "EVAL has no values of it to score.\n",
        std::string("Result: EVAL failed: ") + kSeriesCause +
            "EVAL has no values of it to score.\n"}},
      {{"CAL", "fit.txt"},
       3,
       {std::string("Result: CAL failed: ") + kSeriesCause +
        "CAL has no values of it to score.\n"},
       "fit.txt"},
      {{"MCMC", "s.txt", "20", "5"},
       3,
       {std::string("Result: MCMC failed: ") + kSeriesCause +
        "MCMC has no values of it to score.\n"},
       "s.txt"},
      {{"RUN", "out.txt"}, 0, {"Result: RUN completed.\n"}}},
     nullptr},
    {"ModelInTheMeasuredColumnStopsTheLoad",
     {{"  <initials>",
       "  <connection sourceobj=\"pond\" sourceport=\"Pw\" "
       "destdata=\"Pw_obs\"/>\n  <initials>"}},
     false,
     {},
     "",
     {"measured=\"Pw_obs\"", "destdata=\"Pw_obs\""},
     {{{"EVAL"},
       1,
       {"[Error]: oecd_308_A.xml:{0} <compare> [measured] \"Pw_obs\" holds "
        "the values of a model, not measurements: the <connection> on line "
        "{1} fills \"Pw_obs\" from \"Pw\" of the model \"pond\", so the "
        "comparison would score the model against itself; [measured] names "
        "the column of the measurements.\n",
        "Model setup is invalid to run.\n"}}},
     nullptr},
    // Followed back through a copy and a filter to the model.
    {"ModelThroughCopiesStopsTheLoad",
     {{"<column>Pw</column>", "<column>Pw</column>\n    <column>Y</column>"},
      {"  <initials>",
       "  <connection sourcedata=\"Pw\" destdata=\"Y\"/>\n"
       "  <filters><filter sourcedata=\"Y\" destdata=\"Mw_obs\" length=\"1\" "
       "center=\"0\" function=\"average\"/></filters>\n  <initials>"}},
     false,
     {},
     "",
     {"measured=\"Mw_obs\"", "destdata=\"Mw_obs\"", "destdata=\"Y\"",
      "destdata=\"Pw\""},
     {{{"EVAL"},
       1,
       {"[Error]: oecd_308_A.xml:{0} <compare> [measured] \"Mw_obs\" holds "
        "the values of a model, not measurements: the <filter> on line {1} "
        "fills \"Mw_obs\" from \"Y\", the <connection> on line {2} fills "
        "\"Y\" from \"Pw\", the <connection> on line {3} fills \"Pw\" from "
        "\"Pw\" of the model \"pond\", so the comparison would score the "
        "model against itself; [measured] names the column of the "
        "measurements.\n"}}},
     nullptr},
    // A copy of a real measurement is a measurement.
    {"CopiedMeasurementIsScored",
     {{"  <initials>",
       "  <connection sourcedata=\"Pw_obs\" destdata=\"Mw_obs\"/>\n"
       "  <initials>"}},
     false,
     {},
     "",
     {},
     {{{"EVAL"}, 0, {"Result: EVAL returned "}}},
     nullptr},
    // The other comparisons are scored as if Ms_obs were not compared:
    // sigma 3, 3, 2 for Pw, Mw and Ps (lambda_2 1 shifts both values
    // alike).
    {"ColumnWithoutMeasurementsIsTold",
     {},
     true,
     {"Ms_obs"},
     "NaN",
     {},
     {{{"RUN", "out.txt"}, 0, {}}, {{"EVAL"}, 0, {noMeasuredValue("Ms")}}},
     [](const ScratchDir& dir) {
       auto c = parseTable(dir.read("out.txt")).columns;
       ASSERT_EQ(c["Pw"].size(), 12u);
       const double expected = normalScore(c["Pw"], c["Pw_obs"], 3.0) +
                               normalScore(c["Mw"], c["Mw_obs"], 3.0) +
                               normalScore(c["Ps"], c["Ps_obs"], 2.0);
       const ProcessResult eval = runQovrun(dir, {kLayout, "EVAL"});
       EXPECT_NEAR(evalResult(eval), expected, 1e-5 * expected)
           << eval.output;
     }},
    // A modelled column that the data file fills with NaN only.
    {"ColumnWithoutModelledValuesIsTold",
     {{"modelled=\"Ms\"", "modelled=\"M1s_obs\""}},
     false,
     {"M1s_obs"},
     "NaN",
     {},
     {{{"EVAL"},
       0,
       {"[Warning]: <compare modelled=\"M1s_obs\" measured=\"Ms_obs\"> "
        "scores no row: \"M1s_obs\" holds no modelled value in any of the "
        "11 rows where \"Ms_obs\" holds a measurement: what fills "
        "\"M1s_obs\" (the data file, a copied column, a <filter> or a "
        "<script>) leaves NaN there, so it adds nothing to the score.\n",
        "Result: EVAL returned "}}},
     nullptr},
    // The priors alone would be scored, and fitted: each command that
    // scores is refused before any work.
    {"TableWithoutMeasurementsFails",
     {},
     false,
     {"Pw_obs", "Ps_obs", "Mw_obs", "Ms_obs", "M1w_obs", "M1s_obs",
      "Ptot_obs"},
     "NaN",
     {},
     {{{"EVAL"},
       3,
       {noMeasuredValue("Pw"), noMeasuredValue("Mw"), noMeasuredValue("Ps"),
        noMeasuredValue("Ms"), "[Error]: " + noMeasurementToScore("EVAL"),
        "Result: EVAL failed: " + noMeasurementToScore("EVAL")},
       nullptr,
       {"Diagnosing models"}},
      {{"CAL", "fit.txt"},
       3,
       {"Result: CAL failed: " + noMeasurementToScore("CAL")},
       "fit.txt",
       {"Diagnosing models"}},
      {{"SEQ_CAL", "time", "seq.txt"},
       3,
       {"Result: SEQ_CAL failed: " + noMeasurementToScore("SEQ_CAL")},
       "seq.txt",
       {"Diagnosing models"}},
      {{"MCMC", "s.txt", "20", "5"},
       3,
       {"Result: MCMC failed: " + noMeasurementToScore("MCMC")},
       "s.txt",
       {"Diagnosing models"}}},
     nullptr},
    // Not detected is read as missing, and told with the guide's advice.
    {"NotDetectedCellsAreNamed",
     {},
     false,
     {"Ms_obs"},
     "n.d.",
     {},
     {{{"EVAL"},
       0,
       {"[Warning]: Data file \"uba2014_pond.txt\": 12 fields are no number "
        "and are read as missing values: \"n.d.\" 12 times (first at line 2, "
        "column \"Ms_obs\"). They are "
        "\"n.d.\" (not detected), which says the value lies below the "
        "detection limit, not that it was not measured: see \"Values below "
        "the limit of quantification\" in docs/guide.md.\n",
        noMeasuredValue("Ms"), "Result: EVAL returned "}}},
     nullptr},
};

class RealMeasurements : public testing::TestWithParam<MeasurementCase> {
 protected:
  ScratchDir dir;
};

TEST_P(RealMeasurements, CommandsScoreOnlyMeasurements) {
  const MeasurementCase& c = GetParam();
  copyExample(dir, kExamples, kLayout);
  std::string layout = dir.read(kLayout);
  for (const auto& edit : c.layoutEdits) {
    ASSERT_TRUE(replaceFirst(&layout, edit.first, edit.second)) << edit.first;
  }
  if (c.withoutPriors) {
    for (const char* prior :
         {"rate_prior", "sorption_prior", "diffusion_prior"}) {
      while (replaceFirst(&layout,
                          " distribution=\"" + std::string(prior) + "\"", "")) {
      }
    }
  }
  dir.write(kLayout, layout);
  if (!c.columns.empty())
    dir.write(kTable, withCells(dir.read(kTable), c.columns, c.cell));
  dir.write("xs.txt", "1\t2\t3\n");
  for (const Step& step : c.steps) {
    std::vector<std::string> arguments = {kLayout};
    arguments.insert(arguments.end(), step.arguments.begin(),
                     step.arguments.end());
    const ProcessResult result = runQovrun(dir, arguments);
    EXPECT_EQ(result.exitCode, step.exitCode)
        << step.arguments.front() << "\n" << result.output;
    for (const std::string& text : step.printed) {
      EXPECT_TRUE(contains(result.output, expand(text, layout, c.needles)))
          << expand(text, layout, c.needles) << "\n---\n" << result.output;
    }
    if (step.notWritten != nullptr) {
      EXPECT_FALSE(dir.exists(step.notWritten));
    }
    for (const std::string& text : step.notPrinted) {
      EXPECT_FALSE(contains(result.output, text)) << text;
    }
  }
  if (c.check) c.check(dir);
}

INSTANTIATE_TEST_SUITE_P(Cases, RealMeasurements, testing::ValuesIn(kCases),
                         qovtest::CaseName());

}  // namespace
