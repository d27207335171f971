// A fresh directory of its own in the temporary directory for one test,
// removed with everything in it when the test ends. Entered, it is also the
// working directory while it lives, for code that writes fixed file names.
#ifndef QOV_TEST_TEMPORARY_DIRECTORY_H_
#define QOV_TEST_TEMPORARY_DIRECTORY_H_

#include <stdlib.h>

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
    std::error_code error;
    const fs::path temporary = fs::temp_directory_path(error);
    if (error) return;
    std::string pattern = (temporary / (prefix + "_XXXXXX")).string();
    if (mkdtemp(&pattern[0]) == nullptr) return;
    path_ = pattern;
    ready_ = true;
    if (mode == kEnter) {
      previous_ = fs::current_path(error);
      if (!error) fs::current_path(path_, error);
      if (error) previous_.clear();
      ready_ = !error;
    }
  }
  ~TemporaryDirectory() {
    if (path_.empty()) return;
    std::error_code ignored;
    if (!previous_.empty()) std::filesystem::current_path(previous_, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  // False when the directory could not be made or entered.
  bool ready() const { return ready_; }
  const std::string& path() const { return path_; }
  std::string file(const std::string& leaf) const { return path_ + "/" + leaf; }

 private:
  std::string path_;
  std::filesystem::path previous_;
  bool ready_ = false;
};

}  // namespace qovtest

#endif  // QOV_TEST_TEMPORARY_DIRECTORY_H_
