// A simulated device at the far end of a byte line: it is handed the bytes a host writes and it
// queues answer bytes that become readable at given times. The same device serves an in-process
// line (tests, through host callbacks) and a pseudo-terminal or TCP line (the kelmora-sim program).
//
// Time is the caller's: every call carries nowMs, a monotonic millisecond reading of whatever clock
// the caller runs on (a virtual clock in tests, the system's steady clock in the program).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kel::sim {

class ByteDevice {
 public:
  virtual ~ByteDevice();

  // Bytes written by the host, arrived at nowMs. A device must not allocate here.
  virtual void onReceive(const uint8_t* data, size_t length, int64_t nowMs) = 0;

  // Copies up to capacity output bytes that are ready by nowMs (respecting injected gaps) and
  // removes them from the queue. Returns the number of bytes copied.
  virtual size_t takeOutput(uint8_t* buffer, size_t capacity, int64_t nowMs) = 0;

  // Time at which the next queued output byte is ready; -1 when nothing is pending.
  virtual int64_t nextOutputAtMs() const = 0;

  // Drops any queued output (the host cleared its receive side, or the line was reset).
  virtual void discardOutput() {}

  // Datagram lines (UDP): one whole message arrived; a device that frames its own messages may
  // start afresh with it. By default the bytes are handled as on a stream.
  virtual void onDatagram(const uint8_t* data, size_t length, int64_t nowMs) { onReceive(data, length, nowMs); }
  // Datagram lines: copies the next whole output message that is ready by nowMs (0 when none).
  // By default whatever output is ready counts as one message.
  virtual size_t takeMessage(uint8_t* buffer, size_t capacity, int64_t nowMs) {
    return takeOutput(buffer, capacity, nowMs);
  }
};

}  // namespace kel::sim
