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

namespace {

// The formatted text in *text; false, with nothing printed, when it cannot
// be formatted or held.
bool formatted(const char* format, va_list arguments, std::string* text) {
  va_list again;
  va_copy(again, arguments);
  char small[512];
  const int length = std::vsnprintf(small, sizeof small, format, arguments);
  bool done = length >= 0;
  if (done && static_cast<size_t>(length) < sizeof small) {
    try {
      *text = small;
    } catch (const std::bad_alloc&) {
      done = false;
    }
  } else if (done) {
    try {
      text->resize(static_cast<size_t>(length));
      std::vsnprintf(&(*text)[0], text->size() + 1, format, again);
    } catch (const std::bad_alloc&) {
      done = false;
    }
  }
  va_end(again);
  return done;
}

}  // namespace

extern "C" void qovPrintError(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string text;
  const bool done = formatted(format, arguments, &text);
  va_end(arguments);
  // Without memory for the text the format itself still tells something.
  qovPrintErrorText(done ? text.c_str() : format);
}

void qovPrintWarningText(const std::string& text) {
  try {
    std::printf("[Warning]: %s\n", qovEscapeText(text).c_str());
  } catch (const std::bad_alloc&) {
    std::printf("[Warning]: %s\n", text.c_str());
  }
}

void qovPrintWarning(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string text;
  const bool done = formatted(format, arguments, &text);
  va_end(arguments);
  if (done)
    qovPrintWarningText(text);
  else
    std::printf("[Warning]: %s\n", format);
}

void qovStartErrorRecord() {
  ErrorRecord& r = record();
  r.kept = false;
  r.first.clear();
}

std::string qovFirstError() { return record().first; }
