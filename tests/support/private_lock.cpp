#include "support/private_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace kel::test {

void usePrivateLock(Kel_SerialChannel& channel) {
  static std::atomic<unsigned> counter{0};
  char name[64];
  std::snprintf(name, sizeof name, "kel-test-channel-%d-%u", static_cast<int>(getpid()), counter++);
  channel.LockCreated = 0;
  channel.LockOpened = 0;
  ASSERT_EQ(Kel_P_Semaphore_CreateImp(&channel.Lock, name, 1, 1), KEL_OK) << name;
  channel.LockCreated = 1;
  channel.LockName = channel.Lock.Name;
}

}  // namespace kel::test
