// Commands of the simulated single-phase meter: the answer layout of every read against a state
// set up here, writes changing the state (and read back), refused writes, the relay, resets and
// the tariff tables' day order.
#include <gtest/gtest.h>

#include "single_phase_support.h"

namespace kel::sim::test {
namespace {

using single_phase::MeterClock;

// Builds a meter clock from plain decimal calendar fields, such as at(2025, 12, 20, 3) for
// 03:00:00. Each value is narrowed to its field's width with no range check.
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

// SetUp gives the state distinct, recognisable values, so that each read's byte layout can be
// checked against one known state.
class SinglePhaseReads : public SinglePhaseFixture {
 protected:
  void SetUp() override {
    single_phase::MeterState& s = state();
    // 0x2F reads this back as plain binary: 100000001 is 0x05F5E101, not BCD.
    s.serial = 100000001;
    s.groupAddress = 0x01020304;
    // 0x22 answers this as two BCD bytes, so 1234 gives 0x12 0x34.
    s.powerLimit = 1234;
    s.energyLimit = 567;
    s.summerTimeFlag = 1;
    s.timeCorrection1 = 0x15;
    s.payloadPower[0] = 1;
    s.payloadPower[1] = 50;
    // 0x27 reads these as four BCD groups of four bytes. 12345 becomes 00 01 23 45, and 99999999
    // fills its group with 0x99.
    const uint32_t active[4] = {12345, 1, 99999999, 0};
    const uint32_t reactive[4] = {10, 0, 0, 7};
    std::copy(active, active + 4, s.active);
    std::copy(reactive, reactive + 4, s.reactive);
    const uint8_t firmware[6] = {2, 14, 5, 18, 9, 20};
    std::copy(firmware, firmware + 6, s.firmware);
    s.batteryVoltage[0] = 3;
    s.batteryVoltage[1] = 62;
    s.displayMode = 0x90;
    s.lastPowerOff = at(2025, 12, 20, 3, 0, 0);
    s.lastPowerOn = at(2025, 12, 20, 3, 5, 30);
    s.dryOutputMode = 2;
    s.tariffsNumber = 2;
    s.lastCoverOpen = at(2025, 6, 2, 11, 20, 0);
    s.lastCoverClose = at(2025, 6, 2, 11, 25, 40);
    // 0x63 packs these into seven BCD bytes: voltage 2304 as 23 04, current 412 as 04 12 and power
    // 901 as 00 09 01.
    s.voltage = 2304;
    s.current = 412;
    s.power = 901;
    s.timeCorrection3 = 0x012345;
    s.designVariant = 0x0102;
    s.prodDay = 12;
    s.prodMonth = 3;
    s.prodYear = 21;
    const uint8_t delay[4] = {5, 6, 7, 10};
    std::copy(delay, delay + 4, s.displayDelay);
    s.powerLimitMode[0] = 30;
    s.powerLimitMode[1] = 0x4A;
    // 0x69 answers each counter as three BCD bytes: 42120 gives 04 21 20 and 7 gives 00 00 07.
    s.runningTime[0] = 42120;
    s.runningTime[1] = 7;
    s.additionalDisplayMode[0] = 0x46;
    s.additionalDisplayMode[1] = 0x01;
    s.lastWrite = at(2025, 11, 1, 9, 1, 10);
    s.relayControlMode = 0x55;
    // 0x6E gives each limit as three BCD bytes followed by its flag byte as stored. 123456 with
    // flag 1 reads 12 34 56 01.
    s.tariffEnergyLimits[0] = {123456, 1};
    s.tariffEnergyLimits[1] = {0, 0};
    s.tariffEnergyLimits[2] = {999999, 0x80};
    s.tariffEnergyLimits[3] = {7, 2};
    s.lcdUnderBattery = 1;
    s.plc2Enable = 1;
    s.frequency = 4998;
    s.timeoutMultiplier = 3;
    s.firmwareCrc = 0xA5C3;
    s.reactivePower = 298;
    s.apparentPower = 949;
    // A positive factor is answered with the 0x80 bit set on its first byte, so 123 reads 0x81
    // 0x23.
    s.powerFactor = 123;
    s.modemAddress = 0x0457;
    s.modemLevel = 3;
    // 0x33 with index 1 answers both maxima of this row. Each is a two-byte BCD power, then hour,
    // minute, second, day, month and year in BCD.
    s.maxima[1][0] = {3190, at(2025, 12, 8, 18, 0, 0)};
    s.maxima[1][1] = {2975, at(2025, 11, 16, 19, 30, 5)};
    const uint32_t april[4] = {100, 200, 0, 0};
    // Read 0x32 with request 0x03 returns month slot 3. Request 0x0F selects the year-start
    // counters set below.
    std::copy(april, april + 4, s.monthActive[3]);
    const uint32_t yearStart[4] = {1, 2, 3, 4};
    std::copy(yearStart, yearStart + 4, s.yearStartActive);
    const uint32_t aprilReactive[4] = {0, 0, 5, 0};
    std::copy(aprilReactive, aprilReactive + 4, s.monthReactive[3]);
  }
};

TEST_F(SinglePhaseReads, EveryReadAnswersTheStateInItsLayout) {
  struct Case {
    uint8_t command;
    Bytes request;
    Bytes expected;
  };
  const Case cases[] = {
      {0x20, {}, {0x01, 0x02, 0x03, 0x04}},
      {0x22, {}, {0x12, 0x34}},  // 12340 W
      {0x23, {}, {0x05, 0x67}},
      {0x24, {}, {0x01}},
      {0x25, {}, {0x15}},
      {0x26, {}, {0x01, 0x50}},
      {0x27, {}, {0x00, 0x01, 0x23, 0x45, 0x00, 0x00, 0x00, 0x01, 0x99, 0x99, 0x99, 0x99, 0x00, 0x00, 0x00, 0x00}},
      {0x85, {}, {0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07}},
      {0x28, {}, {0x02, 0x0E, 0x05, 0x18, 0x09, 0x20}},
      {0x29, {}, {0x03, 0x62}},
      {0x2A, {}, {0x90}},
      {0x2B, {}, {0x00, 0x00, 0x03, 0x06, 0x20, 0x12, 0x25}},  // Saturday 2025-12-20 03:00:00
      {0x2C, {}, {0x30, 0x05, 0x03, 0x06, 0x20, 0x12, 0x25}},
      {0x2D, {}, {0x02}},
      {0x2E, {}, {0x02}},
      {0x2F, {}, {0x05, 0xF5, 0xE1, 0x01}},  // 100000001
      {0x32, {0x03}, {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}},
      {0x32, {0x0F}, {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04}},
      {0x38, {0x03}, {0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x05, 0, 0, 0, 0}},
      {0x33, {0x01}, {0x31, 0x90, 0x18, 0x00, 0x00, 0x08, 0x12, 0x25, 0x29, 0x75, 0x19, 0x30, 0x05, 0x16, 0x11, 0x25}},
      {0x61, {}, {0x00, 0x20, 0x11, 0x01, 0x02, 0x06, 0x25}},  // Monday 2025-06-02 11:20:00
      {0x62, {}, {0x40, 0x25, 0x11, 0x01, 0x02, 0x06, 0x25}},
      {0x63, {}, {0x23, 0x04, 0x04, 0x12, 0x00, 0x09, 0x01}},  // 230.4 V, 4.12 A, 901 W
      {0x64, {}, {0x01, 0x23, 0x45}},
      {0x65, {}, {0x01, 0x02}},
      {0x66, {}, {0x12, 0x03, 0x21}},
      {0x67, {}, {0x05, 0x06, 0x07, 0x0A}},
      {0x68, {}, {0x1E, 0x4A}},
      {0x69, {}, {0x04, 0x21, 0x20, 0x00, 0x00, 0x07}},
      {0x6A, {}, {0x46, 0x01}},
      {0x6B, {}, {0x09, 0x01, 0x10, 0x01, 0x11, 0x25, 0x06}},  // hour first, Saturday last
      {0x6C, {}, {0x04, 0x57, 0x03}},
      {0x6D, {}, {0x55}},
      {0x6E, {}, {0x12, 0x34, 0x56, 0x01, 0x00, 0x00, 0x00, 0x00, 0x99, 0x99, 0x99, 0x80, 0x00, 0x00, 0x07, 0x02}},
      {0x6F, {}, {0x01}},
      {0x80, {}, {0x01}},
      {0x81, {}, {0x49, 0x98, 0x03, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {0x82, {}, {0x03}},
      {0x87, {}, {0xA5, 0xC3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {0x86, {0x00}, {0x00, 0x00, 0x02, 0x98}},                    // reactive power 298 var
      {0x86, {0x01}, {0x01, 0x55}},                                // relay connected
      {0x86, {0x02}, {0x02, 0x81, 0x23, 0x00, 0x09, 0x49}},        // +0.123, 949 VA
      {0x86, {0xFF}, {0xFF, 0x08, 0x02}},                          // model 8, variant 2
  };
  // Every answer must start with the echoed command byte. The rest is compared with the expected
  // layout, and the command is printed in hex on failure.
  for (const Case& c : cases) {
    const Bytes answer = ask(c.command, c.request);
    ASSERT_FALSE(answer.empty()) << std::hex << int{c.command};
    EXPECT_EQ(answer[0], c.command);
    EXPECT_EQ(Bytes(answer.begin() + 1, answer.end()), c.expected) << std::hex << int{c.command};
  }
  // These checks reuse the state after the table for the two bytes that depend on a sign or a
  // flag. A negative factor drops the 0x80 bit, and an open relay answers 0xAA instead of 0x55.
  state().powerFactor = -123;
  EXPECT_EQ(data(0x86, {0x02}), (Bytes{0x02, 0x01, 0x23, 0x00, 0x09, 0x49}));
  state().relayConnected = false;
  EXPECT_EQ(data(0x86, {0x01}), (Bytes{0x01, 0xAA}));
}

// Out-of-range selectors get silence rather than an error answer. Examples are month index 12
// (0xC0) or day type 8 (0x08) for 0x31, month 12 (0x0C) for 0x32, and maxima index 3 for 0x33.
TEST_F(SinglePhaseReads, ReadsOutsideTheirRangeOrVariantGetNoAnswer) {
  const std::pair<uint8_t, Bytes> silent[] = {
      {0x30, {0x02}}, {0x31, {0xC0}}, {0x31, {0x08}}, {0x32, {0x0C}}, {0x33, {0x03}}, {0x34, {0x40}},
      {0x36, {0x40}}, {0x3A, {0x40}}, {0x39, {0xC9, 0x00, 0x00}}, {0x39, {0x00, 0x08, 0x00}},
      {0x39, {0x00, 0x00, 0x01}}, {0x86, {0x03}},
  };
  for (const auto& [command, request] : silent) EXPECT_TRUE(ask(command, request).empty()) << std::hex << int{command};

  // Without the extended variant, the reactive reads 0x85 and 0x38 go silent. The active read 0x32
  // still answers its command byte plus 16 data bytes.
  state().extended = false;
  EXPECT_TRUE(ask(0x85).empty());
  EXPECT_TRUE(ask(0x38, {0x00}).empty());
  EXPECT_EQ(ask(0x32, {0x00}).size(), 17u);
  // This flag silences only parameter 0 of 0x86. Parameter 2 still answers with the command, the
  // echo and five data bytes.
  state().parameter0Supported = false;
  EXPECT_TRUE(ask(0x86, {0x00}).empty());
  EXPECT_EQ(ask(0x86, {0x02}).size(), 7u);
}

// With 2 here, the first two 0x6C reads are silent and the third answers address 0x0457 and level
// 3.
TEST_F(SinglePhaseReads, ModemIsSilentUntilItHasReported) {
  state().modemNotReady = 2;
  EXPECT_TRUE(ask(0x6C).empty());
  EXPECT_TRUE(ask(0x6C).empty());
  EXPECT_EQ(data(0x6C), (Bytes{0x04, 0x57, 0x03}));
}

using SinglePhaseWrites = SinglePhaseFixture;

// Each case writes a value and expects only the command byte back. It then reads the matching
// register and compares the data with what was written.
TEST_F(SinglePhaseWrites, WritesChangeTheStateAndReadBackAsWritten) {
  // The list holds three holidays as BCD day/month pairs: 1 January, 7 January and 31 December.
  // The unused pairs are 0xFF.
  Bytes holidays = {0x01, 0x01, 0x07, 0x01, 0x31, 0x12};
  holidays.resize(16, 0xFF);
  Bytes holidayWrite = holidays;
  holidayWrite.push_back(0x01);
  // Each table entry is two bytes. The top two bits of the first hold the tariff and its low six
  // bits the BCD hour, and the second byte is the BCD minute, so 0xA3 0x30 is tariff 2 at 23:30.
  Bytes table(32, 0xFF);
  const uint8_t entries[] = {0x40, 0x00, 0x07, 0x00, 0xA3, 0x30};  // tariff 1 00:00, 0 07:00, 2 23:30
  std::copy(entries, entries + sizeof(entries), table.begin());
  Bytes tableWrite = table;
  tableWrite.push_back(0xB7);  // December, holidays

  struct Case {
    uint8_t write;
    Bytes data;
    uint8_t read;
    Bytes readRequest;
  };
  const Case cases[] = {
      {0x01, {0x0A, 0x0B, 0x0C, 0x0D}, 0x20, {}},
      {0x03, {0x12, 0x34}, 0x22, {}},
      {0x04, {0x56, 0x78}, 0x23, {}},
      {0x05, {0x01}, 0x24, {}},
      {0x06, {0x1F}, 0x25, {}},
      {0x07, {0x03}, 0x2D, {}},
      {0x09, {0x90}, 0x2A, {}},
      {0x0A, {0x04}, 0x2E, {}},
      {0x0D, {0x04, 0x05, 0x06, 0xFF}, 0x67, {}},
      {0x0F, {0x1E, 0xCA}, 0x68, {}},
      {0x70, {0x46, 0x01}, 0x6A, {}},
      {0x71, {0x55}, 0x6D, {}},
      {0x72, {0x12, 0x34, 0x56, 0x01, 0x00, 0x00, 0x00, 0x00, 0x99, 0x99, 0x99, 0x80, 0x00, 0x00, 0x07, 0x02}, 0x6E, {}},
      {0x73, {0x01}, 0x6F, {}},
      {0x74, {0x01}, 0x80, {}},
      {0x75, {0x07}, 0x82, {}},
      {0x10, holidayWrite, 0x30, {0x01}},
      {0x11, tableWrite, 0x31, {0xB7}},
  };
  for (const Case& c : cases) {
    // An old stamp is set before each write. The check at the end of the loop then shows that
    // every accepted write sets lastWrite to the meter clock.
    state().lastWrite = at(2020, 1, 1);
    EXPECT_EQ(ask(c.write, c.data), Bytes{c.write}) << std::hex << int{c.write};
    // Holiday and table writes end with a selector byte that the read does not return. Their
    // expected data is therefore the list or table without it.
    const Bytes expected = c.write == 0x10 ? holidays : (c.write == 0x11 ? table : c.data);
    const Bytes answer = ask(c.read, c.readRequest);
    ASSERT_FALSE(answer.empty()) << std::hex << int{c.read};
    EXPECT_EQ(Bytes(answer.begin() + 1, answer.end()), expected) << std::hex << int{c.write};
    EXPECT_EQ(single_phase::toSeconds(state().lastWrite), single_phase::toSeconds(state().clock))
        << std::hex << int{c.write};
  }
  // The decoded state behind some of them.
  EXPECT_EQ(state().groupAddress, 0x0A0B0C0Du);
  // These come from the BCD writes 12 34 and 56 78.
  EXPECT_EQ(state().powerLimit, 1234u);
  EXPECT_EQ(state().energyLimit, 5678u);
  EXPECT_EQ(state().tariffEnergyLimits[2].limit, 999999u);
  EXPECT_EQ(state().tariffEnergyLimits[2].flag, 0x80);
  EXPECT_EQ(state().holidays[1][2].day, 31);
  EXPECT_EQ(state().holidays[1][2].month, 12);
  EXPECT_EQ(state().holidays[1][3].day, 0xFF);
  // The 0xB7 selector placed the table at month index 11 and day type 7. The fourth entry, left
  // 0xFF, decodes to tariff 0xFF.
  const single_phase::TariffEntry& third = state().tariffTables[11][7][2];
  EXPECT_EQ(third.tariff, 2);
  EXPECT_EQ(third.hour, 23);
  EXPECT_EQ(third.minute, 30);
  EXPECT_EQ(state().tariffTables[11][7][3].tariff, 0xFF);
}

// A refused write must get no answer at all and must leave the state untouched.
TEST_F(SinglePhaseWrites, RefusedWritesGetNoAnswerAndChangeNothing) {
  // 0x32 is valid BCD but names day 32, so the date range refuses it. The final byte selects list
  // 0.
  Bytes badHoliday(17, 0xFF);
  badHoliday[0] = 0x32;  // day 32
  badHoliday[1] = 0x01;
  badHoliday[16] = 0x00;
  Bytes halfHoliday(17, 0xFF);
  halfHoliday[0] = 0x05;  // a day without a month
  halfHoliday[16] = 0x00;
  Bytes holidayIndex(17, 0xFF);
  holidayIndex[16] = 0x02;
  // 0xC0 puts 12 in the selector's high nibble, one past December's 11 in 0xB7.
  Bytes tableMonth(33, 0xFF);
  tableMonth[32] = 0xC0;  // month index 12
  Bytes tableHour(33, 0xFF);
  tableHour[0] = 0x24;  // 24:00
  tableHour[1] = 0x00;
  tableHour[32] = 0x00;

  // Clock writes carry second, minute, hour, weekday, day, month and year in BCD, the order 0x2B
  // reads. Each line below breaks one rule.
  const std::pair<uint8_t, Bytes> refused[] = {
      {0x02, {0x00, 0x00, 0x12, 0x01, 0x30, 0x02, 0x26}},  // 30 February
      {0x02, {0x60, 0x00, 0x12, 0x01, 0x01, 0x02, 0x26}},  // second 60
      {0x02, {0x00, 0x00, 0x1A, 0x01, 0x01, 0x02, 0x26}},  // not BCD
      {0x03, {0x1A, 0x00}},
      {0x04, {0x00, 0xA0}},
      {0x06, {0x20}},
      {0x08, {0x05}},
      {0x0A, {0x00}},
      {0x0B, {0x00}},
      {0x0B, {0x05}},
      {0x0C, {0x04, 0x01}},
      {0x0D, {0x04, 0x04, 0x03, 0x04}},
      {0x10, badHoliday},
      {0x10, halfHoliday},
      {0x10, holidayIndex},
      {0x11, tableMonth},
      {0x11, tableHour},
      {0x12, {0, 0, 0, 1, 0, 0, 0, 0, 0x00}},
      {0x12, {0, 0, 0, 0, 0, 0, 0, 0, 0x03}},
      {0x14, {0, 0, 1, 0}},
      {0x72, {0x12, 0x34, 0x5A, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  // The snapshot is taken before lastWrite is backdated. The year check below therefore proves
  // that no refused write stamped it.
  const single_phase::MeterState before = state();
  state().lastWrite = at(2020, 1, 1);
  for (const auto& [command, request] : refused) {
    EXPECT_TRUE(ask(command, request).empty()) << std::hex << int{command};
  }
  EXPECT_EQ(state().lastWrite.year, 2020);
  EXPECT_EQ(single_phase::toSeconds(state().clock), single_phase::toSeconds(before.clock));
  EXPECT_EQ(state().powerLimit, before.powerLimit);
  EXPECT_EQ(state().activeTariff, before.activeTariff);
  EXPECT_EQ(state().tariffsNumber, before.tariffsNumber);
  EXPECT_EQ(state().holidays[0][0].day, before.holidays[0][0].day);
  EXPECT_EQ(state().tariffTables[0][0][0].tariff, before.tariffTables[0][0][0].tariff);
  EXPECT_EQ(state().runningTime[1], before.runningTime[1]);
  EXPECT_EQ(state().maxima[0][0].power, before.maxima[0][0].power);
}

// Parameter 1 of 0x86 answers the echoed parameter and then the relay byte: 0x55 for connected,
// 0xAA for disconnected.
TEST_F(SinglePhaseWrites, RelayFollowsDisconnectAndConnectOrders) {
  auto relay = [&] { return data(0x86, {0x01}).at(1); };
  EXPECT_EQ(relay(), 0x55);
  // 0xAA both opens the relay and is kept as the control mode that 0x6D reads back.
  EXPECT_EQ(ask(0x71, {0xAA}), Bytes{0x71});
  EXPECT_EQ(relay(), 0xAA);
  EXPECT_EQ(data(0x6D), Bytes{0xAA});
  // A connect order while the disconnect order is in force is taken but does nothing.
  EXPECT_EQ(ask(0x71, {0x5A}), Bytes{0x71});
  EXPECT_EQ(relay(), 0xAA);
  // Clearing the order and connecting closes the relay.
  ask(0x71, {0x00});
  EXPECT_EQ(relay(), 0xAA);
  // 0x5A is an order, not a mode. It closes the relay, and the stored mode stays 0x00.
  ask(0x71, {0x5A});
  EXPECT_EQ(relay(), 0x55);
  EXPECT_EQ(data(0x6D), Bytes{0x00});
  // Limit control on: a mode, the relay stays as it is.
  ask(0x71, {0x55});
  EXPECT_EQ(data(0x6D), Bytes{0x55});
  EXPECT_EQ(relay(), 0x55);
}

TEST_F(SinglePhaseWrites, ResetsRestartMaximaAndCounters) {
  // 0x0C with 04 00 clears the battery flag and counts the reset in batteryFlagResets.
  state().batteryFlag = 1;
  EXPECT_EQ(ask(0x0C, {0x04, 0x00}), Bytes{0x0C});
  EXPECT_EQ(state().batteryFlag, 0);
  EXPECT_EQ(state().batteryFlagResets, 1u);

  EXPECT_EQ(ask(0x14, {0, 0, 0, 0}), Bytes{0x14});
  EXPECT_EQ(state().runningTime[1], 0u);
  EXPECT_NE(state().runningTime[0], 0u);

  // 0x12 restarts the first maximum of the index, 0x13 the second, at the meter clock.
  const uint16_t second = state().maxima[2][1].power;
  // The last request byte selects maxima row 2. Its first maximum then reads power 00 00, stamped
  // 10:30:00 on 15.01.26 by the meter clock, and the second stays as it was until 0x13.
  EXPECT_EQ(ask(0x12, {0, 0, 0, 0, 0, 0, 0, 0, 0x02}), Bytes{0x12});
  EXPECT_EQ(data(0x33, {0x02}).size(), 16u);
  const Bytes first = Bytes(data(0x33, {0x02}));
  EXPECT_EQ(Bytes(first.begin(), first.begin() + 8), (Bytes{0x00, 0x00, 0x10, 0x30, 0x00, 0x15, 0x01, 0x26}));
  EXPECT_EQ(state().maxima[2][1].power, second);
  EXPECT_EQ(ask(0x13, {0, 0, 0, 0, 0, 0, 0, 0, 0x02}), Bytes{0x13});
  EXPECT_EQ(state().maxima[2][1].power, 0);
}

TEST_F(SinglePhaseWrites, ActiveTariffFollowsTheTablesSundayFirst) {
  single_phase::MeterState& s = state();
  // Only the entries set below remain, so the other January day types have empty tables.
  single_phase::clearTariffTables(s);
  auto& january = s.tariffTables[0];
  // Entries are {tariff, hour, minute}, with tariffs counted from 0, while 0x60 answers counting
  // from 1. So this entry 2 reads as 3.
  january[0][0] = {2, 0, 0};   // day type 0: Sunday
  january[1][0] = {0, 8, 0};   // day type 1: Monday, from 08:00
  january[1][1] = {1, 20, 0};  // and from 20:00 (running on into the next morning)
  january[6][0] = {3, 0, 0};   // day type 6: Saturday
  january[7][0] = {1, 0, 0};   // day type 7: holidays (7 January is one)
  // An empty day table falls back to this written tariff, as the Tuesday case shows.
  s.activeTariff = 1;
  s.tariffsNumber = 2;
  struct Case {
    MeterClock clock;
    uint8_t expected;
  };
  const Case cases[] = {
      {at(2026, 1, 18, 12, 0), 3},  // Sunday
      {at(2026, 1, 19, 7, 59), 2},  // Monday before its first switch point: the day's last runs on
      {at(2026, 1, 19, 8, 0), 1},
      {at(2026, 1, 19, 21, 0), 2},
      {at(2026, 1, 17, 12, 0), 4},  // Saturday
      {at(2026, 1, 7, 12, 0), 2},   // a Wednesday, but a holiday
      {at(2026, 1, 20, 12, 0), 1},  // Tuesday: an empty table leaves the written tariff
  };
  // Each case sets the meter clock directly and reads the active tariff with 0x60.
  for (const Case& c : cases) {
    s.clock = c.clock;
    EXPECT_EQ(data(0x60), Bytes{c.expected}) << int{c.clock.day} << " " << int{c.clock.hour};
  }
  // With a single tariff the written one is in force.
  EXPECT_EQ(ask(0x0A, {0x01}), Bytes{0x0A});
  EXPECT_EQ(ask(0x0B, {0x03}), Bytes{0x0B});
  s.clock = at(2026, 1, 18, 12, 0);
  EXPECT_EQ(data(0x60), Bytes{0x03});
}

}  // namespace
}  // namespace kel::sim::test
