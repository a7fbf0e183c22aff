// The detector's probe frames byte for byte (check sequences from the simulator's own FCS-16), and the
// check of received frames on hand-made answers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "detector/frames.h"
#include "dlms/server_sim.h"
#include "kelmora/detector.h"

namespace kel::detector {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes hex(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

// A frame between flags from its bytes after the format field's pattern: the HCS after the first 6
// bytes, the FCS at the end when there is information.
Bytes framed(Bytes header, const Bytes& information) {
  const uint16_t hcs = kel::sim::dlms::fcs16(header.data(), header.size());
  header.push_back(static_cast<uint8_t>(hcs));
  header.push_back(static_cast<uint8_t>(hcs >> 8));
  if (!information.empty()) {
    header.insert(header.end(), information.begin(), information.end());
    const uint16_t fcs = kel::sim::dlms::fcs16(header.data(), header.size());
    header.push_back(static_cast<uint8_t>(fcs));
    header.push_back(static_cast<uint8_t>(fcs >> 8));
  }
  header.insert(header.begin(), 0x7E);
  header.push_back(0x7E);
  return header;
}

Bytes sent(const Kel_MeterDetector& record) { return Bytes(record.Buffer, record.Buffer + record.Count); }

TEST(DetectorFrames, ProbeFramesMatchTheirPatterns) {
  Kel_MeterDetector record{};
  // Lower address 37 (byte 0x4B); DISC from client 48 (0x61), the others from client 16 (0x21).
  ASSERT_EQ(Kel_MeterDetector_disc_make(&record, 37, 48), KEL_OK);
  EXPECT_EQ(sent(record), framed(hex("A0 08 02 4B 61 53"), {}));
  ASSERT_EQ(Kel_MeterDetector_snrm_make(&record, 37), KEL_OK);
  EXPECT_EQ(sent(record), framed(hex("A0 1F 02 4B 21 93"),
                                 hex("81 80 12 05 01 FF 06 01 FF 07 04 00 00 00 01 08 04 00 00 00 01")));
  aarqMake(record, 37);
  EXPECT_EQ(sent(record), framed(hex("A0 30 02 4B 21 10"),
                                 hex("E6 E6 00 60 21 80 02 02 84 A1 09 06 07 60 85 74 05 08 01 01 BE 10 04 0E 01"
                                     " 00 00 00 06 5F 1F 04 00 FF FF FF 01 00")));
  getNameMake(record, 37);
  EXPECT_EQ(sent(record),
            framed(hex("A0 1A 02 4B 21 32"), hex("E6 E6 00 C0 01 81 00 01 00 00 2A 00 00 FF 02 00")));
  // The counters go round modulo 8.
  record.SendSeq = 7;
  record.RecvSeq = 6;
  ASSERT_EQ(Kel_MeterDetector_make_i_header(&record, 37, 16, 0x1A), KEL_OK);
  EXPECT_EQ(record.Buffer[6], 0xDE);
  EXPECT_EQ(record.SendSeq, 0);
  EXPECT_EQ(record.RecvSeq, 7);
}

TEST(DetectorFrames, OnlyOneWholeGoodFrameFromATwoByteServerAddressIsAnAnswer) {
  // UA from lower address 37 to client 16, and an I-frame with information.
  const Bytes ua = framed(hex("A0 08 21 02 4B 73"), {});
  const Bytes info = framed(hex("A0 0D 21 02 4B 30"), hex("E6 E7 00"));
  Bytes badFcs = info;
  badFcs[badFcs.size() - 2] ^= 0x01;
  Bytes badHcs = ua;
  badHcs[7] ^= 0x80;
  const Bytes oneByteSource = framed(hex("A0 07 21 4B 73"), {});
  Bytes broadcastDestination = framed(hex("A0 08 FF 02 4B 73"), {});
  Bytes twoFrames = ua;
  twoFrames.insert(twoFrames.end(), ua.begin() + 1, ua.end());
  Bytes withLeadingFlags = {0x7E, 0x7E};
  withLeadingFlags.insert(withLeadingFlags.end(), ua.begin(), ua.end());
  const struct {
    const char* name;
    Bytes bytes;
    bool ready;
  } cases[] = {
      {"UA", ua, true},
      {"I-frame", info, true},
      {"leading flags", withLeadingFlags, true},
      {"wrong FCS", badFcs, false},
      {"wrong HCS", badHcs, false},
      {"one-byte source", oneByteSource, false},
      {"destination 0xFF", broadcastDestination, false},
      {"without closing flag", Bytes(ua.begin(), ua.end() - 1), false},
      {"two frames", twoFrames, false},
      {"a flag alone", {0x7E}, false},
  };
  for (const auto& c : cases) {
    Kel_MeterDetector record{};
    memcpy(record.Buffer, c.bytes.data(), c.bytes.size());
    record.Count = static_cast<uint16_t>(c.bytes.size());
    EXPECT_EQ(meter_rx_frame_ready(record), c.ready) << c.name;
    if (c.ready) {
      EXPECT_EQ(record.RxControl, c.bytes == info ? 0x30 : 0x73) << c.name;
      EXPECT_EQ(record.RxLength, record.Count - 1) << c.name;
      EXPECT_EQ(record.Buffer[0], 0xA0) << c.name;
    }
  }
}

}  // namespace
}  // namespace kel::detector
