// Layout files nested deeper than the program allows are refused, however
// the nesting is written, and reading them never overflows the stack.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <fstream>
#include <string>

#include "case_name.h"
#include "temporary_directory.h"
#include "xmlnesting.h"

namespace {

// The depth limit handed to the reader; AllowedDepthIsReadAndOneMoreIsRefused reads exactly this
// many levels and refuses one more, so changing it moves both sides of that boundary.
const int kLimit = 1000;
// Far beyond what the child's stack holds.
const int kDeep = 20000;

// Concatenates `times` copies of `part`, so a zero count gives an empty string; reserving once
// avoids regrowth while building the 20000-level texts.
std::string repeated(const std::string& part, int times) {
  std::string text;
  text.reserve(part.size() * times);
  for (int i = 0; i < times; ++i) text += part;
  return text;
}

// A document whose deep chain of elements stands between before and after.
struct HiddenNesting {
  const char* name;
  std::string before;
  std::string element;  // one level, opened and never closed
  std::string after;
  bool nests;  // whether the reader builds the chain
};

// Google Test prints a parameter through this overload, and printing only the name keeps tens of
// kilobytes of markup and raw bytes out of failure messages.
void PrintTo(const HiddenNesting& c, std::ostream* out) { *out << c.name; }

class XmlNesting : public testing::TestWithParam<HiddenNesting> {
 protected:
  // The stream is a temporary, so it is flushed and closed at the end of its statement, before the
  // reader opens the file; binary mode writes the bytes unchanged.
  QovXmlReading read(const std::string& text, TiXmlDocument* document) {
    const std::string file = directory.file("layout.xml");
    std::ofstream(file, std::ios::binary) << text;
    return qovReadXmlFile(document, file, kLimit);
  }
  // Each test gets its own fixture and so its own directory, and every call to read writes over
  // the same layout.xml in it.
  qovtest::TemporaryDirectory directory{"qov_nesting"};
};

// Either outcome is checked by depth as well: a refused read must leave no tree deeper than the
// limit, and a read that passes, such as Comment where all 20000 "<a>" sit inside "<!--" and
// "-->", must not have built a chain.
TEST_P(XmlNesting, DeepChainIsRefusedWhereverTheReaderBuildsIt) {
  const HiddenNesting& c = GetParam();
  TiXmlDocument document;
  const QovXmlReading reading =
      read("<layout version=\"0.2\">" + c.before +
               repeated(c.element, kDeep) + c.after + "</layout>",
           &document);
  EXPECT_EQ(reading,
            c.nests ? QovXmlReading::kTooDeep : QovXmlReading::kRead);
  EXPECT_LE(qovElementDepth(document), kLimit);
}

// The DEL byte is a std::string so that "<" + kDel + ">" concatenates as strings rather than
// adding pointers.
const std::string kDel = "\x7f";

// Cases with nests true wrap the chain in text that might look as if it hides it, such as "<?p>"
// and "?>" or a lower-case "<![cdata[", yet the expected result is kTooDeep, so the depth refusal
// must not depend on those forms being read as enclosing.
INSTANTIATE_TEST_SUITE_P(
    Constructs, XmlNesting,
    testing::Values(
        HiddenNesting{"Plain", "", "<a>", "", true},
        HiddenNesting{"ProcessingInstructionEndsAtItsFirstBracket", "<?p>",
                      "<a>", "?>", true},
        HiddenNesting{"DeclarationEndsAtItsFirstBracket", "<?xml x>", "<a>",
                      "?>", true},
        HiddenNesting{"DoctypeSubsetEndsAtItsFirstBracket",
                      "<!DOCTYPE layout [<!ELEMENT a ANY>", "<a>", "]>",
                      true},
        HiddenNesting{"UnknownDeclarationEndsAtItsFirstBracket", "<!x>",
                      "<a>", "", true},
        HiddenNesting{"LowerCaseCdataIsNoCdata", "<![cdata[", "<a>", "]]>",
                      true},
        HiddenNesting{"ShortCommentIsNoComment", "<!- x ->", "<a>", "", true},
        HiddenNesting{"NamesOfTheByteDel", "", "<" + kDel + ">", "", true},
        HiddenNesting{"NamesOfHighBytes", "", "<\xc3\xa9>", "", true},
        HiddenNesting{"NamesStartingWithUnderscore", "", "<_>", "", true},
        HiddenNesting{"UnquotedAttributes", "", "<a x=1>", "", true},
        HiddenNesting{"QuotedBracketsInAttributes", "", "<a x='>' y=\"/>\">",
                      "", true},
        HiddenNesting{"TextBetweenLevels", "", "<a>1 > 0 ]]> -->", "", true},
        HiddenNesting{"Comment", "<!--", "<a>", "-->", false},
        HiddenNesting{"Cdata", "<a><![CDATA[", "<a>", "]]></a>", false},
        HiddenNesting{"QuotedAttributeValue", "<a x=\"", "<a>", "\"/>",
                      false},
        HiddenNesting{"SelfClosingElements", "", "<a/>", "", false}),
    qovtest::CaseName());

// The missing root below the limit is the document's own, so kLimit nested elements are kLimit
// levels; for kLimit + 1 the refusal leaves the document without any child.
TEST_F(XmlNesting, AllowedDepthIsReadAndOneMoreIsRefused) {
  TiXmlDocument within;
  EXPECT_EQ(read(repeated("<a>", kLimit) + repeated("</a>", kLimit), &within),
            QovXmlReading::kRead);
  EXPECT_FALSE(within.Error());
  EXPECT_EQ(qovElementDepth(within), kLimit);
  TiXmlDocument beyond;
  EXPECT_EQ(read(repeated("<a>", kLimit + 1) + repeated("</a>", kLimit + 1),
                 &beyond),
            QovXmlReading::kTooDeep);
  EXPECT_EQ(beyond.FirstChild(), nullptr);
}

// kTooDeep is returned only for depth; a missing, empty or broken file still returns kRead, so
// callers must also check the document's own error.
TEST_F(XmlNesting, ReaderErrorsStayTheReaders) {
  TiXmlDocument missing;
  EXPECT_EQ(qovReadXmlFile(&missing, directory.file("none.xml"), kLimit),
            QovXmlReading::kRead);
  EXPECT_EQ(missing.ErrorId(), TiXmlBase::TIXML_ERROR_OPENING_FILE);
  TiXmlDocument empty;
  EXPECT_EQ(read("", &empty), QovXmlReading::kRead);
  EXPECT_EQ(empty.ErrorId(), TiXmlBase::TIXML_ERROR_DOCUMENT_EMPTY);
  TiXmlDocument broken;
  EXPECT_EQ(read("<a><b></a>", &broken), QovXmlReading::kRead);
  EXPECT_TRUE(broken.Error());
}

// The count excludes the node itself: under the document the longest path is a, d, e, f, giving 4,
// while text, the comment, the empty b and the sibling g add nothing.
TEST(XmlElementDepth, CountsElementsOnTheLongestPathBelowTheNode) {
  TiXmlDocument document;
  document.Parse("<a>text<b><c/></b><b/><!-- x --><d><e><f/></e></d></a><g/>");
  EXPECT_EQ(qovElementDepth(document), 4);
  // The first b is the one holding <c/>, so one element lies below it.
  const TiXmlElement* b = document.FirstChildElement("a")->FirstChildElement("b");
  EXPECT_EQ(qovElementDepth(*b), 1);
}

}  // namespace
