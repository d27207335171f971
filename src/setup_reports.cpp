// Reports that describe the network rather than run it: the layout graph in
// the DOT language and the model information of INFO.
#include <cstdio>
#include <string>
#include <vector>

#include "datatable.h"
#include "errorlog.h"
#include "model.h"
#include "modelfactory.h"
#include "outputfile.h"
#include "setup.h"

namespace {

bool isAsciiLetter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }

bool isDotKeyword(const std::string& text) {
  static const char* const kKeywords[] = {"node",    "edge",     "graph",
                                          "digraph", "subgraph", "strict"};
  std::string lower = text;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const char* keyword : kKeywords) {
    if (lower == keyword) return true;
  }
  return false;
}

// Letters (bytes above 127 count as letters), digits and underscores, not
// starting with a digit.
bool isDotName(const std::string& text) {
  if (text.empty() || isAsciiDigit(static_cast<unsigned char>(text[0]))) {
    return false;
  }
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '_' && c < 128) {
      return false;
    }
  }
  return !isDotKeyword(text);
}

// [-] (. digits | digits [. digits])
bool isDotNumeral(const std::string& text) {
  size_t i = (!text.empty() && text[0] == '-') ? 1 : 0;
  size_t digits = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    if (isAsciiDigit(static_cast<unsigned char>(text[i]))) {
      ++digits;
    } else if (text[i] == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digits > 0;
}

// The text as a DOT identifier: as it stands when DOT takes it that way,
// else quoted, so that any model id or column name yields a valid graph.
// Backslashes are doubled too: DOT reads "\\" as a pair, so a backslash
// before a quote or at the end would otherwise end the string early or
// leave it open.
std::string dotId(const std::string& text) {
  if (isDotName(text) || isDotNumeral(text)) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

// The measured column of the first comparison that uses the port on either
// side, or "" if none does.
std::string comparisonPartner(const std::vector<QovComparisonLink>& comparisons,
                              const double* port) {
  for (const QovComparisonLink& comparison : comparisons) {
    if (comparison.modelPort == port || comparison.measurementPort == port) {
      return comparison.measurementName;
    }
  }
  return std::string();
}

void printNameList(const char* label, const std::vector<std::string>& names,
                   size_t from, size_t to) {
  printf("%s", label);
  for (size_t i = from; i < to && i < names.size(); ++i) {
    printf(i == from ? "%s" : ", %s", names[i].c_str());
  }
  printf("\n");
}

void printModelReport(const QovModel& model) {
  const std::vector<std::string> outputs = model.outputDataHeaders();
  const int numVariables = model.numVariables();
  const size_t variables =
      numVariables < 0 ? 0 : static_cast<size_t>(numVariables);
  printNameList("\tInputs:      ", model.inputDataHeaders(), 0,
                model.inputDataHeaders().size());
  printNameList("\tVariables:   ", outputs, 0, variables);
  printNameList("\tFluxes:      ", outputs, variables, outputs.size());
  printNameList("\tParameters:  ", model.parameters(), 0,
                model.parameters().size());
}

}  // namespace

bool QovModelLayout::saveLayoutGraph(const std::string& file) {
  // A side file: the program goes on without it.
  QovOutputFile out(file);
  out.warnOnly();
  out.regularOnly();
  if (!out.open()) return false;
  out.print("digraph layout {\n");
  for (const QovLink& link : links) {
    if (link.dependsOn() == nullptr || link.subject() == nullptr) continue;
    out.print("\t%s -> %s;\n", dotId(link.dependsOn()->modelId()).c_str(),
              dotId(link.subject()->modelId()).c_str());
  }
  for (const QovLink& link : dataLinks) {
    if (link.dependsOn() == nullptr) continue;
    const std::string id = link.dependsOn()->modelId();
    const std::string column = data ? data->columnForPort(link.dest) : "";
    const std::string partner = comparisonPartner(comparisons, link.dest);
    if (id.empty() || column.empty() || partner.empty()) continue;
    const std::string columnId = dotId(column);
    const std::string partnerId = dotId(partner);
    out.print("\t%s [shape=diamond];\n", columnId.c_str());
    out.print("\t%s [shape=diamond];\n", partnerId.c_str());
    out.print("\t%s -> %s;\n", dotId(id).c_str(), columnId.c_str());
    out.print("\t%s:e -> %s:w [dir=both color=\"red:blue\"];\n",
              columnId.c_str(), partnerId.c_str());
  }
  out.print("}\n");
  return out.commit();
}

bool QovModelLayout::printModelInfo(const std::string& name) {
  for (const QovModel* model : models) {
    if (model->modelId() != name) continue;
    printf("*** Properties of unit \"%s\" ***\n", name.c_str());
    printf("\tType:        %s\n", model->modelType().c_str());
    printModelReport(*model);
    return true;
  }
  // Only a known type is made: an unknown one is no error of the factory.
  if (factory && factory->hasType(name)) {
    const QovModelHandle model = factory->createModel(name);
    if (model != nullptr) {
      printf("*** Properties of type \"%s\" ***\n", name.c_str());
      printModelReport(*model);
      return true;
    }
  }
  qovPrintError("\"%s\" is neither a unit ID nor a type name.",
                name.c_str());
  return false;
}
