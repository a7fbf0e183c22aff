/*
 * SPODES meter layer: a SPODES client (kelmora/spodes.h) behind the uniform meter interface of
 * kelmora/meter_interface.h, so that a host reads a SPODES meter through the same operations and records
 * as the maker's own meters.
 *
 * The host creates the client, then a meter object over it with Kel_SpodesMeter_CreateContext, which
 * fills the interface table (words 9 and 11, the additional profile, stay null), calls the operations
 * through the table and finally DisposeContext, which disposes the client as well. Every operation blocks:
 * it takes the channel's named lock for its whole duration (at most the creation record's lock time-out),
 * re-applies the client's line parameters, clears its outputs, runs the client's requests and releases the
 * lock on every path. Inside, the client's own mutex serialises each client call.
 *
 * Results of every operation: KEL_E_INVALID_ARG for a null pointer, a capacity of 0 or a value the
 * operation refuses (nothing locked, nothing sent); KEL_E_TIMEOUT when the lock could not be taken;
 * KEL_STOP_REQUESTED when the host's read callback asked to stop; any client failure unchanged; else
 * KEL_OK.
 *
 * What the SPODES meter reports:
 *   load state      1 output connected, 2 disconnected; a write of 2 disconnects (remote_disconnect), of
 *                   any other non-zero value reconnects (remote_reconnect), of 0 is refused
 *   power limit     the active power limiter 0.0.17.0.0.255: Limit in watts (the threshold times 10^scaler
 *                   of 1.0.1.7.0.255), Period its minimum over-threshold duration in seconds; a duration of
 *                   4294967295 means no limit (Enabled 0, Limit 0, Period 0). A write with Enabled 0 writes
 *                   only that duration.
 *   settings        one setting, type KEL_SPODES_SETTING_DISPLAY: display parameter 1 (kelmora/spodes_display.h)
 *   schedule        the active calendar and special days; a written schedule is activated at the request's
 *                   activation time, or at once
 */
#ifndef KELMORA_SPODES_METER_H
#define KELMORA_SPODES_METER_H

#include "kelmora/spodes.h"
#include "kelmora/meter_interface.h"

KEL_BEGIN_DECLS

/* Lock name prefix of the meter object's own lock channel; the object's address follows in decimal. */
#define KEL_SPODES_METER_LOCK_PREFIX "spodes_lock_"
/* The setting of ReadSettings / WriteSettings: display parameter type 1. */
#define KEL_SPODES_SETTING_DISPLAY 1u

/* SPODES meter object, allocated by the caller, filled by Kel_SpodesMeter_CreateContext. */
typedef struct Kel_SpodesMeter {
  Kel_MeterHead Head; /* common head, first */
} Kel_SpodesMeter;

/* Clears the meter object and the whole table, copies the creation record (Client: a Kel_Spodes_Client
 * already created; LockTimeout 0 = without limit; Options unused), creates the own lock channel
 * "spodes_lock_<address>", selects the client's channel (or the own one when the client has none) and fills
 * the table. Null meter, record, table or client: KEL_E_INVALID_ARG (table left cleared). Does not block. */
KEL_API uint32_t Kel_SpodesMeter_CreateContext(Kel_SpodesMeter* meter, const Kel_MeterCreateParams* createParams,
                                               Kel_MeterInterface* meterInterface);
/* Disposes the client, then deletes the own lock channel. Afterwards operations give KEL_E_INVALID_ARG. */
KEL_API uint32_t Kel_SpodesMeter_DisposeContext(void* meter);

/* The operations, with the argument lists of kelmora/meter_interface.h. meter is word 0 of the table. */
KEL_API uint32_t Kel_SpodesMeter_ReadLogicalDeviceName(void* meter, char* text, uint32_t capacity);
KEL_API uint32_t Kel_SpodesMeter_ReadSerialNumber(void* meter, char* text, uint32_t capacity);
/* Meter clock plus the one-way channel delay in whole seconds. */
KEL_API uint32_t Kel_SpodesMeter_ReadTime(void* meter, Kel_DateTime* dateTime);
/* Sets the meter clock to newTime, corrected by the time the exchange took: by shift_time for a difference
 * of at most 900 s, else by writing the time. */
KEL_API uint32_t Kel_SpodesMeter_WriteTime(void* meter, const Kel_DateTime* newTime);
KEL_API uint32_t Kel_SpodesMeter_ReadPassport(void* meter, Kel_EnergyShared_Passport* passport);
KEL_API uint32_t Kel_SpodesMeter_ReadInstantValues(void* meter, const Kel_EnergyShared_ReadInstantsParams* request,
                                                   Kel_EnergyShared_InstantValues* result);
KEL_API uint32_t Kel_SpodesMeter_ReadInstantEnergy(void* meter, const Kel_EnergyShared_ReadInstantsParams* request,
                                                   Kel_EnergyShared_InstantValues* result);
/* Capture period of the load profile in seconds, as the meter reports it. */
KEL_API uint32_t Kel_SpodesMeter_ReadEnergyLoadPeriod(void* meter, uint32_t* periodSeconds);
KEL_API uint32_t Kel_SpodesMeter_ReadEnergyLoad(void* meter, const Kel_EnergyShared_ReadProfileParams* request,
                                                Kel_EnergyShared_ProfileRecord* records, uint32_t capacity,
                                                uint32_t* written, uint32_t* truncated);
KEL_API uint32_t Kel_SpodesMeter_ReadEnergyDay(void* meter, const Kel_EnergyShared_ReadProfileParams* request,
                                               Kel_EnergyShared_ProfileRecord* records, uint32_t capacity,
                                               uint32_t* written, uint32_t* truncated);
KEL_API uint32_t Kel_SpodesMeter_ReadEnergyMonth(void* meter, const Kel_EnergyShared_ReadProfileParams* request,
                                                 Kel_EnergyShared_ProfileRecord* records, uint32_t capacity,
                                                 uint32_t* written, uint32_t* truncated);
KEL_API uint32_t Kel_SpodesMeter_ReadEvents(void* meter, const Kel_EnergyShared_ReadEventsParams* request,
                                            Kel_EnergyShared_Event* events, uint32_t capacity, uint32_t* written,
                                            uint32_t* truncated);
KEL_API uint32_t Kel_SpodesMeter_ReadLoadState(void* meter, uint32_t* loadState);
KEL_API uint32_t Kel_SpodesMeter_WriteLoadState(void* meter, uint32_t loadState);
KEL_API uint32_t Kel_SpodesMeter_ReadPowerLimit(void* meter, Kel_MeterPowerLimit* limit);
KEL_API uint32_t Kel_SpodesMeter_WritePowerLimit(void* meter, const Kel_MeterPowerLimit* limit);
KEL_API uint32_t Kel_SpodesMeter_ReadTariffSchedule(void* meter, Kel_EnergyShared_ScheduleParams* schedule);
KEL_API uint32_t Kel_SpodesMeter_WriteTariffSchedule(void* meter, const Kel_EnergyShared_ScheduleParams* schedule,
                                                     const Kel_MeterScheduleWriteRequest* request);
KEL_API uint32_t Kel_SpodesMeter_ReadLcdAllValues(void* meter, Kel_EnergyShared_LcdValueList* list);
KEL_API uint32_t Kel_SpodesMeter_ReadLcdActiveValues(void* meter, Kel_EnergyShared_LcdValueList* list);
KEL_API uint32_t Kel_SpodesMeter_WriteLcdActiveValues(void* meter, const Kel_EnergyShared_LcdValueList* list);
/* The display setting (see above); more than one display parameter of type 1, or more than 4 parameters:
 * KEL_E_TOO_BIG. */
KEL_API uint32_t Kel_SpodesMeter_ReadSettings(void* meter, Kel_EnergyShared_SettingsValues* settings);
/* ValuesCount 0 writes nothing; 1 needs Type KEL_SPODES_SETTING_DISPLAY (else KEL_E_NOT_OFFERED) and writes
 * that display parameter with Value cut to an integer; more: KEL_E_INVALID_ARG. */
KEL_API uint32_t Kel_SpodesMeter_WriteSettings(void* meter, const Kel_EnergyShared_SettingsValues* settings);

KEL_END_DECLS

#endif
