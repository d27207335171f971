// The model layout: the whole run description of the process, read from one
// XML layout file, and the owner of everything built from it.
//
// The constructor reads the file once, element kind by element kind, and
// builds the models, the data table, the links, the parameters, the initial
// values, the named distributions, the filters, the scripts and the network
// solver. Faults in the file are printed and loading goes on; validity()
// tells the commands what the result is good for. After construction the
// structure never changes: commands change values, not what exists.
//
// The implementation is spread by concern over setup*.cpp: construction and
// validity, the loaders, running, and the reports.
#ifndef QOV_SETUP_H_
#define QOV_SETUP_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "complink.h"
#include "link.h"
#include "script.h"

class QovDataTable;
class QovFilter;
class QovInitialValues;
class QovModel;
class QovModelFactory;
class QovParameterManager;
class QovRandomGenerator;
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
  // One simulation over the data table with scripts and filters. The
  // optional out-parameters receive the row reached and the start time of
  // the first failed step.
  bool runmodel(int* failRow = nullptr, double* failTime = nullptr);
  // runmodel() after the validity and model checks, with a failure report.
  // False only when the run was refused by those checks; a run whose steps
  // or scripts failed has still filled the table and returns true.
  bool run();
  void saveParameters(const std::string& file, bool tabDelimited);
  // korvelForm: the tab-delimited form that replaces every parameter.
  void loadParameters(const std::string& file, bool korvelForm);
  void saveResults(const std::string& file);

  // Reports (setup_reports.cpp).
  // The network as a DOT graph: model-to-model links and compared outputs.
  void saveLayoutGraph(const std::string& file);
  // Inputs, variables, fluxes and parameters of a model id or model type.
  void printModelInfo(const std::string& name);

  // Everything built from the file. Pointers are null until their loader
  // sets them. The models are created by plug-ins and go back to them
  // through the factory; everything else held here is owned here.

  // Model instances in the order of the <model> elements.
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
  std::unique_ptr<QovDataTable> data;
  // Always created once the loaders run.
  std::unique_ptr<QovInitialValues> initials;
  // Modelled and measured column pairs of the error models. Stays empty
  // until the comparison loader arrives with the evaluator.
  std::vector<QovComparisonLink> comparisons;
  // Plug-in registry on the directory "models"; created first of all.
  std::unique_ptr<QovModelFactory> factory;
  // Named distributions of the <distribution> elements; parameter priors
  // point into them.
  std::map<std::string, std::unique_ptr<QovRandomGenerator>> distributions;
  // Series-file links of the data table; null without a table.
  std::unique_ptr<QovSeriesInterface> series;
  // Run before and after every model run, each sorted by order.
  std::vector<QovScript> preScripts;
  std::vector<QovScript> postScripts;
  // The layout file's name once it has loaded; used in diagnostics.
  std::string layoutFile;

 private:
  // Prints "[Error]: file:line message" (level > 0) or "[Warning]: ..."
  // (level <= 0); without element the location is left out.
  void printError(const std::string& message, const TiXmlNode* element,
                  int level) const;
  bool checkLayoutVersion(TiXmlHandle document);
  void createSolver();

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

  // Pieces of the loaders.
  void readDataColumns(const TiXmlElement* dataElement);
  void readParameter(const TiXmlElement* element);
  void readDistribution(const TiXmlElement* element);
  void readConnection(const TiXmlElement* element);
  void readFilter(const TiXmlElement* element);
  void readScript(const TiXmlElement* element);
  QovModel* modelWithId(const std::string& id) const;
};

#endif  // QOV_SETUP_H_
