// Helpers shared by the TCP and UDP sockets and their channels.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "kelmora/platform_sockets.h"

namespace kel::platform {

// Copies text into a field of KEL_P_SOCKET_TEXT_SIZE bytes; false (field untouched) when it does not fit.
bool copySocketText(char (&field)[KEL_P_SOCKET_TEXT_SIZE], const char* text);

// Parses an IPv4 address in the forms inet_addr takes; false for anything else.
bool parseIPv4(const char* host, in_addr* address);

// Waits up to timeoutMs of real time for events on descriptor under the retry rule: 1 when one of them
// (or an error or hang-up) is signalled, 0 on time-out, -1 when the wait itself fails.
int waitDescriptor(int descriptor, short events, uint32_t timeoutMs);

// Closes a socket descriptor. An interrupted close has still released the descriptor on Linux, so it is
// not repeated (that could close a descriptor another thread has just opened). False on failure.
bool closeDescriptor(int descriptor);

// Outcome of one datagram receive.
struct Datagram {
  uint32_t length = 0;     // bytes stored in the caller's buffer; 0 when nothing arrived
  sockaddr_in sender{};    // valid when length > 0
};

// Waits up to timeoutMs and receives one datagram into buffer: KEL_OK (length 0 on time-out or when the
// socket keeps answering EAGAIN), KEL_E_CONNECTION when the socket fails.
uint32_t receiveDatagram(Kel_P_Udp* sock, uint32_t timeoutMs, uint8_t* buffer, uint32_t capacity, Datagram* out);

}  // namespace kel::platform
