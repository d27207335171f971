// The command interpreter: request format, matching, number rules, the
// command table and the help texts.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <locale>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "datatable.h"
#include "errorlog.h"
#include "escapetext.h"
#include "evaluator.h"
#include "model.h"
#include "outputfile.h"
#include "outputprobe.h"
#include "seriesinterface.h"
#include "server.h"
#include "setup.h"
#include "setup_checkpoint.h"

QovModelLayout* setup = nullptr;

namespace {

typedef std::vector<std::string> Arguments;
typedef QovCommandOutcome Outcome;

const int kAnyCount = -1;
const int kNoValidityTest = -1;

// Which arguments of a command name files or directories: kArgument0 to
// kArgument3 by position, kLastArgument the last one whatever the count.
const unsigned kNoFiles = 0;
const unsigned kArgument0 = 1u << 0;
const unsigned kArgument1 = 1u << 1;
const unsigned kArgument2 = 1u << 2;
const unsigned kArgument3 = 1u << 3;
const unsigned kLastArgument = 1u << 31;

// Set by main before it serves clients.
bool servingClients = false;

typedef std::vector<std::string> Files;

// One command: the name and argument counts it is matched on, the validity
// level it needs, which of its arguments are file names, the function
// that parses its arguments, calls the layout's operations and returns the
// reply with the status, and the one that lists every file it will write.
// perform is only called when the validity test passed, so a command with a
// validity test always gets a layout.
struct QovCommandRow {
  const char* name;
  int minArgs;
  int maxArgs;  // kAnyCount: no upper limit
  int validityNeeded;  // kNoValidityTest: none
  const char* notValidReply;
  unsigned fileArguments;
  Outcome (*perform)(QovModelLayout* layout, const Arguments& args);
  Files (*outputs)(const QovModelLayout* layout, const Arguments& args);
};

// A command that ran: its success reply, which runRequest replaces by the
// failure reply when the operations did not do their job.
Outcome ran(const std::string& reply, bool done) {
  return Outcome{reply, done ? QovCommandStatus::kDone
                             : QovCommandStatus::kFailed};
}

Outcome refused(const std::string& reply) {
  return Outcome{reply, QovCommandStatus::kRefused};
}

// Loads the optional parameter file; false (with the manager's message)
// when it cannot be read, in which case the command must not run.
bool loadOptionalParameters(QovModelLayout* layout, const Arguments& args,
                            size_t countWithFile) {
  return args.size() != countWithFile ||
         layout->loadParameters(args[0], false);
}

// CAL, the samplers and the sensitivity analyses work on the plain
// parameter values; with none there is nothing to do.
bool hasParametersToWorkOn(const QovModelLayout* layout, const char* command) {
  if (layout->parameters != nullptr &&
      layout->parameters->numberOfParams() > 0) {
    return true;
  }
  qovPrintError("%s has no parameter to work on: the layout manages "
                "none.",
                command);
  return false;
}

// CAL, SEQ_CAL and SEQ_INP fit by searching; with every search switched
// off or given nothing to do, the start values would pass for a fit.
bool searchWouldRun(const QovModelLayout* layout, const char* command) {
  const std::string cause = layout->evaluator->searchlessCause();
  if (cause.empty()) return true;
  qovPrintError("%s runs no search: %s.", command, cause.c_str());
  return false;
}

// A table written to a named file, and the same table into an opened one.
struct TableWriter {
  bool (QovModelLayout::*save)(const std::string&);
  bool (QovModelLayout::*writeInto)(QovOutputFile&);
};

const TableWriter kResults = {&QovModelLayout::saveResults,
                              &QovModelLayout::writeResultsInto};
const TableWriter kKorvelResults = {&QovModelLayout::saveResultsKORVEL,
                                    &QovModelLayout::writeResultsKORVELInto};

// Appended to the output's name for the table of a run that failed.
const char kFailedRunSuffix[] = ".failed";

// True when the path names a regular file or nothing.
bool regularOrMissing(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode);
}

// Writes the table into a file of a fixed name (opened as one, so that a
// pipe made there meanwhile holds nothing up); a failure is a warning.
bool writeFixedTable(QovModelLayout* layout, const std::string& file,
                     const TableWriter& write) {
  QovOutputFile kept(file);
  kept.regularOnly();
  kept.warnOnly();
  return kept.open() && (layout->*write.writeInto)(kept) && kept.commit();
}

// The table of a failed run may show the fault, but it is no result: it
// goes beside the output under a name of its own (shortened as a partial
// file's name where the output's name leaves no room), and the output
// stays as it was. The message says where it went and whether it replaced
// a file (not a link that named none).
void keepFailedTable(QovModelLayout* layout, const std::string& out,
                     const TableWriter& write) {
  const std::string kept = sideFileOf(out, kFailedRunSuffix);
  struct stat status;
  const bool existed = stat(kept.c_str(), &status) == 0;
  // A pipe or a device named as the output has no directory for it.
  if (regularOrMissing(out) && writeFixedTable(layout, kept, write)) {
    std::printf("[Warning]: The run failed, so \"%s\" was not written; its "
                "table is in \"%s\"%s.\n",
                qovEscapeText(out).c_str(), qovEscapeText(kept).c_str(),
                existed ? ", which it replaced" : "");
    return;
  }
  std::printf("[Warning]: The run failed, so \"%s\" was not written.\n",
              qovEscapeText(out).c_str());
}

// A refused run must not be written, since that would pass old results off
// as new ones; nor a failed one (see keepFailedTable).
bool runAndWrite(QovModelLayout* layout, const std::string& out,
                 const TableWriter& write) {
  bool succeeded = false;
  if (!layout->run(&succeeded)) {
    qovPrintError("The run was refused, so \"%s\" was not written.",
                  out.c_str());
    return false;
  }
  if (succeeded) return (layout->*write.save)(out);
  keepFailedTable(layout, out, write);
  return false;
}

Outcome performRun(QovModelLayout* layout, const Arguments& args) {
  const char* reply = "@RUN completed.\n";
  if (!loadOptionalParameters(layout, args, 2)) return ran(reply, false);
  return ran(reply,
             runAndWrite(layout, args.back(), kResults));
}

Outcome performCal(QovModelLayout* layout, const Arguments& args) {
  const char* reply = "@CAL completed.\n";
  if (!loadOptionalParameters(layout, args, 2) ||
      !hasParametersToWorkOn(layout, "CAL") || !searchWouldRun(layout, "CAL")) {
    return ran(reply, false);
  }
  const std::string& out = args.back();
  // A refused calibration changed nothing; writing the values would pass
  // the starting point off as a result.
  if (!layout->calibrate()) {
    qovPrintError("The calibration was refused, so \"%s\" was not "
                  "written.",
                  out.c_str());
    return ran(reply, false);
  }
  // The advice names the fitted file, so it follows only a written one.
  const bool saved = layout->saveParameters(out, false);
  if (saved) layout->evaluator->warnIfUnsettled("CAL", out);
  return ran(reply, saved);
}

std::string evalReply(double value) {
  // The stream default: six significant digits as "%g" gives them.
  std::ostringstream reply;
  reply.imbue(std::locale::classic());
  reply << "@EVAL returned " << value << "\n";
  return reply.str();
}

// An unreadable parameter file scores as a refused evaluation.
Outcome performEval(QovModelLayout* layout, const Arguments& args) {
  if (!loadOptionalParameters(layout, args, 1)) {
    return ran(evalReply(QovEvaluator::kFailureValue), false);
  }
  const double value = layout->evaluate();
  return ran(evalReply(value), value != QovEvaluator::kFailureValue);
}

// Evaluable layouts always have an evaluator and a table; the checks only
// keep a broken invariant from becoming a crash.
bool sequentialMayStart(QovModelLayout* layout, const char* command) {
  return layout->evaluator != nullptr && layout->data != nullptr &&
         layout->measurementsReadable(command);
}

// The sequential calibrations' results are their output files: the
// parameters they fit, the columns they add, the inputs they adjust and
// the series inputs they read are put back when they end.
Outcome performSeqCal(QovModelLayout* layout, const Arguments& args) {
  const QovLayoutRestorer restorer(layout);
  bool done = false;
  if (sequentialMayStart(layout, "SEQ_CAL") &&
      hasParametersToWorkOn(layout, "SEQ_CAL") &&
      searchWouldRun(layout, "SEQ_CAL")) {
    done = layout->evaluator->sequentialCalibrateParameters(args[0]);
    done = done && layout->data->writeToFile(args[1]);
  }
  return ran("@SEQ_CAL completed.\n", done);
}

Outcome performSeqInp(QovModelLayout* layout, const Arguments& args) {
  const QovLayoutRestorer restorer(layout);
  bool done = false;
  // Its parameters are the inputs of each segment, never none.
  if (sequentialMayStart(layout, "SEQ_INP") &&
      searchWouldRun(layout, "SEQ_INP")) {
    // An unknown or missing prior name means no prior.
    QovRandomGenerator* prior = nullptr;
    if (args.size() == 4) {
      const auto found = layout->distributions.find(args[3]);
      if (found != layout->distributions.end()) prior = found->second.get();
    }
    done = layout->evaluator->sequentialCalibrateInputs(args[0], args[1],
                                                        prior);
    done = done && layout->data->writeToFile(args[2]);
  }
  return ran("@SEQ_INP completed.\n", done);
}

// target [factor] out; the factor is 0.1 when absent.
Outcome performSensLoc(QovModelLayout* layout, const Arguments& args) {
  double factor = 0.1;
  if (args.size() == 3 &&
      (!readRealArgument(args[1], factor) || !(factor > 0.0))) {
    return refused("@Perturbation factor is not a valid number.\n");
  }
  const char* reply = "@SENS_LOC completed.\n";
  if (!hasParametersToWorkOn(layout, "SENS_LOC")) return ran(reply, false);
  return ran(reply,
             layout->localSensitivityAnalysis(factor, args[0], args.back()));
}

// target factor out [rounds]; 500 rounds when absent.
Outcome performSensReg(QovModelLayout* layout, const Arguments& args) {
  double factor = 0.0;
  if (!readRealArgument(args[1], factor) || !(factor > 0.0)) {
    return refused("@Perturbation factor is not a valid number.\n");
  }
  int rounds = 500;
  if (args.size() == 4 &&
      (!readIntegerArgument(args[3], rounds) || rounds < 3)) {
    return refused("@Sample size is not a valid number or less than 3.\n");
  }
  const char* reply = "@SENS_REG completed.\n";
  if (!hasParametersToWorkOn(layout, "SENS_REG")) return ran(reply, false);
  return ran(reply, layout->regionalSensitivityAnalysis(factor, args[0],
                                                        args[2], rounds));
}

Outcome performInfo(QovModelLayout* layout, const Arguments& args) {
  return ran("@INFO completed.\n",
             layout != nullptr && layout->printModelInfo(args[0]));
}

// Why a field that readIntegerArgument refused is no count, for a reply.
std::string integerProblem(const std::string& field) {
  const std::string quoted = "\"" + qovEscapeText(field) + "\"";
  const char* begin = field.c_str();
  char* end = nullptr;
  strtol(begin, &end, 10);
  if (end == begin || end != begin + field.size()) {
    return quoted + " is not a whole number";
  }
  return quoted + " lies outside the whole numbers from " +
         std::to_string(INT_MIN) + " to " + std::to_string(INT_MAX);
}

// A refused number's reply followed by the rule it broke, so that the
// reply alone tells what to change.
std::string refusalWithCause(const char* reply, const std::string& cause) {
  return "@" + std::string(reply) + " " + cause + ".\n";
}

// A whole number of at least `least` into *value, and ""; otherwise the
// reply's refusal with its cause, the count named as `name`.
std::string readCount(const std::string& field, const char* reply,
                      const char* name, int least, int* value) {
  if (!readIntegerArgument(field, *value)) {
    return refusalWithCause(reply, integerProblem(field));
  }
  if (*value < least) {
    return refusalWithCause(reply, std::string("The ") + name +
                                       " must be at least " +
                                       std::to_string(least) + "; " +
                                       std::to_string(*value) + " was given");
  }
  return std::string();
}

// The proposal flag of MCMC: a whole number in any base strtol knows
// (decimal, 0x hexadecimal, 0 octal); not 0 asks for the proposal matrix.
// A word such as "yes" is no number, so it is refused, not read as 0.
bool readFlagArgument(const std::string& field, bool* value) {
  const char* begin = field.c_str();
  char* end = nullptr;
  errno = 0;
  const long x = strtol(begin, &end, 0);
  if (end == begin || end != begin + field.size() || errno == ERANGE)
    return false;
  *value = x != 0;
  return true;
}

// The numbers of a sampler's request, read in the order of its arguments.
struct QovSamplerNumbers {
  int total = 0;
  int burnin = 0;
  bool importProposal = false;
};

// out total burnin [parfile [flag]]: the parameter file is loaded before
// the numbers are read; when one of them is refused, the checkpoint of the
// request forgets the file again. An empty reply means the numbers are
// valid; *loaded is false when the parameter file could not be read.
std::string readSamplerArguments(QovModelLayout* layout, const Arguments& args,
                                 QovSamplerNumbers* numbers, bool* loaded) {
  const char kBadCount[] = "Iteration count is not a valid number.";
  const char kBadBurnIn[] = "Burn-in length is not a valid number.";
  *loaded = args.size() < 4 || layout->loadParameters(args[3], false);
  std::string refusal =
      readCount(args[1], kBadCount, "iteration count", 1, &numbers->total);
  if (refusal.empty())
    refusal = readCount(args[2], kBadBurnIn, "burn-in length", 0,
                        &numbers->burnin);
  if (!refusal.empty()) return refusal;
  // Every row would be burn-in, and nothing after it to analyse.
  if (numbers->burnin >= numbers->total) {
    return refusalWithCause(
        kBadBurnIn, "The burn-in of " + std::to_string(numbers->burnin) +
                        " rows is not below the " +
                        std::to_string(numbers->total) +
                        " rows of the sample: no row would follow it");
  }
  if (args.size() == 5 &&
      !readFlagArgument(args[4], &numbers->importProposal)) {
    return refusalWithCause(
        "Proposal flag is not a valid number.",
        "\"" + qovEscapeText(args[4]) +
            "\" is not a whole number: 1 loads the proposal matrix, 0 does "
            "not");
  }
  return std::string();
}

// What both samplers check before they start: the arguments and the
// parameter file, and that there are parameters to sample. False with the
// outcome to return when they must not start.
bool samplerMayStart(QovModelLayout* layout, const Arguments& args,
                     const char* command, QovSamplerNumbers* numbers,
                     Outcome* stop) {
  const char* reply = "@MCMC completed.\n";
  *stop = ran(reply, false);
  bool loaded = false;
  const std::string refusal =
      readSamplerArguments(layout, args, numbers, &loaded);
  if (!refusal.empty()) {
    *stop = refused(refusal);
    return false;
  }
  if (!loaded || !hasParametersToWorkOn(layout, command)) return false;
  *stop = ran(reply, true);
  return true;
}

// out total burnin [parfile [flag]]; the flag is false when absent.
Outcome performMcmc(QovModelLayout* layout, const Arguments& args) {
  QovSamplerNumbers numbers;
  Outcome outcome;
  if (!samplerMayStart(layout, args, "MCMC", &numbers, &outcome))
    return outcome;
  return ran(outcome.reply,
             layout->MCMC(numbers.total, numbers.burnin, args[0],
                          numbers.importProposal));
}

Outcome performMcmcHaario(QovModelLayout* layout, const Arguments& args) {
  QovSamplerNumbers numbers;
  Outcome outcome;
  if (!samplerMayStart(layout, args, "MCMC_HAARIO", &numbers, &outcome))
    return outcome;
  return ran(outcome.reply,
             layout->MCMC_Haario(numbers.total, numbers.burnin, args[0]));
}

// parfile out; the parameter file is in the tab-delimited KORVEL form,
// which replaces every parameter.
Outcome performRunKorvel(QovModelLayout* layout, const Arguments& args) {
  const char* reply = "@RUN_KORVEL completed.\n";
  if (!layout->loadParameters(args[0], true)) return ran(reply, false);
  return ran(reply, runAndWrite(layout, args[1], kKorvelResults));
}

Outcome performConfKorvel(QovModelLayout* layout, const Arguments& args) {
  return ran("@CONF_KORVEL completed.\n", layout->furnishKORVEL(args[0]));
}

// The commands on a sample have no validity test, so the layout may be
// missing altogether.

// sample out burnin
Outcome performSampleHist(QovModelLayout* layout, const Arguments& args) {
  int burnIn = 0;
  if (!readIntegerArgument(args[2], burnIn) || burnIn < 0) {
    return refused("@Burn-in length is not a valid number.\n");
  }
  std::vector<std::string> names;
  std::vector<std::string> settings;
  if (layout != nullptr && layout->parameters != nullptr) {
    names = layout->parameters->namesForPlainValues();
    settings = layout->unmanagedSettingNames();
  }
  return ran("@SAMPLE_HIST completed.\n",
             QovEstimateDistributions(args[0], names, args[1], burnIn,
                                      settings));
}

Outcome performRunSample(QovModelLayout* layout, const Arguments& args) {
  return ran("@RUN_SAMPLE completed.\n",
             layout != nullptr && layout->runOnSample(args[0], args[1]));
}

// sample rounds; reply is the success reply of the command.
Outcome performSeries(QovModelLayout* layout, const Arguments& args,
                      bool predictive, const char* reply) {
  int rounds = 0;
  if (!readIntegerArgument(args[1], rounds) || rounds < 1) {
    return refused("@Desired rounds is not a valid number.\n");
  }
  return ran(reply, layout != nullptr && layout->runStandardSeriesOnSample(
                                             args[0], rounds, predictive));
}

Outcome performDoSeries(QovModelLayout* layout, const Arguments& args) {
  return performSeries(layout, args, false, "@DO_SERIES completed.\n");
}

Outcome performDoPredSeries(QovModelLayout* layout, const Arguments& args) {
  return performSeries(layout, args, true, "@DO_PRED_SERIES completed.\n");
}

// The parameter file is loaded by the operation itself.
Outcome performDoBestSeries(QovModelLayout* layout, const Arguments& args) {
  return ran("@DO_BEST_SERIES completed.\n",
             layout != nullptr && layout->createBestSeries(args[0]));
}

// A topic that no command name holds refuses the request as one that is
// not understood (the empty reply stands for that reply).
Outcome performHelp(QovModelLayout*, const Arguments& args) {
  if (!printHelp(args.empty() ? std::string() : args[0]))
    return refused(std::string());
  return ran("@HELP completed.\n", true);
}

// ---- The files each command writes, checked before it starts ----

// The partial file a sampler grows its sample in; empty when the output's
// links cannot be followed.
std::string samplerPartialFile(const std::string& out) {
  const std::string resolved = followOutputLinks(out);
  return resolved.empty() ? std::string() : partialFileOf(resolved);
}

Files writesNothing(const QovModelLayout*, const Arguments&) {
  return Files();
}

Files writesLast(const QovModelLayout*, const Arguments& args) {
  return {args.back()};
}

Files writesSecond(const QovModelLayout*, const Arguments& args) {
  return {args[1]};
}

Files writesThird(const QovModelLayout*, const Arguments& args) {
  return {args[2]};
}

// The series files that destination series links write.
Files destinationSeries(const QovModelLayout* layout) {
  Files files;
  if (layout == nullptr || layout->series == nullptr) return files;
  for (const QovSeriesMap& link : layout->series->links()) {
    if (link.output) files.push_back(link.fileName);
  }
  return files;
}

Files writesSampleRuns(const QovModelLayout* layout, const Arguments& args) {
  Files files = destinationSeries(layout);
  files.insert(files.begin(), args[1]);
  return files;
}

Files writesSeries(const QovModelLayout* layout, const Arguments&) {
  if (layout == nullptr) return Files();
  Files files = layout->seriesFileNames();
  for (const std::string& file : destinationSeries(layout)) {
    files.push_back(file);
  }
  return files;
}

Files writesBestPoint(const QovModelLayout* layout, const Arguments&) {
  return layout != nullptr ? layout->samplerFileNames(false) : Files();
}

// The sample grows in its partial file before it replaces the output. The
// output's own check covers making a new partial file (beside it, or in the
// temporary directory where its directory takes none); one left by an
// earlier run is replaced, so it is checked too.
Files samplerFiles(const QovModelLayout* layout, const Arguments& args,
                   bool proposalMatrix) {
  Files files = {args[0]};
  const std::string partial = samplerPartialFile(args[0]);
  struct stat status;
  if (!partial.empty() && lstat(partial.c_str(), &status) == 0) {
    files.push_back(partial);
  }
  for (const std::string& file : layout->samplerFileNames(proposalMatrix)) {
    files.push_back(file);
  }
  return files;
}

Files writesMcmc(const QovModelLayout* layout, const Arguments& args) {
  return samplerFiles(layout, args, true);
}

Files writesMcmcHaario(const QovModelLayout* layout, const Arguments& args) {
  return samplerFiles(layout, args, false);
}

Files writesSequential(const QovModelLayout*, const Arguments& args) {
  return {args.back(), QovEvaluator::kSequentialTableFile};
}

// A directory that does not exist yet is made by the command first thing.
Files writesKorvelConfiguration(const QovModelLayout*,
                                const Arguments& args) {
  struct stat status;
  if (stat(args[0].c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    return Files();
  }
  return QovModelLayout::korvelFileNames(args[0]);
}

const unsigned kFirstTwo = kArgument0 | kArgument1;

// Matched in this order; the first row whose name and argument count fit
// takes the request.
const QovCommandRow kCommands[] = {
    {"RUN", 1, 2, 1, "@Model layout is not valid for RUN.\n", kFirstTwo,
     performRun, writesLast},
    {"RUN_KORVEL", 2, 2, 1, "@Model layout is not valid for RUN.\n",
     kFirstTwo, performRunKorvel, writesLast},
    {"CAL", 1, 2, 2, "@Model layout is not valid for CAL.\n", kFirstTwo,
     performCal, writesLast},
    {"EVAL", 0, 1, 2, "@Model layout is not valid for EVAL.\n", kArgument0,
     performEval, writesNothing},
    {"SENS_LOC", 2, 3, 1, "@Model layout is not valid for SENS_LOC.\n",
     kLastArgument, performSensLoc, writesLast},
    {"SENS_REG", 3, 4, 1, "@Model layout is not valid for SENS_REG.\n",
     kArgument2, performSensReg, writesThird},
    {"CONF_KORVEL", 1, 1, 2, "@Model layout is not valid for CONF_KORVEL.\n",
     kArgument0, performConfKorvel, writesKorvelConfiguration},
    {"INFO", 1, 1, kNoValidityTest, "", kNoFiles, performInfo, writesNothing},
    {"MCMC", 3, 5, 2, "@Model layout is not valid for MCMC.\n",
     kArgument0 | kArgument3, performMcmc, writesMcmc},
    {"MCMC_HAARIO", 3, 4, 2, "@Model layout is not valid for MCMC_HAARIO.\n",
     kArgument0 | kArgument3, performMcmcHaario, writesMcmcHaario},
    {"SAMPLE_HIST", 3, 3, kNoValidityTest, "", kFirstTwo, performSampleHist,
     writesSecond},
    {"RUN_SAMPLE", 2, 2, kNoValidityTest, "", kFirstTwo, performRunSample,
     writesSampleRuns},
    {"DO_SERIES", 2, 2, kNoValidityTest, "", kArgument0, performDoSeries,
     writesSeries},
    {"DO_PRED_SERIES", 2, 2, kNoValidityTest, "", kArgument0,
     performDoPredSeries, writesSeries},
    {"DO_BEST_SERIES", 1, 1, kNoValidityTest, "", kArgument0,
     performDoBestSeries, writesBestPoint},
    {"HELP", 0, kAnyCount, kNoValidityTest, "", kNoFiles, performHelp,
     writesNothing},
    {"SEQ_CAL", 2, 2, 2, "@Model layout is not valid for SEQ_CAL.\n",
     kArgument1, performSeqCal, writesSequential},
    {"SEQ_INP", 3, 4, 2, "@Model layout is not valid for SEQ_INP.\n",
     kArgument2, performSeqInp, writesSequential},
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
     {"MCMC_HAARIO - Run Markov chain Monte Carlo sampling (Haario's method).",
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

namespace {

// The request as the not-understood reply quotes it: without the line end
// characters at its end and escaped, so that the reply stays one line.
std::string quotedRequest(const std::string& request) {
  size_t length = request.size();
  while (length > 0 &&
         (request[length - 1] == '\n' || request[length - 1] == '\r')) {
    --length;
  }
  return qovEscapeText(request.substr(0, length));
}

bool namesFileArgument(const QovCommandRow& row, size_t i, size_t count) {
  if ((row.fileArguments & kLastArgument) != 0 && i + 1 == count) return true;
  return i < 31 && (row.fileArguments & (1u << i)) != 0;
}

// While clients are served, every file argument must pass isServedFileName.
bool fileArgumentsAllowed(const QovCommandRow& row, const Arguments& args) {
  if (!servingClients) return true;
  for (size_t i = 0; i < args.size(); ++i) {
    if (namesFileArgument(row, i, args.size()) &&
        !isServedFileName(args[i])) {
      qovPrintError("The file name \"%s\" is refused: clients may only "
                    "name files inside the working directory.",
                    args[i].c_str());
      return false;
    }
  }
  return true;
}

// While clients are served, no file a request names may be one whose
// opening could hold up the server (a pipe without reader), nor the
// partial file of a sampler's output.
bool servedFilesCannotBlock(const QovCommandRow& row, const Arguments& args) {
  if (!servingClients) return true;
  const std::string name = row.name;
  const bool sampler = name == "MCMC" || name == "MCMC_HAARIO";
  for (size_t i = 0; i < args.size(); ++i) {
    if (!namesFileArgument(row, i, args.size())) continue;
    if (!openingCannotBlock(args[i])) return false;
    if (sampler && i == 0 && !openingCannotBlock(samplerPartialFile(args[i])))
      return false;
  }
  return true;
}

// Whether the user gave the output its name: in the request, or as a
// destination series of the layout. The others have fixed names.
bool namedByUser(const std::string& file, const Arguments& args) {
  const Files series = destinationSeries(setup);
  return std::find(args.begin(), args.end(), file) != args.end() ||
         std::find(series.begin(), series.end(), file) != series.end();
}

// Every file the command will write can be made, so that no work is lost
// to one that cannot; false after the message naming the first that
// cannot. Nothing has changed then. A file of a fixed name must be a
// regular file (or none yet).
bool outputsCanBeCreated(const QovCommandRow& row, const Arguments& args) {
  for (const std::string& file : row.outputs(setup, args)) {
    const bool created = namedByUser(file, args)
                             ? canCreateOutputFile(file)
                             : canCreateFixedOutputFile(file);
    if (!created) return false;
  }
  return true;
}

// "@NAME failed: reason.\n": the reason is the first error the command
// printed, escaped as the console showed it, so the reply stays one line.
std::string failureReply(const QovCommandRow& row, std::string reason) {
  // The message of a command cut short already names the command.
  const std::string named = std::string(row.name) + " failed: ";
  if (startsWith(reason, named.c_str())) reason.erase(0, named.size());
  while (!reason.empty() && (reason.back() == ' ' || reason.back() == '\t'))
    reason.pop_back();
  if (!reason.empty() && reason.back() == '.') reason.pop_back();
  if (reason.empty()) reason = "it did not do its job";
  return "@" + std::string(row.name) + " failed: " + qovEscapeText(reason) +
         ".\n";
}

// Runs the row's operations. A command that fails, is refused or throws
// (memory exhausted included) leaves the layout as the checkpoint taken
// before it: a parameter file it loaded is forgotten again, even one loaded
// before a number of the request was refused. The process goes on.
Outcome performCaught(const QovCommandRow& row, const Arguments& args) {
  std::optional<QovLayoutCheckpoint> before;
  try {
    before.emplace(setup);
    const Outcome outcome = row.perform(setup, args);
    if (outcome.status != QovCommandStatus::kDone) before->restore(setup);
    return outcome;
  } catch (const std::bad_alloc&) {
    qovPrintError("%s failed: not enough memory (std::bad_alloc).",
                  row.name);
  } catch (const std::exception& e) {
    qovPrintError("%s failed: %s.", row.name, e.what());
  } catch (...) {
    qovPrintError("%s failed: an unknown exception was thrown.",
                  row.name);
  }
  if (before) before->restore(setup);
  return ran(std::string(), false);
}

}  // namespace

QovCommandOutcome runRequest(const std::string& request) {
  const Outcome notUnderstood =
      refused(kDefaultReplyStart + quotedRequest(request) + "\")\n");
  // No argument can hold a zero byte (a file name cannot): a request with
  // one is not understood, so that no file call sees a name cut short.
  if (request.size() < 2 || request.front() != '@' ||
      request.back() != '\n' || request.find('\0') != std::string::npos) {
    return notUnderstood;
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
    const bool hasValidityTest = row.validityNeeded != kNoValidityTest;
    if (hasValidityTest &&
        (setup == nullptr || setup->validity() < row.validityNeeded)) {
      return refused(row.notValidReply);
    }
    // Refused as the command refuses a layout it cannot work on; a command
    // without that test refuses as a request it does not understand.
    if (!fileArgumentsAllowed(row, args)) {
      return hasValidityTest ? refused(row.notValidReply) : notUnderstood;
    }
    qovStartErrorRecord();
    Outcome outcome = servedFilesCannotBlock(row, args) &&
                              outputsCanBeCreated(row, args)
                          ? performCaught(row, args)
                          : ran(std::string(), false);
    if (outcome.status == QovCommandStatus::kFailed) {
      outcome.reply = failureReply(row, qovFirstError());
    } else if (outcome.status == QovCommandStatus::kRefused &&
               outcome.reply.empty()) {
      outcome.reply = notUnderstood.reply;
    }
    return outcome;
  }
  return notUnderstood;
}

std::string processcmd(const std::string& request) {
  return runRequest(request).reply;
}

void setServingClients(bool serving) {
  servingClients = serving;
  refuseFilesThatWait(serving);
}

bool isServedFileName(const std::string& name) {
  if (name.empty() || name[0] == '/') return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    if (slash == std::string::npos) slash = name.size();
    if (name.compare(start, slash - start, "..") == 0) return false;
    start = slash + 1;
  }
  return true;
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

bool printHelp(std::string topic) {
  for (char& c : topic) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  if (topic.empty()) {
    printf("\nUsage:\n");
    printf("     - to run as a server, specify a valid layout filename.\n");
    printf("     - to execute a single command, supply a layout and the "
           "command with its parameters.\n");
    printf("       Its exit status is 0 when it did its job, 1 when the "
           "layout is not runnable,\n"
           "       2 when the command was refused, 3 when it ran and "
           "failed.\n");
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
    printf("No command found with \"%s\".\n", qovEscapeText(topic).c_str());
  }
  return printed;
}
