// Running external scripts through the shell.
#include "script.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "childprocess.h"
#include "datatable.h"
#include "errorlog.h"
#include "model.h"

namespace {

// "SIGTERM (15)"; the number alone for a signal without a name.
std::string signalName(int signal) {
  const char* abbreviation = sigabbrev_np(signal);
  const std::string number = std::to_string(signal);
  if (abbreviation == nullptr) return number;
  return std::string("SIG") + abbreviation + " (" + number + ")";
}

void reportFailure(const QovScript& script) {
  const char* command = script.command.c_str();
  if (script.status == QovScript::kStopped && script.signal != 0) {
    qovPrintError("Script \"%s\" failed to run correctly: it was stopped "
                  "by %s, so it was ended with the processes of its group.",
                  command, signalName(script.signal).c_str());
  } else if (script.status == QovScript::kStopped) {
    qovPrintError("Script \"%s\" failed to run correctly: a process of "
                  "its group was stopped, so it was ended with them all.",
                  command);
  } else if (script.signal != 0) {
    qovPrintError("Script \"%s\" failed to run correctly: it was ended by "
                  "%s.",
                  command, signalName(script.signal).c_str());
  } else {
    qovPrintError("Script \"%s\" failed to run correctly (return code=%d).",
                  command, script.status);
  }
}

}  // namespace

QovScript::QovScript()
    : command("echo Hello World!"),
      inputTable("_data.dat"),
      outputTable("_data.dat"),
      inputParams("_pars.dat"),
      order(999),
      status(kNeverRun),
      signal(0),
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
// that stopping the program ends and that has the terminal while it runs,
// and gives its exit code (kSignalled + the signal for a command a signal
// ended, kStopped for one that stopped).
int QovScript::runCommand() {
  // Our buffered messages must come out before the command's own.
  std::cout.flush();
  std::fflush(stdout);
  const pid_t child = startChild(QovTerminal::kHandOver);
  if (child < 0) return kNotRun;
  if (child == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  const int result = waitChild(child);
  if (WIFSTOPPED(result)) {
    signal = WSTOPSIG(result);
    return kStopped;
  }
  if (WIFSIGNALED(result)) {
    signal = WTERMSIG(result);
    return kSignalled + signal;
  }
  if (WIFEXITED(result)) return WEXITSTATUS(result);
  return kNotRun;
}

bool QovScript::execute(bool report) {
  signal = 0;
  status = missingSetting();
  if (status == 0 && !writeExchangeFiles()) status = kNotRun;
  if (status != 0) {
    if (report) reportFailure(*this);
    return false;
  }
  status = runCommand();
  // Told before the table is read back, whose own error would follow
  // from this one.
  if (status != 0 && report) reportFailure(*this);
  // Read back whatever the command returned: it may have left a partial
  // result the caller wants to see.
  if (!dataTable->reloadFromFile(outputTable)) {
    if (status != 0) return false;
    status = kNotReadBack;
    if (report) reportFailure(*this);
    return false;
  }
  return status == 0;
}

bool runScripts(std::vector<QovScript>& scripts) {
  bool allRan = true;
  for (QovScript& script : scripts) {
    if (!script.execute(true)) allRan = false;
  }
  return allRan;
}
