// Helpers shared by the interface-class getters and setters: reaching the last answer, checking the
// shape of its values, and placing data for the next write or action.
#pragma once

#include <cstdint>
#include <cstring>

#include "dlms/client/internal.h"
#include "dlms/stack/axdr.h"
#include "kelmora/dlms.h"

namespace kel::dlms::client {

// The client's state when ctx is a created client, else null.
inline ClientState* created(Kel_Dlms_Client* ctx) {
  if (ctx == nullptr) return nullptr;
  ClientState* s = state(ctx);
  return s->created == kCreatedMark ? s : nullptr;
}

// The root of the last answer, with the getter rules (KEL_E_INVALID_ARG without a client or an answer,
// KEL_E_NOT_READY for a refusal).
inline uint32_t answerOf(Kel_Dlms_Client* ctx, const Kel_Dlms_ValueParams** root, ClientState** out = nullptr) {
  *root = nullptr;
  ClientState* s = created(ctx);
  if (s == nullptr) return KEL_E_INVALID_ARG;
  if (out != nullptr) *out = s;
  return answerRoot(*s, root);
}

// Element i of an array or structure view (null when v is neither or i is out of range).
inline const Kel_Dlms_ValueParams* element(const Kel_Dlms_ValueParams* v, uint32_t i) {
  if (v == nullptr || (v->Tag != KEL_DLMS_TAG_ARRAY && v->Tag != KEL_DLMS_TAG_STRUCTURE) || i >= v->Length ||
      v->Data == nullptr) {
    return nullptr;
  }
  return &static_cast<const Kel_Dlms_ValueParams*>(v->Data)[i];
}

inline bool isStructure(const Kel_Dlms_ValueParams* v, uint32_t count) {
  return v != nullptr && v->Tag == KEL_DLMS_TAG_STRUCTURE && v->Length == count && (count == 0 || v->Data != nullptr);
}
inline bool isArray(const Kel_Dlms_ValueParams* v) {
  return v != nullptr && v->Tag == KEL_DLMS_TAG_ARRAY && (v->Length == 0 || v->Data != nullptr);
}

// A number of exactly this tag (1, 2, 4 or 8 bytes).
template <typename T>
bool numberOf(const Kel_Dlms_ValueParams* v, uint32_t tag, T* out) {
  if (v == nullptr || v->Tag != tag || v->Length != sizeof(T) || v->Data == nullptr) return false;
  std::memcpy(out, v->Data, sizeof(T));
  return true;
}

// Any integer type whose value fits [lo, hi].
inline bool integerIn(const Kel_Dlms_ValueParams* v, int64_t lo, int64_t hi, int64_t* out) {
  int64_t x = 0;
  if (!viewInteger(v, &x) || x < lo || x > hi) return false;
  *out = x;
  return true;
}

inline bool octets(const Kel_Dlms_ValueParams* v, uint32_t length, const uint8_t** bytes) {
  return viewBytes(v, KEL_DLMS_TAG_OCTET_STRING, length, bytes);
}

// Class-attribute helpers of the setters: a new placement with one datum in slot `slot`.
inline CosemValue* placeOne(Placed& p, uint8_t slot) {
  beginPlacement(p);
  CosemValue* v = newValues(p, 1);
  if (v != nullptr) p.slot[slot] = v;
  return v;
}

// A capture object definition: structure {class id, logical name, attribute index, data index}.
inline bool makeCaptureObject(Placed& p, CosemValue* v, uint16_t classId, const uint8_t* logicalName, int8_t attribute,
                              uint16_t dataIndex) {
  CosemValue* e = makeStructure(p, v, stack::kTagStructure, 4);
  return e != nullptr && makeUnsigned(p, &e[0], stack::kTagLongUnsigned, classId) &&
         makeBytes(p, &e[1], stack::kTagOctetString, logicalName, 6, true) &&
         makeSigned(p, &e[2], stack::kTagInteger, attribute) && makeUnsigned(p, &e[3], stack::kTagLongUnsigned, dataIndex);
}

// Logical name text "%d.%d.%d.%d.%d.%d" into text; KEL_E_TOO_BIG when it does not fit.
uint32_t logicalNameText(const uint8_t* name, char* text, uint32_t capacity);
// A date-time value (octet-string of 12 or date-time) whose date is entirely unspecified gives the empty
// date-time; otherwise Kel_Dlms_Utils_GetDateTime.
uint32_t optionalDateTime(const Kel_Dlms_ValueParams* v, Kel_DateTime* out);

}  // namespace kel::dlms::client
