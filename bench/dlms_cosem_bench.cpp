// The COSEM stack's application layer: one association plus a 200-row profile read over a
// pseudo-terminal paced at 9600 baud, against the line's floor (every byte of every frame both ways at
// 10 bits, the simulated meter answering at once); and the CPU time to take a 200-row profile answer
// apart into its rows.
// Counter floor_ratio = wall time / floor; the target is at most 1.10.
#include <benchmark/benchmark.h>

#include <kelmora/kelmora.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "dlms/server_sim.h"
#include "dlms/stack/cosem.h"
#include "dlms/stack/link.h"
#include "line_server.h"
#include "paced_line.h"

namespace {

using namespace kel::dlms::stack;

constexpr uint32_t kBaud = 9600;
const uint8_t kProfile[6] = {1, 0, 99, 1, 0, 255};

void* heapAllocate(void*, uint8_t, uint64_t size, void** out) {
  void* p = calloc(1, size);
  if (out) *out = p;
  return p;
}
void heapRelease(void*, void** pointer) {
  free(*pointer);
  *pointer = nullptr;
}

CosemAttributeDescriptor profileRows(uint32_t count) {
  CosemAttributeDescriptor d{};
  d.classId = 7;
  d.logicalName = kProfile;
  d.attributeId = 2;
  d.access.selector = 2;
  d.access.fromEntry = 1;
  d.access.toEntry = count;
  return d;
}

// One iteration: SNRM/UA, AARQ/AARE (lowest level), a GET of 200 profile rows by entry in blocks of
// the meter's PDU, DISC/UA; information fields of `info` bytes.
void BM_DlmsAssociationAndProfile200OverPty9600(benchmark::State& state) {
  const auto info = static_cast<uint16_t>(state.range(0));
  kel::sim::dlms::ServerState serverState = kel::sim::dlms::defaultServer();
  serverState.answerDelayMs = 0;
  kel::sim::dlms::ServerSim server(std::move(serverState));
  kel::bench::PacedLine line(server, kBaud, 0.0, 0.0);
  kel::sim::LineServer lineServer(line, kel::sim::LineServerOptions{});
  std::string path;
  int keep = -1;
  const int master = kel::sim::LineServer::openPty(path, keep);
  if (master < 0) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  std::thread serving([&] { lineServer.serveFd(master, false); });

  Kel_P_Serial port;
  Kel_P_Serial_CreateContext(&port);
  Kel_SerialChannel channel{};
  CosemPlatform platform{&channel, heapAllocate, heapRelease, nullptr};
  CosemClientCtx ctx{};
  uint16_t rc = kFailure;
  double wallMs = 0.0, floorMs = 0.0;
  uint64_t rows = 0;
  const CosemAttributeDescriptor descriptor = profileRows(200);
  const CosemRequestList list{1, &descriptor, 0};
  if (!KEL_FAILED(Kel_P_Serial_Open(path.c_str(), 1, &port)) &&
      !KEL_FAILED(Kel_SerialChannel_CreateContext(&port, &channel)) &&
      initClient(&ctx, &platform, 3000, 100, 4096, 65535, kTransportHdlc8, 0) != nullptr &&
      initPort(&ctx, nullptr, nullptr, 0, nullptr, kBaud, 0, 0, 0, 0) == kOk &&
      setParamsHDLC(&ctx, 2, 16, 1, 17, 1, 1, info, info) == kOk &&
      setParamsAARQ(&ctx, 1, 0, nullptr, nullptr, nullptr, 0, 12, nullptr, nullptr, 0, 0xFFFF, 0x001E1D, 0, 0) == kOk) {
    rc = kOk;
    for (auto _ : state) {
      const double floorBefore = line.totals().floorMs;
      const auto start = std::chrono::steady_clock::now();
      rc = sendSNRM(&ctx, 1);
      if (rc == kOk) rc = sendAARQ(&ctx, 0, 0, nullptr, nullptr, 0, 0, 1, 0);
      CosemGetResponse* g = rc == kOk ? getData(&ctx, &list, 1, 1, 1, nullptr, kPolicyOfAssociation, nullptr) : nullptr;
      rc = g != nullptr ? g->status : static_cast<uint16_t>(kFailure);
      if (rc == kOk) rows = g->results[0].value.length;
      cleanupMemory(&ctx);
      if (rc == kOk) rc = sendDISC(&ctx);
      wallMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      floorMs += line.totals().floorMs - floorBefore;
      if (rc != kOk || rows != 200) break;
    }
  }
  closeClient(&ctx);
  Kel_SerialChannel_Delete(&channel);
  Kel_P_Serial_Close(&port);
  lineServer.stop();
  serving.join();
  close(master);
  close(keep);
  if (rc != kOk || rows != 200) {
    state.SkipWithError("exchange failed");
    return;
  }
  state.counters["floor_ratio"] = floorMs > 0 ? wallMs / floorMs : 0.0;
  state.counters["wall_ms"] = benchmark::Counter(wallMs, benchmark::Counter::kAvgIterations);
  state.counters["floor_ms"] = benchmark::Counter(floorMs, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DlmsAssociationAndProfile200OverPty9600)
    ->Arg(128)
    ->Arg(1024)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// CPU time of cosemProcess on a get-response-normal carrying 200 profile rows (clock and four
// energy registers each): the rows decoded into value trees, each row's shape checked, and released.
void BM_DlmsProfile200Decode(benchmark::State& state) {
  kel::sim::dlms::ServerState meter = kel::sim::dlms::defaultServer();
  auto* profile = meter.findAs<kel::sim::dlms::ProfileGeneric>(kel::sim::dlms::obis(1, 0, 99, 1, 0, 255));
  std::vector<uint8_t> answer = {0xC4, 0x01, 0xC1, 0x00, 0x01, 0x81, 200};
  for (size_t i = 0; i < 200; ++i) {
    size_t length = 0;
    const uint8_t* row = profile->row(i, length);
    answer.insert(answer.end(), row, row + length);
  }
  Kel_SerialChannel channel{};
  CosemPlatform platform{&channel, heapAllocate, heapRelease, nullptr};
  CosemClientCtx ctx{};
  if (initClient(&ctx, &platform, 1000, 100, 256, 65535, kTransportWrapperA, 0) == nullptr) {
    state.SkipWithError("no context");
    return;
  }
  const CosemAttributeDescriptor descriptor = profileRows(200);
  const CosemRequestList list{1, &descriptor, 0};
  uint16_t rc = kOk;
  for (auto _ : state) {
    getData(&ctx, &list, 1, 1, 1, nullptr, kPolicyOfAssociation, nullptr);  // records only: no port
    ctx.outstanding = kServiceGet;
    ctx.request = &list;
    ctx.invokeIdAndPriority = 0xC1;
    ctx.connected = 2;
    memcpy(ctx.rxApdu, answer.data(), answer.size());
    ctx.messageLength = answer.size();
    ctx.rxComplete = 1;
    rc = cosemProcess(&ctx);
    if (rc != kOk || ctx.getResponse.results[0].value.length != 200) break;
    cleanupMemory(&ctx);
  }
  closeClient(&ctx);
  if (rc != kOk) state.SkipWithError("decode failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
}
BENCHMARK(BM_DlmsProfile200Decode)->Unit(benchmark::kMicrosecond);

}  // namespace
