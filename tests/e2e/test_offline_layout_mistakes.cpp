// A layout with a mistake does not run: every mistake is named with what
// would be valid, qovrun exits 1 before any command, writes nothing, and
// without a command it does not start serving.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "case_name.h"
#include "e2e_support.h"

namespace {

// Directory holding the example layout and its data table; the trailing slash lets a file name
// follow it directly.
const std::string kData = std::string(QOV_E2E_DATA_DIR) + "/";
// The example layout every case starts from; its name is also the prefix at() and warnedAt() put
// into each expected message, so renaming it changes every expected line.
const char kLayout[] = "oecd_308_A_evaluation.xml";
// The data table the layout reads; a case whose file is kTable edits this file instead of the
// layout, and its messages then name the table's own line.
const char kTable[] = "uba2014_pond.txt";
// The closing line every refused layout must print, newline included, so it has to stand at the
// end of a line of the output.
const char kNotRunnable[] = "Model setup is invalid to run.\n";

// One broken layout: the first occurrence of from in file becomes to, then each pair in edits is
// applied in turn to the layout. A message may be only the start of a line; TimeColumnCapitalised,
// for one, checks just the head of the message and not the column list after it.
struct MistakeCase {
  const char* name;
  const char* file;  // the layout or the table
  std::string from;
  std::string to;
  // Each must appear in the output.
  std::vector<std::string> messages;
  // Further replacements in the layout, after the first.
  std::vector<std::pair<std::string, std::string>> edits = {};
};

// gtest prints a parameter with this in failure reports; printing only the name keeps the report
// to one word instead of every field and message.
void PrintTo(const MistakeCase& c, std::ostream* out) { *out << c.name; }

// SetUp builds the broken layout in a fresh scratch directory, and each of the two tests runs
// qovrun once against it and checks the same failure through expectNamed.
class LayoutMistake : public testing::TestWithParam<MistakeCase> {
 protected:
  // The order is copy, first edit, mkdir, further edits; an ASSERT failing here stops the case
  // before any test body runs qovrun.
  void SetUp() override {
    copyExample(dir, kData, kLayout);
    const MistakeCase& c = GetParam();
    // For a table case text holds the table, not the layout.
    std::string text = dir.read(c.file);
    // replaceFirst reports false when from is not in the file; the assertion then stops the case,
    // so a stale from fails loudly instead of testing an unbroken layout that would also have to
    // fail.
    ASSERT_TRUE(replaceFirst(&text, c.from, c.to)) << c.from;
    dir.write(c.file, text);
    // For the cases that name a directory as an input.
    ASSERT_EQ(mkdir(dir.file("adir").c_str(), 0755), 0);
    // Most cases need only the single replacement.
    if (c.edits.empty()) return;
    // Read back from disk, not from text: for a table case text is the table, and for a layout
    // case this picks up the first replacement just written, so edits may build on it.
    std::string layout = dir.read(kLayout);
    for (const auto& edit : c.edits) {
      // Each edit must find its text in the layout as changed so far; a missing one stops the case
      // and names the text it looked for.
      ASSERT_TRUE(replaceFirst(&layout, edit.first, edit.second)) << edit.first;
    }
    // Written once after all edits, so qovrun never sees a half-edited layout.
    dir.write(kLayout, layout);
  }

  // The checks both tests share: exit code 1, every message of the case, the closing kNotRunnable
  // line, no "Offline mode" text anywhere and no model_layout.dot on disk.
  void expectNamed(const ProcessResult& result) const {
    // Streaming the output makes any failure show what qovrun actually printed.
    EXPECT_EQ(result.exitCode, 1) << result.output;
    // Each message is searched on its own across the whole output, so their order in the output is
    // not checked.
    for (const std::string& message : GetParam().messages) {
      EXPECT_NE(result.output.find(message), std::string::npos)
          << "missing: " << message << "\nin:\n" << result.output;
    }
    // The case's own messages alone are not enough: the run must also end with the verdict that
    // the setup cannot run.
    EXPECT_NE(result.output.find(kNotRunnable), std::string::npos)
        << result.output;
    // Only the absence of the text is checked, so the output must not contain "Offline mode" at
    // any point.
    EXPECT_EQ(result.output.find("Offline mode"), std::string::npos);
    // Together with out.txt in the offline test, this file is how the tests check that nothing was
    // written; other files are not looked for.
    EXPECT_FALSE(dir.exists("model_layout.dot"));
  }

  // The per-test scratch directory that SetUp fills and both tests run qovrun in.
  ScratchDir dir;
};

// Runs the layout with the RUN command and an output file, so a layout that slipped through would
// leave out.txt behind.
TEST_P(LayoutMistake, OfflineCommandExitsOneAndWritesNothing) {
  const ProcessResult result = runQovrun(dir, {kLayout, "RUN", "out.txt"});
  // The three-argument call must fail the same way as the bare one in ServerDoesNotStart.
  expectNamed(result);
  // Only checked here, since the other test names no output file.
  EXPECT_FALSE(dir.exists("out.txt"));
}

// With the layout as its only argument qovrun takes no command; expectNamed requires it to exit 1
// instead of serving.
TEST_P(LayoutMistake, ServerDoesNotStart) {
  // Were it to start, it would serve until stopped: the test would hang.
  expectNamed(runQovrun(dir, {kLayout}));
}

// The column list several messages end with: MeasuredColumnUnknown, ModelledColumnUnknown and
// TimeColumnMisspelt append it whole, so a change to the table's or layout's columns must update
// it here.
const char kColumns[] =
    "its columns are: time, Pw_obs, Ps_obs, Mw_obs, Ms_obs, M1w_obs, "
    "M1s_obs, Ptot_obs, Pw, Mw, Ps, Ms, CO2, NER, Ps0, Ms0.";

// Builds an expected error line as the layout file, a colon and the layout line; at(8, "x") gives
// "[Error]: oecd_308_A_evaluation.xml:8 x".
std::string at(int line, const std::string& message) {
  return "[Error]: " + std::string(kLayout) + ":" + std::to_string(line) +
         " " + message;
}

// Every case runs through both tests of the fixture; the numbers given to at() are lines of the
// edited layout, so an edit that adds a newline moves the lines after it, and a case with two
// messages needs both in the output; the last argument is gtest's name generator, here
// qovtest::CaseName.
INSTANTIATE_TEST_SUITE_P(
    Mistakes, LayoutMistake,
    testing::Values(
        MistakeCase{"MeasuredColumnUnknown", kLayout, "measured=\"Pw_obs\"",
                    "measured=\"Pw_ob\"",
                    {at(55, "Invalid <compare> tag: [measured] \"Pw_ob\" is "
                            "not a column of the data table; ") +
                     kColumns}},
        MistakeCase{"ModelledColumnUnknown", kLayout, "modelled=\"Ms\"",
                    "modelled=\"Mww\"",
                    {at(56, "Invalid <compare> tag: [modelled] \"Mww\" is not "
                            "a column of the data table; ") +
                     kColumns}},
        MistakeCase{"SourcePortUnknown", kLayout, "sourceport=\"Ms\"",
                    "sourceport=\"MS\"",
                    {at(42, "<connection> refers to an invalid [sourceport] "
                            "\"MS\": model \"pond\" (oecd_308_A) has no "
                            "variable, input or parameter of that name; its "
                            "variables are: Pw, Mw, Ps, Ms, "),
                     at(42, "Invalid <connection> of type \"model->data\".")}},
        MistakeCase{"TimeColumnMisspelt", kLayout, "timecol=\"time\"",
                    "timecol=\"tme\"",
                    {at(8, "<data> [timecol] \"tme\" is not a column of the "
                           "data table; ") +
                     kColumns}},
        MistakeCase{"TimeColumnCapitalised", kLayout, "timecol=\"time\"",
                    "timecol=\"Time\"",
                    {at(8, "<data> [timecol] \"Time\" is not a column")}},
        MistakeCase{"LimitWithoutMax", kLayout, "min=\"0.001\" max=\"5\"",
                    "min=\"0.001\"",
                    {at(23, "<parameter> limits of kwpm need both [min] and "
                            "[max]; [max] is missing.\n")}},
        MistakeCase{"LimitWithoutMin", kLayout, "min=\"0.001\" max=\"5\"",
                    "max=\"5\"",
                    {at(23, "<parameter> limits of kwpm need both [min] and "
                            "[max]; [min] is missing.\n")}},
        MistakeCase{"StartValueOutsideLimits", kLayout,
                    "value=\"0.3\" min=\"0.001\" max=\"5\"",
                    "value=\"73.4\" min=\"0.001\" max=\"5\"",
                    {at(23, "<parameter> limits of kwpm do not hold its start "
                            "value 73.4: it lies outside [0.001, 5].\n")}},
        MistakeCase{"MinAboveMax", kLayout, "min=\"0.001\" max=\"5\"",
                    "min=\"5\" max=\"0.001\"",
                    {at(23, "<parameter> limits of kwpm have [min] 5 above "
                            "[max] 0.001.\n")}},
        MistakeCase{"BoundNotANumber", kLayout, "max=\"5\"", "max=\"five\"",
                    {at(23, "<parameter> [max]: \"five\" is not a number.\n")}},
        MistakeCase{"DecimalComma", kLayout, "name=\"theta\" value=\"0.6\"",
                    "name=\"theta\" value=\"0,6\"",
                    {at(34, "<parameter> [value]: \"0,6\" has the text \",6\" "
                            "after its number.\n")}},
        MistakeCase{"Unit", kLayout, "name=\"theta\" value=\"0.6\"",
                    "name=\"theta\" value=\"2.5cm\"",
                    {at(34, "<parameter> [value]: \"2.5cm\" has the text "
                            "\"cm\" after its number.\n")}},
        MistakeCase{"DataCellWithUnit", kTable, "\t97.7\t", "\t2.5cm\t",
                    {"[Error]: Data file \"uba2014_pond.txt\" line 3, column "
                     "\"Pw_obs\": \"2.5cm\" has the text \"cm\" after its "
                     "number.\n",
                     at(8, "Data table could not be initialized from file "
                           "\"uba2014_pond.txt\"")}},
        // Names in <parameters> reach a model, a variable or an error
        // model, under a domain that something carries.
        MistakeCase{"ParameterNoModelHas", kLayout, "name=\"kwpm\"",
                    "name=\"kwmp\"",
                    {at(23, "<parameter> kwmp reaches nothing: no model, "
                            "variable or error model reads \"kwmp\". The "
                            "models' parameters: D_m, D_p, Koc, ")}},
        MistakeCase{"ParameterCapitalised", kLayout, "name=\"D_m\"",
                    "name=\"D_M\"",
                    {at(33, "<parameter> D_M reaches nothing")}},
        MistakeCase{"DomainNoComparisonCarries", kLayout,
                    "    <parameter name=\"Zs\" value=\"2.5\"/>\n",
                    "    <parameter name=\"Zs\" value=\"2.5\"/>\n"
                    "    <parameter name=\"lambda_2\" domain=\"NERR\" "
                    "value=\"1\"/>\n",
                    {at(37, "<parameter> lambda_2[NERR] reaches nothing: no "
                            "model or comparison that reads lambda_2 carries "
                            "the domain \"NERR\"; its domains are: Pw, "
                            "Ms.\n")}},
        // Mistakes that would run on: a value nothing takes, a compared
        // column nothing fills or that is compared with itself.
        MistakeCase{"InitialOfNoVariable", kLayout,
                    "<initial variable=\"Pw\"", "<initial variable=\"PW\"",
                    {at(49, "<initial> [variable] \"PW\" is not a variable of "
                            "any model; the models' variables are: Pw, Mw, "
                            "Ps, Ms, CO2, NER, Ps0, Ms0.\n")}},
        MistakeCase{"ModelledColumnNothingFills", kLayout,
                    "<connection sourceobj=\"pond\" sourceport=\"Ms\" "
                    "destdata=\"Ms\"/>",
                    "<!-- no connection into Ms -->",
                    {at(56, "<compare> [modelled] \"Ms\" is a column that "
                            "nothing fills: no <connection>, <filter>, "
                            "[srcseries] or <script> writes it and the data "
                            "file does not hold it, so every modelled value "
                            "would be 0.\n")}},
        // Scored against zeros otherwise.
        MistakeCase{"MeasuredColumnNothingFills", kLayout,
                    "measured=\"Pw_obs\"", "measured=\"Zz\"",
                    {at(55, "<compare> [measured] \"Zz\" is a column that "
                            "nothing fills: no <connection>, <filter>, "
                            "[srcseries] or <script> writes it and the data "
                            "file does not hold it, so every measured value "
                            "would be 0.\n")},
                    {{"<column>Ms0</column>",
                      "<column>Ms0</column><column>Zz</column>"}}},
        MistakeCase{"MeasuredColumnCopiedFromOneNothingFills", kLayout,
                    "measured=\"Pw_obs\"", "measured=\"Zc\"",
                    {at(55, "<compare> [measured] \"Zc\" is filled only from "
                            "columns that nothing fills: the <connection> on "
                            "line 46 fills \"Zc\" from \"Zz\"; nothing fills "
                            "\"Zz\": no <connection>, <filter>, [srcseries] or "
                            "<script> writes it and the data file does not "
                            "hold it, so every measured value would be 0.\n")},
                    {{"<column>Ms0</column>",
                      "<column>Ms0</column><column>Zz</column>"
                      "<column>Zc</column>"},
                     {"destdata=\"Ms0\"/>",
                      "destdata=\"Ms0\"/><connection sourcedata=\"Zz\" "
                      "destdata=\"Zc\"/>"}}},
        MistakeCase{"ColumnComparedWithItself", kLayout, "measured=\"Pw_obs\"",
                    "measured=\"Pw\"",
                    {at(55, "<compare> [modelled] and [measured] both name the "
                            "column \"Pw\": a column compared with itself "
                            "always fits; [measured] names the column of the "
                            "measurements.\n")}},
        // Unknown elements, attributes and settings.
        MistakeCase{"UnknownElement", kLayout,
                    "<initials>\n    <initial variable=\"Pw\" "
                    "value=\"97.85\"/>\n  </initials>",
                    "<intials>\n    <initial variable=\"Pw\" "
                    "value=\"97.85\"/>\n  </intials>",
                    {at(48, "<intials> is not an element of <layout>; its "
                            "elements are: model, data, distribution, "
                            "parameters, connection, initials, evaluation, "
                            "optimizer, solver, filters, script.\n")}},
        MistakeCase{"UnknownSetting", kLayout,
                    "<compare modelled=\"Pw\" measured=\"Pw_obs\"/>",
                    "<compare modelled=\"Pw\" measured=\"Pw_obs\">"
                    "<settings><sigmaa>2</sigmaa></settings></compare>",
                    {at(55, "<sigmaa> is not a setting of the error model "
                            "\"NS\"; its settings are: lambda_1, "
                            "lambda_2.\n")}},
        MistakeCase{"UnknownSolverAttribute", kLayout, "accuracy=",
                    "accurracy=",
                    {at(52, "<solver> has no attribute [accurracy]; its "
                            "attributes are: accuracy, minsteplength.\n")}},
        MistakeCase{"UnknownCompareAttribute", kLayout, "weight=", "weigth=",
                    {at(56, "<compare> has no attribute [weigth]; its "
                            "attributes are: modelled, measured, "
                            "weight.\n")}},
        MistakeCase{"UnknownConnectionAttribute", kLayout,
                    "sourceport=\"Pw\" destdata=\"Pw\"",
                    "sourceport=\"Pw\" destdata=\"Pw\" proportoin=\"1\"",
                    {at(39, "<connection> has no attribute [proportoin]; ")}},
        // Impossible values.
        MistakeCase{"NegativeWeight", kLayout, "weight=\"0.5\"",
                    "weight=\"-0.5\"",
                    {at(56, "<compare> [weight] -0.5 is not allowed: a weight "
                            "is a finite number of 0 or more (0 leaves the "
                            "comparison out).\n")}},
        MistakeCase{"WeightNotANumber", kLayout, "weight=\"0.5\"",
                    "weight=\"NaN\"",
                    {at(56, "<compare> [weight] NaN is not allowed")}},
        MistakeCase{"AccuracyNotPositive", kLayout, "accuracy=\"1e-6\"",
                    "accuracy=\"0\"",
                    {at(52, "<solver> [accuracy]: \"0\" is not a positive "
                            "number.\n")}},
        MistakeCase{"PriorSpreadNegative", kLayout,
                    "mean=\"0.1\" stdev=\"0.2\"",
                    "mean=\"0.1\" stdev=\"-0.2\"",
                    {at(19, "<distribution> \"rate_prior\" (lognormal): "
                            "[stdev] -0.2 lies outside its domain; it must be "
                            "a number above 0.\n")}},
        MistakeCase{"UnknownPriorAttribute", kLayout,
                    "mean=\"0.1\" stdev=\"0.2\"",
                    "mean=\"0.1\" sd=\"0.2\"",
                    {at(19, "<distribution> \"rate_prior\" (lognormal) has "
                            "no attribute [sd]; its attributes are: name, "
                            "type, mean, stdev.\n"),
                     at(19, "<distribution> \"rate_prior\" (lognormal) needs "
                            "[stdev]: a number above 0.\n")}},
        // A flag is 1, true, 0 or false: "yes" would leave it unset.
        MistakeCase{"FlagNotOneOrTrue", kLayout, "<nelder-mead ",
                    "<nelder-mead active=\"yes\" ",
                    {at(60, "<nelder-mead> [active]: \"yes\" is not a flag: 1 "
                            "or true sets it, 0 or false does not.\n")}},
        MistakeCase{"ExportFlagNotOneOrTrue", kLayout, "<column>Ms0",
                    "<column export=\"ja\">Ms0",
                    {at(16, "<column> [export]: \"ja\" is not a flag")}},
        MistakeCase{"StartValueInfinite", kLayout,
                    "name=\"theta\" value=\"0.6\"",
                    "name=\"theta\" value=\"inf\"",
                    {at(34, "<parameter> [value] of theta is inf: a start "
                            "value is a finite number.\n")}},
        MistakeCase{"LimitInfinite", kLayout, "max=\"10000\"",
                    "max=\"inf\"",
                    {at(29, "<parameter> limits of Koc must be finite numbers, "
                            "not inf.\n")}},
        // Data table rows: every row as wide as the header, every time a
        // number.
        MistakeCase{"EmptyCell", kTable, "\t97.7\t", "\t\t",
                    {"[Error]: Data file \"uba2014_pond.txt\" line 3 has 7 "
                     "fields instead of the header's 8; write a missing value "
                     "as NaN (an empty field between two tabs is no "
                     "field).\n"}},
        MistakeCase{"ExtraField", kTable, "\t97.7\t", "\t97.7\t1\t",
                    {"[Error]: Data file \"uba2014_pond.txt\" line 3 has 9 "
                     "fields instead of the header's 8"}},
        MistakeCase{"WordInTimeColumn", kTable, "\n2\t60.5", "\nday2\t60.5",
                    {"[Error]: Data file \"uba2014_pond.txt\" line 4, time "
                     "column \"time\": \"day2\" is not a time.\n",
                     at(8, "Data table could not be initialized from file "
                           "\"uba2014_pond.txt\"")}},
        // Inputs that are directories: refused as they are opened, with
        // the system's reason.
        MistakeCase{"DataFromADirectory", kLayout, "src=\"uba2014_pond.txt\"",
                    "src=\"adir\"",
                    {"[Error]: failed to open data file \"adir\": Is a "
                     "directory.\n",
                     at(8, "Data table could not be initialized from file "
                           "\"adir\": Is a directory.\n")}},
        MistakeCase{"SeriesFromADirectory", kLayout, "<column>Mw</column>",
                    "<column srcseries=\"adir\">Mw</column>",
                    {"[Error]: failed to open series file \"adir\" for data "
                     "column \"Mw\": Is a directory.\n",
                     at(10, "<column> \"Mw\" has no series link to "
                            "\"adir\".\n")}}),
    qovtest::CaseName());

// Namespace declarations and schema hints that editors add to the root are
// no mistake: the layout scores as without them.
TEST(LayoutNamespaces, AreAcceptedOnTheRoot) {
  // A plain test with its own scratch directory, so no adir is made here.
  ScratchDir dir;
  // The layout is copied unchanged, then only its root tag is rewritten below.
  copyExample(dir, kData, kLayout);
  std::string text = dir.read(kLayout);
  // The new root tag spans three lines, which shifts every later line of the layout down by two;
  // replaceFirst must find the plain root tag or the test stops.
  ASSERT_TRUE(replaceFirst(
      &text, "<layout version=\"0.2\">",
      "<layout version=\"0.2\" xmlns=\"urn:qovrun:layout\"\n"
      "    xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
      "    xsi:noNamespaceSchemaLocation=\"layout.xsd\">"));
  // Written over the copied layout, so qovrun reads the file with the namespace attributes.
  dir.write(kLayout, text);
  // EVAL prints a score, which makes the check below on the exact result line possible.
  const ProcessResult result = runQovrun(dir, {kLayout, "EVAL"});
  // Exit code 0 is the first sign that the added attributes were accepted.
  EXPECT_EQ(result.exitCode, 0) << result.output;
  // The exact result line, newline included, must appear; a different score or a missing line
  // fails alike.
  EXPECT_NE(result.output.find("Result: EVAL returned 0.301293\n"),
            std::string::npos)
      << result.output;
  // Any "[Error]" at all fails the test, even from a run that still exits 0.
  EXPECT_EQ(result.output.find("[Error]"), std::string::npos) << result.output;
}

// What a repeat means, the layout says: the later of two values is used,
// connections reach the first of two models with one id, and xml:
// attributes are ignored; each repeat is told with a warning naming both
// lines. With D_p = 0 nothing leaves the water but by its own decay, so Pw
// runs as start * exp(-kwpm t), kwpm = 0.3.
struct AcceptedCase {
  // Name shown for the case in test reports.
  const char* name;
  // Applied in order after the D_p change that every case gets, so each edit sees the layout with
  // D_p already set to 0.
  std::vector<std::pair<std::string, std::string>> edits;
  // The whole warning line; "" for none.
  std::string warning;
  // The Pw value at time 0 the decay curve starts from; the later of two repeated values where the
  // case repeats an initial value.
  double start;
};

// Same short printing as for MistakeCase.
void PrintTo(const AcceptedCase& c, std::ostream* out) { *out << c.name; }

// No shared state; the test builds its own scratch directory and layout.
class LayoutAccepted : public testing::TestWithParam<AcceptedCase> {};

// Edits the layout, runs it, then checks the warnings and that Pw follows start * exp(-0.3 t) row
// by row.
TEST_P(LayoutAccepted, RunsWithTheValueTheLayoutMeans) {
  // Fields of the case are read through this reference for the whole test.
  const AcceptedCase& c = GetParam();
  ScratchDir dir;
  // Each case starts from an untouched copy of the example layout.
  copyExample(dir, kData, kLayout);
  std::string text = dir.read(kLayout);
  // This replacement comes before the case's edits and drops D_p's limits too;
  // ModelParameterGivenTwice's first edit names the text it leaves, so the order matters.
  ASSERT_TRUE(replaceFirst(
      &text,
      "<parameter name=\"D_p\" value=\"0.02\" min=\"0.0001\" max=\"1\"/>",
      "<parameter name=\"D_p\" value=\"0\"/>"));
  // A failing edit stops the case and names the text it could not find.
  for (const auto& edit : c.edits) {
    ASSERT_TRUE(replaceFirst(&text, edit.first, edit.second)) << edit.first;
  }
  // Written once, after all edits are applied.
  dir.write(kLayout, text);

  // RUN writes the modelled series to out.txt, which the test parses below.
  const ProcessResult result = runQovrun(dir, {kLayout, "RUN", "out.txt"});
  // ASSERT, not EXPECT: without a clean run there is no out.txt to parse.
  ASSERT_EQ(result.exitCode, 0) << result.output;
  // A repeat must be accepted with a warning, never reported as an error.
  EXPECT_EQ(result.output.find("[Error]"), std::string::npos) << result.output;
  // Position of the first warning, or npos when there is none.
  const size_t warning = result.output.find("[Warning]");
  // ReservedXmlAttributes is the only case with an empty warning, so it must produce none.
  if (c.warning.empty()) {
    // With no expected warning, any "[Warning]" in the output fails the case.
    EXPECT_EQ(warning, std::string::npos) << result.output;
  } else {
    // The first "[Warning]" must start the expected line, newline included; if that line is
    // missing, find gives npos, which differs from the found position.
    EXPECT_EQ(warning, result.output.find(c.warning + "\n")) << result.output;
    // The last "[Warning]" being at the same place as the first means there is exactly one; a
    // second warning for the same repeat would fail here.
    EXPECT_EQ(warning, result.output.rfind("[Warning]")) << result.output;
  }
  // out.txt is read back as a table of named columns.
  const Table table = parseTable(dir.read("out.txt"));
  // The run must yield exactly twelve rows.
  ASSERT_EQ(table.rows, 12u);
  // at() throws when the column is absent, failing the test instead of reading past the table.
  const std::vector<double>& time = table.columns.at("time");
  // The modelled series compared with the exact decay below.
  const std::vector<double>& pw = table.columns.at("Pw");
  // Row 0 is not run.
  for (size_t row = 1; row < table.rows; ++row) {
    // For start 97.85 and t = 2 this is 97.85 * exp(-0.6), about 53.70.
    const double expected = c.start * std::exp(-0.3 * time[row]);
    // The tolerance grows with both values: for start 80 and t = 2, expected is about 43.905 and
    // the bound is 0.008 + 0.0044, about 0.0124.
    EXPECT_NEAR(pw[row], expected, 1e-4 * c.start + 1e-4 * expected)
        << "row " << row << ", t = " << time[row];
  }
}

// Same shape as at() with "[Warning]"; warnedAt(8, "x") gives "[Warning]:
// oecd_308_A_evaluation.xml:8 x".
std::string warnedAt(int line, const std::string& message) {
  return "[Warning]: " + std::string(kLayout) + ":" + std::to_string(line) +
         " " + message;
}

// The exact text of Pw's initial value in the example layout; the initial-value cases replace it
// and must match it character for character.
const char kPwInitial[] = "<initial variable=\"Pw\" value=\"97.85\"/>";
// The exact model tag of the example layout; cases replace it or, in TwoModelsWithOneId, append a
// second model after it.
const char kPondModel[] = "<model type=\"oecd_308_A\" id=\"pond\"/>";

// Each repeat case runs the test above once; the warning lines give layout lines after that case's
// edits.
INSTANTIATE_TEST_SUITE_P(
    Repeats, LayoutAccepted,
    testing::Values(
        AcceptedCase{
            "ModelParameterGivenTwice",
            {{"<parameter name=\"D_p\" value=\"0\"/>", "<!-- in the model -->"},
             {kPondModel,
              "<model type=\"oecd_308_A\" id=\"pond\">\n"
              "    <parameter name=\"D_p\" value=\"0.5\"/>\n"
              "    <parameter name=\"D_p\" value=\"0\"/>\n  </model>"}},
            warnedAt(8,
                     "<parameter> \"D_p\" of <model> is given on lines 7 "
                     "and 8; the later value, 0, replaces 0.5."),
            97.85},
        // Without model and with an empty one it is the default of both.
        AcceptedCase{
            "DefaultInitialValueGivenTwice",
            {{kPwInitial,
              "<initial variable=\"Pw\" value=\"50\"/>\n"
              "    <initial variable=\"Pw\" value=\"80\" "
              "model=\"\"/>"}},
            warnedAt(50,
                     "<initial> for variable \"Pw\" (the default of every "
                     "model) is given on lines 49 and 50; the later "
                     "value, 80, replaces 50."),
            80.0},
        AcceptedCase{
            "InitialValueOfAModelGivenTwice",
            {{kPwInitial,
              "<initial variable=\"Pw\" value=\"60\" "
              "model=\"pond\"/>\n"
              "    <initial variable=\"Pw\" value=\"70\" "
              "model=\"pond\"/>"}},
            warnedAt(50,
                     "<initial> for variable \"Pw\" of model \"pond\" is "
                     "given on lines 49 and 50; the later value, 70, "
                     "replaces 60."),
            70.0},
        // The second pond would decay three times as fast.
        AcceptedCase{
            "TwoModelsWithOneId",
            {{kPondModel, std::string(kPondModel) +
                              "\n  <model type=\"oecd_308_A\" id=\"pond\">"
                              "<attribute>fast</attribute></model>"},
             {"<parameter name=\"Zs\" value=\"2.5\"/>",
              "<parameter name=\"Zs\" value=\"2.5\"/><parameter "
              "name=\"kwpm\" domain=\"fast\" value=\"0.9\"/>"}},
            warnedAt(7,
                     "<model> [id] \"pond\" is given on lines 6 and 7; "
                     "connections and INFO that name \"pond\" reach the "
                     "model of line 6, so the model of line 7 takes part "
                     "only through [desttype] connections."),
            97.85},
        // A setting keeps its path: were the attribute part of it, the NS
        // model would read "xml:lang=en" as its lambda_1.
        AcceptedCase{
            "ReservedXmlAttributes",
            {{"<layout version=\"0.2\">",
              "<layout version=\"0.2\" xml:lang=\"en\">"},
             {kPondModel,
              "<model type=\"oecd_308_A\" id=\"pond\" "
              "xml:space=\"preserve\"/>"},
             {kPwInitial,
              "<initial variable=\"Pw\" value=\"97.85\" xml:base=\"./\"/>"},
             {"<compare modelled=\"Pw\" measured=\"Pw_obs\"/>",
              "<compare modelled=\"Pw\" measured=\"Pw_obs\" xml:lang=\"en\">"
              "<settings xml:lang=\"en\"><lambda_1 xml:lang=\"en\">1"
              "</lambda_1></settings></compare>"}},
            "",
            97.85}),
    qovtest::CaseName());

// All mistakes of a file are listed, not only the first.
TEST(LayoutMistakes, EveryErrorIsListed) {
  // A plain test with its own scratch directory, like LayoutNamespaces.
  ScratchDir dir;
  // The three mistakes below are taken from TimeColumnMisspelt, SourcePortUnknown and
  // MeasuredColumnUnknown, now made together in one layout.
  copyExample(dir, kData, kLayout);
  // All three replacements are applied to the same text before it is written.
  std::string text = dir.read(kLayout);
  // Each replacement must find its text or the test stops.
  ASSERT_TRUE(replaceFirst(&text, "timecol=\"time\"", "timecol=\"tme\""));
  ASSERT_TRUE(replaceFirst(&text, "sourceport=\"Ms\"", "sourceport=\"MS\""));
  ASSERT_TRUE(replaceFirst(&text, "measured=\"Pw_obs\"", "measured=\"Pw_ob\""));
  // Written once, with all three mistakes in it.
  dir.write(kLayout, text);
  // EVAL is a command, so the run must refuse the layout before it is carried out.
  const ProcessResult result = runQovrun(dir, {kLayout, "EVAL"});
  // The exit code alone does not show that more than one mistake was listed.
  EXPECT_EQ(result.exitCode, 1);
  // Each name is searched with its quotes, so that "Pw_ob" is not matched by Pw_obs, which the
  // column list in the same output contains.
  for (const char* named : {"\"tme\"", "\"MS\"", "\"Pw_ob\""}) {
    EXPECT_NE(result.output.find(named), std::string::npos) << named;
  }
}

}  // namespace
