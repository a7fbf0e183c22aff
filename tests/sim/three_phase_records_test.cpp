// Stored records of the simulated three-phase meter: profile rings and their parameters, event
// journals, the tariff table and holiday masks, display lists and the flash loader.
#include <gtest/gtest.h>

#include <cstring>

#include "sim_test_support.h"

namespace kel::sim::test {
namespace {

using three_phase::kStatusBadRequest;
using three_phase::kStatusNoData;
using three_phase::MeterClock;

class ThreePhaseRecords : public MeterFixture {
 protected:
  void SetUp() override { open(2); }
  // Reads memory (request 0x06) and keeps the answer.
  Bytes readMemory(uint8_t memoryNumber, uint32_t address, uint8_t count) {
    return ask(Bytes{0x06, static_cast<uint8_t>(((address >> 16) << 7) | memoryNumber),
                     static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), count});
  }
  void passTime(int64_t ms) {
    now += ms;
    open(2);
  }
};

TEST_F(ThreePhaseRecords, LoadProfileParametersPointAtTheLastRecord) {
  // Records every 30 min since 2025-12-01 00:00; at 2026-01-15 10:30 the last one (number 2180)
  // covers 10:00-10:30. Firmware 9.2.3 gives the address in records.
  EXPECT_EQ(readMemory(2, 0x00A2, 9), (Bytes{0x84, 0x08, 0x00, 0x10, 0x00, 0x15, 0x01, 0x26, 30}));
  // 3450 W x 100 % + 3 x 10 W over 30 min = 1740 Wh = 17400 impulses at 5000 imp/kWh.
  Bytes record = readMemory(3, 2180 * 16, 15);
  ASSERT_EQ(record.size(), 15u);
  EXPECT_EQ(Bytes(record.begin(), record.begin() + 9), (Bytes{0x00, 0x10, 0x00, 0x15, 0x01, 0x26, 30, 0xF8, 0x43}));
  EXPECT_EQ(readMemory(3, 2181 * 16, 15), Bytes{kStatusNoData});
  // The profile start time is the newest entry of journal 10.
  EXPECT_EQ(ask({0x04, 0x0A, 0xFF}), (Bytes{0x00, 0x00, 0x00, 0x01, 0x12, 0x25, 0x01}));
}

TEST_F(ThreePhaseRecords, ProfileGrowsWithTheMeterClock) {
  passTime(30 * 60 * 1000);
  Bytes block = readMemory(2, 0x00A2, 9);
  EXPECT_EQ(block[0] | (block[1] << 8), 2181);
  EXPECT_EQ(block[3], 0x10);
  EXPECT_EQ(block[4], 0x30);
  EXPECT_EQ(readMemory(3, 2181 * 16, 15)[2], 0x30);
  state().loadProfile.growing = false;
  passTime(60 * 60 * 1000);
  block = readMemory(2, 0x00A2, 9);
  EXPECT_EQ(block[0] | (block[1] << 8), 2181);
}

TEST_F(ThreePhaseRecords, WrappedRingAndAddressBitSixteen) {
  MeterClock start;
  start.year = 2025;
  rebuildProfile(state(), state().loadProfile, start, 30, 8192 + 2);
  state().loadProfile.growing = false;
  Bytes block = readMemory(2, 0x00A2, 9);
  EXPECT_EQ(block[0] | (block[1] << 8), 1);  // record 8193 sits in slot 1
  // Slot 2 keeps the oldest record still there: number 2, 2 periods after the start.
  Bytes oldest = readMemory(3, 2 * 16, 15);
  ASSERT_EQ(oldest.size(), 15u);
  EXPECT_EQ(oldest[2], 0x00);
  EXPECT_EQ(oldest[1], 0x01);  // 01:00
  // Slots above 0xFFFF are addressed with bit 16 in the memory byte.
  Bytes high = readMemory(3, 0x10000, 15);
  ASSERT_EQ(high.size(), 15u);
  EXPECT_EQ(high[6], 30);
  EXPECT_EQ(ask({0x06, 0x83, 0x00, 0x00, 15}), high);

  // Older firmware: a 64 KiB ring with byte addresses.
  state().firmware[0] = 1;
  rebuildProfile(state(), state().loadProfile, start, 30, 3);
  block = readMemory(2, 0x00A2, 9);
  EXPECT_EQ(block[0] | (block[1] << 8), 2 * 16);
}

// A memory read may ask for up to 255 bytes (16 ring slots less the last pad byte); a meter that serves
// less refuses, shortens or ignores a longer read, and journal blocks the same.
TEST_F(ThreePhaseRecords, LongestReadsAndHowLongerOnesAreMet) {
  const Bytes sixteen = readMemory(3, 2165 * 16, 255);
  ASSERT_EQ(sixteen.size(), 255u);
  for (uint32_t k = 0; k < 16; ++k) {
    EXPECT_EQ(Bytes(sixteen.begin() + 16 * k, sixteen.begin() + 16 * k + 15), readMemory(3, (2165 + k) * 16, 15));
  }
  // Past the newest record the slots are erased; a read that finds nothing at all gets the status.
  const Bytes tail = readMemory(3, 2179 * 16, 63);
  ASSERT_EQ(tail.size(), 63u);
  EXPECT_EQ(Bytes(tail.begin() + 32, tail.end()), Bytes(31, 0xFF));
  EXPECT_EQ(readMemory(3, 2181 * 16, 255), Bytes{kStatusNoData});

  const Bytes journal1 = ask({0x04, 0x01, 0xFE});
  ASSERT_EQ(journal1.size(), 120u);
  state().maxReadBytes = 64;
  state().maxBlockBytes = 60;
  EXPECT_EQ(readMemory(3, 2165 * 16, 64), Bytes(sixteen.begin(), sixteen.begin() + 64)) << "within the limit";
  EXPECT_EQ(ask({0x04, 0x07, 0xFE}).size(), 60u) << "a 60-byte block is within the limit";
  struct Case {
    three_phase::LongRead how;
    Bytes memory, block;
  };
  const Case cases[] = {
      {three_phase::LongRead::kRefuse, Bytes{kStatusBadRequest}, Bytes{kStatusBadRequest}},
      {three_phase::LongRead::kShorten, Bytes(sixteen.begin(), sixteen.begin() + 64),
       Bytes(journal1.begin(), journal1.begin() + 60)},
      {three_phase::LongRead::kIgnore, Bytes{}, Bytes{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.how));
    state().longReads = c.how;
    EXPECT_EQ(readMemory(3, 2165 * 16, 65), c.memory);
    EXPECT_EQ(ask({0x04, 0x01, 0xFE}), c.block);
    EXPECT_EQ(ask({0x04, 0x01, 0x00}).size(), 12u) << "single entries are always served";
  }
}

TEST_F(ThreePhaseRecords, AdditionalProfileAndInitialisation) {
  Bytes block = readMemory(2, 0x7901, 9);
  EXPECT_EQ(block[8], 60);
  const uint32_t last = block[0] | (block[1] << 8);
  EXPECT_EQ(last, 1089u);
  EXPECT_EQ(readMemory(5, last * 16, 15)[6], 60);

  EXPECT_EQ(ask({0x03, 0x00, 0x01, 0x02}), Bytes{0x00});
  EXPECT_EQ(readMemory(3, 0, 15), Bytes{kStatusNoData});
  // Restarted at 10:30 (already a period boundary), noted in journal 10.
  EXPECT_EQ(ask({0x04, 0x0A, 0xFF}), (Bytes{0x00, 0x30, 0x10, 0x15, 0x01, 0x26, 0x02}));
  passTime(31 * 60 * 1000);
  EXPECT_EQ(readMemory(3, 0, 15)[2], 0x30);
  EXPECT_EQ(ask({0x03, 0x06, 0x00, 0x00}), Bytes{0x00});
  EXPECT_EQ(readMemory(5, 0, 15), Bytes{kStatusNoData});
}

TEST_F(ThreePhaseRecords, JournalBlocksEntriesAndNewest) {
  // Journal 1: two outages, 12-byte entries (start, end).
  Bytes block = ask({0x04, 0x01, 0xFE});
  ASSERT_EQ(block.size(), 120u);
  EXPECT_EQ(Bytes(block.begin(), block.begin() + 12),
            (Bytes{0x07, 0x15, 0x03, 0x20, 0x12, 0x25, 0x51, 0x47, 0x03, 0x20, 0x12, 0x25}));
  EXPECT_EQ(Bytes(block.begin() + 24, block.end()), Bytes(96, 0x00));
  EXPECT_EQ(ask({0x04, 0x01, 0x01}), Bytes(block.begin() + 12, block.begin() + 24));
  Bytes newest = ask({0x04, 0x01, 0xFF});
  ASSERT_EQ(newest.size(), 13u);
  EXPECT_EQ(Bytes(newest.begin(), newest.begin() + 12), Bytes(block.begin() + 12, block.begin() + 24));
  EXPECT_EQ(newest[12], 2);

  // Start-only journals answer 6-byte entries and a 7-byte newest entry.
  EXPECT_EQ(ask({0x04, 0x07, 0xFE}).size(), 60u);
  EXPECT_EQ(ask({0x04, 0x07, 0xFF}), (Bytes{0x00, 0x00, 0x09, 0x12, 0x01, 0x26, 0x01}));
  EXPECT_EQ(ask({0x04, 0x13, 0x00}), (Bytes{0x12, 0x01, 0x26}));  // journal 19: a date
  Bytes resetEntry = ask({0x04, 0x14, 0x00});  // journal 20: start only, in a 12-byte slot
  ASSERT_EQ(resetEntry.size(), 12u);
  EXPECT_EQ(Bytes(resetEntry.begin() + 6, resetEntry.end()), Bytes(6, 0x00));

  for (uint8_t journal : {0, 27, 31, 48}) EXPECT_EQ(ask({0x04, journal, 0xFE}), Bytes{kStatusBadRequest});
  EXPECT_EQ(ask({0x04, 0x01, 0xFD}), Bytes{kStatusBadRequest});
}

TEST_F(ThreePhaseRecords, ExtendedJournalsNeedTheVariantFlag) {
  for (uint8_t sub : {0xFE, 0xFD, 0xFC, 0xFB, 0xFA}) EXPECT_EQ(ask({0x04, 0x20, sub}).size(), 240u);
  EXPECT_EQ(ask({0x04, 0x20, 0xF9}), Bytes{kStatusBadRequest});
  EXPECT_EQ(ask({0x04, 0x20, 0x63}).size(), 12u);  // entry 99
  state().variant[4] &= static_cast<uint8_t>(~0x02);
  EXPECT_EQ(ask({0x04, 0x20, 0xFE}), Bytes{kStatusBadRequest});
}

TEST_F(ThreePhaseRecords, NewEntriesChangeTheNewestAnswerAndWrapTheRing) {
  const Bytes before = ask({0x04, 0x03, 0xFF});
  MeterClock t = state().clock;
  for (int i = 0; i < 10; ++i) {
    t.minute = static_cast<uint8_t>(i);
    three_phase::addJournalEntry(state(), 3, t, &t);
  }
  const Bytes after = ask({0x04, 0x03, 0xFF});
  EXPECT_NE(after, before);
  EXPECT_EQ(after[1], 0x09);
  EXPECT_EQ(after[12], 11);
  // Eleven entries in a ring of ten: the first one (December) was overwritten.
  EXPECT_EQ(ask({0x04, 0x03, 0x00})[4], 0x01);
}

TEST_F(ThreePhaseRecords, CoverJournalHalvesWithExtraEvents) {
  Bytes block = ask({0x04, 0x12, 0xFE});
  ASSERT_EQ(block.size(), 120u);
  EXPECT_NE(block[3], 0);       // entry 0: first cover kind
  EXPECT_NE(block[5 * 12 + 3], 0);  // entry 5: second cover kind
  EXPECT_EQ(block[12 + 3], 0);
}

TEST_F(ThreePhaseRecords, TariffTableAndHolidays) {
  // January, Monday: tariff 2 from 00:00, 1 from 07:00, 2 from 23:00, then hour 24 fillers.
  Bytes first = readMemory(2, 0x1000, 16);
  EXPECT_EQ(first, (Bytes{0x00, 0x40, 0x00, 0x27, 0x00, 0x57, 0x00, 0x18, 0x00, 0x18, 0x00, 0x18, 0x00, 0x18,
                          0x00, 0x18}));
  EXPECT_EQ(readMemory(2, 0x1000 + 17, 16).size(), 16u);
  // 31 December: bit 6 of byte 3 of December's mask.
  EXPECT_EQ(readMemory(2, 0x1D00 + 11 * 5, 4), (Bytes{0x00, 0x00, 0x00, 0x40}));

  // A holiday mask written with the 9-byte write memory request and read back.
  EXPECT_EQ(ask({0x07, 0x02, 0x1D, 0x05, 0x04, 0x01, 0x00, 0x80, 0x00}), Bytes{0x00});
  EXPECT_EQ(readMemory(2, 0x1D05, 4), (Bytes{0x01, 0x00, 0x80, 0x00}));
  // A count that does not match the data is refused.
  EXPECT_EQ(ask({0x07, 0x02, 0x1D, 0x05, 0x04, 0x01}), Bytes{kStatusBadRequest});
  // Clearing the special days empties every mask.
  EXPECT_EQ(ask({0x07, 0x12, 0x25, 0x87, 0x01, 0x00}), Bytes{0x00});
  EXPECT_EQ(readMemory(2, 0x1D00, 4), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(readMemory(2, 0x1D00 + 11 * 5, 4), (Bytes{0, 0, 0, 0}));

  open(1);
  EXPECT_EQ(ask({0x07, 0x02, 0x1D, 0x05, 0x04, 0x01, 0x00, 0x80, 0x00}), Bytes{three_phase::kStatusAccessDenied});
}

TEST_F(ThreePhaseRecords, DisplayListsAndPeriods) {
  Bytes aux = {0x03, 0x03, 0x04};
  for (int i = 0; i < 16; ++i) aux.push_back(static_cast<uint8_t>(i == 1 ? 0x10 : 0));
  EXPECT_EQ(ask(aux), Bytes{0x00});
  Bytes read = ask({0x08, 0x06, 0x02});
  ASSERT_EQ(read.size(), 16u);
  EXPECT_EQ(read[1], 0x10);
  aux[2] = 0x05;
  EXPECT_EQ(ask(aux), Bytes{kStatusBadRequest});
  EXPECT_EQ(ask({0x03, 0x02, 0xC5, 10, 20, 30}), Bytes{0x00});
  EXPECT_EQ(ask({0x08, 0x1C}), (Bytes{0xC5, 10, 20, 30}));
}

Bytes block(uint8_t selector, uint16_t number, uint8_t fill) {
  Bytes pdu = {0x07, 0x05, selector, static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number)};
  for (int i = 0; i < 16; ++i) pdu.push_back(fill);
  return pdu;
}

TEST_F(ThreePhaseRecords, FlashLoaderErasesSegmentsAndOnlyClearsBits) {
  auto& flash = state().flash;
  std::memset(flash.image + 0xC000, 0x00, 0x400);  // old firmware content
  EXPECT_EQ(ask(block(2, 0xC00, 0x5A)), Bytes{0x00});
  EXPECT_EQ(flash.segmentsErased, 1u);
  // While the segment is erasing the loader does not hear the next block.
  EXPECT_TRUE(ask(block(0, 0xC01, 0x11)).empty());
  now += 150;
  EXPECT_EQ(ask(block(0, 0xC01, 0x11)), Bytes{0x00});
  EXPECT_EQ(flash.image[0xC000], 0x5A);
  EXPECT_EQ(flash.image[0xC010], 0x11);
  EXPECT_EQ(flash.image[0xC020], 0xFF);
  EXPECT_EQ(flash.image[0xC200], 0x00);  // next segment untouched
  // Without an erase, programming can only clear bits.
  EXPECT_EQ(ask(block(0, 0xC20, 0xF0)), Bytes{0x00});
  EXPECT_EQ(flash.image[0xC200], 0x00);
  EXPECT_EQ(flash.blocksWritten, 3u);

  EXPECT_FALSE(flash.verified);
  EXPECT_EQ(ask({0x07, 0x05, 0x12, 0x0F, 0x1C, 0x0F, 0xFC, 0x10}), Bytes{0x00});
  EXPECT_TRUE(flash.verified);
  EXPECT_EQ(flash.verificationBlock, 0xF1C);
  EXPECT_EQ(ask({0x07, 0x05, 0x12, 0x0F, 0x1C, 0x0F, 0xFC, 0x11}), Bytes{kStatusBadRequest});
  EXPECT_EQ(ask(block(1, 0xC21, 0x00)), Bytes{kStatusBadRequest});
}

TEST_F(ThreePhaseRecords, FlashLoaderStall) {
  meter->faults().flashStallAfterBlocks = 2;
  meter->faults().flashStallRequests = 3;
  EXPECT_EQ(ask(block(0, 0x100, 0x00)), Bytes{0x00});
  EXPECT_EQ(ask(block(0, 0x101, 0x00)), Bytes{0x00});
  EXPECT_TRUE(ask(block(0, 0x102, 0x00)).empty());
  EXPECT_TRUE(ask({0x00}).empty());
  EXPECT_TRUE(ask(block(0, 0x102, 0x00)).empty());
  EXPECT_EQ(ask(block(0, 0x102, 0x00)), Bytes{0x00});
  EXPECT_EQ(state().flash.blocksWritten, 3u);
}

}  // namespace
}  // namespace kel::sim::test
