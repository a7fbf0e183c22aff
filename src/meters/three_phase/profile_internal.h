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

// Reads one record; *present is false for an address the meter holds no record at, a short answer or an
// undecodable time (record cleared). Exchange failures and the host's stop are returned.
uint32_t readProfileRecord(Kel_Zephran3Phase_Profile_Context* profile, const ProfileKind& kind, uint32_t address,
                           Kel_Zephran3Phase_ProfileRecord* record, bool* present);

// The date-time rounded down to a multiple of periodMinutes since its midnight, seconds dropped.
Kel_DateTime roundDate(const Kel_DateTime& t, uint32_t periodMinutes);

uint32_t readParams(Kel_Zephran3Phase_Profile_Context* profile, const ProfileKind& kind);
uint32_t readAddress(Kel_Zephran3Phase_Profile_Context* profile, const ProfileKind& kind, const Kel_DateTime& when,
                     uint32_t* address);
uint32_t readRecordValues(Kel_Zephran3Phase_Profile_Context* profile, const ProfileKind& kind, uint32_t address,
                          Kel_Zephran3Phase_ProfileRecord* record, Kel_EnergyShared_Value* values,
                          uint16_t capacity, uint16_t* count, uint32_t* nextAddress);

}  // namespace kel::meters::three_phase
