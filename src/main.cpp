// qovrun: serves commands on a model layout over TCP, or runs one command
// given on the command line.
#include <algorithm>
#include <cstdio>
#include <string>

#include "errorlog.h"
#include "outputprobe.h"
#include "server.h"
#include "setup.h"
#include "stophandler.h"
#include "subnormals.h"

namespace {

const int kServerPort = 5555;
// Exit status of an offline command that was refused: not understood, the
// layout not valid for it, or an invalid argument.
const int kRefusedStatus = 2;
// Exit status of an offline command that ran but did not do its job.
const int kFailedStatus = 3;

// HELP reads its topic alone, with or without a layout: an empty topic
// (or none) prints every command, and the arguments after it are ignored.
bool isHelpCommand(int argc, char** argv) {
  return argc > 2 && std::string(argv[2]) == "HELP";
}

// The request of an offline command: "@" + command + "|" + each argument
// + "\n". Arguments go in as they stand (argumentsCanBeJoined has refused
// empty ones, which the interpreter's splitting would drop). HELP's
// request holds its topic only, none when it is empty.
std::string offlineRequest(int argc, char** argv) {
  std::string request = std::string("@") + argv[2];
  const int last = isHelpCommand(argc, argv) ? std::min(argc, 4) : argc;
  for (int i = 3; i < last; ++i) {
    if (argv[i][0] == '\0') continue;
    request += "|";
    request += argv[i];
  }
  request += "\n";
  return request;
}

// A "|" in an argument would split it into two in the request, and an
// empty one would vanish and shift the arguments after it. HELP's topic
// shifts nothing, and what follows it is ignored.
bool argumentsCanBeJoined(int argc, char** argv) {
  const int last = isHelpCommand(argc, argv) ? std::min(argc, 4) : argc;
  for (int i = 2; i < last; ++i) {
    if (argv[i][0] == '\0') {
      if (i == 2) {
        qovPrintErrorText("The command name is empty; the command is "
                          "refused.");
        return false;
      }
      if (isHelpCommand(argc, argv)) continue;
      qovPrintError("Argument %d of %s is empty; the command is refused.",
                    i - 2, argv[2]);
      return false;
    }
    if (std::string(argv[i]).find('|') != std::string::npos) {
      qovPrintError("The argument \"%s\" holds a \"|\", which separates "
                    "arguments; the command is refused.",
                    argv[i]);
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a file that could take their place.
  openStandardDescriptors();
  // A stop ends the program without flushing: a log (output redirected to a
  // file) holds every whole line printed before it.
  setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  // Everything computes on this thread, the plug-ins' models included.
  flushSubnormalsToZero();
  installStopHandlers();
  if (argc < 2) {
    qovPrintErrorText("Specify the layout filename or type \"HELP\".");
    return 1;
  }
  if (std::string(argv[1]) == "HELP") {
    return printHelp(argc > 2 ? argv[2] : "") ? 0 : kRefusedStatus;
  }
  // The usual options for help, which no layout file is named after.
  if (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
    printHelp("");
    return 0;
  }

  if (!argumentsCanBeJoined(argc, argv)) return kRefusedStatus;

  // A server reads nothing that could hold it up, from the layout on: its
  // inputs opened at load (the layout, the data, series inputs) too.
  const bool serving = argc == 2;
  if (serving) refuseFilesThatWait(true);
  // Lives until the process ends.
  setup = new QovModelLayout(argv[1]);
  if (setup->validity() <= 0) {
    printf("Model setup is invalid to run.\n");
    return 1;
  }
  setup->saveLayoutGraph("model_layout.dot");

  if (serving) {
    setServingClients(true);
    return QovServer::run(kServerPort, processcmd);
  }

  printf("*** Offline mode ***\n");
  const QovCommandOutcome outcome = runRequest(offlineRequest(argc, argv));
  printf("Result: %s\n", outcome.reply.c_str() + 1);
  switch (outcome.status) {
    case QovCommandStatus::kRefused:
      return kRefusedStatus;
    case QovCommandStatus::kFailed:
      return kFailedStatus;
    case QovCommandStatus::kDone:
      break;
  }
  return 0;
}
