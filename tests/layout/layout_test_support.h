// A scratch working directory for building layouts the way qovrun does: it
// holds models/ with the built plug-ins and the files a layout names, and the
// test runs inside it.
#ifndef QOV_TESTS_LAYOUT_LAYOUT_TEST_SUPPORT_H_
#define QOV_TESTS_LAYOUT_LAYOUT_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "model.h"
#include "server.h"
#include "setup.h"
#include "temporary_directory.h"

// The four sediment models and the factory tests' plug-in (model type
// "qovtest_model": variable amount, input inflow, parameter mark), the only
// one with an input.
class QovLayoutDirectory {
 public:
  QovLayoutDirectory()
      : directory("qov_layout", qovtest::TemporaryDirectory::kEnter) {
    namespace fs = std::filesystem;
    const fs::path models = fs::path(directory.path()) / "models";
    fs::create_directory(models);
    const std::string build = QOV_BUILD_DIR;
    for (const char* name :
         {"sedmodel_a", "sedmodel_b", "sedmodel_c", "sedmodel_d"}) {
      fs::create_symlink(build + "/models/" + name + ".so",
                         models / (std::string(name) + ".so"));
    }
    fs::create_symlink(build + "/test_plugins/qovtest_good.so",
                       models / "qovtest_good.so");
  }

  bool ready() const { return directory.ready(); }
  const std::string& path() const { return directory.path(); }

  static void write(const std::string& name, const std::string& text) {
    std::ofstream(name, std::ios::binary) << text;
  }

  static bool exists(const std::string& name) {
    return std::filesystem::exists(name);
  }

 private:
  qovtest::TemporaryDirectory directory;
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

// The whole file; empty when it cannot be read.
inline std::string qovReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Sends a request to the interpreter and returns its reply; what it printed
// meanwhile goes to printed.
inline QovCommandOutcome qovRunRequest(const std::string& text,
                                       std::string* printed) {
  testing::internal::CaptureStdout();
  const QovCommandOutcome outcome = runRequest(text);
  fflush(stdout);
  *printed = testing::internal::GetCapturedStdout();
  return outcome;
}

inline std::string qovRequest(const std::string& text, std::string* printed) {
  return qovRunRequest(text, printed).reply;
}

// A request and the reply it must get.
struct QovReplyCase {
  std::string request;
  std::string reply;
};

inline void PrintTo(const QovReplyCase& c, std::ostream* out) {
  *out << testing::PrintToString(c.request);
}

// A model whose equations write into their own input, so the model check
// fails.
class QovDefectiveModel : public QovModel {
 public:
  QovDefectiveModel() : QovModel("qovtest_defective") {
    defineVariable(&amount, "amount", false);
    defineInput(&inflow, "inflow");
  }
  void modelFunction(double) override {
    inflow = 1.0;
    d(amount) = 0.0;
  }

 private:
  double amount = 0.0;
  double inflow = 0.0;
};

// A layout built from layout.xml and data.txt in a scratch directory and
// made the interpreter's layout, which is cleared again after each test so
// no test sees another's.
class QovInterpreterTest : public testing::Test {
 protected:
  void TearDown() override { setup = nullptr; }

  // Writes both files, loads the layout and makes it the interpreter's;
  // what loading printed goes to loadPrinted when given.
  void loadFiles(const std::string& layoutText, const std::string& dataText,
                 std::string* loadPrinted = nullptr) {
    ASSERT_TRUE(directory.ready());
    QovLayoutDirectory::write("layout.xml", layoutText);
    QovLayoutDirectory::write("data.txt", dataText);
    std::string ignored;
    layout = qovLoadLayout("layout.xml", loadPrinted ? loadPrinted : &ignored);
    setup = layout.get();
  }

  std::string request(const std::string& text) {
    return qovRequest(text, &printed);
  }

  QovLayoutDirectory directory;
  std::unique_ptr<QovModelLayout> layout;
  std::string printed;
};

#endif  // QOV_TESTS_LAYOUT_LAYOUT_TEST_SUPPORT_H_
