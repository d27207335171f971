// Whether an output file can be made, asked before a long command starts,
// so that hours of work are not lost to a name that cannot be written; and
// opening files so that, while clients are served, nothing holds the
// program up.
#ifndef QOV_KERNEL_OUTPUTPROBE_H
#define QOV_KERNEL_OUTPUTPROBE_H

#include <sys/types.h>

#include <cstdio>
#include <string>

// True when the target's staging file can be created (a probe file is made
// beside it, or in the temporary directory for a writable file in a
// directory that may not be written, and removed again) or, for a target
// that exists and is not a regular file (a device, a pipe), when it can be
// written, though not while files that wait are refused. False, with a
// message naming the file and the system's reason, otherwise.
bool canCreateOutputFile(const std::string& target);

// canCreateOutputFile for a file of a fixed name, which no user names as a
// pipe, a socket or a device: one that is, also through a link, is refused
// whether or not clients are served; /dev/null takes it to nowhere.
bool canCreateFixedOutputFile(const std::string& target);

// True when opening the file cannot wait on another process: it is a
// regular file, a directory or /dev/null, or does not exist. A pipe, a
// socket or another device (the name followed through links) is refused
// with a message, since opening or using it could hold up the program.
bool openingCannotBlock(const std::string& name);

// While set (the program serves clients), no file may be opened that could
// hold the program up: qovOpenFile refuses a pipe, a socket or a device
// other than /dev/null.
void refuseFilesThatWait(bool refuse);

// A file opened by qovOpenFile, or why it was not.
struct QovOpenedFile {
  int fd = -1;
  int error = 0;               // the system's error number of a failed open
  const char* kind = nullptr;  // "a pipe", "a socket", "a device": refused
  bool opened() const { return fd >= 0; }
  // Why it was not opened, for messages.
  std::string reason() const;
};

// Opens the file as open(2) does, close-on-exec; the readers and writers of
// files open them through here. While files that wait are refused, the open
// cannot wait either: it is made with O_NONBLOCK, what it opened is looked
// at through the descriptor, anything but a regular file or a directory is
// refused (whatever the name was swapped for since it was checked), and
// O_NONBLOCK is cleared again. Prints nothing.
QovOpenedFile qovOpenFile(const std::string& path, int flags,
                          mode_t mode = 0666);
// Opens as qovOpenFile does while files that wait are refused, whether or
// not they are: for files of fixed names.
QovOpenedFile qovOpenRegularFile(const std::string& path, int flags,
                                 mode_t mode = 0666);
// The same as a stdio stream of the fopen mode "r", "w" or "a"; null when
// it is not opened, with why in *why when asked.
FILE* qovOpenStream(const std::string& path, const char* mode,
                    QovOpenedFile* why = nullptr);
// The same, opened by the rule of qovOpenRegularFile.
FILE* qovOpenRegularStream(const std::string& path, const char* mode,
                           QovOpenedFile* why = nullptr);

#endif  // QOV_KERNEL_OUTPUTPROBE_H
