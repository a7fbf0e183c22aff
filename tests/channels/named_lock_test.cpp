// Named locks across channels and processes.
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "channels/lock_names.h"
#include "kelmora/channels.h"

namespace {

using kel::test::freshLockName;
using kel::test::lockFromAnotherThread;
using kel::test::lockExists;

// Removes the test's lock by name, whatever the test did.
class NamedLockTest : public ::testing::Test {
 protected:
  // A failed test can leave its lock behind, so the fixture reattaches by name and deletes it;
  // without this, a later run could open a stale lock instead of creating one.
  void TearDown() override {
    if (lockExists(name_)) {
      Kel_P_Semaphore lock;
      if (Kel_P_Semaphore_OpenImp(&lock, name_.c_str()) == KEL_OK) Kel_P_Semaphore_DeleteImp(&lock);
    }
  }
  // Each test gets its own fresh name, so no two tests share a lock.
  std::string name_ = freshLockName("lock");
};

// The first channel on a name creates the lock, and later ones only open it; both then refer to
// one semaphore set.
TEST_F(NamedLockTest, ChannelsOnOneNameShareOneLockAndOnlyTheCreatorRemovesIt) {
  Kel_SerialChannel first;
  Kel_SerialChannel second;
  ASSERT_EQ(Kel_SerialChannel_CreateContextEmpty(&first, name_.c_str()), KEL_OK);
  ASSERT_EQ(Kel_SerialChannel_CreateContextEmpty(&second, name_.c_str()), KEL_OK);
  EXPECT_EQ(first.LockCreated, 1u);
  EXPECT_EQ(first.LockOpened, 0u);
  EXPECT_EQ(second.LockCreated, 0u);
  EXPECT_EQ(second.LockOpened, 1u);
  // The same Id shows the second channel attached to the set the first one made.
  EXPECT_EQ(first.Lock.Id, second.Lock.Id);
  EXPECT_STREQ(second.Lock.Name, name_.c_str());
  EXPECT_EQ(second.LockName, name_.c_str());

  // Held through one channel, no other thread can take it through the other.
  ASSERT_EQ(Kel_SerialChannel_ThreadLock(&first, 1000), KEL_OK);
  // The holding thread is not the caller, so a 20 ms wait from another thread times out instead of
  // entering.
  EXPECT_EQ(lockFromAnotherThread(&second, 20), KEL_E_TIMEOUT);
  ASSERT_EQ(Kel_SerialChannel_ThreadUnLock(&first), KEL_OK);
  EXPECT_EQ(lockFromAnotherThread(&second, 1000), KEL_OK);

  // Deleting a channel that only opened the lock leaves the lock in place; deleting its creator
  // removes it and clears that channel's LockCreated flag.
  EXPECT_EQ(Kel_SerialChannel_Delete(&second), KEL_OK);
  EXPECT_TRUE(lockExists(name_));
  EXPECT_EQ(Kel_SerialChannel_Delete(&first), KEL_OK);
  EXPECT_FALSE(lockExists(name_));
  EXPECT_EQ(first.LockCreated, 0u);
}

// Once the creator removes the lock, a remaining user's next ThreadLock makes it again and becomes
// its creator.
TEST_F(NamedLockTest, ALockDeletedByItsCreatorIsTakenAgainByTheOtherUsers) {
  Kel_SerialChannel creator;
  Kel_SerialChannel user;
  ASSERT_EQ(Kel_SerialChannel_CreateContextEmpty(&creator, name_.c_str()), KEL_OK);
  ASSERT_EQ(Kel_SerialChannel_CreateContextEmpty(&user, name_.c_str()), KEL_OK);

  // Removed while the other channel holds it: its release has nothing left to give back.
  ASSERT_EQ(Kel_SerialChannel_ThreadLock(&user, 1000), KEL_OK);
  // The user holds the lock here, yet deleting the creator removes the set anyway.
  ASSERT_EQ(Kel_SerialChannel_Delete(&creator), KEL_OK);
  EXPECT_FALSE(lockExists(name_));
  // Releasing a lock whose set is gone still reports success.
  EXPECT_EQ(Kel_SerialChannel_ThreadUnLock(&user), KEL_OK);

  // The next lock attaches again under the same name and excludes as before.
  ASSERT_EQ(Kel_SerialChannel_ThreadLock(&user, 1000), KEL_OK);
  EXPECT_TRUE(lockExists(name_));
  // The user made the new set, so it now holds the creator's role and would remove the lock when
  // deleted.
  EXPECT_EQ(user.LockCreated, 1u);
  // A channel made after the re-creation opens the new set and is excluded by the user's hold.
  Kel_SerialChannel late;
  ASSERT_EQ(Kel_SerialChannel_CreateContextEmpty(&late, name_.c_str()), KEL_OK);
  EXPECT_EQ(lockFromAnotherThread(&late, 20), KEL_E_TIMEOUT);
  ASSERT_EQ(Kel_SerialChannel_ThreadUnLock(&user), KEL_OK);
  EXPECT_EQ(lockFromAnotherThread(&late, 1000), KEL_OK);
}

// A host may hold a device's lock around a sequence of calls that take it again, through the same
// channel or another one on the device: within the process the lock counts its holder's entries, and
// only the last release lets others in. A thread that does not hold it cannot release it.
TEST_F(NamedLockTest, TheHolderEntersAgainAndOnlyItsLastReleaseLetsOthersIn) {
  // Entries here: host, then slot, then host again make three, and the count must fall to zero
  // before another thread gets in.
  Kel_SerialChannel host;
  Kel_SerialChannel slot;
  ASSERT_EQ(Kel_SerialChannel_CreateContextEmpty(&host, name_.c_str()), KEL_OK);
  ASSERT_EQ(Kel_SerialChannel_CreateContextEmpty(&slot, name_.c_str()), KEL_OK);
  ASSERT_EQ(Kel_SerialChannel_ThreadLock(&host, 1000), KEL_OK);
  // The same thread entering through a second channel on the name does not wait, so 20 ms is
  // enough.
  ASSERT_EQ(Kel_SerialChannel_ThreadLock(&slot, 20), KEL_OK) << "no wait for itself";
  ASSERT_EQ(Kel_SerialChannel_ThreadLock(&host, 20), KEL_OK);
  // A thread that holds no entry is refused and the count stays at three.
  std::thread([&] { EXPECT_EQ(Kel_SerialChannel_ThreadUnLock(&host), KEL_E_INVALID_ARG); }).join();
  // These two releases bring the count from three down to one.
  EXPECT_EQ(Kel_SerialChannel_ThreadUnLock(&host), KEL_OK);
  EXPECT_EQ(Kel_SerialChannel_ThreadUnLock(&slot), KEL_OK);
  EXPECT_EQ(lockFromAnotherThread(&slot, 20), KEL_E_TIMEOUT) << "one entry left";
  // This last entry's release opens the lock to other threads.
  EXPECT_EQ(Kel_SerialChannel_ThreadUnLock(&host), KEL_OK);
  EXPECT_EQ(lockFromAnotherThread(&slot, 1000), KEL_OK);
  // With no entry left, another release is refused.
  EXPECT_EQ(Kel_SerialChannel_ThreadUnLock(&host), KEL_E_INVALID_ARG) << "released already";
  Kel_SerialChannel_Delete(&slot);
  Kel_SerialChannel_Delete(&host);
}

TEST_F(NamedLockTest, LockIsOpenToOwnerAndGroupOnly) {
  Kel_P_Semaphore lock;
  // A starting count above the fourth argument, or a fourth argument of zero, is refused, as the
  // next test shows.
  ASSERT_EQ(Kel_P_Semaphore_CreateImp(&lock, name_.c_str(), 1, 1), KEL_OK);
  semid_ds info{};
  // semctl takes its fourth argument as a caller-defined union, and IPC_STAT reads through its buf
  // member.
  union {
    int val;
    semid_ds* buf;
  } arg{};
  arg.buf = &info;
  ASSERT_EQ(semctl(lock.Id, 0, IPC_STAT, arg), 0);
  // Only the permission bits are compared: 0660 is read and write for owner and group, nothing for
  // others.
  EXPECT_EQ(info.sem_perm.mode & 0777, 0660u);
  EXPECT_EQ(Kel_P_Semaphore_DeleteImp(&lock), KEL_OK);
  // DeleteImp leaves the handle emptied: Id -1 and an empty name.
  EXPECT_EQ(lock.Id, -1);
  EXPECT_STREQ(lock.Name, "");
}

TEST_F(NamedLockTest, SemaphoreOperations) {
  Kel_P_Semaphore lock;
  EXPECT_EQ(Kel_P_Semaphore_CreateImp(&lock, name_.c_str(), 2, 1), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_P_Semaphore_CreateImp(&lock, name_.c_str(), 0, 0), KEL_E_INVALID_ARG);
  // A 256-character name is refused.
  EXPECT_EQ(Kel_P_Semaphore_CreateImp(&lock, std::string(256, 'n').c_str(), 1, 1), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_P_Semaphore_OpenImp(&lock, name_.c_str()), KEL_E_SYSTEM);  // nothing to attach to yet

  ASSERT_EQ(Kel_P_Semaphore_CreateImp(&lock, name_.c_str(), 0, 2), KEL_OK);
  Kel_P_Semaphore again;
  // Creating on a name that already has a set fails rather than attaching.
  EXPECT_EQ(Kel_P_Semaphore_CreateImp(&again, name_.c_str(), 1, 1), KEL_E_EXISTS);
  Kel_P_Semaphore attached;
  ASSERT_EQ(Kel_P_Semaphore_OpenImp(&attached, name_.c_str()), KEL_OK);
  EXPECT_EQ(attached.Id, lock.Id);

  // Worked count: it starts at 0, so the lock times out; two unlocks raise it to 2; one lock takes
  // it to 1; the reset brings it back to 0, so the next lock times out again.
  EXPECT_EQ(Kel_P_Semaphore_LockTimeoutImp(&lock, 10), KEL_E_TIMEOUT);  // created at 0
  EXPECT_EQ(Kel_P_Semaphore_UnlockImp(&attached), KEL_OK);
  EXPECT_EQ(Kel_P_Semaphore_UnlockImp(&attached), KEL_OK);
  EXPECT_EQ(Kel_P_Semaphore_LockImp(&lock), KEL_OK);
  EXPECT_EQ(Kel_P_Semaphore_ResetImp(&lock), KEL_OK);
  EXPECT_EQ(Kel_P_Semaphore_LockTimeoutImp(&lock, 10), KEL_E_TIMEOUT);
  EXPECT_EQ(Kel_P_Semaphore_DeleteImp(&lock), KEL_OK);
  // The attached handle keeps the old Id, and every operation on the removed set fails.
  EXPECT_EQ(Kel_P_Semaphore_LockTimeoutImp(&attached, 10), KEL_E_SYSTEM);  // the set is gone
}

// Child process: takes the lock through its own channel, reports on the pipe, then waits to be killed.
[[noreturn]] void holdLockUntilKilled(const std::string& name, int reportFd) {
  Kel_SerialChannel channel;
  char verdict = 'x';
  // The parent created the lock, so the child must have only opened it; the verdict is 'L' only if
  // it both opened and took the lock.
  if (Kel_SerialChannel_CreateContextEmpty(&channel, name.c_str()) == KEL_OK && channel.LockOpened == 1 &&
      Kel_SerialChannel_ThreadLock(&channel, 5000) == KEL_OK) {
    verdict = 'L';
  }
  (void)!write(reportFd, &verdict, 1);
  // The child never returns into the test runner; it ends only by a signal.
  for (;;) pause();
}

// Kills and reaps a forked child that is still running when the test ends early.
struct ChildGuard {
  // Set to -1 once the child has been reaped, so the destructor does not signal a finished
  // process.
  pid_t pid;
  ~ChildGuard() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

TEST_F(NamedLockTest, ProcessesShareTheLockAndAKilledHolderReleasesIt) {
  Kel_SerialChannel mine;
  ASSERT_EQ(Kel_SerialChannel_CreateContextEmpty(&mine, name_.c_str()), KEL_OK);
  // The parent creates the lock, so the child can only open it.
  ASSERT_EQ(mine.LockCreated, 1u);

  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    // holdLockUntilKilled does not return, so the child never runs the parent's code below.
    holdLockUntilKilled(name_, report[1]);
  }
  ChildGuard guard{child};
  // With the parent's write end closed, a child that dies without reporting gives an end of file,
  // and the read fails instead of blocking.
  close(report[1]);
  char verdict = 0;
  ASSERT_EQ(read(report[0], &verdict, 1), 1);
  close(report[0]);
  EXPECT_EQ(verdict, 'L');

  // The child holds the lock, so the parent's 50 ms wait times out: exclusion holds across
  // processes.
  EXPECT_EQ(Kel_SerialChannel_ThreadLock(&mine, 50), KEL_E_TIMEOUT);

  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  guard.pid = -1;
  EXPECT_TRUE(WIFSIGNALED(status));
  // The killed child never released the lock, yet the parent can take it, so a holder's death
  // gives its hold back.
  EXPECT_EQ(Kel_SerialChannel_ThreadLock(&mine, 5000), KEL_OK);
  EXPECT_EQ(Kel_SerialChannel_ThreadUnLock(&mine), KEL_OK);
}

TEST_F(NamedLockTest, ChildThatOnlyAttachedLeavesTheLockInPlace) {
  Kel_SerialChannel mine;
  ASSERT_EQ(Kel_SerialChannel_CreateContextEmpty(&mine, name_.c_str()), KEL_OK);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Kel_SerialChannel theirs;
    // The child only opens the lock, so deleting its channel must not remove the set.
    const bool ok = Kel_SerialChannel_CreateContextEmpty(&theirs, name_.c_str()) == KEL_OK &&
                    theirs.LockOpened == 1 && Kel_SerialChannel_Delete(&theirs) == KEL_OK;
    // _exit skips the rest of the test and its TearDown in the child, which would otherwise delete
    // the parent's lock.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(lockExists(name_));
  EXPECT_EQ(Kel_SerialChannel_ThreadLock(&mine, 1000), KEL_OK);
  EXPECT_EQ(Kel_SerialChannel_ThreadUnLock(&mine), KEL_OK);
}

TEST(NamedLockKeys, NamesWithEqualChecksumShareOneLock) {
  // Find a second name whose CRC-16/MODBUS equals the first one's.
  const std::string first = freshLockName("crc");
  const key_t key = kel::test::lockKeyOf(first);
  std::string second;
  // The numbered candidates are tried until one maps to the same key.
  for (int i = 0; second.empty(); ++i) {
    std::string candidate = "kel-collide-" + std::to_string(i);
    if (kel::test::lockKeyOf(candidate) == key) second = candidate;
  }
  Kel_SerialChannel a;
  Kel_SerialChannel b;
  ASSERT_EQ(Kel_SerialChannel_CreateContextEmpty(&a, first.c_str()), KEL_OK);
  ASSERT_EQ(Kel_SerialChannel_CreateContextEmpty(&b, second.c_str()), KEL_OK);
  EXPECT_EQ(a.LockCreated, 1u);
  EXPECT_EQ(b.LockOpened, 1u);
  // The two names differ, yet the channels share one set: the lock follows the key, not the text
  // of the name.
  EXPECT_EQ(a.Lock.Id, b.Lock.Id);
  EXPECT_EQ(Kel_SerialChannel_Delete(&a), KEL_OK);
  // Deleting the creator removes the set for both names.
  EXPECT_FALSE(lockExists(first));
}

TEST(NamedLockKeys, NameWithZeroChecksumIsStillShared) {
  std::string name;
  for (int i = 0; name.empty(); ++i) {
    std::string candidate = "kel-zero-" + std::to_string(i);
    if (kel::test::lockKeyOf(candidate) == 0) name = candidate;
  }
  Kel_SerialChannel a;
  Kel_SerialChannel b;
  ASSERT_EQ(Kel_SerialChannel_CreateContextEmpty(&a, name.c_str()), KEL_OK);
  // The result is kept, not asserted, so that b can be cleaned up below if it did not simply open
  // a's lock.
  const uint32_t second = Kel_SerialChannel_CreateContextEmpty(&b, name.c_str());
  EXPECT_EQ(a.LockCreated, 1u);
  EXPECT_EQ(b.LockOpened, 1u);
  EXPECT_EQ(a.Lock.Id, b.Lock.Id);
  EXPECT_EQ(Kel_SerialChannel_Delete(&a), KEL_OK);
  // This test has no fixture TearDown, so a lock that b created itself is removed here.
  if (second == KEL_OK && b.LockCreated == 1) Kel_SerialChannel_Delete(&b);
}

}  // namespace
