// Profiles against the simulated meter: by range and by entry, exactly the meter's rows in range and in
// time order with every register column scaled by the meter's own scalers, "more" only when more rows
// exist, open bounds, a capacity below the rows, undecodable times; each profile's own scaler table; capture
// periods, entry counters and resets; refusals.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "sim_fixture.h"

namespace kel::test::spodes {
namespace {

using simdlms::obis;

// One row per profile ties the simulator's profile selector and logical name to the client's range
// reader and entry reader, so one test body can run the same checks over every profile. Tests
// index kProfiles by position (0 load, 2 load 2, 3 day, 4 month), and the counts and resets arrays
// in PeriodsCountersAndResets follow the same order.
struct ProfileCase {
  const char* name;
  simdlms::SpodesProfile which;
  simdlms::Obis ln;
  // Arguments are the client, the date range, the output buffer and its capacity, then the count
  // and "more" outputs; the result is a status code compared with KEL_OK.
  uint32_t (*range)(Kel_Spodes_Client*, const Kel_EnergyShared_DateRange*, Kel_EnergyShared_ProfileRecord*, uint32_t,
                    uint32_t*, uint32_t*);
  // The two indices are 1-based entry numbers: EntryReads shows 1..2 giving the two oldest rows, a
  // last index of 0 meaning up to the newest, and 0, 0 meaning every row.
  uint32_t (*entries)(Kel_Spodes_Client*, uint16_t, uint16_t, Kel_EnergyShared_ProfileRecord*, uint32_t, uint32_t*,
                      uint32_t*);
};

// Each logical name here is the object the simulator serves for the profile named in the same row.
const ProfileCase kProfiles[] = {
    {"load", simdlms::SpodesProfile::kLoad, obis(1, 0, 99, 1, 0, 255), Kel_Spodes_Client_ReadEnergyLoad,
     Kel_Spodes_Client_ReadEnergyLoadEntries},
    {"load 1", simdlms::SpodesProfile::kLoad1, obis(1, 0, 99, 2, 0, 255), Kel_Spodes_Client_ReadEnergyLoad1,
     Kel_Spodes_Client_ReadEnergyLoad1Entries},
    {"load 2", simdlms::SpodesProfile::kLoad2, obis(1, 0, 99, 3, 0, 255), Kel_Spodes_Client_ReadEnergyLoad2,
     Kel_Spodes_Client_ReadEnergyLoad2Entries},
    {"day", simdlms::SpodesProfile::kDay, obis(1, 0, 98, 2, 0, 255), Kel_Spodes_Client_ReadEnergyDay,
     Kel_Spodes_Client_ReadEnergyDayEntries},
    {"month", simdlms::SpodesProfile::kMonth, obis(1, 0, 98, 1, 0, 255), Kel_Spodes_Client_ReadEnergyMonth,
     Kel_Spodes_Client_ReadEnergyMonthEntries},
};

// One row as the meter holds it: time and the register columns scaled by the registers' scalers.
struct Row {
  // Seconds from civilToSeconds of the row's first column; expectSame compares it with
  // records[i].DateTime.Seconds.
  int64_t time;
  // Only the columns whose capture object has class id 3, each already multiplied by 10 to the
  // power of its scaler, in column order.
  std::vector<double> values;
};

class Profiles : public SpodesSim {
 protected:
  // Every test starts from a freshly started simulator with 100 days of history, so profile
  // contents are rebuilt per test and changes made by one test do not leak into the next.
  void SetUp() override {
    simdlms::SpodesOptions o = shortHistory();
    o.historyDays = 100;  // three monthly rows
    start(o);
    meter().fixLoad(nowMs(), 1800, 200);
    Kel_DateTime t{};
    ASSERT_EQ(Kel_Spodes_Client_ReadTime(&client, &t), KEL_OK);  // the meter's clock starts with the first request
  }

  // Builds the expected rows straight from the simulator rather than over the link. It first works
  // out one factor per capture column, then walks every entry in use, oldest first, decoding the
  // time from column 0 and scaling the remaining register columns. For example, a scaler of -2
  // gives a factor of 0.01, so a stored 12345 becomes 123.45.
  std::vector<Row> meterRows(const ProfileCase& p) {
    simdlms::ProfileGeneric* profile = meter().profile(p.which);
    std::vector<double> scale;
    for (const auto& c : profile->captureObjects()) {
      // Columns that are not class 3 get NAN rather than being skipped, so scale[c] stays aligned
      // with column c of each row; column 0, which holds the time, lands here too.
      if (c.classId != 3) {
        scale.push_back(NAN);
        continue;
      }
      // Attribute 3 of the register is a structure whose first item is the scaler exponent; at(0)
      // throws rather than reading past an empty structure.
      const simdlms::Value su = state(c.logicalName, 3);
      scale.push_back(std::pow(10.0, static_cast<double>(su.items.at(0).i)));
    }
    std::vector<Row> rows;
    for (size_t i = 0; i < profile->entriesInUse(); ++i) {
      const simdlms::Value v = profile->rowValue(i);
      Row row{};
      row.time = simdlms::civilToSeconds(0, 1, 1, 0, 0, 0);
      const simdlms::DateTimeFields f = simdlms::getDateTime(v.items.at(0).bytes.data());
      row.time = simdlms::civilToSeconds(f.year, f.month, f.day, f.hour, f.minute, f.second);
      // Starts at 1 because column 0 is the time; NAN factors drop non-register columns, which is
      // why the client's ValuesCount must equal the number of register columns only.
      for (size_t c = 1; c < v.items.size(); ++c) {
        if (!std::isnan(scale[c])) row.values.push_back(number(v.items[c]) * scale[c]);
      }
      rows.push_back(row);
    }
    return rows;
  }

  // Checks count records against expected rows starting at index first. The ASSERT comes first so
  // the loop never indexes past the expected rows. The tolerance is relative for large values and
  // nearly absolute near zero: for 1000 it is 1.001e-6, for 0 it is 1e-9.
  static void expectSame(const std::vector<Row>& expected, size_t first, const Kel_EnergyShared_ProfileRecord* records,
                         uint32_t count, const char* what) {
    ASSERT_LE(first + count, expected.size()) << what;
    for (uint32_t i = 0; i < count; ++i) {
      const Row& e = expected[first + i];
      EXPECT_EQ(records[i].DateTime.Seconds, e.time) << what << " row " << i;
      ASSERT_EQ(records[i].ValuesCount, e.values.size()) << what << " row " << i;
      for (size_t k = 0; k < e.values.size(); ++k) {
        EXPECT_NEAR(records[i].Values[k].Value, e.values[k], 1e-9 * (1 + std::fabs(e.values[k]))) << what << " row " << i;
      }
    }
  }

  // 400 records is the capacity most tests pass; tests that need more build their own buffer.
  std::vector<Kel_EnergyShared_ProfileRecord> records = std::vector<Kel_EnergyShared_ProfileRecord>(400);
};

TEST_F(Profiles, RangeReadsGiveExactlyTheRowsInRangeOfEveryProfile) {
  for (const ProfileCase& p : kProfiles) {
    const std::vector<Row> rows = meterRows(p);
    // Three rows are needed so the range below has a distinct start and end.
    ASSERT_GE(rows.size(), 3u) << p.name;
    // From the third-newest row's time to the newest: three rows, bounds included.
    const size_t first = rows.size() - 3;
    Kel_EnergyShared_DateRange range{local(rows[first].time), local(rows.back().time)};
    // more starts at 9 so the check below fails unless the call writes 0 itself.
    uint32_t count = 0, more = 9;
    ASSERT_EQ(p.range(&client, &range, records.data(), 400, &count, &more), KEL_OK) << p.name;
    EXPECT_EQ(count, 3u) << p.name;
    EXPECT_EQ(more, 0u) << p.name;
    expectSame(rows, first, records.data(), count, p.name);
  }
}

TEST_F(Profiles, OpenBoundsAndTheWholeBuffer) {
  // Day profile, by its position in kProfiles.
  const ProfileCase& day = kProfiles[3];
  const std::vector<Row> rows = meterRows(day);
  uint32_t count = 0, more = 0;
  // A zeroed DateTime leaves the start open; ending at rows[4] takes rows 0 to 4, which is five.
  Kel_EnergyShared_DateRange upTo{Kel_DateTime{}, local(rows[4].time)};
  ASSERT_EQ(day.range(&client, &upTo, records.data(), 400, &count, &more), KEL_OK);
  EXPECT_EQ(count, 5u) << "from the oldest";
  expectSame(rows, 0, records.data(), count, "open start");
  // Starting at the second-newest row with an open end takes the last two rows.
  Kel_EnergyShared_DateRange from{local(rows[rows.size() - 2].time), Kel_DateTime{}};
  ASSERT_EQ(day.range(&client, &from, records.data(), 400, &count, &more), KEL_OK);
  EXPECT_EQ(count, 2u) << "to the newest";
  expectSame(rows, rows.size() - 2, records.data(), count, "open end");
  // Both bounds zeroed: the whole buffer.
  Kel_EnergyShared_DateRange all{};
  // Counting logged requests that start with 0xC0 before and after shows the whole-buffer read
  // went to the meter at least once more.
  const size_t gets = requests(0xC0);
  ASSERT_EQ(day.range(&client, &all, records.data(), 400, &count, &more), KEL_OK);
  EXPECT_EQ(count, rows.size());
  EXPECT_EQ(more, 0u);
  expectSame(rows, 0, records.data(), count, "whole");
  EXPECT_GE(requests(0xC0), gets + 1);
  // A range with no rows in it.
  Kel_EnergyShared_DateRange future{local(rows.back().time + 86400 * 10), local(rows.back().time + 86400 * 20)};
  ASSERT_EQ(day.range(&client, &future, records.data(), 400, &count, &more), KEL_OK);
  EXPECT_EQ(count, 0u);
}

TEST_F(Profiles, CapacityBelowTheRowsSetsMore) {
  const ProfileCase& load = kProfiles[0];
  const std::vector<Row> rows = meterRows(load);
  // Twelve newest rows, so a capacity of 10 falls two short.
  const size_t first = rows.size() - 12;
  Kel_EnergyShared_DateRange range{local(rows[first].time), local(rows.back().time)};
  uint32_t count = 0, more = 0;
  // With room for 10 of 12, the client returns the ten oldest rows in range and sets more to 1.
  ASSERT_EQ(load.range(&client, &range, records.data(), 10, &count, &more), KEL_OK);
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(more, 1u);
  expectSame(rows, first, records.data(), count, "first ten of twelve");
  ASSERT_EQ(load.range(&client, &range, records.data(), 12, &count, &more), KEL_OK);
  EXPECT_EQ(count, 12u);
  EXPECT_EQ(more, 0u) << "exactly the rows: nothing more";
  // A capacity of 0 is rejected as an invalid argument rather than returning an empty success.
  EXPECT_EQ(load.range(&client, &range, records.data(), 0, &count, &more), KEL_E_INVALID_ARG);
}

TEST_F(Profiles, AnswerLargerThanTheApduBufferKeepsItsWholeRowsAndSaysMore) {
  const std::vector<Row> rows = meterRows(kProfiles[0]);  // 4800 half-hours: far more than 64 KiB
  // Capacity equals every row, so when "more" is set it can only come from the size of the answer,
  // not from the buffer.
  std::vector<Kel_EnergyShared_ProfileRecord> many(rows.size());
  uint32_t count = 0, more = 0;
  ASSERT_EQ(Kel_Spodes_Client_ReadEnergyLoadEntries(&client, 0, 0, many.data(), static_cast<uint32_t>(many.size()),
                                                    &count, &more),
            KEL_OK);
  // more is 1 while count lies between 100 and all rows: the reply was cut, and what came back is
  // the oldest rows, each whole and matching the meter.
  EXPECT_EQ(more, 1u);
  EXPECT_GT(count, 100u);
  EXPECT_LT(count, rows.size());
  expectSame(rows, 0, many.data(), count, "the oldest rows, whole");
}

TEST_F(Profiles, EntryReads) {
  const ProfileCase& month = kProfiles[4];
  const std::vector<Row> rows = meterRows(month);
  uint32_t count = 0, more = 0;
  // Entries 1..2 are the two oldest month rows, index 0 in the expected rows.
  ASSERT_EQ(month.entries(&client, 1, 2, records.data(), 400, &count, &more), KEL_OK);
  EXPECT_EQ(count, 2u);
  expectSame(rows, 0, records.data(), count, "entries 1..2");
  // Entry 2 with an open last index gives every row but the oldest, so expected rows start at
  // index 1.
  ASSERT_EQ(month.entries(&client, 2, 0, records.data(), 400, &count, &more), KEL_OK);
  EXPECT_EQ(count, rows.size() - 1) << "2 to the newest";
  expectSame(rows, 1, records.data(), count, "entries 2..");
  ASSERT_EQ(month.entries(&client, 0, 0, records.data(), 400, &count, &more), KEL_OK);
  EXPECT_EQ(count, rows.size());
  const ProfileCase& load = kProfiles[0];
  const std::vector<Row> loadRows = meterRows(load);
  // The number of load rows is the 1-based index of the newest one; last - 47 through last
  // inclusive is 48 entries, which is one day of half-hour rows.
  const uint16_t last = static_cast<uint16_t>(loadRows.size());
  ASSERT_EQ(load.entries(&client, static_cast<uint16_t>(last - 47), last, records.data(), 400, &count, &more), KEL_OK);
  EXPECT_EQ(count, 48u) << "the last day";
  expectSame(loadRows, loadRows.size() - 48, records.data(), count, "last 48 entries");
}

TEST_F(Profiles, RowWithAnUndecodableTimeKeepsItsValues) {
  simdlms::ProfileGeneric* day = meter().profile(simdlms::SpodesProfile::kDay);
  // Takes the second-newest day row, replaces its time column with the bytes below, re-encodes it
  // and writes it back at the same position.
  simdlms::Value row = day->rowValue(day->entriesInUse() - 2);
  row.items[0] = simdlms::Value::octetString({0x07, 0xEA, 0x0D, 0x20, 0xFF, 0x19, 0x61, 0, 0, 0x80, 0, 0});
  const std::vector<uint8_t> bytes = simdlms::encode(row);
  ASSERT_TRUE(day->setRow(day->entriesInUse() - 2, bytes.data(), bytes.size()));
  uint32_t count = 0, more = 0;
  ASSERT_EQ(Kel_Spodes_Client_ReadEnergyDayEntries(&client, 1, 0, records.data(), 400, &count, &more), KEL_OK);
  // The row with the bad time is neither dropped nor does it end the read: the count still equals
  // the meter's entries in use.
  ASSERT_EQ(count, day->entriesInUse());
  EXPECT_EQ(Kel_Utils_IsEmptyDate(&records[count - 2].DateTime), 1u) << "month 13, day 32: no date";
  EXPECT_EQ(records[count - 2].ValuesCount, 20u) << "the values stay";
  // The newest row, which was left alone, keeps its date.
  EXPECT_EQ(Kel_Utils_IsEmptyDate(&records[count - 1].DateTime), 0u);
}

TEST_F(Profiles, EachProfileScaledByItsOwnScalerTable) {
  // Load 2 has other columns (averages of voltages and currents) than load: read after load, its values are
  // scaled by its own scalers.
  uint32_t count = 0, more = 0;
  // Reading one load entry first fills the client's load scale table, so the load 2 read below
  // would show wrong values if it reused that table.
  ASSERT_EQ(Kel_Spodes_Client_ReadEnergyLoadEntries(&client, 1, 1, records.data(), 400, &count, &more), KEL_OK);
  const std::vector<Row> rows = meterRows(kProfiles[2]);
  ASSERT_EQ(Kel_Spodes_Client_ReadEnergyLoad2Entries(&client, 1, 3, records.data(), 400, &count, &more), KEL_OK);
  expectSame(rows, 0, records.data(), count, "load 2 after load");
  EXPECT_EQ(records[0].Values[0].ValueType, 167u) << "phase 1 voltage average";
  // The client holds separate scale tables for load and load 2; their second entries differ
  // because the columns are different registers.
  EXPECT_NE(client.LoadScales[1].Scaler, client.Load2Scales[1].Scaler);
}

TEST_F(Profiles, PeriodsCountersAndResets) {
  uint32_t period = 0;
  ASSERT_EQ(Kel_Spodes_Client_ReadEnergyLoadPeriod(&client, &period), KEL_OK);
  EXPECT_EQ(period, 1800u);
  ASSERT_EQ(Kel_Spodes_Client_ReadEnergyLoad1Period(&client, &period), KEL_OK);
  EXPECT_EQ(period, 3600u);
  ASSERT_EQ(Kel_Spodes_Client_ReadEnergyDayPeriod(&client, &period), KEL_OK);
  EXPECT_EQ(period, meter().capturePeriod(simdlms::SpodesProfile::kDay));
  ASSERT_EQ(Kel_Spodes_Client_WriteEnergyLoadPeriod(&client, 900), KEL_OK);
  ASSERT_EQ(Kel_Spodes_Client_ReadEnergyLoadPeriod(&client, &period), KEL_OK);
  EXPECT_EQ(period, 900u);
  ASSERT_EQ(Kel_Spodes_Client_WriteEnergyLoad2Period(&client, 600), KEL_OK);
  EXPECT_EQ(meter().capturePeriod(simdlms::SpodesProfile::kLoad2), 600u);
  // Before this refusal the load period stays at 900 from the earlier write.
  EXPECT_EQ(Kel_Spodes_Client_WriteEnergyLoadPeriod(&client, 7), KEL_E_REFUSED) << "not a divisor of a day";

  using Count = uint32_t (*)(Kel_Spodes_Client*, uint32_t*, uint32_t*);
  // Same order as kProfiles, so counts[i] and kProfiles[i] name the same profile.
  const Count counts[] = {Kel_Spodes_Client_ReadEnergyLoadCountEntries, Kel_Spodes_Client_ReadEnergyLoadProfile1CountEntries,
                          Kel_Spodes_Client_ReadEnergyLoadProfile2CountEntries, Kel_Spodes_Client_ReadEnergyDayCountEntries,
                          Kel_Spodes_Client_ReadEnergyMonthCountEntries};
  for (size_t i = 0; i < 5; ++i) {
    uint32_t entries = 0, inUse = 0;
    ASSERT_EQ(counts[i](&client, &entries, &inUse), KEL_OK) << kProfiles[i].name;
    // Both outputs are compared with the simulator's own counters for that profile.
    EXPECT_EQ(inUse, meter().profile(kProfiles[i].which)->entriesInUse()) << kProfiles[i].name;
    EXPECT_EQ(entries, meter().profile(kProfiles[i].which)->profileEntries()) << kProfiles[i].name;
  }
  using Reset = uint32_t (*)(Kel_Spodes_Client*);
  const Reset resets[] = {Kel_Spodes_Client_InitializeLoadProfile, Kel_Spodes_Client_InitializeLoad1Profile,
                          Kel_Spodes_Client_InitializeLoad2Profile, Kel_Spodes_Client_InitializeDayProfile,
                          Kel_Spodes_Client_InitializeMonthProfile};
  // Each reset runs on the meter; the simulator's profile is empty right after.
  for (size_t i = 0; i < 5; ++i) {
    ASSERT_EQ(resets[i](&client), KEL_OK) << kProfiles[i].name;
    EXPECT_EQ(meter().profile(kProfiles[i].which)->entriesInUse(), 0u) << kProfiles[i].name;
  }
  // count starts at 9 so reading the now empty day profile must write 0 itself.
  uint32_t count = 9, more = 9;
  Kel_EnergyShared_DateRange all{};
  ASSERT_EQ(Kel_Spodes_Client_ReadEnergyDay(&client, &all, records.data(), 400, &count, &more), KEL_OK);
  EXPECT_EQ(count, 0u) << "an empty buffer";
  // Refusing method 1 of the month profile makes the reset return KEL_E_REFUSED.
  meter().profile(simdlms::SpodesProfile::kMonth)->method(1).refuse = simdlms::kReadWriteDenied;
  EXPECT_EQ(Kel_Spodes_Client_InitializeMonthProfile(&client), KEL_E_REFUSED);
}

TEST_F(Profiles, LoadProfileDescription) {
  // Sort values start at 9 so every output has to be written by the call.
  char name[32], sortName[32];
  uint32_t period = 0, inUse = 0, entries = 0;
  uint8_t sortMethod = 0;
  uint16_t sortClass = 9, sortIndex = 9;
  int8_t sortAttribute = 9;
  ASSERT_EQ(Kel_Spodes_Client_ReadProfileEnergyLoad(&client, name, sizeof name, &period, &sortMethod, &inUse, &entries,
                                                    &sortClass, &sortIndex, &sortAttribute, sortName, sizeof sortName),
            KEL_OK);
  // The profile's name comes back as its logical name in dotted decimal.
  EXPECT_STREQ(name, "1.0.99.1.0.255");
  EXPECT_EQ(period, 1800u);
  EXPECT_EQ(sortMethod, 1);
  EXPECT_EQ(inUse, meter().profile(simdlms::SpodesProfile::kLoad)->entriesInUse());
  EXPECT_EQ(entries, meter().profile(simdlms::SpodesProfile::kLoad)->profileEntries());
  const auto& sortObject = meter().profile(simdlms::SpodesProfile::kLoad)->sortObject;
  EXPECT_EQ(sortClass, sortObject.classId);
  EXPECT_EQ(sortAttribute, sortObject.attribute);
  char expected[32];
  // The expected sort name is formatted the same dotted way from the simulator's sort object.
  std::snprintf(expected, sizeof expected, "%d.%d.%d.%d.%d.%d", sortObject.logicalName[0], sortObject.logicalName[1],
                sortObject.logicalName[2], sortObject.logicalName[3], sortObject.logicalName[4], sortObject.logicalName[5]);
  EXPECT_STREQ(sortName, expected);

  Kel_Spodes_SelAccessParams params{};
  uint32_t kind = 0, extra = 0;
  Kel_DateTime a{}, b{};
  // On zeroed params Get is refused; after Set it returns what was stored. The sum 1 + 7 + 1000 +
  // 2000 = 3008 checks all four outputs in one comparison.
  EXPECT_EQ(Kel_Spodes_Client_GetSelAccessParams(&params, &kind, &a, &b, &extra), KEL_E_REFUSED);
  const Kel_DateTime from = local(1000), to = local(2000);
  ASSERT_EQ(Kel_Spodes_Client_SetSelAccessParams(&params, 1, &from, &to, 7), KEL_OK);
  ASSERT_EQ(Kel_Spodes_Client_GetSelAccessParams(&params, &kind, &a, &b, &extra), KEL_OK);
  EXPECT_EQ(kind + extra + a.Seconds + b.Seconds, 1u + 7u + 3000);
}

TEST_F(Profiles, RefusedReadAndMismatchedColumnsEndCleanly) {
  // Refusing attribute 2 of the load profile makes the buffer read fail.
  meter().profile(simdlms::SpodesProfile::kLoad)->attribute(2).refuseGet = simdlms::kReadWriteDenied;
  uint32_t count = 0, more = 0;
  Kel_EnergyShared_DateRange all{};
  EXPECT_EQ(Kel_Spodes_Client_ReadEnergyLoad(&client, &all, records.data(), 400, &count, &more), KEL_E_REFUSED);
  // After the refused read the client's lock is released.
  EXPECT_EQ(client.LockHeld, 0u);
  // A row with a column missing: the buffer no longer matches the capture objects.
  simdlms::ProfileGeneric* month = meter().profile(simdlms::SpodesProfile::kMonth);
  simdlms::Value row = month->rowValue(0);
  row.items.pop_back();
  std::vector<uint8_t> bytes = simdlms::encode(row);
  // Every month row loses its last column and is written back, so each row is one column short of
  // the capture objects.
  for (size_t i = 0; i < month->entriesInUse(); ++i) {
    simdlms::Value r = month->rowValue(i);
    r.items.pop_back();
    bytes = simdlms::encode(r);
    ASSERT_TRUE(month->setRow(i, bytes.data(), bytes.size()));
  }
  // A buffer that does not match the capture objects ends the read with KEL_E_NOT_READY.
  EXPECT_EQ(Kel_Spodes_Client_ReadEnergyMonth(&client, &all, records.data(), 400, &count, &more), KEL_E_NOT_READY);
  Kel_DateTime t{};
  EXPECT_EQ(Kel_Spodes_Client_ReadTime(&client, &t), KEL_OK) << "the session goes on";
}

}  // namespace
}  // namespace kel::test::spodes
