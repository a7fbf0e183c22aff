// Host-callback channel: the host moves the bytes through its own read and write callbacks. The device
// behind them is known only to this process, and to this channel: each callback channel has a
// process-local lock of its own (still named "CALLBACK_CHANNEL"), so callback slots run side by side
// and a hung callback holds up no one else's line, in this process or any other.
#include "channels/channel.h"
#include "kelmora/channels.h"

using kel::channels::passUp;

namespace {

constexpr const char* kCallbackLockName = "CALLBACK_CHANNEL";

uint32_t writeSlot(void* owner, const uint8_t* data, uint32_t length, uint32_t timeoutMs, uint32_t* written) {
  return Kel_CallbackChannel_Write(static_cast<Kel_CallbackChannel*>(owner), data, length, timeoutMs, written);
}

uint32_t readSlot(void* owner, uint8_t* buffer, uint32_t capacity, uint32_t timeoutMs, uint32_t* received) {
  return Kel_CallbackChannel_Read(static_cast<Kel_CallbackChannel*>(owner), buffer, capacity, timeoutMs, received);
}

uint32_t isConnectedSlot(void* owner, uint32_t* connected) {
  return Kel_CallbackChannel_IsConnected(static_cast<Kel_CallbackChannel*>(owner), connected);
}

}  // namespace

extern "C" {

KEL_API uint32_t Kel_CallbackChannel_CreateContext(Kel_CallbackChannel* record, const Kel_CallbackChannel* callbacks,
                                                   Kel_SerialChannel* channel) {
  if (record == nullptr || callbacks == nullptr || channel == nullptr) return KEL_E_INVALID_ARG;
  if (callbacks->WriteCallback == nullptr || callbacks->ReadCallback == nullptr) return KEL_E_INVALID_ARG;
  *record = *callbacks;
  kel::channels::TransportSlots slots;
  slots.write = writeSlot;
  slots.read = readSlot;
  slots.isConnected = isConnectedSlot;
  return kel::channels::attachTransport(channel, kCallbackLockName, record, KEL_CHANNEL_TYPE_CALLBACK, slots,
                                        kel::channels::LockScope::kProcess);
}

KEL_API uint32_t Kel_CallbackChannel_Write(Kel_CallbackChannel* record, const uint8_t* data, uint32_t length,
                                           uint32_t timeoutMs, uint32_t* written) {
  if (record == nullptr || data == nullptr || written == nullptr || length == 0) return KEL_E_INVALID_ARG;
  *written = 0;
  if (record->WriteCallback == nullptr) return KEL_E_NOT_READY;
  return passUp(record->WriteCallback(record->UserContext, data, length, timeoutMs, written));
}

KEL_API uint32_t Kel_CallbackChannel_Read(Kel_CallbackChannel* record, uint8_t* buffer, uint32_t capacity,
                                          uint32_t timeoutMs, uint32_t* received) {
  if (received != nullptr) *received = 0;
  if (record == nullptr || buffer == nullptr || received == nullptr || capacity == 0) return KEL_E_INVALID_ARG;
  if (record->ReadCallback == nullptr) return KEL_E_NOT_READY;
  const uint32_t result = record->ReadCallback(record->UserContext, buffer, capacity, timeoutMs, received);
  // The count comes from the host: one above the capacity would send every caller past its buffer.
  // A failure or a stop request still travels up as it came, only without the count.
  if (*received > capacity) {
    *received = 0;
    if (KEL_FAILED(result) || result == KEL_STOP_REQUESTED) return result;
    return KEL_E_INVALID_ARG;
  }
  return passUp(result);
}

KEL_API uint32_t Kel_CallbackChannel_IsConnected(Kel_CallbackChannel* record, uint32_t* connected) {
  if (record == nullptr || connected == nullptr) return KEL_E_INVALID_ARG;
  *connected = 1;
  return KEL_OK;
}

}  // extern "C"
