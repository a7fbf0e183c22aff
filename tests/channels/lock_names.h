// Lock names for tests: unique to this process and, since lock keys are only 16 bits wide, chosen so
// that no semaphore set with the same key exists yet on the machine.
#pragma once

#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "kelmora/channels.h"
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

// Tries the channel's lock from another thread of this process (the calling thread may hold it and
// would simply enter again); a lock taken there is given back at once. Result: the lock's result.
inline uint32_t lockFromAnotherThread(Kel_SerialChannel* channel, uint32_t timeoutMs) {
  uint32_t result = 0;
  std::thread other([&] {
    result = Kel_SerialChannel_ThreadLock(channel, timeoutMs);
    if (result == KEL_OK) Kel_SerialChannel_ThreadUnLock(channel);
  });
  other.join();
  return result;
}

// Holds a channel's lock on a thread of its own (as another user of the device would) until release()
// or destruction. locked() tells whether it got the lock.
class LockHeldElsewhere {
 public:
  explicit LockHeldElsewhere(Kel_SerialChannel* channel, uint32_t timeoutMs = 1000) : channel_(channel) {
    std::promise<uint32_t> taken;
    std::future<uint32_t> result = taken.get_future();
    holder_ = std::thread([this, timeoutMs, &taken] {
      const uint32_t r = Kel_SerialChannel_ThreadLock(channel_, timeoutMs);
      taken.set_value(r);
      if (r != KEL_OK) return;
      letGo_.get_future().wait();
      Kel_SerialChannel_ThreadUnLock(channel_);
    });
    locked_ = result.get() == KEL_OK;
  }
  ~LockHeldElsewhere() { release(); }
  LockHeldElsewhere(const LockHeldElsewhere&) = delete;
  LockHeldElsewhere& operator=(const LockHeldElsewhere&) = delete;
  bool locked() const { return locked_; }
  void release() {
    if (!holder_.joinable()) return;
    if (locked_) letGo_.set_value();
    holder_.join();
  }

 private:
  Kel_SerialChannel* channel_;
  std::promise<void> letGo_;
  std::thread holder_;
  bool locked_ = false;
};

}  // namespace kel::test
