// Shared event records: layout, list operations, the limited merge, the range test and data items.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "kelmora/energy_events.h"
#include "kelmora/foundation.h"

namespace {

// The record layouts are part of the C interface; bindings in other languages rely on them.
static_assert(offsetof(Kel_EnergyShared_Event, JournalType) == 0);
// The offsets fix the event record: JournalType at 0, EventType at 4, the 16 bytes of Time from 8
// to 24 and Data from 24 to the 72-byte end. That leaves Data 48 bytes wide, the bound the
// data-item tests below write against.
static_assert(offsetof(Kel_EnergyShared_Event, EventType) == 4);
static_assert(offsetof(Kel_EnergyShared_Event, Time) == 8);
static_assert(offsetof(Kel_EnergyShared_Event, Data) == 24);
static_assert(sizeof(Kel_EnergyShared_Event) == 72);
// The events fill 7200 bytes, which at 72 bytes each is 100 slots. The count follows them, so a
// list never holds more than 100 events.
static_assert(offsetof(Kel_EnergyShared_EventList, EventsCount) == 7200);
static_assert(sizeof(Kel_EnergyShared_EventList) == 7208);
static_assert(offsetof(Kel_EnergyShared_ReadEventsParams, EndTime) == 16);
static_assert(offsetof(Kel_EnergyShared_ReadEventsParams, JournalType) == 32);
static_assert(sizeof(Kel_EnergyShared_ReadEventsParams) == 40);
static_assert(offsetof(Kel_EnergyShared_ReadEventsEntry, EndEntry) == 2);
static_assert(offsetof(Kel_EnergyShared_ReadEventsEntry, JournalType) == 4);
static_assert(sizeof(Kel_EnergyShared_ReadEventsEntry) == 8);

// Data and microseconds stay zero, so two calls with the same arguments give byte-equal events,
// which the duplicate and ExistEvent checks below depend on.
Kel_EnergyShared_Event event(int64_t seconds, uint8_t type = 1, uint32_t journal = 1) {
  Kel_EnergyShared_Event e{};
  e.JournalType = journal;
  e.EventType = type;
  e.Time = Kel_DateTime{seconds, 0};
  return e;
}

// A full list of events at seconds 1000, 1010, ..., 1990.
Kel_EnergyShared_EventList fullList() {
  // Value-initialised so that unused slots and padding are zero, since the full-list test compares
  // whole lists with memcmp.
  Kel_EnergyShared_EventList list{};
  // Seconds rise by 10 from 1000 to 1990 and fill all 100 slots, so Events[0] is the oldest and
  // Events[99] the newest, as the limited-merge tests assume.
  for (int i = 0; i < 100; ++i) list.Events[i] = event(1000 + 10 * i);
  list.EventsCount = 100;
  return list;
}

// Keeps stored order, so one comparison checks both the order and the count an operation left
// behind.
std::vector<int64_t> times(const Kel_EnergyShared_EventList& list) {
  std::vector<int64_t> out;
  for (int i = 0; i < list.EventsCount; ++i) out.push_back(list.Events[i].Time.Seconds);
  return out;
}

// ---- list operations ----

TEST(EventList, AddRemoveAndBounds) {
  Kel_EnergyShared_EventList list{};
  const Kel_EnergyShared_Event e = event(5);
  // RemoveEvent takes a zero-based index below EventsCount. On a one-event list, 1 and -1 are both
  // refused with KEL_E_TOO_BIG and the count stays at 1.
  ASSERT_EQ(Kel_EnergyShared_Events_AddEvent(&e, &list), KEL_OK);
  EXPECT_EQ(list.EventsCount, 1);
  EXPECT_EQ(Kel_EnergyShared_Events_RemoveEvent(&list, 1), KEL_E_TOO_BIG);
  EXPECT_EQ(Kel_EnergyShared_Events_RemoveEvent(&list, -1), KEL_E_TOO_BIG);
  EXPECT_EQ(list.EventsCount, 1);
  ASSERT_EQ(Kel_EnergyShared_Events_RemoveEvent(&list, 0), KEL_OK);
  EXPECT_EQ(list.EventsCount, 0);

  // A null event or list fails with KEL_E_INVALID_ARG before anything is touched.
  EXPECT_EQ(Kel_EnergyShared_Events_AddEvent(nullptr, &list), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_EnergyShared_Events_AddEvent(&e, nullptr), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_EnergyShared_Events_RemoveEvent(nullptr, 0), KEL_E_INVALID_ARG);
}

TEST(EventList, RemoveClosesTheGap) {
  Kel_EnergyShared_EventList list{};
  for (int64_t s : {10, 20, 30, 40}) {
    const Kel_EnergyShared_Event e = event(s);
    ASSERT_EQ(Kel_EnergyShared_Events_AddEvent(&e, &list), KEL_OK);
  }
  // Removing index 1 shifts the later events down one slot in their order, so 10, 20, 30, 40
  // becomes 10, 30, 40.
  ASSERT_EQ(Kel_EnergyShared_Events_RemoveEvent(&list, 1), KEL_OK);
  EXPECT_EQ(times(list), (std::vector<int64_t>{10, 30, 40}));
}

TEST(EventList, FullListRefusesAndStaysUnchanged) {
  Kel_EnergyShared_EventList list = fullList();
  const Kel_EnergyShared_EventList before = list;
  const Kel_EnergyShared_Event e = event(1);
  // A full list refuses one more event and stays byte for byte as it was, count included.
  EXPECT_EQ(Kel_EnergyShared_Events_AddEvent(&e, &list), KEL_E_TOO_BIG);
  EXPECT_EQ(std::memcmp(&before, &list, sizeof list), 0);
}

TEST(EventList, ExistComparesEveryFieldAndTheDataArea) {
  Kel_EnergyShared_EventList list{};
  Kel_EnergyShared_Event e = event(100, 7, 3);
  ASSERT_EQ(Kel_EnergyShared_Events_AddEvent(&e, &list), KEL_OK);
  // ExistEvent answers 1 or 0 rather than a result code, and a null argument also gives 0.
  EXPECT_EQ(Kel_EnergyShared_Events_ExistEvent(&e, &list), 1);

  Kel_EnergyShared_Event other = e;
  // Only the last Data byte differs, so the match covers all 48 data bytes, not just the used ones
  // counted in Data[0].
  other.Data[47] = 1;
  EXPECT_EQ(Kel_EnergyShared_Events_ExistEvent(&other, &list), 0);
  other = e;
  // Unlike EventsCompare, which ignores microseconds, ExistEvent counts them.
  other.Time.Microseconds = 1;
  EXPECT_EQ(Kel_EnergyShared_Events_ExistEvent(&other, &list), 0);
  other = e;
  other.EventType = 8;
  EXPECT_EQ(Kel_EnergyShared_Events_ExistEvent(&other, &list), 0);

  // Padding bytes are not part of the event.
  Kel_EnergyShared_Event padded;
  std::memset(&padded, 0xEE, sizeof padded);
  padded.JournalType = e.JournalType;
  padded.EventType = e.EventType;
  padded.Time = e.Time;
  std::memcpy(padded.Data, e.Data, sizeof e.Data);
  // Every field and data byte matches but the padding holds 0xEE rather than zero. The match shows
  // the comparison goes field by field, not one memcmp of the record.
  EXPECT_EQ(Kel_EnergyShared_Events_ExistEvent(&padded, &list), 1);

  EXPECT_EQ(Kel_EnergyShared_Events_ExistEvent(nullptr, &list), 0);
  EXPECT_EQ(Kel_EnergyShared_Events_ExistEvent(&e, nullptr), 0);
}

TEST(EventOrder, CompareUsesWholeSecondsAndTheNullRule) {
  Kel_EnergyShared_Event a = event(10);
  Kel_EnergyShared_Event b = event(10);
  b.Time.Microseconds = 999999;
  const Kel_EnergyShared_Event later = event(11);
  const Kel_EnergyShared_Event empty{};
  // a and b differ by 999999 microseconds yet compare equal, because ordering looks at Seconds
  // alone.
  EXPECT_EQ(Kel_EnergyShared_Events_EventsCompare(&a, &b), 0);
  EXPECT_LT(Kel_EnergyShared_Events_EventsCompare(&a, &later), 0);
  EXPECT_GT(Kel_EnergyShared_Events_EventsCompare(&later, &a), 0);
  EXPECT_LT(Kel_EnergyShared_Events_EventsCompare(&empty, &a), 0);  // empty time counts as second 0
  EXPECT_EQ(Kel_EnergyShared_Events_EventsCompare(nullptr, nullptr), 0);
  // A null event sorts after any event and two nulls compare equal, so nulls gather at the end of
  // a sorted run.
  EXPECT_GT(Kel_EnergyShared_Events_EventsCompare(nullptr, &a), 0);
  EXPECT_LT(Kel_EnergyShared_Events_EventsCompare(&a, nullptr), 0);
}

TEST(EventOrder, SortOrdersByTime) {
  Kel_EnergyShared_Event records[] = {event(30), event(10), event(20), event(0)};
  // Sorted by EventsCompare, the records come out 0, 10, 20, 30, that is 10 * i at index i.
  ASSERT_EQ(Kel_EnergyShared_SortEvents(records, 4), KEL_OK);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(records[i].Time.Seconds, 10 * i);
  // A null array or a zero count is a no-op reported as success, not as an argument error.
  EXPECT_EQ(Kel_EnergyShared_SortEvents(nullptr, 4), KEL_OK);
  EXPECT_EQ(Kel_EnergyShared_SortEvents(records, 0), KEL_OK);
}

// ---- merge ----

TEST(EventMerge, SkipsDuplicatesAndSorts) {
  Kel_EnergyShared_EventList list{};
  const Kel_EnergyShared_Event source[] = {event(30), event(10), event(30), event(20)};
  // With both flags 0 the list has no limit. The second 30 is a byte-equal copy of the first and
  // is skipped, and the list comes out sorted whatever the source order.
  ASSERT_EQ(Kel_EnergyShared_Events_AddEvents(source, 4, &list, 0, 0), KEL_OK);
  EXPECT_EQ(times(list), (std::vector<int64_t>{10, 20, 30}));
  // Merging the same source again adds nothing, because each source event already exists in the
  // list.
  ASSERT_EQ(Kel_EnergyShared_Events_AddEvents(source, 4, &list, 0, 0), KEL_OK);
  EXPECT_EQ(list.EventsCount, 3);
  // A zero count succeeds at once, but a null source or list is refused even with a count of 1.
  EXPECT_EQ(Kel_EnergyShared_Events_AddEvents(source, 0, &list, 0, 0), KEL_OK);
  EXPECT_EQ(Kel_EnergyShared_Events_AddEvents(nullptr, 1, &list, 0, 0), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_EnergyShared_Events_AddEvents(source, 1, nullptr, 0, 0), KEL_E_INVALID_ARG);
}

TEST(EventMerge, LimitedListKeepsTheNewest) {
  Kel_EnergyShared_EventList list = fullList();
  const Kel_EnergyShared_Event newer = event(5000);
  // Fourth argument 1 limits the list and fifth argument 1 keeps the newest. To make room, the
  // full list drops 1000, leaving 1010 to 1990 and then 5000.
  ASSERT_EQ(Kel_EnergyShared_Events_AddEvents(&newer, 1, &list, 1, 1), KEL_OK);
  ASSERT_EQ(list.EventsCount, 100);
  EXPECT_EQ(list.Events[0].Time.Seconds, 1010);  // the oldest went
  EXPECT_EQ(list.Events[99].Time.Seconds, 5000);

  const Kel_EnergyShared_Event older = event(1);
  const Kel_EnergyShared_EventList before = list;
  // An event older than every kept one would itself be the first to go, so it is not added and the
  // list stays as it was.
  ASSERT_EQ(Kel_EnergyShared_Events_AddEvents(&older, 1, &list, 1, 1), KEL_OK);
  EXPECT_EQ(times(list), times(before));  // older than all: the new event is dropped

  // Another event in the same second as the oldest is not later than it: dropped as well.
  const Kel_EnergyShared_Event sameSecond = event(list.Events[0].Time.Seconds, 99);
  ASSERT_EQ(Kel_EnergyShared_Events_AddEvents(&sameSecond, 1, &list, 1, 1), KEL_OK);
  EXPECT_EQ(Kel_EnergyShared_Events_ExistEvent(&sameSecond, &list), 0);
  EXPECT_EQ(times(list), times(before));
}

TEST(EventMerge, LimitedListKeepsTheOldest) {
  Kel_EnergyShared_EventList list = fullList();
  const Kel_EnergyShared_Event older = event(1);
  // A fifth argument of 0 keeps the oldest. Second 1 enters at the front and 1990 is dropped,
  // leaving 1, then 1000 to 1980.
  ASSERT_EQ(Kel_EnergyShared_Events_AddEvents(&older, 1, &list, 1, 0), KEL_OK);
  EXPECT_EQ(list.Events[0].Time.Seconds, 1);
  EXPECT_EQ(list.Events[99].Time.Seconds, 1980);  // the newest went

  const std::vector<int64_t> before = times(list);
  const Kel_EnergyShared_Event newer = event(9000);
  // When the oldest are kept, an event newer than all of them would be the one dropped, so nothing
  // changes.
  ASSERT_EQ(Kel_EnergyShared_Events_AddEvents(&newer, 1, &list, 1, 0), KEL_OK);
  EXPECT_EQ(times(list), before);

  // This event shares the second of the newest kept one, 1980, so it is not earlier than it and is
  // dropped too.
  const Kel_EnergyShared_Event sameSecond = event(list.Events[99].Time.Seconds, 99);
  ASSERT_EQ(Kel_EnergyShared_Events_AddEvents(&sameSecond, 1, &list, 1, 0), KEL_OK);
  EXPECT_EQ(Kel_EnergyShared_Events_ExistEvent(&sameSecond, &list), 0);
}

TEST(EventMerge, UnsortedFullListIsSortedBeforeChoosing) {
  Kel_EnergyShared_EventList list = fullList();
  std::swap(list.Events[0], list.Events[57]);  // the oldest is no longer first
  const Kel_EnergyShared_Event newer = event(5000);
  // Which event to drop is chosen after sorting, not by slot. Second 1000 goes even though it sat
  // at index 57.
  ASSERT_EQ(Kel_EnergyShared_Events_AddEvents(&newer, 1, &list, 1, 1), KEL_OK);
  EXPECT_EQ(list.Events[0].Time.Seconds, 1010);
  EXPECT_EQ(list.Events[99].Time.Seconds, 5000);
}

TEST(EventMerge, UnlimitedFullListFails) {
  Kel_EnergyShared_EventList list = fullList();
  const Kel_EnergyShared_Event newer = event(5000);
  // Without the limit, a full list refuses the merge with KEL_E_TOO_BIG and takes none of the new
  // events.
  EXPECT_EQ(Kel_EnergyShared_Events_AddEvents(&newer, 1, &list, 0, 1), KEL_E_TOO_BIG);
  EXPECT_EQ(list.EventsCount, 100);
  EXPECT_EQ(Kel_EnergyShared_Events_ExistEvent(&newer, &list), 0);
}

TEST(EventMerge, LimitedMergeOfManyKeepsTheHundredNewestDistinct) {
  Kel_EnergyShared_EventList list{};
  std::vector<Kel_EnergyShared_Event> source;
  // Since 37 and 250 share no factor, (i * 37) % 250 visits each of 0 to 249 once; for example, i
  // = 1, 2 and 7 give 37, 74 and 9.
  for (int i = 0; i < 250; ++i) source.push_back(event((i * 37) % 250));  // 0..249 shuffled
  // Five batches of 50. Once the list is full, each batch can only push out older seconds, so what
  // remains is 150 to 249 in order.
  for (size_t k = 0; k < source.size(); k += 50) {
    ASSERT_EQ(Kel_EnergyShared_Events_AddEvents(&source[k], 50, &list, 1, 1), KEL_OK);
  }
  ASSERT_EQ(list.EventsCount, 100);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(list.Events[i].Time.Seconds, 150 + i);
}

// ---- range test ----

TEST(EventRange, PositionRelativeToTheRange) {
  const Kel_DateTime none{0, 0};
  const Kel_DateTime t100{100, 0};
  const Kel_DateTime t200{200, 0};
  struct Case {
    Kel_DateTime start, end;
    int64_t at;
    int32_t add;
    uint8_t position;
  } cases[] = {
      {none, none, 50, 1, 0},    // an empty range takes every event
      {t100, t200, 100, 1, 0},   // bounds are inside
      {t100, t200, 200, 1, 0},
      {t100, t200, 99, 0, 1},
      {t100, t200, 201, 0, 2},
      {t100, none, 99, 0, 1},
      {t100, none, 99999, 1, 0},
      {none, t200, 201, 0, 2},
      {none, t200, 1, 1, 0},
  };
  for (const Case& c : cases) {
    Kel_EnergyShared_DateRange range{c.start, c.end};
    const Kel_EnergyShared_Event e = event(c.at);
    // 0xFF marks the slot, so a call that fails to write the position also fails the check.
    uint8_t position = 0xFF;
    // IsAdd returns 1 for an event inside the range, bounds included, and writes position 0. An
    // event before the start gives 1, one after the end gives 2, and a zero bound leaves that side
    // open.
    EXPECT_EQ(Kel_EnergyShared_Events_IsAdd(&e, &range, &position), c.add) << c.at;
    EXPECT_EQ(position, c.position) << c.at;
  }
}

TEST(EventRange, EmptyEventAndNullArgumentsAreNotAdded) {
  Kel_EnergyShared_DateRange range{};
  const Kel_EnergyShared_Event empty{};
  const Kel_EnergyShared_Event e = event(10);
  uint8_t position = 0xFF;
  // An event with zero time is never added, even to an open range, yet position is still set to 0.
  // A null event behaves the same way.
  EXPECT_EQ(Kel_EnergyShared_Events_IsAdd(&empty, &range, &position), 0);
  EXPECT_EQ(position, 0);
  position = 0xFF;
  EXPECT_EQ(Kel_EnergyShared_Events_IsAdd(nullptr, &range, &position), 0);
  EXPECT_EQ(position, 0);
  // With no range or no position slot, the call only returns 0.
  EXPECT_EQ(Kel_EnergyShared_Events_IsAdd(&e, nullptr, &position), 0);
  EXPECT_EQ(Kel_EnergyShared_Events_IsAdd(&e, &range, nullptr), 0);
}

// ---- data items ----

TEST(EventData, NumericItemLayout) {
  Kel_EnergyShared_Event e = event(1);
  // Item id 5 of type 6 with 258.9 drops the fraction and stores 258 = 0x0102 low byte first in
  // four bytes. Before the value come a length byte of 6 (id, type and the value) and the id and
  // type, and Data[0] of 8 counts itself too.
  ASSERT_EQ(Kel_EnergyShared_Events_AddDataValue(5, 6, &e, 258.9), KEL_OK);
  const uint8_t expected[] = {8, 6, 5, 6, 0x02, 0x01, 0x00, 0x00};  // header: 8 bytes in use
  EXPECT_EQ(std::memcmp(e.Data, expected, sizeof expected), 0);
  // Every byte past the used ones stays zero.
  for (size_t i = sizeof expected; i < sizeof e.Data; ++i) EXPECT_EQ(e.Data[i], 0) << i;
}

TEST(EventData, EveryNumericTypeRoundTrips) {
  struct Case {
    uint8_t type;
    double in;
    double out;
    uint8_t size;
  } cases[] = {
      {1, 255.7, 255, 1},          {2, 0.2, 0, 1},
      {3, -128.9, -128, 1},        {4, 65535, 65535, 2},
      {5, -3.7, -3, 2},            {6, 4294967295.0, 4294967295.0, 4},
      {7, -2147483648.0, -2147483648.0, 4},
      {8, 9007199254740992.0, 9007199254740992.0, 8},
      {9, -9007199254740992.0, -9007199254740992.0, 8},
      {10, 1.5, 1.5, 4},           {11, -0.1, -0.1, 8},
  };
  for (const Case& c : cases) {
    Kel_EnergyShared_Event e{};
    // Each type gives Data[0] = 1 header + 3 (length, id, type) + size and a length byte of 2 +
    // size. For example, type 4 with 2 value bytes gives 6 and 4.
    ASSERT_EQ(Kel_EnergyShared_Events_AddDataValue(9, c.type, &e, c.in), KEL_OK) << int(c.type);
    EXPECT_EQ(e.Data[0], 1 + 3 + c.size);
    EXPECT_EQ(e.Data[1], 2 + c.size);
    uint8_t id = 0, type = 0;
    ASSERT_EQ(Kel_EnergyShared_Events_GetDataType(&e, 0, &id, &type), KEL_OK);
    EXPECT_EQ(id, 9);
    EXPECT_EQ(type, c.type);
    double out = 0;
    ASSERT_EQ(Kel_EnergyShared_Events_GetDataValue(&e, 0, &out), KEL_OK);
    // The integer types drop the fraction toward zero, so -3.7 reads back as -3 and 255.7 as 255,
    // while types 10 and 11 keep it.
    EXPECT_EQ(out, c.out) << int(c.type);
  }
}

TEST(EventData, RefusesUnknownTypesAndUnrepresentableValues) {
  struct Case {
    uint8_t type;
    double value;
  } cases[] = {{0, 1}, {12, 1}, {13, 1}, {14, 1}, {1, 256}, {1, -1}, {3, 128}, {5, -32769},
               {6, -1}, {6, 4294967296.0}, {7, 2147483648.0}, {8, 18446744073709551616.0},
               {9, 9223372036854775808.0}, {4, NAN}, {11, NAN}};
  for (const Case& c : cases) {
    Kel_EnergyShared_Event e{};
    // Codes outside 1 to 11 are refused, including 12 and 13, which the text and time writers use.
    // So are values outside a type's range and NaN, for example 2^64 for type 8 or 2^63 for type
    // 9. Nothing is written and Data[0] stays 0.
    EXPECT_EQ(Kel_EnergyShared_Events_AddDataValue(1, c.type, &e, c.value), KEL_E_INVALID_ARG)
        << int(c.type) << " " << c.value;
    EXPECT_EQ(e.Data[0], 0);
  }
  EXPECT_EQ(Kel_EnergyShared_Events_AddDataValue(1, 1, nullptr, 1), KEL_E_INVALID_ARG);
}

TEST(EventData, StringAndTimeItemsAmongOthers) {
  Kel_EnergyShared_Event e{};
  Kel_DateTime when{};
  ASSERT_EQ(Kel_Utils_CreateDateTime(2024, 3, 5, 14, 7, 9, 0, &when), KEL_OK);
  ASSERT_EQ(Kel_EnergyShared_Events_AddDataValue(1, 4, &e, 513), KEL_OK);
  ASSERT_EQ(Kel_EnergyShared_Events_AddDataString(2, "cover", &e), KEL_OK);
  ASSERT_EQ(Kel_EnergyShared_Events_AddDataTime(3, &when, &e), KEL_OK);

  uint8_t count = 0;
  // Items are counted in the order written: index 0 numeric, 1 text, 2 time.
  ASSERT_EQ(Kel_EnergyShared_Events_GetDataCount(&e, &count), KEL_OK);
  EXPECT_EQ(count, 3);
  // header, item 1 (4 bytes + length byte), text item (2 + 1 + 5 + length byte), time item (6 + 1)
  EXPECT_EQ(e.Data[0], 1 + 5 + 9 + 7);
  const uint8_t textItem[] = {8, 2, 12, 5, 'c', 'o', 'v', 'e', 'r'};
  // The text item starts at offset 6, after the 1 header byte and the 5-byte numeric item. It
  // holds length 8, id 2, type 12, an inner length of 5, then the characters with no terminator.
  EXPECT_EQ(std::memcmp(&e.Data[6], textItem, sizeof textItem), 0);

  char text[16];
  ASSERT_EQ(Kel_EnergyShared_Events_GetDataString(&e, 1, text, sizeof text), KEL_OK);
  EXPECT_STREQ(text, "cover");
  char small[4];
  // With a 4-byte buffer the reader copies what fits, "cov" plus a terminator, and still reports
  // KEL_E_TOO_BIG.
  EXPECT_EQ(Kel_EnergyShared_Events_GetDataString(&e, 1, small, sizeof small), KEL_E_TOO_BIG);
  EXPECT_STREQ(small, "cov");

  Kel_DateTime back{};
  ASSERT_EQ(Kel_EnergyShared_Events_GetDataTime(&e, 2, &back), KEL_OK);
  uint32_t unixIn = 0, unixOut = 0;
  ASSERT_EQ(Kel_Utils_DateTimeToUnixTime(&when, &unixIn), KEL_OK);
  ASSERT_EQ(Kel_Utils_DateTimeToUnixTime(&back, &unixOut), KEL_OK);
  EXPECT_EQ(unixOut, unixIn);
  EXPECT_EQ(unixIn, 1709647629u);  // the fields counted as UTC
  // The time item at offset 15 holds length 6, id 3 and type 13, then the unix seconds in four
  // bytes, lowest first.
  EXPECT_EQ(e.Data[15], 6);
  EXPECT_EQ(e.Data[16], 3);
  EXPECT_EQ(e.Data[17], 13);
  EXPECT_EQ(e.Data[18] | e.Data[19] << 8 | e.Data[20] << 16 | uint32_t(e.Data[21]) << 24, unixIn);
}

TEST(EventData, ReadersRefuseTheWrongTypeAndMissingIndex) {
  Kel_EnergyShared_Event e{};
  ASSERT_EQ(Kel_EnergyShared_Events_AddDataValue(1, 6, &e, 7), KEL_OK);
  ASSERT_EQ(Kel_EnergyShared_Events_AddDataString(2, "x", &e), KEL_OK);
  char text[8];
  Kel_DateTime t{};
  double v = 0;
  uint8_t id = 0, type = 0;
  // A reader asked for the wrong kind of item answers KEL_E_NOT_READY.
  EXPECT_EQ(Kel_EnergyShared_Events_GetDataString(&e, 0, text, sizeof text), KEL_E_NOT_READY);
  EXPECT_EQ(Kel_EnergyShared_Events_GetDataTime(&e, 0, &t), KEL_E_NOT_READY);
  EXPECT_EQ(Kel_EnergyShared_Events_GetDataValue(&e, 1, &v), KEL_E_NOT_READY);
  // An index past the last item gives KEL_E_TOO_BIG, for both the value and the type reader.
  EXPECT_EQ(Kel_EnergyShared_Events_GetDataValue(&e, 2, &v), KEL_E_TOO_BIG);
  EXPECT_EQ(Kel_EnergyShared_Events_GetDataType(&e, 2, &id, &type), KEL_E_TOO_BIG);
  // A zero-sized text buffer is an argument error, checked before the item's type.
  EXPECT_EQ(Kel_EnergyShared_Events_GetDataString(&e, 1, text, 0), KEL_E_INVALID_ARG);

  const Kel_EnergyShared_Event empty{};
  uint8_t count = 9;
  // An all-zero area holds no items: the count is written as 0, and index 0 is already past the
  // end.
  ASSERT_EQ(Kel_EnergyShared_Events_GetDataCount(&empty, &count), KEL_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(Kel_EnergyShared_Events_GetDataValue(&empty, 0, &v), KEL_E_TOO_BIG);
}

TEST(EventData, WritersStopAtTheEndOfTheArea) {
  Kel_EnergyShared_Event e{};
  // Six 32-bit items (1 + 6 * 7 = 43 bytes) fit; a seventh would need 50.
  for (int i = 0; i < 6; ++i) ASSERT_EQ(Kel_EnergyShared_Events_AddDataValue(i, 6, &e, i), KEL_OK) << i;
  const Kel_EnergyShared_Event before = e;
  // The refusals are a 32-bit item at 43 + 7 = 50, a 64-bit item at 43 + 11 = 54 and a
  // two-character text at 43 + 6 = 49. Each leaves the event untouched.
  EXPECT_EQ(Kel_EnergyShared_Events_AddDataValue(6, 6, &e, 1), KEL_E_TOO_BIG);
  EXPECT_EQ(Kel_EnergyShared_Events_AddDataValue(6, 8, &e, 1), KEL_E_TOO_BIG);
  EXPECT_EQ(Kel_EnergyShared_Events_AddDataString(6, "ab", &e), KEL_E_TOO_BIG);
  EXPECT_EQ(std::memcmp(&before, &e, sizeof e), 0);
  // Exactly filling the area is allowed: 43 + a 5-byte 16-bit item = 48.
  ASSERT_EQ(Kel_EnergyShared_Events_AddDataValue(6, 4, &e, 1), KEL_OK);
  EXPECT_EQ(e.Data[0], 48);
  uint8_t count = 0;
  ASSERT_EQ(Kel_EnergyShared_Events_GetDataCount(&e, &count), KEL_OK);
  EXPECT_EQ(count, 7);
  double last = 0;
  ASSERT_EQ(Kel_EnergyShared_Events_GetDataValue(&e, 6, &last), KEL_OK);
  EXPECT_EQ(last, 1);

  Kel_EnergyShared_Event text{};
  // A text item costs 4 bytes plus its characters, so 43 characters give exactly 48 and 44 give
  // 49. Three hundred characters are refused as well.
  EXPECT_EQ(Kel_EnergyShared_Events_AddDataString(1, std::string(44, 'a').c_str(), &text), KEL_E_TOO_BIG);
  ASSERT_EQ(Kel_EnergyShared_Events_AddDataString(1, std::string(43, 'a').c_str(), &text), KEL_OK);
  EXPECT_EQ(text.Data[0], 48);
  EXPECT_EQ(Kel_EnergyShared_Events_AddDataString(1, std::string(300, 'a').c_str(), &text), KEL_E_TOO_BIG);
}

TEST(EventData, CorruptAreasAreReadWithinTheirBounds) {
  // Each case is a hand-made Data area; readers must answer without passing the 48 bytes.
  struct Case {
    std::vector<uint8_t> area;
    uint32_t countResult;
  } cases[] = {
      {{255, 3, 1, 1, 9}, KEL_E_NOT_READY},    // header beyond the area: the walk stops at its zero tail
      {{5, 3, 1, 1, 9, 200}, KEL_OK},          // a byte after the header's end is ignored
      {{5, 1, 1, 1, 9}, KEL_E_NOT_READY},      // item length below 2
      {{5, 9, 1, 1, 9}, KEL_E_NOT_READY},      // item reaches past the used bytes
      {{48, 3, 1, 1, 9, 254}, KEL_E_NOT_READY},// item length points past the 48-byte area
      {{5, 4, 1, 6, 9}, KEL_E_NOT_READY},      // truncated item
  };
  for (const Case& c : cases) {
    Kel_EnergyShared_Event e{};
    // Bytes past the copied area stay zero, which the first case's walk stops on.
    std::memcpy(e.Data, c.area.data(), c.area.size());
    uint8_t count = 0;
    EXPECT_EQ(Kel_EnergyShared_Events_GetDataCount(&e, &count), c.countResult);
    double v = 0;
    // Index 1 either does not exist or lies behind a broken item, so either code is accepted.
    const uint32_t rc = Kel_EnergyShared_Events_GetDataValue(&e, 1, &v);
    EXPECT_TRUE(rc == KEL_E_NOT_READY || rc == KEL_E_TOO_BIG) << std::hex << rc;
  }

  // A numeric item whose length does not match its type is refused.
  Kel_EnergyShared_Event e{};
  const uint8_t area[] = {7, 5, 1, 1, 9, 9, 9};  // type 1 (one byte) claiming three value bytes
  std::memcpy(e.Data, area, sizeof area);
  double v = 0;
  EXPECT_EQ(Kel_EnergyShared_Events_GetDataValue(&e, 0, &v), KEL_E_NOT_READY);

  // A string item whose inner length disagrees with the item length is refused.
  Kel_EnergyShared_Event s{};
  // The item length of 6 covers id, type, inner length and three characters, but the inner length
  // claims 40.
  const uint8_t strArea[] = {8, 6, 1, 12, 40, 'a', 'b', 'c'};
  std::memcpy(s.Data, strArea, sizeof strArea);
  char text[64];
  EXPECT_EQ(Kel_EnergyShared_Events_GetDataString(&s, 0, text, sizeof text), KEL_E_NOT_READY);

  // A writer refuses to append behind a header that claims more than the area.
  Kel_EnergyShared_Event w{};
  // The header claims 60 used bytes in a 48-byte area.
  w.Data[0] = 60;
  EXPECT_EQ(Kel_EnergyShared_Events_AddDataValue(1, 1, &w, 1), KEL_E_TOO_BIG);
}

}  // namespace
