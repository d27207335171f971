// Series files: input lines filling the rows of a column, output lines per
// run, and the links that are refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "datatable.h"
#include "seriesinterface.h"
#include "temporary_directory.h"

namespace {

using Column = std::vector<double>;

// Tests for QovSeriesInterface, which links table columns to text files. Each refreshInputs call
// reads the next line of an input file into every row of its column. Each refreshOutputs call
// appends one line per output link to a temporary file, which replaces its target only when
// takeOutputs hands it to commitTogether. The fixture's makeTable builds a fresh table and
// interface, and tests then add links, call openOutputs before refreshing outputs, and may save
// and restore input positions around a command. Warnings and errors are checked by capturing
// stdout with outputOf.
std::string outputOf(const std::function<void()>& action) {
  testing::internal::CaptureStdout();
  action();
  return testing::internal::GetCapturedStdout();
}

void expectColumn(const Column& actual, const Column& expected) {
  // ASSERT_EQ ends only this helper on a size mismatch, so the loop never indexes past the shorter
  // vector.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    // NaN never compares equal to itself, so expected NaNs are checked with isnan instead.
    if (std::isnan(expected[i]))
      EXPECT_TRUE(std::isnan(actual[i])) << "row " << i;
    else
      EXPECT_EQ(actual[i], expected[i]) << "row " << i;
  }
}

// Every test has its own files in the temporary directory and a table with
// the columns x and y of `rows` rows: x = 0, 1, 2, ... and y = 0.5 + x.
class SeriesFiles : public testing::Test {
 protected:
  void makeTable(int rows) {
    // The interface holds the old table's raw pointer, so it is destroyed before the assignment
    // below destroys that table.
    series.reset();
    table = std::make_unique<QovDataTable>();
    table->addColumn("x", true);
    table->addColumn("y", true);
    table->addRows(rows);
    for (int r = 0; r < rows; ++r) {
      table->setValueForColumn(r, "x", r);
      table->setValueForColumn(0.5 + r, "y", r);
    }
    // The interface keeps table.get(); because table is declared before series, series is
    // destroyed first when the fixture ends.
    series = std::make_unique<QovSeriesInterface>(table.get());
  }
  std::string path(const std::string& leaf) const {
    return directory.file(leaf);
  }
  std::string withText(const std::string& leaf, const std::string& text) {
    const std::string p = path(leaf);
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // file is linked.
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  static std::string contents(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
  }
  // The temporary files of the series' outputs replace their targets.
  bool commitOutputs() {
    // takeOutputs moves the command's temporary files out of the interface; commitTogether then
    // replaces their targets.
    std::vector<QovOutputFile> files = series->takeOutputs();
    return commitTogether(files);
  }
  // Names in the directory, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    // directory_iterator gives no fixed order, hence the sort below; tests use the list to show no
    // temporary file was left.
    for (const auto& entry :
         std::filesystem::directory_iterator(directory.path())) {
      found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  qovtest::TemporaryDirectory directory{"qov_series"};
  std::unique_ptr<QovDataTable> table;
  std::unique_ptr<QovSeriesInterface> series;
};

struct InputCase {
  const char* label;
  const char* line;
  Column expected;  // on a table of 7 rows
  // The warning, %F standing for the file; later lines like it are not
  // told again.
  std::string warning;
};

void PrintTo(const InputCase& c, std::ostream* os) { *os << c.label; }

class SeriesInputLines : public SeriesFiles,
                         public testing::WithParamInterface<InputCase> {};

TEST_P(SeriesInputLines, FillRowsInOrderRepeatingShortLines) {
  makeTable(7);
  const std::string line = GetParam().line;
  // The same line is written twice, so the second refresh below reads identical values and shows
  // that warnings are not repeated.
  const std::string file = withText("in.txt", line + "\n" + line);
  ASSERT_TRUE(series->addSeriesLink("x", file, false));
  std::string warning = GetParam().warning;
  for (size_t at = warning.find("%F"); at != std::string::npos;
       at = warning.find("%F", at + file.size()))
    warning.replace(at, 2, file);
  // Starting from kNoLine means the next check only passes if refreshInputs really returned kRead.
  QovSeriesInput read = QovSeriesInput::kNoLine;
  EXPECT_EQ(outputOf([&] { read = series->refreshInputs(); }), warning);
  EXPECT_EQ(read, QovSeriesInput::kRead);
  expectColumn(*table->vectorForColumn("x"), GetParam().expected);
  // Other columns are untouched; the table is left at its last row.
  EXPECT_EQ(table->valueForColumn("y", 3), 3.5);
  // 6 is the last row of the 7-row table.
  EXPECT_EQ(table->currentRow, 6);
  EXPECT_EQ(outputOf([&] { read = series->refreshInputs(); }), "");
  expectColumn(*table->vectorForColumn("x"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SeriesInputLines,
    testing::Values(
        InputCase{"ThreeValuesRepeat", "1\t2\t3", {1, 2, 3, 1, 2, 3, 1},
                  "[Warning]: series file \"%F\" line 1 has 3 values for "
                  "the 7 rows of data column \"x\": they are repeated to "
                  "fill the column (reported once per file).\n"},
        InputCase{"TenValuesUseFirstSeven", "1\t2\t3\t4\t5\t6\t7\t8\t9\t10",
                  {1, 2, 3, 4, 5, 6, 7},
                  "[Warning]: series file \"%F\" line 1 has 10 values for "
                  "the 7 rows of data column \"x\": the values after the "
                  "first 7 are ignored (reported once per file).\n"},
        InputCase{"SevenValues", "1 2 3 4 5 6 7", {1, 2, 3, 4, 5, 6, 7}, ""},
        InputCase{"BlanksTabsAndCarriageReturn",
                  "  1 \t2e1\t3\t4\t5\t6\t7  \r",
                  {1, 20, 3, 4, 5, 6, 7}, ""},
        InputCase{"MissingValues", "-\tnan\tNaN\tNA\t-nan\tna\tinf",
                  {NAN, NAN, NAN, NAN, NAN, NAN, INFINITY}, ""},
        InputCase{"TextReadAsNaN", "1\tabc\t3\tn.d.\t5\t6\t7",
                  {1, NAN, 3, NAN, 5, 6, 7},
                  "[Warning]: series file \"%F\" line 1, value 2 for data "
                  "column \"x\": \"abc\" is not a number, read as NaN "
                  "(reported once per file).\n"},
        InputCase{"ShortLineOfText", "4 x",
                  {4, NAN, 4, NAN, 4, NAN, 4},
                  "[Warning]: series file \"%F\" line 1, value 2 for data "
                  "column \"x\": \"x\" is not a number, read as NaN "
                  "(reported once per file).\n"
                  "[Warning]: series file \"%F\" line 1 has 2 values for "
                  "the 7 rows of data column \"x\": they are repeated to "
                  "fill the column (reported once per file).\n"}),
    [](const testing::TestParamInfo<InputCase>& info) {
      return std::string(info.param.label);
    });

// A number followed by text is no value: the column keeps what it had and
// the message names the file, the line and the place of the value.
TEST_F(SeriesFiles, UnreadableValueLeavesColumnAndFails) {
  struct Case {
    const char* line;
    const char* problem;
  };
  for (const Case& c : {Case{"1\t2.5cm\t3", "value 2 for data column \"x\": "
                                            "\"2.5cm\" has the text \"cm\" "
                                            "after its number"},
                        Case{"0,6", "value 1 for data column \"x\": \"0,6\" "
                                    "has the text \",6\" after its number"},
                        Case{"1 1e999", "value 2 for data column \"x\": "
                                        "\"1e999\" is too large for a "
                                        "number"}}) {
    SCOPED_TRACE(c.line);
    makeTable(3);
    const std::string file =
        withText("in.txt", std::string("4\n") + c.line + "\n5\n");
    ASSERT_TRUE(series->addSeriesLink("x", file, false));
    outputOf([&] { EXPECT_EQ(series->refreshInputs(), QovSeriesInput::kRead); });
    // Starting from kRead means the check below only passes if the result really changed to
    // kUnreadable.
    QovSeriesInput read = QovSeriesInput::kRead;
    EXPECT_EQ(outputOf([&] { read = series->refreshInputs(); }),
              "[Error]: series file \"" + file + "\" line 2, " + c.problem +
                  ". Column left unchanged.\n");
    EXPECT_EQ(read, QovSeriesInput::kUnreadable);
    expectColumn(*table->vectorForColumn("x"), {4, 4, 4});
    // The next line is read again.
    EXPECT_EQ(series->refreshInputs(), QovSeriesInput::kRead);
    expectColumn(*table->vectorForColumn("x"), {5, 5, 5});
  }
}

TEST_F(SeriesFiles, InputFileIsConsumedOneLinePerRefresh) {
  makeTable(2);
  // On a 2-row table each line fills both rows, so the column shows exactly which line was read.
  const std::string file = withText("in.txt", "1\t2\n3\t4\n");
  ASSERT_TRUE(series->addSeriesLink("x", file, false));
  series->refreshInputs();
  expectColumn(*table->vectorForColumn("x"), {1, 2});
  series->refreshInputs();
  expectColumn(*table->vectorForColumn("x"), {3, 4});
}

// Where the inputs stood when a command began, the start of the file, a
// line within it or its end, is where they read on once it failed.
TEST_F(SeriesFiles, InputPositionsArePutBack) {
  // The last line has no newline, so the end of the file is reached straight after "3".
  const std::string file = withText("in.txt", "1\n2\n3");
  for (int taken = 0; taken <= 3; ++taken) {
    makeTable(1);
    ASSERT_TRUE(series->addSeriesLink("x", file, false));
    for (int line = 0; line < taken; ++line) series->refreshInputs();
    // Saved after taken lines; two more refreshes then move on, or past the end, before the
    // positions are put back.
    const auto positions = series->inputPositions();
    outputOf([&] {
      for (int line = 0; line < 2; ++line) series->refreshInputs();
    });
    series->restoreInputPositions(positions);
    // Resetting to 0 makes a refresh that reads nothing visible; for taken = 1 the restored
    // refresh reads "2", that is taken + 1.
    table->setValueForColumn(0, "x", 0);
    outputOf([&] { series->refreshInputs(); });
    // After the last line the column keeps its value.
    expectColumn(*table->vectorForColumn("x"), {taken < 3 ? taken + 1.0 : 0});
  }
}

// An empty line, a line of blanks, then the end of the file: no line for
// the run, the column keeps its values, and each kind is told once per
// command, before which the caller may end its progress line.
TEST_F(SeriesFiles, LineWithoutValuesLeavesColumnAndFailsTheRun) {
  makeTable(3);
  const std::string file = withText("in.txt", "7\n\n \t \n");
  ASSERT_TRUE(series->addSeriesLink("x", file, false));
  series->refreshInputs();
  expectColumn(*table->vectorForColumn("x"), {7, 7, 7});
  const std::string empty =
      "|[Warning]: series file \"" + file +
      "\" line 2 for data column \"x\" has no values: the run that reads it "
      "fails (reported once per file).\n";
  const std::string ended = "|[Warning]: series file \"" + file +
                            "\" for data column \"x\" ends after 3 lines: "
                            "the runs after it have no line and fail.\n";
  // Run 0 reports the empty line and run 1 stays silent, because a blank-only line is the same
  // kind already told. Run 2 reports the end of the file and run 3 stays silent.
  const std::vector<std::string> told = {empty, "", ended, ""};
  const std::vector<std::string> missing = {
      "series file \"" + file + "\" line 2 for data column \"x\" has no values",
      "series file \"" + file + "\" line 3 for data column \"x\" has no values",
      "series file \"" + file + "\" has no line 4 for data column \"x\"",
      "series file \"" + file + "\" has no line 4 for data column \"x\""};
  for (size_t run = 0; run < told.size(); ++run) {
    // Row 1 and its port value 8 are set before each refresh; after commit, row 1 holds 8 and the
    // other rows keep 7, showing the refresh wrote nothing.
    table->setRow(1);
    *table->portForColumn("x") = 8;  // pending port value
    QovSeriesInput read = QovSeriesInput::kRead;
    EXPECT_EQ(outputOf([&] {
                // Every message told starts with "|", and silent runs print nothing, so the
                // callback runs only just before a message.
                read = series->refreshInputs([] { printf("|"); });
              }),
              told[run]);
    EXPECT_EQ(read, QovSeriesInput::kNoLine);
    EXPECT_EQ(series->missingLine(), missing[run]);
    table->commit();
    expectColumn(*table->vectorForColumn("x"), {7, 8, 7});
    EXPECT_EQ(table->currentRow, 1);
  }
  // A new command forgets what was told, so the end of the file is reported again.
  series->startCommand();
  EXPECT_EQ(outputOf([&] { series->refreshInputs([] { printf("|"); }); }),
            ended);
}

TEST_F(SeriesFiles, OutputAppendsOneLinePerRunInSixDigits) {
  makeTable(3);
  // Linking an output does not truncate the file; its old contents stay until commit.
  const std::string file = withText("out.txt", "old contents\n");
  ASSERT_TRUE(series->addSeriesLink("y", file, true));
  ASSERT_TRUE(series->openOutputs());
  for (int run = 0; run < 3; ++run) {
    // Only row 1 changes: 1/3, then 4/3, then NaN. Rows 0 and 2 keep 0.5 and 2.5.
    table->setValueForColumn(run == 2 ? NAN : 1.0 / 3.0 + run, "y", 1);
    EXPECT_TRUE(series->refreshOutputs());
  }
  // The old lines stay until the command's files are replaced together.
  EXPECT_EQ(contents(file), "old contents\n");
  ASSERT_TRUE(commitOutputs());
  // Six significant digits turn 1/3 into 0.333333 and 4/3 into 1.33333, and NaN is written as
  // "nan". The old contents are replaced, not kept.
  EXPECT_EQ(contents(file),
            "0.5\t0.333333\t2.5\n"
            "0.5\t1.33333\t2.5\n"
            "0.5\tnan\t2.5\n");
  // Only the target is left, so the commit left no temporary files behind.
  EXPECT_EQ(names(), std::vector<std::string>{"out.txt"});
}

// Loading a layout makes its links; a command that never writes them
// leaves the files byte for byte, and one that fails leaves no trace.
TEST_F(SeriesFiles, OutputFileIsTouchedOnlyByACommandThatCommitsIt) {
  makeTable(2);
  const std::string file = withText("out.txt", "1\t2\n3\t4\n");
  ASSERT_TRUE(series->addSeriesLink("y", file, true));
  EXPECT_EQ(contents(file), "1\t2\n3\t4\n");
  ASSERT_TRUE(series->openOutputs());
  EXPECT_TRUE(series->refreshOutputs());
  // The files are taken and dropped without a commit, as a failed command would do.
  series->takeOutputs();  // a failed command drops its files
  EXPECT_EQ(contents(file), "1\t2\n3\t4\n");
  EXPECT_EQ(names(), std::vector<std::string>{"out.txt"});
}

TEST_F(SeriesFiles, OutputSkipsTablesWithoutRowsAndColumnsThatAreGone) {
  // A table with no rows gives an output file with no lines; the commit still creates it empty.
  makeTable(0);
  const std::string file = path("out.txt");
  ASSERT_TRUE(series->addSeriesLink("y", file, true));
  ASSERT_TRUE(series->openOutputs());
  EXPECT_TRUE(series->refreshOutputs());
  ASSERT_TRUE(commitOutputs());
  EXPECT_EQ(contents(file), "");

  // makeTable replaces the interface, so the link is added again before its column is deleted.
  makeTable(2);
  ASSERT_TRUE(series->addSeriesLink("y", file, true));
  table->deleteColumn("y");
  ASSERT_TRUE(series->openOutputs());
  EXPECT_TRUE(series->refreshOutputs());
  ASSERT_TRUE(commitOutputs());
  // After the column is deleted, refreshOutputs writes no line for it and still returns true.
  EXPECT_EQ(contents(file), "");
}

TEST_F(SeriesFiles, OutputThatCannotBeCreatedFailsTheCommandAtItsStart) {
  makeTable(2);
  const std::string file = path("no_such_dir/s.txt");
  ASSERT_TRUE(series->addSeriesLink("x", file, true));
  bool opened = true;
  EXPECT_EQ(outputOf([&] { opened = series->openOutputs(); }),
            "[Error]: Could not create \"" + file +
                "\": No such file or directory.\n"
                "[Error]: failed to open series file \"" + file +
                "\" for data column \"x\".\n");
  EXPECT_FALSE(opened);
  // A failed open hands no files to takeOutputs, so a later commit has nothing to replace.
  EXPECT_TRUE(series->takeOutputs().empty());
}

TEST_F(SeriesFiles, SameColumnAndFileInBothDirectionsAreKept) {
  makeTable(2);
  const std::string file = withText("io.txt", "");
  // The same column and file as both output and input are two different links, and both are
  // accepted.
  EXPECT_TRUE(series->addSeriesLink("x", file, true));
  EXPECT_TRUE(series->addSeriesLink("x", file, false));
  EXPECT_EQ(series->links().size(), 2u);
  // Removes every link, whatever its direction.
  series->removeSeriesLinks();
  EXPECT_TRUE(series->links().empty());
}

struct RefusalCase {
  const char* label;
  bool withTable;
  const char* column;
  const char* leaf;
  bool output;
  std::string message;  // %F stands for the file name
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.label; }

class SeriesRefusals : public SeriesFiles,
                       public testing::WithParamInterface<RefusalCase> {};

// A table whose series interface already has the output link y -> out.txt
// and the input link x -> in.txt.
TEST_P(SeriesRefusals, RefusedLinkIsNotAddedAndReported) {
  const RefusalCase& c = GetParam();
  makeTable(2);
  const std::string out = path("out.txt");
  const std::string in = withText("in.txt", "1\n");
  ASSERT_TRUE(series->addSeriesLink("y", out, true));
  ASSERT_TRUE(series->addSeriesLink("x", in, false));
  ASSERT_TRUE(series->openOutputs());
  // The value 9 in row 0 of y, with 1.5 in row 1, gives the pending line "9\t1.5" that the final
  // check expects after the refused link.
  table->setValueForColumn(9, "y", 0);
  series->refreshOutputs();

  // An interface built with a null table, used only by the NoTable case.
  QovSeriesInterface noTable(nullptr);
  QovSeriesInterface& target = c.withTable ? *series : noTable;
  const std::string file = path(c.leaf);
  std::string message = c.message;
  const size_t at = message.find("%F");
  // Each message has at most one %F, so only the first is replaced.
  if (at != std::string::npos) message.replace(at, 2, file);

  bool added = true;
  EXPECT_EQ(outputOf([&] { added = target.addSeriesLink(c.column, file,
                                                        c.output); }),
            message);
  // Besides returning false, the refusal must leave both existing links as they were.
  EXPECT_FALSE(added);
  EXPECT_EQ(series->links().size(), 2u);
  ASSERT_TRUE(commitOutputs());
  EXPECT_EQ(contents(out), "9\t1.5\n");  // the first writer's line survives
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SeriesRefusals,
    testing::Values(
        RefusalCase{"NoTable", false, "x", "s.txt", true,
                    "[Error]: Cannot create series link to \"x\" without a "
                    "valid data table.\n"},
        RefusalCase{"UnknownColumn", true, "z", "s.txt", true,
                    "[Error]: Series link refers to an invalid column "
                    "\"z\".\n"},
        RefusalCase{"SameLinkAgain", true, "y", "out.txt", true,
                    "[Warning]: series link already defined between data "
                    "column \"y\" and file \"%F\". Redefinition ignored.\n"},
        RefusalCase{"SameInputAgain", true, "x", "in.txt", false,
                    "[Warning]: series link already defined between data "
                    "column \"x\" and file \"%F\". Redefinition ignored.\n"},
        RefusalCase{"SecondWriterOfFile", true, "x", "out.txt", true,
                    "[Warning]: series file \"%F\" is already written from "
                    "data column \"y\". Link to data column \"x\" ignored.\n"},
        RefusalCase{"MissingInputFile", true, "x", "missing.txt", false,
                    "[Error]: failed to open series file \"%F\" for data "
                    "column \"x\": No such file or directory.\n"}),
    [](const testing::TestParamInfo<RefusalCase>& info) {
      return std::string(info.param.label);
    });

TEST_F(SeriesFiles, SecondWriterIsRecognisedUnderAnotherName) {
  makeTable(1);
  const std::string file = path("out.txt");
  ASSERT_TRUE(series->addSeriesLink("y", file, true));
  // The prefix up to and including the last '/'; for a file "/tmp/q/out.txt" this gives "/tmp/q/"
  // and the other name "/tmp/q/./out.txt".
  const std::string dir = file.substr(0, file.rfind('/') + 1);
  const std::string other = dir + "./" + file.substr(dir.size());
  testing::internal::CaptureStdout();
  EXPECT_FALSE(series->addSeriesLink("x", other, true));
  // The warning text was already checked in SeriesRefusals; here it is captured only to keep the
  // log quiet.
  testing::internal::GetCapturedStdout();
}

}  // namespace
