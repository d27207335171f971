// Running external scripts through the shell.
#include "script.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "datatable.h"
#include "errorlog.h"
#include "model.h"

QovScript::QovScript()
    : command("echo Hello World!"),
      inputTable("_data.dat"),
      outputTable("_data.dat"),
      inputParams("_pars.dat"),
      order(999),
      status(kNeverRun),
      dataTable(nullptr),
      paramManager(nullptr),
      tabDelimitedParameters(false) {}

// The status of the first missing setting, 0 when all are there.
int QovScript::missingSetting() const {
  if (dataTable == nullptr) return -6;
  if (paramManager == nullptr) return -5;
  if (command.empty()) return -4;
  if (inputTable.empty()) return -3;
  if (outputTable.empty()) return -2;
  if (inputParams.empty()) return -1;
  return 0;
}

bool QovScript::writeExchangeFiles() const {
  return dataTable->writeToFile(inputTable) &&
         paramManager->saveToFile(inputParams, tabDelimitedParameters);
}

// Runs the command and gives its exit code; a command ended by a signal
// gives 128 + the signal number, as the shell reports it.
int QovScript::runCommand() const {
  // Our buffered messages must come out before the command's own.
  std::cout.flush();
  std::fflush(stdout);
  const int result = std::system(command.c_str());
  if (result == -1) return kNotRun;
  if (WIFEXITED(result)) return WEXITSTATUS(result);
  if (WIFSIGNALED(result)) return 128 + WTERMSIG(result);
  return kNotRun;
}

bool QovScript::execute() {
  status = missingSetting();
  if (status != 0) return false;
  if (!writeExchangeFiles()) {
    status = kNotRun;
    return false;
  }
  status = runCommand();
  // Read back whatever the command returned: it may have left a partial
  // result the caller wants to see.
  if (!dataTable->reloadFromFile(outputTable)) {
    if (status == 0) status = kNotReadBack;
    return false;
  }
  return status == 0;
}

bool runScripts(std::vector<QovScript>& scripts) {
  bool allRan = true;
  for (QovScript& script : scripts) {
    if (script.execute()) continue;
    qovPrintError("Script \"%s\" failed to run correctly (return code=%d).",
                  script.command.c_str(), script.status);
    allRan = false;
  }
  return allRan;
}
