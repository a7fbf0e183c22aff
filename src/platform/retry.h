// The platform layer's one rule for system calls: EINTR is repeated at once without limit, EAGAIN
// is repeated after a 10 ms pause at most twice (the third EAGAIN in a row ends the operation), any
// other failure ends it. Callers map a final failure onto KEL_E_SYSTEM unless their operation says
// otherwise; errno is left as the last call set it.
#pragma once

#include <cerrno>

#include "foundation/clock.h"
#include "foundation/system_error.h"

namespace kel::platform {

inline constexpr int kEagainRetries = 2;
inline constexpr uint32_t kEagainPauseMs = 10;

// Runs call() (a system call returning -1 on failure, like open, read, poll, ioctl, semop) under the
// retry rule and returns its last result. A final failure is recorded as the thread's last system
// error (Kel_P_System_GetLastError) under the name given, so that a host can tell why; errno stays.
template <typename Call>
auto retrySyscall(const char* name, Call&& call) -> decltype(call()) {
  int eagainInRow = 0;
  for (;;) {
    auto result = call();
    if (result != -1) return result;
    if (errno == EINTR) {
      eagainInRow = 0;
      continue;
    }
    if (errno == EAGAIN && eagainInRow < kEagainRetries) {
      ++eagainInRow;
      const int saved = errno;
      kel::foundation::sleepMs(kEagainPauseMs);
      errno = saved;
      continue;
    }
    kel::foundation::recordSystemError(name, errno);
    return result;
  }
}

// The same for a call whose name a host would not need to act on.
template <typename Call>
auto retrySyscall(Call&& call) -> decltype(call()) {
  return retrySyscall(nullptr, static_cast<Call&&>(call));
}

}  // namespace kel::platform
