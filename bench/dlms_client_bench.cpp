// The DLMS typed client over a pseudo-terminal run at 9600 baud: one association and a 200-row load
// profile read by entry, against the protocol's floor; and the CPU time to decode such a buffer into
// typed values.
//
// Line: the simulated DLMS server sits behind the paced line model of paced_line.h (the request reaches
// the server when its last byte would have, every answer byte reaches the client one byte time after the
// previous one). The server turns every request around after kTurnaroundMs, as a meter does.
//
// Floor of one exchange (a client transmission and what the server sends back before the next one):
//   the server's turnaround + every byte of the request and of the answer on the line at 10 bits.
// HDLC asks for no pause between frames, so an iteration's floor is the sum over its exchanges: DISC,
// SNRM, AARQ, the GET and the RR for every segment of the answer, and the DISC of the release. Whatever
// the wall time exceeds it by is spent in the client, the stack, the serial code and the
// pseudo-terminal. Counter floor_ratio = wall time / floor; the target is at most 1.10.
#include <benchmark/benchmark.h>

#include <kelmora/kelmora.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

#include "dlms/client/internal.h"
#include "dlms/server_sim.h"
#include "dlms/stack/axdr.h"
#include "dlms/stack/link.h"
#include "line_server.h"
#include "paced_line.h"

namespace {

using kel::bench::PacedLine;
namespace simdlms = kel::sim::dlms;

constexpr uint32_t kBaud = 9600;
constexpr uint32_t kTurnaroundMs = 20;
constexpr uint32_t kRows = 200;

struct Setup {
  Kel_Dlms_ClientParams client{};
  Kel_Dlms_PortParams port{};
  Kel_Dlms_HdlcParams hdlc{};
  Kel_Dlms_AarqParams aarq{};
};

// The configuration the SPODES client uses: information fields of up to 255 bytes, windows of 1.
Setup spodesLike(Kel_SerialChannel* channel, uint16_t info, uint8_t window) {
  Setup s;
  s.client.ResponseTimeoutMs = 3000;
  s.client.InterCharTimeoutMs = 100;
  s.client.LinkBufferSize = 1024;
  s.client.ApduCapacity = 65535;
  s.client.Transport = KEL_DLMS_TRANSPORT_HDLC;
  s.port.BaudRate = kBaud;
  s.port.Channel = channel;
  s.hdlc.ServerAddressSize = 2;
  s.hdlc.ClientAddress = 16;
  s.hdlc.ServerUpperAddress = 1;
  s.hdlc.ServerLowerAddress = 17;
  s.hdlc.WindowRx = s.hdlc.WindowTx = window;
  s.hdlc.MaxInfoRx = s.hdlc.MaxInfoTx = info;
  s.hdlc.SnrmWithParameters = 1;
  s.aarq.AssociationMode = 1;
  s.aarq.TagLength = 12;
  s.aarq.MaxPduSize = 0xFFFF;
  s.aarq.ProposedConformance = 0x001E1D;
  s.aarq.Confirmed = 1;
  s.aarq.AssumedServerPduSize = 0xFFFF;
  return s;
}

// One iteration: a fresh client associates and reads the newest 200 rows of the load profile.
void BM_DlmsAssociationAnd200RowsOverPty9600(benchmark::State& state) {
  const auto info = static_cast<uint16_t>(state.range(0));
  const auto window = static_cast<uint8_t>(state.range(1));
  simdlms::ServerState serverState = simdlms::defaultServer();
  serverState.answerDelayMs = kTurnaroundMs;
  serverState.serverMaxPdu = 0xFFFF;
  simdlms::ServerSim server(std::move(serverState));
  PacedLine line(server, kBaud, kTurnaroundMs, 0.0);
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
  Setup setup = spodesLike(&channel, info, window);
  auto client = std::make_unique<Kel_Dlms_Client>();
  const Kel_Dlms_ReadProfileEntryParams rows{{7, 1, {1, 0, 99, 1, 0, 255}, 2}, 5760 - kRows + 1, 5760};

  double wallMs = 0.0;
  Kel_Dlms_ProfileParams params{};
  const PacedLine::Totals before = line.totals();
  for (auto _ : state) {
    if (KEL_FAILED(rc)) break;
    const auto start = std::chrono::steady_clock::now();
    rc = Kel_Dlms_Client_CreateContext(client.get(), &setup.client, &setup.port, &setup.hdlc, &setup.aarq);
    uint8_t result = 0;
    uint32_t truncated = 0;
    if (!KEL_FAILED(rc)) rc = Kel_Dlms_Client_ReadProfileEntry(client.get(), &rows, &result, &truncated);
    if (!KEL_FAILED(rc)) rc = Kel_Dlms_Client_GetProfileClass_Params(client.get(), &params);
    const uint32_t disposed = Kel_Dlms_Client_DisposeContext(client.get());
    wallMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!KEL_FAILED(rc)) rc = disposed;
    // A read that did not return the 200 rows whole is no measurement.
    if (!KEL_FAILED(rc) && (result != 0 || truncated != 0 || params.RowCount != kRows)) rc = KEL_E_BAD_ANSWER;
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
BENCHMARK(BM_DlmsAssociationAnd200RowsOverPty9600)
    ->Args({255, 1})    // as the SPODES client sets the link up
    ->Args({1024, 1})   // as the kelmora tool does
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// CPU time to turn the A-XDR buffer of 200 load-profile rows (as the simulator holds them: date-time
// and four double-long-unsigned columns) into typed values: the stack's decoder builds the value tree,
// the client its view, and every cell is read as a date-time or a number.
void BM_DlmsDecode200ProfileRows(benchmark::State& state) {
  const simdlms::ServerState serverState = simdlms::defaultServer();
  auto* profile = serverState.findAs<simdlms::ProfileGeneric>(simdlms::obis(1, 0, 99, 1, 0, 255));
  std::vector<simdlms::Value> rows;
  for (size_t i = 5760 - kRows; i < 5760; ++i) rows.push_back(profile->rowValue(i));
  const std::vector<uint8_t> buffer = simdlms::encode(simdlms::Value::array(rows));

  Kel_Dlms_Client client{};
  kel::dlms::client::ClientState* s = kel::dlms::client::state(&client);
  s->platform.allocate = &kel::dlms::client::allocate;
  s->platform.release = &kel::dlms::client::release;
  s->platform.hookContext = &client;
  s->stackCtx = kel::dlms::stack::initClient(&s->stack, &s->platform, 1000, 50, 256, 65536,
                                             kel::dlms::stack::kTransportHdlcBuffer8, 0);
  s->created = kel::dlms::client::kCreatedMark;
  memcpy(s->stackCtx->rxApdu, buffer.data(), buffer.size());
  double sum = 0;
  int64_t seconds = 0;
  for (auto _ : state) {
    kel::dlms::stack::CosemValue root{};
    kel::dlms::stack::setReadWindow(s->stackCtx, 0, buffer.size());
    if (kel::dlms::stack::_cosemDecodeVarValue(&root, s->stackCtx) != kel::dlms::stack::kOk) {
      state.SkipWithError("decoding failed");
      break;
    }
    kel::dlms::client::adoptAnswer(*s, &root, 0, 7, 2);
    for (uint32_t r = 0; r < kRows; ++r) {
      Kel_Dlms_ValueParams cell{};
      Kel_DateTime t{};
      Kel_Dlms_Client_GetProfileClass_ValueParams(&client, r, 0, &cell);
      Kel_Dlms_Utils_GetDateTime(&cell, &t);
      seconds += t.Seconds;
      for (uint32_t c = 1; c < 5; ++c) {
        double x = 0;
        Kel_Dlms_Client_GetProfileClass_ValueParams(&client, r, c, &cell);
        Kel_Dlms_Utils_GetValue(&cell, &x);
        sum += x;
      }
    }
    kel::dlms::client::dropAnswer(*s);
    kel::dlms::stack::freeComplexData(s->stackCtx, &root);
  }
  benchmark::DoNotOptimize(sum);
  benchmark::DoNotOptimize(seconds);
  kel::dlms::stack::closeClient(s->stackCtx);
  state.counters["buffer_bytes"] = static_cast<double>(buffer.size());
  state.counters["rows"] = kRows;
}
BENCHMARK(BM_DlmsDecode200ProfileRows)->Unit(benchmark::kMicrosecond);

}  // namespace
