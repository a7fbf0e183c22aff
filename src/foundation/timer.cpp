// Interval timer over a stopwatch record and the polling-slot test.
#include "foundation/clock.h"
#include "foundation/datetime_internal.h"

using namespace kel::foundation;

namespace {

// 1 January 00:00:00 of the record's year.
uint32_t yearStartOf(const Kel_DateTime* record, Kel_DateTime* yearStart) {
  uint16_t year = 0;
  const uint32_t result = Kel_P_DateTime_Decode(record, &year, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (KEL_FAILED(result)) return result;
  return Kel_P_DateTime_CreateImp(year, 1, 1, 0, 0, 0, 0, yearStart);
}

// Slot number of a distance from the year start, -1 before the first slot.
int64_t slotOf(int64_t distance, int64_t offset, int64_t period) {
  // Distance 0 gives -1. With period 3600 and offset 600, distance 4000 is slot 0 and distance 300
  // is -1.
  return (distance > 0 && distance >= offset) ? (distance - offset) / period : -1;
}

}  // namespace

extern "C" {

KEL_API uint32_t Kel_Utils_IsTimer(Kel_P_Stopwatch* stopwatch, uint32_t intervalMs, uint32_t startIfStopped,
                                   uint32_t restart, uint32_t* fired) {
  if (stopwatch == nullptr || fired == nullptr) return KEL_E_INVALID_ARG;
  *fired = 0;
  // A running stopwatch fires once the interval has passed. A stopped one fires at once, but only
  // when startIfStopped is set.
  if (stopwatch->Running) {
    uint64_t elapsed = 0;
    Kel_P_Stopwatch_GetMSecElapsed(stopwatch, &elapsed);
    if (elapsed < intervalMs) return KEL_OK;
  } else if (!startIfStopped) {
    return KEL_OK;
  }
  // Without restart the stopwatch is left reset and stopped, so the next call fires only if
  // startIfStopped is set.
  if (restart) {
    Kel_P_Stopwatch_Restart(stopwatch);
  } else {
    Kel_P_Stopwatch_Reset(stopwatch);
  }
  *fired = 1;
  return KEL_OK;
}

KEL_API uint32_t Kel_Utils_IsPollingTime(uint32_t periodSeconds, uint32_t offsetSeconds, const Kel_DateTime* now,
                                         Kel_DateTime* next, uint32_t* fired) {
  if (now == nullptr || next == nullptr || fired == nullptr) return KEL_E_INVALID_ARG;
  *fired = 0;
  if (periodSeconds == 0 || Kel_Utils_IsEmptyDate(now)) return KEL_OK;
  uint32_t result = KEL_OK;
  // An empty next is seeded to the year start, so dNext is 0 and the first call fires only on an
  // exact slot instant.
  if (Kel_Utils_IsEmptyDate(next)) {
    result = yearStartOf(now, next);
    if (KEL_FAILED(result)) return result;
  }
  Kel_DateTime yearStart{};
  // Both distances are measured from the year start of the earlier record, so now and next share
  // one origin across a new year.
  result = yearStartOf(now->Seconds < next->Seconds ? now : next, &yearStart);
  if (KEL_FAILED(result)) return result;

  const int64_t period = periodSeconds;
  const int64_t offset = offsetSeconds;
  const int64_t dNow = now->Seconds - yearStart.Seconds;
  const int64_t kNow = slotOf(dNow, offset, period);
  const int64_t dNext = next->Seconds - yearStart.Seconds;
  bool onInstantOnly = dNext == 0;
  if (!onInstantOnly) {
    const int64_t kNext = dNext < 0 ? -1 : slotOf(dNext, offset, period);
    if (kNow == kNext) return KEL_OK;
    // Firing happens when now is in a later slot than next. If now is in an earlier slot, as when
    // the clock moved back, only the exact-instant test applies.
    if (kNow > kNext) {
      *fired = 1;
    } else {
      onInstantOnly = true;
    }
  }
  // Fires only when now sits exactly on a slot boundary: with period 60 and offset 0, dNow 120
  // fires and 121 does not.
  if (onInstantOnly) *fired = ((dNow - offset) % period == 0) ? 1u : 0u;
  *next = yearStart;
  // next becomes the start of now's slot. With offset 600, period 3600 and dNow 4000, kNow is 0,
  // so next is the year start plus 600 seconds.
  addSeconds(next, offset + kNow * period);
  return KEL_OK;
}

}  // extern "C"
