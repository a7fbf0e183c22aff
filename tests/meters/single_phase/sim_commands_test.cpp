// Every client command against the single-phase simulator: what the client decodes equals the
// simulated meter's state, and what it writes ends up in that state.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "meters/single_phase/sim_fixture.h"

namespace kel::test::single_phase {
namespace {

using SimCommands = SimClient;

TEST_F(SimCommands, Identity) {
  char serial[9];
  // Nine bytes hold the eight-digit serial plus its terminator.
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadSerial(&client, serial, sizeof serial), KEL_OK);
  char expected[16];
  // The state's serial is zero-padded to eight digits, e.g. 1234 becomes "00001234".
  std::snprintf(expected, sizeof expected, "%08u", state().serial);
  EXPECT_STREQ(serial, expected);

  Kel_DateTime made{};
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadProdDate(&client, &made), KEL_OK);
  // The state keeps a two-digit year, so the expected date adds 2000, e.g. prodYear 19 gives 2019;
  // only Seconds is compared.
  EXPECT_EQ(made.Seconds, dateTime(2000 + state().prodYear, state().prodMonth, state().prodDay).Seconds);

  Kel_Zephran1Phase_FirmwareVersion version{};
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadFirmwareVersion(&client, &version), KEL_OK);
  const uint8_t* f = state().firmware;  // major, minor, build, day, month, year
  // Expected are major and minor as held, a fixed 20 where the build byte f[2] would be, then the
  // date turned round to year, month, day from the state's day, month, year.
  EXPECT_EQ(Bytes(version.Bytes, version.Bytes + 6), (Bytes{f[0], f[1], 20, f[5], f[4], f[3]}));

  Kel_Zephran1Phase_Model model{};
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadModel(&client, &model), KEL_OK);
  EXPECT_STREQ(model.Text, "Зефранец L-15, RS485, реле");
  EXPECT_EQ(model.RelayFlag, 1u);

  uint16_t w = 0;
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadDesignVariant(&client, &w), KEL_OK);
  EXPECT_EQ(w, state().designVariant);
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadFirmwareCRC(&client, &w), KEL_OK);
  EXPECT_EQ(w, state().firmwareCrc);

  uint32_t group = 0;
  // The write is checked twice: once in the simulator state directly, once through the client's
  // own read.
  ASSERT_EQ(Kel_Zephran1Phase_Client_WriteGroupAddress(&client, 0x00ABCDEF), KEL_OK);
  EXPECT_EQ(state().groupAddress, 0x00ABCDEFu);
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadGroupAddress(&client, &group), KEL_OK);
  EXPECT_EQ(group, 0x00ABCDEFu);
}

TEST_F(SimCommands, NewAddressIsTakenByTheMeterOnly) {
  // Only the meter's address changes; the client keeps addressing the old one until its transport
  // address is set by hand.
  ASSERT_EQ(Kel_Zephran1Phase_Client_WriteNewAddress(&client, 0x01020304), KEL_OK);
  EXPECT_EQ(state().address, 0x01020304u);
  EXPECT_EQ(client.Application.Transport.Address, 0x00123456u);
  char serial[9];
  // A request still sent to the old address now ends in KEL_E_BAD_ANSWER instead of a serial.
  EXPECT_EQ(Kel_Zephran1Phase_Client_ReadSerial(&client, serial, sizeof serial), KEL_E_BAD_ANSWER);
  client.Application.Transport.Address = 0x01020304;
  EXPECT_EQ(Kel_Zephran1Phase_Client_ReadSerial(&client, serial, sizeof serial), KEL_OK);
}

TEST_F(SimCommands, ClockReadAndWrite) {
  Kel_DateTime t{};
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadTime(&client, &t), KEL_OK);
  // Compared through Seconds, so the decoded clock must equal the state's clock to the second.
  EXPECT_EQ(t.Seconds, dateTimeOf(state().clock).Seconds);
  Kel_Zephran1Phase_Time record{};
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadDateTime(&client, &record), KEL_OK);
  EXPECT_EQ(record.Hour, state().clock.hour);
  EXPECT_EQ(record.DayOfWeek, sim1::weekday(state().clock));

  // Two seconds before midnight on the last day of February in a non-leap year; the read-back
  // below must still match to the second.
  const Kel_DateTime wanted = dateTime(2027, 2, 28, 23, 59, 58);
  ASSERT_EQ(Kel_Zephran1Phase_Client_WriteTime(&client, &wanted), KEL_OK);
  EXPECT_EQ(dateTimeOf(state().clock).Seconds, wanted.Seconds);
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadTime(&client, &t), KEL_OK);
  EXPECT_EQ(t.Seconds, wanted.Seconds);

  // The recorded times, and the last write (hour first on the wire) in both readings.
  Kel_Zephran1Phase_Time off{}, open{}, written{};
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadLastMeterOffTime(&client, &off), KEL_OK);
  EXPECT_EQ(off.Hour, state().lastPowerOff.hour);
  EXPECT_EQ(off.Second, state().lastPowerOff.second);
  EXPECT_EQ(off.Day, state().lastPowerOff.day);
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadLastCoverOpenTime(&client, &open), KEL_OK);
  EXPECT_EQ(open.Minute, state().lastCoverOpen.minute);
  Kel_Zephran1Phase_Time on{}, closed{};
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadLastMeterOnTime(&client, &on), KEL_OK);
  EXPECT_EQ(on.Minute, state().lastPowerOn.minute);
  // The record keeps only two year digits, hence the modulo 100.
  EXPECT_EQ(on.Year, state().lastPowerOn.year % 100);
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadLastCoverCloseTime(&client, &closed), KEL_OK);
  EXPECT_EQ(closed.Second, state().lastCoverClose.second);
  EXPECT_EQ(closed.Month, state().lastCoverClose.month);
  // The last-write time is checked field by field, its day of week against the simulator's own,
  // and then again below in its Kel_DateTime form from ReadLastConfigTime.
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadLastWriteAccessTime(&client, &written), KEL_OK);
  EXPECT_EQ(written.Hour, state().lastWrite.hour);
  EXPECT_EQ(written.Minute, state().lastWrite.minute);
  EXPECT_EQ(written.Second, state().lastWrite.second);
  EXPECT_EQ(written.Day, state().lastWrite.day);
  EXPECT_EQ(written.DayOfWeek, sim1::weekday(state().lastWrite));
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadLastConfigTime(&client, &t), KEL_OK);
  EXPECT_EQ(t.Seconds, dateTimeOf(state().lastWrite).Seconds);

  uint8_t b = 0;
  ASSERT_EQ(Kel_Zephran1Phase_Client_WriteSummerTimeFlag(&client, 1), KEL_OK);
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadSummerTimeFlag(&client, &b), KEL_OK);
  EXPECT_EQ(b, 1);
  ASSERT_EQ(Kel_Zephran1Phase_Client_WriteTimeCorrection1(&client, 0x13), KEL_OK);
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadTimeCorrection1(&client, &b), KEL_OK);
  EXPECT_EQ(b, 0x13);
  // Set in state directly with three different bytes, so a swapped byte order in the three-byte
  // read would show.
  state().timeCorrection3 = 0x0A0B0C;
  uint32_t u = 0;
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadTimeCorrection3(&client, &u), KEL_OK);
  EXPECT_EQ(u, 0x0A0B0Cu);
}

TEST_F(SimCommands, EnergyRegistersInWattHours) {
  Kel_Zephran1Phase_Energy e{};
  // Command 0x27 is matched against the active registers and 0x85 against the reactive ones.
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadEnergy(&client, 0x27, &e), KEL_OK);
  // The state holds tens of watt-hours and the client reports watt-hours, e.g. a register of 1234
  // reads as 12340.
  for (int t = 0; t < 4; ++t) EXPECT_EQ(e.Energies[t], state().active[t] * 10) << t;
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadEnergy(&client, 0x85, &e), KEL_OK);
  for (int t = 0; t < 4; ++t) EXPECT_EQ(e.Energies[t], state().reactive[t] * 10) << t;
  for (uint8_t m = 0; m < 12; ++m) {
    // For each of the twelve months, 0x32 is matched against the active month values in tariff 0
    // and 0x38 against the reactive ones in tariff 1.
    ASSERT_EQ(Kel_Zephran1Phase_Client_ReadEnergyMonth12(&client, m, 0x32, &e), KEL_OK);
    EXPECT_EQ(e.Energies[0], state().monthActive[m][0] * 10) << int(m);
    ASSERT_EQ(Kel_Zephran1Phase_Client_ReadEnergyMonth12(&client, m, 0x38, &e), KEL_OK);
    EXPECT_EQ(e.Energies[1], state().monthReactive[m][1] * 10) << int(m);
  }
  // Index 15 lies past the twelve months and reads the energy held at the start of the year.
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadEnergyMonth12(&client, 15, 0x32, &e), KEL_OK);
  EXPECT_EQ(e.Energies[0], state().yearStartActive[0] * 10);

  // A meter without reactive energy stays silent: the read repeats once and reports the length error.
  state().extended = false;
  // Clearing the request log first lets countCommand see only the requests of this one read.
  meter->clearRequests();
  EXPECT_EQ(Kel_Zephran1Phase_Client_ReadEnergy(&client, 0x85, &e), KEL_E_BAD_ANSWER);
  // Two requests carrying 0x85: the first and its single repeat.
  EXPECT_EQ(countCommand(0x85), 2u);
}

TEST_F(SimCommands, SnapshotsWithTheirOwnChecks) {
  const sim1::MeterClock now = state().clock;
  const sim1::MeterClock past = sim1::fromSeconds(sim1::toSeconds(now) - 20 * 86400);
  const sim1::Snapshot* held = sim1::findDaySnapshot(state(), past.year, past.month, past.day);
  ASSERT_NE(held, nullptr);
  Kel_Zephran1Phase_EnergySnapshot s{};
  // The day goes out with a two-digit year; the call reports KEL_OK, and Valid tells whether the
  // snapshot passed its check.
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadEnergyDay48(&client, past.year % 100, past.month, past.day, &s), KEL_OK);
  EXPECT_EQ(s.Valid, 1);
  for (int t = 0; t < 4; ++t) EXPECT_EQ(s.Energies[t], held->energy[t] * 10) << t;

  // The damaged snapshot 73 days back, and a day the meter never held.
  const sim1::MeterClock damaged = sim1::fromSeconds(sim1::toSeconds(now) - 73 * 86400);
  // A failed snapshot check still returns KEL_OK; Valid goes to 0 and the energies are zeroed
  // instead of passed on.
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadEnergyDay48(&client, damaged.year % 100, damaged.month, damaged.day, &s), KEL_OK);
  EXPECT_EQ(s.Valid, 0);
  EXPECT_EQ(s.Energies[0], 0u);
  // 1 January 2010, a day the meter holds no snapshot for, also comes back as KEL_OK with Valid 0.
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadEnergyDay48(&client, 10, 1, 1, &s), KEL_OK);
  EXPECT_EQ(s.Valid, 0);

  const sim1::Snapshot* month = sim1::findMonthSnapshot(state(), now.year - 1, 6);
  ASSERT_NE(month, nullptr);
  // June of the previous year; a month snapshot reports day 1 and uses the same tenfold scaling as
  // the day snapshots.
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadEnergyMonth48(&client, (now.year - 1) % 100, 6, &s), KEL_OK);
  EXPECT_EQ(s.Valid, 1);
  EXPECT_EQ(s.Day, 1);
  EXPECT_EQ(s.Energies[1], month->energy[1] * 10);
}

TEST_F(SimCommands, PowerProfileBlocks) {
  const sim1::MeterClock day = sim1::fromSeconds(sim1::toSeconds(state().clock) - 5 * 86400);  // long outage
  const sim1::ProfileDay* held = sim1::findProfileDay(state(), day.year, day.month, day.day);
  ASSERT_NE(held, nullptr);
  // Hour 14 is not a multiple of four, so it checks that a block starts at the hour rounded down,
  // 14 giving 12.
  for (uint8_t hour : {0, 4, 12, 14, 20}) {
    Kel_Zephran1Phase_PowerBlock block{};
    ASSERT_EQ(Kel_Zephran1Phase_Client_ReadPowerUnit48(&client, day.year % 100, day.month, day.day, hour, 0, &block),
              KEL_OK);
    EXPECT_EQ(block.FirstHour, hour / 4 * 4);
    for (int i = 0; i < 8; ++i) {
      // Each block covers eight half-hours, so the index is FirstHour * 2 + i, e.g. FirstHour 12
      // and i 3 give 27.
      const unsigned half = block.FirstHour * 2u + i;
      const bool valid = held->status[half] == sim1::Record::kValid;
      EXPECT_EQ(block.HalfHours[i].Valid, valid ? 1 : 0) << half;
      // Valid half-hours carry the stored raw value times four; the others read as zero with Valid
      // 0.
      EXPECT_EQ(block.HalfHours[i].Value, valid ? held->raw[half] * 4u : 0u) << half;
    }
  }
}

TEST_F(SimCommands, MaximaAndTheirReset) {
  // Each of the three maxima carries two entries, each with its power and the day and minute it
  // was reached.
  for (uint8_t index = 0; index < 3; ++index) {
    Kel_Zephran1Phase_Maximum m{};
    ASSERT_EQ(Kel_Zephran1Phase_Client_ReadMaximum(&client, index, &m), KEL_OK);
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(m.Entries[k].Power, state().maxima[index][k].power);
      EXPECT_EQ(m.Entries[k].Day, state().maxima[index][k].at.day);
      EXPECT_EQ(m.Entries[k].Minute, state().maxima[index][k].at.minute);
    }
  }
  // Resetting index 1, entry 1 must clear that entry alone: entry 0 of the same maximum keeps its
  // nonzero power.
  ASSERT_EQ(Kel_Zephran1Phase_Client_WriteMaximumReset(&client, 1, 1), KEL_OK);
  EXPECT_EQ(state().maxima[1][1].power, 0);
  EXPECT_NE(state().maxima[1][0].power, 0);
}

TEST_F(SimCommands, InstantValuesAndParameters) {
  Kel_Zephran1Phase_UIP uip{};
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadUIP(&client, &uip), KEL_OK);
  EXPECT_EQ(uip.Voltage, state().voltage);
  EXPECT_EQ(uip.Current, state().current);
  EXPECT_EQ(uip.Power, state().power);
  Kel_Zephran1Phase_Parameters p{};
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadParameters(&client, &p), KEL_OK);
  EXPECT_EQ(p.Value0, state().reactivePower);
  EXPECT_EQ(p.Value2b, state().apparentPower);
  // The state keeps the power factor in thousandths and the client gives a double, e.g. 850
  // becomes 0.85.
  EXPECT_NEAR(p.Value2a, state().powerFactor * 0.001, 1e-9);
  EXPECT_EQ(p.RelayState, 1);
  // A negative factor checks that the sign survives, -512 becoming -0.512; with parameter 0
  // unsupported its value reads 0, and a disconnected relay reads as state 2 instead of 1.
  state().powerFactor = -512;
  state().relayConnected = false;
  state().parameter0Supported = false;
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadParameters(&client, &p), KEL_OK);
  EXPECT_EQ(p.Value0, 0u);
  EXPECT_NEAR(p.Value2a, -0.512, 1e-9);
  EXPECT_EQ(p.RelayState, 2);

  Kel_Zephran1Phase_NetParams net{};
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadExtendedNetParams(&client, &net), KEL_OK);
  EXPECT_EQ(net.Frequency, state().frequency);
  // The second value is expected to be one more than the first network byte in state.
  EXPECT_EQ(net.Value2, state().networkBytes[0] + 1);
  uint8_t pair[2] = {};
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadPayloadPower(&client, pair), KEL_OK);
  EXPECT_EQ(pair[1], state().payloadPower[1]);
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadBatteryVoltage(&client, pair), KEL_OK);
  EXPECT_EQ(pair[0], state().batteryVoltage[0]);
  uint32_t first = 0, second = 0;
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadRunningTime(&client, &first, &second), KEL_OK);
  EXPECT_EQ(first, state().runningTime[0]);
  // The lifetime reset must zero the second running-time counter; the flag reset is counted by the
  // simulator, so one call gives 1.
  ASSERT_EQ(Kel_Zephran1Phase_Client_WriteBatteryLifetimeReset(&client), KEL_OK);
  EXPECT_EQ(state().runningTime[1], 0u);
  ASSERT_EQ(Kel_Zephran1Phase_Client_WriteBatteryFlagReset(&client), KEL_OK);
  EXPECT_EQ(state().batteryFlagResets, 1u);
}

TEST_F(SimCommands, LimitsAndRelay) {
  double watts = 0;
  // The limit is held in tens of watts with the remainder dropped: 7255 W is stored as 725 and
  // reads back as 7250 W, not 7260.
  ASSERT_EQ(Kel_Zephran1Phase_Client_WritePowerLimit(&client, 7255.0), KEL_OK);
  EXPECT_EQ(state().powerLimit, 725u);
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadPowerLimit(&client, &watts), KEL_OK);
  EXPECT_EQ(watts, 7250.0);
  uint16_t limit = 0;
  ASSERT_EQ(Kel_Zephran1Phase_Client_WriteEnergyLimit(&client, 4321), KEL_OK);
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadEnergyLimit(&client, &limit), KEL_OK);
  EXPECT_EQ(limit, 4321);
  Kel_Zephran1Phase_PowerLimitMode mode{};
  // The period is stored as a whole number, 45.9 becoming mode 45.
  ASSERT_EQ(Kel_Zephran1Phase_Client_WritePowerLimitPeriod(&client, 45.9), KEL_OK);
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadPowerLimitMode(&client, &mode), KEL_OK);
  EXPECT_EQ(mode.Mode, 45);
  EXPECT_EQ(mode.LowNibble, 10);
  const Kel_Zephran1Phase_PowerLimitMode flags{7, 3, 1, 1};
  // The four fields end up packed in the state's second mode byte as 0xC3.
  ASSERT_EQ(Kel_Zephran1Phase_Client_WritePowerLimitMode(&client, &flags), KEL_OK);
  EXPECT_EQ(state().powerLimitMode[1], 0xC3);

  Kel_Zephran1Phase_TariffEnergyLimit limits{};
  // Only tariffs 0 and 3 are filled; both limit and flag must round-trip through the meter.
  limits.Tariffs[0] = {123456, 0x01};
  limits.Tariffs[3] = {999999, 0x80};
  ASSERT_EQ(Kel_Zephran1Phase_Client_WriteTariffEnergyLimit(&client, &limits), KEL_OK);
  Kel_Zephran1Phase_TariffEnergyLimit back{};
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadTariffEnergyLimit(&client, &back), KEL_OK);
  EXPECT_EQ(back.Tariffs[0].Limit, 123456u);
  EXPECT_EQ(back.Tariffs[3].Flag, 0x80);

  // Disconnecting the load sets the relay control mode to 0xAA.
  ASSERT_EQ(Kel_Zephran1Phase_Client_WriteLoadState(&client, 0), KEL_OK);
  EXPECT_FALSE(state().relayConnected);
  uint8_t relay = 0;
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadRelayControlMode(&client, &relay), KEL_OK);
  EXPECT_EQ(relay, 0xAA);
  // With the load disconnected the limit control keeps it so.
  ASSERT_EQ(Kel_Zephran1Phase_Client_EnablePowerLimit(&client, 1), KEL_OK);
  EXPECT_EQ(state().relayControlMode, 0xAA);
  // Once the load is reconnected, enabling the limit moves the mode to 0x55 and disabling it to
  // 0x00.
  ASSERT_EQ(Kel_Zephran1Phase_Client_WriteLoadState(&client, 1), KEL_OK);
  EXPECT_TRUE(state().relayConnected);
  ASSERT_EQ(Kel_Zephran1Phase_Client_EnablePowerLimit(&client, 1), KEL_OK);
  EXPECT_EQ(state().relayControlMode, 0x55);
  ASSERT_EQ(Kel_Zephran1Phase_Client_EnablePowerLimit(&client, 0), KEL_OK);
  EXPECT_EQ(state().relayControlMode, 0x00);
}

TEST_F(SimCommands, DisplayAndLineSettings) {
  uint8_t b = 0;
  uint8_t pair[2] = {};
  uint8_t delays[4] = {};
  ASSERT_EQ(Kel_Zephran1Phase_Client_WriteDisplayMode(&client, 0x5A), KEL_OK);
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadDisplayMode(&client, &b), KEL_OK);
  EXPECT_EQ(b, 0x5A);
  const uint8_t additional[2] = {0x46, 0x01};
  ASSERT_EQ(Kel_Zephran1Phase_Client_WriteAdditionalDisplayMode(&client, additional), KEL_OK);
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadAdditionalDisplayMode(&client, pair), KEL_OK);
  EXPECT_EQ(Bytes(pair, pair + 2), (Bytes{0x46, 0x01}));
  // The delays include 255, so the highest byte value must come back unchanged.
  const uint8_t wanted[4] = {4, 9, 30, 255};
  ASSERT_EQ(Kel_Zephran1Phase_Client_WriteDisplayDelay(&client, wanted), KEL_OK);
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadDisplayDelay(&client, delays), KEL_OK);
  EXPECT_EQ(Bytes(delays, delays + 4), (Bytes{4, 9, 30, 255}));
  ASSERT_EQ(Kel_Zephran1Phase_Client_WriteLcdUnderBatteryEnable(&client, 1), KEL_OK);
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadLcdUnderBatteryEnable(&client, &b), KEL_OK);
  EXPECT_EQ(b, 1);
  ASSERT_EQ(Kel_Zephran1Phase_Client_WriteDryOutputMode(&client, 3), KEL_OK);
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadDryOutputMode(&client, &b), KEL_OK);
  EXPECT_EQ(b, 3);
  ASSERT_EQ(Kel_Zephran1Phase_Client_WritePlc2InterfaceEnable(&client, 1), KEL_OK);
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadPlc2InterfaceEnable(&client, &b), KEL_OK);
  EXPECT_EQ(b, 1);
  ASSERT_EQ(Kel_Zephran1Phase_Client_WriteTimeoutMultiplier(&client, 7), KEL_OK);
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadTimeoutMultiplier(&client, &b), KEL_OK);
  EXPECT_EQ(b, 7);
  // The baud code is checked in state only, with no read-back.
  ASSERT_EQ(Kel_Zephran1Phase_Client_WriteBaudRate(&client, 3), KEL_OK);
  EXPECT_EQ(state().baudCode, 3);

  // The modem answers only once it has reported: one unanswered exchange, then its values.
  state().modemNotReady = 2;
  uint16_t address = 0;
  // With the counter at 2 the 0x6C command goes out three times before the values come back; a
  // counter of 6 runs past the client's repeats and ends in KEL_E_BAD_ANSWER.
  meter->clearRequests();
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadModemAddressLevel(&client, &address, &b), KEL_OK);
  EXPECT_EQ(address, state().modemAddress);
  EXPECT_EQ(b, state().modemLevel);
  EXPECT_EQ(countCommand(0x6C), 3u);
  state().modemNotReady = 6;
  EXPECT_EQ(Kel_Zephran1Phase_Client_ReadModemAddressLevel(&client, &address, &b), KEL_E_BAD_ANSWER);
}

TEST_F(SimCommands, TariffTablesAndHolidays) {
  uint8_t b = 0;
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadTariffsNumber(&client, &b), KEL_OK);
  EXPECT_EQ(b, state().tariffsNumber);
  // Set to 3 and checked in state, then put back to 1.
  ASSERT_EQ(Kel_Zephran1Phase_Client_WriteTariffsNumber(&client, 3), KEL_OK);
  EXPECT_EQ(state().tariffsNumber, 3);
  ASSERT_EQ(Kel_Zephran1Phase_Client_WriteTariffsNumber(&client, 1), KEL_OK);
  ASSERT_EQ(Kel_Zephran1Phase_Client_WriteActiveTariff(&client, 4), KEL_OK);
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadActiveTariff(&client, &b), KEL_OK);
  EXPECT_EQ(b, 4);

  Kel_Zephran1Phase_TariffTable t{};
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadTariffsTable(&client, 0, 1, &t), KEL_OK);  // January, Monday
  // All sixteen entries of that table are matched to the simulator's table field by field.
  for (int i = 0; i < 16; ++i) {
    const sim1::TariffEntry& e = state().tariffTables[0][1][i];
    EXPECT_EQ(t.Entries[i].Tariff, e.tariff) << i;
    EXPECT_EQ(t.Entries[i].Hour, e.hour) << i;
    EXPECT_EQ(t.Entries[i].Minute, e.minute) << i;
  }
  Kel_Zephran1Phase_TariffTable mine;
  // The table is filled with 0xFF and only two entries are set; written at indices 9 and 7, the
  // untouched entries must reach the state as 0xFF, as entry 2 shows.
  std::memset(&mine, 0xFF, sizeof mine);
  mine.Entries[0] = {2, 0, 0};
  mine.Entries[1] = {3, 6, 45};
  ASSERT_EQ(Kel_Zephran1Phase_Client_WriteTariffsTable(&client, 9, 7, &mine), KEL_OK);
  EXPECT_EQ(state().tariffTables[9][7][1].minute, 45);
  EXPECT_EQ(state().tariffTables[9][7][2].tariff, 0xFF);

  Kel_Zephran1Phase_HolidayTable h{};
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadHolidaysTable(&client, 0, &h), KEL_OK);
  EXPECT_EQ(h.Days[3].Day, state().holidays[0][3].day);
  EXPECT_EQ(h.Days[3].Month, state().holidays[0][3].month);
  // The same for holidays: all 0xFF but 31 December in the first slot, so the second slot in state
  // must read 0xFF.
  std::memset(&h, 0xFF, sizeof h);
  h.Days[0] = {31, 12};
  ASSERT_EQ(Kel_Zephran1Phase_Client_WriteHolidaysTable(&client, 1, &h), KEL_OK);
  EXPECT_EQ(state().holidays[1][0].day, 31);
  EXPECT_EQ(state().holidays[1][1].day, 0xFF);
}

TEST_F(SimCommands, JournalEntries) {
  const sim1::MeterClock when = sim1::fromSeconds(sim1::toSeconds(state().clock) - 3600);
  // One event is pushed into journal 1 an hour before the meter's clock, so entry 0 carries that
  // hour and day.
  sim1::pushEvent(state(), 1, 0, when);
  Kel_Zephran1Phase_Event e{};
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadEvent1(&client, 0, &e), KEL_OK);
  EXPECT_EQ(e.Code, 2u);
  EXPECT_EQ(e.Hour, when.hour);
  EXPECT_EQ(e.Day, when.day);
  uint32_t changed = 0;
  // Its return value goes unchecked; the first check after the push reports a change, and a second
  // with nothing new pushed reports none.
  Kel_Zephran1Phase_Client_IsJournalChange(&client, 1, 0, &changed);
  EXPECT_EQ(changed, 1u);
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadEvent1(&client, 0, &e), KEL_OK);
  Kel_Zephran1Phase_Client_IsJournalChange(&client, 1, 0, &changed);
  EXPECT_EQ(changed, 0u);

  // Journal 2: four entries, below them one whose time the meter could not take, then erased ones.
  const uint32_t journal2[6] = {13, 12, 11, 10, 0, 0};
  // Entries whose time the meter could not take and erased entries still read with KEL_OK, their
  // code 0.
  for (uint8_t i = 0; i < 6; ++i) {
    ASSERT_EQ(Kel_Zephran1Phase_Client_ReadEvent2(&client, i, &e), KEL_OK);
    EXPECT_EQ(e.Code, journal2[i]) << int(i);
  }

  Kel_Zephran1Phase_StatusEvent s{};
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadEvent3(&client, 0, &s), KEL_OK);
  // Journal 3 returns five flag bytes instead of a code.
  EXPECT_EQ(Bytes(s.Flags, s.Flags + 5), (Bytes{0x02, 0, 0, 0, 0x02}));
  // Journal 4 also takes a sub-journal index, and its codes differ between sub-journals, as the
  // two checks show.
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadEvent4(&client, 0, 5, &e), KEL_OK);
  EXPECT_EQ(e.Code, 52u);  // sub-journal 5 start
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadEvent4(&client, 0, 2, &e), KEL_OK);
  EXPECT_EQ(e.Code, 45u);  // sub-journal 2 end
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadEvent5(&client, 0, &e), KEL_OK);
  EXPECT_EQ(e.Code, 26u);
}

}  // namespace
}  // namespace kel::test::single_phase
