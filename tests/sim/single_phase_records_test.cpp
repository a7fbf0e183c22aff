// Stored records of the simulated single-phase meter: event journals with their markers, the
// energy snapshots and half-hour profile behind command 0x37 with their inner checks, what the
// running clock records, and the coherence of the default meter's history.
#include <gtest/gtest.h>

#include "single_phase_support.h"

namespace kel::sim::test {
namespace {

using single_phase::MeterClock;
using single_phase::Record;

MeterClock at(unsigned year, unsigned month, unsigned day, unsigned hour = 0, unsigned minute = 0,
              unsigned second = 0) {
  MeterClock c;
  c.year = static_cast<uint16_t>(year);
  c.month = static_cast<uint8_t>(month);
  c.day = static_cast<uint8_t>(day);
  c.hour = static_cast<uint8_t>(hour);
  c.minute = static_cast<uint8_t>(minute);
  c.second = static_cast<uint8_t>(second);
  return c;
}

bool checkMatches(const uint8_t* covered, size_t length, const uint8_t* check) {
  const uint16_t crc = single_phase::crc16(covered, length);
  return check[0] == (crc & 0xFF) && check[1] == (crc >> 8);
}

using SinglePhaseJournals = SinglePhaseFixture;

TEST_F(SinglePhaseJournals, EventJournalsAnswerNewestFirstWithTheirMarkers) {
  // Default journal 1: the outage 5 days before the clock, newest first, then erased entries.
  EXPECT_EQ(data(0x34, {0x00}), (Bytes{0x01, 0x15, 0x40, 0x12, 0x10, 0x01, 0x26}));
  EXPECT_EQ(data(0x34, {0x01}), (Bytes{0x00, 0x14, 0x10, 0x05, 0x10, 0x01, 0x26}));
  EXPECT_EQ(data(0x34, {0x04}), Bytes(7, 0xFF));
  // Journal 2 ends in an entry whose time is '?'.
  EXPECT_EQ(data(0x35, {0x04}), (Bytes{0x00, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F}));
  EXPECT_EQ(data(0x3A, {0x00}), (Bytes{0x06, 0x08, 0x15, 0x00, 0x05, 0x01, 0x26}));
  EXPECT_EQ(data(0x3A, {0x3F}), Bytes(7, 0xFF));

  // A pushed entry becomes index 0 and the others move down; raw markers pass unchanged.
  single_phase::pushEvent(state(), 5, 2, at(2026, 1, 15, 9, 59, 58));
  EXPECT_EQ(data(0x3A, {0x00}), (Bytes{0x02, 0x09, 0x59, 0x58, 0x15, 0x01, 0x26}));
  EXPECT_EQ(data(0x3A, {0x01}), (Bytes{0x06, 0x08, 0x15, 0x00, 0x05, 0x01, 0x26}));
  const uint8_t marker[7] = {0x01, 0x10, 0xFF, 0x00, 0x01, 0x01, 0x26};
  single_phase::pushRawEntry(state(), 1, marker);
  EXPECT_EQ(data(0x34, {0x00}), Bytes(marker, marker + 7));
  // The journal keeps its last 64 entries.
  for (int i = 0; i < 70; ++i) single_phase::pushEvent(state(), 2, 1, at(2026, 1, 15, 10, 0, 0));
  EXPECT_EQ(data(0x35, {0x3F}), (Bytes{0x01, 0x10, 0x00, 0x00, 0x15, 0x01, 0x26}));
}

TEST_F(SinglePhaseJournals, StatusEntriesCarryTheirFlagsInWireOrder) {
  const uint8_t flags[5] = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4};  // b0..b4 as the client keeps them
  single_phase::pushStatusEvent(state(), flags, at(2026, 1, 14));
  EXPECT_EQ(data(0x36, {0x00}), (Bytes{0xB1, 0xB0, 0xB2, 0xB4, 0xB3, 0x14, 0x01, 0x26}));
  // Default: b0 bit 1 and b4 bit 1 five days before the clock.
  EXPECT_EQ(data(0x36, {0x01}), (Bytes{0x00, 0x02, 0x00, 0x02, 0x00, 0x10, 0x01, 0x26}));
  EXPECT_EQ(data(0x36, {0x04}), Bytes(8, 0xFF));
}

TEST_F(SinglePhaseJournals, SubJournalEntriesCarryStartOrEndInTheHourByte) {
  // Sub-journal 5: a start the day before the clock, still without an end.
  EXPECT_EQ(data(0x39, {0x00, 0x05, 0x00}), (Bytes{0x62, 0x10, 0x00, 0x14, 0x01, 0x26}));
  EXPECT_EQ(data(0x39, {0x01, 0x05, 0x00}), Bytes(6, 0xFF));
  // Sub-journal 0: end (kind 2) then start (kind 1).
  EXPECT_EQ(data(0x39, {0x00, 0x00, 0x00}), (Bytes{0x91, 0x25, 0x40, 0x02, 0x06, 0x25}));
  EXPECT_EQ(data(0x39, {0x01, 0x00, 0x00}), (Bytes{0x51, 0x20, 0x00, 0x02, 0x06, 0x25}));
  // The deepest index of the last sub-journal answers.
  for (int i = 0; i < 201; ++i) single_phase::pushSubEvent(state(), 7, i % 2 == 0, at(2026, 1, 1, 23, 0, i % 60));
  EXPECT_EQ(data(0x39, {0xC8, 0x07, 0x00}), (Bytes{0x63, 0x00, 0x00, 0x01, 0x01, 0x26}));
}

using SinglePhaseHistory = SinglePhaseFixture;

TEST_F(SinglePhaseHistory, SnapshotsCarryEnergiesDateAndCheck) {
  const uint32_t energy[4] = {12345678, 1, 0, 99};
  single_phase::putDaySnapshot(state(), 2026, 1, 5, energy);
  const Bytes day = data(0x37, {0x00, 0x05, 0x01, 0x26});
  ASSERT_EQ(day.size(), 24u);
  EXPECT_EQ(Bytes(day.begin(), day.begin() + 20),
            (Bytes{0x12, 0x34, 0x56, 0x78, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x99,
                   0x05, 0x01, 0x26, 0x00}));
  EXPECT_TRUE(checkMatches(day.data(), 20, day.data() + 20));

  single_phase::putMonthSnapshot(state(), 2025, 7, energy, Record::kBadCheck);
  const Bytes month = data(0x37, {0x01, 0x01, 0x07, 0x25});
  ASSERT_EQ(month.size(), 24u);
  EXPECT_EQ(Bytes(month.begin(), month.begin() + 4), (Bytes{0x12, 0x34, 0x56, 0x78}));
  EXPECT_EQ(month[16], 0x01);
  EXPECT_FALSE(checkMatches(month.data(), 20, month.data() + 20));

  // A date the meter does not hold: erased bytes whose check does not match.
  const Bytes missing = data(0x37, {0x00, 0x01, 0x01, 0x10});
  ASSERT_EQ(missing.size(), 24u);
  EXPECT_EQ(Bytes(missing.begin(), missing.begin() + 20), Bytes(20, 0xFF));
  EXPECT_FALSE(checkMatches(missing.data(), 20, missing.data() + 20));

  // A month snapshot is asked for with day 01; invalid dates and kinds get no answer.
  EXPECT_TRUE(ask(0x37, {0x01, 0x02, 0x07, 0x25}).empty());
  EXPECT_TRUE(ask(0x37, {0x00, 0x30, 0x02, 0x26}).empty());
  EXPECT_TRUE(ask(0x37, {0x00, 0x1A, 0x01, 0x26}).empty());
  EXPECT_TRUE(ask(0x37, {0x02, 0x05, 0x01, 0x26}).empty());
  EXPECT_TRUE(ask(0x37, {0x16, 0x05, 0x01, 0x26}).empty());  // block 6
}

TEST_F(SinglePhaseHistory, ProfileBlockHoldsEightCheckedHalfHours) {
  // Block 3 (12:00 .. 16:00) of 2026-01-05: half-hours 24..31.
  for (unsigned i = 0; i < 8; ++i) {
    single_phase::setHalfHour(state(), at(2026, 1, 5, 12 + i / 2, (i % 2) * 30), static_cast<uint16_t>(0x1234 + i));
  }
  single_phase::profileDay(state(), 2026, 1, 5).status[26] = Record::kErased;
  single_phase::profileDay(state(), 2026, 1, 5).status[27] = Record::kBadCheck;
  const Bytes block = data(0x37, {0x13, 0x05, 0x01, 0x26});
  ASSERT_EQ(block.size(), 32u);
  for (unsigned i = 0; i < 8; ++i) {
    const uint8_t* g = block.data() + 4 * i;
    const uint8_t covered[6] = {static_cast<uint8_t>(24 + i), 0x05, 0x01, 0x26, g[0], g[1]};
    SCOPED_TRACE(i);
    if (i == 2) {
      EXPECT_EQ(Bytes(g, g + 2), (Bytes{0xFF, 0xFF}));
      EXPECT_FALSE(checkMatches(covered, 6, g + 2));
    } else {
      EXPECT_EQ(g[0], 0x34 + i);  // low byte first
      EXPECT_EQ(g[1], 0x12);
      EXPECT_EQ(checkMatches(covered, 6, g + 2), i != 3);
    }
  }
  // A day the meter has no profile for: eight erased half-hours.
  const Bytes none = data(0x37, {0x10, 0x01, 0x01, 0x20});
  ASSERT_EQ(none.size(), 32u);
  for (unsigned i = 0; i < 8; ++i) {
    const uint8_t covered[6] = {static_cast<uint8_t>(i), 0x01, 0x01, 0x20, 0xFF, 0xFF};
    EXPECT_FALSE(checkMatches(covered, 6, none.data() + 4 * i + 2));
  }
}

TEST_F(SinglePhaseHistory, DefaultHistoryIsCoherentWithTheEnergyRegisters) {
  const single_phase::MeterState& s = state();
  // Every one of the last 180 days has a day snapshot and a profile, and a day's profile adds up
  // to the growth of its snapshots (profile raw counts are 0.2 Wh, snapshots 0.01 kWh).
  const int64_t today = single_phase::toSeconds(at(s.clock.year, s.clock.month, s.clock.day));
  for (int back = 180; back >= 1; --back) {
    const MeterClock day = single_phase::fromSeconds(today - back * 86400LL);
    const MeterClock next = single_phase::fromSeconds(today - (back - 1) * 86400LL);
    SCOPED_TRACE(back);
    const single_phase::Snapshot* a = single_phase::findDaySnapshot(s, day.year, day.month, day.day);
    const single_phase::Snapshot* b = single_phase::findDaySnapshot(s, next.year, next.month, next.day);
    const single_phase::ProfileDay* profile = single_phase::findProfileDay(s, day.year, day.month, day.day);
    ASSERT_TRUE(a != nullptr && b != nullptr && profile != nullptr);
    uint64_t raw = 0;
    for (int h = 0; h < 48; ++h) raw += profile->status[h] == Record::kErased ? 0 : profile->raw[h];
    int64_t grown = 0;
    for (int k = 0; k < 4; ++k) grown += int64_t{b->energy[k]} - int64_t{a->energy[k]};
    EXPECT_NEAR(static_cast<double>(grown), static_cast<double>(raw) / 50.0, 4.0);
  }
  // Today's snapshot is behind the registers, and today's profile ends at the last full half-hour.
  const single_phase::Snapshot* todays = single_phase::findDaySnapshot(s, s.clock.year, s.clock.month, s.clock.day);
  ASSERT_NE(todays, nullptr);
  EXPECT_LE(todays->energy[0], s.active[0]);
  const single_phase::ProfileDay* profile = single_phase::findProfileDay(s, s.clock.year, s.clock.month, s.clock.day);
  ASSERT_NE(profile, nullptr);
  EXPECT_EQ(profile->status[20], Record::kValid);   // 10:00 .. 10:30, complete at 10:30:00
  EXPECT_EQ(profile->status[21], Record::kErased);  // running
  // 48 month snapshots, the oldest four years back; the month registers hold the last 12.
  EXPECT_NE(single_phase::findMonthSnapshot(s, 2022, 2), nullptr);
  EXPECT_EQ(single_phase::findMonthSnapshot(s, 2021, 12), nullptr);
  const single_phase::Snapshot* december = single_phase::findMonthSnapshot(s, 2025, 12);
  ASSERT_NE(december, nullptr);
  EXPECT_EQ(december->energy[1], s.monthActive[11][1]);
  // The outage five days back left two half-hours unrecorded, and the journal shows it.
  const single_phase::ProfileDay* outage = single_phase::findProfileDay(s, 2026, 1, 10);
  ASSERT_NE(outage, nullptr);
  EXPECT_EQ(outage->status[29], Record::kErased);
  EXPECT_EQ(outage->status[30], Record::kErased);
  EXPECT_EQ(outage->status[31], Record::kValid);
}

TEST_F(SinglePhaseHistory, RunningClockRecordsHalfHoursAndSnapshots) {
  single_phase::MeterState& s = state();
  s.clock = at(2026, 1, 31, 23, 20, 0);
  s.clockRunning = true;
  s.power = 2000;
  s.active[0] = 5000;
  s.answerDelayMs = 0;
  data(0x21);  // starts the device time
  now += 45LL * 60 * 1000;  // to 00:05 on 1 February
  EXPECT_EQ(data(0x21), (Bytes{0x00, 0x05, 0x00, 0x07, 0x01, 0x02, 0x26}));
  const single_phase::ProfileDay* last = single_phase::findProfileDay(s, 2026, 1, 31);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->status[47], Record::kValid);
  EXPECT_EQ(last->raw[47], 5000);  // 2000 W for half an hour = 1000 Wh = 5000 x 0.2 Wh
  const single_phase::Snapshot* day = single_phase::findDaySnapshot(s, 2026, 2, 1);
  ASSERT_NE(day, nullptr);
  EXPECT_EQ(day->energy[0], 5000u);
  ASSERT_NE(single_phase::findMonthSnapshot(s, 2026, 2), nullptr);
  EXPECT_EQ(s.monthActive[1][0], 5000u);
  // The new half-hour is not complete yet.
  const single_phase::ProfileDay* first = single_phase::findProfileDay(s, 2026, 2, 1);
  EXPECT_TRUE(first == nullptr || first->status[0] == Record::kErased);

  // Without recording, time passes and nothing is written.
  s.recording = false;
  now += 3LL * 3600 * 1000;
  data(0x21);
  first = single_phase::findProfileDay(s, 2026, 2, 1);
  EXPECT_TRUE(first == nullptr || first->status[0] == Record::kErased);
}

}  // namespace
}  // namespace kel::sim::test
