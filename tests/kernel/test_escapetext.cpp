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
        // The C1 controls around NEL: a terminal obeys the 8-bit CSI.
        EscapeCase{"C1Controls", "a\u0080b\u009bc\u009fd",
                   "a\\u0080b\\u009bc\\u009fd"},
        // Neighbours of the separators and controls are other text.
        EscapeCase{"OtherUnicode", "\u00a0\u2027\u202a\u00e9",
                   "\u00a0\u2027\u202a\u00e9"},
        EscapeCase{"FourByteCharacter", "a\U0001F600b", "a\U0001F600b"},
        // Bytes that are not well-formed UTF-8 are shown one by one, and
        // the text after them as it is.
        EscapeCase{"CutShort", "a\xe2\x80", "a\\xe2\\x80"},
        EscapeCase{"LoneSeparatorByte", "a\x85" "b", "a\\x85b"},
        EscapeCase{"LoneLeadByte", "\xc3z\xff", "\\xc3z\\xff"},
        EscapeCase{"OverlongSlash", "\xc0\xaf", "\\xc0\\xaf"},
        EscapeCase{"OverlongThreeBytes", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        EscapeCase{"Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        EscapeCase{"BeyondTheLastCodePoint", "\xf4\x90\x80\x80",
                   "\\xf4\\x90\\x80\\x80"},
        EscapeCase{"SeparatorAfterAStrayByte", "\x80\u2028",
                   "\\x80\\u2028"},
        EscapeCase{"Empty", "", ""}),
    qovtest::CaseName());

// Where a name's first control character stands: C0, DEL and C1, the last
// in UTF-8 or as a byte outside it; letters of any script are none.
struct ControlCase {
  const char* name;
  std::string text;
  size_t at;
};

void PrintTo(const ControlCase& c, std::ostream* out) { *out << c.name; }

class ControlCharacter : public testing::TestWithParam<ControlCase> {};

TEST_P(ControlCharacter, IsFoundWhereItStarts) {
  EXPECT_EQ(qovFindControlCharacter(GetParam().text), GetParam().at);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ControlCharacter,
    testing::Values(
        ControlCase{"None", "Pw_obs\\\u00b5g\u2028\U0001F600",
                    std::string::npos},
        ControlCase{"Escape", "ab\x1b]0;", 2},
        ControlCase{"Zero", std::string("a\0", 2), 1},
        ControlCase{"Delete", "a\x7f", 1},
        ControlCase{"C1InUtf8", "\u00e9\u009b", 2},
        ControlCase{"C1Byte", "ab\x85", 2},
        ControlCase{"Latin1Letter", "\xb5g\xe9", std::string::npos},
        // A byte of a sequence cut short is one byte outside UTF-8.
        ControlCase{"CutShortSequence", "a\xe2\xa0", std::string::npos},
        ControlCase{"CutShortBeforeAC1Byte", "a\xe2\x80", 2},
        ControlCase{"Empty", "", std::string::npos}),
    qovtest::CaseName());

}  // namespace
