// The link to KORVEL, an outside uncertainty-analysis program that drives a
// model through files: its three configuration files for this layout, and
// the model results in its data-line format.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "datatable.h"
#include "model.h"
#include "setup.h"

namespace {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
typedef std::unique_ptr<FILE, FileCloser> QovFile;

// The same for every layout: KORVEL reaches the model through the files and
// the command named here.
const char kConfigText[] =
    "Model\tExternal\n"
    "External_ModelInFile\tkorvel-model.in\n"
    "External_ModelOutFile\tkorvel-model.out\n"
    "External_ModelExecFile\tkorvel-model.bat\n"
    "\n"
    "MaxIter\t5000\n"
    "TransposeQuant\tT\n"
    "\n"
    "ParDefFile\tpardef.txt\n"
    "LikeliDefFile\tlikelidef.txt\n"
    "\n"
    "ResValFile\tout_resval.txt\n"
    "TSResValFile\tout_tsresval.txt\n"
    "ParDefOutFile\tout_pardef.txt\n"
    "ResidValFile\tout_residval.txt\n"
    "ParTraceFile\tout_partrace.txt\n";

// The standard deviation and the two Box-Cox parameters of the likelihood,
// none of them estimated.
const char kLikelihoodParameterRows[] =
    "_sd\t0.5\t0.5\t0.5\t0.5\t0\t1\tF\tF\t-\n"
    "_l1\t0.3\t0.3\t0.3\t1\t0\t1\tF\tF\t-\n"
    "_l2\t0.1\t0.1\t0.1\t1\t0\t1\tF\tF\t-\n";

// Closes the file and tells whether everything written reached it.
bool closeWritten(QovFile file) {
  const bool failed = std::ferror(file.get()) != 0;
  return std::fclose(file.release()) == 0 && !failed;
}

// Creates the directory; one that exists already is fine.
bool makeDirectory(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0777) == 0) return true;
  struct stat info;
  return ::stat(dir.c_str(), &info) == 0;
}

bool writeConfig(const std::string& path) {
  QovFile file(std::fopen(path.c_str(), "w"));
  if (file == nullptr) return false;
  std::fputs(kConfigText, file.get());
  return closeWritten(std::move(file));
}

bool writeParameterDefinitions(const std::string& path,
                               QovParameterManager& parameters) {
  QovFile file(std::fopen(path.c_str(), "w"));
  if (file == nullptr) return false;
  std::fputs("Name\tValue\tMinimum\tMaximum\tScale\tUncRange\tIncrement\t"
             "ActSens\tActEstim\tUnit\tDescription\n",
             file.get());
  const std::vector<std::string> names = parameters.namesForPlainValues();
  const std::vector<double> values = parameters.plainValues();
  for (size_t i = 0; i < names.size() && i < values.size(); ++i) {
    const double value = values[i];
    // The manager keeps a flagged parameter's limits under its internal
    // key, which the user form names.
    const std::string key = QovParameterManager::makeFlaggedStr(names[i]);
    QovLimits limits{0.0, 10.0 * value};
    if (parameters.hasLimitsForParam(key)) {
      limits = parameters.limitsForParam(key);
    }
    std::fprintf(file.get(), "%s\t%lf\t%lf\t%lf\t1\t%lf\t%lf\tT\tT\t-\t\n",
                 names[i].c_str(), value, limits.lower, limits.upper, value,
                 (limits.upper - limits.lower) / 1000.0);
  }
  std::fputs(kLikelihoodParameterRows, file.get());
  return closeWritten(std::move(file));
}

bool writeLikelihoodDefinitions(
    const std::string& path, const QovDataTable& data,
    const std::vector<QovComparisonLink>& comparisons) {
  QovFile file(std::fopen(path.c_str(), "w"));
  if (file == nullptr) return false;
  std::fputs("ResCode\tData\tTransformation\tTransPar1\tTransPar2\t"
             "Distribution\tDistPar1\tDistPar2\n",
             file.get());
  // Each measured value, coded by the modelled column and the row.
  for (const QovComparisonLink& link : comparisons) {
    for (const std::string& line :
         data.KORVELdata(link.measurementName, link.modelName)) {
      std::fprintf(file.get(), "%s\tBoxCox\t_l1\t_l2\tNormal\t0\t_sd\n",
                   line.c_str());
    }
  }
  return closeWritten(std::move(file));
}

}  // namespace

bool QovModelLayout::furnishKORVEL(const std::string& dir) {
  if (validity() < kEvaluable) {
    printf("[Error]: Cannot make KORVEL configuration files, because the "
           "specified layout is not valid for calibration.\n");
    return false;
  }
  // The directory is what the command asks for; it is created as named and
  // never handed to a shell.
  if (!makeDirectory(dir)) {
    printf("[Error]: No access to the output directory.\n");
    return false;
  }
  bool written = true;
  if (!writeConfig(dir + "/config.txt")) {
    printf("[Error]: Failed to create the configuration file.\n");
    written = false;
  }
  if (!writeParameterDefinitions(dir + "/pardef.txt", *parameters)) {
    printf("[Error]: Failed to create parameter definition file.\n");
    written = false;
  }
  if (!writeLikelihoodDefinitions(dir + "/likelidef.txt", *data,
                                  comparisons)) {
    printf("[Error]: Failed to create likelihood definition file.\n");
    written = false;
  }
  return written;
}

bool QovModelLayout::saveResultsKORVEL(const std::string& file) {
  if (!data) {
    printf("[Warning]: No data to save.\n");
    return false;
  }
  if (!exportColumns.empty()) {
    return data->saveKORVELFormatToFile(file, exportColumns);
  }
  return data->saveKORVELFormatToFile(file);
}
