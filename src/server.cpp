#include "server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

const int kMaxClients = 5;
const int kListenBacklog = 5;
// Largest request read in one piece; also the longest request the server
// waits for before it handles what it has without a newline.
const size_t kReceiveSize = 512;

// One connected client and what it sent that does not yet form a request.
struct ClientSlot {
  int socket = -1;
  std::string pending;
  bool occupied() const { return socket >= 0; }
};

// Sends all of text; a peer that has gone away makes it return false
// instead of raising SIGPIPE.
bool sendAll(int socket, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n =
        send(socket, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Moves the next request out of pending: everything up to and including the
// first newline, or the first kReceiveSize bytes if they hold no newline.
// The request ends at its first zero byte, as a text line would.
bool takeRequest(std::string& pending, std::string& request) {
  const size_t window = pending.size() < kReceiveSize ? pending.size()
                                                      : kReceiveSize;
  const size_t newline = pending.find('\n');
  size_t length = 0;
  if (newline != std::string::npos && newline < window) {
    length = newline + 1;
  } else if (pending.size() >= kReceiveSize) {
    length = kReceiveSize;
  } else {
    return false;
  }
  request = pending.substr(0, length);
  pending.erase(0, length);
  const size_t zero = request.find('\0');
  if (zero != std::string::npos) request.erase(zero);
  return true;
}

void closeClient(ClientSlot& slot, int number) {
  printf("*** Client %d disconnected ***\n", number);
  close(slot.socket);
  slot.socket = -1;
  slot.pending.clear();
}

void acceptClient(int listener, ClientSlot* slots) {
  int number = 0;
  while (number < kMaxClients && slots[number].occupied()) ++number;
  if (number == kMaxClients) return;
  const int socket = accept(listener, nullptr, nullptr);
  if (socket < 0) {
    printf("[Error]: accept failed (%d)\n", errno);
    return;
  }
  // select() cannot watch a descriptor this high.
  if (socket >= FD_SETSIZE) {
    printf("[Error]: accept failed (%d)\n", EMFILE);
    close(socket);
    return;
  }
  slots[number].socket = socket;
  slots[number].pending.clear();
  printf("*** Client %d connected ***\n", number);
}

// Reads what the client sent and answers every complete request in it.
void serveClient(ClientSlot& slot, int number,
                 const QovRequestHandler& handler) {
  char buffer[kReceiveSize];
  ssize_t received;
  do {
    received = recv(slot.socket, buffer, sizeof buffer, 0);
  } while (received < 0 && errno == EINTR);
  if (received <= 0) {
    closeClient(slot, number);
    return;
  }
  slot.pending.append(buffer, static_cast<size_t>(received));

  std::string request;
  while (takeRequest(slot.pending, request)) {
    printf("Client %d: %s\n", number, makeCommandFancy(request).c_str());
    fflush(stdout);
    const std::string reply = handler(request);
    printf("Me: %s\n", makeCommandFancy(reply).c_str());
    fflush(stdout);
    // A client that has gone shows up as disconnected on the next select.
    sendAll(slot.socket, reply);
  }
}

}  // namespace

void init_sockets() {}

int make_socket(int port) {
  init_sockets();
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0) {
    printf("[Error]: Failed to create socket (%d)\n", errno);
    return -1;
  }
  if (listener >= FD_SETSIZE) {
    printf("[Error]: Failed to create socket (%d)\n", EMFILE);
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
    printf("[Error]: Failed to bind to port %d (%d)\n", port, errno);
    close(listener);
    return -1;
  }
  return listener;
}

int QovServer::run(int port, const QovRequestHandler& handler) {
  ClientSlot slots[kMaxClients];

  const int listener = make_socket(port);
  if (listener < 0) {
    printf("[Error]: make_socket() failed\n");
    return 1;
  }
  if (listen(listener, kListenBacklog) < 0) {
    printf("[Error]: listen failed (%d)\n", errno);
    close(listener);
    return 1;
  }
  printf("Listening on port #%d....\n", port);
  fflush(stdout);

  for (;;) {
    // While every slot is taken the listener stays out of the set, so a
    // waiting connection does not wake us up in a loop; it is accepted once
    // a slot is free.
    fd_set readable;
    FD_ZERO(&readable);
    int highest = -1;
    bool slotFree = false;
    for (const ClientSlot& slot : slots) {
      if (!slot.occupied()) slotFree = true;
    }
    if (slotFree) {
      FD_SET(listener, &readable);
      highest = listener;
    }
    int watched[kMaxClients];
    for (int i = 0; i < kMaxClients; ++i) {
      watched[i] = slots[i].socket;
      if (watched[i] < 0) continue;
      FD_SET(watched[i], &readable);
      if (watched[i] > highest) highest = watched[i];
    }

    if (select(highest + 1, &readable, nullptr, nullptr, nullptr) < 0) {
      if (errno == EINTR) continue;
      printf("[Error]: select failed (%d)\n", errno);
      return 0;
    }

    if (slotFree && FD_ISSET(listener, &readable)) {
      acceptClient(listener, slots);
    }
    for (int i = 0; i < kMaxClients; ++i) {
      if (watched[i] < 0 || slots[i].socket != watched[i]) continue;
      if (FD_ISSET(watched[i], &readable)) serveClient(slots[i], i, handler);
    }
    fflush(stdout);
  }
}
