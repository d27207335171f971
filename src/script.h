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

  QovScript();

  // True when the command ran, returned 0 and its table was read back. The
  // table is then left without a current row.
  bool execute();

  // Orders compare as unsigned numbers, so a negative order from the layout
  // runs after all others.
  bool operator<(const QovScript& other) const { return order < other.order; }

  std::string command;
  std::string inputTable;
  std::string outputTable;
  std::string inputParams;
  std::uint32_t order;
  int status;
  QovDataTable* dataTable;             // not owned
  QovParameterManager* paramManager;  // not owned
  bool tabDelimitedParameters;

 private:
  int missingSetting() const;
  bool writeExchangeFiles() const;
  int runCommand() const;
};

// Runs every script in order, also after one has failed, reporting each
// failure; false if any failed.
bool runScripts(std::vector<QovScript>& scripts);

#endif  // QOV_SCRIPT_H_
