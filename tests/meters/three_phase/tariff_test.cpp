// Tariff schedule and holidays against the simulated meter: what a written schedule leaves in the meter's
// parameter memory, that it reads back as the same tariffs on every day, and that schedules the meter
// cannot hold never reach it.
#include <map>
#include <tuple>
#include <vector>

#include "kelmora/three_phase_tariff.h"
#include "meters/three_phase/sim_fixture.h"

namespace kel::test {
namespace {

using Points = std::vector<std::tuple<int, int, int>>;  // hour, minute, tariff

// Each month owns 272 bytes, eight day-type tables of 34 bytes each; for example June, day type 1
// gives 0x1000 + 5 * 272 + 0 = 0x1550.
uint32_t tableAddress(unsigned month, unsigned dayType) { return 0x1000 + (month - 1) * 272 + (dayType - 1) * 34; }

// Three seasons, starting in January, April and October, share two weeks. Week 1 maps Monday to
// Friday to day 1 and the weekend to day 2. Week 2 maps every weekday to day 3. Day 4 is reached
// only through the 9 May special date.
Kel_EnergyShared_ScheduleParams sampleSchedule() {
  Kel_EnergyShared_ScheduleParams s{};
  s.SeasonsCount = 3;
  s.Seasons[0] = {1, 1, 1};
  s.Seasons[1] = {4, 1, 2};
  s.Seasons[2] = {10, 1, 1};
  s.WeeksCount = 2;
  s.Weeks[0] = {1, {1, 1, 1, 1, 1, 2, 2}};
  s.Weeks[1] = {2, {3, 3, 3, 3, 3, 3, 3}};
  const Kel_EnergyShared_ScheduleDay days[] = {
      {1, 0, 0, 1}, {1, 7, 0, 2}, {1, 23, 0, 1},  // working days
      {2, 0, 0, 3},                               // weekends and winter holidays
      {3, 0, 0, 1}, {3, 8, 30, 4},                // summer
      {4, 0, 0, 2}, {4, 12, 15, 3},               // May holiday
  };
  // The count comes from the array, so adding a point keeps DaysCount and the copied bytes in
  // step.
  s.DaysCount = sizeof(days) / sizeof(days[0]);
  std::memcpy(s.Days, days, sizeof(days));
  // Special dates 1 January, 7 January and 31 December use day 2; 9 May uses day 4.
  s.SpecialDaysCount = 4;
  s.SpecialDays[0] = {1, 1, 2};
  s.SpecialDays[1] = {1, 7, 2};
  s.SpecialDays[2] = {5, 9, 4};
  s.SpecialDays[3] = {12, 31, 2};
  return s;
}

// Sorting makes the result independent of the order in which a day's points were listed.
Points pointsOf(const Kel_EnergyShared_ScheduleParams& s, uint8_t dayId) {
  Points p;
  for (int i = 0; i < s.DaysCount; ++i) {
    if (s.Days[i].DayId == dayId) p.emplace_back(s.Days[i].Hour, s.Days[i].Minute, s.Days[i].ScheduleValue);
  }
  std::sort(p.begin(), p.end());
  return p;
}

// What a schedule means, independent of how its parts are numbered: the switch points of every month
// and weekday, and those of every special date.
struct Meaning {
  // Keyed by month (1 to 12) and weekday index (0 to 6), as taken from DayIds.
  std::map<std::pair<int, int>, Points> weekdays;
  std::map<std::pair<int, int>, Points> specialDays;
  // Only the resolved switch points are compared, so renumbered seasons, weeks or day ids still
  // compare equal.
  bool operator==(const Meaning& o) const { return weekdays == o.weekdays && specialDays == o.specialDays; }
};

// Each month is resolved through the season active on its first day. A season or week that cannot
// be found leaves all seven days empty, so a broken read-back shows as a mismatch.
Meaning meaningOf(const Kel_EnergyShared_ScheduleParams& s) {
  Meaning m;
  for (uint8_t month = 1; month <= 12; ++month) {
    const Kel_EnergyShared_ScheduleSeason* season = nullptr;
    EXPECT_EQ(Kel_EnergyShared_Schedule_GetSeason(&s, month, 1, &season), KEL_OK);
    const Kel_EnergyShared_ScheduleWeek* week = nullptr;
    // GetWeek's status is not checked; an unknown week id leaves week null and yields empty
    // points.
    if (season != nullptr) Kel_EnergyShared_Schedule_GetWeek(&s, season->WeekId, &week);
    for (int day = 0; day < 7; ++day) m.weekdays[{month, day}] = week ? pointsOf(s, week->DayIds[day]) : Points{};
  }
  for (int i = 0; i < s.SpecialDaysCount; ++i) {
    m.specialDays[{s.SpecialDays[i].Month, s.SpecialDays[i].Day}] = pointsOf(s, s.SpecialDays[i].DayId);
  }
  return m;
}

using Tariff = SimMeter;

TEST_F(Tariff, WrittenScheduleReadsBackWithTheSameMeaningAndCompacted) {
  const Kel_EnergyShared_ScheduleParams written = sampleSchedule();
  ASSERT_EQ(Kel_Zephran3Phase_Client_WriteTariffSchedule(&client, nullptr, &written), KEL_OK);
  EXPECT_EQ(state().scheduleMode, 0);

  // January Monday: 00:00 T1, 07:00 T2, 23:00 T1, then hour 24 to the end of both halves.
  const uint8_t* jan = state().memory2 + tableAddress(1, 1);
  // The first three two-byte points of the January Monday table; the comment above gives their
  // times and tariffs.
  const uint8_t expected[6] = {0x00, 0x20, 0x00, 0x47, 0x00, 0x37};
  EXPECT_EQ(0, std::memcmp(jan, expected, sizeof(expected)));
  // Points 3 to 15 must all be filler. The first half holds points 0 to 7 at offsets 0 to 15. The
  // second half starts at offset 17, so byte 16 is skipped.
  for (int i = 3; i < 16; ++i) {
    const uint8_t* point = i < 8 ? jan + 2 * i : jan + 17 + 2 * (i - 8);
    EXPECT_EQ(point[0], 0) << i;
    EXPECT_EQ(point[1], 24) << i;
  }
  // June Monday (summer week): 08:30 T4.
  EXPECT_EQ(state().memory2[tableAddress(6, 1) + 2], 30);
  // June falls in the April season, so its Monday uses day 3, whose second point is 08:30 T4.
  EXPECT_EQ(state().memory2[tableAddress(6, 1) + 3], 0x88);
  // May holiday table: the May special day's profile.
  EXPECT_EQ(state().memory2[tableAddress(5, 8) + 3], 0x40 | 0x20 | 0x0C);  // 12:15 T3: hour 12, tariff 3
  // Holidays: 1 and 7 January, 9 May, 31 December (byte 3 bit 6).
  EXPECT_EQ(state().memory2[0x1D00 + 0], 0x41);
  // Month m's mask row starts at 0x1D00 + (m - 1) * 5, so 9 May sits in row 4, byte 1.
  EXPECT_EQ(state().memory2[0x1D00 + 4 * 5 + 1], 0x01);
  EXPECT_EQ(state().memory2[0x1D00 + 11 * 5 + 3], 0x40);

  Kel_EnergyShared_ScheduleParams read;
  // Filling with 0xEE makes any field the read leaves unset show up instead of passing as zero.
  std::memset(&read, 0xEE, sizeof(read));
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadTariffSchedule(&client, &read), KEL_OK);
  Kel_EnergyShared_ScheduleParams verified = written;
  // The meaning is compared against the schedule as VerifySchedule leaves it, not against the raw
  // input.
  ASSERT_EQ(Kel_EnergyShared_Schedule_VerifySchedule(&verified, 4, 1, 16), KEL_OK);
  EXPECT_TRUE(meaningOf(read) == meaningOf(verified));
  // Compacted: the twelve months fold into the three seasons and two weeks that were written.
  EXPECT_EQ(read.SeasonsCount, 3);
  EXPECT_EQ(read.WeeksCount, 2);
  EXPECT_EQ(read.SpecialDaysCount, 4);
}

// Each bad schedule changes the sample in a single way: tariff 5, seventeen points in one day, a
// season naming absent week 7, special day 32 or 0, or points with no season.
TEST_F(Tariff, SchedulesTheMeterCannotHoldAreRefusedBeforeAnyRequest) {
  const auto withTariff5 = [] {
    auto s = sampleSchedule();
    s.Days[1].ScheduleValue = 5;
    return s;
  };
  const auto with17Points = [] {
    auto s = sampleSchedule();
    s.DaysCount = 0;
    // Day 1 gets points at hours 0 to 16, and days 2 to 4 are re-added so that only the point
    // count is wrong.
    for (uint8_t i = 0; i < 17; ++i) s.Days[s.DaysCount++] = {1, i, 0, 1};
    s.Days[s.DaysCount++] = {2, 0, 0, 1};
    s.Days[s.DaysCount++] = {3, 0, 0, 1};
    s.Days[s.DaysCount++] = {4, 0, 0, 1};
    return s;
  };
  const auto withMissingWeek = [] {
    auto s = sampleSchedule();
    s.Seasons[1].WeekId = 7;
    return s;
  };
  const auto withDay32 = [] {
    auto s = sampleSchedule();
    s.SpecialDays[3].Day = 32;
    return s;
  };
  const auto withDay0 = [] {
    auto s = sampleSchedule();
    s.SpecialDays[0].Day = 0;
    return s;
  };
  const auto withPointsButNoSeason = [] {
    auto s = sampleSchedule();
    s.SeasonsCount = 0;
    return s;
  };
  const Kel_EnergyShared_ScheduleParams bad[] = {withTariff5(), with17Points(), withMissingWeek(),
                                                 withDay32(),   withDay0(),     withPointsButNoSeason()};
  for (const auto& s : bad) {
    const Kel_EnergyShared_ScheduleParams before = s;
    EXPECT_EQ(Kel_Zephran3Phase_Client_WriteTariffSchedule(&client, nullptr, &s), KEL_E_INVALID_ARG);
    EXPECT_EQ(0, std::memcmp(&before, &s, sizeof(s)));  // the caller's record is not touched
  }
  // The partial writers validate too: bad[3] holds day 32, and bad[0] holds tariff 5.
  EXPECT_EQ(Kel_Zephran3Phase_Tariff_WriteSpecialDaysOnly(&client.Tariff, &bad[3]), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_Zephran3Phase_Tariff_WriteTariffScheduleOnly(&client.Tariff, &bad[0]), KEL_E_INVALID_ARG);
  // Zero requests shows that validation runs before any traffic, including the session open.
  EXPECT_EQ(meter->totalRequests(), 0u);
}

// All seven weekdays use one day whose points all carry tariff 1, so every month and day type must
// get the same table.
TEST_F(Tariff, SingleTariffScheduleSetsModeOneAndFillsWithHour24) {
  Kel_EnergyShared_ScheduleParams s{};
  s.SeasonsCount = 1;
  s.Seasons[0] = {1, 1, 1};
  s.WeeksCount = 1;
  s.Weeks[0] = {1, {1, 1, 1, 1, 1, 1, 1}};
  s.DaysCount = 3;
  s.Days[0] = {1, 0, 0, 1};
  s.Days[1] = {1, 6, 45, 1};
  s.Days[2] = {1, 22, 5, 1};
  // Preset to 0 so that the expected 1 can only come from the write.
  state().scheduleMode = 0;
  ASSERT_EQ(Kel_Zephran3Phase_Client_WriteTariffSchedule(&client, nullptr, &s), KEL_OK);
  EXPECT_EQ(state().scheduleMode, 1);
  for (unsigned month = 1; month <= 12; ++month) {
    for (unsigned dayType = 1; dayType <= 8; ++dayType) {
      const uint8_t* t = state().memory2 + tableAddress(month, dayType);
      const uint8_t three[6] = {0, 0x20, 45, 0x26, 5, 0x36};
      ASSERT_EQ(0, std::memcmp(t, three, 6)) << month << "/" << dayType;
      for (int i = 3; i < 16; ++i) {
        const uint8_t* point = i < 8 ? t + 2 * i : t + 17 + 2 * (i - 8);
        ASSERT_EQ(point[1], 24);
      }
    }
    // With no special days, the first four mask bytes of every month must be zero.
    EXPECT_EQ(0, std::memcmp(state().memory2 + 0x1D00 + (month - 1) * 5, "\0\0\0\0", 4));
  }
}

TEST_F(Tariff, SingleTariffStateReadsAsOnePointWithoutMemoryReads) {
  // This byte makes the meter report single-tariff operation. openSession then clears the log, so
  // countCode sees only the schedule read.
  state().tariffState[1] = 0x01;
  openSession();
  Kel_EnergyShared_ScheduleParams s;
  std::memset(&s, 0xEE, sizeof(s));
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadTariffSchedule(&client, &s), KEL_OK);
  ASSERT_EQ(s.DaysCount, 1);
  EXPECT_EQ(s.Days[0].Hour, 0);
  EXPECT_EQ(s.Days[0].Minute, 0);
  EXPECT_EQ(s.Days[0].ScheduleValue, 1);
  ASSERT_EQ(s.SeasonsCount, 1);
  EXPECT_EQ(s.Seasons[0].Month, 1);
  EXPECT_EQ(s.SpecialDaysCount, 0);
  // No 0x06 request means the single-point result was built without reading the table memory.
  EXPECT_EQ(countCode(0x06), 0u);
}

// A write of holidays only sets mask bits and sends no 0x03 request. The read gives back the dates
// with DayId 0, not the DayId 1 that was written.
TEST_F(Tariff, HolidaysAloneReadAsSpecialDaysAndWriteAsMasks) {
  Kel_EnergyShared_ScheduleParams s{};
  s.SpecialDaysCount = 3;
  s.SpecialDays[0] = {2, 23, 1};
  s.SpecialDays[1] = {3, 8, 1};
  s.SpecialDays[2] = {12, 31, 1};
  ASSERT_EQ(Kel_Zephran3Phase_Tariff_WriteSpecialDaysOnly(&client.Tariff, &s), KEL_OK);
  EXPECT_EQ(state().memory2[0x1D00 + 11 * 5 + 3], 0x40);
  EXPECT_EQ(state().memory2[0x1D00 + 1 * 5 + 2], 0x40);  // 23 February: byte 2 bit 6
  EXPECT_EQ(countCode(0x03), 0u);                        // no schedule mode, no table
  Kel_EnergyShared_ScheduleParams read{};
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadHolidayTariffSchedule(&client, &read), KEL_OK);
  ASSERT_EQ(read.SpecialDaysCount, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(read.SpecialDays[i].Month, s.SpecialDays[i].Month);
    EXPECT_EQ(read.SpecialDays[i].Day, s.SpecialDays[i].Day);
    EXPECT_EQ(read.SpecialDays[i].DayId, 0);
  }
}

TEST_F(Tariff, ClearSpecialDaysSendsTheClearRequest) {
  openSession();
  const uint32_t r = Kel_Zephran3Phase_Client_ClearTariffSchedule(&client);
  const auto frames = meter->requests();
  ASSERT_FALSE(frames.empty());
  // Strips the address byte and the two CRC bytes, leaving the PDU of the last request.
  EXPECT_EQ(std::vector<uint8_t>(frames.back().begin() + 1, frames.back().end() - 2),
            (std::vector<uint8_t>{0x07, 0x12, 0x25, 0x87, 0x01, 0x00}));
  EXPECT_EQ(r, KEL_OK);
}

class TariffLevel1 : public Tariff {
 protected:
  // level2Silent is set before attach, so the client opened with the level-1 password meets a
  // meter that ignores level-2 actions.
  void SetUp() override {
    static const uint8_t kLevel1[6] = {1, 1, 1, 1, 1, 1};
    state().level2Silent = true;
    attach(drop, kLevel1);
  }
};

TEST_F(TariffLevel1, RefusedMaskWriteIsReported) {
  auto s = sampleSchedule();
  uint8_t masks[60];
  std::memcpy(masks, state().memory2 + 0x1D00, sizeof(masks));
  EXPECT_EQ(Kel_Zephran3Phase_Tariff_WriteSpecialDaysOnly(&client.Tariff, &s), KEL_E_NO_FRAME);
  EXPECT_EQ(0, std::memcmp(masks, state().memory2 + 0x1D00, sizeof(masks)));
  // One 0x07 request together with unchanged mask memory shows that nothing was written after the
  // refusal.
  EXPECT_EQ(countCode(0x07), 1u);  // the first refusal ends the write
}

class TariffScripted : public ClientOnDevice {
 protected:
  void SetUp() override { attach(scripted); }
  ScriptedMeter scripted;
};

TEST_F(TariffScripted, MemoryAnswersOfTheWrongLengthAreRefused) {
  // A half of 17 bytes, or a holiday mask of 5 bytes (longer answers pass the frame search).
  const std::pair<size_t, size_t> cases[] = {{17, 4}, {16, 5}};
  for (const auto& [half, mask] : cases) {
    scripted.respond = [half = half, mask = mask](const std::vector<uint8_t>& pdu) -> std::vector<uint8_t> {
      if (pdu[0] == 0x01 || pdu[0] == 0x02) return {0x00};
      if (pdu[0] == 0x08 && pdu[1] == 0x03) return {9, 2, 3};
      if (pdu[0] == 0x08 && pdu[1] == 0x12) return {0x0C, 0, 0, 0, 0, 0};
      if (pdu[0] == 0x08 && pdu[1] == 0x17) return {0x00, 0x00};
      // A memory read asking for 16 bytes gets the half length, and any other size gets the mask
      // length.
      if (pdu[0] == 0x06) return std::vector<uint8_t>(pdu[4] == 16 ? half : mask, 0xFF);
      return {0x01};
    };
    Kel_EnergyShared_ScheduleParams s{};
    EXPECT_EQ(Kel_Zephran3Phase_Client_ReadTariffSchedule(&client, &s), KEL_E_METER_REFUSED) << half << "/" << mask;
    Kel_EnergyShared_ScheduleParams holidays{};
    // A 4-byte mask is the accepted length, so the holiday read is expected to fail only in the
    // 5-byte case.
    if (mask != 4) {
      EXPECT_EQ(Kel_Zephran3Phase_Client_ReadHolidayTariffSchedule(&client, &holidays), KEL_E_METER_REFUSED);
    }
  }
}

// A meter that takes every table write with a busy answer instead of status 0.
class TariffBusyMeter : public ClientOnDevice {
 protected:
  void SetUp() override {
    // Every request except session opens and the version and variant reads gets 0x10 in place of
    // status 0.
    meter.answer = {0x10};
    attach(meter);
  }
  ScriptedMeter meter;
};

TEST_F(TariffBusyMeter, BusyAnswerToAMaskWriteIsAFailure) {
  auto s = sampleSchedule();
  const uint32_t r = Kel_Zephran3Phase_Tariff_WriteSpecialDaysOnly(&client.Tariff, &s);
  EXPECT_TRUE(KEL_FAILED(r)) << std::hex << r;
  ASSERT_FALSE(meter.lastRequest.empty());
  // lastRequest holds only the final PDU, so a 0x07 there shows the client stopped at the first
  // busy mask write.
  EXPECT_EQ(meter.lastRequest[0], 0x07) << "the first mask write was the last request";
}

}  // namespace
}  // namespace kel::test

