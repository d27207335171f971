// Small helpers shared by the readers of text files.
#ifndef QOV_KERNEL_TEXTINPUT_H
#define QOV_KERNEL_TEXTINPUT_H

#include <string>

// Removes a UTF-8 byte-order mark, as spreadsheets write it at the start of
// a file, from the first line of a file; true when there was one.
inline bool qovSkipByteOrderMark(std::string* firstLine) {
  static const char kMark[] = "\xEF\xBB\xBF";
  if (firstLine->compare(0, 3, kMark) != 0) return false;
  firstLine->erase(0, 3);
  return true;
}

#endif  // QOV_KERNEL_TEXTINPUT_H
