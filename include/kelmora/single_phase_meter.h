/*
 * Single-phase meter layer: a single-phase client (kelmora/single_phase.h) behind the uniform meter
 * interface of kelmora/meter_interface.h.
 *
 * The host creates the client, then a meter object over it with Kel_Zephran1PhaseMeter_CreateContext,
 * which fills the interface table (words 9 and 11, the additional profile, stay null: these meters have
 * none), and calls the operations through the table. Every operation blocks: it takes the channel's named
 * lock for its whole duration (at most the creation record's lock time-out), re-applies the client's line
 * parameters, clears its outputs, runs the client's requests and releases the lock on every path.
 * Nothing allocates.
 *
 * Results of every operation: KEL_E_INVALID_ARG for a null pointer, a capacity of 0 or an impossible value
 * (nothing locked, nothing sent); KEL_E_TIMEOUT when the lock could not be taken; KEL_STOP_REQUESTED when
 * the host's read callback asked to stop; any client failure unchanged; KEL_E_LINK_FAILED when a write was
 * not answered even after its repeat; else KEL_OK.
 *
 * Display items of the display mode byte (bit: ValueType, TariffRate): 0..3: {1, 1..4}; 4: {1, 0};
 * 5: {79, 0}; 6: {216, 0} time; 7: {215, 0} date. Of the first additional display mode byte: bit 1:
 * {167, 0}, {163, 0}, {178, 0}; bit 2: {25, 0}; bit 6: {205, 0}.
 */
#ifndef KELMORA_SINGLE_PHASE_METER_H
#define KELMORA_SINGLE_PHASE_METER_H

#include "kelmora/single_phase.h"
#include "kelmora/meter_interface.h"
#include "kelmora/energy_events.h"
#include "kelmora/energy_schedule.h"

KEL_BEGIN_DECLS

/* Lock name prefix of the meter object's own lock channel; the object's address follows in decimal. */
#define KEL_ZEPHRAN1PHASE_METER_LOCK_PREFIX "zephran_1phase_lock_"

/* Setting types of ReadSettings / WriteSettings. */
#define KEL_ZEPHRAN1PHASE_SETTING_DISPLAY_DELAY 1u

/* Capture period of the half-hour load profile, in seconds. */
#define KEL_ZEPHRAN1PHASE_LOAD_PERIOD 1800u

/* Single-phase meter object. Allocated by the caller, filled by Kel_Zephran1PhaseMeter_CreateContext.
 * Lives as long as its client. */
typedef struct Kel_Zephran1PhaseMeter {
  Kel_MeterHead Head; /* common head, first */
  uint32_t Extended;  /* 1 when the meter answers the reactive energy command 0x85 */
  uint32_t Probed;    /* 1 once Extended was found out (first instant or monthly energy read) */
} Kel_Zephran1PhaseMeter;

/* Clears the meter object and the whole table, copies the creation record (Client: a
 * Kel_Zephran1Phase_Client_Context; LockTimeout 0 = without limit; Options unused), creates the own lock
 * channel "zephran_1phase_lock_<address>", selects the client's channel and fills the table. Null meter,
 * record, table or client: KEL_E_INVALID_ARG (table left cleared); a failure to attach the lock is
 * returned. Does not block. */
KEL_API uint32_t Kel_Zephran1PhaseMeter_CreateContext(Kel_Zephran1PhaseMeter* meter,
                                                      const Kel_MeterCreateParams* createParams,
                                                      Kel_MeterInterface* meterInterface);
/* Deletes the own lock channel (the client has no dispose). Afterwards operations give KEL_E_INVALID_ARG. */
KEL_API uint32_t Kel_Zephran1PhaseMeter_DisposeContext(void* meter);

/* The operations, with the argument lists of kelmora/meter_interface.h. meter is word 0 of the table. */

/* "KEL" + production month (2 digits) + production year modulo 100 (2 digits) + the 8 serial digits, cut
 * to the caller's capacity. */
KEL_API uint32_t Kel_Zephran1PhaseMeter_ReadLogicalDeviceName(void* meter, char* text, uint32_t capacity);
/* The 8-digit serial number (capacity at least 9, else KEL_E_INVALID_ARG). */
KEL_API uint32_t Kel_Zephran1PhaseMeter_ReadSerialNumber(void* meter, char* text, uint32_t capacity);
/* Meter clock plus the one-way channel delay in whole seconds. */
KEL_API uint32_t Kel_Zephran1PhaseMeter_ReadTime(void* meter, Kel_DateTime* dateTime);
/* Sets the clock to newTime plus the time the clock read took (E ms: E / 2000 + E / 1000 seconds). */
KEL_API uint32_t Kel_Zephran1PhaseMeter_WriteTime(void* meter, const Kel_DateTime* newTime);
/* Serial number, production date, model text, metrology version "a.b.0" from the firmware version,
 * communication version "1.0.0"; no parameters. */
KEL_API uint32_t Kel_Zephran1PhaseMeter_ReadPassport(void* meter, Kel_EnergyShared_Passport* passport);
/* 167 voltage (V), 163 current (A), 79 active power (W), 103 and 127 the parameters 0 and 2b, 171 the
 * parameter 2a, 203 the relay state (0, 1 on, 2 off), 178 frequency (Hz); those the request lists (all
 * for count 0; more than 68 types: KEL_E_INVALID_ARG), sorted. */
KEL_API uint32_t Kel_Zephran1PhaseMeter_ReadInstantValues(void* meter, const Kel_EnergyShared_ReadInstantsParams* request,
                                                          Kel_EnergyShared_InstantValues* result);
/* Type 1 (active import, Wh) and, on extended meters, type 25 (reactive import): the total as tariff 0,
 * then tariffs 1 to 4, sorted. */
KEL_API uint32_t Kel_Zephran1PhaseMeter_ReadInstantEnergy(void* meter, const Kel_EnergyShared_ReadInstantsParams* request,
                                                          Kel_EnergyShared_InstantValues* result);
/* 1800 s, without an exchange. */
KEL_API uint32_t Kel_Zephran1PhaseMeter_ReadEnergyLoadPeriod(void* meter, uint32_t* periodSeconds);
/* Half-hour energy (type 73, Wh) of the last 180 days, one record per valid half-hour dated at its end,
 * within [StartTime, EndTime] and not after the meter's clock, in time order. truncated = 1 only when a
 * further record would have followed. */
KEL_API uint32_t Kel_Zephran1PhaseMeter_ReadEnergyLoad(void* meter, const Kel_EnergyShared_ReadProfileParams* request,
                                                       Kel_EnergyShared_ProfileRecord* records, uint32_t capacity,
                                                       uint32_t* written, uint32_t* truncated);
/* Daily energy snapshots (type 1: total as tariff 0, tariffs 1 to 4) at 00:00 of each of the last 180
 * days with a valid snapshot, within the range, in time order. */
KEL_API uint32_t Kel_Zephran1PhaseMeter_ReadEnergyDay(void* meter, const Kel_EnergyShared_ReadProfileParams* request,
                                                      Kel_EnergyShared_ProfileRecord* records, uint32_t capacity,
                                                      uint32_t* written, uint32_t* truncated);
/* Monthly energy on the 1st at 00:00: the last 12 months with types 1 and 25 on extended meters, the last
 * 48 months with type 1 (valid snapshots only) on others; within the range, in time order. */
KEL_API uint32_t Kel_Zephran1PhaseMeter_ReadEnergyMonth(void* meter, const Kel_EnergyShared_ReadProfileParams* request,
                                                        Kel_EnergyShared_ProfileRecord* records, uint32_t capacity,
                                                        uint32_t* written, uint32_t* truncated);
/* Events of journals 1 to 4 (all sub-journals of 4) in the request's time range, of the requested
 * JournalType (0: all), sorted by time. Journal 5 is not read. */
KEL_API uint32_t Kel_Zephran1PhaseMeter_ReadEvents(void* meter, const Kel_EnergyShared_ReadEventsParams* request,
                                                   Kel_EnergyShared_Event* events, uint32_t capacity,
                                                   uint32_t* written, uint32_t* truncated);
/* Relay state: 1 connected, 2 disconnected, 0 when the meter reports neither. */
KEL_API uint32_t Kel_Zephran1PhaseMeter_ReadLoadState(void* meter, uint32_t* loadState);
/* 2 disconnects, any other non-zero value connects; 0: KEL_E_INVALID_ARG. */
KEL_API uint32_t Kel_Zephran1PhaseMeter_WriteLoadState(void* meter, uint32_t loadState);
/* Enabled 1 with Limit (W) and Period (the mode byte) only when the relay control mode is 0x55. */
KEL_API uint32_t Kel_Zephran1PhaseMeter_ReadPowerLimit(void* meter, Kel_MeterPowerLimit* limit);
/* Enabled: writes Limit (W), Period and enables the limit control; else only disables it. */
KEL_API uint32_t Kel_Zephran1PhaseMeter_WritePowerLimit(void* meter, const Kel_MeterPowerLimit* limit);
/* The meter's tariff tables and holidays as a shared schedule, and back (the write request is not used;
 * see Kel_Zephran1Phase_Client_WriteTariffSchedule for what the meter can hold). */
KEL_API uint32_t Kel_Zephran1PhaseMeter_ReadTariffSchedule(void* meter, Kel_EnergyShared_ScheduleParams* schedule);
KEL_API uint32_t Kel_Zephran1PhaseMeter_WriteTariffSchedule(void* meter, const Kel_EnergyShared_ScheduleParams* schedule,
                                                            const Kel_MeterScheduleWriteRequest* request);
/* Every display item of both mode bytes, without an exchange. */
KEL_API uint32_t Kel_Zephran1PhaseMeter_ReadLcdAllValues(void* meter, Kel_EnergyShared_LcdValueList* list);
/* The items whose bits are set in the display mode and the additional display mode, and back (other
 * items of the list are not shown by these meters and are passed over; more than 100: KEL_E_INVALID_ARG;
 * the additional mode's other bits are kept). */
KEL_API uint32_t Kel_Zephran1PhaseMeter_ReadLcdActiveValues(void* meter, Kel_EnergyShared_LcdValueList* list);
KEL_API uint32_t Kel_Zephran1PhaseMeter_WriteLcdActiveValues(void* meter, const Kel_EnergyShared_LcdValueList* list);
/* Setting 1 (KEL_ZEPHRAN1PHASE_SETTING_DISPLAY_DELAY): the display delay, written to all four delay bytes
 * limited to 4..255. WriteSettings: ValuesCount 0 writes nothing, above 1 gives KEL_E_INVALID_ARG, another
 * Type KEL_E_NOT_OFFERED. */
KEL_API uint32_t Kel_Zephran1PhaseMeter_ReadSettings(void* meter, Kel_EnergyShared_SettingsValues* settings);
KEL_API uint32_t Kel_Zephran1PhaseMeter_WriteSettings(void* meter, const Kel_EnergyShared_SettingsValues* settings);

KEL_END_DECLS

#endif
