// Three-phase transport: builds request frames, writes them through the byte channel, and reads the
// channel until the pure frame search (frame.h) accepts an answer or the answer time-out has passed.
#include <cstring>

#include "foundation/clock.h"
#include "kelmora/three_phase.h"
#include "meters/three_phase/frame.h"
#include "meters/three_phase/internal.h"

namespace kel::meters::three_phase {

// Restarts the answer stopwatch, empties the receive buffer and reads until findFrame accepts a
// frame, then copies only its data bytes to destination plus offset; findFrame is also handed the
// last transmitted frame, so TransmitFrame must run first for the same exchange.
uint32_t receiveFrame(Kel_Zephran3Phase_Transport_Context* ctx, uint8_t* destination, uint32_t capacity,
                      uint32_t offset, uint32_t expectedLength, bool acceptShorter, uint32_t* receivedLength) {
  if (ctx == nullptr || destination == nullptr || receivedLength == nullptr || capacity == 0 || offset >= capacity) {
    return KEL_E_INVALID_ARG;
  }
  *receivedLength = 0;
  Kel_P_Stopwatch_Restart(&ctx->AnswerStopwatch);
  ctx->ReceiveCount = 0;
  // Only the low byte of the network address is compared, the same single byte that TransmitFrame
  // puts at the start of a request.
  const uint8_t address = static_cast<uint8_t>(ctx->NetworkAddress & 0xFFu);
  const uint32_t size = KEL_ZEPHRAN3PHASE_RECEIVE_SIZE;
  bool firstRead = true;
  bool statusPending = false;

  for (;;) {
    FrameMatch match{FrameVerdict::kNone, 0, 0};
    if (ctx->ReceiveCount >= size) {
      // The buffer is full and holds no acceptable frame so far: judge what is there once, as if the
      // time were up, instead of asking the channel for zero bytes.
      match = findFrame(ctx->ReceiveBuffer, size, address, expectedLength, false, true, acceptShorter,
                        ctx->TransmitFrame, ctx->TransmitLength);
      if (match.verdict != FrameVerdict::kFound) return KEL_E_NO_FRAME;
    } else {
      uint32_t got = 0;
      // The first read may wait the whole answer time; each later read waits only the inter-byte
      // time.
      const uint32_t timeout = firstRead ? ctx->AnswerTimeoutMs : ctx->InterByteTimeoutMs;
      firstRead = false;
      const uint32_t room = size - ctx->ReceiveCount;
      const uint32_t r = Kel_SerialChannel_Read(ctx->Channel, ctx->ReceiveBuffer + ctx->ReceiveCount, room, timeout, &got);
      if (mustEnd(r)) return r;
      // This keeps ReceiveCount within the buffer even if the channel reports more bytes than it
      // was given room for.
      if (got > room) got = room;
      ctx->ReceiveCount += got;
      uint64_t elapsed = 0;
      Kel_P_Stopwatch_GetMSecElapsed(&ctx->AnswerStopwatch, &elapsed);
      // This is measured from the restart on entry, so it limits the whole exchange, not each
      // read.
      const bool timeUp = elapsed >= ctx->AnswerTimeoutMs;
      // An empty read with time left reads again without judging the same bytes twice; a pending
      // status forces a search even when nothing new came.
      if (got == 0 && !statusPending && !timeUp) continue;
      match = findFrame(ctx->ReceiveBuffer, ctx->ReceiveCount, address, expectedLength, got != 0, timeUp,
                        acceptShorter, ctx->TransmitFrame, ctx->TransmitLength);
      statusPending = false;
      if (match.verdict == FrameVerdict::kStatusPending) {
        statusPending = true;
        continue;
      }
      if (match.verdict == FrameVerdict::kNeedMore) continue;
      if (match.verdict == FrameVerdict::kNone) {
        // No byte at all means silence; bytes that never formed a frame mean no frame.
        return ctx->ReceiveCount == 0 ? KEL_E_SILENCE : KEL_E_NO_FRAME;
      }
    }
    // capacity - offset cannot wrap because offset < capacity was checked on entry; with capacity
    // 64 and offset 60 there is room for 4, so a 5-byte answer is refused.
    if (match.dataLength > capacity - offset) return KEL_E_TOO_BIG;
    std::memcpy(destination + offset, ctx->ReceiveBuffer + match.dataStart, match.dataLength);
    *receivedLength = match.dataLength;
    return KEL_OK;
  }
}

}  // namespace kel::meters::three_phase

using namespace kel::meters::three_phase;

extern "C" {

// The whole context is zeroed first; ChannelType stays 0 when no channel is given or its type
// cannot be read.
KEL_API uint32_t Kel_Zephran3Phase_Transport_CreateContext(Kel_Zephran3Phase_Transport_Context* ctx,
                                                          Kel_SerialChannel* channel, uint32_t address,
                                                          uint32_t writeTimeoutMs, uint32_t interByteTimeoutMs,
                                                          uint32_t answerTimeoutMs, uint32_t preTransmitDelayMs) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  std::memset(ctx, 0, sizeof(*ctx));
  ctx->Channel = channel;
  ctx->NetworkAddress = address;
  ctx->WriteTimeoutMs = writeTimeoutMs;
  ctx->InterByteTimeoutMs = interByteTimeoutMs;
  ctx->AnswerTimeoutMs = answerTimeoutMs;
  ctx->PreTransmitDelayMs = preTransmitDelayMs;
  Kel_P_Stopwatch_Reset(&ctx->AnswerStopwatch);
  if (channel != nullptr) {
    uint32_t type = 0;
    if (!KEL_FAILED(Kel_SerialChannel_GetType(channel, &type))) ctx->ChannelType = type;
  }
  return KEL_OK;
}

// Returns 0xFFFF for a null buffer, a negative start or a count of zero or less; start and count
// are not checked against the buffer's size.
KEL_API uint16_t Kel_Zephran3Phase_Transport_CalcCRC(const uint8_t* bytes, int32_t start, int32_t count) {
  if (bytes == nullptr || count <= 0 || start < 0) return 0xFFFFu;
  return frameCrc(bytes + start, static_cast<uint32_t>(count));
}

KEL_API uint32_t Kel_Zephran3Phase_Transport_TransmitFrame(Kel_Zephran3Phase_Transport_Context* ctx,
                                                          const uint8_t* pdu, uint32_t length) {
  if (ctx == nullptr || pdu == nullptr || length == 0 || length > KEL_ZEPHRAN3PHASE_MAX_REQUEST) {
    return KEL_E_INVALID_ARG;
  }
  // Frame layout: the address byte, the PDU, then the CRC over both, high byte first; a 1-byte PDU
  // gives a 4-byte frame.
  uint8_t* frame = ctx->TransmitFrame;
  frame[0] = static_cast<uint8_t>(ctx->NetworkAddress & 0xFFu);
  std::memcpy(frame + 1, pdu, length);
  const uint16_t crc = frameCrc(frame, length + 1);
  frame[length + 1] = static_cast<uint8_t>(crc >> 8);
  frame[length + 2] = static_cast<uint8_t>(crc & 0xFFu);
  ctx->TransmitLength = length + 3;

  // Unread bytes are dropped before sending, so an earlier answer cannot be taken for the answer
  // to this frame.
  uint32_t r = Kel_SerialChannel_ClearBuffer(ctx->Channel, KEL_CHANNEL_CLEAR_RECEIVE);
  if (KEL_FAILED(r)) return r;
  kel::foundation::sleepMs(ctx->PreTransmitDelayMs);
  uint32_t written = 0;
  r = Kel_SerialChannel_Write(ctx->Channel, frame, ctx->TransmitLength, ctx->WriteTimeoutMs, &written);
  if (KEL_FAILED(r)) return r;
  kel::foundation::sleepMs(10);
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_Transport_ReceiveFrame(Kel_Zephran3Phase_Transport_Context* ctx,
                                                         uint8_t* destination, uint32_t capacity, uint32_t offset,
                                                         uint32_t expectedLength, uint32_t* receivedLength) {
  return receiveFrame(ctx, destination, capacity, offset, expectedLength, false, receivedLength);
}

KEL_API uint32_t Kel_Zephran3Phase_Transport_PingSend(Kel_Zephran3Phase_Transport_Context* ctx) {
  const uint8_t pdu[1] = {0x00};
  return Kel_Zephran3Phase_Transport_TransmitFrame(ctx, pdu, 1);
}

KEL_API uint32_t Kel_Zephran3Phase_Transport_PingReceive(Kel_Zephran3Phase_Transport_Context* ctx) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  uint8_t answer[KEL_ZEPHRAN3PHASE_RECEIVE_SIZE];
  uint32_t length = 0;
  const uint32_t r = Kel_Zephran3Phase_Transport_ReceiveFrame(ctx, answer, sizeof(answer), 0, 0, &length);
  if (mustEnd(r)) return r;
  // The ping answer must carry exactly one data byte, 0x00, the same PDU that PingSend sends.
  if (length != 1 || answer[0] != 0x00) return KEL_E_NO_ANSWER;
  return KEL_OK;
}

}  // extern "C"
