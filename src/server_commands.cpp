// The command interpreter: request format, matching, number rules, the
// command table and the help texts.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "datatable.h"
#include "evaluator.h"
#include "model.h"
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

std::string performCal(QovModelLayout* layout, const Arguments& args) {
  if (args.size() == 2) layout->loadParameters(args[0], false);
  const std::string& out = args.back();
  // A refused calibration changed nothing; writing the values would pass
  // the starting point off as a result.
  if (layout->calibrate()) {
    layout->saveParameters(out, false);
  } else {
    printf("[Error]: The calibration was refused, so \"%s\" was not "
           "written.\n",
           out.c_str());
  }
  return "@CAL completed.\n";
}

std::string performEval(QovModelLayout* layout, const Arguments& args) {
  if (args.size() == 1) layout->loadParameters(args[0], false);
  const double value = layout->evaluate();
  // The stream default: six significant digits as "%g" gives them.
  std::ostringstream reply;
  reply.imbue(std::locale::classic());
  reply << "@EVAL returned " << value << "\n";
  return reply.str();
}

// Evaluable layouts always have an evaluator and a table; the checks only
// keep a broken invariant from becoming a crash.
std::string performSeqCal(QovModelLayout* layout, const Arguments& args) {
  if (layout->evaluator != nullptr && layout->data != nullptr) {
    layout->evaluator->sequentialCalibrateParameters(args[0]);
    layout->data->writeToFile(args[1]);
  }
  return "@SEQ_CAL completed.\n";
}

std::string performSeqInp(QovModelLayout* layout, const Arguments& args) {
  if (layout->evaluator != nullptr && layout->data != nullptr) {
    // An unknown or missing prior name means no prior.
    QovRandomGenerator* prior = nullptr;
    if (args.size() == 4) {
      const auto found = layout->distributions.find(args[3]);
      if (found != layout->distributions.end()) prior = found->second.get();
    }
    layout->evaluator->sequentialCalibrateInputs(args[0], args[1], prior);
    layout->data->writeToFile(args[2]);
  }
  return "@SEQ_INP completed.\n";
}

// target [factor] out; the factor is 0.1 when absent.
std::string performSensLoc(QovModelLayout* layout, const Arguments& args) {
  double factor = 0.1;
  if (args.size() == 3 &&
      (!readRealArgument(args[1], factor) || !(factor > 0.0))) {
    return "@Perturbation factor is not a valid number.\n";
  }
  layout->localSensitivityAnalysis(factor, args[0], args.back());
  return "@SENS_LOC completed.\n";
}

// target factor out [rounds]; 500 rounds when absent.
std::string performSensReg(QovModelLayout* layout, const Arguments& args) {
  double factor = 0.0;
  if (!readRealArgument(args[1], factor) || !(factor > 0.0)) {
    return "@Perturbation factor is not a valid number.\n";
  }
  int rounds = 500;
  if (args.size() == 4 &&
      (!readIntegerArgument(args[3], rounds) || rounds < 3)) {
    return "@Sample size is not a valid number or less than 3.\n";
  }
  layout->regionalSensitivityAnalysis(factor, args[0], args[2], rounds);
  return "@SENS_REG completed.\n";
}

std::string performInfo(QovModelLayout* layout, const Arguments& args) {
  if (layout != nullptr) layout->printModelInfo(args[0]);
  return "@INFO completed.\n";
}

// out total burnin [parfile ...]: the parameter file is loaded before the
// numbers are read and stays loaded when one of them is refused. An empty
// reply means both numbers are valid.
std::string readSamplerArguments(QovModelLayout* layout, const Arguments& args,
                                 int* total, int* burnin) {
  if (args.size() >= 4) layout->loadParameters(args[3], false);
  if (!readIntegerArgument(args[1], *total) || *total < 1) {
    return "@Iteration count is not a valid number.\n";
  }
  if (!readIntegerArgument(args[2], *burnin) || *burnin < 0) {
    return "@Burn-in length is not a valid number.\n";
  }
  return std::string();
}

// out total burnin [parfile [flag]]; the flag is an integer in any base
// strtol knows, followed by anything, and true when not 0.
std::string performMcmc(QovModelLayout* layout, const Arguments& args) {
  int total = 0;
  int burnin = 0;
  const std::string refusal =
      readSamplerArguments(layout, args, &total, &burnin);
  if (!refusal.empty()) return refusal;
  const bool importProposal =
      args.size() == 5 && strtol(args[4].c_str(), nullptr, 0) != 0;
  layout->MCMC(total, burnin, args[0], importProposal);
  return "@MCMC completed.\n";
}

std::string performMcmcHaario(QovModelLayout* layout, const Arguments& args) {
  int total = 0;
  int burnin = 0;
  const std::string refusal =
      readSamplerArguments(layout, args, &total, &burnin);
  if (!refusal.empty()) return refusal;
  layout->MCMC_Haario(total, burnin, args[0]);
  return "@MCMC completed.\n";
}

// parfile out; the parameter file is in the tab-delimited KORVEL form,
// which replaces every parameter.
std::string performRunKorvel(QovModelLayout* layout, const Arguments& args) {
  layout->loadParameters(args[0], true);
  // As with RUN: a refused run must not pass old results off as new ones.
  if (layout->run()) {
    layout->saveResultsKORVEL(args[1]);
  } else {
    printf("[Error]: The run was refused, so \"%s\" was not written.\n",
           args[1].c_str());
  }
  return "@RUN_KORVEL completed.\n";
}

std::string performConfKorvel(QovModelLayout* layout, const Arguments& args) {
  layout->furnishKORVEL(args[0]);
  return "@CONF_KORVEL completed.\n";
}

// The commands on a sample have no validity test, so the layout may be
// missing altogether.

// sample out burnin
std::string performSampleHist(QovModelLayout* layout, const Arguments& args) {
  int burnIn = 0;
  if (!readIntegerArgument(args[2], burnIn) || burnIn < 0) {
    return "@Burn-in length is not a valid number.\n";
  }
  std::vector<std::string> names;
  if (layout != nullptr && layout->parameters != nullptr) {
    names = layout->parameters->namesForPlainValues();
  }
  QovEstimateDistributions(args[0], names, args[1], burnIn);
  return "@SAMPLE_HIST completed.\n";
}

std::string performRunSample(QovModelLayout* layout, const Arguments& args) {
  if (layout != nullptr) layout->runOnSample(args[0], args[1]);
  return "@RUN_SAMPLE completed.\n";
}

// sample rounds; reply is the success reply of the command.
std::string performSeries(QovModelLayout* layout, const Arguments& args,
                          bool predictive, const char* reply) {
  int rounds = 0;
  if (!readIntegerArgument(args[1], rounds) || rounds < 1) {
    return "@Desired rounds is not a valid number.\n";
  }
  if (layout != nullptr) {
    layout->runStandardSeriesOnSample(args[0], rounds, predictive);
  }
  return reply;
}

std::string performDoSeries(QovModelLayout* layout, const Arguments& args) {
  return performSeries(layout, args, false, "@DO_SERIES completed.\n");
}

std::string performDoPredSeries(QovModelLayout* layout,
                                const Arguments& args) {
  return performSeries(layout, args, true, "@DO_PRED_SERIES completed.\n");
}

// The parameter file is loaded by the operation itself.
std::string performDoBestSeries(QovModelLayout* layout,
                                const Arguments& args) {
  if (layout != nullptr) layout->createBestSeries(args[0]);
  return "@DO_BEST_SERIES completed.\n";
}

std::string performHelp(QovModelLayout*, const Arguments& args) {
  printHelp(args.empty() ? std::string() : args[0]);
  return "@HELP completed.\n";
}

// Matched in this order; the first row whose name and argument count fit
// takes the request.
const QovCommandRow kCommands[] = {
    {"RUN", 1, 2, 1, "@Model layout is not valid for RUN.\n", performRun},
    {"RUN_KORVEL", 2, 2, 1, "@Model layout is not valid for RUN.\n",
     performRunKorvel},
    {"CAL", 1, 2, 2, "@Model layout is not valid for CAL.\n", performCal},
    {"EVAL", 0, 1, 2, "@Model layout is not valid for EVAL.\n", performEval},
    {"SENS_LOC", 2, 3, 1, "@Model layout is not valid for SENS_LOC.\n",
     performSensLoc},
    {"SENS_REG", 3, 4, 1, "@Model layout is not valid for SENS_REG.\n",
     performSensReg},
    {"CONF_KORVEL", 1, 1, 2, "@Model layout is not valid for CONF_KORVEL.\n",
     performConfKorvel},
    {"INFO", 1, 1, kNoValidityTest, "", performInfo},
    {"MCMC", 3, 5, 2, "@Model layout is not valid for MCMC.\n", performMcmc},
    {"MCMC_HAARIO", 3, 4, 2, "@Model layout is not valid for MCMC_HAARIO.\n",
     performMcmcHaario},
    {"SAMPLE_HIST", 3, 3, kNoValidityTest, "", performSampleHist},
    {"RUN_SAMPLE", 2, 2, kNoValidityTest, "", performRunSample},
    {"DO_SERIES", 2, 2, kNoValidityTest, "", performDoSeries},
    {"DO_PRED_SERIES", 2, 2, kNoValidityTest, "", performDoPredSeries},
    {"DO_BEST_SERIES", 1, 1, kNoValidityTest, "", performDoBestSeries},
    {"HELP", 0, kAnyCount, kNoValidityTest, "", performHelp},
    {"SEQ_CAL", 2, 2, 2, "@Model layout is not valid for SEQ_CAL.\n",
     performSeqCal},
    {"SEQ_INP", 3, 4, 2, "@Model layout is not valid for SEQ_INP.\n",
     performSeqInp},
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
