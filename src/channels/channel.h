// Internal helpers shared by the channel transports.
#pragma once

#include <cstdint>

#include "kelmora/channels.h"
#include "kelmora/result.h"

namespace kel::channels {

// What an operation hands upward: failures whole (detail bits included), successes with the low 16
// bits cleared.
constexpr uint32_t passUp(uint32_t code) { return KEL_FAILED(code) ? code : KEL_KIND(code); }

// The operation slots a transport fills in; a null slot is one the transport does not have.
struct TransportSlots {
  Kel_ChannelWriteFn write = nullptr;
  Kel_ChannelReadFn read = nullptr;
  Kel_ChannelClearBufferFn clearBuffer = nullptr;
  Kel_ChannelReOpenFn reOpen = nullptr;
  Kel_ChannelSetParamsFn setParams = nullptr;
  Kel_ChannelIsConnectedFn isConnected = nullptr;
};

// How far a channel's lock reaches. Machine-wide: the System V named lock of a device other processes
// can open too (serial ports, TCP and UDP peers). Process-local: a lock of the channel alone, for a
// device only this process knows (host callbacks) or an object that lives in one process (a meter
// layer's own lock); no system object, nothing left behind by a killed process.
enum class LockScope : uint8_t { kMachine, kProcess };

// Sets the channel up over a transport object: its lock (the named lock lockName, created or attached to
// when another user of the device has it; or a process-local lock named lockName), then the owner, the
// type code and the slots. Result: 0, or the lock's failure (the channel then has no owner and no slots).
uint32_t attachTransport(Kel_SerialChannel* channel, const char* lockName, void* owner, uint32_t type,
                         const TransportSlots& slots, LockScope scope = LockScope::kMachine);

// Lock-only channel with a process-local lock: clears the channel, keeps the name pointer (the text
// must outlive the channel) and a copy of the name. Marked by LockCreated 1 with no System V set
// (Lock.Id -1). Does not block or allocate. Result: 0; KEL_E_INVALID_ARG (null, name over 255).
uint32_t createProcessLockChannel(Kel_SerialChannel* channel, const char* name);

// ---- The process's side of every channel lock (process_locks.cpp) --------------------------------
// Within the process each lock counts its holder's re-entries: a thread that holds a channel's lock
// (a host holding it around a sequence of calls) may take it again without waiting for itself.

// Identity of a lock inside the process: a System V set (every channel of one device shares it) or a
// process-local lock (the channel record's address).
struct LockIdentity {
  uint8_t kind;  // 0 System V set identifier, 1 process-local channel
  uintptr_t value;
};

// Waits at most timeoutMs while another thread of the process holds the lock, then holds it; a thread
// that holds it already enters again. *depth: the caller's entries after this one (1: a first entry,
// whose machine-wide part the caller takes next). Result: 0; KEL_E_TIMEOUT; KEL_E_NO_MEMORY when more
// locks than the process table holds are in use at once.
uint32_t enterProcessLock(const LockIdentity& identity, uint32_t timeoutMs, uint32_t* depth);
// Entries of the calling thread on the lock (0: it does not hold it).
uint32_t heldProcessLock(const LockIdentity& identity);
// Releases one entry of the calling thread (nothing when it holds none); the last one lets the
// process's other threads in.
void leaveProcessLock(const LockIdentity& identity);
// The lock's channel is gone (deleted, or made anew in its place): whatever entries its holder had are
// dropped and the process's waiters let in.
void forgetProcessLock(const LockIdentity& identity);

}  // namespace kel::channels
