// Creation, disposal and the ReadTime delay correction shared by every family's meter layer; the frame
// itself is a template in meter_frame.h.
#include "energy_shared/meter_frame.h"

#include <cstdio>

#include "channels/channel.h"
#include "energy_shared/values_internal.h"

namespace kel::energy_shared {

uint32_t createMeterHead(void* meter, size_t meterSize, const Kel_MeterCreateParams* params,
                         Kel_MeterInterface* table, const MeterFamily& family) {
  // The table is cleared even when the call fails, so a caller never sees stale operations in it.
  if (table != nullptr) std::memset(static_cast<void*>(table), 0, sizeof *table);
  if (meter == nullptr || params == nullptr || table == nullptr || params->Client == nullptr ||
      meterSize < sizeof(Kel_MeterHead) || family.lockPrefix == nullptr) {
    return KEL_E_INVALID_ARG;
  }
  // The record may live inside the object being cleared: copy it first.
  const Kel_MeterCreateParams copy = *params;
  std::memset(meter, 0, meterSize);

  Kel_MeterHead* head = detail::headOf(meter);
  head->Params = copy;
  if (head->Params.LockTimeout == 0) head->Params.LockTimeout = KEL_METER_LOCK_TIMEOUT_UNLIMITED;

  const auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(meter));
  const int length = std::snprintf(head->OwnLockName, sizeof head->OwnLockName, "%s%u", family.lockPrefix,
                                   static_cast<unsigned>(address));
  if (length < 0 || static_cast<size_t>(length) >= sizeof head->OwnLockName) {
    std::memset(meter, 0, meterSize);
    return KEL_E_INVALID_ARG;
  }
  // The meter object lives in this process: its own lock is process-local. A machine-wide lock named
  // after an address would be created and removed with every object (the flat functions make one per
  // call), collide with another object's name checksum, and outlive a killed process.
  const uint32_t created = kel::channels::createProcessLockChannel(&head->OwnLockChannel, head->OwnLockName);
  if (KEL_FAILED(created)) {
    std::memset(meter, 0, meterSize);
    return created;
  }

  Kel_SerialChannel* clientChannel =
      family.clientChannel != nullptr ? family.clientChannel(head->Params.Client) : nullptr;
  head->Channel = clientChannel != nullptr ? clientChannel : &head->OwnLockChannel;
  table->Meter = meter;
  return KEL_OK;
}

uint32_t disposeMeterHead(void* meter, const MeterFamily& family) {
  if (meter == nullptr) return KEL_E_INVALID_ARG;
  Kel_MeterHead* head = detail::headOf(meter);
  uint32_t result = KEL_OK;
  if (family.disposeClient != nullptr && head->Params.Client != nullptr) {
    result = family.disposeClient(head->Params.Client);
  }
  const uint32_t deleted = Kel_SerialChannel_Delete(&head->OwnLockChannel);
  // The object no longer has a lock to take: later operations are refused instead of waiting on a
  // removed semaphore.
  head->Channel = nullptr;
  if (KEL_FAILED(result)) return result;
  return KEL_FAILED(deleted) ? deleted : KEL_OK;
}

uint32_t addChannelDelay(Kel_SerialChannel* channel, Kel_DateTime* time) {
  uint32_t delayMs = 0;
  const uint32_t result = Kel_SerialChannel_GetLastChannelDelay(channel, &delayMs);
  if (KEL_FAILED(result)) return result;
  // No meter time stays no meter time.
  if (isEmptyDate(time) || delayMs < 1000) return KEL_OK;
  return Kel_P_DateTime_AddSeconds(time, static_cast<int32_t>(delayMs / 1000));
}

}  // namespace kel::energy_shared
