// Three-phase meter layer through the uniform meter interface, against the simulated meter: every
// operation under the channel lock, the mapping of each operation onto the meter, and the clock, profile,
// day and month walks.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "kelmora/three_phase_display.h"
#include "kelmora/three_phase_meter.h"
#include "kelmora/three_phase_profile.h"
#include "kelmora/three_phase_tariff.h"
#include "channels/lock_names.h"
#include "meters/three_phase/sim_fixture.h"

namespace {

using kel::test::ClientOnDevice;
using kel::test::ScriptedMeter;
using kel::test::SimMeter;
namespace sim3 = kel::sim::three_phase;

// Lock state of the client's channel as its hooks see it.
int gLockDepth = 0;
int gLocks = 0;
int gUnlocks = 0;
// Installed as the channel's LockHook in SetUp, so it runs each time the channel lock is taken. It
// raises the depth and the count and always returns KEL_OK, so the hook itself never makes a lock
// fail.
uint32_t lockHook(void*) {
  ++gLockDepth;
  ++gLocks;
  return KEL_OK;
}
// The matching UnlockHook. A depth back at zero after an operation, together with gLocks ==
// gUnlocks, shows that every lock taken was released.
uint32_t unlockHook(void*) {
  --gLockDepth;
  ++gUnlocks;
  return KEL_OK;
}

// Sits in front of the simulated meter and notes every request that reaches the wire while the channel
// lock is not held. On request it also lets a second process try to take the device lock while the
// request is in flight.
class LockWitness final : public kel::sim::ByteDevice {
 public:
  // Holds the wrapped device by reference, so that device must outlive the witness; the Meter
  // fixture wraps the fixture's own drop device.
  explicit LockWitness(kel::sim::ByteDevice& inner) : inner_(inner) {}
  // A depth other than exactly 1 counts as outside the lock, so unlocked requests and nested
  // locking are both caught. The probe runs before the bytes are forwarded, so the child tries the
  // lock while the request is in flight and the parent still holds it.
  void onReceive(const uint8_t* data, size_t length, int64_t nowMs) override {
    if (gLockDepth != 1) ++requestsOutsideLock;
    if (probeChannel != nullptr) {
      probeResult = probeFromChild(*probeChannel);
      // The probe is one-shot: clearing the pointer keeps later requests of the same operation
      // from forking again.
      probeChannel = nullptr;
    }
    inner_.onReceive(data, length, nowMs);
  }
  // Output, timing and discard go straight to the wrapped device; only incoming requests are
  // inspected.
  size_t takeOutput(uint8_t* buffer, size_t capacity, int64_t nowMs) override {
    return inner_.takeOutput(buffer, capacity, nowMs);
  }
  int64_t nextOutputAtMs() const override { return inner_.nextOutputAtMs(); }
  void discardOutput() override { inner_.discardOutput(); }

  // Cumulative over a whole test and never reset by the witness, so one stray request anywhere
  // keeps it non-zero.
  int requestsOutsideLock = 0;
  Kel_SerialChannel* probeChannel = nullptr;  // set: probe at the next request
  int probeResult = -1;                       // child's verdict: 0 the lock was held, 1 it was free

 private:
  // A child process attaches to the device's named lock and tries it with a short time-out.
  static int probeFromChild(const Kel_SerialChannel& channel) {
    // After fork the child is a separate process. It opens a fresh empty channel on the parent's
    // lock name, so it contends for the same named lock instead of seeing the parent's in-memory
    // hook state.
    const pid_t child = fork();
    if (child == 0) {
      Kel_SerialChannel other{};
      // Exit code 3 marks a child that could not even open the lock, which keeps it apart from
      // both verdicts.
      if (Kel_SerialChannel_CreateContextEmpty(&other, channel.LockName) != KEL_OK) _exit(3);
      const uint32_t r = Kel_SerialChannel_ThreadLock(&other, 50);
      // If the child does get the lock, it releases it before exiting so the parent's operation is
      // not left blocked.
      if (r == KEL_OK) Kel_SerialChannel_ThreadUnLock(&other);
      // Only KEL_E_TIMEOUT counts as "held" (0); success and any other error both give 1.
      _exit(r == KEL_E_TIMEOUT ? 0 : 1);
    }
    int status = 0;
    // A failed fork, a failed wait or an abnormal exit gives -2, so probeResult reads -1 when no
    // probe ran, -2 when the probe itself failed, and otherwise the child's exit code.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -2;
    return WEXITSTATUS(status);
  }

  kel::sim::ByteDevice& inner_;
};

// Sets only the date, hour and minute of a simulator clock; hour and minute default to midnight.
sim3::MeterClock clockAt(uint16_t y, uint8_t mo, uint8_t d, uint8_t h = 0, uint8_t mi = 0) {
  sim3::MeterClock c;
  c.year = y;
  c.month = mo;
  c.day = d;
  c.hour = h;
  c.minute = mi;
  return c;
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
// void. On failure the zeroed value is returned and the test goes on with the failure recorded.
Kel_DateTime at(uint16_t y, uint8_t mo, uint8_t d, uint8_t h = 0, uint8_t mi = 0, uint8_t s = 0) {
  Kel_DateTime t{};
  EXPECT_EQ(Kel_Utils_CreateDateTime(y, mo, d, h, mi, s, 0, &t), KEL_OK);
  return t;
}

// Fixture for the meter layer on the simulated meter: traffic passes through the lock witness, and
// the channel lock is counted by the global hooks.
class Meter : public SimMeter {
 protected:
  // The witness wraps the fixture's drop device; SetUp attaches the witness in its place so every
  // request is seen.
  Meter() : witness(drop) {}
  void SetUp() override {
    // Attaching comes first, because the client's transport channel is read only after the device
    // is in place.
    attach(witness);
    channel = client.Application.Transport.Channel;
    channel->LockHook = lockHook;
    channel->UnlockHook = unlockHook;
    // The counters are reset after the hooks are installed and before the meter is created, so
    // each test counts only its own locks.
    gLockDepth = gLocks = gUnlocks = 0;
    // Time-out 0; the creation test expects this to show up as KEL_METER_LOCK_TIMEOUT_UNLIMITED in
    // the object's parameters.
    createMeter(0);
    // The meter clock stands still unless a test lets it run.
    state().clockRunning = false;
    // LockWitness-independent setup: PassportOfAnUnknownModelIsComplete overwrites these two bytes
    // to get a model the passport table does not know.
    state().meterType[0] = 0x01;  // a known model
    state().meterType[1] = 0x04;
  }
  void TearDown() override {
    // Skipped when DisposeContext is null, which the dispose test sets so the object is not
    // disposed twice.
    if (table.DisposeContext != nullptr) table.DisposeContext(table.Meter);
    SimMeter::TearDown();
  }
  void createMeter(uint32_t lockTimeout) {
    // Disposes any earlier meter first, so a test can call this again with another lock time-out
    // (LockTimeOutSendsNothing passes 30).
    if (table.DisposeContext != nullptr) table.DisposeContext(table.Meter);
    const Kel_MeterCreateParams params = {&client, lockTimeout, 0};
    ASSERT_EQ(Kel_Zephran3PhaseMeter_CreateContext(&object, &params, &table), KEL_OK);
  }
  // A fixed profile ring of `records` records from `start`.
  void profile(sim3::ProfileState& ring, const sim3::MeterClock& start, uint8_t period, uint32_t records) {
    // After rebuilding the given ring, growth is stopped on both profiles, not only on this one,
    // so no new records appear while a test reads.
    sim3::rebuildProfile(state(), ring, start, period, records);
    state().loadProfile.growing = false;
    state().additionalProfile.growing = false;
  }
  Kel_DateTime meterClock() {
    Kel_DateTime t{};
    // Reads through the client directly rather than through the meter table; ReadTime compares the
    // table's result against this value.
    EXPECT_EQ(Kel_Zephran3Phase_Client_ReadTime(&client, &t), KEL_OK);
    return t;
  }

  LockWitness witness;
  Kel_SerialChannel* channel = nullptr;
  Kel_Zephran3PhaseMeter object{};
  // Total requests the simulator received. Tests compare it before and after a call to show
  // whether the meter was contacted.
  uint64_t meter_requests() const { return meter->totalRequests(); }
  Kel_MeterInterface table{};
};

// The table is checked as an array of pointer-sized words, so a newly added operation left unset
// fails here by its index.
TEST_F(Meter, CreationFillsEveryWordAndRefusesAMissingClient) {
  const void* const* words = reinterpret_cast<const void* const*>(&table);
  for (unsigned i = 0; i < KEL_METER_INTERFACE_WORDS; ++i) EXPECT_NE(words[i], nullptr) << "word " << i;
  EXPECT_EQ(table.Meter, &object);
  EXPECT_EQ(object.Head.Channel, channel) << "operations lock the client's device channel";
  EXPECT_EQ(std::string(object.Head.OwnLockName),
            "zephran_3phase_lock_" + std::to_string(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&object))));
  EXPECT_EQ(object.Head.Params.LockTimeout, KEL_METER_LOCK_TIMEOUT_UNLIMITED);

  Kel_Zephran3PhaseMeter other{};
  Kel_MeterInterface otherTable;
  // The table is pre-filled with 0xA5, so the zero words checked below can only come from the
  // failed creation.
  std::memset(&otherTable, 0xA5, sizeof otherTable);
  const Kel_MeterCreateParams noClient = {nullptr, 0, 0};
  EXPECT_EQ(Kel_Zephran3PhaseMeter_CreateContext(&other, &noClient, &otherTable), KEL_E_INVALID_ARG);
  const void* const* otherWords = reinterpret_cast<const void* const*>(&otherTable);
  for (unsigned i = 0; i < KEL_METER_INTERFACE_WORDS; ++i) EXPECT_EQ(otherWords[i], nullptr);
}

// Every operation of the table, run against the simulated meter: each succeeds, every request it sends
// goes out while the device lock is held, and the lock is released at the end.
TEST_F(Meter, EveryOperationRunsUnderTheDeviceLock) {
  // Both profiles, 20 records of 30 minutes from 12:00, and one journal entry give every read
  // operation something to return.
  profile(state().loadProfile, clockAt(2025, 12, 31, 12), 30, 20);
  profile(state().additionalProfile, clockAt(2025, 12, 31, 12), 30, 20);
  sim3::addJournalEntry(state(), 3, clockAt(2025, 12, 31, 10), nullptr);

  char text[64];
  Kel_DateTime time{};
  Kel_EnergyShared_Passport passport;
  Kel_EnergyShared_ReadInstantsParams request{};
  Kel_EnergyShared_InstantValues instants;
  uint32_t value = 0;
  static Kel_EnergyShared_ProfileRecord records[16];
  uint32_t count = 0, truncated = 0;
  // The range runs from 13:00 on 31 Dec to midnight of 1 Jan; it is used for the load, additional,
  // day and month reads alike.
  Kel_EnergyShared_ReadProfileParams range{at(2025, 12, 31, 13), at(2026, 1, 1)};
  Kel_EnergyShared_ReadEventsParams events{};
  static Kel_EnergyShared_Event eventRecords[16];
  Kel_MeterPowerLimit limit{1, 12.5, 60};
  static Kel_EnergyShared_ScheduleParams schedule;
  static Kel_EnergyShared_LcdValueList lcd;
  Kel_EnergyShared_SettingsValues settings{1, 7, 1};
  const Kel_DateTime newTime = at(2026, 1, 1, 0, 0, 30);

  struct Op {
    const char* name;
    std::function<uint32_t()> run;
  };
  // The opaque meter pointer that every table operation takes first.
  void* m = table.Meter;
  const Op ops[] = {
      {"ReadLogicalDeviceName", [&] { return table.ReadLogicalDeviceName(m, text, sizeof text); }},
      {"ReadSerialNumber", [&] { return table.ReadSerialNumber(m, text, sizeof text); }},
      {"ReadTime", [&] { return table.ReadTime(m, &time); }},
      {"WriteTime", [&] { return table.WriteTime(m, &newTime); }},
      {"ReadPassport", [&] { return table.ReadPassport(m, &passport); }},
      {"ReadInstantValues", [&] { return table.ReadInstantValues(m, &request, &instants); }},
      {"ReadInstantEnergy", [&] { return table.ReadInstantEnergy(m, &request, &instants); }},
      {"ReadEnergyLoadPeriod", [&] { return table.ReadEnergyLoadPeriod(m, &value); }},
      {"ReadEnergyAdditionalProfilePeriod", [&] { return table.ReadEnergyAdditionalProfilePeriod(m, &value); }},
      {"ReadEnergyLoad", [&] { return table.ReadEnergyLoad(m, &range, records, 16, &count, &truncated); }},
      {"ReadEnergyAdditionalProfile",
       [&] { return table.ReadEnergyAdditionalProfile(m, &range, records, 16, &count, &truncated); }},
      {"ReadEnergyDay", [&] { return table.ReadEnergyDay(m, &range, records, 16, &count, &truncated); }},
      {"ReadEnergyMonth", [&] { return table.ReadEnergyMonth(m, &range, records, 16, &count, &truncated); }},
      {"ReadEvents", [&] { return table.ReadEvents(m, &events, eventRecords, 16, &count, &truncated); }},
      {"ReadLoadState", [&] { return table.ReadLoadState(m, &value); }},
      {"WriteLoadState", [&] { return table.WriteLoadState(m, 1); }},
      {"ReadPowerLimit", [&] { return table.ReadPowerLimit(m, &limit); }},
      {"WritePowerLimit", [&] { return table.WritePowerLimit(m, &limit); }},
      {"ReadTariffSchedule", [&] { return table.ReadTariffSchedule(m, &schedule); }},
      {"WriteTariffSchedule", [&] { return table.WriteTariffSchedule(m, &schedule, nullptr); }},
      {"ReadLcdAllValues", [&] { return table.ReadLcdAllValues(m, &lcd); }},
      {"ReadLcdActiveValues", [&] { return table.ReadLcdActiveValues(m, &lcd); }},
      {"WriteLcdActiveValues", [&] { return table.WriteLcdActiveValues(m, &lcd); }},
      {"ReadSettings", [&] { return table.ReadSettings(m, &settings); }},
      {"WriteSettings", [&] { return table.WriteSettings(m, &settings); }},
  };
  // Each operation gets the same four checks: success, no request outside the lock, exactly one
  // lock for the whole call, and the depth back at zero.
  for (const Op& op : ops) {
    const uint64_t before = meter_requests();
    const int locksBefore = gLocks;
    EXPECT_EQ(op.run(), KEL_OK) << op.name;
    // Because the counter is cumulative, the operation named in a failure is the first one to send
    // outside the lock.
    EXPECT_EQ(witness.requestsOutsideLock, 0) << op.name;
    EXPECT_EQ(gLocks - locksBefore, 1) << op.name << " takes the lock once for the whole operation";
    EXPECT_EQ(gLockDepth, 0) << op.name << " releases the lock";
    // The list of every display item needs only the variant flags of the open session.
    if (std::strcmp(op.name, "ReadLcdAllValues") != 0) {
      EXPECT_GT(meter_requests(), before) << op.name << " talks to the meter";
    }
  }
  // Over the whole list, locks and unlocks must balance.
  EXPECT_EQ(gLocks, gUnlocks);
}

TEST_F(Meter, AnotherProcessWaitsWhileAnOperationRuns) {
  // The range starts at 13:00 so the read has records to fetch from the 12:00 ring, and it sends
  // at least one request to trigger the probe.
  profile(state().loadProfile, clockAt(2025, 12, 31, 12), 30, 20);
  // Arms the probe: the first request of the read forks a child that tries the same named lock.
  witness.probeChannel = channel;
  static Kel_EnergyShared_ProfileRecord records[4];
  uint32_t count = 0, truncated = 0;
  const Kel_EnergyShared_ReadProfileParams range{at(2025, 12, 31, 13), at(2026, 1, 1)};
  ASSERT_EQ(table.ReadEnergyLoad(table.Meter, &range, records, 4, &count, &truncated), KEL_OK);
  // Expects exit code 0, meaning the child's attempt timed out because the parent held the lock
  // across the process boundary.
  EXPECT_EQ(witness.probeResult, 0) << "the child found the device lock free during the read";
}

TEST_F(Meter, LockTimeOutSendsNothing) {
  // A finite time-out of 30 replaces the unlimited one, so waiting for a lock held elsewhere ends
  // in KEL_E_TIMEOUT instead of blocking.
  createMeter(30);
  Kel_SerialChannel holder{};
  ASSERT_EQ(Kel_SerialChannel_CreateContextEmpty(&holder, channel->LockName), KEL_OK);
  auto held = std::make_unique<kel::test::LockHeldElsewhere>(&holder);  // another user of the device
  ASSERT_TRUE(held->locked());
  uint32_t state = 0;
  const uint64_t before = meter_requests();
  // Expects KEL_E_TIMEOUT with no new request, and gLocks still zero: the lock hook never runs
  // when the lock is not obtained.
  EXPECT_EQ(table.ReadLoadState(table.Meter, &state), KEL_E_TIMEOUT);
  EXPECT_EQ(meter_requests(), before);
  EXPECT_EQ(gLocks, 0);
  // Once the other holder releases and its channel is deleted, the same call succeeds, so the
  // time-out left nothing behind.
  held.reset();
  Kel_SerialChannel_Delete(&holder);
  EXPECT_EQ(table.ReadLoadState(table.Meter, &state), KEL_OK);
}

TEST_F(Meter, HostStopAndFailuresPassThroughAndReleaseTheLock) {
  uint32_t value = 0;
  // A host stop request surfaces unchanged as KEL_STOP_REQUESTED, and the depth must still return
  // to zero.
  line().requestStop(1);
  EXPECT_EQ(table.ReadLoadState(table.Meter, &value), KEL_STOP_REQUESTED);
  EXPECT_EQ(gLockDepth, 0);
  // A silence of -1 keeps the simulator from answering. The resulting failure code must equal what
  // the client call itself returns, so the meter layer passes it up untranslated.
  faults().silence = -1;
  const uint32_t failed = table.ReadLoadState(table.Meter, &value);
  EXPECT_TRUE(KEL_FAILED(failed));
  uint8_t on = 0, flag = 0;
  EXPECT_EQ(Kel_Zephran3Phase_Client_ReadLoadState(&client, &on, &flag), failed) << "passed up as the client gave it";
  EXPECT_EQ(gLockDepth, 0);
  EXPECT_EQ(gLocks, gUnlocks);
  // Resets the fault so later requests in the fixture get answers again.
  faults().silence = 0;
}

TEST_F(Meter, NullArgumentsAreRefusedBeforeTheLock) {
  void* m = table.Meter;
  static Kel_EnergyShared_ProfileRecord records[2];
  uint32_t count = 0, truncated = 0;
  const Kel_EnergyShared_ReadProfileParams range{};
  Kel_EnergyShared_ReadInstantsParams request{};
  Kel_EnergyShared_InstantValues instants;
  // One more than the tests ever pass; together with the other cases below, each call carries
  // exactly one bad argument.
  request.TypesCount = 69;
  // Fields in order: type, value, count. A count of 2 is refused here, while counts of 1 and 0 are
  // accepted in DisplayListsAndPeriodSetting.
  Kel_EnergyShared_SettingsValues two{1, 5, 2};
  char shortText[4];
  // Every call runs while the array is initialised, before any check, so the zero lock and request
  // counts below cover all ten calls.
  const uint32_t results[] = {
      table.ReadTime(m, nullptr),
      table.ReadSerialNumber(m, nullptr, 10),
      table.ReadLogicalDeviceName(m, shortText, 0),
      table.ReadEnergyLoad(m, &range, records, 0, &count, &truncated),
      table.ReadEnergyDay(m, &range, records, 2, nullptr, &truncated),
      table.ReadEvents(m, nullptr, nullptr, 2, &count, &truncated),
      table.WriteLoadState(m, 0),
      table.ReadInstantValues(m, &request, &instants),
      table.WriteSettings(m, &two),
      table.WritePowerLimit(m, nullptr),
  };
  for (uint32_t r : results) EXPECT_EQ(r, KEL_E_INVALID_ARG);
  EXPECT_EQ(gLocks, 0);
  EXPECT_EQ(meter_requests(), 0u);
}

TEST_F(Meter, IdentityAndPassportComeFromTheMeter) {
  // Each serial byte becomes two decimal digits: 12, 34, 56, 78 gives "12345678".
  const uint8_t serial[4] = {12, 34, 56, 78};
  std::memcpy(state().serial, serial, 4);
  state().manufactureDay = 1;
  state().manufactureMonth = 7;
  state().manufactureYear = 24;
  // Bytes 18 and 19 of the identification come back as the communication version "51.70".
  state().identification[18] = 51;
  state().identification[19] = 70;
  state().transformerRatios[0] = 0x00;
  state().transformerRatios[1] = 0x05;  // second field: bytes 0-1
  state().transformerRatios[2] = 0x00;
  state().transformerRatios[3] = 0x64;  // first field: bytes 2-3

  char text[32];
  ASSERT_EQ(table.ReadLogicalDeviceName(table.Meter, text, sizeof text), KEL_OK);
  // The name is "KEL", then the manufacture month 07 and year 24, then the serial.
  EXPECT_STREQ(text, "KEL072412345678");
  // With capacity 6 there is room for five characters plus the terminator, giving "KEL07".
  ASSERT_EQ(table.ReadLogicalDeviceName(table.Meter, text, 6), KEL_OK);
  EXPECT_STREQ(text, "KEL07") << "cut to the caller's capacity";
  ASSERT_EQ(table.ReadSerialNumber(table.Meter, text, sizeof text), KEL_OK);
  EXPECT_STREQ(text, "12345678");

  Kel_EnergyShared_Passport passport;
  // Filled with 0x5A so that an empty PointData proves the passport is cleared before it is
  // filled.
  std::memset(&passport, 0x5A, sizeof passport);
  ASSERT_EQ(table.ReadPassport(table.Meter, &passport), KEL_OK);
  EXPECT_STREQ(passport.SerialNumber, "12345678");
  // Day 1, month 7, year 24 become 1 July 2024.
  EXPECT_EQ(passport.MeterCreateDate.Seconds, at(2024, 7, 1).Seconds);
  char version[16];
  // The expected version is built from the simulator's own firmware bytes, so the test follows
  // whatever the simulator holds.
  std::snprintf(version, sizeof version, "%d.%d.%d", state().firmware[0], state().firmware[1], state().firmware[2]);
  EXPECT_STREQ(passport.MetrologyVersion, version);
  EXPECT_STREQ(passport.CommunicateVersion, "51.70");
  EXPECT_GT(std::strlen(passport.MeterType), 0u);
  EXPECT_EQ(passport.PointData[0], '\0') << "cleared before filling";
  ASSERT_GE(passport.ParamsCount, 2);
  // Bytes 2-3 (0x0064, 100) give parameter type 1 and bytes 0-1 (5) give type 2; the loop below
  // requires strictly rising types.
  EXPECT_EQ(passport.Params[0].ParamType, 1u);
  EXPECT_EQ(passport.Params[0].ParamValue, 100.0);
  EXPECT_EQ(passport.Params[1].ParamType, 2u);
  EXPECT_EQ(passport.Params[1].ParamValue, 5.0);
  for (uint8_t i = 1; i < passport.ParamsCount; ++i) {
    EXPECT_LT(passport.Params[i - 1].ParamType, passport.Params[i].ParamType);
  }
}

// Every model the table does not know keeps its passport: the type identifier stands in for the number.
TEST_F(Meter, PassportOfAnUnknownModelIsComplete) {
  const uint8_t serial[4] = {12, 34, 56, 78};
  std::memcpy(state().serial, serial, 4);
  // A type pair the model table does not know.
  state().meterType[0] = 0x7A;
  state().meterType[1] = 0x0C;
  Kel_EnergyShared_Passport passport;
  ASSERT_EQ(table.ReadPassport(table.Meter, &passport), KEL_OK);
  EXPECT_STREQ(passport.SerialNumber, "12345678");
  // The type falls back to fixed text followed by the two type bytes in hex, 0x7A0C, so the
  // passport is still complete.
  EXPECT_STREQ(passport.MeterType, "\xD0\x97\xD0\xB5\xD1\x84\xD1\x80\xD0\xB0\xD0\xBD\xD0\xB5\xD1\x86 0x7A0C");
  EXPECT_GT(std::strlen(passport.MetrologyVersion), 0u);
  EXPECT_GE(passport.ParamsCount, 2);
  Kel_Zephran3Phase_Model model{};
  ASSERT_EQ(Kel_Zephran3Phase_ReadModel(&client, &model), KEL_OK);
  // The model read on its own reports family 0 for this unknown type.
  EXPECT_EQ(model.Family, 0u);
}

TEST_F(Meter, ReadTimeAddsTheOneWayDelayInWholeSeconds) {
  // A slow line: the answer arrives 2.4 s after the request, half of it is the one-way delay.
  ASSERT_EQ(Kel_Zephran3Phase_Client_CreateContext(&client, channel, 5, 6, kel::test::kLevel2Password, 100, 50, 5000,
                                                   9600, 0, 8, 1, 0),
            KEL_OK);
  // The simulator clock stands still, so any difference from this reference reading is the added
  // delay alone.
  const Kel_DateTime meterTime = meterClock();
  struct Case {
    uint32_t extraDelayMs;
    int64_t added;
  };
  // Half the extra delay, rounded down to whole seconds, is added: 2400 ms gives 1200 ms, so +1;
  // 4600 ms gives 2300 ms, so +2; no extra delay adds nothing.
  for (const Case c : {Case{0, 0}, Case{2400, 1}, Case{4600, 2}}) {
    faults().extraDelayMs = c.extraDelayMs;
    Kel_DateTime t{};
    ASSERT_EQ(table.ReadTime(table.Meter, &t), KEL_OK);
    EXPECT_EQ(t.Seconds - meterTime.Seconds, c.added) << c.extraDelayMs;
  }
}

TEST_F(Meter, ClockSetBackByAPeriodRestartsTheLoadProfile) {
  // Load profile of 30 minutes; the additional profile, read last, has 60 minutes and shares the
  // client's profile sub-context.
  profile(state().loadProfile, clockAt(2025, 12, 31, 12), 30, 20);
  profile(state().additionalProfile, clockAt(2025, 12, 31, 12), 60, 10);
  uint32_t seconds = 0;
  // Reading the 60-minute period last leaves it in the shared profile sub-context; the checks
  // below show WriteTime still measures against the 30-minute load period.
  ASSERT_EQ(table.ReadEnergyAdditionalProfilePeriod(table.Meter, &seconds), KEL_OK);
  ASSERT_EQ(seconds, 3600u);

  state().clock = clockAt(2026, 1, 1, 0, 0);
  // Both restart bytes are cleared so that any restart the clock write causes shows up.
  state().loadProfile.initBytes[0] = state().loadProfile.initBytes[1] = 0;
  const Kel_DateTime forward = at(2026, 1, 1, 2, 0);
  ASSERT_EQ(table.WriteTime(table.Meter, &forward), KEL_OK);
  EXPECT_EQ(state().clock.hour, 2);
  // Checks that a forward step of two hours does not restart the profile.
  EXPECT_EQ(state().loadProfile.initBytes[0], 0) << "moving the clock forward never restarts the profile";

  // 40 minutes back from 02:00: at least one 30-minute period.
  const Kel_DateTime back = at(2026, 1, 1, 1, 20);
  ASSERT_EQ(table.WriteTime(table.Meter, &back), KEL_OK);
  EXPECT_EQ(state().clock.hour, 1);
  EXPECT_EQ(state().clock.minute, 20);
  // 40 minutes back is at least one 30-minute period, so the simulator records a restart as 30 and
  // 1. With the 60-minute period no restart would have happened.
  EXPECT_EQ(state().loadProfile.initBytes[0], 30);
  EXPECT_EQ(state().loadProfile.initBytes[1], 1);

  // 20 minutes back: less than a period.
  state().loadProfile.initBytes[0] = 0;
  const Kel_DateTime shortBack = at(2026, 1, 1, 1, 0);
  ASSERT_EQ(table.WriteTime(table.Meter, &shortBack), KEL_OK);
  // 20 minutes back is under one period, so no restart is recorded.
  EXPECT_EQ(state().loadProfile.initBytes[0], 0);
}

TEST_F(Meter, InstantValuesListOnlyTheRequestedItems) {
  // With this load word the single load-state item reads 0, while ReadLoadState in
  // LoadSwitchAndPowerLimit returns 2 for the same setting.
  state().loadWord[1] = 0x02;  // load off
  Kel_EnergyShared_ReadInstantsParams request{};
  request.Types[0] = KEL_VT_LCD_LOAD_STATE;
  request.TypesCount = 1;
  Kel_EnergyShared_InstantValues result;
  // The request log is emptied first, so the count below covers only this read.
  meter->clearRequests();
  ASSERT_EQ(table.ReadInstantValues(table.Meter, &request, &result), KEL_OK);
  ASSERT_EQ(result.ValuesCount, 1);
  EXPECT_EQ(result.Values[0].ValueType, KEL_VT_LCD_LOAD_STATE);
  EXPECT_EQ(result.Values[0].Value, 0.0);
  EXPECT_GT(countCode(0x08), 1u) << "the quality groups and the load word are read";

  // Everything: measured values from type 73 on, the state items, in type order.
  state().loadWord[0] = 0x02;  // limit in force
  // The limit is kept in hundredths: 1250 reads back as 12.5.
  state().powerLimit = 1250;   // 12.5 kW
  state().powerLimitPeriod = 30;
  state().errorBytes[3] = 0x05;  // two error numbers
  state().displayPeriods[1] = 9;
  // A type count of 0 asks for everything.
  request.TypesCount = 0;
  ASSERT_EQ(table.ReadInstantValues(table.Meter, &request, &result), KEL_OK);
  // Returns NaN for a type that is absent, so a missing item can be told apart from a value of 0.
  auto find = [&](uint32_t type) {
    for (uint8_t i = 0; i < result.ValuesCount; ++i) {
      if (result.Values[i].ValueType == type) return result.Values[i].Value;
    }
    return std::nan("");
  };
  // Every item is of type 73 or higher, and types never go down through the list.
  for (uint8_t i = 0; i < result.ValuesCount; ++i) {
    EXPECT_GE(result.Values[i].ValueType, 73u);
    if (i > 0) {
      EXPECT_LE(result.Values[i - 1].ValueType, result.Values[i].ValueType);
    }
  }
  EXPECT_EQ(find(KEL_VT_LCD_LOAD_STATE), 0.0);
  EXPECT_EQ(find(KEL_VT_LCD_PA_LIMIT_IMPORT), 12.5);
  EXPECT_EQ(find(KEL_VT_LCD_TA_LIMIT_IMPORT), 30.0);
  EXPECT_EQ(find(KEL_VT_LCD_TDISP), 9.0);
  EXPECT_FALSE(std::isnan(find(KEL_VT_VOLTAGE_PH1)));
  uint8_t errors[48];
  uint16_t errorCount = 0;
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadMeterErrors(&client, errors, 48, &errorCount), KEL_OK);
  ASSERT_GT(errorCount, 0);
  uint32_t word = 0;
  // The expected state word is derived from the meter's own error list, so the item must match
  // that conversion exactly.
  ASSERT_EQ(Kel_Zephran3Phase_Utils_GetMeterState(errors, errorCount, &word), KEL_OK);
  EXPECT_NE(word, 0u);
  EXPECT_EQ(find(KEL_VT_LCD_METER_STATE), static_cast<double>(word));

  // A meter without the limit period leaves that item out.
  state().hasPowerLimitPeriod = false;
  ASSERT_EQ(table.ReadInstantValues(table.Meter, &request, &result), KEL_OK);
  EXPECT_TRUE(std::isnan(find(KEL_VT_LCD_TA_LIMIT_IMPORT)));
  EXPECT_FALSE(std::isnan(find(KEL_VT_LCD_TDISP)));
}

// Each error number maps to one bit or to none. The word is pre-set to 0xFF, so a result of 0
// shows the function overwrites the word rather than ORing into it.
TEST(MeterState, ErrorNumbersSetTheirBits) {
  struct Case {
    uint8_t error;
    uint32_t word;
  };
  const Case cases[] = {{1, 0x40}, {48, 0x40}, {2, 0x20}, {5, 0x20}, {9, 0x20}, {39, 0x20}, {41, 0x20},
                        {42, 0x20}, {3, 0x80}, {4, 0x02},  {6, 0x04}, {7, 0},    {40, 0},    {43, 0}};
  for (const Case& c : cases) {
    uint32_t word = 0xFF;
    ASSERT_EQ(Kel_Zephran3Phase_Utils_GetMeterState(&c.error, 1, &word), KEL_OK);
    EXPECT_EQ(word, c.word) << int(c.error);
  }
  const uint8_t all[] = {1, 2, 3, 4, 6};
  uint32_t word = 0;
  // Errors 1, 2, 3, 4 and 6 combine as 0x40|0x20|0x80|0x02|0x04 = 0xE6.
  ASSERT_EQ(Kel_Zephran3Phase_Utils_GetMeterState(all, 5, &word), KEL_OK);
  EXPECT_EQ(word, 0xE6u);
  // A null error list is refused even with a count of 1.
  EXPECT_EQ(Kel_Zephran3Phase_Utils_GetMeterState(nullptr, 1, &word), KEL_E_INVALID_ARG);
}

TEST_F(Meter, InstantEnergyKeepsTheRequestedRegisters) {
  Kel_EnergyShared_ReadInstantsParams request{};
  // Reactive is requested before active, so the check that active comes first shows the result is
  // sorted by type rather than kept in request order.
  request.Types[0] = KEL_VT_ENERGY_R_IMPORT;
  request.Types[1] = KEL_VT_ENERGY_A_IMPORT;
  request.TypesCount = 2;
  Kel_EnergyShared_InstantValues result;
  ASSERT_EQ(table.ReadInstantEnergy(table.Meter, &request, &result), KEL_OK);
  ASSERT_GT(result.ValuesCount, 1);
  bool sawActive = false;
  for (uint8_t i = 0; i < result.ValuesCount; ++i) {
    const uint32_t type = result.Values[i].ValueType;
    EXPECT_TRUE(type == KEL_VT_ENERGY_A_IMPORT || type == KEL_VT_ENERGY_R_IMPORT) << type;
    sawActive |= type == KEL_VT_ENERGY_A_IMPORT;
    if (i > 0) {
      EXPECT_LE(result.Values[i - 1].ValueType, type);
    }
  }
  EXPECT_TRUE(sawActive);
  EXPECT_EQ(result.Values[0].ValueType, KEL_VT_ENERGY_A_IMPORT) << "sorted by type";
}

TEST_F(Meter, LoadProfileWalkOverARange) {
  // 20 records of 30 minutes from 12:00; the last one is at 21:30.
  profile(state().loadProfile, clockAt(2025, 12, 31, 12), 30, 20);  // 12:00 .. 21:30
  uint32_t seconds = 0;
  ASSERT_EQ(table.ReadEnergyLoadPeriod(table.Meter, &seconds), KEL_OK);
  EXPECT_EQ(seconds, 1800u);

  static Kel_EnergyShared_ProfileRecord records[8];
  uint32_t count = 0, truncated = 0;
  const Kel_EnergyShared_ReadProfileParams range{at(2025, 12, 31, 13), at(2025, 12, 31, 15)};
  ASSERT_EQ(table.ReadEnergyLoad(table.Meter, &range, records, 8, &count, &truncated), KEL_OK);
  // Both ends of the range are inclusive: 13:00 to 15:00 in 1800 s steps gives five records.
  ASSERT_EQ(count, 5u) << "13:00, 13:30, 14:00, 14:30, 15:00";
  EXPECT_EQ(truncated, 0u);
  for (uint32_t i = 0; i < count; ++i) {
    EXPECT_EQ(records[i].DateTime.Seconds, at(2025, 12, 31, 13).Seconds + 1800 * i);
    EXPECT_GT(records[i].ValuesCount, 0);
  }

  // Capacity 3 for the 5 records: the first 3, truncated, success.
  ASSERT_EQ(table.ReadEnergyLoad(table.Meter, &range, records, 3, &count, &truncated), KEL_OK);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(truncated, 1u);
  EXPECT_EQ(records[2].DateTime.Seconds, at(2025, 12, 31, 14).Seconds);
}

TEST_F(Meter, DailyEnergyWithoutTheExtendedReadIsTodayAndYesterday) {
  state().clock = clockAt(2026, 3, 15, 10);
  // Without the dated daily read only today and yesterday exist, so a range reaching back to the
  // 5th still returns just the 14th and the 15th.
  state().variant[5] = 0x00;  // no dated daily energy
  for (uint8_t g = 0; g < 5; ++g) {
    // Index 0 holds today and index 1 yesterday; group 0 is what the records report as the active
    // import total.
    state().dayEnergy[0][g][0] = 5000 + g;
    state().dayEnergy[1][g][0] = 4000 + g;
  }
  static Kel_EnergyShared_ProfileRecord records[12];
  uint32_t count = 0, truncated = 0;
  const Kel_EnergyShared_ReadProfileParams range{at(2026, 3, 5), at(2026, 3, 15, 23)};
  ASSERT_EQ(table.ReadEnergyDay(table.Meter, &range, records, 12, &count, &truncated), KEL_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(records[0].DateTime.Seconds, at(2026, 3, 14).Seconds);
  EXPECT_EQ(records[1].DateTime.Seconds, at(2026, 3, 15).Seconds);
  auto activeTotal = [](const Kel_EnergyShared_ProfileRecord& r) {
    return kel::test::valueOf(r.Values, r.ValuesCount, KEL_VT_ENERGY_A_IMPORT, 0);
  };
  EXPECT_EQ(activeTotal(records[0]), 4000.0);
  EXPECT_EQ(activeTotal(records[1]), 5000.0);
  // The request code the extended read would use is never sent.
  EXPECT_EQ(countCode(0x18), 0u);
}

TEST_F(Meter, DailyEnergyWithTheExtendedReadTakesDatedDays) {
  state().clock = clockAt(2026, 3, 15, 10);
  // This variant bit enables the dated read; the three stored days are the 10th, 11th and 12th,
  // with active totals of 100, 200 and 300.
  state().variant[5] = 0x40;
  for (uint8_t i = 0; i < 3; ++i) {
    sim3::DatedEnergy& d = state().datedDays[i];
    d.used = true;
    d.day = static_cast<uint8_t>(10 + i);
    d.month = 3;
    d.year = 2026;
    for (uint8_t g = 0; g < 5; ++g) d.groups[g][0] = 100u * (i + 1) + g;
  }
  static Kel_EnergyShared_ProfileRecord records[12];
  uint32_t count = 0, truncated = 0;
  // Starting after midnight of the 10th: the walk begins with the 11th.
  const Kel_EnergyShared_ReadProfileParams range{at(2026, 3, 10, 0, 1), at(2026, 3, 12, 12)};
  // Midnight of the 10th lies before the 00:01 start, so the 10th is left out and the walk returns
  // the 11th (200) and the 12th.
  ASSERT_EQ(table.ReadEnergyDay(table.Meter, &range, records, 12, &count, &truncated), KEL_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(records[0].DateTime.Seconds, at(2026, 3, 11).Seconds);
  EXPECT_EQ(records[1].DateTime.Seconds, at(2026, 3, 12).Seconds);
  EXPECT_EQ(kel::test::valueOf(records[0].Values, records[0].ValuesCount, KEL_VT_ENERGY_A_IMPORT, 0), 200.0);

  // With room for one record the 11th comes back alone, with truncated set.
  ASSERT_EQ(table.ReadEnergyDay(table.Meter, &range, records, 1, &count, &truncated), KEL_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(truncated, 1u);
}

TEST_F(Meter, MonthlyEnergyVisitsTheLastTwelveMonthsOldestFirst) {
  state().clock = clockAt(2026, 3, 15, 10);
  // Snapshot index m holds calendar month m+1, so April is 4000 and March is 3000.
  for (uint8_t m = 0; m < 12; ++m) state().monthSnapshot[m][0][0] = 1000u * (m + 1);
  static Kel_EnergyShared_ProfileRecord records[16];
  uint32_t count = 0, truncated = 0;
  // An all-zero range puts no limits, so the 12 months up to the current March are visited, oldest
  // first: April 2025 through March 2026.
  const Kel_EnergyShared_ReadProfileParams open{};
  ASSERT_EQ(table.ReadEnergyMonth(table.Meter, &open, records, 16, &count, &truncated), KEL_OK);
  ASSERT_EQ(count, 12u);
  EXPECT_EQ(truncated, 0u);
  EXPECT_EQ(records[0].DateTime.Seconds, at(2025, 4, 1).Seconds);
  EXPECT_EQ(records[11].DateTime.Seconds, at(2026, 3, 1).Seconds);
  EXPECT_EQ(kel::test::valueOf(records[0].Values, records[0].ValuesCount, KEL_VT_ENERGY_A_IMPORT, 0), 4000.0);
  EXPECT_EQ(kel::test::valueOf(records[11].Values, records[11].ValuesCount, KEL_VT_ENERGY_A_IMPORT, 0), 3000.0);

  // December through February is three months; capacity 2 returns December and January, with
  // truncated set.
  const Kel_EnergyShared_ReadProfileParams range{at(2025, 12, 1), at(2026, 2, 1)};
  ASSERT_EQ(table.ReadEnergyMonth(table.Meter, &range, records, 2, &count, &truncated), KEL_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(truncated, 1u);
  EXPECT_EQ(records[0].DateTime.Seconds, at(2025, 12, 1).Seconds);
}

TEST_F(Meter, EventsOfTheJournalsInTheRange) {
  sim3::MeterClock on = clockAt(2025, 12, 30, 8);
  sim3::MeterClock off = clockAt(2025, 12, 30, 9);
  // The 30 Dec entry has both a start and an end. The 1 Nov entry has no end and lies outside the
  // range, so it adds nothing.
  sim3::addJournalEntry(state(), 1, on, &off);
  sim3::addJournalEntry(state(), 1, clockAt(2025, 11, 1), nullptr);
  static Kel_EnergyShared_Event events[32];
  uint32_t count = 0, truncated = 0;
  Kel_EnergyShared_ReadEventsParams request{};
  request.StartTime = at(2025, 12, 30);
  request.EndTime = at(2025, 12, 30, 23, 59, 59);
  ASSERT_EQ(table.ReadEvents(table.Meter, &request, events, 32, &count, &truncated), KEL_OK);
  // The entry turns into two events with the same journal type, one at 08:00 and one at 09:00, in
  // time order.
  ASSERT_EQ(count, 2u) << "start and end of the one entry inside the range";
  EXPECT_EQ(events[0].Time.Seconds, at(2025, 12, 30, 8).Seconds);
  EXPECT_EQ(events[1].Time.Seconds, at(2025, 12, 30, 9).Seconds);
  EXPECT_NE(events[0].JournalType, 0u);
  EXPECT_EQ(events[0].JournalType, events[1].JournalType);
  EXPECT_NE(events[0].EventType, events[1].EventType) << "switch-off and switch-on events";

  // With capacity 1 only the first event fits, and truncated is set.
  ASSERT_EQ(table.ReadEvents(table.Meter, &request, events, 1, &count, &truncated), KEL_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(truncated, 1u);
}

TEST_F(Meter, LoadSwitchAndPowerLimit) {
  uint32_t load = 0;
  state().loadWord[1] = 0x02;
  // The state read back follows each write: 2, then 1, then 2 again.
  ASSERT_EQ(table.ReadLoadState(table.Meter, &load), KEL_OK);
  EXPECT_EQ(load, 2u);
  ASSERT_EQ(table.WriteLoadState(table.Meter, 1), KEL_OK);
  ASSERT_EQ(table.ReadLoadState(table.Meter, &load), KEL_OK);
  EXPECT_EQ(load, 1u);
  ASSERT_EQ(table.WriteLoadState(table.Meter, 2), KEL_OK);
  ASSERT_EQ(table.ReadLoadState(table.Meter, &load), KEL_OK);
  EXPECT_EQ(load, 2u);

  // No limit in force: the record stays cleared and only the load word is read.
  Kel_MeterPowerLimit limit{7, 1.0, 7};
  state().powerLimit = 999;
  meter->clearRequests();
  ASSERT_EQ(table.ReadPowerLimit(table.Meter, &limit), KEL_OK);
  EXPECT_EQ(limit.Enabled, 0u);
  EXPECT_EQ(limit.Limit, 0.0);
  EXPECT_EQ(limit.Period, 0u);

  // 15.25 is written as 1525 hundredths, and 70000 is cut to 65535.
  const Kel_MeterPowerLimit wanted{1, 15.25, 70000};
  ASSERT_EQ(table.WritePowerLimit(table.Meter, &wanted), KEL_OK);
  EXPECT_TRUE(state().powerLimitEnabled);
  EXPECT_EQ(state().powerLimit, 1525u);
  EXPECT_EQ(state().powerLimitPeriod, 65535) << "the period is capped at 16 bits";
  // The meter reports the limit in force through the flag of its load word, which follows the enable.
  ASSERT_EQ(table.ReadPowerLimit(table.Meter, &limit), KEL_OK);
  EXPECT_EQ(limit.Enabled, 1u);
  EXPECT_DOUBLE_EQ(limit.Limit, 15.25);
  EXPECT_EQ(limit.Period, 65535u);

  const Kel_MeterPowerLimit off{0, 99.0, 5};
  ASSERT_EQ(table.WritePowerLimit(table.Meter, &off), KEL_OK);
  EXPECT_FALSE(state().powerLimitEnabled);
  // Turning the limit off changes only the enable, so the stored 1525 stays.
  EXPECT_EQ(state().powerLimit, 1525u) << "disabling writes nothing else";
  ASSERT_EQ(table.ReadPowerLimit(table.Meter, &limit), KEL_OK);
  EXPECT_EQ(limit.Enabled, 0u) << "a written limit reads back as written";
}

TEST_F(Meter, DisplayListsAndPeriodSetting) {
  // Group B follows this bit; the check at 672 confirms that flipping it changes the group B flag.
  state().variant[1] = 0x10;  // see the session tests: group B flag follows this bit
  Kel_EnergyShared_LcdValueList all;
  ASSERT_EQ(table.ReadLcdAllValues(table.Meter, &all), KEL_OK);
  const uint32_t groupA = client.Application.DisplayGroupA, groupB = client.Application.DisplayGroupB;
  // 42 mapped items, 5 of them need group A and 17 group B.
  EXPECT_EQ(all.ValuesCount, 42u - (groupA ? 0 : 5) - (groupB ? 0 : 17));
  state().variant[1] ^= 0x10;  // the other group B setting
  // Reconnecting makes the application read the variant flags again, which ReadLcdAllValues
  // depends on without sending any request.
  ASSERT_EQ(Kel_Zephran3Phase_Application_Connect(&client.Application, 0, 0), KEL_OK);
  ASSERT_NE(client.Application.DisplayGroupB, groupB);
  Kel_EnergyShared_LcdValueList other;
  ASSERT_EQ(table.ReadLcdAllValues(table.Meter, &other), KEL_OK);
  EXPECT_EQ(groupB ? all.ValuesCount - other.ValuesCount : other.ValuesCount - all.ValuesCount, 17);
  EXPECT_EQ(all.Values[0].ValueType, KEL_VT_ENERGY_A_IMPORT);

  Kel_EnergyShared_LcdValueList wanted{};
  // Active import on tariff 2 and phase-1 voltage on no tariff; the next two checks show which
  // simulator display bytes they set.
  wanted.Values[0] = {KEL_VT_ENERGY_A_IMPORT, 2};
  wanted.Values[1] = {KEL_VT_VOLTAGE_PH1, 0};
  wanted.ValuesCount = 2;
  ASSERT_EQ(table.WriteLcdActiveValues(table.Meter, &wanted), KEL_OK);
  EXPECT_EQ(state().mainDisplay[0], 0x04);
  EXPECT_EQ(state().auxDisplay[1], 0x10);
  Kel_EnergyShared_LcdValueList active;
  ASSERT_EQ(table.ReadLcdActiveValues(table.Meter, &active), KEL_OK);
  ASSERT_EQ(active.ValuesCount, 2);
  EXPECT_EQ(active.Values[0].ValueType, KEL_VT_ENERGY_A_IMPORT);
  EXPECT_EQ(active.Values[0].TariffRate, 2);
  EXPECT_EQ(active.Values[1].ValueType, KEL_VT_VOLTAGE_PH1);

  wanted.Values[0] = {KEL_VT_ENERGY_A_EXPORT, 0};
  // Active export is refused as an invalid argument.
  EXPECT_EQ(table.WriteLcdActiveValues(table.Meter, &wanted), KEL_E_INVALID_ARG);

  // The upper two bits of the first byte are flags; the second byte is the period, read as setting
  // value 10.
  state().displayPeriods[0] = 0xC5;
  state().displayPeriods[1] = 10;
  Kel_EnergyShared_SettingsValues settings{};
  ASSERT_EQ(table.ReadSettings(table.Meter, &settings), KEL_OK);
  EXPECT_EQ(settings.Type, KEL_ZEPHRAN3PHASE_SETTING_DISPLAY_PERIOD);
  EXPECT_EQ(settings.Value, 10.0);
  EXPECT_EQ(settings.ValuesCount, 1);

  struct Case {
    double value;
    uint8_t period;
  };
  // The period is truncated and clamped to one byte: 20.7 gives 20, -3 gives 0, 300 gives 255. The
  // upper flag bits of the first byte are kept each time.
  for (const Case c : {Case{20.7, 20}, Case{-3, 0}, Case{300, 255}}) {
    const Kel_EnergyShared_SettingsValues s{1, c.value, 1};
    ASSERT_EQ(table.WriteSettings(table.Meter, &s), KEL_OK);
    EXPECT_EQ(state().displayPeriods[1], c.period) << c.value;
    EXPECT_EQ(state().displayPeriods[0] & 0xC0, 0xC0) << "the flags stay";
  }
  const Kel_EnergyShared_SettingsValues otherType{2, 5, 1};
  // Only setting type 1 is handled; type 2 is reported as not offered.
  EXPECT_EQ(table.WriteSettings(table.Meter, &otherType), KEL_E_NOT_OFFERED);
  const uint64_t before = meter_requests();
  // A count of 0 succeeds without contacting the meter.
  const Kel_EnergyShared_SettingsValues none{1, 5, 0};
  EXPECT_EQ(table.WriteSettings(table.Meter, &none), KEL_OK);
  EXPECT_EQ(meter_requests(), before);
}

TEST_F(Meter, TariffScheduleRoundTrip) {
  static Kel_EnergyShared_ScheduleParams written;
  std::memset(&written, 0, sizeof written);
  for (uint8_t weekday = 0; weekday < 7; ++weekday) {
    // Each weekday switches to tariff 1 at 00:00, tariff 2 at 07:00 and tariff 1 at 23:00. Shrink
    // runs before the write.
    ASSERT_EQ(Kel_EnergyShared_Schedule_AddValue(1, weekday, 0, 0, 1, &written), KEL_OK);
    ASSERT_EQ(Kel_EnergyShared_Schedule_AddValue(1, weekday, 7, 0, 2, &written), KEL_OK);
    ASSERT_EQ(Kel_EnergyShared_Schedule_AddValue(1, weekday, 23, 0, 1, &written), KEL_OK);
  }
  ASSERT_EQ(Kel_EnergyShared_Schedule_Shrink(&written), KEL_OK);
  ASSERT_EQ(table.WriteTariffSchedule(table.Meter, &written, nullptr), KEL_OK);
  static Kel_EnergyShared_ScheduleParams read;
  ASSERT_EQ(table.ReadTariffSchedule(table.Meter, &read), KEL_OK);
  bool seven = false;
  for (uint8_t i = 0; i < read.DaysCount; ++i) {
    // The read-back schedule may be laid out differently from what was written, so the test only
    // looks for the 07:00 switch to tariff 2.
    seven |= read.Days[i].Hour == 7 && read.Days[i].ScheduleValue == 2;
  }
  EXPECT_TRUE(seven) << "the 07:00 switch to tariff 2 comes back";
}

// The client reports a missing limit period and a refused table write with the framing code, as its
// commands are described; through the meter interface a meter's "no" is reported as such.
TEST_F(Meter, AMissingLimitPeriodIsNotOffered) {
  state().loadWord[0] = 0x02;  // a limit in force
  state().hasPowerLimitPeriod = false;
  Kel_MeterPowerLimit limit{};
  // A limit in force with no limit period is reported as KEL_E_NOT_OFFERED rather than a framing
  // error.
  EXPECT_EQ(table.ReadPowerLimit(table.Meter, &limit), KEL_E_NOT_OFFERED);
}

// A meter that takes parameter writes and answers memory writes (the tariff table) as the test says.
class MeterTableWrites : public ClientOnDevice {
 protected:
  void SetUp() override {
    // The answer is chosen by the first bytes of each request. The lambda captures this, so
    // changing memoryWriteAnswer affects the next write.
    device.respond = [this](const std::vector<uint8_t>& pdu) -> std::vector<uint8_t> {
      if (pdu[0] == 0x08 && pdu.size() >= 2 && pdu[1] == 0x03) return {9, 2, 3};
      if (pdu[0] == 0x08 && pdu.size() >= 2 && pdu[1] == 0x12) return {0x0C, 0x00, 0x00, 0x00, 0x00, 0x00};
      if (pdu[0] == 0x07) return memoryWriteAnswer;
      // Every other request gets a single-byte answer.
      return {0x00};
    };
    attach(device);
    const Kel_MeterCreateParams params = {&client, 0, 0};
    ASSERT_EQ(Kel_Zephran3PhaseMeter_CreateContext(&object, &params, &table), KEL_OK);
    std::memset(&schedule, 0, sizeof schedule);
    for (uint8_t weekday = 0; weekday < 7; ++weekday) {
      ASSERT_EQ(Kel_EnergyShared_Schedule_AddValue(1, weekday, 0, 0, 1, &schedule), KEL_OK);
    }
    ASSERT_EQ(Kel_EnergyShared_Schedule_Shrink(&schedule), KEL_OK);
  }
  void TearDown() override {
    // Called without a null check because SetUp always created the meter.
    table.DisposeContext(table.Meter);
    ClientOnDevice::TearDown();
  }
  ScriptedMeter device;
  // Starts out as an accepted write; the refusal test changes it between calls.
  std::vector<uint8_t> memoryWriteAnswer{0x00};
  Kel_Zephran3PhaseMeter object{};
  Kel_MeterInterface table{};
  Kel_EnergyShared_ScheduleParams schedule{};
};

TEST_F(MeterTableWrites, ARefusedTableWriteIsTheMetersRefusal) {
  // The write is accepted with the default answer.
  ASSERT_EQ(table.WriteTariffSchedule(table.Meter, &schedule, nullptr), KEL_OK);
  // With this answer the client and the meter interface report the same refusal under different
  // codes.
  memoryWriteAnswer = {0x03};
  EXPECT_EQ(Kel_Zephran3Phase_Client_WriteTariffSchedule(&client, nullptr, &schedule), KEL_E_NO_FRAME)
      << "the client keeps the code its command is described with";
  EXPECT_EQ(table.WriteTariffSchedule(table.Meter, &schedule, nullptr), KEL_E_METER_REFUSED);
  // No frame at all (a single byte the frame rules never accept) stays a framing failure.
  memoryWriteAnswer = {0x07};
  // This single byte is not a valid frame, so it stays KEL_E_NO_FRAME instead of becoming a
  // refusal.
  EXPECT_EQ(table.WriteTariffSchedule(table.Meter, &schedule, nullptr), KEL_E_NO_FRAME);
}

TEST_F(Meter, DisposeRemovesTheOwnLockAndRetiresTheObject) {
  // The name is copied before disposal, since the object's own field is no longer reliable
  // afterwards.
  const std::string name = object.Head.OwnLockName;
  ASSERT_EQ(table.DisposeContext(table.Meter), KEL_OK);
  Kel_P_Semaphore lock{};
  // Opening the named lock after disposal must fail, so disposal removed it.
  EXPECT_NE(Kel_P_Semaphore_OpenImp(&lock, name.c_str()), KEL_OK) << "the named lock is gone";
  uint32_t load = 0;
  // A disposed object refuses calls with KEL_E_INVALID_ARG.
  EXPECT_EQ(table.ReadLoadState(table.Meter, &load), KEL_E_INVALID_ARG);
  // Nulling DisposeContext keeps the fixture's TearDown from disposing the object a second time.
  table.DisposeContext = nullptr;
}

}  // namespace
