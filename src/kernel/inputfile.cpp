#include "inputfile.h"

#include <fcntl.h>

QovInputFile::QovInputFile(const std::string& path)
    : opened(qovOpenFile(path, O_RDONLY)), in(nullptr) {
  if (!opened.opened()) return;
  buffer = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(opened.fd,
                                                            std::ios::in);
  in.rdbuf(buffer.get());
}
