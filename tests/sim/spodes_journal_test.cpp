// The SPODES meter's event journals: coded events of the history in time order, typed rows of the
// time-correction journal, events the meter writes when it is operated, journals it lacks.
#include "spodes_test_support.h"

namespace kel::sim::test {
namespace {

using dlms::obis;
using dlms::Value;
namespace ev = dlms::spodes_event;

const dlms::Obis kClock = obis(0, 0, 1, 0, 0, 255);
const int64_t kStart = dlms::civilToSeconds(2026, 1, 15, 12, 0, 0);

dlms::Obis journalName(int type) {
  const uint8_t e = static_cast<uint8_t>(type <= 9 ? type - 1 : type == 11 ? 9 : 13);
  return obis(0, 0, 99, 98, e, 255);
}

using SpodesJournals = SpodesFixture;

TEST_F(SpodesJournals, HistoryHoldsCodedEventsInTimeOrder) {
  ASSERT_EQ(associate(32), 0);
  for (int type : {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12}) {
    const dlms::Obis ln = journalName(type);
    Result columns = get(7, ln, 3);
    ASSERT_EQ(columns.value.items.size(), 2u) << type;
    EXPECT_EQ(columns.value.items[0].items[1].bytes, Bytes(kClock.begin(), kClock.end()));
    Result rows = get(7, ln, 2);
    ASSERT_EQ(rows.code, 0) << type;
    ASSERT_FALSE(rows.value.items.empty()) << type;
    EXPECT_EQ(get(7, ln, 7).value.u, rows.value.items.size()) << type;
    EXPECT_EQ(get(7, ln, 8).value, Value::doubleLongUnsigned(500));
    int64_t previous = 0;
    for (const Value& row : rows.value.items) {
      ASSERT_EQ(row.items.size(), 2u);
      const int64_t at = secondsOf(row.items[0]);
      EXPECT_GE(at, previous) << type;
      EXPECT_LE(at, kStart) << type;
      previous = at;
      const Value& data = row.items[1];
      if (type == 12) {
        ASSERT_EQ(data.bytes.size(), 12u);
        EXPECT_LE(std::abs(secondsOf(data) - at), 4) << "a weekly correction of a few seconds";
      } else {
        EXPECT_EQ(data.tag, type == 11 ? dlms::kLongUnsigned : dlms::kUnsigned) << type;
        EXPECT_GE(data.u, 1u);
      }
    }
    // The journal's event code object holds its last event.
    dlms::Obis code;
    std::copy(columns.value.items[1].items[1].bytes.begin(), columns.value.items[1].items[1].bytes.end(), code.begin());
    EXPECT_EQ(get(1, code, 2).value, rows.value.items.back().items[1]) << type;
  }
  // Voltage events come in pairs: lost, then restored, of the same phase.
  Result voltage = get(7, journalName(1), 2, rangeAccess(kStart - 30 * 86400, kStart));
  for (size_t i = 0; i + 1 < voltage.value.items.size(); ++i) {
    const uint64_t code = voltage.value.items[i].items[1].u;
    if (code % 2 == 1) {
      EXPECT_EQ(voltage.value.items[i + 1].items[1].u, code + 1);
    }
  }
}

TEST_F(SpodesJournals, OperationsAreJournalled) {
  ASSERT_EQ(associate(48), 0);
  auto newest = [&](int type) {
    const uint32_t entries = static_cast<uint32_t>(get(7, journalName(type), 7).value.u);
    Result r = get(7, journalName(type), 2, entryAccess(entries, 0));
    EXPECT_EQ(r.value.items.size(), 1u);
    return r.value.items.empty() ? Value::structure({Value{}, Value{}}) : r.value.items.back();
  };
  // Setting the clock: journal 12 keeps both times, journal 4 the kind of correction.
  const int64_t target = kStart + 3 * 3600;
  ASSERT_EQ(set(8, kClock, 2, dateTimeValue(target)), 0);
  Value correction = newest(12);
  EXPECT_EQ(secondsOf(correction.items[0]), target);
  EXPECT_EQ(secondsOf(correction.items[1]), kStart);
  EXPECT_EQ(newest(4).items[1], Value::unsigned8(ev::kTimeSet));
  EXPECT_EQ(secondsOf(get(1, obis(0, 0, 96, 2, 12, 255), 2).value), kStart);
  ASSERT_EQ(action(8, kClock, 6, Value::long16(-20)).code, 0);
  EXPECT_EQ(newest(4).items[1], Value::unsigned8(ev::kTimeShifted));
  EXPECT_EQ(secondsOf(newest(12).items[1]), target);
  // A profile reset and a new billing day are corrections too.
  ASSERT_EQ(action(7, obis(1, 0, 99, 2, 0, 255), 1, Value::integer(0)).code, 0);
  EXPECT_EQ(newest(4).items[1], Value::unsigned8(ev::kProfileReset));
  // Events a test adds show in range reads like the meter's own.
  ASSERT_TRUE(meter().addEvent(5, local(), ev::kCoverOpened));
  Result tamper = get(7, journalName(5), 2, rangeAccess(target - 60, -1));
  ASSERT_EQ(tamper.value.items.size(), 1u);
  EXPECT_EQ(tamper.value.items[0].items[1], Value::unsigned8(ev::kCoverOpened));
  EXPECT_EQ(get(1, obis(0, 0, 96, 11, 4, 255), 2).value, Value::unsigned8(ev::kCoverOpened));
}

TEST_F(SpodesJournals, MissingRefusedAndFullJournals) {
  dlms::SpodesOptions options;
  options.missingJournals = (1u << 3) | (1u << 11);
  options.journalRows = 10;
  options.historyDays = 60;
  build(options);
  ASSERT_EQ(associate(16), 0);
  EXPECT_EQ(get(7, journalName(3), 3).code, dlms::kObjectUndefined);
  EXPECT_EQ(get(7, journalName(11), 2).code, dlms::kObjectUndefined);
  EXPECT_FALSE(meter().addEvent(3, local(), ev::kPowerOff));
  // A journal whose capture objects the meter refuses.
  server->state().find(journalName(5))->attribute(3).refuseGet = dlms::kReadWriteDenied;
  EXPECT_EQ(get(7, journalName(5), 3).code, dlms::kReadWriteDenied);
  // A full journal keeps its newest rows.
  Result sessions = get(7, journalName(6), 2);
  ASSERT_EQ(sessions.value.items.size(), 10u);
  ASSERT_TRUE(meter().addEvent(6, local(), ev::kSessionOpened));
  Result after = get(7, journalName(6), 2);
  ASSERT_EQ(after.value.items.size(), 10u);
  EXPECT_EQ(after.value.items[0], sessions.value.items[1]);
  EXPECT_EQ(secondsOf(after.value.items[9].items[0]), kStart);
}

}  // namespace
}  // namespace kel::sim::test
