// Small readers of layout-file elements shared by the layout's loaders.
//
// Numbers are read with TinyXML's conversions, which take a leading number
// and ignore the rest; an attribute without a leading number counts as not
// given.
#ifndef QOV_SETUP_XML_H_
#define QOV_SETUP_XML_H_

#include <tinyxml.h>

#include <cctype>
#include <string>

// The first child element of <layout> with that name, null if none.
inline const TiXmlElement* qovLayoutChild(TiXmlHandle document,
                                          const char* name) {
  return document.FirstChildElement("layout").FirstChildElement(name).ToElement();
}

inline bool qovReadDouble(const TiXmlElement* element, const char* name,
                          double* value) {
  return element->QueryDoubleAttribute(name, value) == TIXML_SUCCESS;
}

inline bool qovReadInt(const TiXmlElement* element, const char* name,
                       int* value) {
  return element->QueryIntAttribute(name, value) == TIXML_SUCCESS;
}

// The attribute's text, or "" when it is absent.
inline std::string qovAttributeText(const TiXmlElement* element,
                                    const char* name) {
  const char* text = element->Attribute(name);
  return text != nullptr ? text : "";
}

inline std::string qovLowerCase(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

// Attribute flags accept "1" or "true" in any case.
inline bool qovIsTrueFlag(const char* text) {
  if (text == nullptr) return false;
  const std::string value = qovLowerCase(text);
  return value == "1" || value == "true";
}

#endif  // QOV_SETUP_XML_H_
