// Data table text files, KORVEL data lines and the tokenizer.
//
// A data file is a header line of column names followed by one line of
// numbers per row. Lines may end in "\n" or "\r\n"; both read alike.
#include <sys/types.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string_view>

#include "datatable.h"
#include "numberreader.h"
#include "outputfile.h"

namespace {

// A header splits at any white space, a row only at blanks and tabs.
const char kHeaderDelimiters[] = " \t\r\v\f\n";
const char kFieldDelimiters[] = " \t";

// Reads one line without its line end; a carriage return before the
// newline belongs to the line end.
bool readLine(std::istream& in, std::string& line) {
  if (!std::getline(in, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

// Unreadable fields reported one by one before the rest are only counted.
const int kMaxReportedFields = 10;

void writeValue(QovOutputFile& f, double value) {
  if (std::isnan(value)) {
    f.put("NaN");
  } else {
    f.print("%0.9lg", value);
  }
}

void printOpenError(const std::string& file) {
  std::printf("[Error]: failed to open data file \"%s\".\n", file.c_str());
}

void printWriteError(const std::string& file) {
  std::printf("[Error]: Failed to write data table to \"%s\".\n",
              file.c_str());
}

}  // namespace

void Tokenize(const std::string& text, std::vector<std::string>& tokens,
              const std::string& delimiters) {
  tokens.clear();
  std::string::size_type start = text.find_first_not_of(delimiters);
  while (start != std::string::npos) {
    const std::string::size_type end = text.find_first_of(delimiters, start);
    tokens.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = text.find_first_not_of(delimiters, end);
  }
}

bool readTableField(const std::string& field, double* value,
                    std::string* problem) {
  // The samplers write their acceptance rate as a percentage ("35%").
  if (field.size() > 1 && field.back() == '%' &&
      readNumber(std::string_view(field).substr(0, field.size() - 1), *value)) {
    return true;
  }
  const QovNumberReading reading = readNumber(field);
  switch (reading.status) {
    case QovNumberStatus::kNumber:
      *value = reading.value;
      return true;
    case QovNumberStatus::kEmpty:
    case QovNumberStatus::kNotANumber:
      *value = NAN;
      return true;
    case QovNumberStatus::kTrailingText:
    case QovNumberStatus::kOutOfRange:
      break;
  }
  *problem = numberProblem(field, reading);
  return false;
}

// Lines with another number of fields than the table has columns are
// reported by their number among the non-empty lines and skipped; fields
// are reported by their line in the file.
bool QovDataTable::readRows(std::istream& in,
                            const std::vector<int>& fieldColumn,
                            const std::string& file, const char* outcome) {
  std::vector<std::vector<double>> parsed(numCols);
  std::string line;
  std::vector<std::string> fields;
  std::string problem;
  int fileLine = 1;  // the header
  int lineNumber = 0;
  int unreadable = 0;
  int rows = 0;
  while (readLine(in, line)) {
    ++fileLine;
    if (line.empty()) continue;
    ++lineNumber;
    Tokenize(line, fields, kFieldDelimiters);
    if (fields.size() != static_cast<size_t>(numCols)) {
      std::printf("[Warning]: Row %d contains %zd columns instead of %zd - "
                  "skipped.\n",
                  lineNumber, static_cast<ssize_t>(fields.size()),
                  static_cast<ssize_t>(numCols));
      continue;
    }
    for (size_t j = 0; j < fields.size(); ++j) {
      double value = 0.0;
      if (!readTableField(fields[j], &value, &problem)) {
        if (++unreadable <= kMaxReportedFields) {
          std::printf("[Error]: Data file \"%s\" line %d, column \"%s\": "
                      "%s.\n",
                      file.c_str(), fileLine,
                      columnName[fieldColumn[j]].c_str(), problem.c_str());
        }
      }
      parsed[fieldColumn[j]].push_back(value);
    }
    ++rows;
  }
  if (unreadable > 0) {
    std::printf("[Error]: Data file \"%s\" has %d unreadable field%s - "
                "table %s.\n",
                file.c_str(), unreadable, unreadable == 1 ? "" : "s", outcome);
    return false;
  }
  for (int i = 0; i < numCols; ++i) *columns[i] = std::move(parsed[i]);
  rowCount = rows;
  return true;
}

bool QovDataTable::initFromFile(const std::string& file) {
  std::ifstream in(file);
  if (!in) {
    printOpenError(file);
    return false;
  }
  clearAll();
  std::string header;
  std::vector<std::string> names;
  if (readLine(in, header)) Tokenize(header, names, kHeaderDelimiters);
  // A repeated name is reported and not added, so that every data line
  // then has a field too many and is skipped.
  for (const auto& name : names) addColumn(name, true);
  if (!readRows(in, getAllIndexes(), file, "not read")) {
    clearAll();
    return false;
  }
  return true;
}

bool QovDataTable::reloadFromFile(const std::string& file) {
  std::ifstream in(file);
  if (!in) {
    printOpenError(file);
    return false;
  }
  std::string header;
  std::vector<std::string> names;
  if (readLine(in, header)) Tokenize(header, names, kHeaderDelimiters);

  // The header must name every column exactly once; anything else would
  // leave columns of different lengths, so the table is kept as it is.
  std::vector<int> fieldColumn;
  std::vector<bool> named(numCols, false);
  for (const auto& name : names) {
    const int i = getColIndex(name);
    if (i < 0) {
      std::printf("[Error]: Data file \"%s\" names unknown column \"%s\" - "
                  "table not reloaded.\n",
                  file.c_str(), name.c_str());
      return false;
    }
    if (named[i]) {
      std::printf("[Error]: Data file \"%s\" names column \"%s\" twice - "
                  "table not reloaded.\n",
                  file.c_str(), name.c_str());
      return false;
    }
    named[i] = true;
    fieldColumn.push_back(i);
  }
  if (fieldColumn.size() != static_cast<size_t>(numCols)) {
    std::printf("[Error]: Data file \"%s\" names %zd of %zd columns - "
                "table not reloaded.\n",
                file.c_str(), static_cast<ssize_t>(fieldColumn.size()),
                static_cast<ssize_t>(numCols));
    return false;
  }

  // Names, ports with their values and the time column stay.
  if (!readRows(in, fieldColumn, file, "not reloaded")) return false;
  activeRow = -1;
  return true;
}

bool QovDataTable::writeToFile(const std::string& file,
                               const std::vector<int>& indexes) {
  QovOutputFile f(file);
  if (!f.open()) {
    printWriteError(file);
    return false;
  }
  commit();
  std::vector<const std::vector<double>*> written;
  written.reserve(indexes.size());
  for (const int i : indexes) {
    if (!validIndex(i)) continue;
    if (!written.empty()) f.put("\t");
    f.put(columnName[i]);
    written.push_back(columns[i].get());
  }
  f.put("\n");
  for (int r = 0; r < rowCount && f.good(); ++r) {
    for (size_t k = 0; k < written.size(); ++k) {
      if (k > 0) f.put("\t");
      writeValue(f, (*written[k])[r]);
    }
    f.put("\n");
  }
  if (!f.commit()) {
    printWriteError(file);
    return false;
  }
  return true;
}

bool QovDataTable::writeToFile(const std::string& file) {
  return writeToFile(file, getAllIndexes());
}

bool QovDataTable::writeToFile(const std::string& file,
                               const std::vector<std::string>& names) {
  return writeToFile(file, getIndexesForColNames(names));
}

void QovDataTable::appendKORVELLines(int index, const std::string& label,
                                     std::vector<std::string>& lines) const {
  const std::vector<double>& values = *columns[index];
  char number[32];
  for (int r = 0; r < rowCount; ++r) {
    if (std::isnan(values[r])) continue;
    std::snprintf(number, sizeof number, "%0.9lg", values[r]);
    lines.push_back(label + "_" + std::to_string(r) + "\t" + number);
  }
}

std::vector<std::string> QovDataTable::KORVELdata(
    const std::string& column, const std::string& label) const {
  std::vector<std::string> lines;
  const int i = getColIndex(column);
  if (i < 0 || i == timeField) return lines;
  appendKORVELLines(i, label.empty() ? column : label, lines);
  return lines;
}

bool QovDataTable::saveKORVELFormatToFile(const std::string& file,
                                          const std::vector<int>& indexes) {
  if (timeField < 0) {
    std::printf("[Error]: Cannot export into KORVEL format without a "
                "previously specified time field.\n");
    return false;
  }
  QovOutputFile f(file);
  if (!f.open()) {
    printWriteError(file);
    return false;
  }
  commit();
  std::vector<std::string> lines;
  for (const int i : indexes) {
    if (!validIndex(i) || i == timeField) continue;
    lines.clear();
    appendKORVELLines(i, columnName[i], lines);
    for (const auto& line : lines) {
      f.put(line);
      f.put("\n");
    }
  }
  if (!f.commit()) {
    printWriteError(file);
    return false;
  }
  return true;
}

bool QovDataTable::saveKORVELFormatToFile(const std::string& file) {
  return saveKORVELFormatToFile(file, getAllIndexes());
}

bool QovDataTable::saveKORVELFormatToFile(
    const std::string& file, const std::vector<std::string>& names) {
  return saveKORVELFormatToFile(file, getIndexesForColNames(names));
}
