// The commands MCMC and MCMC_HAARIO through the interpreter: argument
// counts, the validity reply, the parameter file loaded before the numbers
// and forgotten when one is refused, the number errors in their order and
// the proposal-matrix flag, which is a number like the others.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "layout_test_support.h"
#include "model.h"
#include "server.h"
#include "setup.h"

namespace {

const char kData[] =
    "time\tinflow\tamount\tobs\n"
    "0\t2\t-1\t6\n"
    "1\t2\t-1\t8.5\n"
    "2\t2\t-1\t9.5\n";

std::string layoutText(const std::string& evaluation) {
  return qovLayoutText(
      "<model type=\"qovtest_model\" id=\"vessel\"/>\n"
      "<data src=\"data.txt\" timecol=\"time\"/>\n"
      "<parameters><parameter name=\"amount@0\" value=\"5\"/></parameters>\n"
      "<connection sourcedata=\"inflow\" destobj=\"vessel\" "
      "destport=\"inflow\"/>\n"
      "<connection sourceobj=\"vessel\" sourceport=\"amount\" "
      "destdata=\"amount\"/>\n" +
      evaluation);
}

const char kEvaluation[] =
    "<evaluation method=\"Normal\"><compare modelled=\"amount\" "
    "measured=\"obs\"/></evaluation>\n";

std::string notUnderstood(const std::string& request) {
  return "@I don't understand your command (\"" + request + "\")\n";
}

const char kCompleted[] = "@MCMC completed.\n";
// A refusal: the reply of the rule, then the rule that was broken.
std::string badCount(const std::string& cause) {
  return "@Iteration count is not a valid number. " + cause + ".\n";
}
std::string badBurnIn(const std::string& cause) {
  return "@Burn-in length is not a valid number. " + cause + ".\n";
}
const char kNotWhole[] = "\" is not a whole number";

class SamplerCommands : public QovInterpreterTest {
 protected:
  void load(const std::string& text) { loadFiles(text, kData); }
};

struct ReplyCase {
  std::string request;
  std::string reply;
  bool ran;  // the sampler started
};

TEST_F(SamplerCommands, RepliesInMatchOrder) {
  load(layoutText(kEvaluation));
  const std::vector<ReplyCase> cases = {
      {"@MCMC|s.txt|1\n", notUnderstood("@MCMC|s.txt|1"), false},
      {"@MCMC|s.txt|1|0|p|1|x\n", notUnderstood("@MCMC|s.txt|1|0|p|1|x"),
       false},
      {"@MCMC_HAARIO|s.txt|1|0|p|1\n",
       notUnderstood("@MCMC_HAARIO|s.txt|1|0|p|1"), false},
      {"@mcmc|s.txt|1|0\n", notUnderstood("@mcmc|s.txt|1|0"), false},
      {"@MCMC|s.txt|1|0\n", kCompleted, true},
      {"@MCMC_HAARIO|s.txt|1|0\n", kCompleted, true},
      {"@MCMC|s.txt| 2|0\n", kCompleted, true},
      // The count is tested first.
      {"@MCMC|s.txt|0|-1\n",
       badCount("The iteration count must be at least 1; 0 was given"), false},
      {"@MCMC|s.txt|abc|0\n", badCount("\"abc" + std::string(kNotWhole)),
       false},
      {"@MCMC|s.txt|1.5|0\n", badCount("\"1.5" + std::string(kNotWhole)),
       false},
      {"@MCMC|s.txt|3x|0\n", badCount("\"3x" + std::string(kNotWhole)),
       false},
      {"@MCMC|s.txt|99999999999|0\n",
       badCount("\"99999999999\" lies outside the whole numbers from "
                "-2147483648 to 2147483647"),
       false},
      {"@MCMC|s.txt|1|-1\n",
       badBurnIn("The burn-in length must be at least 0; -1 was given"),
       false},
      {"@MCMC|s.txt|1|x\n", badBurnIn("\"x" + std::string(kNotWhole)),
       false},
      {"@MCMC|s.txt|2|2\n",
       badBurnIn("The burn-in of 2 rows is not below the 2 rows of the "
                 "sample: no row would follow it"),
       false},
      {"@MCMC_HAARIO|s.txt|-3|0\n",
       badCount("The iteration count must be at least 1; -3 was given"),
       false},
      {"@MCMC_HAARIO|s.txt|1|0.5\n",
       badBurnIn("\"0.5" + std::string(kNotWhole)), false},
      {"@MCMC_HAARIO|s.txt|3|7\n",
       badBurnIn("The burn-in of 7 rows is not below the 3 rows of the "
                 "sample: no row would follow it"),
       false},
      // A field that would break the reply's line is escaped.
      {"@MCMC|s.txt|4\x01|1\n", badCount("\"4\\x01" + std::string(kNotWhole)),
       false},
  };
  for (const ReplyCase& c : cases) {
    EXPECT_EQ(request(c.request), c.reply) << c.request;
    EXPECT_EQ(printed.find("Monte Carlo experiment") != std::string::npos,
              c.ran)
        << c.request;
  }
}

TEST_F(SamplerCommands, RunnableLayoutIsNotValidForSampling) {
  load(layoutText(""));
  ASSERT_EQ(layout->validity(), QovModelLayout::kRunnable);
  EXPECT_EQ(request("@MCMC|s.txt|1|0\n"),
            "@Model layout is not valid for MCMC.\n");
  EXPECT_EQ(request("@MCMC_HAARIO|s.txt|1|0|p.txt\n"),
            "@Model layout is not valid for MCMC_HAARIO.\n");
  EXPECT_EQ(printed, "");
  EXPECT_FALSE(QovLayoutDirectory::exists("s.txt"));
}

// The parameter file is loaded before the numbers are read; when a number
// is refused, it is forgotten again, the name it added to the manager too.
TEST_F(SamplerCommands, RefusedNumberForgetsTheParameterFile) {
  load(layoutText(kEvaluation));
  QovLayoutDirectory::write("par.txt", "amount@0: 7\nmark: 3\n");
  EXPECT_EQ(request("@MCMC|s.txt|100|-1|par.txt\n"),
            badBurnIn("The burn-in length must be at least 0; -1 was given"));
  EXPECT_NE(printed.find("par.txt:2: mark is not a parameter of the layout"),
            std::string::npos)
      << printed;
  EXPECT_EQ(layout->parameters->plainValues(), std::vector<double>{5.0});
  EXPECT_EQ(layout->parameters->namesForPlainValues(),
            std::vector<std::string>{"amount@0"});

  EXPECT_EQ(request("@MCMC_HAARIO|s.txt|0|0|par.txt\n"),
            badCount("The iteration count must be at least 1; 0 was given"));
  EXPECT_EQ(layout->parameters->plainValues(), std::vector<double>{5.0});
  EXPECT_FALSE(QovLayoutDirectory::exists("s.txt"));
}

// A whole number in strtol's automatic base, not 0 for the matrix; a field
// that is not wholly a number is refused, not read as 0 or as its digits.
TEST_F(SamplerCommands, ProposalFlagIsAWholeNumberNotZero) {
  load(layoutText(kEvaluation));
  QovLayoutDirectory::write("par.txt", "amount@0: 5\n");
  enum Outcome { kImported, kNotImported, kRefused };
  const std::vector<std::pair<std::string, Outcome>> flags = {
      {"0x1", kImported},  {"1", kImported},     {"010", kImported},
      {"-1", kImported},   {"0", kNotImported},  {"0x0", kNotImported},
      {"yes", kRefused},   {"2yes", kRefused},   {"1.0", kRefused},
      {"true", kRefused},  {"99999999999999999999", kRefused}};
  for (const auto& flag : flags) {
    QovLayoutDirectory::write("_proposal_matrix.txt", "1\n1\n0.25\t\n");
    const std::string reply =
        request("@MCMC|s.txt|1|0|par.txt|" + flag.first + "\n");
    if (flag.second == kRefused) {
      EXPECT_EQ(reply, "@Proposal flag is not a valid number. \"" +
                           flag.first +
                           "\" is not a whole number: 1 loads the proposal "
                           "matrix, 0 does not.\n");
      continue;
    }
    EXPECT_EQ(reply, kCompleted) << flag.first;
    EXPECT_EQ(printed.find("*** Using imported proposal matrix ***") !=
                  std::string::npos,
              flag.second == kImported)
        << flag.first;
  }
  // Without the flag the matrix is not read.
  QovLayoutDirectory::write("_proposal_matrix.txt", "1\n1\n0.25\t\n");
  request("@MCMC|s.txt|1|0|par.txt\n");
  EXPECT_EQ(printed.find("imported"), std::string::npos);
}

}  // namespace
