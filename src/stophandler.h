// How the program ends on SIGHUP, SIGINT and SIGTERM, and the child
// processes it ends with it.
#ifndef QOV_STOPHANDLER_H_
#define QOV_STOPHANDLER_H_

#include <sys/types.h>

// Makes descriptors 0, 1 and 2 that are not open refer to /dev/null, so
// that no file the program opens later takes their place (and receives
// what is printed). Call first, before anything opens a file.
void openStandardDescriptors();

// From now on SIGPIPE is ignored (a write to a pipe without reader fails
// instead), and SIGHUP, SIGINT and SIGTERM end the process with status
// 128 + the signal's number: the process groups of the children started
// with startChild are sent SIGTERM, and SIGKILL where a member of the group
// has not ended within a second (also when its leader has), the temporary
// files of the outputs being written are removed (their targets stay as
// they were, a sampler's partial file that holds a row stays for salvage),
// and the process exits. Sockets and other files close with the process.
void installStopHandlers();

// Like fork(): 0 in the child, the child's id in the parent, -1 when no
// child could be started. The child leads a process group of its own,
// which stopping the program ends; in it the stop signals and SIGPIPE are
// back to their defaults.
pid_t startChild();

// Waits for a child of startChild to end and forgets it; its wait status,
// or -1 when it cannot be waited for.
int waitChild(pid_t child);

// Stops the program as the stop signal would have, had it come to the
// program itself; returns only when it is not a stop signal or no stop
// handlers are installed.
void stopAsSignalled(int signal);

#endif  // QOV_STOPHANDLER_H_
