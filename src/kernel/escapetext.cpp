#include "escapetext.h"

namespace {

// The escape of a UTF-8 line separator starting at text[i], with its
// length in bytes; null when none starts there.
const char* lineSeparatorAt(const std::string& text, size_t i,
                            size_t* length) {
  const auto byte = [&](size_t k) {
    return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u;
  };
  if (byte(0) == 0xc2 && byte(1) == 0x85) {
    *length = 2;
    return "\\u0085";
  }
  if (byte(0) == 0xe2 && byte(1) == 0x80 &&
      (byte(2) == 0xa8 || byte(2) == 0xa9)) {
    *length = 3;
    return byte(2) == 0xa8 ? "\\u2028" : "\\u2029";
  }
  return nullptr;
}

}  // namespace

std::string qovEscapeText(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string escaped;
  escaped.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    if (const char* separator = lineSeparatorAt(text, i, &length)) {
      escaped += separator;
      i += length - 1;
    } else if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\r') {
      escaped += "\\r";
    } else if (c == '\t') {
      escaped += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      escaped += "\\x";
      escaped += kHex[c >> 4];
      escaped += kHex[c & 0xf];
    } else {
      escaped += static_cast<char>(c);
    }
  }
  return escaped;
}
