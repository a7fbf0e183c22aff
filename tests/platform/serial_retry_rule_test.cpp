// The platform retry rule shared by serial ports and sockets.
#include <cerrno>

#include <gtest/gtest.h>

#include "foundation/clock.h"
#include "platform/retry.h"

namespace {

// A system call stand-in that fails with the listed errno values in turn, then succeeds with 7.
struct ScriptedCall {
  // The errno values to report, one per call, in order.
  std::vector<int> failures;
  size_t calls = 0;
  int operator()() {
    if (calls < failures.size()) {
      errno = failures[calls++];
      return -1;
    }
    // The succeeding call is counted too, so calls equals the number of attempts.
    ++calls;
    return 7;
  }
};

TEST(PlatformRetryRule, RepeatsAsTheRuleSays) {
  struct Case {
    const char* name;
    std::vector<int> failures;
    int result;
    size_t calls;
    int64_t sleptMs;
    int lastErrno;
  };
  // Traced through "EINTR breaks an EAGAIN run": two EAGAIN sleep 10 ms each (20), EINTR resets
  // the run with no pause, two more EAGAIN bring the total to 40, and the sixth call succeeds;
  // without the reset the third EAGAIN would end it.
  const Case cases[] = {
      {"success at once", {}, 7, 1, 0, 0},
      {"EINTR without limit and without pause", std::vector<int>(50, EINTR), 7, 51, 0, 0},
      {"two EAGAIN after 10 ms each", {EAGAIN, EAGAIN}, 7, 3, 20, 0},
      {"third EAGAIN in a row ends", {EAGAIN, EAGAIN, EAGAIN}, -1, 3, 20, EAGAIN},
      {"EINTR breaks an EAGAIN run", {EAGAIN, EAGAIN, EINTR, EAGAIN, EAGAIN}, 7, 6, 40, 0},
      {"other errors end at once", {EIO}, -1, 1, 0, EIO},
      {"EAGAIN then other error", {EAGAIN, EBADF}, -1, 2, 10, EBADF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Pauses go to a virtual clock, so sleptMs counts the total the rule asked for and the test
    // takes no real time.
    kel::foundation::ScopedVirtualClock clock;
    ScriptedCall call{c.failures};
    // Cleared so a success case does not see an errno left over from an earlier case.
    errno = 0;
    const int result = kel::platform::retrySyscall(call);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(call.calls, c.calls);
    EXPECT_EQ(clock.clock().sleptMs(), c.sleptMs);
    // errno is compared only on failure; after success its value is not checked.
    if (c.result == -1) {
      EXPECT_EQ(errno, c.lastErrno);
    }
  }
}

}  // namespace
