// The first error a command prints, kept for its failure reply while
// everything printed still reaches standard output unchanged.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "errorcapture.h"

namespace {

// Output arrives in pieces across several printf calls: an error marker split over two calls and
// placed after other text on the same line still counts, while a warning line and a second error
// do not replace the first error kept.
TEST(ErrorCapture, KeepsTheFirstErrorLineAndPassesEverythingOn) {
  // Remembering the stream pointer lets the check after the scope show that the stream pointer is
  // the same after the capture ends.
  FILE* const before = stdout;
  testing::internal::CaptureStdout();
  std::string first;
  {
    QovErrorCapture errors;
    printf("Running... 1 2");
    printf(" 3\n[Warning]: not this.\n");
    // A line printed in pieces, after progress on the same line.
    printf(" - [Err");
    printf("or]: Could not write \"%s\": %s.", "out.txt", "Is a directory");
    puts("");
    puts("[Error]: A later one.");
    // The result is read while the capture is still alive, before the destructor runs at the
    // closing brace.
    first = errors.firstError();
  }
  EXPECT_EQ(stdout, before);
  // Text printed after the capture object is gone must still reach the captured output, after
  // everything printed during the capture.
  printf("after\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Running... 1 2 3\n[Warning]: not this.\n - [Error]: Could not "
            "write \"out.txt\": Is a directory.\n[Error]: A later one.\n"
            "after\n");
  // Only the text after the marker is kept, with the leading " - " and the line's end left out.
  EXPECT_EQ(first, "Could not write \"out.txt\": Is a directory.");
}

// Output that ends without a newline still yields its error line when firstError is read.
TEST(ErrorCapture, LastLineWithoutItsEndCounts) {
  testing::internal::CaptureStdout();
  std::string first;
  {
    QovErrorCapture errors;
    printf("[Warning]: x.\n[Error]: no line end");
    first = errors.firstError();
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(first, "no line end");
}

TEST(ErrorCapture, NothingWithoutAnError) {
  testing::internal::CaptureStdout();
  // Starting from "unset" shows that firstError really returns an empty string rather than leaving
  // the variable untouched.
  std::string first = "unset";
  {
    QovErrorCapture errors;
    printf("Passed\n[Warning]: only a warning.\n");
    first = errors.firstError();
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Passed\n[Warning]: only a warning.\n");
  EXPECT_EQ(first, "");
}

}  // namespace
