// A simulated device behind a mutex, for tests that serve it from a line server's thread (a
// pseudo-terminal) while the test thread looks at or changes its state: both take `mutex` in turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "byte_device.h"

namespace kel::test {

class LockedDevice final : public kel::sim::ByteDevice {
 public:
  explicit LockedDevice(kel::sim::ByteDevice& inner) : inner_(inner) {}
  void onReceive(const uint8_t* data, size_t length, int64_t nowMs) override {
    std::lock_guard<std::mutex> g(mutex);
    inner_.onReceive(data, length, nowMs);
  }
  size_t takeOutput(uint8_t* buffer, size_t capacity, int64_t nowMs) override {
    std::lock_guard<std::mutex> g(mutex);
    return inner_.takeOutput(buffer, capacity, nowMs);
  }
  int64_t nextOutputAtMs() const override {
    std::lock_guard<std::mutex> g(mutex);
    return inner_.nextOutputAtMs();
  }
  void discardOutput() override {
    std::lock_guard<std::mutex> g(mutex);
    inner_.discardOutput();
  }
  mutable std::mutex mutex;

 private:
  kel::sim::ByteDevice& inner_;
};

}  // namespace kel::test
