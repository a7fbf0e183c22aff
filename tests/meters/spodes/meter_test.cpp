// The SPODES meter layer against the simulated meter: the table it fills, every operation through it with
// its conversions (texts cut to the caller's buffer, load state 1/2, the power limit in watts with "no
// limit", the display setting), a tariff schedule written through the interface reading back equal after
// its activation, and disposal.
#include <cstdio>
#include <string>
#include <vector>

#include "kelmora/spodes_calendar.h"
#include "kelmora/spodes_control.h"
#include "kelmora/spodes_journals.h"
#include "kelmora/spodes_meter.h"
#include "request_log.h"
#include "sim_fixture.h"

namespace kel::test::spodes {
namespace {

using simdlms::obis;

class Meter : public SpodesSim {
 protected:
  // Builds the meter object on the started client and fills the interface table; every test calls
  // through that table.
  void SetUp() override {
    start();
    Kel_MeterCreateParams p{&client, 0, 0};
    ASSERT_EQ(Kel_SpodesMeter_CreateContext(&object, &p, &table), KEL_OK);
  }
  void TearDown() override {
    // Checked because DisposeAlsoDisposesTheClient disposes the context itself and then clears
    // this entry, so the context is not disposed twice.
    if (table.DisposeContext != nullptr) table.DisposeContext(table.Meter);
    SpodesSim::TearDown();
  }
  Kel_SpodesMeter object{};
  Kel_MeterInterface table{};
};

TEST_F(Meter, TableAndLock) {
  EXPECT_EQ(table.Meter, &object);
  EXPECT_EQ(table.ReadEnergyAdditionalProfilePeriod, nullptr);
  EXPECT_EQ(table.ReadEnergyAdditionalProfile, nullptr);
  // Views the interface as an array of pointer-sized words. Every word except 9 and 11 must be
  // set.
  const void* const* words = reinterpret_cast<const void* const*>(&table);
  for (uint32_t w = 0; w < KEL_METER_INTERFACE_WORDS; ++w) {
    if (w != 9 && w != 11) EXPECT_NE(words[w], nullptr) << "word " << w;
  }
  char name[KEL_METER_LOCK_NAME_SIZE];
  // The lock name embeds the object's address, cut to unsigned, so two meter objects get different
  // locks.
  std::snprintf(name, sizeof name, "spodes_lock_%u", static_cast<unsigned>(reinterpret_cast<uintptr_t>(&object)));
  EXPECT_STREQ(object.Head.OwnLockName, name);
  EXPECT_EQ(object.Head.Channel, &channel) << "operations lock the client's channel";
  EXPECT_EQ(object.Head.Params.LockTimeout, KEL_METER_LOCK_TIMEOUT_UNLIMITED);

  Kel_SpodesMeter other{};
  Kel_MeterInterface t{};
  t.ReadTime = Kel_SpodesMeter_ReadTime;
  // Without a client, creation fails and also clears the entry set just above.
  Kel_MeterCreateParams none{nullptr, 0, 0};
  EXPECT_EQ(Kel_SpodesMeter_CreateContext(&other, &none, &t), KEL_E_INVALID_ARG);
  EXPECT_EQ(t.ReadTime, nullptr) << "the table is left cleared";
}

TEST_F(Meter, IdentityTimeAndPassport) {
  // An 8-byte buffer holds 7 characters plus the terminator, so the name is expected cut to its
  // first 7 bytes.
  char name[8];
  ASSERT_EQ(table.ReadLogicalDeviceName(table.Meter, name, sizeof name), KEL_OK);
  const simdlms::Value ldn = state(obis(0, 0, 42, 0, 0, 255), 2);
  EXPECT_EQ(std::string(name), std::string(ldn.bytes.begin(), ldn.bytes.begin() + 7)) << "cut to the buffer";
  char serial[32];
  ASSERT_EQ(table.ReadSerialNumber(table.Meter, serial, sizeof serial), KEL_OK);
  EXPECT_STREQ(serial, "0012345678");

  Kel_DateTime t{};
  ASSERT_EQ(table.ReadTime(table.Meter, &t), KEL_OK);
  EXPECT_NEAR(static_cast<double>(t.Seconds), static_cast<double>(meter().localSeconds(nowMs())), 2.0);
  // Within 900 s the clock is shifted, further it is set.
  const size_t shifts = requestsOn(*server, 0xC3, 8), sets = requestsOn(*server, 0xC1, 8);
  // A 600 s step is within the 900 s limit and must be sent as one shift.
  Kel_DateTime target = t;
  target.Seconds += 600;
  ASSERT_EQ(table.WriteTime(table.Meter, &target), KEL_OK);
  EXPECT_EQ(requestsOn(*server, 0xC3, 8) - shifts, 1u);
  EXPECT_NEAR(static_cast<double>(meter().localSeconds(nowMs())), static_cast<double>(target.Seconds), 2.0);
  // Moving another 7200 s exceeds the limit and must be sent as one set of the clock.
  target.Seconds += 7200;
  ASSERT_EQ(table.WriteTime(table.Meter, &target), KEL_OK);
  EXPECT_EQ(requestsOn(*server, 0xC1, 8) - sets, 1u);
  EXPECT_NEAR(static_cast<double>(meter().localSeconds(nowMs())), static_cast<double>(target.Seconds), 2.0);
  // A zero date-time is refused instead of setting the clock.
  const Kel_DateTime empty{};
  EXPECT_EQ(table.WriteTime(table.Meter, &empty), KEL_E_INVALID_ARG);

  Kel_EnergyShared_Passport viaMeter{}, viaClient{};
  ASSERT_EQ(table.ReadPassport(table.Meter, &viaMeter), KEL_OK);
  ASSERT_EQ(Kel_Spodes_Client_ReadPassport(&client, &viaClient), KEL_OK);
  EXPECT_STREQ(viaMeter.SerialNumber, viaClient.SerialNumber);
  EXPECT_STREQ(viaMeter.MeterType, viaClient.MeterType);
  EXPECT_EQ(viaMeter.ParamsCount, viaClient.ParamsCount);
}

TEST_F(Meter, InstantValuesProfilesAndEvents) {
  Kel_EnergyShared_ReadInstantsParams request{};
  Kel_EnergyShared_InstantValues values{};
  ASSERT_EQ(table.ReadInstantValues(table.Meter, &request, &values), KEL_OK);
  EXPECT_GT(values.ValuesCount, 20);
  ASSERT_EQ(table.ReadInstantEnergy(table.Meter, &request, &values), KEL_OK);
  EXPECT_EQ(values.ValuesCount, 20);
  // 69 types is rejected as an invalid request.
  request.TypesCount = 69;
  EXPECT_EQ(table.ReadInstantValues(table.Meter, &request, &values), KEL_E_INVALID_ARG);

  uint32_t period = 0;
  ASSERT_EQ(table.ReadEnergyLoadPeriod(table.Meter, &period), KEL_OK);
  EXPECT_EQ(period, 1800u);

  // Five half-hours in the range, three places in the array.
  const int64_t now = meter().localSeconds(nowMs());
  Kel_EnergyShared_ReadProfileParams range{};
  // Starts 1 s after the half-hour boundary five periods before the current one, so the range
  // holds more records than the array of 3 can take.
  range.StartTime = local(now - now % 1800 - 5 * 1800 + 1);
  range.EndTime = local(now);
  Kel_EnergyShared_ProfileRecord records[3];
  uint32_t written = 9, truncated = 9;
  ASSERT_EQ(table.ReadEnergyLoad(table.Meter, &range, records, 3, &written, &truncated), KEL_OK);
  EXPECT_EQ(written, 3u);
  // The array filled before the range ended, so the result is flagged as truncated.
  EXPECT_EQ(truncated, 1u);
  range.StartTime = local(now - 3 * 86400);
  ASSERT_EQ(table.ReadEnergyDay(table.Meter, &range, records, 3, &written, &truncated), KEL_OK);
  EXPECT_EQ(written, 3u);
  range.StartTime = local(now - 40 * 86400);
  ASSERT_EQ(table.ReadEnergyMonth(table.Meter, &range, records, 3, &written, &truncated), KEL_OK);
  EXPECT_GE(written, 1u);

  std::vector<Kel_EnergyShared_Event> viaMeter(300), viaClient(300);
  Kel_EnergyShared_ReadEventsParams events{};
  uint32_t count = 0, more = 0;
  // Read through the table and then through the client directly; both must give the same count,
  // the same flag and identical event bytes.
  ASSERT_EQ(table.ReadEvents(table.Meter, &events, viaMeter.data(), 300, &written, &truncated), KEL_OK);
  ASSERT_EQ(Kel_Spodes_Client_ReadEvents(&client, &events, viaClient.data(), 300, &count, &more), KEL_OK);
  ASSERT_EQ(written, count);
  EXPECT_EQ(truncated, more);
  for (uint32_t i = 0; i < count; ++i) {
    EXPECT_EQ(std::memcmp(&viaMeter[i], &viaClient[i], sizeof viaMeter[i]), 0) << i;
  }
}

TEST_F(Meter, LoadStateMeansTheSameAsForEveryFamily) {
  uint32_t state = 0;
  // At this layer 1 means connected and 2 disconnected.
  ASSERT_EQ(table.ReadLoadState(table.Meter, &state), KEL_OK);
  EXPECT_EQ(state, 1u);
  ASSERT_EQ(table.WriteLoadState(table.Meter, 2), KEL_OK);
  EXPECT_FALSE(meter().outputConnected());
  ASSERT_EQ(table.ReadLoadState(table.Meter, &state), KEL_OK);
  EXPECT_EQ(state, 2u);
  ASSERT_EQ(table.WriteLoadState(table.Meter, 1), KEL_OK);
  EXPECT_TRUE(meter().outputConnected());
  const size_t actions = requestsOn(*server, 0xC3, 70);
  // 0 is rejected without sending an action, which the unchanged request count confirms.
  EXPECT_EQ(table.WriteLoadState(table.Meter, 0), KEL_E_INVALID_ARG);
  EXPECT_EQ(requestsOn(*server, 0xC3, 70), actions);
}

TEST_F(Meter, PowerLimitInWattsAndNoLimit) {
  Kel_MeterPowerLimit limit{};
  ASSERT_EQ(table.ReadPowerLimit(table.Meter, &limit), KEL_OK);
  EXPECT_EQ(limit.Enabled, 1u);
  EXPECT_DOUBLE_EQ(limit.Limit, 15000.0) << "scaled like the limiter reads";
  EXPECT_EQ(limit.Period, 60u);

  const size_t writes = requestsOn(*server, 0xC1, 71);
  const Kel_MeterPowerLimit off{0, 123.0, 5};
  // Disabling writes only the duration, and the meter's limit state becomes
  // KEL_SPODES_LIMIT_DISABLED. The limit and period given are ignored and read back as 0.
  ASSERT_EQ(table.WritePowerLimit(table.Meter, &off), KEL_OK);
  EXPECT_EQ(requestsOn(*server, 0xC1, 71) - writes, 1u) << "only the duration";
  EXPECT_EQ(state(obis(0, 0, 17, 0, 0, 255), 6).u, KEL_SPODES_LIMIT_DISABLED);
  ASSERT_EQ(table.ReadPowerLimit(table.Meter, &limit), KEL_OK);
  EXPECT_EQ(limit.Enabled, 0u);
  EXPECT_EQ(limit.Limit, 0.0);
  EXPECT_EQ(limit.Period, 0u);

  const Kel_MeterPowerLimit on{1, 9000.0, 30};
  ASSERT_EQ(table.WritePowerLimit(table.Meter, &on), KEL_OK);
  // The meter keeps the limit at ten times the watts written: 9000 W is stored as 90000.0, and
  // reads back as 9000.
  EXPECT_DOUBLE_EQ(state(obis(0, 0, 17, 0, 0, 255), 4).f, 90000.0);
  ASSERT_EQ(table.ReadPowerLimit(table.Meter, &limit), KEL_OK);
  EXPECT_EQ(limit.Enabled, 1u);
  EXPECT_DOUBLE_EQ(limit.Limit, 9000.0);
  EXPECT_EQ(limit.Period, 30u);
}

TEST_F(Meter, ScheduleWrittenThroughTheInterfaceReadsBackAfterActivation) {
  // Zero-initialised, so the memcmp below also compares the unused slots and padding, which must
  // come back equal too.
  Kel_EnergyShared_ScheduleParams before{}, written{}, read{};
  ASSERT_EQ(table.ReadTariffSchedule(table.Meter, &before), KEL_OK);
  written.Seasons[0] = {1, 1, 1};
  written.SeasonsCount = 1;
  written.Weeks[0] = {1, {1, 1, 1, 1, 1, 2, 2}};
  written.WeeksCount = 1;
  const Kel_EnergyShared_ScheduleDay days[] = {{1, 0, 0, 1}, {1, 8, 0, 2}, {2, 0, 0, 3}};
  for (const auto& d : days) written.Days[written.DaysCount++] = d;
  written.SpecialDays[0] = {3, 8, 2};
  written.SpecialDaysCount = 1;
  Kel_MeterScheduleWriteRequest request{};
  // Activation an hour ahead, so the first read must still show the old schedule.
  request.ActivationTime = local(meter().localSeconds(nowMs()) + 3600);
  ASSERT_EQ(table.WriteTariffSchedule(table.Meter, &written, &request), KEL_OK);
  ASSERT_EQ(table.ReadTariffSchedule(table.Meter, &read), KEL_OK);
  EXPECT_EQ(read.DaysCount, before.DaysCount) << "not active before its time";
  // Advances the simulated clock just past the activation time.
  clock.clock().advanceMs(3601 * 1000);
  ASSERT_EQ(table.ReadTariffSchedule(table.Meter, &read), KEL_OK);
  EXPECT_EQ(std::memcmp(&read, &written, sizeof read), 0);
  // Without a request the schedule is active at once.
  written.Days[1].Hour = 9;
  // With a null request the new schedule is active at once; the changed hour of day 1 shows it.
  ASSERT_EQ(table.WriteTariffSchedule(table.Meter, &written, nullptr), KEL_OK);
  ASSERT_EQ(table.ReadTariffSchedule(table.Meter, &read), KEL_OK);
  EXPECT_EQ(read.Days[1].Hour, 9);
}

TEST_F(Meter, DisplayListsAndTheDisplaySetting) {
  Kel_EnergyShared_LcdValueList all{}, shown{};
  ASSERT_EQ(table.ReadLcdAllValues(table.Meter, &all), KEL_OK);
  ASSERT_EQ(table.ReadLcdActiveValues(table.Meter, &shown), KEL_OK);
  EXPECT_GT(all.ValuesCount, shown.ValuesCount);
  shown.ValuesCount = 2;
  ASSERT_EQ(table.WriteLcdActiveValues(table.Meter, &shown), KEL_OK);
  Kel_EnergyShared_LcdValueList back{};
  ASSERT_EQ(table.ReadLcdActiveValues(table.Meter, &back), KEL_OK);
  EXPECT_EQ(back.ValuesCount, 2);
  // 101 values is more than the list may hold.
  shown.ValuesCount = 101;
  EXPECT_EQ(table.WriteLcdActiveValues(table.Meter, &shown), KEL_E_INVALID_ARG);

  // The maker's meter keeps display parameter 1 in attribute 7 of the shown list.
  Kel_EnergyShared_SettingsValues s{};
  ASSERT_EQ(table.ReadSettings(table.Meter, &s), KEL_OK);
  EXPECT_EQ(s.ValuesCount, 1);
  EXPECT_EQ(s.Type, KEL_SPODES_SETTING_DISPLAY);
  EXPECT_EQ(s.Value, 15.0);
  // A fractional value is stored cut to the whole number, 12.
  s.Value = 12.7;
  ASSERT_EQ(table.WriteSettings(table.Meter, &s), KEL_OK);
  EXPECT_EQ(state(obis(0, 0, 21, 0, 2, 255), 7).u, 12u);
  // Type 2 is a setting this meter does not offer.
  s.Type = 2;
  EXPECT_EQ(table.WriteSettings(table.Meter, &s), KEL_E_NOT_OFFERED);
  s.ValuesCount = 2;
  EXPECT_EQ(table.WriteSettings(table.Meter, &s), KEL_E_INVALID_ARG);
  // No values is accepted and returns KEL_OK.
  s.ValuesCount = 0;
  EXPECT_EQ(table.WriteSettings(table.Meter, &s), KEL_OK);
}

TEST_F(Meter, DisposeAlsoDisposesTheClient) {
  // Disposing the meter must also dispose the client, clearing its Created flag. Clearing the
  // entry keeps TearDown from disposing again.
  ASSERT_EQ(table.DisposeContext(table.Meter), KEL_OK);
  table.DisposeContext = nullptr;
  EXPECT_EQ(client.Created, 0u);
  uint32_t state = 0;
  // After disposal the meter object itself refuses operations.
  EXPECT_EQ(Kel_SpodesMeter_ReadLoadState(&object, &state), KEL_E_INVALID_ARG);
}

}  // namespace
}  // namespace kel::test::spodes
