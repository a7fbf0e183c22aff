// TCP transport of the byte channel: the channel's slots forward to a connected TCP client socket, and
// its named lock is named after the connection ("host:port"), so every user of one remote meter port
// shares one lock.
#include "channels/channel.h"
#include "kelmora/channels.h"
#include "kelmora/platform_sockets.h"

namespace {

uint32_t reopenSlot(void* owner, uint32_t delayMs) {
  return Kel_P_Tcp_Client_ReOpen(static_cast<Kel_P_Tcp*>(owner), delayMs);
}

}  // namespace

extern "C" {

KEL_API uint32_t Kel_TcpChannel_CreateContext(Kel_P_Tcp* tcpSocket, Kel_SerialChannel* channel) {
  if (tcpSocket == nullptr || channel == nullptr || tcpSocket->Connection[0] == '\0') return KEL_E_INVALID_ARG;
  kel::channels::TransportSlots slots;
  slots.write = Kel_TcpChannel_Write;
  slots.read = Kel_TcpChannel_Read;
  slots.reOpen = reopenSlot;
  slots.isConnected = Kel_TcpChannel_IsConnected;
  return kel::channels::attachTransport(channel, tcpSocket->Connection, tcpSocket, KEL_CHANNEL_TYPE_TCP, slots);
}

KEL_API uint32_t Kel_TcpChannel_Write(void* owner, const uint8_t* data, uint32_t length, uint32_t timeoutMs,
                                      uint32_t* written) {
  if (owner == nullptr || written == nullptr) return KEL_E_INVALID_ARG;
  *written = 0;
  const uint32_t result = Kel_P_Tcp_Write(static_cast<Kel_P_Tcp*>(owner), data, length);
  if (KEL_FAILED(result)) return result;
  *written = length;
  return KEL_OK;
}

KEL_API uint32_t Kel_TcpChannel_Read(void* owner, uint8_t* buffer, uint32_t capacity, uint32_t timeoutMs,
                                     uint32_t* received) {
  if (owner == nullptr) return KEL_E_INVALID_ARG;
  return Kel_P_Tcp_Read(static_cast<Kel_P_Tcp*>(owner), timeoutMs, buffer, capacity, received);
}

KEL_API uint32_t Kel_TcpChannel_IsConnected(void* owner, uint32_t* connected) {
  if (owner == nullptr) return KEL_E_INVALID_ARG;
  return Kel_P_Tcp_IsConnected(static_cast<Kel_P_Tcp*>(owner), connected);
}

}  // extern "C"
