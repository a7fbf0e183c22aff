// Single-phase tariff schedule conversion between the meter's tables and the shared schedule.
//
// The meter keeps, for each month, eight tariff tables of up to 16 switch points: tables 0 to 6 are the
// day types of the week with table 0 for Sunday and tables 1 to 6 for Monday to Saturday (the meter's
// own order, used in both directions), table 7 is the holidays' table; and two holiday tables of 8
// {day, month} pairs. The shared schedule has seasons, weeks, day profiles and special days.
#include <cstring>

#include "meters/single_phase/internal.h"

using namespace kel::meters::single_phase;

namespace {

constexpr uint8_t kEmpty = KEL_ZEPHRAN1PHASE_EMPTY;
constexpr uint8_t kHolidayTable = 7;
constexpr uint8_t kMaxTariffs = 4;
constexpr uint8_t kDefaultTariff = 1;
constexpr uint8_t kMaxPoints = 16;
constexpr uint32_t kHolidaysPerTable = 8;

// Shared weekday (0 Monday .. 6 Sunday) of the meter's day type 0..6.
uint8_t weekdayOf(uint8_t dayType) { return dayType == 0 ? 6 : static_cast<uint8_t>(dayType - 1); }

bool usedEntry(uint8_t tariff, uint8_t hour, uint8_t minute) {
  return tariff != kEmpty && hour != kEmpty && minute != kEmpty && tariff <= 3 && hour <= 23 && minute <= 59;
}

// The day profile that table `table` of `month` takes from a verified (sorted) schedule.
uint32_t dayProfileOf(const Kel_EnergyShared_ScheduleParams& s, uint8_t month, uint8_t table, uint8_t* dayId) {
  if (s.SeasonsCount == 0) return KEL_E_INVALID_ARG;
  const Kel_EnergyShared_ScheduleSeason* season = &s.Seasons[0];
  for (uint8_t i = 0; i < s.SeasonsCount; ++i) {
    if (s.Seasons[i].Month <= month) season = &s.Seasons[i];
  }
  const Kel_EnergyShared_ScheduleWeek* week = nullptr;
  if (KEL_FAILED(Kel_EnergyShared_Schedule_GetWeek(&s, season->WeekId, &week)) || week == nullptr) {
    return KEL_E_INVALID_ARG;
  }
  if (table == kHolidayTable) {
    *dayId = week->DayIds[0];
    for (uint8_t i = 0; i < s.SpecialDaysCount; ++i) {
      if (s.SpecialDays[i].Month == month) {
        *dayId = s.SpecialDays[i].DayId;
        break;
      }
    }
    return KEL_OK;
  }
  // table 0 is Sunday, 1..6 Monday to Saturday
  *dayId = week->DayIds[weekdayOf(table)];
  return KEL_OK;
}

// Builds the meter table of one day profile: its switch points in time order, led by a 00:00 entry that
// carries on the tariff of the profile's last switch point when the profile does not start at 00:00.
uint32_t buildTable(const Kel_EnergyShared_ScheduleParams& s, uint8_t month, uint8_t table,
                    Kel_Zephran1Phase_TariffTable* out) {
  std::memset(out, kEmpty, sizeof *out);
  uint8_t dayId = 0;
  const uint32_t r = dayProfileOf(s, month, table, &dayId);
  if (KEL_FAILED(r)) return r;
  const Kel_EnergyShared_ScheduleDay* first = nullptr;
  const Kel_EnergyShared_ScheduleDay* last = nullptr;
  uint32_t points = 0;
  for (uint8_t i = 0; i < s.DaysCount; ++i) {
    if (s.Days[i].DayId != dayId) continue;
    if (first == nullptr) first = &s.Days[i];
    last = &s.Days[i];
    ++points;
  }
  if (first == nullptr) return KEL_E_INVALID_ARG;
  uint32_t n = 0;
  if (first->Hour != 0 || first->Minute != 0) {
    // The leading entry takes one of the meter's 16: a profile of 16 points that does not start at 00:00
    // does not fit.
    if (points + 1 > kMaxPoints) return KEL_E_INVALID_ARG;
    out->Entries[n].Tariff = static_cast<uint8_t>(last->ScheduleValue - 1);
    out->Entries[n].Hour = 0;
    out->Entries[n].Minute = 0;
    ++n;
  }
  for (uint8_t i = 0; i < s.DaysCount; ++i) {
    if (s.Days[i].DayId != dayId) continue;
    out->Entries[n].Tariff = static_cast<uint8_t>(s.Days[i].ScheduleValue - 1);
    out->Entries[n].Hour = s.Days[i].Hour;
    out->Entries[n].Minute = s.Days[i].Minute;
    ++n;
  }
  return KEL_OK;
}

void buildHolidays(const Kel_EnergyShared_ScheduleParams& s, uint8_t index, Kel_Zephran1Phase_HolidayTable* out) {
  std::memset(out, kEmpty, sizeof *out);
  for (uint32_t i = 0; i < kHolidaysPerTable; ++i) {
    const uint32_t k = index * kHolidaysPerTable + i;
    if (k >= s.SpecialDaysCount) break;
    out->Days[i].Day = s.SpecialDays[k].Day;
    out->Days[i].Month = s.SpecialDays[k].Month;
  }
}

uint32_t addTable(const Kel_Zephran1Phase_TariffTable& table, uint8_t month, uint8_t dayType,
                  const Kel_Zephran1Phase_HolidayTable holidays[2], Kel_EnergyShared_ScheduleParams* schedule) {
  for (const auto& e : table.Entries) {
    if (!usedEntry(e.Tariff, e.Hour, e.Minute)) continue;
    const uint8_t value = static_cast<uint8_t>(e.Tariff + 1);
    if (dayType != kHolidayTable) {
      const uint32_t r =
          Kel_EnergyShared_Schedule_AddValue(month, weekdayOf(dayType), e.Hour, e.Minute, value, schedule);
      if (KEL_FAILED(r)) return r;
      continue;
    }
    for (int t = 0; t < 2; ++t) {
      for (const auto& day : holidays[t].Days) {
        if (day.Month != month || day.Day < 1 || day.Day > 31) continue;
        const uint32_t r =
            Kel_EnergyShared_Schedule_AddSpecialValue(month, day.Day, e.Hour, e.Minute, value, schedule);
        if (KEL_FAILED(r)) return r;
      }
    }
  }
  return KEL_OK;
}

}  // namespace

extern "C" {

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadTariffSchedule(Kel_Zephran1Phase_Client_Context* context,
                                                            Kel_EnergyShared_ScheduleParams* schedule) {
  if (context == nullptr || schedule == nullptr) return KEL_E_INVALID_ARG;
  std::memset(schedule, 0, sizeof *schedule);
  Kel_Zephran1Phase_HolidayTable holidays[2];
  for (uint8_t t = 0; t < 2; ++t) {
    const uint32_t r = Kel_Zephran1Phase_Client_ReadHolidaysTable(context, t, &holidays[t]);
    if (r != KEL_OK) return r;
  }
  Kel_Zephran1Phase_TariffTable table;
  for (uint8_t month = 1; month <= 12; ++month) {
    for (uint8_t dayType = 0; dayType <= kHolidayTable; ++dayType) {
      uint32_t r = Kel_Zephran1Phase_Client_ReadTariffsTable(context, static_cast<uint8_t>(month - 1), dayType, &table);
      if (r != KEL_OK) return r;
      r = addTable(table, month, dayType, holidays, schedule);
      if (KEL_FAILED(r)) return r;
      // Equal day profiles of the month are merged before the holidays add theirs.
      if (dayType == kHolidayTable - 1) {
        r = Kel_EnergyShared_Schedule_ShrinkDays(schedule);
        if (KEL_FAILED(r)) return r;
      }
    }
  }
  return Kel_EnergyShared_Schedule_Shrink(schedule);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_WriteTariffSchedule(Kel_Zephran1Phase_Client_Context* context,
                                                             const Kel_EnergyShared_ScheduleParams* schedule) {
  if (context == nullptr || schedule == nullptr) return KEL_E_INVALID_ARG;
  Kel_EnergyShared_ScheduleParams s = *schedule;
  uint32_t r = Kel_EnergyShared_Schedule_VerifySchedule(&s, kMaxTariffs, kDefaultTariff, kMaxPoints);
  if (KEL_FAILED(r)) return r;

  // Every table is built before anything is sent: a schedule the meter cannot hold sends nothing.
  Kel_Zephran1Phase_TariffTable tables[12][8];
  for (uint8_t month = 1; month <= 12; ++month) {
    for (uint8_t table = 0; table <= kHolidayTable; ++table) {
      r = buildTable(s, month, table, &tables[month - 1][table]);
      if (KEL_FAILED(r)) return r;
    }
  }
  uint8_t tariffs = 0;
  Kel_EnergyShared_Schedule_GetScheduleMaxValue(&s, &tariffs);
  if (tariffs == 0) tariffs = 1;

  r = Kel_Zephran1Phase_Client_WriteTariffsNumber(context, tariffs);
  if (r != KEL_OK) return r;
  for (uint8_t month = 0; month < 12; ++month) {
    for (uint8_t table = 0; table <= kHolidayTable; ++table) {
      r = Kel_Zephran1Phase_Client_WriteTariffsTable(context, month, table, &tables[month][table]);
      if (r != KEL_OK) return r;
    }
  }
  for (uint8_t t = 0; t < 2; ++t) {
    Kel_Zephran1Phase_HolidayTable holidays;
    buildHolidays(s, t, &holidays);
    r = Kel_Zephran1Phase_Client_WriteHolidaysTable(context, t, &holidays);
    if (r != KEL_OK) return r;
  }
  return KEL_OK;
}

}  // extern "C"
