// Requests on the wire and the read-process loop shared by the association and the data services.
//
//   HDLC message:    E6 E6 00 | APDU            (answers E6 E7 00 | APDU)
//   wrapper, PLC:    APDU
//   protected APDU:  tag | length | SC | IC(4) | text | [tag]                      (variant 0)
//                    DB|DC | 00 | length | SC | IC(4) | text | [tag]               (variant 1)
//                    DB|DC | 08 | system title(8) | length | SC | IC(4) | text | [tag] (variant 2)
#include "dlms/stack/exchange.h"

#include <cstring>

#include "dlms/stack/axdr.h"
#include "dlms/stack/cipher.h"
#include "dlms/stack/cosem.h"
#include "dlms/stack/hooks.h"
#include "dlms/stack/link.h"

namespace kel::dlms::stack {

namespace {

// Service tag of a protected request by its plain tag: global key, dedicated key.
struct ProtectedTag {
  uint8_t plain;
  uint8_t global;
  uint8_t dedicated;
};
// Only GET (C0), SET (C1) and ACTION (C3) have a service tag of their own. sealRequest matches the
// first byte of the plain APDU against plain and falls back to general ciphering for any other
// service.
constexpr ProtectedTag kRequestTags[] = {{0xC0, 0xC8, 0xD0}, {0xC1, 0xC9, 0xD1}, {0xC3, 0xCB, 0xD3}};

// Protected responses: tag, the plain service inside (0: any), key (true: dedicated), general form.
struct ResponseTag {
  uint8_t tag;
  uint8_t plain;
  bool dedicated;
  bool general;
};
// A plain value of 0 marks the general forms: their deciphered content may be any service. Entries
// whose dedicated flag is set are refused by unwrapProtected unless the association carries a
// dedicated key.
constexpr ResponseTag kResponseTags[] = {
    {0xCC, 0xC4, false, false}, {0xCD, 0xC5, false, false}, {0xCF, 0xC7, false, false},
    {0xD4, 0xC4, true, false},  {0xD5, 0xC5, true, false},  {0xD7, 0xC7, true, false},
    {0x2C, 0x0C, false, false}, {0x2D, 0x0D, false, false}, {0xDB, 0x00, false, true},
    {0xDC, 0x00, true, true},
};

// A linear search of kResponseTags. Null means the tag is not a protected response, which both
// isProtectedTag and unwrapProtected rely on.
const ResponseTag* responseTag(uint8_t tag) {
  for (const ResponseTag& t : kResponseTags) {
    if (t.tag == tag) return &t;
  }
  return nullptr;
}

// Any stored tagLength other than 8 is treated as 12.
uint8_t tagLengthOf(const CosemClientCtx* ctx) { return ctx->tagLength == 8 ? 8 : 12; }

}  // namespace

// A power-line session counts as ready from connected alone. Channel transports also need an open
// port whose state is 3.
bool portReady(const CosemClientCtx* ctx) {
  if (ctx->transport == kTransportPlc) return ctx->connected != 0;
  return usesChannel(ctx->transport) && ctx->port != nullptr && ctx->port->state == 3;
}

// ORs every byte together instead of stopping at the first nonzero one. A length of 0 gives true.
bool allZero(const uint8_t* bytes, size_t n) {
  uint8_t any = 0;
  for (size_t i = 0; i < n; ++i) any |= bytes[i];
  return any == 0;
}

// Accumulates the XOR of every byte pair with no early exit, so the time taken does not depend on
// where the first difference lies. A length of 0 gives true.
bool sameBytes(const uint8_t* a, const uint8_t* b, size_t n) {
  uint8_t difference = 0;
  for (size_t i = 0; i < n; ++i) difference |= static_cast<uint8_t>(a[i] ^ b[i]);
  return difference == 0;
}

// Accepts only the short form and the 0x81 and 0x82 long forms; 0x80 or 0x83 and above give 0.
// Example: 82 01 2C yields 300 and takes 3 bytes.
size_t berLength(const uint8_t* in, uint64_t available, uint64_t* value) {
  if (available < 1) return 0;
  if (in[0] < 0x80) {
    *value = in[0];
    return 1;
  }
  if (in[0] == 0x81 && available >= 2) {
    *value = in[1];
    return 2;
  }
  if (in[0] == 0x82 && available >= 3) {
    *value = static_cast<uint64_t>(in[1]) << 8 | in[2];
    return 3;
  }
  return 0;
}

// Must agree byte for byte with putBerLength: 0x7F takes 1 byte, 0x80 to 0xFF take 2, anything
// larger takes 3.
size_t berLengthSize(uint64_t value) { return value < 0x80 ? 1 : value <= 0xFF ? 2 : 3; }

// Writes at most 3 bytes. Values above 0xFFFF keep only their low 16 bits, which is why
// sealRequest checks content against 0xFFFF before calling it.
size_t putBerLength(uint8_t* out, uint64_t value) {
  if (value < 0x80) {
    out[0] = static_cast<uint8_t>(value);
    return 1;
  }
  if (value <= 0xFF) {
    out[0] = 0x81;
    out[1] = static_cast<uint8_t>(value);
    return 2;
  }
  out[0] = 0x82;
  out[1] = static_cast<uint8_t>(value >> 8);
  out[2] = static_cast<uint8_t>(value);
  return 3;
}

// Both lengths are cleared, so anything left from the previous request is dropped before the LLC
// header is written.
size_t beginRequest(CosemClientCtx* ctx) {
  ctx->txApduLength = 0;
  ctx->outHeaderLength = 0;
  if (isHdlcTransport(ctx->transport)) {
    static const uint8_t kLlc[3] = {0xE6, 0xE6, 0x00};
    putBytes(ctx, kLlc, 3);
  }
  return static_cast<size_t>(ctx->txApduLength);
}

// The first test keeps the subtraction from wrapping when txApduLength already exceeds capacity.
// Comparing the remaining room with n avoids overflowing txApduLength + n.
bool putBytes(CosemClientCtx* ctx, const void* bytes, size_t n) {
  if (ctx->txApduLength > ctx->apduCapacity || ctx->apduCapacity - ctx->txApduLength < n) return false;
  if (n != 0) memcpy(ctx->txApdu + ctx->txApduLength, bytes, n);
  ctx->txApduLength += n;
  return true;
}

bool putByte(CosemClientCtx* ctx, uint8_t b) { return putBytes(ctx, &b, 1); }

// Big-endian, like putU32.
bool putU16(CosemClientCtx* ctx, uint16_t v) {
  const uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  return putBytes(ctx, b, 2);
}

bool putU32(CosemClientCtx* ctx, uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v)};
  return putBytes(ctx, b, 4);
}

// _cosemEncodeLength writes the A-XDR length into a 5-byte scratch field. Only the bytes it
// reports are appended.
bool putLengthField(CosemClientCtx* ctx, uint64_t n) {
  uint8_t field[5];
  return putBytes(ctx, field, _cosemEncodeLength(field, n));
}

// With kPolicyOfAssociation the stored mask applies in modes 3 and 4, and 0 applies otherwise. An
// explicit 0 is allowed in any mode; 1 to 3 only in ciphered modes, shifted into bits 4 and 5.
// Example: policy 3 gives control 0x30, and bit 0x10 means authenticated.
uint16_t chooseProtection(CosemClientCtx* ctx, int8_t policy, const CosemInvocationCounter* counter) {
  uint8_t control = 0;
  if (policy == kPolicyOfAssociation) {
    control = isCipheredMode(ctx) ? ctx->securityPolicyMask : 0;
  } else if (policy < 0 || policy > 3 || (policy != 0 && !isCipheredMode(ctx))) {
    return kFailure;
  } else {
    control = static_cast<uint8_t>(policy << 4);
  }
  // Keys are checked only for a protected request. The encryption key checked is the global or the
  // dedicated one, whichever useGlobalKey selects. The authentication key is checked only when bit
  // 0x10 is set.
  if (control != 0) {
    if (ctx->cipherBuffer == nullptr || ctx->cipherBuffer2 == nullptr) return kNoCipheringSupport;
    const uint8_t* key = ctx->useGlobalKey != 0 ? ctx->encryptionKey : ctx->dedicatedKey;
    if (allZero(key, 16) || ((control & 0x10) != 0 && allZero(ctx->authenticationKey, 16))) return kKeyNotSet;
  }
  // The caller's counter goes to the key in use before sealing. Setting the dedicated counter also
  // clears its exhausted flag.
  if (counter != nullptr && counter->use == 1) {
    if (ctx->useGlobalKey != 0) {
      setFrameCouter(ctx, counter->counter);
    } else {
      ctx->dedicatedCounter = counter->counter;
      ctx->dedicatedCounterExhausted = 0;
    }
  }
  ctx->securityControl = control;
  ctx->requestSecurityControl = control;
  ctx->requestDedicated = ctx->useGlobalKey == 0 ? 1 : 0;
  return kOk;
}

// Called after the exchange, so the caller receives the counter the next protected request will
// use.
void reportCounter(const CosemClientCtx* ctx, CosemInvocationCounter* counter) {
  if (counter == nullptr || counter->use != 1) return;
  counter->counter = ctx->useGlobalKey != 0 ? ctx->globalCounter : ctx->dedicatedCounter;
}

// The plain APDU is copied to cipherBuffer2, and the ciphertext is written straight into txApdu
// behind the new header and a 5-byte gap for SC and IC. Example: a 13-byte GET with policy 3 and a
// 12-byte tag gives sealed 25 and content 30, so the header is C8 1E.
uint16_t sealRequest(CosemClientCtx* ctx, size_t apduStart) {
  const uint8_t control = ctx->securityControl;
  if (control == 0) return kOk;
  if (ctx->cipherBuffer == nullptr || ctx->cipherBuffer2 == nullptr) return kNoCipheringSupport;
  if (ctx->txApduLength <= apduStart) return kFailure;
  const uint64_t length = ctx->txApduLength - apduStart;
  if (length > 0xFFFF) return kNoRoom;
  memcpy(ctx->cipherBuffer2, ctx->txApdu + apduStart, length);
  const uint64_t sealed = length + ((control & 0x10) != 0 ? tagLengthOf(ctx) : 0);
  const uint64_t content = 5 + sealed;
  const bool global = ctx->useGlobalKey != 0;
  uint8_t header[16];
  size_t headerLength = 0;
  uint8_t variant = ctx->headerVariant;
  const ProtectedTag* ownTag = nullptr;
  for (const ProtectedTag& t : kRequestTags) {
    if (t.plain == ctx->cipherBuffer2[0]) ownTag = &t;
  }
  if (variant == 0 && ownTag == nullptr) variant = 1;  // no tag of its own for this service: general ciphering
  if (variant == 0) {
    header[headerLength++] = global ? ownTag->global : ownTag->dedicated;
  } else {
    header[headerLength++] = global ? 0xDB : 0xDC;
    if (variant == 2) {
      header[headerLength++] = 8;
      memcpy(header + headerLength, ctx->systemTitle, 8);
      headerLength += 8;
    } else {
      header[headerLength++] = 0;
    }
  }
  // Checked before putBerLength, which cannot encode more than two length bytes.
  if (content > 0xFFFF) return kNoRoom;
  headerLength += putBerLength(header + headerLength, content);
  if (apduStart + headerLength + content > ctx->apduCapacity) return kNoRoom;
  uint8_t* at = ctx->txApdu + apduStart;
  memcpy(at, header, headerLength);
  uint16_t written = 0;
  const uint16_t rc = cosemCipherAPDU(ctx, ctx->cipherBuffer2, at + headerLength + 5, static_cast<uint16_t>(length), &written);
  // The plaintext copy is wiped whether or not ciphering succeeded.
  memset(ctx->cipherBuffer2, 0, length);
  if (rc != kOk) return rc;
  // The security header is filled in after the ciphering call, into the 5 bytes left free between
  // the header and the ciphertext.
  memcpy(at + headerLength, ctx->securityHeader, 5);
  ctx->txApduLength = apduStart + headerLength + 5 + written;
  return kOk;
}

// txApduLength is restored after the write, so runExchange can send the same request again after a
// time-out.
uint16_t transportSend(CosemClientCtx* ctx) {
  if (!portReady(ctx)) return kPortClosed;
  const uint64_t length = ctx->txApduLength;
  uint16_t rc = kFailure;
  if (isHdlcTransport(ctx->transport)) {
    ctx->txPending = 1;
    rc = hdlcWrite(ctx);
  } else if (isWrapperTransport(ctx->transport)) {
    rc = wrapperSend(ctx);
  } else if (ctx->transport == kTransportPlc) {
    rc = plcWrite(ctx);
  }
  ctx->txApduLength = length;
  return rc;
}

// rxFromUi is cleared on each call, so only a UI frame received by this read sets it.
uint16_t transportReceive(CosemClientCtx* ctx) {
  ctx->rxFromUi = 0;
  for (;;) {
    uint16_t rc = kFailure;
    if (isHdlcTransport(ctx->transport)) {
      rc = hdlcRead(ctx);
      // An exchanged window is not the message yet, so HDLC keeps reading.
      if (rc == kWindowExchanged) continue;
      // A UI frame is returned as a message at once; cosemProcess then reads it from uiBuffer.
      if (rc == kUiWithPoll || rc == kUiWithoutPoll) {
        ctx->rxFromUi = 1;
        return kOk;
      }
      if (rc == kMessageComplete || (rc == kOk && ctx->rxComplete != 0)) return kOk;
      // A read that returns 0 without a complete message becomes kFailure.
      return rc == kOk ? static_cast<uint16_t>(kFailure) : rc;
    }
    if (isWrapperTransport(ctx->transport)) {
      rc = wrapperRecv(ctx, 0);
    } else if (ctx->transport == kTransportPlc) {
      rc = plcRead(ctx, 0);
    }
    if (rc != kOk) return rc;
    if (ctx->rxComplete != 0) return kOk;
    // A host data callback took the message: the answer is still due.
  }
}

// notificationsSkipped is reset per exchange, so the kMaxNotifications limit counts only the
// notifications seen while this request waits.
uint16_t runExchange(CosemClientCtx* ctx) {
  ctx->notificationsSkipped = 0;
  uint16_t rc = transportSend(ctx);
  if (rc != kOk) return rc;
  bool inBlockTransfer = false;
  bool repeated = false;
  for (;;) {
    rc = transportReceive(ctx);
    // At most one repeat per block step: repeated is cleared after each kSendNext. A time-out
    // before any block transfer has started ends the exchange.
    if (rc == kTimeout && inBlockTransfer && !repeated) {
      repeated = true;
      rc = transportSend(ctx);
      if (rc != kOk) return rc;
      continue;
    }
    if (rc != kOk) return rc;
    rc = cosemProcess(ctx);
    if (rc == kReadOn1 || rc == kReadOn2 || rc == kNotificationSkipped) continue;
    if (rc == kSendNext) {
      inBlockTransfer = true;
      repeated = false;
      rc = transportSend(ctx);
      if (rc != kOk) return rc;
      continue;
    }
    return rc;
  }
}

bool isProtectedTag(uint8_t tag) { return responseTag(tag) != nullptr; }

// The general forms may carry their own 8-byte title (length 0 keeps the stored server title). The
// server title and the key selector are swapped in only for the decipher call and restored
// whatever it returns.
uint16_t unwrapProtected(CosemClientCtx* ctx, uint64_t* offset, uint64_t* length) {
  const uint8_t* apdu = ctx->rxApdu + *offset;
  const uint64_t size = *length;
  const ResponseTag* kind = size > 0 ? responseTag(apdu[0]) : nullptr;
  if (kind == nullptr) return kUnexpectedResponse;
  if (!isCipheredMode(ctx) || ctx->cipherBuffer == nullptr) return kFailure;
  if (kind->dedicated && ctx->dedicatedKeyInUse == 0) return kFailure;
  uint64_t at = 1;
  uint8_t title[8];
  memcpy(title, ctx->serverSystemTitle, 8);
  if (kind->general) {
    if (at >= size) return kFailure;
    const uint8_t titleLength = apdu[at++];
    if (titleLength != 0 && titleLength != 8) return kFailure;
    if (titleLength == 8) {
      if (size - at < 8) return kFailure;
      memcpy(title, apdu + at, 8);
      at += 8;
    }
  }
  uint64_t content = 0;
  const size_t n = _cosemDecodeLength(apdu + at, size - at, &content);
  if (n == 0) return kFailure;
  at += n;
  // Content must lie inside the received bytes and fit the 16-bit length that cosemDecipherAPDU
  // takes.
  if (content > size - at || content > 0xFFFF) return kFailure;
  uint8_t savedTitle[8];
  memcpy(savedTitle, ctx->serverSystemTitle, 8);
  memcpy(ctx->serverSystemTitle, title, 8);
  const uint8_t savedKey = ctx->useGlobalKey;
  ctx->useGlobalKey = kind->dedicated ? 0 : 1;
  uint16_t plain = 0;
  const uint16_t rc = cosemDecipherAPDU(ctx, apdu + at, ctx->cipherBuffer, static_cast<uint16_t>(content), &plain);
  ctx->useGlobalKey = savedKey;
  memcpy(ctx->serverSystemTitle, savedTitle, 8);
  if (rc != kOk) return rc;
  if (plain == 0) return kUnexpectedResponse;
  // On a service mismatch the plaintext is wiped before the failure is returned.
  if (kind->plain != 0 && ctx->cipherBuffer[0] != kind->plain) {
    memset(ctx->cipherBuffer, 0, plain);
    return kUnexpectedResponse;
  }
  // The plaintext overwrites the start of rxApdu, so callers must use the updated offset and
  // length, not the old pointer.
  memcpy(ctx->rxApdu, ctx->cipherBuffer, plain);
  memset(ctx->cipherBuffer, 0, plain);
  *offset = 0;
  *length = plain;
  return kOk;
}

// Example lengths: 15 bytes without a dedicated key and confirmed; 32 with a dedicated key (01 10
// and 16 key bytes) and unconfirmed, which is the largest case.
size_t buildInitiateRequest(const CosemClientCtx* ctx, uint8_t* out, bool dedicatedKey, bool confirmed) {
  size_t n = 0;
  out[n++] = 0x01;
  if (dedicatedKey) {
    out[n++] = 0x01;
    out[n++] = 0x10;
    memcpy(out + n, ctx->dedicatedKey, 16);
    n += 16;
  } else {
    out[n++] = 0x00;
  }
  if (confirmed) {
    out[n++] = 0x00;  // response-allowed: default (true)
  } else {
    out[n++] = 0x01;
    out[n++] = 0x00;  // response-allowed false
  }
  out[n++] = 0x00;  // no proposed quality of service
  out[n++] = 0x06;  // DLMS version
  out[n++] = 0x5F;
  out[n++] = 0x1F;
  out[n++] = 0x04;
  out[n++] = 0x00;
  // An unconfirmed AARQ proposes all 24 conformance bits. A confirmed one proposes the low 24 bits
  // of proposedConformance.
  const uint32_t conformance = confirmed ? ctx->proposedConformance : 0xFFFFFFu;
  out[n++] = static_cast<uint8_t>(conformance >> 16);
  out[n++] = static_cast<uint8_t>(conformance >> 8);
  out[n++] = static_cast<uint8_t>(conformance);
  // The receive buffer holds the transport's header (LLC on HDLC) in front of the APDU: the proposal
  // never asks for more than fits after it.
  const uint64_t room = ctx->apduCapacity - llcLength(ctx);
  // Example: on HDLC with apduCapacity 1024 and maxPduSize 2048, room is 1021 and 03 FD is
  // proposed.
  const uint16_t proposed = ctx->maxPduSize > room ? static_cast<uint16_t>(room) : ctx->maxPduSize;
  out[n++] = static_cast<uint8_t>(proposed >> 8);
  out[n++] = static_cast<uint8_t>(proposed);
  return n;
}

}  // namespace kel::dlms::stack
