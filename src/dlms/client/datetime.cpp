// COSEM date, time and date-time (IEC 62056-6-2) to and from the library's local date-time record.
//
//   date-time (12): year(2, MSB first) month day day-of-week hour minute second hundredths
//                   deviation(2, 0x8000 not specified) clock-status
//   date (5):       year(2) month day day-of-week          time (4): hour minute second hundredths
//
// 0xFF (0xFFFF for the year) marks a field as not specified; day 0xFE is the last day of the month and
// 0xFD the second last.
#include <cstring>

#include "dlms/client/internal.h"
#include "kelmora/dlms.h"

namespace kel::dlms::client {

// Reads the local clock and decodes only its date part; a failure of either the clock read or the
// decode is returned as is, leaving the outputs unchanged or partly written.
uint32_t currentLocalDate(uint16_t* year, uint8_t* month, uint8_t* day) {
  Kel_DateTime now{};
  const uint32_t r = Kel_P_DateTime_GetTimeOfDayLocal(&now);
  if (KEL_FAILED(r)) return r;
  return Kel_Utils_DecodeDateTime(&now, year, month, day, nullptr, nullptr, nullptr, nullptr);
}

namespace {

// COSEM fields after decoding but before wildcards are resolved; hundredths starts at 0xFF so a
// date-only value gets 0 milliseconds in build.
struct Fields {
  uint16_t year = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0, hundredths = 0xFF;
};

// Fills unspecified date fields from today and builds the record.
uint32_t build(Fields f, Kel_DateTime* out) {
  // The clock is read only when some date field is unspecified, and a clock failure becomes
  // KEL_E_BAD_ANSWER; for example a time-only value of 12:30:00 takes today's year, month and day.
  if (f.year == 0xFFFF || f.month == 0xFF || f.day == 0xFF) {
    uint16_t y = 0;
    uint8_t m = 0, d = 0;
    if (KEL_FAILED(currentLocalDate(&y, &m, &d))) return KEL_E_BAD_ANSWER;
    if (f.year == 0xFFFF) f.year = y;
    if (f.month == 0xFF) f.month = m;
    if (f.day == 0xFF) f.day = d;
  }
  // Last and second-last day are resolved after the year and month are filled, because the month
  // length depends on both: in a 31-day month 0xFE gives 31 and 0xFD gives 30.
  if (f.day == 0xFE || f.day == 0xFD) {
    uint8_t days = 0;
    if (KEL_FAILED(Kel_Utils_GetMonthDays(f.year, f.month, &days))) return KEL_E_BAD_ANSWER;
    f.day = static_cast<uint8_t>(f.day == 0xFE ? days : days - 1);
  }
  // Unspecified hour, minute and second count as zero, so a date alone means midnight.
  if (f.hour == 0xFF) f.hour = 0;
  if (f.minute == 0xFF) f.minute = 0;
  if (f.second == 0xFF) f.second = 0;
  // Hundredths 0..99 become milliseconds (45 gives 450); 0xFF or any value of 100 or more gives 0.
  const uint16_t ms = f.hundredths < 100 ? static_cast<uint16_t>(f.hundredths * 10) : 0;
  // On failure the output is reset to the empty record so the caller never keeps a half-built
  // date.
  if (KEL_FAILED(Kel_Utils_CreateDateTime(f.year, f.month, f.day, f.hour, f.minute, f.second, ms, out))) {
    *out = Kel_DateTime{};
    return KEL_E_BAD_ANSWER;
  }
  return KEL_OK;
}

// Writes the tag byte, the length byte, then the contents into a buffer zeroed over
// KEL_DLMS_DATETIME_SIZE. Hundredths are always 0, a date always has day of week 0xFF, a time
// ignores the date arguments, and the octet-string tag gets the full 12-byte date-time.
uint32_t encode(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second,
                uint8_t dayOfWeek, uint32_t tag, uint8_t clockStatus, uint8_t* out) {
  std::memset(out, 0, KEL_DLMS_DATETIME_SIZE);
  out[0] = static_cast<uint8_t>(tag);
  switch (tag) {
    case KEL_DLMS_TAG_DATE:
      out[1] = 5;
      out[2] = static_cast<uint8_t>(year >> 8), out[3] = static_cast<uint8_t>(year);
      out[4] = month, out[5] = day, out[6] = 0xFF;
      return KEL_OK;
    case KEL_DLMS_TAG_TIME:
      out[1] = 4;
      out[2] = hour, out[3] = minute, out[4] = second, out[5] = 0;
      return KEL_OK;
    case KEL_DLMS_TAG_OCTET_STRING:
    case KEL_DLMS_TAG_DATE_TIME:
      out[1] = 12;
      out[2] = static_cast<uint8_t>(year >> 8), out[3] = static_cast<uint8_t>(year);
      out[4] = month, out[5] = day, out[6] = dayOfWeek;
      out[7] = hour, out[8] = minute, out[9] = second, out[10] = 0;
      out[11] = 0x80, out[12] = 0x00;  // deviation not specified
      out[13] = clockStatus;
      return KEL_OK;
    default:
      std::memset(out, 0, KEL_DLMS_DATETIME_SIZE);
      return KEL_E_INVALID_ARG;
  }
}

// The same four tags encode accepts, checked before anything is decoded or written.
bool validTag(uint32_t tag) {
  return tag == KEL_DLMS_TAG_DATE || tag == KEL_DLMS_TAG_TIME || tag == KEL_DLMS_TAG_OCTET_STRING ||
         tag == KEL_DLMS_TAG_DATE_TIME;
}

// Milliseconds from the record are dropped. With yearWildcard the year is written as 0xFFFF and
// the day of week as 0xFF.
uint32_t encodeRecord(const Kel_DateTime* dateTime, uint32_t tag, bool yearWildcard, uint8_t clockStatus,
                      uint8_t* out) {
  uint16_t year = 0, ms = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  const uint32_t r = Kel_Utils_DecodeDateTime(dateTime, &year, &month, &day, &hour, &minute, &second, &ms);
  if (KEL_FAILED(r)) return KEL_E_INVALID_ARG;
  // With the year unspecified a day of week would add a condition the date does not mean: not specified.
  const uint8_t dayOfWeek = yearWildcard ? 0xFF : Kel_Utils_GetDayOfWeek(year, month, day);
  return encode(yearWildcard ? 0xFFFF : year, month, day, hour, minute, second, dayOfWeek, tag, clockStatus, out);
}

}  // namespace
}  // namespace kel::dlms::client

using namespace kel::dlms::client;

extern "C" {

// The layout is chosen by tag and length together: 4 bytes is a time, 12 bytes a date-time, 5
// bytes a date. Day of week, deviation and clock status are not read. The output is cleared first,
// so any failure leaves the empty record.
KEL_API uint32_t Kel_Dlms_Utils_GetDateTime(const Kel_Dlms_ValueParams* value, Kel_DateTime* dateTime) {
  if (value == nullptr || dateTime == nullptr) return KEL_E_INVALID_ARG;
  *dateTime = Kel_DateTime{};
  const auto* b = static_cast<const uint8_t*>(value->Data);
  if (b == nullptr) return KEL_E_BAD_ANSWER;
  Fields f;
  const uint32_t tag = value->Tag, length = value->Length;
  if (tag == KEL_DLMS_TAG_TIME && length == 4) {
    // Date fields are marked unspecified so build fills them from today.
    f.year = 0xFFFF, f.month = 0xFF, f.day = 0xFF;
    f.hour = b[0], f.minute = b[1], f.second = b[2], f.hundredths = b[3];
  } else if ((tag == KEL_DLMS_TAG_OCTET_STRING || tag == KEL_DLMS_TAG_DATE_TIME) && length == 12) {
    f.year = static_cast<uint16_t>(b[0] << 8 | b[1]);
    f.month = b[2], f.day = b[3];
    f.hour = b[5], f.minute = b[6], f.second = b[7], f.hundredths = b[8];
  } else if ((tag == KEL_DLMS_TAG_DATE || tag == KEL_DLMS_TAG_OCTET_STRING) && length == 5) {
    f.year = static_cast<uint16_t>(b[0] << 8 | b[1]);
    f.month = b[2], f.day = b[3];
  } else {
    return KEL_E_BAD_ANSWER;
  }
  return build(f, dateTime);
}

KEL_API uint32_t Kel_Dlms_Client_GetValue_DateTime(const Kel_Dlms_ValueParams* value, Kel_DateTime* dateTime) {
  return Kel_Dlms_Utils_GetDateTime(value, dateTime);
}

// Mode 1 writes the year as unspecified. Modes 2 and 3 matter only for an empty record: 2 writes
// 0001-01-01, 3 writes year 0xFFF0, as open range bounds. An empty record in mode 0 or 1 is
// rejected. Clock status is 0xFF, and the output is zeroed before validation.
KEL_API uint32_t Kel_Dlms_Utils_SetDateTime(const Kel_DateTime* dateTime, uint32_t tag, uint32_t mode, uint8_t* out) {
  if (out == nullptr) return KEL_E_INVALID_ARG;
  std::memset(out, 0, KEL_DLMS_DATETIME_SIZE);
  if (mode > 3 || !validTag(tag)) return KEL_E_INVALID_ARG;
  if (Kel_Utils_IsEmptyDate(dateTime)) {
    if (mode == 2) return encode(1, 1, 1, 0, 0, 0, Kel_Utils_GetDayOfWeek(1, 1, 1), tag, 0xFF, out);
    if (mode == 3) return encode(0xFFF0, 1, 1, 0, 0, 0, Kel_Utils_GetDayOfWeek(0xFFF0, 1, 1), tag, 0xFF, out);
    return KEL_E_INVALID_ARG;
  }
  return encodeRecord(dateTime, tag, mode == 1, 0xFF, out);
}

// Same as mode 0 or 1 of Kel_Dlms_Utils_SetDateTime but with the caller's clock status; an empty
// record is always rejected.
KEL_API uint32_t Kel_Dlms_Utils_SetStatusDateTime(const Kel_DateTime* dateTime, uint32_t tag, uint32_t yearWildcard,
                                                  uint8_t* out, uint8_t clockStatus) {
  if (out == nullptr) return KEL_E_INVALID_ARG;
  std::memset(out, 0, KEL_DLMS_DATETIME_SIZE);
  if (!validTag(tag) || Kel_Utils_IsEmptyDate(dateTime)) return KEL_E_INVALID_ARG;
  return encodeRecord(dateTime, tag, yearWildcard != 0, clockStatus, out);
}

KEL_API uint32_t Kel_Dlms_Utils_CopyDateTime(const Kel_DateTime* source, Kel_DateTime* target) {
  if (source == nullptr || target == nullptr) return KEL_E_INVALID_ARG;
  Kel_DateTime epoch{};
  Kel_Utils_GetEpochDate(&epoch);
  // A source at or before the epoch date, comparing seconds and then microseconds, is copied as
  // the empty record; any other source is copied whole.
  const bool notLater = source->Seconds < epoch.Seconds ||
                        (source->Seconds == epoch.Seconds && source->Microseconds <= epoch.Microseconds);
  *target = notLater ? Kel_DateTime{} : *source;
  return KEL_OK;
}

}  // extern "C"
