// The evaluation side of a layout: the comparison and optimizer loaders with
// their exact messages, the flattening of <settings>, and the guarded
// evaluation and calibration.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "case_name.h"
#include "evaluator.h"
#include "evaluatormethod.h"
#include "layout_test_support.h"
#include "model.h"
#include "setup.h"

namespace {

// amount' = inflow = 2 from amount@0 = 5: amount is 5, 7, 9, 11 at the
// times 0 .. 3. obs2 is 3 + 2t, which amount@0 = 3 meets exactly.
const char kData[] =
    "time\tinflow\tamount\tobs\tobs2\n"
    "0\t2\t-1\t5\t3\n"
    "1\t2\t-1\t8\t5\n"
    "2\t2\t-1\t8\t7\n"
    "3\t2\t-1\t12\t9\n";

// The layout file around body, which starts on line 8. Without parameters
// the layout is not runnable and gets no evaluator. sigma[amount] is a
// parameter where a Normal error model reads it.
std::string layoutText(const std::string& body, bool withParameters = true) {
  // Only a body that names the Normal method gets the sigma[amount] parameter, since no other
  // error model here reads sigma. The check is a plain substring search, so the text anywhere in
  // the body counts.
  const bool normal = body.find("method=\"Normal\"") != std::string::npos;
  return qovLayoutText(
      "<model type=\"qovtest_model\" id=\"vessel\"/>\n"
      "<data src=\"data.txt\" timecol=\"time\"/>\n" +
      std::string(withParameters
                      ? std::string(
                            "<parameters><parameter name=\"mark\" "
                            "value=\"1\"/>"
                            "<parameter name=\"amount@0\" value=\"5\"/>") +
                            (normal ? "<parameter name=\"sigma\" "
                                      "domain=\"amount\" value=\"2\"/>"
                                    : "") +
                            "</parameters>\n"
                      : "<!-- no parameters -->\n") +
      "<connection sourcedata=\"inflow\" destobj=\"vessel\" "
      "destport=\"inflow\"/>\n"
      "<connection sourceobj=\"vessel\" sourceport=\"amount\" "
      "destdata=\"amount\"/>\n"
      "<initials/>\n" +
      body);
}

// The location has a space on both sides, so error(8, "x") gives "[Error]: layout.xml:8 x"
// followed by a newline.
std::string at(int line) { return " layout.xml:" + std::to_string(line) + " "; }
std::string error(int line, const std::string& message) {
  return "[Error]:" + at(line) + message + "\n";
}
std::string warning(int line, const std::string& message) {
  return "[Warning]:" + at(line) + message + "\n";
}

// Compared with the printed text as it stands, wording included.
const char kWeightWarning[] =
    "This <compare> is omitted due invalid or zero [weight] attribute.";

// Scores amount against obs with weight 2 and against obs2 with the
// default weight 1.
const std::string kTwoComparisons =
    "<evaluation method=\"NS\">\n"
    "<compare modelled=\"amount\" measured=\"obs\" weight=\"2\"/>\n"
    "<compare modelled=\"amount\" measured=\"obs2\"/>\n"
    "</evaluation>\n";

// The pairs come out in the layout's order of comparisons, so one expectation checks both the
// columns and their order.
std::vector<std::pair<std::string, std::string>> columnPairs(
    const QovModelLayout& layout) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const QovComparisonLink& link : layout.comparisons) {
    pairs.emplace_back(link.modelName, link.measurementName);
  }
  return pairs;
}

// load writes data.txt and layout.xml and then loads the layout, with the loader's output kept in
// printed. Every test must call load before it touches layout. The ASSERT in load only leaves load
// itself, not the test.
class LayoutFixture : public testing::Test {
 protected:
  void load(const std::string& text) {
    ASSERT_TRUE(directory.ready());
    QovLayoutDirectory::write("data.txt", kData);
    QovLayoutDirectory::write("layout.xml", text);
    layout = qovLoadLayout("layout.xml", &printed);
  }

  // Runs f with standard output captured into printed.
  template <class F>
  auto capture(F f) {
    // Only output written between here and GetCapturedStdout lands in printed, and each capture
    // replaces the earlier text.
    testing::internal::CaptureStdout();
    auto result = f();
    // Flushed so that text still buffered by stdio reaches the capture before it ends.
    fflush(stdout);
    printed = testing::internal::GetCapturedStdout();
    // f must return a value, which is why the lambdas that only run code return 0.
    return result;
  }

  // load asserts directory.ready() before it writes the files into it.
  QovLayoutDirectory directory;
  std::unique_ptr<QovModelLayout> layout;
  std::string printed;
};

// ---------------------------------------------------------------------------
// Loading <evaluation> and <optimizer>

struct LoaderCase {
  const char* name;
  std::string text;
  std::string printed;
  // The expected result of validity(): 0 wherever the loader reported an error, 1 for a layout
  // that runs without comparisons, 2 with comparisons and an evaluator.
  int validity;
  // Expected weights, one for each kept comparison; their count is also the expected number of
  // error models and of comparisons.
  std::vector<double> weights;
  // Extra checks for a case, run after the common ones.
  std::function<void(const QovModelLayout&)> check;
};

// gtest prints only the case name, not the whole layout text.
void PrintTo(const LoaderCase& c, std::ostream* out) { *out << c.name; }

// For cases that the common checks in PrintsAndBuilds cover fully.
void noCheck(const QovModelLayout&) {}

const std::vector<LoaderCase> kLoaderCases = {
    {"TwoComparisonsWithWeights", layoutText(kTwoComparisons), "", 2, {2, 1},
     [](const QovModelLayout& layout) {
       EXPECT_EQ(columnPairs(layout),
                 (std::vector<std::pair<std::string, std::string>>{
                     {"amount", "obs"}, {"amount", "obs2"}}));
       // ASSERT_NE leaves the lambda when there is no evaluator, so the dereferences below never
       // see a null pointer.
       ASSERT_NE(layout.evaluator, nullptr);
       // The evaluator owns the very error models the layout made.
       EXPECT_EQ(layout.evaluator->evaluatorMethods(), layout.methods);
       EXPECT_EQ(layout.evaluator->evaluatorWeights(),
                 (std::vector<double>{2, 1}));
       // Every error model reads its parameters from the layout's own manager.
       for (const QovEvaluatorMethod* method : layout.methods) {
         EXPECT_EQ(method->paramStore, layout.parameters.get());
       }
       // Optimizer defaults without an <optimizer>.
       EXPECT_FALSE(layout.evaluator->psoActive);
       EXPECT_TRUE(layout.evaluator->nmActive);
     }},
    {"UnknownMethodStopsEveryLaterEvaluation",
     layoutText("<evaluation method=\"nse\"><compare modelled=\"amount\" "
                "measured=\"obs\"/></evaluation>\n"
                "<evaluation method=\"NS\"><compare modelled=\"amount\" "
                "measured=\"obs2\"/></evaluation>\n"),
     error(8, "The [method] attribute of <evaluation> refers to an unknown "
              "error model."),
     0, {}, [](const QovModelLayout& layout) {
       // The unknown method ends the loading of <evaluation> elements: the later NS one is never
       // read, so there are no comparisons and no evaluator.
       EXPECT_EQ(layout.evaluator, nullptr);
     }},
    {"MissingMethodKeepsEarlierComparisons",
     layoutText("<evaluation method=\"NS\"><compare modelled=\"amount\" "
                "measured=\"obs\"/></evaluation>\n"
                "<evaluation><compare modelled=\"amount\" "
                "measured=\"obs2\"/></evaluation>\n"
                "<evaluation method=\"NS\"><compare modelled=\"obs\" "
                "measured=\"obs2\"/></evaluation>\n"),
     error(9, "<evaluation> should have a [method] attribute."), 0, {1},
     noCheck},
    {"EmptyMethod",
     layoutText("<evaluation method=\"\"><compare modelled=\"amount\" "
                "measured=\"obs\"/></evaluation>\n"),
     error(8, "The [method] attribute of <evaluation> should not be empty."),
     0, {}, noCheck},
    {"EvaluationWithoutCompare",
     layoutText("<evaluation method=\"Normal\"><comparison/></evaluation>\n"
                "<evaluation method=\"NS\"><compare modelled=\"amount\" "
                "measured=\"obs\"/></evaluation>\n"),
     error(8, "<comparison> is not an element of <evaluation>; its elements "
              "are: compare.") +
         error(8, "<evaluation> should have at least one <compare> tag.") +
         // The loader stopped before any error model read it.
         error(4, "<parameter> sigma[amount] reaches nothing: no model, "
                  "variable or error model reads \"sigma\". The models' "
                  "parameters: mark; their variables (name@0 for an initial "
                  "value): amount; the error models' settings: none."),
     0, {}, noCheck},
    {"FaultyComparesAreSkipped",
     layoutText(
         "<evaluation method=\"NS\">\n"
         "<compare modelled=\"amount\" weight=\"0\"/>\n"
         "<compare measured=\"obs\" modelled=\"\"/>\n"
         "<compare measured=\"obs\"/>\n"
         "<compare modelled=\"amount\" measured=\"nosuch\"/>\n"
         "<compare modelled=\"amount\" measured=\"obs\" weight=\"-1\"/>\n"
         "<compare modelled=\"amount\" measured=\"obs\" weight=\"nan\"/>\n"
         "<compare modelled=\"amount\" measured=\"obs\" weight=\"inf\"/>\n"
         "<compare modelled=\"amount\" measured=\"obs\" weight=\"0.5\"/>\n"
         "</evaluation>\n"
         "<evaluation method=\"Normal\"><compare modelled=\"amount\" "
         "measured=\"obs\"/><compare modelled=\"obs\" measured=\"amount\"/>"
         "</evaluation>\n"),
     error(9, "<compare> should have a [measured] attribute.") +
         error(9, "The [measured] attribute of <compare> should not be empty.") +
         warning(9, kWeightWarning) +
         error(10, "The [modelled] attribute of <compare> should not be "
                   "empty.") +
         error(11, "<compare> should have a [modelled] attribute.") +
         error(11, "The [modelled] attribute of <compare> should not be "
                   "empty.") +
         error(12, "Invalid <compare> tag: [measured] \"nosuch\" is not a "
                   "column of the data table; its columns are: time, inflow, "
                   "amount, obs, obs2.") +
         // A negative weight would reward misfit, weights that are not
         // finite would spoil every score.
         error(13, "<compare> [weight] -1 is not allowed: a weight is a "
                   "finite number of 0 or more (0 leaves the comparison "
                   "out).") +
         error(14, "<compare> [weight] nan is not allowed: a weight is a "
                   "finite number of 0 or more (0 leaves the comparison "
                   "out).") +
         error(15, "<compare> [weight] inf is not allowed: a weight is a "
                   "finite number of 0 or more (0 leaves the comparison "
                   "out).") +
         // The same two columns again, also under another method.
         warning(18, "This <compare> tag has been already defined elsewhere.") +
         // The swapped pair is no repetition, but its measured column holds
         // the model's values.
         error(18, "<compare> [measured] \"amount\" holds the values of a "
                   "model, not measurements: the <connection> on line 6 "
                   "fills \"amount\" from \"amount\" of the model "
                   "\"vessel\", so the comparison would score the model "
                   "against itself; [measured] names the column of the "
                   "measurements.") +
         // Only the comparison of obs reads a sigma.
         error(4, "<parameter> sigma[amount] reaches nothing: no model or "
                  "comparison that reads sigma carries the domain "
                  "\"amount\"; its domains are: obs."),
     0, {0.5, 1},
     [](const QovModelLayout& layout) {
       // Of the compares under NS only the one with weight 0.5 is kept. Under Normal, the repeat
       // of amount and obs is dropped with a warning, while the swapped pair is kept despite its
       // error. That gives weights 0.5 and 1 and validity 0.
       EXPECT_EQ(columnPairs(layout),
                 (std::vector<std::pair<std::string, std::string>>{
                     {"amount", "obs"}, {"obs", "amount"}}));
     }},
    {"SettingsAndParametersBindTheErrorModel",
     layoutText("<evaluation method=\"Normal\"><compare modelled=\"amount\" "
                "measured=\"obs\"><settings><lambda_1>0.5</lambda_1>"
                "<sigma>3</sigma></settings></compare></evaluation>\n"),
     "Evaluation parameter sigma for amount is updated dynamically.\n"
     "[Warning]: Evaluation parameter sigma[amount] was defined both as "
     "static and dynamic. Using dynamic mode.\n"
     "Evaluation parameter lambda_1 for amount is static.\n",
     2, {1}, noCheck},
    {"ComparisonsWithoutEvaluator",
     layoutText("<evaluation method=\"NS\"><compare modelled=\"amount\" "
                "measured=\"obs\"/></evaluation>\n"
                "<optimizer><nelder-mead/></optimizer>\n",
                false),
     // No parameter manager: told once, and the error models are left
     // unconfigured rather than told per setting that there is none.
     error(1,
           "The layout has no <parameters> element, so it cannot run: a "
           "layout runs on the data table that <data src=\"...\"> names, "
           "with the parameters of <parameters> (an empty <parameters/> "
           "declares none).") +
         warning(9, "There is no optimizer to configure."),
     0, {1},
     [](const QovModelLayout& layout) {
       // A layout without parameters cannot run, so it gets no evaluator.
       EXPECT_EQ(layout.evaluator, nullptr);
       // The NS error model is still made and kept with its comparison.
       EXPECT_EQ(layout.methods.size(), 1u);
     }},
    // Told once; the layout still runs.
    {"OptimizerWithoutEvaluatorReportedOnce",
     layoutText("<optimizer><nelder-mead/></optimizer>\n"
                "<optimizer/>\n"),
     warning(8, "There is no optimizer to configure."), 1, {}, noCheck},
    {"SwarmOnSimplexOff",
     layoutText(kTwoComparisons +
                "<optimizer><nelder-mead active=\"0\" maxnumrounds=\"7\"/>"
                "<particle-swarm active=\"TRUE\" size=\"30\"/></optimizer>\n"),
     "[optimizer]: Particle Swarm optimization is active (size: 30, rounds: "
     "100, idlelimit: 10)\n",
     2, {2, 1},
     [](const QovModelLayout& layout) {
       // active="TRUE" switches the swarm on and "0" switches the simplex off. maxnumrounds of the
       // simplex is stored even though the simplex is off.
       const QovEvaluator& e = *layout.evaluator;
       EXPECT_TRUE(e.psoActive);
       EXPECT_EQ(e.psoSize, 30);
       EXPECT_FALSE(e.nmActive);
       EXPECT_EQ(e.nmMaxRounds, 7);
     }},
    {"LaterOptimizerOverridesEarlier",
     layoutText(kTwoComparisons +
                "<optimizer><nelder-mead maxnumrounds=\"5\" tolerance=\"0.001\"/>"
                "<particle-swarm active=\"0\" maxnumrounds=\"50\" "
                "idlerounds=\"4\"/></optimizer>\n"
                "<optimizer><nelder-mead maxnumrounds=\"8\"/>"
                "<nelder-mead maxnumrounds=\"99\"/></optimizer>\n"),
     // Only the first of each element is read: the second is an error.
     error(13, "<nelder-mead> is given again; only the first is read.") +
         // Without an active attribute the simplex keeps its setting (on).
         "[optimizer]: Nelder-Mead Simplex optimization is active (max. "
         "rounds: 5, tolerance: 0.001)\n"
         "[optimizer]: Nelder-Mead Simplex optimization is active (max. "
         "rounds: 8, tolerance: 0.001)\n",
     0, {2, 1},
     [](const QovModelLayout& layout) {
       // The first <optimizer> set the swarm off with 50 rounds and 4 idle rounds, and the second
       // leaves them as they are. The size keeps its default of 20. The simplex takes 8 rounds
       // from the second element and keeps the tolerance 0.001 from the first. The repeated
       // <nelder-mead> with 99 is rejected.
       const QovEvaluator& e = *layout.evaluator;
       EXPECT_FALSE(e.psoActive);
       EXPECT_EQ(e.psoMaxRounds, 50);
       EXPECT_EQ(e.psoIdleRounds, 4);
       EXPECT_EQ(e.psoSize, 20);
       EXPECT_TRUE(e.nmActive);
       EXPECT_EQ(e.nmMaxRounds, 8);
       EXPECT_EQ(e.nmTolerance, 0.001);
     }},
};

// Runs PrintsAndBuilds once for each entry of kLoaderCases.
class EvaluationLoader : public LayoutFixture,
                         public testing::WithParamInterface<LoaderCase> {};

TEST_P(EvaluationLoader, PrintsAndBuilds) {
  const LoaderCase& c = GetParam();
  load(c.text);
  EXPECT_EQ(printed, c.printed);
  // Any reported error leaves validity 0, even when comparisons and an evaluator were built.
  EXPECT_EQ(layout->validity(), c.validity);
  EXPECT_EQ(layout->weights, c.weights);
  // methods, comparisons and weights grow together, one entry for each kept comparison.
  EXPECT_EQ(layout->methods.size(), c.weights.size());
  EXPECT_EQ(layout->comparisons.size(), c.weights.size());
  c.check(*layout);
}

INSTANTIATE_TEST_SUITE_P(Layouts, EvaluationLoader,
                         testing::ValuesIn(kLoaderCases),
                         qovtest::CaseName());

// ---------------------------------------------------------------------------
// Flattening <settings>

typedef std::vector<std::pair<std::string, std::string>> Entries;

// One tree of <settings> with the entries it should flatten to.
struct SettingsCase {
  const char* name;
  std::string xml;
  // In the map's order of iteration: sorted by path, with equal paths in document order.
  Entries entries;
};

void PrintTo(const SettingsCase& c, std::ostream* out) { *out << c.name; }

// Calls storeNodeInMap directly on a parsed tree, so no layout file has to carry the settings.
class SettingsMap : public LayoutFixture,
                    public testing::WithParamInterface<SettingsCase> {
 protected:
  // A layout without a file: the flattening needs only its diagnostics.
  void SetUp() override { load("<not xml"); }

  // Flattens from the root with an empty path prefix and level 0; anything printed meanwhile lands
  // in printed.
  Entries flatten(const std::string& xml) {
    TiXmlDocument document;
    document.Parse(xml.c_str());
    QovSettingsMap map;
    capture([&] {
      layout->storeNodeInMap(document.RootElement(), &map, "", 0);
      return 0;
    });
    // Copying the map keeps its order of iteration, so the comparison checks the order as well.
    return Entries(map.begin(), map.end());
  }
};

// Well-formed trees of normal depth are flattened without a message.
TEST_P(SettingsMap, FlattensTheTree) {
  EXPECT_EQ(flatten(GetParam().xml), GetParam().entries);
  EXPECT_EQ(printed, "");
}

INSTANTIATE_TEST_SUITE_P(
    Trees, SettingsMap,
    testing::Values(
        // The root's own attribute and text are not entries.
        SettingsCase{"Paths",
                     "<settings own=\"x\">0<a x=\"1\" y=\"2\">5<b>7</b></a>"
                     "<c>3</c></settings>",
                     {{"a", "x=1,y=2"},
                      {"a(x=1,y=2)", "5"},
                      {"a(x=1,y=2):b", "7"},
                      {"c", "3"}}},
        SettingsCase{"EmptyAttributesLeftOut",
                     "<settings><a x=\"\" y=\"2\"/><b x=\"\">4</b><c/>"
                     "</settings>",
                     {{"a", "y=2"}, {"b", "4"}}},
        // Equal paths keep the document's order.
        SettingsCase{"RepeatedPathsAndComments",
                     "<settings><!-- note --><v>1</v><v>2</v><w><!-- c --></w>"
                     "</settings>",
                     {{"v", "1"}, {"v", "2"}}},
        // Attributes of the reserved xml: prefix say nothing to an error
        // model: they change no path.
        SettingsCase{"ReservedXmlAttributesLeftOut",
                     "<settings><sigma xml:lang=\"en\">3</sigma>"
                     "<a xml:space=\"preserve\" x=\"1\">5</a></settings>",
                     {{"a", "x=1"}, {"a(x=1)", "5"}, {"sigma", "3"}}},
        // Only text that comes first is the element's text.
        SettingsCase{"TextAfterChild", "<settings><d><e/>9</d></settings>",
                     {}}),
    qovtest::CaseName());

// storeNodeInMap takes the root at level 0, so the levels counted are those of the nested e
// elements.
TEST_F(LayoutFixture, SettingsDeeperThan128LevelsAreCut) {
  load("<not xml");
  // e1 .. e131 nested below <settings>, each with its level as attribute.
  std::string xml = "<settings>";
  for (int level = 1; level <= 131; ++level) {
    xml += "<e i=\"" + std::to_string(level) + "\">";
  }
  for (int level = 131; level >= 1; --level) xml += "</e>";
  xml += "</settings>";
  TiXmlDocument document;
  document.Parse(xml.c_str());
  // A parse error would give an empty or partial tree and make the counts below meaningless.
  ASSERT_FALSE(document.Error());

  QovSettingsMap map;
  capture([&] {
    layout->storeNodeInMap(document.RootElement(), &map, "", 0);
    return 0;
  });
  // Each e has only its attribute and no text, so each stored level gives one entry "i=N": 129
  // entries for levels 1 to 129.
  EXPECT_EQ(map.size(), 129u);
  // The level-129 element is stored, its child is not.
  bool level129 = false;
  bool level130 = false;
  for (const auto& entry : map) {
    level129 = level129 || entry.second == "i=129";
    level130 = level130 || entry.second == "i=130";
  }
  EXPECT_TRUE(level129);
  EXPECT_FALSE(level130);
  const std::string message =
      "XML hierarchy levels are limited to 128 in <settings> - child nodes of "
      "e skipped.\n";
  ASSERT_NE(printed.find(message), std::string::npos) << printed;
  // find and rfind agree only if the message was printed exactly once: the cut happens at the
  // level-129 element and the deeper ones are never visited.
  EXPECT_EQ(printed.find(message), printed.rfind(message));
  // rfind with position 0 checks that printed starts with "[Error]:".
  EXPECT_EQ(printed.rfind("[Error]:", 0), 0u);
}

// A null node or a null map returns without touching the map; nothing is captured, because nothing
// is expected to print.
TEST_F(LayoutFixture, SettingsWithoutNodeOrMapDoNothing) {
  load("<not xml");
  TiXmlDocument document;
  document.Parse("<settings><a>1</a></settings>");
  QovSettingsMap map;
  layout->storeNodeInMap(nullptr, &map, "", 0);
  layout->storeNodeInMap(document.RootElement(), nullptr, "", 0);
  EXPECT_TRUE(map.empty());
}

// ---------------------------------------------------------------------------
// Guarded evaluation and calibration

typedef LayoutFixture EvaluationOperations;

// Rows 1 .. 3 are scored. Against obs (8, 8, 12; mean 28/3): residuals 1,
// -1, 1 give 3 over the spread 32/3, so 9/32. Against obs2 (5, 7, 9; mean
// 7): residuals 2, 2, 2 give 12 over 8, so 3/2. Weighted 2 and 1: 33/16.
TEST_F(EvaluationOperations, EvaluateScoresTheWeightedComparisons) {
  // Three rows are scored against both columns, with weights 2 and 1.
  load(layoutText(kTwoComparisons));
  // evaluate first diagnoses the models, which prints the two lines, and then returns the weighted
  // score.
  const double value = capture([&] { return layout->evaluate(); });
  EXPECT_NEAR(value, 33.0 / 16.0, 1e-9);
  EXPECT_EQ(printed, "Diagnosing models...\nPassed\n");
}

// An empty body leaves the layout runnable (validity 1) but with nothing to score.
TEST_F(EvaluationOperations, RefusalsScoreAsFailures) {
  load(layoutText(""));
  ASSERT_EQ(layout->validity(), 1);
  // A refused evaluation returns kFailureValue in place of a score.
  EXPECT_EQ(capture([&] { return layout->evaluate(); }),
            QovEvaluator::kFailureValue);
  EXPECT_EQ(printed, "[Error]: Model layout is not suitable to evaluate.\n");
  // The second capture replaces printed, so the next check sees only what calibrate printed.
  EXPECT_FALSE(capture([&] { return layout->calibrate(); }));
  EXPECT_EQ(printed,
            "[Error]: Model layout is not suitable for calibration.\n");
}

// The defective model goes into the layout's models only for the two calls and is removed again
// before the local object goes out of scope.
TEST_F(EvaluationOperations, DefectiveModelsAreNeitherEvaluatedNorCalibrated) {
  load(layoutText(kTwoComparisons));
  QovDefectiveModel defective;
  layout->models.push_back(&defective);
  // evaluate and calibrate are each refused once verification finds the defect.
  const double value = capture([&] { return layout->evaluate(); });
  const std::string evaluatePrinted = printed;
  const bool calibrated = capture([&] { return layout->calibrate(); });
  layout->models.pop_back();

  const std::string refusal =
      "Verification failed.\n[Error]: Model layout contains defects.\n";
  EXPECT_EQ(value, QovEvaluator::kFailureValue);
  EXPECT_NE(evaluatePrinted.find(refusal), std::string::npos)
      << evaluatePrinted;
  EXPECT_FALSE(calibrated);
  EXPECT_NE(printed.find(refusal), std::string::npos) << printed;
  // The refused calibration never wrote its progress file.
  EXPECT_FALSE(QovLayoutDirectory::exists("_calibration_progress.tmp"));
}

// amount = amount@0 + 2t meets obs2 = 3 + 2t exactly at amount@0 = 3.
TEST_F(EvaluationOperations, CalibrateFindsTheBestValueAndReportsAgain) {
  // Twenty simplex rounds on one comparison are enough to reach amount@0 = 3.
  load(layoutText("<evaluation method=\"NS\"><compare modelled=\"amount\" "
                  "measured=\"obs2\"/></evaluation>\n"
                  "<optimizer><nelder-mead maxnumrounds=\"20\"/></optimizer>\n"));
  ASSERT_EQ(layout->validity(), 2);
  // Switched off so the test can see calibrate switch reporting on again.
  layout->evaluator->verbose = false;
  EXPECT_TRUE(capture([&] { return layout->calibrate(); }));
  EXPECT_TRUE(layout->evaluator->verbose);
  // The simplex stops near the optimum rather than on it, hence the tolerance of 1e-3.
  EXPECT_NEAR(layout->parameters->valueForParam("amount@0"), 3.0, 1e-3);
  // A calibration that runs leaves its progress file in the working directory.
  EXPECT_TRUE(QovLayoutDirectory::exists("_calibration_progress.tmp"));
}

}  // namespace
