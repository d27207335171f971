// RUN on small layouts: every run starts from the initial values, a refused
// run writes no results, parameter files are loaded first, and a failed run
// reports where and why.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "datatable.h"
#include "layout_test_support.h"
#include "model.h"
#include "server.h"
#include "setup.h"

namespace {

// amount' = inflow, with inflow 2 from the data and amount starting at 5:
// amount(t) = 5 + 2 t, which the integrator meets exactly.
std::string linearLayout(bool withParameters) {
  return qovLayoutText(
      "<model type=\"qovtest_model\" id=\"vessel\"/>\n"
      "<data src=\"data.txt\" timecol=\"time\"/>\n" +
      std::string(withParameters
                      ? "<parameters><parameter name=\"mark\" value=\"1\"/>"
                        "</parameters>\n"
                      : "") +
      "<connection sourcedata=\"inflow\" destobj=\"vessel\" "
      "destport=\"inflow\"/>\n"
      "<connection sourceobj=\"vessel\" sourceport=\"amount\" "
      "destdata=\"amount\"/>\n"
      "<initials><initial variable=\"amount\" value=\"5\"/></initials>\n");
}

// One row per time; amount holds -1 until a run fills it.
std::string linearData(const std::vector<double>& times) {
  std::string text = "time\tinflow\tamount\n";
  for (const double t : times) text += std::to_string(t) + "\t2\t-1\n";
  return text;
}

// Parent in the water of a one-layer sediment model without exchange:
// Pw' = -kwpm Pw, Pw(0) = 100.
std::string decayLayout(const std::string& theta) {
  return qovLayoutText(
      "<model type=\"oecd_308_A\" id=\"vessel\"/>\n"
      "<data src=\"data.txt\" timecol=\"time\"/>\n"
      "<parameters>\n"
      "<parameter name=\"kwpm\" value=\"0.5\"/>\n"
      "<parameter name=\"kspm\" value=\"1\"/>\n"
      "<parameter name=\"kspn\" value=\"1\"/>\n"
      "<parameter name=\"ksmn\" value=\"1\"/>\n"
      "<parameter name=\"kwmc\" value=\"1\"/>\n"
      "<parameter name=\"ksmc\" value=\"1\"/>\n"
      "<parameter name=\"Koc\" value=\"1\"/>\n"
      "<parameter name=\"dKoc\" value=\"1\"/>\n"
      "<parameter name=\"focsed\" value=\"1\"/>\n"
      "<parameter name=\"D_p\" value=\"0\"/>\n"
      "<parameter name=\"D_m\" value=\"0\"/>\n"
      "<parameter name=\"theta\" value=\"" + theta + "\"/>\n"
      "<parameter name=\"Zwc\" value=\"1\"/>\n"
      "<parameter name=\"Zs\" value=\"1\"/>\n"
      "</parameters>\n"
      "<connection sourceobj=\"vessel\" sourceport=\"Pw\" destdata=\"Pw\"/>\n"
      "<initials><initial variable=\"Pw\" value=\"100\"/></initials>\n");
}

class RunCommand : public QovInterpreterTest {
 protected:
  void load(const std::string& layoutText, const std::string& dataText) {
    loadFiles(layoutText, dataText);
  }

  // A script on the layout's table and parameters with the command.
  QovScript script(const std::string& command) const {
    QovScript script;
    script.command = command;
    script.inputTable = "script_in.txt";
    script.outputTable = "script_out.txt";
    script.inputParams = "script_par.txt";
    script.dataTable = layout->data.get();
    script.paramManager = layout->parameters.get();
    return script;
  }

  static std::vector<double> column(const std::string& file,
                                    const std::string& name) {
    QovDataTable table(file);
    const std::vector<double>* values = table.vectorForColumn(name);
    return values != nullptr ? *values : std::vector<double>();
  }
};

struct StartCase {
  std::vector<double> times;
  std::vector<double> amount;
};

void PrintTo(const StartCase& c, std::ostream* out) {
  *out << "times " << testing::PrintToString(c.times);
}

class RunStart : public RunCommand,
                 public testing::WithParamInterface<StartCase> {};

// Row 0 is the start and is never filled; every run, not just the first,
// starts from amount 5, also when the first interval has no length.
TEST_P(RunStart, EveryRunStartsFromTheInitialValues) {
  load(linearLayout(true), linearData(GetParam().times));
  ASSERT_EQ(layout->validity(), QovModelLayout::kRunnable);
  for (const char* out : {"first.txt", "second.txt"}) {
    EXPECT_EQ(request(std::string("@RUN|") + out + "\n"), "@RUN completed.\n");
    const std::vector<double> amount = column(out, "amount");
    ASSERT_EQ(amount.size(), GetParam().amount.size()) << out;
    for (size_t i = 0; i < amount.size(); ++i) {
      EXPECT_NEAR(amount[i], GetParam().amount[i], 1e-6) << out << " row " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, RunStart,
    testing::Values(
        StartCase{{0, 0, 0, 1, 3}, {-1, 5, 5, 7, 11}},
        StartCase{{0, 1, 3}, {-1, 7, 11}},
        StartCase{{2, 2, 4}, {-1, 5, 9}},
        StartCase{{0}, {-1}}));

TEST_F(RunCommand, LoadsTheParameterFileBeforeTheRun) {
  load(decayLayout("0.5"), "time\tPw\n0\t0\n0\t0\n1\t0\n2\t0\n");
  directory.write("par.txt", "kwpm:1\n");
  EXPECT_EQ(request("@RUN|par.txt|out.txt\n"), "@RUN completed.\n");
  const std::vector<double> pw = column("out.txt", "Pw");
  ASSERT_EQ(pw.size(), 4u);
  EXPECT_NEAR(pw[1], 100.0, 1e-9);
  EXPECT_NEAR(pw[2], 100.0 * std::exp(-1.0), 0.05);
  EXPECT_NEAR(pw[3], 100.0 * std::exp(-2.0), 0.05);
}

TEST_F(RunCommand, LayoutNotValidForRunWritesNothing) {
  load(linearLayout(false), linearData({0, 1}));
  EXPECT_EQ(request("@RUN|out.txt\n"), "@Model layout is not valid for RUN.\n");
  EXPECT_FALSE(QovLayoutDirectory::exists("out.txt"));
}

TEST_F(RunCommand, FailedModelCheckWritesNothingAndSaysWhy) {
  load(linearLayout(true), linearData({0, 1}));
  QovDefectiveModel defective;
  layout->models.push_back(&defective);
  const std::string reply = request("@RUN|out.txt\n");
  layout->models.pop_back();
  EXPECT_EQ(reply,
            "@RUN failed: qovtest_defective changes the value in input "
            "container inflow.\n");
  EXPECT_FALSE(QovLayoutDirectory::exists("out.txt"));
  EXPECT_NE(printed.find("Verification failed.\n"
                         "[Error]: Model layout contains defects.\n"),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("\"out.txt\" was not written"), std::string::npos)
      << printed;
}

// A porosity of 1.5 makes the sediment model refuse its parameters, so
// every step fails. The run leaves the output alone and writes its table
// beside it, with NaN in the model's column from the first failed row on,
// and names the model once.
TEST_F(RunCommand, FailedStepsAreReportedOnceWithTheirFirstPlace) {
  load(decayLayout("1.5"), "time\tPw\n2\t7\n3\t0\n5\t0\n");
  EXPECT_EQ(request("@RUN|out.txt\n"),
            "@RUN failed: Model vessel (oecd_308_A) refused its parameters at "
            "row #1.\n");
  EXPECT_FALSE(QovLayoutDirectory::exists("out.txt"));
  const std::string report =
      "[Warning]: Model vessel (oecd_308_A) refused its parameters: D_m=0, "
      "D_p=0, Koc=1, Zs=1, Zwc=1, dKoc=1, focsed=1, ksmc=1, ksmn=1, kspm=1, "
      "kspn=1, kwmc=1, kwpm=0.5, theta=1.5.\n"
      "kwpm=0.5  kspm=1  kspn=1  ksmn=1  kwmc=1  ksmc=1  Koc=1  dKoc=1  "
      "focsed=1  D_p=0  D_m=0  theta=1.5  Zwc=1  Zs=1  \n"
      "*** Models causing this error ***\n"
      "\tvessel (oecd_308_A)\n"
      "*** Error location ***\n"
      "\trow: #1\n"
      "\tstarting time coordinate: 2.000000\n"
      "[Error]: Model vessel (oecd_308_A) refused its parameters at row #1.\n"
      "[Warning]: The run failed, so \"out.txt\" was not written; its table "
      "is in \"out.txt.failed\".\n";
  EXPECT_NE(printed.find(report), std::string::npos) << printed;
  EXPECT_EQ(printed.find("minimal stepsize"), std::string::npos) << printed;
  const std::vector<double> pw = column("out.txt.failed", "Pw");
  ASSERT_EQ(pw.size(), 3u);
  EXPECT_EQ(pw[0], 7.0);
  EXPECT_TRUE(std::isnan(pw[1]));
  EXPECT_TRUE(std::isnan(pw[2]));
}

// Told as EVAL tells it: no step failed, so no step size and no place.
// The script's failure is the cause, not the table it did not leave.
TEST_F(RunCommand, FailedScriptWithoutFailedStepReportsNoPlace) {
  load(linearLayout(true), linearData({0, 1}));
  layout->postScripts.push_back(script("exit 3"));
  EXPECT_EQ(request("@RUN|out.txt\n"),
            "@RUN failed: Script \"exit 3\" failed to run correctly (return "
            "code=3).\n");
  const std::string report =
      "[Error]: Script \"exit 3\" failed to run correctly (return code=3).\n"
      "[Error]: failed to open data file \"script_out.txt\": No such file "
      "or directory.\n"
      "[Warning]: At least one of the scripts did not execute properly.\n";
  EXPECT_NE(printed.find(report), std::string::npos) << printed;
  EXPECT_NEAR(column("out.txt.failed", "amount").at(1), 7.0, 1e-6);
}

// A run that takes no step (the script leaves one row) reports no models of
// the run before it.
TEST_F(RunCommand, FailuresOfAnEarlierRunAreNotReportedAgain) {
  load(decayLayout("1.5"), "time\tPw\n2\t0\n3\t0\n");
  request("@RUN|out.txt\n");
  ASSERT_NE(printed.find("\tvessel (oecd_308_A)\n"), std::string::npos);
  layout->preScripts.push_back(script(
      "printf 'time\\tPw\\n2\\t0\\n' > script_out.txt; exit 3"));
  request("@RUN|out.txt\n");
  EXPECT_NE(printed.find("[Warning]: At least one of the scripts did not "
                         "execute properly.\n"),
            std::string::npos)
      << printed;
  EXPECT_EQ(printed.find("vessel"), std::string::npos) << printed;
}

// The pre-run script runs before the table moves to its first row, so the
// run steps through the table as the script left it: inflow 4 and a third
// row. amount(t) = 5 + 4 t.
TEST_F(RunCommand, RunStepsThroughTheTableThePreRunScriptLeft) {
  load(linearLayout(true), linearData({0, 1}));
  layout->preScripts.push_back(
      script("printf 'time\\tinflow\\tamount\\n0\\t4\\t-1\\n1\\t4\\t-1\\n"
             "3\\t4\\t-1\\n' > script_out.txt"));
  EXPECT_EQ(request("@RUN|out.txt\n"), "@RUN completed.\n");
  EXPECT_EQ(printed.find("[Error]"), std::string::npos) << printed;
  const std::vector<double> amount = column("out.txt", "amount");
  ASSERT_EQ(amount.size(), 3u);
  EXPECT_EQ(amount[0], -1.0);
  EXPECT_NEAR(amount[1], 9.0, 1e-6);
  EXPECT_NEAR(amount[2], 17.0, 1e-6);
}

}  // namespace
