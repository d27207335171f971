/*
 * Reads one text field as a number in the C locale and classifies any failure. Blanks are trimmed,
 * a hex prefix is cut off after its leading 0, and strtod must use up a copy of the whole field.
 * numberProblem turns a failed reading into message text. exactNumberText prints a double with the
 * fewest digits, trying %g and then precisions 7 to 17, that readNumber takes back as the same
 * value.
 */
#include "numberreader.h"

#include <locale.h>
#include <stdlib.h>

#include <cerrno>
#include <cmath>
#include <cstdio>

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' ||
         c == '\f';
}

bool isHexPrefix(std::string_view s) {
  return s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
}

// strtod in the C locale whatever the process locale is.
double strtodClassic(const char* begin, char** end) {
  // Created once, on the first call; if newlocale fails, plain strtod runs in the process locale.
  static const locale_t classic = newlocale(LC_NUMERIC_MASK, "C", locale_t());
  return classic ? strtod_l(begin, end, classic) : std::strtod(begin, end);
}

}  // namespace

QovNumberReading readNumber(std::string_view text) {
  QovNumberReading reading;
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isBlank(text[begin])) ++begin;
  while (end > begin && isBlank(text[end - 1])) --end;
  // An empty or all-blank field keeps the default status kEmpty.
  if (begin == end) return reading;

  std::string_view field = text.substr(begin, end - begin);
  std::string_view unsigned_part = field;
  if (unsigned_part[0] == '+' || unsigned_part[0] == '-') {
    unsigned_part.remove_prefix(1);
  }
  if (isHexPrefix(unsigned_part)) {
    // strtod would take the hex digits; only the leading 0 is decimal.
    reading.status = QovNumberStatus::kTrailingText;
    // Stop lands just past the 0. For " -0x1F", begin is 1 and the sign takes 1, so stop is 3, the
    // 'x'.
    reading.stop = begin + (field.size() - unsigned_part.size()) + 1;
    return reading;
  }

  // strtod needs a terminated string; a field is short, so a copy is cheap.
  const std::string copy(field);
  char* stop = nullptr;
  errno = 0;
  const double value = strtodClassic(copy.c_str(), &stop);
  // Used counts characters of the trimmed field, so stop is shifted by begin to index the original
  // text.
  const std::size_t used = static_cast<std::size_t>(stop - copy.c_str());
  if (used == 0) {
    reading.status = QovNumberStatus::kNotANumber;
    return reading;
  }
  if (used != copy.size()) {
    reading.status = QovNumberStatus::kTrailingText;
    reading.stop = begin + used;
    return reading;
  }
  // Only overflow is refused; an underflow also sets ERANGE but gives a finite rounded value,
  // which is accepted.
  if (errno == ERANGE && std::isinf(value)) {
    reading.status = QovNumberStatus::kOutOfRange;
    return reading;
  }
  reading.status = QovNumberStatus::kNumber;
  reading.value = value;
  return reading;
}

bool readNumber(std::string_view text, double& value) {
  const QovNumberReading reading = readNumber(text);
  if (reading.status != QovNumberStatus::kNumber) return false;
  value = reading.value;
  return true;
}

std::string numberProblem(std::string_view text,
                          const QovNumberReading& reading) {
  const std::string quoted = "\"" + std::string(text) + "\"";
  switch (reading.status) {
    case QovNumberStatus::kNumber:
      return std::string();
    case QovNumberStatus::kEmpty:
      return "the field is empty";
    case QovNumberStatus::kNotANumber:
      return quoted + " is not a number";
    case QovNumberStatus::kTrailingText: {
      // Stop indexes the original text; for "0,6" stop is 1, so the rest is ",6".
      std::string_view rest = text.substr(reading.stop);
      while (!rest.empty() && isBlank(rest.front())) rest.remove_prefix(1);
      while (!rest.empty() && isBlank(rest.back())) rest.remove_suffix(1);
      return quoted + " has the text \"" + std::string(rest) +
             "\" after its number";
    }
    case QovNumberStatus::kOutOfRange:
      return quoted + " is too large for a number";
  }
  return std::string();
}

std::string exactNumberText(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // 17 significant digits tell every double apart.
  const int kMostDigits = 17;
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  // Each pass tests the current text and, if it does not read back exactly, rewrites it with the
  // next precision; the 17-digit text ends the loop unchecked.
  for (int digits = 7; digits <= kMostDigits; ++digits) {
    double back = 0.0;
    if (readNumber(text, back) && back == value) break;
    std::snprintf(text, sizeof text, "%.*g", digits, value);
  }
  return text;
}
