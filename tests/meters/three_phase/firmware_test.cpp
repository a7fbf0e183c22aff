// Firmware update against the simulated meter's flash loader: the image must arrive byte for byte, the
// vector area must stay untouched, a loader that stops answering must be resumed from the segment
// start, and a malformed image must never reach the meter.
#include <cstdio>
#include <string>
#include <vector>

#include "kelmora/three_phase_firmware.h"
#include "meters/three_phase/sim_fixture.h"

namespace kel::test {
namespace {

struct Section {
  uint32_t address;
  std::vector<uint8_t> bytes;
};

// TI-TXT text of the sections: 16 bytes a line, CR LF endings, "q" at the end.
std::string toTiTxt(const std::vector<Section>& sections) {
  std::string text;
  char buf[8];
  for (const Section& s : sections) {
    std::snprintf(buf, sizeof(buf), "@%04X", static_cast<unsigned>(s.address));
    text += buf;
    text += "\r\n";
    for (size_t i = 0; i < s.bytes.size(); ++i) {
      std::snprintf(buf, sizeof(buf), "%02X ", s.bytes[i]);
      text += buf;
      if (i % 16 == 15 || i + 1 == s.bytes.size()) text += "\r\n";
    }
  }
  return text + "q\r\n";
}

std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> v(size);
  for (size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    v[i] = static_cast<uint8_t>(seed >> 16);
  }
  return v;
}

// A realistic image: two program sections (12 KB, the last line 5 bytes long) and the vectors.
std::vector<Section> realisticImage() {
  return {
      {0xC000, pattern(0x2000, 1)},
      {0xE000, pattern(0x1000 - 11, 2)},
      {0xFF80, pattern(0x80, 3)},
  };
}

class Firmware : public SimMeter {
 protected:
  uint32_t update(const std::string& text) {
    return Kel_Zephran3Phase_UpdateSoft(&client, text.data(), static_cast<uint32_t>(text.size()));
  }
  void expectFlashed(const std::vector<Section>& sections, const uint8_t* vectorsBefore) {
    const sim3::FlashState& flash = state().flash;
    for (const Section& s : sections) {
      if (s.address >= 0xFF80) continue;
      for (size_t i = 0; i < s.bytes.size(); ++i) {
        ASSERT_EQ(flash.image[s.address + i], s.bytes[i]) << std::hex << "address " << s.address + i;
      }
      // The rest of a short last line is sent as 0xFF.
      for (size_t i = s.bytes.size(); i % 16 != 0; ++i) ASSERT_EQ(flash.image[s.address + i], 0xFF);
    }
    EXPECT_EQ(0, std::memcmp(flash.image + 0xFF80, vectorsBefore, 0x80)) << "vector area written";
    EXPECT_TRUE(flash.verified);
    EXPECT_EQ(flash.verificationBlock, 0xF1C);
  }
  // PDUs of the block writes and verifications the meter saw (request 0x07 to the loader memory 5).
  std::vector<std::vector<uint8_t>> loaderPdus() const {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& frame : meter->requests()) {
      if (frame.size() >= 5 && frame[1] == 0x07 && frame[2] == 0x05) out.emplace_back(frame.begin() + 1, frame.end() - 2);
    }
    return out;
  }
};

TEST_F(Firmware, RealisticImageArrivesByteExactWithoutTouchingTheVectors) {
  const auto sections = realisticImage();
  const std::string text = toTiTxt(sections);
  ASSERT_GT(text.size(), 30000u);
  uint8_t vectors[0x80];
  std::memcpy(vectors, state().flash.image + 0xFF80, sizeof(vectors));

  struct Progress {
    uint32_t calls = 0, last = 0, total = 0;
  } progress;
  const auto onProgress = [](void* user, uint32_t done, uint32_t total) {
    auto* p = static_cast<Progress*>(user);
    ++p->calls;
    p->last = done;
    p->total = total;
  };
  ASSERT_EQ(Kel_Zephran3Phase_UpdateSoftWithProgress(&client, text.data(), static_cast<uint32_t>(text.size()),
                                                     onProgress, &progress),
            KEL_OK);
  expectFlashed(sections, vectors);
  const uint32_t programLines = 0x2000 / 16 + 0x1000 / 16;
  EXPECT_EQ(state().flash.blocksWritten, programLines);  // each block once: no restart was needed
  EXPECT_EQ(state().flash.verifications, 1u);
  EXPECT_EQ(progress.total, programLines + 8);
  EXPECT_EQ(progress.last, progress.total);
  EXPECT_EQ(progress.calls, progress.total);
}

TEST_F(Firmware, BlockRequestsCarrySelectorBlockNumberAndPadding) {
  std::vector<Section> sections = {{0xC000, pattern(16 + 5, 7)}};
  ASSERT_EQ(update(toTiTxt(sections)), KEL_OK);
  const auto pdus = loaderPdus();
  ASSERT_EQ(pdus.size(), 3u);
  // Segment start: selector 2, block 0x0C00.
  EXPECT_EQ(std::vector<uint8_t>(pdus[0].begin(), pdus[0].begin() + 5), (std::vector<uint8_t>{7, 5, 2, 0x0C, 0x00}));
  EXPECT_EQ(std::vector<uint8_t>(pdus[0].begin() + 5, pdus[0].end()),
            std::vector<uint8_t>(sections[0].bytes.begin(), sections[0].bytes.begin() + 16));
  // The next block: selector 0, block 0x0C01, 5 bytes and 11 bytes of 0xFF.
  ASSERT_EQ(pdus[1].size(), 21u);
  EXPECT_EQ(std::vector<uint8_t>(pdus[1].begin(), pdus[1].begin() + 5), (std::vector<uint8_t>{7, 5, 0, 0x0C, 0x01}));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(pdus[1][5 + i], sections[0].bytes[16 + i]);
  for (int i = 10; i < 21; ++i) EXPECT_EQ(pdus[1][i], 0xFF);
  EXPECT_EQ(pdus[2], (std::vector<uint8_t>{7, 5, 0x12, 0x0F, 0x1C, 0x0F, 0xFC, 0x10}));
}

// Two images that would report a verified update of a meter that got nothing (or half) are refused
// before the first request: one whose data lie only in the vector area, and a download cut off before
// its closing "q".
TEST_F(Firmware, ImagesThatWouldLoadNothingOrHalfAreRefusedUnsent) {
  EXPECT_EQ(update(toTiTxt({{0xFF80, pattern(0x80, 9)}})), KEL_E_INVALID_ARG);
  const std::string whole = toTiTxt(realisticImage());
  const std::string cut = whole.substr(0, whole.rfind("q\r\n"));
  EXPECT_EQ(update(cut), KEL_E_INVALID_ARG);
  EXPECT_EQ(update(whole.substr(0, whole.find("\r\n", whole.size() / 2) + 2)), KEL_E_INVALID_ARG) << "at a line end";
  EXPECT_EQ(meter->totalRequests(), 0u);
  EXPECT_EQ(state().flash.blocksWritten, 0u);
  EXPECT_FALSE(state().flash.verified);
}

TEST_F(Firmware, LoaderThatStopsAnsweringIsResumedFromTheSegmentStart) {
  const auto sections = realisticImage();
  uint8_t vectors[0x80];
  std::memcpy(vectors, state().flash.image + 0xFF80, sizeof(vectors));
  // Two stalls of different length, in the middle of segments (block 100 is block 4 of a segment).
  for (uint32_t stallRequests : {1u, 3u}) {
    SCOPED_TRACE(stallRequests);
    meter->clearRequests();
    state().flash = sim3::FlashState();
    std::memcpy(state().flash.image + 0xFF80, vectors, sizeof(vectors));
    faults().flashStallAfterBlocks = 100;
    faults().flashStallRequests = stallRequests;
    ASSERT_EQ(update(toTiTxt(sections)), KEL_OK);
    expectFlashed(sections, vectors);
    // Blocks 96..100 of the interrupted segment were sent again, after the segment was erased again.
    EXPECT_GT(state().flash.blocksWritten, 0x3000u / 16);
    EXPECT_LE(state().flash.blocksWritten, 0x3000u / 16 + 32);
    faults().flashStallAfterBlocks = 0;
  }
}

TEST_F(Firmware, MeterThatNeverAnswersAgainEndsTheUpdateAfterBoundedRestarts) {
  faults().flashStallAfterBlocks = 40;
  faults().flashStallRequests = 1000000;
  const int64_t before = clock_.clock().nowNs();
  const uint32_t r = update(toTiTxt(realisticImage()));
  EXPECT_TRUE(KEL_FAILED(r));
  EXPECT_TRUE(KEL_KIND(r) == KEL_E_SILENCE || KEL_KIND(r) == KEL_E_NO_FRAME) << std::hex << r;
  EXPECT_FALSE(state().flash.verified);
  // One 5-s pause per restart, and no more restarts than the bound.
  const int64_t elapsedMs = (clock_.clock().nowNs() - before) / 1000000;
  EXPECT_GE(elapsedMs, int64_t{5000} * KEL_ZEPHRAN3PHASE_UPDATE_MAX_RESTARTS);
  EXPECT_LT(elapsedMs, int64_t{5000} * (KEL_ZEPHRAN3PHASE_UPDATE_MAX_RESTARTS + 1) + 120000);
}

TEST_F(Firmware, MalformedImageNeverReachesTheMeter) {
  const std::string good = toTiTxt(realisticImage());
  const std::vector<std::string> bad = {
      good.substr(0, good.size() / 2) + "ZZ " + good.substr(good.size() / 2),
      "@C000\r\n00 11 2\r\nq\r\n",
      "@C000\r\n" + std::string("00 ") + std::string(16 * 3, '1') + "\r\nq\r\n",
      "@1C000\r\n00 11\r\nq\r\n",
      "q\r\n",
  };
  for (const std::string& text : bad) {
    EXPECT_EQ(update(text), KEL_E_INVALID_ARG);
  }
  EXPECT_EQ(Kel_Zephran3Phase_UpdateSoft(&client, nullptr, 10), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_Zephran3Phase_UpdateSoft(nullptr, good.data(), static_cast<uint32_t>(good.size())), KEL_E_INVALID_ARG);
  EXPECT_EQ(meter->totalRequests(), 0u);
  EXPECT_EQ(state().flash.blocksWritten, 0u);
}

TEST_F(Firmware, HostStopEndsTheUpdateAtOnce) {
  openSession();
  line().requestStop(1, 40);
  EXPECT_EQ(update(toTiTxt(realisticImage())), KEL_STOP_REQUESTED);
  EXPECT_FALSE(state().flash.verified);
  EXPECT_EQ(state().flash.verifications, 0u);
  EXPECT_LT(state().flash.blocksWritten, 0x3000u / 16);
  // Nothing after the block whose answer was stopped: no recovery, no further block.
  ASSERT_FALSE(codes().empty());
  EXPECT_EQ(codes().back(), 0x07);
  EXPECT_EQ(loaderPdus().size(), state().flash.blocksWritten);  // the stopped block reached the meter
}

class FirmwareLevel1 : public Firmware {
 protected:
  void SetUp() override {
    static const uint8_t kLevel1[6] = {1, 1, 1, 1, 1, 1};
    state().level2Silent = true;  // the session falls back to level 1, which may not write
    attach(drop, kLevel1);
  }
};

TEST_F(FirmwareLevel1, RefusedBlockEndsTheUpdate) {
  const uint32_t r = update(toTiTxt(realisticImage()));
  EXPECT_EQ(r, KEL_E_ACCESS_DENIED);
  EXPECT_EQ(state().flash.blocksWritten, 0u);
  EXPECT_EQ(loaderPdus().size(), 1u);  // no restart after a refusal
}

}  // namespace
}  // namespace kel::test
