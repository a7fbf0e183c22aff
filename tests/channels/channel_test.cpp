// The generic channel's dispatch, hooks and delay estimate, and the host-callback transport. The
// far end of the callback channel is a small in-test line that echoes what was written.
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "channels/lock_names.h"
#include "foundation/clock.h"
#include "kelmora/channels.h"

namespace {

// A host line behind the callbacks: written bytes come back on the next reads; a scripted result can
// replace the next read's outcome.
struct HostLine {
  // Bytes written and not yet read back, oldest first, so reads return them in write order.
  std::deque<uint8_t> pending;
  // Each callback appends "write <length> <timeout>" or "read <capacity> <timeout>", so a test can
  // compare the exact arguments that reached the host.
  std::vector<std::string> calls;
  // One-shot: hostRead returns it once and then sets it back to KEL_OK, so a test sets it again
  // before each read it wants to fail.
  uint32_t nextReadResult = KEL_OK;
  // Unlike the read result this one is never reset, so it stays in force for every later write
  // until a test changes it.
  uint32_t nextWriteResult = KEL_OK;
  // Never reset by hostRead, so it inflates every later read's count, not just one.
  uint32_t overreport = 0;  // added to the next read's count
};

// Fallback host for the callbacks when they are given a null user pointer; every channel built in
// this file passes its own HostLine instead.
HostLine* line = nullptr;

// Accepts every byte at once: the whole length is queued for the reads and reported as written,
// whatever result is returned.
uint32_t hostWrite(void* user, const uint8_t* data, uint32_t length, uint32_t timeoutMs, uint32_t* written) {
  // The user pointer is the one stored in the Kel_CallbackChannel record, so each channel reaches
  // its own HostLine.
  HostLine* target = user != nullptr ? static_cast<HostLine*>(user) : line;
  target->calls.push_back("write " + std::to_string(length) + " " + std::to_string(timeoutMs));
  target->pending.insert(target->pending.end(), data, data + length);
  *written = length;
  return target->nextWriteResult;
}

// Drains up to capacity queued bytes. The reported count can exceed what was copied: with 4 bytes
// queued, capacity 4 and overreport 1, 4 bytes are copied and 5 are reported.
uint32_t hostRead(void* user, uint8_t* buffer, uint32_t capacity, uint32_t timeoutMs, uint32_t* received) {
  HostLine* target = user != nullptr ? static_cast<HostLine*>(user) : line;
  target->calls.push_back("read " + std::to_string(capacity) + " " + std::to_string(timeoutMs));
  uint32_t count = 0;
  while (count < capacity && !target->pending.empty()) {
    buffer[count++] = target->pending.front();
    target->pending.pop_front();
  }
  *received = count + target->overreport;
  // Read out before the reset so this read still returns the scripted outcome.
  const uint32_t result = target->nextReadResult;
  target->nextReadResult = KEL_OK;
  return result;
}

// Builds one callback channel over host_ in SetUp: record_ keeps the user context and both
// callbacks, and channel_ is the generic channel whose Owner points at record_, so calls on
// channel_ end in hostWrite and hostRead.
class CallbackChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Aggregate order is user context, write callback, read callback.
    Kel_CallbackChannel callbacks{&host_, hostWrite, hostRead};
    ASSERT_EQ(Kel_CallbackChannel_CreateContext(&record_, &callbacks, &channel_), KEL_OK);
  }

  HostLine host_;
  Kel_CallbackChannel record_{};
  Kel_SerialChannel channel_{};
};

TEST_F(CallbackChannelTest, HasAProcessLocalLockOfItsOwn) {
  EXPECT_EQ(channel_.Owner, &record_);
  EXPECT_EQ(record_.UserContext, &host_);
  uint32_t type = 0;
  ASSERT_EQ(Kel_SerialChannel_GetType(&channel_, &type), KEL_OK);
  EXPECT_EQ(type, KEL_CHANNEL_TYPE_CALLBACK);
  EXPECT_STREQ(channel_.LockName, "CALLBACK_CHANNEL");
  EXPECT_STREQ(channel_.Lock.Name, "CALLBACK_CHANNEL");
  EXPECT_EQ(channel_.LockCreated, 1u);
  EXPECT_EQ(channel_.LockOpened, 0u);
  EXPECT_EQ(channel_.Lock.Id, -1) << "no System V set behind it";
  uint32_t connected = 0;
  ASSERT_EQ(Kel_SerialChannel_GetIsConnected(&channel_, &connected), KEL_OK);
  EXPECT_EQ(connected, 1u);
  EXPECT_EQ(Kel_SerialChannel_ClearBuffer(&channel_, 1), KEL_OK);
  EXPECT_EQ(Kel_SerialChannel_ReOpen(&channel_, 100), KEL_OK);
}

// A callback channel's device is known to its own process only, and to this channel only: two callback
// channels lock independently, and no callback channel waits on another's (a hung host callback
// holds up its own line and nothing else).
TEST_F(CallbackChannelTest, EachCallbackChannelLocksOnlyItself) {
  HostLine otherHost;
  Kel_CallbackChannel otherRecord{};
  Kel_SerialChannel other{};
  Kel_CallbackChannel callbacks{&otherHost, hostWrite, hostRead};
  ASSERT_EQ(Kel_CallbackChannel_CreateContext(&otherRecord, &callbacks, &other), KEL_OK);
  // The test thread holds channel_'s lock, so both lock attempts below run on a second thread
  // where holding it really blocks.
  ASSERT_EQ(Kel_SerialChannel_ThreadLock(&channel_, 100), KEL_OK);
  EXPECT_EQ(kel::test::lockFromAnotherThread(&other, 0), KEL_OK) << "the other line is free";
  // The 20 ms wait must run out, since the held lock is never given back during it.
  EXPECT_EQ(kel::test::lockFromAnotherThread(&channel_, 20), KEL_E_TIMEOUT) << "this line is held";
  EXPECT_EQ(Kel_SerialChannel_ThreadUnLock(&channel_), KEL_OK);
  EXPECT_EQ(kel::test::lockFromAnotherThread(&channel_, 0), KEL_OK);
  // Deleting the other channel gives its lock up, which shows as LockCreated going back to 0.
  EXPECT_EQ(Kel_SerialChannel_Delete(&other), KEL_OK);
  EXPECT_EQ(other.LockCreated, 0u);
}

TEST_F(CallbackChannelTest, CarriesBytesBothWaysWithTheCallersArguments) {
  const uint8_t request[] = {0x10, 0x20, 0x30};
  uint32_t written = 0;
  // The timeout 150 must reach the host unchanged, as the recorded calls below check.
  ASSERT_EQ(Kel_SerialChannel_Write(&channel_, request, 3, 150, &written), KEL_OK);
  EXPECT_EQ(written, 3u);
  uint8_t answer[8] = {};
  uint32_t received = 0;
  // Capacity 2 of the three echoed bytes: answer[1] is the second byte written, 0x20, and the
  // third stays queued in the host.
  ASSERT_EQ(Kel_SerialChannel_Read(&channel_, answer, 2, 700, &received), KEL_OK);
  EXPECT_EQ(received, 2u);
  EXPECT_EQ(answer[1], 0x20);
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"write 3 150", "read 2 700"}));
}

TEST_F(CallbackChannelTest, ResultsTravelUpAsTheConventionSays) {
  uint8_t buffer[4];
  uint32_t received = 0;
  struct Case {
    uint32_t fromHost;
    uint32_t expected;
  };
  // Host results paired with what the channel must report. Each row sets the one-shot read result
  // again before its read.
  const Case cases[] = {
      {KEL_STOP_REQUESTED, KEL_STOP_REQUESTED},   // the host asks to stop: unchanged
      {0x00000005u, KEL_OK},                      // success detail bits are cleared
      {0x00A50003u, KEL_FAMILY_STATUS},
      {KEL_E_NO_FRAME | 0x12u, KEL_E_NO_FRAME | 0x12u},  // failures travel whole
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fromHost);
    host_.nextReadResult = c.fromHost;
    EXPECT_EQ(Kel_SerialChannel_Read(&channel_, buffer, sizeof(buffer), 10, &received), c.expected);
  }
  const uint8_t byte = 1;
  uint32_t written = 0;
  host_.nextWriteResult = KEL_E_CONNECTION | 0x7u;
  // A failed write result passes through whole, detail bits included.
  EXPECT_EQ(Kel_SerialChannel_Write(&channel_, &byte, 1, 10, &written), KEL_E_CONNECTION | 0x7u);
  EXPECT_EQ(channel_.Stopwatch.Running, 0u);  // a failed write starts no delay measurement
}

TEST_F(CallbackChannelTest, CountAboveTheCapacityIsRefused) {
  // Four bytes fit the four-byte buffer exactly, but overreport makes the host claim 5, one more
  // than the capacity.
  host_.pending = {1, 2, 3, 4};
  host_.overreport = 1;
  uint8_t buffer[4];
  // Preset to 77 so the test can see that the refusal writes a zero count.
  uint32_t received = 77;
  EXPECT_EQ(Kel_SerialChannel_Read(&channel_, buffer, 4, 10, &received), KEL_E_INVALID_ARG);
  EXPECT_EQ(received, 0u);
  // A stop request or a failure keeps its code; the count is dropped all the same.
  host_.overreport = 5;
  for (uint32_t fromHost : {KEL_STOP_REQUESTED, KEL_E_CONNECTION | 0x3u}) {
    host_.nextReadResult = fromHost;
    received = 77;
    EXPECT_EQ(Kel_SerialChannel_Read(&channel_, buffer, 4, 10, &received), fromHost);
    EXPECT_EQ(received, 0u);
  }
}

// Calls the record's functions directly, not through the generic channel; none of these refusals
// may reach the host, which the empty call log shows.
TEST_F(CallbackChannelTest, RefusesEmptyBuffersAndMissingCallbacks) {
  uint8_t buffer[4];
  uint32_t count = 9;
  EXPECT_EQ(Kel_CallbackChannel_Read(&record_, buffer, 0, 10, &count), KEL_E_INVALID_ARG);
  // The count is zeroed even when the read is refused.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(Kel_CallbackChannel_Read(&record_, nullptr, 4, 10, &count), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_CallbackChannel_Write(&record_, buffer, 0, 10, &count), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_CallbackChannel_Write(&record_, nullptr, 4, 10, &count), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_CallbackChannel_Write(nullptr, buffer, 4, 10, &count), KEL_E_INVALID_ARG);
  EXPECT_TRUE(host_.calls.empty());

  // A record with neither callback is reported as not ready, not as a bad argument.
  Kel_CallbackChannel empty{&host_, nullptr, nullptr};
  EXPECT_EQ(Kel_CallbackChannel_Read(&empty, buffer, 4, 10, &count), KEL_E_NOT_READY);
  EXPECT_EQ(Kel_CallbackChannel_Write(&empty, buffer, 4, 10, &count), KEL_E_NOT_READY);
}

TEST(CallbackChannelCreate, MissingCallbackLeavesTheChannelUntouched) {
  Kel_SerialChannel channel;
  // Filling the channel with 0xA5 makes any byte a failed create writes show up in the check
  // below.
  memset(&channel, 0xA5, sizeof(channel));
  Kel_CallbackChannel record{};
  const Kel_CallbackChannel noRead{nullptr, hostWrite, nullptr};
  const Kel_CallbackChannel noWrite{nullptr, nullptr, hostRead};
  for (const Kel_CallbackChannel* callbacks : {&noRead, &noWrite}) {
    EXPECT_EQ(Kel_CallbackChannel_CreateContext(&record, callbacks, &channel), KEL_E_INVALID_ARG);
    for (size_t i = 0; i < sizeof(channel); ++i) {
      ASSERT_EQ(reinterpret_cast<const uint8_t*>(&channel)[i], 0xA5) << "byte " << i;
    }
  }
  // Null callbacks are refused as well; the channel is not checked here.
  EXPECT_EQ(Kel_CallbackChannel_CreateContext(&record, nullptr, &channel), KEL_E_INVALID_ARG);
}

// Lock-only channels with hooks that record their calls.
struct HookLog {
  // Each hook appends its name, so a test can check which hooks ran and in what order.
  std::vector<std::string> calls;
  // The three results are returned by lockHook, unlockHook and delayHook, so a test scripts a hook
  // failure by setting one.
  uint32_t lockResult = KEL_OK;
  uint32_t unlockResult = KEL_OK;
  uint32_t delayResult = KEL_OK;
};

// The owner pointer is whatever the test stored in channel_.Owner, here a HookLog.
uint32_t lockHook(void* owner) {
  auto* log = static_cast<HookLog*>(owner);
  log->calls.push_back("lock");
  return log->lockResult;
}

uint32_t unlockHook(void* owner) {
  auto* log = static_cast<HookLog*>(owner);
  log->calls.push_back("unlock");
  return log->unlockResult;
}

// Always writes 1234 before returning, whatever delayResult says.
uint32_t delayHook(void* owner, uint32_t* delayMs) {
  auto* log = static_cast<HookLog*>(owner);
  log->calls.push_back("delay");
  *delayMs = 1234;
  return log->delayResult;
}

// Each test gets a lock-only channel under a fresh name, so no semaphore set left elsewhere on the
// machine shares its key; TearDown deletes it so the lock is given back.
class LockOnlyChannelTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(Kel_SerialChannel_CreateContextEmpty(&channel_, name_.c_str()), KEL_OK); }
  void TearDown() override { Kel_SerialChannel_Delete(&channel_); }

  std::string name_ = kel::test::freshLockName("channel");
  Kel_SerialChannel channel_{};
};

TEST_F(LockOnlyChannelTest, HasNoTransport) {
  EXPECT_EQ(channel_.Owner, nullptr);
  EXPECT_EQ(channel_.Type, KEL_CHANNEL_TYPE_LOCK_ONLY);
  EXPECT_EQ(channel_.LockCreated, 1u);
  uint32_t connected = 0;
  EXPECT_EQ(Kel_SerialChannel_GetIsConnected(&channel_, &connected), KEL_OK);
  EXPECT_EQ(connected, 1u);
  uint8_t byte = 0;
  uint32_t count = 0;
  // With no transport both directions are refused as bad arguments, while clearing and reopening
  // succeed.
  EXPECT_EQ(Kel_SerialChannel_Write(&channel_, &byte, 1, 10, &count), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_SerialChannel_Read(&channel_, &byte, 1, 10, &count), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_SerialChannel_ClearBuffer(&channel_, 1), KEL_OK);
  EXPECT_EQ(Kel_SerialChannel_ReOpen(&channel_, 10), KEL_OK);
}

TEST_F(LockOnlyChannelTest, KeepsTheLineParameters) {
  // Arguments in the order GetParams returns them: baud, parity, data bits, stop bits, flow
  // control.
  ASSERT_EQ(Kel_SerialChannel_SetParams(&channel_, 19200, 2, 7, 2, 3), KEL_OK);
  uint32_t baud = 0, parity = 0, stop = 0, flow = 0;
  uint8_t bits = 0;
  ASSERT_EQ(Kel_SerialChannel_GetParams(&channel_, &baud, &parity, &bits, &stop, &flow), KEL_OK);
  EXPECT_EQ(baud, 19200u);
  EXPECT_EQ(parity, 2u);
  EXPECT_EQ(bits, 7);
  EXPECT_EQ(stop, 2u);
  EXPECT_EQ(flow, 3u);
  // Any null output is refused; here it is the data bits pointer.
  EXPECT_EQ(Kel_SerialChannel_GetParams(&channel_, &baud, &parity, nullptr, &stop, &flow), KEL_E_INVALID_ARG);
}

TEST_F(LockOnlyChannelTest, HookFailuresAreReportedAndNeverKeepTheLock) {
  HookLog log;
  // The hooks get channel_.Owner as their argument, so pointing it at the log routes their calls
  // there.
  channel_.Owner = &log;
  channel_.LockHook = lockHook;
  channel_.UnlockHook = unlockHook;
  // Same name as channel_, so both channels share one named lock; locking it from another thread
  // shows whether channel_ holds it.
  Kel_SerialChannel other;
  ASSERT_EQ(Kel_SerialChannel_CreateContextEmpty(&other, name_.c_str()), KEL_OK);

  // A failed lock hook fails the lock and leaves the named lock free for others.
  log.lockResult = KEL_E_NOT_READY | 0x1u;
  EXPECT_EQ(Kel_SerialChannel_ThreadLock(&channel_, 100), KEL_E_NOT_READY | 0x1u);
  EXPECT_EQ(kel::test::lockFromAnotherThread(&other, 100), KEL_OK);

  // A failed unlock hook is reported after the lock was released.
  log.lockResult = KEL_OK;
  ASSERT_EQ(Kel_SerialChannel_ThreadLock(&channel_, 100), KEL_OK);
  // channel_ holds the lock now, so the other channel's 10 ms wait runs out.
  EXPECT_EQ(kel::test::lockFromAnotherThread(&other, 10), KEL_E_TIMEOUT);
  log.unlockResult = KEL_E_SYSTEM | 0x2u;
  EXPECT_EQ(Kel_SerialChannel_ThreadUnLock(&channel_), KEL_E_SYSTEM | 0x2u);
  EXPECT_EQ(kel::test::lockFromAnotherThread(&other, 100), KEL_OK);
  // The failed lock ran no unlock hook, and the lock hook ran once per attempt.
  EXPECT_EQ(log.calls, (std::vector<std::string>{"lock", "lock", "unlock"}));
}

TEST_F(LockOnlyChannelTest, ChannelDelayIsHalfTheTimeSinceTheLastWrite) {
  // The virtual clock makes each advanceMs exact, so the halved delays below are exact too.
  kel::foundation::ScopedVirtualClock clock;
  HostLine host;
  Kel_CallbackChannel record{&host, hostWrite, hostRead};
  channel_.Owner = &record;
  // A capture-free lambda converts to the plain function pointer the Write field takes; it
  // forwards to the callback record stored as Owner.
  channel_.Write = [](void* owner, const uint8_t* data, uint32_t length, uint32_t timeoutMs, uint32_t* written) {
    return Kel_CallbackChannel_Write(static_cast<Kel_CallbackChannel*>(owner), data, length, timeoutMs, written);
  };

  uint32_t delay = 99;
  ASSERT_EQ(Kel_SerialChannel_GetLastChannelDelay(&channel_, &delay), KEL_OK);
  EXPECT_EQ(delay, 0u);  // nothing written yet

  const uint8_t byte = 0x55;
  uint32_t written = 0;
  // A successful write starts the stopwatch the delay is measured on.
  ASSERT_EQ(Kel_SerialChannel_Write(&channel_, &byte, 1, 10, &written), KEL_OK);
  clock.clock().advanceMs(400);
  ASSERT_EQ(Kel_SerialChannel_GetLastChannelDelay(&channel_, &delay), KEL_OK);
  // 400 ms since the write, halved: 200.
  EXPECT_EQ(delay, 200u);
  ASSERT_EQ(Kel_SerialChannel_GetLastChannelDelay(&channel_, &delay), KEL_OK);
  // Asking again gives 0, so each measurement can be read only once.
  EXPECT_EQ(delay, 0u);

  // Odd milliseconds halve downward; a write that asks the library to stop still counts as sent.
  host.nextWriteResult = KEL_STOP_REQUESTED;
  EXPECT_EQ(Kel_SerialChannel_Write(&channel_, &byte, 1, 10, &written), KEL_STOP_REQUESTED);
  clock.clock().advanceMs(301);
  ASSERT_EQ(Kel_SerialChannel_GetLastChannelDelay(&channel_, &delay), KEL_OK);
  // 301 / 2 = 150.5, cut down to 150.
  EXPECT_EQ(delay, 150u);

  // A transport that knows its delay answers instead of the stopwatch.
  HookLog log;
  // delayHook casts Owner to HookLog, so Owner must change along with the hook.
  channel_.Owner = &log;
  channel_.ChannelDelay = delayHook;
  // A success code with detail bits still counts as success: the hook's 1234 is returned with
  // KEL_OK.
  log.delayResult = 0x00000009u;
  ASSERT_EQ(Kel_SerialChannel_GetLastChannelDelay(&channel_, &delay), KEL_OK);
  EXPECT_EQ(delay, 1234u);
}

TEST(ChannelArguments, NullChannelIsRefusedEverywhere) {
  uint32_t value = 0;
  uint8_t byte = 0;
  // Every entry point checks the channel pointer before anything else and refuses null alike.
  EXPECT_EQ(Kel_SerialChannel_CreateContextEmpty(nullptr, "x"), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_SerialChannel_ThreadLock(nullptr, 10), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_SerialChannel_ThreadUnLock(nullptr), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_SerialChannel_Write(nullptr, &byte, 1, 10, &value), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_SerialChannel_Read(nullptr, &byte, 1, 10, &value), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_SerialChannel_ClearBuffer(nullptr, 1), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_SerialChannel_ReOpen(nullptr, 1), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_SerialChannel_GetIsConnected(nullptr, &value), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_SerialChannel_SetParams(nullptr, 9600, 0, 8, 1, 0), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_SerialChannel_GetType(nullptr, &value), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_SerialChannel_GetLastChannelDelay(nullptr, &value), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_SerialChannel_Delete(nullptr), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_SerialChannel_CreateContext(nullptr, nullptr), KEL_E_INVALID_ARG);
  Kel_SerialChannel channel;
  EXPECT_EQ(Kel_SerialChannel_CreateContextEmpty(&channel, nullptr), KEL_E_INVALID_ARG);
  // A 256-character lock name is refused as too long.
  EXPECT_EQ(Kel_SerialChannel_CreateContextEmpty(&channel, std::string(256, 'n').c_str()), KEL_E_INVALID_ARG);
}

TEST(Stopwatch, MeasuresWholeMillisecondsOfTheMonotonicClock) {
  kel::foundation::ScopedVirtualClock clock;
  // Reset puts the stopwatch in a known state before use: not running, nothing accumulated.
  Kel_P_Stopwatch sw;
  ASSERT_EQ(Kel_P_Stopwatch_Reset(&sw), KEL_OK);
  uint32_t running = 1;
  uint64_t ms = 99;
  ASSERT_EQ(Kel_P_Stopwatch_IsRunning(&sw, &running), KEL_OK);
  EXPECT_EQ(running, 0u);
  ASSERT_EQ(Kel_P_Stopwatch_GetMSecElapsed(&sw, &ms), KEL_OK);
  EXPECT_EQ(ms, 0u);

  // Each time point is cut to whole milliseconds before subtracting: 0.9 ms to 2.1 ms counts 2.
  clock.clock().advanceNs(900000);
  ASSERT_EQ(Kel_P_Stopwatch_Start(&sw), KEL_OK);
  clock.clock().advanceNs(1200000);
  ASSERT_EQ(Kel_P_Stopwatch_GetMSecElapsed(&sw, &ms), KEL_OK);
  EXPECT_EQ(ms, 2u);

  // Stops at 2.1 + 1498 = 1500.1 ms, counted as 1500; 1500 - 0 = 1500, and the 5000 ms after Stop
  // add nothing.
  clock.clock().advanceMs(1498);
  ASSERT_EQ(Kel_P_Stopwatch_Stop(&sw), KEL_OK);
  clock.clock().advanceMs(5000);
  ASSERT_EQ(Kel_P_Stopwatch_GetMSecElapsed(&sw, &ms), KEL_OK);
  EXPECT_EQ(ms, 1500u);  // stopped: the accumulated time stays

  // Start after Stop keeps the 1500 ms and adds the new run: 1500 + 250 = 1750.
  ASSERT_EQ(Kel_P_Stopwatch_Start(&sw), KEL_OK);
  clock.clock().advanceMs(250);
  ASSERT_EQ(Kel_P_Stopwatch_Stop(&sw), KEL_OK);
  ASSERT_EQ(Kel_P_Stopwatch_GetMSecElapsed(&sw, &ms), KEL_OK);
  EXPECT_EQ(ms, 1750u);

  // Restart drops the accumulated 1750 ms and starts running again from zero.
  ASSERT_EQ(Kel_P_Stopwatch_Restart(&sw), KEL_OK);
  clock.clock().advanceMs(40);
  ASSERT_EQ(Kel_P_Stopwatch_IsRunning(&sw, &running), KEL_OK);
  EXPECT_EQ(running, 1u);
  ASSERT_EQ(Kel_P_Stopwatch_GetMSecElapsed(&sw, &ms), KEL_OK);
  EXPECT_EQ(ms, 40u);
  EXPECT_EQ(Kel_P_Stopwatch_GetMSecElapsed(nullptr, &ms), KEL_E_INVALID_ARG);
}

}  // namespace
