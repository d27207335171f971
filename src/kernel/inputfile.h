// A file read through a stream, opened by the rule of qovOpenFile: while
// the program serves clients, opening it cannot hold the program up. A
// directory is not opened (EISDIR).
#ifndef QOV_KERNEL_INPUTFILE_H
#define QOV_KERNEL_INPUTFILE_H

#include <ext/stdio_filebuf.h>

#include <istream>
#include <memory>
#include <string>

#include "outputprobe.h"

class QovInputFile {
 public:
  explicit QovInputFile(const std::string& path);
  QovInputFile(const QovInputFile&) = delete;
  QovInputFile& operator=(const QovInputFile&) = delete;

  bool isOpen() const { return buffer != nullptr; }
  // True when it was refused because opening or reading it could wait.
  bool refused() const { return opened.kind != nullptr; }
  // Why it could not be opened.
  std::string reason() const { return opened.reason(); }
  // Reads nothing when the file is not open.
  std::istream& stream() { return in; }

 private:
  QovOpenedFile opened;
  // Owns the descriptor.
  std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> buffer;
  std::istream in;
};

#endif  // QOV_KERNEL_INPUTFILE_H
