// Value utilities of the typed client: numeric types, numbers to and from the DLMS types with
// saturation, decimal scalers, strings, element access, the caller arena and the text forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "kelmora/dlms.h"

namespace {

Kel_Dlms_ValueParams ref(uint32_t tag, const void* data, uint32_t length) {
  Kel_Dlms_ValueParams v{};
  v.Tag = tag;
  v.Data = data;
  v.Length = length;
  return v;
}

// Each case pairs a tag and a byte length with the numeric type that GetType should report. A type
// is accepted only when the length matches the size its tag requires: tag 18 with 2 bytes gives
// type 4, but with 4 bytes it is refused. The content is all zero in every case, so results differ
// only by tag and length.
TEST(DlmsValues, NumericTypeFollowsTagAndLength) {
  const uint8_t bytes[12] = {};
  struct Case {
    uint32_t tag, length, type;
  } cases[] = {
      {3, 1, 1}, {17, 1, 2}, {22, 1, 2}, {15, 1, 3}, {18, 2, 4}, {16, 2, 5}, {6, 4, 6}, {5, 4, 7}, {21, 8, 8},
      {20, 8, 9}, {23, 4, 10}, {24, 8, 11}, {26, 5, 13}, {27, 4, 13}, {9, 12, 13}, {25, 12, 13},
      // wrong length for the tag, or a type that is no number
      {18, 4, 0}, {6, 2, 0}, {9, 5, 0}, {10, 3, 0}, {1, 2, 0}, {0, 0, 0}, {7, 4, 0},
  };
  for (const Case& c : cases) {
    const Kel_Dlms_ValueParams v = ref(c.tag, bytes, c.length);
    // Starting at 99 shows that a refused value still writes the type: the failure branch expects
    // 0, not the old value left in place.
    Kel_Dlms_NumericType type = 99;
    const uint32_t r = Kel_Dlms_Utils_GetType(&v, &type);
    // A zero in the table's type column marks a case that must be refused.
    if (c.type == 0) {
      EXPECT_EQ(r, KEL_E_INVALID_ARG) << c.tag << "/" << c.length;
      EXPECT_EQ(type, 0u);
    } else {
      EXPECT_EQ(r, KEL_OK) << c.tag << "/" << c.length;
      EXPECT_EQ(type, c.type) << c.tag << "/" << c.length;
    }
  }
}

// Each number is read from its native host representation, and signed tags must give negatives.
// For example, 0xFFFE stored under tag 18 reads as 65534, while -2 stored under tag 16 reads as
// -2.
TEST(DlmsValues, NumbersReadInHostOrderWithTheirSign) {
  const int8_t i8 = -5;
  const uint16_t u16 = 0xFFFE;
  const int16_t i16 = -2;
  const uint32_t u32 = 4000000000u;
  const int32_t i32 = -100000;
  const uint64_t u64 = 18000000000000000000ull;
  const int64_t i64 = -9000000000000000000ll;
  const float f = 1.5f;
  const double d = -2.25;
  // These five bytes under tag 26 pass GetType as type 13, yet GetValue refuses them as no number.
  const uint8_t date[5] = {0x07, 0xEA, 1, 1, 0xFF};
  struct Case {
    Kel_Dlms_ValueParams v;
    double expected;
  } cases[] = {
      {ref(15, &i8, 1), -5.0}, {ref(18, &u16, 2), 65534.0}, {ref(16, &i16, 2), -2.0}, {ref(6, &u32, 4), 4e9},
      {ref(5, &i32, 4), -100000.0}, {ref(21, &u64, 8), 18000000000000000000.0},
      {ref(20, &i64, 8), -9000000000000000000.0}, {ref(23, &f, 4), 1.5}, {ref(24, &d, 8), -2.25},
  };
  for (const Case& c : cases) {
    double x = 0;
    EXPECT_EQ(Kel_Dlms_Utils_GetValue(&c.v, &x), KEL_OK) << c.v.Tag;
    EXPECT_EQ(x, c.expected) << c.v.Tag;
    // The client-level double getter must accept every numeric tag that the utility getter
    // accepts.
    EXPECT_EQ(Kel_Dlms_Client_GetValue_Double(&c.v, &x), KEL_OK);
  }
  // x starts at 7, so the expectation below proves that a refused read clears the output to 0.
  double x = 7;
  const Kel_Dlms_ValueParams dateValue = ref(26, date, 5);
  EXPECT_EQ(Kel_Dlms_Utils_GetValue(&dateValue, &x), KEL_E_INVALID_ARG) << "a date is not a number";
  EXPECT_EQ(x, 0.0);
}

// SetValue converts a double into the tag's width. Fractions go toward zero (12.9 to 12, -1.9 to
// -1), and out-of-range values clamp to the nearer end (70000 to 65535, -300 to -128). NaN stores
// 0. Floating tags keep the number, so 1e39 under tag 23 becomes infinity only because a float
// cannot hold it.
TEST(DlmsValues, SetValueTruncatesAndSaturates) {
  struct Case {
    uint32_t tag;
    double in;
    double stored;
  } cases[] = {
      {18, 70000.0, 65535}, {15, -300.0, -128}, {17, 12.9, 12}, {17, -1.0, 0}, {3, 256.0, 255}, {22, 7.0, 7},
      {15, 127.9, 127}, {16, -40000.0, -32768}, {16, -1.9, -1}, {6, 5e9, 4294967295.0}, {6, -3.0, 0},
      {5, 3e9, 2147483647.0}, {5, -3e9, -2147483648.0}, {21, -1.0, 0}, {21, 1e30, 18446744073709551615.0},
      {21, 9223372036854775808.0 + 4096.0, 9223372036854775808.0 + 4096.0},  // through the upper half
      {20, 1e30, 9223372036854775807.0}, {20, -1e30, -9223372036854775808.0}, {20, -7.7, -7},
      {23, 1e39, INFINITY},  // float: no clamping
      {24, 1e300, 1e300}, {18, NAN, 0},
  };
  for (const Case& c : cases) {
    Kel_Dlms_ValueParams v{};
    ASSERT_EQ(Kel_Dlms_Utils_SetValue(c.tag, &v, c.in), KEL_OK) << c.tag << " " << c.in;
    EXPECT_EQ(v.Tag, c.tag);
    // The converted bytes must sit in the value's own Storage, so the value carries its number
    // with it instead of pointing at the caller's double.
    EXPECT_EQ(v.Data, v.Storage);
    double back = 0;
    // Reading back through GetValue compares clamped numbers instead of raw bytes, which lets one
    // table cover every width and sign.
    ASSERT_EQ(Kel_Dlms_Utils_GetValue(&v, &back), KEL_OK);
    EXPECT_EQ(back, c.stored) << "tag " << c.tag << " from " << c.in;
  }
  Kel_Dlms_ValueParams v{};
  uint64_t exact = 0;
  // Just below 2^64 the value must be stored unclamped. Comparing the 64 stored bits directly
  // catches any loss that a read back into a double would round away.
  ASSERT_EQ(Kel_Dlms_Utils_SetValue(21, &v, 18446744073709549568.0), KEL_OK);  // largest double below 2^64
  std::memcpy(&exact, v.Storage, 8);
  EXPECT_EQ(exact, 18446744073709549568ull);
  // A tag that holds no number is refused, and so is a missing value.
  EXPECT_EQ(Kel_Dlms_Utils_SetValue(9, &v, 1.0), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_Dlms_Utils_SetValue(18, nullptr, 1.0), KEL_E_INVALID_ARG);
}

// GetScalerValue gives 10 raised to the scaler. The exact match with 0.1 multiplied three times
// fixes how a negative power is formed, and that product stays within 1e-15 of 0.001.
TEST(DlmsValues, ScalersAndTheirInverse) {
  EXPECT_EQ(Kel_Dlms_Utils_GetScalerValue(0), 1.0);
  EXPECT_EQ(Kel_Dlms_Utils_GetScalerValue(3), 1000.0);
  EXPECT_EQ(Kel_Dlms_Utils_GetScalerValue(-3), 0.1 * 0.1 * 0.1);
  EXPECT_NEAR(Kel_Dlms_Utils_GetScalerValue(-3), 0.001, 1e-15);

  // SetValue2 turns a physical value into the raw number the scaler implies. With a negative
  // scaler the quotient is rounded, so 120.5 with -1 gives 1205 although the division yields
  // 1204.999... A positive scaler truncates, so 1550 with 2 gives 15.
  struct Case {
    int32_t scaler;
    uint32_t tag;
    double physical;
    double raw;
  } cases[] = {
      {-1, 18, 120.5, 1205},   // 120.5 / 0.1 is 1204.999...: rounding brings back 1205
      {-2, 6, 2.3, 230},       // 229.99999999999997 without rounding
      {-3, 6, 4294967.295, 4294967295.0},  // the top of the range: rounding in 64 bits, not 32
      {0, 5, -17.0, -17}, {2, 6, 1550.0, 15},  // a positive scaler divides and truncates
      {-1, 16, -12.3, -123},   // -122.99999... for negatives too
  };
  for (const Case& c : cases) {
    Kel_Dlms_ValueParams v{};
    ASSERT_EQ(Kel_Dlms_Utils_SetValue2(c.scaler, c.tag, &v, c.physical), KEL_OK);
    double raw = 0;
    Kel_Dlms_Utils_GetValue(&v, &raw);
    EXPECT_EQ(raw, c.raw) << c.physical << " with scaler " << c.scaler;
  }
  // 1.005 is 1.00499999999999989... in binary: 100 or 101, never a value cut from 100.49999.
  Kel_Dlms_ValueParams v{};
  ASSERT_EQ(Kel_Dlms_Utils_SetValue2(-2, 6, &v, 1.005), KEL_OK);
  uint32_t raw = 0;
  // The raw 32 bits are copied out directly, so no conversion through double can hide which
  // integer was stored.
  std::memcpy(&raw, v.Storage, 4);
  EXPECT_TRUE(raw == 100 || raw == 101) << raw;
}

// String getters copy into the caller's buffer and need one byte beyond the text for the
// terminating zero, so 8 characters fit in 9 bytes but not in 8. Asking for the wrong kind of
// string, or for a logical name from anything but six bytes, gives KEL_E_NOT_READY instead of
// converting.
TEST(DlmsValues, StringsCopyWithinTheCapacity) {
  const char text[] = "KELSIM01";
  const uint8_t octets[3] = {1, 2, 3};
  const uint8_t name[6] = {1, 0, 1, 8, 0, 255};
  const Kel_Dlms_ValueParams visible = ref(10, text, 8), octet = ref(9, octets, 3), ln = ref(9, name, 6);
  char buffer[9];
  uint32_t length = 0;
  EXPECT_EQ(Kel_Dlms_Client_GetValue_VisibleString(&visible, buffer, 9, &length), KEL_OK);
  EXPECT_STREQ(buffer, "KELSIM01");
  EXPECT_EQ(length, 8u);
  EXPECT_EQ(Kel_Dlms_Client_GetValue_VisibleString(&visible, buffer, 8, &length), KEL_E_TOO_BIG) << "no room for the zero";
  EXPECT_EQ(Kel_Dlms_Client_GetValue_VisibleString(&octet, buffer, 9, &length), KEL_E_NOT_READY);

  // Octet strings get no terminator, so three bytes fit exactly into three and fail with two.
  uint8_t bytes[3] = {};
  EXPECT_EQ(Kel_Dlms_Client_GetValue_OctetString(&octet, bytes, 3, &length), KEL_OK);
  EXPECT_EQ(bytes[2], 3);
  EXPECT_EQ(Kel_Dlms_Client_GetValue_OctetString(&octet, bytes, 2, &length), KEL_E_TOO_BIG);
  EXPECT_EQ(Kel_Dlms_Client_GetValue_OctetString(&visible, bytes, 3, &length), KEL_E_NOT_READY);

  uint8_t obis[6] = {};
  EXPECT_EQ(Kel_Dlms_Client_GetValue_ObisCode(&ln, obis), KEL_OK);
  EXPECT_EQ(memcmp(obis, name, 6), 0);
  EXPECT_EQ(Kel_Dlms_Client_GetValue_ObisCode(&octet, obis), KEL_E_NOT_READY) << "three bytes are no logical name";

  // SetValue_OctetString only refers to the caller's bytes: Data is the caller's array, not
  // Storage, so that array must outlive the value.
  Kel_Dlms_ValueParams made{};
  EXPECT_EQ(Kel_Dlms_Client_SetValue_OctetString(&made, octets, 3), KEL_OK);
  EXPECT_EQ(made.Tag, 9u);
  EXPECT_EQ(made.Data, octets);
}

// The array (tag 1) and the structure (tag 2) keep their elements as a list of values behind Data,
// with Length as the count. The getters check the container kind, so asking an array for a record,
// or a number for a count, fails; index 2 of two elements is past the end.
TEST(DlmsValues, ElementsOfArraysAndStructures) {
  Kel_Dlms_ValueParams items[2]{};
  Kel_Dlms_Utils_SetValue(17, &items[0], 4);
  Kel_Dlms_Utils_SetValue(18, &items[1], 500);
  const Kel_Dlms_ValueParams array = ref(1, items, 2), structure = ref(2, items, 2), number = items[0];
  // count starts at 9, so the last check shows that a refused count is written as 0.
  uint32_t count = 9;
  EXPECT_EQ(Kel_Dlms_Client_GetArray_Count(&array, &count), KEL_OK);
  EXPECT_EQ(count, 2u);
  Kel_Dlms_ValueParams e{};
  double x = 0;
  EXPECT_EQ(Kel_Dlms_Client_GetArray_ValueParams(&array, 1, &e), KEL_OK);
  Kel_Dlms_Utils_GetValue(&e, &x);
  EXPECT_EQ(x, 500.0);
  EXPECT_EQ(Kel_Dlms_Client_GetArray_ValueParams(&array, 2, &e), KEL_E_NOT_READY) << "index past the count";
  EXPECT_EQ(Kel_Dlms_Client_GetRecord_ValueParams(&array, 0, &e), KEL_E_NOT_READY) << "an array is no structure";
  EXPECT_EQ(Kel_Dlms_Client_GetRecord_Count(&structure, &count), KEL_OK);
  EXPECT_EQ(Kel_Dlms_Client_GetRecord_ValueParams(&structure, 0, &e), KEL_OK);
  EXPECT_EQ(Kel_Dlms_Client_GetArray_Count(&number, &count), KEL_E_NOT_READY);
  EXPECT_EQ(count, 0u);
}

// The arena hands out memory from the caller's block by advancing Used, rounding each request up
// to a multiple of 4. Asking for 5 takes 8, so the next 8 bytes start at block+8 and fill the
// 16-byte block exactly. One more byte no longer fits, and the output pointer is set to null.
TEST(DlmsValues, ArenaHandsOutWordsUntilFull) {
  uint8_t block[16];
  // The arena starts empty over the whole 16-byte block.
  Kel_Dlms_MemoryArena arena{sizeof block, block, 0};
  void* a = nullptr;
  void* b = nullptr;
  EXPECT_EQ(Kel_Dlms_Utils_GetMemoryData(&arena, 5, &a), KEL_OK);
  EXPECT_EQ(a, block);
  EXPECT_EQ(arena.Used, 8u) << "rounded up to a multiple of 4";
  EXPECT_EQ(Kel_Dlms_Utils_GetMemoryData(&arena, 8, &b), KEL_OK);
  EXPECT_EQ(b, block + 8);
  EXPECT_EQ(Kel_Dlms_Utils_GetMemoryData(&arena, 1, &b), KEL_E_TOO_BIG);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(arena.Used, 16u);
}

TEST(DlmsValues, DescriptorsAndTheirTexts) {
  // EqualObject compares class and logical name only, so a and b match despite different versions
  // and indexes, while c differs in class.
  Kel_Dlms_CosemObject a{3, 0, {1, 0, 1, 8, 0, 255}, 2}, b{3, 1, {1, 0, 1, 8, 0, 255}, 3}, c{4, 0, {1, 0, 1, 8, 0, 255}, 2};
  EXPECT_EQ(Kel_Dlms_Utils_EqualObject(&a, &b), 1u) << "version and index do not count";
  EXPECT_EQ(Kel_Dlms_Utils_EqualObject(&a, &c), 0u);
  Kel_Dlms_CosemObject t{};
  t.Index = 9;
  // SetObject copies every field except the index, so t keeps its 9 and takes b's version.
  EXPECT_EQ(Kel_Dlms_Utils_SetObject(&t, &b), KEL_OK);
  EXPECT_EQ(t.Version, 1);
  EXPECT_EQ(t.Index, 9) << "the index is not copied";

  char text[128];
  // Text forms name each field. A null object prints as an empty string and still returns KEL_OK.
  EXPECT_EQ(Kel_Dlms_Utils_CosemObjectToStr(&b, text, sizeof text), KEL_OK);
  EXPECT_STREQ(text, "Class=3, Version=1, ObisCode=1.0.1.8.0.255");
  EXPECT_EQ(Kel_Dlms_Utils_CosemObjectToStr(nullptr, text, sizeof text), KEL_OK);
  EXPECT_STREQ(text, "");

  // Only the start time is set, so the end time prints as nothing after its name.
  Kel_Dlms_ReadProfileParams range{};
  range.Profile = Kel_Dlms_CosemObject{7, 1, {1, 0, 99, 1, 0, 255}, 2};
  Kel_Utils_CreateDateTime(2026, 1, 14, 0, 0, 0, 0, &range.StartTime);
  EXPECT_EQ(Kel_Dlms_Utils_ReadProfileParamsToStr(&range, text, sizeof text), KEL_OK);
  EXPECT_STREQ(text, "Profile=(Class=7, Version=1, ObisCode=1.0.99.1.0.255), StartTime=2026.01.14 00:00:00.000, EndTime=");

  // Byte arrays print as their length in brackets followed by each byte in hex, for example [2] AB
  // 01.
  const uint8_t id[2] = {0xAB, 0x01}, sig[1] = {0x5A};
  const Kel_Dlms_ImageActivateInfo info{1000, id, 2, sig, 1};
  EXPECT_EQ(Kel_Dlms_Utils_ImageTransferActivateInfoToStr(&info, text, sizeof text), KEL_OK);
  EXPECT_STREQ(text, "ImageSize=1000, ImageIdentifier=[2] AB 01, ImageSignature=[1] 5A");
  Kel_Dlms_ImageTransferAction action{};
  action.ImageSize = 1000, action.ImageIdentifier = id, action.ImageIdentifierLength = 2;
  action.BlockNumber = 3, action.Block = sig, action.BlockLength = 1, action.Activate = 1;
  EXPECT_EQ(Kel_Dlms_Utils_ImageTransferActionToStr(&action, text, sizeof text), KEL_OK);
  EXPECT_STREQ(text, "Initiate=(ImageSize=1000, ImageIdentifier=[2] AB 01), Block=(BlockNumber=3, Block=[1] 5A), "
                     "Verify=0, Activate=1");
  // With a 20-byte buffer the text keeps 19 characters plus the terminating zero, and the call
  // still returns KEL_OK.
  EXPECT_EQ(Kel_Dlms_Utils_ImageTransferActionToStr(&action, text, 20), KEL_OK) << "a short text is cut";
  EXPECT_EQ(strlen(text), 19u);
}

}  // namespace
