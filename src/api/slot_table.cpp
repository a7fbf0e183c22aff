// The slot table and the flat functions that initialise it and put a host-callback channel into a
// slot. Every flat function refuses an index outside the table with KEL_E_INVALID_ARG.
#include "api/slot_table.h"

#include <atomic>
#include <cstring>

#include "kelmora/flat.h"

namespace kel::api {

SlotRecord meterAccessContexts[kSlotCount];

namespace {

// Every slot's port is closed from the start, before the host's first call: the table is static
// storage, and a zero descriptor would be the host's standard input, which InitGlobals would close.
struct PortsStartClosed {
  PortsStartClosed() {
    for (SlotRecord& slot : meterAccessContexts) slot.SerialPort.Descriptor = -1;
  }
} gPortsStartClosed;

}  // namespace

namespace {
std::atomic<uint32_t> gFlatLockTimeoutMs{KEL_FLAT_LOCK_TIMEOUT_MS};
}  // namespace

uint32_t flatLockTimeoutMs() { return gFlatLockTimeoutMs.load(std::memory_order_relaxed); }

void setFlatLockTimeoutMs(uint32_t ms) {
  gFlatLockTimeoutMs.store(ms == 0 ? KEL_FLAT_LOCK_TIMEOUT_MS : ms, std::memory_order_relaxed);
}

SlotRecord* slotAt(int32_t slot) {
  if (slot < 0 || slot >= kSlotCount) return nullptr;
  return &meterAccessContexts[slot];
}

}  // namespace kel::api

using kel::api::slotAt;
using kel::api::SlotRecord;

extern "C" {

KEL_API void InitGlobals(void) {
  // The ports the slots opened go with the table; clearing it alone would lose their descriptors. A
  // slot's descriptor is the library's own (-1 when closed), never one of the host's.
  for (SlotRecord& slot : kel::api::meterAccessContexts) {
    if (slot.SerialPort.Descriptor >= 0) Kel_P_Serial_Close(&slot.SerialPort);
  }
  memset(kel::api::meterAccessContexts, 0, sizeof(kel::api::meterAccessContexts));
  // A zero descriptor would be the host's standard input: closing or configuring an untouched
  // slot's port must reach no descriptor at all.
  for (SlotRecord& slot : kel::api::meterAccessContexts) slot.SerialPort.Descriptor = -1;
}

KEL_API uint32_t Init(void) {
  InitGlobals();
  return KEL_OK;
}

KEL_API uint32_t CreateCallbackChannelContext(int32_t slot, Kel_ChannelReadFn readCallback,
                                              Kel_ChannelWriteFn writeCallback) {
  SlotRecord* record = slotAt(slot);
  if (record == nullptr || readCallback == nullptr || writeCallback == nullptr) return KEL_E_INVALID_ARG;
  Kel_CallbackChannel callbacks{};
  callbacks.UserContext = nullptr;
  callbacks.WriteCallback = writeCallback;
  callbacks.ReadCallback = readCallback;
  const uint32_t created = Kel_CallbackChannel_CreateContext(&record->Callbacks, &callbacks, &record->Channel);
  return KEL_FAILED(created) ? created : KEL_KIND(created);
}

KEL_API uint32_t TextCallback(Kel_TextCallbackFn callback) {
  if (callback == nullptr) return KEL_E_INVALID_ARG;
  callback("delMsg");
  return KEL_OK;
}

KEL_API void MyText(void) {}

}  // extern "C"
