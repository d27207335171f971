// External scripts: exchange files, the command's exit status, reading the
// table back, missing settings and the order of scripts.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "datatable.h"
#include "model.h"
#include "script.h"
#include "temporary_directory.h"

namespace {

// Every test works in a directory of its own with a table of the columns
// t (time), a and b and the parameters alpha = 2 and k = 0.5.
class ScriptRuns : public testing::Test {
 protected:
  // Tests for QovScript, run against a fixture table (columns t, a, b) and a parameter manager
  // that SetUp fills and script() wires in. As the tests expect it, execute() first checks its
  // settings. It then writes the table to inputTable and the parameters to inputParams, and runs
  // the command through the shell. Finally it reads outputTable back into the same table. The
  // tests cover the status it leaves, with negative codes for a missing setting and the command's
  // exit code or a named constant otherwise, and the messages it prints to stdout. They also cover
  // how a list of scripts sorted by std::sort runs.
  void SetUp() override {
    // The trailing slash lets the helpers build paths by appending a bare file name such as
    // "in.dat".
    dir = directory.path() + "/";
    for (const char* name : {"t", "a", "b"}) table.addColumn(name, true);
    table.addRows(3);
    // The first value has twelve significant digits, so the round trip through the exchange file
    // shows the rounding to nine (1.23456789012 becomes 1.23456789).
    const double a[] = {1.23456789012, 2, 3};
    for (int r = 0; r < 3; ++r) {
      // setValueForColumn takes the value first, then the column, then the row; t gets 0, 1, 2 and
      // b gets 10, 20, 30.
      table.setValueForColumn(r, "t", r);
      table.setValueForColumn(a[r], "a", r);
      table.setValueForColumn(10.0 * (r + 1), "b", r);
    }
    // CommandThatChangesOneColumnChangesOnlyThatColumn checks that t is still the time column
    // after the table is read back.
    table.setTField("t");
    // k is set before alpha, yet the expected parameter files list alpha first.
    manager.initParam("k", 0.5);
    manager.initParam("alpha", 2.0);
  }
  // A script on the fixture's table and parameters with its files in dir.
  QovScript script(const std::string& command) {
    QovScript s;
    s.command = command;
    // All three exchange files live in the test's own directory, so tests cannot see each other's
    // files.
    s.inputTable = dir + "in.dat";
    s.outputTable = dir + "out.dat";
    s.inputParams = dir + "pars.dat";
    // Raw pointers: the fixture owns the table and manager, so they must outlive any script built
    // here.
    s.dataTable = &table;
    s.paramManager = &manager;
    return s;
  }
  static std::string contents(const std::string& p) {
    // Binary mode keeps the bytes as written, so expected file contents are compared exactly.
    std::ifstream in(p, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
  }
  bool exists(const std::string& leaf) const {
    // F_OK only tests whether the path exists, not whether it can be read.
    return access((dir + leaf).c_str(), F_OK) == 0;
  }
  std::vector<double> column(const std::string& name) const {
    // Returns a copy, so later writes to the table do not change a vector already taken for
    // comparison.
    return *table.vectorForColumn(name);
  }

  qovtest::TemporaryDirectory directory{"qov_script"};
  std::string dir;
  QovDataTable table;
  QovParameterManager manager;
};

TEST_F(ScriptRuns, DefaultScriptRunsInWorkingDirectory) {
  // getcwd with a null buffer allocates the string, which is freed after the directory is
  // restored.
  char* previous = getcwd(nullptr, 0);
  // The default script's exchange files are relative names, so switching into the test directory
  // keeps _pars.dat and _data.dat out of the real working directory.
  ASSERT_EQ(chdir(dir.c_str()), 0);
  QovScript s;
  EXPECT_EQ(s.command, "echo Hello World!");
  EXPECT_EQ(s.order, 999u);
  EXPECT_EQ(s.status, QovScript::kNeverRun);
  EXPECT_FALSE(s.tabDelimitedParameters);
  s.dataTable = &table;
  s.paramManager = &manager;
  // A current row is set so the last check can show that execute leaves none (-1).
  table.setRow(1);

  testing::internal::CaptureStdout();
  // The expected "before Hello World!\n" needs this text to be flushed before the command's own
  // output reaches stdout.
  printf("before ");  // still buffered when the command starts
  const bool ok = s.execute();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(chdir(previous), 0);
  free(previous);

  EXPECT_TRUE(ok);
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(out, "before Hello World!\n");
  // One "name: value" line per parameter in name order, with values in their shortest form (2,
  // 0.5).
  EXPECT_EQ(contents(dir + "_pars.dat"), "alpha: 2\nk: 0.5\n");
  // A tab-separated header of column names, then one line per row, with a cut to nine significant
  // digits.
  EXPECT_EQ(contents(dir + "_data.dat"),
            "t\ta\tb\n0\t1.23456789\t10\n1\t2\t20\n2\t3\t30\n");
  // Read back at nine significant digits, without a current row.
  EXPECT_EQ(column("a"), (std::vector<double>{1.23456789, 2, 3}));
  EXPECT_EQ(table.currentRow, -1);
}

TEST_F(ScriptRuns, CommandThatChangesOneColumnChangesOnlyThatColumn) {
  // The column storage addresses are taken before the run so the check below can show that reading
  // back refills the same storage.
  std::vector<double*> ports;
  for (const char* name : {"t", "a", "b"})
    ports.push_back(table.portForColumn(name));
  // awk splits and joins on tabs, leaves the header line alone (NR > 1) and doubles the third
  // field, b, on every data line.
  QovScript s = script(
      "awk 'BEGIN { FS = OFS = \"\\t\" } NR > 1 { $3 = $3 * 2 } { print }' " +
      dir + "in.dat > " + dir + "out.dat");
  ASSERT_TRUE(s.execute());
  EXPECT_EQ(column("t"), (std::vector<double>{0, 1, 2}));
  // a changes from 1.23456789012 only through the nine-digit round trip; the command never touched
  // it.
  EXPECT_EQ(column("a"), (std::vector<double>{1.23456789, 2, 3}));
  EXPECT_EQ(column("b"), (std::vector<double>{20, 40, 60}));
  EXPECT_EQ(ports, (std::vector<double*>{table.portForColumn("t"),
                                         table.portForColumn("a"),
                                         table.portForColumn("b")}));
  EXPECT_EQ(table.timeColumn(), "t");
}

struct ExitCase {
  const char* label;
  const char* command;  // %D stands for the script's directory
  int status;
  int signal;  // that ended or stopped the command
};

// Gives each parameterised case its label in failure output instead of a byte dump of the struct.
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.label; }

class ScriptExits : public ScriptRuns,
                    public testing::WithParamInterface<ExitCase> {};

// The output table is always read back; only status 0 is success. A
// command that stops is ended, not waited for.
TEST_P(ScriptExits, StatusIsTheCommandsExitCode) {
  std::string command = GetParam().command;
  // Each %D becomes dir, which ends in '/', so "%Din.dat" becomes the full path of the input
  // table.
  for (size_t at; (at = command.find("%D")) != std::string::npos;)
    command.replace(at, 2, dir);
  QovScript s = script(command);
  const bool ok = s.execute();
  EXPECT_EQ(ok, GetParam().status == 0);
  EXPECT_EQ(s.status, GetParam().status);
  EXPECT_EQ(s.signal, GetParam().signal);
  // sed turns row 0's time from 0 into 5 before any exit or kill, so every case shows the table
  // read back whatever the status.
  EXPECT_EQ(column("t"), (std::vector<double>{5, 1, 2}));
  EXPECT_EQ(table.currentRow, -1);
}

// ExitsWithASignalsStatus exits with 130, the code a shell gives after SIGINT, yet signal stays 0:
// only a real signal is reported. KilledBySignal reports 137 (128 + 9) together with SIGKILL.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptExits,
    testing::Values(
        ExitCase{"Success", "sed 's/^0\t/5\t/' %Din.dat > %Dout.dat", 0, 0},
        ExitCase{"ExitsThree",
                 "sed 's/^0\t/5\t/' %Din.dat > %Dout.dat; exit 3", 3, 0},
        ExitCase{"ExitsWithASignalsStatus",
                 "sed 's/^0\t/5\t/' %Din.dat > %Dout.dat; exit 130", 130,
                 0},
        ExitCase{"KilledBySignal",
                 "sed 's/^0\t/5\t/' %Din.dat > %Dout.dat; kill -9 $$", 137,
                 SIGKILL},
        ExitCase{"StopsItself",
                 "sed 's/^0\t/5\t/' %Din.dat > %Dout.dat; kill -STOP $$",
                 QovScript::kStopped, SIGSTOP}),
    [](const testing::TestParamInfo<ExitCase>& info) {
      return std::string(info.param.label);
    });

struct MissingCase {
  const char* label;
  void (*unset)(QovScript&);
  int status;
};

void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.label; }

class ScriptSettings : public ScriptRuns,
                       public testing::WithParamInterface<MissingCase> {};

TEST_P(ScriptSettings, MissingSettingStopsBeforeAnythingIsWritten) {
  // If the command ever ran it would leave the file "ran" behind, which the last check looks for.
  QovScript s = script("touch " + dir + "ran");
  GetParam().unset(s);
  EXPECT_FALSE(s.execute());
  EXPECT_EQ(s.status, GetParam().status);
  EXPECT_FALSE(exists("in.dat"));
  EXPECT_FALSE(exists("pars.dat"));
  EXPECT_FALSE(exists("ran"));
}

// The codes run from -6 to -1 in checking order: table, manager, command, input table, output
// table, parameter file.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptSettings,
    testing::Values(
        MissingCase{"Table", [](QovScript& s) { s.dataTable = nullptr; }, -6},
        MissingCase{"Manager", [](QovScript& s) { s.paramManager = nullptr; },
                    -5},
        MissingCase{"Command", [](QovScript& s) { s.command.clear(); }, -4},
        MissingCase{"InputTable", [](QovScript& s) { s.inputTable.clear(); },
                    -3},
        MissingCase{"OutputTable", [](QovScript& s) { s.outputTable.clear(); },
                    -2},
        MissingCase{"InputParams", [](QovScript& s) { s.inputParams.clear(); },
                    -1},
        // The first missing setting in the checking order is reported.
        MissingCase{"TableAndCommand",
                    [](QovScript& s) {
                      // The command is cleared as well, but the table is checked first, so the
                      // expected code is the table's -6.
                      s.command.clear();
                      s.dataTable = nullptr;
                    },
                    -6}),
    [](const testing::TestParamInfo<MissingCase>& info) {
      return std::string(info.param.label);
    });

TEST_F(ScriptRuns, UnwritableExchangeFileRunsNothing) {
  struct Case {
    // A member pointer picks which path of the script is broken in each case.
    std::string QovScript::*file;
    std::string message;
  };
  // The parent directory does not exist, so creating the file fails with ENOENT.
  const std::string missing = dir + "no_such_dir/file.dat";
  const std::string reason =
      "[Error]: Could not create \"" + missing +
      "\": No such file or directory.\n";
  const Case cases[] = {
      {&QovScript::inputTable,
       reason + "[Error]: Failed to write data table to \"" + missing +
           "\".\n"},
      {&QovScript::inputParams,
       reason + "[Error]: Could not write the parameter file \"" + missing +
           "\".\n"},
  };
  for (const Case& c : cases) {
    QovScript s = script("touch " + dir + "ran");
    // Assigns the broken path through the member pointer to whichever member the case names.
    s.*c.file = missing;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(s.execute());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
    // kNotRun, unlike the kNeverRun a fresh script has, marks a script that tried but stopped
    // before running its command.
    EXPECT_EQ(s.status, QovScript::kNotRun);
    EXPECT_FALSE(exists("ran"));
  }
}

TEST_F(ScriptRuns, UnreadableOutputTableFails) {
  struct Case {
    const char* command;
    int status;
  };
  // "true" succeeds, so the failed read-back gives kNotReadBack; "exit 3" keeps its exit code 3
  // even though the read-back also fails.
  for (const Case& c : {Case{"true", QovScript::kNotReadBack},
                        Case{"exit 3", 3}}) {
    QovScript s = script(c.command);
    s.outputTable = dir + "never_written.dat";
    testing::internal::CaptureStdout();
    EXPECT_FALSE(s.execute());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[Error]: failed to open data file \"" + s.outputTable +
                  "\": No such file or directory.\n");
    EXPECT_EQ(s.status, c.status);
    // b keeps 10, 20, 30: a failed read-back leaves the table as it was.
    EXPECT_EQ(column("b"), (std::vector<double>{10, 20, 30}));
  }
}

TEST_F(ScriptRuns, ParametersInEitherFileForm) {
  for (bool tab : {false, true}) {
    // cp makes the output table a copy of the input, so execute succeeds and only the parameter
    // file's form differs.
    QovScript s = script("cp " + dir + "in.dat " + dir + "out.dat");
    s.tabDelimitedParameters = tab;
    ASSERT_TRUE(s.execute());
    EXPECT_EQ(contents(s.inputParams),
              tab ? "alpha\t2\nk\t0.5\n" : "alpha: 2\nk: 0.5\n");
  }
}

TEST_F(ScriptRuns, SortedScriptsRunNegativeOrdersLast) {
  const std::string log = dir + "log";
  std::vector<QovScript> scripts;
  for (int order : {5, -1, 20}) {
    QovScript s = script("echo " + std::to_string(order) + " >> " + log +
                         "; cp " + dir + "in.dat " + dir + "out.dat");
    // The layout stores its integer order as the unsigned order.
    s.order = static_cast<std::uint32_t>(order);
    scripts.push_back(s);
  }
  std::sort(scripts.begin(), scripts.end());
  // Each command appends its order to the log, so the log records the order in which the scripts
  // ran.
  for (QovScript& s : scripts) EXPECT_TRUE(s.execute());
  EXPECT_EQ(contents(log), "5\n20\n-1\n");
}

}  // namespace
