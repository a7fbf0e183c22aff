// Wall time of three-phase readings over a pseudo-terminal run at 9600 baud, against the protocol's
// floor: a fixed set of registers, two days (96 records) and a month (1,440 records) of 30-minute load
// profile, and a month from each of 32 meters read at once by 32 threads through the flat functions.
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
// line_ratio is wall time / the time of the bytes alone on the line (10 bits a byte, no pauses); a month
// of profile is read 16 records a request, the target for it is at most 1.3.
#include <benchmark/benchmark.h>

#include <kelmora/kelmora.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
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
  const double lineMs = static_cast<double>(after.bytes - before.bytes) * 10.0 * 1000.0 / kBaud;
  state.counters["floor_ratio"] = floorMs > 0 ? wallMs / floorMs : 0.0;
  state.counters["line_ratio"] = lineMs > 0 ? wallMs / lineMs : 0.0;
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

// A meter whose load profile holds 30-minute records from 2026-02-20 up to its clock, 2026-03-31 00:10.
kel::sim::three_phase::MeterState profileMeter() {
  kel::sim::three_phase::MeterState meterState = kel::sim::three_phase::defaultState();
  meterState.answerDelayMs = 0;
  meterState.clock = clockAt(2026, 3, 31, 0, 10);
  kel::sim::three_phase::rebuildProfile(meterState, meterState.loadProfile, clockAt(2026, 2, 20, 0, 0), 30,
                                        (28 + 11) * 48);
  return meterState;
}

// Reads the load profile of [from, to] through the flat interface into records (capacity wanted + 1)
// and checks that exactly `wanted` records came.
uint32_t readProfile(int32_t slot, const Kel_DateTime& from, const Kel_DateTime& to,
                     Kel_EnergyShared_ProfileRecord* records, uint32_t wanted, uint32_t* got) {
  uint32_t count = 0, truncated = 0;
  uint32_t rc = ZephranReadEnergyLoad(slot, from.Seconds, to.Seconds, records, wanted + 1, &count, &truncated);
  benchmark::DoNotOptimize(records);
  *got = count;
  // A reading that did not return the whole range is no measurement.
  if (!KEL_FAILED(rc) && (count != wanted || truncated != 0)) rc = KEL_E_BAD_ANSWER;
  return rc;
}

// Two days of 30-minute load profile: 96 records, found in the ring and read 16 a request.
constexpr uint32_t kProfileRecords = 96;

void BM_ThreePhaseProfileTwoDaysOverPty9600(benchmark::State& state) {
  const kel::sim::three_phase::MeterState meterState = profileMeter();
  Kel_DateTime from{}, to{};
  Kel_Utils_CreateDateTime(2026, 3, 6, 0, 0, 0, 0, &from);
  Kel_Utils_CreateDateTime(2026, 3, 7, 23, 30, 0, 0, &to);

  // Records of the meter layer are large; keep them off the stack.
  auto records = std::make_unique<Kel_EnergyShared_ProfileRecord[]>(kProfileRecords + 1);
  uint32_t lastCount = 0;
  measureOverPacedLine(state, meterState,
                       [&] { return readProfile(kSlot, from, to, records.get(), kProfileRecords, &lastCount); });
  state.counters["records"] = lastCount;
}

// A month of 30-minute load profile: 1,440 records.
constexpr uint32_t kMonthRecords = 1440;

void monthRange(Kel_DateTime* from, Kel_DateTime* to) {
  Kel_Utils_CreateDateTime(2026, 3, 1, 0, 0, 0, 0, from);
  Kel_Utils_CreateDateTime(2026, 3, 30, 23, 30, 0, 0, to);
}

void BM_ThreePhaseProfileMonthOverPty9600(benchmark::State& state) {
  const kel::sim::three_phase::MeterState meterState = profileMeter();
  Kel_DateTime from{}, to{};
  monthRange(&from, &to);
  auto records = std::make_unique<Kel_EnergyShared_ProfileRecord[]>(kMonthRecords + 1);
  uint32_t lastCount = 0;
  measureOverPacedLine(state, meterState,
                       [&] { return readProfile(kSlot, from, to, records.get(), kMonthRecords, &lastCount); });
  state.counters["records"] = lastCount;
}

// Counts the bytes that pass between the line server and the meter, both ways.
class CountedLine final : public kel::sim::ByteDevice {
 public:
  explicit CountedLine(kel::sim::ByteDevice& meter) : meter_(meter) {}
  void onReceive(const uint8_t* data, size_t length, int64_t nowMs) override {
    bytes_ += length;
    meter_.onReceive(data, length, nowMs);
  }
  size_t takeOutput(uint8_t* buffer, size_t capacity, int64_t nowMs) override {
    const size_t n = meter_.takeOutput(buffer, capacity, nowMs);
    bytes_ += n;
    return n;
  }
  int64_t nextOutputAtMs() const override { return meter_.nextOutputAtMs(); }
  void discardOutput() override { meter_.discardOutput(); }
  uint64_t bytes() const { return bytes_.load(); }

 private:
  kel::sim::ByteDevice& meter_;
  std::atomic<uint64_t> bytes_{0};
};

// One simulated meter on its own pseudo-terminal, served by its own thread as the simulator program
// serves it: the line server paces both directions at 9600 baud.
class ServedMeter {
 public:
  explicit ServedMeter(const kel::sim::three_phase::MeterState& meterState)
      : meter_(std::make_unique<kel::sim::three_phase::MeterSim>(meterState)),
        line_(*meter_),
        server_(line_, kel::sim::LineServerOptions{kBaud, false}) {
    master_ = kel::sim::LineServer::openPty(path_, slaveFd_);
    if (master_ >= 0) serving_ = std::thread([this] { server_.serveFd(master_, false); });
  }
  ~ServedMeter() {
    server_.stop();
    if (serving_.joinable()) serving_.join();
    if (master_ >= 0) close(master_);
    if (slaveFd_ >= 0) close(slaveFd_);
  }
  bool ready() const { return master_ >= 0; }
  const std::string& path() const { return path_; }
  uint64_t bytes() const { return line_.bytes(); }

 private:
  std::unique_ptr<kel::sim::three_phase::MeterSim> meter_;
  CountedLine line_;
  kel::sim::LineServer server_;
  std::string path_;
  int slaveFd_ = -1;
  int master_ = -1;
  std::thread serving_;
};

// 32 meters, each read by its own thread through the flat functions on its own slot, against the time
// one of them takes alone (read first, with the others idle). parallel_ratio = all 32 / one; the target
// is at most 1.25. line_ratio: the one meter's wall time over the time of its bytes on the line.
constexpr int32_t kParallelMeters = 32;

void BM_ThreePhaseProfileMonth32MetersOverPty9600(benchmark::State& state) {
  const kel::sim::three_phase::MeterState meterState = profileMeter();
  Kel_DateTime from{}, to{};
  monthRange(&from, &to);
  std::vector<std::unique_ptr<ServedMeter>> meters;
  std::vector<std::unique_ptr<Kel_EnergyShared_ProfileRecord[]>> records;
  uint32_t rc = Init();
  for (int32_t i = 0; i < kParallelMeters && !KEL_FAILED(rc); ++i) {
    meters.push_back(std::make_unique<ServedMeter>(meterState));
    records.push_back(std::make_unique<Kel_EnergyShared_ProfileRecord[]>(kMonthRecords + 1));
    if (!meters.back()->ready()) {
      state.SkipWithError("no pseudo-terminal");
      return;
    }
    rc = CreateSerialChannelContext(i, meters.back()->path().c_str());
  }
  const std::string password = "222222";
  // A fresh client in every slot for every reading: the session and its parameter reads are part of it.
  auto createClients = [&](int32_t count) {
    uint32_t r = KEL_OK;
    for (int32_t i = 0; i < count && !KEL_FAILED(r); ++i) {
      r = ZephranCreate(i, meterState.address, 0, 1000, 50, 1000, kBaud, password.c_str());
    }
    return r;
  };

  double oneMs = 0.0, allMs = 0.0;
  uint64_t oneBytes = 0;
  for (auto _ : state) {
    if (KEL_FAILED(rc)) break;
    // One meter alone.
    rc = createClients(1);
    if (KEL_FAILED(rc)) break;
    uint32_t got = 0;
    const uint64_t bytesBefore = meters[0]->bytes();
    auto start = std::chrono::steady_clock::now();
    rc = readProfile(0, from, to, records[0].get(), kMonthRecords, &got);
    oneMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    oneBytes += meters[0]->bytes() - bytesBefore;
    if (KEL_FAILED(rc)) break;

    // All of them at once.
    rc = createClients(kParallelMeters);
    if (KEL_FAILED(rc)) break;
    std::vector<uint32_t> results(kParallelMeters, KEL_OK);
    std::vector<uint32_t> counts(kParallelMeters, 0);
    std::vector<std::thread> readers;
    start = std::chrono::steady_clock::now();
    for (int32_t i = 0; i < kParallelMeters; ++i) {
      readers.emplace_back([&, i] { results[i] = readProfile(i, from, to, records[i].get(), kMonthRecords, &counts[i]); });
    }
    for (auto& t : readers) t.join();
    allMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    for (uint32_t r : results) {
      if (KEL_FAILED(r)) rc = r;
    }
    if (KEL_FAILED(rc)) break;
  }
  for (int32_t i = 0; i < kParallelMeters; ++i) CloseSerialChannelContext(i);
  meters.clear();

  if (KEL_FAILED(rc)) {
    char text[160];
    std::snprintf(text, sizeof text, "reading failed: 0x%08X %s", rc, Kel_Result_Name(rc));
    state.SkipWithError(text);
    return;
  }
  state.counters["parallel_ratio"] = oneMs > 0 ? allMs / oneMs : 0.0;
  state.counters["one_meter_ms"] = benchmark::Counter(oneMs, benchmark::Counter::kAvgIterations);
  state.counters["all_meters_ms"] = benchmark::Counter(allMs, benchmark::Counter::kAvgIterations);
  const double lineMs = static_cast<double>(oneBytes) * 10.0 * 1000.0 / kBaud;
  state.counters["line_ratio"] = lineMs > 0 ? oneMs / lineMs : 0.0;
}

BENCHMARK(BM_ThreePhaseReadingOverPty9600)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ThreePhaseProfileTwoDaysOverPty9600)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ThreePhaseProfileMonthOverPty9600)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ThreePhaseProfileMonth32MetersOverPty9600)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
