// Wrapper transport of IEC 62056-47 over a byte channel (TCP or UDP): an 8-byte header in front of
// every APDU.
//
//   version(2) = 0x0001 | source wPort(2) | destination wPort(2) | APDU length(2) | APDU
//
// The receive ring holds a whole message of the largest size the header can announce (or of
// apduCapacity, when smaller) plus its header, so a message never has to be taken in pieces.
#include <atomic>
#include <cstring>

#include "dlms/stack/hooks.h"
#include "dlms/stack/link.h"

namespace kel::dlms::stack {

namespace {

// Frames outgoing APDUs with the wrapper header and extracts incoming ones from a byte ring in the
// context. In that ring, wrapperHead is the write index and wrapperTail the read index, and one
// slot stays empty so that equal indexes mean an empty ring. wrapperSend writes the header,
// outHeader and txApdu into wrapperTxBuffer, transmits them and stamps wrapperTxTimer. wrapperRecv
// then loops: it pulls bytes, skips foreign or oversized messages through wrapperDiscard, and
// copies one whole matching message into rxApdu, or times out. gWrapperData holds an optional
// callback that may claim a received APDU; being atomic, it can be replaced and read without a
// lock.
std::atomic<AppDataCallback> gWrapperData{nullptr};

// Header fields are most significant byte first: 0x00 0x01 reads as 1.
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

void putBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

void traceText(CosemClientCtx* ctx, const char* text) {
  kdiagProcessMsg(ctx, kDiagWrapper, kDiagText, reinterpret_cast<const uint8_t*>(text), 0);
}

// Copies count ring bytes from the read index on (without consuming them).
void peek(const CosemClientCtx* ctx, uint64_t offset, uint8_t* out, uint64_t count) {
  // Reading starts offset bytes past wrapperTail and wraps to index 0 at the capacity, so a header
  // split across the ring's end comes out whole.
  const uint64_t cap = ringCapacityWrapper(ctx);
  uint64_t at = (ctx->wrapperTail + offset) % cap;
  for (uint64_t i = 0; i < count; ++i) {
    out[i] = ctx->wrapperRing[at];
    at = at + 1 == cap ? 0 : at + 1;
  }
}

void consume(CosemClientCtx* ctx, uint64_t count) { ctx->wrapperTail = wrapperIncrIndex(ctx, ctx->wrapperTail, count); }

bool timedOut(CosemClientCtx* ctx) {
  // Counts from the stamp wrapperSend takes, so a receive times out relative to the last
  // transmission.
  return quendrova_client_plafElapsedMSCounter(&ctx->wrapperTxTimer, ctx->responseTimeoutMs);
}

}  // namespace

void registerWrapperAppDataCallback(AppDataCallback fn) { gWrapperData.store(fn); }

uint64_t ringCapacityWrapper(const CosemClientCtx* ctx) {
  // The message room is apduCapacity capped at 0xFFFF, but never below wrapperRingSize. Adding a
  // header and one spare slot keeps a full ring from looking empty: apduCapacity 1024 with
  // wrapperRingSize 0 gives 1024 + kWrapperHeaderSize + 1.
  uint64_t message = ctx->apduCapacity < 0xFFFF ? ctx->apduCapacity : 0xFFFF;
  if (message < ctx->wrapperRingSize) message = ctx->wrapperRingSize;
  return message + kWrapperHeaderSize + 1;
}

uint64_t wrapperAvailBytesRaw(const CosemClientCtx* ctx) {
  if (ctx == nullptr || ctx->wrapperRing == nullptr) return 0;
  const uint64_t cap = ringCapacityWrapper(ctx);
  // Adding cap before the modulo keeps the unsigned difference from wrapping: with cap 1033, head
  // 3 and tail 1030, (3 + 1033 - 1030) % 1033 = 6 bytes.
  return (ctx->wrapperHead + cap - ctx->wrapperTail) % cap;
}

uint64_t wrapperAvailBytes(CosemClientCtx* ctx) {
  // The platform receive runs first, so the count includes any bytes it adds; wrapperAvailBytesRaw
  // counts without pulling.
  quendrova_client_plafReceive(ctx);
  return wrapperAvailBytesRaw(ctx);
}

uint64_t wrapperIncrIndex(const CosemClientCtx* ctx, uint64_t index, uint64_t by) {
  return (index + by) % ringCapacityWrapper(ctx);
}

uint64_t wrapperCheckFreeSpace(const CosemClientCtx* ctx) {
  return ringCapacityWrapper(ctx) - 1 - wrapperAvailBytesRaw(ctx);
}

bool wrapperParseHeader(const uint8_t* bytes, size_t size, WrapperHeader* out) {
  if (bytes == nullptr || out == nullptr || size < kWrapperHeaderSize) return false;
  out->version = be16(bytes);
  out->source = be16(bytes + 2);
  out->destination = be16(bytes + 4);
  out->length = be16(bytes + 6);
  return true;
}

void wrapperInitParams(CosemClientCtx* ctx) {
  ctx->wrapperRingSize = 0;
  ctx->clientWPort = ctx->serverWPort = 0;
  ctx->wrapperHead = ctx->wrapperTail = 0;
  ctx->wrapperLength = 0;
  ctx->receivedServerWPort = ctx->receivedClientWPort = 0;
}

uint16_t setParamsCosemWrapper(CosemClientCtx* ctx, uint16_t clientWPort, uint16_t serverWPort) {
  if (ctx == nullptr) return kFailure;
  ContextLock lock(ctx);
  ctx->clientWPort = clientWPort;
  ctx->serverWPort = serverWPort;
  ctx->addressMismatch = 0;
  return kOk;
}

uint16_t wrapperSend(CosemClientCtx* ctx) {
  if (ctx == nullptr || ctx->wrapperTxBuffer == nullptr) return kFailure;
  const uint64_t length = static_cast<uint64_t>(ctx->outHeaderLength) + ctx->txApduLength;
  // Nothing is sent, and kNoRoom is returned, when the length does not fit the 16-bit field or
  // exceeds apduCapacity + 4.
  if (length > 0xFFFF || length > ctx->apduCapacity + 4) return kNoRoom;
  uint8_t* out = ctx->wrapperTxBuffer;
  putBe16(out, 1);
  // The client port goes out as source; wrapperRecv expects replies with the two ports swapped.
  putBe16(out + 2, ctx->clientWPort);
  putBe16(out + 4, ctx->serverWPort);
  putBe16(out + 6, static_cast<uint16_t>(length));
  memcpy(out + kWrapperHeaderSize, ctx->outHeader, ctx->outHeaderLength);
  if (ctx->txApduLength != 0) memcpy(out + kWrapperHeaderSize + ctx->outHeaderLength, ctx->txApdu, ctx->txApduLength);
  const uint32_t total = static_cast<uint32_t>(kWrapperHeaderSize + length);
  ctx->activeHeaderLength = ctx->outHeaderLength;
  findSecretRanges(ctx);
  ctx->traceMessageAt = kWrapperHeaderSize;
  traceText(ctx, "Sending Wrapper Frame");
  traceSent(ctx, kDiagWrapper, out, total);
  const uint16_t rc = quendrova_client_plafTransmit(ctx, out, total);
  // Stamped after transmit whatever its result, so the reply timeout counts from this send.
  quendrova_client_plafGetMSCounter(&ctx->wrapperTxTimer);
  // Cleared even on a failed transmit, so a retry must rebuild the APDU.
  ctx->txApduLength = 0;
  ctx->outHeaderLength = 0;
  return rc;
}

uint16_t wrapperRecv(CosemClientCtx* ctx, uint8_t poll) {
  if (ctx == nullptr || ctx->wrapperRing == nullptr || ctx->rxApdu == nullptr) return kFailure;
  ctx->rxComplete = 0;
  uint64_t& discard = ctx->wrapperDiscard;  // bytes of a dropped message still to be skipped
  for (;;) {
    // Taken before the pull so the loop can tell whether the pull brought anything.
    const uint64_t pulledBefore = wrapperAvailBytesRaw(ctx);
    uint64_t available = wrapperAvailBytes(ctx);
    // Drops what has arrived of a skipped message; any remainder stays in discard for a later pass
    // or call.
    if (discard > 0) {
      const uint64_t n = available < discard ? available : discard;
      consume(ctx, n);
      discard -= n;
      available -= n;
    }
    if (discard == 0 && available >= kWrapperHeaderSize) {
      uint8_t head[kWrapperHeaderSize];
      peek(ctx, 0, head, sizeof head);
      WrapperHeader header{};
      wrapperParseHeader(head, sizeof head, &header);
      // Only the header is dropped, so the bytes after it are read as the next header.
      if (header.version != 1) {
        consume(ctx, kWrapperHeaderSize);
        return kWrapperBadVersion;
      }
      ctx->wrapperLength = header.length;
      if (header.source != ctx->serverWPort || header.destination != ctx->clientWPort) {
        // Another station's message: noted, then skipped whole without touching rxApdu.
        ctx->addressMismatch = 1;
        ctx->receivedServerWPort = header.source;
        ctx->receivedClientWPort = header.destination;
        consume(ctx, kWrapperHeaderSize);
        discard = header.length;
        continue;
      }
      // A message larger than rxApdu is skipped whole: the header and what is present now, and the
      // rest as it arrives.
      if (header.length > ctx->apduCapacity) {
        consume(ctx, kWrapperHeaderSize);
        // Skip the payload (now and in later reads as it arrives) so the next message starts clean.
        discard = header.length;
        const uint64_t n = wrapperAvailBytesRaw(ctx) < discard ? wrapperAvailBytesRaw(ctx) : discard;
        consume(ctx, n);
        discard -= n;
        return kNoRoom;
      }
      // A message without its full payload stays in the ring until more arrives.
      if (available >= kWrapperHeaderSize + header.length) {
        ctx->addressMismatch = 0;
        const uint64_t total = kWrapperHeaderSize + header.length;
        if (ctx->traceBuffer != nullptr && total <= ctx->traceCapacity) {
          peek(ctx, 0, ctx->traceBuffer, total);
          traceText(ctx, "Received Wrapper Frame");
          kdiagProcessMsg(ctx, kDiagWrapper, kDiagReceived, ctx->traceBuffer, static_cast<uint32_t>(total));
        }
        peek(ctx, kWrapperHeaderSize, ctx->rxApdu, header.length);
        consume(ctx, total);
        // Zeroes rxApdu past the message so no bytes of a longer earlier message remain.
        if (header.length < ctx->apduCapacity) memset(ctx->rxApdu + header.length, 0, ctx->apduCapacity - header.length);
        ctx->messageLength = header.length;
        ctx->rxComplete = 1;
        const AppDataCallback claim = gWrapperData.load();
        // A non-zero return claims the APDU: rxComplete is cleared, yet kOk is still returned.
        if (claim != nullptr && claim(ctx->rxApdu, ctx->messageLength, ctx, poll, header.source, header.destination) != 0) {
          ctx->rxComplete = 0;
        }
        return kOk;
      }
    }
    if (ctx->wrapperOversize != 0) {
      ctx->wrapperOversize = 0;
      return kNoRoom;
    }
    // A poll returns at once only when not even a header is waiting; a partial message with its
    // header keeps the loop waiting.
    if (poll != 0 && available < kWrapperHeaderSize) return kTimeout;
    if (timedOut(ctx)) {
      // Drops every buffered byte and any pending skip, so the next call starts at a fresh header.
      ctx->wrapperTail = ctx->wrapperHead;
      discard = 0;
      return kTimeout;
    }
    // Sleeps only when the pull brought nothing, so a stream that is still arriving is read
    // without delay.
    if (wrapperAvailBytesRaw(ctx) == pulledBefore) plafSleep(1);
  }
}

}  // namespace kel::dlms::stack
