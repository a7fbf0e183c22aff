/*
 * Routes every clock reading and every sleep through one process-wide atomic pointer to a
 * ClockSource, which starts at a static system clock backed by clock_gettime and nanosleep.
 * installClock swaps that pointer. VirtualClock replaces real time with counters that move only
 * when advanced or slept on. ScopedVirtualClock installs one for its lifetime and puts the
 * previous clock back when destroyed.
 */
#include "foundation/clock.h"

#include <atomic>
#include <cerrno>

namespace kel::foundation {
namespace {

class SystemClock final : public ClockSource {
 public:
  timespec monotonic() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts;
  }
  timespec wallClock() override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts;
  }
  void sleepMs(uint32_t ms) override {
    timespec request{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // A signal interrupts nanosleep with EINTR; the loop sleeps again for what remains, so the
    // full time passes.
    timespec remaining{};
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
  }
};

SystemClock gSystemClock;
std::atomic<ClockSource*> gClock{&gSystemClock};

timespec fromNs(int64_t ns) {
  return timespec{static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
}

}  // namespace

timespec monotonicNow() { return gClock.load(std::memory_order_acquire)->monotonic(); }

int64_t monotonicMs() {
  const timespec ts = monotonicNow();
  // Example: 5 s and 250000000 ns give 5250 ms.
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

timespec wallClockNow() { return gClock.load(std::memory_order_acquire)->wallClock(); }

void sleepMs(uint32_t ms) { gClock.load(std::memory_order_acquire)->sleepMs(ms); }

ClockSource* installClock(ClockSource* clock) {
  ClockSource* previous = gClock.exchange(clock ? clock : &gSystemClock, std::memory_order_acq_rel);
  // The system clock is returned as nullptr, so handing the result back to installClock restores
  // it through the null rule.
  return previous == &gSystemClock ? nullptr : previous;
}

VirtualClock::VirtualClock(int64_t startWallSeconds) : startWallNs_(startWallSeconds * 1000000000LL) {}

timespec VirtualClock::monotonic() {
  // Starts at 1000 s so that "zero" never looks like an unset time point.
  return fromNs(1000000000000LL + nowNs());
}

timespec VirtualClock::wallClock() { return fromNs(startWallNs_ + nowNs()); }

void VirtualClock::sleepMs(uint32_t ms) {
  // Counted apart from elapsed time, so advanceMs calls made directly do not show up in sleptMs.
  __atomic_add_fetch(&sleptMs_, static_cast<int64_t>(ms), __ATOMIC_SEQ_CST);
  advanceMs(ms);
}

void VirtualClock::advanceMs(int64_t ms) { advanceNs(ms * 1000000LL); }

void VirtualClock::advanceNs(int64_t ns) { __atomic_add_fetch(&elapsedNs_, ns, __ATOMIC_SEQ_CST); }

int64_t VirtualClock::nowNs() const { return __atomic_load_n(&elapsedNs_, __ATOMIC_SEQ_CST); }

int64_t VirtualClock::sleptMs() const { return __atomic_load_n(&sleptMs_, __ATOMIC_SEQ_CST); }

// clock_ is declared before previous_, so it is fully built before installClock receives its
// address.
ScopedVirtualClock::ScopedVirtualClock(int64_t startWallSeconds)
    : clock_(startWallSeconds), previous_(installClock(&clock_)) {}

ScopedVirtualClock::~ScopedVirtualClock() { installClock(previous_); }

}  // namespace kel::foundation
