#include "xmlfile.h"

#include <fcntl.h>
#include <tinyxml.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "errorlog.h"
#include "outputprobe.h"

namespace {

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

// The reader's LoadFile, with its handling of line ends, on the text,
// which ends in a terminator that is not part of it.
void loadText(TiXmlDocument* document, std::string& text) {
  std::unique_ptr<FILE, FileCloser> input(
      fmemopen(&text[0], text.size() - 1, "rb"));
  if (input == nullptr) {
    document->SetError(TiXmlBase::TIXML_ERROR_OPENING_FILE, nullptr, nullptr,
                       TIXML_ENCODING_UNKNOWN);
    return;
  }
  document->LoadFile(input.get());
}

QovXmlReading unreadable(const std::string& file, const std::string& reason) {
  qovPrintError("%s: the layout could not be read: %s.",
                file.c_str(), reason.c_str());
  return QovXmlReading::kUnreadable;
}

// The whole file into text; 0, or the system's error number.
int readWhole(int fd, std::string* text) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    text->append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

QovXmlReading qovReadXmlFile(TiXmlDocument* document, const std::string& file,
                             const QovXmlTextCheck& check) {
  document->SetValue(file.c_str());
  const QovOpenedFile opened = qovOpenFile(file, O_RDONLY);
  if (!opened.opened() && opened.error == ENOENT) {
    // As the reader's own LoadFile reports it.
    document->SetError(TiXmlBase::TIXML_ERROR_OPENING_FILE, nullptr, nullptr,
                       TIXML_ENCODING_UNKNOWN);
    return QovXmlReading::kRead;
  }
  if (!opened.opened()) return unreadable(file, opened.reason());
  // The check and the reader read this one copy.
  std::string text;
  const int error = readWhole(opened.fd, &text);
  close(opened.fd);
  if (error != 0) return unreadable(file, std::strerror(error));
  if (check && !check(text)) return QovXmlReading::kRefused;
  text.push_back('\0');
  loadText(document, text);
  return QovXmlReading::kRead;
}
