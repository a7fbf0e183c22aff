// The library's one seam for time: every clock reading and every sleep goes through here, so tests
// can install a virtual clock and run idle limits, reconnect pauses and busy waits in microseconds.
#pragma once

#include <cstdint>
#include <ctime>

namespace kel::foundation {

class ClockSource {
 public:
  virtual ~ClockSource() = default;
  // CLOCK_MONOTONIC reading.
  virtual timespec monotonic() = 0;
  // CLOCK_REALTIME reading (seconds and nanoseconds since 1970, UTC).
  virtual timespec wallClock() = 0;
  virtual void sleepMs(uint32_t ms) = 0;
};

timespec monotonicNow();
int64_t monotonicMs();
timespec wallClockNow();
void sleepMs(uint32_t ms);

// Installs a clock for the whole process and returns the previous one; nullptr restores the system
// clock. Not meant to be switched while other threads read the clock.
ClockSource* installClock(ClockSource* clock);

// A clock that moves only when told to or when someone sleeps: sleeping advances it at once.
// Safe to use from several threads.
class VirtualClock final : public ClockSource {
 public:
  explicit VirtualClock(int64_t startWallSeconds = 1767225600 /* 2026-01-01T00:00:00Z */);
  timespec monotonic() override;
  timespec wallClock() override;
  void sleepMs(uint32_t ms) override;
  void advanceMs(int64_t ms);
  void advanceNs(int64_t ns);
  int64_t nowNs() const;
  // Total milliseconds that callers asked to sleep since construction.
  int64_t sleptMs() const;

 private:
  int64_t startWallNs_;
  alignas(8) volatile int64_t elapsedNs_ = 0;
  alignas(8) volatile int64_t sleptMs_ = 0;
};

// Installs a virtual clock for a scope (tests, in-process simulators) and restores the previous one.
class ScopedVirtualClock {
 public:
  explicit ScopedVirtualClock(int64_t startWallSeconds = 1767225600);
  ~ScopedVirtualClock();
  ScopedVirtualClock(const ScopedVirtualClock&) = delete;
  ScopedVirtualClock& operator=(const ScopedVirtualClock&) = delete;
  VirtualClock& clock() { return clock_; }

 private:
  VirtualClock clock_;
  ClockSource* previous_;
};

}  // namespace kel::foundation
