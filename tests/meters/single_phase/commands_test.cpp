// Client commands against a scripted meter: request bytes, answer decoding with the worked examples, and
// every read decoder fed answers of the wrong length (short, long, the longest frame, none).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "meters/single_phase/scripted_meter.h"

namespace kel::test::single_phase {
namespace {

using Commands = ScriptedClient;

// Drives the single-phase meter client against a scripted meter from the fixture: each test sets
// the answer the meter gives, calls one client read or write, then checks the request payload the
// meter received and the decoded result or status. ReadCase rows describe each read by command
// byte, answer length and error, and one loop feeds every read a good answer, one byte short, one
// byte long, 121 bytes and silence. Other tests pin worked decodings of BCD fields, packed tables
// and per-record tableCrc checks, and the argument checks that stop writes before sending.
struct ReadCase {
  const char* name;
  uint8_t command;
  uint32_t length;  // answer payload, echo included
  // Status expected for every wrong-length answer and for silence.
  uint32_t error;
  // Performs one read on the client; its outputs are captured by reference from the test body.
  std::function<uint32_t(Kel_Zephran1Phase_Client_Context*)> call;
  Bytes data = {};        // data bytes of a good answer (default: length - 1 bytes of 0x01)
  bool atLeast = false;   // longer answers are accepted as well
  size_t exchanges = 1;   // exchanges made while no answer comes
};

TEST_F(Commands, EveryReadRefusesAnswersOfAnotherLength) {
  Kel_Zephran1Phase_Time time{};
  Kel_DateTime dateTime{};
  Kel_Zephran1Phase_Energy energy{};
  Kel_Zephran1Phase_EnergySnapshot snapshot{};
  Kel_Zephran1Phase_PowerBlock block{};
  Kel_Zephran1Phase_Event event{};
  Kel_Zephran1Phase_StatusEvent status{};
  Kel_Zephran1Phase_Parameters parameters{};
  Kel_Zephran1Phase_Model model{};
  Kel_Zephran1Phase_HolidayTable holidays{};
  Kel_Zephran1Phase_TariffTable tariffs{};
  Kel_Zephran1Phase_Maximum maximum{};
  Kel_Zephran1Phase_PowerLimitMode mode{};
  Kel_Zephran1Phase_TariffEnergyLimit limits{};
  Kel_Zephran1Phase_UIP uip{};
  Kel_Zephran1Phase_NetParams net{};
  Kel_Zephran1Phase_FirmwareVersion version{};
  uint8_t b[4] = {};
  uint16_t w = 0;
  uint32_t u = 0, u2 = 0;
  double d = 0;
  char serial[9];
  using C = Kel_Zephran1Phase_Client_Context*;
  // Some rows expect KEL_E_METER_REFUSED instead of KEL_E_BAD_ANSWER for the same faults.
  const uint32_t bad = KEL_E_BAD_ANSWER, refused = KEL_E_METER_REFUSED;
  // Several rows share a command: 0x21 serves both clock reads, 0x6B write-access and
  // configuration time, 0x37 the month, day and power-block archives, and 0x86 the parameter and
  // model reads.
  const std::vector<ReadCase> cases = {
      {"group address", 0x20, 5, bad, [&](C c) { return Kel_Zephran1Phase_Client_ReadGroupAddress(c, &u); }},
      {"date-time record", 0x21, 8, refused, [&](C c) { return Kel_Zephran1Phase_Client_ReadDateTime(c, &time); }},
      {"time", 0x21, 8, refused, [&](C c) { return Kel_Zephran1Phase_Client_ReadTime(c, &dateTime); }},
      {"power limit", 0x22, 3, bad, [&](C c) { return Kel_Zephran1Phase_Client_ReadPowerLimit(c, &d); }},
      {"energy limit", 0x23, 3, bad, [&](C c) { return Kel_Zephran1Phase_Client_ReadEnergyLimit(c, &w); }},
      {"summer time", 0x24, 2, bad, [&](C c) { return Kel_Zephran1Phase_Client_ReadSummerTimeFlag(c, b); }},
      {"time correction 1", 0x25, 2, bad, [&](C c) { return Kel_Zephran1Phase_Client_ReadTimeCorrection1(c, b); }},
      {"payload power", 0x26, 3, bad, [&](C c) { return Kel_Zephran1Phase_Client_ReadPayloadPower(c, b); }},
      {"active energy", 0x27, 17, bad, [&](C c) { return Kel_Zephran1Phase_Client_ReadEnergy(c, 0x27, &energy); }},
      {"reactive energy", 0x85, 17, bad, [&](C c) { return Kel_Zephran1Phase_Client_ReadEnergy(c, 0x85, &energy); }},
      {"firmware version", 0x28, 7, bad, [&](C c) { return Kel_Zephran1Phase_Client_ReadFirmwareVersion(c, &version); }},
      {"battery voltage", 0x29, 3, bad, [&](C c) { return Kel_Zephran1Phase_Client_ReadBatteryVoltage(c, b); }},
      {"display mode", 0x2A, 2, bad, [&](C c) { return Kel_Zephran1Phase_Client_ReadDisplayMode(c, b); }},
      {"meter off time", 0x2B, 8, refused, [&](C c) { return Kel_Zephran1Phase_Client_ReadLastMeterOffTime(c, &time); }},
      {"meter on time", 0x2C, 8, refused, [&](C c) { return Kel_Zephran1Phase_Client_ReadLastMeterOnTime(c, &time); }},
      {"dry output", 0x2D, 2, bad, [&](C c) { return Kel_Zephran1Phase_Client_ReadDryOutputMode(c, b); }},
      {"tariffs number", 0x2E, 2, refused, [&](C c) { return Kel_Zephran1Phase_Client_ReadTariffsNumber(c, b); }},
      {"serial", 0x2F, 5, bad, [&](C c) { return Kel_Zephran1Phase_Client_ReadSerial(c, serial, 9); }},
      {"holidays", 0x30, 17, refused, [&](C c) { return Kel_Zephran1Phase_Client_ReadHolidaysTable(c, 1, &holidays); }},
      {"tariff table", 0x31, 33, bad, [&](C c) { return Kel_Zephran1Phase_Client_ReadTariffsTable(c, 3, 2, &tariffs); }},
      {"month 12 active", 0x32, 17, bad,
       [&](C c) { return Kel_Zephran1Phase_Client_ReadEnergyMonth12(c, 4, 0x32, &energy); }},
      {"month 12 reactive", 0x38, 17, bad,
       [&](C c) { return Kel_Zephran1Phase_Client_ReadEnergyMonth12(c, 15, 0x38, &energy); }},
      {"maximum", 0x33, 17, bad, [&](C c) { return Kel_Zephran1Phase_Client_ReadMaximum(c, 2, &maximum); }},
      {"journal 1", 0x34, 8, bad, [&](C c) { return Kel_Zephran1Phase_Client_ReadEvent1(c, 3, &event); }},
      {"journal 2", 0x35, 8, bad, [&](C c) { return Kel_Zephran1Phase_Client_ReadEvent2(c, 63, &event); }},
      {"journal 3", 0x36, 9, bad, [&](C c) { return Kel_Zephran1Phase_Client_ReadEvent3(c, 0, &status); }},
      {"journal 4", 0x39, 7, bad, [&](C c) { return Kel_Zephran1Phase_Client_ReadEvent4(c, 200, 7, &event); }},
      {"journal 5", 0x3A, 8, bad, [&](C c) { return Kel_Zephran1Phase_Client_ReadEvent5(c, 1, &event); }},
      {"month 48", 0x37, 25, bad,
       [&](C c) { return Kel_Zephran1Phase_Client_ReadEnergyMonth48(c, 24, 12, &snapshot); }},
      {"day 48", 0x37, 25, bad,
       [&](C c) { return Kel_Zephran1Phase_Client_ReadEnergyDay48(c, 24, 2, 29, &snapshot); }},
      {"power block", 0x37, 33, bad,
       [&](C c) { return Kel_Zephran1Phase_Client_ReadPowerUnit48(c, 24, 2, 29, 23, 59, &block); }},
      {"active tariff", 0x60, 2, refused, [&](C c) { return Kel_Zephran1Phase_Client_ReadActiveTariff(c, b); }},
      {"cover open", 0x61, 8, refused, [&](C c) { return Kel_Zephran1Phase_Client_ReadLastCoverOpenTime(c, &time); }},
      {"cover close", 0x62, 8, refused,
       [&](C c) { return Kel_Zephran1Phase_Client_ReadLastCoverCloseTime(c, &time); }},
      {"voltage, current, power", 0x63, 8, bad, [&](C c) { return Kel_Zephran1Phase_Client_ReadUIP(c, &uip); }},
      {"time correction 3", 0x64, 4, bad, [&](C c) { return Kel_Zephran1Phase_Client_ReadTimeCorrection3(c, &u); }},
      {"design variant", 0x65, 3, bad, [&](C c) { return Kel_Zephran1Phase_Client_ReadDesignVariant(c, &w); }},
      {"production date", 0x66, 4, refused, [&](C c) { return Kel_Zephran1Phase_Client_ReadProdDate(c, &dateTime); }},
      {"display delay", 0x67, 5, bad, [&](C c) { return Kel_Zephran1Phase_Client_ReadDisplayDelay(c, b); }},
      {"power limit mode", 0x68, 3, bad, [&](C c) { return Kel_Zephran1Phase_Client_ReadPowerLimitMode(c, &mode); }},
      {"running time", 0x69, 7, bad, [&](C c) { return Kel_Zephran1Phase_Client_ReadRunningTime(c, &u, &u2); }},
      {"additional display mode", 0x6A, 3, bad,
       [&](C c) { return Kel_Zephran1Phase_Client_ReadAdditionalDisplayMode(c, b); }},
      {"write access time", 0x6B, 8, refused,
       [&](C c) { return Kel_Zephran1Phase_Client_ReadLastWriteAccessTime(c, &time); }},
      {"configuration time", 0x6B, 8, refused,
       [&](C c) { return Kel_Zephran1Phase_Client_ReadLastConfigTime(c, &dateTime); }},
      {"modem address", 0x6C, 4, bad, [&](C c) { return Kel_Zephran1Phase_Client_ReadModemAddressLevel(c, &w, b); },
       {}, false, 3},
      {"relay control mode", 0x6D, 2, bad, [&](C c) { return Kel_Zephran1Phase_Client_ReadRelayControlMode(c, b); }},
      {"tariff energy limits", 0x6E, 17, bad,
       [&](C c) { return Kel_Zephran1Phase_Client_ReadTariffEnergyLimit(c, &limits); }},
      {"display under battery", 0x6F, 2, bad,
       [&](C c) { return Kel_Zephran1Phase_Client_ReadLcdUnderBatteryEnable(c, b); }},
      {"PLC2 interface", 0x80, 2, bad, [&](C c) { return Kel_Zephran1Phase_Client_ReadPlc2InterfaceEnable(c, b); }},
      {"network parameters", 0x81, 11, bad,
       [&](C c) { return Kel_Zephran1Phase_Client_ReadExtendedNetParams(c, &net); }},
      {"time-out multiplier", 0x82, 2, bad, [&](C c) { return Kel_Zephran1Phase_Client_ReadTimeoutMultiplier(c, b); }},
      {"parameter 0", 0x86, 5, bad, [&](C c) { return Kel_Zephran1Phase_Client_ReadParameters2(c, 0, &parameters); },
       {0x00, 0x01, 0x02, 0x03}},
      {"relay state", 0x86, 3, bad, [&](C c) { return Kel_Zephran1Phase_Client_ReadParameters2(c, 1, &parameters); },
       {0x01, 0x55}},
      {"parameter 2", 0x86, 7, bad, [&](C c) { return Kel_Zephran1Phase_Client_ReadParameters2(c, 2, &parameters); },
       {0x02, 0x81, 0x23, 0x00, 0x01, 0x02}},
      {"model", 0x86, 4, bad, [&](C c) { return Kel_Zephran1Phase_Client_ReadModel(c, &model); }, {0xFF, 0x08, 0x02},
       true},
      {"firmware check", 0x87, 17, bad, [&](C c) { return Kel_Zephran1Phase_Client_ReadFirmwareCRC(c, &w); }},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The length counts the echoed command byte, so good data is one byte shorter.
    Bytes good = c.data.empty() ? Bytes(c.length - 1, 0x01) : c.data;
    answerData(good);
    meter.requests = 0;
    ASSERT_EQ(c.call(&client), KEL_OK);
    // The first request byte is the command code the row names.
    ASSERT_EQ(meter.lastPayload().at(0), c.command);

    // Wrong answers: one byte short, one byte long, and 121 data bytes as the longest frame.
    std::vector<Bytes> wrong = {good, good, Bytes(121, 0x01)};
    wrong[0].pop_back();
    wrong[1].push_back(0x01);
    for (size_t k = 0; k < wrong.size(); ++k) {
      // Reads flagged atLeast accept longer answers, so only the short one is expected to fail.
      if (c.atLeast && k > 0) continue;
      if (c.length == 2 && k == 0) wrong[0] = {};  // the echo alone
      answerData(wrong[k]);
      EXPECT_EQ(c.call(&client), c.error) << "answer data of " << wrong[k].size() << " bytes";
    }
    // A respond callback that returns 0 bytes makes the meter silent.
    meter.respond = [](const uint8_t*, size_t, uint8_t*) -> size_t { return 0; };
    // Reset so the count covers only the silent attempts.
    meter.requests = 0;
    EXPECT_EQ(c.call(&client), c.error) << "no answer";
    // Each exchange is sent and repeated once; the modem-address read makes three exchanges, hence
    // six requests.
    EXPECT_EQ(meter.requests, 2 * c.exchanges) << "one repeat per exchange";
  }
}

TEST_F(Commands, SerialNumberKeepsEightDigits) {
  answerData({0x05, 0xF5, 0xE1, 0x01});  // 100000001
  char serial[9];
  // Only the last eight decimal digits are kept, zero-padded, so 100000001 becomes "00000001".
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadSerial(&client, serial, sizeof serial), KEL_OK);
  EXPECT_STREQ(serial, "00000001");
  EXPECT_EQ(meter.lastPayload(), (Bytes{0x2F}));
  // Eight digits need nine bytes with the terminator, so a buffer of 8 is refused.
  EXPECT_EQ(Kel_Zephran1Phase_Client_ReadSerial(&client, serial, 8), KEL_E_INVALID_ARG);
}

TEST_F(Commands, PowerLimitInWattsBothWays) {
  // The two BCD bytes give 1234 in tens of watts, so 12340 W.
  answerData({0x12, 0x34});
  double watts = 0;
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadPowerLimit(&client, &watts), KEL_OK);
  EXPECT_DOUBLE_EQ(watts, 12340.0);
  answerData({});
  struct Case {
    double watts;
    Bytes sent;
  } cases[] = {{12345.0, {0x03, 0x12, 0x34}}, {999.9, {0x03, 0x00, 0x99}}, {150000.0, {0x03, 0x99, 0x00}}};
  for (const Case& c : cases) {
    ASSERT_EQ(Kel_Zephran1Phase_Client_WritePowerLimit(&client, c.watts), KEL_OK) << c.watts;
    EXPECT_EQ(meter.lastPayload(), c.sent) << c.watts;
  }
}

TEST_F(Commands, EnergyFieldsAreBcdHundredthsOfKilowattHours) {
  // Four BCD fields of four bytes each, each decoding to its decimal value times ten: 00 01 23 45
  // gives 12345 and then 123450, and 00 00 00 01 gives 10.
  answerData({0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x23, 0x45, 0x99, 0x99, 0x99, 0x99, 0x00, 0x00, 0x00, 0x01});
  Kel_Zephran1Phase_Energy energy{};
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadEnergy(&client, 0x27, &energy), KEL_OK);
  EXPECT_EQ(energy.Energies[0], 0u);
  EXPECT_EQ(energy.Energies[1], 123450u);
  EXPECT_EQ(energy.Energies[2], 999999990u);
  EXPECT_EQ(energy.Energies[3], 10u);
  // 0xA0 is not a pair of decimal digits, so the read fails and the fields decoded earlier are
  // cleared.
  answerData({0x00, 0x00, 0x00, 0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(Kel_Zephran1Phase_Client_ReadEnergy(&client, 0x27, &energy), KEL_E_INVALID_ARG);
  EXPECT_EQ(energy.Energies[1], 0u);
  // 0x28 is not an energy command and is refused.
  EXPECT_EQ(Kel_Zephran1Phase_Client_ReadEnergy(&client, 0x28, &energy), KEL_E_INVALID_ARG);
}

// Builds a 24-byte archive record: 20 data bytes, the tableCrc check with its high byte first (low
// bit flipped when checkMatches is false), then two zero bytes; with the echo this is the 25-byte
// answer the read expects.
Bytes snapshotData(bool checkMatches) {
  Bytes d = {0x00, 0x00, 0x12, 0x34, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00,
             0x01, 0x02, 0x03, 0x04};
  const uint16_t check = tableCrc(d.data(), d.size());
  d.push_back(static_cast<uint8_t>(check >> 8));
  d.push_back(static_cast<uint8_t>((check & 0xFF) ^ (checkMatches ? 0 : 1)));
  d.push_back(0x00);
  d.push_back(0x00);
  return d;
}

TEST_F(Commands, SnapshotsAreDecodedOnlyWhenTheirOwnCheckMatches) {
  answerData(snapshotData(true));
  Kel_Zephran1Phase_EnergySnapshot s{};
  // A day record is requested with 0x37, 0x00, then day, month and year in BCD.
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadEnergyDay48(&client, 24, 3, 5, &s), KEL_OK);
  EXPECT_EQ(meter.lastPayload(), (Bytes{0x37, 0x00, 0x05, 0x03, 0x24}));
  EXPECT_EQ(s.Valid, 1);
  EXPECT_EQ(s.Day, 5);
  // Energy fields decode as BCD times ten: 0x00001234 gives 12340 and 0x00100000 gives 1000000.
  EXPECT_EQ(s.Energies[0], 12340u);
  EXPECT_EQ(s.Energies[1], 10u);
  EXPECT_EQ(s.Energies[3], 1000000u);

  answerData(snapshotData(false));
  // Month records send 0x01 and a fixed day 1 before month and year.
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadEnergyMonth48(&client, 23, 11, &s), KEL_OK);
  EXPECT_EQ(meter.lastPayload(), (Bytes{0x37, 0x01, 0x01, 0x11, 0x23}));
  // A failed check zeroes the energies, but the requested date is still filled in and the call
  // still returns KEL_OK.
  EXPECT_EQ(s.Valid, 0);
  EXPECT_EQ(s.Year, 23);
  EXPECT_EQ(s.Month, 11);
  EXPECT_EQ(s.Day, 1);
  EXPECT_EQ(s.Energies[0] + s.Energies[1] + s.Energies[2] + s.Energies[3], 0u);
  // Month 13 and year 100 are refused; 100 does not fit in two BCD digits.
  EXPECT_EQ(Kel_Zephran1Phase_Client_ReadEnergyMonth48(&client, 23, 13, &s), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_Zephran1Phase_Client_ReadEnergyDay48(&client, 100, 1, 1, &s), KEL_E_INVALID_ARG);
}

TEST_F(Commands, PowerBlockHalfHoursCarryTheirOwnChecks) {
  // 13:45 lies in block 3 (12:00 to 16:00): request byte 16 + 3.
  meter.respond = [](const uint8_t* request, size_t, uint8_t* out) -> size_t {
    out[0] = request[0];
    // Each of the eight groups holds the low and high value bytes and a tableCrc over the
    // half-hour number of the day, the request's day, month and year, and both value bytes; group
    // 5 gets a spoiled check.
    for (uint8_t i = 0; i < 8; ++i) {
      const uint8_t low = static_cast<uint8_t>(0x10 + i), high = 0x01;
      const uint8_t checked[6] = {static_cast<uint8_t>((request[1] - 16) * 8 + i), request[2], request[3], request[4],
                                  low, high};
      uint16_t check = tableCrc(checked, 6);
      if (i == 5) check ^= 0x0100;  // spoiled
      uint8_t* group = out + 1 + 4 * i;
      group[0] = low;
      group[1] = high;
      group[2] = static_cast<uint8_t>(check >> 8);
      group[3] = static_cast<uint8_t>(check & 0xFF);
    }
    // The echo plus eight four-byte groups makes 33 bytes.
    return 33;
  };
  Kel_Zephran1Phase_PowerBlock block{};
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadPowerUnit48(&client, 24, 2, 29, 13, 45, &block), KEL_OK);
  EXPECT_EQ(meter.lastPayload(), (Bytes{0x37, 19, 0x29, 0x02, 0x24}));
  EXPECT_EQ(block.FirstHour, 12);
  EXPECT_EQ(block.Day, 29);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(block.HalfHours[i].Valid, i == 5 ? 0 : 1) << i;
    // Value is (high * 256 + low) * 4, e.g. group 0 gives (256 + 0x10) * 4 = 1088; the group with
    // the spoiled check reads Valid 0 and Value 0.
    EXPECT_EQ(block.HalfHours[i].Value, i == 5 ? 0u : (256u + 0x10u + i) * 4u) << i;
  }
  // Hour 24 is refused; hour 0 maps to block 16, and 23:59 to 16 + 23 / 4 = 21, a block starting
  // at 20:00.
  EXPECT_EQ(Kel_Zephran1Phase_Client_ReadPowerUnit48(&client, 24, 2, 29, 24, 0, &block), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_Zephran1Phase_Client_ReadPowerUnit48(&client, 24, 2, 29, 0, 0, &block), KEL_OK);
  EXPECT_EQ(meter.lastPayload()[1], 16);
  EXPECT_EQ(Kel_Zephran1Phase_Client_ReadPowerUnit48(&client, 24, 2, 29, 23, 59, &block), KEL_OK);
  EXPECT_EQ(meter.lastPayload()[1], 21);
  EXPECT_EQ(block.FirstHour, 20);
}

TEST_F(Commands, ClockRecordIsSecondMinuteHourWeekdayDayMonthYear) {
  // BCD bytes in record order: second 30, minute 15, hour 12, weekday 2, day 5, month 3, year 24.
  answerData({0x30, 0x15, 0x12, 0x02, 0x05, 0x03, 0x24});
  Kel_Zephran1Phase_Time t{};
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadDateTime(&client, &t), KEL_OK);
  EXPECT_EQ(t.Second, 30);
  EXPECT_EQ(t.Minute, 15);
  EXPECT_EQ(t.Hour, 12);
  EXPECT_EQ(t.DayOfWeek, 2);
  EXPECT_EQ(t.Day, 5);
  EXPECT_EQ(t.Month, 3);
  EXPECT_EQ(t.Year, 24);
  Kel_DateTime dt{};
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadTime(&client, &dt), KEL_OK);
  Kel_DateTime expected{};
  // The converted time must equal one built from the same fields with the year taken as 2024.
  Kel_Utils_CreateDateTime(2024, 3, 5, 12, 15, 30, 0, &expected);
  EXPECT_EQ(dt.Seconds, expected.Seconds);

  answerData({});
  ASSERT_EQ(Kel_Zephran1Phase_Client_WriteTime(&client, &expected), KEL_OK);  // a Tuesday
  // Command 0x02 then the seven record bytes; the weekday byte is derived from the date, since
  // Kel_DateTime carries none.
  EXPECT_EQ(meter.lastPayload(), (Bytes{0x02, 0x30, 0x15, 0x12, 0x02, 0x05, 0x03, 0x24}));
  t.Month = 100;
  // A month of 100 is refused before sending, and so is a zero-initialised Kel_DateTime.
  EXPECT_EQ(Kel_Zephran1Phase_Client_WriteDateTime(&client, &t), KEL_E_INVALID_ARG);
  const Kel_DateTime empty{};
  EXPECT_EQ(Kel_Zephran1Phase_Client_WriteTime(&client, &empty), KEL_E_INVALID_ARG);

  // The configuration time reads the same command as hour, minute, second, day, month, year.
  answerData({0x08, 0x09, 0x10, 0x28, 0x02, 0x24, 0x00});
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadLastConfigTime(&client, &dt), KEL_OK);
  Kel_Utils_CreateDateTime(2024, 2, 28, 8, 9, 10, 0, &expected);
  EXPECT_EQ(dt.Seconds, expected.Seconds);
}

TEST_F(Commands, ModelTextAndRelayFlag) {
  struct Case {
    uint8_t model, variant;
    const char* text;
    uint32_t relay;
  } cases[] = {
      {8, 2, "Зефранец L-15, RS485, реле", 1},
      {8, 5, "Зефранец L-15, PLC, реле, автовкл.", 1},
      {2, 1, "Зефранец L-11", 0},
      {6, 3, "Зефранец L-12A, 100(L)", 0},
      {10, 3, "Зефранец L-17, реле", 0},
      {9, 1, "", 0},
  };
  for (const Case& c : cases) {
    // The answer is the 0xFF sub-parameter echo, the model number and the variant; text and relay
    // flag follow from that pair, and the unknown model 9 gives empty text.
    answerData({0xFF, c.model, c.variant});
    Kel_Zephran1Phase_Model model{};
    ASSERT_EQ(Kel_Zephran1Phase_Client_ReadModel(&client, &model), KEL_OK);
    EXPECT_STREQ(model.Text, c.text);
    EXPECT_EQ(model.RelayFlag, c.relay) << c.text;
  }
  EXPECT_EQ(meter.lastPayload(), (Bytes{0x86, 0xFF}));
  // First data byte 0x01 does not echo the 0xFF that was requested, so the answer is refused.
  answerData({0x01, 0x08, 0x02});
  Kel_Zephran1Phase_Model model{};
  EXPECT_EQ(Kel_Zephran1Phase_Client_ReadModel(&client, &model), KEL_E_BAD_ANSWER) << "sub-parameter not echoed";
}

TEST_F(Commands, ParametersOfCommand86) {
  Kel_Zephran1Phase_Parameters p{};
  // Sub-parameter 2 is two bytes whose top bit gives the sign (0x81 positive, 0x01 negative) and
  // whose rest is BCD thousandths, 0x123 giving 0.123, then three BCD bytes giving 123456.
  answerData({0x02, 0x81, 0x23, 0x12, 0x34, 0x56});
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadParameters2(&client, 2, &p), KEL_OK);
  EXPECT_DOUBLE_EQ(p.Value2a, 0.123);
  EXPECT_EQ(p.Value2b, 123456u);
  answerData({0x02, 0x01, 0x23, 0x00, 0x00, 0x00});
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadParameters2(&client, 2, &p), KEL_OK);
  EXPECT_DOUBLE_EQ(p.Value2a, -0.123);
  answerData({0x01, 0xAA});
  // Sub-parameter 1 maps 0xAA to relay state 2; the run below shows 0x55 as state 1.
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadParameters2(&client, 1, &p), KEL_OK);
  EXPECT_EQ(p.RelayState, 2);
  answerData({0x02, 0xAA});
  EXPECT_EQ(Kel_Zephran1Phase_Client_ReadParameters2(&client, 1, &p), KEL_E_BAD_ANSWER) << "echo of another sub";
  meter.requests = 0;
  // Sub-parameter 3 sends nothing and still returns KEL_OK.
  EXPECT_EQ(Kel_Zephran1Phase_Client_ReadParameters2(&client, 3, &p), KEL_OK);
  EXPECT_EQ(meter.requests, 0u);

  // All three: a meter silent on sub-parameter 0 still gives the others.
  meter.respond = [](const uint8_t* request, size_t, uint8_t* out) -> size_t {
    const uint8_t sub = request[1];
    out[0] = 0x86;
    out[1] = sub;
    if (sub == 0) return 0;
    if (sub == 1) {
      out[2] = 0x55;
      return 3;
    }
    const uint8_t rest[5] = {0x80, 0x99, 0x00, 0x02, 0x30};
    std::memcpy(out + 2, rest, 5);
    return 7;
  };
  // Asks for sub-parameters 0, 1 and 2 in turn; sub-parameter 0 is silent, so its value stays 0
  // and the call still succeeds.
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadParameters(&client, &p), KEL_OK);
  EXPECT_EQ(p.Value0, 0u);
  EXPECT_EQ(p.RelayState, 1);
  // 0x80 0x99 decodes as +0.099 and 00 02 30 as 230.
  EXPECT_DOUBLE_EQ(p.Value2a, 0.099);
  EXPECT_EQ(p.Value2b, 230u);
}

TEST_F(Commands, WritesCheckTheirArgumentsBeforeSending) {
  // One of the four delays is below 4, which the writer rejects.
  const uint8_t smallDelay[4] = {4, 4, 3, 4};
  Kel_Zephran1Phase_HolidayTable holidays;
  std::memset(&holidays, 0xFF, sizeof holidays);
  Kel_Zephran1Phase_TariffTable table;
  std::memset(&table, 0xFF, sizeof table);
  Kel_Zephran1Phase_TariffTable badTariff = table;
  // Each bad table differs from the all-0xFF one in one entry, so each row tests a single check.
  badTariff.Entries[0] = {4, 0, 0};
  Kel_Zephran1Phase_TariffTable badHour = table;
  badHour.Entries[3] = {1, 24, 0};
  Kel_Zephran1Phase_HolidayTable badDay = holidays;
  badDay.Days[2] = {100, 1};
  Kel_Zephran1Phase_TariffEnergyLimit limits{};
  // 1000000 needs seven digits, more than the three BCD bytes sent for each tariff limit.
  limits.Tariffs[2].Limit = 1000000;
  Kel_Zephran1Phase_Time time{};
  time.Year = 100;
  Kel_Zephran1Phase_Client_Context* c = &client;
  const std::vector<std::pair<const char*, std::function<uint32_t()>>> refused = {
      {"time correction bits 5..7", [&] { return Kel_Zephran1Phase_Client_WriteTimeCorrection1(c, 0x20); }},
      {"baud rate code 5", [&] { return Kel_Zephran1Phase_Client_WriteBaudRate(c, 5); }},
      {"active tariff 0", [&] { return Kel_Zephran1Phase_Client_WriteActiveTariff(c, 0); }},
      {"active tariff 5", [&] { return Kel_Zephran1Phase_Client_WriteActiveTariff(c, 5); }},
      {"display delay below 4", [&] { return Kel_Zephran1Phase_Client_WriteDisplayDelay(c, smallDelay); }},
      {"holiday table 2", [&] { return Kel_Zephran1Phase_Client_WriteHolidaysTable(c, 2, &holidays); }},
      {"holiday day 100", [&] { return Kel_Zephran1Phase_Client_WriteHolidaysTable(c, 0, &badDay); }},
      {"tariff table month 12", [&] { return Kel_Zephran1Phase_Client_WriteTariffsTable(c, 12, 0, &table); }},
      {"tariff table day type 8", [&] { return Kel_Zephran1Phase_Client_WriteTariffsTable(c, 0, 8, &table); }},
      {"tariff 4", [&] { return Kel_Zephran1Phase_Client_WriteTariffsTable(c, 0, 0, &badTariff); }},
      {"hour 24", [&] { return Kel_Zephran1Phase_Client_WriteTariffsTable(c, 0, 0, &badHour); }},
      {"maximum 3", [&] { return Kel_Zephran1Phase_Client_WriteMaximumReset(c, 3, 0); }},
      {"energy limit 10000", [&] { return Kel_Zephran1Phase_Client_WriteEnergyLimit(c, 10000); }},
      {"negative power limit", [&] { return Kel_Zephran1Phase_Client_WritePowerLimit(c, -1.0); }},
      {"power limit not a number", [&] { return Kel_Zephran1Phase_Client_WritePowerLimit(c, std::nan("")); }},
      {"period not a number", [&] { return Kel_Zephran1Phase_Client_WritePowerLimitPeriod(c, std::nan("")); }},
      {"tariff energy limit 1000000", [&] { return Kel_Zephran1Phase_Client_WriteTariffEnergyLimit(c, &limits); }},
      {"time field 100", [&] { return Kel_Zephran1Phase_Client_WriteDateTime(c, &time); }},
      {"null table", [&] { return Kel_Zephran1Phase_Client_WriteTariffsTable(c, 0, 0, nullptr); }},
  };
  // Every refused call must return before a request goes out, which the request count of 0
  // confirms.
  for (const auto& [name, call] : refused) EXPECT_EQ(call(), KEL_E_INVALID_ARG) << name;
  EXPECT_EQ(meter.requests, 0u);
}

TEST_F(Commands, WriteRequestBytes) {
  answerData({});
  Kel_Zephran1Phase_HolidayTable holidays;
  std::memset(&holidays, 0xFF, sizeof holidays);
  holidays.Days[0] = {25, 12};
  holidays.Days[1] = {8, 3};
  Kel_Zephran1Phase_TariffTable table;
  std::memset(&table, 0xFF, sizeof table);
  table.Entries[0] = {0, 0, 0};
  table.Entries[1] = {1, 7, 30};
  table.Entries[2] = {3, 23, 59};
  Kel_Zephran1Phase_TariffEnergyLimit limits{};
  limits.Tariffs[0] = {123456, 0x80};
  limits.Tariffs[3] = {999999, 0x01};
  Kel_Zephran1Phase_PowerLimitMode mode{0x20, 0x0B, 1, 0};
  const uint8_t additional[2] = {0x42, 0x01};
  Kel_Zephran1Phase_Client_Context* c = &client;
  // Each entry puts the tariff in the top two bits of the BCD hour byte, followed by the minute in
  // BCD: tariff 1 at 07:30 gives 0x47 0x30, tariff 3 at 23:59 gives 0xE3 0x59; the 13 unused
  // entries follow as 0xFF pairs.
  Bytes tableBytes = {0x11, 0x00, 0x00, 0x47, 0x30, 0xE3, 0x59};
  tableBytes.insert(tableBytes.end(), 26, 0xFF);
  tableBytes.push_back(0x27);  // month index 2, day type 7
  // Command 0x10, then BCD day and month pairs, six unused 0xFF pairs, and the table index.
  Bytes holidayBytes = {0x10, 0x25, 0x12, 0x08, 0x03};
  holidayBytes.insert(holidayBytes.end(), 12, 0xFF);
  holidayBytes.push_back(0x01);
  // Tariff limits go out as three BCD bytes plus a flag byte each, e.g. 123456 with 0x80 as 12 34
  // 56 80. In this mode the third field set to 1 turns 0x0B into 0x4B. The period is truncated,
  // raised from 0 to 1 and capped at 255. A maximum reset with the flag set uses 0x13 instead of
  // 0x12.
  const std::vector<std::tuple<const char*, std::function<uint32_t()>, Bytes>> writes = {
      {"new address", [&] { return Kel_Zephran1Phase_Client_WriteNewAddress(c, 0x01020304); },
       {0x00, 0x01, 0x02, 0x03, 0x04}},
      {"group address", [&] { return Kel_Zephran1Phase_Client_WriteGroupAddress(c, 0xA0B0C0D0); },
       {0x01, 0xA0, 0xB0, 0xC0, 0xD0}},
      {"energy limit", [&] { return Kel_Zephran1Phase_Client_WriteEnergyLimit(c, 1234); }, {0x04, 0x12, 0x34}},
      {"tariff table", [&] { return Kel_Zephran1Phase_Client_WriteTariffsTable(c, 2, 7, &table); }, tableBytes},
      {"holidays", [&] { return Kel_Zephran1Phase_Client_WriteHolidaysTable(c, 1, &holidays); }, holidayBytes},
      {"tariff energy limits", [&] { return Kel_Zephran1Phase_Client_WriteTariffEnergyLimit(c, &limits); },
       {0x72, 0x12, 0x34, 0x56, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0x99, 0x99, 0x99, 0x01}},
      {"power limit mode", [&] { return Kel_Zephran1Phase_Client_WritePowerLimitMode(c, &mode); }, {0x0F, 0x20, 0x4B}},
      {"period 0 becomes 1", [&] { return Kel_Zephran1Phase_Client_WritePowerLimitPeriod(c, 0.0); }, {0x0F, 1, 0x0A}},
      {"period 30.7", [&] { return Kel_Zephran1Phase_Client_WritePowerLimitPeriod(c, 30.7); }, {0x0F, 30, 0x0A}},
      {"period above 255", [&] { return Kel_Zephran1Phase_Client_WritePowerLimitPeriod(c, 300); }, {0x0F, 255, 0x0A}},
      {"maximum reset with flag", [&] { return Kel_Zephran1Phase_Client_WriteMaximumReset(c, 2, 1); },
       {0x13, 0, 0, 0, 0, 0, 0, 0, 0, 2}},
      {"maximum reset", [&] { return Kel_Zephran1Phase_Client_WriteMaximumReset(c, 0, 0); },
       {0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"battery flag reset", [&] { return Kel_Zephran1Phase_Client_WriteBatteryFlagReset(c); }, {0x0C, 0x04, 0x00}},
      {"battery lifetime reset", [&] { return Kel_Zephran1Phase_Client_WriteBatteryLifetimeReset(c); },
       {0x14, 0, 0, 0, 0}},
      {"additional display mode", [&] { return Kel_Zephran1Phase_Client_WriteAdditionalDisplayMode(c, additional); },
       {0x70, 0x42, 0x01}},
      {"display mode", [&] { return Kel_Zephran1Phase_Client_WriteDisplayMode(c, 0x90); }, {0x09, 0x90}},
      {"tariffs number", [&] { return Kel_Zephran1Phase_Client_WriteTariffsNumber(c, 3); }, {0x0A, 0x03}},
      {"baud rate", [&] { return Kel_Zephran1Phase_Client_WriteBaudRate(c, 4); }, {0x08, 0x04}},
  };
  for (const auto& [name, call, bytes] : writes) {
    EXPECT_EQ(call(), KEL_OK) << name;
    EXPECT_EQ(meter.lastPayload(), bytes) << name;
  }
  // A write that is not answered reports the status, not a failure.
  meter.script({Fault::kSilence, Fault::kSilence});
  meter.requests = 0;
  // Two silent attempts, the request and its one repeat, and then the status is returned.
  EXPECT_EQ(Kel_Zephran1Phase_Client_WriteDisplayMode(c, 0x01), KEL_ZEPHRAN1PHASE_NO_ANSWER);
  EXPECT_EQ(meter.requests, 2u);
}

TEST_F(Commands, LoadRelayAndLimitControl) {
  answerData({});
  // Request count before the calls, so payloadsSince returns only the payloads these calls send.
  const size_t first = meter.requests;
  ASSERT_EQ(Kel_Zephran1Phase_Client_WriteLoadState(&client, 1), KEL_OK);
  ASSERT_EQ(Kel_Zephran1Phase_Client_WriteLoadState(&client, 0), KEL_OK);
  // Connecting takes two writes, 0x00 then 0x5A; disconnecting takes one, 0xAA.
  EXPECT_EQ(meter.payloadsSince(first), (std::vector<Bytes>{{0x71, 0x00}, {0x71, 0x5A}, {0x71, 0xAA}}));

  // The limit control keeps a disconnected load disconnected.
  for (uint8_t relay : {0xAA, 0x55, 0x00}) {
    // Echoes the command and answers the relay-mode read 0x6D with the given relay byte; writes
    // get the echo alone.
    meter.respond = [relay](const uint8_t* request, size_t, uint8_t* out) -> size_t {
      out[0] = request[0];
      out[1] = relay;
      return request[0] == 0x6D ? 2 : 1;
    };
    const size_t from = meter.requests;
    ASSERT_EQ(Kel_Zephran1Phase_Client_EnablePowerLimit(&client, 1), KEL_OK);
    // Enabling reads 0x6D first, keeps 0xAA when the meter reports it and writes 0x55 otherwise;
    // disabling writes 0xAA back in the first case and 0x00 otherwise.
    const uint8_t written = relay == 0xAA ? 0xAA : 0x55;
    EXPECT_EQ(meter.payloadsSince(from), (std::vector<Bytes>{{0x6D}, {0x71, written}})) << int(relay);
    ASSERT_EQ(Kel_Zephran1Phase_Client_EnablePowerLimit(&client, 0), KEL_OK);
    EXPECT_EQ(meter.lastPayload(), (Bytes{0x71, static_cast<uint8_t>(relay == 0xAA ? 0xAA : 0x00)}));
  }
  // Connecting stops after a first step that was not answered.
  meter.script({Fault::kSilence, Fault::kSilence});
  meter.requests = 0;
  // Silence on the first step ends the call after two requests, so the second step is never sent.
  EXPECT_EQ(Kel_Zephran1Phase_Client_WriteLoadState(&client, 1), KEL_ZEPHRAN1PHASE_NO_ANSWER);
  EXPECT_EQ(meter.requests, 2u);
}

TEST_F(Commands, TablesDecodeEmptyEntriesAs255) {
  Bytes data = {0x00, 0x00, 0x47, 0x30, 0xE3, 0x59, 0xFF, 0xFF};
  data.insert(data.end(), 24, 0xFF);
  answerData(data);
  Kel_Zephran1Phase_TariffTable t{};
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadTariffsTable(&client, 11, 7, &t), KEL_OK);
  // The request packs month 11 and day type 7 into one byte, 0xB7.
  EXPECT_EQ(meter.lastPayload(), (Bytes{0x31, 0xB7}));
  EXPECT_EQ(t.Entries[1].Tariff, 1);
  EXPECT_EQ(t.Entries[1].Hour, 7);
  EXPECT_EQ(t.Entries[1].Minute, 30);
  EXPECT_EQ(t.Entries[2].Tariff, 3);
  EXPECT_EQ(t.Entries[2].Hour, 23);
  // 0xFF bytes decode to 255 in every field instead of being read as BCD.
  EXPECT_EQ(t.Entries[3].Tariff, 255);
  EXPECT_EQ(t.Entries[3].Hour, 255);
  EXPECT_EQ(t.Entries[15].Minute, 255);

  Bytes h = {0x25, 0x12, 0xFF, 0xFF, 0x01, 0x01};
  h.insert(h.end(), 10, 0xFF);
  answerData(h);
  Kel_Zephran1Phase_HolidayTable holidays{};
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadHolidaysTable(&client, 0, &holidays), KEL_OK);
  // BCD 0x25 0x12 gives day 25, month 12; an 0xFF pair stays 255.
  EXPECT_EQ(meter.lastPayload(), (Bytes{0x30, 0x00}));
  EXPECT_EQ(holidays.Days[0].Day, 25);
  EXPECT_EQ(holidays.Days[0].Month, 12);
  EXPECT_EQ(holidays.Days[1].Day, 255);
  EXPECT_EQ(holidays.Days[2].Month, 1);
}

TEST_F(Commands, MaximumWithAnImpossibleTimeIsRefused) {
  // Each of the two eight-byte entries is power as two BCD bytes, then hour, minute, second, day,
  // month and year in BCD; 23:59:59 on day 31 of month 12 is accepted.
  answerData({0x12, 0x34, 0x23, 0x59, 0x59, 0x31, 0x12, 0x24, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00});
  Kel_Zephran1Phase_Maximum m{};
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadMaximum(&client, 1, &m), KEL_OK);
  EXPECT_EQ(meter.lastPayload(), (Bytes{0x33, 0x01}));
  EXPECT_EQ(m.Index, 1u);
  EXPECT_EQ(m.Entries[0].Power, 1234);
  EXPECT_EQ(m.Entries[0].Day, 31);
  EXPECT_EQ(m.Entries[1].Power, 1);
  answerData({0x12, 0x34, 0x24, 0x00, 0x00, 0x01, 0x01, 0x24, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00});
  // An impossible hour or month in an entry makes the whole answer bad.
  EXPECT_EQ(Kel_Zephran1Phase_Client_ReadMaximum(&client, 1, &m), KEL_E_BAD_ANSWER) << "hour 24";
  answerData({0x12, 0x34, 0x23, 0x00, 0x00, 0x01, 0x00, 0x24, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00});
  EXPECT_EQ(Kel_Zephran1Phase_Client_ReadMaximum(&client, 1, &m), KEL_E_BAD_ANSWER) << "month 0";
  EXPECT_EQ(m.Entries[0].Power, 0) << "output stays cleared";
}

}  // namespace
}  // namespace kel::test::single_phase
