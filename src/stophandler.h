// How the program ends on SIGTERM and SIGINT.
#ifndef QOV_STOPHANDLER_H_
#define QOV_STOPHANDLER_H_

// From now on SIGTERM and SIGINT end the process at once with status 128 +
// the signal's number, after removing the temporary files of the outputs
// being written: their targets stay as they were, and a sampler's partial
// file stays for salvage. Sockets and other files close with the process.
void installStopHandlers();

#endif  // QOV_STOPHANDLER_H_
