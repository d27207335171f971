// Moving-window filters over data table columns.
#include "filter.h"

#include <algorithm>
#include <cstdio>

#include "datatable.h"
#include "errorlog.h"
#include "sampleutils.h"

namespace {

// Pairs a function name accepted by setFunction with the statistic it selects.
struct NamedStatistic {
  const char* name;
  QovFilter::Statistic statistic;
};

// average is overloaded; the cast picks the one-argument form.
const NamedStatistic kStatistics[] = {
    {"average", static_cast<QovFilter::Statistic>(&average)},
    {"variance", &variance},
    {"min", static_cast<QovFilter::Statistic>(&min)},
    {"max", static_cast<QovFilter::Statistic>(&max)},
    {"sumsquares", &sumsquares},
    {"sum", &sum},
};

// "copy" is not in the table above, so a new filter has no statistic, and filter() returns false
// until setFunction succeeds.
const char kDefaultFunction[] = "copy";

}  // namespace

// By default the window is one row with the centre at its start, so row r's window is just r
// itself.
QovFilter::QovFilter()
    : dataTable(nullptr),
      functionName(kDefaultFunction),
      statistic(nullptr),
      windowLength(1),
      windowCenter(0) {}

// A null table is accepted with only a warning, and the call still returns true. filter() and
// valid() then refuse to run.
bool QovFilter::setDataTable(QovDataTable* table) {
  if (table == nullptr)
    printf("[Warning]: Setting the data table reference of filter to NULL.\n");
  dataTable = table;
  return true;
}

bool QovFilter::setField(const std::string& name, const char* role,
                         std::string* field) {
  // The field is cleared first, so a refused name leaves it empty, and valid() reports false.
  field->clear();
  if (dataTable == nullptr) {
    qovPrintError("Cannot set filter %s field: no data table was "
                  "specified.",
                  role);
    return false;
  }
  if (dataTable->getColIndex(name) < 0) {
    qovPrintError("Cannot set filter %s field: data table has no field "
                  "called \"%s\".",
                  role, name.c_str());
    return false;
  }
  *field = name;
  return true;
}

bool QovFilter::setSrcFieldName(const std::string& name) {
  return setField(name, "source", &srcFieldName);
}

bool QovFilter::setDestFieldName(const std::string& name) {
  return setField(name, "destination", &destFieldName);
}

bool QovFilter::setFunction(const std::string& name) {
  // The function is reset before the search, so an unknown name leaves no statistic rather than
  // the previous one.
  functionName = kDefaultFunction;
  statistic = nullptr;
  for (const NamedStatistic& s : kStatistics) {
    if (name == s.name) {
      functionName = name;
      statistic = s.statistic;
      return true;
    }
  }
  qovPrintError("Cannot set filter type to \"%s\": unknown function. "
                "Reverting to default (%s).",
                name.c_str(), kDefaultFunction);
  return false;
}

bool QovFilter::setWindowLength(int n) {
  if (n > 0) {
    windowLength = n;
    return true;
  }
  // A refused length falls back to 1 but still returns false.
  windowLength = 1;
  qovPrintError("Filter window length cannot be smaller than 1 (%d "
                "specified).",
                n);
  return false;
}

bool QovFilter::setWindowCenter(int k) {
  if (k >= 0) {
    windowCenter = k;
    return true;
  }
  windowCenter = 0;
  qovPrintError("Filter window center index cannot be smaller than 0 (%d "
                "specified).",
                k);
  return false;
}

// The centre must lie inside the window. Whether a statistic is set is checked only by filter().
bool QovFilter::valid() const {
  return windowCenter < windowLength && dataTable != nullptr &&
         !srcFieldName.empty() && !destFieldName.empty();
}

bool QovFilter::filter() {
  if (dataTable == nullptr || statistic == nullptr) return false;
  const std::vector<double>* source = dataTable->vectorForColumn(srcFieldName);
  double* dest = dataTable->portForColumn(destFieldName);
  if (source == nullptr || dest == nullptr) {
    qovPrintError("Cannot run filter: data table has no field called "
                  "\"%s\".",
                  (source == nullptr ? srcFieldName : destFieldName).c_str());
    return false;
  }

  // Bounds in 64 bits: row - center + length may pass the int range.
  const long long n = dataTable->numRows();
  const long long length = windowLength;
  const long long center = windowCenter;
  std::vector<double> window;
  window.reserve(static_cast<size_t>(std::min(n, length)));

  dataTable->setRow(0);
  for (long long r = 0; r < n; ++r) {
    // Moving on commits the result of the previous row, so a filter whose
    // source is its destination sees the rows already filtered.
    dataTable->setRow(static_cast<int>(r));
    // For example, with 10 rows, length 5 and centre 2, row 0 takes rows 0 to 2 and row 9 takes
    // rows 7 to 9. Row 5 takes the full window of rows 3 to 7.
    const long long first = std::max(0LL, r - center);
    const long long end = std::min(n, r - center + length);
    window.clear();
    for (long long i = first; i < end; ++i)
      window.push_back((*source)[static_cast<size_t>(i)]);
    *dest = statistic(&window);
  }
  // Commits the value written for the last row, which no later setRow would otherwise commit.
  dataTable->commit();
  return true;
}
