// The generic byte channel: dispatch through the transport's operation slots, the lock that serialises
// whole exchanges on the device (machine-wide for devices other processes reach, process-local
// otherwise), the write stopwatch behind the one-way delay estimate, and the frame trace (trace.h) of
// everything written and read.
#include <cerrno>
#include <cstring>

#include "channels/channel.h"
#include "channels/trace.h"
#include "foundation/clock.h"
#include "kelmora/channels.h"

using kel::channels::LockIdentity;
using kel::channels::passUp;

namespace {

constexpr uint8_t kSystemVLock = 0;
constexpr uint8_t kProcessLock = 1;

// Create the lock, or attach to it when another channel (in any process) created it first.
uint32_t attachLock(Kel_SerialChannel* channel, const char* name) {
  if (Kel_P_Semaphore_CreateImp(&channel->Lock, name, 1, 1) == KEL_OK) {
    channel->LockCreated = 1;
    return KEL_OK;
  }
  const uint32_t opened = Kel_P_Semaphore_OpenImp(&channel->Lock, name);
  if (KEL_FAILED(opened)) {
    channel->Lock.Id = -1;
    return opened;
  }
  channel->LockOpened = 1;
  return KEL_OK;
}

bool hasLock(const Kel_SerialChannel* channel) { return channel->LockCreated != 0 || channel->LockOpened != 0; }

// A process-local lock has no System V set: created by this channel, identifier -1.
bool processLocal(const Kel_SerialChannel* channel) {
  return channel->LockCreated != 0 && channel->LockOpened == 0 && channel->Lock.Id < 0;
}

LockIdentity identityOf(const Kel_SerialChannel* channel) {
  if (processLocal(channel)) return LockIdentity{kProcessLock, reinterpret_cast<uintptr_t>(channel)};
  return LockIdentity{kSystemVLock, static_cast<uintptr_t>(static_cast<uint32_t>(channel->Lock.Id))};
}

// True when the last semaphore call failed because the set no longer exists: the channel that created
// the lock deleted it (for instance another slot on the same device).
bool lockWasRemoved() { return errno == EIDRM || errno == EINVAL; }

// Attaches the channel again under the same name after its lock set was removed, so that one user
// deleting a shared lock does not leave every other user of the device unable to lock.
uint32_t reattachLock(Kel_SerialChannel* channel) {
  char name[sizeof(channel->Lock.Name)];
  memcpy(name, channel->Lock.Name, sizeof(name));
  name[sizeof(name) - 1] = '\0';
  channel->LockCreated = 0;
  channel->LockOpened = 0;
  return attachLock(channel, name);
}

uint32_t storeName(Kel_SerialChannel* channel, const char* name) {
  if (channel == nullptr || name == nullptr) return KEL_E_INVALID_ARG;
  if (strnlen(name, sizeof(channel->Lock.Name)) >= sizeof(channel->Lock.Name)) return KEL_E_INVALID_ARG;
  memset(channel, 0, sizeof(*channel));
  channel->Lock.Id = -1;
  channel->LockName = name;
  return KEL_OK;
}

// Milliseconds left until the deadline of a wait that began `startMs` ago with `timeoutMs` to go.
uint32_t remainingMs(uint32_t timeoutMs, int64_t startMs) {
  const int64_t spent = kel::foundation::monotonicMs() - startMs;
  if (spent <= 0) return timeoutMs;
  return spent >= static_cast<int64_t>(timeoutMs) ? 0u : timeoutMs - static_cast<uint32_t>(spent);
}

}  // namespace

namespace kel::channels {

uint32_t createProcessLockChannel(Kel_SerialChannel* channel, const char* name) {
  const uint32_t stored = storeName(channel, name);
  if (KEL_FAILED(stored)) return stored;
  memcpy(channel->Lock.Name, name, strlen(name) + 1);
  channel->LockCreated = 1;
  // A channel made again at the same place (a slot's channel created anew) starts with a free lock.
  forgetProcessLock(identityOf(channel));
  return KEL_OK;
}

}  // namespace kel::channels

extern "C" {

KEL_API uint32_t Kel_SerialChannel_CreateContextEmpty(Kel_SerialChannel* channel, const char* name) {
  const uint32_t stored = storeName(channel, name);
  if (KEL_FAILED(stored)) return stored;
  return attachLock(channel, name);
}

KEL_API uint32_t Kel_SerialChannel_ThreadLock(Kel_SerialChannel* channel, uint32_t timeoutMs) {
  if (channel == nullptr) return KEL_E_INVALID_ARG;
  if (!hasLock(channel)) {
    const uint32_t hooked = channel->LockHook != nullptr ? channel->LockHook(channel->Owner) : KEL_OK;
    return KEL_FAILED(hooked) ? hooked : KEL_OK;
  }
  const int64_t startMs = kel::foundation::monotonicMs();
  for (bool reattached = false;;) {
    const LockIdentity identity = identityOf(channel);
    uint32_t depth = 0;
    uint32_t r = kel::channels::enterProcessLock(identity, remainingMs(timeoutMs, startMs), &depth);
    if (KEL_FAILED(r)) return r;
    // The holder taking it again: the device and the hook are its own already.
    if (depth > 1) return KEL_OK;
    if (!processLocal(channel)) {
      r = Kel_P_Semaphore_LockTimeoutImp(&channel->Lock, remainingMs(timeoutMs, startMs));
      const bool removed = r == KEL_E_SYSTEM && lockWasRemoved();
      if (KEL_FAILED(r)) {
        kel::channels::leaveProcessLock(identity);
        if (!removed || reattached) return r;
        reattached = true;
        const uint32_t attached = reattachLock(channel);
        if (KEL_FAILED(attached)) return attached;
        continue;
      }
    }
    if (channel->LockHook != nullptr) {
      const uint32_t hooked = channel->LockHook(channel->Owner);
      if (KEL_FAILED(hooked)) {
        // Callers do not unlock after a failed lock: holding on here would shut every other user of
        // the device out.
        if (!processLocal(channel)) Kel_P_Semaphore_UnlockImp(&channel->Lock);
        kel::channels::leaveProcessLock(identity);
        return hooked;
      }
    }
    return KEL_OK;
  }
}

KEL_API uint32_t Kel_SerialChannel_ThreadUnLock(Kel_SerialChannel* channel) {
  if (channel == nullptr) return KEL_E_INVALID_ARG;
  if (!hasLock(channel)) {
    const uint32_t hooked = channel->UnlockHook != nullptr ? channel->UnlockHook(channel->Owner) : KEL_OK;
    return KEL_FAILED(hooked) ? hooked : KEL_OK;
  }
  const LockIdentity identity = identityOf(channel);
  const uint32_t depth = kel::channels::heldProcessLock(identity);
  // Only the holder releases: a release by anyone else would let two users onto the device.
  if (depth == 0) return KEL_E_INVALID_ARG;
  if (depth > 1) {
    kel::channels::leaveProcessLock(identity);
    return KEL_OK;
  }
  uint32_t hooked = KEL_OK;
  if (channel->UnlockHook != nullptr) hooked = channel->UnlockHook(channel->Owner);
  uint32_t released = KEL_OK;
  if (!processLocal(channel)) {
    released = Kel_P_Semaphore_UnlockImp(&channel->Lock);
    // A lock removed while it was held has nothing left to release.
    if (released == KEL_E_SYSTEM && lockWasRemoved()) released = KEL_OK;
  }
  kel::channels::leaveProcessLock(identity);
  if (KEL_FAILED(hooked)) return hooked;
  return passUp(released);
}

KEL_API uint32_t Kel_SerialChannel_Write(Kel_SerialChannel* channel, const uint8_t* data, uint32_t length,
                                         uint32_t timeoutMs, uint32_t* written) {
  if (channel == nullptr || channel->Write == nullptr) return KEL_E_INVALID_ARG;
  const uint32_t result = channel->Write(channel->Owner, data, length, timeoutMs, written);
  if (KEL_FAILED(result)) return result;
  Kel_P_Stopwatch_Restart(&channel->Stopwatch);
  kel::channels::traceFrame(channel, KEL_TRACE_SENT, data, written != nullptr && *written < length ? *written : length);
  return passUp(result);
}

KEL_API uint32_t Kel_SerialChannel_Read(Kel_SerialChannel* channel, uint8_t* buffer, uint32_t capacity,
                                        uint32_t timeoutMs, uint32_t* received) {
  if (channel == nullptr || channel->Read == nullptr) return KEL_E_INVALID_ARG;
  const uint32_t result = channel->Read(channel->Owner, buffer, capacity, timeoutMs, received);
  if (received != nullptr && *received <= capacity) kel::channels::traceFrame(channel, KEL_TRACE_RECEIVED, buffer, *received);
  return passUp(result);
}

KEL_API uint32_t Kel_SerialChannel_ClearBuffer(Kel_SerialChannel* channel, uint32_t direction) {
  if (channel == nullptr) return KEL_E_INVALID_ARG;
  if (channel->ClearBuffer == nullptr) return KEL_OK;
  return passUp(channel->ClearBuffer(channel->Owner, direction));
}

KEL_API uint32_t Kel_SerialChannel_ReOpen(Kel_SerialChannel* channel, uint32_t delayMs) {
  if (channel == nullptr) return KEL_E_INVALID_ARG;
  if (channel->ReOpen == nullptr) return KEL_OK;
  return passUp(channel->ReOpen(channel->Owner, delayMs));
}

KEL_API uint32_t Kel_SerialChannel_GetIsConnected(Kel_SerialChannel* channel, uint32_t* connected) {
  if (channel == nullptr || connected == nullptr) return KEL_E_INVALID_ARG;
  *connected = 1;
  if (channel->IsConnected == nullptr) return KEL_OK;
  return passUp(channel->IsConnected(channel->Owner, connected));
}

KEL_API uint32_t Kel_SerialChannel_SetParams(Kel_SerialChannel* channel, uint32_t baudRate, uint32_t parity,
                                             uint8_t dataBits, uint32_t stopBits, uint32_t flowControl) {
  if (channel == nullptr) return KEL_E_INVALID_ARG;
  channel->BaudRate = baudRate;
  channel->Parity = parity;
  channel->DataBits = dataBits;
  channel->StopBits = stopBits;
  channel->FlowControl = flowControl;
  if (channel->SetParams == nullptr) return KEL_OK;
  return passUp(channel->SetParams(channel->Owner, baudRate, parity, dataBits, stopBits, flowControl));
}

KEL_API uint32_t Kel_SerialChannel_GetParams(Kel_SerialChannel* channel, uint32_t* baudRate, uint32_t* parity,
                                             uint8_t* dataBits, uint32_t* stopBits, uint32_t* flowControl) {
  if (channel == nullptr || baudRate == nullptr || parity == nullptr || dataBits == nullptr ||
      stopBits == nullptr || flowControl == nullptr) {
    return KEL_E_INVALID_ARG;
  }
  *baudRate = channel->BaudRate;
  *parity = channel->Parity;
  *dataBits = channel->DataBits;
  *stopBits = channel->StopBits;
  *flowControl = channel->FlowControl;
  return KEL_OK;
}

KEL_API uint32_t Kel_SerialChannel_GetType(Kel_SerialChannel* channel, uint32_t* type) {
  if (channel == nullptr || type == nullptr) return KEL_E_INVALID_ARG;
  *type = channel->Type;
  return KEL_OK;
}

KEL_API uint32_t Kel_SerialChannel_GetLastChannelDelay(Kel_SerialChannel* channel, uint32_t* delayMs) {
  if (channel == nullptr || delayMs == nullptr) return KEL_E_INVALID_ARG;
  *delayMs = 0;
  if (channel->ChannelDelay != nullptr) return passUp(channel->ChannelDelay(channel->Owner, delayMs));
  if (channel->Stopwatch.Running == 0) return KEL_OK;
  uint64_t sinceWrite = 0;
  const uint32_t read = Kel_P_Stopwatch_GetMSecElapsed(&channel->Stopwatch, &sinceWrite);
  if (KEL_FAILED(read)) return read;
  const uint64_t oneWay = sinceWrite / 2u;
  *delayMs = oneWay > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(oneWay);
  Kel_P_Stopwatch_Reset(&channel->Stopwatch);
  return KEL_OK;
}

KEL_API uint32_t Kel_SerialChannel_Delete(Kel_SerialChannel* channel) {
  if (channel == nullptr) return KEL_E_INVALID_ARG;
  if (channel->LockCreated == 0) return KEL_OK;
  if (processLocal(channel)) {
    // Nothing outside the process to remove; the channel has no lock any more, and a channel made
    // again in its place starts with a free one.
    kel::channels::forgetProcessLock(identityOf(channel));
    channel->LockCreated = 0;
    return KEL_OK;
  }
  const uint32_t removed = Kel_P_Semaphore_DeleteImp(&channel->Lock);
  if (KEL_FAILED(removed)) return removed;
  channel->LockCreated = 0;
  return KEL_OK;
}

}  // extern "C"

namespace kel::channels {

uint32_t attachTransport(Kel_SerialChannel* channel, const char* lockName, void* owner, uint32_t type,
                         const TransportSlots& slots, LockScope scope) {
  const uint32_t created = scope == LockScope::kProcess ? createProcessLockChannel(channel, lockName)
                                                        : Kel_SerialChannel_CreateContextEmpty(channel, lockName);
  if (KEL_FAILED(created)) return created;
  channel->Owner = owner;
  channel->Type = type;
  channel->Write = slots.write;
  channel->Read = slots.read;
  channel->ClearBuffer = slots.clearBuffer;
  channel->ReOpen = slots.reOpen;
  channel->SetParams = slots.setParams;
  channel->IsConnected = slots.isConnected;
  return KEL_OK;
}

}  // namespace kel::channels
