// Wall time of an 8-KB segmented APDU through the COSEM stack's HDLC link over a pseudo-terminal run
// at 9600 baud, against the line's floor.
//
// The simulated DLMS server is served on a pseudo-terminal; a line model between the terminal and the
// server paces both directions at 9600 baud (10 bit times per byte) on the ideal schedule of a
// half-duplex line: bytes written by the client reach the server when their last bit would have, and
// the server's bytes reach the client one byte time after each other, never overlapping the client's.
// (The line server's own pacing writes one byte per poll tick, which is slower than 9600 baud; the
// model keeps the true rate.) The server answers at once (no processing time of its own), and HDLC
// asks for no pause between frames, so the floor of an exchange is every byte of it, both ways, at 10
// bits: the request, the server's segments, and the client's RR for each of them. Whatever the wall
// time exceeds the floor by is spent in the stack, the serial code and the pseudo-terminal.
// Counter floor_ratio = wall time / floor; the target is at most 1.10.
#include <benchmark/benchmark.h>

#include <kelmora/kelmora.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "dlms/server_sim.h"
#include "dlms/stack/link.h"
#include "line_server.h"

namespace {

using namespace kel::dlms::stack;

constexpr uint32_t kBaud = 9600;
constexpr double kByteMs = 10.0 * 1000.0 / kBaud;
constexpr size_t kApduBytes = 8192;

// Half-duplex line at the baud rate in both directions; counts the bytes it carries.
class PacedLine final : public kel::sim::ByteDevice {
 public:
  explicit PacedLine(kel::sim::ByteDevice& server) : server_(server) {}

  void onReceive(const uint8_t* data, size_t length, int64_t nowMs) override {
    std::lock_guard<std::mutex> lock(mutex_);
    bytes_ += length;
    const double at = std::max(lineFreeAtMs_, static_cast<double>(nowMs)) + static_cast<double>(length) * kByteMs;
    lineFreeAtMs_ = at;
    pending_.emplace_back(std::vector<uint8_t>(data, data + length), at);
  }

  size_t takeOutput(uint8_t* buffer, size_t capacity, int64_t nowMs) override {
    std::lock_guard<std::mutex> lock(mutex_);
    deliverDue(nowMs);
    uint8_t byte = 0;
    while (outCount_ < kOut && server_.takeOutput(&byte, 1, nowMs) == 1) {
      const double at = std::max(lineFreeAtMs_, static_cast<double>(nowMs)) + kByteMs;
      lineFreeAtMs_ = at;
      const size_t slot = (outHead_ + outCount_) % kOut;
      out_[slot] = byte;
      outAt_[slot] = at;
      ++outCount_;
      ++bytes_;
    }
    size_t n = 0;
    while (n < capacity && outCount_ > 0 && outAt_[outHead_] <= static_cast<double>(nowMs)) {
      buffer[n++] = out_[outHead_];
      outHead_ = (outHead_ + 1) % kOut;
      --outCount_;
    }
    return n;
  }

  int64_t nextOutputAtMs() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    int64_t next = server_.nextOutputAtMs();
    auto earliest = [&next](double atMs) {
      const auto due = static_cast<int64_t>(std::ceil(atMs));
      next = next < 0 ? due : std::min(next, due);
    };
    if (!pending_.empty()) earliest(pending_.front().second);
    if (outCount_ > 0) earliest(outAt_[outHead_]);
    return next;
  }

  uint64_t bytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
  }

 private:
  void deliverDue(int64_t nowMs) {
    while (!pending_.empty() && std::ceil(pending_.front().second) <= static_cast<double>(nowMs)) {
      server_.onReceive(pending_.front().first.data(), pending_.front().first.size(), nowMs);
      pending_.erase(pending_.begin());
    }
  }

  static constexpr size_t kOut = 4096;
  kel::sim::ByteDevice& server_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::vector<uint8_t>, double>> pending_;
  uint8_t out_[kOut] = {};
  double outAt_[kOut] = {};
  size_t outHead_ = 0;
  size_t outCount_ = 0;
  double lineFreeAtMs_ = 0.0;
  uint64_t bytes_ = 0;
};

void* heapAllocate(void*, uint8_t, uint64_t size, void** out) {
  void* p = calloc(1, size);
  if (out) *out = p;
  return p;
}
void heapRelease(void*, void** pointer) {
  free(*pointer);
  *pointer = nullptr;
}

uint16_t exchange(CosemClientCtx* ctx, const std::vector<uint8_t>& apdu) {
  ctx->txApdu[0] = 0xE6, ctx->txApdu[1] = 0xE6, ctx->txApdu[2] = 0x00;
  memcpy(ctx->txApdu + 3, apdu.data(), apdu.size());
  ctx->txApduLength = 3 + apdu.size();
  ctx->txPending = 1;
  uint16_t rc = hdlcWrite(ctx);
  if (rc != kOk) return rc;
  while ((rc = hdlcRead(ctx)) == kWindowExchanged) {
  }
  return rc;
}

// One iteration: a GET whose answer carries an 8-KB octet-string, segmented by the server into
// information fields of `info` bytes in windows of `window` frames.
void BM_DlmsSegmentedApduOverPty9600(benchmark::State& state) {
  const auto info = static_cast<uint16_t>(state.range(0));
  const auto window = static_cast<uint8_t>(state.range(1));
  kel::sim::dlms::ServerState serverState = kel::sim::dlms::defaultServer();
  serverState.answerDelayMs = 0;
  serverState.serverMaxPdu = 0xFFFF;
  auto data = std::make_unique<kel::sim::dlms::CosemObject>(1, 0, kel::sim::dlms::obis(0, 0, 96, 1, 9, 255), 2);
  std::vector<uint8_t> content(kApduBytes - 4 - 4);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i);
  data->setValue(2, kel::sim::dlms::Value::octetString(content), kApduBytes);
  serverState.objects.push_back(std::move(data));
  kel::sim::dlms::ServerSim server(std::move(serverState));
  PacedLine line(server);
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
  if (!KEL_FAILED(Kel_P_Serial_Open(path.c_str(), 1, &port)) &&
      !KEL_FAILED(Kel_SerialChannel_CreateContext(&port, &channel)) &&
      initClient(&ctx, &platform, 3000, 100, 4096, 16384, kTransportHdlc8, 0) != nullptr &&
      initPort(&ctx, nullptr, nullptr, 0, nullptr, kBaud, 0, 0, 0, 0) == kOk) {
    setParamsHDLC(&ctx, 1, 16, 1, 0, window, window, info, info);
    rc = sendSNRM(&ctx, 1);
    const std::vector<uint8_t> aarq = {0x60, 0x1D, 0xA1, 0x09, 0x06, 0x07, 0x60, 0x85, 0x74, 0x05, 0x08, 0x01,
                                       0x01, 0xBE, 0x10, 0x04, 0x0E, 0x01, 0x00, 0x00, 0x00, 0x06, 0x5F, 0x1F,
                                       0x04, 0x00, 0x00, 0x1E, 0x1D, 0xFF, 0xFF};
    if (rc == kOk) rc = exchange(&ctx, aarq) == kMessageComplete ? kOk : kFailure;
    const std::vector<uint8_t> get = {0xC0, 0x01, 0xC1, 0x00, 0x01, 0x00, 0x00, 0x60, 0x01, 0x09, 0xFF, 0x02, 0x00};
    for (auto _ : state) {
      if (rc != kOk) break;
      const uint64_t before = line.bytes();
      const auto start = std::chrono::steady_clock::now();
      rc = exchange(&ctx, get) == kMessageComplete && ctx.messageLength >= kApduBytes ? kOk : kFailure;
      wallMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      floorMs += static_cast<double>(line.bytes() - before) * kByteMs;
    }
    sendDISC(&ctx);
  }
  closeClient(&ctx);
  Kel_SerialChannel_Delete(&channel);
  Kel_P_Serial_Close(&port);
  lineServer.stop();
  serving.join();
  close(master);
  close(keep);
  if (rc != kOk) {
    state.SkipWithError("exchange failed");
    return;
  }
  state.counters["floor_ratio"] = floorMs > 0 ? wallMs / floorMs : 0.0;
  state.counters["wall_ms"] = benchmark::Counter(wallMs, benchmark::Counter::kAvgIterations);
  state.counters["floor_ms"] = benchmark::Counter(floorMs, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DlmsSegmentedApduOverPty9600)
    ->Args({128, 1})
    ->Args({128, 3})
    ->Args({1024, 1})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
