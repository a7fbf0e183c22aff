// The far side of socket tests, written with plain POSIX calls so that the library's sockets are checked
// against an independent peer: a TCP listener, a UDP endpoint and a port that nobody listens on, all on
// loopback at ports the system chooses.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kel::testing {

inline sockaddr_in loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

inline uint16_t localPortOf(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof(address);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  return ntohs(address.sin_port);
}

inline bool readable(int fd, int timeoutMs) {
  pollfd entry{fd, POLLIN, 0};
  return poll(&entry, 1, timeoutMs) == 1;
}

// A descriptor that closes itself.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    reset();
    fd_ = other.fd_;
    other.fd_ = -1;
    return *this;
  }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// A TCP port on loopback that is bound but never listens: connecting to it is refused.
class ClosedTcpPort {
 public:
  ClosedTcpPort() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    const sockaddr_in address = loopback(0);
    if (bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) port_ = localPortOf(fd_.get());
  }
  uint16_t port() const { return port_; }

 private:
  Fd fd_;
  uint16_t port_ = 0;
};

// A port that was free a moment ago, for servers the library itself binds (Kel_P_Tcp_Server_Create refuses
// port 0).
inline uint16_t freeTcpPort() {
  Fd fd(socket(AF_INET, SOCK_STREAM, 0));
  const sockaddr_in address = loopback(0);
  if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return 0;
  return localPortOf(fd.get());
}

class TcpListener {
 public:
  explicit TcpListener(int backlog = 8) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    const int on = 1;
    setsockopt(fd_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    const sockaddr_in address = loopback(0);
    if (bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
        listen(fd_.get(), backlog) == 0) {
      port_ = localPortOf(fd_.get());
    }
  }
  uint16_t port() const { return port_; }
  // Accepts one pending connection; an empty Fd when none arrives within timeoutMs.
  Fd accept(int timeoutMs = 5000) {
    if (!readable(fd_.get(), timeoutMs)) return Fd();
    return Fd(::accept(fd_.get(), nullptr, nullptr));
  }
  void close() { fd_.reset(); }

 private:
  Fd fd_;
  uint16_t port_ = 0;
};

inline bool sendAll(int fd, const std::string& bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Receives what arrives within timeoutMs (one read).
inline std::string receiveSome(int fd, int timeoutMs = 5000) {
  if (!readable(fd, timeoutMs)) return {};
  char buffer[512];
  const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

class UdpEndpoint {
 public:
  UdpEndpoint() : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
    const sockaddr_in address = loopback(0);
    if (bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) port_ = localPortOf(fd_.get());
  }
  uint16_t port() const { return port_; }
  bool sendTo(uint16_t port, const std::string& bytes) {
    const sockaddr_in address = loopback(port);
    return ::sendto(fd_.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address),
                    sizeof(address)) == static_cast<ssize_t>(bytes.size());
  }
  // One datagram within timeoutMs, with the sender's port; empty when none.
  std::string receive(uint16_t* fromPort = nullptr, int timeoutMs = 5000) {
    if (!readable(fd_.get(), timeoutMs)) return {};
    char buffer[512];
    sockaddr_in sender{};
    socklen_t size = sizeof(sender);
    const ssize_t n = ::recvfrom(fd_.get(), buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&sender), &size);
    if (n <= 0) return {};
    if (fromPort != nullptr) *fromPort = ntohs(sender.sin_port);
    return std::string(buffer, static_cast<size_t>(n));
  }

 private:
  Fd fd_;
  uint16_t port_ = 0;
};

}  // namespace kel::testing
