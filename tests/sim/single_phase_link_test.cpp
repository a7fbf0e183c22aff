// Link behaviour of the simulated single-phase meter: frames and CRC, addresses, the running
// clock, fault injection, the request log, several meters on one line.
#include <gtest/gtest.h>

#include <cstring>

#include "foundation/clock.h"
#include "in_process_line.h"
#include "kelmora/result.h"
#include "shared_line.h"
#include "single_phase_support.h"

namespace kel::sim::test {
namespace {

using single_phase::buildFrame;

TEST(SinglePhaseCodec, CrcBcdAndTheRequestFrame) {
  uint8_t digits[11];
  std::memcpy(digits, "123456789", 9);
  // appendCrc writes two check bytes after the nine covered bytes and returns the new length, so
  // the buffer needs two spare bytes. The low byte 0x37 comes before 0x4B. Flipping a single bit
  // of a covered byte must make crcMatches fail.
  ASSERT_EQ(single_phase::appendCrc(digits, 9), 11u);
  EXPECT_EQ(digits[9], 0x37);
  EXPECT_EQ(digits[10], 0x4B);
  EXPECT_TRUE(single_phase::crcMatches(digits, 11));
  digits[3] ^= 1;
  EXPECT_FALSE(single_phase::crcMatches(digits, 11));

  // Address most significant byte first, the command, the CRC low byte first.
  EXPECT_EQ(buildFrame(0x00123456, 0x2F), (Bytes{0x00, 0x12, 0x34, 0x56, 0x2F, 0x1E, 0xCA}));

  uint8_t value = 0;
  EXPECT_TRUE(single_phase::fromBcd(0x59, value));
  EXPECT_EQ(value, 59);
  // fromBcd rejects a byte if either nibble is above 9. 0x9A fails on its low nibble and 0xA1 on
  // its high one, while 0x59 decodes to 59.
  EXPECT_FALSE(single_phase::fromBcd(0x9A, value));
  EXPECT_FALSE(single_phase::fromBcd(0xA1, value));
  EXPECT_EQ(single_phase::toBcd(59), 0x59);
  uint8_t bcd[4];
  // putBcd puts two decimal digits per byte, most significant pair first, so 12345678 becomes 12
  // 34 56 78. getBcd reads them back and reports success.
  single_phase::putBcd(bcd, 12345678, 4);
  EXPECT_EQ(Bytes(bcd, bcd + 4), (Bytes{0x12, 0x34, 0x56, 0x78}));
  uint32_t number = 0;
  ASSERT_TRUE(single_phase::getBcd(bcd, 4, number));
  EXPECT_EQ(number, 12345678u);
}

TEST(SinglePhaseCodec, CalendarAndWeekdays) {
  single_phase::MeterClock c;
  c.year = 2024;
  c.month = 3;
  c.day = 5;
  // weekday counts Monday as 1 through Sunday as 7, which is why Tuesday gives 2 and Sunday gives
  // 7.
  EXPECT_EQ(single_phase::weekday(c), 2u);  // a Tuesday
  c.year = 2026;
  c.month = 1;
  c.day = 18;
  EXPECT_EQ(single_phase::weekday(c), 7u);  // a Sunday
  c.hour = 23;
  c.minute = 59;
  c.second = 59;
  // One second after 23:59:59 on the 18th, the round trip through toSeconds and fromSeconds must
  // carry into day 19 at hour 0.
  const single_phase::MeterClock next = single_phase::fromSeconds(single_phase::toSeconds(c) + 1);
  EXPECT_EQ(next.day, 19);
  EXPECT_EQ(next.hour, 0);
  // validDate checks leap years and month lengths. 29 February exists in 2024 but not in 2025, and
  // April has no 31st.
  EXPECT_TRUE(single_phase::validDate(2024, 2, 29));
  EXPECT_FALSE(single_phase::validDate(2025, 2, 29));
  EXPECT_FALSE(single_phase::validDate(2025, 4, 31));
}

using SinglePhaseLink = SinglePhaseFixture;

TEST_F(SinglePhaseLink, ClockIsSentAndSetInTheDateTimeExampleOrder) {
  // 30 15 12 02 05 03 24: 12:15:30 on Tuesday 2024-03-05.
  EXPECT_EQ(ask(0x02, {0x30, 0x15, 0x12, 0x02, 0x05, 0x03, 0x24}), Bytes{0x02});
  // Command 0x02 carries second, minute, hour, weekday, day, month and two-digit year, all BCD,
  // and is acknowledged by its command byte alone. Reading with 0x21 returns the same seven bytes
  // in the same order.
  EXPECT_EQ(state().clock.year, 2024);
  EXPECT_EQ(state().clock.month, 3);
  EXPECT_EQ(state().clock.day, 5);
  EXPECT_EQ(state().clock.hour, 12);
  EXPECT_EQ(state().clock.minute, 15);
  EXPECT_EQ(state().clock.second, 30);
  EXPECT_EQ(data(0x21), (Bytes{0x30, 0x15, 0x12, 0x02, 0x05, 0x03, 0x24}));
  // The weekday byte of a write is not trusted: the meter computes its own.
  EXPECT_EQ(ask(0x02, {0x00, 0x00, 0x00, 0x07, 0x18, 0x01, 0x26}), Bytes{0x02});
  // The read-back weekday 07 agrees with weekday() giving 7 for 2026-01-18 in CalendarAndWeekdays.
  EXPECT_EQ(data(0x21), (Bytes{0x00, 0x00, 0x00, 0x07, 0x18, 0x01, 0x26}));
}

TEST_F(SinglePhaseLink, ClockRunsOnTheDeviceTime) {
  state().clockRunning = true;
  state().answerDelayMs = 0;
  // With answerDelayMs at zero, the answer time does not shift the clock between reads.
  EXPECT_EQ(data(0x21)[0], 0x00);  // 10:30:00; this first request starts the device time
  now += 61'400;
  EXPECT_EQ(data(0x21), (Bytes{0x01, 0x31, 0x10, 0x04, 0x15, 0x01, 0x26}));  // 10:31:01.5 on a Thursday
  now += 500;  // the half seconds add up
  // Fractions of a second carry between reads, so the extra 500 ms turns seconds 01 into 02.
  EXPECT_EQ(data(0x21)[0], 0x02);
  state().clockRunning = false;
  now += 10'000;
  // Once clockRunning is false, ten seconds of device time leave the clock unchanged.
  EXPECT_EQ(data(0x21)[0], 0x02);
}

TEST_F(SinglePhaseLink, AnswersOnlyItsOwnAddressAndValidFrames) {
  EXPECT_TRUE(ask(0x2F, {}, kMeterAddress + 1).empty());
  Bytes bad = buildFrame(kMeterAddress, 0x2F);
  bad.back() ^= 0x01;
  now += 100;
  EXPECT_TRUE(sendRaw(bad).empty());
  // Neither the wrong-address frame nor the frame with the broken CRC was logged, so neither
  // counts as a request.
  EXPECT_EQ(meter->requestCount(), 0u);
  // A 6-byte frame (address and CRC only) is nothing.
  Bytes empty = {0x00, 0x12, 0x34, 0x56, 0, 0};
  // Here the CRC covers only the four address bytes and fills the last two. That gives a
  // well-formed frame with no command byte, and it still gets no answer.
  single_phase::appendCrc(empty.data(), 4);
  now += 100;
  EXPECT_TRUE(sendRaw(empty).empty());
  // The answer to 0x2F is its command byte followed by four data bytes, here equal to the default
  // address bytes.
  EXPECT_EQ(ask(0x2F), (Bytes{0x2F, 0x00, 0x12, 0x34, 0x56}));
}

TEST_F(SinglePhaseLink, FindsItsRequestAfterNoiseAndOtherMetersAndAcrossPieces) {
  Bytes line = {0xAA, 0x00};
  const Bytes other = buildFrame(kMeterAddress + 1, 0x27);
  const Bytes mine = buildFrame(kMeterAddress, 0x2F);
  line.insert(line.end(), other.begin(), other.end());
  line.insert(line.end(), mine.begin(), mine.begin() + 3);
  meter->onReceive(line.data(), line.size(), now);
  // After the noise, the other meter's frame and three bytes of its own frame, the meter has no
  // answer scheduled; a negative time means nothing is pending.
  EXPECT_LT(meter->nextOutputAtMs(), 0);
  now += 5;
  const Bytes answer = sendRaw(Bytes(mine.begin() + 3, mine.end()));
  // 11 bytes is four address bytes, the command, four data bytes and two CRC bytes.
  ASSERT_EQ(answer.size(), 11u);
  EXPECT_EQ(answer[4], 0x2F);
  ASSERT_EQ(meter->requests().size(), 1u);
  // Only this meter's frame is logged, byte for byte as sent; the noise and the foreign frame are
  // not.
  EXPECT_EQ(meter->requests()[0], mine);

  // A pause longer than a frame gap drops an unfinished request.
  meter->onReceive(mine.data(), 4, now);
  now += 200;
  // A 200 ms pause after four bytes exceeds the frame gap, so the tail alone is not taken as a
  // request.
  EXPECT_TRUE(sendRaw(Bytes(mine.begin() + 4, mine.end())).empty());
}

TEST_F(SinglePhaseLink, ARequestIsNotCutShortByACrcInsideItsData) {
  // Tariff table write: 33 data bytes. Whatever its prefixes look like, the meter waits for all.
  Bytes table(33, 0xFF);
  table[0] = 0x40;  // tariff 1 from 00:00
  table[1] = 0x00;
  table[32] = 0x05;  // January, Friday
  const Bytes frame = buildFrame(kMeterAddress, 0x11, table);
  // Feeding one byte at a time tests whether the meter answers early. It must not, even where a
  // prefix plus the following bytes forms a valid CRC; it waits for the full length of command
  // 0x11.
  for (size_t i = 0; i + 1 < frame.size(); ++i) {
    meter->onReceive(&frame[i], 1, now);
    ASSERT_LT(meter->nextOutputAtMs(), 0) << "answered after byte " << i;
  }
  // The answer of 7 bytes is address, command and CRC with no data. The first table entry 0x40
  // 0x00 ends up as tariff 1.
  EXPECT_EQ(sendRaw(Bytes{frame.back()}).size(), 7u);
  EXPECT_EQ(state().tariffTables[0][5][0].tariff, 1);
}

TEST_F(SinglePhaseLink, NewAddressIsAnsweredFromTheOldOne) {
  // Command 0x00 takes the new address as four big-endian bytes: 00 00 30 39 is 12345. The
  // acknowledgement is still sent from the old address.
  EXPECT_EQ(ask(0x00, {0x00, 0x00, 0x30, 0x39}), Bytes{0x00});
  EXPECT_EQ(state().address, 12345u);
  EXPECT_TRUE(ask(0x2F).empty());
  EXPECT_EQ(ask(0x2F, {}, 12345).size(), 5u);
}

TEST_F(SinglePhaseLink, GroupAddressExecutesWithoutAnswer) {
  // Command 0x01 sets the group address, which 0x20 reads back.
  EXPECT_EQ(ask(0x01, {0x00, 0x00, 0x00, 0x63}), Bytes{0x01});
  EXPECT_EQ(data(0x20), (Bytes{0x00, 0x00, 0x00, 0x63}));
  // A frame to the group address is executed (displayMode changes) but never answered, even for a
  // read such as 0x2F.
  EXPECT_TRUE(ask(0x09, {0x11}, 0x63).empty());
  EXPECT_EQ(state().displayMode, 0x11);
  EXPECT_TRUE(ask(0x2F, {}, 0x63).empty());
  // The four logged requests are 0x01, 0x20 and the two group frames, so group frames are logged
  // like any other.
  EXPECT_EQ(meter->requestCount(), 4u);
}

TEST_F(SinglePhaseLink, UnknownCommandsWrongLengthsAndRefusedDataGetNoAnswer) {
  const uint8_t displayMode = state().displayMode;
  EXPECT_TRUE(ask(0x0E).empty());
  EXPECT_TRUE(ask(0x2F, {0x00}).empty());
  EXPECT_TRUE(ask(0x09, {0x01, 0x02}).empty());
  EXPECT_EQ(state().displayMode, displayMode);
  // Data the meter refuses, such as tariff 5 for 0x0B, leaves the state untouched and gets no
  // answer.
  EXPECT_TRUE(ask(0x0B, {0x05}).empty());
  EXPECT_EQ(state().activeTariff, 1);
  // All of them reached the meter.
  EXPECT_EQ(meter->requestCommands(), (Bytes{0x0E, 0x2F, 0x09, 0x0B}));
}

TEST_F(SinglePhaseLink, SilenceIsNotHeardALostAnswerWasExecuted) {
  meter->faults().silence = 1;
  // With silence set, the request is neither executed nor answered.
  EXPECT_TRUE(ask(0x09, {0x01}).empty());
  EXPECT_NE(state().displayMode, 0x01);
  meter->faults().loseAnswer = 1;
  // With loseAnswer set, the command is executed and only its answer is dropped.
  EXPECT_TRUE(ask(0x09, {0x02}).empty());
  EXPECT_EQ(state().displayMode, 0x02);
  // The repeat is answered.
  EXPECT_EQ(ask(0x09, {0x02}), Bytes{0x09});
  // All three requests are logged, the silenced one included, but only the repeat produced an
  // answer.
  EXPECT_EQ(meter->requestCount(), 3u);
  EXPECT_EQ(meter->answersSent(), 1u);
}

TEST_F(SinglePhaseLink, FaultsShapeTheAnswerBytes) {
  const Bytes request = buildFrame(kMeterAddress, 0x2A);
  const Bytes good = buildFrame(kMeterAddress, 0x2A, {state().displayMode});
  const Bytes garbage = {0xAA, 0x55, 0xF0, 0x0F};
  auto join = [](std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  Bytes corrupt = good;
  corrupt.back() ^= 0xFF;
  const Bytes foreign = buildFrame(kMeterAddress + 1, 0x2A, {state().displayMode});
  const Bytes chosen = buildFrame(0x00ABCDEF, 0x2A, {state().displayMode});

  struct Case {
    const char* name;
    // A pointer to a Faults member lets one loop arm each counter in turn.
    int32_t single_phase::Faults::*counter;
    Bytes expected;
  };
  const Case cases[] = {
      {"corrupt", &single_phase::Faults::corruptCrc, corrupt},
      {"echo", &single_phase::Faults::echo, join({request, good})},
      {"garbage", &single_phase::Faults::garbage, join({garbage, good})},
      {"trailing", &single_phase::Faults::trailing, join({good, garbage})},
      {"foreign", &single_phase::Faults::foreign, join({foreign, good})},
  };
  for (const Case& c : cases) {
    // A counter of 1 shapes only the next answer and is then used up, as the second send in each
    // round shows.
    meter->faults().*c.counter = 1;
    now += 100;
    EXPECT_EQ(sendRaw(request), c.expected) << c.name;
    now += 100;
    EXPECT_EQ(sendRaw(request), good) << c.name << ": the count is used up";
  }

  // With -1 the fault applies to all three requests below. foreignOnly sends only the foreign
  // frame, addressed to foreignAddress, instead of the real answer.
  meter->faults().foreign = -1;
  meter->faults().foreignOnly = true;
  meter->faults().foreignAddress = 0x00ABCDEF;
  for (int i = 0; i < 3; ++i) {
    now += 100;
    EXPECT_EQ(sendRaw(request), chosen);
  }
}

TEST_F(SinglePhaseLink, SplitAndDelayedAnswersKeepTheirTiming) {
  state().answerDelayMs = 7;
  meter->faults().split = 1;
  meter->faults().splitBytes = 4;
  meter->faults().splitGapMs = 30;
  const Bytes request = buildFrame(kMeterAddress, 0x2F);  // answer: 11 bytes
  meter->onReceive(request.data(), request.size(), now);
  const int64_t first = now + 7;
  // The first piece is due after answerDelayMs.
  EXPECT_EQ(meter->nextOutputAtMs(), first);
  uint8_t buffer[32];
  // The 11-byte answer leaves in pieces of 4, 4 and 3, with splitGapMs between them. At 29 ms the
  // second piece is not yet due.
  EXPECT_EQ(meter->takeOutput(buffer, sizeof(buffer), first), 4u);
  EXPECT_EQ(meter->takeOutput(buffer, sizeof(buffer), first + 29), 0u);
  EXPECT_EQ(meter->takeOutput(buffer, sizeof(buffer), first + 30), 4u);
  EXPECT_EQ(meter->takeOutput(buffer, sizeof(buffer), first + 60), 3u);
  EXPECT_LT(meter->nextOutputAtMs(), 0);

  // An echo comes back at once; the answer after its delay.
  meter->faults().echo = 1;
  now += 100;
  meter->onReceive(request.data(), request.size(), now);
  EXPECT_EQ(meter->nextOutputAtMs(), now);
  // The echo of the request is due at the receive time itself. The answer still waits the 7 ms
  // answer delay, counted from that same time.
  EXPECT_EQ(meter->takeOutput(buffer, sizeof(buffer), now), request.size());
  EXPECT_EQ(meter->nextOutputAtMs(), now + 7);
  collect();

  meter->faults().delayed = 1;
  meter->faults().delayMs = 2500;
  now += 100;
  meter->onReceive(request.data(), request.size(), now);
  // delayMs is added to the answer delay once; the next request is back to 7 ms.
  EXPECT_EQ(meter->nextOutputAtMs(), now + 7 + 2500);
  collect();
  now += 100;
  meter->onReceive(request.data(), request.size(), now);
  EXPECT_EQ(meter->nextOutputAtMs(), now + 7);
}

TEST_F(SinglePhaseLink, RequestLogKeepsTheLastFramesInOrder) {
  const Bytes first = buildFrame(kMeterAddress, 0x21);
  now += 100;
  sendRaw(first);
  ask(0x34, {0x00});
  ASSERT_EQ(meter->requests().size(), 2u);
  EXPECT_EQ(meter->requests()[0], first);
  EXPECT_EQ(meter->requestCommands(), (Bytes{0x21, 0x34}));

  meter->clearRequests();
  // Logging five more frames than there are slots shows the wraparound.
  const size_t total = single_phase::MeterSim::kLogSlots + 5;
  for (size_t i = 0; i < total; ++i) {
    now += 100;
    const Bytes frame = buildFrame(kMeterAddress, 0x34, {static_cast<uint8_t>(i % 64)});
    meter->onReceive(frame.data(), frame.size(), now);
    // discardOutput drops each pending answer so the next frame starts with nothing queued.
    meter->discardOutput();
  }
  EXPECT_EQ(meter->requestCount(), single_phase::MeterSim::kLogSlots);
  // requestCount is capped at kLogSlots. totalRequests counts every frame, including the two from
  // before clearRequests.
  EXPECT_EQ(meter->totalRequests(), total + 2);
  uint8_t oldest[16];
  // request(0) copies out the oldest kept frame: four address bytes, the command, one data byte
  // and two CRC bytes make 8. Its data byte of 5 shows that frames 0 to 4 were overwritten.
  ASSERT_EQ(meter->request(0, oldest, sizeof(oldest)), 8u);
  EXPECT_EQ(oldest[5], 5);  // frames 0..4 were pushed out
}

TEST_F(SinglePhaseLink, AnsweringAllocatesNothing) {
  const Bytes requests[] = {buildFrame(kMeterAddress, 0x27), buildFrame(kMeterAddress, 0x37, {0x13, 0x14, 0x01, 0x26}),
                            buildFrame(kMeterAddress, 0x39, {0x00, 0x05, 0x00}),
                            buildFrame(kMeterAddress, 0x11, Bytes(33, 0xFF))};
  // Faults set to -1 keep split, echo and foreign output active for every answer, so those paths
  // are covered too.
  meter->faults().split = -1;
  meter->faults().echo = -1;
  meter->faults().foreign = -1;
  state().clockRunning = true;
  uint8_t buffer[600];
  const uint64_t before = allocationCount();
  for (const Bytes& request : requests) {
    now += 3'600'000;  // an hour: the clock records half-hours and a day snapshot on the way
    meter->onReceive(request.data(), request.size(), now);
    // Jumping now to each next due time drains every piece of the answer before the next request.
    while (meter->nextOutputAtMs() >= 0) {
      now = meter->nextOutputAtMs();
      meter->takeOutput(buffer, sizeof(buffer), now);
    }
  }
  EXPECT_EQ(allocationCount(), before);
  // allocationCount is unchanged, so the parsing, answers, faults and recording done on the
  // running clock allocated no memory.
  EXPECT_EQ(meter->answersSent(), 3u);  // the all-empty tariff table of month 16 is refused
}

// ---- Several meters on one line ----

TEST(SinglePhaseSharedLine, EachMeterAnswersItsOwnAddressAndLateAnswersInterleave) {
  auto a = std::make_unique<single_phase::MeterSim>(single_phase::defaultState());
  auto b = std::make_unique<single_phase::MeterSim>(single_phase::defaultState());
  b->state().address = 0x00123457;
  b->state().serial = 1193047;
  // a is asked at 0 and due at 300. b is asked at 200 and due at 205, so b's answer is due first.
  a->state().answerDelayMs = 300;  // answers after the host has given up on it
  b->state().answerDelayMs = 5;
  SharedLine bus;
  ASSERT_TRUE(bus.attach(*a));
  ASSERT_TRUE(bus.attach(*b));

  const Bytes askA = buildFrame(0x00123456, 0x2F), askB = buildFrame(0x00123457, 0x2F);
  bus.onReceive(askA.data(), askA.size(), 0);
  bus.onReceive(askB.data(), askB.size(), 200);
  // The bus reports the earliest due time among its meters.
  EXPECT_EQ(bus.nextOutputAtMs(), 205);
  uint8_t out[64];
  const size_t n = bus.takeOutput(out, sizeof(out), 400);
  const Bytes answerB = buildFrame(0x00123457, 0x2F, {0x00, 0x12, 0x34, 0x57});
  const Bytes answerA = buildFrame(0x00123456, 0x2F, {0x00, 0x12, 0x34, 0x56});
  Bytes expected = answerB;
  expected.insert(expected.end(), answerA.begin(), answerA.end());
  // Taking output at 400 returns both answers, ordered by due time: b's, then a's.
  EXPECT_EQ(Bytes(out, out + n), expected);
  EXPECT_EQ(a->requestCount(), 1u);
  EXPECT_EQ(b->requestCount(), 1u);

  // Split answers due at the same time come out byte piece by byte piece in time order.
  a->state().answerDelayMs = 5;
  a->faults().split = 1;
  a->faults().splitBytes = 4;
  a->faults().splitGapMs = 10;
  b->faults().split = 1;
  b->faults().splitBytes = 4;
  b->faults().splitGapMs = 10;
  // a's pieces are due at 1005, 1015 and 1025, and b's at 1007, 1017 and 1027. They therefore
  // alternate a, b, a, b, a, b, for 11 + 11 = 22 bytes.
  bus.onReceive(askA.data(), askA.size(), 1000);
  bus.onReceive(askB.data(), askB.size(), 1002);
  const size_t m = bus.takeOutput(out, sizeof(out), 2000);
  ASSERT_EQ(m, 22u);
  EXPECT_EQ(Bytes(out, out + 4), Bytes(answerA.begin(), answerA.begin() + 4));
  EXPECT_EQ(Bytes(out + 4, out + 8), Bytes(answerB.begin(), answerB.begin() + 4));
  EXPECT_EQ(Bytes(out + 8, out + 12), Bytes(answerA.begin() + 4, answerA.begin() + 8));
  EXPECT_LT(bus.nextOutputAtMs(), 0);
}

TEST(SinglePhaseSharedLine, ServesAHostThroughTheInProcessLine) {
  // A ScopedVirtualClock is set up before the line, which is given foundation's monotonicMs and
  // sleepMs.
  foundation::ScopedVirtualClock clock;
  auto a = std::make_unique<single_phase::MeterSim>(single_phase::defaultState());
  auto b = std::make_unique<single_phase::MeterSim>(single_phase::defaultState());
  b->state().address = 7;
  b->state().active[0] = 99;
  SharedLine bus;
  bus.attach(*a);
  bus.attach(*b);
  InProcessLine line(bus, foundation::monotonicMs, foundation::sleepMs);
  Kel_CallbackChannel cb = line.callbacks();
  const Bytes request = buildFrame(7, 0x27);
  uint32_t written = 0;
  ASSERT_EQ(cb.WriteCallback(cb.UserContext, request.data(), static_cast<uint32_t>(request.size()), 100, &written),
            KEL_OK);
  uint8_t buffer[64];
  uint32_t received = 0;
  ASSERT_EQ(cb.ReadCallback(cb.UserContext, buffer, sizeof(buffer), 100, &received), KEL_OK);
  // The 23 bytes are four address bytes, the command, 16 data bytes and two CRC bytes. The first
  // four data bytes hold active[0] = 99 as BCD.
  ASSERT_EQ(received, 23u);
  EXPECT_EQ(single_phase::getBe32(buffer), 7u);
  EXPECT_EQ(Bytes(buffer + 5, buffer + 9), (Bytes{0x00, 0x00, 0x00, 0x99}));
  // Meter a never logged the frame addressed to 7.
  EXPECT_EQ(a->requestCount(), 0u);
}

}  // namespace
}  // namespace kel::sim::test
