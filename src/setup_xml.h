// Small readers of layout-file elements shared by the layout's loaders.
//
// Numbers are read by the one number reader: the whole attribute is one
// number in the C locale, blanks around it allowed; "0,6" or "2.5cm" is
// not a number.
#ifndef QOV_SETUP_XML_H_
#define QOV_SETUP_XML_H_

#include <tinyxml.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "numberreader.h"

// The first child element of <layout> with that name, null if none.
inline const TiXmlElement* qovLayoutChild(TiXmlHandle document,
                                          const char* name) {
  return document.FirstChildElement("layout").FirstChildElement(name).ToElement();
}

// What a number attribute holds.
enum class QovAttributeNumber { kAbsent, kNumber, kNotANumber };

// The attribute as a number; for one that is present but not a number,
// *problem says why (for example "\"0,6\" has the text \",6\" after its
// number").
inline QovAttributeNumber qovReadNumber(const TiXmlElement* element,
                                        const char* name, double* value,
                                        std::string* problem) {
  const char* text = element->Attribute(name);
  if (text == nullptr) return QovAttributeNumber::kAbsent;
  const QovNumberReading reading = readNumber(text);
  if (reading.status != QovNumberStatus::kNumber) {
    *problem = numberProblem(text, reading);
    return QovAttributeNumber::kNotANumber;
  }
  *value = reading.value;
  return QovAttributeNumber::kNumber;
}

// "<element> [attribute]", for messages.
inline std::string qovAttributeName(const TiXmlElement* element,
                                    const char* name) {
  return "<" + std::string(element->Value()) + "> [" + name + "]";
}

// "a, b, c", or "none" for no names: the valid names in messages.
inline std::string qovNameList(const std::vector<std::string>& names) {
  if (names.empty()) return "none";
  std::string list;
  for (const std::string& name : names) {
    if (!list.empty()) list += ", ";
    list += name;
  }
  return list;
}

// The attribute's text, or "" when it is absent.
inline std::string qovAttributeText(const TiXmlElement* element,
                                    const char* name) {
  const char* text = element->Attribute(name);
  return text != nullptr ? text : "";
}

// An attribute of the reserved xml: prefix (xml:lang, xml:space, xml:base,
// xml:id): any element may carry one, and nothing reads it.
inline bool qovIsReservedXmlAttribute(const char* name) {
  return std::strncmp(name, "xml:", 4) == 0;
}

inline std::string qovLowerCase(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

#endif  // QOV_SETUP_XML_H_
