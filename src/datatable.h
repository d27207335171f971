// The data table: named columns of doubles, one of them time, that the
// network runs on row by row.
//
// The network never touches the stored values while it steps. Every column
// has one port, a double holding the value of the current row; links,
// filters and error models keep plain pointers to ports. The table copies a
// row into the ports when it moves there and copies the ports back (commit)
// before it moves away or writes a file. A port stays at its address for as
// long as its column exists, so those pointers may be kept for the life of
// the table. Moving rows and reading or writing ports costs no allocation
// and no lookup by name.
#ifndef QOV_DATATABLE_H_
#define QOV_DATATABLE_H_

#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QovOutputFile;

// Splits text into the maximal runs of characters that are not in
// delimiters. Runs of delimiters count as one separator, so no token is
// ever empty. tokens is emptied first.
void Tokenize(const std::string& text, std::vector<std::string>& tokens,
              const std::string& delimiters);

// One field of a data table or series file: a number, a number followed by
// a percent sign (read as the number, as sample files hold their acceptance
// rate), or NaN for a missing value, which is any field that does not begin
// with a number ("NaN", "-", "NA"). False, with the reason in *problem, for
// a number that goes on with other text ("2.5cm", "0,6") or is too large for
// a double.
bool readTableField(const std::string& field, double* value,
                    std::string* problem);

// How a data table file is read.
struct QovTableFileOptions {
  // Every cell of this column must be a finite number, none below the one
  // of the row above; "" stands for the first column, null for no such
  // check. A name the header lacks checks nothing.
  const char* timeColumn = nullptr;
  // A sample written by a sampler: its last line, when it has fewer fields
  // than the header (a sampler killed while writing), is skipped with a
  // warning.
  bool sample = false;
};

class QovDataTable {
 public:
  // An empty table: no columns, no rows, no current row, no time column.
  QovDataTable();
  // A table read from a data file; empty if the file cannot be read.
  explicit QovDataTable(const std::string& file,
                        const QovTableFileOptions& options = {});
  // Copies names, values and the time column; the copy has fresh ports
  // holding 0 and no current row.
  QovDataTable(const QovDataTable& other);
  QovDataTable& operator=(const QovDataTable&) = delete;
  ~QovDataTable();

  // Rows and ports.
  int numRows() const { return rowCount; }
  // Stores the ports into the current row, if there is one.
  void commit();
  // Commits and loads row r into the ports; a row outside the table zeroes
  // the ports and leaves no current row. Moving to the current row does
  // nothing, so values written into the ports stay there.
  void setRow(int r);
  // Moves one row on; after the last row the ports are zeroed. Returns the
  // new current row, -1 at the end.
  int stepRow();
  double* portForColumn(const std::string& name) const;
  const std::vector<double>* vectorForColumn(const std::string& name) const;
  double valueForColumn(const std::string& name, int row) const;
  double valueForColumn(const std::string& name) const;
  void setValueForColumn(double x, const std::string& name, int row);
  void setValueForColumn(double x, const std::string& name);
  bool isRowComplete() const;
  bool isPortValid(const double* p) const;

  // Names and indexes.
  int getColIndex(const std::string& name) const;
  std::string colNameForIndex(int i) const;
  std::string columnForPort(const double* p) const;
  std::vector<std::string> columnNames() const;
  std::vector<int> getAllIndexes() const;
  std::vector<int> getIndexesForColNames(
      const std::vector<std::string>& names) const;

  // Time column.
  void setTField(int i);
  void setTField(const std::string& name);
  double* timePort() const;
  std::string timeColumn() const;

  // Columns.
  // A taken name is refused with a warning when warnIfExists is set;
  // otherwise it moves to the new column and the old one stays, nameless,
  // with its values and its port.
  void addColumn(const std::string& name, bool warnIfExists);
  // Copies the stored values of src into dst, which is created if needed.
  void copyColumn(const std::string& src, const std::string& dst,
                  bool warnIfExists);
  // Frees the column and its port; later columns move down one index. The
  // time column cannot be deleted.
  void deleteColumn(const std::string& name);
  void clearColumn(const std::string& name);
  void addRows(int n);
  // Gives the table n rows (n >= 0): rows past n go, new ones hold 0. A
  // current row that is gone leaves no current row.
  void setRowCount(int n);

  // Data table text files. Each returns false after printing the reason,
  // except initFromFile for a header that names a column twice or holds a
  // control character in a name: that reason is left to noRowsCause, for
  // the one message of the reader. A
  // line whose number of fields differs from the header's, or a field
  // that is a number followed by text, refuses the whole file; a line of
  // blanks and tabs only is skipped with a warning. Fields that are no
  // number are missing values; those that are none of the usual markers
  // (NaN, NA, -) are named in one warning, each text with its count, which
  // says where "n.d." (not detected) is better entered. A UTF-8 byte-order mark before the header
  // is skipped.
  bool initFromFile(const std::string& file,
                    const QovTableFileOptions& options = {});
  // Why the last file read by initFromFile gave no row, for messages: the
  // system's reason it could not be opened, or what it lacks ("it holds no
  // line"); empty when it gave rows.
  const std::string& noRowsCause() const { return noRowCause; }
  // Refills the existing columns from a file whose header names each of
  // them exactly once; ports and the time column stay, no row is current.
  bool reloadFromFile(const std::string& file);
  bool writeToFile(const std::string& file, const std::vector<int>& indexes);
  // Opens one more file of a command's set and writes every column into
  // it, for the caller to commit with the others (commitTogether). False
  // after the messages when it cannot.
  bool stageFile(std::vector<QovOutputFile>& files, const std::string& file);
  bool writeToFile(const std::string& file);
  bool writeToFile(const std::string& file,
                   const std::vector<std::string>& names);
  // Every column into a file of a fixed name, which is written only as a
  // regular file (QovOutputFile::regularOnly).
  bool writeToFixedFile(const std::string& file);
  // Every column, or the KORVEL data lines of the columns, into a file the
  // caller opened and commits.
  bool writeAllColumnsInto(QovOutputFile& file);
  bool writeKORVELInto(QovOutputFile& file, const std::vector<int>& indexes);

  // KORVEL data lines ("label_row\tvalue"), one per non-missing value.
  std::vector<std::string> KORVELdata(const std::string& column,
                                      const std::string& label) const;
  bool saveKORVELFormatToFile(const std::string& file,
                              const std::vector<int>& indexes);
  bool saveKORVELFormatToFile(const std::string& file);
  bool saveKORVELFormatToFile(const std::string& file,
                              const std::vector<std::string>& names);

  // The row whose values are in the ports, -1 for none. The runners read it
  // to report where a step failed; it is a read-only view so that nothing
  // outside the table can point it past the stored rows.
  const int& currentRow;

 private:
  bool writeInto(QovOutputFile& file, const std::vector<int>& indexes);
  // Writes the columns into the file and replaces its target.
  bool writeWhole(QovOutputFile& file, const std::vector<int>& indexes);
  bool validIndex(int i) const { return i >= 0 && i < numCols; }
  void clearAll();
  void loadPorts(int r);
  void zeroPorts();
  // Reads every data line; field j of a line goes to column fieldColumn[j].
  // The table changes only when every line and field is readable; otherwise
  // they are reported, with "- table " + outcome after them, and false is
  // returned. timeIndex: the column whose cells must be numbers, -1 for
  // none.
  bool readRows(std::istream& in, const std::vector<int>& fieldColumn,
                const std::string& file, const char* outcome, int timeIndex,
                bool sample);
  void appendKORVELLines(int index, const std::string& label,
                         std::vector<std::string>& lines) const;

  int activeRow;  // behind currentRow
  std::map<std::string, int> columnIndex;
  // Each value list lives in its own allocation, so a pointer handed out by
  // vectorForColumn stays valid for as long as its column exists.
  std::vector<std::unique_ptr<std::vector<double>>> columns;
  int rowCount;
  int numCols;
  std::vector<std::unique_ptr<double>> ports;
  int timeField;
  // Name of each column by index; "" for a column whose name was taken.
  std::vector<std::string> columnName;
  std::string noRowCause;
};

#endif  // QOV_DATATABLE_H_
