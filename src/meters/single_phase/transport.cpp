// Single-phase transport: frames a request with the meter's 32-bit address and the CRC, writes it
// through the byte channel, and reads the channel until the pure frame search (frame.h) finds this
// meter's answer or the answer time-out has passed.
//
// Bytes that can never begin this meter's frame (answers of other meters on a shared line, noise) are
// dropped from the front of the 128-byte buffer as they are recognised, so that they do not fill it.
// A buffer that is full all the same ends the search at once with KEL_E_NO_FRAME.
#include <cstring>

#include "foundation/clock.h"
#include "meters/single_phase/frame.h"
#include "meters/single_phase/internal.h"

using namespace kel::meters::single_phase;

extern "C" {

KEL_API uint32_t Kel_Zephran1Phase_Transport_CreateContext(Kel_Zephran1Phase_Transport_Context* context,
                                                          Kel_SerialChannel* channel, uint32_t address,
                                                          uint32_t writeTimeoutMs, uint32_t readTimeoutMs,
                                                          uint32_t answerTimeoutMs) {
  if (context == nullptr || channel == nullptr) return KEL_E_INVALID_ARG;
  std::memset(context, 0, sizeof *context);
  context->Channel = channel;
  context->Address = address;
  context->WriteTimeoutMs = writeTimeoutMs;
  context->ReadTimeoutMs = readTimeoutMs;
  context->AnswerTimeoutMs = answerTimeoutMs;
  Kel_P_Stopwatch_Reset(&context->AnswerStopwatch);
  return KEL_OK;
}

KEL_API uint16_t Kel_Zephran1Phase_Transport_CalcCRC(const uint8_t* buffer, int32_t start, int32_t length) {
  if (buffer == nullptr || start < 0 || length <= 0) return 0xFFFFu;
  return frameCrc(buffer + start, static_cast<uint32_t>(length));
}

KEL_API uint32_t Kel_Zephran1Phase_Transport_TransmitFrame(Kel_Zephran1Phase_Transport_Context* context,
                                                          const uint8_t* payload, uint32_t length) {
  if (context == nullptr || payload == nullptr || length == 0) return KEL_E_INVALID_ARG;
  if (length > KEL_ZEPHRAN1PHASE_MAX_PAYLOAD) return KEL_E_TOO_BIG;
  context->TransmitLength = buildFrame(context->Address, payload, length, context->TransmitFrame);

  uint32_t r = Kel_SerialChannel_ClearBuffer(context->Channel, KEL_CHANNEL_CLEAR_RECEIVE);
  if (KEL_FAILED(r)) return r;
  uint32_t written = 0;
  r = Kel_SerialChannel_Write(context->Channel, context->TransmitFrame, context->TransmitLength,
                              context->WriteTimeoutMs, &written);
  if (KEL_FAILED(r)) return r;
  kel::foundation::sleepMs(10);
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran1Phase_Transport_ReceiveFrame(Kel_Zephran1Phase_Transport_Context* context,
                                                         uint8_t* destination, uint32_t destinationSize,
                                                         uint32_t destinationOffset, uint32_t* payloadLength) {
  if (context == nullptr || destination == nullptr || payloadLength == nullptr || destinationSize == 0 ||
      destinationOffset >= destinationSize) {
    return KEL_E_INVALID_ARG;
  }
  *payloadLength = 0;
  Kel_P_Stopwatch_Restart(&context->AnswerStopwatch);
  uint8_t* buffer = context->ReceiveBuffer;
  const uint32_t size = KEL_ZEPHRAN1PHASE_RECEIVE_SIZE;
  const uint32_t expected = context->ExpectedLength;
  uint32_t count = 0;
  uint32_t checkedEnd = 0;  // frame ends up to here were tried already
  bool anyByte = false;
  FrameMatch shorter;       // a frame shorter than expected, taken once the line falls silent after it

  const auto take = [&](const FrameMatch& m) -> uint32_t {
    const uint32_t length = m.payload();
    if (length > destinationSize - destinationOffset) return KEL_E_TOO_BIG;
    std::memcpy(destination + destinationOffset, buffer + m.start + kAddressSize, length);
    *payloadLength = length;
    return KEL_OK;
  };

  for (;;) {
    if (count >= size) {
      // Full, and nothing in it could be dropped: asking for zero more bytes would never end.
      return shorter.found ? take(shorter) : KEL_E_NO_FRAME;
    }
    uint32_t got = 0;
    const uint32_t room = size - count;
    const uint32_t r = Kel_SerialChannel_Read(context->Channel, buffer + count, room, context->ReadTimeoutMs, &got);
    if (mustEnd(r)) return r;
    if (got > room) got = room;
    if (got > 0) {
      anyByte = true;
      count += got;
      const FrameMatch match = findFrame(buffer, count, context->Address, expected, checkedEnd);
      checkedEnd = count;
      shorter = FrameMatch{};
      if (match.found) {
        if (match.payload() >= expected) return take(match);
        shorter = match;
      } else {
        const uint32_t drop = firstUsable(buffer, count, context->Address);
        if (drop > 0) {
          std::memmove(buffer, buffer + drop, count - drop);
          count -= drop;
          checkedEnd -= drop;
        }
      }
    } else if (shorter.found) {
      return take(shorter);
    }
    uint64_t elapsed = 0;
    Kel_P_Stopwatch_GetMSecElapsed(&context->AnswerStopwatch, &elapsed);
    if (elapsed >= context->AnswerTimeoutMs) {
      if (shorter.found) return take(shorter);
      return anyByte ? KEL_E_NO_FRAME : KEL_E_SILENCE;
    }
  }
}

}  // extern "C"
