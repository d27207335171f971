// The command interpreter: request format, matching, number rules, the
// command table and the help texts.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "datatable.h"
#include "server.h"
#include "setup.h"

QovModelLayout* setup = nullptr;

namespace {

typedef std::vector<std::string> Arguments;

const int kAnyCount = -1;
const int kNoValidityTest = -1;

// One command: the name and argument counts it is matched on, the validity
// level it needs, and the function that parses its arguments, calls the
// layout's operations and returns the success reply (or an argument error).
// perform is only called when the validity test passed, so a command with a
// validity test always gets a layout.
struct QovCommandRow {
  const char* name;
  int minArgs;
  int maxArgs;  // kAnyCount: no upper limit
  int validityNeeded;  // kNoValidityTest: none
  const char* notValidReply;
  std::string (*perform)(QovModelLayout* layout, const Arguments& args);
};

std::string performRun(QovModelLayout* layout, const Arguments& args) {
  if (args.size() == 2) layout->loadParameters(args[0], false);
  const std::string& out = args.back();
  // A refused run leaves the table as the last run left it; writing that
  // would pass old results off as new ones.
  if (layout->run()) {
    layout->saveResults(out);
  } else {
    printf("[Error]: The run was refused, so \"%s\" was not written.\n",
           out.c_str());
  }
  return "@RUN completed.\n";
}

std::string performInfo(QovModelLayout* layout, const Arguments& args) {
  if (layout != nullptr) layout->printModelInfo(args[0]);
  return "@INFO completed.\n";
}

std::string performHelp(QovModelLayout*, const Arguments& args) {
  printHelp(args.empty() ? std::string() : args[0]);
  return "@HELP completed.\n";
}

// Matched in this order; the first row whose name and argument count fit
// takes the request.
const QovCommandRow kCommands[] = {
    {"RUN", 1, 2, 1, "@Model layout is not valid for RUN.\n", performRun},
    {"INFO", 1, 1, kNoValidityTest, "", performInfo},
    {"HELP", 0, kAnyCount, kNoValidityTest, "", performHelp},
};

bool acceptsCount(const QovCommandRow& row, int count) {
  return count >= row.minArgs &&
         (row.maxArgs == kAnyCount || count <= row.maxArgs);
}

struct QovHelpBlock {
  const char* name;
  std::vector<const char*> lines;
};

const std::vector<QovHelpBlock>& helpBlocks() {
  static const std::vector<QovHelpBlock> blocks = {
    {"RUN",
     {"RUN - Run the model.",
      "            Parameters:",
      "           (1) [parfile] initial parameter file",
      "               (optional, default=layout parameters)",
      "            2  [output_filename] output filename for results"}},
    {"RUN_KORVEL",
     {"RUN_KORVEL - Run the model with KORVEL I/O format.",
      "            Parameters:",
      "            1  [parfile] initial parameter file in KORVEL format",
      "            2  [output_filename] output filename for results",
      "               (as KORVEL model layout)"}},
    {"CAL",
     {"CAL - Optimize parameters against the evaluation function.",
      "            Parameters:",
      "           (1) [parfile] initial parameter file",
      "               (optional, default=layout parameters)",
      "            2  [output_filename] output filename for result parameters"}},
    {"EVAL",
     {"EVAL - Evaluate parameter set.",
      "            Parameter:",
      "           (1) [parfile] parameter file (optional, default=layout parameters)"}},
    {"SENS_LOC",
     {"SENS_LOC - Local sensitivity analysis.",
      "            Parameters:",
      "            1  [target] name of the target variable",
      "           (2) [factor] perturbation factor (optional, default=0.1)",
      "            3  [output_filename] output filename for results"}},
    {"SENS_REG",
     {"SENS_REG - Variance-based regional sensitivity analysis.",
      "            Parameters:",
      "            1  [target] name of the target variable",
      "            2  [factor] perturbation factor",
      "            3  [output_filename] output filename for results",
      "           (4) [numrounds] number of simulations (optional, default=500)"}},
    {"CONF_KORVEL",
     {"CONF_KORVEL - Translate layout to KORVEL configuration.",
      "            Parameter:",
      "            1  [output_dir] directory name for output files"}},
    {"INFO",
     {"INFO - Get model information.",
      "            Parameter:",
      "            1  [name] Identifier of a model instance or a type"}},
    {"MCMC",
     {"MCMC - Run Markov chain Monte Carlo sampling.",
      "            Parameters:",
      "            1  [output_filename] output file for sample",
      "            2  [totallength] total number of rounds",
      "            3  [burninlength] number of rounds for burn-in",
      "           (4) [parameter_filename] starting parameter values (optional)",
      "           (5) [1/0] load proposal matrix? (optional)"}},
    {"MCMC_HAARIO",
     {"MCMC - Run Markov chain Monte Carlo sampling (Haario's method).",
      "            Parameters:",
      "            1  [output_filename] output file for sample",
      "            2  [totallength] total number of rounds",
      "            3  [burninlength] number of rounds for burn-in",
      "           (4) [parameter_filename] starting parameter values (optional)"}},
    {"SAMPLE_HIST",
     {"SAMPLE_HIST - Create parameter distributions from MCMC samples.",
      "            Parameters:",
      "            1  [sample_filename] MCMC sample file.",
      "            2  [output_filename] output file",
      "            3  [burninlength] number of rounds for burn-in"}},
    {"RUN_SAMPLE",
     {"RUN_SAMPLE - Run on a parameter sample.",
      "            Parameters:",
      "            1  [sample_filename] MCMC sample file.",
      "            2  [output_filename] output file"}},
    {"HELP",
     {"HELP - Prints the above information.",
      "            Parameter:",
      "           (1) [search_string] A string to find in commands",
      "               (optional, default prints everything)."}},
    {"SEQ_CAL",
     {"SEQ_CAL - Sequential parameter calibration procedure.",
      "            Parameter:",
      "            1  [event_flag] Data field to separate events",
      "            2  [output_filename] output file"}},
    {"SEQ_INP",
     {"SEQ_INP - Sequential input adjustment procedure.",
      "            Parameter:",
      "            1  [event_flag] Data field to separate events",
      "            2  [input] Data field to calibrate",
      "            3  [output_filename] output file",
      "           (4) [priorname] prior for input (optional)"}},
    {"DO_SERIES",
     {"DO_SERIES - Generate model and error series from an MCMC sample.",
      "            Parameter:",
      "           \t1  [sample_filename] MCMC sample file.",
      "            2  Number of rounds to simulate from the sample."}},
    {"DO_PRED_SERIES",
     {"DO_PRED_SERIES - Generate model and error series from an MCMC sample (predictive mode only).",
      "            Parameter:",
      "           \t1  [sample_filename] MCMC sample file.",
      "            2  Number of rounds to simulate from the sample."}},
    {"DO_BEST_SERIES",
     {"DO_BEST_SERIES - Generate model and error series for a ML parameter file.",
      "            Parameter:",
      "           \t1  [parameter_filename] parameter file."}},
  };
  return blocks;
}

const char kDefaultReplyStart[] = "@I don't understand your command (\"";
const char kNotValidReplyStart[] = "@Model layout is not valid for ";

bool startsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Skips the digits at text[i], returning how many there were.
size_t skipDigits(const std::string& text, size_t& i) {
  const size_t start = i;
  while (i < text.size() && isDigit(text[i])) ++i;
  return i - start;
}

// [+-] digits [. digits] [e [+-] digits], with digits on at least one side
// of the point; nothing else (no hexadecimal, inf or nan).
bool isDecimalNumber(const std::string& text, size_t i) {
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = skipDigits(text, i);
  if (i < text.size() && text[i] == '.') {
    ++i;
    digits += skipDigits(text, i);
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (skipDigits(text, i) == 0) return false;
  }
  return i == text.size();
}

}  // namespace

std::string processcmd(const std::string& request) {
  const std::string defaultReply = kDefaultReplyStart + request + "\")\n";
  if (request.size() < 2 || request.front() != '@' ||
      request.back() != '\n') {
    return defaultReply;
  }
  // Clients that end their lines with CRLF send one "\r" before the "\n".
  size_t end = request.size() - 1;
  if (end >= 2 && request[end - 1] == '\r') --end;

  Arguments fields;
  Tokenize(request.substr(1, end - 1), fields, "|");
  const std::string name = fields.empty() ? std::string() : fields[0];
  const Arguments args = fields.empty()
                             ? Arguments()
                             : Arguments(fields.begin() + 1, fields.end());
  const int count = static_cast<int>(args.size());

  for (const QovCommandRow& row : kCommands) {
    if (name != row.name || !acceptsCount(row, count)) continue;
    if (row.validityNeeded != kNoValidityTest &&
        (setup == nullptr || setup->validity() < row.validityNeeded)) {
      return row.notValidReply;
    }
    return row.perform(setup, args);
  }
  return defaultReply;
}

bool isRefusalReply(const std::string& reply) {
  return startsWith(reply, kDefaultReplyStart) ||
         startsWith(reply, kNotValidReplyStart);
}

bool readIntegerArgument(const std::string& field, int& value) {
  const char* begin = field.c_str();
  char* end = nullptr;
  errno = 0;
  const long x = strtol(begin, &end, 10);
  if (end == begin || end != begin + field.size() || errno == ERANGE ||
      x < INT_MIN || x > INT_MAX) {
    return false;
  }
  value = static_cast<int>(x);
  return true;
}

bool readRealArgument(const std::string& field, double& value) {
  size_t start = 0;
  while (start < field.size() &&
         isspace(static_cast<unsigned char>(field[start]))) {
    ++start;
  }
  if (!isDecimalNumber(field, start)) return false;
  const double x = strtod(field.c_str() + start, nullptr);
  // Too large for a double.
  if (!std::isfinite(x)) return false;
  value = x;
  return true;
}

std::string makeCommandFancy(const std::string& text) {
  if (text.size() < 2) return std::string();
  std::string fancy = text.substr(1, text.size() - 2);
  for (char& c : fancy) {
    if (c == '|') c = ' ';
  }
  return fancy;
}

void printHelp(std::string topic) {
  for (char& c : topic) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  if (topic.empty()) {
    printf("\nUsage:\n");
    printf("     - to run as a server, specify a valid layout filename.\n");
    printf("     - to execute a single command, supply a layout and the "
           "command with its parameters.\n");
    printf("\nAvailable commands:\n\n");
  }
  bool printed = false;
  for (const QovHelpBlock& block : helpBlocks()) {
    if (std::string(block.name).find(topic) == std::string::npos) continue;
    for (const char* line : block.lines) printf("%s\n", line);
    printf("\n");
    printed = true;
  }
  if (!printed && !topic.empty()) {
    printf("No command found with \"%s\".\n", topic.c_str());
  }
}
