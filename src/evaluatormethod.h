// Error models: each compares one modelled with one measured data column
// over a range of rows and returns one number, smaller being better.
#ifndef QOV_EVALUATORMETHOD_H_
#define QOV_EVALUATORMETHOD_H_

#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "commandnotes.h"
#include "complink.h"
#include "sampleutils.h"

class QovDataTable;
class QovParameterHandler;
class QovParameterManager;
class QovDriverColumn;

// The flattened <settings> subtree of one comparison: text path to text.
typedef std::multimap<std::string, std::string> QovSettingsMap;
// Generated series by name, filled by createSampleSeries.
typedef std::map<std::string, std::vector<double>> QovSampleSeries;

// The values a numeric setting of an error model can take: an interval
// whose ends may be open. NaN lies outside every one.
struct QovSettingRange {
  double lower;
  bool lowerOpen;
  double upper;
  bool upperOpen;

  bool holds(double v) const {
    return (lowerOpen ? v > lower : v >= lower) &&
           (upperOpen ? v < upper : v <= upper);
  }
  // What a value outside it is told, e.g. "its allowed range is (0, inf)",
  // or "it must be a finite number" for (-inf, inf) ("... or -inf" for
  // [-inf, inf)).
  std::string rule() const;
};

inline constexpr double kQovInfinity = std::numeric_limits<double>::infinity();
inline constexpr QovSettingRange kQovAnyFinite = {-kQovInfinity, true,
                                                  kQovInfinity, true};
inline constexpr QovSettingRange kQovPositive = {0.0, true, kQovInfinity,
                                                 true};
inline constexpr QovSettingRange kQovNotNegative = {0.0, false, kQovInfinity,
                                                    true};
// Any number but +inf and NaN: -inf is the limit that censors nothing.
inline constexpr QovSettingRange kQovBelowInfinity = {-kQovInfinity, false,
                                                      kQovInfinity, true};

// A static setting, or a default, that lies outside its range: the setting's
// name and the message for the layout.
struct QovSettingFault {
  std::string setting;
  std::string message;
};

// Base of all error models. A numeric parameter is bound either statically
// (a number from the settings) or dynamically (a parameter of paramStore,
// re-read by updateDynamicParams before every evaluation, so it follows
// calibration and sampling).
class QovEvaluatorMethod {
 public:
  QovEvaluatorMethod();
  virtual ~QovEvaluatorMethod();

  QovEvaluatorMethod(const QovEvaluatorMethod&) = delete;
  QovEvaluatorMethod& operator=(const QovEvaluatorMethod&) = delete;

  // Copies ports, column names and the predictive flag.
  virtual void setComparisonLink(QovComparisonLink link);
  // Binds the model's parameters from the settings and the parameter store.
  virtual void setParams(const QovSettingsMap& settings);
  virtual bool wantsFileParams() const;
  virtual bool wantsMapParams() const;
  virtual void initDefaultParams();
  // True when evaluate() returns a negative log-likelihood.
  virtual bool isLogScale() const;
  // True when the negative log prior of the parameters belongs to the score.
  virtual bool priorsApply() const;
  // Names of the series createSampleSeries adds: prefix + modelled column.
  virtual std::vector<std::string> sampleSeriesNames() const;
  // Adds (or replaces) one vector per series name; nothing for null.
  virtual void createSampleSeries(QovSampleSeries* series);
  // The value over rows first up to, not including, end.
  virtual double evaluate(int first, int end) = 0;
  // The column the model takes its input from; null for a model without.
  virtual QovDriverColumn* driverColumn() { return nullptr; }

  // The value over all rows; the largest finite double without a table.
  double evaluate();

  // Why the last evaluate(), which gave value, gave no score: a phrase for
  // a message that names this model, its modelled column and what failed
  // (a setting outside its range, with its value). Made only when asked.
  virtual std::string failureCause(double value);
  // The settings bound to a number of the settings, or left at their
  // default, whose value lies outside its range. A setting that follows a
  // parameter is checked by every evaluation instead.
  std::vector<QovSettingFault> rangeFaults() const;
  // Settings in range whose value is likely a slip, each with the message
  // that says what is used; for the layout's warnings.
  virtual std::vector<QovSettingFault> settingWarnings() const { return {}; }
  // The value a setting has now, for messages: "sigma=1", "driver=\"B\"";
  // empty for a name that is not a setting.
  std::string settingValue(const std::string& name) const;
  // The parameter a numeric setting follows ("sigma[Pw]"); empty when it
  // follows none.
  std::string followedParameter(const std::string& name) const;

  // Re-reads every dynamically bound parameter from paramStore.
  void updateDynamicParams();
  // Looks up name[context] ("EVAL" for an empty context), then the plain
  // name; writes the value through out (when non-null) if found.
  bool hasDynamicParamValue(const std::string& name, double* out,
                            const std::string& context);
  // Binds field to the parameter (reading its value now) if it exists.
  bool setParamValueDynamically(double* field, const std::string& name,
                                const std::string& context);
  // Binds one numeric parameter: dynamically when paramStore knows it,
  // otherwise from settings key name[context] or name. False when neither
  // gives a value; the field then keeps its default.
  bool setParamValueFromMap(double* field, const std::string& name,
                            const QovSettingsMap* settings,
                            const std::string& context);
  // The static lookup of the above for a text parameter, without messages.
  bool setParamValueFromMap(std::string* field, const std::string& name,
                            const QovSettingsMap* settings,
                            const std::string& context);

  QovDataTable* dataTable = nullptr;  // not owned
  QovComparisonLink comparisonLink;
  QovParameterHandler* paramStore = nullptr;  // not owned
  // Settings whose text is not a number, each "<settings> name: reason.";
  // the field keeps its default and the layout reports them.
  std::vector<std::string> settingFaults;
  // The settings setParams asked for, in that order; the numeric ones are
  // also looked up as parameters of paramStore (flagged by the modelled
  // column), the others only in the settings.
  std::vector<std::string> settingNames;
  std::vector<std::string> parameterNames;
  // The name createEvalMethod was given; empty for one made otherwise.
  std::string methodName;
  // The evaluator's notes once it holds the model; until then its own.
  QovCommandNotes* commandNotes = &ownNotes;

 protected:
  // What made the last evaluation fail, kept as numbers: kSetting names a
  // ranged setting by index, kNoSpread holds the one measured value.
  enum class Fault { kNone, kSetting, kNoSpread, kNoDriver, kNoScoredRow };

  // A numeric setting that must lie in range; field is a member of the
  // model. Declared by the constructors, in the order of the settings.
  void addRange(const char* name, double* field, QovSettingRange range);
  // A range that holds only while another setting has the value given,
  // with why ("the variance would be 0"); declared after the plain ones.
  void addRangeWhile(const char* name, double* field, QovSettingRange range,
                     const char* otherName, const double* other,
                     double otherValue, const char* why);
  // Whether the field follows a parameter of paramStore.
  bool followsParameter(const double* field) const;
  // Clears the last fault and checks every ranged setting; false, with the
  // first one outside its range noted, when one is. Every evaluate()
  // begins with it.
  bool startEvaluation();
  void noteFault(Fault kind, double value = 0.0) {
    fault = kind;
    faultValue = value;
  }
  // "the error model \"Normal\" for Pw", or without the name.
  std::string described() const;
  // The same to begin a sentence: "The error model ...".
  std::string describedAtStart() const;

  // The range [first, end) cut to the rows of the table, so an error model
  // never reads outside its rows; the table's current row is stored, so that
  // the comparison link's row reads see what its ports hold. False without a
  // table.
  bool clampRows(int* first, int* end) const;

  // Binding key ("name" or "name context") -> field.
  std::map<std::string, double*> dynamicParams;

 private:
  QovCommandNotes ownNotes;
  // Where each dynamic field takes its value from in a parameter manager,
  // resolved once per key layout so an evaluation builds no strings.
  struct DynamicSource {
    double* field;
    const double* slot;  // null: an entry without slot, which reads as 0
    std::string parameter;  // its name in user form, for messages
  };
  struct RangedSetting {
    const char* name;
    double* field;
    QovSettingRange range;
    // The range applies only while *other == otherValue; null: always.
    const char* otherName;
    const double* other;
    double otherValue;
    const char* why;

    bool applies() const { return other == nullptr || *other == otherValue; }
    // The rule and its condition, for messages.
    std::string rule() const;
  };
  // A numeric setting as setParams bound it: where a parameter manager
  // may hold it, and the value it keeps while it follows no parameter (its
  // number in the settings, else its default).
  struct NumericSetting {
    std::string name;
    std::string context;
    double* field;
    double fixed;
  };
  // The name of the parameter a field follows; empty when it follows none.
  std::string parameterOf(const double* field) const;
  // Every numeric setting follows the manager's parameter name[flag], else
  // name, where the manager has one, so a parameter added by a parameter
  // file is followed and one removed again gives the fixed value back.
  void resolveDynamicSources(const QovParameterManager& manager);
  void rememberSetting(double* field, const std::string& name,
                       const std::string& context, double fixed);
  // The manager's key for a setting (name[context], "EVAL" for no context,
  // else name), its slot and its user form; false when it has neither.
  static bool findParameter(const QovParameterManager& manager,
                            const std::string& name,
                            const std::string& context, const double** slot,
                            std::string* parameter);
  // Splits a binding key into the name and the flag it is looked up under.
  static void splitBindingKey(const std::string& key, std::string* name,
                              std::string* flag);

  std::vector<DynamicSource> dynamicSources;
  const QovParameterManager* sourcesManager = nullptr;
  long sourcesGeneration = -1;
  std::vector<RangedSetting> rangedSettings;
  std::vector<NumericSetting> numericSettings;
  std::vector<std::pair<std::string, const std::string*>> textSettings;
  // Fields given a number by the settings.
  std::vector<const double*> staticFields;
  Fault fault = Fault::kNone;
  size_t faultSetting = 0;
  double faultValue = 0.0;
};

// Creates the error model of that name (exact, case-sensitive) with its
// default parameters; null for an unknown name. The caller owns the result.
QovEvaluatorMethod* createEvalMethod(const std::string& name);

// The data column that drives an error model's input. Every model that has
// one needs it: a column that is not named or not in the table is reported
// once and fails the model's evaluations.
class QovDriverColumn {
 public:
  // The column's port; null, after the report on the first call, without it.
  // Where no name stands for the input 1, an unnamed column gives a port
  // that holds 1.
  double* lookUp(QovDataTable* table, const std::string& modelled);
  // What is wrong with the column for the model of that modelled column;
  // empty when the table has it.
  std::string fault(QovDataTable* table, const std::string& modelled) const;
  // The fault has been told elsewhere (the layout, with its file and line).
  void markReported() { reported = true; }

  std::string name;
  // No name means the constant input 1 instead of a fault.
  bool unnamedMeansOne = false;

 private:
  bool reported = false;
  double one = 1.0;
};

// The Box-Cox scale shared by the error models: lambda_1 and lambda_2.
class QovBoxCoxScale {
 protected:
  // Sum of ln(y + lambda_2) over the measured values y of the counting rows
  // of [first, end), each at or below limit taken as limit / 2: the log
  // Jacobian of the transform but for the factor lambda_1 - 1. Recomputed
  // when the rows, lambda_2 or the limit differ from the last call. A value
  // that is not positive after the shift warns and makes the sum 0. At
  // lambda_1 = 1, where the factor is 0, the sum is 0 without a look. Reads
  // the stored rows: the table's current row must be committed.
  double logJacobianOf(const QovComparisonLink& link, int first, int end,
                       double limit);
  // The same over values given on the original scale, one per index from
  // start on, with the key (first, end, lambda_1, lambda_2, limit): for
  // measured quantiles, which move with lambda_1.
  double logJacobianOfQuantiles(const std::vector<double>& values,
                                size_t start, const QovComparisonLink& link,
                                int first, int end, double limit);
  void forgetJacobian() { hasJacobian = false; }

  double transform(double x) const {
    return boxcox_transform(lambda1, lambda2, x, nullptr);
  }
  double retransform(double y) const {
    return boxcox_retransform(lambda1, lambda2, y, nullptr);
  }

  double lambda1 = 1.0;
  double lambda2 = 0.0;

 private:
  // What the cached Jacobian sum was computed for.
  struct JacobianKey {
    int first;
    int end;
    double lambda1;
    double lambda2;
    double limit;
    bool operator==(const JacobianKey& other) const;
  };
  bool jacobianCached(const JacobianKey& key);

  JacobianKey jacobianKey = {0, -1, 0.0, 0.0, 0.0};
  bool hasJacobian = false;
  double cachedJacobian = 0.0;
};

// One minus the Nash-Sutcliffe efficiency of the Box-Cox transformed
// modelled against the transformed measured values.
class QovNSBoxCoxEvaluation : public QovEvaluatorMethod,
                              protected QovBoxCoxScale {
 public:
  QovNSBoxCoxEvaluation();
  void setParams(const QovSettingsMap& settings) override;
  bool wantsMapParams() const override { return true; }
  void initDefaultParams() override;
  // The largest double, with a warning once per row range, when the
  // measured values have no spread: the efficiency is then undefined.
  double evaluate(int first, int end) override;
  using QovEvaluatorMethod::evaluate;

 private:
  int warnedFirst = -1;
  int warnedEnd = -1;
};

// Negative log-likelihood of independent normal residuals on the Box-Cox
// scale, with the Jacobian of the transform and censoring of measured values
// at or below the limit of quantification. Base of the quantile models.
class QovNormalLikelihoodEvaluation : public QovEvaluatorMethod,
                                      protected QovBoxCoxScale {
 public:
  QovNormalLikelihoodEvaluation();

  void setParams(const QovSettingsMap& settings) override;
  bool wantsMapParams() const override { return true; }
  void initDefaultParams() override;
  bool isLogScale() const override { return true; }
  bool priorsApply() const override { return true; }
  std::vector<std::string> sampleSeriesNames() const override;
  void createSampleSeries(QovSampleSeries* series) override;
  double evaluate(int first, int end) override;
  using QovEvaluatorMethod::evaluate;

 protected:

  double pointLogLikelihood(int row, double measured, double modelled);
  double censoredLogLikelihood(int row, double measured, double modelled);

  QovRandomNormalGenerator generator;
  double sigma = 1.0;
  double LOQ = -kQovFailureValue;  // the default censors nothing
};

// ---- Quantile, AR(1)-SEP and oscillating error models ----

// Shared part of the two quantile models: they compare sample quantiles of
// the modelled and the measured values of the counting rows, at the
// probabilities 0.5 +- i * quantspacing, instead of time-matched pairs.
class QovQuantileEvaluationBase : public QovNormalLikelihoodEvaluation {
 protected:
  QovQuantileEvaluationBase();

  // Fills probs from quantspacing: 0.5 + i * quantspacing for
  // i = -m ... m, m = trunc(0.5 / quantspacing), strictly inside (0, 1).
  // A spacing outside its range leaves none, so that no spacing makes
  // more than 2 * 0.5 / 1e-4 + 1 of them.
  void populateProbs();
  // Sorted values of the counting rows of [first, end) and their type-7
  // quantiles at probs; transformed on the Box-Cox scale when asked. False
  // when a value is NaN (only a NaN Box-Cox parameter makes one).
  bool collectQuantiles(int first, int end, bool transformed);
  // Index of the first quantile that takes part, given the limit of
  // quantification on the scale of the quantiles (t(LOQ)).
  size_t startIndex(double limit) const;

  std::vector<double> probs;
  double quantspacing = 0.475;

  // Scratch of one evaluation, kept so that repeated evaluations reuse it.
  std::vector<double> measuredValues;
  std::vector<double> modelledValues;
  std::vector<double> measuredQuantiles;
  std::vector<double> modelledQuantiles;
  std::vector<double> originalQuantiles;  // measured, back on the y scale
};

// Sample quantiles of the untransformed values, each measured quantile
// scored by the asymptotic normal distribution of a sample quantile.
class QovQuantileLikelihoodEvaluation : public QovQuantileEvaluationBase {
 public:
  void setParams(const QovSettingsMap& settings) override;
  void initDefaultParams() override;
  std::vector<std::string> sampleSeriesNames() const override;
  void createSampleSeries(QovSampleSeries* series) override;
  double evaluate(int first, int end) override;
  using QovEvaluatorMethod::evaluate;
};

// Sample quantiles of the Box-Cox transformed values, each measured quantile
// a normal variable around the modelled one, truncated between its
// neighbouring measured quantiles.
class QovQuantileNormalLikelihoodEvaluation
    : public QovQuantileEvaluationBase {
 public:
  void setParams(const QovSettingsMap& settings) override;
  void initDefaultParams() override;
  std::vector<std::string> sampleSeriesNames() const override;
  void createSampleSeries(QovSampleSeries* series) override;
  double evaluate(int first, int end) override;
  using QovEvaluatorMethod::evaluate;
};

// Residuals on the Box-Cox scale as an AR(1) process whose innovations follow
// a skew exponential power distribution with a scale that grows with the
// modelled value.
class QovARSEPLikelihoodEvaluation : public QovEvaluatorMethod,
                                     protected QovBoxCoxScale {
 public:
  QovARSEPLikelihoodEvaluation();

  void setParams(const QovSettingsMap& settings) override;
  bool wantsMapParams() const override { return true; }
  void initDefaultParams() override;
  bool isLogScale() const override { return true; }
  bool priorsApply() const override { return true; }
  std::vector<std::string> sampleSeriesNames() const override;
  void createSampleSeries(QovSampleSeries* series) override;
  double evaluate(int first, int end) override;
  using QovEvaluatorMethod::evaluate;
  std::vector<QovSettingFault> settingWarnings() const override;

 protected:
  // Innovation scale sigma_0 + sigma_1 * max(t(m), 0)^mu.
  double scale(double transformedModel) const;

  QovRandomSEPGenerator sep;
  double beta = 0.0;
  double xi = 1.0;
  double fi = 0.0;
  double sigma0 = 1.0;
  double sigma1 = 0.0;
  double mu = 1.0;
};

// The residual as the displacement of a damped oscillator (mass m, damping
// c, spring k) pushed by random kicks whose size scales with a driver
// column. Every evaluation rewrites "eval_debug.txt" in the working
// directory with its intermediate values.
class QovOscillatingErrorEvaluation : public QovEvaluatorMethod {
 public:
  QovOscillatingErrorEvaluation();

  void setParams(const QovSettingsMap& settings) override;
  bool wantsMapParams() const override { return true; }
  void initDefaultParams() override;
  bool isLogScale() const override { return true; }
  bool priorsApply() const override { return true; }
  std::vector<std::string> sampleSeriesNames() const override;
  // Nothing without the driver column.
  void createSampleSeries(QovSampleSeries* series) override;
  // The largest double for a parameter that is not positive or a missing
  // driver column.
  double evaluate(int first, int end) override;
  using QovEvaluatorMethod::evaluate;
  QovDriverColumn* driverColumn() override { return &driver; }

 protected:
  double rowTime() const;

  QovRandomNormalGenerator normal;
  double c = 0.5;
  double k = 1.0;
  double sigma = 1.0;
  QovDriverColumn driver;
  double* driverPort = nullptr;  // looked up by every call
  double m = 1.0;
};

// ---- Input-dependent bias error models ----

// Negative log-likelihood of the Box-Cox residuals (modelled minus
// measured) as an autoregressive bias whose random jumps grow with the
// current value of a driver column: lag-one correlation e^-beta, jump
// variance sigma_b2 (1 - e^-2beta) + (kappa * input)^2.
class QovIDARLikelihoodEvaluation : public QovEvaluatorMethod,
                                    protected QovBoxCoxScale {
 public:
  QovIDARLikelihoodEvaluation();

  void setParams(const QovSettingsMap& settings) override;
  bool wantsMapParams() const override { return true; }
  void initDefaultParams() override;
  bool isLogScale() const override { return true; }
  bool priorsApply() const override { return true; }
  std::vector<std::string> sampleSeriesNames() const override;
  // Nothing without the driver column.
  void createSampleSeries(QovSampleSeries* series) override;
  // The largest double without the driver column or for a sigma_b2 that is
  // not positive.
  double evaluate(int first, int end) override;
  QovDriverColumn* driverColumn() override { return &driver; }
  using QovEvaluatorMethod::evaluate;

 protected:


  QovRandomNormalGenerator normal;
  double beta = 20.0;
  double sigmaB2 = 1.0;
  double kappa = 0.0;
  QovDriverColumn driver;
  double* driverPort = nullptr;  // looked up by every call
};

struct QovBiasIDARWorkspace;

// Negative log-likelihood of the Box-Cox residuals (measured minus
// modelled) as an input-driven Ornstein-Uhlenbeck bias plus independent
// normal error, a multivariate normal evaluated over sliding windows of
// max_kernel_size + 1 rows so that long series need only small matrices.
class QovBiasIDARLikelihoodEvaluation : public QovEvaluatorMethod,
                                        protected QovBoxCoxScale {
 public:
  QovBiasIDARLikelihoodEvaluation();
  ~QovBiasIDARLikelihoodEvaluation() override;

  void setParams(const QovSettingsMap& settings) override;
  bool wantsMapParams() const override { return true; }
  void initDefaultParams() override;
  bool isLogScale() const override { return true; }
  bool priorsApply() const override { return true; }
  std::vector<std::string> sampleSeriesNames() const override;
  // A bias realisation conditional on the measured rows from the table's
  // second row on, continued with bias and error into the rows after them.
  // Nothing without the driver column or when the conditional precision
  // cannot be factorised.
  void createSampleSeries(QovSampleSeries* series) override;
  // The largest double for parameters outside their ranges, a covariance
  // that is not positive definite or a missing driver column.
  double evaluate(int first, int end) override;
  QovDriverColumn* driverColumn() override { return &driver; }
  using QovEvaluatorMethod::evaluate;

 protected:
  // K = max(4, max_kernel_size truncated); windows are K + 1 rows.
  int kernelSize() const;
  // The leading run of [first, end) ends before row cut: a warning, once
  // per command, with the number of measured values from cut on, which the
  // windows leave unscored. Rows already looked at are not counted again.
  void tellUnscoredTail(int first, int cut, int end);
  // ln-likelihood of the residuals in the workspace; false on failure.
  bool residualLogLikelihood(double* out);

  double maxKernelSize = 10.0;
  QovRandomNormalGenerator normal;  // kept for its seeding; never drawn from
  double sigmaB2 = 1.0;
  double beta = 20.0;
  double kappa = 0.0;
  double sigmaE2 = 1.0;
  QovDriverColumn driver;
  double* driverPort = nullptr;  // looked up by every call
  double pi = 0.0;
  double kappaE = 0.0;

 private:
  // Residual storage and matrices reused from evaluation to evaluation.
  std::unique_ptr<QovBiasIDARWorkspace> workspace;
  // The command whose unscored tail was told, and the rows last looked at.
  long tailTold = -1;
  long tailCommand = -1;
  int tailCut = -1;
  int tailEnd = -1;
};

#endif  // QOV_EVALUATORMETHOD_H_
