// Journal entries: codes of each journal, empty entries, the status record, the change bookkeeping of the
// newest entry, and the mapping onto shared events.
#include <gtest/gtest.h>

#include <functional>

#include "meters/single_phase/scripted_meter.h"

namespace kel::test::single_phase {
namespace {

using Journals = ScriptedClient;

// Builds the expected shared timestamp through the library's own constructor, so tests compare
// only its `Seconds` field and do not have to work out the epoch arithmetic themselves.
Kel_DateTime at(uint16_t y, uint8_t mo, uint8_t d, uint8_t h = 0, uint8_t mi = 0, uint8_t s = 0) {
  Kel_DateTime t{};
  Kel_Utils_CreateDateTime(y, mo, d, h, mi, s, 0, &t);
  return t;
}

TEST_F(Journals, EntryCodesAndEmptyEntries) {
  const Bytes when = {0x23, 0x59, 0x58, 0x29, 0x02, 0x24};  // 2024-02-29 23:59:58
  // Builds one journal answer: the code byte, then six time bytes. When no time is given it uses
  // `when`, so an empty `time` argument can never produce an answer without time bytes.
  auto entry = [&](uint8_t code, Bytes time = {}) {
    Bytes d = {code};
    const Bytes& t = time.empty() ? when : time;
    d.insert(d.end(), t.begin(), t.end());
    return d;
  };
  // `result` is the status the read must return. `code` is the entry code it must store, where 0
  // means the entry came back empty.
  struct Case {
    const char* name;
    uint8_t journal;
    Bytes data;
    uint32_t result;
    uint32_t code;
  } cases[] = {
      {"journal 1, 0", 1, entry(0), KEL_OK, 2},
      {"journal 1, 1", 1, entry(1), KEL_OK, 3},
      {"journal 1, other", 1, entry(2), KEL_OK, 0},
      {"journal 2, 3", 2, entry(3), KEL_OK, 13},
      {"journal 2, other", 2, entry(4), KEL_OK, 0},
      {"journal 5, 6", 5, entry(6), KEL_OK, 26},
      {"journal 5, 255 empty", 5, entry(255), KEL_OK, 0},
      {"journal 5, 7 impossible", 5, entry(7), KEL_E_BAD_ANSWER, 0},
      {"'?' first time byte", 1, entry(0, {0x3F, 0x00, 0x00, 0x01, 0x01, 0x24}), KEL_OK, 0},
      {"0xFF time byte", 2, entry(0, {0x10, 0x00, 0x00, 0x01, 0xFF, 0x24}), KEL_OK, 0},
      {"not a BCD byte", 2, entry(0, {0x10, 0x00, 0xA0, 0x01, 0x01, 0x24}), KEL_OK, 0},
      {"no such date", 1, entry(0, {0x10, 0x00, 0x00, 0x30, 0x02, 0x24}), KEL_OK, 0},
      {"hour 24", 1, entry(0, {0x24, 0x00, 0x00, 0x01, 0x01, 0x24}), KEL_OK, 0},
  };
  // Each case scripts a single answer, so the read under test consumes exactly that answer.
  for (const Case& c : cases) {
    answerData(c.data);
    Kel_Zephran1Phase_Event e{};
    // The sentinel 99 shows that every read writes `Code`, even the failing one. The impossible
    // journal-5 code 7 must still leave `Code` at 0 next to `KEL_E_BAD_ANSWER`.
    e.Code = 99;
    const uint32_t r = c.journal == 1   ? Kel_Zephran1Phase_Client_ReadEvent1(&client, 5, &e)
                       : c.journal == 2 ? Kel_Zephran1Phase_Client_ReadEvent2(&client, 5, &e)
                                        : Kel_Zephran1Phase_Client_ReadEvent5(&client, 5, &e);
    EXPECT_EQ(r, c.result) << c.name;
    // Each journal has its own command byte, and the request carries the entry index (5) right
    // after it.
    const uint8_t command = c.journal == 1 ? 0x34 : c.journal == 2 ? 0x35 : 0x3A;
    EXPECT_EQ(meter.lastPayload(), (Bytes{command, 5})) << c.name;
    EXPECT_EQ(e.Code, c.code) << c.name;
    // The time bytes are BCD in the order hour, minute, second, day, month, year. For example,
    // 0x23, 0x58, 0x29 and 0x24 read back as 23, 58, 29 and 24.
    if (c.code != 0) {
      EXPECT_EQ(e.Hour, 23) << c.name;
      EXPECT_EQ(e.Second, 58) << c.name;
      EXPECT_EQ(e.Day, 29) << c.name;
      EXPECT_EQ(e.Year, 24) << c.name;
    } else {
      // An entry is empty whenever its time is not a real one: a '?' or 0xFF byte, a nibble above
      // 9, day 30 in month 2, or hour 24. In every such case the whole event stays zero, even
      // though the code byte was valid.
      EXPECT_EQ(e.Day + e.Month + e.Year + e.Hour, 0) << c.name << ": an empty entry is all zero";
    }
  }
  Kel_Zephran1Phase_Event e{};
  // Index 64 is refused, so index 63 is the highest this test allows for journal 1.
  EXPECT_EQ(Kel_Zephran1Phase_Client_ReadEvent1(&client, 64, &e), KEL_E_INVALID_ARG);
}

// In journal 4 the top two bits of the first byte select the kind, and the low six bits hold the
// hour. Only kinds 0x40 and 0x80 give a code. 0xC0, 0x00 and an hour nibble pair of 0x3F all give
// an empty entry.
TEST_F(Journals, Journal4KindAndHourShareTheFirstByte) {
  struct Case {
    uint8_t first;
    uint8_t sub;
    uint32_t code;
  } cases[] = {{0x40 | 0x13, 0, 40}, {0x80 | 0x13, 0, 41}, {0x40 | 0x07, 5, 52}, {0x80 | 0x00, 7, 57},
               {0xC0 | 0x13, 1, 0},  {0x00 | 0x13, 1, 0},  {0x40 | 0x3F, 2, 0}};
  for (const Case& c : cases) {
    // After the shared first byte come minute 0x01, second 0x02, day 0x15, month 0x06 and year
    // 0x25, all in BCD.
    answerData({c.first, 0x01, 0x02, 0x15, 0x06, 0x25});
    Kel_Zephran1Phase_Event e{};
    ASSERT_EQ(Kel_Zephran1Phase_Client_ReadEvent4(&client, 150, c.sub, &e), KEL_OK);
    // Journal 4 requests carry the index, the sub-journal and a trailing zero byte.
    EXPECT_EQ(meter.lastPayload(), (Bytes{0x39, 150, c.sub, 0x00}));
    EXPECT_EQ(e.Code, c.code) << std::hex << int(c.first);
    if (c.code != 0) {
      // The low six bits are read as BCD: 0x13 gives 13, and 0x07 and 0x00 give 7 and 0.
      EXPECT_EQ(e.Hour, (c.first & 0x3F) == 0x13 ? 13 : (c.first & 0x3F)) << int(c.first);
      EXPECT_EQ(e.Minute, 1);
      EXPECT_EQ(e.Month, 6);
    }
  }
  Kel_Zephran1Phase_Event e{};
  // Indices up to 200 and sub-journals 0 to 7 pass. 201 and 8 are refused with
  // `KEL_E_INVALID_ARG`.
  EXPECT_EQ(Kel_Zephran1Phase_Client_ReadEvent4(&client, 201, 0, &e), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_Zephran1Phase_Client_ReadEvent4(&client, 0, 8, &e), KEL_E_INVALID_ARG);
}

TEST_F(Journals, StatusRecordTakesItsFlagsInTheMetersOrder) {
  answerData({0x11, 0x22, 0x33, 0x44, 0x55, 0x31, 0x12, 0x23});
  Kel_Zephran1Phase_StatusEvent s{};
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadEvent3(&client, 7, &s), KEL_OK);
  // The five flag bytes are reordered. Bytes 0/1 and 3/4 swap places and byte 2 stays, so 11 22 33
  // 44 55 becomes 22 11 33 55 44.
  EXPECT_EQ(Bytes(s.Flags, s.Flags + 5), (Bytes{0x22, 0x11, 0x33, 0x55, 0x44}));
  EXPECT_EQ(s.Day, 31);
  EXPECT_EQ(s.Month, 12);
  EXPECT_EQ(s.Year, 23);
  // The three answers carry a day of 0xFF, day 31 in month 2, and a year of 0xFF. Each one clears
  // the flags as well as the date.
  for (const Bytes& empty : {Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0xFF, 0x12, 0x23},
                             Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x31, 0x02, 0x23},
                             Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x01, 0x01, 0xFF}}) {
    answerData(empty);
    ASSERT_EQ(Kel_Zephran1Phase_Client_ReadEvent3(&client, 7, &s), KEL_OK);
    EXPECT_EQ(s.Flags[0] + s.Day + s.Month + s.Year, 0);
  }
}

TEST_F(Journals, NewestEntryChangeIsNotedPerJournalAndSubJournal) {
  answerData({0x00, 0x10, 0x00, 0x00, 0x01, 0x01, 0x24});
  Kel_Zephran1Phase_Event e{};
  uint32_t changed = 9;
  // Before this first read nothing is noted, so the newest entry of journal 1 counts as a change.
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadEvent1(&client, 0, &e), KEL_OK);
  ASSERT_EQ(Kel_Zephran1Phase_Client_IsJournalChange(&client, 1, 0, &changed), KEL_OK);
  EXPECT_EQ(changed, 1u);
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadEvent1(&client, 0, &e), KEL_OK);
  Kel_Zephran1Phase_Client_IsJournalChange(&client, 1, 0, &changed);
  EXPECT_EQ(changed, 0u) << "the same newest entry again";
  // Only the code byte differs from the first answer. That alone is enough to make the newest
  // entry differ once it is read at index 0.
  answerData({0x01, 0x10, 0x00, 0x00, 0x01, 0x01, 0x24});
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadEvent1(&client, 1, &e), KEL_OK);
  Kel_Zephran1Phase_Client_IsJournalChange(&client, 1, 0, &changed);
  EXPECT_EQ(changed, 0u) << "only index 0 is watched";
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadEvent1(&client, 0, &e), KEL_OK);
  Kel_Zephran1Phase_Client_IsJournalChange(&client, 1, 0, &changed);
  EXPECT_EQ(changed, 1u);
  // Reset clears the note, so the same entry read again would not be reported.
  ASSERT_EQ(Kel_Zephran1Phase_Client_ResetJournalChange(&client, 1, 0), KEL_OK);
  Kel_Zephran1Phase_Client_IsJournalChange(&client, 1, 0, &changed);
  EXPECT_EQ(changed, 0u);

  answerData({0x40 | 0x10, 0x00, 0x00, 0x01, 0x01, 0x24});
  // The note is kept per sub-journal. Reading sub-journal 3 marks only 3, and sub-journal 2 stays
  // unchanged.
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadEvent4(&client, 0, 3, &e), KEL_OK);
  Kel_Zephran1Phase_Client_IsJournalChange(&client, 4, 3, &changed);
  EXPECT_EQ(changed, 1u);
  Kel_Zephran1Phase_Client_IsJournalChange(&client, 4, 2, &changed);
  EXPECT_EQ(changed, 0u);
  // Journal 6 and sub-journal 8 lie outside the tracked range.
  EXPECT_EQ(Kel_Zephran1Phase_Client_IsJournalChange(&client, 6, 0, &changed), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_Zephran1Phase_Client_IsJournalChange(&client, 4, 8, &changed), KEL_E_INVALID_ARG);
}

TEST(SinglePhaseEventMapping, EntriesMapOntoSharedJournalsAndEvents) {
  // The mapping table is expected to hold 48 entries.
  ASSERT_EQ(sizeof Kel_Zephran1Phase_EventsArray / sizeof Kel_Zephran1Phase_EventsArray[0], 48u);
  struct Case {
    uint32_t code;
    uint32_t journalType;
    uint8_t eventType;
  } cases[] = {{2, 3, 2}, {3, 3, 1}, {10, 5, 4}, {11, 10, 13}, {13, 10, 12}, {40, 10, 29}, {47, 10, 24},
               {57, 10, 48}, {20, 0, 0}, {48, 0, 0}};
  for (const Case& c : cases) {
    // The fields are in the order code, hour, minute, second, day, month, year. Year 25 maps to
    // 2025 in the expected time.
    Kel_Zephran1Phase_Event e{c.code, 8, 30, 0, 15, 6, 25};
    Kel_EnergyShared_Event shared{};
    ASSERT_EQ(Kel_Zephran1Phase_Utils_GetEventParams(&e, &shared), KEL_OK);
    EXPECT_EQ(shared.JournalType, c.journalType) << c.code;
    EXPECT_EQ(shared.EventType, c.eventType) << c.code;
    // Codes without a mapping (20 and 48 here) leave both the journal type and the time zero.
    EXPECT_EQ(shared.Time.Seconds, c.journalType != 0 ? at(2025, 6, 15, 8, 30).Seconds : 0) << c.code;
  }
  // Day 31 in month 6 does not exist. The call still returns `KEL_OK`, but it leaves the event
  // unmapped.
  Kel_Zephran1Phase_Event badTime{2, 8, 30, 0, 31, 6, 25};
  Kel_EnergyShared_Event shared{};
  ASSERT_EQ(Kel_Zephran1Phase_Utils_GetEventParams(&badTime, &shared), KEL_OK);
  EXPECT_EQ(shared.JournalType, 0u);
}

TEST(SinglePhaseEventMapping, StatusRecordGivesTheFirstEventItsFlagsCarry) {
  struct Case {
    Bytes flags;
    uint32_t journalType;
    uint8_t eventType;
  } cases[] = {
      {{0x00, 0x00, 0x00, 0x00, 0x02}, 4, 11},  // b4 bit 1: code 69
      {{0x01, 0x00, 0x00, 0x00, 0x00}, 4, 11},  // b0 bit 0: code 69 too
      {{0x00, 0x00, 0x04, 0x01, 0x00}, 4, 1},   // codes 60 and 78: 60 comes first in the table
      {{0x00, 0x04, 0x00, 0x00, 0x00}, 10, 70}, // b1 bit 2: code 94
      {{0x00, 0x01, 0x00, 0x00, 0x00}, 4, 7},   // b1 bit 0: code 77
      {{0x00, 0x00, 0x00, 0x00, 0x40}, 0, 0},   // b4 bit 6 carries no code
  };
  for (const Case& c : cases) {
    Kel_Zephran1Phase_StatusEvent s{};
    std::copy(c.flags.begin(), c.flags.end(), s.Flags);
    s.Day = 9;
    s.Month = 5;
    // Day 9, month 5 and year 24 must come out as the start of that day, since the record carries
    // no time of day.
    s.Year = 24;
    Kel_EnergyShared_Event shared{};
    ASSERT_EQ(Kel_Zephran1Phase_Utils_GetEventParams2(&s, &shared), KEL_OK);
    EXPECT_EQ(shared.JournalType, c.journalType) << int(c.eventType);
    EXPECT_EQ(shared.EventType, c.eventType);
    if (c.journalType != 0) {
      EXPECT_EQ(shared.Time.Seconds, at(2024, 5, 9).Seconds);
    }
  }
  const uint8_t flags[5] = {0, 0, 0, 0, 0x80};
  // Code 75 is carried by bit 7 of the last flag byte, so that bit alone matches 75 but not 74. A
  // null flag array never matches.
  EXPECT_EQ(Kel_Zephran1Phase_Utils_IsEventType(flags, 75), 1u);
  EXPECT_EQ(Kel_Zephran1Phase_Utils_IsEventType(flags, 74), 0u);
  EXPECT_EQ(Kel_Zephran1Phase_Utils_IsEventType(nullptr, 75), 0u);
}

}  // namespace
}  // namespace kel::test::single_phase
