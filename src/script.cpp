// Running external scripts through the shell.
#include "script.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "datatable.h"
#include "errorlog.h"
#include "model.h"
#include "stophandler.h"

namespace {

// The shell's exit code for a command ended by a signal: this + its number.
const int kSignalled = 128;

}  // namespace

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

// Runs the command through the shell, as system() does, but in a child
// that stopping the program ends, and gives its exit code. A command ended
// by a signal gives 128 + the signal number, as the shell reports it. One
// ended by a stop signal stops the program as that signal would, whether
// the shell itself was ended or reports its command's end so.
int QovScript::runCommand() const {
  // Our buffered messages must come out before the command's own.
  std::cout.flush();
  std::fflush(stdout);
  const pid_t child = startChild();
  if (child < 0) return kNotRun;
  if (child == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  const int result = waitChild(child);
  int code = kNotRun;
  if (WIFEXITED(result)) code = WEXITSTATUS(result);
  if (WIFSIGNALED(result)) code = kSignalled + WTERMSIG(result);
  if (code > kSignalled) stopAsSignalled(code - kSignalled);
  return code;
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
