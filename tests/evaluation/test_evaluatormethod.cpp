// Error-model base: the factory and the static and dynamic binding of error
// model parameters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "evaluation_fixture.h"

namespace evaltest {
namespace {

// Which result the factory should give for a name: kNone means no method at all, and the other two
// name the concrete class expected.
enum class Kind { kNone, kNash, kNormal };

struct FactoryCase {
  const char* name;
  Kind kind;
};

class EvalMethodFactory : public testing::TestWithParam<FactoryCase> {};

// Every created method, whatever its class, wants its parameters from the settings map and not
// from a file; the block after the switch checks this only when the factory returned something.
TEST_P(EvalMethodFactory, CreatesByExactName) {
  QovEvaluatorMethod* method = createEvalMethod(GetParam().name);
  switch (GetParam().kind) {
    case Kind::kNone:
      EXPECT_EQ(method, nullptr);
      break;
    case Kind::kNash:
      // The Nash-Sutcliffe variants score on a plain scale, take no priors and produce no sample
      // series, unlike the normal likelihood.
      EXPECT_NE(dynamic_cast<QovNSBoxCoxEvaluation*>(method), nullptr);
      EXPECT_FALSE(method->isLogScale());
      EXPECT_FALSE(method->priorsApply());
      EXPECT_TRUE(method->sampleSeriesNames().empty());
      break;
    case Kind::kNormal:
      EXPECT_NE(dynamic_cast<QovNormalLikelihoodEvaluation*>(method), nullptr);
      EXPECT_TRUE(method->isLogScale());
      EXPECT_TRUE(method->priorsApply());
      break;
  }
  if (method != nullptr) {
    EXPECT_TRUE(method->wantsMapParams());
    EXPECT_FALSE(method->wantsFileParams());
  }
  // Deleting a null pointer does nothing, so the kNone cases need no separate branch.
  delete method;
}

// Lookup is exact: the lowercase spellings, a trailing blank and the empty string all give
// nullptr, while each class is reached by three distinct aliases.
INSTANTIATE_TEST_SUITE_P(
    Names, EvalMethodFactory,
    testing::Values(FactoryCase{"Nash-Sutcliffe", Kind::kNash},
                    FactoryCase{"NS", Kind::kNash},
                    FactoryCase{"NSBoxCox", Kind::kNash},
                    FactoryCase{"Normal Error", Kind::kNormal},
                    FactoryCase{"LogLikeliNormal", Kind::kNormal},
                    FactoryCase{"Normal", Kind::kNormal},
                    FactoryCase{"normal", Kind::kNone},
                    FactoryCase{"nsboxcox", Kind::kNone},
                    FactoryCase{"Normal ", Kind::kNone},
                    FactoryCase{"", Kind::kNone}));

// Binds "sigma" (default 1) and the text "driver" as every error model does:
// with its modelled column as context.
class ProbeMethod : public QovEvaluatorMethod {
 public:
  // The column becomes the context that bindSigma passes along, so a key such as "sigma[Cw]"
  // matches only a probe built for "Cw".
  explicit ProbeMethod(const std::string& column) {
    comparisonLink.modelName = column;
  }
  // A trivial score makes the class concrete; the using-declaration below brings back the base
  // evaluate() overload, which this override would otherwise hide (used in
  // WholeTableEvaluationNeedsATable).
  double evaluate(int, int) override { return 0.0; }
  // The result is true once sigma has a value from either the settings or the parameter store; on
  // false, sigma keeps its default.
  bool bindSigma(const QovSettingsMap* settings) {
    return setParamValueFromMap(&sigma, "sigma", settings,
                                comparisonLink.modelName);
  }
  using QovEvaluatorMethod::evaluate;

  // The cases that bind nothing expect this 1.0 to survive unchanged.
  double sigma = 1.0;
};

struct BindCase {
  const char* name;
  const char* column;
  QovSettingsMap settings;
  // A key may carry a context in brackets, split apart by the loop in the test body.
  std::vector<std::pair<std::string, double>> store;  // key[flag] -> value
  bool bound;
  double sigma;
  // The exact console text expected while binding; it is empty when nothing binds.
  const char* printed;
};

class EvalMethodBinding : public testing::TestWithParam<BindCase> {};

TEST_P(EvalMethodBinding, BindsFromTheStoreOrTheSettings) {
  const BindCase& c = GetParam();
  QovParameterManager manager;
  for (const auto& entry : c.store) {
    // For "sigma[Cw]", open is 5, so the name is substr(0, 5) = "sigma" and the flag is substr(6,
    // 9 - 5 - 2 = 2) = "Cw"; the closing bracket must be the last character.
    const size_t open = entry.first.find('[');
    if (open == std::string::npos) {
      manager.initParam(entry.first, entry.second);
    } else {
      manager.initParam(entry.first.substr(0, open),
                        entry.first.substr(open + 1,
                                           entry.first.size() - open - 2),
                        entry.second);
    }
  }
  ProbeMethod probe(c.column);
  // With a store set, dynamic lookups are tried as well; WithoutStoreOnlyStaticValuesBind covers
  // the case without one.
  probe.paramStore = &manager;
  bool bound = false;
  EXPECT_EQ(captured([&] { bound = probe.bindSigma(&c.settings); }),
            c.printed);
  EXPECT_EQ(bound, c.bound);
  EXPECT_EQ(probe.sigma, c.sigma);
  // A text in the settings that is not a number is a fault to report.
  EXPECT_EQ(probe.settingFaults.size(),
            c.bound || c.settings.empty() ? 0u : 1u);
}

// The order of precedence shown: a dynamic store entry beats any setting, with a warning when both
// exist; a flagged key beats the plain one; an empty flagged value falls back to the plain key;
// the first of two equal keys wins; and a number may have surrounding blanks but no trailing text.
INSTANTIATE_TEST_SUITE_P(
    Cases, EvalMethodBinding,
    testing::Values(
        BindCase{"FlaggedSettingWins", "Cw",
                 {{"sigma", "3"}, {"sigma[Cw]", "2"}}, {}, true, 2.0,
                 "Evaluation parameter sigma for Cw is static.\n"},
        BindCase{"PlainSettingForAnotherColumn", "Cs",
                 {{"sigma", "3"}, {"sigma[Cw]", "2"}}, {}, true, 3.0,
                 "Evaluation parameter sigma for Cs is static.\n"},
        BindCase{"EmptyFlaggedSettingFallsBack", "Cw",
                 {{"sigma[Cw]", ""}, {"sigma", "4"}}, {}, true, 4.0,
                 "Evaluation parameter sigma for Cw is static.\n"},
        BindCase{"FirstOfEqualKeys", "Cw", {{"sigma", "5"}, {"sigma", "6"}},
                 {}, true, 5.0,
                 "Evaluation parameter sigma for Cw is static.\n"},
        // Noted for the layout to report; the default stays.
        BindCase{"TextAfterTheNumber", "Cw", {{"sigma", "0.5abc"}}, {}, false,
                 1.0, ""},
        BindCase{"BlanksAroundTheNumber", "Cw", {{"sigma", " 0.5 "}}, {}, true,
                 0.5, "Evaluation parameter sigma for Cw is static.\n"},
        BindCase{"NotANumber", "Cw", {{"sigma", "abc"}}, {}, false, 1.0, ""},
        BindCase{"Nothing", "Cw", {}, {}, false, 1.0, ""},
        BindCase{"FlaggedParameter", "Cw", {}, {{"sigma[Cw]", 7.0}}, true,
                 7.0, "Evaluation parameter sigma for Cw is updated "
                      "dynamically.\n"},
        BindCase{"PlainParameter", "Cw", {}, {{"sigma", 8.0}}, true, 8.0,
                 "Evaluation parameter sigma for Cw is updated "
                 "dynamically.\n"},
        BindCase{"BothStaticAndDynamic", "Cw", {{"sigma", "3"}},
                 {{"sigma[Cw]", 7.0}}, true, 7.0,
                 "Evaluation parameter sigma for Cw is updated dynamically.\n"
                 "[Warning]: Evaluation parameter sigma[Cw] was defined both "
                 "as static and dynamic. Using dynamic mode.\n"},
        // The EVAL flag stands in for an empty context only.
        BindCase{"EvalFlagWithEmptyColumn", "", {}, {{"sigma[EVAL]", 9.0}},
                 true, 9.0, "Evaluation parameter sigma for  is updated "
                            "dynamically.\n"},
        BindCase{"EvalFlagWithColumn", "Cw", {}, {{"sigma[EVAL]", 9.0}},
                 false, 1.0, ""}),
    qovtest::CaseName());

// Binding remembers where the store keeps the value; the store changing does not reach sigma until
// updateDynamicParams copies it across.
TEST(EvalMethodBinding, DynamicParameterFollowsTheStore) {
  QovParameterManager manager;
  manager.initParam("sigma", "Cw", 2.0);
  ProbeMethod probe("Cw");
  probe.paramStore = &manager;
  captured([&] { probe.bindSigma(nullptr); });
  EXPECT_EQ(probe.sigma, 2.0);
  manager.setPlainValues({5.0});
  EXPECT_EQ(probe.sigma, 2.0);
  probe.updateDynamicParams();
  EXPECT_EQ(probe.sigma, 5.0);
}

// The slots are looked up once, but a key defined or removed later is
// followed: name[context] wins over the plain name.
TEST(EvalMethodBinding, DynamicParameterFollowsKeyChanges) {
  QovParameterManager manager;
  manager.initParam("sigma", 2.0);
  ProbeMethod probe("Cw");
  probe.paramStore = &manager;
  captured([&] { probe.bindSigma(nullptr); });
  probe.updateDynamicParams();
  EXPECT_EQ(probe.sigma, 2.0);
  // Adding "sigma[Cw]" after binding takes over on the next update; once it is cleared, the plain
  // "sigma" with its new value 3 is read again.
  manager.initParam("sigma", "Cw", 7.0);
  probe.updateDynamicParams();
  EXPECT_EQ(probe.sigma, 7.0);
  manager.clearParam("sigma", "Cw");
  manager.setValueForParam(3.0, "sigma");
  probe.updateDynamicParams();
  EXPECT_EQ(probe.sigma, 3.0);
}

// Without a store, each attempt prints the missing-storage line, yet the static value 3 from the
// settings still binds, while a purely dynamic lookup returns false.
TEST(EvalMethodBinding, WithoutStoreOnlyStaticValuesBind) {
  ProbeMethod probe("Cw");
  const QovSettingsMap settings = {{"sigma", "3"}};
  bool bound = false;
  EXPECT_EQ(captured([&] { bound = probe.bindSigma(&settings); }),
            "No parameter storage to browse from.\n"
            "Evaluation parameter sigma for Cw is static.\n");
  EXPECT_TRUE(bound);
  EXPECT_EQ(probe.sigma, 3.0);
  double out = 0.0;
  EXPECT_EQ(captured([&] {
              EXPECT_FALSE(probe.setParamValueDynamically(&out, "sigma", ""));
            }),
            "No parameter storage to browse from.\n");
}

// Text parameters print nothing when they bind; the flagged key applies to "Cw", and the plain key
// applies to any other context.
TEST(EvalMethodBinding, TextParameters) {
  ProbeMethod probe("Cw");
  const QovSettingsMap settings = {{"driver[Cw]", "Q_in"},
                                   {"driver", "Q_out"},
                                   {"empty", ""}};
  std::string text = "unset";
  EXPECT_EQ(captured([&] {
              EXPECT_TRUE(
                  probe.setParamValueFromMap(&text, "driver", &settings, "Cw"));
            }),
            "");
  EXPECT_EQ(text, "Q_in");
  EXPECT_TRUE(probe.setParamValueFromMap(&text, "driver", &settings, "Cs"));
  EXPECT_EQ(text, "Q_out");
  text = "unset";
  // An empty value, a missing key, a null map and an empty name all return false and leave the
  // target text untouched.
  EXPECT_FALSE(probe.setParamValueFromMap(&text, "empty", &settings, ""));
  EXPECT_FALSE(probe.setParamValueFromMap(&text, "missing", &settings, ""));
  EXPECT_FALSE(probe.setParamValueFromMap(&text, "driver", nullptr, ""));
  EXPECT_FALSE(probe.setParamValueFromMap(&text, "", &settings, ""));
  EXPECT_EQ(text, "unset");
}

TEST(EvalMethodBase, WholeTableEvaluationNeedsATable) {
  ProbeMethod probe("Cw");
  // The table-wide overload gives the failure value kMax because the probe has no data table.
  EXPECT_EQ(probe.evaluate(), kMax);
}

}  // namespace
}  // namespace evaltest
