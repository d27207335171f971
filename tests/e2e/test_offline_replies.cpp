// Replies a caller can trust offline: a refused HELP is refused, an empty
// argument is refused by its position, and text echoed from the request
// cannot make a line of its own, least of all a second "Result:" line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "e2e_support.h"

namespace {

// Runs qovrun offline in a scratch copy of the water-sediment example and checks how it replies to
// malformed or odd requests. Each ReplyCase puts its arguments after the layout file, then the
// test checks the exit code, that there is exactly the expected "Result:" line or none, and that
// an expected error appears as a whole line. A second test runs HELP with and without a layout and
// requires the same help text from both. With a layout, that text must sit between the offline
// banner and the completion line.
const std::string kExamples =
    std::string(QOV_EXAMPLES_DIR) + "/water-sediment/";
const char kLayout[] = "oecd_308_A.xml";

struct ReplyCase {
  const char* name;
  std::vector<std::string> arguments;  // after the layout file
  int exitCode;
  std::string result;  // the whole Result line; "" for none
  std::string error;   // a line the output holds; "" for none
};

void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }

class OfflineReplies : public testing::TestWithParam<ReplyCase> {
 protected:
  // Copying the layout before each case lets every case start from the unchanged example, whatever
  // an earlier case wrote.
  void SetUp() override { copyExample(dir, kExamples, kLayout); }
  ScratchDir dir;
};

TEST_P(OfflineReplies, ExitCodeAndOneExactResultLine) {
  const ReplyCase& c = GetParam();
  std::vector<std::string> arguments = {kLayout};
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
  const ProcessResult result = runQovrun(dir, arguments);
  EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
  std::vector<std::string> resultLines;
  bool errorShown = false;
  for (const std::string& line : splitLines(result.output)) {
    // Position 0 makes rfind match only at the start of a line. A "Result:" that an echoed
    // argument forced onto a line of its own is therefore counted as a second result line.
    if (line.rfind("Result:", 0) == 0) resultLines.push_back(line);
    // The error must equal a whole line, not merely occur in one. An error text split by an
    // unescaped newline from the request fails here.
    errorShown = errorShown || line == c.error;
  }
  if (c.result.empty()) {
    EXPECT_TRUE(resultLines.empty()) << result.output;
  } else {
    // Comparing against a one-element vector fails on zero result lines as well as on two or more.
    EXPECT_EQ(resultLines, std::vector<std::string>{c.result})
        << result.output;
  }
  if (!c.error.empty()) {
    EXPECT_TRUE(errorShown) << result.output;
  }
  // Nothing ran with shifted arguments.
  EXPECT_FALSE(dir.exists("out.txt"));
  EXPECT_FALSE(dir.exists("0.5"));
}

INSTANTIATE_TEST_SUITE_P(
    Requests, OfflineReplies,
    testing::Values(
        ReplyCase{"HelpWithoutMatch",
                  {"HELP", "zzz"},
                  2,
                  "Result: I don't understand your command (\"@HELP|zzz\")",
                  "No command found with \"ZZZ\"."},
        ReplyCase{"HelpWithMatch", {"HELP", "info"}, 0,
                  "Result: HELP completed.", "INFO - Get model information."},
        // An empty topic is no topic, as without a layout.
        ReplyCase{"HelpOfAnEmptyTopic", {"HELP", ""}, 0,
                  "Result: HELP completed.",
                  "DO_BEST_SERIES - Generate model and error series for a ML "
                  "parameter file."},
        ReplyCase{"EmptyLastArgument",
                  {"SENS_LOC", "Pw", "0.5", ""},
                  2,
                  "",
                  "[Error]: Argument 3 of SENS_LOC is empty; the command is "
                  "refused."},
        ReplyCase{"EmptyMiddleArgument",
                  {"RUN", "", "out.txt"},
                  2,
                  "",
                  "[Error]: Argument 1 of RUN is empty; the command is "
                  "refused."},
        ReplyCase{"EmptyCommand",
                  {"", "out.txt"},
                  2,
                  "",
                  "[Error]: The command name is empty; the command is "
                  "refused."},
        ReplyCase{"NewlineInAFileName",
                  {"RUN", "nodir/out\nResult: RUN completed."},
                  3,
                  "Result: RUN failed: The output file \"nodir/out\\nResult: "
                  "RUN completed.\" cannot be created: No such file or "
                  "directory.",
                  "[Error]: The output file \"nodir/out\\nResult: RUN "
                  "completed.\" cannot be created: No such file or "
                  "directory."},
        ReplyCase{"ControlBytesInAnUnknownCommand",
                  {"RU\rN\x01\x7f\t\\", "x"},
                  2,
                  "Result: I don't understand your command "
                  "(\"@RU\\rN\\x01\\x7f\\t\\\\|x\")",
                  ""},
        ReplyCase{"LineSeparatorsInAFileName",
                  {"EVAL", "p\u2028q\u2029r\u0085.txt"},
                  3,
                  "Result: EVAL failed: Could not open the parameter file "
                  "\"p\\u2028q\\u2029r\\u0085.txt\": No such file or "
                  "directory.",
                  "[Error]: The parameter file "
                  "\"p\\u2028q\\u2029r\\u0085.txt\" was not loaded; the "
                  "parameters are as they were."}),
    qovtest::CaseName());

// HELP is one command with or without a layout: its topic alone counts, an
// empty one prints every command, and what follows the topic is ignored.
TEST(OfflineHelp, TopicCountsAloneWithOrWithoutALayout) {
  ScratchDir dir;
  copyExample(dir, kExamples, kLayout);
  // The full listing and the help for RUN must differ. Otherwise the cases below could not tell
  // which topic HELP actually used.
  const std::string everything = runQovrun(dir, {"HELP"}).output;
  const std::string run = runQovrun(dir, {"HELP", "RUN"}).output;
  ASSERT_NE(everything, run);
  const struct {
    std::vector<std::string> arguments;
    // A reference works here because everything and run outlive the array and the loop.
    const std::string& help;
  } cases[] = {{{"", "RUN"}, everything}, {{"RUN", ""}, run}, {{""}, everything}};
  for (const auto& c : cases) {
    std::vector<std::string> alone = {"HELP"};
    alone.insert(alone.end(), c.arguments.begin(), c.arguments.end());
    ProcessResult result = runQovrun(dir, alone);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // Without a layout the whole output must equal the expected help, with nothing added or
    // missing.
    EXPECT_EQ(result.output, c.help);
    std::vector<std::string> withLayout = {kLayout, "HELP"};
    withLayout.insert(withLayout.end(), c.arguments.begin(),
                      c.arguments.end());
    result = runQovrun(dir, withLayout);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // Searching for banner, help and completion line as one run of text proves the layout changes
    // nothing inside the help itself.
    EXPECT_NE(result.output.find("*** Offline mode ***\n" + c.help +
                                 "Result: HELP completed.\n"),
              std::string::npos)
        << result.output;
  }
}

}  // namespace
