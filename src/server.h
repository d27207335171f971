// The command front end: the interpreter that turns one request line into
// one reply, the help texts, and the TCP server that carries requests from
// clients to the interpreter.
#ifndef QOV_SERVER_H_
#define QOV_SERVER_H_

#include <cstddef>
#include <functional>
#include <string>

class QovModelLayout;

// The one layout of the process. main() creates it and never frees it; the
// interpreter reaches the layout only through this pointer.
extern QovModelLayout* setup;

// How a request ended: its command did its job, was refused (not
// understood, layout not valid for it, an invalid argument) or ran and
// failed, in which case the reply is "@NAME failed: reason.\n" with the
// first error the command printed as the reason.
enum class QovCommandStatus { kDone, kRefused, kFailed };

struct QovCommandOutcome {
  std::string reply;
  QovCommandStatus status;
};

// Handles one request ("@NAME|arg|...\n") on the global layout. The reply
// begins with "@" and ends with "\n". Runs the command to completion before
// it returns.
QovCommandOutcome runRequest(const std::string& request);
// The reply of runRequest.
std::string processcmd(const std::string& request);

// While clients are served, file and directory arguments must stay inside
// the working directory (isServedFileName); offline the local user may name
// any file. main switches it on before it starts the server.
void setServingClients(bool serving);
// False for an absolute name and for one with a ".." component.
bool isServedFileName(const std::string& name);

// Prints the help block of every command whose name contains the topic
// (case-insensitive); an empty topic prints the usage block and all blocks.
// False when no command name holds the topic.
bool printHelp(std::string topic);

// True for the replies that refuse a request: a request the interpreter
// cannot match, and a command the layout is not valid for.
bool isRefusalReply(const std::string& reply);

// Number rules for command arguments. The field may start with blanks and
// must be consumed whole; false leaves value untouched.
bool readIntegerArgument(const std::string& field, int& value);
bool readRealArgument(const std::string& field, double& value);

// The console form of a request or reply: without its first and last
// character, every "|" shown as a blank.
std::string makeCommandFancy(const std::string& text);

typedef std::function<std::string(const std::string&)> QovRequestHandler;

// What the server allows its clients. A request is everything up to its
// newline; one longer than maxRequestBytes (its newline included) is
// refused whole with one reply, and nothing of it runs. A client that does
// not read its replies: replies wait in a buffer of the client; a client
// is closed when a reply finds that buffer holding maxPendingBytes or
// more, or when nothing of it could be sent for stallMilliseconds. A
// quiet client: one whose request line stays incomplete for
// incompleteMilliseconds is closed; while every place is taken and another
// client waits to connect, the client that has sent nothing for longest is
// closed once that has lasted idleMilliseconds. Time spent running
// commands counts for none of these.
struct QovServerLimits {
  size_t maxRequestBytes = 65536;
  size_t maxPendingBytes = 1 << 20;
  int stallMilliseconds = 10000;
  int incompleteMilliseconds = 10000;
  int idleMilliseconds = 10000;
};

// Starts the platform's socket library where one needs starting; POSIX
// sockets need nothing.
void init_sockets();

// An IPv4 stream socket bound to every interface on port, or -1 after
// printing the reason.
int make_socket(int port);

// Serves up to five clients on one port, one request at a time, until a
// socket call fails. Replies are sent without blocking, so a client that
// does not read cannot hold up the others; quiet clients cannot keep a
// waiting one out (QovServerLimits).
class QovServer {
 public:
  QovServer() = delete;

  // Returns 1 when the server could not start (socket, bind or listen
  // failed) and 0 when waiting on the sockets failed later on.
  static int run(int port, const QovRequestHandler& handler,
                 const QovServerLimits& limits = QovServerLimits());
};

#endif  // QOV_SERVER_H_
