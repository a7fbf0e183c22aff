// Stored records of the simulated three-phase meter: event journals (time-array request 0x04),
// the two profile rings (memory 3 and 5, parameters in memory 2), the tariff table and holiday
// masks in memory 2, and the flash loader reached through the write memory request 0x07.
#include <algorithm>
#include <cstring>

#include "three_phase/meter_detail.h"
#include "three_phase/meter_sim.h"

namespace kel::sim::three_phase {

using namespace detail;

namespace {

// Writes a one-byte status into answer[0] and returns 1, so callers can return its result directly
// as the answer length.
size_t status(uint8_t* answer, uint8_t value) {
  answer[0] = value;
  return 1;
}

// Variant byte 4 switches two features: bit 0x02 allows the 100-entry journals 32..47 (readJournal
// refuses them without it), and bit 0x10 splits journal 18 into two five-entry rings in
// addJournalEntry.
bool extendedJournals(const MeterState& s) { return (s.variant[4] & 0x02) != 0; }
bool extraEvents(const MeterState& s) { return (s.variant[4] & 0x10) != 0; }

// Journals with start times only, 6 bytes an entry in block reads.
bool startOnlyClass(unsigned journal) { return (journal >= 7 && journal <= 17) || journal == 21 || journal == 22; }

// A capacity of 0 marks a journal number the meter does not keep, such as 0 or 27..31;
// addJournalEntry ignores such journals and readJournal answers kStatusBadRequest for them.
unsigned journalCapacity(unsigned journal) {
  if (journal >= 32 && journal <= 47) return 100;
  if ((journal >= 1 && journal <= 26)) return 10;
  return 0;
}

// Bytes of one entry in a single-entry answer.
size_t entrySize(unsigned journal) {
  // Journal 19 keeps only a date (day, month, two-digit year) in three bytes.
  if (journal == 19) return 3;
  if (journal == 20 || startOnlyClass(journal)) return 6;
  return 12;
}

// Six BCD bytes from the lowest field to the highest, seconds first and the two-digit year last.
void putEventTime(uint8_t* out, const MeterClock& c) {
  out[0] = toBcd(c.second);
  out[1] = toBcd(c.minute);
  out[2] = toBcd(c.hour);
  out[3] = toBcd(c.day);
  out[4] = toBcd(c.month);
  out[5] = toBcd(c.year % 100);
}

// Hourly load shape in percent of the nominal 3450 W.
constexpr uint8_t kLoadShape[24] = {40, 35, 33, 32, 33, 40, 60, 90, 110, 105, 100, 100,
                                    105, 100, 95, 95, 100, 120, 140, 150, 140, 120, 90, 60};

// The index counts records from p.start, so a record's time is start + index * period, and its
// 16-byte slot wraps at the ring size: index 4096 in a 64 KiB ring lands in slot 0 again. Byte 0
// and byte 15 stay zero, and bytes 7..14 hold four little-endian counts.
void writeProfileRecord(const MeterState& s, ProfileState& p, uint32_t index) {
  const uint32_t slots = profileMemorySize(s) / 16;
  MeterClock t;
  secondsToClock(clockToSeconds(p.start) + static_cast<int64_t>(index) * p.periodMin * 60, t);
  uint8_t* r = p.memory + (index % slots) * 16;
  r[0] = 0x00;
  r[1] = toBcd(t.hour);
  r[2] = toBcd(t.minute);
  r[3] = toBcd(t.day);
  r[4] = toBcd(t.month);
  r[5] = toBcd(t.year % 100);
  r[6] = p.periodMin;
  uint32_t constant = meterConstant(s);
  // An unknown constant (0) falls back to 5000, so the counts never collapse to zero.
  if (constant == 0) constant = 5000;
  // Example: at hour 19 the shape value is 150, so 3450 * 150 / 100 = 5175 W; scalePercent 100
  // keeps it, and index % 7 adds 0..60 W. With a 30-minute period that is 5175 * 30 / 60 = 2587
  // Wh, and at constant 5000 count 0 becomes 25870, count 2 becomes 6467, count 3 becomes 646, and
  // count 1 stays 0.
  const uint64_t watts = 3450ull * kLoadShape[t.hour] / 100 * p.scalePercent / 100 + (index % 7) * 10;
  const uint64_t wattHours = watts * p.periodMin / 60;
  const uint64_t counts[4] = {wattHours * 2 * constant / 1000, 0, wattHours * 2 * constant / 4000,
                              wattHours * 2 * constant / 40000};
  // Each count is clamped to 0xFFFE before it is stored in its 16-bit field.
  for (int k = 0; k < 4; ++k) putLe16(r + 7 + 2 * k, static_cast<uint32_t>(std::min<uint64_t>(counts[k], 0xFFFE)));
  r[15] = 0x00;
}

// Only the last `slots` records of the range are written, since older ones would be overwritten in
// the ring anyway: from 0 to 5000 with 4096 slots starts at 904. The unsigned subtraction relies
// on to >= from, which holds for both callers. p.written becomes the number of records produced so
// far.
void writeRecords(const MeterState& s, ProfileState& p, uint32_t from, uint32_t to) {
  const uint32_t slots = profileMemorySize(s) / 16;
  if (to - from > slots) from = to - slots;
  for (uint32_t i = from; i < to; ++i) writeProfileRecord(s, p, i);
  p.written = to;
}

// The nine-byte parameter block of a profile in memory 2.
void profileBlock(const MeterState& s, const ProfileState& p, uint8_t* out) {
  // Block layout: bytes 0-1 hold a little-endian pointer to the newest record, byte 2 is zero,
  // bytes 3..7 copy that record's hour, minute, day, month and year, and byte 8 holds the period.
  // With no records, only the period is set.
  std::memset(out, 0, 9);
  out[8] = p.periodMin;
  if (p.written == 0) return;
  const uint32_t slot = (p.written - 1) % (profileMemorySize(s) / 16);
  // The pointer is a slot number on the 128 KiB ring firmware and a byte offset (slot * 16) on the
  // 64 KiB ring firmware; both fit in 16 bits.
  putLe16(out, firmwareNumber(s) > 1835519 ? slot : slot * 16);
  std::memcpy(out + 3, p.memory + slot * 16 + 1, 5);
}

}  // namespace

// The ring is 128 KiB for firmware numbers above 1835519 (packed as a * 1000000 + b * 1000 + c)
// and 64 KiB otherwise.
uint32_t profileMemorySize(const MeterState& s) { return firmwareNumber(s) > 1835519 ? 0x20000 : 0x10000; }

// Fills the ring with 0xFF, the value readMemory treats as no data, and turns a period of 0 into
// 30 minutes. It then aligns the start down to a period boundary and writes `records` records from
// index 0.
void rebuildProfile(MeterState& s, ProfileState& p, const MeterClock& start, uint8_t periodMin, uint32_t records) {
  std::memset(p.memory, 0xFF, sizeof(p.memory));
  p.periodMin = periodMin == 0 ? 30 : periodMin;
  const int64_t period = static_cast<int64_t>(p.periodMin) * 60;
  const int64_t startSeconds = clockToSeconds(start);
  // The double modulo floors even for negative seconds. Example: period 1800 and a start of
  // 10:47:13 gives a remainder of 1033 s, so the profile starts at 10:30:00.
  secondsToClock(startSeconds - ((startSeconds % period) + period) % period, p.start);
  // The winter-time flag is taken from the given start, not from the conversion.
  p.start.winterTime = start.winterTime;
  p.written = 0;
  writeRecords(s, p, 0, records);
}

// Each journal is a ring: `next` is the slot to overwrite, lastSlot marks the newest entry, and
// `recorded` counts every entry ever added; readJournal reports the low byte of that count.
void addJournalEntry(MeterState& s, unsigned journal, const MeterClock& start, const MeterClock* end, bool secondCover) {
  const unsigned capacity = journalCapacity(journal);
  if (capacity == 0) return;
  JournalState& j = s.journals[journal];
  uint8_t slot = 0;
  // With extra events, journal 18 uses slots 0-4 as one ring for ordinary entries and slots 5-9 as
  // a second ring for entries flagged secondCover.
  if (journal == 18 && extraEvents(s)) {
    if (secondCover) {
      slot = static_cast<uint8_t>(5 + j.nextSecond);
      j.nextSecond = static_cast<uint8_t>((j.nextSecond + 1) % 5);
    } else {
      slot = j.next;
      j.next = static_cast<uint8_t>((j.next + 1) % 5);
    }
  } else {
    slot = j.next;
    j.next = static_cast<uint8_t>((j.next + 1) % capacity);
  }
  uint8_t* e = j.entries[slot];
  // The entry is cleared first, so fields it does not record read back as zero.
  std::memset(e, 0, 12);
  if (journal == 19) {
    e[0] = toBcd(start.day);
    e[1] = toBcd(start.month);
    e[2] = toBcd(start.year % 100);
  } else {
    putEventTime(e, start);
    // Only 12-byte journals store the end time, at bytes 6..11; other journals drop `end`.
    if (end != nullptr && entrySize(journal) == 12) putEventTime(e + 6, *end);
  }
  j.lastSlot = slot;
  ++j.recorded;
}

// From 0x1000, memory 2 holds 12 months × 8 day types × 34 bytes (272 bytes a month). Points 0-7
// sit at bytes 0..15, points 8-15 at bytes 17..32, and bytes 16 and 33 are zero. Example: month 3,
// day type 2 starts at 0x1000 + 544 + 34 = 0x1242.
void setSwitchPoints(MeterState& s, unsigned month, unsigned dayType, const SwitchPoint* points, size_t count) {
  if (month < 1 || month > 12 || dayType < 1 || dayType > 8) return;
  uint8_t* base = s.memory2 + 0x1000 + (month - 1) * 272 + (dayType - 1) * 34;
  for (size_t i = 0; i < 16; ++i) {
    uint8_t* point = base + (i < 8 ? 2 * i : 17 + 2 * (i - 8));
    if (i < count) {
      // Byte 0 holds the minute in 6 bits; byte 1 holds the hour in its low 5 bits and the tariff
      // in its top 3 bits. Unused points become minute 0, hour 24.
      point[0] = static_cast<uint8_t>(points[i].minute & 0x3F);
      point[1] = static_cast<uint8_t>((points[i].hour & 0x1F) | (points[i].tariff << 5));
    } else {
      point[0] = 0;
      point[1] = 24;
    }
  }
  base[16] = 0x00;
  base[33] = 0x00;
}

// Each month has 5 bytes from 0x1D00, one bit per day, with day 1 in bit 0 of the first byte.
// Example: month 2, day 10 is byte 0x1D06, bit 1.
void setHoliday(MeterState& s, unsigned month, unsigned day, bool holiday) {
  if (month < 1 || month > 12 || day < 1 || day > 31) return;
  uint8_t& byte = s.memory2[0x1D00 + (month - 1) * 5 + (day - 1) / 8];
  const uint8_t bit = static_cast<uint8_t>(1u << ((day - 1) & 7));
  byte = holiday ? static_cast<uint8_t>(byte | bit) : static_cast<uint8_t>(byte & ~bit);
}

namespace {

// A read of `asked` bytes where the meter serves at most `most`: the bytes to answer (0 for no answer,
// or a status written to answer[0] with *statusOnly set).
size_t servedLength(const MeterState& s, size_t asked, size_t most, uint8_t* answer, bool* statusOnly) {
  *statusOnly = false;
  // A read within the limit is served in full. Beyond it, longReads decides: kShorten truncates to
  // `most`, kIgnore gives 0 (no answer at all), and any other value writes kStatusBadRequest and
  // sets *statusOnly.
  if (asked <= most) return asked;
  switch (s.longReads) {
    case LongRead::kShorten:
      return most;
    case LongRead::kIgnore:
      return 0;
    case LongRead::kRefuse:
    default:
      *statusOnly = true;
      return status(answer, kStatusBadRequest);
  }
}

}  // namespace

// `sub` selects the form of the answer. Below the capacity it picks one entry slot; 0xFF gives the
// newest entry plus the counter; 0xFE gives all ten entries of a small journal; 0xFA..0xFE give
// 20-entry blocks of a 100-entry journal.
size_t MeterSim::readJournal(uint8_t journal, uint8_t sub, uint8_t* answer) {
  const unsigned capacity = journalCapacity(journal);
  if (capacity == 0) return status(answer, kStatusBadRequest);
  if (capacity == 100 && !extendedJournals(state_)) return status(answer, kStatusBadRequest);
  const JournalState& j = state_.journals[journal];
  // A single entry of journal 20 goes out in its 12-byte slot: the start time, then six bytes that
  // stay clear (byte 7 may carry 0x64) because the journal records no end.
  const size_t size = journal == 20 ? 12 : entrySize(journal);
  if (sub < capacity) {
    std::memcpy(answer, j.entries[sub], size);
    return size;
  }
  if (sub == 0xFF) {  // newest entry and the low byte of the entry counter
    const size_t newest = startOnlyClass(journal) ? 6 : 12;
    if (j.recorded == 0) {
      std::memset(answer, 0, newest);
    } else {
      std::memcpy(answer, j.entries[j.lastSlot], newest);
    }
    // Only the low byte of the counter is sent, so 300 recorded entries are reported as 44.
    answer[newest] = static_cast<uint8_t>(j.recorded);
    return newest + 1;
  }
  const size_t stride = startOnlyClass(journal) ? 6 : 12;
  bool statusOnly = false;
  if (capacity == 10) {
    if (sub != 0xFE) return status(answer, kStatusBadRequest);
    // All entries are copied, but only the first `served` bytes count as the answer; with kIgnore
    // `served` is 0 and nothing is sent.
    const size_t served = servedLength(state_, stride * 10, state_.maxBlockBytes, answer, &statusOnly);
    if (statusOnly) return served;
    for (unsigned i = 0; i < 10; ++i) std::memcpy(answer + stride * i, j.entries[i], stride);
    return served;
  }
  // sub 0xFE..0xFA map to blocks 0..4 by 0xFE - sub. Example: 0xFC is block 2, entries 40..59.
  if (sub < 0xFA) return status(answer, kStatusBadRequest);
  const size_t served = servedLength(state_, 240, state_.maxBlockBytes, answer, &statusOnly);
  if (statusOnly) return served;
  const unsigned block = 0xFEu - sub;
  for (unsigned i = 0; i < 20; ++i) std::memcpy(answer + 12 * i, j.entries[20 * block + i], 12);
  return served;
}

// Stores the two init bytes, then empties the profile and restarts it at the current clock,
// aligned to the existing period (30 minutes if that period is 0).
void MeterSim::initProfile(ProfileState& profile, const uint8_t* bytes) {
  std::memcpy(profile.initBytes, bytes, 2);
  rebuildProfile(state_, profile, state_.clock, profile.periodMin, 0);
}

// For each growing profile, the records due equal the whole periods elapsed since p.start, and
// only those beyond p.written are added. Example: start 10:00, period 15, clock 11:07 gives 4020 s
// / 900 = 4 records. advanceClock calls this.
void MeterSim::syncProfiles() {
  ProfileState* profiles[2] = {&state_.loadProfile, &state_.additionalProfile};
  const int64_t now = clockToSeconds(state_.clock);
  for (ProfileState* p : profiles) {
    if (!p->growing || p->periodMin == 0) continue;
    const int64_t elapsed = now - clockToSeconds(p->start);
    if (elapsed <= 0) continue;
    const uint32_t complete = static_cast<uint32_t>(elapsed / (static_cast<int64_t>(p->periodMin) * 60));
    if (complete > p->written) writeRecords(state_, *p, p->written, complete);
  }
}

// Builds one byte on demand. In memory 2, computed regions (snapshots, day energies, profile
// blocks, serial) shadow memory2 bytes, and any other address reads memory2 itself; addresses out
// of range give 0xFF.
uint8_t MeterSim::memoryByte(uint8_t memory, uint32_t address) const {
  const MeterState& s = state_;
  if (memory == 3 || memory == 5) {
    const ProfileState& p = memory == 3 ? s.loadProfile : s.additionalProfile;
    return address < profileMemorySize(s) ? p.memory[address] : 0xFF;
  }
  if (memory != 2) return 0xFF;
  const uint32_t firmware = firmwareNumber(s);
  uint8_t field[16];
  // Monthly snapshots (impulse counts).
  if (firmware >= 2002002) {
    // Newer layout: 12 months × 0x55 bytes, made of five groups of 17 bytes, each with four u32
    // counts and a zero byte. Example: 0x02AA + 0x55 + 20 is month 1, group 1, inGroup 3, giving
    // byte 3 of value 0.
    if (address >= 0x02AA && address < 0x02AA + 12 * 0x55) {
      uint32_t offset = address - 0x02AA;
      uint32_t month = offset / 0x55, inMonth = offset % 0x55;
      uint32_t group = inMonth / 17, inGroup = inMonth % 17;
      if (group < 5) {
        if (inGroup == 16) return 0x00;
        uint32_t value = whToImpulses(s, s.monthSnapshot[month][group][inGroup / 4]);
        putMeterU32(field, value);
        return field[inGroup % 4];
      }
    }
  } else if (address >= 0x0340 && address < 0x0340 + 12 * 0xA0) {
    uint32_t offset = address - 0x0340;
    uint32_t month = offset / 0xA0, inMonth = offset % 0xA0;
    if (inMonth < 16) {
      putMeterU32(field, whToImpulses(s, s.monthSnapshot[month][0][inMonth / 4]));
      return field[inMonth % 4];
    }
  }
  // Energy of the current (index 0) and previous (index 1) day.
  const bool wideDays = firmware > 2001000;
  const uint32_t dayBase[2] = {wideDays ? 0x06A6u : 0x0AC0u, wideDays ? 0x06FBu : 0x0B60u};
  const uint32_t daySize = wideDays ? 80 : 16;
  for (unsigned which = 0; which < 2; ++which) {
    if (address >= dayBase[which] && address < dayBase[which] + daySize) {
      uint32_t offset = address - dayBase[which];
      putMeterU32(field, whToImpulses(s, s.dayEnergy[which][offset / 16][(offset % 16) / 4]));
      return field[offset % 4];
    }
  }
  // Profile parameter blocks.
  if (address >= 0x00A2 && address < 0x00A2 + 9) {
    profileBlock(s, s.loadProfile, field);
    return field[address - 0x00A2];
  }
  if (address >= 0x7901 && address < 0x7901 + 9) {
    profileBlock(s, s.additionalProfile, field);
    return field[address - 0x7901];
  }
  // Addresses 357..360 give remoteDisplaySerial in big-endian order, with 357 as the top byte.
  if (address >= 357 && address < 361) {
    const uint32_t serial = s.remoteDisplaySerial;
    return static_cast<uint8_t>(serial >> (8 * (360 - address)));
  }
  return address < sizeof(s.memory2) ? s.memory2[address] : 0xFF;
}

// PDU layout: code, then the memory number with address bit 16 in its top bit, then the address
// high and low bytes, then the count. Example: pdu[1] = 0x83 selects memory 3 with bit 16 set.
// Addresses wrap at 17 bits.
size_t MeterSim::readMemory(const uint8_t* pdu, size_t length, uint8_t* answer) {
  if (length != 5) return status(answer, kStatusBadRequest);
  const uint8_t memory = pdu[1] & 0x7F;
  const uint32_t address = (static_cast<uint32_t>(pdu[1] >> 7) << 16) | (static_cast<uint32_t>(pdu[2]) << 8) | pdu[3];
  if (pdu[4] == 0) return status(answer, kStatusBadRequest);
  if (memory != 2 && memory != 3 && memory != 5) return status(answer, kStatusBadRequest);
  bool statusOnly = false;
  const uint32_t count = static_cast<uint32_t>(servedLength(state_, pdu[4], state_.maxReadBytes, answer, &statusOnly));
  if (statusOnly || count == 0) return count;
  bool erased = true;
  // With this option set, at most the first 15 bytes decide whether the read counts as erased.
  const uint32_t judged = state_.noDataWhenFirstSlotErased ? std::min<uint32_t>(count, 15) : count;
  for (uint32_t i = 0; i < count; ++i) {
    answer[i] = memoryByte(memory, (address + i) & 0x1FFFF);
    if (i < judged) erased = erased && answer[i] == 0xFF;
  }
  // A profile slot that holds no record yet.
  if (memory != 2 && erased) return status(answer, kStatusNoData);
  return count;
}

// Memory 5 goes to the flash loader, memory 2 copies bytes into memory2, and memory 0x12 at 0x2587
// clears the holiday masks; when writesNeedLevel2 is set, a level-2 session is required first.
size_t MeterSim::writeMemory(const uint8_t* pdu, size_t length, uint8_t* answer, bool& silent, int64_t nowMs) {
  if (length < 5) return status(answer, kStatusBadRequest);
  if (state_.writesNeedLevel2 && sessionLevel_ != 2) return status(answer, kStatusAccessDenied);
  const uint8_t memory = pdu[1] & 0x7F;
  MeterState& s = state_;

  if (memory == 5) {  // flash loader: 0x05, selector, block high, block low, data
    const uint8_t selector = pdu[2];
    const uint32_t block = (static_cast<uint32_t>(pdu[3]) << 8) | pdu[4];
    // Selector 0x12 with the fixed three-byte tail marks the image verified and records the block
    // number.
    if (selector == 0x12) {
      if (length != 8 || pdu[5] != 0x0F || pdu[6] != 0xFC || pdu[7] != 0x10) return status(answer, kStatusBadRequest);
      s.flash.verified = true;
      s.flash.verificationBlock = static_cast<uint16_t>(block);
      ++s.flash.verifications;
      return status(answer, kStatusOk);
    }
    if (length != 21 || (selector != 0 && selector != 2) || block >= 0x1000) return status(answer, kStatusBadRequest);
    // While an erase is running, a block write changes nothing and gets no answer.
    if (nowMs < flashBusyUntilMs_) {  // still erasing: the block is lost
      silent = true;
      return 0;
    }
    const uint32_t address = block * 16;
    // Selector 2 erases the 512-byte segment when the block starts one (every 32nd block), and
    // starts the busy window of eraseMs.
    if (selector == 2 && address % 512 == 0) {
      std::memset(s.flash.image + address, 0xFF, 512);
      ++s.flash.segmentsErased;
      flashBusyUntilMs_ = nowMs + s.flash.eraseMs;
    }
    // Data is ANDed into the image, so writing can only clear bits until the segment is erased
    // again.
    for (uint32_t i = 0; i < 16; ++i) s.flash.image[address + i] &= pdu[5 + i];
    ++s.flash.blocksWritten;
    s.flash.verified = false;
    ++flashBlocksSinceStallSet_;
    // Once flashStallAfterBlocks blocks are written, handleFrame ignores the next
    // flashStallRequests requests; the trigger is reset, so this fires once.
    if (faults_.flashStallAfterBlocks > 0 && flashBlocksSinceStallSet_ >= faults_.flashStallAfterBlocks) {
      flashStallLeft_ = faults_.flashStallRequests;
      faults_.flashStallAfterBlocks = 0;
    }
    return status(answer, kStatusOk);
  }

  const uint32_t address = (static_cast<uint32_t>(pdu[1] >> 7) << 16) | (static_cast<uint32_t>(pdu[2]) << 8) | pdu[3];
  const uint32_t count = pdu[4];
  if (count == 0 || length != 5 + count) return status(answer, kStatusBadRequest);
  if (memory == 2) {
    if (address + count > sizeof(s.memory2)) return status(answer, kStatusBadRequest);
    std::memcpy(s.memory2 + address, pdu + 5, count);
    return status(answer, kStatusOk);
  }
  if (memory == 0x12 && address == 0x2587 && count == 1) {  // clear the holiday masks
    // Clears the four bytes setHoliday uses for days 1..31 in each month; the fifth byte is left
    // unchanged.
    for (unsigned month = 0; month < 12; ++month) std::memset(s.memory2 + 0x1D00 + month * 5, 0, 4);
    return status(answer, kStatusOk);
  }
  return status(answer, kStatusBadRequest);
}

}  // namespace kel::sim::three_phase
