// Reading a layout file: its whole text is checked first, then the XML
// reader parses that same text.
#ifndef QOV_XMLFILE_H_
#define QOV_XMLFILE_H_

#include <functional>
#include <string>
#include <string_view>

class TiXmlDocument;

enum class QovXmlReading {
  kRead,        // as the reader's LoadFile left it: check Error()
  kUnreadable,  // the file could not be read; the reason is printed
  kRefused,     // the text check refused the file and said why
};

// A check of the file's whole text before it is parsed; false refuses it.
using QovXmlTextCheck = std::function<bool(std::string_view text)>;

// Loads the file into the document as TiXmlDocument::LoadFile does, once
// its text has passed the check.
QovXmlReading qovReadXmlFile(TiXmlDocument* document, const std::string& file,
                             const QovXmlTextCheck& check);

#endif  // QOV_XMLFILE_H_
