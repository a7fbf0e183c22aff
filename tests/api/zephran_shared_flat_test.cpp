// Three-phase flat functions that return shared records, against the simulated meter through a
// host-callback slot on the virtual clock: the temporary meter layer (lock held, always disposed), the
// pointer checks, truncation, the profile start with its bounded busy wait, and the direct client calls.
#include <gtest/gtest.h>

#include <sys/sem.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api/slot_table.h"
#include "foundation/clock.h"
#include "support/private_lock.h"
#include "in_process_line.h"
#include "kelmora/flat.h"
#include "kelmora/three_phase.h"
#include "kelmora/three_phase_meter.h"
#include "meters/three_phase/sim_fixture.h"
#include "three_phase/meter_sim.h"

namespace {

namespace sim3 = kel::sim::three_phase;
// Every test reaches the meter through this one slot: SetUp builds the callback channel and the
// Zephran driver in it, and TearDown deletes that slot's channel.
constexpr int32_t kSlot = 23;

// These are bumped by the hooks that SetUp installs after ZephranCreate and reset to zero there,
// so they count only the locking done by each test's own flat calls; tests compare them to prove
// one lock per call and a balanced unlock.
int gLocks = 0;
int gUnlocks = 0;
// Always succeeds, so the lock step never makes a flat call fail; it only counts.
uint32_t lockHook(void*) {
  ++gLocks;
  return KEL_OK;
}
uint32_t unlockHook(void*) {
  ++gUnlocks;
  return KEL_OK;
}

// System V semaphore sets whose last change was made by this process (creation included); with
// onlyThisProcess false, every set on the machine.
std::set<int> semaphoreSets(bool onlyThisProcess) {
  // semctl's fourth argument is a union that the caller has to declare itself; these four members
  // cover SETVAL, IPC_STAT/SEM_STAT, GETALL/SETALL and SEM_INFO.
  union Argument {
    int val;
    semid_ds* buf;
    unsigned short* array;
    seminfo* info;
  };
  std::set<int> ids;
  seminfo info{};
  Argument arg{};
  arg.info = &info;
  // On Linux SEM_INFO returns the highest index in use in the kernel's semaphore array, so the
  // loop walks indices 0 through that value inclusive; if the call fails it returns -1 and the set
  // stays empty.
  const int highest = semctl(0, 0, SEM_INFO, arg);
  for (int index = 0; index <= highest; ++index) {
    semid_ds ds{};
    arg.buf = &ds;
    // SEM_STAT takes an array index, not an id, and returns the set's id; unused indices and sets
    // this process may not read give a negative result and are skipped.
    const int id = semctl(index, 0, SEM_STAT, arg);
    if (id < 0) continue;
    // GETPID is asked about semaphore 0 only, so a set counts as this process's when its first
    // semaphore was last operated on from here.
    if (!onlyThisProcess || semctl(id, 0, GETPID) == getpid()) ids.insert(id);
  }
  return ids;
}

std::set<int> semaphoresOfThisProcess() { return semaphoreSets(true); }

// Sets this process created or touched that did not exist before: a lock it left behind. Locks that
// existed already (such as the callback channels' shared one) are left out, whoever used them last.
std::set<int> setsLeftBehind(const std::set<int>& existedBefore) {
  // Works by id alone: an id that appears after the snapshot and was last touched by this process
  // counts as left behind.
  std::set<int> left;
  for (int id : semaphoresOfThisProcess()) {
    if (existedBefore.count(id) == 0) left.insert(id);
  }
  return left;
}

// In front of the simulated meter: answers reads of parameter 0x24 (the busy value) with a chosen first
// byte a chosen number of times, everything else goes to the simulator.
class BusyMeter final : public kel::sim::ByteDevice {
 public:
  explicit BusyMeter(kel::sim::ByteDevice& inner) : inner_(inner) {}
  void onReceive(const uint8_t* data, size_t length, int64_t nowMs) override {
    // Counts every read of the busy parameter, including those passed on to the simulator, so
    // busyReads is the total number of polls the driver made.
    const bool busyRead = length >= 5 && data[1] == 0x08 && data[2] == 0x24;
    if (busyRead) ++busyReads;
    // A positive busyLeft counts down one per answer, so 3 gives three busy answers and the fourth
    // read reaches the simulator; -1 is never decremented and answers busy on every read.
    if (busyRead && busyLeft != 0) {
      if (busyLeft > 0) --busyLeft;
      std::vector<uint8_t> frame = sim3::buildFrame(0x05, {busyValue, 0x00});
      out_ = frame;
      // The fake answer becomes readable 5 ms later on the virtual clock, so each poll costs at
      // least that much simulated time.
      readyAt_ = nowMs + 5;
      return;
    }
    inner_.onReceive(data, length, nowMs);
  }
  size_t takeOutput(uint8_t* buffer, size_t capacity, int64_t nowMs) override {
    if (!out_.empty()) {
      // While a busy answer is pending the inner device is not consulted, and nothing is delivered
      // before readyAt_.
      if (nowMs < readyAt_) return 0;
      // When the caller's buffer is smaller than the frame, the rest stays queued and comes out on
      // later calls.
      const size_t n = out_.size() < capacity ? out_.size() : capacity;
      std::memcpy(buffer, out_.data(), n);
      out_.erase(out_.begin(), out_.begin() + static_cast<long>(n));
      return n;
    }
    return inner_.takeOutput(buffer, capacity, nowMs);
  }
  // Reports readyAt_ while a fake answer is queued, so anything waiting on the next output time
  // waits for this frame and not the simulator's.
  int64_t nextOutputAtMs() const override { return out_.empty() ? inner_.nextOutputAtMs() : readyAt_; }
  // Both queues are cleared so a stale busy frame cannot be read as the answer to the next
  // request.
  void discardOutput() override {
    out_.clear();
    inner_.discardOutput();
  }

  int32_t busyLeft = 0;  // -1: busy for ever
  // The load profile start in the tests below waits on 4; the additional profile test sets 8.
  uint8_t busyValue = 4;
  // Never reset by the class; tests zero it by hand between phases.
  int busyReads = 0;

 private:
  kel::sim::ByteDevice& inner_;
  std::vector<uint8_t> out_;
  int64_t readyAt_ = 0;
};

// Fields not named here (seconds, for example) keep MeterClock's default values.
sim3::MeterClock clockAt(uint16_t y, uint8_t mo, uint8_t d, uint8_t h = 0, uint8_t mi = 0) {
  sim3::MeterClock c;
  c.year = y;
  c.month = mo;
  c.day = d;
  c.hour = h;
  c.minute = mi;
  return c;
}

// If the library rejects the date, the test fails, but the zero-initialised Seconds is still
// returned.
int64_t secondsAt(uint16_t y, uint8_t mo, uint8_t d, uint8_t h = 0, uint8_t mi = 0) {
  Kel_DateTime t{};
  EXPECT_EQ(Kel_Utils_CreateDateTime(y, mo, d, h, mi, 0, 0, &t), KEL_OK);
  return t.Seconds;
}

class ZephranSharedFlat : public ::testing::Test {
 protected:
  // Members initialise in declaration order: the virtual clock first, then the simulator, then
  // busy, which holds a reference to *meter, then the line, which reads and writes through busy.
  ZephranSharedFlat()
      : meter(std::make_unique<sim3::MeterSim>(sim3::defaultState())),
        busy(*meter),
        line(busy, kel::foundation::monotonicMs, kel::foundation::sleepMs) {}
  void SetUp() override {
    ASSERT_EQ(Init(), KEL_OK);
    // The channel is registered with the static readCurrent/writeCurrent callbacks, so the line is
    // made current before the context is created.
    line.makeCurrent();
    ASSERT_EQ(CreateCallbackChannelContext(kSlot, kel::sim::InProcessLine::readCurrent,
                                           kel::sim::InProcessLine::writeCurrent),
              KEL_OK);
    // Applied before ZephranCreate, so the driver is built on a channel that already uses the
    // private lock.
    kel::test::usePrivateLock(kel::api::slotAt(kSlot)->Channel);
    ASSERT_EQ(ZephranCreate(kSlot, 5, 0, 100, 50, 500, 9600, "222222"), KEL_OK);
    Kel_SerialChannel& channel = kel::api::slotAt(kSlot)->Channel;
    // Installed after creation so the counters below see only the tests' own calls.
    channel.LockHook = lockHook;
    channel.UnlockHook = unlockHook;
    gLocks = gUnlocks = 0;
    // Stopping the meter clock at 2026-01-01 00:00 fixes which month, day and profile records
    // exist for every expectation below.
    state().clockRunning = false;
    state().clock = clockAt(2026, 1, 1, 0, 0);
    state().meterType[0] = 0x01;
    state().meterType[1] = 0x04;
    // With 30-minute periods and 20 records, the last one starts at 12:00 + 19 × 30 min = 21:30,
    // at byte offset 19 × 16 of the ring.
    sim3::rebuildProfile(state(), state().loadProfile, clockAt(2025, 12, 31, 12), 30, 20);  // 12:00 .. 21:30
    // Neither profile gains records while the tests run, so counts and last entries stay fixed.
    state().loadProfile.growing = false;
    state().additionalProfile.growing = false;
  }
  // Deleting the channel releases the lock SetUp set up for it.
  void TearDown() override { Kel_SerialChannel_Delete(&kel::api::slotAt(kSlot)->Channel); }

  sim3::MeterState& state() { return meter->state(); }
  uint64_t requests() const { return meter->totalRequests(); }

  kel::foundation::ScopedVirtualClock clock;
  std::unique_ptr<sim3::MeterSim> meter;
  BusyMeter busy;
  kel::sim::InProcessLine line;
};

TEST_F(ZephranSharedFlat, LoadProfileTruncatesAtCapacityUnderTheLock) {
  // Static because a profile record array is too big to keep safely on the stack.
  static Kel_EnergyShared_ProfileRecord records[8];
  uint32_t count = 0, truncated = 0;
  const int64_t start = secondsAt(2025, 12, 31, 13), end = secondsAt(2025, 12, 31, 15);
  // 13:00 to 15:00 inclusive at 30-minute steps gives 13:00, 13:30, 14:00, 14:30 and 15:00, which
  // is five records and fits in eight.
  ASSERT_EQ(ZephranReadEnergyLoad(kSlot, start, end, records, 8, &count, &truncated), KEL_OK);
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(truncated, 0u);
  EXPECT_EQ(gLocks, 1) << "the whole walk under one lock";
  EXPECT_EQ(gUnlocks, 1);

  // The same five records into three slots: three are returned and truncated is set to 1.
  ASSERT_EQ(ZephranReadEnergyLoad(kSlot, start, end, records, 3, &count, &truncated), KEL_OK);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(truncated, 1u);
  for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(records[i].DateTime.Seconds, start + 1800 * i);

  uint32_t period = 0;
  ASSERT_EQ(ZephranReadEnergyLoadPeriod(kSlot, &period), KEL_OK);
  EXPECT_EQ(period, 1800u);
  // Ten hourly records from 12:00 run to 21:00, so the additional profile reports 3600 s.
  sim3::rebuildProfile(state(), state().additionalProfile, clockAt(2025, 12, 31, 12), 60, 10);
  state().additionalProfile.growing = false;
  ASSERT_EQ(ZephranReadEnergyAdditionalProfilePeriod(kSlot, &period), KEL_OK);
  EXPECT_EQ(period, 3600u);
  ASSERT_EQ(ZephranReadEnergyAdditionalProfile(kSlot, start, end, records, 8, &count, &truncated), KEL_OK);
  EXPECT_EQ(count, 3u) << "13:00, 14:00 and 15:00 of the hourly profile";
}

// A host's first call is the serial number, which this meter answers only inside a session; the load
// profile read next must still be converted with the meter's own constant (1250 impulses per kWh, four
// times fewer than the 5000 assumed before the variant is read).
TEST_F(ZephranSharedFlat, FirstCallWithoutSessionCheckStillGivesTheMetersConstant) {
  // The serial number now needs a session, so the first flat call has to open one itself.
  state().serialWithoutSession = false;
  // Only the low nibble of the second variant byte changes, to 0x02; the high nibble is kept.
  state().variant[1] = static_cast<uint8_t>((state().variant[1] & 0xF0u) | 0x02u);
  char serial[16];
  Kel_DateTime made{};
  ASSERT_EQ(ZephranReadSerial(kSlot, serial, sizeof serial, &made), KEL_OK);

  static Kel_EnergyShared_ProfileRecord records[2];
  uint32_t count = 0, truncated = 0;
  const int64_t at = secondsAt(2025, 12, 31, 13);
  ASSERT_EQ(ZephranReadEnergyLoad(kSlot, at, at, records, 2, &count, &truncated), KEL_OK);
  ASSERT_EQ(count, 1u);
  // The 13:00 record is the third of the ring: status, hour, minute, ..., active import at bytes 7-8.
  const uint8_t* raw = state().loadProfile.memory + 2 * 16;
  ASSERT_EQ(raw[1], 0x13);
  // Little-endian 16-bit impulse count from bytes 7 and 8.
  const double impulses = raw[7] | (raw[8] << 8);
  double activeImport = -1;
  for (uint8_t i = 0; i < records[0].ValuesCount; ++i) {
    if (records[0].Values[i].ValueType == KEL_VT_PERIOD_ENERGY_A_IMPORT) activeImport = records[0].Values[i].Value;
  }
  // For example, 100 impulses give 100 × 1000 / 2500 = 40; using 5000 instead of 1250 would give
  // 10, four times less.
  EXPECT_DOUBLE_EQ(activeImport, impulses * 1000.0 / (2.0 * 1250.0));

  // An unknown model keeps its whole passport through the flat function as well.
  state().meterType[0] = 0x55;
  // The unknown type bytes 0x55 and 0x01 are expected to appear as "0x5501" in the passport's
  // MeterType text.
  state().meterType[1] = 0x01;
  Kel_EnergyShared_Passport passport;
  ASSERT_EQ(ZephranReadPassport(kSlot, &passport), KEL_OK);
  EXPECT_STREQ(passport.SerialNumber, serial);
  EXPECT_NE(std::string(passport.MeterType).find("0x5501"), std::string::npos) << passport.MeterType;
}

TEST_F(ZephranSharedFlat, NullPointersAreRefusedWithoutAnExchange) {
  static Kel_EnergyShared_Event events[4];
  static Kel_EnergyShared_ProfileRecord records[2];
  uint32_t count = 0, truncated = 0, word = 0;
  Kel_DateTime time{};
  // Every call below has exactly one bad argument; the last one passes a non-null buffer, records
  // used as passport storage, and slot -1, so only the slot is invalid.
  const Kel_EnergyShared_ReadEventsParams request{};
  const uint32_t results[] = {
      ZephranReadEvents(kSlot, events, 4, &count, nullptr, request),
      ZephranReadEvents(kSlot, nullptr, 4, &count, &truncated, request),
      ZephranReadEvents(kSlot, events, 4, nullptr, &truncated, request),
      ZephranReadEnergyLoad(kSlot, 0, 0, records, 2, nullptr, &truncated),
      ZephranReadEnergyDay(kSlot, 0, 0, nullptr, 2, &count, &truncated),
      ZephranReadPassport(kSlot, nullptr),
      ZephranReadEnergyLoadPeriod(kSlot, nullptr),
      ZephranReadEnergyLoadLastEntry(kSlot, &word, &time, &word, &time, nullptr),
      ZephranReadTariffSchedule(kSlot, nullptr),
      ZephranWriteTariffSchedule(kSlot, nullptr, nullptr),
      ZephranReadPassport(-1, reinterpret_cast<Kel_EnergyShared_Passport*>(records)),
  };
  for (uint32_t r : results) EXPECT_EQ(r, KEL_E_INVALID_ARG);
  // No request reached the meter and no lock was taken, so the arguments are checked before the
  // channel is locked.
  EXPECT_EQ(requests(), 0u);
  EXPECT_EQ(gLocks, 0);
}

// The temporary meter object creates a named lock of its own; a failed operation must remove it like a
// successful one, or every failed call leaves a system-wide semaphore behind.
TEST_F(ZephranSharedFlat, TheTemporaryMeterLockIsRemovedOnEveryPath) {
  // The detector sees a lock that is left behind.
  Kel_SerialChannel kept{};
  const std::set<int> beforeKept = semaphoreSets(false);
  // The probe context creates one named set, which proves the detector sees a leftover before the
  // real check relies on it.
  ASSERT_EQ(Kel_SerialChannel_CreateContextEmpty(&kept, "zephran_shared_flat_test_probe"), KEL_OK);
  EXPECT_EQ(setsLeftBehind(beforeKept).size(), 1u);
  Kel_SerialChannel_Delete(&kept);

  const std::set<int> before = semaphoreSets(false);
  uint32_t period = 0;
  ASSERT_EQ(ZephranReadEnergyLoadPeriod(kSlot, &period), KEL_OK);
  // From here the meter stays silent, so each of the nine calls in the loop fails and has to
  // dispose of its temporary layer on the error path.
  meter->faults().silence = -1;
  static Kel_EnergyShared_ProfileRecord records[4];
  uint32_t count = 0, truncated = 0;
  Kel_EnergyShared_Passport passport;
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(KEL_FAILED(ZephranReadEnergyLoadPeriod(kSlot, &period)));
    EXPECT_TRUE(KEL_FAILED(ZephranReadEnergyLoad(kSlot, 0, 0, records, 4, &count, &truncated)));
    EXPECT_TRUE(KEL_FAILED(ZephranReadPassport(kSlot, &passport)));
  }
  meter->faults().silence = 0;
  // A pending stop request gives another exit path, checked separately from the failures.
  line.requestStop(1);
  EXPECT_EQ(ZephranReadEnergyLoadPeriod(kSlot, &period), KEL_STOP_REQUESTED);
  // Compared against the snapshot taken after the probe was deleted, so only the sets of the flat
  // calls above can show up.
  EXPECT_EQ(setsLeftBehind(before), std::set<int>{});
  EXPECT_EQ(gLocks, gUnlocks);
}

TEST_F(ZephranSharedFlat, ProfileStartWaitsUntilTheMeterIsNoLongerBusy) {
  // Three busy answers followed by one from the simulator gives four polls in total.
  busy.busyLeft = 3;
  const int64_t startMs = kel::foundation::monotonicMs();
  ASSERT_EQ(ZephranInitLoadProfile(kSlot, 0x1E, 1), KEL_OK);
  EXPECT_EQ(state().loadProfile.initBytes[0], 0x1E);
  EXPECT_EQ(state().loadProfile.initBytes[1], 1);
  EXPECT_EQ(busy.busyReads, 4) << "three busy answers, then the one that ends the wait";
  // Four polls taking at least 2000 ms of virtual time means the driver waits about 500 ms per
  // poll.
  EXPECT_GE(kel::foundation::monotonicMs() - startMs, 4 * 500);
  EXPECT_EQ(gLocks, 1) << "the start and every poll under one lock";
  EXPECT_EQ(gUnlocks, 1);

  // Without wait: no poll. The additional profile's busy value is 8; 4 does not hold it.
  busy.busyReads = 0;
  // A wait argument of 0 sends the start and returns without polling.
  ASSERT_EQ(ZephranInitAdditionalProfile(kSlot, 7, 0), KEL_OK);
  EXPECT_EQ(busy.busyReads, 0);
  EXPECT_EQ(state().additionalProfile.initBytes[0], 7);
  busy.busyLeft = 2;
  busy.busyValue = 8;
  // Two busy answers with the value 8, then the simulator's reply, gives three polls.
  ASSERT_EQ(ZephranInitAdditionalProfile(kSlot, 7, 1), KEL_OK);
  EXPECT_EQ(busy.busyReads, 3);
}

TEST_F(ZephranSharedFlat, ProfileStartWaitIsBoundedAndReadFailuresEndIt) {
  // Busy for ever: the call gives up with a timeout after exactly the configured number of polls.
  busy.busyLeft = -1;
  const int64_t startMs = kel::foundation::monotonicMs();
  EXPECT_EQ(ZephranInitLoadProfile(kSlot, 30, 1), KEL_E_TIMEOUT);
  EXPECT_EQ(busy.busyReads, static_cast<int>(KEL_ZEPHRAN3PHASE_PROFILE_INIT_POLLS));
  EXPECT_LT(kel::foundation::monotonicMs() - startMs, 400000) << "about five minutes of polls at most";

  busy.busyLeft = 0;
  busy.busyReads = 0;
  // With the meter silent, a failed busy read ends the wait with a failure instead of polling on.
  meter->faults().silence = -1;
  const uint32_t r = ZephranInitLoadProfile(kSlot, 30, 1);
  EXPECT_TRUE(KEL_FAILED(r));
}

TEST_F(ZephranSharedFlat, LastEntryCopiesTheProfileParameters) {
  uint32_t size = 0, address = 0, period = 0;
  Kel_DateTime start{}, last{};
  ASSERT_EQ(ZephranReadEnergyLoadLastEntry(kSlot, &size, &start, &address, &last, &period), KEL_OK);
  EXPECT_EQ(period, 30u);
  EXPECT_EQ(size, sim3::profileMemorySize(state()));
  // 20 records of 16 bytes put the last one at offset 19 × 16, the 21:30 record.
  EXPECT_EQ(address, 19u * 16u) << "the 20th record";
  EXPECT_EQ(last.Seconds, secondsAt(2025, 12, 31, 21, 30));
  EXPECT_FALSE(Kel_Utils_IsEmptyDate(&start));
  EXPECT_EQ(gLocks, 1) << "the client's reads under the channel lock";

  // Three hourly records from 12:00 end at 14:00, at offset 2 × 16.
  sim3::rebuildProfile(state(), state().additionalProfile, clockAt(2025, 12, 31, 12), 60, 3);
  ASSERT_EQ(ZephranReadEnergyAdditionalProfileLastEntry(kSlot, &size, &start, &address, &last, &period), KEL_OK);
  EXPECT_EQ(period, 60u);
  EXPECT_EQ(address, 2u * 16u);
  EXPECT_EQ(last.Seconds, secondsAt(2025, 12, 31, 14));
}

TEST_F(ZephranSharedFlat, RecordsAndScheduleThroughTheMeterLayer) {
  Kel_EnergyShared_Passport passport;
  ASSERT_EQ(ZephranReadPassport(kSlot, &passport), KEL_OK);
  EXPECT_EQ(std::strlen(passport.SerialNumber), 8u);

  static Kel_EnergyShared_ProfileRecord records[16];
  uint32_t count = 0, truncated = 0;
  ASSERT_EQ(ZephranReadEnergyMonth(kSlot, 0, 0, records, 16, &count, &truncated), KEL_OK);
  // With the meter clock at 2026-01-01, the twelve monthly records run from 2025-02-01 on.
  EXPECT_EQ(count, 12u);
  EXPECT_EQ(records[0].DateTime.Seconds, secondsAt(2025, 2, 1));
  ASSERT_EQ(ZephranReadEnergyDay(kSlot, secondsAt(2025, 12, 31), secondsAt(2026, 1, 1), records, 16, &count,
                                 &truncated),
            KEL_OK);
  EXPECT_EQ(count, 2u) << "yesterday and today";

  static Kel_EnergyShared_Event events[16];
  sim3::MeterClock off = clockAt(2025, 12, 30, 9);
  // The entry has both an on time (08:00) and an off time (09:00), so it is read back as two
  // events.
  sim3::addJournalEntry(state(), 1, clockAt(2025, 12, 30, 8), &off);
  Kel_EnergyShared_ReadEventsParams request{};
  request.StartTime.Seconds = secondsAt(2025, 12, 30);
  request.EndTime.Seconds = secondsAt(2025, 12, 30, 23, 59);
  ASSERT_EQ(ZephranReadEvents(kSlot, events, 16, &count, &truncated, request), KEL_OK);
  EXPECT_EQ(count, 2u);
  ASSERT_EQ(ZephranReadEvents(kSlot, events, 1, &count, &truncated, request), KEL_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(truncated, 1u);

  static Kel_EnergyShared_ScheduleParams schedule;
  std::memset(&schedule, 0, sizeof schedule);
  // Each weekday gets tariff 1 from 00:00 and tariff 3 from 08:30.
  for (uint8_t weekday = 0; weekday < 7; ++weekday) {
    ASSERT_EQ(Kel_EnergyShared_Schedule_AddValue(1, weekday, 0, 0, 1, &schedule), KEL_OK);
    ASSERT_EQ(Kel_EnergyShared_Schedule_AddValue(1, weekday, 8, 30, 3, &schedule), KEL_OK);
  }
  ASSERT_EQ(Kel_EnergyShared_Schedule_AddSpecialValue(1, 7, 0, 0, 2, &schedule), KEL_OK);
  ASSERT_EQ(Kel_EnergyShared_Schedule_Shrink(&schedule), KEL_OK);
  ASSERT_EQ(ZephranWriteTariffSchedule(kSlot, &schedule, nullptr), KEL_OK);
  static Kel_EnergyShared_ScheduleParams read;
  ASSERT_EQ(ZephranReadTariffSchedule(kSlot, &read), KEL_OK);
  EXPECT_GT(read.SpecialDaysCount, 0);
  const int locksBefore = gLocks;
  ASSERT_EQ(ZephranClearSpecialDays(kSlot), KEL_OK);
  // Clearing the special days takes exactly one lock around the client's writes.
  EXPECT_EQ(gLocks, locksBefore + 1) << "the client's writes under the channel lock";
  ASSERT_EQ(ZephranReadTariffSchedule(kSlot, &read), KEL_OK);
  EXPECT_EQ(read.SpecialDaysCount, 0) << "the special days are gone";
}

}  // namespace
