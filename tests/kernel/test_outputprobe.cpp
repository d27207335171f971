// Opening files while the program serves clients: nothing that could wait
// on another process is opened, and the open itself never waits.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "case_name.h"
#include "outputprobe.h"
#include "temporary_directory.h"

namespace {

// One row of the table: the file, the open flags handed to qovOpenFile unchanged, and the exact
// reason expected when the open is refused.
struct OpenCase {
  const char* name;
  const char* file;  // in the test's directory, or an absolute path
  int flags;
  const char* refusedAs;  // why it is refused; nullptr: opened
};

// Shared by reading, writing and opening through a link, since each of the three pipe rows expects
// this same reason.
const char kPipe[] =
    "it is a pipe, which could hold up the server until another process "
    "opens it";

void PrintTo(const OpenCase& c, std::ostream* out) { *out << c.name; }

// Each test gets a fresh directory with one file of each kind: a regular file, a directory, a
// pipe, a link to that pipe and a bound Unix socket.
class OpenWhileServing : public testing::TestWithParam<OpenCase> {
 protected:
  void SetUp() override {
    std::ofstream(temporary.file("regular")) << "text\n";
    ASSERT_EQ(mkdir(temporary.file("directory").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(temporary.file("pipe").c_str(), 0600), 0);
    ASSERT_EQ(symlink("pipe", temporary.file("link").c_str()), 0);
    socketFd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const std::string path = temporary.file("socket");
    // sun_path has a fixed size, and strcpy would run past it on a longer path, so the test stops
    // before copying.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    // Binding is what makes the socket appear as a file in the directory, which the "Socket" row
    // then opens.
    ASSERT_EQ(bind(socketFd, reinterpret_cast<sockaddr*>(&address),
                   sizeof address),
              0);
    // Refusal is switched on only after the fixtures exist. TearDown switches it off again because
    // the setting outlasts the test.
    refuseFilesThatWait(true);
  }
  void TearDown() override {
    refuseFilesThatWait(false);
    close(socketFd);
  }

  qovtest::TemporaryDirectory temporary{"qov_open"};
  int socketFd = -1;
};

TEST_P(OpenWhileServing, RefusesWhatCouldWait) {
  const OpenCase& c = GetParam();
  const std::string path =
      c.file[0] == '/' ? std::string(c.file) : temporary.file(c.file);
  const QovOpenedFile opened = qovOpenFile(path, c.flags);
  if (c.refusedAs == nullptr) {
    ASSERT_TRUE(opened.opened()) << opened.reason();
    // Opened without blocking, it blocks again as any file does.
    EXPECT_EQ(fcntl(opened.fd, F_GETFL) & O_NONBLOCK, 0);
    // The descriptor also comes back close-on-exec, so a process started later does not inherit
    // it.
    EXPECT_NE(fcntl(opened.fd, F_GETFD) & FD_CLOEXEC, 0);
    close(opened.fd);
    return;
  }
  EXPECT_FALSE(opened.opened());
  // The reason is compared as exact text against the row.
  EXPECT_EQ(opened.reason(), c.refusedAs);
}

// The link row asks to create and append, yet it is refused as a pipe, because the link is
// followed to the pipe it names.
INSTANTIATE_TEST_SUITE_P(
    Files, OpenWhileServing,
    testing::Values(
        OpenCase{"RegularToRead", "regular", O_RDONLY, nullptr},
        OpenCase{"RegularToAppend", "regular", O_WRONLY | O_APPEND, nullptr},
        OpenCase{"NewFile", "new", O_WRONLY | O_CREAT | O_EXCL, nullptr},
        OpenCase{"Directory", "directory", O_RDONLY, nullptr},
        OpenCase{"PipeToRead", "pipe", O_RDONLY, kPipe},
        OpenCase{"PipeToWrite", "pipe", O_WRONLY, kPipe},
        OpenCase{"LinkToAPipe", "link", O_WRONLY | O_CREAT | O_APPEND, kPipe},
        OpenCase{"Socket", "socket", O_WRONLY,
                 "it is a socket, which could hold up the server until "
                 "another process opens it"},
        // Takes everything at once.
        OpenCase{"NullDevice", "/dev/null", O_WRONLY, nullptr},
        OpenCase{"Device", "/dev/zero", O_WRONLY,
                 "it is a device other than /dev/null, which could hold up "
                 "the server when it is opened or used"}),
    qovtest::CaseName());

// Runs once with refusal off and once with it on. A missing file gives ENOENT and its strerror
// text both times, so the refusal check never hides the system's own reason.
TEST(OpenFile, FailureGivesTheSystemsReason) {
  qovtest::TemporaryDirectory temporary{"qov_open"};
  for (const bool serving : {false, true}) {
    refuseFilesThatWait(serving);
    const QovOpenedFile opened = qovOpenFile(temporary.file("none"), O_RDONLY);
    EXPECT_FALSE(opened.opened());
    EXPECT_EQ(opened.error, ENOENT);
    EXPECT_EQ(opened.reason(), std::strerror(ENOENT));
  }
  // The refusal setting outlives this test, so it is switched off before the next one runs.
  refuseFilesThatWait(false);
}

// Offline a device or a pipe is opened as the user named it.
TEST(OpenFile, OfflineOpensADevice) {
  // This test switches no refusal on, so /dev/null is opened like any other file.
  const QovOpenedFile opened = qovOpenFile("/dev/null", O_WRONLY);
  ASSERT_TRUE(opened.opened());
  close(opened.fd);
}

}  // namespace
