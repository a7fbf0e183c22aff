// UDP sockets over IPv4 and IPv6. Objects of kind 2 and above carry no operating-system socket: creating
// them only stores the texts and ports (a transport outside this library moves their datagrams).
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "foundation/system_error.h"
#include "platform/retry.h"
#include "platform/socket.h"

namespace kel::platform {
namespace {

bool ownsSocket(const Kel_P_Udp* sock) { return sock->Kind < KEL_P_UDP_KIND_NO_SOCKET; }

// Binds a non-blocking datagram socket of family to all interfaces at port (0: an ephemeral port) and
// stores "0.0.0.0:<bound port>" (IPv4) or "[::]:<bound port>" (IPv6).
uint32_t bindSocket(Kel_P_Udp* sock, int family, uint16_t port) {
  // SOCK_NONBLOCK makes a recvfrom after a readiness report return EAGAIN instead of blocking when
  // no datagram is there.
  const int descriptor =
      retrySyscall("socket", [&] { return socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); });
  if (descriptor < 0) return KEL_E_CONNECTION;
  SocketAddress local;
  // Every family other than AF_INET6 binds IPv4.
  if (family == AF_INET6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&local.storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    v6->sin6_addr = in6addr_any;
    local.length = sizeof(sockaddr_in6);
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&local.storage);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    v4->sin_addr.s_addr = htonl(INADDR_ANY);
    local.length = sizeof(sockaddr_in);
  }
  // bind gets the family's exact length, while getsockname gets the full storage size to fill.
  socklen_t size = sizeof(local.storage);
  if (bind(descriptor, local.get(), local.length) != 0) {
    kel::foundation::recordSystemError("bind", errno);
    closeDescriptor(descriptor);
    return KEL_E_CONNECTION;
  }
  if (getsockname(descriptor, local.get(), &size) != 0) {
    kel::foundation::recordSystemError("getsockname", errno);
    closeDescriptor(descriptor);
    return KEL_E_CONNECTION;
  }
  uint16_t bound = 0;
  char ignored[INET6_ADDRSTRLEN];
  // Only the port is needed; the address text is discarded.
  numericText(local, ignored, sizeof(ignored), &bound);
  snprintf(sock->Connection, sizeof(sock->Connection), family == AF_INET6 ? "[::]:%u" : "0.0.0.0:%u",
           static_cast<unsigned>(bound));
  // The descriptor is stored only after both calls succeed. On failure it is closed, and
  // sock->Descriptor keeps its former value.
  sock->Descriptor = descriptor;
  return KEL_OK;
}

// Port 0 is refused, and plausibleHost refuses a null host.
bool validPeerText(const char* host, uint16_t port) { return port != 0 && plausibleHost(host); }

// The destination of a datagram: a numeric host is parsed, a name resolved (the first address).
uint32_t destination(const char* host, uint16_t port, SocketAddress* address) {
  if (parseNumericHost(host, port, address)) return KEL_OK;
  addrinfo* list = nullptr;
  const uint32_t resolved = resolveHost(host, port, SOCK_DGRAM, &list);
  if (KEL_FAILED(resolved)) return resolved;
  *address = SocketAddress{};
  // Only the resolver's first address is used, so a name listed with IPv6 first is reached over
  // IPv6.
  memcpy(&address->storage, list->ai_addr, list->ai_addrlen);
  address->length = list->ai_addrlen;
  freeaddrinfo(list);
  return KEL_OK;
}

}  // namespace

uint32_t receiveDatagram(Kel_P_Udp* sock, uint32_t timeoutMs, uint8_t* buffer, uint32_t capacity, Datagram* out) {
  *out = Datagram{};
  // A socket without a descriptor fails here, whereas TCP answers KEL_E_NOT_READY in that case.
  if (sock->Descriptor < 0) return KEL_E_CONNECTION;
  const int ready = waitDescriptor(sock->Descriptor, POLLIN, timeoutMs);
  if (ready < 0) return KEL_E_CONNECTION;
  if (ready == 0) return KEL_OK;
  socklen_t size = sizeof(out->sender.storage);
  const ssize_t n = retrySyscall("recvfrom", [&] {
    // recvfrom overwrites size, so each retry resets it to the full storage size.
    size = sizeof(out->sender.storage);
    // A datagram longer than capacity is cut to capacity bytes, and the rest of it is lost.
    return recvfrom(sock->Descriptor, buffer, capacity, 0, out->sender.get(), &size);
  });
  // EAGAIN after a readiness report counts as a time-out: length stays 0 and the result is KEL_OK.
  if (n < 0) return errno == EAGAIN ? KEL_OK : KEL_E_CONNECTION;
  out->sender.length = size;
  out->length = static_cast<uint32_t>(n);
  return KEL_OK;
}

}  // namespace kel::platform

using namespace kel::platform;

extern "C" {

KEL_API uint32_t Kel_P_Udp_Create_Context(Kel_P_Udp* sock) { return Kel_P_Udp_Create_ContextEx(sock, 0); }

KEL_API uint32_t Kel_P_Udp_Create_ContextEx(Kel_P_Udp* sock, uint32_t kind) {
  // Kinds at or above KEL_P_UDP_KIND_NO_SOCKET are refused here.
  if (sock == nullptr || kind >= KEL_P_UDP_KIND_NO_SOCKET) return KEL_E_INVALID_ARG;
  memset(sock, 0, sizeof(*sock));
  // -1 marks "no socket" for Close, Select, Read and WriteTo.
  sock->Descriptor = -1;
  sock->Kind = kind;
  return KEL_OK;
}

KEL_API uint32_t Kel_P_Udp_Server_Create(uint16_t port, Kel_P_Udp* sock) {
  if (sock == nullptr || port == 0) return KEL_E_INVALID_ARG;
  // Only the port changes: a peer stored before (Kel_P_Udp_Client_CreateEx) stays.
  sock->Port = port;
  if (!ownsSocket(sock)) return KEL_OK;
  // The server socket is always IPv4, so it receives IPv4 datagrams only.
  return bindSocket(sock, AF_INET, port);
}

KEL_API uint32_t Kel_P_Udp_Client_Create(Kel_P_Udp* sock, const char* host, uint16_t port) {
  if (sock == nullptr || !validPeerText(host, port)) return KEL_E_INVALID_ARG;
  if (!ownsSocket(sock)) {
    // plausibleHost has already checked that host fits the text field, so these copies cannot
    // fail.
    copySocketText(sock->Host, host);
    copySocketText(sock->PeerHost, host);
    sock->Port = port;
    sock->PeerPort = port;
    return KEL_OK;
  }
  // The peer is resolved once, here: every datagram then goes to, and answers are taken only from,
  // that one address, which the peer text holds in numeric form.
  SocketAddress peer;
  const uint32_t resolved = destination(host, port, &peer);
  if (KEL_FAILED(resolved)) return resolved;
  char numeric[INET6_ADDRSTRLEN] = {};
  if (!numericText(peer, numeric, sizeof(numeric), nullptr)) return KEL_E_CONNECTION;
  copySocketText(sock->Host, host);
  // Storing the numeric form lets Kel_P_Udp_Write parse PeerHost directly instead of resolving the
  // name again.
  copySocketText(sock->PeerHost, numeric);
  sock->Port = port;
  sock->PeerPort = port;
  // The local socket takes the peer's family with an ephemeral port, so an IPv6 peer gets an IPv6
  // socket.
  return bindSocket(sock, peer.family(), 0);
}

KEL_API uint32_t Kel_P_Udp_Client_CreateEx(Kel_P_Udp* sock, uint16_t localPort, const char* host, uint16_t port) {
  if (sock == nullptr || !validPeerText(host, port)) return KEL_E_INVALID_ARG;
  // Only kinds without a socket store a separate local port; socket-owning kinds answer
  // KEL_E_NOT_IMPLEMENTED.
  if (ownsSocket(sock)) return KEL_E_NOT_IMPLEMENTED;
  sock->Port = localPort;
  copySocketText(sock->PeerHost, host);
  sock->PeerPort = port;
  return KEL_OK;
}

KEL_API uint32_t Kel_P_Udp_WriteTo(Kel_P_Udp* sock, const char* host, uint16_t port, const uint8_t* data,
                                   uint32_t length) {
  if (sock == nullptr || data == nullptr || length == 0 || !validPeerText(host, port)) return KEL_E_INVALID_ARG;
  // Checked before resolving, so no lookup is made for a socket without a descriptor.
  if (sock->Descriptor < 0) return KEL_E_CONNECTION;
  SocketAddress peer;
  // The destination is parsed or resolved again on every call, so a name is looked up once per
  // datagram.
  const uint32_t resolved = destination(host, port, &peer);
  if (KEL_FAILED(resolved)) return resolved;
  uint32_t sent = 0;
  while (sent < length) {
    const ssize_t n = retrySyscall("sendto", [&] {
      return sendto(sock->Descriptor, data + sent, length - sent, MSG_NOSIGNAL, peer.get(), peer.length);
    });
    // Any negative result fails the write, including EAGAIN from the non-blocking socket.
    if (n < 0) return KEL_E_CONNECTION;
    sent += static_cast<uint32_t>(n);
  }
  return KEL_OK;
}

KEL_API uint32_t Kel_P_Udp_Write(Kel_P_Udp* sock, const uint8_t* data, uint32_t length) {
  if (sock == nullptr) return KEL_E_INVALID_ARG;
  // On a context that was only created, PeerPort is 0, so validPeerText fails and the result is
  // KEL_E_INVALID_ARG.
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
  // The outputs are cleared first, so a time-out leaves an empty host, port 0 and 0 bytes
  // received.
  fromHost[0] = '\0';
  *fromPort = 0;
  *received = 0;
  Datagram datagram;
  const uint32_t result = receiveDatagram(sock, timeoutMs, buffer, capacity, &datagram);
  // Length 0 covers both a time-out and EAGAIN; the result is KEL_OK in either case.
  if (KEL_FAILED(result) || datagram.length == 0) return result;
  char sender[INET6_ADDRSTRLEN] = {};
  numericText(datagram.sender, sender, sizeof(sender), fromPort);
  // snprintf cuts the text to fromHostCapacity and always terminates it; a capacity of 1 yields
  // "".
  snprintf(fromHost, fromHostCapacity, "%s", sender);
  *received = datagram.length;
  return KEL_OK;
}

KEL_API uint32_t Kel_P_Udp_Close(Kel_P_Udp* sock) {
  if (sock == nullptr) return KEL_E_INVALID_ARG;
  if (sock->Descriptor < 0) return KEL_OK;
  const int descriptor = sock->Descriptor;
  // The descriptor is marked closed before close runs, so a second Close returns KEL_OK even if
  // the first one failed.
  sock->Descriptor = -1;
  return closeDescriptor(descriptor) ? KEL_OK : KEL_E_CONNECTION;
}

}  // extern "C"
