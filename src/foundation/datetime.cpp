// Kel_DateTime platform operations: building a record from calendar fields, decoding it, comparing,
// shifting it, and reading or setting the system clock. Every clock reading goes through the clock seam.
#include <ctime>
#include <cstring>

#include "foundation/clock.h"
#include "foundation/datetime_internal.h"

namespace kel::foundation {

// Gregorian rule: 2000 is a leap year, 1900 is not.
bool isLeapYear(int year) { return (year % 400 == 0) || (year % 4 == 0 && year % 100 != 0); }

int daysInMonth(int year, int month) {
  static constexpr int kDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                       {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};
  // An out-of-range month gives 0, which then fails every day >= 1 check in fieldsValid.
  if (month < 1 || month > 12) return 0;
  return kDays[isLeapYear(year) ? 1 : 0][month - 1];
}

bool fieldsValid(const DateFields& f) {
  return f.year >= kMinYear && f.year <= kMaxYear && f.month >= 1 && f.month <= 12 && f.day >= 1 &&
         f.day <= daysInMonth(f.year, f.month) && f.hour >= 0 && f.hour <= 23 && f.minute >= 0 && f.minute <= 59 &&
         f.second >= 0 && f.second <= 59 && f.millisecond >= 0 && f.millisecond <= 999;
}

uint32_t fieldsToRecord(const DateFields& f, Kel_DateTime* record) {
  // Rejected before timegm runs, so the record is left untouched on failure.
  if (!fieldsValid(f)) return KEL_E_TOO_BIG;
  tm fields{};
  fields.tm_year = f.year - 1900;
  fields.tm_mon = f.month - 1;
  fields.tm_mday = f.day;
  fields.tm_hour = f.hour;
  fields.tm_min = f.minute;
  fields.tm_sec = f.second;
  const time_t seconds = timegm(&fields);
  // timegm normalises nothing here (the fields are valid), so a mismatch means it could not convert.
  if (fields.tm_mday != f.day || fields.tm_mon != f.month - 1) return KEL_E_TOO_BIG;
  record->Seconds = static_cast<int64_t>(seconds);
  // Only whole milliseconds are stored: 250 ms becomes 250000 microseconds.
  record->Microseconds = static_cast<int64_t>(f.millisecond) * 1000;
  return KEL_OK;
}

bool recordToFields(const Kel_DateTime* record, DateFields* f) {
  const time_t seconds = static_cast<time_t>(record->Seconds);
  tm fields{};
  // gmtime_r fails when the year does not fit the int in tm; the output fields are then left as
  // they were.
  if (gmtime_r(&seconds, &fields) == nullptr) return false;
  f->year = fields.tm_year + 1900;
  f->month = fields.tm_mon + 1;
  f->day = fields.tm_mday;
  f->hour = fields.tm_hour;
  f->minute = fields.tm_min;
  f->second = fields.tm_sec;
  // Truncates: 123999 microseconds decode as 123 ms.
  f->millisecond = static_cast<int>(record->Microseconds / 1000);
  return true;
}

void addSeconds(Kel_DateTime* record, int64_t seconds) {
  // The addition is done in unsigned 64 bits, so an overflowing sum wraps instead of being
  // undefined; the cast back gives the signed result.
  record->Seconds = static_cast<int64_t>(static_cast<uint64_t>(record->Seconds) + static_cast<uint64_t>(seconds));
}

bool localNowSeconds(int64_t* seconds, int64_t* microseconds) {
  const timespec now = wallClockNow();
  // The local calendar fields of now are counted as UTC, the same encoding fieldsToRecord uses, so
  // decoding the result gives local wall time.
  tm local{};
  if (localtime_r(&now.tv_sec, &local) == nullptr) return false;
  *seconds = static_cast<int64_t>(timegm(&local));
  const int64_t micros = now.tv_nsec / 1000;
  *microseconds = micros <= 998999 ? micros : 0;
  return true;
}

}  // namespace kel::foundation

using namespace kel::foundation;

extern "C" {

KEL_API uint32_t Kel_P_DateTime_CreateImp(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute,
                                          uint8_t second, uint16_t milliseconds, Kel_DateTime* record) {
  if (record == nullptr) return KEL_E_INVALID_ARG;
  // A field above its range, such as 1000 milliseconds or month 13, fails in fieldsValid with
  // KEL_E_TOO_BIG.
  return fieldsToRecord(DateFields{year, month, day, hour, minute, second, milliseconds}, record);
}

KEL_API uint32_t Kel_P_DateTime_Decode(const Kel_DateTime* record, uint16_t* year, uint8_t* month, uint8_t* day,
                                       uint8_t* hour, uint8_t* minute, uint8_t* second, uint16_t* milliseconds) {
  if (record == nullptr) return KEL_E_INVALID_ARG;
  DateFields f;
  if (!recordToFields(record, &f)) return KEL_E_SYSTEM;
  // Each output is optional and a null pointer skips it, which lets GetHour ask for just one
  // field.
  if (year != nullptr) *year = static_cast<uint16_t>(f.year);
  if (month != nullptr) *month = static_cast<uint8_t>(f.month);
  if (day != nullptr) *day = static_cast<uint8_t>(f.day);
  if (hour != nullptr) *hour = static_cast<uint8_t>(f.hour);
  if (minute != nullptr) *minute = static_cast<uint8_t>(f.minute);
  if (second != nullptr) *second = static_cast<uint8_t>(f.second);
  if (milliseconds != nullptr) *milliseconds = static_cast<uint16_t>(f.millisecond);
  return KEL_OK;
}

KEL_API uint32_t Kel_P_DateTime_Copy(const Kel_DateTime* source, Kel_DateTime* target) {
  if (source == nullptr || target == nullptr) return KEL_E_INVALID_ARG;
  *target = *source;
  return KEL_OK;
}

KEL_API uint32_t Kel_P_DateTime_DiffInSeconds(const Kel_DateTime* a, const Kel_DateTime* b, int64_t* result) {
  // Microseconds are ignored here: 10.9 s minus 10.1 s gives 0.
  if (a == nullptr || b == nullptr || result == nullptr) return KEL_E_INVALID_ARG;
  *result = a->Seconds - b->Seconds;
  return KEL_OK;
}

KEL_API uint32_t Kel_P_DateTime_DiffInMilliSeconds(const Kel_DateTime* a, const Kel_DateTime* b, int64_t* result) {
  // Each side is reduced to whole milliseconds first: 10 s 900000 us minus 10 s 100000 us gives
  // 10900 - 10100 = 800.
  if (a == nullptr || b == nullptr || result == nullptr) return KEL_E_INVALID_ARG;
  *result = (a->Seconds * 1000 + a->Microseconds / 1000) - (b->Seconds * 1000 + b->Microseconds / 1000);
  return KEL_OK;
}

KEL_API uint32_t Kel_P_DateTime_AddSeconds(Kel_DateTime* record, int32_t seconds) {
  if (record == nullptr) return KEL_E_INVALID_ARG;
  // The 32-bit count widens to 64 bits with its sign, so a negative value moves the record back.
  addSeconds(record, seconds);
  return KEL_OK;
}

KEL_API uint32_t Kel_P_DateTime_GetTimeOfDayLocal(Kel_DateTime* record) {
  if (record == nullptr) return KEL_E_INVALID_ARG;
  int64_t seconds = 0;
  int64_t micros = 0;
  if (!localNowSeconds(&seconds, &micros)) return KEL_E_SYSTEM;
  record->Seconds = seconds;
  record->Microseconds = micros;
  return KEL_OK;
}

KEL_API uint32_t Kel_P_DateTime_GetTimeOfDayUTC(Kel_DateTime* record) {
  if (record == nullptr) return KEL_E_INVALID_ARG;
  const timespec now = wallClockNow();
  // A clock reading before 1970 is refused with KEL_E_SYSTEM.
  if (now.tv_sec < 0) return KEL_E_SYSTEM;
  // The UTC fields counted as UTC are the clock's own seconds.
  record->Seconds = static_cast<int64_t>(now.tv_sec);
  const int64_t micros = now.tv_nsec / 1000;
  record->Microseconds = micros <= 998999 ? micros : 0;
  return KEL_OK;
}

KEL_API uint32_t Kel_P_DateTime_GetHour(const Kel_DateTime* record, uint8_t* hour) {
  if (hour == nullptr) return KEL_E_INVALID_ARG;
  // A null record reaches Decode, which returns KEL_E_INVALID_ARG.
  return Kel_P_DateTime_Decode(record, nullptr, nullptr, nullptr, hour, nullptr, nullptr, nullptr);
}

KEL_API uint32_t Kel_P_DateTime_SetOSDateTime(const Kel_DateTime* record) {
  uint16_t year = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // An empty record means "no date"; it must not set the clock to 1970.
  const uint32_t decoded = Kel_Utils_DecodeDateTime(record, &year, &month, &day, &hour, &minute, &second, nullptr);
  if (KEL_FAILED(decoded)) return decoded;
  Kel_DateTime utc{};
  // Rebuilds the record from its decoded fields with milliseconds 0, so the clock is set to whole
  // seconds.
  if (KEL_FAILED(Kel_P_DateTime_CreateImp(year, month, day, hour, minute, second, 0, &utc))) return KEL_E_SYSTEM;
  // Seconds hold the fields counted as UTC, so the system clock is set to those fields taken as
  // UTC time.
  const timespec target{static_cast<time_t>(utc.Seconds), 0};
  // This goes straight to the system's CLOCK_REALTIME rather than through the installed
  // ClockSource; any failure, such as missing permission, becomes KEL_E_SYSTEM.
  if (clock_settime(CLOCK_REALTIME, &target) != 0) return KEL_E_SYSTEM;
  return KEL_OK;
}

KEL_API uint32_t Kel_P_DateTime_GetMilliSeconds(uint64_t* result) {
  if (result == nullptr) return KEL_E_INVALID_ARG;
  // Milliseconds since 1970 from the installed clock: 12 s and 345678901 ns give 12345.
  const timespec now = wallClockNow();
  *result = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec / 1000000);
  return KEL_OK;
}

}  // extern "C"
