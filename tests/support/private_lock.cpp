#include "support/private_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace kel::test {

void usePrivateLock(Kel_SerialChannel& channel) {
  static std::atomic<unsigned> counter{0};
  char name[64];
  channel.LockCreated = 0;
  channel.LockOpened = 0;
  // Keys are 16-bit checksums of the name: another process's lock may hold this one's key already.
  uint32_t created = KEL_E_EXISTS;
  for (int attempt = 0; attempt < 64 && created == KEL_E_EXISTS; ++attempt) {
    std::snprintf(name, sizeof name, "kel-test-channel-%d-%u", static_cast<int>(getpid()), counter++);
    created = Kel_P_Semaphore_CreateImp(&channel.Lock, name, 1, 1);
  }
  ASSERT_EQ(created, KEL_OK) << name;
  channel.LockCreated = 1;
  channel.LockName = channel.Lock.Name;
}

}  // namespace kel::test
