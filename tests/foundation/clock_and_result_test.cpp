/*
 * Tests the foundation virtual clock and the result-code table. A ScopedVirtualClock replaces the
 * time source for its scope, so sleepMs moves monotonic and wall time forward together and leaving
 * the scope brings back the system clock. The result tests check Kel_Result_Name and
 * Kel_Result_Text on sample codes. They then read the public header's #define lines and compare
 * them with the KEL_RESULT_CODES row list, so constants and rows must stay in step.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "foundation/clock.h"
#include "kelmora/result.h"

namespace kel::foundation {
namespace {

TEST(VirtualClock, SleepingAdvancesBothClocksAtOnce) {
  ScopedVirtualClock scoped(1767225600);
  const int64_t before = monotonicMs();
  const timespec wallBefore = wallClockNow();
  // A 60000 ms sleep shows as exactly 60 s on the wall clock and 60000 ms in sleptMs; exact
  // equality holds because time moves only by the sleep.
  sleepMs(60000);
  EXPECT_EQ(monotonicMs() - before, 60000);
  EXPECT_EQ(wallClockNow().tv_sec - wallBefore.tv_sec, 60);
  EXPECT_EQ(scoped.clock().sleptMs(), 60000);
}

TEST(VirtualClock, ScopeRestoresTheSystemClock) {
  {
    ScopedVirtualClock scoped(0);
    EXPECT_LT(wallClockNow().tv_sec, 10);
  }
  EXPECT_GT(wallClockNow().tv_sec, 1700000000);
}

TEST(ResultTable, NamesAndMeaningsFollowTheKind) {
  // KEL_E_METER_REFUSED | 0x0003 is still named KEL_E_METER_REFUSED: the name follows the kind,
  // not the low 16 detail bits.
  struct Case {
    uint32_t code;
    const char* name;
  } cases[] = {
      {KEL_OK, "KEL_OK"},
      {KEL_STOP_REQUESTED, "KEL_STOP_REQUESTED"},
      {KEL_E_METER_REFUSED | 0x0003u, "KEL_E_METER_REFUSED"},
      {KEL_E_REFUSED, "KEL_E_REFUSED"},
      {0x12340000u, "KEL_UNKNOWN"},
  };
  for (const Case& c : cases) EXPECT_STREQ(Kel_Result_Name(c.code), c.name) << std::hex << c.code;
  EXPECT_STREQ(Kel_Result_Text(KEL_E_SILENCE), "nothing arrived within the answer time-out");
  EXPECT_TRUE(KEL_FAILED(KEL_E_REFUSED));
  EXPECT_FALSE(KEL_FAILED(KEL_WAIT_TIMED_OUT));
}

// Every constant the public header defines has its row: its own name, a meaning, a unique kind with
// the lower 16 bits clear. A #define added without a row would report KEL_UNKNOWN here.
TEST(ResultTable, EveryDefinedConstantHasItsRow) {
  std::ifstream header(KEL_SOURCE_DIR "/include/kelmora/result.h");
  ASSERT_TRUE(header.good());
  // Matches only names followed by an eight-digit hex value with a u suffix; #define lines in any
  // other form are skipped.
  const std::regex define(R"(^#define (KEL_(?:E_)?[A-Z0-9_]+) +(0x[0-9A-Fa-f]{8})u\s*$)");
  std::set<uint32_t> kinds;
  std::string line;
  while (std::getline(header, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, define)) continue;
    const uint32_t value = static_cast<uint32_t>(std::stoul(m[2].str(), nullptr, 16));
    EXPECT_STREQ(Kel_Result_Name(value), m[1].str().c_str());
    EXPECT_STRNE(Kel_Result_Text(value), "unknown result code") << m[1];
    EXPECT_EQ(KEL_DETAIL(value), 0u) << m[1];
    EXPECT_TRUE(kinds.insert(value).second) << m[1] << " repeats a kind";
  }
// Each row of KEL_RESULT_CODES expands to +1, so kRows is 0 + 1 + 1 + ..., one per row.
#define KEL_COUNT_ROW(name, value, meaning) +1
  constexpr size_t kRows = 0 KEL_RESULT_CODES(KEL_COUNT_ROW);
#undef KEL_COUNT_ROW
  EXPECT_EQ(kinds.size(), kRows) << "a row without its #define, or a #define the pattern above missed";
}

}  // namespace
}  // namespace kel::foundation
