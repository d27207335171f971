// Series links of one data table: input columns read one line of their file
// per run, output columns append one line per run.
#include "seriesinterface.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <locale>
#include <sstream>

#include "datatable.h"
#include "errorlog.h"
#include "numberreader.h"
#include "textinput.h"

namespace {

void printOpenError(const std::string& file, const std::string& column,
                    const QovInputFile* input = nullptr) {
  // Only input links pass their file object, whose reason is added; output links open later and
  // have none.
  if (input != nullptr) {
    qovPrintError("failed to open series file \"%s\" for data column "
                  "\"%s\": %s.",
                  file.c_str(), column.c_str(), input->reason().c_str());
    return;
  }
  qovPrintError("failed to open series file \"%s\" for data column "
                "\"%s\".",
                file.c_str(), column.c_str());
}

// Two names denote the same file when they are equal, when they lead to
// the same inode, or, for files not made yet, when they resolve to the same
// path.
bool sameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa, sb;
  const bool aExists = stat(a.c_str(), &sa) == 0;
  const bool bExists = stat(b.c_str(), &sb) == 0;
  if (aExists && bExists) {
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }
  // Only one name exists, so they cannot be the same file.
  if (aExists || bExists) return false;
  // Neither exists: both are made absolute with their existing prefixes resolved and then
  // compared; an error in either resolution makes them different.
  std::error_code error;
  const std::filesystem::path ra = std::filesystem::weakly_canonical(a, error);
  if (error) return false;
  const std::filesystem::path rb = std::filesystem::weakly_canonical(b, error);
  return !error && ra == rb;
}

// NaN itself and the usual spellings of a missing value, which the tables
// read silently too.
bool spellsMissing(const std::string& field) {
  // Only asked for fields already read as NaN, so a field that readNumber accepts as a number is
  // one of its NaN spellings; "-" and "na" in any case count as well.
  if (field == "-" || readNumber(field).status == QovNumberStatus::kNumber)
    return true;
  return field.size() == 2 && (field[0] == 'n' || field[0] == 'N') &&
         (field[1] == 'a' || field[1] == 'A');
}

}  // namespace

QovSeriesInterface::QovSeriesInterface(QovDataTable* table) : table(table) {}

QovSeriesInterface::~QovSeriesInterface() { removeSeriesLinks(); }

bool QovSeriesInterface::isOutputFile(const std::string& file,
                                      std::string* column) const {
  // Matches through sameFile, so two names of one file find the writer; column is written only on
  // a match.
  for (const QovSeriesMap& link : seriesLinks) {
    if (link.output && sameFile(link.fileName, file)) {
      *column = link.columnName;
      return true;
    }
  }
  return false;
}

bool QovSeriesInterface::addSeriesLink(const std::string& column,
                                       const std::string& file, bool output) {
  if (table == nullptr) {
    qovPrintError("Cannot create series link to \"%s\" without a valid data "
                  "table.",
                  column.c_str());
    return false;
  }
  if (table->getColIndex(column) < 0) {
    qovPrintError("Series link refers to an invalid column \"%s\".",
                  column.c_str());
    return false;
  }
  // Only an exact repeat of column, file name and direction is refused here; the same file under
  // another name passes this check.
  for (const QovSeriesMap& link : seriesLinks) {
    if (link.columnName == column && link.fileName == file &&
        link.output == output) {
      printf("[Warning]: series link already defined between data column "
             "\"%s\" and file \"%s\". Redefinition ignored.\n",
             column.c_str(), file.c_str());
      return false;
    }
  }
  // Two writers of one file would replace each other's lines.
  std::string writer;
  if (output && isOutputFile(file, &writer)) {
    printf("[Warning]: series file \"%s\" is already written from data column "
           "\"%s\". Link to data column \"%s\" ignored.\n",
           file.c_str(), writer.c_str(), column.c_str());
    return false;
  }

  // Output links keep a null input; their files are opened only by openOutputs.
  std::unique_ptr<QovInputFile> input;
  if (!output) {
    // Opened by the rule of every file a server reads: it cannot wait.
    input = std::make_unique<QovInputFile>(file);
    if (!input->isOpen()) {
      printOpenError(file, column, input.get());
      return false;
    }
    input->stream().imbue(std::locale::classic());
  }
  seriesLinks.push_back(
      QovSeriesMap{column, file, std::move(input), output, 0});
  return true;
}

bool QovSeriesInterface::openOutputs() {
  // outputs holds one file per output link, in link order, and writeOutputs pairs them by that
  // order. If one file fails to open, all are dropped, so a later refresh fails at the first
  // output link.
  outputs.clear();
  for (const QovSeriesMap& link : seriesLinks) {
    if (!link.output) continue;
    outputs.emplace_back(link.fileName);
    if (!outputs.back().open()) {
      printOpenError(link.fileName, link.columnName);
      outputs.clear();
      return false;
    }
  }
  return true;
}

bool QovSeriesInterface::refreshOutputs() { return writeOutputs(nullptr); }

bool QovSeriesInterface::refreshOutputsOfFailedRun(
    const std::function<bool(const std::string&)>& runFills) {
  return writeOutputs(&runFills);
}

bool QovSeriesInterface::writeOutputs(
    const std::function<bool(const std::string&)>* runFills) {
  // Each output link writes one tab-separated line of its column's rows. When runFills is given
  // and true for a column, row 0 keeps its value and the other rows are written as NaN; for
  // example, a column 1.5, 2, 3 writes 1.5 followed by two NaN.
  if (table == nullptr) return true;
  std::ostringstream line;
  line.imbue(std::locale::classic());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  size_t next = 0;
  for (const QovSeriesMap& link : seriesLinks) {
    if (!link.output) continue;
    // There are fewer files than output links when the outputs were never opened or were taken,
    // and the refresh then fails.
    if (next >= outputs.size()) return false;
    QovOutputFile& file = outputs[next++];
    const std::vector<double>* values = table->vectorForColumn(link.columnName);
    // A missing or empty column writes no line but still uses up its file, which keeps the pairing
    // by order.
    if (values == nullptr || values->empty()) continue;
    const bool blank = runFills != nullptr && (*runFills)(link.columnName);
    line.str(std::string());
    for (size_t r = 0; r < values->size(); ++r) {
      if (r > 0) line << '\t';
      line << (blank && r > 0 ? nan : (*values)[r]);
    }
    line << '\n';
    if (!file.put(line.str())) return false;
  }
  return true;
}

std::vector<QovOutputFile> QovSeriesInterface::takeOutputs() {
  // Once the outputs are taken, writeOutputs fails for any output link until openOutputs runs
  // again.
  std::vector<QovOutputFile> taken = std::move(outputs);
  outputs.clear();
  return taken;
}

bool QovSeriesInterface::toTell(QovSeriesMap& link, Fault fault,
                                const std::function<void()>& beforeMessage) {
  // Each fault kind is told once per link until startCommand clears faultsTold; beforeMessage runs
  // only when a message will follow.
  if ((link.faultsTold & fault) != 0) return false;
  link.faultsTold |= fault;
  if (beforeMessage) beforeMessage();
  return true;
}

QovSeriesInput QovSeriesInterface::readInput(
    QovSeriesMap& link, const std::function<void()>& beforeMessage) {
  double* port = table->portForColumn(link.columnName);
  // A column without a port is passed over and counts as read.
  if (port == nullptr) return QovSeriesInput::kRead;
  const char* file = link.fileName.c_str();
  const char* column = link.columnName.c_str();

  // Filling the rows from nothing would be a division by zero; the column
  // keeps the values it has and the run fails.
  std::string line;
  std::istream& in = link.input->stream();
  if (!in.good() || !std::getline(in, line)) {
    lastMissing = "series file \"" + link.fileName + "\" has no line " +
                  std::to_string(link.linesRead + 1) + " for data column \"" +
                  link.columnName + "\"";
    if (toTell(link, kNoLineLeft, beforeMessage))
      printf("[Warning]: series file \"%s\" for data column \"%s\" ends "
             "after %d line%s: the runs after it have no line and fail.\n",
             file, column, link.linesRead, link.linesRead == 1 ? "" : "s");
    return QovSeriesInput::kNoLine;
  }
  ++link.linesRead;
  // Drops the CR of CRLF line endings; a byte order mark can only lead the first line.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (link.linesRead == 1) qovSkipByteOrderMark(&line);
  std::vector<std::string> fields;
  Tokenize(line, fields, " \t");
  // The blank line is already counted in linesRead, so the next run reads the line after it.
  if (fields.empty()) {
    lastMissing = "series file \"" + link.fileName + "\" line " +
                  std::to_string(link.linesRead) + " for data column \"" +
                  link.columnName + "\" has no values";
    if (toTell(link, kEmptyLine, beforeMessage))
      printf("[Warning]: series file \"%s\" line %d for data column \"%s\" "
             "has no values: the run that reads it fails (reported once per "
             "file).\n",
             file, link.linesRead, column);
    return QovSeriesInput::kNoLine;
  }

  std::vector<double> values;
  values.reserve(fields.size());
  std::string problem;
  for (const std::string& field : fields) {
    double value = 0.0;
    // An unreadable field leaves the column unchanged, and this error is printed each time, unlike
    // the warnings told once per link.
    if (!readTableField(field, &value, &problem)) {
      if (beforeMessage) beforeMessage();
      qovPrintError("series file \"%s\" line %d, value %zu for data "
                    "column \"%s\": %s. Column left unchanged.",
                    file, link.linesRead, values.size() + 1, column,
                    problem.c_str());
      return QovSeriesInput::kUnreadable;
    }
    if (std::isnan(value) && !spellsMissing(field) &&
        toTell(link, kNotANumber, beforeMessage))
      qovPrintWarning("series file \"%s\" line %d, value %zu for data "
                      "column \"%s\": \"%s\" is not a number, read as NaN "
                      "(reported once per file).",
                      file, link.linesRead, values.size() + 1, column,
                      field.c_str());
    values.push_back(value);
  }

  // Values are repeated cyclically over the rows: with 2 values and 5 rows the column gets v0, v1,
  // v0, v1, v0. Values beyond the row count are never used. m is never 0 here because blank lines
  // returned earlier.
  const int rows = table->numRows();
  const size_t m = values.size();
  if (m < static_cast<size_t>(rows) && toTell(link, kShortLine, beforeMessage))
    printf("[Warning]: series file \"%s\" line %d has %zu value%s for the "
           "%d rows of data column \"%s\": %s repeated to fill the column "
           "(reported once per file).\n",
           file, link.linesRead, m, m == 1 ? "" : "s", rows, column,
           m == 1 ? "it is" : "they are");
  if (m > static_cast<size_t>(rows) && toTell(link, kLongLine, beforeMessage))
    printf("[Warning]: series file \"%s\" line %d has %zu values for the %d "
           "row%s of data column \"%s\": the values after the first %d are "
           "ignored (reported once per file).\n",
           file, link.linesRead, m, rows, rows == 1 ? "" : "s", column, rows);
  // The row is set before each write because the port addresses the current row; commit then
  // stores the last row's value.
  for (int r = 0; r < rows; ++r) {
    table->setRow(r);
    *port = values[static_cast<size_t>(r) % m];
  }
  table->commit();
  return QovSeriesInput::kRead;
}

QovSeriesInput QovSeriesInterface::refreshInputs(
    const std::function<void()>& beforeMessage) {
  if (table == nullptr) return QovSeriesInput::kRead;
  QovSeriesInput result = QovSeriesInput::kRead;
  // Every input link is read even after one fails. kUnreadable outranks kNoLine, which outranks
  // kRead; for example, links giving kNoLine, then kUnreadable, then kRead yield kUnreadable.
  for (QovSeriesMap& link : seriesLinks) {
    if (link.output) continue;
    const QovSeriesInput read = readInput(link, beforeMessage);
    if (read == QovSeriesInput::kUnreadable ||
        (read == QovSeriesInput::kNoLine &&
         result == QovSeriesInput::kRead))
      result = read;
  }
  return result;
}

void QovSeriesInterface::startCommand() {
  // Clears every link's told faults, so each warning may be printed once more.
  for (QovSeriesMap& link : seriesLinks) link.faultsTold = 0;
}

std::vector<QovSeriesInterface::InputPosition>
QovSeriesInterface::inputPositions() const {
  std::vector<InputPosition> positions;
  // One entry per link, output links included, so restoreInputPositions can pair them by index;
  // offset stays -1 for a link without input or a stream that is not good.
  for (const QovSeriesMap& link : seriesLinks) {
    InputPosition position{-1, std::ios_base::goodbit, link.linesRead};
    if (link.input != nullptr) {
      std::istream& in = link.input->stream();
      position.state = in.rdstate();
      // tellg() would mark a stream at its end as failed.
      if (in.good()) {
        position.offset = static_cast<std::streamoff>(in.tellg());
      }
    }
    positions.push_back(position);
  }
  return positions;
}

void QovSeriesInterface::restoreInputPositions(
    const std::vector<InputPosition>& positions) {
  for (size_t i = 0; i < seriesLinks.size() && i < positions.size(); ++i) {
    QovSeriesMap& link = seriesLinks[i];
    const InputPosition& position = positions[i];
    if (link.input == nullptr) continue;
    std::istream& in = link.input->stream();
    // The flags are cleared first so the seek is not refused, then the saved flags are set again;
    // a stream saved at its end is not moved and gets its end state back.
    in.clear();
    if (position.offset >= 0) in.seekg(position.offset);
    in.setstate(position.state);
    link.linesRead = position.linesRead;
  }
}

void QovSeriesInterface::removeSeriesLinks() {
  // The streams close as their links go; unfinished outputs are dropped.
  outputs.clear();
  seriesLinks.clear();
}
