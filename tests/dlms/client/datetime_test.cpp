// COSEM date, time and date-time to and from the library's date-time record: the encodings of requests
// (clock writes, open profile ranges, year wildcards) and the decoding of answers with unspecified
// fields filled from today.
#include <gtest/gtest.h>

#include <string>

#include "answer_fixture.h"
#include "foundation/clock.h"
#include "kelmora/dlms.h"

namespace {

using kel::dlms::client::testing::Bytes;
using kel::dlms::client::testing::hex;
using kel::dlms::client::testing::toHex;

// Creates the record through the library and fails the calling test when the library refuses the
// fields, so a table case can never run on a silently empty record.
Kel_DateTime at(uint16_t y, uint8_t mo, uint8_t d, uint8_t h = 0, uint8_t mi = 0, uint8_t s = 0, uint16_t ms = 0) {
  Kel_DateTime t{};
  EXPECT_EQ(Kel_Utils_CreateDateTime(y, mo, d, h, mi, s, ms, &t), KEL_OK);
  return t;
}

// Returns the encoded value as hex, or "refused" when the library reports failure; passing result
// lets a test also check which error code the failure carried.
std::string encoded(const Kel_DateTime* t, uint32_t tag, uint32_t mode, uint32_t* result = nullptr) {
  uint8_t out[KEL_DLMS_DATETIME_SIZE];
  // The 0xAA fill means any byte the encoder skips would show up in the hex string instead of
  // passing as a lucky zero.
  memset(out, 0xAA, sizeof out);
  const uint32_t r = Kel_Dlms_Utils_SetDateTime(t, tag, mode, out);
  if (result != nullptr) *result = r;
  if (KEL_FAILED(r)) return "refused";
  // out[0] is the tag and out[1] the content length, so the string covers 2 + length bytes: 14 for
  // a 12-byte date-time, 7 for a 5-byte date.
  return toHex(Bytes(out, out + 2 + out[1]));
}

TEST(DlmsDateTime, EncodingsOfEveryTagAndMode) {
  const Kel_DateTime t = at(2026, 1, 15, 12, 34, 56, 780);  // a Thursday
  // Traced: 07 EA is 2026, 01 is January, 0F is 15, 04 is Thursday, then 0C 22 38 for 12:34:56 and
  // a hundredths byte of 00. After that come 80 00 (deviation unspecified) and FF (status
  // unspecified). Tag 9 is an octet-string of 12.
  EXPECT_EQ(encoded(&t, 9, 0), "09 0C 07 EA 01 0F 04 0C 22 38 00 80 00 FF");
  EXPECT_EQ(encoded(&t, 25, 0), "19 0C 07 EA 01 0F 04 0C 22 38 00 80 00 FF");
  // Tag 26 keeps only year, month, day and day of week, and tag 27 keeps only hour, minute, second
  // and hundredths.
  EXPECT_EQ(encoded(&t, 26, 0), "1A 05 07 EA 01 0F FF");
  EXPECT_EQ(encoded(&t, 27, 0), "1B 04 0C 22 38 00");
  // Year wildcard: with the year unspecified the day of week is unspecified too.
  EXPECT_EQ(encoded(&t, 9, 1), "09 0C FF FF 01 0F FF 0C 22 38 00 80 00 FF");
  // A date-time given in the open-bound modes is encoded as it is.
  EXPECT_EQ(encoded(&t, 9, 2), encoded(&t, 9, 0));
  EXPECT_EQ(encoded(&t, 9, 3), encoded(&t, 9, 0));

  // Open range bounds: from 0001-01-01 00:00:00 to 65520-01-01 00:00:00, deviation and status unspecified.
  const Kel_DateTime empty{};
  // An empty record is accepted only by the open-bound modes: mode 2 gives the lowest start and
  // mode 3 the highest end.
  const std::string from = encoded(&empty, 9, 2), to = encoded(&empty, 9, 3);
  // Each byte takes three characters, so the first 17 characters are six bytes. substr(21) skips
  // the day-of-week byte, which these checks leave to the library.
  EXPECT_EQ(from.substr(0, 17), "09 0C 00 01 01 01");
  EXPECT_EQ(from.substr(21), "00 00 00 00 80 00 FF");
  // FF F0 is year 65520, the highest year the open end uses.
  EXPECT_EQ(to.substr(0, 17), "09 0C FF F0 01 01");
  EXPECT_EQ(to.substr(21), "00 00 00 00 80 00 FF");

  uint32_t r = 0;
  // Modes 0 and 1 need a real date-time, so an empty record is refused with an invalid-argument
  // error rather than encoded as a date.
  EXPECT_EQ(encoded(&empty, 9, 0, &r), "refused");
  EXPECT_EQ(r, KEL_E_INVALID_ARG);
  EXPECT_EQ(encoded(&empty, 9, 1, &r), "refused");
  EXPECT_EQ(encoded(&t, 10, 0, &r), "refused") << "a visible-string is no date";
  // The mode must be one of 0 to 3; 4 is refused the same way.
  EXPECT_EQ(encoded(&t, 9, 4, &r), "refused");
  EXPECT_EQ(r, KEL_E_INVALID_ARG);

  uint8_t out[KEL_DLMS_DATETIME_SIZE];
  // The last byte carries the given status 0x80 instead of the FF that Kel_Dlms_Utils_SetDateTime
  // writes.
  EXPECT_EQ(Kel_Dlms_Utils_SetStatusDateTime(&t, 9, 0, out, 0x80), KEL_OK);
  EXPECT_EQ(toHex(Bytes(out, out + 14)), "09 0C 07 EA 01 0F 04 0C 22 38 00 80 00 80");
  EXPECT_EQ(Kel_Dlms_Utils_SetStatusDateTime(&empty, 9, 0, out, 0x80), KEL_E_INVALID_ARG);
}

class DlmsDateDecoding : public ::testing::Test {
 protected:
  // The virtual clock fixes "today" at 45 days and one hour into 2026, so the cases below that
  // fall back to today's date cannot change from run to run.
  kel::foundation::ScopedVirtualClock clock{1767225600 + 45 * 86400 + 3600};  // 2026-02-15 01:00 UTC
  uint16_t year = 0;
  uint8_t month = 0, day = 0;
  void SetUp() override {
    Kel_DateTime now{};
    // Today is read back in local time, as the decoder does. The expected date then follows the
    // local zone, which at 01:00 UTC may still be the previous day.
    ASSERT_EQ(Kel_P_DateTime_GetTimeOfDayLocal(&now), KEL_OK);
    Kel_Utils_DecodeDateTime(&now, &year, &month, &day, nullptr, nullptr, nullptr, nullptr);
  }
  // Wraps raw content bytes with a tag the way an answer would carry them. Data points into bytes,
  // so bytes must outlive the call.
  static uint32_t decode(uint32_t tag, const Bytes& bytes, Kel_DateTime* out) {
    Kel_Dlms_ValueParams v{};
    v.Tag = tag;
    v.Data = bytes.data();
    v.Length = static_cast<uint32_t>(bytes.size());
    return Kel_Dlms_Utils_GetDateTime(&v, out);
  }
};

TEST_F(DlmsDateDecoding, FieldsAndWildcards) {
  struct Case {
    uint32_t tag;
    const char* bytes;
    int year, month, day, hour, minute, second, ms;  // -1: today's
  } cases[] = {
      // the clock of a recorded exchange: 2026-12-13 05:19:51, deviation unspecified
      {9, "07 EA 0C 0D 07 05 13 33 00 80 00 00", 2026, 12, 13, 5, 19, 51, 0},
      {25, "07 EA 0C 0D 07 05 13 33 00 80 00 00", 2026, 12, 13, 5, 19, 51, 0},
      {9, "07 E8 03 04 01 00 0A 00 2A 80 00 00", 2024, 3, 4, 0, 10, 0, 420},  // hundredths are tens of ms
      {9, "FF FF 0C 1F FF 17 3B 3B FF 80 00 FF", -1, 12, 31, 23, 59, 59, 0},  // year unspecified: this year
      {9, "07 E8 02 FE FF FF FF FF FF 80 00 FF", 2024, 2, 29, 0, 0, 0, 0},    // last day of a leap February
      {9, "07 E9 02 FD FF 06 00 00 00 80 00 FF", 2025, 2, 27, 6, 0, 0, 0},    // second last day
      {26, "07 EA 03 01 FF", 2026, 3, 1, 0, 0, 0, 0},
      {9, "07 EA 03 01 FF", 2026, 3, 1, 0, 0, 0, 0},  // a date as an octet-string of 5
      {27, "08 1E 00 00", -1, -1, -1, 8, 30, 0, 0},   // a time: today
  };
  // Each case decodes one answer and compares every field. A year, month or day of -1 stands for
  // today's value taken in SetUp.
  for (const Case& c : cases) {
    Kel_DateTime t{};
    ASSERT_EQ(decode(c.tag, hex(c.bytes), &t), KEL_OK) << c.bytes;
    uint16_t y = 0, ms = 0;
    uint8_t mo = 0, d = 0, h = 0, mi = 0, s = 0;
    Kel_Utils_DecodeDateTime(&t, &y, &mo, &d, &h, &mi, &s, &ms);
    // The hundredths byte 2A (42) decodes to 420 ms. Day FE is the last day of the month (29 in
    // February 2024) and FD the second last (27 in February 2025).
    EXPECT_EQ(y, c.year < 0 ? year : c.year) << c.bytes;
    EXPECT_EQ(mo, c.month < 0 ? month : c.month) << c.bytes;
    EXPECT_EQ(d, c.day < 0 ? day : c.day) << c.bytes;
    EXPECT_EQ(h, c.hour) << c.bytes;
    EXPECT_EQ(mi, c.minute) << c.bytes;
    EXPECT_EQ(s, c.second) << c.bytes;
    EXPECT_EQ(ms, c.ms) << c.bytes;
  }
}

TEST_F(DlmsDateDecoding, OtherValuesAreNoDates) {
  const struct {
    uint32_t tag;
    const char* bytes;
  } cases[] = {
      {9, "07 EA 0C 0D 07 05 13 33 00 80 00"},     // 11 bytes
      {25, "07 EA 0C 0D 07"},                       // a date-time of 5
      {10, "07 EA 0C 0D 07 05 13 33 00 80 00 00"},  // a visible-string
      {27, "08 1E 00"},
      {9, "07 EA 0D 01 FF 00 00 00 00 80 00 FF"},   // month 13
      {9, "07 EA 02 1E FF 00 00 00 00 80 00 FF"},   // February 30
      {9, "07 EA FE 01 FF 00 00 00 00 80 00 FF"},   // daylight-saving month: not one date
  };
  for (const auto& c : cases) {
    // The record starts non-empty, so the emptiness check proves that a refused answer also clears
    // the output.
    Kel_DateTime t{1, 1};
    // Wrong lengths, a visible-string tag, month 13, February 30 and a month value of FE each
    // count as a bad answer, not an invalid argument.
    EXPECT_EQ(decode(c.tag, hex(c.bytes), &t), KEL_E_BAD_ANSWER) << c.bytes;
    EXPECT_EQ(Kel_Utils_IsEmptyDate(&t), 1u);
  }
}

TEST(DlmsDateTime, CopyEmptiesDatesNotAfterTheEpoch) {
  // Exactly 1970-01-01 00:00:00 counts as "not after" and is emptied, while one second later is
  // copied.
  const Kel_DateTime epoch = at(1970, 1, 1), before = at(1969, 12, 31, 23, 59, 59), after = at(1970, 1, 1, 0, 0, 1);
  Kel_DateTime out{5, 5};
  EXPECT_EQ(Kel_Dlms_Utils_CopyDateTime(&before, &out), KEL_OK);
  EXPECT_EQ(Kel_Utils_IsEmptyDate(&out), 1u);
  out = Kel_DateTime{5, 5};
  Kel_Dlms_Utils_CopyDateTime(&epoch, &out);
  EXPECT_EQ(Kel_Utils_IsEmptyDate(&out), 1u);
  Kel_Dlms_Utils_CopyDateTime(&after, &out);
  EXPECT_EQ(out.Seconds, after.Seconds);
}

TEST(DlmsDateTime, EncodedDateTimesDecodeBack) {
  const Kel_DateTime t = at(2031, 7, 4, 23, 5, 9);
  for (uint32_t tag : {9u, 25u}) {
    uint8_t out[KEL_DLMS_DATETIME_SIZE];
    // The encoder writes tag, length and content in one buffer. The decoder is fed the same three
    // parts, so both tag 9 and tag 25 must give back the same seconds.
    ASSERT_EQ(Kel_Dlms_Utils_SetDateTime(&t, tag, 0, out), KEL_OK);
    Kel_Dlms_ValueParams v{};
    v.Tag = out[0];
    v.Data = out + 2;
    v.Length = out[1];
    Kel_DateTime back{};
    ASSERT_EQ(Kel_Dlms_Utils_GetDateTime(&v, &back), KEL_OK);
    EXPECT_EQ(back.Seconds, t.Seconds);
  }
}

}  // namespace
