// The filter and script loaders: what runs on the data table after, and
// around, every model run.
#include <tinyxml.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "datatable.h"
#include "filter.h"
#include "model.h"
#include "setup.h"
#include "setup_xml.h"

// Clears the earlier filters first, so a reload replaces them instead of adding to them. With no
// <filters> element there are no filters; otherwise each <filter> child is read in document order.
void QovModelLayout::loadFilters(TiXmlHandle document) {
  filters.clear();
  const TiXmlElement* list = qovLayoutChild(document, "filters");
  const TiXmlElement* element =
      list != nullptr ? list->FirstChildElement("filter") : nullptr;
  for (; element != nullptr; element = element->NextSiblingElement("filter")) {
    readFilter(element);
  }
}

void QovModelLayout::readFilter(const TiXmlElement* element) {
  const char* source = element->Attribute("sourcedata");
  if (source == nullptr) {
    printError("<filter> does not have a [sourcedata] attribute.", element, 1);
  }
  const char* dest = element->Attribute("destdata");
  if (dest == nullptr) {
    printError("<filter> does not have a [destdata] attribute.", element, 1);
  }
  int length = 0;
  // A [length] that is present but not an integer sets hasLength to false without the message
  // below; the filter is still dropped at the combined check.
  const bool hasLength = integerAttribute(element, "length", &length);
  if (element->Attribute("length") == nullptr) {
    printError("<filter> does not have a [length] attribute.", element, 1);
  }
  int center = 0;
  const bool hasCenter = integerAttribute(element, "center", &center);
  if (element->Attribute("center") == nullptr) {
    printError("<filter> does not have a [center] attribute.", element, 1);
  }
  const char* function = element->Attribute("function");
  if (function == nullptr) {
    printError("<filter> does not have a [function] attribute.", element, 1);
  }
  // All five attributes are checked before this return, so every missing one is reported in one
  // pass rather than only the first.
  if (source == nullptr || dest == nullptr || !hasLength || !hasCenter ||
      function == nullptr) {
    return;
  }
  // Without a table, whose absence is told already, no column can be found.
  if (data == nullptr) return;

  // Each setter prints why it refuses; the first refusal drops the filter.
  auto filter = std::make_unique<QovFilter>();
  if (filter->setDataTable(data.get()) && filter->setSrcFieldName(source) &&
      filter->setDestFieldName(dest) && filter->setFunction(function) &&
      filter->setWindowLength(length) && filter->setWindowCenter(center)) {
    filters.push_back(std::move(filter));
    // Only a filter that every setter accepted records its destination column as filled from its
    // source column.
    noteFilled(dest, FillSource::kCopy, source, element);
  } else if (data->getColIndex(source) < 0 || data->getColIndex(dest) < 0) {
    printError("<filter> ignored due to errors; the data table's columns "
               "are: " +
                   columnList() + ".",
               element, 1);
  } else {
    printError("<filter> ignored due to errors.", element, 1);
  }
}

void QovModelLayout::loadScripts(TiXmlHandle document) {
  preScripts.clear();
  postScripts.clear();
  // <script> elements are read as siblings, starting from the first one qovLayoutChild finds, with
  // no enclosing list element.
  const TiXmlElement* element = qovLayoutChild(document, "script");
  for (; element != nullptr; element = element->NextSiblingElement("script")) {
    readScript(element);
  }
  // Orders compare as unsigned numbers; equal orders keep no defined order.
  std::sort(preScripts.begin(), preScripts.end());
  std::sort(postScripts.begin(), postScripts.end());
}

void QovModelLayout::readScript(const TiXmlElement* element) {
  // Collects every failure, so each missing or bad attribute is reported before the script is
  // dropped as a whole.
  bool complete = true;
  const char* command = element->Attribute("command");
  if (command == nullptr) {
    printError("<script> must have a [command] attribute.", element, 1);
    complete = false;
  }
  const char* phase = element->Attribute("phase");
  if (phase == nullptr) {
    printError("<script> must have a [phase] attribute.", element, 1);
    complete = false;
  }
  const char* inputTable = element->Attribute("inputtable");
  if (inputTable == nullptr) {
    printError("<script> should have an [inputtable] attribute.", element, 1);
    complete = false;
  }
  const char* outputTable = element->Attribute("outputtable");
  if (outputTable == nullptr) {
    printError("<script> should have an [outputtable] attribute.", element, 1);
    complete = false;
  }
  const char* inputParams = element->Attribute("inputparams");
  if (inputParams == nullptr) {
    printError("<script> should have an [inputparams] attribute.", element, 1);
    complete = false;
  }
  int order = 0;
  // An [order] that is present but does not parse gets no message here, yet it still marks the
  // script incomplete.
  if (!integerAttribute(element, "order", &order)) {
    if (element->Attribute("order") == nullptr) {
      printError("<script> should have an [order] attribute.", element, 1);
    }
    complete = false;
  }
  // The phase is compared in lower case, so "PRE" and "Post" are both accepted.
  if (phase != nullptr && qovLowerCase(phase) != "pre" &&
      qovLowerCase(phase) != "post") {
    printError("<script> [phase] \"" + std::string(phase) +
                   "\" should be \"pre\" or \"post\".",
               element, 1);
    complete = false;
  }
  if (!complete) {
    printError("<script> ignored due to errors.", element, 1);
    return;
  }

  QovScript script;
  script.command = command;
  script.inputTable = inputTable;
  script.outputTable = outputTable;
  script.inputParams = inputParams;
  // A negative order wraps when cast: -1 becomes 4294967295, so that script sorts after every
  // script with a non-negative order.
  script.order = static_cast<std::uint32_t>(order);
  script.tabDelimitedParameters =
      flagAttribute(element, "tabdelimitedparameters");
  // Stores the pointers from data.get() and parameters.get() while the layout keeps ownership.
  // dataTable is null if no table was loaded, because this reader does not check it.
  script.dataTable = data.get();
  script.paramManager = parameters.get();

  // By this point phase is non-null and, in lower case, is either "pre" or "post", so every script
  // that is not "pre" goes to postScripts.
  if (qovLowerCase(phase) == "pre") {
    preScripts.push_back(script);
  } else {
    postScripts.push_back(script);
  }
}
