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
  // Named locks are keyed by a 16-bit checksum of the name: a name may meet the key of a lock another
  // program holds (test programs run side by side). The next name is then tried.
  uint32_t r = KEL_E_EXISTS;
  for (int attempt = 0; attempt < 64 && r == KEL_E_EXISTS; ++attempt) {
    std::snprintf(name, sizeof name, "kel-test-channel-%d-%u", static_cast<int>(getpid()), counter++);
    r = Kel_P_Semaphore_CreateImp(&channel.Lock, name, 1, 1);
  }
  ASSERT_EQ(r, KEL_OK) << name;
  channel.LockCreated = 1;
  channel.LockName = channel.Lock.Name;
}

}  // namespace kel::test
