// Parameter files in the colon and the tab-delimited form.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "model.h"
#include "sampleutils.h"
#include "temporary_directory.h"

namespace {

// write puts text into the one scratch file and returns its path for the manager to read. read
// returns whatever saveToFile left there.
class ParameterFiles : public testing::Test {
 protected:
  std::string write(const std::string& text) {
    std::ofstream(path) << text;
    return path;
  }
  std::string read() {
    std::ifstream in(path);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
  }
  void SetUp() override { ASSERT_TRUE(scratch.ready()); }

  qovtest::TemporaryDirectory scratch{"qov_parameters"};
  const std::string path = scratch.file("parameters.txt");
  QovParameterManager manager;
};

TEST_F(ParameterFiles, ColonFormWithBlanksCommentsAndFlags) {
  // The two-argument form defines a parameter without a flag. Here kwpm carries flag "A" and kd
  // carries none.
  manager.initParam("kwpm", "A", 0.0);
  manager.initParam("kd", 1.0);
  // The text covers a comment after a value, a comment-only line, a blank line, a tab after the
  // colon, a CRLF ending and a key given twice.
  ASSERT_TRUE(manager.initFromFile(write(
      "kwpm [A] : 1.5e-3 # start value\n"
      "# only a comment\n"
      "\n"
      "new:\t2.5\r\n"
      "new: 3.5\n")));
  EXPECT_EQ(manager.valueForParam("kwpm", "A"), 1.5e-3);
  EXPECT_EQ(manager.valueForParam("kd"), 1.0);
  // An unknown key is appended; the later line of a key wins.
  EXPECT_EQ(manager.numberOfParams(), 3);
  // Values come in definition order: kwpm, kd, then the appended "new", whose second line gives
  // 3.5 rather than 2.5.
  EXPECT_EQ(manager.plainValues()[2], 3.5);
}

// A name given twice takes its later value, and both lines are named; a
// byte-order mark before the first name is no part of it.
TEST_F(ParameterFiles, RepeatedNamesAreToldAndTheMarkIsSkipped) {
  manager.initParam("kwpm", 0.0);
  manager.initParam("k", "A", 0.0);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(manager.initFromFile(write("\xEF\xBB\xBFkwpm: 1\nk[A]: 2\n"
                                         "kwpm : 3\nk [A]: 4\nkwpm: 5\n")));
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_EQ(output, "[Warning]: " + path + ":3: kwpm is given again; its value "
                    "from line 3 replaces that of line 1.\n"
                    "[Warning]: " + path + ":4: k[A] is given again; its value "
                    "from line 4 replaces that of line 2.\n"
                    "[Warning]: " + path + ":5: kwpm is given again; its value "
                    "from line 5 replaces that of line 3.\n");
  EXPECT_EQ(manager.plainValues(), (std::vector<double>{5.0, 4.0}));
}

TEST_F(ParameterFiles, ColonFormReadsLinesOfAnyLength) {
  // A 2000-character name checks that a long line is read whole and that the next line still
  // starts cleanly after it.
  const std::string longName(2000, 'p');
  manager.initFromFile(write(longName + ": 4\nshort: 5\n"));
  EXPECT_EQ(manager.valueForParam(longName), 4.0);
  EXPECT_EQ(manager.valueForParam("short"), 5.0);
  EXPECT_EQ(manager.numberOfParams(), 2);
}

// A key that a setter left without value becomes a parameter: the file's
// value is not dropped.
TEST_F(ParameterFiles, ColonFormDefinesKeysKnownWithoutSlot) {
  // Setting an unknown key records it with no slot to hold the value. After the file is read, the
  // key becomes the only counted parameter, holding 1.
  manager.setValueForParam(2.0, "ghost");
  manager.initFromFile(write("ghost: 1\n"));
  EXPECT_EQ(manager.numberOfParams(), 1);
  EXPECT_EQ(manager.valueForParam("ghost"), 1.0);
}

TEST_F(ParameterFiles, KeysOnlyReadBeforeTheFileTakeItsValues) {
  // Reading an unknown key gives 0.0. Those reads must not keep the file from defining both keys
  // afterward.
  EXPECT_EQ(manager.valueForParam("late"), 0.0);
  EXPECT_EQ(manager.valueForParam("late", "A"), 0.0);
  manager.initFromFile(write("late: 1\nlate[A]: 2\n"));
  EXPECT_EQ(manager.numberOfParams(), 2);
  EXPECT_EQ(manager.valueForParam("late"), 1.0);
  EXPECT_EQ(manager.valueForParam("late", "A"), 2.0);
}

// All three calls fail on the missing directory, and each prints an error that names the path. The
// earlier value of k stays.
TEST_F(ParameterFiles, MissingFileReportsAndKeepsValues) {
  manager.initParam("k", 1.0);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(manager.initFromFile("/nonexistent/params.txt"));
  EXPECT_FALSE(manager.initFromTabDelimitedFile("/nonexistent/params.txt"));
  EXPECT_FALSE(manager.saveToFile("/nonexistent/params.txt", false));
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_NE(output.find("[Error]: "), std::string::npos);
  EXPECT_NE(output.find("/nonexistent/params.txt"), std::string::npos);
  EXPECT_EQ(manager.valueForParam("k"), 1.0);
}

// The expected output puts kwpm[A] first, then a, then z, not the order in which initParam was
// called. Values are written with 17 significant digits, so 2e-7 comes out as
// 1.9999999999999999e-07.
TEST_F(ParameterFiles, SaveInKeyOrderWithAllDigits) {
  manager.initParam("z", 1.23456789);
  manager.initParam("kwpm", "A", 0.5);
  manager.initParam("a", 2e-7);
  // An entry without a slot is skipped with an error, and no line is written for it.
  manager.setValueForParam(1.0, "empty");  // an entry without slot
  testing::internal::CaptureStdout();
  manager.saveToFile(path, false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[Error]: Parameter empty has no value ptr.\n");
  EXPECT_EQ(read(),
            "kwpm[A]: 0.5\na: 1.9999999999999999e-07\nz: 1.2345678899999999\n");
  testing::internal::CaptureStdout();
  // The tab form writes a tab in place of ": " and keeps the same order and digits.
  manager.saveToFile(path, true);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(read(),
            "kwpm[A]\t0.5\na\t1.9999999999999999e-07\nz\t1.2345678899999999\n");
}

// Every double reads back as itself, in both forms.
TEST_F(ParameterFiles, SavedFileReadsBackTheSameDoublesWithFlags) {
  // The values include the smallest subnormal, the largest finite double, 0.1 + 0.2 (which is not
  // 0.3) and an integer above 2^53. Each must compare equal after a round trip.
  const double values[] = {0.123456789,  1.0 / 3.0, -2.718281828459045e-300,
                           4.9e-324,     1.7976931348623157e308,
                           0.1 + 0.2,    123456789012345678.0};
  for (const double value : values) {
    manager.initParam("kwpm", "A", value);
    manager.initParam("kd", 42.0);
    manager.saveToFile(path, false);
    QovParameterManager other;
    other.initFromFile(path);
    EXPECT_EQ(other.valueForParam("kwpm", "A"), value);
    EXPECT_EQ(other.valueForParam("kd"), 42.0);
    manager.saveToFile(path, true);
    QovParameterManager tabbed;
    tabbed.initFromTabDelimitedFile(path);
    EXPECT_EQ(tabbed.valueForParam("kwpm", "A"), value);
  }
}

TEST_F(ParameterFiles, TabFormReplacesAllParametersInFileOrder) {
  manager.initParam("old", 1.0);
  // Limits set before the load are still there afterward, even though the load drops "old".
  manager.setLimitsForParam(QovLimits{0, 1}, "kwpm", "");
  // A blank may stand in for the tab, "y:" keeps its colon as part of its name, and a repeated
  // kwpm gets a second slot. That gives four values, and a lookup of kwpm finds the later one.
  manager.initFromTabDelimitedFile(write(
      "kwpm 0.5\n"
      "kd\t\t0.25 # comment\n"
      "y: 0.75\n"
      "# nothing\n"
      "kwpm\t0.125\n"));
  EXPECT_FALSE(manager.hasValueForParam("old"));
  EXPECT_TRUE(manager.hasLimitsForParam("kwpm"));
  EXPECT_EQ(manager.valueForParam("y:"), 0.75);
  EXPECT_EQ(manager.plainValues(),
            (std::vector<double>{0.5, 0.25, 0.75, 0.125}));
  EXPECT_EQ(manager.valueForParam("kwpm"), 0.125);
}

TEST_F(ParameterFiles, TabReloadKeepsOnePriorPerSlot) {
  // The prior is a standard normal. The first load puts b at 0, whose log density is -0.5·ln(2π),
  // about -0.919, and c adds nothing.
  QovRandomNormalGenerator prior(0.0, 1.0, 0);
  manager.initParam("a", 0.0);
  manager.initParam("b", 0.0);
  manager.linkDistributionToParam(&prior, "b", "");
  manager.initFromTabDelimitedFile(write("b\t0\nc\t5\n"));
  // The prior follows its key to its new slot; the new slot has none.
  const double expected = -0.5 * std::log(2 * M_PI);
  EXPECT_NEAR(manager.logLikelihood(false), expected, 1e-12);
  // The file no longer holds b, so no slot carries a prior and the sum is 0.
  manager.initFromTabDelimitedFile(write("c\t5\n"));
  EXPECT_EQ(manager.logLikelihood(false), 0.0);
}

// A minimal model whose one member, k, is registered under the key "k", so binding makes k follow
// the manager's value.
class Follower : public QovModel {
 public:
  Follower() : QovModel("follower") { defineParam(&k, "k"); }
  void modelFunction(double) override {}
  double k;
};

TEST_F(ParameterFiles, ReadingUpdatesBoundModels) {
  Follower model;
  manager.initParam("k", 1.0);
  model.bind(&manager);
  manager.initFromFile(write("k: 2\n"));
  EXPECT_EQ(model.k, 2.0);
  manager.initFromTabDelimitedFile(write("k\t3\n"));
  EXPECT_EQ(model.k, 3.0);
}

// A file with a fault changes nothing, not even the lines before it, and
// the message names the file, the line and what is wrong.
struct FaultyFile {
  const char* name;
  bool tabDelimited;
  std::string text;
  const char* message;  // after "[Error]: <path>"
};

void PrintTo(const FaultyFile& c, std::ostream* out) { *out << c.name; }

class FaultyParameterFiles : public ParameterFiles,
                             public testing::WithParamInterface<FaultyFile> {};

// The manager holds k = 1 and kwpm = 0.5 with a bound model. After a refused file, both values and
// the model's copy must be unchanged, even where earlier lines, such as "k: 2", were valid. The
// message must follow the path directly.
TEST_P(FaultyParameterFiles, AreRefusedBeforeAnythingChanges) {
  const FaultyFile& c = GetParam();
  Follower model;
  manager.initParam("k", 1.0);
  manager.initParam("kwpm", 0.5);
  model.bind(&manager);
  const std::string file = write(c.text);
  testing::internal::CaptureStdout();
  const bool read = c.tabDelimited ? manager.initFromTabDelimitedFile(file)
                                   : manager.initFromFile(file);
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(read);
  EXPECT_EQ(output.find("[Error]: "), 0u) << output;
  EXPECT_NE(output.find(file + c.message), std::string::npos) << output;
  EXPECT_EQ(manager.plainValues(), (std::vector<double>{1.0, 0.5}));
  EXPECT_EQ(model.k, 1.0);
}

// NulByte passes the length 14 explicitly, so the zero byte stays in the text. Only the start of
// its quoted line is checked. TabHex shows that the tab form reads "0x10" as 0 followed by the
// text "x10".
INSTANTIATE_TEST_SUITE_P(
    Lines, FaultyParameterFiles,
    testing::Values(
        FaultyFile{"NoValue", false, "k: 2\nkwpm:\n",
                   ":2: the parameter kwpm has no value."},
        FaultyFile{"Word", false, "kwpm: abc\n",
                   ":1: the value of the parameter kwpm is not a number: "
                   "\"abc\" is not a number."},
        FaultyFile{"DecimalComma", false, "kwpm: 0,6\n",
                   ":1: the value of the parameter kwpm is not a number: "
                   "\"0,6\" has the text \",6\" after its number."},
        FaultyFile{"Unit", false, "k: 2\n# c\nkwpm: 2.5cm # start\n",
                   ":3: the value of the parameter kwpm is not a number: "
                   "\"2.5cm\" has the text \"cm\" after its number."},
        // Blanks inside a value are no longer removed: not 0.14.
        FaultyFile{"BlankInsideValue", false, "kwpm: 0.1 4\n",
                   ":1: the value of the parameter kwpm is not a number: "
                   "\"0.1 4\" has the text \"4\" after its number."},
        FaultyFile{"NoColon", false, "kwpm 0.5\n",
                   ":1: \"kwpm 0.5\" is not a parameter line"},
        FaultyFile{"NoName", false, " : 0.5\n",
                   ":1: \" : 0.5\" has no name before its \":\"."},
        FaultyFile{"NulByte", false, std::string("k: 2\nkw\0pm: 1\n", 14),
                   ":2: \""},
        FaultyFile{"TabEmpty", true, "", "\" holds no parameter"},
        FaultyFile{"TabOnlyComments", true, "# kwpm 1\n\n  \n",
                   "\" holds no parameter"},
        FaultyFile{"TabNoValue", true, "k\t2\nkwpm\n",
                   ":2: the parameter kwpm has no value."},
        FaultyFile{"TabText", true, "Some words of a README\n",
                   ":1: \"Some words of a README\" is not a name, a tab and "
                   "a number."},
        FaultyFile{"TabHex", true, "kwpm\t0x10\n",
                   ":1: \"kwpm\\t0x10\" is not a name, a tab and a number: "
                   "\"0x10\" has the text \"x10\" after its number."},
        // The tab shows as the escape, not as a blank.
        FaultyFile{"TabWord", true, "kwpm\tabc\n",
                   ":1: \"kwpm\\tabc\" is not a name, a tab and a number."}));

// testing::TempDir() names a directory. Both readers fail with the system's "Is a directory" text,
// and the one parameter is kept.
TEST_F(ParameterFiles, DirectoryIsRefused) {
  manager.initParam("k", 1.0);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(manager.initFromFile(testing::TempDir()));
  EXPECT_FALSE(manager.initFromTabDelimitedFile(testing::TempDir()));
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_NE(output.find("Is a directory"), std::string::npos) << output;
  EXPECT_EQ(manager.numberOfParams(), 1);
}

}  // namespace
