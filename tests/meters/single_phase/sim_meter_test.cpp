// Every operation of the single-phase meter layer against the simulator: shared records equal to the
// simulated meter's state, the profile and history walks over their periods, the journals mapped onto
// shared events, a tariff schedule written and read back, and a representative reading over a
// pseudo-terminal through the library's serial port.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>

#include "line_server.h"
#include "meters/single_phase/sim_fixture.h"

namespace kel::test::single_phase {
namespace {

using SimMeter = SimClient;

// Midnight `days` days before the simulated meter's date, plus a time of day.
sim1::MeterClock daysBefore(const sim1::MeterState& s, int days, unsigned hour = 0, unsigned minute = 0) {
  // Zeroes the time of day, steps back whole days as 86400 s each and adds the time back through
  // the simulator's seconds conversion, so month and year boundaries come out right. With days 1
  // and hour 10 the result is 10:00 yesterday. int64_t keeps days * 86400 from overflowing int.
  sim1::MeterClock midnight = s.clock;
  midnight.hour = midnight.minute = midnight.second = 0;
  return sim1::fromSeconds(sim1::toSeconds(midnight) - int64_t{days} * 86400 + hour * 3600 + minute * 60);
}

// Value-initialised output buffers for the profile reads.
std::vector<Kel_EnergyShared_ProfileRecord> records(size_t n) { return std::vector<Kel_EnergyShared_ProfileRecord>(n); }

// The clock is stopped in the fixture, so ReadTime must equal the simulator's clock exactly. A
// WriteTime whose clock read answers at once leaves the meter on exactly the wanted second.
TEST_F(SimMeter, IdentityClockAndPassport) {
  char text[40];
  ASSERT_EQ(table.ReadSerialNumber(table.Meter, text, sizeof text), KEL_OK);
  EXPECT_STREQ(text, "01193046");
  ASSERT_EQ(table.ReadLogicalDeviceName(table.Meter, text, sizeof text), KEL_OK);
  EXPECT_STREQ(text, "KEL032101193046");  // production month 03, year 21, then the serial
  // Eight bytes leave no room for the terminator after eight digits.
  EXPECT_EQ(table.ReadSerialNumber(table.Meter, text, 8), KEL_E_INVALID_ARG);

  Kel_EnergyShared_Passport p{};
  ASSERT_EQ(table.ReadPassport(table.Meter, &p), KEL_OK);
  EXPECT_STREQ(p.SerialNumber, "01193046");
  EXPECT_STREQ(p.MeterType, "Зефранец L-15, RS485, реле");
  EXPECT_STREQ(p.MetrologyVersion, "2.14.0");
  EXPECT_STREQ(p.CommunicateVersion, "1.0.0");
  // The production date, 12 March 2021 at midnight, agrees with the month 03 and year 21 in the
  // logical device name.
  EXPECT_EQ(p.MeterCreateDate.Seconds, dateTime(2021, 3, 12).Seconds);
  EXPECT_EQ(p.ParamsCount, 0);

  Kel_DateTime t{};
  ASSERT_EQ(table.ReadTime(table.Meter, &t), KEL_OK);
  EXPECT_EQ(t.Seconds, dateTimeOf(state().clock).Seconds);
  const Kel_DateTime wanted = dateTime(2026, 7, 1, 12, 0, 0);
  ASSERT_EQ(table.WriteTime(table.Meter, &wanted), KEL_OK);
  EXPECT_EQ(dateTimeOf(state().clock).Seconds, wanted.Seconds);
}

TEST_F(SimMeter, WriteTimeAddsTheTimeTheClockReadTook) {
  // The answer time-out is raised to 3000 ms so the 1400 ms answer is not taken as lost, as it
  // would be under the fixture's 500 ms. The one whole second the read took is what the written
  // time gains.
  state().answerDelayMs = 1400;  // the read takes 1.4 s (and its write 10 ms): 0 + 1 seconds more
  client.Application.Transport.AnswerTimeoutMs = 3000;
  const Kel_DateTime wanted = dateTime(2026, 7, 1, 12, 0, 0);
  ASSERT_EQ(table.WriteTime(table.Meter, &wanted), KEL_OK);
  EXPECT_EQ(dateTimeOf(state().clock).Seconds, wanted.Seconds + 1);
}

TEST_F(SimMeter, InstantValues) {
  Kel_EnergyShared_ReadInstantsParams all{};
  Kel_EnergyShared_InstantValues v{};
  ASSERT_EQ(table.ReadInstantValues(table.Meter, &all, &v), KEL_OK);
  // All eight instant values come back sorted by ascending type.
  ASSERT_EQ(v.ValuesCount, 8);
  const uint32_t types[8] = {79, 103, 127, 163, 167, 171, 178, 203};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(v.Values[i].ValueType, types[i]) << "sorted by type";
  // The factors show the simulator's raw counts: voltage in tenths, current and frequency in
  // hundredths, power factor in thousandths. The powers are used as they stand.
  EXPECT_DOUBLE_EQ(valueOf(v.Values, 8, 167), state().voltage * 0.1);
  EXPECT_DOUBLE_EQ(valueOf(v.Values, 8, 163), state().current * 0.01);
  EXPECT_DOUBLE_EQ(valueOf(v.Values, 8, 79), state().power);
  EXPECT_DOUBLE_EQ(valueOf(v.Values, 8, 103), state().reactivePower);
  EXPECT_DOUBLE_EQ(valueOf(v.Values, 8, 127), state().apparentPower);
  // A near comparison, because scaling by 0.001 is not exact in binary.
  EXPECT_NEAR(valueOf(v.Values, 8, 171), state().powerFactor * 0.001, 1e-9);
  EXPECT_DOUBLE_EQ(valueOf(v.Values, 8, 178), state().frequency * 0.01);
  EXPECT_DOUBLE_EQ(valueOf(v.Values, 8, 203), 1.0);

  // One wanted type asks only for what gives it (after the one probe of the meter object).
  Kel_EnergyShared_ReadInstantsParams frequency{};
  frequency.Types[0] = 178;
  frequency.TypesCount = 1;
  // Cleared after the first read, so the probe already done is not counted and only the one
  // command for frequency, 0x81, remains.
  meter->clearRequests();
  ASSERT_EQ(table.ReadInstantValues(table.Meter, &frequency, &v), KEL_OK);
  EXPECT_EQ(v.ValuesCount, 1);
  EXPECT_EQ(commands(), (std::vector<uint8_t>{0x81}));
  Kel_EnergyShared_ReadInstantsParams tooMany{};
  // 69 wanted types are more than the call accepts.
  tooMany.TypesCount = 69;
  EXPECT_EQ(table.ReadInstantValues(table.Meter, &tooMany, &v), KEL_E_INVALID_ARG);
}

// On the extended meter, types 1 and 25 for tariffs 1 to 4 are the raw counts times 10. Type 1
// with tariff 0 is the sum of the four active values and comes first in the array.
TEST_F(SimMeter, InstantEnergyOfTheExtendedMeter) {
  Kel_EnergyShared_ReadInstantsParams all{};
  Kel_EnergyShared_InstantValues v{};
  ASSERT_EQ(table.ReadInstantEnergy(table.Meter, &all, &v), KEL_OK);
  ASSERT_EQ(v.ValuesCount, 10);
  double total = 0;
  for (int t = 0; t < 4; ++t) {
    EXPECT_DOUBLE_EQ(valueOf(v.Values, 10, 1, static_cast<uint8_t>(t + 1)), state().active[t] * 10.0);
    EXPECT_DOUBLE_EQ(valueOf(v.Values, 10, 25, static_cast<uint8_t>(t + 1)), state().reactive[t] * 10.0);
    total += state().active[t] * 10.0;
  }
  EXPECT_DOUBLE_EQ(valueOf(v.Values, 10, 1, 0), total);
  EXPECT_EQ(v.Values[0].ValueType, 1u);
  EXPECT_EQ(v.Values[0].TariffRate, 0);
}

class SimBasicMeter : public SimClient {
 protected:
  // The default meter with extended switched off, built in a static helper because the base
  // constructor takes the state.
  static sim1::MeterState basic() {
    sim1::MeterState s = defaultMeter();
    s.extended = false;
    return s;
  }
  SimBasicMeter() : SimClient(basic()) {}
};

// The basic meter leaves the probe 0x85 unanswered, so it is sent twice, the request and its
// repeat. The result is five values of active energy only and no type 25. The second read sends
// only 0x27, because the probe result is kept in the meter object.
TEST_F(SimBasicMeter, ProbeFindsNoReactiveEnergyOnce) {
  Kel_EnergyShared_ReadInstantsParams all{};
  Kel_EnergyShared_InstantValues v{};
  ASSERT_EQ(table.ReadInstantEnergy(table.Meter, &all, &v), KEL_OK);
  EXPECT_EQ(v.ValuesCount, 5);
  EXPECT_TRUE(std::isnan(valueOf(v.Values, v.ValuesCount, 25, 0)));
  EXPECT_EQ(countCommand(0x85), 2u) << "the probe and its repeat";
  meter->clearRequests();
  ASSERT_EQ(table.ReadInstantEnergy(table.Meter, &all, &v), KEL_OK);
  EXPECT_EQ(commands(), (std::vector<uint8_t>{0x27})) << "probed once per meter object";
}

TEST_F(SimBasicMeter, MonthlyHistoryWalksFortyEightMonthsOfSnapshots) {
  Kel_EnergyShared_ReadProfileParams all{};
  // Sixty slots are more than the 48 snapshots, so nothing is truncated.
  auto r = records(60);
  uint32_t written = 0, truncated = 0;
  ASSERT_EQ(table.ReadEnergyMonth(table.Meter, &all, r.data(), 60, &written, &truncated), KEL_OK);
  // Each month's snapshot takes one 0x37 request and 0x32 is never used on the basic meter.
  EXPECT_EQ(countCommand(0x37), 48u);
  EXPECT_EQ(countCommand(0x32), 0u);
  ASSERT_EQ(written, 48u);
  EXPECT_EQ(truncated, 0u);
  for (uint32_t i = 0; i < written; ++i) {
    uint16_t year = 0, ms = 0;
    uint8_t month = 0, day = 0, h = 0, mi = 0, s = 0;
    Kel_Utils_DecodeDateTime(&r[i].DateTime, &year, &month, &day, &h, &mi, &s, &ms);
    EXPECT_EQ(day, 1);
    const sim1::Snapshot* snap = sim1::findMonthSnapshot(state(), year, month);
    ASSERT_NE(snap, nullptr) << year << "-" << int(month);
    ASSERT_EQ(r[i].ValuesCount, 5) << "active energy only";
    EXPECT_DOUBLE_EQ(valueOf(r[i].Values, 5, 1, 2), snap->energy[1] * 10.0);
    if (i > 0) {
      EXPECT_GT(r[i].DateTime.Seconds, r[i - 1].DateTime.Seconds);
    }
  }
  // The newest record is the first of the meter's current month, and records run oldest first.
  EXPECT_EQ(r[47].DateTime.Seconds, dateTime(state().clock.year, state().clock.month, 1).Seconds);
}

// The extended meter keeps one record per calendar month, indexed by month - 1, each with both
// energies.
TEST_F(SimMeter, MonthlyHistoryOfTheExtendedMeterHasTwelveMonthsOfBothEnergies) {
  Kel_EnergyShared_ReadProfileParams all{};
  auto r = records(20);
  uint32_t written = 0, truncated = 0;
  ASSERT_EQ(table.ReadEnergyMonth(table.Meter, &all, r.data(), 20, &written, &truncated), KEL_OK);
  ASSERT_EQ(written, 12u);
  for (uint32_t i = 0; i < written; ++i) {
    uint16_t year = 0, ms = 0;
    uint8_t month = 0, day = 0, h = 0, mi = 0, s = 0;
    Kel_Utils_DecodeDateTime(&r[i].DateTime, &year, &month, &day, &h, &mi, &s, &ms);
    ASSERT_EQ(r[i].ValuesCount, 10);
    EXPECT_DOUBLE_EQ(valueOf(r[i].Values, 10, 1, 1), state().monthActive[month - 1][0] * 10.0);
    EXPECT_DOUBLE_EQ(valueOf(r[i].Values, 10, 25, 2), state().monthReactive[month - 1][1] * 10.0);
  }
  // A period of three months gives three records; with room for two, two and the truncated flag.
  Kel_EnergyShared_ReadProfileParams three{};
  // The end at midnight on 31 August still takes in August's record dated the 1st.
  three.StartTime = dateTime(2025, 6, 1);
  three.EndTime = dateTime(2025, 8, 31);
  ASSERT_EQ(table.ReadEnergyMonth(table.Meter, &three, r.data(), 3, &written, &truncated), KEL_OK);
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(truncated, 0u);
  // With room for two, the oldest are kept: June and July are written and August is dropped with
  // truncated set.
  ASSERT_EQ(table.ReadEnergyMonth(table.Meter, &three, r.data(), 2, &written, &truncated), KEL_OK);
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(truncated, 1u);
  EXPECT_EQ(r[1].DateTime.Seconds, dateTime(2025, 7, 1).Seconds);
}

TEST_F(SimMeter, LoadProfileOfOneHourOfYesterday) {
  const sim1::MeterClock y = daysBefore(state(), 1);
  // Both ends of the range are included, and records are dated at the end of their half-hour.
  Kel_EnergyShared_ReadProfileParams range{dateTime(y.year, y.month, y.day, 10, 0), dateTime(y.year, y.month, y.day, 11, 0)};
  auto r = records(8);
  uint32_t written = 0, truncated = 0;
  ASSERT_EQ(table.ReadEnergyLoad(table.Meter, &range, r.data(), 8, &written, &truncated), KEL_OK);
  // Records are dated at the end of their half-hour: 10:00 (09:30..10:00), 10:30 and 11:00.
  ASSERT_EQ(written, 3u);
  EXPECT_EQ(truncated, 0u);
  const sim1::ProfileDay* day = sim1::findProfileDay(state(), y.year, y.month, y.day);
  ASSERT_NE(day, nullptr);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(r[i].DateTime.Seconds, dateTime(y.year, y.month, y.day, 10, 0).Seconds + i * 1800);
    ASSERT_EQ(r[i].ValuesCount, 1);
    EXPECT_EQ(r[i].Values[0].ValueType, 73u);
    // raw[h] is the half-hour ending at (h + 1) * 30 minutes, so index 19 ends at 10:00. Times 4 /
    // 20 is raw / 5, the same scale as the other profile tests; a raw count of 100 gives 20.
    EXPECT_DOUBLE_EQ(r[i].Values[0].Value, day->raw[19 + i] * 4 / 20.0);
  }
  EXPECT_EQ(countCommand(0x37), 1u) << "only the block 08:00..12:00";
  // Exactly full: no truncated flag; one short: truncated.
  ASSERT_EQ(table.ReadEnergyLoad(table.Meter, &range, r.data(), 3, &written, &truncated), KEL_OK);
  EXPECT_EQ(truncated, 0u);
  ASSERT_EQ(table.ReadEnergyLoad(table.Meter, &range, r.data(), 2, &written, &truncated), KEL_OK);
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(truncated, 1u);
}

TEST_F(SimMeter, LoadProfileLeavesOutHalfHoursThatAreMissingOrDamaged) {
  struct Case {
    int daysBack;
    uint32_t records;  // of the whole day, 00:30 .. 24:00
  } cases[] = {{3, 48}, {5, 46}, {15, 47}};  // the long outage; the damaged 23:30 half-hour
  for (const Case& c : cases) {
    const sim1::MeterClock d = daysBefore(state(), c.daysBack);
    const sim1::ProfileDay* day = sim1::findProfileDay(state(), d.year, d.month, d.day);
    ASSERT_NE(day, nullptr);
    Kel_EnergyShared_ReadProfileParams range{dateTime(d.year, d.month, d.day, 0, 30), {}};
    range.EndTime = range.StartTime;
    // 47 * 1800 s is 23.5 h, so the range runs from 00:30 to the next midnight and covers all 48
    // half-hours.
    Kel_P_DateTime_AddSeconds(&range.EndTime, 47 * 1800);
    auto r = records(60);
    uint32_t written = 0, truncated = 0;
    ASSERT_EQ(table.ReadEnergyLoad(table.Meter, &range, r.data(), 60, &written, &truncated), KEL_OK);
    EXPECT_EQ(written, c.records) << c.daysBack;
    uint32_t k = 0;
    // Walks the simulator's status in step with the output. Only valid half-hours should appear,
    // each dated start + half * 1800.
    for (unsigned half = 0; half < 48; ++half) {
      if (day->status[half] != sim1::Record::kValid) continue;
      ASSERT_LT(k, written);
      EXPECT_EQ(r[k].DateTime.Seconds, range.StartTime.Seconds + int64_t{half} * 1800) << half;
      EXPECT_DOUBLE_EQ(r[k].Values[0].Value, day->raw[half] / 5.0) << half;
      ++k;
    }
  }
}

TEST_F(SimMeter, LoadProfileEndsAtTheMetersClock) {
  // 10:30 on the meter: the half-hour ending 10:30 is the last one.
  const sim1::MeterClock today = daysBefore(state(), 0);
  // An empty end time reads up to the meter's clock. From 08:00 to the 10:30 clock that is 08:00,
  // 08:30, 09:00, 09:30, 10:00 and 10:30, six records, the first covering 07:30 to 08:00.
  Kel_EnergyShared_ReadProfileParams range{dateTime(today.year, today.month, today.day, 8, 0), {}};
  auto r = records(20);
  uint32_t written = 0, truncated = 0;
  ASSERT_EQ(table.ReadEnergyLoad(table.Meter, &range, r.data(), 20, &written, &truncated), KEL_OK);
  ASSERT_EQ(written, 6u);
  EXPECT_EQ(r[5].DateTime.Seconds, dateTimeOf(state().clock).Seconds);
  EXPECT_EQ(truncated, 0u);
}

TEST_F(SimMeter, DailyHistory) {
  const sim1::MeterClock from = daysBefore(state(), 7);
  const sim1::MeterClock to = daysBefore(state(), 1);
  // daysBefore gives midnights, so the week runs from midnight seven days back to midnight one day
  // back, both included, seven records.
  Kel_EnergyShared_ReadProfileParams week{dateTimeOf(from), dateTimeOf(to)};
  auto r = records(10);
  uint32_t written = 0, truncated = 0;
  ASSERT_EQ(table.ReadEnergyDay(table.Meter, &week, r.data(), 10, &written, &truncated), KEL_OK);
  ASSERT_EQ(written, 7u);
  for (uint32_t i = 0; i < written; ++i) {
    const sim1::MeterClock d = daysBefore(state(), 7 - static_cast<int>(i));
    EXPECT_EQ(r[i].DateTime.Seconds, dateTimeOf(d).Seconds);
    const sim1::Snapshot* snap = sim1::findDaySnapshot(state(), d.year, d.month, d.day);
    ASSERT_NE(snap, nullptr);
    ASSERT_EQ(r[i].ValuesCount, 5);
    // Tariff 1 is snapshot energy[0] times 10, and tariff 0 is the sum of all four.
    EXPECT_DOUBLE_EQ(valueOf(r[i].Values, 5, 1, 1), snap->energy[0] * 10.0);
    EXPECT_DOUBLE_EQ(valueOf(r[i].Values, 5, 1, 0),
                     (snap->energy[0] + snap->energy[1] + snap->energy[2] + snap->energy[3]) * 10.0);
  }
  // With room for two, the two oldest days are kept, so r[0] stays the first day.
  ASSERT_EQ(table.ReadEnergyDay(table.Meter, &week, r.data(), 2, &written, &truncated), KEL_OK);
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(truncated, 1u);
  EXPECT_EQ(r[0].DateTime.Seconds, dateTimeOf(from).Seconds);

  // The damaged snapshot 73 days back is left out.
  Kel_EnergyShared_ReadProfileParams around{dateTimeOf(daysBefore(state(), 74)), dateTimeOf(daysBefore(state(), 72))};
  ASSERT_EQ(table.ReadEnergyDay(table.Meter, &around, r.data(), 10, &written, &truncated), KEL_OK);
  EXPECT_EQ(written, 2u);
}

// Shared journal and event type of every entry of the default meter, oldest first.
struct Expected {
  // daysBack goes through daysBefore, and hour:minute:second is the time on that day.
  int daysBack;
  unsigned hour, minute, second;
  uint32_t journalType;
  uint8_t eventType;
};

TEST_F(SimMeter, EventsOfEveryJournalMappedOntoSharedEvents) {
  const Expected expected[] = {
      {227, 11, 20, 0, 10, 29}, {227, 11, 25, 40, 10, 28},  // sub-journal 0 start, end
      {123, 0, 0, 0, 4, 1},                                 // status: b3 bit 0
      {123, 2, 0, 0, 10, 27},   {123, 2, 0, 30, 10, 26},    // sub-journal 2 start, end
      {75, 8, 59, 40, 5, 4},    {75, 9, 0, 0, 10, 13},      {75, 9, 1, 10, 5, 3}, {75, 9, 1, 10, 10, 12},
      {26, 0, 0, 0, 4, 49},                                 // status: b2 bit 0
      {26, 3, 0, 0, 3, 2},      {26, 3, 5, 30, 3, 1},       // power off, on
      {5, 0, 0, 0, 4, 11},                                  // status: b4 bit 1 (and b0 bit 1)
      {5, 14, 10, 5, 3, 2},     {5, 15, 40, 12, 3, 1},
      {1, 22, 10, 0, 10, 55},                               // sub-journal 5 start, no end yet
  };
  Kel_EnergyShared_ReadEventsParams all{};
  Kel_EnergyShared_Event events[30];
  uint32_t written = 0, truncated = 0;
  ASSERT_EQ(table.ReadEvents(table.Meter, &all, events, 30, &written, &truncated), KEL_OK);
  ASSERT_EQ(written, std::size(expected));
  EXPECT_EQ(truncated, 0u);
  // The events are compared as multisets, because entries with the same second, such as the two at
  // 09:01:10, may come in either order. Time order is checked separately with >=.
  std::multiset<std::tuple<int64_t, uint32_t, int>> got, want;
  for (uint32_t i = 0; i < written; ++i) {
    got.insert({events[i].Time.Seconds, events[i].JournalType, events[i].EventType});
    if (i > 0) {
      EXPECT_GE(events[i].Time.Seconds, events[i - 1].Time.Seconds) << "time order";
    }
  }
  for (const Expected& e : expected) {
    const sim1::MeterClock at = daysBefore(state(), e.daysBack);
    want.insert({dateTime(at.year, at.month, at.day, e.hour, e.minute, e.second).Seconds, e.journalType, e.eventType});
  }
  EXPECT_EQ(got, want);
  // Per the comments, journal 5 maps onto no shared events, so 0x3A is never sent, and each
  // journal's walk ends at its first empty entry.
  EXPECT_EQ(countCommand(0x3A), 0u) << "journal 5 has no shared events";
  // Each journal ended at its first empty entry: 4 + 5 ('?') in journals 1 and 2, 3 + 1 in journal 3.
  EXPECT_EQ(countCommand(0x34), 5u);
  EXPECT_EQ(countCommand(0x35), 5u);
  EXPECT_EQ(countCommand(0x36), 4u);
}

TEST_F(SimMeter, EventsOfOneJournalTypeAndPeriod) {
  Kel_EnergyShared_ReadEventsParams request{};
  request.JournalType = 5;
  Kel_EnergyShared_Event events[30];
  uint32_t written = 0, truncated = 0;
  // Journal type 5 appears only in journal 2 in the expected table, at 08:59:40 and 09:01:10
  // seventy-five days back, with event types 4 then 3.
  ASSERT_EQ(table.ReadEvents(table.Meter, &request, events, 30, &written, &truncated), KEL_OK);
  const std::vector<uint8_t> sent = commands();
  const std::set<uint8_t> commandsSeen(sent.begin(), sent.end());
  EXPECT_EQ(commandsSeen, (std::set<uint8_t>{0x35})) << "only journal 2 has rows of journal type 5";
  ASSERT_EQ(written, 2u);
  EXPECT_EQ(events[0].EventType, 4);
  EXPECT_EQ(events[1].EventType, 3);

  // The last 30 days: journal 2 stops at its first entry, 75 days old.
  meter->clearRequests();
  // Starts 30 days back with no end and journal type 0, meaning all journals. The table has seven
  // entries that recent: three 26 days back, three 5 days back and one 1 day back. Journal 2 takes
  // one 0x35 request, because its first entry is already older than the start.
  Kel_EnergyShared_ReadEventsParams recent{dateTimeOf(daysBefore(state(), 30)), {}, 0};
  ASSERT_EQ(table.ReadEvents(table.Meter, &recent, events, 30, &written, &truncated), KEL_OK);
  EXPECT_EQ(written, 7u);
  EXPECT_EQ(countCommand(0x35), 1u);
  for (uint32_t i = 0; i < written; ++i) EXPECT_GE(events[i].Time.Seconds, recent.StartTime.Seconds);

  // Room for three of seven gives three and truncated set.
  ASSERT_EQ(table.ReadEvents(table.Meter, &recent, events, 3, &written, &truncated), KEL_OK);
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(truncated, 1u);
}

TEST_F(SimMeter, RelayAndPowerLimit) {
  uint32_t loadState = 0;
  ASSERT_EQ(table.ReadLoadState(table.Meter, &loadState), KEL_OK);
  // Load state 1 means the relay is connected and 2 disconnected; 0 is refused.
  EXPECT_EQ(loadState, 1u);
  ASSERT_EQ(table.WriteLoadState(table.Meter, 2), KEL_OK);
  EXPECT_FALSE(state().relayConnected);
  ASSERT_EQ(table.ReadLoadState(table.Meter, &loadState), KEL_OK);
  EXPECT_EQ(loadState, 2u);
  ASSERT_EQ(table.WriteLoadState(table.Meter, 1), KEL_OK);
  EXPECT_TRUE(state().relayConnected);
  EXPECT_EQ(table.WriteLoadState(table.Meter, 0), KEL_E_INVALID_ARG);

  Kel_MeterPowerLimit limit{};
  ASSERT_EQ(table.ReadPowerLimit(table.Meter, &limit), KEL_OK);
  EXPECT_EQ(limit.Enabled, 0u) << "limit control is off";
  const Kel_MeterPowerLimit wanted{1, 7000.0, 20};
  // Enabling the limit puts relayControlMode at 0x55, and an all-zero limit puts it back to 0x00.
  ASSERT_EQ(table.WritePowerLimit(table.Meter, &wanted), KEL_OK);
  EXPECT_EQ(state().relayControlMode, 0x55);
  ASSERT_EQ(table.ReadPowerLimit(table.Meter, &limit), KEL_OK);
  EXPECT_EQ(limit.Enabled, 1u);
  EXPECT_EQ(limit.Limit, 7000.0);
  EXPECT_EQ(limit.Period, 20u);
  const Kel_MeterPowerLimit off{};
  ASSERT_EQ(table.WritePowerLimit(table.Meter, &off), KEL_OK);
  EXPECT_EQ(state().relayControlMode, 0x00);
}

TEST_F(SimMeter, DisplayItemsAndSettings) {
  Kel_EnergyShared_LcdValueList list{};
  // ReadLcdAllValues lists all 13 items the meter can show, and ReadLcdActiveValues lists those
  // currently switched on.
  ASSERT_EQ(table.ReadLcdAllValues(table.Meter, &list), KEL_OK);
  EXPECT_EQ(list.ValuesCount, 13);
  ASSERT_EQ(table.ReadLcdActiveValues(table.Meter, &list), KEL_OK);
  // Display mode 0xD3 (tariffs 1 and 2, total, time, date) and the additional bit 1 (voltage, current,
  // frequency).
  std::set<std::pair<uint32_t, int>> items;
  for (uint8_t i = 0; i < list.ValuesCount; ++i) items.insert({list.Values[i].ValueType, list.Values[i].TariffRate});
  EXPECT_EQ(items, (std::set<std::pair<uint32_t, int>>{{1, 1}, {1, 2}, {1, 0}, {216, 0}, {215, 0}, {167, 0},
                                                       {163, 0}, {178, 0}}));
  Kel_EnergyShared_LcdValueList wanted{};
  wanted.Values[0] = {1, 0};
  wanted.Values[1] = {215, 0};
  wanted.Values[2] = {205, 0};
  wanted.ValuesCount = 3;
  // The meter's bits 0 and 7 (0x81) survive the write, bit 1 is cleared and bit 6 set, giving 0x81
  // | 0x40 = 0xC1. Types 1 total and 215 give displayMode 0x90, bits 7 and 4.
  state().additionalDisplayMode[0] = 0x83;  // bits 0 and 7 belong to the meter and stay
  ASSERT_EQ(table.WriteLcdActiveValues(table.Meter, &wanted), KEL_OK);
  EXPECT_EQ(state().displayMode, 0x90);
  EXPECT_EQ(state().additionalDisplayMode[0], 0xC1);

  Kel_EnergyShared_SettingsValues s{};
  ASSERT_EQ(table.ReadSettings(table.Meter, &s), KEL_OK);
  EXPECT_EQ(s.Value, state().displayDelay[0]);
  const Kel_EnergyShared_SettingsValues two{1, 2.0, 1};
  // A value of 2.0 for setting 1 is stored as 4 in every displayDelay slot. Setting 3 is not
  // offered.
  ASSERT_EQ(table.WriteSettings(table.Meter, &two), KEL_OK);
  for (uint8_t d : state().displayDelay) EXPECT_EQ(d, 4);
  const Kel_EnergyShared_SettingsValues other{3, 10.0, 1};
  EXPECT_EQ(table.WriteSettings(table.Meter, &other), KEL_E_NOT_OFFERED);
}

// The tariff in force, through season, week and day profile, or a special day's profile. Before a day
// profile's first switch point the tariff of its last one runs on from the day before.
int dayValue(const Kel_EnergyShared_ScheduleParams& s, uint8_t dayId, uint8_t hour, uint8_t minute) {
  // value is the tariff of the latest switch point at or before the time. last ends as the
  // profile's final entry because entries are time-sorted. In a profile switching to 1 at 06:00
  // and to 2 at 22:00, 03:00 gives 2, run on from the day before, and 07:00 gives 1.
  int value = -1, last = -1;
  for (uint8_t i = 0; i < s.DaysCount; ++i) {
    const Kel_EnergyShared_ScheduleDay& p = s.Days[i];
    if (p.DayId != dayId) continue;
    last = p.ScheduleValue;  // the lists are sorted by time within a day profile
    if (p.Hour * 60 + p.Minute <= hour * 60 + minute) value = p.ScheduleValue;
  }
  return value < 0 ? last : value;
}

int valueAt(const Kel_EnergyShared_ScheduleParams& s, uint8_t month, uint8_t day, uint8_t weekday, uint8_t hour,
            uint8_t minute) {
  // A special day overrides season and week. Otherwise the season comes from the date, the week
  // from the season's WeekId, and the profile from DayIds at the 0-based weekday. A missing season
  // or week gives -1.
  for (uint8_t i = 0; i < s.SpecialDaysCount; ++i) {
    if (s.SpecialDays[i].Month == month && s.SpecialDays[i].Day == day) return dayValue(s, s.SpecialDays[i].DayId, hour, minute);
  }
  const Kel_EnergyShared_ScheduleSeason* season = nullptr;
  const Kel_EnergyShared_ScheduleWeek* week = nullptr;
  Kel_EnergyShared_Schedule_GetSeason(&s, month, day, &season);
  if (season == nullptr) return -1;
  Kel_EnergyShared_Schedule_GetWeek(&s, season->WeekId, &week);
  return week == nullptr ? -1 : dayValue(s, week->DayIds[weekday], hour, minute);
}

// Two schedules are equal when every half-hour of every day of a year (2026) has the same tariff.
void expectSameSchedule(const Kel_EnergyShared_ScheduleParams& a, const Kel_EnergyShared_ScheduleParams& b) {
  // 2026 has 365 days. The weekday index is GetDayOfWeek - 1, which matches the tests' own use of
  // 2 for Wednesday and 6 for Sunday.
  Kel_DateTime t = dateTime(2026, 1, 1);
  for (int d = 0; d < 365; ++d, Kel_P_DateTime_AddSeconds(&t, 86400)) {
    uint16_t y = 0, ms = 0;
    uint8_t month = 0, day = 0, h = 0, mi = 0, s = 0;
    Kel_Utils_DecodeDateTime(&t, &y, &month, &day, &h, &mi, &s, &ms);
    const uint8_t weekday = static_cast<uint8_t>(Kel_Utils_GetDayOfWeek(y, month, day) - 1);
    for (uint8_t half = 0; half < 48; ++half) {
      // half / 2 is the hour and half % 2 * 30 the minute, so half 15 is 07:30.
      ASSERT_EQ(valueAt(a, month, day, weekday, half / 2, half % 2 * 30),
                valueAt(b, month, day, weekday, half / 2, half % 2 * 30))
          << int(month) << "-" << int(day) << " " << half / 2.0 << " h";
    }
  }
}

TEST_F(SimMeter, TariffScheduleOfTheMeter) {
  static Kel_EnergyShared_ScheduleParams s;
  ASSERT_EQ(table.ReadTariffSchedule(table.Meter, &s), KEL_OK);
  // Reading the schedule takes two 0x30 and 96 0x31 requests.
  EXPECT_EQ(countCommand(0x30), 2u);
  EXPECT_EQ(countCommand(0x31), 96u);
  EXPECT_EQ(s.SeasonsCount, 1);
  EXPECT_EQ(s.SpecialDaysCount, 9);
  // Working days: tariff 1 from 07:00 to 23:00, tariff 2 otherwise; weekends and holidays tariff 2.
  EXPECT_EQ(valueAt(s, 1, 14, 2, 6, 30), 2);   // Wednesday 06:30
  EXPECT_EQ(valueAt(s, 1, 14, 2, 7, 0), 1);    // Wednesday 07:00
  EXPECT_EQ(valueAt(s, 1, 18, 6, 12, 0), 2);   // Sunday
  EXPECT_EQ(valueAt(s, 1, 17, 5, 12, 0), 2);   // Saturday
  EXPECT_EQ(valueAt(s, 5, 9, 5, 12, 0), 2);    // a holiday
  // The meter itself puts the same tariffs in force on those days.
  sim1::MeterClock sunday{0, 0, 12, 18, 1, 2026};
  EXPECT_EQ(sim1::scheduledTariff(state(), sunday), 1);
}

TEST_F(SimMeter, TariffScheduleWrittenReadsBackEqual) {
  // Winter and summer weeks, three day profiles (one not starting at midnight), two holidays.
  static Kel_EnergyShared_ScheduleParams wanted;
  wanted = {};
  // Seasons are start month, start day and week id: week 1 from January, week 2 from April, week 1
  // again from October. Days are profile, hour, minute and tariff, and special days are month, day
  // and profile. Profile 4 starts at 06:00, so its early hours run on with tariff 2.
  wanted.Seasons[wanted.SeasonsCount++] = {1, 1, 1};
  wanted.Seasons[wanted.SeasonsCount++] = {4, 1, 2};
  wanted.Seasons[wanted.SeasonsCount++] = {10, 1, 1};
  wanted.Weeks[wanted.WeeksCount++] = {1, {1, 1, 1, 1, 1, 2, 3}};
  wanted.Weeks[wanted.WeeksCount++] = {2, {4, 4, 4, 4, 4, 2, 3}};
  const Kel_EnergyShared_ScheduleDay days[] = {{1, 0, 0, 2}, {1, 7, 0, 1}, {1, 21, 30, 2}, {2, 0, 0, 3},
                                               {3, 0, 0, 4}, {4, 6, 0, 1}, {4, 22, 0, 2}};
  for (const auto& d : days) wanted.Days[wanted.DaysCount++] = d;
  wanted.SpecialDays[wanted.SpecialDaysCount++] = {1, 1, 3};
  wanted.SpecialDays[wanted.SpecialDaysCount++] = {5, 9, 3};
  ASSERT_EQ(table.WriteTariffSchedule(table.Meter, &wanted, nullptr), KEL_OK);
  // Sorted after the write so the comparison helpers, which take a profile's last entry as its
  // latest, see the schedule in the same order as the one read back.
  ASSERT_EQ(Kel_EnergyShared_SortScheduleParams(&wanted), KEL_OK);
  EXPECT_EQ(state().tariffsNumber, 4);
  // Sunday of a summer month is table 0 of the meter: tariff 4 all day.
  EXPECT_EQ(state().tariffTables[5][0][0].tariff, 3);
  sim1::MeterClock summerSunday{0, 0, 12, 7, 6, 2026};
  EXPECT_EQ(sim1::dayType(state(), summerSunday), 0u);
  EXPECT_EQ(sim1::scheduledTariff(state(), summerSunday), 3);

  static Kel_EnergyShared_ScheduleParams back;
  ASSERT_EQ(table.ReadTariffSchedule(table.Meter, &back), KEL_OK);
  expectSameSchedule(wanted, back);
}

TEST_F(SimMeter, InvalidTariffScheduleSendsNothing) {
  static Kel_EnergyShared_ScheduleParams bad;
  bad = {};
  bad.Seasons[bad.SeasonsCount++] = {1, 1, 1};
  bad.Weeks[bad.WeeksCount++] = {1, {1, 1, 1, 1, 1, 1, 1}};
  bad.Days[bad.DaysCount++] = {1, 0, 0, 5};  // a fifth tariff
  meter->clearRequests();
  // Both bad schedules, a fifth tariff and a week naming a missing profile, are refused with zero
  // requests, so checking comes before anything is sent.
  EXPECT_EQ(table.WriteTariffSchedule(table.Meter, &bad, nullptr), KEL_E_INVALID_ARG);
  EXPECT_EQ(meter->requestCount(), 0u);
  bad.Days[0].ScheduleValue = 1;
  bad.Weeks[0].DayIds[3] = 2;  // a day profile that does not exist
  EXPECT_EQ(table.WriteTariffSchedule(table.Meter, &bad, nullptr), KEL_E_INVALID_ARG);
  EXPECT_EQ(meter->requestCount(), 0u);
}

// A representative reading through the library's serial port on a pseudo-terminal, the simulated meter
// served by the simulator's line server on the real clock.
TEST(SimMeterOverPty, RepresentativeReading) {
  // The clock and recording are stopped as in the fixture, so expected values stay fixed.
  sim1::MeterState s = defaultMeter();
  s.clockRunning = false;
  s.recording = false;
  sim1::MeterSim meter(s);
  kel::sim::LineServer server(meter, kel::sim::LineServerOptions{});
  std::string path;
  int slaveFd = -1;
  // openPty returns the master descriptor and fills in the slave's path and descriptor. The server
  // thread serves the master, and the library opens the path.
  const int master = kel::sim::LineServer::openPty(path, slaveFd);
  ASSERT_GE(master, 0);
  std::thread serving([&] { server.serveFd(master, false); });

  Kel_P_Serial port{};
  Kel_SerialChannel channel{};
  Kel_Zephran1Phase_Client_Context client{};
  Kel_Zephran1PhaseMeter object{};
  Kel_MeterInterface m{};
  // Each step runs only if all before it succeeded, so the first failure's status is the one
  // checked.
  uint32_t rc = Kel_P_Serial_CreateContext(&port);
  if (!KEL_FAILED(rc)) rc = Kel_P_Serial_Factory_Open(path.c_str(), &port);
  if (!KEL_FAILED(rc)) rc = Kel_SerialChannel_CreateContext(&port, &channel);
  if (!KEL_FAILED(rc)) {
    rc = Kel_Zephran1Phase_Client_CreateContext(&client, &channel, s.address, 200, 50, 1000, 9600, 0, 8, 1, 0);
  }
  const Kel_MeterCreateParams params{&client, 5000, 0};
  if (!KEL_FAILED(rc)) rc = Kel_Zephran1PhaseMeter_CreateContext(&object, &params, &m);
  EXPECT_EQ(rc, KEL_OK);

  if (!KEL_FAILED(rc)) {
    char serial[16];
    EXPECT_EQ(m.ReadSerialNumber(m.Meter, serial, sizeof serial), KEL_OK);
    EXPECT_STREQ(serial, "01193046");
    Kel_DateTime t{};
    EXPECT_EQ(m.ReadTime(m.Meter, &t), KEL_OK);
    EXPECT_NEAR(static_cast<double>(t.Seconds), static_cast<double>(dateTimeOf(s.clock).Seconds), 1.0);
    Kel_EnergyShared_ReadInstantsParams all{};
    Kel_EnergyShared_InstantValues v{};
    EXPECT_EQ(m.ReadInstantEnergy(m.Meter, &all, &v), KEL_OK);
    EXPECT_EQ(v.ValuesCount, 10);
    EXPECT_DOUBLE_EQ(valueOf(v.Values, v.ValuesCount, 1, 1), s.active[0] * 10.0);
    const sim1::MeterClock y = daysBefore(s, 1);
    // From 12:30 to 16:00 gives eight half-hours, and the first, ending 12:30, is raw[24].
    Kel_EnergyShared_ReadProfileParams range{dateTime(y.year, y.month, y.day, 12, 30), dateTime(y.year, y.month, y.day, 16, 0)};
    auto r = records(10);
    uint32_t written = 0, truncated = 0;
    EXPECT_EQ(m.ReadEnergyLoad(m.Meter, &range, r.data(), 10, &written, &truncated), KEL_OK);
    EXPECT_EQ(written, 8u);
    const sim1::ProfileDay* day = sim1::findProfileDay(s, y.year, y.month, y.day);
    ASSERT_NE(day, nullptr);
    EXPECT_DOUBLE_EQ(r[0].Values[0].Value, day->raw[24] / 5.0);
    const Kel_DateTime wanted = dateTime(2026, 2, 1, 8, 0, 0);
    EXPECT_EQ(m.WriteTime(m.Meter, &wanted), KEL_OK);
    EXPECT_EQ(dateTimeOf(meter.state().clock).Seconds, wanted.Seconds);
    // The meter object is disposed before its channel is deleted. The server is stopped and its
    // thread joined before the descriptors are closed.
    m.DisposeContext(m.Meter);
  }
  Kel_SerialChannel_Delete(&channel);
  Kel_P_Serial_Close(&port);
  server.stop();
  serving.join();
  close(master);
  close(slaveFd);
}

}  // namespace
}  // namespace kel::test::single_phase
