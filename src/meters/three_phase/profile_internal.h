// Profile memory internals shared by the profile and journal files of the three-phase layer.
#pragma once

#include <cstdint>

#include "kelmora/three_phase_profile.h"

namespace kel::meters::three_phase {

// The two profile rings differ only in their memory number and the address of their parameters.
struct ProfileKind {
  uint8_t memory;          // 3 load profile, 5 additional profile
  uint32_t paramsAddress;  // last-record block in memory 2
};
extern const ProfileKind kLoadProfile;
extern const ProfileKind kAdditionalProfile;

// BCD time fields to a record; KEL_E_BAD_ANSWER (record empty) for non-BCD bytes or a date that does
// not exist. Two-digit years below 51 are 20xx.
uint32_t decodeTime(uint8_t second, uint8_t minute, uint8_t hour, uint8_t day, uint8_t month, uint8_t year,
                    Kel_DateTime* t);

// Decodes the first 15 bytes of a ring slot; false (record cleared) when they hold no record time.
bool decodeProfileRecord(const uint8_t* bytes, Kel_Zephran3Phase_ProfileRecord* record);

// Reads one record; *present is false for an address the meter holds no record at, a short answer or an
// undecodable time (record cleared). Exchange failures and the host's stop are returned.
uint32_t readProfileRecord(Kel_Zephran3Phase_Profile_Context* profile, const ProfileKind& kind, uint32_t address,
                           Kel_Zephran3Phase_ProfileRecord* record, bool* present);

// What came of a read of several consecutive records.
enum class BlockOutcome : uint8_t {
  kRecords,   // *decodedCount records are decoded: all of them, or only the first (absent) after a status
              // answer "no record there"
  kRefused,   // the meter refused the read, or answered fewer (or more) bytes than asked for
  kNoAnswer,  // no valid answer (silence, no frame, a failing channel)
};

// Reads `records` (1 to 16) consecutive records from `address` with one memory read without link
// recovery; decoded[i] and present[i] for i below *decodedCount as readProfileRecord gives them when
// *outcome is kRecords. Only the host's stop (and an impossible count) is returned: every other failure
// is an outcome.
uint32_t readRecordBlock(Kel_Zephran3Phase_Profile_Context* profile, const ProfileKind& kind, uint32_t address,
                         uint32_t records, Kel_Zephran3Phase_ProfileRecord* decoded, bool* present,
                         uint32_t* decodedCount, BlockOutcome* outcome);

// The address of the record after the one at `address`; KEL_ZEPHRAN3PHASE_NO_ADDRESS after the newest.
uint32_t nextRecordAddress(const Kel_Zephran3Phase_Profile_Context* profile, uint32_t address);

// Appends the energies of a present record (types 73 to 76, quality = status bit 1) to values; nothing
// for an absent record or a meter constant of 0. KEL_E_TOO_BIG when capacity is reached.
uint32_t recordValues(const Kel_Zephran3Phase_Profile_Context* profile, const Kel_Zephran3Phase_ProfileRecord& record,
                      bool present, Kel_EnergyShared_Value* values, uint16_t capacity, uint16_t* count);

// The date-time rounded down to a multiple of periodMinutes since its midnight, seconds dropped.
Kel_DateTime roundDate(const Kel_DateTime& t, uint32_t periodMinutes);

uint32_t readParams(Kel_Zephran3Phase_Profile_Context* profile, const ProfileKind& kind);
uint32_t readAddress(Kel_Zephran3Phase_Profile_Context* profile, const ProfileKind& kind, const Kel_DateTime& when,
                     uint32_t* address);
uint32_t readRecordValues(Kel_Zephran3Phase_Profile_Context* profile, const ProfileKind& kind, uint32_t address,
                          Kel_Zephran3Phase_ProfileRecord* record, Kel_EnergyShared_Value* values,
                          uint16_t capacity, uint16_t* count, uint32_t* nextAddress);

}  // namespace kel::meters::three_phase
