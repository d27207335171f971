// The command server over real loopback sockets, run in a child process on
// a free port: framing of requests, whole replies, vanished clients and the
// five client slots.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server.h"
#include "temporary_directory.h"
#include "wait_until.h"

namespace {

const size_t kBigReplySize = 4 << 20;
const int kSlowMilliseconds = 3000;

// The interpreter, plus one request whose reply is far larger than a socket
// buffer and one that takes a while.
std::string testHandler(const std::string& request) {
  if (request == "@BIG\n") return "@" + std::string(kBigReplySize, 'x') + "\n";
  if (request == "@SLOW\n") {
    std::this_thread::sleep_for(std::chrono::milliseconds(kSlowMilliseconds));
    return "@SLOW completed.\n";
  }
  return processcmd(request);
}

int freePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  close(s);
  return ntohs(address.sin_port);
}

// A connected client with a receive timeout, so a missing reply fails the
// test instead of hanging it.
class Client {
  static constexpr timeval kReceiveTimeout = {30, 0};

 public:
  // receiveBuffer > 0 shrinks the socket's receive buffer.
  explicit Client(int port, int receiveBuffer = 0)
      : fd(socket(AF_INET, SOCK_STREAM, 0)) {
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &kReceiveTimeout,
               sizeof kReceiveTimeout);
    if (receiveBuffer > 0) {
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer,
                 sizeof receiveBuffer);
    }
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    connected = connect(fd, reinterpret_cast<sockaddr*>(&address),
                        sizeof address) == 0;
  }
  ~Client() { close(fd); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void send(const std::string& text) const {
    ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(text.size()));
  }

  // Reads until count newlines have arrived or the timeout passes.
  std::string receiveLines(int count) const {
    std::string text;
    char buffer[65536];
    int lines = 0;
    while (lines < count) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] == '\n') ++lines;
      }
      text.append(buffer, static_cast<size_t>(n));
    }
    return text;
  }

  // True once the server has closed the connection: the receive ends
  // without data and without running into the timeout.
  bool closedByServer() const {
    char c;
    return recv(fd, &c, 1, 0) == 0;
  }

  // True if nothing arrives within the time.
  bool silentFor(int milliseconds) const {
    timeval timeout = {0, milliseconds * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char c;
    const bool silent = recv(fd, &c, 1, 0) < 0;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &kReceiveTimeout,
               sizeof kReceiveTimeout);
    return silent;
  }

  int fd;
  bool connected = false;
};

using qovtest::waitUntil;

std::string notUnderstood(const std::string& request) {
  return "@I don't understand your command (\"" + request + "\")\n";
}

const char kHelpCompleted[] = "@HELP completed.\n";

class CommandServer : public testing::Test {
 protected:
  void SetUp() override {
    logFile = logDirectory.file("server.log");
    // Another process may take the free port before the server binds it;
    // then the server ends and we try another.
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (startServer()) return;
    }
    FAIL() << "server did not start: " << logText();
  }

  // What the forked server allows a client that does not read.
  virtual QovServerLimits limits() const { return QovServerLimits(); }

  // Forks a server on a free port; true once it listens.
  bool startServer() {
    const int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (log < 0) return false;
    port = freePort();
    fflush(stdout);
    child = fork();
    if (child == 0) {
      dup2(log, STDOUT_FILENO);
      _exit(QovServer::run(port, testHandler, limits()) == 1 ? 11 : 12);
    }
    close(log);
    if (child < 0) return false;
    bool ended = false;
    const bool listening = waitUntil([&] {
      if (logText().find("Listening on port #") != std::string::npos) {
        return true;
      }
      ended = waitpid(child, nullptr, WNOHANG) == child;
      return ended;
    }) && !ended;
    if (!listening && !ended) {
      kill(child, SIGTERM);
      waitpid(child, nullptr, 0);
    }
    if (!listening) child = -1;
    return listening;
  }

  // True once the server's console shows the text.
  bool logShows(const std::string& text) const {
    return waitUntil(
        [&] { return logText().find(text) != std::string::npos; });
  }

  void TearDown() override {
    if (child > 0) {
      kill(child, SIGTERM);
      waitpid(child, nullptr, 0);
    }
  }

  std::string logText() const {
    std::ifstream in(logFile);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // CPU seconds the server has used so far.
  double serverCpuSeconds() const {
    std::ifstream in("/proc/" + std::to_string(child) + "/stat");
    std::string text;
    std::getline(in, text);
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14 || i == 15) ticks += std::stol(field);
    }
    return static_cast<double>(ticks) / sysconf(_SC_CLK_TCK);
  }

  qovtest::TemporaryDirectory logDirectory{"qov_server_log"};
  std::string logFile;
  int port = 0;
  pid_t child = -1;
};

TEST_F(CommandServer, RequestInPiecesIsHandledOnce) {
  Client client(port);
  ASSERT_TRUE(client.connected);
  client.send("@HE");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  client.send("LP|in");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  client.send("fo\n");
  EXPECT_EQ(client.receiveLines(1), kHelpCompleted);
  EXPECT_TRUE(client.silentFor(100));
}

TEST_F(CommandServer, SeveralRequestsInOnePacketEachGetAReply) {
  Client client(port);
  ASSERT_TRUE(client.connected);
  client.send("@HELP|info\n@NOPE\r\n@HELP|cal\n");
  // The second reply quotes its request without its line end.
  EXPECT_EQ(client.receiveLines(3),
            std::string(kHelpCompleted) + notUnderstood("@NOPE") +
                kHelpCompleted);
}

// 600 bytes with one newline at the end are one request.
TEST_F(CommandServer, LongLineIsOneRequest) {
  Client client(port);
  ASSERT_TRUE(client.connected);
  const std::string line = "@HELP|" + std::string(593, 'a') + "\n";
  ASSERT_EQ(line.size(), 600u);
  client.send(line);
  EXPECT_EQ(client.receiveLines(1), notUnderstood(line.substr(0, 599)));
  EXPECT_TRUE(client.silentFor(100));
}

TEST_F(CommandServer, EmptyAndOneByteRequests) {
  Client client(port);
  ASSERT_TRUE(client.connected);
  client.send("\n");
  EXPECT_EQ(client.receiveLines(1), notUnderstood(""));
  client.send(std::string("\0\n", 2));
  EXPECT_EQ(client.receiveLines(1), notUnderstood("\\x00"));
  client.send("@HELP|info\n");
  EXPECT_EQ(client.receiveLines(1), kHelpCompleted);
}

TEST_F(CommandServer, LargeReplyArrivesWhole) {
  Client client(port);
  ASSERT_TRUE(client.connected);
  client.send("@BIG\n");
  const std::string reply = client.receiveLines(1);
  EXPECT_EQ(reply.size(), kBigReplySize + 2);
  EXPECT_EQ(reply.find_first_not_of('x', 1), kBigReplySize + 1);
}

// The client closes before the big reply is sent: the server must survive
// the broken pipe and serve the next client.
TEST_F(CommandServer, VanishedClientDoesNotStopTheServer) {
  {
    Client gone(port);
    ASSERT_TRUE(gone.connected);
    linger abort = {1, 0};
    setsockopt(gone.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    gone.send("@BIG\n@BIG\n");
  }
  ASSERT_TRUE(logShows("*** Client 0 disconnected ***\n")) << logText();
  Client next(port);
  ASSERT_TRUE(next.connected);
  next.send("@HELP|info\n");
  EXPECT_EQ(next.receiveLines(1), kHelpCompleted);
  EXPECT_EQ(waitpid(child, nullptr, WNOHANG), 0) << "server has ended";
}

TEST_F(CommandServer, SixthClientWaitsForAFreeSlotWithoutSpinning) {
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 5; ++i) {
    clients.push_back(std::make_unique<Client>(port));
    clients.back()->send("@HELP|info\n");
    EXPECT_EQ(clients.back()->receiveLines(1), kHelpCompleted) << i;
  }
  Client sixth(port);
  ASSERT_TRUE(sixth.connected);  // waits in the listen queue
  sixth.send("@HELP|info\n");
  const double cpuBefore = serverCpuSeconds();
  EXPECT_TRUE(sixth.silentFor(500));
  EXPECT_LT(serverCpuSeconds() - cpuBefore, 0.2);

  clients[2].reset();
  EXPECT_EQ(sixth.receiveLines(1), kHelpCompleted);
  const std::string log = logText();
  EXPECT_NE(log.find("*** Client 2 disconnected ***\n"
                     "*** Client 2 connected ***\n"
                     "Client 2: HELP info\n"
                     "INFO - Get model information.\n"),
            std::string::npos)
      << log;
}

TEST_F(CommandServer, ConsoleShowsRequestsAndReplies) {
  {
    Client client(port);
    ASSERT_TRUE(client.connected);
    client.send("@HELP|run|x\n");
    EXPECT_EQ(client.receiveLines(1), kHelpCompleted);
  }
  // Slot 0 is free again only once the server has seen the close.
  ASSERT_TRUE(logShows("*** Client 0 disconnected ***\n")) << logText();
  Client again(port);
  ASSERT_TRUE(again.connected);
  again.send("@HELP|info\n");
  EXPECT_EQ(again.receiveLines(1), kHelpCompleted);
  const std::string log = logText();
  EXPECT_NE(log.find("*** Client 0 connected ***\n"
                     "Client 0: HELP run x\n"
                     "RUN - Run the model.\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Me: HELP completed.\n"
                     "*** Client 0 disconnected ***\n"
                     "*** Client 0 connected ***\n"),
            std::string::npos)
      << log;
}

// A server with its own limits for clients that do not read and, after
// kQuietMilliseconds, for quiet clients.
template <size_t kMaxPendingBytes, int kStallMilliseconds,
          int kQuietMilliseconds = 10000>
class LimitedServer : public CommandServer {
 protected:
  QovServerLimits limits() const override {
    QovServerLimits chosen;
    chosen.maxPendingBytes = kMaxPendingBytes;
    chosen.stallMilliseconds = kStallMilliseconds;
    chosen.incompleteMilliseconds = kQuietMilliseconds;
    chosen.idleMilliseconds = kQuietMilliseconds;
    return chosen;
  }
};

// Closes a client whose replies have not moved for 300 ms.
typedef LimitedServer<(64 << 20), 300> StallingServer;
// Closes a client as soon as a reply finds 64 KiB waiting for it.
typedef LimitedServer<(64 << 10), 60000> CappedServer;

// A client that does not read is closed after the stall time; the others
// are served meanwhile.
TEST_F(StallingServer, ClosesAClientWhoseRepliesDoNotMove) {
  Client idle(port, 4096);
  ASSERT_TRUE(idle.connected);
  idle.send("@BIG\n@BIG\n@BIG\n");
  Client reader(port);
  ASSERT_TRUE(reader.connected);
  reader.send("@HELP|info\n");
  EXPECT_EQ(reader.receiveLines(1), kHelpCompleted);
  ASSERT_TRUE(logShows("[Warning]: Client 0 does not read its replies"))
      << logText();
  EXPECT_NE(logText().find("*** Client 0 disconnected ***\n"),
            std::string::npos);
  reader.send("@HELP|info\n");
  EXPECT_EQ(reader.receiveLines(1), kHelpCompleted);
}

// A reply larger than the limit still goes out whole to a client that
// reads; a reply that finds the buffer full closes the client at once.
TEST_F(CappedServer, ClosesAClientWhoseBufferIsFull) {
  Client reader(port);
  ASSERT_TRUE(reader.connected);
  reader.send("@BIG\n");
  EXPECT_EQ(reader.receiveLines(1).size(), kBigReplySize + 2);

  Client idle(port, 4096);
  ASSERT_TRUE(idle.connected);
  const auto start = std::chrono::steady_clock::now();
  idle.send("@BIG\n@BIG\n@HELP|info\n");
  ASSERT_TRUE(logShows("[Warning]: Client 1 does not read its replies"))
      << logText();
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            std::chrono::seconds(30));
}

// Closes quiet clients after 300 ms.
typedef LimitedServer<(1 << 20), 10000, 300> QuietClientServer;
// Long enough that the test can answer in time after a slow command.
typedef LimitedServer<(1 << 20), 10000, 2000> BusyQuietClientServer;

// Five clients that send nothing or half a request cannot keep a sixth
// out: the one quiet for longest goes. Once nobody waits, idle clients
// stay.
TEST_F(QuietClientServer, SixthClientIsServedWhileFiveStayQuiet) {
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 5; ++i) {
    clients.push_back(std::make_unique<Client>(port));
    ASSERT_TRUE(clients.back()->connected);
    ASSERT_TRUE(logShows("*** Client " + std::to_string(i) + " connected"));
  }
  Client sixth(port);
  ASSERT_TRUE(sixth.connected);
  sixth.send("@HELP|info\n");
  EXPECT_EQ(sixth.receiveLines(1), kHelpCompleted);
  EXPECT_TRUE(clients[0]->closedByServer());
  EXPECT_TRUE(logShows("[Warning]: Client 0 has sent nothing for 0.3 s "
                       "while another client waits; closing it.\n"
                       "*** Client 0 disconnected ***\n"
                       "*** Client 0 connected ***\n"))
      << logText();

  // Idle far beyond the limit, but nobody waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  for (int i = 1; i < 5; ++i) {
    clients[i]->send("@HELP|info\n");
    EXPECT_EQ(clients[i]->receiveLines(1), kHelpCompleted) << i;
  }
  EXPECT_EQ(logText().find("[Warning]: Client 1"), std::string::npos);
}

TEST_F(QuietClientServer, IncompleteRequestClosesItsClient) {
  Client idle(port);
  ASSERT_TRUE(idle.connected);
  Client halfway(port);
  ASSERT_TRUE(halfway.connected);
  halfway.send("@EVAL|p.t");
  EXPECT_TRUE(halfway.closedByServer());
  EXPECT_TRUE(logShows("[Warning]: Client 1 left a request incomplete "
                       "for 0.3 s; closing it.\n"
                       "*** Client 1 disconnected ***\n"))
      << logText();
  // A request in pieces that ends in time is served; the idle client
  // stays.
  Client pieces(port);
  ASSERT_TRUE(pieces.connected);
  pieces.send("@HEL");
  pieces.send("P|info\n");
  EXPECT_EQ(pieces.receiveLines(1), kHelpCompleted);
  idle.send("@HELP|info\n");
  EXPECT_EQ(idle.receiveLines(1), kHelpCompleted);
}

// A line longer than a request may be, whose newline never comes, is
// closed like any incomplete request.
TEST_F(QuietClientServer, OverlongLineWithoutNewlineClosesItsClient) {
  Client endless(port);
  ASSERT_TRUE(endless.connected);
  endless.send("@HELP|" + std::string(100000, 'a'));
  EXPECT_TRUE(endless.closedByServer());
  EXPECT_TRUE(logShows("[Warning]: Client 0 left a request incomplete "
                       "for 0.3 s; closing it.\n"))
      << logText();
  EXPECT_EQ(logText().find("Client 0: HELP"), std::string::npos);
}

// While a command runs, the half request of another client does not age.
TEST_F(BusyQuietClientServer, TimeOfCommandsDoesNotCount) {
  Client halfway(port);
  ASSERT_TRUE(halfway.connected);
  halfway.send("@HEL");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Client slow(port);
  ASSERT_TRUE(slow.connected);
  slow.send("@SLOW\n");
  EXPECT_EQ(slow.receiveLines(1), "@SLOW completed.\n");
  halfway.send("P|info\n");
  EXPECT_EQ(halfway.receiveLines(1), kHelpCompleted);
  EXPECT_EQ(logText().find("[Warning]"), std::string::npos) << logText();
}

TEST(CommandServerStart, PortInUseFailsWithOne) {
  const int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = 0;
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  socklen_t length = sizeof address;
  getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin_port);

  testing::internal::CaptureStdout();
  const int status = QovServer::run(port, testHandler);
  fflush(stdout);
  const std::string printed = testing::internal::GetCapturedStdout();
  close(holder);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(printed, "[Error]: Failed to bind to port " + std::to_string(port) +
                         " (" + std::to_string(EADDRINUSE) +
                         ")\n[Error]: make_socket() failed\n");
}

}  // namespace
