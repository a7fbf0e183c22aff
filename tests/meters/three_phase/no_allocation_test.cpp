// A whole session and reading allocates no heap memory: global operator new and malloc are replaced
// here with counting versions, and the count is taken around the client calls only.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

#include "kelmora/three_phase_meter.h"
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

// The meter layer's profile reads: a month of 30-minute records read 16 at a time, then again from a
// meter that refuses reads that large (record by record), and the twelve monthly records, which are
// sorted (two kilobytes a record: the C library's qsort would take a heap buffer for them).
TEST_F(NoAllocation, MeterLayerProfileReadsAndTheirSortsAllocateNothing) {
  constexpr uint32_t kRecords = 1440;
  static Kel_EnergyShared_ProfileRecord records[kRecords + 1];
  static Kel_EnergyShared_ProfileRecord monthly[16];
  sim3::MeterClock start;
  start.year = 2026;
  start.month = 1;
  start.day = 1;
  state().clock = start;
  state().clock.month = 2;
  state().clockRunning = false;
  sim3::rebuildProfile(state(), state().loadProfile, start, 30, kRecords + 20);
  state().loadProfile.growing = false;
  client.Application.Transport.AnswerTimeoutMs = 1000;
  Kel_Zephran3PhaseMeter object;
  Kel_MeterInterface table;
  const Kel_MeterCreateParams params = {&client, 0, 0};
  ASSERT_EQ(Kel_Zephran3PhaseMeter_CreateContext(&object, &params, &table), KEL_OK);
  Kel_EnergyShared_ReadProfileParams range{};
  ASSERT_EQ(Kel_Utils_CreateDateTime(2026, 1, 1, 0, 30, 0, 0, &range.StartTime), KEL_OK);
  ASSERT_EQ(Kel_Utils_CreateDateTime(2026, 1, 31, 0, 0, 0, 0, &range.EndTime), KEL_OK);
  const Kel_EnergyShared_ReadProfileParams open{};
  uint32_t count = 0, truncated = 0, months = 0;

  allocations = 0;
  counting = true;
  uint32_t r = table.ReadEnergyLoad(table.Meter, &range, records, kRecords + 1, &count, &truncated);
  const uint32_t batched = count;
  state().maxReadBytes = 16;  // one record a read (the monthly snapshots come in 16-byte pieces)
  r |= table.ReadEnergyLoad(table.Meter, &range, records, kRecords + 1, &count, &truncated);
  r |= table.ReadEnergyMonth(table.Meter, &open, monthly, 16, &months, &truncated);
  // The sort itself on a month of records in reverse order.
  std::reverse(records, records + count);
  r |= Kel_EnergyShared_SortProfileRecords(records, count);
  counting = false;
  table.DisposeContext(table.Meter);

  EXPECT_EQ(r, KEL_OK);
  EXPECT_EQ(batched, kRecords);
  EXPECT_EQ(count, kRecords);
  EXPECT_EQ(client.Profile.RecordsPerRead, 1u) << "the second walk went record by record";
  EXPECT_EQ(months, 12u);
  EXPECT_EQ(records[0].DateTime.Seconds, range.StartTime.Seconds);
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
