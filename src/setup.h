// The model layout: the whole run description of the process, read from one
// XML layout file, and the owner of everything built from it.
//
// The constructor reads the file once, element kind by element kind, and
// builds the models, the data table, the links, the parameters, the initial
// values, the named distributions, the filters, the scripts and the network
// solver. Faults in the file are printed and loading goes on, so that all
// are listed; a layout with an error is not runnable. validity() tells the
// commands what the result is good for. After construction the
// structure never changes: commands change values, not what exists.
//
// The implementation is spread by concern over setup*.cpp: construction and
// validity, the loaders, running, and the reports.
#ifndef QOV_SETUP_H_
#define QOV_SETUP_H_

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "complink.h"
#include "link.h"
#include "modelfactory.h"
#include "script.h"

class QovDataTable;
class QovEvaluator;
class QovEvaluatorMethod;
class QovFilter;
class QovInitialValues;
class QovModel;
class QovModelFactory;
class QovOutputFile;
struct QovFileText;
class QovParameterManager;
struct QovParameterLine;
class QovRandomGenerator;
class QovRunLoop;
class QovSeriesInterface;
class QovSolver;
class TiXmlElement;
class TiXmlHandle;
class TiXmlNode;

class QovModelLayout {
 public:
  // What the layout is good for.
  enum Validity { kNotRunnable = 0, kRunnable = 1, kEvaluable = 2 };

  // Builds everything from the layout file. Never fails: what is wrong is
  // printed and shows in validity().
  explicit QovModelLayout(const std::string& file);
  // Hands every model back to the plug-in that made it.
  ~QovModelLayout();

  QovModelLayout(const QovModelLayout&) = delete;
  QovModelLayout& operator=(const QovModelLayout&) = delete;

  // 0, 1 or 2 (Validity), computed from the current state on every call.
  int validity() const;
  // Checks every model with its test run; stops at the first that fails.
  bool verify();

  // Running (setup_run.cpp).
  // One simulation over the data table with scripts and filters, silent
  // about failures. The optional out-parameters receive the row reached and
  // the start time of the first failed step. The columns fed by a model
  // whose step failed hold NaN from that step's row on.
  bool runmodel(int* failRow = nullptr, double* failTime = nullptr);
  // runmodel() after the validity and model checks; a failed run is
  // reported, ending with an error line that says why.
  // False only when the run was refused by those checks; a run whose steps
  // or scripts failed has still filled the table and returns true, with
  // *succeeded (when given) false.
  bool run(bool* succeeded = nullptr);
  // Why the last runmodel() failed, in a few words; empty when it
  // succeeded.
  std::string runFailureReason() const;
  // The operations below return whether they did their job; what went wrong
  // is printed.
  bool saveParameters(const std::string& file, bool tabDelimited);
  // korvelForm: the tab-delimited form that replaces every parameter. A
  // file with a fault changes nothing: one that cannot be read as text, a
  // line that is not a name and a number, a name that is neither a
  // parameter of the layout nor a parameter or variable of a model nor a
  // setting of an error model. A model's name or an error model's setting
  // the layout did not manage becomes a managed parameter, with a warning;
  // the error models that read the setting follow it.
  bool loadParameters(const std::string& file, bool korvelForm);
  bool saveResults(const std::string& file);
  // The table saveResults or saveResultsKORVEL writes, into a file the
  // caller opened and commits.
  bool writeResultsInto(QovOutputFile& file);
  bool writeResultsKORVELInto(QovOutputFile& file);

  // Evaluation and calibration (setup_evaluation.cpp).
  // The evaluator's score of the current parameters after the validity and
  // model checks. A refused evaluation scores as a failed one, the largest
  // finite double: a refusal must never look like a good fit.
  double evaluate();
  // The evaluator's calibration with its messages off; the best values are
  // left in the parameter manager. False when refused by the validity or
  // model checks or when the start values cannot be evaluated, in which
  // case nothing was calibrated.
  bool calibrate();
  // The start of EVAL, CAL, SEQ_CAL, SEQ_INP and the samplers, which score
  // without reading the [srcseries] files: false, after one error per
  // comparison, when a compared column is filled from those files alone.
  // A measured column that no run changes and that holds no value in the
  // rows scored is told before any work; when no comparison is left to
  // score a row, false after an error. The evaluator's once-per-command
  // warnings start anew. command names the command in the messages.
  bool measurementsReadable(const std::string& command);
  // Flattens an XML subtree into the settings map of one comparison: each
  // element below the root gives "path -> a=1,b=2" for its attributes and
  // "path(a=1,b=2) -> text" for its text, the path joining the tag names
  // with ":". The root itself stores nothing; levels deeper than 128 are cut
  // off with an error. Nothing happens for a null node or map.
  // The map is a QovSettingsMap (evaluatormethod.h).
  void storeNodeInMap(const TiXmlNode* node,
                      std::multimap<std::string, std::string>* map,
                      std::string path, int depth);

  // Reports (setup_reports.cpp).
  // The network as a DOT graph: model-to-model links and compared outputs.
  bool saveLayoutGraph(const std::string& file);
  // Inputs, variables, fluxes and parameters of a model id or model type.
  bool printModelInfo(const std::string& name);

  // Sensitivity analyses (setup_sensitivity.cpp). Both write a text report
  // to outFile, then restore the parameter values of the start and the
  // target column of the base run. A target that is not a column of the
  // table fails before anything runs.
  // Relative sensitivity of the target column to each plain parameter
  // value, perturbed one at a time by the relative factor (> 0).
  bool localSensitivityAnalysis(double factor, const std::string& target,
                                const std::string& outFile);
  // Share of the target's variance that each plain parameter value
  // explains, over rounds runs with every value lognormal around its
  // current value with factor as relative standard deviation.
  bool regionalSensitivityAnalysis(double factor, const std::string& target,
                                   const std::string& outFile, int rounds);

  // Monte Carlo samplers (setup_samplers.cpp). Both calibrate first, then
  // write total rows (every fifth state of the chain) to outFile, the first
  // burnin of them marked as burn-in, and finally restore the parameter
  // values they started from. MCMC saves its proposal covariance in
  // "_proposal_matrix.txt" and, with importProposal, starts from that file
  // instead of scaling an independent kernel first.
  // A proposal that cannot be evaluated is rejected. The rows grow in
  // outFile + ".partial", which replaces outFile at the end together with
  // the best-point files (and MCMC's proposal matrix). False when the
  // sampler was refused or stopped, among others because its start point
  // cannot be evaluated; the old files then stay, and the rows drawn are
  // left in the partial file.
  bool MCMC(int total, int burnin, const std::string& outFile,
            bool importProposal);
  bool MCMC_Haario(int total, int burnin, const std::string& outFile);
  // Writes "_par_mcmc_best.txt" and one name + "_best.txt" per series of
  // the error models, from the current values and the latest evaluation;
  // all of them or, when one cannot be written, none.
  bool saveBestSolutionSoFar();
  // Those files' names and texts.
  std::vector<QovFileText> bestPointFiles() const;
  // The names of the files a sampler writes besides its sample: the
  // best-point files and, with proposalMatrix, "_proposal_matrix.txt".
  std::vector<std::string> samplerFileNames(bool proposalMatrix) const;

  // KORVEL export (setup_korvel.cpp).
  // Writes KORVEL's config.txt, pardef.txt and likelidef.txt into dir,
  // creating the directory if needed.
  bool furnishKORVEL(const std::string& dir);
  // Those three files of dir.
  static std::vector<std::string> korvelFileNames(const std::string& dir);
  // The KORVEL data lines of the export columns, or of every column when
  // none is marked.
  bool saveResultsKORVEL(const std::string& file);

  // Sample runs and series (setup_samples.cpp). A sample's parameter
  // columns are named by the user form of the plain values or by its
  // underscore form. All three put the parameter values back as they
  // found them.
  // Runs the network once per row and writes the sample with the column
  // "Numerical_stability" (1 = the run succeeded) to outputFile.
  bool runOnSample(const std::string& sampleFile,
                   const std::string& outputFile);
  // Evaluates about rounds rows after the burn-in and writes the error
  // models' series of each to "series_" + name + ".txt". The sample is
  // checked before any series file is touched.
  bool runStandardSeriesOnSample(const std::string& sampleFile, int rounds,
                                 bool predictive);
  // The series files it writes, "series_" + name + ".txt" for every series
  // of the error models, in their order.
  std::vector<std::string> seriesFileNames() const;
  // Evaluates the values of a parameter file and writes the best-point
  // files from them; nothing when they cannot be scored.
  bool createBestSeries(const std::string& parameterFile);
  // The settings of the error models that the parameter manager does not
  // hold, in user form: name[modelled column], then the plain name, each
  // once (setup_parameters.cpp).
  std::vector<std::string> unmanagedSettingNames() const;
  // A sample column that holds such a setting, under its user or its
  // underscore form, makes it a managed parameter, as a parameter file
  // naming it would, with a warning; the error models that read it follow
  // the sample's values. The caller puts the parameters back
  // (setup_parameters.cpp).
  void addSampledSettings(const std::vector<std::string>& columns,
                          const std::string& sampleFile);

  // Everything built from the file. Pointers are null until their loader
  // sets them. Members go in the reverse order of their declaration: the
  // models (through their handles) before the factory that frees them, the
  // series links before their table.

  // Model instances in the order of the <model> elements; ownedModels
  // holds them.
  std::vector<QovModel*> models;
  // Links whose destination is a model input.
  std::vector<QovLink> links;
  // Links whose destination is a data-table column.
  std::vector<QovLink> dataLinks;
  // Data columns marked for the KORVEL data output.
  std::vector<std::string> exportColumns;
  // Moving-window filters, run after every model run in this order.
  std::vector<std::unique_ptr<QovFilter>> filters;
  // Built from copies of links and dataLinks, even when both are empty.
  std::unique_ptr<QovSolver> solver;
  // Null when the file has no <parameters>.
  std::unique_ptr<QovParameterManager> parameters;
  // Null unless the layout can be scored (see createEvaluator).
  std::unique_ptr<QovEvaluator> evaluator;
  std::unique_ptr<QovDataTable> data;
  // Always created once the loaders run.
  std::unique_ptr<QovInitialValues> initials;
  // Modelled and measured column pairs, one per accepted <compare>.
  std::vector<QovComparisonLink> comparisons;
  // Plug-in registry on the directory "models"; created first of all.
  std::unique_ptr<QovModelFactory> factory;
  std::vector<QovModelHandle> ownedModels;
  // One error model per comparison, same order. The evaluator owns them
  // once it exists; until then, and without one, unhandedMethods does.
  std::vector<QovEvaluatorMethod*> methods;
  std::vector<std::unique_ptr<QovEvaluatorMethod>> unhandedMethods;
  // One weight per comparison, same order.
  std::vector<double> weights;
  // Named distributions of the <distribution> elements; parameter priors
  // point into them.
  std::map<std::string, std::unique_ptr<QovRandomGenerator>> distributions;
  // How messages name each distribution: "\"name\" (type, key=value, ...)"
  // with its attributes as written.
  std::map<std::string, std::string> distributionLabels;
  // Series-file links of the data table; null without a table.
  std::unique_ptr<QovSeriesInterface> series;
  // Run before and after every model run, each sorted by order.
  std::vector<QovScript> preScripts;
  std::vector<QovScript> postScripts;
  // The layout file's name once it has loaded; used in diagnostics.
  std::string layoutFile;

 private:
  // The row loop of runmodel(), made on its first run.
  std::unique_ptr<QovRunLoop> runLoop;

  // Prints "[Error]: file:line message" (level > 0) or "[Warning]: ..."
  // (level <= 0); without element the location is left out. Every error
  // printed while the file loads counts: a layout with one is not
  // runnable. Errors of commands later on change nothing of that.
  void printError(const std::string& message, const TiXmlNode* element,
                  int level);
  // True when the attribute is a number (or, for the second, a whole
  // number within the range of int). One that is given but is not is
  // reported as an error naming the element, the attribute and its text.
  bool numberAttribute(const TiXmlElement* element, const char* name,
                       double* value);
  bool integerAttribute(const TiXmlElement* element, const char* name,
                        int* value);
  // numberAttribute for a finite number, or a number above 0; a number
  // that is not is an error too.
  bool finiteAttribute(const TiXmlElement* element, const char* name,
                       double* value);
  bool positiveAttribute(const TiXmlElement* element, const char* name,
                         double* value);
  // A flag attribute: "1" or "true" in any case sets it, "0" or "false"
  // does not; any other text is an error and leaves it unset.
  bool flagAttribute(const TiXmlElement* element, const char* name);
  bool checkLayoutVersion(TiXmlHandle document);
  // A layout without <data> or <parameters> cannot run, and no loader
  // says so: one error names what is missing.
  void checkRunnableParts(TiXmlHandle document);
  void createSolver();
  // Everything the constructor builds after the model factory.
  void load(const std::string& file);

  // Every element and attribute of the file is one that a loader reads
  // (setup_vocabulary.cpp); the others are errors naming the valid ones.
  void checkVocabulary(TiXmlHandle document);
  void checkElementWords(const TiXmlElement* element,
                         const std::string& parent);
  // owner: how messages name the element, "" for "<tag>". namespaces:
  // namespace declarations and schema hints are accepted too.
  void checkAttributeWords(const TiXmlElement* element,
                           const std::vector<std::string>& known,
                           const std::string& owner, bool namespaces = false);

  // Loaders, run once each by the constructor in a fixed order.
  void loadModels(TiXmlHandle document);
  void loadData(TiXmlHandle document);
  void loadDistributions(TiXmlHandle document);
  void loadParameters(TiXmlHandle document);
  void loadConnections(TiXmlHandle document);
  void loadInitVals(TiXmlHandle document);
  void loadFilters(TiXmlHandle document);
  void loadScripts(TiXmlHandle document);
  void configureSolver(TiXmlHandle document);

  // Evaluation loaders and the evaluator (setup_evaluation.cpp).
  void loadComparisonLinks(TiXmlHandle document);
  // False when a fault of the <evaluation> element ends the loader.
  bool readEvaluation(const TiXmlElement* element);
  // False when the error model of an otherwise sound <compare> could not be
  // created, which ends the loader.
  bool readCompare(const TiXmlElement* element, const std::string& method);
  // The configured error model of one comparison; null when the element is
  // null or the method name is unknown. The caller owns the result.
  QovEvaluatorMethod* loadEvaluationMethod(const TiXmlElement* compare,
                                           const QovComparisonLink& link,
                                           const std::string& method);
  // The <settings> children of a comparison are settings its error model
  // reads, each given once, holding only its text.
  void checkSettings(const TiXmlElement* settings,
                     const QovEvaluatorMethod& errorModel,
                     const std::string& method);
  // Hands the error models to the evaluator it creates.
  void createEvaluator();
  void configureOptimizer(TiXmlHandle document);
  void readOptimizer(const TiXmlElement* element);

  // Every parameter of <parameters>, or of its file, reaches a model's
  // parameter, a model's variable (its initial value) or an error model's
  // setting, with a domain that a model or a comparison carries; one that
  // reaches nothing is an error (a warning when scripts, which get every
  // parameter, may read it). Run after the comparisons and scripts.
  void checkParameterReach();
  // What reads the name under the flag ("" for the plain name).
  bool parameterReaches(const std::string& name,
                        const std::string& flag) const;
  std::string reachProblem(const std::string& name,
                           const std::string& flag) const;
  // Whether a <compare> left out for a fault already told would read it.
  bool readByUnreadComparison(const std::string& name,
                              const std::string& flag) const;
  // Every name that something reads under some flag: the models'
  // parameters and variables (also as name@0), the error models' settings.
  std::set<std::string> namesReadByTheLayout() const;

  // False, after a message per name (ten of each kind, then a count), when
  // a line of the parameter file names nothing of the layout; warns for a
  // name that a model has but the layout does not manage
  // (setup_parameters.cpp).
  bool checkParameterNames(const std::string& file,
                           const std::vector<QovParameterLine>& lines) const;
  // The error models that would follow the key of a parameter file line:
  // those that read the name, for a plain name only where neither the
  // manager nor the file gives name[their modelled column]. Each as
  // "\"Normal\" for Pw".
  std::vector<std::string> errorModelsFollowing(
      const std::string& key, const std::vector<QovParameterLine>& lines) const;
  // False, after the message, when the series commands would write
  // nothing: no error model generates series and no column has a
  // destination series; warns for each error model without series.
  bool hasSeriesToWrite(const char* command) const;

  // Whether anything a run does may write the column: a connection into it
  // (from a model or another column), a filter, an input series, or a
  // script, which reads back the whole table (setup_sensitivity.cpp).
  bool runMayFillColumn(const std::string& column) const;
  // A warning when the target of a sensitivity analysis did not change
  // over its runs, naming why (setup_sensitivity.cpp).
  void warnTargetUnchanged(const char* analysis, const std::string& target,
                           const char* runs, const char* consequence) const;

  // Pieces of the loaders.
  void readDataColumns(const TiXmlElement* dataElement);
  // A series file named by a <column> element.
  struct SeriesFile {
    std::string name;
    const TiXmlElement* element;
  };
  void addSeriesLink(const std::string& column, const SeriesFile& file,
                     bool output);
  void readParameter(const TiXmlElement* element);
  // value: the declaration's start value, null when it was not read.
  void readLimits(const TiXmlElement* element, const std::string& name,
                  const std::string& domain, const double* value);
  void readDistribution(const TiXmlElement* element);
  void readConnection(const TiXmlElement* element);
  void readFilter(const TiXmlElement* element);
  void readScript(const TiXmlElement* element);
  QovModel* modelWithId(const std::string& id) const;
  // A script gets every parameter and reads the whole table back, so
  // it may read any parameter and write any column.
  bool hasScripts() const {
    return !preScripts.empty() || !postScripts.empty();
  }
  // Why an <initial> of the variable reaches no model (the owner, or any
  // model when it is null); "" when one takes it.
  std::string unusedInitialProblem(const std::string& variable,
                                   const QovModel* owner) const;
  // Both compared columns of every comparison are ones that something
  // fills: the data file, an input series or a model, directly or through
  // data-to-data links and filters; with a script, which reads back the
  // whole table, any may be. No model fills a measured column, whatever
  // the scripts. A column that only input series fill is kept for the
  // commands that score (measurementsReadable). Run after the scripts.
  void checkComparedColumns();
  // What fills a column (ColumnFill below).
  enum class FillSource { kFile, kSeries, kModel, kCopy };
  // The fills of a column followed back along the copies into it.
  struct FillTrace;
  FillTrace traceFills(const std::string& column) const;
  // Why nothing fills the column of one side ("modelled", "measured") of a
  // <compare>; "" when something does.
  std::string unfilledProblem(const FillTrace& trace,
                              const std::string& column,
                              const std::string& side) const;
  // Why the measured column holds a model's values; "" when it does not.
  std::string modelledMeasurementProblem(const FillTrace& trace,
                                         const std::string& column) const;
  // The [srcseries] files that alone fill the column of one side, as a
  // sentence for the commands that score; "" when something else fills it.
  std::string seriesOnlyProblem(const FillTrace& trace,
                                const std::string& column,
                                const std::string& side) const;
  // Records that the column is filled: from a source of its own (the data
  // file, an input series, a model), or from another column by a
  // data-to-data <connection> or a <filter>.
  void noteFilled(const std::string& column, FillSource source,
                  const std::string& from = "",
                  const TiXmlElement* element = nullptr);
  // For messages: the table's columns, the models' ids.
  std::string columnList() const;
  std::string modelIdList() const;

  // Errors printed while the file loaded.
  int loadErrors = 0;
  // Where each parameter of <parameters> was declared, for the reach check
  // at the end of loading: the element, and for a line of its src file the
  // file and line ("p.txt:4"), else "".
  struct ParameterOrigin {
    std::string key;
    const TiXmlElement* element;
    std::string fileLine;
  };
  std::vector<ParameterOrigin> parameterOrigins;
  // What fills each column, and the <compare> of each comparison, for
  // checkComparedColumns: a column of the data file, an input series or a
  // model link is a source of its own; a data-to-data link or a filter
  // (kCopy) fills its column from another one. from: the column copied,
  // the series file, or the model and its port as messages name them;
  // element: the <column>, <connection> or <filter>, null for the file.
  struct ColumnFill {
    FillSource source;
    std::string from;
    const TiXmlElement* element;
  };
  std::multimap<std::string, ColumnFill> columnFills;
  std::vector<const TiXmlElement*> compareElements;
  // A <compare> left out for a fault already told (no table, a column the
  // table lacks): its modelled column and the settings its error model
  // reads, so that a parameter meant for it is not blamed as well.
  struct UnreadComparison {
    std::string modelled;
    std::vector<std::string> settings;
  };
  std::vector<UnreadComparison> unreadComparisons;
  // Why each comparison whose column only input series fill cannot be
  // scored, "file:line <compare> ..." to be finished with the command.
  std::vector<std::string> seriesOnlyComparisons;
  // True until the constructor has finished.
  bool loading = true;
};

// The text with its first letter in upper case, to begin a message
// (setup_run.cpp).
std::string qovSentence(std::string text);

// One number of a report, series or best-point file in "%f": "NaN", the
// tables' missing value, for anything that is not a finite number
// (setup_samples.cpp).
void writeReportValue(QovOutputFile& file, double value);
void appendReportValue(std::string* text, double value);

// One histogram per listed column of a sample file, written to outputFile:
// the rows from burnIn on, without the rows at which the chain stood still
// (setup_samples.cpp). Every name must be a column, in user or underscore
// form; each of the optional names (the error models' settings that the
// layout does not manage) is listed when the sample has it.
bool QovEstimateDistributions(const std::string& sampleFile,
                              const std::vector<std::string>& names,
                              const std::string& outputFile, int burnIn,
                              const std::vector<std::string>& optional = {});

#endif  // QOV_SETUP_H_
