// Watchdog calls without a watchdog device, the refresh rate limit, and the lock with a held flag.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "foundation/clock.h"
#include "kelmora/foundation.h"

namespace {

// Runs the watchdog and lock helpers on a machine without the watchdog device; the fixture skips
// its tests when the device node exists, so platform calls can be expected to fail with
// KEL_E_SYSTEM while argument checks still give KEL_E_INVALID_ARG. The wrapper test advances a
// virtual clock to show the refresh limit. The lock test uses a second thread to show that the
// held flag blocks entry and refuses an unlock while nobody holds the lock.
class NoWatchdogDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expectations hold only when the device is absent, so its presence skips the test instead
    // of failing it.
    if (access("/dev/kelmora_watchdog", F_OK) == 0) GTEST_SKIP() << "a watchdog device is present";
  }
};

TEST_F(NoWatchdogDevice, PlatformCallsReportTheSystemFailure) {
  // Starts at 42 to show that a failed create resets the handle to -1.
  int32_t handle = 42;
  EXPECT_EQ(Kel_P_WatchDog_Create("meter-reader", 30000, &handle), KEL_E_SYSTEM);
  EXPECT_EQ(handle, -1);
  // The null name is caught before any device access.
  EXPECT_EQ(Kel_P_WatchDog_Create(nullptr, 30000, &handle), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_P_WatchDog_Start(-1), KEL_E_SYSTEM);
  EXPECT_EQ(Kel_P_WatchDog_Refresh(-1), KEL_E_SYSTEM);
  EXPECT_EQ(Kel_P_WatchDog_Stop(-1), KEL_E_SYSTEM);
  EXPECT_EQ(Kel_P_WatchDog_StopAll(), KEL_E_SYSTEM);
  uint8_t value = 7;
  EXPECT_EQ(Kel_P_WatchDog_ReadValue(&value), KEL_E_SYSTEM);
  EXPECT_EQ(Kel_P_WatchDog_WriteValue(1), KEL_E_SYSTEM);
  // Closing an invalid handle succeeds and leaves it at -1.
  EXPECT_EQ(Kel_P_WatchDog_Close(&handle), KEL_OK);
  EXPECT_EQ(handle, -1);
}

TEST_F(NoWatchdogDevice, WrappersCheckArgumentsAndRefreshAtMostOncePerSecond) {
  // Replaces the time source for this scope, so advanceMs below moves the time that the refresh
  // limit reads.
  kel::foundation::ScopedVirtualClock clock;
  Kel_Utils_Watchdog watchdog{};
  EXPECT_EQ(Kel_Utils_StartWatchdog(nullptr, "x", 1000), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_Utils_StartWatchdog(&watchdog, nullptr, 1000), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_Utils_StartWatchdog(&watchdog, "x", 0), KEL_E_INVALID_ARG);
  // A failed start leaves the handle at -1, yet the same structure is still used for the refreshes
  // below.
  EXPECT_EQ(Kel_Utils_StartWatchdog(&watchdog, "x", 1000), KEL_E_SYSTEM);
  EXPECT_EQ(watchdog.Handle, -1);

  // The refresh reaches the (missing) device only when a second has passed since the last one.
  EXPECT_EQ(Kel_Utils_ResetWatchdog(&watchdog), KEL_E_SYSTEM);
  // Within the second, refreshes return KEL_OK without reaching the device.
  EXPECT_EQ(Kel_Utils_ResetWatchdog(&watchdog), KEL_OK);
  clock.clock().advanceMs(999);
  EXPECT_EQ(Kel_Utils_ResetWatchdog(&watchdog), KEL_OK);
  // The second is counted from the refresh that reached the device, not from the skipped ones: 999
  // + 1 = 1000 ms after it, the device is tried again.
  clock.clock().advanceMs(1);
  EXPECT_EQ(Kel_Utils_ResetWatchdog(&watchdog), KEL_E_SYSTEM);
  EXPECT_EQ(Kel_Utils_StopWatchdog(&watchdog), KEL_E_SYSTEM);
  EXPECT_EQ(watchdog.Handle, -1);
}

TEST(HeldLock, UnlockingALockNobodyHoldsIsRefused) {
  Kel_Utils_LockContext lock;
  ASSERT_EQ(Kel_Utils_CreateLock(&lock), KEL_OK);
  // A freshly created lock is not held, so unlocking it is refused with KEL_E_NOT_READY.
  EXPECT_EQ(Kel_Utils_Unlock(&lock), KEL_E_NOT_READY);
  ASSERT_EQ(Kel_Utils_Lock(&lock), KEL_OK);
  EXPECT_EQ(lock.Held, 1u);

  std::atomic<bool> entered{false};
  std::thread other([&] {
    Kel_Utils_Lock(&lock);
    entered = true;
    Kel_Utils_Unlock(&lock);
  });
  // The other thread cannot get in while the lock is held; it may once it is released.
  for (int i = 0; i < 1000 && !entered; ++i) std::this_thread::yield();
  EXPECT_FALSE(entered);
  EXPECT_EQ(Kel_Utils_Unlock(&lock), KEL_OK);
  other.join();
  EXPECT_TRUE(entered);
  // The other thread released the lock it took, so nobody holds it and a second unlock is refused.
  EXPECT_EQ(Kel_Utils_Unlock(&lock), KEL_E_NOT_READY);
  EXPECT_EQ(Kel_Utils_DeleteLock(&lock), KEL_OK);
  EXPECT_EQ(Kel_Utils_Lock(nullptr), KEL_E_INVALID_ARG);
}

}  // namespace
