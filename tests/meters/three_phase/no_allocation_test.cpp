// A whole session and reading allocates no heap memory: global operator new and malloc are replaced
// here with counting versions, and the count is taken around the client calls only.
#include <atomic>
#include <cstdlib>
#include <new>

#include "meters/three_phase/sim_fixture.h"

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
void note() {
  if (!counting.load(std::memory_order_relaxed)) return;
  allocations.fetch_add(1, std::memory_order_relaxed);  // a counted allocation
}
}  // namespace

void* operator new(std::size_t n) {
  note();
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  note();
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The sanitizers bring their own allocator; without them malloc itself is counted as well.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* malloc(std::size_t n) {
  note();
  return __libc_malloc(n);
}
#endif

namespace kel::test {
namespace {

using NoAllocation = SimMeter;

TEST_F(NoAllocation, SessionEnergyInstantValuesAndRecoveryAllocateNothing) {
  Kel_EnergyShared_Value values[69];
  uint16_t count = 0;
  Kel_DateTime t{};
  // The C library loads the time-zone rules on its first local-time conversion; do that outside the
  // count, it is the process's one-time set-up, not the exchange path.
  ASSERT_EQ(Kel_Utils_CreateDateTime(2026, 1, 1, 0, 0, 0, 0, &t), KEL_OK);
  allocations = 0;
  counting = true;
  uint32_t r = Kel_Zephran3Phase_Client_ReadTime(&client, &t);
  r |= Kel_Zephran3Phase_Client_ReadEnergy(&client, 0, 0, 0, nullptr, values, 69, &count);
  r |= Kel_Zephran3Phase_Client_ReadQuality(&client, values, 69, &count);
  faults().silence = 1;  // one lost answer: close, pause, reopen, send again
  r |= Kel_Zephran3Phase_Client_ReadEnergyMonth(&client, 3, values, 69, &count);
  clock_.clock().advanceMs(61000);  // stale session reopened
  uint8_t on = 0, flag = 0;
  r |= Kel_Zephran3Phase_Client_ReadLoadState(&client, &on, &flag);
  counting = false;
  EXPECT_EQ(r, KEL_OK);
  EXPECT_EQ(allocations.load(), 0);
}

TEST_F(NoAllocation, TheCounterSeesAllocations) {
  allocations = 0;
  counting = true;
  auto* p = new std::vector<int>(100);
  counting = false;
  delete p;
  EXPECT_GE(allocations.load(), 2);
}

}  // namespace
}  // namespace kel::test
