// Getters and setters of the data (1), register (3), extended register (4), clock (8) and association LN
// (15) interface classes, and of generic values.
#include <cstdio>
#include <cstring>

#include "dlms/client/classes.h"
#include "kelmora/dlms_classes.h"

namespace kel::dlms::client {

// Six values of at most three digits and five dots give at most 23 characters, so the 32-byte
// buffer always holds them. The result must fit capacity with its terminator: 1.0.1.8.0.255 is 13
// characters and needs capacity 14. A capacity of 0 always gives KEL_E_TOO_BIG, and text is
// written only on success.
uint32_t logicalNameText(const uint8_t* n, char* text, uint32_t capacity) {
  char buffer[32];
  const int length = std::snprintf(buffer, sizeof buffer, "%d.%d.%d.%d.%d.%d", n[0], n[1], n[2], n[3], n[4], n[5]);
  if (static_cast<uint32_t>(length) >= capacity) return KEL_E_TOO_BIG;
  std::memcpy(text, buffer, static_cast<size_t>(length) + 1);
  return KEL_OK;
}

// The output is cleared first, so every return other than a parse leaves the empty date-time.
uint32_t optionalDateTime(const Kel_Dlms_ValueParams* v, Kel_DateTime* out) {
  *out = Kel_DateTime{};
  const uint8_t* b = nullptr;
  if (!viewBytes(v, KEL_DLMS_TAG_OCTET_STRING, 12, &b) && !viewBytes(v, KEL_DLMS_TAG_DATE_TIME, 12, &b)) {
    return KEL_E_NOT_READY;
  }
  // Bytes 0 to 3 are the year (two bytes), month and day of month. When all four are 0xFF, the
  // answer is taken as no date and succeeds with the empty date-time.
  if (b[0] == 0xFF && b[1] == 0xFF && b[2] == 0xFF && b[3] == 0xFF) return KEL_OK;
  return Kel_Dlms_Utils_GetDateTime(v, out);
}

namespace {

// A visible-string answer cut to the capacity (terminator included).
uint32_t textOf(Kel_Dlms_Client* ctx, char* text, uint32_t capacity) {
  // A zero capacity is refused because the cut below reserves capacity - 1 bytes for characters.
  if (text == nullptr || capacity == 0) return KEL_E_INVALID_ARG;
  // The text is emptied before any check, so every failure leaves the caller an empty string.
  text[0] = '\0';
  const Kel_Dlms_ValueParams* v = nullptr;
  const uint32_t r = answerOf(ctx, &v);
  if (KEL_FAILED(r)) return r;
  if ((v->Tag != KEL_DLMS_TAG_VISIBLE_STRING && v->Tag != KEL_DLMS_TAG_UTF8_STRING) ||
      (v->Length != 0 && v->Data == nullptr)) {
    return KEL_E_NOT_READY;
  }
  // The string is cut to leave room for the terminator: 20 characters with capacity 16 copy 15 and
  // put the terminator at text[15].
  const uint32_t n = v->Length < capacity - 1 ? v->Length : capacity - 1;
  if (n != 0) std::memcpy(text, v->Data, n);
  text[n] = '\0';
  return KEL_OK;
}

// The answer as one number of exactly this tag.
template <typename T>
uint32_t numberAnswer(Kel_Dlms_Client* ctx, uint32_t tag, T* out) {
  // The output is cleared before the checks, so a failed read leaves zero. numberOf needs both the
  // exact tag and Length equal to sizeof(T): an int16_t read as KEL_DLMS_TAG_LONG needs Length 2.
  if (out == nullptr) return KEL_E_INVALID_ARG;
  *out = T{};
  const Kel_Dlms_ValueParams* v = nullptr;
  const uint32_t r = answerOf(ctx, &v);
  if (KEL_FAILED(r)) return r;
  return numberOf(v, tag, out) ? KEL_OK : KEL_E_NOT_READY;
}

// The value must be a structure of exactly two fields, a one-byte integer scaler and a one-byte
// enum unit. The scaler is stored before the unit is checked, so a failure can leave the scaler
// written.
bool scalerUnit(const Kel_Dlms_ValueParams* v, int8_t* scaler, uint8_t* unit) {
  return isStructure(v, 2) && numberOf(element(v, 0), KEL_DLMS_TAG_INTEGER, scaler) &&
         numberOf(element(v, 1), KEL_DLMS_TAG_ENUM, unit);
}

// One number of tag into slot `slot` of the write or action placement.
uint32_t placeUnsigned(Kel_Dlms_Client* ctx, bool action, uint8_t slot, uint8_t tag, uint64_t value) {
  // placeOne begins a new placement in the chosen one: the action placement when action is set,
  // else the write placement. A failed placement or encoding is reported as KEL_E_TOO_BIG.
  ClientState* s = created(ctx);
  if (s == nullptr) return KEL_E_INVALID_ARG;
  Placed& p = action ? s->action : s->set;
  CosemValue* v = placeOne(p, slot);
  if (v == nullptr || !makeUnsigned(p, v, tag, value)) return KEL_E_TOO_BIG;
  return KEL_OK;
}

uint32_t placeSigned(Kel_Dlms_Client* ctx, bool action, uint8_t slot, uint8_t tag, int64_t value) {
  ClientState* s = created(ctx);
  if (s == nullptr) return KEL_E_INVALID_ARG;
  Placed& p = action ? s->action : s->set;
  CosemValue* v = placeOne(p, slot);
  if (v == nullptr || !makeSigned(p, v, tag, value)) return KEL_E_TOO_BIG;
  return KEL_OK;
}

// An octet-string into slot `slot` (copied; secret: withheld from traces and wiped afterwards).
uint32_t placeOctets(Kel_Dlms_Client* ctx, bool action, uint8_t slot, const uint8_t* bytes, uint32_t length,
                     bool secret) {
  ClientState* s = created(ctx);
  // A null byte pointer is accepted only with length 0, which places an empty octet-string.
  if (s == nullptr || (bytes == nullptr && length != 0)) return KEL_E_INVALID_ARG;
  Placed& p = action ? s->action : s->set;
  CosemValue* v = placeOne(p, slot);
  if (v == nullptr || !makeBytes(p, v, stack::kTagOctetString, bytes, length, true)) {
    // On failure the whole placement is cleared, so no half-built datum is left for the next write
    // or action.
    clearPlaced(p);
    return KEL_E_TOO_BIG;
  }
  // The secret slot is marked only after the copy succeeds.
  if (secret) p.secretSlot = slot;
  return KEL_OK;
}

// Daylight saving begin or end: hour, day of week and month of the date-time.
uint32_t daylightSavings(Kel_Dlms_Client* ctx, uint8_t* hour, uint8_t* dayOfWeek, uint8_t* month) {
  if (hour == nullptr || dayOfWeek == nullptr || month == nullptr) return KEL_E_INVALID_ARG;
  *hour = *dayOfWeek = *month = 0;
  const Kel_Dlms_ValueParams* v = nullptr;
  const uint32_t r = answerOf(ctx, &v);
  if (KEL_FAILED(r)) return r;
  const uint8_t* b = nullptr;
  // The answer must be a 12-byte octet-string or date-time. Month is byte 2, day of week byte 4
  // and hour byte 5, and each is copied raw.
  if (!octets(v, 12, &b) && !viewBytes(v, KEL_DLMS_TAG_DATE_TIME, 12, &b)) return KEL_E_NOT_READY;
  *hour = b[5];
  *dayOfWeek = b[4];
  *month = b[2];
  return KEL_OK;
}

uint32_t placeClockTime(Kel_Dlms_Client* ctx, const uint8_t* encoded) {
  // Byte 1 of the encoding is taken as the data length and the data starts at byte 2. It goes to
  // slot 2 of the write placement and is not marked secret.
  return placeOctets(ctx, false, 2, encoded + 2, encoded[1], false);
}

}  // namespace
}  // namespace kel::dlms::client

using namespace kel::dlms::client;

extern "C" {

// ---- Data and generic values ----

KEL_API uint32_t Kel_Dlms_Client_GetDataClass_ValueParams(Kel_Dlms_Client* ctx, Kel_Dlms_ValueParams* value) {
  if (value == nullptr) return KEL_E_INVALID_ARG;
  *value = Kel_Dlms_ValueParams{};
  const Kel_Dlms_ValueParams* v = nullptr;
  const uint32_t r = answerOf(ctx, &v);
  if (KEL_FAILED(r)) return r;
  *value = *v;
  return KEL_OK;
}

KEL_API uint32_t Kel_Dlms_Client_SetDataClass_ValueParams(Kel_Dlms_Client* ctx, const Kel_Dlms_ValueParams* value) {
  ClientState* s = created(ctx);
  if (s == nullptr || value == nullptr) return KEL_E_INVALID_ARG;
  // The datum goes in slot 0 of the write placement. A failed conversion clears the placement
  // instead of leaving it partly filled.
  CosemValue* v = placeOne(s->set, 0);
  if (v == nullptr) return KEL_E_TOO_BIG;
  const uint32_t r = fromValueParams(s->set, value, v, 0);
  if (KEL_FAILED(r)) clearPlaced(s->set);
  return r;
}

KEL_API uint32_t Kel_Dlms_Client_SetActionParameter(Kel_Dlms_Client* ctx, const Kel_Dlms_ValueParams* value) {
  ClientState* s = created(ctx);
  if (s == nullptr) return KEL_E_INVALID_ARG;
  // A null value clears the action placement and succeeds, so the next action carries no
  // parameter.
  if (value == nullptr) {
    clearPlaced(s->action);
    return KEL_OK;
  }
  CosemValue* v = placeOne(s->action, 0);
  if (v == nullptr) return KEL_E_TOO_BIG;
  const uint32_t r = fromValueParams(s->action, value, v, 0);
  if (KEL_FAILED(r)) clearPlaced(s->action);
  return r;
}

KEL_API uint32_t Kel_Dlms_Client_Get_Version(Kel_Dlms_Client* ctx, char* text, uint32_t capacity) {
  // These four text getters share textOf. They check no attribute and return whatever string the
  // last answer holds.
  return textOf(ctx, text, capacity);
}
KEL_API uint32_t Kel_Dlms_Client_Get_LeakageCurrent(Kel_Dlms_Client* ctx, char* text, uint32_t capacity) {
  return textOf(ctx, text, capacity);
}
KEL_API uint32_t Kel_Dlms_Client_Get_MeterProtocol(Kel_Dlms_Client* ctx, char* text, uint32_t capacity) {
  return textOf(ctx, text, capacity);
}
KEL_API uint32_t Kel_Dlms_Client_Get_MeterCreater(Kel_Dlms_Client* ctx, char* text, uint32_t capacity) {
  return textOf(ctx, text, capacity);
}

KEL_API uint32_t Kel_Dlms_Client_GetStructure_ValueParams(Kel_Dlms_Client* ctx, Kel_Dlms_ValueParams* elements) {
  if (elements == nullptr) return KEL_E_INVALID_ARG;
  // The caller must supply room for four elements, and all four are cleared before any check.
  for (int i = 0; i < 4; ++i) elements[i] = Kel_Dlms_ValueParams{};
  const Kel_Dlms_ValueParams* v = nullptr;
  const uint32_t r = answerOf(ctx, &v);
  if (KEL_FAILED(r)) return r;
  static const uint32_t kTags[4] = {KEL_DLMS_TAG_UNSIGNED, KEL_DLMS_TAG_UNSIGNED, KEL_DLMS_TAG_UNSIGNED,
                                    KEL_DLMS_TAG_LONG_UNSIGNED};
  static const uint32_t kSizes[4] = {1, 1, 1, 2};
  if (!isStructure(v, 4)) return KEL_E_NOT_READY;
  // Every field is checked before any is copied, so a mismatch leaves all four elements empty. The
  // expected fields are three one-byte unsigned values and one two-byte long-unsigned.
  for (uint32_t i = 0; i < 4; ++i) {
    const Kel_Dlms_ValueParams* e = element(v, i);
    // e is never null here, because isStructure(v, 4) ensured Data is set and i stays below 4.
    if (e->Tag != kTags[i] || e->Length != kSizes[i] || e->Data == nullptr) return KEL_E_NOT_READY;
  }
  for (uint32_t i = 0; i < 4; ++i) elements[i] = *element(v, i);
  return KEL_OK;
}

KEL_API uint32_t Kel_Dlms_Client_SetTelemetryMode(Kel_Dlms_Client* ctx, uint8_t mode) {
  // These three setters all write slot 0 of the write placement. The threshold goes out as a
  // four-byte double-long-unsigned.
  return placeUnsigned(ctx, false, 0, stack::kTagUnsigned, mode);
}
KEL_API uint32_t Kel_Dlms_Client_SetOutputMode(Kel_Dlms_Client* ctx, uint8_t mode) {
  return placeUnsigned(ctx, false, 0, stack::kTagUnsigned, mode);
}
KEL_API uint32_t Kel_Dlms_Client_SetLimiterNormalThreshold(Kel_Dlms_Client* ctx, uint32_t threshold) {
  return placeUnsigned(ctx, false, 0, stack::kTagDoubleLongUnsigned, threshold);
}

// ---- Register and extended register ----

KEL_API uint32_t Kel_Dlms_Client_GetRegisterClass_ValueParams(Kel_Dlms_Client* ctx, Kel_Dlms_RegisterValue* value) {
  if (value == nullptr) return KEL_E_INVALID_ARG;
  *value = Kel_Dlms_RegisterValue{};
  const Kel_Dlms_ValueParams* v = nullptr;
  ClientState* s = nullptr;
  const uint32_t r = answerOf(ctx, &v, &s);
  if (KEL_FAILED(r)) return r;
  // Attribute 3 fills only Scaler and Unit and leaves Value empty. Any other attribute copies the
  // view into Value, with the same lifetime as in GetDataClass, and leaves Scaler and Unit 0.
  if (s->answerAttribute == 3) return scalerUnit(v, &value->Scaler, &value->Unit) ? KEL_OK : KEL_E_NOT_READY;
  value->Value = *v;
  return KEL_OK;
}

KEL_API uint32_t Kel_Dlms_Client_GetExtRegisterClass_OBIS(Kel_Dlms_Client* ctx, uint8_t* logicalName) {
  if (logicalName == nullptr) return KEL_E_INVALID_ARG;
  // The name is zeroed before the answer is read, so a failed read leaves six zero bytes.
  std::memset(logicalName, 0, 6);
  const Kel_Dlms_ValueParams* v = nullptr;
  const uint32_t r = answerOf(ctx, &v);
  if (KEL_FAILED(r)) return r;
  return Kel_Dlms_Client_GetValue_ObisCode(v, logicalName);
}

KEL_API uint32_t Kel_Dlms_Client_GetExtRegisterClass_Value(Kel_Dlms_Client* ctx, Kel_Dlms_ValueParams* value) {
  return Kel_Dlms_Client_GetDataClass_ValueParams(ctx, value);
}

KEL_API uint32_t Kel_Dlms_Client_GetExtRegisterClass_ScalerUnit(Kel_Dlms_Client* ctx, int8_t* scaler, uint8_t* unit) {
  if (scaler == nullptr || unit == nullptr) return KEL_E_INVALID_ARG;
  *scaler = 0;
  *unit = 0;
  const Kel_Dlms_ValueParams* v = nullptr;
  const uint32_t r = answerOf(ctx, &v);
  if (KEL_FAILED(r)) return r;
  // Both outputs are reset here because scalerUnit may have stored the scaler before the unit
  // check failed.
  if (!scalerUnit(v, scaler, unit)) {
    *scaler = 0;
    *unit = 0;
    return KEL_E_NOT_READY;
  }
  return KEL_OK;
}

KEL_API uint32_t Kel_Dlms_Client_GetExtRegisterClass_Status(Kel_Dlms_Client* ctx, uint8_t* status) {
  if (status == nullptr) return KEL_E_INVALID_ARG;
  *status = 0;
  const Kel_Dlms_ValueParams* v = nullptr;
  const uint32_t r = answerOf(ctx, &v);
  if (KEL_FAILED(r)) return r;
  int64_t x = 0;
  // Any integer type is accepted and cut to its low byte: 0x1234 gives 0x34. A non-empty octet-,
  // bit- or visible string gives its first byte, and a null value succeeds with status 0.
  if (viewInteger(v, &x)) {
    *status = static_cast<uint8_t>(x);
  } else if ((v->Tag == KEL_DLMS_TAG_OCTET_STRING || v->Tag == KEL_DLMS_TAG_BIT_STRING ||
              v->Tag == KEL_DLMS_TAG_VISIBLE_STRING) && v->Data != nullptr && v->Length != 0) {
    *status = static_cast<const uint8_t*>(v->Data)[0];
  } else if (v->Tag != KEL_DLMS_TAG_NULL) {
    return KEL_E_NOT_READY;
  }
  return KEL_OK;
}

KEL_API uint32_t Kel_Dlms_Client_GetExtRegisterClass_DateTime(Kel_Dlms_Client* ctx, Kel_DateTime* dateTime) {
  if (dateTime == nullptr) return KEL_E_INVALID_ARG;
  *dateTime = Kel_DateTime{};
  const Kel_Dlms_ValueParams* v = nullptr;
  const uint32_t r = answerOf(ctx, &v);
  if (KEL_FAILED(r)) return r;
  // Only a 12-byte value is a full date-time.
  if ((v->Tag == KEL_DLMS_TAG_OCTET_STRING || v->Tag == KEL_DLMS_TAG_DATE_TIME) && v->Length == 12) {
    return Kel_Dlms_Utils_GetDateTime(v, dateTime);
  }
  // A date of 5 bytes or a time of 4 bytes, tagged as such or as an octet-string, succeeds but
  // leaves the date-time empty.
  if ((v->Tag == KEL_DLMS_TAG_DATE && v->Length == 5) || (v->Tag == KEL_DLMS_TAG_TIME && v->Length == 4) ||
      (v->Tag == KEL_DLMS_TAG_OCTET_STRING && (v->Length == 5 || v->Length == 4))) {
    return KEL_OK;  // a date or a time alone is no capture time
  }
  return KEL_E_NOT_READY;
}

// ---- Clock ----

KEL_API uint32_t Kel_Dlms_Client_GetClockClass_DateTime(Kel_Dlms_Client* ctx, Kel_DateTime* dateTime) {
  if (dateTime == nullptr) return KEL_E_INVALID_ARG;
  *dateTime = Kel_DateTime{};
  const Kel_Dlms_ValueParams* v = nullptr;
  const uint32_t r = answerOf(ctx, &v);
  if (KEL_FAILED(r)) return r;
  // Unlike the extended register, the clock takes only a 12-byte octet-string or date-time.
  if (!((v->Tag == KEL_DLMS_TAG_OCTET_STRING || v->Tag == KEL_DLMS_TAG_DATE_TIME) && v->Length == 12)) {
    return KEL_E_NOT_READY;
  }
  return Kel_Dlms_Utils_GetDateTime(v, dateTime);
}

KEL_API uint32_t Kel_Dlms_Client_SetClockClass_DateTime(Kel_Dlms_Client* ctx, const Kel_DateTime* dateTime) {
  uint8_t encoded[KEL_DLMS_DATETIME_SIZE];
  const uint32_t r = Kel_Dlms_Utils_SetDateTime(dateTime, KEL_DLMS_TAG_OCTET_STRING, 0, encoded);
  // When the encoding fails, the error returns before placeOne runs, so the write placement is
  // left as it was.
  if (KEL_FAILED(r)) return r;
  return placeClockTime(ctx, encoded);
}

KEL_API uint32_t Kel_Dlms_Client_Get_Timezone(Kel_Dlms_Client* ctx, int16_t* minutes) {
  return numberAnswer(ctx, KEL_DLMS_TAG_LONG, minutes);
}
KEL_API uint32_t Kel_Dlms_Client_Set_Timezone(Kel_Dlms_Client* ctx, int16_t minutes) {
  // The time zone is a signed 16-bit long in slot 3 of the write placement.
  return placeSigned(ctx, false, 3, stack::kTagLong, minutes);
}

KEL_API uint32_t Kel_Dlms_Client_Get_StatusSeasons(Kel_Dlms_Client* ctx, uint8_t* status) {
  return numberAnswer(ctx, KEL_DLMS_TAG_UNSIGNED, status);
}

KEL_API uint32_t Kel_Dlms_Client_SetStatusSeasons(Kel_Dlms_Client* ctx, const Kel_DateTime* dateTime, uint8_t status) {
  uint8_t encoded[KEL_DLMS_DATETIME_SIZE];
  // The status is encoded into the date-time and placed in the same slot 2 as the clock time.
  const uint32_t r = Kel_Dlms_Utils_SetStatusDateTime(dateTime, KEL_DLMS_TAG_OCTET_STRING, 0, encoded, status);
  if (KEL_FAILED(r)) return r;
  return placeClockTime(ctx, encoded);
}

KEL_API uint32_t Kel_Dlms_Client_Get_DaylightSavingsBegin(Kel_Dlms_Client* ctx, uint8_t* hour, uint8_t* dayOfWeek,
                                                          uint8_t* month) {
  return daylightSavings(ctx, hour, dayOfWeek, month);
}
KEL_API uint32_t Kel_Dlms_Client_Get_DaylightSavingsEnd(Kel_Dlms_Client* ctx, uint8_t* hour, uint8_t* dayOfWeek,
                                                        uint8_t* month) {
  return daylightSavings(ctx, hour, dayOfWeek, month);
}

KEL_API uint32_t Kel_Dlms_Client_Get_OffsetSummerTime(Kel_Dlms_Client* ctx, int16_t* minutes) {
  if (minutes == nullptr) return KEL_E_INVALID_ARG;
  int8_t deviation = 0;
  // When the read fails, numberAnswer leaves deviation 0, so minutes is 0. The signed one-byte
  // value is widened, so 0xC4 gives -60.
  const uint32_t r = numberAnswer(ctx, KEL_DLMS_TAG_INTEGER, &deviation);
  *minutes = deviation;
  return r;
}

KEL_API uint32_t Kel_Dlms_Client_Get_PermissionDSTTime(Kel_Dlms_Client* ctx, uint8_t* enabled) {
  return numberAnswer(ctx, KEL_DLMS_TAG_BOOLEAN, enabled);
}
KEL_API uint32_t Kel_Dlms_Client_SetPermissionDSTTime(Kel_Dlms_Client* ctx, uint8_t enabled) {
  // Any nonzero input is sent as 1, in slot 8 of the write placement.
  return placeUnsigned(ctx, false, 8, stack::kTagBoolean, enabled != 0 ? 1 : 0);
}

KEL_API uint32_t Kel_Dlms_Client_Get_ClockBase(Kel_Dlms_Client* ctx, uint8_t* clockBase) {
  return numberAnswer(ctx, KEL_DLMS_TAG_ENUM, clockBase);
}

KEL_API uint32_t Kel_Dlms_Client_SetClockClass_Action_ShiftTime(Kel_Dlms_Client* ctx, int16_t seconds) {
  // The shift goes to slot 6 of the action placement as a signed 16-bit long.
  return placeSigned(ctx, true, 6, stack::kTagLong, seconds);
}

// ---- Association LN ----

KEL_API uint32_t Kel_Dlms_Client_GetAssocLnClass_ObjectList(Kel_Dlms_Client* ctx, Kel_Dlms_CosemObject* objects,
                                                            uint32_t capacity, uint32_t* count) {
  if (objects == nullptr || count == nullptr || capacity == 0) return KEL_E_INVALID_ARG;
  *count = 0;
  const Kel_Dlms_ValueParams* v = nullptr;
  const uint32_t r = answerOf(ctx, &v);
  if (KEL_FAILED(r)) return r;
  // All entries are validated before any is copied, so a malformed list leaves objects untouched
  // and count 0.
  if (!isArray(v)) return KEL_E_NOT_READY;
  // object_list_element: structure {class_id, version, logical_name, access_rights}
  for (uint32_t i = 0; i < v->Length; ++i) {
    const Kel_Dlms_ValueParams* e = element(v, i);
    uint16_t classId = 0;
    uint8_t version = 0;
    const uint8_t* name = nullptr;
    // Each entry needs at least three fields: a long-unsigned class id, an unsigned version and a
    // 6-byte name. Any later field, such as access rights, is not read.
    if (e->Tag != KEL_DLMS_TAG_STRUCTURE || e->Length < 3 || !numberOf(element(e, 0), KEL_DLMS_TAG_LONG_UNSIGNED, &classId) ||
        !numberOf(element(e, 1), KEL_DLMS_TAG_UNSIGNED, &version) || !octets(element(e, 2), 6, &name)) {
      return KEL_E_NOT_READY;
    }
  }
  // Capacity is checked only after validation, so a malformed list reports KEL_E_NOT_READY even
  // when it is also too long.
  if (v->Length > capacity) return KEL_E_TOO_BIG;
  for (uint32_t i = 0; i < v->Length; ++i) {
    const Kel_Dlms_ValueParams* e = element(v, i);
    Kel_Dlms_CosemObject& o = objects[i];
    o = Kel_Dlms_CosemObject{};
    // The results of these reads are ignored because the first pass already proved they succeed.
    numberOf(element(e, 0), KEL_DLMS_TAG_LONG_UNSIGNED, &o.ClassId);
    numberOf(element(e, 1), KEL_DLMS_TAG_UNSIGNED, &o.Version);
    std::memcpy(o.LogicalName, element(e, 2)->Data, 6);
  }
  *count = v->Length;
  return KEL_OK;
}

KEL_API uint32_t Kel_Dlms_Client_SetPassword(Kel_Dlms_Client* ctx, const Kel_Dlms_CosemObject* object,
                                             const uint8_t* secret, uint32_t length, uint32_t confirm) {
  // The object must be of class 15 and confirm must be nonzero. A non-null secret of length 0 is
  // accepted.
  if (object == nullptr || secret == nullptr || object->ClassId != 15 || confirm == 0) return KEL_E_INVALID_ARG;
  // The secret goes to slot 7 of the write placement and is marked secret.
  return placeOctets(ctx, false, 7, secret, length, true);
}

KEL_API uint32_t Kel_Dlms_Client_SetAssocClass_Action_NewPassword(Kel_Dlms_Client* ctx, const uint8_t* secret,
                                                                  uint32_t length) {
  if (secret == nullptr) return KEL_E_INVALID_ARG;
  // The new secret goes to slot 2 of the action placement and is marked secret.
  return placeOctets(ctx, true, 2, secret, length, true);
}

}  // extern "C"
