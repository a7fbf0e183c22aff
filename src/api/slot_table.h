// The table of 256 context slots behind the flat interface. Each slot holds everything one meter
// line needs: its serial port, its host callbacks, the byte channel every client in the slot uses,
// the meter detector, and the clients themselves. Static storage; nothing in it lives on the heap.
#pragma once

#include <cstdint>

#include "kelmora/channels.h"
#include "kelmora/detector.h"
#include "kelmora/platform.h"
#include "kelmora/spodes.h"
#include "kelmora/three_phase.h"

namespace kel::api {

inline constexpr int32_t kSlotCount = 256;

struct SlotRecord {
  Kel_P_Serial SerialPort;         // port opened by CreateSerialChannelContext
  Kel_CallbackChannel Callbacks;   // host callbacks of CreateCallbackChannelContext
  Kel_SerialChannel Channel;       // the channel every client of the slot talks through
  Kel_MeterDetector Detector;      // recreated by each DetectMeter
  Kel_Spodes_Client Spodes;        // SPODES client of SpodesCreate
  Kel_Zephran3Phase_Client_Context Zephran3Phase;  // three-phase client of ZephranCreate
  uint32_t SpodesCreated;          // 1 while the slot's SPODES client exists
};

extern SlotRecord meterAccessContexts[kSlotCount];

// The slot with this index, or nullptr for an index outside 0..255.
SlotRecord* slotAt(int32_t slot);

// How long a flat function waits for its channel's lock: KEL_FLAT_LOCK_TIMEOUT_MS. Tests set a short
// bound to see it end a wait (0 puts the default back).
uint32_t flatLockTimeoutMs();
void setFlatLockTimeoutMs(uint32_t ms);

}  // namespace kel::api
