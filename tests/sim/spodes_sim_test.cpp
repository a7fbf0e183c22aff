// The SPODES meter of the DLMS simulator, driven with APDUs built in the test: identification and
// clients, clock, registers with their scalers, the model's consistency between registers and
// profiles, profiles by range and by entry, capture periods, counters, reset, billing and the
// communication set-up.
#include <cmath>

#include "dlms/security.h"
#include "sim_test_support.h"
#include "spodes_test_support.h"

namespace kel::sim::test {
namespace {

using dlms::obis;
using dlms::Value;
using Q = dlms::SpodesMeter::Quantity;

// Logical name of the clock: attribute 2 is its date-time, which tests read with secondsOf and
// write with dateTimeValue; method 6 shifts it.
const dlms::Obis kClock = obis(0, 0, 1, 0, 0, 255);
// The half-hour load profile; the fixture fills it to 8760 rows whose newest stamp is kStart, as
// RowsMatchTheRegisters checks.
const dlms::Obis kLoad = obis(1, 0, 99, 1, 0, 255);
const dlms::Obis kDay = obis(1, 0, 98, 2, 0, 255);
const dlms::Obis kMonth = obis(1, 0, 98, 1, 0, 255);
// The instant-values profile: method 2 captures one row, and every client level may call it (see
// ClientsAndTheirRights).
const dlms::Obis kInstant = obis(1, 0, 94, 7, 0, 255);
// The meter's local time before any wait, in seconds; later expected times and profile stamps are
// offsets from it.
const int64_t kStart = dlms::civilToSeconds(2026, 1, 15, 12, 0, 0);

using SpodesIdentity = SpodesFixture;

// Reads attribute 2 of each identification object on the default meter. It then rebuilds the meter
// with other options and checks that its names change and that some objects become undefined.
TEST_F(SpodesIdentity, IdentificationObjects) {
  ASSERT_EQ(associate(16), 0);
  // Each case pairs a logical name with the whole expected Value, so the data type (octet string
  // or visible string) is checked as well as the content.
  const struct {
    dlms::Obis ln;
    Value value;
  } cases[] = {
      {obis(0, 0, 42, 0, 0, 255), Value::octetString(Bytes{'K', 'E', 'L', 'Q', '0', '9', '0', '0', '1', '2', '3', '4', '5', '6', '7', '8'})},
      {obis(0, 0, 96, 1, 0, 255), Value::visibleString("0012345678")},
      {obis(0, 0, 96, 1, 1, 255), Value::visibleString("KELMORA")},
      {obis(0, 0, 96, 1, 2, 255), Value::visibleString("9.1.3")},
      {obis(0, 0, 96, 1, 3, 255), Value::visibleString("3.1.0")},
      {obis(0, 0, 96, 1, 8, 255), Value::visibleString("3.1.7")},
      {obis(0, 0, 96, 1, 4, 255), Value::visibleString("15.04.2025")},
      {obis(0, 0, 129, 200, 8, 255), Value::visibleString("3.1.7.1842")},
      {obis(0, 0, 96, 14, 0, 255), Value::unsigned8(1)},  // Thursday noon: the day tariff
      {obis(1, 0, 0, 4, 2, 255), Value::longUnsigned(1)},
      {obis(0, 0, 129, 2, 1, 255),
       Value::structure({Value::unsigned8(0), Value::unsigned8(0), Value::unsigned8(0), Value::longUnsigned(0)})},
  };
  for (const auto& c : cases) {
    Result r = get(1, c.ln, 2);
    // The message prints groups D and E of the logical name to tell a failing case apart.
    EXPECT_EQ(r.code, 0) << int(c.ln[3]) << "." << int(c.ln[4]);
    EXPECT_EQ(r.value, c.value) << int(c.ln[3]) << "." << int(c.ln[4]);
  }
  // The logical device name of the SAP assignment is the same name.
  Result sap = get(17, obis(0, 0, 41, 0, 0, 255), 2);
  // The SAP assignment list has a single entry, whose second field is the logical device name; it
  // must equal cases[0], the value of 42.0.0.
  ASSERT_EQ(sap.value.items.size(), 1u);
  EXPECT_EQ(sap.value.items[0].items[1], cases[0].value);

  // Another maker's single-phase meter without the newer version object.
  dlms::SpodesOptions other;
  other.makersMeter = false;
  other.threePhase = false;
  other.communicationVersion = false;
  // build replaces the meter and its server, so the association has to be made again on the next
  // line.
  build(other);
  ASSERT_EQ(associate(16), 0);
  EXPECT_EQ(get(1, obis(0, 0, 42, 0, 0, 255), 2).value.text(), "XXXQ020012345678");
  EXPECT_EQ(get(1, obis(0, 0, 96, 1, 1, 255), 2).value.text(), "XM-3");
  EXPECT_EQ(get(1, obis(0, 0, 96, 1, 8, 255), 2).code, dlms::kObjectUndefined);
  // The single-phase build answers the register of group C 31 as undefined but keeps the one of
  // group C 11.
  EXPECT_EQ(get(3, obis(1, 0, 31, 7, 0, 255), 2).code, dlms::kObjectUndefined);
  EXPECT_EQ(get(3, obis(1, 0, 11, 7, 0, 255), 2).code, 0);
}

// Checks passwords and secrets at association, then which client may write or call which method,
// then changes of password and of the HLS secret.
TEST_F(SpodesIdentity, ClientsAndTheirRights) {
  // Wrong secrets are refused; each client reaches its level.
  link = std::make_unique<TestLink>(*this, 32);
  link->connect();
  EXPECT_EQ(aareResult(link->exchange(aarq(1, {'0', '0', '0', '0', '0', '0', '0', '0'}))), 1);
  EXPECT_EQ(associate(48), 0);  // high level, mechanism 2
  // Client 48 also associates with its 16-byte secret given as a plain low-level password.
  link = std::make_unique<TestLink>(*this, 48);
  link->connect();
  EXPECT_EQ(aareResult(link->exchange(aarq(1, Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '1', '2', '3', '4', '5',
                                                    '6', '7', '8'}))),
            0)
      << "the configurator also associates at the low level";

  const Value mode = Value::unsigned8(3);
  // Clients 16 and 32 are refused the write and the load-profile reset. Capturing the instant
  // profile still returns 0 for both.
  for (uint8_t c : {16, 32}) {
    ASSERT_EQ(associate(c), 0);
    EXPECT_EQ(set(1, obis(0, 0, 129, 3, 0, 255), 2, mode), dlms::kReadWriteDenied) << int(c);
    EXPECT_EQ(action(7, kLoad, 1, Value::integer(0)).code, dlms::kReadWriteDenied) << int(c);
    EXPECT_EQ(action(7, kInstant, 2, Value::integer(0)).code, 0) << "everybody may fix the instant values";
  }
  // The reader changes its own password and associates with the new one.
  ASSERT_EQ(associate(32), 0);
  // The reader may set attribute 7 of association 40.0.2 but is refused on 40.0.3.
  EXPECT_EQ(set(15, obis(0, 0, 40, 0, 2, 255), 7, Value::octetString({'8', '7', '6', '5', '4', '3', '2', '1'})), 0);
  EXPECT_EQ(set(15, obis(0, 0, 40, 0, 3, 255), 7, Value::octetString({'x'})), dlms::kReadWriteDenied);
  // A new link with the new password proves the change took effect on the server.
  link = std::make_unique<TestLink>(*this, 32);
  link->connect();
  EXPECT_EQ(aareResult(link->exchange(aarq(1, {'8', '7', '6', '5', '4', '3', '2', '1'}))), 0);

  // The configurator writes; the transparent mode keeps its shape.
  ASSERT_EQ(associate(48), 0);
  EXPECT_EQ(set(1, obis(0, 0, 129, 3, 0, 255), 2, mode), 0);
  // state reads the server's stored value directly, with no GET, to show the SET landed.
  EXPECT_EQ(state(obis(0, 0, 129, 3, 0, 255), 2), mode);
  // The same number as long-unsigned instead of unsigned8 is refused: the stored type must match.
  EXPECT_EQ(set(1, obis(0, 0, 129, 3, 0, 255), 2, Value::longUnsigned(3)), dlms::kTypeUnmatched);
  const Value transparent =
      Value::structure({Value::unsigned8(1), Value::unsigned8(2), Value::unsigned8(3), Value::longUnsigned(600)});
  // The transparent-mode object takes a four-field structure; the three-field one below fails with
  // kTypeUnmatched.
  EXPECT_EQ(set(1, obis(0, 0, 129, 2, 1, 255), 2, transparent), 0);
  EXPECT_EQ(get(1, obis(0, 0, 129, 2, 1, 255), 2).value, transparent);
  EXPECT_EQ(set(1, obis(0, 0, 129, 2, 1, 255), 2,
                Value::structure({Value::unsigned8(1), Value::unsigned8(2), Value::longUnsigned(600)})),
            dlms::kTypeUnmatched);
  // change_HLS_secret: the new secret travels enciphered under the current one.
  const Bytes fresh = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P'};
  uint8_t sealed[16];
  // The new secret is AES-128-ECB encrypted, as one 16-byte block, under client 48's current
  // secret read from the server state.
  ASSERT_TRUE(dlms::aes128EcbEncrypt(server->state().client(48)->secret.data(), fresh.data(), sealed));
  EXPECT_EQ(action(15, obis(0, 0, 40, 0, 3, 255), 2, Value::octetString(Bytes(sealed, sealed + 16))).code, 0);
  // After method 2 of 40.0.3 the server holds the plaintext new secret, and a later association
  // still succeeds.
  EXPECT_EQ(server->state().client(48)->secret, fresh);
  EXPECT_EQ(associate(48), 0);
}

using SpodesClock = SpodesFixture;

// Reads the clock and its deviation, shifts it within and beyond its limit, and sets it with a
// status. It checks that energy then counts on from the new time and that the reader may not
// change the clock.
TEST_F(SpodesClock, TimeSetShiftAndStatus) {
  ASSERT_EQ(associate(48), 0);
  Result time = get(8, kClock, 2);
  EXPECT_EQ(secondsOf(time.value), kStart);
  // The deviation inside the date-time and attribute 3 both read -180.
  EXPECT_EQ(dlms::getDateTime(time.value.bytes.data()).deviation, -180);
  EXPECT_EQ(get(8, kClock, 3).value, Value::long16(-180));
  // wait advances the simulated time in milliseconds, so 30'000 moves the clock 30 s.
  wait(30'000);
  EXPECT_EQ(secondsOf(get(8, kClock, 2).value), kStart + 30);

  // shift_time: up to 900 s either way.
  EXPECT_EQ(action(8, kClock, 6, Value::long16(900)).code, 0);
  // 30 s from the wait plus the 900 s shift: kStart + 930.
  EXPECT_EQ(local(), kStart + 930);
  // -901 is one second past the limit and fails with kOtherReason.
  EXPECT_EQ(action(8, kClock, 6, Value::long16(-901)).code, dlms::kOtherReason);
  // A SET of the time keeps a given clock status; the registers count on from the new time.
  const int64_t target = dlms::civilToSeconds(2026, 1, 20, 8, 0, 0);
  // Status byte 0x80 is passed in the date-time and comes back unchanged in attribute 4.
  EXPECT_EQ(set(8, kClock, 2, dateTimeValue(target, -180, 0x80)), 0);
  EXPECT_EQ(local(), target);
  EXPECT_EQ(get(8, kClock, 4).value, Value::unsigned8(0x80));
  const uint32_t before = meter().energyRaw(Q::kActiveImport, 0);
  wait(600'000);
  EXPECT_GT(meter().energyRaw(Q::kActiveImport, 0), before);
  // The set jumped the clock by about five days. A gain under 20'000 raw units after ten minutes
  // shows that the registers did not account for the jump.
  EXPECT_LT(meter().energyRaw(Q::kActiveImport, 0) - before, 20'000u) << "ten minutes, not five days";
  // Malformed times are refused; daylight saving settings are kept.
  EXPECT_EQ(set(8, kClock, 2, Value::octetString(Bytes(12, 0xFF))), dlms::kOtherReason);
  EXPECT_EQ(set(8, kClock, 8, Value::boolean(true)), 0);
  EXPECT_EQ(get(8, kClock, 8).value, Value::boolean(true));
  // The reader reads the clock but cannot set it.
  ASSERT_EQ(associate(32), 0);
  // Client 32 may read the clock but is denied both the SET and shift_time.
  EXPECT_EQ(set(8, kClock, 2, dateTimeValue(target)), dlms::kReadWriteDenied);
  EXPECT_EQ(action(8, kClock, 6, Value::long16(10)).code, dlms::kReadWriteDenied);
}

using SpodesRegisters = SpodesFixture;

// For each register, checks the tag of its value and that attribute 3 is {scaler, unit}. Units
// given as bare numbers are compared as they stand.
TEST_F(SpodesRegisters, ScalersUnitsAndTypes) {
  ASSERT_EQ(associate(32), 0);
  const struct {
    dlms::Obis ln;
    int8_t scaler;
    uint8_t unit;
    uint8_t tag;
  } cases[] = {
      {obis(1, 0, 1, 8, 0, 255), -1, dlms::kUnitWattHour, dlms::kDoubleLongUnsigned},
      {obis(1, 0, 2, 8, 3, 255), -1, dlms::kUnitWattHour, dlms::kDoubleLongUnsigned},
      {obis(1, 0, 3, 8, 1, 255), 0, dlms::kUnitVarHour, dlms::kDoubleLongUnsigned},
      {obis(1, 0, 9, 8, 0, 255), 1, 31, dlms::kDoubleLongUnsigned},
      {obis(1, 0, 1, 29, 0, 255), -1, dlms::kUnitWattHour, dlms::kDoubleLongUnsigned},
      {obis(1, 0, 32, 7, 0, 255), -2, dlms::kUnitVolt, dlms::kLongUnsigned},
      {obis(1, 0, 71, 7, 0, 255), -3, dlms::kUnitAmpere, dlms::kDoubleLongUnsigned},
      {obis(1, 0, 1, 7, 0, 255), -1, dlms::kUnitWatt, dlms::kDoubleLong},
      {obis(1, 0, 23, 7, 0, 255), -1, dlms::kUnitVar, dlms::kDoubleLong},
      {obis(1, 0, 9, 7, 0, 255), -1, dlms::kUnitVoltAmpere, dlms::kDoubleLongUnsigned},
      {obis(1, 0, 13, 7, 0, 255), -3, dlms::kUnitNone, dlms::kLong},
      {obis(1, 0, 14, 7, 0, 255), -2, dlms::kUnitHertz, dlms::kLongUnsigned},
      {obis(1, 0, 12, 7, 2, 255), -2, dlms::kUnitVolt, dlms::kLongUnsigned},
      {obis(0, 0, 96, 9, 0, 255), 0, 9, dlms::kLong},
      {obis(1, 0, 0, 6, 1, 255), -2, dlms::kUnitAmpere, dlms::kLongUnsigned},
      {obis(1, 0, 0, 3, 3, 255), -3, 45, dlms::kDoubleLongUnsigned},
  };
  for (const auto& c : cases) {
    // Groups C.D.E name the failing case.
    const std::string name = std::to_string(c.ln[2]) + "." + std::to_string(c.ln[3]) + "." + std::to_string(c.ln[4]);
    Result value = get(3, c.ln, 2);
    Result scaler = get(3, c.ln, 3);
    EXPECT_EQ(value.code, 0) << name;
    EXPECT_EQ(value.value.tag, c.tag) << name;
    EXPECT_EQ(scaler.value, Value::structure({Value::integer(c.scaler), Value::enumerated(c.unit)})) << name;
  }
  // A scaler the test makes unreadable.
  dlms::refuseScaler(server->state(), obis(1, 0, 1, 8, 2, 255));
  EXPECT_EQ(get(3, obis(1, 0, 1, 8, 2, 255), 3).code, dlms::kObjectUnavailable);
  EXPECT_EQ(get(3, obis(1, 0, 1, 8, 2, 255), 2).code, 0);
  // Registers are not reset from outside.
  ASSERT_EQ(associate(48), 0);
  // Method 1 (reset) of an energy register is denied even to client 48.
  EXPECT_EQ(action(3, obis(1, 0, 1, 8, 0, 255), 1, Value::integer(0)).code, dlms::kReadWriteDenied);
}

// Fixes the load and advances time, then checks energy by quantity and tariff, instant powers, and
// export.
TEST_F(SpodesRegisters, EnergyFollowsTheLoadAndTheTariff) {
  ASSERT_EQ(associate(48), 0);
  // raw reads attribute 2 of 1.0.c.8.t: c picks the quantity, t the tariff, with 0 as the total.
  auto raw = [&](uint8_t c, uint8_t t) { return get(3, obis(1, 0, c, 8, t, 255), 2).value.u; };
  // Tariff registers add up to the total (each rounds down on its own).
  uint64_t sum = 0;
  // Each tariff register rounds down on its own, so the four together lie between total − 4 and
  // total.
  for (uint8_t t = 1; t <= 4; ++t) sum += raw(1, t);
  EXPECT_LE(sum, raw(1, 0));
  EXPECT_GE(sum + 4, raw(1, 0));

  // A constant 3 kW / 900 var for an hour in tariff 1 (10:00 to 17:00 on a working day).
  meter().fixLoad(now, 3000, 900);
  const uint64_t a0 = raw(1, 0), a1 = raw(1, 1), r0 = raw(3, 0), x0 = raw(2, 0), t3 = raw(1, 3);
  wait(3'600'000);
  // 3000 W for one hour is 3000 Wh; at scaler -1 that is 30000 raw units. It all falls in tariff
  // 1, and tariffs 3 and export (2.8.0) stay put.
  EXPECT_EQ(raw(1, 0) - a0, 30000u);  // 3000 Wh in 0.1 Wh
  EXPECT_EQ(raw(1, 1) - a1, 30000u);
  // 900 var for an hour at scaler 0 is 900.
  EXPECT_EQ(raw(3, 0) - r0, 900u);
  EXPECT_EQ(raw(2, 0), x0);
  EXPECT_EQ(raw(1, 3), t3);
  EXPECT_EQ(get(3, obis(1, 0, 1, 7, 0, 255), 2).value, Value::doubleLong(30000));
  // 40 % of 3000 W is 1200 W, which is 12000 at scaler -1.
  EXPECT_EQ(get(3, obis(1, 0, 21, 7, 0, 255), 2).value, Value::doubleLong(12000)) << "phase 1 carries 40 %";
  // sqrt(3000² + 900²) ≈ 3132.1 VA, which is 31321 at scaler -1.
  EXPECT_EQ(get(3, obis(1, 0, 9, 7, 0, 255), 2).value, Value::doubleLongUnsigned(31321));  // sqrt(3000² + 900²)
  // 17:00 starts the evening peak (tariff 3).
  wait(5 * 3'600'000);
  EXPECT_EQ(get(1, obis(0, 0, 96, 14, 0, 255), 2).value, Value::unsigned8(3));
  EXPECT_EQ(raw(1, 3) - t3, 30000u) << "17:00 to 18:00 in tariff 3";
  // Six hours in all at 30000 per hour.
  EXPECT_EQ(raw(1, 0) - a0, 6 * 30000u);

  // Export: a negative active power counts into A- and shows as a negative register.
  meter().fixLoad(now, -1500, -300);
  const uint64_t x1 = raw(2, 0), rx = raw(4, 0), a2 = raw(1, 0);
  wait(1'800'000);
  // 1500 W for half an hour is 750 Wh, 7500 raw units; 300 var for half an hour gives 150.
  EXPECT_EQ(raw(2, 0) - x1, 7500u);
  EXPECT_EQ(raw(4, 0) - rx, 150u);
  EXPECT_EQ(raw(1, 0), a2);
  EXPECT_EQ(get(3, obis(1, 0, 1, 7, 0, 255), 2).value, Value::doubleLong(-15000));
  // Power factor at scaler -3: -1500 / sqrt(1500² + 300²) ≈ -0.98058, which reads as -981.
  EXPECT_EQ(get(3, obis(1, 0, 13, 7, 0, 255), 2).value, Value::long16(-981));
}

// Checks that phase powers sum to the total, and that phase current matches apparent power over
// voltage. It then checks that a captured instant row and its scaler profile match the registers.
TEST_F(SpodesRegisters, InstantValuesAgreeWithEachOtherAndTheProfile) {
  ASSERT_EQ(associate(16), 0);
  auto value = [&](const dlms::Obis& ln) { return get(3, ln, 2).value; };
  // .i is the signed reading of the double-long value.
  const int64_t p = value(obis(1, 0, 1, 7, 0, 255)).i;
  EXPECT_EQ(value(obis(1, 0, 21, 7, 0, 255)).i + value(obis(1, 0, 41, 7, 0, 255)).i + value(obis(1, 0, 61, 7, 0, 255)).i, p);
  // Offsets 0, 20 and 40 step groups C 32, 29 and 31 to the three phases.
  for (uint8_t base : {0, 20, 40}) {
    // The divisors apply the scalers: voltage -2, apparent power -1 (as the divisor shows),
    // current -3.
    const double u = value(obis(1, 0, 32 + base, 7, 0, 255)).u / 100.0;
    const double s = value(obis(1, 0, 29 + base, 7, 0, 255)).u / 10.0;
    const double i = value(obis(1, 0, 31 + base, 7, 0, 255)).u / 1000.0;
    EXPECT_NEAR(u, 230, 3.01);
    EXPECT_NEAR(i, s / u, 0.002) << "phase current = apparent power / voltage";
  }
  // The instant-values profile: capture, then one row equal to the registers read at that time.
  ASSERT_EQ(action(7, kInstant, 2, Value::integer(0)).code, 0);
  Result row = get(7, kInstant, 2);
  ASSERT_EQ(row.value.items.size(), 1u);
  Result columns = get(7, kInstant, 3);
  // Attribute 3 lists one capture object per cell of the row.
  ASSERT_EQ(columns.value.items.size(), row.value.items[0].items.size());
  // The first cell is the capture time, equal to local() because no time passes between capture
  // and read.
  EXPECT_EQ(secondsOf(row.value.items[0].items[0]), local());
  // Column 0 is the clock. Each later column's logical name is copied from field 1 of its capture
  // object and read again as a register, which must equal the captured cell.
  for (size_t c = 1; c < columns.value.items.size(); ++c) {
    const Value& column = columns.value.items[c];
    dlms::Obis ln;
    std::copy(column.items[1].bytes.begin(), column.items[1].bytes.end(), ln.begin());
    EXPECT_EQ(row.value.items[0].items[c], value(ln)) << c;
  }
  // Its scaler profile: one {scaler, unit} per register column, by the registers' attribute 3.
  Result scalers = get(7, obis(1, 0, 94, 7, 3, 255), 2);
  Result scalerColumns = get(7, obis(1, 0, 94, 7, 3, 255), 3);
  ASSERT_EQ(scalers.value.items.size(), 1u);
  ASSERT_EQ(scalerColumns.value.items.size(), columns.value.items.size() - 1);
  for (size_t c = 0; c < scalerColumns.value.items.size(); ++c) {
    EXPECT_EQ(scalerColumns.value.items[c].items[1], columns.value.items[c + 1].items[1]);
    EXPECT_EQ(scalerColumns.value.items[c].items[2], Value::integer(3));
    dlms::Obis ln;
    std::copy(columns.value.items[c + 1].items[1].bytes.begin(), columns.value.items[c + 1].items[1].bytes.end(),
              ln.begin());
    EXPECT_EQ(scalers.value.items[0].items[c], get(3, ln, 3).value);
  }
}

using SpodesProfiles = SpodesFixture;

// Relates the filled profiles to each other and to the registers: load against daily and
// registers, monthly against daily, hourly and average profiles, and maximum demand.
TEST_F(SpodesProfiles, RowsMatchTheRegisters) {
  ASSERT_EQ(associate(48), 0);
  Result all = get(7, kLoad, 2);
  ASSERT_EQ(all.code, 0);
  // 8760 half-hour rows; the oldest lies 8759 × 1800 s before the newest at kStart.
  ASSERT_EQ(all.value.items.size(), 8760u);
  const Value& newest = all.value.items.back();
  EXPECT_EQ(secondsOf(newest.items[0]), kStart);
  EXPECT_EQ(secondsOf(all.value.items.front().items[0]), kStart - 8759 * 1800);
  // Today's daily row plus today's load rows is the register now, for each quantity.
  Result today = get(7, kDay, 2, rangeAccess(kStart - 12 * 3600, kStart));
  ASSERT_EQ(today.value.items.size(), 1u);
  // q 0..3 are quantities in groups C 1..4. In the daily row each quantity takes 5 cells, so 1 +
  // 5·q is the first cell of quantity q, which is compared as its total.
  for (int q = 0; q < 4; ++q) {
    uint64_t total = today.value.items[0].items[1 + 5 * q].u;
    // The last 24 half-hour rows cover midnight to noon; adding them to the midnight snapshot
    // gives the register's current value.
    for (size_t r = all.value.items.size() - 24; r < all.value.items.size(); ++r) total += all.value.items[r].items[1 + q].u;
    EXPECT_EQ(total, get(3, obis(1, 0, static_cast<uint8_t>(q + 1), 8, 0, 255), 2).value.u) << q;
    // The newest load row's cells equal the 1.0.c.29.0 registers.
    EXPECT_EQ(newest.items[1 + q], get(3, obis(1, 0, static_cast<uint8_t>(q + 1), 29, 0, 255), 2).value) << q;
  }
  // The monthly row of January equals the daily row of January 1st.
  Result month = get(7, kMonth, 2, rangeAccess(dlms::civilToSeconds(2026, 1, 1, 0, 0, 0), kStart));
  Result first = get(7, kDay, 2, rangeAccess(dlms::civilToSeconds(2026, 1, 1, 0, 0, 0), dlms::civilToSeconds(2026, 1, 1, 0, 0, 0)));
  // The monthly row captured at the first of the month equals the daily row of that day; attribute
  // 7 counts 13 monthly entries.
  ASSERT_EQ(month.value.items.size(), 1u);
  ASSERT_EQ(first.value.items.size(), 1u);
  EXPECT_EQ(month.value.items[0], first.value.items[0]);
  EXPECT_EQ(get(7, kMonth, 7).value, Value::doubleLongUnsigned(13));
  // Load profile 1 holds hourly sums of the same columns; load profile 2 the averages.
  Result hourly = get(7, obis(1, 0, 99, 2, 0, 255), 2, entryAccess(4380, 0));
  ASSERT_EQ(hourly.value.items.size(), 1u);
  EXPECT_EQ(hourly.value.items[0].items[1].u,
            newest.items[1].u + all.value.items[all.value.items.size() - 2].items[1].u);
  Result averages = get(7, obis(1, 0, 99, 3, 0, 255), 2, entryAccess(0, 0));
  ASSERT_FALSE(averages.value.items.empty());
  // The last row of the averages profile equals register 32.27.0 and lies within 300 of 23000.
  EXPECT_EQ(averages.value.items.back().items[1], get(3, obis(1, 0, 32, 27, 0, 255), 2).value);
  EXPECT_NEAR(static_cast<double>(averages.value.items.back().items[1].u), 23000, 300);

  // Maximum demand of the month: the highest half-hour of A+ since January 1st, at its end.
  uint64_t highest = 0;
  int64_t at = 0;
  for (const Value& row : all.value.items) {
    if (secondsOf(row.items[0]) > dlms::civilToSeconds(2026, 1, 1, 0, 0, 0) && row.items[1].u > highest) {
      highest = row.items[1].u, at = secondsOf(row.items[0]);
    }
  }
  EXPECT_NEAR(static_cast<double>(get(4, obis(1, 0, 1, 6, 0, 255), 2).value.u), highest / 5.0, 1.0);
  // Attribute 5 of the demand register is the stamp of that row.
  EXPECT_EQ(secondsOf(get(4, obis(1, 0, 1, 6, 0, 255), 5).value), at);
}

// Reads by range and by entry, then lets time pass and checks the rows that appear and the oldest
// rows that go.
TEST_F(SpodesProfiles, SelectiveAccessAndNewRows) {
  ASSERT_EQ(associate(32), 0);
  auto times = [](const Result& r) {
    std::vector<int64_t> out;
    for (const Value& row : r.value.items) out.push_back(secondsOf(row.items[0]));
    return out;
  };
  // By range, both bounds inclusive; an open start; an open end.
  EXPECT_EQ(times(get(7, kLoad, 2, rangeAccess(kStart - 3600, kStart - 1800))),
            (std::vector<int64_t>{kStart - 3600, kStart - 1800}));
  // -1 opens the start: up to the second-oldest row gives two rows.
  EXPECT_EQ(get(7, kLoad, 2, rangeAccess(-1, kStart - 8758 * 1800)).value.items.size(), 2u);
  // From one second after the previous row to an open end gives only kStart's row; after kStart
  // there is none.
  EXPECT_EQ(get(7, kLoad, 2, rangeAccess(kStart - 1799, -1)).value.items.size(), 1u);
  EXPECT_TRUE(get(7, kLoad, 2, rangeAccess(kStart + 1, -1)).value.items.empty());
  // By entry: the first two rows, and the newest one with the first two columns only.
  EXPECT_EQ(times(get(7, kLoad, 2, entryAccess(1, 2))), (std::vector<int64_t>{kStart - 8759 * 1800, kStart - 8758 * 1800}));
  Result newest = get(7, kLoad, 2, entryAccess(8760, 0, 1, 2));
  ASSERT_EQ(newest.value.items.size(), 1u);
  EXPECT_EQ(newest.value.items[0].items.size(), 2u);

  // Time passes: rows appear on the period, the oldest go.
  wait(2 * 3'600'000 + 5'000);
  EXPECT_EQ(times(get(7, kLoad, 2, rangeAccess(kStart + 1, -1))),
            (std::vector<int64_t>{kStart + 1800, kStart + 3600, kStart + 5400, kStart + 7200}));
  EXPECT_EQ(get(7, kLoad, 7).value, Value::doubleLongUnsigned(8760));
  EXPECT_EQ(get(7, kLoad, 8).value, Value::doubleLongUnsigned(8760));
  // Midnight brings a daily row.
  const uint32_t days = static_cast<uint32_t>(get(7, kDay, 7).value.u);
  wait(10 * 3'600'000);
  EXPECT_EQ(get(7, kDay, 7).value.u, days == 366 ? 366u : days + 1);
  EXPECT_EQ(times(get(7, kDay, 2, entryAccess(366, 0))), (std::vector<int64_t>{dlms::civilToSeconds(2026, 1, 16, 0, 0, 0)}));
}

// Checks capture periods and their period objects, a load-profile reset at a shorter period, and
// moving the billing day with its monthly row and demand reset.
TEST_F(SpodesProfiles, CapturePeriodsResetAndBillingDay) {
  ASSERT_EQ(associate(48), 0);
  // Period object 0.8.4 and attribute 4 of the load profile show the same period; writing one
  // changes the other.
  const dlms::Obis period = obis(1, 0, 0, 8, 4, 255);
  EXPECT_EQ(get(1, period, 2).value, Value::doubleLongUnsigned(1800));
  EXPECT_EQ(get(7, kLoad, 4).value, Value::doubleLongUnsigned(1800));
  EXPECT_EQ(get(7, kDay, 4).value, Value::doubleLongUnsigned(86400));
  EXPECT_EQ(get(7, kMonth, 4).value, Value::doubleLongUnsigned(0));
  EXPECT_EQ(set(1, period, 2, Value::doubleLongUnsigned(900)), 0);
  EXPECT_EQ(get(7, kLoad, 4).value, Value::doubleLongUnsigned(900));
  // 1000 s is refused and a long-unsigned 900 does not match the type.
  EXPECT_EQ(set(1, period, 2, Value::doubleLongUnsigned(1000)), dlms::kOtherReason);
  EXPECT_EQ(set(1, period, 2, Value::longUnsigned(900)), dlms::kTypeUnmatched);
  // Load profile 2 through its period object, and through its own attribute 4.
  EXPECT_EQ(set(1, obis(1, 0, 0, 8, 5, 255), 2, Value::doubleLongUnsigned(600)), 0);
  EXPECT_EQ(get(7, obis(1, 0, 99, 3, 0, 255), 4).value, Value::doubleLongUnsigned(600));
  EXPECT_EQ(set(7, obis(1, 0, 99, 3, 0, 255), 4, Value::doubleLongUnsigned(300)), 0);
  EXPECT_EQ(get(1, obis(1, 0, 0, 8, 5, 255), 2).value, Value::doubleLongUnsigned(300));
  EXPECT_EQ(set(7, kDay, 4, Value::doubleLongUnsigned(3600)), dlms::kReadWriteDenied);

  // Reset empties the profile; rows come again at the new 15-minute period.
  EXPECT_EQ(action(7, kLoad, 1, Value::integer(0)).code, 0);
  EXPECT_EQ(get(7, kLoad, 7).value, Value::doubleLongUnsigned(0));
  EXPECT_TRUE(get(7, kLoad, 2).value.items.empty());
  // After 30 min at the new 900 s period there are two rows, the second at kStart + 1800.
  wait(1'800'000);
  Result rows = get(7, kLoad, 2);
  ASSERT_EQ(rows.value.items.size(), 2u);
  EXPECT_EQ(secondsOf(rows.value.items[1].items[0]), kStart + 1800);

  // Billing day: the monthly row and the demand reset follow attribute 4 of the schedule.
  const dlms::Obis billing = obis(0, 0, 15, 0, 0, 255);
  // The schedule holds one entry; field 1 is its date, day 1 of any month.
  Result schedule = get(22, billing, 4);
  ASSERT_EQ(schedule.value.items.size(), 1u);
  EXPECT_EQ(schedule.value.items[0].items[1].bytes, (Bytes{0xFF, 0xFF, 0xFF, 1, 0xFF}));
  const Value day16 = Value::array({Value::structure(
      {Value::octetString({0, 0, 0, 0}), Value::octetString({0xFF, 0xFF, 0xFF, 16, 0xFF})})});
  // Moving it to day 16 is accepted; day 40 is refused.
  EXPECT_EQ(set(22, billing, 4, day16), 0);
  EXPECT_EQ(set(22, billing, 4, Value::array({Value::structure({Value::octetString({0, 0, 0, 0}),
                                                                Value::octetString({0xFF, 0xFF, 0xFF, 40, 0xFF})})})),
            dlms::kOtherReason);
  EXPECT_GT(get(4, obis(1, 0, 1, 6, 0, 255), 2).value.u, 0u);
  const uint64_t months = get(7, kMonth, 7).value.u;
  // Noon plus 12 h is the next midnight. A monthly row is stamped there, and the demand register
  // restarts.
  wait(12 * 3'600'000);  // past midnight of the 16th
  EXPECT_EQ(get(7, kMonth, 7).value.u, months + 1);
  EXPECT_EQ(secondsOf(get(7, kMonth, 2, entryAccess(static_cast<uint32_t>(months + 1), 0)).value.items[0].items[0]),
            dlms::civilToSeconds(2026, 1, 16, 0, 0, 0));
  EXPECT_EQ(secondsOf(get(4, obis(1, 0, 1, 6, 0, 255), 5).value), dlms::civilToSeconds(2026, 1, 16, 0, 30, 0))
      << "the demand of the new month starts with its first half-hour";
}

// Reads and writes the HDLC set-up of port 0. It checks that attribute 9 follows the server's
// lower address until written, and that inactivity is stored in ms. It then checks limits and the
// other ports.
TEST_F(SpodesProfiles, CommunicationSetUp) {
  ASSERT_EQ(associate(48), 0);
  const dlms::Obis port0 = obis(0, 0, 22, 0, 0, 255);
  EXPECT_EQ(get(23, port0, 8).value, Value::longUnsigned(120));
  EXPECT_EQ(get(23, port0, 9).value, Value::longUnsigned(17));
  // Attribute 9 mirrors lowerAddress until written; once written, 35 stays. Restoring 17
  // afterwards leaves later reads as before.
  server->state().lowerAddress = 18;  // as kelmora-sim --address sets it
  EXPECT_EQ(get(23, port0, 9).value, Value::longUnsigned(18)) << "follows the line until written";
  EXPECT_EQ(set(23, port0, 9, Value::longUnsigned(35)), 0);
  EXPECT_EQ(get(23, port0, 9).value, Value::longUnsigned(35));
  server->state().lowerAddress = 17;
  // Attribute 5 reports the server's maxInfoTransmit; 4096 is refused.
  EXPECT_EQ(get(23, port0, 5).value, Value::longUnsigned(server->state().maxInfoTransmit));
  EXPECT_EQ(set(23, port0, 8, Value::longUnsigned(327)), 0);
  // 327 s is stored as 327'000 ms.
  EXPECT_EQ(server->state().inactivityMs, 327'000);
  EXPECT_EQ(get(23, port0, 8).value, Value::longUnsigned(327));
  EXPECT_EQ(set(23, port0, 7, Value::longUnsigned(300)), 0);
  EXPECT_EQ(get(23, port0, 7).value, Value::longUnsigned(300));
  EXPECT_EQ(set(23, port0, 2, Value::enumerated(6)), 0);
  EXPECT_EQ(set(23, port0, 3, Value::unsigned8(8)), dlms::kOtherReason);
  EXPECT_EQ(set(23, port0, 5, Value::longUnsigned(4096)), dlms::kOtherReason) << "above the line's buffers";
  // Port 0.1 keeps its own address; port 0.3 does not exist.
  EXPECT_EQ(set(23, obis(0, 1, 22, 0, 0, 255), 9, Value::longUnsigned(99)), 0);
  EXPECT_EQ(get(23, obis(0, 1, 22, 0, 0, 255), 9).value, Value::longUnsigned(99));
  EXPECT_EQ(get(23, obis(0, 3, 22, 0, 0, 255), 9).code, dlms::kObjectUndefined);
  EXPECT_EQ(set(1, obis(0, 2, 129, 0, 0, 255), 2, Value::enumerated(1)), 0);
}

using SpodesAllocation = SpodesFixture;

// Every kind of request, with a day of accounting and captures between two of them, answered
// from the buffers sized at construction.
TEST_F(SpodesAllocation, AnsweringAllocatesNothing) {
  // The inactivity timeout is cleared before the day-long jump below.
  server->state().inactivityMs = 0;
  ASSERT_EQ(associate(48, 512), 0);
  // Builds a normal SET (0xC1) or ACTION (0xC3) request. It has invoke-id byte 0xC1, a big-endian
  // class id, the six name bytes and the index. SET adds 0x00 for no selective access, and ACTION
  // adds a flag for whether parameters follow.
  auto request = [](uint8_t service, uint16_t classId, const dlms::Obis& ln, uint8_t index, const Value* v) {
    Bytes out = {service, 0x01, 0xC1, static_cast<uint8_t>(classId >> 8), static_cast<uint8_t>(classId),
                 ln[0], ln[1], ln[2], ln[3], ln[4], ln[5], index};
    if (service == 0xC1) out.push_back(0x00);
    if (service == 0xC3) out.push_back(v != nullptr ? 0x01 : 0x00);
    if (v != nullptr) out = concat(out, encoded(*v));
    return out;
  };
  const Value zero = Value::integer(0);
  const Value days = Value::array({Value::structure(
      {Value::unsigned8(1), Value::array({Value::structure({Value::octetString({0, 0, 0, 0}),
                                                            Value::octetString({0, 0, 10, 0, 100, 255}),
                                                            Value::longUnsigned(2)})})})});
  const Value block = Value::structure({Value::doubleLongUnsigned(0), Value::octetString(Bytes(256, 0x5A))});
  const Value initiate = Value::structure({Value::octetString({'F', 'W'}), Value::doubleLongUnsigned(512)});
  const Value shown = Value::array({Value::structure({Value::longUnsigned(3), Value::octetString({1, 0, 1, 8, 0, 255}),
                                                      Value::integer(2), Value::longUnsigned(0)})});
  const Value threshold = Value::long64(12345);
  const std::vector<Bytes> apdus = {
      getRequest(7, kLoad, 2, 0xC1, rangeAccess(kStart - 86400, kStart)),
      request(0xC1, 20, obis(0, 0, 13, 0, 0, 255), 9, &days),
      request(0xC3, 20, obis(0, 0, 13, 0, 0, 255), 1, &zero),
      request(0xC3, 70, obis(0, 0, 96, 3, 10, 255), 1, &zero),
      request(0xC3, 70, obis(0, 0, 96, 3, 10, 255), 2, &zero),
      request(0xC3, 18, obis(0, 0, 44, 0, 0, 255), 1, &initiate),
      request(0xC3, 18, obis(0, 0, 44, 0, 0, 255), 2, &block),
      request(0xC1, 7, obis(0, 0, 21, 0, 2, 255), 3, &shown),
      request(0xC1, 71, obis(0, 0, 17, 0, 4, 255), 4, &threshold),
      request(0xC3, 7, kInstant, 2, &zero),
      getRequest(7, kInstant, 2),
      getRequest(7, obis(0, 0, 99, 98, 3, 255), 2, 0xC1, entryAccess(1, 5)),
  };
  // A first round finds the GET-next blocks the profile read takes.
  std::vector<Bytes> round;
  // The first round records each request and any GET-next it needs, so the second round can replay
  // the same byte sequence.
  for (const Bytes& apdu : apdus) {
    round.push_back(apdu);
    Bytes response = link->exchange(apdu);
    ASSERT_GE(response.size(), 4u);
    // While the answer is a GET response with a data block (0xC4 0x02) and byte 3, the last-block
    // flag, is 0, it asks for block n with a GET-next.
    for (uint32_t n = 1; response[0] == 0xC4 && response[1] == 0x02 && response[3] == 0; ++n) {
      Bytes next = {0xC0, 0x02, 0xC1, 0, 0, 0, static_cast<uint8_t>(n)};
      round.push_back(next);
      response = link->exchange(next);
    }
  }
  // The profile read must take more than two extra blocks.
  ASSERT_GT(round.size(), apdus.size() + 2) << "the profile read takes blocks";
  // The same requests as frames, one answer frame each.
  std::vector<Bytes> frames;
  for (size_t i = 0; i < round.size(); ++i) {
    // Each request gets its own I-frame. N(R) goes in bits 5–7 and N(S) in bits 1–3, both advanced
    // by i because each request draws one answer frame. 0x10 is the poll bit.
    const uint8_t control = static_cast<uint8_t>((((link->vr + i) & 7) << 5) | (((link->vs + i) & 7) << 1) | 0x10);
    // The LLC header E6 E6 00 precedes each APDU.
    frames.push_back(link->frame(control, concat({0xE6, 0xE6, 0x00}, round[i])));
  }
  uint8_t buffer[4096];
  size_t answers = 0;
  const uint64_t before = allocationCount();
  for (size_t i = 0; i < frames.size(); ++i) {
    // Before the fourth frame, time jumps a day so accounting and captures run between two
    // requests.
    if (i == 3) now += 86'400'000;  // a day of accounting, profile and daily captures
    server->onReceive(frames[i].data(), frames[i].size(), now);
    // All output the server schedules is drained, with time moved to each due moment.
    for (int64_t due = server->nextOutputAtMs(); due >= 0; due = server->nextOutputAtMs()) {
      now = std::max(now, due);
      answers += server->takeOutput(buffer, sizeof(buffer), now) > 0 ? 1 : 0;
    }
  }
  // Nothing was allocated while every frame was answered; each frame drew at least one answer.
  EXPECT_EQ(allocationCount(), before);
  EXPECT_GE(answers, frames.size());
  // Two entries are in the image block log, and the clock stands exactly one day past kStart.
  EXPECT_EQ(meter().image().blockLog.size(), 2u);
  EXPECT_EQ(local(), kStart + 86400);
}

}  // namespace
}  // namespace kel::sim::test
