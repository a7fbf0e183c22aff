// The library's one stopwatch, over the monotonic clock of the clock seam, so tests can move it with a
// virtual clock. Interval timers, timed waits and the channels' write stopwatch all measure with it.
#include <cstring>

#include "foundation/clock.h"
#include "kelmora/foundation.h"

namespace {

int64_t wholeMs(int64_t seconds, int64_t nanoseconds) { return seconds * 1000 + nanoseconds / 1000000; }

uint64_t elapsedMs(Kel_P_Stopwatch* sw) {
  const timespec now = kel::foundation::monotonicNow();
  sw->LastSeconds = now.tv_sec;
  sw->LastNanoseconds = now.tv_nsec;
  const int64_t ms = wholeMs(sw->LastSeconds, sw->LastNanoseconds) - wholeMs(sw->StartSeconds, sw->StartNanoseconds);
  return ms < 0 ? 0u : static_cast<uint64_t>(ms);
}

}  // namespace

extern "C" {

KEL_API uint32_t Kel_P_Stopwatch_Reset(Kel_P_Stopwatch* sw) {
  if (sw == nullptr) return KEL_E_INVALID_ARG;
  memset(sw, 0, sizeof(*sw));
  return KEL_OK;
}

KEL_API uint32_t Kel_P_Stopwatch_Start(Kel_P_Stopwatch* sw) {
  if (sw == nullptr) return KEL_E_INVALID_ARG;
  const timespec now = kel::foundation::monotonicNow();
  sw->StartSeconds = now.tv_sec;
  sw->StartNanoseconds = now.tv_nsec;
  sw->Running = 1;
  return KEL_OK;
}

KEL_API uint32_t Kel_P_Stopwatch_Restart(Kel_P_Stopwatch* sw) {
  if (sw == nullptr) return KEL_E_INVALID_ARG;
  Kel_P_Stopwatch_Reset(sw);
  return Kel_P_Stopwatch_Start(sw);
}

KEL_API uint32_t Kel_P_Stopwatch_IsRunning(Kel_P_Stopwatch* sw, uint32_t* running) {
  if (sw == nullptr || running == nullptr) return KEL_E_INVALID_ARG;
  *running = sw->Running != 0 ? 1u : 0u;
  return KEL_OK;
}

KEL_API uint32_t Kel_P_Stopwatch_GetMSecElapsed(Kel_P_Stopwatch* sw, uint64_t* ms) {
  if (sw == nullptr || ms == nullptr) return KEL_E_INVALID_ARG;
  *ms = sw->Running != 0 ? elapsedMs(sw) : sw->AccumulatedMs;
  return KEL_OK;
}

KEL_API uint32_t Kel_P_Stopwatch_Stop(Kel_P_Stopwatch* sw) {
  if (sw == nullptr) return KEL_E_INVALID_ARG;
  if (sw->Running != 0) {
    sw->AccumulatedMs += elapsedMs(sw);
    sw->Running = 0;
  }
  return KEL_OK;
}

}  // extern "C"
