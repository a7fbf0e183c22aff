// Validating date-time operations on top of the record: creation with range checks, decoding,
// comparison, month arithmetic, day of week, Unix time, ISO and display texts, local time shift.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/clock.h"
#include "foundation/datetime_internal.h"

using namespace kel::foundation;

namespace {

bool decodeFields(const Kel_DateTime* record, DateFields* f, uint32_t* result) {
  uint16_t year = 0, ms = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  *result = Kel_P_DateTime_Decode(record, &year, &month, &day, &hour, &minute, &second, &ms);
  if (KEL_FAILED(*result)) return false;
  *f = DateFields{year, month, day, hour, minute, second, ms};
  return true;
}

// Reads a decimal number like "%d" of scanf: optional white space and sign, then digits. A value past
// the int range becomes INT32_MIN, which every range check refuses.
bool readNumber(const char*& cursor, int* value) {
  char* end = nullptr;
  // Cleared so that an ERANGE left by an earlier call is not taken for this one.
  errno = 0;
  const long parsed = std::strtol(cursor, &end, 10);
  // No digits at all, as in "x12", is a failure; "12x" gives 12 and leaves the cursor on 'x'.
  if (end == cursor) return false;
  *value = (errno == ERANGE || parsed > INT32_MAX || parsed < INT32_MIN) ? INT32_MIN : static_cast<int>(parsed);
  cursor = end;
  return true;
}

}  // namespace

extern "C" {

KEL_API uint32_t Kel_Utils_IsEmptyDate(const Kel_DateTime* record) {
  // Seconds 0 is also what 1970-01-01 00:00:00 encodes to, so a record created for that instant
  // with 0 ms counts as no date too.
  return (record == nullptr || (record->Seconds == 0 && record->Microseconds == 0)) ? 1u : 0u;
}

KEL_API uint32_t Kel_Utils_CreateDateTime(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute,
                                          uint8_t second, uint16_t milliseconds, Kel_DateTime* record) {
  if (record == nullptr) return KEL_E_INVALID_ARG;
  *record = Kel_DateTime{};
  return Kel_P_DateTime_CreateImp(year, month, day, hour, minute, second, milliseconds, record);
}

KEL_API uint32_t Kel_Utils_DecodeDateTime(const Kel_DateTime* record, uint16_t* year, uint8_t* month, uint8_t* day,
                                          uint8_t* hour, uint8_t* minute, uint8_t* second, uint16_t* milliseconds) {
  if (year != nullptr) *year = 0;
  if (month != nullptr) *month = 0;
  if (day != nullptr) *day = 0;
  if (hour != nullptr) *hour = 0;
  if (minute != nullptr) *minute = 0;
  if (second != nullptr) *second = 0;
  if (milliseconds != nullptr) *milliseconds = 0;
  // Outputs are zeroed first, so an empty record or a failed decode leaves them at 0; the empty
  // record is refused here, while Kel_P_DateTime_Decode would decode it as 1970-01-01.
  if (Kel_Utils_IsEmptyDate(record)) return KEL_E_INVALID_ARG;
  return Kel_P_DateTime_Decode(record, year, month, day, hour, minute, second, milliseconds);
}

KEL_API uint32_t Kel_Utils_ChangeDateTimeMilliseconds(Kel_DateTime* record, uint16_t milliseconds) {
  if (record == nullptr || milliseconds > 999) return KEL_E_INVALID_ARG;
  DateFields f;
  uint32_t result = KEL_OK;
  // An empty record decodes as 1970-01-01 00:00:00, so giving it milliseconds above 0 turns it
  // into a dated record.
  if (!decodeFields(record, &f, &result)) return result;
  f.millisecond = milliseconds;
  return fieldsToRecord(f, record);
}

KEL_API uint32_t Kel_Utils_IsEqualDateTime(const Kel_DateTime* a, const Kel_DateTime* b, uint32_t* equal) {
  if (a == nullptr || b == nullptr || equal == nullptr) return KEL_E_INVALID_ARG;
  *equal = 0;
  const uint32_t emptyA = Kel_Utils_IsEmptyDate(a);
  const uint32_t emptyB = Kel_Utils_IsEmptyDate(b);
  // An empty date equals only another empty date, never a real one.
  if (emptyA || emptyB) {
    *equal = (emptyA && emptyB) ? 1u : 0u;
    return KEL_OK;
  }
  DateFields fa, fb;
  uint32_t result = KEL_OK;
  // The field comparison drops anything below a millisecond: 1.0001 s and 1.0009 s compare equal.
  if (!decodeFields(a, &fa, &result) || !decodeFields(b, &fb, &result)) return result;
  *equal = (fa.year == fb.year && fa.month == fb.month && fa.day == fb.day && fa.hour == fb.hour &&
            fa.minute == fb.minute && fa.second == fb.second && fa.millisecond == fb.millisecond)
               ? 1u
               : 0u;
  return KEL_OK;
}

KEL_API uint32_t Kel_Utils_VerifyDate(Kel_DateTime* record, uint32_t clearIfInvalid) {
  if (record == nullptr) return KEL_E_INVALID_ARG;
  // No date counts as valid.
  if (Kel_Utils_IsEmptyDate(record)) return KEL_OK;
  const uint32_t result = Kel_P_DateTime_Decode(record, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  // Only a record that gmtime_r cannot convert fails here; any fields it does decode are accepted.
  if (!KEL_FAILED(result)) return KEL_OK;
  if (clearIfInvalid) {
    *record = Kel_DateTime{};
    return KEL_OK;
  }
  return result;
}

KEL_API uint32_t Kel_Utils_GetMonthDays(uint16_t year, uint8_t month, uint8_t* days) {
  if (days == nullptr) return KEL_E_INVALID_ARG;
  *days = 0;
  // Example: 2024 month 2 gives 29, and 1900 month 2 gives 28.
  if (year < kMinYear || year > kMaxYear || month < 1 || month > 12) return KEL_E_TOO_BIG;
  *days = static_cast<uint8_t>(daysInMonth(year, month));
  return KEL_OK;
}

// Zeller's congruence moved to ISO numbering (Monday 1 .. Sunday 7).
KEL_API uint8_t Kel_Utils_GetDayOfWeek(uint16_t year, uint8_t month, uint8_t day) {
  // Zeller's form counts January and February as months 13 and 14 of the year before.
  int y = year;
  int m = month;
  if (m < 3) {
    m += 12;
    y -= 1;
  }
  const int k = y % 100;
  const int j = y / 100;
  // The +5 shifts Zeller's Saturday-first numbering so that 0 means Monday. Example: 2024-01-01
  // gives m 13, y 2023, k 23, j 20, h = (1 + 36 + 23 + 5 + 5 + 100 + 5) % 7 = 0, returned as 1,
  // Monday.
  const int h = (day + (13 * (m + 1)) / 5 + k + k / 4 + j / 4 + 5 * j + 5) % 7;
  return static_cast<uint8_t>((h + 7) % 7 + 1);
}

KEL_API uint32_t Kel_Utils_AddMonths(Kel_DateTime* record, int16_t months) {
  if (record == nullptr) return KEL_E_INVALID_ARG;
  DateFields f;
  uint32_t result = KEL_OK;
  if (!decodeFields(record, &f, &result)) return result;
  // Whole years first, then the remaining months, the same as stepping one month at a time.
  int total = (f.year * 12 + (f.month - 1)) + months;
  // Example: 2024-01 plus 1 gives total 24289, year 2024, month 2; 2024-01 minus 13 gives 24275,
  // year 2022, month 12.
  f.year = total / 12;
  f.month = total % 12 + 1;
  if (f.year < kMinYear || f.year > kMaxYear) return KEL_E_TOO_BIG;
  const int length = daysInMonth(f.year, f.month);
  // A day past the new month's end is pulled back: 2024-01-31 plus one month becomes February 29.
  if (f.day > length) f.day = length;
  return fieldsToRecord(f, record);
}

KEL_API uint32_t Kel_Utils_GetEpochDate(Kel_DateTime* record) {
  return Kel_Utils_CreateDateTime(1970, 1, 1, 0, 0, 0, 0, record);
}

KEL_API uint32_t Kel_Utils_DateTimeToUnixTime(const Kel_DateTime* record, uint32_t* result) {
  if (record == nullptr || result == nullptr) return KEL_E_INVALID_ARG;
  *result = 0;
  Kel_DateTime epoch{};
  const uint32_t created = Kel_Utils_GetEpochDate(&epoch);
  if (KEL_FAILED(created)) return created;
  // The epoch record holds Seconds 0, so the difference is the record's own wall fields counted as
  // UTC.
  const int64_t difference = record->Seconds - epoch.Seconds;
  // Dates before 1970 give 0 with KEL_OK.
  if (difference < 0) return KEL_OK;
  // Past 2106 the count no longer fits; a wrapped value would name a wrong instant.
  if (difference > static_cast<int64_t>(UINT32_MAX)) return KEL_E_TOO_BIG;
  *result = static_cast<uint32_t>(difference);
  return KEL_OK;
}

KEL_API uint32_t Kel_Utils_UnixTimeToDateTime(uint32_t unixTime, Kel_DateTime* record) {
  if (record == nullptr) return KEL_E_INVALID_ARG;
  const uint32_t created = Kel_Utils_GetEpochDate(record);
  if (KEL_FAILED(created)) return created;
  // Counts above 2^31 stay positive: the shift is formed in 64 bits.
  addSeconds(record, static_cast<int64_t>(unixTime));
  return KEL_OK;
}

KEL_API uint32_t Kel_Utils_DateTimeToISOTime(const Kel_DateTime* record, char* text, uint32_t size) {
  // 25 bytes hold the 24 characters of "2024-03-05T06:07:08.500Z" and the terminator.
  if (record == nullptr || text == nullptr || size < 25) return KEL_E_INVALID_ARG;
  std::memset(text, 0, size);
  DateFields f;
  uint32_t result = KEL_OK;
  if (!decodeFields(record, &f, &result)) return result;
  std::snprintf(text, size, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", f.year, f.month, f.day, f.hour, f.minute, f.second,
                f.millisecond);
  return KEL_OK;
}

KEL_API uint32_t Kel_Utils_ISOTimeToDateTime(const char* text, Kel_DateTime* record) {
  if (text == nullptr || record == nullptr) return KEL_E_INVALID_ARG;
  *record = Kel_DateTime{};
  // The pattern "%d-%d-%dT%d:%d:%d.%dZ": a number, then a literal, field after field.
  static constexpr char kSeparators[] = {'-', '-', 'T', ':', ':', '.', 'Z'};
  int values[7] = {0, 0, 0, 0, 0, 0, 0};
  int read = 0;
  const char* cursor = text;
  while (read < 7 && readNumber(cursor, &values[read])) {
    ++read;
    // Stops at the first wrong separator; the number just read still counts.
    if (*cursor != kSeparators[read - 1]) break;
    ++cursor;
  }
  // Six numbers mean the milliseconds are missing, as in "2024-03-05T06:07:08Z", where 'Z' stops
  // the loop after the seconds; fewer than six is an error, and text after the last separator is
  // ignored.
  if (read == 6) {
    values[6] = 0;
  } else if (read != 7) {
    return KEL_E_INVALID_ARG;
  }
  const DateFields f{values[0], values[1], values[2], values[3], values[4], values[5], values[6]};
  // Range checks happen here, so an out-of-range number, including one turned into INT32_MIN,
  // gives KEL_E_TOO_BIG.
  return fieldsToRecord(f, record);
}

KEL_API uint32_t Kel_Utils_DateTimeToStr(const Kel_DateTime* record, char* text, uint32_t size) {
  if (text == nullptr || size == 0) return KEL_E_INVALID_ARG;
  std::memset(text, 0, size);
  // No date and an undecodable record both leave an empty text and return KEL_OK.
  if (Kel_Utils_IsEmptyDate(record)) return KEL_OK;
  DateFields f;
  uint32_t result = KEL_OK;
  if (!decodeFields(record, &f, &result)) return KEL_OK;
  // snprintf cuts the text to size - 1 characters; the full form needs 23.
  std::snprintf(text, size, "%04d.%02d.%02d %02d:%02d:%02d.%03d", f.year, f.month, f.day, f.hour, f.minute, f.second,
                f.millisecond);
  return KEL_OK;
}

KEL_API uint32_t Kel_Utils_GetLocalTimeShift(int16_t* minutes) {
  if (minutes == nullptr) return KEL_E_INVALID_ARG;
  *minutes = 0;
  // One clock reading for both sides, so a second boundary between two readings cannot skew the shift.
  const timespec now = wallClockNow();
  tm local{};
  if (localtime_r(&now.tv_sec, &local) == nullptr) return KEL_E_SYSTEM;
  // Local fields counted as UTC minus the true UTC seconds is the zone offset: at UTC+2 the
  // difference is 7200 s, so 120 minutes.
  const int64_t localSeconds = static_cast<int64_t>(timegm(&local));
  *minutes = static_cast<int16_t>((localSeconds - static_cast<int64_t>(now.tv_sec)) / 60);
  return KEL_OK;
}

}  // extern "C"
