// Serial channel: a byte channel whose operations are those of a serial port object. The lock is
// named after the port's device path, so every user of one device, in any process, shares it.
#include "channels/channel.h"
#include "kelmora/channels.h"
#include "kelmora/platform.h"

namespace {

Kel_P_Serial* portOf(void* owner) { return static_cast<Kel_P_Serial*>(owner); }

uint32_t writeSlot(void* owner, const uint8_t* data, uint32_t length, uint32_t timeoutMs, uint32_t* written) {
  return Kel_P_Serial_Write(portOf(owner), data, length, timeoutMs, written);
}

uint32_t readSlot(void* owner, uint8_t* buffer, uint32_t capacity, uint32_t timeoutMs, uint32_t* received) {
  return Kel_P_Serial_Read(portOf(owner), buffer, capacity, timeoutMs, received);
}

uint32_t clearBufferSlot(void* owner, uint32_t direction) {
  return Kel_P_Serial_Clear_Buffer(portOf(owner), direction);
}

uint32_t reOpenSlot(void* owner, uint32_t delayMs) { return Kel_P_Serial_ReOpen(portOf(owner), delayMs); }

uint32_t setParamsSlot(void* owner, uint32_t baudRate, uint32_t parity, uint8_t dataBits, uint32_t stopBits,
                       uint32_t flowControl) {
  return Kel_P_Serial_Set_Params(portOf(owner), baudRate, parity, dataBits, stopBits, flowControl);
}

uint32_t isConnectedSlot(void* owner, uint32_t* connected) {
  return Kel_P_Serial_IsConnected(portOf(owner), connected);
}

}  // namespace

extern "C" {

KEL_API uint32_t Kel_SerialChannel_CreateContext(struct Kel_P_Serial* serialPort, Kel_SerialChannel* channel) {
  if (serialPort == nullptr || channel == nullptr) return KEL_E_INVALID_ARG;
  const uint32_t created =
      kel::channels::attachTransport(channel, serialPort->Path, serialPort, KEL_CHANNEL_TYPE_SERIAL,
                                     {writeSlot, readSlot, clearBufferSlot, reOpenSlot, setParamsSlot, isConnectedSlot});
  if (KEL_FAILED(created)) return created;
  return Kel_P_Stopwatch_Reset(&channel->Stopwatch);
}

}  // extern "C"
