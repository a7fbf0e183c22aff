// The named lock of a thread object: a one-element System V semaphore set keyed by the CRC-16/MODBUS of
// its name, the same key the channels' named locks use, so a thread object's lock is one lock for every
// process of the machine. Lock and unlock use SEM_UNDO: if the process dies while a worker runs, the
// system gives the lock back.
#pragma once

#include <cstdint>

#include "kelmora/channels.h"

namespace kel::platform {

// Creates the lock with value 1; a set left over under the same key is removed and created afresh.
uint32_t threadLockCreateFresh(Kel_P_Semaphore* lock, const char* name);
// Takes the lock, waiting without limit.
uint32_t threadLockTake(Kel_P_Semaphore* lock);
// Takes the lock, waiting at most timeoutMs of real time: KEL_OK, KEL_E_TIMEOUT or KEL_E_SYSTEM.
uint32_t threadLockTakeTimeout(Kel_P_Semaphore* lock, uint32_t timeoutMs);
uint32_t threadLockRelease(Kel_P_Semaphore* lock);
// Removes the set; the object is left without a lock (identifier -1).
uint32_t threadLockRemove(Kel_P_Semaphore* lock);

}  // namespace kel::platform
