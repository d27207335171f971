// Comparison links: binding two columns by name and deciding, row by row,
// whether a row takes part in a comparison.
#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>

#include "case_name.h"
#include "complink.h"
#include "datatable.h"

namespace {

// kNaN marks a missing value in the row cases below, while kInf shows that an infinite value still
// counts as numeric.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Columns "sim" and "obs" over the rows given.
class QovComparisonLinkTest : public testing::Test {
 protected:
  // Both columns are added with the warning flag off, the table is sized to the rows given, and
  // only stored values are written, so no row is current until a test calls setRow.
  void fill(const std::vector<std::pair<double, double>>& rows) {
    table.addColumn("sim", false);
    table.addColumn("obs", false);
    table.addRows(static_cast<int>(rows.size()));
    for (size_t r = 0; r < rows.size(); ++r) {
      table.setValueForColumn(rows[r].first, "sim", static_cast<int>(r));
      table.setValueForColumn(rows[r].second, "obs", static_cast<int>(r));
    }
  }

  QovDataTable table;
};

// A default link and a link built over a null table end up alike: both ports null, both names
// empty, every read 0, never numeric and not predictive.
TEST_F(QovComparisonLinkTest, UnboundLinkReadsZeroAndIsNeverNumeric) {
  const QovComparisonLink unbound;
  const QovComparisonLink noTable(nullptr, "sim", "obs");
  for (const QovComparisonLink* link : {&unbound, &noTable}) {
    EXPECT_EQ(link->modelPort, nullptr);
    EXPECT_EQ(link->measurementPort, nullptr);
    EXPECT_EQ(link->modelName, "");
    EXPECT_EQ(link->measurementName, "");
    EXPECT_EQ(link->model(), 0.0);
    EXPECT_EQ(link->measurement(), 0.0);
    EXPECT_FALSE(link->numeric());
    EXPECT_FALSE(link->numericAt(0));
    EXPECT_EQ(link->modelAt(0), 0.0);
    EXPECT_FALSE(link->predictive);
  }
}

// model() and measurement() go through the ports, so they follow setRow: row 1 gives 3 and 4, and
// going back to row 0 gives 1 and 2.
TEST_F(QovComparisonLinkTest, ReadsTheCurrentRowThroughThePorts) {
  fill({{1.0, 2.0}, {3.0, 4.0}});
  QovComparisonLink link(&table, "sim", "obs");
  EXPECT_EQ(link.modelName, "sim");
  EXPECT_EQ(link.measurementName, "obs");
  table.setRow(1);
  EXPECT_EQ(link.model(), 3.0);
  EXPECT_EQ(link.measurement(), 4.0);
  table.setRow(0);
  EXPECT_EQ(link.model(), 1.0);
  EXPECT_EQ(link.measurement(), 2.0);
}

// Any row's stored values, wherever the table stands; the current row's
// port values once they are committed.
TEST_F(QovComparisonLinkTest, ReadsAnyRowFromTheColumns) {
  fill({{1.0, 2.0}, {3.0, 4.0}});
  QovComparisonLink link(&table, "sim", "obs");
  EXPECT_EQ(link.modelAt(1), 3.0);
  EXPECT_EQ(link.measurementAt(1), 4.0);
  table.setRow(0);
  *link.modelPort = 5.0;
  EXPECT_EQ(link.modelAt(0), 1.0);
  table.commit();
  EXPECT_EQ(link.modelAt(0), 5.0);
  EXPECT_EQ(link.measurementAt(0), 2.0);
  EXPECT_EQ(table.currentRow, 0);
}

// An unknown measured column leaves only that side unbound, so measured reads give 0 and the link
// is not numeric on any row, whether read through the port or by row index.
TEST_F(QovComparisonLinkTest, MissingMeasuredColumnIsNeverNumeric) {
  fill({{1.0, 2.0}, {3.0, 4.0}});
  QovComparisonLink link(&table, "sim", "missing");
  EXPECT_EQ(link.modelName, "sim");
  EXPECT_EQ(link.measurementPort, nullptr);
  EXPECT_EQ(link.measurementName, "");
  for (int r = 0; r < 2; ++r) {
    table.setRow(r);
    EXPECT_EQ(link.measurement(), 0.0);
    EXPECT_FALSE(link.numeric());
    EXPECT_EQ(link.measurementAt(r), 0.0);
    EXPECT_FALSE(link.numericAt(r));
  }
}

// One row's values, whether the link is marked predictive, and whether that row should then count
// as numeric.
struct RowCase {
  const char* name;
  double modelled;
  double measured;
  bool predictive;
  bool numeric;
};

void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

class QovComparisonRowTest
    : public QovComparisonLinkTest,
      public testing::WithParamInterface<RowCase> {};

// numericAt checks the stored values with no current row, and numeric checks the ports after
// setRow(0), so both paths must give the same answer for each case.
TEST_P(QovComparisonRowTest, NumericUnlessAValueIsMissing) {
  const RowCase& c = GetParam();
  fill({{c.modelled, c.measured}});
  QovComparisonLink link(&table, "sim", "obs");
  link.predictive = c.predictive;
  EXPECT_EQ(link.numericAt(0), c.numeric);
  table.setRow(0);
  EXPECT_EQ(link.numeric(), c.numeric);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, QovComparisonRowTest,
    testing::Values(RowCase{"BothFinite", 1.0, 2.0, false, true},
                    RowCase{"MissingMeasurement", 1.0, kNaN, false, false},
                    RowCase{"MissingModelValue", kNaN, 2.0, false, false},
                    RowCase{"InfiniteModelValue", kInf, 2.0, false, true},
                    RowCase{"InfiniteMeasurement", 1.0, -kInf, false, true},
                    RowCase{"Predictive", 1.0, 2.0, true, false}),
    qovtest::CaseName());

// Only the two port pointers decide equality, so predictive and a changed name are ignored, while
// swapping the columns or changing the measured one makes links unequal. Two unbound links compare
// equal because both have null ports.
TEST_F(QovComparisonLinkTest, EqualityComparesPortsOnly) {
  fill({{1.0, 2.0}});
  table.addColumn("other", false);
  QovComparisonLink first(&table, "sim", "obs");
  QovComparisonLink second(&table, "sim", "obs");
  second.predictive = true;
  EXPECT_TRUE(first == second);
  second.modelName = "renamed";
  EXPECT_TRUE(first == second);
  const QovComparisonLink swapped(&table, "obs", "sim");
  EXPECT_TRUE(first != swapped);
  const QovComparisonLink other(&table, "sim", "other");
  EXPECT_TRUE(first != other);
  EXPECT_TRUE(QovComparisonLink() == QovComparisonLink(nullptr, "sim", "obs"));
}

}  // namespace
