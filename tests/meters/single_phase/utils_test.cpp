// Byte-order, BCD and date-time utilities of the single-phase family.
#include <gtest/gtest.h>

#include "kelmora/single_phase.h"

namespace {

TEST(SinglePhaseUtils, Bcd) {
  uint8_t v = 0;
  EXPECT_EQ(Kel_Zephran1Phase_Utils_BCD2Byte(0x59, &v), KEL_OK);
  EXPECT_EQ(v, 59);
  EXPECT_EQ(Kel_Zephran1Phase_Utils_BCD2Byte(0x99, &v), KEL_OK);
  EXPECT_EQ(v, 99);
  // 0x99 is the largest accepted value, so 0x9A is refused.
  EXPECT_EQ(Kel_Zephran1Phase_Utils_BCD2Byte(0x9A, &v), KEL_E_INVALID_ARG);
  // A nibble above 9 inside the accepted range is taken as it stands.
  EXPECT_EQ(Kel_Zephran1Phase_Utils_BCD2Byte(0x3A, &v), KEL_OK);
  // 0x3A reads as 3 × 10 + 10 = 40, because only the whole byte, not each nibble, is checked.
  EXPECT_EQ(v, 40);
  EXPECT_EQ(Kel_Zephran1Phase_Utils_Byte2BCD(59, &v), KEL_OK);
  EXPECT_EQ(v, 0x59);
  // Only values from 0 to 99 fit in two BCD digits.
  EXPECT_EQ(Kel_Zephran1Phase_Utils_Byte2BCD(100, &v), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_Zephran1Phase_Utils_BCD2Byte(0x12, nullptr), KEL_E_INVALID_ARG);
}

TEST(SinglePhaseUtils, ByteOrderAndBounds) {
  uint8_t b[6] = {};
  ASSERT_EQ(Kel_Zephran1Phase_Utils_PutUInt32(b, 6, 1, 0x11223344u), KEL_OK);
  // PutUInt32 writes low byte first, from offset 1 up to offset 4.
  EXPECT_EQ(b[1], 0x44);
  EXPECT_EQ(b[4], 0x11);
  ASSERT_EQ(Kel_Zephran1Phase_Utils_UnpackUInt32(b, 6, 2, 0xA1B2C3D4u), KEL_OK);
  // UnpackUInt32 writes high byte first, the reverse of PutUInt32.
  EXPECT_EQ(b[2], 0xA1);
  EXPECT_EQ(b[5], 0xD4);
  uint32_t u = 0;
  uint16_t w = 0;
  // PackUInt32 reads high byte first, so it reverses UnpackUInt32 exactly.
  ASSERT_EQ(Kel_Zephran1Phase_Utils_PackUInt32(b, 6, 2, &u), KEL_OK);
  EXPECT_EQ(u, 0xA1B2C3D4u);
  ASSERT_EQ(Kel_Zephran1Phase_Utils_PackUInt16(b, 6, 4, &w), KEL_OK);
  EXPECT_EQ(w, 0xC3D4);
  // An access past the buffer's end is refused and writes nothing.
  uint8_t before[6];
  std::copy(b, b + 6, before);
  // Offset 3 plus four bytes reaches 7, past the six-byte buffer.
  EXPECT_EQ(Kel_Zephran1Phase_Utils_PutUInt32(b, 6, 3, 1), KEL_E_TOO_BIG);
  // A buffer length of 3 cannot hold four bytes even from offset 0.
  EXPECT_EQ(Kel_Zephran1Phase_Utils_UnpackUInt32(b, 3, 0, 1), KEL_E_TOO_BIG);
  EXPECT_EQ(Kel_Zephran1Phase_Utils_PackUInt16(b, 6, 5, &w), KEL_E_TOO_BIG);
  // A very large offset is refused rather than wrapping around.
  EXPECT_EQ(Kel_Zephran1Phase_Utils_PackUInt32(b, 6, 0xFFFF, &u), KEL_E_TOO_BIG);
  EXPECT_TRUE(std::equal(b, b + 6, before));
  EXPECT_EQ(Kel_Zephran1Phase_Utils_PutUInt32(nullptr, 6, 0, 1), KEL_E_INVALID_ARG);
}

TEST(SinglePhaseUtils, MeterDateTime) {
  // The guard bytes 0xEE at each end show that only the seven bytes from offset 1 are read:
  // second, minute, hour, an unchecked byte, day, month and year, all in BCD.
  const uint8_t bytes[9] = {0xEE, 0x30, 0x15, 0x12, 0x02, 0x05, 0x03, 0x24, 0xEE};
  Kel_DateTime t{};
  ASSERT_EQ(Kel_Zephran1Phase_Utils_DateTimeFromBuffer(bytes, 9, 1, &t), KEL_OK);
  uint16_t year = 0, ms = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  Kel_P_DateTime_Decode(&t, &year, &month, &day, &hour, &minute, &second, &ms);
  EXPECT_EQ(year, 2024);
  EXPECT_EQ(month, 3);
  EXPECT_EQ(day, 5);
  EXPECT_EQ(hour, 12);
  EXPECT_EQ(minute, 15);
  EXPECT_EQ(second, 30);

  uint8_t old[7] = {0x00, 0x00, 0x00, 0x01, 0x01, 0x01, 0x51};
  ASSERT_EQ(Kel_Zephran1Phase_Utils_DateTimeFromBuffer(old, 7, 0, &t), KEL_OK);
  Kel_P_DateTime_Decode(&t, &year, &month, &day, &hour, &minute, &second, &ms);
  // Two-digit years 51 and above fall in the 1900s, and 50 and below in the 2000s.
  EXPECT_EQ(year, 1951);
  old[6] = 0x50;
  ASSERT_EQ(Kel_Zephran1Phase_Utils_DateTimeFromBuffer(old, 7, 0, &t), KEL_OK);
  Kel_P_DateTime_Decode(&t, &year, &month, &day, &hour, &minute, &second, &ms);
  EXPECT_EQ(year, 2050);

  uint8_t bad[7] = {0x00, 0x00, 0x00, 0x01, 0x01, 0x13, 0x24};  // month 13
  // A month that is valid BCD but out of range gives E_TOO_BIG, while a byte that is not BCD gives
  // E_INVALID_ARG.
  EXPECT_EQ(Kel_Zephran1Phase_Utils_DateTimeFromBuffer(bad, 7, 0, &t), KEL_E_TOO_BIG);
  bad[5] = 0xA1;
  EXPECT_EQ(Kel_Zephran1Phase_Utils_DateTimeFromBuffer(bad, 7, 0, &t), KEL_E_INVALID_ARG);
  // From offset 3 the seven bytes would end at 10, past the nine-byte buffer.
  EXPECT_EQ(Kel_Zephran1Phase_Utils_DateTimeFromBuffer(bytes, 9, 3, &t), KEL_E_TOO_BIG) << "seven bytes needed";
}

TEST(SinglePhaseUtils, GetTimeAcceptsOnlyRealTimes) {
  struct Case {
    uint8_t year, month, day, hour, minute, second;
    uint32_t accepted;
  } cases[] = {
      {24, 2, 29, 23, 59, 59, 1}, {23, 2, 29, 0, 0, 0, 0}, {24, 0, 1, 0, 0, 0, 0},  {24, 13, 1, 0, 0, 0, 0},
      {24, 1, 32, 0, 0, 0, 0},    {24, 1, 1, 24, 0, 0, 0}, {24, 1, 1, 0, 60, 0, 0}, {24, 1, 1, 0, 0, 60, 0},
      {99, 12, 31, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    Kel_DateTime t{};
    EXPECT_EQ(Kel_Zephran1Phase_Utils_GetTime(c.year, c.month, c.day, c.hour, c.minute, c.second, &t), c.accepted)
        << int(c.year) << "-" << int(c.month) << "-" << int(c.day);
    // A refused time leaves the output as the empty date, and an accepted one never does.
    EXPECT_EQ(Kel_Utils_IsEmptyDate(&t), c.accepted == 0 ? 1u : 0u);
  }
  // A null output is refused with 0, the same result as an invalid time.
  EXPECT_EQ(Kel_Zephran1Phase_Utils_GetTime(24, 1, 1, 0, 0, 0, nullptr), 0u);
}

}  // namespace
