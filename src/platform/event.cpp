// Events: a stamp that changes with every signal. A waiter remembers the stamp it last saw and waits
// for a different one, so a signal that comes between two waits is not lost; several signals between
// two waits count as one (there is no queue).
#include <cstring>

#include "foundation/clock.h"
#include "platform/mutex.h"

namespace kel::platform {
namespace {

uint64_t wallClockMs() {
  const timespec now = kel::foundation::wallClockNow();
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec / 1000000);
}

uint32_t createCondition(Kel_P_Event* e) {
  pthread_condattr_t attributes;
  if (pthread_condattr_init(&attributes) != 0) return KEL_E_SYSTEM;
  uint32_t result = KEL_OK;
  if (pthread_condattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED) != 0 ||
      retryPthread([&] { return pthread_cond_init(nativeCondition(e), &attributes); }) != 0) {
    result = KEL_E_SYSTEM;
  }
  pthread_condattr_destroy(&attributes);
  return result;
}

}  // namespace
}  // namespace kel::platform

using namespace kel::platform;

extern "C" {

KEL_API uint32_t Kel_P_Event_CreateImp(Kel_P_Event* e) {
  if (e == nullptr) return KEL_E_INVALID_ARG;
  memset(e, 0, sizeof(*e));
  uint32_t result = Kel_P_Mutex_CreateImp(&e->Mutex);
  if (KEL_FAILED(result)) return result;
  result = createCondition(e);
  if (KEL_FAILED(result)) Kel_P_Mutex_DeleteImp(&e->Mutex);
  return result;
}

KEL_API uint32_t Kel_P_Event_SetEventImp(Kel_P_Event* e) {
  if (e == nullptr) return KEL_E_INVALID_ARG;
  uint32_t result = Kel_P_Mutex_LockImp(&e->Mutex);
  if (KEL_FAILED(result)) return result;
  // The stamp must change with every signal, or a waiter that saw the previous one would miss this one:
  // two signals in one millisecond, or a wall clock set back, would otherwise repeat a stamp.
  const uint64_t now = wallClockMs();
  e->Stamp = now > e->Stamp ? now : e->Stamp + 1u;
  if (pthread_cond_broadcast(nativeCondition(e)) != 0) result = KEL_E_SYSTEM;
  const uint32_t unlocked = Kel_P_Mutex_UnlockImp(&e->Mutex);
  return KEL_FAILED(result) ? result : unlocked;
}

KEL_API uint32_t Kel_P_Event_ClearEventImp(Kel_P_Event* e, uint64_t* seen) {
  if (e == nullptr || seen == nullptr) return KEL_E_INVALID_ARG;
  const uint32_t result = Kel_P_Mutex_LockImp(&e->Mutex);
  if (KEL_FAILED(result)) return result;
  *seen = e->Stamp;
  return Kel_P_Mutex_UnlockImp(&e->Mutex);
}

KEL_API uint32_t Kel_P_Event_WaitForImp(Kel_P_Event* e, uint64_t* seen) {
  if (e == nullptr || seen == nullptr) return KEL_E_INVALID_ARG;
  uint32_t result = Kel_P_Mutex_LockImp(&e->Mutex);
  if (KEL_FAILED(result)) return result;
  while (e->Stamp == *seen) {
    if (pthread_cond_wait(nativeCondition(e), nativeMutex(&e->Mutex)) != 0) {
      result = KEL_E_SYSTEM;
      break;
    }
  }
  if (!KEL_FAILED(result)) *seen = e->Stamp;
  const uint32_t unlocked = Kel_P_Mutex_UnlockImp(&e->Mutex);
  return KEL_FAILED(result) ? result : unlocked;
}

KEL_API uint32_t Kel_P_Event_WaitForTimeoutImp(Kel_P_Event* e, const uint64_t* seen, uint32_t pollMs,
                                               uint32_t timeoutMs) {
  if (e == nullptr || seen == nullptr) return KEL_E_INVALID_ARG;
  // Every waiter measures its own wait: a stopwatch in the shared record would be restarted and read by
  // all threads waiting on the event at once.
  Kel_P_Stopwatch watch;
  Kel_P_Stopwatch_Restart(&watch);
  for (;;) {
    const uint32_t locked = Kel_P_Mutex_LockImp(&e->Mutex);
    if (KEL_FAILED(locked)) return locked;
    const bool signalled = e->Stamp != *seen;
    const uint32_t unlocked = Kel_P_Mutex_UnlockImp(&e->Mutex);
    if (KEL_FAILED(unlocked)) return unlocked;
    if (signalled) return KEL_OK;
    kel::foundation::sleepMs(pollMs);
    uint64_t waited = 0;
    Kel_P_Stopwatch_GetMSecElapsed(&watch, &waited);
    if (waited > timeoutMs) return KEL_WAIT_TIMED_OUT;
  }
}

KEL_API uint32_t Kel_P_Event_DeleteImp(Kel_P_Event* e) {
  if (e == nullptr) return KEL_E_INVALID_ARG;
  if (retryPthread([&] { return pthread_cond_destroy(nativeCondition(e)); }) != 0) return KEL_E_SYSTEM;
  const uint32_t result = Kel_P_Mutex_DeleteImp(&e->Mutex);
  if (KEL_FAILED(result)) return result;
  memset(e, 0, sizeof(*e));
  return KEL_OK;
}

}  // extern "C"
