// Output files written whole or not at all: staging beside the target,
// checked writes and close, rename at the end; devices and pipes in place,
// links followed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "case_name.h"
#include "outputfile.h"
#include "temporary_directory.h"

namespace {

namespace fs = std::filesystem;

class OutputFile : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temporary.ready()); }

  std::string path(const std::string& name) const { return dir + "/" + name; }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary) << text;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
  }
  // Every name in the directory, so that a staging file left behind shows.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir)) {
      found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }
  // What a call printed on standard output.
  template <typename F>
  std::string printedBy(F call) {
    testing::internal::CaptureStdout();
    call();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }

  qovtest::TemporaryDirectory temporary{"qov_output"};
  const std::string dir = temporary.path();
};

TEST_F(OutputFile, CommitReplacesTheOldFileAndLeavesNothingElse) {
  write("out.txt", "old content\n");
  {
    QovOutputFile file(path("out.txt"));
    ASSERT_TRUE(file.open());
    EXPECT_TRUE(file.put("new "));
    EXPECT_TRUE(file.print("%d %s\n", 42, "lines"));
    // Until the commit the old file is what readers see.
    EXPECT_EQ(read("out.txt"), "old content\n");
    EXPECT_EQ(names().size(), 2u);
    EXPECT_TRUE(file.commit());
  }
  EXPECT_EQ(read("out.txt"), "new 42 lines\n");
  EXPECT_EQ(names(), std::vector<std::string>{"out.txt"});
}

TEST_F(OutputFile, UncommittedFileLeavesTheOldOneAndNoStagingFile) {
  write("out.txt", "old content\n");
  {
    QovOutputFile file(path("out.txt"));
    ASSERT_TRUE(file.open());
    file.put("half a result");
  }
  EXPECT_EQ(read("out.txt"), "old content\n");
  EXPECT_EQ(names(), std::vector<std::string>{"out.txt"});
  {
    QovOutputFile file(path("new.txt"));
    ASSERT_TRUE(file.open());
    file.put("never committed");
  }
  EXPECT_EQ(names(), std::vector<std::string>{"out.txt"});
}

TEST_F(OutputFile, MissingDirectoryNamesTheFileAndTheReason) {
  const std::string target = path("no/such/out.txt");
  QovOutputFile file(target);
  const std::string printed = printedBy([&] { EXPECT_FALSE(file.open()); });
  EXPECT_EQ(printed, "[Error]: Could not create \"" + target +
                         "\": No such file or directory.\n");
  EXPECT_FALSE(file.put("x"));
  EXPECT_FALSE(file.commit());
  EXPECT_FALSE(fs::exists(path("no")));
}

TEST_F(OutputFile, SideFileFailureIsAWarning) {
  const std::string target = path("no/graph.dot");
  QovOutputFile file(target);
  file.warnOnly();
  EXPECT_EQ(printedBy([&] { file.open(); }),
            "[Warning]: Could not create \"" + target +
                "\": No such file or directory.\n");
}

// A write that only fails when the buffer reaches the device: the failure
// shows at the close.
TEST_F(OutputFile, FailedCloseOnAFullDeviceIsReported) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  QovOutputFile file("/dev/full");
  ASSERT_TRUE(file.open());
  EXPECT_TRUE(file.put("small enough to stay in the buffer\n"));
  const std::string printed =
      printedBy([&] { EXPECT_FALSE(file.commit()); });
  EXPECT_EQ(printed,
            "[Error]: Could not write \"/dev/full\": No space left on "
            "device.\n");
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

TEST_F(OutputFile, FailedWriteOnAFullDeviceStopsLaterWrites) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  QovOutputFile file("/dev/full");
  ASSERT_TRUE(file.open());
  const std::string block(1 << 16, 'x');
  printedBy([&] { EXPECT_FALSE(file.put(block)); });
  EXPECT_FALSE(file.good());
  EXPECT_FALSE(file.print("%d", 1));
  EXPECT_FALSE(file.commit());
}

// Writes beyond the process's file size limit fail like a full disk: the
// old file must survive and the staging file must go. Run in a child, as
// the limit holds for the whole process.
TEST_F(OutputFile, FailedWriteToTheStagingFileKeepsTheOldFile) {
  write("out.txt", "old content\n");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit = {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    QovOutputFile file(path("out.txt"));
    if (!file.open()) _exit(2);
    const std::string block(1 << 16, 'x');
    file.put(block);
    _exit(file.commit() ? 3 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read("out.txt"), "old content\n");
  EXPECT_EQ(names(), std::vector<std::string>{"out.txt"});
}

// The staging file is complete, but the rename cannot put it where the
// target now is.
TEST_F(OutputFile, FailedRenameRemovesTheStagingFile) {
  write("out.txt", "old content\n");
  QovOutputFile file(path("out.txt"));
  ASSERT_TRUE(file.open());
  file.put("new\n");
  fs::remove(path("out.txt"));
  fs::create_directories(path("out.txt/inside"));
  const std::string printed =
      printedBy([&] { EXPECT_FALSE(file.commit()); });
  EXPECT_EQ(printed.rfind("[Error]: Could not replace \"" + path("out.txt") +
                              "\": ",
                          0),
            0u)
      << printed;
  EXPECT_EQ(names(), std::vector<std::string>{"out.txt"});
  EXPECT_TRUE(fs::is_directory(path("out.txt/inside")));
}

TEST_F(OutputFile, DevNullIsWrittenInPlaceAndStaysADevice) {
  QovOutputFile file("/dev/null");
  ASSERT_TRUE(file.open());
  EXPECT_TRUE(file.put("discarded\n"));
  EXPECT_TRUE(file.commit());
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST_F(OutputFile, PipeIsWrittenInPlaceAndStaysAPipe) {
  ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] {
    std::ifstream in(path("pipe"), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    received = buffer.str();
  });
  {
    QovOutputFile file(path("pipe"));
    EXPECT_TRUE(file.open());
    EXPECT_TRUE(file.put("through the pipe\n"));
    EXPECT_TRUE(file.commit());
  }
  reader.join();
  EXPECT_EQ(received, "through the pipe\n");
  EXPECT_TRUE(fs::is_fifo(path("pipe")));
  EXPECT_EQ(names(), std::vector<std::string>{"pipe"});
}

TEST_F(OutputFile, SymbolicLinkIsFollowedNotReplaced) {
  fs::create_directory(path("real"));
  write("real/out.txt", "old content\n");
  fs::create_symlink("real/out.txt", path("link"));
  // A link to a file that does not exist yet creates that file.
  fs::create_symlink("real/new.txt", path("dangling"));
  for (const char* name : {"link", "dangling"}) {
    QovOutputFile file(path(name));
    ASSERT_TRUE(file.open());
    file.put("through the link\n");
    EXPECT_TRUE(file.commit());
    EXPECT_TRUE(fs::is_symlink(path(name))) << name;
  }
  EXPECT_EQ(read("real/out.txt"), "through the link\n");
  EXPECT_EQ(read("real/new.txt"), "through the link\n");
  EXPECT_EQ(names(), (std::vector<std::string>{"dangling", "link", "real"}));
  size_t inReal = 0;
  for (const auto& entry : fs::directory_iterator(path("real"))) {
    (void)entry;
    ++inReal;
  }
  EXPECT_EQ(inReal, 2u);
}

TEST_F(OutputFile, ReplacementKeepsTheModeAndNewFilesFollowTheUmask) {
  write("out.txt", "old\n");
  fs::permissions(path("out.txt"), fs::perms(0640));
  const mode_t mask = umask(022);
  for (const char* name : {"out.txt", "new.txt"}) {
    QovOutputFile file(path(name));
    ASSERT_TRUE(file.open());
    file.put("new\n");
    ASSERT_TRUE(file.commit());
  }
  umask(mask);
  struct stat info;
  ASSERT_EQ(stat(path("out.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  ASSERT_EQ(stat(path("new.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
}

TEST_F(OutputFile, PartialFileGrowsBesideTheTargetAndIsKeptWhenAbandoned) {
  write("sample.txt", "old sample\n");
  {
    QovOutputFile file(path("sample.txt"), QovOutputFile::kPartial);
    ASSERT_TRUE(file.open());
    EXPECT_EQ(file.stagingPath(), path("sample.txt.partial"));
    file.put("header\nrow 1\n");
    EXPECT_TRUE(file.flush());
    EXPECT_EQ(read("sample.txt.partial"), "header\nrow 1\n");
    file.abandon();
  }
  EXPECT_EQ(read("sample.txt"), "old sample\n");
  EXPECT_EQ(read("sample.txt.partial"), "header\nrow 1\n");
  {
    // The earlier run's rows are named before they go.
    QovOutputFile file(path("sample.txt"), QovOutputFile::kPartial);
    EXPECT_EQ(printedBy([&] { ASSERT_TRUE(file.open()); }),
              "[Warning]: \"" + path("sample.txt.partial") +
                  "\", left by an earlier run with 1 rows, is replaced.\n");
    EXPECT_EQ(read("sample.txt.partial"), "");
    file.put("row 1\nrow 2\n");
    EXPECT_TRUE(file.commit());
  }
  EXPECT_EQ(read("sample.txt"), "row 1\nrow 2\n");
  EXPECT_EQ(names(), std::vector<std::string>{"sample.txt"});
}

// Every name the file system takes can be written: the staging name is
// short, and a partial name too long for the suffix is shortened.
TEST_F(OutputFile, LongestNamesAreWrittenThroughShortStagingNames) {
  const std::string longest(255, 'n');
  write(longest, "old\n");
  {
    QovOutputFile file(path(longest));
    ASSERT_TRUE(file.open());
    EXPECT_EQ(fs::path(file.stagingPath()).filename().string().size(), 24u);
    file.put("new\n");
    EXPECT_TRUE(file.commit());
  }
  EXPECT_EQ(read(longest), "new\n");
  const std::string partial = partialFileOf(path(longest));
  const std::string leaf = fs::path(partial).filename().string();
  EXPECT_EQ(leaf.size(), 255u);
  EXPECT_EQ(leaf.substr(0, 238), longest.substr(0, 238));
  EXPECT_EQ(leaf.substr(255 - 8), ".partial");
  EXPECT_NE(partialFileOf(path(std::string(254, 'n') + "m")), partial);
  {
    QovOutputFile file(path(longest), QovOutputFile::kPartial);
    ASSERT_TRUE(file.open());
    EXPECT_EQ(file.stagingPath(), partial);
    file.put("rows\n");
    EXPECT_TRUE(file.commit());
  }
  EXPECT_EQ(read(longest), "rows\n");
  EXPECT_EQ(names(), std::vector<std::string>{longest});
}

// What a sampler finds at the name of its partial file before it starts,
// and when it makes the file: nothing; a file an ended run left (replaced,
// with its rows named); one a run still holds, a link that names nothing,
// /dev/null (refused, naming the partial file and why, and left as they
// are). The file it makes is locked from the moment it has its name, and
// no hidden file is left beside it.
enum FoundAtPartialName { kNothing, kLeft, kHeld, kDangling, kNullDevice };

struct PartialNameCase {
  const char* name;
  FoundAtPartialName found;
  const char* printed;  // what open() prints; "<p>" is the partial file
};

void PrintTo(const PartialNameCase& c, std::ostream* out) { *out << c.name; }

class PartialName : public OutputFile,
                    public testing::WithParamInterface<PartialNameCase> {};

TEST_P(PartialName, IsMadeLockedOrRefusedWithTheReason) {
  const PartialNameCase& c = GetParam();
  const std::string partial = path("s.txt.partial");
  int holder = -1;
  if (c.found == kLeft || c.found == kHeld) write("s.txt.partial", "h\nr\n");
  if (c.found == kHeld) {
    holder = open(partial.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
  }
  if (c.found == kDangling) fs::create_symlink("gone.txt", partial);
  if (c.found == kNullDevice) fs::create_symlink("/dev/null", partial);
  const std::vector<std::string> before = names();
  const bool refused = c.found != kNothing && c.found != kLeft;

  std::string printed = printedBy([&] {
    EXPECT_EQ(partialFileIsFree(path("s.txt")), !refused);
  });
  QovOutputFile file(path("s.txt"), QovOutputFile::kPartial);
  bool opened = false;
  printed += printedBy([&] { opened = file.open(); });
  std::string expected = c.printed;
  const size_t mark = expected.find("<p>");
  if (mark != std::string::npos) expected.replace(mark, 3, partial);
  if (refused) expected += expected;  // before it starts, and at the open
  EXPECT_EQ(printed, expected);
  EXPECT_EQ(opened, !refused);
  if (refused) {
    EXPECT_EQ(names(), before);
    if (c.found == kHeld) {
      EXPECT_EQ(read("s.txt.partial"), "h\nr\n");
    }
    if (holder >= 0) close(holder);
    return;
  }
  EXPECT_EQ(file.stagingPath(), partial);
  EXPECT_EQ(names(), std::vector<std::string>{"s.txt.partial"});
  const int probe = open(partial.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  const int locked = flock(probe, LOCK_SH | LOCK_NB);
  const int error = errno;
  EXPECT_NE(locked, 0);
  EXPECT_EQ(error, EWOULDBLOCK);
  close(probe);
  file.abandon();
  EXPECT_TRUE(names().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Found, PartialName,
    testing::Values(
        PartialNameCase{"Nothing", kNothing, ""},
        PartialNameCase{"LeftByAnEndedRun", kLeft,
                        "[Warning]: \"<p>\", left by an earlier run with 1 "
                        "rows, is replaced.\n"},
        PartialNameCase{"HeldByARun", kHeld,
                        "[Error]: Could not create \"<p>\": a sampler that "
                        "still runs grows its sample in it; wait until that "
                        "run ends, or name another output.\n"},
        PartialNameCase{"LinkThatNamesNothing", kDangling,
                        "[Error]: Could not create \"<p>\": it is a link "
                        "that names no file; remove the link, or name "
                        "another output.\n"},
        PartialNameCase{"NullDevice", kNullDevice,
                        "[Error]: Could not create \"<p>\": it is no "
                        "regular file, so no sample can grow in it; remove "
                        "it, or name another output.\n"}),
    qovtest::CaseName());

// What the stop handler does before the process ends, and what a run
// that fails leaves: hidden staging files go, a partial file stays for
// salvage once it holds a row below its header; one that holds nothing
// (no line, or the header alone) goes.
TEST_F(OutputFile, StopAndFailureKeepOnlyPartialFilesThatHoldARow) {
  const struct {
    const char* text;
    bool kept;
  } cases[] = {{"", false},
               {"step\tkwpm\n", false},
               {"step\tkwpm\n0\t0.3", false},
               {"step\tkwpm\n0\t0.3\n", true}};
  for (const auto& c : cases) {
    for (const bool stopped : {true, false}) {
      SCOPED_TRACE(std::string(stopped ? "stop, " : "failure, ") + c.text);
      QovOutputFile hidden(path("table.txt"));
      QovOutputFile sample(path("sample.txt"), QovOutputFile::kPartial);
      ASSERT_TRUE(hidden.open());
      ASSERT_TRUE(sample.open());
      sample.put(c.text);
      ASSERT_TRUE(sample.flush());
      std::vector<QovOutputFile> moved;
      moved.push_back(std::move(hidden));  // still known after a move
      if (stopped) {
        removeStagingFiles();
      } else {
        moved[0].abandon();
        sample.abandon();
      }
      EXPECT_EQ(names(),
                c.kept ? std::vector<std::string>{"sample.txt.partial"}
                       : std::vector<std::string>());
      moved[0].abandon();
      sample.abandon();
      removeStagingFiles();
      EXPECT_EQ(names(),
                c.kept ? std::vector<std::string>{"sample.txt.partial"}
                       : std::vector<std::string>());
      fs::remove(path("sample.txt.partial"));
    }
  }
}

TEST_F(OutputFile, FilesCommittedTogetherAreAllReplacedOrNone) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  write("a.txt", "old a\n");
  write("b.txt", "old b\n");
  {
    // The second one cannot be completed: the first stays old too.
    std::vector<QovOutputFile> files;
    files.emplace_back(path("a.txt"));
    files.emplace_back("/dev/full");
    for (QovOutputFile& file : files) ASSERT_TRUE(file.open());
    files[0].put("new a\n");
    files[1].put("new b\n");
    printedBy([&] { EXPECT_FALSE(commitTogether(files)); });
  }
  EXPECT_EQ(read("a.txt"), "old a\n");
  EXPECT_EQ(names(), (std::vector<std::string>{"a.txt", "b.txt"}));
  {
    std::vector<QovOutputFile> files;
    files.emplace_back(path("a.txt"));
    files.emplace_back(path("b.txt"));
    for (QovOutputFile& file : files) ASSERT_TRUE(file.open());
    files[0].put("new a\n");
    files[1].put("new b\n");
    EXPECT_TRUE(commitTogether(files));
  }
  EXPECT_EQ(read("a.txt"), "new a\n");
  EXPECT_EQ(read("b.txt"), "new b\n");
  EXPECT_EQ(names(), (std::vector<std::string>{"a.txt", "b.txt"}));
}

}  // namespace
