// Poll loop that puts a ByteDevice on a real descriptor: a pseudo-terminal master or a TCP
// connection. Output is written when the device says it is due; with a baud rate the bytes are
// paced at 10 bit times each, as on a serial line.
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

#include <cerrno>
#include <chrono>
#include <cstdio>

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

int LineServer::serveFd(int fd, bool stopOnHangup) {
  // Microseconds per byte at the given rate (start bit, 8 data bits, stop bit).
  const int64_t byteUs = options_.baudRate > 0 ? 10'000'000 / options_.baudRate : 0;
  int64_t nextByteUs = 0;
  uint8_t buffer[512];
  while (!shouldStop()) {
    const int64_t now = steadyMs();
    // Write whatever is due (paced: one byte at a time at the line rate).
    int64_t due = device_.nextOutputAtMs();
    while (due >= 0 && due <= now) {
      using namespace std::chrono;
      const int64_t nowUs = duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
      if (byteUs > 0 && nowUs < nextByteUs) break;
      size_t n = device_.takeOutput(buffer, byteUs > 0 ? 1 : sizeof(buffer), now);
      if (n == 0) break;
      size_t off = 0;
      while (off < n) {
        ssize_t w = ::write(fd, buffer + off, n - off);
        if (w < 0) {
          if (errno == EINTR) continue;
          if (errno == EAGAIN) {
            pollfd p = {fd, POLLOUT, 0};
            ::poll(&p, 1, 10);
            continue;
          }
          return stopOnHangup ? 0 : -1;
        }
        off += static_cast<size_t>(w);
      }
      if (byteUs > 0) nextByteUs = (nowUs > nextByteUs ? nowUs : nextByteUs) + byteUs;
      due = device_.nextOutputAtMs();
    }

    int timeoutMs = 200;
    due = device_.nextOutputAtMs();
    if (due >= 0) timeoutMs = static_cast<int>(due > now ? (due - now < 200 ? due - now : 200) : (byteUs > 0 ? 1 : 0));
    pollfd fds[2] = {{fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    nfds_t count = options_.untilStdinCloses ? 2 : 1;
    int ready = ::poll(fds, count, timeoutMs);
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
      ssize_t r = ::read(fd, buffer, sizeof(buffer));
      if (r > 0) {
        device_.onReceive(buffer, static_cast<size_t>(r), steadyMs());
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
