// The kelmora tool's text forms, tested on its own sources: ISO 8601 times with this computer's UTC
// offset at the meter's wall-clock time, clock differences in words, fixed decimals, and the tariff
// schedule's text form that tariff --export writes and tariff-write reads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "output.h"
#include "schedule_file.h"
#include "value_names.h"

namespace {

using namespace kel::tools;

// Sets TZ for one test and restores it.
class TimeZone {
 public:
  // Checks the kelmora tool's text-forming functions directly, without running the program.
  // TimeZone sets TZ for one scope, so that the local-offset lookups inside isoTime see a chosen
  // zone. wallClock builds the seconds those functions take from calendar fields read as UTC, so a
  // test can name the meter's wall-clock time directly. The schedule test parses a text, formats
  // it back with a header, parses that again, and compares the two structures byte for byte.
  explicit TimeZone(const char* zone) {
    // The comma expression saves the old value and records that one existed, so the destructor can
    // tell whether to restore TZ or unset it.
    if (const char* old = std::getenv("TZ")) previous_ = old, hadPrevious_ = true;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TimeZone() {
    if (hadPrevious_) {
      setenv("TZ", previous_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // tzset after each change makes the C library reread TZ; without it, later conversions could
    // keep using the old zone.
    tzset();
  }

 private:
  std::string previous_;
  bool hadPrevious_ = false;
};

// timegm reads the fields as UTC with no daylight-saving lookup, so 2026-03-09 00:30 becomes the
// seconds whose UTC fields are exactly those.
int64_t wallClock(int year, int month, int day, int hour, int minute) {
  tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  return timegm(&fields);
}

TEST(KelmoraFormat, IsoTimesCarryTheOffsetOfTheirOwnDate) {
  {
    TimeZone utc("UTC0");
    EXPECT_EQ(isoTime(wallClock(2026, 3, 9, 0, 30)), "2026-03-09T00:30:00+00:00");
  }
  {
    // Central Europe: +01:00 in winter, +02:00 in summer; the offset follows the record's own date.
    TimeZone berlin("CET-1CEST,M3.5.0,M10.5.0/3");
    // The same zone on two dates gives two offsets, while the clock fields stay as given: 12:00
    // stays 12:00 in July with +02:00.
    EXPECT_EQ(isoTime(wallClock(2026, 1, 14, 23, 30)), "2026-01-14T23:30:00+01:00");
    EXPECT_EQ(isoTime(wallClock(2026, 7, 1, 12, 0)), "2026-07-01T12:00:00+02:00");
    EXPECT_EQ(tableTime(wallClock(2026, 7, 1, 12, 0)), "2026-07-01 12:00:00");
  }
  {
    TimeZone newfoundland("NST3:30");
    // NST3:30 is 3 h 30 min west of UTC, so the offset is written -03:30.
    EXPECT_EQ(isoTime(wallClock(2026, 1, 2, 3, 4)), "2026-01-02T03:04:00-03:30");
  }
}

TEST(KelmoraFormat, ClockDifferencesInWords) {
  EXPECT_EQ(clockDifference(0), "in step");
  // 133 s is 2 min 13 s; the sign chooses between behind and ahead.
  EXPECT_EQ(clockDifference(-133), "behind by 2 min 13 s");
  EXPECT_EQ(clockDifference(5), "ahead by 5 s");
  EXPECT_EQ(clockDifference(3600), "ahead by 1 h");
  // 86400 × 3 + 7200 + 61 = 266461 s; only the two largest units are shown, so the minute and
  // second are dropped.
  EXPECT_EQ(clockDifference(-(86400 * 3 + 7200 + 61)), "behind by 3 d 2 h");
  EXPECT_EQ(durationText(0), "0 s");
}

TEST(KelmoraFormat, NumbersHaveTheDecimalsOfTheirUnit) {
  EXPECT_EQ(fixedText(1234.5, decimalsOfUnit("Wh")), "1234.50");
  EXPECT_EQ(fixedText(0.1234, decimalsOfUnit("A")), "0.123");
  EXPECT_EQ(fixedText(230.126, decimalsOfUnit("V")), "230.13");
  // -0.001 rounds to zero at two decimals and is printed without a minus sign.
  EXPECT_EQ(fixedText(-0.001, decimalsOfUnit("W")), "0.00");
  // Not-a-number prints as "-" in text, and infinity prints as null in JSON.
  EXPECT_EQ(fixedText(0.0 / 0.0, 2), "-");
  EXPECT_EQ(jsonFixed(1.0 / 0.0, 2), "null");
  EXPECT_EQ(describeValueType(73).decimals, 2);
  EXPECT_EQ(describeValueType(163).decimals, 3);
  EXPECT_EQ(journalName(3), "power on/off");
  EXPECT_EQ(eventName(3, 2), "power off");
  // A code with no known name falls back to "event" and its number.
  EXPECT_EQ(eventName(4, 68), "event 68");
}

TEST(KelmoraFormat, ExportedScheduleParsesBackToTheSameSchedule) {
  const std::string source =
      "season 01-01 1\n"
      "season 04-01 2\n"
      "week 1 1 1 1 1 1 2 2\n"
      "week 2 3 3 3 3 3 2 2\n"
      "day 1 00:00 2 07:00 1 23:00 2\n"
      "day 2 00:00 2\n"
      "day 3 00:00 3 08:30 4 20:00 3\n"
      "special 05-09 3\n"
      "special 12-31 2\n";
  Kel_EnergyShared_ScheduleParams first{};
  std::string why;
  unsigned line = 0;
  ASSERT_TRUE(parseScheduleText(source, first, why, line)) << line << ": " << why;
  // Each line of the note becomes a comment line prefixed with "# " at the top of the export.
  const std::string exported = formatScheduleText(first, "read from meter 5\nsecond line");
  EXPECT_EQ(exported.rfind("# read from meter 5\n# second line\n", 0), 0u) << exported;
  Kel_EnergyShared_ScheduleParams second{};
  ASSERT_TRUE(parseScheduleText(exported, second, why, line)) << line << ": " << why << "\n" << exported;
  // The whole structure is compared byte for byte, so every field the parser fills must come back
  // identical after export.
  EXPECT_EQ(std::memcmp(&first, &second, sizeof first), 0) << exported;
}

}  // namespace
