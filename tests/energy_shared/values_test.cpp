// Shared value records: identity words, value-type names, display list bounds, date ranges and ordering.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kelmora/energy_values.h"

namespace {

// Builds a zeroed record that carries only a type and a tariff, so every other field is zero when
// the tests compare or sort it.
Kel_EnergyShared_Value value(uint32_t type, uint8_t tariff) {
  Kel_EnergyShared_Value v{};
  v.ValueType = type;
  v.TariffRate = tariff;
  return v;
}

// Seconds come first, then microseconds; the all-zero Kel_DateTime{} is what these tests use as an
// undated record or an open range bound.
Kel_DateTime at(int64_t seconds, int64_t micros = 0) { return Kel_DateTime{seconds, micros}; }

// ---- identity word ----

TEST(ValueIdentity, EncodePlacesTypeTariffAndFlag) {
  // Each case expects the type in bits 0-15, the tariff in bits 16-23 and bit 24 for the flag:
  // type 167 (0xA7), tariff 0xAB and flag 1 give 0x01AB00A7.
  struct Case {
    uint32_t type;
    uint8_t tariff;
    uint32_t flag;
    uint32_t expected;
  } cases[] = {
      {3, 2, 1, 0x01020003u},
      {3, 2, 0, 0x00020003u},
      {3, 2, 2, 0x00020003u},       // only a flag of exactly 1 sets bit 24
      {167, 0xAB, 1, 0x01AB00A7u},  // the whole tariff byte goes into bits 16-23
      {0x12345, 0, 0, 0x00002345u}, // type bits above 15 do not leak into the tariff
  };
  for (const Case& c : cases) {
    Kel_EnergyShared_Value v = value(c.type, c.tariff);
    // Starting from all ones shows that encode writes the whole word rather than OR-ing bits into
    // it.
    uint32_t code = 0xFFFFFFFFu;
    ASSERT_EQ(Kel_EnergyShared_ValueParamsEncode(&v, c.flag, &code), KEL_OK);
    EXPECT_EQ(code, c.expected) << "type " << c.type << " tariff " << int(c.tariff) << " flag " << c.flag;
  }
}

TEST(ValueIdentity, DecodeKeepsTariffBits16To19AndClearsTheRecord) {
  Kel_EnergyShared_Value v{};
  v.Value = 42.5;
  v.Quality = -7;
  uint32_t flag = 9;
  // 0x01F20003 decodes as type 3 from the low 16 bits, tariff 2 from bits 16-19 (the F in bits
  // 20-23 is dropped) and flag 1 from bit 24; Value and Quality are reset to zero.
  ASSERT_EQ(Kel_EnergyShared_ValueParamsDecode(0x01F20003u, &v, &flag), KEL_OK);
  EXPECT_EQ(v.ValueType, 3u);
  EXPECT_EQ(v.TariffRate, 2u);
  EXPECT_EQ(flag, 1u);
  EXPECT_EQ(v.Value, 0.0);
  EXPECT_EQ(v.Quality, 0);

  // 0xFE0F00A7 gives type 0xA7 = 167 and tariff 0xF = 15; the low bit of 0xFE is clear, so the
  // flag is 0 even though bits 25-31 are set.
  ASSERT_EQ(Kel_EnergyShared_ValueParamsDecode(0xFE0F00A7u, &v, &flag), KEL_OK);
  EXPECT_EQ(v.ValueType, 167u);
  EXPECT_EQ(v.TariffRate, 15u);
  EXPECT_EQ(flag, 0u);  // bits 25-31 are not the flag
}

// Only tariffs 0-15 round-trip, because encode stores eight tariff bits but decode keeps four:
// tariff 0xAB would come back as 0xB.
TEST(ValueIdentity, RoundTripForTariffsUpTo15) {
  // 0xFFFF is the largest type that the 16 low bits can hold.
  for (uint32_t type : {1u, 78u, 222u, 0xFFFFu}) {
    for (uint8_t tariff = 0; tariff <= 15; ++tariff) {
      Kel_EnergyShared_Value in = value(type, tariff), out{};
      uint32_t code = 0, flag = 0;
      ASSERT_EQ(Kel_EnergyShared_ValueParamsEncode(&in, 1, &code), KEL_OK);
      ASSERT_EQ(Kel_EnergyShared_ValueParamsDecode(code, &out, &flag), KEL_OK);
      EXPECT_EQ(out.ValueType, type);
      EXPECT_EQ(out.TariffRate, tariff);
      EXPECT_EQ(flag, 1u);
    }
  }
}

TEST(ValueIdentity, NullPointersAreRefused) {
  Kel_EnergyShared_Value v{};
  uint32_t word = 0;
  EXPECT_EQ(Kel_EnergyShared_ValueParamsEncode(nullptr, 0, &word), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_EnergyShared_ValueParamsEncode(&v, 0, nullptr), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_EnergyShared_ValueParamsDecode(1, nullptr, &word), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_EnergyShared_ValueParamsDecode(1, &v, nullptr), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_EnergyShared_IsTarificatedParams(1, nullptr), KEL_E_INVALID_ARG);
}

// 0 and 79 sit just outside 1..78. The low 16 bits of 0x10001 are 1, which is tarificated, so a
// result of 0 shows that the whole word is tested.
TEST(ValueIdentity, TarificatedTypesAre1To78) {
  struct Case {
    uint32_t type;
    uint32_t expected;
  } cases[] = {{0, 0}, {1, 1}, {49, 1}, {78, 1}, {79, 0}, {222, 0}, {0x10001, 0}};
  for (const Case& c : cases) {
    // The preset 7 proves that a 0 result was actually written.
    uint32_t result = 7;
    ASSERT_EQ(Kel_EnergyShared_IsTarificatedParams(c.type, &result), KEL_OK);
    EXPECT_EQ(result, c.expected) << c.type;
  }
}

// ---- names ----

struct NameCase {
  // longForm picks the long label (1) or the short one (0); result is the expected return code,
  // KEL_FAMILY_STATUS when no label exists and "?" is written instead.
  uint32_t type;
  uint8_t tariff;
  uint32_t longForm;
  const char* text;
  uint32_t result;
};

// Fills a 160-byte buffer with 'x' but passes only size as the bound. It checks that the bytes
// from the end of the text up to size are zeroed and that the byte at size still holds 'x'. It
// returns the text up to the first NUL, or size bytes if there is none.
std::string nameOf(uint32_t type, uint8_t tariff, uint32_t longForm, uint32_t size, uint32_t* result) {
  char text[160];
  std::memset(text, 'x', sizeof text);
  Kel_EnergyShared_Value v = value(type, tariff);
  *result = Kel_EnergyShared_ValueParamsToString(&v, text, size, longForm);
  // Everything after the text up to size is zero-filled; nothing past size is touched.
  size_t length = strnlen(text, size);
  for (uint32_t i = static_cast<uint32_t>(length); i < size; ++i) EXPECT_EQ(text[i], '\0') << "byte " << i;
  // The byte at size can be inspected only while it lies inside the buffer; a size of 160 would
  // put it one past the end.
  if (size < sizeof text) {
    EXPECT_EQ(text[size], 'x');
  }
  return std::string(text, length);
}

TEST(ValueNames, LabelsOfBothForms) {
  // Type 79 and type 222 have only a long label, types 201 and 216 only a short one, and 217, 219,
  // 223 and 0 have neither, so those cases expect "?" with KEL_FAMILY_STATUS.
  const NameCase cases[] = {
      {1, 0, 0, "A+", KEL_OK},
      {1, 0, 1, "Энерг. A(Вт*ч)+", KEL_OK},
      {1, 2, 1, "Энерг. A(Вт*ч)+T2", KEL_OK},
      {72, 4, 0, "S3q4T4", KEL_OK},
      {25, 0, 1, "Энерг. R(ВA*ч)+", KEL_OK},  // the Latin A as the meter software writes it
      {10, 0, 1, "Энерг. A2(Вт*ч) Фаза-1", KEL_OK},
      {46, 0, 1, "Энерг. R2(ВАр*ч) Фаза-3", KEL_OK},
      {63, 0, 1, "Энерг. S1(ВА*ч) Фаза-2", KEL_OK},
      {79, 0, 0, "?", KEL_FAMILY_STATUS},
      {79, 0, 1, "Мощн. P(Вт)+", KEL_OK},
      {171, 0, 1, "Cos(Fi)", KEL_OK},
      {201, 0, 0, "Pл", KEL_OK},
      {201, 0, 1, "?", KEL_FAMILY_STATUS},
      {216, 0, 0, "Время:", KEL_OK},
      {217, 0, 1, "?", KEL_FAMILY_STATUS},
      {219, 0, 0, "?", KEL_FAMILY_STATUS},
      {222, 0, 1, "Темпер. АЦП t(C)", KEL_OK},
      {222, 0, 0, "?", KEL_FAMILY_STATUS},
      {223, 0, 1, "?", KEL_FAMILY_STATUS},
      {0, 0, 1, "?", KEL_FAMILY_STATUS},
  };
  for (const NameCase& c : cases) {
    uint32_t result = 0;
    // A bound of 120 leaves room beyond the 100-byte label limit checked below, so a too-long
    // label would show rather than be cut.
    EXPECT_EQ(nameOf(c.type, c.tariff, c.longForm, 120, &result), c.text) << "type " << c.type;
    EXPECT_EQ(result, c.result) << "type " << c.type;
  }
}

TEST(ValueNames, TruncatesWithoutSplittingCharacters) {
  uint32_t result = 0;
  // "Э" and "н" take two bytes each: three bytes of room hold only "Э".
  EXPECT_EQ(nameOf(1, 0, 1, 4, &result), "Э");
  EXPECT_EQ(result, KEL_OK);
  // A size of 1 leaves room for the terminator alone.
  EXPECT_EQ(nameOf(1, 0, 1, 1, &result), "");
  // The tariff suffix is cut as far as it fits.
  EXPECT_EQ(nameOf(1, 12, 0, 5, &result), "A+T1");
  // Tariff 12 appends "T12"; a size of 3 holds two characters and the NUL, so the suffix
  // disappears and "A+" stays whole.
  EXPECT_EQ(nameOf(1, 12, 0, 3, &result), "A+");
  // Tariff 255 prints as three decimal digits, so the suffix uses the whole tariff byte, not four
  // bits.
  EXPECT_EQ(nameOf(1, 255, 0, 16, &result), "A+T255");
}

TEST(ValueNames, RefusesMissingBuffers) {
  Kel_EnergyShared_Value v = value(1, 0);
  char text[8];
  EXPECT_EQ(Kel_EnergyShared_ValueParamsToString(nullptr, text, sizeof text, 0), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_EnergyShared_ValueParamsToString(&v, nullptr, sizeof text, 0), KEL_E_INVALID_ARG);
  // A size of zero is refused like the null pointers, so every accepted call has room for at least
  // the terminator.
  EXPECT_EQ(Kel_EnergyShared_ValueParamsToString(&v, text, 0, 0), KEL_E_INVALID_ARG);
}

// Every measured type has a long label of its own and fits the 100-byte label bound; a duplicated or
// missing entry in the label table shows up here.
TEST(ValueNames, LongLabelsAreDistinctAndBounded) {
  // One set holds both long and short labels, so a short label equal to any long label also fails
  // as a duplicate.
  std::set<std::string> seen;
  for (uint32_t type = 1; type <= 222; ++type) {
    // Types 201-221 are skipped because, as the label cases show, some of them have only a short
    // label or none.
    if (type >= 201 && type <= 221) continue;
    uint32_t result = 0;
    std::string name = nameOf(type, 0, 1, 120, &result);
    ASSERT_EQ(result, KEL_OK) << type;
    EXPECT_LE(name.size(), 100u) << type;
    EXPECT_TRUE(seen.insert(name).second) << "duplicate long label of type " << type << ": " << name;
  }
  // Short labels are checked only for 1-78, the tarificated range.
  for (uint32_t type = 1; type <= 78; ++type) {
    uint32_t result = 0;
    std::string name = nameOf(type, 0, 0, 120, &result);
    EXPECT_EQ(result, KEL_OK) << type;
    EXPECT_TRUE(seen.insert(name).second) << "duplicate short label of type " << type;
  }
}

// ---- lists ----

TEST(ValueLists, IsExistValueType) {
  const uint32_t types[] = {1, 167, 79};
  EXPECT_EQ(Kel_EnergyShared_Utils_IsExistValueType(167, types, 3), 1u);
  // A count of 2 hides the 79 stored at index 2.
  EXPECT_EQ(Kel_EnergyShared_Utils_IsExistValueType(79, types, 2), 0u);  // only the first count entries
  EXPECT_EQ(Kel_EnergyShared_Utils_IsExistValueType(1, types, 0), 0u);
  // A null list with a nonzero count reports "not found" rather than an error.
  EXPECT_EQ(Kel_EnergyShared_Utils_IsExistValueType(1, nullptr, 3), 0u);
}

TEST(ValueLists, DisplayListHoldsAtMost100Items) {
  Kel_EnergyShared_LcdValueList list{};
  for (uint32_t i = 0; i < 100; ++i) {
    // Types cycle through 201..216 and tariffs through 0..4, so the last slot is predictable: at i
    // = 99, type 201 + 3 = 204 and tariff 4.
    ASSERT_EQ(Kel_EnergyShared_AddLcdValue(201 + i % 16, static_cast<uint8_t>(i % 5), &list), KEL_OK);
  }
  EXPECT_EQ(list.ValuesCount, 100u);
  EXPECT_EQ(list.Values[99].ValueType, 201u + 99 % 16);
  EXPECT_EQ(list.Values[99].TariffRate, 99 % 5);
  Kel_EnergyShared_LcdValueList before = list;
  EXPECT_EQ(Kel_EnergyShared_AddLcdValue(1, 1, &list), KEL_E_TOO_BIG);
  // A refused 101st add leaves the whole list, count included, byte-for-byte unchanged.
  EXPECT_EQ(std::memcmp(&before, &list, sizeof list), 0);
  EXPECT_EQ(Kel_EnergyShared_AddLcdValue(1, 1, nullptr), KEL_E_INVALID_ARG);
}

// ---- date ranges ----

TEST(DateRanges, WideningMovesOnlyTheBoundThatTheDatePasses) {
  Kel_EnergyShared_DateRange range{};
  Kel_DateTime first = at(1000), later = at(2000), earlier = at(500), empty{};
  // On the zeroed range the first date becomes both start and end.
  ASSERT_EQ(Kel_EnergyShared_SetDateRange(&first, &range), KEL_OK);
  EXPECT_EQ(range.Start.Seconds, 1000);
  EXPECT_EQ(range.End.Seconds, 1000);

  ASSERT_EQ(Kel_EnergyShared_SetDateRange(&later, &range), KEL_OK);
  EXPECT_EQ(range.Start.Seconds, 1000);
  EXPECT_EQ(range.End.Seconds, 2000);

  ASSERT_EQ(Kel_EnergyShared_SetDateRange(&earlier, &range), KEL_OK);
  EXPECT_EQ(range.Start.Seconds, 500);
  EXPECT_EQ(range.End.Seconds, 2000);

  // An undated (all-zero) date leaves both bounds where they are.
  ASSERT_EQ(Kel_EnergyShared_SetDateRange(&empty, &range), KEL_OK);
  EXPECT_EQ(range.Start.Seconds, 500);
  EXPECT_EQ(range.End.Seconds, 2000);

  // Within the same second the start does not move: times compare in whole seconds.
  Kel_DateTime sameSecond = at(500, 0), startWithMillis = at(500, 250000);
  // The start holds 250000 µs and the new date is 500 s with 0 µs; that would be earlier if
  // microseconds counted, yet the start keeps its 250000.
  range.Start = startWithMillis;
  ASSERT_EQ(Kel_EnergyShared_SetDateRange(&sameSecond, &range), KEL_OK);
  EXPECT_EQ(range.Start.Microseconds, 250000);

  EXPECT_EQ(Kel_EnergyShared_SetDateRange(nullptr, &range), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_EnergyShared_SetDateRange(&first, nullptr), KEL_E_INVALID_ARG);
}

TEST(DateRanges, OutOfRangeExactlyWhenTheIntervalsDoNotOverlap) {
  const Kel_EnergyShared_DateRange range{at(1000), at(2000)};
  const Kel_DateTime none{};
  // out is 1 only when the request ends before the range start or starts after the range end;
  // touching a bound counts as overlap, and an open (zero) request bound drops the test on that
  // side.
  struct Case {
    Kel_DateTime start, end;
    uint32_t expected;
    const char* what;
  } cases[] = {
      {at(2001), at(3000), 1, "request after the range"},
      {at(100), at(999), 1, "request before the range"},
      {at(100), at(1000), 0, "request ends on the range start"},
      {at(2000), at(3000), 0, "request starts on the range end"},
      {at(1200), at(1300), 0, "request inside the range"},
      {at(100), at(3000), 0, "request around the range"},
      {none, none, 0, "both request bounds open"},
      {none, at(999), 1, "open start, end before the range"},
      {at(2001), none, 1, "start after the range, open end"},
      {none, at(1500), 0, "open start, end inside"},
  };
  for (const Case& c : cases) {
    // Preset to 7 so that a written 0 can be told apart.
    uint32_t out = 7;
    ASSERT_EQ(Kel_EnergyShared_IsOutOfRange(&c.start, &c.end, &range, &out), KEL_OK) << c.what;
    EXPECT_EQ(out, c.expected) << c.what;
  }
  // A range with an open bound never excludes anything.
  const Kel_EnergyShared_DateRange halfOpen{at(1000), none};
  // 1..2 lies wholly before the start of 1000, yet the half-open range still reports 0.
  Kel_DateTime s = at(1), e = at(2);
  uint32_t out = 7;
  ASSERT_EQ(Kel_EnergyShared_IsOutOfRange(&s, &e, &halfOpen, &out), KEL_OK);
  EXPECT_EQ(out, 0u);
  EXPECT_EQ(Kel_EnergyShared_IsOutOfRange(nullptr, &e, &range, &out), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_EnergyShared_IsOutOfRange(&s, &e, &range, nullptr), KEL_E_INVALID_ARG);
}

// ---- ordering ----

TEST(ValueOrdering, ValuesByTypeThenTariff) {
  // Only the first record gets a Value; finding 230.5 in the last slot after sorting shows that
  // records move whole.
  Kel_EnergyShared_Value values[] = {value(167, 0), value(1, 2), value(1, 0)};
  values[0].Value = 230.5;
  ASSERT_EQ(Kel_EnergyShared_SortValues(values, 3), KEL_OK);
  EXPECT_EQ(values[0].ValueType, 1u);
  EXPECT_EQ(values[0].TariffRate, 0u);
  EXPECT_EQ(values[1].ValueType, 1u);
  EXPECT_EQ(values[1].TariffRate, 2u);
  EXPECT_EQ(values[2].ValueType, 167u);
  EXPECT_EQ(values[2].Value, 230.5);  // records move whole
  // A null array and a zero count both return KEL_OK instead of an error.
  EXPECT_EQ(Kel_EnergyShared_SortValues(nullptr, 3), KEL_OK);
  EXPECT_EQ(Kel_EnergyShared_SortValues(values, 0), KEL_OK);
}

TEST(ValueOrdering, ProfileRecordsByTimeWithUndatedLastAndValuesSortedInside) {
  static Kel_EnergyShared_ProfileRecord records[4];
  // Zeroing also clears the Values beyond ValuesCount, which must survive the sort untouched.
  std::memset(records, 0, sizeof records);
  records[0].DateTime = at(3000);
  records[1].DateTime = Kel_DateTime{};  // undated
  // 1000 s plus 999000 µs still sorts before 2000, because only whole seconds compare.
  records[2].DateTime = at(1000, 999000);
  records[3].DateTime = at(2000);
  records[2].Values[0] = value(25, 1);
  records[2].Values[1] = value(1, 3);
  records[2].Values[2] = value(1, 1);
  records[2].Values[3] = value(0, 0);  // beyond ValuesCount: must stay where it is
  records[2].ValuesCount = 3;
  // Expected result: dated records in the order 1000, 2000, 3000, then the undated one; the record
  // from index 2 arrives at 0 with its first three values ordered (1,1), (1,3), (25,1).
  ASSERT_EQ(Kel_EnergyShared_SortProfileRecords(records, 4), KEL_OK);
  EXPECT_EQ(records[0].DateTime.Seconds, 1000);
  EXPECT_EQ(records[1].DateTime.Seconds, 2000);
  EXPECT_EQ(records[2].DateTime.Seconds, 3000);
  EXPECT_EQ(records[3].DateTime.Seconds, 0);
  EXPECT_EQ(records[0].Values[0].TariffRate, 1u);
  EXPECT_EQ(records[0].Values[1].TariffRate, 3u);
  EXPECT_EQ(records[0].Values[2].ValueType, 25u);
  EXPECT_EQ(records[0].Values[3].ValueType, 0u);
}

// The sorts run in place; equal keys keep their order, as in the C library's merge sort they replace.
// Checked against std::stable_sort on inputs with many ties, in the orders that stress a merge sort.
TEST(ValueOrdering, SortsAreStableOnLargeArrays) {
  // A fixed seed makes every failing case reproduce.
  std::mt19937 random(12);
  auto byKeys = [](const Kel_EnergyShared_Value& a, const Kel_EnergyShared_Value& b) {
    return Kel_EnergyShared_ValuesCompare(&a, &b) < 0;
  };
  for (size_t n : {size_t{2}, size_t{13}, size_t{25}, size_t{80}, size_t{1000}, size_t{4099}}) {
    for (int shape = 0; shape < 4; ++shape) {
      SCOPED_TRACE(testing::Message() << n << " values, shape " << shape);
      std::vector<Kel_EnergyShared_Value> values(n);
      for (size_t i = 0; i < n; ++i) {
        // With n = 13, shape 3 gives keys 0,1,2,3,4,5, then n - i from 7 down to 1, which is a
        // rise followed by a fall.
        const uint32_t key = shape == 0   ? static_cast<uint32_t>(random() % 6)     // random, many ties
                             : shape == 1 ? static_cast<uint32_t>((n - i) / 3)      // descending runs
                             : shape == 2 ? static_cast<uint32_t>(i / 7)            // sorted already
                                          : static_cast<uint32_t>(i < n / 2 ? i : n - i);  // up, then down
        values[i] = value(key, static_cast<uint8_t>(random() % 2));
        // Value stores the index, so the comparison reveals any reordering among equal keys.
        values[i].Value = static_cast<double>(i);  // the original position
      }
      std::vector<Kel_EnergyShared_Value> expected = values;
      // The reference uses the library comparator, so a mismatch can only come from how ties are
      // ordered.
      std::stable_sort(expected.begin(), expected.end(), byKeys);
      ASSERT_EQ(Kel_EnergyShared_SortValues(values.data(), static_cast<uint32_t>(n)), KEL_OK);
      for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(values[i].Value, expected[i].Value) << "position " << i;
      }
    }
  }

  // Profile records: equal times and undated records keep their order.
  std::vector<Kel_EnergyShared_ProfileRecord> records(300);
  std::memset(records.data(), 0, records.size() * sizeof(records[0]));
  for (size_t i = 0; i < records.size(); ++i) {
    const int64_t t = static_cast<int64_t>(random() % 40);
    // When t is 0 (about one in forty) the record is undated; the others fall on 1800 s steps from
    // 1000 with random microseconds that the comparison ignores, which produces many ties.
    records[i].DateTime = t == 0 ? Kel_DateTime{} : at(1000 + 1800 * t, static_cast<int64_t>(random() % 1000));
    records[i].Values[0] = value(73, 0);
    records[i].Values[0].Value = static_cast<double>(i);
    records[i].ValuesCount = 1;
  }
  std::vector<Kel_EnergyShared_ProfileRecord> expected = records;
  std::stable_sort(expected.begin(), expected.end(),
                   [](const Kel_EnergyShared_ProfileRecord& a, const Kel_EnergyShared_ProfileRecord& b) {
                     return Kel_EnergyShared_ProfileCompare(&a, &b) < 0;
                   });
  ASSERT_EQ(Kel_EnergyShared_SortProfileRecords(records.data(), static_cast<uint32_t>(records.size())), KEL_OK);
  for (size_t i = 0; i < records.size(); ++i) {
    ASSERT_EQ(records[i].Values[0].Value, expected[i].Values[0].Value) << "position " << i;
  }
}

TEST(ValueOrdering, PassportParamsByType) {
  // Each entry is {ParamType, ParamValue}.
  Kel_EnergyShared_PassportParam params[] = {{9, 1.0}, {2, 2.0}, {5, 3.0}};
  ASSERT_EQ(Kel_EnergyShared_SortPassportParams(params, 3), KEL_OK);
  EXPECT_EQ(params[0].ParamType, 2u);
  EXPECT_EQ(params[0].ParamValue, 2.0);
  EXPECT_EQ(params[1].ParamType, 5u);
  EXPECT_EQ(params[2].ParamType, 9u);
  EXPECT_EQ(Kel_EnergyShared_SortPassportParams(nullptr, 0), KEL_OK);
}

TEST(ValueOrdering, ComparisonsFollowTheNullRuleAndCompareWholeSeconds) {
  using Compare = int (*)(const void*, const void*);
  Kel_EnergyShared_Value v = value(1, 0);
  Kel_EnergyShared_PassportParam p{1, 0.0};
  static Kel_EnergyShared_ProfileRecord r;
  for (auto [compare, item] : {std::pair<Compare, const void*>{Kel_EnergyShared_ValuesCompare, &v},
                               {Kel_EnergyShared_PassportCompare, &p},
                               {Kel_EnergyShared_ProfileCompare, &r}}) {
    // In every comparator a null item sorts after any record and two nulls are equal.
    EXPECT_EQ(compare(nullptr, nullptr), 0);
    EXPECT_GT(compare(nullptr, item), 0);
    EXPECT_LT(compare(item, nullptr), 0);
    EXPECT_EQ(compare(item, item), 0);
  }
  // Static storage zero-initialises the records, so only DateTime differs between them.
  static Kel_EnergyShared_ProfileRecord a, b;
  a.DateTime = at(100, 900000);
  b.DateTime = at(100, 100000);
  // 900000 µs against 100000 µs in the same second compares equal.
  EXPECT_EQ(Kel_EnergyShared_ProfileCompare(&a, &b), 0);
  b.DateTime = Kel_DateTime{};
  // An undated record sorts after a dated one, and two undated records compare equal.
  EXPECT_LT(Kel_EnergyShared_ProfileCompare(&a, &b), 0);
  EXPECT_GT(Kel_EnergyShared_ProfileCompare(&b, &a), 0);
  a.DateTime = Kel_DateTime{};
  EXPECT_EQ(Kel_EnergyShared_ProfileCompare(&a, &b), 0);
}

}  // namespace
