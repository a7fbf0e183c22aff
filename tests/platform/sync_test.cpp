// Mutexes, events and read-write locks: recursion, lost and merged signals, timed waits on the virtual
// clock, and use from a second process through shared memory.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "foundation/clock.h"
#include "kelmora/platform_threads.h"
#include "platform/mutex.h"

namespace kel::platform {
namespace {

using kel::foundation::ScopedVirtualClock;

// Every entry point is given a null object and must refuse it. The event calls are then also given
// a null stamp pointer.
TEST(PlatformSync, NullObjectsAreRefused) {
  uint64_t seen = 0;
  const uint32_t results[] = {
      Kel_P_Mutex_CreateImp(nullptr),          Kel_P_Mutex_Initialize(nullptr),
      Kel_P_Mutex_LockImp(nullptr),            Kel_P_Mutex_UnlockImp(nullptr),
      Kel_P_Mutex_DeleteImp(nullptr),          Kel_P_Event_CreateImp(nullptr),
      Kel_P_Event_SetEventImp(nullptr),        Kel_P_Event_ClearEventImp(nullptr, &seen),
      Kel_P_Event_WaitForImp(nullptr, &seen),  Kel_P_Event_WaitForTimeoutImp(nullptr, &seen, 1, 1),
      Kel_P_Event_DeleteImp(nullptr),          Kel_P_RWLock_CreateImp(nullptr),
      Kel_P_RWLock_ReadLockImp(nullptr),       Kel_P_RWLock_ReadUnLockImp(nullptr),
      Kel_P_RWLock_WriteLockImp(nullptr),      Kel_P_RWLock_WriteUnLockImp(nullptr),
      Kel_P_RWLock_DeleteImp(nullptr),
  };
  // All 17 calls must give KEL_E_INVALID_ARG.
  for (uint32_t result : results) EXPECT_EQ(result, KEL_E_INVALID_ARG);
  Kel_P_Event event;
  ASSERT_EQ(Kel_P_Event_CreateImp(&event), KEL_OK);
  EXPECT_EQ(Kel_P_Event_ClearEventImp(&event, nullptr), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_P_Event_WaitForImp(&event, nullptr), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_P_Event_WaitForTimeoutImp(&event, nullptr, 1, 1), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_P_Event_DeleteImp(&event), KEL_OK);
}

TEST(PlatformSync, MutexIsRecursiveAndHeldUntilTheLastUnlock) {
  Kel_P_Mutex m;
  ASSERT_EQ(Kel_P_Mutex_CreateImp(&m), KEL_OK);
  ASSERT_EQ(Kel_P_Mutex_LockImp(&m), KEL_OK);
  ASSERT_EQ(Kel_P_Mutex_LockImp(&m), KEL_OK);
  // The trylock runs on another thread, because on the owning thread a recursive mutex would
  // simply be taken again. A successful take is released so that the state stays the same.
  auto otherThreadCanTake = [&] {
    int rc = -1;
    std::thread other([&] {
      rc = pthread_mutex_trylock(nativeMutex(&m));
      if (rc == 0) pthread_mutex_unlock(nativeMutex(&m));
    });
    other.join();
    return rc == 0;
  };
  ASSERT_EQ(Kel_P_Mutex_UnlockImp(&m), KEL_OK);
  // One unlock after two locks still leaves the mutex held.
  EXPECT_FALSE(otherThreadCanTake());
  ASSERT_EQ(Kel_P_Mutex_UnlockImp(&m), KEL_OK);
  EXPECT_TRUE(otherThreadCanTake());
  EXPECT_EQ(Kel_P_Mutex_DeleteImp(&m), KEL_OK);
}

TEST(PlatformSync, EventSignalledAfterClearIsSeenAtOnceAndSeveralSignalsCountAsOne) {
  ScopedVirtualClock clock;
  Kel_P_Event event;
  ASSERT_EQ(Kel_P_Event_CreateImp(&event), KEL_OK);
  uint64_t seen = 0;
  // Clear stores the current stamp in seen; a later wait returns once the stamp differs from it.
  ASSERT_EQ(Kel_P_Event_ClearEventImp(&event, &seen), KEL_OK);
  ASSERT_EQ(Kel_P_Event_SetEventImp(&event), KEL_OK);
  ASSERT_EQ(Kel_P_Event_SetEventImp(&event), KEL_OK);
  const uint64_t before = seen;
  ASSERT_EQ(Kel_P_Event_WaitForImp(&event, &seen), KEL_OK);  // returns at once: the signal came first
  // The wait updated seen to the new stamp.
  EXPECT_NE(seen, before);
  // Both signals were taken by that one wait: the next timed wait sees nothing new.
  EXPECT_EQ(Kel_P_Event_WaitForTimeoutImp(&event, &seen, 5, 20), KEL_WAIT_TIMED_OUT);
  EXPECT_EQ(Kel_P_Event_DeleteImp(&event), KEL_OK);
}

TEST(PlatformSync, EverySignalChangesTheStampEvenWithinOneMillisecond) {
  // The virtual clock stands still unless someone sleeps: every signal here falls into one millisecond.
  ScopedVirtualClock clock;
  Kel_P_Event event;
  ASSERT_EQ(Kel_P_Event_CreateImp(&event), KEL_OK);
  // Each round clears, signals once and must see that signal, even though all rounds fall within
  // one millisecond.
  for (int round = 0; round < 3; ++round) {
    uint64_t seen = 0;
    ASSERT_EQ(Kel_P_Event_ClearEventImp(&event, &seen), KEL_OK);
    ASSERT_EQ(Kel_P_Event_SetEventImp(&event), KEL_OK);
    EXPECT_EQ(Kel_P_Event_WaitForTimeoutImp(&event, &seen, 10, 100), KEL_OK) << "round " << round;
  }
  // The stamp is the wall-clock time of the signal in milliseconds since 1970.
  const timespec now = kel::foundation::wallClockNow();
  // Converts the wall clock to milliseconds: tv_sec 12 and tv_nsec 345678901 give 12345.
  const uint64_t nowMs = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec / 1000000);
  EXPECT_GE(event.Stamp, nowMs);
  // The upper bound leaves room for the three signals of the loop.
  EXPECT_LE(event.Stamp, nowMs + 3);
  EXPECT_EQ(Kel_P_Event_DeleteImp(&event), KEL_OK);
}

TEST(PlatformSync, TimedWaitWithoutSignalEndsAfterAtLeastTheTimeout) {
  ScopedVirtualClock clock;
  Kel_P_Event event;
  ASSERT_EQ(Kel_P_Event_CreateImp(&event), KEL_OK);
  uint64_t seen = 0;
  ASSERT_EQ(Kel_P_Event_ClearEventImp(&event, &seen), KEL_OK);
  const uint64_t before = seen;
  const int64_t start = kel::foundation::monotonicMs();
  // Polls every 30 ms up to a limit of 100 ms. Polls at 30, 60, 90 and 120 ms end at 120, past the
  // limit.
  EXPECT_EQ(Kel_P_Event_WaitForTimeoutImp(&event, &seen, 30, 100), KEL_WAIT_TIMED_OUT);
  const int64_t waited = kel::foundation::monotonicMs() - start;
  EXPECT_GT(waited, 100);
  EXPECT_LE(waited, 130);  // polls of 30 ms: ends with the first poll past the limit
  // A time-out leaves seen unchanged.
  EXPECT_EQ(seen, before);
  EXPECT_EQ(Kel_P_Event_DeleteImp(&event), KEL_OK);
}

TEST(PlatformSync, WaitForReturnsWithTheStampOfASignalFromAnotherThread) {
  Kel_P_Event event;
  ASSERT_EQ(Kel_P_Event_CreateImp(&event), KEL_OK);
  uint64_t seen = 0;
  ASSERT_EQ(Kel_P_Event_ClearEventImp(&event, &seen), KEL_OK);
  const uint64_t before = seen;
  // The sentinel shows whether the waiter ever stored a result.
  uint32_t waitResult = 0xFFFFFFFFu;
  // The waiter may start waiting before or after the set; both orders must return KEL_OK.
  std::thread waiter([&] { waitResult = Kel_P_Event_WaitForImp(&event, &seen); });
  ASSERT_EQ(Kel_P_Event_SetEventImp(&event), KEL_OK);
  waiter.join();
  EXPECT_EQ(waitResult, KEL_OK);
  EXPECT_NE(seen, before);
  uint64_t current = 0;
  ASSERT_EQ(Kel_P_Event_ClearEventImp(&event, &current), KEL_OK);
  // The stamp the wait returned equals the one clear reads now, so the wait reported this signal's
  // stamp.
  EXPECT_EQ(seen, current);
  EXPECT_EQ(Kel_P_Event_DeleteImp(&event), KEL_OK);
}

// State of a process as /proc shows it ('S' while blocked in a wait).
char processState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The command name sits in parentheses and may contain spaces, so the state letter is taken two
  // characters after the last ')'. An unreadable file gives '?'.
  const size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

TEST(PlatformSync, EventInSharedMemoryWakesAWaiterInAnotherProcess) {
  // A shared anonymous mapping is seen by both processes after the fork, so they use the same
  // event.
  void* shared = mmap(nullptr, sizeof(Kel_P_Event), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  auto* event = static_cast<Kel_P_Event*>(shared);
  ASSERT_EQ(Kel_P_Event_CreateImp(event), KEL_OK);
  uint64_t seen = 0;
  ASSERT_EQ(Kel_P_Event_ClearEventImp(event, &seen), KEL_OK);
  // The pipe tells the parent that the child has started and is about to wait.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A wake-up that does not reach this process ends it by the alarm instead.
    alarm(20);
    const char byte = 1;
    // Exit codes: 0 for a wake-up with a stamp, 2 for a bad wait, 3 if the pipe write failed.
    // _exit skips the exit handlers inherited from the parent.
    if (write(ready[1], &byte, 1) != 1) _exit(3);
    const uint32_t result = Kel_P_Event_WaitForImp(event, &seen);
    _exit(result == KEL_OK && seen != 0 ? 0 : 2);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  // Signal only once the child sleeps in its wait, so the wake-up has to cross the process boundary.
  for (int i = 0; i < 2000 && processState(child) != 'S'; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(Kel_P_Event_SetEventImp(event), KEL_OK);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  // A clean exit with code 0 means the child woke and saw a non-zero stamp.
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
  close(ready[0]);
  close(ready[1]);
  // The event is deleted only after the child has ended.
  EXPECT_EQ(Kel_P_Event_DeleteImp(event), KEL_OK);
  munmap(shared, sizeof(Kel_P_Event));
}

TEST(PlatformSync, ReadersShareTheLockAndAWriterExcludesThem) {
  Kel_P_RWLock lock;
  ASSERT_EQ(Kel_P_RWLock_CreateImp(&lock), KEL_OK);
  // Tries to take the lock from another thread and returns the pthread code: 0 if it was free,
  // EBUSY if not. A lock that was taken is released again.
  auto tryFromOtherThread = [&](bool write) {
    int rc = -1;
    std::thread other([&] {
      rc = write ? pthread_rwlock_trywrlock(nativeRWLock(&lock)) : pthread_rwlock_tryrdlock(nativeRWLock(&lock));
      if (rc == 0) pthread_rwlock_unlock(nativeRWLock(&lock));
    });
    other.join();
    return rc;
  };
  ASSERT_EQ(Kel_P_RWLock_ReadLockImp(&lock), KEL_OK);
  EXPECT_EQ(tryFromOtherThread(false), 0);
  // A reader holding the lock lets other readers in but keeps writers out.
  EXPECT_EQ(tryFromOtherThread(true), EBUSY);
  ASSERT_EQ(Kel_P_RWLock_ReadUnLockImp(&lock), KEL_OK);
  ASSERT_EQ(Kel_P_RWLock_WriteLockImp(&lock), KEL_OK);
  EXPECT_EQ(tryFromOtherThread(false), EBUSY);
  EXPECT_EQ(tryFromOtherThread(true), EBUSY);
  ASSERT_EQ(Kel_P_RWLock_WriteUnLockImp(&lock), KEL_OK);
  EXPECT_EQ(tryFromOtherThread(true), 0);
  EXPECT_EQ(Kel_P_RWLock_DeleteImp(&lock), KEL_OK);
}

}  // namespace
}  // namespace kel::platform
