// CRC-16/MODBUS, table-driven: register 0xFFFF, reflected polynomial 0xA001, no final XOR; the check
// value of "123456789" is 0x4B37. The library's one implementation: the public
// Kel_Memory_CrcModbusCalc, the frames of every meter family and the named-lock keys all use it. On the
// wire the low byte of the register goes first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kel::foundation {

inline constexpr uint16_t kCrcModbusInitial = 0xFFFF;

inline constexpr std::array<uint16_t, 256> kCrcModbusTable = [] {
  std::array<uint16_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint16_t r = static_cast<uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit) r = (r & 1u) ? static_cast<uint16_t>((r >> 1) ^ 0xA001u) : static_cast<uint16_t>(r >> 1);
    table[i] = r;
  }
  return table;
}();

// The register after one more byte.
constexpr uint16_t crcModbusUpdate(uint16_t crc, uint8_t byte) {
  return static_cast<uint16_t>((crc >> 8) ^ kCrcModbusTable[(crc ^ byte) & 0xFFu]);
}

// The register after length more bytes (from the initial value when crc is left out).
constexpr uint16_t crcModbus(const uint8_t* data, size_t length, uint16_t crc = kCrcModbusInitial) {
  for (size_t i = 0; i < length; ++i) crc = crcModbusUpdate(crc, data[i]);
  return crc;
}

static_assert([] {
  constexpr uint8_t kCheck[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  return crcModbus(kCheck, sizeof(kCheck)) == 0x4B37;
}());

}  // namespace kel::foundation
