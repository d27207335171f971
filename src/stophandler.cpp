#include "stophandler.h"

#include <signal.h>
#include <unistd.h>

#include "outputfile.h"

namespace {

// Only async-signal-safe calls.
void stop(int signal) {
  removeStagingFiles();
  _exit(128 + signal);
}

}  // namespace

void installStopHandlers() {
  struct sigaction action = {};
  action.sa_handler = stop;
  sigfillset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}
