// Text echoed into one line of a reply or a message: whatever could end or
// rewrite the line is written out, and the backslash is doubled so that the
// escapes are unambiguous.
#include <gtest/gtest.h>

#include <string>

#include "case_name.h"
#include "escapetext.h"

namespace {

struct EscapeCase {
  const char* name;
  std::string text;
  std::string shown;
};

void PrintTo(const EscapeCase& c, std::ostream* out) { *out << c.name; }

class EscapeText : public testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeText, ShowsTheTextOnOneLine) {
  EXPECT_EQ(qovEscapeText(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, EscapeText,
    testing::Values(
        EscapeCase{"Plain", "out put/ä.txt", "out put/ä.txt"},
        EscapeCase{"LineEnds", "a\nb\rc\td", "a\\nb\\rc\\td"},
        EscapeCase{"OtherControlBytes", std::string("\0\x01\x1f\x7f", 4),
                   "\\x00\\x01\\x1f\\x7f"},
        EscapeCase{"Backslash", "a\\n", "a\\\\n"},
        EscapeCase{"UnicodeLineSeparators", "a\u0085b\u2028c\u2029d",
                   "a\\u0085b\\u2028c\\u2029d"},
        // Neighbours of the separators, and a separator cut short at the
        // end, are other text.
        EscapeCase{"OtherUnicode", "\u0084\u2027\u202a\u00e9",
                   "\u0084\u2027\u202a\u00e9"},
        EscapeCase{"CutShort", "a\xe2\x80", "a\xe2\x80"},
        EscapeCase{"Empty", "", ""}),
    qovtest::CaseName());

}  // namespace
