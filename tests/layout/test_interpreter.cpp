// The command interpreter on its own: request format, matching, number
// rules and help topics. No layout is loaded, so every command that tests
// the layout's validity is refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "layout_test_support.h"
#include "server.h"

namespace {

std::string notUnderstood(const std::string& request) {
  return "@I don't understand your command (\"" + request + "\")\n";
}

// The reply a well-formed RUN gets while no layout is loaded; getting it rather than the
// not-understood reply shows that the name and the argument count were accepted.
const char kRunNotValid[] = "@Model layout is not valid for RUN.\n";

// Each QovReplyCase pairs a raw request, line end included, with the exact reply the interpreter
// must return.
class InterpreterReplies : public testing::TestWithParam<QovReplyCase> {};

TEST_P(InterpreterReplies, MatchesRequestToReply) {
  // Every reply below assumes that no layout is loaded; a layout left in setup by another test
  // would turn the RUN refusals into runs.
  ASSERT_EQ(setup, nullptr);
  std::string printed;
  // qovRequest also collects what the command prints, but only the reply is compared here.
  EXPECT_EQ(qovRequest(GetParam().request, &printed), GetParam().reply);
}

// No leading "@", no newline at all, a "\n\r" ending, a lower-case name and an unknown name are
// all refused. The quoted request loses its trailing line-end characters: "@RUN|out\n\r" is quoted
// as "@RUN|out".
INSTANTIATE_TEST_SUITE_P(
    Malformed, InterpreterReplies,
    testing::Values(
        QovReplyCase{"", notUnderstood("")},
        QovReplyCase{"@", notUnderstood("@")},
        QovReplyCase{"\n", notUnderstood("")},
        QovReplyCase{"@\n", notUnderstood("@")},
        QovReplyCase{"@\r\n", notUnderstood("@")},
        QovReplyCase{"@|||\n", notUnderstood("@|||")},
        QovReplyCase{"RUN|out\n", notUnderstood("RUN|out")},
        QovReplyCase{"@RUN|out", notUnderstood("@RUN|out")},
        QovReplyCase{"@RUN|out\n\r", notUnderstood("@RUN|out")},
        QovReplyCase{"@run|out\n", notUnderstood("@run|out")},
        QovReplyCase{"@NOSUCH|out\n", notUnderstood("@NOSUCH|out")}));

// A known name with a count it does not accept is not understood either.
INSTANTIATE_TEST_SUITE_P(
    ArgumentCounts, InterpreterReplies,
    testing::Values(
        QovReplyCase{"@RUN\n", notUnderstood("@RUN")},
        QovReplyCase{"@RUN|a|b|c\n", notUnderstood("@RUN|a|b|c")},
        QovReplyCase{"@INFO\n", notUnderstood("@INFO")},
        QovReplyCase{"@INFO|a|b\n", notUnderstood("@INFO|a|b")},
        QovReplyCase{"@RUN|out\n", kRunNotValid},
        QovReplyCase{"@RUN|par|out\n", kRunNotValid},
        QovReplyCase{"@INFO|x\n", "@INFO failed: it did not do its job.\n"},
        QovReplyCase{"@HELP\n", "@HELP completed.\n"},
        QovReplyCase{"@HELP|a|b|c|d\n", "@HELP completed.\n"}));

// Doubled and leading separators and a CRLF line end change nothing.
INSTANTIATE_TEST_SUITE_P(
    Separators, InterpreterReplies,
    testing::Values(QovReplyCase{"@RUN||out\n", kRunNotValid},
                    QovReplyCase{"@|RUN|out\n", kRunNotValid},
                    QovReplyCase{"@RUN|out|\n", kRunNotValid},
                    QovReplyCase{"@RUN|out\r\n", kRunNotValid},
                    QovReplyCase{"@RUN\r\n", notUnderstood("@RUN")}));

// The block titles printed for a help request, in order.
std::vector<std::string> printedTitles(const std::string& output) {
  // A title line contains " - " and does not start with a blank, and its title is the text before
  // the first " - ". "RUN - Run the model." gives "RUN", while the indented usage line "     - to
  // run as a server..." is skipped.
  std::vector<std::string> titles;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    // A last line without a newline is still read; start then passes the end and the loop stops.
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(start, end - start);
    // The find comes first, so an empty line fails it and line[0] is never read on it.
    if (line.find(" - ") != std::string::npos && line[0] != ' ') {
      titles.push_back(line.substr(0, line.find(" - ")));
    }
    start = end + 1;
  }
  return titles;
}

// What a help request prints; a topic that no command name holds refuses
// the request as one that is not understood.
std::string helpOutputFor(const std::string& request, bool found = true) {
  // Help prints to stdout while the reply only reports the outcome, so both are captured. fflush
  // pushes any buffered C stdio output into the capture before it is read.
  testing::internal::CaptureStdout();
  const std::string reply = processcmd(request);
  fflush(stdout);
  const std::string output = testing::internal::GetCapturedStdout();
  // The expected quote is the request cut at its first CR or LF: "@HELP|xyz|b\n" is quoted as
  // "@HELP|xyz|b".
  const std::string quoted = request.substr(0, request.find_first_of("\r\n"));
  EXPECT_EQ(reply, found ? "@HELP completed.\n" : notUnderstood(quoted));
  return output;
}

// An empty titles list means the topic matches no command and the request must be refused.
struct HelpCase {
  std::string request;
  std::vector<std::string> titles;
};

// Failing cases are named by their request alone.
void PrintTo(const HelpCase& c, std::ostream* out) {
  *out << testing::PrintToString(c.request);
}

class HelpTopics : public testing::TestWithParam<HelpCase> {};

TEST_P(HelpTopics, PrintsTheBlocksWhoseNameContainsTheTopic) {
  // A case counts as found exactly when it lists titles, so the refusal reply is checked for the
  // empty lists.
  EXPECT_EQ(printedTitles(helpOutputFor(GetParam().request,
                                        !GetParam().titles.empty())),
            GetParam().titles);
}

// The topic is matched against command names regardless of case and as a substring, and titles
// come out in the order of the full help. "run" gives RUN, RUN_KORVEL and RUN_SAMPLE. With
// "@HELP|xyz|run" only the first topic counts, so nothing matches. In "info\r\n" the CRLF is
// stripped before matching.
INSTANTIATE_TEST_SUITE_P(
    Topics, HelpTopics,
    testing::Values(
        HelpCase{"@HELP|run\n", {"RUN", "RUN_KORVEL", "RUN_SAMPLE"}},
        HelpCase{"@HELP|cal\n", {"CAL", "SEQ_CAL"}},
        HelpCase{"@HELP|mc\n", {"MCMC", "MCMC_HAARIO"}},
        HelpCase{"@HELP|Series\n",
                 {"DO_SERIES", "DO_PRED_SERIES", "DO_BEST_SERIES"}},
        HelpCase{"@HELP|_\n",
                 {"RUN_KORVEL", "SENS_LOC", "SENS_REG", "CONF_KORVEL",
                  "MCMC_HAARIO", "SAMPLE_HIST", "RUN_SAMPLE", "SEQ_CAL",
                  "SEQ_INP", "DO_SERIES", "DO_PRED_SERIES",
                  "DO_BEST_SERIES"}},
        HelpCase{"@HELP|info\r\n", {"INFO"}},
        HelpCase{"@HELP|xyz|run\n", {}}));

// The whole help, byte for byte: clients and users read these lines.
TEST(Help, WithoutTopicPrintsUsageAndEveryBlock) {
  // The indentation, including the tab in the DO_ blocks, is compared byte for byte.
  const std::string expected =
      "\n"
      "Usage:\n"
      "     - to run as a server, specify a valid layout filename.\n"
      "     - to execute a single command, supply a layout and the command with its parameters.\n"
      "       Its exit status is 0 when it did its job, 1 when the layout is not runnable,\n"
      "       2 when the command was refused, 3 when it ran and failed.\n"
      "\n"
      "Available commands:\n"
      "\n"
      "RUN - Run the model.\n"
      "            Parameters:\n"
      "           (1) [parfile] initial parameter file\n"
      "               (optional, default=layout parameters)\n"
      "            2  [output_filename] output filename for results\n"
      "\n"
      "RUN_KORVEL - Run the model with KORVEL I/O format.\n"
      "            Parameters:\n"
      "            1  [parfile] initial parameter file in KORVEL format\n"
      "            2  [output_filename] output filename for results\n"
      "               (as KORVEL model layout)\n"
      "\n"
      "CAL - Optimize parameters against the evaluation function.\n"
      "            Parameters:\n"
      "           (1) [parfile] initial parameter file\n"
      "               (optional, default=layout parameters)\n"
      "            2  [output_filename] output filename for result parameters\n"
      "\n"
      "EVAL - Evaluate parameter set.\n"
      "            Parameter:\n"
      "           (1) [parfile] parameter file (optional, default=layout parameters)\n"
      "\n"
      "SENS_LOC - Local sensitivity analysis.\n"
      "            Parameters:\n"
      "            1  [target] name of the target variable\n"
      "           (2) [factor] perturbation factor (optional, default=0.1)\n"
      "            3  [output_filename] output filename for results\n"
      "\n"
      "SENS_REG - Variance-based regional sensitivity analysis.\n"
      "            Parameters:\n"
      "            1  [target] name of the target variable\n"
      "            2  [factor] perturbation factor\n"
      "            3  [output_filename] output filename for results\n"
      "           (4) [numrounds] number of simulations (optional, default=500)\n"
      "\n"
      "CONF_KORVEL - Translate layout to KORVEL configuration.\n"
      "            Parameter:\n"
      "            1  [output_dir] directory name for output files\n"
      "\n"
      "INFO - Get model information.\n"
      "            Parameter:\n"
      "            1  [name] Identifier of a model instance or a type\n"
      "\n"
      "MCMC - Run Markov chain Monte Carlo sampling.\n"
      "            Parameters:\n"
      "            1  [output_filename] output file for sample\n"
      "            2  [totallength] total number of rounds\n"
      "            3  [burninlength] number of rounds for burn-in\n"
      "           (4) [parameter_filename] starting parameter values (optional)\n"
      "           (5) [1/0] load proposal matrix? (optional)\n"
      "\n"
      "MCMC_HAARIO - Run Markov chain Monte Carlo sampling (Haario's method).\n"
      "            Parameters:\n"
      "            1  [output_filename] output file for sample\n"
      "            2  [totallength] total number of rounds\n"
      "            3  [burninlength] number of rounds for burn-in\n"
      "           (4) [parameter_filename] starting parameter values (optional)\n"
      "\n"
      "SAMPLE_HIST - Create parameter distributions from MCMC samples.\n"
      "            Parameters:\n"
      "            1  [sample_filename] MCMC sample file.\n"
      "            2  [output_filename] output file\n"
      "            3  [burninlength] number of rounds for burn-in\n"
      "\n"
      "RUN_SAMPLE - Run on a parameter sample.\n"
      "            Parameters:\n"
      "            1  [sample_filename] MCMC sample file.\n"
      "            2  [output_filename] output file\n"
      "\n"
      "HELP - Prints the above information.\n"
      "            Parameter:\n"
      "           (1) [search_string] A string to find in commands\n"
      "               (optional, default prints everything).\n"
      "\n"
      "SEQ_CAL - Sequential parameter calibration procedure.\n"
      "            Parameter:\n"
      "            1  [event_flag] Data field to separate events\n"
      "            2  [output_filename] output file\n"
      "\n"
      "SEQ_INP - Sequential input adjustment procedure.\n"
      "            Parameter:\n"
      "            1  [event_flag] Data field to separate events\n"
      "            2  [input] Data field to calibrate\n"
      "            3  [output_filename] output file\n"
      "           (4) [priorname] prior for input (optional)\n"
      "\n"
      "DO_SERIES - Generate model and error series from an MCMC sample.\n"
      "            Parameter:\n"
      "           \t1  [sample_filename] MCMC sample file.\n"
      "            2  Number of rounds to simulate from the sample.\n"
      "\n"
      "DO_PRED_SERIES - Generate model and error series from an MCMC sample (predictive mode only).\n"
      "            Parameter:\n"
      "           \t1  [sample_filename] MCMC sample file.\n"
      "            2  Number of rounds to simulate from the sample.\n"
      "\n"
      "DO_BEST_SERIES - Generate model and error series for a ML parameter file.\n"
      "            Parameter:\n"
      "           \t1  [parameter_filename] parameter file.\n"
      "\n";
  EXPECT_EQ(helpOutputFor("@HELP\n"), expected);
}

TEST(Help, OneBlockIsFollowedByAnEmptyLine) {
  // A topic prints its matching blocks without the usage header; each block still ends with an
  // empty line.
  EXPECT_EQ(helpOutputFor("@HELP|INFO\n"),
            "INFO - Get model information.\n"
            "            Parameter:\n"
            "            1  [name] Identifier of a model instance or a type\n"
            "\n");
}

TEST(Help, UnknownTopicIsNamedUpperCased) {
  // The unknown topic is echoed upper-cased, so "xyz" appears as "XYZ"; the second argument "b" is
  // not searched.
  EXPECT_EQ(helpOutputFor("@HELP|xyz|b\n", false),
            "No command found with \"XYZ\".\n");
  // Only one carriage return is taken for a line end; the other is shown
  // escaped.
  testing::internal::CaptureStdout();
  // Only the last CR before the newline is dropped. The remaining CR stays in the topic and in the
  // console message, which shows it as "\r", while the quoted reply is cut at the first CR.
  EXPECT_EQ(processcmd("@HELP|info\r\r\n"), notUnderstood("@HELP|info"));
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "No command found with \"INFO\\r\".\n");
}

// Each case gives a field, whether readIntegerArgument accepts it, and the value it must store.
struct IntegerCase {
  std::string field;
  bool valid;
  int value;
};

void PrintTo(const IntegerCase& c, std::ostream* out) {
  *out << testing::PrintToString(c.field);
}

class IntegerArguments : public testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerArguments, FollowTheNumberRules) {
  // The sentinel checks that a rejected field leaves the output variable untouched.
  int value = -12345;
  EXPECT_EQ(readIntegerArgument(GetParam().field, value), GetParam().valid);
  EXPECT_EQ(value, GetParam().valid ? GetParam().value : -12345);
}

// Leading blanks, a sign and leading zeros are accepted. Trailing blanks, a bare sign, decimals,
// exponents, hex, values above 2147483647 and an embedded NUL are rejected. The literal is split
// as "5\0" "7" so the 7 is not read into an octal escape \07, which gives the three characters 5,
// NUL, 7.
INSTANTIATE_TEST_SUITE_P(
    Fields, IntegerArguments,
    testing::Values(IntegerCase{"12", true, 12}, IntegerCase{"  12", true, 12},
                    IntegerCase{"+7", true, 7}, IntegerCase{"-3", true, -3},
                    IntegerCase{"007", true, 7},
                    IntegerCase{"2147483647", true, 2147483647},
                    IntegerCase{"12 ", false, 0}, IntegerCase{"", false, 0},
                    IntegerCase{" ", false, 0}, IntegerCase{"+", false, 0},
                    IntegerCase{"1.5", false, 0}, IntegerCase{"1e3", false, 0},
                    IntegerCase{"0x10", false, 0},
                    IntegerCase{"abc", false, 0},
                    IntegerCase{"2147483648", false, 0},
                    IntegerCase{"99999999999999999999", false, 0},
                    IntegerCase{std::string("5\0" "7", 3), false, 0}));

// Each case gives a field, whether readRealArgument accepts it, and the value it must store.
struct RealCase {
  std::string field;
  bool valid;
  double value;
};

void PrintTo(const RealCase& c, std::ostream* out) {
  *out << testing::PrintToString(c.field);
}

class RealArguments : public testing::TestWithParam<RealCase> {};

TEST_P(RealArguments, FollowTheNumberRules) {
  // As with integers, the sentinel shows that a rejected field leaves the value unchanged.
  double value = -12345;
  EXPECT_EQ(readRealArgument(GetParam().field, value), GetParam().valid);
  EXPECT_EQ(value, GetParam().valid ? GetParam().value : -12345);
}

// Bare fractions like ".5" and "5." and signed exponents are accepted. A lone dot, sign or
// exponent marker, trailing text or blanks, a decimal comma, inf, nan, hex floats and overflow to
// infinity ("1e999") are rejected.
INSTANTIATE_TEST_SUITE_P(
    Fields, RealArguments,
    testing::Values(RealCase{"0.1", true, 0.1}, RealCase{" 3", true, 3},
                    RealCase{"-2.5E+2", true, -250}, RealCase{"1e-3", true, 1e-3},
                    RealCase{".5", true, 0.5}, RealCase{"5.", true, 5},
                    RealCase{"+7", true, 7}, RealCase{"", false, 0},
                    RealCase{".", false, 0}, RealCase{"-", false, 0},
                    RealCase{"1e", false, 0}, RealCase{"1e+", false, 0},
                    RealCase{"1.0x", false, 0}, RealCase{"1,5", false, 0},
                    RealCase{"0.1 ", false, 0}, RealCase{"inf", false, 0},
                    RealCase{"nan", false, 0}, RealCase{"0x1p3", false, 0},
                    RealCase{"1e999", false, 0}));

TEST(CommandFancy, DropsTheEndsAndShowsBarsAsBlanks) {
  // The leading "@" and the line end are dropped and each "|" becomes a blank. This is the form in
  // which the console log shows requests and replies.
  EXPECT_EQ(makeCommandFancy("@RUN|par.txt|out.txt\n"), "RUN par.txt out.txt");
  EXPECT_EQ(makeCommandFancy("@RUN completed.\n"), "RUN completed.");
  EXPECT_EQ(makeCommandFancy("\n"), "");
  EXPECT_EQ(makeCommandFancy(""), "");
  // With only "@" and a newline nothing is left.
  EXPECT_EQ(makeCommandFancy("@\n"), "");
}

TEST(RefusalReplies, AreTheNotUnderstoodAndNotValidReplies) {
  // Refusals are the not-understood reply and the "not valid for" reply for any command name.
  // Completed and result replies are not refusals.
  EXPECT_TRUE(isRefusalReply(notUnderstood("@X")));
  EXPECT_TRUE(isRefusalReply(kRunNotValid));
  EXPECT_TRUE(isRefusalReply("@Model layout is not valid for MCMC_HAARIO.\n"));
  EXPECT_FALSE(isRefusalReply("@RUN completed.\n"));
  EXPECT_FALSE(isRefusalReply("@HELP completed.\n"));
  EXPECT_FALSE(isRefusalReply("@EVAL returned 0\n"));
}

}  // namespace

namespace {

// A name is refused when it is absolute or when any path component is exactly "..". Dots inside a
// component, as in "a..b", "..x" or "x..", are allowed. The empty component in "sub//../../x" does
// not hide the ".." that follows.
TEST(ServedFileNames, RefuseAbsoluteNamesAndParentComponents) {
  const struct {
    const char* name;
    bool served;
  } cases[] = {
      {"out.txt", true},        {"sub/out.txt", true},
      {"./out.txt", true},      {"a..b", true},
      {"..x/out.txt", true},    {"sub/x..", true},
      {"..", false},            {"../out.txt", false},
      {"sub/../../x", false},   {"sub/..", false},
      {"/tmp/out.txt", false},  {"/", false},
      {"sub//../../x", false},
  };
  for (const auto& c : cases) {
    // Streaming the name makes a failing case identify itself.
    EXPECT_EQ(isServedFileName(c.name), c.served) << c.name;
  }
}

// While clients are served a refused name stops the command before it
// reads anything; offline the same request runs.
TEST(ServedFileNames, AreCheckedOnlyWhileServing) {
  // No layout may be loaded; otherwise SAMPLE_HIST would read the layout's parameters instead of
  // failing early.
  ASSERT_EQ(setup, nullptr);
  const std::string request = "@SAMPLE_HIST|/nonexistent/s.txt|h.txt|0\n";
  std::string printed;
  // The serving flag is on only for this one request and is turned off before any expectation can
  // fail. The offline request below, and later tests, therefore run unchecked.
  setServingClients(true);
  const QovCommandOutcome served = qovRunRequest(request, &printed);
  setServingClients(false);
  // While serving, a refused file name produces the same reply as a malformed request, with status
  // kRefused, and the reason goes only to the console.
  EXPECT_EQ(served.reply,
            notUnderstood("@SAMPLE_HIST|/nonexistent/s.txt|h.txt|0"));
  EXPECT_EQ(served.status, QovCommandStatus::kRefused);
  EXPECT_EQ(printed,
            "[Error]: The file name \"/nonexistent/s.txt\" is refused: "
            "clients may only name files inside the working directory.\n");

  // printed is reused here, so the offline expectations see only this request's output. The
  // command now runs, fails to open the file and reports kFailed.
  const QovCommandOutcome offline = qovRunRequest(request, &printed);
  EXPECT_EQ(offline.reply,
            "@SAMPLE_HIST failed: failed to open data file "
            "\"/nonexistent/s.txt\": No such file or directory.\n");
  EXPECT_EQ(offline.status, QovCommandStatus::kFailed);
  EXPECT_NE(printed.find("Failed to load sample data"), std::string::npos)
      << printed;
}

// kDone means the command did its job, kRefused means it never ran (unknown name, unmatched help
// topic, RUN without a layout, invalid burn-in), and kFailed means it ran but failed.
TEST(CommandStatus, TellsDoneRefusedAndFailedApart) {
  ASSERT_EQ(setup, nullptr);
  std::string printed;
  const struct {
    const char* request;
    QovCommandStatus status;
  } cases[] = {
      {"@HELP|ru\n", QovCommandStatus::kDone},
      {"@HELP|zz\n", QovCommandStatus::kRefused},
      {"@NOPE\n", QovCommandStatus::kRefused},
      {"@RUN|out.txt\n", QovCommandStatus::kRefused},
      {"@SAMPLE_HIST|s.txt|h.txt|-1\n", QovCommandStatus::kRefused},
      {"@INFO|nosuch\n", QovCommandStatus::kFailed},
      {"@RUN_SAMPLE|s.txt|out.txt\n", QovCommandStatus::kFailed},
  };
  for (const auto& c : cases) {
    // The request is streamed so that a failing row names itself; printed is only collected.
    EXPECT_EQ(qovRunRequest(c.request, &printed).status, c.status)
        << c.request;
  }
}

}  // namespace
