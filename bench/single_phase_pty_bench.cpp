// Wall time of a single-phase reading over a pseudo-terminal run at 9600 baud, against the protocol's
// floor: one day of half-hour profile (48 records) and the energy registers, through the meter
// interface and the library's serial port, a fresh meter object in every iteration (so the reading
// includes the probe for the extended meter).
//
// The simulated meter sits behind the paced line model of paced_line.h and answers as soon as a request
// is complete (no processing time of its own), so whatever the wall time exceeds the floor by is spent in
// the client, the meter layer and the serial code.
//
// Floor of one exchange, the least time the protocol allows on this line:
//   clear-receive pause of the serial port (5 ms)
//   + max(pause after a write (10 ms), request and answer bytes on the line)
// (this family has no pre-transmit delay; the pause after the write runs while the request drains onto
// the line and the answer comes back). The counter floor_ratio is wall time / floor over all iterations;
// the target is at most 1.10.
#include <benchmark/benchmark.h>

#include <kelmora/kelmora.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

#include "line_server.h"
#include "paced_line.h"
#include "single_phase/meter_sim.h"

namespace {

using kel::bench::PacedLine;
namespace sim1 = kel::sim::single_phase;

constexpr uint32_t kBaud = 9600;
constexpr double kClearPauseMs = 5.0;  // serial port: pause before flushing the receive side
constexpr double kAfterWriteMs = 10.0; // single-phase transport: pause after every write
constexpr uint32_t kDayRecords = 48;

void BM_SinglePhaseDayProfileAndEnergyOverPty9600(benchmark::State& state) {
  sim1::MeterState meterState = sim1::defaultState();
  meterState.answerDelayMs = 0;
  meterState.clockRunning = false;
  meterState.recording = false;
  auto meter = std::make_unique<sim1::MeterSim>(meterState);
  PacedLine line(*meter, kBaud, kClearPauseMs, kAfterWriteMs);
  kel::sim::LineServer server(line, kel::sim::LineServerOptions{});
  std::string slavePath;
  int slaveFd = -1;
  const int master = kel::sim::LineServer::openPty(slavePath, slaveFd);
  if (master < 0) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  std::thread serving([&] { server.serveFd(master, false); });

  Kel_P_Serial port{};
  Kel_SerialChannel channel{};
  Kel_Zephran1Phase_Client_Context client{};
  uint32_t rc = Kel_P_Serial_CreateContext(&port);
  if (!KEL_FAILED(rc)) rc = Kel_P_Serial_Factory_Open(slavePath.c_str(), &port);
  if (!KEL_FAILED(rc)) rc = Kel_SerialChannel_CreateContext(&port, &channel);
  if (!KEL_FAILED(rc)) {
    rc = Kel_Zephran1Phase_Client_CreateContext(&client, &channel, meterState.address, 1000, 50, 1000, kBaud, 0, 8, 1,
                                                0);
  }

  // The day before the meter's date: records dated 00:30 to 24:00.
  Kel_EnergyShared_ReadProfileParams day{};
  Kel_Utils_CreateDateTime(2026, 1, 14, 0, 30, 0, 0, &day.StartTime);
  Kel_Utils_CreateDateTime(2026, 1, 15, 0, 0, 0, 0, &day.EndTime);
  auto records = std::make_unique<Kel_EnergyShared_ProfileRecord[]>(kDayRecords + 1);
  auto meterObject = std::make_unique<Kel_Zephran1PhaseMeter>();
  Kel_EnergyShared_ReadInstantsParams all{};
  Kel_EnergyShared_InstantValues energies{};
  uint32_t lastCount = 0;

  double wallMs = 0.0;
  const PacedLine::Totals before = line.totals();
  for (auto _ : state) {
    if (KEL_FAILED(rc)) break;
    Kel_MeterInterface m{};
    const Kel_MeterCreateParams params{&client, 0, 0};
    rc = Kel_Zephran1PhaseMeter_CreateContext(meterObject.get(), &params, &m);
    if (KEL_FAILED(rc)) break;
    const auto start = std::chrono::steady_clock::now();
    uint32_t written = 0, truncated = 0;
    rc = m.ReadEnergyLoad(m.Meter, &day, records.get(), kDayRecords + 1, &written, &truncated);
    if (!KEL_FAILED(rc)) rc = m.ReadInstantEnergy(m.Meter, &all, &energies);
    wallMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(records.get());
    benchmark::DoNotOptimize(energies);
    lastCount = written;
    m.DisposeContext(m.Meter);
    // A reading that did not return the whole day and both energies is no measurement.
    if (!KEL_FAILED(rc) && (written != kDayRecords || energies.ValuesCount != 10)) rc = KEL_E_BAD_ANSWER;
  }
  const PacedLine::Totals after = line.totals();
  Kel_SerialChannel_Delete(&channel);
  Kel_P_Serial_Close(&port);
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
  state.counters["records"] = lastCount;
}

BENCHMARK(BM_SinglePhaseDayProfileAndEnergyOverPty9600)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
