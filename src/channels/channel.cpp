// The generic byte channel: dispatch through the transport's operation slots, the named lock that
// serialises whole exchanges between threads and processes, the write stopwatch behind the one-way
// delay estimate, and the frame trace (trace.h) of everything written and read.
#include <cerrno>
#include <cstring>

#include "channels/channel.h"
#include "channels/trace.h"
#include "kelmora/channels.h"

using kel::channels::passUp;

namespace {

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

// True when the last semaphore call failed because the set no longer exists: the channel that created
// the lock deleted it (for instance another slot's callback channel, which shares one lock name).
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

}  // namespace

extern "C" {

KEL_API uint32_t Kel_SerialChannel_CreateContextEmpty(Kel_SerialChannel* channel, const char* name) {
  if (channel == nullptr || name == nullptr) return KEL_E_INVALID_ARG;
  if (strnlen(name, sizeof(channel->Lock.Name)) >= sizeof(channel->Lock.Name)) return KEL_E_INVALID_ARG;
  memset(channel, 0, sizeof(*channel));
  channel->Lock.Id = -1;
  channel->LockName = name;
  return attachLock(channel, name);
}

KEL_API uint32_t Kel_SerialChannel_ThreadLock(Kel_SerialChannel* channel, uint32_t timeoutMs) {
  if (channel == nullptr) return KEL_E_INVALID_ARG;
  if (hasLock(channel)) {
    uint32_t locked = Kel_P_Semaphore_LockTimeoutImp(&channel->Lock, timeoutMs);
    if (locked == KEL_E_SYSTEM && lockWasRemoved()) {
      const uint32_t attached = reattachLock(channel);
      if (KEL_FAILED(attached)) return attached;
      locked = Kel_P_Semaphore_LockTimeoutImp(&channel->Lock, timeoutMs);
    }
    if (KEL_FAILED(locked)) return locked;
  }
  if (channel->LockHook != nullptr) {
    const uint32_t hooked = channel->LockHook(channel->Owner);
    if (KEL_FAILED(hooked)) {
      // Callers do not unlock after a failed lock: holding on here would shut every other user of
      // the device out until this process ends.
      if (hasLock(channel)) Kel_P_Semaphore_UnlockImp(&channel->Lock);
      return hooked;
    }
  }
  return KEL_OK;
}

KEL_API uint32_t Kel_SerialChannel_ThreadUnLock(Kel_SerialChannel* channel) {
  if (channel == nullptr) return KEL_E_INVALID_ARG;
  uint32_t hooked = KEL_OK;
  if (channel->UnlockHook != nullptr) hooked = channel->UnlockHook(channel->Owner);
  uint32_t released = KEL_OK;
  if (hasLock(channel)) {
    released = Kel_P_Semaphore_UnlockImp(&channel->Lock);
    // A lock removed while it was held has nothing left to release.
    if (released == KEL_E_SYSTEM && lockWasRemoved()) released = KEL_OK;
  }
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
  const uint32_t removed = Kel_P_Semaphore_DeleteImp(&channel->Lock);
  if (KEL_FAILED(removed)) return removed;
  channel->LockCreated = 0;
  return KEL_OK;
}

}  // extern "C"

namespace kel::channels {

uint32_t attachTransport(Kel_SerialChannel* channel, const char* lockName, void* owner, uint32_t type,
                         const TransportSlots& slots) {
  const uint32_t created = Kel_SerialChannel_CreateContextEmpty(channel, lockName);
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
