// The SPODES client's session against the simulated meter: creation, identification, the association's
// reuse adapted to the meter, time, secrets, the protocol switch, communication set-up, transparent mode,
// and the operation frame's failures (refusal, silence, the host's stop) each leaving the lock free and
// the session usable.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "sim_fixture.h"

namespace kel::test::spodes {
namespace {

using simdlms::obis;

// Each test begins against a fresh simulated meter with the fixture's defaults: short history,
// configurator access and the high-level secret. A test may call start again with other options;
// start tears down the previous client and channel first.
class Session : public SpodesSim {
 protected:
  void SetUp() override { start(); }
};

// The 17-byte buffer is the size the name read accepts; a 16-byte one is refused in the next test.
// The client also keeps the name in LogicalDeviceName, and IsMeterZephran decides from that stored
// name, so the name must be read first.
TEST_F(Session, IdentificationTextsAreTheMetersOwn) {
  char name[17];
  ASSERT_EQ(Kel_Spodes_Client_ReadLogicalDeviceName(&client, name, sizeof name), KEL_OK);
  const simdlms::Value expected = state(obis(0, 0, 42, 0, 0, 255), 2);
  EXPECT_EQ(std::string(name), std::string(expected.bytes.begin(), expected.bytes.end()));
  EXPECT_EQ(std::string(client.LogicalDeviceName), std::string(name));
  uint32_t maker = 0;
  ASSERT_EQ(Kel_Spodes_Utils_IsMeterZephran(&client, &maker), KEL_OK);
  EXPECT_EQ(maker, 1u);

  // Each case pairs a reader with the C, D and E fields of the logical name 0.0.C.D.E.255, whose
  // attribute 2 holds the text in the simulator.
  struct Case {
    const char* what;
    uint32_t (*op)(Kel_Spodes_Client*, char*, uint32_t);
    uint8_t c, d, e;
  };
  const Case cases[] = {
      {"serial number", Kel_Spodes_Client_ReadSerialNumber, 96, 1, 0},
      {"meter type", Kel_Spodes_Client_ReadMeterType, 96, 1, 1},
      {"metrology version", Kel_Spodes_Client_ReadVersionMetrologicalSoft, 96, 1, 2},
      {"communication version", Kel_Spodes_Client_ReadVersionCommunicationSoft, 96, 1, 8},
      {"manufacture date", Kel_Spodes_Client_ReadCreateDate, 96, 1, 4},
      {"remote control serial", Kel_Spodes_Client_ReadSerialRemoteControl, 96, 1, 5},
      {"standards text", Kel_Spodes_Client_ReadSpodesSpecifications, 96, 1, 6},
      {"point text", Kel_Spodes_Client_ReadSpodesLeakageCurrent, 96, 1, 10},
      {"meter code", Kel_Spodes_Client_ReadMeterCode, 96, 1, 9},
      {"real communication version", Kel_Spodes_Client_ReadRealCommunicationSoftwareVersion, 129, 200, 8},
  };
  // An 80-byte buffer fits every text here, so each reader must return the simulator's string
  // whole and NUL-terminated.
  for (const Case& c : cases) {
    char text[80];
    ASSERT_EQ(c.op(&client, text, sizeof text), KEL_OK) << c.what;
    const simdlms::Value v = state(obis(0, 0, c.c, c.d, c.e, 255), 2);
    EXPECT_EQ(std::string(text), std::string(v.bytes.begin(), v.bytes.end())) << c.what;
  }
}

// Texts that don't fit are handled per reader. The serial number fails with KEL_E_TOO_BIG, while
// the creator is cut to the capacity: 3 characters plus the terminator. The name and the meter
// code refuse small buffers outright.
TEST_F(Session, TextsLongerThanTheBufferAndShortBuffers) {
  char small[4];
  EXPECT_EQ(Kel_Spodes_Client_ReadSerialNumber(&client, small, sizeof small), KEL_E_TOO_BIG);
  EXPECT_EQ(Kel_Spodes_Client_ReadMeterCreater(&client, small, sizeof small), KEL_OK) << "cut to the capacity";
  EXPECT_STREQ(small, "KEL");
  char name[16];
  EXPECT_EQ(Kel_Spodes_Client_ReadLogicalDeviceName(&client, name, sizeof name), KEL_E_INVALID_ARG);
  char code[63];
  EXPECT_EQ(Kel_Spodes_Client_ReadMeterCode(&client, code, sizeof code), KEL_E_INVALID_ARG);
  // Three GETs in all: the first association also reads the meter's link time-out. The two refused
  // reads therefore sent nothing.
  EXPECT_EQ(requests(0xC0), 3u) << "only the serial number, the creator and the meter's link time-out were asked for";
}

// With communicationVersion off, the simulator lacks the newer version object, so the client reads
// the older one and records that it did in VersionFromFallback.
TEST_F(Session, CommunicationVersionFallsBackToTheOlderObject) {
  simdlms::SpodesOptions o = shortHistory();
  o.communicationVersion = false;
  start(o);
  char text[20];
  ASSERT_EQ(Kel_Spodes_Client_ReadVersionCommunicationSoft(&client, text, sizeof text), KEL_OK);
  EXPECT_STREQ(text, "3.1.0");
  EXPECT_EQ(client.VersionFromFallback, 1u);
}

// Writes 12 bytes and reads them into a 16-byte buffer, where length reports the 12 actually held.
TEST_F(Session, ProductionInfoAndProtocolRoundTrip) {
  const uint8_t info[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  ASSERT_EQ(Kel_Spodes_Client_WriteZephranProductionInfo(&client, info, sizeof info), KEL_OK);
  uint8_t back[16];
  uint32_t length = 0;
  ASSERT_EQ(Kel_Spodes_Client_ReadZephranProductionInfo(&client, back, sizeof back, &length), KEL_OK);
  ASSERT_EQ(length, 12u);
  EXPECT_EQ(std::memcmp(back, info, 12), 0);

  // protocol starts at 9 so the check proves the read overwrote it. The protocol chosen for port 1
  // shows in attribute 2 of 0.1.129.0.0.255, and port 5 is out of range for both calls.
  uint32_t accepted = 0, protocol = 9;
  ASSERT_EQ(Kel_Spodes_Client_ChangeProtocol(&client, 1, 1, &accepted), KEL_OK);
  EXPECT_EQ(accepted, 1u);
  ASSERT_EQ(Kel_Spodes_Client_ReadMeterProtocol(&client, 1, &protocol), KEL_OK);
  EXPECT_EQ(protocol, 1u);
  EXPECT_EQ(number(state(obis(0, 1, 129, 0, 0, 255), 2)), 1.0);
  EXPECT_EQ(Kel_Spodes_Client_ReadMeterProtocol(&client, 5, &protocol), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_Spodes_Client_ChangeProtocol(&client, 5, 1, &accepted), KEL_E_INVALID_ARG);
}

// The association is reused only below a limit. It is 30 s by default and takes the meter's own
// inactivity time-out once the first association has read it. FreshAssociation at 0 shows that
// read is done.
TEST_F(Session, ReuseLimitFollowsTheMetersInactivityTimeOut) {
  uint32_t limit = 0;
  ASSERT_EQ(Kel_Spodes_Client_GetReuseLimit(&client, &limit), KEL_OK);
  EXPECT_EQ(limit, 30u) << "before the meter's time-out is known";
  Kel_DateTime t{};
  ASSERT_EQ(Kel_Spodes_Client_ReadTime(&client, &t), KEL_OK);
  ASSERT_EQ(Kel_Spodes_Client_GetReuseLimit(&client, &limit), KEL_OK);
  EXPECT_EQ(limit, 120u) << "the meter keeps idle links 120 s";
  EXPECT_EQ(client.FreshAssociation, 0u);

  // A meter that drops links after 45 s: the association is given up before that.
  uint32_t accepted = 0;
  ASSERT_EQ(Kel_Spodes_Client_WriteInactiveTimeout(&client, 0, 45, &accepted), KEL_OK);
  ASSERT_EQ(accepted, 1u);
  // 130 s is past the 120 s the meter kept idle links, so the next call associates afresh and
  // picks up 45.
  clock.clock().advanceMs(130000);  // the link has gone: a new association reads the time-out again
  ASSERT_EQ(Kel_Spodes_Client_ReadTime(&client, &t), KEL_OK);
  ASSERT_EQ(Kel_Spodes_Client_GetReuseLimit(&client, &limit), KEL_OK);
  EXPECT_EQ(limit, 45u);
  // AARQs are counted by their 0x60 tag. 44 s stays under the 45 s limit, and 46 s more goes past
  // it, giving exactly one new AARQ.
  const size_t aarqs = requests(0x60);
  clock.clock().advanceMs(44000);
  ASSERT_EQ(Kel_Spodes_Client_ReadTime(&client, &t), KEL_OK);
  EXPECT_EQ(requests(0x60), aarqs) << "reused within the limit";
  clock.clock().advanceMs(46000);
  ASSERT_EQ(Kel_Spodes_Client_ReadTime(&client, &t), KEL_OK);
  EXPECT_EQ(requests(0x60), aarqs + 1) << "a new association after the limit";
}

// Client 48 is the high-level association the fixture uses. Dropping the link forces a second
// association, whose 16-byte challenge must differ from the first.
TEST_F(Session, EveryAssociationHasAFreshChallenge) {
  Kel_DateTime t{};
  ASSERT_EQ(Kel_Spodes_Client_ReadTime(&client, &t), KEL_OK);
  const simdlms::Association* a = server->association(48);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->clientChallengeLength, 16);
  const std::vector<uint8_t> first(a->clientChallenge, a->clientChallenge + 16);
  server->dropLink();
  ASSERT_EQ(Kel_Spodes_Client_ReadTime(&client, &t), KEL_OK);
  a = server->association(48);
  EXPECT_NE(std::vector<uint8_t>(a->clientChallenge, a->clientChallenge + 16), first);
  EXPECT_EQ(a->mechanism, simdlms::kHlsAes);
}

// Attribute 8 of the port's setup object holds the inactivity time-out; the HDLC test reads it
// from there. A refused read still completes ReadTime, leaves the limit at the 30 s default and
// clears FreshAssociation, so it isn't asked again.
TEST_F(Session, CompletionReadRefusedStillCountsTheOperation) {
  server->state().findAs<simdlms::CosemObject>(obis(0, 0, 22, 0, 0, 255))->attribute(8).refuseGet =
      simdlms::kReadWriteDenied;
  Kel_DateTime t{};
  ASSERT_EQ(Kel_Spodes_Client_ReadTime(&client, &t), KEL_OK);
  uint32_t limit = 0;
  Kel_Spodes_Client_GetReuseLimit(&client, &limit);
  EXPECT_EQ(limit, 30u);
  EXPECT_EQ(client.FreshAssociation, 0u) << "a refusal is an answer: not asked again";
}

// Under the virtual clock no time passes between the read and the check, so the seconds must match
// exactly.
TEST_F(Session, ReadTimeIsTheMetersClock) {
  Kel_DateTime t{};
  ASSERT_EQ(Kel_Spodes_Client_ReadTime(&client, &t), KEL_OK);
  EXPECT_EQ(t.Seconds, meter().localSeconds(nowMs()));
}

// Moving the clock: up to 900 s by shift_time, beyond by writing the time; the meter keeps its deviation and
// status either way.
TEST_F(Session, WriteTimeShiftsUpTo900SecondsAndSetsBeyond) {
  // by is the offset in seconds; shifted says whether the client must use the shift_time ACTION
  // (true) or a SET of the time (false).
  struct Case {
    int64_t by;
    bool shifted;
  };
  // ±900 is the last offset moved by shift_time; 901 and -4000 must be written as a full time.
  for (const Case c : {Case{900, true}, Case{-900, true}, Case{901, false}, Case{-4000, false}}) {
    Kel_DateTime meterTime{};
    ASSERT_EQ(Kel_Spodes_Client_ReadTime(&client, &meterTime), KEL_OK);
    // Time zone (attribute 3) and clock status (attribute 4) are taken before the write, to prove
    // that neither path changes them.
    const int16_t zone = static_cast<int16_t>(state(obis(0, 0, 1, 0, 0, 255), 3).i);
    const uint64_t status = state(obis(0, 0, 1, 0, 0, 255), 4).u;
    // Counting ACTIONs and SETs before and after shows which path was taken: exactly one of the
    // two grows by one.
    const size_t actions = requests(0xC3), sets = requests(0xC1);
    const Kel_DateTime target = local(meterTime.Seconds + c.by);
    ASSERT_EQ(Kel_Spodes_Client_WriteTime(&client, &meterTime, &target), KEL_OK) << c.by;
    EXPECT_EQ(requests(0xC3) - actions, c.shifted ? 1u : 0u) << c.by;
    EXPECT_EQ(requests(0xC1) - sets, c.shifted ? 0u : 1u) << c.by;
    // Within 1 s, allowing for the simulator's answer delay while the write is on its way.
    EXPECT_NEAR(static_cast<double>(meter().localSeconds(nowMs())), static_cast<double>(target.Seconds), 1.0) << c.by;
    EXPECT_EQ(state(obis(0, 0, 1, 0, 0, 255), 3).i, zone);
    EXPECT_EQ(state(obis(0, 0, 1, 0, 0, 255), 4).u, status);
  }
}

// The meter refuses method 6 of the clock, so WriteTime falls back to setting attribute 2 and
// still succeeds. WriteShiftTime alone has no fallback and reports the refusal. Once attribute 2
// is refused too, WriteTime2 fails, yet the lock is released and the session keeps working.
TEST_F(Session, RefusedShiftFallsBackToSettingAndRefusedSetIsAFailure) {
  auto* clockObject = server->state().findAs<simdlms::CosemObject>(obis(0, 0, 1, 0, 0, 255));
  clockObject->method(6).refuse = simdlms::kReadWriteDenied;
  Kel_DateTime meterTime{};
  ASSERT_EQ(Kel_Spodes_Client_ReadTime(&client, &meterTime), KEL_OK);
  const Kel_DateTime target = local(meterTime.Seconds + 60);
  ASSERT_EQ(Kel_Spodes_Client_WriteTime(&client, &meterTime, &target), KEL_OK);
  EXPECT_NEAR(static_cast<double>(meter().localSeconds(nowMs())), static_cast<double>(target.Seconds), 1.0);
  EXPECT_EQ(Kel_Spodes_Client_WriteShiftTime(&client, 10), KEL_E_REFUSED) << "a refused shift is not a success";
  clockObject->attribute(2).refuseSet = simdlms::kReadWriteDenied;
  EXPECT_EQ(Kel_Spodes_Client_WriteTime2(&client, &target), KEL_E_REFUSED);
  EXPECT_EQ(client.LockHeld, 0u);
  EXPECT_EQ(Kel_Spodes_Client_ReadTime(&client, &meterTime), KEL_OK) << "the session goes on";
}

// One ReadTime first, so the association already exists when the simulator goes silent on the
// serial number object. The read must end in KEL_E_CONNECTION with the lock released.
TEST_F(Session, SilenceInTheMiddleEndsWithConnectionFailureAndTheNextCallWorks) {
  Kel_DateTime t{};
  ASSERT_EQ(Kel_Spodes_Client_ReadTime(&client, &t), KEL_OK);
  server->faults().silenceOn = obis(0, 0, 96, 1, 0, 255);
  server->faults().silenceAfter = 1;
  server->faults().silenceThen = -1;  // and nothing after it, until the meter comes back
  char text[32];
  EXPECT_EQ(Kel_Spodes_Client_ReadSerialNumber(&client, text, sizeof text), KEL_E_CONNECTION);
  EXPECT_EQ(client.LockHeld, 0u);
  // Once silence is cleared, the very next read succeeds with no extra reset by the test.
  server->faults().silence = 0;
  ASSERT_EQ(Kel_Spodes_Client_ReadSerialNumber(&client, text, sizeof text), KEL_OK);
  EXPECT_STREQ(text, "0012345678");
}

// The meter stays silent, so only the host's stop request can end the read. The call returns
// KEL_STOP_REQUESTED rather than a connection error, and the lock is free again.
TEST_F(Session, HostStopEndsTheOperationWithTheStopCode) {
  Kel_DateTime t{};
  ASSERT_EQ(Kel_Spodes_Client_ReadTime(&client, &t), KEL_OK);
  server->faults().silence = 1;  // the meter says nothing while the host asks to stop
  line->requestStop(1, 2);
  char text[32];
  EXPECT_EQ(Kel_Spodes_Client_ReadSerialNumber(&client, text, sizeof text), KEL_STOP_REQUESTED);
  EXPECT_EQ(client.LockHeld, 0u);
  server->faults().silence = 0;
  ASSERT_EQ(Kel_Spodes_Client_ReadSerialNumber(&client, text, sizeof text), KEL_OK);
}

// A stop that lands while the association is being set up, on a silent meter or while the meter's answer
// is still on its way (it arrives after the stop): the next operation associates afresh.
TEST_F(Session, HostStopDuringTheAssociationLeavesTheContextUsable) {
  // Silent meter (1) or answering meter (0), crossed with the stop landing at each of the first
  // four reads of the line during the association.
  for (const uint32_t silence : {1u, 0u}) {
    for (const uint32_t afterReads : {0u, 1u, 2u, 3u}) {
      SCOPED_TRACE(testing::Message() << "silence " << silence << ", stop at read " << afterReads);
      // A new start each round, so every case begins with no association and the stop falls inside
      // its set-up.
      start();
      server->faults().silence = silence;
      line->requestStop(1, afterReads);
      Kel_DateTime t{};
      EXPECT_EQ(Kel_Spodes_Client_ReadTime(&client, &t), KEL_STOP_REQUESTED);
      server->faults().silence = 0;
      char text[32];
      // Both later operations must succeed: the stopped association left no half state behind, and
      // a fresh one is made.
      EXPECT_EQ(Kel_Spodes_Client_ReadSerialNumber(&client, text, sizeof text), KEL_OK);
      EXPECT_EQ(Kel_Spodes_Client_ReadTime(&client, &t), KEL_OK);
    }
  }
}

// Two threads share one context, each making 20 rounds of a time read and a serial read. The
// failures counter is atomic because both threads increment it. Any interleaved exchange on the
// line would show as a failed call or a wrong serial.
TEST_F(Session, TwoThreadsOnOneContextTakeTurns) {
  std::atomic<int> failures{0};
  auto reader = [&] {
    for (int i = 0; i < 20; ++i) {
      Kel_DateTime t{};
      char text[32];
      if (Kel_Spodes_Client_ReadTime(&client, &t) != KEL_OK) ++failures;
      if (Kel_Spodes_Client_ReadSerialNumber(&client, text, sizeof text) != KEL_OK || std::string(text) != "0012345678") {
        ++failures;
      }
    }
  };
  std::thread a(reader), b(reader);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0) << "one exchange at a time on the line";
  EXPECT_EQ(client.LockHeld, 0u);
}

// Level 2 sets the reader secret, stored for client 32. Level 3 sets the 16-byte high-level
// secret, which the meter stores deciphered for client 48. A 15-byte secret and level 4 are
// refused.
TEST_F(Session, ReaderSecretAndHighLevelSecretChange) {
  const uint8_t reader[] = "87654321";
  ASSERT_EQ(Kel_Spodes_Client_ChangePassword(&client, 2, reader, 8), KEL_OK);
  EXPECT_EQ(server->state().client(32)->secret, std::vector<uint8_t>(reader, reader + 8));

  const uint8_t next[16] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p'};
  ASSERT_EQ(Kel_Spodes_Client_ChangePassword(&client, 3, next, 16), KEL_OK);
  EXPECT_EQ(server->state().client(48)->secret, std::vector<uint8_t>(next, next + 16)) << "deciphered by the meter";
  EXPECT_EQ(Kel_Spodes_Client_ChangePassword(&client, 3, next, 15), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_Spodes_Client_ChangePassword(&client, 4, next, 16), KEL_E_INVALID_ARG);

  // The next association needs the new secret.
  ASSERT_EQ(Kel_Spodes_Client_SetupPassword(&client, next, 16), KEL_OK);
  // SetupPassword only changes what the client will present next. Dropping the link forces the
  // next association to use it.
  server->dropLink();
  Kel_DateTime t{};
  EXPECT_EQ(Kel_Spodes_Client_ReadTime(&client, &t), KEL_OK);
}

// The context holds an 8-byte level-3 secret and an empty channel. A level-3 change is refused
// because the current secret can't serve as an AES-128 key.
TEST(SessionSecret, LevelThreeChangeRefusesASecretThatIsNoAesKey) {
  kel::foundation::ScopedVirtualClock clock;
  Kel_SerialChannel channel{};
  Kel_Spodes_ClientParams p = clientParams(&channel, 3, "12345678");  // 8 bytes: no AES-128 key
  Kel_Spodes_Client client{};
  ASSERT_EQ(Kel_Spodes_Client_CreateContext(&client, &p), KEL_OK);
  const uint8_t next[16] = {};
  EXPECT_EQ(Kel_Spodes_Client_ChangePassword(&client, 3, next, 16), KEL_E_INVALID_ARG);
  Kel_Spodes_Client_DisposeContext(&client);
}

// Port 1's setup object 0.1.22.0.0.255 supplies the expected values. Attribute 7 holds the
// inter-octet time-out, 8 the inactivity time-out and 9 the device address. Writes go through
// accepted, then are read back from the simulator or by the client; port 5 is out of range.
TEST_F(Session, HdlcSetupOfAPort) {
  Kel_Dlms_HdlcSetup setup{};
  ASSERT_EQ(Kel_Spodes_Client_ReadHdlcParams(&client, &setup, 1), KEL_OK);
  EXPECT_EQ(setup.InactivityTimeout, number(state(obis(0, 1, 22, 0, 0, 255), 8)));
  EXPECT_EQ(setup.DeviceAddress, number(state(obis(0, 1, 22, 0, 0, 255), 9)));
  setup.InterOctetTimeout = 250;
  setup.DeviceAddress = 33;
  uint32_t accepted = 0;
  ASSERT_EQ(Kel_Spodes_Client_WriteHdlcParams(&client, &setup, 1, &accepted), KEL_OK);
  EXPECT_EQ(accepted, 1u);
  EXPECT_EQ(number(state(obis(0, 1, 22, 0, 0, 255), 7)), 250.0);
  uint16_t address = 0;
  uint32_t available = 0;
  ASSERT_EQ(Kel_Spodes_Client_ReadDeviceAddress(&client, &address, 1, &available), KEL_OK);
  EXPECT_EQ(available, 1u);
  EXPECT_EQ(address, 33);
  ASSERT_EQ(Kel_Spodes_Client_WriteCommSpeed(&client, 6, 2, &accepted), KEL_OK);
  uint8_t speed = 0;
  ASSERT_EQ(Kel_Spodes_Client_ReadCommSpeed(&client, &speed, 2, &available), KEL_OK);
  EXPECT_EQ(speed, 6);
  char name[32];
  // The logical name of port 2's setup object, formatted as dotted decimal.
  ASSERT_EQ(Kel_Spodes_Client_ReadObjectLogicalName(&client, name, 2, sizeof name), KEL_OK);
  EXPECT_STREQ(name, "0.2.22.0.0.255");
  EXPECT_EQ(Kel_Spodes_Client_ReadHdlcParams(&client, &setup, 5), KEL_E_INVALID_ARG);
}

// ReadSpecificValue picks a value by numeric code. Code 1 is the tariff, and code 6 follows the
// octet time-out written for port 1. Code 32 concerns a fourth port the meter lacks, so it
// succeeds with available 0, while 33 is no code at all.
TEST_F(Session, SpecificValuesByCode) {
  double value = 0;
  uint32_t available = 0, accepted = 0;
  ASSERT_EQ(Kel_Spodes_Client_ReadSpecificValue(&client, 1, &available, &value), KEL_OK);
  EXPECT_EQ(available, 1u);
  EXPECT_EQ(value, meter().tariff());
  ASSERT_EQ(Kel_Spodes_Client_WriteOctetTimeout(&client, 1, 300, &accepted), KEL_OK);  // code 6
  ASSERT_EQ(Kel_Spodes_Client_ReadSpecificValue(&client, 6, &available, &value), KEL_OK);
  EXPECT_EQ(value, 300);
  ASSERT_EQ(Kel_Spodes_Client_ReadSpecificValue(&client, 14, &available, &value), KEL_OK);  // length tx, port 1
  EXPECT_EQ(value, number(state(obis(0, 1, 22, 0, 0, 255), 5)));
  ASSERT_EQ(Kel_Spodes_Client_ReadSpecificValue(&client, 32, &available, &value), KEL_OK);  // window rx, port 4
  EXPECT_EQ(available, 0u) << "the meter has three ports";
  EXPECT_EQ(Kel_Spodes_Client_ReadSpecificValue(&client, 33, &available, &value), KEL_E_NOT_OFFERED);
  // Ports above 4 are answered locally; the GET count proves no request went out.
  const size_t gets = requests(0xC0);
  ASSERT_EQ(Kel_Spodes_Client_ReadInactiveTimeout(&client, 7, &value, &available), KEL_OK);
  EXPECT_EQ(requests(0xC0), gets) << "a port above 4 is answered without traffic";
}

// Mode settings round-trip. The sum a + b*10 + c*100 = 321 checks 1, 2 and 3 in their places in
// one comparison. FixParams is one ACTION, and refusing method 2 of 1.0.94.7.0.255 turns that
// ACTION into KEL_E_REFUSED.
TEST_F(Session, TransparentModeAndFixing) {
  ASSERT_EQ(Kel_Spodes_Client_SetTransparentMode(&client, 0, 1, 2, 3, 4000), KEL_OK);
  uint8_t a = 0, b = 0, c = 0;
  uint16_t d = 0;
  ASSERT_EQ(Kel_Spodes_Client_GetTransparentMode(&client, &a, &b, &c, &d), KEL_OK);
  EXPECT_EQ(a + b * 10 + c * 100, 321);
  EXPECT_EQ(d, 4000);
  const size_t actions = requests(0xC3);
  ASSERT_EQ(Kel_Spodes_Client_FixParams(&client), KEL_OK);
  EXPECT_EQ(requests(0xC3), actions + 1);
  server->state().findAs<simdlms::CosemObject>(obis(1, 0, 94, 7, 0, 255))->method(2).refuse = simdlms::kReadWriteDenied;
  EXPECT_EQ(Kel_Spodes_Client_FixParams(&client), KEL_E_REFUSED) << "a refused capture is not a success";
}

// A zeroed context is not ready and may be disposed harmlessly, while a null context is an invalid
// argument. HDLC creation needs a channel, and 0x4000 is refused as an address. 300 is accepted
// with the 4-byte address form. After dispose the context is not ready again, and disposing twice
// is allowed.
TEST(SessionLifeCycle, DisposedOrNeverCreatedContextsFailClearly) {
  Kel_Spodes_Client client{};
  Kel_DateTime t{};
  EXPECT_EQ(Kel_Spodes_Client_ReadTime(&client, &t), KEL_E_NOT_READY);
  EXPECT_EQ(Kel_Spodes_Client_DisposeContext(&client), KEL_OK);
  EXPECT_EQ(Kel_Spodes_Client_ReadTime(nullptr, &t), KEL_E_INVALID_ARG);
  Kel_Spodes_ClientParams p = clientParams(nullptr);
  EXPECT_EQ(Kel_Spodes_Client_CreateContext(&client, &p), KEL_E_INVALID_ARG) << "HDLC needs a channel";
  Kel_SerialChannel channel{};
  p = clientParams(&channel);
  p.ServerAddress = 0x4000;
  EXPECT_EQ(Kel_Spodes_Client_CreateContext(&client, &p), KEL_E_INVALID_ARG);
  p.ServerAddress = 300;
  ASSERT_EQ(Kel_Spodes_Client_CreateContext(&client, &p), KEL_OK);
  EXPECT_EQ(client.Dlms.HdlcParams.ServerAddressSize, 4u) << "an address above 127 needs the 4-byte form";
  EXPECT_EQ(Kel_Spodes_Client_DisposeContext(&client), KEL_OK);
  EXPECT_EQ(Kel_Spodes_Client_ReadTime(&client, &t), KEL_E_NOT_READY);
  EXPECT_EQ(Kel_Spodes_Client_DisposeContext(&client), KEL_OK);
}

TEST(SessionUtils, VersionsDatesAndTheMakersFlag) {
  uint8_t a, b, c;
  struct V {
    const char* text;
    int a, b, c;
  };
  // A lone number is the major part. An empty or non-numeric start yields 0.0.0 yet still returns
  // KEL_OK. Fields after the third are ignored. The three parts are combined into one number so
  // each case needs a single comparison.
  for (const V v : {V{"12", 12, 0, 0}, V{"", 0, 0, 0}, V{"9.1.3", 9, 1, 3}, V{"x1.2", 0, 0, 0}, V{"3.1.7.1842", 3, 1, 7}}) {
    ASSERT_EQ(Kel_Spodes_Utils_ParseVersion(v.text, &a, &b, &c), KEL_OK);
    EXPECT_EQ(a * 10000 + b * 100 + c, v.a * 10000 + v.b * 100 + v.c) << v.text;
  }
  struct D {
    const char* text;
    uint32_t result;
    int y, m, d;
  };
  // Day-first dots with a two-digit year, ISO order and slashes are accepted. Trailing text, a
  // five-digit year, 31 February and a missing year are all refused with KEL_E_NOT_READY.
  for (const D d : {D{"05.03.21", KEL_OK, 2021, 3, 5}, D{"2021-03-05", KEL_OK, 2021, 3, 5},
                    D{"15/04/2025", KEL_OK, 2025, 4, 15}, D{"05.03.2021x", KEL_E_NOT_READY, 0, 0, 0},
                    D{"05.03.20211", KEL_E_NOT_READY, 0, 0, 0}, D{"31.02.2021", KEL_E_NOT_READY, 0, 0, 0},
                    D{"05.03", KEL_E_NOT_READY, 0, 0, 0}}) {
    Kel_DateTime t{};
    ASSERT_EQ(Kel_Spodes_Utils_StringToDate(d.text, static_cast<uint32_t>(std::strlen(d.text)), &t), d.result) << d.text;
    // Refused dates leave nothing to decode.
    if (d.result != KEL_OK) continue;
    uint16_t y;
    uint8_t m, day;
    Kel_Utils_DecodeDateTime(&t, &y, &m, &day, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(y * 10000 + m * 100 + day, d.y * 10000 + d.m * 100 + d.d) << d.text;
  }
  // The utilities are run on a bare context whose name is set by hand, with no meter involved. The
  // flag depends only on LogicalDeviceName.
  Kel_Spodes_Client ctx{};
  uint32_t r = 9;
  std::strcpy(ctx.LogicalDeviceName, "XXXQ09");
  Kel_Spodes_Utils_IsMeterZephran(&ctx, &r);
  EXPECT_EQ(r, 0u);
  std::strcpy(ctx.LogicalDeviceName, "KELQ09");
  Kel_Spodes_Utils_IsLcdZephranSpecific(&ctx, 1, 1, &r);
  EXPECT_EQ(r, 0u);
  Kel_Spodes_Utils_IsLcdZephranSpecific(&ctx, 1, 2, &r);
  EXPECT_EQ(r, 1u);
}

}  // namespace
}  // namespace kel::test::spodes
