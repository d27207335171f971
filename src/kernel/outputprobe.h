// Whether an output file can be made, asked before a long command starts,
// so that hours of work are not lost to a name that cannot be written.
#ifndef QOV_KERNEL_OUTPUTPROBE_H
#define QOV_KERNEL_OUTPUTPROBE_H

#include <string>

// True when a file can be created beside the target (a probe file is made
// in its directory and removed again) or, for a target that exists and is
// not a regular file (a device, a pipe), when it can be written. False,
// with a message naming the file and the system's reason, otherwise.
bool canCreateOutputFile(const std::string& target);

// True when opening the file cannot wait on another process: it is a
// regular file or a directory, or does not exist. A pipe, a socket or a
// device (the name followed through links) is refused with a message, since
// opening it could hold up the program until some other process opens or
// reads it.
bool openingCannotBlock(const std::string& name);

// While set (the program serves clients), no file may be opened that could
// hold the program up: output files refuse a pipe as their target, and
// readers of files a request does not name ask refusedForWaiting.
void refuseFilesThatWait(bool refuse);
bool filesThatWaitRefused();
// True while files that wait are refused and this one is a pipe, a socket
// or a device (the name followed through links). Prints nothing.
bool refusedForWaiting(const std::string& name);

#endif  // QOV_KERNEL_OUTPUTPROBE_H
