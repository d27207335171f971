// Parameter files of QovParameterManager: the colon form ("name: value") and
// the tab-delimited form ("name<TAB>value"), both with "#" comments.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "model.h"
#include "outputfile.h"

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

}  // namespace

std::string QovParameterManager::fileText(bool tabDelimited) const {
  std::string text;
  char value[32];
  for (const auto& entry : keyTable) {
    const std::string name = !entry.first.empty() && entry.first[0] == '#'
                                 ? makeLiteralFlaggedStr(entry.first)
                                 : entry.first;
    if (entry.second == nullptr) {
      printf("[Error]: Parameter %s has no value ptr.\n", name.c_str());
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
    printf("[Error]: Could not write the parameter file \"%s\".\n",
           path.c_str());
    return false;
  }
  return true;
}

bool QovParameterManager::initFromFile(std::string path) {
  FILE* file = fopen(path.c_str(), "r");
  if (file == nullptr) {
    printf("[Error]: Could not open the parameter file \"%s\".\n", path.c_str());
    return false;
  }
  std::map<std::string, double> read;
  std::string line;
  while (readLine(file, &line)) {
    std::string text;
    for (char c : line)
      if (c != ' ' && c != '\t') text.push_back(c);
    cutComment(&text);
    const size_t colon = text.find(':');
    if (text.empty() || colon == std::string::npos) continue;
    const char* start = text.c_str() + colon + 1;
    char* end = nullptr;
    const double value = std::strtod(start, &end);
    if (end == start) continue;
    read[makeFlaggedStr(text.substr(0, colon))] = value;
  }
  fclose(file);

  for (const auto& entry : read) {
    if (hasValueForParam(entry.first))
      setValueForParam(entry.second, entry.first);
    else
      initParam(entry.first, entry.second);
  }
  updateBoundModels();
  return true;
}

bool QovParameterManager::initFromTabDelimitedFile(std::string path) {
  FILE* file = fopen(path.c_str(), "r");
  if (file == nullptr) {
    printf("[Error]: Could not open the parameter file \"%s\".\n", path.c_str());
    return false;
  }
  valueSlots.clear();
  keyTable.clear();
  priors.clear();
  ++generation;

  std::string line;
  std::vector<char> name;
  while (readLine(file, &line)) {
    cutComment(&line);
    name.assign(line.size() + 1, '\0');
    double value = 0.0;
    // The width keeps the name inside its buffer, which holds the line.
    const std::string format =
        "%" + std::to_string(std::max<size_t>(line.size(), 1)) + "s\t%lf";
    if (sscanf(line.c_str(), format.c_str(), name.data(), &value) == 2)
      initParam(makeFlaggedStr(std::string(name.data())), value);
  }
  fclose(file);
  rebuildPriorsFromDistributions();
  updateBoundModels();
  return true;
}
