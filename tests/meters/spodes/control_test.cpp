// The SPODES relay and limiters against the simulated meter: the disconnect control's state, methods and
// mode; every limiter read whole with its thresholds scaled by its monitored register (of any numeric type);
// writes in each limiter's own types and attribute order, values a type cannot hold refused before
// anything is written; the power limit; and a written limiter that really opens the relay.
#include <cmath>
#include <string>

#include "kelmora/spodes_control.h"
#include "request_log.h"
#include "sim_fixture.h"

namespace kel::test::spodes {
namespace {

using simdlms::obis;
using simdlms::Value;

// Logical name that every limiter's over-threshold action is expected to carry; the read test
// compares its six bytes with OverThresholdScript.
const simdlms::Obis kDisconnectScripts = obis(0, 0, 10, 0, 106, 255);

// Limiter number e is the fifth byte of 0.0.17.0.e.255, which is why the read test checks
// LogicalName[4] against e.
simdlms::Obis limiterLn(uint8_t e) { return obis(0, 0, 17, 0, e, 255); }
// Returns the simulator's class 71 object itself, so a test can replace an attribute's value, its
// get handler or its refusal code before the client reads or writes.
simdlms::CosemObject& limiterOf(simdlms::ServerSim& server, uint8_t e) { return *server.state().find(71, limiterLn(e)); }

class Control : public SpodesSim {
 protected:
  // Starts the simulated meter with default options; a test that needs a different meter calls
  // start again with its own options.
  void SetUp() override { start(); }
  // The simulator's threshold attribute scaled by the scaler of the register (none: 1).
  double threshold(uint8_t e, uint8_t attribute, const simdlms::Obis* reg) {
    // The raw attribute value is scaled by ten to the power of the register's scaler, the first
    // item of its attribute 3 structure; for example 150000 with scaler -1 gives 15000.
    const double raw = number(state(limiterLn(e), attribute));
    return reg == nullptr ? raw : raw * std::pow(10.0, static_cast<double>(state(*reg, 3).items.at(0).i));
  }
};

TEST_F(Control, RelayFollowsTheRemoteMethodsOfItsControlMode) {
  // Starts at 9 so that a read that leaves the output untouched cannot pass as 1 or 0.
  uint32_t on = 9;
  ASSERT_EQ(Kel_Spodes_Client_ReadLoadState(&client, &on), KEL_OK);
  EXPECT_EQ(on, 1u);
  ASSERT_EQ(Kel_Spodes_Client_WriteLoadState(&client, 0), KEL_OK);  // remote_disconnect
  EXPECT_FALSE(meter().outputConnected());
  ASSERT_EQ(Kel_Spodes_Client_ReadLoadState(&client, &on), KEL_OK);
  EXPECT_EQ(on, 0u);
  ASSERT_EQ(Kel_Spodes_Client_WriteLoadState(&client, 5), KEL_OK);  // any non-zero: remote_reconnect
  EXPECT_TRUE(meter().outputConnected());

  // After the reconnect the control should report itself available, connected and in the mode the
  // simulated meter holds.
  uint32_t available = 0, state = 0, mode = 0;
  ASSERT_EQ(Kel_Spodes_Client_ReadBreakerParams(&client, &available, &state, &mode), KEL_OK);
  EXPECT_EQ(available, 1u);
  EXPECT_EQ(state, 1u);
  EXPECT_EQ(mode, meter().controlMode());
  // Mode 0 keeps the relay connected and refuses the remote methods.
  ASSERT_EQ(Kel_Spodes_Client_WriteBreakerParams(&client, 0xEE, 0), KEL_OK);
  EXPECT_EQ(meter().controlMode(), 0);
  // In mode 0 the disconnect method is answered with a refusal, which the client returns as
  // KEL_E_REFUSED rather than KEL_OK, and the relay stays closed.
  EXPECT_EQ(Kel_Spodes_Client_WriteLoadState(&client, 0), KEL_E_REFUSED);
  EXPECT_TRUE(meter().outputConnected());

  // Refusing attribute 4 of the disconnect control with code 3 does not fail the whole read:
  // available drops to 0 while the other outputs are still filled.
  server->state().find(70, obis(0, 0, 96, 3, 10, 255))->attribute(4).refuseGet = 3;
  ASSERT_EQ(Kel_Spodes_Client_ReadBreakerParams(&client, &available, &state, &mode), KEL_OK);
  EXPECT_EQ(available, 0u);
  EXPECT_EQ(state, 1u) << "the readable half is still given";
  EXPECT_EQ(mode, 0u);
}

TEST_F(Control, EveryLimiterReadsWholeWithScaledThresholds) {
  // The registers the limiters monitor; their attribute 3 supplies the scaler and unit used to
  // check each limiter's thresholds.
  const simdlms::Obis power = obis(1, 0, 1, 7, 0, 255), current = obis(1, 0, 31, 7, 0, 255),
                      voltage = obis(1, 0, 32, 7, 0, 255), temperature = obis(0, 0, 96, 9, 0, 255),
                      energy2 = obis(1, 0, 1, 8, 2, 255);
  // One limiter per case: its number e, its monitored register (null where thresholds are compared
  // unscaled and the unit must be 0) and the client call that reads it.
  struct Case {
    const char* what;
    uint8_t e;
    const simdlms::Obis* reg;
    uint32_t (*read)(Kel_Spodes_Client*, Kel_Spodes_LimiterParams*, uint32_t*);
  };
  const Case cases[] = {
      {"active power", 0, &power, Kel_Spodes_Client_ReadLimiterActivePower},
      {"current", 1, &current, Kel_Spodes_Client_ReadLimiterMaxCurrent},
      {"voltage", 2, &voltage, Kel_Spodes_Client_ReadLimiterMaxVoltage},
      {"magnetic field", 3, nullptr, Kel_Spodes_Client_ReadLimiterElectromagneticFields},
      {"unbalance", 4, nullptr, Kel_Spodes_Client_ReadLimiterUnbalanceCurrent},
      {"temperature", 5, &temperature, Kel_Spodes_Client_ReadLimiterMaxTemperature},
      {"cover", 6, nullptr, Kel_Spodes_Client_ReadLimiterOpenCover},
      {"active energy T2", 8, &energy2,
       [](Kel_Spodes_Client* c, Kel_Spodes_LimiterParams* r, uint32_t* a) {
         // The energy reader takes an extra number: 3 selects limiter 8 here, 2 selects limiter 7
         // in the write test, and 1 and 6 are refused below.
         return Kel_Spodes_Client_ReadLimiterActiveEnergy(c, 3, r, a);
       }},
  };
  for (const Case& c : cases) {
    // Zeroed so that any field the read fails to fill shows up as 0 rather than leftover data.
    Kel_Spodes_LimiterParams r{};
    uint32_t available = 0;
    ASSERT_EQ(c.read(&client, &r, &available), KEL_OK) << c.what;
    EXPECT_EQ(available, 1u) << c.what;
    // Attributes 3, 4 and 5 hold the active, normal and emergency thresholds, each compared after
    // the same scaling as the threshold helper.
    EXPECT_DOUBLE_EQ(r.ThresholdActive, threshold(c.e, 3, c.reg)) << c.what;
    EXPECT_DOUBLE_EQ(r.ThresholdNormal, threshold(c.e, 4, c.reg)) << c.what;
    EXPECT_DOUBLE_EQ(r.ThresholdEmergency, threshold(c.e, 5, c.reg)) << c.what;
    // The unit is the second item of the register's scaler-unit structure; limiters without a
    // register report 0.
    EXPECT_EQ(r.Unit, c.reg == nullptr ? 0u : state(*c.reg, 3).items.at(1).u) << c.what;
    // Attributes 6 and 7 are the minimum over- and under-threshold durations, returned unscaled.
    EXPECT_EQ(r.MinOverThresholdDuration, state(limiterLn(c.e), 6).u) << c.what;
    EXPECT_EQ(r.MinUnderThresholdDuration, state(limiterLn(c.e), 7).u) << c.what;
    EXPECT_EQ(r.LogicalName[4], c.e) << c.what;
    // Attribute 2 is the monitored value: a structure of class id, logical name and attribute
    // index, each copied into MonitoredValue.
    const Value monitored = state(limiterLn(c.e), 2);
    EXPECT_EQ(r.MonitoredValue.ClassId, monitored.items.at(0).u) << c.what;
    EXPECT_EQ(r.MonitoredValue.LogicalName[2], monitored.items.at(1).bytes.at(2)) << c.what;
    EXPECT_EQ(r.MonitoredValue.Index, 2) << c.what;
    // The emergency profile and its group ids come back with one group of id 1 for every limiter
    // in the simulator.
    EXPECT_EQ(r.EmergencyProfileId, 1u) << c.what;
    EXPECT_EQ(r.EmergencyGroupIdsCount, 1u) << c.what;
    EXPECT_EQ(r.EmergencyGroupIds[0], 1u) << c.what;
    // The script name is six raw bytes with no terminator, so both sides are compared as
    // six-character strings.
    EXPECT_EQ(std::string(r.OverThresholdScript, r.OverThresholdScript + 6),
              std::string(kDisconnectScripts.begin(), kDisconnectScripts.end()))
        << c.what;
    EXPECT_EQ(r.OverThresholdSelector, 1u) << c.what;
    EXPECT_EQ(r.UnderThresholdSelector, 2u) << c.what;
    // ControlState and ControlMode come from the disconnect control, so they match the meter's
    // mode for every limiter.
    EXPECT_EQ(r.ControlState, 1u) << c.what;
    EXPECT_EQ(r.ControlMode, meter().controlMode()) << c.what;
  }
  Kel_Spodes_LimiterParams r{};
  uint32_t available = 0;
  ASSERT_EQ(Kel_Spodes_Client_ReadLimiterActivePower(&client, &r, &available), KEL_OK);
  EXPECT_DOUBLE_EQ(r.ThresholdNormal, 15000.0) << "150000 in 0.1 W";
  Kel_Spodes_LimiterParams same{};
  // The short-named readers reach the same limiters, 4 and 3, as the long-named ones.
  ASSERT_EQ(Kel_Spodes_Client_ReadUnbalanceCurrent(&client, &same, &available), KEL_OK) << "the short names";
  EXPECT_EQ(same.LogicalName[4], 4);
  ASSERT_EQ(Kel_Spodes_Client_ReadElectromagneticFields(&client, &same, &available), KEL_OK);
  EXPECT_EQ(same.LogicalName[4], 3);
  // Numbers outside the accepted range are rejected as KEL_E_INVALID_ARG without a result.
  EXPECT_EQ(Kel_Spodes_Client_ReadLimiterActiveEnergy(&client, 1, &r, &available), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_Spodes_Client_ReadLimiterActiveEnergy(&client, 6, &r, &available), KEL_E_INVALID_ARG);
}

TEST_F(Control, ThresholdsOfAnyNumericTypeReadWithTheirValue) {
  struct Case {
    const char* what;
    Value value;
    double expected;  // in W (scaler -1)
  };
  const Case cases[] = {
      {"long64", Value::long64(-123456789012), -12345678901.2},
      {"long64-unsigned", Value::long64Unsigned(9000000000ull), 900000000.0},
      {"double-long", Value::doubleLong(-70000), -7000.0},
      {"double-long-unsigned", Value::doubleLongUnsigned(4000000000u), 400000000.0},
      {"long-unsigned", Value::longUnsigned(65000), 6500.0},
      {"integer", Value::integer(-5), -0.5},
      {"float64", Value::float64(12345.5), 1234.55},
  };
  for (const Case& c : cases) {
    // Replaces limiter 0's normal threshold (attribute 4) with a value of each numeric type in
    // turn.
    limiterOf(*server, 0).setValue(4, c.value, 16);
    Kel_Spodes_LimiterParams r{};
    uint32_t available = 0;
    ASSERT_EQ(Kel_Spodes_Client_ReadLimiterActivePower(&client, &r, &available), KEL_OK) << c.what;
    EXPECT_EQ(available, 1u) << c.what;
    // The tolerance is relative (1e-12 of the expected value) because values such as -123456789012
    // times 0.1 = -12345678901.2 are not exact in double.
    EXPECT_NEAR(r.ThresholdNormal, c.expected, std::fabs(c.expected) * 1e-12) << c.what;
  }
}

TEST_F(Control, RefusedThresholdsLeaveTheRestOfTheLimiter) {
  // Refusing the active threshold (attribute 3) and the emergency profile (attribute 8) with
  // different codes must not stop the other attributes from being read.
  limiterOf(*server, 1).attribute(3).refuseGet = 3;
  limiterOf(*server, 1).attribute(8).refuseGet = 4;
  Kel_Spodes_LimiterParams r{};
  // Starts at 1 so the test sees the read clear it when a threshold is refused.
  uint32_t available = 1;
  ASSERT_EQ(Kel_Spodes_Client_ReadLimiterMaxCurrent(&client, &r, &available), KEL_OK);
  EXPECT_EQ(available, 0u);
  EXPECT_EQ(r.ThresholdActive, 0.0);
  // The unrefused normal threshold and durations still arrive with their simulator values, here 63
  // and 30.
  EXPECT_DOUBLE_EQ(r.ThresholdNormal, 63.0);
  EXPECT_EQ(r.EmergencyProfileId, 0u);
  EXPECT_EQ(r.MinOverThresholdDuration, 30u);
}

TEST_F(Control, MalformedLimiterAttributesAreLeftEmpty) {
  // Each attribute answers something of another shape than the limiter's; the read goes on.
  const std::vector<uint8_t> text = {0x0A, 0x03, '1', '5', '0'};
  const std::vector<uint8_t> shortProfile = {0x02, 0x01, 0x12, 0x00, 0x01};
  const std::vector<uint8_t> mixedIds = {0x01, 0x02, 0x12, 0x00, 0x01, 0x11, 0x02};
  const std::vector<uint8_t> oneAction = {0x02, 0x01, 0x02, 0x02, 0x09, 0x01, 0x00, 0x12, 0x00, 0x01};
  // Each pair names the attribute whose get handler is replaced and the body it answers with.
  const std::pair<uint8_t, std::vector<uint8_t>> answers[] = {
      {2, shortProfile}, {3, text}, {4, text}, {6, text}, {8, shortProfile}, {9, mixedIds}, {11, oneAction}};
  for (const auto& [attribute, data] : answers) {
    // The replaced handler writes the raw bytes as the answer and returns 0, unlike the non-zero
    // refusal codes used elsewhere, so the client gets a successful answer of the wrong shape.
    limiterOf(*server, 0).attribute(attribute).get = [data = data](simdlms::Context&, const simdlms::Selection*,
                                                                   simdlms::Writer& out) {
      out.bytes(data.data(), data.size());
      return uint8_t{0};
    };
  }
  Kel_Spodes_LimiterParams r{};
  uint32_t available = 1;
  ASSERT_EQ(Kel_Spodes_Client_ReadLimiterActivePower(&client, &r, &available), KEL_OK);
  EXPECT_EQ(available, 0u) << "a threshold that is not a number is not available";
  EXPECT_EQ(r.ThresholdActive, 0.0);
  EXPECT_EQ(r.ThresholdNormal, 0.0);
  // Attribute 5 is not replaced, so the emergency threshold still decodes and is scaled to 20000.
  EXPECT_DOUBLE_EQ(r.ThresholdEmergency, 20000.0) << "the readable one";
  EXPECT_EQ(r.MonitoredValue.ClassId, 0u);
  EXPECT_EQ(r.MinOverThresholdDuration, 0u);
  // Attribute 7 keeps its simulator value, 60, while each malformed attribute is left at 0.
  EXPECT_EQ(r.MinUnderThresholdDuration, 60u);
  EXPECT_EQ(r.EmergencyProfileId, 0u);
  EXPECT_EQ(r.EmergencyGroupIdsCount, 0u);
  EXPECT_EQ(r.OverThresholdSelector, 0u);
  double watts = 0;
  // Unlike the limiter read, the power limit read of the same malformed threshold fails as a whole
  // with KEL_E_BAD_ANSWER.
  EXPECT_EQ(Kel_Spodes_Client_ReadPowerLimit(&client, &watts), KEL_E_BAD_ANSWER);
}

TEST_F(Control, SinglePhaseLimitersScaleByTheirOwnRegisters) {
  simdlms::SpodesOptions o = shortHistory();
  // A single-phase meter has its current register at 1.0.11.7.0 rather than 1.0.31.7.0, so the
  // limiter must be scaled by that register.
  o.threePhase = false;
  // Restarts the simulator and client with the single-phase options, replacing the meter started
  // in SetUp.
  start(o);
  Kel_Spodes_LimiterParams r{};
  uint32_t available = 0;
  ASSERT_EQ(Kel_Spodes_Client_ReadLimiterMaxCurrent(&client, &r, &available), KEL_OK);
  EXPECT_DOUBLE_EQ(r.ThresholdNormal, threshold(1, 4, nullptr) * std::pow(10.0, state(obis(1, 0, 11, 7, 0, 255), 3).items.at(0).i));
  EXPECT_EQ(r.Unit, state(obis(1, 0, 11, 7, 0, 255), 3).items.at(1).u);
  // The write scales the same way.
  r.ThresholdNormal = 40.0;
  ASSERT_EQ(Kel_Spodes_Client_WriteLimiterMaxCurrent(&client, &r), KEL_OK);
  EXPECT_DOUBLE_EQ(number(state(limiterLn(1), 4)), 40000.0);
}

TEST_F(Control, WritesUseEachLimitersTypesAndAttributes) {
  Kel_Spodes_LimiterParams r{};
  uint32_t available = 0;
  ASSERT_EQ(Kel_Spodes_Client_ReadLimiterActivePower(&client, &r, &available), KEL_OK);
  // 12000 W with scaler -1 should be stored as 120000, kept in the float32 type the attribute
  // already holds.
  r.ThresholdNormal = 12000.0;
  r.MinOverThresholdDuration = 45;
  r.MinUnderThresholdDuration = 15;
  r.OverThresholdSelector = 1;
  r.UnderThresholdSelector = 2;
  ASSERT_EQ(Kel_Spodes_Client_WriteLimiterActivePower(&client, &r), KEL_OK);
  Value normal = state(limiterLn(0), 4);
  EXPECT_EQ(normal.tag, simdlms::kFloat32);
  EXPECT_DOUBLE_EQ(normal.f, 120000.0);
  EXPECT_EQ(state(limiterLn(0), 6).u, 45u);
  EXPECT_EQ(state(limiterLn(0), 7).u, 15u);
  EXPECT_EQ(state(limiterLn(0), 5).f, 200000.0) << "the emergency threshold is not written";
  // Counts the requests tagged 0xC1 on class 71 since the start, one per written attribute; the
  // emergency threshold is not among them.
  EXPECT_EQ(requestsOn(*server, 0xC1, 71), 4u) << "attributes 4, 6, 7 and 11";

  r.ThresholdNormal = 11000.0;
  // The second form writes the normal threshold as long64 instead of keeping the attribute's type:
  // 11000 becomes 110000.
  ASSERT_EQ(Kel_Spodes_Client_WriteLimiterActivePower2(&client, &r), KEL_OK);
  normal = state(limiterLn(0), 4);
  EXPECT_EQ(normal.tag, simdlms::kLong64);
  EXPECT_EQ(normal.i, 110000);

  Kel_Spodes_LimiterParams t{};
  ASSERT_EQ(Kel_Spodes_Client_ReadLimiterMaxTemperature(&client, &t, &available), KEL_OK);
  // The temperature register's scaler is 0 here, so 75 is written as 75.
  t.ThresholdNormal = 75;
  ASSERT_EQ(Kel_Spodes_Client_WriteLimiterMaxTemperature2(&client, &t), KEL_OK);
  EXPECT_EQ(state(limiterLn(5), 4).tag, simdlms::kLong);
  EXPECT_EQ(state(limiterLn(5), 5).i, 75) << "the second form writes the emergency threshold too";

  Kel_Spodes_LimiterParams u{};
  ASSERT_EQ(Kel_Spodes_Client_ReadLimiterUnbalanceCurrent(&client, &u, &available), KEL_OK);
  u.ThresholdNormal = 40;
  // The unbalance limiter has no register, so 40 is written unscaled, as double-long-unsigned.
  ASSERT_EQ(Kel_Spodes_Client_WriteLimiterUnbalanceCurrent2(&client, &u), KEL_OK);
  EXPECT_EQ(state(limiterLn(4), 4).tag, simdlms::kDoubleLongUnsigned);
  EXPECT_EQ(state(limiterLn(4), 4).u, 40u);

  // The cover limiter's second form writes no threshold: attributes 6 and 11 only.
  Kel_Spodes_LimiterParams c{};
  ASSERT_EQ(Kel_Spodes_Client_ReadLimiterOpenCover(&client, &c, &available), KEL_OK);
  // Only the requests sent by the write below are counted.
  const size_t before = requestsOn(*server, 0xC1, 71);
  c.ThresholdNormal = 1;
  c.MinOverThresholdDuration = 3;
  ASSERT_EQ(Kel_Spodes_Client_WriteLimiterOpenCover2(&client, &c), KEL_OK);
  EXPECT_EQ(requestsOn(*server, 0xC1, 71) - before, 2u);
  // Although ThresholdNormal was set to 1, attribute 4 keeps 0 because this form does not write
  // it.
  EXPECT_EQ(state(limiterLn(6), 4).u, 0u);
  EXPECT_EQ(state(limiterLn(6), 6).u, 3u);
}

TEST_F(Control, ValuesTheThresholdTypeCannotHoldAreRefusedBeforeAnyWrite) {
  Kel_Spodes_LimiterParams e{};
  uint32_t available = 0;
  ASSERT_EQ(Kel_Spodes_Client_ReadLimiterActiveEnergy(&client, 2, &e, &available), KEL_OK);
  const size_t writes = requestsOn(*server, 0xC1, 71);
  // The first form writes an unsigned, which holds 0 to 255.
  e.ThresholdNormal = 30.0;  // 300 in 0.1 Wh: above the unsigned threshold of the first form
  EXPECT_EQ(Kel_Spodes_Client_WriteLimiterActiveEnergy(&client, 2, &e), KEL_E_INVALID_ARG);
  // NaN fits no numeric type and is refused by the second form as well.
  e.ThresholdNormal = NAN;
  EXPECT_EQ(Kel_Spodes_Client_WriteLimiterActiveEnergy2(&client, 2, &e), KEL_E_INVALID_ARG);
  // Neither refused write sent any request to a limiter.
  EXPECT_EQ(requestsOn(*server, 0xC1, 71), writes);
  e.ThresholdNormal = 30.0;
  // The second form uses long64-unsigned, so the same 300 that the first form refused now fits.
  ASSERT_EQ(Kel_Spodes_Client_WriteLimiterActiveEnergy2(&client, 2, &e), KEL_OK);
  EXPECT_EQ(state(limiterLn(7), 4).tag, simdlms::kLong64Unsigned);
  EXPECT_EQ(state(limiterLn(7), 4).u, 300u);
  // The number 1 is refused on writes as on reads, before any type check.
  EXPECT_EQ(Kel_Spodes_Client_WriteLimiterActiveEnergy(&client, 1, &e), KEL_E_INVALID_ARG);
  e.ThresholdNormal = 20.0;
  // 20.0 becomes 200, which fits unsigned, so the first form writes it in that type.
  ASSERT_EQ(Kel_Spodes_Client_WriteLimiterActiveEnergy(&client, 2, &e), KEL_OK);
  EXPECT_EQ(state(limiterLn(7), 4).tag, simdlms::kUnsigned);
  EXPECT_EQ(state(limiterLn(7), 4).u, 200u);

  // Makes the meter refuse every write of limiter 1's normal threshold with code 3.
  limiterOf(*server, 1).attribute(4).refuseSet = 3;
  Kel_Spodes_LimiterParams m{};
  ASSERT_EQ(Kel_Spodes_Client_ReadLimiterMaxCurrent(&client, &m, &available), KEL_OK);
  const size_t before = requestsOn(*server, 0xC1, 71);
  // Rewriting the values just read still fails, because the meter refuses the threshold, which the
  // client returns as KEL_E_REFUSED.
  EXPECT_EQ(Kel_Spodes_Client_WriteLimiterMaxCurrent(&client, &m), KEL_E_REFUSED);
  // Exactly one request was sent: the write stops at the first refused attribute.
  EXPECT_EQ(requestsOn(*server, 0xC1, 71) - before, 1u) << "nothing after the refused threshold";
}

TEST_F(Control, PowerLimitInWattsAndItsPeriod) {
  double watts = 0;
  uint32_t period = 0;
  ASSERT_EQ(Kel_Spodes_Client_ReadPowerLimit(&client, &watts), KEL_OK);
  // The power limit is limiter 0's normal threshold, the same 15000 as the limiter read gives.
  EXPECT_DOUBLE_EQ(watts, 15000.0);
  ASSERT_EQ(Kel_Spodes_Client_ReadPowerLimitPeriod(&client, &period), KEL_OK);
  EXPECT_EQ(period, 60u);
  // 9000.5 W is stored as 90005 in the float32 type the attribute already holds.
  ASSERT_EQ(Kel_Spodes_Client_WritePowerLimit(&client, 9000.5), KEL_OK);
  EXPECT_EQ(state(limiterLn(0), 4).tag, simdlms::kFloat32) << "the type the meter holds";
  EXPECT_DOUBLE_EQ(state(limiterLn(0), 4).f, 90005.0);
  // The disabled marker survives a write and a read back unchanged.
  ASSERT_EQ(Kel_Spodes_Client_WritePowerLimitPeriod(&client, KEL_SPODES_LIMIT_DISABLED), KEL_OK);
  ASSERT_EQ(Kel_Spodes_Client_ReadPowerLimitPeriod(&client, &period), KEL_OK);
  EXPECT_EQ(period, KEL_SPODES_LIMIT_DISABLED);
  // Switching the stored type to unsigned means the scaled value must fit 0 to 255.
  limiterOf(*server, 0).setValue(4, Value::unsigned8(1), 16);
  EXPECT_EQ(Kel_Spodes_Client_WritePowerLimit(&client, 9000), KEL_E_INVALID_ARG) << "90000 does not fit unsigned";
}

TEST_F(Control, WrittenLimiterOpensTheRelay) {
  Kel_Spodes_LimiterParams r{};
  uint32_t available = 0;
  ASSERT_EQ(Kel_Spodes_Client_ReadLimiterActivePower(&client, &r, &available), KEL_OK);
  // A 2000 W normal threshold that must be exceeded for at least 30 seconds before the
  // over-threshold action runs.
  r.ThresholdNormal = 2000.0;
  r.MinOverThresholdDuration = 30;
  ASSERT_EQ(Kel_Spodes_Client_WriteLimiterActivePower(&client, &r), KEL_OK);
  // Sets the simulated meter's load to 3000 from the current virtual time, above the 2000 W
  // threshold just written.
  meter().fixLoad(nowMs(), 3000, 0);
  // Advancing the virtual clock 60 seconds exceeds the 30-second minimum over-threshold duration.
  clock.clock().advanceMs(60 * 1000);
  // Starts at 1 so only a relay the limiter has really opened reads back as 0.
  uint32_t on = 1;
  ASSERT_EQ(Kel_Spodes_Client_ReadLoadState(&client, &on), KEL_OK);
  EXPECT_EQ(on, 0u);
}

}  // namespace
}  // namespace kel::test::spodes
