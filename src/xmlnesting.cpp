#include "xmlnesting.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tinyxml.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "errorlog.h"
#include "outputprobe.h"
#include "stophandler.h"

namespace {

// The reader takes about 200 bytes of stack per level: the child's stack
// holds the allowed depth several times over, and an overflow, far beyond
// it, ends the child before the quadratic time of a deep parse adds up.
const size_t kStackBase = size_t(256) << 10;
const size_t kStackPerLevel = 1024;
const size_t kGuardSize = size_t(64) << 10;

// The child's exit codes.
const int kWithinDepth = 0;
const int kDeeper = 1;
const int kNoThread = 2;

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

// The reader's LoadFile on a copy of the file's text.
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

struct DepthJob {
  std::string* text;
  int maxDepth;
  int verdict = kNoThread;
};

void* measureDepth(void* argument) {
  DepthJob* job = static_cast<DepthJob*>(argument);
  TiXmlDocument document;
  loadText(&document, *job->text);
  job->verdict =
      qovElementDepth(document) > job->maxDepth ? kDeeper : kWithinDepth;
  // The document is not released: the child ends at once.
  std::_Exit(job->verdict);
}

[[noreturn]] void measureInChild(std::string& text, int maxDepth) {
  const rlimit noCore = {0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  DepthJob job{&text, maxDepth};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(
      &attributes, kStackBase + static_cast<size_t>(maxDepth) * kStackPerLevel);
  pthread_attr_setguardsize(&attributes, kGuardSize);
  pthread_t thread;
  if (pthread_create(&thread, &attributes, measureDepth, &job) != 0) {
    std::_Exit(kNoThread);
  }
  pthread_join(thread, nullptr);
  std::_Exit(job.verdict);
}

QovXmlReading unreadable(const std::string& file, const std::string& reason) {
  qovPrintError("%s: the layout could not be read: %s.",
                file.c_str(), reason.c_str());
  return QovXmlReading::kUnreadable;
}

// kRead when the text nests no deeper than maxDepth.
QovXmlReading checkDepth(const std::string& file, std::string& text,
                         int maxDepth) {
  std::fflush(stdout);
  const pid_t child = startChild();
  if (child == 0) measureInChild(text, maxDepth);
  const int status = child > 0 ? waitChild(child) : 0;
  if (child > 0 && WIFEXITED(status) &&
      WEXITSTATUS(status) == kWithinDepth) {
    return QovXmlReading::kRead;
  }
  if (child > 0 && ((WIFEXITED(status) && WEXITSTATUS(status) == kDeeper) ||
                    (WIFSIGNALED(status) && (WTERMSIG(status) == SIGSEGV ||
                                             WTERMSIG(status) == SIGBUS)))) {
    return QovXmlReading::kTooDeep;
  }
  const char* reason = child < 0 ? std::strerror(errno)
                                 : "the check of its nesting did not finish";
  return unreadable(file, reason);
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

int qovElementDepth(const TiXmlNode& root) {
  int deepest = 0;
  int level = 1;
  const TiXmlNode* node = root.FirstChild();
  while (node != nullptr) {
    if (node->ToElement() != nullptr) deepest = std::max(deepest, level);
    if (node->FirstChild() != nullptr) {
      node = node->FirstChild();
      ++level;
      continue;
    }
    while (node != nullptr && node->NextSibling() == nullptr) {
      node = node->Parent();
      --level;
      if (node == &root) node = nullptr;
    }
    if (node != nullptr) node = node->NextSibling();
  }
  return deepest;
}

QovXmlReading qovReadXmlFile(TiXmlDocument* document, const std::string& file,
                             int maxDepth, const QovXmlTextCheck& check) {
  document->SetValue(file.c_str());
  const QovOpenedFile opened = qovOpenFile(file, O_RDONLY);
  if (!opened.opened() && opened.error == ENOENT) {
    // As the reader's own LoadFile reports it.
    document->SetError(TiXmlBase::TIXML_ERROR_OPENING_FILE, nullptr, nullptr,
                       TIXML_ENCODING_UNKNOWN);
    return QovXmlReading::kRead;
  }
  if (!opened.opened()) return unreadable(file, opened.reason());
  // Both parses read this one copy; the terminator is not part of it.
  std::string text;
  const int error = readWhole(opened.fd, &text);
  close(opened.fd);
  if (error != 0) return unreadable(file, std::strerror(error));
  if (check && !check(text)) return QovXmlReading::kRefused;
  text.push_back('\0');
  const QovXmlReading checked = checkDepth(file, text, maxDepth);
  if (checked == QovXmlReading::kRead) loadText(document, text);
  return checked;
}
