// Single-phase client, clock: the meter time record and date-time, the time corrections, the summer-time
// flag and the recorded times of power, cover and write events.
//
// Clock answer (0x21) and clock write (0x02), and the recorded times 0x2B, 0x2C, 0x61, 0x62, seven BCD
// bytes:  second, minute, hour, day of week (1 Monday .. 7 Sunday), day, month, year of the century
// Last write (0x6B):  hour, minute, second, day, month, year of the century, day of week
#include <cstring>

#include "meters/single_phase/internal.h"

using namespace kel::meters::single_phase;

namespace {

// Zeroes the output and decodes into a local record, so *time is written only when the whole
// record decodes; any failure leaves a zero record.
uint32_t readTimeRecord(Kel_Zephran1Phase_Client_Context* context, uint8_t command, Kel_Zephran1Phase_Time* time) {
  if (context == nullptr || time == nullptr) return KEL_E_INVALID_ARG;
  std::memset(time, 0, sizeof *time);
  const uint8_t* d = nullptr;
  // The 8 is one leading answer byte plus the seven record bytes, which is why decoding starts at
  // d + 1.
  const uint32_t r = readExact(context, command, nullptr, 0, 8, KEL_E_METER_REFUSED, &d);
  if (r != KEL_OK) return r;
  Kel_Zephran1Phase_Time t{};
  if (!decodeTimeRecord(d + 1, &t)) return KEL_E_INVALID_ARG;
  *time = t;
  return KEL_OK;
}

// The answer is a leading byte followed by the value in d[1]; *value stays 0 on any failure.
uint32_t readByte(Kel_Zephran1Phase_Client_Context* context, uint8_t command, uint8_t* value) {
  if (context == nullptr || value == nullptr) return KEL_E_INVALID_ARG;
  *value = 0;
  const uint8_t* d = nullptr;
  const uint32_t r = readExact(context, command, nullptr, 0, 2, KEL_E_BAD_ANSWER, &d);
  if (r != KEL_OK) return r;
  *value = d[1];
  return KEL_OK;
}

}  // namespace

extern "C" {

KEL_API uint32_t Kel_Zephran1Phase_Client_WriteDateTime(Kel_Zephran1Phase_Client_Context* context,
                                                       const Kel_Zephran1Phase_Time* time) {
  if (context == nullptr || time == nullptr) return KEL_E_INVALID_ARG;
  // The fields go in the clock-write order and each is converted to BCD. A field that toBcd
  // rejects ends the call before anything is sent.
  const uint8_t fields[7] = {time->Second, time->Minute, time->Hour, time->DayOfWeek,
                             time->Day,    time->Month,  time->Year};
  uint8_t data[7];
  for (int i = 0; i < 7; ++i) {
    if (!toBcd(fields[i], &data[i])) return KEL_E_INVALID_ARG;
  }
  return writeCommand(context, 0x02, data, sizeof data);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_WriteTime(Kel_Zephran1Phase_Client_Context* context,
                                                   const Kel_DateTime* dateTime) {
  if (context == nullptr || dateTime == nullptr) return KEL_E_INVALID_ARG;
  uint16_t year = 0, ms = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (KEL_FAILED(Kel_Utils_DecodeDateTime(dateTime, &year, &month, &day, &hour, &minute, &second, &ms))) {
    return KEL_E_INVALID_ARG;
  }
  Kel_Zephran1Phase_Time t{};
  t.Second = second;
  t.Minute = minute;
  t.Hour = hour;
  // The day of week is computed from the date rather than taken from the caller.
  t.DayOfWeek = Kel_Utils_GetDayOfWeek(year, month, day);
  t.Day = day;
  t.Month = month;
  // Only the year of the century is sent: 2024 becomes 24.
  t.Year = static_cast<uint8_t>(year % 100);
  return Kel_Zephran1Phase_Client_WriteDateTime(context, &t);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadDateTime(Kel_Zephran1Phase_Client_Context* context,
                                                      Kel_Zephran1Phase_Time* time) {
  return readTimeRecord(context, 0x21, time);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadTime(Kel_Zephran1Phase_Client_Context* context, Kel_DateTime* dateTime) {
  if (context == nullptr || dateTime == nullptr) return KEL_E_INVALID_ARG;
  *dateTime = Kel_DateTime{};
  const uint8_t* d = nullptr;
  // This is the same 0x21 answer as ReadDateTime, but the whole 8 bytes, leading byte included, go
  // to the buffer conversion.
  const uint32_t r = readExact(context, 0x21, nullptr, 0, 8, KEL_E_METER_REFUSED, &d);
  if (r != KEL_OK) return r;
  return Kel_Zephran1Phase_Utils_DateTimeFromBuffer(d, 8, 1, dateTime);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadLastMeterOffTime(Kel_Zephran1Phase_Client_Context* context,
                                                              Kel_Zephran1Phase_Time* time) {
  // The power, cover and clock recorded times share the seven-byte clock layout, so each just
  // selects its command.
  return readTimeRecord(context, 0x2B, time);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadLastMeterOnTime(Kel_Zephran1Phase_Client_Context* context,
                                                             Kel_Zephran1Phase_Time* time) {
  return readTimeRecord(context, 0x2C, time);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadLastCoverOpenTime(Kel_Zephran1Phase_Client_Context* context,
                                                               Kel_Zephran1Phase_Time* time) {
  return readTimeRecord(context, 0x61, time);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadLastCoverCloseTime(Kel_Zephran1Phase_Client_Context* context,
                                                                Kel_Zephran1Phase_Time* time) {
  return readTimeRecord(context, 0x62, time);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadLastWriteAccessTime(Kel_Zephran1Phase_Client_Context* context,
                                                                 Kel_Zephran1Phase_Time* time) {
  // This answer puts hour, minute and second first and the day of week last (the order its date-time
  // reading below takes): each byte goes into its own field of the record.
  const uint32_t r = readTimeRecord(context, 0x6B, time);
  if (r != KEL_OK) return r;
  // By position, raw.Second holds the hour byte, raw.Hour the second byte, raw.DayOfWeek the day,
  // raw.Day the month, raw.Month the year and raw.Year the day of week. Each value is moved to its
  // named field.
  const Kel_Zephran1Phase_Time raw = *time;
  time->Hour = raw.Second;
  time->Minute = raw.Minute;
  time->Second = raw.Hour;
  time->Day = raw.DayOfWeek;
  time->Month = raw.Day;
  time->Year = raw.Month;
  time->DayOfWeek = raw.Year;
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadLastConfigTime(Kel_Zephran1Phase_Client_Context* context,
                                                            Kel_DateTime* dateTime) {
  if (context == nullptr || dateTime == nullptr) return KEL_E_INVALID_ARG;
  *dateTime = Kel_DateTime{};
  const uint8_t* d = nullptr;
  // Reads the same 0x6B answer as ReadLastWriteAccessTime, but decodes the bytes here instead of
  // through the record decoder.
  const uint32_t r = readExact(context, 0x6B, nullptr, 0, 8, KEL_E_METER_REFUSED, &d);
  if (r != KEL_OK) return r;
  // Only the six bytes after the leading one are decoded: f[0..2] are hour, minute and second, and
  // f[3..5] are day, month and year of the century. The day-of-week byte d[7] is not used.
  uint8_t f[6];
  for (int i = 0; i < 6; ++i) {
    if (!bcdByte(d[1 + i], &f[i])) return KEL_E_INVALID_ARG;
  }
  // f[5], f[4] and f[3] (year, month, day) are passed ahead of f[0], f[1] and f[2] (hour, minute,
  // second).
  return centuryDateTime(f[5], f[4], f[3], f[0], f[1], f[2], dateTime);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_WriteSummerTimeFlag(Kel_Zephran1Phase_Client_Context* context,
                                                             uint8_t flag) {
  if (context == nullptr) return KEL_E_INVALID_ARG;
  // The flag goes out as a single byte with no range check.
  return writeCommand(context, 0x05, &flag, 1);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadSummerTimeFlag(Kel_Zephran1Phase_Client_Context* context,
                                                            uint8_t* flag) {
  return readByte(context, 0x24, flag);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_WriteTimeCorrection1(Kel_Zephran1Phase_Client_Context* context,
                                                              uint8_t value) {
  // Only the low five bits may be set: values 0 to 31 are accepted, and 32 (0x20) is refused
  // before anything is sent.
  if (context == nullptr || (value & 0xE0u) != 0) return KEL_E_INVALID_ARG;
  return writeCommand(context, 0x06, &value, 1);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadTimeCorrection1(Kel_Zephran1Phase_Client_Context* context,
                                                             uint8_t* value) {
  return readByte(context, 0x25, value);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadTimeCorrection3(Kel_Zephran1Phase_Client_Context* context,
                                                             uint32_t* value) {
  if (context == nullptr || value == nullptr) return KEL_E_INVALID_ARG;
  *value = 0;
  const uint8_t* d = nullptr;
  // The answer is a leading byte plus three value bytes forming a big-endian 24-bit number.
  // Example: 01 02 03 gives 0x010203 = 66051.
  const uint32_t r = readExact(context, 0x64, nullptr, 0, 4, KEL_E_BAD_ANSWER, &d);
  if (r != KEL_OK) return r;
  *value = (static_cast<uint32_t>(d[1]) << 16) | (static_cast<uint32_t>(d[2]) << 8) | d[3];
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadRunningTime(Kel_Zephran1Phase_Client_Context* context, uint32_t* first,
                                                         uint32_t* second) {
  if (context == nullptr || first == nullptr || second == nullptr) return KEL_E_INVALID_ARG;
  *first = 0;
  *second = 0;
  const uint8_t* d = nullptr;
  // The 7 is a leading byte plus two three-byte BCD numbers at d + 1 and d + 4. The outputs are
  // set only if both decode; otherwise both stay 0.
  const uint32_t r = readExact(context, 0x69, nullptr, 0, 7, KEL_E_BAD_ANSWER, &d);
  if (r != KEL_OK) return r;
  uint32_t a = 0, b = 0;
  if (!bcdNumber(d + 1, 3, &a) || !bcdNumber(d + 4, 3, &b)) return KEL_E_INVALID_ARG;
  *first = a;
  *second = b;
  return KEL_OK;
}

}  // extern "C"
