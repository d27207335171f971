// The check that the layout reader (TinyXML) reads a layout file as it is
// written, made in one pass over the text before the reader parses it.
//
// It is not a check of XML 1.0 as stricter XML tools make it. It refuses
// what the reader would read otherwise than written, and takes what the
// reader reads as written even where XML does not.
//
// Refused, though the reader takes it, because it changes the meaning:
// a bare "&" or "<", an entity other than the five of XML, a character
// reference to no XML character ("&#0;", "&#xD800;"), values without
// quotes, names beginning with ":", "]]>" in text, and a comment left open
// (a "<!--" inside a comment), which the reader runs on to the next
// comment's "-->". Also the usual faults of form: tags that do not match,
// text outside the root, a second root, attributes given twice.
//
// Refused, though XML allows it, because the reader misreads it:
// - ">" inside a processing instruction or a DOCTYPE literal: the reader
//   ends them at their first ">";
// - a character reference above U+007F in a file that is not UTF-8 by its
//   declaration or byte-order mark, and above U+00FF in one of another
//   declared encoding: the reader writes it as a single byte;
// - a processing instruction named "xml..." before the root that mentions
//   "encoding", with a reference above U+007F or a malformed UTF-8
//   sequence: the reader takes the instruction for the declaration and its
//   encoding for the file's;
// - UTF-16, and a UTF-8 byte-order mark with another declared encoding:
//   the reader reads bytes as UTF-8 or one by one;
// - a DOCTYPE with an internal subset: the reader skips it, so its
//   entities would stay unknown; an entity other than the five of XML also
//   where a DTD outside the file could declare it: the reader reads none;
// - more than maxAttributes attributes on an element, nesting deeper than
//   maxDepth: the reader's time grows with the square of the one, and its
//   stack with the other.
//
// Accepted, though XML refuses it, because the reader reads it as written:
// - "--" inside a comment that is closed (both end it at the first "-->");
// - bytes above 0x7F where the reader copies them as they stand: in names
//   (any such byte is a name character), comments, instructions and
//   DOCTYPEs, everywhere in a file read byte by byte, and in a UTF-8 file
//   every byte but a lead byte that the next bytes do not complete (a
//   quote, "<" or "&" would go into it); so bytes that are not UTF-8, and
//   encoded surrogates and code points above U+10FFFF;
// - an encoding name XML tools do not know: the reader copies the bytes;
// - a DOCTYPE's identifiers as they stand: the reader reads nothing from
//   them.
// A version other than 1.x, which some tools take, is refused as XML 1.0
// refuses it.
//
// Written against TinyXML 2.6.2 (pinned in CMakeLists.txt): where the
// reader ends an instruction, a DOCTYPE and a comment, which names it
// takes, when it decodes UTF-8 (a declaration or byte-order mark, or the
// first instruction named "xml..." before the root), and how it writes a
// character reference depend on that version.
#ifndef QOV_XMLWELLFORMED_H_
#define QOV_XMLWELLFORMED_H_

#include <cstddef>
#include <string>
#include <string_view>

struct QovXmlLimits {
  size_t maxAttributes = 64;  // on one element
  size_t maxDepth = 1000;     // elements on a path, the root counting 1
};

struct QovXmlFault {
  size_t line = 0;    // from 1
  size_t column = 0;  // from 1, in characters
  std::string reason;
  bool tooDeep = false;  // refused for nesting beyond the limit alone
};

// True when the reader reads the text as it is written and it keeps within
// the limits; else false with the first fault. *depth, if given, is the
// deepest nesting of elements read (up to the fault). Takes time in
// proportion to the text's length and no stack for its nesting.
bool qovCheckXmlText(std::string_view text, const QovXmlLimits& limits,
                     QovXmlFault* fault, size_t* depth = nullptr);

#endif  // QOV_XMLWELLFORMED_H_
