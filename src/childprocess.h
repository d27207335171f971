// The child processes the program starts: each leads a process group of
// its own, is waited for with its stops in view, and is ended with its
// whole group.
#ifndef QOV_CHILDPROCESS_H_
#define QOV_CHILDPROCESS_H_

#include <sys/types.h>

// Whether a child gets the terminal while it runs.
enum class QovTerminal { kKeep, kHandOver };

// Like fork(): 0 in the child, the child's id in the parent, -1 when no
// child could be started. The child leads a process group of its own; in
// it the stop signals and SIGPIPE are back to their defaults. With
// kHandOver, and when the program's process group is the foreground of its
// controlling terminal, the child's group becomes the foreground while the
// child runs, so that it may read the terminal.
pid_t startChild(QovTerminal terminal = QovTerminal::kKeep);

// Waits for a child of startChild to end or stop, takes the terminal back
// if the child had it, and forgets the child. A child that stopped (a
// terminal's read from the background, a stop signal) is ended with its
// whole group, and its stop status (WIFSTOPPED, WSTOPSIG) is returned;
// otherwise its wait status. -1 when it cannot be waited for. A child
// that held the terminal and was ended by SIGINT (a Ctrl-C typed there)
// passes it on: the program gets SIGINT too, and its stop handler ends it.
int waitChild(pid_t child);

// For the stop handler; only async-signal-safe calls. Takes the terminal
// back and ends the process groups of the children not yet forgotten:
// SIGTERM, and SIGKILL to a group a member of which has not ended within a
// second (also when its leader has).
void endChildren();

#endif  // QOV_CHILDPROCESS_H_
