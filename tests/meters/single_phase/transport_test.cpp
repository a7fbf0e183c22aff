// Frames, the answer search on a shared or noisy line, and the exchange with its single repeat.
#include <gtest/gtest.h>

#include <cstdio>

#include "kelmora/single_phase.h"
#include "meters/single_phase/frame.h"
#include "meters/single_phase/scripted_meter.h"

namespace kel::test::single_phase {
namespace {

using kel::meters::single_phase::findFrame;
using kel::meters::single_phase::firstUsable;

// The two-table CRC returns the Modbus CRC with its bytes swapped, so its high byte is the one
// sent first; Kel_Memory_CrcModbusCalc returns the plain register value, which is why the same
// nine digits give 0x374B in one form and 0x4B37 in the other.
TEST(SinglePhaseCrc, TwoTableFormGivesTheBytesOfTheFoundationCrc) {
  const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // Register high byte first on the wire: 0x37 then 0x4B for the nine digits.
  EXPECT_EQ(tableCrc(digits, 9), 0x374B);
  EXPECT_EQ(Kel_Zephran1Phase_Transport_CalcCRC(digits, 0, 9), 0x374B);
  uint16_t modbus = 0;
  ASSERT_EQ(Kel_Memory_CrcModbusCalc(digits, 9, &modbus), KEL_OK);
  EXPECT_EQ(modbus, 0x4B37);
  // Every length and offset of a longer buffer agrees with the two-table form.
  uint8_t bytes[64];
  // Multiplying by 37 and adding 11 gives varied byte values, so a table-lookup mistake on any
  // input byte would show in some span.
  for (int i = 0; i < 64; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  // Starting offsets 0 to 7 check that the start argument is honoured, not only the length.
  for (int start = 0; start < 8; ++start) {
    for (int length = 1; length + start <= 64; ++length) {
      ASSERT_EQ(Kel_Zephran1Phase_Transport_CalcCRC(bytes, start, length), tableCrc(bytes + start, length))
          << start << "+" << length;
    }
  }
  // A zero length, a negative length and a null buffer each return 0xFFFF rather than an error
  // code.
  EXPECT_EQ(Kel_Zephran1Phase_Transport_CalcCRC(digits, 0, 0), 0xFFFF);
  EXPECT_EQ(Kel_Zephran1Phase_Transport_CalcCRC(digits, 0, -1), 0xFFFF);
  EXPECT_EQ(Kel_Zephran1Phase_Transport_CalcCRC(nullptr, 0, 3), 0xFFFF);
}

TEST(SinglePhaseFrameSearch, FindsThisMetersFrameAmongOthers) {
  // The answer payload starts with the command byte 0x2F, the same byte the request carries.
  const Bytes ours = frameOf(kAddress, {0x2F, 0x05, 0xF5, 0xE1, 0x01});
  const Bytes other = frameOf(kAddress + 1, {0x2F, 0x01, 0x02, 0x03, 0x04});
  struct Case {
    const char* name;
    Bytes bytes;
    bool found;
    uint32_t start;
  };
  // The three buffers put this meter's frame after another meter's frame, before one, and after
  // three noise bytes.
  Bytes before = other, after = ours, noise = {0xAA, 0x00, 0x12};
  before.insert(before.end(), ours.begin(), ours.end());
  after.insert(after.end(), other.begin(), other.end());
  noise.insert(noise.end(), ours.begin(), ours.end());
  // An address and CRC with no payload must never count as a frame, even if its CRC checks.
  const Bytes addressOnly = frameOf(kAddress, {});
  Bytes zeros = ours;
  zeros.insert(zeros.end(), {0x00, 0x00});
  // Dropping the last byte leaves the CRC incomplete, so no match may be reported.
  Bytes cut(ours.begin(), ours.end() - 1);
  const Case cases[] = {
      {"alone", ours, true, 0},
      {"after another meter's answer", before, true, static_cast<uint32_t>(other.size())},
      {"before another meter's answer: length unknown", after, false, 0},
      {"after noise", noise, true, 3},
      {"followed by zero bytes", zeros, true, 0},
      {"another meter only", other, false, 0},
      {"address and CRC only", addressOnly, false, 0},
      {"last byte missing", cut, false, 0},
  };
  for (const Case& c : cases) {
    // The last two arguments are the expected payload length and the end up to which matches were
    // already tried; zero for both means neither is known.
    const auto m = findFrame(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), kAddress, 0, 0);
    EXPECT_EQ(m.found, c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(m.start, c.start) << c.name;
      EXPECT_EQ(m.length, ours.size()) << c.name;
    }
  }
  // With the payload length known, a frame followed by another meter's answer is found too; a shorter
  // frame at the end of the bytes is still found (the transport decides whether to wait for more).
  auto m = findFrame(after.data(), static_cast<uint32_t>(after.size()), kAddress, 5, 0);
  EXPECT_TRUE(m.found);
  EXPECT_EQ(m.length, ours.size());
  // Passing ours.size() as checkedEnd skips ends at or before it, and the only valid end is
  // exactly there.
  m = findFrame(after.data(), static_cast<uint32_t>(after.size()), kAddress, 5, static_cast<uint32_t>(ours.size()));
  EXPECT_FALSE(m.found) << "ends up to checkedEnd were tried before";
  // The expected length 9 exceeds the 5-byte payload actually present, yet the frame is still
  // reported.
  m = findFrame(ours.data(), static_cast<uint32_t>(ours.size()), kAddress, 9, 0);
  EXPECT_TRUE(m.found);

  // Bytes that cannot begin this meter's frame may be dropped; a tail that may still grow into one stays.
  Bytes tail = other;
  // These two bytes are the start of this meter's address, so they may be the first bytes of a
  // frame still arriving.
  tail.push_back(0x00);
  tail.push_back(0x12);
  // Everything before the possible start may be dropped, so the result is other.size().
  EXPECT_EQ(firstUsable(tail.data(), static_cast<uint32_t>(tail.size()), kAddress), other.size());
  // With no such tail, every byte can be dropped and the result equals the buffer size.
  EXPECT_EQ(firstUsable(other.data(), static_cast<uint32_t>(other.size()), kAddress), other.size());
}

using SinglePhaseTransport = ScriptedClient;

TEST_F(SinglePhaseTransport, RequestFrameIsAddressCommandAndCrcLowByteFirst) {
  Kel_Zephran1Phase_Transport_Context& t = client.Application.Transport;
  const uint8_t payload[1] = {0x2F};
  ASSERT_EQ(Kel_Zephran1Phase_Transport_TransmitFrame(&t, payload, 1), KEL_OK);
  const Bytes sent = meter.lastRequestFrame();
  ASSERT_EQ(sent.size(), 7u);
  // The four address bytes come first, then the payload.
  EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 5), (Bytes{0x00, 0x12, 0x34, 0x56, 0x2F}));
  uint16_t modbus = 0;
  Kel_Memory_CrcModbusCalc(sent.data(), 5, &modbus);
  // The CRC is appended low byte first, the reverse of the byte order shown for the two-table
  // form.
  EXPECT_EQ(sent[5], modbus & 0xFF);
  EXPECT_EQ(sent[6], modbus >> 8);
}

TEST_F(SinglePhaseTransport, RequestTooLongForTheFrameIsNotSent) {
  uint8_t payload[64] = {0x11};
  // With the four address bytes and two CRC bytes, a 59-byte payload would need 65 bytes, one more
  // than a request frame may hold; an empty payload is refused as an argument error.
  EXPECT_EQ(Kel_Zephran1Phase_Transport_TransmitFrame(&client.Application.Transport, payload, 59), KEL_E_TOO_BIG);
  EXPECT_EQ(Kel_Zephran1Phase_Transport_TransmitFrame(&client.Application.Transport, payload, 0), KEL_E_INVALID_ARG);
  EXPECT_EQ(meter.requests, 0u);
  // The application layer reports every transmit failure as no answer.
  EXPECT_EQ(Kel_Zephran1Phase_Application_Write(&client.Application, 0x11, payload, 58), KEL_ZEPHRAN1PHASE_NO_ANSWER);
  EXPECT_EQ(Kel_Zephran1Phase_Application_ReadA(&client.Application, 0x11, payload, 64), KEL_E_TOO_BIG);
  EXPECT_EQ(meter.requests, 0u);
  ASSERT_EQ(Kel_Zephran1Phase_Transport_TransmitFrame(&client.Application.Transport, payload, 58), KEL_OK);
  // The largest accepted payload, 58 bytes, gives 4 + 58 + 2 = 64 bytes on the wire.
  EXPECT_EQ(meter.lastRequestFrame().size(), 64u);
}

struct ExchangeCase {
  const char* name;
  std::vector<Fault> faults;
  uint32_t result;         // of Application_Read
  size_t requests;         // frames the meter saw
  // Command byte plus the four data bytes set by answerData give 5; a failed read leaves 0.
  uint32_t answerLength;   // of the accepted answer
};

TEST_F(SinglePhaseTransport, ExchangeOutcomes) {
  // Every case below answers with this payload unless its faults change what the meter sends.
  answerData({0x05, 0xF5, 0xE1, 0x01});
  const ExchangeCase cases[] = {
      {"clean answer", {}, KEL_OK, 1, 5},
      {"split answer within the answer time", {Fault::kSplit}, KEL_OK, 1, 5},
      {"another meter's answer before this one", {Fault::kForeignBefore}, KEL_OK, 1, 5},
      {"another meter's answer after this one, length unknown", {Fault::kForeignAfter}, KEL_OK, 2, 5},
      {"silence, then an answer to the repeat", {Fault::kSilence}, KEL_OK, 2, 5},
      {"bad CRC, then an answer to the repeat", {Fault::kBadCrc}, KEL_OK, 2, 5},
      {"only another meter answers", {Fault::kForeign, Fault::kForeign}, KEL_ZEPHRAN1PHASE_NO_ANSWER, 2, 0},
      {"silence twice", {Fault::kSilence, Fault::kSilence}, KEL_ZEPHRAN1PHASE_NO_ANSWER, 2, 0},
      {"address and CRC alone twice", {Fault::kAddressOnly, Fault::kAddressOnly}, KEL_ZEPHRAN1PHASE_NO_ANSWER, 2, 0},
  };
  for (const ExchangeCase& c : cases) {
    meter.script(c.faults);
    // The counter is cleared for each case so that requests counts only that case's attempts.
    meter.requests = 0;
    EXPECT_EQ(Kel_Zephran1Phase_Application_Read(&client.Application, 0x2F), c.result) << c.name;
    EXPECT_EQ(meter.requests, c.requests) << c.name;
    EXPECT_EQ(client.Application.AnswerLength, c.answerLength) << c.name;
  }
}

TEST_F(SinglePhaseTransport, ReceiveStatusesAfterTheAnswerTime) {
  Kel_Zephran1Phase_Transport_Context& t = client.Application.Transport;
  uint8_t answer[128];
  // The start value 99 shows that ReceiveFrame sets the length to zero on each failure.
  uint32_t length = 99;
  const uint8_t payload[1] = {0x2F};
  struct Case {
    Fault fault;
    uint32_t result;
  } cases[] = {{Fault::kSilence, KEL_E_SILENCE},
               {Fault::kBadCrc, KEL_E_NO_FRAME},
               {Fault::kForeign, KEL_E_NO_FRAME},
               {Fault::kAddressOnly, KEL_E_NO_FRAME}};
  for (const Case& c : cases) {
    meter.script({c.fault});
    ASSERT_EQ(Kel_Zephran1Phase_Transport_TransmitFrame(&t, payload, 1), KEL_OK);
    const int64_t start = nowMs();
    EXPECT_EQ(Kel_Zephran1Phase_Transport_ReceiveFrame(&t, answer, sizeof answer, 0, &length), c.result);
    EXPECT_EQ(length, 0u);
    // Each failure is reported only after the full answer time has passed.
    EXPECT_GE(nowMs() - start, static_cast<int64_t>(kAnswerTimeoutMs));
  }
}

TEST_F(SinglePhaseTransport, ShorterFrameInsideAnAnswerIsNotTakenWhileBytesKeepComing) {
  // An energy answer whose data bytes 3 and 4 happen to be the CRC of what precedes them: read byte by
  // byte, its first nine bytes are a valid frame on their own. Pick such bytes that are valid BCD.
  Bytes data;
  // The loop reads ab as four decimal digits packed into two BCD bytes a and b, and stops at the
  // first choice whose CRC bytes are BCD too.
  for (uint32_t ab = 0; data.empty() && ab < 10000; ++ab) {
    const uint8_t a = static_cast<uint8_t>(((ab / 1000) << 4) | (ab / 100 % 10));
    const uint8_t b = static_cast<uint8_t>(((ab / 10 % 10) << 4) | (ab % 10));
    const Bytes body = {0x00, 0x12, 0x34, 0x56, 0x27, a, b};
    const uint16_t crc = tableCrc(body.data(), body.size());
    // The high byte is placed first, matching the order the two-table CRC sends on the wire.
    const uint8_t hi = static_cast<uint8_t>(crc >> 8), lo = static_cast<uint8_t>(crc & 0xFF);
    const auto bcd = [](uint8_t v) { return (v >> 4) <= 9 && (v & 0x0F) <= 9; };
    // The answer's first four data bytes are a, b and their CRC, so the address, the command and
    // these bytes form a complete nine-byte frame ahead of the remaining twelve.
    if (bcd(hi) && bcd(lo)) data = {a, b, hi, lo, 0, 0, 0x01, 0x00, 0, 0, 0, 0x02, 0, 0, 0, 0x03};
  }
  ASSERT_EQ(data.size(), 16u);
  answerData(data);
  meter.script({Fault::kTrickle});
  // Bytes arrive one at a time, so the nine-byte frame appears before the rest of the answer.
  ASSERT_EQ(Kel_Zephran1Phase_Application_Read(&client.Application, 0x27), KEL_OK);
  // Three bytes is the command and a, b: with no length known, the early frame ends the read.
  EXPECT_EQ(client.Application.AnswerLength, 3u) << "without a length, the first valid frame is the answer";

  meter.script({Fault::kTrickle});
  Kel_Zephran1Phase_Energy energy{};
  // ReadEnergy knows the answer length, so it waits past the early frame for the full 16 data
  // bytes.
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadEnergy(&client, 0x27, &energy), KEL_OK);
  EXPECT_EQ(energy.Energies[1], 1000u);
  EXPECT_EQ(energy.Energies[3], 30u);
  // The counter was not reset, so 2 means one request for each of the two reads.
  EXPECT_EQ(meter.requests, 2u);

  // A short answer is still taken once the line falls silent after it, for the command to judge.
  answerData({0x01});
  meter.script({Fault::kTrickle});
  EXPECT_EQ(Kel_Zephran1Phase_Client_ReadEnergy(&client, 0x27, &energy), KEL_E_BAD_ANSWER);
  EXPECT_EQ(meter.requests, 3u);
  // Two bytes are the command and the single data byte; the transport accepted them and ReadEnergy
  // then found them too short.
  EXPECT_EQ(client.Application.AnswerLength, 2u);
}

TEST_F(SinglePhaseTransport, AnswerFollowedByAnotherMetersIsTakenWhenItsLengthIsKnown) {
  answerData({0x05, 0xF5, 0xE1, 0x01});
  meter.script({Fault::kForeignAfter});
  char serial[9] = {};
  EXPECT_EQ(Kel_Zephran1Phase_Client_ReadSerial(&client, serial, sizeof serial), KEL_OK);
  EXPECT_STREQ(serial, "00000001");
  // ReadSerial knows its answer length, so the trailing foreign answer does not force a repeat as
  // it does with Application_Read.
  EXPECT_EQ(meter.requests, 1u);
}

TEST_F(SinglePhaseTransport, FullBufferWithoutFrameEndsAtOnce) {
  Kel_Zephran1Phase_Transport_Context& t = client.Application.Transport;
  meter.script({Fault::kGarbageFull});
  const uint8_t payload[1] = {0x2F};
  ASSERT_EQ(Kel_Zephran1Phase_Transport_TransmitFrame(&t, payload, 1), KEL_OK);
  uint8_t answer[128];
  uint32_t length = 0;
  const int64_t start = nowMs();
  EXPECT_EQ(Kel_Zephran1Phase_Transport_ReceiveFrame(&t, answer, sizeof answer, 0, &length), KEL_E_NO_FRAME);
  // A buffer filled with bytes that hold no frame ends the receive before the answer time, since
  // no further byte could be taken.
  EXPECT_LT(nowMs() - start, static_cast<int64_t>(kAnswerTimeoutMs));
}

TEST_F(SinglePhaseTransport, PayloadLongerThanTheDestinationIsRefused) {
  answerData({1, 2, 3, 4, 5, 6, 7, 8});
  Kel_Zephran1Phase_Transport_Context& t = client.Application.Transport;
  const uint8_t payload[1] = {0x2F};
  ASSERT_EQ(Kel_Zephran1Phase_Transport_TransmitFrame(&t, payload, 1), KEL_OK);
  uint8_t answer[16] = {};
  uint32_t length = 0;
  // The 9-byte payload (command plus 8 data bytes) written at offset 8 would need 17 bytes of a
  // 16-byte destination, so it is refused and nothing is written.
  EXPECT_EQ(Kel_Zephran1Phase_Transport_ReceiveFrame(&t, answer, sizeof answer, 8, &length), KEL_E_TOO_BIG);
  EXPECT_EQ(answer[8], 0);
  ASSERT_EQ(Kel_Zephran1Phase_Transport_TransmitFrame(&t, payload, 1), KEL_OK);
  // At offset 7 the payload fits exactly: 7 + 9 = 16, with the command at index 7 and the last
  // data byte at index 15.
  EXPECT_EQ(Kel_Zephran1Phase_Transport_ReceiveFrame(&t, answer, sizeof answer, 7, &length), KEL_OK);
  EXPECT_EQ(length, 9u);
  EXPECT_EQ(answer[7], 0x2F);
  EXPECT_EQ(answer[15], 8);
}

TEST_F(SinglePhaseTransport, HostStopEndsTheExchangeWithoutRepeat) {
  answerData({0x01});
  // A stop requested before the exchange ends it after the first request, with no repeat.
  line().requestStop(1);
  EXPECT_EQ(Kel_Zephran1Phase_Application_Read(&client.Application, 0x2F), KEL_STOP_REQUESTED);
  EXPECT_EQ(meter.requests, 1u);
  // Also when the first attempt went unanswered and the stop comes during the repeat: count the reads of
  // one silent attempt first.
  meter.script({Fault::kSilence, Fault::kSilence});
  const uint64_t before = line().reads();
  ASSERT_EQ(Kel_Zephran1Phase_Application_Read(&client.Application, 0x2F), KEL_ZEPHRAN1PHASE_NO_ANSWER);
  // Two silent attempts were made, so half the reads is the count for one attempt.
  const uint32_t perAttempt = static_cast<uint32_t>((line().reads() - before) / 2);
  meter.script({Fault::kSilence, Fault::kSilence});
  meter.requests = 0;
  // The stop is timed to arrive one read into the repeat, after the first attempt has gone
  // unanswered.
  line().requestStop(1, perAttempt + 1);
  EXPECT_EQ(Kel_Zephran1Phase_Application_Read(&client.Application, 0x2F), KEL_STOP_REQUESTED);
  EXPECT_EQ(meter.requests, 2u);
  // Clearing the stop request keeps it from ending later exchanges.
  line().requestStop(0);
}

TEST_F(SinglePhaseTransport, RawCommandIsSentOnceAndCopiedWhole) {
  answerData({0xAA, 0xBB});
  const uint8_t payload[2] = {0x86, 0x01};
  uint8_t answer[8];
  uint32_t length = 0;
  ASSERT_EQ(Kel_Zephran1Phase_Client_SendCommand(&client, payload, 2, answer, sizeof answer, &length), KEL_OK);
  // The answer is copied whole, command byte included, ahead of the data.
  EXPECT_EQ(Bytes(answer, answer + length), (Bytes{0x86, 0xAA, 0xBB}));
  EXPECT_EQ(meter.lastPayload(), (Bytes{0x86, 0x01}));
  // Three answer bytes do not fit in two, so the call is refused and the length is left at zero.
  EXPECT_EQ(Kel_Zephran1Phase_Client_SendCommand(&client, payload, 2, answer, 2, &length), KEL_E_TOO_BIG);
  EXPECT_EQ(length, 0u);
  meter.script({Fault::kSilence});
  meter.requests = 0;
  // SendCommand returns the receive status as it stands and does not repeat the request, unlike
  // Application_Read.
  EXPECT_EQ(Kel_Zephran1Phase_Client_SendCommand(&client, payload, 2, answer, sizeof answer, &length), KEL_E_SILENCE);
  EXPECT_EQ(meter.requests, 1u);
}

}  // namespace
}  // namespace kel::test::single_phase
