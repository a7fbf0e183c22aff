// The meter-layer operation frame, driven by a small test-only family: a client that speaks a toy
// request/answer protocol over a byte channel whose far end is a scripted line in this file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

#include "channels/lock_names.h"
#include "energy_shared/meter_frame.h"
#include "foundation/clock.h"
#include "kelmora/meter_interface.h"

namespace kel::energy_shared {
namespace {

// ---- the far end of the line ----

struct FakeLine {
  std::string sent;                   // every byte the client wrote
  std::string answer;                 // bytes the next read hands out
  int64_t answerDelayMs = 0;          // virtual time that passes before the answer arrives
  uint32_t readResult = KEL_OK;       // what the read reports (KEL_STOP_REQUESTED, a failure ...)
  // Returned by the channel's unlock hook, so a test can make letting go of the lock fail.
  uint32_t unlockHookResult = KEL_OK;
  // When set, each read advances this virtual clock by answerDelayMs, which ReadTime sees as the
  // round trip.
  foundation::VirtualClock* clock = nullptr;
};

// Write callback of the callback channel: it appends the bytes to sent and reports the whole
// length written, ignoring the time-out.
uint32_t lineWrite(void* owner, const uint8_t* data, uint32_t length, uint32_t, uint32_t* written) {
  static_cast<FakeLine*>(owner)->sent.append(reinterpret_cast<const char*>(data), length);
  *written = length;
  return KEL_OK;
}

// Read callback: first lets answerDelayMs of virtual time pass, then either returns readResult
// with zero bytes or hands out up to capacity bytes of answer. The answer is not consumed, so each
// read in a test gets the same bytes.
uint32_t lineRead(void* owner, uint8_t* buffer, uint32_t capacity, uint32_t, uint32_t* received) {
  auto* line = static_cast<FakeLine*>(owner);
  if (line->clock != nullptr) line->clock->advanceMs(line->answerDelayMs);
  *received = 0;
  if (line->readResult != KEL_OK) return line->readResult;
  const uint32_t n = static_cast<uint32_t>(std::min<size_t>(capacity, line->answer.size()));
  std::memcpy(buffer, line->answer.data(), n);
  *received = n;
  return KEL_OK;
}

// Unlock hook: the channel runs it when released, and it returns the scripted result.
uint32_t lineUnlockHook(void* owner) { return static_cast<FakeLine*>(owner)->unlockHookResult; }

// ---- the test family's protocol client ----

struct FakeClient {
  Kel_SerialChannel* channel = nullptr;  // null: a client without a byte channel
  uint32_t setupResult = KEL_OK;
  uint32_t bodyResult = KEL_OK;          // returned by the client after a good exchange
  int setupCalls = 0;
  int clientCalls = 0;
  int disposeCalls = 0;
  // Seen from another thread when set-up or the client body ran, so each flag shows whether the
  // frame held the channel's lock at that step.
  bool lockHeldInSetup = false;
  bool lockHeldInClient = false;
  // True when the client found its output all zero on entry, as the frame's clearing should leave
  // it.
  bool outputsClearInClient = false;
};

// 1 while no one holds the channel's lock, 0 while someone does (this thread included): asked from
// another thread, which a holder's re-entry does not deceive.
int lockValue(Kel_SerialChannel* channel) {
  return kel::test::lockFromAnotherThread(channel, 0) == KEL_OK ? 1 : 0;
}

// Gives the client's channel or null. With null, the frame falls back to the meter's own lock
// channel.
Kel_SerialChannel* fakeClientChannel(void* client) { return static_cast<FakeClient*>(client)->channel; }

// Counts calls and notes whether the lock is held. Unless a failure is scripted, it sets the line
// back to 9600 baud, which shows it runs before each operation after the fixture changes BaudRate.
uint32_t fakeSetup(void* client) {
  auto* c = static_cast<FakeClient*>(client);
  ++c->setupCalls;
  c->lockHeldInSetup = lockValue(c->channel) == 0;
  if (KEL_FAILED(c->setupResult)) return c->setupResult;
  return Kel_SerialChannel_SetParams(c->channel, 9600, 2, 8, 1, 0);
}

uint32_t fakeDispose(void* client) {
  ++static_cast<FakeClient*>(client)->disposeCalls;
  return KEL_OK;
}

// One request and its answer. The toy protocol: the request text, then whatever the line answers.
uint32_t exchange(FakeClient* c, Kel_SerialChannel* channel, const char* request, uint8_t* answer,
                  uint32_t capacity, uint32_t* received) {
  // Counted once per exchange, so zero means the frame never reached the client body.
  ++c->clientCalls;
  uint32_t written = 0;
  uint32_t r = Kel_SerialChannel_Write(channel, reinterpret_cast<const uint8_t*>(request),
                                       static_cast<uint32_t>(std::strlen(request)), 100, &written);
  if (KEL_FAILED(r)) return r;
  r = Kel_SerialChannel_Read(channel, answer, capacity, 100, received);
  // KEL_STOP_REQUESTED does not count as failed, so it is checked apart and returned as is.
  // Otherwise bodyResult stands for the client's verdict.
  if (KEL_FAILED(r) || r == KEL_STOP_REQUESTED) return r;
  return c->bodyResult;
}

// The lock-name prefix and the three client callbacks; each operation below hands this family to
// the frame.
const MeterFamily kFakeFamily = {"h4_frame_test_lock_", fakeClientChannel, fakeSetup, fakeDispose};

struct FakeMeter {
  Kel_MeterHead Head;
  uint32_t FamilyField;
};

// The channel the frame picked at creation: the client's, or the meter's own lock channel.
Kel_SerialChannel* channelOf(void* meter) { return static_cast<FakeMeter*>(meter)->Head.Channel; }

// ---- the test family's meter operations, written over the frame as a real family writes them ----

uint32_t fakeReadTime(void* meter, Kel_DateTime* time) {
  // readTime runs the lambda inside the frame's argument check, lock, line set-up and cleared
  // output. It then adds half the measured round trip to the seconds the lambda filled.
  return readTime(meter, kFakeFamily, time, [meter](void* client, Kel_DateTime* out) -> uint32_t {
    auto* c = static_cast<FakeClient*>(client);
    c->lockHeldInClient = lockValue(channelOf(meter)) == 0;
    c->outputsClearInClient = out->Seconds == 0 && out->Microseconds == 0;
    uint8_t answer[8] = {};
    uint32_t received = 0;
    const uint32_t r = exchange(c, channelOf(meter), "TIME?", answer, sizeof answer, &received);
    if (KEL_FAILED(r) || r == KEL_STOP_REQUESTED) return r;
    // Only exactly eight bytes are accepted, read as a native int64 of seconds the way the test
    // writes them.
    if (received != 8) return KEL_E_BAD_ANSWER;
    int64_t seconds = 0;
    std::memcpy(&seconds, answer, sizeof seconds);
    out->Seconds = seconds;
    // Returning r rather than KEL_OK lets a family status from bodyResult reach the frame.
    return r;
  });
}

// The line answers one byte: how many load records the meter holds; record i is stamped 1000 + 60 * i.
uint32_t fakeReadLoad(void* meter, const Kel_EnergyShared_ReadProfileParams* request,
                      Kel_EnergyShared_ProfileRecord* records, uint32_t capacity, uint32_t* written,
                      uint32_t* truncated) {
  // readRecords clears the array and both counts, then hands the lambda a sink over records.
  // sink.next() gives null once capacity records are out, and the frame sets written and truncated
  // from what the sink saw.
  return readRecords(
      meter, kFakeFamily, request, records, capacity, written, truncated,
      [meter, records, capacity](void* client, const Kel_EnergyShared_ReadProfileParams&,
                                 RecordSink<Kel_EnergyShared_ProfileRecord>& sink) -> uint32_t {
        auto* c = static_cast<FakeClient*>(client);
        c->lockHeldInClient = lockValue(channelOf(meter)) == 0;
        // Nothing is handed out yet and the caller's whole array must be zero.
        c->outputsClearInClient = sink.count() == 0 && Kel_Utils_IsEmpty(records, static_cast<int32_t>(
                                                                                      capacity * sizeof *records));
        uint8_t held = 0;
        uint32_t received = 0;
        const uint32_t r = exchange(c, channelOf(meter), "LOAD?", &held, 1, &received);
        if (KEL_FAILED(r) || r == KEL_STOP_REQUESTED) return r;
        // held is the single answer byte. Record i gets second 1000 + 60 * i and one import energy
        // value of 10 * i. A null from the sink means the array is full and ends the loop.
        for (uint32_t i = 0; i < held; ++i) {
          Kel_EnergyShared_ProfileRecord* record = sink.next();
          if (record == nullptr) break;
          record->DateTime.Seconds = 1000 + 60 * i;
          record->Values[0].ValueType = KEL_VT_ENERGY_A_IMPORT;
          record->Values[0].Value = 10.0 * i;
          record->ValuesCount = 1;
        }
        return r;
      });
}

uint32_t fakeReadSerial(void* meter, char* text, uint32_t capacity) {
  // readText zeroes the caller's buffer before the lambda runs, and leaves it cleared after a
  // failure or a stop.
  return readText(meter, kFakeFamily, text, capacity, [meter](void* client, char* out, uint32_t size) -> uint32_t {
    auto* c = static_cast<FakeClient*>(client);
    c->outputsClearInClient = Kel_Utils_IsEmpty(out, static_cast<int32_t>(size)) != 0;
    uint8_t answer[32] = {};
    uint32_t received = 0;
    const uint32_t r = exchange(c, channelOf(meter), "SN?", answer, sizeof answer, &received);
    if (KEL_FAILED(r) || r == KEL_STOP_REQUESTED) return r;
    // The received bytes carry no terminator; %.*s copies just those, cut to size - 1.
    std::snprintf(out, size, "%.*s", static_cast<int>(received), reinterpret_cast<const char*>(answer));
    return r;
  });
}

uint32_t fakeReadPassport(void* meter, Kel_EnergyShared_Passport* passport) {
  // readInto zeroes the whole passport first, so fields the lambda leaves alone, such as
  // ParamsCount, read 0.
  return readInto(meter, kFakeFamily, passport, [meter](void* client, Kel_EnergyShared_Passport* out) -> uint32_t {
    auto* c = static_cast<FakeClient*>(client);
    c->outputsClearInClient = Kel_Utils_IsEmpty(out, sizeof *out) != 0;
    uint8_t answer[16] = {};
    uint32_t received = 0;
    const uint32_t r = exchange(c, channelOf(meter), "PASS?", answer, sizeof answer, &received);
    if (KEL_FAILED(r) || r == KEL_STOP_REQUESTED) return r;
    std::snprintf(out->SerialNumber, sizeof out->SerialNumber, "%.*s", static_cast<int>(received),
                  reinterpret_cast<const char*>(answer));
    return r;
  });
}

// The lambda sends LOAD=1 or LOAD=0 and takes a one-byte answer.
uint32_t fakeWriteLoadState(void* meter, uint32_t state) {
  return writeFrom(meter, kFakeFamily, true, [meter, state](void* client) -> uint32_t {
    uint8_t ack = 0;
    uint32_t received = 0;
    return exchange(static_cast<FakeClient*>(client), channelOf(meter), state != 0 ? "LOAD=1" : "LOAD=0", &ack, 1,
                    &received);
  });
}

uint32_t fakeReadInstants(void* meter, const Kel_EnergyShared_ReadInstantsParams* request,
                          Kel_EnergyShared_InstantValues* result) {
  // The lambda ignores the client and never touches the line, so this operation also works on a
  // meter without a channel. readInstants refuses more than KEL_ENERGY_SHARED_MAX_INSTANT_VALUES
  // requested types before taking the lock.
  return readInstants(meter, kFakeFamily, request, result,
                      [](void*, const Kel_EnergyShared_ReadInstantsParams& req,
                         Kel_EnergyShared_InstantValues* out) -> uint32_t {
                        // The toy meter offers every voltage type 167 to 170.
                        for (uint32_t type = 167; type <= 170; ++type) {
                          if (!instantRequested(req, type)) continue;
                          Kel_EnergyShared_Value v{};
                          v.ValueType = type;
                          v.Value = 230.0;
                          // addInstantValue fails once the result holds 69 values, and that
                          // failure becomes the operation's result.
                          const uint32_t r = addInstantValue(out, v);
                          if (KEL_FAILED(r)) return r;
                        }
                        return KEL_OK;
                      });
}

// Disposes the client through the family and removes the meter's own lock.
uint32_t fakeDisposeMeter(void* meter) { return disposeMeterHead(meter, kFakeFamily); }

uint32_t fakeCreate(FakeMeter* meter, const Kel_MeterCreateParams* params, Kel_MeterInterface* table) {
  // createMeterHead checks its arguments, clears the table, fills the head and its own lock, and
  // sets table->Meter. Only after that succeeds are the family's entries added, so a failed
  // creation leaves an all-zero table.
  const uint32_t r = createMeterHead(meter, sizeof *meter, params, table, kFakeFamily);
  if (KEL_FAILED(r)) return r;
  meter->FamilyField = 1;
  table->ReadSerialNumber = fakeReadSerial;
  table->ReadTime = fakeReadTime;
  table->ReadPassport = fakeReadPassport;
  table->ReadInstantValues = fakeReadInstants;
  table->ReadEnergyLoad = fakeReadLoad;
  table->WriteLoadState = fakeWriteLoadState;
  table->DisposeContext = fakeDisposeMeter;
  return KEL_OK;
}

// ---- fixture: a line channel with its own lock, a client on it, a meter over the client ----

class MeterFrame : public ::testing::Test {
 protected:
  // The name carries the process id and a per-process counter, so each test, and each test process
  // running at once, gets its own named line lock.
  void SetUp() override {
    static int serial = 0;
    std::snprintf(lineLockName_, sizeof lineLockName_, "h4_frame_line_%d_%d", static_cast<int>(getpid()), ++serial);
    // The channel is created without a transport, then turned into a callback channel whose three
    // callbacks reach line_.
    ASSERT_EQ(Kel_SerialChannel_CreateContextEmpty(&channel_, lineLockName_), KEL_OK);
    channel_.Owner = &line_;
    channel_.Type = KEL_CHANNEL_TYPE_CALLBACK;
    channel_.Write = lineWrite;
    channel_.Read = lineRead;
    channel_.UnlockHook = lineUnlockHook;
    // The line's delay advances the same virtual clock the round-trip test measures against.
    line_.clock = &clock_.clock();
    client_.channel = &channel_;
  }

  void TearDown() override {
    // Disposing through the table also disposes the client and the own lock. A test that disposes
    // by itself resets created_ so this is not done twice.
    if (created_) table_.DisposeContext(table_.Meter);
    Kel_SerialChannel_Delete(&channel_);
  }

  // lockTimeout is in milliseconds, with 0 meaning unlimited. Options 7 is only checked for being
  // copied. withChannel false gives a client with no channel.
  void create(uint32_t lockTimeout = 1000, bool withChannel = true) {
    client_.channel = withChannel ? &channel_ : nullptr;
    Kel_MeterCreateParams params{&client_, lockTimeout, 7};
    ASSERT_EQ(fakeCreate(&meter_, &params, &table_), KEL_OK);
    created_ = true;
  }

  foundation::ScopedVirtualClock clock_;
  char lineLockName_[64] = {};
  Kel_SerialChannel channel_{};
  FakeLine line_;
  FakeClient client_;
  FakeMeter meter_{};
  Kel_MeterInterface table_{};
  bool created_ = false;
};

// ---- creation and disposal ----

TEST_F(MeterFrame, CreationWithoutClientFailsAndLeavesTheTableCleared) {
  // A null client is refused, and the table, filled with 0xFF first, is all zero afterwards.
  Kel_MeterCreateParams params{nullptr, 0, 0};
  std::memset(&table_, 0xFF, sizeof table_);
  EXPECT_EQ(fakeCreate(&meter_, &params, &table_), KEL_E_INVALID_ARG);
  EXPECT_TRUE(Kel_Utils_IsEmpty(&table_, sizeof table_));

  params.Client = &client_;
  EXPECT_EQ(fakeCreate(nullptr, &params, &table_), KEL_E_INVALID_ARG);
  EXPECT_EQ(fakeCreate(&meter_, nullptr, &table_), KEL_E_INVALID_ARG);
  EXPECT_EQ(fakeCreate(&meter_, &params, nullptr), KEL_E_INVALID_ARG);
}

TEST_F(MeterFrame, CreationFillsTheHeadAndLocksTheClientChannel) {
  meter_.FamilyField = 99;
  create(0);
  EXPECT_EQ(table_.Meter, &meter_);
  EXPECT_EQ(meter_.Head.Params.Client, &client_);
  // A lock time-out of 0 is stored as KEL_METER_LOCK_TIMEOUT_UNLIMITED.
  EXPECT_EQ(meter_.Head.Params.LockTimeout, KEL_METER_LOCK_TIMEOUT_UNLIMITED);
  EXPECT_EQ(meter_.Head.Params.Options, 7u);
  EXPECT_EQ(meter_.Head.Channel, &channel_);
  // The own lock name is the family prefix followed by the meter's address, cut to 32 bits, in
  // decimal.
  const std::string expectedName =
      "h4_frame_test_lock_" + std::to_string(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&meter_)));
  EXPECT_EQ(std::string(meter_.Head.OwnLockName), expectedName);
  EXPECT_EQ(meter_.Head.OwnLockChannel.LockName, meter_.Head.OwnLockName);
  // Exactly one of created and opened is set.
  EXPECT_EQ(meter_.Head.OwnLockChannel.LockCreated + meter_.Head.OwnLockChannel.LockOpened, 1u);
  // The object lives in this process: its own lock is no System V set a killed process leaves behind.
  EXPECT_EQ(meter_.Head.OwnLockChannel.Lock.Id, -1);
  EXPECT_FALSE(kel::test::lockExists(meter_.Head.OwnLockName));
}

// Own lock names are made of object addresses, whose 16-bit checksums collide: two objects whose names
// share one must still not share a lock (nor wait on each other).
TEST_F(MeterFrame, OwnLocksOfObjectsWhoseNamesCollideAreIndependent) {
  // Static storage keeps every candidate address fixed and valid throughout the search.
  alignas(FakeMeter) static unsigned char arena[1 << 20];
  auto checksum = [](const void* object) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%u", kFakeFamily.lockPrefix,
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(object)));
    uint16_t crc = 0;
    Kel_Memory_CrcModbusCalc(reinterpret_cast<const uint8_t*>(name), static_cast<int32_t>(std::strlen(name)), &crc);
    return crc;
  };
  // Two places in the arena, far enough apart for two objects, whose names have one checksum.
  static size_t firstAt[65536];
  // firstAt[crc] holds the first offset with that checksum, or SIZE_MAX while there is none. A
  // repeat counts only when the two offsets are at least sizeof(FakeMeter) apart, so the two
  // objects do not overlap.
  std::fill(std::begin(firstAt), std::end(firstAt), SIZE_MAX);
  FakeMeter* first = nullptr;
  FakeMeter* second = nullptr;
  // The loop stops as soon as a usable pair is found.
  for (size_t offset = 0; offset + sizeof(FakeMeter) <= sizeof arena && second == nullptr;
       offset += alignof(FakeMeter)) {
    const uint16_t crc = checksum(arena + offset);
    if (firstAt[crc] == SIZE_MAX) {
      firstAt[crc] = offset;
    } else if (offset - firstAt[crc] >= sizeof(FakeMeter)) {
      first = reinterpret_cast<FakeMeter*>(arena + firstAt[crc]);
      second = reinterpret_cast<FakeMeter*>(arena + offset);
    }
  }
  ASSERT_NE(second, nullptr);
  FakeClient noChannel;  // a client without a channel: each meter locks its own lock
  const Kel_MeterCreateParams params{&noChannel, 1000, 0};
  Kel_MeterInterface tableA{}, tableB{};
  // Placement new builds the two meters at the found addresses.
  ASSERT_EQ(fakeCreate(new (first) FakeMeter{}, &params, &tableA), KEL_OK);
  ASSERT_EQ(fakeCreate(new (second) FakeMeter{}, &params, &tableB), KEL_OK);
  // While this thread holds the first meter's own lock, another thread can still take the
  // second's, but not the first's.
  ASSERT_EQ(Kel_SerialChannel_ThreadLock(first->Head.Channel, 100), KEL_OK);
  EXPECT_EQ(kel::test::lockFromAnotherThread(second->Head.Channel, 0), KEL_OK);
  EXPECT_EQ(kel::test::lockFromAnotherThread(first->Head.Channel, 0), KEL_E_TIMEOUT);
  EXPECT_EQ(Kel_SerialChannel_ThreadUnLock(first->Head.Channel), KEL_OK);
  EXPECT_EQ(tableA.DisposeContext(tableA.Meter), KEL_OK);
  EXPECT_EQ(tableB.DisposeContext(tableB.Meter), KEL_OK);
}

// A host that holds the device's lock around a sequence of operations does not wait for itself.
TEST_F(MeterFrame, AHostHoldingTheChannelLockRunsOperationsInside) {
  create(50);
  // The host takes the line lock first. The operation, with a 50 ms time-out, runs inside it
  // instead of timing out, and the lock is still the host's afterwards.
  ASSERT_EQ(Kel_SerialChannel_ThreadLock(&channel_, 100), KEL_OK);
  EXPECT_EQ(table_.WriteLoadState(table_.Meter, 1), KEL_OK);
  EXPECT_EQ(line_.sent, "LOAD=1");
  EXPECT_EQ(lockValue(&channel_), 0) << "still the host's";
  EXPECT_EQ(Kel_SerialChannel_ThreadUnLock(&channel_), KEL_OK);
  EXPECT_EQ(lockValue(&channel_), 1);
}

TEST_F(MeterFrame, ClientWithoutChannelUsesTheOwnLockAndNoLineSetUp) {
  create(1000, false);
  // With no client channel, the frame uses the meter's own lock channel and calls no line set-up.
  // The empty request still yields all four of 167 to 170.
  EXPECT_EQ(meter_.Head.Channel, &meter_.Head.OwnLockChannel);
  Kel_EnergyShared_ReadInstantsParams request{};
  Kel_EnergyShared_InstantValues result{};
  EXPECT_EQ(table_.ReadInstantValues(table_.Meter, &request, &result), KEL_OK);
  EXPECT_EQ(result.ValuesCount, 4u);
  EXPECT_EQ(client_.setupCalls, 0);
  EXPECT_EQ(lockValue(&meter_.Head.OwnLockChannel), 1);
}

TEST_F(MeterFrame, DisposeReleasesClientAndOwnLock) {
  create();
  const std::string name = meter_.Head.OwnLockName;
  // This meter created its own lock rather than opening an existing one, so the probe below checks
  // that disposal removed it.
  ASSERT_EQ(meter_.Head.OwnLockChannel.LockCreated, 1u);
  EXPECT_EQ(table_.DisposeContext(table_.Meter), KEL_OK);
  created_ = false;
  EXPECT_EQ(client_.disposeCalls, 1);
  Kel_P_Semaphore probe{};
  EXPECT_TRUE(KEL_FAILED(Kel_P_Semaphore_OpenImp(&probe, name.c_str()))) << "own lock left behind";
  uint32_t serialCapacity = 8;
  char serial[8];
  // A read through the disposed meter is refused with KEL_E_INVALID_ARG.
  EXPECT_EQ(table_.ReadSerialNumber(table_.Meter, serial, serialCapacity), KEL_E_INVALID_ARG);
}

// ---- step 1: arguments ----

TEST_F(MeterFrame, MissingArgumentsAreRefusedBeforeTheLock) {
  create();
  Kel_EnergyShared_ReadProfileParams request{};
  static Kel_EnergyShared_ProfileRecord records[2];
  uint32_t written = 0, truncated = 0;
  char text[8];
  Kel_EnergyShared_ReadInstantsParams tooMany{};
  tooMany.TypesCount = KEL_ENERGY_SHARED_MAX_INSTANT_VALUES + 1;
  Kel_EnergyShared_InstantValues instants{};
  // Each call lacks one argument, gives a zero capacity, or asks for one type beyond the maximum.
  // All are refused before the lock: no set-up, nothing sent, and the lock stays free.
  const uint32_t results[] = {
      table_.ReadSerialNumber(nullptr, text, sizeof text),
      table_.ReadSerialNumber(table_.Meter, nullptr, sizeof text),
      table_.ReadSerialNumber(table_.Meter, text, 0),
      table_.ReadTime(table_.Meter, nullptr),
      table_.ReadPassport(table_.Meter, nullptr),
      table_.ReadEnergyLoad(table_.Meter, nullptr, records, 2, &written, &truncated),
      table_.ReadEnergyLoad(table_.Meter, &request, records, 0, &written, &truncated),
      table_.ReadEnergyLoad(table_.Meter, &request, records, 2, nullptr, &truncated),
      table_.ReadEnergyLoad(table_.Meter, &request, records, 2, &written, nullptr),
      table_.ReadInstantValues(table_.Meter, &tooMany, &instants),
      table_.ReadInstantValues(table_.Meter, nullptr, &instants),
  };
  for (size_t i = 0; i < sizeof results / sizeof results[0]; ++i) EXPECT_EQ(results[i], KEL_E_INVALID_ARG) << i;
  EXPECT_EQ(client_.setupCalls, 0);
  EXPECT_TRUE(line_.sent.empty());
  EXPECT_EQ(lockValue(&channel_), 1);
}

// ---- step 2: the lock ----

// A child process takes the line's named lock and keeps it until told to let go.
class LockHolder {
 public:
  // toChild_ carries the order to let go. toParent_ carries 'L' once the lock is held and 'R' just
  // before unlocking. The child's exit code names the step that failed: 2 the lock, 3 or 5 a
  // report, 4 the wait.
  explicit LockHolder(const char* name, uint32_t holdRealMs = 0) {
    if (pipe(toChild_) != 0 || pipe(toParent_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      Kel_P_Semaphore lock{};
      char byte = 'L';
      // The child opens the named lock the fixture already created; it does not create one.
      if (Kel_P_Semaphore_OpenImp(&lock, name) != KEL_OK || Kel_P_Semaphore_LockImp(&lock) != KEL_OK) _exit(2);
      if (write(toParent_[1], &byte, 1) != 1) _exit(3);
      // With holdRealMs set, the child lets go on its own after that much real time and never
      // waits for the parent.
      if (holdRealMs != 0) {
        usleep(holdRealMs * 1000);
      } else if (read(toChild_[0], &byte, 1) != 1) {
        _exit(4);
      }
      // Say so before letting go: whoever gets the lock next can see the message.
      byte = 'R';
      if (write(toParent_[1], &byte, 1) != 1) _exit(5);
      Kel_P_Semaphore_UnlockImp(&lock);
      _exit(0);
    }
    char byte = 0;
    // The constructor returns only once the child has reported the lock held, or has failed, as
    // locked() then shows.
    locked_ = pid_ > 0 && read(toParent_[0], &byte, 1) == 1 && byte == 'L';
  }
  // Releasing first keeps a waiting child from being left running. Pipe ends that were never
  // opened are still -1.
  ~LockHolder() {
    release();
    for (int fd : {toChild_[0], toChild_[1], toParent_[0], toParent_[1]}) close(fd);
  }
  bool locked() const { return locked_; }
  // True when the child has announced its release.
  bool announcedRelease() {
    // Non-blocking only for this read, so the check never waits; the flags are then restored.
    int flags = fcntl(toParent_[0], F_GETFL);
    fcntl(toParent_[0], F_SETFL, flags | O_NONBLOCK);
    char byte = 0;
    bool released = read(toParent_[0], &byte, 1) == 1 && byte == 'R';
    fcntl(toParent_[0], F_SETFL, flags);
    return released;
  }
  // Returns the child's exit code, 0 when it locked, held and unlocked without fault. A missing
  // child or an abnormal exit gives -1, and since pid_ is reset, a second call gives -1.
  int release() {
    if (pid_ <= 0) return -1;
    // A child holding for a fixed time never reads this byte, and the write's result is ignored.
    char byte = 'U';
    (void)!write(toChild_[1], &byte, 1);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  int toChild_[2] = {-1, -1};
  int toParent_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool locked_ = false;
};

TEST_F(MeterFrame, LockHeldByAnotherProcessTimesOutWithNothingSent) {
  // With a 50 ms time-out against a lock held until release, each of the three operations times
  // out before set-up and before any byte is sent.
  create(50);
  LockHolder holder(lineLockName_);
  ASSERT_TRUE(holder.locked());
  static Kel_EnergyShared_ProfileRecord records[2];
  Kel_EnergyShared_ReadProfileParams request{};
  uint32_t written = 0, truncated = 0;
  EXPECT_EQ(table_.ReadEnergyLoad(table_.Meter, &request, records, 2, &written, &truncated), KEL_E_TIMEOUT);
  Kel_DateTime time{};
  EXPECT_EQ(table_.ReadTime(table_.Meter, &time), KEL_E_TIMEOUT);
  EXPECT_EQ(table_.WriteLoadState(table_.Meter, 1), KEL_E_TIMEOUT);
  EXPECT_TRUE(line_.sent.empty());
  EXPECT_EQ(client_.setupCalls, 0);
  EXPECT_EQ(client_.clientCalls, 0);

  // Once the holder exits cleanly, the same operation succeeds.
  EXPECT_EQ(holder.release(), 0);
  EXPECT_EQ(table_.WriteLoadState(table_.Meter, 1), KEL_OK);
  EXPECT_EQ(line_.sent, "LOAD=1");
}

TEST_F(MeterFrame, LockTimeoutZeroWaitsUntilTheHolderLetsGo) {
  create(0);
  // Held for longer than the time-out any finite small value would give; the operation must still run.
  LockHolder holder(lineLockName_, 300);
  ASSERT_TRUE(holder.locked());
  EXPECT_EQ(table_.WriteLoadState(table_.Meter, 0), KEL_OK);
  // The child writes 'R' before unlocking, so finding it after the operation shows the operation
  // got the lock only after the child let go.
  EXPECT_TRUE(holder.announcedRelease()) << "the operation ran while the other process held the lock";
  EXPECT_EQ(line_.sent, "LOAD=0");
  EXPECT_EQ(holder.release(), 0);
}

// ---- steps 3 and 4: line set-up under the lock, outputs cleared before the client runs ----

TEST_F(MeterFrame, LineIsSetUpAndOutputsClearedBeforeTheClientRuns) {
  create();
  line_.answer = "12345678";
  channel_.BaudRate = 115200;  // another client on the device changed the line

  char serial[16];
  std::memset(serial, 'z', sizeof serial);
  // The buffer was filled with 'z', yet the client found it all zero.
  EXPECT_EQ(table_.ReadSerialNumber(table_.Meter, serial, sizeof serial), KEL_OK);
  EXPECT_TRUE(client_.outputsClearInClient);
  EXPECT_STREQ(serial, "12345678");
  EXPECT_EQ(client_.setupCalls, 1);
  EXPECT_TRUE(client_.lockHeldInSetup);
  // Set-up under the lock restored the 115200 line to 9600.
  EXPECT_EQ(channel_.BaudRate, 9600u);

  Kel_EnergyShared_Passport passport;
  std::memset(&passport, 0x5A, sizeof passport);
  line_.answer = "SN-1";
  client_.outputsClearInClient = false;
  EXPECT_EQ(table_.ReadPassport(table_.Meter, &passport), KEL_OK);
  EXPECT_TRUE(client_.outputsClearInClient);
  EXPECT_STREQ(passport.SerialNumber, "SN-1");
  // ParamsCount held 0x5A bytes before the call; reading 0 shows the clearing.
  EXPECT_EQ(passport.ParamsCount, 0u);

  static Kel_EnergyShared_ProfileRecord records[4];
  std::memset(records, 0x77, sizeof records);
  uint32_t written = 99, truncated = 99;
  Kel_EnergyShared_ReadProfileParams request{};
  line_.answer = std::string(1, '\x01');
  client_.outputsClearInClient = false;
  EXPECT_EQ(table_.ReadEnergyLoad(table_.Meter, &request, records, 4, &written, &truncated), KEL_OK);
  EXPECT_TRUE(client_.outputsClearInClient);
  EXPECT_TRUE(client_.lockHeldInClient);
  EXPECT_EQ(written, 1u);
  EXPECT_EQ(truncated, 0u);
  EXPECT_TRUE(Kel_Utils_IsEmpty(&records[1], 3 * sizeof records[0])) << "unused records keep stale bytes";
  // Set-up runs once per operation: three operations, three calls.
  EXPECT_EQ(client_.setupCalls, 3);
}

// ---- steps 5 to 7: results and the lock on every way out ----

TEST_F(MeterFrame, LockIsReleasedOnEveryReturnPath) {
  struct Case {
    const char* what;
    uint32_t setupResult;
    uint32_t readResult;
    uint32_t clientResult;
    uint32_t unlockHookResult;
    uint32_t expected;
    bool sent;
    const char* textAfter;  // "junk": untouched, "": cleared and left so
  } cases[] = {
      {"success", KEL_OK, KEL_OK, KEL_OK, KEL_OK, KEL_OK, true, "SN"},
      {"success with a status becomes 0", KEL_OK, KEL_OK, KEL_FAMILY_STATUS | 0x12u, KEL_OK, KEL_OK, true, "SN"},
      {"host asked to stop", KEL_OK, KEL_STOP_REQUESTED, KEL_OK, KEL_OK, KEL_STOP_REQUESTED, true, ""},
      {"client failure with detail", KEL_OK, KEL_E_SILENCE | 0x0007u, KEL_OK, KEL_OK, KEL_E_SILENCE | 0x0007u, true,
       ""},
      {"line set-up failure", KEL_E_SYSTEM, KEL_OK, KEL_OK, KEL_OK, KEL_E_SYSTEM, false, "junk"},
      {"unlock failure after success", KEL_OK, KEL_OK, KEL_OK, KEL_E_NOT_READY, KEL_E_NOT_READY, true, "SN"},
      {"stop wins over unlock failure", KEL_OK, KEL_STOP_REQUESTED, KEL_OK, KEL_E_NOT_READY, KEL_STOP_REQUESTED, true,
       ""},
      {"client failure wins over unlock failure", KEL_OK, KEL_E_LINK_FAILED, KEL_OK, KEL_E_NOT_READY,
       KEL_E_LINK_FAILED, true, ""},
  };
  // One meter serves every case; each case rescripts the client, line and hook and empties sent.
  create();
  // A family status on success becomes KEL_OK. A stop or client failure is returned with its
  // detail and leaves the text cleared. A set-up failure returns before clearing or sending. An
  // unlock failure is reported only when the operation itself succeeded.
  for (const Case& c : cases) {
    client_.setupResult = c.setupResult;
    client_.bodyResult = c.clientResult;
    line_.readResult = c.readResult;
    line_.unlockHookResult = c.unlockHookResult;
    line_.answer = "SN";
    line_.sent.clear();
    // "junk" marks text the frame never touched.
    char serial[8] = "junk";
    EXPECT_EQ(table_.ReadSerialNumber(table_.Meter, serial, sizeof serial), c.expected) << c.what;
    EXPECT_EQ(lockValue(&channel_), 1) << c.what << ": lock still held";
    EXPECT_EQ(!line_.sent.empty(), c.sent) << c.what;
    EXPECT_STREQ(serial, c.textAfter) << c.what;
  }
}

TEST_F(MeterFrame, StopDuringAProfileReadKeepsTheArrayCleared) {
  create();
  line_.readResult = KEL_STOP_REQUESTED;
  static Kel_EnergyShared_ProfileRecord records[3];
  std::memset(records, 0x77, sizeof records);
  uint32_t written = 5, truncated = 5;
  Kel_EnergyShared_ReadProfileParams request{};
  // On a stop, written and truncated are zeroed and the records cleared, not left at 5 and 0x77.
  EXPECT_EQ(table_.ReadEnergyLoad(table_.Meter, &request, records, 3, &written, &truncated), KEL_STOP_REQUESTED);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(truncated, 0u);
  EXPECT_TRUE(Kel_Utils_IsEmpty(records, sizeof records));
  EXPECT_EQ(lockValue(&channel_), 1);
}

// ---- ReadTime and the channel delay ----

TEST_F(MeterFrame, ReadTimeAddsHalfTheRoundTripInWholeSeconds) {
  // Half the round trip in whole seconds, fraction dropped: 1999 ms halves to 999 ms and adds 0,
  // 2000 ms adds 1, and 4500 ms halves to 2250 ms and adds 2.
  struct Case {
    int64_t answerAfterMs;
    int64_t addedSeconds;
  } cases[] = {{0, 0}, {1800, 0}, {1999, 0}, {2000, 1}, {2400, 1}, {4500, 2}};
  create();
  // Any seconds value works; the answer carries it as eight native bytes.
  const int64_t meterSeconds = 1767225600;
  for (const Case& c : cases) {
    line_.answer.assign(reinterpret_cast<const char*>(&meterSeconds), sizeof meterSeconds);
    line_.answerDelayMs = c.answerAfterMs;
    Kel_DateTime time{};
    ASSERT_EQ(table_.ReadTime(table_.Meter, &time), KEL_OK) << c.answerAfterMs;
    EXPECT_EQ(time.Seconds, meterSeconds + c.addedSeconds) << "answer after " << c.answerAfterMs << " ms";
    EXPECT_TRUE(client_.outputsClearInClient);
    EXPECT_TRUE(client_.lockHeldInClient);
  }
}

TEST_F(MeterFrame, ReadTimeFailureLeavesNoTime) {
  create();
  // Three bytes instead of eight make the client refuse the answer, and the frame zeroes the time
  // instead of keeping 123 s and adding the delay.
  line_.answer = "abc";  // a short answer: the client refuses it
  line_.answerDelayMs = 3000;
  Kel_DateTime time{123, 456};
  EXPECT_EQ(table_.ReadTime(table_.Meter, &time), KEL_E_BAD_ANSWER);
  EXPECT_EQ(time.Seconds, 0);
  EXPECT_EQ(time.Microseconds, 0);
  EXPECT_EQ(lockValue(&channel_), 1);
}

// ---- profile arrays ----

TEST_F(MeterFrame, ProfileReadStopsWhenTheArrayIsFull) {
  struct Case {
    uint32_t capacity;
    uint32_t held;
    uint32_t written;
    uint32_t truncated;
  } cases[] = {{3, 5, 3, 1}, {5, 5, 5, 0}, {8, 5, 5, 0}, {1, 0, 0, 0}};
  create();
  // written is the smaller of capacity and held, and truncated is 1 only when more were held than
  // fit. It is not the number dropped: capacity 3 with 5 held gives 3 and 1.
  for (const Case& c : cases) {
    static Kel_EnergyShared_ProfileRecord records[8];
    uint32_t written = 0, truncated = 0;
    Kel_EnergyShared_ReadProfileParams request{};
    // The held count goes out as the single answer byte.
    line_.answer = std::string(1, static_cast<char>(c.held));
    ASSERT_EQ(table_.ReadEnergyLoad(table_.Meter, &request, records, c.capacity, &written, &truncated), KEL_OK);
    EXPECT_EQ(written, c.written) << c.capacity << "/" << c.held;
    EXPECT_EQ(truncated, c.truncated) << c.capacity << "/" << c.held;
    if (c.written > 0) {
      EXPECT_EQ(records[c.written - 1].DateTime.Seconds, 1000 + 60 * (c.written - 1));
    }
  }
}

// ---- instant values: one bound for requests and results ----

TEST(InstantValues, ResultHoldsAtMost69Values) {
  Kel_EnergyShared_InstantValues result{};
  Kel_EnergyShared_Value v{};
  // Types 79 to 147 fill all 69 slots; a 70th is refused and the result stays byte-identical.
  for (uint32_t i = 0; i < KEL_ENERGY_SHARED_MAX_INSTANT_VALUES; ++i) {
    v.ValueType = 79 + i;
    ASSERT_EQ(addInstantValue(&result, v), KEL_OK);
  }
  const Kel_EnergyShared_InstantValues full = result;
  EXPECT_EQ(addInstantValue(&result, v), KEL_E_TOO_BIG);
  EXPECT_EQ(std::memcmp(&full, &result, sizeof result), 0);
  EXPECT_EQ(result.Values[68].ValueType, 79u + 68);
  EXPECT_EQ(addInstantValue(nullptr, v), KEL_E_INVALID_ARG);
}

TEST(InstantValues, EmptyRequestAsksForEverything) {
  Kel_EnergyShared_ReadInstantsParams request{};
  // A TypesCount of 0 requests every type. Otherwise only the first TypesCount entries count, so
  // 167 in Types[1] is ignored.
  EXPECT_TRUE(instantRequested(request, 167));
  request.Types[0] = 168;
  request.Types[1] = 167;
  request.TypesCount = 1;
  EXPECT_TRUE(instantRequested(request, 168));
  EXPECT_FALSE(instantRequested(request, 167));
}

TEST_F(MeterFrame, InstantRequestOf69TypesIsAccepted) {
  create();
  Kel_EnergyShared_ReadInstantsParams request{};
  // Exactly the maximum passes the argument check.
  for (uint32_t i = 0; i < KEL_ENERGY_SHARED_MAX_INSTANT_VALUES; ++i) request.Types[i] = 101 + i;  // 101 to 169
  request.TypesCount = KEL_ENERGY_SHARED_MAX_INSTANT_VALUES;
  Kel_EnergyShared_InstantValues result{};
  ASSERT_EQ(table_.ReadInstantValues(table_.Meter, &request, &result), KEL_OK);
  EXPECT_EQ(result.ValuesCount, 3u);  // 167, 168, 169 are asked for; 170 is not
  EXPECT_EQ(result.Values[2].ValueType, 169u);
}

}  // namespace
}  // namespace kel::energy_shared
