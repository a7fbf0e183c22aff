/*
 * Three-phase meter layer and the three-phase flat functions that return shared records.
 *
 * The meter layer (Kel_Zephran3PhaseMeter_) puts a three-phase client behind the uniform meter interface
 * of kelmora/meter_interface.h: the host creates the client, then a meter object over it with
 * Kel_Zephran3PhaseMeter_CreateContext, which fills all 27 words of the interface table, and calls the
 * operations through the table. Every operation blocks: it takes the channel's named lock for its whole
 * duration (at most the creation record's lock time-out), re-applies the client's line parameters, clears
 * its outputs, runs the client's requests and releases the lock on every path. Nothing allocates.
 *
 * Results of every operation: KEL_E_INVALID_ARG for a null pointer, a capacity of 0 or an impossible
 * value (nothing locked, nothing sent); KEL_E_TIMEOUT when the lock could not be taken; KEL_STOP_REQUESTED
 * when the host's read callback asked to stop; any client failure unchanged; else KEL_OK.
 *
 * The flat functions (Zephran...) find the slot's three-phase client (slot 0..255; any other index gives
 * KEL_E_INVALID_ARG before anything is sent) and run one operation through a temporary meter object on the
 * call's own stack, created with the flat lock time-out KEL_FLAT_LOCK_TIMEOUT_MS (kelmora/flat.h) and option
 * word 0 and always disposed again. They return failures whole and successes with the low 16 bits cleared.
 */
#ifndef KELMORA_THREE_PHASE_METER_H
#define KELMORA_THREE_PHASE_METER_H

#include "kelmora/three_phase.h"
#include "kelmora/meter_interface.h"
#include "kelmora/energy_events.h"
#include "kelmora/energy_schedule.h"

KEL_BEGIN_DECLS

/* Value records of the meter object's scratch area (instant reads). */
#define KEL_ZEPHRAN3PHASE_METER_SCRATCH_VALUES 60u
/* Journal numbers 1..47 index the cached date ranges; index 0 is not used. */
#define KEL_ZEPHRAN3PHASE_METER_JOURNALS 48u
/* Lock name prefix of the meter object's own lock channel; the object's address follows in decimal. */
#define KEL_ZEPHRAN3PHASE_METER_LOCK_PREFIX "zephran_3phase_lock_"

/* Setting types of ReadSettings / WriteSettings. */
#define KEL_ZEPHRAN3PHASE_SETTING_DISPLAY_PERIOD 1u

/* Three-phase meter object. Allocated by the caller (it is large: keep it off small stacks), filled by
 * Kel_Zephran3PhaseMeter_CreateContext. Lives as long as its client. */
typedef struct Kel_Zephran3PhaseMeter {
  Kel_MeterHead Head;                                                  /* common head, first */
  Kel_EnergyShared_Value Values[KEL_ZEPHRAN3PHASE_METER_SCRATCH_VALUES]; /* scratch of the instant reads */
  Kel_EnergyShared_DateRange JournalRanges[KEL_ZEPHRAN3PHASE_METER_JOURNALS]; /* dates seen at the last
                                                                        read of journal n (n = 1..47) */
} Kel_Zephran3PhaseMeter;

/* Clears the meter object and the whole table, copies the creation record (Client: a
 * Kel_Zephran3Phase_Client_Context; LockTimeout 0 = without limit; Options non-zero skips journals 32 to
 * 47 in ReadEvents), creates the own lock channel "zephran_3phase_lock_<address>", selects the client's
 * channel (or the own one when the client has none) and fills words 0 to 26 of the table. Null meter,
 * record, table or client: KEL_E_INVALID_ARG (table left cleared); a failure to attach the lock is
 * returned. Does not block. */
KEL_API uint32_t Kel_Zephran3PhaseMeter_CreateContext(Kel_Zephran3PhaseMeter* meter,
                                                      const Kel_MeterCreateParams* createParams,
                                                      Kel_MeterInterface* meterInterface);
/* Deletes the own lock channel (the client is not disposed: it has no dispose). Afterwards operations
 * give KEL_E_INVALID_ARG. Does not lock. */
KEL_API uint32_t Kel_Zephran3PhaseMeter_DisposeContext(void* meter);

/* The operations, with the argument lists of kelmora/meter_interface.h. meter is word 0 of the table. */

/* "KEL" + manufacture month (2 digits) + manufacture year modulo 100 (2 digits) + serial number, cut to
 * the caller's capacity (zero-terminated). */
KEL_API uint32_t Kel_Zephran3PhaseMeter_ReadLogicalDeviceName(void* meter, char* text, uint32_t capacity);
/* The 8-digit serial number into the caller's text (capacity at least 9, else KEL_E_TOO_BIG). */
KEL_API uint32_t Kel_Zephran3PhaseMeter_ReadSerialNumber(void* meter, char* text, uint32_t capacity);
/* Meter clock plus the one-way channel delay in whole seconds. */
KEL_API uint32_t Kel_Zephran3PhaseMeter_ReadTime(void* meter, Kel_DateTime* dateTime);
/* Sets the meter clock to newTime (corrected by the time the exchange took); when the clock went back by
 * at least one load-profile period the load profile is restarted. */
KEL_API uint32_t Kel_Zephran3PhaseMeter_WriteTime(void* meter, const Kel_DateTime* newTime);
/* Serial number and manufacture date, model designation, metrology version "a.b.c", communication
 * version "a.b", parameters: 1 and 2 the transformer ratios, 3 and 4 the floating features 3 and 4. */
KEL_API uint32_t Kel_Zephran3PhaseMeter_ReadPassport(void* meter, Kel_EnergyShared_Passport* passport);
/* Instant values of type 73 and above that the request lists (all for count 0; more than 68 types:
 * KEL_E_INVALID_ARG), then the items 203 load state, 204 meter state word, 205 power limit (kW),
 * 206 power limit period, 213 display period; sorted by type. More than 69 values: KEL_E_TOO_BIG. */
KEL_API uint32_t Kel_Zephran3PhaseMeter_ReadInstantValues(void* meter, const Kel_EnergyShared_ReadInstantsParams* request,
                                                          Kel_EnergyShared_InstantValues* result);
/* Current energy registers (types 1 to 72) that the request lists, sorted. */
KEL_API uint32_t Kel_Zephran3PhaseMeter_ReadInstantEnergy(void* meter, const Kel_EnergyShared_ReadInstantsParams* request,
                                                          Kel_EnergyShared_InstantValues* result);
/* Capture period of the load / additional profile in seconds. */
KEL_API uint32_t Kel_Zephran3PhaseMeter_ReadEnergyLoadPeriod(void* meter, uint32_t* periodSeconds);
KEL_API uint32_t Kel_Zephran3PhaseMeter_ReadEnergyAdditionalProfilePeriod(void* meter, uint32_t* periodSeconds);
/* Profile records in [StartTime, EndTime] (empty bound: open) into the caller's array; truncated = 1 when
 * the array filled first. */
KEL_API uint32_t Kel_Zephran3PhaseMeter_ReadEnergyLoad(void* meter, const Kel_EnergyShared_ReadProfileParams* request,
                                                       Kel_EnergyShared_ProfileRecord* records, uint32_t capacity,
                                                       uint32_t* written, uint32_t* truncated);
KEL_API uint32_t Kel_Zephran3PhaseMeter_ReadEnergyAdditionalProfile(void* meter,
                                                                    const Kel_EnergyShared_ReadProfileParams* request,
                                                                    Kel_EnergyShared_ProfileRecord* records,
                                                                    uint32_t capacity, uint32_t* written,
                                                                    uint32_t* truncated);
/* Daily energy at 00:00 of each day of the range within the meter's last four months, oldest first. */
KEL_API uint32_t Kel_Zephran3PhaseMeter_ReadEnergyDay(void* meter, const Kel_EnergyShared_ReadProfileParams* request,
                                                      Kel_EnergyShared_ProfileRecord* records, uint32_t capacity,
                                                      uint32_t* written, uint32_t* truncated);
/* Monthly energy on the 1st of each of the meter's last twelve months within the range, oldest first. */
KEL_API uint32_t Kel_Zephran3PhaseMeter_ReadEnergyMonth(void* meter, const Kel_EnergyShared_ReadProfileParams* request,
                                                        Kel_EnergyShared_ProfileRecord* records, uint32_t capacity,
                                                        uint32_t* written, uint32_t* truncated);
/* Events of journals 1 to 47 in the request's time range (JournalType 0: all), sorted by time. */
KEL_API uint32_t Kel_Zephran3PhaseMeter_ReadEvents(void* meter, const Kel_EnergyShared_ReadEventsParams* request,
                                                   Kel_EnergyShared_Event* events, uint32_t capacity,
                                                   uint32_t* written, uint32_t* truncated);
/* 1 when the load is switched on, 2 when it is off. */
KEL_API uint32_t Kel_Zephran3PhaseMeter_ReadLoadState(void* meter, uint32_t* loadState);
/* 2 switches the load off, any other non-zero value on; 0: KEL_E_INVALID_ARG. */
KEL_API uint32_t Kel_Zephran3PhaseMeter_WriteLoadState(void* meter, uint32_t loadState);
/* Enabled 1 with Limit (kW) and Period only when the meter's limit flag is set; else all 0. */
KEL_API uint32_t Kel_Zephran3PhaseMeter_ReadPowerLimit(void* meter, Kel_MeterPowerLimit* limit);
/* Enabled: writes Limit, Period (at most 65535) and enables the limit; else only disables it. */
KEL_API uint32_t Kel_Zephran3PhaseMeter_WritePowerLimit(void* meter, const Kel_MeterPowerLimit* limit);
/* The meter's tariff table and special days as a shared schedule, and back. */
KEL_API uint32_t Kel_Zephran3PhaseMeter_ReadTariffSchedule(void* meter, Kel_EnergyShared_ScheduleParams* schedule);
KEL_API uint32_t Kel_Zephran3PhaseMeter_WriteTariffSchedule(void* meter, const Kel_EnergyShared_ScheduleParams* schedule,
                                                            const Kel_MeterScheduleWriteRequest* request);
/* Every display item the meter's variant can show. */
KEL_API uint32_t Kel_Zephran3PhaseMeter_ReadLcdAllValues(void* meter, Kel_EnergyShared_LcdValueList* list);
/* The items the display cycles through (main list A, then the auxiliary list), and back. */
KEL_API uint32_t Kel_Zephran3PhaseMeter_ReadLcdActiveValues(void* meter, Kel_EnergyShared_LcdValueList* list);
KEL_API uint32_t Kel_Zephran3PhaseMeter_WriteLcdActiveValues(void* meter, const Kel_EnergyShared_LcdValueList* list);
/* Setting 1 (KEL_ZEPHRAN3PHASE_SETTING_DISPLAY_PERIOD): the display period in seconds. WriteSettings:
 * ValuesCount 0 writes nothing, above 1 gives KEL_E_INVALID_ARG, another Type KEL_E_NOT_OFFERED; the value
 * is clamped to 0..255. */
KEL_API uint32_t Kel_Zephran3PhaseMeter_ReadSettings(void* meter, Kel_EnergyShared_SettingsValues* settings);
KEL_API uint32_t Kel_Zephran3PhaseMeter_WriteSettings(void* meter, const Kel_EnergyShared_SettingsValues* settings);

/* Meter state word of a list of error numbers: 1 or 48 set 0x40; 2, 5, 9..39, 41, 42 set 0x20; 3 sets
 * 0x80; 4 sets 0x02; 6 sets 0x04. Null word, or null errors with count > 0: KEL_E_INVALID_ARG. Pure. */
KEL_API uint32_t Kel_Zephran3Phase_Utils_GetMeterState(const uint8_t* errors, uint16_t count, uint32_t* word);

/* ---- Flat functions by slot that return shared records ------------------------------------------ */
/* Times given as seconds become the request {StartTime = start, EndTime = end, microseconds 0}; records and
 * events go into the caller's array of capacity entries, *count of them filled, *truncated = 1 when the
 * array filled first. Each holds the slot's channel lock for the whole operation, waiting at most
 * KEL_FLAT_LOCK_TIMEOUT_MS (kelmora/flat.h). */

/* Kel_Zephran3PhaseMeter_ReadPassport through the slot's temporary meter object, into *passport. */
KEL_API uint32_t ZephranReadPassport(int32_t slot, Kel_EnergyShared_Passport* passport);
/* Kel_Zephran3PhaseMeter_ReadEnergyDay over [start, end]. */
KEL_API uint32_t ZephranReadEnergyDay(int32_t slot, int64_t start, int64_t end, Kel_EnergyShared_ProfileRecord* records,
                                      uint32_t capacity, uint32_t* count, uint32_t* truncated);
/* Kel_Zephran3PhaseMeter_ReadEnergyMonth over [start, end]. */
KEL_API uint32_t ZephranReadEnergyMonth(int32_t slot, int64_t start, int64_t end,
                                        Kel_EnergyShared_ProfileRecord* records, uint32_t capacity, uint32_t* count,
                                        uint32_t* truncated);
/* Polls of a profile start before it gives up. */
#define KEL_ZEPHRAN3PHASE_PROFILE_INIT_POLLS 600u
/* Starts the load profile (parameter write 0x00 with the bytes startByte and wait, each 0..255, else
 * KEL_E_INVALID_ARG before anything is sent); with wait non-zero then polls the meter every 500 ms until its
 * busy value 4 clears, at most KEL_ZEPHRAN3PHASE_PROFILE_INIT_POLLS times (then KEL_E_TIMEOUT), all under the
 * channel lock. */
KEL_API uint32_t ZephranInitLoadProfile(int32_t slot, uint32_t startByte, uint32_t wait);
/* The same for the additional profile (parameter write 0x06, busy value 8). */
KEL_API uint32_t ZephranInitAdditionalProfile(int32_t slot, uint32_t startByte, uint32_t wait);
/* Capture period of the load profile, or of the additional profile, in seconds. */
KEL_API uint32_t ZephranReadEnergyLoadPeriod(int32_t slot, uint32_t* period);
KEL_API uint32_t ZephranReadEnergyAdditionalProfilePeriod(int32_t slot, uint32_t* period);
/* The load (or additional) profile's parameters: ring size in bytes, start time, last record address and
 * time, period in minutes. All five pointers required. */
KEL_API uint32_t ZephranReadEnergyLoadLastEntry(int32_t slot, uint32_t* memorySize, Kel_DateTime* startTime,
                                                uint32_t* lastAddress, Kel_DateTime* lastTime, uint32_t* period);
KEL_API uint32_t ZephranReadEnergyAdditionalProfileLastEntry(int32_t slot, uint32_t* memorySize,
                                                             Kel_DateTime* startTime, uint32_t* lastAddress,
                                                             Kel_DateTime* lastTime, uint32_t* period);
/* Kel_Zephran3PhaseMeter_ReadEnergyLoad, or ReadEnergyAdditionalProfile, over [start, end]. */
KEL_API uint32_t ZephranReadEnergyLoad(int32_t slot, int64_t start, int64_t end, Kel_EnergyShared_ProfileRecord* records,
                                       uint32_t capacity, uint32_t* count, uint32_t* truncated);
KEL_API uint32_t ZephranReadEnergyAdditionalProfile(int32_t slot, int64_t start, int64_t end,
                                                    Kel_EnergyShared_ProfileRecord* records, uint32_t capacity,
                                                    uint32_t* count, uint32_t* truncated);
/* Kel_Zephran3PhaseMeter_ReadEvents; the events request is passed by value, last. */
KEL_API uint32_t ZephranReadEvents(int32_t slot, Kel_EnergyShared_Event* events, uint32_t capacity, uint32_t* count,
                                   uint32_t* truncated, Kel_EnergyShared_ReadEventsParams request);
/* Kel_Zephran3PhaseMeter_ReadTariffSchedule into *schedule. */
KEL_API uint32_t ZephranReadTariffSchedule(int32_t slot, Kel_EnergyShared_ScheduleParams* schedule);
/* Kel_Zephran3PhaseMeter_WriteTariffSchedule; writeRequest may be null (no activation time). */
KEL_API uint32_t ZephranWriteTariffSchedule(int32_t slot, const Kel_EnergyShared_ScheduleParams* schedule,
                                            const Kel_MeterScheduleWriteRequest* writeRequest);
/* Clears the meter's special days. */
KEL_API uint32_t ZephranClearSpecialDays(int32_t slot);

KEL_END_DECLS

#endif
