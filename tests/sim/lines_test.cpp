// The simulator's lines: the in-process line under the library's virtual clock, and the line
// server on a pseudo-terminal.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/clock.h"
#include "in_process_line.h"
#include "kelmora/result.h"
#include "line_server.h"
#include "sim_test_support.h"

namespace kel::sim::test {
namespace {

using three_phase::buildFrame;

// Members are built in declaration order: the virtual clock first, then the meter, then the line,
// which holds a reference to *meter and reads time and sleeps through foundation::monotonicMs and
// sleepMs. The exact millisecond counts in these tests therefore come from the virtual clock, not
// the wall clock.
class InProcessLineTest : public ::testing::Test {
 protected:
  foundation::ScopedVirtualClock clock;
  std::unique_ptr<three_phase::MeterSim> meter = std::make_unique<three_phase::MeterSim>();
  InProcessLine line{*meter, foundation::monotonicMs, foundation::sleepMs};

  // Writes through the line's callback channel, the way the library reaches the line, with a 100
  // ms time-out. The whole frame is expected to be taken in one call, and the callback's result
  // code is returned for the caller to check.
  uint32_t write(const Bytes& frame) {
    uint32_t written = 0;
    Kel_CallbackChannel cb = line.callbacks();
    uint32_t rc = cb.WriteCallback(cb.UserContext, frame.data(), static_cast<uint32_t>(frame.size()), 100, &written);
    EXPECT_EQ(written, frame.size());
    return rc;
  }
  // Reads at most 512 bytes through the channel and returns only the bytes received. The result
  // code is stored in rc when the caller asks for it.
  Bytes read(uint32_t timeoutMs, uint32_t* rc = nullptr) {
    uint8_t buffer[512];
    uint32_t received = 0;
    Kel_CallbackChannel cb = line.callbacks();
    uint32_t result = cb.ReadCallback(cb.UserContext, buffer, sizeof(buffer), timeoutMs, &received);
    if (rc != nullptr) *rc = result;
    return Bytes(buffer, buffer + received);
  }
};

// With a 40 ms answer delay, the 100 ms read returns as soon as the answer is due, so 40 virtual
// ms pass rather than the whole time-out. The empty 250 ms read after it brings the total to 40 +
// 250 = 290.
TEST_F(InProcessLineTest, ReadWaitsForTheAnswerOnTheVirtualClock) {
  meter->state().answerDelayMs = 40;
  const int64_t start = foundation::monotonicMs();
  ASSERT_EQ(write(buildFrame(0x05, {0x00})), KEL_OK);
  EXPECT_EQ(read(100), (Bytes{0x05, 0x00, 0x02, 0xE0}));
  EXPECT_EQ(foundation::monotonicMs() - start, 40);
  // Nothing pending: the read waits its whole time-out and returns no bytes, successfully.
  uint32_t rc = 1;
  EXPECT_TRUE(read(250, &rc).empty());
  EXPECT_EQ(rc, KEL_OK);
  EXPECT_EQ(foundation::monotonicMs() - start, 290);
}

// The answer is due at 500 ms. The two 100 ms reads end at about 100 and 200 ms with nothing. The
// answer stays queued until the 1000 ms read, which returns all 4 bytes once the clock reaches
// 500.
TEST_F(InProcessLineTest, AnswerDueAfterTheTimeoutIsLeftForTheNextRead) {
  meter->state().answerDelayMs = 500;
  write(buildFrame(0x05, {0x00}));
  EXPECT_TRUE(read(100).empty());
  EXPECT_TRUE(read(100).empty());
  EXPECT_EQ(read(1000).size(), 4u);
}

// The answer is cut after 3 bytes, with a 25 ms gap before its last byte. The 10 ms read ends
// inside that gap, and the next read picks up the remaining byte.
TEST_F(InProcessLineTest, SplitAnswerIsReadPieceByPiece) {
  meter->faults().split = 1;
  meter->faults().splitBytes = 3;
  meter->faults().splitGapMs = 25;
  write(buildFrame(0x05, {0x00}));
  EXPECT_EQ(read(100).size(), 3u);
  EXPECT_TRUE(read(10).empty());  // the gap is longer than this read's time-out
  EXPECT_EQ(read(100).size(), 1u);
}

// With requestStop(1, 1), the traced reads give KEL_OK, then KEL_STOP_REQUESTED, then KEL_OK
// again. Only the second read reports the stop, and the line carries on normally after it.
TEST_F(InProcessLineTest, HostStopIsReturnedOnRequestedReads) {
  line.requestStop(1, 1);
  uint32_t rc = 1;
  read(10, &rc);
  EXPECT_EQ(rc, KEL_OK);
  read(10, &rc);
  EXPECT_EQ(rc, KEL_STOP_REQUESTED);
  read(10, &rc);
  EXPECT_EQ(rc, KEL_OK);
}

// Uses the raw callbacks and a stack buffer rather than the fixture's read, whose returned vector
// would itself allocate. The frames and the channel are made before the count is taken, so only
// the line and the meter are measured. Each exchange reads until an empty read, which ends after
// its 100 ms time-out.
TEST_F(InProcessLineTest, ExchangesThroughTheLineAllocateNothing) {
  meter->faults().split = -1;
  const Bytes open = buildFrame(0x05, {0x01, 0x02, 2, 2, 2, 2, 2, 2});
  const Bytes energy = buildFrame(0x05, {0x05, 0x00, 0x06});
  Kel_CallbackChannel cb = line.callbacks();
  uint8_t buffer[512];
  uint32_t received = 0, total = 0, written = 0;
  const uint64_t before = allocationCount();
  for (const Bytes* frame : {&open, &energy}) {
    cb.WriteCallback(cb.UserContext, frame->data(), static_cast<uint32_t>(frame->size()), 100, &written);
    do {
      cb.ReadCallback(cb.UserContext, buffer, sizeof(buffer), 100, &received);
      total += received;
    } while (received > 0);
  }
  EXPECT_EQ(allocationCount(), before);
  EXPECT_EQ(total, 4u + 83u);  // status answer, then 80 data bytes in a frame
}

// writeCurrent and readCurrent take no user context and reach whichever line was made current.
// With no line current they return KEL_E_NOT_READY, and releaseCurrent brings that answer back.
TEST_F(InProcessLineTest, CurrentLineServesCallbacksWithoutUserContext) {
  uint32_t written = 0;
  const Bytes frame = buildFrame(0x05, {0x00});
  EXPECT_EQ(InProcessLine::writeCurrent(nullptr, frame.data(), 4, 100, &written), KEL_E_NOT_READY);
  line.makeCurrent();
  EXPECT_EQ(InProcessLine::writeCurrent(nullptr, frame.data(), 4, 100, &written), KEL_OK);
  uint8_t buffer[16];
  uint32_t received = 0;
  EXPECT_EQ(InProcessLine::readCurrent(nullptr, buffer, sizeof(buffer), 100, &received), KEL_OK);
  EXPECT_EQ(received, 4u);
  line.releaseCurrent();
  EXPECT_EQ(InProcessLine::readCurrent(nullptr, buffer, sizeof(buffer), 100, &received), KEL_E_NOT_READY);
}

// Runs the real line server on a pseudo-terminal in a second thread. openPty returns the master
// descriptor to serve and fills in the path of the other end, which the test opens like a serial
// port.
TEST(LineServerTest, ServesTheMeterOnAPseudoTerminal) {
  auto meter = std::make_unique<three_phase::MeterSim>();
  LineServerOptions options;
  options.baudRate = 9600;
  LineServer server(*meter, options);
  std::string path;
  int keep = -1;
  int master = LineServer::openPty(path, keep);
  ASSERT_GE(master, 0);
  std::thread thread([&] { server.serveFd(master, false); });

  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  // Raw mode stops the terminal layer from echoing or translating the frame's bytes, which would
  // change both what the meter receives and what the test reads back.
  termios tio = {};
  ASSERT_EQ(::tcgetattr(fd, &tio), 0);
  ::cfmakeraw(&tio);
  ::tcsetattr(fd, TCSANOW, &tio);
  const Bytes request = buildFrame(0x05, {0x00});
  ASSERT_EQ(::write(fd, request.data(), request.size()), 4);
  Bytes answer;
  // Reads until the 4 answer bytes have arrived. A failed or timed-out poll or read ends the loop,
  // so the comparison below reports a short answer instead of the test hanging.
  while (answer.size() < 4) {
    pollfd p = {fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) break;  // generous: the answer normally takes milliseconds
    uint8_t buffer[16];
    ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n <= 0) break;
    answer.insert(answer.end(), buffer, buffer + n);
  }
  EXPECT_EQ(answer, (Bytes{0x05, 0x00, 0x02, 0xE0}));
  EXPECT_EQ(meter->requestCount(), 1u);
  // The server is stopped and its thread joined before the descriptors are closed, so the serving
  // thread never works on a closed master.
  server.stop();
  thread.join();
  ::close(fd);
  ::close(master);
  ::close(keep);
}

// A device that answers a request of a known length at once with an answer of a known length,
// and notes when the request's last byte reached it.
class FixedAnswerDevice final : public ByteDevice {
 public:
  // Fills the answer with 0, 1, 2, ... (modulo 256), so its length alone identifies it.
  FixedAnswerDevice(size_t requestLength, size_t answerLength)
      : requestLength_(requestLength), answer_(answerLength) {
    for (size_t i = 0; i < answer_.size(); ++i) answer_[i] = static_cast<uint8_t>(i);
  }
  // Counts request bytes across calls. The first time the count reaches requestLength_, it stamps
  // the arrival time and rewinds the answer. Later bytes change nothing, because the stamp is
  // already set.
  void onReceive(const uint8_t*, size_t length, int64_t nowMs) override {
    received_ += length;
    if (received_ >= requestLength_ && requestAtMs_.load() < 0) {
      requestAtMs_.store(nowMs);
      pending_ = 0;
    }
  }
  // Gives nothing before the request is whole. After that it copies the next part of the answer,
  // as much as capacity allows, and advances pending_, so repeated calls hand out the answer in
  // order.
  size_t takeOutput(uint8_t* buffer, size_t capacity, int64_t) override {
    if (requestAtMs_.load() < 0) return 0;
    size_t n = std::min(capacity, answer_.size() - pending_);
    std::copy_n(answer_.begin() + static_cast<long>(pending_), n, buffer);
    pending_ += n;
    return n;
  }
  // The answer is due at the arrival time until all of it has been taken; after that nothing is
  // due (-1).
  int64_t nextOutputAtMs() const override {
    return requestAtMs_.load() >= 0 && pending_ < answer_.size() ? requestAtMs_.load() : -1;
  }
  int64_t requestAtMs() const { return requestAtMs_.load(); }

 private:
  size_t requestLength_;
  Bytes answer_;
  size_t received_ = 0;
  size_t pending_ = 0;
  // Atomic because the server thread stamps it while the test thread reads it after the exchange.
  std::atomic<int64_t> requestAtMs_{-1};
};

// At a baud rate both directions take their line time: 10 bit times a byte. The request reaches
// the device no sooner than its bytes could have crossed the line, and the answer is whole at the
// host no sooner than the bytes of both could have. Lower bounds only: a loaded machine is
// slower, never faster.
TEST(LineServerTest, PacedLineTakesTheLineTimeEachWay) {
  constexpr uint32_t kBaud = 19200;
  constexpr size_t kRequest = 48, kAnswer = 200;
  // At 10 bit times a byte, 10^10 ns / 19200 = 520833 ns (integer division). The 48-byte request
  // therefore takes about 25 ms, and request plus 200-byte answer about 129 ms.
  constexpr int64_t kByteNs = 10'000'000'000LL / kBaud;
  FixedAnswerDevice device(kRequest, kAnswer);
  LineServerOptions options;
  options.baudRate = kBaud;
  LineServer server(device, options);
  std::string path;
  int keep = -1;
  int master = LineServer::openPty(path, keep);
  ASSERT_GE(master, 0);
  std::thread thread([&] { server.serveFd(master, false); });
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  termios tio = {};
  ASSERT_EQ(::tcgetattr(fd, &tio), 0);
  ::cfmakeraw(&tio);
  ::tcsetattr(fd, TCSANOW, &tio);

  auto steadyNs = [] {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
  };
  const Bytes request(kRequest, 0x55);
  const int64_t sentNs = steadyNs();
  ASSERT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(kRequest));
  size_t got = 0;
  while (got < kAnswer) {
    pollfd p = {fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) break;  // generous: the exchange takes about 130 ms
    uint8_t buffer[256];
    ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  // Taken as soon as the loop ends, before stop and join, so shutdown time is not counted in the
  // exchange.
  const int64_t answeredNs = steadyNs();
  server.stop();
  thread.join();
  ::close(fd);
  ::close(master);
  ::close(keep);

  ASSERT_EQ(got, kAnswer);
  // The device's time is whole milliseconds of the same steady clock.
  ASSERT_GE(device.requestAtMs(), 0);
  // The earliest moment the request's last byte could have arrived, in whole milliseconds like the
  // device's stamp. For a send at t ns this is (t + 24,999,984) / 10^6.
  EXPECT_GE(device.requestAtMs(), (sentNs + static_cast<int64_t>(kRequest) * kByteNs) / 1'000'000)
      << "the request reached the device before its line time";
  EXPECT_GE(answeredNs - sentNs, static_cast<int64_t>(kRequest + kAnswer) * kByteNs)
      << "the answer was whole before the line time of request and answer";
}

}  // namespace
}  // namespace kel::sim::test
