// The allocation hooks the typed client hands to the COSEM stack (zero-filled blocks from the C heap),
// counted so tests can prove which exchanges allocate, and the way back from a stack context to its
// client.
#include <atomic>
#include <cstdlib>

#include "dlms/client/internal.h"

namespace kel::dlms::client {

namespace {
std::atomic<uint64_t> gAllocations{0};
std::atomic<uint64_t> gReleases{0};
}  // namespace

void* allocate(void* hookContext, uint8_t kind, uint64_t size, void** out) {
  (void)hookContext, (void)kind;
  void* block = size == 0 ? nullptr : std::calloc(1, static_cast<size_t>(size));
  if (block != nullptr) gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (out != nullptr) *out = block;
  return block;
}

void release(void* hookContext, void** pointer) {
  (void)hookContext;
  if (pointer == nullptr || *pointer == nullptr) return;
  std::free(*pointer);
  *pointer = nullptr;
  gReleases.fetch_add(1, std::memory_order_relaxed);
}

HookCounters hookCounters() {
  return HookCounters{gAllocations.load(std::memory_order_relaxed), gReleases.load(std::memory_order_relaxed)};
}

Kel_Dlms_Client* clientOfStack(stack::CosemClientCtx* stackCtx) {
  if (stackCtx == nullptr || stackCtx->platform == nullptr || stackCtx->platform->allocate != &allocate) return nullptr;
  auto* client = static_cast<Kel_Dlms_Client*>(stackCtx->platform->hookContext);
  return client != nullptr && state(client)->created == kCreatedMark ? client : nullptr;
}

}  // namespace kel::dlms::client
