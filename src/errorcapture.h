// The first error a command prints, kept for its failure reply.
#ifndef QOV_ERRORCAPTURE_H_
#define QOV_ERRORCAPTURE_H_

#include <sys/types.h>

#include <cstdio>
#include <string>

// While it lives, everything printed on standard output (by qovrun and by
// the plug-ins alike) still reaches it, in order and flushed where it was
// flushed before, and the text of the first line holding "[Error]: " is
// kept. Standard output is put back when it goes. Only one thread may
// print meanwhile.
class QovErrorCapture {
 public:
  QovErrorCapture();
  ~QovErrorCapture();
  QovErrorCapture(const QovErrorCapture&) = delete;
  QovErrorCapture& operator=(const QovErrorCapture&) = delete;

  // What followed "[Error]: " on the first such line printed so far,
  // without the line end; empty when there has been none.
  const std::string& firstError();

 private:
  static ssize_t forward(void* cookie, const char* data, size_t size);
  void scan(const char* data, size_t size);
  // Keeps the line seen so far if it is the first error line, and starts
  // a new one.
  void lookAtLine();

  FILE* original;
  FILE* watched = nullptr;
  std::string line;  // the line being printed, up to kLongestLine
  std::string first;
  bool found = false;
};

#endif  // QOV_ERRORCAPTURE_H_
