// Lock names for tests: unique to this process and, since lock keys are only 16 bits wide, chosen so
// that no semaphore set with the same key exists yet on the machine.
#pragma once

#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "kelmora/foundation.h"

namespace kel::test {

inline key_t lockKeyOf(const std::string& name) {
  uint16_t crc = 0;
  Kel_Memory_CrcModbusCalc(reinterpret_cast<const uint8_t*>(name.data()), static_cast<int32_t>(name.size()), &crc);
  return static_cast<key_t>(crc);
}

inline bool lockExists(const std::string& name) { return semget(lockKeyOf(name), 1, 0) != -1; }

inline std::string freshLockName(const char* purpose) {
  static int counter = 0;
  for (;;) {
    std::string name = std::string("kel-test-") + purpose + "-" + std::to_string(getpid()) + "-" +
                       std::to_string(counter++);
    if (lockKeyOf(name) != IPC_PRIVATE && !lockExists(name)) return name;
  }
}

}  // namespace kel::test
