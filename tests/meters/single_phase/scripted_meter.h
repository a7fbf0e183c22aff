// Test bench for the single-phase client without the simulator: a scripted meter behind a host-callback
// channel, under a virtual clock. The test decides every answer payload; the bench frames it with its
// own CRC (the classic two-table form, built here from the polynomial) and can spoil the answer the way
// a shared or noisy line does. Nothing here allocates while the client talks to it.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/clock.h"
#include "in_process_line.h"
#include "kelmora/channels.h"
#include "kelmora/single_phase.h"
#include "support/private_lock.h"

namespace kel::test::single_phase {

using Bytes = std::vector<uint8_t>;

// The crcHi / crcLo tables of the classic table-driven Modbus CRC.
struct CrcTables {
  std::array<uint8_t, 256> hi{};
  std::array<uint8_t, 256> lo{};
  CrcTables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint16_t r = static_cast<uint16_t>(i);
      for (int b = 0; b < 8; ++b) r = (r & 1u) ? static_cast<uint16_t>((r >> 1) ^ 0xA001u) : static_cast<uint16_t>(r >> 1);
      hi[i] = static_cast<uint8_t>(r & 0xFF);
      lo[i] = static_cast<uint8_t>(r >> 8);
    }
  }
};

// The register of the two-table form: its high byte goes first on the wire.
inline uint16_t tableCrc(const uint8_t* bytes, size_t count) {
  static const CrcTables tables;
  uint8_t hi = 0xFF, lo = 0xFF;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t index = static_cast<uint8_t>(hi ^ bytes[i]);
    hi = static_cast<uint8_t>(lo ^ tables.hi[index]);
    lo = tables.lo[index];
  }
  return static_cast<uint16_t>((hi << 8) | lo);
}

// address (MSB first), payload, CRC register high byte then low byte.
inline Bytes frameOf(uint32_t address, const Bytes& payload) {
  Bytes f = {static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
             static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
  f.insert(f.end(), payload.begin(), payload.end());
  const uint16_t crc = tableCrc(f.data(), f.size());
  f.push_back(static_cast<uint8_t>(crc >> 8));
  f.push_back(static_cast<uint8_t>(crc & 0xFF));
  return f;
}

constexpr uint32_t kAddress = 0x00123456;

enum class Fault {
  kNone,
  kSilence,        // no answer
  kForeign,        // the answer comes from address + 1
  kBadCrc,         // last CRC byte spoiled
  kForeignBefore,  // another meter's answer arrives just before this one, in the same read
  kForeignAfter,   // another meter's answer follows this one at once
  kSplit,          // the answer arrives in two parts 40 ms apart
  kAddressOnly,    // address and CRC, no command byte
  kTrickle,        // the answer arrives one byte per millisecond, as on a slow serial line
  kGarbageFull,    // 130 bytes: this meter's address, then zeros that never end in a CRC
};

class ScriptedMeter final : public kel::sim::ByteDevice {
 public:
  // Fills the answer payload (echo and data) for a request payload (command and data); returns its length,
  // 0 for no answer. By default the meter echoes the command alone.
  std::function<size_t(const uint8_t* request, size_t length, uint8_t* answer)> respond;

  void onReceive(const uint8_t* data, size_t length, int64_t nowMs) override {
    if (length < 7) return;
    const uint16_t crc = tableCrc(data, length - 2);
    if (data[length - 2] != (crc >> 8) || data[length - 1] != (crc & 0xFF)) return;
    lastFrameLength = length < lastFrame.size() ? length : lastFrame.size();
    std::memcpy(lastFrame.data(), data, lastFrameLength);
    auto& logged = log_[requests % log_.size()];
    logged.length = length - 6 < logged.bytes.size() ? length - 6 : logged.bytes.size();
    std::memcpy(logged.bytes.data(), data + 4, logged.length);
    ++requests;
    outLength_ = taken_ = 0;  // a new request: whatever was not read of the last answer is gone
    const Fault fault = next < faultCount ? faults[next] : Fault::kNone;
    ++next;
    if (fault == Fault::kSilence) return;
    uint8_t payload[160];
    size_t n = 1;
    payload[0] = data[4];
    if (respond) n = respond(data + 4, length - 6, payload);
    if (n == 0) return;
    const uint32_t from = fault == Fault::kForeign ? kAddress + 1 : kAddress;
    if (fault == Fault::kForeignBefore) queueFrame(kAddress + 7, payload, n, nowMs + 5);
    if (fault == Fault::kAddressOnly) {
      queueFrame(from, payload, 0, nowMs + 5);
      return;
    }
    if (fault == Fault::kGarbageFull) {
      for (int k = 0; k < 130; ++k) queueByte(k < 4 ? static_cast<uint8_t>(kAddress >> (8 * (3 - k))) : 0x00, nowMs + 5);
      return;
    }
    const size_t start = outLength_;
    queueFrame(from, payload, n, nowMs + 5);
    if (fault == Fault::kBadCrc) out_[outLength_ - 1] ^= 0x5A;
    if (fault == Fault::kSplit) {
      for (size_t i = start + (outLength_ - start) / 2; i < outLength_; ++i) readyAt_[i] = nowMs + 45;
    }
    if (fault == Fault::kTrickle) {
      for (size_t i = start; i < outLength_; ++i) readyAt_[i] = nowMs + 5 + static_cast<int64_t>(i - start);
    }
    if (fault == Fault::kForeignAfter) queueFrame(kAddress + 7, payload, n, nowMs + 5);
  }

  size_t takeOutput(uint8_t* buffer, size_t capacity, int64_t nowMs) override {
    size_t n = 0;
    while (taken_ < outLength_ && n < capacity && readyAt_[taken_] <= nowMs) buffer[n++] = out_[taken_++];
    return n;
  }
  int64_t nextOutputAtMs() const override { return taken_ < outLength_ ? readyAt_[taken_] : -1; }
  void discardOutput() override { outLength_ = taken_ = 0; }

  // Faults for the coming requests, in order.
  void script(const std::vector<Fault>& list) {
    faultCount = 0;
    next = 0;
    for (Fault f : list) faults[faultCount++] = f;
  }

  // The last request's payload (command and data).
  Bytes lastPayload() const {
    if (lastFrameLength < 7) return {};
    return Bytes(lastFrame.begin() + 4, lastFrame.begin() + static_cast<long>(lastFrameLength) - 2);
  }
  // Payloads of the requests from number `from` on (at most the last 16), oldest first.
  std::vector<Bytes> payloadsSince(size_t from) const {
    std::vector<Bytes> out;
    if (requests > log_.size() && from < requests - log_.size()) from = requests - log_.size();
    for (size_t i = from; i < requests; ++i) {
      const auto& logged = log_[i % log_.size()];
      out.emplace_back(logged.bytes.begin(), logged.bytes.begin() + static_cast<long>(logged.length));
    }
    return out;
  }
  Bytes lastRequestFrame() const { return Bytes(lastFrame.begin(), lastFrame.begin() + static_cast<long>(lastFrameLength)); }

  size_t requests = 0;
  std::array<uint8_t, 80> lastFrame{};
  size_t lastFrameLength = 0;

 private:
  void queueByte(uint8_t b, int64_t at) {
    if (outLength_ >= out_.size()) return;
    out_[outLength_] = b;
    readyAt_[outLength_] = at;
    ++outLength_;
  }
  void queueFrame(uint32_t address, const uint8_t* payload, size_t n, int64_t at) {
    uint8_t f[200];
    for (int i = 0; i < 4; ++i) f[i] = static_cast<uint8_t>(address >> (8 * (3 - i)));
    std::memcpy(f + 4, payload, n);
    const uint16_t crc = tableCrc(f, n + 4);
    f[n + 4] = static_cast<uint8_t>(crc >> 8);
    f[n + 5] = static_cast<uint8_t>(crc & 0xFF);
    for (size_t i = 0; i < n + 6; ++i) queueByte(f[i], at);
  }

  struct Logged {
    std::array<uint8_t, 64> bytes{};
    size_t length = 0;
  };
  std::array<Logged, 16> log_{};
  std::array<Fault, 8> faults{};
  size_t faultCount = 0;
  size_t next = 0;
  std::array<uint8_t, 512> out_{};
  std::array<int64_t, 512> readyAt_{};
  size_t outLength_ = 0;
  size_t taken_ = 0;
};

// A client on a callback channel to a scripted meter (address 0x00123456; time-outs: write 100 ms, read
// 50 ms, answer 500 ms).
class ScriptedClient : public ::testing::Test {
 protected:
  static constexpr uint32_t kAnswerTimeoutMs = 500;

  void SetUp() override {
    line_ = std::make_unique<kel::sim::InProcessLine>(meter, kel::foundation::monotonicMs, kel::foundation::sleepMs);
    const Kel_CallbackChannel callbacks = line_->callbacks();
    ASSERT_EQ(Kel_CallbackChannel_CreateContext(&record_, &callbacks, &channel), KEL_OK);
    kel::test::usePrivateLock(channel);
    ASSERT_EQ(Kel_Zephran1Phase_Client_CreateContext(&client, &channel, kAddress, 100, 50, kAnswerTimeoutMs, 9600, 0, 8,
                                                     1, 0),
              KEL_OK);
  }
  void TearDown() override { Kel_SerialChannel_Delete(&channel); }

  // Answers every request with this payload (the echo is the test's to give).
  void answerWith(const Bytes& payload) {
    meter.respond = [payload](const uint8_t*, size_t, uint8_t* out) {
      if (!payload.empty()) std::memcpy(out, payload.data(), payload.size());
      return payload.size();
    };
  }
  // Answers every request with its command echoed and then these data bytes.
  void answerData(const Bytes& data) {
    meter.respond = [data](const uint8_t* request, size_t, uint8_t* out) {
      out[0] = request[0];
      if (!data.empty()) std::memcpy(out + 1, data.data(), data.size());
      return data.size() + 1;
    };
  }
  int64_t nowMs() const { return kel::foundation::monotonicMs(); }
  kel::sim::InProcessLine& line() { return *line_; }

  kel::foundation::ScopedVirtualClock clock_;
  ScriptedMeter meter;
  Kel_SerialChannel channel{};
  Kel_Zephran1Phase_Client_Context client{};

 private:
  std::unique_ptr<kel::sim::InProcessLine> line_;
  Kel_CallbackChannel record_{};
};

}  // namespace kel::test::single_phase
