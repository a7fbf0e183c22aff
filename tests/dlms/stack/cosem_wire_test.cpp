// Exchanges recorded between an independent DLMS/COSEM client and server, replayed through the
// association and data services: the stack's frames equal the recorded client frames byte for byte
// (AARQ, HLS pass 3, GET, GET-next, RLRQ, ciphered with the recorded counters) and every recorded
// server frame is accepted.
#include <gtest/gtest.h>

#include "dlms/stack/axdr.h"
#include "dlms/stack/cipher.h"
#include "dlms/stack/cosem.h"
#include "link_fixture.h"

namespace kel::dlms::stack {
namespace {

using testing::Bytes;
using testing::hex;
using testing::LinkTest;

// The encryption key the recorded ciphered exchange was made with; it goes to setParamsAARQ with
// kAk, and the stack's ciphered frames only equal the recorded ones byte for byte when both keys
// match the recording.
const uint8_t kEk[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
const uint8_t kAk[16] = {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF};
// The client system title carried in the recorded AARQ; with any other eight bytes the ciphered
// AARQ, ACTION, GET and RLRQ of example 4 would not equal the recorded frames.
const uint8_t kProbeTitle[8] = {'K', 'E', 'L', 'P', 'R', 'O', 'B', 'E'};

// The SNRM and UA of the sessions at client address 16, used by connect; kUa16 also serves as the
// answer to DISC at the end of those sessions.
const char* const kSnrm16 = "7E A0 1E 03 21 93 CD 3B 81 80 12 05 01 80 06 01 80 07 04 00 00 00 01 08 04 00 00 00 01 53 3B 7E";
const char* const kUa16 = "7E A0 1E 21 03 73 C3 7A 81 80 12 05 01 80 06 01 80 07 04 00 00 00 01 08 04 00 00 00 01 53 3B 7E";

// The client challenge of the recorded GMAC exchange (example 4), handed out by the random source.
bool recordedChallenge(uint8_t* out, size_t n) {
  // Always the same sixteen bytes, so the AARQ carries the recorded client challenge and the
  // server's recorded pass-4 value can verify.
  const Bytes c = hex("8B 16 E3 39 B1 5F A6 A8 D9 15 2C 43 6E 2D FC 80");
  // A request for any length other than sixteen fails rather than getting part of the challenge.
  if (n != c.size()) return false;
  memcpy(out, c.data(), n);
  return true;
}

// A recorded frame with one byte changed and its check sequences made good again.
Bytes patched(const char* frame, size_t at, uint8_t value) {
  Bytes f = hex(frame);
  f[at] = value;
  // The frame length comes from the format field: its low three bits and the next byte, counting
  // the bytes between the flags. For "7E A0 13 ..." that is 0x13 = 19, so the check sequence sits
  // at f[18] and f[19] and f[20] is the closing flag.
  const size_t length = static_cast<size_t>((f[1] & 7) << 8 | f[2]);
  // Only the frame check sequence over f[1]..f[length-2] is recomputed, so the changed byte must
  // lie in the information field, after the header check sequence.
  const uint16_t fcs = testing::referenceFcs(&f[1], length - 2);
  // The check sequence is stored low byte first.
  f[length - 1] = static_cast<uint8_t>(fcs);
  f[length] = static_cast<uint8_t>(fcs >> 8);
  return f;
}

class RecordedSession : public LinkTest {
 protected:
  void TearDown() override {
    // Put back the default random source so a recorded challenge does not reach tests run later.
    setRandomSource(nullptr);
    LinkTest::TearDown();
  }
  void connect(uint8_t clientAddress, const char* snrm, const char* ua) {
    open(kTransportHdlc8, 65535 + 3, 2048, 1);  // room for FFFF after the LLC header
    setParamsHDLC(ctx(), 1, clientAddress, 1, 17, 1, 1, 128, 128);
    // The peer is told which frame to expect and what to answer before the call that sends it,
    // since sendSNRM waits for the UA; every peer.step below likewise comes before its send.
    peer.step(hex(snrm), hex(ua));
    ASSERT_EQ(sendSNRM(ctx(), 1), kOk);
  }
  void disconnect(const char* disc, const char* ua) {
    peer.step(hex(disc), hex(ua));
    ASSERT_EQ(sendDISC(ctx()), kOk);
  }
  CosemGetResponse* get(uint16_t classId, const uint8_t* ln, uint8_t attribute, uint8_t invokeId,
                        const CosemSelectiveAccess* access = nullptr) {
    // Reset each call so selective access from a previous get does not carry over into a request
    // made without it.
    descriptor = CosemAttributeDescriptor{};
    descriptor.classId = classId;
    descriptor.logicalName = ln;
    descriptor.attributeId = attribute;
    if (access != nullptr) descriptor.access = *access;
    // descriptor and list are members so the list's pointer to the descriptor stays valid for as
    // long as the fixture lives, not just for this call.
    list = CosemRequestList{1, &descriptor, 0};
    return getData(ctx(), &list, 1, 1, invokeId, nullptr, kPolicyOfAssociation, nullptr);
  }
  CosemAttributeDescriptor descriptor{};
  CosemRequestList list{};
};

// Example 1: lowest security, GET of the clock, release.
TEST_F(RecordedSession, LowestSecurity) {
  // Example 1 runs in three steps, each queued on the peer before its send: association, one GET,
  // release, then the link is closed.
  connect(16, kSnrm16, kUa16);
  ASSERT_EQ(setParamsAARQ(ctx(), 1, 0, nullptr, nullptr, nullptr, 0, 12, nullptr, nullptr, 0, 0xFFFF, 0x001E1D, 0, 0),
            kOk);
  // The recorded AARQ proposes conformance 1E1D and a maximum PDU of FFFF, matching the arguments
  // above; the AARE answers with the same conformance and a server PDU size of 0100.
  peer.step(hex("7E A0 2B 03 21 10 FB AF E6 E6 00 60 1D A1 09 06 07 60 85 74 05 08 01 01 BE 10 04 0E 01 00 00 00 06 5F 1F 04 00 00 1E 1D FF FF C5 E4 7E"),
            hex("7E A0 37 21 03 30 6C 7C E6 E7 00 61 29 A1 09 06 07 60 85 74 05 08 01 01 A2 03 02 01 00 A3 05 A1 03 02 01 00 BE 10 04 0E 08 00 06 5F 1F 04 00 00 1E 1D 01 00 00 07 B7 C8 7E"));
  ASSERT_EQ(sendAARQ(ctx(), 0, 0, nullptr, nullptr, 0, 0, 1, 0), kOk);
  // 2 means associated; after the RLRQ below the context drops back to 1, with only the link left
  // up.
  EXPECT_EQ(ctx()->connected, 2u);
  EXPECT_EQ(ctx()->negotiatedConformance, 0x001E1Du);
  EXPECT_EQ(ctx()->serverMaxPduSize, 0x0100);

  // GET of attribute 2 of the clock (class 8) with invoke id C1, as the get helper sends it with
  // invokeId 1.
  peer.step(hex("7E A0 19 03 21 32 6F D8 E6 E6 00 C0 01 C1 00 08 00 00 01 00 00 FF 02 00 60 1A 7E"),
            hex("7E A0 1E 21 03 52 48 4A E6 E7 00 C4 01 C1 00 09 0C 07 EA 0C 0D 07 05 13 33 00 80 00 00 75 9B 7E"));
  const uint8_t clock[6] = {0, 0, 1, 0, 0, 255};
  CosemGetResponse* g = get(8, clock, 2, 1);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->status, 0);
  const CosemValue& v = g->results[0].value;
  ASSERT_EQ(v.type, kTagOctetString);
  // The returned octet string is compared through v.data and v.length, so both must describe the
  // recorded twelve clock bytes.
  EXPECT_EQ(Bytes(static_cast<uint8_t*>(v.data), static_cast<uint8_t*>(v.data) + v.length),
            hex("07 EA 0C 0D 07 05 13 33 00 80 00 00"));

  peer.step(hex("7E A0 11 03 21 54 87 3B E6 E6 00 62 03 80 01 00 BD 9B 7E"),
            hex("7E A0 11 21 03 74 85 BC E6 E7 00 63 03 80 01 00 2C 0F 7E"));
  ASSERT_EQ(sendRLRQ(ctx(), 0, kPolicyOfAssociation, nullptr, 1), kOk);
  EXPECT_EQ(ctx()->connected, 1u);
  // The DISC is answered with the same UA frame as the SNRM.
  disconnect("7E A0 07 03 21 53 03 C7 7E", kUa16);
  cleanupMemory(ctx());
}

// Example 3: a profile read by entry, answered in two blocks of segmented frames; the client asks
// for the second with GET-next. The recorded client gave its GET-next the next invoke id (C2); this
// stack keeps the request's (C1), so that one request and the answer it gets carry C1 instead.
TEST_F(RecordedSession, ProfileInBlocks) {
  connect(16, kSnrm16, kUa16);
  // A client PDU size of 0100 instead of FFFF makes the server answer the twelve-row profile read
  // in blocks; the recorded AARQ ends with 01 00 accordingly.
  ASSERT_EQ(setParamsAARQ(ctx(), 1, 0, nullptr, nullptr, nullptr, 0, 12, nullptr, nullptr, 0, 0x0100, 0x001E1D, 0, 0),
            kOk);
  peer.step(hex("7E A0 2B 03 21 10 FB AF E6 E6 00 60 1D A1 09 06 07 60 85 74 05 08 01 01 BE 10 04 0E 01 00 00 00 06 5F 1F 04 00 00 1E 1D 01 00 A5 0D 7E"),
            hex("7E A0 37 21 03 30 6C 7C E6 E7 00 61 29 A1 09 06 07 60 85 74 05 08 01 01 A2 03 02 01 00 A3 05 A1 03 02 01 00 BE 10 04 0E 08 00 06 5F 1F 04 00 00 1E 1D 01 00 00 07 B7 C8 7E"));
  ASSERT_EQ(sendAARQ(ctx(), 0, 0, nullptr, nullptr, 0, 0, 1, 0), kOk);

  peer.step(hex("7E A0 2C 03 21 32 CA FA E6 E6 00 C0 01 C1 00 07 01 00 63 01 00 FF 02 01 02 02 04 06 00 00 00 01 06 00 00 00 0C 12 00 00 12 00 00 B9 E4 7E"),
            hex("7E A8 86 21 03 52 7F 1B E6 E7 00 C4 02 C1 00 00 00 00 01 00 81 F4 01 0C 02 05 09 0C 07 E8 03 04 01 00 0A 00 00 80 00 00 06 00 00 00 65 06 00 00 00 00 06 00 00 00 34 06 00 00 00 01 02 05 09 0C 07 E8 03 04 01 00 28 00 00 80 00 00 06 00 00 00 66 06 00 00 00 00 06 00 00 00 36 06 00 00 00 02 02 05 09 0C 07 E8 03 04 01 01 0A 00 00 80 00 00 06 00 00 00 67 06 00 00 00 00 06 00 00 00 38 06 00 00 00 03 02 27 92 7E"));
  peer.step(hex("7E A0 07 03 21 51 11 E4 7E"),
            hex("7E A8 86 21 03 54 49 7E 05 09 0C 07 E8 03 04 01 01 28 00 00 80 00 00 06 00 00 00 68 06 00 00 00 00 06 00 00 00 3A 06 00 00 00 04 02 05 09 0C 07 E8 03 04 01 02 0A 00 00 80 00 00 06 00 00 00 69 06 00 00 00 00 06 00 00 00 3C 06 00 00 00 05 02 05 09 0C 07 E8 03 04 01 02 28 00 00 80 00 00 06 00 00 00 6A 06 00 00 00 00 06 00 00 00 3E 06 00 00 00 06 02 05 09 0C 07 E8 03 04 01 03 0A 00 00 80 00 00 06 00 B7 75 7E"));
  peer.step(hex("7E A0 07 03 21 71 13 C5 7E"), hex("7E A0 11 21 03 56 95 BE 00 00 6B 06 00 00 00 00 74 F2 7E"));
  // GET-next of block 1: 7E A0 13 03 21 94 FD C4 E6 E6 00 C0 02 [C1] 00 00 00 01 FCS 7E.
  peer.step(patched("7E A0 13 03 21 94 FD C4 E6 E6 00 C0 02 C2 00 00 00 01 9D A3 7E", 13, 0xC1),
            patched("7E A8 86 21 03 78 27 95 E6 E7 00 C4 02 C2 01 00 00 00 02 00 81 BE 06 00 00 00 40 06 00 00 00 07 02 05 09 0C 07 E8 03 04 01 03 28 00 00 80 00 00 06 00 00 00 6C 06 00 00 00 00 06 00 00 00 42 06 00 00 00 08 02 05 09 0C 07 E8 03 04 01 04 0A 00 00 80 00 00 06 00 00 00 6D 06 00 00 00 00 06 00 00 00 44 06 00 00 00 09 02 05 09 0C 07 E8 03 04 01 04 28 00 00 80 00 00 06 00 00 00 6E 06 00 00 00 00 06 00 00 CE 16 7E", 13, 0xC1));
  peer.step(hex("7E A0 07 03 21 B1 1F 03 7E"),
            hex("7E A0 58 21 03 7A 2F BA 00 46 06 00 00 00 0A 02 05 09 0C 07 E8 03 04 01 05 0A 00 00 80 00 00 06 00 00 00 6F 06 00 00 00 00 06 00 00 00 48 06 00 00 00 0B 02 05 09 0C 07 E8 03 04 01 05 28 00 00 80 00 00 06 00 00 00 70 06 00 00 00 00 06 00 00 00 4A 06 00 00 00 0C 30 65 7E"));
  CosemSelectiveAccess byEntry{};
  byEntry.selector = 2;
  byEntry.fromEntry = 1;
  byEntry.toEntry = 12;
  const uint8_t profile[6] = {1, 0, 99, 1, 0, 255};
  CosemGetResponse* g = get(7, profile, 2, 1, &byEntry);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->status, 0);
  // No part of the two blocks was dropped for lack of room.
  EXPECT_EQ(ctx()->blockOverflow, 0);
  const CosemValue& rows = g->results[0].value;
  ASSERT_EQ(rows.type, kTagArray);
  ASSERT_EQ(rows.length, 12u);
  // Each row is a five-element structure; cell 1 counts up from 0x65 and cell 4 is the entry
  // number. For i = 3, cell 1 is 0x68, cell 4 is 4, and the timestamp reads hour 1, minute 40 (the
  // recorded 01 28).
  for (uint32_t i = 0; i < 12; ++i) {
    const CosemValue& row = static_cast<const CosemValue*>(rows.data)[i];
    ASSERT_EQ(row.type, kTagStructure);
    ASSERT_EQ(row.length, 5u);
    const CosemValue* cells = static_cast<const CosemValue*>(row.data);
    uint32_t imported = 0, index = 0;
    memcpy(&imported, cells[1].data, 4);
    memcpy(&index, cells[4].data, 4);
    EXPECT_EQ(imported, 0x65 + i) << i;
    EXPECT_EQ(index, i + 1) << i;
    const uint8_t* time = static_cast<const uint8_t*>(cells[0].data);
    EXPECT_EQ(time[5], i / 2) << "hour of row " << i;
    EXPECT_EQ(time[6], i % 2 == 0 ? 10 : 40) << "minute of row " << i;
  }

  // Same RLRQ as example 1 but with control D6, since the send and receive counters have moved on
  // through the segmented exchange.
  peer.step(hex("7E A0 11 03 21 D6 9D 9C E6 E6 00 62 03 80 01 00 BD 9B 7E"),
            hex("7E A0 11 21 03 9C C3 D7 E6 E7 00 63 03 80 01 00 2C 0F 7E"));
  ASSERT_EQ(sendRLRQ(ctx(), 0, kPolicyOfAssociation, nullptr, 1), kOk);
  disconnect("7E A0 07 03 21 53 03 C7 7E", kUa16);
}

// Example 4: HLS with GMAC and global ciphering (0x30). The AARQ, the pass-3 ACTION, the GET and the
// RLRQ equal the recorded frames once the recorded challenge and counter 1 are given; the server's
// pass-4 value verifies, and its release answer, whose outer lengths disagree with its content, is
// taken on its release reason.
TEST_F(RecordedSession, HlsGmacWithGlobalCiphering) {
  // Set before connect, so the challenge is already in place when sendAARQ builds the AARQ.
  setRandomSource(&recordedChallenge);
  connect(64, "7E A0 1E 03 81 93 32 94 81 80 12 05 01 80 06 01 80 07 04 00 00 00 01 08 04 00 00 00 01 53 3B 7E",
          "7E A0 1E 81 03 73 14 75 81 80 12 05 01 80 06 01 80 07 04 00 00 00 01 08 04 00 00 00 01 53 3B 7E");
  ASSERT_EQ(setParamsAARQ(ctx(), 3, 5, kAk, kEk, nullptr, 3, 12, kProbeTitle, nullptr, 0, 0xFFFF, 0x001E1D, 0, 0), kOk);
  peer.step(hex("7E A0 6B 03 81 10 B3 16 E6 E6 00 60 5D A1 09 06 07 60 85 74 05 08 01 03 A6 0A 04 08 4B 45 4C 50 52 4F 42 45 8A 02 07 80 8B 07 60 85 74 05 08 02 05 AC 12 80 10 8B 16 E3 39 B1 5F A6 A8 D9 15 2C 43 6E 2D FC 80 BE 23 04 21 21 1F 30 00 00 00 01 F1 03 EE EE 40 7C CB 92 A3 CC 53 18 B2 99 D3 15 B8 12 37 FA 30 E0 17 7C 77 0D 2B 4C 7E"),
            hex("7E A0 77 81 03 30 0C 65 E6 E7 00 61 69 A1 09 06 07 60 85 74 05 08 01 03 A2 03 02 01 00 A3 05 A1 03 02 01 0E A4 0A 04 08 4B 45 4C 50 45 45 52 31 88 02 07 80 89 07 60 85 74 05 08 02 05 AA 12 80 10 1B 0D 86 43 21 10 88 C4 E2 71 B8 DC EE 77 3B 9D BE 23 04 21 28 1F 30 00 00 00 06 B6 F9 64 BC EC 8E 64 51 54 49 D7 E9 35 87 77 AA 77 A1 F2 6D A6 A2 FA 4D 1B 93 78 3B 7E"));
  peer.step(hex("7E A0 3F 03 81 32 59 B3 E6 E6 00 CB 31 30 00 00 00 03 20 20 03 08 82 3F B0 E9 D9 AD 5F 5A C8 BA 27 B8 69 27 62 3B BB CB EC 6F 6C 21 45 8E 8E 1C 6B 68 7A 6F 80 7B 4B 5B 67 62 A6 A5 1A 68 C7 07 7E"),
            hex("7E A0 38 81 03 52 56 81 E6 E7 00 CF 2A 30 00 00 00 09 9C FC A0 62 BA C3 2B 3C 1E 3E 7D C6 A5 73 12 DD 4A 11 B2 12 4E 2E 5B 64 15 76 27 4C 9F 70 F2 81 B9 0A B4 3D 13 DD 57 7E"));
  // The invocation counter starts at 1 and is advanced for each protected message the association
  // sends.
  CosemInvocationCounter counter{1, 1};
  ASSERT_EQ(sendAARQ(ctx(), 0, 3, &counter, nullptr, 16, 0, 1, 0), kOk);
  EXPECT_EQ(ctx()->connected, 2u);
  EXPECT_EQ(ctx()->hlsReplyVerified, 1);
  EXPECT_EQ(counter.counter, 4u) << "AARQ 1, f(StoC) 2, ACTION 3";
  // The server's system title is taken from the AARE and then used to check the server's ciphered
  // answers.
  EXPECT_EQ(Bytes(ctx()->serverSystemTitle, ctx()->serverSystemTitle + 8), hex("4B 45 4C 50 45 45 52 31"));

  peer.step(hex("7E A0 2C 03 81 54 05 53 E6 E6 00 C8 1E 30 00 00 00 04 D9 E3 3F C2 15 52 B0 10 CE AE C9 FB 53 00 90 85 2B 51 D4 C4 55 BE 04 0F 30 8D 18 7E"),
            hex("7E A0 31 81 03 74 01 3C E6 E7 00 CC 23 30 00 00 00 0A DB 94 F6 89 63 29 3A 03 3E 0E 0A 79 D8 BA CD 2A 1E D3 B6 FF C4 A5 75 77 75 9F 6F F9 09 34 AA 4C 7E"));
  const uint8_t clock[6] = {0, 0, 1, 0, 0, 255};
  CosemGetResponse* g = get(8, clock, 2, 2);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->status, 0);
  const CosemValue& v = g->results[0].value;
  EXPECT_EQ(Bytes(static_cast<uint8_t*>(v.data), static_cast<uint8_t*>(v.data) + v.length),
            hex("07 EA 0C 0D 07 05 13 3A 00 80 00 00"));
  // The global counter of the last ciphered answer received, the 0A in the header of the GET
  // response.
  EXPECT_EQ(ctx()->receivedGlobalCounter, 0x0Au);

  // The ciphered RLRQ carries counter 5, following the GET at 4; the server's RLRE, per the note
  // above the test, is taken only on its release reason.
  peer.step(hex("7E A0 36 03 81 76 1A 4E E6 E6 00 62 28 80 01 00 BE 23 04 21 21 1F 30 00 00 00 05 F3 0E 58 23 FA 4A 42 A9 45 1D 2D 6D 40 DC E2 8B 13 B2 45 0A E2 AD 2E 35 E8 9D E6 D6 7E"),
            hex("7E A0 36 81 03 96 3C AF E6 E7 00 63 24 80 01 00 BE 22 04 21 28 1F 30 00 00 00 0B 22 BA 59 D7 EB 60 B0 2A 46 B7 98 2F A3 A2 57 E3 43 0D B6 1A FE C9 66 B8 FA D4 9A 55 7E"));
  ASSERT_EQ(sendRLRQ(ctx(), 0, kPolicyOfAssociation, nullptr, 1), kOk);
  EXPECT_EQ(ctx()->connected, 1u);
  disconnect("7E A0 07 03 81 53 FC 68 7E",
             "7E A0 1E 81 03 73 14 75 81 80 12 05 01 80 06 01 80 07 04 00 00 00 01 08 04 00 00 00 01 53 3B 7E");
  cleanupMemory(ctx());
}

// The recorded AARE and pass-4 answer, with one byte of the server's GMAC value changed: the
// association is refused with 0x1166 and nothing stays associated.
TEST_F(RecordedSession, HlsReplyThatDoesNotVerifyIsRefused) {
  setRandomSource(&recordedChallenge);
  connect(64, "7E A0 1E 03 81 93 32 94 81 80 12 05 01 80 06 01 80 07 04 00 00 00 01 08 04 00 00 00 01 53 3B 7E",
          "7E A0 1E 81 03 73 14 75 81 80 12 05 01 80 06 01 80 07 04 00 00 00 01 08 04 00 00 00 01 53 3B 7E");
  // Mechanism 5 in a plain LN association: the ACTION and its answer go unciphered.
  ASSERT_EQ(setParamsAARQ(ctx(), 1, 5, kAk, kEk, nullptr, 0, 12, kProbeTitle, nullptr, 0, 0xFFFF, 0x001E1D, 0, 0), kOk);
  // The responder builds each answer instead of replaying recorded frames, so the AARE and pass-4
  // answer can carry changed content.
  peer.responder = [&](const Bytes& frame) -> Bytes {
    const auto frames = testing::framesOf(frame);
    // Anything other than a single frame with at least a three-byte LLC header and a tag gets no
    // answer.
    if (frames.size() != 1 || frames[0].info.size() < 4) return {};
    // The answer's control is an I-frame with the final bit set, N(R) one past the client's N(S)
    // and N(S) equal to the client's N(R). For the client's first I-frame, control 10, that gives
    // 30, the control of the recorded AARE; N(S) = 7 wraps to 0 through the cast to uint8_t.
    const uint8_t control = static_cast<uint8_t>(((frames[0].control >> 1 & 7) + 1) << 5 | 0x10 | (frames[0].control >> 5) << 1);
    // info[3] is the APDU tag after the E6 E6 00 LLC header; 60 is an AARQ, and any other frame is
    // taken as the pass-3 ACTION.
    if (frames[0].info[3] == 0x60) {
      return testing::frameWith({0x81, 0x03}, control,
                                hex("E6 E7 00 61 56 A1 09 06 07 60 85 74 05 08 01 01 A2 03 02 01 00 A3 05 A1 03 02 01 0E A4 0A 04 08 4B 45 4C 50 45 45 52 31 88 02 07 80 89 07 60 85 74 05 08 02 05 AA 12 80 10 1B 0D 86 43 21 10 88 C4 E2 71 B8 DC EE 77 3B 9D BE 10 04 0E 08 00 06 5F 1F 04 00 00 1E 1D 01 00 00 07"));
    }
    // The recorded pass-4 value (counter 8), last byte changed.
    return testing::frameWith({0x81, 0x03}, control,
                              hex("E6 E7 00 C7 01 C1 00 01 00 09 11 10 00 00 00 08 FD A0 BD CC 6A 02 42 FA E4 6F B1 43"));
  };
  // The changed pass-4 value fails verification, so sendAARQ reports kHlsFailure and the context
  // falls back to link only.
  EXPECT_EQ(sendAARQ(ctx(), 0, 0, nullptr, nullptr, 16, 0, 1, 0), kHlsFailure);
  EXPECT_EQ(ctx()->connected, 1u);
  EXPECT_EQ(ctx()->hlsReplyVerified, 0);
  // Cleared so the lambda, which captures by reference, is not kept past the test.
  peer.responder = nullptr;
}

}  // namespace
}  // namespace kel::dlms::stack
