/*
 * Shared tariff schedule: seasons select week profiles, week profiles select a day profile for each
 * weekday, day profiles are sets of switch points (from Hour:Minute the ScheduleValue tariff is in
 * force), and special days replace their week's day profile on single dates.
 *
 * Offers the record, its flat byte form, construction from per-month switch points, compaction of
 * equal parts, validation and the lookup of the value in force at a moment. All records are plain
 * fixed-size structures owned by the caller; nothing here blocks, allocates or locks.
 */
#ifndef KELMORA_ENERGY_SCHEDULE_H
#define KELMORA_ENERGY_SCHEDULE_H

#include "kelmora/result.h"
#include "kelmora/foundation.h"

KEL_BEGIN_DECLS

#define KEL_ENERGYSHARED_SCHEDULE_SEASONS_MAX 12
#define KEL_ENERGYSHARED_SCHEDULE_WEEKS_MAX 12
#define KEL_ENERGYSHARED_SCHEDULE_DAYS_MAX 84
#define KEL_ENERGYSHARED_SCHEDULE_SPECIALDAYS_MAX 30

/* A season starts on Month/Day (1..12, 1..31) and uses the week profile WeekId. */
typedef struct Kel_EnergyShared_ScheduleSeason {
  uint8_t Month;
  uint8_t Day;
  uint8_t WeekId;
} Kel_EnergyShared_ScheduleSeason;

/* A week profile: the day profile for Monday (index 0) to Sunday (index 6). */
typedef struct Kel_EnergyShared_ScheduleWeek {
  uint8_t WeekId;
  uint8_t DayIds[7];
} Kel_EnergyShared_ScheduleWeek;

/* A switch point: from Hour:Minute on day profile DayId, ScheduleValue (tariff, 1 upward) is in force. */
typedef struct Kel_EnergyShared_ScheduleDay {
  uint8_t DayId;
  uint8_t Hour;
  uint8_t Minute;
  uint8_t ScheduleValue;
} Kel_EnergyShared_ScheduleDay;

/* A date that uses day profile DayId instead of its week's profile. */
typedef struct Kel_EnergyShared_ScheduleSpecialDay {
  uint8_t Month;
  uint8_t Day;
  uint8_t DayId;
} Kel_EnergyShared_ScheduleSpecialDay;

/* A whole tariff schedule. Identifiers (WeekId, DayId) are positive; 0 means none. */
typedef struct Kel_EnergyShared_ScheduleParams {
  Kel_EnergyShared_ScheduleSeason Seasons[KEL_ENERGYSHARED_SCHEDULE_SEASONS_MAX];
  uint8_t SeasonsCount;
  Kel_EnergyShared_ScheduleWeek Weeks[KEL_ENERGYSHARED_SCHEDULE_WEEKS_MAX];
  uint8_t WeeksCount;
  Kel_EnergyShared_ScheduleDay Days[KEL_ENERGYSHARED_SCHEDULE_DAYS_MAX];
  uint8_t DaysCount;
  Kel_EnergyShared_ScheduleSpecialDay SpecialDays[KEL_ENERGYSHARED_SCHEDULE_SPECIALDAYS_MAX];
  uint8_t SpecialDaysCount;
} Kel_EnergyShared_ScheduleParams;

/* Writes the flat form at *offset and advances it: SeasonsCount, seasons (3 bytes each), WeeksCount,
 * weeks (8), DaysCount, switch points (4), SpecialDaysCount, special days (3); single bytes, no
 * padding. Errors: KEL_E_INVALID_ARG (null pointer), KEL_E_TOO_BIG (a count above its array's capacity), codec
 * failures unchanged (KEL_E_NO_MEMORY when a fixed buffer is too small). */
KEL_API Kel_Result Kel_EnergyShared_Schedule_ScheduleParamsToData(const Kel_EnergyShared_ScheduleParams* schedule,
                                                                  Kel_Memory_Context* memory, uint32_t* offset);

/* Clears *schedule and reads the flat form at *offset, advancing it. Errors: KEL_E_INVALID_ARG (null
 * pointer), KEL_E_TOO_BIG (a count above its array's capacity), codec failures unchanged (truncated
 * input). Never reads past the context's size. */
KEL_API Kel_Result Kel_EnergyShared_Schedule_DataToScheduleParams(Kel_Memory_Context* memory, uint32_t* offset,
                                                                  Kel_EnergyShared_ScheduleParams* schedule);

/* Sets the switch point hour:minute -> value on the day profile used by weekday (0 Monday .. 6 Sunday)
 * of the season that starts on month/1, creating that season, its week and the day profile as
 * needed. Errors: KEL_E_INVALID_ARG (null schedule, month 1..12, weekday 0..6, hour 0..23,
 * minute 0..59 violated), KEL_E_TOO_BIG (an array is full). */
KEL_API Kel_Result Kel_EnergyShared_Schedule_AddValue(uint8_t month, uint8_t weekday, uint8_t hour, uint8_t minute,
                                                      uint8_t value, Kel_EnergyShared_ScheduleParams* schedule);

/* Sets the switch point hour:minute -> value on the special day month/day, creating the special day
 * and its day profile as needed. Errors as Kel_EnergyShared_Schedule_AddValue (day 1..31). */
KEL_API Kel_Result Kel_EnergyShared_Schedule_AddSpecialValue(uint8_t month, uint8_t day, uint8_t hour,
                                                             uint8_t minute, uint8_t value,
                                                             Kel_EnergyShared_ScheduleParams* schedule);

/* Compaction: ShrinkDays, then ShrinkWeeks, then ShrinkSeasons. Errors: KEL_E_INVALID_ARG (null),
 * KEL_E_TOO_BIG (a count above its array's capacity). */
KEL_API Kel_Result Kel_EnergyShared_Schedule_Shrink(Kel_EnergyShared_ScheduleParams* schedule);
/* Removes duplicate switch points and merges day profiles with equal switch-point sequences,
 * renaming references in weeks and special days. Errors as Shrink. */
KEL_API Kel_Result Kel_EnergyShared_Schedule_ShrinkDays(Kel_EnergyShared_ScheduleParams* schedule);
/* Removes duplicate weeks and merges weeks with equal DayIds, renaming references in seasons. */
KEL_API Kel_Result Kel_EnergyShared_Schedule_ShrinkWeeks(Kel_EnergyShared_ScheduleParams* schedule);
/* Sorts the seasons and removes each season using the same week as the season before it. */
KEL_API Kel_Result Kel_EnergyShared_Schedule_ShrinkSeasons(Kel_EnergyShared_ScheduleParams* schedule);

/* Sorts all four lists, installs the default schedule (season 1/1 -> week 1, all days -> day 1,
 * 00:00 -> defaultValue) into an entirely empty schedule, and checks every reference and range;
 * ScheduleValue must be 1..maxValue and no day profile may have more than maxPointsPerDay switch
 * points. Errors: KEL_E_INVALID_ARG (null, or any violation). The schedule is left sorted. */
KEL_API Kel_Result Kel_EnergyShared_Schedule_VerifySchedule(Kel_EnergyShared_ScheduleParams* schedule,
                                                            uint8_t maxValue, uint8_t defaultValue,
                                                            uint8_t maxPointsPerDay);

/* Sorts seasons by (Month, Day), weeks by WeekId, switch points by (DayId, Hour, Minute) and special
 * days by (Month, Day), ascending. Errors: KEL_E_INVALID_ARG (null), KEL_E_TOO_BIG (a count above its
 * array's capacity). Never allocates. */
KEL_API Kel_Result Kel_EnergyShared_SortScheduleParams(Kel_EnergyShared_ScheduleParams* schedule);

/* Standard comparison functions over the element records above. Both null: 0; null a: positive; null
 * b: negative. The singular names are the same functions. */
KEL_API int Kel_EnergyShared_Schedule_SeasonsCompare(const void* a, const void* b);
KEL_API int Kel_EnergyShared_Schedule_WeeksCompare(const void* a, const void* b);
KEL_API int Kel_EnergyShared_Schedule_DaysCompare(const void* a, const void* b);
KEL_API int Kel_EnergyShared_Schedule_SpecialDaysCompare(const void* a, const void* b);
KEL_API int Kel_EnergyShared_Schedule_SeasonCompare(const void* a, const void* b);
KEL_API int Kel_EnergyShared_Schedule_WeekCompare(const void* a, const void* b);
KEL_API int Kel_EnergyShared_Schedule_DayCompare(const void* a, const void* b);
KEL_API int Kel_EnergyShared_Schedule_SpecialCompare(const void* a, const void* b);

/* Season in force on month/day: the one with the latest start not after the date, the first season
 * for a date before every start; *season points into the schedule, null without seasons.
 * Errors: KEL_E_INVALID_ARG (null pointer, month 1..12 or day 1..31 violated). */
KEL_API Kel_Result Kel_EnergyShared_Schedule_GetSeason(const Kel_EnergyShared_ScheduleParams* schedule,
                                                       uint8_t month, uint8_t day,
                                                       const Kel_EnergyShared_ScheduleSeason** season);

/* First week with weekId, or null. Errors: KEL_E_INVALID_ARG (null pointer). */
KEL_API Kel_Result Kel_EnergyShared_Schedule_GetWeek(const Kel_EnergyShared_ScheduleParams* schedule,
                                                     uint8_t weekId, const Kel_EnergyShared_ScheduleWeek** week);

/* Switch point of dayId in force at hour:minute (the latest not after it, else the first of the day
 * profile), or null when the profile has none. Errors: KEL_E_INVALID_ARG (null pointer, hour 0..23
 * or minute 0..59 violated). */
KEL_API Kel_Result Kel_EnergyShared_Schedule_GetDay(const Kel_EnergyShared_ScheduleParams* schedule,
                                                    uint8_t dayId, uint8_t hour, uint8_t minute,
                                                    const Kel_EnergyShared_ScheduleDay** point);

/* Switch point in force on month/day, weekday (0 Monday .. 6 Sunday), hour:minute, through season,
 * week and day profile; special days are not consulted. A missing step gives null with success.
 * Errors: KEL_E_INVALID_ARG (null pointer or an argument out of range). */
KEL_API Kel_Result Kel_EnergyShared_Schedule_GetValue(const Kel_EnergyShared_ScheduleParams* schedule,
                                                      uint8_t month, uint8_t day, uint8_t weekday, uint8_t hour,
                                                      uint8_t minute, const Kel_EnergyShared_ScheduleDay** point);

/* Largest DayId among the switch points, 0 when there are none or for a null schedule. Plain number. */
KEL_API uint8_t Kel_EnergyShared_Schedule_GetDayIdMax(const Kel_EnergyShared_ScheduleParams* schedule);

/* Largest ScheduleValue among the switch points into *max (0 when none). Errors: KEL_E_INVALID_ARG. */
KEL_API Kel_Result Kel_EnergyShared_Schedule_GetScheduleMaxValue(const Kel_EnergyShared_ScheduleParams* schedule,
                                                                 uint8_t* max);

KEL_END_DECLS

#endif
