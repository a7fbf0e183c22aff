// The SPODES client over a pseudo-terminal run at 9600 baud: a fresh client associates (high-level
// security), reads a day of the 30-minute load profile (48 rows by range) and the 20 energy registers,
// against the protocol's floor.
//
// Line: the simulated SPODES meter sits behind the paced line model of paced_line.h (the request reaches
// the meter when its last byte would have, every answer byte reaches the client one byte time after the
// previous one). The meter turns every request around after kTurnaroundMs, as a meter does.
//
// Floor of one exchange (a client transmission and what the meter sends back before the next one): the
// meter's turnaround + every byte of the request and of the answer on the line at 10 bits. HDLC asks for
// no pause between frames, so an iteration's floor is the sum over its exchanges: DISC, SNRM, AARQ, the
// high-level authentication, the completion step's read of the link time-out, the profile's capture objects
// and scaler profile, the rows, the instant-values profile's capture and row (the energies), the RR of every
// segment, and the release. Whatever the wall time exceeds it by is spent in the client, the stack, the
// serial code and the pseudo-terminal. Counter floor_ratio = wall time / floor; the target is at most 1.10.
#include <benchmark/benchmark.h>

#include <kelmora/kelmora.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "dlms/server_sim.h"
#include "dlms/spodes_meter.h"
#include "line_server.h"
#include "paced_line.h"

namespace {

using kel::bench::PacedLine;
namespace simdlms = kel::sim::dlms;

constexpr uint32_t kBaud = 9600;
constexpr uint32_t kTurnaroundMs = 20;
constexpr uint32_t kDayRows = 48;

void BM_SpodesDayOfLoadProfileAndEnergiesOverPty9600(benchmark::State& state) {
  simdlms::SpodesOptions options;
  options.historyDays = 30;
  simdlms::ServerState serverState = simdlms::spodesServer(options);
  serverState.answerDelayMs = kTurnaroundMs;
  simdlms::ServerSim meter(std::move(serverState));
  PacedLine line(meter, kBaud, kTurnaroundMs, 0.0);
  kel::sim::LineServer lineServer(line, kel::sim::LineServerOptions{});
  std::string path;
  int keep = -1;
  const int master = kel::sim::LineServer::openPty(path, keep);
  if (master < 0) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  std::thread serving([&] { lineServer.serveFd(master, false); });

  Kel_P_Serial port{};
  Kel_SerialChannel channel{};
  uint32_t rc = Kel_P_Serial_CreateContext(&port);
  if (!KEL_FAILED(rc)) rc = Kel_P_Serial_Factory_Open(path.c_str(), &port);
  if (!KEL_FAILED(rc)) rc = Kel_SerialChannel_CreateContext(&port, &channel);
  Kel_Spodes_ClientParams params{};
  params.AccessLevel = 3;
  params.PasswordLength = 16;
  std::memcpy(params.Password, "1234567812345678", 16);
  params.Transport = KEL_DLMS_TRANSPORT_HDLC;
  params.ServerAddress = 17;
  params.Channel = &channel;
  params.BaudRate = kBaud;
  params.ResponseTimeoutMs = 3000;
  params.InterCharTimeoutMs = 100;
  auto client = std::make_unique<Kel_Spodes_Client>();
  std::vector<Kel_EnergyShared_ProfileRecord> records(kDayRows + 2);

  // The day before the meter's clock starts (2026-01-14), 00:00 to 23:30.
  Kel_EnergyShared_DateRange day{};
  Kel_Utils_CreateDateTime(2026, 1, 14, 0, 0, 0, 0, &day.Start);
  Kel_Utils_CreateDateTime(2026, 1, 14, 23, 30, 0, 0, &day.End);
  double wallMs = 0.0;
  const PacedLine::Totals before = line.totals();
  for (auto _ : state) {
    if (KEL_FAILED(rc)) break;
    const auto start = std::chrono::steady_clock::now();
    rc = Kel_Spodes_Client_CreateContext(client.get(), &params);
    uint32_t count = 0, more = 0;
    if (!KEL_FAILED(rc)) {
      rc = Kel_Spodes_Client_ReadEnergyLoad(client.get(), &day, records.data(), kDayRows + 2, &count, &more);
    }
    Kel_EnergyShared_ReadInstantsParams all{};
    Kel_EnergyShared_InstantValues energies{};
    if (!KEL_FAILED(rc)) rc = Kel_Spodes_Client_ReadInstantEnergy(client.get(), &all, &energies);
    const uint32_t disposed = Kel_Spodes_Client_DisposeContext(client.get());
    wallMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!KEL_FAILED(rc)) rc = disposed;
    // A reading that did not bring the day's rows and the 20 registers whole is no measurement.
    if (!KEL_FAILED(rc) && (count != kDayRows || more != 0 || energies.ValuesCount != 20)) rc = KEL_E_BAD_ANSWER;
  }
  const PacedLine::Totals after = line.totals();
  Kel_SerialChannel_Delete(&channel);
  Kel_P_Serial_Close(&port);
  lineServer.stop();
  serving.join();
  close(master);
  close(keep);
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
BENCHMARK(BM_SpodesDayOfLoadProfileAndEnergiesOverPty9600)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
