// A layout with a mistake is not runnable, and the message names the
// mistake and what would be valid. Each case changes one attribute of a
// sound layout.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "layout_test_support.h"
#include "setup.h"

namespace {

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

void PrintTo(const MistakeCase& c, std::ostream* out) { *out << c.name; }

std::unique_ptr<QovModelLayout> load(const std::string& layout,
                                     const std::string& data,
                                     std::string* printed) {
  QovLayoutDirectory::write("layout.xml", layout);
  QovLayoutDirectory::write("data.txt", data);
  return qovLoadLayout("layout.xml", printed);
}

TEST(LayoutMistakes, SoundLayoutIsEvaluableWithoutErrors) {
  QovLayoutDirectory dir;
  ASSERT_TRUE(dir.ready());
  std::string printed;
  const auto layout = load(kSoundLayout, kData, &printed);
  EXPECT_EQ(printed.find("[Error]"), std::string::npos) << printed;
  EXPECT_EQ(layout->validity(), QovModelLayout::kEvaluable);
}

class LayoutMistake : public testing::TestWithParam<MistakeCase> {};

TEST_P(LayoutMistake, IsNotRunnableAndNamed) {
  const MistakeCase& c = GetParam();
  QovLayoutDirectory dir;
  ASSERT_TRUE(dir.ready());
  std::string layout = kSoundLayout;
  const size_t at = layout.find(c.from);
  ASSERT_NE(at, std::string::npos) << c.from;
  layout.replace(at, c.from.size(), c.to);
  std::string printed;
  const auto loaded = load(layout, kData, &printed);
  EXPECT_EQ(loaded->validity(), QovModelLayout::kNotRunnable);
  EXPECT_NE(printed.find(c.message), std::string::npos)
      << "missing: " << c.message << "\nin:\n" << printed;
}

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
                    "number."}),
    [](const testing::TestParamInfo<MistakeCase>& info) {
      return std::string(info.param.name);
    });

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
  EXPECT_NE(printed.find("[Error]: layout.xml:4 Data table could not be "
                         "initialized from file \"data.txt\""),
            std::string::npos)
      << printed;
}

}  // namespace
