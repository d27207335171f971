// The link to KORVEL, an outside uncertainty-analysis program that drives a
// model through files: its three configuration files for this layout, and
// the model results in its data-line format.
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "datatable.h"
#include "errorlog.h"
#include "model.h"
#include "numberreader.h"
#include "outputfile.h"
#include "setup.h"

namespace {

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

// Creates the directory; one that exists already is fine. False with the
// system's error number in *error otherwise.
bool makeDirectory(const std::string& dir, int* error) {
  if (::mkdir(dir.c_str(), 0777) == 0) return true;
  *error = errno;
  struct stat info;
  return ::stat(dir.c_str(), &info) == 0;
}

bool writeConfig(QovOutputFile& file) {
  return file.open() && file.put(kConfigText) && file.close();
}

bool writeParameterDefinitions(QovOutputFile& file,
                               QovParameterManager& parameters) {
  if (!file.open()) return false;
  file.put("Name\tValue\tMinimum\tMaximum\tScale\tUncRange\tIncrement\t"
           "ActSens\tActEstim\tUnit\tDescription\n");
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
    // Every number reads back as the same double, in plain decimal or
    // exponent form ("4e-07").
    const std::string valueText = exactNumberText(value);
    file.print("%s\t%s\t%s\t%s\t1\t%s\t%s\tT\tT\t-\t\n",
               names[i].c_str(), valueText.c_str(),
               exactNumberText(limits.lower).c_str(),
               exactNumberText(limits.upper).c_str(), valueText.c_str(),
               exactNumberText((limits.upper - limits.lower) / 1000.0).c_str());
  }
  file.put(kLikelihoodParameterRows);
  return file.close();
}

bool writeLikelihoodDefinitions(
    QovOutputFile& file, const QovDataTable& data,
    const std::vector<QovComparisonLink>& comparisons) {
  if (!file.open()) return false;
  file.put("ResCode\tData\tTransformation\tTransPar1\tTransPar2\t"
           "Distribution\tDistPar1\tDistPar2\n");
  // Each measured value, coded by the modelled column and the row.
  for (const QovComparisonLink& link : comparisons) {
    for (const std::string& line :
         data.KORVELdata(link.measurementName, link.modelName)) {
      file.print("%s\tBoxCox\t_l1\t_l2\tNormal\t0\t_sd\n", line.c_str());
    }
  }
  return file.close();
}

}  // namespace

std::vector<std::string> QovModelLayout::korvelFileNames(
    const std::string& dir) {
  return {dir + "/config.txt", dir + "/pardef.txt", dir + "/likelidef.txt"};
}

bool QovModelLayout::furnishKORVEL(const std::string& dir) {
  if (validity() < kEvaluable) {
    qovPrintErrorText("Cannot make KORVEL configuration files, because the "
                      "specified layout is not valid for calibration.");
    return false;
  }
  // The directory is what the command asks for; it is created as named and
  // never handed to a shell.
  int error = 0;
  if (!makeDirectory(dir, &error)) {
    qovPrintError("No access to the output directory \"%s\": %s.",
                  dir.c_str(), std::strerror(error));
    return false;
  }
  // The three files are replaced together or not at all.
  std::vector<QovOutputFile> files;
  files.reserve(3);
  for (const std::string& name : korvelFileNames(dir)) {
    files.emplace_back(name);
    files.back().regularOnly();
  }
  bool written = true;
  if (!writeConfig(files[0])) {
    qovPrintErrorText("Failed to create the configuration file.");
    written = false;
  }
  if (!writeParameterDefinitions(files[1], *parameters)) {
    qovPrintErrorText("Failed to create parameter definition file.");
    written = false;
  }
  if (!writeLikelihoodDefinitions(files[2], *data, comparisons)) {
    qovPrintErrorText("Failed to create likelihood definition file.");
    written = false;
  }
  if (!written) {
    for (QovOutputFile& file : files) file.abandon();
    return false;
  }
  return commitTogether(files);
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

bool QovModelLayout::writeResultsKORVELInto(QovOutputFile& file) {
  if (data == nullptr) return false;
  return data->writeKORVELInto(
      file, exportColumns.empty() ? data->getAllIndexes()
                                  : data->getIndexesForColNames(exportColumns));
}
