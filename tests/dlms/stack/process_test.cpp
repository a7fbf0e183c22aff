// cosemProcess and the AARE check on messages written out by hand: each case is the answer a server
// could send, and the code and records the stack must make of it. No line: the messages are put in
// the receive buffer as the transports leave them.
#include <gtest/gtest.h>

#include "cosem_fixture.h"
#include "dlms/stack/exchange.h"

namespace kel::dlms::stack {
namespace {

using namespace testing;

// A context on the wrapper transport (no LLC header) whose request in flight is set by hand.
class Process : public ::testing::Test {
 protected:
  // Wrapper transport with no LLC header, so the hand-written answers start directly with the APDU
  // tag.
  StackClient client{4096, kTransportWrapperA, 1, 256};
  // Members are initialized in declaration order, so client exists when the baseline is taken. The
  // baseline counts only the context's own buffers.
  const int64_t baseline = client.heap.live;  // the context's own buffers
  CosemClientCtx* ctx() { return &client.ctx; }

  // Records of a GET (made by getData, which finds no port and sends nothing) and the state of a GET
  // in flight with invoke id 1.
  void expectGet(const Request& r, uint8_t invoke = 1) {
    // With no port open, getData builds the request records and returns kPortClosed without
    // sending anything. That leaves the records for the fed answer to fill.
    CosemGetResponse* g = getData(ctx(), &r.list, 1, 1, invoke, nullptr, kPolicyOfAssociation, nullptr);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->status, kPortClosed);
    inFlight(kServiceGet, r, invoke);
  }
  void expectSet(const Request& r, uint8_t invoke = 1) {
    ASSERT_NE(setData(ctx(), &r.list, 1, 1, invoke, nullptr, kPolicyOfAssociation, nullptr), nullptr);
    inFlight(kServiceSet, r, invoke);
  }
  void expectAction(const Request& r, uint8_t invoke = 1) {
    ASSERT_NE(executeAction(ctx(), &r.list, 1, 1, invoke, nullptr, kPolicyOfAssociation, nullptr), nullptr);
    inFlight(kServiceAction, r, invoke);
  }
  // Sets the state a sent request leaves behind. The invoke id byte is 0xC0 | invoke, so invoke 1
  // gives the C1 the answers carry.
  void inFlight(uint8_t service, const Request& r, uint8_t invoke) {
    ctx()->outstanding = service;
    ctx()->request = &r.list;
    ctx()->invokeIdAndPriority = static_cast<uint8_t>(0xC0 | invoke);
    ctx()->connected = 2;
    // This marks the request as sent in one piece, so a SET answer naming a block is out of place.
    ctx()->lastSetBlockSent = 1;  // as after a request sent whole
  }
  // Puts the message in rxApdu with its length, as a transport leaves it after a complete read,
  // and runs cosemProcess once.
  uint16_t feed(const Bytes& message) {
    memcpy(ctx()->rxApdu, message.data(), message.size());
    ctx()->messageLength = message.size();
    ctx()->rxComplete = 1;
    return cosemProcess(ctx());
  }
  // Holds whatever cosemProcess placed in txApdu, such as the request for the next block.
  Bytes sent() const { return Bytes(client.ctx.txApdu, client.ctx.txApdu + client.ctx.txApduLength); }
  // Refers to the records of the GET in flight, one per requested item.
  CosemGetResult& result(size_t i = 0) { return ctx()->getResponse.results[i]; }
};

struct GetCase {
  const char* name;
  Item item;
  const char* answer;
  uint16_t code;
  // status belongs to the first result record, and code is what cosemProcess returns.
  uint16_t status;  // of the first record
};

// Single GET answers: data, refusals, the wrong answer, and the class forms.
TEST_F(Process, SingleGetAnswers) {
  const GetCase cases[] = {
      {"data", {3, kEnergyLn, 2}, "C4 01 C1 00 12 00 05", 0, 0},
      {"refused: read-write-denied", {3, kEnergyLn, 2}, "C4 01 C1 01 03", 3, 3},
      {"another invoke id", {3, kEnergyLn, 2}, "C4 01 C2 00 12 00 05", kInvokeIdMismatch, kFailure},
      {"a list answer to a single GET", {3, kEnergyLn, 2}, "C4 03 C1 01 00 12 00 05", kUnexpectedResponse, kFailure},
      {"a SET answer to a GET", {3, kEnergyLn, 2}, "C5 01 C1 00", kUnexpectedResponse, kFailure},
      {"ends after the choice", {3, kEnergyLn, 2}, "C4 01 C1 00", kTypedMismatch, kFailure},
      {"unknown choice", {3, kEnergyLn, 2}, "C4 01 C1 07 00", kUnexpectedResponse, kFailure},
      {"a string cut short", {1, kDeviceNameLn, 2}, "C4 01 C1 00 09 05 01 02", kFailure, kFailure},
      {"exception-response", {3, kEnergyLn, 2}, "D8 01 02", 0x1321, kFailure},
      {"confirmed-service-error", {3, kEnergyLn, 2}, "0E 05 03 02", 0x1432, kFailure},
      {"scaler and unit", {3, kEnergyLn, 3}, "C4 01 C1 00 02 02 0F FE 16 1E", 0, 0},
      {"scaler of another type", {3, kEnergyLn, 3}, "C4 01 C1 00 02 02 11 FE 16 1E", kTypedMismatch, kTypedMismatch},
      {"... read in the generic form", {3, kEnergyLn, 0x83}, "C4 01 C1 00 02 02 11 FE 16 1E", 0, 0},
      {"logical name of 5 bytes", {3, kEnergyLn, 1}, "C4 01 C1 00 09 05 01 00 01 08 00", kTypedMismatch, kTypedMismatch},
      {"time zone as a long", {8, kClockLn, 3}, "C4 01 C1 00 10 FF 4C", 0, 0},
      {"time zone as an unsigned", {8, kClockLn, 3}, "C4 01 C1 00 11 4C", kTypedMismatch, kTypedMismatch},
      {"profile rows", {7, kProfileLn, 2}, "C4 01 C1 00 01 02 02 02 12 00 01 12 00 02 02 02 12 00 03 12 00 04", 0, 0},
      {"a row with a column missing", {7, kProfileLn, 2}, "C4 01 C1 00 01 02 02 02 12 00 01 12 00 02 02 01 12 00 03",
       kTypedMismatch, kTypedMismatch},
      {"a row that is not a structure", {7, kProfileLn, 2}, "C4 01 C1 00 01 02 02 01 12 00 01 12 00 02",
       kTypedMismatch, kTypedMismatch},
      {"more rows than the message holds", {7, kProfileLn, 2}, "C4 01 C1 00 01 82 FF FF 02 00", kFailure, kFailure},
      {"rows as a compact array", {7, kProfileLn, 2}, "C4 01 C1 00 13 02 02 12 11 06 00 01 05 00 02 06", 0, 0},
      {"a buffer that is no array", {7, kProfileLn, 2}, "C4 01 C1 00 12 00 01", kTypedMismatch, kTypedMismatch},
  };
  // All cases share one context. expectGet rebuilds the records and the in-flight state before
  // each answer.
  for (const GetCase& c : cases) {
    SCOPED_TRACE(c.name);
    Request r({c.item});
    expectGet(r);
    EXPECT_EQ(feed(hex(c.answer)), c.code);
    EXPECT_EQ(result().status, c.status);
  }
  // Decoded values stay allocated until cleanupMemory. Only after it must the live count fall back
  // to the baseline.
  cleanupMemory(ctx());
  EXPECT_EQ(client.heap.live, baseline) << "every decoded value was released";
}

// A compact array of rows becomes the same array of structures as the plain form.
TEST_F(Process, CompactProfileRowsReadAsArray) {
  Request r({{7, kProfileLn, 2}});
  expectGet(r);
  ASSERT_EQ(feed(hex("C4 01 C1 00 13 02 02 12 11 06 00 01 05 00 02 06")), 0);
  // The compact form must decode into the same array of two-element structures the plain form
  // gives.
  const CosemValue& rows = result().value;
  ASSERT_TRUE(isType(rows, kTagArray, 2));
  EXPECT_TRUE(isType(element(rows, 1), kTagStructure, 2));
  // The second row's columns come out as 2 and 6, each read at its own width.
  EXPECT_EQ(numberOf<uint16_t>(element(element(rows, 1), 0)), 2);
  EXPECT_EQ(numberOf<uint8_t>(element(element(rows, 1), 1)), 6);
}

// GET with a list: per-item results, the count checked.
TEST_F(Process, GetWithList) {
  Request r({{3, kEnergyLn, 2}, {1, kDeviceNameLn, 2}}, true);
  expectGet(r);
  // Each item gets its own status. The first result is data of kind 12, and the second is a
  // refusal with 4.
  ASSERT_EQ(feed(hex("C4 03 C1 02 00 12 00 05 01 04")), 0);
  EXPECT_EQ(result(0).status, 0);
  EXPECT_EQ(result(0).kind, 12);
  EXPECT_EQ(result(1).status, 4);
  expectGet(r);
  // One result for two requested items ends with kResultCountMismatch, not a partial result.
  EXPECT_EQ(feed(hex("C4 03 C1 01 00 12 00 05")), kResultCountMismatch);
  expectGet(r);
  // A single-item answer to a list request does not match the request form.
  EXPECT_EQ(feed(hex("C4 01 C1 00 12 00 05")), kUnexpectedResponse);
}

// GET blocks: each asks for the next with the number received; a gap ends with 0x1210; a refusal in
// a block ends with its result; the data is decoded once whole.
TEST_F(Process, GetBlocks) {
  Request r({{1, kDeviceNameLn, 2}});
  // Invoke 5 makes the id byte 0xC5, which every block answer here carries.
  expectGet(r, 5);
  ASSERT_EQ(feed(hex("C4 02 C5 00 00 00 00 01 00 03 09 04 AB")), kSendNext);
  // The request for the next block names block 1, the last one received.
  EXPECT_EQ(sent(), hex("C0 02 C5 00 00 00 01"));
  ASSERT_EQ(feed(hex("C4 02 C5 00 00 00 00 02 00 02 CD EF")), kSendNext);
  EXPECT_EQ(sent(), hex("C0 02 C5 00 00 00 02"));
  // A last block joins the block data with the earlier pieces, and the whole value is decoded only
  // then.
  ASSERT_EQ(feed(hex("C4 02 C5 01 00 00 00 03 00 01 01")), 0);
  EXPECT_EQ(result().kind, 2);
  EXPECT_EQ(payload(result().value), hex("AB CD EF 01"));

  expectGet(r, 5);
  ASSERT_EQ(feed(hex("C4 02 C5 00 00 00 00 01 00 03 09 04 AB")), kSendNext);
  // Block 3 after block 1 leaves a gap, so the transfer ends.
  EXPECT_EQ(feed(hex("C4 02 C5 00 00 00 00 03 00 02 CD EF")), kBlockOutOfSequence);

  expectGet(r, 5);
  ASSERT_EQ(feed(hex("C4 02 C5 00 00 00 00 01 00 03 09 04 AB")), kSendNext);
  // A refusal in a block ends the transfer, and its code becomes both the return and the record
  // status.
  EXPECT_EQ(feed(hex("C4 02 C5 01 00 00 00 02 01 0E")), 14) << "data-block-unavailable";
  EXPECT_EQ(result().status, 14);

  expectGet(r, 5);
  // The raw-data length claims more bytes than the message holds, so the answer is rejected before
  // any copy.
  EXPECT_EQ(feed(hex("C4 02 C5 00 00 00 00 01 00 85 00")), kUnexpectedResponse) << "raw data longer than the message";
}

// Notifications are set aside (a server that sends nothing else ends the request); messages of other
// stations, protected answers without ciphering and messages above the PDU size are refused.
TEST_F(Process, WhatIsNotTheAnswer) {
  Request r({{3, kEnergyLn, 2}});
  expectGet(r);
  const Bytes event = hex("C2 00 00 08 00 00 01 00 00 FF 02 09 0C 07 EA 01 0F 04 0C 00 00 00 80 00 00");
  // Each notification is set aside while the count stays under kMaxNotifications. The next one,
  // and then a data-notification too, counts as an unexpected answer.
  for (int i = 0; i < kMaxNotifications; ++i) ASSERT_EQ(feed(event), kNotificationSkipped);
  EXPECT_EQ(feed(event), kUnexpectedResponse);
  EXPECT_EQ(feed(hex("0F 00 00 00 01 00 12 00 07")), kUnexpectedResponse) << "data-notification, one too many";

  expectGet(r);
  // With the address flag set the answer is refused, but a notification is still skipped.
  ctx()->addressMismatch = 1;
  EXPECT_EQ(feed(hex("C4 01 C1 00 12 00 05")), kFailure);
  EXPECT_EQ(feed(event), kNotificationSkipped);
  ctx()->addressMismatch = 0;

  EXPECT_EQ(feed(hex("CC 0A 30 00 00 00 01 00 00 00 00 00")), kFailure) << "no ciphered association";
  // The 7-byte answer exceeds a maximum PDU size of 6. Restoring the size lets the same bytes
  // through.
  ctx()->maxPduSize = 6;
  EXPECT_EQ(feed(hex("C4 01 C1 00 12 00 05")), kNoRoom);
  ctx()->maxPduSize = 4096;
  EXPECT_EQ(feed(hex("C4 01 C1 00 12 00 05")), 0);
  // The previous feed consumed the message, and a second call with no new one fails.
  EXPECT_EQ(cosemProcess(ctx()), kFailure) << "no message";
}

// General block transfer: blocks from 1, acknowledged when the server waits, streamed otherwise;
// the last block's reassembled APDU is then processed as the answer.
TEST_F(Process, GeneralBlockTransfer) {
  Request r({{3, kEnergyLn, 2}});
  expectGet(r);
  // Block 1 without the streaming bit is acknowledged in txApdu, and the client asks for block 2.
  ASSERT_EQ(feed(hex("E0 00 00 01 00 00 03 C4 01 C1")), kSendNext);
  EXPECT_EQ(sent(), hex("E0 01 00 01 00 01 00"));
  // With the streaming bit set the client sends nothing and reads on.
  ASSERT_EQ(feed(hex("E0 40 00 02 00 00 02 00 12")), kReadOn2) << "streaming: no acknowledgement";
  // The last block joins the three pieces into one GET answer, which is then processed as usual.
  ASSERT_EQ(feed(hex("E0 80 00 03 00 00 02 00 05")), 0);
  EXPECT_EQ(result().status, 0);
  EXPECT_EQ(numberOf<uint16_t>(result().value), 5);

  expectGet(r);
  // Numbering starts at 1, so block 0 is refused.
  EXPECT_EQ(feed(hex("E0 80 00 00 00 00 01 C4")), kFailure) << "block 0";
  expectGet(r);
  ASSERT_EQ(feed(hex("E0 00 00 01 00 00 03 C4 01 C1")), kSendNext);
  // Block 3 after block 1 skips a block and ends the transfer.
  EXPECT_EQ(feed(hex("E0 80 00 03 00 00 03 00 12 00")), kBlockOutOfSequence);
  expectGet(r);
  EXPECT_EQ(feed(hex("E0 80 00 01 00 00 09 C4 01")), kUnexpectedResponse) << "data longer than the message";
}

// SET and ACTION answers: results, block acknowledgements and their numbers, list counts.
TEST_F(Process, SetAndActionAnswers) {
  // The value tree owns v for the whole test, since the SET records only point at it.
  ValueTree tree;
  const CosemValue v = tree.number<uint16_t>(kTagLongUnsigned, 1);
  Request s({{1, kDeviceNameLn, 2}});
  s[0].value = &v;
  expectSet(s);
  EXPECT_EQ(feed(hex("C5 01 C1 03")), 3);
  EXPECT_EQ(ctx()->setResponse.results[0], 3);
  expectSet(s);
  // A block answer to a SET that was sent whole does not fit.
  EXPECT_EQ(feed(hex("C5 02 C1 00 00 00 01")), kUnexpectedResponse) << "no block was sent";
  expectSet(s);
  // The answer acknowledges a block number the client never sent.
  EXPECT_EQ(feed(hex("C5 03 C1 00 00 00 00 01")), kBlockOutOfSequence) << "success for blocks never sent";
  expectSet(s);
  // A non-zero result in a block acknowledgement is returned as the code that ended the transfer.
  EXPECT_EQ(feed(hex("C5 03 C1 11 00 00 00 01")), 17) << "the meter ended the transfer";

  Request list({{1, kDeviceNameLn, 2}, {1, kDeviceNameLn, 2}}, true);
  list[0].value = list[1].value = &v;
  expectSet(list);
  // Per-item results land in setResponse.results in order. The second item's refusal is kept,
  // while the call returns 0.
  EXPECT_EQ(feed(hex("C5 05 C1 02 00 03")), 0);
  EXPECT_EQ(ctx()->setResponse.results[1], 3);
  expectSet(list);
  // Three results for two items end with kResultCountMismatch.
  EXPECT_EQ(feed(hex("C5 05 C1 03 00 03 00")), kResultCountMismatch);

  Request a({{3, kEnergyLn, 1}});
  expectAction(a);
  EXPECT_EQ(feed(hex("C7 01 C1 00 01 00 12 00 07")), 0);
  EXPECT_EQ(numberOf<uint16_t>(ctx()->actionResponse.results[0].returnValue), 7);
  expectAction(a);
  // An ACTION answer may end after the result, and hasReturnValue then stays 0.
  EXPECT_EQ(feed(hex("C7 01 C1 00")), 0) << "no return parameters";
  EXPECT_EQ(ctx()->actionResponse.results[0].hasReturnValue, 0);
  expectAction(a);
  // A refusal inside the return parameters becomes the call's code.
  EXPECT_EQ(feed(hex("C7 01 C1 00 01 01 0B")), 11) << "return parameters refused";
  expectAction(a);
  EXPECT_EQ(feed(hex("C7 01 C1 0B")), 11);
  expectAction(a);
  // The first block of return parameters makes the client ask for the next block, numbered 1.
  EXPECT_EQ(feed(hex("C7 02 C1 00 00 00 00 01 02 12 00")), kSendNext);
  EXPECT_EQ(sent(), hex("C3 02 C1 00 00 00 01"));
  // The last block completes the return value, which decodes to 9.
  EXPECT_EQ(feed(hex("C7 02 C1 01 00 00 00 02 01 09")), 0);
  EXPECT_EQ(numberOf<uint16_t>(ctx()->actionResponse.results[0].returnValue), 9);
  expectAction(a);
  EXPECT_EQ(feed(hex("C7 04 C1 00 00 00 01")), kUnexpectedResponse) << "no parameter block was sent";
  // ACTION and SET records have their own release calls. The GET cleanup does not cover them.
  cleanupActionMemory(ctx());
  cleanUpMemoryForSet(ctx());
}

// ---- The AARE ------------------------------------------------------------------------------------

// An AARE around the given elements (61, length, elements).
Bytes aare(std::initializer_list<const char*> elements) {
  // Joins the elements and wraps them in tag 0x61. A body of 0x80 or more gets the 0x81 form, so a
  // 200-byte body starts 61 81 C8. Bodies must stay under 256.
  Bytes body;
  for (const char* e : elements) {
    const Bytes b = hex(e);
    body.insert(body.end(), b.begin(), b.end());
  }
  Bytes out = {0x61};
  if (body.size() >= 0x80) out.push_back(0x81);
  out.push_back(static_cast<uint8_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// These building blocks are combined by the cases below. Each failing HLS case changes or drops
// one element so that exactly one check trips.
const char* const kLn = "A1 09 06 07 60 85 74 05 08 01 01";
const char* const kAccepted = "A2 03 02 01 00";
const char* const kNoDiagnostic = "A3 05 A1 03 02 01 00";
const char* const kAuthRequired = "A3 05 A1 03 02 01 0E";
const char* const kInitiateResponse = "BE 10 04 0E 08 00 06 5F 1F 04 00 00 1E 1D 04 00 00 07";
const char* const kAcse = "88 02 07 80";
const char* const kMd5 = "89 07 60 85 74 05 08 02 03";
const char* const kChallenge = "AA 12 80 10 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10";

struct AareCase {
  const char* name;
  uint8_t mechanism;
  Bytes message;
  uint16_t code;
};

TEST(Aare, Checks) {
  const AareCase cases[] = {
      {"accepted", 0, aare({kLn, kAccepted, kNoDiagnostic, kInitiateResponse}), 0},
      {"with protocol version and implementation information", 0,
       aare({"80 02 07 80", kLn, kAccepted, kNoDiagnostic, "9D 03 41 42 43", kInitiateResponse}), 0},
      {"refused, authentication failure", 1,
       aare({kLn, "A2 03 02 01 01", "A3 05 A1 03 02 01 0D", kInitiateResponse}), 13},
      {"refused without a reason", 0, aare({kLn, "A2 03 02 01 01", kNoDiagnostic}), kRefusedNoReason},
      {"refused, initiate error 3", 0,
       aare({kLn, "A2 03 02 01 01", kNoDiagnostic, "BE 06 04 04 0E 01 06 03"}), 3},
      {"refused, initiate error 0 (other)", 0,
       aare({kLn, "A2 03 02 01 01", kNoDiagnostic, "BE 06 04 04 0E 01 06 00"}), kRefusedNoReason},
      {"accepted but a confirmed-service-error", 0,
       aare({kLn, kAccepted, kNoDiagnostic, "BE 06 04 04 0E 01 06 00"}), kRefusedNoReason},
      {"another application context", 0,
       aare({"A1 09 06 07 60 85 74 05 08 01 02", kAccepted, kNoDiagnostic, kInitiateResponse}), 2},
      {"an unexpected element", 0, aare({kLn, kAccepted, kNoDiagnostic, "B0 01 00", kInitiateResponse}), 5},
      {"no result", 0, aare({kLn, kNoDiagnostic, kInitiateResponse}), kUnexpectedResponse},
      {"a result of another form", 0, aare({kLn, "A2 03 02 02 00", kNoDiagnostic, kInitiateResponse}),
       kUnexpectedResponse},
      {"no user information", 0, aare({kLn, kAccepted, kNoDiagnostic}), kUnexpectedResponse},
      {"an InitiateResponse cut short", 0, aare({kLn, kAccepted, kNoDiagnostic, "BE 08 04 06 08 00 06 5F 1F 04"}),
       kUnexpectedResponse},
      {"an element past the AARE", 0, Bytes{0x61, 0x05, 0xA1, 0x09, 0x06, 0x07, 0x60}, kUnexpectedResponse},
      {"an AARE past the message", 0, Bytes{0x61, 0x30, 0xA1, 0x09}, kUnexpectedResponse},
      {"long length form", 0, [] {
         // Inserting 0x81 before a length under 0x80 gives the long length form of the same value.
         // The AARE must still decode.
         Bytes b = aare({kLn, kAccepted, kNoDiagnostic, kInitiateResponse});
         b.insert(b.begin() + 1, 0x81);
         return b;
       }(), 0},
      {"HLS, pending passes 3 and 4", 3, aare({kLn, kAccepted, kAuthRequired, kAcse, kMd5, kChallenge, kInitiateResponse}),
       kHlsPending},
      {"HLS without the server challenge", 3, aare({kLn, kAccepted, kAuthRequired, kAcse, kMd5, kInitiateResponse}),
       kHlsFailure},
      {"HLS without the mechanism name", 3, aare({kLn, kAccepted, kAuthRequired, kAcse, kChallenge, kInitiateResponse}),
       kHlsFailure},
      {"HLS naming another mechanism", 3,
       aare({kLn, kAccepted, kAuthRequired, kAcse, "89 07 60 85 74 05 08 02 04", kChallenge, kInitiateResponse}),
       kHlsFailure},
      {"HLS with the client's own challenge", 3,
       aare({kLn, kAccepted, kAuthRequired, kAcse, kMd5, "AA 12 80 10 C0 C1 C2 C3 C4 C5 C6 C7 C8 C9 CA CB CC CD CE CF",
             kInitiateResponse}),
       kHlsFailure},
      {"HLS with a 4-byte challenge", 3,
       aare({kLn, kAccepted, kAuthRequired, kAcse, kMd5, "AA 06 80 04 01 02 03 04", kInitiateResponse}), kHlsFailure},
      {"HLS challenge length disagreeing", 3,
       aare({kLn, kAccepted, kAuthRequired, kAcse, kMd5, "AA 06 80 05 01 02 03 04", kInitiateResponse}), kHlsFailure},
      {"HLS AES with an 8-byte challenge", 2,
       aare({kLn, kAccepted, kAuthRequired, kAcse, "89 07 60 85 74 05 08 02 02", "AA 0A 80 08 01 02 03 04 05 06 07 08",
             kInitiateResponse}),
       kHlsFailure},
      {"HLS with other ACSE requirements", 3,
       aare({kLn, kAccepted, kAuthRequired, "88 02 07 00", kMd5, kChallenge, kInitiateResponse}), kHlsFailure},
      {"HLS refused", 3, aare({kLn, "A2 03 02 01 01", "A3 05 A1 03 02 01 0D", kInitiateResponse}), 13},
  };
  for (const AareCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh context, so no state from an earlier case carries over.
    StackClient client(4096, kTransportWrapperA);
    CosemClientCtx* ctx = &client.ctx;
    ASSERT_EQ(setParamsAARQ(ctx, 1, c.mechanism, nullptr, nullptr, nullptr, 0, 12, nullptr,
                            reinterpret_cast<const uint8_t*>("secret"), 6, 1024, kConformance, 0, 0),
              kOk);
    // The client challenge is set to C0 to CF, so the case whose server challenge repeats these
    // bytes must fail.
    for (uint8_t i = 0; i < 16; ++i) ctx->clientChallenge[i] = static_cast<uint8_t>(0xC0 + i);
    ctx->clientChallengeLength = 16;
    EXPECT_EQ(_cosemAARE(ctx, c.message.data(), c.message.size()), c.code);
    // A successful AARE must also store the conformance and the server's maximum PDU size from the
    // InitiateResponse.
    if (c.code == 0) {
      EXPECT_EQ(ctx->negotiatedConformance, 0x001E1Du);
      EXPECT_EQ(ctx->serverMaxPduSize, 0x0400);
    }
  }
}

// In a ciphered association the InitiateResponse must come protected and the server's title with it.
TEST(Aare, CipheredAssociationNeedsProtectedAnswerAndTitle) {
  StackClient client(4096, kTransportWrapperA);
  CosemClientCtx* ctx = &client.ctx;
  ASSERT_EQ(setParamsAARQ(ctx, 3, 0, kAk, kEk, nullptr, 3, 12, kTitle, nullptr, 0, 1024, kConformance, 0, 0), kOk);
  const char* ciphered = "A1 09 06 07 60 85 74 05 08 01 03";
  const char* title = "A4 0A 04 08 4B 45 4C 50 45 45 52 31";
  Bytes plain = aare({ciphered, kAccepted, kNoDiagnostic, title, kInitiateResponse});
  // In a ciphered association a plain InitiateResponse is refused even when its title is present.
  EXPECT_EQ(_cosemAARE(ctx, plain.data(), plain.size()), kFailure) << "a plain InitiateResponse";
  Bytes noTitle = aare({ciphered, kAccepted, kNoDiagnostic, kInitiateResponse});
  EXPECT_EQ(_cosemAARE(ctx, noTitle.data(), noTitle.size()), kFailure) << "no responding AP title";
  // The recorded glo-initiateResponse (counter 6) under the recorded keys.
  Bytes recorded = aare({ciphered, kAccepted, kNoDiagnostic, title,
                         "BE 23 04 21 28 1F 30 00 00 00 06 B6 F9 64 BC EC 8E 64 51 54 49 D7 E9 35 87 77 AA 77 A1 F2 6D A6 "
                         "A2 FA 4D 1B 93"});
  // Flipping the last byte changes the authentication tag, so the answer must fail to verify.
  // Flipping it back restores the recorded bytes.
  recorded.back() ^= 1;
  EXPECT_EQ(_cosemAARE(ctx, recorded.data(), recorded.size()), kFailure) << "a changed tag";
  recorded.back() ^= 1;
  EXPECT_EQ(_cosemAARE(ctx, recorded.data(), recorded.size()), kOk);
  EXPECT_EQ(ctx->receivedGlobalCounter, 6u);
  // The accepted counter 6 is kept, so the same answer again is refused as a replay.
  EXPECT_EQ(_cosemAARE(ctx, recorded.data(), recorded.size()), kCounterReplayed) << "the same answer again";
}

// Release answers: the reason decides; a protected InitiateResponse that decodes must verify.
TEST(Rlre, ReasonAndProtectedUserInformation) {
  StackClient client(4096, kTransportWrapperA);
  CosemClientCtx* ctx = &client.ctx;
  ASSERT_EQ(setParamsAARQ(ctx, 3, 0, kAk, kEk, nullptr, 3, 12, kTitle, nullptr, 0, 1024, kConformance, 0, 0), kOk);
  // The protected answer below is processed with this server title in place.
  memcpy(ctx->serverSystemTitle, "KELPEER1", 8);
  // Before each call the lambda resets the release in flight and the associated state, so every
  // answer is judged from the same starting point.
  auto process = [&](const Bytes& m) {
    memcpy(ctx->rxApdu, m.data(), m.size());
    ctx->messageLength = m.size();
    ctx->rxComplete = 1;
    ctx->outstanding = kServiceRelease;
    ctx->connected = 2;
    return cosemProcess(ctx);
  };
  // Reason 1 returns 1 and leaves the association at 2.
  EXPECT_EQ(process(hex("63 03 80 01 01")), 1) << "not finished: still associated";
  EXPECT_EQ(ctx->connected, 2u);
  // An RLRE with no elements completes the release, and connected drops to 1.
  EXPECT_EQ(process(hex("63 00")), 0);
  EXPECT_EQ(ctx->connected, 1u);
  // The reason claims 2 bytes but only 1 follows.
  EXPECT_EQ(process(hex("63 03 80 02 00")), kUnexpectedResponse) << "a reason that overruns";
  const Bytes good = hex("63 28 80 01 00 BE 23 04 21 28 1F 30 00 00 00 0B 22 BA 59 D7 EB 60 B0 2A 46 B7 98 2F A3 A2 57 "
                         "E3 43 0D B6 1A FE C9 66 B8 FA D4");
  Bytes tampered = good;
  tampered.back() ^= 0x80;
  // Changing one bit of the protected user information makes it fail to verify, so the release
  // fails. The unchanged message returns 0.
  EXPECT_EQ(process(tampered), kFailure);
  EXPECT_EQ(process(good), 0);
}

}  // namespace
}  // namespace kel::dlms::stack
