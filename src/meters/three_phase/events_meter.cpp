// The meter layer's event read: walks journals 1..47, maps each entry's start and end onto shared
// events, keeps those inside the requested period and sorts them by time.
#include "meters/three_phase/events_meter.h"

#include <cstring>

#include "kelmora/three_phase_events.h"
#include "meters/three_phase/events_internal.h"
#include "meters/three_phase/internal.h"

namespace kel::meters::three_phase {

namespace {

constexpr uint8_t kFirstJournal = 1;
constexpr uint8_t kLastJournal = 47;
constexpr uint8_t kDateJournal = 19;
constexpr uint32_t kExtendedJournalsVersion = 2002002;

bool mapped(const Kel_EnergyShared_Event& e) { return e.JournalType != 0 && e.EventType != 0; }

bool journalWanted(const Kel_Zephran3Phase_Client_Context* client, uint8_t journal, uint32_t journalType) {
  Kel_EnergyShared_Event s0{}, e0{}, s9{}, e9{};
  if (Kel_Zephran3Phase_Utils_GetJournalEvents(client, journal, 0, &s0, &e0) == 0) return false;
  Kel_Zephran3Phase_Utils_GetJournalEvents(client, journal, 9, &s9, &e9);
  if (journalType == 0) return true;
  return s0.JournalType == journalType || e0.JournalType == journalType || s9.JournalType == journalType ||
         e9.JournalType == journalType;
}

// The date of t at 00:00; an empty record stays empty.
Kel_DateTime dateOnly(const Kel_DateTime& t) {
  uint16_t year = 0, ms = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  Kel_DateTime d{};
  if (Kel_Utils_IsEmptyDate(&t) != 0 ||
      KEL_FAILED(Kel_Utils_DecodeDateTime(&t, &year, &month, &day, &hour, &minute, &second, &ms))) {
    return d;
  }
  Kel_Utils_CreateDateTime(year, month, day, 0, 0, 0, 0, &d);
  return d;
}

struct Sink {
  Kel_EnergyShared_Event* events;
  uint32_t capacity;
  uint32_t* count;
  uint32_t* truncated;
};

// Widens the journal's range to the event's time and appends the event when it lies inside the limits
// and is of the journal type asked for (0: any). A journal read for one type may map its entries' ends
// onto another (the meter journals' end events), which the range still records.
void offer(const Kel_EnergyShared_Event& kind, const Kel_DateTime& time, const Kel_DateTime& start,
           const Kel_DateTime& end, uint32_t journalType, Kel_EnergyShared_DateRange* range, const Sink& sink) {
  if (!mapped(kind)) return;
  Kel_EnergyShared_SetDateRange(&time, range);
  // An entry without this time (an unused slot, a time that does not decode) is no event.
  if (Kel_Utils_IsEmptyDate(&time) != 0) return;
  if (journalType != 0 && kind.JournalType != journalType) return;
  if (Kel_Utils_IsEmptyDate(&start) == 0 && time.Seconds < start.Seconds) return;
  if (Kel_Utils_IsEmptyDate(&end) == 0 && time.Seconds > end.Seconds) return;
  if (*sink.count >= sink.capacity) {
    *sink.truncated = 1;
    return;
  }
  Kel_EnergyShared_Event& e = sink.events[*sink.count];
  std::memset(&e, 0, sizeof(e));
  e.JournalType = kind.JournalType;
  e.EventType = kind.EventType;
  e.Time = time;
  ++*sink.count;
}

}  // namespace

uint32_t readMeterEvents(Kel_Zephran3Phase_Client_Context* client, uint32_t skipExtendedJournals,
                         Kel_EnergyShared_DateRange* journalRanges, const Kel_EnergyShared_ReadEventsParams& request,
                         Kel_EnergyShared_Event* events, uint32_t capacity, uint32_t* count, uint32_t* truncated) {
  if (client == nullptr || journalRanges == nullptr || count == nullptr || truncated == nullptr ||
      (events == nullptr && capacity > 0)) {
    return KEL_E_INVALID_ARG;
  }
  if (capacity > 0) std::memset(events, 0, sizeof(*events) * capacity);
  *count = 0;
  *truncated = 0;
  const Sink sink{events, capacity, count, truncated};
  Kel_Zephran3Phase_EventParams entries[KEL_ZEPHRAN3PHASE_JOURNAL_ENTRIES];

  for (uint8_t journal = kFirstJournal; journal <= kLastJournal; ++journal) {
    if (!journalWanted(client, journal, request.JournalType)) continue;
    Kel_DateTime start = request.StartTime;
    Kel_DateTime end = request.EndTime;
    if (journal == kDateJournal) {
      start = dateOnly(start);
      end = dateOnly(end);
    }
    Kel_EnergyShared_DateRange* range = &journalRanges[journal];
    if (journal >= 32) {
      if (skipExtendedJournals != 0) continue;
      // A variant without these journals refuses the change check as well: spare the meter both.
      const Kel_Zephran3Phase_Application_Context& app = client->Application;
      if (app.FirmwareVersion != KEL_ZEPHRAN3PHASE_VERSION_UNKNOWN &&
          (app.ExtendedJournals == 0 || app.FirmwareVersion < kExtendedJournalsVersion)) {
        continue;
      }
      uint8_t changed = 1;
      const uint32_t r = isJournalChange(&client->Events, journal, &changed);
      if (r == KEL_STOP_REQUESTED) {
        Kel_EnergyShared_SortEvents(events, *count);
        return r;
      }
      // A meter that cannot answer the check is read as if the journal had changed; the read itself
      // then decides whether the variant keeps the journal.
      if (KEL_FAILED(r)) changed = 1;
      uint32_t outOfRange = 0;
      Kel_EnergyShared_IsOutOfRange(&start, &end, range, &outOfRange);
      if (changed == 0 && outOfRange != 0) continue;
    }
    std::memset(range, 0, sizeof(*range));
    uint16_t n = 0;
    const uint32_t r = readJournal(&client->Events, journal, entries, KEL_ZEPHRAN3PHASE_JOURNAL_ENTRIES, &n);
    if (mustEnd(r)) {
      // The events gathered before the failure stay usable, in time order like a complete read.
      Kel_EnergyShared_SortEvents(events, *count);
      return r;
    }
    for (uint16_t i = 0; i < n; ++i) {
      Kel_EnergyShared_Event startKind{}, endKind{};
      Kel_Zephran3Phase_Utils_GetJournalEvents(client, journal, static_cast<uint8_t>(i), &startKind, &endKind);
      offer(startKind, entries[i].StartTime, start, end, request.JournalType, range, sink);
      offer(endKind, entries[i].EndTime, start, end, request.JournalType, range, sink);
    }
    if (*truncated != 0) break;
  }
  return Kel_EnergyShared_SortEvents(events, *count);
}

}  // namespace kel::meters::three_phase
