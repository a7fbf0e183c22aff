// Answers of the simulated three-phase meter: clock, energies, memory, instant values and the
// parameter reads and writes, checked byte by byte against the meter's encodings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "sim_test_support.h"

namespace kel::sim::test {
namespace {

using three_phase::getMeterU32;
using three_phase::kMissing;
using three_phase::kStatusBadRequest;

// Takes the first n bytes, or the whole answer when it is shorter, so a short status answer fails
// the comparison instead of reading past the end.
Bytes head(const Bytes& bytes, size_t n) { return Bytes(bytes.begin(), bytes.begin() + std::min(n, bytes.size())); }

class ThreePhaseCommands : public MeterFixture {
 protected:
  // Each test starts with a level-2 session open.
  void SetUp() override { open(2); }
};

TEST_F(ThreePhaseCommands, TimeArrayCarriesTheClockInBcd) {
  // Layout, as the other clock tests show: second, minute, hour, weekday, day, month and year in
  // BCD, then a flag that follows winterTime. Here that is 10:30:00, weekday 4, 15.01.26.
  EXPECT_EQ(ask({0x04, 0x00}), (Bytes{0x00, 0x30, 0x10, 0x04, 0x15, 0x01, 0x26, 0x01}));
  state().clock.winterTime = false;
  EXPECT_EQ(ask({0x04, 0x00})[7], 0x00);
  // Sub-byte 7 is not a time array the meter offers.
  EXPECT_EQ(ask({0x04, 0x07}), Bytes{kStatusBadRequest});
}

TEST_F(ThreePhaseCommands, ClockRunsWithTheDeviceClockAndRollsOverDays) {
  // Raised so that the 90-second jump does not close the session.
  state().sessionIdleLimitMs = 1000000;
  // 90495 ms after 10:30:00 is 10:31:30.495, so the seconds byte reads 0x30.
  now += 90495;
  EXPECT_EQ(ask({0x04, 0x00})[0], 0x30);  // 10:31:30
  // Fields in order second, minute, hour, day, month, year, winter: two seconds before the year
  // changes.
  state().clock = {58, 59, 23, 31, 12, 2026, true};
  now += 1000;
  ask({0x00});
  now += 1000;
  // 2027-01-01 00:00:00 is a Friday (5).
  EXPECT_EQ(ask({0x04, 0x00}), (Bytes{0x00, 0x00, 0x00, 0x05, 0x01, 0x01, 0x27, 0x01}));
  // With the clock stopped, the seconds byte still reads 0x00 five seconds later.
  state().clockRunning = false;
  now += 5000;
  EXPECT_EQ(ask({0x04, 0x00})[0], 0x00);
}

TEST_F(ThreePhaseCommands, ClockSetAndOneCorrectionPerDay) {
  // Stopped, so the time read back is exactly the time written.
  state().clockRunning = false;
  EXPECT_EQ(ask({0x03, 0x0C, 0x05, 0x04, 0x03, 0x02, 0x28, 0x02, 0x24, 0x00}), Bytes{0x00});
  // The weekday is written as 2 and read back as 3, so the read weekday does not come from the
  // written byte.
  EXPECT_EQ(ask({0x04, 0x00}), (Bytes{0x05, 0x04, 0x03, 0x03, 0x28, 0x02, 0x24, 0x00}));
  // An impossible date is refused and leaves the clock alone.
  EXPECT_EQ(ask({0x03, 0x0C, 0x00, 0x00, 0x00, 0x01, 0x30, 0x02, 0x26, 0x01}), Bytes{kStatusBadRequest});
  EXPECT_EQ(state().clock.day, 28);

  // The correction leaves minute 7 and second 10. A second correction on the same day is refused
  // and the second stays 10.
  EXPECT_EQ(ask({0x03, 0x0D, 0x10, 0x07, 0x03}), Bytes{0x00});
  EXPECT_EQ(state().clock.minute, 7);
  EXPECT_EQ(ask({0x03, 0x0D, 0x20, 0x07, 0x03}), Bytes{three_phase::kStatusRefused});
  EXPECT_EQ(state().clock.second, 10);
}

TEST_F(ThreePhaseCommands, EnergyGroupsInMeterWordOrder) {
  // 0x00010302 goes out as 01 00 02 03: high 16-bit half first, each half low byte first. A group
  // is four such values, 16 bytes.
  state().energy[0][0][1][0] = 0x00010302;
  state().energy[0][0][1][1] = 0xFFFFFFFF;
  Bytes one = ask({0x05, 0x00, 0x01});
  ASSERT_EQ(one.size(), 16u);
  EXPECT_EQ(head(one, 8), (Bytes{0x01, 0x00, 0x02, 0x03, 0xFF, 0xFF, 0xFF, 0xFF}));

  // Tariff byte 6: all five groups, tariffs 1 to 4 then the total.
  Bytes all = ask({0x05, 0x00, 0x06});
  ASSERT_EQ(all.size(), 80u);
  // Group g of the answer holds tariff order[g], so index 0, the total, comes last.
  const unsigned order[5] = {1, 2, 3, 4, 0};
  for (unsigned g = 0; g < 5; ++g) {
    for (unsigned k = 0; k < 4; ++k) {
      EXPECT_EQ(getMeterU32(&all[16 * g + 4 * k]), state().energy[0][0][order[g]][k]) << g << "/" << k;
    }
  }
  // The default meter's total is the sum of its tariffs.
  const auto& e = state().energy[2][0];
  EXPECT_EQ(e[0][0], e[1][0] + e[2][0] + e[3][0] + e[4][0]);
}

TEST_F(ThreePhaseCommands, EnergyArraysMonthsAndQuadrants) {
  // Array 3 is addressed by month; array 2 ignores the month nibble.
  EXPECT_EQ(getMeterU32(&ask({0x05, 0x35, 0x00})[0]), state().energy[3][5][0][0]);
  EXPECT_EQ(ask({0x05, 0x30, 0x00}), Bytes{kStatusBadRequest});
  EXPECT_EQ(getMeterU32(&ask({0x05, 0x27, 0x00})[0]), state().energy[2][0][0][0]);
  // Offset 12 is the fourth value of the group.
  EXPECT_EQ(getMeterU32(&ask({0x15, 0x00, 0x02})[12]), state().quadrantEnergy[0][0][2][3]);
  EXPECT_EQ(ask({0x05, 0x80, 0x00}), Bytes{kStatusBadRequest});  // array 8 not offered
  EXPECT_EQ(ask({0x05, 0x00, 0x07}), Bytes{kStatusBadRequest});
  // Tariff 5 returns a single group; tariff 7 is refused.
  EXPECT_EQ(ask({0x05, 0x00, 0x05}).size(), 16u);

  // Array 6: active import per phase, 12 bytes a group.
  Bytes phases = ask({0x05, 0x60, 0x00});
  ASSERT_EQ(phases.size(), 12u);
  // Offset 8 is the third phase. Tariff 6 gives five 12-byte groups, 60 bytes.
  EXPECT_EQ(getMeterU32(&phases[8]), state().phaseActiveImport[0][2]);
  EXPECT_EQ(ask({0x05, 0x60, 0x06}).size(), 60u);
}

TEST_F(ThreePhaseCommands, DatedDayEnergy) {
  const auto& day = state().datedDays[0];  // 2026-01-14
  // Day, month and year in BCD, then the tariff: 14.01.26 with tariff 2 reads groups[2].
  Bytes group = ask({0x18, 0x00, 0x14, 0x01, 0x26, 0x02});
  ASSERT_EQ(group.size(), 16u);
  EXPECT_EQ(getMeterU32(&group[0]), day.groups[2][0]);
  // A year the meter holds no day for answers kStatusNoData. Tariff 5 is refused here, though the
  // energy arrays accept it.
  EXPECT_EQ(ask({0x18, 0x00, 0x14, 0x01, 0x25, 0x02}), Bytes{three_phase::kStatusNoData});
  EXPECT_EQ(ask({0x18, 0x00, 0x14, 0x01, 0x26, 0x05}), Bytes{kStatusBadRequest});
}

TEST_F(ThreePhaseCommands, MemoryTwoHoldsSnapshotsAsImpulseCounts) {
  // Firmware 9.2.3: month 2 at 0x02AA + 0x55, groups 17 bytes apart; 5000 imp/kWh -> Wh * 10.
  const uint32_t base = 0x02AA + 0x55 + 17;  // group 1 (tariff 1) of February
  Bytes group = ask({0x06, 0x02, static_cast<uint8_t>(base >> 8), static_cast<uint8_t>(base), 16});
  ASSERT_EQ(group.size(), 16u);
  EXPECT_EQ(getMeterU32(&group[0]), state().monthSnapshot[1][1][0] * 10);

  Bytes day = ask({0x06, 0x02, 0x06, 0xA6, 80});
  ASSERT_EQ(day.size(), 80u);
  // Offset 68 is the second value of the fifth 16-byte group.
  EXPECT_EQ(getMeterU32(&day[64 + 4]), state().dayEnergy[0][4][1] * 10);

  Bytes serial = ask({0x06, 0x02, 0x01, 0x65, 4});
  EXPECT_EQ(serial, (Bytes{0x02, 0x64, 0x3C, 0x40}));  // 40123456 big-endian
  EXPECT_EQ(ask({0x06, 0x02, 0x00, 0xAA, 1}), Bytes{30});  // averaging period

  // Older firmware keeps one total group per month at 0x0340 + (month - 1) * 0xA0.
  state().firmware[0] = 2;
  state().firmware[1] = 1;
  state().firmware[2] = 0;
  // 0x03E0 = 0x0340 + 0xA0, the February group under firmware 2.1.0.
  Bytes old = ask({0x06, 0x02, 0x03, 0xE0, 16});
  EXPECT_EQ(getMeterU32(&old[0]), state().monthSnapshot[1][0][0] * 10);
  // Memory 9 and a zero length are both refused.
  EXPECT_EQ(ask({0x06, 0x09, 0x00, 0x00, 16}), Bytes{kStatusBadRequest});
  EXPECT_EQ(ask({0x06, 0x02, 0x00, 0x00, 0}), Bytes{kStatusBadRequest});
}

TEST_F(ThreePhaseCommands, InstantFieldForms) {
  auto& v = state().instant;
  v.activePower[0] = -10000;  // 100.00 W exported
  v.activePower[1] = 10000;
  v.activePower[2] = kMissing;
  v.reactivePower[0] = -10000;
  v.voltage[0] = 22050;
  v.voltage[1] = -22050;
  v.current[0] = kMissing;
  v.temperature = -10;
  v.frequency = 5001;
  v.powerFactor[0] = -974;
  v.distortion[0] = 215;

  // The 3-byte forms carry the magnitude low byte first, with flag bits at the top of the first
  // byte. -10000 gives 80 10 27, +10000 gives 00 10 27, and a missing power gives 3F FF FF.
  Bytes active = ask({0x08, 0x16, 0x00});
  ASSERT_EQ(active.size(), 12u);
  EXPECT_EQ(head(active, 9), (Bytes{0x80, 0x10, 0x27, 0x00, 0x10, 0x27, 0x3F, 0xFF, 0xFF}));
  // A negative reactive power sets 0x40 instead of 0x80.
  EXPECT_EQ(head(ask({0x08, 0x16, 0x04}), 3), (Bytes{0x40, 0x10, 0x27}));
  // 22050 = 0x5622; the negative voltage sets 0x80.
  EXPECT_EQ(head(ask({0x08, 0x16, 0x11}), 6), (Bytes{0x00, 0x22, 0x56, 0x80, 0x22, 0x56}));
  // A missing current reads 7F FF FF, not the 3F FF FF of a missing power.
  EXPECT_EQ(head(ask({0x08, 0x16, 0x21}), 3), (Bytes{0x7F, 0xFF, 0xFF}));
  // Temperature is two bytes in two's complement, high byte first, so -10 is FF F6.
  EXPECT_EQ(ask({0x08, 0x16, 0x71}), (Bytes{0xFF, 0xF6}));
  EXPECT_EQ(ask({0x08, 0x16, 0x40}), (Bytes{0x00, 0x89, 0x13}));  // 5001 = 0x001389
  // -974: magnitude 0x03CE with the 0x80 sign flag gives 80 CE 03.
  EXPECT_EQ(head(ask({0x08, 0x16, 0x30}), 3), (Bytes{0x80, 0xCE, 0x03}));
  // 215 = 0xD7, two bytes low byte first.
  EXPECT_EQ(head(ask({0x08, 0x16, 0x61}), 2), (Bytes{0xD7, 0x00}));
}

TEST_F(ThreePhaseCommands, GroupLengthsAndSingleValues) {
  struct Case {
    uint8_t parameter, bwri;
    size_t length;
  };
  // Cases with length 1 expect a single-byte answer.
  const Case cases[] = {
      {0x16, 0x00, 12}, {0x16, 0x04, 12}, {0x16, 0x08, 12}, {0x16, 0x11, 9},  {0x16, 0x21, 9},
      {0x16, 0x30, 12}, {0x16, 0x40, 3},  {0x16, 0x51, 9},  {0x16, 0x61, 6},  {0x16, 0x71, 2},
      {0x14, 0x00, 16}, {0x14, 0x04, 16}, {0x14, 0x08, 16}, {0x14, 0x11, 9},  {0x14, 0x71, 2},
      {0x11, 0x00, 3},  {0x11, 0x07, 3},  {0x11, 0x0B, 3},  {0x11, 0x13, 3},  {0x11, 0x20, 3},
      {0x11, 0x23, 3},  {0x11, 0x33, 3},  {0x11, 0x40, 3},  {0x11, 0x53, 3},  {0x11, 0x63, 2},
      {0x11, 0x70, 2},  {0x11, 0x83, 3},  {0x14, 0xF4, 16}, {0x16, 0x12, 1},  {0x11, 0x0C, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ask({0x08, c.parameter, c.bwri}).size(), c.length) << std::hex << int(c.parameter) << " " << int(c.bwri);
  }
  // The single value of angle 2-3 is the third field of the angle group.
  state().instant.angle[2] = 11950;
  // 11950 = 0x2EAE, sent as 00 AE 2E.
  EXPECT_EQ(ask({0x08, 0x11, 0x53}), (Bytes{0x00, 0xAE, 0x2E}));
  // Without these measurements their single values are refused.
  state().hasTemperature = false;
  state().hasDistortion = false;
  EXPECT_EQ(ask({0x08, 0x16, 0x71}), Bytes{kStatusBadRequest});
  EXPECT_EQ(ask({0x08, 0x16, 0x61}), Bytes{kStatusBadRequest});
}

TEST_F(ThreePhaseCommands, FixedCopyIsFrozenByTheDataFix) {
  state().instant.activePower[0] = 0x01234567;
  // The fix copies the live values. Changing the live power afterwards leaves the 0x14 copy
  // unchanged, while 0x16 shows the new 5.
  EXPECT_EQ(ask({0x03, 0x08}), Bytes{0x00});
  state().instant.activePower[0] = 5;
  Bytes fixed = ask({0x08, 0x14, 0x00});
  ASSERT_EQ(fixed.size(), 16u);
  // 4-byte form: magnitude (b1 & 0x3F) << 24 | b0 << 16 | b3 << 8 | b2.
  EXPECT_EQ(head(fixed, 4), (Bytes{0x23, 0x01, 0x67, 0x45}));
  EXPECT_EQ(head(ask({0x08, 0x16, 0x00}), 3), (Bytes{0x00, 0x05, 0x00}));
  // Sub-byte 0xF0 of the fixed copy reads the total energy.
  EXPECT_EQ(getMeterU32(&ask({0x08, 0x14, 0xF0})[0]), state().energy[0][0][0][0]);
}

TEST_F(ThreePhaseCommands, IdentityReads) {
  EXPECT_EQ(ask({0x08, 0x00}), (Bytes{12, 34, 56, 78, 15, 3, 21}));
  // Firmware 9.2.3, the same bytes as state().firmware.
  EXPECT_EQ(ask({0x08, 0x03}), (Bytes{9, 2, 3}));
  EXPECT_EQ(ask({0x08, 0x12}), (Bytes{0x64, 0x40, 0x01, 0x84, 0x12, 0x40}));
  EXPECT_EQ(ask({0x08, 0x05}), (Bytes{0x00, 0x05}));
  EXPECT_EQ(ask({0x08, 0x01, 0x00}).size(), 24u);
  EXPECT_EQ(ask({0x08, 0x26}).size(), 2u);
  EXPECT_EQ(ask({0x08, 0x26, 0x00}).size(), 16u);
  state().variantKnown = false;
  // With the variant unknown, 0x12 is refused.
  EXPECT_EQ(ask({0x08, 0x12}), Bytes{kStatusBadRequest});
  EXPECT_EQ(ask({0x08, 0x01}), Bytes{kStatusBadRequest});  // the sub-byte is required
  EXPECT_EQ(ask({0x08, 0x3F}), Bytes{kStatusBadRequest});
}

// Each write followed by the read that shows it, with the bytes the meter answers.
TEST_F(ThreePhaseCommands, WritesAreReadBackInTheMetersOwnLayouts) {
  struct Case {
    const char* name;
    Bytes write;
    Bytes read;
    Bytes expected;
  };
  // Reads use the meter's own byte order. A power limit written as 00 27 10 reads back 00 10 27,
  // and 0x000186A0 written high byte first reads 01 00 A0 86 in meter word order.
  const Case cases[] = {
      {"power limit 100.00 kW", {0x03, 0x2C, 0x00, 0x27, 0x10}, {0x08, 0x19}, {0x00, 0x10, 0x27}},
      {"power limit period", {0x03, 0x26, 0x01, 0x2C}, {0x08, 0x08}, {0x2C, 0x01}},
      {"relay auto-on", {0x03, 0x26, 0x00, 0x01, 0x02, 0x07}, {0x08, 0x08, 0x00}, {0x02, 0x01, 0x07, 0x00, 0x00}},
      {"transformer ratios", {0x03, 0x1B, 0x00, 0x02, 0x00, 0x28}, {0x08, 0x02}, {0x00, 0x02, 0x00, 0x28}},
      {"loss word", {0x03, 0x33, 0x0B, 0x0A}, {0x08, 0x1E}, {0x0A, 0x0B}},
      {"loss settings",
       {0x03, 0x34, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x01, 0x00, 0x00, 0x06},
       {0x08, 0x1F},
       {0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00, 0x00, 0x01, 0x06, 0x00}},
      {"billing day", {0x03, 0x1C, 0x0F}, {0x08, 0x2D}, {0x00, 0x0F}},
      {"energy limit", {0x03, 0x2E, 0x02, 0x00, 0x01, 0x86, 0xA0}, {0x08, 0x1A, 0x02}, {0x01, 0x00, 0xA0, 0x86}},
      {"unbalance current", {0x03, 0x36, 0x03, 0x00, 0x00, 0x03, 0xE8}, {0x08, 0x20, 0x03}, {0x00, 0x00, 0xE8, 0x03}},
      {"unbalance time", {0x03, 0x37, 0x03, 0x00, 0x2D}, {0x08, 0x21, 0x03}, {0x2D, 0x00}},
      {"breaker mode", {0x03, 0x30, 0x00, 0x05}, {0x08, 0x2E, 0x00}, {0x00, 0x05}},
      {"limiter modes", {0x03, 0x30, 0x01, 0x03, 0x04}, {0x08, 0x2E, 0x01}, {0x03, 0x04}},
      {"temperature limit", {0x03, 0x30, 0x02, 0x00, 0x50}, {0x08, 0x2E, 0x02}, {0x50, 0x00}},
      {"durations",
       {0x03, 0x30, 0x03, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x01},
       {0x08, 0x2E, 0x03},
       {0x02, 0x01, 0x03, 0x04, 0x06, 0x05, 0x01, 0x07}},
      {"tariff device type", {0x03, 0x2A, 0x00, 0x03}, {0x08, 0x17, 0x00}, {0x00, 0x03}},
      {"seasonal settings", {0x03, 0x19, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, {0x08, 0x07}, {1, 2, 3, 4, 5, 6}},
      {"max-rate days", {0x03, 0x23, 0x12, 1, 2, 3, 4, 5, 6, 7, 8}, {0x08, 0x0C, 0x12}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"main display", {0x03, 0x01, 1, 2, 3, 4, 5, 6, 7, 8}, {0x08, 0x1B}, {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const Case& c : cases) {
    // Each write must be accepted before its read is compared.
    EXPECT_EQ(ask(c.write), Bytes{0x00}) << c.name;
    EXPECT_EQ(ask(c.read), c.expected) << c.name;
  }
}

TEST_F(ThreePhaseCommands, RefusedWriteValues) {
  EXPECT_EQ(ask({0x03, 0x30, 0x00, 0x07}), Bytes{kStatusBadRequest});  // breaker mode 7
  // The refused mode leaves limiter0[1] at its default of 2.
  EXPECT_EQ(state().limiter0[1], 2);
  EXPECT_EQ(ask({0x03, 0x2C, 0x01}), Bytes{kStatusBadRequest});  // short power limit
  // 0x77 is not a write sub-command the meter accepts.
  EXPECT_EQ(ask({0x03, 0x77}), Bytes{kStatusBadRequest});
}

TEST_F(ThreePhaseCommands, LoadSwitchFollowsTheLoadWord) {
  EXPECT_EQ(ask({0x08, 0x18}), (Bytes{0x00, 0x00}));
  // Setting the load word to 1 sets bit 1 of the 0x18 read; writing 0 clears it again.
  EXPECT_EQ(ask({0x03, 0x31, 0x01}), Bytes{0x00});
  EXPECT_EQ(ask({0x08, 0x18}), (Bytes{0x00, 0x02}));
  EXPECT_EQ(ask({0x08, 0x2E, 0x06}), (Bytes{0x00, 0x00}));
  // 70001 = 0x00011171: high half then low half, each low byte first.
  EXPECT_EQ(ask({0x08, 0x2E, 0x04}), (Bytes{0x01, 0x00, 0x71, 0x11}));  // 70001 switch-offs
  EXPECT_EQ(ask({0x03, 0x31, 0x00}), Bytes{0x00});
  EXPECT_EQ(ask({0x08, 0x18}), (Bytes{0x00, 0x00}));
  EXPECT_EQ(ask({0x08, 0x2E, 0x06}), (Bytes{0x00, 0x01}));
}

TEST_F(ThreePhaseCommands, PasswordChangeNeedsTheCurrentPassword) {
  // The old password field must match: 999999 is refused and 222222 accepted. Afterwards level 1
  // opens with the new 456456 and no longer with 111111.
  EXPECT_EQ(ask({0x03, 0x1F, 0x01, 9, 9, 9, 9, 9, 9, 4, 5, 6, 4, 5, 6}), Bytes{three_phase::kStatusAccessDenied});
  EXPECT_EQ(ask({0x03, 0x1F, 0x01, 2, 2, 2, 2, 2, 2, 4, 5, 6, 4, 5, 6}), Bytes{0x00});
  EXPECT_EQ(ask({0x01, 0x01, 1, 1, 1, 1, 1, 1}), Bytes{three_phase::kStatusAccessDenied});
  EXPECT_EQ(ask({0x01, 0x01, 4, 5, 6, 4, 5, 6}), Bytes{0x00});
}

TEST_F(ThreePhaseCommands, FactoryStepsReportBusyWhilePolled) {
  // After step 0x0A, two polls answer busy (01 00) and the third answers idle. Step 0x16 reads
  // idle at once.
  EXPECT_EQ(ask({0x03, 0x0A}), Bytes{0x00});
  EXPECT_EQ(ask({0x08, 0x24}), (Bytes{0x01, 0x00}));
  EXPECT_EQ(ask({0x08, 0x24}), (Bytes{0x01, 0x00}));
  EXPECT_EQ(ask({0x08, 0x24}), (Bytes{0x00, 0x00}));
  EXPECT_EQ(ask({0x03, 0x16}), Bytes{0x00});
  EXPECT_EQ(ask({0x08, 0x24}), (Bytes{0x00, 0x00}));
}

TEST_F(ThreePhaseCommands, MeterErrorsAndMaximumPowers) {
  state().errorLength = 6;
  const uint8_t errors[6] = {0x01, 0x00, 0x00, 0x00, 0x01, 0x00};
  std::memcpy(state().errorBytes, errors, 6);
  // The error read returns the first errorLength stored bytes.
  EXPECT_EQ(ask({0x08, 0x0A}), Bytes(errors, errors + 6));
  // Month 0x11 in BCD is November, index 10. Each power is 16 bits, low byte first, and month 0x13
  // is refused.
  Bytes powers = ask({0x08, 0x0D, 0x11});  // November
  ASSERT_EQ(powers.size(), 16u);
  EXPECT_EQ(powers[0] | (powers[1] << 8), state().maxPowers[10][0]);
  EXPECT_EQ(ask({0x08, 0x0D, 0x13}), Bytes{kStatusBadRequest});
}

}  // namespace
}  // namespace kel::sim::test
