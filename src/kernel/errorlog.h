// Error messages, and the first one of a command kept for its reply.
#ifndef QOV_KERNEL_ERRORLOG_H_
#define QOV_KERNEL_ERRORLOG_H_

#include <string>

// Prints "[Error]: " + the formatted text + "\n" on standard output, the
// text escaped by qovEscapeText so that it stays one line, and, when it is
// the first error since qovStartErrorRecord(), keeps the text as it is.
// qovrun exports these two, so that the kernel copies inside the plug-ins
// print into the same record as the main program.
extern "C" void qovPrintError(const char* format, ...)
    __attribute__((format(printf, 1, 2)));
extern "C" void qovPrintErrorText(const char* text);

// Prints "[Warning]: " + the formatted text + "\n" on standard output, the
// text escaped by qovEscapeText as for errors, so that a cell or a name it
// echoes cannot break or rewrite the line. Warnings are not kept.
void qovPrintWarning(const char* format, ...)
    __attribute__((format(printf, 1, 2)));
void qovPrintWarningText(const std::string& text);

// Forgets the error kept so far; the next one printed is kept.
void qovStartErrorRecord();

// The text of the first error printed since qovStartErrorRecord(), without
// "[Error]: " and the line end; empty when there has been none.
std::string qovFirstError();

#endif  // QOV_KERNEL_ERRORLOG_H_
