#include "xmlnesting.h"

#include <cstring>

namespace {

const size_t kNotFound = std::string::npos;

// The index just past the first end at or after from; kNotFound if none.
size_t skipPast(const std::string& text, size_t from, const char* end) {
  const size_t at = text.find(end, from);
  return at == kNotFound ? kNotFound : at + std::strlen(end);
}

// The index just past the ">" that closes a start tag whose name begins at
// from; a ">" inside a quoted attribute value does not close it.
size_t skipStartTag(const std::string& text, size_t from, bool* selfClosing) {
  char quote = 0;
  for (size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      *selfClosing = text[i - 1] == '/';
      return i + 1;
    }
  }
  return kNotFound;
}

bool startsName(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' ||
         u == ':' || u >= 0x80;
}

bool startsWithAt(const std::string& text, size_t at, const char* prefix) {
  return text.compare(at, std::strlen(prefix), prefix) == 0;
}

}  // namespace

bool qovXmlNestsDeeperThan(const std::string& text, int limit) {
  int depth = 0;
  size_t i = text.find('<');
  while (i != kNotFound && i + 1 < text.size()) {
    const char next = text[i + 1];
    if (startsWithAt(text, i, "<!--")) {
      i = skipPast(text, i + 4, "-->");
    } else if (startsWithAt(text, i, "<![CDATA[")) {
      i = skipPast(text, i + 9, "]]>");
    } else if (next == '?') {
      i = skipPast(text, i + 2, "?>");
    } else if (next == '!') {
      i = skipPast(text, i + 2, ">");
    } else if (next == '/') {
      i = skipPast(text, i + 2, ">");
      if (depth > 0) --depth;
    } else if (startsName(next)) {
      bool selfClosing = false;
      i = skipStartTag(text, i + 1, &selfClosing);
      if (i == kNotFound) break;
      if (!selfClosing && ++depth > limit) return true;
    } else {
      ++i;
    }
    if (i == kNotFound) break;
    i = text.find('<', i);
  }
  return false;
}
