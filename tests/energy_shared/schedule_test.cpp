// Shared tariff schedule: layout, flat byte form, building from switch points, compaction, lookups and
// validation.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "kelmora/energy_schedule.h"
#include "kelmora/foundation.h"

namespace {

// Schedule records are byte-packed. A season takes 3 bytes and a week 8, being a WeekId plus seven
// DayIds from offset 1. A switch point takes 4 bytes with ScheduleValue last, and a special day
// takes 3.
static_assert(sizeof(Kel_EnergyShared_ScheduleSeason) == 3);
static_assert(sizeof(Kel_EnergyShared_ScheduleWeek) == 8);
static_assert(offsetof(Kel_EnergyShared_ScheduleWeek, DayIds) == 1);
static_assert(sizeof(Kel_EnergyShared_ScheduleDay) == 4);
static_assert(offsetof(Kel_EnergyShared_ScheduleDay, ScheduleValue) == 3);
static_assert(sizeof(Kel_EnergyShared_ScheduleSpecialDay) == 3);
// These offsets fix the capacities: Seasons fill 0..35 (12 × 3), Weeks 37..132 (12 × 8), Days
// 134..469 (84 × 4) and SpecialDays 471..560 (30 × 3). Each count byte follows its array, for a
// total of 562 bytes with no padding.
static_assert(offsetof(Kel_EnergyShared_ScheduleParams, SeasonsCount) == 36);
static_assert(offsetof(Kel_EnergyShared_ScheduleParams, Weeks) == 37);
static_assert(offsetof(Kel_EnergyShared_ScheduleParams, WeeksCount) == 133);
static_assert(offsetof(Kel_EnergyShared_ScheduleParams, Days) == 134);
static_assert(offsetof(Kel_EnergyShared_ScheduleParams, DaysCount) == 470);
static_assert(offsetof(Kel_EnergyShared_ScheduleParams, SpecialDays) == 471);
static_assert(offsetof(Kel_EnergyShared_ScheduleParams, SpecialDaysCount) == 561);
static_assert(sizeof(Kel_EnergyShared_ScheduleParams) == 562);

using Schedule = Kel_EnergyShared_ScheduleParams;

// Two seasons, two weeks, three switch points on two day profiles, one special day.
Schedule sample() {
  // Season 1 starts 1/1 on week 1, and season 2 starts 6/15 on week 2. Week 1 uses profile 1 for
  // its first five weekdays and profile 2 for the last two. Profile 1 switches to value 1 at 0:00
  // and to 2 at 7:30, while profile 2 holds 3 all day. The special day 1/7 uses profile 2.
  Schedule s{};
  s.Seasons[0] = {1, 1, 1};
  s.Seasons[1] = {6, 15, 2};
  s.SeasonsCount = 2;
  s.Weeks[0] = {1, {1, 1, 1, 1, 1, 2, 2}};
  s.Weeks[1] = {2, {2, 2, 2, 2, 2, 2, 2}};
  s.WeeksCount = 2;
  s.Days[0] = {1, 0, 0, 1};
  s.Days[1] = {1, 7, 30, 2};
  s.Days[2] = {2, 0, 0, 3};
  s.DaysCount = 3;
  s.SpecialDays[0] = {1, 7, 2};
  s.SpecialDaysCount = 1;
  return s;
}

std::vector<uint8_t> toBytes(const Schedule& s) {
  // 1024 bytes exceeds the largest flat form of 562 bytes. The writer advances offset past what it
  // wrote, and the vector is cut back to exactly that length.
  std::vector<uint8_t> buffer(1024);
  Kel_Memory_Context ctx{};
  ctx.size = static_cast<int32_t>(buffer.size());
  ctx.data = buffer.data();
  uint32_t offset = 0;
  EXPECT_EQ(Kel_EnergyShared_Schedule_ScheduleParamsToData(&s, &ctx, &offset), KEL_OK);
  buffer.resize(offset);
  return buffer;
}

// The input is taken by value so callers can pass brace lists. The reader's final offset is
// reported through consumed so tests can check how much was read.
uint32_t fromBytes(std::vector<uint8_t> bytes, Schedule& s, uint32_t* consumed = nullptr) {
  // A heap buffer of exactly the input's size, so any read past it is caught by the address sanitizer.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() + (bytes.empty() ? 1 : 0)]);
  // Empty input still allocates one byte so the data pointer is not null, while size stays 0 and
  // the copy is skipped.
  if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
  Kel_Memory_Context ctx{};
  ctx.size = static_cast<int32_t>(bytes.size());
  ctx.data = exact.get();
  uint32_t offset = 0;
  const uint32_t rc = Kel_EnergyShared_Schedule_DataToScheduleParams(&ctx, &offset, &s);
  if (consumed != nullptr) *consumed = offset;
  return rc;
}

// The record has no padding bytes (see the offsets above), so a byte comparison matches a
// field-by-field comparison, and Schedule{} is all zeros.
bool equal(const Schedule& a, const Schedule& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

uint8_t valueAt(const Schedule& s, uint8_t month, uint8_t day, uint8_t weekday, uint8_t hour, uint8_t minute) {
  const Kel_EnergyShared_ScheduleDay* point = nullptr;
  EXPECT_EQ(Kel_EnergyShared_Schedule_GetValue(&s, month, day, weekday, hour, minute, &point), KEL_OK);
  // A lookup that finds no switch point reads as 0. Validation refuses a stored value of 0, so 0
  // here means no point.
  return point == nullptr ? 0 : point->ScheduleValue;
}

// ---- flat byte form ----

TEST(ScheduleBytes, EmptyScheduleIsFourZeroBytes) {
  const Schedule empty{};
  // Each of the four sections writes only its count byte when empty: 0 seasons, 0 weeks, 0 points
  // and 0 special days.
  EXPECT_EQ(toBytes(empty), (std::vector<uint8_t>{0, 0, 0, 0}));
  Schedule back = sample();
  // The destination starts out as sample(). Equality with an empty schedule therefore shows that
  // the reader clears the whole record, not just the counts.
  ASSERT_EQ(fromBytes({0, 0, 0, 0}, back), KEL_OK);
  EXPECT_TRUE(equal(back, empty));
}

TEST(ScheduleBytes, LayoutAndRoundTrip) {
  const Schedule s = sample();
  const std::vector<uint8_t> bytes = toBytes(s);
  const std::vector<uint8_t> expected = {
      2, 1, 1, 1, 6, 15, 2,                                   // seasons
      2, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,     // weeks
      3, 1, 0, 0, 1, 1, 7, 30, 2, 2, 0, 0, 3,                // switch points
      1, 1, 7, 2};                                           // special days
  EXPECT_EQ(bytes, expected);
  // Each section is a count byte followed by its records in their in-memory byte order: 4 + 6 + 16
  // + 12 + 3 = 41 bytes.
  EXPECT_EQ(bytes.size(), 4u + 3 * 2 + 8 * 2 + 4 * 3 + 3 * 1);
  Schedule back{};
  uint32_t consumed = 0;
  ASSERT_EQ(fromBytes(bytes, back, &consumed), KEL_OK);
  EXPECT_EQ(consumed, bytes.size());
  EXPECT_TRUE(equal(back, s));
}

TEST(ScheduleBytes, FullScheduleRoundTrips) {
  Schedule s{};
  s.SeasonsCount = 12;
  s.WeeksCount = 12;
  s.DaysCount = 84;
  s.SpecialDaysCount = 30;
  auto* raw = reinterpret_cast<uint8_t*>(&s);
  for (size_t i = 0; i < sizeof s; ++i) {
    // Every byte except the four count bytes gets (i × 7 + 1) mod 256. Season 1's Month, for
    // example, becomes 22. The round trip succeeds anyway, so reading and writing check counts
    // only, never field ranges.
    if (i != 36 && i != 133 && i != 470 && i != 561) raw[i] = static_cast<uint8_t>(i * 7 + 1);
  }
  const std::vector<uint8_t> bytes = toBytes(s);
  EXPECT_EQ(bytes.size(), sizeof s);  // the flat form of a full schedule is the record's own size
  Schedule back{};
  ASSERT_EQ(fromBytes(bytes, back), KEL_OK);
  EXPECT_TRUE(equal(back, s));
}

// Every input ends right after its oversized count byte: 13 seasons or weeks against 12, 85 points
// against 84, and 31 or 255 special days against 30. The reader must therefore refuse at the count
// itself, before it would run out of bytes.
TEST(ScheduleBytes, CountsAboveCapacityAreRefused) {
  // Each input is a valid prefix followed by one count one above its array's capacity.
  const std::vector<std::vector<uint8_t>> inputs = {
      {13},
      {0, 13},
      {0, 0, 85},
      {0, 0, 0, 31},
      {0, 0, 0, 255},
  };
  for (const auto& input : inputs) {
    Schedule s = sample();
    EXPECT_EQ(fromBytes(input, s), KEL_E_TOO_BIG) << input.size();
    // On refusal the destination is left zeroed even though it started as sample().
    EXPECT_TRUE(equal(s, Schedule{}));
  }
  // A record whose count passes its array is not written either.
  for (int which = 0; which < 4; ++which) {
    Schedule s{};
    uint8_t* counts[] = {&s.SeasonsCount, &s.WeeksCount, &s.DaysCount, &s.SpecialDaysCount};
    const uint8_t above[] = {13, 13, 85, 31};
    *counts[which] = above[which];
    // 1024 bytes is ample, so the refusal comes from the count, not from a lack of space.
    uint8_t buffer[1024];
    Kel_Memory_Context ctx{};
    ctx.size = sizeof buffer;
    ctx.data = buffer;
    uint32_t offset = 0;
    EXPECT_EQ(Kel_EnergyShared_Schedule_ScheduleParamsToData(&s, &ctx, &offset), KEL_E_TOO_BIG) << which;
  }
}

TEST(ScheduleBytes, TruncatedInputFailsAtEveryLength) {
  const std::vector<uint8_t> bytes = toBytes(sample());
  // Every proper prefix of the 41 bytes fails, including the empty input and cuts that fall right
  // after a count byte.
  for (size_t length = 0; length < bytes.size(); ++length) {
    Schedule s = sample();
    const uint32_t rc = fromBytes(std::vector<uint8_t>(bytes.begin(), bytes.begin() + length), s);
    EXPECT_TRUE(KEL_FAILED(rc)) << length;
    EXPECT_TRUE(equal(s, Schedule{})) << length;  // no half-read schedule is left behind
  }
}

TEST(ScheduleBytes, WriterStopsAtTheEndOfAFixedBuffer) {
  const Schedule s = sample();
  const size_t need = toBytes(s).size();
  // One byte short of the full form. The writer must report failure and must not move offset past
  // the buffer's end.
  std::vector<uint8_t> buffer(need - 1);
  Kel_Memory_Context ctx{};
  ctx.size = static_cast<int32_t>(buffer.size());
  ctx.data = buffer.data();
  uint32_t offset = 0;
  EXPECT_TRUE(KEL_FAILED(Kel_EnergyShared_Schedule_ScheduleParamsToData(&s, &ctx, &offset)));
  EXPECT_LE(offset, buffer.size());

  // Each pointer argument is checked for null separately.
  EXPECT_EQ(Kel_EnergyShared_Schedule_ScheduleParamsToData(nullptr, &ctx, &offset), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_EnergyShared_Schedule_ScheduleParamsToData(&s, nullptr, &offset), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_EnergyShared_Schedule_ScheduleParamsToData(&s, &ctx, nullptr), KEL_E_INVALID_ARG);
}

// ---- building ----

TEST(ScheduleBuild, AddValueCreatesSeasonWeekAndDayProfile) {
  Schedule s{};
  // The arguments are month, weekday, hour, minute, value and schedule. March, weekday 2, 7:00
  // creates a season starting 3/1 on week 1. In that week only weekday 2 names profile 1; the
  // other days stay 0, meaning no profile.
  ASSERT_EQ(Kel_EnergyShared_Schedule_AddValue(3, 2, 7, 0, 2, &s), KEL_OK);
  ASSERT_EQ(s.SeasonsCount, 1);
  EXPECT_EQ(s.Seasons[0].Month, 3);
  EXPECT_EQ(s.Seasons[0].Day, 1);
  EXPECT_EQ(s.Seasons[0].WeekId, 1);
  ASSERT_EQ(s.WeeksCount, 1);
  const uint8_t weekDays[7] = {0, 0, 1, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(s.Weeks[0].DayIds, weekDays, 7), 0);
  ASSERT_EQ(s.DaysCount, 1);
  EXPECT_EQ(s.Days[0].DayId, 1);
  EXPECT_EQ(s.Days[0].ScheduleValue, 2);

  // The same point again overwrites its value; another weekday gets a new profile; another month a
  // new season with a new week.
  ASSERT_EQ(Kel_EnergyShared_Schedule_AddValue(3, 2, 7, 0, 4, &s), KEL_OK);
  EXPECT_EQ(s.DaysCount, 1);
  EXPECT_EQ(s.Days[0].ScheduleValue, 4);
  // A different weekday in the same week gets its own new profile, 2, rather than sharing profile
  // 1.
  ASSERT_EQ(Kel_EnergyShared_Schedule_AddValue(3, 6, 7, 0, 4, &s), KEL_OK);
  EXPECT_EQ(s.Weeks[0].DayIds[6], 2);
  // January is appended as Seasons[1] with week 2 and profile 3. The arrays are not kept sorted
  // while building.
  ASSERT_EQ(Kel_EnergyShared_Schedule_AddValue(1, 0, 0, 0, 1, &s), KEL_OK);
  ASSERT_EQ(s.SeasonsCount, 2);
  EXPECT_EQ(s.Seasons[1].Month, 1);
  EXPECT_EQ(s.Seasons[1].WeekId, 2);
  EXPECT_EQ(s.Weeks[1].DayIds[0], 3);
  // Adding to March again after January still finds March's season.
  ASSERT_EQ(Kel_EnergyShared_Schedule_AddValue(3, 2, 8, 0, 1, &s), KEL_OK);
  EXPECT_EQ(s.SeasonsCount, 2);
  EXPECT_EQ(s.DaysCount, 4);
}

TEST(ScheduleBuild, ArgumentRanges) {
  Schedule s{};
  struct Case {
    uint8_t month, weekdayOrDay, hour, minute;
  } valueCases[] = {{0, 0, 0, 0}, {13, 0, 0, 0}, {1, 7, 0, 0}, {1, 0, 24, 0}, {1, 0, 0, 60}};
  for (const Case& c : valueCases) {
    EXPECT_EQ(Kel_EnergyShared_Schedule_AddValue(c.month, c.weekdayOrDay, c.hour, c.minute, 1, &s), KEL_E_INVALID_ARG);
  }
  // AddSpecialValue takes a day of the month, 1..31, in place of the weekday.
  const Case specialCases[] = {{0, 1, 0, 0}, {13, 1, 0, 0}, {1, 0, 0, 0}, {1, 32, 0, 0}, {1, 1, 24, 0}, {1, 1, 0, 60}};
  for (const Case& c : specialCases) {
    EXPECT_EQ(Kel_EnergyShared_Schedule_AddSpecialValue(c.month, c.weekdayOrDay, c.hour, c.minute, 1, &s),
              KEL_E_INVALID_ARG);
  }
  // None of the refused calls changed the schedule.
  EXPECT_TRUE(equal(s, Schedule{}));
  EXPECT_EQ(Kel_EnergyShared_Schedule_AddValue(1, 0, 0, 0, 1, nullptr), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_EnergyShared_Schedule_AddSpecialValue(1, 1, 0, 0, 1, nullptr), KEL_E_INVALID_ARG);
}

TEST(ScheduleBuild, FullArraysAreRefused) {
  Schedule s{};
  // Twelve months at weekday 0, 0:00 make 12 seasons and 12 profiles. Minutes 1..59 on January's
  // profile then add 59 points, so the 84 cap is never reached in that loop.
  for (uint8_t month = 1; month <= 12; ++month) ASSERT_EQ(Kel_EnergyShared_Schedule_AddValue(month, 0, 0, 0, 1, &s), KEL_OK);
  for (uint8_t minute = 1; minute < 60 && s.DaysCount < 84; ++minute) {
    ASSERT_EQ(Kel_EnergyShared_Schedule_AddValue(1, 0, 0, minute, 1, &s), KEL_OK);
  }
  ASSERT_EQ(s.DaysCount, 71);  // 12 + 59
  // Hours 1..13 add the last 13 points, bringing the total to 71 + 13 = 84, the Days capacity.
  for (uint8_t hour = 1; s.DaysCount < 84; ++hour) ASSERT_EQ(Kel_EnergyShared_Schedule_AddValue(1, 0, hour, 0, 1, &s), KEL_OK);
  const Schedule before = s;
  // An 85th point is refused and leaves the schedule byte-for-byte unchanged.
  EXPECT_EQ(Kel_EnergyShared_Schedule_AddValue(1, 0, 23, 59, 1, &s), KEL_E_TOO_BIG);
  EXPECT_TRUE(equal(before, s));
  // Overwriting an existing point still works in a full schedule.
  EXPECT_EQ(Kel_EnergyShared_Schedule_AddValue(1, 0, 0, 0, 3, &s), KEL_OK);
  // A new special day needs a new profile and there is no room for one, so the special-day list
  // stays empty.
  EXPECT_EQ(Kel_EnergyShared_Schedule_AddSpecialValue(5, 5, 0, 0, 1, &s), KEL_E_TOO_BIG);
  EXPECT_EQ(s.SpecialDaysCount, 0);
}

TEST(ScheduleBuild, ThirteenthSeasonIsRefused) {
  Schedule s{};
  // April already has a season, but it starts on the 15th. AddValue does not reuse it, so it would
  // need a 13th season.
  for (uint8_t month = 1; month <= 12; ++month) s.Seasons[month - 1] = {month, 15, 1};
  s.SeasonsCount = 12;
  const Schedule before = s;
  EXPECT_EQ(Kel_EnergyShared_Schedule_AddValue(4, 0, 0, 0, 1, &s), KEL_E_TOO_BIG);
  EXPECT_TRUE(equal(before, s));
}

TEST(ScheduleBuild, SpecialDaysLimit) {
  Schedule s{};
  for (uint8_t i = 0; i < 30; ++i) {
    // For i = 0..27 this gives January 1..28; i = 28 and 29 give February 1 and 2. Each special
    // day gets its own profile, so DaysCount also reaches 30.
    ASSERT_EQ(Kel_EnergyShared_Schedule_AddSpecialValue(1 + i / 28, 1 + i % 28, 0, 0, 1, &s), KEL_OK);
  }
  EXPECT_EQ(s.SpecialDaysCount, 30);
  EXPECT_EQ(s.DaysCount, 30);
  EXPECT_EQ(Kel_EnergyShared_Schedule_AddSpecialValue(12, 31, 0, 0, 1, &s), KEL_E_TOO_BIG);
  // The 31st special day is refused, and the profile it would have used is not kept.
  EXPECT_EQ(s.DaysCount, 30);  // no orphan day profile is left behind
  // Another point on an existing special day still goes in.
  ASSERT_EQ(Kel_EnergyShared_Schedule_AddSpecialValue(1, 1, 8, 0, 2, &s), KEL_OK);
  EXPECT_EQ(s.DaysCount, 31);
  EXPECT_EQ(s.Days[30].DayId, s.SpecialDays[0].DayId);
}

TEST(ScheduleBuild, WholeYearOfTwoRatesShrinksToOneProfile) {
  // Each month adds 7 weekdays × 2 points = 14. Shrinking after each month merges equal profiles
  // and equal weeks, then drops seasons that repeat the previous season's week. The whole year
  // collapses to one season starting 1/1.
  Schedule s{};
  for (uint8_t month = 1; month <= 12; ++month) {
    for (uint8_t weekday = 0; weekday < 7; ++weekday) {
      ASSERT_EQ(Kel_EnergyShared_Schedule_AddValue(month, weekday, 0, 0, 1, &s), KEL_OK);
      ASSERT_EQ(Kel_EnergyShared_Schedule_AddValue(month, weekday, 7, 0, 2, &s), KEL_OK);
    }
    // A year of separate profiles would pass 84 switch points, so compact after every month.
    ASSERT_EQ(Kel_EnergyShared_Schedule_Shrink(&s), KEL_OK);
  }
  ASSERT_EQ(s.SeasonsCount, 1);
  EXPECT_EQ(s.Seasons[0].Month, 1);
  EXPECT_EQ(s.Seasons[0].Day, 1);
  ASSERT_EQ(s.WeeksCount, 1);
  EXPECT_EQ(s.Weeks[0].WeekId, s.Seasons[0].WeekId);
  ASSERT_EQ(s.DaysCount, 2);
  EXPECT_EQ(s.Days[0].DayId, s.Days[1].DayId);
  for (uint8_t id : s.Weeks[0].DayIds) EXPECT_EQ(id, s.Days[0].DayId);

  // 6:59 falls before the 7:00 switch, so the lookup returns the 0:00 point, whose value is 1.
  EXPECT_EQ(valueAt(s, 6, 15, 3, 6, 59), 1);
  EXPECT_EQ(valueAt(s, 6, 15, 3, 7, 0), 2);
  EXPECT_EQ(valueAt(s, 12, 31, 6, 23, 59), 2);
  EXPECT_EQ(valueAt(s, 1, 1, 0, 0, 0), 1);
  const Kel_EnergyShared_ScheduleDay* point = nullptr;
  ASSERT_EQ(Kel_EnergyShared_Schedule_GetValue(&s, 6, 15, 3, 6, 59, &point), KEL_OK);
  ASSERT_NE(point, nullptr);
  EXPECT_EQ(point->Hour, 0);
  EXPECT_EQ(point->Minute, 0);
}

// ---- compaction ----

TEST(ScheduleShrink, SpecialDaysWithEqualProfilesShareOneDayId) {
  Schedule s{};
  // The arguments are month, day, hour, minute and value. Special days 5/9, 1/1 and 3/8 get
  // profiles 1, 2 and 3. Profiles 1 and 2 are equal, both a single 0:00 point with value 3, so 2
  // is folded into 1 and profile ids are not renumbered.
  ASSERT_EQ(Kel_EnergyShared_Schedule_AddSpecialValue(5, 9, 0, 0, 3, &s), KEL_OK);
  ASSERT_EQ(Kel_EnergyShared_Schedule_AddSpecialValue(1, 1, 0, 0, 3, &s), KEL_OK);
  ASSERT_EQ(Kel_EnergyShared_Schedule_AddSpecialValue(3, 8, 0, 0, 4, &s), KEL_OK);
  ASSERT_EQ(s.DaysCount, 3);
  ASSERT_EQ(Kel_EnergyShared_Schedule_ShrinkDays(&s), KEL_OK);
  ASSERT_EQ(s.SpecialDaysCount, 3);
  // Sorted by date: 1/1 (was DayId 2), 3/8 (DayId 3), 5/9 (DayId 1, kept).
  EXPECT_EQ(s.SpecialDays[0].DayId, 1);
  EXPECT_EQ(s.SpecialDays[1].DayId, 3);
  EXPECT_EQ(s.SpecialDays[2].DayId, 1);
  ASSERT_EQ(s.DaysCount, 2);
  EXPECT_EQ(s.Days[0].DayId, 1);
  EXPECT_EQ(s.Days[1].DayId, 3);
}

TEST(ScheduleShrink, DaysMergeOnlyEqualSequencesAndDropDuplicates) {
  Schedule s{};
  // Profiles 1 and 3 hold the same two points and merge into 1. Profile 2 holds only the first of
  // them, and profile 4 differs in its second value, so neither merges. The result is sorted by
  // DayId, then time.
  s.Days[0] = {3, 7, 0, 2};
  s.Days[1] = {1, 0, 0, 1};
  s.Days[2] = {1, 7, 0, 2};
  s.Days[3] = {3, 0, 0, 1};
  s.Days[4] = {2, 0, 0, 1};   // a prefix of profile 1 only: not merged
  s.Days[5] = {1, 7, 0, 2};   // duplicate
  s.Days[6] = {4, 0, 0, 1};
  s.Days[7] = {4, 7, 0, 3};   // same times, other value: not merged
  s.DaysCount = 8;
  s.Weeks[0] = {1, {1, 2, 3, 4, 3, 3, 1}};
  s.WeeksCount = 1;
  ASSERT_EQ(Kel_EnergyShared_Schedule_ShrinkDays(&s), KEL_OK);
  const std::vector<std::vector<int>> expected = {{1, 0, 0, 1}, {1, 7, 0, 2}, {2, 0, 0, 1}, {4, 0, 0, 1}, {4, 7, 0, 3}};
  ASSERT_EQ(s.DaysCount, expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const auto& d = s.Days[i];
    EXPECT_EQ((std::vector<int>{d.DayId, d.Hour, d.Minute, d.ScheduleValue}), expected[i]) << i;
  }
  // Week references to the merged profile are rewritten: {1,2,3,4,3,3,1} becomes {1,2,1,4,1,1,1}.
  const uint8_t weekDays[7] = {1, 2, 1, 4, 1, 1, 1};
  EXPECT_EQ(std::memcmp(s.Weeks[0].DayIds, weekDays, 7), 0);
}

TEST(ScheduleShrink, WeeksAndSeasons) {
  Schedule s{};
  // Weeks 4 and 2 have the same DayIds and merge under the lower id, 2. The second week 3 is
  // dropped as a duplicate, and the remaining weeks are sorted by WeekId.
  s.Weeks[0] = {4, {1, 1, 1, 1, 1, 2, 2}};
  s.Weeks[1] = {2, {1, 1, 1, 1, 1, 2, 2}};
  s.Weeks[2] = {3, {2, 2, 2, 2, 2, 2, 2}};
  s.Weeks[3] = {3, {2, 2, 2, 2, 2, 2, 2}};  // identical duplicate
  s.WeeksCount = 4;
  s.Seasons[0] = {9, 1, 4};
  s.Seasons[1] = {1, 1, 2};
  s.Seasons[2] = {4, 1, 3};
  s.Seasons[3] = {6, 1, 3};
  s.SeasonsCount = 4;
  ASSERT_EQ(Kel_EnergyShared_Schedule_ShrinkWeeks(&s), KEL_OK);
  ASSERT_EQ(s.WeeksCount, 2);
  EXPECT_EQ(s.Weeks[0].WeekId, 2);
  EXPECT_EQ(s.Weeks[1].WeekId, 3);
  EXPECT_EQ(s.Seasons[0].WeekId, 2);  // week 4 merged into week 2

  // Seasons are sorted by start date. A season is dropped when its week equals the preceding
  // season's week, because that season already covers its dates.
  ASSERT_EQ(Kel_EnergyShared_Schedule_ShrinkSeasons(&s), KEL_OK);
  // Sorted: 1/1 w2, 4/1 w3, 6/1 w3 (dropped), 9/1 w2 (kept: its predecessor uses week 3).
  ASSERT_EQ(s.SeasonsCount, 3);
  EXPECT_EQ(s.Seasons[0].Month, 1);
  EXPECT_EQ(s.Seasons[1].Month, 4);
  EXPECT_EQ(s.Seasons[2].Month, 9);
  EXPECT_EQ(s.Seasons[2].WeekId, 2);
}

TEST(ScheduleShrink, OverlongListsAreRefused) {
  Schedule s{};
  // The compaction steps refuse a count above capacity before they touch the arrays.
  s.DaysCount = 85;
  EXPECT_EQ(Kel_EnergyShared_Schedule_Shrink(&s), KEL_E_TOO_BIG);
  EXPECT_EQ(Kel_EnergyShared_Schedule_ShrinkDays(&s), KEL_E_TOO_BIG);
  s.DaysCount = 0;
  s.WeeksCount = 13;
  EXPECT_EQ(Kel_EnergyShared_Schedule_ShrinkWeeks(&s), KEL_E_TOO_BIG);
  s.WeeksCount = 0;
  s.SeasonsCount = 13;
  EXPECT_EQ(Kel_EnergyShared_Schedule_ShrinkSeasons(&s), KEL_E_TOO_BIG);
  EXPECT_EQ(Kel_EnergyShared_Schedule_Shrink(nullptr), KEL_E_INVALID_ARG);
}

// ---- lookups ----

TEST(ScheduleLookup, SeasonWeekAndDay) {
  // The season chosen is the last one starting on or before the date. With starts 1/1 and 6/15,
  // the 6/14 date maps to the first season, and both 6/15 and 12/31 map to the second.
  Schedule s = sample();
  const Kel_EnergyShared_ScheduleSeason* season = nullptr;
  struct SeasonCase {
    uint8_t month, day, startMonth;
  } seasonCases[] = {{1, 1, 1}, {6, 14, 1}, {6, 15, 6}, {12, 31, 6}};
  for (const auto& c : seasonCases) {
    ASSERT_EQ(Kel_EnergyShared_Schedule_GetSeason(&s, c.month, c.day, &season), KEL_OK);
    ASSERT_NE(season, nullptr);
    EXPECT_EQ(season->Month, c.startMonth) << int(c.month) << "/" << int(c.day);
  }
  // A date before every start gets the first season.
  s.Seasons[0] = {3, 1, 1};
  // With starts 3/1 and 6/15, 2/1 gets Seasons[0]. The lookup does not wrap around to the year's
  // last season.
  ASSERT_EQ(Kel_EnergyShared_Schedule_GetSeason(&s, 2, 1, &season), KEL_OK);
  EXPECT_EQ(season, &s.Seasons[0]);

  const Kel_EnergyShared_ScheduleWeek* week = nullptr;
  ASSERT_EQ(Kel_EnergyShared_Schedule_GetWeek(&s, 2, &week), KEL_OK);
  EXPECT_EQ(week, &s.Weeks[1]);
  // An unknown WeekId is not an error: the result is KEL_OK with a null week.
  ASSERT_EQ(Kel_EnergyShared_Schedule_GetWeek(&s, 9, &week), KEL_OK);
  EXPECT_EQ(week, nullptr);

  const Kel_EnergyShared_ScheduleDay* point = nullptr;
  // The arguments are profile id, hour and minute. On profile 1, 7:29 gets the 0:00 point and 7:30
  // gets the 7:30 point; unknown profile 5 returns KEL_OK with a null point.
  ASSERT_EQ(Kel_EnergyShared_Schedule_GetDay(&s, 1, 7, 29, &point), KEL_OK);
  EXPECT_EQ(point, &s.Days[0]);
  ASSERT_EQ(Kel_EnergyShared_Schedule_GetDay(&s, 1, 7, 30, &point), KEL_OK);
  EXPECT_EQ(point, &s.Days[1]);
  ASSERT_EQ(Kel_EnergyShared_Schedule_GetDay(&s, 5, 7, 30, &point), KEL_OK);
  EXPECT_EQ(point, nullptr);

  // Errors and empty schedules.
  EXPECT_EQ(Kel_EnergyShared_Schedule_GetSeason(&s, 13, 1, &season), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_EnergyShared_Schedule_GetSeason(&s, 1, 0, &season), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_EnergyShared_Schedule_GetDay(&s, 1, 24, 0, &point), KEL_E_INVALID_ARG);
  // GetValue rejects weekday 7 just as AddValue does.
  EXPECT_EQ(Kel_EnergyShared_Schedule_GetValue(&s, 1, 1, 7, 0, 0, &point), KEL_E_INVALID_ARG);
  const Schedule empty{};
  // An empty schedule returns KEL_OK with no season, so absence is not an error.
  ASSERT_EQ(Kel_EnergyShared_Schedule_GetSeason(&empty, 1, 1, &season), KEL_OK);
  EXPECT_EQ(season, nullptr);
}

TEST(ScheduleLookup, ValueThroughSeasonWeekAndDayProfile) {
  Schedule s = sample();
  // The arguments are month, day, weekday, hour and minute. 3/1 falls in the first season, on week
  // 1.
  EXPECT_EQ(valueAt(s, 3, 1, 0, 7, 29), 1);   // week 1, Monday: profile 1
  EXPECT_EQ(valueAt(s, 3, 1, 0, 7, 30), 2);
  EXPECT_EQ(valueAt(s, 3, 1, 5, 7, 30), 3);   // Saturday: profile 2
  EXPECT_EQ(valueAt(s, 7, 1, 0, 12, 0), 3);   // summer season: week 2
  // 1/7 is a special day on profile 2, which would give value 3. The result is 2, from weekday 0's
  // profile 1.
  EXPECT_EQ(valueAt(s, 1, 7, 0, 12, 0), 2);   // special days are not consulted
  s.Weeks[1].WeekId = 8;                      // the summer season's week is gone
  EXPECT_EQ(valueAt(s, 7, 1, 0, 12, 0), 0);
  s.Weeks[0].DayIds[0] = 0;                   // Monday of week 1 has no profile
  EXPECT_EQ(valueAt(s, 3, 1, 0, 12, 0), 0);
}

TEST(ScheduleLookup, MaximumDayIdAndValue) {
  const Schedule s = sample();
  EXPECT_EQ(Kel_EnergyShared_Schedule_GetDayIdMax(&s), 2);
  EXPECT_EQ(Kel_EnergyShared_Schedule_GetDayIdMax(nullptr), 0);
  uint8_t max = 0;
  ASSERT_EQ(Kel_EnergyShared_Schedule_GetScheduleMaxValue(&s, &max), KEL_OK);
  EXPECT_EQ(max, 3);
  const Schedule empty{};
  ASSERT_EQ(Kel_EnergyShared_Schedule_GetScheduleMaxValue(&empty, &max), KEL_OK);
  EXPECT_EQ(max, 0);
  EXPECT_EQ(Kel_EnergyShared_Schedule_GetScheduleMaxValue(nullptr, &max), KEL_E_INVALID_ARG);
}

TEST(ScheduleOrder, SortAndTheNullRule) {
  Schedule s{};
  s.Seasons[0] = {6, 1, 1};
  s.Seasons[1] = {1, 20, 1};
  s.Seasons[2] = {1, 3, 1};
  s.SeasonsCount = 3;
  s.Days[0] = {2, 0, 0, 1};
  s.Days[1] = {1, 8, 0, 1};
  s.Days[2] = {1, 7, 59, 1};
  s.DaysCount = 3;
  // Seasons sort by month then day, and points sort by DayId, then hour, then minute.
  ASSERT_EQ(Kel_EnergyShared_SortScheduleParams(&s), KEL_OK);
  EXPECT_EQ(s.Seasons[0].Day, 3);
  EXPECT_EQ(s.Seasons[1].Day, 20);
  EXPECT_EQ(s.Seasons[2].Month, 6);
  EXPECT_EQ(s.Days[0].Hour, 7);
  EXPECT_EQ(s.Days[1].Hour, 8);
  EXPECT_EQ(s.Days[2].DayId, 2);

  using Compare = int (*)(const void*, const void*);
  // Every comparator puts null after non-null and treats two nulls as equal.
  const Compare compares[] = {Kel_EnergyShared_Schedule_SeasonsCompare, Kel_EnergyShared_Schedule_WeeksCompare,
                              Kel_EnergyShared_Schedule_DaysCompare, Kel_EnergyShared_Schedule_SpecialDaysCompare,
                              Kel_EnergyShared_Schedule_SeasonCompare, Kel_EnergyShared_Schedule_WeekCompare,
                              Kel_EnergyShared_Schedule_DayCompare, Kel_EnergyShared_Schedule_SpecialCompare};
  // A week is 8 bytes, the largest of the 3-, 4- and 3-byte elements, so every comparator reads
  // within it.
  const Kel_EnergyShared_ScheduleWeek any{};  // large enough for every element type
  for (Compare compare : compares) {
    EXPECT_EQ(compare(nullptr, nullptr), 0);
    EXPECT_GT(compare(nullptr, &any), 0);
    EXPECT_LT(compare(&any, nullptr), 0);
  }
  EXPECT_EQ(Kel_EnergyShared_SortScheduleParams(nullptr), KEL_E_INVALID_ARG);
}

// ---- validation ----

TEST(ScheduleVerify, EmptyScheduleGetsTheDefault) {
  Schedule s{};
  // An empty schedule is filled with one season from 1/1 on week 1, with profile 1 on every day.
  // That profile has a single 0:00 point of value 1.
  ASSERT_EQ(Kel_EnergyShared_Schedule_VerifySchedule(&s, 4, 1, 8), KEL_OK);
  ASSERT_EQ(s.SeasonsCount, 1);
  EXPECT_EQ(s.Seasons[0].Month, 1);
  EXPECT_EQ(s.Seasons[0].Day, 1);
  EXPECT_EQ(s.Seasons[0].WeekId, 1);
  ASSERT_EQ(s.WeeksCount, 1);
  for (uint8_t id : s.Weeks[0].DayIds) EXPECT_EQ(id, 1);
  ASSERT_EQ(s.DaysCount, 1);
  EXPECT_EQ(s.Days[0].DayId, 1);
  EXPECT_EQ(s.Days[0].Hour, 0);
  EXPECT_EQ(s.Days[0].ScheduleValue, 1);
  EXPECT_EQ(s.SpecialDaysCount, 0);
}

TEST(ScheduleVerify, Violations) {
  struct Case {
    const char* what;
    void (*spoil)(Schedule&);
  } cases[] = {
      {"value above max", [](Schedule& s) { s.Days[2].ScheduleValue = 5; }},
      {"value 0", [](Schedule& s) { s.Days[0].ScheduleValue = 0; }},
      {"hour 24", [](Schedule& s) { s.Days[1].Hour = 24; }},
      {"minute 60", [](Schedule& s) { s.Days[1].Minute = 60; }},
      {"point DayId 0", [](Schedule& s) { s.Days[2].DayId = 0; }},
      {"season month 13", [](Schedule& s) { s.Seasons[1].Month = 13; }},
      {"season day 0", [](Schedule& s) { s.Seasons[1].Day = 0; }},
      {"season names a missing week", [](Schedule& s) { s.Seasons[1].WeekId = 7; }},
      {"season week 0", [](Schedule& s) { s.Seasons[1].WeekId = 0; }},
      {"week id 0", [](Schedule& s) { s.Weeks[1].WeekId = 0; }},
      {"week names a missing profile", [](Schedule& s) { s.Weeks[0].DayIds[3] = 9; }},
      {"week day 0", [](Schedule& s) { s.Weeks[0].DayIds[6] = 0; }},
      {"special names a missing profile", [](Schedule& s) { s.SpecialDays[0].DayId = 9; }},
      {"special month 0", [](Schedule& s) { s.SpecialDays[0].Month = 0; }},
      {"special day 32", [](Schedule& s) { s.SpecialDays[0].Day = 32; }},
      {"no weeks", [](Schedule& s) { s.WeeksCount = 0; }},
      {"weeks without seasons", [](Schedule& s) { s.SeasonsCount = 0; }},
      {"too many points on one day", [](Schedule& s) {
         // This gives profile 1 a third point, one above the per-profile limit of 2.
         s.Days[3] = {1, 12, 0, 1};
         s.DaysCount = 4;
       }},
      {"count above capacity", [](Schedule& s) { s.DaysCount = 85; }},
  };
  // With limits (4, 1, 2), a 5 as a value fails against the first limit, and a third point on one
  // profile fails against the last. sample() stays within both.
  Schedule good = sample();
  ASSERT_EQ(Kel_EnergyShared_Schedule_VerifySchedule(&good, 4, 1, 2), KEL_OK);
  for (const Case& c : cases) {
    Schedule s = sample();
    c.spoil(s);
    EXPECT_EQ(Kel_EnergyShared_Schedule_VerifySchedule(&s, 4, 1, 2), KEL_E_INVALID_ARG) << c.what;
  }
  // A null schedule is refused.
  EXPECT_EQ(Kel_EnergyShared_Schedule_VerifySchedule(nullptr, 4, 1, 2), KEL_E_INVALID_ARG);
}

TEST(ScheduleVerify, LeavesTheScheduleSorted) {
  Schedule s = sample();
  // Scrambling the season and point order still verifies. The result equals sample() byte for
  // byte, so verification sorts in place, and sample() is already in sorted order.
  std::swap(s.Seasons[0], s.Seasons[1]);
  std::swap(s.Days[0], s.Days[2]);
  ASSERT_EQ(Kel_EnergyShared_Schedule_VerifySchedule(&s, 4, 1, 8), KEL_OK);
  EXPECT_TRUE(equal(s, sample()));
}

}  // namespace
