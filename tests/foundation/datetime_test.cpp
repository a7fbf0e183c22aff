// Date-time records: creation with range checks, decoding, arithmetic, texts, Unix time and packed
// forms, all checked under several time zones (including daylight-saving transition days), plus
// conversions from several threads and the clock readings through the virtual clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "foundation/clock.h"
#include "kelmora/foundation.h"

namespace {

// Expected calendar fields of one record; the defaulted == lets whole decodes be compared at once,
// including the milliseconds.
struct Fields {
  uint16_t year;
  uint8_t month, day, hour, minute, second;
  uint16_t ms;
  bool operator==(const Fields&) const = default;
};

// Prints the fields in failure messages. The uint8_t members are widened to int so they appear as
// numbers rather than as characters.
std::ostream& operator<<(std::ostream& out, const Fields& f) {
  return out << f.year << '-' << int(f.month) << '-' << int(f.day) << ' ' << int(f.hour) << ':' << int(f.minute)
             << ':' << int(f.second) << '.' << f.ms;
}

// Builds a record through the public creator and flags a failed creation in the calling test
// without stopping it, so the loops can go on with the rest of their cases.
Kel_DateTime make(const Fields& f) {
  Kel_DateTime record{};
  EXPECT_EQ(Kel_Utils_CreateDateTime(f.year, f.month, f.day, f.hour, f.minute, f.second, f.ms, &record), KEL_OK) << f;
  return record;
}

// Decodes through the public decoder. Fields start at zero, so a failed decode also shows up as a
// mismatch in the caller's comparison.
Fields decode(const Kel_DateTime& record) {
  Fields f{};
  EXPECT_EQ(Kel_Utils_DecodeDateTime(&record, &f.year, &f.month, &f.day, &f.hour, &f.minute, &f.second, &f.ms),
            KEL_OK);
  return f;
}

// The 32-byte buffer holds the 23-character "YYYY.MM.DD hh:mm:ss.mmm" text plus its terminator.
std::string text(const Kel_DateTime& record) {
  char buffer[32];
  EXPECT_EQ(Kel_Utils_DateTimeToStr(&record, buffer, sizeof(buffer)), KEL_OK);
  return buffer;
}

// Runs a test body under one TZ setting and restores the previous one.
class TimeZone {
 public:
  // Remembers whether TZ was set and its text, then installs the zone. tzset() makes the C library
  // re-read TZ; without it, local-time conversions would keep the earlier zone.
  explicit TimeZone(const char* zone) {
    const char* old = std::getenv("TZ");
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  // Puts back the saved TZ, or removes it if there was none, so the next test sees the original
  // environment.
  ~TimeZone() {
    if (hadOld_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool hadOld_ = false;
  std::string old_;
};

// Each parameterised test holds a TimeZone member, so the zone is switched before the body runs
// and restored when the fixture is destroyed.
class InEveryZone : public ::testing::TestWithParam<const char*> {
 protected:
  TimeZone zone_{GetParam()};
};

// The name generator swaps '/' for '_' because gtest test names allow only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Zones, InEveryZone, ::testing::Values("UTC", "Europe/Berlin", "America/New_York"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name) {
                             if (c == '/') c = '_';
                           }
                           return name;
                         });

TEST_P(InEveryZone, FieldsThatGoInComeBackOut) {
  // Besides the transition-day times, the cases cover both ends of the accepted year range (1601
  // and 9999), the second after the 32-bit Unix limit, a leap day, and one millisecond on either
  // side of the epoch.
  const Fields cases[] = {
      {2026, 3, 29, 2, 30, 0, 0},      // skipped hour in Berlin
      {2026, 10, 25, 2, 30, 0, 500},   // repeated hour in Berlin
      {2026, 3, 8, 2, 30, 0, 0},       // skipped hour in New York
      {2026, 11, 1, 1, 30, 15, 999},   // repeated hour in New York
      {1601, 1, 1, 0, 0, 0, 0},        {9999, 12, 31, 23, 59, 59, 999},
      {2038, 1, 19, 3, 14, 8, 0},      {2000, 2, 29, 12, 0, 0, 1},
      {1970, 1, 1, 0, 0, 0, 1},        {1969, 12, 31, 23, 59, 59, 0},
  };
  for (const Fields& f : cases) {
    const Kel_DateTime record = make(f);
    EXPECT_EQ(decode(record), f);
    // Every case has a nonzero field, so none of them may come out as the empty record.
    EXPECT_EQ(Kel_Utils_IsEmptyDate(&record), 0u) << f << ": a real date is never the empty record";
  }
  // Wall-clock differences do not see daylight-saving shifts.
  int64_t seconds = 0;
  // 01:59 to 03:00 on the Berlin spring-forward day is 61 minutes of wall clock. That gives 3660
  // seconds, even though only one real minute passes there.
  const Kel_DateTime before = make({2026, 3, 29, 1, 59, 0, 0});
  const Kel_DateTime after = make({2026, 3, 29, 3, 0, 0, 0});
  ASSERT_EQ(Kel_P_DateTime_DiffInSeconds(&after, &before, &seconds), KEL_OK);
  EXPECT_EQ(seconds, 3660);
  const Kel_DateTime a = make({2026, 11, 1, 0, 0, 0, 250});
  const Kel_DateTime b = make({2026, 11, 1, 0, 0, 1, 0});
  // The milliseconds variant returns first minus second: 00:00:00.250 minus 00:00:01.000 gives
  // -750.
  ASSERT_EQ(Kel_P_DateTime_DiffInMilliSeconds(&a, &b, &seconds), KEL_OK);
  EXPECT_EQ(seconds, -750);

  EXPECT_EQ(text(make({2024, 3, 5, 14, 7, 9, 250})), "2024.03.05 14:07:09.250");
  // Starts at 1 so that a call that leaves the output unset would be noticed.
  uint32_t unixTime = 1;
  ASSERT_EQ(Kel_Utils_DateTimeToUnixTime(&before, &unixTime), KEL_OK);
  const Kel_DateTime sample = make({2024, 3, 5, 14, 7, 9, 0});
  ASSERT_EQ(Kel_Utils_DateTimeToUnixTime(&sample, &unixTime), KEL_OK);
  // 1709647629 is the Unix time of 2024-03-05 14:07:09 read as UTC. It must be the same under all
  // three zones.
  EXPECT_EQ(unixTime, 1709647629u) << "the fields are counted as UTC";
  // The epoch itself is counted as zero seconds, so its record is the all-zero "no date" record, as
  // it always was for hosts running in UTC. It still decodes through the platform decoder.
  Kel_DateTime epoch{1, 1};
  ASSERT_EQ(Kel_Utils_GetEpochDate(&epoch), KEL_OK);
  Fields f{};
  ASSERT_EQ(Kel_P_DateTime_Decode(&epoch, &f.year, &f.month, &f.day, &f.hour, &f.minute, &f.second, &f.ms), KEL_OK);
  EXPECT_EQ(f, (Fields{1970, 1, 1, 0, 0, 0, 0}));
  ASSERT_EQ(Kel_Utils_DateTimeToUnixTime(&epoch, &unixTime), KEL_OK);
  EXPECT_EQ(unixTime, 0u);
}

TEST_P(InEveryZone, ClockReadingsGiveLocalAndUtcFields) {
  // Clock readings in this test come from the virtual clock started at the given Unix second, so
  // they do not depend on the host clock.
  kel::foundation::ScopedVirtualClock clock(1782907200);  // 2026-07-01 12:00:00 UTC
  clock.clock().advanceMs(250);
  const std::string zone = GetParam();
  // On 1 July, Berlin is on summer time (+120 minutes) and New York on daylight time (-240
  // minutes). Local 12:00 UTC therefore reads 14:00 and 08:00.
  const int expectedShift = zone == "UTC" ? 0 : (zone == "Europe/Berlin" ? 120 : -240);

  Kel_DateTime utc{};
  Kel_DateTime local{};
  ASSERT_EQ(Kel_P_DateTime_GetTimeOfDayUTC(&utc), KEL_OK);
  ASSERT_EQ(Kel_P_DateTime_GetTimeOfDayLocal(&local), KEL_OK);
  EXPECT_EQ(decode(utc), (Fields{2026, 7, 1, 12, 0, 0, 250}));
  // 12 + 120/60 gives 14 in Berlin; 12 - 240/60 gives 8 in New York. The minutes stay 0 because
  // both shifts are whole hours.
  Fields expectedLocal{2026, 7, 1, static_cast<uint8_t>(12 + expectedShift / 60), 0, 0, 250};
  EXPECT_EQ(decode(local), expectedLocal);
  // Starts nonzero so that the UTC case proves the getter writes 0.
  int16_t shift = 1;
  ASSERT_EQ(Kel_Utils_GetLocalTimeShift(&shift), KEL_OK);
  EXPECT_EQ(shift, expectedShift);
  uint8_t hour = 0;
  ASSERT_EQ(Kel_P_DateTime_GetHour(&utc, &hour), KEL_OK);
  EXPECT_EQ(hour, 12);
  uint64_t ms = 0;
  ASSERT_EQ(Kel_P_DateTime_GetMilliSeconds(&ms), KEL_OK);
  // The millisecond reading is 1782907200 seconds times 1000 plus the 250 ms advanced above.
  EXPECT_EQ(ms, 1782907200250ull);
}

TEST(DateTime, OutOfRangeFieldsLeaveTheRecordEmpty) {
  struct Case {
    Fields f;
    uint32_t expected;
  };
  // 2023 and 1900 have no 29 February, while 2000 does. 1600 and 10000 fall outside the accepted
  // 1601..9999 years; the other cases put one field just past its range.
  const Case cases[] = {
      {{2024, 2, 29, 0, 0, 0, 0}, KEL_OK},       {{2023, 2, 29, 0, 0, 0, 0}, KEL_E_TOO_BIG},
      {{1900, 2, 29, 0, 0, 0, 0}, KEL_E_TOO_BIG}, {{2000, 2, 29, 0, 0, 0, 0}, KEL_OK},
      {{1600, 12, 31, 0, 0, 0, 0}, KEL_E_TOO_BIG}, {{10000, 1, 1, 0, 0, 0, 0}, KEL_E_TOO_BIG},
      {{2024, 0, 1, 0, 0, 0, 0}, KEL_E_TOO_BIG},  {{2024, 13, 1, 0, 0, 0, 0}, KEL_E_TOO_BIG},
      {{2024, 4, 31, 0, 0, 0, 0}, KEL_E_TOO_BIG}, {{2024, 1, 0, 0, 0, 0, 0}, KEL_E_TOO_BIG},
      {{2024, 1, 1, 24, 0, 0, 0}, KEL_E_TOO_BIG}, {{2024, 1, 1, 0, 60, 0, 0}, KEL_E_TOO_BIG},
      {{2024, 1, 1, 0, 0, 60, 0}, KEL_E_TOO_BIG}, {{2024, 1, 1, 0, 0, 0, 1000}, KEL_E_TOO_BIG},
  };
  for (const Case& c : cases) {
    // The record is prefilled with nonzero values to show that a refused creation clears it to the
    // empty record.
    Kel_DateTime record{123, 456};
    EXPECT_EQ(Kel_Utils_CreateDateTime(c.f.year, c.f.month, c.f.day, c.f.hour, c.f.minute, c.f.second, c.f.ms,
                                       &record),
              c.expected)
        << c.f;
    EXPECT_EQ(Kel_Utils_IsEmptyDate(&record), c.expected == KEL_OK ? 0u : 1u) << c.f;
  }
  EXPECT_EQ(Kel_Utils_CreateDateTime(2024, 1, 1, 0, 0, 0, 0, nullptr), KEL_E_INVALID_ARG);
  Kel_DateTime kept{7, 8};
  // The implementation entry leaves the record as it was on a refused date, unlike the public
  // creator tested above.
  EXPECT_EQ(Kel_P_DateTime_CreateImp(2023, 2, 29, 0, 0, 0, 0, &kept), KEL_E_TOO_BIG);
  EXPECT_EQ(kept.Seconds, 7);
}

TEST(DateTime, DecodingTheEmptyOrAnUndecodableRecord) {
  // The all-zero record is the empty one; decoding it is refused, and every output is zeroed.
  const Kel_DateTime empty{};
  Fields f{1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(Kel_Utils_DecodeDateTime(&empty, &f.year, &f.month, &f.day, &f.hour, &f.minute, &f.second, &f.ms),
            KEL_E_INVALID_ARG);
  EXPECT_EQ(f, (Fields{0, 0, 0, 0, 0, 0, 0}));
  // A null record is refused even when only the year pointer is given.
  EXPECT_EQ(Kel_Utils_DecodeDateTime(nullptr, &f.year, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_Utils_IsEmptyDate(nullptr), 1u);

  // INT64_MAX seconds cannot be turned into calendar fields, so the platform decoder reports a
  // system error.
  Kel_DateTime broken{INT64_MAX, 0};
  EXPECT_EQ(Kel_P_DateTime_Decode(&broken, &f.year, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), KEL_E_SYSTEM);
  // With 0 as the second argument, verification reports the error and leaves the record unchanged.
  // With 1 it returns OK and resets the bad record to empty, while a good record stays as it was.
  EXPECT_EQ(Kel_Utils_VerifyDate(&broken, 0), KEL_E_SYSTEM);
  EXPECT_EQ(broken.Seconds, INT64_MAX);
  EXPECT_EQ(Kel_Utils_VerifyDate(&broken, 1), KEL_OK);
  EXPECT_EQ(Kel_Utils_IsEmptyDate(&broken), 1u);
  Kel_DateTime good = make({2024, 1, 1, 0, 0, 0, 0});
  EXPECT_EQ(Kel_Utils_VerifyDate(&good, 1), KEL_OK);
  EXPECT_EQ(decode(good), (Fields{2024, 1, 1, 0, 0, 0, 0}));

  // The buffer starts with "x" so the test can show the empty record writes an empty string.
  char textBuffer[32] = "x";
  EXPECT_EQ(Kel_Utils_DateTimeToStr(&empty, textBuffer, sizeof(textBuffer)), KEL_OK);
  EXPECT_STREQ(textBuffer, "");
  EXPECT_EQ(Kel_Utils_DateTimeToStr(nullptr, textBuffer, sizeof(textBuffer)), KEL_OK);
  EXPECT_EQ(Kel_Utils_DateTimeToStr(&good, nullptr, 4), KEL_E_INVALID_ARG);
}

TEST(DateTime, SettingTheSystemClockRefusesBadRecords) {
  // Only the refusals are exercised: the tests must never move the machine's clock.
  const Kel_DateTime empty{};
  const Kel_DateTime broken{INT64_MAX, 0};
  // A null record or the empty one is refused as an argument error, while an undecodable one fails
  // in the platform decoder.
  EXPECT_EQ(Kel_P_DateTime_SetOSDateTime(nullptr), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_P_DateTime_SetOSDateTime(&empty), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_P_DateTime_SetOSDateTime(&broken), KEL_E_SYSTEM);
}

TEST(DateTime, ConversionsFromSeveralThreadsAgree) {
  TimeZone zone("Europe/Berlin");
  // One counter per thread, so no two threads write to the same element.
  std::vector<int> failures(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 3000; ++i) {
        // Each thread gets its own year band, 1700+t*500 plus 0..299 (1700-1999, 2200-2499,
        // 2700-2999, 3200-3499). Days stay within 1..28, so every generated date is valid in every
        // month.
        const Fields f{static_cast<uint16_t>(1700 + t * 500 + i % 300), static_cast<uint8_t>(1 + i % 12),
                       static_cast<uint8_t>(1 + i % 28), static_cast<uint8_t>(i % 24), static_cast<uint8_t>(i % 60),
                       static_cast<uint8_t>((i * 7) % 60), static_cast<uint16_t>(i % 1000)};
        Kel_DateTime record{};
        Fields back{};
        char buffer[32];
        // Any failure in the create, decode, compare and ISO-text chain counts once. The local
        // clock read on each pass mixes zone-dependent calls in with the conversions.
        if (Kel_Utils_CreateDateTime(f.year, f.month, f.day, f.hour, f.minute, f.second, f.ms, &record) != KEL_OK ||
            Kel_Utils_DecodeDateTime(&record, &back.year, &back.month, &back.day, &back.hour, &back.minute,
                                     &back.second, &back.ms) != KEL_OK ||
            !(back == f) || Kel_Utils_DateTimeToISOTime(&record, buffer, sizeof(buffer)) != KEL_OK) {
          ++failures[t];
        }
        Kel_DateTime now{};
        if (Kel_P_DateTime_GetTimeOfDayLocal(&now) != KEL_OK) ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(DateTime, AddingSecondsPassesTheYear2038) {
  // 2038-01-19 03:14:07 UTC is the last second a signed 32-bit Unix time can hold; one more second
  // must roll over cleanly.
  Kel_DateTime record = make({2038, 1, 19, 3, 14, 7, 0});
  ASSERT_EQ(Kel_P_DateTime_AddSeconds(&record, 1), KEL_OK);
  EXPECT_EQ(decode(record), (Fields{2038, 1, 19, 3, 14, 8, 0}));
  // After the previous step the record is 2^31 seconds past the epoch. Adding INT32_MAX brings it
  // to 2^32 - 1, which is in 2106.
  ASSERT_EQ(Kel_P_DateTime_AddSeconds(&record, INT32_MAX), KEL_OK);
  EXPECT_EQ(decode(record).year, 2106);
  ASSERT_EQ(Kel_P_DateTime_AddSeconds(&record, -86400), KEL_OK);
  EXPECT_EQ(Kel_P_DateTime_AddSeconds(nullptr, 1), KEL_E_INVALID_ARG);
  Kel_DateTime copy{};
  ASSERT_EQ(Kel_P_DateTime_Copy(&record, &copy), KEL_OK);
  EXPECT_EQ(copy.Seconds, record.Seconds);

  Kel_DateTime later{};
  // 0xFFFFFFFF, the largest unsigned 32-bit Unix time, is 2106-02-07 06:28:15 UTC. It converts
  // back to the same value.
  ASSERT_EQ(Kel_Utils_UnixTimeToDateTime(0xFFFFFFFFu, &later), KEL_OK);
  EXPECT_EQ(decode(later), (Fields{2106, 2, 7, 6, 28, 15, 0}));
  uint32_t unixTime = 0;
  ASSERT_EQ(Kel_Utils_DateTimeToUnixTime(&later, &unixTime), KEL_OK);
  EXPECT_EQ(unixTime, 0xFFFFFFFFu);
  const Kel_DateTime tooLate = make({2200, 1, 1, 0, 0, 0, 0});
  // 2200 is past the unsigned 32-bit range, so the conversion is refused and the output is zeroed
  // from 5.
  unixTime = 5;
  EXPECT_EQ(Kel_Utils_DateTimeToUnixTime(&tooLate, &unixTime), KEL_E_TOO_BIG);
  EXPECT_EQ(unixTime, 0u);
  // A date before 1970 is accepted and reported as Unix time 0.
  const Kel_DateTime before1970 = make({1969, 12, 31, 0, 0, 0, 0});
  ASSERT_EQ(Kel_Utils_DateTimeToUnixTime(&before1970, &unixTime), KEL_OK);
  EXPECT_EQ(unixTime, 0u);
}

TEST(DateTime, MonthArithmeticCutsTheDay) {
  struct Case {
    int16_t months;
    Fields expected;
  };
  // Starts on 31 January so that every target month shorter than 31 days shows the day being cut.
  const Fields start{2024, 1, 31, 10, 20, 30, 400};
  // +1 gives 29 February in leap 2024, +13 gives 28 February 2025, +3 gives 30 April, and -25
  // gives December 2021. 0 leaves the record unchanged.
  for (const Case& c : {Case{1, {2024, 2, 29, 10, 20, 30, 400}}, Case{-1, {2023, 12, 31, 10, 20, 30, 400}},
                        Case{13, {2025, 2, 28, 10, 20, 30, 400}}, Case{0, start},
                        Case{-25, {2021, 12, 31, 10, 20, 30, 400}}, Case{3, {2024, 4, 30, 10, 20, 30, 400}}}) {
    Kel_DateTime record = make(start);
    ASSERT_EQ(Kel_Utils_AddMonths(&record, c.months), KEL_OK) << c.months;
    EXPECT_EQ(decode(record), c.expected) << c.months;
  }
  Kel_DateTime edge = make({9999, 12, 1, 0, 0, 0, 0});
  const int64_t seconds = edge.Seconds;
  // December 9999 plus one month would leave the year range; the call is refused, and the seconds
  // are kept.
  EXPECT_EQ(Kel_Utils_AddMonths(&edge, 1), KEL_E_TOO_BIG);
  EXPECT_EQ(edge.Seconds, seconds);

  uint8_t days = 9;
  EXPECT_EQ(Kel_Utils_GetMonthDays(2024, 2, &days), KEL_OK);
  EXPECT_EQ(days, 29);
  // 2100 is divisible by 100 but not by 400, so it is not a leap year.
  EXPECT_EQ(Kel_Utils_GetMonthDays(2100, 2, &days), KEL_OK);
  EXPECT_EQ(days, 28);
  // 1600 is below the accepted range; the count is refused and zeroed from 9.
  EXPECT_EQ(Kel_Utils_GetMonthDays(1600, 2, &days), KEL_E_TOO_BIG);
  EXPECT_EQ(days, 0);
  EXPECT_EQ(Kel_Utils_GetMonthDays(2024, 13, &days), KEL_E_TOO_BIG);

  // Days are numbered Monday 1 to Sunday 7: 2024-03-05 is a Tuesday, 2024-01-01 a Monday and
  // 2026-12-13 a Sunday.
  EXPECT_EQ(Kel_Utils_GetDayOfWeek(2024, 3, 5), 2);
  EXPECT_EQ(Kel_Utils_GetDayOfWeek(2024, 1, 1), 1);
  EXPECT_EQ(Kel_Utils_GetDayOfWeek(2026, 12, 13), 7);
  EXPECT_EQ(Kel_Utils_GetDayOfWeek(2000, 2, 29), 2);

  Kel_DateTime changed = make({2024, 3, 5, 1, 2, 3, 4});
  // Only the millisecond field changes; 1000 is out of range and refused.
  ASSERT_EQ(Kel_Utils_ChangeDateTimeMilliseconds(&changed, 999), KEL_OK);
  EXPECT_EQ(decode(changed), (Fields{2024, 3, 5, 1, 2, 3, 999}));
  EXPECT_EQ(Kel_Utils_ChangeDateTimeMilliseconds(&changed, 1000), KEL_E_INVALID_ARG);
}

TEST(DateTime, EqualityComparesDecodedFields) {
  const Kel_DateTime empty{};
  const Kel_DateTime a = make({2024, 3, 5, 1, 2, 3, 4});
  const Kel_DateTime b = make({2024, 3, 5, 1, 2, 3, 5});
  uint32_t equal = 9;
  // Two empty records compare equal, and an empty record differs from any real one.
  ASSERT_EQ(Kel_Utils_IsEqualDateTime(&empty, &empty, &equal), KEL_OK);
  EXPECT_EQ(equal, 1u);
  ASSERT_EQ(Kel_Utils_IsEqualDateTime(&empty, &a, &equal), KEL_OK);
  EXPECT_EQ(equal, 0u);
  // Records one millisecond apart are unequal, so the comparison includes milliseconds.
  ASSERT_EQ(Kel_Utils_IsEqualDateTime(&a, &b, &equal), KEL_OK);
  EXPECT_EQ(equal, 0u);
  ASSERT_EQ(Kel_Utils_IsEqualDateTime(&a, &a, &equal), KEL_OK);
  EXPECT_EQ(equal, 1u);
  EXPECT_EQ(Kel_Utils_IsEqualDateTime(nullptr, &a, &equal), KEL_E_INVALID_ARG);
}

TEST(DateTime, IsoTexts) {
  // 25 bytes hold the 24-character ISO text plus its terminator; 24 bytes are refused.
  char buffer[25];
  const Kel_DateTime record = make({2024, 3, 5, 14, 7, 9, 250});
  ASSERT_EQ(Kel_Utils_DateTimeToISOTime(&record, buffer, sizeof(buffer)), KEL_OK);
  EXPECT_STREQ(buffer, "2024-03-05T14:07:09.250Z");
  EXPECT_EQ(Kel_Utils_DateTimeToISOTime(&record, buffer, 24), KEL_E_INVALID_ARG);

  struct Case {
    const char* text;
    uint32_t expected;
    Fields fields;
  };
  // The milliseconds part is optional, but a date without a time is refused as an argument error.
  // Fields that parse but fall out of range give KEL_E_TOO_BIG instead.
  const Case cases[] = {
      {"2024-03-05T14:07:09.250Z", KEL_OK, {2024, 3, 5, 14, 7, 9, 250}},
      {"2024-03-05T14:07:09Z", KEL_OK, {2024, 3, 5, 14, 7, 9, 0}},
      {"2024-03-05", KEL_E_INVALID_ARG, {}},
      {"garbage", KEL_E_INVALID_ARG, {}},
      {"2024-13-05T14:07:09Z", KEL_E_TOO_BIG, {}},
      // A field that only fits after narrowing to 8 bits must still be refused.
      {"2024-259-05T14:07:09Z", KEL_E_TOO_BIG, {}},
      {"2024-03-05T14:07:09.99999999999Z", KEL_E_TOO_BIG, {}},
  };
  for (const Case& c : cases) {
    // Starts at {1, 1} so a refused parse is seen to clear the record to empty.
    Kel_DateTime parsed{1, 1};
    EXPECT_EQ(Kel_Utils_ISOTimeToDateTime(c.text, &parsed), c.expected) << c.text;
    if (c.expected == KEL_OK) {
      EXPECT_EQ(decode(parsed), c.fields) << c.text;
    } else {
      EXPECT_EQ(Kel_Utils_IsEmptyDate(&parsed), 1u) << c.text;
    }
  }
}

using Bytes = std::vector<uint8_t>;

TEST(PackedDateTime, EightAndSixByteForms) {
  const Kel_DateTime record = make({2024, 3, 5, 14, 7, 9, 250});
  struct Case {
    uint32_t order;
    Bytes bytes;
  };
  // The first six bytes are the same for both byte-order flags. Only the two millisecond bytes
  // swap order between flag 1 and flag 0.
  for (const Case& c : {Case{1, {0x18, 0x03, 0x05, 0x0E, 0x07, 0x09, 0x00, 0xFA}},
                        Case{0, {0x18, 0x03, 0x05, 0x0E, 0x07, 0x09, 0xFA, 0x00}}}) {
    uint8_t buffer[10];
    // 0xEE marks the bytes around the packed value, and writing starts at offset 1, so any write
    // outside bytes 1..8 would show.
    std::memset(buffer, 0xEE, sizeof(buffer));
    Kel_Memory_Context context;
    Kel_Memory_CreateContext(&context, buffer, sizeof(buffer));
    uint32_t offset = 1;
    ASSERT_EQ(Kel_Memory_DateTimeToData(&record, &context, &offset, c.order), KEL_OK);
    EXPECT_EQ(offset, 9u);
    EXPECT_EQ(Bytes(buffer + 1, buffer + 9), c.bytes);
    EXPECT_EQ(buffer[0], 0xEE);
    EXPECT_EQ(buffer[9], 0xEE);
    Kel_DateTime back{};
    offset = 1;
    ASSERT_EQ(Kel_Memory_DataToDateTime(&context, &offset, c.order, &back), KEL_OK);
    EXPECT_EQ(decode(back), decode(record));
  }
  // The six-byte form drops the milliseconds; the seventh byte checks that nothing more is
  // written.
  uint8_t six[7];
  std::memset(six, 0xEE, sizeof(six));
  ASSERT_EQ(Kel_Utils_DateTimeToMemoryDateTime2(&record, six), KEL_OK);
  EXPECT_EQ(Bytes(six, six + 7), (Bytes{0x18, 0x03, 0x05, 0x0E, 0x07, 0x09, 0xEE}));
  Kel_DateTime back{};
  ASSERT_EQ(Kel_Utils_MemoryDateTime2ToDateTime(six, &back), KEL_OK);
  EXPECT_EQ(decode(back), (Fields{2024, 3, 5, 14, 7, 9, 0}));

  uint8_t eight[8];
  // The eight-byte form without a context gives the same bytes as byte-order flag 1.
  ASSERT_EQ(Kel_Utils_DateTimeToMemoryDateTime(&record, eight), KEL_OK);
  EXPECT_EQ(Bytes(eight, eight + 8), (Bytes{0x18, 0x03, 0x05, 0x0E, 0x07, 0x09, 0x00, 0xFA}));
  ASSERT_EQ(Kel_Utils_MemoryDateTimeToDateTime(eight, &back), KEL_OK);
  EXPECT_EQ(decode(back), decode(record));
}

TEST(PackedDateTime, NoDatePatternAndRefusals) {
  // Years outside 2000..2255 and the empty record pack as eight zero bytes.
  for (const Kel_DateTime& record : {make({1999, 12, 31, 23, 59, 59, 999}), make({2256, 1, 1, 0, 0, 0, 1}),
                                     Kel_DateTime{}}) {
    uint8_t bytes[8];
    std::memset(bytes, 0xEE, sizeof(bytes));
    ASSERT_EQ(Kel_Utils_DateTimeToMemoryDateTime(&record, bytes), KEL_OK);
    EXPECT_EQ(Bytes(bytes, bytes + 8), Bytes(8, 0));
  }
  uint8_t zeros[8] = {};
  Kel_DateTime record{5, 5};
  ASSERT_EQ(Kel_Utils_MemoryDateTimeToDateTime(zeros, &record), KEL_OK);
  EXPECT_EQ(Kel_Utils_IsEmptyDate(&record), 1u);

  // These bytes are not all zero, so they are not the no-date pattern. Their fields fail the range
  // checks, so the read is refused, the record is cleared and the offset stays.
  uint8_t badMonth[8] = {0, 0, 0, 0x0C, 0, 0, 0, 0};
  Kel_Memory_Context context;
  Kel_Memory_CreateContext(&context, badMonth, 8);
  uint32_t offset = 0;
  record = Kel_DateTime{5, 5};
  EXPECT_EQ(Kel_Memory_DataToDateTime(&context, &offset, 1, &record), KEL_E_TOO_BIG);
  EXPECT_EQ(Kel_Utils_IsEmptyDate(&record), 1u);
  EXPECT_EQ(offset, 0u);

  // Seven bytes of room: nothing is read or written and the offset stays.
  uint8_t seven[8];
  std::memset(seven, 0xEE, sizeof(seven));
  Kel_Memory_CreateContext(&context, seven, 7);
  const Kel_DateTime date = make({2024, 3, 5, 14, 7, 9, 250});
  EXPECT_EQ(Kel_Memory_DateTimeToData(&date, &context, &offset, 1), KEL_E_NO_MEMORY);
  EXPECT_EQ(Bytes(seven, seven + 8), Bytes(8, 0xEE));
  EXPECT_EQ(Kel_Memory_DataToDateTime(&context, &offset, 1, &record), KEL_E_NO_MEMORY);
  EXPECT_EQ(offset, 0u);
  // The six-byte form fits in seven bytes, so it succeeds once. A second write would need 12 bytes
  // and is refused without moving the offset or touching byte 6.
  EXPECT_EQ(Kel_Memory_DateTimeToData2(&date, &context, &offset), KEL_OK);
  EXPECT_EQ(offset, 6u);
  EXPECT_EQ(seven[6], 0xEE);
  EXPECT_EQ(Kel_Memory_DateTimeToData2(&date, &context, &offset), KEL_E_NO_MEMORY);
  EXPECT_EQ(offset, 6u);
  EXPECT_EQ(Kel_Utils_MemoryDateTimeToDateTime(nullptr, &record), KEL_E_INVALID_ARG);
}

TEST(IntervalTimer, StoppedStopwatchAndOneSecondInterval) {
  // The stopwatch below reads the virtual clock, so advancing it replaces real waiting.
  kel::foundation::ScopedVirtualClock clock;
  Kel_P_Stopwatch stopwatch{};
  uint32_t fired = 9;
  // With 0 as the third argument, the timer never fires and the stopwatch stays stopped, however
  // much time passes.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Kel_Utils_IsTimer(&stopwatch, 1000, 0, 1, &fired), KEL_OK);
    EXPECT_EQ(fired, 0u);
    clock.clock().advanceMs(5000);
  }
  // With 1 as the third argument, the first call starts the stopwatch and reports it as fired.
  ASSERT_EQ(Kel_Utils_IsTimer(&stopwatch, 1000, 1, 1, &fired), KEL_OK);
  EXPECT_EQ(fired, 1u);
  EXPECT_EQ(stopwatch.Running, 1u);
  // 999 ms into a 1000 ms interval is not enough; the next millisecond fires it.
  clock.clock().advanceMs(999);
  ASSERT_EQ(Kel_Utils_IsTimer(&stopwatch, 1000, 1, 1, &fired), KEL_OK);
  EXPECT_EQ(fired, 0u);
  clock.clock().advanceMs(1);
  // With 0 as the fourth argument, the timer fires and the stopwatch stops instead of starting the
  // next interval.
  ASSERT_EQ(Kel_Utils_IsTimer(&stopwatch, 1000, 1, 0, &fired), KEL_OK);
  EXPECT_EQ(fired, 1u);
  EXPECT_EQ(stopwatch.Running, 0u) << "without restart the stopwatch is reset";
  EXPECT_EQ(Kel_Utils_IsTimer(nullptr, 1000, 1, 1, &fired), KEL_E_INVALID_ARG);
}

TEST(PollingSlots, FireOnceWhenNowEntersALaterSlot) {
  Kel_DateTime next{};
  uint32_t fired = 9;
  struct Step {
    Fields now;
    uint32_t fired;
    Fields next;
  };
  // Slots are 900 seconds (15 minutes), counted from the start of the year. At 10:07, next is set
  // to the 10:00 slot without firing. At 10:15, now enters the next slot, so it fires and next
  // moves to 10:15. At 11:02, it skips ahead, fires once and lands on 11:00.
  const Step steps[] = {
      {{2026, 5, 4, 10, 7, 0, 0}, 0, {2026, 5, 4, 10, 0, 0, 0}},
      {{2026, 5, 4, 10, 14, 59, 0}, 0, {2026, 5, 4, 10, 0, 0, 0}},
      {{2026, 5, 4, 10, 15, 0, 0}, 1, {2026, 5, 4, 10, 15, 0, 0}},
      {{2026, 5, 4, 10, 15, 30, 0}, 0, {2026, 5, 4, 10, 15, 0, 0}},
      {{2026, 5, 4, 11, 2, 0, 0}, 1, {2026, 5, 4, 11, 0, 0, 0}},
  };
  for (const Step& step : steps) {
    const Kel_DateTime now = make(step.now);
    ASSERT_EQ(Kel_Utils_IsPollingTime(900, 0, &now, &next, &fired), KEL_OK);
    EXPECT_EQ(fired, step.fired) << step.now;
    EXPECT_EQ(decode(next), step.next) << step.now;
  }
  // The first call fires only when now falls exactly on a slot instant; an offset moves the slots.
  Kel_DateTime fresh{};
  const Kel_DateTime onSlot = make({2026, 5, 4, 10, 5, 0, 0});
  // A 300-second offset moves the slots to :05, :20, :35 and :50. So 10:05:00 is exactly on a
  // slot, and the first call fires.
  ASSERT_EQ(Kel_Utils_IsPollingTime(900, 300, &onSlot, &fresh, &fired), KEL_OK);
  EXPECT_EQ(fired, 1u);
  EXPECT_EQ(decode(fresh), (Fields{2026, 5, 4, 10, 5, 0, 0}));
  // A new year: the slot numbers start again from 1 January.
  const Kel_DateTime newYear = make({2027, 1, 1, 0, 20, 0, 0});
  ASSERT_EQ(Kel_Utils_IsPollingTime(900, 300, &newYear, &fresh, &fired), KEL_OK);
  EXPECT_EQ(fired, 1u);
  EXPECT_EQ(decode(fresh), (Fields{2027, 1, 1, 0, 20, 0, 0}));

  Kel_DateTime untouched = make({2026, 1, 1, 0, 0, 0, 0});
  const Kel_DateTime empty{};
  // A zero interval never fires. An empty current time returns OK and leaves next as it was.
  ASSERT_EQ(Kel_Utils_IsPollingTime(0, 0, &onSlot, &untouched, &fired), KEL_OK);
  EXPECT_EQ(fired, 0u);
  ASSERT_EQ(Kel_Utils_IsPollingTime(900, 0, &empty, &untouched, &fired), KEL_OK);
  EXPECT_EQ(decode(untouched), (Fields{2026, 1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(Kel_Utils_IsPollingTime(900, 0, nullptr, &untouched, &fired), KEL_E_INVALID_ARG);
}

}  // namespace
