// Test bench for the single-phase client against the project's single-phase simulator: the simulated
// meter behind a host-callback channel (or several of them on one shared line), under a virtual clock
// so that answer time-outs and repeats run at once.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "foundation/clock.h"
#include "in_process_line.h"
#include "kelmora/channels.h"
#include "kelmora/single_phase.h"
#include "kelmora/single_phase_meter.h"
#include "shared_line.h"
#include "single_phase/meter_sim.h"
#include "support/private_lock.h"

namespace kel::test::single_phase {

namespace sim1 = kel::sim::single_phase;
using Bytes = std::vector<uint8_t>;

// The simulator's default meter, built once per test program (building its four years of history takes a
// while); each fixture gets its own copy.
inline const sim1::MeterState& defaultMeter() {
  static const sim1::MeterState base = sim1::defaultState();
  return base;
}

// The date-time record of a simulator clock.
inline Kel_DateTime dateTimeOf(const sim1::MeterClock& c) {
  Kel_DateTime t{};
  Kel_Utils_CreateDateTime(c.year, c.month, c.day, c.hour, c.minute, c.second, 0, &t);
  return t;
}

inline Kel_DateTime dateTime(uint16_t y, uint8_t mo, uint8_t d, uint8_t h = 0, uint8_t mi = 0, uint8_t s = 0) {
  Kel_DateTime t{};
  Kel_Utils_CreateDateTime(y, mo, d, h, mi, s, 0, &t);
  return t;
}

// A client (time-outs: write 100 ms, read 50 ms, answer 500 ms) on a callback channel to one simulated
// meter, and a meter object over it.
class SimClient : public ::testing::Test {
 protected:
  static constexpr uint32_t kAnswerTimeoutMs = 500;

  explicit SimClient(const sim1::MeterState& state = defaultMeter())
      : meter(std::make_unique<sim1::MeterSim>(state)) {
    // The meter clock stands still unless a test lets it run: expected values stay fixed.
    meter->state().clockRunning = false;
    meter->state().recording = false;
  }

  void SetUp() override { attach(*meter, meter->state().address); }
  void TearDown() override {
    if (meterOpen_) table.DisposeContext(table.Meter);
    Kel_SerialChannel_Delete(&channel);
  }

  void attach(kel::sim::ByteDevice& device, uint32_t address) {
    line_ = std::make_unique<kel::sim::InProcessLine>(device, kel::foundation::monotonicMs, kel::foundation::sleepMs);
    const Kel_CallbackChannel callbacks = line_->callbacks();
    ASSERT_EQ(Kel_CallbackChannel_CreateContext(&record_, &callbacks, &channel), KEL_OK);
    kel::test::usePrivateLock(channel);
    ASSERT_EQ(Kel_Zephran1Phase_Client_CreateContext(&client, &channel, address, 100, 50, kAnswerTimeoutMs, 9600, 0, 8,
                                                     1, 0),
              KEL_OK);
    const Kel_MeterCreateParams params{&client, 1000, 0};
    ASSERT_EQ(Kel_Zephran1PhaseMeter_CreateContext(&object, &params, &table), KEL_OK);
    meterOpen_ = true;
  }

  sim1::MeterState& state() { return meter->state(); }
  sim1::Faults& faults() { return meter->faults(); }
  kel::sim::InProcessLine& line() { return *line_; }
  // Command bytes the meter saw since the last clearRequests(), oldest first.
  std::vector<uint8_t> commands() const { return meter->requestCommands(); }
  size_t countCommand(uint8_t command) const {
    size_t n = 0;
    for (uint8_t c : meter->requestCommands()) n += c == command ? 1 : 0;
    return n;
  }

  kel::foundation::ScopedVirtualClock clock_;
  std::unique_ptr<sim1::MeterSim> meter;
  Kel_SerialChannel channel{};
  Kel_Zephran1Phase_Client_Context client{};
  Kel_Zephran1PhaseMeter object{};
  Kel_MeterInterface table{};

 private:
  std::unique_ptr<kel::sim::InProcessLine> line_;
  Kel_CallbackChannel record_{};
  bool meterOpen_ = false;
};

// Value of a record with this type and tariff; NaN when absent.
inline double valueOf(const Kel_EnergyShared_Value* v, uint32_t count, uint32_t type, uint8_t tariff = 0) {
  for (uint32_t i = 0; i < count; ++i) {
    if (v[i].ValueType == type && v[i].TariffRate == tariff) return v[i].Value;
  }
  return __builtin_nan("");
}

}  // namespace kel::test::single_phase
