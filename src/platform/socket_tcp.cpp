// TCP sockets over IPv4 and IPv6: clients that connect within a time-out, listening servers and accepted connections.
// Every socket is non-blocking and every wait is bounded; a read that finds nothing is a success with
// zero bytes, so that the protocol layers judge silence themselves.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "foundation/clock.h"
#include "foundation/system_error.h"
#include "platform/retry.h"
#include "platform/socket.h"

namespace kel::platform {
namespace {

constexpr uint32_t kWriteWaitMs = 180000;
constexpr int kListenBacklog = 32;

void clear(Kel_P_Tcp* sock) {
  memset(sock, 0, sizeof(*sock));
  sock->Descriptor = -1;
}

bool setNoDelay(int descriptor) {
  const int on = 1;
  return setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) == 0;
}

// Connects one address, waiting up to timeoutMs; the descriptor on success, -1 with the reason
// recorded as the thread's last system error otherwise.
int connectAddress(const addrinfo& address, uint32_t timeoutMs) {
  const int descriptor = retrySyscall("socket", [&] {
    return socket(address.ai_family, SOCK_STREAM | SOCK_CLOEXEC, address.ai_protocol);
  });
  if (descriptor < 0) return -1;
  bool connected = false;
  const int flags = fcntl(descriptor, F_GETFL, 0);
  if (setNoDelay(descriptor) && flags != -1 && fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) == 0) {
    // A non-blocking connect goes on in the background, also after EINTR; its outcome is read from
    // SO_ERROR once the socket becomes writable.
    const int rc = connect(descriptor, address.ai_addr, address.ai_addrlen);
    if (rc == 0 || errno == EINPROGRESS || errno == EINTR) {
      const int ready = waitDescriptor(descriptor, POLLOUT, timeoutMs);
      if (ready == 1) {
        int error = -1;
        socklen_t size = sizeof(error);
        if (getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
        connected = error == 0;
        if (!connected) kel::foundation::recordSystemError("connect", error);
      } else if (ready == 0) {
        // What a blocking connect reports when the peer never answers.
        kel::foundation::recordSystemError("connect", ETIMEDOUT);
      }
    } else {
      kel::foundation::recordSystemError("connect", errno);
    }
  } else {
    kel::foundation::recordSystemError("fcntl", errno);
  }
  if (!connected) {
    closeDescriptor(descriptor);
    return -1;
  }
  return descriptor;
}

// Connects to the stored host (a name, an IPv4 or an IPv6 address) and port, trying the resolver's
// addresses in its order, each for up to the stored time-out.
uint32_t connectStored(Kel_P_Tcp* sock) {
  addrinfo* list = nullptr;
  const uint32_t resolved = resolveHost(sock->Host, sock->Port, SOCK_STREAM, &list);
  if (KEL_FAILED(resolved)) return resolved == KEL_E_INVALID_ARG ? resolved : KEL_E_CONNECTION;
  int descriptor = -1;
  for (const addrinfo* a = list; a != nullptr && descriptor < 0; a = a->ai_next) {
    descriptor = connectAddress(*a, sock->TimeoutMs);
  }
  freeaddrinfo(list);
  if (descriptor < 0) return KEL_E_CONNECTION;
  sock->Descriptor = descriptor;
  return KEL_OK;
}

uint32_t closeSocket(Kel_P_Tcp* sock) {
  if (sock->Descriptor < 0) return KEL_OK;
  const int descriptor = sock->Descriptor;
  sock->Descriptor = -1;
  return closeDescriptor(descriptor) ? KEL_OK : KEL_E_CONNECTION;
}

}  // namespace
}  // namespace kel::platform

using namespace kel::platform;

extern "C" {

KEL_API uint32_t Kel_P_Tcp_Create_Context(Kel_P_Tcp* sock) {
  if (sock == nullptr) return KEL_E_INVALID_ARG;
  clear(sock);
  return KEL_OK;
}

KEL_API uint32_t Kel_P_Tcp_Client_Create(Kel_P_Tcp* sock, const char* host, uint16_t port, uint32_t timeoutMs) {
  if (sock == nullptr || host == nullptr || port == 0 || !plausibleHost(host)) return KEL_E_INVALID_ARG;
  char connection[KEL_P_SOCKET_TEXT_SIZE];
  if (!formatEndpoint(connection, host, port)) return KEL_E_INVALID_ARG;
  clear(sock);
  copySocketText(sock->Host, host);
  sock->Port = port;
  sock->TimeoutMs = timeoutMs;
  copySocketText(sock->Connection, connection);
  return connectStored(sock);
}

KEL_API uint32_t Kel_P_Tcp_Client_ReOpen(Kel_P_Tcp* sock, uint32_t delayMs) {
  if (sock == nullptr) return KEL_E_INVALID_ARG;
  if (sock->Host[0] == '\0') return KEL_OK;
  closeSocket(sock);
  kel::foundation::sleepMs(delayMs / 2);
  const uint32_t result = connectStored(sock);
  kel::foundation::sleepMs(delayMs / 2);
  return result;
}

KEL_API uint32_t Kel_P_Tcp_Server_Create(uint16_t port, Kel_P_Tcp* sock) {
  if (sock == nullptr || port == 0) return KEL_E_INVALID_ARG;
  clear(sock);
  sock->Port = port;
  snprintf(sock->Connection, sizeof(sock->Connection), "0.0.0.0:%u", static_cast<unsigned>(port));
  const int descriptor = retrySyscall("socket", [] { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); });
  if (descriptor < 0) return KEL_E_CONNECTION;
  const int on = 1;
  int nonBlocking = 1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (!setNoDelay(descriptor) || setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
      ioctl(descriptor, FIONBIO, &nonBlocking) != 0 ||
      bind(descriptor, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0 ||
      listen(descriptor, kListenBacklog) != 0) {
    closeDescriptor(descriptor);
    return KEL_E_CONNECTION;
  }
  sock->Descriptor = descriptor;
  return KEL_OK;
}

KEL_API uint32_t Kel_P_Tcp_Server_Accept(Kel_P_Tcp* server, uint32_t timeoutMs, Kel_P_Tcp* connection) {
  if (server == nullptr || connection == nullptr) return KEL_E_INVALID_ARG;
  clear(connection);
  if (server->Descriptor < 0) return KEL_E_NOT_READY;
  if (waitDescriptor(server->Descriptor, POLLIN, timeoutMs) != 1) return KEL_E_TIMEOUT;
  sockaddr_in peer{};
  socklen_t size = sizeof(peer);
  const int descriptor = retrySyscall("accept4", [&] {
    return accept4(server->Descriptor, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
  });
  if (descriptor < 0) return KEL_E_TIMEOUT;
  char peerHost[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &peer.sin_addr, peerHost, sizeof(peerHost));
  snprintf(connection->Connection, sizeof(connection->Connection), "%s:%u->%u", peerHost,
           static_cast<unsigned>(ntohs(peer.sin_port)), static_cast<unsigned>(server->Port));
  setNoDelay(descriptor);
  connection->Descriptor = descriptor;
  return KEL_OK;
}

KEL_API uint32_t Kel_P_Tcp_Write(Kel_P_Tcp* sock, const uint8_t* data, uint32_t length) {
  if (sock == nullptr || data == nullptr || length == 0) return KEL_E_INVALID_ARG;
  if (sock->Descriptor < 0) return KEL_E_NOT_READY;
  uint32_t sent = 0;
  while (sent < length) {
    // A wait that times out does not end the write: the send below decides.
    if (waitDescriptor(sock->Descriptor, POLLOUT, kWriteWaitMs) < 0) return KEL_E_CONNECTION;
    // MSG_NOSIGNAL: a peer that has gone must give a result code, not a SIGPIPE that ends the host.
    const ssize_t n = retrySyscall("send", [&] { return send(sock->Descriptor, data + sent, length - sent, MSG_NOSIGNAL); });
    if (n < 0) return KEL_E_CONNECTION;
    sent += static_cast<uint32_t>(n);
  }
  return KEL_OK;
}

KEL_API uint32_t Kel_P_Tcp_Read(Kel_P_Tcp* sock, uint32_t timeoutMs, uint8_t* buffer, uint32_t capacity,
                                uint32_t* received) {
  if (sock == nullptr || buffer == nullptr || received == nullptr || capacity == 0) return KEL_E_INVALID_ARG;
  *received = 0;
  if (sock->Descriptor < 0) return KEL_E_NOT_READY;
  const int ready = waitDescriptor(sock->Descriptor, POLLIN, timeoutMs);
  if (ready < 0) return KEL_E_CONNECTION;
  if (ready == 0) return KEL_OK;
  const ssize_t n = retrySyscall("recv", [&] { return recv(sock->Descriptor, buffer, capacity, 0); });
  if (n < 0) return errno == EAGAIN ? KEL_OK : KEL_E_CONNECTION;
  if (n == 0) return KEL_E_CONNECTION;  // the peer closed the connection
  *received = static_cast<uint32_t>(n);
  return KEL_OK;
}

KEL_API uint32_t Kel_P_Tcp_IsConnected(Kel_P_Tcp* sock, uint32_t* connected) {
  if (sock == nullptr || connected == nullptr) return KEL_E_INVALID_ARG;
  *connected = 0;
  if (sock->Descriptor < 0) return KEL_OK;
  *connected = waitDescriptor(sock->Descriptor, POLLIN, 0) >= 0 ? 1u : 0u;
  return KEL_OK;
}

KEL_API uint32_t Kel_P_Tcp_Close(Kel_P_Tcp* sock) {
  if (sock == nullptr) return KEL_E_INVALID_ARG;
  return closeSocket(sock);
}

}  // extern "C"
