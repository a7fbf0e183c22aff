#include "platform/lock_key.h"

#include <cstring>

#include "kelmora/foundation.h"

namespace kel::platform {

namespace {
constexpr key_t kKeyForZeroChecksum = 0x10000;
}

key_t lockKey(const char* name) {
  uint16_t crc = 0;
  Kel_Memory_CrcModbusCalc(reinterpret_cast<const uint8_t*>(name), static_cast<int32_t>(std::strlen(name)), &crc);
  return crc == 0 ? kKeyForZeroChecksum : static_cast<key_t>(crc);
}

}  // namespace kel::platform
