// Three-phase flat functions by slot, against the simulated meter: through a host-callback slot on the
// virtual clock, and a representative set through a serial slot on a pseudo-terminal served by the
// simulator's line server.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <unistd.h>

#include "api/slot_table.h"
#include "foundation/clock.h"
#include "support/private_lock.h"
#include "in_process_line.h"
#include "kelmora/flat.h"
#include "kelmora/three_phase.h"
#include "kelmora/three_phase_meter.h"
#include "line_server.h"
#include "meters/three_phase/sim_fixture.h"
#include "three_phase/meter_sim.h"

namespace {

namespace sim3 = kel::sim::three_phase;
// Slot for the callback fixture. kSlot + 1 is the neighbouring slot that is never set up.
constexpr int32_t kSlot = 17;

// Each test gets a fresh simulated meter on an in-process line over a host-callback slot, with the
// virtual clock. Tests change the meter's state directly and compare what the flat functions
// return.
class ZephranFlat : public ::testing::Test {
 protected:
  // Members are built in declaration order. clock exists before meter and line, and line is handed
  // the meter that meter already owns.
  ZephranFlat()
      : meter(std::make_unique<sim3::MeterSim>(sim3::defaultState())),
        line(*meter, kel::foundation::monotonicMs, kel::foundation::sleepMs) {}
  // Init runs first. Then makeCurrent points the static callbacks at this line, the slot's channel
  // is created, and finally the client with network address 5 and a digit password.
  void SetUp() override {
    ASSERT_EQ(Init(), KEL_OK);
    line.makeCurrent();
    ASSERT_EQ(CreateCallbackChannelContext(kSlot, kel::sim::InProcessLine::readCurrent,
                                           kel::sim::InProcessLine::writeCurrent),
              KEL_OK);
    kel::test::usePrivateLock(kel::api::slotAt(kSlot)->Channel);
    ASSERT_EQ(ZephranCreate(kSlot, 5, 0, 100, 50, 500, 9600, "222222"), KEL_OK);
  }
  void TearDown() override { Kel_SerialChannel_Delete(&kel::api::slotAt(kSlot)->Channel); }

  // Direct access to the simulator's state, so tests can set inputs and inspect what writes
  // stored.
  sim3::MeterState& state() { return meter->state(); }
  // Total requests the meter has received, used to show that a refused call sent nothing.
  size_t requests() const { return meter->totalRequests(); }

  kel::foundation::ScopedVirtualClock clock;
  std::unique_ptr<sim3::MeterSim> meter;
  kel::sim::InProcessLine line;
};

TEST_F(ZephranFlat, CreateConvertsDigitTexts) {
  uint32_t seconds = 0;
  ASSERT_EQ(ZephranReadTime(kSlot, &seconds), KEL_OK);
  // The first frame must carry 0x01, then 2, then the six password digits as the byte values 2
  // rather than their character codes. The meter then reports session level 2.
  const auto log = meter->requests();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0], sim3::buildFrame(0x05, {0x01, 2, 2, 2, 2, 2, 2, 2}));
  EXPECT_EQ(meter->sessionLevel(), 2);

  // The same text taken as binary: six character codes, which the meter does not accept.
  ASSERT_EQ(ZephranCreate(kSlot, 5, 1, 100, 50, 500, 9600, "222222"), KEL_OK);
  // Requests are cleared so index 0 is the frame of the next read. In mode 1 the characters go out
  // as their codes and the meter answers KEL_E_METER_REFUSED.
  meter->clearRequests();
  EXPECT_EQ(ZephranReadTime(kSlot, &seconds), KEL_E_METER_REFUSED);
  EXPECT_EQ(meter->requests()[0], sim3::buildFrame(0x05, {0x01, 2, '2', '2', '2', '2', '2', '2'}));

  // Too short to convert: refused before anything else happens.
  Kel_Zephran3Phase_Client_Context before = kel::api::slotAt(kSlot)->Zephran3Phase;
  // Five digits cannot be converted. The memcmp shows the slot's whole client context is byte for
  // byte what it was before the call.
  EXPECT_EQ(ZephranCreate(kSlot, 5, 0, 100, 50, 500, 9600, "12345"), KEL_E_INVALID_ARG);
  EXPECT_EQ(0, std::memcmp(&before, &kel::api::slotAt(kSlot)->Zephran3Phase, sizeof(before)));
  // A binary text longer than the 62-character staging area is refused as well.
  const std::string longText(63, 'x');
  // 63 characters are refused and exactly 62 are accepted.
  EXPECT_EQ(ZephranCreate(kSlot, 5, 1, 100, 50, 500, 9600, longText.c_str()), KEL_E_INVALID_ARG);
  ASSERT_EQ(ZephranCreate(kSlot, 5, 1, 100, 50, 500, 9600, longText.substr(0, 62).c_str()), KEL_OK);
  // No password: the default bytes.
  ASSERT_EQ(ZephranCreate(kSlot, 5, 0, 100, 50, 500, 9600, nullptr), KEL_OK);
  // With a null password, each of the six bytes holds KEL_ZEPHRAN3PHASE_DEFAULT_PASSWORD_BYTE.
  const uint8_t* password = kel::api::slotAt(kSlot)->Zephran3Phase.Application.Password;
  for (int i = 0; i < 6; ++i) EXPECT_EQ(password[i], KEL_ZEPHRAN3PHASE_DEFAULT_PASSWORD_BYTE);
}

TEST_F(ZephranFlat, IdentityAndClockEqualTheMetersState) {
  const uint8_t serial[4] = {1, 23, 45, 67};
  // Serial bytes 1, 23, 45, 67 come back as the text "01234567", each byte as two decimal digits.
  std::memcpy(state().serial, serial, 4);
  char text[16];
  Kel_DateTime date{};
  ASSERT_EQ(ZephranReadSerial(kSlot, text, sizeof(text), &date), KEL_OK);
  EXPECT_STREQ(text, "01234567");

  // Identification bytes 18 and 19 come back as the version outputs d and e, while a and c mirror
  // firmware bytes 0 and 2.
  state().identification[18] = 51;
  state().identification[19] = 70;
  // Byte 12 is set to 0x37, the character code of '7', and the variant reads back as 7.
  state().identification[12] = 0x37;
  state().identification[11] = 0x00;
  uint8_t a, b, c, d, e;
  ASSERT_EQ(ZephranReadVersion(kSlot, &a, &b, &c, &d, &e), KEL_OK);
  EXPECT_EQ(a, state().firmware[0]);
  EXPECT_EQ(c, state().firmware[2]);
  EXPECT_EQ(d, 51);
  EXPECT_EQ(e, 70);
  ASSERT_EQ(ZephranReadVariant(kSlot, &a), KEL_OK);
  EXPECT_EQ(a, 7);
  // The phase number reads 0 and the link number reads 5, the same value as the network address
  // given to ZephranCreate.
  ASSERT_EQ(ZephranReadPhaseNumber(kSlot, &a), KEL_OK);
  EXPECT_EQ(a, 0);
  ASSERT_EQ(ZephranReadLinkNumber(kSlot, &a), KEL_OK);
  EXPECT_EQ(a, 5);

  // Only a substring check: the device code text read with these two type bytes must contain
  // "237".
  state().meterType[0] = 0x01;
  state().meterType[1] = 0x0B;
  char code[64];
  ASSERT_EQ(ZephranReadDeviceCode(kSlot, code, sizeof(code)), KEL_OK);
  EXPECT_NE(std::strstr(code, "237"), nullptr);
  state().remoteDisplaySerial = 987654;
  uint32_t remote = 0;
  ASSERT_EQ(ZephranReadRemoteDisplaySerial(kSlot, &remote), KEL_OK);
  EXPECT_EQ(remote, 987654u);
  uint8_t texts[16];
  // The sixteenth byte of the software texts is copied out unchanged.
  state().softwareTexts[15] = 'Z';
  ASSERT_EQ(ZephranReadRealSoftwareVersions(kSlot, texts), KEL_OK);
  EXPECT_EQ(texts[15], 'Z');

  // The clock is stopped so the time read is exactly the set fields. The brace order runs second,
  // minute, hour, day, month, year, matching the CreateDateTime call used as the expectation.
  state().clockRunning = false;
  state().clock = sim3::MeterClock{5, 4, 3, 2, 1, 2026, true};
  uint32_t seconds = 0;
  ASSERT_EQ(ZephranReadTime(kSlot, &seconds), KEL_OK);
  Kel_DateTime expected{};
  ASSERT_EQ(Kel_Utils_CreateDateTime(2026, 1, 2, 3, 4, 5, 0, &expected), KEL_OK);
  EXPECT_EQ(seconds, static_cast<uint32_t>(expected.Seconds));

  Kel_DateTime newTime{};
  ASSERT_EQ(Kel_Utils_CreateDateTime(2026, 1, 2, 3, 5, 0, 0, &newTime), KEL_OK);
  // The write is given the expected current time and the new time. Only minute 5 and second 0 are
  // checked on the meter.
  ASSERT_EQ(ZephranWriteTime(kSlot, &expected, &newTime), KEL_OK);
  EXPECT_EQ(state().clock.minute, 5);
  EXPECT_EQ(state().clock.second, 0);

  // winterTime false reads back as summer time 1.
  state().clock.winterTime = false;
  uint8_t summer = 0, flag = 9;
  ASSERT_EQ(ZephranGetSummerTime(kSlot, &summer), KEL_OK);
  EXPECT_EQ(summer, 1);
  // With programmableFlags[1] at 0x08, the DST auto flag reads 0 and so does the first
  // programmable flag.
  state().programmableFlags[1] = 0x08;
  ASSERT_EQ(ZephranReadDSTAutoFlag(kSlot, &flag), KEL_OK);
  EXPECT_EQ(flag, 0);
  uint8_t f[4];
  ASSERT_EQ(ZephranReadProgrammableFlags(kSlot, &f[0], &f[1], &f[2], &f[3]), KEL_OK);
  EXPECT_EQ(f[0], 0);
  // The expectations read 0x30 as 30 and 0x10 as 10, so these settings come back decoded as
  // binary-coded decimal.
  const uint8_t dst[6] = {0x30, 0x02, 0x03, 0x10, 0x03, 0x10};
  std::memcpy(state().dstSettings, dst, 6);
  uint8_t x[6];
  ASSERT_EQ(ZephranReadDSTTime(kSlot, &x[0], &x[1], &x[2], &x[3], &x[4], &x[5]), KEL_OK);
  EXPECT_EQ(x[0], 30);
  EXPECT_EQ(x[3], 10);
}

TEST_F(ZephranFlat, LoadSwitchAndLimits) {
  uint8_t on = 9, flag = 9;
  // Load state 0 sets the meter's relayMode to 1. It reads back as off and sets status flag 4.
  ASSERT_EQ(ZephranWriteLoadState(kSlot, 0), KEL_OK);
  EXPECT_EQ(state().relayMode, 1);
  ASSERT_EQ(ZephranReadLoadState(kSlot, &on, &flag), KEL_OK);
  EXPECT_EQ(on, 0);
  uint8_t flags[9], over = 0;
  ASSERT_EQ(ZephranReadLoadStatusWord(kSlot, flags, &over), KEL_OK);
  EXPECT_EQ(flags[4], 1) << "load off";

  // Modes 0 and 7 are refused before any request, and mode 2 is accepted and read back.
  const size_t before = requests();
  EXPECT_EQ(ZephranWriteModeBreaker(kSlot, 0), KEL_E_INVALID_ARG);
  EXPECT_EQ(ZephranWriteModeBreaker(kSlot, 7), KEL_E_INVALID_ARG);
  EXPECT_EQ(requests(), before);
  ASSERT_EQ(ZephranWriteModeBreaker(kSlot, 2), KEL_OK);
  uint8_t mode = 0, a = 0, b = 0;
  ASSERT_EQ(ZephranReadModeBreaker(kSlot, &mode), KEL_OK);
  EXPECT_EQ(mode, 2);
  // Limiter parameter 1 written with 7 and 2 shows in both reads: parameter 2 reads (2, 7), and
  // parameter 1's second output reads 2.
  ASSERT_EQ(ZephranWriteLimiterParam1(kSlot, 7, 2), KEL_OK);
  ASSERT_EQ(ZephranReadLimiterParam2(kSlot, &a, &b), KEL_OK);
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 7);
  ASSERT_EQ(ZephranReadLimiterParam1(kSlot, &a, &b), KEL_OK);
  EXPECT_EQ(b, 2);

  uint16_t w = 0;
  // 65535 is the largest value these 16-bit fields take. The next test shows anything above it is
  // refused.
  ASSERT_EQ(ZephranWriteTimeRiseLimitPower(kSlot, 65535), KEL_OK);
  ASSERT_EQ(ZephranReadTimeRiseLimitPower(kSlot, &w), KEL_OK);
  EXPECT_EQ(w, 65535) << "the largest 16-bit value";
  ASSERT_EQ(ZephranWritePowerLimitPeriod(kSlot, 30), KEL_OK);
  ASSERT_EQ(ZephranReadPowerLimitPeriod(kSlot, &w), KEL_OK);
  EXPECT_EQ(w, 30);
  ASSERT_EQ(ZephranWriteLimiterTimeUnbalanceCurrent(kSlot, 77), KEL_OK);
  ASSERT_EQ(ZephranReadLimiterTimeUnbalanceCurrent(kSlot, &w), KEL_OK);
  EXPECT_EQ(w, 77);
  ASSERT_EQ(ZephranWriteValueTemperature(kSlot, 65), KEL_OK);
  ASSERT_EQ(ZephranReadValueTemperature(kSlot, &w), KEL_OK);
  EXPECT_EQ(w, 65);

  // Two 16-bit and three 8-bit values are written. The read has an extra output, d6, and d4 and d6
  // are not checked.
  ASSERT_EQ(ZephranWriteDurationLimiters(kSlot, 10, 20, 3, 4, 5), KEL_OK);
  uint16_t d1 = 0, d2 = 0;
  uint8_t d3 = 0, d4 = 0, d5 = 0, d6 = 0;
  ASSERT_EQ(ZephranReadDurationLimiters(kSlot, &d1, &d2, &d3, &d4, &d5, &d6), KEL_OK);
  EXPECT_EQ(d1, 10);
  EXPECT_EQ(d2, 20);
  EXPECT_EQ(d3, 3);
  EXPECT_EQ(d5, 5);

  double v = 0;
  // 2.5 and 15.25 survive the round trip exactly.
  ASSERT_EQ(ZephranWriteValueUnbalanceCurrent(kSlot, 2.5), KEL_OK);
  ASSERT_EQ(ZephranReadValueUnbalanceCurrent(kSlot, &v), KEL_OK);
  EXPECT_DOUBLE_EQ(v, 2.5);
  ASSERT_EQ(ZephranWritePowerLimit(kSlot, 15.25), KEL_OK);
  ASSERT_EQ(ZephranReadPowerLimit(kSlot, &v), KEL_OK);
  EXPECT_DOUBLE_EQ(v, 15.25);
  uint32_t limit = 0;
  // The energy limit of 1.5 written for index 2 reads back as the integer 1500, so the stored
  // value is in thousandths.
  ASSERT_EQ(ZephranWriteValueLimitEnergy(kSlot, 2, 1.5), KEL_OK);
  ASSERT_EQ(ZephranReadValueLimitEnergy(kSlot, 2, &limit), KEL_OK);
  EXPECT_EQ(limit, 1500u);
  uint16_t r1 = 0, r3 = 0;
  uint8_t r2 = 0;
  ASSERT_EQ(ZephranWriteReleAutoOnParameters(kSlot, 100, 9), KEL_OK);
  ASSERT_EQ(ZephranReadReleAutoOnParameters(kSlot, &r1, &r2, &r3), KEL_OK);
  EXPECT_EQ(r1, 100);
  EXPECT_EQ(r2, 9);
  uint8_t day = 0;
  ASSERT_EQ(ZephranWriteBillingDay(kSlot, 25), KEL_OK);
  ASSERT_EQ(ZephranReadBillingDay(kSlot, &day), KEL_OK);
  EXPECT_EQ(day, 25);
}

// A value that does not fit the field it is sent in is refused before anything is sent: cut to the
// field it would write a different setting than the one asked for, and report success.
TEST_F(ZephranFlat, ValuesThatDoNotFitTheirFieldAreRefusedUnsent) {
  // Each case's call runs, in order, while the array is built, before any check. Each over-range
  // value is a valid one plus 256 or 65536: 0x119 cut to a byte would be 25 and 0x10064 cut to 16
  // bits would be 100.
  struct Case {
    const char* call;
    uint32_t result;
  };
  // Saved so the end can show that no write reached the meter.
  const uint16_t temperatureBefore = state().temperatureLimit;
  const Case cases[] = {
      {"address 261", ZephranCreate(kSlot, 261, 0, 100, 50, 500, 9600, "222222")},
      {"letter in a digit password", ZephranCreate(kSlot, 5, 0, 100, 50, 500, 9600, "22a222")},
      {"space in a digit password", ZephranCreate(kSlot, 5, 0, 100, 50, 500, 9600, "22 222")},
      {"temperature 70000", ZephranWriteValueTemperature(kSlot, 70000)},
      {"time-rise 65536", ZephranWriteTimeRiseLimitPower(kSlot, 0x10000)},
      {"unbalance time 65536", ZephranWriteLimiterTimeUnbalanceCurrent(kSlot, 0x10000)},
      {"power limit period 65536", ZephranWritePowerLimitPeriod(kSlot, 0x10000)},
      {"limiter parameter 256", ZephranWriteLimiterParam1(kSlot, 1, 0x100)},
      {"duration 65536", ZephranWriteDurationLimiters(kSlot, 0x10000, 1, 1, 1, 1)},
      {"duration byte 256", ZephranWriteDurationLimiters(kSlot, 1, 1, 1, 1, 0x100)},
      {"energy limit index 258", ZephranWriteValueLimitEnergy(kSlot, 0x102, 1.5)},
      {"relay auto-on 65636", ZephranWriteReleAutoOnParameters(kSlot, 0x10064, 1)},
      {"relay auto-on byte 265", ZephranWriteReleAutoOnParameters(kSlot, 1, 0x109)},
      {"billing day 281", ZephranWriteBillingDay(kSlot, 0x119)},
      {"breaker mode 257", ZephranWriteModeBreaker(kSlot, 0x101)},
      {"transparent 256", ZephranSetTransparentMode(kSlot, 1, 2, 0x100, 1)},
      {"transparent 65536", ZephranSetTransparentMode(kSlot, 1, 2, 1, 0x10000)},
      {"profile start byte 286", ZephranInitLoadProfile(kSlot, 0x11E, 0)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, KEL_E_INVALID_ARG) << c.call;
  uint32_t limit = 0;
  // Index 0x100 is refused on a read as well, and so is month 0x103 on an energy read.
  EXPECT_EQ(ZephranReadValueLimitEnergy(kSlot, 0x100, &limit), KEL_E_INVALID_ARG);
  const uint8_t tariff = 0;
  Kel_EnergyShared_Value values[4];
  uint16_t count = 0;
  EXPECT_EQ(ZephranReadEnergy(kSlot, 0, 0, 0x103, &tariff, values, 4, &count), KEL_E_INVALID_ARG) << "month 259";
  // No request reached the meter and the temperature limit is unchanged. The failed creates left
  // SetUp's client in place with address 5.
  EXPECT_EQ(requests(), 0u);
  EXPECT_EQ(state().temperatureLimit, temperatureBefore) << "nothing written";
  EXPECT_EQ(kel::api::slotAt(kSlot)->Zephran3Phase.Application.Transport.NetworkAddress, 5u) << "client kept";

  // The largest values that fit are sent as they are.
  ASSERT_EQ(ZephranWriteValueTemperature(kSlot, 65535), KEL_OK);
  EXPECT_EQ(state().temperatureLimit, 65535);
}

TEST_F(ZephranFlat, InstantsVoltagesAndEnergy) {
  // Raw voltages are in hundredths of a volt: 23000 reads as 230.0 and 23200 as 232.0.
  state().instant.voltage[0] = 23000;
  state().instant.voltage[1] = 23100;
  state().instant.voltage[2] = 23200;
  Kel_EnergyShared_Value records[69];
  uint16_t count = 0;
  // 0x10045 is 65536 + 69. Cut to 16 bits it would be 69, so it is refused rather than taken as
  // that.
  EXPECT_EQ(ZephranReadInstants(kSlot, records, 0x10045, &count), KEL_E_INVALID_ARG) << "not cut to 69";
  ASSERT_EQ(ZephranReadInstants(kSlot, records, 69, &count), KEL_OK);
  EXPECT_GT(count, 30);
  double u1 = -1, u2 = -1, u3 = -1;
  ASSERT_EQ(ZephranReadQualityVoltage(kSlot, &u1, &u2, &u3), KEL_OK);
  EXPECT_DOUBLE_EQ(u1, 230.0);
  EXPECT_DOUBLE_EQ(u3, 232.0);

  // With all three voltages marked missing, the call still succeeds but writes none of its
  // outputs, which keep -1.
  for (int i = 0; i < 3; ++i) state().instant.voltage[i] = sim3::kMissing;
  u1 = u2 = u3 = -1;
  ASSERT_EQ(ZephranReadQualityVoltage(kSlot, &u1, &u2, &u3), KEL_OK);
  EXPECT_EQ(u1, -1);
  EXPECT_EQ(u2, -1);
  EXPECT_EQ(u3, -1);

  state().energy[3][4][3][0] = 4242;  // array 3 is kept per month
  const uint8_t tariff = 3;
  // Array 3, month 4 and tariff 3 select the cell set above. Four records come back, the first
  // with value type 73, tariff 3 and the raw 4242.
  ASSERT_EQ(ZephranReadEnergy(kSlot, 3, 0, 4, &tariff, records, 69, &count), KEL_OK);
  ASSERT_EQ(count, 4);
  EXPECT_EQ(records[0].ValueType, 73u);
  EXPECT_EQ(records[0].TariffRate, 3);
  EXPECT_EQ(records[0].Value, 4242);
  const size_t before = requests();
  // A null tariff pointer is refused, with no request sent.
  EXPECT_EQ(ZephranReadEnergy(kSlot, 0, 0, 0, nullptr, records, 69, &count), KEL_E_INVALID_ARG);
  EXPECT_EQ(requests(), before);
}

TEST_F(ZephranFlat, SessionServiceAndPasswords) {
  EXPECT_EQ(ZephranTestConnection(kSlot), KEL_OK);
  const uint8_t next[6] = {3, 3, 3, 3, 3, 3};
  // Password index 1 changes the meter's level 2 password.
  ASSERT_EQ(ZephranChangePassword(kSlot, 1, next), KEL_OK);
  EXPECT_EQ(0, std::memcmp(state().passwordLevel2, next, 6));
  ASSERT_EQ(ZephranChangeProtocol(kSlot, 1, 2), KEL_OK);
  EXPECT_EQ(state().protocolSettings[1], 2);
  // The 16-bit last argument 0x2345 is stored high byte first, after 0x01, 1, 3 and 0xFF.
  ASSERT_EQ(ZephranSetTransparentMode(kSlot, 1, 3, 0xFF, 0x2345), KEL_OK);
  const uint8_t transparent[6] = {0x01, 1, 3, 0xFF, 0x23, 0x45};
  EXPECT_EQ(0, std::memcmp(state().transparentSettings, transparent, 6));
  EXPECT_EQ(ZephranDiagnose(kSlot), KEL_OK);
}

TEST_F(ZephranFlat, FullResetSucceedsOnAClearedMeter) {
  ASSERT_EQ(ZephranFullReset(kSlot), KEL_OK);
  int entriesChecked = 0;
  // Counts frames whose bytes 1 and 2 are 0x04 and 0x14, the reads of time array 0x14. Ten are
  // expected.
  for (const auto& f : meter->requests()) {
    if (f[1] == 0x04 && f[2] == 0x14) ++entriesChecked;
  }
  EXPECT_EQ(entriesChecked, 10) << "every entry of time array 0x14 is verified";
}

TEST_F(ZephranFlat, FullResetRunsTheFactoryStepsThenVerifies) {
  // The simulator runs the factory steps and reports its errors; the detailed checks of the time
  // array 0x14 entries are shown against a scripted meter below.
  state().errorLength = 4;
  state().errorBytes[3] = 0x01;  // one error left after the reset
  // One error byte left after the reset makes it fail with KEL_E_ACCESS_DENIED once its steps have
  // run.
  EXPECT_EQ(ZephranFullReset(kSlot), KEL_E_ACCESS_DENIED);
  std::vector<uint8_t> steps;
  // Collects byte 2 of each frame whose byte 1 is 0x03, giving the order of the factory steps.
  for (const auto& f : meter->requests()) {
    if (f[1] == 0x03) steps.push_back(f[2]);
  }
  EXPECT_EQ(steps, (std::vector<uint8_t>{0x0A, 0x21, 0x24, 0x0B, 0x16}));
  EXPECT_GE(clock.clock().sleptMs(), 5000) << "the meter is given time before its errors are read";
}

// A scripted meter answers each request by its first two bytes, so FullReset's checks can be
// steered. The time array answer comes from the array member, which tests replace between calls.
class ZephranFlatScripted : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Init(), KEL_OK);
    line.makeCurrent();
    ASSERT_EQ(CreateCallbackChannelContext(kSlot, kel::sim::InProcessLine::readCurrent,
                                           kel::sim::InProcessLine::writeCurrent),
              KEL_OK);
    kel::test::usePrivateLock(kel::api::slotAt(kSlot)->Channel);
    ASSERT_EQ(ZephranCreate(kSlot, 5, 0, 100, 50, 500, 9600, "222222"), KEL_OK);
    // Captures this and reads array at call time, so a test's changes to array apply to the next
    // answer. Any other request gets {0x00}.
    meter.respond = [this](const std::vector<uint8_t>& pdu) -> std::vector<uint8_t> {
      if (pdu[0] == 0x08 && pdu[1] == 0x03) return {9, 2, 3};
      if (pdu[0] == 0x08 && pdu[1] == 0x12) return {0x0C, 0, 0, 0, 0, 0};
      if (pdu[0] == 0x08 && pdu[1] == 0x24) return {0, 0};
      if (pdu[0] == 0x08 && pdu[1] == 0x0A) return {0, 0, 0, 0};
      if (pdu[0] == 0x04 && pdu[1] == 0x14) return array;
      return {0x00};
    };
  }
  void TearDown() override { Kel_SerialChannel_Delete(&kel::api::slotAt(kSlot)->Channel); }

  kel::foundation::ScopedVirtualClock clock;
  kel::test::ScriptedMeter meter;
  kel::sim::InProcessLine line{meter, kel::foundation::monotonicMs, kel::foundation::sleepMs};
  // Twelve zero bytes, the answer with which FullReset passes.
  std::vector<uint8_t> array = std::vector<uint8_t>(12, 0);
};

TEST_F(ZephranFlatScripted, FullResetChecksEveryClearedTimeArray) {
  EXPECT_EQ(ZephranFullReset(kSlot), KEL_OK);
  // The last request asks for entry 9 of array 0x14, the last of ten entries numbered from 0.
  EXPECT_EQ(meter.lastRequest, (std::vector<uint8_t>{0x04, 0x14, 9}));
  struct Case {
    int index;
    uint8_t value;
    uint32_t result;
  };
  // Byte 0 set to 0x59 and byte 7 set to 0x64 still pass. 0x01 in byte 6, 7 or 11 fails the reset
  // with KEL_E_ACCESS_DENIED.
  const Case cases[] = {{7, 0x64, KEL_OK}, {7, 0x01, KEL_E_ACCESS_DENIED}, {6, 0x01, KEL_E_ACCESS_DENIED},
                        {11, 0x01, KEL_E_ACCESS_DENIED}, {0, 0x59, KEL_OK}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    array.assign(12, 0);
    array[c.index] = c.value;
    EXPECT_EQ(ZephranFullReset(kSlot), c.result);
  }
  // A 13-byte answer fails even though every byte is zero.
  array.assign(13, 0);
  EXPECT_EQ(ZephranFullReset(kSlot), KEL_E_ACCESS_DENIED) << "an answer of other than 12 bytes";
}

TEST_F(ZephranFlat, NullOutputsAreRefusedWithoutAnExchange) {
  uint8_t b = 0;
  uint16_t w = 0;
  double v = 0;
  // A null output in any position is refused as an argument, and so is a bad slot with a null
  // output. The meter sees no request.
  EXPECT_EQ(ZephranReadTime(kSlot, nullptr), KEL_E_INVALID_ARG);
  EXPECT_EQ(ZephranReadLoadState(kSlot, &b, nullptr), KEL_E_INVALID_ARG);
  EXPECT_EQ(ZephranReadVersion(kSlot, &b, &b, &b, &b, nullptr), KEL_E_INVALID_ARG);
  EXPECT_EQ(ZephranReadDeviceCode(kSlot, nullptr, 64), KEL_E_INVALID_ARG);
  EXPECT_EQ(ZephranReadRealSoftwareVersions(kSlot, nullptr), KEL_E_INVALID_ARG);
  EXPECT_EQ(ZephranReadInstants(kSlot, nullptr, 69, &w), KEL_E_INVALID_ARG);
  EXPECT_EQ(ZephranReadQualityVoltage(kSlot, &v, nullptr, &v), KEL_E_INVALID_ARG);
  EXPECT_EQ(ZephranWriteTime(kSlot, nullptr, nullptr), KEL_E_INVALID_ARG);
  EXPECT_EQ(ZephranReadDurationLimiters(kSlot, &w, &w, &b, &b, &b, nullptr), KEL_E_INVALID_ARG);
  EXPECT_EQ(ZephranChangePassword(kSlot, 1, nullptr), KEL_E_INVALID_ARG);
  EXPECT_EQ(ZephranReadTime(-1, nullptr), KEL_E_INVALID_ARG);
  EXPECT_EQ(requests(), 0u);
}

TEST_F(ZephranFlat, AnUntouchedSlotFailsInsideItsOwnClient) {
  uint32_t seconds = 0;
  // Only failure is required, not a specific code. The meter on kSlot must receive nothing.
  EXPECT_TRUE(KEL_FAILED(ZephranReadTime(kSlot + 1, &seconds)));
  EXPECT_TRUE(KEL_FAILED(ZephranTestConnection(kSlot + 1)));
  EXPECT_EQ(requests(), 0u) << "nothing reached the meter of the neighbouring slot";
}

// The same client over a real serial device: a pseudo-terminal whose far end the simulator serves.
TEST(ZephranFlatSerial, ReadingsOverAPseudoTerminal) {
  // The line server drives this meter directly with no mutex wrapper. The test sets its state
  // before the thread starts and reads it only after the join.
  sim3::MeterSim meter(sim3::defaultState());
  meter.state().energy[0][0][0][0] = 123456;
  meter.state().instant.voltage[0] = 22222;
  std::string path;
  int slaveFd = -1;
  const int master = kel::sim::LineServer::openPty(path, slaveFd);
  ASSERT_GE(master, 0);
  kel::sim::LineServer server(meter, kel::sim::LineServerOptions{});
  std::thread serving([&] { server.serveFd(master, false); });

  // Slot 201, apart from the callback fixture's slot 17.
  constexpr int32_t slot = 201;
  ASSERT_EQ(Init(), KEL_OK);
  // Each step runs only if the previous ones succeeded. Results are kept and asserted only after
  // cleanup, so a failing assertion cannot return while the server thread is still joinable.
  uint32_t r = CreateSerialChannelContext(slot, path.c_str());
  if (r == KEL_OK) r = ZephranCreate(slot, 5, 0, 200, 100, 1000, 9600, "222222");
  uint32_t seconds = 0;
  Kel_EnergyShared_Value records[69];
  uint16_t count = 0;
  uint32_t time = 1, energy = 1, instants = 1, load = 1;
  if (r == KEL_OK) {
    time = ZephranReadTime(slot, &seconds);
    const uint8_t tariff = 0;
    energy = ZephranReadEnergy(slot, 0, 0, 0, &tariff, records, 69, &count);
  }
  // -1 when no record came back, otherwise the first energy record's raw value, expected to be the
  // 123456 set on the meter.
  const double active = count > 0 ? records[0].Value : -1;
  uint16_t instantCount = 0;
  Kel_EnergyShared_Value instant[69];
  if (r == KEL_OK) instants = ZephranReadInstants(slot, instant, 69, &instantCount);
  if (r == KEL_OK) load = ZephranWriteLoadState(slot, 0);
  // Cleanup comes before any assertion: the slot is closed and deleted, the server stopped and
  // joined, then both descriptors closed.
  CloseSerialChannelContext(slot);
  Kel_SerialChannel_Delete(&kel::api::slotAt(slot)->Channel);
  server.stop();
  serving.join();
  close(master);
  if (slaveFd >= 0) close(slaveFd);

  ASSERT_EQ(r, KEL_OK);
  EXPECT_EQ(time, KEL_OK);
  EXPECT_NE(seconds, 0u);
  EXPECT_EQ(energy, KEL_OK);
  EXPECT_EQ(active, 123456);
  EXPECT_EQ(instants, KEL_OK);
  double u1 = 0;
  // The instant of ValueType 167 must be 222.22, the raw 22222 in hundredths.
  for (uint16_t i = 0; i < instantCount; ++i) {
    if (instant[i].ValueType == 167) u1 = instant[i].Value;
  }
  EXPECT_DOUBLE_EQ(u1, 222.22);
  EXPECT_EQ(load, KEL_OK);
  // Load state 0 over the serial line sets relayMode 1, as on the callback line.
  EXPECT_EQ(meter.state().relayMode, 1);
}

}  // namespace
