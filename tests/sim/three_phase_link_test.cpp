// Link behaviour of the simulated three-phase meter: frames and CRC, the session, fault injection
// and the request log.
#include <gtest/gtest.h>

#include <cstring>

#include "sim_test_support.h"

namespace kel::sim::test {
namespace {

using three_phase::buildFrame;
using three_phase::crc16Modbus;

TEST(ThreePhaseCodec, CrcMatchesTheCatalogueCheckValue) {
  const char* digits = "123456789";
  // 0x4B37 is the CRC-16/MODBUS check value for "123456789". appendCrc adds it low byte first and
  // returns the new length.
  EXPECT_EQ(crc16Modbus(reinterpret_cast<const uint8_t*>(digits), 9), 0x4B37);
  uint8_t frame[11];
  std::memcpy(frame, digits, 9);
  ASSERT_EQ(three_phase::appendCrc(frame, 9), 11u);
  EXPECT_EQ(frame[9], 0x37);
  EXPECT_EQ(frame[10], 0x4B);
}

TEST(ThreePhaseCodec, MeterWordOrderAndBcd) {
  const uint8_t bytes[4] = {0x01, 0x00, 0x02, 0x03};
  // Meter word order puts the high 16-bit half first, each half low byte first. fromBcd reads each
  // nibble as a decimal digit.
  EXPECT_EQ(three_phase::getMeterU32(bytes), 0x00010302u);
  uint8_t out[4];
  three_phase::putMeterU32(out, 0x00010302u);
  EXPECT_EQ(0, std::memcmp(out, bytes, 4));
  EXPECT_EQ(three_phase::toBcd(59), 0x59);
  EXPECT_EQ(three_phase::fromBcd(0x99), 99);
  EXPECT_EQ(three_phase::fromBcd(0x80), 80);
}

using ThreePhaseLink = MeterFixture;

TEST_F(ThreePhaseLink, AnswersTheTestRequestWithAKnownFrame) {
  // 05 00 and CRC 0xE002 (low byte first), answered by the same four bytes.
  EXPECT_EQ(sendRaw({0x05, 0x00, 0x02, 0xE0}), (Bytes{0x05, 0x00, 0x02, 0xE0}));
  ASSERT_EQ(meter->requestCount(), 1u);
}

TEST_F(ThreePhaseLink, IgnoresBadCrcAndOtherAddresses) {
  // A CRC one off gets no answer and is not logged. Address 0x06 is ignored in the same way.
  EXPECT_TRUE(sendRaw({0x05, 0x00, 0x02, 0xE1}).empty());
  now += 1000;
  EXPECT_TRUE(sendRaw(buildFrame(0x06, {0x00})).empty());
  EXPECT_EQ(meter->requestCount(), 0u);
  EXPECT_EQ(meter->answersSent(), 0u);
  // After the pause a good frame is answered again.
  now += 1000;
  EXPECT_EQ(ask({0x00}), Bytes{0x00});
}

TEST_F(ThreePhaseLink, FindsARequestAfterLineNoiseAndAcrossPieces) {
  open(2);
  now += 1000;
  Bytes frame = buildFrame(0x05, {0x08, 0x03});
  Bytes noisy = {0xAA, 0x13};
  noisy.insert(noisy.end(), frame.begin(), frame.begin() + 2);
  // Noise plus the first two frame bytes schedule no output. The rest, 5 ms later, completes a
  // frame that is found past the noise.
  meter->onReceive(noisy.data(), noisy.size(), now);
  EXPECT_LT(meter->nextOutputAtMs(), 0);
  now += 5;
  Bytes answer = sendRaw(Bytes(frame.begin() + 2, frame.end()));
  // Address, the three firmware bytes, and the two CRC bytes.
  ASSERT_EQ(answer.size(), 6u);
  EXPECT_EQ(answer[1], state().firmware[0]);
}

TEST_F(ThreePhaseLink, BroadcastAddressIsAnsweredWithAddressZero) {
  // A frame to address 0x00 is answered, and with answerBroadcast cleared it is dropped.
  EXPECT_EQ(ask({0x00}, 0x00), Bytes{0x00});
  state().answerBroadcast = false;
  EXPECT_TRUE(sendRaw(buildFrame(0x00, {0x00})).empty());
}

TEST_F(ThreePhaseLink, RequestsNeedAnOpenSession) {
  // Without a session, reads and writes answer status 0x05.
  EXPECT_EQ(ask({0x04, 0x00}), Bytes{0x05});
  EXPECT_EQ(ask({0x08, 0x03}), Bytes{0x05});
  EXPECT_EQ(ask({0x03, 0x2D, 0x01}), Bytes{0x05});
  // The serial number is readable without a session.
  EXPECT_EQ(ask({0x08, 0x00}).size(), 7u);
  open(2);
  EXPECT_EQ(ask({0x08, 0x03}).size(), 3u);
  // Command 0x02 closes the session, after which reads answer 0x05 again.
  EXPECT_EQ(ask({0x02}), Bytes{0x00});
  EXPECT_FALSE(meter->sessionOpen());
  EXPECT_EQ(ask({0x08, 0x03}), Bytes{0x05});
}

TEST_F(ThreePhaseLink, WrongPasswordIsRefusedAndClosesTheSession) {
  open(2);
  // A wrong password is refused and also closes the open session. Level 7 is a bad request.
  EXPECT_EQ(ask({0x01, 0x02, 9, 9, 9, 9, 9, 9}), Bytes{three_phase::kStatusAccessDenied});
  EXPECT_FALSE(meter->sessionOpen());
  EXPECT_EQ(ask({0x01, 0x07, 2, 2, 2, 2, 2, 2}), Bytes{three_phase::kStatusBadRequest});
  // The level-2 password does not open level 1.
  EXPECT_EQ(ask({0x01, 0x01, 2, 2, 2, 2, 2, 2}), Bytes{three_phase::kStatusAccessDenied});
}

TEST_F(ThreePhaseLink, LevelOneReadsButMayNotWrite) {
  open(1);
  EXPECT_EQ(meter->sessionLevel(), 1);
  EXPECT_EQ(ask({0x08, 0x19}).size(), 3u);
  // Level 1 is refused writes, and the state is left unchanged.
  EXPECT_EQ(ask({0x03, 0x2D, 0x01}), Bytes{three_phase::kStatusAccessDenied});
  EXPECT_FALSE(state().powerLimitEnabled);
  // The data-fix command is allowed at level 1 (it only freezes readings).
  EXPECT_EQ(ask({0x03, 0x08}), Bytes{0x00});
  EXPECT_EQ(state().dataFixCount, 1u);
}

TEST_F(ThreePhaseLink, SessionClosesAfterSixtySecondsIdle) {
  state().answerDelayMs = 0;
  open(2);
  // Idle time counts from the last request: gaps of 59000 and 60000 ms keep the session, while
  // 60001 ms closes it.
  now += 59000;
  EXPECT_EQ(ask({0x08, 0x03}).size(), 3u);  // activity keeps it open
  now += 60000;
  EXPECT_EQ(ask({0x08, 0x03}).size(), 3u);  // exactly the limit: still open
  now += 60001;
  EXPECT_EQ(ask({0x08, 0x03}), Bytes{0x05});
  EXPECT_FALSE(meter->sessionOpen());
}

TEST_F(ThreePhaseLink, SilentModesForSessionRequests) {
  state().level2Silent = true;
  // level2Silent drops the answer to a level-2 open. sessionRefusedSilently drops only the refused
  // open, while the test request is still answered.
  EXPECT_TRUE(ask({0x01, 0x02, 2, 2, 2, 2, 2, 2}).empty());
  open(1);

  meter->closeSession();
  state().sessionRefusedSilently = true;
  EXPECT_EQ(ask({0x00}), Bytes{0x00});
  EXPECT_TRUE(ask({0x01, 0x01, 1, 1, 1, 1, 1, 1}).empty());
  EXPECT_EQ(meter->requestCount(), 4u);  // silent requests are still logged
}

TEST_F(ThreePhaseLink, FaultCountersApplyToTheNextRequestsOnly) {
  open(2);
  // silence counts down once per request: two answers are dropped and the third is sent.
  meter->faults().silence = 2;
  EXPECT_TRUE(ask({0x00}).empty());
  EXPECT_TRUE(ask({0x00}).empty());
  EXPECT_EQ(ask({0x00}), Bytes{0x00});

  // -1 corrupts every answer until the counter is set back to 0.
  meter->faults().corruptCrc = -1;
  for (int i = 0; i < 3; ++i) {
    Bytes raw = sendRaw(buildFrame(0x05, {0x00}));
    ASSERT_EQ(raw.size(), 4u);
    EXPECT_NE(raw, (Bytes{0x05, 0x00, 0x02, 0xE0}));
  }
  meter->faults().corruptCrc = 0;
  EXPECT_EQ(sendRaw(buildFrame(0x05, {0x00})), (Bytes{0x05, 0x00, 0x02, 0xE0}));
}

TEST_F(ThreePhaseLink, EchoAndGarbagePrecedeTheAnswer) {
  meter->faults().echo = 1;
  meter->faults().garbage = 1;
  Bytes request = buildFrame(0x05, {0x00});
  Bytes expected = request;
  // First the echoed request, then the four garbage bytes, then the answer. Both counters are used
  // up by one request.
  expected.insert(expected.end(), {0xAA, 0x55, 0xF0, 0x0F});
  expected.insert(expected.end(), {0x05, 0x00, 0x02, 0xE0});
  EXPECT_EQ(sendRaw(request), expected);
  EXPECT_EQ(sendRaw(request), (Bytes{0x05, 0x00, 0x02, 0xE0}));
}

TEST_F(ThreePhaseLink, SplitAnswerArrivesInPiecesWithGaps) {
  open(2);
  meter->faults().split = 1;
  meter->faults().splitBytes = 4;
  meter->faults().splitGapMs = 30;
  const int64_t sent = now;
  Bytes frame = buildFrame(0x05, {0x08, 0x00});  // 7 data bytes: a 10-byte answer
  meter->onReceive(frame.data(), frame.size(), now);
  // The first piece is due answerDelayMs after the request. Pieces of 4, 4 and 2 bytes follow 30
  // ms apart, and taking output early returns nothing.
  const int64_t first = meter->nextOutputAtMs();
  EXPECT_EQ(first, sent + state().answerDelayMs);
  uint8_t buffer[32];
  EXPECT_EQ(meter->takeOutput(buffer, sizeof(buffer), first), 4u);
  EXPECT_EQ(meter->nextOutputAtMs(), first + 30);
  EXPECT_EQ(meter->takeOutput(buffer, sizeof(buffer), first + 29), 0u);
  EXPECT_EQ(meter->takeOutput(buffer, sizeof(buffer), first + 30), 4u);
  EXPECT_EQ(meter->takeOutput(buffer, sizeof(buffer), first + 60), 2u);
  EXPECT_LT(meter->nextOutputAtMs(), 0);
}

TEST_F(ThreePhaseLink, BusyAnswersReadsOnlyAndDoesNotExecute) {
  open(2);
  // Reads get the busy answer 0x30 and are not run. Only reads use up the count, so the third read
  // is answered.
  meter->faults().busy = 2;
  meter->faults().busySeconds = 3;
  EXPECT_EQ(ask({0x08, 0x03}), Bytes{0x30});
  // A write is not a read: it is executed and answered normally, and does not use up the count.
  EXPECT_EQ(ask({0x03, 0x2D, 0x01}), Bytes{0x00});
  EXPECT_TRUE(state().powerLimitEnabled);
  EXPECT_EQ(ask({0x05, 0x00, 0x00}), Bytes{0x30});
  EXPECT_EQ(ask({0x08, 0x03}).size(), 3u);
}

TEST_F(ThreePhaseLink, DroppedSessionAndRefusedWrites) {
  open(2);
  // The dropped session makes the next read answer 0x05. writeRefused refuses one write without
  // applying it.
  meter->faults().dropSession = 1;
  EXPECT_EQ(ask({0x08, 0x03}), Bytes{0x05});
  open(2);
  meter->faults().writeRefused = 1;
  EXPECT_EQ(ask({0x03, 0x2D, 0x01}), Bytes{three_phase::kStatusRefused});
  EXPECT_FALSE(state().powerLimitEnabled);
  EXPECT_EQ(ask({0x03, 0x2D, 0x01}), Bytes{0x00});
  EXPECT_TRUE(state().powerLimitEnabled);
}

TEST_F(ThreePhaseLink, RequestLogKeepsTheLastFramesInOrder) {
  EXPECT_EQ(meter->requestCount(), 0u);
  Bytes first = buildFrame(0x05, {0x00});
  sendRaw(first);
  open(2);
  // The log holds the raw test frame and the frame of the open, and requestCodes gives their
  // command bytes.
  auto frames = meter->requests();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], first);
  EXPECT_EQ(meter->requestCodes(), (Bytes{0x00, 0x01}));

  meter->clearRequests();
  const size_t total = three_phase::MeterSim::kLogSlots + 5;
  // kLogSlots + 5 frames overflow the log, which keeps the newest kLogSlots, so the oldest kept is
  // frame 5.
  for (size_t i = 0; i < total; ++i) {
    now += 100;
    ask({0x08, 0x11, static_cast<uint8_t>(i & 0x3)});
  }
  EXPECT_EQ(meter->requestCount(), three_phase::MeterSim::kLogSlots);
  uint8_t oldest[64];
  // Each frame is 6 bytes: address, 08, 11, the sub-byte and two CRC bytes.
  ASSERT_EQ(meter->request(0, oldest, sizeof(oldest)), 6u);
  EXPECT_EQ(oldest[3], 5 & 0x3);  // frames 0..4 were pushed out
}

TEST_F(ThreePhaseLink, AnsweringAllocatesNothing) {
  open(2);
  const Bytes requests[] = {buildFrame(0x05, {0x05, 0x00, 0x06}), buildFrame(0x05, {0x08, 0x16, 0x00}),
                            buildFrame(0x05, {0x06, 0x02, 0x02, 0xAA, 0x50}), buildFrame(0x05, {0x04, 0x00})};
  // -1 applies split and echo to every answer. Draining takes output at each scheduled time until
  // none is left.
  meter->faults().split = -1;
  meter->faults().echo = -1;
  uint8_t buffer[600];
  const uint64_t before = allocationCount();
  for (const Bytes& request : requests) {
    meter->onReceive(request.data(), request.size(), now);
    while (meter->nextOutputAtMs() >= 0) {
      now = meter->nextOutputAtMs();
      meter->takeOutput(buffer, sizeof(buffer), now);
    }
  }
  EXPECT_EQ(allocationCount(), before);
  // The four answers plus the answer to the session open.
  EXPECT_EQ(meter->answersSent(), 5u);
}

}  // namespace
}  // namespace kel::sim::test
