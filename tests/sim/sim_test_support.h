// Helpers for the simulator's own tests: a meter on a hand-driven clock, frames built by hand.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "three_phase/meter_sim.h"

namespace kel::sim::test {

using Bytes = std::vector<uint8_t>;

// Allocations made by this test program so far (counted by a replaced operator new).
uint64_t allocationCount();

// Drives a MeterSim the way a line would: a request frame in, then every answer byte out, the
// clock moved to each byte's ready time.
class MeterFixture : public ::testing::Test {
 protected:
  std::unique_ptr<three_phase::MeterSim> meter =
      std::make_unique<three_phase::MeterSim>(three_phase::defaultState());
  int64_t now = 1000;

  three_phase::MeterState& state() { return meter->state(); }

  // Sends raw bytes and collects all output (advancing the clock as bytes become ready).
  Bytes sendRaw(const Bytes& bytes) {
    meter->onReceive(bytes.data(), bytes.size(), now);
    return collect();
  }
  Bytes collect() {
    Bytes out;
    for (int64_t due = meter->nextOutputAtMs(); due >= 0; due = meter->nextOutputAtMs()) {
      if (due > now) now = due;
      uint8_t buffer[600];
      size_t n = meter->takeOutput(buffer, sizeof(buffer), now);
      out.insert(out.end(), buffer, buffer + n);
    }
    return out;
  }
  // Sends one request PDU to address 5; returns the answer PDU after checking address and CRC
  // (an empty result when there was no answer).
  static Bytes frame(const Bytes& pdu, uint8_t address = 0x05) {
    Bytes out = {address};
    out.insert(out.end(), pdu.begin(), pdu.end());
    out.resize(out.size() + 2);
    three_phase::appendCrc(out.data(), out.size() - 2);
    return out;
  }
  Bytes ask(std::initializer_list<uint8_t> pdu, uint8_t address = 0x05) { return ask(Bytes(pdu), address); }
  Bytes ask(const Bytes& pdu, uint8_t address = 0x05) {
    Bytes answer = sendRaw(frame(pdu, address));
    if (answer.empty()) return answer;
    EXPECT_GE(answer.size(), 3u);
    if (answer.size() < 3) return {};
    EXPECT_EQ(answer[0], address);
    uint16_t crc = three_phase::crc16Modbus(answer.data(), answer.size() - 2);
    EXPECT_EQ(answer[answer.size() - 2], crc & 0xFF);
    EXPECT_EQ(answer[answer.size() - 1], crc >> 8);
    return Bytes(answer.begin() + 1, answer.end() - 2);
  }
  void open(uint8_t level = 2) {
    const uint8_t* p = level == 1 ? state().passwordLevel1 : state().passwordLevel2;
    ASSERT_EQ(ask({0x01, level, p[0], p[1], p[2], p[3], p[4], p[5]}), Bytes{0x00});
  }
};

}  // namespace kel::sim::test
