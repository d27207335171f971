#include "errorlog.h"

#include <cstdarg>
#include <cstdio>
#include <new>
#include <string>

#include "escapetext.h"

namespace {

// The one record of the process (the plug-ins reach it through qovrun's
// exported functions).
struct ErrorRecord {
  std::string first;
  bool kept = false;
};

ErrorRecord& record() {
  static ErrorRecord instance;
  return instance;
}

void keep(const char* text) {
  ErrorRecord& r = record();
  if (r.kept) return;
  try {
    r.first = text;
    r.kept = true;
  } catch (const std::bad_alloc&) {
    // The message is still printed; only its copy for the reply is lost.
  }
}

}  // namespace

// A name in the text that holds a line break cannot start a line of its
// own: the console shows the text escaped, the record keeps it as it is.
extern "C" void qovPrintErrorText(const char* text) {
  try {
    std::printf("[Error]: %s\n", qovEscapeText(text).c_str());
  } catch (const std::bad_alloc&) {
    std::printf("[Error]: %s\n", text);
  }
  keep(text);
}

extern "C" void qovPrintError(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  va_copy(again, arguments);
  char small[512];
  const int length = std::vsnprintf(small, sizeof small, format, arguments);
  va_end(arguments);
  if (length < 0) {
    va_end(again);
    qovPrintErrorText(format);
    return;
  }
  if (static_cast<size_t>(length) < sizeof small) {
    va_end(again);
    qovPrintErrorText(small);
    return;
  }
  std::string text;
  try {
    text.resize(static_cast<size_t>(length));
  } catch (const std::bad_alloc&) {
    // Printed as it stands, without a copy for the reply.
    std::printf("[Error]: ");
    std::vprintf(format, again);
    std::printf("\n");
    va_end(again);
    return;
  }
  std::vsnprintf(&text[0], text.size() + 1, format, again);
  va_end(again);
  qovPrintErrorText(text.c_str());
}

void qovStartErrorRecord() {
  ErrorRecord& r = record();
  r.kept = false;
  r.first.clear();
}

std::string qovFirstError() { return record().first; }
