// The one reader of numbers from text: layout attributes, data table cells,
// parameter files and sample files all go through it.
//
// A field reads as a number when, after optional blanks, it holds a decimal
// number in the C locale ("." as decimal point, optional sign and exponent)
// or nan / inf / infinity in any case, followed by nothing but blanks.
// Hexadecimal numbers, a decimal comma and units ("2.5cm") are refused, and
// so is a magnitude beyond the largest double; a magnitude below the
// smallest one reads as it rounds (toward 0).
#ifndef QOV_KERNEL_NUMBERREADER_H
#define QOV_KERNEL_NUMBERREADER_H

#include <cstddef>
#include <string>
#include <string_view>

enum class QovNumberStatus {
  kNumber,        // the whole field is one number
  kEmpty,         // nothing but blanks
  kNotANumber,    // the field does not begin with a number
  kTrailingText,  // a number followed by other text, from `stop` on
  kOutOfRange,    // a finite number too large for a double
};

struct QovNumberReading {
  QovNumberStatus status = QovNumberStatus::kEmpty;
  double value = 0.0;     // set only for kNumber
  std::size_t stop = 0;   // where the trailing text starts (kTrailingText)
};

QovNumberReading readNumber(std::string_view text);

// True and the value when the whole field is a number; value untouched else.
bool readNumber(std::string_view text, double& value);

// Why `text` is not a number, for messages: e.g. "\"0,6\" has the text
// \",6\" after its number". Empty for a field that reads as a number.
std::string numberProblem(std::string_view text,
                          const QovNumberReading& reading);

// The value as messages show it: the "%g" text when it reads back as
// exactly this value, else the first of "%.7g" ... "%.17g" that does, so a
// value refused by a rule never shows as one the rule allows (0.50000001
// is not written 0.5). Not finite: "nan", "inf" or "-inf".
std::string exactNumberText(double value);

#endif  // QOV_KERNEL_NUMBERREADER_H
