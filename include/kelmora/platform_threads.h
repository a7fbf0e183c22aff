/*
 * Threads and synchronisation over POSIX: recursive mutexes, events, read-write locks and a thread object
 * that runs at most one instance of a worker routine at a time.
 *
 * Every synchronisation object is process-shared, so it may live in memory shared between processes.
 * All objects are records allocated by the caller; the library keeps no pointer to them beyond a call,
 * except a running thread object, which must stay in place until its worker has ended.
 * Every function returns a result code; a null object gives KEL_E_INVALID_ARG and a failing POSIX call
 * KEL_E_SYSTEM unless stated otherwise.
 *
 * The POSIX objects are held in opaque storage of fixed size (the sizes of the Linux types on 64-bit
 * targets) so that these records can be declared from strict C99.
 */
#ifndef KELMORA_PLATFORM_THREADS_H
#define KELMORA_PLATFORM_THREADS_H

#include "kelmora/result.h"
#include "kelmora/foundation.h"

KEL_BEGIN_DECLS

/* Named lock: a one-element System V semaphore set keyed by the CRC-16/MODBUS of its name. */
typedef struct Kel_P_Semaphore {
  int32_t Id;      /* semaphore identifier, -1 when none */
  char Name[256];  /* at most 255 characters and a terminator */
} Kel_P_Semaphore;

/* Recursive, process-shared mutex (holds one pthread_mutex_t). */
typedef struct Kel_P_Mutex {
  uint64_t Handle[5];
} Kel_P_Mutex;

/* Event: a stamp that changes with every signal, and a condition variable to wait for the change. */
typedef struct Kel_P_Event {
  Kel_P_Mutex Mutex;
  uint64_t Condition[6];      /* pthread_cond_t, process-shared */
  uint64_t Stamp;             /* wall-clock milliseconds since 1970 of the last signal */
  Kel_P_Stopwatch Stopwatch;  /* kept for the record layout; each timed wait measures on its own */
} Kel_P_Event;

/* Process-shared read-write lock (holds one pthread_rwlock_t). */
typedef struct Kel_P_RWLock {
  uint64_t Handle[7];
} Kel_P_RWLock;

/* Worker routine of a thread object; receives the argument given to Kel_Thread_Create. */
typedef void (*Kel_ThreadRoutine)(void* argument);

/* Thread object: runs its worker on a thread of its own, at most one instance at a time. The named lock
 * is held exactly while the worker runs. */
typedef struct Kel_Thread {
  uint64_t Handle;          /* pthread_t of the last started worker; 0 when none is left to join */
  Kel_P_Mutex Mutex;        /* guards Running */
  Kel_P_Semaphore Lock;     /* named lock held while the worker runs */
  uint32_t Running;
  Kel_ThreadRoutine Routine;
  void* Argument;
} Kel_Thread;

/* Clears m and initialises it (recursive, process-shared). */
KEL_API uint32_t Kel_P_Mutex_CreateImp(Kel_P_Mutex* m);
/* Initialises m without clearing it first (recursive, process-shared). */
KEL_API uint32_t Kel_P_Mutex_Initialize(Kel_P_Mutex* m);
/* Takes m, waiting without limit; the owning thread may take it again. */
KEL_API uint32_t Kel_P_Mutex_LockImp(Kel_P_Mutex* m);
/* Releases one level of m. Releasing a mutex the caller does not hold gives KEL_E_SYSTEM. */
KEL_API uint32_t Kel_P_Mutex_UnlockImp(Kel_P_Mutex* m);
/* Destroys m and clears it. A mutex that is still held gives KEL_E_SYSTEM. */
KEL_API uint32_t Kel_P_Mutex_DeleteImp(Kel_P_Mutex* m);

/* Clears e and creates its mutex and condition variable. */
KEL_API uint32_t Kel_P_Event_CreateImp(Kel_P_Event* e);
/* Signals e: a new stamp (the current wall-clock milliseconds, or one more than the previous stamp when the
 * clock has not moved past it) and a wake-up of every waiter. */
KEL_API uint32_t Kel_P_Event_SetEventImp(Kel_P_Event* e);
/* Copies the current stamp into *seen: later waits wait for a signal after this point. */
KEL_API uint32_t Kel_P_Event_ClearEventImp(Kel_P_Event* e, uint64_t* seen);
/* Blocks without limit until the stamp differs from *seen, then stores the new stamp in *seen. Several
 * signals since *seen count as one. */
KEL_API uint32_t Kel_P_Event_WaitForImp(Kel_P_Event* e, uint64_t* seen);
/* Polls every pollMs milliseconds until the stamp differs from *seen (KEL_OK) or more than timeoutMs
 * milliseconds have passed (KEL_WAIT_TIMED_OUT). Does not update *seen. */
KEL_API uint32_t Kel_P_Event_WaitForTimeoutImp(Kel_P_Event* e, const uint64_t* seen, uint32_t pollMs,
                                               uint32_t timeoutMs);
/* Destroys the condition variable and the mutex of e. No thread may be waiting. */
KEL_API uint32_t Kel_P_Event_DeleteImp(Kel_P_Event* e);

/* Clears and initialises a process-shared read-write lock that prefers writers. */
KEL_API uint32_t Kel_P_RWLock_CreateImp(Kel_P_RWLock* lock);
/* Takes the lock for reading, waiting without limit. */
KEL_API uint32_t Kel_P_RWLock_ReadLockImp(Kel_P_RWLock* lock);
/* Releases a read or a write hold. */
KEL_API uint32_t Kel_P_RWLock_ReadUnLockImp(Kel_P_RWLock* lock);
/* Takes the lock for writing, waiting without limit. */
KEL_API uint32_t Kel_P_RWLock_WriteLockImp(Kel_P_RWLock* lock);
/* Releases a read or a write hold (the same call as Kel_P_RWLock_ReadUnLockImp). */
KEL_API uint32_t Kel_P_RWLock_WriteUnLockImp(Kel_P_RWLock* lock);
/* Destroys the lock and clears it. */
KEL_API uint32_t Kel_P_RWLock_DeleteImp(Kel_P_RWLock* lock);

/* Does nothing and returns KEL_OK: platform threads are created when started. */
KEL_API uint32_t Kel_P_Thread_Create(void);
/* Starts the worker of thread on a new POSIX thread (stack of 0xFFFFF bytes). Normally called through
 * Kel_Thread_Start. KEL_E_CANNOT_OPEN when the system lacks resources, KEL_E_SYSTEM otherwise. */
KEL_API uint32_t Kel_P_Thread_Start(Kel_Thread* thread);
/* Joins the last started worker of thread, blocking until it has ended; KEL_E_TIMEOUT when the join
 * fails. A thread object without a worker to join succeeds at once. */
KEL_API uint32_t Kel_P_Thread_Delete(Kel_Thread* thread);
/* Sleeps ms milliseconds. */
KEL_API uint32_t Kel_P_Thread_Sleep(uint32_t ms);
/* Called by a worker on its own thread object: ends the worker as if its routine had returned and does
 * not return. Called for any other thread object: KEL_E_INVALID_ARG. */
KEL_API uint32_t Kel_P_Thread_Exit(Kel_Thread* thread);

/* Clears thread, stores routine and argument, creates the mutex and the named lock lockName (a lock of that
 * name left over from before is removed and created afresh). lockName and routine must not be null;
 * lockName has at most 255 characters. */
KEL_API uint32_t Kel_Thread_Create(Kel_Thread* thread, const char* lockName, Kel_ThreadRoutine routine,
                                   void* argument);
/* Starts the worker unless it is already running (then KEL_OK without a second start). Waits without limit
 * for the named lock. A failed start releases the lock and gives KEL_E_SYSTEM. */
KEL_API uint32_t Kel_Thread_Start(Kel_Thread* thread);
/* Stores 1 in *running while the worker runs, else 0. */
KEL_API uint32_t Kel_Thread_IsRunning(Kel_Thread* thread, uint32_t* running);
/* Waits up to timeoutMs milliseconds (real time) for the worker to end: KEL_OK when it has ended or was not
 * running, KEL_WAIT_TIMED_OUT while it still runs. */
KEL_API uint32_t Kel_Thread_WaitForShutdown(Kel_Thread* thread, uint32_t timeoutMs);
/* Sleeps ms milliseconds. */
KEL_API uint32_t Kel_Thread_Sleep(uint32_t ms);
/* See Kel_P_Thread_Exit. */
KEL_API uint32_t Kel_Thread_Exit(Kel_Thread* thread);
/* When the worker is not running: removes the named lock, joins the ended worker, deletes the mutex and
 * clears routine and argument. While the worker runs: KEL_OK without doing anything. */
KEL_API uint32_t Kel_Thread_Delete(Kel_Thread* thread);

/* ---- Named lock (System V semaphore keyed by the CRC-16/MODBUS of the name) --------------------- */

/* Creates the one-element set exclusively (owner and group may use it) with value initial.
 * maximum must be non-zero and not below initial. Result: 0; KEL_E_INVALID_ARG; KEL_E_EXISTS when a
 * set with this key exists; KEL_E_SYSTEM. */
KEL_API uint32_t Kel_P_Semaphore_CreateImp(Kel_P_Semaphore* lock, const char* name, uint32_t initial,
                                           uint32_t maximum);

/* Attaches to an existing set. Result: 0; KEL_E_INVALID_ARG; KEL_E_SYSTEM. */
KEL_API uint32_t Kel_P_Semaphore_OpenImp(Kel_P_Semaphore* lock, const char* name);

/* Takes the lock, waiting without limit. Released by the system if the process dies. */
KEL_API uint32_t Kel_P_Semaphore_LockImp(Kel_P_Semaphore* lock);

/* Takes the lock, waiting at most timeoutMs (a signal does not shorten the wait). Result: 0;
 * KEL_E_TIMEOUT; KEL_E_SYSTEM. */
KEL_API uint32_t Kel_P_Semaphore_LockTimeoutImp(Kel_P_Semaphore* lock, uint32_t timeoutMs);

/* Releases the lock. */
KEL_API uint32_t Kel_P_Semaphore_UnlockImp(Kel_P_Semaphore* lock);

/* Sets the value to 0. */
KEL_API uint32_t Kel_P_Semaphore_ResetImp(Kel_P_Semaphore* lock);

/* Removes the set from the system, clears the object and sets its identifier to -1. */
KEL_API uint32_t Kel_P_Semaphore_DeleteImp(Kel_P_Semaphore* lock);

KEL_END_DECLS

#endif
