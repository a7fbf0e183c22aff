// The stack against the project's DLMS server simulator (written apart from the client, from the
// standard): link set-up and release, segmented messages of several kilobytes both ways for windows
// 1 and 3 and information fields of 128 and 1024 bytes, RNR, lost and repeated frames, the wrapper.
// The association and GET APDUs are built by hand here; the services come in the next layer.
#include <gtest/gtest.h>

#include <memory>

#include "dlms/server_sim.h"
#include "dlms/stack/axdr.h"
#include "link_fixture.h"

namespace kel::dlms::stack {
namespace {

using testing::Bytes;
using testing::hex;
using testing::StackClient;

// AARQ of the lowest level, logical names, client max PDU 0xFFFF, conformance 00 1E 1D.
const Bytes kAarq = hex("60 1D A1 09 06 07 60 85 74 05 08 01 01 BE 10 04 0E 01 00 00 00 06 5F 1F 04 00 00 1E 1D FF FF");
// AARQ of the low level (password "12345678"), as client 32 of the simulated meter uses.
const Bytes kAarqLow = hex("60 36 A1 09 06 07 60 85 74 05 08 01 01 8A 02 07 80 8B 07 60 85 74 05 08 02 01"
                           " AC 0A 80 08 31 32 33 34 35 36 37 38 BE 10 04 0E 01 00 00 00 06 5F 1F 04 00 00 1E 1D FF FF");
const Bytes kRlrq = hex("62 03 80 01 00");
const Bytes kGetClock = hex("C0 01 C1 00 08 00 00 01 00 00 FF 02 00");

Bytes llc(const Bytes& apdu) {
  Bytes b = {0xE6, 0xE6, 0x00};
  b.insert(b.end(), apdu.begin(), apdu.end());
  return b;
}

// GET with a list of `count` clock reads: about 10 bytes a descriptor out, 15 bytes a result back.
Bytes getClockList(size_t count) {
  Bytes b = {0xC0, 0x03, 0xC1};
  uint8_t field[5];
  const size_t n = count < 128 ? (field[0] = static_cast<uint8_t>(count), 1)
                               : (field[0] = 0x82, field[1] = uint8_t(count >> 8), field[2] = uint8_t(count), 3);
  b.insert(b.end(), field, field + n);
  for (size_t i = 0; i < count; ++i) {
    const Bytes d = hex("00 08 00 00 01 00 00 FF 02 00");
    b.insert(b.end(), d.begin(), d.end());
  }
  return b;
}

// GET of load-profile rows first..last (selective access by entry).
Bytes getProfileRows(uint32_t first, uint32_t last) {
  Bytes b = hex("C0 01 C1 00 07 01 00 63 01 00 FF 02 01 02 02 04 06");
  for (uint32_t v : {first}) b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
  b.push_back(0x06);
  b.insert(b.end(), {uint8_t(last >> 24), uint8_t(last >> 16), uint8_t(last >> 8), uint8_t(last)});
  const Bytes tail = hex("12 00 01 12 00 00");
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

class SimLink : public ::testing::Test {
 protected:
  kel::foundation::ScopedVirtualClock clock;
  std::unique_ptr<kel::sim::dlms::ServerSim> server;
  std::unique_ptr<kel::sim::InProcessLine> line;
  Kel_CallbackChannel record{};
  Kel_SerialChannel channel{};
  std::unique_ptr<StackClient> client;

  void start(kel::sim::dlms::ServerState state, uint8_t transport = kTransportHdlc8, uint64_t apduCapacity = 65536) {
    state.serverMaxPdu = 0xFFFF;
    state.answerDelayMs = 2;
    server = std::make_unique<kel::sim::dlms::ServerSim>(std::move(state));
    line = std::make_unique<kel::sim::InProcessLine>(*server, kel::foundation::monotonicMs, kel::foundation::sleepMs);
    const Kel_CallbackChannel callbacks = line->callbacks();
    ASSERT_EQ(Kel_CallbackChannel_CreateContext(&record, &callbacks, &channel), KEL_OK);
    kel::test::usePrivateLock(channel);
    client = std::make_unique<StackClient>(apduCapacity, transport, 1, 4096, &channel, 2000);
    ASSERT_TRUE(client->created);
    ASSERT_EQ(initPort(ctx(), nullptr, nullptr, 0, nullptr, 9600, 0, 0, 0, 0), kOk);
  }
  void TearDown() override {
    client.reset();
    Kel_SerialChannel_Delete(&channel);
  }
  CosemClientCtx* ctx() { return &client->ctx; }

  // Sends one APDU over HDLC and reads the whole answer (window exchanges included).
  uint16_t exchange(const Bytes& apdu, Bytes* answer) {
    const Bytes message = llc(apdu);
    memcpy(ctx()->txApdu, message.data(), message.size());
    ctx()->txApduLength = message.size();
    ctx()->txPending = 1;
    uint16_t rc = hdlcWrite(ctx());
    if (rc != kOk) return rc;
    while ((rc = hdlcRead(ctx())) == kWindowExchanged) {
    }
    if (answer != nullptr && rc == kMessageComplete) {
      answer->assign(ctx()->rxApdu + 3, ctx()->rxApdu + ctx()->messageLength);
      EXPECT_EQ(Bytes(ctx()->rxApdu, ctx()->rxApdu + 3), hex("E6 E7 00"));
    }
    return rc;
  }
  void connect(uint16_t info, uint8_t window, uint8_t clientAddress = 16) {
    setParamsHDLC(ctx(), 4, clientAddress, 1, 17, window, window, info, info);
    ASSERT_EQ(sendSNRM(ctx(), 1), kOk);
    EXPECT_EQ(ctx()->maxInfoTx, info);
    EXPECT_EQ(ctx()->maxInfoRx, info);
    EXPECT_EQ(ctx()->windowTx, window);
    EXPECT_EQ(ctx()->windowRx, window);
    EXPECT_EQ(server->negotiatedInfoReceive(), info);
    Bytes aare;
    ASSERT_EQ(exchange(clientAddress == 32 ? kAarqLow : kAarq, &aare), kMessageComplete);
    ASSERT_GE(aare.size(), 18u);
    EXPECT_EQ(aare[0], 0x61);
    EXPECT_EQ(Bytes(aare.begin() + 13, aare.begin() + 18), hex("A2 03 02 01 00")) << "association accepted";
  }
};

// Link set-up, a lowest-level association, a GET of the clock, release and DISC, for every address form.
TEST_F(SimLink, SetUpGetClockAndRelease) {
  for (uint8_t size : {1, 2, 4}) {
    start(kel::sim::dlms::defaultServer());
    setParamsHDLC(ctx(), size, 16, 1, 17, 1, 1, 128, 128);
    ASSERT_EQ(sendSNRM(ctx(), 1), kOk) << int(size);
    EXPECT_EQ(ctx()->connected, 1u);
    Bytes answer;
    ASSERT_EQ(exchange(kAarq, &answer), kMessageComplete);
    ASSERT_EQ(exchange(kGetClock, &answer), kMessageComplete);
    EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 6), hex("C4 01 C1 00 09 0C"));
    EXPECT_EQ(answer.size(), 18u);
    ASSERT_EQ(exchange(kRlrq, &answer), kMessageComplete);
    EXPECT_EQ(answer[0], 0x63);
    ASSERT_EQ(sendDISC(ctx()), kOk);
    EXPECT_EQ(ctx()->connected, 0u);
    EXPECT_FALSE(server->linkConnected());
    TearDown();
  }
}

// Several kilobytes both ways: a SET of a 5000-byte string, a GET with a list of 255 clock reads
// (2.5 KB out, 3.8 KB back) and 300 load-profile rows, for windows 1 and 3 and fields of 128 and
// 1024 bytes.
TEST_F(SimLink, SegmentedMessagesBothWaysWithWindowsAndFieldSizes) {
  for (uint16_t info : {128, 1024}) {
    for (uint8_t window : {1, 3}) {
      SCOPED_TRACE("info " + std::to_string(info) + " window " + std::to_string(window));
      // A data object 0.0.96.1.9.255 that client 32 may write, with room for 8 KB.
      kel::sim::dlms::ServerState state = kel::sim::dlms::defaultServer();
      auto data = std::make_unique<kel::sim::dlms::CosemObject>(1, 0, kel::sim::dlms::obis(0, 0, 96, 1, 9, 255), 2);
      data->setValue(2, kel::sim::dlms::Value::octetString({}), 8192);
      data->setAccess(2, kel::sim::dlms::kReadWrite);
      state.objects.push_back(std::move(data));
      start(std::move(state));
      connect(info, window, 32);
      Bytes set = hex("C1 01 C1 00 01 00 00 60 01 09 FF 02 00 09 82 13 88");
      for (int i = 0; i < 5000; ++i) set.push_back(static_cast<uint8_t>('A' + i % 26));
      Bytes answer;
      ASSERT_EQ(exchange(set, &answer), kMessageComplete);
      EXPECT_EQ(answer, hex("C5 01 C1 00")) << testing::ScriptedPeer::toHex(answer);
      kel::sim::dlms::LoggedRequest logged;
      ASSERT_TRUE(server->request(server->requestCount() - 1, logged));
      EXPECT_EQ(logged.length, set.size()) << "the server reassembled the whole request";
      // Read back: the string arrives segmented.
      ASSERT_EQ(exchange(hex("C0 01 C1 00 01 00 00 60 01 09 FF 02 00"), &answer), kMessageComplete);
      ASSERT_EQ(answer.size(), 4u + 4 + 5000);
      EXPECT_EQ(Bytes(answer.begin() + 4 + 4, answer.end()), Bytes(set.begin() + 17, set.end()));

      const Bytes list = getClockList(255);
      ASSERT_EQ(exchange(list, &answer), kMessageComplete);
      ASSERT_EQ(answer.size(), 5u + 255 * 15) << testing::ScriptedPeer::toHex(answer);
      EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 7), hex("C4 03 C1 81 FF 00 09"));

      ASSERT_EQ(exchange(getProfileRows(1, 300), &answer), kMessageComplete);
      ASSERT_GT(answer.size(), 4000u);
      EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 4), hex("C4 01 C1 00"));
      // The rows decode as an array of 300 structures.
      memcpy(ctx()->rxApdu, answer.data(), answer.size());
      setReadWindow(ctx(), 4, answer.size());
      CosemValue rows{};
      ASSERT_EQ(_cosemDecodeVarValue(&rows, ctx()), kOk);
      EXPECT_EQ(rows.type, kTagArray);
      EXPECT_EQ(rows.length, 300u);
      EXPECT_EQ(ctx()->readPos, answer.size());
      freeComplexData(ctx(), &rows);
      ASSERT_EQ(sendDISC(ctx()), kOk);
      TearDown();
    }
  }
}

TEST_F(SimLink, BusyServerAnswersAfterRnr) {
  start(kel::sim::dlms::defaultServer());
  connect(128, 1);
  server->faults().busy = 2;
  Bytes answer;
  ASSERT_EQ(exchange(kGetClock, &answer), kMessageComplete);
  EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 4), hex("C4 01 C1 00"));
}

// A frame lost on the way to the server, on the way back, an RR lost, and repeated frames: each
// recovered by the link, the answer complete and nothing processed twice.
TEST_F(SimLink, LostAndRepeatedFramesAreRecovered) {
  const struct {
    const char* what;
    uint32_t dropInput, dropOutput;
    int32_t duplicate;
    uint8_t window;
  } cases[] = {
      {"request frame lost", 1, 0, 0, 1},
      {"second request segment lost", 2, 0, 0, 1},
      {"answer segment lost", 0, 2, 0, 1},
      {"RR lost", 3, 0, 0, 1},
      {"frame in a window of 3 lost", 0, 2, 0, 3},
      {"RR lost, window of 3", 2, 0, 0, 3},
      {"answer frames repeated", 0, 0, 3, 1},
      {"answer frames repeated, window of 3", 0, 0, 3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start(kel::sim::dlms::defaultServer());
    connect(128, c.window);
    const uint64_t before = server->totalRequests();
    server->faults().dropInputAfter = c.dropInput;
    server->faults().dropOutputAfter = c.dropOutput;
    server->faults().duplicate = c.duplicate;
    Bytes answer;
    ASSERT_EQ(exchange(getClockList(40), &answer), kMessageComplete);
    EXPECT_EQ(answer.size(), 4u + 40 * 15);
    EXPECT_EQ(server->totalRequests(), before + 1);
    ASSERT_EQ(exchange(kGetClock, &answer), kMessageComplete) << "the link goes on in step";
    EXPECT_EQ(answer.size(), 18u);
    TearDown();
  }
}

TEST_F(SimLink, DamagedFramesAndSplitAnswers) {
  start(kel::sim::dlms::defaultServer());
  connect(128, 1);
  server->faults().corruptFcs = 1;
  Bytes answer;
  ASSERT_EQ(exchange(kGetClock, &answer), kMessageComplete);
  EXPECT_EQ(answer.size(), 18u);
  server->faults().split = 4;
  server->faults().splitBytes = 5;
  server->faults().splitGapMs = 10;
  ASSERT_EQ(exchange(getClockList(20), &answer), kMessageComplete);
  EXPECT_EQ(answer.size(), 4u + 20 * 15);
}

TEST_F(SimLink, DiscWithoutLinkIsAnsweredByDm) {
  start(kel::sim::dlms::defaultServer());
  setParamsHDLC(ctx(), 4, 16, 1, 17, 1, 1, 128, 128);
  EXPECT_EQ(sendDISC(ctx()), kFailure) << "DM";
  server->state().discAnswer = kel::sim::dlms::DiscAnswer::kAlwaysUa;
  EXPECT_EQ(sendDISC(ctx()), kOk);
}

// The wrapper over the in-process line, with answers split into pieces.
TEST_F(SimLink, WrapperAssociationAndGetWithSplitAnswers) {
  kel::sim::dlms::ServerState state = kel::sim::dlms::defaultServer();
  state.transport = kel::sim::dlms::Transport::kWrapper;
  start(std::move(state), kTransportWrapperA);
  ASSERT_EQ(setParamsCosemWrapper(ctx(), 16, 1), kOk);
  auto send = [this](const Bytes& apdu, Bytes* answer) -> uint16_t {
    memcpy(ctx()->txApdu, apdu.data(), apdu.size());
    ctx()->txApduLength = apdu.size();
    EXPECT_EQ(wrapperSend(ctx()), kOk);
    const uint16_t rc = wrapperRecv(ctx(), 0);
    if (rc != kOk) return rc;
    answer->assign(ctx()->rxApdu, ctx()->rxApdu + ctx()->messageLength);
    return rc;
  };
  Bytes answer;
  ASSERT_EQ(send(kAarq, &answer), kOk);
  EXPECT_EQ(answer[0], 0x61);
  // Pieces of 50 bytes 5 ms apart: the whole answer arrives within the response time-out, which
  // counts from the request.
  server->faults().split = -1;
  server->faults().splitBytes = 50;
  server->faults().splitGapMs = 5;
  ASSERT_EQ(send(getClockList(255), &answer), kOk);
  EXPECT_EQ(answer.size(), 5u + 255 * 15);
  ASSERT_EQ(send(kRlrq, &answer), kOk);
  EXPECT_EQ(answer[0], 0x63);
}

}  // namespace
}  // namespace kel::dlms::stack
