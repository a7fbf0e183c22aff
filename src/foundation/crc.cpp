// CRC-16/MODBUS, bit by bit: register 0xFFFF, each byte XORed into the low byte, eight shifts right
// with 0xA001 (reflected 0x8005) applied when a one falls out, no final XOR. Check value of "123456789"
// is 0x4B37. Frames and the named-lock keys use it.
#include "kelmora/foundation.h"

extern "C" {

KEL_API uint32_t Kel_Memory_CrcModbusCalc(const uint8_t* data, int32_t length, uint16_t* crc) {
  if (data == nullptr || crc == nullptr) return KEL_E_INVALID_ARG;
  uint16_t reg = 0xFFFF;
  for (int32_t i = 0; i < length; ++i) {
    reg ^= data[i];
    for (int bit = 0; bit < 8; ++bit) {
      const bool carry = (reg & 1u) != 0;
      reg >>= 1;
      if (carry) reg ^= 0xA001;
    }
  }
  *crc = reg;
  return KEL_OK;
}

}  // extern "C"
