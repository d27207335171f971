// A scratch working directory for building layouts the way qovrun does: it
// holds models/ with the built plug-ins and the files a layout names, and the
// test runs inside it.
#ifndef QOV_TESTS_LAYOUT_LAYOUT_TEST_SUPPORT_H_
#define QOV_TESTS_LAYOUT_LAYOUT_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "setup.h"

// The four sediment models and the factory tests' plug-in (model type
// "qovtest_model": variable amount, input inflow, parameter mark), the only
// one with an input.
class QovLayoutDirectory {
 public:
  QovLayoutDirectory() {
    namespace fs = std::filesystem;
    std::string pattern =
        (fs::temp_directory_path() / "qov_layout_XXXXXX").string();
    if (mkdtemp(&pattern[0]) == nullptr) return;
    path = pattern;
    const fs::path models = fs::path(path) / "models";
    fs::create_directory(models);
    const std::string build = QOV_BUILD_DIR;
    for (const char* name :
         {"sedmodel_a", "sedmodel_b", "sedmodel_c", "sedmodel_d"}) {
      fs::create_symlink(build + "/models/" + name + ".so",
                         models / (std::string(name) + ".so"));
    }
    fs::create_symlink(build + "/test_plugins/qovtest_good.so",
                       models / "qovtest_good.so");
    previous = fs::current_path();
    fs::current_path(path);
  }
  ~QovLayoutDirectory() {
    if (path.empty()) return;
    std::error_code ignored;
    std::filesystem::current_path(previous, ignored);
    std::filesystem::remove_all(path, ignored);
  }
  QovLayoutDirectory(const QovLayoutDirectory&) = delete;
  QovLayoutDirectory& operator=(const QovLayoutDirectory&) = delete;

  bool ready() const { return !path.empty(); }

  static void write(const std::string& name, const std::string& text) {
    std::ofstream(name, std::ios::binary) << text;
  }

  static bool exists(const std::string& name) {
    return std::filesystem::exists(name);
  }

  std::string path;

 private:
  std::filesystem::path previous;
};

// A layout file of version 0.2 whose children begin on line 2.
inline std::string qovLayoutText(const std::string& body) {
  return "<layout version=\"0.2\">\n" + body + "</layout>\n";
}

// Builds the layout of the file and returns what it printed meanwhile.
inline std::unique_ptr<QovModelLayout> qovLoadLayout(const std::string& file,
                                                     std::string* printed) {
  testing::internal::CaptureStdout();
  auto layout = std::make_unique<QovModelLayout>(file);
  fflush(stdout);
  *printed = testing::internal::GetCapturedStdout();
  return layout;
}

#endif  // QOV_TESTS_LAYOUT_LAYOUT_TEST_SUPPORT_H_
