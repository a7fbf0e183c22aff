// DetectMeter: the detector's sweep on a slot's channel, with the slot's detector record, under the
// channel's device lock like every other flat call that exchanges frames.
#include <cstring>

#include "api/slot_table.h"
#include "energy_shared/meter_frame.h"
#include "kelmora/detector.h"
#include "kelmora/flat.h"

using kel::api::slotAt;
using kel::api::SlotRecord;

namespace {

constexpr size_t kNameSkipped = 8;   // the characters reported are those after the first 8
constexpr size_t kNameReported = 8;  // at most

}  // namespace

extern "C" {

KEL_API uint32_t DetectMeter(int32_t slot, uint32_t* found, uint8_t* address, char* logicalName) {
  SlotRecord* record = slotAt(slot);
  if (record == nullptr || found == nullptr || address == nullptr) return KEL_E_INVALID_ARG;
  *found = 0;
  *address = 0;
  if (logicalName != nullptr) logicalName[0] = '\0';
  uint32_t detected = 0;
  // The whole sweep holds the device: another thread's or process's request in between would be taken
  // for (or spoil) a meter's answer.
  uint32_t result = kel::energy_shared::withChannelLock(&record->Channel, kel::api::flatLockTimeoutMs(), [&] {
    const uint32_t created = Kel_MeterDetector_CreateContext(&record->Channel, &record->Detector);
    if (KEL_FAILED(created)) return created;
    return Kel_MeterDetector_DetectAnyAddress(&record->Detector, &detected);
  });
  if (KEL_FAILED(result)) return result;
  if (detected == 1) {
    *found = 1;
    *address = record->Detector.Address;
    if (logicalName != nullptr) {
      // Only the name's own characters: a name shorter than 16 reports fewer than 8.
      const uint8_t* name = record->Detector.LogicalDeviceName;
      const size_t length = name[0] < sizeof record->Detector.LogicalDeviceName ? name[0] : 0;
      size_t count = length > kNameSkipped ? length - kNameSkipped : 0;
      if (count > kNameReported) count = kNameReported;
      memcpy(logicalName, name + 1 + kNameSkipped, count);
      logicalName[count] = '\0';
    }
  }
  return KEL_KIND(result);
}

}  // extern "C"
