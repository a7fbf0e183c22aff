// Thread objects: a worker routine that runs on a thread of its own, at most one instance per object.
//
//   Kel_Thread_Start:  [mutex] running? -> done | take named lock, start thread, running = 1 [/mutex]
//   worker thread:     routine(argument); [mutex] running = 0, release named lock [/mutex]; pthread_exit
//
// The named lock is thus held exactly while a worker runs, which is what Kel_Thread_WaitForShutdown
// waits for, from this process or any other that knows the lock's name.
#include <cstring>

#include "foundation/clock.h"
#include "platform/mutex.h"

namespace kel::platform {
namespace {

constexpr size_t kWorkerStackBytes = 0xFFFFF;

pthread_t handleOf(const Kel_Thread* thread) { return static_cast<pthread_t>(thread->Handle); }

// The thread object's lock is a named lock with value 1. A thread object without a lock (never created,
// or deleted) answers KEL_E_NOT_READY instead of asking the system about identifier -1.
uint32_t lockCreateFresh(Kel_P_Semaphore* lock, const char* name) {
  uint32_t result = Kel_P_Semaphore_CreateImp(lock, name, 1, 1);
  if (result == KEL_E_EXISTS) {
    // Left over from an earlier run: attach, remove it and start from a fresh lock.
    result = Kel_P_Semaphore_OpenImp(lock, name);
    if (!KEL_FAILED(result)) result = Kel_P_Semaphore_DeleteImp(lock);
    if (!KEL_FAILED(result)) result = Kel_P_Semaphore_CreateImp(lock, name, 1, 1);
  }
  if (KEL_FAILED(result)) lock->Id = -1;
  return result == KEL_E_EXISTS ? KEL_E_SYSTEM : result;
}

uint32_t lockTake(Kel_P_Semaphore* lock) { return lock->Id < 0 ? KEL_E_NOT_READY : Kel_P_Semaphore_LockImp(lock); }

uint32_t lockTakeTimeout(Kel_P_Semaphore* lock, uint32_t timeoutMs) {
  return lock->Id < 0 ? KEL_E_NOT_READY : Kel_P_Semaphore_LockTimeoutImp(lock, timeoutMs);
}

uint32_t lockRelease(Kel_P_Semaphore* lock) { return lock->Id < 0 ? KEL_E_NOT_READY : Kel_P_Semaphore_UnlockImp(lock); }

uint32_t lockRemove(Kel_P_Semaphore* lock) {
  if (lock->Id < 0) return KEL_OK;
  const uint32_t result = Kel_P_Semaphore_DeleteImp(lock);
  lock->Id = -1;
  return result;
}

[[noreturn]] void exitWorker(Kel_Thread* thread) {
  Kel_P_Mutex_LockImp(&thread->Mutex);
  thread->Running = 0;
  lockRelease(&thread->Lock);
  Kel_P_Mutex_UnlockImp(&thread->Mutex);
  pthread_exit(nullptr);
}

void* trampoline(void* raw) {
  auto* thread = static_cast<Kel_Thread*>(raw);
  // The starter holds the mutex until it has recorded the handle and the running flag; taking it here
  // makes the worker see both, and read its routine, only after that.
  Kel_P_Mutex_LockImp(&thread->Mutex);
  const Kel_ThreadRoutine routine = thread->Routine;
  void* const argument = thread->Argument;
  Kel_P_Mutex_UnlockImp(&thread->Mutex);
  if (routine != nullptr) routine(argument);
  exitWorker(thread);
}

bool isCallingThread(Kel_Thread* thread) {
  Kel_P_Mutex_LockImp(&thread->Mutex);
  const bool self = thread->Handle != 0 && pthread_equal(handleOf(thread), pthread_self()) != 0;
  Kel_P_Mutex_UnlockImp(&thread->Mutex);
  return self;
}

// Joins the last started worker, if one is left to join. The caller must not hold the mutex while the
// worker may still need it, i.e. while it runs.
uint32_t joinWorker(Kel_Thread* thread) {
  Kel_P_Mutex_LockImp(&thread->Mutex);
  const uint64_t handle = thread->Handle;
  Kel_P_Mutex_UnlockImp(&thread->Mutex);
  if (handle == 0) return KEL_OK;
  // A worker joining itself would wait for ever; the system refuses that, and so do we, without asking it.
  if (pthread_equal(static_cast<pthread_t>(handle), pthread_self()) != 0) return KEL_E_TIMEOUT;
  if (pthread_join(static_cast<pthread_t>(handle), nullptr) != 0) return KEL_E_TIMEOUT;
  Kel_P_Mutex_LockImp(&thread->Mutex);
  if (thread->Handle == handle) thread->Handle = 0;
  Kel_P_Mutex_UnlockImp(&thread->Mutex);
  return KEL_OK;
}

}  // namespace
}  // namespace kel::platform

using namespace kel::platform;

extern "C" {

KEL_API uint32_t Kel_P_Thread_Create(void) { return KEL_OK; }

KEL_API uint32_t Kel_P_Thread_Start(Kel_Thread* thread) {
  if (thread == nullptr) return KEL_E_INVALID_ARG;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return KEL_E_SYSTEM;
  uint32_t result = KEL_OK;
  if (pthread_attr_setstacksize(&attributes, kWorkerStackBytes) != 0) {
    result = KEL_E_SYSTEM;
  } else {
    Kel_P_Mutex_LockImp(&thread->Mutex);
    pthread_t handle{};
    const int error = pthread_create(&handle, &attributes, trampoline, thread);
    if (error == 0) {
      thread->Handle = static_cast<uint64_t>(handle);
    } else {
      result = error == EAGAIN ? KEL_E_CANNOT_OPEN : KEL_E_SYSTEM;
    }
    Kel_P_Mutex_UnlockImp(&thread->Mutex);
  }
  pthread_attr_destroy(&attributes);
  return result;
}

KEL_API uint32_t Kel_P_Thread_Delete(Kel_Thread* thread) {
  if (thread == nullptr) return KEL_E_INVALID_ARG;
  return joinWorker(thread);
}

KEL_API uint32_t Kel_P_Thread_Sleep(uint32_t ms) {
  kel::foundation::sleepMs(ms);
  return KEL_OK;
}

KEL_API uint32_t Kel_P_Thread_Exit(Kel_Thread* thread) {
  if (thread == nullptr || !isCallingThread(thread)) return KEL_E_INVALID_ARG;
  exitWorker(thread);
}

KEL_API uint32_t Kel_Thread_Create(Kel_Thread* thread, const char* lockName, Kel_ThreadRoutine routine,
                                   void* argument) {
  if (thread == nullptr || lockName == nullptr || routine == nullptr) return KEL_E_INVALID_ARG;
  memset(thread, 0, sizeof(*thread));
  thread->Lock.Id = -1;
  thread->Routine = routine;
  thread->Argument = argument;
  uint32_t result = Kel_P_Mutex_CreateImp(&thread->Mutex);
  if (KEL_FAILED(result)) return result;
  result = lockCreateFresh(&thread->Lock, lockName);
  if (KEL_FAILED(result)) {
    Kel_P_Mutex_DeleteImp(&thread->Mutex);
    return result;
  }
  return Kel_P_Thread_Create();
}

KEL_API uint32_t Kel_Thread_Start(Kel_Thread* thread) {
  if (thread == nullptr) return KEL_E_INVALID_ARG;
  uint32_t result = Kel_P_Mutex_LockImp(&thread->Mutex);
  if (KEL_FAILED(result)) return result;
  if (thread->Running == 0) {
    // A worker that ended earlier and was never joined would stay a zombie thread: join it now. It has
    // cleared the running flag under this mutex, so it no longer needs the mutex.
    if (thread->Handle != 0 && pthread_join(handleOf(thread), nullptr) == 0) thread->Handle = 0;
    result = lockTake(&thread->Lock);
    if (!KEL_FAILED(result)) {
      if (KEL_FAILED(Kel_P_Thread_Start(thread))) {
        lockRelease(&thread->Lock);
        result = KEL_E_SYSTEM;
      } else {
        thread->Running = 1;
      }
    }
  }
  const uint32_t unlocked = Kel_P_Mutex_UnlockImp(&thread->Mutex);
  return KEL_FAILED(result) ? result : unlocked;
}

KEL_API uint32_t Kel_Thread_IsRunning(Kel_Thread* thread, uint32_t* running) {
  if (thread == nullptr || running == nullptr) return KEL_E_INVALID_ARG;
  *running = 0;
  const uint32_t result = Kel_P_Mutex_LockImp(&thread->Mutex);
  if (KEL_FAILED(result)) return result;
  *running = thread->Running != 0 ? 1u : 0u;
  return Kel_P_Mutex_UnlockImp(&thread->Mutex);
}

KEL_API uint32_t Kel_Thread_WaitForShutdown(Kel_Thread* thread, uint32_t timeoutMs) {
  uint32_t running = 0;
  uint32_t result = Kel_Thread_IsRunning(thread, &running);
  if (KEL_FAILED(result) || running == 0) return result;
  // A time-out is no failure here: the running flag decides.
  const uint32_t taken = lockTakeTimeout(&thread->Lock, timeoutMs);
  if (KEL_FAILED(taken) && taken != KEL_E_TIMEOUT) return taken;
  result = Kel_Thread_IsRunning(thread, &running);
  // Give the lock back only if this call took it; releasing a lock it never took would let two workers
  // hold it at once.
  if (taken == KEL_OK) lockRelease(&thread->Lock);
  if (KEL_FAILED(result)) return result;
  return running != 0 ? KEL_WAIT_TIMED_OUT : KEL_OK;
}

KEL_API uint32_t Kel_Thread_Sleep(uint32_t ms) { return Kel_P_Thread_Sleep(ms); }

KEL_API uint32_t Kel_Thread_Exit(Kel_Thread* thread) { return Kel_P_Thread_Exit(thread); }

KEL_API uint32_t Kel_Thread_Delete(Kel_Thread* thread) {
  if (thread == nullptr) return KEL_E_INVALID_ARG;
  uint32_t result = Kel_P_Mutex_LockImp(&thread->Mutex);
  if (KEL_FAILED(result)) return result;
  if (thread->Running != 0) return Kel_P_Mutex_UnlockImp(&thread->Mutex);
  result = lockRemove(&thread->Lock);
  Kel_P_Mutex_UnlockImp(&thread->Mutex);
  if (KEL_FAILED(result)) return result;
  result = joinWorker(thread);
  if (KEL_FAILED(result)) return result;
  result = Kel_P_Mutex_DeleteImp(&thread->Mutex);
  thread->Routine = nullptr;
  thread->Argument = nullptr;
  return result;
}

}  // extern "C"
