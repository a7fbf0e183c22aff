// Calendar helpers shared by the date-time sources.
//
// A Kel_DateTime stores wall-clock fields, not an instant: Seconds is the field set counted as if it
// were UTC (timegm), so decoding (gmtime_r) returns exactly the fields that went in, in every time
// zone and across daylight-saving changes, with no shared conversion storage between threads.
#pragma once

#include <cstdint>

#include "kelmora/foundation.h"

namespace kel::foundation {

struct DateFields {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

inline constexpr int kMinYear = 1601;
inline constexpr int kMaxYear = 9999;

bool isLeapYear(int year);
// Days of month 1..12 of year; 0 for a month out of range.
int daysInMonth(int year, int month);
// True when every field lies in its valid range (including the day within its month).
bool fieldsValid(const DateFields& fields);
// Builds a record from valid fields; KEL_E_TOO_BIG when a field is out of range.
uint32_t fieldsToRecord(const DateFields& fields, Kel_DateTime* record);
// Decodes a record; false when its seconds cannot be converted to calendar fields.
bool recordToFields(const Kel_DateTime* record, DateFields* fields);
// Moves a record by a signed 64-bit count of seconds.
void addSeconds(Kel_DateTime* record, int64_t seconds);
// Wall-clock fields of the current time in the local zone, encoded like every record.
bool localNowSeconds(int64_t* seconds, int64_t* microseconds);

}  // namespace kel::foundation
