// Moving-window filters: one data column filled with a statistic (mean,
// variance, extremes, sums) of a window of rows of another column.
#ifndef QOV_FILTER_H_
#define QOV_FILTER_H_

#include <string>
#include <vector>

class QovDataTable;

class QovFilter {
 public:
  typedef double (*Statistic)(const std::vector<double>*);

  QovFilter();

  // Setters print the reason and return false when they refuse a value.
  bool setDataTable(QovDataTable* table);
  bool setSrcFieldName(const std::string& name);
  bool setDestFieldName(const std::string& name);
  // One of "average", "variance", "min", "max", "sumsquares", "sum".
  bool setFunction(const std::string& name);
  bool setWindowLength(int n);
  bool setWindowCenter(int k);

  bool valid() const;
  const std::string& destinationColumn() const { return destFieldName; }

  // Fills the destination column over the whole table. The window of row r
  // is the rows r - center up to r - center + length - 1, cut at the ends of
  // the table. Returns false without a table or a statistic, and after
  // printing why when a column is no longer in the table.
  bool filter();

 private:
  // Checks that the table has the column before taking its name; role names
  // the field in the message.
  bool setField(const std::string& name, const char* role,
                std::string* field);

  QovDataTable* dataTable;
  // The columns are looked up by name on every run: the analyses add and
  // delete columns after the filters are set up, which may move or free
  // anything held from an earlier lookup.
  std::string srcFieldName;
  std::string destFieldName;
  std::string functionName;
  Statistic statistic;
  int windowLength;
  int windowCenter;
};

#endif  // QOV_FILTER_H_
