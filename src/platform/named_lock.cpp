// Named locks: one-element System V semaphore sets keyed by the CRC-16/MODBUS of the lock's name, so
// every process of the machine that names the same device reaches the same set. Locking and
// unlocking use SEM_UNDO, so the system gives the lock back when its holder dies. The library's one
// implementation: the channels' device locks and the thread objects' locks are both these.
#include <sys/ipc.h>
#include <sys/sem.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "foundation/clock.h"
#include "kelmora/platform_threads.h"
#include "platform/lock_key.h"
#include "platform/retry.h"

namespace {

// Owner and group only: a lock of another user's device must not be held or reset by everyone.
constexpr int kLockPermissions = 0660;
constexpr size_t kMaxNameLength = sizeof(Kel_P_Semaphore{}.Name) - 1;

union SemArgument {
  int val;
  semid_ds* buf;
  unsigned short* array;
};

bool storeName(Kel_P_Semaphore* lock, const char* name) {
  const size_t length = strnlen(name, kMaxNameLength + 1);
  if (length > kMaxNameLength) return false;
  memcpy(lock->Name, name, length);
  lock->Name[length] = '\0';
  return true;
}

key_t keyOf(const char* name) { return kel::platform::lockKey(name); }

uint32_t changeBy(Kel_P_Semaphore* lock, short delta) {
  sembuf op{};
  op.sem_num = 0;
  op.sem_op = delta;
  op.sem_flg = SEM_UNDO;
  const int rc = kel::platform::retrySyscall("semop", [&] { return semop(lock->Id, &op, 1); });
  return rc == -1 ? KEL_E_SYSTEM : KEL_OK;
}

}  // namespace

extern "C" {

KEL_API uint32_t Kel_P_Semaphore_CreateImp(Kel_P_Semaphore* lock, const char* name, uint32_t initial,
                                           uint32_t maximum) {
  if (lock == nullptr || name == nullptr || maximum == 0 || maximum < initial || initial > 32767u) {
    return KEL_E_INVALID_ARG;
  }
  if (!storeName(lock, name)) return KEL_E_INVALID_ARG;
  lock->Id = -1;
  const key_t key = keyOf(lock->Name);
  const int id = kel::platform::retrySyscall("semget",
      [&] { return semget(key, 1, IPC_CREAT | IPC_EXCL | kLockPermissions); });
  if (id == -1) return errno == EEXIST ? KEL_E_EXISTS : KEL_E_SYSTEM;
  SemArgument arg{};
  arg.val = static_cast<int>(initial);
  if (kel::platform::retrySyscall("semctl", [&] { return semctl(id, 0, SETVAL, arg); }) == -1) {
    semctl(id, 0, IPC_RMID);
    return KEL_E_SYSTEM;
  }
  lock->Id = id;
  return KEL_OK;
}

KEL_API uint32_t Kel_P_Semaphore_OpenImp(Kel_P_Semaphore* lock, const char* name) {
  if (lock == nullptr || name == nullptr) return KEL_E_INVALID_ARG;
  if (!storeName(lock, name)) return KEL_E_INVALID_ARG;
  lock->Id = -1;
  const key_t key = keyOf(lock->Name);
  const int id = kel::platform::retrySyscall("semget", [&] { return semget(key, 1, kLockPermissions); });
  if (id == -1) return KEL_E_SYSTEM;
  lock->Id = id;
  return KEL_OK;
}

KEL_API uint32_t Kel_P_Semaphore_LockImp(Kel_P_Semaphore* lock) {
  if (lock == nullptr) return KEL_E_INVALID_ARG;
  return changeBy(lock, -1);
}

KEL_API uint32_t Kel_P_Semaphore_LockTimeoutImp(Kel_P_Semaphore* lock, uint32_t timeoutMs) {
  if (lock == nullptr) return KEL_E_INVALID_ARG;
  sembuf op{};
  op.sem_num = 0;
  op.sem_op = -1;
  op.sem_flg = SEM_UNDO;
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

KEL_API uint32_t Kel_P_Semaphore_UnlockImp(Kel_P_Semaphore* lock) {
  if (lock == nullptr) return KEL_E_INVALID_ARG;
  return changeBy(lock, 1);
}

KEL_API uint32_t Kel_P_Semaphore_ResetImp(Kel_P_Semaphore* lock) {
  if (lock == nullptr) return KEL_E_INVALID_ARG;
  SemArgument arg{};
  arg.val = 0;
  const int rc = kel::platform::retrySyscall("semctl", [&] { return semctl(lock->Id, 0, SETVAL, arg); });
  return rc == -1 ? KEL_E_SYSTEM : KEL_OK;
}

KEL_API uint32_t Kel_P_Semaphore_DeleteImp(Kel_P_Semaphore* lock) {
  if (lock == nullptr) return KEL_E_INVALID_ARG;
  const int rc = kel::platform::retrySyscall("semctl", [&] { return semctl(lock->Id, 0, IPC_RMID); });
  if (rc == -1) return KEL_E_SYSTEM;
  memset(lock, 0, sizeof(*lock));
  lock->Id = -1;
  return KEL_OK;
}

}  // extern "C"
