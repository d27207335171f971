// A fresh directory of its own in the temporary directory for one test,
// removed with everything in it when the test ends. Entered, it is also the
// working directory while it lives, for code that writes fixed file names.
//
// When no directory can be made, the constructor throws: the test fails
// there (Google Test reports the exception) instead of working in, and
// later removing, a directory it did not make.
#ifndef QOV_TEST_TEMPORARY_DIRECTORY_H_
#define QOV_TEST_TEMPORARY_DIRECTORY_H_

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace qovtest {

class TemporaryDirectory {
 public:
  enum Mode { kStayOutside, kEnter };

  explicit TemporaryDirectory(const std::string& prefix,
                              Mode mode = kStayOutside) {
    namespace fs = std::filesystem;
    std::string pattern =
        (fs::temp_directory_path() / (prefix + "_XXXXXX")).string();
    if (mkdtemp(&pattern[0]) == nullptr) {
      throw std::system_error(errno, std::generic_category(),
                              "cannot make a temporary directory " + pattern);
    }
    path_ = pattern;
    if (mode == kEnter) {
      std::error_code error;
      previous_ = fs::current_path(error);
      if (!error) fs::current_path(path_, error);
      if (error) {
        std::error_code ignored;
        fs::remove(path_, ignored);
        throw std::system_error(error, "cannot enter " + pattern);
      }
    }
  }
  ~TemporaryDirectory() {
    std::error_code ignored;
    if (!previous_.empty()) std::filesystem::current_path(previous_, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  // Always true: a directory that could not be made or entered throws.
  bool ready() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  std::string file(const std::string& leaf) const { return path_ + "/" + leaf; }

 private:
  std::string path_;
  std::filesystem::path previous_;
};

}  // namespace qovtest

#endif  // QOV_TEST_TEMPORARY_DIRECTORY_H_
