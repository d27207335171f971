#include "inputfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

QovInputFile::QovInputFile(const std::string& path)
    : opened(qovOpenFile(path, O_RDONLY)), in(nullptr) {
  if (!opened.opened()) return;
  // A directory opens but reads as nothing: refused as the system refuses
  // to read it.
  struct stat status;
  if (fstat(opened.fd, &status) == 0 && S_ISDIR(status.st_mode)) {
    ::close(opened.fd);
    opened.fd = -1;
    opened.error = EISDIR;
    return;
  }
  buffer = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(opened.fd,
                                                            std::ios::in);
  in.rdbuf(buffer.get());
}
