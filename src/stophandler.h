// How the program ends on SIGHUP, SIGINT and SIGTERM, and the child
// processes it ends with it.
#ifndef QOV_STOPHANDLER_H_
#define QOV_STOPHANDLER_H_

// Makes descriptors 0, 1 and 2 that are not open refer to /dev/null, so
// that no file the program opens later takes their place (and receives
// what is printed). Call first, before anything opens a file.
void openStandardDescriptors();

// From now on SIGPIPE is ignored (a write to a pipe without reader fails
// instead), and SIGHUP, SIGINT and SIGTERM end the process with status
// 128 + the signal's number: the process groups of the children started
// with startChild are ended (endChildren), the temporary files of the
// outputs being written are removed (their targets stay as they were, a
// sampler's partial file that holds a row stays for salvage), and the
// process exits. Sockets and other files close with the process; what
// standard output still buffers is lost, so it is line-buffered.
void installStopHandlers();

#endif  // QOV_STOPHANDLER_H_
