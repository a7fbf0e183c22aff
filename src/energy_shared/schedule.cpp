// Tariff schedule record: flat byte form, ordering and the lookups of the value in force.
//
// Flat form, single bytes, no padding, no version or length prefix:
//
//   SeasonsCount      | Month Day WeekId             x SeasonsCount
//   WeeksCount        | WeekId DayId[0..6]           x WeeksCount
//   DaysCount         | DayId Hour Minute Value      x DaysCount
//   SpecialDaysCount  | Month Day DayId              x SpecialDaysCount
#include <algorithm>
#include <cstring>

#include "energy_shared/schedule_internal.h"
#include "kelmora/energy_schedule.h"

namespace kel::energy_shared {

// Tests only the four counts against their array maxima, not the items. Callers run it before
// sorting, writing or adding, so every later loop stays inside the fixed arrays.
bool scheduleCountsValid(const Kel_EnergyShared_ScheduleParams& s) {
  return s.SeasonsCount <= KEL_ENERGYSHARED_SCHEDULE_SEASONS_MAX && s.WeeksCount <= KEL_ENERGYSHARED_SCHEDULE_WEEKS_MAX &&
         s.DaysCount <= KEL_ENERGYSHARED_SCHEDULE_DAYS_MAX &&
         s.SpecialDaysCount <= KEL_ENERGYSHARED_SCHEDULE_SPECIALDAYS_MAX;
}

// Sorts each of the four arrays on its own: seasons by start date, weeks by WeekId, day points by
// DayId then time, and special days by date. std::sort is not stable, so items with equal keys may
// change places. The counts must already have passed scheduleCountsValid.
void sortSchedule(Kel_EnergyShared_ScheduleParams& s) {
  std::sort(s.Seasons, s.Seasons + s.SeasonsCount, [](const auto& a, const auto& b) {
    return Kel_EnergyShared_Schedule_SeasonsCompare(&a, &b) < 0;
  });
  std::sort(s.Weeks, s.Weeks + s.WeeksCount,
            [](const auto& a, const auto& b) { return Kel_EnergyShared_Schedule_WeeksCompare(&a, &b) < 0; });
  std::sort(s.Days, s.Days + s.DaysCount,
            [](const auto& a, const auto& b) { return Kel_EnergyShared_Schedule_DaysCompare(&a, &b) < 0; });
  std::sort(s.SpecialDays, s.SpecialDays + s.SpecialDaysCount, [](const auto& a, const auto& b) {
    return Kel_EnergyShared_Schedule_SpecialDaysCompare(&a, &b) < 0;
  });
}

// Clamps the count so that an oversized count cannot read past Days. An empty schedule gives 0, so
// the builders' max + 1 makes the first profile id 1 and keeps 0 free to mean "no profile".
uint8_t dayIdMax(const Kel_EnergyShared_ScheduleParams& s) {
  uint8_t max = 0;
  const uint32_t count = std::min<uint32_t>(s.DaysCount, KEL_ENERGYSHARED_SCHEDULE_DAYS_MAX);
  for (uint32_t i = 0; i < count; ++i) max = std::max(max, s.Days[i].DayId);
  return max;
}

namespace {

int cmp(int a, int b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Both null compare equal; a null first argument sorts after, a null second argument before.
bool nullOrder(const void* a, const void* b, int& result) {
  // Returns true, with result set, when at least one pointer is null. For example, a null a with a
  // non-null b gives 1, so nulls sort after every real item.
  if (a != nullptr && b != nullptr) return false;
  result = a == b ? 0 : (a == nullptr ? 1 : -1);
  return true;
}

// Because day and minute stay below 100, month * 100 + day orders dates by month and then day. For
// example, Feb 28 is 228 and Mar 5 is 305. timeKey does the same for times: 13:45 is 1345.
int monthDayKey(uint8_t month, uint8_t day) { return month * 100 + day; }
int timeKey(uint8_t hour, uint8_t minute) { return hour * 100 + minute; }

// Writes one count byte and then the raw bytes of each item in member order. It stops at the first
// failing write. Bytes already written are not undone, and the flat layout depends on the item
// sizes checked by the static_assert below.
template <typename Item>
Kel_Result writeItems(const Item* items, uint8_t count, Kel_Memory_Context* memory, uint32_t* offset) {
  Kel_Result rc = Kel_Memory_UInt8ToData(count, memory, offset);
  for (uint32_t i = 0; i < count && !KEL_FAILED(rc); ++i) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&items[i]);
    for (size_t k = 0; k < sizeof(Item) && !KEL_FAILED(rc); ++k) rc = Kel_Memory_UInt8ToData(bytes[k], memory, offset);
  }
  return rc;
}

// Rejects a stored count above capacity with KEL_E_TOO_BIG before reading any item, so the array
// is never overrun. *count is set only after every item byte has been read. A failure part way
// leaves some items filled and the count untouched.
template <typename Item>
Kel_Result readItems(Kel_Memory_Context* memory, uint32_t* offset, Item* items, uint8_t* count, uint32_t capacity) {
  uint8_t n = 0;
  Kel_Result rc = Kel_Memory_DataToUInt8(memory, offset, &n);
  if (KEL_FAILED(rc)) return rc;
  if (n > capacity) return KEL_E_TOO_BIG;
  for (uint32_t i = 0; i < n; ++i) {
    auto* bytes = reinterpret_cast<uint8_t*>(&items[i]);
    for (size_t k = 0; k < sizeof(Item); ++k) {
      rc = Kel_Memory_DataToUInt8(memory, offset, &bytes[k]);
      if (KEL_FAILED(rc)) return rc;
    }
  }
  *count = n;
  return KEL_OK;
}

// The sizes equal the number of one-byte members (a week is WeekId plus 7 DayIds = 8). Any padding
// or wider member would silently change the flat form.
static_assert(sizeof(Kel_EnergyShared_ScheduleSeason) == 3 && sizeof(Kel_EnergyShared_ScheduleWeek) == 8 &&
                  sizeof(Kel_EnergyShared_ScheduleDay) == 4 && sizeof(Kel_EnergyShared_ScheduleSpecialDay) == 3,
              "schedule items are copied to and from the flat form byte by byte");

}  // namespace

// Returns the season with the latest start on or before the date. The scan starts from Seasons[0]
// and replaces it only with a later start, so it expects a sorted list. For example, with starts
// Jan 1 (101) and Jun 1 (601), Mar 5 (305) picks Jan 1 and Jul 10 picks Jun 1. A date before every
// start still returns Seasons[0].
const Kel_EnergyShared_ScheduleSeason* findSeason(const Kel_EnergyShared_ScheduleParams& s, uint8_t month, uint8_t day) {
  const uint32_t count = std::min<uint32_t>(s.SeasonsCount, KEL_ENERGYSHARED_SCHEDULE_SEASONS_MAX);
  if (count == 0) return nullptr;
  const int date = monthDayKey(month, day);
  const Kel_EnergyShared_ScheduleSeason* pick = &s.Seasons[0];
  for (uint32_t i = 1; i < count; ++i) {
    const int start = monthDayKey(s.Seasons[i].Month, s.Seasons[i].Day);
    if (start <= date && start > monthDayKey(pick->Month, pick->Day)) pick = &s.Seasons[i];
  }
  return pick;
}

// Linear scan that returns the first week with this id. It returns nullptr when there is none.
const Kel_EnergyShared_ScheduleWeek* findWeek(const Kel_EnergyShared_ScheduleParams& s, uint8_t weekId) {
  const uint32_t count = std::min<uint32_t>(s.WeeksCount, KEL_ENERGYSHARED_SCHEDULE_WEEKS_MAX);
  for (uint32_t i = 0; i < count; ++i) {
    if (s.Weeks[i].WeekId == weekId) return &s.Weeks[i];
  }
  return nullptr;
}

// Among the points of dayId, returns the one with the latest time not after hour:minute. If none
// is that early, it returns the first point of the profile in array order. For example, with
// points 07:00 and 23:00 sorted, 12:00 gives 07:00, 23:30 gives 23:00 and 06:30 gives 07:00. It
// returns nullptr when the profile has no points.
const Kel_EnergyShared_ScheduleDay* findDay(const Kel_EnergyShared_ScheduleParams& s, uint8_t dayId, uint8_t hour,
                                            uint8_t minute) {
  const uint32_t count = std::min<uint32_t>(s.DaysCount, KEL_ENERGYSHARED_SCHEDULE_DAYS_MAX);
  const int at = timeKey(hour, minute);
  const Kel_EnergyShared_ScheduleDay* pick = nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    const Kel_EnergyShared_ScheduleDay& d = s.Days[i];
    if (d.DayId != dayId) continue;
    const int t = timeKey(d.Hour, d.Minute);
    if (pick == nullptr || (t <= at && t > timeKey(pick->Hour, pick->Minute))) pick = &d;
  }
  return pick;
}

// Checks only the ranges 1..12 and 1..31, so a date such as Feb 31 passes. validTime accepts 00:00
// to 23:59.
bool validMonthDay(uint8_t month, uint8_t day) { return month >= 1 && month <= 12 && day >= 1 && day <= 31; }
bool validTime(uint8_t hour, uint8_t minute) { return hour <= 23 && minute <= 59; }

}  // namespace kel::energy_shared

using namespace kel::energy_shared;

extern "C" {

// A qsort-style comparator that orders by start date only. WeekId is ignored, so two seasons
// starting on the same day compare equal.
KEL_API int Kel_EnergyShared_Schedule_SeasonsCompare(const void* a, const void* b) {
  int r = 0;
  if (nullOrder(a, b, r)) return r;
  const auto* x = static_cast<const Kel_EnergyShared_ScheduleSeason*>(a);
  const auto* y = static_cast<const Kel_EnergyShared_ScheduleSeason*>(b);
  return cmp(monthDayKey(x->Month, x->Day), monthDayKey(y->Month, y->Day));
}

KEL_API int Kel_EnergyShared_Schedule_WeeksCompare(const void* a, const void* b) {
  int r = 0;
  if (nullOrder(a, b, r)) return r;
  return cmp(static_cast<const Kel_EnergyShared_ScheduleWeek*>(a)->WeekId,
             static_cast<const Kel_EnergyShared_ScheduleWeek*>(b)->WeekId);
}

// Orders by DayId first and then by time. Each profile's points therefore form one contiguous run
// in time order, and profileSpan, sameProfile and findDay rely on that.
KEL_API int Kel_EnergyShared_Schedule_DaysCompare(const void* a, const void* b) {
  int r = 0;
  if (nullOrder(a, b, r)) return r;
  const auto* x = static_cast<const Kel_EnergyShared_ScheduleDay*>(a);
  const auto* y = static_cast<const Kel_EnergyShared_ScheduleDay*>(b);
  if (x->DayId != y->DayId) return cmp(x->DayId, y->DayId);
  return cmp(timeKey(x->Hour, x->Minute), timeKey(y->Hour, y->Minute));
}

// Orders by date only, so two special days on the same date compare equal whatever their DayId.
KEL_API int Kel_EnergyShared_Schedule_SpecialDaysCompare(const void* a, const void* b) {
  int r = 0;
  if (nullOrder(a, b, r)) return r;
  const auto* x = static_cast<const Kel_EnergyShared_ScheduleSpecialDay*>(a);
  const auto* y = static_cast<const Kel_EnergyShared_ScheduleSpecialDay*>(b);
  return cmp(monthDayKey(x->Month, x->Day), monthDayKey(y->Month, y->Day));
}

// The singular names forward to the plural comparators and give the same ordering.
KEL_API int Kel_EnergyShared_Schedule_SeasonCompare(const void* a, const void* b) {
  return Kel_EnergyShared_Schedule_SeasonsCompare(a, b);
}
KEL_API int Kel_EnergyShared_Schedule_WeekCompare(const void* a, const void* b) {
  return Kel_EnergyShared_Schedule_WeeksCompare(a, b);
}
KEL_API int Kel_EnergyShared_Schedule_DayCompare(const void* a, const void* b) {
  return Kel_EnergyShared_Schedule_DaysCompare(a, b);
}
KEL_API int Kel_EnergyShared_Schedule_SpecialCompare(const void* a, const void* b) {
  return Kel_EnergyShared_Schedule_SpecialDaysCompare(a, b);
}

// A null schedule gives KEL_E_INVALID_ARG. Counts over the maxima give KEL_E_TOO_BIG and leave the
// arrays unsorted.
KEL_API Kel_Result Kel_EnergyShared_SortScheduleParams(Kel_EnergyShared_ScheduleParams* schedule) {
  if (schedule == nullptr) return KEL_E_INVALID_ARG;
  if (!scheduleCountsValid(*schedule)) return KEL_E_TOO_BIG;
  sortSchedule(*schedule);
  return KEL_OK;
}

// Writes the four sections in the fixed order seasons, weeks, days, special days, each as a count
// byte followed by its items. The first failure ends the write and is returned.
KEL_API Kel_Result Kel_EnergyShared_Schedule_ScheduleParamsToData(const Kel_EnergyShared_ScheduleParams* schedule,
                                                                  Kel_Memory_Context* memory, uint32_t* offset) {
  if (schedule == nullptr || memory == nullptr || offset == nullptr) return KEL_E_INVALID_ARG;
  if (!scheduleCountsValid(*schedule)) return KEL_E_TOO_BIG;
  Kel_Result rc = writeItems(schedule->Seasons, schedule->SeasonsCount, memory, offset);
  if (!KEL_FAILED(rc)) rc = writeItems(schedule->Weeks, schedule->WeeksCount, memory, offset);
  if (!KEL_FAILED(rc)) rc = writeItems(schedule->Days, schedule->DaysCount, memory, offset);
  if (!KEL_FAILED(rc)) rc = writeItems(schedule->SpecialDays, schedule->SpecialDaysCount, memory, offset);
  return KEL_FAILED(rc) ? rc : KEL_OK;
}

// The output is zeroed before any byte is read. The four sections are read into a local copy in
// the same order they are written. A count above its maximum gives KEL_E_TOO_BIG.
KEL_API Kel_Result Kel_EnergyShared_Schedule_DataToScheduleParams(Kel_Memory_Context* memory, uint32_t* offset,
                                                                  Kel_EnergyShared_ScheduleParams* schedule) {
  if (memory == nullptr || offset == nullptr || schedule == nullptr) return KEL_E_INVALID_ARG;
  std::memset(schedule, 0, sizeof *schedule);
  Kel_EnergyShared_ScheduleParams read{};
  Kel_Result rc = readItems(memory, offset, read.Seasons, &read.SeasonsCount, KEL_ENERGYSHARED_SCHEDULE_SEASONS_MAX);
  if (!KEL_FAILED(rc)) rc = readItems(memory, offset, read.Weeks, &read.WeeksCount, KEL_ENERGYSHARED_SCHEDULE_WEEKS_MAX);
  if (!KEL_FAILED(rc)) rc = readItems(memory, offset, read.Days, &read.DaysCount, KEL_ENERGYSHARED_SCHEDULE_DAYS_MAX);
  if (!KEL_FAILED(rc)) {
    rc = readItems(memory, offset, read.SpecialDays, &read.SpecialDaysCount, KEL_ENERGYSHARED_SCHEDULE_SPECIALDAYS_MAX);
  }
  // A failed read leaves the schedule empty rather than half filled.
  if (KEL_FAILED(rc)) return rc;
  *schedule = read;
  return KEL_OK;
}

KEL_API Kel_Result Kel_EnergyShared_Schedule_GetSeason(const Kel_EnergyShared_ScheduleParams* schedule,
                                                       uint8_t month, uint8_t day,
                                                       const Kel_EnergyShared_ScheduleSeason** season) {
  // The out pointer is cleared before the argument check, so a failing call never leaves a stale
  // pointer behind. The pointer returned points into *schedule and stays valid only while that
  // schedule is unchanged.
  if (season != nullptr) *season = nullptr;
  if (schedule == nullptr || season == nullptr || !validMonthDay(month, day)) return KEL_E_INVALID_ARG;
  *season = findSeason(*schedule, month, day);
  return KEL_OK;
}

KEL_API Kel_Result Kel_EnergyShared_Schedule_GetWeek(const Kel_EnergyShared_ScheduleParams* schedule,
                                                     uint8_t weekId, const Kel_EnergyShared_ScheduleWeek** week) {
  if (week != nullptr) *week = nullptr;
  if (schedule == nullptr || week == nullptr) return KEL_E_INVALID_ARG;
  *week = findWeek(*schedule, weekId);
  return KEL_OK;
}

KEL_API Kel_Result Kel_EnergyShared_Schedule_GetDay(const Kel_EnergyShared_ScheduleParams* schedule,
                                                    uint8_t dayId, uint8_t hour, uint8_t minute,
                                                    const Kel_EnergyShared_ScheduleDay** point) {
  if (point != nullptr) *point = nullptr;
  // Only the time is checked. Any dayId is accepted, and one with no points gives a null point.
  if (schedule == nullptr || point == nullptr || !validTime(hour, minute)) return KEL_E_INVALID_ARG;
  *point = findDay(*schedule, dayId, hour, minute);
  return KEL_OK;
}

// Resolves the value in force by following the chain date to season, season's WeekId to week,
// week's DayIds[weekday] to profile, and then to the switch point at the time.
KEL_API Kel_Result Kel_EnergyShared_Schedule_GetValue(const Kel_EnergyShared_ScheduleParams* schedule,
                                                      uint8_t month, uint8_t day, uint8_t weekday, uint8_t hour,
                                                      uint8_t minute, const Kel_EnergyShared_ScheduleDay** point) {
  if (point != nullptr) *point = nullptr;
  if (schedule == nullptr || point == nullptr || !validMonthDay(month, day) || weekday > 6 ||
      !validTime(hour, minute)) {
    return KEL_E_INVALID_ARG;
  }
  const Kel_EnergyShared_ScheduleSeason* season = findSeason(*schedule, month, day);
  // A missing link in the chain is not an error: the call returns KEL_OK with *point null. A DayId
  // of 0 means the weekday has no profile.
  if (season == nullptr) return KEL_OK;
  const Kel_EnergyShared_ScheduleWeek* week = findWeek(*schedule, season->WeekId);
  if (week == nullptr || week->DayIds[weekday] == 0) return KEL_OK;
  *point = findDay(*schedule, week->DayIds[weekday], hour, minute);
  return KEL_OK;
}

KEL_API uint8_t Kel_EnergyShared_Schedule_GetDayIdMax(const Kel_EnergyShared_ScheduleParams* schedule) {
  // A null schedule returns 0, the same as a schedule without points.
  return schedule == nullptr ? 0 : dayIdMax(*schedule);
}

KEL_API Kel_Result Kel_EnergyShared_Schedule_GetScheduleMaxValue(const Kel_EnergyShared_ScheduleParams* schedule,
                                                                 uint8_t* max) {
  if (max != nullptr) *max = 0;
  if (schedule == nullptr || max == nullptr) return KEL_E_INVALID_ARG;
  // Special days keep their points in Days too, so the maximum covers them. With no points the
  // result stays 0.
  const uint32_t count = std::min<uint32_t>(schedule->DaysCount, KEL_ENERGYSHARED_SCHEDULE_DAYS_MAX);
  for (uint32_t i = 0; i < count; ++i) *max = std::max(*max, schedule->Days[i].ScheduleValue);
  return KEL_OK;
}

}  // extern "C"
