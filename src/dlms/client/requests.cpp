// Requests of the typed client: GET (whole attributes, profile buffers by range and by entry), SET and
// ACTION with the data the setters placed, and caller-built commands.
//
// Every request first forgets the last answer, then makes sure an association exists. A GET whose
// exchange fails is asked once more after a reconnection; a SET, an ACTION or a command that is not a
// GET is never repeated (the meter may have carried it out before its answer was lost): it fails with
// KEL_E_CONNECTION and the next request reconnects. Refusals by the meter (a Data-Access-Result or
// Action-Result) are answers, not failures.
#include <cstring>

#include "dlms/client/internal.h"
#include "dlms/stack/cosem.h"
#include "dlms/stack/link.h"
#include "kelmora/dlms.h"

namespace kel::dlms::client {

namespace {

constexpr uint8_t kGeneric = 0x80;  // attribute or method id bit: the value as a generic tree

void noteFailure(ClientState& s, uint32_t code) {
  s.failurePhase = KEL_DLMS_PHASE_REQUEST;
  s.failureCode = code;
}

void nextInvokeId(ClientState& s) { s.invokeId = static_cast<uint8_t>((s.invokeId + 1u) % 16u); }

// A request may go out only on a created client; the last answer is forgotten first.
ClientState* begin(Kel_Dlms_Client* ctx) {
  if (ctx == nullptr) return nullptr;
  ClientState* s = state(ctx);
  if (s->created != kCreatedMark || s->stackCtx == nullptr) return nullptr;
  dropAnswer(*s);
  stack::cleanupMemory(s->stackCtx);
  return s;
}

// The connection step of a request. A failure of the link or the association leaves the client
// unassociated; a failure of the onConnected callback is returned with the association kept.
uint32_t connected(Kel_Dlms_Client* ctx, ClientState&) { return connect(ctx); }

void describe(ClientState& s, const Kel_Dlms_CosemObject* object, uint8_t attribute) {
  s.get = GetRequest{};
  s.get.classId = object->ClassId;
  s.get.version = object->Version;
  std::memcpy(s.get.logicalName, object->LogicalName, 6);
  s.get.attribute = attribute;
}

// The GET described in s.get. truncated null: an answer that did not fit is a failure (ReadValue).
uint32_t runGet(Kel_Dlms_Client* ctx, ClientState& s, uint8_t* result, uint32_t* truncated) {
  *result = 0;
  if (truncated != nullptr) *truncated = 0;
  uint32_t r = connected(ctx, s);
  if (KEL_FAILED(r)) return r;

  stack::CosemAttributeDescriptor d{};
  d.logicalName = s.get.logicalName;
  d.classId = s.get.classId;
  d.variant = 1;  // capture objects as structures of four (IEC 62056-6-2)
  // A profile buffer is read in its class form, which keeps the complete rows of an answer that did not
  // fit and checks that every row has the same columns; everything else comes as a generic tree.
  const bool profileBuffer = s.get.classId == 7 && s.get.attribute == 2;
  d.attributeId = profileBuffer ? s.get.attribute : static_cast<uint8_t>(s.get.attribute | kGeneric);
  d.access.selector = s.get.selector;
  if (s.get.selector == 1) {
    static const uint8_t kClock[6] = {0, 0, 1, 0, 0, 255};
    d.access.restrictingObject.classId = 8;
    std::memcpy(d.access.restrictingObject.logicalName, kClock, 6);
    d.access.restrictingObject.attributeIndex = 2;
    d.access.restrictingObject.dataIndex = 0;
    d.access.fromValue = CosemValue{s.get.from + 2, s.get.from[0], s.get.from[1]};
    d.access.toValue = CosemValue{s.get.to + 2, s.get.to[0], s.get.to[1]};
  } else if (s.get.selector == 2) {
    d.access.fromEntry = s.get.fromEntry;
    d.access.toEntry = s.get.toEntry;
  }
  const stack::CosemRequestList list{1, &d, 0};

  for (int attempt = 0; attempt < 2; ++attempt) {
    nextInvokeId(s);
    const stack::CosemGetResponse* response =
        stack::getData(s.stackCtx, &list, 1, 1, s.invokeId, nullptr, stack::kPolicyOfAssociation, nullptr);
    keepCounter(ctx);
    if (response == nullptr) {
      s.associated = 0;
      noteFailure(s, stack::kFailure);
      return KEL_E_NOT_READY;
    }
    const uint16_t status = response->status;
    const bool overflow = s.stackCtx->blockOverflow != 0;
    if (status < 256) {
      *result = static_cast<uint8_t>(status);
      Kel_P_Stopwatch_Restart(&s.activity);
      const CosemValue* value = status == 0 && response->count > 0 ? &response->results[0].value : nullptr;
      adoptAnswer(s, value, static_cast<uint8_t>(status), s.get.classId, s.get.attribute);
      if (overflow) {
        if (truncated == nullptr) return KEL_E_TOO_BIG;
        *truncated = 1;
      }
      return KEL_OK;
    }
    noteFailure(s, status);
    // Refusals of the request itself and answers that came whole but do not fit: asking again would
    // give the same.
    if (status == stack::kInvalidClass) return KEL_E_INVALID_ARG;
    if (status == stack::kTypedMismatch) return KEL_E_NOT_READY;
    s.associated = 0;
    stack::cleanupMemory(s.stackCtx);
    if (overflow) return KEL_E_TOO_BIG;
    if (attempt == 0) {
      r = connected(ctx, s);
      if (KEL_FAILED(r)) return r;
    }
  }
  return KEL_E_CONNECTION;
}

// Maps the status of a SET or ACTION that was not an answer: requests refused before anything was
// sent keep the association; anything else may have left the link out of step, and is not repeated.
uint32_t writeFailure(ClientState& s, uint16_t status) {
  noteFailure(s, status);
  switch (status) {
    case stack::kInvalidClass: case stack::kBadLengthForm: case stack::kBlocksNeedConfirmed:
      return KEL_E_INVALID_ARG;
    case stack::kNoRoom:
      s.associated = 0;
      return KEL_E_TOO_BIG;
    default:
      s.associated = 0;
      return KEL_E_CONNECTION;
  }
}

// The datum placed for index, else the one for any index.
const CosemValue* placedFor(const Placed& p, uint8_t index, bool* secret) {
  const uint8_t slot = index < kSlots && p.slot[index] != nullptr ? index : 0;
  *secret = p.secretSlot == slot && p.slot[slot] != nullptr;
  return p.slot[slot];
}

uint32_t runAction(Kel_Dlms_Client* ctx, const Kel_Dlms_CosemObject* object, uint8_t methodId, uint8_t* result) {
  if (object == nullptr || result == nullptr || methodId == 0 || methodId >= kGeneric) return KEL_E_INVALID_ARG;
  *result = 0;
  ClientState* s = begin(ctx);
  if (s == nullptr) return KEL_E_INVALID_ARG;
  uint32_t r = connected(ctx, *s);
  if (KEL_FAILED(r)) return r;
  bool secret = false;
  const CosemValue* parameter = placedFor(s->action, methodId, &secret);
  stack::CosemAttributeDescriptor d{};
  d.logicalName = object->LogicalName;
  d.classId = object->ClassId;
  d.variant = 1;
  d.attributeId = static_cast<uint8_t>(methodId | kGeneric);  // exactly the parameter placed, or none
  d.value = parameter;
  const stack::CosemRequestList list{1, &d, 0};
  nextInvokeId(*s);
  s->inFlightSecret = secret ? 1 : 0;
  const stack::CosemActionResponse* response =
      stack::executeAction(s->stackCtx, &list, 1, 1, s->invokeId, nullptr, stack::kPolicyOfAssociation, nullptr);
  s->inFlightSecret = 0;
  keepCounter(ctx);
  const bool answered = response != nullptr;
  const uint16_t status = answered ? response->status : 0;
  stack::cleanupActionMemory(s->stackCtx);
  if (!answered) {
    s->associated = 0;
    noteFailure(*s, stack::kFailure);
    return KEL_E_NOT_READY;
  }
  if (status >= 256) return writeFailure(*s, status);
  *result = static_cast<uint8_t>(status);
  Kel_P_Stopwatch_Restart(&s->activity);
  return KEL_OK;
}

}  // namespace
}  // namespace kel::dlms::client

using namespace kel::dlms::client;
namespace stack = kel::dlms::stack;

extern "C" {

KEL_API uint32_t Kel_Dlms_Client_ReadValue(Kel_Dlms_Client* ctx, const Kel_Dlms_CosemObject* object, uint8_t* result) {
  if (object == nullptr || result == nullptr) return KEL_E_INVALID_ARG;
  *result = 0;
  ClientState* s = begin(ctx);
  if (s == nullptr) return KEL_E_INVALID_ARG;
  describe(*s, object, object->Index);
  return runGet(ctx, *s, result, nullptr);
}

KEL_API uint32_t Kel_Dlms_Client_ReadProfile(Kel_Dlms_Client* ctx, const Kel_Dlms_CosemObject* object, uint8_t* result,
                                             uint32_t* truncated) {
  if (object == nullptr || result == nullptr || truncated == nullptr) return KEL_E_INVALID_ARG;
  *result = 0;
  *truncated = 0;
  ClientState* s = begin(ctx);
  if (s == nullptr) return KEL_E_INVALID_ARG;
  describe(*s, object, object->Index);
  return runGet(ctx, *s, result, truncated);
}

KEL_API uint32_t Kel_Dlms_Client_ReadProfileRange(Kel_Dlms_Client* ctx, const Kel_Dlms_ReadProfileParams* params,
                                                  uint8_t* result, uint32_t* truncated) {
  if (params == nullptr || result == nullptr || truncated == nullptr) return KEL_E_INVALID_ARG;
  *result = 0;
  *truncated = 0;
  ClientState* s = begin(ctx);
  if (s == nullptr) return KEL_E_INVALID_ARG;
  describe(*s, &params->Profile, 2);
  s->get.selector = 1;
  // Open bounds: from 0001-01-01 00:00:00, to 65520-01-01 00:00:00.
  if (KEL_FAILED(Kel_Dlms_Utils_SetDateTime(&params->StartTime, KEL_DLMS_TAG_OCTET_STRING, 2, s->get.from)) ||
      KEL_FAILED(Kel_Dlms_Utils_SetDateTime(&params->EndTime, KEL_DLMS_TAG_OCTET_STRING, 3, s->get.to))) {
    return KEL_E_INVALID_ARG;
  }
  return runGet(ctx, *s, result, truncated);
}

KEL_API uint32_t Kel_Dlms_Client_ReadProfileEntry(Kel_Dlms_Client* ctx, const Kel_Dlms_ReadProfileEntryParams* params,
                                                  uint8_t* result, uint32_t* truncated) {
  if (params == nullptr || result == nullptr || truncated == nullptr) return KEL_E_INVALID_ARG;
  *result = 0;
  *truncated = 0;
  ClientState* s = begin(ctx);
  if (s == nullptr) return KEL_E_INVALID_ARG;
  describe(*s, &params->Profile, 2);
  s->get.selector = 2;
  s->get.fromEntry = params->FirstEntry;
  s->get.toEntry = params->LastEntry;
  return runGet(ctx, *s, result, truncated);
}

KEL_API uint32_t Kel_Dlms_Client_WriteValue(Kel_Dlms_Client* ctx, const Kel_Dlms_CosemObject* object, uint8_t* result) {
  if (object == nullptr || result == nullptr || object->Index >= 0x80 || object->Index == 0) return KEL_E_INVALID_ARG;
  *result = 0;
  ClientState* s = begin(ctx);
  if (s == nullptr) return KEL_E_INVALID_ARG;
  bool secret = false;
  const CosemValue* datum = placedFor(s->set, object->Index, &secret);
  if (datum == nullptr) return KEL_E_INVALID_ARG;
  uint32_t r = connected(ctx, *s);
  if (KEL_FAILED(r)) return r;
  stack::CosemAttributeDescriptor d{};
  d.logicalName = object->LogicalName;
  d.classId = object->ClassId;
  d.variant = 1;
  d.attributeId = static_cast<uint8_t>(object->Index | 0x80);
  d.value = datum;
  const stack::CosemRequestList list{1, &d, 0};
  nextInvokeId(*s);
  s->inFlightSecret = secret ? 1 : 0;
  const stack::CosemSetResponse* response =
      stack::setData(s->stackCtx, &list, 1, 1, s->invokeId, nullptr, stack::kPolicyOfAssociation, nullptr);
  s->inFlightSecret = 0;
  keepCounter(ctx);
  const bool answered = response != nullptr;
  const uint16_t status = answered ? response->status : 0;
  stack::cleanUpMemoryForSet(s->stackCtx);
  if (!answered) {
    s->associated = 0;
    noteFailure(*s, stack::kFailure);
    return KEL_E_NOT_READY;
  }
  if (status >= 256) return writeFailure(*s, status);
  *result = static_cast<uint8_t>(status);
  Kel_P_Stopwatch_Restart(&s->activity);
  return KEL_OK;
}

KEL_API uint32_t Kel_Dlms_Client_ExecuteAction(Kel_Dlms_Client* ctx, const Kel_Dlms_CosemObject* object,
                                               uint8_t methodId, uint8_t* result) {
  return runAction(ctx, object, methodId, result);
}

KEL_API uint32_t Kel_Dlms_Client_ExecuteAction_2(Kel_Dlms_Client* ctx, const Kel_Dlms_CosemObject* object,
                                                 uint8_t methodId, uint32_t timeoutMs, uint8_t* result) {
  if (ctx == nullptr || state(ctx)->created != kCreatedMark) return KEL_E_INVALID_ARG;
  stack::CosemClientCtx* stackCtx = state(ctx)->stackCtx;
  if (timeoutMs != 0) {
    stackCtx->responseTimeoutMs = timeoutMs;
    stackCtx->interCharTimeoutMs = static_cast<uint16_t>(timeoutMs > 65535 ? 65535 : timeoutMs);
  }
  const uint32_t r = runAction(ctx, object, methodId, result);
  stackCtx->responseTimeoutMs = ctx->ClientParams.ResponseTimeoutMs;
  stackCtx->interCharTimeoutMs = ctx->ClientParams.InterCharTimeoutMs;
  return r;
}

KEL_API uint32_t Kel_Dlms_Client_SendCommand(Kel_Dlms_Client* ctx, const uint8_t* request, uint16_t requestLength,
                                             uint8_t* response, uint16_t responseCapacity, uint8_t* result,
                                             uint16_t* responseLength, uint32_t* truncated) {
  if (request == nullptr || requestLength == 0 || response == nullptr || responseCapacity == 0 || result == nullptr ||
      responseLength == nullptr || truncated == nullptr) {
    return KEL_E_INVALID_ARG;
  }
  *result = 0;
  *responseLength = 0;
  *truncated = 0;
  ClientState* s = begin(ctx);
  if (s == nullptr) return KEL_E_INVALID_ARG;
  if (response != request) std::memset(response, 0, responseCapacity);
  uint32_t r = connected(ctx, *s);
  if (KEL_FAILED(r)) return r;
  // Only a GET is asked again after a reconnection; any other APDU may change the meter.
  const int attempts = request[0] == 0xC0 ? 2 : 1;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    nextInvokeId(*s);
    const uint16_t code = stack::sendCommand(s->stackCtx, request, requestLength, response, responseCapacity,
                                             responseLength, 1, 1, s->invokeId, stack::kPolicyOfAssociation, nullptr);
    keepCounter(ctx);
    const bool overflow = s->stackCtx->blockOverflow != 0;
    if ((code >> 8) == 0 || code == stack::kNoRoom) {
      // 0x110A: the answer was longer than the caller's buffer, which holds its beginning.
      *result = code == stack::kNoRoom ? 0 : static_cast<uint8_t>(code);
      if (overflow || code == stack::kNoRoom) *truncated = 1;
      Kel_P_Stopwatch_Restart(&s->activity);
      return KEL_OK;
    }
    noteFailure(*s, code);
    if (code == stack::kInvalidClass) return KEL_E_INVALID_ARG;
    s->associated = 0;
    if (attempt + 1 < attempts) {
      r = connected(ctx, *s);
      if (KEL_FAILED(r)) return r;
    }
  }
  return KEL_E_CONNECTION;
}

}  // extern "C"
