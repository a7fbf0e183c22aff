// Throughput of the A-XDR decoder on a large profile-like buffer: an array of load-profile rows, each
// a structure of a date-time (as octet-string) and four double-long-unsigned counters, decoded into a
// value tree and released, as the profile reading does. Counter bytes_per_second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "dlms/stack/axdr.h"
#include "dlms/stack/link.h"

namespace {

using namespace kel::dlms::stack;

void* heapAllocate(void*, uint8_t, uint64_t size, void** out) {
  void* p = calloc(1, size);
  if (out) *out = p;
  return p;
}
void heapRelease(void*, void** pointer) {
  free(*pointer);
  *pointer = nullptr;
}

std::vector<uint8_t> profileBuffer(uint32_t rows) {
  std::vector<uint8_t> b = {kTagArray, 0x82, static_cast<uint8_t>(rows >> 8), static_cast<uint8_t>(rows)};
  for (uint32_t r = 0; r < rows; ++r) {
    const uint8_t row[] = {kTagStructure, 5, kTagOctetString, 12, 0x07, 0xEA, 1, static_cast<uint8_t>(1 + r / 48), 0xFF,
                           static_cast<uint8_t>(r / 2 % 24), static_cast<uint8_t>(r % 2 * 30), 0, 0, 0x80, 0, 0};
    b.insert(b.end(), row, row + sizeof row);
    for (uint32_t c = 0; c < 4; ++c) {
      const uint32_t v = r * 7 + c;
      const uint8_t counter[] = {kTagDoubleLongUnsigned, static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                                 static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
      b.insert(b.end(), counter, counter + sizeof counter);
    }
  }
  return b;
}

void BM_AxdrDecodeProfile(benchmark::State& state) {
  const std::vector<uint8_t> buffer = profileBuffer(static_cast<uint32_t>(state.range(0)));
  CosemPlatform platform{nullptr, heapAllocate, heapRelease, nullptr};
  CosemClientCtx ctx{};
  if (initClient(&ctx, &platform, 1000, 50, 64, buffer.size(), kTransportHdlcBuffer8, 0) == nullptr) {
    state.SkipWithError("no context");
    return;
  }
  memcpy(ctx.rxApdu, buffer.data(), buffer.size());
  for (auto _ : state) {
    setReadWindow(&ctx, 0, buffer.size());
    CosemValue value{};
    if (_cosemDecodeVarValue(&value, &ctx) != kOk) {
      state.SkipWithError("decoding failed");
      break;
    }
    benchmark::DoNotOptimize(value.data);
    freeComplexData(&ctx, &value);
  }
  closeClient(&ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(buffer.size()));
  state.counters["buffer_bytes"] = static_cast<double>(buffer.size());
}
// 2880 rows: two months of half-hour records, about 105 KB.
BENCHMARK(BM_AxdrDecodeProfile)->Arg(2880)->Unit(benchmark::kMillisecond);

}  // namespace
