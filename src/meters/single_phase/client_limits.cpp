// Single-phase client, limits and the load relay: power and energy limits, the power limit mode and
// period, the energy limits per tariff, the relay control mode and the maximum resets.
#include <cmath>
#include <cstring>

#include "meters/single_phase/internal.h"

using namespace kel::meters::single_phase;

namespace {

// Relay control mode values used by WriteLoadState and EnablePowerLimit; the first connect step
// and the limit-off value are the same byte 0x00.
constexpr uint8_t kRelayConnectStep = 0x00;
constexpr uint8_t kRelayConnect = 0x5A;
constexpr uint8_t kRelayLimitOff = 0x00;

// Expects a two-byte answer and returns its second byte. *value is zeroed first, so it reads 0 on
// any failure after the argument check.
uint32_t readByte(Kel_Zephran1Phase_Client_Context* context, uint8_t command, uint8_t* value) {
  if (context == nullptr || value == nullptr) return KEL_E_INVALID_ARG;
  *value = 0;
  const uint8_t* d = nullptr;
  const uint32_t r = readExact(context, command, nullptr, 0, 2, KEL_E_BAD_ANSWER, &d);
  if (r != KEL_OK) return r;
  *value = d[1];
  return KEL_OK;
}

// Two BCD bytes d1, d2 as 100 * d1 + d2.
uint32_t readPair(Kel_Zephran1Phase_Client_Context* context, uint8_t command, uint32_t* value) {
  // Expects a three-byte answer and decodes the two bytes after the first; a pair that bcdNumber
  // rejects gives KEL_E_INVALID_ARG, and callers keep their own preset output in that case.
  const uint8_t* d = nullptr;
  const uint32_t r = readExact(context, command, nullptr, 0, 3, KEL_E_BAD_ANSWER, &d);
  if (r != KEL_OK) return r;
  return bcdNumber(d + 1, 2, value) ? KEL_OK : KEL_E_INVALID_ARG;
}

}  // namespace

extern "C" {

KEL_API uint32_t Kel_Zephran1Phase_Client_WritePowerLimit(Kel_Zephran1Phase_Client_Context* context, double watts) {
  // !(watts >= 0.0) is true for NaN as well as for negatives, so NaN is rejected; std::isfinite
  // then rejects +infinity.
  if (context == nullptr || !(watts >= 0.0) || !std::isfinite(watts)) return KEL_E_INVALID_ARG;
  // Sent as two BCD bytes: whole kilowatts, then the rest in tens of watts. So 12345.6 W becomes
  // 12 and 34, and it reads back as 12340 W.
  const double whole = std::floor(watts);
  const double kilowatts = std::floor(whole / 1000.0);
  // Kilowatts above 99 do not fit one BCD byte and are capped at 99; the tens part is still taken
  // from the remainder below 1000.
  const uint32_t high = kilowatts > 99.0 ? 99u : static_cast<uint32_t>(kilowatts);
  const uint32_t low = static_cast<uint32_t>(std::fmod(whole, 1000.0)) / 10u;
  uint8_t data[2];
  toBcd(high, &data[0]);
  toBcd(low, &data[1]);
  return writeCommand(context, 0x03, data, sizeof data);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadPowerLimit(Kel_Zephran1Phase_Client_Context* context, double* watts) {
  if (context == nullptr || watts == nullptr) return KEL_E_INVALID_ARG;
  *watts = 0;
  uint32_t v = 0;
  const uint32_t r = readPair(context, 0x22, &v);
  if (r != KEL_OK) return r;
  *watts = static_cast<double>(v) * 10.0;
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran1Phase_Client_WriteEnergyLimit(Kel_Zephran1Phase_Client_Context* context, uint16_t value) {
  // The range 0..9999 splits into hundreds and the rest. 1234 goes as 12 and 34, and
  // ReadEnergyLimit rebuilds it as 100 * 12 + 34.
  if (context == nullptr || value > 9999) return KEL_E_INVALID_ARG;
  uint8_t data[2];
  toBcd(value / 100u, &data[0]);
  toBcd(value % 100u, &data[1]);
  return writeCommand(context, 0x04, data, sizeof data);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadEnergyLimit(Kel_Zephran1Phase_Client_Context* context, uint16_t* value) {
  if (context == nullptr || value == nullptr) return KEL_E_INVALID_ARG;
  *value = 0;
  uint32_t v = 0;
  const uint32_t r = readPair(context, 0x23, &v);
  if (r != KEL_OK) return r;
  *value = static_cast<uint16_t>(v);
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran1Phase_Client_WritePowerLimitMode(Kel_Zephran1Phase_Client_Context* context,
                                                             const Kel_Zephran1Phase_PowerLimitMode* mode) {
  if (context == nullptr || mode == nullptr) return KEL_E_INVALID_ARG;
  // The second byte packs Bit7 into 0x80, Bit6 into 0x40 and the low nibble into bits 0-3. Bits 4
  // and 5 always go clear, and any nonzero Bit6 or Bit7 counts as set.
  const uint8_t data[2] = {mode->Mode, static_cast<uint8_t>((mode->Bit6 != 0 ? 0x40u : 0u) |
                                                            (mode->Bit7 != 0 ? 0x80u : 0u) | (mode->LowNibble & 0x0Fu))};
  return writeCommand(context, 0x0F, data, sizeof data);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_WritePowerLimitPeriod(Kel_Zephran1Phase_Client_Context* context,
                                                               double value) {
  // NaN fails the >= test; infinity passes and clamps to 255.
  if (context == nullptr || !(value >= 0.0)) return KEL_E_INVALID_ARG;
  const double whole = std::floor(value);
  Kel_Zephran1Phase_PowerLimitMode mode{};
  // The period is floored and clamped to 1..255, so 0.5 goes as 1 and 300 as 255.
  mode.Mode = whole < 1.0 ? 1 : whole > 255.0 ? 255 : static_cast<uint8_t>(whole);
  // Bit6 and Bit7 stay zero from the value-initialised struct, so this write also clears those
  // flags on the meter; the low nibble is always 10.
  mode.LowNibble = 10;
  return Kel_Zephran1Phase_Client_WritePowerLimitMode(context, &mode);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadPowerLimitMode(Kel_Zephran1Phase_Client_Context* context,
                                                            Kel_Zephran1Phase_PowerLimitMode* mode) {
  if (context == nullptr || mode == nullptr) return KEL_E_INVALID_ARG;
  // Zeroed first, so a failed read leaves an all-zero mode.
  std::memset(mode, 0, sizeof *mode);
  const uint8_t* d = nullptr;
  // Three-byte answer: the first byte is skipped, the second is the mode, and the third holds the
  // flags and nibble in the layout WritePowerLimitMode packs.
  const uint32_t r = readExact(context, 0x68, nullptr, 0, 3, KEL_E_BAD_ANSWER, &d);
  if (r != KEL_OK) return r;
  mode->Mode = d[1];
  mode->LowNibble = static_cast<uint8_t>(d[2] & 0x0Fu);
  mode->Bit6 = static_cast<uint8_t>((d[2] >> 6) & 1u);
  mode->Bit7 = static_cast<uint8_t>((d[2] >> 7) & 1u);
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadRelayControlMode(Kel_Zephran1Phase_Client_Context* context,
                                                              uint8_t* mode) {
  return readByte(context, 0x6D, mode);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_WriteRelayControlMode(Kel_Zephran1Phase_Client_Context* context,
                                                               uint8_t mode) {
  if (context == nullptr) return KEL_E_INVALID_ARG;
  // The mode byte goes out unchecked; WriteLoadState and EnablePowerLimit choose which values are
  // sent.
  return writeCommand(context, 0x71, &mode, 1);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadTariffEnergyLimit(Kel_Zephran1Phase_Client_Context* context,
                                                               Kel_Zephran1Phase_TariffEnergyLimit* limit) {
  if (context == nullptr || limit == nullptr) return KEL_E_INVALID_ARG;
  std::memset(limit, 0, sizeof *limit);
  const uint8_t* d = nullptr;
  // A 17-byte answer: one leading byte, then four groups, each made of three BCD limit bytes and a
  // flag byte.
  const uint32_t r = readExact(context, 0x6E, nullptr, 0, 17, KEL_E_BAD_ANSWER, &d);
  if (r != KEL_OK) return r;
  // Decoded into a local copy that is stored only when all four groups decode, so a bad group
  // leaves *limit all zero.
  Kel_Zephran1Phase_TariffEnergyLimit v{};
  for (int t = 0; t < 4; ++t) {
    const uint8_t* group = d + 1 + 4 * t;
    if (!bcdNumber(group, 3, &v.Tariffs[t].Limit)) return KEL_E_INVALID_ARG;
    v.Tariffs[t].Flag = group[3];
  }
  *limit = v;
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran1Phase_Client_WriteTariffEnergyLimit(Kel_Zephran1Phase_Client_Context* context,
                                                                const Kel_Zephran1Phase_TariffEnergyLimit* limit) {
  if (context == nullptr || limit == nullptr) return KEL_E_INVALID_ARG;
  uint8_t data[16];
  for (int t = 0; t < 4; ++t) {
    const uint32_t v = limit->Tariffs[t].Limit;
    // Each limit must fit six BCD digits; 123456 goes as 12, 34, 56. One tariff out of range fails
    // the whole write before anything is sent.
    if (v > 999999u) return KEL_E_INVALID_ARG;
    uint8_t* group = data + 4 * t;
    toBcd(v / 10000u, &group[0]);
    toBcd((v / 100u) % 100u, &group[1]);
    toBcd(v % 100u, &group[2]);
    group[3] = limit->Tariffs[t].Flag;
  }
  return writeCommand(context, 0x72, data, sizeof data);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_WriteMaximumReset(Kel_Zephran1Phase_Client_Context* context, uint8_t index,
                                                           uint32_t flag) {
  if (context == nullptr || index > 2) return KEL_E_INVALID_ARG;
  // Eight zero bytes, then the index. The flag only picks the command: 0x13 when nonzero, 0x12
  // when zero.
  uint8_t data[9] = {};
  data[8] = index;
  return writeCommand(context, flag != 0 ? 0x13 : 0x12, data, sizeof data);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_WriteLoadState(Kel_Zephran1Phase_Client_Context* context, uint32_t connect) {
  if (context == nullptr) return KEL_E_INVALID_ARG;
  // Disconnecting is the single mode write RELAY_OFF.
  if (connect == 0) return Kel_Zephran1Phase_Client_WriteRelayControlMode(context, KEL_ZEPHRAN1PHASE_RELAY_OFF);
  // Connecting takes two steps; the second is not sent when the first was not answered.
  const uint32_t r = Kel_Zephran1Phase_Client_WriteRelayControlMode(context, kRelayConnectStep);
  if (r != KEL_OK) return r;
  return Kel_Zephran1Phase_Client_WriteRelayControlMode(context, kRelayConnect);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_EnablePowerLimit(Kel_Zephran1Phase_Client_Context* context,
                                                          uint32_t enable) {
  if (context == nullptr) return KEL_E_INVALID_ARG;
  uint8_t mode = 0;
  // The current mode is read first; if that read fails, nothing is written.
  const uint32_t r = Kel_Zephran1Phase_Client_ReadRelayControlMode(context, &mode);
  if (r != KEL_OK) return r;
  // A disconnected load stays disconnected: the limit control cannot be switched over it.
  uint8_t next = enable != 0 ? KEL_ZEPHRAN1PHASE_RELAY_LIMIT_ON : kRelayLimitOff;
  if (mode == KEL_ZEPHRAN1PHASE_RELAY_OFF) next = KEL_ZEPHRAN1PHASE_RELAY_OFF;
  return Kel_Zephran1Phase_Client_WriteRelayControlMode(context, next);
}

}  // extern "C"
