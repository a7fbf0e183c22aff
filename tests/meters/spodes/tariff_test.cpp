// The SPODES tariff calendar against the simulated meter: the active calendar read as a shared schedule,
// a schedule written as the passive calendar and activated at once or at its time, the passive tables read
// from their own attributes, schedules refused before anything is written, and the clock settings.
#include <string>
#include <vector>

#include "kelmora/spodes_calendar.h"
#include "request_log.h"
#include "sim_fixture.h"

namespace kel::test::spodes {
namespace {

using simdlms::obis;
using Calendar = simdlms::SpodesMeter::Calendar;

// A calendar name as the typed client reads it: each byte one decimal digit.
uint8_t nameNumber(const uint8_t* bytes, uint8_t length) {
  // Folds each byte as a decimal digit, so {1, 2} gives 12. The result is truncated to 8 bits.
  uint32_t n = 0;
  for (uint8_t i = 0; i < length; ++i) n = n * 10 + bytes[i];
  return static_cast<uint8_t>(n);
}

// The simulator's calendar (and special days) as the shared schedule it stands for.
Kel_EnergyShared_ScheduleParams scheduleOf(const Calendar& c, simdlms::SpodesMeter& m) {
  // Seasons take their month and day from bytes 2 and 3 of the start date, and their week from the
  // week name's digits. Day profiles are flattened into one switch-point list, in profile order.
  Kel_EnergyShared_ScheduleParams s{};
  for (int i = 0; i < c.seasonCount; ++i) {
    s.Seasons[i] = {c.seasons[i].start[2], c.seasons[i].start[3], nameNumber(c.seasons[i].week, c.seasons[i].weekLength)};
  }
  s.SeasonsCount = c.seasonCount;
  for (int i = 0; i < c.weekCount; ++i) {
    s.Weeks[i].WeekId = nameNumber(c.weeks[i].name, c.weeks[i].nameLength);
    for (int d = 0; d < 7; ++d) s.Weeks[i].DayIds[d] = c.weeks[i].days[d];
  }
  s.WeeksCount = c.weekCount;
  for (int p = 0; p < c.dayCount; ++p) {
    for (int a = 0; a < c.days[p].count; ++a) {
      const auto& action = c.days[p].actions[a];
      // A switch point is the profile id, the action's start hour and minute, and its script
      // selector as the schedule value.
      s.Days[s.DaysCount++] = {c.days[p].id, action.start[0], action.start[1], static_cast<uint8_t>(action.selector)};
    }
  }
  // Special days come from the meter's special-day table rather than the calendar, with month and
  // day at bytes 2 and 3 of the date.
  for (size_t i = 0; i < m.specialDayCount(); ++i) {
    const auto& d = m.specialDays()[i];
    s.SpecialDays[s.SpecialDaysCount++] = {d.date[2], d.date[3], d.dayId};
  }
  return s;
}

// Counts are checked with ASSERT so a mismatch stops before the loops index past the shorter
// table. ASSERT in this void helper returns only from the helper, not from the test.
void expectSameSchedule(const Kel_EnergyShared_ScheduleParams& a, const Kel_EnergyShared_ScheduleParams& b) {
  ASSERT_EQ(a.SeasonsCount, b.SeasonsCount);
  for (int i = 0; i < a.SeasonsCount; ++i) {
    EXPECT_EQ(a.Seasons[i].Month, b.Seasons[i].Month) << "season " << i;
    EXPECT_EQ(a.Seasons[i].Day, b.Seasons[i].Day) << "season " << i;
    EXPECT_EQ(a.Seasons[i].WeekId, b.Seasons[i].WeekId) << "season " << i;
  }
  ASSERT_EQ(a.WeeksCount, b.WeeksCount);
  for (int i = 0; i < a.WeeksCount; ++i) {
    EXPECT_EQ(a.Weeks[i].WeekId, b.Weeks[i].WeekId);
    for (int d = 0; d < 7; ++d) EXPECT_EQ(a.Weeks[i].DayIds[d], b.Weeks[i].DayIds[d]) << "week " << i << " day " << d;
  }
  ASSERT_EQ(a.DaysCount, b.DaysCount);
  for (int i = 0; i < a.DaysCount; ++i) {
    EXPECT_EQ(a.Days[i].DayId, b.Days[i].DayId) << "switch point " << i;
    EXPECT_EQ(a.Days[i].Hour, b.Days[i].Hour) << "switch point " << i;
    EXPECT_EQ(a.Days[i].Minute, b.Days[i].Minute) << "switch point " << i;
    EXPECT_EQ(a.Days[i].ScheduleValue, b.Days[i].ScheduleValue) << "switch point " << i;
  }
  ASSERT_EQ(a.SpecialDaysCount, b.SpecialDaysCount);
  for (int i = 0; i < a.SpecialDaysCount; ++i) {
    EXPECT_EQ(a.SpecialDays[i].Month, b.SpecialDays[i].Month);
    EXPECT_EQ(a.SpecialDays[i].Day, b.SpecialDays[i].Day);
    EXPECT_EQ(a.SpecialDays[i].DayId, b.SpecialDays[i].DayId);
  }
}

// Two seasons over two weeks, three day profiles (one only for special days), two special days.
Kel_EnergyShared_ScheduleParams sampleSchedule() {
  Kel_EnergyShared_ScheduleParams s{};
  // Season fields are month, day and week id. The second season starts on 15 May with week 2.
  s.Seasons[0] = {1, 1, 1};
  s.Seasons[1] = {5, 15, 2};
  s.SeasonsCount = 2;
  // Week 1 uses profile 1 for its first five days and profile 2 for the last two; week 2 uses
  // profile 2 throughout.
  s.Weeks[0] = {1, {1, 1, 1, 1, 1, 2, 2}};
  s.Weeks[1] = {2, {2, 2, 2, 2, 2, 2, 2}};
  s.WeeksCount = 2;
  // Profile 1 switches to 2 at 00:00, to 1 at 07:30 and back to 2 at 22:00. Profile 2 has 3 at
  // 00:00 and 4 from 12:15. Profile 3 has a single point.
  const Kel_EnergyShared_ScheduleDay days[] = {{1, 0, 0, 2}, {1, 7, 30, 1}, {1, 22, 0, 2}, {2, 0, 0, 3},
                                               {2, 12, 15, 4}, {3, 0, 0, 4}};
  for (const auto& d : days) s.Days[s.DaysCount++] = d;
  // 7 January takes profile 3, the only profile no week names.
  s.SpecialDays[0] = {1, 7, 3};
  s.SpecialDays[1] = {2, 29, 2};  // a date only leap years have
  s.SpecialDaysCount = 2;
  return s;
}

class Tariff : public SpodesSim {
 protected:
  void SetUp() override { start(); }
  // Calendar names are raw bytes with an explicit length, with no terminator.
  std::string calendarName(const Calendar& c) { return std::string(c.name, c.name + c.nameLength); }
};

TEST_F(Tariff, ActiveCalendarReadsAsTheMetersSchedule) {
  Kel_EnergyShared_ScheduleParams read{};
  Kel_DateTime activation{};
  // Preset to a non-empty value, so the check proves the read cleared it: the active calendar has
  // no activation time.
  activation.Seconds = 5;
  ASSERT_EQ(Kel_Spodes_Client_ReadTariffSchedule(&client, &activation, &read), KEL_OK);
  EXPECT_EQ(Kel_Utils_IsEmptyDate(&activation), 1u);
  const Kel_EnergyShared_ScheduleParams expected = scheduleOf(meter().activeCalendar(), meter());
  // Guards the comparison against trivially matching an empty calendar.
  ASSERT_GT(expected.DaysCount, 0);
  ASSERT_GT(expected.SpecialDaysCount, 0);
  expectSameSchedule(read, expected);
}

TEST_F(Tariff, WrittenScheduleIsActiveAtOnceAndReadsBackEqual) {
  const Kel_EnergyShared_ScheduleParams written = sampleSchedule();
  // A null activation time means activate at once. The passive calendar is named after the meter's
  // date and copied into the active one.
  ASSERT_EQ(Kel_Spodes_Client_WriteTariffSchedule(&client, nullptr, &written), KEL_OK);
  EXPECT_EQ(calendarName(meter().passiveCalendar()), "15.01.26") << "named after the meter's date";
  EXPECT_EQ(calendarName(meter().activeCalendar()), "15.01.26") << "activated";
  Kel_EnergyShared_ScheduleParams read{};
  ASSERT_EQ(Kel_Spodes_Client_ReadTariffSchedule(&client, nullptr, &read), KEL_OK);
  expectSameSchedule(read, written);
  // The meter itself takes the new calendar: 2026-01-15 is a Thursday, day profile 1 gives tariff 2 from
  // 22:00.
  clock.clock().advanceMs(int64_t{10} * 3600 * 1000 + 60 * 1000);
  EXPECT_EQ(state(obis(0, 0, 96, 14, 0, 255), 2).u, 2u);
}

TEST_F(Tariff, ActivationTimeKeepsTheScheduleInThePassiveCalendarUntilThen) {
  const Kel_EnergyShared_ScheduleParams before = scheduleOf(meter().activeCalendar(), meter());
  const Kel_EnergyShared_ScheduleParams written = sampleSchedule();
  // 14:00 is two hours after the meter's 12:00 clock, so the schedule waits in the passive
  // calendar.
  const Kel_DateTime at = local(simdlms::civilToSeconds(2026, 1, 15, 14, 0, 0));
  ASSERT_EQ(Kel_Spodes_Client_WriteTariffSchedule(&client, &at, &written), KEL_OK);
  EXPECT_TRUE(meter().activationPending());

  Kel_DateTime pending{};
  ASSERT_EQ(Kel_Spodes_Client_ReadActivateTime(&client, &pending), KEL_OK);
  EXPECT_EQ(pending.Seconds, at.Seconds);

  // The passive tables come from the passive attributes, the active ones are unchanged.
  Kel_DateTime date{};
  Kel_EnergyShared_ScheduleParams passive{}, active{};
  ASSERT_EQ(Kel_Spodes_Client_ReadPassiveSeasonTariffSchedule(&client, &date, &passive), KEL_OK);
  ASSERT_EQ(Kel_Spodes_Client_ReadPassiveWeekTariffSchedule(&client, &date, &passive), KEL_OK);
  ASSERT_EQ(Kel_Spodes_Client_ReadPassiveDayTariffSchedule(&client, &date, &passive), KEL_OK);
  expectSameSchedule(passive, written);
  ASSERT_EQ(Kel_Spodes_Client_ReadActiveSeasonTariffSchedule(&client, &date, &active), KEL_OK);
  ASSERT_EQ(Kel_Spodes_Client_ReadActiveDayTariffSchedule(&client, &date, &active), KEL_OK);
  ASSERT_EQ(Kel_Spodes_Client_ReadActiveWeekTariffSchedule(&client, &date, &active), KEL_OK);
  EXPECT_EQ(active.SeasonsCount, before.SeasonsCount);
  EXPECT_EQ(active.DaysCount, before.DaysCount);
  EXPECT_EQ(active.Seasons[1].Month, before.Seasons[1].Month);
  // Each table read also returns the meter's clock time. It is compared in whole minutes to allow
  // for the answer delay.
  EXPECT_EQ(date.Seconds / 60, simdlms::civilToSeconds(2026, 1, 15, 12, 0, 0) / 60) << "the meter's clock";

  // Two hours and a second carries the meter past 14:00. The meter then activates by itself, and
  // the full read shows the written schedule.
  clock.clock().advanceMs(int64_t{2} * 3600 * 1000 + 1000);
  Kel_EnergyShared_ScheduleParams after{};
  ASSERT_EQ(Kel_Spodes_Client_ReadTariffSchedule(&client, nullptr, &after), KEL_OK);
  expectSameSchedule(after, written);
  EXPECT_FALSE(meter().activationPending());
}

TEST_F(Tariff, ActivationTimeWithinAMinuteActivatesAtOnce) {
  const Kel_EnergyShared_ScheduleParams written = sampleSchedule();
  // 30 s ahead is within a minute of the meter's time, so the client activates at once instead of
  // leaving it pending.
  const Kel_DateTime at = local(simdlms::civilToSeconds(2026, 1, 15, 12, 0, 30));
  ASSERT_EQ(Kel_Spodes_Client_WriteTariffSchedule(&client, &at, &written), KEL_OK);
  EXPECT_FALSE(meter().activationPending());
  EXPECT_EQ(calendarName(meter().activeCalendar()), "15.01.26");
}

TEST_F(Tariff, SchedulesThatCannotBeWrittenWholeAreRefusedBeforeAnyWrite) {
  struct Case {
    const char* what;
    void (*change)(Kel_EnergyShared_ScheduleParams&);
    uint32_t expected;
  };
  // Each case breaks one rule of the sample. Exceeding a capacity gives KEL_E_TOO_BIG: 12
  // profiles, 24 points per profile, 12 seasons, 12 weeks, 30 special days. An impossible hour,
  // month or date gives KEL_E_INVALID_ARG.
  const Case cases[] = {
      {"13 day profiles",
       [](Kel_EnergyShared_ScheduleParams& s) {
         s.DaysCount = 0;
         for (uint8_t id = 1; id <= 13; ++id) s.Days[s.DaysCount++] = {id, 0, 0, 1};
       },
       KEL_E_TOO_BIG},
      {"25 switch points in one day profile",
       [](Kel_EnergyShared_ScheduleParams& s) {
         s.DaysCount = 0;
         for (uint8_t h = 0; h < 24; ++h) s.Days[s.DaysCount++] = {1, h, 0, 1};
         s.Days[s.DaysCount++] = {1, 23, 30, 2};
       },
       KEL_E_TOO_BIG},
      {"13 seasons", [](Kel_EnergyShared_ScheduleParams& s) { s.SeasonsCount = 13; }, KEL_E_TOO_BIG},
      {"13 weeks", [](Kel_EnergyShared_ScheduleParams& s) { s.WeeksCount = 13; }, KEL_E_TOO_BIG},
      {"31 special days", [](Kel_EnergyShared_ScheduleParams& s) { s.SpecialDaysCount = 31; }, KEL_E_TOO_BIG},
      {"hour 24", [](Kel_EnergyShared_ScheduleParams& s) { s.Days[2].Hour = 24; }, KEL_E_INVALID_ARG},
      {"season month 13", [](Kel_EnergyShared_ScheduleParams& s) { s.Seasons[1].Month = 13; }, KEL_E_INVALID_ARG},
      {"31 April", [](Kel_EnergyShared_ScheduleParams& s) { s.SpecialDays[0] = {4, 31, 1}; }, KEL_E_INVALID_ARG},
  };
  for (const Case& c : cases) {
    Kel_EnergyShared_ScheduleParams s = sampleSchedule();
    c.change(s);
    EXPECT_EQ(Kel_Spodes_Client_WriteTariffSchedule(&client, nullptr, &s), c.expected) << c.what;
  }
  // Across all eight cases, neither a SET nor an ACTION on class 20 reached the meter, so
  // validation happens before any write.
  EXPECT_EQ(requests(0xC1), 0u) << "nothing was written";
  EXPECT_EQ(requestsOn(*server, 0xC3, 20), 0u) << "nothing was activated";
}

TEST_F(Tariff, RefusedWriteStopsBeforeTheActivation) {
  // Refusing the SET of class 20 attribute 8 makes the write fail there. No class 11 SET follows,
  // so the special days are written after it. No class 20 ACTION follows either, and the active
  // calendar keeps its old name.
  server->state().find(20, obis(0, 0, 13, 0, 0, 255))->attribute(8).refuseSet = 3;
  const Kel_EnergyShared_ScheduleParams s = sampleSchedule();
  EXPECT_EQ(Kel_Spodes_Client_WriteTariffSchedule(&client, nullptr, &s), KEL_E_REFUSED);
  EXPECT_EQ(requestsOn(*server, 0xC1, 11), 0u) << "the special days were not written";
  EXPECT_EQ(requestsOn(*server, 0xC3, 20), 0u);
  EXPECT_NE(calendarName(meter().activeCalendar()), "15.01.26");
  // The session stays usable.
  Kel_EnergyShared_ScheduleParams read{};
  EXPECT_EQ(Kel_Spodes_Client_ReadTariffSchedule(&client, nullptr, &read), KEL_OK);
}

TEST_F(Tariff, CalendarWithMoreSwitchPointsThanTheScheduleHoldsIsRefused) {
  // Four day profiles of 22 actions: 88 switch points, above the schedule's 84.
  Calendar& c = meter().activeCalendar();
  c.dayCount = 4;
  for (int p = 0; p < 4; ++p) {
    c.days[p].id = static_cast<uint8_t>(p + 1);
    c.days[p].count = 22;
    for (int a = 0; a < 22; ++a) {
      c.days[p].actions[a].start[0] = static_cast<uint8_t>(a);
      c.days[p].actions[a].script = obis(0, 0, 10, 0, 100, 255);
      c.days[p].actions[a].selector = 1;
    }
  }
  Kel_EnergyShared_ScheduleParams read{};
  // Too many points fail the whole read, and DaysCount stays 0 rather than holding a partial list.
  EXPECT_EQ(Kel_Spodes_Client_ReadTariffSchedule(&client, nullptr, &read), KEL_E_TOO_BIG);
  EXPECT_EQ(read.DaysCount, 0);
}

TEST_F(Tariff, MalformedCalendarTablesAreRefusedWithoutReadingPastThem) {
  struct Case {
    const char* what;
    uint16_t classId;
    simdlms::Obis ln;
    uint8_t attribute;
    std::vector<uint8_t> data;
  };
  // Each case replaces one attribute's GET answer with raw encoded data shaped as its description
  // says. The class id and logical name pick the calendar (20) or the special-day table (11).
  const Case cases[] = {
      {"season start of three bytes", 20, obis(0, 0, 13, 0, 0, 255), 3,
       {0x01, 0x01, 0x02, 0x03, 0x09, 0x01, 0x01, 0x09, 0x03, 0xFF, 0xFF, 0x01, 0x09, 0x01, 0x01}},
      {"season of two elements", 20, obis(0, 0, 13, 0, 0, 255), 3, {0x01, 0x01, 0x02, 0x02, 0x09, 0x01, 0x01, 0x09, 0x00}},
      {"week of six days", 20, obis(0, 0, 13, 0, 0, 255), 4,
       {0x01, 0x01, 0x02, 0x07, 0x09, 0x01, 0x01, 0x11, 1, 0x11, 1, 0x11, 1, 0x11, 1, 0x11, 1, 0x11, 1}},
      {"day actions that are a number", 20, obis(0, 0, 13, 0, 0, 255), 5, {0x01, 0x01, 0x02, 0x02, 0x11, 0x01, 0x11, 0x04}},
      {"special day date of three bytes", 11, obis(0, 0, 11, 0, 0, 255), 2,
       {0x01, 0x01, 0x02, 0x03, 0x12, 0x00, 0x01, 0x09, 0x03, 0xFF, 0xFF, 0x01, 0x11, 0x02}},
      {"special days that are not an array", 11, obis(0, 0, 11, 0, 0, 255), 2, {0x11, 0x02}},
  };
  for (const Case& c : cases) {
    // Fresh meter per case, so one replaced answer doesn't carry over into the next.
    start();
    server->state().find(c.classId, c.ln)->attribute(c.attribute).get =
        [data = c.data](simdlms::Context&, const simdlms::Selection*, simdlms::Writer& out) {
          out.bytes(data.data(), data.size());
          return uint8_t{0};
        };
    Kel_EnergyShared_ScheduleParams read{};
    const uint32_t r = Kel_Spodes_Client_ReadTariffSchedule(&client, nullptr, &read);
    EXPECT_TRUE(KEL_FAILED(r)) << c.what;
    // A failed read must leave every table of the output empty.
    EXPECT_EQ(read.SeasonsCount + read.WeeksCount + read.DaysCount + read.SpecialDaysCount, 0) << c.what;
  }
}

TEST_F(Tariff, ActivatePassiveCalendarAndTheMetersRefusal) {
  const Kel_EnergyShared_ScheduleParams written = sampleSchedule();
  // 1 February is well past the meter's date, so the write leaves the schedule pending.
  // ActivatePassiveCalendar then applies it at once.
  const Kel_DateTime at = local(simdlms::civilToSeconds(2026, 2, 1, 0, 0, 0));
  ASSERT_EQ(Kel_Spodes_Client_WriteTariffSchedule(&client, &at, &written), KEL_OK);
  ASSERT_EQ(Kel_Spodes_Client_ActivatePassiveCalendar(&client), KEL_OK);
  EXPECT_EQ(calendarName(meter().activeCalendar()), "15.01.26");
  // A passive calendar whose week names a missing day profile is refused by the meter.
  meter().passiveCalendar().weeks[0].days[0] = 9;
  EXPECT_EQ(Kel_Spodes_Client_ActivatePassiveCalendar(&client), KEL_E_REFUSED);

  // A zeroed date written as the activation time cancels a pending activation.
  const Kel_DateTime empty{};
  EXPECT_EQ(Kel_Spodes_Client_WriteActivateTime(&client, &at), KEL_OK);
  EXPECT_TRUE(meter().activationPending());
  EXPECT_EQ(Kel_Spodes_Client_WriteActivateTime(&client, &empty), KEL_OK);
  EXPECT_FALSE(meter().activationPending());
}

TEST_F(Tariff, ClockSettings) {
  int16_t zone = 0;
  ASSERT_EQ(Kel_Spodes_Client_ReadTimezone(&client, &zone), KEL_OK);
  // The simulator's default time zone is -180; the value written later must reach attribute 3 of
  // the clock.
  EXPECT_EQ(zone, -180);
  ASSERT_EQ(Kel_Spodes_Client_WriteTimezone(&client, -240), KEL_OK);
  ASSERT_EQ(Kel_Spodes_Client_ReadTimezone(&client, &zone), KEL_OK);
  EXPECT_EQ(zone, -240);
  EXPECT_EQ(static_cast<int16_t>(state(obis(0, 0, 1, 0, 0, 255), 3).i), -240);

  uint8_t enabled = 7;
  ASSERT_EQ(Kel_Spodes_Client_WritePermissionDstTime(&client, 1), KEL_OK);
  ASSERT_EQ(Kel_Spodes_Client_ReadPermissionDstTime(&client, &enabled), KEL_OK);
  EXPECT_EQ(enabled, 1);

  uint8_t bh = 0, bw = 0, bm = 0, eh = 0, ew = 0, em = 0;
  ASSERT_EQ(Kel_Spodes_Client_ReadDstTime(&client, &bh, &bw, &bm, &eh, &ew, &em), KEL_OK);
  const simdlms::Value begin = state(obis(0, 0, 1, 0, 0, 255), 5);
  const simdlms::Value end = state(obis(0, 0, 1, 0, 0, 255), 6);
  // DST begin and end are compared on bytes 2 and 5 of the simulator's date-time values.
  EXPECT_EQ(bm, begin.bytes.at(2));
  EXPECT_EQ(bh, begin.bytes.at(5));
  EXPECT_EQ(em, end.bytes.at(2));
  EXPECT_EQ(eh, end.bytes.at(5));

  int16_t deviation = 0;
  ASSERT_EQ(Kel_Spodes_Client_ReadOffsetSummerTime(&client, &deviation), KEL_OK);
  // The deviation is held as a signed 8-bit value and read back widened to 16 bits.
  EXPECT_EQ(deviation, static_cast<int8_t>(state(obis(0, 0, 1, 0, 0, 255), 7).i));
  uint8_t base = 0, status = 0xAA;
  ASSERT_EQ(Kel_Spodes_Client_ReadClockBase(&client, &base), KEL_OK);
  EXPECT_EQ(base, state(obis(0, 0, 1, 0, 0, 255), 9).u);
  ASSERT_EQ(Kel_Spodes_Client_ReadStatusSeasons(&client, &status), KEL_OK);
  EXPECT_EQ(status, state(obis(0, 0, 1, 0, 0, 255), 4).u);

  // shift_time moves the meter's clock by the seconds given; the meter refuses more than 900.
  Kel_DateTime before{}, after{};
  ASSERT_EQ(Kel_Spodes_Client_ReadTime(&client, &before), KEL_OK);
  ASSERT_EQ(Kel_Spodes_Client_SetOffsetTime(&client, 300), KEL_OK);
  ASSERT_EQ(Kel_Spodes_Client_ReadTime(&client, &after), KEL_OK);
  // Within 2 s, allowing for the answer delays of the three exchanges.
  EXPECT_NEAR(static_cast<double>(after.Seconds - before.Seconds), 300.0, 2.0);
  // The meter refuses shifts above 900 s, and the client passes that refusal on as KEL_E_REFUSED.
  EXPECT_EQ(Kel_Spodes_Client_SetOffsetTime(&client, 1000), KEL_E_REFUSED);

  // The time written with a clock status of its own: daylight saving active (0x80).
  Kel_DateTime summer = after;
  summer.Seconds += 3600;
  // The clock status is written together with the time and must read back as 0x80. An empty date
  // is refused.
  ASSERT_EQ(Kel_Spodes_Client_WriteStatusSeasons(&client, &summer, 0x80), KEL_OK);
  ASSERT_EQ(Kel_Spodes_Client_ReadStatusSeasons(&client, &status), KEL_OK);
  EXPECT_EQ(status, 0x80);
  EXPECT_NEAR(static_cast<double>(meter().localSeconds(nowMs())), static_cast<double>(summer.Seconds), 2.0);
  const Kel_DateTime none{};
  EXPECT_EQ(Kel_Spodes_Client_WriteStatusSeasons(&client, &none, 0x80), KEL_E_INVALID_ARG);

  uint16_t mode = 9;
  ASSERT_EQ(Kel_Spodes_Client_ModeDirectSetTime(&client, 3), KEL_OK);
  ASSERT_EQ(Kel_Spodes_Client_ReadDirectSetTime(&client, &mode), KEL_OK);
  EXPECT_EQ(mode, 3);
  // The mode lands in attribute 2 of 0.0.129.1.0.255.
  EXPECT_EQ(state(obis(0, 0, 129, 1, 0, 255), 2).u, 3u);
}

}  // namespace
}  // namespace kel::test::spodes
