// The meter layer over a scripted meter: the interface table, display items, settings, the relay and the
// request layout of a tariff schedule. Walks and round trips against meter state are in the simulator
// tests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

#include "kelmora/single_phase_meter.h"
#include "meters/single_phase/scripted_meter.h"

namespace kel::test::single_phase {
namespace {

// Each test gets a meter context created over the scripted `client`, with its interface filled
// into `table`.
class MeterLayer : public ScriptedClient {
 protected:
  void SetUp() override {
    ScriptedClient::SetUp();
    const Kel_MeterCreateParams params{&client, 1000, 0};
    ASSERT_EQ(Kel_Zephran1PhaseMeter_CreateContext(&object, &params, &table), KEL_OK);
  }
  void TearDown() override {
    // The context is disposed before the client fixture tears down, because it was created over
    // `client`.
    table.DisposeContext(table.Meter);
    ScriptedClient::TearDown();
  }
  // Records every request payload and answers reads from `reads` (by command byte), writes with the echo.
  void recordAll() {
    // Every payload is stored in `sent`. The command byte is echoed first; a read-back found in
    // `reads` follows it, and otherwise the bare one-byte echo acts as a write acknowledgement.
    meter.respond = [this](const uint8_t* request, size_t length, uint8_t* out) -> size_t {
      sent.emplace_back(request, request + length);
      out[0] = request[0];
      const auto found = reads.find(request[0]);
      if (found == reads.end()) return 1;
      std::memcpy(out + 1, found->second.data(), found->second.size());
      return found->second.size() + 1;
    };
  }

  Kel_Zephran1PhaseMeter object{};
  Kel_MeterInterface table{};
  std::vector<Bytes> sent;
  std::map<uint8_t, Bytes> reads;
};

TEST_F(MeterLayer, TableLeavesTheAdditionalProfileWordsNull) {
  // The interface is walked as an array of pointer-sized words, and only words 9 and 11 may be
  // null.
  const void* const* words = reinterpret_cast<const void* const*>(&table);
  for (unsigned i = 0; i < KEL_METER_INTERFACE_WORDS; ++i) {
    if (i == 9 || i == 11) {
      EXPECT_EQ(words[i], nullptr) << i;
    } else {
      EXPECT_NE(words[i], nullptr) << i;
    }
  }
  EXPECT_EQ(table.Meter, &object);
  uint32_t period = 0;
  // The load period comes back as 1800 without a single request to the meter.
  ASSERT_EQ(table.ReadEnergyLoadPeriod(table.Meter, &period), KEL_OK);
  EXPECT_EQ(period, 1800u);
  EXPECT_EQ(meter.requests, 0u);
  // `rfind` at position 0 equals 0 only when the name starts with the prefix.
  EXPECT_EQ(std::string(object.Head.OwnLockName).rfind("zephran_1phase_lock_", 0), 0u);
}

TEST_F(MeterLayer, LoadStateZeroIsRefusedAndUnansweredWritesFail) {
  // State 0 is refused before any request is sent.
  EXPECT_EQ(table.WriteLoadState(table.Meter, 0), KEL_E_INVALID_ARG);
  EXPECT_EQ(meter.requests, 0u);
  answerData({});
  ASSERT_EQ(table.WriteLoadState(table.Meter, 2), KEL_OK);
  EXPECT_EQ(meter.lastPayload(), (Bytes{0x71, 0xAA}));
  // The client reports an unanswered write as a status; through the interface it is a failure.
  meter.script({Fault::kSilence, Fault::kSilence});
  EXPECT_EQ(table.WriteLoadState(table.Meter, 1), KEL_E_LINK_FAILED);
}

TEST_F(MeterLayer, LoadStateFromTheRelayParameter) {
  // Relay byte 0x55 reads as state 1, 0xAA as 2, and anything else as 0. This matches the write of
  // state 2 above, which sends 0xAA.
  for (const auto& [relay, state] : std::vector<std::pair<uint8_t, uint32_t>>{{0x55, 1}, {0xAA, 2}, {0x00, 0}}) {
    answerData({0x01, relay});
    uint32_t loadState = 9;
    ASSERT_EQ(table.ReadLoadState(table.Meter, &loadState), KEL_OK);
    EXPECT_EQ(loadState, state);
    EXPECT_EQ(meter.lastPayload(), (Bytes{0x86, 0x01}));
  }
}

TEST_F(MeterLayer, DisplayItems) {
  Kel_EnergyShared_LcdValueList list{};
  ASSERT_EQ(table.ReadLcdAllValues(table.Meter, &list), KEL_OK);
  EXPECT_EQ(list.ValuesCount, 13);
  EXPECT_EQ(meter.requests, 0u);

  // 0x21 sets bits 0 and 5 of the main byte, and 0x44 sets bits 2 and 6 of the additional byte.
  // The list holds the main-byte items first, then the additional ones.
  reads = {{0x2A, {0x21}}, {0x6A, {0x44, 0x00}}};  // bits 0 and 5; additional bits 2 and 6
  recordAll();
  ASSERT_EQ(table.ReadLcdActiveValues(table.Meter, &list), KEL_OK);
  ASSERT_EQ(list.ValuesCount, 4);
  EXPECT_EQ(list.Values[0].ValueType, 1u);
  EXPECT_EQ(list.Values[0].TariffRate, 1);
  EXPECT_EQ(list.Values[1].ValueType, 79u);
  EXPECT_EQ(list.Values[2].ValueType, 25u);
  EXPECT_EQ(list.Values[3].ValueType, 205u);

  // Writing: {1, 0} and {215, 0} are bits 4 and 7; the additional byte keeps its other bits.
  reads = {{0x6A, {0xFF, 0x12}}};
  sent.clear();
  Kel_EnergyShared_LcdValueList wanted{};
  wanted.Values[0] = {1, 0};
  wanted.Values[1] = {215, 0};
  wanted.Values[2] = {163, 0};
  wanted.Values[3] = {999, 0};  // not shown by these meters
  wanted.ValuesCount = 4;
  ASSERT_EQ(table.WriteLcdActiveValues(table.Meter, &wanted), KEL_OK);
  EXPECT_EQ(sent, (std::vector<Bytes>{{0x09, 0x90}, {0x6A}, {0x70, 0xBB, 0x12}}));
  // A count of 101 is refused.
  wanted.ValuesCount = 101;
  EXPECT_EQ(table.WriteLcdActiveValues(table.Meter, &wanted), KEL_E_INVALID_ARG);
}

TEST_F(MeterLayer, SettingsAreTheDisplayDelay) {
  // The delay is the first byte of the 0x67 answer: 0x0A gives 10.
  reads = {{0x67, {0x0A, 0x05, 0x05, 0x05}}};
  recordAll();
  Kel_EnergyShared_SettingsValues s{};
  ASSERT_EQ(table.ReadSettings(table.Meter, &s), KEL_OK);
  EXPECT_EQ(s.Type, 1u);
  EXPECT_EQ(s.Value, 10.0);
  EXPECT_EQ(s.ValuesCount, 1);
  struct Case {
    double value;
    uint8_t written;
  } cases[] = {{2.0, 4}, {-5.0, 4}, {30.9, 30}, {1000.0, 255}};
  for (const Case& c : cases) {
    const Kel_EnergyShared_SettingsValues w{1, c.value, 1};
    ASSERT_EQ(table.WriteSettings(table.Meter, &w), KEL_OK);
    EXPECT_EQ(meter.lastPayload(), (Bytes{0x0D, c.written, c.written, c.written, c.written})) << c.value;
  }
  const size_t before = meter.requests;
  // Only type 1 is offered. A count of 0 is accepted as doing nothing, and a count of 2 is
  // refused. None of these three sends a request.
  const Kel_EnergyShared_SettingsValues other{3, 10.0, 1};
  EXPECT_EQ(table.WriteSettings(table.Meter, &other), KEL_E_NOT_OFFERED);
  const Kel_EnergyShared_SettingsValues none{3, 10.0, 0};
  EXPECT_EQ(table.WriteSettings(table.Meter, &none), KEL_OK);
  const Kel_EnergyShared_SettingsValues two{1, 10.0, 2};
  EXPECT_EQ(table.WriteSettings(table.Meter, &two), KEL_E_INVALID_ARG);
  EXPECT_EQ(meter.requests, before);
}

TEST_F(MeterLayer, PowerLimitIsReadOnlyWhenLimitControlIsOn) {
  // With 0x6D answering 0x00 the limit counts as off, and only that one request is sent.
  reads = {{0x6D, {0x00}}, {0x22, {0x05, 0x50}}, {0x68, {0x1E, 0x0A}}};
  recordAll();
  Kel_MeterPowerLimit limit{1, 1.0, 1};
  ASSERT_EQ(table.ReadPowerLimit(table.Meter, &limit), KEL_OK);
  EXPECT_EQ(limit.Enabled, 0u);
  EXPECT_EQ(limit.Limit, 0.0);
  EXPECT_EQ(sent.size(), 1u);
  reads[0x6D] = {0x55};
  ASSERT_EQ(table.ReadPowerLimit(table.Meter, &limit), KEL_OK);
  EXPECT_EQ(limit.Enabled, 1u);
  // The limit is four BCD digits times 10: 0x05 0x50 gives 550, and 550 times 10 is 5500. The
  // period is the first byte of the 0x68 answer, 0x1E, which is 30.
  EXPECT_EQ(limit.Limit, 5500.0);
  EXPECT_EQ(limit.Period, 30u);

  sent.clear();
  reads[0x6D] = {0x00};
  const Kel_MeterPowerLimit wanted{1, 7250.0, 15};
  ASSERT_EQ(table.WritePowerLimit(table.Meter, &wanted), KEL_OK);
  // 7250 becomes 0x07 0x25 and the period becomes 15. 0x6D is read first, then 0x71 0x55 is
  // written. The switched-off write skips the limit and period and writes 0x71 0x00.
  EXPECT_EQ(sent, (std::vector<Bytes>{{0x03, 0x07, 0x25}, {0x0F, 15, 0x0A}, {0x6D}, {0x71, 0x55}}));
  sent.clear();
  const Kel_MeterPowerLimit off{0, 0.0, 0};
  ASSERT_EQ(table.WritePowerLimit(table.Meter, &off), KEL_OK);
  EXPECT_EQ(sent, (std::vector<Bytes>{{0x6D}, {0x71, 0x00}}));
}

// One day profile of the schedule: switch points {DayId, hour, minute, value}.
void addDay(Kel_EnergyShared_ScheduleParams& s, std::initializer_list<Kel_EnergyShared_ScheduleDay> points) {
  for (const auto& p : points) s.Days[s.DaysCount++] = p;
}

// The week list starts on Monday, so its last entry, day 2, is Sunday. Special day {12, 25, 3} is
// month 12, day 25, using day profile 3.
Kel_EnergyShared_ScheduleParams workdaySchedule() {
  Kel_EnergyShared_ScheduleParams s{};
  s.Seasons[s.SeasonsCount++] = {1, 1, 1};
  s.Weeks[s.WeeksCount++] = {1, {1, 1, 1, 1, 1, 1, 2}};
  addDay(s, {{1, 0, 0, 1}, {1, 7, 0, 2}, {1, 23, 0, 1}});
  addDay(s, {{2, 0, 0, 3}});
  addDay(s, {{3, 8, 0, 4}, {3, 20, 0, 1}});
  s.SpecialDays[s.SpecialDaysCount++] = {12, 25, 3};
  return s;
}

// The command is 0x11, followed by 32 entry bytes (16 two-byte entries padded with 0xFF) and a
// last byte of month times 16 plus day type. For example, month 11 and type 7 give 0xB7.
Bytes tableBytes(uint8_t month, uint8_t dayType, Bytes entries) {
  Bytes b = {0x11};
  b.insert(b.end(), entries.begin(), entries.end());
  b.insert(b.end(), 32 - entries.size(), 0xFF);
  b.push_back(static_cast<uint8_t>(month * 16 + dayType));
  return b;
}

TEST_F(MeterLayer, TariffScheduleWriteLayout) {
  recordAll();
  const Kel_EnergyShared_ScheduleParams s = workdaySchedule();
  ASSERT_EQ(table.WriteTariffSchedule(table.Meter, &s, nullptr), KEL_OK);
  ASSERT_EQ(sent.size(), 1u + 96u + 2u);
  EXPECT_EQ(sent[0], (Bytes{0x0A, 4}));
  // Each entry packs the tariff minus one into the top two bits and the BCD hour into the rest,
  // with the BCD minute after it. {7:00, tariff 2} becomes 0x47 0x00 and {23:00, tariff 1} becomes
  // 0x23 0x00.
  const Bytes workday = {0x00, 0x00, 0x47, 0x00, 0x23, 0x00};
  const Bytes sunday = {0x80, 0x00};
  // The special day's profile does not start at 00:00: the tariff of its last switch point runs on.
  const Bytes holiday = {0x00, 0x00, 0xC8, 0x00, 0x20, 0x00};
  // The 96 tables are 12 months times 8 day types. Type 0 is Sunday and types 1 to 6 are the other
  // days. Type 7 holds the special-day profile only in the month of the special day, and the
  // workday profile otherwise.
  for (uint8_t month = 0; month < 12; ++month) {
    const Bytes* expected[8] = {&sunday, &workday, &workday, &workday, &workday, &workday, &workday,
                                month == 11 ? &holiday : &workday};
    for (uint8_t type = 0; type < 8; ++type) {
      EXPECT_EQ(sent[1 + month * 8 + type], tableBytes(month, type, *expected[type])) << int(month) << "/" << int(type);
    }
  }
  // Holiday pages start with 0x10 and hold eight BCD day/month pairs padded with 0xFF, followed by
  // the page number. The second page is all padding.
  Bytes holidays0 = {0x10, 0x25, 0x12};
  holidays0.insert(holidays0.end(), 14, 0xFF);
  holidays0.push_back(0);
  Bytes holidays1 = {0x10};
  holidays1.insert(holidays1.end(), 16, 0xFF);
  holidays1.push_back(1);
  EXPECT_EQ(sent[97], holidays0);
  EXPECT_EQ(sent[98], holidays1);
}

TEST_F(MeterLayer, TariffScheduleTheMeterCannotHoldSendsNothing) {
  recordAll();
  Kel_EnergyShared_ScheduleParams fiveTariffs = workdaySchedule();
  fiveTariffs.Days[1].ScheduleValue = 5;
  // Tariff 5 does not fit the two tariff bits, so the write is refused.
  EXPECT_EQ(table.WriteTariffSchedule(table.Meter, &fiveTariffs, nullptr), KEL_E_INVALID_ARG);
  Kel_EnergyShared_ScheduleParams seventeen = workdaySchedule();
  seventeen.DaysCount = 0;
  // Sixteen points at hours 1 to 16 leave 00:00 uncovered. The added leading entry would make 17,
  // and a 32-byte table holds only 16 entries.
  for (uint8_t i = 0; i < 16; ++i) seventeen.Days[seventeen.DaysCount++] = {1, static_cast<uint8_t>(i + 1), 0, 1};
  addDay(seventeen, {{2, 0, 0, 3}, {3, 8, 0, 4}});
  // Sixteen switch points pass the schedule's own check, but the leading 00:00 entry makes seventeen.
  EXPECT_EQ(table.WriteTariffSchedule(table.Meter, &seventeen, nullptr), KEL_E_INVALID_ARG);
  Kel_EnergyShared_ScheduleParams noWeek = workdaySchedule();
  // Week 5 does not exist in this schedule.
  noWeek.Seasons[0].WeekId = 5;
  EXPECT_EQ(table.WriteTariffSchedule(table.Meter, &noWeek, nullptr), KEL_E_INVALID_ARG);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(meter.requests, 0u);
}

TEST_F(MeterLayer, TariffScheduleReadTakesTableZeroAsSunday) {
  meter.respond = [](const uint8_t* request, size_t, uint8_t* out) -> size_t {
    out[0] = request[0];
    std::memset(out + 1, 0xFF, 32);
    // Only holiday page 0 carries two day/month pairs. Holiday answers are an echo plus 16 bytes
    // (17), and table answers are an echo plus 32 bytes (33).
    if (request[0] == 0x30) {
      if (request[1] == 0) {
        const uint8_t days[4] = {0x01, 0x01, 0x09, 0x05};  // 1 January, 9 May
        std::memcpy(out + 1, days, 4);
      }
      return 17;
    }
    // The day type is the low nibble of the table request's second byte.
    const uint8_t type = request[1] & 0x0F;
    const uint8_t sunday[2] = {0x00, 0x00};
    const uint8_t workday[4] = {0x00, 0x00, 0x47, 0x00};
    const uint8_t holiday[2] = {0xC0, 0x00};
    if (type == 0) std::memcpy(out + 1, sunday, 2);
    if (type >= 1 && type <= 6) std::memcpy(out + 1, workday, 4);
    if (type == 7) std::memcpy(out + 1, holiday, 2);
    return 33;
  };
  Kel_EnergyShared_ScheduleParams s{};
  ASSERT_EQ(table.ReadTariffSchedule(table.Meter, &s), KEL_OK);
  // There are two holiday pages and the 96 tables.
  EXPECT_EQ(meter.requests, 2u + 96u);
  EXPECT_EQ(s.SeasonsCount, 1);
  EXPECT_EQ(s.WeeksCount, 1);
  ASSERT_EQ(s.SpecialDaysCount, 2);
  const Kel_EnergyShared_ScheduleDay* point = nullptr;
  ASSERT_EQ(Kel_EnergyShared_Schedule_GetValue(&s, 6, 3, 6, 8, 0, &point), KEL_OK);  // a Sunday
  ASSERT_NE(point, nullptr);
  EXPECT_EQ(point->ScheduleValue, 1);
  ASSERT_EQ(Kel_EnergyShared_Schedule_GetValue(&s, 6, 5, 0, 8, 0, &point), KEL_OK);  // a Monday
  EXPECT_EQ(point->ScheduleValue, 2);
  // At 6:59 the 7:00 switch point (0x47) has not been reached, so tariff 1 from 0x00 0x00 still
  // applies.
  ASSERT_EQ(Kel_EnergyShared_Schedule_GetValue(&s, 6, 4, 5, 6, 59, &point), KEL_OK);  // a Saturday
  EXPECT_EQ(point->ScheduleValue, 1);
  EXPECT_EQ(s.SpecialDays[1].Month, 5);
  EXPECT_EQ(s.SpecialDays[1].Day, 9);
  // The special day uses the type-7 table, whose 0xC0 0x00 gives tariff 4 from 00:00.
  ASSERT_EQ(Kel_EnergyShared_Schedule_GetDay(&s, s.SpecialDays[1].DayId, 12, 0, &point), KEL_OK);
  EXPECT_EQ(point->ScheduleValue, 4);
}

}  // namespace
}  // namespace kel::test::single_phase
