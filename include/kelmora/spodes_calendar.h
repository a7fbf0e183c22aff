/*
 * SPODES tariff calendar and the clock settings that belong to tariffing.
 *
 * The meter switches tariffs by its activity calendar (class 20, 0.0.13.0.0.255): seasons select week
 * profiles, week profiles a day profile per weekday, day profiles list switch times that run the tariff
 * script table 0.0.10.0.100.255 with the tariff number as script selector; the special days table (class
 * 11, 0.0.11.0.0.255) overrides single dates. The shared schedule (kelmora/energy_schedule.h) maps onto it:
 *
 *   Seasons[i] = {Month, Day, WeekId}           season i + 1 starting Month/Day, week profile WeekId
 *   Weeks[i] = {WeekId, DayIds[7]}              week profile WeekId (Monday first)
 *   Days[j] = {DayId, Hour, Minute, Value}      action of day profile DayId at Hour:Minute, script
 *                                               0.0.10.0.100.255, selector Value
 *   SpecialDays[k] = {Month, Day, DayId}        special day k + 1 (any year)
 *
 * The meter's clock is the reference date: its year completes season and special-day dates and it names
 * a written (passive) calendar "dd.mm.yy". A schedule is written as the passive calendar and then
 * activated, at once or at the activation time.
 *
 * Every operation runs under the client's lock with its completion step and blocks for its exchanges.
 * Results: KEL_E_INVALID_ARG (null argument, a schedule value out of range, an empty reference date),
 * KEL_E_REFUSED (the meter refused a read, a write or the activation), KEL_E_TOO_BIG (more seasons, weeks,
 * day profiles, actions or special days than the tables hold; a schedule too big to write is refused
 * before anything is written), the DLMS client's failures.
 */
#ifndef KELMORA_SPODES_CALENDAR_H
#define KELMORA_SPODES_CALENDAR_H

#include "kelmora/spodes.h"
#include "kelmora/energy_schedule.h"

KEL_BEGIN_DECLS

/* Reads the active calendar (attributes 3, 4, 5) and the special days into schedule (cleared first).
 * *activationTime (may be null) is set empty. */
KEL_API uint32_t Kel_Spodes_Client_ReadTariffSchedule(Kel_Spodes_Client* ctx, Kel_DateTime* activationTime,
                                                      Kel_EnergyShared_ScheduleParams* schedule);
/* Writes schedule as the passive calendar (name, seasons, weeks, day profiles; attributes 6 to 9) and the
 * special days, then activates it: at *activationTime when it lies more than 60 s after the meter's
 * clock (attribute 10), else at once (activate_passive_calendar). activationTime may be null (at once).
 * Limits: 12 seasons, 12 weeks, 12 day profiles of at most 24 switch points, 30 special days. */
KEL_API uint32_t Kel_Spodes_Client_WriteTariffSchedule(Kel_Spodes_Client* ctx, const Kel_DateTime* activationTime,
                                                       const Kel_EnergyShared_ScheduleParams* schedule);

/* One table of the active or passive calendar into the matching part of schedule (that part and its count
 * are replaced; the rest of the record is left as it was). *date receives the meter's clock, the
 * reference date. Week reads also read the special days (of the one special days table). */
KEL_API uint32_t Kel_Spodes_Client_ReadActiveSeasonTariffSchedule(Kel_Spodes_Client* ctx, Kel_DateTime* date,
                                                                  Kel_EnergyShared_ScheduleParams* schedule);
KEL_API uint32_t Kel_Spodes_Client_ReadPassiveSeasonTariffSchedule(Kel_Spodes_Client* ctx, Kel_DateTime* date,
                                                                   Kel_EnergyShared_ScheduleParams* schedule);
KEL_API uint32_t Kel_Spodes_Client_ReadActiveWeekTariffSchedule(Kel_Spodes_Client* ctx, Kel_DateTime* date,
                                                                Kel_EnergyShared_ScheduleParams* schedule);
KEL_API uint32_t Kel_Spodes_Client_ReadPassiveWeekTariffSchedule(Kel_Spodes_Client* ctx, Kel_DateTime* date,
                                                                 Kel_EnergyShared_ScheduleParams* schedule);
KEL_API uint32_t Kel_Spodes_Client_ReadActiveDayTariffSchedule(Kel_Spodes_Client* ctx, Kel_DateTime* date,
                                                               Kel_EnergyShared_ScheduleParams* schedule);
KEL_API uint32_t Kel_Spodes_Client_ReadPassiveDayTariffSchedule(Kel_Spodes_Client* ctx, Kel_DateTime* date,
                                                                Kel_EnergyShared_ScheduleParams* schedule);
KEL_API uint32_t Kel_Spodes_Client_ReadActiveSpecDayTariffSchedule(Kel_Spodes_Client* ctx, Kel_DateTime* date,
                                                                   Kel_EnergyShared_ScheduleParams* schedule);

/* activate_passive_calendar_time (attribute 10). An empty time cancels a pending activation (a refusal of
 * the cancel is not an error); ReadActivateTime gives the empty time when none is pending. */
KEL_API uint32_t Kel_Spodes_Client_WriteActivateTime(Kel_Spodes_Client* ctx, const Kel_DateTime* time);
KEL_API uint32_t Kel_Spodes_Client_ReadActivateTime(Kel_Spodes_Client* ctx, Kel_DateTime* time);
/* activate_passive_calendar (method 1) now. */
KEL_API uint32_t Kel_Spodes_Client_ActivatePassiveCalendar(Kel_Spodes_Client* ctx);

/* ---- Clock settings (class 8, 0.0.1.0.0.255) ------------------------------------------------------------ */

/* Daylight saving begin (attribute 5) and end (6): hour, day of week, month of each. */
KEL_API uint32_t Kel_Spodes_Client_ReadDstTime(Kel_Spodes_Client* ctx, uint8_t* beginHour, uint8_t* beginWeekday,
                                               uint8_t* beginMonth, uint8_t* endHour, uint8_t* endWeekday,
                                               uint8_t* endMonth);
/* Daylight saving enabled (attribute 8). */
KEL_API uint32_t Kel_Spodes_Client_ReadPermissionDstTime(Kel_Spodes_Client* ctx, uint8_t* enabled);
KEL_API uint32_t Kel_Spodes_Client_WritePermissionDstTime(Kel_Spodes_Client* ctx, uint8_t enabled);
/* The clock status byte (attribute 4). */
KEL_API uint32_t Kel_Spodes_Client_ReadStatusSeasons(Kel_Spodes_Client* ctx, uint8_t* status);
/* Writes the time attribute with *time and the given clock status. */
KEL_API uint32_t Kel_Spodes_Client_WriteStatusSeasons(Kel_Spodes_Client* ctx, const Kel_DateTime* time, uint8_t status);
/* Time zone (attribute 3), minutes (local time + time zone = UTC). */
KEL_API uint32_t Kel_Spodes_Client_ReadTimezone(Kel_Spodes_Client* ctx, int16_t* minutes);
KEL_API uint32_t Kel_Spodes_Client_WriteTimezone(Kel_Spodes_Client* ctx, int16_t minutes);
/* Daylight saving deviation (attribute 7), minutes. */
KEL_API uint32_t Kel_Spodes_Client_ReadOffsetSummerTime(Kel_Spodes_Client* ctx, int16_t* minutes);
/* Clock base (attribute 9). */
KEL_API uint32_t Kel_Spodes_Client_ReadClockBase(Kel_Spodes_Client* ctx, uint8_t* clockBase);
/* shift_time (method 6) by seconds (the meter takes -900..900). */
KEL_API uint32_t Kel_Spodes_Client_SetOffsetTime(Kel_Spodes_Client* ctx, int16_t seconds);

/* Direct time setting mode (maker-specific, 1 / 0.0.129.1.0.255 / 2, long-unsigned). */
KEL_API uint32_t Kel_Spodes_Client_ModeDirectSetTime(Kel_Spodes_Client* ctx, uint16_t mode);
KEL_API uint32_t Kel_Spodes_Client_ReadDirectSetTime(Kel_Spodes_Client* ctx, uint16_t* mode);


/* ---- Flat slot functions ------------------------------------------------------------------------------------- */
/* The rules of the flat functions in kelmora/spodes.h: slot 0..255 (else KEL_E_INVALID_ARG), null out-pointers
 * KEL_E_INVALID_ARG before anything is sent, a slot without a SPODES client KEL_E_NOT_READY, otherwise the
 * client operation's result with a success's lower 16 bits cleared; times as whole seconds of the meter's local
 * wall-clock fields (0: no time). */

/* *activationSeconds is set to 0 (no activation time is read with the active calendar). */
KEL_API uint32_t SpodesReadTariffSchedule(int32_t slot, uint64_t* activationSeconds,
                                          Kel_EnergyShared_ScheduleParams* schedule);
/* activationSeconds 0 activates at once. */
KEL_API uint32_t SpodesWriteTariffSchedule(int32_t slot, uint64_t activationSeconds,
                                           const Kel_EnergyShared_ScheduleParams* schedule);
/* One table each; *seconds receives the meter's clock. */
KEL_API uint32_t SpodesReadActiveSeasonTariffSchedule(int32_t slot, uint64_t* seconds,
                                                      Kel_EnergyShared_ScheduleParams* schedule);
KEL_API uint32_t SpodesReadPassiveSeasonTariffSchedule(int32_t slot, uint64_t* seconds,
                                                       Kel_EnergyShared_ScheduleParams* schedule);
KEL_API uint32_t SpodesReadActiveDayTariffSchedule(int32_t slot, uint64_t* seconds,
                                                   Kel_EnergyShared_ScheduleParams* schedule);
KEL_API uint32_t SpodesReadPassiveDayTariffSchedule(int32_t slot, uint64_t* seconds,
                                                    Kel_EnergyShared_ScheduleParams* schedule);
KEL_API uint32_t SpodesReadActiveWeekTariffSchedule(int32_t slot, uint64_t* seconds,
                                                    Kel_EnergyShared_ScheduleParams* schedule);
KEL_API uint32_t SpodesReadPassiveWeekTariffSchedule(int32_t slot, uint64_t* seconds,
                                                     Kel_EnergyShared_ScheduleParams* schedule);
KEL_API uint32_t SpodesReadActiveSpecialDayTariffSchedule(int32_t slot, uint64_t* seconds,
                                                          Kel_EnergyShared_ScheduleParams* schedule);
/* activate_passive_calendar now, under the client's lock. */
KEL_API uint32_t SpodesActivatePassiveCalendar(int32_t slot);
/* Pending activation time (0: none); writing 0 cancels it. */
KEL_API uint32_t SpodesReadActivateTime(int32_t slot, uint64_t* seconds);
KEL_API uint32_t SpodesWriteActivateTime(int32_t slot, uint64_t seconds);
KEL_API uint32_t SpodesReadDirectSetTime(int32_t slot, uint32_t* mode);
KEL_API uint32_t SpodesWriteDirectSetTime(int32_t slot, uint32_t mode);
KEL_API uint32_t SpodesReadStatusSeasons(int32_t slot, uint8_t* status);
KEL_API uint32_t SpodesReadPermissionDstTime(int32_t slot, uint8_t* enabled);

KEL_END_DECLS

#endif
