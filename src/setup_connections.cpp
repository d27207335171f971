// The connection loader: <connection> elements become links between data
// columns, model outputs and model inputs.
#include <tinyxml.h>

#include <algorithm>
#include <string>
#include <vector>

#include "datatable.h"
#include "model.h"
#include "setup.h"
#include "setup_xml.h"

namespace {

// The attributes of one <connection>. An end given by a model counts only
// when both of its attributes are present.
struct QovConnectionSpec {
  explicit QovConnectionSpec(const TiXmlElement* element)
      : sourceData(element->Attribute("sourcedata")),
        sourceObj(element->Attribute("sourceobj")),
        sourcePort(element->Attribute("sourceport")),
        destData(element->Attribute("destdata")),
        destObj(element->Attribute("destobj")),
        destPort(element->Attribute("destport")),
        destType(element->Attribute("desttype")),
        proportionKey(element->Attribute("proportionkey")) {
    hasProportion = qovReadDouble(element, "proportion", &proportion);
  }

  bool fromData() const { return sourceData != nullptr; }
  bool fromModel() const { return sourceObj != nullptr && sourcePort != nullptr; }
  bool toData() const { return destData != nullptr; }
  bool toModel() const { return destObj != nullptr && destPort != nullptr; }
  bool toType() const { return destType != nullptr && destPort != nullptr; }

  const char* sourceData;
  const char* sourceObj;
  const char* sourcePort;
  const char* destData;
  const char* destObj;
  const char* destPort;
  const char* destType;
  const char* proportionKey;
  double proportion = 1.0;
  bool hasProportion = false;
};

// The connection's kind, named as in its messages.
const char* kindName(const QovConnectionSpec& spec) {
  if (spec.fromData()) {
    if (spec.toData()) return "data->data";
    return spec.toModel() ? "data->model" : "data->model_type";
  }
  if (spec.toData()) return "model->data";
  return spec.toModel() ? "model->model" : "model->model_type";
}

}  // namespace

void QovModelLayout::loadConnections(TiXmlHandle document) {
  const TiXmlElement* element = qovLayoutChild(document, "connection");
  for (; element != nullptr;
       element = element->NextSiblingElement("connection")) {
    readConnection(element);
  }
}

QovModel* QovModelLayout::modelWithId(const std::string& id) const {
  for (QovModel* model : models) {
    if (model->modelId() == id) return model;
  }
  return nullptr;
}

void QovModelLayout::readConnection(const TiXmlElement* element) {
  const QovConnectionSpec spec(element);

  // Exactly one source form and one destination form.
  if (spec.fromData() && spec.fromModel()) {
    printError(
        "<connection> should have either [sourcedata] or "
        "[sourceobj]+[sourceport] attributes, but never both.",
        element, 1);
    return;
  }
  if ((spec.toModel() && (spec.toData() || spec.toType())) ||
      (spec.toType() && spec.toData())) {
    printError(
        "<connection> should have either [destdata] or [destobj]+[destport] "
        "or [desttype]+[destport] attributes, but only one.",
        element, 1);
    return;
  }
  if (!spec.fromData() && !spec.fromModel()) {
    printError(
        "<connection> should have [sourcedata] or [sourceobj]+[sourceport] "
        "attributes.",
        element, 1);
    return;
  }
  if (!spec.toData() && !spec.toModel() && !spec.toType()) {
    printError(
        "<connection> should have [destdata] or [destobj]+[destport] or "
        "[desttype]+[destport] attributes.",
        element, 1);
    return;
  }

  // Resolve the ends; an end that fails stays empty.
  const double* sourcePort = nullptr;
  double* destPort = nullptr;
  if (spec.fromData() && data != nullptr) {
    sourcePort = data->portForColumn(spec.sourceData);
  }
  if (spec.toData() && data != nullptr) {
    destPort = data->portForColumn(spec.destData);
  }
  QovModel* sourceModel = nullptr;
  if (spec.fromModel()) {
    sourceModel = modelWithId(spec.sourceObj);
    if (sourceModel == nullptr) {
      printError("<connection> refers to an invalid [sourceobj].", element, 1);
    } else if (sourceModel->routlet(spec.sourcePort) == nullptr) {
      printError("<connection> refers to an invalid [sourceport].", element, 1);
      sourceModel = nullptr;
    }
  }
  std::vector<QovModel*> destModels;
  if (spec.toModel()) {
    QovModel* model = modelWithId(spec.destObj);
    if (model == nullptr) {
      printError("<connection> points to an invalid [destobj].", element, 1);
    } else if (model->rwoutlet(spec.destPort) == nullptr) {
      printError("<connection> points to an invalid [destport].", element, 1);
    } else {
      destModels.push_back(model);
    }
  }
  if (spec.toType()) {
    bool lacksInput = false;
    for (QovModel* model : models) {
      if (model->modelType() != spec.destType) continue;
      if (model->rwoutlet(spec.destPort) != nullptr) {
        destModels.push_back(model);
      } else {
        lacksInput = true;
      }
    }
    if (lacksInput) {
      printError(
          "<connection> points to an invalid [destport] in models of "
          "[desttype].",
          element, 1);
    }
  }

  // Proportion: fixed, keyed on a variable of both models, or the default 1.
  bool useProportion = false;
  std::string key;
  if (spec.proportionKey != nullptr) {
    if (spec.hasProportion) {
      printError(
          "<connection> has both [proportion] and [proportionkey], both "
          "omitted.",
          element, 1);
    } else if (spec.fromData() || spec.toData()) {
      printError(
          "[proportionkey] cannot be used in a <connection> attached to data, "
          "omitted.",
          element, 1);
    } else if (spec.proportionKey[0] == '\0') {
      printError("[proportionkey] is empty, omitted.", element, 1);
    } else {
      key = spec.proportionKey;
    }
  } else if (spec.hasProportion) {
    if (spec.proportion == 0.0) {
      printError("[proportion] is 0.", element, 0);
    } else if (spec.proportion < 0.0) {
      printError("<connection> has negative fixed [proportion].", element, 0);
    }
    useProportion = true;
  }

  // Build the links of the connection's kind.
  const std::string kind = kindName(spec);
  if (spec.fromData() && spec.toData()) {
    printError("<connection> simply copies data.", element, 0);
  }
  const bool sourceMissing =
      spec.fromData() ? sourcePort == nullptr : sourceModel == nullptr;
  const bool destMissing =
      spec.toData() ? destPort == nullptr : destModels.empty();
  if (sourceMissing || destMissing) {
    printError("Invalid <connection> of type \"" + kind + "\".", element, 1);
    return;
  }

  std::vector<QovLink>& target = spec.toData() ? dataLinks : links;
  // A data destination is one link; a model destination one per model.
  const size_t count = spec.toData() ? 1 : destModels.size();
  bool keyReported = false;
  for (size_t i = 0; i < count; ++i) {
    QovModel* destModel = spec.toData() ? nullptr : destModels[i];
    QovLink link;
    if (spec.fromData() && spec.toData()) {
      link.establish(sourcePort, destPort);
    } else if (spec.fromData()) {
      link.establish(sourcePort, destModel, spec.destPort);
    } else if (spec.toData()) {
      link.establish(sourceModel, spec.sourcePort, destPort);
    } else {
      link.establish(sourceModel, spec.sourcePort, destModel, spec.destPort);
    }
    if (useProportion) link.setFixedProportion(spec.proportion);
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
    if (std::find(target.begin(), target.end(), link) != target.end()) {
      printError("This <connection> has been already defined elsewhere.",
                 element, 0);
      continue;
    }
    target.push_back(link);
  }
}
