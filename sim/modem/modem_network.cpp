// The simulated module's UDP sockets: real non-blocking sockets bound on 127.0.0.1, a fixed queue
// of received datagrams per socket, arrival notices, and the log of datagrams sent.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "modem/modem_detail.h"
#include "modem/modem_sim.h"

namespace kel::sim::modem {

namespace {

// Socket numbers run from 0 to kSockets - 1.
bool validSocket(int socket) { return socket >= 0 && socket < kSockets; }

// Real time on the steady clock, used only for waitForDatagrams' deadline; the commands work from
// the times their callers pass in.
int64_t realMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// A slot is open while it holds a descriptor; closed slots hold -1.
bool ModemSim::socketOpen(int socket) const { return validSocket(socket) && sockets_[socket].fd >= 0; }

uint16_t ModemSim::socketPort(int socket) const { return socketOpen(socket) ? sockets_[socket].localPort : 0; }

size_t ModemSim::queuedDatagrams(int socket) const { return socketOpen(socket) ? sockets_[socket].count : 0; }

// Walks the ring from head and counts only the unread part of each datagram. For example, a
// 10-byte datagram with offset 4 plus a 5-byte one gives 11.
size_t ModemSim::queuedBytes(int socket) const {
  if (!socketOpen(socket)) return 0;
  const Socket& s = sockets_[socket];
  size_t total = 0;
  for (size_t i = 0; i < s.count; ++i) {
    const Queued& q = s.queue[(s.head + i) % kQueuedDatagrams];
    total += q.length - q.offset;
  }
  return total;
}

bool ModemSim::openSocket(int socket, uint16_t port, bool receive) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in local = {};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  local.sin_port = htons(port);
  socklen_t length = sizeof(local);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    ::close(fd);
    return false;
  }
  Socket& s = sockets_[socket];
  s.fd = fd;
  s.localPort = ntohs(local.sin_port);
  s.receive = receive;
  s.head = 0;
  s.count = 0;
  return true;
}

// The caller must pass a number from 0 to kSockets - 1, since it is not checked here.
void ModemSim::closeSocket(int socket) {
  Socket& s = sockets_[socket];
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
  s.localPort = 0;
  s.head = 0;
  s.count = 0;
  // Notices for a closed socket would announce data that can no longer be read.
  size_t kept = 0;
  for (size_t i = 0; i < noticeCount_; ++i) {
    // Keeps the remaining notices in their order while dropping those for this socket.
    if (notices_[i].socket != socket) notices_[kept++] = notices_[i];
  }
  noticeCount_ = kept;
}

void ModemSim::closeAllSockets() {
  for (int i = 0; i < kSockets; ++i) closeSocket(i);
}

// The datagram is dropped and counted in droppedDatagrams_ when receiving is off, the ring is full
// or it is longer than kMaxDatagram. The new datagram goes in slot (head + count) mod
// kQueuedDatagrams.
bool ModemSim::enqueue(int socket, uint32_t address, uint16_t port, const uint8_t* data, size_t length) const {
  Socket& s = sockets_[socket];
  if (!s.receive || s.count == kQueuedDatagrams || length > kMaxDatagram) {
    ++droppedDatagrams_;
    return false;
  }
  Queued& q = s.queue[(s.head + s.count) % kQueuedDatagrams];
  q.address = address;
  q.port = port;
  q.length = static_cast<uint16_t>(length);
  q.offset = 0;
  if (length > 0) std::memcpy(q.bytes, data, length);
  ++s.count;
  // When the notice table is full, the notice is lost but the datagram stays queued.
  if (state_.arrivalNotices && noticeCount_ < kNoticeSlots) {
    notices_[noticeCount_++] = Notice{static_cast<uint8_t>(socket), static_cast<uint16_t>(length), lastNowMs_};
  }
  return true;
}

void ModemSim::pumpNetwork() const {
  for (int i = 0; i < kSockets; ++i) {
    const int fd = sockets_[i].fd;
    if (fd < 0) continue;
    // Drains each socket until recvfrom finds nothing more.
    for (;;) {
      uint8_t buffer[kMaxDatagram + 1];
      sockaddr_in from = {};
      socklen_t fromLength = sizeof(from);
      // MSG_TRUNC reports the datagram's real length, so one too long for the module is dropped
      // whole instead of being passed on cut.
      ssize_t n = ::recvfrom(fd, buffer, sizeof(buffer), MSG_DONTWAIT | MSG_TRUNC, reinterpret_cast<sockaddr*>(&from),
                             &fromLength);
      if (n < 0) {
        if (errno == EINTR || errno == ECONNREFUSED) continue;  // refused: an earlier send found no listener
        break;
      }
      // With MSG_TRUNC, n can exceed kMaxDatagram, and enqueue then drops that datagram before
      // copying it.
      enqueue(i, from.sin_addr.s_addr, ntohs(from.sin_port), buffer, static_cast<size_t>(n));
    }
  }
}

// Queues a datagram as if it had come from fromAddress, which must be dotted IPv4. An empty
// datagram may have null data.
bool ModemSim::injectDatagram(int socket, const char* fromAddress, uint16_t fromPort, const uint8_t* data,
                              size_t length) {
  in_addr address = {};
  if (!socketOpen(socket) || fromAddress == nullptr || (data == nullptr && length > 0) ||
      inet_pton(AF_INET, fromAddress, &address) != 1) {
    return false;
  }
  return enqueue(socket, address.s_addr, fromPort, data, length);
}

// Returns as soon as count datagrams are queued, the socket is closed or the real-time limit
// passes, so the result can be below count. poll sleeps until data arrives or the time left runs
// out.
size_t ModemSim::waitForDatagrams(int socket, size_t count, int realTimeoutMs) {
  const int64_t deadline = realMs() + realTimeoutMs;
  for (;;) {
    pumpNetwork();
    const size_t queued = queuedDatagrams(socket);
    const int64_t left = deadline - realMs();
    if (queued >= count || !socketOpen(socket) || left <= 0) return queued;
    pollfd p = {sockets_[socket].fd, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left));
  }
}

bool ModemSim::sendDatagram(int socket, const char* host, uint16_t port, const uint8_t* data, size_t length) {
  // Each attempt is logged in a ring of kSentSlots that overwrites the oldest entry. totalSent_
  // keeps counting past the ring's size.
  SentDatagram& entry = sent_[sentNext_];
  entry.socket = socket;
  std::snprintf(entry.host, sizeof(entry.host), "%s", host);
  entry.port = port;
  entry.length = static_cast<uint16_t>(length);
  std::memcpy(entry.bytes, data, length);
  entry.delivered = false;
  sentNext_ = (sentNext_ + 1) % kSentSlots;
  if (sentCount_ < kSentSlots) ++sentCount_;
  ++totalSent_;

  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (inet_pton(AF_INET, host, &to.sin_addr) != 1) return false;
  // Only loopback: the socket is bound on 127.0.0.1, and a simulator sends nothing off the machine.
  if ((ntohl(to.sin_addr.s_addr) >> 24) != 127) return true;
  for (;;) {
    ssize_t n = ::sendto(sockets_[socket].fd, data, length, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    // Only a send that went out whole marks the entry delivered.
    if (n == static_cast<ssize_t>(length)) {
      entry.delivered = true;
      return true;
    }
    // A refusal left over from an earlier send to a port with no listener is skipped, and the send
    // is tried again.
    if (n < 0 && (errno == EINTR || errno == ECONNREFUSED)) continue;
    return false;
  }
}

}  // namespace kel::sim::modem
