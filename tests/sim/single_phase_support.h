// Helpers for the single-phase simulator's tests: a meter on a hand-driven clock, frames built by
// hand in the tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "single_phase/meter_sim.h"

namespace kel::sim::test {

using Bytes = std::vector<uint8_t>;

// Allocations made by this test program so far (allocation_counter.cpp).
uint64_t allocationCount();

constexpr uint32_t kMeterAddress = 0x00123456;

// Drives a MeterSim the way a line would: a request in, then every answer byte out, the clock
// moved to each byte's ready time. The meter clock is frozen unless a test lets it run.
class SinglePhaseFixture : public ::testing::Test {
 protected:
  std::unique_ptr<single_phase::MeterSim> meter = makeMeter();
  int64_t now = 1000;

  static std::unique_ptr<single_phase::MeterSim> makeMeter() {
    auto sim = std::make_unique<single_phase::MeterSim>(single_phase::defaultState());
    sim->state().clockRunning = false;
    return sim;
  }
  single_phase::MeterState& state() { return meter->state(); }

  Bytes sendRaw(const Bytes& bytes) {
    meter->onReceive(bytes.data(), bytes.size(), now);
    return collect();
  }
  Bytes collect() {
    Bytes out;
    for (int64_t due = meter->nextOutputAtMs(); due >= 0; due = meter->nextOutputAtMs()) {
      if (due > now) now = due;
      uint8_t buffer[512];
      const size_t n = meter->takeOutput(buffer, sizeof(buffer), now);
      out.insert(out.end(), buffer, buffer + n);
    }
    return out;
  }
  // Sends one request; returns the answer's command echo and data after checking its address and
  // CRC (empty when the meter stayed silent). A pause before each request keeps requests apart.
  Bytes ask(uint8_t command, std::initializer_list<uint8_t> data = {}, uint32_t address = kMeterAddress) {
    return ask(command, Bytes(data), address);
  }
  Bytes ask(uint8_t command, const Bytes& data, uint32_t address = kMeterAddress) {
    now += 100;
    const Bytes answer = sendRaw(single_phase::buildFrame(address, command, data));
    if (answer.empty()) return answer;
    EXPECT_GE(answer.size(), 7u);
    if (answer.size() < 7) return {};
    EXPECT_EQ(single_phase::getBe32(answer.data()), address);
    EXPECT_TRUE(single_phase::crcMatches(answer.data(), answer.size()));
    return Bytes(answer.begin() + 4, answer.end() - 2);
  }
  // Answer data without the command echo (checks the echo).
  Bytes data(uint8_t command, std::initializer_list<uint8_t> request = {}) {
    Bytes answer = ask(command, request);
    if (answer.empty()) return answer;
    EXPECT_EQ(answer[0], command);
    return Bytes(answer.begin() + 1, answer.end());
  }
};

}  // namespace kel::sim::test
