// The simulator's HDLC and wrapper links: addressing, negotiation, segmentation both ways with
// windows, lost and repeated frames, busy answers and the wrapper header.
#include "dlms_test_support.h"

namespace kel::sim::test {
namespace {

using dlms::obis;

// Drives the DLMS server simulator over HDLC through TestLink frames and checks answers byte by
// byte. It covers which address forms the server answers, how SNRM negotiation settles
// information-field sizes and windows, and how DISC is answered in each state. Long requests and
// responses are segmented across windows. Fault switches make the server busy, corrupt, silent,
// split or drop its output, and the tests check recovery through RR and repeated frames. Idle
// timeouts, several servers on one line and the wrapper transport, with its 8-byte header split
// over reads or sent as datagrams, close the file.
class DlmsLink : public DlmsFixture {};

TEST_F(DlmsLink, AnswersItsAddressFormsAndIgnoresOthers) {
  struct Case {
    int size;
    uint16_t upper;
    int16_t lower;
    bool answered;
    Bytes source;
  } cases[] = {
      {1, 1, -1, true, {0x03}},
      {2, 1, 17, true, {0x02, 0x23}},
      {2, 1, 18, false, {}},
      {2, 2, 17, false, {}},
      {4, 1, 17, true, {0x00, 0x02, 0x00, 0x23}},
  };
  // Each case starts a fresh server from defaultServer(), which answers at upper 1, lower 17. The
  // UA's source repeats the server address in the form the client used. For example, lower 17 in
  // two bytes is 02 23, since each value is shifted left and the last byte has its low bit set.
  for (const Case& c : cases) {
    start(dlms::defaultServer());
    TestLink link(*this, 16, c.upper, c.lower, c.size);
    HdlcFrame ua = link.connect();
    // connect() returns a default frame when nothing came back, so its control differs from 0x73
    // in the unanswered cases.
    EXPECT_EQ(ua.control == 0x73, c.answered) << c.size << " " << c.upper << " " << c.lower;
    if (c.answered) EXPECT_EQ(ua.source, c.source);
  }
  // A lower address above 127 needs the 4-byte form.
  dlms::ServerState state = dlms::defaultServer();
  // In the 4-byte form, 300 is sent as 7-bit parts: (300 >> 7) << 1, then the low seven bits
  // shifted left with the end bit.
  state.lowerAddress = 300;
  start(std::move(state));
  TestLink far(*this, 16, 1, 300, 4);
  EXPECT_EQ(far.connect().control, 0x73);
  // 0x61 is the first byte of the AARE, the tag the aare helpers check for.
  EXPECT_EQ(far.exchange(aarq())[0], 0x61);
}

TEST_F(DlmsLink, NegotiationTakesTheSmallerValues) {
  TestLink link(*this);
  // The client offers to send 1024 and receive 300, with windows 3 and 7. The server's transmit
  // side takes the client's receive values, so the UA carries 05 02 01 2C (300) and 06 02 04 00
  // (1024), and the window fields are 7 and 3.
  HdlcFrame ua = link.connect(1024, 300, 3, 7);
  ASSERT_EQ(ua.control, 0x73);
  EXPECT_EQ(toHex(ua.info), "81 80 14 05 02 01 2C 06 02 04 00 07 04 00 00 00 07 08 04 00 00 00 03");
  EXPECT_EQ(server->negotiatedInfoTransmit(), 300);
  EXPECT_EQ(server->negotiatedInfoReceive(), 1024);
  EXPECT_EQ(server->negotiatedWindowTransmit(), 7);
  EXPECT_EQ(server->negotiatedWindowReceive(), 3);
  // Without a parameter field the defaults of the standard apply (128 bytes, window 1).
  ua = link.connect(0, 0, 0, 0, false);
  // 0x80 in fields 05 and 06 is the 128-byte default, and each window field is 1.
  EXPECT_EQ(toHex(ua.info), "81 80 12 05 01 80 06 01 80 07 04 00 00 00 01 08 04 00 00 00 01");
  // 2048 bytes would not fit the frame's 11-bit length field: 2035 at most.
  ua = link.connect(2048, 2048, 1, 1);
  // An 11-bit length holds at most 2047; the server caps both directions 12 bytes below that.
  EXPECT_EQ(server->negotiatedInfoTransmit(), 2035);
  EXPECT_EQ(server->negotiatedInfoReceive(), 2035);
}

TEST_F(DlmsLink, DiscAndCommandsOutsideTheConnection) {
  TestLink link(*this);
  EXPECT_EQ(link.disconnect().control, 0x1F) << "DM while disconnected";
  // An I-frame before any SNRM is also answered with DM.
  EXPECT_EQ(parseFrames(send(link.frame(0x10, {0xE6, 0xE6, 0x00, 0x62, 0x00})))[0].control, 0x1F);
  link.connect();
  HdlcFrame ua = link.disconnect();
  EXPECT_EQ(ua.control, 0x73);
  // The link is already disconnected here, which would give DM, but kAlwaysUa forces UA. With
  // uaParametersOnDisc off, that UA has no information field.
  server->state().uaParametersOnDisc = false;
  server->state().discAnswer = dlms::DiscAnswer::kAlwaysUa;
  ua = link.disconnect();
  EXPECT_EQ(ua.control, 0x73);
  EXPECT_TRUE(ua.info.empty());
  // kAlwaysDm answers DM even though the link was just connected.
  server->state().discAnswer = dlms::DiscAnswer::kAlwaysDm;
  link.connect();
  EXPECT_EQ(link.disconnect().control, 0x1F);
}

// A large request and a large response, segmented both ways, for windows 1 and 3 and
// information fields of 128 and 1024 bytes: a GET with a list of 150 clock reads (1.5 KB out,
// 2 KB back).
TEST_F(DlmsLink, SegmentationBothWaysWithWindows) {
  for (uint16_t info : {128, 1024}) {
    for (uint8_t window : {1, 3}) {
      start(dlms::defaultServer());
      TestLink link(*this);
      ASSERT_EQ(link.connect(info, info, window, window).control, 0x73);
      EXPECT_EQ(link.maxInfoTx, info);
      EXPECT_EQ(link.windowTx, window);
      ASSERT_EQ(aareResult(link.exchange(aarq())), 0);
      const size_t count = 150;
      // This is a GET with list. The count 150 is above 127, so it follows 0x81. Each item is a
      // single GET request without its first three bytes (C0 01 and the invoke byte), 10 bytes
      // each, so the request is 1505 bytes.
      Bytes request = {0xC0, 0x03, 0xC1, 0x81, static_cast<uint8_t>(count)};
      for (size_t i = 0; i < count; ++i) {
        Bytes d = getRequest(8, obis(0, 0, 1, 0, 0, 255), 2);
        request.insert(request.end(), d.begin() + 3, d.end());
      }
      Bytes response = link.exchange(request);
      // Each result is 15 bytes, so 150 of them after the 5-byte header give 2255 bytes.
      ASSERT_EQ(response.size(), 5 + count * 15) << "info " << info << " window " << int(window);
      EXPECT_EQ(toHex(Bytes(response.begin(), response.begin() + 7)), "C4 03 C1 81 96 00 09");
      // Only the AARQ and the GET count; the RR polls that fetch further windows do not.
      EXPECT_EQ(server->requestCount(), 2u);
      // The 3-byte LLC header travels with the response, so 2258 bytes need 18 frames at 128 bytes
      // each and 3 frames at 1024, which the rounding-up division gives.
      EXPECT_EQ(link.lastFrames().size(), (response.size() + 3 + info - 1) / info);
    }
  }
}

TEST_F(DlmsLink, RepeatedRequestGetsTheLastAnswerAgain) {
  TestLink link(*this);
  link.connect();
  Bytes request = concat({0xE6, 0xE6, 0x00}, aarq());
  // Control 0x10 is N(S)=0, N(R)=0 with the poll bit; the same frame bytes are sent twice.
  Bytes first = send(link.frame(0x10, request));
  // The answer was lost: the client sends the same frame (same N(S)) again.
  Bytes again = send(link.frame(0x10, request));
  // The server replays its stored answer byte for byte rather than handling the AARQ again.
  EXPECT_EQ(toHex(again), toHex(first));
  EXPECT_EQ(server->totalRequests(), 1u) << "the repeat is not processed twice";
}

TEST_F(DlmsLink, LostSegmentsAreSentAgainFromTheRrsNumber) {
  TestLink link(*this);
  link.connect(128, 128, 3, 3);
  ASSERT_EQ(aareResult(link.exchange(aarq())), 0);
  // The object list goes out in windows of 3; the second frame of the first window is lost.
  server->faults().dropOutputAfter = 2;
  // The frame is built by hand because exchange() would fail on the missing frame, and V(S) is
  // then stepped by hand to keep the link's count in line.
  Bytes stream = send(link.frame(static_cast<uint8_t>((link.vr << 5) | (link.vs << 1) | 0x10),
                                 concat({0xE6, 0xE6, 0x00}, getRequest(15, obis(0, 0, 40, 0, 0, 255), 2))));
  link.vs = (link.vs + 1) & 7;
  auto frames = parseFrames(stream);
  ASSERT_EQ(frames.size(), 2u);
  // N(S) sits in bits 1 to 3 of an I-frame's control byte.
  uint8_t first = (frames[0].control >> 1) & 7;
  // RR naming the lost frame: the server goes back to it.
  uint8_t missing = (first + 1) & 7;
  // 0x11 is RR with the poll bit, with N(R) in bits 5 to 7. Naming the missing frame makes the
  // server resend from that frame on.
  auto resent = parseFrames(send(link.frame(static_cast<uint8_t>((missing << 5) | 0x11))));
  ASSERT_EQ(resent.size(), 2u);
  EXPECT_EQ((resent[0].control >> 1) & 7, missing);
  // The last resent frame carries the final bit 0x10.
  EXPECT_EQ(resent[1].control & 0x10, 0x10);
  // An RR lost on the way (the client polls again with the same N(R)): the same frames again.
  auto again = parseFrames(send(link.frame(static_cast<uint8_t>((missing << 5) | 0x11))));
  ASSERT_EQ(again.size(), 2u);
  // Replaying the same RR must yield identical information fields.
  EXPECT_EQ(again[0].info, resent[0].info);
}

TEST_F(DlmsLink, OutOfSequenceRequestSegmentIsAskedForAgain) {
  TestLink link(*this);
  link.connect(128, 128, 3, 3);
  Bytes message = concat({0xE6, 0xE6, 0x00}, aarq());
  // The 10-byte split gives two segments, and the first must be sent with N(S)=0 and the
  // segmentation bit.
  Bytes a(message.begin(), message.begin() + 10), b(message.begin() + 10, message.end());
  // Frame N(S)=0 is lost; N(S)=1 with the poll bit arrives: RR(0) asks for a resend.
  auto rr = parseFrames(send(link.frame(0x12 | 0x10, b)));
  ASSERT_EQ(rr.size(), 1u);
  EXPECT_EQ(rr[0].control, 0x11);
  // Both segments then go out in one transmission, the first marked segmented.
  Bytes both = concat(link.frame(0x00, a, true), link.frame(0x12, b));
  auto answer = parseFrames(send(both));
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0].control, 0x50 | 0x00 | 0x00);  // N(R)=2, N(S)=0, final
  // info[3] skips the 3-byte LLC header to reach the AARE tag 0x61.
  EXPECT_EQ(answer[0].info[3], 0x61);
}

TEST_F(DlmsLink, FaultsBusyCorruptSilenceAndDroppedLink) {
  TestLink link(*this);
  link.connect();
  server->faults().busy = 2;
  Bytes request = link.frame(0x10, concat({0xE6, 0xE6, 0x00}, aarq()));
  EXPECT_EQ(parseFrames(send(request))[0].control, 0x15) << "RNR, V(R) unchanged";
  EXPECT_EQ(parseFrames(send(link.frame(0x11)))[0].control, 0x15);
  // The same frame sent again gets the I-frame 0x30: N(R)=1 for the accepted request, N(S)=0 and
  // the final bit.
  EXPECT_EQ(parseFrames(send(request))[0].control, 0x30) << "taken once the busy polls are over";

  // Control 0x31 is RR with N(R)=1 and poll. The corrupted answer still parses but is marked
  // invalid.
  server->faults().corruptFcs = 1;
  Bytes rr = send(link.frame(0x31));
  EXPECT_FALSE(parseFrames(rr)[0].valid);
  server->faults().silence = 1;
  EXPECT_TRUE(send(link.frame(0x31)).empty());
  server->faults().split = 1;
  // Output goes out in pieces of splitBytes with splitGapMs between them. At now + 2 only the
  // first 4 bytes are released, and the rest waits for the 30 ms gap.
  server->faults().splitBytes = 4;
  server->faults().splitGapMs = 30;
  server->onReceive(link.frame(0x31).data(), link.frame(0x31).size(), now);
  uint8_t buffer[64];
  EXPECT_EQ(server->takeOutput(buffer, sizeof(buffer), now + 2), 4u);
  EXPECT_EQ(server->takeOutput(buffer, sizeof(buffer), now + 2), 0u);
  collect();
  server->faults().dropLink = 1;
  EXPECT_EQ(parseFrames(send(link.frame(0x31)))[0].control, 0x1F) << "a forgotten link answers DM";
  // Dropping the link also resets client 16's association.
  EXPECT_EQ(server->association(16)->status, dlms::Association::kNone);
}

TEST_F(DlmsLink, BadChecksumsAndGarbageAreIgnored) {
  TestLink link(*this);
  Bytes snrm = link.frame(0x93);
  Bytes bad = snrm;
  bad[bad.size() - 2] ^= 1;  // HCS of a frame without information
  EXPECT_TRUE(send(bad).empty());
  // A rejected frame is counted and gets no answer.
  EXPECT_EQ(server->framesRejected(), 1u);
  // Stray bytes and repeated flags before a good SNRM must not stop the server from finding the
  // frame.
  EXPECT_EQ(parseFrames(send(concat({0x00, 0x7E, 0x7E, 0xFF, 0x7E}, snrm)))[0].control, 0x73);
}

TEST_F(DlmsLink, IdleLinkAndAssociationsAreDropped) {
  server->state().inactivityMs = 5000;
  TestLink link(*this);
  link.connect();
  ASSERT_EQ(aareResult(link.exchange(aarq())), 0);
  // 6000 ms passes the 5000 ms inactivity limit, so the next RR finds the link gone and gets DM.
  now += 6000;
  EXPECT_EQ(parseFrames(send(link.frame(static_cast<uint8_t>((link.vr << 5) | 0x11))))[0].control, 0x1F);
  EXPECT_FALSE(server->linkConnected());
  EXPECT_EQ(server->association(16)->status, dlms::Association::kNone);
}

TEST_F(DlmsLink, SeveralServersOnOneLine) {
  dlms::ServerState a = dlms::defaultServer(), b = dlms::defaultServer();
  a.lowerAddress = 17;
  b.lowerAddress = 90;
  b.discAnswer = dlms::DiscAnswer::kAlwaysDm;
  dlms::ServerSim first(std::move(a)), second(std::move(b));
  dlms::SharedLine line;
  line.add(first);
  line.add(second);
  // ask sends a DISC (0x53) to one lower address and gathers whatever the shared line emits,
  // moving the clock to each due time.
  auto ask = [&](uint16_t lower) {
    TestLink probe(*this, 16, 1, static_cast<int16_t>(lower), 2);
    Bytes disc = probe.frame(0x53);
    line.onReceive(disc.data(), disc.size(), now);
    Bytes out;
    for (int64_t due = line.nextOutputAtMs(); due >= 0; due = line.nextOutputAtMs()) {
      uint8_t buffer[256];
      size_t n = line.takeOutput(buffer, sizeof(buffer), std::max(now, due));
      out.insert(out.end(), buffer, buffer + n);
    }
    return parseFrames(out);
  };
  // Neither server has lower address 16, so nobody answers.
  EXPECT_TRUE(ask(16).empty());
  ASSERT_EQ(ask(17).size(), 1u);
  // Server 17 is not connected, so it answers DISC with DM.
  EXPECT_EQ(ask(17)[0].control, 0x1F);
  // Server 90 answers from its address in two bytes: 02, then (90 << 1) | 1 = 0xB5.
  EXPECT_EQ(ask(90)[0].source, (Bytes{0x02, 0xB5}));
}

// Every test here starts a default server switched to the wrapper transport.
class DlmsWrapper : public DlmsFixture {
 protected:
  void SetUp() override {
    dlms::ServerState state = dlms::defaultServer();
    state.transport = dlms::Transport::kWrapper;
    start(std::move(state));
  }
  // Builds the 8-byte header of version, source, destination and payload length, each 16 bits
  // big-endian, and adds the APDU.
  static Bytes wrap(const Bytes& apdu, uint16_t source = 16, uint16_t destination = 1, uint16_t version = 1) {
    Bytes out = {static_cast<uint8_t>(version >> 8), static_cast<uint8_t>(version), static_cast<uint8_t>(source >> 8),
                 static_cast<uint8_t>(source), static_cast<uint8_t>(destination >> 8),
                 static_cast<uint8_t>(destination), static_cast<uint8_t>(apdu.size() >> 8),
                 static_cast<uint8_t>(apdu.size())};
    return concat(out, apdu);
  }
};

TEST_F(DlmsWrapper, HeaderAndMessagesSplitAcrossReads) {
  Bytes request = wrap(aarq());
  Bytes answer;
  // The request is fed 5 bytes at a time, and no answer may appear until the last piece completes
  // header and payload.
  for (size_t i = 0; i < request.size(); i += 5) {
    answer = send(Bytes(request.begin() + i, request.begin() + std::min(request.size(), i + 5)));
    if (i + 5 < request.size()) EXPECT_TRUE(answer.empty());
  }
  ASSERT_GE(answer.size(), 8u);
  // The answer swaps the ports: version 1, source 1, destination 16.
  EXPECT_EQ(toHex(Bytes(answer.begin(), answer.begin() + 6)), "00 01 00 01 00 10");
  // The length field counts the APDU only, not the 8 header bytes.
  EXPECT_EQ((answer[6] << 8 | answer[7]) + 8u, answer.size());
  EXPECT_EQ(answer[8], 0x61);
  // Two requests in one read: two answers.
  Bytes get = wrap(getRequest(8, obis(0, 0, 1, 0, 0, 255), 2));
  Bytes both = send(concat(get, get));
  // Each answer is an 8-byte header plus an 18-byte GET response.
  EXPECT_EQ(both.size(), 2 * (8 + 18u));
}

TEST_F(DlmsWrapper, OtherVersionOrPortIsIgnored) {
  // Version 2 and destination port 5 are dropped without an answer, while the same AARQ with the
  // right values is answered.
  EXPECT_TRUE(send(wrap(aarq(), 16, 1, 2)).empty());
  EXPECT_TRUE(send(wrap(aarq(), 16, 5)).empty());
  EXPECT_FALSE(send(wrap(aarq(), 16, 1)).empty());
}

TEST_F(DlmsWrapper, EachDatagramStandsAlone) {
  Bytes truncated = wrap(aarq());
  // Cutting 4 bytes leaves a datagram shorter than its length field says.
  truncated.resize(truncated.size() - 4);
  server->onDatagram(truncated.data(), truncated.size(), now);
  Bytes whole = wrap(aarq());
  server->onDatagram(whole.data(), whole.size(), now);
  uint8_t buffer[512];
  size_t n = server->takeMessage(buffer, sizeof(buffer), now + 100);
  ASSERT_GT(n, 8u);
  EXPECT_EQ(buffer[8], 0x61);
  // Only the whole datagram produced an answer; the truncated one was not joined to the next.
  EXPECT_EQ(server->takeMessage(buffer, sizeof(buffer), now + 100), 0u);
}

}  // namespace
}  // namespace kel::sim::test
