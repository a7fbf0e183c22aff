// Client creation and release, ports, HDLC parameters, process-wide callbacks and diagnostics.
#include <atomic>
#include <cstring>

#include "dlms/stack/cipher.h"
#include "dlms/stack/cosem.h"
#include "dlms/stack/hooks.h"
#include "dlms/stack/link.h"

namespace kel::dlms::stack {

namespace {

// Process-wide callbacks shared by every context. They are atomics so a registration on one thread
// and a use on another do not race. Null means nothing is registered.
std::atomic<DiagCallback> gDiag{nullptr};
std::atomic<GenericCallback> gEvent{nullptr}, gPush{nullptr}, gErr{nullptr};
std::atomic<AppDataCallback> gHdlcData{nullptr};

// Overwrites memory the compiler may not elide (secrets before release).
void wipe(void* p, size_t n) {
  // A null pointer or zero size does nothing, so callers may wipe arrays or buffers that were
  // never filled.
  if (p == nullptr || n == 0) return;
  // The writes go through a volatile pointer so the zeroing is not dropped as a dead store just
  // before the memory is freed.
  volatile auto* v = static_cast<volatile uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) v[i] = 0;
}

// Obtains size bytes of kind kAllocBuffer through plafAlloc3 into field and reports success.
// Callers chain calls with && so the first failure stops the rest. Later fields stay null because
// initClient zeroed the record first.
template <typename T>
bool obtain(CosemClientCtx* ctx, T*& field, uint64_t size) {
  field = static_cast<T*>(plafAlloc3(ctx, kAllocBuffer, size));
  return field != nullptr;
}

// Skips null fields, so closeClient can hand back every buffer whatever the transport or however
// far initClient got. The bytes are zeroed before plafFree so message contents and secrets do not
// linger. size must equal what obtain was given.
template <typename T>
void giveBack(CosemClientCtx* ctx, T*& field, uint64_t size) {
  if (field == nullptr) return;
  wipe(field, size);
  plafFree(ctx, field);
}

// Derived from the context, so closeClient gets the same figure only while wrapperRingSize is
// unchanged since initClient.
uint64_t wrapperRingBytes(const CosemClientCtx* ctx) { return ringCapacityWrapper(ctx); }

// The PLC buffer is never smaller than 1024 bytes. For example, apduCapacity 512 gives 1024 and
// apduCapacity 4096 gives 4096.
uint64_t plcBufferBytes(const CosemClientCtx* ctx) { return ctx->apduCapacity < 1024 ? 1024 : ctx->apduCapacity; }

// Overwrites with '*' every non-overlapping run of data equal to the secret. It does nothing when
// the secret is empty or longer than data. For example, secret "ab" in "xabab" gives "x****".
void mask(uint8_t* data, uint64_t length, const uint8_t* secret, size_t secretLength) {
  if (secretLength == 0 || length < secretLength) return;
  bool any = false;
  for (size_t i = 0; i < secretLength; ++i) any = any || secret[i] != 0;
  if (!any) return;  // an unset key is all zero; masking zero runs would hide ordinary data
  for (uint64_t i = 0; i + secretLength <= length; ++i) {
    if (memcmp(data + i, secret, secretLength) == 0) {
      memset(data + i, '*', secretLength);
      // Together with the loop's ++i this moves past the whole match, so the search resumes after
      // it. In the example, the match at 1 moves i to 3.
      i += secretLength - 1;
    }
  }
}

}  // namespace

// Each registration replaces the previous one for all contexts. Passing null turns that callback
// off.
void registerDiagCallback(DiagCallback fn) { gDiag.store(fn); }
void registerEventCallback(GenericCallback fn) { gEvent.store(fn); }
void registerPushCallback(GenericCallback fn) { gPush.store(fn); }
void registerErrCallback(GenericCallback fn) { gErr.store(fn); }
void registerHDLCAppDataCallback(AppDataCallback fn) { gHdlcData.store(fn); }

void kdiagProcessMsg(CosemClientCtx* ctx, uint8_t layer, uint8_t kind, const uint8_t* data, uint32_t length) {
  // Loaded once, so a registration of null between the check and the call cannot lead to calling
  // null.
  const DiagCallback fn = gDiag.load();
  if (fn != nullptr) fn(ctx, layer, kind, data, length);
}

namespace {

// Treats outHeader and txApdu as one run of bytes. With activeHeaderLength 3, offset 5 reads
// txApdu[2]. at must lie below activeHeaderLength + txApduLength.
uint8_t messageByte(const CosemClientCtx* ctx, uint64_t at) {
  return at < ctx->activeHeaderLength ? ctx->outHeader[at] : ctx->txApdu[at - ctx->activeHeaderLength];
}

}  // namespace

// Records, in message offsets, at most two ranges of an outgoing AARQ (tag 0x60) that hold
// secrets, for traceSent to mask. The count is reset first, so any other message leaves no ranges.
void findSecretRanges(CosemClientCtx* ctx) {
  ctx->secretRangeCount = 0;
  if (ctx->txApdu == nullptr) return;
  const uint64_t total = ctx->activeHeaderLength + ctx->txApduLength;
  uint64_t at = 0;
  // An LLC header E6 E6 00 in front of the AARQ is skipped.
  if (total >= 3 && messageByte(ctx, 0) == 0xE6 && messageByte(ctx, 1) == 0xE6 && messageByte(ctx, 2) == 0x00) at = 3;
  if (at + 2 > total || messageByte(ctx, at) != 0x60) return;
  at += 1;
  const uint8_t first = messageByte(ctx, at);
  // Skips the AARQ length field. 0x81 is followed by one length byte and 0x82 by two; anything
  // else is a one-byte short form. For 60 81 xx the first element starts at offset 3.
  at += first == 0x81 ? 2 : first == 0x82 ? 3 : 1;
  // Walks the AARQ elements tag by tag until two ranges are found or fewer than two bytes remain.
  while (at + 2 <= total && ctx->secretRangeCount < 2) {
    const uint8_t tag = messageByte(ctx, at);
    uint64_t length = messageByte(ctx, at + 1);
    uint64_t content = at + 2;
    // The 0x81 form is the only long length form decoded here. For AC 81 90, length is 0x90 and
    // content starts at at + 3.
    if (length == 0x81 && at + 3 <= total) {
      length = messageByte(ctx, at + 2);
      content = at + 3;
    }
    if (tag == 0xAC) {  // calling authentication value: the password or the challenge
      ctx->secretRange[ctx->secretRangeCount][0] = content;
      ctx->secretRange[ctx->secretRangeCount][1] = content + length;
      ++ctx->secretRangeCount;
    } else if (tag == 0xBE && content + 5 + 16 <= total && messageByte(ctx, content + 2) == 0x01 &&
               messageByte(ctx, content + 3) == 0x01 && messageByte(ctx, content + 4) == 0x10) {
      // 04 len | 01 (InitiateRequest) | 01 10 and a dedicated key in the clear
      ctx->secretRange[ctx->secretRangeCount][0] = content + 5;
      // The range covers the 16 key bytes that follow the 01 01 10 prefix, at content + 5.
      ctx->secretRange[ctx->secretRangeCount][1] = content + 5 + 16;
      ++ctx->secretRangeCount;
    }
    // Moves to the next element. A length that runs past total ends the loop at the while test.
    at = content + length;
  }
}

// Sends the diagnostic callback a masked copy in traceBuffer and leaves data itself untouched. It
// does nothing when no diagnostic callback is registered.
void traceSent(CosemClientCtx* ctx, uint8_t layer, const uint8_t* data, uint32_t length) {
  if (gDiag.load() == nullptr || ctx == nullptr) return;
  // Without a buffer, or when the transmission is larger than traceCapacity, only a text note is
  // passed on, so unmasked bytes never reach the callback.
  if (ctx->traceBuffer == nullptr || length > ctx->traceCapacity) {
    static const char kTooLong[] = "(sent bytes not traced)";
    kdiagProcessMsg(ctx, layer, kDiagText, reinterpret_cast<const uint8_t*>(kTooLong), 0);
    return;
  }
  uint8_t* copy = ctx->traceBuffer;
  memcpy(copy, data, length);
  // HDLC frames: mask the message bytes of each information field that fall in a secret range.
  if (layer == kDiagHdlc && data == ctx->txFrame) {
    for (uint8_t f = 0; f < ctx->txInfoCount; ++f) {
      const auto& info = ctx->txInfo[f];
      for (uint8_t r = 0; r < ctx->secretRangeCount; ++r) {
        const uint64_t from = ctx->secretRange[r][0], to = ctx->secretRange[r][1];
        for (uint16_t i = 0; i < info.length; ++i) {
          const uint64_t offset = info.messageOffset + i;
          if (offset >= from && offset < to && info.framePos + i < length) copy[info.framePos + i] = '*';
        }
      }
    }
  }
  // Wrapper and PLC messages: the message follows the header at messageAt.
  if (data != ctx->txFrame && ctx->traceMessageAt >= 0) {
    for (uint8_t r = 0; r < ctx->secretRangeCount; ++r) {
      for (uint64_t o = ctx->secretRange[r][0]; o < ctx->secretRange[r][1]; ++o) {
        const uint64_t at = static_cast<uint64_t>(ctx->traceMessageAt) + o;
        if (at < length) copy[at] = '*';
      }
    }
  }
  // Also masks literal occurrences of the password and keys anywhere in the copy, beyond the
  // recorded ranges. mask ignores keys that are still all zero.
  mask(copy, length, ctx->password, ctx->passwordLength);
  mask(copy, length, ctx->authenticationKey, 16);
  mask(copy, length, ctx->encryptionKey, 16);
  mask(copy, length, ctx->dedicatedKey, 16);
  kdiagProcessMsg(ctx, layer, kDiagSent, copy, length);
}

// Sets HDLC defaults: 128-byte information fields, window 1, one-byte server address with upper 1
// and lower 0, and client 16. It zeroes sequence numbers, ring indexes and lengths. hdlcBufferSize
// is cleared here and set again by initClient afterwards.
void hdlcInitParams(CosemClientCtx* ctx) {
  ctx->hdlcBufferSize = 0;
  ctx->maxInfoTxProposed = ctx->maxInfoRxProposed = 128;
  ctx->maxInfoTx = ctx->maxInfoRx = 128;
  ctx->windowRxProposed = ctx->windowTxProposed = 1;
  ctx->windowRx = ctx->windowTx = 1;
  ctx->serverAddressSize = 1;
  ctx->serverUpperAddress = 1;
  ctx->serverLowerAddress = 0;
  ctx->clientAddress = 16;
  ctx->vr = ctx->vs = 0;
  ctx->rxHead = ctx->rxTail = ctx->lastSeenHead = 0;
  ctx->apduSentCount = ctx->txLength = 0;
  ctx->moreSegmentsPending = ctx->firstSegment = 0;
  ctx->windowFramesReceived = ctx->lastWindowFrames = 0;
  ctx->segmentsSent = ctx->segmentCount = 0;
  ctx->rxState = 0;
  ctx->rxApduLength = ctx->uiLength = ctx->txApduLength = ctx->messageLength = 0;
}

CosemClientCtx* initClient(CosemClientCtx* ctx, CosemPlatform* platform, uint64_t responseTimeoutMs,
                           uint16_t interCharTimeoutMs, uint16_t hdlcBufferSize, uint64_t apduCapacity,
                           uint8_t transport, uint32_t flags) {
  // Null or zero sizes are rejected before the record is touched.
  if (ctx == nullptr || apduCapacity == 0 || hdlcBufferSize == 0) return nullptr;
  // Zeroing leaves every buffer pointer null, so closeClient on a failure path gives back only
  // what was obtained.
  memset(ctx, 0, sizeof *ctx);
  ctx->platform = platform;
  ctx->endianness = machineEndianness();
  hdlcInitParams(ctx);
  wrapperInitParams(ctx);
  ctx->useGlobalKey = 1;
  ctx->tagLength = 12;
  ctx->associationMode = 1;
  // Clamped to 16 bits: apduCapacity 100000 gives 0xFFFF, and 1024 gives 1024.
  ctx->maxPduSize = apduCapacity < 0xFFFF ? static_cast<uint16_t>(apduCapacity) : 0xFFFF;
  if (CreateLock(ctx) != kOk) {
    closeClient(ctx);
    return nullptr;
  }
  ctx->responseTimeoutMs = responseTimeoutMs;
  ctx->interCharTimeoutMs = interCharTimeoutMs;
  // Stored after hdlcInitParams cleared it. closeClient sizes the HDLC buffers from this field.
  ctx->hdlcBufferSize = hdlcBufferSize;
  ctx->apduCapacity = apduCapacity;
  ctx->transport = transport;
  ctx->flags = flags;
  ctx->frameMode = 1;
  quendrova_client_plafGetMSCounter(&ctx->lastTxTimer);
  bool ok = true;
  // The transport decides the link buffers. HDLC gets a ring and a frame buffer of hdlcBufferSize
  // each. The wrapper gets a ring plus a header-and-message transmit buffer. PLC gets plcBuffer.
  if (isHdlcTransport(transport)) {
    ok = obtain(ctx, ctx->rxRing, hdlcBufferSize) && obtain(ctx, ctx->txFrame, hdlcBufferSize);
  } else if (isWrapperTransport(transport)) {
    // Must be set before wrapperRingBytes, which derives the ring's byte count from it.
    ctx->wrapperRingSize = hdlcBufferSize;
    ok = obtain(ctx, ctx->wrapperRing, wrapperRingBytes(ctx)) &&
         obtain(ctx, ctx->wrapperTxBuffer, apduCapacity + kWrapperHeaderSize + 4);
  } else if (transport == kTransportPlc) {
    ok = obtain(ctx, ctx->plcBuffer, plcBufferBytes(ctx));
  }
  ok = ok && obtain(ctx, ctx->rxApdu, apduCapacity);
  // Bit 0 of flags asks for ciphering support and its two apduCapacity-sized buffers.
  if (ok && (flags & 1u) != 0) {
    ok = obtain(ctx, ctx->cipherBuffer, apduCapacity) && obtain(ctx, ctx->cipherBuffer2, apduCapacity);
  }
  ok = ok && obtain(ctx, ctx->txApdu, apduCapacity) && obtain(ctx, ctx->blockBuffer, apduCapacity);
  if (ok && isHdlcTransport(transport)) ok = obtain(ctx, ctx->uiBuffer, apduCapacity);
  if (ok) {
    // traceCapacity is the largest of the transmit sizes (wrapper header plus message, HDLC
    // buffer, PLC buffer), so traceSent can copy any transmission of these buffers.
    ctx->traceCapacity = apduCapacity + kWrapperHeaderSize + 4;
    if (ctx->traceCapacity < hdlcBufferSize) ctx->traceCapacity = hdlcBufferSize;
    if (ctx->traceCapacity < plcBufferBytes(ctx)) ctx->traceCapacity = plcBufferBytes(ctx);
    ok = obtain(ctx, ctx->traceBuffer, ctx->traceCapacity);
  }
  // Any failed allocation releases everything obtained so far, and the call returns null.
  if (!ok) {
    closeClient(ctx);
    return nullptr;
  }
  ensureSecurityCallbacks();
  return ctx;
}

// Releases service memory, closes an open port, then wipes and frees each buffer and wipes the
// secrets embedded in the record. Buffer sizes are recomputed from apduCapacity, hdlcBufferSize,
// traceCapacity and the wrapper ring size, so these must not change after initClient.
void closeClient(CosemClientCtx* ctx) {
  if (ctx == nullptr) return;
  cleanupMemory(ctx);
  cleanUpMemoryForSet(ctx);
  cleanupActionMemory(ctx);
  if (ctx->port != nullptr) plafClosePort(ctx);
  giveBack(ctx, ctx->rxRing, ctx->hdlcBufferSize);
  giveBack(ctx, ctx->txFrame, ctx->hdlcBufferSize);
  giveBack(ctx, ctx->wrapperRing, wrapperRingBytes(ctx));
  giveBack(ctx, ctx->wrapperTxBuffer, ctx->apduCapacity + kWrapperHeaderSize + 4);
  giveBack(ctx, ctx->plcBuffer, plcBufferBytes(ctx));
  giveBack(ctx, ctx->rxApdu, ctx->apduCapacity);
  giveBack(ctx, ctx->cipherBuffer, ctx->apduCapacity);
  giveBack(ctx, ctx->cipherBuffer2, ctx->apduCapacity);
  giveBack(ctx, ctx->txApdu, ctx->apduCapacity);
  giveBack(ctx, ctx->blockBuffer, ctx->apduCapacity);
  giveBack(ctx, ctx->uiBuffer, ctx->apduCapacity);
  giveBack(ctx, ctx->traceBuffer, ctx->traceCapacity);
  CloseLock(ctx);
  // The record itself belongs to the caller, so its inline secret and frame arrays are zeroed here
  // rather than freed.
  wipe(ctx->password, sizeof ctx->password);
  wipe(ctx->authenticationKey, sizeof ctx->authenticationKey);
  wipe(ctx->encryptionKey, sizeof ctx->encryptionKey);
  wipe(ctx->dedicatedKey, sizeof ctx->dedicatedKey);
  wipe(ctx->outHeader, sizeof ctx->outHeader);
  wipe(ctx->rxFrame, sizeof ctx->rxFrame);
  wipe(ctx->initialVector, sizeof ctx->initialVector);
  wipe(ctx->tag, sizeof ctx->tag);
  ctx->passwordLength = 0;
}

uint16_t initPort(CosemClientCtx* ctx, const void* portConfig, const char* portName, uint16_t portNameLength,
                  const void* portDevice, uint32_t baud, uint8_t parity, uint8_t reserved, uint16_t portWord,
                  uint32_t portValue) {
  (void)portConfig, (void)portName, (void)portNameLength, (void)portDevice, (void)reserved;
  // A second open is refused, whether the link is up or a port record already exists, rather than
  // replacing the port.
  if (ctx == nullptr || ctx->connected == 1 || ctx->port != nullptr) return kFailure;
  ContextLock lock(ctx);
  // Of the arguments, only baud, parity, portWord and portValue reach the platform.
  const uint16_t rc = plafInitPort(ctx, baud, parity, portWord, portValue);
  // connected becomes 1 only when the platform opened the port.
  if (rc == kOk) ctx->connected = 1;
  return rc;
}

// Always returns kOk once a context is given and sets connected to 0, whatever the state of the
// port.
uint16_t closePort(CosemClientCtx* ctx) {
  if (ctx == nullptr) return kFailure;
  ContextLock lock(ctx);
  plafClosePort(ctx);
  ctx->connected = 0;
  return kOk;
}

uint16_t setParamsHDLC(CosemClientCtx* ctx, uint8_t serverAddressSize, uint8_t clientAddress,
                       uint16_t serverUpperAddress, uint16_t serverLowerAddress, uint8_t windowRxProposed,
                       uint8_t windowTxProposed, uint16_t maxInfoRxProposed, uint16_t maxInfoTxProposed) {
  if (ctx == nullptr) return kFailure;
  ContextLock lock(ctx);
  // Only the proposed window and information sizes are set. The negotiated maxInfo and window
  // fields keep their values.
  ctx->serverAddressSize = serverAddressSize;
  ctx->clientAddress = clientAddress;
  ctx->serverUpperAddress = serverUpperAddress;
  ctx->serverLowerAddress = serverLowerAddress;
  ctx->windowRxProposed = windowRxProposed;
  ctx->windowTxProposed = windowTxProposed;
  ctx->maxInfoRxProposed = maxInfoRxProposed;
  ctx->maxInfoTxProposed = maxInfoTxProposed;
  // Clears txLength so no frame built with the old parameters is left pending.
  ctx->txLength = 0;
  return kOk;
}

const char* stackCodeText(uint16_t code) {
  switch (code) {
    case kOk: return "done";
    case kFailure: return "failure";
    case kTimeout: return "response time-out";
    case kOutOfSequence: return "I-frame out of sequence";
    case kUnexpectedU: return "unexpected U-frame or malformed UA";
    case kUaReceived: return "UA received";
    case kRnrReceived: return "RNR received";
    case kMessageComplete: return "message complete";
    case kNoRoom: return "does not fit the buffer";
    case kNoLlcHeader: return "LLC header missing";
    case kTypedMismatch: return "attribute of unexpected form";
    // kNoDedicatedKey has the same value 0x11C8, so it maps to this text too.
    case kBadLengthForm: return "unrecognised length form, or nothing encoded";
    case kHlsSecretLength: return "high-level secret empty or longer than 16 bytes";
    case kHlsFailure: return "high-level authentication failed";
    case kInvalidClass: return "class id not valid";
    case kPortClosed: return "port not open";
    case kRefusedNoReason: return "association refused without a reason";
    case kReadOn1: case kReadOn2: return "more frames belong to this message";
    case kNotificationSkipped: return "notification set aside";
    case kSendNext: return "next block request ready";
    case kInvokeIdMismatch: return "invoke id of the answer differs";
    case kUnexpectedResponse: return "unexpected response";
    case kResultCountMismatch: return "result count differs from the request";
    case kBlockOutOfSequence: return "block number out of sequence";
    case kBlocksNeedConfirmed: return "block transfer needs a confirmed request";
    case kNoCipheringSupport: return "ciphered mode without ciphering support";
    case kKeyNotSet: return "key not set (all zero)";
    case kCounterExhausted: return "invocation counter exhausted";
    case kCounterReplayed: return "response invocation counter does not increase";
    case kBadAddressSize: return "server address size not 1, 2 or 4";
    case kAddressOutOfRange: return "HDLC address does not fit its address form";
    case kTooManySegments: return "message needs more than 255 segments";
    case kUiWithPoll: return "UI frame with poll bit";
    case kWindowExchanged: return "window exchanged, keep reading";
    case kUiWithoutPoll: return "UI frame";
    case kWrapperBadVersion: return "wrapper version not 1";
    default:
      // Codes outside the list are classified by their high byte. For example, 0x1321 gives
      // "exception-response", 0x1402 gives "confirmed-service-error" and 3 gives "refused by the
      // server".
      if ((code & 0xFF00) == kExceptionBase) return "exception-response";
      if ((code & 0xFF00) == kServiceErrorBase) return "confirmed-service-error";
      if (code < 0x100) return "refused by the server";
      return "stack code";
  }
}

}  // namespace kel::dlms::stack
