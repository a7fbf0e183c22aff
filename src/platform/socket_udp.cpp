// IPv4 UDP sockets. Objects of kind 2 and above carry no operating-system socket: creating them only
// stores the texts and ports (a transport outside this library moves their datagrams).
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "platform/retry.h"
#include "platform/socket.h"

namespace kel::platform {
namespace {

bool ownsSocket(const Kel_P_Udp* sock) { return sock->Kind < KEL_P_UDP_KIND_NO_SOCKET; }

// Binds a non-blocking datagram socket to all interfaces at port (0: an ephemeral port) and stores
// "0.0.0.0:<bound port>".
uint32_t bindSocket(Kel_P_Udp* sock, uint16_t port) {
  const int descriptor =
      retrySyscall([] { return socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); });
  if (descriptor < 0) return KEL_E_CONNECTION;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t size = sizeof(local);
  if (bind(descriptor, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0 ||
      getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
    closeDescriptor(descriptor);
    return KEL_E_CONNECTION;
  }
  snprintf(sock->Connection, sizeof(sock->Connection), "0.0.0.0:%u", static_cast<unsigned>(ntohs(local.sin_port)));
  sock->Descriptor = descriptor;
  return KEL_OK;
}

bool validPeer(const char* host, uint16_t port, in_addr* address) {
  return host != nullptr && port != 0 && strnlen(host, KEL_P_SOCKET_TEXT_SIZE) < KEL_P_SOCKET_TEXT_SIZE &&
         parseIPv4(host, address);
}

}  // namespace

uint32_t receiveDatagram(Kel_P_Udp* sock, uint32_t timeoutMs, uint8_t* buffer, uint32_t capacity, Datagram* out) {
  *out = Datagram{};
  if (sock->Descriptor < 0) return KEL_E_CONNECTION;
  const int ready = waitDescriptor(sock->Descriptor, POLLIN, timeoutMs);
  if (ready < 0) return KEL_E_CONNECTION;
  if (ready == 0) return KEL_OK;
  socklen_t size = sizeof(out->sender);
  const ssize_t n = retrySyscall([&] {
    size = sizeof(out->sender);
    return recvfrom(sock->Descriptor, buffer, capacity, 0, reinterpret_cast<sockaddr*>(&out->sender), &size);
  });
  if (n < 0) return errno == EAGAIN ? KEL_OK : KEL_E_CONNECTION;
  out->length = static_cast<uint32_t>(n);
  return KEL_OK;
}

}  // namespace kel::platform

using namespace kel::platform;

extern "C" {

KEL_API uint32_t Kel_P_Udp_Create_Context(Kel_P_Udp* sock) { return Kel_P_Udp_Create_ContextEx(sock, 0); }

KEL_API uint32_t Kel_P_Udp_Create_ContextEx(Kel_P_Udp* sock, uint32_t kind) {
  if (sock == nullptr || kind >= KEL_P_UDP_KIND_NO_SOCKET) return KEL_E_INVALID_ARG;
  memset(sock, 0, sizeof(*sock));
  sock->Descriptor = -1;
  sock->Kind = kind;
  return KEL_OK;
}

KEL_API uint32_t Kel_P_Udp_Server_Create(uint16_t port, Kel_P_Udp* sock) {
  if (sock == nullptr || port == 0) return KEL_E_INVALID_ARG;
  // Only the port changes: a peer stored before (Kel_P_Udp_Client_CreateEx) stays.
  sock->Port = port;
  if (!ownsSocket(sock)) return KEL_OK;
  return bindSocket(sock, port);
}

KEL_API uint32_t Kel_P_Udp_Client_Create(Kel_P_Udp* sock, const char* host, uint16_t port) {
  in_addr address{};
  if (sock == nullptr || !validPeer(host, port, &address)) return KEL_E_INVALID_ARG;
  copySocketText(sock->Host, host);
  copySocketText(sock->PeerHost, host);
  sock->Port = port;
  sock->PeerPort = port;
  if (!ownsSocket(sock)) return KEL_OK;
  return bindSocket(sock, 0);
}

KEL_API uint32_t Kel_P_Udp_Client_CreateEx(Kel_P_Udp* sock, uint16_t localPort, const char* host, uint16_t port) {
  in_addr address{};
  if (sock == nullptr || !validPeer(host, port, &address)) return KEL_E_INVALID_ARG;
  if (ownsSocket(sock)) return KEL_E_NOT_IMPLEMENTED;
  sock->Port = localPort;
  copySocketText(sock->PeerHost, host);
  sock->PeerPort = port;
  return KEL_OK;
}

KEL_API uint32_t Kel_P_Udp_WriteTo(Kel_P_Udp* sock, const char* host, uint16_t port, const uint8_t* data,
                                   uint32_t length) {
  in_addr address{};
  if (sock == nullptr || data == nullptr || length == 0 || !validPeer(host, port, &address)) {
    return KEL_E_INVALID_ARG;
  }
  if (sock->Descriptor < 0) return KEL_E_CONNECTION;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr = address;
  uint32_t sent = 0;
  while (sent < length) {
    const ssize_t n = retrySyscall([&] {
      return sendto(sock->Descriptor, data + sent, length - sent, MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&peer), sizeof(peer));
    });
    if (n < 0) return KEL_E_CONNECTION;
    sent += static_cast<uint32_t>(n);
  }
  return KEL_OK;
}

KEL_API uint32_t Kel_P_Udp_Write(Kel_P_Udp* sock, const uint8_t* data, uint32_t length) {
  if (sock == nullptr) return KEL_E_INVALID_ARG;
  return Kel_P_Udp_WriteTo(sock, sock->PeerHost, sock->PeerPort, data, length);
}

KEL_API uint32_t Kel_P_Udp_Select(Kel_P_Udp* sock, uint32_t timeoutMs, uint32_t* ready) {
  if (sock == nullptr || ready == nullptr) return KEL_E_INVALID_ARG;
  *ready = 0;
  if (sock->Descriptor < 0) return KEL_E_CONNECTION;
  const int rc = waitDescriptor(sock->Descriptor, POLLIN, timeoutMs);
  if (rc < 0) return KEL_E_CONNECTION;
  *ready = rc == 1 ? 1u : 0u;
  return KEL_OK;
}

KEL_API uint32_t Kel_P_Udp_Read(Kel_P_Udp* sock, uint32_t timeoutMs, char* fromHost, uint32_t fromHostCapacity,
                                uint16_t* fromPort, uint8_t* buffer, uint32_t capacity, uint32_t* received) {
  if (sock == nullptr || fromHost == nullptr || fromHostCapacity == 0 || fromPort == nullptr ||
      buffer == nullptr || capacity == 0 || received == nullptr) {
    return KEL_E_INVALID_ARG;
  }
  fromHost[0] = '\0';
  *fromPort = 0;
  *received = 0;
  Datagram datagram;
  const uint32_t result = receiveDatagram(sock, timeoutMs, buffer, capacity, &datagram);
  if (KEL_FAILED(result) || datagram.length == 0) return result;
  char sender[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &datagram.sender.sin_addr, sender, sizeof(sender));
  snprintf(fromHost, fromHostCapacity, "%s", sender);
  *fromPort = ntohs(datagram.sender.sin_port);
  *received = datagram.length;
  return KEL_OK;
}

KEL_API uint32_t Kel_P_Udp_Close(Kel_P_Udp* sock) {
  if (sock == nullptr) return KEL_E_INVALID_ARG;
  if (sock->Descriptor < 0) return KEL_OK;
  const int descriptor = sock->Descriptor;
  sock->Descriptor = -1;
  return closeDescriptor(descriptor) ? KEL_OK : KEL_E_CONNECTION;
}

}  // extern "C"
