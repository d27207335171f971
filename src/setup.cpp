// The layout's construction, validity, model check, diagnostics and release.
#include "setup.h"

#include <tinyxml.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "datatable.h"
#include "errorlog.h"
#include "evaluator.h"
#include "evaluatormethod.h"
#include "filter.h"
#include "model.h"
#include "modelfactory.h"
#include "runloop.h"
#include "sampleutils.h"
#include "seriesinterface.h"
#include "setup_xml.h"
#include "solver.h"
#include "xmlfile.h"
#include "xmlwellformed.h"

namespace {

const double kMinimalLayoutVersion = 0.2;
// Far more than any element takes (a <connection> nine, four xml:
// attributes besides, and namespace declarations on the root), for the
// reader takes time growing with the square of an element's attributes;
// far deeper than any layout, for the reader, the loaders and the release
// of the document walk it recursively on the program's own stack.
const QovXmlLimits kXmlLimits = {64, 1000};

// Refuses a layout that the reader would not read as it is written, or
// nested too deeply, with where and why.
bool readAsWritten(const std::string& file, std::string_view text) {
  QovXmlFault fault;
  if (qovCheckXmlText(text, kXmlLimits, &fault)) return true;
  if (fault.tooDeep) {
    qovPrintError("%s: the layout nests elements deeper than %zu levels.",
                  file.c_str(), kXmlLimits.maxDepth);
  } else {
    qovPrintError("%s:%zu:%zu The layout is not well-formed XML: %s.",
                  file.c_str(), fault.line, fault.column,
                  fault.reason.c_str());
  }
  return false;
}

}  // namespace

QovModelLayout::QovModelLayout(const std::string& file) {
  // The plug-ins load, and print their messages, before the file is read.
  factory = std::make_unique<QovModelFactory>("models");
  load(file);
  loading = false;
}

void QovModelLayout::load(const std::string& file) {
  TiXmlDocument document;
  const QovXmlReading reading = qovReadXmlFile(
      &document, file,
      [&file](std::string_view text) { return readAsWritten(file, text); });
  if (reading != QovXmlReading::kRead) return;
  // The reader's load fails exactly when it reports an error.
  if (document.Error()) {
    qovPrintErrorText("Failed to load XML model description file.");
    printf("%s:%d (%d) error code %d:\t%s\n", file.c_str(),
           document.ErrorRow(), document.ErrorCol(), document.ErrorId(),
           document.ErrorDesc());
    return;
  }
  layoutFile = file;

  TiXmlHandle handle(&document);
  if (!checkLayoutVersion(handle)) return;

  // The order matters: parameters bind the models made before them,
  // connections need the models and the table, initial values are bound to
  // the parameter manager, comparisons need the table and the parameters.
  checkVocabulary(handle);
  checkRunnableParts(handle);
  // Without its plug-ins nothing of the layout could load; the one cause is
  // told instead of one error per element that needs a model.
  if (qovLayoutChild(handle, "model") != nullptr &&
      !factory->directoryOpened()) {
    printError(factory->unopenedDirectoryMessage(), nullptr, 1);
    return;
  }
  loadModels(handle);
  loadData(handle);
  loadDistributions(handle);
  loadParameters(handle);
  loadConnections(handle);
  loadInitVals(handle);
  loadComparisonLinks(handle);
  loadFilters(handle);
  loadScripts(handle);
  checkComparedColumns();
  checkParameterReach();

  createSolver();
  configureSolver(handle);
  createEvaluator();
  configureOptimizer(handle);
}

QovModelLayout::~QovModelLayout() = default;

int QovModelLayout::validity() const {
  // A layout with an error would run without what the error dropped (a
  // model, a link, a comparison, a limit) and call the result a result.
  if (loadErrors > 0 || data == nullptr || solver == nullptr ||
      !solver->valid() || parameters == nullptr || initials == nullptr ||
      data->timePort() == nullptr || data->numRows() == 0) {
    return kNotRunnable;
  }
  if (evaluator != nullptr && !comparisons.empty()) return kEvaluable;
  return kRunnable;
}

bool QovModelLayout::verify() {
  printf("Diagnosing models...\n");
  for (QovModel* model : models) {
    if (!model->verify()) {
      printf("Verification failed.\n");
      return false;
    }
  }
  printf("Passed\n");
  return true;
}

void QovModelLayout::printError(const std::string& message,
                                const TiXmlNode* element, int level) {
  if (loading && level > 0) ++loadErrors;
  std::string text = message;
  if (element != nullptr) {
    text = layoutFile + ":" + std::to_string(element->Row()) + " " + message;
  }
  if (level > 0) {
    qovPrintErrorText(text.c_str());
  } else {
    qovPrintWarningText(text);
  }
}

bool QovModelLayout::numberAttribute(const TiXmlElement* element,
                                     const char* name, double* value) {
  std::string problem;
  const QovAttributeNumber read = qovReadNumber(element, name, value, &problem);
  if (read == QovAttributeNumber::kNotANumber) {
    printError(qovAttributeName(element, name) + ": " + problem + ".", element,
               1);
  }
  return read == QovAttributeNumber::kNumber;
}

bool QovModelLayout::integerAttribute(const TiXmlElement* element,
                                      const char* name, int* value) {
  double number = 0.0;
  if (!numberAttribute(element, name, &number)) return false;
  if (!(number >= INT_MIN && number <= INT_MAX) ||
      number != std::floor(number)) {
    printError(qovAttributeName(element, name) + ": \"" +
                   element->Attribute(name) + "\" is not a whole number.",
               element, 1);
    return false;
  }
  *value = static_cast<int>(number);
  return true;
}

bool QovModelLayout::flagAttribute(const TiXmlElement* element,
                                   const char* name) {
  const char* text = element->Attribute(name);
  if (text == nullptr) return false;
  const std::string value = qovLowerCase(text);
  if (value == "1" || value == "true") return true;
  if (value != "0" && value != "false") {
    printError(qovAttributeName(element, name) + ": \"" + text +
                   "\" is not a flag: 1 or true sets it, 0 or false does "
                   "not.",
               element, 1);
  }
  return false;
}

std::string QovModelLayout::columnList() const {
  return data != nullptr ? qovNameList(data->columnNames()) : "none";
}

std::string QovModelLayout::modelIdList() const {
  std::vector<std::string> ids;
  for (const QovModel* model : models) ids.push_back(model->modelId());
  return qovNameList(ids);
}

bool QovModelLayout::checkLayoutVersion(TiXmlHandle document) {
  const TiXmlElement* root = document.FirstChildElement("layout").ToElement();
  double version = -1.0;
  std::string problem;
  if (root == nullptr ||
      qovReadNumber(root, "version", &version, &problem) !=
          QovAttributeNumber::kNumber ||
      !(version >= kMinimalLayoutVersion)) {
    printError(
        "[version] of <layout> not supported (should be above 0.2).",
        nullptr, 1);
    return false;
  }
  return true;
}

void QovModelLayout::checkRunnableParts(TiXmlHandle document) {
  const TiXmlElement* root = document.FirstChildElement("layout").ToElement();
  const bool hasData = qovLayoutChild(document, "data") != nullptr;
  const bool hasParameters = qovLayoutChild(document, "parameters") != nullptr;
  if (hasData && hasParameters) return;
  std::string missing;
  if (root->FirstChildElement() == nullptr) {
    missing = "The layout is empty";
  } else if (!hasData && !hasParameters) {
    missing = "The layout has no <data> and no <parameters> element";
  } else {
    missing = std::string("The layout has no <") +
              (hasData ? "parameters" : "data") + "> element";
  }
  printError(missing +
                 ", so it cannot run: a layout runs on the data table that "
                 "<data src=\"...\"> names, with the parameters of "
                 "<parameters> (an empty <parameters/> declares none).",
             root, 1);
}

void QovModelLayout::createSolver() {
  solver = std::make_unique<QovSolver>(links, dataLinks);
  if (!solver->valid()) {
    qovPrintErrorText("Could not create solver.");
    return;
  }
  // The solver names the linked models it could not order (outside the
  // hierarchy); they would never be stepped, so the layout cannot run.
  std::set<const QovModel*> linked;
  for (const QovLink& link : links) {
    if (link.subject() != nullptr) linked.insert(link.subject());
    if (link.dependsOn() != nullptr) linked.insert(link.dependsOn());
  }
  for (const QovLink& link : dataLinks) {
    if (link.dependsOn() != nullptr) linked.insert(link.dependsOn());
  }
  if (solver->solvingOrder().size() != linked.size()) ++loadErrors;
}
