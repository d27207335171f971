// Pairs the modelled and the measured column of the data table for one
// error model.
#ifndef QOV_COMPLINK_H_
#define QOV_COMPLINK_H_

#include <cmath>
#include <string>
#include <vector>

class QovDataTable;

// A plain value that reads both columns through their ports, so it sees the
// values of the table's current row, or any row's stored values straight
// from the columns (the table's current row only once it is committed). The
// ports and columns belong to the table; a link must not be used after its
// columns are deleted.
class QovComparisonLink {
 public:
  // Unbound: no ports, no names.
  QovComparisonLink() = default;
  // Binds the two columns by name; a column that does not exist leaves its
  // port null and its name empty.
  QovComparisonLink(QovDataTable* table, const std::string& modelled,
                    const std::string& measured);

  double model() const { return modelPort != nullptr ? *modelPort : 0.0; }
  double measurement() const {
    return measurementPort != nullptr ? *measurementPort : 0.0;
  }
  // Whether the current row takes part in a comparison: both columns bound
  // and neither value missing (NaN). Infinite values count. Never in
  // predictive mode.
  bool numeric() const {
    return !predictive && modelPort != nullptr && measurementPort != nullptr &&
           !std::isnan(*modelPort) && !std::isnan(*measurementPort);
  }

  // The stored values of row r, which must lie inside the table.
  double modelAt(int r) const {
    return modelColumn != nullptr ? (*modelColumn)[r] : 0.0;
  }
  double measurementAt(int r) const {
    return measurementColumn != nullptr ? (*measurementColumn)[r] : 0.0;
  }
  bool numericAt(int r) const {
    return !predictive && modelColumn != nullptr &&
           measurementColumn != nullptr && !std::isnan((*modelColumn)[r]) &&
           !std::isnan((*measurementColumn)[r]);
  }

  // Same two ports; names and the predictive flag do not count.
  bool operator==(const QovComparisonLink& other) const {
    return modelPort == other.modelPort &&
           measurementPort == other.measurementPort;
  }
  bool operator!=(const QovComparisonLink& other) const {
    return !(*this == other);
  }

  double* modelPort = nullptr;
  double* measurementPort = nullptr;
  const std::vector<double>* modelColumn = nullptr;
  const std::vector<double>* measurementColumn = nullptr;
  std::string modelName;
  std::string measurementName;
  bool predictive = false;
};

#endif  // QOV_COMPLINK_H_
