// The public form of the library's CRC-16/MODBUS (foundation/crc.h).
#include "foundation/crc.h"

#include "kelmora/foundation.h"

extern "C" {

KEL_API uint32_t Kel_Memory_CrcModbusCalc(const uint8_t* data, int32_t length, uint16_t* crc) {
  if (data == nullptr || crc == nullptr) return KEL_E_INVALID_ARG;
  *crc = kel::foundation::crcModbus(data, length > 0 ? static_cast<size_t>(length) : 0u);
  return KEL_OK;
}

}  // extern "C"
