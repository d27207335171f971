// qovrun as a command server on port 5555 with real TCP clients on loopback,
// each test process in a network namespace of its own where the system
// allows one.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/file.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "case_name.h"
#include "e2e_support.h"
#include "evaluation_failure_cases.h"
#include "marked_processes.h"
#include "wait_until.h"

namespace {

const int kPort = 5555;
const std::string kExamples = std::string(QOV_EXAMPLES_DIR) + "/water-sediment/";

using qovtest::waitUntil;

// Why this process has no network namespace of its own; empty when it has.
std::string noOwnNetwork = "not tried";

// Enters the process's own network namespace before the first test, while
// the process has one thread. Its servers and clients meet there, and no
// other server on the machine (a user's, another copy of these tests) can
// hold their port.
class OwnNetwork : public testing::Environment {
 public:
  void SetUp() override { noOwnNetwork = enterOwnNetworkNamespace(); }
};

[[maybe_unused]] testing::Environment* const kOwnNetwork =
    testing::AddGlobalTestEnvironment(new OwnNetwork);

// Without a namespace of their own, the server tests of every copy of the
// suite on the machine take turns at port 5555 through a lock file, so
// that no test talks to another test's server.
class SharedPortTurn {
 public:
  ~SharedPortTurn() {
    if (fd_ >= 0) close(fd_);
  }
  // Waits for the turn, at most the given time; true once it is ours.
  bool take(int seconds) {
    if (fd_ >= 0) return true;
    const std::string path =
        (std::filesystem::temp_directory_path() /
         "qovrun_tests_port_5555.lock").string();
    const int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    if (!waitUntil([&] { return flock(fd, LOCK_EX | LOCK_NB) == 0; },
                   seconds)) {
      close(fd);
      return false;
    }
    fd_ = fd;
    return true;
  }

 private:
  int fd_ = -1;
};

// One TCP client; closes its socket when it goes.
class Client {
 public:
  Client() : fd_(-1) {}
  ~Client() { close(); }
  // receiveBuffer > 0 shrinks the socket's receive buffer first.
  bool connect(int receiveBuffer = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0) {
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer,
                 sizeof receiveBuffer);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
      return true;
    close();
    return false;
  }
  void send(const std::string& text) {
    ASSERT_EQ(::send(fd_, text.data(), text.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(text.size()));
  }
  // Reads until `count` newline-terminated replies arrived or time runs out.
  std::string receiveReplies(int count, int timeoutMs = 60000) {
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(timeoutMs);
    while (countLines(received) < count) {
      const int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(
              deadline - std::chrono::steady_clock::now())
              .count());
      if (left <= 0 || !waitReadable(left)) break;
      char buffer[1024];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      received.append(buffer, static_cast<size_t>(n));
    }
    return received;
  }
  // Sends the request over and over without reading and without blocking,
  // until the server stops taking it for a while, closes the connection or
  // the time is up. Returns the number of requests sent.
  long flood(const std::string& request, int seconds) {
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    auto lastTaken = std::chrono::steady_clock::now();
    size_t offset = 0;
    long sent = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      const ssize_t n = ::send(fd_, request.data() + offset,
                               request.size() - offset, MSG_NOSIGNAL);
      if (n > 0) {
        lastTaken = std::chrono::steady_clock::now();
        offset += static_cast<size_t>(n);
        if (offset == request.size()) {
          offset = 0;
          ++sent;
        }
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
      if (std::chrono::steady_clock::now() - lastTaken >
          std::chrono::milliseconds(500)) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return sent;
  }
  // True when nothing arrives within the time.
  bool staysSilent(int timeoutMs) { return !waitReadable(timeoutMs); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  static int countLines(const std::string& text) {
    int lines = 0;
    for (char c : text) lines += c == '\n';
    return lines;
  }
  bool waitReadable(int timeoutMs) {
    pollfd entry{fd_, POLLIN, 0};
    return poll(&entry, 1, timeoutMs) > 0;
  }
  int fd_;
};

class Server : public testing::Test {
 protected:
  enum Start { kListening, kPortTaken, kFailed };

  void SetUp() override {
    copyExample(dir, kExamples, "oecd_308_A.xml");
    startListening();
  }
  // In our own network namespace the port is ours. Without one, another
  // server on the machine may hold it for a while: start again until ours
  // listens. Waiting for our own "Listening" line also keeps our clients
  // from talking to someone else's server.
  void startListening() {
    const bool ownNetwork = noOwnNetwork.empty();
    const int seconds = ownNetwork ? 10 : 300;
    if (!ownNetwork) {
      ASSERT_TRUE(portTurn.take(seconds))
          << "The server tests of this machine did not give their turn at "
             "port 5555 within "
          << seconds << " s (this test has no network namespace of its own: "
          << noOwnNetwork << ").";
    }
    Start start = kPortTaken;
    waitUntil(
        [&] {
          start = startServer();
          if (start != kPortTaken) return true;
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          return false;
        },
        seconds);
    if (start == kPortTaken && ownNetwork) {
      FAIL() << "Port 5555 stayed taken within the test's own network "
                "namespace.\n"
             << dir.read("server.log");
    } else if (start == kPortTaken) {
      FAIL() << "Another server held port 5555 for " << seconds
             << " s. This test has no network namespace of its own, where "
                "no other server could take the port: "
             << noOwnNetwork << ".\n"
             << dir.read("server.log");
    }
    ASSERT_EQ(start, kListening) << dir.read("server.log");
  }
  void TearDown() override { stopProcess(pid); }

  Start startServer() {
    pid = startQovrun(dir, {"oecd_308_A.xml"});
    bool ended = false;
    const bool listening = waitUntil([&] {
      if (logShows("Listening on port #5555....\n")) return true;
      ended = waitpid(pid, nullptr, WNOHANG) == pid;
      return ended;
    }) && !ended;
    if (listening) return kListening;
    if (!ended) stopProcess(pid);
    pid = -1;
    return logShows("[Error]: Failed to bind to port 5555") ? kPortTaken
                                                            : kFailed;
  }

  bool logShows(const std::string& text) {
    return dir.read("server.log").find(text) != std::string::npos;
  }
  // Waits until the server's console shows the text.
  bool waitForLog(const std::string& text) {
    return waitUntil([&] { return logShows(text); });
  }
  bool serverAlive() { return waitpid(pid, nullptr, WNOHANG) == 0; }

  ScratchDir dir;
  pid_t pid = -1;
  SharedPortTurn portTurn;
};

const std::string kDefaultReplyStart = "@I don't understand your command (\"";

// A server that starts on a layout with a destination series leaves the
// file alone; only a command that writes series replaces it.
TEST_F(Server, StartLeavesDestinationSeriesAlone) {
  stopProcess(pid);
  std::string layout = dir.read("oecd_308_A.xml");
  ASSERT_TRUE(replaceFirst(&layout, "<column>Pw</column>",
                           "<column destseries=\"dest.txt\">Pw</column>"));
  dir.write("oecd_308_A.xml", layout);
  dir.write("dest.txt", "old\n");
  dir.write("input.txt", exampleSampleText());
  startListening();
  Client client;
  ASSERT_TRUE(client.connect());
  client.send("@RUN|out.txt\n@INFO|pond\n");
  EXPECT_EQ(client.receiveReplies(2), "@RUN completed.\n@INFO completed.\n");
  EXPECT_EQ(dir.read("dest.txt"), "old\n");
  client.send("@RUN_SAMPLE|input.txt|runs.txt\n");
  EXPECT_EQ(client.receiveReplies(1), "@RUN_SAMPLE completed.\n");
  EXPECT_EQ(splitLines(dir.read("dest.txt")).size(), 3u);
}

// TERM ends the server at once, in the middle of a command: its clients'
// connections close, the command's temporary files go and the old outputs
// stay; the exit status is 143.
TEST_F(Server, StopSignalEndsItAndRemovesTheTemporaryFiles) {
  dir.write("long.txt", longExampleSample(100000));
  dir.write("series_Y_Pw.txt", "old\n");
  Client client;
  ASSERT_TRUE(client.connect());
  client.send("@DO_SERIES|long.txt|100000\n");
  const bool writing = waitUntil([&] {
    return logShows(" 3") && !temporaryFiles(dir).empty();
  });
  kill(pid, SIGTERM);
  const int status = reap(pid);
  pid = -1;
  ASSERT_TRUE(writing) << dir.read("server.log");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 143);
  EXPECT_EQ(client.receiveReplies(1, 5000), "");
  EXPECT_TRUE(temporaryFiles(dir).empty());
  EXPECT_EQ(dir.read("series_Y_Pw.txt"), "old\n");
}

TEST_F(Server, RunsARequestAndEchoesIt) {
  Client client;
  ASSERT_TRUE(client.connect());
  client.send("@RUN|out.txt\n");
  EXPECT_EQ(client.receiveReplies(1), "@RUN completed.\n");
  EXPECT_TRUE(dir.exists("out.txt"));
  EXPECT_TRUE(dir.exists("model_layout.dot"));
  const std::string log = dir.read("server.log");
  EXPECT_NE(log.find("Listening on port #5555....\n"), std::string::npos);
  EXPECT_NE(log.find("Client 0: RUN out.txt\n"), std::string::npos);
  EXPECT_NE(log.find("Me: RUN completed.\n"), std::string::npos);
}

TEST_F(Server, RequestsAreFramedByNewlines) {
  Client client;
  ASSERT_TRUE(client.connect());
  // In pieces: one request, one reply.
  client.send("@INF");
  EXPECT_TRUE(client.staysSilent(300));
  client.send("O|pond\n");
  EXPECT_EQ(client.receiveReplies(1), "@INFO completed.\n");
  // Two in one packet: two replies, in order; CRLF is accepted.
  client.send("@HELP|RUN\r\n@INFO|pond\n");
  EXPECT_EQ(client.receiveReplies(2), "@HELP completed.\n@INFO completed.\n");
}

TEST_F(Server, GarbageGetsTheDefaultReplyAndTheServerGoesOn) {
  Client client;
  ASSERT_TRUE(client.connect());
  client.send(std::string("\n", 1));
  EXPECT_EQ(client.receiveReplies(1).rfind(kDefaultReplyStart, 0), 0u);
  client.send(std::string("@R\0UN|x\n", 8));
  EXPECT_EQ(client.receiveReplies(1).rfind(kDefaultReplyStart, 0), 0u);
  client.send("no at sign\n");
  EXPECT_EQ(client.receiveReplies(1),
            "@I don't understand your command (\"no at sign\")\n");
  // 600 bytes up to the newline: one request, one reply.
  client.send(std::string(600, 'x') + "\n");
  EXPECT_EQ(client.receiveReplies(1),
            kDefaultReplyStart + std::string(600, 'x') + "\")\n");
  EXPECT_TRUE(client.staysSilent(200));
  client.send("@INFO|pond\n");
  EXPECT_EQ(client.receiveReplies(1), "@INFO completed.\n");
}

// A request is everything up to its newline: what follows byte 512 is no
// command of its own, a request of the longest length runs, and a longer
// one is refused whole with one reply, however it arrives; nothing of it
// runs, and the next request is served.
TEST_F(Server, OneRequestIsOneCommand) {
  const std::string tail = "@RUN|smuggled.txt\n";
  const std::string refused =
      "@The request is longer than 65536 bytes and was not run.\n";
  // Runs of "|" are one separator: RUN out.txt, 65536 bytes long.
  const std::string longest = "@RUN" + std::string(65524, '|') + "out.txt\n";
  ASSERT_EQ(longest.size(), 65536u);
  Client client;
  ASSERT_TRUE(client.connect());

  const std::string cut = "@INFO|" + std::string(506, 'A');
  client.send(cut + tail);
  EXPECT_EQ(client.receiveReplies(1),
            kDefaultReplyStart + cut + "@RUN|smuggled.txt\")\n");
  EXPECT_TRUE(client.staysSilent(200));

  client.send(longest);
  EXPECT_EQ(client.receiveReplies(1), "@RUN completed.\n");
  EXPECT_TRUE(dir.exists("out.txt"));

  // One byte more.
  client.send("@RUN" + std::string(65520, '|') + "smuggled.txt\n");
  EXPECT_EQ(client.receiveReplies(1), refused);
  EXPECT_TRUE(client.staysSilent(200));
  // In pieces: nothing before the newline, then one reply.
  client.send("@INFO|" + std::string(100000, 'A'));
  EXPECT_TRUE(client.staysSilent(300));
  client.send(tail + "@INFO|pond\n");
  EXPECT_EQ(client.receiveReplies(2), refused + "@INFO completed.\n");
  EXPECT_FALSE(dir.exists("smuggled.txt"));
  EXPECT_TRUE(logShows("Client 0: RUN" + std::string(60, ' ') +
                       "... (longer than 65536 bytes)\n"))
      << dir.read("server.log").substr(0, 2000);
  EXPECT_TRUE(logShows("Me: The request is longer than 65536 bytes and was "
                       "not run.\n"));
}

// A zero byte and a byte that is not part of UTF-8 are echoed escaped, the
// text after them included; a request holding a zero byte runs nothing.
TEST_F(Server, ZeroAndStrayBytesAreEchoedEscaped) {
  Client client;
  ASSERT_TRUE(client.connect());
  client.send(std::string("@ZZZ|a\u2029b\0c\n", 13));
  EXPECT_EQ(client.receiveReplies(1),
            kDefaultReplyStart + "@ZZZ|a\\u2029b\\x00c\")\n");
  client.send("@ZZZ|a\x85" "b\n");
  EXPECT_EQ(client.receiveReplies(1),
            kDefaultReplyStart + "@ZZZ|a\\x85b\")\n");
  client.send(std::string("@RUN|out.txt\0x\n", 15));
  EXPECT_EQ(client.receiveReplies(1),
            kDefaultReplyStart + "@RUN|out.txt\\x00x\")\n");
  EXPECT_FALSE(dir.exists("out.txt"));
  EXPECT_TRUE(logShows("Client 0: ZZZ a\\u2029b\\x00c\n"));
  EXPECT_TRUE(logShows("Client 0: ZZZ a\\x85b\n"));
}

// A file that is not a tab-delimited parameter file is refused before any
// parameter is forgotten: every client goes on with the same values.
TEST_F(Server, KorvelFileThatIsNotOneLeavesTheParametersAlone) {
  dir.copyIn(std::string(QOV_EXAMPLES_DIR) + "/../README.md", "README.md");
  Client client;
  ASSERT_TRUE(client.connect());
  client.send("@EVAL\n");
  const std::string before = client.receiveReplies(1);
  ASSERT_EQ(before.rfind("@EVAL returned ", 0), 0u) << before;
  client.send("@RUN_KORVEL|README.md|x.txt\n");
  EXPECT_EQ(client.receiveReplies(1).rfind("@RUN_KORVEL failed: README.md:", 0),
            0u);
  EXPECT_TRUE(logShows("[Error]: The parameter file \"README.md\" was not "
                       "loaded; the parameters are as they were.\n"));
  EXPECT_FALSE(dir.exists("x.txt"));
  Client other;
  ASSERT_TRUE(other.connect());
  other.send("@EVAL\n");
  EXPECT_EQ(other.receiveReplies(1), before);
}

TEST_F(Server, ClientThatLeavesBeforeItsReplyDoesNotStopTheServer) {
  {
    Client leaving;
    ASSERT_TRUE(leaving.connect());
    leaving.send("@RUN|out.txt\n");
  }
  ASSERT_TRUE(waitForLog("Me: RUN completed."));
  Client client;
  ASSERT_TRUE(client.connect());
  client.send("@INFO|pond\n");
  EXPECT_EQ(client.receiveReplies(1), "@INFO completed.\n");
  EXPECT_TRUE(serverAlive());
}

TEST_F(Server, SixthClientWaitsForAFreeSlot) {
  Client clients[6];
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(clients[i].connect());
    ASSERT_TRUE(waitForLog("*** Client " + std::to_string(i) + " connected ***"));
  }
  ASSERT_TRUE(clients[5].connect());  // waits in the listen queue
  clients[5].send("@INFO|pond\n");
  EXPECT_TRUE(clients[5].staysSilent(500));
  clients[2].close();
  EXPECT_EQ(clients[5].receiveReplies(1), "@INFO completed.\n");
  EXPECT_NE(dir.read("server.log").find("Client 2: INFO pond\n"),
            std::string::npos);
  clients[0].send("@INFO|pond\n");
  EXPECT_EQ(clients[0].receiveReplies(1), "@INFO completed.\n");
}

TEST_F(Server, SecondServerOnTheSamePortExitsWithOne) {
  ScratchDir other;
  copyExample(other, kExamples, "oecd_308_A.xml");
  const ProcessResult result = runQovrun(other, {"oecd_308_A.xml"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.output.find("[Error]: Failed to bind to port 5555"),
            std::string::npos);
  EXPECT_NE(result.output.find("[Error]: make_socket() failed\n"),
            std::string::npos);
}

// A client that sends without reading its replies fills its socket; the
// others are served all the same, and the server closes it.
TEST_F(Server, ClientThatDoesNotReadDoesNotStallTheOthers) {
  Client flooder;
  ASSERT_TRUE(flooder.connect(4096));
  // Not understood: each reply is as long as its request.
  const std::string request = "@" + std::string(500, 'x') + "\n";
  EXPECT_GT(flooder.flood(request, 20), 0);

  Client other;
  ASSERT_TRUE(other.connect());
  other.send("@INFO|pond\n");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(other.receiveReplies(1), "@INFO completed.\n");
  // A server that waited on the flooder would answer only once it dropped
  // it for stalling (10 s after its last progress, which is at least the
  // 0.5 s the flood waits before it gives up); any load short of that passes.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(9));
  EXPECT_TRUE(waitForLog("[Warning]: Client 0 does not read its replies"));
  EXPECT_TRUE(serverAlive());
}

// With the real limits: five clients that send nothing or half a request
// take every place; a sixth is served all the same, within 30 s.
TEST_F(Server, QuietClientsCannotLockOthersOut) {
  Client quiet[5];
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(quiet[i].connect());
    ASSERT_TRUE(
        waitForLog("*** Client " + std::to_string(i) + " connected ***"));
    if (i % 2 == 1) quiet[i].send("@EVAL|p.t");
  }
  Client sixth;
  ASSERT_TRUE(sixth.connect());
  sixth.send("@INFO|pond\n");
  EXPECT_EQ(sixth.receiveReplies(1, 30000), "@INFO completed.\n");
  EXPECT_TRUE(logShows("[Warning]: Client "));
  EXPECT_TRUE(serverAlive());
}

// A server whose address space is limited, so that a request too large for
// memory fails at once on any machine.
class ServerWithLittleMemory : public Server {
 protected:
  void SetUp() override {
    const AddressSpaceLimit limit(rlim_t(2) << 30);
    Server::SetUp();
  }
};

// The request fails with its failure reply; the layout is as before and
// the server answers the next client.
TEST_F(ServerWithLittleMemory, RequestTooLargeForMemoryDoesNotEndTheServer) {
  Client first;
  ASSERT_TRUE(first.connect());
  first.send("@EVAL\n");
  const std::string score = first.receiveReplies(1);
  ASSERT_EQ(score.rfind("@EVAL returned ", 0), 0u) << score;

  first.send("@SENS_REG|Pw|0.1|x.txt|2000000000\n");
  EXPECT_EQ(first.receiveReplies(1),
            "@SENS_REG failed: not enough memory (std::bad_alloc).\n");
  EXPECT_TRUE(waitForLog(
      "[Error]: SENS_REG failed: not enough memory (std::bad_alloc).\n"));
  EXPECT_FALSE(dir.exists("x.txt"));

  Client next;
  ASSERT_TRUE(next.connect());
  next.send("@EVAL\n");
  EXPECT_EQ(next.receiveReplies(1), score);
  EXPECT_TRUE(serverAlive());
}

struct FileNameCase {
  const char* name;
  std::string request;  // "<outside>" stands for a directory outside
  std::string reply;
  const char* written;  // inside the working directory; null for none
};

void PrintTo(const FileNameCase& c, std::ostream* out) { *out << c.name; }

class ServedFileNames : public Server,
                        public testing::WithParamInterface<FileNameCase> {};

// Names inside the working directory work; an absolute name or one with a
// ".." component is refused before anything is read or written.
TEST_P(ServedFileNames, StayInsideTheWorkingDirectory) {
  ScratchDir outside;
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  dir.write("par.txt", "kwpm: 0.3\n");
  outside.write("par.txt", "kwpm: 0.3\n");
  // The server's parent directory is shared; a name unique to this run
  // keeps other files there out of the test.
  const std::string escape = "qov_escape_" + std::to_string(getpid()) + ".txt";
  std::string request = GetParam().request;
  for (const auto& placeholder :
       {std::make_pair(std::string("<outside>"), outside.path()),
        std::make_pair(std::string("<escape>"), escape)}) {
    const size_t at = request.find(placeholder.first);
    if (at != std::string::npos) {
      request.replace(at, placeholder.first.size(), placeholder.second);
    }
  }
  std::string reply = GetParam().reply;
  const size_t at = reply.find("<request>");
  if (at != std::string::npos) {
    reply.replace(at, 9, request.substr(0, request.size() - 1));
  }

  Client client;
  ASSERT_TRUE(client.connect());
  client.send(request);
  EXPECT_EQ(client.receiveReplies(1), reply);
  const std::string escaped = dir.path() + "/../" + escape;
  EXPECT_NE(access(escaped.c_str(), F_OK), 0);
  std::remove(escaped.c_str());
  EXPECT_FALSE(outside.exists("out.txt"));
  EXPECT_FALSE(outside.exists("kv"));
  if (GetParam().written != nullptr) {
    EXPECT_TRUE(dir.exists(GetParam().written));
  } else {
    EXPECT_FALSE(dir.exists("out.txt"));
    EXPECT_NE(dir.read("server.log").find("[Error]: The file name"),
              std::string::npos);
  }
}

const char kRunCompleted[] = "@RUN completed.\n";
const char kRunNotValid[] = "@Model layout is not valid for RUN.\n";
const char kNotUnderstood[] =
    "@I don't understand your command (\"<request>\")\n";

INSTANTIATE_TEST_SUITE_P(
    Requests, ServedFileNames,
    testing::Values(
        FileNameCase{"Plain", "@RUN|out.txt\n", kRunCompleted, "out.txt"},
        FileNameCase{"Subdirectory", "@RUN|sub/out.txt\n", kRunCompleted,
                     "sub/out.txt"},
        FileNameCase{"DotsInAName", "@RUN|par.txt|a..b.txt\n", kRunCompleted,
                     "a..b.txt"},
        FileNameCase{"Parent", "@RUN|../<escape>\n", kRunNotValid, nullptr},
        FileNameCase{"ParentInside", "@RUN|sub/../../<escape>\n",
                     kRunNotValid, nullptr},
        FileNameCase{"Absolute", "@RUN|<outside>/out.txt\n", kRunNotValid,
                     nullptr},
        FileNameCase{"AbsoluteParameterFile",
                     "@RUN|<outside>/par.txt|out.txt\n", kRunNotValid,
                     nullptr},
        FileNameCase{"ParentParameterFile", "@RUN|../par.txt|out.txt\n",
                     kRunNotValid, nullptr},
        FileNameCase{"SampleOfACommandWithoutValidityTest",
                     "@RUN_SAMPLE|../par.txt|out.txt\n", kNotUnderstood,
                     nullptr},
        FileNameCase{"SensitivityReport", "@SENS_LOC|Pw|<outside>/out.txt\n",
                     "@Model layout is not valid for SENS_LOC.\n", nullptr}),
    qovtest::CaseName());

// ---------------------------------------------------------------------------
// Failures told over TCP, and what they leave

const char kLayoutScore[] = "@EVAL returned 203.992\n";

// A sampler refused at its start leaves the layout as valid as it was and
// its parameter file forgotten: the next requests of every client answer
// as before it.
TEST_F(Server, RefusedSamplerChangesNothingForLaterRequests) {
  dir.write("bad.txt", "kwpm: 10\n");
  Client client;
  ASSERT_TRUE(client.connect());
  client.send("@EVAL\n");
  ASSERT_EQ(client.receiveReplies(1), kLayoutScore);
  client.send("@RUN|before.txt\n");
  ASSERT_EQ(client.receiveReplies(1), "@RUN completed.\n");

  client.send("@MCMC|s.txt|20|5|bad.txt\n");
  EXPECT_EQ(client.receiveReplies(1),
            "@MCMC failed: Parameter kwpm=10 lies outside its limits [0.001, "
            "5]; the calibration was not started.\n");
  EXPECT_FALSE(dir.exists("s.txt"));

  client.send("@EVAL\n");
  EXPECT_EQ(client.receiveReplies(1), kLayoutScore);
  Client other;
  ASSERT_TRUE(other.connect());
  other.send("@RUN|after.txt\n");
  EXPECT_EQ(other.receiveReplies(1), "@RUN completed.\n");
  EXPECT_EQ(dir.read("after.txt"), dir.read("before.txt"));
}

// The reply of a command that did not do its job names the command and
// the first error it printed, on one line.
TEST_F(Server, FailedCommandsReplyWhy) {
  ASSERT_EQ(mkdir(dir.file("adir").c_str(), 0755), 0);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"@RUN|adir\n",
       "@RUN failed: The output file \"adir\" cannot be created: Is a "
       "directory.\n"},
      {"@CAL|adir\n",
       "@CAL failed: The output file \"adir\" cannot be created: Is a "
       "directory.\n"},
      {"@MCMC|adir|10|0\n",
       "@MCMC failed: The output file \"adir\" cannot be created: Is a "
       "directory.\n"}};
  Client client;
  ASSERT_TRUE(client.connect());
  for (const auto& c : cases) {
    client.send(c.first);
    const std::string reply = client.receiveReplies(1);
    EXPECT_EQ(reply.substr(0, c.second.size()), c.second) << c.first;
    EXPECT_EQ(reply.find('\n'), reply.size() - 1) << reply;
    // The console shows the same line.
    EXPECT_TRUE(logShows("Me: " + reply.substr(1))) << reply;
  }
  client.send("@EVAL\n");
  EXPECT_EQ(client.receiveReplies(1), kLayoutScore);
}

// A pipe that no process reads would hold the server up on opening it:
// it is refused at once, and another client is served meanwhile.
TEST_F(Server, PipeIsRefusedAndTheOthersAreServed) {
  ASSERT_EQ(mkfifo(dir.file("ff").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(dir.file("s.txt.partial").c_str(), 0644), 0);
  const std::string refusal =
      "failed: The file \"<name>\" is refused: it is a pipe, which could "
      "hold up the server until another process opens it; name a regular "
      "file.\n";
  const auto refusalOf = [&](const std::string& command,
                             const std::string& name) {
    std::string reply = "@" + command + " " + refusal;
    reply.replace(reply.find("<name>"), 6, name);
    return reply;
  };
  Client first;
  Client second;
  ASSERT_TRUE(first.connect());
  ASSERT_TRUE(second.connect());
  const auto start = std::chrono::steady_clock::now();
  first.send("@RUN|ff\n");
  second.send("@EVAL\n");
  EXPECT_EQ(first.receiveReplies(1, 5000), refusalOf("RUN", "ff"));
  EXPECT_EQ(second.receiveReplies(1, 5000), kLayoutScore);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // As a file to read, and as the file a sampler grows its sample in.
  first.send("@EVAL|ff\n");
  EXPECT_EQ(first.receiveReplies(1, 5000), refusalOf("EVAL", "ff"));
  first.send("@MCMC|s.txt|10|0\n");
  EXPECT_EQ(first.receiveReplies(1, 5000),
            refusalOf("MCMC", "s.txt.partial"));
  // Through a link.
  ASSERT_EQ(symlink("ff", dir.file("link").c_str()), 0);
  first.send("@RUN|link\n");
  EXPECT_EQ(first.receiveReplies(1, 5000), refusalOf("RUN", "link"));
  second.send("@EVAL\n");
  EXPECT_EQ(second.receiveReplies(1, 5000), kLayoutScore);
}

// Files that no request names are guarded too: the proposal matrix a
// sampler may read and write and the files it writes at its end are
// refused before the sampler starts.
TEST_F(Server, PipesAmongTheFixedFilesAreRefused) {
  dir.write("p.txt", "kwpm: 0.3\n");
  const std::string reason =
      "\" cannot be created: it is a pipe, which could hold up the server "
      "until another process opens it.\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"_proposal_matrix.txt", "@MCMC|s.txt|10|0|p.txt|1\n"},
      {"_par_mcmc_best.txt", "@MCMC|s.txt|10|0\n"}};
  Client first;
  Client second;
  ASSERT_TRUE(first.connect());
  ASSERT_TRUE(second.connect());
  for (const auto& c : cases) {
    ASSERT_EQ(mkfifo(dir.file(c.first).c_str(), 0644), 0);
    first.send(c.second);
    second.send("@EVAL\n");
    EXPECT_EQ(first.receiveReplies(1, 5000),
              "@MCMC failed: The output file \"" + c.first + reason)
        << c.second;
    EXPECT_EQ(second.receiveReplies(1, 5000), kLayoutScore) << c.second;
    EXPECT_FALSE(dir.exists("s.txt")) << c.second;
    ASSERT_EQ(unlink(dir.file(c.first).c_str()), 0);
  }
  EXPECT_FALSE(logShows("Initial optimization"));
}

// Runs on a sample or a best point, and a parameter file that is refused,
// leave the parameters as they found them: the score stays the layout's.
TEST_F(Server, SampleCommandsLeaveTheParametersAsTheyWere) {
  dir.write("sample.txt", exampleSampleText());
  dir.write("best.txt", "kwpm: 0.5\n");
  dir.write("k.txt", "kwpm\t0.5\n");
  Client client;
  ASSERT_TRUE(client.connect());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"@RUN_SAMPLE|sample.txt|rs.txt\n", "@RUN_SAMPLE completed.\n"},
      {"@DO_SERIES|sample.txt|2\n", "@DO_SERIES completed.\n"},
      {"@DO_PRED_SERIES|sample.txt|2\n", "@DO_PRED_SERIES completed.\n"},
      {"@DO_BEST_SERIES|best.txt\n", "@DO_BEST_SERIES completed.\n"},
      {"@RUN_KORVEL|k.txt|ko.txt\n",
       "@RUN_KORVEL failed: k.txt: the tab-delimited form replaces every "
       "parameter, but the file leaves out kspm, kspn, ksmn, kwmc, ksmc, Koc, "
       "D_p, D_m.\n"}};
  for (const auto& c : cases) {
    client.send(c.first);
    EXPECT_EQ(client.receiveReplies(1), c.second) << c.first;
    client.send("@EVAL\n");
    EXPECT_EQ(client.receiveReplies(1), kLayoutScore) << "after " << c.first;
  }
  EXPECT_FALSE(dir.exists("ko.txt"));
}

// Started with its standard descriptors closed, the server serves: no
// socket takes the place of its console.
TEST_F(Server, StartedWithClosedDescriptorsServes) {
  stopProcess(pid);
  StartOptions options;
  options.closeInput = true;
  pid = startQovrunWith(dir, {"oecd_308_A.xml"}, options);
  ASSERT_GT(pid, 0);
  Client client;
  ASSERT_TRUE(waitUntil([&] { return client.connect() || hasEnded(pid); }));
  ASSERT_FALSE(hasEnded(pid));
  client.send("@EVAL\n");
  EXPECT_EQ(client.receiveReplies(1, 5000), kLayoutScore);
}

// A console that goes away (the reader of "qovrun layout | tee log" ends)
// ends neither the server nor the command that runs: the command writes
// its file, and the next client is served.
TEST_F(Server, ConsoleThatGoesAwayEndsNothing) {
  stopProcess(pid);
  int console[2];
  ASSERT_EQ(pipe2(console, O_CLOEXEC), 0);
  StartOptions options;
  options.output = console[1];
  options.errors = console[1];
  pid = startQovrunWith(dir, {"oecd_308_A.xml"}, options);
  close(console[1]);
  ASSERT_GT(pid, 0);
  std::string shown;
  while (shown.find("Listening on port #5555....\n") == std::string::npos) {
    char buffer[256];
    const ssize_t n = read(console[0], buffer, sizeof buffer);
    if (n <= 0) break;
    shown.append(buffer, static_cast<size_t>(n));
  }
  close(console[0]);
  ASSERT_NE(shown.find("Listening on port #5555....\n"), std::string::npos)
      << shown;
  Client first;
  ASSERT_TRUE(first.connect());
  first.send("@RUN|out.txt\n");
  EXPECT_EQ(first.receiveReplies(1, 5000), "@RUN completed.\n");
  EXPECT_EQ(dir.read("out.txt").rfind("time\t", 0), 0u);
  EXPECT_TRUE(temporaryFiles(dir).empty());
  Client second;
  ASSERT_TRUE(second.connect());
  second.send("@EVAL\n");
  EXPECT_EQ(second.receiveReplies(1, 5000), kLayoutScore);
  EXPECT_FALSE(hasEnded(pid));
}

// The calibration progress file as a pipe, or a link to one, holds up
// neither the calibrating commands nor the other clients: the records are
// left out.
TEST_F(Server, PipeAsTheProgressFileHoldsNothingUp) {
  const std::string progress = dir.file("_calibration_progress.tmp");
  ASSERT_EQ(mkfifo(dir.file("elsewhere").c_str(), 0644), 0);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"pipe", "@CAL|cal.txt\n"},
      {"pipe", "@MCMC|s.txt|10|0\n"},
      {"pipe", "@SEQ_CAL|time|seq.txt\n"},
      {"link", "@CAL|cal.txt\n"}};
  Client first;
  Client second;
  ASSERT_TRUE(first.connect());
  ASSERT_TRUE(second.connect());
  for (const auto& c : cases) {
    unlink(progress.c_str());
    if (c.first == "pipe") {
      ASSERT_EQ(mkfifo(progress.c_str(), 0644), 0);
    } else {
      ASSERT_EQ(symlink("elsewhere", progress.c_str()), 0);
    }
    const auto start = std::chrono::steady_clock::now();
    first.send(c.second);
    const std::string command = c.second.substr(0, c.second.find('|'));
    EXPECT_EQ(first.receiveReplies(1, 5000).rfind(command + " completed.", 0),
              0u)
        << c.first << " " << c.second;
    second.send("@INFO|pond\n");
    EXPECT_EQ(second.receiveReplies(1, 5000), "@INFO completed.\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(5));
  }
}

// A name swapped for a pipe between the server's check and its opening of
// the file holds nothing up either: over and over, while the name changes
// all the time, every request is answered, and so is another client.
TEST_F(Server, NameSwappedForAPipeHoldsNothingUp) {
  dir.write("regular", "kwpm: 0.3\n");
  ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0644), 0);
  const std::string name = dir.file("par.txt");
  const std::string next = dir.file("next");
  std::atomic<bool> swapping{true};
  std::thread swapper([&] {
    while (swapping) {
      for (const char* source : {"regular", "pipe"}) {
        if (link(dir.file(source).c_str(), next.c_str()) == 0) {
          rename(next.c_str(), name.c_str());
        }
      }
    }
  });
  Client first;
  Client second;
  const bool connected = first.connect() && second.connect();
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  int requests = 0;
  while (connected && std::chrono::steady_clock::now() < end) {
    ++requests;
    first.send("@EVAL|par.txt\n");
    const std::string reply = first.receiveReplies(1, 5000);
    second.send("@INFO|pond\n");
    const std::string other = second.receiveReplies(1, 5000);
    if (reply.rfind("@EVAL ", 0) != 0 || other != "@INFO completed.\n") {
      ADD_FAILURE() << "request " << requests << ": " << reply << other;
      break;
    }
  }
  swapping = false;
  swapper.join();
  EXPECT_TRUE(connected);
}

// The failed evaluations of the offline table, over TCP: the reply is
// "@<COMMAND> failed: <cause>", and the console shows the same line.
class ServerEvaluationFailure
    : public Server,
      public testing::WithParamInterface<EvaluationFailureCase> {
 protected:
  void SetUp() override {
    prepareEvaluationFailure(dir, GetParam());
    startListening();
  }
};

TEST_P(ServerEvaluationFailure, ReplyCarriesTheCause) {
  const EvaluationFailureCase& c = GetParam();
  std::string request = "@" + c.command[0];
  for (size_t i = 1; i < c.command.size(); ++i) request += "|" + c.command[i];
  Client client;
  ASSERT_TRUE(client.connect());
  client.send(request + "\n");
  const std::string reply = "@" + c.command[0] + " failed: " + c.cause + "\n";
  EXPECT_EQ(client.receiveReplies(1), reply);
  EXPECT_TRUE(logShows("[Error]: " + c.cause + "\n")) << dir.read("server.log");
  EXPECT_TRUE(logShows("Me: " + reply.substr(1))) << dir.read("server.log");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerEvaluationFailure,
    testing::ValuesIn(evaluationFailureCases()),
    qovtest::CaseName());

// An error after more than 6000 characters of RUN_SAMPLE's row numbers on
// one console line is the reply; it stands on the line after them.
TEST_F(Server, ErrorBehindALongLineOfProgressIsTheReply) {
  stopProcess(pid);
  std::string layout = dir.read("oecd_308_A.xml");
  ASSERT_TRUE(replaceFirst(&layout, "<column>Pw</column>",
                           "<column srcseries=\"obs.txt\">Pw_obs</column>\n"
                           "    <column>Pw</column>"));
  dir.write("oecd_308_A.xml", layout);
  std::string lines;
  // A value for each of the 12 rows, so that no warning breaks the line.
  for (int run = 0; run < 1600; ++run)
    lines += "98\t97.7\t60.5\t53.8\t5.2\t2.8\t1.6\t1\t1\t1\t1\t1\n";
  dir.write("obs.txt", lines + "98\t0,5\t1\n");
  dir.write("sample.txt", longExampleSample(1700));
  startListening();
  Client client;
  ASSERT_TRUE(client.connect());
  client.send("@RUN_SAMPLE|sample.txt|runs.txt\n");
  const std::string cause =
      "series file \"obs.txt\" line 1601, value 2 for data column "
      "\"Pw_obs\": \"0,5\" has the text \",5\" after its number. Column "
      "left unchanged.";
  EXPECT_EQ(client.receiveReplies(1), "@RUN_SAMPLE failed: " + cause + "\n");
  const std::string log = dir.read("server.log");
  const size_t error = log.find(" 1598 1599\n[Error]: " + cause + "\n");
  ASSERT_NE(error, std::string::npos);
  EXPECT_GT(error - log.rfind('\n', error), 6000u);
  EXPECT_FALSE(dir.exists("runs.txt"));
}

// ---------------------------------------------------------------------------
// Failed and refused commands change nothing for later requests

// Restarts the server on the example layout changed by edit.
class ServerOnEditedLayout : public Server {
 protected:
  void restartWith(const std::string& from, const std::string& to) {
    stopProcess(pid);
    pid = -1;
    std::string layout = dir.read("oecd_308_A.xml");
    ASSERT_TRUE(replaceFirst(&layout, from, to));
    dir.write("oecd_308_A.xml", layout);
    startListening();
  }

  // The score and the whole RUN table the layout gives now.
  std::pair<std::string, std::string> scoreAndTable(Client& client) {
    client.send("@EVAL\n");
    const std::string score = client.receiveReplies(1);
    client.send("@RUN|table.txt\n");
    EXPECT_EQ(client.receiveReplies(1), "@RUN completed.\n");
    return {score, dir.read("table.txt")};
  }
};

struct UnchangedCase {
  std::string request;
  std::string reply;      // the start of the reply
  std::string directory;  // made a directory for this request; "" for none
};

// Each request is refused, or fails before or after it has changed the
// parameters, the table or a parameter file's names; afterwards EVAL gives
// the same score and RUN the same table byte for byte, and a calibration
// fits what it fits on the untouched layout.
TEST_F(ServerOnEditedLayout, FailedOrRefusedCommandsChangeNothing) {
  // A prior that the start values of the input adjustment lie outside.
  ASSERT_NO_FATAL_FAILURE(
      restartWith("<parameters>",
                  "<distribution name=\"far\" type=\"uniform\" min=\"5\" "
                  "max=\"10\"/>\n  <parameters>"));
  dir.write("fitted.txt", "kwpm: 0.5\nPw@0: 90\n");
  std::string outside;
  for (const std::string& line : splitLines(exampleSampleText())) {
    std::string row = line;
    if (!outside.empty()) {
      const size_t first = row.find('\t') + 1;
      row.replace(first, row.find('\t', first) - first, "10");
    }
    outside += row + "\n";
  }
  dir.write("outside.txt", outside);
  dir.write("series_Y_Pw.txt", "old\n");
  ASSERT_EQ(mkdir(dir.file("adir").c_str(), 0755), 0);
  const ProcessResult fresh =
      runQovrun(dir, {"oecd_308_A.xml", "CAL", "c0.txt"});
  ASSERT_EQ(fresh.exitCode, 0) << fresh.output;

  const std::vector<UnchangedCase> cases = {
      {"@MCMC|out.txt|abc|0|fitted.txt\n",
       "@Iteration count is not a valid number. \"abc\" is not a whole "
       "number.\n",
       ""},
      {"@MCMC_HAARIO|out.txt|20|-1|fitted.txt\n",
       "@Burn-in length is not a valid number. The burn-in length must be at "
       "least 0; -1 was given.\n",
       ""},
      {"@MCMC|out.txt|10|10|fitted.txt\n",
       "@Burn-in length is not a valid number. The burn-in of 10 rows is not "
       "below the 10 rows of the sample: no row would follow it.\n",
       ""},
      {"@MCMC|s.txt|10|2|fitted.txt\n",
       "@MCMC failed: The output file \"_par_mcmc_best.txt\" cannot be "
       "created: Is a directory.\n",
       "_par_mcmc_best.txt"},
      {"@SEQ_INP|Ptot_obs|Pw_obs|seq.txt|far\n",
       "@SEQ_INP failed: The start values cannot be evaluated", ""},
      {"@SEQ_INP|Ptot_obs|Pw_obs|adir\n",
       "@SEQ_INP failed: The output file \"adir\" cannot be created: Is a "
       "directory.\n",
       ""},
      {"@SEQ_CAL|Ptot_obs|adir\n",
       "@SEQ_CAL failed: The output file \"adir\" cannot be created: Is a "
       "directory.\n",
       ""},
      {"@DO_SERIES|outside.txt|10\n",
       "@DO_SERIES failed: No row run from the sample \"outside.txt\" could "
       "be scored",
       ""},
      {"@DO_PRED_SERIES|outside.txt|10\n",
       "@DO_PRED_SERIES failed: No row run from the sample \"outside.txt\" "
       "could be scored",
       ""}};
  Client client;
  ASSERT_TRUE(client.connect());
  const auto before = scoreAndTable(client);
  ASSERT_EQ(before.first, kLayoutScore);
  for (const UnchangedCase& c : cases) {
    if (!c.directory.empty()) {
      ASSERT_EQ(mkdir(dir.file(c.directory).c_str(), 0755), 0);
    }
    client.send(c.request);
    const std::string reply = client.receiveReplies(1);
    if (!c.directory.empty()) rmdir(dir.file(c.directory).c_str());
    EXPECT_EQ(reply.substr(0, c.reply.size()), c.reply) << c.request;
    const auto after = scoreAndTable(client);
    EXPECT_EQ(after.first, before.first) << "after " << c.request;
    EXPECT_EQ(after.second, before.second) << "after " << c.request;
  }
  EXPECT_EQ(dir.read("series_Y_Pw.txt"), "old\n");
  Client other;
  ASSERT_TRUE(other.connect());
  other.send("@CAL|c1.txt\n");
  EXPECT_EQ(other.receiveReplies(1), "@CAL completed.\n");
  EXPECT_EQ(dir.read("c1.txt"), dir.read("c0.txt"));
}

// A calibration cut short by its cap warns on the server's console, and
// the client gets the usual reply.
TEST_F(ServerOnEditedLayout, CalibrationAtItsCapWarnsOnTheConsole) {
  ASSERT_NO_FATAL_FAILURE(restartWith(
      "</layout>",
      "<optimizer><nelder-mead maxnumrounds=\"2\"/></optimizer>\n</layout>"));
  Client client;
  ASSERT_TRUE(client.connect());
  client.send("@CAL|fitted.txt\n");
  EXPECT_EQ(client.receiveReplies(1), "@CAL completed.\n");
  EXPECT_EQ(splitLines(dir.read("fitted.txt")).size(), 9u);
  ASSERT_TRUE(waitForLog("Me: CAL completed.\n"));
  const std::string log = dir.read("server.log");
  const size_t warning = log.find(
      "[Warning]: CAL stopped at maxnumrounds=\"2\" Nelder-Mead runs while "
      "its last run still improved the score by ");
  ASSERT_NE(warning, std::string::npos) << log;
  EXPECT_NE(log.find("Run CAL again from the fitted file \"fitted.txt\", or "
                     "raise maxnumrounds in <nelder-mead>.\n",
                     warning),
            std::string::npos)
      << log;
  EXPECT_LT(warning, log.find("Me: CAL completed.\n"));
}

// The sequential calibrations write their results and put the layout back,
// whether they succeed or fail after they started their work: later
// requests of every client score, check limits and run as before them, and
// a parameter file scores as it does offline.
class SequentialCommandsOnServer : public ServerOnEditedLayout {
 protected:
  struct Case {
    std::string request;
    std::string reply;  // the start of the reply
  };

  void SetUp() override {
    ServerOnEditedLayout::SetUp();
    dir.write("outside.txt", "kwpm: 100\n");
  }

  // Each request of cases in turn, with what EVAL and RUN give before and
  // after it, and a value outside its limits refused.
  void expectEachLeavesTheLayout(const std::vector<Case>& cases) {
    const std::string outsideLimits =
        "@EVAL failed: The parameter kwpm=100 lies outside its limits "
        "[0.001, 5]";
    Client client;
    Client other;
    ASSERT_TRUE(client.connect());
    ASSERT_TRUE(other.connect());
    const auto before = scoreAndTable(client);
    ASSERT_EQ(before.first, kLayoutScore);
    for (const Case& c : cases) {
      if (countRuns) dir.write("count", "");
      client.send(c.request);
      const std::string reply = client.receiveReplies(1);
      std::remove(dir.file("count").c_str());
      EXPECT_EQ(reply.substr(0, c.reply.size()), c.reply) << c.request;
      const auto after = scoreAndTable(other);
      EXPECT_EQ(after.first, before.first) << "after " << c.request;
      EXPECT_EQ(after.second, before.second) << "after " << c.request;
      other.send("@EVAL|outside.txt\n");
      EXPECT_EQ(other.receiveReplies(1).substr(0, outsideLimits.size()),
                outsideLimits)
          << "after " << c.request;
    }
  }

  // Whether the runs of each request are counted (see the script below).
  bool countRuns = false;
};

TEST_F(SequentialCommandsOnServer, LeaveTheLayoutAsTheyFoundIt) {
  ASSERT_NO_FATAL_FAILURE(restartWith(
      "</layout>",
      "<distribution name=\"far\" type=\"uniform\" min=\"5\" "
      "max=\"10\"/>\n"
      "<optimizer><nelder-mead maxnumrounds=\"1\"/></optimizer>\n"
      "</layout>"));
  dir.write("fitted.txt", "kwpm: 0.5\nKoc: 150\n");
  const ProcessResult offline =
      runQovrun(dir, {"oecd_308_A.xml", "EVAL", "fitted.txt"});
  ASSERT_EQ(offline.exitCode, 0) << offline.output;
  const size_t result = offline.output.find("Result: EVAL returned ");
  ASSERT_NE(result, std::string::npos) << offline.output;
  const std::string fittedScore =
      "@" + offline.output.substr(result + 8,
                                  offline.output.find('\n', result) -
                                      result - 7);

  ASSERT_NO_FATAL_FAILURE(expectEachLeavesTheLayout(
      {{"@SEQ_INP|M1w_obs|Pw_obs|si.txt\n", "@SEQ_INP completed.\n"},
       {"@SEQ_CAL|M1w_obs|sc.txt\n", "@SEQ_CAL completed.\n"},
       // The prior is looked at once the inputs are the parameters.
       {"@SEQ_INP|M1w_obs|Pw_obs|far.txt|far\n",
        "@SEQ_INP failed: The start values cannot be evaluated"}}));
  // The table with the fitted inputs and the segments' scores, and with
  // the fitted values of every parameter.
  EXPECT_NE(splitLines(dir.read("si.txt"))[0].find("\tEvaluation"),
            std::string::npos);
  EXPECT_NE(splitLines(dir.read("sc.txt"))[0].find("\tKoc\t"),
            std::string::npos);
  Client client;
  ASSERT_TRUE(client.connect());
  client.send("@EVAL|fitted.txt\n");
  EXPECT_EQ(client.receiveReplies(1), fittedScore);
}

// A script that fails from the fourth run of a request on stops the
// procedures after they changed the parameters and the table. A small swarm
// keeps the number of failing runs small.
TEST_F(SequentialCommandsOnServer, LeaveTheLayoutWhenARunFailsMidway) {
  ASSERT_NO_FATAL_FAILURE(restartWith(
      "</layout>",
      "<script command=\"if [ -e count ]; then echo x &gt;&gt; count; "
      "[ $(wc -l &lt; count) -gt 3 ] &amp;&amp; exit 1; fi; cp in.dat "
      "out.dat\" phase=\"pre\" inputtable=\"in.dat\" "
      "outputtable=\"out.dat\" inputparams=\"pars.dat\" order=\"1\"/>\n"
      "<optimizer><particle-swarm active=\"true\" size=\"2\" "
      "maxnumrounds=\"1\"/><nelder-mead active=\"false\"/></optimizer>\n"
      "</layout>"));
  // The script counts the runs only while "count" exists: during each
  // sequential request.
  countRuns = true;
  ASSERT_NO_FATAL_FAILURE(expectEachLeavesTheLayout(
      {{"@SEQ_INP|M1w_obs|Pw_obs|si.txt\n", "@SEQ_INP failed: "},
       {"@SEQ_CAL|M1w_obs|sc.txt\n", "@SEQ_CAL failed: "}}));
  EXPECT_FALSE(dir.exists("si.txt"));
  EXPECT_FALSE(dir.exists("sc.txt"));
}

// A sample run that fails on a line of its source series puts the series
// back where it stood: the same request reads the same lines and fails
// alike, and the column read holds its values again.
TEST_F(ServerOnEditedLayout, FailedSampleRunPutsTheSourceSeriesBack) {
  const std::string good = "98\t97\t60\t53\t5\t2\t1\t1\t1\t1\t1\t1\n";
  dir.write("in.txt", good + "2.5cm\t97\n" + good + good);
  dir.write("sample.txt", exampleSampleText());
  ASSERT_NO_FATAL_FAILURE(
      restartWith("<column>Pw</column>",
                  "<column>Pw</column>\n"
                  "    <column srcseries=\"in.txt\">Pw_obs</column>"));
  Client client;
  ASSERT_TRUE(client.connect());
  const auto before = scoreAndTable(client);
  ASSERT_EQ(before.first, kLayoutScore);
  const std::string failure =
      "@RUN_SAMPLE failed: series file \"in.txt\" line 2, value 1 for data "
      "column \"Pw_obs\": ";
  for (int attempt = 0; attempt < 2; ++attempt) {
    client.send("@RUN_SAMPLE|sample.txt|runs.txt\n");
    const std::string reply = client.receiveReplies(1);
    EXPECT_EQ(reply.substr(0, failure.size()), failure) << attempt;
    const auto after = scoreAndTable(client);
    EXPECT_EQ(after.first, before.first) << attempt;
    EXPECT_EQ(after.second, before.second) << attempt;
  }
  EXPECT_FALSE(dir.exists("runs.txt"));
}

// A command whose script read back a shorter table and failed puts the
// whole table back: every later request of every client sees all its rows.
// The script passes the table through unchanged, except while the file
// "short" exists: then it keeps 5 of the rows and fails.
TEST_F(ServerOnEditedLayout, FailedScriptThatShortenedTheTableLeavesItWhole) {
  ASSERT_NO_FATAL_FAILURE(restartWith(
      "<parameters>",
      "<script command=\"if [ -e short ]; then head -n 6 in.dat &gt; "
      "out.dat; exit 1; fi; cp in.dat out.dat\" phase=\"pre\" "
      "inputtable=\"in.dat\" outputtable=\"out.dat\" "
      "inputparams=\"pars.dat\" order=\"1\"/>\n  <parameters>"));
  Client client;
  ASSERT_TRUE(client.connect());
  const auto before = scoreAndTable(client);
  ASSERT_EQ(before.first, kLayoutScore);
  ASSERT_EQ(splitLines(before.second).size(), 13u);

  dir.write("short", "");
  for (const char* request : {"@EVAL\n", "@RUN|shortened.txt\n"}) {
    client.send(request);
    const std::string reply = client.receiveReplies(1);
    EXPECT_NE(reply.find(" failed: "), std::string::npos) << reply;
  }
  ASSERT_EQ(std::remove(dir.file("short").c_str()), 0);

  const auto after = scoreAndTable(client);
  EXPECT_EQ(after.first, before.first);
  EXPECT_EQ(after.second, before.second);
  Client other;
  ASSERT_TRUE(other.connect());
  other.send("@EVAL\n");
  EXPECT_EQ(other.receiveReplies(1), kLayoutScore);
}

// A script's end is the script's own: one that a signal ends, that exits
// with a signal's status or that stops fails its client's command with the
// cause; no process of it is left, and the server answers the next
// request and the next client.
struct ServedScriptEndCase {
  const char* name;
  std::string command;  // as in the layout; {} stands for the marker
  int signal;           // sent to the script's sleep; 0 for none
  std::string reply;    // {} stands for the marker
};

void PrintTo(const ServedScriptEndCase& c, std::ostream* out) {
  *out << c.name;
}

class ServedScriptEnd
    : public ServerOnEditedLayout,
      public testing::WithParamInterface<ServedScriptEndCase> {};

TEST_P(ServedScriptEnd, FailsTheCommandAndTheServerGoesOn) {
  const ServedScriptEndCase& c = GetParam();
  const std::string marker = qovtest::markerSeconds(0);
  qovtest::MarkedProcessesGuard guard(marker);
  std::string command = c.command;
  replaceFirst(&command, "{}", marker);
  ASSERT_NO_FATAL_FAILURE(restartWith(
      "<parameters>",
      "<script command=\"if [ -e ends ]; then " + command +
          "; fi; cp in.dat out.dat\" phase=\"pre\" inputtable=\"in.dat\" "
          "outputtable=\"out.dat\" inputparams=\"pars.dat\" "
          "order=\"1\"/>\n  <parameters>"));
  dir.write("out.txt", "old\n");
  dir.write("ends", "");
  Client client;
  ASSERT_TRUE(client.connect());
  client.send("@RUN|out.txt\n");
  if (c.signal != 0) {
    std::vector<pid_t> sleep;
    waitUntil([&] {
      sleep = qovtest::markedProcesses(marker);
      return sleep.size() == 1 || hasEnded(pid);
    });
    ASSERT_EQ(sleep.size(), 1u) << dir.read("server.log");
    kill(sleep[0], c.signal);
  }
  std::string reply = c.reply;
  replaceFirst(&reply, "{}", marker);
  EXPECT_EQ(client.receiveReplies(1), reply) << dir.read("server.log");
  EXPECT_EQ(dir.read("out.txt"), "old\n");
  EXPECT_TRUE(dir.exists("out.txt.failed"));
  EXPECT_TRUE(waitUntil(
      [&] { return qovtest::markedProcesses(marker).empty(); }, 10));

  ASSERT_EQ(std::remove(dir.file("ends").c_str()), 0);
  client.send("@EVAL\n");
  EXPECT_EQ(client.receiveReplies(1), kLayoutScore);
  Client other;
  ASSERT_TRUE(other.connect());
  other.send("@EVAL\n");
  EXPECT_EQ(other.receiveReplies(1), kLayoutScore);
  EXPECT_TRUE(serverAlive());
}

const char kServedScript[] =
    "@RUN failed: Script \"if [ -e ends ]; then ";

INSTANTIATE_TEST_SUITE_P(
    Cases, ServedScriptEnd,
    testing::Values(
        ServedScriptEndCase{
            "EndedByTerm", "exec sleep {}", SIGTERM,
            std::string(kServedScript) +
                "exec sleep {}; fi; cp in.dat out.dat\" failed to run "
                "correctly: it was ended by SIGTERM (15).\n"},
        ServedScriptEndCase{
            "ExitsWith143", "exit 143", 0,
            std::string(kServedScript) +
                "exit 143; fi; cp in.dat out.dat\" failed to run correctly "
                "(return code=143).\n"},
        ServedScriptEndCase{
            "StopsItself", "sleep {} &amp; kill -STOP $$", 0,
            std::string(kServedScript) +
                "sleep {} & kill -STOP $$; fi; cp in.dat out.dat\" failed "
                "to run correctly: it was stopped by SIGSTOP (19), so it was "
                "ended with the processes of its group.\n"}),
    qovtest::CaseName());

}  // namespace
