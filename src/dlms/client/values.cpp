// Values of the typed client: numeric types from tag and length, numbers to and from the DLMS integer
// and float types (host byte order, saturating), decimal scalers, strings, element access of arrays
// and structures, the caller arena, descriptor helpers and text forms.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "dlms/client/internal.h"
#include "kelmora/dlms.h"

namespace kel::dlms::client {

namespace {

// Copies sizeof(T) bytes through memcpy, so Data needs no alignment for T. The bytes are taken in
// host order as they stand, with no swapping, so Data must already hold the number in host byte
// order.
template <typename T>
T readHost(const void* data) {
  T v;
  std::memcpy(&v, data, sizeof v);
  return v;
}

// Zeroes all of Storage before the copy, so bytes past sizeof v are always zero. Data then points
// at this struct's own Storage, and Length is the width of T. For example, a 2-byte int16_t gives
// Length 2.
template <typename T>
void writeStorage(Kel_Dlms_ValueParams* value, uint32_t tag, T v) {
  std::memset(value->Storage, 0, sizeof value->Storage);
  std::memcpy(value->Storage, &v, sizeof v);
  value->Tag = tag;
  value->Length = sizeof v;
  value->Data = value->Storage;
}

// x truncated toward zero and clamped into [lo, hi]; NaN gives 0.
double clampTruncated(double x, double lo, double hi) {
  // The NaN test must come before the comparisons: every comparison with NaN is false, so NaN
  // would pass both bounds and reach the integer cast unclamped.
  if (std::isnan(x)) return 0.0;
  x = std::trunc(x);
  if (x < lo) return lo;
  if (x > hi) return hi;
  return x;
}

// Saturates to the unsigned 64-bit range. NaN, zero and negatives give 0, and anything at or above
// 2^64 gives UINT64_MAX, so the cast only ever sees values in range. In [2^63, 2^64) the function
// subtracts 2^63, converts the rest and sets bit 63 again. For example, 1e19 gives
// 776627963145224192 + 2^63 = 10000000000000000000.
uint64_t toUint64(double x) {
  if (std::isnan(x) || x <= 0.0) return 0;
  constexpr double kTwo63 = 9223372036854775808.0;
  constexpr double kTwo64 = 18446744073709551616.0;
  if (x >= kTwo64) return UINT64_MAX;
  if (x >= kTwo63) return static_cast<uint64_t>(std::trunc(x - kTwo63)) + (uint64_t{1} << 63);
  return static_cast<uint64_t>(std::trunc(x));
}

// Bounds are taken at ±2^63, which a double holds exactly. -2^63 itself maps to INT64_MIN, which
// equals it. Values inside the bounds are truncated toward zero before the cast, so -2.7 gives -2.
int64_t toInt64(double x) {
  if (std::isnan(x)) return 0;
  constexpr double kTwo63 = 9223372036854775808.0;
  if (x >= kTwo63) return INT64_MAX;
  if (x <= -kTwo63) return INT64_MIN;
  return static_cast<int64_t>(std::trunc(x));
}

// The element is reset before any check, so every failure leaves it empty. For arrays and
// structures, Length counts elements and Data points to a contiguous table of
// Kel_Dlms_ValueParams. A wrong tag, an index at or past Length, or a null table gives
// KEL_E_NOT_READY. The copy is shallow: nested tables and strings are shared with the table entry.
uint32_t elementAt(const Kel_Dlms_ValueParams* value, uint32_t wantedTag, uint32_t index,
                   Kel_Dlms_ValueParams* element) {
  if (value == nullptr || element == nullptr) return KEL_E_INVALID_ARG;
  *element = Kel_Dlms_ValueParams{};
  if (value->Tag != wantedTag || index >= value->Length || value->Data == nullptr) return KEL_E_NOT_READY;
  const auto* table = static_cast<const Kel_Dlms_ValueParams*>(value->Data);
  *element = table[index];
  // A copy keeps pointing at the original's storage when the number lives there.
  if (table[index].Data == table[index].Storage) element->Data = table[index].Storage;
  return KEL_OK;
}

// The count is zeroed first, so a tag mismatch returns KEL_E_NOT_READY with count 0. The count is
// Length as stored, with no look at Data.
uint32_t elementCount(const Kel_Dlms_ValueParams* value, uint32_t wantedTag, uint32_t* count) {
  if (value == nullptr || count == nullptr) return KEL_E_INVALID_ARG;
  *count = 0;
  if (value->Tag != wantedTag) return KEL_E_NOT_READY;
  *count = value->Length;
  return KEL_OK;
}

}  // namespace

// Lists only the integer, boolean, enum and float tags. Date, time and octet-string tags are left
// out here, even though Kel_Dlms_Utils_GetType gives them a date-time type.
bool isNumericTag(uint32_t tag) {
  switch (tag) {
    case KEL_DLMS_TAG_BOOLEAN: case KEL_DLMS_TAG_UNSIGNED: case KEL_DLMS_TAG_ENUM: case KEL_DLMS_TAG_INTEGER:
    case KEL_DLMS_TAG_LONG_UNSIGNED: case KEL_DLMS_TAG_LONG: case KEL_DLMS_TAG_DOUBLE_LONG_UNSIGNED:
    case KEL_DLMS_TAG_DOUBLE_LONG: case KEL_DLMS_TAG_LONG64_UNSIGNED: case KEL_DLMS_TAG_LONG64:
    case KEL_DLMS_TAG_FLOAT32: case KEL_DLMS_TAG_FLOAT64:
      return true;
    default:
      return false;
  }
}

// The type comes from Kel_Dlms_Utils_GetType, so Length must match the tag. For example, LONG with
// Length 4 returns false. Floats, doubles and date-time types also return false. BOOLEAN reads the
// raw byte, so a stored 2 gives 2, not 1. out is not checked for null.
bool viewInteger(const Kel_Dlms_ValueParams* v, int64_t* out) {
  Kel_Dlms_NumericType type = 0;
  if (v == nullptr || v->Data == nullptr || KEL_FAILED(Kel_Dlms_Utils_GetType(v, &type))) return false;
  switch (type) {
    case KEL_DLMS_NUM_BOOLEAN: case KEL_DLMS_NUM_UINT8: *out = readHost<uint8_t>(v->Data); return true;
    case KEL_DLMS_NUM_INT8: *out = readHost<int8_t>(v->Data); return true;
    case KEL_DLMS_NUM_UINT16: *out = readHost<uint16_t>(v->Data); return true;
    case KEL_DLMS_NUM_INT16: *out = readHost<int16_t>(v->Data); return true;
    case KEL_DLMS_NUM_UINT32: *out = readHost<uint32_t>(v->Data); return true;
    case KEL_DLMS_NUM_INT32: *out = readHost<int32_t>(v->Data); return true;
    case KEL_DLMS_NUM_UINT64: *out = static_cast<int64_t>(readHost<uint64_t>(v->Data)); return true;
    case KEL_DLMS_NUM_INT64: *out = readHost<int64_t>(v->Data); return true;
    default: return false;
  }
}

// Needs the exact tag and the exact length. With length 0, a null Data is accepted and *bytes
// becomes null.
bool viewBytes(const Kel_Dlms_ValueParams* v, uint32_t tag, uint32_t length, const uint8_t** bytes) {
  if (v == nullptr || v->Tag != tag || v->Length != length || (length != 0 && v->Data == nullptr)) return false;
  *bytes = static_cast<const uint8_t*>(v->Data);
  return true;
}

}  // namespace kel::dlms::client

using namespace kel::dlms::client;

extern "C" {

// The numeric type is chosen from the tag and the length together. A tag whose length does not
// match gives KEL_E_INVALID_ARG; for example, LONG_UNSIGNED with Length 4 fails. DATE (5 bytes),
// TIME (4), DATE_TIME (12) and a 12-byte OCTET_STRING all map to the date-time type. numericType
// is zeroed first, so it reads 0 after any failure.
KEL_API uint32_t Kel_Dlms_Utils_GetType(const Kel_Dlms_ValueParams* value, Kel_Dlms_NumericType* numericType) {
  if (value == nullptr || numericType == nullptr) return KEL_E_INVALID_ARG;
  *numericType = 0;
  const uint32_t tag = value->Tag, length = value->Length;
  uint32_t type = 0;
  switch (tag) {
    case KEL_DLMS_TAG_BOOLEAN: type = length == 1 ? KEL_DLMS_NUM_BOOLEAN : 0; break;
    case KEL_DLMS_TAG_UNSIGNED: case KEL_DLMS_TAG_ENUM: type = length == 1 ? KEL_DLMS_NUM_UINT8 : 0; break;
    case KEL_DLMS_TAG_INTEGER: type = length == 1 ? KEL_DLMS_NUM_INT8 : 0; break;
    case KEL_DLMS_TAG_LONG_UNSIGNED: type = length == 2 ? KEL_DLMS_NUM_UINT16 : 0; break;
    case KEL_DLMS_TAG_LONG: type = length == 2 ? KEL_DLMS_NUM_INT16 : 0; break;
    case KEL_DLMS_TAG_DOUBLE_LONG_UNSIGNED: type = length == 4 ? KEL_DLMS_NUM_UINT32 : 0; break;
    case KEL_DLMS_TAG_DOUBLE_LONG: type = length == 4 ? KEL_DLMS_NUM_INT32 : 0; break;
    case KEL_DLMS_TAG_LONG64_UNSIGNED: type = length == 8 ? KEL_DLMS_NUM_UINT64 : 0; break;
    case KEL_DLMS_TAG_LONG64: type = length == 8 ? KEL_DLMS_NUM_INT64 : 0; break;
    case KEL_DLMS_TAG_FLOAT32: type = length == 4 ? KEL_DLMS_NUM_FLOAT : 0; break;
    case KEL_DLMS_TAG_FLOAT64: type = length == 8 ? KEL_DLMS_NUM_DOUBLE : 0; break;
    case KEL_DLMS_TAG_DATE: type = length == 5 ? KEL_DLMS_NUM_DATE_TIME : 0; break;
    case KEL_DLMS_TAG_TIME: type = length == 4 ? KEL_DLMS_NUM_DATE_TIME : 0; break;
    case KEL_DLMS_TAG_OCTET_STRING: case KEL_DLMS_TAG_DATE_TIME:
      type = length == 12 ? KEL_DLMS_NUM_DATE_TIME : 0;
      break;
    default: break;
  }
  if (type == 0) return KEL_E_INVALID_ARG;
  *numericType = type;
  return KEL_OK;
}

// The order of branches matters. UINT64 is read directly, so a value such as 2^64-1 becomes
// 1.8446744073709552e19 instead of passing through int64_t in viewInteger. Other integer types go
// through viewInteger, and floats are widened. Integers above 2^53 lose precision in the double.
KEL_API uint32_t Kel_Dlms_Utils_GetValue(const Kel_Dlms_ValueParams* value, double* number) {
  if (value == nullptr || number == nullptr) return KEL_E_INVALID_ARG;
  *number = 0.0;
  Kel_Dlms_NumericType type = 0;
  const uint32_t r = Kel_Dlms_Utils_GetType(value, &type);
  if (KEL_FAILED(r)) return r;
  // Checked only after the type check, so a bad tag or length reports before a missing Data does.
  if (value->Data == nullptr) return KEL_E_INVALID_ARG;
  int64_t integer = 0;
  if (type == KEL_DLMS_NUM_UINT64) {
    *number = static_cast<double>(readHost<uint64_t>(value->Data));
  } else if (viewInteger(value, &integer)) {
    *number = static_cast<double>(integer);
  } else if (type == KEL_DLMS_NUM_FLOAT) {
    *number = static_cast<double>(readHost<float>(value->Data));
  } else if (type == KEL_DLMS_NUM_DOUBLE) {
    *number = readHost<double>(value->Data);
  } else {
    return KEL_E_INVALID_ARG;  // dates and times are not numbers
  }
  return KEL_OK;
}

// Same contract as Kel_Dlms_Utils_GetValue.
KEL_API uint32_t Kel_Dlms_Client_GetValue_Double(const Kel_Dlms_ValueParams* value, double* number) {
  return Kel_Dlms_Utils_GetValue(value, number);
}

KEL_API uint32_t Kel_Dlms_Utils_SetValue(uint32_t tag, Kel_Dlms_ValueParams* value, double x) {
  if (value == nullptr) return KEL_E_INVALID_ARG;
  switch (tag) {
    case KEL_DLMS_TAG_BOOLEAN: case KEL_DLMS_TAG_UNSIGNED: case KEL_DLMS_TAG_ENUM:
      writeStorage(value, tag, static_cast<uint8_t>(clampTruncated(x, 0, 255)));
      return KEL_OK;
    case KEL_DLMS_TAG_INTEGER:
      writeStorage(value, tag, static_cast<int8_t>(clampTruncated(x, -128, 127)));
      return KEL_OK;
    case KEL_DLMS_TAG_LONG_UNSIGNED:
      writeStorage(value, tag, static_cast<uint16_t>(clampTruncated(x, 0, 65535)));
      return KEL_OK;
    case KEL_DLMS_TAG_LONG:
      writeStorage(value, tag, static_cast<int16_t>(clampTruncated(x, -32768, 32767)));
      return KEL_OK;
    case KEL_DLMS_TAG_DOUBLE_LONG_UNSIGNED:
      writeStorage(value, tag, static_cast<uint32_t>(clampTruncated(x, 0, 4294967295.0)));
      return KEL_OK;
    case KEL_DLMS_TAG_DOUBLE_LONG:
      writeStorage(value, tag, static_cast<int32_t>(clampTruncated(x, -2147483648.0, 2147483647.0)));
      return KEL_OK;
    case KEL_DLMS_TAG_LONG64_UNSIGNED:
      writeStorage(value, tag, toUint64(x));
      return KEL_OK;
    case KEL_DLMS_TAG_LONG64:
      writeStorage(value, tag, toInt64(x));
      return KEL_OK;
    case KEL_DLMS_TAG_FLOAT32:
      writeStorage(value, tag, static_cast<float>(x));
      return KEL_OK;
    case KEL_DLMS_TAG_FLOAT64:
      writeStorage(value, tag, x);
      return KEL_OK;
    default:
      return KEL_E_INVALID_ARG;
  }
}

// Builds 10^scaler by repeated multiplication by 10 or by 0.1. The loops stop once the factor
// reaches 0 or infinity, so a huge scaler does not run through all its steps. For example, -400
// stops after the factor underflows to 0. Steps by 0.1 are inexact: scaler -2 gives
// 0.010000000000000002.
KEL_API double Kel_Dlms_Utils_GetScalerValue(int32_t scaler) {
  double factor = 1.0;
  if (scaler < 0) {
    for (int32_t i = 0; i > scaler && factor != 0.0; --i) factor *= 0.1;
  } else {
    for (int32_t i = 0; i < scaler && !std::isinf(factor); ++i) factor *= 10.0;
  }
  return factor;
}

// Divides the engineering value by 10^scaler to get the raw integer. For example, scaler -1 and x
// 120.5 give 1205 after rounding. A positive scaler gets no rounding and is truncated by
// Kel_Dlms_Utils_SetValue: scaler 3 and x 12345 give 12.345, then 12. Decimals passed to the
// rounding are capped at 255.
KEL_API uint32_t Kel_Dlms_Utils_SetValue2(int32_t scaler, uint32_t tag, Kel_Dlms_ValueParams* value, double x) {
  if (value == nullptr) return KEL_E_INVALID_ARG;
  double y = x / Kel_Dlms_Utils_GetScalerValue(scaler);
  // The division by a power of ten built from 0.1 leaves residue (120.5 / 0.1 = 1204.9999...): rounding to
  // the scaler's decimals, in 64 bits, brings it back before the conversion truncates.
  if (scaler < 0) y = Kel_Utils_RoundValue(static_cast<uint8_t>(scaler < -255 ? 255 : -scaler), y);
  return Kel_Dlms_Utils_SetValue(tag, value, y);
}

// Copies without a terminator, so a string of exactly capacity bytes fits. capacity 0 is refused
// even for an empty string. On KEL_E_TOO_BIG, length stays 0 and nothing is copied.
KEL_API uint32_t Kel_Dlms_Client_GetValue_OctetString(const Kel_Dlms_ValueParams* value, uint8_t* buffer,
                                                      uint32_t capacity, uint32_t* length) {
  if (value == nullptr || buffer == nullptr || length == nullptr || capacity == 0) return KEL_E_INVALID_ARG;
  *length = 0;
  if (value->Tag != KEL_DLMS_TAG_OCTET_STRING || (value->Length != 0 && value->Data == nullptr)) {
    return KEL_E_NOT_READY;
  }
  if (value->Length > capacity) return KEL_E_TOO_BIG;
  if (value->Length != 0) std::memcpy(buffer, value->Data, value->Length);
  *length = value->Length;
  return KEL_OK;
}

// The buffer is emptied first, so every failure after the argument check leaves an empty C string.
// Both visible and UTF-8 strings are accepted. The terminator needs one byte, so Length must be
// below capacity; for example, capacity 8 holds at most 7 characters.
KEL_API uint32_t Kel_Dlms_Client_GetValue_VisibleString(const Kel_Dlms_ValueParams* value, char* buffer,
                                                        uint32_t capacity, uint32_t* length) {
  if (value == nullptr || buffer == nullptr || length == nullptr || capacity == 0) return KEL_E_INVALID_ARG;
  *length = 0;
  buffer[0] = '\0';
  if ((value->Tag != KEL_DLMS_TAG_VISIBLE_STRING && value->Tag != KEL_DLMS_TAG_UTF8_STRING) ||
      (value->Length != 0 && value->Data == nullptr)) {
    return KEL_E_NOT_READY;
  }
  if (value->Length >= capacity) return KEL_E_TOO_BIG;
  if (value->Length != 0) std::memcpy(buffer, value->Data, value->Length);
  buffer[value->Length] = '\0';
  *length = value->Length;
  return KEL_OK;
}

// logicalName must have room for 6 bytes. It is zeroed first, then filled only from an octet
// string of exactly 6 bytes.
KEL_API uint32_t Kel_Dlms_Client_GetValue_ObisCode(const Kel_Dlms_ValueParams* value, uint8_t* logicalName) {
  if (value == nullptr || logicalName == nullptr) return KEL_E_INVALID_ARG;
  std::memset(logicalName, 0, 6);
  const uint8_t* bytes = nullptr;
  if (!viewBytes(value, KEL_DLMS_TAG_OCTET_STRING, 6, &bytes)) return KEL_E_NOT_READY;
  std::memcpy(logicalName, bytes, 6);
  return KEL_OK;
}

// Stores the caller's pointer in Data without copying, so the bytes must outlive the value.
// Resetting the struct first clears Storage and any earlier fields.
KEL_API uint32_t Kel_Dlms_Client_SetValue_OctetString(Kel_Dlms_ValueParams* value, const uint8_t* bytes,
                                                      uint32_t length) {
  if (value == nullptr || (bytes == nullptr && length != 0)) return KEL_E_INVALID_ARG;
  *value = Kel_Dlms_ValueParams{};
  value->Tag = KEL_DLMS_TAG_OCTET_STRING;
  value->Data = bytes;
  value->Length = length;
  return KEL_OK;
}

// Arrays and structures share elementCount and elementAt; only the required tag differs.
KEL_API uint32_t Kel_Dlms_Client_GetArray_Count(const Kel_Dlms_ValueParams* value, uint32_t* count) {
  return elementCount(value, KEL_DLMS_TAG_ARRAY, count);
}

KEL_API uint32_t Kel_Dlms_Client_GetArray_ValueParams(const Kel_Dlms_ValueParams* value, uint32_t index,
                                                      Kel_Dlms_ValueParams* element) {
  return elementAt(value, KEL_DLMS_TAG_ARRAY, index, element);
}

KEL_API uint32_t Kel_Dlms_Client_GetRecord_Count(const Kel_Dlms_ValueParams* value, uint32_t* count) {
  return elementCount(value, KEL_DLMS_TAG_STRUCTURE, count);
}

KEL_API uint32_t Kel_Dlms_Client_GetRecord_ValueParams(const Kel_Dlms_ValueParams* value, uint32_t index,
                                                       Kel_Dlms_ValueParams* element) {
  return elementAt(value, KEL_DLMS_TAG_STRUCTURE, index, element);
}

// Works as a bump allocator over Base. size is rounded up to a multiple of 4, so 5 takes 8 and 0
// takes nothing while still returning the current position. The rounding is done in 64 bits so a
// size near UINT32_MAX cannot wrap. Checking Used > Capacity first keeps Capacity - Used from
// underflowing.
KEL_API uint32_t Kel_Dlms_Utils_GetMemoryData(Kel_Dlms_MemoryArena* arena, uint32_t size, void** pointer) {
  if (arena == nullptr || pointer == nullptr) return KEL_E_INVALID_ARG;
  *pointer = nullptr;
  if (arena->Base == nullptr) return KEL_E_INVALID_ARG;
  const uint64_t rounded = (static_cast<uint64_t>(size) + 3u) & ~uint64_t{3};
  if (arena->Used > arena->Capacity || rounded > arena->Capacity - arena->Used) return KEL_E_TOO_BIG;
  *pointer = arena->Base + arena->Used;
  arena->Used += static_cast<uint32_t>(rounded);
  return KEL_OK;
}

// Returns 1 or 0, not a status code. Version is ignored, so objects that differ only in Version
// compare equal. A null on either side gives 0.
KEL_API uint32_t Kel_Dlms_Utils_EqualObject(const Kel_Dlms_CosemObject* a, const Kel_Dlms_CosemObject* b) {
  if (a == nullptr || b == nullptr) return 0;
  return (a->ClassId == b->ClassId && std::memcmp(a->LogicalName, b->LogicalName, 6) == 0) ? 1u : 0u;
}

// Copies exactly ClassId, Version and the 6-byte logical name; any other fields of target stay as
// they were.
KEL_API uint32_t Kel_Dlms_Utils_SetObject(Kel_Dlms_CosemObject* target, const Kel_Dlms_CosemObject* source) {
  if (target == nullptr || source == nullptr) return KEL_E_INVALID_ARG;
  target->ClassId = source->ClassId;
  target->Version = source->Version;
  std::memcpy(target->LogicalName, source->LogicalName, 6);
  return KEL_OK;
}

// A null object gives an empty string and KEL_OK. snprintf cuts the text at capacity and always
// ends it with a terminator.
KEL_API uint32_t Kel_Dlms_Utils_CosemObjectToStr(const Kel_Dlms_CosemObject* object, char* text, uint32_t capacity) {
  if (text == nullptr || capacity == 0) return KEL_E_INVALID_ARG;
  text[0] = '\0';
  if (object == nullptr) return KEL_OK;
  const uint8_t* n = object->LogicalName;
  std::snprintf(text, capacity, "Class=%d, Version=%d, ObisCode=%d.%d.%d.%d.%d.%d", object->ClassId, object->Version,
                n[0], n[1], n[2], n[3], n[4], n[5]);
  return KEL_OK;
}

}  // extern "C"

namespace {

// Adapts CosemObjectToStr to the callback form that Kel_Utils_AddValueToStr calls with its
// argument pointer.
uint32_t renderObject(const void* argument, char* text, uint32_t room) {
  return Kel_Dlms_Utils_CosemObjectToStr(static_cast<const Kel_Dlms_CosemObject*>(argument), text, room);
}

uint32_t renderTime(const void* argument, char* text, uint32_t room) {
  return Kel_Utils_DateTimeToStr(static_cast<const Kel_DateTime*>(argument), text, room);
}

uint32_t renderBytes(const void* argument, char* text, uint32_t room) {
  return Kel_Utils_DataToStr2(static_cast<const Kel_Utils_DataRecord*>(argument), text, room);
}

// The format attribute lets the compiler check each call's arguments against its format string.
void appendText(char* text, uint32_t capacity, const char* format, ...) __attribute__((format(printf, 3, 4)));
void appendText(char* text, uint32_t capacity, const char* format, ...) {
  // strnlen is bounded by capacity, so an unterminated buffer is not read past its end. When no
  // room is left beyond the terminator, nothing is appended. Otherwise vsnprintf cuts the text to
  // fit.
  const size_t used = strnlen(text, capacity);
  if (used + 1 >= capacity) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(text + used, capacity - used, format, args);
  va_end(args);
}

// The record's length is int32_t, so longer inputs are clamped to INT32_MAX instead of wrapping
// negative.
Kel_Utils_DataRecord bytesRecord(const uint8_t* data, uint32_t length) {
  return Kel_Utils_DataRecord{data, static_cast<int32_t>(length > INT32_MAX ? INT32_MAX : length)};
}

}  // namespace

extern "C" {

// text is not cleared here, unlike the two image functions below, so the fields go after whatever
// text already holds.
KEL_API uint32_t Kel_Dlms_Utils_ReadProfileParamsToStr(const Kel_Dlms_ReadProfileParams* params, char* text,
                                                       uint32_t capacity) {
  if (params == nullptr || text == nullptr || capacity == 0) return KEL_E_INVALID_ARG;
  Kel_Utils_AddValueToStr(1, "Profile", renderObject, &params->Profile, 1, text, capacity, nullptr);
  Kel_Utils_AddValueToStr(0, "StartTime", renderTime, &params->StartTime, 0, text, capacity, nullptr);
  Kel_Utils_AddValueToStr(0, "EndTime", renderTime, &params->EndTime, 0, text, capacity, nullptr);
  return KEL_OK;
}

KEL_API uint32_t Kel_Dlms_Utils_ImageTransferActivateInfoToStr(const Kel_Dlms_ImageActivateInfo* info, char* text,
                                                               uint32_t capacity) {
  if (info == nullptr || text == nullptr || capacity == 0) return KEL_E_INVALID_ARG;
  // Zeroing the whole buffer makes appendText's strnlen find length 0, so the first append starts
  // at the beginning.
  std::memset(text, 0, capacity);
  appendText(text, capacity, "ImageSize=%u", info->Size);
  const Kel_Utils_DataRecord identifier = bytesRecord(info->Identifier, info->IdentifierLength);
  const Kel_Utils_DataRecord signature = bytesRecord(info->Signature, info->SignatureLength);
  Kel_Utils_AddValueToStr(0, "ImageIdentifier", renderBytes, &identifier, 0, text, capacity, nullptr);
  Kel_Utils_AddValueToStr(0, "ImageSignature", renderBytes, &signature, 0, text, capacity, nullptr);
  return KEL_OK;
}

KEL_API uint32_t Kel_Dlms_Utils_ImageTransferActionToStr(const Kel_Dlms_ImageTransferAction* action, char* text,
                                                         uint32_t capacity) {
  if (action == nullptr || text == nullptr || capacity == 0) return KEL_E_INVALID_ARG;
  std::memset(text, 0, capacity);
  // The fields are appended in order, and each call stops or cuts silently once the buffer is
  // full. A small capacity therefore leaves the text truncated, with brackets unbalanced, while
  // the function still returns KEL_OK.
  appendText(text, capacity, "Initiate=(ImageSize=%u", action->ImageSize);
  const Kel_Utils_DataRecord identifier = bytesRecord(action->ImageIdentifier, action->ImageIdentifierLength);
  Kel_Utils_AddValueToStr(0, "ImageIdentifier", renderBytes, &identifier, 0, text, capacity, nullptr);
  appendText(text, capacity, "), Block=(BlockNumber=%u", action->BlockNumber);
  const Kel_Utils_DataRecord block = bytesRecord(action->Block, action->BlockLength);
  Kel_Utils_AddValueToStr(0, "Block", renderBytes, &block, 0, text, capacity, nullptr);
  appendText(text, capacity, "), Verify=%d, Activate=%d", action->Verify, action->Activate);
  return KEL_OK;
}

}  // extern "C"
