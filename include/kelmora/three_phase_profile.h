/*
 * Three-phase profile memory: the load profile (memory 3) and the additional profile (memory 5), two
 * rings of fixed-period energy records 16 bytes apart.
 *
 * Record in the meter (15 bytes read with request 0x06): status (bit 1 = quality of every value), hour,
 * minute, day, month, year - 2000 (BCD), period in minutes, then four little-endian 16-bit counts
 * (active import, active export, reactive import, reactive export; 0xFFFF = not measured).
 * Parameters: start time in time array 0x0A sub-byte 0xFF; last-record block of 9 bytes in memory 2 at
 * 0x00A2 (load) or 0x7901 (additional): last address (LE), unused byte, hour, minute, day, month, year,
 * period.
 *
 * Both profiles share the one profile sub-context of the client: reading the parameters of one replaces
 * those of the other. A walk over a time range (the meter layer's profile reads) reads up to
 * KEL_ZEPHRAN3PHASE_RECORDS_PER_READ consecutive records with one request, as many as the request, the
 * range and the answer time-out at the client's line speed allow; a meter that refuses or shortens such a
 * read is read record by record from then on (RecordsPerRead of the sub-context). Every operation blocks on the meter exchanges and allocates nothing. Result codes:
 * those of the exchanges (kelmora/three_phase.h), KEL_E_INVALID_ARG for null pointers or a sub-context
 * without a client, and KEL_STOP_REQUESTED from the host, passed up unchanged.
 */
#ifndef KELMORA_THREE_PHASE_PROFILE_H
#define KELMORA_THREE_PHASE_PROFILE_H

#include "kelmora/three_phase.h"

KEL_BEGIN_DECLS

#define KEL_ZEPHRAN3PHASE_NO_ADDRESS 0xFFFFFFFFu /* no record / after the last record */
#define KEL_ZEPHRAN3PHASE_PROFILE_STRIDE 16u     /* bytes between two records of a ring */
/* Most records one memory read carries: its byte count is one byte, and 16 records less the last one's
 * unused byte are 255 bytes. */
#define KEL_ZEPHRAN3PHASE_RECORDS_PER_READ 16u

/* One decoded profile record. */
typedef struct Kel_Zephran3Phase_ProfileRecord {
  uint32_t Status;              /* the status byte */
  Kel_DateTime Time;            /* record time, seconds 0 */
  uint8_t PeriodMinutes;
  uint16_t ActiveImport;        /* raw counts; 0xFFFF = not measured */
  uint16_t ActiveExport;
  uint16_t ReactiveImport;
  uint16_t ReactiveExport;
} Kel_Zephran3Phase_ProfileRecord;

/* Profile record time (bytes: hour, minute, day, month, year - 2000 in BCD; years 51..99 are 19xx) with
 * seconds 0. A date that does not exist: KEL_E_BAD_ANSWER with the record empty. Pure. */
KEL_API uint32_t Kel_Zephran3Phase_Utils_ProfileDateTimeFromBuffer(const uint8_t* bytes, Kel_DateTime* dateTime);
/* Event time of 6 BCD bytes: second, minute, hour, day, month, two-digit year (below 51: 20xx). A date
 * that does not exist: KEL_E_BAD_ANSWER with the record empty. Pure. */
KEL_API uint32_t Kel_Zephran3Phase_Utils_EventDateTimeFromBuffer(const uint8_t* bytes, Kel_DateTime* dateTime);

/* Clears the sub-context and stores the client. Null profile: KEL_E_INVALID_ARG. */
KEL_API uint32_t Kel_Zephran3Phase_Profile_CreateContext(Kel_Zephran3Phase_Profile_Context* profile,
                                                        Kel_Zephran3Phase_Client_Context* client);
/* Reads start time, last address, last time and period of the load (or additional) profile into the
 * sub-context. Answers of the wrong length: KEL_E_METER_REFUSED; last address outside the ring:
 * KEL_E_NOT_READY. Undecodable times become 2000-01-01 00:00:00. */
KEL_API uint32_t Kel_Zephran3Phase_Profile_ReadParams(Kel_Zephran3Phase_Profile_Context* profile);
KEL_API uint32_t Kel_Zephran3Phase_Profile_ReadAdditionalProfileParams(Kel_Zephran3Phase_Profile_Context* profile);
/* Address of the record whose period covers `when` (record time < when <= record time + period), the
 * oldest record for a time before it, KEL_ZEPHRAN3PHASE_NO_ADDRESS for a time after the last record or
 * before the parameters were read. Binary search over the ring: O(log n) record reads. */
KEL_API uint32_t Kel_Zephran3Phase_Profile_ReadAddress(Kel_Zephran3Phase_Profile_Context* profile,
                                                      const Kel_DateTime* when, uint32_t* address);
KEL_API uint32_t Kel_Zephran3Phase_Profile_ReadAdditionalProfileAddress(Kel_Zephran3Phase_Profile_Context* profile,
                                                                       const Kel_DateTime* when, uint32_t* address);
/* Reads the record at address into *record and its energies over the period (types 73..76, Wh/varh,
 * quality = status bit 1) into the caller's values array (capacity records, cleared first). A record the
 * meter does not hold yet, or a malformed one, is no failure: record cleared, *count 0. No values when the
 * meter constant is 0. More values than capacity: KEL_E_TOO_BIG. *nextAddress: the following record, or
 * KEL_ZEPHRAN3PHASE_NO_ADDRESS after the last one. */
KEL_API uint32_t Kel_Zephran3Phase_Profile_ReadRecord(Kel_Zephran3Phase_Profile_Context* profile, uint32_t address,
                                                     Kel_Zephran3Phase_ProfileRecord* record,
                                                     Kel_EnergyShared_Value* values, uint16_t capacity,
                                                     uint16_t* count, uint32_t* nextAddress);
KEL_API uint32_t Kel_Zephran3Phase_Profile_ReadAdditionalProfileRecord(Kel_Zephran3Phase_Profile_Context* profile,
                                                                      uint32_t address,
                                                                      Kel_Zephran3Phase_ProfileRecord* record,
                                                                      Kel_EnergyShared_Value* values,
                                                                      uint16_t capacity, uint16_t* count,
                                                                      uint32_t* nextAddress);

/* Client wrappers on the client's profile sub-context. The address wrappers set *address to
 * KEL_ZEPHRAN3PHASE_NO_ADDRESS first; the record wrappers clear the record and values, set *count 0 and
 * *nextAddress KEL_ZEPHRAN3PHASE_NO_ADDRESS first. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadProfileParams(Kel_Zephran3Phase_Client_Context* ctx);
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadAdditionalProfileParams(Kel_Zephran3Phase_Client_Context* ctx);
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadProfileAddress(Kel_Zephran3Phase_Client_Context* ctx,
                                                            const Kel_DateTime* when, uint32_t* address);
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadAdditionalProfileAddress(Kel_Zephran3Phase_Client_Context* ctx,
                                                                      const Kel_DateTime* when,
                                                                      uint32_t* address);
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadProfileRecord(Kel_Zephran3Phase_Client_Context* ctx, uint32_t address,
                                                           Kel_Zephran3Phase_ProfileRecord* record,
                                                           Kel_EnergyShared_Value* values, uint16_t capacity,
                                                           uint16_t* count, uint32_t* nextAddress);
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadAdditionalProfileRecord(Kel_Zephran3Phase_Client_Context* ctx,
                                                                     uint32_t address,
                                                                     Kel_Zephran3Phase_ProfileRecord* record,
                                                                     Kel_EnergyShared_Value* values,
                                                                     uint16_t capacity, uint16_t* count,
                                                                     uint32_t* nextAddress);
/* Restarts the load profile (parameter write 0x00) or the additional profile (0x06) with the two bytes
 * a, b as given by the host. The meter is busy afterwards; callers wait before the next request. Write
 * results of Kel_Zephran3Phase_Application_WriteParameter. */
KEL_API uint32_t Kel_Zephran3Phase_Client_InitProfile(Kel_Zephran3Phase_Client_Context* ctx, uint8_t a, uint8_t b);
KEL_API uint32_t Kel_Zephran3Phase_Client_InitAdditionalProfile(Kel_Zephran3Phase_Client_Context* ctx, uint8_t a,
                                                               uint8_t b);

KEL_END_DECLS

#endif
