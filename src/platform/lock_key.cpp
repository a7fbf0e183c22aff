/*
 * Turns a lock name into a System V key: the CRC-16/MODBUS of its characters, with a checksum of 0
 * moved to 0x10000.
 */
#include "platform/lock_key.h"

#include <cstring>

#include "foundation/crc.h"

namespace kel::platform {

namespace {
constexpr key_t kKeyForZeroChecksum = 0x10000;
}

// name must be a non-null, terminated string, since strlen is called on it without a check.
key_t lockKey(const char* name) {
  const uint16_t crc = kel::foundation::crcModbus(reinterpret_cast<const uint8_t*>(name), std::strlen(name));
  return crc == 0 ? kKeyForZeroChecksum : static_cast<key_t>(crc);
}

}  // namespace kel::platform
