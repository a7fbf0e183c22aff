// Helpers shared by the TCP and UDP sockets and their channels.
#pragma once

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

#include "kelmora/platform_sockets.h"

namespace kel::platform {

// Copies text into a field of KEL_P_SOCKET_TEXT_SIZE bytes; false (field untouched) when it does not fit.
bool copySocketText(char (&field)[KEL_P_SOCKET_TEXT_SIZE], const char* text);

// An IPv4 or IPv6 socket address.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family() const { return storage.ss_family; }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
};

// True for host texts a resolver can be asked about: not empty, without spaces or control characters,
// within the text field. An IPv6 address may stand in brackets ("[2001:db8::1]").
bool plausibleHost(const char* host);

// Parses a numeric host (dotted IPv4 in the forms inet_addr takes, or IPv6, brackets allowed) with
// port into *address without any name lookup; false for anything else.
bool parseNumericHost(const char* host, uint16_t port, SocketAddress* address);

// Resolves host (a name or a numeric address) for port and socketType (SOCK_STREAM, SOCK_DGRAM) with
// getaddrinfo, IPv4 and IPv6. KEL_OK with the list in *list (release with freeaddrinfo), or
// KEL_E_CONNECTION with the resolver's reason recorded as the thread's last system error.
uint32_t resolveHost(const char* host, uint16_t port, int socketType, addrinfo** list);

// The numeric text of an address ("192.0.2.1", "2001:db8::1"), and its port.
bool numericText(const SocketAddress& address, char* text, size_t capacity, uint16_t* port);

// "host:port", with an IPv6 address in brackets; false when it does not fit the text field.
bool formatEndpoint(char (&field)[KEL_P_SOCKET_TEXT_SIZE], const char* host, uint16_t port);

// True when both are the same IPv4 or IPv6 address and port.
bool sameEndpoint(const SocketAddress& a, const SocketAddress& b);

// Waits up to timeoutMs of real time for events on descriptor under the retry rule: 1 when one of them
// (or an error or hang-up) is signalled, 0 on time-out, -1 when the wait itself fails.
int waitDescriptor(int descriptor, short events, uint32_t timeoutMs);

// Closes a socket descriptor. An interrupted close has still released the descriptor on Linux, so it is
// not repeated (that could close a descriptor another thread has just opened). False on failure.
bool closeDescriptor(int descriptor);

// Outcome of one datagram receive.
struct Datagram {
  uint32_t length = 0;   // bytes stored in the caller's buffer; 0 when nothing arrived
  SocketAddress sender;  // valid when length > 0
};

// Waits up to timeoutMs and receives one datagram into buffer: KEL_OK (length 0 on time-out or when the
// socket keeps answering EAGAIN), KEL_E_CONNECTION when the socket fails.
uint32_t receiveDatagram(Kel_P_Udp* sock, uint32_t timeoutMs, uint8_t* buffer, uint32_t capacity, Datagram* out);

}  // namespace kel::platform
