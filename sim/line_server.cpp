// Poll loop that puts a ByteDevice on a real descriptor: a pseudo-terminal master or a TCP
// connection. Output is written when the device says it is due; with a baud rate the bytes of
// both directions are paced at 10 bit times each, as on a serial line.
#include "line_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace kel::sim {

namespace {
volatile sig_atomic_t signalStop = 0;
void onSignal(int) { signalStop = 1; }
}  // namespace

int64_t steadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

LineServer::LineServer(ByteDevice& device, LineServerOptions options) : device_(device), options_(options) {}

void LineServer::installSignalHandlers() {
  struct sigaction action = {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

bool LineServer::shouldStop() const { return stop_.load() || signalStop != 0 || stdinClosed_; }

namespace {

int64_t steadyNs() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

// Writes all of data; false when the line is gone.
bool writeAll(int fd, const uint8_t* data, size_t length) {
  size_t off = 0;
  while (off < length) {
    ssize_t w = ::write(fd, data + off, length - off);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p = {fd, POLLOUT, 0};
        ::poll(&p, 1, 10);
        continue;
      }
      return false;
    }
    off += static_cast<size_t>(w);
  }
  return true;
}

// When output the device has due at dueMs may start: the device counts whole milliseconds, so
// output due in the millisecond the device last got bytes (an answer to them) starts no sooner
// than it got them.
int64_t outputDueNs(int64_t dueMs, int64_t deliveredNs) {
  const int64_t dueNs = dueMs * 1'000'000;
  return dueMs == deliveredNs / 1'000'000 ? std::max(dueNs, deliveredNs) : dueNs;
}

// Shortest wait between bursts of a paced line: below it the loop would wake for every byte of a
// fast line; a burst then carries the few bytes that fell due meanwhile.
constexpr int64_t kBurstNs = 500'000;

}  // namespace

int LineServer::serveFd(int fd, bool stopOnHangup) {
  // With a baud rate both directions run at the line's speed: a byte takes 10 bit times (start
  // bit, 8 data bits, stop bit) and counts as sent or received once they have passed. Output
  // starts when the device has it due and the line is free, and goes out in small bursts as its
  // bytes fall due. Input reaches the device in the pieces it was read in, each once its last
  // byte could have come off the line: the byte-stream meters find the end of a request by its
  // check value, and a request handed over byte by byte would give every prefix of it the chance
  // to end in a valid check by accident (a real meter goes by the pause after the last byte).
  const int64_t byteNs = options_.baudRate > 0 ? 10'000'000'000LL / options_.baudRate : 0;
  int64_t txFreeNs = 0;     // the end of the last byte sent to the host
  int64_t rxFreeNs = 0;     // the end of the last byte received from the host
  int64_t deliveredNs = 0;  // when bytes were last handed to the device
  // Received bytes not yet handed to the device, as the pieces they were read in, each due when
  // its last byte has come off the line.
  struct Piece {
    size_t length;
    int64_t dueNs;
  };
  uint8_t input[4096];
  size_t inLength = 0;
  Piece pieces[16];
  size_t pieceCount = 0;
  uint8_t buffer[512];
  while (!shouldStop()) {
    int64_t nowNs = steadyNs();

    // Host to device: the pieces that have come off the line by now.
    size_t handed = 0, piecesHanded = 0;
    while (piecesHanded < pieceCount && pieces[piecesHanded].dueNs <= nowNs) {
      const size_t n = pieces[piecesHanded].length;
      deliveredNs = steadyNs();
      device_.onReceive(input + handed, n, deliveredNs / 1'000'000);
      handed += n;
      ++piecesHanded;
    }
    if (piecesHanded > 0) {
      inLength -= handed;
      pieceCount -= piecesHanded;
      std::memmove(input, input + handed, inLength);
      std::memmove(pieces, pieces + piecesHanded, pieceCount * sizeof(Piece));
    }

    // Device to host: the bytes that have gone over the line by now.
    const int64_t now = steadyMs();
    for (int64_t due = device_.nextOutputAtMs(); due >= 0 && due <= now; due = device_.nextOutputAtMs()) {
      size_t want = sizeof(buffer);
      int64_t startNs = 0;
      if (byteNs > 0) {
        nowNs = steadyNs();
        startNs = std::max(txFreeNs, outputDueNs(due, deliveredNs));
        const int64_t sent = nowNs > startNs ? (nowNs - startNs) / byteNs : 0;
        if (sent == 0) break;
        want = static_cast<size_t>(std::min<int64_t>(sent, static_cast<int64_t>(sizeof(buffer))));
      }
      size_t n = device_.takeOutput(buffer, want, now);
      if (n == 0) break;
      if (!writeAll(fd, buffer, n)) return stopOnHangup ? 0 : -1;
      if (byteNs > 0) txFreeNs = startNs + static_cast<int64_t>(n) * byteNs;
    }

    // Sleep until the next byte falls due either way, the device's next output, or 200 ms.
    nowNs = steadyNs();
    int64_t wakeNs = nowNs + 200'000'000;
    const int64_t due = device_.nextOutputAtMs();
    if (due >= 0) {
      const int64_t dueNs = due * 1'000'000;
      wakeNs = std::min(wakeNs, byteNs > 0 ? std::max(txFreeNs, outputDueNs(due, deliveredNs)) + byteNs : dueNs);
    }
    if (pieceCount > 0) wakeNs = std::min(wakeNs, pieces[0].dueNs);
    int64_t waitNs = std::max<int64_t>(wakeNs - nowNs, 0);
    if (byteNs > 0 && waitNs > 0 && waitNs < kBurstNs) waitNs = kBurstNs;
    // More is read while there is room; a host that writes faster than the line waits in the
    // descriptor's own buffer.
    const bool canRead = inLength < sizeof(input) && pieceCount < sizeof(pieces) / sizeof(pieces[0]);
    pollfd fds[2] = {{fd, static_cast<short>(canRead ? POLLIN : 0), 0}, {STDIN_FILENO, POLLIN, 0}};
    nfds_t count = options_.untilStdinCloses ? 2 : 1;
    timespec timeout = {static_cast<time_t>(waitNs / 1'000'000'000), static_cast<long>(waitNs % 1'000'000'000)};
    int ready = ::ppoll(fds, count, &timeout, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (count == 2 && (fds[1].revents & (POLLIN | POLLHUP))) {
      char sink[256];
      ssize_t r = ::read(STDIN_FILENO, sink, sizeof(sink));
      if (r <= 0) stdinClosed_ = true;
    }
    if (fds[0].revents & POLLIN) {
      ssize_t r = ::read(fd, input + inLength, sizeof(input) - inLength);
      if (r > 0) {
        // The line starts on these bytes now, or when it is done with the ones before.
        rxFreeNs = std::max(rxFreeNs, steadyNs()) + static_cast<int64_t>(r) * byteNs;
        pieces[pieceCount++] = Piece{static_cast<size_t>(r), rxFreeNs};
        inLength += static_cast<size_t>(r);
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        // A pseudo-terminal master reads EIO while no slave is open: wait for the next client.
        if (stopOnHangup) return 0;
        ::poll(nullptr, 0, 50);
      }
    } else if (fds[0].revents & (POLLHUP | POLLERR)) {
      if (stopOnHangup) return 0;
      ::poll(nullptr, 0, 50);
    }
  }
  return 0;
}

int LineServer::openPty(std::string& slavePath, int& slaveFd) {
  int master = -1, slave = -1;
  char name[256] = {};
  if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) return -1;
  termios tio = {};
  if (::tcgetattr(slave, &tio) == 0) {
    ::cfmakeraw(&tio);
    ::tcsetattr(slave, TCSANOW, &tio);
  }
  slaveFd = slave;
  slavePath = name;
  return master;
}

int LineServer::servePty() {
  std::string path;
  int slave = -1;
  int master = openPty(path, slave);
  if (master < 0) {
    std::perror("openpty");
    return -1;
  }
  std::printf("%s\n", path.c_str());
  std::fflush(stdout);
  int rc = serveFd(master, false);
  ::close(master);
  ::close(slave);
  return rc;
}

int LineServer::serveTcp(uint16_t port) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0) return -1;
  int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(listener, 4) != 0) {
    std::perror("bind/listen");
    ::close(listener);
    return -1;
  }
  socklen_t len = sizeof(addr);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::printf("%u\n", static_cast<unsigned>(ntohs(addr.sin_port)));
  std::fflush(stdout);
  while (!shouldStop()) {
    pollfd fds[2] = {{listener, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    nfds_t count = options_.untilStdinCloses ? 2 : 1;
    int ready = ::poll(fds, count, 200);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (count == 2 && (fds[1].revents & (POLLIN | POLLHUP))) {
      char sink[256];
      if (::read(STDIN_FILENO, sink, sizeof(sink)) <= 0) stdinClosed_ = true;
    }
    if (!(fds[0].revents & POLLIN)) continue;
    int client = ::accept(listener, nullptr, nullptr);
    if (client < 0) continue;
    ::setsockopt(client, IPPROTO_TCP, 1 /* TCP_NODELAY */, &one, sizeof(one));
    device_.discardOutput();
    serveFd(client, true);
    ::close(client);
  }
  ::close(listener);
  return 0;
}

int LineServer::serveUdp(uint16_t port) {
  int sock = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (sock < 0) return -1;
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    std::perror("bind");
    ::close(sock);
    return -1;
  }
  socklen_t len = sizeof(addr);
  ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
  std::printf("%u\n", static_cast<unsigned>(ntohs(addr.sin_port)));
  std::fflush(stdout);
  sockaddr_in peer = {};
  bool havePeer = false;
  static uint8_t buffer[65536];
  while (!shouldStop()) {
    const int64_t now = steadyMs();
    for (size_t n = device_.takeMessage(buffer, sizeof(buffer), now); n > 0 && havePeer;
         n = device_.takeMessage(buffer, sizeof(buffer), now)) {
      ::sendto(sock, buffer, n, 0, reinterpret_cast<sockaddr*>(&peer), sizeof(peer));
    }
    int timeoutMs = 200;
    int64_t due = device_.nextOutputAtMs();
    if (due >= 0) timeoutMs = static_cast<int>(due > now ? (due - now < 200 ? due - now : 200) : 1);
    pollfd fds[2] = {{sock, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    nfds_t count = options_.untilStdinCloses ? 2 : 1;
    int ready = ::poll(fds, count, timeoutMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (count == 2 && (fds[1].revents & (POLLIN | POLLHUP))) {
      char sink[256];
      if (::read(STDIN_FILENO, sink, sizeof(sink)) <= 0) stdinClosed_ = true;
    }
    if (fds[0].revents & POLLIN) {
      sockaddr_in from = {};
      socklen_t fromLength = sizeof(from);
      ssize_t r = ::recvfrom(sock, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (r > 0) {
        peer = from;
        havePeer = true;
        device_.onDatagram(buffer, static_cast<size_t>(r), steadyMs());
      }
    }
  }
  ::close(sock);
  return 0;
}

}  // namespace kel::sim
