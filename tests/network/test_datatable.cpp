// Columns, ports and rows of the data table.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "datatable.h"

namespace {

using Column = std::vector<double>;

// A table with the given columns, each filled with its values; all value
// lists must be of the same length.
void fill(QovDataTable& table, const std::vector<std::string>& names,
          const std::vector<Column>& values) {
  // The warning flag is on, so a repeated name prints a warning and adds nothing. The row count
  // comes from the first value list, and an empty list of lists gives no rows.
  for (const auto& name : names) table.addColumn(name, true);
  table.addRows(values.empty() ? 0 : static_cast<int>(values[0].size()));
  for (size_t c = 0; c < names.size(); ++c) {
    for (size_t r = 0; r < values[c].size(); ++r) {
      table.setValueForColumn(values[c][r], names[c], static_cast<int>(r));
    }
  }
}

// Returns a copy of the stored values, or an empty vector for an unknown column, so the
// comparisons never dereference a null pointer.
Column stored(const QovDataTable& table, const std::string& name) {
  const Column* values = table.vectorForColumn(name);
  return values ? *values : Column();
}

// Runs the action with stdout captured through gtest and returns what it printed, so the exact
// warning and error texts can be checked.
std::string captured(const std::function<void()>& action) {
  testing::internal::CaptureStdout();
  action();
  return testing::internal::GetCapturedStdout();
}

TEST(DataTableRows, MovingLoadsAndCommitsPorts) {
  QovDataTable table;
  fill(table, {"t", "x"}, {{0, 1, 2}, {10, 11, 12}});
  double* x = table.portForColumn("x");
  ASSERT_NE(x, nullptr);
  // A freshly filled table has no current row, so the ports are not loaded yet.
  EXPECT_EQ(table.currentRow, -1);

  table.setRow(1);
  EXPECT_EQ(table.currentRow, 1);
  EXPECT_EQ(*x, 11);
  *x = 99;
  // Staying on the row must not reload: the written value survives.
  table.setRow(1);
  EXPECT_EQ(*x, 99);
  EXPECT_EQ(table.valueForColumn("x", 1), 11);  // not yet committed
  EXPECT_EQ(table.valueForColumn("x"), 99);     // the port
  // Leaving row 1 commits the port's 99 into it before row 0's 10 is loaded.
  table.setRow(0);
  EXPECT_EQ(*x, 10);
  EXPECT_EQ(stored(table, "x"), (Column{10, 99, 12}));
}

// stepRow commits the current row, moves on and loads the next one, and returns its index. Traced:
// rows 1 and 2 get x = 5 and 10. The last call commits 10, returns -1 and zeroes the ports.
TEST(DataTableRows, StepRowWalksToTheEndAndCommitsTheLastRow) {
  QovDataTable table;
  fill(table, {"t", "x"}, {{0, 1, 2}, {0, 0, 0}});
  double* t = table.portForColumn("t");
  double* x = table.portForColumn("x");

  table.setRow(0);
  std::vector<int> visited;
  std::vector<double> times;
  int row;
  while ((row = table.stepRow()) != -1) {
    visited.push_back(row);
    times.push_back(*t);
    *x = 5.0 * *t;  // what a link into data does
  }
  EXPECT_EQ(visited, (std::vector<int>{1, 2}));
  EXPECT_EQ(times, (std::vector<double>{1, 2}));
  EXPECT_EQ(stored(table, "x"), (Column{0, 5, 10}));
  EXPECT_EQ(table.currentRow, -1);
  EXPECT_EQ(*t, 0);
  EXPECT_EQ(*x, 0);
}

// Without a current row, setRow(-1), stepRow and commit all leave both the port and the stored
// values alone, so the 7 never reaches storage.
TEST(DataTableRows, NoCurrentRowLeavesPortsAlone) {
  QovDataTable table;
  fill(table, {"x"}, {{1, 2}});
  double* x = table.portForColumn("x");
  *x = 7;
  table.setRow(-1);
  EXPECT_EQ(*x, 7);
  EXPECT_EQ(table.stepRow(), -1);
  EXPECT_EQ(*x, 7);
  table.commit();
  EXPECT_EQ(stored(table, "x"), (Column{1, 2}));
}

// A row outside the table sets currentRow to -1 and zeroes the ports. When moving from row 1 to
// row 5, row 1 is committed first, which is why 8 is stored.
TEST(DataTableRows, OutOfRangeRowClearsPorts) {
  QovDataTable empty;
  empty.addColumn("x", true);
  *empty.portForColumn("x") = 3;
  empty.setRow(0);  // no rows at all
  EXPECT_EQ(empty.currentRow, -1);
  EXPECT_EQ(*empty.portForColumn("x"), 0);

  QovDataTable table;
  fill(table, {"x"}, {{1, 2}});
  table.setRow(1);
  *table.portForColumn("x") = 8;
  table.setRow(5);
  EXPECT_EQ(table.currentRow, -1);
  EXPECT_EQ(*table.portForColumn("x"), 0);
  EXPECT_EQ(stored(table, "x"), (Column{1, 8}));
}

// Without a row index the value goes to the current row's stored value and its port, and does
// nothing when no row is current. With an index only the stored value changes. An index past the
// end or an unknown column is ignored.
TEST(DataTableRows, SetValueReachesThePortOnlyOnTheCurrentRow) {
  QovDataTable table;
  fill(table, {"x"}, {{1, 2, 3}});
  table.setValueForColumn(4, "x");  // no current row: nothing
  EXPECT_EQ(stored(table, "x"), (Column{1, 2, 3}));

  table.setRow(1);
  table.setValueForColumn(20, "x");
  table.setValueForColumn(30, "x", 2);
  table.setValueForColumn(40, "x", 3);   // outside: nothing
  table.setValueForColumn(50, "y", 0);   // unknown: nothing
  EXPECT_EQ(*table.portForColumn("x"), 20);
  EXPECT_EQ(stored(table, "x"), (Column{1, 20, 30}));
}

// Only stored values are checked, and with no current row the answer is false: row 0 holds a
// stored NaN in b, and row 1 stays complete even after its port becomes NaN.
TEST(DataTableRows, RowCompletenessLooksAtStoredValues) {
  QovDataTable table;
  fill(table, {"a", "b"}, {{1, 2}, {NAN, 3}});
  EXPECT_FALSE(table.isRowComplete());  // no current row
  table.setRow(0);
  EXPECT_FALSE(table.isRowComplete());
  *table.portForColumn("b") = 1;  // the port does not count
  EXPECT_FALSE(table.isRowComplete());
  table.setRow(1);
  EXPECT_TRUE(table.isRowComplete());
  *table.portForColumn("b") = NAN;
  EXPECT_TRUE(table.isRowComplete());
}

// Unknown names, rows outside the table, and null or foreign ports give null, 0, -1 or an empty
// string rather than failing. A table has no time column until one is chosen.
TEST(DataTableLookups, UnknownNamesRowsAndPortsGiveEmptyAnswers) {
  QovDataTable table;
  fill(table, {"x"}, {{1, 2}});
  double foreign = 0;
  EXPECT_EQ(table.portForColumn("y"), nullptr);
  EXPECT_EQ(table.vectorForColumn("y"), nullptr);
  EXPECT_EQ(table.valueForColumn("y", 0), 0);
  EXPECT_EQ(table.valueForColumn("x", -1), 0);
  EXPECT_EQ(table.valueForColumn("x", 2), 0);
  EXPECT_EQ(table.valueForColumn("y"), 0);
  EXPECT_EQ(table.getColIndex("y"), -1);
  EXPECT_EQ(table.colNameForIndex(-1), "");
  EXPECT_EQ(table.colNameForIndex(1), "");
  EXPECT_EQ(table.columnForPort(&foreign), "");
  EXPECT_EQ(table.columnForPort(nullptr), "");
  EXPECT_FALSE(table.isPortValid(&foreign));
  EXPECT_FALSE(table.isPortValid(nullptr));
  EXPECT_TRUE(table.isPortValid(table.portForColumn("x")));
  EXPECT_EQ(table.columnForPort(table.portForColumn("x")), "x");
  EXPECT_EQ(table.timePort(), nullptr);
  EXPECT_EQ(table.timeColumn(), "");
}

TEST(DataTableLookups, TimeColumnChoice) {
  QovDataTable table;
  fill(table, {"a", "t"}, {{1}, {2}});
  // Index 5 is past the two columns, so no time column is set.
  table.setTField(5);
  EXPECT_EQ(table.timePort(), nullptr);
  table.setTField(1);
  EXPECT_EQ(table.timeColumn(), "t");
  EXPECT_EQ(table.timePort(), table.portForColumn("t"));
  table.setTField(-1);  // an invalid index changes nothing
  EXPECT_EQ(table.timeColumn(), "t");
  table.setTField("a");
  EXPECT_EQ(table.timeColumn(), "a");
  table.setTField("nothing");  // an unknown name removes the time column
  EXPECT_EQ(table.timePort(), nullptr);
}

// Whether "time" is made the time column, the names asked for, and the index list expected.
struct IndexCase {
  const char* title;
  bool withTime;
  std::vector<std::string> names;
  std::vector<int> expected;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const IndexCase& c, std::ostream* os) { *os << c.title; }

class DataTableIndexes : public testing::TestWithParam<IndexCase> {};

// The time column's index comes first, then the index of each known name in order. Unknown names
// and the time column itself are skipped, and other repeats are kept: {"b","time","a","time"}
// gives {2,1,0}.
TEST_P(DataTableIndexes, TimeColumnFirstThenKnownNames) {
  QovDataTable table;
  fill(table, {"a", "b", "time"}, {{0}, {0}, {0}});
  if (GetParam().withTime) table.setTField("time");
  EXPECT_EQ(table.getIndexesForColNames(GetParam().names),
            GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DataTableIndexes,
    testing::Values(
        IndexCase{"time_named_twice", true, {"b", "time", "a", "time"},
                  {2, 1, 0}},
        IndexCase{"unknown_skipped", true, {"zz", "a"}, {2, 0}},
        IndexCase{"repeats_kept", true, {"a", "a"}, {2, 0, 0}},
        IndexCase{"no_time_column", false, {"time", "b"}, {2, 1}},
        IndexCase{"empty_list", true, {}, {2}}),
    [](const testing::TestParamInfo<IndexCase>& info) {
      return info.param.title;
    });

// Reusing a name without warning appends a new zero-filled column at index 2 that takes the name.
// The old column keeps slot 0 with an empty name, and its port stays valid and is still loaded on
// row moves.
TEST(DataTableColumns, TakenNameWithoutWarningMovesTheName) {
  QovDataTable table;
  fill(table, {"x", "y"}, {{1, 2}, {3, 4}});
  double* oldPort = table.portForColumn("x");
  table.setRow(0);

  table.addColumn("x", false);
  EXPECT_EQ(table.getColIndex("x"), 2);
  EXPECT_EQ(stored(table, "x"), (Column{0, 0}));
  EXPECT_NE(table.portForColumn("x"), oldPort);
  EXPECT_EQ(table.columnNames(), (std::vector<std::string>{"", "y", "x"}));
  EXPECT_EQ(table.columnForPort(oldPort), "");
  EXPECT_TRUE(table.isPortValid(oldPort));
  // The nameless column still moves with the rows.
  EXPECT_EQ(*oldPort, 1);
  table.setRow(1);
  EXPECT_EQ(*oldPort, 2);
}

// With the warning on, a taken name only prints a message: the names and the stored values stay as
// they were.
TEST(DataTableColumns, TakenNameWithWarningAddsNothing) {
  QovDataTable table;
  fill(table, {"x"}, {{1}});
  const std::string out = captured([&] { table.addColumn("x", true); });
  EXPECT_EQ(out, "[Warning]: Column x already exists.\n");
  EXPECT_EQ(table.columnNames(), (std::vector<std::string>{"x"}));
  EXPECT_EQ(stored(table, "x"), (Column{1}));
}

// Deleting q moves r and s down one index each. The time column is still s and is found by its new
// index 2, every remaining port keeps its address, and an unknown name is ignored.
TEST(DataTableColumns, DeleteMovesLaterColumnsDownAndKeepsTheirPorts) {
  QovDataTable table;
  fill(table, {"p", "q", "r", "s"}, {{1}, {2}, {3}, {4}});
  table.setTField("s");
  double* p = table.portForColumn("p");
  double* r = table.portForColumn("r");
  double* s = table.portForColumn("s");

  table.deleteColumn("q");
  EXPECT_EQ(table.columnNames(), (std::vector<std::string>{"p", "r", "s"}));
  EXPECT_EQ(table.getColIndex("r"), 1);
  EXPECT_EQ(table.getColIndex("s"), 2);
  EXPECT_EQ(table.getAllIndexes(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(table.timeColumn(), "s");
  EXPECT_EQ(table.getIndexesForColNames({}), (std::vector<int>{2}));
  EXPECT_EQ(table.portForColumn("p"), p);
  EXPECT_EQ(table.portForColumn("r"), r);
  EXPECT_EQ(table.timePort(), s);
  table.setRow(0);
  EXPECT_EQ(*r, 3);
  EXPECT_EQ(*s, 4);

  table.deleteColumn("unknown");
  EXPECT_EQ(table.columnNames().size(), 3u);
}

// The time column refuses deletion and prints an error, and the columns stay as they were.
TEST(DataTableColumns, TimeColumnCannotBeDeleted) {
  QovDataTable table;
  fill(table, {"t", "x"}, {{1}, {2}});
  table.setTField("t");
  const std::string out = captured([&] { table.deleteColumn("t"); });
  EXPECT_EQ(out, "[Error]: Cannot delete time column \"t\".\n");
  EXPECT_EQ(table.columnNames(), (std::vector<std::string>{"t", "x"}));
}

// The new column gets all stored values, but its port is not loaded for the current row 1 and
// reads 0 until the move to row 2 loads 3.
TEST(DataTableColumns, CopyToNewNameCopiesValuesButNotThePort) {
  QovDataTable table;
  fill(table, {"x"}, {{1, 2, 3}});
  table.setRow(1);
  table.copyColumn("x", "copy", true);
  EXPECT_EQ(stored(table, "copy"), (Column{1, 2, 3}));
  EXPECT_EQ(*table.portForColumn("copy"), 0);
  table.setRow(2);
  EXPECT_EQ(*table.portForColumn("copy"), 3);
}

// Copying onto the same name without warning takes the appending path: the old column loses its
// name, and a new "x" with the copied values and a new port is added.
TEST(DataTableColumns, CopyOntoItselfWithoutWarningKeepsBothColumns) {
  QovDataTable table;
  fill(table, {"x"}, {{1, 2}});
  double* old = table.portForColumn("x");
  table.copyColumn("x", "x", false);
  EXPECT_EQ(table.columnNames(), (std::vector<std::string>{"", "x"}));
  EXPECT_EQ(stored(table, "x"), (Column{1, 2}));
  EXPECT_NE(table.portForColumn("x"), old);
}

// dstAfter is what column b should hold after the copy is tried.
struct CopyWarningCase {
  const char* title;
  std::string src;
  std::string dst;
  std::string message;
  Column dstAfter;
};

void PrintTo(const CopyWarningCase& c, std::ostream* os) { *os << c.title; }

class DataTableCopyWarnings : public testing::TestWithParam<CopyWarningCase> {
};

// With the warning on, an unknown source prints a message and leaves b alone, while an existing
// destination prints a message and is then overwritten with a's values {1,2}. The column count
// does not change either way.
TEST_P(DataTableCopyWarnings, ReportsAndKeepsColumnCount) {
  QovDataTable table;
  fill(table, {"a", "b"}, {{1, 2}, {3, 4}});
  const std::string out =
      captured([&] { table.copyColumn(GetParam().src, GetParam().dst, true); });
  EXPECT_EQ(out, GetParam().message);
  EXPECT_EQ(table.columnNames(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(stored(table, "b"), GetParam().dstAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DataTableCopyWarnings,
    testing::Values(
        CopyWarningCase{"unknown_source", "zz", "b",
                        "[Warning]: Column zz does not exist.\n", {3, 4}},
        CopyWarningCase{"existing_destination", "a", "b",
                        "[Warning]: Column b will be overwritten.\n", {1, 2}}),
    [](const testing::TestParamInfo<CopyWarningCase>& info) {
      return info.param.title;
    });

// clearColumn zeroes only the stored values and ignores unknown names. addRows ignores a count of
// zero or less and otherwise appends zero-filled rows.
TEST(DataTableColumns, ClearAndAddRows) {
  QovDataTable table;
  fill(table, {"x", "y"}, {{1, 2}, {3, 4}});
  table.setRow(0);
  table.clearColumn("x");
  table.clearColumn("unknown");
  EXPECT_EQ(stored(table, "x"), (Column{0, 0}));
  EXPECT_EQ(*table.portForColumn("x"), 1);  // the port is not touched

  table.addRows(0);
  table.addRows(-3);
  EXPECT_EQ(table.numRows(), 2);
  table.addRows(2);
  EXPECT_EQ(table.numRows(), 4);
  EXPECT_EQ(stored(table, "y"), (Column{3, 4, 0, 0}));
}

// The addresses of the port and of the value vector stay the same through 200 additions, a
// deletion and 100 new rows, and the vector grows to 102 rows.
TEST(DataTableColumns, PortsStayWhileColumnsComeAndGo) {
  QovDataTable table;
  fill(table, {"keep", "gone"}, {{1, 2}, {0, 0}});
  double* keep = table.portForColumn("keep");
  const Column* keepValues = table.vectorForColumn("keep");
  for (int i = 0; i < 200; ++i) table.addColumn("c" + std::to_string(i), true);
  table.deleteColumn("gone");
  table.addRows(100);
  table.setRow(1);
  EXPECT_EQ(table.portForColumn("keep"), keep);
  EXPECT_EQ(table.vectorForColumn("keep"), keepValues);
  EXPECT_EQ(*keep, 2);
  EXPECT_EQ(keepValues->size(), 102u);
}

// The copy takes the stored values, the names and the time column, but not the current row or the
// port contents. Its ports are new and zeroed, so the uncommitted 60 is lost and the original's
// port is not valid in the copy.
TEST(DataTableCopy, CopyHasOwnPortsAndNoCurrentRow) {
  QovDataTable table;
  fill(table, {"t", "x"}, {{0, 1}, {5, 6}});
  table.setTField("t");
  table.setRow(1);
  *table.portForColumn("x") = 60;  // not committed: the copy has 6

  const QovDataTable copy(table);
  EXPECT_EQ(copy.currentRow, -1);
  EXPECT_EQ(copy.numRows(), 2);
  EXPECT_EQ(copy.columnNames(), table.columnNames());
  EXPECT_EQ(copy.timeColumn(), "t");
  EXPECT_EQ(stored(copy, "x"), (Column{5, 6}));
  EXPECT_NE(copy.portForColumn("x"), table.portForColumn("x"));
  EXPECT_EQ(*copy.portForColumn("x"), 0);
  EXPECT_FALSE(copy.isPortValid(table.portForColumn("x")));
}

}  // namespace
