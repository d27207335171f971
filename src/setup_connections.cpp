// The connection loader: <connection> elements become links between data
// columns, model outputs and model inputs.
#include <tinyxml.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "datatable.h"
#include "model.h"
#include "setup.h"
#include "setup_xml.h"

namespace {

// The attributes of one <connection>. An end given by a model counts only
// when both of its attributes are present.
struct QovConnectionAttributes {
  // Each pointer is null when its attribute is absent and points into the element's own attribute
  // storage, so the struct must not outlive the element.
  explicit QovConnectionAttributes(const TiXmlElement* element)
      : sourceData(element->Attribute("sourcedata")),
        sourceObj(element->Attribute("sourceobj")),
        sourcePort(element->Attribute("sourceport")),
        destData(element->Attribute("destdata")),
        destObj(element->Attribute("destobj")),
        destPort(element->Attribute("destport")),
        destType(element->Attribute("desttype")),
        proportionKey(element->Attribute("proportionkey")) {}

  bool fromData() const { return sourceData != nullptr; }
  // A model end counts only when both attributes are present: a sourceobj without a sourceport is
  // neither a model source nor a data source.
  bool fromModel() const { return sourceObj != nullptr && sourcePort != nullptr; }
  bool toData() const { return destData != nullptr; }
  bool toModel() const { return destObj != nullptr && destPort != nullptr; }
  // A desttype end names every model of that type; desttype and destobj both use destport.
  bool toType() const { return destType != nullptr && destPort != nullptr; }

  const char* sourceData;
  const char* sourceObj;
  const char* sourcePort;
  const char* destData;
  const char* destObj;
  const char* destPort;
  const char* destType;
  const char* proportionKey;
};

// The connection's kind, named as in its messages.
const char* kindName(const QovConnectionAttributes& attributes) {
  // A source that is not data is taken to be a model; for example, sourcedata with desttype and
  // destport gives "data->model_type".
  if (attributes.fromData()) {
    if (attributes.toData()) return "data->data";
    return attributes.toModel() ? "data->model" : "data->model_type";
  }
  if (attributes.toData()) return "model->data";
  return attributes.toModel() ? "model->model" : "model->model_type";
}

// "model \"id\" (type)", for messages.
std::string modelName(const QovModel* model) {
  return "model \"" + model->modelId() + "\" (" + model->modelType() + ")";
}

}  // namespace

// Each <connection> is read on its own, in document order, so a faulty one does not stop the rest.
void QovModelLayout::loadConnections(TiXmlHandle document) {
  const TiXmlElement* element = qovLayoutChild(document, "connection");
  for (; element != nullptr;
       element = element->NextSiblingElement("connection")) {
    readConnection(element);
  }
}

// Returns the first model with that id, or null when there is none.
QovModel* QovModelLayout::modelWithId(const std::string& id) const {
  for (QovModel* model : models) {
    if (model->modelId() == id) return model;
  }
  return nullptr;
}

void QovModelLayout::readConnection(const TiXmlElement* element) {
  const QovConnectionAttributes attributes(element);

  // Exactly one source form and one destination form.
  if (attributes.fromData() && attributes.fromModel()) {
    printError(
        "<connection> should have either [sourcedata] or "
        "[sourceobj]+[sourceport] attributes, but never both.",
        element, 1);
    return;
  }
  // A destobj without a destport is not toModel, so such an element passes this check and is
  // refused below as having no destination.
  if ((attributes.toModel() && (attributes.toData() || attributes.toType())) ||
      (attributes.toType() && attributes.toData())) {
    printError(
        "<connection> should have either [destdata] or [destobj]+[destport] "
        "or [desttype]+[destport] attributes, but only one.",
        element, 1);
    return;
  }
  if (!attributes.fromData() && !attributes.fromModel()) {
    printError(
        "<connection> should have [sourcedata] or [sourceobj]+[sourceport] "
        "attributes.",
        element, 1);
    return;
  }
  if (!attributes.toData() && !attributes.toModel() && !attributes.toType()) {
    printError(
        "<connection> should have [destdata] or [destobj]+[destport] or "
        "[desttype]+[destport] attributes.",
        element, 1);
    return;
  }

  // Without a table, whose absence is told already, no column can be found.
  if (data == nullptr && (attributes.fromData() || attributes.toData())) return;

  // Resolve the ends; an end that fails stays empty.
  const double* sourcePort = nullptr;
  double* destPort = nullptr;
  // Each end is resolved and reported on its own, so one element can report several bad ends
  // before the single "Invalid" message below.
  if (attributes.fromData()) {
    sourcePort = data->portForColumn(attributes.sourceData);
    if (sourcePort == nullptr) {
      printError("<connection> refers to an invalid [sourcedata] \"" +
                     std::string(attributes.sourceData) +
                     "\"; the data table's columns are: " + columnList() + ".",
                 element, 1);
    }
  }
  if (attributes.toData()) {
    destPort = data->portForColumn(attributes.destData);
    if (destPort == nullptr) {
      printError("<connection> points to an invalid [destdata] \"" +
                     std::string(attributes.destData) +
                     "\"; the data table's columns are: " + columnList() + ".",
                 element, 1);
    }
  }
  QovModel* sourceModel = nullptr;
  if (attributes.fromModel()) {
    sourceModel = modelWithId(attributes.sourceObj);
    if (sourceModel == nullptr) {
      printError("<connection> refers to an invalid [sourceobj] \"" +
                     std::string(attributes.sourceObj) +
                     "\"; the models are: " +
                     modelIdList() + ".",
                 element, 1);
    } else if (sourceModel->routlet(attributes.sourcePort) == nullptr) {
      printError("<connection> refers to an invalid [sourceport] \"" +
                     std::string(attributes.sourcePort) + "\": " +
                     modelName(sourceModel) +
                     " has no variable, input or parameter of that name; its "
                     "variables are: " +
                     qovNameList(sourceModel->outputDataHeaders()) +
                     "; its inputs are: " +
                     qovNameList(sourceModel->inputDataHeaders()) + ".",
                 element, 1);
      // Clearing the model makes the source count as missing when the links are built.
      sourceModel = nullptr;
    }
  }
  std::vector<QovModel*> destModels;
  if (attributes.toModel()) {
    QovModel* model = modelWithId(attributes.destObj);
    if (model == nullptr) {
      printError("<connection> points to an invalid [destobj] \"" +
                     std::string(attributes.destObj) + "\"; the models are: " +
                     modelIdList() + ".",
                 element, 1);
    } else if (model->rwoutlet(attributes.destPort) == nullptr) {
      printError("<connection> points to an invalid [destport] \"" +
                     std::string(attributes.destPort) +
                     "\": " + modelName(model) +
                     " has no input of that name; its inputs are: " +
                     qovNameList(model->inputDataHeaders()) + ".",
                 element, 1);
    } else {
      destModels.push_back(model);
    }
  }
  // Every model of the type that has the port becomes a destination. For example, with three
  // models of the type and two having the port, one error names the third, and links are still
  // built for the other two.
  if (attributes.toType()) {
    const QovModel* lacking = nullptr;
    std::vector<std::string> types;
    for (QovModel* model : models) {
      if (std::find(types.begin(), types.end(), model->modelType()) ==
          types.end()) {
        // The distinct types are gathered only for the message when no model has the type.
        types.push_back(model->modelType());
      }
      if (model->modelType() != attributes.destType) continue;
      if (model->rwoutlet(attributes.destPort) != nullptr) {
        destModels.push_back(model);
      } else if (lacking == nullptr) {
        // Only the first model lacking the port is reported.
        lacking = model;
      }
    }
    if (lacking != nullptr) {
      printError(
          "<connection> points to an invalid [destport] in models of "
          "[desttype]: " +
              modelName(lacking) + " has no input \"" + attributes.destPort +
              "\"; its inputs are: " +
              qovNameList(lacking->inputDataHeaders()) + ".",
          element, 1);
    } else if (destModels.empty()) {
      printError("<connection> points to [desttype] \"" +
                     std::string(attributes.destType) +
                     "\", of which the layout has no model; its model types "
                     "are: " +
                     qovNameList(types) + ".",
                 element, 1);
    }
  }

  // Proportion: fixed, keyed on a variable of both models, or the default 1.
  double proportion = 1.0;
  bool hasProportion = numberAttribute(element, "proportion", &proportion);
  // An infinite or NaN proportion is reported and treated as absent, so the default of 1 applies.
  if (hasProportion && !std::isfinite(proportion)) {
    printError("<connection> [proportion] must be a finite number.", element,
               1);
    hasProportion = false;
  }
  bool useProportion = false;
  std::string key;
  // A key is kept only when no valid proportion is given, neither end is data and the key is not
  // empty. When both a key and a proportion are given, neither is used.
  if (attributes.proportionKey != nullptr) {
    if (hasProportion) {
      printError(
          "<connection> has both [proportion] and [proportionkey], both "
          "omitted.",
          element, 1);
    } else if (attributes.fromData() || attributes.toData()) {
      printError(
          "[proportionkey] cannot be used in a <connection> attached to data, "
          "omitted.",
          element, 1);
    } else if (attributes.proportionKey[0] == '\0') {
      printError("[proportionkey] is empty, omitted.", element, 1);
    } else {
      key = attributes.proportionKey;
    }
  } else if (hasProportion) {
    // Zero and negative fixed proportions are only warned about (level 0) and are still applied.
    if (proportion == 0.0) {
      printError("[proportion] is 0.", element, 0);
    } else if (proportion < 0.0) {
      printError("<connection> has negative fixed [proportion].", element, 0);
    }
    useProportion = true;
  }

  // Build the links of the connection's kind.
  const std::string kind = kindName(attributes);
  // A data-to-data copy is allowed, with a warning.
  if (attributes.fromData() && attributes.toData()) {
    printError("<connection> simply copies data.", element, 0);
  }
  // A missing end is judged by its form: for example, a sourcedata naming no column leaves
  // sourcePort null.
  const bool sourceMissing =
      attributes.fromData() ? sourcePort == nullptr : sourceModel == nullptr;
  const bool destMissing =
      attributes.toData() ? destPort == nullptr : destModels.empty();
  if (sourceMissing || destMissing) {
    printError("Invalid <connection> of type \"" + kind + "\".", element, 1);
    return;
  }

  // Links that write a data column go to dataLinks; all others go to links.
  std::vector<QovLink>& target = attributes.toData() ? dataLinks : links;
  // A data destination is one link; a model destination one per model.
  const size_t count = attributes.toData() ? 1 : destModels.size();
  bool keyReported = false;
  for (size_t i = 0; i < count; ++i) {
    // destModel stays null for a data destination. The key branch below dereferences sourceModel
    // and destModel, which is sound only because key stays empty whenever either end is data.
    QovModel* destModel = attributes.toData() ? nullptr : destModels[i];
    QovLink link;
    if (attributes.fromData() && attributes.toData()) {
      link.establish(sourcePort, destPort);
    } else if (attributes.fromData()) {
      link.establish(sourcePort, destModel, attributes.destPort);
    } else if (attributes.toData()) {
      link.establish(sourceModel, attributes.sourcePort, destPort);
    } else {
      link.establish(sourceModel, attributes.sourcePort, destModel,
                     attributes.destPort);
    }
    if (useProportion) link.setFixedProportion(proportion);
    if (!key.empty()) {
      if (sourceModel->routlet(key) != nullptr &&
          destModel->routlet(key) != nullptr) {
        link.setKeyedProportion(key);
      } else if (!keyReported) {
        printError(
            "Dependent proportion key of <connection> is not valid in a "
            "connected model.",
            element, 1);
        keyReported = true;
      }
    }
    // Duplicates are found through QovLink's equality and skipped one link at a time, so the other
    // destinations of a desttype connection are still added.
    if (std::find(target.begin(), target.end(), link) != target.end()) {
      printError("This <connection> has been already defined elsewhere.",
                 element, 0);
      continue;
    }
    target.push_back(link);
    // The fill is recorded only after the link is added, so a duplicate adds no second fill.
    // traceFills later follows these records back from compared columns.
    if (attributes.fromData() && attributes.toData()) {
      noteFilled(attributes.destData, FillSource::kCopy, attributes.sourceData,
                 element);
    } else if (attributes.toData()) {
      noteFilled(attributes.destData, FillSource::kModel,
                 "\"" + std::string(attributes.sourcePort) +
                     "\" of the model \"" + attributes.sourceObj + "\"",
                 element);
    }
  }
}
