// Packed date-time forms. Each byte holds the plain number (not BCD):
//
//   offset 0     1      2    3     4       5       6..7
//          year  month  day  hour  minute  second  milliseconds (8-byte form only, u16 in byte order)
//          -2000
//
// All bytes zero means no date. A record whose year does not fit the byte is written as no date.
// The whole field is read or written in one access, so a short buffer leaves *offset unchanged and
// nothing past the 6 or 8 bytes is ever touched.
#include "foundation/datetime_internal.h"

using namespace kel::foundation;

namespace {

// Byte counts of the two forms; the short form drops the milliseconds.
constexpr uint32_t kLongForm = 8;
constexpr uint32_t kShortForm = 6;

uint32_t pack(const Kel_DateTime* dateTime, uint32_t byteOrder, uint8_t* bytes) {
  // All eight bytes are cleared even for the short form, so an empty or out-of-range record comes
  // out as no date.
  for (uint32_t i = 0; i < kLongForm; ++i) bytes[i] = 0;
  // A null record counts as empty and is written as all zeros.
  if (Kel_Utils_IsEmptyDate(dateTime)) return KEL_OK;
  uint16_t year = 0, ms = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  const uint32_t result = Kel_P_DateTime_Decode(dateTime, &year, &month, &day, &hour, &minute, &second, &ms);
  // An undecodable record returns the decode error, and write then stores nothing.
  if (KEL_FAILED(result)) return result;
  // Years outside 2000..2255 keep the zeros, so they are written as no date and still return
  // KEL_OK.
  if (year < 2000 || year > 2255) return KEL_OK;
  // Example: 2024-03-05 06:07:08.500 packs as 24, 3, 5, 6, 7, 8, then 500 = 0x01F4, stored as 0x01
  // 0xF4 MSB first or as 0xF4 0x01 otherwise.
  bytes[0] = static_cast<uint8_t>(year - 2000);
  bytes[1] = month;
  bytes[2] = day;
  bytes[3] = hour;
  bytes[4] = minute;
  bytes[5] = second;
  if (byteOrder == KEL_BYTE_ORDER_MSB_FIRST) {
    bytes[6] = static_cast<uint8_t>(ms >> 8);
    bytes[7] = static_cast<uint8_t>(ms & 0xFF);
  } else {
    bytes[6] = static_cast<uint8_t>(ms & 0xFF);
    bytes[7] = static_cast<uint8_t>(ms >> 8);
  }
  return KEL_OK;
}

uint32_t unpack(const uint8_t* bytes, uint32_t length, uint32_t byteOrder, Kel_DateTime* dateTime) {
  uint16_t ms = 0;
  // Only the long form carries milliseconds; the short form leaves them at 0.
  if (length == kLongForm) {
    ms = byteOrder == KEL_BYTE_ORDER_MSB_FIRST ? static_cast<uint16_t>((bytes[6] << 8) | bytes[7])
                                               : static_cast<uint16_t>((bytes[7] << 8) | bytes[6]);
  }
  // Milliseconds count toward the no-date test, so zero date bytes with nonzero milliseconds go on
  // to creation, where month 0 fails its range check.
  bool allZero = ms == 0;
  for (uint32_t i = 0; i < kShortForm; ++i) allZero = allZero && bytes[i] == 0;
  // No date: the record stays as read cleared it.
  if (allZero) return KEL_OK;
  // CreateDateTime validates every field, so a byte of month 13, or day 31 in a 30-day month, is
  // refused with KEL_E_TOO_BIG.
  return Kel_Utils_CreateDateTime(static_cast<uint16_t>(2000 + bytes[0]), bytes[1], bytes[2], bytes[3], bytes[4],
                                  bytes[5], ms, dateTime);
}

uint32_t write(const Kel_DateTime* dateTime, Kel_Memory_Context* context, uint32_t* offset, uint32_t byteOrder,
               uint32_t length) {
  if (context == nullptr || offset == nullptr) return KEL_E_INVALID_ARG;
  uint8_t bytes[kLongForm];
  const uint32_t result = pack(dateTime, byteOrder, bytes);
  if (KEL_FAILED(result)) return result;
  // The field is handed over as one block of length bytes; byteOrder was already applied to the
  // milliseconds in pack.
  return Kel_Memory_ValueToData(bytes, length, context, offset, KEL_BYTE_ORDER_LSB_FIRST);
}

uint32_t read(Kel_Memory_Context* context, uint32_t* offset, uint32_t byteOrder, Kel_DateTime* dateTime,
              uint32_t length) {
  if (context == nullptr || offset == nullptr || dateTime == nullptr) return KEL_E_INVALID_ARG;
  *dateTime = Kel_DateTime{};
  // Saved so the offset can be rewound when the bytes are read but do not form a valid date.
  const uint32_t start = *offset;
  uint8_t bytes[kLongForm] = {};
  uint32_t result = Kel_Memory_DataToValue(context, offset, KEL_BYTE_ORDER_LSB_FIRST, bytes, length);
  if (KEL_FAILED(result)) return result;
  result = unpack(bytes, length, byteOrder, dateTime);
  if (KEL_FAILED(result)) *offset = start;
  return result;
}

// A context over a caller's bare buffer of the form's length.
uint32_t overBuffer(uint8_t* buffer, uint32_t length, Kel_Memory_Context* context) {
  return Kel_Memory_CreateContext(context, buffer, static_cast<int32_t>(length));
}

}  // namespace

extern "C" {

KEL_API uint32_t Kel_Memory_DateTimeToData(const Kel_DateTime* dateTime, Kel_Memory_Context* context,
                                           uint32_t* offset, uint32_t byteOrder) {
  return write(dateTime, context, offset, byteOrder, kLongForm);
}

KEL_API uint32_t Kel_Memory_DataToDateTime(Kel_Memory_Context* context, uint32_t* offset, uint32_t byteOrder,
                                           Kel_DateTime* dateTime) {
  return read(context, offset, byteOrder, dateTime, kLongForm);
}

KEL_API uint32_t Kel_Memory_DateTimeToData2(const Kel_DateTime* dateTime, Kel_Memory_Context* context,
                                            uint32_t* offset) {
  return write(dateTime, context, offset, KEL_BYTE_ORDER_LSB_FIRST, kShortForm);
}

KEL_API uint32_t Kel_Memory_DataToDateTime2(Kel_Memory_Context* context, uint32_t* offset, Kel_DateTime* dateTime) {
  return read(context, offset, KEL_BYTE_ORDER_LSB_FIRST, dateTime, kShortForm);
}

KEL_API uint32_t Kel_Utils_DateTimeToMemoryDateTime(const Kel_DateTime* record, uint8_t* buffer) {
  if (buffer == nullptr) return KEL_E_INVALID_ARG;
  Kel_Memory_Context context;
  // The caller's buffer must hold the 8-byte long form.
  overBuffer(buffer, kLongForm, &context);
  uint32_t offset = 0;
  // This flat buffer form always stores the milliseconds high byte first.
  return Kel_Memory_DateTimeToData(record, &context, &offset, KEL_BYTE_ORDER_MSB_FIRST);
}

KEL_API uint32_t Kel_Utils_MemoryDateTimeToDateTime(const uint8_t* buffer, Kel_DateTime* record) {
  if (buffer == nullptr) return KEL_E_INVALID_ARG;
  Kel_Memory_Context context;
  // Only read through the context; the cast drops const for the shared record type.
  overBuffer(const_cast<uint8_t*>(buffer), kLongForm, &context);
  uint32_t offset = 0;
  return Kel_Memory_DataToDateTime(&context, &offset, KEL_BYTE_ORDER_MSB_FIRST, record);
}

KEL_API uint32_t Kel_Utils_DateTimeToMemoryDateTime2(const Kel_DateTime* record, uint8_t* buffer) {
  if (buffer == nullptr) return KEL_E_INVALID_ARG;
  Kel_Memory_Context context;
  // The caller's buffer must hold the 6-byte short form; a null record writes six zeros.
  overBuffer(buffer, kShortForm, &context);
  uint32_t offset = 0;
  return Kel_Memory_DateTimeToData2(record, &context, &offset);
}

KEL_API uint32_t Kel_Utils_MemoryDateTime2ToDateTime(const uint8_t* buffer, Kel_DateTime* record) {
  if (buffer == nullptr) return KEL_E_INVALID_ARG;
  Kel_Memory_Context context;
  overBuffer(const_cast<uint8_t*>(buffer), kShortForm, &context);
  uint32_t offset = 0;
  // A null record is refused by read with KEL_E_INVALID_ARG.
  return Kel_Memory_DataToDateTime2(&context, &offset, record);
}

}  // extern "C"
