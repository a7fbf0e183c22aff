// cosemProcess: one received message against the request in flight.
//
//   1. a whole message; on HDLC the LLC header E6 E7 00; no longer than the client's max PDU
//   2. notifications (event, data, their protected forms) are set aside; general block transfer
//      (E0 control block-number(2) ack(2) data) is collected until its last block
//   3. protected APDUs are checked and deciphered; a plain answer to a protected request is refused
//   4. exception-response (D8 state-error service-error) and confirmed-service-error (0E ...) end
//      the request with 0x13XY and 0x14XY; otherwise the answer goes to the handler of the request
#include <cstring>

#include "dlms/stack/axdr.h"
#include "dlms/stack/cosem.h"
#include "dlms/stack/exchange.h"
#include "dlms/stack/link.h"

namespace kel::dlms::stack {

namespace {

// First bytes of APDUs that a server sends on its own: event-notification, data-notification, their
// global and dedicated protected forms (IEC 62056-5-3).
bool isNotification(uint8_t tag) { return tag == 0xC2 || tag == 0x0F || tag == 0xCA || tag == 0xD2; }

// Messages that may come from another address: notifications and general ciphering (which may
// carry one).
bool mayComeFromElsewhere(uint8_t tag) { return isNotification(tag) || tag == 0xDB || tag == 0xDC; }

}  // namespace

uint16_t exceptionCode(const uint8_t* apdu, uint64_t length) {
  if (length < 3) return kUnexpectedResponse;
  return static_cast<uint16_t>(kExceptionBase + ((apdu[2] & 0x0F) << 4) + (apdu[1] & 0x0F));
}

// ConfirmedServiceError: 0E, the service (choice), the ServiceError choice and its value.
uint16_t serviceErrorCode(const uint8_t* apdu, uint64_t length) {
  if (length < 4) return kUnexpectedResponse;
  return static_cast<uint16_t>(kServiceErrorBase + ((apdu[2] & 0x0F) << 4) + (apdu[3] & 0x0F));
}

namespace {

// General block transfer: collects the block data in blockBuffer. Returns 0 with the whole APDU moved
// to rxApdu[0, *length) once the last block is in; 0x11FA when more blocks stream in; 0x11FE with an
// acknowledgement in txApdu when the server waits for one.
uint16_t collectGeneralBlock(CosemClientCtx* ctx, uint64_t* offset, uint64_t* length) {
  const uint8_t* apdu = ctx->rxApdu + *offset;
  const uint64_t size = *length;
  if (size < 6) return kUnexpectedResponse;
  const uint8_t control = apdu[1];
  const uint16_t block = static_cast<uint16_t>(apdu[2] << 8 | apdu[3]);
  uint64_t dataLength = 0;
  const size_t n = _cosemDecodeLength(apdu + 6, size - 6, &dataLength);
  if (n == 0 || dataLength > size - 6 - n) return kUnexpectedResponse;
  if (block == 0) return kFailure;
  // The block buffer must not hold the blocks of a GET or the data of a SET or ACTION in flight.
  if (ctx->blockFill != 0 || ctx->firstBlockSeen != 0 || ctx->blockDataTotal != 0) return kFailure;
  if (block != static_cast<uint16_t>(ctx->gbtLastBlock + 1)) {
    ctx->gbtLastBlock = 0;
    ctx->gbtFill = 0;
    return kBlockOutOfSequence;
  }
  if (ctx->gbtFill + dataLength > ctx->apduCapacity) {
    ctx->gbtLastBlock = 0;
    ctx->gbtFill = 0;
    return kNoRoom;
  }
  memcpy(ctx->blockBuffer + ctx->gbtFill, apdu + 6 + n, dataLength);
  ctx->gbtFill += dataLength;
  ctx->gbtLastBlock = block;
  const bool last = (control & 0x80) != 0;
  const bool streaming = (control & 0x40) != 0;
  if (!last) {
    if (streaming) return kReadOn2;
    // The server waits: acknowledge the block (window 1, no data of our own).
    beginRequest(ctx);
    ctx->gbtOwnBlock = static_cast<uint16_t>(ctx->gbtOwnBlock + 1);
    const bool ok = putByte(ctx, 0xE0) && putByte(ctx, 0x01) && putU16(ctx, ctx->gbtOwnBlock) && putU16(ctx, block) &&
                    putByte(ctx, 0x00);
    return ok ? kSendNext : kNoRoom;
  }
  memcpy(ctx->rxApdu, ctx->blockBuffer, ctx->gbtFill);
  *offset = 0;
  *length = ctx->gbtFill;
  ctx->gbtFill = 0;
  ctx->gbtLastBlock = 0;
  ctx->gbtOwnBlock = 0;
  return kOk;
}

}  // namespace

uint16_t cosemProcess(CosemClientCtx* ctx) {
  if (ctx == nullptr || ctx->rxApdu == nullptr || ctx->rxComplete == 0) return kFailure;
  ctx->rxComplete = 0;
  uint64_t length = ctx->messageLength;
  if (length > ctx->apduCapacity) return kNoRoom;
  const uint8_t* source = ctx->rxApdu;
  if (ctx->rxFromUi != 0) {
    if (ctx->uiBuffer == nullptr) return kFailure;
    source = ctx->uiBuffer;
  }
  uint64_t offset = 0;
  if (isHdlcTransport(ctx->transport)) {
    if (length < 3 || source[0] != 0xE6 || source[1] != 0xE7 || source[2] != 0x00) return kNoLlcHeader;
    offset = 3;
    length -= 3;
  }
  if (length == 0) return kUnexpectedResponse;
  const uint64_t limit = ctx->maxPduSize != 0 ? ctx->maxPduSize : ctx->apduCapacity;
  if (length > limit) return kNoRoom;
  const uint8_t first = source[offset];
  if (ctx->addressMismatch != 0 && !mayComeFromElsewhere(first)) return kFailure;
  if (isNotification(first)) {
    return ++ctx->notificationsSkipped > kMaxNotifications ? static_cast<uint16_t>(kUnexpectedResponse)
                                                         : static_cast<uint16_t>(kNotificationSkipped);
  }
  if (ctx->rxFromUi != 0) {
    // An answer in a UI frame (to a request sent in one): taken into rxApdu unless an I-frame message
    // is being reassembled there.
    if (ctx->rxApduLength != 0) return kUnexpectedResponse;
    memcpy(ctx->rxApdu, source + offset, length);
    offset = 0;
    ctx->rxFromUi = 0;
  }
  if (ctx->rxApdu[offset] == 0xE0) {
    const uint16_t rc = collectGeneralBlock(ctx, &offset, &length);
    if (rc != kOk) return rc;
    if (length == 0) return kUnexpectedResponse;
  }
  const bool protectedAnswer = isProtectedTag(ctx->rxApdu[offset]);
  if (protectedAnswer) {
    const uint16_t rc = unwrapProtected(ctx, &offset, &length);
    if (rc != kOk) return rc;
  }
  const uint8_t* apdu = ctx->rxApdu + offset;
  const uint8_t tag = apdu[0];
  if (isNotification(tag)) {
    return ++ctx->notificationsSkipped > kMaxNotifications ? static_cast<uint16_t>(kUnexpectedResponse)
                                                         : static_cast<uint16_t>(kNotificationSkipped);
  }
  // A protected request is answered protected: a plain answer (which anyone on the line could have
  // made up) is refused. The association's own APDUs carry their protection inside.
  const bool serviceAnswer = tag == 0xC4 || tag == 0xC5 || tag == 0xC7 || tag == 0x0E;
  if (serviceAnswer && !protectedAnswer && (ctx->requestSecurityControl != 0 ||
                                            (isCipheredMode(ctx) && ctx->securityPolicyMask != 0))) {
    return kFailure;
  }
  switch (ctx->outstanding) {
    case kServiceAssociate:
      if (tag != 0x61) return kUnexpectedResponse;
      return processAare(ctx, offset, length);
    case kServiceHlsReply:
      return processHlsReply(ctx, offset, length);
    case kServiceRelease:
      if (tag != 0x63) return kUnexpectedResponse;
      return processRlre(ctx, offset, length);
    case kServiceCommand:
      return processCommandResponse(ctx, offset, length);
    case kServiceGet:
    case kServiceSet:
    case kServiceAction:
      if (tag == 0xD8) return exceptionCode(apdu, length);
      if (tag == 0x0E) return serviceErrorCode(apdu, length);
      if (ctx->connected != 2) return kUnexpectedResponse;
      if (ctx->outstanding == kServiceGet) {
        return tag == 0xC4 ? processGetResponse(ctx, offset, length) : static_cast<uint16_t>(kUnexpectedResponse);
      }
      if (ctx->outstanding == kServiceSet) {
        return tag == 0xC5 ? processSetResponse(ctx, offset, length) : static_cast<uint16_t>(kUnexpectedResponse);
      }
      return tag == 0xC7 ? processActionResponse(ctx, offset, length) : static_cast<uint16_t>(kUnexpectedResponse);
    default:
      return kUnexpectedResponse;
  }
}

}  // namespace kel::dlms::stack
