// The well-formedness check of layout files: XML 1.0 that the XML reader
// reads as written passes, and each fault is refused with its line, column
// and reason, in time proportional to the text.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "case_name.h"
#include "xmlwellformed.h"

namespace {

// A tag may hold exactly this many attributes: AsManyAttributesAsAllowed passes with 8,
// TooManyAttributes fails with 9, and its reason spells out the number 8.
const size_t kMaxAttributes = 8;
// Kept small so a depth case fits in one line: four levels pass, and an element at the fifth is
// refused at its "<".
const size_t kMaxDepth = 4;
// Fields are the attribute limit, then the depth limit, the same order as the limits built in the
// timing test.
const QovXmlLimits kLimits = {kMaxAttributes, kMaxDepth};

// Builds `times` copies of `part`; reserving first keeps this linear when the timing test asks for
// millions of copies.
std::string repeated(const std::string& part, size_t times) {
  std::string text;
  text.reserve(part.size() * times);
  for (size_t i = 0; i < times; ++i) text += part;
  return text;
}

// n attributes a0="1" a1="1" ...
std::string attributes(size_t n) {
  // With a one-digit index each attribute is seven characters, a space plus a0="1", which the
  // expected column of TooManyAttributes relies on; distinct names keep the duplicate-attribute
  // fault out of the way.
  std::string text;
  for (size_t i = 0; i < n; ++i) text += " a" + std::to_string(i) + "=\"1\"";
  return text;
}

// A text the check must accept and the reader must parse.
struct WellFormedCase {
  const char* name;
  std::string text;
};

// Google Test prints the parameter through this, so output shows the case name instead of raw
// bytes such as a byte-order mark.
void PrintTo(const WellFormedCase& c, std::ostream* out) { *out << c.name; }

// Has no members; it exists to bind the parameter type for TEST_P.
class XmlWellFormed : public testing::TestWithParam<WellFormedCase> {};

// Passes the check, and the reader reads it without an error.
TEST_P(XmlWellFormed, PassesAndTheReaderReadsIt) {
  // The check runs first and reports where it failed, then the same text goes to TinyXML, so every
  // text accepted here must also be read without error and yield a root element.
  const std::string& text = GetParam().text;
  QovXmlFault fault;
  EXPECT_TRUE(qovCheckXmlText(text, kLimits, &fault))
      << fault.line << ":" << fault.column << " " << fault.reason;
  TiXmlDocument document;
  document.Parse(text.c_str());
  EXPECT_FALSE(document.Error()) << document.ErrorDesc();
  EXPECT_NE(document.RootElement(), nullptr);
}

// These texts mark what must not be refused: declarations with and without encoding, a byte-order
// mark, comments holding "--", CDATA, processing instructions, a DOCTYPE without declarations in [
// ], references, and the exact attribute limit. HighBytesWithoutDeclarationAreTheReaders passes
// lone high bytes when neither declaration nor byte-order mark is present, unlike
// LeadByteBeforeAnEndTag below.
INSTANTIATE_TEST_SUITE_P(
    Pieces, XmlWellFormed,
    testing::Values(
        WellFormedCase{"EmptyRoot", "<layout/>"},
        WellFormedCase{"Declaration",
                       "<?xml version=\"1.0\"?>\n<layout version=\"0.2\"/>\n"},
        WellFormedCase{"FullDeclaration",
                       "<?xml version='1.0' encoding='utf-8' "
                       "standalone='yes' ?>\r\n<a/>"},
        WellFormedCase{"DeclarationSpacedAroundEquals",
                       "<?xml version = \"1.1\"  encoding =\"UTF8\"?><a/>"},
        WellFormedCase{"ByteOrderMark", "\xEF\xBB\xBF<a/>"},
        WellFormedCase{"ByteOrderMarkAndDeclaration",
                       "\xEF\xBB\xBF<?xml version=\"1.0\" "
                       "encoding=\"UTF-8\"?><a>&#x20AC;</a>"},
        WellFormedCase{"Latin1DeclaredWithItsBytesAndReferences",
                       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
                       "<a x=\"\xB5g &#233;\">\xE9</a>"},
        WellFormedCase{"Comments",
                       "<!-- before --><a><!-- in <b> & -->x<!----></a>\n"
                       "<!-- after -->\n"},
        WellFormedCase{"DoubleHyphenInComment",
                       "<a><!-- python3 x.py --fast --></a>"},
        WellFormedCase{"Cdata", "<a><![CDATA[x < y && ]] z]]></a>"},
        WellFormedCase{"EmptyCdata", "<a><![CDATA[]]></a>"},
        WellFormedCase{"ProcessingInstructions",
                       "<?editor fold?><a><?p?><?q data with ? marks?></a>"
                       "<?r?>"},
        WellFormedCase{"StylesheetInstruction",
                       "<?xml-stylesheet href=\"layout.xsl\" "
                       "type=\"text/xsl\"?>\n<a>&#233;</a>"},
        WellFormedCase{"InstructionNamingAnEncodingWithAsciiReferences",
                       "<?xml-stylesheet encoding=\"ISO-8859-1\"?>"
                       "<a x=\"&#65;\xC3\xA9\">&#x7F;</a>"},
        WellFormedCase{"InstructionAfterTheDeclarationChangesNothing",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                       "<?xml-stylesheet encoding=\"ISO-8859-1\"?>"
                       "<column>&#x150;w</column>"},
        WellFormedCase{"PlainDoctype", "<!DOCTYPE layout>\n<layout/>"},
        WellFormedCase{"DoctypeWithSystemId",
                       "<?xml version=\"1.0\"?>\n"
                       "<!DOCTYPE layout SYSTEM \"layout.dtd\">\n<layout/>"},
        WellFormedCase{"DoctypeWithPublicId",
                       "<!DOCTYPE layout PUBLIC '-//qov//layout' "
                       "'layout.dtd' [ ]><layout/>"},
        WellFormedCase{"PredefinedEntities",
                       "<a x=\"&lt;&gt;&amp;&quot;&apos;\">&lt;b&gt; &amp; "
                       "&quot;&apos;</a>"},
        WellFormedCase{"CharacterReferences",
                       "<?xml version=\"1.0\"?><a x=\"&#9;&#xA;&#xd;&#32;\">"
                       "&#x10FFFF;&#xE000;&#xFFFD;&#xD7FF;&#0000000065;"
                       "&#x00000000000041;</a>"},
        WellFormedCase{"AsciiReferencesWithoutDeclaration",
                       "<a>&#38;&#x3C;&#127;</a>"},
        WellFormedCase{"BracketsAndQuotesInValuesAndText",
                       "<a x='say \"hi\" > there' y=\"it's\">1 > 0 ]] ]></a>"},
        WellFormedCase{"ReservedAndNamespaceAttributes",
                       "<layout xmlns=\"urn:q\" xmlns:xsi=\"urn:x\" "
                       "xsi:type=\"t\" xml:lang=\"en\"><a xml:space="
                       "\"preserve\"/></layout>"},
        WellFormedCase{"NameCharacters",
                       "<particle-swarm a.b=\"1\" _c9=\"2\" d:e=\"3\">"
                       "<x1/></particle-swarm >"},
        WellFormedCase{"SpacesInTags", "<a\n  x = \"1\"\t y='2'\r\n/>"},
        WellFormedCase{"RawUtf8WithoutDeclaration",
                       "<a x=\"\xC2\xB5g\">\xE2\x82\xAC \xF0\x9F\x90\x9F</a>"},
        WellFormedCase{"HighBytesWithoutDeclarationAreTheReaders",
                       "<a x=\"\xB5g\">\xE9</a>"},
        WellFormedCase{"BytesTheReaderCopiesInUtf8",
                       "\xEF\xBB\xBF<a x=\"\x80\xC0\xAF\xF5\">\xED\xA0\x80"
                       "\xF4\x90\x80\x80 \xB5g<!-- \xE9 --><![CDATA[\xE9]]>"
                       "<n\xE9/><?p \xE9?></a>"},
        WellFormedCase{"C1ControlsInUtf8",
                       "<?xml version=\"1.0\"?><a>\xC2\x80\xC2\x9F</a>"},
        WellFormedCase{"NonAsciiNames",
                       "<?xml version=\"1.0\"?><\xC3\xA9t\xC3\xA9 "
                       "\xC2\xB5=\"1\"/>"},
        WellFormedCase{"AsManyAttributesAsAllowed",
                       "<a" + attributes(kMaxAttributes) + "/>"},
        WellFormedCase{"WhiteSpaceAroundTheRoot", " \r\n\t<a>\n</a>\n\n"}),
    qovtest::CaseName());

// A text the check refuses, with the expected line and column, both counted from 1 (an empty text
// gives 1:1), and the exact reason.
struct FaultCase {
  const char* name;
  std::string text;
  size_t line;
  size_t column;
  std::string reason;
};

// Prints only the name, as for the other parameter types.
void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class XmlFault : public testing::TestWithParam<FaultCase> {};

// ASSERT stops the case if the check passes, so fields of an unfilled fault are never compared;
// tooDeep must stay false because these are not depth faults, which XmlDepth covers.
TEST_P(XmlFault, IsRefusedWithItsPlaceAndReason) {
  const FaultCase& c = GetParam();
  QovXmlFault fault;
  ASSERT_FALSE(qovCheckXmlText(c.text, kLimits, &fault));
  EXPECT_EQ(fault.line, c.line);
  EXPECT_EQ(fault.column, c.column);
  EXPECT_EQ(fault.reason, c.reason);
  EXPECT_FALSE(fault.tooDeep);
}

// Reason for an "&" that begins no reference: alone, as "&amp" without ";", or as "&;". The column
// is the "&": in "<sigma>3&</sigma>", "<sigma>" fills columns 1 to 7, "3" is 8 and "&" is 9.
const std::string kBareAmpersand =
    "a bare \"&\"; write \"&amp;\" for the character itself";
// Reason for a "<" followed by no name start: a space, a digit or the DEL byte. The column is the
// "<", as 6 in "<a>1 < 2</a>"; a "<" inside an attribute value gets its own reason naming the
// attribute.
const std::string kBareBracket =
    "a bare \"<\"; write \"&lt;\" for the character itself";
// Follows the quoted text read up to where the reference went wrong: "&#X" for an upper-case X,
// "&#12a" for a letter among decimal digits, "&#x;" for no digits.
const std::string kNotAReference =
    " is no character reference; one is \"&#\" and decimal digits or \"&#x\" "
    "and hex digits, then \";\"";
// Follows a well-formed reference whose code point XML excludes: U+0000, a surrogate, U+FFFE,
// controls such as U+001B, or anything above U+10FFFF, where the 23-digit decimal must still get
// the above-U+10FFFF reason.
const std::string kNotAllowed = ", which XML does not allow";
// Follows "the byte 0x..", at the column of a lead byte whose continuation bytes are missing in a
// file read as UTF-8: after kUtf8, <a x=" fills columns 1 to 6 and 0xE2 stands at 7. A partial
// sequence after the root gets the text-after-root reason instead.
const std::string kNotUtf8 =
    " begins a UTF-8 character that the next bytes do not complete, and the "
    "layout reader would take them with it (the file is read as UTF-8, as "
    "its declaration or byte-order mark says)";
// Every declaration fault shares this reason and differs only by column: 6 just after "<?xml" when
// version is missing, 16 at the first character of the value "2.0", and 21 where encoding or
// standalone begins, or where "<a/>" stands in an unclosed declaration.
const std::string kDeclarationForm =
    "malformed XML declaration; it reads <?xml version=\"1.0\"?>, with "
    "encoding=\"...\" and standalone=\"yes\" or \"no\" if need be";
// Follows the quoted character found where the DOCTYPE's form breaks, as ">" at column 11 of
// "<!DOCTYPE >", standing where the name belongs.
const std::string kDoctypeForm =
    " in the DOCTYPE; it reads <!DOCTYPE name>, with SYSTEM \"uri\" or "
    "PUBLIC \"id\" \"uri\" if need be";
const std::string kUtf8 = "<?xml version=\"1.0\"?>\n";

// Places are where the fault starts: "&foo;" after "<a>\n  " is 2:3; a mismatched end tag names
// the line of the open tag; an unclosed element points at the innermost open start tag, not the
// end of the file; a comment left open points at its "<!--" and names the line of the next "<!--".
// Columns count characters after a byte-order mark (é, €, 🐟 and a tab each count one, putting "&"
// at 13), CR LF and a lone CR each end a line, and in an ISO-8859-1 file each byte is a column.
INSTANTIATE_TEST_SUITE_P(
    Faults, XmlFault,
    testing::Values(
        // References.
        FaultCase{"BareAmpersandInText", "<sigma>3&</sigma>", 1, 9,
                  kBareAmpersand},
        FaultCase{"BareAmpersandsInAttribute",
                  "<a>\n<parameter name=\"kw&pm\" value=\"0.3&\"/></a>", 2, 20,
                  kBareAmpersand},
        FaultCase{"DoubleAmpersandInCommand",
                  "<script command=\"prep.sh && python3 adjust.py\"/>", 1, 26,
                  kBareAmpersand},
        FaultCase{"AmpersandWithoutSemicolon", "<a>&amp</a>", 1, 4,
                  kBareAmpersand},
        FaultCase{"EmptyEntity", "<a>&;</a>", 1, 4, kBareAmpersand},
        FaultCase{"UnknownEntity", "<a>\n  &foo;</a>", 2, 3,
                  "the entity \"&foo;\" is unknown; XML knows &amp; &lt; "
                  "&gt; &quot; &apos; and character references such as "
                  "&#38;"},
        FaultCase{"NulReference", "<data src=\"pond.txt&#0;.bak\"/>", 1, 20,
                  "\"&#0;\" stands for U+0000" + kNotAllowed},
        FaultCase{"SurrogateReference", kUtf8 + "<a>&#xD800;</a>", 2, 4,
                  "\"&#xD800;\" stands for U+D800" + kNotAllowed},
        FaultCase{"ReferenceAboveUnicode", kUtf8 + "<a>&#x110000;</a>", 2, 4,
                  "\"&#x110000;\" stands for no character (above U+10FFFF)" +
                      kNotAllowed},
        FaultCase{"HugeDecimalReference",
                  kUtf8 + "<a>&#99999999999999999999999;</a>", 2, 4,
                  "\"&#99999999999999999999999;\" stands for no character "
                  "(above U+10FFFF)" + kNotAllowed},
        FaultCase{"NonCharacterReference", kUtf8 + "<a x='&#xFFFE;'/>", 2, 7,
                  "\"&#xFFFE;\" stands for U+FFFE" + kNotAllowed},
        FaultCase{"ControlCharacterReference", "<a>&#x1B;</a>", 1, 4,
                  "\"&#x1B;\" stands for U+001B" + kNotAllowed},
        FaultCase{"UpperCaseX", "<a>&#X41;</a>", 1, 4,
                  "\"&#X\"" + kNotAReference},
        FaultCase{"DigitsWithoutSemicolon", "<a>&#12a;</a>", 1, 4,
                  "\"&#12a\"" + kNotAReference},
        FaultCase{"NoDigits", "<a>&#x;</a>", 1, 4, "\"&#x;\"" + kNotAReference},
        FaultCase{"UndeclaredFileReferenceAboveAscii",
                  "<column>&#181;g</column>", 1, 9,
                  "\"&#181;\" stands for a character above U+007F, which the "
                  "layout reader takes for a single byte unless the file "
                  "declares UTF-8 (<?xml version=\"1.0\" "
                  "encoding=\"UTF-8\"?>)"},
        FaultCase{"SingleByteFileReferenceAboveLatin1",
                  "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
                  "<a>&#x20AC;</a>",
                  1, 47,
                  "\"&#x20AC;\" stands for a character above U+00FF, which the "
                  "layout reader cannot write in the declared encoding "
                  "\"ISO-8859-1\""},
        // Characters.
        FaultCase{"ControlCharacter", "<a>\n\x01</a>", 2, 1,
                  "the control character U+0001 is not allowed in XML"},
        FaultCase{"NulByte", std::string("<a>x\0y</a>", 10), 1, 5,
                  "the control character U+0000 is not allowed in XML"},
        FaultCase{"ControlCharacterInComment", "<a><!-- \x0C --></a>", 1, 9,
                  "the control character U+000C is not allowed in XML"},
        FaultCase{"LeadByteSwallowingTheQuote",
                  kUtf8 + "<a x=\"\xE2\" y=\"2\"/>", 2, 7,
                  "the byte 0xE2" + kNotUtf8},
        FaultCase{"TruncatedAtTheEnd", kUtf8 + "<a/>\xE2\x82", 2, 5,
                  "text after the end of the root element <a>"},
        FaultCase{"RawNonCharacter", kUtf8 + "<a>\xEF\xBF\xBF</a>", 2, 4,
                  "the character U+FFFF is not allowed in XML"},
        FaultCase{"LeadByteBeforeAnEndTag", kUtf8 + "<a>Konz\xE9</a>", 2, 8,
                  "the byte 0xE9" + kNotUtf8},
        // Brackets and text.
        FaultCase{"BracketInAttribute", "<data src=\"a<b\"/>", 1, 13,
                  "\"<\" in the value of the attribute \"src\" in <data>; "
                  "write \"&lt;\" for the character itself"},
        FaultCase{"BracketBeforeSpace", "<a>1 < 2</a>", 1, 6, kBareBracket},
        FaultCase{"BracketBeforeDigit", "<a><1/></a>", 1, 4, kBareBracket},
        FaultCase{"BracketBeforeDel", "<a><\x7f/></a>", 1, 4, kBareBracket},
        FaultCase{"CdataEndInText", "<a>x ]]> y</a>", 1, 6,
                  "\"]]>\" cannot stand in text; write \"]]&gt;\" instead"},
        FaultCase{"TextBeforeTheRoot", "root <a/>", 1, 1,
                  "text before the root element"},
        FaultCase{"TextAfterTheRoot", "<layout/>\njunk <model/>", 2, 1,
                  "text after the end of the root element <layout>"},
        FaultCase{"SecondRoot", "<layout/>\n<layout/>", 2, 1,
                  "a second root element <layout> after the end of the root "
                  "element <layout>"},
        FaultCase{"CdataOutsideTheRoot", "<a/><![CDATA[x]]>", 1, 5,
                  "a CDATA section outside the root element"},
        FaultCase{"EmptyFile", "", 1, 1, "the file holds no element"},
        FaultCase{"OnlyAComment", "<!-- x -->\n", 2, 1,
                  "the file holds no element"},
        // Tags.
        FaultCase{"MismatchedEndTag", "<a>\n  <b>\n  </c>\n</a>", 3, 3,
                  "the end tag </c> does not close <b> of line 2"},
        FaultCase{"UnclosedElement", "<layout>\n  <model>\n", 2, 3,
                  "<model> is not closed by the end of the file"},
        FaultCase{"EndTagBeforeTheRoot", "</a>", 1, 1,
                  "the end tag </a> closes no element"},
        FaultCase{"EndTagWithoutName", "<a></ a>", 1, 6,
                  "unexpected \" \" after \"</\""},
        FaultCase{"EndTagCutByTheEnd", "<a></a", 1, 7,
                  "the file ends in the end tag </a>"},
        FaultCase{"EndTagWithAttribute", "<a></a x>", 1, 8,
                  "unexpected \"x\" in the end tag </a>"},
        FaultCase{"ColonStartingElement", "<a><:b/></a>", 1, 5,
                  "the name \":b\" begins with \":\", which the layout reader "
                  "does not take"},
        FaultCase{"ColonStartingAttribute", "<a :x=\"1\"/>", 1, 4,
                  "the name \":x\" begins with \":\", which the layout reader "
                  "does not take"},
        FaultCase{"TagNotClosed", "<a x=\"1\"", 1, 1,
                  "the tag <a> is not closed with \">\""},
        FaultCase{"SlashNotClosing", "<a/ >", 1, 4,
                  "unexpected \" \" after \"/\" in the tag <a>"},
        FaultCase{"UnexpectedInTag", "<a $=\"1\"/>", 1, 4,
                  "unexpected \"$\" in the tag <a>"},
        // Attributes.
        FaultCase{"DuplicateAttribute",
                  "<data src=\"a.txt\"\n      src=\"b.txt\"/>", 2, 7,
                  "the attribute \"src\" is given twice in <data>"},
        FaultCase{"UnquotedValue", "<data src=pond.txt/>", 1, 11,
                  "the value of the attribute \"src\" in <data> is not in "
                  "quotes"},
        FaultCase{"AttributeWithoutValue", "<a x/>", 1, 5,
                  "the attribute \"x\" in <a> has no \"=\" and value"},
        FaultCase{"AttributesRunTogether", "<a x=\"1\"y=\"2\"/>", 1, 9,
                  "no white space before the attribute in the tag <a>"},
        FaultCase{"ValueNotClosed", "<a x=\"1/>", 1, 6,
                  "the value of the attribute \"x\" in <a> is not closed with "
                  "its quote"},
        FaultCase{"TooManyAttributes",
                  "<model" + attributes(kMaxAttributes + 1) + "/>", 1,
                  7 + 7 * kMaxAttributes + 1,
                  "<model> holds more than 8 attributes, far more than any "
                  "element of a layout takes"},
        // Comments, CDATA, instructions, declaration, DOCTYPE.
        FaultCase{"CommentNotClosed", "<a>\n<!-- x </a>", 2, 1,
                  "the comment is not closed with \"-->\""},
        FaultCase{"CommentLeftOpen",
                  "<a>\n  <!-- x\n<b/>\n<!-- y -->\n</a>", 2, 3,
                  "the comment is not closed with \"-->\" before the \"<!--\" "
                  "of line 4"},
        FaultCase{"CommentHoldingAnOpening", "<a><!-- x <!-- y --></a>", 1, 4,
                  "the comment is not closed with \"-->\" before the \"<!--\" "
                  "of line 1"},
        FaultCase{"ReferenceAfterAnInstructionNamingAnEncoding",
                  "<?xml-stylesheet encoding=\"ISO-8859-1\"?>\n"
                  "<column>&#x150;w</column>",
                  2, 9,
                  "\"&#x150;\" stands for a character above U+007F, which the "
                  "layout reader may take for a single byte: it reads "
                  "<?xml-stylesheet as the XML declaration and its "
                  "\"encoding\" as the file's"},
        FaultCase{"LeadByteAfterAnInstructionNamingAnEncoding",
                  "<?XML-x ENCODING='x'?><a>\xE9</a>", 1, 26,
                  "the byte 0xE9 begins a UTF-8 character that the next bytes "
                  "do not complete, and the layout reader may take them with "
                  "it (it reads <?XML-x as the XML declaration)"},
        FaultCase{"CdataNotClosed", "<a><![CDATA[x</a>", 1, 4,
                  "the CDATA section is not closed with \"]]>\""},
        FaultCase{"InstructionNotClosed", "<a><?p x></a>", 1, 4,
                  "the processing instruction <?p is not closed with \"?>\""},
        FaultCase{"BracketInInstruction", "<a><?p a > b?></a>", 1, 10,
                  "\">\" inside the processing instruction <?p; the layout "
                  "reader ends it at its first \">\""},
        FaultCase{"InstructionNameRunsIntoText", "<a><?p>x?></a>", 1, 7,
                  "unexpected \">\" after the name of the processing "
                  "instruction <?p"},
        FaultCase{"LateDeclaration", "<!-- x --><?xml version=\"1.0\"?><a/>",
                  1, 11,
                  "\"<?xml\" may only begin the XML declaration, at the very "
                  "start of the file"},
        FaultCase{"UpperCaseDeclaration", "<?XML version=\"1.0\"?><a/>", 1, 1,
                  "\"<?XML\" may only begin the XML declaration, at the very "
                  "start of the file"},
        FaultCase{"DeclarationWithoutVersion",
                  "<?xml encoding=\"UTF-8\"?><a/>", 1, 6, kDeclarationForm},
        FaultCase{"DeclarationOfVersionTwo", "<?xml version=\"2.0\"?><a/>", 1,
                  16, kDeclarationForm},
        FaultCase{"DeclarationWithBadEncodingName",
                  "<?xml version=\"1.0\" encoding=\"-x\"?><a/>", 1, 21,
                  kDeclarationForm},
        FaultCase{"DeclarationWithBadStandalone",
                  "<?xml version=\"1.0\" standalone=\"maybe\"?><a/>", 1, 21,
                  kDeclarationForm},
        FaultCase{"DeclarationNotClosed", "<?xml version=\"1.0\" <a/>", 1, 21,
                  kDeclarationForm},
        FaultCase{"ByteOrderMarkAgainstDeclaration",
                  "\xEF\xBB\xBF<?xml version=\"1.0\" "
                  "encoding=\"ISO-8859-1\"?><a/>",
                  1, 21,
                  "the file begins with a UTF-8 byte-order mark but declares "
                  "the encoding \"ISO-8859-1\""},
        FaultCase{"Utf16", std::string("\xFF\xFE<\0a\0/\0>\0", 10), 1, 1,
                  "the file is UTF-16 by its byte-order mark; a layout is "
                  "read as UTF-8"},
        FaultCase{"DoctypeWithEntities",
                  "<!DOCTYPE layout [\n<!ENTITY pond \"uba2014_pond.txt\">\n]>"
                  "\n<layout/>",
                  1, 18,
                  "a DOCTYPE with declarations in [ ] (an internal subset) is "
                  "not read by the layout reader, and its entities would "
                  "stay unknown"},
        FaultCase{"BracketInDoctypeLiteral",
                  "<!DOCTYPE a SYSTEM \"x>y.dtd\"><a/>", 1, 22,
                  "\">\" inside the DOCTYPE; the layout reader ends it at its "
                  "first \">\""},
        FaultCase{"DoctypeLiteralNotClosed",
                  "<!DOCTYPE a SYSTEM \"x.dtd><a/>", 1, 20,
                  "the DOCTYPE's literal is not closed with its quote"},
        FaultCase{"DoctypeInsideTheRoot", "<a><!DOCTYPE a></a>", 1, 4,
                  "a DOCTYPE may stand only once, before the root element"},
        FaultCase{"SecondDoctype", "<!DOCTYPE a>\n<!DOCTYPE a><a/>", 2, 1,
                  "a DOCTYPE may stand only once, before the root element"},
        FaultCase{"DoctypeWithoutName", "<!DOCTYPE ><a/>", 1, 11,
                  "unexpected \">\"" + kDoctypeForm},
        FaultCase{"LowerCaseDoctype", "<!doctype a><a/>", 1, 1,
                  "\"<!\" begins no comment, CDATA section or DOCTYPE"},
        FaultCase{"ElementDeclaration", "<a><!ELEMENT a ANY></a>", 1, 4,
                  "\"<!\" begins no comment, CDATA section or DOCTYPE"},
        // Where a fault is counted.
        FaultCase{"ColumnsCountCharactersAfterTheByteOrderMark",
                  "\xEF\xBB\xBF<a x=\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x90\x9F\">"
                  "\t&x</a>",
                  1, 13, kBareAmpersand},
        FaultCase{"LinesEndAtCrLfAndCr", "<a>\r\n\r\r\n &</a>", 4, 2,
                  kBareAmpersand},
        FaultCase{"SingleByteColumnsCountBytes",
                  "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                  "<a>\xC3\xA9 &</a>",
                  2, 7, kBareAmpersand}),
    qovtest::CaseName());

// A text with its expected deepest level and whether it is refused for depth.
struct DepthCase {
  const char* name;
  std::string text;
  size_t depth;  // the deepest level read
  bool tooDeep;
};

// Prints only the name, as above.
void PrintTo(const DepthCase& c, std::ostream* out) { *out << c.name; }

// Has no members; it binds the DepthCase parameter.
class XmlDepth : public testing::TestWithParam<DepthCase> {};

// The number of elements on the longest path, found without recursion.
size_t readerDepth(const TiXmlDocument& document) {
  // Walks the tree depth first with an explicit stack, so a deep document needs no call frames;
  // path holds the elements from the root down to the current one, and its size after a push is
  // that element's level. A document without a root gives 0.
  size_t deepest = 0;
  std::vector<const TiXmlElement*> path;
  const TiXmlElement* element = document.RootElement();
  while (element != nullptr) {
    path.push_back(element);
    deepest = std::max(deepest, path.size());
    // Goes down to a first child if there is one; otherwise climbs, swapping the top of path for
    // its next sibling, popping again while there is none. For "<a><b/><c/></a>": a at 1, b at 2,
    // b has no child so c replaces it at 2, then c and a are popped with nothing after them,
    // giving 2.
    const TiXmlElement* next = element->FirstChildElement();
    while (next == nullptr && !path.empty()) {
      next = path.back()->NextSiblingElement();
      path.pop_back();
    }
    element = next;
  }
  return deepest;
}

// The check counts the levels the reader builds, and refuses one more than
// the limit wherever it stands, before reading further.
TEST_P(XmlDepth, IsTheReadersAndKeptWithinTheLimit) {
  // For refused texts depth equals the limit 4, the levels counted before the fifth was refused;
  // find is 0-based and columns 1-based, hence the + 1, and each text is one line.
  const DepthCase& c = GetParam();
  QovXmlFault fault;
  size_t depth = 0;
  EXPECT_EQ(qovCheckXmlText(c.text, kLimits, &fault, &depth), !c.tooDeep)
      << fault.reason;
  EXPECT_EQ(depth, c.depth);
  EXPECT_EQ(fault.tooDeep, c.tooDeep);
  if (c.tooDeep) {
    EXPECT_EQ(fault.column, c.text.find("<e") + 1);
    EXPECT_EQ(fault.reason, "<e> nests elements deeper than 4 levels");
    return;
  }
  // For accepted texts the count is compared with the levels TinyXML builds, so markup inside a
  // comment, an attribute value or CDATA must add no level, as in MarkupInCommentsCdataAndValues
  // with 2.
  TiXmlDocument document;
  document.Parse(c.text.c_str());
  EXPECT_EQ(readerDepth(document), c.depth);
}

// BeyondBeforeAnotherFault has a mismatched end tag and a bare "&" after the fifth level, yet is
// refused for depth, so the check stops at the first level past the limit.
INSTANTIATE_TEST_SUITE_P(
    Levels, XmlDepth,
    testing::Values(
        DepthCase{"RootAlone", "<a/>", 1, false},
        DepthCase{"AtTheLimit", "<a><b><c><d>x</d></c></b></a>", 4, false},
        DepthCase{"SiblingsAddNoLevel",
                  "<a><b/><b><c/></b><b><c><d/></c></b><b/></a>", 4, false},
        DepthCase{"MarkupInCommentsCdataAndValues",
                  "<a><!--<b><c><d><e>--><b x='&lt;c>&lt;d>'>"
                  "<![CDATA[<c><d><e>]]></b></a>",
                  2, false},
        DepthCase{"OneBeyond", "<a><b><c><d><e></e></d></c></b></a>", 4, true},
        DepthCase{"SelfClosingBeyond", "<a><b><c><d><e/></d></c></b></a>", 4,
                  true},
        DepthCase{"BeyondBeforeAnotherFault",
                  "<a><b><c><d><e><f></a>&", 4, true}),
    qovtest::CaseName());

// A long name in a message: its first 40 bytes, not cut inside a character.
TEST(XmlFaultReason, LongNamesAreCutAtACharacter) {
  // é takes bytes 40 and 41 of the name, so a 40-byte cut would split it; the name is cut to the
  // 39 bytes before it and "..." is added. The declaration makes the file UTF-8, so é is one
  // character.
  QovXmlFault fault;
  const std::string name = std::string(39, 'n') + "\xC3\xA9" + "tail";
  ASSERT_FALSE(qovCheckXmlText("<?xml version=\"1.0\"?><" + name + "></x>",
                               kLimits, &fault));
  EXPECT_EQ(fault.reason, "the end tag </x> does not close <" +
                              std::string(39, 'n') + "...> of line 1");
}

// Texts of tens of megabytes, and a comment of a hundred, are read in a
// fraction of a second; a bound far above that still fails a check that
// grows with the square. A million levels are refused at the limit, with
// no stack for them.
TEST(XmlWellFormedTime, GrowsWithTheTextAlone) {
  // A million: sizes here reach tens of megabytes, with the comment text at a hundred.
  const size_t n = 1000000;
  // The depth limit equals the nesting of deepest, so that text is accepted exactly at the limit.
  const QovXmlLimits deep = {kMaxAttributes, n};
  // A million nested levels, which a check that recursed per element would need a million frames
  // for.
  const std::string deepest = repeated("<a>", n) + repeated("</a>", n);
  // A 20-million-byte value, a million siblings with references and quotes, and a comment of "- "
  // pairs that never forms "--" before its end, all under the small limits.
  const std::string valid[] = {
      "<a x=\"" + std::string(20 * n, 'v') + "\"/>",
      "<a>" + repeated("<b x=\"1\" y='2'>t&amp;</b>", n) + "</a>",
      "<a><!--" + repeated("- ", 50 * n) + "--></a>",
  };
  // Refused for a million attributes past the limit of 8, a million start tags never closed, four
  // million "<!--" inside a comment, and a comment never closed after 20 million bytes; a check
  // that searched ahead from each opening would grow with the square here.
  const std::string refused[] = {
      "<a" + attributes(n) + "/>",
      repeated("<a>", n),
      "<a><!--" + repeated("<!-- ", 4 * n) + "--></a>",
      "<a><!-- " + std::string(20 * n, 'c') + "</a>",
  };
  const auto start = std::chrono::steady_clock::now();
  QovXmlFault fault;
  size_t depth = 0;
  // depth reports the deepest level read, so it equals n when the whole text passes.
  EXPECT_TRUE(qovCheckXmlText(deepest, deep, &fault, &depth)) << fault.reason;
  EXPECT_EQ(depth, n);
  // With a limit of 1000 the same text is refused as too deep and depth stops at 1000, without
  // reading the remaining levels.
  EXPECT_FALSE(qovCheckXmlText(deepest, {kMaxAttributes, 1000}, &fault,
                               &depth));
  EXPECT_TRUE(fault.tooDeep);
  EXPECT_EQ(depth, 1000u);
  for (const std::string& text : valid) {
    EXPECT_TRUE(qovCheckXmlText(text, kLimits, &fault)) << fault.reason;
  }
  for (const std::string& text : refused) {
    EXPECT_FALSE(qovCheckXmlText(text, deep, &fault));
  }
  // One bound covers every check above, so a check that grows with the square on any of these
  // texts exceeds it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
