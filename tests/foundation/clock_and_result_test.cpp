#include <gtest/gtest.h>

#include "foundation/clock.h"
#include "kelmora/result.h"

namespace kel::foundation {
namespace {

TEST(VirtualClock, SleepingAdvancesBothClocksAtOnce) {
  ScopedVirtualClock scoped(1767225600);
  const int64_t before = monotonicMs();
  const timespec wallBefore = wallClockNow();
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

}  // namespace
}  // namespace kel::foundation
