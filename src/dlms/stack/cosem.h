// The application layer of the COSEM client stack: association and release (ACSE with the xDLMS
// InitiateRequest, high-level authentication in four passes) and the data services GET, SET and
// ACTION with block transfer both ways, over whichever transport initClient chose, plain or
// protected with security suite 0.
//
// Every call here takes the context lock for its whole run and blocks until the server answered or
// responseTimeoutMs passed without an answer (see link.h). The records a service hands back are held
// in the context and released by the matching clean-up call or by the next request of the same kind;
// decoded values come from the allocation hook (kind 3).
//
//   AARQ  60 len | A1 context name | [A6 calling AP title] [A9 invocation id] [8A 8B AC authentication]
//         | BE 04 InitiateRequest (01 ..., or 21 len SC IC ciphertext tag)
//   AARE  61 len | A1 | A2 result | A3 diagnostic | [A4 title] [88 89 AA authentication] | BE 04 ...
//   GET   C0 01|02|03 invoke ...        response C4 01|02|03 invoke ...
//   SET   C1 01..05 invoke ...          response C5 01..05 invoke ...
//   ACTION C3 01..06 invoke ...         response C7 01..04 invoke ...
//   protected: C8/C9/CB (global key) or D0/D1/D3 (dedicated key) len SC IC text [tag], or
//              DB/DC title len SC IC text [tag]; answers CC/CD/CF, D4/D5/D7, DB/DC
#pragma once

#include <cstddef>
#include <cstdint>

#include "dlms/stack/context.h"

namespace kel::dlms::stack {

// What the request in flight waits for (CosemClientCtx::outstanding).
enum ServiceKind : uint8_t {
  kServiceNone = 0,
  kServiceAssociate = 1,  // AARE
  kServiceHlsReply = 2,   // action-response of pass 3
  kServiceRelease = 3,    // RLRE
  kServiceGet = 4,
  kServiceSet = 5,
  kServiceAction = 6,
  kServiceCommand = 7,    // sendCommand: any response
};

// ---- Association (IEC 62056-5-3 ACSE, DLMS UA Green Book) ------------------------------------------

// Stores the association parameters. associationMode 1 LN, 2 SN, 3 LN ciphered, 4 SN ciphered;
// mechanism 0 lowest, 1 low, 2 HLS AES-128, 3 HLS MD5, 4 HLS SHA-1, 5 HLS GMAC; securityPolicyCode
// 0..3 (none, authenticated, encrypted, both); tagLength 8 or 12; headerVariant 0 per-service
// ciphering, 1 general-glo-ciphering without title, 2 with the client's title. A null key, title or
// password keeps the stored one. Results: 0; 0x1213 a ciphered mode on a context without ciphering
// support; 0x1101 no context, maxPduSize above apduCapacity, a tag length other than 8 or 12, a
// policy with mode 1 or 2, or a mode, mechanism, policy, variant or password length out of range.
uint16_t setParamsAARQ(CosemClientCtx* ctx, uint8_t associationMode, uint8_t mechanism,
                       const uint8_t* authenticationKey, const uint8_t* encryptionKey, const uint8_t* dedicatedKey,
                       uint8_t securityPolicyCode, uint8_t tagLength, const uint8_t* systemTitle,
                       const uint8_t* password, uint8_t passwordLength, uint16_t maxPduSize,
                       uint32_t proposedConformance, uint8_t headerVariant, uint8_t callingAeInvocationId);

// Replaces the password (mechanism 1) or high-level secret (2 to 4) kept for the next association;
// length 0 keeps none. 0, or 0x1101 for a null context or more than kPasswordCapacity bytes.
uint16_t setParamsPassword(CosemClientCtx* ctx, const uint8_t* password, uint8_t passwordLength);

// Builds and sends the AARQ, checks the AARE and, for mechanisms 2 to 5, runs passes 3 and 4 of the
// high-level authentication. Returns 0 once the association is established (connected becomes 2).
// The client challenge is drawn afresh from the system's random source for every association:
// clientChallenge is not used (it may be null) and clientChallengeLength chooses its length for
// mechanisms 3 to 5 (8 to 64 bytes; anything else gives 16; mechanism 2 always uses 16).
// securityPolicyCode replaces the stored policy in modes 3 and 4. invocationCounter, when given with
// use = 1, sets the counter of the global key first and receives the next one afterwards.
// confirmed 0 sends an AARQ that allows no response (conformance all ones, assumedServerPduSize taken
// as the server's) and returns 0 at once.
// Failures: 2 (another application context), 5 (unexpected AARE element), the AARE's diagnostic or
// initiate-error code when it refuses, 0x1169 a refusal without a reason code, 0x1101 (no context,
// wrong transport, ciphering header or tag wrong, no random bytes), 0x110B, 0x1165, 0x1166 (an HLS
// element or the server's value wrong, or an element the mechanism needs missing), 0x1168, 0x120E
// (no AARE, or an AARE without a result), 0x1213, 0x1216 (a key the mode or mechanism needs is all
// zero), and the transport's codes (0x1102 time-out). Nothing stays associated after a failure.
uint16_t sendAARQ(CosemClientCtx* ctx, uint8_t withInvocationId, uint8_t securityPolicyCode,
                  CosemInvocationCounter* invocationCounter, const uint8_t* clientChallenge,
                  uint8_t clientChallengeLength, uint8_t withDedicatedKey, uint8_t confirmed,
                  uint16_t assumedServerPduSize);

// Sends the release request (reason 0 normal) and reads the RLRE. In modes 3 and 4 with a policy the
// request carries a protected InitiateRequest. Returns 0 when released (connected becomes 1), the
// RLRE's reason when it is not normal, 0x1101 (modes 1 and 2 with a policy, a protected answer that
// does not verify), 0x120E (no RLRE) or the transport's codes. securityPolicyCode -1 keeps the
// association's policy.
uint16_t sendRLRQ(CosemClientCtx* ctx, uint8_t reason, int8_t securityPolicyCode,
                  CosemInvocationCounter* invocationCounter, uint8_t confirmed);

// Switches the key of the following protected requests: useDedicated 1 the dedicated key (0x11C8
// when the association carries none), 0 the global key. 0x1101 unless associated on a context with
// ciphering support.
uint16_t useDedicatedCiphering(CosemClientCtx* ctx, uint8_t useDedicated);

// The next 4-bit invoke id: id + 1, 0 after 15.
uint8_t incrInvokeId(uint8_t id);

// Checks the AARE at apdu (after any LLC header): the AARQ's context name, the result and its
// diagnostic, the server's title, the high-level elements and the InitiateResponse (plain, protected
// or a confirmed-service-error). Elements never reach past the AARE's length nor the AARE past
// length. Returns 0 for an accepted association without high-level authentication, kHlsPending
// when passes 3 and 4 must follow, or a failure code of sendAARQ.
constexpr uint16_t kHlsPending = 0x11F0;
uint16_t _cosemAARE(CosemClientCtx* ctx, const uint8_t* apdu, uint64_t length);

// The source of client challenges: fills n bytes, returns false when it cannot. The default reads the
// system's random source (getrandom). Tests that replay a recorded exchange install a fixed one;
// null restores the default.
using RandomSource = bool (*)(uint8_t* out, size_t n);
void setRandomSource(RandomSource source);
bool randomBytes(uint8_t* out, size_t n);

// ---- Data services (IEC 62056-5-3 xDLMS, logical-name referencing) -------------------------------

// True for the interface classes the stack accepts in a request.
bool cosemValidClass(uint16_t classId);

// GET of every item of list. invokeId 0..15; highPriority and confirmed set bits 7 and 6 of the
// invoke-id-and-priority byte. securityPolicyCode: kPolicyOfAssociation, or 0..3 for this request
// (modes 3 and 4). invocationCounter as for sendAARQ, for the key in use. reserved is not used.
// Returns null for a null context, a malformed list, a policy outside modes 3 and 4, or result
// records that cannot be obtained; otherwise the context's getResponse, whose status is 0, a
// data-access-result (single GET refused by the meter), or a stack code: 0x1167 (class not valid,
// nothing sent), 0x1168 (port closed), 0x110A, 0x110C (attribute not of its class's form), 0x120D,
// 0x120E, 0x120F, 0x1210, 0x13XY (exception-response), 0x14XY (confirmed-service-error), 0x1101
// (protected answer refused), 0x11D1 (replayed answer), or a transport code (0x1102 time-out).
// Items whose attribute has bit 7 clear are read in their class's form: the value must have the
// attribute's type (else 0x110C) and a profile buffer (class 7, attribute 2) is an array of rows,
// every row a structure of the same number of columns, also when the meter sent a compact array.
// When the reassembled data did not fit apduCapacity, ctx->blockOverflow is set and a profile buffer
// keeps its complete rows. The previous GET's records are released first.
CosemGetResponse* getData(CosemClientCtx* ctx, const CosemRequestList* list, uint8_t highPriority,
                          uint8_t confirmed, uint8_t invokeId, const void* reserved, int8_t securityPolicyCode,
                          CosemInvocationCounter* invocationCounter);

// SET of every item of list with its value (normal, with list, or in blocks when larger than the
// server's max PDU). As getData; the status of a single SET is the meter's data-access-result, a
// list's are in results. 0x1212: blocks needed for an unconfirmed request; 0x110A: the values do not
// fit apduCapacity, or with-list descriptors over 500 bytes; 0x1101: attribute 1 (the logical name)
// in the class form; 0x11C8: a value that encodes to nothing.
CosemSetResponse* setData(CosemClientCtx* ctx, const CosemRequestList* list, uint8_t highPriority, uint8_t confirmed,
                          uint8_t invokeId, const void* reserved, int8_t securityPolicyCode,
                          CosemInvocationCounter* invocationCounter);

// ACTION of every item of list (attributeId is the method, value the parameters or null). As setData;
// return data (also when it arrives in parameter blocks) is decoded into the result records.
CosemActionResponse* executeAction(CosemClientCtx* ctx, const CosemRequestList* list, uint8_t highPriority,
                                   uint8_t confirmed, uint8_t invokeId, const void* reserved,
                                   int8_t securityPolicyCode, CosemInvocationCounter* invocationCounter);

// Sends a caller-built xDLMS APDU (plain; protected here in modes 3 and 4 as the policy says) and
// copies the answer into response. Its third byte, when it has more than 3, is the
// invoke-id-and-priority byte the answer must carry; highPriority, confirmed and invokeId are used
// otherwise. A GET answered in blocks is reassembled and handed back as one get-response-normal (or
// -with-list) APDU; ctx->blockOverflow tells that it did not fit. Returns a value below 256 on
// success: the answer's result byte (data-access-result of a get-response-normal, the result of a
// set- or action-response-normal), else 0; or a stack code. 0x1101 for a null responseLength or zero
// capacity, 0x110A when the answer is longer than responseCapacity (the first responseCapacity bytes
// are copied and *responseLength says how long it was).
uint16_t sendCommand(CosemClientCtx* ctx, const uint8_t* apdu, uint16_t apduLength, uint8_t* response,
                     uint16_t responseCapacity, uint16_t* responseLength, uint8_t highPriority, uint8_t confirmed,
                     uint8_t invokeId, int8_t securityPolicyCode, CosemInvocationCounter* invocationCounter);

// Processes the complete message in rxApdu (or, for a UI frame, uiBuffer) against the request in
// flight (ctx->outstanding). Returns 0 when the service is done, 0x11FB when the message was set
// aside (a notification) and the answer is still due, 0x11FE when the next request of a block
// transfer (or an acknowledgement of a general block transfer) is in txApdu, 0x11FA when more blocks
// of a general block transfer are due, kHlsPending after an AARE that asks for passes 3 and 4, or a
// failure code (above). Reads nothing outside the message.
uint16_t cosemProcess(CosemClientCtx* ctx);

// Release the records of the last GET, SET and ACTION and every value hung on them.
void cleanupMemory(CosemClientCtx* ctx);
void cleanUpMemoryForSet(CosemClientCtx* ctx);
void cleanupActionMemory(CosemClientCtx* ctx);

}  // namespace kel::dlms::stack
