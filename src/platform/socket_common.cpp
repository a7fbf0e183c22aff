#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>

#include "platform/retry.h"
#include "platform/socket.h"

namespace kel::platform {

bool copySocketText(char (&field)[KEL_P_SOCKET_TEXT_SIZE], const char* text) {
  const size_t length = strnlen(text, KEL_P_SOCKET_TEXT_SIZE);
  if (length >= KEL_P_SOCKET_TEXT_SIZE) return false;
  memcpy(field, text, length);
  field[length] = '\0';
  return true;
}

// inet_aton takes the same forms as inet_addr (dotted quads and their short forms) but, unlike
// inet_addr, tells 255.255.255.255 apart from a parse failure.
bool parseIPv4(const char* host, in_addr* address) { return inet_aton(host, address) != 0; }

int waitDescriptor(int descriptor, short events, uint32_t timeoutMs) {
  // poll rather than select: select cannot watch a descriptor numbered FD_SETSIZE or above, which a host
  // with many open files reaches.
  pollfd entry{};
  entry.fd = descriptor;
  entry.events = events;
  const int timeout = timeoutMs > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(timeoutMs);
  const int rc = retrySyscall([&] { return poll(&entry, 1, timeout); });
  if (rc < 0) return -1;
  if (rc == 0) return 0;
  return (entry.revents & POLLNVAL) != 0 ? -1 : 1;
}

bool closeDescriptor(int descriptor) { return close(descriptor) == 0 || errno == EINTR; }

}  // namespace kel::platform
