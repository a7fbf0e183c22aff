// UDP transport of the byte channel. Answers are taken only from the socket's stored peer (address and
// port): a datagram from anyone else is dropped, so another host cannot slip answers into a meter
// exchange.
#include <cstring>

#include "foundation/clock.h"
#include "channels/channel.h"
#include "kelmora/channels.h"
#include "platform/socket.h"

extern "C" {

KEL_API uint32_t Kel_UdpChannel_CreateContext(Kel_P_Udp* udpSocket, Kel_SerialChannel* channel) {
  if (udpSocket == nullptr || channel == nullptr || udpSocket->Connection[0] == '\0') return KEL_E_INVALID_ARG;
  kel::channels::TransportSlots slots;
  slots.write = Kel_UdpChannel_Write;
  slots.read = Kel_UdpChannel_Read;
  slots.isConnected = Kel_UdpChannel_IsConnected;
  return kel::channels::attachTransport(channel, udpSocket->Connection, udpSocket, KEL_CHANNEL_TYPE_UDP, slots);
}

KEL_API uint32_t Kel_UdpChannel_Write(void* owner, const uint8_t* data, uint32_t length, uint32_t timeoutMs,
                                      uint32_t* written) {
  if (owner == nullptr || written == nullptr) return KEL_E_INVALID_ARG;
  *written = 0;
  auto* sock = static_cast<Kel_P_Udp*>(owner);
  const uint32_t result = Kel_P_Udp_WriteTo(sock, sock->PeerHost, sock->PeerPort, data, length);
  if (KEL_FAILED(result)) return result;
  *written = length;
  return KEL_OK;
}

KEL_API uint32_t Kel_UdpChannel_Read(void* owner, uint8_t* buffer, uint32_t capacity, uint32_t timeoutMs,
                                     uint32_t* received) {
  if (owner == nullptr || buffer == nullptr || capacity == 0 || received == nullptr) return KEL_E_INVALID_ARG;
  *received = 0;
  auto* sock = static_cast<Kel_P_Udp*>(owner);
  kel::platform::SocketAddress peer;
  if (sock->PeerPort == 0 || !kel::platform::parseNumericHost(sock->PeerHost, sock->PeerPort, &peer)) {
    return KEL_E_NOT_READY;
  }
  const int64_t deadline = kel::foundation::monotonicMs() + timeoutMs;
  uint32_t remaining = timeoutMs;
  for (;;) {
    kel::platform::Datagram datagram;
    const uint32_t result = kel::platform::receiveDatagram(sock, remaining, buffer, capacity, &datagram);
    if (KEL_FAILED(result) || datagram.length == 0) return result;
    if (kel::platform::sameEndpoint(datagram.sender, peer)) {
      *received = datagram.length;
      return KEL_OK;
    }
    // Not from the meter: drop it and wait for the rest of the time-out.
    memset(buffer, 0, datagram.length);
    const int64_t now = kel::foundation::monotonicMs();
    if (now >= deadline) return KEL_OK;
    remaining = static_cast<uint32_t>(deadline - now);
  }
}

KEL_API uint32_t Kel_UdpChannel_IsConnected(void* owner, uint32_t* connected) {
  if (owner == nullptr || connected == nullptr) return KEL_E_INVALID_ARG;
  *connected = 1;
  return KEL_OK;
}

}  // extern "C"
