// Moving-window filters: windows and their centres, the six statistics,
// setters that refuse values, and columns that move after set-up.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "datatable.h"
#include "filter.h"

namespace {

using Column = std::vector<double>;

// Runs the action while gtest captures standard output and returns everything it printed, so a
// refusal message can be compared exactly; gtest allows only one capture at a time, so the action
// must not start another.
std::string capturedOutput(const std::function<void()>& action) {
  testing::internal::CaptureStdout();
  action();
  return testing::internal::GetCapturedStdout();
}

// A table of the given columns, all of the same length.
std::unique_ptr<QovDataTable> tableOf(
    const std::vector<std::pair<std::string, Column>>& columns) {
  // Needs at least one column, because the row count is taken from the first column's length; each
  // later column is assumed to have that same length.
  auto table = std::make_unique<QovDataTable>();
  // All columns are added before any rows exist; the rows are then added in one call, and the
  // values are written row by row by column name.
  for (const auto& column : columns) table->addColumn(column.first, true);
  table->addRows(static_cast<int>(columns.front().second.size()));
  for (const auto& column : columns) {
    for (size_t r = 0; r < column.second.size(); ++r)
      table->setValueForColumn(column.second[r], column.first,
                               static_cast<int>(r));
  }
  return table;
}

// Expected NaN matches any NaN in that row, since NaN never compares equal; other rows allow the
// small rounding slack of EXPECT_DOUBLE_EQ.
void expectValues(const Column& actual, const Column& expected) {
  // On a size mismatch, ASSERT_EQ leaves this helper at once, so the loop below never indexes past
  // the end of the shorter vector.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    if (std::isnan(expected[i]))
      EXPECT_TRUE(std::isnan(actual[i])) << "row " << i;
    else
      EXPECT_DOUBLE_EQ(actual[i], expected[i]) << "row " << i;
  }
}

bool configure(QovFilter& filter, QovDataTable* table, const std::string& src,
               const std::string& dest, const std::string& function,
               int length, int center) {
  // The && chain stops at the first refused setter, so a false result names no particular step.
  // The table must come before the field names, because the name setters refuse when no table is
  // set.
  return filter.setDataTable(table) && filter.setSrcFieldName(src) &&
         filter.setDestFieldName(dest) && filter.setFunction(function) &&
         filter.setWindowLength(length) && filter.setWindowCenter(center);
}

// One row of the window table: a statistic, a window length and centre, a source column, and the
// destination values expected from it.
struct WindowCase {
  const char* label;
  const char* function;
  int length;
  int center;
  Column source;
  Column expected;
};

// gtest prints a parameter with this in failure messages and test listings, instead of dumping its
// bytes.
void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.label; }

class FilterWindows : public testing::TestWithParam<WindowCase> {};

// Example for BackwardMax (length 2, centre 1, n 4): row 0 reads rows [0, 1), giving 1; row 2
// reads [1, 3), giving max(5, 2) = 5; row 3 reads [2, 4), giving max(2, 4) = 4.
TEST_P(FilterWindows, FillsDestinationFromWindowOfSource) {
  const WindowCase& c = GetParam();
  // The destination starts as zeros of the source's length, so every expected value must come from
  // the filter.
  auto table = tableOf({{"src", c.source}, {"dst", Column(c.source.size())}});
  QovFilter filter;
  ASSERT_TRUE(configure(filter, table.get(), "src", "dst", c.function,
                        c.length, c.center));
  EXPECT_TRUE(filter.filter());
  expectValues(*table->vectorForColumn("dst"), c.expected);
  expectValues(*table->vectorForColumn("src"), c.source);
  // After a run, the table's current row is left on the last row, n - 1.
  EXPECT_EQ(table->currentRow, static_cast<int>(c.source.size()) - 1);
}

// For CentredAverage, row 0 reads rows [0, 2) for (1 + 2) / 2 = 1.5 and row 3 reads [2, 4) for
// 3.5. For ForwardSumOfSquares, row 0 gives 1 + 4 = 5 and row 1 gives 4 + 9 = 13. A NaN source row
// adds 0 to a sum, and max passes over INFINITY: {INFINITY, 1} gives 1.
const double kNaN = NAN;

// Expected values worked out by hand from the window rows
// [max(0, r - center), min(n, r - center + length)).
INSTANTIATE_TEST_SUITE_P(
    Cases, FilterWindows,
    testing::Values(
        WindowCase{"CentredAverage", "average", 3, 1, {1, 2, 3, 4},
                   {1.5, 2, 3, 3.5}},
        WindowCase{"SumOfOneCopiesWithZeroForNaN", "sum", 1, 0,
                   {1, kNaN, 3}, {1, 0, 3}},
        WindowCase{"ForwardMin", "min", 2, 0, {3, 1, 2}, {1, 1, 2}},
        WindowCase{"BackwardMax", "max", 2, 1, {1, 5, 2, 4}, {1, 5, 5, 4}},
        WindowCase{"MaxSkipsInfinity", "max", 2, 0, {INFINITY, 1, 2},
                   {1, 2, 2}},
        // {1,2}: 0.5; {1,2,4}: mean 7/3, (16+1+25)/9/2 = 7/3; {2,4}: 2.
        WindowCase{"CentredVariance", "variance", 3, 1, {1, 2, 4},
                   {0.5, 7.0 / 3.0, 2}},
        WindowCase{"ForwardSumOfSquares", "sumsquares", 2, 0, {1, 2, 3},
                   {5, 13, 9}},
        WindowCase{"WindowLongerThanTable", "sum", 10, 4, {1, 2, 3},
                   {6, 6, 6}},
        // Centre 5, length 2: the windows of rows 0 to 3 end before row 0.
        WindowCase{"EmptyWindowsAverageNaN", "average", 2, 5, {1, 2, 3, 4},
                   {kNaN, kNaN, kNaN, kNaN}},
        WindowCase{"EmptyWindowsSumZero", "sum", 2, 5, {1, 2, 3, 4},
                   {0, 0, 0, 0}},
        WindowCase{"EmptyWindowsMinLargestDouble", "min", 1, 3, {1, 2},
                   {DBL_MAX, DBL_MAX}},
        // Row r - centre + length passes the int range; the windows are
        // rows 0 to r.
        WindowCase{"HugeLengthAndCentre", "sum", 2147483647, 2147483646,
                   {1, 2, 3}, {1, 3, 6}}),
    [](const testing::TestParamInfo<WindowCase>& info) {
      // The labels become test names, so each must be unique and made only of letters, digits and
      // underscores.
      return std::string(info.param.label);
    });

TEST(QovFilterTest, SourceAsDestinationSeesRowsAlreadyFiltered) {
  auto table = tableOf({{"x", {1, 3, 5}}});
  QovFilter filter;
  // Source and destination are the same column, so results are written in place while the rows are
  // walked upward from row 0.
  ASSERT_TRUE(configure(filter, table.get(), "x", "x", "average", 2, 1));
  filter.filter();
  // Row 1 averages the filtered 1 with 3; row 2 the filtered 2 with 5.
  expectValues(*table->vectorForColumn("x"), {1, 2, 3.5});
}

// The table is built by hand so that it has columns but no rows; the filter still reports success,
// and the current row stays at -1.
TEST(QovFilterTest, EmptyTableWritesNothing) {
  QovDataTable table;
  table.addColumn("a", true);
  table.addColumn("b", true);
  QovFilter filter;
  ASSERT_TRUE(configure(filter, &table, "a", "b", "sum", 1, 0));
  EXPECT_TRUE(filter.filter());
  EXPECT_EQ(table.numRows(), 0);
  EXPECT_TRUE(table.vectorForColumn("b")->empty());
  EXPECT_EQ(table.currentRow, -1);
}

// Row 1 is selected and the value is written only through the column's port. Sum with length 2 and
// centre 0 gives 1 + 10 = 11 at row 0 and 10 at row 1, which shows that the port value was stored
// before the filter read the column.
TEST(QovFilterTest, CommitsPendingPortValueBeforeReading) {
  auto table = tableOf({{"src", {1, 2}}, {"dst", {0, 0}}});
  table->setRow(1);
  *table->portForColumn("src") = 10;  // not yet stored
  QovFilter filter;
  ASSERT_TRUE(configure(filter, table.get(), "src", "dst", "sum", 2, 0));
  filter.filter();
  expectValues(*table->vectorForColumn("dst"), {11, 10});
}

// Deleting column "a" shifts the columns that follow it. The correct copy into "dst" shows the
// filter finds its columns by name when it runs, not by a position saved at set-up.
TEST(QovFilterTest, FindsItsColumnsAfterTheTableChanged) {
  auto table = tableOf({{"a", {9, 9}}, {"src", {1, 2}}, {"dst", {0, 0}}});
  QovFilter filter;
  ASSERT_TRUE(configure(filter, table.get(), "src", "dst", "sum", 1, 0));
  // Columns added and removed after set-up, as the analyses do.
  table->addColumn("added", true);
  table->deleteColumn("a");
  table->setValueForColumn(5, "src", 0);
  EXPECT_TRUE(filter.filter());
  expectValues(*table->vectorForColumn("dst"), {5, 2});

  // A destination that is gone is reported; nothing is written.
  table->deleteColumn("dst");
  std::string out;
  // The lambda captures by reference, so the expectation inside it runs while output is being
  // captured.
  out = capturedOutput([&] { EXPECT_FALSE(filter.filter()); });
  EXPECT_EQ(out,
            "[Error]: Cannot run filter: data table has no field called "
            "\"dst\".\n");
  // A failed run leaves the source untouched.
  expectValues(*table->vectorForColumn("src"), {5, 2});
}

// The call gets a fresh filter and a one-row table with the column "src". The message is the exact
// standard output expected, and it is empty when nothing should be printed.
struct SetterCase {
  const char* label;
  std::function<bool(QovFilter&, QovDataTable*)> call;
  bool accepted;
  const char* message;
};

void PrintTo(const SetterCase& c, std::ostream* os) { *os << c.label; }

class FilterSetters : public testing::TestWithParam<SetterCase> {};

TEST_P(FilterSetters, AcceptOrRefuseWithMessage) {
  const SetterCase& c = GetParam();
  auto table = tableOf({{"src", {1}}});
  QovFilter filter;
  bool result = false;
  const std::string out =
      capturedOutput([&] { result = c.call(filter, table.get()); });
  EXPECT_EQ(result, c.accepted);
  EXPECT_EQ(out, c.message);
}

// Attaches the table and returns the same filter, so a name setter can follow in one expression;
// the result of setDataTable is ignored here.
QovFilter& withTable(QovFilter& f, QovDataTable* t) {
  f.setDataTable(t);
  return f;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FilterSetters,
    testing::Values(
        SetterCase{"NullTable",
                   [](QovFilter& f, QovDataTable*) {
                     // A null table is accepted with a warning, unlike the refusals below.
                     return f.setDataTable(nullptr);
                   },
                   true,
                   "[Warning]: Setting the data table reference of filter to "
                   "NULL.\n"},
        SetterCase{"SourceWithoutTable",
                   [](QovFilter& f, QovDataTable*) {
                     return f.setSrcFieldName("src");
                   },
                   false,
                   "[Error]: Cannot set filter source field: no data table "
                   "was specified.\n"},
        SetterCase{"UnknownSource",
                   [](QovFilter& f, QovDataTable* t) {
                     return withTable(f, t).setSrcFieldName("nope");
                   },
                   false,
                   "[Error]: Cannot set filter source field: data table has "
                   "no field called \"nope\".\n"},
        SetterCase{"DestinationWithoutTable",
                   [](QovFilter& f, QovDataTable*) {
                     return f.setDestFieldName("src");
                   },
                   false,
                   "[Error]: Cannot set filter destination field: no data "
                   "table was specified.\n"},
        SetterCase{"UnknownDestination",
                   [](QovFilter& f, QovDataTable* t) {
                     return withTable(f, t).setDestFieldName("nope");
                   },
                   false,
                   "[Error]: Cannot set filter destination field: data table "
                   "has no field called \"nope\".\n"},
        SetterCase{"FunctionIsCaseSensitive",
                   [](QovFilter& f, QovDataTable*) {
                     // Function names are case-sensitive. The message says the filter reverts to
                     // copy, yet "copy" cannot be set by name either.
                     return f.setFunction("Average");
                   },
                   false,
                   "[Error]: Cannot set filter type to \"Average\": unknown "
                   "function. Reverting to default (copy).\n"},
        SetterCase{"CopyIsNoStatistic",
                   [](QovFilter& f, QovDataTable*) {
                     return f.setFunction("copy");
                   },
                   false,
                   "[Error]: Cannot set filter type to \"copy\": unknown "
                   "function. Reverting to default (copy).\n"},
        SetterCase{"ZeroLength",
                   [](QovFilter& f, QovDataTable*) {
                     return f.setWindowLength(0);
                   },
                   false,
                   "[Error]: Filter window length cannot be smaller than 1 "
                   "(0 specified).\n"},
        SetterCase{"NegativeCenter",
                   [](QovFilter& f, QovDataTable*) {
                     return f.setWindowCenter(-2);
                   },
                   false,
                   "[Error]: Filter window center index cannot be smaller "
                   "than 0 (-2 specified).\n"},
        SetterCase{"EveryStatistic",
                   [](QovFilter& f, QovDataTable*) {
                     // Each of the six statistic names must be accepted without printing anything;
                     // the loop returns false at the first refusal.
                     for (const char* name : {"average", "variance", "min",
                                              "max", "sumsquares", "sum"}) {
                       if (!f.setFunction(name)) return false;
                     }
                     return true;
                   },
                   true, ""}),
    [](const testing::TestParamInfo<SetterCase>& info) {
      // Labels become test names, as in the window cases.
      return std::string(info.param.label);
    });

TEST(QovFilterTest, RefusedValuesRevertToDefaults) {
  auto table = tableOf({{"src", {1, 2, 3}}, {"dst", {0, 0, 0}}});
  QovFilter filter;
  ASSERT_TRUE(configure(filter, table.get(), "src", "dst", "sum", 3, 2));
  // Output is captured only to keep the error messages out of the test log; the text is discarded.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(filter.setWindowLength(-1));
  EXPECT_FALSE(filter.setWindowCenter(-1));
  testing::internal::GetCapturedStdout();
  // Length 1 and centre 0 again: the sum of one row copies the column.
  filter.filter();
  expectValues(*table->vectorForColumn("dst"), {1, 2, 3});

  // An unknown function leaves no statistic: the filter does not run.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(filter.setFunction("median"));
  testing::internal::GetCapturedStdout();
  // Row 0 of the source changes to 7, so a destination still holding 1 shows that the refused
  // function stopped the run before anything was written.
  table->setValueForColumn(7, "src", 0);
  EXPECT_FALSE(filter.filter());
  EXPECT_EQ(table->valueForColumn("dst", 0), 1);
}

// A fresh filter is invalid. With length 2, centre 1 is valid but centre 2 is not, so the centre
// must be below the length.
TEST(QovFilterTest, ValidNeedsTableColumnsAndCentreInsideWindow) {
  auto table = tableOf({{"src", {1}}, {"dst", {0}}});
  QovFilter filter;
  EXPECT_FALSE(filter.valid());
  ASSERT_TRUE(configure(filter, table.get(), "src", "dst", "sum", 2, 1));
  EXPECT_TRUE(filter.valid());
  // The setter's result is not checked here; only valid() is expected to reject centre 2.
  filter.setWindowCenter(2);
  EXPECT_FALSE(filter.valid());

  // A refused source name clears the one set before.
  testing::internal::CaptureStdout();
  // Centre 0 restores a valid window first, so the failure below can come only from the refused
  // source name.
  filter.setWindowCenter(0);
  filter.setSrcFieldName("nope");
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(filter.valid());
}

}  // namespace
