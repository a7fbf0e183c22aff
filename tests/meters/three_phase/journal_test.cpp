// Event journals of the three-phase client against the simulated meter: journal reads by class and
// firmware, change detection, newest entries, the journal-to-event table and the meter layer's event
// read over every journal.
#include <algorithm>
#include <tuple>
#include <vector>

#include "kelmora/three_phase_events.h"
#include "meters/three_phase/events_meter.h"
#include "meters/three_phase/sim_fixture.h"

namespace kel::test {
namespace {

using kel::meters::three_phase::readMeterEvents;

// Builds the expected time through the library's own date routine, so comparisons go by its
// Seconds; a refused date fails the test at once.
Kel_DateTime at(uint16_t y, uint8_t mo, uint8_t d, uint8_t h = 0, uint8_t mi = 0, uint8_t s = 0) {
  Kel_DateTime t{};
  EXPECT_EQ(Kel_Utils_CreateDateTime(y, mo, d, h, mi, s, 0, &t), KEL_OK);
  return t;
}

// The same time in the simulator's clock form, as stored in journal entries.
sim3::MeterClock clockAt(uint16_t y, uint8_t mo, uint8_t d, uint8_t h = 0, uint8_t mi = 0, uint8_t s = 0) {
  sim3::MeterClock c;
  c.year = y;
  c.month = mo;
  c.day = d;
  c.hour = h;
  c.minute = mi;
  c.second = s;
  return c;
}

// Journals whose entries are added without an end time by fillEveryJournal.
bool startOnly(unsigned j) { return (j >= 7 && j <= 17) || j == 20 || j == 21 || j == 22; }

// Shares an entry array that holds a whole journal class and one count across the tests.
class Journal : public SimMeter {
 protected:
  void setFirmware(uint8_t a, uint8_t b, uint8_t c) {
    state().firmware[0] = a;
    state().firmware[1] = b;
    state().firmware[2] = c;
  }
  void clearJournals() {
    for (auto& j : state().journals) j = sim3::JournalState{};
  }
  // Time-array requests (0x04) the meter saw, as (array, sub-byte).
  std::vector<std::pair<uint8_t, uint8_t>> arrayRequests() const {
    std::vector<std::pair<uint8_t, uint8_t>> out;
    for (const auto& frame : meter->requests()) {
      if (frame.size() >= 6 && frame[1] == 0x04) out.emplace_back(frame[2], frame[3]);
    }
    return out;
  }
  // Sized to the longest journal, so a class of 100 entries fits.
  Kel_Zephran3Phase_EventParams entries[KEL_ZEPHRAN3PHASE_JOURNAL_ENTRIES]{};
  uint16_t count = 0;
};

TEST_F(Journal, TableMapsEntriesOntoSharedEvents) {
  // (journal, entry, extra-events flag) -> start (journal type, event type), end, mapped.
  struct Row {
    uint8_t journal, entry;
    uint32_t extra;
    uint32_t st, se, et, ee, mapped;
  };
  // Columns: journal, entry, extra-events flag, start journal and event type, end journal and
  // event type, mapped. Journal 18 depends on the flag: with it, entry 4 maps to (5,3)/(10,12) and
  // entry 5 to (5,4)/(10,13); without it, entry 0 maps to (5,4)/(10,13). Journals 0, 27, 31 and 48
  // return 0.
  const Row rows[] = {
      {1, 0, 0, 3, 2, 3, 1, 1},      {2, 3, 0, 4, 68, 10, 1, 1},   {5, 9, 0, 1, 6, 1, 5, 1},
      {6, 0, 0, 10, 2, 10, 3, 1},    {7, 0, 0, 4, 7, 0, 0, 1},     {8, 0, 0, 4, 49, 0, 0, 1},
      {9, 0, 0, 10, 4, 0, 0, 1},     {14, 0, 0, 10, 9, 0, 0, 1},   {15, 0, 0, 4, 19, 0, 0, 1},
      {17, 0, 0, 10, 11, 0, 0, 1},   {18, 4, 1, 5, 3, 10, 12, 1},  {18, 5, 1, 5, 4, 10, 13, 1},
      {18, 0, 0, 5, 4, 10, 13, 1},   {19, 0, 0, 10, 14, 0, 0, 1},  {22, 0, 0, 10, 17, 0, 0, 1},
      {23, 0, 0, 10, 18, 10, 19, 1}, {26, 0, 0, 5, 1, 5, 2, 1},    {32, 0, 0, 10, 24, 10, 25, 1},
      {33, 7, 0, 10, 26, 10, 27, 1}, {47, 0, 0, 10, 54, 10, 55, 1}, {0, 0, 0, 0, 0, 0, 0, 0},
      {27, 0, 0, 0, 0, 0, 0, 0},     {31, 0, 0, 0, 0, 0, 0, 0},    {48, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "journal " << int(r.journal) << " entry " << int(r.entry));
    client.Application.ExtraEvents = r.extra;
    Kel_EnergyShared_Event s{}, e{};
    // Preset to 99, so the zero expected for unmapped and start-only rows shows the function
    // clears the outputs.
    s.EventType = 99;
    e.EventType = 99;
    EXPECT_EQ(Kel_Zephran3Phase_Utils_GetJournalEvents(&client, r.journal, r.entry, &s, &e), r.mapped);
    EXPECT_EQ(std::make_tuple(s.JournalType, uint32_t{s.EventType}, e.JournalType, uint32_t{e.EventType}),
              std::make_tuple(r.st, r.se, r.et, r.ee));
  }
}

TEST_F(Journal, BlockReadsByClass) {
  clearJournals();
  sim3::addJournalEntry(state(), 1, clockAt(2025, 12, 20, 3, 15, 7), nullptr);
  const sim3::MeterClock end = clockAt(2025, 12, 20, 3, 47, 51);
  sim3::addJournalEntry(state(), 1, clockAt(2025, 12, 21, 8, 0, 0), &end);  // end before start: kept as given
  sim3::addJournalEntry(state(), 7, clockAt(2026, 1, 9, 0, 0, 0), nullptr);
  sim3::addJournalEntry(state(), 19, clockAt(2024, 3, 15, 10, 11, 12), nullptr);
  // Twenty-five entries dated 1 to 25 November at noon, so entries[24] is 25 November, and
  // entries[25] must stay empty.
  for (int i = 0; i < 25; ++i) sim3::addJournalEntry(state(), 32, clockAt(2025, 11, 1 + i, 12), &end);

  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadJournal(&client, 1, entries, 10, &count), KEL_OK);
  EXPECT_EQ(count, 10);
  EXPECT_EQ(entries[0].StartTime.Seconds, at(2025, 12, 20, 3, 15, 7).Seconds);
  EXPECT_EQ(entries[0].EndTime.Seconds, 0) << "an entry without an end";
  EXPECT_EQ(entries[1].StartTime.Seconds, at(2025, 12, 21, 8, 0, 0).Seconds);
  EXPECT_EQ(entries[1].EndTime.Seconds, at(2025, 12, 20, 3, 47, 51).Seconds);
  EXPECT_EQ(entries[2].StartTime.Seconds, 0) << "unused entries stay empty";

  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadJournal(&client, 7, entries, 10, &count), KEL_OK);
  EXPECT_EQ(entries[0].StartTime.Seconds, at(2026, 1, 9).Seconds);
  EXPECT_EQ(entries[0].EndTime.Seconds, 0);

  // Journal 19 keeps dates: 0x15 0x03 0x24 is 15 March 2024, at 00:00.
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadJournal(&client, 19, entries, 10, &count), KEL_OK);
  EXPECT_EQ(entries[0].StartTime.Seconds, at(2024, 3, 15).Seconds);

  meter->clearRequests();
  // A 100-entry class is read in five blocks, sub-bytes 0xFE down to 0xFA, of 20 entries each, so
  // entry 24 comes from the second block.
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadJournal(&client, 32, entries, 100, &count), KEL_OK);
  EXPECT_EQ(count, 100);
  EXPECT_EQ(arrayRequests(), (std::vector<std::pair<uint8_t, uint8_t>>{{32, 0xFE}, {32, 0xFD}, {32, 0xFC},
                                                                      {32, 0xFB}, {32, 0xFA}}));
  EXPECT_EQ(entries[24].StartTime.Seconds, at(2025, 11, 25, 12).Seconds) << "entry 24 from the second block";
  EXPECT_EQ(entries[24].EndTime.Seconds, at(2025, 12, 20, 3, 47, 51).Seconds);
  EXPECT_EQ(entries[25].StartTime.Seconds, 0);

  // The caller's array must hold the whole class.
  EXPECT_EQ(Kel_Zephran3Phase_Client_ReadJournal(&client, 5, entries, 9, &count), KEL_E_TOO_BIG);
  EXPECT_EQ(Kel_Zephran3Phase_Client_ReadJournal(&client, 33, entries, 99, &count), KEL_E_TOO_BIG);
  // Journals without entries succeed empty, without asking.
  meter->clearRequests();
  // Count is preset to 7 so that success with zero entries is visible.
  for (uint8_t j : {0, 27, 31, 48}) {
    count = 7;
    EXPECT_EQ(Kel_Zephran3Phase_Client_ReadJournal(&client, j, entries, 100, &count), KEL_OK);
    EXPECT_EQ(count, 0);
  }
  EXPECT_TRUE(arrayRequests().empty());
}

// Firmware below 2.2.2 has journals 1-18 read entry by entry by the book; the block is asked for first, and
// a meter that refuses it, answers it short or not at all is read entry by entry from then on. Whichever
// way, the entries are the same.
TEST_F(Journal, OldFirmwareAsksForTheBlockOnceAndRemembersAMeterThatDoesNotServeIt) {
  setFirmware(2, 2, 1);
  clearJournals();
  const sim3::MeterClock end = clockAt(2025, 12, 1, 1, 9, 0);
  sim3::addJournalEntry(state(), 3, clockAt(2025, 12, 1, 1, 2, 3), nullptr);
  sim3::addJournalEntry(state(), 3, clockAt(2025, 12, 1, 1, 5, 0), &end);
  sim3::addJournalEntry(state(), 9, clockAt(2025, 12, 2, 4, 5, 6), nullptr);

  using Requests = std::vector<std::pair<uint8_t, uint8_t>>;
  auto entryByEntry = [](uint8_t j) {
    Requests r;
    for (uint8_t i = 0; i < 10; ++i) r.emplace_back(j, i);
    return r;
  };
  auto blockThenEntries = [&](uint8_t j) {
    Requests r{{j, 0xFE}};
    const Requests e = entryByEntry(j);
    r.insert(r.end(), e.begin(), e.end());
    return r;
  };
  // limit is the JournalBlockLimit expected after the case: 0 while every block was served,
  // otherwise the size of the smallest block that failed. Once journal 3's 120-byte block fails,
  // that journal goes entry by entry; journal 9's 60-byte block is still asked unless it fails
  // too.
  struct Case {
    const char* what;
    uint32_t maxBlock;
    sim3::LongRead how;
    Requests first3, again3, first9;  // requests of journal 3 (120-byte block), again, then journal 9 (60)
    uint32_t limit;
  };
  const Case cases[] = {
      {"blocks served", 240, sim3::LongRead::kRefuse, {{3, 0xFE}}, {{3, 0xFE}}, {{9, 0xFE}}, 0},
      {"every block refused", 0, sim3::LongRead::kRefuse, blockThenEntries(3), entryByEntry(3), blockThenEntries(9),
       60},
      {"blocks above 60 bytes refused", 60, sim3::LongRead::kRefuse, blockThenEntries(3), entryByEntry(3),
       {{9, 0xFE}}, 120},
      {"blocks above 60 bytes shortened", 60, sim3::LongRead::kShorten, blockThenEntries(3), entryByEntry(3),
       {{9, 0xFE}}, 120},
      {"blocks not answered", 0, sim3::LongRead::kIgnore, blockThenEntries(3), entryByEntry(3),
       blockThenEntries(9), 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    state().maxBlockBytes = c.maxBlock;
    state().longReads = c.how;
    // Created again for each case; the later cases, which expect the 120-byte block to be asked
    // again, show this starts over without the remembered limit.
    ASSERT_EQ(Kel_Zephran3Phase_Events_CreateContext(&client.Events, &client), KEL_OK);
    for (const Requests* wanted : {&c.first3, &c.again3}) {
      meter->clearRequests();
      ASSERT_EQ(Kel_Zephran3Phase_Client_ReadJournal(&client, 3, entries, 10, &count), KEL_OK);
      EXPECT_EQ(arrayRequests(), *wanted);
      EXPECT_EQ(count, 10);
      EXPECT_EQ(entries[0].StartTime.Seconds, at(2025, 12, 1, 1, 2, 3).Seconds);
      EXPECT_EQ(entries[0].EndTime.Seconds, 0);
      EXPECT_EQ(entries[1].StartTime.Seconds, at(2025, 12, 1, 1, 5, 0).Seconds);
      EXPECT_EQ(entries[1].EndTime.Seconds, at(2025, 12, 1, 1, 9, 0).Seconds);
      EXPECT_EQ(entries[2].StartTime.Seconds, 0);
    }
    meter->clearRequests();
    ASSERT_EQ(Kel_Zephran3Phase_Client_ReadJournal(&client, 9, entries, 10, &count), KEL_OK);
    EXPECT_EQ(arrayRequests(), c.first9);
    EXPECT_EQ(entries[0].StartTime.Seconds, at(2025, 12, 2, 4, 5, 6).Seconds);
    EXPECT_EQ(entries[1].StartTime.Seconds, 0);
    EXPECT_EQ(client.JournalBlockLimit, c.limit);
  }

  // Journals 19 and above need firmware 9; the session is opened first so the gate knows the version.
  meter->clearRequests();
  count = 5;
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadJournal(&client, 19, entries, 10, &count), KEL_OK);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(arrayRequests().empty());
}

TEST_F(Journal, ExtendedJournalsNeedTheVariantFlag) {
  // Clearing bit 1 of variant byte 4 takes journal 40 away: success with zero entries, the
  // extended flag off and no request.
  state().variant[4] &= static_cast<uint8_t>(~0x02);
  count = 3;
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadJournal(&client, 40, entries, 100, &count), KEL_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(client.Application.ExtendedJournals, 0u);
  EXPECT_TRUE(arrayRequests().empty());
}

TEST_F(Journal, ChangeDetection) {
  uint8_t changed = 9;
  // The first check after the context is created reports a change; later checks report one only
  // after a new entry or a reset.
  ASSERT_EQ(Kel_Zephran3Phase_Client_IsJournalChange(&client, 3, &changed), KEL_OK);
  EXPECT_EQ(changed, 1);
  ASSERT_EQ(Kel_Zephran3Phase_Client_IsJournalChange(&client, 3, &changed), KEL_OK);
  EXPECT_EQ(changed, 0);
  sim3::addJournalEntry(state(), 3, clockAt(2026, 1, 2, 3, 4, 5), nullptr);
  ASSERT_EQ(Kel_Zephran3Phase_Client_IsJournalChange(&client, 3, &changed), KEL_OK);
  EXPECT_EQ(changed, 1);
  ASSERT_EQ(Kel_Zephran3Phase_Client_IsJournalChange(&client, 3, &changed), KEL_OK);
  EXPECT_EQ(changed, 0);
  ASSERT_EQ(Kel_Zephran3Phase_Events_ResetJournalChange(&client.Events, 3), KEL_OK);
  ASSERT_EQ(Kel_Zephran3Phase_Client_IsJournalChange(&client, 3, &changed), KEL_OK);
  EXPECT_EQ(changed, 1);

  // Start-only journals compare their 7-byte summary; the cover journal with extra events its 120 bytes.
  meter->clearRequests();
  // Journal 8 is checked by its summary (sub-byte 0xFF); journal 18 with extra events is checked
  // by reading its whole block (0xFE) on each call, three times here.
  ASSERT_EQ(Kel_Zephran3Phase_Client_IsJournalChange(&client, 8, &changed), KEL_OK);
  ASSERT_EQ(Kel_Zephran3Phase_Client_IsJournalChange(&client, 18, &changed), KEL_OK);
  EXPECT_EQ(changed, 1);
  sim3::addJournalEntry(state(), 18, clockAt(2026, 1, 3), nullptr, true);
  ASSERT_EQ(Kel_Zephran3Phase_Client_IsJournalChange(&client, 18, &changed), KEL_OK);
  EXPECT_EQ(changed, 1) << "a new entry in the second half of the cover journal";
  ASSERT_EQ(Kel_Zephran3Phase_Client_IsJournalChange(&client, 18, &changed), KEL_OK);
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(arrayRequests(), (std::vector<std::pair<uint8_t, uint8_t>>{{8, 0xFF}, {18, 0xFE}, {18, 0xFE}, {18, 0xFE}}));

  EXPECT_EQ(Kel_Zephran3Phase_Client_IsJournalChange(&client, 48, &changed), KEL_E_INVALID_ARG);

  // Firmware that predates the summaries always reports a change, without asking.
  setFirmware(2, 0, 0);
  // Firmware 2.0.0 on a new context: both checks report a change without any request.
  Kel_Zephran3Phase_Client_Context old{};
  Kel_Zephran3Phase_Client_CreateContext(&old, client.Application.Transport.Channel, 5, 6, kLevel2Password, 100, 50,
                                         500, 9600, 0, 8, 1, 0);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(Kel_Zephran3Phase_Client_IsJournalChange(&old, 3, &changed), KEL_OK);
    EXPECT_EQ(changed, 1);
  }
}

TEST_F(Journal, NewestEntries) {
  clearJournals();
  const sim3::MeterClock e1 = clockAt(2025, 12, 5, 11);
  sim3::addJournalEntry(state(), 1, clockAt(2025, 12, 5, 10), &e1);
  const sim3::MeterClock e2 = clockAt(2025, 12, 7, 9);
  sim3::addJournalEntry(state(), 1, clockAt(2025, 12, 7, 8), &e2);
  Kel_Zephran3Phase_EventParams last{};
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadLastEvent(&client, 1, &last), KEL_OK);
  EXPECT_EQ(last.StartTime.Seconds, at(2025, 12, 7, 8).Seconds);
  EXPECT_EQ(last.EndTime.Seconds, at(2025, 12, 7, 9).Seconds);
  sim3::addJournalEntry(state(), 9, clockAt(2025, 12, 8, 1, 2, 3), nullptr);
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadLastEvent(&client, 9, &last), KEL_OK);
  EXPECT_EQ(last.StartTime.Seconds, at(2025, 12, 8, 1, 2, 3).Seconds);
  EXPECT_EQ(last.EndTime.Seconds, 0);

  // Cover journal with extra events: seven openings of the first kind wrap its five entries; the newest
  // is chosen by time, not by position.
  for (uint8_t d = 1; d <= 7; ++d) {
    const sim3::MeterClock closed = clockAt(2025, 11, d, 13);
    sim3::addJournalEntry(state(), 18, clockAt(2025, 11, d, 12), &closed);
  }
  sim3::addJournalEntry(state(), 18, clockAt(2025, 10, 1, 12), nullptr, true);
  sim3::addJournalEntry(state(), 18, clockAt(2025, 10, 3, 12), nullptr, true);
  Kel_Zephran3Phase_EventParams a{}, b{};
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadLastCoverEvents(&client, &a, &b), KEL_OK);
  EXPECT_EQ(a.StartTime.Seconds, at(2025, 11, 7, 12).Seconds);
  EXPECT_EQ(a.EndTime.Seconds, at(2025, 11, 7, 13).Seconds);
  EXPECT_EQ(b.StartTime.Seconds, at(2025, 10, 3, 12).Seconds);
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadLastEvent(&client, 18, &last), KEL_OK);
  EXPECT_EQ(last.StartTime.Seconds, at(2025, 11, 7, 12).Seconds) << "newest of all ten entries";

  char text[80];
  ASSERT_EQ(Kel_Zephran3Phase_Utils_CoverEventsToStr(&a, &b, text, sizeof(text)), KEL_OK);
  // An end that is missing is written as "-".
  EXPECT_STREQ(text, "A: 2025-11-07 12:00:00 - 2025-11-07 13:00:00; B: 2025-10-03 12:00:00 - -");
  // A 10-byte buffer takes nine characters and the terminator, and the call reports KEL_E_TOO_BIG.
  EXPECT_EQ(Kel_Zephran3Phase_Utils_EventParamsToStr(&a, text, 10), KEL_E_TOO_BIG);
  EXPECT_STREQ(text, "2025-11-0");
}

TEST_F(Journal, VariantsWithoutAJournalAreToldSo) {
  // The ten-entry cover journal needs firmware 2.2.2.
  setFirmware(2, 2, 1);
  Kel_Zephran3Phase_EventParams a{}, b{};
  a.StartTime.Seconds = 5;
  EXPECT_EQ(Kel_Zephran3Phase_Client_ReadLastCoverEvents(&client, &a, &b), KEL_E_NOT_OFFERED);
  EXPECT_EQ(a.StartTime.Seconds, 0);
  EXPECT_EQ(Kel_Zephran3Phase_Client_ReadLastEvent(&client, 18, &a), KEL_E_NOT_OFFERED);

  // Without the extra-events variant the one cover kind comes back as B.
  state().variant[4] &= static_cast<uint8_t>(~0x10);
  Kel_Zephran3Phase_Client_Context plain{};
  Kel_Zephran3Phase_Client_CreateContext(&plain, client.Application.Transport.Channel, 5, 6, kLevel2Password, 100, 50,
                                         500, 9600, 0, 8, 1, 0);
  sim3::addJournalEntry(state(), 18, clockAt(2025, 9, 9, 9), nullptr);
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadLastCoverEvents(&plain, &a, &b), KEL_OK);
  EXPECT_EQ(plain.Application.ExtraEvents, 0u);
  EXPECT_EQ(a.StartTime.Seconds, 0);
  EXPECT_EQ(b.StartTime.Seconds, at(2025, 9, 9, 9).Seconds);

  // Firmware before 2.1.0 has no newest-entry reads at all.
  setFirmware(2, 0, 0);
  Kel_Zephran3Phase_Client_Context old{};
  Kel_Zephran3Phase_Client_CreateContext(&old, client.Application.Transport.Channel, 5, 6, kLevel2Password, 100, 50,
                                         500, 9600, 0, 8, 1, 0);
  EXPECT_EQ(Kel_Zephran3Phase_Client_ReadLastEvent(&old, 1, &a), KEL_E_NOT_OFFERED);
  EXPECT_EQ(Kel_Zephran3Phase_Client_ReadLastCoverEvents(&old, &a, &b), KEL_E_NOT_OFFERED);
}

// ---- Meter-layer event read ----------------------------------------------------------------------

struct Expected {
  uint32_t journalType;
  uint32_t eventType;
  int64_t seconds;
  // Orders by time first, then journal and event type, so sorting both lists puts events at equal
  // times in one order.
  bool operator<(const Expected& o) const {
    return std::tie(seconds, journalType, eventType) < std::tie(o.seconds, o.journalType, o.eventType);
  }
  bool operator==(const Expected& o) const {
    return seconds == o.seconds && journalType == o.journalType && eventType == o.eventType;
  }
};

class MeterEvents : public Journal {
 protected:
  // One entry in every journal the meter keeps, at a time of its own; returns the shared events the
  // description's table gives for them.
  std::vector<Expected> fillEveryJournal() {
    // Journal j gets a start at 01:j:07 and an end at 02:j:09 on 10 January 2026; journal 5, for
    // example, starts 01:05:07 and ends 02:05:09. Journals 27..31 are left empty.
    clearJournals();
    // Start and end events of journals 1..26 by the table (0 = none); 18 is handled apart.
    const uint32_t table[27][4] = {
        {0, 0, 0, 0},     {3, 2, 3, 1},     {4, 68, 10, 1},   {1, 2, 1, 1},   {1, 4, 1, 3},   {1, 6, 1, 5},
        {10, 2, 10, 3},   {4, 7, 0, 0},     {4, 49, 0, 0},    {10, 4, 0, 0},  {10, 5, 0, 0},  {10, 6, 0, 0},
        {10, 7, 0, 0},    {10, 8, 0, 0},    {10, 9, 0, 0},    {4, 19, 0, 0},  {10, 10, 0, 0}, {10, 11, 0, 0},
        {0, 0, 0, 0},     {10, 14, 0, 0},   {10, 15, 0, 0},   {10, 16, 0, 0}, {10, 17, 0, 0}, {10, 18, 10, 19},
        {10, 20, 10, 21}, {10, 22, 10, 23}, {5, 1, 5, 2},
    };
    std::vector<Expected> out;
    for (unsigned j = 1; j <= 47; ++j) {
      if (j >= 27 && j <= 31) continue;
      const sim3::MeterClock start = clockAt(2026, 1, 10, 1, static_cast<uint8_t>(j), 7);
      const sim3::MeterClock end = clockAt(2026, 1, 10, 2, static_cast<uint8_t>(j), 9);
      const int64_t s = at(2026, 1, 10, 1, static_cast<uint8_t>(j), 7).Seconds;
      const int64_t e = at(2026, 1, 10, 2, static_cast<uint8_t>(j), 9).Seconds;
      // Journal 18 gets one entry of each kind: the first gives start (5,3) and end (10,12), the
      // second, on 11 January, only (5,4).
      if (j == 18) {
        sim3::addJournalEntry(state(), 18, start, &end, false);
        const sim3::MeterClock start2 = clockAt(2026, 1, 11, 1, 18, 7);
        sim3::addJournalEntry(state(), 18, start2, nullptr, true);
        out.push_back({5, 3, s});
        out.push_back({10, 12, e});
        out.push_back({5, 4, at(2026, 1, 11, 1, 18, 7).Seconds});
        continue;
      }
      // Journal 19 keeps only a date, so its one event is at midnight of 5 January.
      if (j == 19) {
        sim3::addJournalEntry(state(), 19, clockAt(2026, 1, 5), nullptr);
        out.push_back({10, 14, at(2026, 1, 5).Seconds});
        continue;
      }
      sim3::addJournalEntry(state(), j, start, startOnly(j) ? nullptr : &end);
      // Journals 32..47 map to type 10 events 24+2(j−32) and 25+2(j−32): journal 33 gives 26 and
      // 27, journal 47 gives 54 and 55.
      if (j >= 32) {
        out.push_back({10, 24 + 2 * (j - 32), s});
        out.push_back({10, 25 + 2 * (j - 32), e});
        continue;
      }
      out.push_back({table[j][0], table[j][1], s});
      if (table[j][2] != 0) out.push_back({table[j][2], table[j][3], e});
    }
    return out;
  }
  // Resets the output to capacity zeroed events; skipExtended is passed through, and 1 leaves
  // journals 32..47 out. ranges is kept between calls and updated by the read.
  uint32_t read(const Kel_EnergyShared_ReadEventsParams& request, uint32_t capacity, uint32_t skipExtended = 0) {
    events.assign(capacity, Kel_EnergyShared_Event{});
    return readMeterEvents(&client, skipExtended, ranges, request, events.data(), capacity, &written, &truncated);
  }
  std::vector<Expected> got() const {
    std::vector<Expected> out;
    for (uint32_t i = 0; i < written; ++i) out.push_back({events[i].JournalType, events[i].EventType, events[i].Time.Seconds});
    return out;
  }
  // Distinct array numbers in the order first asked.
  std::vector<uint8_t> arraysRead() const {
    std::vector<uint8_t> out;
    for (const auto& r : arrayRequests()) {
      if (std::find(out.begin(), out.end(), r.first) == out.end()) out.push_back(r.first);
    }
    return out;
  }

  // The dates seen, kept per journal by readMeterEvents and indexed by journal number.
  Kel_EnergyShared_DateRange ranges[KEL_ZEPHRAN3PHASE_JOURNALS]{};
  std::vector<Kel_EnergyShared_Event> events;
  uint32_t written = 0;
  uint32_t truncated = 0;
};

TEST_F(MeterEvents, EveryJournalOfTheVariantAsSharedEventsInTimeOrder) {
  std::vector<Expected> expected = fillEveryJournal();
  const Kel_EnergyShared_ReadEventsParams all{};
  ASSERT_EQ(read(all, 200), KEL_OK);
  EXPECT_EQ(truncated, 0u);
  std::vector<Expected> seen = got();
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end(),
                             [](const Expected& a, const Expected& b) { return a.seconds < b.seconds; }));
  std::sort(seen.begin(), seen.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(seen, expected) << "one event per start and end; unused entries give none";
  for (uint32_t i = 0; i < written; ++i) {
    // The events carry no extra data.
    EXPECT_TRUE(Kel_Utils_IsEmpty(events[i].Data, sizeof(events[i].Data)));
  }
  // The dates seen are kept per journal.
  EXPECT_EQ(ranges[1].Start.Seconds, at(2026, 1, 10, 1, 1, 7).Seconds);
  EXPECT_EQ(ranges[1].End.Seconds, at(2026, 1, 10, 2, 1, 9).Seconds);
  EXPECT_EQ(ranges[40].Start.Seconds, at(2026, 1, 10, 1, 40, 7).Seconds);
}

TEST_F(MeterEvents, PeriodLimitsAndJournalTypeFilter) {
  fillEveryJournal();
  // From 01:30 to 02:05 on 10 January: starts of journals 30.. and ends of journals ..5; journal 19 by date.
  Kel_EnergyShared_ReadEventsParams request{};
  // Starts at 01:j:07 fall on or after 01:30 only for j ≥ 30, and journals 30 and 31 are empty.
  // Ends at 02:j:09 fall on or before 02:05 only for j ≤ 4, because journal 5 ends at 02:05:09.
  // Journal 19's 5 January falls outside.
  request.StartTime = at(2026, 1, 10, 1, 30);
  request.EndTime = at(2026, 1, 10, 2, 5);
  ASSERT_EQ(read(request, 200), KEL_OK);
  for (const Expected& e : got()) {
    EXPECT_GE(e.seconds, request.StartTime.Seconds);
    EXPECT_LE(e.seconds, request.EndTime.Seconds);
  }
  const std::vector<Expected> seen = got();
  EXPECT_NE(std::find(seen.begin(), seen.end(), Expected{10, 26, at(2026, 1, 10, 1, 33, 7).Seconds}), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), Expected{3, 1, at(2026, 1, 10, 2, 1, 9).Seconds}), seen.end());
  EXPECT_EQ(seen.size(), 16u + 4u) << "starts of journals 32..47, ends of journals 1..4";

  // Only journal type 1 (journals 3, 4 and 5): the other journals are not read at all.
  meter->clearRequests();
  Kel_EnergyShared_ReadEventsParams voltage{};
  // Journals 3, 4 and 5 each give a type 1 start and end: six events.
  voltage.JournalType = 1;
  ASSERT_EQ(read(voltage, 200), KEL_OK);
  EXPECT_EQ(written, 6u);
  for (const Expected& e : got()) EXPECT_EQ(e.journalType, 1u);
  EXPECT_EQ(arraysRead(), (std::vector<uint8_t>{3, 4, 5}));

  // Journal type 5 (journals 18 and 26): the cover journal's ends are events of type 10, which a read
  // for type 5 leaves out.
  meter->clearRequests();
  Kel_EnergyShared_ReadEventsParams cover{};
  cover.JournalType = 5;
  ASSERT_EQ(read(cover, 200), KEL_OK);
  std::vector<Expected> covers = got();
  std::sort(covers.begin(), covers.end());
  std::vector<Expected> expectedCovers = {{5, 1, at(2026, 1, 10, 1, 26, 7).Seconds},
                                                {5, 2, at(2026, 1, 10, 2, 26, 9).Seconds},
                                                {5, 3, at(2026, 1, 10, 1, 18, 7).Seconds},
                                                {5, 4, at(2026, 1, 11, 1, 18, 7).Seconds}};
  std::sort(expectedCovers.begin(), expectedCovers.end());
  EXPECT_EQ(covers, expectedCovers);
  EXPECT_EQ(arraysRead(), (std::vector<uint8_t>{18, 26}));
}

TEST_F(MeterEvents, UnchangedExtendedJournalsOutsideThePeriodAreNotRead) {
  fillEveryJournal();
  const Kel_EnergyShared_ReadEventsParams all{};
  ASSERT_EQ(read(all, 200), KEL_OK);

  Kel_EnergyShared_ReadEventsParams later{};
  // After the full read has stored each journal's dates, only journal 33 gets an entry in March.
  later.StartTime = at(2026, 3, 1);
  later.EndTime = at(2026, 3, 31);
  sim3::addJournalEntry(state(), 33, clockAt(2026, 3, 5, 6, 7, 8), nullptr);
  meter->clearRequests();
  ASSERT_EQ(read(later, 200), KEL_OK);
  EXPECT_EQ(got(), (std::vector<Expected>{{10, 26, at(2026, 3, 5, 6, 7, 8).Seconds}}));
  for (const auto& [array, sub] : arrayRequests()) {
    if (array < 32 || array == 33) continue;
    EXPECT_EQ(sub, 0xFF) << "journal " << int(array) << ": only the change check";
  }
  const auto requests = arrayRequests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), std::make_pair(uint8_t{33}, uint8_t{0xFE})), 1)
      << "the changed journal is read";

  // Journals 32..47 left out by the meter object's setting.
  meter->clearRequests();
  // With the skip set to 1, no array of 32 or above is asked at all.
  ASSERT_EQ(read(all, 200, 1), KEL_OK);
  for (uint8_t array : arraysRead()) EXPECT_LT(array, 32);
}

TEST_F(MeterEvents, VariantWithoutExtendedJournalsIsNotAskedForThem) {
  state().variant[4] &= static_cast<uint8_t>(~0x02);
  fillEveryJournal();
  const Kel_EnergyShared_ReadEventsParams all{};
  ASSERT_EQ(read(all, 200), KEL_OK);
  // More than 30 events still come from journals 1..26.
  for (const Expected& e : got()) EXPECT_FALSE(e.journalType == 10 && e.eventType >= 24) << "journals 32..47";
  EXPECT_GT(written, 30u);
  for (uint8_t array : arraysRead()) EXPECT_LT(array, 32);
}

TEST_F(MeterEvents, FullArrayStopsTheWalk) {
  fillEveryJournal();
  meter->clearRequests();
  const Kel_EnergyShared_ReadEventsParams all{};
  // With room for one event the walk stops at journal 1: its start fills the array, the end that
  // does not fit is counted as truncated, and no other journal is read.
  ASSERT_EQ(read(all, 1), KEL_OK);
  EXPECT_EQ(written, 1u);
  EXPECT_EQ(truncated, 1u);
  EXPECT_EQ(events[0].JournalType, 3u) << "journal 1's start";
  EXPECT_EQ(arraysRead(), std::vector<uint8_t>{1}) << "no journal after the one that did not fit";
}

TEST_F(MeterEvents, FailuresAndTheHostStopEndTheRead) {
  fillEveryJournal();
  const Kel_EnergyShared_ReadEventsParams all{};
  // A null events array with no room is refused before anything is sent.
  EXPECT_EQ(readMeterEvents(&client, 0, nullptr, all, nullptr, 0, &written, &truncated), KEL_E_INVALID_ARG);
  // Once the stop is requested, the read ends with KEL_STOP_REQUESTED rather than success.
  line().requestStop(1, 3);
  EXPECT_EQ(read(all, 200), KEL_STOP_REQUESTED);
}

}  // namespace
}  // namespace kel::test
