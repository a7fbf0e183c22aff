// Wall time of three-phase readings over a pseudo-terminal run at 9600 baud, against the protocol's
// floor: a fixed set of registers, and two days of 30-minute load profile (96 records).
//
// The simulated meter is served on a pseudo-terminal; a line model between the terminal and the
// meter paces both directions at 9600 baud (10 bit times per byte) on the ideal schedule: the
// request reaches the meter when its last byte would have arrived, and every answer byte reaches
// the host one byte time after the previous one. (The line server's own pacing writes one byte per
// poll tick, which makes a line slower than 9600 baud; the model keeps the true rate.) The meter
// answers as soon as a request is complete (no processing time of its own), so whatever the wall
// time exceeds the floor by is spent in the client and the serial code.
//
// Floor of one exchange, the least time the protocol allows on this line:
//   clear-receive pause of the serial port (5 ms) + pre-transmit delay (25 ms at 9600 baud)
//   + max(pause after a write (10 ms), request and answer bytes on the line)
// (the pause after the write runs while the request drains onto the line and the answer comes back).
// The counter floor_ratio is wall time / floor over all iterations; the target is at most 1.10.
#include <benchmark/benchmark.h>

#include <kelmora/kelmora.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

#include "line_server.h"
#include "paced_line.h"
#include "three_phase/meter_sim.h"

namespace {

using kel::bench::PacedLine;

constexpr uint32_t kBaud = 9600;
constexpr double kClearPauseMs = 5.0;              // serial port: pause before flushing the receive side
constexpr double kPreTransmitMs = 25.0;            // three-phase client at 9600 baud
constexpr double kAfterWriteMs = 10.0;             // three-phase transport: pause after every write
constexpr int32_t kSlot = 0;

// The fixed reading: identity, clock, the energy of the total and of tariffs 1 to 4, instant values.
uint32_t readFixedSet(benchmark::State& state) {
  char serial[32];
  Kel_DateTime made{};
  uint32_t rc = ZephranReadSerial(kSlot, serial, sizeof serial, &made);
  if (KEL_FAILED(rc)) return rc;
  uint8_t a, b, c, d, e;
  if (KEL_FAILED(rc = ZephranReadVersion(kSlot, &a, &b, &c, &d, &e))) return rc;
  uint32_t seconds = 0;
  if (KEL_FAILED(rc = ZephranReadTime(kSlot, &seconds))) return rc;
  for (uint8_t tariff = 0; tariff <= 4; ++tariff) {
    Kel_EnergyShared_Value values[8];
    uint16_t count = 0;
    if (KEL_FAILED(rc = ZephranReadEnergy(kSlot, 0, 0, 0, &tariff, values, 8, &count))) return rc;
    benchmark::DoNotOptimize(values);
  }
  Kel_EnergyShared_Value instants[KEL_ENERGY_SHARED_MAX_INSTANT_VALUES];
  uint16_t count = 0;
  rc = ZephranReadInstants(kSlot, instants, KEL_ENERGY_SHARED_MAX_INSTANT_VALUES, &count);
  benchmark::DoNotOptimize(instants);
  return rc;
}

// Serves the simulated meter through the paced line on a pseudo-terminal, creates a fresh client in
// every iteration (so the reading includes opening the session and its parameter reads) and times
// reading() against the floor of the exchanges it made.
void measureOverPacedLine(benchmark::State& state, const kel::sim::three_phase::MeterState& meterState,
                          const std::function<uint32_t()>& reading) {
  auto meter = std::make_unique<kel::sim::three_phase::MeterSim>(meterState);
  PacedLine line(*meter, kBaud, kClearPauseMs + kPreTransmitMs, kAfterWriteMs);
  // The line model paces both directions; the server only moves bytes between it and the terminal.
  kel::sim::LineServer server(line, kel::sim::LineServerOptions{});
  std::string slavePath;
  int slaveFd = -1;
  int master = kel::sim::LineServer::openPty(slavePath, slaveFd);
  if (master < 0) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  std::thread serving([&] { server.serveFd(master, false); });

  uint32_t rc = Init();
  if (!KEL_FAILED(rc)) rc = CreateSerialChannelContext(kSlot, slavePath.c_str());
  // The simulator's access-level-2 password.
  const std::string password = "222222";

  double wallMs = 0.0;
  PacedLine::Totals before = line.totals();
  for (auto _ : state) {
    if (KEL_FAILED(rc)) break;
    rc = ZephranCreate(kSlot, meterState.address, 0, 1000, 50, 1000, kBaud, password.c_str());
    if (KEL_FAILED(rc)) break;
    auto start = std::chrono::steady_clock::now();
    rc = reading();
    wallMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  PacedLine::Totals after = line.totals();
  CloseSerialChannelContext(kSlot);
  server.stop();
  serving.join();
  close(master);
  close(slaveFd);

  if (KEL_FAILED(rc)) {
    char text[160];
    std::snprintf(text, sizeof text, "reading failed: 0x%08X %s", rc, Kel_Result_Name(rc));
    state.SkipWithError(text);
    return;
  }
  const double floorMs = after.floorMs - before.floorMs;
  state.counters["floor_ratio"] = floorMs > 0 ? wallMs / floorMs : 0.0;
  state.counters["wall_ms"] = benchmark::Counter(wallMs, benchmark::Counter::kAvgIterations);
  state.counters["floor_ms"] = benchmark::Counter(floorMs, benchmark::Counter::kAvgIterations);
  state.counters["exchanges"] =
      benchmark::Counter(static_cast<double>(after.exchanges - before.exchanges), benchmark::Counter::kAvgIterations);
  state.counters["line_bytes"] =
      benchmark::Counter(static_cast<double>(after.bytes - before.bytes), benchmark::Counter::kAvgIterations);
}

void BM_ThreePhaseReadingOverPty9600(benchmark::State& state) {
  kel::sim::three_phase::MeterState meterState = kel::sim::three_phase::defaultState();
  meterState.answerDelayMs = 0;
  measureOverPacedLine(state, meterState, [&state] { return readFixedSet(state); });
}

kel::sim::three_phase::MeterClock clockAt(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute) {
  kel::sim::three_phase::MeterClock c;
  c.year = year;
  c.month = month;
  c.day = day;
  c.hour = hour;
  c.minute = minute;
  c.second = 0;
  return c;
}

// Two days of 30-minute load profile: 96 records, found in the ring and read one by one.
constexpr uint32_t kProfileRecords = 96;

void BM_ThreePhaseProfileTwoDaysOverPty9600(benchmark::State& state) {
  kel::sim::three_phase::MeterState meterState = kel::sim::three_phase::defaultState();
  meterState.answerDelayMs = 0;
  // The profile holds a week up to the meter's clock; the reading asks for the two days before it.
  meterState.clock = clockAt(2026, 3, 8, 0, 10);
  kel::sim::three_phase::rebuildProfile(meterState, meterState.loadProfile, clockAt(2026, 3, 1, 0, 0), 30, 7 * 48);
  Kel_DateTime from{}, to{};
  Kel_Utils_CreateDateTime(2026, 3, 6, 0, 0, 0, 0, &from);
  Kel_Utils_CreateDateTime(2026, 3, 7, 23, 30, 0, 0, &to);

  // Records of the meter layer are large; keep them off the stack.
  auto records = std::make_unique<Kel_EnergyShared_ProfileRecord[]>(kProfileRecords + 1);
  uint32_t lastCount = 0;
  measureOverPacedLine(state, meterState, [&] {
    uint32_t count = 0, truncated = 0;
    uint32_t rc = ZephranReadEnergyLoad(kSlot, from.Seconds, to.Seconds, records.get(), kProfileRecords + 1, &count,
                                        &truncated);
    benchmark::DoNotOptimize(records.get());
    lastCount = count;
    // A reading that did not return the two days is no measurement.
    if (!KEL_FAILED(rc) && count != kProfileRecords) rc = KEL_E_BAD_ANSWER;
    return rc;
  });
  state.counters["records"] = lastCount;
}

BENCHMARK(BM_ThreePhaseReadingOverPty9600)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ThreePhaseProfileTwoDaysOverPty9600)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
