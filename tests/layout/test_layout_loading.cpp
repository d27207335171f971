// Loading a layout file: each case is a layout, the exact messages printed
// while it loads, the validity level, and what was built from it.
#include <gtest/gtest.h>
#include <limits.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "case_name.h"
#include "datatable.h"
#include "filter.h"
#include "layout_test_support.h"
#include "model.h"
#include "sampleutils.h"
#include "seriesinterface.h"
#include "setup.h"
#include "solver.h"

namespace {

// Table-driven tests of layout loading, where each LayoutCase row gives a layout text, the exact
// text expected from qovLoadLayout's printed output, the expected validity level and a callback
// that inspects the QovModelLayout that was built. PrintsAndBuilds runs every row in its own
// QovLayoutDirectory. It writes data.txt, then the row's extra files, then layout.xml (unless the
// text is empty), loads the layout, and compares the printed text after the working directory's
// path is masked as "<dir>". The small helpers build the expected "[Error]: layout.xml:N ..."
// lines and read back model ids, types, column ports and model inputs, so callbacks can compare
// pointers rather than values. Two more tests follow: one checks that verify() passes a layout
// without models, and one forks a child that loads a very deeply nested layout on a small-stack
// thread, checking the refusal message and that no further process was started.
typedef std::function<void(const QovModelLayout&)> LayoutCheck;

// One row of the parameter table, built by aggregate initialisation in field order: name, text,
// printed, validity, check, and optionally files.
struct LayoutCase {
  // Case label; PrintTo prints only this, and the instantiation passes qovtest::CaseName to name
  // the instances.
  const char* name;
  // The whole layout file; empty: no file at all.
  std::string text;
  // Exact expected output of the load, compared after withoutWorkingDirectory has replaced the
  // working directory's path with "<dir>"; an empty string means the load must print nothing at
  // all.
  std::string printed;
  // Compared with layout->validity(); the rows use 1 for a layout that loaded cleanly or with
  // warnings only, and 0 for one with any error or one that cannot run.
  int validity;
  // Runs on the loaded layout even when the printed or validity expectations fail, because both of
  // those use EXPECT and not ASSERT.
  LayoutCheck check;
  // Further files of the working directory besides data.txt.
  std::vector<std::pair<std::string, std::string>> files = {};
};

// gtest finds this overload by argument-dependent lookup when it prints a parameter, so a failure
// message shows the case name instead of dumping the whole layout text and callback.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

// Columns t, A, B; three rows.
const char kDataFile[] = "t A B\n0 1 2\n1 3 4\n2 5 6\n";

// Two models with an input, one without; the lines after it start at 7.
const std::string kConnectionModels =
    "<model type=\"qovtest_model\" id=\"q1\"/>\n"
    "<model type=\"qovtest_model\" id=\"q2\"/>\n"
    "<model type=\"oecd_308_A\" id=\"a\"/>\n"
    "<data src=\"data.txt\"/>\n"
    "<parameters/>\n";

// Location part of a message: at(3) gives " layout.xml:3 ", with the blanks that separate it from
// the tag before it and the text after it.
std::string at(int line) { return " layout.xml:" + std::to_string(line) + " "; }
// Expected error line: error(2, "x") gives "[Error]: layout.xml:2 x\n". Messages that carry no
// location, such as kVersionError, are written out as literals in the rows instead.
std::string error(int line, const std::string& message) {
  return "[Error]:" + at(line) + message + "\n";
}
// Same form as error with the "[Warning]:" tag: warning(5, "y") gives "[Warning]: layout.xml:5
// y\n".
std::string warning(int line, const std::string& message) {
  return "[Warning]:" + at(line) + message + "\n";
}

// What a layout without <data> or <parameters> is told, after its start.
std::string notRunnable(const std::string& start) {
  return error(1, start +
                      ", so it cannot run: a layout runs on the data table "
                      "that <data src=\"...\"> names, with the parameters of "
                      "<parameters> (an empty <parameters/> declares none).");
}

// Shared by the four rows whose root is refused: a version below 0.2, a version that is not a
// number, no version at all, and a root that is not <layout>. The message has no file location.
const std::string kVersionError =
    "[Error]: [version] of <layout> not supported (should be above 0.2).\n";

// Expected state after a load that stopped early: the factory exists, but no models, data table,
// parameter manager, initial values or solver were made.
void expectNothingLoaded(const QovModelLayout& layout) {
  EXPECT_NE(layout.factory, nullptr);
  EXPECT_TRUE(layout.models.empty());
  EXPECT_EQ(layout.data, nullptr);
  EXPECT_EQ(layout.parameters, nullptr);
  EXPECT_EQ(layout.initials, nullptr);
  EXPECT_EQ(layout.solver, nullptr);
}

// Model ids in layout order; a model created without an [id] appears here as "" (see ModelFaults).
std::vector<std::string> ids(const QovModelLayout& layout) {
  std::vector<std::string> result;
  for (const QovModel* model : layout.models) result.push_back(model->modelId());
  return result;
}

// Model type names in layout order, the same order as ids.
std::vector<std::string> types(const QovModelLayout& layout) {
  std::vector<std::string> result;
  for (const QovModel* model : layout.models) {
    result.push_back(model->modelType());
  }
  return result;
}

// Pointer to a data column's storage; callbacks compare link endpoints against it by identity.
// Requires a loaded data table, since layout.data is dereferenced without a check.
double* port(const QovModelLayout& layout, const char* column) {
  return layout.data->portForColumn(column);
}

// Pointer to the "inflow" input of the model at index model in layout.models; only qovtest_model
// lists an input of that name in the messages below.
double* input(const QovModelLayout& layout, int model) {
  return layout.models[model]->rwoutlet("inflow");
}

// Commands of the scripts in their stored order, which lets the Scripts row check the sorting by
// order and phase.
std::vector<std::string> commands(const std::vector<QovScript>& scripts) {
  std::vector<std::string> result;
  for (const QovScript& script : scripts) result.push_back(script.command);
  return result;
}

const std::vector<LayoutCase> kCases = {
    // ---- The file and its version ----
    // The plug-ins load, and a broken one says so, before the file is read.
    {"MissingFile", "",
     "[Warning]: The plug-in file \"models/broken.so\" is skipped: the "
     "loader refused it: file too short.\n"
     "[Error]: Failed to load XML model description file.\n"
     "layout.xml:0 (0) error code 2:\tFailed to open file\n",
     0,
     [](const QovModelLayout& layout) {
       // A file that could not be opened loads nothing, not even the plug-in-independent parts.
       expectNothingLoaded(layout);
       // layoutFile stays empty when the file could not be opened; compare VersionBelowMinimum,
       // where the name is kept although nothing else loads.
       EXPECT_EQ(layout.layoutFile, "");
     },
     {{"models/broken.so", "not a library"}}},
    {"MalformedFile",
     "<layout version=\"0.2\">\n<model type=\"oecd_308_A\" id=\"a\">\n</layout>\n",
     "[Error]: layout.xml:3:1 The layout is not well-formed XML: the end tag "
     "</layout> does not close <model> of line 2.\n",
     0, expectNothingLoaded},
    {"VersionBelowMinimum",
     "<layout version=\"0.19\">\n<model type=\"oecd_308_A\" id=\"a\"/>\n"
     "<data src=\"data.txt\"/>\n<parameters/>\n</layout>\n",
     kVersionError, 0,
     [](const QovModelLayout& layout) {
       // The version is refused before any <model>, <data> or <parameters> child is read, so none
       // of them is built.
       expectNothingLoaded(layout);
       // The file was read, so its name is recorded even though its content was refused.
       EXPECT_EQ(layout.layoutFile, "layout.xml");
     }},
    {"VersionNotANumber",
     "<layout version=\"abc\">\n<data src=\"data.txt\"/>\n<parameters/>\n"
     "</layout>\n",
     kVersionError, 0, expectNothingLoaded},
    {"VersionMissing",
     "<layout>\n<data src=\"data.txt\"/>\n<parameters/>\n</layout>\n",
     kVersionError, 0, expectNothingLoaded},
    {"RootIsNotLayout",
     "<setup version=\"0.2\">\n<data src=\"data.txt\"/>\n<parameters/>\n"
     "</setup>\n",
     kVersionError, 0, expectNothingLoaded},
    // Editors add namespace declarations and schema hints to the root; the
    // root takes nothing else new, and no other element takes them.
    // Attributes of the reserved xml: prefix go on any element.
    {"NamespacesOnTheRoot",
     "<layout version=\"0.2\" xmlns=\"urn:qovrun\" "
     "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
     "xsi:noNamespaceSchemaLocation=\"layout.xsd\">\n"
     "<data src=\"data.txt\"/>\n<parameters/>\n</layout>\n",
     "", 1, [](const QovModelLayout&) {}},
    {"ReservedXmlAttributesAnywhere",
     "<layout version=\"0.2\" xml:lang=\"en\">\n"
     "<model type=\"qovtest_model\" id=\"q\" xml:space=\"preserve\">"
     "<attribute xml:lang=\"de\">f</attribute>"
     "<parameter name=\"mark\" value=\"2\" xml:base=\"./\"/></model>\n"
     "<data src=\"data.txt\" xml:base=\"./\">"
     "<column xml:lang=\"en\">C</column></data>\n"
     "<distribution name=\"d\" type=\"uniform\" min=\"0\" max=\"1\" "
     "xml:lang=\"en\"/>\n"
     "<parameters xml:lang=\"en\"/>\n"
     "<connection sourceobj=\"q\" sourceport=\"amount\" destdata=\"C\" "
     "xml:id=\"c1\"/>\n"
     "<initials xml:lang=\"en\"><initial variable=\"amount\" value=\"1\" "
     "xml:lang=\"en\"/></initials>\n"
     "</layout>\n",
     "", 1,
     [](const QovModelLayout& layout) {
       // Each check below proves that one element carrying an xml: attribute was still read: the
       // model parameter, the model's attribute flag, the distribution, and the connection to
       // data.
       ASSERT_EQ(layout.models.size(), 1u);
       EXPECT_EQ(layout.models[0]->valueForParam("mark"), 2.0);
       EXPECT_EQ(layout.models[0]->modelFlags(), std::vector<std::string>{"f"});
       // Label form for a uniform distribution: quoted name, then type, min and max in
       // parentheses.
       EXPECT_EQ(layout.distributionLabels.at("d"),
                 "\"d\" (uniform, min=0, max=1)");
       // The model-to-data connection with xml:id became a data link.
       EXPECT_EQ(layout.dataLinks.size(), 1u);
     }},
    {"NamespacesElsewhere",
     "<layout version=\"0.2\" xmlns:q=\"urn:q\" xmlnsq=\"urn:q\" "
     "schemaLocation=\"layout.xsd\">\n"
     "<data src=\"data.txt\" xmlns=\"urn:q\"/>\n"
     "<parameters xsi:type=\"p\"/>\n</layout>\n",
     error(1, "<layout> has no attribute [xmlnsq]; its attributes are: "
              "version.") +
         error(1, "<layout> has no attribute [schemaLocation]; its "
                  "attributes are: version.") +
         error(2, "<data> has no attribute [xmlns]; its attributes are: src, "
                  "timecol.") +
         error(3, "<parameters> has no attribute [xsi:type]; its attributes "
                  "are: src."),
     0, [](const QovModelLayout&) {}},

    // ---- Models ----
    {"AllFourModelTypesRunnable",
     qovLayoutText(
         "<model type=\"oecd_308_A\" id=\"a\"><attribute>w1</attribute>"
         "<parameter name=\"kspm\" value=\"3\"/>"
         "<parameter name=\"kwpm\" value=\"9\"/></model>\n"
         "<model type=\"oecd_308_B\" id=\"b\"/>\n"
         "<model type=\"oecd_308_C\" id=\"c\"/>\n"
         "<model type=\"oecd_308_D\" id=\"d\"/>\n"
         "<data src=\"data.txt\"/>\n"
         "<parameters><parameter name=\"kwpm\" value=\"0.1\"/></parameters>\n"
         "<connection sourceobj=\"a\" sourceport=\"Pw\" destdata=\"A\"/>\n"
         "<connection sourceobj=\"d\" sourceport=\"Ps3\" destdata=\"B\"/>\n"),
     "", 1,
     [](const QovModelLayout& layout) {
       // Models keep file order; each type creates a model with the given id.
       EXPECT_EQ(ids(layout), (std::vector<std::string>{"a", "b", "c", "d"}));
       EXPECT_EQ(types(layout),
                 (std::vector<std::string>{"oecd_308_A", "oecd_308_B",
                                           "oecd_308_C", "oecd_308_D"}));
       // Model a carries the flag w1 from <attribute> and its own kspm and kwpm values.
       QovModel* a = layout.models[0];
       EXPECT_EQ(a->modelFlags(), std::vector<std::string>{"w1"});
       // The model's own value, unless the manager holds one.
       EXPECT_EQ(a->valueForParam("kspm"), 3.0);
       // kspn appears nowhere in the layout, so the model reports 0.0 for it.
       EXPECT_EQ(a->valueForParam("kspn"), 0.0);
       // Worked case: a gives kwpm 9 itself and <parameters> gives 0.1, so 0.1 wins; kspm 3
       // survives because the manager holds no kspm.
       EXPECT_EQ(a->valueForParam("kwpm"), 0.1);
       for (const QovModel* model : layout.models) {
         // Every model is bound to the one parameter manager of the layout, which is owned by
         // layout.parameters.
         EXPECT_EQ(model->sharedManager(), layout.parameters.get());
       }
       // Both connections end in data columns, so they go to dataLinks and none to links.
       EXPECT_TRUE(layout.links.empty());
       ASSERT_EQ(layout.dataLinks.size(), 2u);
       // The second data link is the connection from d's Ps3 to column B; it depends on model d,
       // the fourth model, and writes into B's storage.
       EXPECT_EQ(layout.dataLinks[1].dependsOn(), layout.models[3]);
       EXPECT_EQ(layout.dataLinks[1].dest, port(layout, "B"));
       // The solver is built and has two entries in its solving order for this layout.
       EXPECT_EQ(layout.solver->solvingOrder().size(), 2u);
       // Time column defaults to the first.
       EXPECT_EQ(layout.data->timeColumn(), "t");
       // No <evaluation> element, so no comparisons.
       EXPECT_TRUE(layout.comparisons.empty());
     }},
    {"ModelFaults",
     qovLayoutText(
         "<model id=\"x\"/>\n"
         "<model type=\"oecd_308_A\"><attribute/><attribute>f2</attribute>"
         "</model>\n"
         "<model type=\"oecd_308_X\" id=\"u\"/>\n"
         "<model type=\"oecd_308_B\" id=\"b\"/>\n"
         "<data src=\"data.txt\"/>\n<parameters/>\n"),
     error(2, "<model> does not have a [type] attribute.") +
         error(2, "Invalid <model> node.") +
         warning(3, "<model> does not have an [id] attribute.") +
         error(3, "<attribute> has no text and is skipped.") +
         "[Error]: Cannot create model \"oecd_308_X\" becuse it is of unknown "
         "type.\n"
         "\tNo plug-in in \"<dir>/models\" provides it.\n" +
         error(4, "<model> could not be created."),
     // A model short makes the layout unrunnable.
     0,
     [](const QovModelLayout& layout) {
       // Of the four <model> lines, the one without [type] and the one of unknown type are
       // dropped; the one without [id] is kept with id "", and b is kept.
       EXPECT_EQ(ids(layout), (std::vector<std::string>{"", "b"}));
       // The empty <attribute/> is skipped with an error, so only f2 remains as a flag.
       EXPECT_EQ(layout.models[0]->modelFlags(),
                 std::vector<std::string>{"f2"});
     }},

    // A later value replaces the earlier one, with a warning.
    {"ModelParameterGivenTwiceTakesTheLater",
     qovLayoutText("<model type=\"oecd_308_A\" id=\"a\">\n"
                   "<parameter name=\"kspm\" value=\"2\"/>\n"
                   "<parameter name=\"kwpm\" value=\"1\"/>\n"
                   "<parameter name=\"kspm\" value=\"3\"/>\n"
                   "</model>\n"
                   "<model type=\"oecd_308_A\" id=\"b\">"
                   "<parameter name=\"kspm\" value=\"4\"/></model>\n"
                   "<data src=\"data.txt\"/>\n<parameters/>\n"),
     warning(5, "<parameter> \"kspm\" of <model> is given on lines 3 and 5; "
                "the later value, 3, replaces 2."),
     1,
     [](const QovModelLayout& layout) {
       // The repeat warning is only for the same name within one model; b's kspm 4 is a separate
       // value.
       ASSERT_EQ(layout.models.size(), 2u);
       EXPECT_EQ(layout.models[0]->valueForParam("kspm"), 3.0);
       EXPECT_EQ(layout.models[0]->valueForParam("kwpm"), 1.0);
       EXPECT_EQ(layout.models[1]->valueForParam("kspm"), 4.0);
     }},

    // ---- Data ----
    {"DataColumnsExportAndSeries",
     qovLayoutText(
         "<data src=\"data.txt\" timecol=\"B\">\n"
         "<column export=\"TRUE\">C</column>\n"
         "<column export=\"1\">A</column>\n"
         "<column export=\"false\" srcseries=\"in.txt\">D</column>\n"
         "<column destseries=\"out.txt\">E</column>\n"
         "<column srcseries=\"in.txt\" destseries=\"both.txt\">F</column>\n"
         "<column/>\n"
         "</data>\n"
         "<data src=\"other.txt\"/>\n"
         "<parameters/>\n"),
     "[Warning]: Column A already exists.\n" +
         error(2,
               "<column> must have either an [srcseries] or a [destseries] "
               "attribute, but not both.") +
         error(8, "<column> has no column name and is skipped.") +
         warning(2, "Only the first <data> tag is processed."),
     0,
     [](const QovModelLayout& layout) {
       EXPECT_EQ(layout.data->columnNames(),
                 (std::vector<std::string>{"t", "A", "B", "C", "D", "E", "F"}));
       // "TRUE" and "1" both mark a column for export, "false" does not; the list follows file
       // order, so C comes before A.
       EXPECT_EQ(layout.exportColumns, (std::vector<std::string>{"C", "A"}));
       // timecol names an existing column, so B becomes the time column instead of the default t.
       EXPECT_EQ(layout.data->timeColumn(), "B");
       const std::vector<QovSeriesMap>& series = layout.series->links();
       // Three series maps are made: D and F read from a source series, E writes to a destination
       // series. The two inputs come before the output.
       ASSERT_EQ(series.size(), 3u);
       EXPECT_EQ(series[0].columnName, "D");
       EXPECT_FALSE(series[0].output);
       EXPECT_EQ(series[1].columnName, "F");
       EXPECT_FALSE(series[1].output);
       EXPECT_EQ(series[2].columnName, "E");
       EXPECT_TRUE(series[2].output);
       // Loading writes no series file.
       EXPECT_FALSE(QovLayoutDirectory::exists("out.txt"));
       EXPECT_FALSE(QovLayoutDirectory::exists("both.txt"));
     },
     {{"in.txt", "7 8 9\n"}}},
    {"UnknownTimeColumnIsAnError",
     qovLayoutText("<data src=\"data.txt\" timecol=\"zz\"/>\n<parameters/>\n"),
     error(2, "<data> [timecol] \"zz\" is not a column of the data table; its "
              "columns are: t, A, B."),
     0,
     [](const QovModelLayout& layout) {
       // An unknown timecol is an error and leaves the default, the first column t.
       EXPECT_EQ(layout.data->timeColumn(), "t");
     }},
    // A name that would reach the console and the output files raw.
    {"ColumnNameWithAControlCharacter",
     qovLayoutText("<data src=\"data.txt\">\n<column>C\xc2\x9b" "D</column>\n"
                   "<column>E</column>\n</data>\n<parameters/>\n"),
     error(3, "<column> holds the control character U+009B after \"C\": a "
              "column name holds no control characters."),
     0,
     [](const QovModelLayout& layout) {
       // The string literal is split after \x9b so that the D is not taken as another hex digit of
       // the escape; the two bytes form U+009B, the character named in the message. Column C\x9bD
       // is dropped, and E after it still loads.
       EXPECT_EQ(layout.data->columnNames(),
                 (std::vector<std::string>{"t", "A", "B", "E"}));
     }},
    {"DataWithoutSrc", qovLayoutText("<data/>\n<parameters/>\n"),
     error(2, "<data> must have an [src] attribute."), 0,
     [](const QovModelLayout& layout) {
       // Without [src] no data table is made, and neither is the series interface that depends on
       // it.
       EXPECT_EQ(layout.data, nullptr);
       // series is checked separately because it is built only together with a data table.
       EXPECT_EQ(layout.series, nullptr);
     }},
    {"DataFileUnreadable",
     qovLayoutText("<data src=\"nofile.txt\"><column>C</column></data>\n"
                   "<parameters/>\n"),
     "[Error]: failed to open data file \"nofile.txt\": No such file or "
     "directory.\n" +
         error(2, "Data table could not be initialized from file "
                  "\"nofile.txt\": No such file or directory."),
     0,
     [](const QovModelLayout& layout) {
       // A missing data file is reported twice, once by the table reader without a location and
       // once with the layout line; neither the table nor the series is kept, so column C is never
       // added.
       EXPECT_EQ(layout.data, nullptr);
       // As with a missing [src], no series interface exists without a table.
       EXPECT_EQ(layout.series, nullptr);
     }},

    // ---- Initial values and solver settings ----
    {"InitialValues",
     qovLayoutText("<model type=\"oecd_308_A\" id=\"a\"/><data "
                   "src=\"data.txt\"/>\n<parameters/>\n<initials>\n"
                   "<initial variable=\"Pw\" value=\"1\"/>\n"
                   "<initial variable=\"Mw\" value=\"2\" model=\"\"/>\n"
                   "<initial variable=\"Ps\" value=\"3\" model=\"a\"/>\n"
                   "<initial value=\"4\"/>\n"
                   "<initial variable=\"Ms\" value=\"x\"/>\n"
                   "<initial/>\n"
                   "<initial variable=\"Ms\" value=\"1\" model=\"b\"/>\n"
                   "</initials>\n"
                   "<initials><initial variable=\"NER\" value=\"5\"/>"
                   "</initials>\n"),
     // Only the first <initials> is read, and the second is an error.
     error(13, "<initials> is given again; only the first is read.") +
         error(8, "<initial> does not have a [variable] attribute.") +
         error(9, "<initial> [value]: \"x\" is not a number.") +
         error(10, "<initial> does not have a [variable] attribute.") +
         error(10, "<initial> does not have a [value] attribute.") +
         error(11, "<initial> [model] \"b\" is not a model of the layout; its "
                   "models are: a."),
     0,
     [](const QovModelLayout& layout) {
       QovInitialValues& initials = *layout.initials;
       EXPECT_EQ(initials.defaultVariables(),
                 (std::map<std::string, double>{{"Mw", 2.0}, {"Pw", 1.0}}));
       EXPECT_EQ(initials.variablesForId("a"),
                 (std::map<std::string, double>{{"Ps", 3.0}}));
       // The initial values are linked to the layout's parameter manager, the same object that
       // layout.parameters owns.
       EXPECT_EQ(initials.parameterManager(), layout.parameters.get());
     }},
    // A value that no model takes would be left out without a word.
    {"InitialValuesNoModelTakes",
     qovLayoutText("<model type=\"oecd_308_A\" id=\"a\"/>\n"
                   "<model type=\"qovtest_model\" id=\"q\"/>\n"
                   "<data src=\"data.txt\"/>\n<parameters/>\n<initials>\n"
                   "<initial variable=\"PW\" value=\"100\"/>\n"
                   "<initial variable=\"Pw\" value=\"1\" model=\"q\"/>\n"
                   "<initial variable=\"Fw\" value=\"1\"/>\n"
                   "<initial variable=\"amount\" value=\"3\"/>\n"
                   "</initials>\n"),
     error(7, "<initial> [variable] \"PW\" is not a variable of any model; "
              "the models' variables are: Pw, Mw, Ps, Ms, CO2, NER, Ps0, "
              "Ms0, amount.") +
         error(8, "<initial> [variable] \"Pw\" is not a variable of model "
                  "\"q\" (qovtest_model); its variables are: amount.") +
         error(9, "<initial> [variable] \"Fw\" is not a variable of any "
                  "model; the models' variables are: Pw, Mw, Ps, Ms, CO2, "
                  "NER, Ps0, Ms0, amount."),
     0,
     [](const QovModelLayout& layout) {
       // Only amount survives. PW differs from Pw only in case and is rejected, so variable names
       // match case-sensitively. Pw is not a variable of q, and Fw belongs to no model.
       EXPECT_EQ(layout.initials->defaultVariables(),
                 (std::map<std::string, double>{{"amount", 3.0}}));
     }},
    // A later value for the same variable and model replaces the earlier
    // one, with a warning; no model attribute and an empty one are the
    // same default.
    {"InitialValueGivenTwiceTakesTheLater",
     qovLayoutText("<model type=\"oecd_308_A\" id=\"a\"/>\n"
                   "<model type=\"oecd_308_A\" id=\"b\"/>\n"
                   "<data src=\"data.txt\"/>\n<parameters/>\n<initials>\n"
                   "<initial variable=\"Pw\" value=\"1\"/>\n"
                   "<initial variable=\"Pw\" value=\"2\" model=\"a\"/>\n"
                   "<initial variable=\"Pw\" value=\"4\" model=\"\"/>\n"
                   "<initial variable=\"Pw\" value=\"5\" model=\"a\"/>\n"
                   "<initial variable=\"Pw\" value=\"6\" model=\"b\"/>\n"
                   "</initials>\n"),
     warning(9, "<initial> for variable \"Pw\" (the default of every model) "
                "is given on lines 7 and 9; the later value, 4, replaces 1.") +
         warning(10, "<initial> for variable \"Pw\" of model \"a\" is given "
                     "on lines 8 and 10; the later value, 5, replaces 2."),
     1,
     [](const QovModelLayout& layout) {
       // A default and a value for one model are not a repeat.
       EXPECT_EQ(layout.initials->defaultVariables(),
                 (std::map<std::string, double>{{"Pw", 4.0}}));
       EXPECT_EQ(layout.initials->variablesForId("a"),
                 (std::map<std::string, double>{{"Pw", 5.0}}));
       // b's single value 6 is neither a repeat of a's value nor of the default.
       EXPECT_EQ(layout.initials->variablesForId("b"),
                 (std::map<std::string, double>{{"Pw", 6.0}}));
     }},
    {"NoParametersNotRunnable",
     qovLayoutText("<model type=\"oecd_308_A\" id=\"a\"/>\n"
                   "<data src=\"data.txt\"/>\n"
                   "<initials><initial variable=\"Pw\" value=\"1\"/></initials>\n"
                   "<evaluation method=\"Normal\"><compare modelled=\"A\" "
                   "measured=\"B\"><settings><sigma>2</sigma></settings>"
                   "</compare></evaluation>\n"),
     // Once, not once per setting an error model would look up.
     notRunnable("The layout has no <parameters> element"), 0,
     [](const QovModelLayout& layout) {
       // Without <parameters> there is no manager, so the model stays unbound and the initial
       // values have no manager either.
       EXPECT_EQ(layout.parameters, nullptr);
       EXPECT_FALSE(layout.models[0]->isBound());
       // The <initials> element is still read, so the object exists; ASSERT keeps the next line
       // from dereferencing null.
       ASSERT_NE(layout.initials, nullptr);
       // The initial values exist but are linked to no manager, because no manager was made.
       EXPECT_EQ(layout.initials->parameterManager(), nullptr);
     }},
    {"EmptyLayoutNotRunnable", "<layout version=\"0.2\"/>\n",
     notRunnable("The layout is empty"), 0,
     [](const QovModelLayout&) {}},
    // The columns that connections, filters and comparisons name cannot be
    // found without a table; only its absence is told.
    {"NoDataNotRunnable",
     qovLayoutText("<model type=\"qovtest_model\" id=\"q\"/>\n"
                   "<parameters/>\n"
                   "<connection sourceobj=\"q\" sourceport=\"amount\" "
                   "destdata=\"A\"/>\n"
                   "<filters><filter sourcedata=\"A\" destdata=\"B\" "
                   "length=\"2\" center=\"0\" function=\"average\"/>"
                   "</filters>\n"
                   "<evaluation method=\"NS\"><compare modelled=\"A\" "
                   "measured=\"B\"/></evaluation>\n"),
     notRunnable("The layout has no <data> element"), 0,
     [](const QovModelLayout& layout) {
       // Besides the missing table, the connection to column A and the comparison of A and B are
       // not kept, and they print no messages of their own.
       EXPECT_EQ(layout.data, nullptr);
       EXPECT_TRUE(layout.dataLinks.empty());
       // No table means no comparison is created from <evaluation>.
       EXPECT_TRUE(layout.comparisons.empty());
     }},
    {"NoDataNoParametersNotRunnable",
     qovLayoutText("<model type=\"qovtest_model\" id=\"q\"/>\n"),
     notRunnable("The layout has no <data> and no <parameters> element"), 0,
     [](const QovModelLayout&) {}},
    {"SolverSettings",
     qovLayoutText("<data src=\"data.txt\"/>\n<parameters/>\n"
                   "<solver accuracy=\"0.01\" minsteplength=\"0.5\"/>\n"
                   "<solver accuracy=\"0.02\"/>\n"
                   "<solver minsteplength=\"-1\"/>\n"
                   "<solver minsteplength=\" 0.25 \"/>\n"),
     warning(5, "[accuracy] was already set for <solver>, now overriding.") +
         error(6, "<solver> [minsteplength]: \"-1\" is not a positive "
                  "number.") +
         warning(7,
                 "[minsteplength] was already set for <solver>, now "
                 "overriding."),
     0,
     [](const QovModelLayout& layout) {
       // Blanks around a number are allowed.
       EXPECT_EQ(layout.solver->minStepLength, 0.25);
     }},
    {"ModelLoopMakesSolverInvalid",
     qovLayoutText(
         "<model type=\"qovtest_model\" id=\"q1\"/>\n"
         "<model type=\"qovtest_model\" id=\"q2\"/>\n"
         "<data src=\"data.txt\"/>\n<parameters/>\n"
         "<connection sourceobj=\"q1\" sourceport=\"amount\" destobj=\"q2\" "
         "destport=\"inflow\"/>\n"
         "<connection sourceobj=\"q2\" sourceport=\"amount\" destobj=\"q1\" "
         "destport=\"inflow\"/>\n"),
     "[Error]: Could not find the root of the model tree.\n"
     "[Error]: Could not create solver.\n",
     0,
     [](const QovModelLayout& layout) {
       // Both model-to-model links are kept, although they form a loop that leaves the tree
       // without a root.
       EXPECT_EQ(layout.links.size(), 2u);
       // The solver object exists but reports itself invalid, matching the two solver errors
       // printed.
       EXPECT_FALSE(layout.solver->valid());
     }},

    // Models that no root reaches would never be stepped.
    {"ModelsOutsideTheHierarchyAreNotRunnable",
     qovLayoutText(
         "<model type=\"qovtest_model\" id=\"q1\"/>\n"
         "<model type=\"qovtest_model\" id=\"q2\"/>\n"
         "<model type=\"qovtest_model\" id=\"r\"/>\n"
         "<data src=\"data.txt\"/>\n<parameters/>\n"
         "<connection sourceobj=\"q1\" sourceport=\"amount\" destobj=\"q2\" "
         "destport=\"inflow\"/>\n"
         "<connection sourceobj=\"q2\" sourceport=\"amount\" destobj=\"q1\" "
         "destport=\"inflow\"/>\n"
         "<connection sourceobj=\"r\" sourceport=\"amount\" "
         "destdata=\"A\"/>\n"),
     "[Error]: There are models outside the network hierarchy:\n"
     "\t#0\tq2\n\t#1\tq1\n",
     0,
     [](const QovModelLayout& layout) {
       // r feeds only a data column and is the one model the solver steps; q1 and q2 feed each
       // other, so no root reaches them and they are listed as outside the hierarchy.
       EXPECT_TRUE(layout.solver->valid());
       // Only the root r enters the solving order, even though the solver is valid.
       EXPECT_EQ(layout.solver->solvingOrder().size(), 1u);
     }},

    // ---- Connections ----
    {"ConnectionForms",
     qovLayoutText(
         kConnectionModels +
         "<connection sourcedata=\"A\" sourceobj=\"q1\" sourceport=\"amount\" "
         "destdata=\"B\"/>\n"
         "<connection sourcedata=\"A\" destdata=\"B\" destobj=\"q1\" "
         "destport=\"inflow\"/>\n"
         "<connection sourcedata=\"A\" destdata=\"B\" desttype=\"qovtest_model\" "
         "destport=\"inflow\"/>\n"
         "<connection sourceobj=\"q1\" destdata=\"B\"/>\n"
         "<connection sourcedata=\"A\" desttype=\"qovtest_model\"/>\n"
         "<connection sourcedata=\"A\" sourceobj=\"q1\" destdata=\"B\"/>\n"),
     error(7,
           "<connection> should have either [sourcedata] or "
           "[sourceobj]+[sourceport] attributes, but never both.") +
         error(8,
               "<connection> should have either [destdata] or "
               "[destobj]+[destport] or [desttype]+[destport] attributes, but "
               "only one.") +
         error(9,
               "<connection> should have either [destdata] or "
               "[destobj]+[destport] or [desttype]+[destport] attributes, but "
               "only one.") +
         error(10,
               "<connection> should have [sourcedata] or "
               "[sourceobj]+[sourceport] attributes.") +
         error(11,
               "<connection> should have [destdata] or [destobj]+[destport] "
               "or [desttype]+[destport] attributes.") +
         warning(12, "<connection> simply copies data."),
     0,
     [](const QovModelLayout& layout) {
       EXPECT_TRUE(layout.links.empty());
       ASSERT_EQ(layout.dataLinks.size(), 1u);
       // The one data link copies column A's storage into column B's.
       EXPECT_EQ(layout.dataLinks[0].source, port(layout, "A"));
       EXPECT_EQ(layout.dataLinks[0].dest, port(layout, "B"));
     }},
    {"ConnectionEndsThatDoNotResolve",
     qovLayoutText(
         kConnectionModels +
         "<connection sourceobj=\"zz\" sourceport=\"amount\" destdata=\"B\"/>\n"
         "<connection sourceobj=\"q1\" sourceport=\"zz\" destdata=\"B\"/>\n"
         "<connection sourcedata=\"A\" destobj=\"zz\" destport=\"inflow\"/>\n"
         "<connection sourcedata=\"A\" destobj=\"a\" destport=\"inflow\"/>\n"
         "<connection sourcedata=\"A\" desttype=\"oecd_308_A\" "
         "destport=\"inflow\"/>\n"
         "<connection sourcedata=\"nope\" destdata=\"B\"/>\n"
         "<connection sourceobj=\"q1\" sourceport=\"amount\" "
         "desttype=\"oecd_308_B\" destport=\"inflow\"/>\n"
         "<connection sourceobj=\"q1\" sourceport=\"amount\" "
         "destobj=\"q2\" destport=\"zz\"/>\n"),
     error(7, "<connection> refers to an invalid [sourceobj] \"zz\"; the "
              "models are: q1, q2, a.") +
         error(7, "Invalid <connection> of type \"model->data\".") +
         error(8, "<connection> refers to an invalid [sourceport] \"zz\": "
                  "model \"q1\" (qovtest_model) has no variable, input or "
                  "parameter of that name; its variables are: amount; its "
                  "inputs are: inflow.") +
         error(8, "Invalid <connection> of type \"model->data\".") +
         error(9, "<connection> points to an invalid [destobj] \"zz\"; the "
                  "models are: q1, q2, a.") +
         error(9, "Invalid <connection> of type \"data->model\".") +
         error(10, "<connection> points to an invalid [destport] \"inflow\": "
                   "model \"a\" (oecd_308_A) has no input of that name; its "
                   "inputs are: none.") +
         error(10, "Invalid <connection> of type \"data->model\".") +
         error(11,
               "<connection> points to an invalid [destport] in models of "
               "[desttype]: model \"a\" (oecd_308_A) has no input "
               "\"inflow\"; its inputs are: none.") +
         error(11, "Invalid <connection> of type \"data->model_type\".") +
         error(12, "<connection> refers to an invalid [sourcedata] \"nope\"; "
                   "the data table's columns are: t, A, B.") +
         warning(12, "<connection> simply copies data.") +
         error(12, "Invalid <connection> of type \"data->data\".") +
         error(13, "<connection> points to [desttype] \"oecd_308_B\", of "
                   "which the layout has no model; its model types are: "
                   "qovtest_model, oecd_308_A.") +
         error(13, "Invalid <connection> of type \"model->model_type\".") +
         error(14, "<connection> points to an invalid [destport] \"zz\": "
                   "model \"q2\" (qovtest_model) has no input of that name; "
                   "its inputs are: inflow.") +
         error(14, "Invalid <connection> of type \"model->model\"."),
     0,
     [](const QovModelLayout& layout) {
       // Every connection failed to resolve an end, so neither list gains an entry. Each failure
       // prints the specific reason and then a line naming the connection's kind.
       EXPECT_TRUE(layout.links.empty());
       EXPECT_TRUE(layout.dataLinks.empty());
     }},
    {"ConnectionKindsAndRepeats",
     qovLayoutText(
         kConnectionModels +
         "<connection sourcedata=\"A\" destobj=\"q1\" destport=\"inflow\"/>\n"
         "<connection sourceobj=\"q1\" sourceport=\"amount\" destobj=\"q2\" "
         "destport=\"inflow\"/>\n"
         "<connection sourceobj=\"q1\" sourceport=\"amount\" destobj=\"q2\" "
         "destport=\"inflow\"/>\n"
         "<connection sourceobj=\"q1\" sourceport=\"amount\" destobj=\"q2\" "
         "destport=\"inflow\" proportion=\"0.5\"/>\n"
         "<connection sourceobj=\"a\" sourceport=\"Pw\" "
         "desttype=\"qovtest_model\" destport=\"inflow\"/>\n"
         "<connection sourcedata=\"B\" desttype=\"qovtest_model\" "
         "destport=\"inflow\"/>\n"
         "<connection sourceobj=\"q2\" sourceport=\"mark\" destdata=\"B\"/>\n"),
     warning(9, "This <connection> has been already defined elsewhere."), 1,
     [](const QovModelLayout& layout) {
       const std::vector<QovLink>& links = layout.links;
       ASSERT_EQ(links.size(), 7u);
       QovModel* q1 = layout.models[0];
       QovModel* q2 = layout.models[1];
       QovModel* a = layout.models[2];
       // A data-to-model link reads column A's storage and writes into q1's inflow.
       EXPECT_EQ(links[0].source, port(layout, "A"));
       EXPECT_EQ(links[0].dest, input(layout, 0));
       // For a model-to-model link, dependsOn is the source model and subject is the receiving
       // one.
       EXPECT_EQ(links[1].dependsOn(), q1);
       EXPECT_EQ(links[1].subject(), q2);
       // The source pointer is q1's read-only outlet for amount.
       EXPECT_EQ(links[1].source, q1->routlet("amount"));
       EXPECT_EQ(links[2].proportion, 0.5);
       EXPECT_EQ(links[3].dependsOn(), a);
       EXPECT_EQ(links[3].subject(), q1);
       EXPECT_EQ(links[4].subject(), q2);
       EXPECT_EQ(links[5].source, port(layout, "B"));
       EXPECT_EQ(links[5].dest, input(layout, 0));
       EXPECT_EQ(links[6].dest, input(layout, 1));
       ASSERT_EQ(layout.dataLinks.size(), 1u);
       // A parameter such as mark can be a source port; the data link reads q2's outlet for it
       // into column B.
       EXPECT_EQ(layout.dataLinks[0].source, q2->routlet("mark"));
       EXPECT_EQ(layout.dataLinks[0].dest, port(layout, "B"));
       // No link forms a loop, so the solver is valid.
       EXPECT_TRUE(layout.solver->valid());
     }},
    {"ConnectionProportions",
     qovLayoutText(
         kConnectionModels +
         "<connection sourceobj=\"q1\" sourceport=\"amount\" destobj=\"q2\" "
         "destport=\"inflow\" proportion=\"0\"/>\n"
         "<connection sourceobj=\"a\" sourceport=\"Pw\" destobj=\"q2\" "
         "destport=\"inflow\" proportion=\"-1\"/>\n"
         "<connection sourcedata=\"A\" destobj=\"q2\" destport=\"inflow\" "
         "proportion=\"abc\"/>\n"
         "<connection sourceobj=\"q1\" sourceport=\"amount\" destdata=\"B\" "
         "proportionkey=\"amount\"/>\n"
         "<connection sourceobj=\"a\" sourceport=\"Pw\" destobj=\"q1\" "
         "destport=\"inflow\" proportionkey=\"Pw\"/>\n"
         "<connection sourceobj=\"q1\" sourceport=\"amount\" destobj=\"q2\" "
         "destport=\"inflow\" proportionkey=\"amount\"/>\n"
         "<connection sourceobj=\"a\" sourceport=\"Ps\" destobj=\"q2\" "
         "destport=\"inflow\" proportionkey=\"\"/>\n"
         "<connection sourceobj=\"a\" sourceport=\"Mw\" destobj=\"q2\" "
         "destport=\"inflow\" proportion=\"2\" proportionkey=\"x\"/>\n"
         "<connection sourceobj=\"a\" sourceport=\"Ms\" "
         "desttype=\"qovtest_model\" destport=\"inflow\" "
         "proportionkey=\"Pw\"/>\n"),
     warning(7, "[proportion] is 0.") +
         warning(8, "<connection> has negative fixed [proportion].") +
         error(9, "<connection> [proportion]: \"abc\" is not a number.") +
         error(10,
               "[proportionkey] cannot be used in a <connection> attached to "
               "data, omitted.") +
         error(11,
               "Dependent proportion key of <connection> is not valid in a "
               "connected model.") +
         error(13, "[proportionkey] is empty, omitted.") +
         error(14,
               "<connection> has both [proportion] and [proportionkey], both "
               "omitted.") +
         error(15,
               "Dependent proportion key of <connection> is not valid in a "
               "connected model."),
     0,
     [](const QovModelLayout& layout) {
       const std::vector<QovLink>& links = layout.links;
       ASSERT_EQ(links.size(), 9u);
       // A proportion of 0 only warns and is kept as a fixed proportion.
       EXPECT_TRUE(links[0].fixedProportion);
       EXPECT_EQ(links[0].proportion, 0.0);
       // A negative fixed proportion also only warns; -1 is stored as given.
       EXPECT_EQ(links[1].proportion, -1.0);
       // Lines 9, 11, 13, 14 and 15 keep the default proportion.
       for (size_t i : {2u, 3u, 5u, 6u, 7u, 8u}) {
         SCOPED_TRACE(i);
         EXPECT_FALSE(links[i].fixedProportion);
         EXPECT_FALSE(links[i].keyed);
         EXPECT_EQ(links[i].proportion, 1.0);
       }
       EXPECT_TRUE(links[4].keyed);
       EXPECT_EQ(links[4].keyAtSubject, layout.models[1]->routlet("amount"));
       ASSERT_EQ(layout.dataLinks.size(), 1u);
       // On a connection to data the [proportionkey] is dropped, leaving the default proportion 1
       // and no key.
       EXPECT_FALSE(layout.dataLinks[0].keyed);
       EXPECT_EQ(layout.dataLinks[0].proportion, 1.0);
     }},
    // Connections by id reach the first of two models with one id; the
    // second takes part through connections by type.
    {"TwoModelsWithOneIdConnectTheFirst",
     qovLayoutText("<model type=\"qovtest_model\" id=\"q\"/>\n"
                   "<model type=\"qovtest_model\" id=\"q\"/>\n"
                   "<data src=\"data.txt\"/>\n<parameters/>\n"
                   "<connection sourcedata=\"A\" destobj=\"q\" "
                   "destport=\"inflow\"/>\n"
                   "<connection sourcedata=\"B\" desttype=\"qovtest_model\" "
                   "destport=\"inflow\"/>\n"
                   "<connection sourceobj=\"q\" sourceport=\"amount\" "
                   "destdata=\"B\"/>\n"),
     warning(3, "<model> [id] \"q\" is given on lines 2 and 3; connections "
                "and INFO that name \"q\" reach the model of line 2, so the "
                "model of line 3 takes part only through [desttype] "
                "connections."),
     1,
     [](const QovModelLayout& layout) {
       // Both models are created even though they share an id.
       ASSERT_EQ(layout.models.size(), 2u);
       ASSERT_EQ(layout.links.size(), 3u);
       EXPECT_EQ(layout.links[0].subject(), layout.models[0]);
       EXPECT_EQ(layout.links[1].subject(), layout.models[0]);
       EXPECT_EQ(layout.links[2].subject(), layout.models[1]);
       ASSERT_EQ(layout.dataLinks.size(), 1u);
       // The data link from source q depends on the first model with that id.
       EXPECT_EQ(layout.dataLinks[0].dependsOn(), layout.models[0]);
       // Both models are in the solving order, because the second one is reached through the type
       // connection.
       EXPECT_EQ(layout.solver->solvingOrder().size(), 2u);
     }},

    // ---- Distributions and parameters ----
    {"Distributions",
     qovLayoutText(
         "<distribution name=\"d\" type=\"uniform\" min=\"0\" max=\"2\"/>\n"
         "<distribution name=\"d\" type=\"uniform\" min=\"5\" max=\"6\"/>\n"
         "<distribution name=\"n\" type=\"normal\" mean=\"1\" stdev=\"x\"/>\n"
         "<distribution name=\"c\" type=\"Normal\"/>\n"
         "<distribution type=\"exponential\" mean=\"2\"/>\n"
         "<distribution name=\"e\"/>\n"
         "<data src=\"data.txt\"/>\n"
         "<parameters>\n"
         "<parameter name=\"k\" value=\"5.5\" distribution=\"d\"/>\n"
         "<parameter name=\"k\" domain=\"m\" value=\"1\" "
         "distribution=\"nope\"/>\n"
         "</parameters>\n"),
     error(3, "This [name] has been already used for another <distribution>.") +
         error(4,
               "<distribution> should only have number attributes besides "
               "[name] and [type]") +
         "\t The value for [stdev] is not a valid number: \"x\" is not a "
         "number.\n" +
         error(4, "<distribution> \"n\" (normal) needs [stdev]: a number "
                  "above 0.") +
         error(5, "Unknown [type] specified for <distribution>.") +
         error(5, "<distribution> ignored due to errors.") +
         error(6, "<distribution> should have a [name] attribute.") +
         error(7, "<distribution> should have a [type] attribute.") +
         error(7, "Unknown [type] specified for <distribution>.") +
         error(7, "<distribution> ignored due to errors.") +
         error(11, "Unknown [distribution] name \"nope\"; the distributions "
                   "are: d, n.") +
         // No model reads k.
         error(10, "<parameter> k reaches nothing: no model, variable or "
                   "error model reads \"k\". The models' parameters: none; "
                   "their variables (name@0 for an initial value): none; the "
                   "error models' settings: none.") +
         error(11, "<parameter> k[m] reaches nothing: no model, variable or "
                   "error model reads \"k\". The models' parameters: none; "
                   "their variables (name@0 for an initial value): none; the "
                   "error models' settings: none."),
     0,
     [](const QovModelLayout& layout) {
       std::vector<std::string> names;
       for (const auto& entry : layout.distributions) {
         names.push_back(entry.first);
       }
       EXPECT_EQ(names, (std::vector<std::string>{"", "d", "n"}));
       auto* uniform = dynamic_cast<QovRandomUniformGenerator*>(
           layout.distributions.at("d").get());
       ASSERT_NE(uniform, nullptr);
       EXPECT_EQ(uniform->min(), 5.0);
       EXPECT_EQ(uniform->max(), 6.0);
       auto* normal = dynamic_cast<QovRandomNormalGenerator*>(
           layout.distributions.at("n").get());
       ASSERT_NE(normal, nullptr);
       EXPECT_EQ(normal->mean(), 1.0);
       // n is kept although its stdev "x" was rejected, and the stdev reads 0.
       EXPECT_EQ(normal->stdev(), 0.0);
       auto* exponential = dynamic_cast<QovRandomExpGenerator*>(
           layout.distributions.at("").get());
       ASSERT_NE(exponential, nullptr);
       EXPECT_EQ(exponential->mean(), 2.0);

       QovParameterManager& parameters = *layout.parameters;
       EXPECT_EQ(parameters.plainValues(), (std::vector<double>{5.5, 1.0}));
       EXPECT_EQ(parameters.distributionForParam("k", ""), uniform);
       // The unknown distribution name leaves k[m] with no distribution, but its value 1 stays.
       EXPECT_EQ(parameters.distributionForParam("k", "m"), nullptr);
     }},
    {"ExplicitParameters",
     qovLayoutText(
         "<model type=\"oecd_308_C\" id=\"c\"><attribute>m</attribute>"
         "</model>\n"
         "<model type=\"oecd_308_A\" id=\"a\"/>\n"
         "<data src=\"data.txt\"/>\n"
         "<parameters>\n"
         "<parameter name=\"kwpm\" value=\"0.1\" min=\"0\" max=\"1\"/>\n"
         "<parameter name=\"kwpm\" domain=\"m\" value=\"0.3\"/>\n"
         "<parameter name=\"kspm\" value=\"x\"/>\n"
         "<parameter name=\"kspn\" value=\"0.2\" min=\"0\"/>\n"
         "<parameter name=\"ksmn\" value=\"5\" min=\"0\" max=\"1\"/>\n"
         "<parameter name=\"ksmc\" value=\"0.5\" min=\"1\" max=\"0\"/>\n"
         "<parameter name=\"kwpm\" value=\"0.4\" min=\"0\" max=\"2\"/>\n"
         "<parameter value=\"1\"/>\n"
         "<parameter name=\"kwmc\" value=\"0.1\" min=\"abc\"/>\n"
         "</parameters>\n"),
     error(8, "<parameter> [value]: \"x\" is not a number.") +
         error(8, "Invalid explicit <parameter> declaration.") +
         error(9, "<parameter> limits of kspn need both [min] and [max]; [max] "
                  "is missing.") +
         error(10, "<parameter> limits of ksmn do not hold its start value 5: "
                   "it lies outside [0, 1].") +
         error(11, "<parameter> limits of ksmc have [min] 1 above [max] 0.") +
         warning(12,
                 "This <parameter> has been already defined elsewhere, now "
                 "overriding its value.") +
         error(13, "Invalid explicit <parameter> declaration.") +
         error(14, "<parameter> limits of kwmc need both [min] and [max]; "
                   "[max] is missing."),
     0,
     [](const QovModelLayout& layout) {
       QovParameterManager& parameters = *layout.parameters;
       // The repeated kwpm changed the first slot; it made no second one.
       EXPECT_EQ(parameters.namesForPlainValues(),
                 (std::vector<std::string>{"kwpm", "kwpm[m]", "kspn", "ksmn",
                                           "ksmc", "kwmc"}));
       EXPECT_EQ(parameters.plainValues(),
                 (std::vector<double>{0.4, 0.3, 0.2, 5.0, 0.5, 0.1}));
       ASSERT_TRUE(parameters.hasLimitsForParam("kwpm"));
       EXPECT_EQ(parameters.limitsForParam("kwpm").lower, 0.0);
       EXPECT_EQ(parameters.limitsForParam("kwpm").upper, 2.0);
       // Each faulty limit pair is discarded as a whole: a lone min, a start value 5 outside [0,
       // 1], min above max, or a min that is not a number.
       EXPECT_FALSE(parameters.hasLimitsForParam("kspn"));
       EXPECT_FALSE(parameters.hasLimitsForParam("ksmn"));
       EXPECT_FALSE(parameters.hasLimitsForParam("ksmc"));
       EXPECT_FALSE(parameters.hasLimitsForParam("kwmc"));
       // The model flagged m takes the flagged value.
       EXPECT_EQ(layout.models[0]->valueForParam("kwpm"), 0.3);
       // Model a has no flag, so it takes the plain kwpm, 0.4 after the override.
       EXPECT_EQ(layout.models[1]->valueForParam("kwpm"), 0.4);
       // A parameter whose limits were rejected still gives its value 0.2 to the model.
       EXPECT_EQ(layout.models[1]->valueForParam("kspn"), 0.2);
     }},
    {"ParametersFromFileSkipChildren",
     qovLayoutText("<model type=\"oecd_308_D\" id=\"d\"><attribute>m"
                   "</attribute></model>\n"
                   "<data src=\"data.txt\"/>\n"
                   "<parameters src=\"pars.txt\">\n"
                   "<parameter name=\"x\" value=\"1\"/>\n"
                   "</parameters>\n"),
     warning(4,
             "Explicit <parameter> declarations are skipped if an [src] "
             "attribute is present in <parameters>."),
     1,
     [](const QovModelLayout& layout) {
       // The file's parameters are defined in key order, and the internal
       // form of a flagged name sorts first.
       EXPECT_EQ(layout.parameters->namesForPlainValues(),
                 (std::vector<std::string>{"kwpm[m]", "kwpm"}));
       EXPECT_EQ(layout.parameters->plainValues(),
                 (std::vector<double>{0.9, 0.7}));
       // The model takes the value under its flag.
       EXPECT_EQ(layout.models[0]->valueForParam("kwpm"), 0.9);
     },
     {{"pars.txt", "kwpm: 0.7\nkwpm[m]: 0.9\n"}}},
    {"ParametersWithEmptySrc",
     qovLayoutText("<data src=\"data.txt\"/>\n"
                   "<parameters src=\"\"><!-- none --></parameters>\n"),
     error(3, "Empty [src] attribute specified in <parameters>.") +
         warning(3,
                 "Explicit <parameter> declarations are skipped if an [src] "
                 "attribute is present in <parameters>."),
     0,
     [](const QovModelLayout& layout) {
       // An empty [src] is still an [src]: the (comment-only) children are skipped, and no
       // parameters are loaded.
       EXPECT_EQ(layout.parameters->numberOfParams(), 0);
     }},
    {"ParametersFileUnreadable",
     qovLayoutText("<data src=\"data.txt\"/>\n"
                   "<parameters src=\"nofile.txt\"/>\n"),
     "[Error]: Could not open the parameter file \"nofile.txt\": No such "
     "file or directory.\n" +
         error(3, "The parameter file \"nofile.txt\" of [src] in "
                  "<parameters> could not be loaded."),
     0,
     [](const QovModelLayout& layout) {
       // The unreadable file leaves an empty manager, not a null one.
       EXPECT_EQ(layout.parameters->numberOfParams(), 0);
     }},

    // ---- Filters and scripts ----
    {"Filters",
     qovLayoutText(
         "<data src=\"data.txt\"/>\n<parameters/>\n"
         "<filter sourcedata=\"A\" destdata=\"B\" length=\"2\" center=\"0\" "
         "function=\"sum\"/>\n"
         "<filters>\n"
         "<filter sourcedata=\"A\" destdata=\"B\" length=\"3\" center=\"1\" "
         "function=\"average\"/>\n"
         "<filter sourcedata=\"A\" destdata=\"B\" length=\"x\" center=\"1\" "
         "function=\"sum\"/>\n"
         "<filter sourcedata=\"A\" destdata=\"B\" length=\"3\" center=\"1\" "
         "function=\"median\"/>\n"
         "<filter sourcedata=\"Z\" destdata=\"B\" length=\"3\" center=\"1\" "
         "function=\"sum\"/>\n"
         "<filter/>\n"
         "</filters>\n"
         "<filters><filter sourcedata=\"A\" destdata=\"B\" length=\"1\" "
         "center=\"0\" function=\"max\"/></filters>\n"),
     error(4, "<filter> is not an element of <layout>; its elements are: "
              "model, data, distribution, parameters, connection, initials, "
              "evaluation, optimizer, solver, filters, script.") +
         error(12, "<filters> is given again; only the first is read.") +
         error(7, "<filter> [length]: \"x\" is not a number.") +
         "[Error]: Cannot set filter type to \"median\": unknown function. "
         "Reverting to default (copy).\n" +
         error(8, "<filter> ignored due to errors.") +
         "[Error]: Cannot set filter source field: data table has no field "
         "called \"Z\".\n" +
         error(9, "<filter> ignored due to errors; the data table's columns "
                  "are: t, A, B.") +
         error(10, "<filter> does not have a [sourcedata] attribute.") +
         error(10, "<filter> does not have a [destdata] attribute.") +
         error(10, "<filter> does not have a [length] attribute.") +
         error(10, "<filter> does not have a [center] attribute.") +
         error(10, "<filter> does not have a [function] attribute."),
     0,
     [](const QovModelLayout& layout) {
       ASSERT_EQ(layout.filters.size(), 1u);
       // The centred average of A = 1, 3, 5 is kept, not the filters outside
       // the first <filters> (a sum of 4, 8, 5 or a copy of A).
       layout.filters[0]->filter();
       // Worked values: the centred three-point average of A = 1, 3, 5 gives (1+3)/2 = 2 at the
       // first row, (1+3+5)/3 = 3 in the middle and (3+5)/2 = 4 at the last row.
       EXPECT_EQ(*layout.data->vectorForColumn("B"),
                 (std::vector<double>{2, 3, 4}));
     }},
    {"Scripts",
     qovLayoutText(
         "<data src=\"data.txt\"/>\n<parameters/>\n"
         "<script command=\"c5\" phase=\"PRE\" inputtable=\"i\" "
         "outputtable=\"o\" inputparams=\"p\" order=\"5\" "
         "tabdelimitedparameters=\"TRUE\"/>\n"
         "<script command=\"cm1\" phase=\"pre\" inputtable=\"i\" "
         "outputtable=\"o\" inputparams=\"p\" order=\"-1\"/>\n"
         "<script command=\"c2\" phase=\"Pre\" inputtable=\"i\" "
         "outputtable=\"o\" inputparams=\"p\" order=\"2\" "
         "tabdelimitedparameters=\"yes\"/>\n"
         "<script command=\"late\" phase=\"post\" inputtable=\"i\" "
         "outputtable=\"o\" inputparams=\"p\" order=\"1\"/>\n"
         "<script command=\"mid\" phase=\"during\" inputtable=\"i\" "
         "outputtable=\"o\" inputparams=\"p\" order=\"1\"/>\n"
         "<script command=\"x\" phase=\"pre\" inputtable=\"i\" "
         "outputtable=\"o\" inputparams=\"p\"/>\n"
         "<script order=\"abc\"/>\n"),
     // A flag is 1, true, 0 or false in any case; "yes" leaves it unset.
     error(6,
           "<script> [tabdelimitedparameters]: \"yes\" is not a flag: 1 or "
           "true sets it, 0 or false does not.") +
         error(8, "<script> [phase] \"during\" should be \"pre\" or \"post\".") +
         error(8, "<script> ignored due to errors.") +
         error(9, "<script> should have an [order] attribute.") +
         error(9, "<script> ignored due to errors.") +
         error(10, "<script> must have a [command] attribute.") +
         error(10, "<script> must have a [phase] attribute.") +
         error(10, "<script> should have an [inputtable] attribute.") +
         error(10, "<script> should have an [outputtable] attribute.") +
         error(10, "<script> should have an [inputparams] attribute.") +
         error(10, "<script> [order]: \"abc\" is not a number.") +
         error(10, "<script> ignored due to errors."),
     0,
     [](const QovModelLayout& layout) {
       // A negative order runs after every other.
       EXPECT_EQ(commands(layout.preScripts),
                 (std::vector<std::string>{"c2", "c5", "cm1"}));
       EXPECT_EQ(commands(layout.postScripts),
                 std::vector<std::string>{"late"});
       // After sorting, c5 sits between c2 and cm1, at index 1.
       const QovScript& c5 = layout.preScripts[1];
       EXPECT_TRUE(c5.tabDelimitedParameters);
       // c2's "yes" is reported and leaves the flag unset rather than dropping the script.
       EXPECT_FALSE(layout.preScripts[0].tabDelimitedParameters);
       EXPECT_EQ(c5.inputTable, "i");
       EXPECT_EQ(c5.outputTable, "o");
       EXPECT_EQ(c5.inputParams, "p");
       // Each script refers to the layout's own data table and parameter manager; the pointers are
       // compared with the owners' get().
       EXPECT_EQ(c5.dataTable, layout.data.get());
       EXPECT_EQ(c5.paramManager, layout.parameters.get());
     }},
};

// Parameterised fixture with no state of its own; each test instance gets one LayoutCase through
// GetParam.
class QovLayoutLoadingTest : public testing::TestWithParam<LayoutCase> {};

// The messages with the scratch directory's path shown as "<dir>".
std::string withoutWorkingDirectory(std::string text) {
  // getcwd needs a buffer; PATH_MAX bytes holds any path that getcwd can return into it.
  char buffer[PATH_MAX];
  // If the directory cannot be read, the text is returned unchanged, and any row expecting "<dir>"
  // then fails its comparison.
  if (getcwd(buffer, sizeof buffer) == nullptr) return text;
  const std::string cwd = buffer;
  // The search resumes at the replacement's start. getcwd returns an absolute path beginning with
  // '/', and "<dir>" contains no '/', so the replaced text cannot match again.
  for (size_t at = text.find(cwd); at != std::string::npos;
       at = text.find(cwd, at)) {
    text.replace(at, cwd.size(), "<dir>");
  }
  return text;
}

// Runs one table row: set up the files, load, then compare the printed text, the validity and the
// callback's view of the layout.
TEST_P(QovLayoutLoadingTest, PrintsAndBuilds) {
  const LayoutCase& c = GetParam();
  // The scratch directory lives for the whole test; an unusable one stops this case before any
  // file is written.
  QovLayoutDirectory dir;
  ASSERT_TRUE(dir.ready());
  // data.txt is written before the row's own files, so a row could replace it; the rows list only
  // other names.
  QovLayoutDirectory::write("data.txt", kDataFile);
  for (const auto& file : c.files) {
    QovLayoutDirectory::write(file.first, file.second);
  }
  // An empty text writes no layout.xml, which is how MissingFile gets its open failure.
  if (!c.text.empty()) QovLayoutDirectory::write("layout.xml", c.text);

  std::string printed;
  // Loading writes its messages into printed; the returned layout is used without a null check,
  // since every row, MissingFile included, expects an object back.
  std::unique_ptr<QovModelLayout> layout = qovLoadLayout("layout.xml", &printed);
  // Only ModelFaults expects "<dir>", where the plug-in folder's path would otherwise differ from
  // one run to the next.
  EXPECT_EQ(withoutWorkingDirectory(printed), c.printed);
  EXPECT_EQ(layout->validity(), c.validity);
  // The callback runs even if the two checks above failed, so one case can report several
  // differences at once.
  c.check(*layout);
}

// ValuesIn copies every row of kCases into its own test instance; CaseName supplies the instance
// names.
INSTANTIATE_TEST_SUITE_P(Layouts, QovLayoutLoadingTest, testing::ValuesIn(kCases),
                         qovtest::CaseName());

// verify() on a layout with data and an empty <parameters/> but no models: it must pass and print
// exactly the two diagnosis lines.
TEST(QovLayoutVerifyTest, WithoutModelsPasses) {
  QovLayoutDirectory dir;
  ASSERT_TRUE(dir.ready());
  QovLayoutDirectory::write("data.txt", kDataFile);
  QovLayoutDirectory::write(
      "layout.xml", qovLayoutText("<data src=\"data.txt\"/>\n<parameters/>\n"));
  std::string printed;
  // The load's messages go into printed here and are not checked; only verify's output matters.
  std::unique_ptr<QovModelLayout> layout = qovLoadLayout("layout.xml", &printed);
  // Capture starts after loading, so nothing printed by the load can land in the captured text.
  testing::internal::CaptureStdout();
  EXPECT_TRUE(layout->verify());
  // Flushes stdout so that any output still buffered reaches the capture before it is read.
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Diagnosing models...\nPassed\n");
}

// Loads the layout files of the argument, a null-terminated array.
void* loadLayouts(void* files) {
  // Walks the array until the terminating nullptr; the void* signature is the form that
  // pthread_create needs for a start routine.
  for (const char* const* file = static_cast<const char* const*>(files);
       *file != nullptr; ++file) {
    // Constructing the layout does the loading; the object is destroyed at the end of each
    // iteration, and what it prints goes to stdout.
    QovModelLayout layout(*file);
  }
  return nullptr;
}

// A layout nested a million levels deep is refused on a thread with a
// small stack, and loading layouts starts no process: the process that
// loads them has no child to wait for after.
TEST(QovLayoutNestingTest, RefusedOnASmallStackWithoutAProcess) {
  // Files are written to the scratch directory, and the forked child inherits the same working
  // directory.
  QovLayoutDirectory directory;
  ASSERT_TRUE(directory.ready());
  // A million levels of <a> nesting: 1,000,000 copies of "<a>" followed by as many "</a>", about 7
  // MB of text, wrapped by qovLayoutText.
  const size_t levels = 1000000;
  std::string deep;
  for (size_t i = 0; i < levels; ++i) deep += "<a>";
  for (size_t i = 0; i < levels; ++i) deep += "</a>";
  QovLayoutDirectory::write("deep.xml", qovLayoutText(deep));
  QovLayoutDirectory::write("data.txt", kDataFile);
  QovLayoutDirectory::write(
      "flat.xml", qovLayoutText("<data src=\"data.txt\"/>\n<parameters/>\n"));
  // Flushes the parent's buffered output before fork, so the child does not inherit those bytes
  // and write them a second time.
  std::fflush(stdout);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // Child branch: it leaves only through _exit with a status code, 0 for success and 1 to 3 for
  // the failures below, so gtest never runs on in the copy.
  if (child == 0) {
    // Redirects the child's stdout to printed.txt, which the parent reads afterwards; status 3
    // means the redirection failed.
    if (std::freopen("printed.txt", "w", stdout) == nullptr) _exit(3);
    const char* files[] = {"deep.xml", "flat.xml", nullptr};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // A stack of 256 KiB (size_t(256) << 10 = 262,144 bytes) for the loading thread, far less than
    // the usual default.
    pthread_attr_setstacksize(&attributes, size_t(256) << 10);
    pthread_t thread;
    // Status 2 means the thread could not be started.
    if (pthread_create(&thread, &attributes, loadLayouts, files) != 0) {
      _exit(2);
    }
    pthread_join(thread, nullptr);
    // _exit does not flush stdio buffers, so the redirected output must be flushed here to reach
    // printed.txt.
    std::fflush(stdout);
    rusage children;
    // RUSAGE_CHILDREN covers only children that have ended and been waited for, so ru_maxrss stays
    // 0 when loading started no process and waited for none.
    getrusage(RUSAGE_CHILDREN, &children);
    // Status 1 means a process was started and waited for during loading.
    _exit(children.ru_maxrss == 0 ? 0 : 1);
  }
  int status = 0;
  // Waits for this child only; a failed wait stops the test before the status is read.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child ended by a signal, such as a crash on the small stack, fails here with the signal
  // number shown.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The child's redirected output, read from printed.txt in the scratch directory.
  const std::string printed = qovReadFile("printed.txt");
  // The deep file must be refused with the depth limit message; on failure the first 500
  // characters of what was printed are shown.
  EXPECT_NE(printed.find("[Error]: deep.xml: the layout nests elements deeper "
                         "than 1000 levels.\n"),
            std::string::npos)
      << printed.substr(0, 500);
}

}  // namespace
