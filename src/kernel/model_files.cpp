// Parameter files of QovParameterManager: the colon form ("name: value") and
// the tab-delimited form ("name<TAB>value"), both with "#" comments.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "errorlog.h"
#include "model.h"
#include "numberreader.h"
#include "outputfile.h"
#include "outputprobe.h"
#include "textinput.h"

namespace {

// Reads one whole line of any length, without its line end ("\n" or
// "\r\n"). Returns false at the end of the file.
bool readLine(FILE* file, std::string* line) {
  line->clear();
  int c;
  bool any = false;
  while ((c = fgetc(file)) != EOF) {
    any = true;
    if (c == '\n') break;
    line->push_back(static_cast<char>(c));
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return any;
}

void cutComment(std::string* line) {
  const size_t hash = line->find('#');
  if (hash != std::string::npos) line->erase(hash);
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// A control character that no text line holds (tab, vertical tab, form
// feed and carriage return are text); -1 when there is none.
int controlByte(const std::string& line) {
  for (char c : line) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t' && c != '\v' && c != '\f' && c != '\r') ||
        byte == 0x7f)
      return byte;
  }
  return -1;
}

// The text as messages quote it: not too long. The error printer escapes
// what would break the line, and shows a tab as "\t".
std::string shown(const std::string& text) {
  const size_t kLongest = 60;
  if (text.size() <= kLongest) return text;
  return text.substr(0, kLongest) + "...";
}

// Faults of one kind named line by line before the rest are only counted.
const int kListedFaults = 10;

// Checks the lines of one file and collects its parameters; the messages
// name the file and the line.
class QovParameterFileReader {
 public:
  QovParameterFileReader(const std::string& path, bool tabDelimited,
                         std::vector<QovParameterLine>* lines)
      : path(path), tabDelimited(tabDelimited), lines(lines) {}

  bool read(FILE* file) {
    std::string line;
    int number = 0;
    while (readLine(file, &line)) {
      ++number;
      if (number == 1) qovSkipByteOrderMark(&line);
      const int control = controlByte(line);
      if (control >= 0) {
        qovPrintError("%s:%d: \"%s\" is not a text file (the line holds "
                      "the byte 0x%02x).",
                      path.c_str(), number, path.c_str(), control);
        return false;
      }
      cutComment(&line);
      if (tabDelimited)
        readTabLine(line, number);
      else
        readColonLine(line, number);
    }
    if (ferror(file) != 0) {
      qovPrintError("Could not read the parameter file \"%s\": %s.",
                    path.c_str(), strerror(errno));
      return false;
    }
    if (faults > kListedFaults)
      qovPrintError("%s: %d more lines are not parameter lines.",
                    path.c_str(), faults - kListedFaults);
    warnRepeatedNames();
    if (faults == 0 && tabDelimited && lines->empty()) {
      qovPrintError("The parameter file \"%s\" holds no parameter: a line "
                    "is a name, a tab and a number.",
                    path.c_str());
      return false;
    }
    return faults == 0;
  }

 private:
  // name: value. Blanks and tabs in the name are ignored; the value is one
  // number, so "0.1 4" is refused rather than read as 0.14.
  void readColonLine(const std::string& line, int number) {
    if (line.find_first_not_of(" \t") == std::string::npos) return;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) {
      fault(number, "\"" + shown(line) +
                        "\" is not a parameter line: a line is a name, \":\" "
                        "and a number");
      return;
    }
    std::string name;
    for (size_t i = 0; i < colon; ++i)
      if (!isBlank(line[i])) name.push_back(line[i]);
    if (name.empty()) {
      fault(number, "\"" + shown(line) + "\" has no name before its \":\"");
      return;
    }
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t") + 1);
    take(number, name, value);
  }

  // A name given twice takes its later value; both lines are named.
  void warnRepeatedNames() const {
    std::map<std::string, int> first;
    int repeated = 0;
    for (const QovParameterLine& entry : *lines) {
      const auto seen = first.emplace(entry.key, entry.line);
      if (seen.second) continue;
      if (++repeated <= kListedFaults)
        qovPrintWarning(
            "%s:%d: %s is given again; its value from line %d replaces that "
            "of line %d.",
            path.c_str(), entry.line,
            QovParameterManager::makeLiteralFlaggedStr(entry.key).c_str(),
            entry.line, seen.first->second);
      seen.first->second = entry.line;
    }
    if (repeated > kListedFaults)
      qovPrintWarning("%s: %d more lines give a name again; the last value "
                      "of each name is taken.",
                      path.c_str(), repeated - kListedFaults);
  }

  // name<TAB>value: the name is the first run of non-blank characters.
  void readTabLine(const std::string& line, int number) {
    size_t begin = 0;
    while (begin < line.size() && isspace(static_cast<unsigned char>(line[begin])))
      ++begin;
    if (begin == line.size()) return;
    size_t end = begin;
    while (end < line.size() && !isspace(static_cast<unsigned char>(line[end])))
      ++end;
    take(number, line.substr(begin, end - begin), line.substr(end));
  }

  void take(int number, const std::string& name, const std::string& value) {
    const QovNumberReading reading = readNumber(value);
    if (reading.status == QovNumberStatus::kEmpty) {
      fault(number, "the parameter " + shown(name) + " has no value");
      return;
    }
    if (reading.status != QovNumberStatus::kNumber) {
      // The tab before a tab-delimited value is no part of it.
      std::string cut = shown(value);
      cut.erase(0, cut.find_first_not_of(" \t"));
      const std::string problem = numberProblem(cut, readNumber(cut));
      if (tabDelimited)
        fault(number,
              "\"" + shown(name + value) +
                  "\" is not a name, a tab and a number" +
                  (reading.status == QovNumberStatus::kNotANumber
                       ? std::string()
                       : ": " + problem));
      else
        fault(number, "the value of the parameter " + shown(name) +
                          " is not a number: " + problem);
      return;
    }
    QovParameterLine entry;
    entry.line = number;
    entry.key = QovParameterManager::makeFlaggedStr(name);
    entry.value = reading.value;
    lines->push_back(entry);
  }

  // The count of the rest follows the lines read.
  void fault(int number, const std::string& what) {
    if (++faults <= kListedFaults)
      qovPrintError("%s:%d: %s.", path.c_str(), number, what.c_str());
  }

  const std::string& path;
  const bool tabDelimited;
  std::vector<QovParameterLine>* lines;
  int faults = 0;
};

}  // namespace

std::string QovParameterManager::fileText(bool tabDelimited) const {
  std::string text;
  char value[32];
  for (const auto& entry : keyTable) {
    const std::string name = !entry.first.empty() && entry.first[0] == '#'
                                 ? makeLiteralFlaggedStr(entry.first)
                                 : entry.first;
    if (entry.second == nullptr) {
      qovPrintError("Parameter %s has no value ptr.", name.c_str());
      continue;
    }
    // Enough digits to read back the same double.
    snprintf(value, sizeof value, "%.17g", *entry.second);
    text += name;
    text += tabDelimited ? "\t" : ": ";
    text += value;
    text += '\n';
  }
  return text;
}

bool QovParameterManager::saveToFile(std::string path, bool tabDelimited) {
  if (!writeWholeFiles({{path, fileText(tabDelimited)}})) {
    qovPrintError("Could not write the parameter file \"%s\".",
                  path.c_str());
    return false;
  }
  return true;
}

bool QovParameterManager::readParameterFile(
    const std::string& path, bool tabDelimited,
    std::vector<QovParameterLine>* lines) {
  lines->clear();
  QovOpenedFile opened;
  FILE* file = qovOpenStream(path, "r", &opened);
  if (file == nullptr) {
    qovPrintError("Could not open the parameter file \"%s\": %s.",
                  path.c_str(), opened.reason().c_str());
    return false;
  }
  QovParameterFileReader reader(path, tabDelimited, lines);
  const bool read = reader.read(file);
  fclose(file);
  if (!read) lines->clear();
  return read;
}

void QovParameterManager::applyParameterLines(
    const std::vector<QovParameterLine>& lines) {
  std::map<std::string, double> values;
  for (const QovParameterLine& line : lines) values[line.key] = line.value;
  for (const auto& entry : values) {
    const auto found = keyTable.find(entry.first);
    if (found != keyTable.end() && found->second != nullptr) {
      *found->second = entry.second;
    } else {
      defineParam(entry.first);
      *valueSlots.back() = entry.second;
    }
  }
  updateBoundModels();
}

void QovParameterManager::replaceByParameterLines(
    const std::vector<QovParameterLine>& lines) {
  valueSlots.clear();
  keyTable.clear();
  priors.clear();
  ++generation;
  for (const QovParameterLine& line : lines) {
    defineParam(line.key);
    *valueSlots.back() = line.value;
  }
  rebuildPriorsFromDistributions();
  updateBoundModels();
}

bool QovParameterManager::initFromFile(std::string path) {
  std::vector<QovParameterLine> lines;
  if (!readParameterFile(path, false, &lines)) return false;
  applyParameterLines(lines);
  return true;
}

bool QovParameterManager::initFromTabDelimitedFile(std::string path) {
  std::vector<QovParameterLine> lines;
  if (!readParameterFile(path, true, &lines)) return false;
  replaceByParameterLines(lines);
  return true;
}
