// The nesting depth of an XML text, found before the recursive parse.
#include <gtest/gtest.h>

#include <string>

#include "xmlnesting.h"

namespace {

struct NestingCase {
  const char* name;
  std::string text;
  bool deeperThanTwo;
};

void PrintTo(const NestingCase& c, std::ostream* out) { *out << c.name; }

class XmlNesting : public testing::TestWithParam<NestingCase> {};

TEST_P(XmlNesting, CountsOnlyOpenElements) {
  EXPECT_EQ(qovXmlNestsDeeperThan(GetParam().text, 2),
            GetParam().deeperThanTwo);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, XmlNesting,
    testing::Values(
        NestingCase{"TwoLevels", "<a><b></b></a>", false},
        NestingCase{"ThreeLevels", "<a><b><c></c></b></a>", true},
        NestingCase{"SiblingsCloseTheirLevel",
                    "<a><b></b><b>x</b><b></b></a>", false},
        NestingCase{"SelfClosingOpensNone", "<a><b><c/><c x=\"1\" /></b></a>",
                    false},
        NestingCase{"QuotedValuesHoldNoTags",
                    "<a><b x=\"<c>\" y='/>'></b></a>", false},
        NestingCase{"QuotedSlashDoesNotCloseTheTag",
                    "<a><b x=\"/\"><c></c></b></a>", true},
        NestingCase{"CommentsHoldNoTags", "<a><!-- <b><c> --><b/></a>",
                    false},
        NestingCase{"CdataHoldsNoTags", "<a><b><![CDATA[<c><d>]]></b></a>",
                    false},
        NestingCase{"DeclarationsHoldNoTags",
                    "<?xml version=\"1.0\"?><!DOCTYPE a><a><?pi <b><c>?>"
                    "<b></b></a>",
                    false},
        NestingCase{"LessThanBeforeNoName", "<a>1 < 2<b></b></a>", false},
        NestingCase{"UnclosedElementsStayOpen", "<a><b><c>", true},
        NestingCase{"UnendedCommentStopsTheScan", "<a><!-- <b><c>", false},
        NestingCase{"Empty", "", false}),
    [](const testing::TestParamInfo<NestingCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
