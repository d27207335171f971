#include "errorcapture.h"

#include <unistd.h>

namespace {

const char kErrorMark[] = "[Error]: ";
// Beyond this a line is not looked at any further.
const size_t kLongestLine = 4096;

}  // namespace

QovErrorCapture::QovErrorCapture() : original(stdout) {
  cookie_io_functions_t functions = {};
  functions.write = &QovErrorCapture::forward;
  watched = fopencookie(this, "w", functions);
  if (watched == nullptr) return;
  // Buffered as standard output was, so that what it flushed on its own
  // (a terminal's lines) still shows at once.
  const bool terminal = isatty(fileno(original)) != 0;
  setvbuf(watched, nullptr, terminal ? _IOLBF : _IOFBF, BUFSIZ);
  stdout = watched;
}

QovErrorCapture::~QovErrorCapture() {
  if (watched == nullptr) return;
  fflush(watched);
  stdout = original;
  fclose(watched);
}

const std::string& QovErrorCapture::firstError() {
  if (watched != nullptr) fflush(watched);
  // A last line may lack its line end.
  if (!found) lookAtLine();
  return first;
}

void QovErrorCapture::lookAtLine() {
  const size_t mark = line.find(kErrorMark);
  if (mark != std::string::npos) {
    first = line.substr(mark + sizeof kErrorMark - 1);
    found = true;
  }
  line.clear();
}

// Every flush of the watched stream is a flush of standard output.
ssize_t QovErrorCapture::forward(void* cookie, const char* data, size_t size) {
  QovErrorCapture* capture = static_cast<QovErrorCapture*>(cookie);
  const size_t written = fwrite(data, 1, size, capture->original);
  fflush(capture->original);
  capture->scan(data, written);
  return static_cast<ssize_t>(written);
}

void QovErrorCapture::scan(const char* data, size_t size) {
  for (size_t i = 0; i < size && !found; ++i) {
    if (data[i] != '\n') {
      if (line.size() < kLongestLine) line += data[i];
      continue;
    }
    lookAtLine();
  }
}
