// Why an evaluation failed: the evaluator names the parameter and its prior,
// or the first error model that gave no score with its column and what it
// could not take, or the statistic that is undefined.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "case_name.h"
#include "evaluation_fixture.h"
#include "sampleutils.h"

namespace evaltest {
namespace {

// What a case may set up besides its error models.
struct CauseParts {
  // The three references point at the fixture's own table, parameter manager and evaluator, so
  // whatever a case's setUp changes is what the test then evaluates; only the link is held by
  // value.
  QovDataTable& table;
  QovParameterManager& manager;
  QovEvaluator& evaluator;
  QovComparisonLink link;
  // Owns each generator a case passes to prior(); the manager receives only the raw pointer, so
  // this vector has to live until evaluate has returned, as it does in the test body.
  std::vector<std::unique_ptr<QovRandomGenerator>>& priors;

  // An error model of the comparison mod/obs with the parameter store set,
  // bound as the layout binds it.
  QovEvaluatorMethod* method(const char* name,
                             const QovSettingsMap& settings = {}) {
    // The error model is made by name, and setParams runs last, once the link and the parameter
    // store are in place; the raw pointer goes back to the case, which hands it on through
    // configure.
    QovEvaluatorMethod* m = createEvalMethod(name);
    m->setComparisonLink(link);
    m->paramStore = &manager;
    // Whatever setParams prints is captured and dropped, so a case is judged only by its score and
    // failureReason.
    captured([&] { m->setParams(settings); });
    return m;
  }
  // A prior on k (2 in the fixture); named when name is given.
  void prior(QovRandomGenerator* generator, const std::string& name = "") {
    priors.emplace_back(generator);
    // The empty second key links the prior to the unflagged k, the value every prior case checks
    // at k=2.
    manager.linkDistributionToParam(generator, "k", "");
    // With no name no prior names are set, and the reason stops at "its prior"; a given name is
    // appended to the reason exactly as written.
    if (!name.empty()) evaluator.setPriorNames({{generator, name}});
  }
  // Every measured value of rows 1 ... 5 set to value.
  void measured(double value) {
    // Row 0 keeps its value. The NS cases set all five scored rows to 6 so the measurements have
    // no spread, and the Quantile case sets NaN so that no row holds a measurement.
    for (int r = 1; r < 6; ++r) table.setValueForColumn(value, "obs", r);
  }
};

// A prior whose log density is the same everywhere.
class FlatPrior : public QovRandomGenerator {
 public:
  explicit FlatPrior(double density) : density(density) {}
  double generate() override { return 0.0; }
  // Every argument gets the same log density, so kInf or -kInf makes the value at k=2 infinite in
  // either direction.
  double logLikeli(double) override { return density; }
  void initialize(std::map<std::string, double>) override {}
  double density;
};

// One parameterised case: name labels it, setUp builds its error models in the order they are
// asked, and reason is the exact text failureReason must return.
struct CauseCase {
  const char* name;
  std::function<std::vector<QovEvaluatorMethod*>(CauseParts&)> setUp;
  std::string reason;
};

// Lets googletest print a case by its name rather than as the raw bytes of the struct.
void PrintTo(const CauseCase& c, std::ostream* out) { *out << c.name; }

class FailureCause : public EvaluatorFixture,
                     public testing::WithParamInterface<CauseCase> {};

TEST_P(FailureCause, NamesWhatFailed) {
  std::vector<std::unique_ptr<QovRandomGenerator>> priors;
  // priors is declared before parts so the generators outlive the evaluation that reads them
  // through the manager.
  CauseParts parts{table, manager, evaluator, link(), priors};
  // configure gets the error models in the order setUp lists them; the two FirstOfTwo cases show
  // that this order decides whose reason is kept.
  configure(GetParam().setUp(parts));
  double score = 0;
  captured([&] { score = evaluator.evaluate(); });
  // Whatever the cause, every case scores kMax, the failure value.
  EXPECT_EQ(score, kMax);
  EXPECT_EQ(evaluator.failureReason(), GetParam().reason);
}

// Shared head of every reason the Normal error model gives on the comparison of mod with obs.
const std::string kNormalMod = "the error model \"Normal\" for mod";

INSTANTIATE_TEST_SUITE_P(
    Cases, FailureCause,
    testing::Values(
        CauseCase{"PriorOutsideItsSupport",
                  [](CauseParts& p) {
                    // The fixture holds k at 2, above the support [0, 1], so the prior is named
                    // rather than the error model.
                    p.prior(new QovRandomUniformGenerator(0.0, 1.0, 0),
                            "\"p\" (uniform, min=0, max=1)");
                    return std::vector<QovEvaluatorMethod*>{p.method("Normal")};
                  },
                  "the parameter k=2 lies outside the support of its prior "
                  "\"p\" (uniform, min=0, max=1)"},
        CauseCase{"PriorWithoutAName",
                  [](CauseParts& p) {
                    // This time the support [3, 4] lies above k=2; with no name given, the reason
                    // ends after "its prior".
                    p.prior(new QovRandomUniformGenerator(3.0, 4.0, 0));
                    return std::vector<QovEvaluatorMethod*>{p.method("Normal")};
                  },
                  "the parameter k=2 lies outside the support of its prior"},
        CauseCase{"PriorDensityInfinite",
                  [](CauseParts& p) {
                    // The prior covers 2 but its log density there is +inf, so the reason reports
                    // the density as inf rather than a value outside the support.
                    p.prior(new FlatPrior(kInf), "\"f\" (test)");
                    return std::vector<QovEvaluatorMethod*>{p.method("Normal")};
                  },
                  "the parameter k=2 has the log density inf under its prior "
                  "\"f\" (test)"},
        CauseCase{"PriorDensityMinusInfinite",
                  [](CauseParts& p) {
                    p.prior(new FlatPrior(-kInf), "\"f\" (test)");
                    return std::vector<QovEvaluatorMethod*>{p.method("Normal")};
                  },
                  "the parameter k=2 has the log density -inf under its "
                  "prior \"f\" (test)"},
        CauseCase{"SettingFromAFlaggedParameter",
                  [](CauseParts& p) {
                    // sigma flagged to mod at 0 sits on the open lower end of (0, inf); the reason
                    // names both the setting and the flagged parameter sigma[mod].
                    p.manager.initParam("sigma", "mod", 0.0);
                    return std::vector<QovEvaluatorMethod*>{p.method("Normal")};
                  },
                  kNormalMod + " cannot take sigma=0 (the parameter "
                               "sigma[mod]): its allowed range is (0, inf)"},
        CauseCase{"SettingFromAPlainParameter",
                  [](CauseParts& p) {
                    // An unflagged parameter is named without brackets; by the stated rule inf is
                    // refused while -inf would be accepted.
                    p.manager.initParam("LOQ", kInf);
                    return std::vector<QovEvaluatorMethod*>{p.method("Normal")};
                  },
                  kNormalMod + " cannot take LOQ=inf (the parameter LOQ): it "
                               "must be a finite number or -inf"},
        // beta 0 and kappa 0 leave the jumps no variance.
        CauseCase{"BiasDecayZeroWithoutInputFromAParameter",
                  [](CauseParts& p) {
                    // Worked: beta 0 gives 1 - exp(0) = 0 and kappa 0 gives an input term of 0, so
                    // the jump variance is 0 for any sigma_b2; the driver "in" is a column of the
                    // table, so only the range is at fault.
                    p.manager.initParam("beta", "mod", 0.0);
                    return std::vector<QovEvaluatorMethod*>{
                        p.method("IDAR", {{"driver", "in"}})};
                  },
                  "the error model \"IDAR\" for mod cannot take beta=0 (the "
                  "parameter beta[mod]) with kappa=0: its allowed range is "
                  "(0, inf) while kappa is 0, as the jump variance "
                  "sigma_b2*(1 - exp(-2*beta)) + (kappa*input)^2 would be 0"},
        CauseCase{"QuantileSpacingFromAParameter",
                  [](CauseParts& p) {
                    // 1e-9 lies below the lower bound 0.0001, and the reason prints it as 1e-09.
                    p.manager.initParam("quantspacing", "mod", 1e-9);
                    return std::vector<QovEvaluatorMethod*>{
                        p.method("Quantile")};
                  },
                  "the error model \"Quantile\" for mod cannot take "
                  "quantspacing=1e-09 (the parameter quantspacing[mod]): its "
                  "allowed range is [0.0001, 0.5]"},
        CauseCase{"AutoregressionNotStationary",
                  [](CauseParts& p) {
                    // fi=1 sits on the open upper end of (-1, 1).
                    p.manager.initParam("fi", "mod", 1.0);
                    return std::vector<QovEvaluatorMethod*>{p.method("ARSEP")};
                  },
                  "the error model \"ARSEP\" for mod cannot take fi=1 (the "
                  "parameter fi[mod]): its allowed range is (-1, 1)"},
        CauseCase{"KurtosisOutside",
                  [](CauseParts& p) {
                    // This range is closed above but open below, so -1 is refused while 1 would
                    // pass.
                    p.manager.initParam("beta", "mod", -1.0);
                    return std::vector<QovEvaluatorMethod*>{p.method("ARSEP")};
                  },
                  "the error model \"ARSEP\" for mod cannot take beta=-1 (the "
                  "parameter beta[mod]): its allowed range is (-1, 1]"},
        CauseCase{"OscillatorMass",
                  [](CauseParts& p) {
                    // A value of 0 is refused by the open lower end of (0, inf).
                    p.manager.initParam("m", "mod", 0.0);
                    return std::vector<QovEvaluatorMethod*>{
                        p.method("Oscillator")};
                  },
                  "the error model \"Oscillator\" for mod cannot take m=0 "
                  "(the parameter m[mod]): its allowed range is (0, inf)"},
        // Without a parameter: the default.
        CauseCase{"BiasDefaultDecay",
                  [](CauseParts& p) {
                    // No beta parameter exists, so BIAS uses its default of 20, which is above 10;
                    // the reason then has no "(the parameter ...)" part.
                    return std::vector<QovEvaluatorMethod*>{
                        p.method("BIAS", {{"driver", "in"}})};
                  },
                  "the error model \"BIAS\" for mod cannot take beta=20: its "
                  "allowed range is [0.001, 10]"},
        CauseCase{"DriverColumnMissing",
                  [](CauseParts& p) {
                    // The table has no column rain, so the reason names the missing driver instead
                    // of a value.
                    return std::vector<QovEvaluatorMethod*>{
                        p.method("IDAR", {{"driver", "rain"}})};
                  },
                  "the error model \"IDAR\" for mod has no driver column "
                  "rain in the data table"},
        CauseCase{"NashSutcliffeWithoutSpread",
                  [](CauseParts& p) {
                    // With all five scored measurements at 6, their mean is 6 and the sum of
                    // squares about it is 0, so the efficiency cannot be formed.
                    p.measured(6.0);
                    return std::vector<QovEvaluatorMethod*>{p.method("NS")};
                  },
                  "the Nash-Sutcliffe efficiency of the error model \"NS\" "
                  "for mod is undefined: every scored measurement of obs is "
                  "6"},
        // Told by the evaluator before any error model is asked.
        CauseCase{"QuantilesWithoutAScoredRow",
                  [](CauseParts& p) {
                    // Every measurement is NaN, so no row is scored; the evaluator's own reason is
                    // the one returned.
                    p.measured(kNaN);
                    return std::vector<QovEvaluatorMethod*>{
                        p.method("Quantile")};
                  },
                  "no <compare> scores a row: each lacks a measured or a "
                  "modelled value in every row scored, so the score would "
                  "fit no measurement"},
        // Two that fail: the first in order is named.
        CauseCase{"FirstOfTwoFailingIsNamed",
                  [](CauseParts& p) {
                    // Both error models fail, Normal through sigma=-1 and NS through the constant
                    // measurements; Normal is asked first, so its reason is returned.
                    p.measured(6.0);
                    p.manager.initParam("sigma", "mod", -1.0);
                    return std::vector<QovEvaluatorMethod*>{p.method("Normal"),
                                                            p.method("NS")};
                  },
                  kNormalMod + " cannot take sigma=-1 (the parameter "
                               "sigma[mod]): its allowed range is (0, inf)"},
        CauseCase{"FirstOfTwoFailingIsNamedInTheOtherOrder",
                  [](CauseParts& p) {
                    // The same two failures with NS first, so the Nash-Sutcliffe reason is the one
                    // returned.
                    p.measured(6.0);
                    p.manager.initParam("sigma", "mod", -1.0);
                    return std::vector<QovEvaluatorMethod*>{p.method("NS"),
                                                            p.method("Normal")};
                  },
                  "the Nash-Sutcliffe efficiency of the error model \"NS\" "
                  "for mod is undefined: every scored measurement of obs is "
                  "6"},
        CauseCase{"ModelWithoutAScore",
                  [](CauseParts&) {
                    // The first stub returns the largest double, which does not count as a finite
                    // score; the reason prints that value in full and names the first stub only,
                    // with no quoted model name.
                    return std::vector<QovEvaluatorMethod*>{
                        new StubMethod(kMax, false, nullptr),
                        new StubMethod(kInf, false, nullptr)};
                  },
                  "the error model for mod gives no finite score "
                  "(1.7976931348623157e+308)"},
        CauseCase{"SumBeyondTheLargestDouble",
                  [](CauseParts&) {
                    // Each score fits in a double, but 1e308 + 1e308 with both weights at 1 is
                    // above the largest double, about 1.8e308, so the sum itself is the cause.
                    return std::vector<QovEvaluatorMethod*>{
                        new StubMethod(1e308, false, nullptr),
                        new StubMethod(1e308, false, nullptr)};
                  },
                  "the weighted sum of the error models' scores does not fit "
                  "in a double"}),
    qovtest::CaseName());

// The cause belongs to the evaluation that failed: the next one that
// scores leaves none.
using FailureCauseRun = EvaluatorFixture;

// Values are given as k and then sigma[mod]: sigma 0 fails with a cause, then sigma 1 scores and
// failureReason is empty again.
TEST_F(FailureCauseRun, ScoreAfterAFailureHasNoCause) {
  manager.initParam("sigma", "mod", 0.0);
  QovEvaluatorMethod* normal = createEvalMethod("Normal");
  normal->setComparisonLink(link());
  normal->paramStore = &manager;
  captured([&] { normal->setParams({}); });
  configure({normal});
  // The expectation sits inside captured so the failure's printed text stays out of the test
  // output.
  captured([&] { EXPECT_EQ(evaluator.evaluate({2.0, 0.0}), kMax); });
  EXPECT_NE(evaluator.failureReason(), "");
  EXPECT_LT(evaluator.evaluate({2.0, 1.0}), kMax);
  EXPECT_EQ(evaluator.failureReason(), "");
}

}  // namespace
}  // namespace evaltest
