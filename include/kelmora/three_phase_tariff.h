/*
 * Three-phase tariff schedule and special days.
 *
 * The meter keeps its switch point table in parameter memory (memory 2): for month m (1..12) and day
 * type d (1..7 Monday..Sunday, 8 holiday) 34 bytes at 0x1000 + (m-1)*272 + (d-1)*34, read and written
 * as two halves of 16 bytes at that address and 17 bytes further. A switch point is two bytes: byte 0
 * bits 0-5 minute, byte 1 bits 0-4 hour and bits 5-7 tariff (1..4); the first point out of range ends
 * the day's list (the written table pads with hour 24). Holidays: a 4-byte mask per month at
 * 0x1D00 + (m-1)*5, bit (k-1)&7 of byte (k-1)/8 for day k.
 *
 * All functions block on the meter exchange; records are the caller's. Memory writes answer with one
 * status byte: no answer data gives KEL_E_LINK_FAILED, a non-zero status KEL_E_NO_FRAME, a longer answer
 * KEL_E_BAD_ANSWER.
 */
#ifndef KELMORA_THREE_PHASE_TARIFF_H
#define KELMORA_THREE_PHASE_TARIFF_H

#include "kelmora/three_phase.h"
#include "kelmora/energy_schedule.h"
#include "kelmora/meter_interface.h"

KEL_BEGIN_DECLS

/* Binds the tariff sub-context to its client. Null pointer: KEL_E_INVALID_ARG. */
KEL_API uint32_t Kel_Zephran3Phase_Tariff_CreateContext(Kel_Zephran3Phase_Tariff_Context* tariff,
                                                       Kel_Zephran3Phase_Client_Context* client);

/* Reads the whole schedule into *schedule (cleared first). A meter in single-tariff state gives the one
 * switch point January, Monday, 00:00, tariff 1 without a memory read. Months are compacted as they are
 * read. Errors: KEL_E_INVALID_ARG, KEL_E_METER_REFUSED (a half or mask of other than 16/4 bytes),
 * schedule record limits (KEL_E_TOO_BIG), exchange failures, KEL_STOP_REQUESTED. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadTariffSchedule(Kel_Zephran3Phase_Client_Context* ctx,
                                                            Kel_EnergyShared_ScheduleParams* schedule);
/* The memory read proper (without the single-tariff check). Errors as above. */
KEL_API uint32_t Kel_Zephran3Phase_Tariff_ReadTariffSchedule(Kel_Zephran3Phase_Tariff_Context* tariff,
                                                            Kel_EnergyShared_ScheduleParams* schedule);

/* Writes a schedule: verification (at most tariff 4, 16 switch points a day), schedule mode (parameter
 * 0x2A: 1 for a single-tariff schedule), the switch point table, the holiday masks. The caller's record
 * is not changed. writeRequest may be null; this meter has no activation time and ignores it.
 * A schedule the meter cannot hold is refused with KEL_E_INVALID_ARG before anything is sent. A failure
 * part-way leaves the meter with what was written so far. Exchange failures, KEL_STOP_REQUESTED. */
KEL_API uint32_t Kel_Zephran3Phase_Client_WriteTariffSchedule(Kel_Zephran3Phase_Client_Context* ctx,
                                                             const Kel_MeterScheduleWriteRequest* writeRequest,
                                                             const Kel_EnergyShared_ScheduleParams* schedule);
KEL_API uint32_t Kel_Zephran3Phase_Tariff_WriteTariffSchedule(Kel_Zephran3Phase_Tariff_Context* tariff,
                                                             const Kel_EnergyShared_ScheduleParams* schedule);
/* Only the switch point table (verified first, no schedule mode, no masks). */
KEL_API uint32_t Kel_Zephran3Phase_Tariff_WriteTariffScheduleOnly(Kel_Zephran3Phase_Tariff_Context* tariff,
                                                                 const Kel_EnergyShared_ScheduleParams* schedule);
/* Only the twelve holiday masks from the schedule's special days (Month 1..12, Day 1..31, else
 * KEL_E_INVALID_ARG before anything is sent). */
KEL_API uint32_t Kel_Zephran3Phase_Tariff_WriteSpecialDaysOnly(Kel_Zephran3Phase_Tariff_Context* tariff,
                                                              const Kel_EnergyShared_ScheduleParams* schedule);

/* Reads only the holiday masks: *schedule is cleared and every holiday becomes a special day
 * {Month, Day, DayId 0}. Errors as Kel_Zephran3Phase_Client_ReadTariffSchedule. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadHolidayTariffSchedule(Kel_Zephran3Phase_Client_Context* ctx,
                                                                   Kel_EnergyShared_ScheduleParams* schedule);

/* Clears the meter's special days: write memory request 0x07 with 0x12, 0x25, 0x87, 0x01, 0x00. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ClearTariffSchedule(Kel_Zephran3Phase_Client_Context* ctx);

/* Write memory request: the request code 0x07 followed by the caller's bytes (1..60, caller's buffer),
 * sent as a raw exchange; the one-byte status is judged as above. */
KEL_API uint32_t Kel_Zephran3Phase_Application_WriteMemory3(Kel_Zephran3Phase_Application_Context* ctx,
                                                           const uint8_t* bytes, uint32_t length);

KEL_END_DECLS

#endif
