// Pieces shared by the association and the data services: building a request in txApdu (LLC header,
// protection), sending it by the context's transport, reading until a whole message is in, and the
// read-process loop that carries block transfers. Internal to the stack.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dlms/stack/context.h"

namespace kel::dlms::stack {

// Notifications set aside while one request waits; more end the request with 0x120E.
constexpr uint8_t kMaxNotifications = 16;

inline bool isCipheredMode(const CosemClientCtx* ctx) { return ctx->associationMode == 3 || ctx->associationMode == 4; }
inline size_t llcLength(const CosemClientCtx* ctx) { return isHdlcTransport(ctx->transport) ? 3 : 0; }

// True when the transport can carry a request: a channel transport with its port open, or a
// registered power-line session.
bool portReady(const CosemClientCtx* ctx);

bool allZero(const uint8_t* bytes, size_t n);

// Starts a request: txApdu holds the LLC header (HDLC) and nothing else. Returns where the APDU starts.
size_t beginRequest(CosemClientCtx* ctx);

// Appends bytes to txApdu; false when they do not fit apduCapacity (nothing written).
bool putBytes(CosemClientCtx* ctx, const void* bytes, size_t n);
bool putByte(CosemClientCtx* ctx, uint8_t b);
bool putU16(CosemClientCtx* ctx, uint16_t v);
bool putU32(CosemClientCtx* ctx, uint32_t v);
// A-XDR length field.
bool putLengthField(CosemClientCtx* ctx, uint64_t n);

// Chooses the protection of the next request: kPolicyOfAssociation or 0..3. Sets securityControl and
// requestSecurityControl and applies a caller's invocation counter. Returns 0, 0x1101 (a policy
// outside modes 3 and 4, or above 3) or 0x1216 (a key the protection needs is all zero).
uint16_t chooseProtection(CosemClientCtx* ctx, int8_t policy, const CosemInvocationCounter* counter);
// Hands the next counter of the key in use back to the caller.
void reportCounter(const CosemClientCtx* ctx, CosemInvocationCounter* counter);

// Protects the APDU at txApdu[apduStart, txApduLength) in place when securityControl is not 0:
// with the service's own tag (variant 0, tag from the plain service tag and the key in use), or general
// ciphering with or without the client's title (variants 1 and 2). Returns 0, 0x110A (no room),
// 0x1101 or 0x11D0 (counter used up).
uint16_t sealRequest(CosemClientCtx* ctx, size_t apduStart);

// Sends txApdu by the transport; txApdu and txApduLength stay as they were, so it can be sent again.
uint16_t transportSend(CosemClientCtx* ctx);
// Reads until a whole message is in (rxComplete). 0, or the read's failure (0x1102 time-out, ...).
uint16_t transportReceive(CosemClientCtx* ctx);

// Sends the request in txApdu, then reads and processes until the request is answered: notifications
// are set aside, block transfers continue (0x11FE sends the next request), and a read that times out
// in the middle of a block transfer sends the last request once more. Returns the final code of
// cosemProcess, or the transport's failure (a read result of 0 without a message becomes 0x1101).
uint16_t runExchange(CosemClientCtx* ctx);

// Checks and removes the protection of the response at rxApdu[*offset, *offset + *length): the
// security control must hold the policy's bits, the tag must match, the counter must rise. The
// plaintext replaces it at rxApdu[0, *length) and *offset becomes 0. Returns 0, 0x1101, 0x11D1 or
// 0x120E (a ciphered APDU whose plain content is not the service its tag names).
uint16_t unwrapProtected(CosemClientCtx* ctx, uint64_t* offset, uint64_t* length);
bool isProtectedTag(uint8_t tag);

// The plain InitiateRequest of the AARQ and the ciphered release into out (room 40 bytes).
size_t buildInitiateRequest(const CosemClientCtx* ctx, uint8_t* out, bool dedicatedKey, bool confirmed);

// BER length of an ACSE element: one byte, 0x81 and one, or 0x82 and two. Returns the bytes taken,
// 0 when malformed or cut short.
size_t berLength(const uint8_t* in, uint64_t available, uint64_t* value);
size_t berLengthSize(uint64_t value);
size_t putBerLength(uint8_t* out, uint64_t value);

// Constant-time comparison.
bool sameBytes(const uint8_t* a, const uint8_t* b, size_t n);

// The codes of an exception-response (0x13XY) and of a confirmed-service-error (0x14XY).
uint16_t exceptionCode(const uint8_t* apdu, uint64_t length);
uint16_t serviceErrorCode(const uint8_t* apdu, uint64_t length);

// Internal (services.cpp): response handlers called by cosemProcess for the data services.
uint16_t processGetResponse(CosemClientCtx* ctx, uint64_t offset, uint64_t length);
uint16_t processSetResponse(CosemClientCtx* ctx, uint64_t offset, uint64_t length);
uint16_t processActionResponse(CosemClientCtx* ctx, uint64_t offset, uint64_t length);
uint16_t processCommandResponse(CosemClientCtx* ctx, uint64_t offset, uint64_t length);
// Internal (association.cpp): the answers of the association exchanges.
uint16_t processAare(CosemClientCtx* ctx, uint64_t offset, uint64_t length);
uint16_t processHlsReply(CosemClientCtx* ctx, uint64_t offset, uint64_t length);
uint16_t processRlre(CosemClientCtx* ctx, uint64_t offset, uint64_t length);

}  // namespace kel::dlms::stack
