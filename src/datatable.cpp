// Columns, ports and rows of the data table. Reading and writing files lives
// in datatable_files.cpp.
#include "datatable.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "errorlog.h"

// currentRow is bound to this table's own activeRow, so readers always see the live value; binding
// the reference before activeRow is initialised only takes its address.
QovDataTable::QovDataTable()
    : currentRow(activeRow),
      activeRow(-1),
      rowCount(0),
      numCols(0),
      timeField(-1) {}

QovDataTable::QovDataTable(const std::string& file,
                           const QovTableFileOptions& options)
    : QovDataTable() {
  initFromFile(file, options);
}

// Only the stored columns are copied, so values written into the other table's ports but not yet
// committed are not carried over.
QovDataTable::QovDataTable(const QovDataTable& other)
    : currentRow(activeRow),
      activeRow(-1),
      columnIndex(other.columnIndex),
      rowCount(other.rowCount),
      numCols(other.numCols),
      timeField(other.timeField),
      columnName(other.columnName) {
  columns.reserve(other.columns.size());
  ports.reserve(other.columns.size());
  for (const auto& values : other.columns) {
    // Each column gets its own allocation, so vectorForColumn pointers into the copy stay valid
    // however many columns are added later.
    columns.push_back(std::make_unique<std::vector<double>>(*values));
    ports.push_back(std::make_unique<double>(0.0));
  }
}

QovDataTable::~QovDataTable() = default;

// Frees every column and port, so any pointer from portForColumn, vectorForColumn or timePort no
// longer points into this table.
void QovDataTable::clearAll() {
  columnIndex.clear();
  columns.clear();
  ports.clear();
  columnName.clear();
  rowCount = 0;
  numCols = 0;
  activeRow = -1;
  timeField = -1;
  noRowCause.clear();
}

// ---- Rows and ports ----

void QovDataTable::commit() {
  if (activeRow < 0) return;
  for (int i = 0; i < numCols; ++i) (*columns[i])[activeRow] = *ports[i];
}

void QovDataTable::loadPorts(int r) {
  for (int i = 0; i < numCols; ++i) *ports[i] = (*columns[i])[r];
}

void QovDataTable::zeroPorts() {
  for (int i = 0; i < numCols; ++i) *ports[i] = 0.0;
}

void QovDataTable::setRow(int r) {
  // Staying on the row keeps whatever was written into the ports.
  if (r == activeRow) return;
  // Commit before loading, so port writes reach the row being left: on row 2 with a port set to 5,
  // setRow(3) stores 5 into row 2, then loads row 3.
  commit();
  if (r >= 0 && r < rowCount) {
    loadPorts(r);
    activeRow = r;
  } else {
    zeroPorts();
    activeRow = -1;
  }
}

int QovDataTable::stepRow() {
  // With rowCount 3, stepping from row 2 commits it, zeroes the ports and returns -1; from -1 it
  // stays at -1, so a run starts with setRow(0).
  if (activeRow >= 0 && activeRow < rowCount - 1) {
    setRow(activeRow + 1);
  } else {
    setRow(-1);
  }
  return activeRow;
}

double* QovDataTable::portForColumn(const std::string& name) const {
  const int i = getColIndex(name);
  return i < 0 ? nullptr : ports[i].get();
}

const std::vector<double>* QovDataTable::vectorForColumn(
    const std::string& name) const {
  const int i = getColIndex(name);
  return i < 0 ? nullptr : columns[i].get();
}

double QovDataTable::valueForColumn(const std::string& name, int row) const {
  const int i = getColIndex(name);
  // An unknown name or a row outside the table reads as 0.0, the same as a stored zero.
  if (i < 0 || row < 0 || row >= rowCount) return 0.0;
  return (*columns[i])[row];
}

double QovDataTable::valueForColumn(const std::string& name) const {
  const int i = getColIndex(name);
  // Reads the port, which may hold an uncommitted value; with no current row the ports hold 0.
  return i < 0 ? 0.0 : *ports[i];
}

void QovDataTable::setValueForColumn(double x, const std::string& name,
                                     int row) {
  const int i = getColIndex(name);
  if (i < 0 || row < 0 || row >= rowCount) return;
  (*columns[i])[row] = x;
  // Keeps the port in step so the next commit does not overwrite the new value with the old port
  // value.
  if (row == activeRow) *ports[i] = x;
}

void QovDataTable::setValueForColumn(double x, const std::string& name) {
  // With no current row this gets row -1 and writes nothing.
  setValueForColumn(x, name, activeRow);
}

bool QovDataTable::isRowComplete() const {
  if (activeRow < 0) return false;
  for (int i = 0; i < numCols; ++i) {
    // NaN is how a missing value is stored.
    if (std::isnan((*columns[i])[activeRow])) return false;
  }
  return true;
}

bool QovDataTable::isPortValid(const double* p) const {
  if (p == nullptr) return false;
  // Compares addresses only; the pointer is never dereferenced.
  for (const auto& port : ports) {
    if (port.get() == p) return true;
  }
  return false;
}

// ---- Names and indexes ----

int QovDataTable::getColIndex(const std::string& name) const {
  const auto it = columnIndex.find(name);
  return it == columnIndex.end() ? -1 : it->second;
}

std::string QovDataTable::colNameForIndex(int i) const {
  return validIndex(i) ? columnName[i] : std::string();
}

std::string QovDataTable::columnForPort(const double* p) const {
  if (p == nullptr) return std::string();
  for (int i = 0; i < numCols; ++i) {
    if (ports[i].get() == p) return columnName[i];
  }
  return std::string();
}

std::vector<std::string> QovDataTable::columnNames() const {
  return columnName;
}

std::vector<int> QovDataTable::getAllIndexes() const {
  // Nameless columns are included, though their name is "".
  std::vector<int> indexes(numCols);
  for (int i = 0; i < numCols; ++i) indexes[i] = i;
  return indexes;
}

std::vector<int> QovDataTable::getIndexesForColNames(
    const std::vector<std::string>& names) const {
  std::vector<int> indexes;
  indexes.reserve(names.size() + 1);
  // The time column always comes first and only once; unknown names are dropped. With time at 0,
  // names {"B","t"} where "t" is the time column give {0, index of B}.
  if (timeField >= 0) indexes.push_back(timeField);
  for (const auto& name : names) {
    const int i = getColIndex(name);
    if (i >= 0 && i != timeField) indexes.push_back(i);
  }
  return indexes;
}

// ---- Time column ----

void QovDataTable::setTField(int i) {
  // An invalid index keeps the old time column, while the name overload sets -1 for an unknown
  // name.
  if (validIndex(i)) timeField = i;
}

void QovDataTable::setTField(const std::string& name) {
  timeField = getColIndex(name);
}

double* QovDataTable::timePort() const {
  return timeField < 0 ? nullptr : ports[timeField].get();
}

std::string QovDataTable::timeColumn() const {
  return colNameForIndex(timeField);
}

// ---- Columns ----

void QovDataTable::addColumn(const std::string& name, bool warnIfExists) {
  const auto it = columnIndex.find(name);
  if (it != columnIndex.end()) {
    if (warnIfExists) {
      qovPrintWarning("Column %s already exists.", name.c_str());
      return;
    }
    // The old column keeps its values and its port, which others may hold,
    // but loses its name to the new one.
    columnName[it->second].clear();
  }
  // The new column holds rowCount zeros, and its port holds 0 even when a row is current.
  columns.push_back(std::make_unique<std::vector<double>>(rowCount, 0.0));
  ports.push_back(std::make_unique<double>(0.0));
  columnName.push_back(name);
  columnIndex[name] = numCols;
  ++numCols;
}

void QovDataTable::copyColumn(const std::string& src, const std::string& dst,
                              bool warnIfExists) {
  // Taken before addColumn, which may move the name src to a new column
  // when src and dst are the same.
  const int from = getColIndex(src);
  if (from < 0) {
    qovPrintWarning("Column %s does not exist.", src.c_str());
    return;
  }
  // With warnIfExists and an existing dst, it only warns and then writes into that column. Without
  // it, the name moves to a fresh column. copyColumn("A","A",false) gives from 0, to 1, and the
  // old column stays nameless.
  if (warnIfExists && getColIndex(dst) >= 0) {
    qovPrintWarning("Column %s will be overwritten.", dst.c_str());
  } else {
    addColumn(dst, false);
  }
  const int to = getColIndex(dst);
  if (to != from) *columns[to] = *columns[from];
}

void QovDataTable::deleteColumn(const std::string& name) {
  const int i = getColIndex(name);
  if (i < 0) return;
  if (i == timeField) {
    qovPrintError("Cannot delete time column \"%s\".", name.c_str());
    return;
  }
  columnIndex.erase(name);
  // Erasing frees the column's values and port; activeRow is unchanged because rows are not
  // affected.
  columns.erase(columns.begin() + i);
  ports.erase(ports.begin() + i);
  columnName.erase(columnName.begin() + i);
  --numCols;
  // Every later column moved down one index, so its map entry must follow.
  for (auto& entry : columnIndex) {
    if (entry.second > i) --entry.second;
  }
  if (timeField > i) --timeField;
}

void QovDataTable::clearColumn(const std::string& name) {
  const int i = getColIndex(name);
  if (i < 0) return;
  std::vector<double>& values = *columns[i];
  // Only the stored values are zeroed; a current row's port keeps its value and a commit would
  // restore it.
  std::fill(values.begin(), values.end(), 0.0);
}

void QovDataTable::addRows(int n) {
  if (n <= 0) return;
  // New rows hold 0 and the current row stays as it was.
  for (auto& values : columns) values->resize(values->size() + n, 0.0);
  rowCount += n;
}

void QovDataTable::setRowCount(int n) {
  if (n < 0 || n == rowCount) return;
  // The current row is gone, so the ports are zeroed without a commit. With 5 rows, current row 4
  // and setRowCount(3), the table is left with no current row.
  if (activeRow >= n) {
    zeroPorts();
    activeRow = -1;
  }
  for (auto& values : columns) values->resize(static_cast<size_t>(n), 0.0);
  rowCount = n;
}
