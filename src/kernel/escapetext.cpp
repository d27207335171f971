#include "escapetext.h"

#include <cstdio>

namespace {

// The escape of a UTF-8 C1 control or line separator starting at text[i],
// with its length in bytes; null when none starts there.
const char* lineSeparatorAt(const std::string& text, size_t i,
                            size_t* length) {
  const auto byte = [&](size_t k) {
    return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u;
  };
  // U+0080 to U+009F: the C1 controls, among them NEL (U+0085) and the
  // 8-bit CSI (U+009B) that terminals obey.
  if (byte(0) == 0xc2 && byte(1) >= 0x80 && byte(1) <= 0x9f) {
    static const char* const kC1[] = {
        "\\u0080", "\\u0081", "\\u0082", "\\u0083", "\\u0084", "\\u0085",
        "\\u0086", "\\u0087", "\\u0088", "\\u0089", "\\u008a", "\\u008b",
        "\\u008c", "\\u008d", "\\u008e", "\\u008f", "\\u0090", "\\u0091",
        "\\u0092", "\\u0093", "\\u0094", "\\u0095", "\\u0096", "\\u0097",
        "\\u0098", "\\u0099", "\\u009a", "\\u009b", "\\u009c", "\\u009d",
        "\\u009e", "\\u009f"};
    *length = 2;
    return kC1[byte(1) - 0x80];
  }
  if (byte(0) == 0xe2 && byte(1) == 0x80 &&
      (byte(2) == 0xa8 || byte(2) == 0xa9)) {
    *length = 3;
    return byte(2) == 0xa8 ? "\\u2028" : "\\u2029";
  }
  return nullptr;
}

// The length of the well-formed UTF-8 sequence of a character from U+0080
// on that starts at text[i]; 0 when none does (a stray continuation byte,
// a sequence cut short, an overlong form, a surrogate, beyond U+10FFFF).
size_t utf8SequenceAt(const std::string& text, size_t i) {
  const auto byte = [&](size_t k) {
    return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u;
  };
  const unsigned lead = byte(0);
  size_t length = 0;
  // The range of the second byte, narrower for the leads that could start
  // an overlong form, a surrogate or a code point beyond U+10FFFF.
  unsigned low = 0x80;
  unsigned high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (byte(1) < low || byte(1) > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if (byte(k) < 0x80 || byte(k) > 0xbf) return 0;
  }
  return length;
}

void appendHexByte(std::string& escaped, unsigned char c) {
  static const char kHex[] = "0123456789abcdef";
  escaped += "\\x";
  escaped += kHex[c >> 4];
  escaped += kHex[c & 0xf];
}

}  // namespace

std::string qovEscapeText(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    if (const char* separator = lineSeparatorAt(text, i, &length)) {
      escaped += separator;
      i += length - 1;
    } else if (c >= 0x80) {
      length = utf8SequenceAt(text, i);
      if (length == 0) {
        appendHexByte(escaped, c);
      } else {
        escaped.append(text, i, length);
        i += length - 1;
      }
    } else if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\r') {
      escaped += "\\r";
    } else if (c == '\t') {
      escaped += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      appendHexByte(escaped, c);
    } else {
      escaped += static_cast<char>(c);
    }
  }
  return escaped;
}

size_t qovFindControlCharacter(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return i;
    if (c < 0x80) continue;
    const size_t length = utf8SequenceAt(text, i);
    if (length == 0) {
      if (c <= 0x9f) return i;
      continue;
    }
    if (c == 0xc2 && static_cast<unsigned char>(text[i + 1]) <= 0x9f)
      return i;
    i += length - 1;
  }
  return std::string::npos;
}

std::string qovControlCharacterName(const std::string& text, size_t at) {
  const unsigned char byte = static_cast<unsigned char>(text[at]);
  char name[64];
  if (byte < 0x80)
    std::snprintf(name, sizeof name, "the control character 0x%02x", byte);
  else if (utf8SequenceAt(text, at) == 2)
    std::snprintf(name, sizeof name, "the control character U+%04X",
                  static_cast<unsigned char>(text[at + 1]));
  else
    std::snprintf(name, sizeof name,
                  "the byte 0x%02x (a control character outside UTF-8)", byte);
  return name;
}
