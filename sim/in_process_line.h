// Binds a ByteDevice to the host-callback signatures of the public channel header, so a library
// channel created with Kel_CallbackChannel (or the flat CreateCallbackChannelContext) talks to a
// simulated meter inside the test process.
//
//   sim::three_phase::MeterSim meter(state);
//   sim::InProcessLine line(meter, kel::foundation::monotonicMs, kel::foundation::sleepMs);
//   Kel_CallbackChannel cb = line.callbacks();        // UserContext is &line
//   // or, for callbacks that receive a null user context:
//   line.makeCurrent();  -> InProcessLine::readCurrent / InProcessLine::writeCurrent
//
// Reads follow a real line under the caller's clock: output ready now is copied at once; output
// due within the read time-out is waited for (waitMs) and then copied; otherwise the read waits
// the whole time-out and returns 0 bytes with success. Nothing here allocates after construction.
#pragma once

#include <cstdint>
#include <functional>

#include "byte_device.h"
#include "kelmora/channels.h"

namespace kel::sim {

class InProcessLine {
 public:
  InProcessLine(ByteDevice& device, std::function<int64_t()> nowMs, std::function<void(uint32_t)> waitMs);
  ~InProcessLine();
  InProcessLine(const InProcessLine&) = delete;
  InProcessLine& operator=(const InProcessLine&) = delete;

  // Callback record whose UserContext is this line.
  Kel_CallbackChannel callbacks();

  // Routes the static readCurrent/writeCurrent to this line (one process-wide line at a time).
  void makeCurrent();
  // Clears the process-wide line if it is this one (done by the destructor too).
  void releaseCurrent();

  // Callback-shaped entry points. owner is the InProcessLine (UserContext of callbacks()).
  static uint32_t writeCallback(void* owner, const uint8_t* data, uint32_t length, uint32_t timeoutMs,
                                uint32_t* written);
  static uint32_t readCallback(void* owner, uint8_t* buffer, uint32_t capacity, uint32_t timeoutMs,
                               uint32_t* received);
  // The same, ignoring owner and using the current line; KEL_E_NOT_READY when none is current.
  static uint32_t writeCurrent(void* owner, const uint8_t* data, uint32_t length, uint32_t timeoutMs,
                               uint32_t* written);
  static uint32_t readCurrent(void* owner, uint8_t* buffer, uint32_t capacity, uint32_t timeoutMs,
                              uint32_t* received);

  uint32_t write(const uint8_t* data, uint32_t length, uint32_t timeoutMs, uint32_t* written);
  uint32_t read(uint8_t* buffer, uint32_t capacity, uint32_t timeoutMs, uint32_t* received);

  // Host stop: the next `count` reads (from the read numbered afterReads on, counted from now)
  // return KEL_STOP_REQUESTED with 0 bytes. count -1 keeps stopping until cleared with count 0.
  void requestStop(int32_t count = 1, uint32_t afterReads = 0);

  // Statistics for tests.
  uint64_t writes() const { return writes_; }
  uint64_t reads() const { return reads_; }
  uint64_t bytesWritten() const { return bytesWritten_; }
  uint64_t bytesRead() const { return bytesRead_; }

 private:
  ByteDevice& device_;
  std::function<int64_t()> nowMs_;
  std::function<void(uint32_t)> waitMs_;
  int32_t stopCount_ = 0;
  uint32_t stopAfterReads_ = 0;
  uint64_t writes_ = 0;
  uint64_t reads_ = 0;
  uint64_t bytesWritten_ = 0;
  uint64_t bytesRead_ = 0;
};

}  // namespace kel::sim
