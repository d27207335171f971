// Data table text files, KORVEL data lines and the tokenizer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "datatable.h"
#include "temporary_directory.h"

namespace {

using Column = std::vector<double>;

// Turns on gtest's capture of standard output, runs the action and returns everything printed
// meanwhile. The tests compare this string byte for byte with the expected warnings and errors, so
// any stray output inside the action makes a case fail.
std::string captured(const std::function<void()>& action) {
  testing::internal::CaptureStdout();
  action();
  return testing::internal::GetCapturedStdout();
}

// Returns a copy of the named column's values. When vectorForColumn gives null for a name the
// table lacks, the result is an empty column, so a comparison fails on its size instead of
// dereferencing null.
Column stored(const QovDataTable& table, const std::string& name) {
  const Column* values = table.vectorForColumn(name);
  return values ? *values : Column();
}

// The messages of a case with FILE standing for the file's name.
std::string withFile(std::string text, const std::string& file) {
  // After each replacement the search resumes just past the inserted name. A file path that itself
  // contains "FILE" is therefore not replaced again, and the loop cannot run forever on it.
  for (size_t at = text.find("FILE"); at != std::string::npos;
       at = text.find("FILE", at + file.size())) {
    text.replace(at, 4, file);
  }
  return text;
}

// Compares value lists where NaN equals NaN.
void expectValues(const Column& actual, const Column& expected) {
  // Stops this helper when the lengths differ, so the loop below never indexes past the end of the
  // shorter list. The calling test still goes on, because ASSERT only returns from this function.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    // NaN never compares equal to itself, so an expected NaN is checked with isnan. Every other
    // value, infinity included, must match exactly.
    if (std::isnan(expected[i])) {
      EXPECT_TRUE(std::isnan(actual[i])) << "row " << i;
    } else {
      EXPECT_EQ(actual[i], expected[i]) << "row " << i;
    }
  }
}

// Every test gets its own files in a temporary directory of its own.
class DataTableFiles : public testing::Test {
 protected:
  // Maps a leaf name to a path inside this test's own temporary directory. The file does not have
  // to exist yet.
  std::string path(const std::string& leaf) const {
    return directory.file(leaf);
  }
  // Binary mode keeps CR LF pairs, a byte order mark and other raw bytes unchanged. The temporary
  // stream is flushed and closed at the end of the statement, before the path is returned, so the
  // reader sees the whole text.
  std::string withText(const std::string& leaf, const std::string& text) {
    const std::string p = path(leaf);
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  // Reads the whole file in binary mode so that written line ends can be compared byte for byte. A
  // file that cannot be opened yields an empty string.
  static std::string textOf(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Uses POSIX access with F_OK, which checks only that the path exists, not whether it can be
  // read.
  static bool exists(const std::string& p) {
    return access(p.c_str(), F_OK) == 0;
  }
  qovtest::TemporaryDirectory directory{"qov_datatable"};
};

// ---- Reading ----

struct ReadCase {
  // Becomes the test's name suffix and is all that PrintTo shows.
  const char* title;
  std::string text;
  std::vector<std::string> names;
  std::vector<Column> values;  // per column
  // The expected standard output, with FILE for the file name; empty when reading must print
  // nothing.
  std::string output;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.title; }

// Twelve cells of eleven texts: "c0" twice, then "c1" to "c10".
std::string manyTexts() {
  std::string text = "t a\n0 c0\n";
  for (int i = 0; i <= 10; ++i)
    text += std::to_string(i + 1) + " c" + std::to_string(i) + "\n";
  return text;
}

std::string manyTextsWarning() {
  std::string text =
      "[Warning]: Data file \"FILE\": 12 fields are no number and are read "
      "as missing values: \"c0\" 2 times (first at line 2, column \"a\")";
  for (int i = 1; i <= 9; ++i)
    text += ", \"c" + std::to_string(i) + "\" once (line " +
            std::to_string(i + 3) + ", column \"a\")";
  return text + ", and 1 field of other texts.\n";
}

// Joins the per-test temporary directory with the ReadCase parameters.
class DataTableRead : public DataTableFiles,
                      public testing::WithParamInterface<ReadCase> {};

TEST_P(DataTableRead, BuildsColumnsAndRows) {
  const ReadCase& c = GetParam();
  const std::string file = withText("in.dat", c.text);
  QovDataTable* table = nullptr;
  // Calls the constructor that reads the file, inside the capture so its warnings are recorded.
  // The raw pointer is handed at once to a unique_ptr, so the table is freed when the test ends.
  const std::string out = captured([&] { table = new QovDataTable(file); });
  std::unique_ptr<QovDataTable> owner(table);
  EXPECT_EQ(out, withFile(c.output, file));
  EXPECT_EQ(table->columnNames(), c.names);
  // A freshly read table has no row selected, shown by -1. It has no time port, because the
  // constructor sets no time field.
  EXPECT_EQ(table->currentRow, -1);
  EXPECT_EQ(table->timePort(), nullptr);
  // Takes the expected row count from the length of the first column. A case with no columns, the
  // empty file, expects 0 rows.
  const int rows = c.values.empty() ? 0 : static_cast<int>(c.values[0].size());
  EXPECT_EQ(table->numRows(), rows);
  for (size_t k = 0; k < c.names.size(); ++k) {
    expectValues(stored(*table, c.names[k]), c.values[k]);
  }
}

// The cases pin down how fields are read. NaN, NA, na and "-" become missing values silently. 1e3,
// -.5, inf and +7 parse as numbers, and "35%" reads as 35 without a message. A line of blanks and
// tabs is warned about as a row of 0 columns, while an empty CR LF line is passed over silently.
// Texts such as "n.d." or "<0.1" become missing values, but with a warning that counts each text.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataTableRead,
    testing::Values(
        ReadCase{"plain", "t\tx\n0\t1.5\n1\t2\n", {"t", "x"},
                 {{0, 1}, {1.5, 2}}, ""},
        ReadCase{"header_any_white_space", " t \v x\f\n0 1\n", {"t", "x"},
                 {{0}, {1}}, ""},
        ReadCase{"fields", "a b c d e f g h\nNaN - NA 1e3 -.5 inf +7 35%\n",
                 {"a", "b", "c", "d", "e", "f", "g", "h"},
                 {{NAN}, {NAN}, {NAN}, {1000}, {-0.5}, {INFINITY}, {7}, {35}},
                 ""},
        ReadCase{"no_final_newline", "t\n1\n2", {"t"}, {{1, 2}}, ""},
        ReadCase{"trailing_blanks_and_tabs", "t x\n1 2 \t \n", {"t", "x"},
                 {{1}, {2}}, ""},
        ReadCase{"crlf_line_ends", "t\tx\r\n0\t1\r\n\r\n2\t3\r\n",
                 {"t", "x"}, {{0, 2}, {1, 3}}, ""},
        ReadCase{"blank_line_counted", "t x\n \t \n1 2\n", {"t", "x"},
                 {{1}, {2}},
                 "[Warning]: Row 1 contains 0 columns instead of 2 - "
                 "skipped.\n"},
        ReadCase{"byte_order_mark", "\xEF\xBB\xBFt\tx\n0\t1\n", {"t", "x"},
                 {{0}, {1}}, ""},
        ReadCase{"usual_missing_markers", "t a b c\n0 NaN na -\n",
                 {"t", "a", "b", "c"}, {{0}, {NAN}, {NAN}, {NAN}}, ""},
        // Not detected is no missing measurement: read as missing, but told
        // with where the guide says how to enter it.
        ReadCase{"not_detected", "t a b\n0 N.D. n.d.\n1 1 <0.1\n",
                 {"t", "a", "b"}, {{0, 1}, {NAN, 1}, {NAN, NAN}},
                 "[Warning]: Data file \"FILE\": 3 fields are no number and "
                 "are read as missing values: \"N.D.\" once (line 2, column "
                 "\"a\"), \"n.d.\" once (line 2, column \"b\"), \"<0.1\" "
                 "once (line 3, column \"b\"). 2 of them are \"n.d.\" (not "
                 "detected), which says the value lies below the detection "
                 "limit, not that it was not measured: see \"Values below the "
                 "limit of quantification\" in docs/guide.md.\n"},
        // Censored values, a letter O, a Unicode minus: missing, but told.
        ReadCase{"unusual_missing_values",
                 "t a b\n0 <0.1 O.5\n1 \xE2\x88\x92" "60.5 n.a.\n",
                 {"t", "a", "b"}, {{0, 1}, {NAN, NAN}, {NAN, NAN}},
                 "[Warning]: Data file \"FILE\": 4 fields are no number and "
                 "are read as missing values: \"<0.1\" once (line 2, column "
                 "\"a\"), \"O.5\" once (line 2, column \"b\"), "
                 "\"\xE2\x88\x92" "60.5\" once (line 3, column \"a\"), "
                 "\"n.a.\" once (line 3, column \"b\").\n"},
        // Each text once, with its count; what would rewrite the console
        // (ESC, a carriage return inside a cell, a C1 byte) escaped.
        ReadCase{"counted_by_text",
                 "t a b\n0 n.d. <LOQ\n1 n.d. n.a.\n2 n.d. <LOQ\n"
                 "3 \x1b]0;x\x07 a\rb\x85\n",
                 {"t", "a", "b"},
                 {{0, 1, 2, 3}, {NAN, NAN, NAN, NAN}, {NAN, NAN, NAN, NAN}},
                 "[Warning]: Data file \"FILE\": 8 fields are no number and "
                 "are read as missing values: \"n.d.\" 3 times (first at "
                 "line 2, column \"a\"), \"<LOQ\" 2 times (first at line 2, "
                 "column \"b\"), \"n.a.\" once (line 3, column \"b\"), "
                 "\"\\x1b]0;x\\x07\" once (line 5, column \"a\"), "
                 "\"a\\rb\\x85\" once (line 5, column \"b\"). 3 of them are "
                 "\"n.d.\" (not detected), which says the value lies below "
                 "the detection limit, not that it was not measured: see "
                 "\"Values below the limit of quantification\" in "
                 "docs/guide.md.\n"},
        // Ten texts are named, the cells of any other only counted.
        ReadCase{"many_texts", manyTexts(), {"t", "a"},
                 {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, Column(12, NAN)},
                 manyTextsWarning()},
        ReadCase{"empty_file", "", {}, {}, ""}),
    [](const testing::TestParamInfo<ReadCase>& info) {
      // The title becomes the test name's suffix, so each title must be unique and hold only
      // letters, digits and underscores.
      return info.param.title;
    });

// A number followed by text is no missing value: the table is refused,
// each field named by its line in the file and its column.
struct UnreadableCase {
  const char* title;
  std::string text;
  // Every per-field message, in the order printed, before the closing summary line.
  std::string messages;  // with FILE for the file name
  // The count wording placed into the summary line, "Data file ... has <count> - table not read".
  const char* count = "1 unreadable field";
};

void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.title; }

class DataTableUnreadable
    : public DataTableFiles,
      public testing::WithParamInterface<UnreadableCase> {
 protected:
  // Resolves the FILE placeholders of the current case for the given path.
  std::string expected(const std::string& file) const {
    return withFile(GetParam().messages, file);
  }
};

TEST_P(DataTableUnreadable, ReadingRefusesTheTable) {
  const std::string file = withText("in.dat", GetParam().text);
  // A default-constructed table reads through initFromFile, which reports success as a bool,
  // unlike the constructor.
  QovDataTable table;
  bool ok = true;
  const std::string out = captured([&] { ok = table.initFromFile(file); });
  EXPECT_FALSE(ok);
  // The per-field messages come first, followed by one summary line with the count. A refused read
  // leaves the table with no rows and no columns.
  EXPECT_EQ(out, expected(file) + "[Error]: Data file \"" + file + "\" has " +
                     GetParam().count + " - table not read.\n");
  EXPECT_EQ(table.numRows(), 0);
  EXPECT_TRUE(table.columnNames().empty());
}

// The table is first given columns t and x, one row, and the value 5 in x. A refused reload must
// keep all of that.
TEST_P(DataTableUnreadable, ReloadingLeavesTheTableAsItWas) {
  QovDataTable table;
  table.addColumn("t", true);
  table.addColumn("x", true);
  table.addRows(1);
  // The argument order is value, column name, row: this stores 5 in column "x" at row 0.
  table.setValueForColumn(5, "x", 0);
  const std::string file = withText("in.dat", GetParam().text);
  bool ok = true;
  const std::string out = captured([&] { ok = table.reloadFromFile(file); });
  EXPECT_FALSE(ok);
  // Only the per-field messages are compared exactly. For the summary, the test only checks that
  // the reload wording appears, since the rest of that line is not pinned here.
  EXPECT_EQ(out.substr(0, expected(file).size()), expected(file));
  EXPECT_NE(out.find("- table not reloaded.\n"), std::string::npos);
  EXPECT_EQ(table.numRows(), 1);
  EXPECT_EQ(stored(table, "x"), (Column{5}));
}

// Six lines, each with two decimal-comma fields, give twelve unreadable fields.
std::string manyCommas() {
  std::string text = "t x\n";
  for (int i = 0; i < 6; ++i) text += "0,5 1,5\n";
  return text;
}

std::string firstTenOfMany() {
  std::string text;
  for (int line = 2; line <= 6; ++line) {
    for (const char* column : {"t", "x"}) {
      text += "[Error]: Data file \"FILE\" line " + std::to_string(line) +
              ", column \"" + column + "\": \"" +
              (column[0] == 't' ? "0,5" : "1,5") +
              "\" has the text \",5\" after its number.\n";
    }
  }
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DataTableUnreadable,
    testing::Values(
        UnreadableCase{"unit", "t x\n0 1\n\n1 2.5cm\n",
                       "[Error]: Data file \"FILE\" line 4, column \"x\": "
                       "\"2.5cm\" has the text \"cm\" after its number.\n"},
        UnreadableCase{"decimal_comma", "t\tx\r\n0,6\t1\r\n",
                       "[Error]: Data file \"FILE\" line 2, column \"t\": "
                       "\"0,6\" has the text \",6\" after its number.\n"},
        UnreadableCase{"hex", "t x\n0x10 1\n",
                       "[Error]: Data file \"FILE\" line 2, column \"t\": "
                       "\"0x10\" has the text \"x10\" after its number.\n"},
        UnreadableCase{"too_large", "t x\n0 -1e999\n",
                       "[Error]: Data file \"FILE\" line 2, column \"x\": "
                       "\"-1e999\" is too large for a number.\n"},
        // Ten fields are named, the rest only counted.
        UnreadableCase{"many", manyCommas(), firstTenOfMany(),
                       "12 unreadable fields"},
        // An empty cell between two tabs, as spreadsheets write it.
        UnreadableCase{"missing_field", "t\tx\n0\t1\n2\t\n4\t5\n",
                       "[Error]: Data file \"FILE\" line 3 has 1 field "
                       "instead of the header's 2; write a missing value as "
                       "NaN (an empty field between two tabs is no field).\n",
                       "1 line of another width"},
        // Lines are named by their place in the file.
        UnreadableCase{"extra_field_after_empty_line",
                       "t x\n1 2\n\n4 5 6\n2 3x\n",
                       "[Error]: Data file \"FILE\" line 4 has 3 fields "
                       "instead of the header's 2; write a missing value as "
                       "NaN (an empty field between two tabs is no field).\n"
                       "[Error]: Data file \"FILE\" line 5, column \"x\": "
                       "\"3x\" has the text \"x\" after its number.\n",
                       "1 line of another width and 1 unreadable field"}),
    [](const testing::TestParamInfo<UnreadableCase>& info) {
      return info.param.title;
    });

// On a path that does not exist, the constructor prints the open error with the system's reason
// and leaves an empty table. It does not stop the test.
TEST_F(DataTableFiles, UnreadableFileGivesAnEmptyTable) {
  const std::string file = path("missing.dat");
  QovDataTable* table = nullptr;
  const std::string out = captured([&] { table = new QovDataTable(file); });
  std::unique_ptr<QovDataTable> owner(table);
  EXPECT_EQ(out, "[Error]: failed to open data file \"" + file +
                     "\": No such file or directory.\n");
  EXPECT_EQ(table->numRows(), 0);
  EXPECT_TRUE(table->columnNames().empty());
}

// ---- Writing ----

TEST_F(DataTableFiles, WritesNineSignificantDigitsAndNaN) {
  // Three rows with a time column and one value column, written out in full.
  QovDataTable table;
  table.addColumn("t", true);
  table.addColumn("x", true);
  table.addRows(3);
  const Column t{0, 1e-5, 1234567890};
  const Column x{1.0 / 3.0, NAN, -2.5};
  for (int r = 0; r < 3; ++r) {
    table.setValueForColumn(t[r], "t", r);
    table.setValueForColumn(x[r], "x", r);
  }
  const std::string file = path("out.dat");
  EXPECT_TRUE(table.writeToFile(file));
  // Values are written with nine significant digits, as the %.9g form gives. For example, 1/3
  // becomes 0.333333333, 1234567890 becomes 1.23456789e+09 once its tenth digit is dropped, and
  // 1e-5 becomes 1e-05. A missing value is written as NaN. The header comes first, and fields are
  // separated by tabs.
  EXPECT_EQ(textOf(file),
            "t\tx\n"
            "0\t0.333333333\n"
            "1e-05\tNaN\n"
            "1.23456789e+09\t-2.5\n");
}

// Selects row 1 and writes to the ports of "a" and the time column without calling
// setValueForColumn. The expected file shows that writeToFile first stores the port values into
// the current row.
TEST_F(DataTableFiles, WriteCommitsTheCurrentRowAndOrdersColumns) {
  QovDataTable table;
  table.addColumn("a", true);
  table.addColumn("b", true);
  table.addColumn("time", true);
  table.addRows(2);
  table.setTField("time");
  table.setRow(1);
  *table.portForColumn("a") = 7;
  *table.timePort() = 1;

  const std::string named = path("named.dat");
  // With a list of names, the unknown "x" is dropped. The time column is put first even though it
  // is not in the list.
  EXPECT_TRUE(table.writeToFile(named, std::vector<std::string>{"a", "x"}));
  EXPECT_EQ(textOf(named), "time\ta\n0\t0\n1\t7\n");
  // Writing leaves the row selection untouched.
  EXPECT_EQ(table.currentRow, 1);

  const std::string picked = path("picked.dat");
  // With column indices, the columns are written in the given order, repeats kept, and no time
  // column is added.
  EXPECT_TRUE(table.writeToFile(picked, std::vector<int>{1, 1, 0}));
  EXPECT_EQ(textOf(picked), "b\tb\ta\n0\t0\t0\n0\t0\t7\n");
}

// A table with columns but no rows is written as its header line alone.
TEST_F(DataTableFiles, TableWithoutRowsIsItsHeaderOnly) {
  QovDataTable table;
  table.addColumn("a", true);
  table.addColumn("b", true);
  const std::string file = path("out.dat");
  EXPECT_TRUE(table.writeToFile(file));
  EXPECT_EQ(textOf(file), "a\tb\n");
}

// The parent directory does not exist, so creating the file fails. Two errors are printed, the
// system's reason and then a summary, and writeToFile returns false.
TEST_F(DataTableFiles, UnwritableFileIsReported) {
  QovDataTable table;
  table.addColumn("a", true);
  const std::string file = path("no_such_dir") + "/out.dat";
  bool ok = true;
  const std::string out = captured([&] { ok = table.writeToFile(file); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(out, "[Error]: Could not create \"" + file +
                     "\": No such file or directory.\n"
                     "[Error]: Failed to write data table to \"" + file +
                     "\".\n");
}

// The source holds up to fifteen significant digits, while the copy keeps only nine. The checks
// below therefore use tolerances sized to that rounding.
TEST_F(DataTableFiles, RoundTripKeepsNamesValuesAndGaps) {
  // Written by hand: gaps as NaN and dashes.
  const std::string source = withText(
      "source.dat",
      "time\tobs\tsim\n"
      "0\t0.1234567891234\t-\n"
      "0.5\tNaN\t3.14159265358979\n"
      "1.5\t1e-300\t-7e12\n");
  QovDataTable* first = nullptr;
  // The output of this read is captured only to keep it out of the log; it is not checked.
  captured([&] { first = new QovDataTable(source); });
  std::unique_ptr<QovDataTable> owner(first);
  ASSERT_EQ(first->numRows(), 3);

  const std::string copy = path("copy.dat");
  ASSERT_TRUE(first->writeToFile(copy));
  const QovDataTable second(copy);
  EXPECT_EQ(second.columnNames(),
            (std::vector<std::string>{"time", "obs", "sim"}));
  expectValues(stored(second, "time"), {0, 0.5, 1.5});
  const Column obs = stored(second, "obs");
  const Column sim = stored(second, "sim");
  ASSERT_EQ(obs.size(), 3u);
  ASSERT_EQ(sim.size(), 3u);
  // 0.1234567891234 is written as 0.123456789, a difference of about 1.2e-10, which is inside
  // 5e-10.
  EXPECT_NEAR(obs[0], 0.1234567891234, 5e-10);
  EXPECT_TRUE(std::isnan(obs[1]));
  // Checked as a ratio because an absolute tolerance means nothing at 1e-300.
  EXPECT_NEAR(obs[2] / 1e-300, 1.0, 5e-9);
  EXPECT_TRUE(std::isnan(sim[0]));
  // Pi to nine digits, 3.14159265, differs by about 3.6e-9, which is inside 5e-9.
  EXPECT_NEAR(sim[1], 3.14159265358979, 5e-9);
  // -7e12 has a single significant digit, so it survives the nine-digit write exactly.
  EXPECT_EQ(sim[2], -7e12);
  // Written a second time the file does not change any more.
  const std::string again = path("again.dat");
  // Writes a temporary copy of the const table. Since the copy's values were already rounded to
  // nine digits, writing them again gives the same text. The return value is not checked; the file
  // contents are compared instead.
  QovDataTable(second).writeToFile(again);
  EXPECT_EQ(textOf(again), textOf(copy));
}

// ---- Reloading ----

TEST_F(DataTableFiles, ReloadRefillsColumnsByHeaderName) {
  // Starts with three rows, the time field "t", row 2 selected, and the value 42 written to the
  // port of "x".
  QovDataTable table;
  table.addColumn("t", true);
  table.addColumn("x", true);
  table.addRows(3);
  table.setTField("t");
  table.setRow(2);
  double* t = table.portForColumn("t");
  double* x = table.portForColumn("x");
  *x = 42;

  // The file lists x before t, the reverse of the table's order. The checks below show that values
  // are placed by header name, not by position.
  const std::string file = withText("reload.dat", "x\tt\n10\t0\n11\t1\n");
  EXPECT_TRUE(table.reloadFromFile(file));
  EXPECT_EQ(table.numRows(), 2);
  // A reload sets the row count from the file, here 2 instead of 3, and clears the row selection.
  // It keeps the time field.
  EXPECT_EQ(table.currentRow, -1);
  EXPECT_EQ(table.timeColumn(), "t");
  EXPECT_EQ(stored(table, "t"), (Column{0, 1}));
  EXPECT_EQ(stored(table, "x"), (Column{10, 11}));
  // The port addresses stay the same, so pointers taken before the reload remain usable.
  EXPECT_EQ(table.portForColumn("t"), t);
  EXPECT_EQ(table.portForColumn("x"), x);
  EXPECT_EQ(*x, 42);  // the ports keep their values
  table.setRow(1);
  // Selecting a row loads that row's values into the ports, which replaces the 42.
  EXPECT_EQ(*x, 11);
}

struct RefusedHeaderCase {
  const char* title;
  std::string text;
  // Also sits before " - table not reloaded." in the expected line.
  std::string message;  // after "[Error]: Data file \"<file>\" "
};

void PrintTo(const RefusedHeaderCase& c, std::ostream* os) { *os << c.title; }

class DataTableReloadRefused
    : public DataTableFiles,
      public testing::WithParamInterface<RefusedHeaderCase> {};

// Before the reload, the table has two rows with x = {0, 5}, t = {0, 0} and row 1 selected. Every
// refused header must leave all of this unchanged, including the selection.
TEST_P(DataTableReloadRefused, LeavesTheTableAsItWas) {
  QovDataTable table;
  table.addColumn("t", true);
  table.addColumn("x", true);
  table.addRows(2);
  table.setValueForColumn(5, "x", 1);
  table.setRow(1);
  const std::string file = withText("bad.dat", GetParam().text);
  bool ok = true;
  const std::string out = captured([&] { ok = table.reloadFromFile(file); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(out, "[Error]: Data file \"" + file + "\" " + GetParam().message +
                     " - table not reloaded.\n");
  EXPECT_EQ(table.numRows(), 2);
  EXPECT_EQ(table.currentRow, 1);
  EXPECT_EQ(stored(table, "x"), (Column{0, 5}));
  EXPECT_EQ(stored(table, "t"), (Column{0, 0}));
}

// For a reload, the header must name exactly the table's columns, each once, in any order. An
// unknown name, a repeated name or too few names refuse the file, and an empty file counts as
// naming 0 columns.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataTableReloadRefused,
    testing::Values(
        RefusedHeaderCase{"unknown_name", "t\ty\n1\t2\n",
                          "names unknown column \"y\""},
        RefusedHeaderCase{"repeated_name", "x\tx\n1\t2\n",
                          "names column \"x\" twice"},
        RefusedHeaderCase{"too_few_names", "x\n1\t2\n",
                          "names 1 of 2 columns"},
        RefusedHeaderCase{"empty_file", "", "names 0 of 2 columns"}),
    [](const testing::TestParamInfo<RefusedHeaderCase>& info) {
      return info.param.title;
    });

// When the file cannot be opened, only the open error is printed, with no "not reloaded" line. The
// rows and the selected row stay as they were. The return value is not checked here.
TEST_F(DataTableFiles, ReloadOfAnUnreadableFileChangesNothing) {
  QovDataTable table;
  table.addColumn("x", true);
  table.addRows(1);
  table.setRow(0);
  const std::string file = path("missing.dat");
  const std::string out = captured([&] { table.reloadFromFile(file); });
  EXPECT_EQ(out, "[Error]: failed to open data file \"" + file +
                     "\": No such file or directory.\n");
  EXPECT_EQ(table.numRows(), 1);
  EXPECT_EQ(table.currentRow, 0);
}

// The byte order mark and the CR before each LF are dropped. The tab-only line is warned about as
// row 2, counting data lines after the header, while the empty line is skipped silently. Values
// are placed by name, so t gets {1, 8} from the second field.
TEST_F(DataTableFiles, ReloadSkipsOnlyBlankLinesAndTheByteOrderMark) {
  QovDataTable table;
  table.addColumn("t", true);
  table.addColumn("x", true);
  const std::string file = withText(
      "reload.dat", "\xEF\xBB\xBFx t\r\n2 1\r\n\t\r\n\r\n9 8\r\n");
  bool ok = false;
  const std::string out = captured([&] { ok = table.reloadFromFile(file); });
  EXPECT_TRUE(ok);
  EXPECT_EQ(out,
            "[Warning]: Row 2 contains 0 columns instead of 2 - skipped.\n");
  EXPECT_EQ(stored(table, "t"), (Column{1, 8}));
  EXPECT_EQ(stored(table, "x"), (Column{2, 9}));
}

// The time column: every cell a number, also where others may be missing.
TEST_F(DataTableFiles, TimeCellThatIsNoTimeRefusesTheTable) {
  const std::string file =
      withText("time.dat", "day x\n0 NaN\n1 -\nday2 3\n4 NaN\n");
  // Naming the column explicitly and passing an empty timeColumn both lead to the same error
  // naming "day", the file's first column.
  for (const char* column : {"", "day"}) {
    QovTableFileOptions options;
    options.timeColumn = column;
    QovDataTable table;
    bool ok = true;
    const std::string out =
        captured([&] { ok = table.initFromFile(file, options); });
    EXPECT_FALSE(ok) << column;
    EXPECT_EQ(out, "[Error]: Data file \"" + file +
                       "\" line 4, time column \"day\": \"day2\" is not a "
                       "time.\n[Error]: Data file \"" + file +
                       "\" has 1 unreadable field - table not read.\n");
  }
  // Without the time column checked the word is a missing value.
  QovDataTable table;
  // Called without options, the word "day2" is read as a missing value, and all four rows are
  // kept. The warning is captured and not checked.
  captured([&] { EXPECT_TRUE(table.initFromFile(file)); });
  EXPECT_EQ(table.numRows(), 4);
}

// A header that names a column twice would leave every line a field too
// many: one cause, not one error per line.
TEST_F(DataTableFiles, RepeatedHeaderNameIsOneCause) {
  // The second "x" in the header is field 4, counted from 1.
  const std::string file =
      withText("twice.txt", "t x y x\n1 2 3 4\n5 6 7 8\n9 10 11 12\n");
  QovDataTable table;
  bool ok = true;
  // Nothing is printed. The reason is only stored, for the caller to read from noRowsCause.
  EXPECT_EQ(captured([&] { ok = table.initFromFile(file); }), "");
  EXPECT_FALSE(ok);
  EXPECT_EQ(table.numRows(), 0);
  EXPECT_TRUE(table.columnNames().empty());
  EXPECT_EQ(table.noRowsCause(),
            "its header names the column \"x\" twice (fields 2 and 4): "
            "every column needs a name of its own");
}

// A column name with a control character would reach the console and the
// output files raw: the header is refused with one cause. Other bytes, a
// backslash and Latin-1 letters among them, stay names.
struct HeaderNameCase {
  const char* title;
  std::string header;
  std::string cause;  // "" for a header that is taken
};

void PrintTo(const HeaderNameCase& c, std::ostream* os) { *os << c.title; }

class DataTableHeaderNames
    : public DataTableFiles,
      public testing::WithParamInterface<HeaderNameCase> {};

// Each header is followed by one data line, "1 2". An accepted header yields that one row; a
// refused one yields no rows and a cause. Neither case prints anything.
TEST_P(DataTableHeaderNames, ControlCharactersRefuseTheHeader) {
  const HeaderNameCase& c = GetParam();
  const std::string file = withText("names.txt", c.header + "\n1 2\n");
  QovDataTable table;
  bool ok = false;
  EXPECT_EQ(captured([&] { ok = table.initFromFile(file); }), "");
  EXPECT_EQ(table.noRowsCause(), c.cause);
  EXPECT_EQ(ok, c.cause.empty());
  EXPECT_EQ(table.numRows(), c.cause.empty() ? 1 : 0);
}

// The closing clause shared by every refused-header cause below.
const char kNoControl[] = ": a column name holds no control characters";

// Single-byte controls such as ESC and DEL are named in hex. A control written in UTF-8 is named
// by its code point. A lone byte 0x85 is named as a byte outside UTF-8, while a lone 0xb5 is taken
// as part of a name. Each cause quotes the text of the field before the control character, which
// is empty when that character comes first.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataTableHeaderNames,
    testing::Values(
        HeaderNameCase{"escape_sequence", "t x\x1b]0;t\x07",
                       std::string("its header field 2 holds the control "
                                   "character 0x1b after \"x\"") +
                           kNoControl},
        HeaderNameCase{"delete", "t\x7f x",
                       std::string("its header field 1 holds the control "
                                   "character 0x7f after \"t\"") +
                           kNoControl},
        HeaderNameCase{"c1_in_utf8", "t ab\xc2\x9b",
                       std::string("its header field 2 holds the control "
                                   "character U+009B after \"ab\"") +
                           kNoControl},
        HeaderNameCase{"c1_byte", "t \x85",
                       std::string("its header field 2 holds the byte 0x85 "
                                   "(a control character outside UTF-8) "
                                   "after \"\"") +
                           kNoControl},
        HeaderNameCase{"utf8_letter", "t Konz_\xc2\xb5g", ""},
        HeaderNameCase{"latin1_letter", "t Konz_\xb5g", ""},
        HeaderNameCase{"backslash", "t a\\b", ""}),
    [](const testing::TestParamInfo<HeaderNameCase>& info) {
      return info.param.title;
    });

// Times that run backwards are refused where the table is read, with the
// line of each and the time above it; equal times are a row at one time.
struct TimeOrderCase {
  const char* title;
  std::string text;
  // Every error message the read must print; an empty string means the table is read without any
  // message.
  std::string messages;  // with FILE for the file name; "" when taken
};

void PrintTo(const TimeOrderCase& c, std::ostream* os) { *os << c.title; }

class DataTableTimeOrder : public DataTableFiles,
                           public testing::WithParamInterface<TimeOrderCase> {
};

// With "t" named as the time column, a decrease refuses the table. In that case nothing is read
// and initFromFile returns false.
TEST_P(DataTableTimeOrder, BackwardsTimesRefuseTheTable) {
  const TimeOrderCase& c = GetParam();
  const std::string file = withText("times.txt", c.text);
  QovTableFileOptions options;
  options.timeColumn = "t";
  QovDataTable table;
  bool ok = false;
  const std::string out =
      captured([&] { ok = table.initFromFile(file, options); });
  EXPECT_EQ(out, withFile(c.messages, file));
  EXPECT_EQ(ok, c.messages.empty());
  EXPECT_EQ(table.numRows() > 0, c.messages.empty());
  // Without the time column checked the order is not looked at.
  QovDataTable unchecked;
  // A second table reads the same file without options and must print nothing, so unchecked times
  // produce no warning either.
  EXPECT_EQ(captured([&] { EXPECT_TRUE(unchecked.initFromFile(file)); }), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DataTableTimeOrder,
    testing::Values(
        TimeOrderCase{"equal_times", "x t\n1 0\n2 0\n3 1.5\n", ""},
        TimeOrderCase{"one_step_back", "x t\n1 0\n2 8\n3 5\n4 9\n",
                      "[Error]: Data file \"FILE\" line 4, time column "
                      "\"t\": the time 5 lies before the time 8 of line 3: "
                      "the times of a table must not decrease.\n"
                      "[Error]: Data file \"FILE\" has 1 time that runs "
                      "backwards - table not read.\n"},
        // Lines are named by their place in the file; each time is
        // compared with the one of the line above it.
        TimeOrderCase{"after_an_empty_line", "t\n3\n\n1\n2\n0.25\n",
                      "[Error]: Data file \"FILE\" line 4, time column "
                      "\"t\": the time 1 lies before the time 3 of line 2: "
                      "the times of a table must not decrease.\n"
                      "[Error]: Data file \"FILE\" line 6, time column "
                      "\"t\": the time 0.25 lies before the time 2 of line "
                      "5: the times of a table must not decrease.\n"
                      "[Error]: Data file \"FILE\" has 2 times that run "
                      "backwards - table not read.\n"}),
    [](const testing::TestParamInfo<TimeOrderCase>& info) {
      return info.param.title;
    });

// A sampler killed while writing leaves its last line short: only that line
// is skipped, and only in a sample.
struct CutLineCase {
  const char* title;
  std::string text;
  bool sample;
  // The expected number of rows after reading, or -1 when the read must fail.
  int rows;  // -1: refused
  std::string output;
};

void PrintTo(const CutLineCase& c, std::ostream* os) { *os << c.title; }

class SampleCutLine : public DataTableFiles,
                      public testing::WithParamInterface<CutLineCase> {};

// Sets options.sample, which decides whether a short last line is forgiven.
TEST_P(SampleCutLine, OnlyTheLastShortLineOfASampleIsSkipped) {
  const CutLineCase& c = GetParam();
  const std::string file = withText("sample.txt", c.text);
  QovTableFileOptions options;
  options.sample = c.sample;
  QovDataTable table;
  bool ok = false;
  const std::string out =
      captured([&] { ok = table.initFromFile(file, options); });
  EXPECT_EQ(ok, c.rows >= 0);
  EXPECT_EQ(table.numRows(), c.rows < 0 ? 0 : c.rows);
  EXPECT_EQ(out, withFile(c.output, file));
}

// The shared tail of every message about a line whose field count differs from the header's.
const char kWidth[] =
    " instead of the header's 3; write a missing value as NaN (an empty "
    "field between two tabs is no field).\n";

// Only a sample forgives a last line with too few fields. A short line earlier in the file, or a
// last line with too many fields, is still refused. A blank line after the short line still leaves
// the short line counted as the last one, and its warning comes after the one for the blank row.
// Without the sample option, the same short last line refuses the table.
INSTANTIATE_TEST_SUITE_P(
    Cases, SampleCutLine,
    testing::Values(
        CutLineCase{"cut_last_line", "step\tk\tp\n0\t1\t2\n1\t3", true, 1,
                    "[Warning]: Data file \"FILE\" line 3 has 2 of 3 fields: "
                    "the last line of a sample cut short, skipped.\n"},
        CutLineCase{"cut_last_line_then_blank", "a b c\n1 2 3\n4\n \n", true,
                    1,
                    "[Warning]: Row 3 contains 0 columns instead of 3 - "
                    "skipped.\n[Warning]: Data file \"FILE\" line 3 has 1 of "
                    "3 fields: the last line of a sample cut short, "
                    "skipped.\n"},
        CutLineCase{"short_line_inside", "a b c\n1 2\n4 5 6\n", true, -1,
                    std::string("[Error]: Data file \"FILE\" line 2 has 2 "
                                "fields") + kWidth +
                        "[Error]: Data file \"FILE\" has 1 line of another "
                        "width - table not read.\n"},
        CutLineCase{"long_last_line", "a b c\n1 2 3\n4 5 6 7\n", true, -1,
                    std::string("[Error]: Data file \"FILE\" line 3 has 4 "
                                "fields") + kWidth +
                        "[Error]: Data file \"FILE\" has 1 line of another "
                        "width - table not read.\n"},
        // Refused at the header, its lines unread; the reader of the table
        // tells noRowsCause (RepeatedHeaderNameIsOneCause).
        CutLineCase{"repeated_header_name", "t x t\n1 2 3\n", false, -1,
                    ""},
        CutLineCase{"short_last_line_of_data", "a b c\n1 2 3\n4 5\n", false,
                    -1,
                    std::string("[Error]: Data file \"FILE\" line 3 has 2 "
                                "fields") + kWidth +
                        "[Error]: Data file \"FILE\" has 1 line of another "
                        "width - table not read.\n"}),
    [](const testing::TestParamInfo<CutLineCase>& info) {
      // The title becomes the test name's suffix.
      return info.param.title;
    });

// ---- KORVEL ----

TEST_F(DataTableFiles, KorvelLinesSkipGapsAndTheTimeColumn) {
  // Three rows: t holds the row index and obs holds 1, a gap and 3.25.
  QovDataTable table;
  table.addColumn("t", true);
  table.addColumn("obs", true);
  table.addRows(3);
  const Column obs{1, NAN, 3.25};
  for (int r = 0; r < 3; ++r) {
    table.setValueForColumn(r, "t", r);
    table.setValueForColumn(obs[r], "obs", r);
  }
  // Each line is "<name>_<row>\t<value>". Rows with NaN are left out, and an empty name falls back
  // to the column's own name. An unknown column gives no lines.
  EXPECT_EQ(table.KORVELdata("obs", ""),
            (std::vector<std::string>{"obs_0\t1", "obs_2\t3.25"}));
  EXPECT_EQ(table.KORVELdata("obs", "sim"),
            (std::vector<std::string>{"sim_0\t1", "sim_2\t3.25"}));
  EXPECT_TRUE(table.KORVELdata("nothing", "").empty());

  const std::string file = path("korvel.txt");
  // Without a time field, the export prints an error and creates no file.
  std::string out = captured([&] { table.saveKORVELFormatToFile(file); });
  EXPECT_EQ(out,
            "[Error]: Cannot export into KORVEL format without a previously "
            "specified time field.\n");
  EXPECT_FALSE(exists(file));

  table.setTField("t");
  // The column chosen as time field yields no KORVEL lines.
  EXPECT_TRUE(table.KORVELdata("t", "").empty());
  table.setRow(1);
  *table.portForColumn("obs") = 2;  // committed by the export
  // The value written to the port of obs while row 1 is selected is stored before the export, so
  // the gap becomes "obs_1\t2". The time column is not among the exported lines.
  EXPECT_TRUE(table.saveKORVELFormatToFile(file));
  EXPECT_EQ(textOf(file), "obs_0\t1\nobs_1\t2\nobs_2\t3.25\n");
}

// ---- Tokenize ----

struct TokenCase {
  const char* title;
  std::string text;
  std::string delimiters;
  std::vector<std::string> tokens;
};

void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.title; }

class TokenizeCases : public testing::TestWithParam<TokenCase> {};

TEST_P(TokenizeCases, SplitsOnRunsOfDelimiters) {
  // Starts with leftover tokens. The expected lists show that Tokenize replaces the vector's
  // contents rather than appending to them.
  std::vector<std::string> tokens{"left", "over"};
  Tokenize(GetParam().text, tokens, GetParam().delimiters);
  EXPECT_EQ(tokens, GetParam().tokens);
}

// Runs of delimiters count as one, and leading or trailing delimiters give no empty tokens. Text
// that is empty or holds only delimiters gives no tokens. An empty delimiter set returns the whole
// text as a single token.
INSTANTIATE_TEST_SUITE_P(
    Cases, TokenizeCases,
    testing::Values(
        TokenCase{"bars", "|a||b|", "|", {"a", "b"}},
        TokenCase{"empty_text", "", "|", {}},
        TokenCase{"only_delimiters", "|||", "|", {}},
        TokenCase{"no_delimiter_present", "abc", "|", {"abc"}},
        TokenCase{"empty_delimiter_set", "a b", "", {"a b"}},
        TokenCase{"mixed_set", " \ta \t b\tc ", " \t", {"a", "b", "c"}}),
    [](const testing::TestParamInfo<TokenCase>& info) {
      // The title becomes the test name's suffix.
      return info.param.title;
    });

}  // namespace
