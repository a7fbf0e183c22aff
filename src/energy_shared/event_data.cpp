// Typed data items inside an event's 48-byte Data area.
//
//   Data[0]   header: bytes in use, the header itself included (0 = empty area)
//   Data[1..] items:  length (bytes after it = 2 + value size) | id | value type | value
//
// Multi-byte values are least significant byte first. Writers refuse an item that would pass the
// area; readers walk the items within min(header, 48) bytes and never trust a length byte further.
#include <cmath>
#include <cstring>

#include "kelmora/energy_events.h"
#include "kelmora/foundation.h"

namespace kel::energy_shared {
namespace {

// Appends and reads typed items in an event's Data area, where Data[0] records the end of the last
// item. The writers (number, string, time) each go through appendItem, which builds the item in a
// copy of the event and commits it only when every byte has been written. The readers locate an
// item by index through walkItems, which stops at the first length byte that is malformed or
// overruns the area. They then read the value through a memory context limited to the used bytes.
// numericSize and putNumber/getNumber map value types 1 to 11 to their widths and encodings.
constexpr uint32_t kAreaSize = KEL_ENERGYSHARED_EVENT_DATA_SIZE;
constexpr uint32_t kLittleEndian = 0;
// An item length must fit the one-byte length field; within a 48-byte area, the fit check in
// appendItem is the tighter limit.
constexpr uint32_t kMaxItemLength = 254;

// Bytes of the value of a numeric type 1..11, 0 for any other type.
uint32_t numericSize(uint8_t valueType) {
  switch (valueType) {
    // Types 10 and 11 are float and double; the others are unsigned and signed integers of each
    // width.
    case 1: case 2: case 3: return 1;
    case 4: case 5: return 2;
    case 6: case 7: case 10: return 4;
    case 8: case 9: case 11: return 8;
    default: return 0;
  }
}

// A header above the area size is clamped, so readers never walk past the area.
uint32_t usedBytes(const Kel_EnergyShared_Event& e) { return e.Data[0] < kAreaSize ? e.Data[0] : kAreaSize; }

Kel_Memory_Context areaContext(const Kel_EnergyShared_Event& e, uint32_t size) {
  Kel_Memory_Context ctx{};
  ctx.size = static_cast<int32_t>(size);
  // The size passed in limits reads to the used bytes, so a value cannot be read from beyond the
  // last item.
  ctx.data = const_cast<uint8_t*>(e.Data);  // readers only read through it
  return ctx;
}

// Writes one item of valueSize value bytes at the end of the area; putValue writes the value.
template <typename PutValue>
Kel_Result appendItem(Kel_EnergyShared_Event& e, uint8_t id, uint8_t valueType, uint32_t valueSize,
                      PutValue putValue) {
  const uint32_t itemLength = 2 + valueSize;
  if (itemLength > kMaxItemLength) return KEL_E_TOO_BIG;
  // An empty area starts its first item at index 1, just after the header byte.
  const uint32_t start = e.Data[0] == 0 ? 1 : e.Data[0];
  // The item plus its length byte must end within the area. For example, an int16 item in an empty
  // area needs 1 + 1 + 4 = 6 <= 48.
  if (start > kAreaSize || start + 1 + itemLength > kAreaSize) return KEL_E_TOO_BIG;

  // A failure part-way through writing the value leaves the event exactly as it was.
  Kel_EnergyShared_Event draft = e;  // the area changes only when the whole item has been written
  Kel_Memory_Context ctx{};
  ctx.size = static_cast<int32_t>(kAreaSize);
  ctx.data = draft.Data;
  uint32_t offset = start;
  Kel_Result rc = Kel_Memory_UInt8ToData(0, &ctx, &offset);  // length placeholder
  if (!KEL_FAILED(rc)) rc = Kel_Memory_UInt8ToData(id, &ctx, &offset);
  if (!KEL_FAILED(rc)) rc = Kel_Memory_UInt8ToData(valueType, &ctx, &offset);
  if (!KEL_FAILED(rc)) rc = putValue(&ctx, &offset);
  if (KEL_FAILED(rc)) return rc;
  // The length counts the bytes after the length byte. For the int16 example, offset ends at 6, so
  // Data[1] = 6 - 1 - 1 = 4 and Data[0] = 6.
  draft.Data[start] = static_cast<uint8_t>(offset - start - 1);
  draft.Data[0] = static_cast<uint8_t>(offset);
  std::memcpy(e.Data, draft.Data, kAreaSize);
  return KEL_OK;
}

struct ItemRef {
  uint32_t offset;  // of the length byte
  uint8_t length;   // bytes after the length byte
  uint8_t id;
  uint8_t valueType;
};

// Walks the items; with index below the item count fills item, else counts them all into *count.
Kel_Result walkItems(const Kel_EnergyShared_Event& e, int32_t index, ItemRef* item, uint8_t* count) {
  // Walks by each length byte from index 1. A length below 2 (no room for id and type) or one that
  // runs past the used bytes makes the whole area unreadable, so KEL_E_NOT_READY is returned.
  const uint32_t used = usedBytes(e);
  uint32_t offset = 1;
  uint8_t n = 0;
  while (offset < used) {
    const uint8_t length = e.Data[offset];
    if (length < 2 || offset + 1 + length > used) return KEL_E_NOT_READY;
    if (index >= 0 && n == index) {
      *item = ItemRef{offset, length, e.Data[offset + 1], e.Data[offset + 2]};
      return KEL_OK;
    }
    ++n;
    offset += 1 + length;
  }
  if (count != nullptr) *count = n;
  // An index at or past the item count gives KEL_E_TOO_BIG; a count request succeeds.
  return index >= 0 ? KEL_E_TOO_BIG : KEL_OK;
}

bool inRange(double t, double lowest, double highest) { return t >= lowest && t <= highest; }

Kel_Result putNumber(uint8_t valueType, double value, Kel_Memory_Context* ctx, uint32_t* offset) {
  // NaN is refused for every type. For integer types, infinities also fail, because every range
  // comparison with them is false.
  if (std::isnan(value)) return KEL_E_INVALID_ARG;
  // Integer types keep the truncated value, so 255.9 stores as 255 under type 1 and -0.7 stores as
  // 0.
  const double t = std::trunc(value);
  switch (valueType) {
    case 1: case 2:
      if (!inRange(t, 0, 255)) return KEL_E_INVALID_ARG;
      return Kel_Memory_UInt8ToData(static_cast<uint8_t>(t), ctx, offset);
    case 3:
      if (!inRange(t, -128, 127)) return KEL_E_INVALID_ARG;
      return Kel_Memory_Int8ToData(static_cast<int8_t>(t), ctx, offset);
    case 4:
      if (!inRange(t, 0, 65535)) return KEL_E_INVALID_ARG;
      return Kel_Memory_UInt16ToData(static_cast<uint16_t>(t), ctx, offset, kLittleEndian);
    case 5:
      if (!inRange(t, -32768, 32767)) return KEL_E_INVALID_ARG;
      return Kel_Memory_Int16ToData(static_cast<int16_t>(t), ctx, offset, kLittleEndian);
    case 6:
      if (!inRange(t, 0, 4294967295.0)) return KEL_E_INVALID_ARG;
      return Kel_Memory_UInt32ToData(static_cast<uint32_t>(t), ctx, offset, kLittleEndian);
    case 7:
      if (!inRange(t, -2147483648.0, 2147483647.0)) return KEL_E_INVALID_ARG;
      return Kel_Memory_Int32ToData(static_cast<int32_t>(t), ctx, offset, kLittleEndian);
    case 8:
      // 2^64 itself is the first double out of range.
      if (!(t >= 0 && t < 18446744073709551616.0)) return KEL_E_INVALID_ARG;
      return Kel_Memory_UInt64ToData(static_cast<uint64_t>(t), ctx, offset, kLittleEndian);
    case 9:
      // The interval is [-2^63, 2^63): the lower bound is exactly representable and valid, while
      // 2^63 already overflows int64.
      if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) return KEL_E_INVALID_ARG;
      return Kel_Memory_Int64ToData(static_cast<int64_t>(t), ctx, offset, kLittleEndian);
    case 10:
      // Float and double store the value untruncated.
      return Kel_Memory_FloatToData(static_cast<float>(value), ctx, offset, kLittleEndian);
    case 11:
      return Kel_Memory_DoubleToData(value, ctx, offset, kLittleEndian);
    default:
      return KEL_E_INVALID_ARG;
  }
}

Kel_Result getNumber(uint8_t valueType, Kel_Memory_Context* ctx, uint32_t* offset, double* value) {
  Kel_Result rc = KEL_E_NOT_READY;
  switch (valueType) {
    case 1: case 2: { uint8_t v = 0; rc = Kel_Memory_DataToUInt8(ctx, offset, &v); *value = v; break; }
    case 3: { int8_t v = 0; rc = Kel_Memory_DataToInt8(ctx, offset, &v); *value = v; break; }
    case 4: { uint16_t v = 0; rc = Kel_Memory_DataToUInt16(ctx, offset, kLittleEndian, &v); *value = v; break; }
    case 5: { int16_t v = 0; rc = Kel_Memory_DataToInt16(ctx, offset, kLittleEndian, &v); *value = v; break; }
    case 6: { uint32_t v = 0; rc = Kel_Memory_DataToUInt32(ctx, offset, kLittleEndian, &v); *value = v; break; }
    case 7: { int32_t v = 0; rc = Kel_Memory_DataToInt32(ctx, offset, kLittleEndian, &v); *value = v; break; }
    // A 64-bit value above 2^53 may round when converted to double.
    case 8: { uint64_t v = 0; rc = Kel_Memory_DataToUInt64(ctx, offset, kLittleEndian, &v); *value = static_cast<double>(v); break; }
    case 9: { int64_t v = 0; rc = Kel_Memory_DataToInt64(ctx, offset, kLittleEndian, &v); *value = static_cast<double>(v); break; }
    case 10: { float v = 0; rc = Kel_Memory_DataToFloat(ctx, offset, kLittleEndian, &v); *value = v; break; }
    case 11: { double v = 0; rc = Kel_Memory_DataToDouble(ctx, offset, kLittleEndian, &v); *value = v; break; }
    // An unknown type leaves value untouched and returns KEL_E_NOT_READY.
    default: break;
  }
  return rc;
}

}  // namespace
}  // namespace kel::energy_shared

using namespace kel::energy_shared;

extern "C" {

KEL_API Kel_Result Kel_EnergyShared_Events_AddDataValue(uint8_t id, uint8_t valueType,
                                                        Kel_EnergyShared_Event* event, double value) {
  if (event == nullptr) return KEL_E_INVALID_ARG;
  const uint32_t size = numericSize(valueType);
  if (size == 0) return KEL_E_INVALID_ARG;
  // Range and NaN checks come before the fit check so a bad value is reported as such.
  {
    // The 8 bytes hold the widest numeric value (types 8, 9, 11). This trial write only validates
    // and is discarded.
    uint8_t scratch[8];
    Kel_Memory_Context probe{};
    probe.size = sizeof scratch;
    probe.data = scratch;
    uint32_t at = 0;
    const Kel_Result rc = putNumber(valueType, value, &probe, &at);
    if (KEL_FAILED(rc)) return rc;
  }
  return appendItem(*event, id, valueType, size, [&](Kel_Memory_Context* ctx, uint32_t* offset) {
    return putNumber(valueType, value, ctx, offset);
  });
}

KEL_API Kel_Result Kel_EnergyShared_Events_AddDataString(uint8_t id, const char* text,
                                                         Kel_EnergyShared_Event* event) {
  if (text == nullptr || event == nullptr) return KEL_E_INVALID_ARG;
  // strnlen scans at most 256 bytes, so an unterminated buffer longer than that is reported as too
  // big rather than read further.
  const size_t length = strnlen(text, 256);
  if (length > 255) return KEL_E_TOO_BIG;
  // The value is a length byte followed by the text, with no terminator, so the item is 3 + length
  // bytes. In an empty 48-byte area, text above 43 characters is refused by the fit check.
  return appendItem(*event, id, KEL_ENERGYSHARED_EVENTDATA_STRING, 1 + static_cast<uint32_t>(length),
                    [&](Kel_Memory_Context* ctx, uint32_t* offset) {
                      Kel_Result rc = Kel_Memory_UInt8ToData(static_cast<uint8_t>(length), ctx, offset);
                      if (KEL_FAILED(rc)) return rc;
                      return Kel_Memory_StringToData(text, 0, static_cast<uint32_t>(length), ctx, offset,
                                                     static_cast<uint32_t>(length));
                    });
}

KEL_API Kel_Result Kel_EnergyShared_Events_AddDataTime(uint8_t id, const Kel_DateTime* time,
                                                       Kel_EnergyShared_Event* event) {
  if (time == nullptr || event == nullptr) return KEL_E_INVALID_ARG;
  uint32_t unixTime = 0;
  // The time is stored as 32-bit Unix seconds; a time that fails to convert returns that error and
  // adds nothing.
  const Kel_Result rc = Kel_Utils_DateTimeToUnixTime(time, &unixTime);
  if (KEL_FAILED(rc)) return rc;
  return appendItem(*event, id, KEL_ENERGYSHARED_EVENTDATA_TIME, 4, [&](Kel_Memory_Context* ctx, uint32_t* offset) {
    return Kel_Memory_UInt32ToData(unixTime, ctx, offset, kLittleEndian);
  });
}

KEL_API Kel_Result Kel_EnergyShared_Events_GetDataCount(const Kel_EnergyShared_Event* event, uint8_t* count) {
  // The count is zeroed first, so it reads 0 after any failure, including a malformed area.
  if (count != nullptr) *count = 0;
  if (event == nullptr || count == nullptr) return KEL_E_INVALID_ARG;
  uint8_t n = 0;
  const Kel_Result rc = walkItems(*event, -1, nullptr, &n);
  if (KEL_FAILED(rc)) return rc;
  *count = n;
  return KEL_OK;
}

KEL_API Kel_Result Kel_EnergyShared_Events_GetDataType(const Kel_EnergyShared_Event* event, uint8_t index,
                                                       uint8_t* id, uint8_t* valueType) {
  if (id != nullptr) *id = 0;
  if (valueType != nullptr) *valueType = 0;
  if (event == nullptr || id == nullptr || valueType == nullptr) return KEL_E_INVALID_ARG;
  ItemRef item{};
  const Kel_Result rc = walkItems(*event, index, &item, nullptr);
  if (KEL_FAILED(rc)) return rc;
  *id = item.id;
  *valueType = item.valueType;
  return KEL_OK;
}

KEL_API Kel_Result Kel_EnergyShared_Events_GetDataValue(const Kel_EnergyShared_Event* event, uint8_t index,
                                                        double* value) {
  if (value != nullptr) *value = 0;
  if (event == nullptr || value == nullptr) return KEL_E_INVALID_ARG;
  ItemRef item{};
  Kel_Result rc = walkItems(*event, index, &item, nullptr);
  if (KEL_FAILED(rc)) return rc;
  const uint32_t size = numericSize(item.valueType);
  // The length must equal 2 plus the type's width, so a non-numeric or corrupt item is refused
  // before anything is read.
  if (size == 0 || item.length != 2 + size) return KEL_E_NOT_READY;
  Kel_Memory_Context ctx = areaContext(*event, usedBytes(*event));
  // Skips the length, id and type bytes to reach the value.
  uint32_t offset = item.offset + 3;
  double v = 0;
  rc = getNumber(item.valueType, &ctx, &offset, &v);
  if (KEL_FAILED(rc)) return rc;
  *value = v;
  return KEL_OK;
}

KEL_API Kel_Result Kel_EnergyShared_Events_GetDataTime(const Kel_EnergyShared_Event* event, uint8_t index,
                                                       Kel_DateTime* time) {
  if (time != nullptr) *time = Kel_DateTime{};
  if (event == nullptr || time == nullptr) return KEL_E_INVALID_ARG;
  ItemRef item{};
  Kel_Result rc = walkItems(*event, index, &item, nullptr);
  if (KEL_FAILED(rc)) return rc;
  // A time item is exactly 6 bytes after its length byte: id, type and a 4-byte value.
  if (item.valueType != KEL_ENERGYSHARED_EVENTDATA_TIME || item.length != 6) return KEL_E_NOT_READY;
  Kel_Memory_Context ctx = areaContext(*event, usedBytes(*event));
  uint32_t offset = item.offset + 3;
  uint32_t unixTime = 0;
  rc = Kel_Memory_DataToUInt32(&ctx, &offset, kLittleEndian, &unixTime);
  if (KEL_FAILED(rc)) return rc;
  return Kel_Utils_UnixTimeToDateTime(unixTime, time);
}

KEL_API Kel_Result Kel_EnergyShared_Events_GetDataString(const Kel_EnergyShared_Event* event, uint8_t index,
                                                         char* text, uint32_t size) {
  // The buffer is zeroed up front, so whatever is copied later stays terminated.
  if (text != nullptr && size > 0) std::memset(text, 0, size);
  if (event == nullptr || text == nullptr || size == 0) return KEL_E_INVALID_ARG;
  ItemRef item{};
  const Kel_Result rc = walkItems(*event, index, &item, nullptr);
  if (KEL_FAILED(rc)) return rc;
  if (item.valueType != KEL_ENERGYSHARED_EVENTDATA_STRING || item.length < 3) return KEL_E_NOT_READY;
  const uint8_t length = event->Data[item.offset + 3];
  // The stored text length must account for the item exactly; otherwise the item is treated as
  // corrupt.
  if (3u + length != item.length) return KEL_E_NOT_READY;
  // The text is copied whole only when it fits with room for a terminator. With length 10, size 11
  // copies 10 and returns KEL_OK, while size 10 copies 9 and returns KEL_E_TOO_BIG with the
  // truncated text.
  const uint32_t copy = length < size ? length : size - 1;
  std::memcpy(text, &event->Data[item.offset + 4], copy);
  return copy == length ? KEL_OK : KEL_E_TOO_BIG;
}

}  // extern "C"
