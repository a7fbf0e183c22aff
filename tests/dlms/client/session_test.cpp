// The association's life in the typed client against the simulator: reuse within the idle limit and
// reconnection after it, after a dropped link, the single retry of a read, writes that are never
// repeated, allocation on the exchange paths, traces without secrets, the wrapper transport.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "dlms/client/internal.h"
#include "kelmora/dlms_classes.h"
#include "sim_fixture.h"

namespace kel::dlms::client::testing {
// Declared outside the anonymous namespace so it links to the counter's definition in
// allocation_counter.cpp.
uint64_t newCount();  // operator new calls of this test program (allocation_counter.cpp)
namespace {

const Kel_Dlms_CosemObject kClockTime = object(8, {0, 0, 1, 0, 0, 255}, 2);
const Kel_Dlms_CosemObject kEnergy = object(3, {1, 0, 1, 8, 0, 255}, 2);

class DlmsSession : public SimClientTest {
 protected:
  uint8_t result = 0xEE;
  // Returns the status code of the call. The result byte lands in `result`.
  uint32_t readClock() { return Kel_Dlms_Client_ReadValue(&client, &kClockTime, &result); }
};

TEST_F(DlmsSession, AssociationReusedWithinTheIdleLimit) {
  // Tapped, so the link frames can be counted.
  start(ClientSetup(), simdlms::defaultServer(), true);
  ASSERT_EQ(readClock(), KEL_OK);
  EXPECT_EQ(tap->snrm, 1u);
  EXPECT_EQ(tap->disc, 1u) << "a DISC clears any old link first";
  // The virtual clock advances without waiting. 29 s of idleness is within the client's idle
  // limit.
  clock.clock().advanceMs(29000);
  ASSERT_EQ(readClock(), KEL_OK);
  EXPECT_EQ(tap->snrm, 1u) << "29 s later: no link or association frames";
  EXPECT_EQ(requests(0x60), 1u);
  // 31 s after the last request, the idle limit is exceeded and the next read rebuilds link and
  // association.
  clock.clock().advanceMs(31000);
  ASSERT_EQ(readClock(), KEL_OK);
  EXPECT_EQ(tap->disc, 2u) << "31 s later: DISC, SNRM and AARQ again";
  EXPECT_EQ(tap->snrm, 2u);
  EXPECT_EQ(requests(0x60), 2u);

  ASSERT_EQ(Kel_Dlms_Client_SetInactivityLimit(&client, 120), KEL_OK);
  // 100 s under the new 120 s limit, so no new association is made.
  clock.clock().advanceMs(100000);
  ASSERT_EQ(readClock(), KEL_OK);
  EXPECT_EQ(requests(0x60), 2u) << "a limit the meter allows is kept";
  // A limit of zero is rejected.
  EXPECT_EQ(Kel_Dlms_Client_SetInactivityLimit(&client, 0), KEL_E_INVALID_ARG);
}

TEST_F(DlmsSession, ReadAfterADroppedLinkReconnectsOnce) {
  start(ClientSetup(32, 1, "12345678"));
  ASSERT_EQ(readClock(), KEL_OK);
  server->dropLink();  // the meter restarted: it answers the next I-frame with DM
  ASSERT_EQ(Kel_Dlms_Client_ReadValue(&client, &kEnergy, &result), KEL_OK);
  EXPECT_EQ(result, 0);
  // One AARQ from the start and one from the reconnection. Result 0 shows the read was retried on
  // the new association.
  EXPECT_EQ(requests(0x60), 2u);
  EXPECT_EQ(associated(), 1u);
}

TEST_F(DlmsSession, ReadFailingTwiceGivesUp) {
  start(ClientSetup(), simdlms::defaultServer(), true);
  ASSERT_EQ(readClock(), KEL_OK);
  // Every GET of the energy register is lost on the line; links and associations go through.
  tap->drop = [](const Tap::Frame& f) { return f.infoLength > 10 && f.info[0] == 0xC0 && f.info[5] == 1 && f.info[7] == 1; };
  EXPECT_EQ(Kel_Dlms_Client_ReadValue(&client, &kEnergy, &result), KEL_E_CONNECTION);
  // After the second failure the client drops the association instead of leaving it half-open.
  EXPECT_EQ(associated(), 0u);
  // The first association plus a single reconnection between the two attempts. There is no third
  // try.
  EXPECT_EQ(requests(0x60), 2u) << "one reconnection between the two attempts";
  Kel_Dlms_Failure failure{};
  Kel_Dlms_Client_GetLastFailure(&client, &failure);
  // failure.Text is streamed so a mismatch shows the client's own description.
  EXPECT_EQ(failure.Phase, KEL_DLMS_PHASE_REQUEST) << failure.Text;
  tap->drop = nullptr;
  ASSERT_EQ(readClock(), KEL_OK) << "the next request connects again";
}

TEST_F(DlmsSession, WriteWhoseAnswerWasLostIsNotRepeated) {
  simdlms::ServerState state = simdlms::defaultServer();
  auto data = std::make_unique<simdlms::CosemObject>(1, 0, simdlms::obis(0, 128, 96, 202, 0, 255), 2);
  data->setValue(2, simdlms::Value::doubleLongUnsigned(1), 16);
  data->setAccess(2, simdlms::kReadWrite);
  state.objects.push_back(std::move(data));
  start(ClientSetup(32, 1, "12345678"), std::move(state), true);
  ASSERT_EQ(readClock(), KEL_OK);
  // The meter carries out the SET, then its answer is lost and the meter falls silent.
  tap->before = [this](const Tap::Frame& f) {
    // Set just before the meter hears the SET, so it carries out the write and then its answer is
    // lost.
    if (f.infoLength > 2 && f.info[0] == 0xC1) server->faults().dropOutputAfter = 1;
  };
  tap->after = [this](const Tap::Frame& f) {
    // Set after the meter handled the SET, so nothing more comes back from it.
    if (f.infoLength > 2 && f.info[0] == 0xC1) server->faults().silence = -1;
  };
  Kel_Dlms_ValueParams v{};
  Kel_Dlms_Utils_SetValue(KEL_DLMS_TAG_DOUBLE_LONG_UNSIGNED, &v, 2);
  ASSERT_EQ(Kel_Dlms_Client_SetDataClass_ValueParams(&client, &v), KEL_OK);
  const Kel_Dlms_CosemObject o = object(1, {0, 128, 96, 202, 0, 255}, 2);
  EXPECT_EQ(Kel_Dlms_Client_WriteValue(&client, &o, &result), KEL_E_CONNECTION);
  EXPECT_EQ(server->state().find(simdlms::obis(0, 128, 96, 202, 0, 255))->value(2).u, 2u) << "the write happened";
  // A write is never resent after a lost answer, because it may already have taken effect, as it
  // did here.
  EXPECT_EQ(requests(0xC1), 1u) << "and was not repeated";
  EXPECT_EQ(requests(0x60), 1u) << "no reconnection inside the failed write";
  EXPECT_EQ(associated(), 0u);

  // Clearing the hooks and the silence lets the next read show recovery.
  tap->before = tap->after = nullptr;
  server->faults().silence = 0;
  ASSERT_EQ(readClock(), KEL_OK) << "the next request reconnects";
  EXPECT_EQ(requests(0x60), 2u);
}

TEST_F(DlmsSession, DisposalReleasesTheLink) {
  start(ClientSetup());
  ASSERT_EQ(readClock(), KEL_OK);
  ASSERT_TRUE(server->linkConnected());
  EXPECT_EQ(Kel_Dlms_Client_DisposeContext(&client), KEL_OK);
  // Already disposed, so TearDown must not dispose it again.
  clientMade = false;
  EXPECT_FALSE(server->linkConnected());
  EXPECT_EQ(Kel_Dlms_Client_DisposeContext(&client), KEL_E_INVALID_ARG) << "disposed once";
  // Disposal leaves the AARQ password field reported empty.
  EXPECT_EQ(Kel_Utils_IsEmpty(client.AarqParams.Password, 20), 1u);
}

TEST_F(DlmsSession, ExchangesAllocateOnlyTheDecodedAnswer) {
  ClientSetup setup(32, 1, "12345678");
  // A large APDU buffer, set here so that it is allocated at creation.
  setup.client.ApduCapacity = 256 * 1024;
  start(setup);
  // Counters of the allocation hooks right after creation, the baseline for the check at the end.
  const HookCounters created = hookCounters();
  const Kel_Dlms_CosemObject shift = object(8, {0, 0, 1, 0, 0, 255}, 6), zone = object(8, {0, 0, 1, 0, 0, 255}, 3);
  // One cycle covers a read, a profile read, an action with a parameter and a write.
  auto cycle = [&] {
    ASSERT_EQ(readClock(), KEL_OK);
    Kel_DateTime t{};
    ASSERT_EQ(Kel_Dlms_Client_GetClockClass_DateTime(&client, &t), KEL_OK);
    Kel_Dlms_ReadProfileEntryParams rows{object(7, {1, 0, 99, 1, 0, 255}, 2), 1, 200};
    uint32_t truncated = 0;
    ASSERT_EQ(Kel_Dlms_Client_ReadProfileEntry(&client, &rows, &result, &truncated), KEL_OK);
    Kel_Dlms_ValueParams cell{};
    ASSERT_EQ(Kel_Dlms_Client_GetProfileClass_ValueParams(&client, 199, 1, &cell), KEL_OK);
    ASSERT_EQ(Kel_Dlms_Client_SetClockClass_Action_ShiftTime(&client, 1), KEL_OK);
    ASSERT_EQ(Kel_Dlms_Client_ExecuteAction(&client, &shift, 6, &result), KEL_OK);
    ASSERT_EQ(Kel_Dlms_Client_Set_Timezone(&client, -180), KEL_OK);
    ASSERT_EQ(Kel_Dlms_Client_WriteValue(&client, &zone, &result), KEL_OK);
  };
  // The first cycle associates, so its one-off allocations are kept out of the counts.
  cycle();  // associates
  const uint64_t newBefore = newCount();
  const HookCounters before = hookCounters();
  for (int i = 0; i < 5; ++i) cycle();
  const HookCounters after = hookCounters();
  // Five cycles make no operator new calls at all.
  EXPECT_EQ(newCount(), newBefore) << "nothing from the C++ heap";
  EXPECT_GT(after.allocations, before.allocations) << "decoded answers come from the hooks";
  // Every hook allocation of a cycle is released by the cycle's end, so nothing accumulates.
  EXPECT_EQ(after.allocations - after.releases, before.allocations - before.releases)
      << "and go back before the next request";
  // The cycle ends with a write, so no decoded answer is held, and the net hook balance equals the
  // one right after creation.
  EXPECT_EQ(created.allocations - created.releases, before.allocations - before.releases)
      << "a cycle ending with a write holds nothing beyond the buffers of creation";
}

TEST_F(DlmsSession, TracesNeverCarryASecret) {
  start(ClientSetup(32, 1, "12345678"));
  std::string traced;
  size_t withheld = 0;
  // A capture-less lambda is needed for the C callback, so its state arrives through this struct
  // via `arg`.
  struct Sink {
    std::string* all;
    size_t* withheld;
  } sink{&traced, &withheld};
  ASSERT_EQ(Kel_Dlms_Client_SetTrace(
                &client,
                [](void* arg, uint8_t, uint8_t kind, const uint8_t* data, uint32_t length) {
                  auto* s = static_cast<Sink*>(arg);
                  // Kind 2 is handled as NUL-terminated text, and any other kind as `length` raw
                  // bytes.
                  if (kind == 2) {
                    const std::string text(reinterpret_cast<const char*>(data));
                    // Counts the trace messages that mark data as withheld.
                    if (text.find("withheld") != std::string::npos) ++*s->withheld;
                    s->all->append(text);
                  } else {
                    s->all->append(reinterpret_cast<const char*>(data), length);
                  }
                },
                &sink),
            KEL_OK);
  ASSERT_EQ(readClock(), KEL_OK);
  // Attribute 7 of the association object, the secret written for client 32.
  const Kel_Dlms_CosemObject secretOf32 = object(15, {0, 0, 40, 0, 0, 255}, 7);
  const uint8_t fresh[] = "ZQ7!newsecret";
  // 13 bytes, the literal without its terminating NUL.
  ASSERT_EQ(Kel_Dlms_Client_SetPassword(&client, &secretOf32, fresh, 13, 1), KEL_OK);
  ASSERT_EQ(Kel_Dlms_Client_WriteValue(&client, &secretOf32, &result), KEL_OK);
  EXPECT_FALSE(traced.empty());
  EXPECT_EQ(traced.find("12345678"), std::string::npos) << "the password of the AARQ";
  EXPECT_EQ(traced.find("ZQ7!newsecret"), std::string::npos) << "the secret being written";
  // The tail alone is checked too, so a partially traced secret also fails.
  EXPECT_EQ(traced.find("newsecret"), std::string::npos);
  EXPECT_GE(withheld, 1u);
  ASSERT_EQ(readClock(), KEL_OK);
  const size_t before = traced.size();
  ASSERT_EQ(Kel_Dlms_Client_SetTrace(&client, nullptr, nullptr), KEL_OK);
  ASSERT_EQ(readClock(), KEL_OK);
  EXPECT_EQ(traced.size(), before) << "traces stop";
}

TEST_F(DlmsSession, WrapperWithReleaseBeforeAssociation) {
  ClientSetup setup(32, 1, "12345678");
  setup.client.Transport = KEL_DLMS_TRANSPORT_WRAPPER;
  setup.client.ReleaseBeforeAssociate = 1;
  // The fixture's start copies this into the simulator's wPort when the transport is not HDLC.
  setup.hdlc.ServerLowerAddress = 1;  // the server's wPort
  start(setup);
  ASSERT_EQ(readClock(), KEL_OK);
  ASSERT_EQ(Kel_Dlms_Client_ReadValue(&client, &kEnergy, &result), KEL_OK);
  // requests(0x62) counts releases in the log: one, sent ahead of the single AARQ.
  EXPECT_EQ(requests(0x62), 1u) << "a release before the association";
  EXPECT_EQ(requests(0x60), 1u);
  // Past the idle limit, the reconnection again sends a release before its AARQ.
  clock.clock().advanceMs(31000);
  ASSERT_EQ(readClock(), KEL_OK);
  EXPECT_EQ(requests(0x62), 2u);
  EXPECT_EQ(requests(0x60), 2u);
}

// The host's power-line hooks, here carrying whole APDUs to the simulated meter in wrapper messages.
struct PlcBridge {
  simdlms::ServerSim* meter = nullptr;
  size_t sent = 0, locks = 0;
};
PlcBridge gBridge;

TEST(DlmsPowerLine, RequestsThroughTheHostHooks) {
  kel::foundation::ScopedVirtualClock clock;
  simdlms::ServerState state = simdlms::defaultServer();
  state.transport = simdlms::Transport::kWrapper;
  // No answer delay, so the output is ready as soon as PlcRead asks.
  state.answerDelayMs = 0;
  simdlms::ServerSim meter(std::move(state));
  gBridge = PlcBridge{&meter};
  ClientSetup setup(32, 1, "12345678");
  setup.client.Transport = KEL_DLMS_TRANSPORT_PLC;
  // Prefixes an 8-byte wrapper header whose last two bytes hold the APDU length, high byte first
  // (300 gives 0x01, 0x2C). The 512-byte buffer holds APDUs of up to 504 bytes.
  setup.port.PlcSend = [](const uint8_t* apdu, uint32_t length, uint8_t, uint8_t, uint64_t) {
    uint8_t message[512] = {0x00, 0x01, 0x00, 32, 0x00, 0x01, uint8_t(length >> 8), uint8_t(length)};
    memcpy(message + 8, apdu, length);
    gBridge.meter->onReceive(message, length + 8, kel::foundation::monotonicMs());
    ++gBridge.sent;
  };
  // Strips the 8-byte header. Returns 0 when the meter has no whole message yet or when the APDU
  // would exceed `capacity`.
  setup.port.PlcRead = [](uint8_t* buffer, uint32_t capacity, uint16_t*, uint16_t*, uint64_t) -> uint32_t {
    uint8_t message[4096];
    const size_t n = gBridge.meter->takeOutput(message, sizeof message, kel::foundation::monotonicMs());
    if (n <= 8 || n - 8 > capacity) return 0;
    memcpy(buffer, message + 8, n - 8);
    return static_cast<uint32_t>(n - 8);
  };
  // Always grants the lock and counts each attempt.
  setup.port.PlcTryLock = [](uint64_t) -> int {
    ++gBridge.locks;
    return 1;
  };
  setup.port.PlcUnlock = [] {};
  // Static so the pointer stays valid for the client's lifetime. The client requires it to be
  // non-null.
  static int session;
  setup.port.PlcSession = &session;
  Kel_Dlms_Client client{};
  ASSERT_EQ(Kel_Dlms_Client_CreateContext(&client, &setup.client, &setup.port, &setup.hdlc, &setup.aarq), KEL_OK);
  uint8_t result = 0xEE;
  ASSERT_EQ(Kel_Dlms_Client_ReadValue(&client, &kEnergy, &result), KEL_OK);
  EXPECT_EQ(result, 0);
  Kel_Dlms_ValueParams v{};
  ASSERT_EQ(Kel_Dlms_Client_GetDataClass_ValueParams(&client, &v), KEL_OK);
  EXPECT_EQ(v.Tag, KEL_DLMS_TAG_DOUBLE_LONG_UNSIGNED);
  // Exactly two sends, the AARQ and the GET, so no link frames travel over the power line.
  EXPECT_EQ(gBridge.sent, 2u) << "AARQ and GET";
  EXPECT_GE(gBridge.locks, 1u) << "the host's modem lock was taken";
  EXPECT_EQ(Kel_Dlms_Client_DisposeContext(&client), KEL_OK);
  // With the session pointer removed, creation is refused.
  setup.port.PlcSession = nullptr;
  EXPECT_EQ(Kel_Dlms_Client_CreateContext(&client, &setup.client, &setup.port, &setup.hdlc, &setup.aarq),
            KEL_E_INVALID_ARG) << "all five power-line fields are needed";
}

}  // namespace
}  // namespace kel::dlms::client::testing
