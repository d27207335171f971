// A check that a layout file is well-formed XML 1.0, made before the XML
// reader parses it.
//
// The reader takes much that is not XML and changes its meaning without a
// word: it drops a bare "&" and the "&" of an unknown entity, keeps "<" in
// attribute values, cuts a value at "&#0;", writes "&#xD800;" as bytes that
// are not UTF-8, and reads values without quotes. It also misreads some
// XML: it ends a processing instruction or a DOCTYPE at its first ">", and
// writes a character reference above U+007F as a single byte unless the
// file is UTF-8 by its declaration or byte-order mark. The check refuses
// all of these, so that what the reader builds is what the file says.
//
// Left to the reader as it takes them: "--" inside a comment (the comment
// ends at the first "-->" for both), and bytes above 0x7F wherever the
// reader copies them as they stand: everywhere but in the text and the
// attribute values of a UTF-8 file, and there every byte but a lead byte
// of UTF-8. So any byte above 0x7F counts as a name character, and a
// malformed UTF-8 sequence is refused only where the reader would take a
// quote, "<" or "&" into it.
#ifndef QOV_XMLWELLFORMED_H_
#define QOV_XMLWELLFORMED_H_

#include <cstddef>
#include <string>
#include <string_view>

struct QovXmlFault {
  size_t line = 0;    // from 1
  size_t column = 0;  // from 1, in characters
  std::string reason;
};

// True when the text is well-formed XML 1.0 that the reader reads as it
// stands and no element holds more than maxAttributes attributes; else
// false with the first fault. Takes time in proportion to the text's
// length.
bool qovCheckXmlText(std::string_view text, size_t maxAttributes,
                     QovXmlFault* fault);

#endif  // QOV_XMLWELLFORMED_H_
