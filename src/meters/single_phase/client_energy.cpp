// Single-phase client, energies: the registers of tariffs 1 to 4, the monthly registers, the day and
// month snapshots and the half-hour power profile (both with their own checks), and the maxima.
//
// Snapshot answer (0x37, day or month): 4 energy fields of 4 BCD bytes (0.01 kWh), 4 further bytes, then
// the frame CRC register over those 20 bytes, high byte first; then 2 bytes the meter defines.
// Power profile answer (0x37, block b of the day): for each half-hour i = 0..7 of the block
//   value low, value high, check high, check low
// where the check is the frame CRC register over {b * 8 + i, BCD day, BCD month, BCD year, low, high}.
#include <cstring>

#include "meters/single_phase/frame.h"
#include "meters/single_phase/internal.h"

using namespace kel::meters::single_phase;

namespace {

// One command serves the day snapshot, the month snapshot and the power-profile blocks. The first
// request byte selects which: 0x00 for a day, 0x01 for a month, 16 + block for the profile.
constexpr uint8_t kSnapshot = 0x37;
// 25 = one leading byte, 20 data bytes, 2 check bytes and the 2 meter-defined bytes.
constexpr uint32_t kSnapshotLength = 25;
// 33 = one leading byte plus 8 half-hours of 4 bytes each.
constexpr uint32_t kBlockLength = 33;

// Decodes the four 4-byte fields into a local array and copies them only when all four succeed, so
// one bad field leaves energies untouched.
bool decodeEnergies(const uint8_t* fields, uint32_t energies[4]) {
  uint32_t e[4];
  for (int i = 0; i < 4; ++i) {
    if (!energyField(fields + 4 * i, &e[i])) return false;
  }
  std::memcpy(energies, e, sizeof e);
  return true;
}

// Shared by ReadEnergy and ReadEnergyMonth12. The 17-byte answer is a leading byte and four 4-byte
// energy fields; a field that energyField rejects becomes KEL_E_INVALID_ARG.
uint32_t readEnergyRecord(Kel_Zephran1Phase_Client_Context* context, uint8_t command, const uint8_t* request,
                          uint32_t requestLength, Kel_Zephran1Phase_Energy* energy) {
  const uint8_t* d = nullptr;
  const uint32_t r = readExact(context, command, request, requestLength, 17, KEL_E_BAD_ANSWER, &d);
  if (r != KEL_OK) return r;
  return decodeEnergies(d + 1, energy->Energies) ? KEL_OK : KEL_E_INVALID_ARG;
}

// year, month and day are only copied into the result, because the request bytes already carry the
// date.
uint32_t readSnapshot(Kel_Zephran1Phase_Client_Context* context, const uint8_t request[4], uint8_t year, uint8_t month,
                      uint8_t day, Kel_Zephran1Phase_EnergySnapshot* snapshot) {
  const uint8_t* d = nullptr;
  const uint32_t r = readExact(context, kSnapshot, request, 4, kSnapshotLength, KEL_E_BAD_ANSWER, &d);
  if (r != KEL_OK) return r;
  Kel_Zephran1Phase_EnergySnapshot s{};
  s.Year = year;
  s.Month = month;
  s.Day = day;
  // A check mismatch is not an error. The call still returns KEL_OK, with Valid 0 and zero
  // energies, so callers must test Valid. Only a matching check over an undecodable field fails.
  const uint16_t check = frameCrc(d + 1, 20);
  if (d[21] == static_cast<uint8_t>(check >> 8) && d[22] == static_cast<uint8_t>(check & 0xFFu)) {
    if (!decodeEnergies(d + 1, s.Energies)) return KEL_E_INVALID_ARG;
    s.Valid = 1;
  }
  *snapshot = s;
  return KEL_OK;
}

// Writes day, month and year in that order as BCD and stops at the first value toBcd rejects. The
// callers range-check the date first and do not test the result.
bool bcdDate(uint8_t year, uint8_t month, uint8_t day, uint8_t out[3]) {
  return toBcd(day, &out[0]) && toBcd(month, &out[1]) && toBcd(year, &out[2]);
}

// Decodes the two BCD bytes that follow the leading answer byte. Both values are zeroed first, so
// any failure returns zeros.
uint32_t readPayloadPair(Kel_Zephran1Phase_Client_Context* context, uint8_t command, uint8_t values[2]) {
  if (context == nullptr || values == nullptr) return KEL_E_INVALID_ARG;
  values[0] = values[1] = 0;
  const uint8_t* d = nullptr;
  const uint32_t r = readExact(context, command, nullptr, 0, 3, KEL_E_BAD_ANSWER, &d);
  if (r != KEL_OK) return r;
  uint8_t a = 0, b = 0;
  if (!bcdByte(d[1], &a) || !bcdByte(d[2], &b)) return KEL_E_INVALID_ARG;
  values[0] = a;
  values[1] = b;
  return KEL_OK;
}

}  // namespace

extern "C" {

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadEnergy(Kel_Zephran1Phase_Client_Context* context, uint8_t code,
                                                    Kel_Zephran1Phase_Energy* energy) {
  if (context == nullptr || energy == nullptr) return KEL_E_INVALID_ARG;
  std::memset(energy, 0, sizeof *energy);
  // code is both the value being validated and the command byte that is sent.
  if (code != KEL_ZEPHRAN1PHASE_ENERGY_ACTIVE && code != KEL_ZEPHRAN1PHASE_ENERGY_REACTIVE) return KEL_E_INVALID_ARG;
  return readEnergyRecord(context, code, nullptr, 0, energy);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadEnergyMonth12(Kel_Zephran1Phase_Client_Context* context, uint8_t month,
                                                           uint8_t code, Kel_Zephran1Phase_Energy* energy) {
  if (context == nullptr || energy == nullptr) return KEL_E_INVALID_ARG;
  std::memset(energy, 0, sizeof *energy);
  if (code != KEL_ZEPHRAN1PHASE_MONTH_ACTIVE && code != KEL_ZEPHRAN1PHASE_MONTH_REACTIVE) return KEL_E_INVALID_ARG;
  // Months 0 to 11 are accepted, and 15 besides them.
  if (month > 11 && month != 15) return KEL_E_INVALID_ARG;
  return readEnergyRecord(context, code, &month, 1, energy);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadEnergyMonth48(Kel_Zephran1Phase_Client_Context* context, uint8_t year,
                                                           uint8_t month, Kel_Zephran1Phase_EnergySnapshot* snapshot) {
  if (context == nullptr || snapshot == nullptr) return KEL_E_INVALID_ARG;
  std::memset(snapshot, 0, sizeof *snapshot);
  if (year > 99 || month < 1 || month > 12) return KEL_E_INVALID_ARG;
  // The month request is 0x01, a fixed day byte 0x01, then BCD month and year; month 3, year 24
  // gives {0x01, 0x01, 0x03, 0x24}. The snapshot's Day is set to 1.
  uint8_t request[4] = {0x01, 0x01, 0, 0};
  toBcd(month, &request[2]);
  toBcd(year, &request[3]);
  return readSnapshot(context, request, year, month, 1, snapshot);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadEnergyDay48(Kel_Zephran1Phase_Client_Context* context, uint8_t year,
                                                         uint8_t month, uint8_t day,
                                                         Kel_Zephran1Phase_EnergySnapshot* snapshot) {
  if (context == nullptr || snapshot == nullptr) return KEL_E_INVALID_ARG;
  std::memset(snapshot, 0, sizeof *snapshot);
  if (year > 99 || month < 1 || month > 12 || day < 1 || day > 31) return KEL_E_INVALID_ARG;
  // The day request is 0x00 followed by BCD day, month and year; day 5, month 1, year 24 gives
  // {0x00, 0x05, 0x01, 0x24}.
  uint8_t request[4] = {0x00, 0, 0, 0};
  bcdDate(year, month, day, request + 1);
  return readSnapshot(context, request, year, month, day, snapshot);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadPowerUnit48(Kel_Zephran1Phase_Client_Context* context, uint8_t year,
                                                         uint8_t month, uint8_t day, uint8_t hour, uint8_t minute,
                                                         Kel_Zephran1Phase_PowerBlock* block) {
  if (context == nullptr || block == nullptr) return KEL_E_INVALID_ARG;
  std::memset(block, 0, sizeof *block);
  if (year > 99 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59) {
    return KEL_E_INVALID_ARG;
  }
  // The block comes from minutes since midnight divided by 240. For 13:45 that is 825 / 240 = 3,
  // so the request byte is 19 and FirstHour is 12; the minutes only pick the block.
  const uint8_t number = static_cast<uint8_t>((hour * 60u + minute) / 240u);  // six blocks of four hours
  uint8_t request[4] = {static_cast<uint8_t>(16u + number), 0, 0, 0};
  bcdDate(year, month, day, request + 1);
  const uint8_t* d = nullptr;
  const uint32_t r = readExact(context, kSnapshot, request, 4, kBlockLength, KEL_E_BAD_ANSWER, &d);
  if (r != KEL_OK) return r;
  block->Year = year;
  block->Month = month;
  block->Day = day;
  block->FirstHour = static_cast<uint8_t>(number * 4u);
  for (uint32_t i = 0; i < 8; ++i) {
    const uint8_t* group = d + 1 + 4 * i;
    // The check index counts half-hours across the day (block 3, half-hour 2 gives 26) and is
    // followed by the BCD date bytes from the request and the two raw value bytes.
    const uint8_t checked[6] = {static_cast<uint8_t>(number * 8u + i), request[1], request[2], request[3],
                                group[0], group[1]};
    const uint16_t check = frameCrc(checked, sizeof checked);
    // A half-hour with a wrong check keeps Valid 0 and Value 0 while the others still decode, so a
    // block can come back partly valid.
    if (group[2] != static_cast<uint8_t>(check >> 8) || group[3] != static_cast<uint8_t>(check & 0xFFu)) continue;
    block->HalfHours[i].Valid = 1;
    // The value is low byte first, then times 4: bytes 0x10, 0x02 give 0x0210 = 528, stored as
    // 2112.
    block->HalfHours[i].Value = (static_cast<uint32_t>(group[1]) * 256u + group[0]) * 4u;
  }
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadMaximum(Kel_Zephran1Phase_Client_Context* context, uint8_t index,
                                                     Kel_Zephran1Phase_Maximum* maximum) {
  if (context == nullptr || maximum == nullptr) return KEL_E_INVALID_ARG;
  std::memset(maximum, 0, sizeof *maximum);
  // Indices 0 to 2. The 17-byte answer is a leading byte and two 8-byte groups, each holding 2 BCD
  // bytes of power followed by hour, minute, second, day, month and year in BCD.
  if (index > 2) return KEL_E_INVALID_ARG;
  const uint8_t* d = nullptr;
  const uint32_t r = readExact(context, 0x33, &index, 1, 17, KEL_E_BAD_ANSWER, &d);
  if (r != KEL_OK) return r;
  Kel_Zephran1Phase_Maximum m{};
  m.Index = index;
  for (int g = 0; g < 2; ++g) {
    const uint8_t* b = d + 1 + 8 * g;
    uint32_t power = 0;
    uint8_t f[6];
    if (!bcdNumber(b, 2, &power)) return KEL_E_INVALID_ARG;
    for (int i = 0; i < 6; ++i) {
      if (!bcdByte(b[2 + i], &f[i])) return KEL_E_INVALID_ARG;
    }
    // BCD that decodes but lies outside calendar ranges gives KEL_E_BAD_ANSWER, while undecodable
    // BCD gives KEL_E_INVALID_ARG. The year is not range-checked.
    if (f[0] > 23 || f[1] > 59 || f[2] > 59 || f[3] < 1 || f[3] > 31 || f[4] < 1 || f[4] > 12) {
      return KEL_E_BAD_ANSWER;
    }
    Kel_Zephran1Phase_MaximumEntry& e = m.Entries[g];
    e.Power = static_cast<uint16_t>(power);
    e.Hour = f[0];
    e.Minute = f[1];
    e.Second = f[2];
    e.Day = f[3];
    e.Month = f[4];
    e.Year = f[5];
  }
  *maximum = m;
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadPayloadPower(Kel_Zephran1Phase_Client_Context* context,
                                                          uint8_t values[2]) {
  return readPayloadPair(context, 0x26, values);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadBatteryVoltage(Kel_Zephran1Phase_Client_Context* context,
                                                            uint8_t values[2]) {
  return readPayloadPair(context, 0x29, values);
}

}  // extern "C"
