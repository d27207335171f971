// The words a layout file may use: every element and attribute is one that a
// loader reads, so that a misspelt one is an error instead of being left
// out without a word. Comments and attributes of the reserved xml: prefix
// are free; the settings of a comparison are checked by its error model,
// the attributes of a distribution by its type.
#include <tinyxml.h>

#include <cstring>
#include <string>
#include <vector>

#include "setup.h"
#include "setup_xml.h"

namespace {

// What one element may hold. Elements are named with their parent where the
// same name means different things ("model/parameter").
struct QovElementWords {
  const char* element;
  std::vector<std::string> attributes;
  std::vector<std::string> children;
  // Attributes checked by the element's loader instead.
  bool ownAttributes;
  // Children checked by the element's loader instead.
  bool ownChildren;
  // Children of which only the first is read.
  std::vector<std::string> once;
  // Namespace declarations and schema hints (xmlns, xmlns:*, xsi:*), which
  // editors add to the root and nothing reads.
  bool namespaces = false;
};

const std::vector<QovElementWords>& layoutWords() {
  static const std::vector<QovElementWords> words = {
      {"layout",
       {"version"},
       {"model", "data", "distribution", "parameters", "connection",
        "initials", "evaluation", "optimizer", "solver", "filters", "script"},
       false, false, {"parameters", "initials", "filters"}, true},
      {"model", {"type", "id"}, {"attribute", "parameter"}, false, false, {}},
      {"model/attribute", {}, {}, false, false, {}},
      {"model/parameter", {"name", "value"}, {}, false, false, {}},
      {"data", {"src", "timecol"}, {"column"}, false, false, {}},
      {"data/column", {"export", "srcseries", "destseries"}, {}, false, false,
       {}},
      {"distribution", {}, {}, true, false, {}},
      {"parameters", {"src"}, {"parameter"}, false, false, {}},
      {"parameters/parameter",
       {"name", "value", "domain", "distribution", "min", "max"}, {}, false,
       false, {}},
      {"connection",
       {"sourcedata", "sourceobj", "sourceport", "destdata", "destobj",
        "destport", "desttype", "proportion", "proportionkey"},
       {}, false, false, {}},
      {"initials", {}, {"initial"}, false, false, {}},
      {"initials/initial", {"variable", "value", "model"}, {}, false, false,
       {}},
      {"evaluation", {"method"}, {"compare"}, false, false, {}},
      {"evaluation/compare", {"modelled", "measured", "weight"}, {"settings"},
       false, false, {"settings"}},
      {"compare/settings", {}, {}, false, true, {}},
      {"optimizer", {}, {"particle-swarm", "nelder-mead"}, false, false,
       {"particle-swarm", "nelder-mead"}},
      {"optimizer/particle-swarm",
       {"active", "maxnumrounds", "idlerounds", "size"}, {}, false, false, {}},
      {"optimizer/nelder-mead", {"active", "maxnumrounds", "tolerance"}, {},
       false, false, {}},
      {"solver", {"accuracy", "minsteplength"}, {}, false, false, {}},
      {"filters", {}, {"filter"}, false, false, {}},
      {"filters/filter",
       {"sourcedata", "destdata", "length", "center", "function"}, {}, false,
       false, {}},
      {"script",
       {"command", "phase", "inputtable", "outputtable", "inputparams",
        "order", "tabdelimitedparameters"},
       {}, false, false, {}},
  };
  return words;
}

// The words of an element below a parent, by "parent/name" first and then
// by its name alone; null for none.
const QovElementWords* wordsOf(const std::string& parent,
                               const std::string& name) {
  for (const std::string& key : {parent + "/" + name, name}) {
    for (const QovElementWords& words : layoutWords()) {
      if (key == words.element) return &words;
    }
  }
  return nullptr;
}

bool listed(const std::vector<std::string>& names, const char* name) {
  for (const std::string& known : names)
    if (known == name) return true;
  return false;
}

bool isNamespaceAttribute(const std::string& name) {
  return name == "xmlns" || name.rfind("xmlns:", 0) == 0 ||
         name.rfind("xsi:", 0) == 0;
}

}  // namespace

void QovModelLayout::checkVocabulary(TiXmlHandle document) {
  const TiXmlElement* root = document.FirstChildElement("layout").ToElement();
  if (root != nullptr) checkElementWords(root, "");
}

void QovModelLayout::checkElementWords(const TiXmlElement* element,
                                       const std::string& parent) {
  const std::string name = element->Value();
  const QovElementWords* words = wordsOf(parent, name);
  if (words == nullptr) return;
  if (!words->ownAttributes) {
    checkAttributeWords(element, words->attributes, "", words->namespaces);
  }
  if (words->ownChildren) return;
  std::vector<std::string> seen;
  for (const TiXmlElement* child = element->FirstChildElement();
       child != nullptr; child = child->NextSiblingElement()) {
    if (listed(words->once, child->Value())) {
      if (listed(seen, child->Value())) {
        printError("<" + std::string(child->Value()) +
                       "> is given again; only the first is read.",
                   child, 1);
        continue;
      }
      seen.push_back(child->Value());
    }
    if (!listed(words->children, child->Value())) {
      printError("<" + std::string(child->Value()) +
                     "> is not an element of <" + name + ">; " +
                     (words->children.empty()
                          ? "it holds no elements."
                          : "its elements are: " +
                                qovNameList(words->children) + "."),
                 child, 1);
      continue;
    }
    checkElementWords(child, name);
  }
}

void QovModelLayout::checkAttributeWords(
    const TiXmlElement* element, const std::vector<std::string>& known,
    const std::string& owner, bool namespaces) {
  const std::string name =
      owner.empty() ? "<" + std::string(element->Value()) + ">" : owner;
  for (const TiXmlAttribute* attribute = element->FirstAttribute();
       attribute != nullptr; attribute = attribute->Next()) {
    if (listed(known, attribute->Name())) continue;
    if (qovIsReservedXmlAttribute(attribute->Name())) continue;
    if (namespaces && isNamespaceAttribute(attribute->Name())) continue;
    printError(name + " has no attribute [" + attribute->Name() + "]; " +
                   (known.empty() ? "it takes none."
                                  : "its attributes are: " +
                                        qovNameList(known) + "."),
               element, 1);
  }
}
