// Process-shared read-write locks that let a waiting writer go before new readers.
#include <cstring>

#include "platform/mutex.h"

using namespace kel::platform;

extern "C" {

// Zeroes the record, then builds a process-shared lock of the writer-preferring kind, a glibc
// extension. The attribute object is destroyed on every path after its own init succeeded.
KEL_API uint32_t Kel_P_RWLock_CreateImp(Kel_P_RWLock* lock) {
  if (lock == nullptr) return KEL_E_INVALID_ARG;
  memset(lock, 0, sizeof(*lock));
  pthread_rwlockattr_t attributes;
  if (pthread_rwlockattr_init(&attributes) != 0) return KEL_E_SYSTEM;
  uint32_t result = KEL_OK;
  // The first failing step ends the chain, so the lock is initialised only with both attributes
  // set.
  if (pthread_rwlockattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED) != 0 ||
      pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NP) != 0 ||
      retryPthread([&] { return pthread_rwlock_init(nativeRWLock(lock), &attributes); }) != 0) {
    result = KEL_E_SYSTEM;
  }
  pthread_rwlockattr_destroy(&attributes);
  return result;
}

KEL_API uint32_t Kel_P_RWLock_ReadLockImp(Kel_P_RWLock* lock) {
  if (lock == nullptr) return KEL_E_INVALID_ARG;
  // Several threads or processes may hold the read side at once. Under the retry rule, an EAGAIN,
  // such as for too many readers, is tried twice more after 10 ms pauses before this fails.
  return retryPthread([&] { return pthread_rwlock_rdlock(nativeRWLock(lock)); }) == 0 ? KEL_OK : KEL_E_SYSTEM;
}

KEL_API uint32_t Kel_P_RWLock_ReadUnLockImp(Kel_P_RWLock* lock) {
  if (lock == nullptr) return KEL_E_INVALID_ARG;
  return retryPthread([&] { return pthread_rwlock_unlock(nativeRWLock(lock)); }) == 0 ? KEL_OK : KEL_E_SYSTEM;
}

KEL_API uint32_t Kel_P_RWLock_WriteLockImp(Kel_P_RWLock* lock) {
  if (lock == nullptr) return KEL_E_INVALID_ARG;
  return retryPthread([&] { return pthread_rwlock_wrlock(nativeRWLock(lock)); }) == 0 ? KEL_OK : KEL_E_SYSTEM;
}

// One pthread unlock releases either side, so the write unlock only forwards to the read unlock.
KEL_API uint32_t Kel_P_RWLock_WriteUnLockImp(Kel_P_RWLock* lock) { return Kel_P_RWLock_ReadUnLockImp(lock); }

KEL_API uint32_t Kel_P_RWLock_DeleteImp(Kel_P_RWLock* lock) {
  if (lock == nullptr) return KEL_E_INVALID_ARG;
  if (retryPthread([&] { return pthread_rwlock_destroy(nativeRWLock(lock)); }) != 0) return KEL_E_SYSTEM;
  // The record is cleared only once destroy has succeeded.
  memset(lock, 0, sizeof(*lock));
  return KEL_OK;
}

}  // extern "C"
