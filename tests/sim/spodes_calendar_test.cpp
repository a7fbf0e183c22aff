// The SPODES meter's tariff calendar: active and passive attributes, activation by method and by
// time, the tariff it selects (and the energy billed to it), special days, tariff scripts, the
// clock's daylight-saving settings, and refused writes.
#include "spodes_test_support.h"

namespace kel::sim::test {
namespace {

using dlms::obis;
using dlms::Value;
using Q = dlms::SpodesMeter::Quantity;
namespace ev = dlms::spodes_event;

const dlms::Obis kCalendar = obis(0, 0, 13, 0, 0, 255);
const dlms::Obis kSpecial = obis(0, 0, 11, 0, 0, 255);
const dlms::Obis kTariff = obis(0, 0, 96, 14, 0, 255);
const Bytes kTariffScript = {0, 0, 10, 0, 100, 255};
const int64_t kStart = dlms::civilToSeconds(2026, 1, 15, 12, 0, 0);

// A calendar as a client writes it: one season from January 1st, one week, day profile 7.
struct Schedule {
  Value name = Value::octetString({'1', '5', '.', '0', '1', '.', '2', '6'});
  Value seasons, weeks, days;
};

Value seasonStart(uint8_t month, uint8_t day) {
  return Value::octetString({0xFF, 0xFF, month, day, 0xFF, 0, 0, 0, 0, 0x80, 0x00, 0xFF});
}

Value switchAt(uint8_t hour, uint8_t minute, uint16_t tariff) {
  return Value::structure({Value::octetString({hour, minute, 0, 0}), Value::octetString(kTariffScript),
                           Value::longUnsigned(tariff)});
}

Schedule schedule(uint8_t dayId = 7) {
  Schedule s;
  s.seasons = Value::array({Value::structure({Value::octetString({1}), seasonStart(1, 1), Value::octetString({1})})});
  std::vector<Value> week = {Value::octetString({1})};
  for (int d = 0; d < 7; ++d) week.push_back(Value::unsigned8(dayId));
  s.weeks = Value::array({Value::structure(week)});
  s.days = Value::array({Value::structure(
      {Value::unsigned8(7), Value::array({switchAt(0, 0, 3), switchAt(13, 0, 4), switchAt(22, 30, 2)})})});
  return s;
}

using SpodesCalendar = SpodesFixture;

// Active attributes 2 to 5 hold the calendar in use and 6 to 9 its passive copy. This test writes
// the passive copy, checks that nothing changes yet, then activates it with method 1.
TEST_F(SpodesCalendar, PassiveWrittenThenActivated) {
  ASSERT_EQ(associate(48), 0);
  // A snapshot of active attributes 2 to 5, kept to show that passive writes leave them alone
  // until activation.
  const Value active[4] = {get(20, kCalendar, 2).value, get(20, kCalendar, 3).value, get(20, kCalendar, 4).value,
                           get(20, kCalendar, 5).value};
  EXPECT_EQ(active[0], Value::octetString({'0', '1', '.', '0', '1', '.', '2', '5'}));
  ASSERT_EQ(active[1].items.size(), 3u);
  EXPECT_EQ(active[1].items[1].items[1], seasonStart(4, 1));
  EXPECT_EQ(active[3].items[0].items[1].items[1], switchAt(7, 0, 3));
  EXPECT_NE(get(20, kCalendar, 7).value, active[1]) << "the passive calendar is another one";

  const Schedule s = schedule();
  EXPECT_EQ(set(20, kCalendar, 6, s.name), 0);
  EXPECT_EQ(set(20, kCalendar, 7, s.seasons), 0);
  EXPECT_EQ(set(20, kCalendar, 8, s.weeks), 0);
  EXPECT_EQ(set(20, kCalendar, 9, s.days), 0);
  EXPECT_EQ(get(20, kCalendar, 6).value, s.name);
  EXPECT_EQ(get(20, kCalendar, 7).value, s.seasons);
  EXPECT_EQ(get(20, kCalendar, 8).value, s.weeks);
  EXPECT_EQ(get(20, kCalendar, 9).value, s.days);
  for (uint8_t a = 2; a <= 5; ++a) EXPECT_EQ(get(20, kCalendar, a).value, active[a - 2]) << "not active yet";
  // Before activation, the meter's own calendar selects tariff 1 at this hour.
  EXPECT_EQ(get(1, kTariff, 2).value, Value::unsigned8(1));

  // Method 1 copies the four passive attributes into the active ones at once and reselects the
  // tariff from the new day profile.
  ASSERT_EQ(action(20, kCalendar, 1, Value::integer(0)).code, 0);
  EXPECT_EQ(get(20, kCalendar, 2).value, s.name);
  EXPECT_EQ(get(20, kCalendar, 3).value, s.seasons);
  EXPECT_EQ(get(20, kCalendar, 4).value, s.weeks);
  EXPECT_EQ(get(20, kCalendar, 5).value, s.days);
  EXPECT_EQ(get(1, kTariff, 2).value, Value::unsigned8(3)) << "00:00 to 13:00 is tariff 3 now";
  EXPECT_EQ(meter().lastEvent(4), ev::kCalendarActivated);
  // The energy follows: an hour from 12:30 is half tariff 3, half tariff 4.
  wait(1'800'000);
  // The load is fixed after the half-hour wait. In these tests, raw energy grows by load × seconds
  // / 360: 2000 × 1800 / 360 = 10000 for each half hour, one on each side of the 13:00 switch.
  meter().fixLoad(now, 2000, 0);
  const uint32_t t3 = meter().energyRaw(Q::kActiveImport, 3), t4 = meter().energyRaw(Q::kActiveImport, 4);
  wait(3'600'000);
  EXPECT_EQ(meter().energyRaw(Q::kActiveImport, 3) - t3, 10000u);
  EXPECT_EQ(meter().energyRaw(Q::kActiveImport, 4) - t4, 10000u);
  // By the end of the hour, the calendar has moved on to tariff 4.
  EXPECT_EQ(get(1, kTariff, 2).value, Value::unsigned8(4));
}

// Attribute 10 schedules activation for a due time. The refusals check limits, shapes, a missing
// day profile and the reader's access level.
TEST_F(SpodesCalendar, ActivationTimeAndRefusals) {
  ASSERT_EQ(associate(48), 0);
  const Schedule s = schedule();
  // All four passive attributes are written, so only the activation time is left to set.
  for (uint8_t a = 6; a <= 9; ++a) {
    const Value* v[] = {&s.name, &s.seasons, &s.weeks, &s.days};
    ASSERT_EQ(set(20, kCalendar, a, *v[a - 6]), 0);
  }
  const Value when = dateTimeValue(kStart + 3600);
  EXPECT_EQ(set(20, kCalendar, 10, when), 0);
  EXPECT_EQ(get(20, kCalendar, 10).value, when);
  // After 3599 s nothing has changed; the next 2 s cross the due second. Activation happens during
  // the wait, with no request arriving at the exact time.
  wait(3'599'000);
  EXPECT_NE(get(20, kCalendar, 2).value, s.name);
  wait(2'000);
  EXPECT_EQ(get(20, kCalendar, 2).value, s.name);
  EXPECT_FALSE(meter().activationPending());
  // The corrections journal stamps its row with the due time itself, so a range of exactly kStart
  // + 3600 finds it.
  Result corrections = get(7, obis(0, 0, 99, 98, 3, 255), 2, rangeAccess(kStart + 3600, kStart + 3600));
  ASSERT_EQ(corrections.value.items.size(), 1u);
  EXPECT_EQ(corrections.value.items[0].items[1], Value::unsigned8(ev::kCalendarActivated));
  // A time with wildcards is no pending activation.
  EXPECT_EQ(set(20, kCalendar, 10, Value::octetString({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0, 0xFF})), 0);
  EXPECT_FALSE(meter().activationPending());

  // Refusals: limits, shapes, a calendar that names a missing day profile, the reader.
  std::vector<Value> many;
  // Seventeen copies of one season exceed what the meter accepts. A limit is answered with
  // kOtherReason, while a wrong shape is answered with kTypeUnmatched.
  for (uint8_t i = 0; i < 17; ++i) many.push_back(s.seasons.items[0]);
  EXPECT_EQ(set(20, kCalendar, 7, Value::array(many)), dlms::kOtherReason);
  EXPECT_EQ(set(20, kCalendar, 7, Value::array({Value::structure({Value::octetString({1}), Value::octetString({1, 1}),
                                                                  Value::octetString({1})})})),
            dlms::kTypeUnmatched);
  EXPECT_EQ(set(20, kCalendar, 8, Value::array({Value::structure({Value::octetString({1}), Value::unsigned8(1)})})),
            dlms::kTypeUnmatched);
  // Active attributes are read-only; only the passive ones and method 1 change them.
  EXPECT_EQ(set(20, kCalendar, 2, s.name), dlms::kReadWriteDenied);
  // The write itself is accepted. The missing day profile 9 is only found when method 1 runs, and
  // that refusal leaves the active day profiles as they were.
  ASSERT_EQ(set(20, kCalendar, 8, schedule(9).weeks), 0);
  const Value activeDays = get(20, kCalendar, 5).value;
  EXPECT_EQ(action(20, kCalendar, 1, Value::integer(0)).code, dlms::kOtherReason);
  EXPECT_EQ(get(20, kCalendar, 5).value, activeDays);
  // Access level 32 is the reader, which may neither write the passive calendar nor activate it.
  ASSERT_EQ(associate(32), 0);
  EXPECT_EQ(set(20, kCalendar, 6, s.name), dlms::kReadWriteDenied);
  EXPECT_EQ(action(20, kCalendar, 1, Value::integer(0)).code, dlms::kReadWriteDenied);
}

TEST_F(SpodesCalendar, SpecialDaysScriptsAndClockSettings) {
  ASSERT_EQ(associate(48), 0);
  // Each special-days entry is an index, a 5-byte date and a day profile id.
  Result days = get(11, kSpecial, 2);
  ASSERT_EQ(days.value.items.size(), 4u);
  EXPECT_EQ(days.value.items[0], Value::structure({Value::longUnsigned(1), Value::octetString({0xFF, 0xFF, 1, 1, 0xFF}),
                                                   Value::unsigned8(2)}));
  // Today becomes a holiday (day profile 2: tariff 4 from 09:00), then an ordinary day again.
  const Value today = Value::structure({Value::longUnsigned(10), Value::octetString({0x07, 0xEA, 1, 15, 0xFF}),
                                        Value::unsigned8(2)});
  // Method 1 inserts an entry under index 10. Because today becomes special, the tariff changes
  // immediately.
  ASSERT_EQ(action(11, kSpecial, 1, today).code, 0);
  EXPECT_EQ(get(1, kTariff, 2).value, Value::unsigned8(4));
  EXPECT_EQ(get(11, kSpecial, 2).value.items.size(), 5u);
  // Method 2 deletes the entry by its index, and the ordinary day's tariff 1 comes back.
  ASSERT_EQ(action(11, kSpecial, 2, Value::longUnsigned(10)).code, 0);
  EXPECT_EQ(get(1, kTariff, 2).value, Value::unsigned8(1));
  EXPECT_EQ(meter().lastEvent(4), ev::kSpecialDaysChanged);
  // The whole table at once, with the date tag; more than the meter holds is refused.
  ASSERT_EQ(set(11, kSpecial, 2, Value::array({Value::structure({Value::longUnsigned(1),
                                                                 Value::date(Bytes{0xFF, 0xFF, 1, 15, 0xFF}.data()),
                                                                 Value::unsigned8(2)})})),
            0);
  // A date given with the date tag is stored and read back as a plain octet string.
  EXPECT_EQ(get(11, kSpecial, 2).value.items[0].items[1], Value::octetString({0xFF, 0xFF, 1, 15, 0xFF}));
  EXPECT_EQ(get(1, kTariff, 2).value, Value::unsigned8(4));
  // 65 entries exceed the table's capacity. The empty table written next removes every special
  // day, so the rest of the test runs on ordinary days.
  EXPECT_EQ(set(11, kSpecial, 2, Value::array(std::vector<Value>(65, today))), dlms::kOtherReason);
  EXPECT_EQ(set(11, kSpecial, 2, Value::array({})), 0);

  // Tariff scripts set the tariff until the calendar's next switch (17:00, tariff 3).
  Result scripts = get(9, obis(0, 0, 10, 0, 100, 255), 2);
  ASSERT_EQ(scripts.value.items.size(), 4u);
  // Script 2's first action carries tariff 2 as its parameter.
  EXPECT_EQ(scripts.value.items[1].items[1].items[0].items[4], Value::unsigned8(2));
  ASSERT_EQ(action(9, obis(0, 0, 10, 0, 100, 255), 1, Value::longUnsigned(2)).code, 0);
  EXPECT_EQ(get(1, kTariff, 2).value, Value::unsigned8(2));
  // Selector 9 names no script in the table.
  EXPECT_EQ(action(9, obis(0, 0, 10, 0, 100, 255), 1, Value::longUnsigned(9)).code, dlms::kOtherReason);
  // Five hours later, the calendar's next switch replaces the tariff the script set.
  wait(5 * 3'600'000);
  EXPECT_EQ(get(1, kTariff, 2).value, Value::unsigned8(3));

  // Daylight saving and the clock base as the clock keeps them.
  const dlms::Obis clock = obis(0, 0, 1, 0, 0, 255);
  EXPECT_EQ(get(8, clock, 5).value, Value::octetString({0xFF, 0xFF, 3, 0xFE, 7, 2, 0, 0, 0, 0x80, 0x00, 0xFF}));
  EXPECT_EQ(get(8, clock, 7).value, Value::integer(60));
  EXPECT_EQ(get(8, clock, 8).value, Value::boolean(false));
  EXPECT_EQ(get(8, clock, 9).value, Value::enumerated(1));
  // Attribute 3 takes a signed 16-bit value, and the deviation field of the date-time in attribute
  // 2 follows it.
  EXPECT_EQ(set(8, clock, 3, Value::long16(-240)), 0);
  EXPECT_EQ(dlms::getDateTime(get(8, clock, 2).value.bytes.data()).deviation, -240);
}

}  // namespace
}  // namespace kel::sim::test
