// The signals that stop the program (HUP, INT, TERM) and holding them back
// while a step must not be cut short.
#ifndef QOV_KERNEL_STOPSIGNALS_H
#define QOV_KERNEL_STOPSIGNALS_H

#include <pthread.h>
#include <signal.h>

inline sigset_t qovStopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGHUP);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

// Holds the stop signals back while it lives; one that arrived meanwhile is
// delivered as it goes.
class QovStopSignalsHeld {
 public:
  QovStopSignalsHeld() {
    const sigset_t stop = qovStopSignals();
    pthread_sigmask(SIG_BLOCK, &stop, &previous);
  }
  ~QovStopSignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
  QovStopSignalsHeld(const QovStopSignalsHeld&) = delete;
  QovStopSignalsHeld& operator=(const QovStopSignalsHeld&) = delete;

 private:
  sigset_t previous;
};

#endif  // QOV_KERNEL_STOPSIGNALS_H
