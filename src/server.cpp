#include "server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "errorlog.h"
#include "escapetext.h"

namespace {

const int kMaxClients = 5;
const int kListenBacklog = 5;
// Most bytes read from a client at once.
const size_t kReceiveSize = 4096;
// Bytes of a request too long to run kept for its console line.
const size_t kOverlongShown = 64;

typedef std::chrono::steady_clock Clock;

// One connected client: what it sent that does not yet form a request, and
// the replies that its socket has not taken yet (from sentUpTo on).
struct ClientSlot {
  int socket = -1;
  std::string pending;
  // Set while the bytes of a request longer than the limit are dropped up
  // to its newline; overlongStart keeps its first bytes.
  bool overlong = false;
  std::string overlongStart;
  std::string outgoing;
  size_t sentUpTo = 0;
  // When the socket last took a byte of outgoing, or outgoing last began.
  Clock::time_point lastProgress;
  // When the client last sent something, or connected.
  Clock::time_point lastHeard;
  // When the incomplete request in pending began.
  Clock::time_point requestBegan;
  bool occupied() const { return socket >= 0; }
  size_t waiting() const { return outgoing.size() - sentUpTo; }
  // True while the client's current request has no newline yet.
  bool incomplete() const { return overlong || !pending.empty(); }
};

enum class Taken { kNothing, kRequest, kOverlong };

// Moves the next request out of the client's pending bytes: everything up
// to and including its newline, whatever bytes it holds. A request longer
// than maxBytes (its newline included) is dropped as it arrives, up to its
// newline, and only then reported as kOverlong, so that none of it runs
// and the client's next request starts after it.
Taken takeRequest(ClientSlot& slot, size_t maxBytes, std::string& request) {
  const size_t newline = slot.pending.find('\n');
  if (!slot.overlong) {
    if (newline != std::string::npos && newline < maxBytes) {
      request = slot.pending.substr(0, newline + 1);
      slot.pending.erase(0, newline + 1);
      return Taken::kRequest;
    }
    if (newline == std::string::npos && slot.pending.size() < maxBytes) {
      return Taken::kNothing;
    }
    slot.overlong = true;
    slot.overlongStart = slot.pending.substr(0, kOverlongShown);
  }
  if (newline == std::string::npos) {
    slot.pending.clear();
    return Taken::kNothing;
  }
  slot.pending.erase(0, newline + 1);
  slot.overlong = false;
  request.swap(slot.overlongStart);
  slot.overlongStart.clear();
  return Taken::kOverlong;
}

// The reply to a request longer than maxBytes.
std::string overlongReply(size_t maxBytes) {
  return "@The request is longer than " + std::to_string(maxBytes) +
         " bytes and was not run.\n";
}

void closeClient(ClientSlot& slot, int number) {
  printf("*** Client %d disconnected ***\n", number);
  close(slot.socket);
  slot.socket = -1;
  slot.pending.clear();
  slot.overlong = false;
  slot.overlongStart.clear();
  slot.outgoing.clear();
  slot.sentUpTo = 0;
}

// Sends what the socket takes without waiting; false when the peer has
// gone. A peer that has gone does not raise SIGPIPE.
bool sendWaiting(ClientSlot& slot) {
  while (slot.waiting() > 0) {
    const ssize_t n = send(slot.socket, slot.outgoing.data() + slot.sentUpTo,
                           slot.waiting(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) return false;
    slot.sentUpTo += static_cast<size_t>(n);
    slot.lastProgress = Clock::now();
  }
  if (slot.waiting() == 0) {
    slot.outgoing.clear();
    slot.sentUpTo = 0;
  } else if (slot.sentUpTo > slot.waiting()) {
    // Keeps the buffer from growing by what has long been sent.
    slot.outgoing.erase(0, slot.sentUpTo);
    slot.sentUpTo = 0;
  }
  return true;
}

void closeNonReader(ClientSlot& slot, int number) {
  printf("[Warning]: Client %d does not read its replies (%zu bytes "
         "waiting); closing it.\n",
         number, slot.waiting());
  closeClient(slot, number);
  // The server may wait on the sockets next.
  fflush(stdout);
}

// Queues the reply and sends what the socket takes. A client whose buffer
// is full already is closed instead: it does not read what it asks for.
void queueReply(ClientSlot& slot, int number, const std::string& reply,
                const QovServerLimits& limits) {
  if (slot.waiting() >= limits.maxPendingBytes) {
    closeNonReader(slot, number);
    return;
  }
  if (slot.waiting() == 0) slot.lastProgress = Clock::now();
  slot.outgoing += reply;
  // A client that has gone shows up as disconnected on the next select.
  sendWaiting(slot);
}

// "[Warning]: Client <number> <what> for <seconds> s<condition>; ..."
void closeQuietClient(ClientSlot& slot, int number, const char* what,
                      int milliseconds, const char* condition) {
  printf("[Warning]: Client %d %s for %g s%s; closing it.\n", number, what,
         milliseconds / 1000.0, condition);
  closeClient(slot, number);
  fflush(stdout);
}

// Whatever happens during one pass of the loop counts as at its start:
// the time the pass takes is added to every client's times at its end.
void acceptClient(int listener, ClientSlot* slots, Clock::time_point pass) {
  int number = 0;
  while (number < kMaxClients && slots[number].occupied()) ++number;
  if (number == kMaxClients) return;
  const int socket = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (socket < 0) {
    qovPrintError("accept failed (%d)", errno);
    return;
  }
  // select() cannot watch a descriptor this high.
  if (socket >= FD_SETSIZE) {
    qovPrintError("accept failed (%d)", EMFILE);
    close(socket);
    return;
  }
  slots[number].socket = socket;
  slots[number].pending.clear();
  slots[number].overlong = false;
  slots[number].overlongStart.clear();
  slots[number].outgoing.clear();
  slots[number].sentUpTo = 0;
  slots[number].lastHeard = pass;
  printf("*** Client %d connected ***\n", number);
}

// Reads what the client sent and answers every complete request in it.
void serveClient(ClientSlot& slot, int number,
                 const QovRequestHandler& handler,
                 const QovServerLimits& limits, Clock::time_point pass) {
  char buffer[kReceiveSize];
  ssize_t received;
  do {
    received = recv(slot.socket, buffer, sizeof buffer, 0);
  } while (received < 0 && errno == EINTR);
  if (received <= 0) {
    closeClient(slot, number);
    return;
  }
  slot.lastHeard = pass;
  // What is left incomplete began with this piece unless it was begun before.
  bool begunBefore = slot.incomplete();
  slot.pending.append(buffer, static_cast<size_t>(received));

  std::string request;
  while (slot.occupied()) {
    const Taken taken = takeRequest(slot, limits.maxRequestBytes, request);
    if (taken == Taken::kNothing) break;
    begunBefore = false;
    // A request may hold any byte; the console shows it on one line.
    if (taken == Taken::kOverlong) {
      printf("Client %d: %s... (longer than %zu bytes)\n", number,
             qovEscapeText(makeCommandFancy(request + "\n")).c_str(),
             limits.maxRequestBytes);
    } else {
      printf("Client %d: %s\n", number,
             qovEscapeText(makeCommandFancy(request)).c_str());
    }
    fflush(stdout);
    const std::string reply = taken == Taken::kOverlong
                                  ? overlongReply(limits.maxRequestBytes)
                                  : handler(request);
    printf("Me: %s\n", makeCommandFancy(reply).c_str());
    fflush(stdout);
    queueReply(slot, number, reply, limits);
  }
  if (!begunBefore) slot.requestBegan = slot.lastHeard;
}

int millisecondsSince(Clock::time_point then) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                              Clock::now() - then)
                              .count());
}

// The shortest time until a limit is reached: -1 while there is none.
struct QovWait {
  int milliseconds = -1;
  void until(int left) {
    if (milliseconds < 0 || left < milliseconds) milliseconds = left;
  }
};

// Closes the clients whose replies have not moved or whose request stayed
// incomplete for the allowed time.
void closeOverdueClients(ClientSlot* slots, const QovServerLimits& limits,
                         QovWait* wait) {
  for (int i = 0; i < kMaxClients; ++i) {
    ClientSlot& slot = slots[i];
    if (slot.occupied() && slot.waiting() > 0) {
      const int left =
          limits.stallMilliseconds - millisecondsSince(slot.lastProgress);
      if (left <= 0) {
        closeNonReader(slot, i);
        continue;
      }
      wait->until(left);
    }
    if (slot.occupied() && slot.incomplete()) {
      const int left =
          limits.incompleteMilliseconds - millisecondsSince(slot.requestBegan);
      if (left <= 0) {
        closeQuietClient(slot, i, "left a request incomplete",
                         limits.incompleteMilliseconds, "");
        continue;
      }
      wait->until(left);
    }
  }
}

// For a client waiting to connect while every place is taken: closes the
// client that has sent nothing for longest once that has lasted the
// allowed time. A client whose replies are still going out is not idle.
void makeRoomForWaitingClient(ClientSlot* slots, const QovServerLimits& limits,
                              QovWait* wait) {
  int idlest = -1;
  for (int i = 0; i < kMaxClients; ++i) {
    if (!slots[i].occupied()) return;
    if (slots[i].waiting() > 0) continue;
    if (idlest < 0 || slots[i].lastHeard < slots[idlest].lastHeard) idlest = i;
  }
  if (idlest < 0) return;
  const int left =
      limits.idleMilliseconds - millisecondsSince(slots[idlest].lastHeard);
  if (left <= 0) {
    closeQuietClient(slots[idlest], idlest, "has sent nothing",
                     limits.idleMilliseconds, " while another client waits");
  } else {
    wait->until(left);
  }
}

bool allOccupied(const ClientSlot* slots) {
  for (int i = 0; i < kMaxClients; ++i) {
    if (!slots[i].occupied()) return false;
  }
  return true;
}

// True while a connection waits in the listen queue.
bool connectionWaits(int listener) {
  pollfd entry = {listener, POLLIN, 0};
  return poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN) != 0;
}

}  // namespace

void init_sockets() {}

int make_socket(int port) {
  init_sockets();
  // Scripts the commands run do not inherit the sockets.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) {
    qovPrintError("Failed to create socket (%d)", errno);
    return -1;
  }
  if (listener >= FD_SETSIZE) {
    qovPrintError("Failed to create socket (%d)", EMFILE);
    close(listener);
    return -1;
  }
  // A restarted server must not wait for the old connections to time out.
  const int reuse = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);

  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(listener, reinterpret_cast<const sockaddr*>(&address),
           sizeof address) < 0) {
    qovPrintError("Failed to bind to port %d (%d)", port, errno);
    close(listener);
    return -1;
  }
  return listener;
}

int QovServer::run(int port, const QovRequestHandler& handler,
                   const QovServerLimits& limits) {
  ClientSlot slots[kMaxClients];

  const int listener = make_socket(port);
  if (listener < 0) {
    qovPrintErrorText("make_socket() failed");
    return 1;
  }
  if (listen(listener, kListenBacklog) < 0) {
    qovPrintError("listen failed (%d)", errno);
    close(listener);
    return 1;
  }
  printf("Listening on port #%d....\n", port);
  fflush(stdout);

  // Set once a connection was seen waiting while every slot was taken.
  bool clientWaits = false;
  for (;;) {
    QovWait wait;
    closeOverdueClients(slots, limits, &wait);
    if (clientWaits && allOccupied(slots)) {
      clientWaits = connectionWaits(listener);
      if (clientWaits) makeRoomForWaitingClient(slots, limits, &wait);
    }
    const bool slotFree = !allOccupied(slots);
    if (slotFree) clientWaits = false;
    // Once a connection is known to wait, the listener stays out of the
    // set, so that it does not wake us up in a loop; the connection is
    // accepted once a slot is free.
    fd_set readable;
    fd_set writable;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    int highest = -1;
    if (!clientWaits) {
      FD_SET(listener, &readable);
      highest = listener;
    }
    int watched[kMaxClients];
    for (int i = 0; i < kMaxClients; ++i) {
      watched[i] = slots[i].socket;
      if (watched[i] < 0) continue;
      FD_SET(watched[i], &readable);
      if (slots[i].waiting() > 0) FD_SET(watched[i], &writable);
      if (watched[i] > highest) highest = watched[i];
    }

    const int waitMs = wait.milliseconds;
    timeval timeout = {waitMs / 1000, (waitMs % 1000) * 1000};
    if (select(highest + 1, &readable, &writable, nullptr,
               waitMs < 0 ? nullptr : &timeout) < 0) {
      if (errno == EINTR) continue;
      qovPrintError("select failed (%d)", errno);
      return 0;
    }

    const Clock::time_point busyFrom = Clock::now();
    if (!clientWaits && FD_ISSET(listener, &readable)) {
      if (slotFree) {
        acceptClient(listener, slots, busyFrom);
      } else {
        clientWaits = true;
      }
    }
    for (int i = 0; i < kMaxClients; ++i) {
      if (watched[i] < 0 || slots[i].socket != watched[i]) continue;
      if (FD_ISSET(watched[i], &writable) && !sendWaiting(slots[i])) {
        closeClient(slots[i], i);
        continue;
      }
      if (FD_ISSET(watched[i], &readable)) {
        serveClient(slots[i], i, handler, limits, busyFrom);
      }
    }
    // While commands ran nothing was sent to or read from anyone: that
    // time does not count against a client.
    const Clock::duration busy = Clock::now() - busyFrom;
    for (ClientSlot& slot : slots) {
      if (!slot.occupied()) continue;
      slot.lastProgress += busy;
      slot.lastHeard += busy;
      slot.requestBegan += busy;
    }
    fflush(stdout);
  }
}
