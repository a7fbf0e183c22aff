// Parameter commands of the three-phase client against the simulated meter: every decoded value must
// equal the meter's state, and every write must change the meter's state as the command says.
#include <cmath>

#include "meters/three_phase/sim_fixture.h"

namespace kel::test {
namespace {

using Commands = SimMeter;

// Runs the three-phase client's parameter commands against the simulated meter of the SimMeter
// fixture. Each test sets meter fields through state(), calls a client read or write over
// `client`, then compares decoded values with that state or checks what the write left in it.
// Where the exact wire traffic matters, a test calls openSession() first and inspects
// meter->requests(), codes() or countCode(), using clearRequests() to split the log into phases.
// Request bytes are read by position: byte 1 and byte 2 carry the codes the tests compare, and the
// memory-read test cuts off the first byte and last two to get the PDU.
TEST_F(Commands, IdentityEqualsTheMetersState) {
  const uint8_t serial[4] = {12, 34, 5, 99};
  std::memcpy(state().serial, serial, 4);
  state().manufactureDay = 17;
  state().manufactureMonth = 8;
  state().manufactureYear = 24;
  char text[9];
  Kel_DateTime date{};
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadSerial(&client, text, sizeof(text), &date), KEL_OK);
  // Each serial byte becomes two decimal digits, so {12, 34, 5, 99} reads "12", "34", "05", "99";
  // the eight characters plus the terminator need nine bytes, which is why the eight-byte buffer
  // below gives KEL_E_TOO_BIG.
  EXPECT_STREQ(text, "12340599");
  uint16_t year = 0;
  uint8_t month = 0, day = 0;
  ASSERT_EQ(Kel_Utils_DecodeDateTime(&date, &year, &month, &day, nullptr, nullptr, nullptr, nullptr), KEL_OK);
  // The stored year 24 decodes as 2024.
  EXPECT_EQ(year, 2024);
  EXPECT_EQ(month, 8);
  EXPECT_EQ(day, 17);
  char small[8];
  EXPECT_EQ(Kel_Zephran3Phase_Client_ReadSerial(&client, small, sizeof(small), &date), KEL_E_TOO_BIG);

  uint8_t a = 0, b = 0, c = 0;
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadMetrologyFirmwareVersion(&client, &a, &b, &c), KEL_OK);
  EXPECT_EQ(a, state().firmware[0]);
  EXPECT_EQ(b, state().firmware[1]);
  EXPECT_EQ(c, state().firmware[2]);

  uint8_t link = 0;
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadLinkNumber(&client, &link), KEL_OK);
  EXPECT_EQ(link, state().address);

  // Identification byte i holds i*11, so every index the variant reads use has a distinct value;
  // byte 11 is then overwritten with 0x10.
  for (int i = 0; i < 24; ++i) state().identification[i] = static_cast<uint8_t>(i * 11);
  state().identification[11] = 0x10;
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadVariantOption(&client, &a, &b), KEL_OK);
  EXPECT_EQ(a, state().identification[18]);
  EXPECT_EQ(b, state().identification[19]);
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadVariantOption2(&client, &a), KEL_OK);
  // Byte 12 holds 132 = 0x84, so the expected value is its low nibble, 4.
  EXPECT_EQ(a, state().identification[12] & 0x0F);
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadVariantOption3(&client, &a), KEL_OK);
  EXPECT_EQ(a, 1);

  state().meterType[0] = 0x01;
  state().meterType[1] = 0x07;
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadID(&client, &a, &b), KEL_OK);
  EXPECT_EQ(a, 0x01);
  EXPECT_EQ(b, 0x07);
  Kel_Zephran3Phase_Model model{};
  ASSERT_EQ(Kel_Zephran3Phase_ReadModel(&client, &model), KEL_OK);
  // The family comes from the second meter-type byte, 0x07, set above.
  EXPECT_EQ(model.Family, 7u);
  // rfind with position 0 succeeds only when the designation starts with the given byte prefix.
  EXPECT_EQ(std::string(model.Designation).rfind("\xD0\x97\xD0\xB5\xD1\x84\xD1\x80\xD0\xB0\xD0\xBD\xD0\xB5\xD1\x86", 0), 0u);
  char code[50];
  ASSERT_EQ(Kel_Zephran3Phase_ReadDeviceCode(&client, code, sizeof(code)), KEL_OK);
  EXPECT_STREQ(code, model.Designation);
  // A 50-byte buffer succeeds while 49 is refused with KEL_E_INVALID_ARG, so the call requires at
  // least 50 bytes regardless of the string's actual length.
  EXPECT_EQ(Kel_Zephran3Phase_ReadDeviceCode(&client, code, 49), KEL_E_INVALID_ARG);

  for (int i = 0; i < 16; ++i) state().softwareTexts[i] = static_cast<uint8_t>('A' + i);
  uint8_t texts[16];
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadRealSoftwareVersions(&client, texts), KEL_OK);
  EXPECT_EQ(0, std::memcmp(texts, state().softwareTexts, 16));

  state().remoteDisplaySerial = 0x12345678;
  uint32_t remote = 0;
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadRemoteDisplaySerial(&client, &remote), KEL_OK);
  EXPECT_EQ(remote, 0x12345678u);

  // 0x00640005 splits into a high word 0x0064 = 100, stored big-endian as 0x00, 0x64 and read back
  // as Second, and a low word 5, read back as First.
  ASSERT_EQ(Kel_Zephran3Phase_Client_WriteTransformRatio(&client, 0x00640005u), KEL_OK);
  EXPECT_EQ(state().transformerRatios[0], 0x00);
  EXPECT_EQ(state().transformerRatios[1], 0x64);
  Kel_Zephran3Phase_TransformRatio ratios{};
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadTransformRatio(&client, &ratios), KEL_OK);
  EXPECT_EQ(ratios.Second, 100);
  EXPECT_EQ(ratios.First, 5);
}

TEST_F(Commands, FeaturesFollowTheVariantBytes) {
  const uint8_t variant[6] = {0x5D, 0xF5, 0x8B, 0x84, 0x01, 0x80};
  std::memcpy(state().variant, variant, 6);
  Kel_Zephran3Phase_Feature features[40];
  uint16_t count = 0;
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadFeatures(&client, features, 40, &count), KEL_OK);
  // 36 of the 40 slots are filled; features 20 to 35 are the sixteen bits of bytes 4 and 5 in
  // order, so byte 5 bit 7 lands at 20 + 8 + 7 = 35.
  ASSERT_EQ(count, 36);
  EXPECT_DOUBLE_EQ(features[0].FloatValue, 0.5);   // bits 6-7 = 1
  EXPECT_DOUBLE_EQ(features[1].FloatValue, 0.5);   // bits 4-5 = 1
  EXPECT_DOUBLE_EQ(features[2].FloatValue, 230.0);
  EXPECT_DOUBLE_EQ(features[3].FloatValue, 1.0);   // bits 0-1 = 1
  EXPECT_EQ(features[4].IntValue, 1);              // byte 1 above 127
  EXPECT_DOUBLE_EQ(features[5].FloatValue, -40.0);
  EXPECT_EQ(features[7].IntValue, 1);              // one phase
  EXPECT_EQ(features[8].IntValue, 250);            // constant code 5
  EXPECT_STREQ(features[11].Text, "AR");
  EXPECT_EQ(features[12].IntValue, 0x0B);
  EXPECT_EQ(features[13].IntValue, 1048);
  EXPECT_STREQ(features[17].Text, "RS-485");
  EXPECT_EQ(features[20].Flag, 1u);                // byte 4 bit 0
  EXPECT_EQ(features[35].Flag, 1u);                // byte 5 bit 7
  // A list shorter than the feature count is filled up to its capacity and still returns KEL_OK,
  // unlike the meter-error read, which refuses a short list.
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadFeatures(&client, features, 3, &count), KEL_OK);
  EXPECT_EQ(count, 3);
}

TEST_F(Commands, ClockReadAndSeason) {
  // A stopped clock keeps the simulated time fixed, so the decoded fields can be compared exactly.
  state().clockRunning = false;
  // The fields run second, minute, hour, day, month, year, then the winter-time flag; false here
  // is why the summer flag below reads 1.
  state().clock = sim3::MeterClock{45, 30, 13, 24, 12, 2026, false};
  Kel_DateTime t{};
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadTime(&client, &t), KEL_OK);
  uint16_t year = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  ASSERT_EQ(Kel_Utils_DecodeDateTime(&t, &year, &month, &day, &hour, &minute, &second, nullptr), KEL_OK);
  EXPECT_EQ(year, 2026);
  EXPECT_EQ(month, 12);
  EXPECT_EQ(day, 24);
  EXPECT_EQ(hour, 13);
  EXPECT_EQ(minute, 30);
  EXPECT_EQ(second, 45);
  uint8_t summer = 0;
  ASSERT_EQ(Kel_Zephran3Phase_Client_GetSummerTime(&client, nullptr, &summer), KEL_OK);
  EXPECT_EQ(summer, 1);
}

TEST_F(Commands, WriteTimeCorrectsBelow236SecondsAndSetsInFullOtherwise) {
  state().clockRunning = false;
  Kel_DateTime meterTime{}, newTime{};
  ASSERT_EQ(Kel_Utils_CreateDateTime(2026, 1, 1, 0, 0, 0, 0, &meterTime), KEL_OK);
  ASSERT_EQ(Kel_Utils_CreateDateTime(2026, 1, 1, 0, 3, 55, 0, &newTime), KEL_OK);  // 235 s
  openSession();
  // 235 seconds apart, the client sends one correction request with code 0x0D rather than setting
  // the clock.
  ASSERT_EQ(Kel_Zephran3Phase_Client_WriteTime(&client, &meterTime, &newTime), KEL_OK);
  auto log = meter->requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0][2], 0x0D);
  EXPECT_EQ(log[0].size(), 1u + 2 + 3 + 2);
  EXPECT_EQ(state().clock.minute, 3);
  EXPECT_EQ(state().clock.second, 55);

  // A second correction on the same day is refused with status 4: the clock is set in full.
  meter->clearRequests();
  ASSERT_EQ(Kel_Utils_CreateDateTime(2026, 1, 1, 0, 1, 0, 0, &meterTime), KEL_OK);
  ASSERT_EQ(Kel_Utils_CreateDateTime(2026, 1, 1, 0, 4, 0, 0, &newTime), KEL_OK);
  ASSERT_EQ(Kel_Zephran3Phase_Client_WriteTime(&client, &meterTime, &newTime), KEL_OK);
  // The refused second correction shows in the codes as 0x04 between two 0x03 requests, and the
  // clock still ends at minute 4.
  EXPECT_EQ(codes(), (std::vector<uint8_t>{0x03, 0x04, 0x03}));
  EXPECT_EQ(state().clock.minute, 4);

  meter->clearRequests();
  ASSERT_EQ(Kel_Utils_CreateDateTime(2026, 1, 1, 0, 0, 0, 0, &meterTime), KEL_OK);
  ASSERT_EQ(Kel_Utils_CreateDateTime(2026, 1, 1, 0, 3, 56, 0, &newTime), KEL_OK);  // 236 s: no correction
  // Clearing the daily-correction flag makes sure that 236 s, not an already used correction, is
  // what skips the correction request.
  state().correctionUsedToday = false;
  ASSERT_EQ(Kel_Zephran3Phase_Client_WriteTime(&client, &meterTime, &newTime), KEL_OK);
  EXPECT_EQ(codes(), (std::vector<uint8_t>{0x04, 0x03}));
  meter->clearRequests();
  ASSERT_EQ(Kel_Utils_CreateDateTime(2027, 3, 9, 10, 20, 30, 0, &newTime), KEL_OK);
  ASSERT_EQ(Kel_Zephran3Phase_Client_WriteTime(&client, &meterTime, &newTime), KEL_OK);
  log = meter->requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1][2], 0x0C);
  // The set-clock request carries the weekday at byte 6.
  EXPECT_EQ(log[1][6], 0x02) << "9 March 2027 is a Tuesday";
  EXPECT_EQ(state().clock.year, 2027);
  EXPECT_EQ(state().clock.month, 3);
  EXPECT_EQ(state().clock.day, 9);
  EXPECT_EQ(state().clock.hour, 10);
  EXPECT_TRUE(state().clock.winterTime) << "the meter's season flag is kept";
}

TEST_F(Commands, SeasonalSettings) {
  ASSERT_EQ(Kel_Zephran3Phase_Client_WriteDSTTime(&client, 0, 2, 3, 0, 3, 10), KEL_OK);
  uint8_t b[6] = {};
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadDSTTime(&client, &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]), KEL_OK);
  EXPECT_EQ(b[1], 2);
  EXPECT_EQ(b[5], 10);
  // The last value 10 is stored as 0x10, one decimal digit per nibble, and 100, which has three
  // digits, is refused below.
  EXPECT_EQ(state().dstSettings[5], 0x10);
  EXPECT_EQ(Kel_Zephran3Phase_Client_WriteDSTTime(&client, 0, 2, 3, 0, 3, 100), KEL_E_INVALID_ARG);
  ASSERT_EQ(Kel_Zephran3Phase_Client_WriteParameterIndexSummerTime(&client, 0), KEL_OK);
  EXPECT_FALSE(state().summerTimeEnabled);
}

TEST_F(Commands, LoadSwitchAndStatusWord) {
  state().loadWord[0] = 0xF2;  // bits 7..4 and 1
  state().loadWord[1] = 0x02;  // load off
  uint8_t on = 9, flag = 9;
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadLoadState(&client, &on, &flag), KEL_OK);
  // loadWord[1] = 0x02 means load off, so the state reads 0.
  EXPECT_EQ(on, 0);
  EXPECT_EQ(flag, 1);
  uint16_t word = 0;
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadLoadState2(&client, &word), KEL_OK);
  // The second load-state form returns both bytes as one word, loadWord[1] high and loadWord[0]
  // low: 0x02 << 8 | 0xF2 = 0x02F2.
  EXPECT_EQ(word, 0x02F2);
  uint8_t flags[9], over = 9;
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadLoadStatusWord(&client, flags, &over), KEL_OK);
  const uint8_t expected[9] = {1, 1, 1, 1, 1, 0, 1, 0, 0};
  EXPECT_EQ(0, std::memcmp(flags, expected, 9));
  EXPECT_EQ(over, 0);

  // The switch value is inverted in the meter: switching on (1) sets relayMode 0 and switching off
  // (0) sets relayMode 1.
  ASSERT_EQ(Kel_Zephran3Phase_Client_WriteLoadState(&client, 1), KEL_OK);
  EXPECT_EQ(state().relayMode, 0);
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadLoadState(&client, &on, &flag), KEL_OK);
  EXPECT_EQ(on, 1);
  ASSERT_EQ(Kel_Zephran3Phase_Client_WriteLoadState(&client, 0), KEL_OK);
  EXPECT_EQ(state().relayMode, 1);
  ASSERT_EQ(Kel_Zephran3Phase_Client_WriteReleModeState(&client, 2), KEL_OK);
  EXPECT_EQ(state().relayMode, 2);
}

TEST_F(Commands, LoadSwitchWithVersionCheck) {
  uint8_t done = 9, blocked = 9;
  state().identification[18] = 49;  // too old for the checked switch
  state().identification[19] = 70;
  openSession();
  // With version bytes 49 and 70 the checked switch is not done and no request with code 0x03 is
  // sent at all.
  ASSERT_EQ(Kel_Zephran3Phase_Client_WriteLoadState2(&client, 1, 0, &done, &blocked), KEL_OK);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(countCode(0x03), 0u);

  state().identification[18] = 50;
  state().identification[19] = 68;
  state().loadWord[1] = 0x42;  // off and blocked
  // Version 50 and 68 passes the check, but with the load blocked a switch-on is not done and the
  // blocked flag is reported.
  ASSERT_EQ(Kel_Zephran3Phase_Client_WriteLoadState2(&client, 1, 0, &done, &blocked), KEL_OK);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(blocked, 1);
  ASSERT_EQ(Kel_Zephran3Phase_Client_WriteLoadState2(&client, 0, 0, &done, &blocked), KEL_OK);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(state().relayMode, 2);
  // Switching on with the second argument set goes through even while blocked and sets relayMode
  // 0.
  ASSERT_EQ(Kel_Zephran3Phase_Client_WriteLoadState2(&client, 1, 1, &done, &blocked), KEL_OK);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(state().relayMode, 0);
}

TEST_F(Commands, PowerLimitsAndPeriods) {
  state().powerLimit = 0x271000;  // read bytes 0x27 0x00 0x10
  double kW = 0;
  ASSERT_EQ(Kel_Zephran3Phase_Client_WritePowerLimit(&client, 100.0), KEL_OK);
  // Limits are stored in hundredths of a kW: 100.0 kW becomes 10000.
  EXPECT_EQ(state().powerLimit, 10000u);
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadPowerLimit(&client, &kW), KEL_OK);
  EXPECT_DOUBLE_EQ(kW, 100.0);
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadValueLimitPower(&client, &kW), KEL_OK);
  EXPECT_DOUBLE_EQ(kW, 100.0);
  // Out-of-range limits are clamped, not refused: -5.0 becomes 0 and 1e9 becomes the 24-bit
  // maximum 0xFFFFFF.
  ASSERT_EQ(Kel_Zephran3Phase_Client_WritePowerLimit(&client, -5.0), KEL_OK);
  EXPECT_EQ(state().powerLimit, 0u);
  ASSERT_EQ(Kel_Zephran3Phase_Client_WritePowerLimit(&client, 1e9), KEL_OK);
  EXPECT_EQ(state().powerLimit, 0xFFFFFFu);
  ASSERT_EQ(Kel_Zephran3Phase_Client_EnablePowerLimit(&client, 1), KEL_OK);
  EXPECT_TRUE(state().powerLimitEnabled);

  uint16_t period = 0;
  ASSERT_EQ(Kel_Zephran3Phase_Client_WritePowerLimitPeriod(&client, 900), KEL_OK);
  EXPECT_EQ(state().powerLimitPeriod, 900);
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadPowerLimitPeriod(&client, &period), KEL_OK);
  EXPECT_EQ(period, 900);
  ASSERT_EQ(Kel_Zephran3Phase_Client_WriteTimeRiseLimitPower(&client, 60), KEL_OK);
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadTimeRiseLimitPower(&client, &period), KEL_OK);
  EXPECT_EQ(period, 60);

  ASSERT_EQ(Kel_Zephran3Phase_Client_WriteReleAutoOnParameters(&client, 300, 7), KEL_OK);
  // The auto-on write takes two values only, so the third read field is set in the meter's state
  // directly.
  state().relayAutoOnC = 1234;
  uint16_t a = 0, c = 0;
  uint8_t b = 0;
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadReleAutoOnParameters(&client, &a, &b, &c), KEL_OK);
  EXPECT_EQ(a, 300);
  EXPECT_EQ(b, 7);
  EXPECT_EQ(c, 1234);

  ASSERT_EQ(Kel_Zephran3Phase_Client_WriteValueLimitEnergy(&client, 3, 12.5), KEL_OK);
  // Energy limits are stored in thousandths: 12.5 becomes 12500.
  EXPECT_EQ(state().energyLimit[3], 12500u);
  uint32_t limit = 0;
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadEnergyLimit(&client, 3, &limit), KEL_OK);
  EXPECT_EQ(limit, 12500u);

  ASSERT_EQ(Kel_Zephran3Phase_Client_WriteValueUnbalanceCurrent(&client, 12.34), KEL_OK);
  // The unbalance current is stored in hundredths: 12.34 becomes 1234, and the read back is
  // compared with a tolerance because 12.34 has no exact binary form.
  EXPECT_EQ(state().unbalanceCurrentLimit, 1234u);
  double unbalance = 0;
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadValueUnbalanceCurrent(&client, &unbalance), KEL_OK);
  EXPECT_NEAR(unbalance, 12.34, 1e-9);
  // A meter without the period parameter answers status 1.
  state().hasPowerLimitPeriod = false;
  EXPECT_EQ(Kel_Zephran3Phase_Client_ReadPowerLimitPeriod(&client, &period), KEL_E_NO_FRAME);
  ASSERT_EQ(Kel_Zephran3Phase_Client_WriteLimiterTimeUnbalanceCurrent(&client, 45), KEL_OK);
  uint16_t t = 0;
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadLimiterTimeUnbalanceCurrent(&client, &t), KEL_OK);
  EXPECT_EQ(t, 45);
}

TEST_F(Commands, LimiterFamily) {
  uint8_t mode = 0, a = 0, b = 0;
  ASSERT_EQ(Kel_Zephran3Phase_Client_WriteModeBreaker(&client, 3), KEL_OK);
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadModeBreaker(&client, &mode), KEL_OK);
  EXPECT_EQ(mode, 3);
  // The breaker mode is kept in the second byte of the first limiter block, which the first
  // limiter-parameter read returns after byte 0.
  EXPECT_EQ(state().limiter0[1], 3);
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadLimiterParam1(&client, &a, &b), KEL_OK);
  EXPECT_EQ(a, state().limiter0[0]);
  EXPECT_EQ(b, 3);

  ASSERT_EQ(Kel_Zephran3Phase_Client_WriteModeLimiters(&client, 4, 5), KEL_OK);
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadModeLimiters(&client, &a, &b), KEL_OK);
  EXPECT_EQ(a, 4);
  EXPECT_EQ(b, 5);
  ASSERT_EQ(Kel_Zephran3Phase_Client_WriteLimiterParam1(&client, 4, 5), KEL_OK);  // sent swapped
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadLimiterParam2(&client, &a, &b), KEL_OK);
  EXPECT_EQ(a, 5);
  EXPECT_EQ(b, 4);

  ASSERT_EQ(Kel_Zephran3Phase_Client_WriteValueTemperature(&client, 75), KEL_OK);
  uint16_t temperature = 0;
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadValueTemperature(&client, &temperature), KEL_OK);
  EXPECT_EQ(temperature, 75);

  ASSERT_EQ(Kel_Zephran3Phase_Client_WriteDurationLimiters(&client, 1000, 2000, 3, 4, 5), KEL_OK);
  // The duration write takes five values, so the sixth read field is set in the meter's state
  // directly.
  state().durationSixth = 6;
  uint16_t first = 0, second = 0;
  uint8_t third = 0, fourth = 0, fifth = 0, sixth = 0;
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadDurationLimiters(&client, &first, &second, &third, &fourth, &fifth, &sixth),
            KEL_OK);
  EXPECT_EQ(first, 1000);
  EXPECT_EQ(second, 2000);
  EXPECT_EQ(third, 3);
  EXPECT_EQ(fourth, 4);
  EXPECT_EQ(fifth, 5);
  EXPECT_EQ(sixth, 6);

  state().loadOffCounter = 0x00012345;
  uint32_t counter = 0;
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadLoadOffCounter(&client, &counter), KEL_OK);
  EXPECT_EQ(counter, 0x00012345u);
  state().relayBlockingState = 1;
  state().relayPhysicalState = 0;
  uint8_t s = 9;
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadReleBlockingPhisicalState(&client, &s), KEL_OK);
  EXPECT_EQ(s, 1);
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadRelePhisicalState(&client, &s), KEL_OK);
  EXPECT_EQ(s, 0);
}

TEST_F(Commands, TariffsBillingFlagsLosses) {
  state().tariffState[1] = 0x05;
  uint8_t tariff = 0, flag = 0;
  // tariffState[1] = 0x05 decodes as tariff 3 with the flag set.
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadTariffState(&client, &tariff, &flag), KEL_OK);
  EXPECT_EQ(tariff, 3);
  EXPECT_EQ(flag, 1);
  ASSERT_EQ(Kel_Zephran3Phase_Client_WriteTarifficatorType(&client, 2), KEL_OK);
  uint8_t type = 0;
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadTarifficatorType(&client, &type), KEL_OK);
  EXPECT_EQ(type, 2);
  ASSERT_EQ(Kel_Zephran3Phase_Client_WriteModeSchedule(&client, 1), KEL_OK);
  EXPECT_EQ(state().scheduleMode, 1);
  ASSERT_EQ(Kel_Zephran3Phase_Client_WriteBillingDay(&client, 15), KEL_OK);
  uint8_t day = 0;
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadBillingDay(&client, &day), KEL_OK);
  EXPECT_EQ(day, 15);

  state().programmableFlags[1] = 0x03;
  uint8_t f1 = 9, f2 = 9, f3 = 9, f4 = 9;
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadProgrammableFlags(&client, &f1, &f2, &f3, &f4), KEL_OK);
  EXPECT_EQ(f1, 1);
  EXPECT_EQ(f2, 1);
  EXPECT_EQ(f3, 1);
  EXPECT_EQ(f4, 0);

  ASSERT_EQ(Kel_Zephran3Phase_Client_WriteLossWord(&client, 0x11, 0x22), KEL_OK);
  uint8_t a = 0, b = 0;
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadLossWord(&client, &a, &b), KEL_OK);
  EXPECT_EQ(a, 0x11);
  EXPECT_EQ(b, 0x22);
  // 6553 is the largest accepted last loss value; 6554 is refused below without a write.
  ASSERT_EQ(Kel_Zephran3Phase_Client_WritePowerLoss(&client, 1, 2, 3, 4, 5, 6553), KEL_OK);
  uint16_t p[6] = {};
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadPowerLoss(&client, &p[0], &p[1], &p[2], &p[3], &p[4], &p[5]), KEL_OK);
  EXPECT_EQ(p[0], 1);
  EXPECT_EQ(p[5], 6553);
  EXPECT_EQ(Kel_Zephran3Phase_Client_WritePowerLoss(&client, 1, 2, 3, 4, 5, 6554), KEL_E_INVALID_ARG);
}

TEST_F(Commands, InterfacesPasswordsAndTransparentMode) {
  const uint8_t newPassword[6] = {7, 7, 7, 7, 7, 7};
  // The level byte on the wire names the other level: level 1 sends 2.
  ASSERT_EQ(Kel_Zephran3Phase_Client_WriteNewPassword(&client, 1, newPassword), KEL_OK);
  EXPECT_EQ(0, std::memcmp(state().passwordLevel2, newPassword, 6));
  EXPECT_EQ(0, std::memcmp(client.Application.Password, kLevel2Password, 6)) << "the client keeps the old one";

  ASSERT_EQ(Kel_Zephran3Phase_Client_ChangeMainConnectionParameters(&client, 1, 1, 0, 19200), KEL_OK);
  // Interface, parity, stop bits and baud rate are packed into one byte, 0xC6 here, and the second
  // auxiliary interface also stores its last argument, 0x33.
  EXPECT_EQ(state().mainInterface, 0xC6);
  ASSERT_EQ(Kel_Zephran3Phase_Client_ChangeAuxConnectionParameters(&client, 2, 0, 0, 2, 115200, 0x33), KEL_OK);
  EXPECT_EQ(state().auxInterface2[0], 0xE9);
  EXPECT_EQ(state().auxInterface2[1], 0x33);
  ASSERT_EQ(Kel_Zephran3Phase_Client_ChangeAuxConnectionParameters(&client, 3, 0, 1, 1, 1234, 1), KEL_OK);
  EXPECT_EQ(state().auxInterface3[0], 0xD0);
  meter->clearRequests();
  ASSERT_EQ(Kel_Zephran3Phase_Client_ChangeAuxConnectionParameters(&client, 4, 0, 1, 1, 1234, 1), KEL_OK);
  // Auxiliary interface 4 returns KEL_OK without sending any request.
  EXPECT_EQ(meter->requestCount(), 0u);

  ASSERT_EQ(Kel_Zephran3Phase_Client_ChangeProtocol(&client, 0xAB, 0xCD), KEL_OK);
  const uint8_t protocol[6] = {0xAB, 0xCD, 0x00, 0x2C, 0x01, 0x78};
  EXPECT_EQ(0, std::memcmp(state().protocolSettings, protocol, 6));

  // Zero values are refused with KEL_E_INVALID_ARG before anything is sent.
  EXPECT_EQ(Kel_Zephran3Phase_Client_SetTransparentModeOnly(&client, 1, 1, 0, 0), KEL_E_INVALID_ARG);
  ASSERT_EQ(Kel_Zephran3Phase_Client_SetTransparentModeOnly(&client, 1, 2, 3, 0x0405), KEL_OK);
  // The 16-bit argument 0x0405 is stored big-endian as 0x04, 0x05 after the three single bytes.
  const uint8_t transparent[6] = {0x01, 1, 2, 3, 0x04, 0x05};
  EXPECT_EQ(0, std::memcmp(state().transparentSettings, transparent, 6));
  state().meterType[0] = 0x01;
  state().meterType[1] = 0x04;  // family 4: the target interface is set to 9600 first
  state().mainInterface = 0;
  ASSERT_EQ(Kel_Zephran3Phase_Client_SetTransparentMode(&client, 2, 1, 3, 7), KEL_OK);
  EXPECT_EQ(state().mainInterface, 0x40);
  EXPECT_EQ(state().transparentSettings[2], 1);

  const uint8_t status[5] = {1, 2, 3, 0x12, 0x34};
  std::memcpy(state().transparentStatus, status, 5);
  uint8_t a = 0, b = 0, c = 0;
  uint16_t d = 0;
  ASSERT_EQ(Kel_Zephran3Phase_Client_GetStatusTransparentMode(&client, &a, &b, &c, &d), KEL_OK);
  EXPECT_EQ(c, 3);
  // The last two status bytes form d big-endian: 0x12, 0x34 gives 0x1234.
  EXPECT_EQ(d, 0x1234);

  ASSERT_EQ(Kel_Zephran3Phase_ChangeStatusSubrange(&client, 7, 1), KEL_OK);
  EXPECT_EQ(state().subrange[0], 1);
  EXPECT_EQ(state().subrange[1], 0);
}

TEST_F(Commands, CalibrationParameters) {
  // For mode 0x08 the value's bytes land in the order DD EE FF 00 AA BB after the mode byte, and
  // the two trailing arguments place 0x02 at byte 15 while byte 18 stays 0.
  ASSERT_EQ(Kel_Zephran3Phase_Client_SetAdaptCalibrPar(&client, 0x08, 0x0000AABBCCDDEEFFull, 1, 2), KEL_OK);
  const uint8_t first[7] = {0x08, 0xDD, 0xEE, 0xFF, 0x00, 0xAA, 0xBB};
  EXPECT_EQ(0, std::memcmp(state().calibration, first, 7));
  EXPECT_EQ(state().calibration[18], 0x00);
  EXPECT_EQ(state().calibration[15], 0x02);
  ASSERT_EQ(Kel_Zephran3Phase_Client_SetAdaptCalibrPar(&client, 0x04, 0x0001000200030004ull, 0, 0), KEL_OK);
  // For mode 0x04 the 64-bit value is sent as four 16-bit words, lowest word first, each
  // big-endian: 0x0004, 0x0003, 0x0002, 0x0001.
  const uint8_t words[9] = {0x04, 0x00, 0x04, 0x00, 0x03, 0x00, 0x02, 0x00, 0x01};
  EXPECT_EQ(0, std::memcmp(state().calibration, words, 9));
  uint16_t r1 = 9, r2 = 9, r3 = 9;
  ASSERT_EQ(Kel_Zephran3Phase_Client_GetResultAdaptCalibr(&client, &r1, &r2, &r3), KEL_OK);
  EXPECT_EQ(r1 + r2 + r3, 0);
}

TEST_F(Commands, MeterErrorsAreNumberedFromTheEndOfTheAnswer) {
  struct Case {
    uint8_t length;
    uint8_t bytes[6];
    std::vector<uint8_t> errors;
  };
  // In a four-byte answer bit 0 of the third byte is error 1 and bit 0 of the first byte is error
  // 17, so the numbering depends on the answer's length.
  const Case cases[] = {
      {4, {0x00, 0x00, 0x01, 0x00}, {1}},
      {4, {0x01, 0x00, 0x00, 0x00}, {17}},
      {5, {0x81, 0x00, 0x00, 0x00, 0x80}, {16, 33, 40}},
      {6, {0x00, 0x80, 0x02, 0x00, 0x00, 0x00}, {18, 48}},
  };
  for (const Case& c : cases) {
    state().errorLength = c.length;
    std::memcpy(state().errorBytes, c.bytes, 6);
    uint8_t errors[50];
    uint16_t count = 0;
    ASSERT_EQ(Kel_Zephran3Phase_Client_ReadMeterErrors(&client, errors, 50, &count), KEL_OK);
    EXPECT_EQ(std::vector<uint8_t>(errors, errors + count), c.errors);
  }
  uint8_t one[1];
  uint16_t count = 0;
  // One slot holds only the first of the errors: the read reports KEL_E_TOO_BIG with count 1.
  EXPECT_EQ(Kel_Zephran3Phase_Client_ReadMeterErrors(&client, one, 1, &count), KEL_E_TOO_BIG);
  EXPECT_EQ(count, 1);
}

TEST_F(Commands, FactoryResetPollsUntilTheMeterIsReady) {
  openSession();
  ASSERT_EQ(Kel_Zephran3Phase_Client_FactoryFullReset(&client), KEL_OK);
  std::vector<uint8_t> steps;
  for (const auto& r : meter->requests()) {
    // Only requests with 0x03 in byte 1 are reset steps; byte 2 names the step.
    if (r[1] == 0x03) steps.push_back(r[2]);
  }
  EXPECT_EQ(steps, (std::vector<uint8_t>{0x0A, 0x21, 0x24, 0x0B, 0x16}));
  // The busy-word code 0x08 must appear at least three times between steps.
  EXPECT_GE(countCode(0x08), 3u) << "busy word polled after three of the steps";
}

TEST_F(Commands, MaximumRateDaysRoundTrip) {
  Kel_Zephran3Phase_DaysMaxRate table{};
  for (int m = 0; m < 12; ++m) {
    table.Rows[m][0] = static_cast<uint8_t>(m + 1);
    // Taking the value modulo 80 keeps bit 7 clear, for example m = 11, i = 8 gives 96 % 80 = 16,
    // so the round trip can compare all bytes.
    for (int i = 1; i < 9; ++i) table.Rows[m][i] = static_cast<uint8_t>((m * 8 + i) % 80);  // BCD bit 7 is not read
  }
  table.RowCount = 12;
  ASSERT_EQ(Kel_Zephran3Phase_Client_WriteDaysMaxRate(&client, &table), KEL_OK);
  Kel_Zephran3Phase_DaysMaxRate back{};
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadDaysMaxRate(&client, &back), KEL_OK);
  EXPECT_EQ(back.RowCount, 12);
  EXPECT_EQ(0, std::memcmp(back.Rows, table.Rows, sizeof(table.Rows)));
}

TEST_F(Commands, MaximumPowersUseThePeriodAndTheMeterConstant) {
  state().loadProfile.periodMin = 30;
  state().maxPowers[1][0] = 1000;
  state().maxPowers[1][1] = 0xFFFF;
  Kel_Zephran3Phase_MaxPower records[8];
  uint16_t count = 0;
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadDaysMaxPower(&client, 2, records, 8, &count), KEL_OK);
  ASSERT_EQ(count, 8);
  EXPECT_EQ(records[0].ValueType, 157u);
  EXPECT_EQ(records[0].Direction, 0u);
  EXPECT_EQ(records[0].Valid, 1u);
  // With a 30-minute period the expected value is 1000 * 60 / 30 / (2 * 5000) * 1000 = 200.
  EXPECT_DOUBLE_EQ(records[0].Value, 1000.0 * 60 / 30 / (2.0 * 5000) * 1000);
  // The stored 0xFFFF marks the second record invalid rather than producing a value.
  EXPECT_EQ(records[1].Valid, 0u);
  // The eight records carry value types 157 to 160, from the first record to the last.
  EXPECT_EQ(records[7].ValueType, 160u);
  // With the meter constant unknown there is no divisor: no value, not a division by zero.
  client.Application.MeterConstant = 0;
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadDaysMaxPower(&client, 2, records, 8, &count), KEL_OK);
  EXPECT_EQ(records[0].Valid, 0u);
}

TEST_F(Commands, LastAveragePower) {
  // The two leading bytes form the power 0x0102, and the time bytes are decimal digits per nibble:
  // 0x14 gives 14, 0x30 gives 30, 0x26 gives 2026, and the last byte is the flag.
  const uint8_t record[9] = {0x01, 0x02, 0, 0x14, 0x30, 0x25, 0x12, 0x26, 0x01};
  std::memcpy(state().lastAveragePower, record, 9);
  uint16_t power = 0;
  uint8_t flag = 0;
  Kel_DateTime t{};
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadLastRecordAveragePower(&client, &power, &t, &flag), KEL_OK);
  EXPECT_EQ(power, 0x0102);
  EXPECT_EQ(flag, 1);
  uint16_t year = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0;
  ASSERT_EQ(Kel_Utils_DecodeDateTime(&t, &year, &month, &day, &hour, &minute, nullptr, nullptr), KEL_OK);
  EXPECT_EQ(year, 2026);
  EXPECT_EQ(month, 12);
  EXPECT_EQ(day, 25);
  EXPECT_EQ(hour, 14);
  EXPECT_EQ(minute, 30);
}

TEST_F(Commands, MemoryReadsNameTheirMemoryAndSeventeenBitAddress) {
  openSession();
  struct Case {
    uint32_t (*read)(Kel_Zephran3Phase_Application_Context*, uint32_t, uint8_t);
    uint32_t address;
    std::vector<uint8_t> pdu;
  };
  const Case cases[] = {
      {Kel_Zephran3Phase_Application_ReadMemory, 0x10230, {0x06, 0x83, 0x02, 0x30, 15}},
      {Kel_Zephran3Phase_Application_ReadAdditionalProfileMemory, 0x00040, {0x06, 0x05, 0x00, 0x40, 15}},
      {Kel_Zephran3Phase_Application_ReadMemory2, 0x00165, {0x06, 0x02, 0x01, 0x65, 15}},
      {Kel_Zephran3Phase_Application_ReadMemory5, 0x00010, {0x06, 0x14, 0x00, 0x10, 15}},
  };
  for (const Case& c : cases) {
    meter->clearRequests();
    const uint32_t r = c.read(&client.Application, c.address, 15);
    // The simulated meter may refuse a memory it does not keep; the request is what matters here.
    EXPECT_TRUE(r == KEL_OK || r == KEL_E_METER_REFUSED) << std::hex << r;
    const auto log = meter->requests();
    ASSERT_FALSE(log.empty());
    // The slice cuts the first byte and the last two off the logged request, leaving only the PDU
    // to compare.
    EXPECT_EQ(std::vector<uint8_t>(log[0].begin() + 1, log[0].end() - 2), c.pdu);
  }
  // A zero byte count is refused before anything is sent.
  EXPECT_EQ(Kel_Zephran3Phase_Application_ReadMemory2(&client.Application, 0, 0), KEL_E_INVALID_ARG);
}

TEST_F(Commands, SerialLineParametersGoToTheChannel) {
  ASSERT_EQ(Kel_Zephran3Phase_Client_CreateContext(&client, client.Application.Transport.Channel, 5, 6,
                                                   kLevel2Password, 100, 50, 500, 1200, 2, 7, 2, 1),
            KEL_OK);
  // The pre-transmit delay depends on the baud rate: 40 ms at 1200 baud here and 160 ms at 300
  // baud below, four times as long at a quarter of the speed.
  EXPECT_EQ(client.Application.Transport.PreTransmitDelayMs, 40u);
  ASSERT_EQ(Kel_Zephran3Phase_Client_SetupSerialChannel(&client), KEL_OK);
  uint32_t baud = 0, parity = 0, stop = 0, flow = 0;
  uint8_t bits = 0;
  ASSERT_EQ(Kel_SerialChannel_GetParams(client.Application.Transport.Channel, &baud, &parity, &bits, &stop, &flow),
            KEL_OK);
  EXPECT_EQ(baud, 1200u);
  EXPECT_EQ(parity, 2u);
  EXPECT_EQ(bits, 7);
  EXPECT_EQ(stop, 2u);
  EXPECT_EQ(flow, 1u);
  Kel_Zephran3Phase_Client_Context none{};
  ASSERT_EQ(Kel_Zephran3Phase_Client_CreateContext(&none, nullptr, 5, 0, nullptr, 1, 1, 1, 300, 0, 8, 1, 0), KEL_OK);
  EXPECT_EQ(none.Application.Transport.PreTransmitDelayMs, 160u);
  // A context created without a channel still sets up with KEL_OK.
  EXPECT_EQ(Kel_Zephran3Phase_Client_SetupSerialChannel(&none), KEL_OK);
}

TEST_F(Commands, RawCommandCopiesTheAnswer) {
  const uint8_t pdu[2] = {0x08, 0x03};
  uint8_t answer[8];
  uint32_t length = 0;
  ASSERT_EQ(Kel_Zephran3Phase_Client_SendCommand(&client, pdu, 2, answer, sizeof(answer), &length), KEL_OK);
  // The command {0x08, 0x03} answers with the three firmware bytes, copied unchanged; a two-byte
  // buffer below gets KEL_E_TOO_BIG.
  ASSERT_EQ(length, 3u);
  EXPECT_EQ(0, std::memcmp(answer, state().firmware, 3));
  EXPECT_EQ(Kel_Zephran3Phase_Client_SendCommand(&client, pdu, 2, answer, 2, &length), KEL_E_TOO_BIG);
  EXPECT_EQ(Kel_Zephran3Phase_Client_DataFix(&client), KEL_OK);
  EXPECT_GE(state().dataFixCount, 1u);
}

}  // namespace
}  // namespace kel::test
