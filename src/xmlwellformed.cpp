/*
 * Checks a layout's whole text for faults the XML reader would refuse or silently misread,
 * stopping at the first one and reporting its line, column and reason. A Scanner walks the text
 * once: run reads an optional byte-order mark and declaration, then hands each '<' to markup and
 * other bytes to outside or content, depending on whether an element is open. The encoding found
 * at the start, or taken from an xml-named instruction, decides how bytes above 0x7F are counted,
 * which character references pass and how columns are counted. Each fault is recorded by fail,
 * whose false every caller returns at once.
 */
#include "xmlwellformed.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

// How the reader takes the bytes above 0x7F.
enum class Encoding {
  kUndeclared,  // no declaration, no byte-order mark: copied as they are
  kUtf8,        // UTF-8 by declaration or byte-order mark: decoded
  kSingleByte,  // another declared encoding: copied as they are
  kEither,      // named by an instruction the reader takes for the
                // declaration: decoded or copied, the check cannot tell
};

// Bytes of a piece shown in a message before it is cut and marked with "...".
const size_t kExcerptLength = 40;
// One past the highest code point; character reference values are clamped to it, so long digit
// strings cannot overflow.
const unsigned long kAboveUnicode = 0x110000;

const char kBareAmpersand[] =
    "a bare \"&\"; write \"&amp;\" for the character itself";
const char kDeclarationForm[] =
    "malformed XML declaration; it reads <?xml version=\"1.0\"?>, with "
    "encoding=\"...\" and standalone=\"yes\" or \"no\" if need be";
const char kDoctypeForm[] =
    "in the DOCTYPE; it reads <!DOCTYPE name>, with SYSTEM \"uri\" or "
    "PUBLIC \"id\" \"uri\" if need be";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Any byte 0x80 or above passes, so a multibyte name is taken byte by byte without decoding.
bool isNameStart(unsigned char c) {
  return isAsciiLetter(static_cast<char>(c)) || c == '_' || c == ':' ||
         c >= 0x80;
}

bool isNameCharacter(unsigned char c) {
  return isNameStart(c) || isDigit(static_cast<char>(c)) || c == '-' ||
         c == '.';
}

// EncName of XML 1.0.
bool isEncodingName(std::string_view name) {
  return !name.empty() && isAsciiLetter(name[0]) &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return isAsciiLetter(c) || isDigit(c) || c == '.' || c == '_' ||
                  c == '-';
         });
}

// A byte of the form 10xxxxxx, 0x80 to 0xBF, which can only follow a UTF-8 lead byte.
bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The Char production of XML 1.0.
bool isXmlCharacter(unsigned long c) {
  // Leaves out the other controls below 0x20, the surrogates 0xD800 to 0xDFFF, and 0xFFFE and
  // 0xFFFF.
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c < kAboveUnicode);
}

// The digit's value in the base, -1 for no digit.
int digitValue(char c, bool hexadecimal) {
  if (isDigit(c)) return c - '0';
  if (!hexadecimal) return -1;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only the text's capitals are folded, so the word must be given in lower case: "UTF-8" matches
// "utf-8".
bool equalsIgnoringCase(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? text[i] + 32 : text[i];
    if (c != word[i]) return false;
  }
  return true;
}

std::string codePoint(unsigned long c) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04lX", c);
  return text;
}

std::string byteText(unsigned char c) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", c);
  return text;
}

// A piece of the file for a message: whole when short, else its beginning
// (never cut inside a UTF-8 sequence) and "...".
std::string excerpt(std::string_view piece) {
  if (piece.size() <= kExcerptLength) return std::string(piece);
  size_t length = kExcerptLength;
  // piece[length] is the first byte cut off; while it is a continuation byte the cut moves back,
  // so it falls before the sequence's lead byte rather than inside it.
  while (length > 0 &&
         isContinuation(static_cast<unsigned char>(piece[length]))) {
    --length;
  }
  return std::string(piece.substr(0, length)) + "...";
}

std::string tag(std::string_view name) { return "<" + excerpt(name) + ">"; }

std::string quoted(std::string_view piece) {
  return "\"" + excerpt(piece) + "\"";
}

// Holds the text, the limits and all parse state for one check; it is made, scanned once and
// thrown away.
class Scanner {
 public:
  Scanner(std::string_view text, const QovXmlLimits& limits)
      : text_(text), limits_(limits) {}

  // The depth reached is written even when the check fails; fault is written only on failure, with
  // the line and column of the recorded position.
  bool scan(QovXmlFault* fault, size_t* depth) {
    const bool passed = run();
    if (depth != nullptr) *depth = deepest_;
    if (passed) return true;
    locate(faultAt_, fault);
    fault->reason = reason_;
    fault->tooDeep = tooDeep_;
    return false;
  }

 private:
  bool run();
  bool start();
  bool declaration();
  bool pseudoAttribute(size_t* p, std::string_view name,
                       std::string_view* value) const;
  bool markup();
  bool startTag();
  bool attribute(std::string_view element, size_t at, size_t* next);
  bool endTag();
  bool comment();
  bool cdata();
  bool instruction();
  void takeInstructionForDeclaration(std::string_view target, size_t from,
                                     size_t to);
  bool doctype();
  bool literal(size_t* p);
  bool outside();
  bool content();
  bool reference(size_t at, size_t* next);
  bool characterReference(size_t at, size_t* next);
  bool characters(size_t from, size_t to);

  bool fail(size_t at, std::string reason);
  bool failCharacter(size_t at);
  bool failUnexpected(size_t at, const std::string& where);
  bool failColon(size_t at, size_t length);

  size_t characterLength(size_t at) const;
  size_t decodedLength(size_t at) const;
  size_t utf8Length(size_t at) const;
  size_t nameLength(size_t at) const;
  std::string_view elementName(size_t at) const {
    return text_.substr(at + 1, nameLength(at + 1));
  }
  size_t skipSpace(size_t at) const;
  bool startsWith(size_t at, std::string_view part) const {
    return at <= text_.size() && text_.substr(at, part.size()) == part;
  }
  // Past the end it gives '\0', which matches no test, so lookahead needs no bounds check.
  char byteAt(size_t at) const { return at < text_.size() ? text_[at] : '\0'; }
  size_t lineOf(size_t at) const;
  void locate(size_t at, QovXmlFault* fault) const;

  const std::string_view text_;
  const QovXmlLimits limits_;
  size_t pos_ = 0;
  size_t bomLength_ = 0;
  Encoding encoding_ = Encoding::kUndeclared;
  std::string_view encodingName_;
  // The name of the instruction the reader takes for the declaration.
  std::string_view declaringInstruction_;
  // Where the start tags of the open elements stand.
  std::vector<size_t> open_;
  // The deepest level any start tag reached, with the root at 1.
  size_t deepest_ = 0;
  bool tooDeep_ = false;
  // The attribute names of the start tag being read.
  std::vector<std::string_view> attributes_;
  bool rootSeen_ = false;
  std::string_view rootName_;
  bool doctypeSeen_ = false;
  size_t faultAt_ = 0;
  std::string reason_;
};

bool Scanner::run() {
  if (!start()) return false;
  // A '<' always begins markup; other bytes are text outside the root, where only white space may
  // stand, or content of the open element.
  while (pos_ < text_.size()) {
    const bool read = text_[pos_] == '<' ? markup()
                      : open_.empty()    ? outside()
                                         : content();
    if (!read) return false;
  }
  if (!open_.empty()) {
    return fail(open_.back(), tag(elementName(open_.back())) +
                                  " is not closed by the end of the file");
  }
  if (!rootSeen_) return fail(pos_, "the file holds no element");
  return true;
}

bool Scanner::start() {
  // A UTF-8 byte-order mark fixes the encoding as UTF-8 before any declaration is read; a UTF-16
  // mark refuses the file.
  if (startsWith(0, "\xEF\xBB\xBF")) {
    bomLength_ = 3;
    encoding_ = Encoding::kUtf8;
  } else if (startsWith(0, "\xFE\xFF") || startsWith(0, "\xFF\xFE")) {
    return fail(0,
                "the file is UTF-16 by its byte-order mark; a layout is read "
                "as UTF-8");
  }
  pos_ = bomLength_;
  // The declaration is recognised only right after the mark and only as "<?xml" followed by white
  // space or "?>", so "<?xml-stylesheet" is left to instruction.
  if (startsWith(pos_, "<?xml") &&
      (isSpace(byteAt(pos_ + 5)) || startsWith(pos_ + 5, "?>"))) {
    return declaration();
  }
  return true;
}

bool Scanner::declaration() {
  // p starts right after "<?xml"; version is required and comes first, encoding and standalone are
  // optional and only in that order.
  size_t p = pos_ + 5;
  std::string_view version;
  if (!pseudoAttribute(&p, "version", &version)) {
    return fail(p, kDeclarationForm);
  }
  const size_t versionEnd = p;
  // "1.0" and "1.10" pass; "1.", "1.x" and "2.0" fail.
  if (version.size() < 3 || version.substr(0, 2) != "1." ||
      !std::all_of(version.begin() + 2, version.end(), isDigit)) {
    // versionEnd is one past the closing quote, so this points at the value's first byte.
    return fail(versionEnd - 1 - version.size(), kDeclarationForm);
  }
  std::string_view encoding;
  const size_t encodingAt = skipSpace(p);
  // A missing or misspelt encoding leaves p unmoved, so the next test and finally the "?>" check
  // see the same position.
  if (pseudoAttribute(&p, "encoding", &encoding)) {
    if (!isEncodingName(encoding)) return fail(encodingAt, kDeclarationForm);
  }
  std::string_view standalone;
  const size_t standaloneAt = skipSpace(p);
  if (pseudoAttribute(&p, "standalone", &standalone) && standalone != "yes" &&
      standalone != "no") {
    return fail(standaloneAt, kDeclarationForm);
  }
  p = skipSpace(p);
  if (!startsWith(p, "?>")) return fail(p, kDeclarationForm);
  pos_ = p + 2;

  // As the reader takes the declaration.
  const bool utf8 = encoding.empty() || equalsIgnoringCase(encoding, "utf-8") ||
                    equalsIgnoringCase(encoding, "utf8");
  // A UTF-8 mark with, say, encoding="ISO-8859-1" is refused, since mark and declaration disagree.
  if (bomLength_ > 0 && !utf8) {
    return fail(encodingAt,
                "the file begins with a UTF-8 byte-order mark but declares "
                "the encoding " +
                    quoted(encoding));
  }
  encoding_ = utf8 ? Encoding::kUtf8 : Encoding::kSingleByte;
  encodingName_ = encoding;
  return true;
}

// At *p: white space, the name, "=" and a quoted value; false, with *p as
// it was, when that is not there.
bool Scanner::pseudoAttribute(size_t* p, std::string_view name,
                              std::string_view* value) const {
  size_t q = skipSpace(*p);
  if (q == *p || !startsWith(q, name)) return false;
  q = skipSpace(q + name.size());
  if (byteAt(q) != '=') return false;
  q = skipSpace(q + 1);
  const char quote = byteAt(q);
  if (quote != '"' && quote != '\'') return false;
  // The value runs to the next byte equal to the opening quote; nothing inside it is checked.
  const size_t close = text_.find(quote, q + 1);
  if (close == std::string_view::npos) return false;
  *value = text_.substr(q + 1, close - q - 1);
  *p = close + 1;
  return true;
}

bool Scanner::markup() {
  const char next = byteAt(pos_ + 1);
  if (next == '/') return endTag();
  if (next == '?') return instruction();
  if (next == '!') {
    if (startsWith(pos_, "<!--")) return comment();
    if (startsWith(pos_, "<![CDATA[")) return cdata();
    if (startsWith(pos_, "<!DOCTYPE")) return doctype();
    return fail(pos_, "\"<!\" begins no comment, CDATA section or DOCTYPE");
  }
  // A name right after '<' makes a start tag; anything else, such as "< a" or "<1", is a bare '<'.
  if (nameLength(pos_ + 1) > 0) return startTag();
  return fail(pos_, "a bare \"<\"; write \"&lt;\" for the character itself");
}

bool Scanner::startTag() {
  const size_t at = pos_;
  const size_t length = nameLength(at + 1);
  const std::string_view name = text_.substr(at + 1, length);
  if (name[0] == ':') return failColon(at + 1, length);
  // With no element open this is the root, or a second root if one was already closed.
  if (open_.empty()) {
    if (rootSeen_) {
      return fail(at, "a second root element " + tag(name) +
                          " after the end of the root element " +
                          tag(rootName_));
    }
    rootSeen_ = true;
    rootName_ = name;
  }
  // With maxDepth 2, a start tag while two elements are open has level 3 and fails, marking the
  // fault as too deep.
  const size_t level = open_.size() + 1;
  if (level > limits_.maxDepth) {
    tooDeep_ = true;
    return fail(at, tag(name) + " nests elements deeper than " +
                        std::to_string(limits_.maxDepth) + " levels");
  }
  deepest_ = std::max(deepest_, level);
  attributes_.clear();
  size_t p = at + 1 + length;
  for (;;) {
    const size_t after = skipSpace(p);
    // spaced records white space before the next item, which an attribute needs: <a x="1"y="2">
    // fails at y.
    const bool spaced = after > p;
    p = after;
    if (p >= text_.size()) {
      return fail(at, "the tag " + tag(name) + " is not closed with \">\"");
    }
    if (text_[p] == '>') {
      open_.push_back(at);
      pos_ = p + 1;
      return true;
    }
    // An empty-element tag "/>" is never pushed, so it opens and closes at once, though it still
    // counts as root and toward depth.
    if (text_[p] == '/') {
      if (byteAt(p + 1) != '>') {
        return failUnexpected(p + 1, "after \"/\" in the tag " + tag(name));
      }
      pos_ = p + 2;
      return true;
    }
    if (nameLength(p) == 0) return failUnexpected(p, "in the tag " + tag(name));
    if (!spaced) {
      return fail(
          p, "no white space before the attribute in the tag " + tag(name));
    }
    if (!attribute(name, p, &p)) return false;
  }
}

bool Scanner::attribute(std::string_view element, size_t at, size_t* next) {
  const size_t length = nameLength(at);
  const std::string_view name = text_.substr(at, length);
  if (name[0] == ':') return failColon(at, length);
  // Checked before the name is added: with maxAttributes 3 the fourth attribute fails.
  if (attributes_.size() == limits_.maxAttributes) {
    return fail(at, tag(element) + " holds more than " +
                        std::to_string(limits_.maxAttributes) +
                        " attributes, far more than any element of a layout "
                        "takes");
  }
  // Bounded by maxAttributes_ per element.
  for (const std::string_view seen : attributes_) {
    if (seen == name) {
      return fail(at, "the attribute " + quoted(name) + " is given twice in " +
                          tag(element));
    }
  }
  attributes_.push_back(name);
  const auto which = [&] {
    return "the attribute " + quoted(name) + " in " + tag(element);
  };
  size_t p = skipSpace(at + length);
  if (byteAt(p) != '=') return fail(p, which() + " has no \"=\" and value");
  p = skipSpace(p + 1);
  const char quote = byteAt(p);
  if (quote != '"' && quote != '\'') {
    return fail(p, "the value of " + which() + " is not in quotes");
  }
  const size_t open = p++;
  // Each byte or decoded character up to the closing quote is checked; '<' is refused and '&' must
  // begin a reference.
  while (p < text_.size() && text_[p] != quote) {
    const char c = text_[p];
    if (c == '<') {
      return fail(p, "\"<\" in the value of " + which() +
                         "; write \"&lt;\" for the character itself");
    }
    if (c == '&') {
      if (!reference(p, &p)) return false;
      continue;
    }
    // decodedLength takes a whole UTF-8 sequence in a UTF-8 file, so a quote swallowed by a broken
    // sequence is reported rather than missed.
    const size_t n = decodedLength(p);
    if (n == 0) return failCharacter(p);
    p += n;
  }
  if (p >= text_.size()) {
    return fail(open,
                "the value of " + which() + " is not closed with its quote");
  }
  *next = p + 1;
  return true;
}

bool Scanner::endTag() {
  const size_t at = pos_;
  // The name begins right after "</"; white space may stand before '>' but not before the name.
  const size_t length = nameLength(at + 2);
  if (length == 0) return failUnexpected(at + 2, "after \"</\"");
  const std::string_view name = text_.substr(at + 2, length);
  const size_t p = skipSpace(at + 2 + length);
  if (byteAt(p) != '>') {
    return failUnexpected(p, "in the end tag </" + excerpt(name) + ">");
  }
  if (open_.empty()) {
    return fail(at, "the end tag </" + excerpt(name) + "> closes no element");
  }
  // Only the innermost open element may close: <a><b></a> fails, naming <b> and the line of its
  // start tag.
  const std::string_view open = elementName(open_.back());
  if (open != name) {
    return fail(at, "the end tag </" + excerpt(name) + "> does not close " +
                        tag(open) + " of line " +
                        std::to_string(lineOf(open_.back())));
  }
  open_.pop_back();
  pos_ = p + 1;
  return true;
}

// Characters up to the first "-->". A "<!--" before it is a comment left
// open: the reader would take all up to the next comment's end for it.
bool Scanner::comment() {
  // The search starts after "<!--", so "<!-->" alone is not taken as a whole comment.
  const size_t end = text_.find("-->", pos_ + 4);
  if (end == std::string_view::npos) {
    return fail(pos_, "the comment is not closed with \"-->\"");
  }
  // Searching only the text before the end finds a "<!--" that lies inside this comment.
  const size_t next = text_.substr(0, end).find("<!--", pos_ + 4);
  if (next != std::string_view::npos) {
    return fail(pos_, "the comment is not closed with \"-->\" before the "
                      "\"<!--\" of line " + std::to_string(lineOf(next)));
  }
  // Comment bytes are checked one by one, not decoded, so bytes above 0x7F always pass and only
  // forbidden controls fail.
  if (!characters(pos_ + 4, end)) return false;
  pos_ = end + 3;
  return true;
}

bool Scanner::cdata() {
  if (open_.empty()) {
    return fail(pos_, "a CDATA section outside the root element");
  }
  // Searching from pos_ + 9, past "<![CDATA[", the first "]]>" ends the section; its bytes are
  // checked as comment bytes are.
  const size_t end = text_.find("]]>", pos_ + 9);
  if (end == std::string_view::npos) {
    return fail(pos_, "the CDATA section is not closed with \"]]>\"");
  }
  if (!characters(pos_ + 9, end)) return false;
  pos_ = end + 3;
  return true;
}

bool Scanner::instruction() {
  const size_t at = pos_;
  const size_t length = nameLength(at + 2);
  if (length == 0) return failUnexpected(at + 2, "after \"<?\"");
  const std::string_view target = text_.substr(at + 2, length);
  const auto which = [&] {
    return "the processing instruction <?" + excerpt(target);
  };
  // After start has handled any declaration, a target named xml in any case can only be a
  // misplaced declaration; "xml-stylesheet" is a longer name and passes.
  if (equalsIgnoringCase(target, "xml")) {
    return fail(at, "\"<?" + excerpt(target) +
                        "\" may only begin the XML declaration, at the very "
                        "start of the file");
  }
  const size_t p = at + 2 + length;
  const size_t end = text_.find("?>", p);
  if (end == std::string_view::npos) {
    return fail(at, which() + " is not closed with \"?>\"");
  }
  // After the target comes white space or at once "?>": "<?pi?>" passes, "<?pi/a?>" fails at '/'.
  if (end > p && !isSpace(text_[p])) {
    return failUnexpected(p, "after the name of " + which());
  }
  // The first '>' after the name must be the one of "?>": "<?pi a>b?>" fails at its first '>'.
  const size_t bracket = text_.find('>', p);
  if (bracket != end + 1) {
    return fail(bracket, "\">\" inside " + which() +
                             "; the layout reader ends it at its first \">\"");
  }
  if (!characters(p, end)) return false;
  // Only the first such instruction outside any element counts, because taking it always moves
  // encoding_ off kUndeclared.
  if (encoding_ == Encoding::kUndeclared && open_.empty() &&
      equalsIgnoringCase(target.substr(0, 3), "xml")) {
    takeInstructionForDeclaration(target, p, end);
  }
  pos_ = end + 2;
  return true;
}

// The reader takes an instruction whose name begins with "xml", the first
// outside the root while no encoding is known, for the XML declaration:
// UTF-8 unless it names an encoding, which it finds anywhere among the
// instruction's words.
void Scanner::takeInstructionForDeclaration(std::string_view target,
                                            size_t from, size_t to) {
  // Any occurrence of "encoding", in any case, makes the encoding uncertain; without one the file
  // is read as UTF-8, so <?xml-stylesheet href="a.css"?> gives kUtf8.
  const std::string_view data = text_.substr(from, to - from);
  const std::string_view word = "encoding";
  for (size_t i = 0; i + word.size() <= data.size(); ++i) {
    if (equalsIgnoringCase(data.substr(i, word.size()), word)) {
      encoding_ = Encoding::kEither;
      declaringInstruction_ = target;
      return;
    }
  }
  encoding_ = Encoding::kUtf8;
}

bool Scanner::doctype() {
  const size_t at = pos_;
  if (!open_.empty() || rootSeen_ || doctypeSeen_) {
    return fail(at, "a DOCTYPE may stand only once, before the root element");
  }
  doctypeSeen_ = true;
  size_t p = at + 9;
  if (!isSpace(byteAt(p))) return failUnexpected(p, kDoctypeForm);
  p = skipSpace(p);
  const size_t length = nameLength(p);
  if (length == 0) return failUnexpected(p, kDoctypeForm);
  p += length;
  size_t q = skipSpace(p);
  // SYSTEM and PUBLIC count only after white space; PUBLIC reads a public identifier and a system
  // literal, SYSTEM just the latter.
  if (q > p && (startsWith(q, "SYSTEM") || startsWith(q, "PUBLIC"))) {
    const bool isPublic = text_[q] == 'P';
    p = q + 6;
    if (!literal(&p) || (isPublic && !literal(&p))) return false;
    q = skipSpace(p);
  }
  p = q;
  // Only an empty internal subset, "[ ]" with white space at most, passes.
  if (byteAt(p) == '[') {
    const size_t close = skipSpace(p + 1);
    if (byteAt(close) != ']') {
      return fail(p,
                  "a DOCTYPE with declarations in [ ] (an internal subset) is "
                  "not read by the layout reader, and its entities would stay "
                  "unknown");
    }
    p = skipSpace(close + 1);
  }
  if (byteAt(p) != '>') return failUnexpected(p, kDoctypeForm);
  pos_ = p + 1;
  return true;
}

// At *p: white space and a quoted literal of the DOCTYPE.
bool Scanner::literal(size_t* p) {
  if (!isSpace(byteAt(*p))) return failUnexpected(*p, kDoctypeForm);
  const size_t open = skipSpace(*p);
  const char quote = byteAt(open);
  if (quote != '"' && quote != '\'') return failUnexpected(open, kDoctypeForm);
  const size_t close = text_.find(quote, open + 1);
  if (close == std::string_view::npos) {
    return fail(open, "the DOCTYPE's literal is not closed with its quote");
  }
  // A '>' inside the literal is refused: SYSTEM "a>b" fails at '>'.
  const size_t bracket = text_.find('>', open + 1);
  if (bracket < close) {
    return fail(bracket,
                "\">\" inside the DOCTYPE; the layout reader ends it at its "
                "first \">\"");
  }
  if (!characters(open + 1, close)) return false;
  *p = close + 1;
  return true;
}

bool Scanner::outside() {
  while (pos_ < text_.size() && isSpace(text_[pos_])) ++pos_;
  if (pos_ >= text_.size() || text_[pos_] == '<') return true;
  if (!rootSeen_) return fail(pos_, "text before the root element");
  return fail(pos_, "text after the end of the root element " + tag(rootName_));
}

bool Scanner::content() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c == '<') return true;
    if (c == '&') {
      if (!reference(pos_, &pos_)) return false;
      continue;
    }
    // "]]>" is refused in text, while a lone ']' or "]]" passes.
    if (c == ']' && startsWith(pos_, "]]>")) {
      return fail(pos_,
                  "\"]]>\" cannot stand in text; write \"]]&gt;\" instead");
    }
    const size_t n = decodedLength(pos_);
    if (n == 0) return failCharacter(pos_);
    pos_ += n;
  }
  return true;
}

// At '&': a reference, which *next is put behind.
bool Scanner::reference(size_t at, size_t* next) {
  // "&#" begins a character reference; otherwise a name and ';' must follow with nothing between.
  if (byteAt(at + 1) == '#') return characterReference(at, next);
  const size_t length = nameLength(at + 1);
  if (length == 0 || byteAt(at + 1 + length) != ';') {
    return fail(at, kBareAmpersand);
  }
  const std::string_view name = text_.substr(at + 1, length);
  // Only the five entities XML predefines are known, since no internal subset can declare others.
  if (name != "amp" && name != "lt" && name != "gt" && name != "quot" &&
      name != "apos") {
    return fail(at, "the entity \"&" + excerpt(name) +
                        ";\" is unknown; XML knows &amp; &lt; &gt; &quot; "
                        "&apos; and character references such as &#38;");
  }
  *next = at + 1 + length + 1;
  return true;
}

bool Scanner::characterReference(size_t at, size_t* next) {
  size_t p = at + 2;
  // Only a lowercase 'x' marks hex: "&#X41;" has no digits and fails.
  const bool hexadecimal = byteAt(p) == 'x';
  if (hexadecimal) ++p;
  const size_t digits = p;
  unsigned long value = 0;
  for (; p < text_.size(); ++p) {
    const int digit = digitValue(text_[p], hexadecimal);
    if (digit < 0) break;
    // Clamping keeps any number at most 0x110000: "&#99999999999999999999;" ends as 0x110000 and
    // is reported as above U+10FFFF.
    value = std::min(value * (hexadecimal ? 16 : 10) + digit, kAboveUnicode);
  }
  const std::string written =
      quoted(text_.substr(at, std::min(p + 1, text_.size()) - at));
  if (p == digits || byteAt(p) != ';') {
    return fail(at, written +
                        " is no character reference; one is \"&#\" and "
                        "decimal digits or \"&#x\" and hex digits, then \";\"");
  }
  if (!isXmlCharacter(value)) {
    return fail(at,
                written + " stands for " +
                    (value >= kAboveUnicode ? "no character (above U+10FFFF)"
                                            : codePoint(value)) +
                    ", which XML does not allow");
  }
  // Above U+007F the value must fit the encoding the reader will use: "&#233;" passes in UTF-8 and
  // single-byte files but fails when none is declared or it is uncertain, and "&#8364;" fails in a
  // single-byte file.
  if (value > 0x7F && encoding_ == Encoding::kEither) {
    return fail(at, written +
                        " stands for a character above U+007F, which the "
                        "layout reader may take for a single byte: it reads "
                        "<?" + excerpt(declaringInstruction_) +
                        " as the XML declaration and its \"encoding\" as "
                        "the file's");
  }
  if (value > 0x7F && encoding_ == Encoding::kUndeclared) {
    return fail(at, written +
                        " stands for a character above U+007F, which the "
                        "layout reader takes for a single byte unless the "
                        "file declares UTF-8 (<?xml version=\"1.0\" "
                        "encoding=\"UTF-8\"?>)");
  }
  if (value > 0xFF && encoding_ == Encoding::kSingleByte) {
    return fail(at, written +
                        " stands for a character above U+00FF, which the "
                        "layout reader cannot write in the declared encoding " +
                        quoted(encodingName_));
  }
  *next = p + 1;
  return true;
}

bool Scanner::characters(size_t from, size_t to) {
  for (size_t p = from; p < to;) {
    const size_t n = characterLength(p);
    if (n == 0) return failCharacter(p);
    p += n;
  }
  return true;
}

bool Scanner::fail(size_t at, std::string reason) {
  // The position and reason are kept for scan; returning false lets callers write return
  // fail(...).
  faultAt_ = at;
  reason_ = std::move(reason);
  return false;
}

bool Scanner::failCharacter(size_t at) {
  // Called where a length came back 0; a byte below 0x80 there is a forbidden control.
  const unsigned char c = static_cast<unsigned char>(text_[at]);
  if (c < 0x80) {
    return fail(
        at, "the control character " + codePoint(c) + " is not allowed in XML");
  }
  // EF BF BE and EF BF BF encode U+FFFE and U+FFFF, so a third byte BF adds 1.
  if (c == 0xEF && startsWith(at + 1, "\xBF") &&
      (startsWith(at + 2, "\xBE") || startsWith(at + 2, "\xBF"))) {
    return fail(at, "the character " +
                        codePoint(0xFFFE + (text_[at + 2] == '\xBF')) +
                        " is not allowed in XML");
  }
  // Otherwise a lead byte lacks its continuation bytes; the wording says "may" when an instruction
  // taken for the declaration leaves decoding uncertain.
  const std::string why =
      encoding_ == Encoding::kEither
          ? "may take them with it (it reads <?" +
                excerpt(declaringInstruction_) + " as the XML declaration)"
          : "would take them with it (the file is read as UTF-8, as its "
            "declaration or byte-order mark says)";
  return fail(at, "the byte " + byteText(c) +
                      " begins a UTF-8 character that the next bytes do not "
                      "complete, and the layout reader " + why);
}

bool Scanner::failUnexpected(size_t at, const std::string& where) {
  if (at >= text_.size()) return fail(at, "the file ends " + where);
  const size_t n = characterLength(at);
  if (n == 0) return failCharacter(at);
  return fail(at, "unexpected " + quoted(text_.substr(at, n)) + " " + where);
}

bool Scanner::failColon(size_t at, size_t length) {
  return fail(at, "the name " + quoted(text_.substr(at, length)) +
                      " begins with \":\", which the layout reader does not "
                      "take");
}

// The length of the character at the position as the reader copies it,
// byte by byte above 0x7F; 0 for a control character XML does not allow.
size_t Scanner::characterLength(size_t at) const {
  const unsigned char c = static_cast<unsigned char>(text_[at]);
  if (c >= 0x80) return 1;
  return c >= 0x20 || c == '\t' || c == '\n' || c == '\r' ? 1 : 0;
}

// The same in text and attribute values, which the reader decodes in a
// UTF-8 file.
size_t Scanner::decodedLength(size_t at) const {
  // Only kUtf8 and kEither decode, kEither because the reader may decode.
  if (encoding_ != Encoding::kUtf8 && encoding_ != Encoding::kEither) {
    return characterLength(at);
  }
  return utf8Length(at);
}

// As the reader decodes UTF-8: a lead byte takes the next one to three
// bytes with it whatever they are, so 0 when one of them is no
// continuation byte (a quote, "<" or "&" would be swallowed), and 0 for
// U+FFFE and U+FFFF, which XML does not allow. Any other byte counts one,
// copied as it stands.
size_t Scanner::utf8Length(size_t at) const {
  const auto byte = [this](size_t i) {
    return i < text_.size() ? static_cast<unsigned char>(text_[i]) : 0u;
  };
  const unsigned c = byte(at);
  if (c < 0x80) return characterLength(at);
  // C2–DF lead two bytes, E0–EF three, F0–F4 four; C0, C1, F5–FF and stray continuation bytes
  // count one. "é" as C3 A9 gives 2; C3 then '"' gives 0.
  const size_t length = c >= 0xC2 && c <= 0xDF   ? 2
                        : c >= 0xE0 && c <= 0xEF ? 3
                        : c >= 0xF0 && c <= 0xF4 ? 4
                                                 : 1;
  for (size_t i = 1; i < length; ++i) {
    if (!isContinuation(byte(at + i))) return 0;
  }
  // Both following bytes are already known to be continuation bytes, so EF BF BE or EF BF BF here
  // encodes U+FFFE or U+FFFF.
  if (c == 0xEF && byte(at + 1) == 0xBF && byte(at + 2) >= 0xBE) return 0;
  return length;
}

// The length of the name at the position, 0 for none. Every byte above
// 0x7F counts as a name character, as the reader takes it.
size_t Scanner::nameLength(size_t at) const {
  // A name starts with a letter, '_', ':' or a byte above 0x7F, then may add digits, '-' and '.'.
  if (at >= text_.size() ||
      !isNameStart(static_cast<unsigned char>(text_[at]))) {
    return 0;
  }
  size_t p = at + 1;
  while (p < text_.size() &&
         isNameCharacter(static_cast<unsigned char>(text_[p]))) {
    ++p;
  }
  return p - at;
}

size_t Scanner::skipSpace(size_t at) const {
  while (at < text_.size() && isSpace(text_[at])) ++at;
  return at;
}

size_t Scanner::lineOf(size_t at) const {
  QovXmlFault place;
  locate(at, &place);
  return place.line;
}

// Lines end at a line feed, a carriage return or both; a column counts
// characters (bytes where the encoding has one byte each).
void Scanner::locate(size_t at, QovXmlFault* fault) const {
  // A fault may be recorded at the end of the text, one past the last byte.
  at = std::min(at, text_.size());
  size_t line = 1;
  // The byte-order mark is not counted in the first line's columns.
  size_t lineStart = std::min(bomLength_, at);
  for (size_t i = lineStart; i < at; ++i) {
    if (text_[i] != '\n' && text_[i] != '\r') continue;
    if (text_[i] == '\r' && i + 1 < at && text_[i + 1] == '\n') ++i;
    ++line;
    lineStart = i + 1;
  }
  size_t column = 1;
  for (size_t i = lineStart; i < at; ++i) {
    // Continuation bytes add no column, so "é" in UTF-8 counts one; in a single-byte file each
    // byte counts.
    if (encoding_ == Encoding::kSingleByte ||
        !isContinuation(static_cast<unsigned char>(text_[i]))) {
      ++column;
    }
  }
  fault->line = line;
  fault->column = column;
}

}  // namespace

bool qovCheckXmlText(std::string_view text, const QovXmlLimits& limits,
                     QovXmlFault* fault, size_t* depth) {
  return Scanner(text, limits).scan(fault, depth);
}
