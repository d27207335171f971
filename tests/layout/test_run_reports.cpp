// The layout graph in DOT and the model information of INFO.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "layout_test_support.h"
#include "server.h"
#include "setup.h"

namespace {

// Two test models in a chain, up -> down, fed from the data column inflow;
// down writes its amount into the column amount. ids are XML-escaped.
std::string chainLayout(const std::string& upId, const std::string& downId) {
  // The ids are pasted into the XML as given, so a caller passes escaped text such as &quot; and
  // the graph shows the unescaped id.
  return qovLayoutText(
      "<model type=\"qovtest_model\" id=\"" + upId + "\"/>\n"
      "<model type=\"qovtest_model\" id=\"" + downId + "\"/>\n"
      "<data src=\"data.txt\" timecol=\"time\"/>\n"
      "<parameters><parameter name=\"mark\" value=\"1\"/></parameters>\n"
      "<connection sourcedata=\"inflow\" destobj=\"" + upId +
      "\" destport=\"inflow\"/>\n"
      "<connection sourceobj=\"" + upId + "\" sourceport=\"amount\" destobj=\"" +
      downId + "\" destport=\"inflow\"/>\n"
      "<connection sourceobj=\"" + downId +
      "\" sourceport=\"amount\" destdata=\"amount\"/>\n"
      "<connection sourceobj=\"" + upId +
      "\" sourceport=\"amount\" destdata=\"spare\"/>\n"
      "<initials><initial variable=\"amount\" value=\"0\"/></initials>\n");
}

// Two rows, at times 0 and 1; measured and m-1 are read only by comparisons a test adds, and the
// hyphen in m-1 keeps DOT from taking it as a bare identifier.
const char kChainData[] =
    "time\tinflow\tamount\tspare\tmeasured\tm-1\n0\t1\t0\t0\t0\t0\n1\t1\t0\t0\t0\t0\n";

// Loads a layout into a scratch directory and makes it the global setup that processcmd works on;
// TearDown clears that pointer so no later command reaches this fixture's layout once it is
// destroyed.
class LayoutReports : public testing::Test {
 protected:
  void TearDown() override { setup = nullptr; }

  void load(const std::string& layoutText) {
    ASSERT_TRUE(directory.ready());
    directory.write("layout.xml", layoutText);
    directory.write("data.txt", kChainData);
    std::string printed;
    // The load messages are kept only to be shown if the layout turns out not runnable.
    layout = qovLoadLayout("layout.xml", &printed);
    ASSERT_EQ(layout->validity(), QovModelLayout::kRunnable) << printed;
    setup = layout.get();
  }

  // Adds the comparison straight to the loaded layout, so the graph sees it although the layout
  // XML has no evaluation element.
  void compare(const std::string& modelled, const std::string& measured) {
    layout->comparisons.emplace_back(layout->data.get(), modelled, measured);
  }

  // A successful save must print nothing; stdout is flushed before the capture ends so buffered
  // output is counted, then the whole file is read back.
  std::string graph() {
    testing::internal::CaptureStdout();
    layout->saveLayoutGraph("model_layout.dot");
    fflush(stdout);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "");
    std::ifstream in("model_layout.dot");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Returns what the command printed; a test expecting failure passes the failure reply it wants.
  std::string info(const std::string& name,
                   const std::string& reply = "@INFO completed.\n") {
    testing::internal::CaptureStdout();
    EXPECT_EQ(processcmd("@INFO|" + name + "\n"), reply);
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }

  QovLayoutDirectory directory;
  std::unique_ptr<QovModelLayout> layout;
};

// Without comparisons only model-to-model links are drawn, not the data columns; with two
// comparisons of amount, the expected text draws only the one with measured.
TEST_F(LayoutReports, GraphShowsModelLinksAndComparedOutputsOnly) {
  load(chainLayout("up", "down"));
  EXPECT_EQ(graph(), "digraph layout {\n\tup -> down;\n}\n");

  compare("amount", "measured");
  compare("amount", "m-1");
  EXPECT_EQ(graph(),
            "digraph layout {\n"
            "\tup -> down;\n"
            "\tamount [shape=diamond];\n"
            "\tmeasured [shape=diamond];\n"
            "\tdown -> amount;\n"
            "\tamount:e -> measured:w [dir=both color=\"red:blue\"];\n"
            "}\n");
}

// m-1 is a column no model writes; the expected text draws spare, which up writes, on both ends of
// the edge and declares it twice.
TEST_F(LayoutReports, GraphFindsTheComparisonByEitherColumn) {
  load(chainLayout("up", "down"));
  compare("m-1", "spare");
  EXPECT_EQ(graph(),
            "digraph layout {\n"
            "\tup -> down;\n"
            "\tspare [shape=diamond];\n"
            "\tspare [shape=diamond];\n"
            "\tup -> spare;\n"
            "\tspare:e -> spare:w [dir=both color=\"red:blue\"];\n"
            "}\n");
}

// upXml and downXml are the ids as written into the XML; line is the edge line expected in the
// graph.
struct IdCase {
  std::string upXml;
  std::string downXml;
  std::string line;
};

// Quoted: a value printed with a backslash at its end would join the next
// line of the test list, and ctest would lose the tests listed after it.
void PrintTo(const IdCase& c, std::ostream* out) {
  *out << testing::PrintToString(c.upXml) << " -> "
       << testing::PrintToString(c.downXml);
}

class GraphIdentifiers : public LayoutReports,
                         public testing::WithParamInterface<IdCase> {};

TEST_P(GraphIdentifiers, QuotesWhatDotWouldNotTakeAsAnIdentifier) {
  load(chainLayout(GetParam().upXml, GetParam().downXml));
  compare("amount", "m-1");
  const std::string text = graph();
  EXPECT_NE(text.find(GetParam().line), std::string::npos) << text;
  EXPECT_NE(text.find("\tamount:e -> \"m-1\":w [dir=both"), std::string::npos)
      << text;
}

// By DOT's rules node and Graph are keywords, 2nd is neither an identifier nor a numeral, -1.5 and
// .5 are numerals, and non-ASCII bytes may stand in a bare identifier; an escaped quote reaches
// the graph as a backslashed quote.
INSTANTIATE_TEST_SUITE_P(
    Ids, GraphIdentifiers,
    testing::Values(
        IdCase{"up", "_down9", "\tup -> _down9;\n"},
        IdCase{"tank 1", "node", "\t\"tank 1\" -> \"node\";\n"},
        IdCase{"Graph", "2nd", "\t\"Graph\" -> \"2nd\";\n"},
        IdCase{"-1.5", ".5", "\t-1.5 -> .5;\n"},
        IdCase{"say &quot;hi&quot;", "b\xc3\xa4r",
               "\t\"say \\\"hi\\\"\" -> b\xc3\xa4r;\n"},
        // A backslash before a quote or at the end must not end the string.
        IdCase{"a\\&quot;b", "c\\",
               "\t\"a\\\\\\\"b\" -> \"c\\\\\";\n"}));

// A path whose directory is missing gives a warning with the system's reason instead of a graph.
TEST_F(LayoutReports, UnwritableGraphFileIsReported) {
  load(chainLayout("up", "down"));
  testing::internal::CaptureStdout();
  layout->saveLayoutGraph("no/such/dir/model_layout.dot");
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[Warning]: Could not create \"no/such/dir/model_layout.dot\": "
            "No such file or directory.\n");
}

// Fluxes is printed with an empty list for this model.
TEST_F(LayoutReports, InfoOnAUnitOfTheLayout) {
  load(chainLayout("up", "down"));
  EXPECT_EQ(info("down"),
            "*** Properties of unit \"down\" ***\n"
            "\tType:        qovtest_model\n"
            "\tInputs:      inflow\n"
            "\tVariables:   amount\n"
            "\tFluxes:      \n"
            "\tParameters:  mark\n");
}

// Ids are searched before types.
TEST_F(LayoutReports, InfoPrefersTheUnitToTheType) {
  // The upstream unit's id equals a type name, so either lookup could match.
  load(chainLayout("qovtest_model", "down"));
  // 38 characters reach the closing quote of the heading, which names a unit, not a type.
  EXPECT_EQ(info("qovtest_model").substr(0, 38),
            "*** Properties of unit \"qovtest_model\"");
}

// The type is known from its plugin although no unit of the layout has it; only the start of the
// parameter list is fixed, and kwpm must appear in it.
TEST_F(LayoutReports, InfoOnATypeOfAPlugin) {
  load(chainLayout("up", "down"));
  const std::string text = info("oecd_308_A");
  const std::string head =
      "*** Properties of type \"oecd_308_A\" ***\n"
      "\tInputs:      \n"
      "\tVariables:   Pw, Mw, Ps, Ms, CO2, NER, Ps0, Ms0\n"
      "\tFluxes:      \n"
      "\tParameters:  ";
  EXPECT_EQ(text.substr(0, head.size()), head) << text;
  EXPECT_NE(text.find("kwpm"), std::string::npos);
}

TEST_F(LayoutReports, InfoOnAnUnknownName) {
  load(chainLayout("up", "down"));
  const std::string text =
      info("nothing",
           "@INFO failed: \"nothing\" is neither a unit ID nor a type name.\n");
  const std::string tail =
      "[Error]: \"nothing\" is neither a unit ID nor a type name.\n";
  // Guards the substr below, which would be handed a position past the end if the text were
  // shorter than the tail.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_EQ(text.find("*** Properties"), std::string::npos);
}

}  // namespace
