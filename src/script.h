// External scripts: an outside command run before or after a model run,
// exchanging the data table and the parameters with the system via files.
#ifndef QOV_SCRIPT_H_
#define QOV_SCRIPT_H_

#include <cstdint>
#include <string>
#include <vector>

class QovDataTable;
class QovParameterManager;

// A plain value: copied member by member, kept in vectors sorted by order.
// execute() writes the table to inputTable and the parameters to
// inputParams, runs command through the shell and reads the table back from
// outputTable.
class QovScript {
 public:
  // Values of status besides the command's exit code. -6 to -1 name the
  // first missing setting: no table, no parameter manager, empty command,
  // inputTable, outputTable, inputParams.
  static constexpr int kNeverRun = -9;
  // The command was not run: an exchange file could not be written, or no
  // shell could be started.
  static constexpr int kNotRun = -7;
  // The command returned 0 but its output table could not be read.
  static constexpr int kNotReadBack = -8;
  // The command stopped (a read of the terminal from the background, a stop
  // signal) and was ended with the processes of its group.
  static constexpr int kStopped = -10;
  // The shell's exit code for a command ended by a signal: this + its
  // number.
  static constexpr int kSignalled = 128;

  QovScript();

  // True when the command ran, returned 0 and its table was read back. The
  // table is then left without a current row. With report, a failure is
  // reported (qovPrintError), a failed command's before its table is read
  // back.
  bool execute(bool report = false);

  // Orders compare as unsigned numbers, so a negative order from the layout
  // runs after all others.
  bool operator<(const QovScript& other) const { return order < other.order; }

  std::string command;
  std::string inputTable;
  std::string outputTable;
  std::string inputParams;
  std::uint32_t order;
  int status;
  // The signal that ended (status kSignalled + it) or stopped the command;
  // 0 for none, or for a stop of a process of its group other than its
  // shell.
  int signal;
  QovDataTable* dataTable;             // not owned
  QovParameterManager* paramManager;  // not owned
  bool tabDelimitedParameters;

 private:
  int missingSetting() const;
  bool writeExchangeFiles() const;
  int runCommand();
};

// Runs every script in order, also after one has failed, reporting each
// failure with its cause (its exit code, the signal that ended or stopped
// it); false if any failed.
bool runScripts(std::vector<QovScript>& scripts);

#endif  // QOV_SCRIPT_H_
