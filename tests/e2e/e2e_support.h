// Helpers for running the real qovrun binary in a scratch directory.
#ifndef QOV_TESTS_E2E_SUPPORT_H_
#define QOV_TESTS_E2E_SUPPORT_H_

#include <sys/resource.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "temporary_directory.h"
#include "text_search.h"

struct ProcessResult {
  int exitCode;         // -1 when the process did not exit normally
  std::string output;   // standard output and standard error, interleaved
};

// A fresh temporary directory with a `models` link to the built plug-ins;
// removed with everything in it when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  const std::string& path() const { return directory_.path(); }
  std::string file(const std::string& name) const {
    return directory_.file(name);
  }
  void copyIn(const std::string& source, const std::string& name = "") const;
  void write(const std::string& name, const std::string& text) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;

 private:
  qovtest::TemporaryDirectory directory_;
};

// Names in the directory of temporary files that outputs are written to.
std::vector<std::string> temporaryFiles(const ScratchDir& dir);

// Runs qovrun with the arguments in the directory and waits for it; exit
// code -1 and the reason as output when it could not be started.
ProcessResult runQovrun(const ScratchDir& dir,
                        const std::vector<std::string>& arguments);

// Starts qovrun in the background; its output goes to the file "server.log"
// in the directory. -1 when it could not be started.
pid_t startQovrun(const ScratchDir& dir,
                  const std::vector<std::string>& arguments);

// How startQovrunWith starts qovrun: its standard output and error go to
// the caller's descriptors, -1 leaving them closed; standard input is
// /dev/null unless it is left closed. It may lead a process group of its
// own, and may be run through a wrapper command (setpriv and its options),
// which is given qovrun's path and arguments. The program is the built
// qovrun unless another copy is named.
struct StartOptions {
  int output = -1;
  int errors = -1;
  bool closeInput = false;
  bool ownProcessGroup = false;
  std::vector<std::string> wrapper;
  std::string program;
};

// Starts qovrun in the directory as the options say; -1 when it could not
// be started.
pid_t startQovrunWith(const ScratchDir& dir,
                      const std::vector<std::string>& arguments,
                      const StartOptions& options);

// Runs qovrun as startQovrunWith does, its output and errors read from a
// pipe, and waits for it, as runQovrun does.
ProcessResult runQovrunWith(const ScratchDir& dir,
                            const std::vector<std::string>& arguments,
                            StartOptions options);

// The path of a system tool in /usr/bin or /bin; empty when there is none.
std::string systemTool(const std::string& name);

// For a test run as root: the wrapper that runs qovrun as the unprivileged
// user and group 65534. Empty when this process is not root or setpriv is
// missing.
std::vector<std::string> unprivilegedWrapper();

// Makes the options run qovrun in the directory as the unprivileged user
// (unprivilegedWrapper), wherever the build tree lies: the user may not
// enter it (a clone in root's home), so the directory gets a copy of
// qovrun in "bin" and of the plug-ins in place of its "models" link, and
// the user may enter the directory. Empty on success; otherwise why the
// test cannot run so (not root, no setpriv, a temporary directory the
// user cannot reach), for GTEST_SKIP.
std::string runAsUnprivilegedUser(const ScratchDir& dir,
                                  StartOptions& options);

// Moves this process into a network namespace of its own, with its
// loopback interface up, so that the servers it starts and its clients
// meet there and no other process on the machine can hold their port: as
// root a new network namespace, otherwise one inside a new user namespace
// that maps this user to itself. Call it while the process has one thread.
// Empty on success; otherwise why none could be made, and the process is
// left where it was.
std::string enterOwnNetworkNamespace();

// Waits for the child to end and returns its wait status; -1 when there is
// no such child.
int reap(pid_t pid);

// True once the child has ended (or is no child); it is not reaped.
bool hasEnded(pid_t pid);

// Sends SIGTERM and reaps the process.
void stopProcess(pid_t pid);

// Splits a text into lines without their line ends.
std::vector<std::string> splitLines(const std::string& text);

// A table with a header line read back: column name -> values.
struct Table {
  std::vector<std::string> names;
  std::map<std::string, std::vector<double>> columns;
  size_t rows = 0;
};

Table parseTable(const std::string& text);

// -ln of the normal density with standard deviation sigma of the residuals
// over the rows after the first where both values are present.
double normalScore(const std::vector<double>& modelled,
                   const std::vector<double>& measured, double sigma);

// The value of "Result: EVAL returned <value>"; NaN when there is none.
double evalResult(const ProcessResult& result);

// Copies the pond data and the layout file from folder (ending in '/') into
// the directory.
void copyExample(const ScratchDir& dir, const std::string& folder,
                 const std::string& layout);

// A sample of the water-sediment example's fourteen parameters at their
// layout values, with kwpm = 0.3, 0.4 and 0.5 in its three rows, the first
// of them burn-in.
std::string exampleSampleText();

// The same parameters in rows many rows after the burn-in, for commands
// that must run longer than a test waits.
std::string longExampleSample(int rows);

// Removes the block of the element tag from an indented layout text, from
// "  <tag" to its closing tag and the line end after it; false when the
// block is not there.
bool eraseBlock(std::string* layout, const std::string& tag);

using qovtest::replaceFirst;

// Lowers the address space that this process, and every process it starts
// meanwhile, may use, while the object lives: a request too large for
// memory then fails at once on any machine.
class AddressSpaceLimit {
 public:
  explicit AddressSpaceLimit(rlim_t bytes);
  ~AddressSpaceLimit();
  AddressSpaceLimit(const AddressSpaceLimit&) = delete;
  AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

 private:
  rlimit previous_;
};

#endif  // QOV_TESTS_E2E_SUPPORT_H_
