// Data table text files, KORVEL data lines and the tokenizer.
//
// A data file is a header line of column names followed by one line of
// numbers per row. Lines may end in "\n" or "\r\n"; both read alike.
#include <locale.h>
#include <stdlib.h>
#include <sys/types.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "datatable.h"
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

// Numbers are always read with "." as decimal point, whatever locale the
// process runs in. A field that does not begin with a number is missing.
double fieldValue(const std::string& field) {
  static const locale_t classic = newlocale(LC_NUMERIC_MASK, "C", locale_t());
  const char* begin = field.c_str();
  char* end = nullptr;
  const double value = classic ? strtod_l(begin, &end, classic)
                               : strtod(begin, &end);
  return end == begin ? NAN : value;
}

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

// Appends every data line that has as many fields as the table has columns;
// field j goes to column fieldColumn[j]. Other lines are reported by their
// number among the non-empty lines and skipped.
void QovDataTable::readRows(std::istream& in,
                            const std::vector<int>& fieldColumn) {
  std::string line;
  std::vector<std::string> fields;
  int lineNumber = 0;
  while (readLine(in, line)) {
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
      columns[fieldColumn[j]]->push_back(fieldValue(fields[j]));
    }
    ++rowCount;
  }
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
  readRows(in, getAllIndexes());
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
  for (auto& values : columns) values->clear();
  rowCount = 0;
  activeRow = -1;
  readRows(in, fieldColumn);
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
