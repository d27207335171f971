// Data table text files, KORVEL data lines and the tokenizer.
//
// A data file is a header line of column names followed by one line of
// numbers per row. Lines may end in "\n" or "\r\n"; both read alike.
#include <sys/types.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "datatable.h"
#include "errorlog.h"
#include "escapetext.h"
#include "inputfile.h"
#include "numberreader.h"
#include "outputfile.h"
#include "textinput.h"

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

void printOpenError(const std::string& file, const QovInputFile& input) {
  qovPrintError("failed to open data file \"%s\": %s.", file.c_str(),
                input.reason().c_str());
}

void printWriteError(const std::string& file) {
  qovPrintError("Failed to write data table to \"%s\".",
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

namespace {

// The texts of cells that are no number and none of the usual markers of
// a missing value, each with its count and where it first stands. The
// first few texts are named; cells of any other text are only counted.
class QovOddCells {
 public:
  void add(int fileLine, const std::string& column, const std::string& text) {
    ++cells;
    const auto found = index.find(text);
    if (found != index.end()) {
      ++texts[found->second].count;
    } else if (texts.size() < kMaxListedTexts) {
      index.emplace(text, texts.size());
      texts.push_back(OddText{text, 1, fileLine, column});
    } else {
      ++otherCells;
    }
  }
  int count() const { return cells; }
  // "\"n.d.\" 4 times (first at line 3, column \"Pw_obs\"), ..."
  std::string list() const {
    std::string listed;
    for (const OddText& odd : texts) {
      if (!listed.empty()) listed += ", ";
      listed += "\"" + odd.text + "\" " +
                (odd.count == 1 ? std::string("once (")
                                : std::to_string(odd.count) +
                                      " times (first at ") +
                "line " + std::to_string(odd.line) + ", column \"" +
                odd.column + "\")";
    }
    if (otherCells > 0)
      listed += ", and " + std::to_string(otherCells) + " field" +
                (otherCells == 1 ? "" : "s") + " of other texts";
    return listed;
  }

 private:
  static const size_t kMaxListedTexts = 10;
  struct OddText {
    std::string text;
    int count;
    int line;
    std::string column;
  };
  std::vector<OddText> texts;
  std::map<std::string, size_t> index;
  int cells = 0;
  int otherCells = 0;
};

// Unreadable lines and fields, and cells read as missing values that are
// none of the usual markers, collected for the report of one file.
class QovRowFaults {
 public:
  explicit QovRowFaults(const std::string& file) : file(file) {}

  void field(int fileLine, const std::string& column,
             const std::string& problem) {
    ++fields;
    report("Data file \"" + file + "\" line " + std::to_string(fileLine) +
           ", " + column + ": " + problem + ".");
  }
  void backwardsTime(int fileLine, const std::string& column,
                     const std::string& problem) {
    ++times;
    report("Data file \"" + file + "\" line " + std::to_string(fileLine) +
           ", time column \"" + column + "\": " + problem + ".");
  }
  void fieldCount(int fileLine, size_t count, int columns) {
    ++lines;
    report("Data file \"" + file + "\" line " + std::to_string(fileLine) +
           " has " + std::to_string(count) + " field" +
           (count == 1 ? "" : "s") + " instead of the header's " +
           std::to_string(columns) +
           "; write a missing value as NaN (an empty field between two "
           "tabs is no field).");
  }
  void oddMissing(int fileLine, const std::string& column,
                  const std::string& text, bool notDetected) {
    if (notDetected) ++undetected;
    odd.add(fileLine, column, text);
  }
  // True when nothing was wrong; the report goes out either way.
  bool finish(const char* outcome) const {
    const int n = odd.count();
    if (n > 0)
      qovPrintWarning("Data file \"%s\": %d field%s %s no number and %s "
                      "read as missing value%s: %s.%s",
                      file.c_str(), n, n == 1 ? "" : "s",
                      n == 1 ? "is" : "are", n == 1 ? "is" : "are",
                      n == 1 ? "" : "s", odd.list().c_str(),
                      notDetectedNote().c_str());
    if (lines + fields + times == 0) return true;
    std::string what;
    if (lines > 0)
      what = std::to_string(lines) + " line" + (lines == 1 ? "" : "s") +
             " of another width";
    if (fields > 0)
      what += (what.empty() ? "" : " and ") + std::to_string(fields) +
              " unreadable field" + (fields == 1 ? "" : "s");
    if (times > 0)
      what += (what.empty() ? "" : " and ") + std::to_string(times) +
              (times == 1 ? " time that runs" : " times that run") +
              " backwards";
    qovPrintError("Data file \"%s\" has %s - table %s.",
                  file.c_str(), what.c_str(), outcome);
    return false;
  }

 private:
  // Ten faults are named, the rest only counted.
  void report(const std::string& message) const {
    if (lines + fields + times <= kMaxReportedFields)
      qovPrintError("%s", message.c_str());
  }

  // Not detected is not unmeasured: the guide tells how to enter it.
  std::string notDetectedNote() const {
    if (undetected == 0) return "";
    const int n = odd.count();
    const std::string which =
        undetected == n ? (n == 1 ? "It is" : "They are")
                        : std::to_string(undetected) + " of them " +
                              (undetected == 1 ? "is" : "are");
    return " " + which +
           " \"n.d.\" (not detected), which says the value lies below the "
           "detection limit, not that it was not measured: see \"Values "
           "below the limit of quantification\" in docs/guide.md.";
  }

  const std::string& file;
  int lines = 0;
  int fields = 0;
  int times = 0;
  int undetected = 0;
  QovOddCells odd;
};

// Times that run backwards: each time must not lie before the one of the
// row above it.
class QovTimeOrder {
 public:
  // Why this time cannot follow the last one; "" when it can.
  std::string problem(int fileLine, double time) {
    std::string why;
    if (lastLine > 0 && time < last)
      why = "the time " + exactNumberText(time) + " lies before the time " +
            exactNumberText(last) + " of line " + std::to_string(lastLine) +
            ": the times of a table must not decrease";
    last = time;
    lastLine = fileLine;
    return why;
  }

 private:
  double last = 0.0;
  int lastLine = 0;
};

// Why a header cannot name the columns: the first name it repeats, with
// the fields (counted from 1) that hold it; "" when every name is new.
std::string repeatedNameProblem(const std::vector<std::string>& names) {
  std::map<std::string, size_t> first;
  for (size_t i = 0; i < names.size(); ++i) {
    const auto seen = first.emplace(names[i], i);
    if (seen.second) continue;
    return "its header names the column \"" + names[i] +
           "\" twice (fields " + std::to_string(seen.first->second + 1) +
           " and " + std::to_string(i + 1) +
           "): every column needs a name of its own";
  }
  return std::string();
}

// Why a header name cannot be a column's: the first that holds a control
// character, which would reach the console and the output files raw; ""
// when none does. The name is shown up to that character.
std::string controlCharacterProblem(const std::vector<std::string>& names) {
  for (size_t i = 0; i < names.size(); ++i) {
    const size_t at = qovFindControlCharacter(names[i]);
    if (at == std::string::npos) continue;
    return "its header field " + std::to_string(i + 1) + " holds " +
           qovControlCharacterName(names[i], at) + " after \"" +
           names[i].substr(0, at) +
           "\": a column name holds no control characters";
  }
  return std::string();
}

std::string lowerCase(const std::string& field) {
  std::string lower;
  for (char c : field)
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return lower;
}

// The markers a missing value is usually written with, in any case.
bool isUsualMissingMarker(const std::string& field) {
  const std::string lower = lowerCase(field);
  return lower == "nan" || lower == "na" || lower == "-";
}

// "n.d." in any case: not detected, read as missing but told.
bool isNotDetectedMarker(const std::string& field) {
  return lowerCase(field) == "n.d.";
}

// The line of a sample that a killed sampler left short, kept until it is
// known to be the last one.
struct QovShortLine {
  int fileLine = 0;
  size_t fields = 0;
  bool pending = false;
};

}  // namespace

// Lines with another number of fields than the table has columns refuse
// the file, except lines of blanks only and the cut last line of a sample;
// fields are reported by their line in the file.
bool QovDataTable::readRows(std::istream& in,
                            const std::vector<int>& fieldColumn,
                            const std::string& file, const char* outcome,
                            int timeIndex, bool sample) {
  std::vector<std::vector<double>> parsed(numCols);
  std::string line;
  std::vector<std::string> fields;
  std::string problem;
  QovRowFaults faults(file);
  QovShortLine cut;
  QovTimeOrder timeOrder;
  int fileLine = 1;  // the header
  int lineNumber = 0;
  int rows = 0;
  while (readLine(in, line)) {
    ++fileLine;
    if (line.empty()) continue;
    ++lineNumber;
    Tokenize(line, fields, kFieldDelimiters);
    if (fields.empty()) {
      std::printf("[Warning]: Row %d contains 0 columns instead of %zd - "
                  "skipped.\n",
                  lineNumber, static_cast<ssize_t>(numCols));
      continue;
    }
    // A short line followed by another was not cut by a killed sampler.
    if (cut.pending) {
      faults.fieldCount(cut.fileLine, cut.fields, numCols);
      cut.pending = false;
    }
    if (fields.size() != static_cast<size_t>(numCols)) {
      if (sample && fields.size() < static_cast<size_t>(numCols))
        cut = QovShortLine{fileLine, fields.size(), true};
      else
        faults.fieldCount(fileLine, fields.size(), numCols);
      continue;
    }
    for (size_t j = 0; j < fields.size(); ++j) {
      const std::string& column = columnName[fieldColumn[j]];
      double value = 0.0;
      if (!readTableField(fields[j], &value, &problem)) {
        faults.field(fileLine, "column \"" + column + "\"", problem);
      } else if (fieldColumn[j] == timeIndex && !std::isfinite(value)) {
        faults.field(fileLine, "time column \"" + column + "\"",
                     "\"" + fields[j] + "\" is not a time");
      } else if (fieldColumn[j] == timeIndex) {
        const std::string backwards = timeOrder.problem(fileLine, value);
        if (!backwards.empty())
          faults.backwardsTime(fileLine, column, backwards);
      } else if (std::isnan(value) && !isUsualMissingMarker(fields[j])) {
        faults.oddMissing(fileLine, column, fields[j],
                          isNotDetectedMarker(fields[j]));
      }
      parsed[fieldColumn[j]].push_back(value);
    }
    ++rows;
  }
  if (cut.pending)
    qovPrintWarning("Data file \"%s\" line %d has %zu of %d fields: the "
                    "last line of a sample cut short, skipped.",
                    file.c_str(), cut.fileLine, cut.fields, numCols);
  if (!faults.finish(outcome)) return false;
  for (int i = 0; i < numCols; ++i) *columns[i] = std::move(parsed[i]);
  rowCount = rows;
  return true;
}

bool QovDataTable::initFromFile(const std::string& file,
                                const QovTableFileOptions& options) {
  QovInputFile input(file);
  if (!input.isOpen()) {
    printOpenError(file, input);
    noRowCause = input.reason();
    return false;
  }
  std::istream& in = input.stream();
  clearAll();
  std::string header;
  std::vector<std::string> names;
  if (readLine(in, header)) {
    qovSkipByteOrderMark(&header);
    Tokenize(header, names, kHeaderDelimiters);
  } else {
    noRowCause = "it holds no line";
  }
  // A repeated name would leave every data line a field too many, and a
  // control character would reach the console raw; the cause is told once,
  // by whoever reports the table without rows.
  std::string badHeader = controlCharacterProblem(names);
  if (badHeader.empty()) badHeader = repeatedNameProblem(names);
  if (!badHeader.empty()) {
    noRowCause = badHeader;
    return false;
  }
  for (const auto& name : names) addColumn(name, true);
  int timeIndex = -1;
  if (options.timeColumn != nullptr)
    timeIndex = options.timeColumn[0] == '\0' ? (numCols > 0 ? 0 : -1)
                                              : getColIndex(options.timeColumn);
  if (!readRows(in, getAllIndexes(), file, "not read", timeIndex,
                options.sample)) {
    clearAll();
    noRowCause = "its lines could not be read";
    return false;
  }
  if (noRowCause.empty() && numCols == 0)
    noRowCause = "its first line names no column";
  if (noRowCause.empty() && rowCount == 0)
    noRowCause = "it holds no row below its header";
  return true;
}

bool QovDataTable::reloadFromFile(const std::string& file) {
  QovInputFile input(file);
  if (!input.isOpen()) {
    printOpenError(file, input);
    return false;
  }
  std::istream& in = input.stream();
  std::string header;
  std::vector<std::string> names;
  if (readLine(in, header)) {
    qovSkipByteOrderMark(&header);
    Tokenize(header, names, kHeaderDelimiters);
  }

  // The header must name every column exactly once; anything else would
  // leave columns of different lengths, so the table is kept as it is.
  std::vector<int> fieldColumn;
  std::vector<bool> named(numCols, false);
  for (const auto& name : names) {
    const int i = getColIndex(name);
    if (i < 0) {
      qovPrintError("Data file \"%s\" names unknown column \"%s\" - "
                    "table not reloaded.",
                    file.c_str(), name.c_str());
      return false;
    }
    if (named[i]) {
      qovPrintError("Data file \"%s\" names column \"%s\" twice - "
                    "table not reloaded.",
                    file.c_str(), name.c_str());
      return false;
    }
    named[i] = true;
    fieldColumn.push_back(i);
  }
  if (fieldColumn.size() != static_cast<size_t>(numCols)) {
    qovPrintError("Data file \"%s\" names %zd of %zd columns - "
                  "table not reloaded.",
                  file.c_str(), static_cast<ssize_t>(fieldColumn.size()),
                  static_cast<ssize_t>(numCols));
    return false;
  }

  // Names, ports with their values and the time column stay.
  if (!readRows(in, fieldColumn, file, "not reloaded", -1, false))
    return false;
  activeRow = -1;
  return true;
}

bool QovDataTable::writeToFile(const std::string& file,
                               const std::vector<int>& indexes) {
  QovOutputFile f(file);
  return writeWhole(f, indexes);
}

bool QovDataTable::writeToFixedFile(const std::string& file) {
  QovOutputFile f(file);
  f.regularOnly();
  return writeWhole(f, getAllIndexes());
}

bool QovDataTable::writeWhole(QovOutputFile& f,
                              const std::vector<int>& indexes) {
  if (!f.open() || !writeInto(f, indexes) || !f.commit()) {
    printWriteError(f.target());
    return false;
  }
  return true;
}

bool QovDataTable::stageFile(std::vector<QovOutputFile>& files,
                             const std::string& file) {
  files.emplace_back(file);
  QovOutputFile& f = files.back();
  if (!f.open() || !writeInto(f, getAllIndexes()) || !f.close()) {
    printWriteError(file);
    return false;
  }
  return true;
}

bool QovDataTable::writeInto(QovOutputFile& f,
                             const std::vector<int>& indexes) {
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
  return f.good();
}

bool QovDataTable::writeToFile(const std::string& file) {
  return writeToFile(file, getAllIndexes());
}

bool QovDataTable::writeAllColumnsInto(QovOutputFile& f) {
  return writeInto(f, getAllIndexes());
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

// A table without a time column has no KORVEL form.
bool QovDataTable::writeKORVELInto(QovOutputFile& f,
                                   const std::vector<int>& indexes) {
  if (timeField < 0) return false;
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
  return f.good();
}

bool QovDataTable::saveKORVELFormatToFile(const std::string& file,
                                          const std::vector<int>& indexes) {
  if (timeField < 0) {
    qovPrintErrorText("Cannot export into KORVEL format without a "
                      "previously specified time field.");
    return false;
  }
  QovOutputFile f(file);
  if (!f.open()) {
    printWriteError(file);
    return false;
  }
  writeKORVELInto(f, indexes);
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
