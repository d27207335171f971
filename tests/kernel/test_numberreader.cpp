/*
 * Tests readNumber, which parses one text field as a double and returns a status with the value or
 * the offset where the number stopped. The cases cover every status: number, empty, not a number,
 * trailing text and out of range. They also cover the bool overload and numberProblem, which turns
 * a reading into a message quoting the field. Last, exactNumberText must give six significant
 * digits unless more are needed, and finite results must read back to the same double.
 */
#include "numberreader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

struct NumberCase {
  const char* text;
  QovNumberStatus status;
  double value;      // checked for kNumber
  std::size_t stop;  // checked for kTrailingText
};

const double kInf = std::numeric_limits<double>::infinity();

class NumberReaderTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberReaderTest, ReadsTheWholeFieldOrSaysWhy) {
  const NumberCase& c = GetParam();
  const QovNumberReading r = readNumber(c.text);
  EXPECT_EQ(r.status, c.status) << c.text;
  // The value is checked only for numbers; NaN is compared with isnan because NaN never equals
  // itself.
  if (c.status == QovNumberStatus::kNumber) {
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(r.value)) << c.text;
    } else {
      EXPECT_EQ(r.value, c.value) << c.text;
    }
  }
  // The stop offset is checked only for trailing text.
  if (c.status == QovNumberStatus::kTrailingText) {
    EXPECT_EQ(r.stop, c.stop) << c.text;
  }
}

// stop is an offset into the whole text, leading blanks included: " 2.5 cm" stops at 4. Hex forms
// stop after the leading 0, so "-0X10" stops at 2, and a comma ends the number. Trailing blanks
// and CRLF are allowed, 1e-320 is a number and 1e999 is out of range.
INSTANTIATE_TEST_SUITE_P(
    Fields, NumberReaderTest,
    ::testing::Values(
        NumberCase{"0.6", QovNumberStatus::kNumber, 0.6, 0},
        NumberCase{"  -2.5e-3\t", QovNumberStatus::kNumber, -2.5e-3, 0},
        NumberCase{"+7", QovNumberStatus::kNumber, 7.0, 0},
        NumberCase{".5", QovNumberStatus::kNumber, 0.5, 0},
        NumberCase{"1e-320", QovNumberStatus::kNumber, 1e-320, 0},
        NumberCase{"NaN", QovNumberStatus::kNumber, NAN, 0},
        NumberCase{"nan", QovNumberStatus::kNumber, NAN, 0},
        NumberCase{"-inf", QovNumberStatus::kNumber, -kInf, 0},
        NumberCase{"Infinity\r\n", QovNumberStatus::kNumber, kInf, 0},
        NumberCase{"1.7976931348623157e308", QovNumberStatus::kNumber,
                   1.7976931348623157e308, 0},
        NumberCase{"", QovNumberStatus::kEmpty, 0, 0},
        NumberCase{" \t ", QovNumberStatus::kEmpty, 0, 0},
        NumberCase{"abc", QovNumberStatus::kNotANumber, 0, 0},
        NumberCase{",6", QovNumberStatus::kNotANumber, 0, 0},
        NumberCase{"0,6", QovNumberStatus::kTrailingText, 0, 1},
        NumberCase{"2.5cm", QovNumberStatus::kTrailingText, 0, 3},
        NumberCase{" 2.5 cm", QovNumberStatus::kTrailingText, 0, 4},
        NumberCase{"1 2", QovNumberStatus::kTrailingText, 0, 1},
        NumberCase{"0x1p3", QovNumberStatus::kTrailingText, 0, 1},
        NumberCase{"-0X10", QovNumberStatus::kTrailingText, 0, 2},
        NumberCase{"1e999", QovNumberStatus::kOutOfRange, 0, 0},
        NumberCase{"-1e999", QovNumberStatus::kOutOfRange, 0, 0}));

TEST(NumberReader, BoolFormLeavesTheValueAloneOnFailure) {
  double value = 42.0;
  // On failure the bool form returns false and leaves value untouched.
  EXPECT_FALSE(readNumber("2.5cm", value));
  EXPECT_EQ(value, 42.0);
  EXPECT_TRUE(readNumber(" 3 ", value));
  EXPECT_EQ(value, 3.0);
}

TEST(NumberReader, ProblemNamesTheOffendingText) {
  EXPECT_EQ(numberProblem("0,6", readNumber("0,6")),
            "\"0,6\" has the text \",6\" after its number");
  // The quoted trailing text has its surrounding blanks trimmed: " 2.5 cm " names "cm".
  EXPECT_EQ(numberProblem(" 2.5 cm ", readNumber(" 2.5 cm ")),
            "\" 2.5 cm \" has the text \"cm\" after its number");
  EXPECT_EQ(numberProblem("abc", readNumber("abc")), "\"abc\" is not a number");
  EXPECT_EQ(numberProblem("", readNumber("")), "the field is empty");
  EXPECT_EQ(numberProblem("1e999", readNumber("1e999")),
            "\"1e999\" is too large for a number");
  // A valid number yields an empty message.
  EXPECT_EQ(numberProblem("1", readNumber("1")), "");
}

// Six significant digits where they read back exactly, more only where
// the value needs them.
TEST(NumberReader, ExactTextHasTheDigitsTheValueNeeds) {
  const std::vector<std::pair<double, const char*>> cases = {
      {0.5, "0.5"},
      {0.50000001, "0.50000001"},
      {5.0000001, "5.0000001"},
      {0.000099999999, "9.9999999e-05"},
      {1.0 / 3.0, "0.3333333333333333"},
      {0.1 + 0.2, "0.30000000000000004"},
      {100.0, "100"},
      {1e20, "1e+20"},
      {-2.5e-7, "-2.5e-07"},
      {1e-300, "1e-300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {kInf, "inf"},
      {-kInf, "-inf"},
      {std::nan(""), "nan"}};
  for (const auto& c : cases) {
    const std::string text = exactNumberText(c.first);
    EXPECT_EQ(text, c.second);
    double back = 0.0;
    // Only finite values must read back equal; inf and nan are checked as text only.
    if (std::isfinite(c.first)) {
      EXPECT_TRUE(readNumber(text, back)) << text;
      EXPECT_EQ(back, c.first) << text;
    }
  }
}

}  // namespace
