// SPODES tariff calendar: the activity calendar (class 20, 0.0.13.0.0.255) and the special days table
// (class 11, 0.0.11.0.0.255) read into and written from the shared schedule, the passive calendar and its
// activation, and the clock settings that belong to tariffing (daylight saving, time zone, status, shift).
//
//   shared schedule                     activity calendar
//   Seasons[i] {Month, Day, WeekId}     season i + 1: start Month/Day (year unspecified), week name WeekId
//   Weeks[i] {WeekId, DayIds[7]}        week profile WeekId, Monday first
//   Days[j] {DayId, Hour, Minute, V}    day profile DayId, action at Hour:Minute running script
//                                       0.0.10.0.100.255 with selector V (the tariff)
//   SpecialDays[k] {Month, Day, DayId}  special day k + 1, date Month/Day of any year
#include <cstdio>
#include <cstring>

#include "kelmora/spodes_calendar.h"
#include "meters/spodes/work_area.h"

namespace kel::spodes {
namespace {

// Logical name of the script table that each day action written by buildCalendar runs; the
// action's selector chooses the tariff.
constexpr uint8_t kTariffScriptTable[6] = {0, 0, 10, 0, 100, 255};
// Attribute 10 of the activity calendar, activate_passive_calendar_time, passed to calendarObject
// as its index.
constexpr uint8_t kActivationAttribute = 10;
// An activation time closer than this to the meter's clock activates at once.
constexpr int64_t kActivateAtOnceSeconds = 60;

// index is an attribute of the activity calendar 0.0.13.0.0.255, or the method number when the
// object goes to actStrict.
Kel_Dlms_CosemObject calendarObject(uint8_t index) { return cosem(20, {0, 0, 13, 0, 0, 255}, index); }
Kel_Dlms_CosemObject specialDaysObject() { return cosem(11, {0, 0, 11, 0, 0, 255}, 2); }
// Data object 0.0.129.1.0.255, attribute 2, which holds the direct set-time mode.
Kel_Dlms_CosemObject directSetTimeObject() { return cosem(1, {0, 0, 129, 1, 0, 255}, 2); }

enum class Which { kActive, kPassive };
// Seasons, weeks and day profiles: attributes 3, 4, 5 of the active calendar, 7, 8, 9 of the passive one.
uint8_t seasonsAttribute(Which w) { return w == Which::kActive ? 3 : 7; }
uint8_t weeksAttribute(Which w) { return w == Which::kActive ? 4 : 8; }
uint8_t daysAttribute(Which w) { return w == Which::kActive ? 5 : 9; }

// Reads clock attribute 2 and decodes it into *now. The result is the reference date for decoding
// day profiles and for building the calendar.
uint32_t readClock(Kel_Spodes_Client* ctx, Kel_DateTime* now) {
  uint32_t r = readStrict(ctx, clockObject(2));
  if (KEL_FAILED(r)) return r;
  return Kel_Dlms_Client_GetClockClass_DateTime(dlmsOf(ctx), now);
}

// ---- meter -> shared schedule ----

// Month and day of a season start or special-day date: an octet-string of 12 or 5 (or a date-time or
// date value), year and weekday aside. Only month and day are kept, so 29 February stays readable in any
// year and unspecified fields (0xFF) pass through as they are.
bool monthDayOf(const Kel_Dlms_ValueParams& v, uint8_t* month, uint8_t* day) {
  // A date-time and a date both begin with the year in two bytes, then month and day, so offsets 2
  // and 3 serve both lengths.
  const bool dateTime = (v.Tag == KEL_DLMS_TAG_OCTET_STRING || v.Tag == KEL_DLMS_TAG_DATE_TIME) && v.Length == 12;
  const bool date = (v.Tag == KEL_DLMS_TAG_OCTET_STRING || v.Tag == KEL_DLMS_TAG_DATE) && v.Length == 5;
  if ((!dateTime && !date) || v.Data == nullptr) return false;
  const auto* bytes = static_cast<const uint8_t*>(v.Data);
  *month = bytes[2];
  *day = bytes[3];
  return true;
}

// A calendar name (octet-string) as a number: each byte one decimal digit, kept in one byte.
bool nameOf(const Kel_Dlms_ValueParams& v, uint8_t* number) {
  // Digits 1 and 2 give 12, and an empty name gives 0. The sum is cut to one byte, so digits 2, 5
  // and 6 make 256 and come out as 0.
  if (v.Tag != KEL_DLMS_TAG_OCTET_STRING || (v.Data == nullptr && v.Length != 0)) return false;
  uint32_t n = 0;
  for (uint32_t i = 0; i < v.Length; ++i) n = n * 10 + static_cast<const uint8_t*>(v.Data)[i];
  *number = static_cast<uint8_t>(n);
  return true;
}

// Element i of a structure or array value; false when there is none.
bool elementOf(const Kel_Dlms_ValueParams& v, uint32_t i, Kel_Dlms_ValueParams* out) {
  // Arrays are indexed through the array getter, and anything else, such as a structure, through
  // the record getter.
  return !KEL_FAILED(v.Tag == KEL_DLMS_TAG_ARRAY ? Kel_Dlms_Client_GetArray_ValueParams(&v, i, out)
                                                  : Kel_Dlms_Client_GetRecord_ValueParams(&v, i, out));
}

// Reads the seasons of the chosen calendar into schedule. Entries go into a local table first and
// are copied over only when every entry decoded, so a bad answer leaves schedule->Seasons as it
// was. Element 0 of each season, its own name, is not kept, since buildCalendar renumbers seasons
// 1, 2, ... when writing.
uint32_t readSeasons(Kel_Spodes_Client* ctx, Which which, Kel_EnergyShared_ScheduleParams* schedule) {
  uint32_t r = readStrict(ctx, calendarObject(seasonsAttribute(which)));
  Kel_Dlms_ValueParams seasons{};
  if (!KEL_FAILED(r)) r = Kel_Dlms_Client_GetDataClass_ValueParams(dlmsOf(ctx), &seasons);
  if (KEL_FAILED(r)) return r;
  if (seasons.Tag != KEL_DLMS_TAG_ARRAY) return KEL_E_BAD_ANSWER;
  // Checked before the loop, so out can hold every entry the loop fills.
  if (seasons.Length > KEL_ENERGYSHARED_SCHEDULE_SEASONS_MAX) return KEL_E_TOO_BIG;
  Kel_EnergyShared_ScheduleSeason out[KEL_ENERGYSHARED_SCHEDULE_SEASONS_MAX] = {};
  for (uint32_t i = 0; i < seasons.Length; ++i) {
    // season_profile: {season_profile_name, season_start, week_name}
    Kel_Dlms_ValueParams season{}, start{}, week{};
    if (!elementOf(seasons, i, &season) || season.Tag != KEL_DLMS_TAG_STRUCTURE || season.Length != 3 ||
        !elementOf(season, 1, &start) || !elementOf(season, 2, &week) ||
        !monthDayOf(start, &out[i].Month, &out[i].Day) || !nameOf(week, &out[i].WeekId)) {
      return KEL_E_BAD_ANSWER;
    }
  }
  std::memcpy(schedule->Seasons, out, sizeof out);
  schedule->SeasonsCount = static_cast<uint8_t>(seasons.Length);
  return KEL_OK;
}

// Reads the week profiles into schedule, leaving the decoded tables in calendar for the caller.
// Weeks are cleared before filling, so entries past WeekCount are zero.
uint32_t readWeeks(Kel_Spodes_Client* ctx, Which which, Kel_Dlms_ActivityCalendar& calendar,
                   Kel_EnergyShared_ScheduleParams* schedule) {
  uint32_t r = readStrict(ctx, calendarObject(weeksAttribute(which)));
  if (!KEL_FAILED(r)) r = Kel_Dlms_Client_GetWeeksCalendar_Params(dlmsOf(ctx), &calendar);
  if (KEL_FAILED(r)) return r;
  // Checked before schedule is touched, so a too-long answer leaves schedule->Weeks unchanged.
  if (calendar.WeekCount > KEL_ENERGYSHARED_SCHEDULE_WEEKS_MAX) return KEL_E_TOO_BIG;
  std::memset(schedule->Weeks, 0, sizeof schedule->Weeks);
  for (uint32_t i = 0; i < calendar.WeekCount; ++i) {
    schedule->Weeks[i].WeekId = calendar.Weeks[i].Name;
    std::memcpy(schedule->Weeks[i].DayIds, calendar.Weeks[i].DayIds, 7);
  }
  schedule->WeeksCount = static_cast<uint8_t>(calendar.WeekCount);
  return KEL_OK;
}

// Reads the day profiles and flattens them: each action of each profile becomes one Days entry
// carrying its profile's DayId. For example, profile 1 with 3 actions and profile 2 with 2 actions
// give 5 entries, the first three with DayId 1. The reference date goes to the decoder along with
// the answer.
uint32_t readDays(Kel_Spodes_Client* ctx, Which which, const Kel_DateTime& reference,
                  Kel_Dlms_ActivityCalendar& calendar, Kel_EnergyShared_ScheduleParams* schedule) {
  uint32_t r = readStrict(ctx, calendarObject(daysAttribute(which)));
  if (!KEL_FAILED(r)) r = Kel_Dlms_Client_GetDaysCalendar_Params(dlmsOf(ctx), &reference, &calendar);
  if (KEL_FAILED(r)) return r;
  uint32_t points = 0;
  // This first pass only counts points, so the size checks below run before schedule->Days is
  // cleared. The p bound keeps the count from reading past DayProfiles.
  for (uint32_t p = 0; p < calendar.DayProfileCount && p < KEL_DLMS_MAX_DAY_PROFILES; ++p) {
    points += calendar.DayProfiles[p].ActionCount;
  }
  if (calendar.DayProfileCount > KEL_DLMS_MAX_DAY_PROFILES || points > KEL_ENERGYSHARED_SCHEDULE_DAYS_MAX) {
    return KEL_E_TOO_BIG;
  }
  std::memset(schedule->Days, 0, sizeof schedule->Days);
  uint32_t n = 0;
  for (uint32_t p = 0; p < calendar.DayProfileCount; ++p) {
    const Kel_Dlms_DayProfile& day = calendar.DayProfiles[p];
    for (uint32_t a = 0; a < day.ActionCount && a < KEL_DLMS_MAX_DAY_ACTIONS; ++a) {
      Kel_EnergyShared_ScheduleDay& point = schedule->Days[n++];
      point.DayId = day.DayId;
      // Only the hour and minute of the action start are kept; its date part is dropped.
      Kel_Utils_DecodeDateTime(&day.Actions[a].Start, nullptr, nullptr, nullptr, &point.Hour, &point.Minute, nullptr,
                               nullptr);
      // The script selector is cut to one byte and kept as the tariff number.
      point.ScheduleValue = static_cast<uint8_t>(day.Actions[a].ScriptSelector);
    }
  }
  schedule->DaysCount = static_cast<uint8_t>(n);
  return KEL_OK;
}

// Reads the special days table the same way readSeasons reads seasons, through a local table
// copied only on full success. Element 0, the entry's index, is dropped because buildSpecialDays
// renumbers entries from 1, and the day id must be tagged unsigned.
uint32_t readSpecialDays(Kel_Spodes_Client* ctx, Kel_EnergyShared_ScheduleParams* schedule) {
  uint32_t r = readStrict(ctx, specialDaysObject());
  Kel_Dlms_ValueParams entries{};
  if (!KEL_FAILED(r)) r = Kel_Dlms_Client_GetDataClass_ValueParams(dlmsOf(ctx), &entries);
  if (KEL_FAILED(r)) return r;
  if (entries.Tag != KEL_DLMS_TAG_ARRAY) return KEL_E_BAD_ANSWER;
  if (entries.Length > KEL_ENERGYSHARED_SCHEDULE_SPECIALDAYS_MAX) return KEL_E_TOO_BIG;
  Kel_EnergyShared_ScheduleSpecialDay out[KEL_ENERGYSHARED_SCHEDULE_SPECIALDAYS_MAX] = {};
  for (uint32_t i = 0; i < entries.Length; ++i) {
    // spec_day_entry: {index, specialday_date, day_id}
    Kel_Dlms_ValueParams entry{}, date{}, id{};
    double dayId = 0;
    if (!elementOf(entries, i, &entry) || entry.Tag != KEL_DLMS_TAG_STRUCTURE || entry.Length != 3 ||
        !elementOf(entry, 1, &date) || !elementOf(entry, 2, &id) || id.Tag != KEL_DLMS_TAG_UNSIGNED ||
        KEL_FAILED(Kel_Dlms_Utils_GetValue(&id, &dayId)) || !monthDayOf(date, &out[i].Month, &out[i].Day)) {
      return KEL_E_BAD_ANSWER;
    }
    out[i].DayId = static_cast<uint8_t>(dayId);
  }
  std::memcpy(schedule->SpecialDays, out, sizeof out);
  schedule->SpecialDaysCount = static_cast<uint8_t>(entries.Length);
  return KEL_OK;
}

// ---- shared schedule -> meter ----

// A date of month/day for a year-less field: the reference year, or a leap year for 29 February when the
// reference year has none (the year goes to the meter as "not specified").
uint32_t yearlessDate(uint16_t referenceYear, uint8_t month, uint8_t day, Kel_DateTime* out) {
  uint32_t r = Kel_Utils_CreateDateTime(referenceYear, month, day, 0, 0, 0, 0, out);
  // Only 29 February gets the second attempt. Any other date the reference year cannot hold, such
  // as 31 April, fails with KEL_E_INVALID_ARG.
  if (KEL_FAILED(r) && month == 2 && day == 29) r = Kel_Utils_CreateDateTime(2000, month, day, 0, 0, 0, 0, out);
  return KEL_FAILED(r) ? KEL_E_INVALID_ARG : KEL_OK;
}

// Checks the schedule against the calendar's tables and its own fields, before anything is sent.
uint32_t checkSchedule(const Kel_EnergyShared_ScheduleParams& s) {
  // Counts are checked against the DLMS calendar limits, so the buildCalendar and buildSpecialDays
  // loops can index their tables by i without further bounds checks.
  if (s.SeasonsCount > KEL_DLMS_MAX_SEASONS || s.WeeksCount > KEL_DLMS_MAX_WEEKS ||
      s.DaysCount > KEL_ENERGYSHARED_SCHEDULE_DAYS_MAX || s.SpecialDaysCount > KEL_DLMS_MAX_SPECIAL_DAYS) {
    return KEL_E_TOO_BIG;
  }
  for (uint32_t i = 0; i < s.SeasonsCount; ++i) {
    // Day 31 passes here for any month; a date the month cannot hold is caught later, when
    // yearlessDate creates it.
    if (s.Seasons[i].Month < 1 || s.Seasons[i].Month > 12 || s.Seasons[i].Day < 1 || s.Seasons[i].Day > 31) {
      return KEL_E_INVALID_ARG;
    }
  }
  for (uint32_t i = 0; i < s.DaysCount; ++i) {
    if (s.Days[i].Hour > 23 || s.Days[i].Minute > 59) return KEL_E_INVALID_ARG;
  }
  for (uint32_t i = 0; i < s.SpecialDaysCount; ++i) {
    const Kel_EnergyShared_ScheduleSpecialDay& d = s.SpecialDays[i];
    if (d.Month < 1 || d.Month > 12 || d.Day < 1 || d.Day > 31) return KEL_E_INVALID_ARG;
  }
  // Day profiles: switch points grouped by DayId in order of first appearance.
  uint8_t ids[KEL_DLMS_MAX_DAY_PROFILES] = {};
  uint8_t actions[KEL_DLMS_MAX_DAY_PROFILES] = {};
  uint32_t profiles = 0;
  // Mirrors the grouping buildCalendar does, so its limits hold there too. For example, DayIds 1,
  // 1, 2, 1 make two profiles with 3 and 1 actions. A new DayId beyond KEL_DLMS_MAX_DAY_PROFILES
  // profiles, or a profile with more than KEL_DLMS_MAX_DAY_ACTIONS points, gives KEL_E_TOO_BIG.
  for (uint32_t i = 0; i < s.DaysCount; ++i) {
    uint32_t p = 0;
    while (p < profiles && ids[p] != s.Days[i].DayId) ++p;
    if (p == profiles) {
      if (profiles == KEL_DLMS_MAX_DAY_PROFILES) return KEL_E_TOO_BIG;
      ids[profiles++] = s.Days[i].DayId;
    }
    if (++actions[p] > KEL_DLMS_MAX_DAY_ACTIONS) return KEL_E_TOO_BIG;
  }
  return KEL_OK;
}

// The passive calendar of schedule, named after the reference date.
uint32_t buildCalendar(const Kel_EnergyShared_ScheduleParams& s, const Kel_DateTime& reference,
                       Kel_Dlms_ActivityCalendar* c) {
  *c = Kel_Dlms_ActivityCalendar{};
  uint16_t year = 0;
  uint8_t month = 0, day = 0;
  if (KEL_FAILED(Kel_Utils_DecodeDateTime(&reference, &year, &month, &day, nullptr, nullptr, nullptr, nullptr))) {
    return KEL_E_INVALID_ARG;
  }
  char name[16];
  // The name is the reference date as DD.MM.YY; for example, 5 March 2024 gives "05.03.24". Its
  // eight characters are copied without a terminator, and NameLength is set to match.
  const int n = std::snprintf(name, sizeof name, "%02d.%02d.%02d", day, month, year % 100);
  std::memcpy(c->Name, name, static_cast<size_t>(n));
  c->NameLength = static_cast<uint32_t>(n);

  // Seasons are numbered 1, 2, ... in schedule order, each starting in the reference year on the
  // month and day taken from the schedule.
  for (uint32_t i = 0; i < s.SeasonsCount; ++i) {
    Kel_Dlms_Season& season = c->Seasons[i];
    season.Name = static_cast<uint8_t>(i + 1);
    const uint32_t r = yearlessDate(year, s.Seasons[i].Month, s.Seasons[i].Day, &season.Start);
    if (KEL_FAILED(r)) return r;
    season.WeekName = s.Seasons[i].WeekId;
  }
  c->SeasonCount = s.SeasonsCount;

  for (uint32_t i = 0; i < s.WeeksCount; ++i) {
    c->Weeks[i].Name = s.Weeks[i].WeekId;
    std::memcpy(c->Weeks[i].DayIds, s.Weeks[i].DayIds, 7);
  }
  c->WeekCount = s.WeeksCount;

  // Relies on checkSchedule having run first. Profiles are created in first-appearance order, and
  // the limits it checked bound DayProfileCount and each ActionCount here.
  for (uint32_t i = 0; i < s.DaysCount; ++i) {
    const Kel_EnergyShared_ScheduleDay& point = s.Days[i];
    uint32_t p = 0;
    while (p < c->DayProfileCount && c->DayProfiles[p].DayId != point.DayId) ++p;
    if (p == c->DayProfileCount) {
      c->DayProfiles[p].DayId = point.DayId;
      ++c->DayProfileCount;
    }
    Kel_Dlms_DayProfile& profile = c->DayProfiles[p];
    Kel_Dlms_DayAction& action = profile.Actions[profile.ActionCount++];
    // Every action start carries the reference date with the point's hour and minute; readDays
    // keeps only the hour and minute when reading it back.
    const uint32_t r = Kel_Utils_CreateDateTime(year, month, day, point.Hour, point.Minute, 0, 0, &action.Start);
    if (KEL_FAILED(r)) return KEL_E_INVALID_ARG;
    std::memcpy(action.ScriptLogicalName, kTariffScriptTable, 6);
    action.ScriptSelector = point.ScheduleValue;
  }
  return KEL_OK;
}

// Builds the special days table with entries numbered from 1 and dates in the reference year,
// under the same 29 February rule as the seasons.
uint32_t buildSpecialDays(const Kel_EnergyShared_ScheduleParams& s, const Kel_DateTime& reference,
                          Kel_Dlms_SpecialDays* days) {
  *days = Kel_Dlms_SpecialDays{};
  uint16_t year = 0;
  Kel_Utils_DecodeDateTime(&reference, &year, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  for (uint32_t i = 0; i < s.SpecialDaysCount; ++i) {
    Kel_Dlms_SpecialDay& entry = days->Entries[i];
    entry.Index = static_cast<uint16_t>(i + 1);
    const uint32_t r = yearlessDate(year, s.SpecialDays[i].Month, s.SpecialDays[i].Day, &entry.Date);
    if (KEL_FAILED(r)) return r;
    entry.DayId = s.SpecialDays[i].DayId;
  }
  days->Count = s.SpecialDaysCount;
  return KEL_OK;
}

// Writes attribute 10 (activate_passive_calendar_time): `time`, or "not specified" when it is empty.
uint32_t writeActivationTime(Kel_Spodes_Client* ctx, const Kel_DateTime& time, bool strict) {
  // A calendar with only ActivationTime set is placed, so the write of attribute 10 sends just
  // that time.
  Kel_Dlms_ActivityCalendar calendar{};
  calendar.ActivationTime = time;
  uint32_t r = Kel_Dlms_Client_SetActivityCalendar_Params(dlmsOf(ctx), &calendar);
  if (KEL_FAILED(r)) return r;
  if (strict) return writeStrict(ctx, calendarObject(kActivationAttribute));
  // Clearing a pending activation that the meter refuses is not an error: there was none to clear.
  const Kel_Dlms_CosemObject object = calendarObject(kActivationAttribute);
  uint8_t result = 0;
  return Kel_Dlms_Client_WriteValue(dlmsOf(ctx), &object, &result);
}

uint32_t activateNow(Kel_Spodes_Client* ctx) {
  // activate_passive_calendar (data) with data ::= integer (0).
  const Number zero(KEL_DLMS_TAG_INTEGER, 0);
  return actStrict(ctx, calendarObject(1), &zero);
}

// Writes the schedule into the passive calendar and the special days table, then activates it. The
// checks and both builds run before the first write, so input they reject changes nothing on the
// meter. The meter's clock supplies the reference date and must not be empty.
uint32_t writeSchedule(Kel_Spodes_Client* ctx, const Kel_DateTime* activationTime,
                       const Kel_EnergyShared_ScheduleParams& schedule) {
  // Everything that can be refused is refused before the first write.
  uint32_t r = checkSchedule(schedule);
  if (KEL_FAILED(r)) return r;
  Kel_DateTime reference{};
  r = readClock(ctx, &reference);
  if (KEL_FAILED(r)) return r;
  if (Kel_Utils_IsEmptyDate(&reference) != 0) return KEL_E_INVALID_ARG;
  Kel_Dlms_ActivityCalendar calendar;
  r = buildCalendar(schedule, reference, &calendar);
  if (KEL_FAILED(r)) return r;
  Kel_Dlms_SpecialDays days;
  r = buildSpecialDays(schedule, reference, &days);
  if (KEL_FAILED(r)) return r;

  // No activation may fire while the passive calendar is half written.
  r = writeActivationTime(ctx, Kel_DateTime{}, false);
  if (KEL_FAILED(r)) return r;
  r = Kel_Dlms_Client_SetActivityCalendar_Params(dlmsOf(ctx), &calendar);
  if (KEL_FAILED(r)) return r;
  // Attributes 6 to 9 cover the passive calendar, its name first and then, per the mapping above,
  // seasons, weeks and day profiles. All of them are sent from the one calendar placed just above.
  for (uint8_t attribute = 6; attribute <= 9; ++attribute) {
    r = writeStrict(ctx, calendarObject(attribute));
    if (KEL_FAILED(r)) return r;
  }
  // The special days go to their single object, written in place after the passive calendar and
  // outside the activation step below.
  r = Kel_Dlms_Client_SetSpecialDays_Params(dlmsOf(ctx), &days);
  if (!KEL_FAILED(r)) r = writeStrict(ctx, specialDaysObject());
  if (KEL_FAILED(r)) return r;

  // An activation time more than kActivateAtOnceSeconds ahead of the meter clock is written as
  // attribute 10; a null, empty or nearer time activates at once. With the clock at 12:00:00, a
  // time of 12:00:30 activates now and 12:02:00 is scheduled.
  if (activationTime != nullptr && Kel_Utils_IsEmptyDate(activationTime) == 0) {
    int64_t ahead = 0;
    Kel_P_DateTime_DiffInSeconds(activationTime, &reference, &ahead);
    if (ahead > kActivateAtOnceSeconds) return writeActivationTime(ctx, *activationTime, true);
  }
  return activateNow(ctx);
}

// One table of a calendar into schedule, with the meter's clock as reference date in *date.
uint32_t readTable(Kel_Spodes_Client* ctx, Kel_DateTime* date, Kel_EnergyShared_ScheduleParams* schedule,
                   uint32_t (*body)(Kel_Spodes_Client*, const Kel_DateTime&, Kel_EnergyShared_ScheduleParams*)) {
  // Common body of the single-table reads. *date is cleared before operate, then holds the meter
  // clock read inside it, which body receives as its reference.
  if (date == nullptr || schedule == nullptr) return KEL_E_INVALID_ARG;
  *date = Kel_DateTime{};
  return operate(ctx, [&]() -> uint32_t {
    uint32_t r = readClock(ctx, date);
    if (KEL_FAILED(r)) return r;
    return body(ctx, *date, schedule);
  });
}

template <Which W>
uint32_t seasonsOf(Kel_Spodes_Client* ctx, const Kel_DateTime&, Kel_EnergyShared_ScheduleParams* schedule) {
  return readSeasons(ctx, W, schedule);
}

// A week read also fills the special days of schedule; a failed week read skips them and returns
// its own code.
template <Which W>
uint32_t weeksOf(Kel_Spodes_Client* ctx, const Kel_DateTime&, Kel_EnergyShared_ScheduleParams* schedule) {
  Kel_Dlms_ActivityCalendar calendar;
  const uint32_t r = readWeeks(ctx, W, calendar, schedule);
  return KEL_FAILED(r) ? r : readSpecialDays(ctx, schedule);
}

// Only the day reader uses the reference date; the other readers ignore it.
template <Which W>
uint32_t daysOf(Kel_Spodes_Client* ctx, const Kel_DateTime& reference, Kel_EnergyShared_ScheduleParams* schedule) {
  Kel_Dlms_ActivityCalendar calendar;
  return readDays(ctx, W, reference, calendar, schedule);
}

uint32_t specialDaysOf(Kel_Spodes_Client* ctx, const Kel_DateTime&, Kel_EnergyShared_ScheduleParams* schedule) {
  return readSpecialDays(ctx, schedule);
}

// Reads one clock attribute strictly and hands the answer to getter.
template <typename Getter>
uint32_t readClockSetting(Kel_Spodes_Client* ctx, uint8_t attribute, Getter&& getter) {
  return operate(ctx, [&]() -> uint32_t {
    const uint32_t r = readStrict(ctx, clockObject(attribute));
    return KEL_FAILED(r) ? r : getter(dlmsOf(ctx));
  });
}

}  // namespace
}  // namespace kel::spodes

using namespace kel::spodes;

extern "C" {

// Reads the active calendar and the special days into schedule, in the order clock, seasons,
// weeks, days, special days. The first failure stops the chain and resets the whole schedule, so
// no partial result is returned.
KEL_API uint32_t Kel_Spodes_Client_ReadTariffSchedule(Kel_Spodes_Client* ctx, Kel_DateTime* activationTime,
                                                      Kel_EnergyShared_ScheduleParams* schedule) {
  if (ctx == nullptr || schedule == nullptr) return KEL_E_INVALID_ARG;
  *schedule = Kel_EnergyShared_ScheduleParams{};
  if (activationTime != nullptr) *activationTime = Kel_DateTime{};
  return operate(ctx, [&]() -> uint32_t {
    Kel_DateTime reference{};
    uint32_t r = readClock(ctx, &reference);
    Kel_Dlms_ActivityCalendar calendar;
    if (!KEL_FAILED(r)) r = readSeasons(ctx, Which::kActive, schedule);
    // The calendar filled here by readWeeks is the same object passed on to readDays.
    if (!KEL_FAILED(r)) r = readWeeks(ctx, Which::kActive, calendar, schedule);
    if (!KEL_FAILED(r)) r = readDays(ctx, Which::kActive, reference, calendar, schedule);
    if (!KEL_FAILED(r)) r = readSpecialDays(ctx, schedule);
    if (KEL_FAILED(r)) *schedule = Kel_EnergyShared_ScheduleParams{};
    return r;
  });
}

KEL_API uint32_t Kel_Spodes_Client_WriteTariffSchedule(Kel_Spodes_Client* ctx, const Kel_DateTime* activationTime,
                                                       const Kel_EnergyShared_ScheduleParams* schedule) {
  if (ctx == nullptr || schedule == nullptr) return KEL_E_INVALID_ARG;
  return operate(ctx, [&]() -> uint32_t { return writeSchedule(ctx, activationTime, *schedule); });
}

KEL_API uint32_t Kel_Spodes_Client_ReadActiveSeasonTariffSchedule(Kel_Spodes_Client* ctx, Kel_DateTime* date,
                                                                  Kel_EnergyShared_ScheduleParams* schedule) {
  return readTable(ctx, date, schedule, seasonsOf<Which::kActive>);
}
KEL_API uint32_t Kel_Spodes_Client_ReadPassiveSeasonTariffSchedule(Kel_Spodes_Client* ctx, Kel_DateTime* date,
                                                                   Kel_EnergyShared_ScheduleParams* schedule) {
  return readTable(ctx, date, schedule, seasonsOf<Which::kPassive>);
}
KEL_API uint32_t Kel_Spodes_Client_ReadActiveWeekTariffSchedule(Kel_Spodes_Client* ctx, Kel_DateTime* date,
                                                                Kel_EnergyShared_ScheduleParams* schedule) {
  return readTable(ctx, date, schedule, weeksOf<Which::kActive>);
}
KEL_API uint32_t Kel_Spodes_Client_ReadPassiveWeekTariffSchedule(Kel_Spodes_Client* ctx, Kel_DateTime* date,
                                                                 Kel_EnergyShared_ScheduleParams* schedule) {
  return readTable(ctx, date, schedule, weeksOf<Which::kPassive>);
}
KEL_API uint32_t Kel_Spodes_Client_ReadActiveDayTariffSchedule(Kel_Spodes_Client* ctx, Kel_DateTime* date,
                                                               Kel_EnergyShared_ScheduleParams* schedule) {
  return readTable(ctx, date, schedule, daysOf<Which::kActive>);
}
KEL_API uint32_t Kel_Spodes_Client_ReadPassiveDayTariffSchedule(Kel_Spodes_Client* ctx, Kel_DateTime* date,
                                                                Kel_EnergyShared_ScheduleParams* schedule) {
  return readTable(ctx, date, schedule, daysOf<Which::kPassive>);
}
KEL_API uint32_t Kel_Spodes_Client_ReadActiveSpecDayTariffSchedule(Kel_Spodes_Client* ctx, Kel_DateTime* date,
                                                                   Kel_EnergyShared_ScheduleParams* schedule) {
  return readTable(ctx, date, schedule, specialDaysOf);
}

// A non-empty time is written strictly. An empty one clears any pending activation, where a
// refusal is not an error.
KEL_API uint32_t Kel_Spodes_Client_WriteActivateTime(Kel_Spodes_Client* ctx, const Kel_DateTime* time) {
  if (ctx == nullptr || time == nullptr) return KEL_E_INVALID_ARG;
  return operate(ctx, [&]() -> uint32_t {
    return writeActivationTime(ctx, *time, Kel_Utils_IsEmptyDate(time) == 0);
  });
}

KEL_API uint32_t Kel_Spodes_Client_ReadActivateTime(Kel_Spodes_Client* ctx, Kel_DateTime* time) {
  if (ctx == nullptr || time == nullptr) return KEL_E_INVALID_ARG;
  *time = Kel_DateTime{};
  return operate(ctx, [&]() -> uint32_t {
    // Attribute 10 is read strictly and decoded into *time, which stays empty on any failure.
    const uint32_t r = readStrict(ctx, calendarObject(kActivationAttribute));
    return KEL_FAILED(r) ? r : Kel_Dlms_Client_GetActivateTime(dlmsOf(ctx), time);
  });
}

// Activates the passive calendar at once through method 1 with integer 0.
KEL_API uint32_t Kel_Spodes_Client_ActivatePassiveCalendar(Kel_Spodes_Client* ctx) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  return operate(ctx, [&]() -> uint32_t { return activateNow(ctx); });
}

KEL_API uint32_t Kel_Spodes_Client_ReadDstTime(Kel_Spodes_Client* ctx, uint8_t* beginHour, uint8_t* beginWeekday,
                                               uint8_t* beginMonth, uint8_t* endHour, uint8_t* endWeekday,
                                               uint8_t* endMonth) {
  if (ctx == nullptr || beginHour == nullptr || beginWeekday == nullptr || beginMonth == nullptr ||
      endHour == nullptr || endWeekday == nullptr || endMonth == nullptr) {
    return KEL_E_INVALID_ARG;
  }
  *beginHour = *beginWeekday = *beginMonth = *endHour = *endWeekday = *endMonth = 0;
  return operate(ctx, [&]() -> uint32_t {
    // Begin and end come from clock attributes 5 and 6, read in turn. A failure stops the rest,
    // and any output not yet decoded stays 0.
    uint32_t r = readStrict(ctx, clockObject(5));
    if (!KEL_FAILED(r)) r = Kel_Dlms_Client_Get_DaylightSavingsBegin(dlmsOf(ctx), beginHour, beginWeekday, beginMonth);
    if (!KEL_FAILED(r)) r = readStrict(ctx, clockObject(6));
    if (!KEL_FAILED(r)) r = Kel_Dlms_Client_Get_DaylightSavingsEnd(dlmsOf(ctx), endHour, endWeekday, endMonth);
    return r;
  });
}

KEL_API uint32_t Kel_Spodes_Client_ReadPermissionDstTime(Kel_Spodes_Client* ctx, uint8_t* enabled) {
  if (ctx == nullptr || enabled == nullptr) return KEL_E_INVALID_ARG;
  *enabled = 0;
  return readClockSetting(ctx, 8, [&](Kel_Dlms_Client* d) { return Kel_Dlms_Client_Get_PermissionDSTTime(d, enabled); });
}

KEL_API uint32_t Kel_Spodes_Client_WritePermissionDstTime(Kel_Spodes_Client* ctx, uint8_t enabled) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  return operate(ctx, [&]() -> uint32_t {
    // Any nonzero enabled writes 1 to clock attribute 8.
    const uint32_t r = Kel_Dlms_Client_SetPermissionDSTTime(dlmsOf(ctx), enabled != 0 ? 1 : 0);
    return KEL_FAILED(r) ? r : writeStrict(ctx, clockObject(8));
  });
}

KEL_API uint32_t Kel_Spodes_Client_ReadStatusSeasons(Kel_Spodes_Client* ctx, uint8_t* status) {
  if (ctx == nullptr || status == nullptr) return KEL_E_INVALID_ARG;
  *status = 0;
  return readClockSetting(ctx, 4, [&](Kel_Dlms_Client* d) { return Kel_Dlms_Client_Get_StatusSeasons(d, status); });
}

KEL_API uint32_t Kel_Spodes_Client_WriteStatusSeasons(Kel_Spodes_Client* ctx, const Kel_DateTime* time,
                                                      uint8_t status) {
  // The empty-date check runs before operate, so an empty time is rejected with no exchange.
  if (ctx == nullptr || time == nullptr || Kel_Utils_IsEmptyDate(time) != 0) return KEL_E_INVALID_ARG;
  return operate(ctx, [&]() -> uint32_t {
    // Status and time are placed together and sent as clock attribute 2, so this also sets the
    // meter's time to *time.
    const uint32_t r = Kel_Dlms_Client_SetStatusSeasons(dlmsOf(ctx), time, status);
    return KEL_FAILED(r) ? r : writeStrict(ctx, clockObject(2));
  });
}

KEL_API uint32_t Kel_Spodes_Client_ReadTimezone(Kel_Spodes_Client* ctx, int16_t* minutes) {
  if (ctx == nullptr || minutes == nullptr) return KEL_E_INVALID_ARG;
  *minutes = 0;
  return readClockSetting(ctx, 3, [&](Kel_Dlms_Client* d) { return Kel_Dlms_Client_Get_Timezone(d, minutes); });
}

KEL_API uint32_t Kel_Spodes_Client_WriteTimezone(Kel_Spodes_Client* ctx, int16_t minutes) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  return operate(ctx, [&]() -> uint32_t {
    // The offset in minutes is placed and written to clock attribute 3.
    const uint32_t r = Kel_Dlms_Client_Set_Timezone(dlmsOf(ctx), minutes);
    return KEL_FAILED(r) ? r : writeStrict(ctx, clockObject(3));
  });
}

KEL_API uint32_t Kel_Spodes_Client_ReadOffsetSummerTime(Kel_Spodes_Client* ctx, int16_t* minutes) {
  if (ctx == nullptr || minutes == nullptr) return KEL_E_INVALID_ARG;
  *minutes = 0;
  // Clock attribute 7 holds the summer-time offset in minutes.
  return readClockSetting(ctx, 7, [&](Kel_Dlms_Client* d) { return Kel_Dlms_Client_Get_OffsetSummerTime(d, minutes); });
}

KEL_API uint32_t Kel_Spodes_Client_ReadClockBase(Kel_Spodes_Client* ctx, uint8_t* clockBase) {
  if (ctx == nullptr || clockBase == nullptr) return KEL_E_INVALID_ARG;
  *clockBase = 0;
  // Clock attribute 9 is decoded into the one-byte clock base.
  return readClockSetting(ctx, 9, [&](Kel_Dlms_Client* d) { return Kel_Dlms_Client_Get_ClockBase(d, clockBase); });
}

KEL_API uint32_t Kel_Spodes_Client_SetOffsetTime(Kel_Spodes_Client* ctx, int16_t seconds) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  return operate(ctx, [&]() -> uint32_t {
    // Clock method 6 takes a signed long of seconds, so one call shifts the clock by between
    // -32768 and 32767 seconds.
    const Number shift(KEL_DLMS_TAG_LONG, seconds);
    return actStrict(ctx, clockObject(6), &shift);
  });
}

KEL_API uint32_t Kel_Spodes_Client_ModeDirectSetTime(Kel_Spodes_Client* ctx, uint16_t mode) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  return operate(ctx, [&]() -> uint32_t {
    // The mode is written as a long-unsigned to the direct set-time object.
    return writeValue(ctx, directSetTimeObject(), Number(KEL_DLMS_TAG_LONG_UNSIGNED, mode).value());
  });
}

KEL_API uint32_t Kel_Spodes_Client_ReadDirectSetTime(Kel_Spodes_Client* ctx, uint16_t* mode) {
  if (ctx == nullptr || mode == nullptr) return KEL_E_INVALID_ARG;
  *mode = 0;
  return operate(ctx, [&]() -> uint32_t {
    uint32_t r = readStrict(ctx, directSetTimeObject());
    double value = 0;
    if (!KEL_FAILED(r)) r = answerNumber(ctx, &value);
    if (KEL_FAILED(r)) return r;
    // An answer outside the uint16_t range, including a negative one, is rejected before the cast.
    if (value < 0 || value > 65535) return KEL_E_BAD_ANSWER;
    *mode = static_cast<uint16_t>(value);
    return KEL_OK;
  });
}

}  // extern "C"
