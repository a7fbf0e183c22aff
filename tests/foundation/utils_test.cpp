// Byte and text utilities, platform string helpers and the UTF converters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kelmora/foundation.h"

namespace {

// Exercises the foundation helpers one area per test: bit and byte-mask flags, decimal rounding
// and small math helpers, substring counting, sorting and path endings, bounded text builders for
// hex dumps and name=value lists, the platform string and memory copies, and the two UTF
// converters. Each test checks the results and also the codes returned for null, zero-size or
// out-of-range arguments, and most outputs are compared byte for byte. The UTF tests share two
// helpers that size a vector, run a converter into it and shrink it to the count the converter
// returns.
TEST(UtilsBits, BitsOfAWordAndOfAMask) {
  // A null buffer counts as empty whatever length is passed, and a zero length counts as empty
  // even over non-zero data.
  EXPECT_EQ(Kel_Utils_IsEmpty(nullptr, 4), 1u);
  const uint8_t zeros[3] = {0, 0, 0};
  const uint8_t some[3] = {0, 0, 1};
  EXPECT_EQ(Kel_Utils_IsEmpty(zeros, 3), 1u);
  EXPECT_EQ(Kel_Utils_IsEmpty(some, 3), 0u);
  EXPECT_EQ(Kel_Utils_IsEmpty(some, 0), 1u);

  uint64_t word = 0;
  // Bits are numbered 0 to 63 with 63 the top bit, so setting 63 and then 0 yields
  // 0x8000000000000001.
  EXPECT_EQ(Kel_Utils_SetBit64(&word, 63), KEL_OK);
  EXPECT_EQ(Kel_Utils_SetBit64(&word, 0), KEL_OK);
  EXPECT_EQ(word, 0x8000000000000001ull);
  EXPECT_EQ(Kel_Utils_IsSetBit64(word, 63), 1u);
  // Bit 64 is out of range; the query answers 0 instead of reporting an error.
  EXPECT_EQ(Kel_Utils_IsSetBit64(word, 64), 0u);
  EXPECT_EQ(Kel_Utils_ClearBit64(&word, 63), KEL_OK);
  EXPECT_EQ(word, 1u);
  // Rejected set calls must leave the word as it was, which the comparison with 1 after them
  // confirms.
  EXPECT_EQ(Kel_Utils_SetBit64(&word, 64), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_Utils_SetBit64(nullptr, 1), KEL_E_INVALID_ARG);
  EXPECT_EQ(word, 1u);

  uint8_t mask[2] = {0, 0};
  // Bit 9 falls in byte 9 / 8 = 1 at position 9 % 8 = 1, so that byte becomes 0x02.
  EXPECT_EQ(Kel_Utils_SetMask(9, mask, 2), KEL_OK);
  EXPECT_EQ(mask[1], 0x02) << "least significant bit first within a byte";
  EXPECT_EQ(Kel_Utils_IsSetMask(9, mask, 2), 1u);
  // With a one-byte mask, bit 9 lies past the end, so the query answers 0 instead of reading
  // beyond the mask.
  EXPECT_EQ(Kel_Utils_IsSetMask(9, mask, 1), 0u);
  EXPECT_EQ(Kel_Utils_IsSetMask(9, nullptr, 2), 0u);
  // Two bytes hold bits 0 to 15, so bit 16 is refused by both set and clear with KEL_E_TOO_BIG.
  EXPECT_EQ(Kel_Utils_SetMask(16, mask, 2), KEL_E_TOO_BIG);
  EXPECT_EQ(Kel_Utils_ClearMask(16, mask, 2), KEL_E_TOO_BIG);
  EXPECT_EQ(Kel_Utils_ClearMask(9, mask, 2), KEL_OK);
  EXPECT_EQ(mask[1], 0);
}

TEST(UtilsMath, RoundingPowerAndAbsolute) {
  struct Case {
    uint8_t decimals;
    double value;
    double expected;
  };
  // Halves round away from zero for both signs, e.g. 2.5 to 3 and -2.5 to -3, and 7.25 at one
  // decimal gives 7.3; magnitudes far beyond 32 bits, down to -1e300, must come through the
  // scaling intact.
  for (const Case& c : {Case{0, 2.5, 3.0}, Case{0, -2.5, -3.0}, Case{2, -1.005, -1.0}, Case{2, 1.235, 1.24},
                        Case{3, 0.0004, 0.0}, Case{1, 7.25, 7.3},
                        // Scaled magnitudes beyond 32 bits: the old 32-bit truncation gave garbage here.
                        Case{0, 5000000000.4, 5000000000.0}, Case{2, 123456789.126, 123456789.13},
                        Case{0, -1e300, -1e300}}) {
    EXPECT_DOUBLE_EQ(Kel_Utils_RoundValue(c.decimals, c.value), c.expected) << c.value << " @" << int(c.decimals);
  }
  // The sign of a negative input is kept after rounding.
  EXPECT_TRUE(std::signbit(Kel_Utils_RoundValue(2, -1.005)));

  // Exact equality is used, so these must be the exact doubles; per the cases, exponent 2.5 yields
  // the same 8.0 as 3.0, and a negative exponent yields 1.0.
  EXPECT_EQ(Kel_Utils_MathPow(2.0, 2.5), 8.0);
  EXPECT_EQ(Kel_Utils_MathPow(2.0, 3.0), 8.0);
  EXPECT_EQ(Kel_Utils_MathPow(10.0, 1.0), 10.0);
  EXPECT_EQ(Kel_Utils_MathPow(10.0, 0.0), 1.0);
  EXPECT_EQ(Kel_Utils_MathPow(10.0, -2.0), 1.0);
  EXPECT_EQ(Kel_Utils_MathAbs(-3.5), 3.5);
}

// Three-way comparator for the sort test: it returns -1, 0 or 1 from two comparisons, so it cannot
// overflow the way x - y could for far-apart ints.
int compareInts(const void* a, const void* b) {
  const int x = *static_cast<const int*>(a);
  const int y = *static_cast<const int*>(b);
  return (x > y) - (x < y);
}

TEST(UtilsText, CountingSortingAndPaths) {
  // Seeded with 99 so the checks show that each call overwrites the count.
  uint32_t count = 99;
  ASSERT_EQ(Kel_Utils_CountSubstringsInString("aaaa", "aa", &count), KEL_OK);
  EXPECT_EQ(count, 3u) << "overlapping matches count";
  // Adjacent separators count separately: "a,b,,c" holds three commas.
  ASSERT_EQ(Kel_Utils_CountSubstringsInString("a,b,,c", ",", &count), KEL_OK);
  EXPECT_EQ(count, 3u);
  // An empty pattern is accepted and yields zero matches, not an error.
  ASSERT_EQ(Kel_Utils_CountSubstringsInString("abc", "", &count), KEL_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(Kel_Utils_CountSubstringsInString(nullptr, "a", &count), KEL_E_INVALID_ARG);

  int values[] = {5, -1, 3, 3, 0};
  // The duplicate 3s end up adjacent; a zero count, a null base or a null comparator is refused
  // with KEL_E_INVALID_ARG.
  ASSERT_EQ(Kel_Utils_QSort(values, 5, sizeof(int), compareInts), KEL_OK);
  EXPECT_EQ(std::vector<int>(values, values + 5), (std::vector<int>{-1, 0, 3, 3, 5}));
  EXPECT_EQ(Kel_Utils_QSort(values, 0, sizeof(int), compareInts), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_Utils_QSort(nullptr, 5, sizeof(int), compareInts), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_Utils_QSort(values, 5, sizeof(int), nullptr), KEL_E_INVALID_ARG);

  struct Case {
    const char* text;
    uint32_t size;
    const char* expected;
  };
  // The size is the buffer room the separator must fit in: "abc" with size 5 becomes "abc/" (four
  // characters plus terminator), "abcd" with size 5 would need six bytes and stays as it is, an
  // empty path gets no separator and a path already ending in '/' is unchanged.
  for (const Case& c : {Case{"/dev", 8, "/dev/"}, Case{"/dev/", 8, "/dev/"}, Case{"", 8, ""},
                        Case{"abc", 5, "abc/"}, Case{"abcd", 5, "abcd"}}) {
    // Zero-filled so the copied text is terminated and the bytes after it are defined.
    char text[8] = {};
    std::strcpy(text, c.text);
    ASSERT_EQ(Kel_Utils_SetPathSeparator(text, c.size), KEL_OK);
    EXPECT_STREQ(text, c.expected);
  }
}

TEST(UtilsText, HexDumpMarksACut) {
  const uint8_t bytes[] = {0x01, 0x02, 0x03};
  char text[32];
  // The dump is the byte count in brackets followed by each byte as a space and two hex digits;
  // the full text here needs 13 bytes.
  ASSERT_EQ(Kel_Utils_DataToStr(bytes, 3, text, sizeof(text)), KEL_OK);
  EXPECT_STREQ(text, "[3] 01 02 03");
  char small[12];
  // Twelve bytes are one short of the 13 needed, so the tail is replaced by the marker, leaving 11
  // characters plus the terminator.
  ASSERT_EQ(Kel_Utils_DataToStr(bytes, 3, small, sizeof(small)), KEL_OK);
  EXPECT_STREQ(small, "[3] 01  ...") << "the last five positions are overwritten";
  char tiny[4];
  // Four bytes hold only the count prefix and its terminator, so neither a byte nor the marker is
  // written.
  ASSERT_EQ(Kel_Utils_DataToStr(bytes, 3, tiny, sizeof(tiny)), KEL_OK);
  EXPECT_STREQ(tiny, "[3]");
  ASSERT_EQ(Kel_Utils_DataToStr(bytes, 0, text, sizeof(text)), KEL_OK);
  EXPECT_STREQ(text, "[0]");
  // Null data is not an error: the text is emptied and KEL_OK returned.
  ASSERT_EQ(Kel_Utils_DataToStr(nullptr, 3, text, sizeof(text)), KEL_OK);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(Kel_Utils_DataToStr(bytes, 3, nullptr, 4), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_Utils_DataToStr(bytes, 3, text, 0), KEL_E_INVALID_ARG);
  // The record form carries pointer and length together and formats exactly like the two-argument
  // call.
  const Kel_Utils_DataRecord record = {bytes, 2};
  ASSERT_EQ(Kel_Utils_DataToStr2(&record, text, sizeof(text)), KEL_OK);
  EXPECT_STREQ(text, "[2] 01 02");
}

// Value renderer handed to the list builder: it writes the int in decimal, bounded by room, and
// returns KEL_OK whatever fits, leaving truncation to the builder.
uint32_t renderInt(const void* argument, char* text, uint32_t room) {
  std::snprintf(text, room, "%d", *static_cast<const int*>(argument));
  return KEL_OK;
}

TEST(UtilsText, NameValueListsStopWhenFull) {
  // Starts with stale text to show that a call whose first argument is 1 overwrites the buffer
  // rather than appending.
  char text[64] = "stale";
  uint32_t length = 0;
  const int a = 12;
  const int b = -7;
  // Entries are joined with ", "; the value from the call whose fifth argument is 1 is wrapped in
  // parentheses, giving b=(-7).
  ASSERT_EQ(Kel_Utils_AddValueToStr(1, "a", renderInt, &a, 0, text, sizeof(text), &length), KEL_OK);
  ASSERT_EQ(Kel_Utils_AddValueToStr(0, "b", renderInt, &b, 1, text, sizeof(text), &length), KEL_OK);
  EXPECT_STREQ(text, "a=12, b=(-7)");
  // The running length follows the text, so each call appends at its end.
  EXPECT_EQ(length, std::strlen(text));

  char small[10] = {};
  // Ten bytes hold "a=12, bb=" (nine characters and the terminator) but not the value, so output
  // stops after the name and the length is 9, still with KEL_OK.
  ASSERT_EQ(Kel_Utils_AddValueToStr(1, "a", renderInt, &a, 0, small, sizeof(small), &length), KEL_OK);
  ASSERT_EQ(Kel_Utils_AddValueToStr(0, "bb", renderInt, &b, 1, small, sizeof(small), &length), KEL_OK);
  EXPECT_STREQ(small, "a=12, bb=");
  EXPECT_EQ(length, 9u);
  // Once the buffer is full, later entries are dropped without error, and the length pointer may
  // be null.
  ASSERT_EQ(Kel_Utils_AddValueToStr(0, "c", renderInt, &b, 0, small, sizeof(small), nullptr), KEL_OK);
  EXPECT_STREQ(small, "a=12, bb=");
  // A null name or a zero buffer size is refused even though nothing would be written.
  EXPECT_EQ(Kel_Utils_AddValueToStr(0, nullptr, renderInt, &b, 0, small, sizeof(small), nullptr), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_Utils_AddValueToStr(0, "c", renderInt, &b, 0, small, 0, nullptr), KEL_E_INVALID_ARG);
}

TEST(PlatformStrings, BoundedCopiesReportTruncation) {
  // Six bytes hold five characters and the terminator.
  char buffer[6];
  EXPECT_EQ(Kel_P_String_strcpy_s(buffer, sizeof(buffer), "hello"), KEL_OK);
  EXPECT_STREQ(buffer, "hello");
  // A source that is too long is truncated to what fits, still terminated, and reported as
  // KEL_E_NO_MEMORY.
  EXPECT_EQ(Kel_P_String_strcpy_s(buffer, sizeof(buffer), "toolong"), KEL_E_NO_MEMORY);
  EXPECT_STREQ(buffer, "toolo");
  EXPECT_EQ(Kel_P_String_strcpy_s(buffer, 0, "x"), KEL_E_INVALID_ARG);

  Kel_P_String_strcpy_s(buffer, sizeof(buffer), "ab");
  EXPECT_EQ(Kel_P_String_strcat_s(buffer, sizeof(buffer), "cd"), KEL_OK);
  EXPECT_STREQ(buffer, "abcd");
  // Appending "efg" to "abcd" has room for just one more character before the terminator.
  EXPECT_EQ(Kel_P_String_strcat_s(buffer, sizeof(buffer), "efg"), KEL_E_NO_MEMORY);
  EXPECT_STREQ(buffer, "abcde");
  EXPECT_EQ(Kel_P_String_strcat_s(buffer, 0, "x"), KEL_E_INVALID_ARG);

  char target[6];
  std::memset(target, '#', sizeof(target));
  // The '#' fill shows which bytes were written; with three characters into six bytes a terminator
  // follows the copy.
  EXPECT_EQ(Kel_P_String_strncpy(target, sizeof(target), "abcdef", 3), KEL_OK);
  EXPECT_STREQ(target, "abc");
  std::memset(target, '#', sizeof(target));
  EXPECT_EQ(Kel_P_String_strncpy(target, 3, "abcdef", 3), KEL_OK);
  EXPECT_EQ(std::string(target, 4), "abc#") << "no terminator when the length fills the size";
  // Asking to copy more than the target size is refused even when the source itself is shorter.
  EXPECT_EQ(Kel_P_String_strncpy(target, 3, "ab", 4), KEL_E_INVALID_ARG);
  std::memset(target, '#', sizeof(target));
  // Source "a" with length 4: copying stops at the source terminator, bytes 1 to 3 are zeroed and
  // a terminator goes at byte 4, so byte 5 keeps its '#'.
  EXPECT_EQ(Kel_P_String_strncpy(target, sizeof(target), "a", 4), KEL_OK);
  EXPECT_EQ(std::string(target, 6), std::string("a\0\0\0\0#", 6)) << "a short text is not read past its end";

  uint8_t bytes[4] = {9, 9, 9, 9};
  const uint8_t source[5] = {1, 2, 3, 4, 5};
  // A source larger than the target is refused before any byte is copied, so bytes[0] keeps its 9.
  EXPECT_EQ(Kel_P_Memory_MemCpy(bytes, 4, source, 5), KEL_E_TOO_BIG);
  EXPECT_EQ(bytes[0], 9);
  EXPECT_EQ(Kel_P_Memory_MemCpy(bytes, 4, source, 4), KEL_OK);
  EXPECT_EQ(bytes[3], 4);
  EXPECT_EQ(Kel_P_Memory_MemCpy(nullptr, 4, source, 1), KEL_E_INVALID_ARG);
}

TEST(PlatformStrings, NumbersAndCaseInsensitiveComparison) {
  // Leading spaces are skipped and parsing stops at the first non-digit; an overflowing number
  // clamps to INT32_MAX, and null gives 0.
  EXPECT_EQ(Kel_P_String_CharAToInt("  -42abc"), -42);
  EXPECT_EQ(Kel_P_String_CharAToInt("x"), 0);
  EXPECT_EQ(Kel_P_String_CharAToInt("99999999999"), INT32_MAX);
  EXPECT_EQ(Kel_P_String_CharAToInt(nullptr), 0);
  EXPECT_DOUBLE_EQ(Kel_P_String_CharAToDouble("3.25V"), 3.25);

  // Case-insensitive comparison returning exactly -1, 0 or 1; a proper prefix sorts first, and a
  // null on either side gives -1.
  EXPECT_EQ(Kel_P_String_strnicmp("Meter", "mETER"), 0);
  EXPECT_EQ(Kel_P_String_strnicmp("abc", "ABD"), -1);
  EXPECT_EQ(Kel_P_String_strnicmp("abd", "ABC"), 1);
  EXPECT_EQ(Kel_P_String_strnicmp("ab", "abc"), -1);
  EXPECT_EQ(Kel_P_String_strnicmp(nullptr, "a"), -1);
  EXPECT_EQ(Kel_P_String_strnicmp("a", nullptr), -1);
}

using Units = std::vector<uint16_t>;
using Bytes = std::vector<uint8_t>;

// Converts into a buffer of capacity bytes and trims it to the count returned, so the vector holds
// exactly the bytes written.
Bytes toUtf8(const Units& units, uint32_t capacity = 64) {
  Bytes out(capacity);
  out.resize(Kel_Utf_Utf16ToUtf8(units.data(), static_cast<uint32_t>(units.size()), out.data(), capacity));
  return out;
}

// Decodes into a buffer of capacity units and trims it to the count returned, so the vector holds
// exactly the units written.
Units toUtf16(const Bytes& bytes, uint32_t capacity = 64) {
  Units out(capacity);
  out.resize(Kel_Utf_Utf8ToUtf16(bytes.data(), static_cast<uint32_t>(bytes.size()), out.data(), capacity));
  return out;
}

TEST(Utf, Utf16ToUtf8EncodesAndReplacesBadSurrogates) {
  struct Case {
    Units in;
    Bytes out;
  };
  // Each unpaired surrogate (alone, leading or trailing, or followed by a non-surrogate) becomes
  // the three-byte replacement character, and the unit after it is still converted.
  const Case cases[] = {
      {{0x41, 0x44F, 0x20AC}, {0x41, 0xD1, 0x8F, 0xE2, 0x82, 0xAC}},
      {{0xD83D, 0xDE00}, {0xF0, 0x9F, 0x98, 0x80}},
      {{0xD800}, {0xEF, 0xBF, 0xBD}},
      {{0xDC00, 0x41}, {0xEF, 0xBF, 0xBD, 0x41}},
      {{0xD800, 0x41}, {0xEF, 0xBF, 0xBD, 0x41}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toUtf8(c.in), c.out);
    // With a null output and zero capacity, the converter writes nothing and returns the length
    // the full output would need, which must equal the bytes produced above.
    EXPECT_EQ(Kel_Utf_Utf16ToUtf8(c.in.data(), static_cast<uint32_t>(c.in.size()), nullptr, 0), c.out.size());
  }
  // A character that does not fit is skipped and the next one still goes in.
  const Units mixed = {0x20AC, 0x41};
  Bytes out(2);
  // The three-byte character does not fit in two bytes and is skipped, but the one-byte letter
  // after it is written, so the count is 1.
  EXPECT_EQ(Kel_Utf_Utf16ToUtf8(mixed.data(), 2, out.data(), 2), 1u);
  EXPECT_EQ(out[0], 0x41);
}

TEST(Utf, Utf8ToUtf16DecodesAndReplacesMalformedInput) {
  struct Case {
    Bytes in;
    Units out;
  };
  const Case cases[] = {
      {{0x41, 0xD1, 0x8F, 0xE2, 0x82, 0xAC}, {0x41, 0x44F, 0x20AC}},
      {{0xF0, 0x9F, 0x98, 0x80}, {0xD83D, 0xDE00}},
      {{0x80, 0x41}, {0xFFFD, 0x41}},              // stray continuation byte
      {{0xE2, 0x82}, {0xFFFD}},                    // cut by the end of input
      {{0xE2, 0x41, 0x42}, {0xFFFD, 0x41, 0x42}},  // cut by a non-continuation, which is read again
      {{0xC0, 0x80}, {0xFFFD}},                    // over-long NUL
      {{0xED, 0xA0, 0x80}, {0xFFFD}},              // encoded surrogate
      {{0xF4, 0x90, 0x80, 0x80}, {0xFFFD}},        // above U+10FFFF
      {{0xFF}, {0xFFFD}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toUtf16(c.in), c.out);
    // The same sizing query in this direction: with null output and zero capacity, it returns the
    // count of units the decode would produce.
    EXPECT_EQ(Kel_Utf_Utf8ToUtf16(c.in.data(), static_cast<uint32_t>(c.in.size()), nullptr, 0), c.out.size());
  }
  // A pair that does not fit is skipped; a following single unit still fits.
  EXPECT_EQ(toUtf16({0xF0, 0x9F, 0x98, 0x80, 0x41}, 1), (Units{0x41}));
}

}  // namespace
