// Small searches in the texts tests read back.
#ifndef QOV_TEST_TEXT_SEARCH_H_
#define QOV_TEST_TEXT_SEARCH_H_

#include <cstddef>
#include <string>

namespace qovtest {

// How often part stands in text, not overlapping.
inline size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

// Replaces the first place where from stands; false when it stands nowhere.
inline bool replaceFirst(std::string* text, const std::string& from,
                         const std::string& to) {
  const size_t at = text->find(from);
  if (at == std::string::npos) return false;
  text->replace(at, from.size(), to);
  return true;
}

}  // namespace qovtest

#endif  // QOV_TEST_TEXT_SEARCH_H_
