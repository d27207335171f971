// Reading a layout file whose elements may nest to any depth.
//
// The XML reader parses one nesting level per call level (and takes time
// growing with the square of the depth), so a file nested deeply enough
// would overflow the stack. The file is therefore parsed first in a child
// process on a small stack: a child that runs out of stack, or finds the
// document deeper than allowed, refuses the file; otherwise the program
// parses the same text itself.
#ifndef QOV_XMLNESTING_H_
#define QOV_XMLNESTING_H_

#include <functional>
#include <string>
#include <string_view>

class TiXmlDocument;
class TiXmlNode;

enum class QovXmlReading {
  kRead,        // as the reader's LoadFile left it: check Error()
  kTooDeep,     // nested deeper than allowed; the document stays empty
  kUnreadable,  // the check could not be made; the reason is printed
  kRefused,     // the text check refused the file and said why
};

// A check of the file's whole text before it is parsed; false refuses it.
using QovXmlTextCheck = std::function<bool(std::string_view text)>;

// Loads the file into the document as TiXmlDocument::LoadFile does, once
// its text has passed the check, if one is given, and it is known to nest
// no deeper than maxDepth elements (the root is 1).
QovXmlReading qovReadXmlFile(TiXmlDocument* document, const std::string& file,
                             int maxDepth, const QovXmlTextCheck& check = {});

// The number of elements on the longest path below the node (for a
// document, its root element counts 1), found without recursion.
int qovElementDepth(const TiXmlNode& node);

#endif  // QOV_XMLNESTING_H_
