// The SPODES meter's relay and limiters: disconnect control transitions by control mode, the
// disconnect script table, consumption stopping with the relay, limiter thresholds of several
// numeric types, limiters tripping the relay, the emergency threshold, the tamper inputs.
#include "spodes_test_support.h"

namespace kel::sim::test {
namespace {

using dlms::obis;
using dlms::Value;
using Q = dlms::SpodesMeter::Quantity;
namespace ev = dlms::spodes_event;

// Disconnect control object: attribute 2 is the output (true while connected), 3 the control state
// and 4 the control mode. Method 1 disconnects remotely and method 2 reconnects remotely.
const dlms::Obis kRelay = obis(0, 0, 96, 3, 10, 255);
// The disconnect script table, which every limiter's action names.
const dlms::Obis kScripts = obis(0, 0, 10, 0, 106, 255);
const int64_t kStart = dlms::civilToSeconds(2026, 1, 15, 12, 0, 0);

// Returns limiter e; these tests use e from 0 to 10.
dlms::Obis limiter(uint8_t e) { return obis(0, 0, 17, 0, e, 255); }

using SpodesRelay = SpodesFixture;

TEST_F(SpodesRelay, TransitionsFollowTheControlMode) {
  // Remote disconnect, then remote reconnect, then the button, from the connected state.
  const struct {
    // Control states used below: 0 is disconnected, 1 connected and 2 ready for reconnection.
    uint8_t mode;
    uint8_t disconnectResult, afterDisconnect;
    uint8_t afterReconnect;  // state after remote_reconnect
    uint8_t afterButton;     // state after the button (manual reconnect)
  } cases[] = {
      {0, dlms::kOtherReason, 1, 1, 1}, {1, 0, 0, 2, 1}, {2, 0, 0, 1, 1}, {3, 0, 0, 2, 1},
      {4, 0, 0, 1, 1},                  {5, 0, 0, 2, 1}, {6, 0, 0, 2, 1},
  };
  ASSERT_EQ(associate(48), 0);
  EXPECT_EQ(get(70, kRelay, 2).value, Value::boolean(true));
  EXPECT_EQ(get(70, kRelay, 3).value, Value::enumerated(1));
  EXPECT_EQ(get(70, kRelay, 4).value, Value::enumerated(2));
  for (const auto& c : cases) {
    // Each case starts connected: in mode 2, a remote reconnect closes the relay directly,
    // whatever state the previous case left.
    meter().setControlMode(2);
    ASSERT_EQ(action(70, kRelay, 2, Value::integer(0)).code, 0);
    ASSERT_EQ(meter().controlState(), 1);
    ASSERT_EQ(set(70, kRelay, 4, Value::enumerated(c.mode)), 0);
    EXPECT_EQ(action(70, kRelay, 1, Value::integer(0)).code, c.disconnectResult) << int(c.mode);
    EXPECT_EQ(get(70, kRelay, 3).value, Value::enumerated(c.afterDisconnect)) << int(c.mode);
    // The output is true only in state 1, as the initial reads show.
    EXPECT_EQ(get(70, kRelay, 2).value, Value::boolean(c.afterDisconnect == 1)) << int(c.mode);
    // Its result code is not checked, only the state it leaves.
    action(70, kRelay, 2, Value::integer(0));
    EXPECT_EQ(meter().controlState(), c.afterReconnect) << int(c.mode);
    meter().pressButton(now, false);
    EXPECT_EQ(meter().controlState(), c.afterButton) << int(c.mode);
  }
  // The button disconnects only in modes 1, 2 and 5.
  meter().setControlMode(3);
  // With true, the press asks to disconnect and returns whether the meter did. Mode 3 refuses,
  // while mode 5 moves to state 2.
  EXPECT_FALSE(meter().pressButton(now, true));
  meter().setControlMode(5);
  EXPECT_TRUE(meter().pressButton(now, true));
  EXPECT_EQ(meter().controlState(), 2);
  // Modes run from 0 to 6, so 7 is refused.
  EXPECT_EQ(set(70, kRelay, 4, Value::enumerated(7)), dlms::kOtherReason);

  // The disconnect script table runs the same methods; the reader may not.
  ASSERT_EQ(set(70, kRelay, 4, Value::enumerated(2)), 0);
  Result scripts = get(9, kScripts, 2);
  ASSERT_EQ(scripts.value.items.size(), 2u);
  // The first script's first action addresses class 70, the relay.
  EXPECT_EQ(scripts.value.items[0].items[1].items[0].items[1], Value::longUnsigned(70));
  EXPECT_EQ(action(9, kScripts, 1, Value::longUnsigned(1)).code, 0);
  EXPECT_EQ(meter().controlState(), 0);
  EXPECT_EQ(action(9, kScripts, 1, Value::longUnsigned(2)).code, 0);
  EXPECT_EQ(meter().controlState(), 1);
  // The table holds only two scripts.
  EXPECT_EQ(action(9, kScripts, 1, Value::longUnsigned(3)).code, dlms::kOtherReason);
  ASSERT_EQ(associate(32), 0);
  EXPECT_EQ(action(70, kRelay, 1, Value::integer(0)).code, dlms::kReadWriteDenied);
  // The reader's refused disconnect leaves the relay connected.
  EXPECT_EQ(meter().controlState(), 1);
}

TEST_F(SpodesRelay, AnOpenRelayStopsConsumptionAndIsJournalled) {
  ASSERT_EQ(associate(48), 0);
  meter().fixLoad(now, 4000, 1000);
  ASSERT_EQ(action(70, kRelay, 1, Value::integer(0)).code, 0);
  const uint32_t before = meter().energyRaw(Q::kActiveImport, 0);
  wait(3'600'000);
  // With the relay open, no energy accrues during the hour.
  EXPECT_EQ(meter().energyRaw(Q::kActiveImport, 0), before);
  EXPECT_EQ(get(3, obis(1, 0, 1, 7, 0, 255), 2).value, Value::doubleLong(0));
  EXPECT_EQ(get(3, obis(1, 0, 31, 7, 0, 255), 2).value, Value::doubleLongUnsigned(0));
  EXPECT_GT(get(3, obis(1, 0, 32, 7, 0, 255), 2).value.u, 20000u) << "the voltage stays";
  // Profile rows after the start; the second row's captured value is zero while the relay is open.
  Result rows = get(7, obis(1, 0, 99, 1, 0, 255), 2, rangeAccess(kStart + 1, -1));
  ASSERT_EQ(rows.value.items.size(), 2u);
  EXPECT_EQ(rows.value.items[1].items[1], Value::doubleLongUnsigned(0));
  ASSERT_EQ(action(70, kRelay, 2, Value::integer(0)).code, 0);
  wait(1'800'000);
  // Half an hour of load after reconnection gives 4000 × 1800 / 360 = 20000 raw units.
  EXPECT_EQ(meter().energyRaw(Q::kActiveImport, 0) - before, 20000u);
  Result switching = get(7, obis(0, 0, 99, 98, 2, 255), 2, rangeAccess(kStart, -1));
  ASSERT_EQ(switching.value.items.size(), 2u);
  EXPECT_EQ(switching.value.items[0].items[1], Value::unsigned8(ev::kRelayRemoteOff));
  EXPECT_EQ(switching.value.items[1].items[1], Value::unsigned8(ev::kRelayRemoteOn));
  // The reconnect row carries the time it was made, one hour after the start.
  EXPECT_EQ(secondsOf(switching.value.items[1].items[0]), kStart + 3600);
}

using SpodesLimiters = SpodesFixture;

TEST_F(SpodesLimiters, ThresholdsOfSeveralTypesReadBack) {
  ASSERT_EQ(associate(48), 0);
  // The default tag of the normal threshold for limiters 0 to 10, in order.
  const uint8_t tags[] = {dlms::kFloat32, dlms::kFloat32, dlms::kFloat32, dlms::kUnsigned, dlms::kLongUnsigned,
                          dlms::kInteger, dlms::kUnsigned, dlms::kLong64Unsigned, dlms::kLong64Unsigned,
                          dlms::kLong64Unsigned, dlms::kLong64Unsigned};
  for (uint8_t e = 0; e <= 10; ++e) {
    Result normal = get(71, limiter(e), 4);
    EXPECT_EQ(normal.value.tag, tags[e]) << int(e);
    // Attribute 3 is the active threshold; with no emergency, it mirrors attribute 4.
    EXPECT_EQ(get(71, limiter(e), 3).value, normal.value) << "no emergency: the normal threshold is active";
    EXPECT_EQ(get(71, limiter(e), 2).value.items.size(), 3u);
    EXPECT_EQ(get(71, limiter(e), 11).value.items[0].items[0],
              Value::octetString({0, 0, 10, 0, 106, 255}));
  }
  // Limiter 0 monitors attribute 2 of the listed class 3 register.
  EXPECT_EQ(get(71, limiter(0), 2).value,
            Value::structure({Value::longUnsigned(3), Value::octetString({1, 0, 1, 7, 0, 255}), Value::integer(2)}));
  // Any numeric type is taken and kept; other types and shapes are refused.
  const Value thresholds[] = {Value::long64(-5), Value::doubleLongUnsigned(70000), Value::float64(1.5),
                              Value::long16(-300), Value::unsigned8(7)};
  for (const Value& t : thresholds) {
    // Whatever numeric type is written is kept with its tag, so it reads back equal, and the
    // active threshold follows it.
    ASSERT_EQ(set(71, limiter(4), 4, t), 0) << int(t.tag);
    EXPECT_EQ(get(71, limiter(4), 4).value, t);
    EXPECT_EQ(get(71, limiter(4), 3).value, t);
  }
  // Refused in turn: a non-numeric threshold, a wrong type for attribute 6, a write to the
  // read-only attribute 3 and a one-element action structure.
  EXPECT_EQ(set(71, limiter(4), 4, Value::octetString({1})), dlms::kTypeUnmatched);
  EXPECT_EQ(set(71, limiter(4), 6, Value::longUnsigned(5)), dlms::kTypeUnmatched);
  EXPECT_EQ(set(71, limiter(4), 3, Value::longUnsigned(5)), dlms::kReadWriteDenied);
  EXPECT_EQ(set(71, limiter(4), 11, Value::structure({Value::octetString({0, 0, 10, 0, 106, 255})})),
            dlms::kTypeUnmatched);
  EXPECT_EQ(meter().lastEvent(4), ev::kLimiterChanged);
  // An emergency profile in force makes the emergency threshold active.
  EXPECT_EQ(get(71, limiter(0), 10).value, Value::boolean(false));
  // Emergency profile id 1 started 10 s before the start and lasts 600 s, so it is in force now.
  ASSERT_EQ(set(71, limiter(0), 8,
                Value::structure({Value::longUnsigned(1), dateTimeValue(kStart - 10), Value::doubleLongUnsigned(600)})),
            0);
  EXPECT_EQ(get(71, limiter(0), 10).value, Value::boolean(true));
  // While the profile is in force, the active threshold is the emergency threshold in attribute 5.
  EXPECT_EQ(get(71, limiter(0), 3).value, get(71, limiter(0), 5).value);
  ASSERT_EQ(set(71, limiter(0), 9, Value::array({Value::longUnsigned(2)})), 0);
  EXPECT_EQ(get(71, limiter(0), 10).value, Value::boolean(false)) << "its id is not in the group list";
  ASSERT_EQ(associate(32), 0);
  // The reader cannot change thresholds.
  EXPECT_EQ(set(71, limiter(0), 4, Value::float32(1.f)), dlms::kReadWriteDenied);
}

TEST_F(SpodesLimiters, LimitersTripTheRelay) {
  ASSERT_EQ(associate(48), 0);
  // Power above 5 kW for 60 s opens the relay (local disconnect: ready for reconnection), at the
  // second it is due, with no request in between.
  ASSERT_EQ(set(71, limiter(0), 4, Value::float32(50000.f)), 0);
  meter().fixLoad(now, 8000, 0);
  const uint32_t before = meter().energyRaw(Q::kActiveImport, 0);
  // A single one-hour wait: the trip is stamped at the 60th second even though the meter is asked
  // nothing until the end.
  wait(3'600'000);
  EXPECT_EQ(get(70, kRelay, 3).value, Value::enumerated(2));
  Result switching = get(7, obis(0, 0, 99, 98, 2, 255), 2, rangeAccess(kStart, -1));
  ASSERT_EQ(switching.value.items.size(), 1u);
  EXPECT_EQ(switching.value.items[0].items[1], Value::unsigned8(ev::kRelayLimiterOff));
  EXPECT_EQ(secondsOf(switching.value.items[0].items[0]), kStart + 60);
  // Energy stops at the trip: 8000 × 60 / 360 ≈ 1333 raw units, within one unit.
  EXPECT_NEAR(double(meter().energyRaw(Q::kActiveImport, 0) - before), 8000.0 * 60 / 360, 1.0) << "one minute of load";
  // Mode 2 has no local reconnection: the relay waits for the button.
  meter().pressButton(now, false);
  EXPECT_EQ(get(70, kRelay, 3).value, Value::enumerated(1));
  // Mode 6 reconnects by itself after 60 s under the threshold.
  ASSERT_EQ(set(70, kRelay, 4, Value::enumerated(6)), 0);
  // The load is still over the threshold, so 61 s (one second past the duration) trips the relay
  // again.
  wait(61'000);
  EXPECT_EQ(get(70, kRelay, 3).value, Value::enumerated(2));
  // The load is now under the threshold; after another 61 s, mode 6 closes the relay without any
  // request.
  meter().fixLoad(now, 1000, 0);
  wait(61'000);
  EXPECT_EQ(get(70, kRelay, 3).value, Value::enumerated(1));
  EXPECT_EQ(meter().lastEvent(3), ev::kRelayLimiterOn);

  // Opening the cover trips its limiter at once; the tampering journal has it.
  meter().setCoverOpen(now, true);
  // The cover input reads 1 while the cover is open.
  EXPECT_EQ(get(1, obis(0, 0, 96, 5, 130, 255), 2).value, Value::unsigned8(1));
  EXPECT_EQ(get(70, kRelay, 3).value, Value::enumerated(2));
  EXPECT_EQ(meter().lastEvent(5), ev::kCoverOpened);
}

}  // namespace
}  // namespace kel::sim::test
