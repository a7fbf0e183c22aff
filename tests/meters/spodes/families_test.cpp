// One table of meter-interface calls over the three meter families: a three-phase, a single-phase and a
// SPODES meter, each simulated behind its own line, answer the same operations with the same kind of
// shared records.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "kelmora/single_phase_meter.h"
#include "kelmora/spodes_meter.h"
#include "kelmora/three_phase_meter.h"
#include "sim_fixture.h"
#include "single_phase/meter_sim.h"
#include "three_phase/meter_sim.h"

namespace kel::test::spodes {
namespace {

// A simulated meter of one family on its own callback channel, its client and its meter object.
class Bench {
 public:
  virtual ~Bench() = default;
  // Filled by each family's CreateContext; Meter is the object every call receives as its first
  // argument.
  Kel_MeterInterface table{};

 protected:
  // Each family's destructor closes while its meter, client and simulator still exist.
  void close() {
    // Disposes the meter context at most once; clearing the pointer makes a second close skip it,
    // and the channel is deleted after the meter.
    if (table.DisposeContext != nullptr) table.DisposeContext(table.Meter);
    table.DisposeContext = nullptr;
    Kel_SerialChannel_Delete(&channel);
  }
  void attach(kel::sim::ByteDevice& device) {
    // Joins the simulated device to a callback channel over an in-process line that runs on the
    // foundation clock and sleep functions.
    line = std::make_unique<kel::sim::InProcessLine>(device, kel::foundation::monotonicMs, kel::foundation::sleepMs);
    const Kel_CallbackChannel callbacks = line->callbacks();
    // A failed create stops attach here, and the client created next would then use a channel that
    // was never set up.
    ASSERT_EQ(Kel_CallbackChannel_CreateContext(&record, &callbacks, &channel), KEL_OK);
    kel::test::usePrivateLock(channel);
  }
  std::unique_ptr<kel::sim::InProcessLine> line;
  Kel_CallbackChannel record{};
  Kel_SerialChannel channel{};
};

class ThreePhase final : public Bench {
 public:
  // Closes in the derived destructor, while the simulator, client and meter members declared here
  // still exist.
  ~ThreePhase() override { close(); }
  ThreePhase() {
    sim.state().meterType[0] = 0x01;  // a model the passport names
    sim.state().meterType[1] = 0x04;
    attach(sim);
    const uint8_t password[6] = {2, 2, 2, 2, 2, 2};
    EXPECT_EQ(Kel_Zephran3Phase_Client_CreateContext(&client, &channel, 5, 6, password, 100, 50, 500, 9600, 0, 8, 1, 0),
              KEL_OK);
    const Kel_MeterCreateParams p{&client, 0, 0};
    EXPECT_EQ(Kel_Zephran3PhaseMeter_CreateContext(object.get(), &p, &table), KEL_OK);
  }

 private:
  // Built before the constructor body runs, so its state can be changed before attach connects it.
  kel::sim::three_phase::MeterSim sim{kel::sim::three_phase::defaultState()};
  Kel_Zephran3Phase_Client_Context client{};
  std::unique_ptr<Kel_Zephran3PhaseMeter> object = std::make_unique<Kel_Zephran3PhaseMeter>();
};

class SinglePhase final : public Bench {
 public:
  ~SinglePhase() override { close(); }
  SinglePhase() {
    attach(sim);
    EXPECT_EQ(Kel_Zephran1Phase_Client_CreateContext(&client, &channel, sim.state().address, 100, 50, 500, 9600, 0, 8,
                                                     1, 0),
              KEL_OK);
    const Kel_MeterCreateParams p{&client, 0, 0};
    EXPECT_EQ(Kel_Zephran1PhaseMeter_CreateContext(&object, &p, &table), KEL_OK);
  }

 private:
  kel::sim::single_phase::MeterSim sim{kel::sim::single_phase::defaultState()};
  Kel_Zephran1Phase_Client_Context client{};
  Kel_Zephran1PhaseMeter object{};
};

class Spodes final : public Bench {
 public:
  ~Spodes() override { close(); }
  Spodes() {
    simdlms::ServerState state = simdlms::spodesServer(shortHistory());
    // Each answer from the SPODES simulator is delayed by 2 ms.
    state.answerDelayMs = 2;
    // The server is created in the constructor because its state is built and changed first.
    server = std::make_unique<simdlms::ServerSim>(std::move(state));
    attach(*server);
    const Kel_Spodes_ClientParams params = clientParams(&channel);
    EXPECT_EQ(Kel_Spodes_Client_CreateContext(&client, &params), KEL_OK);
    const Kel_MeterCreateParams p{&client, 0, 0};
    EXPECT_EQ(Kel_SpodesMeter_CreateContext(&object, &p, &table), KEL_OK);
  }

 private:
  std::unique_ptr<simdlms::ServerSim> server;
  Kel_Spodes_Client client{};
  Kel_SpodesMeter object{};
};

enum class Family { kThreePhase, kSinglePhase, kSpodes };

// Gives each instantiation a readable suffix in the test names.
std::string familyName(const ::testing::TestParamInfo<Family>& info) {
  switch (info.param) {
    case Family::kThreePhase: return "ThreePhase";
    case Family::kSinglePhase: return "SinglePhase";
    default: return "Spodes";
  }
}

class Families : public ::testing::TestWithParam<Family> {
 protected:
  // Builds a fresh meter, client and simulator for each test run.
  void SetUp() override {
    switch (GetParam()) {
      case Family::kThreePhase: bench = std::make_unique<ThreePhase>(); break;
      case Family::kSinglePhase: bench = std::make_unique<SinglePhase>(); break;
      case Family::kSpodes: bench = std::make_unique<Spodes>(); break;
    }
  }
  // The bench is destroyed here, after the test body, while the fixture's virtual clock still
  // exists.
  void TearDown() override { bench.reset(); }
  Kel_MeterInterface& t() { return bench->table; }
  void* m() { return bench->table.Meter; }

  kel::foundation::ScopedVirtualClock clock;
  std::unique_ptr<Bench> bench;
};

TEST_P(Families, SameOperationsGiveTheSameKindOfRecords) {
  char text[64];
  // Every family must give a non-empty device name and serial number in a 64-byte buffer.
  ASSERT_EQ(t().ReadLogicalDeviceName(m(), text, sizeof text), KEL_OK);
  EXPECT_GT(std::strlen(text), 0u);
  ASSERT_EQ(t().ReadSerialNumber(m(), text, sizeof text), KEL_OK);
  EXPECT_GT(std::strlen(text), 0u);

  Kel_DateTime now{};
  ASSERT_EQ(t().ReadTime(m(), &now), KEL_OK);
  uint16_t year = 0;
  // Only the year is needed; the null pointers skip the other date parts.
  ASSERT_EQ(Kel_Utils_DecodeDateTime(&now, &year, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), KEL_OK);
  EXPECT_GE(year, 2020);

  Kel_EnergyShared_Passport passport{};
  ASSERT_EQ(t().ReadPassport(m(), &passport), KEL_OK);
  EXPECT_GT(std::strlen(passport.SerialNumber), 0u);

  // Instant values: measured quantities (value types 73 and up), sorted; energies: types 1 to 72.
  Kel_EnergyShared_ReadInstantsParams all{};
  Kel_EnergyShared_InstantValues values{};
  ASSERT_EQ(t().ReadInstantValues(m(), &all, &values), KEL_OK);
  ASSERT_GT(values.ValuesCount, 0);
  for (int i = 0; i < values.ValuesCount; ++i) {
    EXPECT_GE(values.Values[i].ValueType, 73u);
    if (i > 0) EXPECT_LE(values.Values[i - 1].ValueType, values.Values[i].ValueType);
  }
  ASSERT_EQ(t().ReadInstantEnergy(m(), &all, &values), KEL_OK);
  ASSERT_GT(values.ValuesCount, 0);
  for (int i = 0; i < values.ValuesCount; ++i) {
    EXPECT_GE(values.Values[i].ValueType, 1u);
    EXPECT_LE(values.Values[i].ValueType, 72u);
  }

  // Profiles: records inside the range asked for, each with values.
  uint32_t period = 0;
  ASSERT_EQ(t().ReadEnergyLoadPeriod(m(), &period), KEL_OK);
  ASSERT_GT(period, 0u);
  // The load period must divide a day evenly, for example 1800 seconds gives 48 records a day.
  EXPECT_EQ(86400 % period, 0u);
  struct ProfileCase {
    const char* what;
    Kel_Meter_ReadProfileFn read;
    int64_t span;
  };
  // Each span is long enough to hold several records of its kind: six hours of load, five days and
  // seventy days.
  const ProfileCase profiles[] = {{"load", t().ReadEnergyLoad, 6 * 3600},
                                  {"day", t().ReadEnergyDay, 5 * 86400},
                                  {"month", t().ReadEnergyMonth, 70 * 86400}};
  for (const ProfileCase& c : profiles) {
    Kel_EnergyShared_ReadProfileParams range{};
    range.StartTime = now;
    range.StartTime.Seconds -= c.span;
    range.EndTime = now;
    // Room for 400 records, passed as the capacity of each read.
    std::vector<Kel_EnergyShared_ProfileRecord> records(400);
    uint32_t written = 0, truncated = 0;
    ASSERT_EQ(c.read(m(), &range, records.data(), 400, &written, &truncated), KEL_OK) << c.what;
    EXPECT_GT(written, 0u) << c.what;
    for (uint32_t i = 0; i < written; ++i) {
      // Records may start up to a day before the start of the range and end up to a minute after
      // now.
      EXPECT_GE(records[i].DateTime.Seconds, range.StartTime.Seconds - 86400) << c.what;
      EXPECT_LE(records[i].DateTime.Seconds, now.Seconds + 60) << c.what;
      EXPECT_GT(records[i].ValuesCount, 0) << c.what;
    }
  }

  // Events of every journal over the last month: SPODES journal numbers, with their times.
  Kel_EnergyShared_ReadEventsParams request{};
  request.StartTime = now;
  request.StartTime.Seconds -= 30 * 86400;
  request.EndTime = now;
  std::vector<Kel_EnergyShared_Event> events(100);
  uint32_t written = 0, truncated = 0;
  ASSERT_EQ(t().ReadEvents(m(), &request, events.data(), 100, &written, &truncated), KEL_OK);
  EXPECT_GT(written, 0u);
  for (uint32_t i = 0; i < written; ++i) {
    EXPECT_GE(events[i].JournalType, 1u);
    // Journal numbers are kept within SPODES's 1 to 12 for every family.
    EXPECT_LE(events[i].JournalType, 12u);
    EXPECT_EQ(Kel_Utils_IsEmptyDate(&events[i].Time), 0u);
  }

  uint32_t load = 0;
  ASSERT_EQ(t().ReadLoadState(m(), &load), KEL_OK);
  // This interface reports the load state as 1 or 2 for every family.
  EXPECT_TRUE(load == 1 || load == 2) << load;
  Kel_MeterPowerLimit limit{};
  ASSERT_EQ(t().ReadPowerLimit(m(), &limit), KEL_OK);
  EXPECT_LE(limit.Enabled, 1u);
  EXPECT_GE(limit.Limit, 0.0);

  Kel_EnergyShared_ScheduleParams schedule{};
  ASSERT_EQ(t().ReadTariffSchedule(m(), &schedule), KEL_OK);
  EXPECT_GT(schedule.DaysCount, 0);
  for (int i = 0; i < schedule.DaysCount; ++i) {
    EXPECT_LT(schedule.Days[i].Hour, 24);
    EXPECT_GE(schedule.Days[i].ScheduleValue, 1);
  }

  Kel_EnergyShared_LcdValueList lcd{};
  ASSERT_EQ(t().ReadLcdAllValues(m(), &lcd), KEL_OK);
  EXPECT_GT(lcd.ValuesCount, 0);
  ASSERT_EQ(t().ReadLcdActiveValues(m(), &lcd), KEL_OK);
  Kel_EnergyShared_SettingsValues settings{};
  ASSERT_EQ(t().ReadSettings(m(), &settings), KEL_OK);
  // Each family reports at most one setting.
  EXPECT_LE(settings.ValuesCount, 1);

  // The same refusals everywhere: a load state of 0 and null records.
  EXPECT_EQ(t().WriteLoadState(m(), 0), KEL_E_INVALID_ARG);
  EXPECT_EQ(t().ReadEvents(m(), &request, nullptr, 100, &written, &truncated), KEL_E_INVALID_ARG);
  // A capacity of zero is refused in the same way as null storage.
  EXPECT_EQ(t().ReadEvents(m(), &request, events.data(), 0, &written, &truncated), KEL_E_INVALID_ARG);
}

// Runs the same test once for each of the three families.
INSTANTIATE_TEST_SUITE_P(AllFamilies, Families,
                         ::testing::Values(Family::kThreePhase, Family::kSinglePhase, Family::kSpodes), familyName);

}  // namespace
}  // namespace kel::test::spodes
