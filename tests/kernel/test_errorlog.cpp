// Errors are printed as "[Error]: " lines, and the first one since the
// record was started is kept for a failed command's reply; warnings are
// printed as "[Warning]: " lines, escaped alike.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "errorlog.h"

namespace {

TEST(ErrorLog, PrintsEveryErrorAndKeepsTheFirst) {
  testing::internal::CaptureStdout();
  qovStartErrorRecord();
  printf("Running... 1 2");
  printf("\n");
  qovPrintError("Could not write \"%s\": %s.", "out.txt", "Is a directory");
  qovPrintErrorText("A later one.");
  const std::string first = qovFirstError();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Running... 1 2\n[Error]: Could not write \"out.txt\": Is a "
            "directory.\n[Error]: A later one.\n");
  EXPECT_EQ(first, "Could not write \"out.txt\": Is a directory.");
}

TEST(ErrorLog, StartingAgainForgetsTheKeptError) {
  testing::internal::CaptureStdout();
  qovStartErrorRecord();
  qovPrintErrorText("Before.");
  qovStartErrorRecord();
  EXPECT_EQ(qovFirstError(), "");
  qovPrintErrorText("After.");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(qovFirstError(), "After.");
}

// A name holding a line break cannot start a line of its own on the
// console; the kept text is the one printed, unescaped.
TEST(ErrorLog, ConsoleShowsTheTextOnOneLine) {
  testing::internal::CaptureStdout();
  qovStartErrorRecord();
  qovPrintError("Could not write \"%s\".", "a\nResult: RUN completed.");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[Error]: Could not write \"a\\nResult: RUN completed.\".\n");
  EXPECT_EQ(qovFirstError(), "Could not write \"a\nResult: RUN completed.\".");
}

// Warnings echo cells and names escaped as errors do, and are not kept for
// a reply.
TEST(ErrorLog, WarningsAreOneLineAndNotKept) {
  testing::internal::CaptureStdout();
  qovStartErrorRecord();
  qovPrintWarning("Cell \"%s\" of %s.", "n.d.\x1b[2J\r", "a\nb");
  qovPrintWarningText("Column \x1b]0;x\x07.");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[Warning]: Cell \"n.d.\\x1b[2J\\r\" of a\\nb.\n"
            "[Warning]: Column \\x1b]0;x\\x07.\n");
  EXPECT_EQ(qovFirstError(), "");
}

// Longer than any buffer kept on the stack for formatting.
TEST(ErrorLog, LongErrorsAreKeptWhole) {
  const std::string name(5000, 'x');
  testing::internal::CaptureStdout();
  qovStartErrorRecord();
  qovPrintError("Parameter %s has no value.", name.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[Error]: Parameter " + name + " has no value.\n");
  EXPECT_EQ(qovFirstError(), "Parameter " + name + " has no value.");
  testing::internal::CaptureStdout();
  qovPrintWarning("Parameter %s has no value.", name.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[Warning]: Parameter " + name + " has no value.\n");
}

}  // namespace
