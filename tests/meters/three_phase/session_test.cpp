// Session and link behaviour of the three-phase client against the simulated meter, on the virtual
// clock: first connection, idle limit, access-level fallback, refusals, link recovery and host stop.
#include <algorithm>

#include "meters/three_phase/sim_fixture.h"

namespace kel::test {
namespace {

using Session = SimMeter;

TEST_F(Session, FirstConnectionReadsVersionAndVariantOnceAndIdleReopensWithoutThem) {
  Kel_DateTime t{};
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadTime(&client, &t), KEL_OK);
  // open, version (0x08 0x03), variant (0x08 0x12), time array
  EXPECT_EQ(codes(), (std::vector<uint8_t>{0x01, 0x08, 0x08, 0x04}));
  EXPECT_EQ(client.Application.FirmwareVersion, 9002003u);
  EXPECT_EQ(client.Application.MeterConstant, 5000u);
  EXPECT_EQ(client.Application.Connected, 1u);

  meter->clearRequests();
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadTime(&client, &t), KEL_OK);
  EXPECT_EQ(codes(), (std::vector<uint8_t>{0x04})) << "a fresh session is reused";

  meter->clearRequests();
  clock_.clock().advanceMs(61000);
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadTime(&client, &t), KEL_OK);
  EXPECT_EQ(codes(), (std::vector<uint8_t>{0x01, 0x04})) << "stale session reopened, parameters not read again";
}

TEST_F(Session, FallsBackToAccessLevel1WhenLevel2GetsNoAnswer) {
  state().level2Silent = true;
  Kel_Zephran3Phase_Client_SetupPassword(&client, state().passwordLevel1, 6);
  Kel_DateTime t{};
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadTime(&client, &t), KEL_OK);
  const auto log = meter->requests();
  ASSERT_GE(log.size(), 5u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(log[i][2], 2) << "attempt " << i << " at level 2";
  EXPECT_EQ(log[3][2], 1) << "fourth attempt at level 1";
  EXPECT_EQ(meter->sessionLevel(), 1);
}

TEST_F(Session, AChosenAccessLevelIsTheOnlyOneTried) {
  // Level 1 with its own password opens a read-only session; the meter then refuses writes.
  ASSERT_EQ(Kel_Zephran3Phase_Client_SetAccessLevel(&client, KEL_ZEPHRAN3PHASE_ACCESS_READ), KEL_OK);
  Kel_Zephran3Phase_Client_SetupPassword(&client, state().passwordLevel1, 6);
  Kel_DateTime t{};
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadTime(&client, &t), KEL_OK);
  EXPECT_EQ(meter->requests().front()[2], 1);
  EXPECT_EQ(meter->sessionLevel(), 1);

  // Level 2 chosen on a meter that never answers it: three attempts, no fallback to level 1.
  state().level2Silent = true;
  ASSERT_EQ(Kel_Zephran3Phase_Client_SetAccessLevel(&client, KEL_ZEPHRAN3PHASE_ACCESS_WRITE), KEL_OK);
  meter->clearRequests();
  EXPECT_TRUE(KEL_FAILED(Kel_Zephran3Phase_Application_Connect(&client.Application, 0, 0)));
  EXPECT_EQ(countCode(0x01), 3u);
  for (const auto& request : meter->requests()) {
    if (request[1] == 0x01) {
      EXPECT_EQ(request[2], 2);
    }
  }
  EXPECT_EQ(Kel_Zephran3Phase_Client_SetAccessLevel(&client, 3), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_Zephran3Phase_Client_SetAccessLevel(nullptr, 1), KEL_E_INVALID_ARG);
}

// Collects what the frame trace hands to a host.
struct TracedFrames {
  struct Frame {
    uint32_t direction;
    std::vector<uint8_t> bytes;
    std::vector<Kel_TraceSecret> secrets;
  };
  std::vector<Frame> frames;
  static void collect(void* user, const Kel_TraceFrame* frame) {
    Frame f{frame->Direction, std::vector<uint8_t>(frame->Bytes, frame->Bytes + frame->Length), {}};
    f.secrets.assign(frame->Secrets, frame->Secrets + frame->SecretsCount);
    static_cast<TracedFrames*>(user)->frames.push_back(f);
  }
  std::vector<uint8_t> received() const {
    std::vector<uint8_t> all;
    for (const auto& f : frames) {
      if (f.direction == KEL_TRACE_RECEIVED) all.insert(all.end(), f.bytes.begin(), f.bytes.end());
    }
    return all;
  }
};

TEST_F(Session, TraceShowsEveryFrameWithThePasswordsBlanked) {
  TracedFrames traced;
  ASSERT_EQ(Kel_Trace_SetFrameCallback(&TracedFrames::collect, &traced), KEL_OK);
  Kel_DateTime t{};
  const uint32_t read = Kel_Zephran3Phase_Client_ReadTime(&client, &t);
  const uint8_t newPassword[6] = {4, 5, 6, 7, 8, 9};
  const uint32_t changed = Kel_Zephran3Phase_Client_WriteNewPassword(&client, 2, newPassword);
  Kel_Trace_SetFrameCallback(nullptr, nullptr);
  ASSERT_EQ(read, KEL_OK);
  ASSERT_EQ(changed, KEL_OK);

  std::vector<const TracedFrames::Frame*> sent;
  for (const auto& f : traced.frames) {
    if (f.direction == KEL_TRACE_SENT) sent.push_back(&f);
  }
  const auto& wire = meter->requests();
  ASSERT_EQ(sent.size(), wire.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    const auto& bytes = sent[i]->bytes;
    ASSERT_EQ(bytes.size(), wire[i].size()) << i;
    std::vector<uint8_t> expected = wire[i];
    if (bytes[1] == 0x01) {
      // Session open: address, 0x01, level, six password bytes blanked, CRC as sent.
      ASSERT_EQ(sent[i]->secrets.size(), 1u);
      EXPECT_EQ(sent[i]->secrets[0].Offset, 3u);
      EXPECT_EQ(sent[i]->secrets[0].Length, 6u);
      std::fill(expected.begin() + 3, expected.begin() + 9, 0);
    } else if (bytes[1] == 0x03 && bytes[2] == 0x1F) {
      ASSERT_EQ(sent[i]->secrets.size(), 1u);
      EXPECT_EQ(sent[i]->secrets[0].Offset, 4u);
      EXPECT_EQ(sent[i]->secrets[0].Length, 12u);
      std::fill(expected.begin() + 4, expected.begin() + 16, 0);
    } else {
      EXPECT_TRUE(sent[i]->secrets.empty()) << "frame " << i << " has nothing secret";
    }
    EXPECT_EQ(bytes, expected) << "frame " << i;
  }
  EXPECT_EQ(sent.front()->bytes[1], 0x01);
  // The meter's answers arrive whole, and no password digit of either level shows anywhere.
  EXPECT_FALSE(traced.received().empty());
  for (const auto& f : traced.frames) {
    for (size_t k = 0; k + 6 <= f.bytes.size(); ++k) {
      EXPECT_FALSE(std::equal(f.bytes.begin() + k, f.bytes.begin() + k + 6, kLevel2Password));
      EXPECT_FALSE(std::equal(f.bytes.begin() + k, f.bytes.begin() + k + 6, newPassword));
    }
  }

  // Switched off, the trace sees nothing more.
  const size_t before = traced.frames.size();
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadTime(&client, &t), KEL_OK);
  EXPECT_EQ(traced.frames.size(), before);
}

TEST_F(Session, WrongPasswordIsRefused) {
  const uint8_t wrong[6] = {9, 9, 9, 9, 9, 9};
  Kel_Zephran3Phase_Client_SetupPassword(&client, wrong, 6);
  Kel_DateTime t{};
  // A first connection answered with a refusal other than 0x0F is the meter refusing the request.
  EXPECT_EQ(Kel_Zephran3Phase_Client_ReadTime(&client, &t), KEL_E_METER_REFUSED);
  EXPECT_EQ(countCode(0x04), 0u) << "nothing is read without a session";
  uint8_t status = 0, answered = 0;
  ASSERT_EQ(Kel_Zephran3Phase_Client_GetLastStatus(&client, &status, &answered), KEL_OK);
  EXPECT_EQ(answered, 1u) << "the code is a refused request's, the query tells the session apart";
  EXPECT_EQ(status, sim3::kStatusAccessDenied);
  // A reconnection that is refused is an access refusal.
  EXPECT_EQ(Kel_Zephran3Phase_Application_Connect(&client.Application, 1, 0), KEL_E_ACCESS_DENIED);
  // A single byte 0x0F is not a status by the frame rules (low nibble above 5): the open request
  // counts as unanswered while the test request is answered.
  state().wrongPasswordStatus = 0x0F;
  EXPECT_EQ(Kel_Zephran3Phase_Application_Connect(&client.Application, 0, 0), KEL_E_SESSION_REFUSED);
}

// A request that skips the session check (the serial number) on a meter that answers it only inside a
// session has its session opened as a reconnection. That session must still read the version and the
// variant: every later conversion depends on the meter constant.
TEST_F(Session, FirstSessionReadsVersionAndVariantWhicheverRequestOpensIt) {
  state().serialWithoutSession = false;
  state().variant[1] = static_cast<uint8_t>((state().variant[1] & 0xF0u) | 0x02u);  // 1250 impulses per kWh
  char serial[16];
  Kel_DateTime made{};
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadSerial(&client, serial, sizeof serial, &made), KEL_OK);
  Kel_DateTime t{};
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadTime(&client, &t), KEL_OK);
  // serial refused without a session, open, serial again, then version and variant before the time
  EXPECT_EQ(codes(), (std::vector<uint8_t>{0x08, 0x01, 0x08, 0x08, 0x08, 0x04}));
  EXPECT_EQ(client.Application.MeterConstant, 1250u);
  EXPECT_EQ(client.Application.FirmwareVersion, 9002003u);

  meter->clearRequests();
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadTime(&client, &t), KEL_OK);
  EXPECT_EQ(codes(), (std::vector<uint8_t>{0x04})) << "read once per context";
}

// Many meters lock their port after a few wrong passwords: a refused session open is never repeated,
// whichever request asked for it, and the host can learn that the meter refused the session itself.
TEST_F(Session, RefusedSessionOpenIsNotRepeated) {
  const uint8_t wrong[6] = {9, 9, 9, 9, 9, 9};
  uint8_t status = 0, answered = 0;

  // Reconnection asked for by the meter's "no session" answer to the serial number read.
  state().serialWithoutSession = false;
  Kel_Zephran3Phase_Client_SetupPassword(&client, wrong, 6);
  char serial[16];
  Kel_DateTime made{};
  EXPECT_EQ(Kel_Zephran3Phase_Client_ReadSerial(&client, serial, sizeof serial, &made), KEL_E_ACCESS_DENIED);
  EXPECT_EQ(countCode(0x01), 1u);
  ASSERT_EQ(Kel_Zephran3Phase_Client_GetLastStatus(&client, &status, &answered), KEL_OK);
  EXPECT_EQ(status, sim3::kStatusAccessDenied);
  EXPECT_EQ(answered, 1u);

  // Reconnection after a lost answer, when the meter's password was changed meanwhile.
  Kel_Zephran3Phase_Client_SetupPassword(&client, kLevel2Password, 6);
  openSession();
  state().passwordLevel2[0] = 7;
  faults().silence = 1;
  Kel_DateTime t{};
  EXPECT_EQ(Kel_Zephran3Phase_Client_ReadTime(&client, &t), KEL_E_ACCESS_DENIED);
  EXPECT_EQ(codes(), (std::vector<uint8_t>{0x04, 0x02, 0x01}));

  // A refused request is no refused session.
  state().passwordLevel2[0] = 2;
  openSession();
  state().hasPowerLimitPeriod = false;
  uint16_t period = 0;
  EXPECT_TRUE(KEL_FAILED(Kel_Zephran3Phase_Client_ReadPowerLimitPeriod(&client, &period)));
  ASSERT_EQ(Kel_Zephran3Phase_Client_GetLastStatus(&client, &status, &answered), KEL_OK);
  EXPECT_EQ(status, sim3::kStatusBadRequest);
  EXPECT_EQ(answered, 0u);
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadTime(&client, &t), KEL_OK);
  ASSERT_EQ(Kel_Zephran3Phase_Client_GetLastStatus(&client, &status, &answered), KEL_OK);
  EXPECT_EQ(status, KEL_ZEPHRAN3PHASE_NO_STATUS) << "the time came as data";
  EXPECT_EQ(Kel_Zephran3Phase_Client_GetLastStatus(&client, nullptr, &answered), KEL_E_INVALID_ARG);
}

TEST_F(Session, TestAnsweredButSessionNotGivesSessionRefused) {
  state().sessionRefusedSilently = true;
  Kel_DateTime t{};
  EXPECT_EQ(Kel_Zephran3Phase_Client_ReadTime(&client, &t), KEL_E_SESSION_REFUSED);
  EXPECT_EQ(countCode(0x01), 5u) << "three attempts at level 2, two at level 1";
  EXPECT_EQ(countCode(0x00), 1u);
}

TEST_F(Session, UnknownVariantKeepsDefaults) {
  state().variantKnown = false;
  Kel_DateTime t{};
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadTime(&client, &t), KEL_OK);
  EXPECT_EQ(client.Application.MeterConstant, 5000u);
  EXPECT_DOUBLE_EQ(client.Application.NominalVoltage, 230.0);
  EXPECT_EQ(client.Application.ExtendedJournals + client.Application.ExtraEvents + client.Application.DisplayGroupA +
                client.Application.DisplayGroupB + client.Application.SecondDayEnergy,
            0u);
}

TEST_F(Session, VariantBytesGiveConstantVoltageAndFlags) {
  struct Case {
    uint8_t variant[6];
    uint32_t constant;
    double voltage;
    uint32_t ext, extra, groupA, groupB, secondDay;
  };
  const Case cases[] = {
      {{0x0C, 0x10, 0x30, 0, 0x00, 0x00}, 5000, 230.0, 0, 0, 0, 0, 0},
      {{0x00, 0x15, 0x00, 0, 0x12, 0x40}, 250, 57.7, 1, 1, 1, 0, 1},
      {{0x04, 0x02, 0x10, 0, 0x02, 0x00}, 1250, 230.0, 1, 0, 0, 1, 0},
  };
  for (const Case& c : cases) {
    std::memcpy(state().variant, c.variant, 6);
    ASSERT_EQ(Kel_Zephran3Phase_Client_CreateContext(&client, client.Application.Transport.Channel, 5, 6,
                                                     kLevel2Password, 100, 50, 500, 9600, 0, 8, 1, 0),
              KEL_OK);
    ASSERT_EQ(Kel_Zephran3Phase_Application_Connect(&client.Application, 0, 0), KEL_OK);
    EXPECT_EQ(client.Application.MeterConstant, c.constant);
    EXPECT_DOUBLE_EQ(client.Application.NominalVoltage, c.voltage);
    EXPECT_EQ(client.Application.ExtendedJournals, c.ext);
    EXPECT_EQ(client.Application.ExtraEvents, c.extra);
    EXPECT_EQ(client.Application.DisplayGroupA, c.groupA);
    EXPECT_EQ(client.Application.DisplayGroupB, c.groupB);
    EXPECT_EQ(client.Application.SecondDayEnergy, c.secondDay);
  }
  state().variant[1] = 0x06;  // no such meter constant
  ASSERT_EQ(Kel_Zephran3Phase_Client_CreateContext(&client, client.Application.Transport.Channel, 5, 6,
                                                   kLevel2Password, 100, 50, 500, 9600, 0, 8, 1, 0),
            KEL_OK);
  EXPECT_EQ(Kel_Zephran3Phase_Application_Connect(&client.Application, 0, 0), KEL_E_BAD_ANSWER);
}

TEST_F(Session, SilenceGivesSilenceAndNoBusyLoop) {
  openSession();
  faults().silence = -1;
  Kel_DateTime t{};
  EXPECT_EQ(Kel_Zephran3Phase_Client_ReadTime(&client, &t), KEL_E_SILENCE);
}

TEST_F(Session, AnswersWithoutValidFrameGiveNoFrame) {
  openSession();
  faults().corruptCrc = -1;
  Kel_DateTime t{};
  EXPECT_EQ(Kel_Zephran3Phase_Client_ReadTime(&client, &t), KEL_E_NO_FRAME);
}

TEST_F(Session, ARequestIsSentAtMostThreeTimes) {
  openSession();
  drop.dropCode = 0x04;  // answers to the time request vanish, the session requests still work
  Kel_DateTime t{};
  EXPECT_EQ(Kel_Zephran3Phase_Client_ReadTime(&client, &t), KEL_E_LINK_FAILED);
  EXPECT_EQ(countCode(0x04), 3u);
  EXPECT_EQ(countCode(0x02), 2u) << "closed before each recovery";
  EXPECT_EQ(countCode(0x01), 2u) << "opened again after each close";
}

TEST_F(Session, ATransportWithoutSessionsGetsNoRecoveryAndALongerIdleLimit) {
  state().sessionIdleLimitMs = 300000;  // such a line keeps the meter's session open itself
  openSession();
  client.Application.Transport.ChannelType = 3;
  clock_.clock().advanceMs(200000);  // beyond 60 s, within 240 s: no reconnection
  Kel_DateTime t{};
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadTime(&client, &t), KEL_OK);
  EXPECT_EQ(codes(), (std::vector<uint8_t>{0x04}));
  meter->clearRequests();
  faults().silence = -1;
  EXPECT_EQ(Kel_Zephran3Phase_Client_ReadTime(&client, &t), KEL_E_LINK_FAILED);
  EXPECT_EQ(codes(), (std::vector<uint8_t>{0x04})) << "one send, no close and open";
}

TEST_F(Session, OneLostAnswerIsRecoveredAndTheRequestRepeated) {
  openSession();
  faults().silence = 1;
  const int64_t before = clock_.clock().sleptMs();
  Kel_DateTime t{};
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadTime(&client, &t), KEL_OK);
  EXPECT_EQ(codes(), (std::vector<uint8_t>{0x04, 0x02, 0x01, 0x04}));
  EXPECT_GE(clock_.clock().sleptMs() - before, 2000) << "pause before reconnecting";
}

TEST_F(Session, BusyStatusWaitsTheMetersSecondsAndRepeats) {
  openSession();
  faults().busy = 2;
  faults().busySeconds = 3;
  const int64_t before = clock_.clock().nowNs();
  Kel_DateTime t{};
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadTime(&client, &t), KEL_OK);
  EXPECT_EQ(countCode(0x04), 3u);
  EXPECT_GE(clock_.clock().nowNs() - before, 6000LL * 1000000);
}

TEST_F(Session, EndlessBusyIsBounded) {
  openSession();
  faults().busy = -1;
  faults().busySeconds = 0;
  Kel_DateTime t{};
  EXPECT_EQ(Kel_Zephran3Phase_Client_ReadTime(&client, &t), KEL_E_LINK_FAILED);
  EXPECT_LE(countCode(0x04), 11u);
}

TEST_F(Session, DroppedSessionIsReopenedAndTheReadRepeated) {
  openSession();
  faults().dropSession = 1;
  Kel_DateTime t{};
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadTime(&client, &t), KEL_OK);
  EXPECT_EQ(codes(), (std::vector<uint8_t>{0x04, 0x01, 0x04}));
}

TEST_F(Session, SplitAnswersEchoesAndNoiseAreAssembled) {
  openSession();
  faults().split = -1;
  faults().splitBytes = 3;
  faults().splitGapMs = 20;
  faults().echo = -1;
  faults().garbage = -1;
  Kel_DateTime t{};
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadTime(&client, &t), KEL_OK);
  EXPECT_EQ(countCode(0x04), 1u);
  uint16_t year = 0;
  uint8_t month = 0, day = 0;
  ASSERT_EQ(Kel_Utils_DecodeDateTime(&t, &year, &month, &day, nullptr, nullptr, nullptr, nullptr), KEL_OK);
  EXPECT_EQ(year, 2026);
}

TEST_F(Session, HostStopEndsAtOnceAndIsReturnedUnchanged) {
  line().requestStop(1, 0);
  Kel_DateTime t{};
  EXPECT_EQ(Kel_Zephran3Phase_Client_ReadTime(&client, &t), KEL_STOP_REQUESTED);
  EXPECT_EQ(codes(), (std::vector<uint8_t>{0x01})) << "no retry, no test request";

  openSession();
  line().requestStop(1, 0);
  EXPECT_EQ(Kel_Zephran3Phase_Client_ReadTime(&client, &t), KEL_STOP_REQUESTED);
  EXPECT_EQ(codes(), (std::vector<uint8_t>{0x04}));
}

TEST_F(Session, NullOutputsAreRefusedBeforeAnythingIsSent) {
  uint8_t b = 0;
  uint16_t c = 0;
  EXPECT_EQ(Kel_Zephran3Phase_Client_ReadTime(&client, nullptr), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_Zephran3Phase_Client_ReadEnergy(&client, 0, 0, 0, nullptr, nullptr, 4, &c), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_Zephran3Phase_Client_ReadLoadState(&client, &b, nullptr), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_Zephran3Phase_Client_ReadQuality(&client, nullptr, 69, &c), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_Zephran3Phase_Client_ReadSerial(&client, nullptr, 9, nullptr), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_Zephran3Phase_Client_WriteModeBreaker(&client, 7), KEL_E_INVALID_ARG);
  uint8_t pdu[62] = {0x08};
  EXPECT_EQ(Kel_Zephran3Phase_Application_SendAnyDataAndGetAnswer(&client.Application, pdu, 62), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_Zephran3Phase_Transport_TransmitFrame(&client.Application.Transport, pdu, 62), KEL_E_INVALID_ARG);
  EXPECT_EQ(meter->totalRequests(), 0u);
}

TEST_F(Session, TestConnectionAndClose) {
  EXPECT_EQ(Kel_Zephran3Phase_Client_TestConnection(&client), KEL_OK);
  openSession();
  EXPECT_TRUE(meter->sessionOpen());
  EXPECT_EQ(Kel_Zephran3Phase_Application_Disconnect(&client.Application), KEL_OK);
  EXPECT_FALSE(meter->sessionOpen());
  EXPECT_EQ(client.Application.Connected, 0u);
}

}  // namespace
}  // namespace kel::test
