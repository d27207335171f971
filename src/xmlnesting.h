// How deeply the elements of an XML text nest, found without parsing it, so
// that a text too deep for a recursive parser can be refused before it is
// parsed.
#ifndef QOV_XMLNESTING_H_
#define QOV_XMLNESTING_H_

#include <string>

// True when more than limit elements are open at some point of the text.
// A self-closing element opens none; comments, CDATA sections, processing
// instructions, declarations and quoted attribute values hold none.
// Scanning stops at a construct that does not end; the parser reports it.
bool qovXmlNestsDeeperThan(const std::string& text, int limit);

#endif  // QOV_XMLNESTING_H_
