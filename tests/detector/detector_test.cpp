// Detection against the DLMS server simulator (sim/dlms), in-process behind a callback channel on the
// virtual clock: meters at low, middle and high addresses answering DISC with UA or DM, damaged
// answers, names of every accepted and a refused length, a line without a meter, a line where every
// address answers DISC but nothing else, the host's stop, several meters on one line; and the flat
// DetectMeter over a pseudo-terminal served by the kelmora-sim program.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/slot_table.h"
#include "dlms/client/sim_process.h"
#include "dlms/server_sim.h"
#include "foundation/clock.h"
#include "in_process_line.h"
#include "kelmora/detector.h"
#include "kelmora/flat.h"
#include "shared_line.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace dsim = kel::sim::dlms;

const dsim::Obis kNameObject = dsim::obis(0, 0, 42, 0, 0, 255);

dsim::ServerState meterAt(uint16_t lower, dsim::DiscAnswer disc = dsim::DiscAnswer::kByState,
                          const std::string& name = "KELSIM0012345678") {
  dsim::ServerState state = dsim::defaultServer();
  state.lowerAddress = lower;
  state.discAnswer = disc;
  for (auto& object : state.objects) {
    if (object->logicalName() == kNameObject) {
      object = dsim::makeData(kNameObject, dsim::Value::octetString(Bytes(name.begin(), name.end())));
    }
  }
  return state;
}

// The far end of a line that only listens: it keeps every frame the host sends. Frames are cut by
// their length field (a check sequence may hold the flag's value; the line does not stuff bytes).
class Listener final : public kel::sim::ByteDevice {
 public:
  void onReceive(const uint8_t* data, size_t length, int64_t) override {
    for (size_t i = 0; i < length; ++i) {
      if (current_.empty() && data[i] == 0x7E) continue;  // flags between frames
      current_.push_back(data[i]);
      if (current_.size() >= 2 && current_.size() == (((current_[0] & 7u) << 8) | current_[1])) {
        frames.push_back(current_);
        current_.clear();
      }
    }
  }
  size_t takeOutput(uint8_t*, size_t, int64_t) override { return 0; }
  int64_t nextOutputAtMs() const override { return -1; }
  std::vector<Bytes> frames;  // format field to FCS

 private:
  Bytes current_;
};

// A line on which every address answers DISC with DM and nothing else is ever answered.
class DmToEveryDisc final : public kel::sim::ByteDevice {
 public:
  void onReceive(const uint8_t* data, size_t length, int64_t nowMs) override {
    listener_.onReceive(data, length, nowMs);
    for (; seen_ < listener_.frames.size(); ++seen_) {
      const Bytes& frame = listener_.frames[seen_];
      if (frame.size() < 8 || frame[5] != 0x53) continue;
      Bytes dm = {0xA0, 0x08, frame[4], frame[2], frame[3], 0x1F};
      const uint16_t hcs = dsim::fcs16(dm.data(), dm.size());
      dm.push_back(static_cast<uint8_t>(hcs));
      dm.push_back(static_cast<uint8_t>(hcs >> 8));
      out_.push_back(0x7E);
      out_.insert(out_.end(), dm.begin(), dm.end());
      out_.push_back(0x7E);
      readyAt_ = nowMs + 5;
    }
  }
  size_t takeOutput(uint8_t* buffer, size_t capacity, int64_t nowMs) override {
    if (out_.empty() || nowMs < readyAt_) return 0;
    const size_t n = std::min(capacity, out_.size());
    memcpy(buffer, out_.data(), n);
    out_.erase(out_.begin(), out_.begin() + static_cast<ptrdiff_t>(n));
    return n;
  }
  int64_t nextOutputAtMs() const override { return out_.empty() ? -1 : readyAt_; }
  void discardOutput() override { out_.clear(); }

 private:
  Listener listener_;
  size_t seen_ = 0;
  Bytes out_;
  int64_t readyAt_ = 0;
};

class DetectorTest : public ::testing::Test {
 protected:
  // Puts the device on the detector's channel.
  void connect(kel::sim::ByteDevice& device) {
    line_ = std::make_unique<kel::sim::InProcessLine>(device, kel::foundation::monotonicMs, kel::foundation::sleepMs);
    Kel_CallbackChannel callbacks = line_->callbacks();
    ASSERT_EQ(Kel_CallbackChannel_CreateContext(&callbackRecord_, &callbacks, &channel_), KEL_OK);
    ASSERT_EQ(Kel_MeterDetector_CreateContext(&channel_, &detector_), KEL_OK);
  }
  // DISC frames the listener heard, as (lower address, client) pairs.
  static std::vector<std::pair<int, int>> discs(const Listener& listener) {
    std::vector<std::pair<int, int>> out;
    for (const Bytes& f : listener.frames) {
      if (f.size() >= 8 && f[5] == 0x53) out.emplace_back(f[3] >> 1, f[4] >> 1);
    }
    return out;
  }
  std::string name() const {
    return std::string(reinterpret_cast<const char*>(detector_.LogicalDeviceName + 1), detector_.LogicalDeviceName[0]);
  }
  int64_t nowMs() const { return kel::foundation::monotonicMs(); }

  kel::foundation::ScopedVirtualClock clock_;
  std::unique_ptr<kel::sim::InProcessLine> line_;
  Kel_CallbackChannel callbackRecord_{};
  Kel_SerialChannel channel_{};
  Kel_MeterDetector detector_{};
  uint32_t found_ = 9;
};

TEST_F(DetectorTest, FindsAMeterAtLowMiddleAndHighAddressesAnsweringDiscWithUaOrDm) {
  const struct {
    uint16_t address;
    dsim::DiscAnswer disc;
  } cases[] = {{16, dsim::DiscAnswer::kAlwaysUa},
               {17, dsim::DiscAnswer::kAlwaysDm},
               {70, dsim::DiscAnswer::kByState},
               {125, dsim::DiscAnswer::kAlwaysUa},
               {125, dsim::DiscAnswer::kAlwaysDm}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    dsim::ServerSim meter(meterAt(c.address, c.disc));
    connect(meter);
    const int64_t start = nowMs();
    ASSERT_EQ(Kel_MeterDetector_DetectAnyAddress(&detector_, &found_), KEL_OK);
    EXPECT_EQ(found_, 1u);
    EXPECT_EQ(detector_.Address, c.address);
    EXPECT_EQ(detector_.NameFound, 1u);
    EXPECT_EQ(name(), "KELSIM0012345678");
    // One DISC per address below the meter's, then DISC, SNRM, AARQ, GET and the closing DISC.
    EXPECT_EQ(line_->writes(), static_cast<uint64_t>(c.address - 16 + 5));
    EXPECT_GE(nowMs() - start, (c.address - 16) * 150);
    EXPECT_FALSE(meter.linkConnected());  // the last step disconnects
    // The association read the name as the public client, with the frames' own invoke id.
    ASSERT_EQ(meter.requestCount(), 2u);
    dsim::LoggedRequest get;
    ASSERT_TRUE(meter.request(1, get));
    EXPECT_EQ(get.client, 16);
    EXPECT_EQ(get.bytes[0], 0xC0);
  }
}

TEST_F(DetectorTest, AnAnswerWithAWrongFcsCountsAsNoAnswer) {
  // The meter at 16 spoils its first answer: the sweep goes on to 125, then finds it from client 32.
  dsim::ServerSim meter(meterAt(16, dsim::DiscAnswer::kAlwaysDm));
  meter.faults().corruptFcs = 1;
  connect(meter);
  ASSERT_EQ(Kel_MeterDetector_DetectAnyAddress(&detector_, &found_), KEL_OK);
  EXPECT_EQ(found_, 1u);
  EXPECT_EQ(detector_.Address, 16);
  EXPECT_EQ(detector_.ClientAddress, 32);
  EXPECT_EQ(line_->writes(), 110u + 5u);
}

TEST_F(DetectorTest, ALineWithoutAMeterEndsWithNothingFoundAfterTheSweep) {
  Listener listener;
  connect(listener);
  const int64_t start = nowMs();
  ASSERT_EQ(Kel_MeterDetector_DetectAnyAddress(&detector_, &found_), KEL_OK);
  EXPECT_EQ(found_, 0u);
  std::vector<std::pair<int, int>> expected;
  for (int client : {16, 32, 48}) {
    for (int address = 16; address <= 125; ++address) expected.emplace_back(address, client);
  }
  EXPECT_EQ(discs(listener), expected);  // 330 probes, nothing else
  EXPECT_EQ(listener.frames.size(), 330u);
  EXPECT_GE(nowMs() - start, 330 * 150);
  EXPECT_LT(nowMs() - start, 330 * 150 + 5000);
}

TEST_F(DetectorTest, OneAddressIsAskedFromEachClientInTurn) {
  Listener listener;
  connect(listener);
  ASSERT_EQ(Kel_MeterDetector_DetectOneAddress(&detector_, 99, &found_), KEL_OK);
  EXPECT_EQ(found_, 0u);
  EXPECT_EQ(discs(listener), (std::vector<std::pair<int, int>>{{99, 16}, {99, 32}, {99, 48}}));
  EXPECT_EQ(Kel_MeterDetector_DetectOneAddress(&detector_, 128, &found_), KEL_E_INVALID_ARG);
  EXPECT_EQ(listener.frames.size(), 3u);
}

TEST_F(DetectorTest, NamesOfElevenToSixteenCharactersAreTakenOnlyFromTheirOwnBytes) {
  const std::string full = "KELMETER12345678";
  for (size_t length = 10; length <= 16; ++length) {
    SCOPED_TRACE(length);
    dsim::ServerSim meter(meterAt(16, dsim::DiscAnswer::kByState, full.substr(0, length)));
    connect(meter);
    ASSERT_EQ(Kel_MeterDetector_DetectOneAddress(&detector_, 16, &found_), KEL_OK);
    if (length == 10) {
      // Refused every time: three sequences from each client, then nothing found.
      EXPECT_EQ(found_, 0u);
      EXPECT_EQ(detector_.NameFound, 0u);
      EXPECT_EQ(meter.totalRequests(), 2u * 3 * KEL_METER_DETECTOR_SEQUENCES);
      continue;
    }
    EXPECT_EQ(found_, 1u);
    EXPECT_EQ(name(), full.substr(0, length));
    for (size_t i = 1 + length; i < sizeof detector_.LogicalDeviceName; ++i) {
      EXPECT_EQ(detector_.LogicalDeviceName[i], 0) << i;
    }
  }
}

TEST_F(DetectorTest, IdentifiersArePackedFromTheLastEightCharacters) {
  const struct {
    const char* name;
    uint8_t ids[12];
  } cases[] = {
      {"KELMETER12345678", {0x01, 0x01, 0x12, 0x34, 0x56, 0x78, 0x03, 0x01, 0x12, 0x34, 0x56, 0x78}},
      // "METER123": 'M' x 16 | ('E' - 0x30) = D5, 'T','E' = 55, 'R','1' = 21, '2','3' = 23
      {"KELMETER123", {0x01, 0x01, 0xD5, 0x55, 0x21, 0x23, 0x03, 0x01, 0xD5, 0x55, 0x21, 0x23}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dsim::ServerSim meter(meterAt(20, dsim::DiscAnswer::kByState, c.name));
    connect(meter);
    ASSERT_EQ(Kel_MeterDetector_DetectOneAddress(&detector_, 20, &found_), KEL_OK);
    ASSERT_EQ(found_, 1u);
    EXPECT_EQ(Bytes(detector_.MeterIds, detector_.MeterIds + 12), Bytes(c.ids, c.ids + 12));
  }
}

TEST_F(DetectorTest, TheSweepIsBoundedWhenEveryAddressAnswersDiscButNothingElse) {
  DmToEveryDisc line;
  connect(line);
  const int64_t start = nowMs();
  ASSERT_EQ(Kel_MeterDetector_DetectAnyAddress(&detector_, &found_), KEL_OK);
  EXPECT_EQ(found_, 0u);
  // Each address gets its bounded number of sequences; no new probe starts after the limit.
  const int64_t took = nowMs() - start;
  EXPECT_GE(took, KEL_METER_DETECTOR_SWEEP_LIMIT_MS);
  EXPECT_LT(took, KEL_METER_DETECTOR_SWEEP_LIMIT_MS + 1000);
  EXPECT_GT(detector_.Address, 16);
  EXPECT_LT(detector_.Address, 125);
}

TEST_F(DetectorTest, TheHostsStopRequestEndsTheSweepAtOnce) {
  Listener listener;
  connect(listener);
  line_->requestStop(1, 10);
  const int64_t start = nowMs();
  EXPECT_EQ(Kel_MeterDetector_DetectAnyAddress(&detector_, &found_), KEL_STOP_REQUESTED);
  EXPECT_EQ(found_, 0u);
  EXPECT_EQ(listener.frames.size(), 11u);  // no probe after the read that asked to stop
  EXPECT_LT(nowMs() - start, 11 * 150 + 100);
}

TEST_F(DetectorTest, MetersSharingALineAreToldApartByAddress) {
  dsim::ServerSim first(meterAt(40, dsim::DiscAnswer::kByState, "KELFIRST0000040"));
  dsim::ServerSim second(meterAt(90, dsim::DiscAnswer::kAlwaysDm, "KELSECOND000090"));
  kel::sim::SharedLine bus;
  bus.attach(first);
  bus.attach(second);
  connect(bus);
  ASSERT_EQ(Kel_MeterDetector_DetectAnyAddress(&detector_, &found_), KEL_OK);
  EXPECT_EQ(found_, 1u);
  EXPECT_EQ(detector_.Address, 40);
  EXPECT_EQ(name(), "KELFIRST0000040");
  ASSERT_EQ(Kel_MeterDetector_DetectOneAddress(&detector_, 90, &found_), KEL_OK);
  EXPECT_EQ(found_, 1u);
  EXPECT_EQ(detector_.Address, 90);
  EXPECT_EQ(name(), "KELSECOND000090");
  EXPECT_EQ(second.requestCount(), 2u);
}

// ---- DetectMeter on a slot -------------------------------------------------------------------------

// The flat function on a callback slot: callbacks of the flat interface get no user context, so the
// line is made the process's current one.
TEST_F(DetectorTest, DetectMeterReportsTheAddressAndTheCharactersAfterTheFirstEight) {
  const struct {
    const char* name;
    const char* reported;
  } cases[] = {{"KELMETER12345678", "12345678"}, {"KELMETER123", "123"}, {"KELMETER12345", "12345"}};
  Init();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dsim::ServerSim meter(meterAt(33, dsim::DiscAnswer::kAlwaysDm, c.name));
    kel::sim::InProcessLine line(meter, kel::foundation::monotonicMs, kel::foundation::sleepMs);
    line.makeCurrent();
    ASSERT_EQ(CreateCallbackChannelContext(3, kel::sim::InProcessLine::readCurrent,
                                           kel::sim::InProcessLine::writeCurrent),
              KEL_OK);
    uint32_t found = 9;
    uint8_t address = 9;
    char logicalName[10];
    memset(logicalName, 'x', sizeof logicalName);
    ASSERT_EQ(DetectMeter(3, &found, &address, logicalName), KEL_OK);
    EXPECT_EQ(found, 1u);
    EXPECT_EQ(address, 33);
    EXPECT_STREQ(logicalName, c.reported);
    EXPECT_EQ(logicalName[9], 'x');  // nine bytes at most
  }
  uint32_t found = 0;
  uint8_t address = 0;
  EXPECT_EQ(DetectMeter(3, nullptr, &address, nullptr), KEL_E_INVALID_ARG);
  EXPECT_EQ(DetectMeter(3, &found, nullptr, nullptr), KEL_E_INVALID_ARG);
  EXPECT_EQ(DetectMeter(256, &found, &address, nullptr), KEL_E_INVALID_ARG);
}

TEST_F(DetectorTest, DetectMeterPassesTheStopRequestAndChannelFailures) {
  Init();
  Listener listener;
  kel::sim::InProcessLine line(listener, kel::foundation::monotonicMs, kel::foundation::sleepMs);
  line.makeCurrent();
  ASSERT_EQ(CreateCallbackChannelContext(4, kel::sim::InProcessLine::readCurrent,
                                         kel::sim::InProcessLine::writeCurrent),
            KEL_OK);
  line.requestStop(1, 2);
  uint32_t found = 9;
  uint8_t address = 9;
  EXPECT_EQ(DetectMeter(4, &found, &address, nullptr), KEL_STOP_REQUESTED);
  EXPECT_EQ(found, 0u);
  EXPECT_EQ(address, 0);
  // A slot without a channel: the write has nowhere to go.
  EXPECT_EQ(DetectMeter(5, &found, &address, nullptr), KEL_E_INVALID_ARG);
}

// Real time on a real line: the meter answers at address 17, found on the second probe.
TEST(DetectMeterOnASerialSlot, FindsTheSimulatedMeterOverAPseudoTerminal) {
  kel::dlms::client::testing::SimProcess sim({"dlms", "--pty", "--address", "17", "--disc-dm", "--until-stdin-closes"});
  const std::string path = sim.firstLine();
  ASSERT_FALSE(path.empty());
  Init();
  ASSERT_EQ(CreateSerialChannelContext(7, path.c_str()), KEL_OK);
  uint32_t found = 0;
  uint8_t address = 0;
  char logicalName[10] = {};
  EXPECT_EQ(DetectMeter(7, &found, &address, logicalName), KEL_OK);
  EXPECT_EQ(found, 1u);
  EXPECT_EQ(address, 17);
  EXPECT_STREQ(logicalName, "12345678");
  EXPECT_EQ(CloseSerialChannelContext(7), KEL_OK);
  Kel_SerialChannel_Delete(&kel::api::slotAt(7)->Channel);  // the device's named lock goes with the test
}

}  // namespace
