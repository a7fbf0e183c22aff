// Wrapper transport (header layout, messages split across reads, wPort checks, bounds, time-outs)
// and the power-line path through the host's hooks.
#include <gtest/gtest.h>

#include "link_fixture.h"

namespace kel::dlms::stack {
namespace {

using testing::Bytes;
using testing::hex;
using testing::LinkTest;

// Four big-endian 16-bit fields (version, source, destination, APDU length) followed by the APDU,
// so a 20-byte APDU from 0x10 to 0x01 gets the header 00 01 00 10 00 01 00 14. Lengths above 65535
// keep only their low 16 bits.
Bytes wrapped(uint16_t source, uint16_t destination, const Bytes& apdu, uint16_t version = 1) {
  Bytes b = {uint8_t(version >> 8), uint8_t(version), uint8_t(source >> 8), uint8_t(source),
             uint8_t(destination >> 8), uint8_t(destination), uint8_t(apdu.size() >> 8), uint8_t(apdu.size())};
  b.insert(b.end(), apdu.begin(), apdu.end());
  return b;
}

// Each test opens a wrapper-A link with source wPort 0x10 and destination 0x01; send copies an
// APDU into txApdu and returns wrapperSend's code without reading any answer.
class Wrapper : public LinkTest {
 protected:
  void start(uint64_t apduCapacity = 4096) {
    open(kTransportWrapperA, apduCapacity, 512);
    ASSERT_EQ(setParamsCosemWrapper(ctx(), 0x10, 0x01), kOk);
  }
  uint16_t send(const Bytes& apdu) {
    memcpy(ctx()->txApdu, apdu.data(), apdu.size());
    ctx()->txApduLength = apdu.size();
    return wrapperSend(ctx());
  }
};

TEST_F(Wrapper, HeaderInFrontOfEveryApdu) {
  start();
  Bytes apdu(20);
  for (size_t i = 0; i < apdu.size(); ++i) apdu[i] = static_cast<uint8_t>(0xC0 + i);
  peer.step(wrapped(0x10, 0x01, apdu));
  ASSERT_EQ(send(apdu), kOk);
  EXPECT_EQ(Bytes(peer.writes[0].begin(), peer.writes[0].begin() + 8), hex("00 01 00 10 00 01 00 14"));
  // The outHeader goes in front of the APDU and counts in the length.
  ctx()->outHeader[0] = 0xE6;
  ctx()->outHeaderLength = 1;
  peer.step(wrapped(0x10, 0x01, hex("E6 C0 01")));
  ASSERT_EQ(send(hex("C0 01")), kOk);
  // outHeader applies to one send only: its length is back to 0 afterwards.
  EXPECT_EQ(ctx()->outHeaderLength, 0);
  WrapperHeader h{};
  // A header needs all 8 bytes. The parse reads the first write, the 20-byte APDU, which is why
  // the length is 20.
  EXPECT_FALSE(wrapperParseHeader(peer.writes[0].data(), 7, &h));
  ASSERT_TRUE(wrapperParseHeader(peer.writes[0].data(), 8, &h));
  EXPECT_EQ(h.version, 1);
  EXPECT_EQ(h.source, 0x10);
  EXPECT_EQ(h.destination, 1);
  EXPECT_EQ(h.length, 20);
}

TEST_F(Wrapper, MessageSplitAcrossReadsIsAssembled) {
  start();
  const Bytes answer = hex("C4 01 C1 00 09 0C 07 EA 0C 0D 07 05 13 33 00 80 00 00");
  // Three bytes per read, 20 ms apart: the 26-byte answer (8 header + 18 APDU), sent from 0x01 to
  // 0x10, arrives in 9 pieces that wrapperRecv must join.
  peer.maxPerRead = 3;
  peer.gapMs = 20;
  peer.step(wrapped(0x10, 0x01, hex("C0 01 C1 00 08 00 00 01 00 00 FF 02 00")), wrapped(0x01, 0x10, answer));
  ASSERT_EQ(send(hex("C0 01 C1 00 08 00 00 01 00 00 FF 02 00")), kOk);
  ASSERT_EQ(wrapperRecv(ctx(), 0), kOk);
  EXPECT_EQ(received(), answer);
  EXPECT_EQ(ctx()->rxComplete, 1);
  EXPECT_EQ(ctx()->addressMismatch, 0);
}

TEST_F(Wrapper, LargestMessageFitsTheRing) {
  // 65535, the largest value of the length field, plus the 8-byte header must fit; a capacity of
  // 70000 holds it.
  start(70000);
  Bytes big(65535);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i);
  peer.queue(wrapped(0x01, 0x10, big));
  // No request was sent, so the response timer is started here; wrapperRecv measures its time-out
  // from this value.
  quendrova_client_plafGetMSCounter(&ctx()->wrapperTxTimer);
  ASSERT_EQ(wrapperRecv(ctx(), 0), kOk);
  EXPECT_EQ(received(), big);
}

// A message carrying the client's own pair is dropped whole and the next one is taken, leaving
// addressMismatch at 0. When only a foreign source (0x02) arrives, the call times out with the
// flag at 1.
TEST_F(Wrapper, ForeignWPortsAreDroppedWholeAndFlagged) {
  start();
  peer.queue(wrapped(0x10, 0x01, hex("C4 01 C1 00 11 66")));  // swapped pair
  peer.queue(wrapped(0x01, 0x10, hex("C4 01 C1 00 11 07")));
  quendrova_client_plafGetMSCounter(&ctx()->wrapperTxTimer);
  ASSERT_EQ(wrapperRecv(ctx(), 0), kOk);
  EXPECT_EQ(received(), hex("C4 01 C1 00 11 07"));
  EXPECT_EQ(ctx()->receivedServerWPort, 0x10);
  EXPECT_EQ(ctx()->receivedClientWPort, 0x01);
  EXPECT_EQ(ctx()->addressMismatch, 0) << "the message taken was ours";
  peer.queue(wrapped(0x02, 0x10, hex("C2 00")));
  quendrova_client_plafGetMSCounter(&ctx()->wrapperTxTimer);
  EXPECT_EQ(wrapperRecv(ctx(), 0), kTimeout);
  EXPECT_EQ(ctx()->addressMismatch, 1);
}

TEST_F(Wrapper, BadVersionOversizeTimeOutAndPoll) {
  // A capacity of 64 makes the 100-byte message below too large.
  start(64);
  quendrova_client_plafGetMSCounter(&ctx()->wrapperTxTimer);
  EXPECT_EQ(wrapperRecv(ctx(), 1), kTimeout) << "poll returns at once";
  peer.queue(wrapped(0x01, 0x10, hex("C4"), 2));
  // A version other than 1 is refused; the test then empties the ring itself by moving its tail to
  // its head.
  EXPECT_EQ(wrapperRecv(ctx(), 0), kWrapperBadVersion);
  ctx()->wrapperTail = ctx()->wrapperHead;
  peer.queue(wrapped(0x01, 0x10, Bytes(100, 0xAA)));
  peer.queue(wrapped(0x01, 0x10, hex("C4 01 C1 00 11 01")));
  quendrova_client_plafGetMSCounter(&ctx()->wrapperTxTimer);
  // The oversize message is skipped whole, as the next call returns the following message intact.
  EXPECT_EQ(wrapperRecv(ctx(), 0), kNoRoom);
  ASSERT_EQ(wrapperRecv(ctx(), 0), kOk) << "the next message starts clean";
  EXPECT_EQ(received(), hex("C4 01 C1 00 11 01"));
  peer.queue(hex("00 01 00 01"));  // half a header, then nothing
  quendrova_client_plafGetMSCounter(&ctx()->wrapperTxTimer);
  // The half header never completes, so the call runs to its response time-out, at least 1000 ms
  // here.
  const int64_t start = nowMs();
  EXPECT_EQ(wrapperRecv(ctx(), 0), kTimeout);
  EXPECT_GE(nowMs() - start, 1000);
  EXPECT_EQ(wrapperAvailBytesRaw(ctx()), 0u) << "a time-out empties the ring";
}

// The diagnostic callback gets only the context, so collected frames go through this global;
// outside the trace test it is null and nothing is recorded.
std::vector<Bytes>* gTraced = nullptr;
// kDiagText entries are skipped, so only byte traces are collected.
void collectTrace(CosemClientCtx*, uint8_t, uint8_t kind, const uint8_t* data, uint32_t length) {
  if (gTraced != nullptr && kind != kDiagText) gTraced->emplace_back(data, data + length);
}

TEST_F(Wrapper, TraceOfAnAarqMasksTheAuthenticationValue) {
  start();
  // A high-level challenge is no stored secret, yet the authentication value is masked all the same.
  const Bytes aarq = hex("60 36 A1 09 06 07 60 85 74 05 08 01 01 8A 02 07 80 8B 07 60 85 74 05 08 02 02"
                         " AC 0A 80 08 31 32 33 34 35 36 37 38 BE 10 04 0E 01 00 00 00 06 5F 1F 04 00 00 1E 1D FF FF");
  std::vector<Bytes> traced;
  gTraced = &traced;
  // Registered around the single send only, so exactly one trace, the sent frame, is expected.
  registerDiagCallback(&collectTrace);
  peer.step(wrapped(0x10, 0x01, aarq));
  ASSERT_EQ(send(aarq), kOk);
  registerDiagCallback(nullptr);
  gTraced = nullptr;
  ASSERT_EQ(traced.size(), 1u);
  Bytes expected = wrapped(0x10, 0x01, aarq);
  // Offset 8 skips the wrapper header; AARQ bytes 28 to 37 become '*' in the trace only, while the
  // peer is given the unmasked bytes.
  std::fill(expected.begin() + 8 + 28, expected.begin() + 8 + 38, '*');  // 80 08 and the value
  EXPECT_EQ(traced[0], expected);
}

// ---- Power-line carrier ------------------------------------------------------------------------
struct PlcHost {
  // Last frame handed to plcSendHook, replaced on each send.
  Bytes sent;
  // Session values passed with the last send.
  uint8_t sessionA = 0, sessionB = 0;
  // Bytes the next plcReadHook hands over; cleared by every read.
  Bytes incoming;
  // plcTryLock counts each success and plcUnlock each release, so equal counts show that every
  // lock taken was given back.
  int locks = 0, unlocks = 0;
  // When false, plcTryLock fails and counts nothing.
  bool lockFree = true;
};
// The hooks carry no host pointer, so they reach the host through this global, which is set only
// during the PLC test.
PlcHost* gHost = nullptr;

// Copies at most capacity bytes and clears incoming either way, so anything beyond capacity is
// lost rather than kept for later; the two out-values are always 1 and 2, and the time argument is
// ignored.
uint32_t plcReadHook(uint8_t* buffer, uint32_t capacity, uint16_t* first, uint16_t* second, uint64_t) {
  *first = 1;
  *second = 2;
  const uint32_t n = static_cast<uint32_t>(std::min<size_t>(capacity, gHost->incoming.size()));
  if (n > 0) memcpy(buffer, gHost->incoming.data(), n);
  gHost->incoming.clear();
  return n;
}
void plcSendHook(const uint8_t* buffer, uint32_t length, uint8_t a, uint8_t b, uint64_t) {
  gHost->sent.assign(buffer, buffer + length);
  gHost->sessionA = a;
  gHost->sessionB = b;
}
int plcTryLock(uint64_t) {
  if (!gHost->lockFree) return 0;
  ++gHost->locks;
  return 1;
}
void plcUnlock() { ++gHost->unlocks; }

TEST(Plc, WriteAndReadThroughTheHostHooks) {
  kel::foundation::ScopedVirtualClock clock;
  PlcHost host;
  gHost = &host;
  // The hooks are registered before the client exists and cleared at the end of the test.
  registerPlcCallbacks(plcReadHook, plcSendHook, plcTryLock, plcUnlock);
  // APDU capacity 256, flags 0 and no channel: PLC traffic goes only through the hooks.
  testing::StackClient client(256, kTransportPlc, 0);
  ASSERT_TRUE(client.created);
  CosemClientCtx* ctx = &client.ctx;
  // 7 and 9 reach the send hook as its two session values; registering alone marks the context
  // connected.
  ASSERT_EQ(plcRegisterSession(ctx, 7, 9, 42), kOk);
  EXPECT_EQ(ctx->connected, 1u);
  ctx->outHeader[0] = 0xAA;
  ctx->outHeaderLength = 1;
  const Bytes apdu = hex("C0 01 C1 00 08 00 00 01 00 00 FF 02 00");
  memcpy(ctx->txApdu, apdu.data(), apdu.size());
  ctx->txApduLength = apdu.size();
  // The lock taken for the write is still held after it, as plcLockHeld shows.
  ASSERT_EQ(plcWrite(ctx), kOk);
  Bytes expected = {0xAA};
  expected.insert(expected.end(), apdu.begin(), apdu.end());
  EXPECT_EQ(host.sent, expected);
  EXPECT_EQ(host.sessionA, 7);
  EXPECT_EQ(host.sessionB, 9);
  EXPECT_EQ(ctx->plcLockHeld, 1);

  EXPECT_EQ(plcRead(ctx, 1), 2) << "poll without data";
  host.incoming = hex("C4 01 C1 00 11 05");
  ASSERT_EQ(plcRead(ctx, 0), kOk);
  EXPECT_EQ(Bytes(ctx->rxApdu, ctx->rxApdu + ctx->messageLength), hex("C4 01 C1 00 11 05"));
  // A read that finds nothing times out and releases the PLC lock held since the write.
  EXPECT_EQ(plcRead(ctx, 0), kTimeout);
  EXPECT_EQ(ctx->plcLockHeld, 0) << "a silent read gives the lock back";

  host.incoming = Bytes(300, 0x11);  // more than the APDU buffer
  EXPECT_EQ(plcRead(ctx, 0), kNoRoom);
  // Giving back the context lock must also give back the PLC lock, after which locks and unlocks
  // match.
  GetLock(ctx);
  ReleaseLock(ctx);
  EXPECT_EQ(ctx->plcLockHeld, 0) << "giving back the context lock gives back the PLC lock";
  EXPECT_EQ(host.locks, host.unlocks);

  host.lockFree = false;
  host.sent.clear();
  // With the host lock unavailable, plcWrite returns kTimeout without calling the send hook.
  EXPECT_EQ(plcWrite(ctx), kTimeout);
  EXPECT_TRUE(host.sent.empty()) << "nothing is sent without the lock";
  // Cleared so that later tests neither call these hooks nor reach a host on this test's stack.
  registerPlcCallbacks(nullptr, nullptr, nullptr, nullptr);
  gHost = nullptr;
}

}  // namespace
}  // namespace kel::dlms::stack
