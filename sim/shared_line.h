// Several devices on one byte line, as meters share an RS-485 bus: every byte the host writes
// reaches every device, and the devices' answers come out in the order they are due. Each meter
// answers only its own address; one with a long answer delay answers while the host already
// talks to another, so its frame lands among the other meter's bytes.
//
//   sim::single_phase::MeterSim a(stateA), b(stateB);
//   sim::SharedLine bus;
//   bus.attach(a);
//   bus.attach(b);
//   sim::InProcessLine line(bus, foundation::monotonicMs, foundation::sleepMs);
//
// The line does not own the devices. Nothing is allocated after attach().
#pragma once

#include <cstddef>
#include <cstdint>

#include "byte_device.h"

namespace kel::sim {

class SharedLine final : public ByteDevice {
 public:
  static constexpr size_t kMaxDevices = 16;

  // Adds a device; false when the line is full.
  bool attach(ByteDevice& device);
  size_t size() const { return count_; }

  void onReceive(const uint8_t* data, size_t length, int64_t nowMs) override;
  // Bytes of all devices in the order they become ready (ties: the device attached first).
  size_t takeOutput(uint8_t* buffer, size_t capacity, int64_t nowMs) override;
  int64_t nextOutputAtMs() const override;
  void discardOutput() override;

 private:
  ByteDevice* devices_[kMaxDevices] = {};
  size_t count_ = 0;
};

}  // namespace kel::sim
