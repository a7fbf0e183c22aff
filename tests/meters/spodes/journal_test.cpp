// SPODES event journals against the simulated meter: every journal read whole into shared events equal to
// the simulator's rows (codes, status words and the typed time of clock corrections), ranges by time and by
// entry, a full array, journals the meter lacks, entry counters, events the meter journals itself, and
// malformed rows.
#include <vector>

#include "kelmora/spodes_control.h"
#include "kelmora/spodes_journals.h"
#include "request_log.h"
#include "sim_fixture.h"

namespace kel::test::spodes {
namespace {

using simdlms::obis;
using simdlms::Value;

// Journal types in the order an all-journals read is expected to return them; the expected events
// are concatenated in this order. Type 10 is absent and is rejected as an argument in
// EntryCountersAndJournalTypes.
constexpr uint32_t kAll[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12};

// Local seconds of a 12-byte date-time of the simulator.
int64_t secondsOf(const Value& v) {
  const auto& b = v.bytes;
  // Takes the year as big-endian bytes 0 and 1, then month, day, hour, minute and second, skipping
  // byte 4 (the day of week in the DLMS date-time). The remaining bytes are ignored, so the result
  // is local seconds. at() throws on a value shorter than 8 bytes.
  return simdlms::civilToSeconds((b.at(0) << 8) | b.at(1), b.at(2), b.at(3), b.at(5), b.at(6), b.at(7));
}

// The event the client must make of a simulator row of journal `type`.
Kel_EnergyShared_Event expectedEvent(uint32_t type, const Value& row) {
  Kel_EnergyShared_Event e{};
  e.JournalType = type;
  e.Time = local(secondsOf(row.items.at(0)));
  if (type == 12) {
    const Kel_DateTime before = local(secondsOf(row.items.at(1)));
    EXPECT_EQ(Kel_EnergyShared_Events_AddDataTime(KEL_SPODES_EVENT_DATA_ID, &before, &e), KEL_OK);
  } else if (type == 11) {
    EXPECT_EQ(Kel_EnergyShared_Events_AddDataValue(KEL_SPODES_EVENT_DATA_ID, KEL_ENERGYSHARED_EVENTDATA_UINT16, &e,
                                                   static_cast<double>(row.items.at(1).u)),
              KEL_OK);
  } else {
    e.EventType = static_cast<uint8_t>(row.items.at(1).u);
  }
  return e;
}

// Data is compared byte for byte over its whole size, so unused space must be zero in both events;
// fields other than these four are not compared.
bool sameEvent(const Kel_EnergyShared_Event& a, const Kel_EnergyShared_Event& b) {
  return a.JournalType == b.JournalType && a.EventType == b.EventType && a.Time.Seconds == b.Time.Seconds &&
         std::memcmp(a.Data, b.Data, sizeof a.Data) == 0;
}

class Journals : public SpodesSim {
 protected:
  void SetUp() override { start(); }
  simdlms::ProfileGeneric& journal(int type) { return *meter().journal(type); }
  // The simulator's events of journal type, rows [from, to).
  std::vector<Kel_EnergyShared_Event> rows(uint32_t type, size_t from = 0, size_t to = SIZE_MAX) {
    std::vector<Kel_EnergyShared_Event> out;
    simdlms::ProfileGeneric* j = meter().journal(static_cast<int>(type));
    if (j == nullptr) return out;
    for (size_t i = from; i < j->entriesInUse() && i < to; ++i) out.push_back(expectedEvent(type, j->rowValue(i)));
    return out;
  }
  void expectEvents(const std::vector<Kel_EnergyShared_Event>& got, uint32_t count,
                    const std::vector<Kel_EnergyShared_Event>& expected) {
    // Checked first, so the loop never reads past what the client reported; the loop stops at the
    // first mismatch.
    ASSERT_EQ(count, expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      ASSERT_TRUE(sameEvent(got[i], expected[i])) << "event " << i << " of journal " << expected[i].JournalType;
    }
  }
  // Zero-initialised and large enough for every journal in one read (the test expects more == 0),
  // so untouched slots read as JournalType 0.
  std::vector<Kel_EnergyShared_Event> events = std::vector<Kel_EnergyShared_Event>(8000);
  uint32_t count = 0, more = 0;
};

TEST_F(Journals, AllJournalsReadWholeAsTheMetersRows) {
  // All fields zero: every journal, over all time.
  Kel_EnergyShared_ReadEventsParams all{};
  ASSERT_EQ(Kel_Spodes_Client_ReadEvents(&client, &all, events.data(), static_cast<uint32_t>(events.size()), &count,
                                         &more),
            KEL_OK);
  EXPECT_EQ(more, 0u);
  std::vector<Kel_EnergyShared_Event> expected;
  for (uint32_t type : kAll) {
    const auto r = rows(type);
    EXPECT_FALSE(r.empty()) << "journal " << type << " has events in the history";
    expected.insert(expected.end(), r.begin(), r.end());
  }
  expectEvents(events, count, expected);
  // Journal 12 keeps the time before each correction as a typed time item; journal 11 its status word.
  for (uint32_t i = 0; i < count; ++i) {
    if (events[i].JournalType != 12) continue;
    uint8_t id = 0, type = 0;
    ASSERT_EQ(Kel_EnergyShared_Events_GetDataType(&events[i], 0, &id, &type), KEL_OK);
    EXPECT_EQ(type, KEL_ENERGYSHARED_EVENTDATA_TIME);
    EXPECT_EQ(events[i].EventType, 0);
    break;
  }
  // A second read of the same client asks for no capture objects again.
  const size_t gets = requestsOn(*server, 0xC0, 7);
  ASSERT_EQ(Kel_Spodes_Client_ReadEvents(&client, &all, events.data(), static_cast<uint32_t>(events.size()), &count,
                                         &more),
            KEL_OK);
  EXPECT_EQ(requestsOn(*server, 0xC0, 7) - gets, 11u) << "one buffer read per journal";
}

TEST_F(Journals, RangesByTimeAndByEntry) {
  // The communication journal: a session every day of the history.
  const uint32_t type = 6;
  simdlms::ProfileGeneric& j = journal(type);
  ASSERT_GT(j.entriesInUse(), 8u);
  // Times of rows 2 and 6, used as a range whose ends are both inclusive, as the filter below
  // expects.
  const int64_t t2 = secondsOf(j.rowValue(2).items.at(0)), t6 = secondsOf(j.rowValue(6).items.at(0));
  Kel_EnergyShared_ReadEventsParams range{};
  range.JournalType = type;
  range.StartTime = local(t2);
  range.EndTime = local(t6);
  ASSERT_EQ(Kel_Spodes_Client_ReadEvents(&client, &range, events.data(), 100, &count, &more), KEL_OK);
  std::vector<Kel_EnergyShared_Event> expected;
  for (const auto& e : rows(type)) {
    if (e.Time.Seconds >= t2 && e.Time.Seconds <= t6) expected.push_back(e);
  }
  expectEvents(events, count, expected);

  // A zero date-time leaves the start open, so the read begins at the journal's first row and
  // still ends at t6.
  range.StartTime = Kel_DateTime{};  // open start
  ASSERT_EQ(Kel_Spodes_Client_ReadEvents(&client, &range, events.data(), 100, &count, &more), KEL_OK);
  EXPECT_EQ(events[0].Time.Seconds, secondsOf(j.rowValue(0).items.at(0)));
  EXPECT_EQ(events[count - 1].Time.Seconds, t6);

  // Entries 2 to 5 are expected as rows 1 to 4: entry numbers count from 1 and include both ends.
  Kel_EnergyShared_ReadEventsEntry entries{2, 5, type};
  ASSERT_EQ(Kel_Spodes_Client_ReadEventsEntries(&client, &entries, events.data(), 100, &count, &more), KEL_OK);
  expectEvents(events, count, rows(type, 1, 5));
  // Both entry bounds at 0 mean the whole journal.
  entries = {0, 0, type};
  ASSERT_EQ(Kel_Spodes_Client_ReadEventsEntries(&client, &entries, events.data(), 1000, &count, &more), KEL_OK);
  expectEvents(events, count, rows(type));
}

TEST_F(Journals, FullArrayStopsWithMore) {
  Kel_EnergyShared_ReadEventsParams all{};
  // A capacity of 5 fills up inside journal 1, the first in kAll, so the read stops there and sets
  // more.
  ASSERT_EQ(Kel_Spodes_Client_ReadEvents(&client, &all, events.data(), 5, &count, &more), KEL_OK);
  EXPECT_EQ(more, 1u);
  expectEvents(events, count, rows(1, 0, 5));
  EXPECT_EQ(events[5].JournalType, 0u) << "nothing written past the capacity";
  Kel_EnergyShared_ReadEventsEntry entries{0, 0, 0};
  ASSERT_EQ(Kel_Spodes_Client_ReadEventsEntries(&client, &entries, events.data(), 5, &count, &more), KEL_OK);
  EXPECT_EQ(more, 1u);
  EXPECT_EQ(count, 5u);
}

TEST_F(Journals, JournalsTheMeterLacksAreSkippedWhateverTheirNumber) {
  simdlms::SpodesOptions o = shortHistory();
  // Bit n removes journal n; here journals 3, 11 and 12.
  o.missingJournals = (1u << 3) | (1u << 11) | (1u << 12);
  start(o);
  Kel_EnergyShared_ReadEventsParams all{};
  ASSERT_EQ(Kel_Spodes_Client_ReadEvents(&client, &all, events.data(), static_cast<uint32_t>(events.size()), &count,
                                         &more),
            KEL_OK);
  std::vector<Kel_EnergyShared_Event> expected;
  // The all-journals read simply skips the missing types, without an error.
  for (uint32_t type : {1, 2, 4, 5, 6, 7, 8, 9}) {
    const auto r = rows(type);
    expected.insert(expected.end(), r.begin(), r.end());
  }
  expectEvents(events, count, expected);
  // Asked for by name, a missing journal is the meter's refusal.
  Kel_EnergyShared_ReadEventsParams one{};
  one.JournalType = 12;
  EXPECT_EQ(Kel_Spodes_Client_ReadEvents(&client, &one, events.data(), 10, &count, &more), KEL_E_REFUSED);
  uint32_t entries = 0, inUse = 0;
  EXPECT_EQ(Kel_Spodes_Client_ReadJournalCountEntries(&client, 3, &entries, &inUse), KEL_E_REFUSED);
}

TEST_F(Journals, EntryCountersAndJournalTypes) {
  uint32_t entries = 0, inUse = 0;
  ASSERT_EQ(Kel_Spodes_Client_ReadJournalCountEntries(&client, 11, &entries, &inUse), KEL_OK);
  EXPECT_EQ(entries, journal(11).profileEntries());
  EXPECT_EQ(inUse, journal(11).entriesInUse());
  // Type 0 has no counters but means all journals to ReadEvents, so only the other types are tried
  // there.
  for (uint32_t type : {0u, 10u, 13u, 14u, 15u}) {
    EXPECT_EQ(Kel_Spodes_Client_ReadJournalCountEntries(&client, type, &entries, &inUse), KEL_E_INVALID_ARG) << type;
    Kel_EnergyShared_ReadEventsParams p{};
    p.JournalType = type;
    if (type != 0) {
      EXPECT_EQ(Kel_Spodes_Client_ReadEvents(&client, &p, events.data(), 10, &count, &more), KEL_E_INVALID_ARG);
    }
  }
  Kel_Dlms_CosemObject o{};
  ASSERT_EQ(Kel_Spodes_Utils_GetJournalObject(12, &o), KEL_OK);
  EXPECT_EQ(o.ClassId, 7);
  EXPECT_EQ(o.Version, 1);
  // Only this byte of the logical name is checked.
  EXPECT_EQ(o.LogicalName[4], 13);
  EXPECT_EQ(Kel_Spodes_Client_ReadEvents(&client, nullptr, events.data(), 10, &count, &more), KEL_E_INVALID_ARG);
  Kel_EnergyShared_ReadEventsParams p{};
  // A zero capacity is rejected even with valid parameters.
  EXPECT_EQ(Kel_Spodes_Client_ReadEvents(&client, &p, events.data(), 0, &count, &more), KEL_E_INVALID_ARG);
}

TEST_F(Journals, RowsOfTheLastJournalReadOneByOne) {
  // The second read: the first one's association was new, and its completion step read the meter's link
  // time-out after the journal.
  Kel_EnergyShared_ReadEventsEntry entries{1, 2, 12};
  // Entries 1 to 2 of journal 12 give its first two rows.
  ASSERT_EQ(Kel_Spodes_Client_ReadEventsEntries(&client, &entries, events.data(), 10, &count, &more), KEL_OK);
  ASSERT_EQ(Kel_Spodes_Client_ReadEventsEntries(&client, &entries, events.data(), 10, &count, &more), KEL_OK);
  ASSERT_EQ(count, 2u);
  Kel_EnergyShared_Event e{};
  // The row index here counts from 0: index 1 is the second event read above, whose entries
  // counted from 1.
  ASSERT_EQ(Kel_Spodes_Utils_GetEvent(&client, 12, 1, &e), KEL_OK);
  EXPECT_TRUE(sameEvent(e, events[1]));
  Kel_DateTime before{};
  ASSERT_EQ(Kel_EnergyShared_Events_GetDataTime(&e, 0, &before), KEL_OK);
  EXPECT_EQ(before.Seconds, secondsOf(journal(12).rowValue(1).items.at(1)));
  // A failed call still clears the event it was given.
  EXPECT_EQ(Kel_Spodes_Utils_GetEvent(&client, 12, 2, &e), KEL_E_INVALID_ARG) << "no third row";
  EXPECT_EQ(e.JournalType, 0u) << "cleared";
  EXPECT_EQ(Kel_Spodes_Utils_GetEvent(&client, 10, 0, &e), KEL_E_INVALID_ARG);
}

TEST_F(Journals, EventsTheMeterRecordsItself) {
  // A disconnect through the client is expected to appear in journal 3 as a remote relay-off
  // event.
  ASSERT_EQ(Kel_Spodes_Client_WriteLoadState(&client, 0), KEL_OK);
  Kel_EnergyShared_ReadEventsParams range{};
  range.JournalType = 3;
  // Starts a minute back with an open end, so only the event just caused falls in range.
  range.StartTime = local(meter().localSeconds(nowMs()) - 60);
  ASSERT_EQ(Kel_Spodes_Client_ReadEvents(&client, &range, events.data(), 10, &count, &more), KEL_OK);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(events[0].EventType, simdlms::spodes_event::kRelayRemoteOff);
}

TEST_F(Journals, MalformedRowsEndTheReadWithoutReadingPastThem) {
  struct Case {
    const char* what;
    int type;
    Value row;
  };
  uint8_t time[12];
  // A well-formed 12-byte time, so in each case only the other column (or the missing one) is
  // malformed.
  simdlms::dateTimeFromSeconds(time, simdlms::civilToSeconds(2026, 1, 10, 8, 0, 0), -180, 0);
  const Value goodTime = Value::octetString(std::vector<uint8_t>(time, time + 12));
  const Case cases[] = {
      {"code that is a text", 1, Value::structure({goodTime, Value::visibleString("x")})},
      {"time that is a number", 2, Value::structure({Value::unsigned8(1), Value::unsigned8(1)})},
      {"short time", 4, Value::structure({Value::octetString({0x07, 0xEA, 1}), Value::unsigned8(1)})},
      {"status word that is a text", 11, Value::structure({goodTime, Value::visibleString("ab")})},
      {"correction time that is a number", 12, Value::structure({goodTime, Value::doubleLongUnsigned(5)})},
      {"one column", 5, Value::structure({goodTime})},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh meter whose journal holds only its one bad row.
    start();
    simdlms::ProfileGeneric& j = journal(c.type);
    j.clear();
    ASSERT_TRUE(j.appendRow(c.row)) << c.what;
    Kel_EnergyShared_ReadEventsParams p{};
    p.JournalType = static_cast<uint32_t>(c.type);
    // The read must fail on the bad row without counting it or writing anything into the array.
    EXPECT_EQ(Kel_Spodes_Client_ReadEvents(&client, &p, events.data(), 10, &count, &more), KEL_E_BAD_ANSWER) << c.what;
    EXPECT_EQ(count, 0u) << c.what;
    EXPECT_EQ(events[0].JournalType, 0u) << c.what;
  }
}

}  // namespace
}  // namespace kel::test::spodes
