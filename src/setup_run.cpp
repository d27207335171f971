// Running the layout: one simulation over the data table, the guarded run
// with its failure report, and the parameter and result files.
#include <cctype>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "datatable.h"
#include "errorlog.h"
#include "filter.h"
#include "model.h"
#include "outputfile.h"
#include "runloop.h"
#include "setup.h"
#include "setup_xml.h"
#include "solver.h"

namespace {

// The tab-delimited form replaces every parameter: a file that leaves one
// out would leave it without a value. False, naming them, when it does.
bool givesEveryParameter(const std::string& file,
                         const QovParameterManager& parameters,
                         const std::vector<QovParameterLine>& lines) {
  // The file's keys are collected once; each plain-value name is passed through makeFlaggedStr
  // before lookup, so it is compared in the form those keys are checked against, and a key
  // repeated in the file counts once.
  std::set<std::string> given;
  for (const QovParameterLine& line : lines) given.insert(line.key);
  std::vector<std::string> missing;
  for (const std::string& name : parameters.namesForPlainValues()) {
    if (given.count(QovParameterManager::makeFlaggedStr(name)) == 0) {
      missing.push_back(name);
    }
  }
  // A manager with no plain values also passes, since nothing can be missing.
  if (missing.empty()) return true;
  qovPrintError("%s: the tab-delimited form replaces every parameter, but "
                "the file leaves out %s.",
                file.c_str(), qovNameList(missing).c_str());
  return false;
}

}  // namespace

// Returns false without data or a solver, before any run loop is made; the loop itself is kept
// between calls.
bool QovModelLayout::runmodel(int* failRow, double* failTime) {
  if (!data || !solver) return false;
  if (!runLoop) runLoop = std::make_unique<QovRunLoop>();
  // The parts are filled anew on every call, so a kept loop always runs on the layout's current
  // table, solver, scripts and filters.
  QovRunParts& parts = runLoop->parts;
  parts.table = data.get();
  parts.solver = solver.get();
  parts.preScripts = &preScripts;
  parts.postScripts = &postScripts;
  // Cleared first, so the filters of earlier calls do not pile up.
  parts.filters.clear();
  for (const std::unique_ptr<QovFilter>& filter : filters) {
    parts.filters.push_back(filter.get());
  }

  const bool succeeded = runLoop->run(0, -1, initials.get());
  // The failure position is written only when a step failed; otherwise the caller's values stay
  // untouched.
  if (runLoop->stepsFailed()) {
    if (failRow != nullptr) *failRow = runLoop->failedRow();
    if (failTime != nullptr) *failTime = runLoop->failedStartTime();
  }
  return succeeded;
}

// The result tells whether a run was tried; false only for a layout that is not runnable or fails
// verify(). Whether the run itself succeeded goes to *succeeded.
bool QovModelLayout::run(bool* succeeded) {
  if (succeeded != nullptr) *succeeded = false;
  if (validity() <= kNotRunnable) {
    qovPrintErrorText("Model layout is not suitable to run.");
    return false;
  }
  if (!verify()) {
    qovPrintErrorText("Model layout contains defects.");
    return false;
  }
  const bool ok = runmodel();
  // A loop that was never made has no report to print.
  if (!ok && runLoop) {
    runLoop->printReport(parameters.get());
    qovPrintError("%s.", qovSentence(runLoop->reason()).c_str());
  }
  if (succeeded != nullptr) *succeeded = ok;
  return true;
}

// Capitalizes only the first byte, so "solver stopped" becomes "Solver stopped"; an empty text
// stays empty.
std::string qovSentence(std::string text) {
  if (!text.empty()) {
    text[0] = static_cast<char>(toupper(static_cast<unsigned char>(text[0])));
  }
  return text;
}

// Empty when no run was ever started.
std::string QovModelLayout::runFailureReason() const {
  return runLoop ? runLoop->reason() : std::string();
}

bool QovModelLayout::saveParameters(const std::string& file,
                                    bool tabDelimited) {
  if (!parameters) {
    printf("[Warning]: No parameters to save.\n");
    return false;
  }
  return parameters->saveToFile(file, tabDelimited);
}

bool QovModelLayout::loadParameters(const std::string& file,
                                    bool korvelForm) {
  if (!parameters) {
    qovPrintError("The layout has no <parameters>, so the parameter file "
                  "\"%s\" cannot be loaded.",
                  file.c_str());
    return false;
  }
  // The whole file is checked before any value changes.
  std::vector<QovParameterLine> lines;
  // Checks short-circuit in order; the completeness check applies only to the tab-delimited form.
  if (!QovParameterManager::readParameterFile(file, korvelForm, &lines) ||
      !checkParameterNames(file, lines) ||
      (korvelForm && !givesEveryParameter(file, *parameters, lines))) {
    qovPrintError("The parameter file \"%s\" was not loaded; the "
                  "parameters are as they were.",
                  file.c_str());
    return false;
  }
  // The tab-delimited form replaces every parameter; the other form changes only the ones its
  // lines name.
  if (korvelForm)
    parameters->replaceByParameterLines(lines);
  else
    parameters->applyParameterLines(lines);
  return true;
}

bool QovModelLayout::saveResults(const std::string& file) {
  if (!data) {
    printf("[Warning]: No data to save.\n");
    return false;
  }
  return data->writeToFile(file);
}

// False without a data table, so no columns are written.
bool QovModelLayout::writeResultsInto(QovOutputFile& file) {
  return data != nullptr && data->writeAllColumnsInto(file);
}
