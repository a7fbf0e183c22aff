// System V key of a named lock: the CRC-16/MODBUS of the name's characters, so that equal names give
// one lock in every process of the machine. A name whose checksum is 0 would map to IPC_PRIVATE (a new
// private set on every call, shared with nobody); it gets a key just above the 16-bit range instead,
// which no other name can have.
#pragma once

#include <sys/types.h>

namespace kel::platform {

key_t lockKey(const char* name);

}  // namespace kel::platform
