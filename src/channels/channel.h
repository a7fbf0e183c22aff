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

// Sets the channel up over a transport object: the named lock lockName (created, or attached to when
// another user of the device has it), then the owner, the type code and the slots. Result: 0, or the
// lock's failure (the channel then has no owner and no slots).
uint32_t attachTransport(Kel_SerialChannel* channel, const char* lockName, void* owner, uint32_t type,
                         const TransportSlots& slots);

}  // namespace kel::channels
