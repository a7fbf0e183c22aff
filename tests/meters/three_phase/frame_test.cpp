// The pure frame layer: CRC, and the search for an answer frame in received bytes.
#include <gtest/gtest.h>

#include <vector>

#include "kelmora/three_phase.h"
#include "meters/three_phase/frame.h"
#include "three_phase/meter_sim.h"

namespace {

using kel::meters::three_phase::FrameVerdict;
using kel::meters::three_phase::findFrame;

// Builds the simulator's frame for a PDU, to meter address 0x05 unless another is given; a
// one-byte PDU gives four bytes: address, code and the two CRC bytes.
std::vector<uint8_t> frame(std::initializer_list<uint8_t> pdu, uint8_t address = 0x05) {
  return kel::sim::three_phase::buildFrame(address, pdu);
}

// Takes the first vector by value, so the caller's copy is untouched, and appends the second to
// it.
std::vector<uint8_t> join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// 0x374B is the CRC-16/MODBUS check value 0x4B37 for "123456789" with its bytes exchanged. A zero
// or negative length leaves the initial 0xFFFF. With offset 2 and length 5 both routines cover
// '3'..'7', and the table result must equal the bitwise one with its high and low bytes swapped.
TEST(ZephranFrame, CrcMatchesTheCatalogueCheckValueWithBytesExchanged) {
  const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(Kel_Zephran3Phase_Transport_CalcCRC(digits, 0, 9), 0x374B);
  EXPECT_EQ(Kel_Zephran3Phase_Transport_CalcCRC(digits, 0, 0), 0xFFFF);
  EXPECT_EQ(Kel_Zephran3Phase_Transport_CalcCRC(digits, 0, -3), 0xFFFF);
  uint16_t bitwise = 0;
  ASSERT_EQ(Kel_Memory_CrcModbusCalc(digits + 2, 5, &bitwise), KEL_OK);
  const uint16_t table = Kel_Zephran3Phase_Transport_CalcCRC(digits, 2, 5);
  EXPECT_EQ(table, static_cast<uint16_t>((bitwise << 8) | (bitwise >> 8)));
}

TEST(ZephranFrame, TestRequestFrameIsAddressCodeAndCrcOfTheSimulator) {
  const std::vector<uint8_t> expected = frame({0x00});
  ASSERT_EQ(expected.size(), 4u);
  // The CRC covers only the address and code bytes, and the frame carries its high byte first.
  const uint16_t crc = Kel_Zephran3Phase_Transport_CalcCRC(expected.data(), 0, 2);
  EXPECT_EQ(expected[2], crc >> 8);
  EXPECT_EQ(expected[3], crc & 0xFF);
}

// One search input and its wanted outcome: expected is the data length the caller waits for,
// dataStart and dataLength locate the found PDU inside bytes, and both are checked only for kFound
// and kStatusPending.
struct SearchCase {
  const char* name;
  std::vector<uint8_t> bytes;
  uint32_t expected;
  bool lastReadBroughtBytes;
  bool timeUp;
  FrameVerdict verdict;
  uint32_t dataStart;
  uint32_t dataLength;
  bool acceptShorter = false;
  bool echoedRequest = false;  // the search is told that `echo` was the request sent
};

TEST(ZephranFrame, SearchVerdicts) {
  const std::vector<uint8_t> time = frame({0x00, 0x30, 0x12, 0x04, 0x15, 0x06, 0x26, 0x01});
  const std::vector<uint8_t> status = frame({0x05});
  const std::vector<uint8_t> echo = frame({0x04, 0x00});
  const std::vector<uint8_t> record = frame({0x00, 0x30, 0x12, 0x04, 0x15, 0x06, 0x26, 0x1E, 1, 2, 3, 4, 5, 6, 7});
  // Worked offsets: the address sits at 0, so a plain answer's data starts at 1; three noise bytes
  // move it to 4. The echo frame is five bytes (address, two PDU bytes, two CRC bytes), so an
  // answer after it has data at 6. Status code 0x05 is a one-byte status; 0x06 is not.
  const std::vector<SearchCase> cases = {
      {"whole answer", time, 8, true, false, FrameVerdict::kFound, 1, 8},
      {"noise before the answer is passed over", join({0xAA, 0x55, 0x00}, time), 8, true, false,
       FrameVerdict::kFound, 4, 8},
      {"status while data expected waits one more read", status, 8, true, false, FrameVerdict::kStatusPending, 1, 1},
      {"status accepted once the line is silent", status, 8, false, false, FrameVerdict::kFound, 1, 1},
      {"status accepted at once for expected length 1", status, 1, true, false, FrameVerdict::kFound, 1, 1},
      {"echo holds the search before the time-out", join(echo, time), 8, true, false, FrameVerdict::kNeedMore, 0, 0},
      {"echo passed over after the time-out", join(echo, time), 8, false, true, FrameVerdict::kFound, 6, 8},
      {"echo is a frame for expected length 0", join(echo, time), 0, true, false, FrameVerdict::kFound, 1, 2},
      {"truncated answer waits", std::vector<uint8_t>(time.begin(), time.end() - 1), 8, true, false,
       FrameVerdict::kNeedMore, 0, 0},
      {"truncated answer after the time-out", std::vector<uint8_t>(time.begin(), time.end() - 1), 8, false, true,
       FrameVerdict::kNone, 0, 0},
      {"another meter's frame is no answer", frame({0x00}, 0x07), 0, false, true, FrameVerdict::kNone, 0, 0},
      {"one byte above status range is not a status", frame({0x06}), 0, false, true, FrameVerdict::kNone, 0, 0},
      {"nothing", {}, 0, false, true, FrameVerdict::kNone, 0, 0},
      // A large read that the meter answers with fewer bytes than asked for.
      {"shorter answer is no answer by default", time, 15, false, true, FrameVerdict::kNone, 0, 0},
      {"shorter answer waits one more read", time, 15, true, false, FrameVerdict::kStatusPending, 1, 8, true},
      {"shorter answer accepted once the line is silent", time, 15, false, false, FrameVerdict::kFound, 1, 8, true},
      {"a complete answer is taken at once", time, 8, true, false, FrameVerdict::kFound, 1, 8, true},
      {"status accepted as before", status, 15, false, false, FrameVerdict::kFound, 1, 1, true},
      // A line that echoes: the request sent back is no shorter answer, and holds the search like any echo.
      {"echoed request is no shorter answer", join(echo, record), 15, false, false, FrameVerdict::kNeedMore, 0, 0,
       true, true},
      {"answer after the echoed request", join(echo, record), 15, false, true, FrameVerdict::kFound, 6, 15, true,
       true},
      {"shorter answer after the echoed request", join(echo, time), 15, false, true, FrameVerdict::kFound, 6, 8, true,
       true},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The echo length is passed even when no echo pointer is, so only the pointer tells the search
    // whether an echoed request is in play.
    const auto m = findFrame(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), 0x05, c.expected,
                             c.lastReadBroughtBytes, c.timeUp, c.acceptShorter,
                             c.echoedRequest ? echo.data() : nullptr, static_cast<uint32_t>(echo.size()));
    EXPECT_EQ(m.verdict, c.verdict);
    if (c.verdict == FrameVerdict::kFound || c.verdict == FrameVerdict::kStatusPending) {
      EXPECT_EQ(m.dataStart, c.dataStart);
      EXPECT_EQ(m.dataLength, c.dataLength);
    }
  }
}

// Every third byte is the meter address 0x05, so the search meets many false frame starts.
// Prefixes of 0, 37, 74 … 481 bytes are tried; with the time-out reached and no new bytes,
// kNeedMore would mean the search still waits on bytes it was told will not come.
TEST(ZephranFrame, SearchNeverReadsPastTheBytesGiven) {
  // Every prefix of a full buffer of address bytes and noise: bounded work, no frame, no overrun
  // (the sanitizers watch the reads).
  std::vector<uint8_t> bytes(512);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (i % 3 == 0) ? 0x05 : static_cast<uint8_t>(i * 7);
  for (uint32_t n = 0; n <= bytes.size(); n += 37) {
    const auto m = findFrame(bytes.data(), n, 0x05, 8, false, true);
    EXPECT_NE(m.verdict, FrameVerdict::kNeedMore);
  }
}

}  // namespace
