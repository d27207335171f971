// Error-model settings are checked at load against the values the error
// model can score: one outside its range, or a default outside its range,
// makes the layout not runnable, with the setting, its value and its range
// named. An empty setting keeps its default, and a value that is likely a
// slip is taken, each with a warning that says what is used.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "case_name.h"
#include "evaluatormethod.h"
#include "layout_test_support.h"
#include "setup.h"

namespace {

// Columns are t, A and B, with three rows. A is what the model's amount port writes, B is the
// measured column, and B also serves as the driver in the IDAR, BIAS and Oscillator cases.
const char kData[] = "t A B\n0 1 2\n1 3 4\n2 5 6\n";

// The settings stand on line 8, the <compare> on line 7.
std::string layoutWith(const std::string& method, const std::string& settings) {
  return "<layout version=\"0.2\">\n"
         "<model type=\"qovtest_model\" id=\"q\"/>\n"
         "<data src=\"data.txt\" timecol=\"t\"><column>A</column></data>\n"
         "<parameters><parameter name=\"mark\" value=\"1\"/></parameters>\n"
         "<connection sourceobj=\"q\" sourceport=\"amount\" destdata=\"A\"/>\n"
         "<initials><initial variable=\"amount\" value=\"1\" model=\"q\"/>"
         "</initials>\n"
         "<evaluation method=\"" + method + "\"><compare modelled=\"A\" "
         "measured=\"B\">\n"
         "<settings>" + settings + "</settings>\n"
         "</compare></evaluation>\n"
         "</layout>\n";
}

// Writes the layout and the data file under the names the layout refers to (data.txt through its
// src), then loads it and gathers everything printed into *printed. Each test that calls this
// first creates a QovLayoutDirectory and checks ready().
std::unique_ptr<QovModelLayout> load(const std::string& method,
                                     const std::string& settings,
                                     std::string* printed) {
  QovLayoutDirectory::write("layout.xml", layoutWith(method, settings));
  QovLayoutDirectory::write("data.txt", kData);
  return qovLoadLayout("layout.xml", printed);
}

struct SettingCase {
  const char* name;
  const char* method;
  const char* settings;
  // Begins with the line number and a space, as refusal builds it.
  std::string message;  // after "[Error]: layout.xml:"
};

// Gives a readable case name in failure output instead of a byte dump of the struct.
void PrintTo(const SettingCase& c, std::ostream* out) { *out << c.name; }

class RefusedSetting : public testing::TestWithParam<SettingCase> {};

TEST_P(RefusedSetting, IsALoadErrorNamingItsRange) {
  const SettingCase& c = GetParam();
  QovLayoutDirectory dir;
  ASSERT_TRUE(dir.ready());
  std::string printed;
  const auto layout = load(c.method, c.settings, &printed);
  // A refused setting does not stop the load; it marks the layout as not runnable.
  EXPECT_EQ(layout->validity(), QovModelLayout::kNotRunnable);
  // The trailing newline makes the match cover the whole message, so a longer message with the
  // same start fails the check.
  EXPECT_NE(printed.find("[Error]: layout.xml:" + c.message + "\n"),
            std::string::npos)
      << "missing: " << c.message << "\nin:\n"
      << printed;
}

// The message of a setting outside its range, on that line.
std::string refusal(const char* line, const char* method, const char* value,
                    const char* rule) {
  // For example, refusal("8", "Normal", "sigma=0", kPositive) gives `8 The error model "Normal"
  // for A cannot take sigma=0: its allowed range is (0, inf).`, which the test then looks for
  // after "[Error]: layout.xml:".
  return std::string(line) + " The error model \"" + method +
         "\" for A cannot take " + value + ": " + rule + ".";
}

// Round brackets mark an end that is left out, square brackets an end that is included.
const char kPositive[] = "its allowed range is (0, inf)";
const char kFinite[] = "it must be a finite number";
const char kFiniteOrMinusInf[] = "it must be a finite number or -inf";
const char kSpacing[] = "its allowed range is [0.0001, 0.5]";

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedSetting,
    testing::Values(
        SettingCase{"NormalSigmaZero", "Normal", "<sigma>0</sigma>",
                    refusal("8", "Normal", "sigma=0", kPositive)},
        SettingCase{"NormalSigmaNegative", "Normal", "<sigma>-1</sigma>",
                    refusal("8", "Normal", "sigma=-1", kPositive)},
        SettingCase{"NormalSigmaNaN", "Normal", "<sigma>nan</sigma>",
                    refusal("8", "Normal", "sigma=nan", kPositive)},
        SettingCase{"LimitOfQuantificationInfinite", "Normal", "<LOQ>inf</LOQ>",
                    refusal("8", "Normal", "LOQ=inf", kFiniteOrMinusInf)},
        SettingCase{"LimitOfQuantificationNaN", "QNormal", "<LOQ>nan</LOQ>",
                    refusal("8", "QNormal", "LOQ=nan", kFiniteOrMinusInf)},
        SettingCase{"BoxCoxPowerNaN", "NS", "<lambda_1>NaN</lambda_1>",
                    refusal("8", "NS", "lambda_1=nan", kFinite)},
        SettingCase{"BoxCoxShiftInfinite", "QNormal",
                    "<lambda_2>-inf</lambda_2>",
                    refusal("8", "QNormal", "lambda_2=-inf", kFinite)},
        SettingCase{"SpacingZero", "Quantile", "<quantspacing>0</quantspacing>",
                    refusal("8", "Quantile", "quantspacing=0", kSpacing)},
        SettingCase{"SpacingNegative", "Quantile",
                    "<quantspacing>-1</quantspacing>",
                    refusal("8", "Quantile", "quantspacing=-1", kSpacing)},
        SettingCase{"SpacingNaN", "Q", "<quantspacing>nan</quantspacing>",
                    refusal("8", "Q", "quantspacing=nan", kSpacing)},
        SettingCase{"SpacingFive", "Quantile", "<quantspacing>5</quantspacing>",
                    refusal("8", "Quantile", "quantspacing=5", kSpacing)},
        SettingCase{"SpacingTiny", "QNormal",
                    "<quantspacing>1e-9</quantspacing>",
                    refusal("8", "QNormal", "quantspacing=1e-09", kSpacing)},
        SettingCase{
            "KurtosisAtMinusOne", "ARSEP", "<beta>-1</beta>",
            refusal("8", "ARSEP", "beta=-1", "its allowed range is (-1, 1]")},
        SettingCase{
            "KurtosisAboveOne", "ARSEP", "<beta>1.5</beta>",
            refusal("8", "ARSEP", "beta=1.5", "its allowed range is (-1, 1]")},
        SettingCase{
            "AutoregressionAtOne", "ARSEP", "<fi>1</fi>",
            refusal("8", "ARSEP", "fi=1", "its allowed range is (-1, 1)")},
        SettingCase{
            "AutoregressionAtMinusOne", "ARSEP", "<fi>-1</fi>",
            refusal("8", "ARSEP", "fi=-1", "its allowed range is (-1, 1)")},
        SettingCase{"SkewnessZero", "ARSEP", "<xi>0</xi>",
                    refusal("8", "ARSEP", "xi=0", kPositive)},
        SettingCase{"SkewnessNegative", "ARSEP", "<xi>-2</xi>",
                    refusal("8", "ARSEP", "xi=-2", kPositive)},
        SettingCase{"ScaleSlopeNegative", "ARSEP", "<sigma_1>-0.5</sigma_1>",
                    refusal("8", "ARSEP", "sigma_1=-0.5",
                            "its allowed range is [0, inf)")},
        SettingCase{"MassZero", "Oscillator", "<m>0</m>",
                    refusal("8", "Oscillator", "m=0", kPositive)},
        SettingCase{"MassNegative", "Oscillator", "<m>-1</m>",
                    refusal("8", "Oscillator", "m=-1", kPositive)},
        SettingCase{"DampingZero", "Oscillator", "<c>0</c>",
                    refusal("8", "Oscillator", "c=0", kPositive)},
        SettingCase{"SpringNegative", "Oscillator", "<k>-1</k>",
                    refusal("8", "Oscillator", "k=-1", kPositive)},
        SettingCase{"BiasVarianceZero", "IDAR",
                    "<driver>B</driver><sigma_b2>0</sigma_b2>",
                    refusal("8", "IDAR", "sigma_b2=0", kPositive)},
        SettingCase{
            "BiasDecayNegative", "IDAR", "<driver>B</driver><beta>-1</beta>",
            refusal("8", "IDAR", "beta=-1", "its allowed range is [0, inf)")},
        // Without the input's part the jumps have no variance at all.
        SettingCase{"BiasDecayZeroWithoutInput", "IDAR",
                    "<driver>B</driver><beta>0</beta>",
                    refusal("8", "IDAR", "beta=0 with kappa=0",
                            "its allowed range is (0, inf) while kappa is 0, "
                            "as the jump variance sigma_b2*(1 - exp(-2*beta)) "
                            "+ (kappa*input)^2 would be 0")},
        // The default decay 20 lies outside the range: told at <compare>.
        SettingCase{"BiasDefaultDecay", "BIAS", "<driver>B</driver>",
                    refusal("7", "BIAS", "its default beta=20",
                            "its allowed range is [0.001, 10]; set <beta>")},
        SettingCase{"BiasDecayTooSmall", "BIAS",
                    "<driver>B</driver><beta>0.0005</beta>",
                    refusal("8", "BIAS", "beta=0.0005",
                            "its allowed range is [0.001, 10]")},
        SettingCase{"ErrorVarianceTooSmall", "BIAS",
                    "<driver>B</driver><beta>1</beta><sigma_e2>1e-9</sigma_e2>",
                    refusal("8", "BIAS", "sigma_e2=1e-09",
                            "its allowed range is [1e-08, inf)")},
        SettingCase{"InputCoefficientNegative", "BIAS",
                    "<driver>B</driver><beta>1</beta><kappa_e>-0.1</kappa_e>",
                    refusal("8", "BIAS", "kappa_e=-0.1",
                            "its allowed range is [0, inf)")}),
    qovtest::CaseName());

struct AcceptedCase {
  const char* name;
  const char* method;
  const char* settings;
  // Begins with the line number, as in the refused cases.
  std::string warning;  // after "[Warning]: layout.xml:"; "" for none
  // Name passed to settingValue to read back what the error model holds.
  const char* setting;
  const char* used;     // the setting as the error model holds it
};

void PrintTo(const AcceptedCase& c, std::ostream* out) { *out << c.name; }

class AcceptedSetting : public testing::TestWithParam<AcceptedCase> {};

// The ends of the ranges that belong to them are taken, and so are the
// values the error models give a meaning to, with a warning where the value
// is likely a slip.
TEST_P(AcceptedSetting, IsTakenWithItsWarning) {
  const AcceptedCase& c = GetParam();
  QovLayoutDirectory dir;
  ASSERT_TRUE(dir.ready());
  std::string printed;
  const auto layout = load(c.method, c.settings, &printed);
  // No error at all, from any source, may be printed for an accepted setting.
  EXPECT_EQ(printed.find("[Error]"), std::string::npos) << printed;
  EXPECT_EQ(layout->validity(), QovModelLayout::kEvaluable);
  // The layout's own warnings: at most the one of the case.
  const std::string prefix = "[Warning]: layout.xml:";
  if (c.warning.empty()) {
    // With no warning expected, the layout must print no warning of its own, though warnings from
    // elsewhere are not checked.
    EXPECT_EQ(printed.find(prefix), std::string::npos) << printed;
  } else {
    const std::string line = prefix + c.warning + "\n";
    EXPECT_NE(printed.find(line), std::string::npos)
        << "missing: " << line << "in:\n" << printed;
    // Once the expected line has been found, the first and last matches of the prefix being the
    // same means it is the only layout warning.
    EXPECT_EQ(printed.find(prefix), printed.rfind(prefix)) << printed;
  }
  ASSERT_EQ(layout->methods.size(), 1u);
  // The value comes back in its read form, for example "LOQ=-1e+300" for the text -1e300, and
  // "LOQ=-inf" for both "-inf" and "-Infinity".
  EXPECT_EQ(layout->methods[0]->settingValue(c.setting), c.used);
}

// The message names sigma_0 and its value even when sigma_1 is set too, as in
// ScaleNegativeWithSlope.
const char kScaleOne[] =
    "8 The error model \"ARSEP\" for A has sigma_0=-1: where the scale "
    "sigma_0 + sigma_1*max(BC(modelled), 0)^mu is not positive, the score "
    "uses the scale 1.";

// The closed ends are all accepted: quantspacing 1e-4 and 0.5, ARSEP beta 1, BIAS beta 10 and
// sigma_e2 1e-8. The other settings in those cases are chosen inside their ranges, so each case
// shows that only the boundary value is checked. In ScaleNeverPositive only sigma_0 is set, yet
// the warning reports sigma_1=0, so that is the value sigma_1 takes when left unset. Both
// "<quantspacing/>" and an element with nothing between its tags count as empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, AcceptedSetting,
    testing::Values(
        AcceptedCase{"SpacingFloor", "Quantile",
                     "<quantspacing>1e-4</quantspacing>", "", "quantspacing",
                     "quantspacing=0.0001"},
        AcceptedCase{"SpacingHalf", "QNormal",
                     "<quantspacing>0.5</quantspacing>", "", "quantspacing",
                     "quantspacing=0.5"},
        AcceptedCase{"KurtosisOne", "ARSEP",
                     "<beta>1</beta><fi>-0.99</fi><xi>0.001</xi>"
                     "<sigma_1>0</sigma_1>",
                     "", "beta", "beta=1"},
        AcceptedCase{"BiasDecayBounds", "BIAS",
                     "<driver>B</driver><beta>10</beta><sigma_e2>1e-8</sigma_e2>"
                     "<sigma_b2>1e-8</sigma_b2><kappa>0</kappa>",
                     "", "beta", "beta=10"},
        // The input's part of the jumps keeps their variance above 0.
        AcceptedCase{"BiasDecayZeroWithInput", "IDAR",
                     "<driver>B</driver><beta>0</beta><kappa>0.5</kappa>", "",
                     "beta", "beta=0"},
        AcceptedCase{"LimitOfQuantificationNegative", "Normal",
                     "<LOQ>-1e300</LOQ><lambda_1>-3</lambda_1>", "", "LOQ",
                     "LOQ=-1e+300"},
        // -inf censors nothing, as the default.
        AcceptedCase{"LimitOfQuantificationMinusInfinity", "Normal",
                     "<LOQ>-inf</LOQ>", "", "LOQ", "LOQ=-inf"},
        AcceptedCase{"LimitOfQuantificationMinusInfinityQuantile", "Quantile",
                     "<LOQ>-Infinity</LOQ>", "", "LOQ", "LOQ=-inf"},
        // The purely proportional error: the scale is sigma_1 * m.
        AcceptedCase{"ProportionalScale", "ARSEP",
                     "<sigma_0>0</sigma_0><sigma_1>0.5</sigma_1>", "",
                     "sigma_0", "sigma_0=0"},
        AcceptedCase{"ScaleNeverPositive", "ARSEP", "<sigma_0>0</sigma_0>",
                     "8 The error model \"ARSEP\" for A has sigma_0=0 and "
                     "sigma_1=0: the scale is never positive, so the score "
                     "uses the scale 1 on every row.",
                     "sigma_0", "sigma_0=0"},
        AcceptedCase{"ScaleNegative", "ARSEP", "<sigma_0>-1</sigma_0>",
                     kScaleOne, "sigma_0", "sigma_0=-1"},
        AcceptedCase{"ScaleNegativeWithSlope", "ARSEP",
                     "<sigma_1>2</sigma_1><sigma_0>-1</sigma_0>", kScaleOne,
                     "sigma_1", "sigma_1=2"},
        // An empty setting keeps its default.
        AcceptedCase{"EmptySetting", "Normal",
                     "<lambda_2>1</lambda_2><sigma></sigma>",
                     "8 The setting <sigma> is empty: its default sigma=1 is "
                     "used.",
                     "sigma", "sigma=1"},
        AcceptedCase{"EmptyElement", "QNormal", "<quantspacing/>",
                     "8 The setting <quantspacing> is empty: its default "
                     "quantspacing=0.475 is used.",
                     "quantspacing", "quantspacing=0.475"},
        AcceptedCase{"EmptyDriver", "Oscillator", "<driver></driver>",
                     "8 The setting <driver> is empty: its default driver=\"\" "
                     "is used.",
                     "driver", "driver=\"\""}),
    qovtest::CaseName());

// An empty setting that a parameter of the layout overrides: the warning
// names the parameter that is followed.
TEST(EmptySetting, NamesTheParameterItFollows) {
  QovLayoutDirectory dir;
  ASSERT_TRUE(dir.ready());
  // An empty sigma setting in a Normal model.
  std::string text = layoutWith("Normal", "<sigma/>");
  const std::string parameters = "<parameter name=\"mark\" value=\"1\"/>";
  text.replace(text.find(parameters), parameters.size(),
               parameters + "<parameter name=\"sigma\" domain=\"A\" "
                            "value=\"2\"/>");
  QovLayoutDirectory::write("layout.xml", text);
  QovLayoutDirectory::write("data.txt", kData);
  std::string printed;
  const auto layout = qovLoadLayout("layout.xml", &printed);
  // The layout is still evaluable; the empty setting only brings a warning.
  EXPECT_EQ(layout->validity(), QovModelLayout::kEvaluable) << printed;
  // The parameter is named as sigma[A], its name followed by its domain in brackets.
  EXPECT_NE(printed.find("[Warning]: layout.xml:8 The setting <sigma> is "
                         "empty: sigma follows the parameter sigma[A].\n"),
            std::string::npos)
      << printed;
}

// Every number an error model reads from its settings has a range: nan is
// refused for each, and names the setting.
TEST(SettingRanges, EveryNumericSettingHasOne) {
  // Each of the eight method names in turn; the inner loop covers every setting that one method
  // lists.
  for (const char* method : {"NS", "Normal", "Quantile", "QNormal", "IDAR",
                             "BIAS", "ARSEP", "Oscillator"}) {
    // The probe only supplies the list of setting names. It is filled through setParams with no
    // settings, and what it prints is captured so the run stays quiet.
    std::unique_ptr<QovEvaluatorMethod> probe(createEvalMethod(method));
    testing::internal::CaptureStdout();
    probe->setParams({});
    ASSERT_FALSE(probe->parameterNames.empty()) << method;
    for (const std::string& setting : probe->parameterNames) {
      // A fresh method for each setting, so no nan from an earlier setting is carried into the
      // faults found next.
      std::unique_ptr<QovEvaluatorMethod> m(createEvalMethod(method));
      QovSettingsMap settings = {{setting, "nan"}};
      // The one default outside its range.
      if (setting != "beta") settings.insert({"beta", "1"});
      m->setParams(settings);
      const std::vector<QovSettingFault> faults = m->rangeFaults();
      // Exactly one fault, the nan, means every numeric setting has a range that refuses it.
      ASSERT_EQ(faults.size(), 1u) << method << " " << setting;
      EXPECT_EQ(faults[0].setting, setting) << method;
    }
    // Ends this method's capture and throws away what was printed.
    testing::internal::GetCapturedStdout();
  }
}

}  // namespace
