// Readings allocate no heap memory: global operator new and malloc are replaced here with counting
// versions, and the count is taken around the client and meter-layer calls only.
#include <atomic>
#include <cstdlib>
#include <new>

#include "kelmora/single_phase_meter.h"
#include "meters/single_phase/scripted_meter.h"
#include "meters/single_phase/sim_fixture.h"

namespace {
// Only allocations made while this flag is set are counted, so gtest's own bookkeeping and the
// fixture setup outside the measured window leave the count alone.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
// Relaxed atomics are enough here: each test sets the flag and reads the count on the same thread
// that makes the measured calls.
void note() {
  if (!counting.load(std::memory_order_relaxed)) return;
  allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

void* operator new(std::size_t n) {
  note();
  // A zero-byte request still has to yield a distinct non-null block, hence malloc(1) instead of
  // malloc(0).
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  note();
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// Every delete form, sized or not, hands the block to free, matching the malloc behind both
// operator new forms; frees are not counted.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The sanitizers bring their own allocator; without them malloc itself is counted as well.
extern "C" void* __libc_malloc(std::size_t);
// Calls to malloc from C code and libraries are counted too, then passed on to glibc's own
// allocator; since operator new above calls malloc, one new adds two to the count, which the tests
// only compare with zero.
extern "C" void* malloc(std::size_t n) {
  note();
  return __libc_malloc(n);
}
#endif

namespace kel::test::single_phase {
namespace {

using NoAllocation = ScriptedClient;

// Answers the commands of the reading below from fixed bytes; everything else with the echo alone.
size_t answer(const uint8_t* request, size_t, uint8_t* out) {
  static const uint8_t time[7] = {0x00, 0x15, 0x12, 0x02, 0x05, 0x03, 0x24};
  static const uint8_t energy[16] = {0, 0, 0x12, 0x34, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3};
  static const uint8_t emptyEntry[7] = {0x00, 0x3F, 0, 0, 0, 0, 0};
  // The command byte is echoed first, and each case returns the echo plus its data length, e.g. 1
  // + 7 = 8 and 1 + 16 = 17.
  out[0] = request[0];
  switch (request[0]) {
    case 0x21: std::memcpy(out + 1, time, 7); return 8;
    case 0x27:
    case 0x85: std::memcpy(out + 1, energy, 16); return 17;
    case 0x34:
    case 0x35: std::memcpy(out + 1, emptyEntry, 7); return 8;
    // The length depends on the request's second byte: 16 or more gives all 32 zero bytes (33 with
    // the echo), below 16 only 24 of them (25).
    case 0x37: std::memset(out + 1, 0, 32); return request[1] >= 16 ? 33 : 25;
    default: return 1;
  }
}

TEST_F(NoAllocation, ClientAndMeterLayerReadingsAllocateNothing) {
  meter.respond = answer;
  Kel_Zephran1PhaseMeter object{};
  Kel_MeterInterface table{};
  const Kel_MeterCreateParams params{&client, 1000, 0};
  // The context is created before counting starts, so whatever its setup costs stays out of the
  // measurement.
  ASSERT_EQ(Kel_Zephran1PhaseMeter_CreateContext(&object, &params, &table), KEL_OK);
  Kel_EnergyShared_ReadInstantsParams all{};
  static Kel_EnergyShared_InstantValues values;
  static Kel_EnergyShared_ProfileRecord records[8];
  static Kel_EnergyShared_Event events[8];
  Kel_EnergyShared_ReadProfileParams day{};
  Kel_Utils_CreateDateTime(2024, 3, 5, 0, 0, 0, 0, &day.StartTime);
  Kel_Utils_CreateDateTime(2024, 3, 5, 12, 0, 0, 0, &day.EndTime);
  const Kel_EnergyShared_ReadEventsParams eventRequest{day.StartTime, day.EndTime, 3};
  Kel_DateTime t{};
  Kel_Zephran1Phase_Energy energy{};
  Kel_Zephran1Phase_PowerBlock block{};
  uint32_t written = 0, truncated = 0;

  // The fourth request goes unanswered; its repeat meets another meter's answer first.
  meter.script({Fault::kNone, Fault::kNone, Fault::kNone, Fault::kSilence, Fault::kForeignBefore});
  // The count is zeroed and switched on only now, so building the objects above and the fault
  // script, which fills fixed arrays, is not measured.
  allocations = 0;
  counting = true;
  // Results are OR-ed together so that one check after counting stops covers every call, keeping
  // gtest's assertion machinery out of the counted window.
  uint32_t r = Kel_Zephran1Phase_Client_ReadTime(&client, &t);
  r |= Kel_Zephran1Phase_Client_ReadEnergy(&client, 0x27, &energy);
  r |= Kel_Zephran1Phase_Client_ReadPowerUnit48(&client, 24, 3, 5, 8, 0, &block);
  r |= Kel_Zephran1Phase_Client_ReadEnergy(&client, 0x27, &energy);
  r |= table.ReadTime(table.Meter, &t);
  r |= table.ReadInstantEnergy(table.Meter, &all, &values);
  r |= table.ReadEnergyLoad(table.Meter, &day, records, 8, &written, &truncated);
  r |= table.ReadEvents(table.Meter, &eventRequest, events, 8, &written, &truncated);
  counting = false;
  EXPECT_EQ(r, KEL_OK);
  EXPECT_EQ(values.ValuesCount, 10);
  // More than ten requests means the eight calls went to the line more than once each on the
  // whole, so the counted window really covered exchanges.
  EXPECT_GT(meter.requests, 10u);
  EXPECT_EQ(allocations.load(), 0);
  table.DisposeContext(table.Meter);
}

using NoAllocationOnTheSimulator = SimClient;

TEST_F(NoAllocationOnTheSimulator, MeterLayerWalksAllocateNothing) {
  static Kel_EnergyShared_ProfileRecord records[60];
  static Kel_EnergyShared_Event events[30];
  static Kel_EnergyShared_InstantValues values;
  static Kel_EnergyShared_ScheduleParams schedule;
  Kel_EnergyShared_ReadInstantsParams all{};
  const Kel_DateTime from = dateTime(2026, 1, 12), to = dateTime(2026, 1, 13);
  const Kel_EnergyShared_ReadProfileParams day{from, to};
  const Kel_EnergyShared_ReadEventsParams recent{dateTime(2025, 12, 1), {}, 0};
  uint32_t written = 0, truncated = 0;
  Kel_DateTime t{};
  // One answer is lost on purpose, so the repeat path is also walked while counting.
  faults().loseAnswer = 1;
  allocations = 0;
  counting = true;
  uint32_t r = table.ReadTime(table.Meter, &t);
  r |= table.ReadInstantValues(table.Meter, &all, &values);
  r |= table.ReadInstantEnergy(table.Meter, &all, &values);
  r |= table.ReadEnergyLoad(table.Meter, &day, records, 60, &written, &truncated);
  r |= table.ReadEnergyDay(table.Meter, &day, records, 60, &written, &truncated);
  r |= table.ReadEnergyMonth(table.Meter, &day, records, 60, &written, &truncated);
  r |= table.ReadEvents(table.Meter, &recent, events, 30, &written, &truncated);
  r |= table.ReadTariffSchedule(table.Meter, &schedule);
  r |= table.WriteTariffSchedule(table.Meter, &schedule, nullptr);
  counting = false;
  EXPECT_EQ(r, KEL_OK);
  // Over 200 requests shows the profile, event and schedule walks crossed the line many times
  // while nothing was allocated.
  EXPECT_GT(meter->totalRequests(), 200u);
  EXPECT_EQ(allocations.load(), 0);
}

TEST_F(NoAllocation, TheCounterSeesAllocations) {
  allocations = 0;
  counting = true;
  // The vector object and its buffer of 100 ints are two separate operator new calls, hence at
  // least 2 below; the delete runs after counting stops.
  auto* p = new std::vector<int>(100);
  counting = false;
  delete p;
  // A counter that never fired would let both zero-allocation tests pass; this test rules that
  // out.
  EXPECT_GE(allocations.load(), 2);
}

}  // namespace
}  // namespace kel::test::single_phase
