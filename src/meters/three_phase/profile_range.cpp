// Profile walk over a time range: the first record comes from the address search, the following ones
// from each record's next address, until the newest record or the end of the range.
#include "meters/three_phase/profile_range.h"

#include <cstring>

#include "kelmora/three_phase_profile.h"
#include "meters/three_phase/internal.h"
#include "meters/three_phase/profile_internal.h"

namespace kel::meters::three_phase {

uint32_t readProfileRange(Kel_Zephran3Phase_Client_Context* client, uint32_t additional, const Kel_DateTime& start,
                          const Kel_DateTime& end, Kel_EnergyShared_ProfileRecord* records, uint32_t capacity,
                          uint32_t* count, uint32_t* truncated) {
  if (client == nullptr || count == nullptr || truncated == nullptr || (records == nullptr && capacity > 0)) {
    return KEL_E_INVALID_ARG;
  }
  if (capacity > 0) std::memset(records, 0, sizeof(*records) * capacity);
  *count = 0;
  *truncated = 0;
  Kel_Zephran3Phase_Profile_Context* profile = &client->Profile;
  const ProfileKind& kind = additional != 0 ? kAdditionalProfile : kLoadProfile;

  uint32_t r = readParams(profile, kind);
  if (mustEnd(r)) return r;
  const uint32_t period = profile->PeriodMinutes;
  uint32_t address = KEL_ZEPHRAN3PHASE_NO_ADDRESS;
  r = readAddress(profile, kind, start, &address);
  if (mustEnd(r)) return r;

  const bool openStart = Kel_Utils_IsEmptyDate(&start) != 0;
  const bool openEnd = Kel_Utils_IsEmptyDate(&end) != 0;
  // Each record is read into a scratch record first: a full array is reported as truncated only when
  // a further record of the range exists.
  Kel_EnergyShared_ProfileRecord scratch;
  // The walk never visits more records than the ring holds, even if the meter's last address were never
  // reached.
  const uint32_t maxSteps = profile->MemorySize / KEL_ZEPHRAN3PHASE_PROFILE_STRIDE + 1;
  for (uint32_t step = 0; step < maxSteps && address != KEL_ZEPHRAN3PHASE_NO_ADDRESS; ++step) {
    std::memset(&scratch, 0, sizeof(scratch));
    Kel_Zephran3Phase_ProfileRecord record{};
    uint16_t values = 0;
    uint32_t next = KEL_ZEPHRAN3PHASE_NO_ADDRESS;
    r = readRecordValues(profile, kind, address, &record, scratch.Values, KEL_ENERGY_SHARED_MAX_PROFILE_VALUES,
                         &values, &next);
    if (mustEnd(r)) return r;
    address = next;
    if (values == 0 || record.PeriodMinutes != period || Kel_Utils_IsEmptyDate(&record.Time) != 0) continue;
    if (!openStart && record.Time.Seconds < start.Seconds) continue;
    if (!openEnd && record.Time.Seconds > end.Seconds) break;
    if (*count >= capacity) {
      *truncated = 1;
      break;
    }
    scratch.DateTime = record.Time;
    scratch.ValuesCount = static_cast<uint8_t>(values);
    records[*count] = scratch;
    ++*count;
    if (!openEnd && record.Time.Seconds == end.Seconds) break;
  }
  return KEL_OK;
}

}  // namespace kel::meters::three_phase
