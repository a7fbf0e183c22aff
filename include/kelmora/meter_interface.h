/*
 * Uniform meter interface: one table of meter operations over the shared records, filled in by each
 * family's meter layer (Kel_Zephran3PhaseMeter_, Kel_Zephran1PhaseMeter_, Kel_SpodesMeter_), so that a
 * host can read and configure any meter without knowing its protocol.
 *
 * The host creates the family's protocol client, then the family's meter object over it with
 * <Family>Meter_CreateContext(meter, createParams, interface), calls operations through the table with
 * Meter as first argument, and finally calls DisposeContext through the table.
 *
 * Every operation except DisposeContext blocks: it takes the channel's lock (waiting at most the
 * creation record's lock time-out; a thread that holds the lock already enters again), re-applies the client's line parameters, clears its outputs, runs the
 * client's requests and releases the lock before returning. Results: KEL_E_INVALID_ARG for a null pointer
 * or a capacity of 0, KEL_E_TIMEOUT when the lock could not be taken (nothing sent), KEL_STOP_REQUESTED
 * when the host's read callback asked to stop, any failure of the client unchanged, else KEL_OK.
 * Profile and event reads that fill the caller's array set the truncated flag to 1 and succeed.
 */
#ifndef KELMORA_METER_INTERFACE_H
#define KELMORA_METER_INTERFACE_H

#include "kelmora/result.h"
#include "kelmora/foundation.h"
#include "kelmora/channels.h"
#include "kelmora/energy_values.h"
#include "kelmora/energy_events.h"
#include "kelmora/energy_schedule.h"

KEL_BEGIN_DECLS

/* A lock time-out of 0 in the creation record is replaced by this value: wait practically without limit. */
#define KEL_METER_LOCK_TIMEOUT_UNLIMITED 4294967295u

/* Number of pointer-sized words in Kel_MeterInterface. */
#define KEL_METER_INTERFACE_WORDS 27u

/* Size of the own lock name buffer in the meter head ("zephran_3phase_lock_4294967295" and a terminator fit). */
#define KEL_METER_LOCK_NAME_SIZE 32u

/* Meter creation record, owned by the caller and copied by CreateContext. */
typedef struct Kel_MeterCreateParams {
  void* Client;         /* the family's protocol client context; must not be null */
  uint32_t LockTimeout; /* milliseconds to wait for the channel lock; 0 = KEL_METER_LOCK_TIMEOUT_UNLIMITED */
  uint32_t Options;     /* family-specific option word (three-phase: non-zero skips journals 32 to 47) */
} Kel_MeterCreateParams;

/* Common head: the first fields of every family's meter object. Filled by the family's CreateContext. */
typedef struct Kel_MeterHead {
  Kel_MeterCreateParams Params;       /* copy of the creation record, lock time-out after the 0 replacement */
  Kel_SerialChannel OwnLockChannel;   /* lock-only channel named after this object; its lock is process-local */
  Kel_SerialChannel* Channel;         /* channel operations lock: the client's, or OwnLockChannel */
  char OwnLockName[KEL_METER_LOCK_NAME_SIZE]; /* text OwnLockChannel.LockName points to */
} Kel_MeterHead;

/* Power limit as the meter reports it. */
typedef struct Kel_MeterPowerLimit {
  uint32_t Enabled; /* 1 when the meter reported a limit in force */
  double Limit;     /* active power limit in the family client's unit (three-phase: kW) */
  uint32_t Period;  /* averaging or hold period as the family client reports it */
} Kel_MeterPowerLimit;

/* Extra parameters of a tariff schedule write. Families whose meters have no activation time ignore it;
 * a null request pointer means the same as an empty activation time. */
typedef struct Kel_MeterScheduleWriteRequest {
  Kel_DateTime ActivationTime; /* when the new schedule takes effect; empty = at once */
} Kel_MeterScheduleWriteRequest;

/* Operation signatures. The first argument is the meter object (word 0 of the table). Buffers and records
 * belong to the caller; outputs are cleared before the meter is asked. */

/* Text outputs (logical device name, serial number): zero-terminated, truncated to capacity bytes. */
typedef uint32_t (*Kel_Meter_ReadTextFn)(void* meter, char* text, uint32_t capacity);
/* ReadTime reports the meter clock plus the one-way channel delay in whole seconds. */
typedef uint32_t (*Kel_Meter_ReadTimeFn)(void* meter, Kel_DateTime* time);
/* Sets the meter clock to *time. */
typedef uint32_t (*Kel_Meter_WriteTimeFn)(void* meter, const Kel_DateTime* time);
/* The meter's passport (serial number, model, versions, parameters) into *passport. */
typedef uint32_t (*Kel_Meter_ReadPassportFn)(void* meter, Kel_EnergyShared_Passport* passport);
/* Instant values: request with the wanted types (count 0 = all the meter offers); at most 69 types. */
typedef uint32_t (*Kel_Meter_ReadInstantsFn)(void* meter, const Kel_EnergyShared_ReadInstantsParams* request,
                                             Kel_EnergyShared_InstantValues* result);
/* Capture period of a profile, in seconds. */
typedef uint32_t (*Kel_Meter_ReadPeriodFn)(void* meter, uint32_t* periodSeconds);
/* Profile reads: records is the caller's array of capacity records (all zeroed first); *written records
 * are filled; *truncated = 1 when the array filled before the meter's records ended. */
typedef uint32_t (*Kel_Meter_ReadProfileFn)(void* meter, const Kel_EnergyShared_ReadProfileParams* request,
                                            Kel_EnergyShared_ProfileRecord* records, uint32_t capacity,
                                            uint32_t* written, uint32_t* truncated);
/* Event reads, with the same array rules as profile reads. */
typedef uint32_t (*Kel_Meter_ReadEventsFn)(void* meter, const Kel_EnergyShared_ReadEventsParams* request,
                                           Kel_EnergyShared_Event* events, uint32_t capacity, uint32_t* written,
                                           uint32_t* truncated);
/* Load relay state into *loadState (each family documents its codes). */
typedef uint32_t (*Kel_Meter_ReadLoadStateFn)(void* meter, uint32_t* loadState);
/* Switches the load relay to loadState. */
typedef uint32_t (*Kel_Meter_WriteLoadStateFn)(void* meter, uint32_t loadState);
/* Power limit as the meter reports it into *limit. */
typedef uint32_t (*Kel_Meter_ReadPowerLimitFn)(void* meter, Kel_MeterPowerLimit* limit);
/* Writes the power limit of *limit. */
typedef uint32_t (*Kel_Meter_WritePowerLimitFn)(void* meter, const Kel_MeterPowerLimit* limit);
/* The meter's tariff schedule into *schedule. */
typedef uint32_t (*Kel_Meter_ReadScheduleFn)(void* meter, Kel_EnergyShared_ScheduleParams* schedule);
/* Writes *schedule; request may be null (no activation time). */
typedef uint32_t (*Kel_Meter_WriteScheduleFn)(void* meter, const Kel_EnergyShared_ScheduleParams* schedule,
                                              const Kel_MeterScheduleWriteRequest* request);
/* A display item list into *list. */
typedef uint32_t (*Kel_Meter_ReadLcdFn)(void* meter, Kel_EnergyShared_LcdValueList* list);
/* Writes the display item list *list. */
typedef uint32_t (*Kel_Meter_WriteLcdFn)(void* meter, const Kel_EnergyShared_LcdValueList* list);
/* Settings: one setting per record (Type, Value, ValuesCount 0 or 1); each family lists its Type codes. */
typedef uint32_t (*Kel_Meter_ReadSettingsFn)(void* meter, Kel_EnergyShared_SettingsValues* settings);
typedef uint32_t (*Kel_Meter_WriteSettingsFn)(void* meter, const Kel_EnergyShared_SettingsValues* settings);
/* Disposes the client (where the family has a dispose) and deletes the own lock channel. Does not lock. */
typedef uint32_t (*Kel_Meter_DisposeFn)(void* meter);

/* The meter interface: 27 pointer-sized words in this order, filled by the family's CreateContext.
 * Words that a family does not offer are null. Owned by the caller; valid while the meter object exists. */
typedef struct Kel_MeterInterface {
  void* Meter;                                                   /* 0 */
  Kel_Meter_ReadTextFn ReadLogicalDeviceName;                    /* 1 */
  Kel_Meter_ReadTextFn ReadSerialNumber;                         /* 2 */
  Kel_Meter_ReadTimeFn ReadTime;                                 /* 3 */
  Kel_Meter_WriteTimeFn WriteTime;                               /* 4 */
  Kel_Meter_ReadPassportFn ReadPassport;                         /* 5 */
  Kel_Meter_ReadInstantsFn ReadInstantValues;                    /* 6 */
  Kel_Meter_ReadInstantsFn ReadInstantEnergy;                    /* 7 */
  Kel_Meter_ReadPeriodFn ReadEnergyLoadPeriod;                   /* 8 */
  Kel_Meter_ReadPeriodFn ReadEnergyAdditionalProfilePeriod;      /* 9, three-phase only */
  Kel_Meter_ReadProfileFn ReadEnergyLoad;                        /* 10 */
  Kel_Meter_ReadProfileFn ReadEnergyAdditionalProfile;           /* 11, three-phase only */
  Kel_Meter_ReadProfileFn ReadEnergyDay;                         /* 12 */
  Kel_Meter_ReadProfileFn ReadEnergyMonth;                       /* 13 */
  Kel_Meter_ReadEventsFn ReadEvents;                             /* 14 */
  Kel_Meter_ReadLoadStateFn ReadLoadState;                       /* 15 */
  Kel_Meter_WriteLoadStateFn WriteLoadState;                     /* 16 */
  Kel_Meter_ReadPowerLimitFn ReadPowerLimit;                     /* 17 */
  Kel_Meter_WritePowerLimitFn WritePowerLimit;                   /* 18 */
  Kel_Meter_ReadScheduleFn ReadTariffSchedule;                   /* 19 */
  Kel_Meter_WriteScheduleFn WriteTariffSchedule;                 /* 20 */
  Kel_Meter_ReadLcdFn ReadLcdAllValues;                          /* 21 */
  Kel_Meter_ReadLcdFn ReadLcdActiveValues;                       /* 22 */
  Kel_Meter_WriteLcdFn WriteLcdActiveValues;                     /* 23 */
  Kel_Meter_ReadSettingsFn ReadSettings;                         /* 24 */
  Kel_Meter_WriteSettingsFn WriteSettings;                       /* 25 */
  Kel_Meter_DisposeFn DisposeContext;                            /* 26 */
} Kel_MeterInterface;

KEL_END_DECLS

#endif
