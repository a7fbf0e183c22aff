// Test bench for the three-phase client: a simulated meter behind a host-callback channel, all under
// a virtual clock so that time-outs, busy pauses and the 60-s idle limit run at once.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/clock.h"
#include "support/private_lock.h"
#include "in_process_line.h"
#include "kelmora/channels.h"
#include "kelmora/three_phase.h"
#include "three_phase/meter_sim.h"

namespace kel::test {

namespace sim3 = kel::sim::three_phase;

// A line impairment in front of the simulator: answers to requests with a chosen code vanish.
class DropAnswers final : public kel::sim::ByteDevice {
 public:
  explicit DropAnswers(kel::sim::ByteDevice& inner) : inner_(inner) {}
  void onReceive(const uint8_t* data, size_t length, int64_t nowMs) override {
    inner_.onReceive(data, length, nowMs);
    if (dropCode >= 0 && length >= 2 && data[1] == static_cast<uint8_t>(dropCode)) inner_.discardOutput();
  }
  size_t takeOutput(uint8_t* buffer, size_t capacity, int64_t nowMs) override {
    return inner_.takeOutput(buffer, capacity, nowMs);
  }
  int64_t nextOutputAtMs() const override { return inner_.nextOutputAtMs(); }
  void discardOutput() override { inner_.discardOutput(); }
  int dropCode = -1;

 private:
  kel::sim::ByteDevice& inner_;
};

// A meter that opens sessions, answers the version and variant reads, and answers every other request
// with a PDU the test chooses (for feeding the decoders short and long answers).
class ScriptedMeter final : public kel::sim::ByteDevice {
 public:
  void onReceive(const uint8_t* data, size_t length, int64_t nowMs) override {
    if (length < 4 || data[0] != 0x05) return;
    lastRequest.assign(data + 1, data + length - 2);
    const uint8_t code = data[1];
    if (respond) {
      queue(respond(lastRequest), nowMs);
    } else if (code == 0x01 || code == 0x02) {
      queue({0x00}, nowMs);
    } else if (scriptIdentity) {
      queue(answer, nowMs);
    } else if (code == 0x08 && length >= 5 && data[2] == 0x03) {
      queue({9, 2, 3}, nowMs);
    } else if (code == 0x08 && length >= 5 && data[2] == 0x12) {
      queue(variant, nowMs);
    } else {
      queue(answer, nowMs);
    }
  }
  size_t takeOutput(uint8_t* buffer, size_t capacity, int64_t nowMs) override {
    if (out_.empty() || nowMs < readyAt_) return 0;
    const size_t n = out_.size() < capacity ? out_.size() : capacity;
    std::memcpy(buffer, out_.data(), n);
    out_.erase(out_.begin(), out_.begin() + static_cast<long>(n));
    return n;
  }
  int64_t nextOutputAtMs() const override { return out_.empty() ? -1 : readyAt_; }
  void discardOutput() override { out_.clear(); }

  std::vector<uint8_t> answer;
  bool scriptIdentity = false;
  // When set, answers every request (PDU in, answer PDU out) instead of the rules above.
  std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)> respond;  // answer the version and variant reads with `answer` as well
  std::vector<uint8_t> variant{0x0C, 0x00, 0x00, 0x00, 0x00, 0x00};
  std::vector<uint8_t> lastRequest;

 private:
  void queue(const std::vector<uint8_t>& pdu, int64_t nowMs) {
    std::vector<uint8_t> frame{0x05};
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    const uint16_t crc = sim3::crc16Modbus(frame.data(), frame.size());
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    out_ = frame;
    readyAt_ = nowMs + 5;
  }
  std::vector<uint8_t> out_;
  int64_t readyAt_ = 0;
};

inline const uint8_t kLevel2Password[6] = {2, 2, 2, 2, 2, 2};

// Client on a callback channel to a device (by default the simulated meter with its default state).
class ClientOnDevice : public ::testing::Test {
 protected:
  void attach(kel::sim::ByteDevice& device, const uint8_t* password = kLevel2Password) {
    line_ = std::make_unique<kel::sim::InProcessLine>(device, kel::foundation::monotonicMs, kel::foundation::sleepMs);
    const Kel_CallbackChannel callbacks = line_->callbacks();
    ASSERT_EQ(Kel_CallbackChannel_CreateContext(&record_, &callbacks, &channel_), KEL_OK);
    kel::test::usePrivateLock(channel_);
    ASSERT_EQ(Kel_Zephran3Phase_Client_CreateContext(&client, &channel_, 5, 6, password, 100, 50, 500, 9600, 0, 8, 1, 0),
              KEL_OK);
  }
  void TearDown() override { Kel_SerialChannel_Delete(&channel_); }

  kel::sim::InProcessLine& line() { return *line_; }

  kel::foundation::ScopedVirtualClock clock_;
  Kel_Zephran3Phase_Client_Context client{};

 private:
  std::unique_ptr<kel::sim::InProcessLine> line_;
  Kel_CallbackChannel record_{};
  Kel_SerialChannel channel_{};
};

class SimMeter : public ClientOnDevice {
 protected:
  SimMeter() : meter(std::make_unique<sim3::MeterSim>(sim3::defaultState())), drop(*meter) {}
  void SetUp() override { attach(drop); }

  sim3::MeterState& state() { return meter->state(); }
  sim3::Faults& faults() { return meter->faults(); }
  // Request codes the meter saw, oldest first.
  std::vector<uint8_t> codes() const { return meter->requestCodes(); }
  size_t countCode(uint8_t code) const {
    size_t n = 0;
    for (uint8_t c : meter->requestCodes()) n += c == code ? 1 : 0;
    return n;
  }
  // Opens the session (first connection) so that later checks see only the request under test.
  void openSession() {
    Kel_DateTime t{};
    ASSERT_EQ(Kel_Zephran3Phase_Client_ReadTime(&client, &t), KEL_OK);
    meter->clearRequests();
  }

  std::unique_ptr<sim3::MeterSim> meter;
  DropAnswers drop;
};

// Finds the value of a record with this type and tariff; NaN when absent.
inline double valueOf(const Kel_EnergyShared_Value* v, uint16_t count, uint32_t type, uint8_t tariff = 0) {
  for (uint16_t i = 0; i < count; ++i) {
    if (v[i].ValueType == type && v[i].TariffRate == tariff) return v[i].Value;
  }
  return __builtin_nan("");
}

}  // namespace kel::test
