// Serves a ByteDevice on a file descriptor line: a pseudo-terminal master or a connected TCP socket.
// A poll loop feeds received bytes to the device with the steady clock's time and writes the
// device's output when it is due, optionally paced at a baud rate in both directions (10 bit
// times per byte: output bytes reach the host, and each piece of input the device, once their
// line time has passed).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "byte_device.h"

namespace kel::sim {

// Steady-clock milliseconds used by the servers (the simulator program's own clock).
int64_t steadyMs();

struct LineServerOptions {
  uint32_t baudRate = 0;          // 0: no pacing, input handed over and output written at once
  bool untilStdinCloses = false;  // also stop when standard input reaches end of file
};

class LineServer {
 public:
  LineServer(ByteDevice& device, LineServerOptions options);

  // Serves fd until stop() is called, the stop flag is set, stdin closes (when asked) or, when
  // stopOnHangup is true, the peer hangs up. Returns 0 on a normal end, -1 on a system error.
  int serveFd(int fd, bool stopOnHangup);

  // Opens a pseudo-terminal in raw mode; returns the master descriptor, fills slavePath and
  // slaveFd (the caller keeps the slave open so the master sees no hang-up between clients).
  static int openPty(std::string& slavePath, int& slaveFd);
  // Serves a pseudo-terminal: prints the slave path as the first stdout line, flushes, serves.
  int servePty();
  // Listens on 127.0.0.1:port (0 picks a free port), prints the port as the first stdout line,
  // then serves one connection after another.
  int serveTcp(uint16_t port);
  // Listens for datagrams on 127.0.0.1:port (0 picks a free port), prints the port as the first
  // stdout line; each datagram goes to the device whole, each output message goes back to the
  // sender of the last datagram as one datagram.
  int serveUdp(uint16_t port);

  void stop() { stop_.store(true); }
  // Process-wide flag set by the SIGTERM/SIGINT handlers installed by installSignalHandlers().
  static void installSignalHandlers();

 private:
  bool shouldStop() const;
  ByteDevice& device_;
  LineServerOptions options_;
  std::atomic<bool> stop_{false};
  bool stdinClosed_ = false;
};

}  // namespace kel::sim
