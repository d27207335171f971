// Model factory: which files of a directory it tries, which plug-ins it
// accepts, and creating and freeing models through them. The plug-ins are
// built for these tests only and copied into a fresh directory per case.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "case_name.h"
#include "model.h"
#include "modelfactory.h"
#include "temporary_directory.h"

namespace {

namespace fs = std::filesystem;

// QOV_BUILD_DIR comes from the build; the test plug-ins are expected in its test_plugins folder.
const std::string kPluginDir = std::string(QOV_BUILD_DIR) + "/test_plugins/";

// A directory of its own for one test, removed afterwards.
class PluginDirectory {
 public:

  // Copies a built test plug-in (a distinct file, so it loads separately).
  void addPlugin(const std::string& built, const std::string& name) const {
    // std::filesystem::copy_file throws if the target already exists, so each name may be used
    // only once per directory.
    fs::copy_file(kPluginDir + built, path + "/" + name);
  }
  void addText(const std::string& name) const {
    // A file with the plug-in suffix but no library inside, for the loader to refuse.
    std::ofstream(path + "/" + name) << "not a library\n";
  }
  // Entries that are no plug-in files: "fifo:", "dir:", "dangling:" and
  // "loop:" before the name.
  void addSpecial(const std::string& entry) const {
    // Splits "kind:name". An unknown kind leaves made at -1, and the assertion fails with the
    // entry.
    const size_t colon = entry.find(':');
    const std::string kind = entry.substr(0, colon);
    const std::string name = path + "/" + entry.substr(colon + 1);
    int made = -1;
    if (kind == "fifo") made = mkfifo(name.c_str(), 0644);
    if (kind == "dir") made = mkdir(name.c_str(), 0755);
    // The link's relative target is resolved against the link's own directory, where no gone.so
    // exists.
    if (kind == "dangling") made = symlink("gone.so", name.c_str());
    // A link pointing at itself makes opening it fail with too many levels of symbolic links.
    if (kind == "loop") made = symlink(name.c_str(), name.c_str());
    // ASSERT in a void helper returns only from the helper; the calling test goes on.
    ASSERT_EQ(made, 0) << entry;
  }
  // File names in the order the directory listing gives them.
  std::vector<std::string> listing() const {
    // Entries come in readdir order, which is unspecified, and include "." and "..". An unopenable
    // directory gives an empty list.
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = readdir(dir)) names.push_back(entry->d_name);
    closedir(dir);
    return names;
  }

  // Declared before path, so the directory exists when path is initialised from it; members are
  // set up in declaration order.
  qovtest::TemporaryDirectory directory{"qov_factory"};
  const std::string path = directory.path();
};

// Sorting the lines makes the comparison ignore the order in which the factory printed them, since
// that follows the directory listing. Each line gets a newline, including a last line that had
// none.
std::string sortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  std::string joined;
  for (const std::string& line : lines) joined += line + "\n";
  return joined;
}

// Constructing the factory scans the directory, so its messages are captured here. The flush moves
// C stdio output into the capture before it is read.
std::unique_ptr<QovModelFactory> makeFactory(const std::string& directory,
                                             std::string* printed) {
  testing::internal::CaptureStdout();
  std::unique_ptr<QovModelFactory> factory(new QovModelFactory(directory));
  fflush(stdout);
  *printed = testing::internal::GetCapturedStdout();
  return factory;
}

struct FactoryCase {
  const char* name;
  // Built plug-in and the file name it gets; an empty plug-in makes a text
  // file of that name.
  std::vector<std::pair<std::string, std::string>> files;
  // "@DIR@" stands where the temporary directory's path goes.
  std::string printed;  // lines in any order
  std::vector<std::string> accepted;
  std::vector<std::string> refused;
};

void PrintTo(const FactoryCase& c, std::ostream* os) { *os << c.name; }

class QovModelFactoryScanTest : public testing::TestWithParam<FactoryCase> {};

// A first field of "special" routes the entry to addSpecial, and an empty one makes a text file.
TEST_P(QovModelFactoryScanTest, TriesMatchingFilesAndChecksThem) {
  const FactoryCase& c = GetParam();
  PluginDirectory dir;
  ASSERT_FALSE(dir.path.empty());
  for (const auto& file : c.files) {
    if (file.first.empty()) {
      dir.addText(file.second);
    } else if (file.first == "special") {
      dir.addSpecial(file.second);
    } else {
      dir.addPlugin(file.first, file.second);
    }
  }
  std::string printed;
  std::unique_ptr<QovModelFactory> factory = makeFactory(dir.path, &printed);
  std::string expected = c.printed;
  // Replaces every "@DIR@", whose length is 5, with the actual path.
  for (size_t at; (at = expected.find("@DIR@")) != std::string::npos;) {
    expected.replace(at, 5, dir.path);
  }
  EXPECT_EQ(sortedLines(printed), sortedLines(expected));

  // Each accepted type must give a model of that type, and freeing it through the factory must
  // print nothing.
  for (const std::string& type : c.accepted) {
    SCOPED_TRACE(type);
    QovModel* model = factory->newModelOfType(type);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->modelType(), type);
    testing::internal::CaptureStdout();
    factory->deleteModel(model);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
  // Each refused type gives null and a two-line error naming the scanned directory.
  for (const std::string& type : c.refused) {
    SCOPED_TRACE(type);
    testing::internal::CaptureStdout();
    EXPECT_EQ(factory->newModelOfType(type), nullptr);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[Error]: Cannot create model \"" + type +
                  "\" becuse it is of unknown type.\n"
                  "\tNo plug-in in \"" + dir.path + "\" provides it.\n");
  }
}

// Files are tried when ".so" appears anywhere in the name, case-sensitively. Only the major
// interface version is compared, and a plug-in with no version exports reads as 0.0. Entries that
// are no regular files, and identifiers that throw, are skipped while the good plug-in beside them
// still loads.
INSTANTIATE_TEST_SUITE_P(
    Directories, QovModelFactoryScanTest,
    testing::Values(
        FactoryCase{"Accepted", {{"qovtest_good.so", "good.so"}}, "",
                    {"qovtest_model"}, {"oecd_308_A"}},
        FactoryCase{"MinorVersionIsNotCompared",
                    {{"qovtest_minor7.so", "minor.so"}}, "", {"qovtest_minor"},
                    {}},
        FactoryCase{"OtherMajorVersion",
                    {{"qovtest_major2.so", "major.so"}},
                    "\tmajor.so\t\tFail: Invalid interface version (2.0 instead "
                    "of 1.0)\n",
                    {},
                    {"qovtest_major"}},
        FactoryCase{"NoVersionExports",
                    {{"qovtest_noversion.so", "old.so"}},
                    "\told.so\t\tFail: Invalid interface version (0.0 instead "
                    "of 1.0)\n",
                    {},
                    {"qovtest_noversion"}},
        FactoryCase{"MissingCreateExport",
                    {{"qovtest_nocreate.so", "partial.so"}},
                    "\tpartial.so\t\tFail: Invalid plugin.\n",
                    {},
                    {"qovtest_nocreate"}},
        FactoryCase{"NotALibrary",
                    {{"", "broken.so"}, {"qovtest_good.so", "good.so"}},
                    "[Warning]: The plug-in file \"@DIR@/broken.so\" is "
                    "skipped: the loader refused it: file too short.\n",
                    {"qovtest_model"},
                    {}},
        // Opening a pipe would wait for a writer; none of these is loaded,
        // and each is named with why.
        FactoryCase{"EntriesThatAreNoFiles",
                    {{"special", "fifo:pipe.so"},
                     {"special", "dir:folder.so"},
                     {"special", "dangling:gone_link.so"},
                     {"special", "loop:loop.so"},
                     {"qovtest_good.so", "good.so"}},
                    "[Warning]: The plug-in file \"@DIR@/pipe.so\" is "
                    "skipped: it is a pipe, not a regular file.\n"
                    "[Warning]: The plug-in file \"@DIR@/folder.so\" is "
                    "skipped: it is a directory, not a regular file.\n"
                    "[Warning]: The plug-in file \"@DIR@/gone_link.so\" is "
                    "skipped: it could not be opened: No such file or "
                    "directory.\n"
                    "[Warning]: The plug-in file \"@DIR@/loop.so\" is "
                    "skipped: it could not be opened: Too many levels of "
                    "symbolic links.\n",
                    {"qovtest_model"},
                    {}},
        // Its classes would be read and written at other offsets.
        FactoryCase{"OtherKernelLayout",
                    {{"qovtest_otherkernel.so", "other.so"},
                     {"qovtest_nolayout.so", "older.so"}},
                    "\tother.so\t\tFail: Built against another layout of the "
                    "model kernel than this qovrun; rebuild it from the same "
                    "sources.\n"
                    "\tolder.so\t\tFail: Built against another layout of the "
                    "model kernel than this qovrun; rebuild it from the same "
                    "sources.\n",
                    {},
                    {"qovtest_otherkernel", "qovtest_nolayout"}},
        FactoryCase{"IdentifierThrows",
                    {{"qovtest_throwidentifier.so", "thrower.so"},
                     {"qovtest_good.so", "good.so"}},
                    "\tthrower.so\t\tFail: Its identifier function threw an "
                    "exception that is no std::exception; it is left out.\n",
                    {"qovtest_model"},
                    {"qovtest_throwidentifier"}},
        // The suffix may stand anywhere in the name, but only in its case.
        FactoryCase{"SuffixInsideTheName",
                    {{"qovtest_minor7.so", "minor.so.1"}},
                    "",
                    {"qovtest_minor"},
                    {}},
        FactoryCase{"NamesWithoutTheSuffix",
                    {{"qovtest_good.so", "GOOD.SO"},
                     {"qovtest_minor7.so", "minorso"},
                     {"", "broken.txt"}},
                    "",
                    {},
                    {"qovtest_model", "qovtest_minor"}},
        FactoryCase{"EmptyDirectory", {}, "", {}, {"qovtest_model"}}),
    qovtest::CaseName());

// A missing directory prints nothing while scanning; its reason, with the system's error text,
// appears only once a type is requested.
TEST(QovModelFactoryTest, MissingDirectoryGivesNoTypes) {
  std::string printed;
  std::unique_ptr<QovModelFactory> factory =
      makeFactory("/nonexistent/qov/models", &printed);
  EXPECT_EQ(printed, "");
  testing::internal::CaptureStdout();
  EXPECT_EQ(factory->newModelOfType("oecd_308_A"), nullptr);
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[Error]: Cannot create model \"oecd_308_A\" becuse it is of "
            "unknown type.\n"
            "\tThe plug-in directory \"/nonexistent/qov/models\" could not "
            "be opened: No such file or directory.\n");
  EXPECT_FALSE(factory->directoryOpened());
}

// The create function's exception stays inside the factory: no model, and
// the error names the plug-in and what it threw.
TEST(QovModelFactoryTest, CreateThatThrowsGivesNoModel) {
  // The plug-in itself loads cleanly; only its create function throws.
  PluginDirectory dir;
  dir.addPlugin("qovtest_throwcreate.so", "thrower.so");
  std::string printed;
  std::unique_ptr<QovModelFactory> factory = makeFactory(dir.path, &printed);
  EXPECT_EQ(printed, "");
  testing::internal::CaptureStdout();
  EXPECT_EQ(factory->newModelOfType("qovtest_throwcreate"), nullptr);
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[Error]: The plug-in \"thrower.so\" threw \"no memory for the "
            "test model\" while it made a model of type "
            "\"qovtest_throwcreate\".\n");
}

// Both plug-ins provide "qovtest_model", and their "mark" parameter tells which one was loaded.
// The expected winner is taken from the listing's own order, since readdir order is unspecified.
TEST(QovModelFactoryTest, FirstPluginInTheListingKeepsADuplicateName) {
  PluginDirectory dir;
  ASSERT_FALSE(dir.path.empty());
  dir.addPlugin("qovtest_good.so", "one.so");        // mark 1
  dir.addPlugin("qovtest_duplicate.so", "two.so");   // mark 2
  const std::vector<std::string> names = dir.listing();
  // std::find returns end() for a missing name, so a missing "two.so" would also count as "one.so"
  // first.
  const bool oneFirst = std::find(names.begin(), names.end(), "one.so") <
                        std::find(names.begin(), names.end(), "two.so");
  const std::string second = oneFirst ? "two.so" : "one.so";
  const double firstMark = oneFirst ? 1.0 : 2.0;

  std::string printed;
  std::unique_ptr<QovModelFactory> factory = makeFactory(dir.path, &printed);
  EXPECT_EQ(printed, "\t" + second +
                         "\t\tFail: Name \"qovtest_model\" is already loaded\n");
  QovModel* model = factory->newModelOfType("qovtest_model");
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->valueForParam("mark"), firstMark);
  factory->deleteModel(model);
}

// Two creates must give distinct objects; setting mark on the first leaves the second at its
// default of 1.
TEST(QovModelFactoryTest, ModelsOfEveryCreateAreIndependent) {
  PluginDirectory dir;
  ASSERT_FALSE(dir.path.empty());
  dir.addPlugin("qovtest_good.so", "good.so");
  std::string printed;
  std::unique_ptr<QovModelFactory> factory = makeFactory(dir.path, &printed);
  QovModel* first = factory->newModelOfType("qovtest_model");
  QovModel* second = factory->newModelOfType("qovtest_model");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  first->setValueForParam(5.0, "mark");
  EXPECT_EQ(second->valueForParam("mark"), 1.0);
  // The kernel of the main program works on the plug-in's object.
  EXPECT_EQ(first->inputDataHeaders(), std::vector<std::string>{"inflow"});
  factory->deleteModel(first);
  factory->deleteModel(second);
}

// A model compiled into the tests, of a type no plug-in provides.
class ForeignModel : public QovModel {
 public:
  // The destructor sets the flag, so the test can see whether the factory destroyed a model it did
  // not create.
  explicit ForeignModel(bool* destroyed)
      : QovModel("foreign_type"), destroyed(destroyed) {}
  ~ForeignModel() override { *destroyed = true; }
  void modelFunction(double) override {}

 private:
  bool* destroyed;
};

// A null model is ignored without output. A model of an unknown type is refused with an error and
// not destroyed; the unique_ptr frees it when the test ends.
TEST(QovModelFactoryTest, DeleteModelRefusesUnknownTypesAndIgnoresNull) {
  PluginDirectory dir;
  ASSERT_FALSE(dir.path.empty());
  dir.addPlugin("qovtest_good.so", "good.so");
  std::string printed;
  std::unique_ptr<QovModelFactory> factory = makeFactory(dir.path, &printed);

  bool destroyed = false;
  std::unique_ptr<ForeignModel> foreign(new ForeignModel(&destroyed));
  testing::internal::CaptureStdout();
  factory->deleteModel(nullptr);
  factory->deleteModel(foreign.get());
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[Error]: Cannot destroy model \"foreign_type\" becuse it is of "
            "unknown type.\n");
  EXPECT_FALSE(destroyed);
}

}  // namespace
