/*
 * Fills closed standard descriptors with /dev/null, and sends SIGHUP, SIGINT and SIGTERM to one
 * handler that cleans up and exits with 128 plus the signal.
 */
#include "stophandler.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "childprocess.h"
#include "outputfile.h"

namespace {

void stop(int signal) {
  removeStagingFiles();
  endChildren();
  _exit(128 + signal);
}

}  // namespace

void openStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    // Skips descriptors that are open, or whose check failed other than by EBADF.
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor: this one.
    const int opened = open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

void installStopHandlers() {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);
  struct sigaction action = {};
  action.sa_handler = stop;
  // Blocks all signals while the handler runs.
  sigfillset(&action.sa_mask);
  sigaction(SIGHUP, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}
