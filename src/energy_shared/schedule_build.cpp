// Tariff schedule construction from per-month switch points, compaction of equal parts and validation.
//
// The builders give every (month, weekday) its own season, week and day profile; compaction then merges
// day profiles with equal switch points, weeks with equal day profiles and consecutive seasons with the
// same week, so a schedule read month by month from a meter ends up as small as the meter's own.
#include <algorithm>
#include <cstring>

#include "energy_shared/schedule_internal.h"
#include "kelmora/energy_schedule.h"

namespace kel::energy_shared {
namespace {

template <typename Item>
void removeAt(Item* items, uint8_t& count, uint32_t index) {
  // Shifts the items after index down by one. index must be below count. For example, removing
  // index 1 of 5 moves 3 items.
  std::memmove(&items[index], &items[index + 1], (count - index - 1) * sizeof(Item));
  --count;
  // Zeroes the freed slot so that entries past the count always stay zero.
  std::memset(&items[count], 0, sizeof(Item));
}

Kel_EnergyShared_ScheduleDay* findPoint(Kel_EnergyShared_ScheduleParams& s, uint8_t dayId, uint8_t hour,
                                        uint8_t minute) {
  // Exact match on (DayId, Hour, Minute). The count is not clamped here, and callers check the
  // counts before calling.
  for (uint32_t i = 0; i < s.DaysCount; ++i) {
    Kel_EnergyShared_ScheduleDay& d = s.Days[i];
    if (d.DayId == dayId && d.Hour == hour && d.Minute == minute) return &d;
  }
  return nullptr;
}

Kel_Result setPoint(Kel_EnergyShared_ScheduleParams& s, uint8_t dayId, uint8_t hour, uint8_t minute, uint8_t value) {
  // A point already at that time has its value overwritten, so adding the same time twice keeps
  // one point.
  if (Kel_EnergyShared_ScheduleDay* existing = findPoint(s, dayId, hour, minute)) {
    existing->ScheduleValue = value;
    return KEL_OK;
  }
  if (s.DaysCount >= KEL_ENERGYSHARED_SCHEDULE_DAYS_MAX) return KEL_E_TOO_BIG;
  // New points are appended unsorted. The Shrink and Verify functions sort them before relying on
  // order.
  s.Days[s.DaysCount++] = Kel_EnergyShared_ScheduleDay{dayId, hour, minute, value};
  return KEL_OK;
}

// A fresh identifier one above the largest in use; 255 in use leaves none.
bool nextId(uint8_t max, uint8_t& id) {
  // For example, max 0 gives 1, and max 254 gives 255.
  if (max == 0xFF) return false;
  id = static_cast<uint8_t>(max + 1);
  return true;
}

// All four fields must match, so only exact duplicate points are treated as equal.
bool sameDay(const Kel_EnergyShared_ScheduleDay& a, const Kel_EnergyShared_ScheduleDay& b) {
  return a.DayId == b.DayId && a.Hour == b.Hour && a.Minute == b.Minute && a.ScheduleValue == b.ScheduleValue;
}

// First index and length of the switch points of dayId; the points must be sorted by DayId.
void profileSpan(const Kel_EnergyShared_ScheduleParams& s, uint8_t dayId, uint32_t& first, uint32_t& length) {
  first = 0;
  length = 0;
  // Counts every point of dayId. first + length covers them only when they are contiguous, as
  // after sorting with DaysCompare. If there are no points, first stays 0 and length stays 0.
  for (uint32_t i = 0; i < s.DaysCount; ++i) {
    if (s.Days[i].DayId != dayId) continue;
    if (length == 0) first = i;
    ++length;
  }
}

bool sameProfile(const Kel_EnergyShared_ScheduleParams& s, uint8_t a, uint8_t b) {
  uint32_t firstA = 0, lengthA = 0, firstB = 0, lengthB = 0;
  profileSpan(s, a, firstA, lengthA);
  profileSpan(s, b, firstB, lengthB);
  // Profiles with different numbers of points differ. Otherwise the k-th points are compared
  // pairwise by time and value, ignoring DayId.
  if (lengthA != lengthB) return false;
  for (uint32_t k = 0; k < lengthA; ++k) {
    const Kel_EnergyShared_ScheduleDay& x = s.Days[firstA + k];
    const Kel_EnergyShared_ScheduleDay& y = s.Days[firstB + k];
    if (x.Hour != y.Hour || x.Minute != y.Minute || x.ScheduleValue != y.ScheduleValue) return false;
  }
  return true;
}

// Repoints every weekday and special day that uses drop to keep, then deletes drop's points. After
// this no reference to drop remains in the schedule.
void mergeDayProfile(Kel_EnergyShared_ScheduleParams& s, uint8_t keep, uint8_t drop) {
  for (uint32_t w = 0; w < s.WeeksCount; ++w) {
    for (uint8_t& id : s.Weeks[w].DayIds) {
      if (id == drop) id = keep;
    }
  }
  for (uint32_t k = 0; k < s.SpecialDaysCount; ++k) {
    if (s.SpecialDays[k].DayId == drop) s.SpecialDays[k].DayId = keep;
  }
  // The index advances only when nothing was removed, because removeAt shifts the next point into
  // slot i.
  for (uint32_t i = 0; i < s.DaysCount;) {
    if (s.Days[i].DayId == drop) {
      removeAt(s.Days, s.DaysCount, i);
    } else {
      ++i;
    }
  }
}

bool hasProfile(const Kel_EnergyShared_ScheduleParams& s, uint8_t dayId) {
  for (uint32_t i = 0; i < s.DaysCount; ++i) {
    if (s.Days[i].DayId == dayId) return true;
  }
  return false;
}

}  // namespace
}  // namespace kel::energy_shared

using namespace kel::energy_shared;

extern "C" {

// Builds one season per month, starting on day 1, with its own week. Each new weekday gets its own
// new profile. For example, on an empty schedule, AddValue(3, 0, 7, 0, 2) creates season {3,1,1},
// week 1 with DayIds[0] = 1, and point {1, 07:00, 2}. A second month gives week 2 and profile 2.
KEL_API Kel_Result Kel_EnergyShared_Schedule_AddValue(uint8_t month, uint8_t weekday, uint8_t hour, uint8_t minute,
                                                      uint8_t value, Kel_EnergyShared_ScheduleParams* schedule) {
  if (schedule == nullptr || month < 1 || month > 12 || weekday > 6 || !validTime(hour, minute)) {
    return KEL_E_INVALID_ARG;
  }
  Kel_EnergyShared_ScheduleParams& s = *schedule;
  if (!scheduleCountsValid(s)) return KEL_E_TOO_BIG;

  // The season that starts exactly on day 1 of this month, wherever it stands in the list.
  const Kel_EnergyShared_ScheduleSeason* season = nullptr;
  for (uint32_t i = 0; i < s.SeasonsCount && season == nullptr; ++i) {
    if (s.Seasons[i].Month == month && s.Seasons[i].Day == 1) season = &s.Seasons[i];
  }
  if (season == nullptr) {
    // A new season gets a WeekId one above the largest week id in use. Seasons are appended
    // unsorted.
    if (s.SeasonsCount >= KEL_ENERGYSHARED_SCHEDULE_SEASONS_MAX) return KEL_E_TOO_BIG;
    uint8_t maxWeek = 0;
    for (uint32_t i = 0; i < s.WeeksCount; ++i) maxWeek = std::max(maxWeek, s.Weeks[i].WeekId);
    uint8_t weekId = 0;
    if (!nextId(maxWeek, weekId)) return KEL_E_TOO_BIG;
    s.Seasons[s.SeasonsCount] = Kel_EnergyShared_ScheduleSeason{month, 1, weekId};
    season = &s.Seasons[s.SeasonsCount++];
  }

  // The season may name a week that does not exist yet, for example one just given a fresh id. In
  // that case an empty week is created below.
  Kel_EnergyShared_ScheduleWeek* week = const_cast<Kel_EnergyShared_ScheduleWeek*>(findWeek(s, season->WeekId));
  if (week == nullptr) {
    if (s.WeeksCount >= KEL_ENERGYSHARED_SCHEDULE_WEEKS_MAX) return KEL_E_TOO_BIG;
    s.Weeks[s.WeeksCount] = Kel_EnergyShared_ScheduleWeek{season->WeekId, {0, 0, 0, 0, 0, 0, 0}};
    week = &s.Weeks[s.WeeksCount++];
  }

  // DayIds of 0 mark a weekday without a profile. The fresh id comes from dayIdMax over all
  // points, so it cannot collide with a special-day profile.
  if (week->DayIds[weekday] == 0) {
    uint8_t dayId = 0;
    if (!nextId(dayIdMax(s), dayId)) return KEL_E_TOO_BIG;
    week->DayIds[weekday] = dayId;
  }
  // When the weekday already has a profile, the point joins it or overwrites the value at the same
  // time.
  return setPoint(s, week->DayIds[weekday], hour, minute, value);
}

// Each special date owns one profile. A date already listed reuses its DayId. A new date gets a
// fresh id, and the date is recorded only after its first point is stored.
KEL_API Kel_Result Kel_EnergyShared_Schedule_AddSpecialValue(uint8_t month, uint8_t day, uint8_t hour,
                                                             uint8_t minute, uint8_t value,
                                                             Kel_EnergyShared_ScheduleParams* schedule) {
  if (schedule == nullptr || !validMonthDay(month, day) || !validTime(hour, minute)) return KEL_E_INVALID_ARG;
  Kel_EnergyShared_ScheduleParams& s = *schedule;
  if (!scheduleCountsValid(s)) return KEL_E_TOO_BIG;

  const Kel_EnergyShared_ScheduleSpecialDay* special = nullptr;
  for (uint32_t i = 0; i < s.SpecialDaysCount && special == nullptr; ++i) {
    if (s.SpecialDays[i].Month == month && s.SpecialDays[i].Day == day) special = &s.SpecialDays[i];
  }
  uint8_t dayId = 0;
  if (special != nullptr) {
    dayId = special->DayId;
  } else {
    // Refuse before touching the switch points, so a full special-day list leaves no orphan profile.
    if (s.SpecialDaysCount >= KEL_ENERGYSHARED_SCHEDULE_SPECIALDAYS_MAX) return KEL_E_TOO_BIG;
    if (!nextId(dayIdMax(s), dayId)) return KEL_E_TOO_BIG;
  }
  const Kel_Result rc = setPoint(s, dayId, hour, minute, value);
  if (KEL_FAILED(rc)) return rc;
  if (special == nullptr) s.SpecialDays[s.SpecialDaysCount++] = Kel_EnergyShared_ScheduleSpecialDay{month, day, dayId};
  return KEL_OK;
}

KEL_API Kel_Result Kel_EnergyShared_Schedule_ShrinkDays(Kel_EnergyShared_ScheduleParams* schedule) {
  if (schedule == nullptr) return KEL_E_INVALID_ARG;
  Kel_EnergyShared_ScheduleParams& s = *schedule;
  if (!scheduleCountsValid(s)) return KEL_E_TOO_BIG;
  // The points must be sorted so that each profile is one contiguous run before sameProfile
  // compares runs.
  std::sort(s.Days, s.Days + s.DaysCount,
            [](const auto& a, const auto& b) { return Kel_EnergyShared_Schedule_DaysCompare(&a, &b) < 0; });
  std::sort(s.SpecialDays, s.SpecialDays + s.SpecialDaysCount, [](const auto& a, const auto& b) {
    return Kel_EnergyShared_Schedule_SpecialDaysCompare(&a, &b) < 0;
  });

  // Identical switch points first, so that profile comparison below sees each profile once.
  for (uint32_t i = 0; i < s.DaysCount; ++i) {
    // After a removal, j is not advanced, because the next point has moved into slot j.
    for (uint32_t j = i + 1; j < s.DaysCount;) {
      if (sameDay(s.Days[i], s.Days[j])) {
        removeAt(s.Days, s.DaysCount, j);
      } else {
        ++j;
      }
    }
  }
  // Then day profiles with equal (Hour, Minute, Value) sequences: the later DayId is renamed to the
  // earlier one everywhere and its points are dropped. Points stay sorted, so the later profile always
  // lies after i.
  for (uint32_t i = 0; i < s.DaysCount; ++i) {
    for (uint32_t j = i + 1; j < s.DaysCount;) {
      // For example, if profiles 1 and 2 both hold {07:00 → 2, 23:00 → 1}, every 2 in the weeks
      // and special days becomes 1 and profile 2's points are removed.
      const uint8_t keep = s.Days[i].DayId;
      const uint8_t drop = s.Days[j].DayId;
      if (drop != keep && sameProfile(s, keep, drop)) {
        mergeDayProfile(s, keep, drop);
        continue;  // index j now holds the point after the dropped profile
      }
      ++j;
    }
  }
  return KEL_OK;
}

// Merges weeks with identical DayIds arrays. This usually happens after ShrinkDays has given equal
// profiles one id. Duplicate entries with the same WeekId are simply removed.
KEL_API Kel_Result Kel_EnergyShared_Schedule_ShrinkWeeks(Kel_EnergyShared_ScheduleParams* schedule) {
  if (schedule == nullptr) return KEL_E_INVALID_ARG;
  Kel_EnergyShared_ScheduleParams& s = *schedule;
  if (!scheduleCountsValid(s)) return KEL_E_TOO_BIG;
  std::sort(s.Weeks, s.Weeks + s.WeeksCount,
            [](const auto& a, const auto& b) { return Kel_EnergyShared_Schedule_WeeksCompare(&a, &b) < 0; });
  for (uint32_t i = 0; i < s.WeeksCount; ++i) {
    for (uint32_t j = i + 1; j < s.WeeksCount;) {
      const Kel_EnergyShared_ScheduleWeek& a = s.Weeks[i];
      const Kel_EnergyShared_ScheduleWeek& b = s.Weeks[j];
      // Compares all seven DayIds byte for byte, in weekday order.
      const bool sameDays = std::memcmp(a.DayIds, b.DayIds, sizeof a.DayIds) == 0;
      if (a.WeekId == b.WeekId && sameDays) {
        removeAt(s.Weeks, s.WeeksCount, j);
        continue;
      }
      if (a.WeekId != b.WeekId && sameDays) {
        const uint8_t keep = a.WeekId;
        const uint8_t drop = b.WeekId;
        // Seasons that use the dropped WeekId are repointed before its week entries are removed,
        // so no season is left naming a missing week.
        for (uint32_t k = 0; k < s.SeasonsCount; ++k) {
          if (s.Seasons[k].WeekId == drop) s.Seasons[k].WeekId = keep;
        }
        // Weeks are sorted, so every week with the later id lies after i.
        for (uint32_t k = i + 1; k < s.WeeksCount;) {
          if (s.Weeks[k].WeekId == drop) {
            removeAt(s.Weeks, s.WeeksCount, k);
          } else {
            ++k;
          }
        }
        // Removals shift the array, so the scan for further matches of week i restarts just after
        // i.
        j = i + 1;
        continue;
      }
      ++j;
    }
  }
  return KEL_OK;
}

// After sorting by start date, a season with the same WeekId as the season before it changes
// nothing that findSeason returns, so it is removed. For example, Mar 1 w1, Apr 1 w1, May 1 w2
// becomes Mar 1 w1, May 1 w2.
KEL_API Kel_Result Kel_EnergyShared_Schedule_ShrinkSeasons(Kel_EnergyShared_ScheduleParams* schedule) {
  if (schedule == nullptr) return KEL_E_INVALID_ARG;
  Kel_EnergyShared_ScheduleParams& s = *schedule;
  if (!scheduleCountsValid(s)) return KEL_E_TOO_BIG;
  std::sort(s.Seasons, s.Seasons + s.SeasonsCount, [](const auto& a, const auto& b) {
    return Kel_EnergyShared_Schedule_SeasonsCompare(&a, &b) < 0;
  });
  for (uint32_t i = 1; i < s.SeasonsCount;) {
    // i is not advanced after a removal, so the new neighbour is compared with the same earlier
    // season.
    if (s.Seasons[i].WeekId == s.Seasons[i - 1].WeekId) {
      removeAt(s.Seasons, s.SeasonsCount, i);
    } else {
      ++i;
    }
  }
  return KEL_OK;
}

// The order matters. Merging profiles first makes the DayIds of weeks equal, and merging weeks
// makes the WeekIds of consecutive seasons equal, which ShrinkSeasons needs. The first failure
// stops the chain.
KEL_API Kel_Result Kel_EnergyShared_Schedule_Shrink(Kel_EnergyShared_ScheduleParams* schedule) {
  Kel_Result rc = Kel_EnergyShared_Schedule_ShrinkDays(schedule);
  if (!KEL_FAILED(rc)) rc = Kel_EnergyShared_Schedule_ShrinkWeeks(schedule);
  if (!KEL_FAILED(rc)) rc = Kel_EnergyShared_Schedule_ShrinkSeasons(schedule);
  return rc;
}

// Sorts the schedule in place even when it then fails the checks. Unlike the other functions,
// counts over the maxima give KEL_E_INVALID_ARG here.
KEL_API Kel_Result Kel_EnergyShared_Schedule_VerifySchedule(Kel_EnergyShared_ScheduleParams* schedule,
                                                            uint8_t maxValue, uint8_t defaultValue,
                                                            uint8_t maxPointsPerDay) {
  if (schedule == nullptr) return KEL_E_INVALID_ARG;
  Kel_EnergyShared_ScheduleParams& s = *schedule;
  if (!scheduleCountsValid(s)) return KEL_E_INVALID_ARG;
  sortSchedule(s);

  // A fully empty schedule becomes the default one season from Jan 1, with one week using profile
  // 1 on all seven days and a single point at 00:00 holding defaultValue. Seasons missing while
  // the other parts are present is rejected.
  if (s.SeasonsCount == 0) {
    if (s.WeeksCount != 0 || s.DaysCount != 0 || s.SpecialDaysCount != 0) return KEL_E_INVALID_ARG;
    s.Seasons[0] = Kel_EnergyShared_ScheduleSeason{1, 1, 1};
    s.SeasonsCount = 1;
    s.Weeks[0] = Kel_EnergyShared_ScheduleWeek{1, {1, 1, 1, 1, 1, 1, 1}};
    s.WeeksCount = 1;
    s.Days[0] = Kel_EnergyShared_ScheduleDay{1, 0, 0, defaultValue};
    s.DaysCount = 1;
  }

  // Reached with seasons present but no weeks, which can only happen when the input itself had
  // seasons and no weeks.
  if (s.WeeksCount == 0) return KEL_E_INVALID_ARG;
  for (uint32_t i = 0; i < s.SeasonsCount; ++i) {
    const Kel_EnergyShared_ScheduleSeason& season = s.Seasons[i];
    if (!validMonthDay(season.Month, season.Day) || season.WeekId == 0 || findWeek(s, season.WeekId) == nullptr) {
      return KEL_E_INVALID_ARG;
    }
  }
  for (uint32_t i = 0; i < s.WeeksCount; ++i) {
    const Kel_EnergyShared_ScheduleWeek& week = s.Weeks[i];
    if (week.WeekId == 0) return KEL_E_INVALID_ARG;
    for (uint8_t id : week.DayIds) {
      // Every weekday of every week must name a profile that has at least one point.
      if (id == 0 || !hasProfile(s, id)) return KEL_E_INVALID_ARG;
    }
  }
  for (uint32_t i = 0; i < s.DaysCount; ++i) {
    const Kel_EnergyShared_ScheduleDay& d = s.Days[i];
    // Values must lie between 1 and maxValue. This also checks the default point, so a
    // defaultValue of 0 or above maxValue fails, and a maxValue of 0 rejects every point.
    if (d.DayId == 0 || d.Hour >= 24 || d.Minute >= 60 || d.ScheduleValue < 1 || d.ScheduleValue > maxValue) {
      return KEL_E_INVALID_ARG;
    }
    uint32_t first = 0, length = 0;
    // The span is recomputed for every point, which costs quadratic time in DaysCount. A
    // maxPointsPerDay of 0 rejects any profile.
    profileSpan(s, d.DayId, first, length);
    if (length > maxPointsPerDay) return KEL_E_INVALID_ARG;
  }
  for (uint32_t i = 0; i < s.SpecialDaysCount; ++i) {
    const Kel_EnergyShared_ScheduleSpecialDay& sd = s.SpecialDays[i];
    // A profile that nothing references is not rejected. Only the references themselves are
    // checked, here and for the weeks.
    if (!validMonthDay(sd.Month, sd.Day) || sd.DayId == 0 || !hasProfile(s, sd.DayId)) return KEL_E_INVALID_ARG;
  }
  return KEL_OK;
}

}  // extern "C"
