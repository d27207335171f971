// Error models: each compares one modelled with one measured data column
// over a range of rows and returns one number, smaller being better.
#ifndef QOV_EVALUATORMETHOD_H_
#define QOV_EVALUATORMETHOD_H_

#include <map>
#include <string>
#include <vector>

#include "complink.h"
#include "sampleutils.h"

class QovDataTable;
class QovParameterHandler;

// The flattened <settings> subtree of one comparison: text path to text.
typedef std::multimap<std::string, std::string> QovSettingsMap;
// Generated series by name, filled by createSampleSeries.
typedef std::map<std::string, std::vector<double>> QovSeriesMap;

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
  virtual void createSampleSeries(QovSeriesMap* series);
  // The value over rows first up to, not including, end.
  virtual double evaluate(int first, int end) = 0;

  // The value over all rows; the largest finite double without a table.
  double evaluate();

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

 protected:
  // The range [first, end) cut to the rows of the table, so an error model
  // never moves the table outside its rows. False without a table.
  bool clampRows(int* first, int* end) const;

  // Binding key ("name" or "name context") -> field.
  std::map<std::string, double*> dynamicParams;
};

// Creates the error model of that name (exact, case-sensitive) with its
// default parameters; null for an unknown name. The caller owns the result.
QovEvaluatorMethod* createEvalMethod(const std::string& name);

// One minus the Nash-Sutcliffe efficiency of the Box-Cox transformed
// modelled against the transformed measured values.
class QovNSBoxCoxEvaluation : public QovEvaluatorMethod {
 public:
  void setParams(const QovSettingsMap& settings) override;
  bool wantsMapParams() const override { return true; }
  void initDefaultParams() override;
  double evaluate(int first, int end) override;
  using QovEvaluatorMethod::evaluate;

 protected:
  double transform(double x) const {
    return boxcox_transform(lambda1, lambda2, x, nullptr);
  }

  double lambda1 = 1.0;
  double lambda2 = 0.0;
};

// Negative log-likelihood of independent normal residuals on the Box-Cox
// scale, with the Jacobian of the transform and censoring of measured values
// at or below the limit of quantification. Base of the quantile models.
class QovNormalLikelihoodEvaluation : public QovEvaluatorMethod {
 public:
  QovNormalLikelihoodEvaluation();

  void setParams(const QovSettingsMap& settings) override;
  bool wantsMapParams() const override { return true; }
  void initDefaultParams() override;
  bool isLogScale() const override { return true; }
  bool priorsApply() const override { return true; }
  std::vector<std::string> sampleSeriesNames() const override;
  void createSampleSeries(QovSeriesMap* series) override;
  double evaluate(int first, int end) override;
  using QovEvaluatorMethod::evaluate;

 protected:
  // logJacobianSum before the first evaluation has computed it.
  static constexpr double kUnset = -1.7976931348623157e308;

  double transform(double x) const {
    return boxcox_transform(lambda1, lambda2, x, nullptr);
  }
  double retransform(double y) const {
    return boxcox_retransform(lambda1, lambda2, y, nullptr);
  }
  // Sum of ln(measured + lambda2) over the counting rows, computed once.
  void computeLogJacobianSum(int first, int end);
  double pointLogLikelihood(int row, double measured, double modelled);
  double censoredLogLikelihood(int row, double measured, double modelled);

  double lambda1 = 1.0;
  double lambda2 = 0.0;
  QovRandomNormalGenerator generator;
  double sigma = 1.0;
  double LOQ = -1.7976931348623157e308;  // the default censors nothing
  double logJacobianSum = kUnset;
};

#endif  // QOV_EVALUATORMETHOD_H_
