// Profile memory of the three-phase client against the simulated meter: parameters, the search for the
// record that covers a time (first guess, oldest record, binary search over a wrapped ring with gaps),
// records with their energies, and the range walk used by the meter layer.
#include <algorithm>
#include <cmath>
#include <vector>

#include "kelmora/three_phase_profile.h"
#include "meters/three_phase/profile_range.h"
#include "meters/three_phase/sim_fixture.h"

namespace kel::test {
namespace {

constexpr uint32_t kNone = KEL_ZEPHRAN3PHASE_NO_ADDRESS;
constexpr uint32_t kSlots = 8192;  // 128 KiB ring of firmware 9.2.3

Kel_DateTime at(uint16_t y, uint8_t mo, uint8_t d, uint8_t h, uint8_t mi, uint8_t s = 0) {
  Kel_DateTime t{};
  EXPECT_EQ(Kel_Utils_CreateDateTime(y, mo, d, h, mi, s, 0, &t), KEL_OK);
  return t;
}

uint8_t bcd(unsigned v) { return static_cast<uint8_t>(((v / 10) << 4) | (v % 10)); }
unsigned unbcd(uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }

// What the simulated meter stores in one ring slot, read straight from its memory.
struct Slot {
  bool present = false;
  uint8_t status = 0;
  Kel_DateTime time{};
  uint8_t period = 0;
  uint16_t counts[4] = {};
};

class Profile : public SimMeter {
 protected:
  sim3::ProfileState& ring() { return state().loadProfile; }
  uint8_t* slotBytes(uint32_t slot) { return ring().memory + slot * 16; }

  Slot slot(uint32_t n) {
    const uint8_t* b = slotBytes(n);
    Slot s;
    if (b[0] == 0xFF && b[1] == 0xFF) return s;
    s.present = true;
    s.status = b[0];
    EXPECT_EQ(Kel_Utils_CreateDateTime(static_cast<uint16_t>(2000 + unbcd(b[5])), static_cast<uint8_t>(unbcd(b[4])),
                                       static_cast<uint8_t>(unbcd(b[3])), static_cast<uint8_t>(unbcd(b[1])),
                                       static_cast<uint8_t>(unbcd(b[2])), 0, 0, &s.time),
              KEL_OK);
    s.period = b[6];
    for (int i = 0; i < 4; ++i) s.counts[i] = static_cast<uint16_t>(b[7 + 2 * i] | (b[8 + 2 * i] << 8));
    return s;
  }
  void setSlotTime(uint32_t n, const Kel_DateTime& t) {
    uint16_t y = 0, ms = 0;
    uint8_t mo = 0, d = 0, h = 0, mi = 0, s = 0;
    ASSERT_EQ(Kel_Utils_DecodeDateTime(&t, &y, &mo, &d, &h, &mi, &s, &ms), KEL_OK);
    uint8_t* b = slotBytes(n);
    b[1] = bcd(h);
    b[2] = bcd(mi);
    b[3] = bcd(d);
    b[4] = bcd(mo);
    b[5] = bcd(y - 2000u);
  }
  void erase(uint32_t n) { std::memset(slotBytes(n), 0xFF, 16); }
  // A fixed ring: `records` records of `period` minutes from `start`, no growth while the test runs. The
  // meter notes the restart of its profile in journal 10, whose newest entry is the profile start time.
  void rebuild(const sim3::MeterClock& start, uint8_t period, uint32_t records) {
    sim3::rebuildProfile(state(), ring(), start, period, records);
    sim3::addJournalEntry(state(), 10, start, nullptr);
    ring().growing = false;
    state().additionalProfile.growing = false;
  }
  size_t memoryReads() const { return countCode(0x06); }
};

sim3::MeterClock clockAt(uint16_t y, uint8_t mo, uint8_t d, uint8_t h = 0, uint8_t mi = 0) {
  sim3::MeterClock c;
  c.year = y;
  c.month = mo;
  c.day = d;
  c.hour = h;
  c.minute = mi;
  return c;
}

TEST_F(Profile, ParametersOfBothProfilesFromTheMeter) {
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadProfileParams(&client), KEL_OK);
  const Kel_Zephran3Phase_Profile_Context& p = client.Profile;
  EXPECT_EQ(p.PeriodMinutes, ring().periodMin);
  EXPECT_EQ(p.MemorySize, 131072u) << "firmware 9.2.3 keeps the large ring";
  const uint32_t lastSlot = (ring().written - 1) % kSlots;
  EXPECT_EQ(p.LastAddress, lastSlot * 16) << "the meter counts records, the client bytes";
  EXPECT_EQ(p.LastTime.Seconds, slot(lastSlot).time.Seconds);
  EXPECT_EQ(p.StartTime.Seconds, slot(0).time.Seconds) << "the ring has not wrapped: record 0 is the start";

  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadAdditionalProfileParams(&client), KEL_OK);
  EXPECT_EQ(p.PeriodMinutes, state().additionalProfile.periodMin) << "one sub-context for both profiles";

  // Older firmware: a 64 KiB ring whose last address the meter gives in bytes.
  state().firmware[0] = 1;
  Kel_Zephran3Phase_Client_Context old{};
  Kel_Zephran3Phase_Client_CreateContext(&old, client.Application.Transport.Channel, 5, 6, kLevel2Password, 100, 50,
                                         500, 9600, 0, 8, 1, 0);
  rebuild(clockAt(2025, 12, 1), 30, 3);
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadProfileParams(&old), KEL_OK);
  EXPECT_EQ(old.Profile.MemorySize, 65536u);
  EXPECT_EQ(old.Profile.LastAddress, 2u * 16);
}

TEST_F(Profile, AddressOfTheRecordCoveringATime) {
  rebuild(clockAt(2025, 12, 1), 30, 100);
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadProfileParams(&client), KEL_OK);
  const Kel_DateTime r10 = slot(10).time;
  struct Case {
    const char* what;
    int64_t offsetFromRecord10;
    uint32_t expected;
  };
  const Case cases[] = {
      {"inside record 10's period", 60, 10 * 16},
      {"at the end of record 10's period", 30 * 60, 10 * 16},
      {"exactly at record 10's start: the record before, whose period it ends", 0, 9 * 16},
      {"before the oldest record: the oldest record", -3600 * 24, 0},
      {"at the last record's start: the record before", 89 * 30 * 60, 98 * 16},
      {"after the last record's start: no record yet covers it", 89 * 30 * 60 + 1, kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Kel_DateTime when = r10;
    when.Seconds += c.offsetFromRecord10;
    uint32_t address = 0;
    ASSERT_EQ(Kel_Zephran3Phase_Client_ReadProfileAddress(&client, &when, &address), KEL_OK);
    EXPECT_EQ(address, c.expected);
  }
}

TEST_F(Profile, LastRecordTimeIsRoundedToThePeriod) {
  // P = 30 and a last record stamped 12:45: the newest period starts at 12:30, so 12:40 lies after it.
  Kel_Zephran3Phase_Profile_Context& p = client.Profile;
  p.PeriodMinutes = 30;
  p.MemorySize = 65536;
  p.LastAddress = 0x100;
  p.LastTime = at(2026, 1, 15, 12, 45);
  p.StartTime = at(2026, 1, 15, 4, 30);
  uint32_t address = 0;
  const Kel_DateTime when = at(2026, 1, 15, 12, 40);
  ASSERT_EQ(Kel_Zephran3Phase_Profile_ReadAddress(&p, &when, &address), KEL_OK);
  EXPECT_EQ(address, kNone);
  EXPECT_EQ(memoryReads(), 0u) << "decided without asking the meter";

  // Parameters not read: nothing to search.
  p.PeriodMinutes = 0;
  const Kel_DateTime earlier = at(2026, 1, 15, 10, 0);
  ASSERT_EQ(Kel_Zephran3Phase_Profile_ReadAddress(&p, &earlier, &address), KEL_OK);
  EXPECT_EQ(address, kNone);
  EXPECT_EQ(memoryReads(), 0u);
}

TEST_F(Profile, WrappedRingFindsItsOldestRecordNextToTheNewest) {
  // Record 8193 sits in slot 1: Last = 0x0010, the oldest record still there is in slot 2 (0x0020).
  rebuild(clockAt(2025, 1, 1), 30, kSlots + 2);
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadProfileParams(&client), KEL_OK);
  ASSERT_EQ(client.Profile.LastAddress, 0x0010u);
  const Kel_DateTime longAgo = at(2024, 6, 1, 0, 0);
  uint32_t address = 0;
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadProfileAddress(&client, &longAgo, &address), KEL_OK);
  EXPECT_EQ(address, 0x0020u);

  // A time inside the record of slot 8191 (the one just before the physical wrap).
  Kel_DateTime when = slot(kSlots - 1).time;
  when.Seconds += 600;
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadProfileAddress(&client, &when, &address), KEL_OK);
  EXPECT_EQ(address, (kSlots - 1) * 16);
}

TEST_F(Profile, BinarySearchNeedsAHandfulOfReadsOnARingOf4096Records) {
  // Firmware 1.x: a 64 KiB ring of 4096 slots, full. The older half was recorded three days earlier
  // than the period arithmetic assumes (the meter was off in between), so the first guess misses and the
  // search has to bisect the ring.
  state().firmware[0] = 1;
  rebuild(clockAt(2025, 6, 1), 30, 4096);
  for (uint32_t n = 0; n < 2048; ++n) {
    Kel_DateTime t = slot(n).time;
    t.Seconds -= 3 * 86400;
    setSlotTime(n, t);
  }
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadProfileParams(&client), KEL_OK);
  ASSERT_EQ(client.Profile.MemorySize, 65536u);
  for (uint32_t target : {1000u, 2047u, 2048u, 3333u}) {
    SCOPED_TRACE(target);
    Kel_DateTime when = slot(target).time;
    when.Seconds += 60;
    meter->clearRequests();
    uint32_t address = 0;
    ASSERT_EQ(Kel_Zephran3Phase_Client_ReadProfileAddress(&client, &when, &address), KEL_OK);
    EXPECT_EQ(address, target * 16);
    EXPECT_LE(memoryReads(), 16u) << "guess, oldest record and at most 14 bisections";
  }
}

TEST_F(Profile, RecordValuesFromCountsAndTheMeterConstant) {
  rebuild(clockAt(2025, 12, 1), 30, 20);
  uint8_t* b = slotBytes(5);
  b[0] = 0x02;  // status bit 1: quality flag of every value
  const uint16_t counts[4] = {2500, 0xFFFF, 7, 0};
  for (int i = 0; i < 4; ++i) {
    b[7 + 2 * i] = static_cast<uint8_t>(counts[i] & 0xFF);
    b[8 + 2 * i] = static_cast<uint8_t>(counts[i] >> 8);
  }
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadProfileParams(&client), KEL_OK);
  Kel_Zephran3Phase_ProfileRecord record{};
  Kel_EnergyShared_Value v[8];
  uint16_t count = 0;
  uint32_t next = 0;
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadProfileRecord(&client, 5 * 16, &record, v, 8, &count, &next), KEL_OK);
  EXPECT_EQ(record.Status, 0x02u);
  EXPECT_EQ(record.Time.Seconds, slot(5).time.Seconds);
  EXPECT_EQ(record.PeriodMinutes, 30);
  EXPECT_EQ(record.ActiveImport, 2500);
  ASSERT_EQ(count, 3) << "0xFFFF is a quantity the meter does not measure";
  // 5000 impulses per kWh, two impulses per count: 2500 counts are 250 Wh; odd counts keep their fraction.
  EXPECT_DOUBLE_EQ(valueOf(v, count, KEL_VT_PERIOD_ENERGY_A_IMPORT), 250.0);
  EXPECT_DOUBLE_EQ(valueOf(v, count, KEL_VT_PERIOD_ENERGY_R_IMPORT), 0.7);
  EXPECT_DOUBLE_EQ(valueOf(v, count, KEL_VT_PERIOD_ENERGY_R_EXPORT), 0.0);
  EXPECT_TRUE(std::isnan(valueOf(v, count, KEL_VT_PERIOD_ENERGY_A_EXPORT)));
  for (uint16_t i = 0; i < count; ++i) EXPECT_EQ(v[i].Quality, 1);
  EXPECT_EQ(next, 6u * 16);

  // Too small an array for the record's values.
  EXPECT_EQ(Kel_Zephran3Phase_Client_ReadProfileRecord(&client, 5 * 16, &record, v, 2, &count, &next), KEL_E_TOO_BIG);

  // Meter constant 0: the counts cannot be converted, so no values (and no division by zero).
  client.Application.MeterConstant = 0;
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadProfileRecord(&client, 5 * 16, &record, v, 8, &count, &next), KEL_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(record.ActiveImport, 2500) << "the record itself is still decoded";
}

TEST_F(Profile, NextAddressEndsAtTheLastRecordAndAbsentRecordsAreNoFailure) {
  rebuild(clockAt(2025, 12, 1), 30, 20);
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadProfileParams(&client), KEL_OK);
  Kel_Zephran3Phase_ProfileRecord record{};
  Kel_EnergyShared_Value v[8];
  uint16_t count = 0;
  uint32_t next = 0;
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadProfileRecord(&client, 19 * 16, &record, v, 8, &count, &next), KEL_OK);
  EXPECT_EQ(next, kNone) << "the last record";
  EXPECT_GT(count, 0);
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadProfileRecord(&client, 18 * 16, &record, v, 8, &count, &next), KEL_OK);
  EXPECT_EQ(next, 19u * 16);

  // Slot 30 holds nothing yet: the meter answers status 0x02, the record is absent.
  meter->clearRequests();
  record.Status = 77;
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadProfileRecord(&client, 30 * 16, &record, v, 8, &count, &next), KEL_OK);
  EXPECT_EQ(memoryReads(), 1u);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(record.Status, 0u);
  EXPECT_EQ(record.Time.Seconds, 0);

  // A stored record whose time does not exist (31 February) is absent as well.
  uint8_t* b = slotBytes(3);
  b[3] = 0x31;
  b[4] = 0x02;
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadProfileRecord(&client, 3 * 16, &record, v, 8, &count, &next), KEL_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(record.PeriodMinutes, 0);
}

TEST_F(Profile, FailuresAndTheHostStopArePassedUp) {
  uint32_t address = 0;
  const Kel_DateTime when = at(2026, 1, 1, 0, 0);
  Kel_Zephran3Phase_Profile_Context orphan{};
  EXPECT_EQ(Kel_Zephran3Phase_Profile_ReadParams(&orphan), KEL_E_INVALID_ARG) << "no client";
  EXPECT_EQ(Kel_Zephran3Phase_Client_ReadProfileAddress(&client, nullptr, &address), KEL_E_INVALID_ARG);
  EXPECT_EQ(address, kNone);
  EXPECT_EQ(Kel_Zephran3Phase_Client_ReadProfileAddress(nullptr, &when, &address), KEL_E_INVALID_ARG);

  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadProfileParams(&client), KEL_OK);
  faults().silence = -1;
  Kel_DateTime t{};
  const uint32_t linkDown = Kel_Zephran3Phase_Client_ReadTime(&client, &t);
  ASSERT_TRUE(KEL_FAILED(linkDown));
  Kel_Zephran3Phase_ProfileRecord record{};
  Kel_EnergyShared_Value v[4];
  uint16_t count = 0;
  uint32_t next = 0;
  EXPECT_EQ(Kel_Zephran3Phase_Client_ReadProfileRecord(&client, 0, &record, v, 4, &count, &next), linkDown);
  EXPECT_EQ(next, kNone);
  EXPECT_EQ(Kel_Zephran3Phase_Client_ReadProfileParams(&client), linkDown);
  EXPECT_EQ(client.Profile.PeriodMinutes, 0u) << "a failed parameter read leaves nothing to search in";
  faults().silence = 0;

  line().requestStop(1);
  EXPECT_EQ(Kel_Zephran3Phase_Client_ReadProfileParams(&client), KEL_STOP_REQUESTED);
}

// A meter whose profile parameters the test writes byte by byte: the start time answers request 0x04,
// the last-record block request 0x06.
class ParameterBytes final : public kel::sim::ByteDevice {
 public:
  void onReceive(const uint8_t* data, size_t length, int64_t nowMs) override {
    if (length >= 2 && data[1] == 0x04) inner.answer = startAnswer;
    if (length >= 2 && data[1] == 0x06) inner.answer = blockAnswer;
    inner.onReceive(data, length, nowMs);
  }
  size_t takeOutput(uint8_t* buffer, size_t capacity, int64_t nowMs) override {
    return inner.takeOutput(buffer, capacity, nowMs);
  }
  int64_t nextOutputAtMs() const override { return inner.nextOutputAtMs(); }
  void discardOutput() override { inner.discardOutput(); }

  ScriptedMeter inner;
  std::vector<uint8_t> startAnswer;
  std::vector<uint8_t> blockAnswer;
};

class ProfileParameterAnswers : public ClientOnDevice {
 protected:
  void SetUp() override { attach(meter); }
  ParameterBytes meter;
};

TEST_F(ProfileParameterAnswers, LengthsAddressRangeAndUndecodableTimes) {
  // Firmware 9.2.3 (the scripted meter's version): the block counts records in a ring of 8192.
  meter.startAnswer = {0x00, 0x00, 0x00, 0x01, 0x12, 0x25, 0x01};
  meter.blockAnswer = {0xFF, 0x1F, 0x00, 0x10, 0x30, 0x15, 0x01, 0x26, 30};
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadProfileParams(&client), KEL_OK);
  EXPECT_EQ(client.Profile.LastAddress, 0x1FFFu * 16);
  EXPECT_EQ(client.Profile.LastTime.Seconds, at(2026, 1, 15, 10, 30).Seconds);
  EXPECT_EQ(client.Profile.StartTime.Seconds, at(2025, 12, 1, 0, 0).Seconds);

  meter.blockAnswer[1] = 0x20;  // record 8192: outside the ring
  EXPECT_EQ(Kel_Zephran3Phase_Client_ReadProfileParams(&client), KEL_E_NOT_READY);
  EXPECT_EQ(client.Profile.PeriodMinutes, 0u);

  // Times that do not exist become 2000-01-01 00:00:00.
  meter.blockAnswer = {0x10, 0x00, 0x00, 0x25, 0x61, 0x31, 0x02, 0x26, 15};
  meter.startAnswer = {0x00, 0x00, 0x00, 0x99, 0x99, 0x25, 0x01};
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadProfileParams(&client), KEL_OK);
  EXPECT_EQ(client.Profile.StartTime.Seconds, at(2000, 1, 1, 0, 0).Seconds);
  EXPECT_EQ(client.Profile.LastTime.Seconds, at(2000, 1, 1, 0, 0).Seconds);
  EXPECT_EQ(client.Profile.PeriodMinutes, 15u);

  // Answers longer than the parameter: refused.
  meter.startAnswer.push_back(0);
  EXPECT_EQ(Kel_Zephran3Phase_Client_ReadProfileParams(&client), KEL_E_METER_REFUSED);
  meter.startAnswer.pop_back();
  meter.blockAnswer.push_back(0);
  EXPECT_EQ(Kel_Zephran3Phase_Client_ReadProfileParams(&client), KEL_E_METER_REFUSED);
}

// The range walk of the meter layer over a ring that has wrapped, with a power-off gap, an erased slot
// and a range that begins before the oldest record.
TEST_F(Profile, RangeReadOverWrapGapAndOldestEnd) {
  // 2 x 8192 - 10 records: the newest in slot 8181, the oldest in slot 8182; the physical wrap comes 10
  // records after the oldest.
  rebuild(clockAt(2024, 1, 1), 30, 2 * kSlots - 10);
  const uint32_t oldestSlot = kSlots - 10;
  // The 20 oldest records were written before a five-hour outage.
  for (uint32_t i = 0; i < 20; ++i) {
    const uint32_t n = (oldestSlot + i) % kSlots;
    Kel_DateTime t = slot(n).time;
    t.Seconds -= 5 * 3600;
    setSlotTime(n, t);
  }
  erase(3);        // a slot that reads as "no record"
  slotBytes(7)[0] = 0x02;  // a record flagged by the meter

  std::vector<Slot> stored;
  for (uint32_t n = 0; n < kSlots; ++n) {
    const Slot s = slot(n);
    if (s.present) stored.push_back(s);
  }
  std::sort(stored.begin(), stored.end(), [](const Slot& a, const Slot& b) { return a.time.Seconds < b.time.Seconds; });

  Kel_DateTime start = slot(oldestSlot).time;
  start.Seconds -= 86400;  // before the oldest record
  const Kel_DateTime end = slot(25).time;
  std::vector<Slot> expected;
  for (const Slot& s : stored) {
    if (s.time.Seconds >= start.Seconds && s.time.Seconds <= end.Seconds) expected.push_back(s);
  }
  ASSERT_EQ(expected.size(), 10u + 26u - 1u) << "slots 8182..8191, then 0..25 without the erased one";

  std::vector<Kel_EnergyShared_ProfileRecord> records(80);
  uint32_t count = 0, truncated = 9;
  ASSERT_EQ(kel::meters::three_phase::readProfileRange(&client, 0, start, end, records.data(), 80, &count, &truncated),
            KEL_OK);
  EXPECT_EQ(truncated, 0u);
  ASSERT_EQ(count, expected.size());
  for (uint32_t i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    const Kel_EnergyShared_ProfileRecord& r = records[i];
    EXPECT_EQ(r.DateTime.Seconds, expected[i].time.Seconds);
    EXPECT_DOUBLE_EQ(valueOf(r.Values, r.ValuesCount, KEL_VT_PERIOD_ENERGY_A_IMPORT),
                     expected[i].counts[0] / 10.0);
    const int32_t quality = (expected[i].status >> 1) & 1;
    EXPECT_EQ(r.Values[0].Quality, quality);
  }
  EXPECT_EQ(records[count].ValuesCount, 0) << "nothing written past count";

  // The same range into a smaller array: the first records, flagged as truncated.
  meter->clearRequests();
  ASSERT_EQ(kel::meters::three_phase::readProfileRange(&client, 0, start, end, records.data(), 12, &count, &truncated),
            KEL_OK);
  EXPECT_EQ(count, 12u);
  EXPECT_EQ(truncated, 1u);
  EXPECT_EQ(records[11].DateTime.Seconds, expected[11].time.Seconds);

  // An array exactly as large as the range is not truncated.
  ASSERT_EQ(kel::meters::three_phase::readProfileRange(&client, 0, start, end, records.data(),
                                                       static_cast<uint32_t>(expected.size()), &count, &truncated),
            KEL_OK);
  EXPECT_EQ(count, expected.size());
  EXPECT_EQ(truncated, 0u);
}

TEST_F(Profile, RangeReadOfTheAdditionalProfileAndOpenBounds) {
  sim3::rebuildProfile(state(), state().additionalProfile, clockAt(2025, 12, 1), 60, 30);
  state().additionalProfile.growing = false;
  ring().growing = false;
  std::vector<Kel_EnergyShared_ProfileRecord> records(40);
  uint32_t count = 0, truncated = 0;
  const Kel_DateTime open{};
  ASSERT_EQ(kel::meters::three_phase::readProfileRange(&client, 1, open, open, records.data(), 40, &count, &truncated),
            KEL_OK);
  EXPECT_EQ(count, 30u);
  EXPECT_EQ(truncated, 0u);
  EXPECT_EQ(records[0].DateTime.Seconds, at(2025, 12, 1, 0, 0).Seconds);
  EXPECT_EQ(records[29].DateTime.Seconds, at(2025, 12, 2, 5, 0).Seconds);
  for (uint32_t i = 1; i < count; ++i) EXPECT_EQ(records[i].DateTime.Seconds - records[i - 1].DateTime.Seconds, 3600);

  // A range ending exactly at a record's time includes it and stops there.
  const Kel_DateTime end = at(2025, 12, 1, 10, 0);
  ASSERT_EQ(kel::meters::three_phase::readProfileRange(&client, 1, open, end, records.data(), 40, &count, &truncated),
            KEL_OK);
  EXPECT_EQ(count, 11u);
  EXPECT_EQ(records[10].DateTime.Seconds, end.Seconds);
}

// Range walks that read several records a time: the results against the record-by-record walk, the
// requests they make, and meters that do not serve larger reads.
class ProfileReads : public Profile {
 protected:
  void SetUp() override {
    Profile::SetUp();
    // A second of answer time-out: 16 records (258 bytes on the line) fit its half at 9600 baud.
    client.Application.Transport.AnswerTimeoutMs = 1000;
  }

  struct Walked {
    uint32_t rc = 0;
    uint32_t count = 0;
    uint32_t truncated = 0;
    std::vector<Kel_EnergyShared_ProfileRecord> records;
  };
  Walked walk(const Kel_DateTime& start, const Kel_DateTime& end, uint32_t capacity, uint32_t recordsPerRead) {
    client.Profile.RecordsPerRead = recordsPerRead;
    Walked w;
    w.records.resize(capacity + 1);
    w.rc = kel::meters::three_phase::readProfileRange(&client, 0, start, end, w.records.data(), capacity, &w.count,
                                                      &w.truncated);
    return w;
  }
  static void expectSame(const Walked& got, const Walked& want) {
    EXPECT_EQ(got.rc, want.rc);
    EXPECT_EQ(got.truncated, want.truncated);
    ASSERT_EQ(got.count, want.count);
    for (uint32_t i = 0; i <= got.count; ++i) {
      const Kel_EnergyShared_ProfileRecord& a = got.records[i];
      const Kel_EnergyShared_ProfileRecord& b = want.records[i];
      ASSERT_EQ(a.DateTime.Seconds, b.DateTime.Seconds) << "record " << i;
      ASSERT_EQ(a.ValuesCount, b.ValuesCount) << "record " << i;
      for (uint8_t k = 0; k < a.ValuesCount; ++k) {
        EXPECT_EQ(a.Values[k].ValueType, b.Values[k].ValueType);
        EXPECT_EQ(a.Values[k].Value, b.Values[k].Value);
        EXPECT_EQ(a.Values[k].Quality, b.Values[k].Quality);
      }
    }
  }
  // Memory reads of the load profile as (address, byte count), in the order sent.
  std::vector<std::pair<uint32_t, uint32_t>> profileReads() const {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const auto& f : meter->requests()) {
      if (f.size() == 8 && f[1] == 0x06 && (f[2] & 0x7F) == 3) {
        out.emplace_back(((f[2] >> 7) << 16) | (f[3] << 8) | f[4], f[5]);
      }
    }
    return out;
  }

  // A wrapped ring whose newest record sits in slot `last`, with what a real ring holds: a five-hour
  // outage among the oldest records, another of three hours inside the range, a record of another
  // period, a flagged one, an erased slot and an erased run of twenty.
  void buildRing(uint32_t last) {
    rebuild(clockAt(2024, 1, 1), 30, 2 * kSlots + last + 1);
    auto shift = [&](uint32_t firstSlotAfterGap, uint32_t slotsBefore, int64_t seconds) {
      for (uint32_t i = 1; i <= slotsBefore; ++i) {
        const uint32_t n = (firstSlotAfterGap + kSlots - i) % kSlots;
        Kel_DateTime t = slot(n).time;
        t.Seconds -= seconds;
        setSlotTime(n, t);
      }
    };
    shift((last + 1 + 20) % kSlots, 20, 5 * 3600);  // the 20 oldest
    shift((last + kSlots - 60) % kSlots, 300, 3 * 3600);
    slotBytes((last + kSlots - 100) % kSlots)[6] = 15;
    slotBytes((last + kSlots - 101) % kSlots)[0] = 0x02;
    erase((last + kSlots - 120) % kSlots);
    for (uint32_t i = 0; i < 20; ++i) erase((last + kSlots - 200 - i) % kSlots);
  }
};

TEST_F(ProfileReads, SameRecordsWhateverTheReadSize) {
  // Newest record 5 or 11 slots past the physical wrap, so that reads meet the ring's end at different
  // places; ranges over the outages, the erased run and the wrap, ending on a record, between records and
  // open, into arrays large enough and too small.
  for (uint32_t last : {5u, 11u}) {
    buildRing(last);
    const Kel_DateTime newest = slot(last).time;
    Kel_DateTime onRecord = slot((last + kSlots - 3) % kSlots).time;
    Kel_DateTime betweenRecords = onRecord;
    betweenRecords.Seconds -= 600;
    const Kel_DateTime open{};
    struct Range {
      const char* what;
      int64_t startBeforeNewest;
      const Kel_DateTime* end;
      uint32_t capacity;
    };
    const Range ranges[] = {
        {"over the run and the wrap, ending on a record", 330 * 1800, &onRecord, 400},
        {"ending between records", 330 * 1800, &betweenRecords, 400},
        {"open end", 150 * 1800, &open, 400},
        {"array too small", 330 * 1800, &onRecord, 77},
        {"from before the oldest record", 8300 * 1800, &open, 120},
    };
    for (const Range& range : ranges) {
      SCOPED_TRACE(testing::Message() << range.what << ", newest record in slot " << last);
      Kel_DateTime start = newest;
      start.Seconds -= range.startBeforeNewest;
      meter->clearRequests();
      const Walked reference = walk(start, *range.end, range.capacity, 1);
      ASSERT_EQ(reference.rc, KEL_OK);
      ASSERT_GT(reference.count, 10u);
      const size_t singleReads = profileReads().size();
      for (uint32_t size = 2; size <= KEL_ZEPHRAN3PHASE_RECORDS_PER_READ; ++size) {
        SCOPED_TRACE(size);
        meter->clearRequests();
        expectSame(walk(start, *range.end, range.capacity, size), reference);
        if (size == KEL_ZEPHRAN3PHASE_RECORDS_PER_READ) {
          EXPECT_LT(profileReads().size() * 4, singleReads) << "16 records a read, and the same search";
        }
      }
      EXPECT_EQ(client.Profile.RecordsPerRead, KEL_ZEPHRAN3PHASE_RECORDS_PER_READ)
          << "the erased run is the meter's answer, not a refusal";
    }
  }
}

TEST_F(ProfileReads, ReadsStopAtTheRingEndTheNewestRecordAndTheLineBudget) {
  buildRing(5);
  const uint32_t lastAddress = 5 * 16;
  Kel_DateTime start = slot(5).time;
  start.Seconds -= 100 * 1800;
  const Kel_DateTime open{};
  const Walked all = walk(start, open, 200, 0);
  ASSERT_EQ(all.rc, KEL_OK);
  for (const auto& [address, count] : profileReads()) {
    EXPECT_LE(count, 255u);
    EXPECT_TRUE(count == 15 || count % 16 == 15) << count;
    EXPECT_LE(address + count, 131072u) << "no read across the ring's end";
    if (address <= lastAddress) {
      EXPECT_LE(address + count, lastAddress + 15) << "none past the newest record";
    }
  }
  const auto reads = profileReads();
  ASSERT_FALSE(reads.empty());
  EXPECT_EQ(reads.back(), (std::pair<uint32_t, uint32_t>{0, 6 * 16 - 1})) << "slots 0 to 5 after the wrap";

  // Bit 16 of the address goes in the memory byte: no read spans the 64-KB boundary (slot 4096).
  meter->clearRequests();
  Kel_DateTime beforeBoundary = slot(4090).time;
  Kel_DateTime afterBoundary = slot(4130).time;
  const Walked across = walk(beforeBoundary, afterBoundary, 100, 0);
  EXPECT_EQ(across.count, 41u);
  bool reachedBoundary = false;
  for (const auto& [address, count] : profileReads()) {
    EXPECT_EQ(address >> 16, (address + count - 1) >> 16) << address;
    reachedBoundary = reachedBoundary || address == 0x10000;
  }
  EXPECT_TRUE(reachedBoundary);

  // A range of 20 records from a record's start: 22 at most in the first read (the searched record, the
  // range, one past it), and then no more than is left.
  meter->clearRequests();
  Kel_DateTime from = slot(kSlots - 60).time;
  Kel_DateTime to = from;
  to.Seconds += 19 * 1800;
  walk(from, to, 100, 0);
  uint32_t bytes = 0;
  for (const auto& [address, count] : profileReads()) bytes += address >= (kSlots - 61) * 16 ? count : 0;
  EXPECT_LE(bytes, 22u * 16);

  // The answer of one read takes at most half the answer time-out on the line: at 1200 baud and one
  // second, 60 bytes, so three records (50 bytes with address and CRC).
  client.BaudRate = 1200;
  meter->clearRequests();
  walk(start, open, 200, 0);
  uint32_t largest = 0;
  for (const auto& [address, count] : profileReads()) largest = std::max(largest, count);
  EXPECT_EQ(largest, 3u * 16 - 1);
}

TEST_F(ProfileReads, AMeterThatDoesNotServeLargerReadsIsReadRecordByRecordFromThenOn) {
  buildRing(5);
  Kel_DateTime start = slot(5).time;
  start.Seconds -= 250 * 1800;
  const Kel_DateTime open{};
  const Walked reference = walk(start, open, 300, 1);
  ASSERT_EQ(reference.rc, KEL_OK);

  struct Case {
    const char* what;
    uint32_t maxRead;
    sim3::LongRead how;
    size_t largerReadsFirst;  // larger reads of the first walk before the meter is read record by record
  };
  const Case cases[] = {
      {"refuses them", 15, sim3::LongRead::kRefuse, 1},
      {"answers the first 64 bytes", 64, sim3::LongRead::kShorten, 1},
      {"does not answer them", 100, sim3::LongRead::kIgnore, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    state().maxReadBytes = c.maxRead;
    state().longReads = c.how;
    auto larger = [&] {
      size_t n = 0;
      for (const auto& read : profileReads()) n += read.second > 15 ? 1 : 0;
      return n;
    };
    meter->clearRequests();
    expectSame(walk(start, open, 300, 0), reference);
    EXPECT_EQ(larger(), c.largerReadsFirst);
    EXPECT_EQ(client.Profile.RecordsPerRead, 1u);
    meter->clearRequests();
    const Walked again = walk(start, open, 300, client.Profile.RecordsPerRead);
    expectSame(again, reference);
    EXPECT_EQ(larger(), 0u) << "remembered";
  }

  // One unanswered larger read (a lost answer) is read again record by record, and the next read is
  // larger again.
  state().maxReadBytes = 255;
  faults().silence = 1;
  meter->clearRequests();
  client.Profile.RecordsPerRead = 0;
  client.Application.Connected = 1;
  expectSame(walk(start, open, 300, 0), reference);
  EXPECT_EQ(client.Profile.RecordsPerRead, 0u);
}

// Answers that look shorter than asked but are not the meter declining: a line that echoes every request,
// and a meter that answers "no record there" for a read whose first slot is erased, whatever follows.
TEST_F(ProfileReads, EchoesAndNoDataAnswersAreNoRefusals) {
  buildRing(5);
  Kel_DateTime start = slot(5).time;
  start.Seconds -= 250 * 1800;  // over the erased slot and the erased run of twenty
  const Kel_DateTime open{};
  const Walked reference = walk(start, open, 300, 1);
  ASSERT_EQ(reference.rc, KEL_OK);
  const size_t singleReads = profileReads().size();

  struct Case {
    const char* what;
    bool echo;
    bool noDataWhenFirstSlotErased;
  };
  for (const Case& c : {Case{"echoing line", true, false}, Case{"no data for an erased first slot", false, true}}) {
    SCOPED_TRACE(c.what);
    faults().echo = c.echo ? -1 : 0;
    state().noDataWhenFirstSlotErased = c.noDataWhenFirstSlotErased;
    meter->clearRequests();
    expectSame(walk(start, open, 300, 0), reference);
    EXPECT_EQ(client.Profile.RecordsPerRead, 0u) << "still read 16 at a time";
    EXPECT_LT(profileReads().size() * 4, singleReads);
  }
}

}  // namespace
}  // namespace kel::test
