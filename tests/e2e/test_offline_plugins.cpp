// The binary with a `models` directory that holds what is no working
// plug-in: it neither hangs nor aborts, and says what it left out and why.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "e2e_support.h"
#include "wait_until.h"

namespace {

const std::string kTestPlugins = QOV_TEST_PLUGIN_DIR;
const std::string kExamples =
    std::string(QOV_EXAMPLES_DIR) + "/water-sediment/";

// Replaces the scratch directory's `models` link with a directory of its
// own holding links to the example plug-ins.
void ownModelsDirectory(const ScratchDir& dir) {
  ASSERT_EQ(unlink(dir.file("models").c_str()), 0);
  ASSERT_EQ(mkdir(dir.file("models").c_str(), 0755), 0);
  for (const char* name : {"sedmodel_a.so", "sedmodel_b.so"}) {
    const std::string target = std::string(QOV_MODELS_DIR) + "/" + name;
    ASSERT_EQ(symlink(target.c_str(), dir.file(std::string("models/") + name)
                                          .c_str()),
              0);
  }
}

void linkTestPlugin(const ScratchDir& dir, const std::string& name) {
  const std::string target = kTestPlugins + "/" + name;
  ASSERT_EQ(symlink(target.c_str(), dir.file("models/" + name).c_str()), 0);
}

// A layout with one model of the type, reading its input from the table.
std::string layoutOfType(const std::string& type) {
  return "<layout version=\"0.2\">\n"
         "  <model type=\"" + type + "\" id=\"m\"/>\n"
         "  <data src=\"d.txt\" timecol=\"t\"><column>A</column></data>\n"
         "  <parameters><parameter name=\"mark\" value=\"7\"/></parameters>\n"
         "  <connection sourceobj=\"m\" sourceport=\"amount\" "
         "destdata=\"A\"/>\n"
         "</layout>\n";
}

std::vector<std::string> errorLines(const std::string& output) {
  std::vector<std::string> errors;
  for (const std::string& line : splitLines(output)) {
    if (line.rfind("[Error]: ", 0) == 0) errors.push_back(line);
  }
  return errors;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A pipe named like a plug-in once held qovrun up before its first line,
// waiting for a writer that never came.
TEST(PluginDirectory, PipeIsSkippedWithoutWaiting) {
  ScratchDir dir;
  ownModelsDirectory(dir);
  ASSERT_EQ(mkfifo(dir.file("models/pipe.so").c_str(), 0644), 0);
  copyExample(dir, kExamples, "oecd_308_A.xml");
  const pid_t pid = startQovrun(dir, {"oecd_308_A.xml", "EVAL"});
  ASSERT_GT(pid, 0);
  const bool ended = qovtest::waitUntil([pid] { return hasEnded(pid); });
  if (!ended) stopProcess(pid);
  ASSERT_TRUE(ended) << "qovrun waited on the pipe";
  const int status = reap(pid);
  const std::string log = dir.read("server.log");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
  EXPECT_TRUE(contains(log, "[Warning]: The plug-in file \"models/pipe.so\" "
                            "is skipped: it is a pipe, not a regular file."))
      << log;
  EXPECT_TRUE(contains(log, "Result: EVAL returned 203.992")) << log;
}

struct BrokenPlugin {
  const char* name;
  const char* plugin;      // linked into models beside the example plug-ins
  const char* type;        // the model type the layout asks for
  int exitCode;
  std::vector<std::string> printed;  // parts of the output
};

void PrintTo(const BrokenPlugin& c, std::ostream* out) { *out << c.name; }

class BrokenPluginLoad : public testing::TestWithParam<BrokenPlugin> {};

// What a plug-in throws or lacks is told at load; the layout that needs it
// fails to load with that cause, and one that does not runs.
TEST_P(BrokenPluginLoad, IsToldAndLeftOut) {
  const BrokenPlugin& c = GetParam();
  ScratchDir dir;
  ownModelsDirectory(dir);
  linkTestPlugin(dir, c.plugin);
  dir.write("d.txt", "t\n0\n1\n2\n");
  dir.write("l.xml", layoutOfType(c.type));
  const ProcessResult result = runQovrun(dir, {"l.xml", "RUN", "out.txt"});
  EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
  for (const std::string& part : c.printed) {
    EXPECT_TRUE(contains(result.output, part)) << part << "\n"
                                               << result.output;
  }
  EXPECT_FALSE(contains(result.output, "terminate called")) << result.output;
}

INSTANTIATE_TEST_SUITE_P(
    Plugins, BrokenPluginLoad,
    testing::Values(
        BrokenPlugin{"CreateThrows",
                     "qovtest_throwcreate.so",
                     "qovtest_throwcreate",
                     1,
                     {"[Error]: The plug-in \"qovtest_throwcreate.so\" threw "
                      "\"no memory for the test model\" while it made a model "
                      "of type \"qovtest_throwcreate\".",
                      "l.xml:2 <model> could not be created."}},
        BrokenPlugin{"IdentifierThrows",
                     "qovtest_throwidentifier.so",
                     "qovtest_throwidentifier",
                     1,
                     {"\tqovtest_throwidentifier.so\t\tFail: Its identifier "
                      "function threw an exception that is no "
                      "std::exception; it is left out.",
                      "[Error]: Cannot create model "
                      "\"qovtest_throwidentifier\""}},
        BrokenPlugin{"OtherKernelLayout",
                     "qovtest_otherkernel.so",
                     "qovtest_otherkernel",
                     1,
                     {"\tqovtest_otherkernel.so\t\tFail: Built against "
                      "another layout of the model kernel than this qovrun; "
                      "rebuild it from the same sources.",
                      "[Error]: Cannot create model \"qovtest_otherkernel\""}}),
    qovtest::CaseName());

// The example runs beside the plug-in whose identifier throws.
TEST(PluginDirectory, ExampleRunsBesideAPluginThatThrows) {
  ScratchDir dir;
  ownModelsDirectory(dir);
  linkTestPlugin(dir, "qovtest_throwidentifier.so");
  copyExample(dir, kExamples, "oecd_308_A.xml");
  const ProcessResult result = runQovrun(dir, {"oecd_308_A.xml", "EVAL"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(contains(result.output, "Result: EVAL returned 203.992"))
      << result.output;
}

struct UnopenedModels {
  const char* name;
  const char* reason;
};

void PrintTo(const UnopenedModels& c, std::ostream* out) { *out << c.name; }

class UnopenedModelsDirectory
    : public testing::TestWithParam<UnopenedModels> {};

// One error with the system's reason, not one for every element that
// needs a model.
TEST_P(UnopenedModelsDirectory, GivesOneErrorWithTheReason) {
  const UnopenedModels& c = GetParam();
  ScratchDir dir;
  ASSERT_EQ(unlink(dir.file("models").c_str()), 0);
  const std::string name = c.name;
  if (name == "AFile") dir.write("models", "not a directory\n");
  if (name == "ALinkLoop") {
    ASSERT_EQ(symlink("models", dir.file("models").c_str()), 0);
  }
  copyExample(dir, kExamples, "oecd_308_A.xml");
  const ProcessResult result = runQovrun(dir, {"oecd_308_A.xml", "EVAL"});
  EXPECT_EQ(result.exitCode, 1) << result.output;
  const std::vector<std::string> errors = errorLines(result.output);
  ASSERT_EQ(errors.size(), 1u) << result.output;
  EXPECT_EQ(errors[0], "[Error]: The plug-in directory \"" + dir.path() +
                           "/models\" could not be opened: " + c.reason +
                           "; no <model> can be made without it.");
}

INSTANTIATE_TEST_SUITE_P(
    Models, UnopenedModelsDirectory,
    testing::Values(UnopenedModels{"Missing", "No such file or directory"},
                    UnopenedModels{"AFile", "Not a directory"},
                    UnopenedModels{"ALinkLoop",
                                   "Too many levels of symbolic links"}),
    qovtest::CaseName());

}  // namespace
