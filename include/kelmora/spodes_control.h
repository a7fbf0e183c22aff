/*
 * SPODES relay and limiters: the disconnect control (class 70, 0.0.96.3.10.255), the simple power limit
 * kept in the active power limiter, and the full read and write of every limiter (class 71,
 * 0.0.17.0.E.255), whose actions run scripts of the disconnect script table (0.0.10.0.106.255).
 *
 * Limiters and what they watch (the monitored register gives the scaler of the thresholds):
 *
 *   limiter            logical name           monitored register            threshold written as
 *   ActivePower        0.0.17.0.0.255         1.0.1.7.0.255                 float32 (Write...2: long64)
 *   MaxCurrent         0.0.17.0.1.255         1.0.31.7.0.255 (1.0.11.7.0.255 on a single-phase meter)  float32
 *   MaxVoltage         0.0.17.0.2.255         1.0.32.7.0.255 (1.0.12.7.0.255 on a single-phase meter)  float32
 *   ElectromagneticFields 0.0.17.0.3.255      none                          unsigned
 *   UnbalanceCurrent   0.0.17.0.4.255         none                          long-unsigned (Write...2: double-long-unsigned)
 *   MaxTemperature     0.0.17.0.5.255         0.0.96.9.0.255                integer (Write...2: long)
 *   OpenCover          0.0.17.0.6.255         none                          unsigned
 *   ActiveEnergy T1..T4 0.0.17.0.7..10.255    1.0.1.8.1..4.255              unsigned (Write...2: long64-unsigned)
 *
 * Thresholds cross this interface as physical values (the raw threshold times 10^scaler of the monitored
 * register); a threshold of any numeric type is read with its value. Every operation runs under the
 * client's lock with its completion step, blocks for its exchanges and returns KEL_E_INVALID_ARG (null
 * argument, tariff argument outside 2..5), KEL_E_REFUSED (the meter refused a strict read, a write or an
 * action) or the failures of the DLMS client (KEL_E_CONNECTION, KEL_E_NOT_READY, KEL_STOP_REQUESTED ...).
 */
#ifndef KELMORA_SPODES_CONTROL_H
#define KELMORA_SPODES_CONTROL_H

#include "kelmora/spodes.h"

KEL_BEGIN_DECLS

/* Minimum over-threshold duration that never acts: the power limit is switched off. */
#define KEL_SPODES_LIMIT_DISABLED 4294967295u

/* Everything of one limiter, with the disconnect control's state and mode. */
typedef struct Kel_Spodes_LimiterParams {
  double ThresholdActive;           /* attribute 3, physical value */
  double ThresholdNormal;           /* attribute 4 */
  double ThresholdEmergency;        /* attribute 5 */
  uint8_t Unit;                     /* COSEM unit of the monitored register (0: none) */
  uint32_t MinOverThresholdDuration;  /* attribute 6, seconds */
  uint32_t MinUnderThresholdDuration; /* attribute 7, seconds */
  uint8_t LogicalName[6];           /* attribute 1 */
  Kel_Dlms_CosemObject MonitoredValue; /* attribute 2: class, logical name, attribute (Index) */
  uint16_t EmergencyProfileId;      /* attribute 8 */
  Kel_DateTime EmergencyActivationTime;
  uint32_t EmergencyDuration;
  uint16_t EmergencyGroupIds[11];   /* attribute 9, the first 11 */
  uint16_t EmergencyGroupIdsCount;
  uint8_t OverThresholdScript[6];   /* attribute 11 */
  uint16_t OverThresholdSelector;
  uint8_t UnderThresholdScript[6];
  uint16_t UnderThresholdSelector;
  uint32_t EmergencyProfileActive;  /* attribute 10 */
  uint32_t ControlState;            /* disconnect control attribute 3: 0 disconnected, 1 connected, 2 ready */
  uint32_t ControlMode;             /* disconnect control attribute 4: 0..6 */
} Kel_Spodes_LimiterParams;

/* ---- Relay ------------------------------------------------------------------------------------------ */

/* *state = 1 when the disconnect control's output (attribute 2) is connected, else 0. */
KEL_API uint32_t Kel_Spodes_Client_ReadLoadState(Kel_Spodes_Client* ctx, uint32_t* state);
/* on non-zero: remote_reconnect (method 2); 0: remote_disconnect (method 1). A refusal (for example a
 * transition the control mode forbids): KEL_E_REFUSED. */
KEL_API uint32_t Kel_Spodes_Client_WriteLoadState(Kel_Spodes_Client* ctx, uint32_t on);
/* Control state and control mode (attributes 3 and 4); *available = 0 when either is refused (its output
 * then stays 0). */
KEL_API uint32_t Kel_Spodes_Client_ReadBreakerParams(Kel_Spodes_Client* ctx, uint32_t* available,
                                                     uint32_t* controlState, uint32_t* controlMode);
/* Writes the control mode (attribute 4, enum); ignored is not used. */
KEL_API uint32_t Kel_Spodes_Client_WriteBreakerParams(Kel_Spodes_Client* ctx, uint8_t ignored, uint8_t controlMode);

/* ---- Power limit (the active power limiter 0.0.17.0.0.255) -------------------------------------------- */

/* The active threshold (attribute 3) in watts: the raw value times 10^scaler of 1.0.1.7.0.255. */
KEL_API uint32_t Kel_Spodes_Client_ReadPowerLimit(Kel_Spodes_Client* ctx, double* watts);
/* The minimum over-threshold duration (attribute 6) in seconds; KEL_SPODES_LIMIT_DISABLED: never acts. */
KEL_API uint32_t Kel_Spodes_Client_ReadPowerLimitPeriod(Kel_Spodes_Client* ctx, uint32_t* seconds);
/* Writes the normal threshold (attribute 4) in watts, scaled like the read and encoded with the type
 * the meter reports for it. */
KEL_API uint32_t Kel_Spodes_Client_WritePowerLimit(Kel_Spodes_Client* ctx, double watts);
KEL_API uint32_t Kel_Spodes_Client_WritePowerLimitPeriod(Kel_Spodes_Client* ctx, uint32_t seconds);

/* ---- Limiters ----------------------------------------------------------------------------------------- */

/* Full reads: the monitored register's scaler and unit, attributes 1 to 11 of the limiter, attributes 3
 * and 4 of the disconnect control. A refused attribute leaves its fields 0; a refused threshold also sets
 * *available = 0 (else 1). Transport failures end the read. */
KEL_API uint32_t Kel_Spodes_Client_ReadLimiterActivePower(Kel_Spodes_Client* ctx, Kel_Spodes_LimiterParams* record,
                                                          uint32_t* available);
KEL_API uint32_t Kel_Spodes_Client_ReadLimiterMaxCurrent(Kel_Spodes_Client* ctx, Kel_Spodes_LimiterParams* record,
                                                         uint32_t* available);
KEL_API uint32_t Kel_Spodes_Client_ReadLimiterMaxVoltage(Kel_Spodes_Client* ctx, Kel_Spodes_LimiterParams* record,
                                                         uint32_t* available);
KEL_API uint32_t Kel_Spodes_Client_ReadLimiterElectromagneticFields(Kel_Spodes_Client* ctx,
                                                                    Kel_Spodes_LimiterParams* record,
                                                                    uint32_t* available);
KEL_API uint32_t Kel_Spodes_Client_ReadLimiterUnbalanceCurrent(Kel_Spodes_Client* ctx,
                                                               Kel_Spodes_LimiterParams* record, uint32_t* available);
KEL_API uint32_t Kel_Spodes_Client_ReadLimiterMaxTemperature(Kel_Spodes_Client* ctx, Kel_Spodes_LimiterParams* record,
                                                             uint32_t* available);
KEL_API uint32_t Kel_Spodes_Client_ReadLimiterOpenCover(Kel_Spodes_Client* ctx, Kel_Spodes_LimiterParams* record,
                                                        uint32_t* available);
/* tariff 2..5 selects the active energy limiter of tariffs 1..4. */
KEL_API uint32_t Kel_Spodes_Client_ReadLimiterActiveEnergy(Kel_Spodes_Client* ctx, uint32_t tariff,
                                                           Kel_Spodes_LimiterParams* record, uint32_t* available);
/* The same reads under their short names. */
KEL_API uint32_t Kel_Spodes_Client_ReadElectromagneticFields(Kel_Spodes_Client* ctx, Kel_Spodes_LimiterParams* record,
                                                             uint32_t* available);
KEL_API uint32_t Kel_Spodes_Client_ReadUnbalanceCurrent(Kel_Spodes_Client* ctx, Kel_Spodes_LimiterParams* record,
                                                        uint32_t* available);

/* Writes: ThresholdNormal (divided by 10^scaler of the monitored register, rounded) goes into all three
 * threshold slots with the limiter's threshold type, with the two durations and the two actions. The
 * normal threshold (attribute 4) is written first; when the meter takes it, attributes 6, 7 and 11 follow
 * (ActiveEnergy: 11 only). The first refusal stops with KEL_E_REFUSED. */
KEL_API uint32_t Kel_Spodes_Client_WriteLimiterActivePower(Kel_Spodes_Client* ctx,
                                                           const Kel_Spodes_LimiterParams* record);
KEL_API uint32_t Kel_Spodes_Client_WriteLimiterMaxCurrent(Kel_Spodes_Client* ctx, const Kel_Spodes_LimiterParams* record);
KEL_API uint32_t Kel_Spodes_Client_WriteLimiterMaxVoltage(Kel_Spodes_Client* ctx, const Kel_Spodes_LimiterParams* record);
KEL_API uint32_t Kel_Spodes_Client_WriteLimiterElectromagneticFields(Kel_Spodes_Client* ctx,
                                                                     const Kel_Spodes_LimiterParams* record);
KEL_API uint32_t Kel_Spodes_Client_WriteLimiterUnbalanceCurrent(Kel_Spodes_Client* ctx,
                                                                const Kel_Spodes_LimiterParams* record);
KEL_API uint32_t Kel_Spodes_Client_WriteLimiterMaxTemperature(Kel_Spodes_Client* ctx,
                                                              const Kel_Spodes_LimiterParams* record);
KEL_API uint32_t Kel_Spodes_Client_WriteLimiterOpenCover(Kel_Spodes_Client* ctx, const Kel_Spodes_LimiterParams* record);
KEL_API uint32_t Kel_Spodes_Client_WriteLimiterActiveEnergy(Kel_Spodes_Client* ctx, uint32_t tariff,
                                                            const Kel_Spodes_LimiterParams* record);

/* The variants ending in 2 write other attribute sets with wider threshold types:
 *   ActivePower: threshold long64, attributes 4, 6, 7, 11;  MaxCurrent, MaxVoltage: 6, 7, 11;
 *   ElectromagneticFields, OpenCover: 6, 11;  UnbalanceCurrent: double-long-unsigned, 4, 5, 6, 7, 11;
 *   MaxTemperature: long, 4, 5, 6, 7, 11;  ActiveEnergy: long64-unsigned, 4, 5, 11. */
KEL_API uint32_t Kel_Spodes_Client_WriteLimiterActivePower2(Kel_Spodes_Client* ctx,
                                                            const Kel_Spodes_LimiterParams* record);
KEL_API uint32_t Kel_Spodes_Client_WriteLimiterMaxCurrent2(Kel_Spodes_Client* ctx,
                                                           const Kel_Spodes_LimiterParams* record);
KEL_API uint32_t Kel_Spodes_Client_WriteLimiterMaxVoltage2(Kel_Spodes_Client* ctx,
                                                           const Kel_Spodes_LimiterParams* record);
KEL_API uint32_t Kel_Spodes_Client_WriteLimiterElectromagneticFields2(Kel_Spodes_Client* ctx,
                                                                      const Kel_Spodes_LimiterParams* record);
KEL_API uint32_t Kel_Spodes_Client_WriteLimiterUnbalanceCurrent2(Kel_Spodes_Client* ctx,
                                                                 const Kel_Spodes_LimiterParams* record);
KEL_API uint32_t Kel_Spodes_Client_WriteLimiterMaxTemperature2(Kel_Spodes_Client* ctx,
                                                               const Kel_Spodes_LimiterParams* record);
KEL_API uint32_t Kel_Spodes_Client_WriteLimiterOpenCover2(Kel_Spodes_Client* ctx,
                                                          const Kel_Spodes_LimiterParams* record);
KEL_API uint32_t Kel_Spodes_Client_WriteLimiterActiveEnergy2(Kel_Spodes_Client* ctx, uint32_t tariff,
                                                             const Kel_Spodes_LimiterParams* record);


/* ---- Flat slot functions ------------------------------------------------------------------------------------- */
/* The rules of the flat functions in kelmora/spodes.h: slot 0..255 (else KEL_E_INVALID_ARG), null out-pointers
 * KEL_E_INVALID_ARG before anything is sent, a slot without a SPODES client KEL_E_NOT_READY, otherwise the
 * client operation's result with a success's lower 16 bits cleared; times as whole seconds of the meter's local
 * wall-clock fields (0: no time). */

/* *state = 1 connected, 0 disconnected; a write of 0 disconnects, any other value reconnects. */
KEL_API uint32_t SpodesReadLoadState(int32_t slot, uint32_t* state);
KEL_API uint32_t SpodesWriteLoadState(int32_t slot, uint32_t state);
/* Control state and mode; a meter that refuses either gives KEL_E_REFUSED (the outputs then hold what was
 * read, 0 for the refused one). */
KEL_API uint32_t SpodesReadBreakerParams(int32_t slot, uint32_t* controlState, uint32_t* controlMode);
KEL_API uint32_t SpodesWriteBreakerParams(int32_t slot, uint32_t ignored, uint32_t controlMode);
/* Limiter reads: *available = 1 when every threshold was read. */
KEL_API uint32_t SpodesReadLimiterActivePower(int32_t slot, Kel_Spodes_LimiterParams* record, uint32_t* available);
KEL_API uint32_t SpodesReadLimiterMaxCurrent(int32_t slot, Kel_Spodes_LimiterParams* record, uint32_t* available);
KEL_API uint32_t SpodesReadLimiterMaxVoltage(int32_t slot, Kel_Spodes_LimiterParams* record, uint32_t* available);
KEL_API uint32_t SpodesReadLimiterElectromagneticFields(int32_t slot, Kel_Spodes_LimiterParams* record,
                                                        uint32_t* available);
KEL_API uint32_t SpodesReadLimiterUnbalanceCurrent(int32_t slot, Kel_Spodes_LimiterParams* record,
                                                   uint32_t* available);
KEL_API uint32_t SpodesReadLimiterMaxTemperature(int32_t slot, Kel_Spodes_LimiterParams* record,
                                                 uint32_t* available);
KEL_API uint32_t SpodesReadLimiterOpenCover(int32_t slot, Kel_Spodes_LimiterParams* record, uint32_t* available);
/* tariff 2..5: tariffs 1..4. */
KEL_API uint32_t SpodesReadLimiterActiveEnergy(int32_t slot, uint32_t tariff, Kel_Spodes_LimiterParams* record,
                                               uint32_t* available);
KEL_API uint32_t SpodesWriteLimiterActivePower(int32_t slot, const Kel_Spodes_LimiterParams* record);
KEL_API uint32_t SpodesWriteLimiterMaxCurrent(int32_t slot, const Kel_Spodes_LimiterParams* record);
KEL_API uint32_t SpodesWriteLimiterMaxVoltage(int32_t slot, const Kel_Spodes_LimiterParams* record);
KEL_API uint32_t SpodesWriteLimiterElectromagneticFields(int32_t slot, const Kel_Spodes_LimiterParams* record);
KEL_API uint32_t SpodesWriteLimiterUnbalanceCurrent(int32_t slot, const Kel_Spodes_LimiterParams* record);
KEL_API uint32_t SpodesWriteLimiterMaxTemperature(int32_t slot, const Kel_Spodes_LimiterParams* record);
KEL_API uint32_t SpodesWriteLimiterOpenCover(int32_t slot, const Kel_Spodes_LimiterParams* record);
KEL_API uint32_t SpodesWriteLimiterActiveEnergy(int32_t slot, uint32_t tariff, const Kel_Spodes_LimiterParams* record);
KEL_API uint32_t SpodesWriteLimiterActivePower2(int32_t slot, const Kel_Spodes_LimiterParams* record);
KEL_API uint32_t SpodesWriteLimiterMaxCurrent2(int32_t slot, const Kel_Spodes_LimiterParams* record);
KEL_API uint32_t SpodesWriteLimiterMaxVoltage2(int32_t slot, const Kel_Spodes_LimiterParams* record);
KEL_API uint32_t SpodesWriteLimiterElectromagneticFields2(int32_t slot, const Kel_Spodes_LimiterParams* record);
KEL_API uint32_t SpodesWriteLimiterUnbalanceCurrent2(int32_t slot, const Kel_Spodes_LimiterParams* record);
KEL_API uint32_t SpodesWriteLimiterMaxTemperature2(int32_t slot, const Kel_Spodes_LimiterParams* record);
KEL_API uint32_t SpodesWriteLimiterOpenCover2(int32_t slot, const Kel_Spodes_LimiterParams* record);
KEL_API uint32_t SpodesWriteLimiterActiveEnergy2(int32_t slot, uint32_t tariff, const Kel_Spodes_LimiterParams* record);

KEL_END_DECLS

#endif
