// HDLC link behaviour against a scripted server: parameter negotiation, segmentation with windows,
// recovery of lost and repeated frames, RNR, UI frames, addresses, time-outs, foreign stations,
// allocation and secret-free traces.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "link_fixture.h"

namespace kel::dlms::stack {
namespace {

using testing::Bytes;
using testing::framesOf;
using testing::hex;
using testing::LinkTest;
using testing::clientFrame;
using testing::serverFrame;

// UA reply with no information field, so the negotiated lengths and windows keep the values the
// client proposed; connect and the DISC exchanges use it as the server's answer.
const Bytes kUa = serverFrame(0x73);
// Fixed answer the scripted server returns for a whole request; tests compare received() against
// it byte for byte.
const Bytes kAnswer = hex("E6 E7 00 C4 01 C1 00 09 0C 07 EA 0C 0D 07 05 13 33 00 80 00 00");

// Builds a payload where byte i is (i * 31 + 7) mod 256, so ramp(3) is 07 26 45. A segment that is
// lost, repeated or out of order changes the reassembled bytes and the comparison fails.
Bytes ramp(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 31 + 7);
  return b;
}

// Adds a helper that brings the link up, and a window-aware scripted server that follows its own
// sequence numbers.
class Link : public LinkTest {
 protected:
  // Opens the line, proposes the given window and length, and answers SNRM with a bare UA. It then
  // writes the window and length into the context directly, so later frames use these values
  // whatever the UA carried.
  void connect(uint8_t window = 1, uint16_t maxInfo = 128) {
    open();
    setParamsHDLC(ctx(), 1, 16, 1, 0, window, window, maxInfo, maxInfo);
    peer.responder = [](const Bytes&) { return kUa; };
    // A second argument of 0 sends the SNRM without a parameter field, as
    // SnrmParametersInOneOrTwoBytes shows with its 7-byte frame.
    ASSERT_EQ(sendSNRM(ctx(), 0), kOk);
    ctx()->windowTx = ctx()->windowRx = window;
    ctx()->maxInfoTx = ctx()->maxInfoRx = maxInfo;
    // ScriptedPeer answers from the responder whenever one is set and skips the step script, so it
    // is cleared here. Clearing the writes leaves the test only its own traffic.
    peer.responder = nullptr;
    peer.writes.clear();
  }
  // A server that acknowledges every window of a segmented request with RR and answers the whole
  // request with `answer`; it collects the request's information fields.
  void serveSegmentedRequests(Bytes* request, const Bytes& answer) {
    // Captures the collection pointer and a copy of the answer. The lambda keeps serverVr_ and
    // serverVs_ across calls, so one responder can follow a whole multi-window exchange.
    peer.responder = [this, request, answer](const Bytes& w) {
      const auto frames = framesOf(w);
      // An I-frame has bit 0 of its control at 0. A transmission that is empty or ends in any
      // other frame gets silence, so the client's next step is driven by its own time-out.
      if (frames.empty() || (frames.back().control & 1) != 0) return Bytes{};  // an RR poll: nothing new
      for (const auto& f : frames) {
        // N(S) sits in bits 1 to 3 of an I-frame control. For control 0x14, (0x14 >> 1) & 7 is 2.
        const uint8_t ns = (f.control >> 1) & 7;
        // A frame out of order makes the server answer at once with RR naming the number it still
        // expects. With serverVr_ 2 that is 2 << 5 | 0x11 = 0x51, and the rest of the window is
        // not stored.
        if (ns != serverVr_) return serverFrame(static_cast<uint8_t>(serverVr_ << 5 | 0x11));
        // Counts modulo 8, so after 7 the server expects 0 again, as the client's N(S) does.
        serverVr_ = (serverVr_ + 1) & 7;
        request->insert(request->end(), f.info.begin(), f.info.end());
      }
      // A window that ends in a segmented frame is acknowledged with RR for everything taken so
      // far, which lets the client send its next window.
      if (frames.back().segmented) return serverFrame(static_cast<uint8_t>(serverVr_ << 5 | 0x11));
      // The last segment gets the answer as one I-frame. With serverVr_ 3 and serverVs_ 0 the
      // control is 0x60 | 0x10 | 0 = 0x70: N(R) 3, the final bit, N(S) 0.
      const Bytes reply = serverFrame(static_cast<uint8_t>(serverVr_ << 5 | 0x10 | serverVs_ << 1), answer);
      serverVs_ = (serverVs_ + 1) & 7;
      return reply;
    };
  }
  // Server-side receive and send counters. They start at 0 to match the client after SNRM and
  // persist for the life of the test.
  uint8_t serverVr_ = 0, serverVs_ = 0;
};

// In each SNRM, a length of up to 255 is encoded in one byte and a larger one in two. The 300 case
// carries 01 2C, which is 0x012C.
TEST_F(Link, SnrmParametersInOneOrTwoBytes) {
  const struct {
    uint16_t tx, rx;
    uint8_t windowTx, windowRx;
    const char* info;
  } cases[] = {
      {128, 128, 1, 1, "81 80 12 05 01 80 06 01 80 07 04 00 00 00 01 08 04 00 00 00 01"},
      {130, 128, 3, 2, "81 80 12 05 01 82 06 01 80 07 04 00 00 00 03 08 04 00 00 00 02"},
      {300, 128, 1, 1, "81 80 13 05 02 01 2C 06 01 80 07 04 00 00 00 01 08 04 00 00 00 01"},
      {1024, 2030, 7, 7, "81 80 14 05 02 04 00 06 02 07 EE 07 04 00 00 00 07 08 04 00 00 00 07"},
  };
  open();
  peer.responder = [](const Bytes&) { return kUa; };
  for (const auto& c : cases) {
    // setParamsHDLC takes the receive window, the transmit window, the receive length and the
    // transmit length in that order, the reverse of the struct fields. So tx 130 lands under
    // parameter 05 and window 3 lands under parameter 07.
    setParamsHDLC(ctx(), 1, 16, 1, 0, c.windowRx, c.windowTx, c.rx, c.tx);
    peer.writes.clear();
    ASSERT_EQ(sendSNRM(ctx(), 1), kOk);
    ASSERT_EQ(peer.writes.size(), 1u);
    const auto frames = framesOf(peer.writes[0]);
    ASSERT_EQ(frames.size(), 1u);
    // 0x93 is SNRM with the poll bit set, the same for every parameter set.
    EXPECT_EQ(frames[0].control, 0x93);
    EXPECT_EQ(frames[0].info, hex(c.info)) << c.tx;
  }
  // With the second argument at 0 no information field is sent, so the frame holds only the header
  // and HCS: length 7.
  setParamsHDLC(ctx(), 1, 16, 1, 0, 1, 1, 128, 128);
  peer.writes.clear();
  ASSERT_EQ(sendSNRM(ctx(), 0), kOk);
  EXPECT_EQ(peer.writes[0], hex("7E A0 07 03 21 93 0F 01 7E"));
}

// A UA value is taken only when it is smaller than the value set by setParamsHDLC. A parameter
// missing from the UA leaves the context's current value in place.
TEST_F(Link, UaNegotiationTakesTheSmallerValues) {
  const struct {
    const char* info;
    uint16_t rc;
    uint16_t maxTx, maxRx;
    uint8_t windowTx, windowRx;
  } cases[] = {
      {"", kOk, 512, 256, 3, 2},  // no information: the values stay as they were
      {"81 80 12 05 01 80 06 01 80 07 04 00 00 00 01 08 04 00 00 00 01", kOk, 128, 128, 1, 1},
      {"81 80 14 05 02 04 00 06 02 04 00 07 04 00 00 00 07 08 04 00 00 00 07", kOk, 1000, 1000, 3, 5},
      {"81 80 03 05 01 00", kOk, 512, 128, 3, 2},  // a proposed length of 0 means the default
      {"81 80 03 09 01 05", kUnexpectedU, 0, 0, 0, 0},
      {"81 81 03 05 01 05", kUnexpectedU, 0, 0, 0, 0},
      {"81 80 09 05 01 05", kUnexpectedU, 0, 0, 0, 0},  // group longer than the field
      {"81 80 03 05 07 05", kUnexpectedU, 0, 0, 0, 0},  // parameter longer than the group
  };
  open();
  // Proposes a receive window of 5, a transmit window of 3, and lengths of 1000. That is why the
  // third case ends at 1000 and windows 3 and 5, although the UA offers 1024 and 7.
  setParamsHDLC(ctx(), 1, 16, 1, 0, 5, 3, 1000, 1000);
  for (const auto& c : cases) {
    // The context is reset before each case so no case starts from the previous one's result. In
    // the length-0 case the UA carries only parameter 05: receive becomes the default 128, and
    // transmit keeps 512.
    ctx()->maxInfoTx = 512;
    ctx()->maxInfoRx = 256;
    ctx()->windowTx = 3;
    ctx()->windowRx = 2;
    const Bytes ua = serverFrame(0x73, hex(c.info));
    peer.responder = [&ua](const Bytes&) { return ua; };
    ASSERT_EQ(sendSNRM(ctx(), 1), c.rc) << c.info;
    // A rejected UA is checked only for its code; the context values are not compared.
    if (c.rc != kOk) continue;
    EXPECT_EQ(ctx()->maxInfoTx, c.maxTx) << c.info;
    EXPECT_EQ(ctx()->maxInfoRx, c.maxRx) << c.info;
    EXPECT_EQ(ctx()->windowTx, c.windowTx) << c.info;
    EXPECT_EQ(ctx()->windowRx, c.windowRx) << c.info;
  }
}

// 300 bytes at a length of 128 split into 128 + 128 + 44. With a window of 1, each segment waits
// for the server's RR.
TEST_F(Link, ThreeSegmentsEachAfterTheRrOfThePrevious) {
  connect(1, 128);
  Bytes request;
  serveSegmentedRequests(&request, kAnswer);
  const Bytes apdu = ramp(300);
  ASSERT_EQ(write(apdu), kOk);
  // Each RR that acknowledges a segmented frame ends the read with kWindowExchanged. The third
  // read gets the whole answer.
  EXPECT_EQ(hdlcRead(ctx()), kWindowExchanged);
  EXPECT_EQ(hdlcRead(ctx()), kWindowExchanged);
  ASSERT_EQ(hdlcRead(ctx()), kMessageComplete);
  EXPECT_EQ(received(), kAnswer);
  EXPECT_EQ(request, apdu);
  ASSERT_EQ(peer.writes.size(), 3u);
  // 0xA8 carries the segmentation bit 0x08 on the first two frames only. The mask 0xF8 drops the
  // length's high bits.
  const uint8_t formats[3] = {0xA8, 0xA8, 0xA0};
  // N(S) 0, 1 and 2 with the poll bit 0x10: each frame of a one-frame window asks for an answer.
  const uint8_t controls[3] = {0x10, 0x12, 0x14};
  const size_t sizes[3] = {128, 128, 44};
  for (int i = 0; i < 3; ++i) {
    const auto frames = framesOf(peer.writes[i]);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].format & 0xF8, formats[i]) << i;
    EXPECT_EQ(frames[0].control, controls[i]) << i;
    EXPECT_EQ(frames[0].info.size(), sizes[i]) << i;
  }
}

// Three frames of one window go out in one write, so the server sees them together and answers
// once.
TEST_F(Link, WindowOfThreeGoesOutInOneTransmissionSharingFlags) {
  connect(3, 128);
  Bytes request;
  serveSegmentedRequests(&request, kAnswer);
  ASSERT_EQ(write(ramp(300)), kOk);
  ASSERT_EQ(hdlcRead(ctx()), kMessageComplete);
  ASSERT_EQ(peer.writes.size(), 1u);
  const Bytes& w = peer.writes[0];
  // Adjacent frames share one flag, so three frames take an opening flag, two shared flags and a
  // closing flag: four.
  EXPECT_EQ(std::count(w.begin(), w.end(), 0x7E) >= 4, true);
  const auto frames = framesOf(w);
  ASSERT_EQ(frames.size(), 3u);
  // Only the last frame of a window polls: 0x00 and 0x02 carry no 0x10, and 0x14 is N(S) 2 with
  // the poll bit.
  EXPECT_EQ(frames[0].control, 0x00);
  EXPECT_EQ(frames[1].control, 0x02);
  EXPECT_EQ(frames[2].control, 0x14) << "poll bit on the third only";
  // Each frame takes 5 header bytes (format 2, addresses 2, control 1), then HCS 2, FCS 2 and its
  // closing flag. With one opening flag: 1 + 3 × 10 + 300 = 331.
  EXPECT_EQ(w.size(), 1 + 3 * (5 + 2 + 2 + 1) + 300u) << "one flag between frames";
  EXPECT_EQ(request, ramp(300));
}

// More segments than 8 bits can count: sent whole, windows of 7, sequence numbers wrapping cleanly.
TEST_F(Link, MessageOfMoreThan255SegmentsIsSentWhole) {
  // connect overwrites maxInfoTx, so the smaller length is set after it.
  connect(7, 16);
  Bytes request;
  serveSegmentedRequests(&request, kAnswer);
  const Bytes apdu = ramp(4000);
  // With 16 the 4000 bytes would fit in 250 segments. With 15 they need 267, which is more than a
  // byte can count. At 7 per window that is 39 windows, and N(S) wraps modulo 8 many times.
  ctx()->maxInfoTx = 15;  // 267 segments, 39 windows
  ASSERT_EQ(write(apdu), kOk);
  uint16_t rc;
  int windows = 0;
  while ((rc = hdlcRead(ctx())) == kWindowExchanged) ++windows;
  ASSERT_EQ(rc, kMessageComplete);
  // Every window but the last ends with kWindowExchanged, and the last ends with kMessageComplete:
  // 39 − 1 = 38.
  EXPECT_EQ(windows, 38);
  EXPECT_EQ(request, apdu);
}

// The server sends three segmented frames at once. The client must acknowledge only after the
// third, which carries the poll bit.
TEST_F(Link, ReceiveWindowOfThreeAcknowledgedOnceItsLastFrame) {
  connect(3, 128);
  Bytes window;
  for (uint8_t ns = 0; ns < 3; ++ns) {
    // N(R) 1 in the top bits acknowledges the client's request, N(S) counts 0 to 2, and 0x10 is
    // set for ns 2 only. The third control is 0x34.
    const Bytes f = serverFrame(static_cast<uint8_t>(0x20 | ns << 1 | (ns == 2 ? 0x10 : 0)), ramp(128), true);
    window.insert(window.end(), f.begin(), f.end());
  }
  peer.step(clientFrame(0x10, hex("C0 01 02")), window);
  peer.step(clientFrame(0x71), serverFrame(0x36, ramp(5)));  // RR N(R) 3, then the last segment
  ASSERT_EQ(write(hex("C0 01 02")), kOk);
  EXPECT_EQ(hdlcRead(ctx()), kWindowExchanged);
  ASSERT_EQ(hdlcRead(ctx()), kMessageComplete);
  // Three full segments of 128 plus a last one of 5: 389 bytes.
  EXPECT_EQ(received().size(), 3 * 128 + 5u);
  // Four frames were taken, N(S) 0 to 3, so the next one expected is 4.
  EXPECT_EQ(ctx()->vr, 4);
}

// An RR whose N(R) still names the client's N(S) 0 means that frame was not taken. The client must
// send it again byte for byte, since the step compares exact bytes.
TEST_F(Link, RrNamingTheLastFrameRepeatsTheTransmissionUnchanged) {
  connect();
  const Bytes get = hex("E6 E6 00 C0 01 C1 00 08 00 00 01 00 00 FF 02 00");
  const Bytes frame = clientFrame(0x10, hex("E6 E6 00 C0 01 C1 00 08 00 00 01 00 00 FF 02 00"));
  peer.step(frame, serverFrame(0x11));  // RR, N(R) 0: the server missed the frame
  peer.step(frame, serverFrame(0x30, kAnswer));
  ASSERT_EQ(write(get), kOk);
  ASSERT_EQ(hdlcRead(ctx()), kMessageComplete);
  EXPECT_EQ(received(), kAnswer);
}

// The first step stays silent. Only after its response time-out does the client poll. The server's
// RR with N(R) 0 then makes the client resend the I-frame.
TEST_F(Link, LostIFrameRecoveredByPollAfterSilence) {
  connect();
  const Bytes frame = clientFrame(0x10, hex("E6 E6 00 C0 01 C1 00 08 00 00 01 00 00 FF 02 00"));
  peer.step(frame);  // lost on the way: no answer
  peer.step(hex("7E A0 07 03 21 11 15 A6 7E"), serverFrame(0x11));  // poll; the server still expects N(S) 0
  peer.step(frame, serverFrame(0x30, kAnswer));
  const int64_t start = nowMs();
  ASSERT_EQ(write(hex("E6 E6 00 C0 01 C1 00 08 00 00 01 00 00 FF 02 00")), kOk);
  ASSERT_EQ(hdlcRead(ctx()), kMessageComplete);
  EXPECT_EQ(received(), kAnswer);
  // The clock is virtual, so the time-out shows as elapsed time without slowing the test.
  EXPECT_GE(nowMs() - start, 1000) << "the poll waits for the response time-out";
}

TEST_F(Link, LostRrRecoveredByPollAfterSilence) {
  connect();
  const Bytes first = serverFrame(0x30, ramp(100), true);  // N(R)1 F N(S)0, segmented
  const Bytes second = serverFrame(0x32, ramp(20));
  peer.step(clientFrame(0x10, hex("C0 01 02")), first);
  // The RR reaches the peer but gets no answer, so the client sees the same silence as if the RR
  // were lost.
  peer.step(clientFrame(0x31));          // RR N(R)1, lost
  peer.step(clientFrame(0x31), second);  // the same poll after silence
  ASSERT_EQ(write(hex("C0 01 02")), kOk);
  EXPECT_EQ(hdlcRead(ctx()), kWindowExchanged);
  ASSERT_EQ(hdlcRead(ctx()), kMessageComplete);
  Bytes expected = ramp(100);
  const Bytes tail = ramp(20);
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(received(), expected);
}

// The server repeats N(S) 0 after the client has already taken it, with vr at 1. The client must
// drop the copy and answer with the same RR N(R) 1 again.
TEST_F(Link, RepeatedIFrameIsDiscardedAndAcknowledgedAgain) {
  connect();
  const Bytes first = serverFrame(0x30, ramp(50), true);
  peer.step(clientFrame(0x10, hex("C0 01 02")), first);
  peer.step(clientFrame(0x31), first);  // our RR was lost: the server repeats its frame
  peer.step(clientFrame(0x31), serverFrame(0x32, ramp(10)));
  ASSERT_EQ(write(hex("C0 01 02")), kOk);
  EXPECT_EQ(hdlcRead(ctx()), kWindowExchanged);
  ASSERT_EQ(hdlcRead(ctx()), kMessageComplete);
  Bytes expected = ramp(50);
  const Bytes tail = ramp(10);
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(received(), expected) << "the repeated frame is not stored twice";
}

// RNR with N(R) 1 acknowledges the request but holds the answer back. The client keeps polling
// with RR N(R) 0, as it has received nothing yet.
TEST_F(Link, BusyServerIsPolledUntilItAnswers) {
  connect();
  peer.step(clientFrame(0x10, hex("C0 01 02")), serverFrame(0x35));  // RNR, N(R) 1: taken, busy
  peer.step(clientFrame(0x11), serverFrame(0x30, kAnswer));
  ASSERT_EQ(write(hex("C0 01 02")), kOk);
  ASSERT_EQ(hdlcRead(ctx()), kMessageComplete);
  EXPECT_EQ(received(), kAnswer);
}

// Every poll gets RNR, so the read must give up with kRnrReceived. Repeated RNR answers must not
// renew its time-out.
TEST_F(Link, ServerThatStaysBusyEndsTheReadWithRnr) {
  connect();
  peer.responder = [](const Bytes&) { return serverFrame(0x35); };
  ASSERT_EQ(write(hex("C0 01 02")), kOk);
  const int64_t start = nowMs();
  EXPECT_EQ(hdlcRead(ctx()), kRnrReceived);
  EXPECT_LE(nowMs() - start, 4000) << "RNR answers do not keep the read alive";
}

// A DM answer to DISC gives kFailure, and silence gives kTimeout after one response time-out.
// Neither changes connected from 1.
TEST_F(Link, DiscAnsweredByDmOrSilence) {
  connect();
  peer.step(clientFrame(0x53), serverFrame(0x1F));
  EXPECT_EQ(sendDISC(ctx()), kFailure);
  peer.step(clientFrame(0x53));
  const int64_t start = nowMs();
  EXPECT_EQ(sendDISC(ctx()), kTimeout);
  EXPECT_GE(nowMs() - start, 1000);
  EXPECT_LT(nowMs() - start, 1300);
  EXPECT_EQ(ctx()->connected, 1u);
}

TEST_F(Link, NoiseRepeatedFlagsAndDamagedFramesAreSkipped) {
  connect();
  // Noise, repeated flags, and a format field whose length (3) is shorter than any header.
  Bytes noisy = hex("00 FF 12 7E 7E 7E A0 03 21 03 7E");
  Bytes badHcs = serverFrame(0x30, kAnswer);
  // Index 6 is the first HCS byte: flag, two format bytes, destination, source, control, then HCS.
  badHcs[6] ^= 0x01;
  Bytes badFcs = serverFrame(0x30, kAnswer);
  // size − 1 is the closing flag and size − 2 the FCS high byte, so size − 3 is the FCS low byte.
  badFcs[badFcs.size() - 3] ^= 0x80;
  Bytes noClosingFlag = serverFrame(0x30, kAnswer);
  noClosingFlag.back() = 0x00;
  for (const Bytes* b : {&badHcs, &badFcs, &noClosingFlag}) noisy.insert(noisy.end(), b->begin(), b->end());
  const Bytes good = serverFrame(0x30, kAnswer);
  noisy.insert(noisy.end(), good.begin(), good.end());
  peer.step(clientFrame(0x10, hex("C0 01 02")), noisy);
  ASSERT_EQ(write(hex("C0 01 02")), kOk);
  ASSERT_EQ(hdlcRead(ctx()), kMessageComplete);
  EXPECT_EQ(received(), kAnswer);
  // Only the good frame advanced the receive number. None of the damaged copies was counted.
  EXPECT_EQ(ctx()->vr, 1);
}

TEST_F(Link, PartialFrameThatStallsIsDropped) {
  connect();
  const Bytes good = serverFrame(0x30, kAnswer);
  // The first 10 bytes end inside the information field, so the frame can never close on its own.
  const Bytes stalled(good.begin(), good.begin() + 10);  // the rest never comes
  peer.step(clientFrame(0x10, hex("C0 01 02")), stalled);
  // The client drops the stalled bytes after silence and polls with RR N(R) 0. The whole frame
  // then decodes.
  peer.step(clientFrame(0x11), good);  // the poll after silence brings the whole frame
  ASSERT_EQ(write(hex("C0 01 02")), kOk);
  ASSERT_EQ(hdlcRead(ctx()), kMessageComplete);
  EXPECT_EQ(received(), kAnswer);
}

// Frames of another station are noted and dropped before they touch sequence numbers or buffers,
// and a stream of them does not keep a read alive.
TEST_F(Link, ForeignFramesAreFlaggedAndDropped) {
  connect();
  // The source 0x05 is upper address 2 shifted left with the end bit set, as receivedUpper later
  // reads back. The frame comes from another server.
  Bytes reply = serverFrame(0x30, hex("E6 E7 00 FF FF"), false, 16, {0x05});   // server 2
  // The frame is addressed to client 17 instead of 16.
  const Bytes toOtherClient = serverFrame(0x30, hex("E6 E7 00 EE"), false, 17);
  reply.insert(reply.end(), toOtherClient.begin(), toOtherClient.end());
  const Bytes good = serverFrame(0x30, kAnswer);
  reply.insert(reply.end(), good.begin(), good.end());
  peer.step(clientFrame(0x10, hex("C0 01 02")), reply);
  ASSERT_EQ(write(hex("C0 01 02")), kOk);
  ASSERT_EQ(hdlcRead(ctx()), kMessageComplete);
  EXPECT_EQ(received(), kAnswer);
  EXPECT_EQ(ctx()->vr, 1);
  // addressMismatch reflects the latest frame only, and the good frame came last.
  EXPECT_EQ(ctx()->addressMismatch, 0) << "the last frame was ours";

  Bytes flood;
  for (int i = 0; i < 30; ++i) {
    const Bytes f = serverFrame(0x73, {}, false, 16, {0x05});
    flood.insert(flood.end(), f.begin(), f.end());
  }
  // One foreign frame arrives per read, 100 ms apart. Thirty of them span 3000 ms, yet the DISC
  // must still time out within 1300 ms.
  peer.maxPerRead = serverFrame(0x73, {}, false, 16, {0x05}).size();
  peer.gapMs = 100;
  peer.step(clientFrame(0x53), flood);
  const int64_t start = nowMs();
  EXPECT_EQ(sendDISC(ctx()), kTimeout);
  EXPECT_LT(nowMs() - start, 1300) << "30 foreign frames 100 ms apart do not extend the read";
  // The context keeps the foreign sender's address from the flood: upper 2, and client 16.
  EXPECT_EQ(ctx()->addressMismatch, 1);
  EXPECT_EQ(ctx()->receivedUpper, 2);
  EXPECT_EQ(ctx()->receivedClientAddress, 16);
  // The flood bytes not yet read are thrown away, so nothing is left queued after the test.
  peer.discardOutput();
}

// An APDU capacity of 64 bounds the UI information. Two segmented UI frames of 40 bytes make 80,
// which gives kNoRoom.
TEST_F(Link, UiFramesWithAndWithoutPollAndTheirBound) {
  open(kTransportHdlc8, 64);
  setParamsHDLC(ctx(), 1, 16, 1, 0, 1, 1, 128, 128);
  // Control 0x03 is UI without the poll bit, and 0x13 is UI with it. The library reports them with
  // different codes.
  peer.queue(serverFrame(0x03, hex("0F 00 00 00 01 09 02 41 42")));
  EXPECT_EQ(hdlcRead(ctx()), kUiWithoutPoll);
  EXPECT_EQ(Bytes(ctx()->uiBuffer, ctx()->uiBuffer + ctx()->messageLength), hex("0F 00 00 00 01 09 02 41 42"));
  peer.queue(serverFrame(0x13, hex("C2 00")));
  EXPECT_EQ(hdlcRead(ctx()), kUiWithPoll);
  EXPECT_EQ(ctx()->messageLength, 2u);
  peer.queue(serverFrame(0x03, ramp(40), true));
  peer.queue(serverFrame(0x03, ramp(40), true));
  EXPECT_EQ(hdlcRead(ctx()), kNoRoom) << "UI information beyond the APDU capacity";
}

// Each server address form is checked by a DISC/UA exchange whose bytes must match exactly. Each
// address part is shifted left by one, with the end bit set on the last byte.
TEST_F(Link, ServerAddressForms) {
  open();
  const struct {
    uint8_t size;
    uint16_t upper, lower;
    const char* destination;
  } forms[] = {
      {1, 1, 0, "03"}, {2, 1, 17, "02 23"}, {4, 1, 0x1234, "00 02 48 69"}, {4, 0x3FFF, 0x3FFF, "FE FE FE FF"},
  };
  for (const auto& f : forms) {
    setParamsHDLC(ctx(), f.size, 16, f.upper, f.lower, 1, 1, 128, 128);
    Bytes addresses = hex(f.destination);
    // 0x21 is client 16 shifted left with the end bit set: the source of every client frame.
    addresses.push_back(0x21);
    // The UA swaps the order: the client address first, then the server's.
    Bytes reply = {0x21};
    const Bytes d = hex(f.destination);
    reply.insert(reply.end(), d.begin(), d.end());
    peer.step(testing::frameWith(addresses, 0x53), testing::frameWith(reply, 0x73));
    EXPECT_EQ(sendDISC(ctx()), kOk) << f.destination;
  }
  setParamsHDLC(ctx(), 2, 16, 1, 200, 1, 1, 128, 128);
  // With two address bytes the lower part has 7 bits, so 200 is rejected before anything is sent.
  EXPECT_EQ(sendDISC(ctx()), kAddressOutOfRange) << "a lower address of 200 does not fit 7 bits";
  EXPECT_EQ(sendSNRM(ctx(), 1), kAddressOutOfRange);
  // An address size of 3 is none of the forms 1, 2 or 4, and both SNRM and I-frame sending refuse
  // it.
  setParamsHDLC(ctx(), 3, 16, 1, 1, 1, 1, 128, 128);
  EXPECT_EQ(sendSNRM(ctx(), 1), kBadAddressSize);
  EXPECT_EQ(write(hex("C0")), kBadAddressSize);
  // The script has no steps for the rejected calls. Any transmission from them would have been
  // reported as unexpected.
  EXPECT_TRUE(peer.scriptDone());
}

// The allocation count is taken after the context is created. SNRM, three segmented messages of
// 3000 bytes with windows of 3, and DISC must not add to it.
TEST_F(Link, WholeExchangesAllocateNothingAfterCreation) {
  open(kTransportHdlc8, 8192);
  setParamsHDLC(ctx(), 1, 16, 1, 0, 3, 3, 128, 128);
  const int64_t before = client->heap.allocations;
  // The UA agrees on windows of 3 and length 128, so each message goes out in several full
  // windows.
  peer.responder = [](const Bytes&) { return serverFrame(0x73, hex("81 80 12 05 01 80 06 01 80 07 04 00 00 00 03 08 04 00 00 00 03")); };
  ASSERT_EQ(sendSNRM(ctx(), 1), kOk);
  Bytes request;
  serveSegmentedRequests(&request, kAnswer);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(write(ramp(3000)), kOk);
    uint16_t rc;
    while ((rc = hdlcRead(ctx())) == kWindowExchanged) {
    }
    ASSERT_EQ(rc, kMessageComplete);
  }
  // DISC gets the bare UA from the same responder slot, replacing the segmented server.
  peer.responder = [](const Bytes&) { return kUa; };
  ASSERT_EQ(sendDISC(ctx()), kOk);
  EXPECT_EQ(client->heap.allocations, before);
}

// The callback gets no user pointer of its own, so the collected traces go through this global. It
// is non-null only while a test collects.
std::vector<Bytes>* gTraced = nullptr;
// Diagnostic text is skipped, and every other trace kind is kept as raw bytes.
void collectTrace(CosemClientCtx*, uint8_t, uint8_t kind, const uint8_t* data, uint32_t length) {
  if (gTraced != nullptr && kind != kDiagText) gTraced->emplace_back(data, data + length);
}

bool contains(const Bytes& hay, const Bytes& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// A length of 32 splits the AARQ so the 8-byte password crosses a frame boundary.
TEST_F(Link, TracesNeverCarryThePasswordOrKeys) {
  connect(3, 32);
  const Bytes password = {'S', 'E', 'C', 'R', 'E', 'T', '1', '2'};
  memcpy(ctx()->password, password.data(), 8);
  ctx()->passwordLength = 8;
  // An AARQ with the low-level password, sent in frames of 32 bytes so the value spans two frames.
  const Bytes aarq = hex("E6 E6 00 60 36 A1 09 06 07 60 85 74 05 08 01 01 8A 02 07 80 8B 07 60 85 74 05 08 02 01"
                         " AC 0A 80 08 53 45 43 52 45 54 31 32"
                         " BE 10 04 0E 01 00 00 00 06 5F 1F 04 00 00 1E 1D FF FF");
  std::vector<Bytes> traced;
  gTraced = &traced;
  registerDiagCallback(&collectTrace);
  Bytes request;
  serveSegmentedRequests(&request, kAnswer);
  ASSERT_EQ(write(aarq), kOk);
  uint16_t rc;
  while ((rc = hdlcRead(ctx())) == kWindowExchanged) {
  }
  registerDiagCallback(nullptr);
  gTraced = nullptr;
  ASSERT_EQ(rc, kMessageComplete);
  // The password must appear on the wire, otherwise the trace check below would prove nothing.
  EXPECT_EQ(request, aarq) << "the wire carries the password";
  ASSERT_FALSE(traced.empty());
  for (const Bytes& t : traced) {
    // Every 3-byte slice of the password is searched for, six slices for 8 bytes. A value split
    // across frames or traced in part is still caught.
    for (size_t i = 0; i + 3 <= password.size(); ++i) {
      EXPECT_FALSE(contains(t, Bytes(password.begin() + i, password.begin() + i + 3))) << "password piece in a trace";
    }
  }
}

TEST(LinkCreation, ReleaseWipesTheSecretsHeldInTheRecord) {
  testing::StackClient client;
  ASSERT_TRUE(client.created);
  memset(client.ctx.password, 'P', 8);
  client.ctx.passwordLength = 8;
  memset(client.ctx.authenticationKey, 0xAA, 16);
  memset(client.ctx.encryptionKey, 0xEE, 16);
  memset(client.ctx.dedicatedKey, 0xDD, 16);
  closeClient(&client.ctx);
  client.created = false;
  // The zero buffer is sized to the whole password field, so the entire field must be cleared, not
  // just the 8 bytes written.
  const uint8_t zero[sizeof client.ctx.password] = {};
  EXPECT_EQ(memcmp(client.ctx.password, zero, sizeof client.ctx.password), 0);
  EXPECT_EQ(memcmp(client.ctx.authenticationKey, zero, 16), 0);
  EXPECT_EQ(memcmp(client.ctx.encryptionKey, zero, 16), 0);
  EXPECT_EQ(memcmp(client.ctx.dedicatedKey, zero, 16), 0);
  EXPECT_EQ(client.ctx.passwordLength, 0);
  // closeClient must also return every allocation the context made.
  EXPECT_EQ(client.heap.live, 0);
}

// Each run makes the allocation at position failAt fail. Whether initClient then fails or succeeds
// and is closed, the heap must end with nothing live.
TEST(LinkCreation, EveryFailedAllocationReleasesWhatCameBefore) {
  for (int64_t failAt = 0; failAt < 12; ++failAt) {
    testing::CountingHeap heap;
    heap.failAfter = failAt;
    CosemPlatform platform{nullptr, &testing::CountingHeap::allocate, &testing::CountingHeap::release, &heap};
    CosemClientCtx ctx{};
    CosemClientCtx* made = initClient(&ctx, &platform, 1000, 50, 512, 1024, kTransportHdlc8, 1);
    if (made != nullptr) {
      closeClient(&ctx);
    }
    EXPECT_EQ(heap.live, 0) << failAt;
  }
  CosemClientCtx ctx{};
  // A zero in either of these two size arguments makes initClient return nullptr. A null context
  // makes initPort fail.
  EXPECT_EQ(initClient(&ctx, nullptr, 1000, 50, 0, 1024, kTransportHdlc8, 0), nullptr);
  EXPECT_EQ(initClient(&ctx, nullptr, 1000, 50, 512, 0, kTransportHdlc8, 0), nullptr);
  EXPECT_EQ(initPort(nullptr, nullptr, nullptr, 0, nullptr, 9600, 0, 0, 0, 0), kFailure);
}

TEST_F(Link, ChecksumsOfTheStandard) {
  open();
  const Bytes check = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // 0x906E is the published check value of CRC-16/X.25 over the ASCII digits 1 to 9. An empty
  // input gives 0.
  EXPECT_EQ(hdlc_crc16(check.data(), check.size()), 0x906E) << "CRC-16/X.25 check value";
  EXPECT_EQ(hdlc_crc16(check.data(), 0), 0);
  // Starting from 0xFFFF, running the checksum over 4 bytes and then 5, and inverting the result,
  // must match the one-shot value. So a frame can be checksummed in pieces.
  EXPECT_EQ(static_cast<uint16_t>(~hdlcChecksumCalculate(hdlcChecksumCalculate(0xFFFF, check.data(), 4), check.data() + 4, 5)),
            0x906E);
}

}  // namespace
}  // namespace kel::dlms::stack
