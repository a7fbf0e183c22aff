// A lock with a held flag: one recursive, process-shared POSIX mutex (the same kind as the platform
// mutex) and a flag that lets Unlock refuse a lock nobody holds.
#include <cstring>

#include "kelmora/foundation.h"

extern "C" {

KEL_API uint32_t Kel_Utils_CreateLock(Kel_Utils_LockContext* lock) {
  if (lock == nullptr) return KEL_E_INVALID_ARG;
  std::memset(lock, 0, sizeof(*lock));
  pthread_mutexattr_t attributes;
  if (pthread_mutexattr_init(&attributes) != 0) return KEL_E_SYSTEM;
  const bool ready = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0 &&
                     pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED) == 0 &&
                     pthread_mutex_init(&lock->Mutex, &attributes) == 0;
  pthread_mutexattr_destroy(&attributes);
  return ready ? KEL_OK : KEL_E_SYSTEM;
}

KEL_API uint32_t Kel_Utils_DeleteLock(Kel_Utils_LockContext* lock) {
  if (lock == nullptr) return KEL_E_INVALID_ARG;
  const int destroyed = pthread_mutex_destroy(&lock->Mutex);
  std::memset(lock, 0, sizeof(*lock));
  return destroyed == 0 ? KEL_OK : KEL_E_SYSTEM;
}

KEL_API uint32_t Kel_Utils_Lock(Kel_Utils_LockContext* lock) {
  if (lock == nullptr) return KEL_E_INVALID_ARG;
  if (pthread_mutex_lock(&lock->Mutex) != 0) return KEL_E_SYSTEM;
  lock->Held = 1;
  return KEL_OK;
}

KEL_API uint32_t Kel_Utils_Unlock(Kel_Utils_LockContext* lock) {
  if (lock == nullptr) return KEL_E_INVALID_ARG;
  if (!lock->Held) return KEL_E_NOT_READY;
  lock->Held = 0;
  return pthread_mutex_unlock(&lock->Mutex) == 0 ? KEL_OK : KEL_E_SYSTEM;
}

}  // extern "C"
