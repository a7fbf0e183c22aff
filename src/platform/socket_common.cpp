/*
 * Address helpers and descriptor waits shared by the TCP and UDP code. Each host text first passes
 * through unbracket, which strips the brackets of an IPv6 literal into a local buffer. Only then
 * is it checked, parsed as a number or handed to getaddrinfo. The resulting SocketAddress is
 * turned back into numeric text or compared by family, address and port. Failures of the resolver,
 * a POLLNVAL answer and failed closes are recorded as the thread's last system error, for the
 * callers to report.
 */
#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "foundation/system_error.h"
#include "platform/retry.h"
#include "platform/socket.h"

namespace kel::platform {

namespace {

// Copies host without the brackets of a bracketed IPv6 address; false when it does not fit.
bool unbracket(const char* host, char (&out)[KEL_P_SOCKET_TEXT_SIZE]) {
  // strnlen never reads past KEL_P_SOCKET_TEXT_SIZE bytes, so an unterminated host is safe to
  // measure; a length equal to the size means it does not fit with its terminator.
  size_t length = strnlen(host, KEL_P_SOCKET_TEXT_SIZE);
  if (length == 0 || length >= KEL_P_SOCKET_TEXT_SIZE) return false;
  if (host[0] == '[') {
    // "[]" (length 2) and a lone "[" fail; "[::1]" (length 5) becomes "::1" (length 3). A closing
    // bracket without an opening one is copied as it stands.
    if (length < 3 || host[length - 1] != ']') return false;
    ++host;
    length -= 2;
  }
  // length is below KEL_P_SOCKET_TEXT_SIZE here, so the text and its terminator fit in out.
  memcpy(out, host, length);
  out[length] = '\0';
  return true;
}

}  // namespace

bool copySocketText(char (&field)[KEL_P_SOCKET_TEXT_SIZE], const char* text) {
  const size_t length = strnlen(text, KEL_P_SOCKET_TEXT_SIZE);
  // On false the field keeps its old contents.
  if (length >= KEL_P_SOCKET_TEXT_SIZE) return false;
  memcpy(field, text, length);
  field[length] = '\0';
  return true;
}

bool plausibleHost(const char* host) {
  char bare[KEL_P_SOCKET_TEXT_SIZE];
  if (host == nullptr || !unbracket(host, bare)) return false;
  for (const char* c = bare; *c != '\0'; ++c) {
    // The cast keeps bytes from 0x80 up (UTF-8 names) from counting as control characters; a
    // space, any control byte or DEL rejects the host, so "my host" fails.
    if (static_cast<unsigned char>(*c) <= ' ' || *c == 0x7F) return false;
  }
  return true;
}

bool parseNumericHost(const char* host, uint16_t port, SocketAddress* address) {
  char bare[KEL_P_SOCKET_TEXT_SIZE];
  if (host == nullptr || !unbracket(host, bare)) return false;
  *address = SocketAddress{};
  // v4 and v6 overlay the same zeroed storage, so unset fields such as the IPv6 flow info and
  // scope id stay 0.
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address->storage);
  // inet_aton takes the same forms as inet_addr (dotted quads and their short forms) but, unlike
  // inet_addr, tells 255.255.255.255 apart from a parse failure.
  if (host[0] != '[' && inet_aton(bare, &v4->sin_addr) != 0) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    address->length = sizeof(sockaddr_in);
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address->storage);
  if (inet_pton(AF_INET6, bare, &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    address->length = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

uint32_t resolveHost(const char* host, uint16_t port, int socketType, addrinfo** list) {
  *list = nullptr;
  char bare[KEL_P_SOCKET_TEXT_SIZE];
  // getaddrinfo does not accept brackets, hence the unbracketing. The distinct KEL_E_INVALID_ARG
  // lets callers tell a malformed host from a failed lookup. host must not be null.
  if (!unbracket(host, bare)) return KEL_E_INVALID_ARG;
  char service[8];
  // Ports reach at most 65535, five digits, so the text and its terminator fit in 8 bytes.
  snprintf(service, sizeof(service), "%u", static_cast<unsigned>(port));
  addrinfo hints{};
  // AF_UNSPEC returns IPv4 and IPv6 addresses. AI_NUMERICSERV keeps the port text from being
  // looked up as a service name.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = socketType;
  hints.ai_flags = AI_NUMERICSERV;
  int rc = 0;
  // Only an interrupted system call is retried; every other resolver error ends the loop at once.
  do {
    rc = getaddrinfo(bare, service, &hints, list);
  } while (rc == EAI_SYSTEM && errno == EINTR);
  if (rc != 0) {
    *list = nullptr;
    kel::foundation::recordResolverError("getaddrinfo", rc);
    return KEL_E_CONNECTION;
  }
  return KEL_OK;
}

bool numericText(const SocketAddress& address, char* text, size_t capacity, uint16_t* port) {
  // Families other than IPv4 and IPv6 give false and leave *port unchanged. inet_ntop also fails
  // when capacity is too small for the text.
  if (address.family() == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address.storage);
    if (port != nullptr) *port = ntohs(v4->sin_port);
    return inet_ntop(AF_INET, &v4->sin_addr, text, static_cast<socklen_t>(capacity)) != nullptr;
  }
  if (address.family() == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address.storage);
    if (port != nullptr) *port = ntohs(v6->sin6_port);
    return inet_ntop(AF_INET6, &v6->sin6_addr, text, static_cast<socklen_t>(capacity)) != nullptr;
  }
  return false;
}

bool formatEndpoint(char (&field)[KEL_P_SOCKET_TEXT_SIZE], const char* host, uint16_t port) {
  // A colon marks an unbracketed IPv6 address. ("2001:db8::1", 80) gives "[2001:db8::1]:80",
  // "[::1]" stays "[::1]:80", and "localhost" gives "localhost:80".
  const bool bracket = host[0] != '[' && strchr(host, ':') != nullptr;
  const int written = snprintf(field, sizeof(field), bracket ? "[%s]:%u" : "%s:%u", host, static_cast<unsigned>(port));
  // snprintf returns the length it would have written, so a value of sizeof(field) or more means
  // the text was cut.
  return written >= 0 && static_cast<size_t>(written) < sizeof(field);
}

bool sameEndpoint(const SocketAddress& a, const SocketAddress& b) {
  if (a.family() != b.family()) return false;
  if (a.family() == AF_INET) {
    const auto* x = reinterpret_cast<const sockaddr_in*>(&a.storage);
    const auto* y = reinterpret_cast<const sockaddr_in*>(&b.storage);
    return x->sin_addr.s_addr == y->sin_addr.s_addr && x->sin_port == y->sin_port;
  }
  if (a.family() == AF_INET6) {
    const auto* x = reinterpret_cast<const sockaddr_in6*>(&a.storage);
    const auto* y = reinterpret_cast<const sockaddr_in6*>(&b.storage);
    // Only the 16 address bytes and the port are compared; scope id and flow info are ignored.
    return memcmp(&x->sin6_addr, &y->sin6_addr, sizeof(x->sin6_addr)) == 0 && x->sin6_port == y->sin6_port;
  }
  return false;
}

int waitDescriptor(int descriptor, short events, uint32_t timeoutMs) {
  // poll rather than select: select cannot watch a descriptor numbered FD_SETSIZE or above, which a host
  // with many open files reaches.
  pollfd entry{};
  entry.fd = descriptor;
  entry.events = events;
  // poll takes a signed int of milliseconds, so larger values are clamped to 0x7FFFFFFF. A value
  // of 0 checks without waiting.
  const int timeout = timeoutMs > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(timeoutMs);
  const int rc = retrySyscall("poll", [&] { return poll(&entry, 1, timeout); });
  if (rc < 0) return -1;
  if (rc == 0) return 0;
  // poll counts an unopened descriptor as ready and flags it POLLNVAL, so this case is turned into
  // a failure with EBADF.
  if ((entry.revents & POLLNVAL) != 0) {
    kel::foundation::recordSystemError("poll", EBADF);
    return -1;
  }
  return 1;
}

bool closeDescriptor(int descriptor) {
  if (close(descriptor) == 0 || errno == EINTR) return true;
  kel::foundation::recordSystemError("close", errno);
  return false;
}

}  // namespace kel::platform
