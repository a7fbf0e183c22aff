// Recursive, process-shared mutexes. The same thread may take a mutex again while holding it; the
// mutex may live in memory shared between processes.
#include "platform/mutex.h"

#include <cstring>

namespace kel::platform {
namespace {

// Builds a recursive, process-shared mutex in the record's storage. The attribute object is
// destroyed whether or not the mutex came up, once its own init has succeeded, and any failing
// step gives KEL_E_SYSTEM.
uint32_t initialize(Kel_P_Mutex* m) {
  pthread_mutexattr_t attributes;
  if (pthread_mutexattr_init(&attributes) != 0) return KEL_E_SYSTEM;
  uint32_t result = KEL_OK;
  // The steps short-circuit in order, so pthread_mutex_init runs only once both attributes are in
  // place.
  if (pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) != 0 ||
      pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED) != 0 ||
      retryPthread([&] { return pthread_mutex_init(nativeMutex(m), &attributes); }) != 0) {
    result = KEL_E_SYSTEM;
  }
  pthread_mutexattr_destroy(&attributes);
  return result;
}

}  // namespace
}  // namespace kel::platform

using namespace kel::platform;

extern "C" {

KEL_API uint32_t Kel_P_Mutex_CreateImp(Kel_P_Mutex* m) {
  if (m == nullptr) return KEL_E_INVALID_ARG;
  // Zeroes the whole record before building, unlike Kel_P_Mutex_Initialize, which builds over the
  // storage as it stands.
  memset(m, 0, sizeof(*m));
  return initialize(m);
}

KEL_API uint32_t Kel_P_Mutex_Initialize(Kel_P_Mutex* m) {
  if (m == nullptr) return KEL_E_INVALID_ARG;
  return initialize(m);
}

KEL_API uint32_t Kel_P_Mutex_LockImp(Kel_P_Mutex* m) {
  if (m == nullptr) return KEL_E_INVALID_ARG;
  // Being recursive, a lock by the thread already holding it returns at once, and each lock needs
  // its own unlock.
  return retryPthread([&] { return pthread_mutex_lock(nativeMutex(m)); }) == 0 ? KEL_OK : KEL_E_SYSTEM;
}

KEL_API uint32_t Kel_P_Mutex_UnlockImp(Kel_P_Mutex* m) {
  if (m == nullptr) return KEL_E_INVALID_ARG;
  return retryPthread([&] { return pthread_mutex_unlock(nativeMutex(m)); }) == 0 ? KEL_OK : KEL_E_SYSTEM;
}

KEL_API uint32_t Kel_P_Mutex_DeleteImp(Kel_P_Mutex* m) {
  if (m == nullptr) return KEL_E_INVALID_ARG;
  if (retryPthread([&] { return pthread_mutex_destroy(nativeMutex(m)); }) != 0) return KEL_E_SYSTEM;
  // The record is cleared only after a successful destroy; on failure it is left as it was.
  memset(m, 0, sizeof(*m));
  return KEL_OK;
}

}  // extern "C"
