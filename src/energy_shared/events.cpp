// Event lists: add, find, remove, sort, the size-limited merge that journal reads use to keep the
// newest (or oldest) distinct events, and the range test applied to each journal entry.
#include <algorithm>
#include <cstring>

#include "energy_shared/event_record.h"
#include "kelmora/energy_events.h"
#include "kelmora/energy_values.h"

namespace kel::energy_shared {

// Keeps bounded lists of events ordered by time in seconds and merges journal batches into them.
// Events are matched byte-exactly in every field and the Data area, so duplicates are skipped, and
// all ordering goes through Kel_EnergyShared_Events_EventsCompare. When a non-zero limit is given
// and the list is full, the merge sorts the list and then either replaces its oldest entry with a
// newer candidate or its newest entry with an older one. IsAdd tells the caller whether an entry
// falls inside a date range, and on which side it misses.
bool sameEvent(const Kel_EnergyShared_Event& a, const Kel_EnergyShared_Event& b) {
  // Field by field: the record has padding after EventType whose contents are not part of the event.
  return a.JournalType == b.JournalType && a.EventType == b.EventType && a.Time.Seconds == b.Time.Seconds &&
         a.Time.Microseconds == b.Time.Microseconds && std::memcmp(a.Data, b.Data, sizeof a.Data) == 0;
}

bool isEmptyEvent(const Kel_EnergyShared_Event& e) {
  // IsAdd relies on this to reject an unfilled all-zero record.
  static const uint8_t kZero[KEL_ENERGYSHARED_EVENT_DATA_SIZE] = {};
  return e.JournalType == 0 && e.EventType == 0 && e.Time.Seconds == 0 && e.Time.Microseconds == 0 &&
         std::memcmp(e.Data, kZero, sizeof kZero) == 0;
}

namespace {

// An empty time has Seconds 0, so it sorts as second 0 without a special case.
int compareSeconds(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// An all-zero time means an open bound in IsAdd.
bool isEmptyTime(const Kel_DateTime& t) { return t.Seconds == 0 && t.Microseconds == 0; }

void sortEvents(Kel_EnergyShared_Event* records, uint32_t count) {
  std::sort(records, records + count, [](const Kel_EnergyShared_Event& a, const Kel_EnergyShared_Event& b) {
    return Kel_EnergyShared_Events_EventsCompare(&a, &b) < 0;
  });
}

}  // namespace
}  // namespace kel::energy_shared

using namespace kel::energy_shared;

extern "C" {

KEL_API int Kel_EnergyShared_Events_EventsCompare(const void* a, const void* b) {
  // A null pointer sorts after any event, and two nulls compare equal.
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? 1 : -1);
  const auto* ea = static_cast<const Kel_EnergyShared_Event*>(a);
  const auto* eb = static_cast<const Kel_EnergyShared_Event*>(b);
  // Microseconds are ignored, so events within the same second compare equal. std::sort is not
  // stable, so their relative order can differ between sorts.
  return compareSeconds(ea->Time.Seconds, eb->Time.Seconds);
}

KEL_API Kel_Result Kel_EnergyShared_Events_AddEvent(const Kel_EnergyShared_Event* event,
                                                    Kel_EnergyShared_EventList* list) {
  if (event == nullptr || list == nullptr) return KEL_E_INVALID_ARG;
  // A list already at its maximum is left unchanged.
  if (list->EventsCount >= KEL_ENERGYSHARED_EVENTS_MAX) return KEL_E_TOO_BIG;
  list->Events[list->EventsCount] = *event;
  ++list->EventsCount;
  return KEL_OK;
}

KEL_API Kel_Result Kel_EnergyShared_Events_RemoveEvent(Kel_EnergyShared_EventList* list, int32_t index) {
  if (list == nullptr) return KEL_E_INVALID_ARG;
  const uint32_t count = std::min<uint32_t>(list->EventsCount, KEL_ENERGYSHARED_EVENTS_MAX);
  // The count is clamped to the array size, so an out-of-range EventsCount cannot drive the copy
  // past the array.
  if (index < 0 || static_cast<uint32_t>(index) >= count) return KEL_E_TOO_BIG;
  std::memmove(&list->Events[index], &list->Events[index + 1],
               (count - static_cast<uint32_t>(index) - 1) * sizeof(Kel_EnergyShared_Event));
  // Shifts later records down by one and zeroes the vacated last slot. For example, removing index
  // 0 of 3 moves 2 records and zeroes slot 2.
  std::memset(&list->Events[count - 1], 0, sizeof(Kel_EnergyShared_Event));
  list->EventsCount = static_cast<uint8_t>(count - 1);
  return KEL_OK;
}

KEL_API int32_t Kel_EnergyShared_Events_ExistEvent(const Kel_EnergyShared_Event* event,
                                                   const Kel_EnergyShared_EventList* list) {
  if (event == nullptr || list == nullptr) return 0;
  const uint32_t count = std::min<uint32_t>(list->EventsCount, KEL_ENERGYSHARED_EVENTS_MAX);
  for (uint32_t i = 0; i < count; ++i) {
    // The check is a linear, byte-exact scan, so an event that differs only in Data is treated as
    // distinct.
    if (sameEvent(list->Events[i], *event)) return 1;
  }
  return 0;
}

KEL_API Kel_Result Kel_EnergyShared_SortEvents(Kel_EnergyShared_Event* records, uint32_t count) {
  if (records == nullptr || count == 0) return KEL_OK;
  sortEvents(records, count);
  return KEL_OK;
}

KEL_API Kel_Result Kel_EnergyShared_Events_AddEvents(const Kel_EnergyShared_Event* source, uint8_t count,
                                                     Kel_EnergyShared_EventList* list, uint8_t limit,
                                                     uint8_t keepNewest) {
  if (source == nullptr || list == nullptr) return KEL_E_INVALID_ARG;
  if (count == 0) return KEL_OK;
  if (list->EventsCount > KEL_ENERGYSHARED_EVENTS_MAX) return KEL_E_TOO_BIG;
  for (uint32_t i = 0; i < count; ++i) {
    const Kel_EnergyShared_Event& candidate = source[i];
    // This check also catches a repeat within source, because earlier candidates are already in
    // the list.
    if (Kel_EnergyShared_Events_ExistEvent(&candidate, list)) continue;
    // Only the zero or non-zero state of limit is tested. With limit 0, a full list makes AddEvent
    // fail, and the function returns without the final sort.
    if (limit != 0 && list->EventsCount >= KEL_ENERGYSHARED_EVENTS_MAX) {
      sortEvents(list->Events, list->EventsCount);
      if (keepNewest != 0) {
        // After sorting, index 0 is the oldest entry; a candidate no newer than it is dropped,
        // otherwise the oldest entry makes room.
        if (Kel_EnergyShared_Events_EventsCompare(&candidate, &list->Events[0]) <= 0) continue;
        Kel_EnergyShared_Events_RemoveEvent(list, 0);
      } else {
        // In the other mode, a candidate no older than the newest entry is dropped, otherwise the
        // newest entry is removed.
        if (Kel_EnergyShared_Events_EventsCompare(&candidate, &list->Events[list->EventsCount - 1]) >= 0) continue;
        Kel_EnergyShared_Events_RemoveEvent(list, list->EventsCount - 1);
      }
    }
    const Kel_Result rc = Kel_EnergyShared_Events_AddEvent(&candidate, list);
    if (KEL_FAILED(rc)) return rc;
  }
  sortEvents(list->Events, list->EventsCount);
  return KEL_OK;
}

KEL_API int32_t Kel_EnergyShared_Events_IsAdd(const Kel_EnergyShared_Event* event,
                                              const Kel_EnergyShared_DateRange* range, uint8_t* position) {
  if (position == nullptr) return 0;
  *position = 0;
  if (event == nullptr || range == nullptr || isEmptyEvent(*event)) return 0;
  // Position 1 means before Start and 2 means after End; an empty bound does not limit that side,
  // and any other result is 1 with position 0.
  if (!isEmptyTime(range->Start) && event->Time.Seconds < range->Start.Seconds) {
    *position = 1;
    return 0;
  }
  if (!isEmptyTime(range->End) && event->Time.Seconds > range->End.Seconds) {
    *position = 2;
    return 0;
  }
  return 1;
}

}  // extern "C"
