/*
 * Keeps a named lock in a one-element System V semaphore set whose key comes from lockKey of the
 * name, so every process using the same name reaches the same set. threadLockCreateFresh must run
 * first. It copies the name, replaces any set left under the key, sets the value to 1, and only
 * then stores the identifier. Take and release move the value by -1 and +1 with SEM_UNDO, so the
 * system reverses a holder's changes when its process ends. Id is -1 until creation succeeds and
 * again after removal, and take and release then answer KEL_E_NOT_READY.
 */
#include "platform/thread_lock.h"

#include <sys/ipc.h>
#include <sys/sem.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "foundation/clock.h"
#include "kelmora/foundation.h"
#include "platform/lock_key.h"
#include "platform/retry.h"

namespace kel::platform {
namespace {

// The same permissions as the channels' named locks: owner and group.
constexpr int kLockPermissions = 0660;
// Room in Name minus one byte, so the zeroed record always keeps a terminating zero after the
// copy.
constexpr size_t kMaxNameLength = sizeof(Kel_P_Semaphore{}.Name) - 1;

// semctl takes its fourth argument as a union the caller declares; only val is used, for SETVAL.
union SemArgument {
  int val;
  semid_ds* buf;
  unsigned short* array;
};

key_t keyOf(const char* name) { return kel::platform::lockKey(name); }

int createExclusive(key_t key) {
  return retrySyscall([&] { return semget(key, 1, IPC_CREAT | IPC_EXCL | kLockPermissions); });
}

uint32_t changeBy(Kel_P_Semaphore* lock, short delta) {
  if (lock->Id < 0) return KEL_E_NOT_READY;
  sembuf op{};
  op.sem_num = 0;
  op.sem_op = delta;
  op.sem_flg = SEM_UNDO;
  return retrySyscall([&] { return semop(lock->Id, &op, 1); }) == -1 ? KEL_E_SYSTEM : KEL_OK;
}

}  // namespace

uint32_t threadLockCreateFresh(Kel_P_Semaphore* lock, const char* name) {
  // strnlen stops one past the limit: a name of exactly kMaxNameLength characters passes, and a
  // longer one is refused before the record is touched.
  const size_t length = strnlen(name, kMaxNameLength + 1);
  if (length > kMaxNameLength) return KEL_E_INVALID_ARG;
  memset(lock, 0, sizeof(*lock));
  lock->Id = -1;
  memcpy(lock->Name, name, length);
  const key_t key = keyOf(lock->Name);
  int id = createExclusive(key);
  if (id == -1 && errno == EEXIST) {
    // Left over from an earlier run: attach, remove it and start from a fresh lock.
    const int old = retrySyscall([&] { return semget(key, 1, kLockPermissions); });
    if (old == -1 || retrySyscall([&] { return semctl(old, 0, IPC_RMID); }) == -1) return KEL_E_SYSTEM;
    id = createExclusive(key);
  }
  if (id == -1) return KEL_E_SYSTEM;
  SemArgument arg{};
  arg.val = 1;
  // On failure the set just made is removed, so no set without a value stays under the key, and Id
  // stays -1.
  if (retrySyscall([&] { return semctl(id, 0, SETVAL, arg); }) == -1) {
    semctl(id, 0, IPC_RMID);
    return KEL_E_SYSTEM;
  }
  lock->Id = id;
  return KEL_OK;
}

uint32_t threadLockTake(Kel_P_Semaphore* lock) { return changeBy(lock, -1); }

uint32_t threadLockTakeTimeout(Kel_P_Semaphore* lock, uint32_t timeoutMs) {
  if (lock->Id < 0) return KEL_E_NOT_READY;
  sembuf op{};
  op.sem_num = 0;
  op.sem_op = -1;
  op.sem_flg = SEM_UNDO;
  // Example: timeoutMs 1500 first waits 1 s plus 500000000 ns. A signal at 400 ms makes the next
  // wait about 1100 ms, and once past the deadline it is a zero wait that tries only once.
  const int64_t deadline = kel::foundation::monotonicMs() + timeoutMs;
  int64_t remaining = timeoutMs;
  for (;;) {
    timespec limit{};
    limit.tv_sec = static_cast<time_t>(remaining / 1000);
    limit.tv_nsec = static_cast<long>(remaining % 1000) * 1000000L;
    if (semtimedop(lock->Id, &op, 1, &limit) == 0) return KEL_OK;
    if (errno == EAGAIN) return KEL_E_TIMEOUT;
    if (errno != EINTR) return KEL_E_SYSTEM;
    // A signal cut the wait short: wait for the rest of the time only.
    remaining = deadline - kel::foundation::monotonicMs();
    if (remaining < 0) remaining = 0;
  }
}

uint32_t threadLockRelease(Kel_P_Semaphore* lock) { return changeBy(lock, 1); }

uint32_t threadLockRemove(Kel_P_Semaphore* lock) {
  if (lock->Id >= 0 && retrySyscall([&] { return semctl(lock->Id, 0, IPC_RMID); }) == -1) return KEL_E_SYSTEM;
  lock->Id = -1;
  return KEL_OK;
}

}  // namespace kel::platform
