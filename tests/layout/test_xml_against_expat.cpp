// The layout check against a conforming XML parser (expat), on variants of
// the example layouts: every variant on which they disagree falls into one
// of the kinds the check documents, and where both accept it, the layout
// reader builds the elements, attributes and text that expat reports.
#include <expat.h>
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "text_search.h"
#include "xmlwellformed.h"

namespace {

using qovtest::replaceFirst;

// Directory of the example layouts; each name in kLayouts is appended to it, so the trailing slash
// is needed.
const std::string kExamples =
    std::string(QOV_EXAMPLES_DIR) + "/water-sediment/";
// Every layout named here must contain kDeclaration and each anchor the edits search for (kText,
// kValue, kSolver, kRootTag, "</layout>", "<column>Pw</column>"), or the test stops on that layout
// and variant.
const char* const kLayouts[] = {"oecd_308_A.xml", "oecd_308_B.xml",
                                "oecd_308_C.xml", "oecd_308_D.xml"};
// Searched for in each layout before the variants run, since asDeclaration edits replace exactly
// this text; ByteOrderMark and DeclarationAfterSpace also reuse it as the base of their new head.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
// The variants SixtyFourAttributes and SixtyFiveAttributes, and DeepButWithinTheLimit and
// BeyondTheLimit, are built around these two numbers, so changing them changes which of those
// variants the check refuses.
const QovXmlLimits kLimits = {64, 1000};

// Why the check and expat may disagree, as the check's header lists it.
enum class Kind {
  // The test requires every enumerator strictly between kAgree and kUnexplained to be reached by
  // some variant, so a new documented kind must be placed inside that range.
  kAgree,
  // Accepted by the check alone: the reader reads it as written.
  kHyphensInComment,
  kNotUtf8,
  kNameCharacters,
  kEncodingName,
  kDoctypeIdentifiers,
  // Refused by the check alone: the reader would misread it.
  kBracketInInstructionOrDoctype,
  kReferenceAsSingleByte,
  kUtf16,
  kByteOrderMarkAgainstDeclaration,
  kInternalSubset,
  kTooManyAttributes,
  kTooDeep,
  kColonName,
  kEntityOfAnOuterDtd,
  // Refused by XML 1.0 and the check, though expat takes it.
  kVersionBeyondOne,
  kUnexplained,
};

// Gives the wording used in failure messages when no variant reaches a kind.
const char* kindName(Kind kind) {
  switch (kind) {
    case Kind::kAgree: return "agree";
    case Kind::kHyphensInComment: return "\"--\" in a closed comment";
    case Kind::kNotUtf8: return "bytes that are not UTF-8";
    case Kind::kNameCharacters: return "bytes above 0x7F in names";
    case Kind::kEncodingName: return "an encoding expat does not know";
    case Kind::kDoctypeIdentifiers: return "a DOCTYPE's identifiers";
    case Kind::kBracketInInstructionOrDoctype:
      return "\">\" in an instruction or DOCTYPE literal";
    case Kind::kReferenceAsSingleByte:
      return "a reference the reader writes as a single byte";
    case Kind::kUtf16: return "UTF-16";
    case Kind::kByteOrderMarkAgainstDeclaration:
      return "a byte-order mark against the declaration";
    case Kind::kInternalSubset: return "an internal subset";
    case Kind::kTooManyAttributes: return "too many attributes";
    case Kind::kTooDeep: return "nested too deeply";
    case Kind::kColonName: return "a name beginning with \":\"";
    case Kind::kEntityOfAnOuterDtd: return "an entity of an outer DTD";
    case Kind::kVersionBeyondOne: return "an XML version other than 1.x";
    case Kind::kUnexplained: return "UNEXPLAINED";
  }
  return "";
}

// Binary mode keeps carriage returns and bytes above 0x7F exactly as stored, which the line-end
// and encoding variants depend on; a missing file yields an empty string, which the declaration
// assertion then reports.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Folds only ASCII capitals, so encoding names compare without regard to case: "ISO-8859-1"
// becomes "iso-8859-1".
std::string lower(std::string text) {
  for (char& c : text) c = c >= 'A' && c <= 'Z' ? c + 32 : c;
  return text;
}

// What a parser built, one line each: "<name", "@name=value", "'word" of
// text and ">". The reader condenses white space in text, and keeps tabs
// and line ends in values where XML makes them spaces: text is compared
// word by word, values with each of them a space.
using Tree = std::vector<std::string>;

// Tab, line feed and carriage return each become one space, so "a\tb" becomes "@a b" from either
// parser, whichever of them normalised it.
std::string value(std::string text) {
  for (char& c : text) c = c == '\t' || c == '\n' || c == '\r' ? ' ' : c;
  return "@" + text;
}

// Splits on any run of white space, so " 3  4 " adds "'3" and "'4", and text of only white space
// adds nothing.
void addWords(const std::string& text, Tree* tree) {
  std::istringstream words(text);
  std::string word;
  while (words >> word) tree->push_back("'" + word);
}

// ---- expat

struct ExpatReading {
  // Error and offset are filled in only when expat refuses the text; on acceptance they keep NONE
  // and 0.
  bool accepted = false;
  XML_Error error = XML_ERROR_NONE;
  size_t offset = 0;
  Tree tree;
};

// Collects expat's callbacks into a Tree; character data is buffered in pending_ and turned into
// words only at a boundary.
class ExpatReader {
 public:
  // Uses a fresh parser per call, freed by the unique_ptr on every return path; user data points
  // at this reader so the static callbacks can reach tree_ and pending_.
  ExpatReading read(const std::string& text) {
    std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(
        XML_ParserCreate(nullptr), XML_ParserFree);
    XML_Parser p = parser.get();
    XML_SetUserData(p, this);
    XML_SetElementHandler(p, start, end);
    XML_SetCharacterDataHandler(p, characters);
    // Comments, instructions and CDATA boundaries only flush, so text on either side never joins
    // into one word: "3<!-- x -->4" yields "'3" and "'4", not "'34".
    XML_SetCommentHandler(p, [](void* self, const XML_Char*) {
      static_cast<ExpatReader*>(self)->flush();
    });
    XML_SetProcessingInstructionHandler(
        p, [](void* self, const XML_Char*, const XML_Char*) {
          static_cast<ExpatReader*>(self)->flush();
        });
    XML_SetCdataSectionHandler(
        p, [](void* self) { static_cast<ExpatReader*>(self)->flush(); },
        [](void* self) { static_cast<ExpatReader*>(self)->flush(); });
    ExpatReading reading;
    // The whole text is passed in one call marked final, so any refusal, including an unclosed
    // construct at the end, is reported by this call.
    reading.accepted =
        XML_Parse(p, text.data(), static_cast<int>(text.size()), 1) ==
        XML_STATUS_OK;
    if (!reading.accepted) {
      reading.error = XML_GetErrorCode(p);
      // The byte index at the error is later used to find the token and the comment that explain
      // the refusal.
      reading.offset = static_cast<size_t>(XML_GetCurrentByteIndex(p));
    }
    // Moving leaves this reader's tree emptied of its contents, so a reader object is meant for
    // one read; examine uses a temporary each time.
    reading.tree = std::move(tree_);
    return reading;
  }

 private:
  // Flushes before recording the tag, so text that precedes a child element comes before it in the
  // tree.
  static void start(void* self, const XML_Char* name,
                    const XML_Char** attributes) {
    ExpatReader* reader = static_cast<ExpatReader*>(self);
    reader->flush();
    reader->tree_.push_back(std::string("<") + name);
    // Expat gives attributes as a null-terminated array of name and value pairs, hence the step of
    // two.
    for (const XML_Char** a = attributes; *a != nullptr; a += 2) {
      reader->tree_.push_back(value(std::string(a[0]) + "=" + a[1]));
    }
  }
  static void end(void* self, const XML_Char*) {
    ExpatReader* reader = static_cast<ExpatReader*>(self);
    reader->flush();
    reader->tree_.push_back(">");
  }
  // Expat may deliver one run of text in several pieces; appending here keeps a word split across
  // pieces whole.
  static void characters(void* self, const XML_Char* text, int length) {
    static_cast<ExpatReader*>(self)->pending_.append(text, length);
  }
  void flush() {
    addWords(pending_, &tree_);
    pending_.clear();
  }

  Tree tree_;
  std::string pending_;
};

// ---- the layout reader

// The bytes of a file read as Latin-1, in UTF-8.
std::string fromLatin1(const std::string& text) {
  // Each byte above 0x7F becomes two UTF-8 bytes: 0xE9 gives 0xC0|3 = 0xC3 and 0x80|0x29 = 0xA9,
  // so "é" matches what expat reports for a Latin-1 file.
  std::string utf8;
  for (const char c : text) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      utf8 += c;
    } else {
      utf8 += static_cast<char>(0xC0 | (b >> 6));
      utf8 += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return utf8;
}

// Writes the element in the same line format as ExpatReader, converting names, values and text
// from Latin-1 only when the file declares it.
void addElement(const TiXmlElement& element, bool latin1, Tree* tree) {
  const auto utf8 = [latin1](const std::string& text) {
    return latin1 ? fromLatin1(text) : text;
  };
  tree->push_back("<" + utf8(element.ValueStr()));
  for (const TiXmlAttribute* a = element.FirstAttribute(); a != nullptr;
       a = a->Next()) {
    tree->push_back(value(utf8(a->NameTStr() + "=" + a->ValueStr())));
  }
  for (const TiXmlNode* node = element.FirstChild(); node != nullptr;
       node = node->NextSibling()) {
    // Only text and element children are recorded; comments and instructions are skipped, as
    // ExpatReader records nothing for them either.
    if (node->ToText() != nullptr) addWords(utf8(node->ValueStr()), tree);
    if (node->ToElement() != nullptr) {
      addElement(*node->ToElement(), latin1, tree);
    }
  }
  tree->push_back(">");
}

// The reader as the program loads a file: LoadFile, with its handling of
// line ends.
Tree readerTree(std::string text, bool latin1, std::string* error) {
  TiXmlDocument document;
  // Reading through a FILE* makes the reader go through LoadFile, the same path as the program,
  // rather than parsing the string directly.
  FILE* input = fmemopen(&text[0], text.size(), "rb");
  document.LoadFile(input);
  std::fclose(input);
  Tree tree;
  // On error the tree stays empty and the description is handed back; examine then reports it.
  if (document.Error()) {
    *error = document.ErrorDesc();
    return tree;
  }
  // Walks every top-level element rather than only the first, so a document with more than one
  // root is compared in full.
  for (const TiXmlElement* root = document.RootElement(); root != nullptr;
       root = root->NextSiblingElement()) {
    addElement(*root, latin1, &tree);
  }
  return tree;
}

// ---- the kinds of disagreement

// A value the declaration gives, as written; empty for none.
std::string declared(const std::string& text, const std::string& name) {
  // Skips a UTF-8 byte-order mark, so the declaration is still found behind it.
  const size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  // Requires "<?xml " followed by a space at the very start, so "<?xml-stylesheet encoding=...?>"
  // declares no encoding here.
  if (text.compare(start, 6, "<?xml ") != 0) return "";
  const size_t end = text.find("?>", start);
  const size_t at = text.find(name, start);
  // The name must appear before the closing "?>"; a later "encoding" in the document does not
  // count.
  if (at == std::string::npos || at > end) return "";
  const size_t open = text.find_first_of("\"'", at);
  if (open > end) return "";
  // Closes with the same quote character that opened the value: in version = "1.0" encoding =
  // 'UTF-8' the encoding is UTF-8.
  const size_t close = text.find(text[open], open + 1);
  if (close > end) return "";
  return text.substr(open + 1, close - open - 1);
}

// Lower-cased, so callers compare against "iso-8859-1" and "us-ascii" without regard to case.
std::string declaredEncoding(const std::string& text) {
  return lower(declared(text, "encoding"));
}

// The length of the well-formed UTF-8 character at the position (no
// surrogates, nothing above U+10FFFF), 0 for none.
size_t utf8Length(const std::string& text, size_t at) {
  // Positions past the end read as 0, which is never a continuation byte, so a sequence cut off by
  // the end of the text counts as no character.
  const auto byte = [&](size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
  };
  const unsigned c = byte(at);
  if (c < 0x80) return 1;
  // Lead bytes 0x80 to 0xC1 and above 0xF4 give length 0; this excludes continuation bytes,
  // two-byte overlong forms and lead bytes that can only start code points above U+10FFFF.
  const size_t length = c >= 0xC2 && c <= 0xDF   ? 2
                        : c >= 0xE0 && c <= 0xEF ? 3
                        : c >= 0xF0 && c <= 0xF4 ? 4
                                                 : 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  }
  // The second byte rules out the remaining overlong forms, surrogates and values past U+10FFFF:
  // "\xED\xA0\x80" passes the continuation test but is refused because 0xED is followed by 0xA0.
  const unsigned second = byte(at + 1);
  if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second >= 0xA0) ||
      (c == 0xF0 && second < 0x90) || (c == 0xF4 && second >= 0x90)) {
    return 0;
  }
  return length;
}

// The token of markup or text at the position: up to the next delimiter.
std::string tokenAt(const std::string& text, size_t at) {
  // The search starts after the first byte, so a delimiter at the position itself is kept: at the
  // "<" of "<a x=" the token is "<a".
  const size_t end = text.find_first_of("<>\"'= \t\r\n", at + 1);
  return text.substr(at, end == std::string::npos ? end : end - at);
}

bool holdsByteAbove7F(const std::string& text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

// Stops at the first position where no well-formed character begins; an empty text counts as
// UTF-8.
bool isUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const size_t n = utf8Length(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Whether the position lies in a comment, closed at its first "-->", that
// holds "--" but no "<!--".
bool inCommentWithHyphens(const std::string& text, size_t at) {
  // Walks the comments in order, each closed at its first "-->", until one reaches the position; a
  // "<!--" with no "-->" after it ends the search with false.
  for (size_t open = text.find("<!--"); open != std::string::npos;) {
    const size_t close = text.find("-->", open + 4);
    if (close == std::string::npos || open > at) return false;
    // The position counts as inside while it lies on or before the ">" of "-->".
    if (at <= close + 2) {
      // The body runs up to and including the first hyphen of "-->", so "<!-- x --->" keeps the
      // "--" before ">" and counts as holding hyphens.
      const std::string body = text.substr(open + 4, close + 1 - open - 4);
      return body.find("--") != std::string::npos &&
             body.find("<!--") == std::string::npos;
    }
    // The next comment is searched for only after this one's ">", so "<!--" inside a comment does
    // not open another.
    open = text.find("<!--", close + 3);
  }
  return false;
}

// Expat refuses what the check accepts.
Kind acceptedByTheCheckAlone(const std::string& text,
                             const ExpatReading& expat) {
  // Tests the kinds in a fixed order, and the first match wins: encoding problems come first,
  // since they make expat refuse the text at its start, before any comment or token.
  const std::string encoding = declaredEncoding(text);
  if (expat.error == XML_ERROR_UNKNOWN_ENCODING ||
      (encoding == "us-ascii" && holdsByteAbove7F(text))) {
    return Kind::kEncodingName;
  }
  // Checked before the token tests, so a comment holding both "--" and high bytes counts as the
  // hyphen kind.
  if (inCommentWithHyphens(text, expat.offset)) return Kind::kHyphensInComment;
  if (expat.error == XML_ERROR_PUBLICID) return Kind::kDoctypeIdentifiers;
  const std::string token = tokenAt(text, expat.offset);
  // In a declared Latin-1 file every byte is a character, so malformed UTF-8 explains nothing
  // there.
  if (encoding != "iso-8859-1" && !isUtf8(token)) return Kind::kNotUtf8;
  if (holdsByteAbove7F(token) && expat.error == XML_ERROR_INVALID_TOKEN) {
    return Kind::kNameCharacters;
  }
  return Kind::kUnexplained;
}

bool says(const QovXmlFault& fault, const char* part) {
  return fault.reason.find(part) != std::string::npos;
}

// The check refuses what expat accepts: its reason names the kind.
Kind refusedByTheCheckAlone(const std::string& text,
                            const QovXmlFault& fault) {
  // Depth is reported as a flag rather than in the reason text, so it is tested first.
  if (fault.tooDeep) return Kind::kTooDeep;
  // Only a malformed declaration whose version does not begin "1." is this kind; "1.1" falls
  // through to the reason table.
  if (says(fault, "malformed XML declaration") &&
      declared(text, "version").compare(0, 2, "1.") != 0) {
    return Kind::kVersionBeyondOne;
  }
  // Each entry is a fragment of the check's reason text; these must stay in step with the messages
  // qovCheckXmlText writes, or the disagreement becomes unexplained.
  const std::pair<const char*, Kind> reasons[] = {
      {"the layout reader ends it at its first \">\"",
       Kind::kBracketInInstructionOrDoctype},
      {"stands for a character above U+007F, which the layout reader",
       Kind::kReferenceAsSingleByte},
      {"stands for a character above U+00FF, which the layout reader",
       Kind::kReferenceAsSingleByte},
      {"the file is UTF-16", Kind::kUtf16},
      {"byte-order mark but declares",
       Kind::kByteOrderMarkAgainstDeclaration},
      {"(an internal subset)", Kind::kInternalSubset},
      {"attributes, far more than any element", Kind::kTooManyAttributes},
      {"begins with \":\"", Kind::kColonName},
      {"\" is unknown; XML knows", Kind::kEntityOfAnOuterDtd},
  };
  // Entries are tried in order and the first fragment found decides the kind.
  for (const auto& reason : reasons) {
    if (says(fault, reason.first)) return reason.second;
  }
  return Kind::kUnexplained;
}

// ---- the variants

struct Edit {
  // Replaces the first occurrence of from with to; the test fails if from is absent.
  std::string from;
  std::string to;
};

// Edits are applied in their listed order, each to the result of the one before.
struct Variant {
  std::string name;
  std::vector<Edit> edits;
  // Applied to the whole text after the edits.
  std::string (*transform)(const std::string&) = nullptr;
};

// Puts a carriage return before each line feed, so "a\nb" becomes "a\r\nb"; a lone "\r" already in
// the text is left as it is.
std::string crLf(const std::string& text) {
  std::string crlf;
  for (const char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

// In UTF-16LE behind its byte-order mark (the text is ASCII).
std::string utf16(const std::string& text) {
  // Each byte is followed by a zero byte, which is UTF-16LE only for ASCII text: "<a" becomes FF
  // FE 3C 00 61 00.
  std::string wide = "\xFF\xFE";
  for (const char c : text) {
    wide += c;
    wide += '\0';
  }
  return wide;
}

// Anchors that each layout must contain; the helpers below insert around or replace them.
const std::string kText = "<sigma>3</sigma>";
const std::string kValue = "name=\"kwpm\"";
const std::string kSolver = "<solver accuracy=\"1e-6\"/>";
const std::string kRootTag = "<layout version=\"0.2\">";

// Replaces the text of the sigma element, keeping its tags.
Edit inText(const std::string& text) {
  return {kText, "<sigma>" + text + "</sigma>"};
}
Edit inValue(const std::string& text) {
  return {kValue, "name=\"" + text + "\""};
}
// Inserts markup just before the solver element, inside the root.
Edit inContent(const std::string& markup) {
  return {kSolver, markup + kSolver};
}
// Inserts markup before the root's start tag, after any declaration.
Edit beforeRoot(const std::string& markup) {
  return {kRootTag, markup + kRootTag};
}
// Replaces the declaration; an empty head removes it.
Edit asDeclaration(const std::string& head) { return {kDeclaration, head}; }
Edit asSolverTag(const std::string& tag) { return {kSolver, tag}; }

std::string many(const std::string& part, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += part;
  return text;
}

// Gives n distinct attributes: attributes(2) is ` a0="1" a1="1"`.
std::string attributes(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += " a" + std::to_string(i) + "=\"1\"";
  return text;
}

// Built afresh on each call; the test calls it once per layout.
std::vector<Variant> variants() {
  const std::string latin1 =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
  const std::string noDeclaration;
  std::vector<Variant> v = {
      {"Unchanged", {}},
      // Entities and references.
      {"PredefinedEntities", {inText("&lt;&gt;&amp;&quot;&apos;")}},
      {"PredefinedEntitiesInValue", {inValue("&lt;&gt;&amp;&quot;&apos;")}},
      {"BareAmpersand", {inText("3 & 4")}},
      {"BareAmpersandInValue", {inValue("a&b")}},
      {"AmpersandWithoutSemicolon", {inText("&amp")}},
      {"UnknownEntity", {inText("&foo;")}},
      {"UnknownEntityWithAnOuterDtd",
       {beforeRoot("<!DOCTYPE layout SYSTEM \"layout.dtd\">"),
        inText("&foo;")}},
      {"DecimalReferences", {inText("&#65;&#0066;&#x43;&#x00044;")}},
      {"WhiteSpaceReferences", {inText("a&#32;&#9;b&#xA;c"),
                                inValue("&#9;x&#xD;&#xA;")}},
      {"ReferenceAboveAsciiInUtf8", {inText("&#233;&#x20AC;&#x1F41F;")}},
      {"ReferenceAboveAsciiInValue", {inValue("&#181;g")}},
      {"ReferenceAboveAsciiUndeclared",
       {asDeclaration(noDeclaration), inText("&#181;g")}},
      {"ReferenceAboveAsciiInLatin1",
       {asDeclaration(latin1), inText("&#233;")}},
      {"ReferenceAboveLatin1InLatin1",
       {asDeclaration(latin1), inText("&#x20AC;")}},
      {"NulReference", {inText("&#0;")}},
      {"SurrogateReference", {inText("&#xD800;")}},
      {"ReferenceAboveUnicode", {inText("&#x110000;")}},
      {"NonCharacterReference", {inText("&#xFFFE;")}},
      {"ControlReference", {inText("&#x1B;")}},
      {"UpperCaseX", {inText("&#X41;")}},
      {"ReferenceWithoutDigits", {inText("&#;")}},
      {"ReferenceWithoutSemicolon", {inText("&#65 ")}},
      // Comments.
      {"CommentInText", {inText("3<!-- x -->4")}},
      {"EmptyComment", {inContent("<!---->")}},
      {"HyphensInComment", {inContent("<!-- prog --fast -->")}},
      {"CommentEndingInThreeHyphens", {inContent("<!-- x --->")}},
      {"CommentLeftOpen", {inContent("<!-- x ")}},
      {"CommentOpeningAnother", {inContent("<!-- x <!-- y -->")}},
      {"CommentNeverClosed", {{"</layout>", "<!-- </layout>"}}},
      {"ShortComment", {inContent("<!- x ->")}},
      {"MarkupInComment", {inContent("<!-- <a> & <![CDATA[ -->")}},
      // CDATA.
      {"Cdata", {inText("<![CDATA[3 < 4 && x]]>")}},
      {"CdataBetweenText", {inText("3<![CDATA[ & ]]>4")}},
      {"EmptyCdata", {inText("<![CDATA[]]>")}},
      {"CdataEndInText", {inText("3 ]]> 4")}},
      {"CdataNotClosed", {inText("<![CDATA[3")}},
      {"LowerCaseCdata", {inText("<![cdata[3]]>")}},
      {"CdataOutsideTheRoot", {{"</layout>", "</layout><![CDATA[x]]>"}}},
      // Processing instructions.
      {"Instruction", {inContent("<?editor fold?>")}},
      {"InstructionBeforeRoot", {beforeRoot("<?editor fold=\"yes\"?>")}},
      {"InstructionWithQuestionMarks", {inContent("<?p a ? b ?>")}},
      {"BracketInInstruction", {inContent("<?p a > b?>")}},
      {"InstructionNotClosed", {inContent("<?p a ")}},
      {"InstructionWithoutName", {inContent("<? a?>")}},
      {"InstructionNameRunsIntoData", {inContent("<?p>x?>")}},
      {"InstructionNamedXmlLater", {inContent("<?xml version=\"1.0\"?>")}},
      {"InstructionNamedXmlInCapitals", {inContent("<?XML x?>")}},
      {"StylesheetBeforeRoot",
       {beforeRoot("<?xml-stylesheet href=\"a.xsl\" type=\"text/xsl\"?>")}},
      {"StylesheetWithoutDeclaration",
       {asDeclaration("<?xml-stylesheet href=\"a.xsl\"?>"),
        inText("&#233;")}},
      {"StylesheetNamingAnEncoding",
       {asDeclaration("<?xml-stylesheet encoding=\"ISO-8859-1\"?>"),
        {"<column>Pw</column>", "<column>&#x150;w</column>"}}},
      {"StylesheetNamingAnEncodingWithAscii",
       {asDeclaration("<?xml-stylesheet encoding=\"ISO-8859-1\"?>"),
        inText("&#65;")}},
      // Declarations and encodings.
      {"NoDeclaration", {asDeclaration(noDeclaration)}},
      {"MinimalDeclaration", {asDeclaration("<?xml version='1.0'?>")}},
      {"FullDeclaration",
       {asDeclaration("<?xml version=\"1.0\" encoding=\"utf-8\" "
                      "standalone=\"yes\" ?>")}},
      {"DeclarationSpacedAroundEquals",
       {asDeclaration("<?xml version = \"1.0\" encoding = 'UTF-8'?>")}},
      {"VersionOnePointOne", {asDeclaration("<?xml version=\"1.1\"?>")}},
      {"VersionTwo", {asDeclaration("<?xml version=\"2.0\"?>")}},
      {"DeclarationWithoutVersion",
       {asDeclaration("<?xml encoding=\"UTF-8\"?>")}},
      {"StandaloneBeforeEncoding",
       {asDeclaration("<?xml version=\"1.0\" standalone=\"no\" "
                      "encoding=\"UTF-8\"?>")}},
      {"BadStandalone",
       {asDeclaration("<?xml version=\"1.0\" standalone=\"maybe\"?>")}},
      {"DeclarationAfterSpace", {asDeclaration(" " + kDeclaration)}},
      {"DeclarationInCapitals",
       {asDeclaration("<?XML version=\"1.0\"?>")}},
      {"ByteOrderMark", {asDeclaration("\xEF\xBB\xBF" + kDeclaration)}},
      {"ByteOrderMarkAlone", {asDeclaration("\xEF\xBB\xBF")}},
      {"ByteOrderMarkAgainstLatin1",
       {asDeclaration("\xEF\xBB\xBF" + latin1)}},
      {"Utf16ByteOrderMark", {asDeclaration("\xFF\xFE")}},
      {"Utf16",
       {asDeclaration("<?xml version=\"1.0\" encoding=\"UTF-16\"?>")},
       utf16},
      {"Latin1Bytes", {asDeclaration(latin1), inText("\xB5g \xE9"),
                       inValue("k\xE9")}},
      {"Latin1InCapitalsAndLower",
       {asDeclaration("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>"),
        inText("\xE9")}},
      {"Utf8Alias", {asDeclaration("<?xml version=\"1.0\" encoding=\"utf8\"?>"),
                     inText("\xC3\xA9")}},
      {"UsAscii",
       {asDeclaration("<?xml version=\"1.0\" encoding=\"US-ASCII\"?>")}},
      {"UsAsciiWithHighBytes",
       {asDeclaration("<?xml version=\"1.0\" encoding=\"US-ASCII\"?>"),
        inText("\xE9")}},
      {"UnknownEncoding",
       {asDeclaration("<?xml version=\"1.0\" encoding=\"windows-1252\"?>"),
        inText("\x80")}},
      {"BadEncodingName",
       {asDeclaration("<?xml version=\"1.0\" encoding=\"-x\"?>")}},
      // DOCTYPEs.
      {"Doctype", {beforeRoot("<!DOCTYPE layout>\n")}},
      {"DoctypeSystem", {beforeRoot("<!DOCTYPE layout SYSTEM \"l.dtd\">")}},
      {"DoctypePublic",
       {beforeRoot("<!DOCTYPE layout PUBLIC \"-//q//l\" 'l.dtd'>")}},
      {"DoctypePublicWithOddCharacters",
       {beforeRoot("<!DOCTYPE layout PUBLIC \"{x}\" 'l.dtd'>")}},
      {"DoctypeEmptySubset", {beforeRoot("<!DOCTYPE layout [ ]>")}},
      {"DoctypeInternalSubset",
       {beforeRoot("<!DOCTYPE layout [<!ENTITY p \"pond\">]>"),
        inText("&p;")}},
      {"DoctypeSubsetHidingElements",
       {beforeRoot("<!DOCTYPE layout [<!ELEMENT a ANY>]>")}},
      {"BracketInDoctypeLiteral",
       {beforeRoot("<!DOCTYPE layout SYSTEM \"a>b.dtd\">")}},
      {"DoctypeInsideRoot", {inContent("<!DOCTYPE layout>")}},
      {"TwoDoctypes",
       {beforeRoot("<!DOCTYPE layout><!DOCTYPE layout>")}},
      {"DoctypeInLowerCase", {beforeRoot("<!doctype layout>")}},
      {"DoctypeWithoutName", {beforeRoot("<!DOCTYPE >")}},
      {"UnknownDeclaration", {inContent("<!ELEMENT a ANY>")}},
      // Attributes.
      {"SingleQuotes", {asSolverTag("<solver accuracy='1e-6'/>")}},
      {"QuotesInValues",
       {asSolverTag("<solver accuracy='1e-6' a='say \"hi\"' b=\"it's\"/>")}},
      {"BracketsInValue", {inValue("a > b ]]>")}},
      {"LessThanInValue", {inValue("a<b")}},
      {"SpacesAroundEquals",
       {asSolverTag("<solver\n accuracy = \"1e-6\"\t/>")}},
      {"LineEndsInValue", {inValue("kw\r\npm\tx\ny")}},
      {"UnquotedValue", {asSolverTag("<solver accuracy=1e-6/>")}},
      {"AttributeWithoutValue", {asSolverTag("<solver accuracy/>")}},
      {"AttributeTwice",
       {asSolverTag("<solver accuracy=\"1\" accuracy=\"2\"/>")}},
      {"AttributesRunTogether",
       {asSolverTag("<solver accuracy=\"1\"a=\"2\"/>")}},
      {"ValueNotClosed", {asSolverTag("<solver accuracy=\"1/>")}},
      {"ReservedAttributes",
       {asSolverTag("<solver accuracy=\"1\" xml:lang=\"en\" xmlns:q=\"u\" "
                    "q:x=\"1\"/>")}},
      {"SixtyFourAttributes", {asSolverTag("<solver" + attributes(64) + "/>")}},
      {"SixtyFiveAttributes", {asSolverTag("<solver" + attributes(65) + "/>")}},
      // Names.
      {"NameCharacters",
       {asSolverTag("<s-o.l_v:e9r a-b.c_d:e=\"1\"></s-o.l_v:e9r >")}},
      {"NameStartingWithUnderscore", {asSolverTag("<_solver _a=\"1\"/>")}},
      {"NameStartingWithColon", {asSolverTag("<:solver/>")}},
      {"AttributeStartingWithColon", {asSolverTag("<solver :a=\"1\"/>")}},
      {"NameStartingWithDigit", {asSolverTag("<1solver/>")}},
      {"NameStartingWithHyphen", {asSolverTag("<-solver/>")}},
      {"NonAsciiNames",
       {asSolverTag("<\xC3\xA9t\xC3\xA9 \xC2\xB5=\"1\"/>")}},
      {"NonNameCharacterInName", {asSolverTag("<a\xC3\x97" "b/>")}},
      {"NonNameCharacterStartingName", {asSolverTag("<\xC2\xB7x/>")}},
      {"Latin1Name", {asDeclaration(latin1), asSolverTag("<\xE9t\xE9/>")}},
      {"DelInName", {asSolverTag("<a\x7F/>")}},
      {"MismatchedEndTag", {asSolverTag("<a></b>")}},
      {"EndTagWithSpace", {asSolverTag("<a></a \n>")}},
      {"EndTagWithAttribute", {asSolverTag("<a></a x=\"1\">")}},
      {"SpaceAfterBracket", {asSolverTag("< a/>")}},
      // Bytes that are not UTF-8 and characters XML does not allow.
      {"RawUtf8", {inText("\xE2\x82\xAC \xF0\x9F\x90\x9F"),
                   inValue("\xC2\xB5g")}},
      {"LoneContinuationByte", {inText("\x80")}},
      {"LeadByteBeforeEndTag", {inText("\xE9")}},
      {"LeadByteBeforeQuote", {inValue("\xE2")}},
      {"OverlongEncoding", {inText("\xC0\xAF")}},
      {"EncodedSurrogate", {inText("\xED\xA0\x80")}},
      {"AboveUnicode", {inText("\xF4\x90\x80\x80")}},
      {"ByteF8", {inText("\xF8")}},
      {"HighBytesInComment", {inContent("<!-- \xE9\xFF -->")}},
      {"HighBytesInInstruction", {inContent("<?p \xE9?>")}},
      {"HighBytesInCdata", {inText("<![CDATA[\xE9\xFF]]>")}},
      {"HighBytesUndeclared",
       {asDeclaration(noDeclaration), inText("\xE9"), inValue("\xB5")}},
      {"RawNonCharacter", {inText("\xEF\xBF\xBF")}},
      {"RawNonCharacterFDD0", {inText("\xEF\xB7\x90")}},
      {"C1Controls", {inText("\xC2\x80\xC2\x9F")}},
      {"ControlCharacter", {inText("\x01")}},
      {"NulByte", {inText(std::string(1, '\0'))}},
      {"Del", {inText("\x7F")}},
      {"FormFeedInComment", {inContent("<!-- \x0C -->")}},
      // Structure and unclosed constructs.
      {"TextBeforeRoot", {beforeRoot("x")}},
      {"TextAfterRoot", {{"</layout>", "</layout>x"}}},
      {"SecondRoot", {{"</layout>", "</layout><layout/>"}}},
      {"ElementNotClosed", {inContent("<a>")}},
      {"EndTagClosingNothing", {{"</layout>", "</layout></layout>"}}},
      {"TagNotClosed", {{"</layout>", "<a x=\"1\"</layout>"}}},
      {"FileCutInATag", {{"</layout>", "</lay"}}},
      {"BareLessThan", {inText("3 < 4")}},
      {"BracketsInText", {inText("3 > 2 ]] ]>")}},
      {"DeepButWithinTheLimit",
       {inContent(many("<a>", 999) + many("</a>", 999))}},
      {"BeyondTheLimit", {inContent(many("<a>", 1000) + many("</a>", 1000))}},
      {"CrLfLineEnds", {inText("3\r4"), inValue("a\rb")}, crLf},
  };
  return v;
}

// The deepest nesting of elements in the tree.
size_t deepest(const Tree& tree) {
  // Only lines starting with "<" open and ">" close; word lines start with "'" and attribute lines
  // with "@", so they leave the level alone: "<a", "<b", ">", ">" gives 2.
  size_t level = 0;
  size_t deepest = 0;
  for (const std::string& line : tree) {
    if (line[0] == '<') deepest = std::max(deepest, ++level);
    if (line[0] == '>') --level;
  }
  return deepest;
}

// Runs one variant; returns what is wrong with it, or nothing.
std::string examine(const std::string& text, Kind* kind) {
  // Both parsers see the same bytes, so the check's verdict and depth can be set against expat's.
  QovXmlFault fault;
  size_t depth = 0;
  const bool checked = qovCheckXmlText(text, kLimits, &fault, &depth);
  const ExpatReading expat = ExpatReader().read(text);
  *kind = Kind::kAgree;
  // A disagreement whose kind is documented counts as agreement here; only an unexplained one is
  // reported, with expat's error, byte offset and the token there.
  if (checked && !expat.accepted) {
    *kind = acceptedByTheCheckAlone(text, expat);
    if (*kind == Kind::kUnexplained) {
      return std::string("expat refuses: ") + XML_ErrorString(expat.error) +
             " at byte " + std::to_string(expat.offset) + " (\"" +
             tokenAt(text, expat.offset) + "\")";
    }
  }
  // For this direction the check's own reason text decides the kind.
  if (!checked && expat.accepted) {
    *kind = refusedByTheCheckAlone(text, fault);
    if (*kind == Kind::kUnexplained) {
      return "the check refuses: " + std::to_string(fault.line) + ":" +
             std::to_string(fault.column) + " " + fault.reason;
    }
  }
  // Trees are compared only when both accept; a shared refusal, or an explained disagreement, ends
  // the run here with no fault.
  if (!checked || !expat.accepted) return "";
  std::string error;
  const Tree reader =
      readerTree(text, declaredEncoding(text) == "iso-8859-1", &error);
  if (!error.empty()) return "the reader fails: " + error;
  // The depth the check reports must equal the deepest nesting in expat's tree, root included.
  if (depth != deepest(expat.tree)) {
    return "the check finds " + std::to_string(depth) + " levels, expat " +
           std::to_string(deepest(expat.tree));
  }
  if (reader != expat.tree) {
    // Finds the first differing line; if one tree is a prefix of the other, "nothing" stands for
    // the side that ran out.
    size_t i = 0;
    while (i < reader.size() && i < expat.tree.size() &&
           reader[i] == expat.tree[i]) {
      ++i;
    }
    return "the reader builds " +
           (i < reader.size() ? reader[i] : std::string("nothing")) +
           " where expat reports " +
           (i < expat.tree.size() ? expat.tree[i] : std::string("nothing"));
  }
  return "";
}

TEST(XmlCheckAgainstExpat, DisagreesOnlyAsDocumentedAndReadsAlike) {
  // Counts how many variants fall into each kind, across all layouts.
  std::map<Kind, int> kinds;
  int count = 0;
  for (const char* layout : kLayouts) {
    const std::string original = readFile(kExamples + layout);
    // Each variant's edits assume this declaration; without it the asDeclaration edits could not
    // apply.
    ASSERT_NE(original.find(kDeclaration), std::string::npos) << layout;
    for (const Variant& variant : variants()) {
      std::string text = original;
      bool applied = true;
      for (const Edit& edit : variant.edits) {
        // Once an edit fails, the remaining edits are skipped, and the assertion names the layout
        // and variant.
        applied = applied && replaceFirst(&text, edit.from, edit.to);
      }
      ASSERT_TRUE(applied) << layout << " " << variant.name;
      // The transform runs after all edits, so the UTF-16 and CRLF variants convert the text as
      // already edited.
      if (variant.transform != nullptr) text = variant.transform(text);
      Kind kind = Kind::kAgree;
      const std::string fault = examine(text, &kind);
      EXPECT_EQ(fault, "") << layout << ", variant " << variant.name;
      // Counted even when a fault was reported, so the coverage check reflects every variant that
      // ran.
      ++kinds[kind];
      ++count;
    }
  }
  // The variants reach every documented kind.
  for (int k = static_cast<int>(Kind::kHyphensInComment);
       k < static_cast<int>(Kind::kUnexplained); ++k) {
    // Relies on the enum order: every enumerator from kHyphensInComment up to, but not including,
    // kUnexplained must have appeared at least once.
    EXPECT_GT(kinds[static_cast<Kind>(k)], 0)
        << "no variant shows " << kindName(static_cast<Kind>(k));
  }
  // Guards against a run in which no variant was examined at all.
  EXPECT_GT(count, 0);
}

}  // namespace
