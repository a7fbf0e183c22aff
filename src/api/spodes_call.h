// The slot's SPODES client for a flat function, found once for both SPODES flat files, with the slot
// device's lock held for the rest of the function: every flat call that exchanges frames holds its
// device's lock for the whole operation (two programs on one line never interleave frames), waiting at
// most flatLockTimeoutMs() for it; a thread that holds it already enters again.
#pragma once

#include <cstdint>

#include "api/slot_table.h"
#include "kelmora/spodes.h"

namespace kel::api {

// Holds a channel's device lock until the end of the scope it is declared in.
class ChannelHold {
 public:
  ChannelHold() = default;
  ChannelHold(const ChannelHold&) = delete;
  ChannelHold& operator=(const ChannelHold&) = delete;
  ~ChannelHold() {
    if (channel_ != nullptr) Kel_SerialChannel_ThreadUnLock(channel_);
  }

  // Waits for the lock; its failure (the bound passed, a bad channel) is returned and nothing is held.
  uint32_t take(Kel_SerialChannel* channel) {
    if (channel == nullptr) return KEL_OK;
    const uint32_t r = Kel_SerialChannel_ThreadLock(channel, flatLockTimeoutMs());
    if (!KEL_FAILED(r)) channel_ = channel;
    return r;
  }

 private:
  Kel_SerialChannel* channel_ = nullptr;
};

// The slot's SPODES client with its device locked by `hold`, or null with *failure saying why: a bad
// slot (KEL_E_INVALID_ARG), no client created or destroyed (KEL_E_NOT_READY), the lock not had in time.
inline Kel_Spodes_Client* spodesClientOf(int32_t slot, uint32_t* failure, ChannelHold& hold) {
  SlotRecord* record = slotAt(slot);
  if (record == nullptr) {
    *failure = KEL_E_INVALID_ARG;
    return nullptr;
  }
  if (record->SpodesCreated != 1) {
    *failure = KEL_E_NOT_READY;
    return nullptr;
  }
  const uint32_t locked = hold.take(record->Spodes.Params.Channel);
  if (KEL_FAILED(locked)) {
    *failure = locked;
    return nullptr;
  }
  return &record->Spodes;
}

}  // namespace kel::api
