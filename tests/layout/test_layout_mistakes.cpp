// A layout with a mistake is not runnable, and the message names the
// mistake and what would be valid. Each case changes one attribute of a
// sound layout.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "case_name.h"
#include "layout_test_support.h"
#include "setup.h"

namespace {

// The table that the layout's <data src="data.txt"> reads: a header naming the time column t and
// the columns A and B, then three rows. C is declared only in the layout, yet the expected
// messages list the columns as t, A, B, C, so declared columns join the file's columns.
const char kData[] = "t A B\n0 1 2\n1 3 4\n2 5 6\n";

// Every element kind that reads a number or names something.
const char kSoundLayout[] =
    "<layout version=\"0.2\">\n"
    "<model type=\"oecd_308_A\" id=\"a\"><parameter name=\"theta\" "
    "value=\"0.6\"/></model>\n"
    "<model type=\"qovtest_model\" id=\"q\"/>\n"
    "<data src=\"data.txt\" timecol=\"t\"><column>C</column></data>\n"
    "<distribution name=\"d\" type=\"uniform\" min=\"0\" max=\"1\"/>\n"
    "<parameters><parameter name=\"kwpm\" value=\"0.3\" min=\"0\" max=\"5\" "
    "distribution=\"d\"/></parameters>\n"
    "<connection sourceobj=\"a\" sourceport=\"Pw\" destdata=\"A\"/>\n"
    "<connection sourcedata=\"B\" destobj=\"q\" destport=\"inflow\" "
    "proportion=\"1\"/>\n"
    "<initials><initial variable=\"Pw\" value=\"97\" model=\"a\"/>"
    "</initials>\n"
    "<evaluation method=\"Normal\"><compare modelled=\"A\" measured=\"B\" "
    "weight=\"1\"><settings><sigma>3</sigma></settings></compare>"
    "</evaluation>\n"
    "<filters><filter sourcedata=\"A\" destdata=\"C\" length=\"1\" "
    "center=\"0\" function=\"sum\"/></filters>\n"
    "<script command=\"true\" phase=\"post\" inputtable=\"i\" "
    "outputtable=\"o\" inputparams=\"p\" order=\"1\"/>\n"
    "<solver accuracy=\" 1e-6 \" minsteplength=\"0.001\"/>\n"
    "<optimizer><nelder-mead maxnumrounds=\"2\" tolerance=\"1e-7\"/>"
    "<particle-swarm size=\"3\"/></optimizer>\n"
    "</layout>\n";

struct MistakeCase {
  const char* name;
  std::string from;
  std::string to;
  // Must appear in what loading printed.
  std::string message;
};

// gtest finds this overload by argument-dependent lookup when it prints a parameter, so a failing
// case shows its name instead of the raw bytes of the struct.
void PrintTo(const MistakeCase& c, std::ostream* out) { *out << c.name; }

// Writes the layout and the data under the fixed names layout.xml and data.txt, the names that
// kSoundLayout's <data src> and the expected messages use. It then loads layout.xml and returns
// the result, with everything loading printed gathered in *printed. The data file is written
// before loading starts, so it already exists when the layout reads it.
std::unique_ptr<QovModelLayout> load(const std::string& layout,
                                     const std::string& data,
                                     std::string* printed) {
  QovLayoutDirectory::write("layout.xml", layout);
  QovLayoutDirectory::write("data.txt", data);
  return qovLoadLayout("layout.xml", printed);
}

// Baseline for every parameterized suite below: each case edits this layout, so it must load with
// no [Error] line and be kEvaluable, or a failing case could not be traced to its own edit.
TEST(LayoutMistakes, SoundLayoutIsEvaluableWithoutErrors) {
  // The directory object is made before any file is written, and the assertion stops the test
  // before writing if ready() is false.
  QovLayoutDirectory dir;
  ASSERT_TRUE(dir.ready());
  std::string printed;
  const auto layout = load(kSoundLayout, kData, &printed);
  // An [Error] anywhere in the output fails the test, and the whole output is streamed with the
  // failure so the offending line can be seen.
  EXPECT_EQ(printed.find("[Error]"), std::string::npos) << printed;
  EXPECT_EQ(layout->validity(), QovModelLayout::kEvaluable);
}

// Fixture with no state; each instance receives one MistakeCase through GetParam().
class LayoutMistake : public testing::TestWithParam<MistakeCase> {};

// Applies one case's substitution to a fresh copy of the sound layout, then requires the layout to
// be not runnable and the case's message to appear exactly once.
TEST_P(LayoutMistake, IsNotRunnableAndNamed) {
  const MistakeCase& c = GetParam();
  QovLayoutDirectory dir;
  ASSERT_TRUE(dir.ready());
  std::string layout = kSoundLayout;
  const size_t at = layout.find(c.from);
  // A `from` that does not occur stops the test here with the missing text shown, instead of
  // calling replace at npos.
  ASSERT_NE(at, std::string::npos) << c.from;
  // Only the first occurrence changes; later matches of the same text keep their sound values.
  layout.replace(at, c.from.size(), c.to);
  std::string printed;
  const auto loaded = load(layout, kData, &printed);
  EXPECT_EQ(loaded->validity(), QovModelLayout::kNotRunnable);
  // The message is matched as a substring, so a case may give just the distinctive start of a long
  // message, as ModelParameterName does by ending at "its parameters are: ".
  const size_t first = printed.find(c.message);
  // The test stops here if the message is missing, because the second search below starts from
  // `first`. Searching again from first + 1 catches a message printed twice, which a single find
  // would accept.
  ASSERT_NE(first, std::string::npos)
      << "missing: " << c.message << "\nin:\n" << printed;
  // Named once.
  EXPECT_EQ(printed.find(c.message, first + 1), std::string::npos) << printed;
}

// Each MistakeCase becomes its own test, named through qovtest::CaseName(). The groups are:
// unparsable numbers; unknown names whose message lists the valid ones; missing or crossed limits;
// connection ends; settings given wrongly; elements given twice or in the wrong place; values
// outside their domain; and a column compared with itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, LayoutMistake,
    testing::Values(
        MistakeCase{"Version", "version=\"0.2\"", "version=\"0.2x\"",
                    "[Error]: [version] of <layout> not supported"},
        MistakeCase{"ModelParameterValue", "value=\"0.6\"", "value=\"0,6\"",
                    "[Error]: layout.xml:2 <parameter> [value]: \"0,6\" has "
                    "the text \",6\" after its number."},
        MistakeCase{"ModelParameterName", "name=\"theta\"", "name=\"thta\"",
                    "[Error]: layout.xml:2 <parameter> \"thta\" is not a "
                    "parameter of model type oecd_308_A; its parameters are: "},
        MistakeCase{"ModelParameterWithoutValue", "value=\"0.6\"", "",
                    "<parameter> of <model> needs a [name] and a [value] "
                    "attribute."},
        MistakeCase{"TimeColumn", "timecol=\"t\"", "timecol=\"T\"",
                    "[Error]: layout.xml:4 <data> [timecol] \"T\" is not a "
                    "column of the data table; its columns are: t, A, B, C."},
        MistakeCase{"SeriesFileMissing", "<column>C</column>",
                    "<column srcseries=\"none.txt\">C</column>",
                    "[Error]: layout.xml:4 <column> \"C\" has no series link "
                    "to \"none.txt\"."},
        MistakeCase{"DistributionNumber", "max=\"1\"", "max=\"1,0\"",
                    "\t The value for [max] is not a valid number: \"1,0\" "
                    "has the text \",0\" after its number."},
        MistakeCase{"PriorName", "distribution=\"d\"", "distribution=\"e\"",
                    "[Error]: layout.xml:6 Unknown [distribution] name \"e\"; "
                    "the distributions are: d."},
        MistakeCase{"ParameterValue", "value=\"0.3\"", "value=\"0.3.1\"",
                    "[Error]: layout.xml:6 <parameter> [value]: \"0.3.1\" has "
                    "the text \".1\" after its number."},
        MistakeCase{"LimitMaxMissing", "min=\"0\" max=\"5\"", "min=\"0\"",
                    "<parameter> limits of kwpm need both [min] and [max]; "
                    "[max] is missing."},
        MistakeCase{"LimitMinMissing", "min=\"0\" max=\"5\"", "max=\"5\"",
                    "<parameter> limits of kwpm need both [min] and [max]; "
                    "[min] is missing."},
        MistakeCase{"LimitNotANumber", "max=\"5\"", "max=\"5 d\"",
                    "<parameter> [max]: \"5 d\" has the text \"d\" after its "
                    "number."},
        MistakeCase{"LimitNaN", "max=\"5\"", "max=\"nan\"",
                    "<parameter> limits of kwpm must be numbers, not NaN."},
        MistakeCase{"LimitsCrossed", "min=\"0\" max=\"5\"",
                    "min=\"5\" max=\"0\"",
                    "<parameter> limits of kwpm have [min] 5 above [max] 0."},
        MistakeCase{"StartValueOutside", "value=\"0.3\"", "value=\"7\"",
                    "<parameter> limits of kwpm do not hold its start value "
                    "7: it lies outside [0, 5]."},
        MistakeCase{"SourceObject", "sourceobj=\"a\"", "sourceobj=\"b\"",
                    "<connection> refers to an invalid [sourceobj] \"b\"; the "
                    "models are: a, q."},
        MistakeCase{"SourcePort", "sourceport=\"Pw\"", "sourceport=\"PW\"",
                    "<connection> refers to an invalid [sourceport] \"PW\": "
                    "model \"a\" (oecd_308_A) has no variable, input or "
                    "parameter of that name; its variables are: Pw, Mw, Ps, "
                    "Ms, "},
        MistakeCase{"DestinationColumn", "destdata=\"A\"", "destdata=\"Z\"",
                    "<connection> points to an invalid [destdata] \"Z\"; the "
                    "data table's columns are: t, A, B, C."},
        MistakeCase{"SourceColumn", "sourcedata=\"B\" destobj",
                    "sourcedata=\"b\" destobj",
                    "<connection> refers to an invalid [sourcedata] \"b\"; "
                    "the data table's columns are: t, A, B, C."},
        MistakeCase{"DestinationObject", "destobj=\"q\"", "destobj=\"Q\"",
                    "<connection> points to an invalid [destobj] \"Q\"; the "
                    "models are: a, q."},
        MistakeCase{"DestinationPort", "destport=\"inflow\"",
                    "destport=\"outflow\"",
                    "<connection> points to an invalid [destport] "
                    "\"outflow\": model \"q\" (qovtest_model) has no input of "
                    "that name; its inputs are: inflow."},
        MistakeCase{"DestinationType", "destobj=\"q\"",
                    "desttype=\"qovtest\"",
                    "<connection> points to [desttype] \"qovtest\", of which "
                    "the layout has no model; its model types are: "
                    "oecd_308_A, qovtest_model."},
        MistakeCase{"Proportion", "proportion=\"1\"", "proportion=\"1x\"",
                    "<connection> [proportion]: \"1x\" has the text \"x\" "
                    "after its number."},
        MistakeCase{"ProportionNotFinite", "proportion=\"1\"",
                    "proportion=\"inf\"",
                    "<connection> [proportion] must be a finite number."},
        MistakeCase{"InitialValue", "value=\"97\"", "value=\"97 g\"",
                    "<initial> [value]: \"97 g\" has the text \"g\" after its "
                    "number."},
        MistakeCase{"InitialModel", "model=\"a\"", "model=\"pond\"",
                    "<initial> [model] \"pond\" is not a model of the layout; "
                    "its models are: a, q."},
        MistakeCase{"CompareMeasured", "measured=\"B\"", "measured=\"Bx\"",
                    "[Error]: layout.xml:10 Invalid <compare> tag: [measured] "
                    "\"Bx\" is not a column of the data table; its columns "
                    "are: t, A, B, C."},
        MistakeCase{"CompareModelled", "modelled=\"A\"", "modelled=\"a\"",
                    "Invalid <compare> tag: [modelled] \"a\" is not a column"},
        MistakeCase{"CompareWeight", "weight=\"1\"", "weight=\"1;\"",
                    "<compare> [weight]: \"1;\" has the text \";\" after its "
                    "number."},
        MistakeCase{"SettingsNumber", "<sigma>3</sigma>",
                    "<sigma>3,5</sigma>",
                    "[Error]: layout.xml:10 <settings> sigma: \"3,5\" has the "
                    "text \",5\" after its number."},
        MistakeCase{"FilterLength", "length=\"1\"", "length=\"1.5\"",
                    "<filter> [length]: \"1.5\" is not a whole number."},
        MistakeCase{"FilterColumn", "sourcedata=\"A\" destdata=\"C\"",
                    "sourcedata=\"Q\" destdata=\"C\"",
                    "[Error]: layout.xml:11 <filter> ignored due to errors; "
                    "the data table's columns are: t, A, B, C."},
        MistakeCase{"ScriptOrder", "order=\"1\"", "order=\"1st\"",
                    "<script> [order]: \"1st\" has the text \"st\" after its "
                    "number."},
        MistakeCase{"ScriptPhase", "phase=\"post\"", "phase=\"after\"",
                    "<script> [phase] \"after\" should be \"pre\" or "
                    "\"post\"."},
        MistakeCase{"SolverAccuracy", "minsteplength=\"0.001\"",
                    "minsteplength=\"1e-3s\"",
                    "<solver> [minsteplength]: \"1e-3s\" has the text \"s\" "
                    "after its number."},
        MistakeCase{"OptimizerRounds", "maxnumrounds=\"2\"",
                    "maxnumrounds=\"0x10\"",
                    "<nelder-mead> [maxnumrounds]: \"0x10\" has the text "
                    "\"x10\" after its number."},
        MistakeCase{"SwarmSize", "size=\"3\"", "size=\"3e10\"",
                    "<particle-swarm> [size]: \"3e10\" is not a whole "
                    "number."},
        // Settings: only those the error model reads, once each, as text.
        MistakeCase{"SettingGivenTwice", "<sigma>3</sigma>",
                    "<sigma>3</sigma><sigma>4</sigma>",
                    "[Error]: layout.xml:10 <sigma> is given twice in "
                    "<settings>."},
        MistakeCase{"SettingWithAttribute", "<sigma>3</sigma>",
                    "<sigma unit=\"%\">3</sigma>",
                    "[Error]: layout.xml:10 The setting <sigma> has no "
                    "attribute [unit]; it takes none."},
        MistakeCase{"SettingWithElement", "<sigma>3</sigma>",
                    "<sigma><value>3</value></sigma>",
                    "[Error]: layout.xml:10 The setting <sigma> holds the "
                    "element <value>; a setting holds only its value."},
        MistakeCase{"SettingOfAnotherModel", "<sigma>3</sigma>",
                    "<quantspacing>0.1</quantspacing>",
                    "[Error]: layout.xml:10 <quantspacing> is not a setting "
                    "of the error model \"Normal\"; its settings are: sigma, "
                    "lambda_1, lambda_2, LOQ."},
        MistakeCase{"SettingsAttribute", "<settings>",
                    "<settings for=\"A\">",
                    "[Error]: layout.xml:10 <settings> has no attribute "
                    "[for]; it takes none."},
        // Elements read once: a second one would be left out.
        MistakeCase{"SecondSwarm", "<particle-swarm size=\"3\"/>",
                    "<particle-swarm size=\"3\"/><particle-swarm size=\"9\"/>",
                    "[Error]: layout.xml:14 <particle-swarm> is given again; "
                    "only the first is read."},
        MistakeCase{"SecondParameters", "</parameters>\n",
                    "</parameters>\n<parameters/>\n",
                    "[Error]: layout.xml:7 <parameters> is given again; only "
                    "the first is read."},
        MistakeCase{"ElementInAModel", "<parameter name=\"theta\"",
                    "<param name=\"x\"/><parameter name=\"theta\"",
                    "[Error]: layout.xml:2 <param> is not an element of "
                    "<model>; its elements are: attribute, parameter."},
        MistakeCase{"ElementInAnEmptyElement", "<initial variable",
                    "<initial><x/></initial><initial variable",
                    "<x> is not an element of <initial>; it holds no "
                    "elements."},
        // Values outside their domain.
        MistakeCase{"UniformEmpty", "min=\"0\" max=\"1\"",
                    "min=\"1\" max=\"1\"",
                    "[Error]: layout.xml:5 <distribution> \"d\" (uniform) "
                    "[min] 1 is not below [max] 1."},
        MistakeCase{"MinStepNotPositive", "minsteplength=\"0.001\"",
                    "minsteplength=\"-1\"",
                    "<solver> [minsteplength]: \"-1\" is not a positive "
                    "number."},
        MistakeCase{"ModelParameterInfinite", "value=\"0.6\"",
                    "value=\"-inf\"",
                    "[Error]: layout.xml:2 <parameter> [value]: \"-inf\" is "
                    "not a finite number."},
        MistakeCase{"InitialNotANumber", "value=\"97\"", "value=\"nan\"",
                    "<initial> [value]: \"nan\" is not a finite number."},
        // A column compared with itself fits whatever the models do.
        MistakeCase{"ComparedWithItself", "measured=\"B\"", "measured=\"A\"",
                    "[Error]: layout.xml:10 <compare> [modelled] and "
                    "[measured] both name the column \"A\": a column "
                    "compared with itself always fits; [measured] names the "
                    "column of the measurements."}),
    qovtest::CaseName());

// Both compared columns are ones that something fills, directly or through
// copies from a filled column; a column that nothing fills would be scored
// as zeros.
struct FillCase {
  // Each FillCase starts from the layout prepared in IsOneThatSomethingFills, not from
  // kSoundLayout itself, so its edits must match text that survives that preparation.
  const char* name;
  // Replacements in the layout, in order.
  std::vector<std::pair<std::string, std::string>> edits;
  // Further files besides the layout and data.txt.
  std::vector<std::pair<std::string, std::string>> files;
  // Contents of data.txt; when empty, kData is used instead. A case adds a column to the file only
  // by giving a whole table, as DataFile does with column M.
  std::string data;
  // The error on the <compare> (line 10); "" when the layout is sound.
  std::string message;
};

// Like the MistakeCase overload: failure output shows only the case name.
void PrintTo(const FillCase& c, std::ostream* out) { *out << c.name; }

// Stateless fixture over FillCase.
class ComparedColumn : public testing::TestWithParam<FillCase> {};

// Builds a layout that compares an extra declared column M with B, applies the case's edits and
// files, and loads it. It then checks either for the exact error on the <compare> line or for a
// clean, evaluable load.
TEST_P(ComparedColumn, IsOneThatSomethingFills) {
  const FillCase& c = GetParam();
  QovLayoutDirectory dir;
  ASSERT_TRUE(dir.ready());
  // The sound layout without its script, comparing a declared column M.
  std::string layout = kSoundLayout;
  const size_t script = layout.find("<script");
  // The erased span runs from "<script" through its newline: find('\n') + 1 - script includes the
  // newline, so no blank line is left behind to shift the later lines.
  layout.erase(script, layout.find('\n', script) + 1 - script);
  // 18 is the length of "<column>C</column>"; M is declared next to C inside <data>, but nothing
  // writes it yet.
  layout.replace(layout.find("<column>C</column>"), 18,
                 "<column>C</column><column>M</column>");
  layout.replace(layout.find("</evaluation>"), 0,
                 "<compare modelled=\"M\" measured=\"B\"/>");
  // Edits apply in order, each to the text left by the ones before, and each changes only the
  // first match. Edits from connect() match "</layout>", so two of them stack their connections in
  // the order given.
  for (const auto& edit : c.edits) {
    const size_t at = layout.find(edit.first);
    ASSERT_NE(at, std::string::npos) << edit.first;
    layout.replace(at, edit.first.size(), edit.second);
  }
  // Extra files, such as m.txt for a srcseries column, are written before load() reads the layout.
  for (const auto& file : c.files)
    QovLayoutDirectory::write(file.first, file.second);
  std::string printed;
  const auto loaded = load(layout, c.data.empty() ? kData : c.data, &printed);
  if (!c.message.empty()) {
    EXPECT_EQ(loaded->validity(), QovModelLayout::kNotRunnable);
    // The expected text carries the layout.xml:10 prefix in front and a newline behind, so the
    // message must be the whole error line, not part of a longer one.
    EXPECT_NE(printed.find("[Error]: layout.xml:10 " + c.message + "\n"),
              std::string::npos)
        << "missing: " << c.message << "\nin:\n"
        << printed;
  } else {
    // With an empty message, the layout must load with no error at all and be evaluable.
    EXPECT_EQ(printed.find("[Error]"), std::string::npos) << printed;
    EXPECT_EQ(loaded->validity(), QovModelLayout::kEvaluable);
  }
}

// A pre-phase script followed by the closing tag. It serves as the replacement for "</layout>", so
// the script becomes the last element, and its presence alone makes M count as filled.
const char kScript[] =
    "<script command=\"true\" phase=\"pre\" inputtable=\"i\" "
    "outputtable=\"o\" inputparams=\"p\" order=\"1\"/>\n</layout>";

// Expected error for a compared column that nothing writes. For example, nothingFills("measured",
// "M") ends with "does not hold it, so every measured value would be 0.". The side argument
// appears both as the bracketed attribute and as the word before "value".
std::string nothingFills(const std::string& side, const std::string& column) {
  return "<compare> [" + side + "] \"" + column +
         "\" is a column that nothing fills: no <connection>, <filter>, "
         "[srcseries] or <script> writes it and the data file does not hold "
         "it, so every " +
         side + " value would be 0.";
}

// M filled only through the copies, from columns that nothing fills.
std::string filledOnlyFrom(const std::string& copies, const std::string& rest) {
  return "<compare> [modelled] \"M\" is filled only from columns that nothing "
         "fills: " +
         copies + "; " + rest +
         ", so every modelled value would "
         "be 0.";
}

// The rest part of filledOnlyFrom for a chain that starts at the unfilled column Z.
const char kNothingFillsZ[] =
    "nothing fills \"Z\": no <connection>, <filter>, [srcseries] or <script> "
    "writes it and the data file does not hold it";

// Declares Z and Y, which nothing fills.
const std::pair<std::string, std::string> kDeclareZY = {
    "<column>M</column>",
    "<column>M</column><column>Z</column><column>Y</column>"};

std::pair<std::string, std::string> connect(const std::string& from,
                                            const std::string& to) {
  return {"</layout>", "<connection sourcedata=\"" + from + "\" destdata=\"" +
                           to + "\"/>\n</layout>"};
}

// The cases cover the writers that the nothingFills message lists: links, filters, input series,
// the data file and a script. They also cover writers that do not count, namely a link into
// another column and an output series, and copy chains that reach a real writer, only unfilled
// columns, or a loop.
INSTANTIATE_TEST_SUITE_P(
    Cases, ComparedColumn,
    testing::Values(
        FillCase{"Nothing", {}, {}, "", nothingFills("modelled", "M")},
        // A link into a column that is not compared does not fill it.
        FillCase{"LinkIntoAnotherColumn",
                 {{"</layout>",
                   "<connection sourceobj=\"a\" sourceport=\"Mw\" "
                   "destdata=\"C\"/>\n</layout>"}},
                 {},
                 "",
                 nothingFills("modelled", "M")},
        FillCase{"ModelLink",
                 {{"</layout>",
                   "<connection sourceobj=\"a\" sourceport=\"Mw\" "
                   "destdata=\"M\"/>\n</layout>"}},
                 {},
                 "",
                 ""},
        FillCase{"DataLink", {connect("B", "M")}, {}, "", ""},
        FillCase{"Filter", {{"destdata=\"C\"", "destdata=\"M\""}}, {}, "", ""},
        FillCase{
            "InputSeries",
            {{"<column>M</column>", "<column srcseries=\"m.txt\">M</column>"}},
            {{"m.txt", "1 2 3\n"}},
            "",
            ""},
        // An output series writes the column to a file, not into it.
        FillCase{
            "OutputSeries",
            {{"<column>M</column>", "<column destseries=\"m.txt\">M</column>"}},
            {},
            "",
            nothingFills("modelled", "M")},
        FillCase{
            "DataFile", {}, {}, "t A B M\n0 1 2 0\n1 3 4 1\n2 5 6 2\n", ""},
        // A script reads the whole table back, so it may fill any column.
        FillCase{"Script", {{"</layout>", kScript}}, {}, "", ""},
        // The measured side is checked alike.
        FillCase{"MeasuredNothing",
                 {{"modelled=\"M\" measured=\"B\"",
                   "modelled=\"A\" measured=\"M\""}},
                 {},
                 "",
                 nothingFills("measured", "M")},
        FillCase{"MeasuredFromTheDataFile",
                 {{"modelled=\"M\" measured=\"B\"",
                   "modelled=\"A\" measured=\"M\""}},
                 {},
                 "t A B M\n0 1 2 0\n1 3 4 1\n2 5 6 2\n",
                 ""},
        // Copies fill a column only when their source is filled.
        FillCase{
            "DataLinkFromAColumnNothingFills",
            {kDeclareZY, connect("Z", "M")},
            {},
            "",
            filledOnlyFrom("the <connection> on line 14 fills \"M\" from \"Z\"",
                           kNothingFillsZ)},
        FillCase{
            "FilterFromAColumnNothingFills",
            {kDeclareZY,
             {"sourcedata=\"A\" destdata=\"C\"",
              "sourcedata=\"Z\" destdata=\"M\""}},
            {},
            "",
            filledOnlyFrom("the <filter> on line 11 fills \"M\" from \"Z\"",
                           kNothingFillsZ)},
        FillCase{"ChainFromAColumnNothingFills",
                 {kDeclareZY,
                  {"sourcedata=\"A\" destdata=\"C\"",
                   "sourcedata=\"Y\" destdata=\"M\""},
                  connect("Z", "Y")},
                 {},
                 "",
                 filledOnlyFrom(
                     "the <filter> on line 11 fills \"M\" from \"Y\", the "
                     "<connection> on line 14 fills \"Y\" from \"Z\"",
                     kNothingFillsZ)},
        FillCase{"ChainFromTheDataFile",
                 {kDeclareZY,
                  {"sourcedata=\"A\" destdata=\"C\"",
                   "sourcedata=\"Y\" destdata=\"M\""},
                  connect("B", "Y")},
                 {},
                 "",
                 ""},
        FillCase{"TwoColumnsNothingFills",
                 {kDeclareZY, connect("Z", "M"), connect("Y", "M")},
                 {},
                 "",
                 filledOnlyFrom(
                     "the <connection> on line 14 fills \"M\" from \"Z\", the "
                     "<connection> on line 15 fills \"M\" from \"Y\"",
                     "nothing fills \"Z\" or \"Y\": no <connection>, <filter>, "
                     "[srcseries] or <script> writes them and the data file "
                     "does not hold them")},
        FillCase{"CopiesInALoop",
                 {kDeclareZY, connect("Y", "M"), connect("M", "Y")},
                 {},
                 "",
                 filledOnlyFrom(
                     "the <connection> on line 14 fills \"M\" from \"Y\", the "
                     "<connection> on line 15 fills \"Y\" from \"M\"",
                     "these columns only fill each other")}),
    qovtest::CaseName());

// Each parameter of <parameters> reaches a model's parameter under one of
// its flags, a model's variable (its initial value, also name@0) under its
// id, or an error model's setting under its modelled column.
struct ReachCase {
  // Label used by PrintTo and returned unchanged by reachName as the test name.
  const char* name;
  std::string declaration;  // attributes of one more <parameter>
  std::string message;      // "" when the parameter reaches something
};

// Like the other PrintTo overloads: failure output shows only the case name.
void PrintTo(const ReachCase& c, std::ostream* out) { *out << c.name; }

// Fixture whose layout() builds the text each case loads; the derived fixture below reuses it with
// the script kept.
class ParameterReach : public testing::TestWithParam<ReachCase> {
 protected:
  // The sound layout with a flag f on model a, one more parameter and,
  // unless asked, no script.
  std::string layout(bool script) const {
    std::string text = kSoundLayout;
    // Seven characters is the length of "id=\"a\">". The flag f goes in as model a's first child,
    // so a parameter can target it through domain="f".
    text.replace(text.find("id=\"a\">"), 7,
                 "id=\"a\"><attribute>f</attribute>");
    text.replace(text.find("</parameters>"), 0,
                 "<parameter " + GetParam().declaration + " value=\"1\"/>");
    // Without the script, an unreached parameter is an error; with it, the same parameter is only
    // a warning, as ParameterReachingNothing checks.
    if (!script) {
      const size_t begin = text.find("<script");
      // The same erase as in IsOneThatSomethingFills: from "<script" through its newline.
      text.erase(begin, text.find('\n', begin) + 1 - begin);
    }
    return text;
  }
};

TEST_P(ParameterReach, IsAnErrorUnlessSomethingReadsIt) {
  QovLayoutDirectory dir;
  ASSERT_TRUE(dir.ready());
  std::string printed;
  const auto loaded = load(layout(false), kData, &printed);
  if (GetParam().message.empty()) {
    // Checks only the reach message, not that the output is free of every error.
    EXPECT_EQ(printed.find("reaches nothing"), std::string::npos) << printed;
    EXPECT_EQ(loaded->validity(), QovModelLayout::kEvaluable) << printed;
    return;
  }
  EXPECT_EQ(loaded->validity(), QovModelLayout::kNotRunnable);
  // A substring match, so the message may be just the start of the line, as in NoSuchName, which
  // stops after "The models' parameters: ".
  EXPECT_NE(printed.find("[Error]: layout.xml:6 <parameter> " +
                         GetParam().message),
            std::string::npos)
      << printed;
}

// A script gets every parameter in its file, so it may read any of them.
class ParameterReachingNothing : public ParameterReach {};

// Loads the same layout with its script kept: the parameter still reaches nothing, but the layout
// stays evaluable and the message becomes a warning.
TEST_P(ParameterReachingNothing, IsAWarningWhenAScriptMayReadIt) {
  QovLayoutDirectory dir;
  ASSERT_TRUE(dir.ready());
  std::string printed;
  const auto loaded = load(layout(true), kData, &printed);
  EXPECT_EQ(loaded->validity(), QovModelLayout::kEvaluable) << printed;
  EXPECT_NE(printed.find("[Warning]: layout.xml:6 <parameter> " +
                         GetParam().message),
            std::string::npos)
      << printed;
  // The added sentence is searched on its own, so the test does not depend on how the preceding
  // message ends.
  EXPECT_NE(printed.find(" Only the scripts may read it.\n"),
            std::string::npos)
      << printed;
}

// Declarations that must not be reported. mark and LOQ carry no domain; the others name the flag
// f, the model ids q and a, or the compared column A.
const ReachCase kReaching[] = {
    ReachCase{"ModelParameter", "name=\"mark\"", ""},
    ReachCase{"ModelParameterUnderItsFlag", "name=\"kwpm\" domain=\"f\"",
              ""},
    ReachCase{"InitialValueUnderTheModelId",
              "name=\"amount@0\" domain=\"q\"", ""},
    ReachCase{"VariableUnderTheModelId", "name=\"Pw\" domain=\"a\"", ""},
    ReachCase{"SettingOfAComparison", "name=\"sigma\" domain=\"A\"", ""},
    ReachCase{"SettingOfEveryComparison", "name=\"LOQ\"", ""}};

// Declarations that nothing reads, shared by the two suites below: each is an error without the
// script and a warning with it. They are misspellings, a setting the Normal error model does not
// take, and names under a domain that nothing carries.
const ReachCase kReachingNothing[] = {
    ReachCase{"NoSuchName", "name=\"kwmp\"",
              "kwmp reaches nothing: no model, variable or error model "
              "reads \"kwmp\". The models' parameters: "},
    ReachCase{"SettingNoErrorModelReads", "name=\"quantspacing\"",
              "quantspacing reaches nothing: no model, variable or error "
              "model reads \"quantspacing\"."},
    ReachCase{"ParameterUnderAnotherFlag", "name=\"kwpm\" domain=\"g\"",
              "kwpm[g] reaches nothing: no model or comparison that reads "
              "kwpm carries the domain \"g\"; its domains are: f."},
    ReachCase{"InitialValueOfAnotherModel",
              "name=\"Pw@0\" domain=\"q\"",
              "Pw@0[q] reaches nothing: no model or comparison that reads "
              "Pw@0 carries the domain \"q\"; its domains are: a."},
    ReachCase{"SettingOfAnotherColumn", "name=\"sigma\" domain=\"B\"",
              "sigma[B] reaches nothing: no model or comparison that "
              "reads sigma carries the domain \"B\"; its domains are: "
              "A."},
    ReachCase{"ParameterOfNoModelWithAFlag",
              "name=\"mark\" domain=\"f\"",
              "mark[f] reaches nothing: no model or comparison that reads "
              "mark carries the domain \"f\"; mark takes no domain "
              "here."}};

// Returns the case's own name. gtest needs test names that are unique and made of letters, digits
// and underscores, which every name in the two arrays is.
std::string reachName(const testing::TestParamInfo<ReachCase>& info) {
  return info.param.name;
}

// Full test names combine prefix and fixture, so the two "Nothing" instantiations below do not
// clash.
INSTANTIATE_TEST_SUITE_P(Reaching, ParameterReach,
                         testing::ValuesIn(kReaching), reachName);
INSTANTIATE_TEST_SUITE_P(Nothing, ParameterReach,
                         testing::ValuesIn(kReachingNothing), reachName);
INSTANTIATE_TEST_SUITE_P(Nothing, ParameterReachingNothing,
                         testing::ValuesIn(kReachingNothing), reachName);

// Each parameter of a distribution lies in its domain, and those without
// which it would be degenerate are given.
struct DistributionCase {
  const char* name;
  // A complete <distribution> element, inserted as a line of its own.
  std::string element;
  std::string message;  // "" for a sound distribution
};

// Like the other PrintTo overloads: failure output shows only the case name.
void PrintTo(const DistributionCase& c, std::ostream* out) { *out << c.name; }

// Stateless fixture over DistributionCase.
class DistributionDomain : public testing::TestWithParam<DistributionCase> {};

TEST_P(DistributionDomain, IsCheckedForEveryType) {
  QovLayoutDirectory dir;
  ASSERT_TRUE(dir.ready());
  std::string text = kSoundLayout;
  text.replace(text.find("<parameters>"), 0, GetParam().element + "\n");
  std::string printed;
  const auto loaded = load(text, kData, &printed);
  if (GetParam().message.empty()) {
    // A sound case only requires no error line; its validity is not checked.
    EXPECT_EQ(printed.find("[Error]"), std::string::npos) << printed;
    return;
  }
  EXPECT_EQ(loaded->validity(), QovModelLayout::kNotRunnable);
  // Expected as a whole line: the layout.xml:6 prefix in front and the newline behind.
  EXPECT_NE(printed.find("[Error]: layout.xml:6 " + GetParam().message + "\n"),
            std::string::npos)
      << printed;
}

// Cases across the normal, lognormal, t, exponential, beta, sep, gamma and uniform types: values
// outside a domain, missing required attributes, an attribute of another type, and one sound
// normal distribution.
INSTANTIATE_TEST_SUITE_P(
    Cases, DistributionDomain,
    testing::Values(
        DistributionCase{"NormalSound",
                         "<distribution name=\"x\" type=\"normal\" "
                         "mean=\"-1\" stdev=\"2\"/>",
                         ""},
        DistributionCase{"NormalWithoutSpread",
                         "<distribution name=\"x\" type=\"normal\" "
                         "mean=\"1\"/>",
                         "<distribution> \"x\" (normal) needs [stdev]: a "
                         "number above 0."},
        DistributionCase{"LogNormalMeanNotPositive",
                         "<distribution name=\"x\" type=\"lognormal\" "
                         "mean=\"0\" stdev=\"1\"/>",
                         "<distribution> \"x\" (lognormal): [mean] 0 lies "
                         "outside its domain; it must be a number above 0."},
        DistributionCase{"TDegreesOfFreedom",
                         "<distribution name=\"x\" type=\"t\" dof=\"-3\"/>",
                         "<distribution> \"x\" (t): [dof] -3 lies outside "
                         "its domain; it must be a number above 0."},
        DistributionCase{"ExponentialMean",
                         "<distribution name=\"x\" type=\"exponential\" "
                         "mean=\"0\"/>",
                         "<distribution> \"x\" (exponential): [mean] 0 lies "
                         "outside its domain; it must be a number above 0."},
        DistributionCase{"BetaWithoutAlpha",
                         "<distribution name=\"x\" type=\"beta\" "
                         "beta=\"2\"/>",
                         "<distribution> \"x\" (beta) needs [alpha]: a "
                         "number above 0."},
        DistributionCase{"SepKurtosis",
                         "<distribution name=\"x\" type=\"sep\" "
                         "beta=\"-1\"/>",
                         "<distribution> \"x\" (sep): [beta] -1 lies outside "
                         "its domain; it must be a number above -1 and at "
                         "most 1."},
        DistributionCase{"GammaScale",
                         "<distribution name=\"x\" type=\"gamma\" k=\"2\" "
                         "theta=\"inf\"/>",
                         "<distribution> \"x\" (gamma): [theta] inf lies "
                         "outside its domain; it must be a number above 0."},
        DistributionCase{"UniformAttributeOfAnotherType",
                         "<distribution name=\"x\" type=\"uniform\" "
                         "min=\"0\" max=\"1\" mean=\"0.5\"/>",
                         "<distribution> \"x\" (uniform) has no attribute "
                         "[mean]; its attributes are: name, type, min, "
                         "max."}),
    qovtest::CaseName());

TEST(LayoutMistakes, DataCellWithTextIsNotRunnable) {
  QovLayoutDirectory dir;
  ASSERT_TRUE(dir.ready());
  std::string printed;
  const auto layout =
      load(kSoundLayout, "t A B\n0 1 2\n1 3 4cm\n2 NaN -\n", &printed);
  EXPECT_EQ(layout->validity(), QovModelLayout::kNotRunnable);
  EXPECT_NE(printed.find("[Error]: Data file \"data.txt\" line 3, column "
                         "\"B\": \"4cm\" has the text \"cm\" after its "
                         "number.\n"),
            std::string::npos)
      << printed;
  // The second error names the layout line of the <data> element, so the bad cell is expected to
  // stop the whole table from being initialized.
  EXPECT_NE(printed.find("[Error]: layout.xml:4 Data table could not be "
                         "initialized from file \"data.txt\""),
            std::string::npos)
      << printed;
}

}  // namespace
