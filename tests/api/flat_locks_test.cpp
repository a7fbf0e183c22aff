// The flat functions and the channel locks: every operation that exchanges frames holds its slot's
// channel lock for the whole operation, callback slots each have a lock of their own (two threads on two
// callback slots run side by side, a hung host line holds up nobody else), every wait for a lock ends
// at the flat bound, and a host holding a device's lock around a sequence of calls does not wait for
// itself while everyone else on the device waits for it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "api/slot_table.h"
#include "channels/lock_names.h"
#include "foundation/clock.h"
#include "kelmora/flat.h"
#include "kelmora/three_phase.h"
#include "kelmora/three_phase_meter.h"
#include "line_server.h"
#include "three_phase/meter_sim.h"

namespace {

namespace sim3 = kel::sim::three_phase;
constexpr int32_t kSlotA = 40;
constexpr int32_t kSlotB = 41;

// Two host lines whose read callbacks wait for each other: a read returns the host's stop once the
// other line's read has begun as well, or after 5 s of real time without it. Calls serialised on one
// lock never meet.
struct Meeting {
  std::mutex mutex;
  std::condition_variable arrived;
  int inside = 0;
  bool met[2] = {false, false};
  void reset(int already = 0) {
    std::lock_guard<std::mutex> guard(mutex);
    inside = already;
    met[0] = met[1] = false;
  }
  uint32_t enter(int line, uint32_t* received) {
    *received = 0;
    std::unique_lock<std::mutex> guard(mutex);
    ++inside;
    arrived.notify_all();
    met[line] = arrived.wait_for(guard, std::chrono::seconds(5), [this] { return inside >= 2; });
    return KEL_STOP_REQUESTED;
  }
};
Meeting gMeeting;

// A line that hangs in its read callback until the test lets it go.
struct HungLine {
  std::mutex mutex;
  std::condition_variable changed;
  bool hanging = false;
  bool letGo = false;
  uint32_t read(uint32_t* received) {
    *received = 0;
    std::unique_lock<std::mutex> guard(mutex);
    hanging = true;
    changed.notify_all();
    changed.wait(guard, [this] { return letGo; });
    return KEL_STOP_REQUESTED;
  }
  void waitUntilHanging() {
    std::unique_lock<std::mutex> guard(mutex);
    changed.wait(guard, [this] { return hanging; });
  }
  void release() {
    std::lock_guard<std::mutex> guard(mutex);
    letGo = true;
    changed.notify_all();
  }
};
HungLine gHung;
bool gHangA = false;
std::atomic<int> gWritesA{0};

uint32_t readA(void*, uint8_t*, uint32_t, uint32_t, uint32_t* received) {
  return gHangA ? gHung.read(received) : gMeeting.enter(0, received);
}
uint32_t readB(void*, uint8_t*, uint32_t, uint32_t, uint32_t* received) { return gMeeting.enter(1, received); }
uint32_t writeA(void*, const uint8_t*, uint32_t length, uint32_t, uint32_t* written) {
  ++gWritesA;
  *written = length;
  return KEL_OK;
}
uint32_t writeB(void*, const uint8_t*, uint32_t length, uint32_t, uint32_t* written) {
  *written = length;
  return KEL_OK;
}

class FlatCallbackLocks : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Init(), KEL_OK);
    ASSERT_EQ(CreateCallbackChannelContext(kSlotA, readA, writeA), KEL_OK);
    ASSERT_EQ(CreateCallbackChannelContext(kSlotB, readB, writeB), KEL_OK);
    ASSERT_EQ(ZephranCreate(kSlotA, 5, 0, 100, 50, 500, 9600, "222222"), KEL_OK);
    ASSERT_EQ(ZephranCreate(kSlotB, 5, 0, 100, 50, 500, 9600, "222222"), KEL_OK);
    gMeeting.reset();
  }
  void TearDown() override { kel::api::setFlatLockTimeoutMs(0); }

  kel::foundation::ScopedVirtualClock clock_;
};

TEST_F(FlatCallbackLocks, TwoThreadsOnTwoCallbackSlotsRunSideBySide) {
  const struct {
    const char* call;
    std::function<uint32_t(int32_t)> run;
  } cases[] = {
      {"client call", [](int32_t slot) { uint32_t s = 0; return ZephranReadTime(slot, &s); }},
      {"meter-layer call", [](int32_t slot) { uint32_t p = 0; return ZephranReadEnergyLoadPeriod(slot, &p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    gMeeting.reset();
    uint32_t a = 0, b = 0;
    std::thread first([&] { a = c.run(kSlotA); });
    std::thread second([&] { b = c.run(kSlotB); });
    first.join();
    second.join();
    EXPECT_EQ(a, KEL_STOP_REQUESTED);
    EXPECT_EQ(b, KEL_STOP_REQUESTED);
    EXPECT_TRUE(gMeeting.met[0] && gMeeting.met[1]) << "each call was inside its line while the other was";
  }
}

TEST_F(FlatCallbackLocks, AHungLineHoldsUpOnlyItsOwnSlotAndOnlyUpToTheBound) {
  kel::api::setFlatLockTimeoutMs(100);
  gHangA = true;
  uint32_t hung = 0;
  std::thread stuck([&] { uint32_t p = 0; hung = ZephranReadEnergyLoadPeriod(kSlotA, &p); });
  gHung.waitUntilHanging();
  const int writesBefore = gWritesA.load();

  // Its own slot: every call waits for the lock, at most the bound, and sends nothing.
  uint32_t seconds = 0, period = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ZephranReadTime(kSlotA, &seconds), KEL_E_TIMEOUT);
  EXPECT_EQ(ZephranReadEnergyLoadPeriod(kSlotA, &period), KEL_E_TIMEOUT);
  EXPECT_EQ(ZephranTestConnection(kSlotA), KEL_E_TIMEOUT);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(gWritesA.load(), writesBefore) << "nothing interleaved with the hung exchange";

  // Another slot is not held up: its calls reach their line (and meet nobody: the stop comes after 5 s
  // without the other line, so let them stop at once instead).
  gMeeting.reset(1);
  EXPECT_EQ(ZephranReadTime(kSlotB, &seconds), KEL_STOP_REQUESTED);
  EXPECT_EQ(ZephranReadEnergyLoadPeriod(kSlotB, &period), KEL_STOP_REQUESTED);

  gHung.release();
  stuck.join();
  gHangA = false;
  EXPECT_EQ(hung, KEL_STOP_REQUESTED);
}

// A serial slot's lock is the device's, shared with every process and slot on it. A host that holds it
// (through a channel of its own on the device) around a sequence of calls is let in at once; another
// thread on another slot of the device waits, up to the bound.
TEST(FlatSerialLocks, AHostHoldingTheDeviceLockIsLetInAndOthersWait) {
  sim3::MeterSim meter(sim3::defaultState());
  std::string path;
  int slaveFd = -1;
  const int master = kel::sim::LineServer::openPty(path, slaveFd);
  ASSERT_GE(master, 0);
  kel::sim::LineServer server(meter, kel::sim::LineServerOptions{});
  std::thread serving([&] { server.serveFd(master, false); });

  constexpr int32_t mine = 60, theirs = 61, spodes = 62;
  ASSERT_EQ(Init(), KEL_OK);
  kel::api::setFlatLockTimeoutMs(200);
  uint32_t ready = CreateSerialChannelContext(mine, path.c_str());
  if (ready == KEL_OK) ready = CreateSerialChannelContext(theirs, path.c_str());
  if (ready == KEL_OK) ready = CreateSerialChannelContext(spodes, path.c_str());
  if (ready == KEL_OK) ready = ZephranCreate(mine, 5, 0, 200, 100, 1000, 9600, "222222");
  if (ready == KEL_OK) ready = ZephranCreate(theirs, 5, 0, 200, 100, 1000, 9600, "222222");
  const uint8_t secret[16] = {};
  if (ready == KEL_OK) ready = SpodesCreate(spodes, 16, 200, 100, 9600, secret);
  Kel_SerialChannel device{};
  if (ready == KEL_OK) ready = Kel_SerialChannel_CreateContextEmpty(&device, path.c_str());
  uint32_t held = 1, time = 1, period = 1, other = 1, detect = 1, dlms = 1, dispose = 1, unlocked = 1, afterwards = 1;
  uint32_t seconds = 0, minutes = 0, found = 1;
  uint64_t meterSeconds = 0;
  uint8_t address = 1;
  if (ready == KEL_OK) {
    held = Kel_SerialChannel_ThreadLock(&device, 1000);
    time = ZephranReadTime(mine, &seconds);
    period = ZephranReadEnergyLoadPeriod(mine, &minutes);
    std::thread([&] { other = ZephranReadTime(theirs, &seconds); }).join();
    std::thread([&] { detect = DetectMeter(theirs, &found, &address, nullptr); }).join();
    std::thread([&] { dlms = SpodesReadTime(spodes, &meterSeconds); }).join();
    std::thread([&] { dispose = SpodesDestroy(spodes); }).join();
    unlocked = Kel_SerialChannel_ThreadUnLock(&device);
    std::thread([&] { afterwards = ZephranReadTime(theirs, &seconds); }).join();
  }
  kel::api::setFlatLockTimeoutMs(0);
  CloseSerialChannelContext(mine);
  SpodesDestroy(spodes);
  CloseSerialChannelContext(theirs);
  CloseSerialChannelContext(spodes);
  Kel_SerialChannel_Delete(&kel::api::slotAt(spodes)->Channel);
  Kel_SerialChannel_Delete(&kel::api::slotAt(mine)->Channel);
  Kel_SerialChannel_Delete(&kel::api::slotAt(theirs)->Channel);
  Kel_SerialChannel_Delete(&device);
  server.stop();
  serving.join();
  close(master);
  if (slaveFd >= 0) close(slaveFd);

  ASSERT_EQ(ready, KEL_OK);
  EXPECT_EQ(held, KEL_OK);
  EXPECT_EQ(time, KEL_OK) << "the holder's own call enters again";
  EXPECT_EQ(period, KEL_OK);
  EXPECT_EQ(other, KEL_E_TIMEOUT) << "another thread on the device waits for the holder, up to the bound";
  EXPECT_EQ(detect, KEL_E_TIMEOUT) << "the detector's sweep waits for the device like every other call";
  EXPECT_EQ(found, 0u);
  EXPECT_EQ(dlms, KEL_E_TIMEOUT) << "a SPODES call waits for the device too";
  EXPECT_EQ(dispose, KEL_E_TIMEOUT) << "disposal sends a release on the line, so it waits as well";
  EXPECT_EQ(unlocked, KEL_OK);
  EXPECT_EQ(afterwards, KEL_OK);
}

}  // namespace
