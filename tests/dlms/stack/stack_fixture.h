// Test support for the COSEM stack: allocation hooks that count live blocks and calls, and a context
// made with them.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dlms/stack/context.h"
#include "dlms/stack/link.h"

namespace kel::dlms::stack::testing {

struct CountingHeap {
  int64_t live = 0;
  int64_t allocations = 0;
  int64_t failAfter = -1;  // allocation number (0-based) from which every allocation fails

  static void* allocate(void* self, uint8_t, uint64_t size, void** out) {
    auto* heap = static_cast<CountingHeap*>(self);
    if (heap->failAfter >= 0 && heap->allocations >= heap->failAfter) {
      ++heap->allocations;
      if (out) *out = nullptr;
      return nullptr;
    }
    ++heap->allocations;
    void* p = calloc(1, size);
    if (p != nullptr) ++heap->live;
    if (out) *out = p;
    return p;
  }
  static void release(void* self, void** pointer) {
    auto* heap = static_cast<CountingHeap*>(self);
    if (pointer == nullptr || *pointer == nullptr) return;
    free(*pointer);
    *pointer = nullptr;
    --heap->live;
  }
};

// A client context on the counting heap, released at the end of the scope.
struct StackClient {
  CountingHeap heap;
  CosemPlatform platform{};
  CosemClientCtx ctx{};
  bool created = false;

  explicit StackClient(uint64_t apduCapacity = 4096, uint8_t transport = kTransportHdlc8, uint32_t flags = 1,
                       uint16_t hdlcBufferSize = 2048, Kel_SerialChannel* channel = nullptr,
                       uint64_t responseTimeoutMs = 1000) {
    platform.channel = channel;
    platform.allocate = &CountingHeap::allocate;
    platform.release = &CountingHeap::release;
    platform.hookContext = &heap;
    created = initClient(&ctx, &platform, responseTimeoutMs, 50, hdlcBufferSize, apduCapacity, transport, flags) != nullptr;
  }
  ~StackClient() {
    if (created) closeClient(&ctx);
  }
  StackClient(const StackClient&) = delete;
  StackClient& operator=(const StackClient&) = delete;

  // Puts bytes into rxApdu as a received message and sets the decoders' window over them.
  void receive(const std::vector<uint8_t>& bytes) {
    memcpy(ctx.rxApdu, bytes.data(), bytes.size());
    ctx.readPos = 0;
    ctx.readEnd = bytes.size();
  }
  std::vector<uint8_t> sent() const { return std::vector<uint8_t>(ctx.txApdu, ctx.txApdu + ctx.txApduLength); }
};

inline std::vector<uint8_t> hex(const char* text) {
  std::vector<uint8_t> out;
  int nibble = -1;
  for (const char* p = text; *p; ++p) {
    int v;
    if (*p >= '0' && *p <= '9') v = *p - '0';
    else if (*p >= 'A' && *p <= 'F') v = *p - 'A' + 10;
    else if (*p >= 'a' && *p <= 'f') v = *p - 'a' + 10;
    else continue;
    if (nibble < 0) {
      nibble = v;
    } else {
      out.push_back(static_cast<uint8_t>(nibble << 4 | v));
      nibble = -1;
    }
  }
  return out;
}

}  // namespace kel::dlms::stack::testing
