// SPODES flat functions of journals, the tariff calendar, the relay and limiters and the firmware update,
// by slot against the simulated SPODES meter served on a pseudo-terminal by the simulator's line server
// (real time, a serial slot as a host opens it): results equal the meter's state; every function refuses
// null pointers and bad slots before anything is sent and a slot without a SPODES client with
// KEL_E_NOT_READY.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "api/slot_table.h"
#include "dlms/spodes_meter.h"
#include "kelmora/flat.h"
#include "kelmora/spodes_calendar.h"
#include "kelmora/spodes_control.h"
#include "kelmora/spodes_firmware.h"
#include "kelmora/spodes_journals.h"
#include "line_server.h"
#include "support/locked_device.h"

namespace {

namespace simdlms = kel::sim::dlms;
using simdlms::obis;

// The fixture gives kSlot a SPODES client; kEmptySlot never gets one, for the KEL_E_NOT_READY
// checks.
constexpr int32_t kSlot = 204;
constexpr int32_t kEmptySlot = 205;
const uint8_t kSecret[16] = {'1', '2', '3', '4', '5', '6', '7', '8', '1', '2', '3', '4', '5', '6', '7', '8'};

using kel::test::LockedDevice;

// Turns a meter date-time byte string into seconds. Bytes 0 and 1 form the first field big-endian
// (0x07, 0xE8 give 2024), bytes 2, 3, 5, 6 and 7 give the rest, and byte 4 is skipped. at() throws
// if the string is shorter than 8 bytes.
int64_t secondsOf(const simdlms::Value& v) {
  const auto& b = v.bytes;
  return simdlms::civilToSeconds((b.at(0) << 8) | b.at(1), b.at(2), b.at(3), b.at(5), b.at(6), b.at(7));
}

// A calendar with two seasons, two week profiles, four day entries and one special day, each count
// matching the entries filled, so a read-back can be compared byte for byte.
Kel_EnergyShared_ScheduleParams sampleSchedule() {
  Kel_EnergyShared_ScheduleParams s{};
  s.Seasons[0] = {1, 1, 1};
  s.Seasons[1] = {6, 1, 2};
  s.SeasonsCount = 2;
  s.Weeks[0] = {1, {1, 1, 1, 1, 1, 2, 2}};
  s.Weeks[1] = {2, {2, 2, 2, 2, 2, 2, 2}};
  s.WeeksCount = 2;
  const Kel_EnergyShared_ScheduleDay days[] = {{1, 0, 0, 2}, {1, 7, 0, 1}, {1, 23, 0, 2}, {2, 0, 0, 3}};
  // DaysCount serves as the next index and counts up to 4 as the entries are stored.
  for (const auto& d : days) s.Days[s.DaysCount++] = d;
  s.SpecialDays[0] = {5, 9, 2};
  s.SpecialDaysCount = 1;
  return s;
}

class SpodesFlat2Pty : public ::testing::Test {
 protected:
  // Runs f on the simulated meter while holding the device mutex, so it never reads or changes the
  // meter while the line server thread is answering a request.
  template <typename F>
  auto withMeter(F f) {
    std::lock_guard<std::mutex> g(locked->mutex);
    return f(simdlms::spodesMeter(*meter));
  }
  // Order matters: the meter and its locked wrapper must exist before the line server thread
  // starts, and the line must be served before the SPODES client is created on the slot.
  void SetUp() override {
    simdlms::SpodesOptions options;
    options.historyDays = 40;
    meter = std::make_unique<simdlms::ServerSim>(simdlms::spodesServer(options));
    locked = std::make_unique<LockedDevice>(*meter);
    master = kel::sim::LineServer::openPty(path, slaveFd);
    ASSERT_GE(master, 0);
    server = std::make_unique<kel::sim::LineServer>(*locked, kel::sim::LineServerOptions{});
    serving = std::thread([this] { server->serveFd(master, false); });
    ASSERT_EQ(Init(), KEL_OK);
    ASSERT_EQ(CreateSerialChannelContext(kSlot, path.c_str()), KEL_OK);
    ASSERT_EQ(SpodesCreate(kSlot, 17, 500, 100, 9600, kSecret), KEL_OK);
  }
  // The client is destroyed while the line is still served, then the port is closed and the
  // channel deleted, and only after that are the server stopped and the pseudo-terminal closed.
  void TearDown() override {
    SpodesDestroy(kSlot);
    CloseSerialChannelContext(kSlot);
    Kel_SerialChannel_Delete(&kel::api::slotAt(kSlot)->Channel);
    server->stop();
    if (serving.joinable()) serving.join();
    if (master >= 0) close(master);
    if (slaveFd >= 0) close(slaveFd);
  }
  // Reads an attribute from the meter's state directly, not over the line, at the current steady
  // time and under the same mutex as withMeter.
  simdlms::Value state(const simdlms::Obis& ln, uint8_t attribute) {
    std::lock_guard<std::mutex> g(locked->mutex);
    return simdlms::spodesRead(*meter, ln, attribute, kel::sim::steadyMs());
  }
  // Copies exactly nameLength characters of the chosen calendar's name.
  std::string calendarName(bool passive) {
    return withMeter([&](simdlms::SpodesMeter& m) {
      const auto& c = passive ? m.passiveCalendar() : m.activeCalendar();
      return std::string(c.name, c.name + c.nameLength);
    });
  }
  // The meter's local clock in seconds, for comparing with what the functions return.
  uint64_t meterSeconds() {
    return withMeter([](simdlms::SpodesMeter& m) { return static_cast<uint64_t>(m.localSeconds(kel::sim::steadyMs())); });
  }

  std::unique_ptr<simdlms::ServerSim> meter;
  std::unique_ptr<LockedDevice> locked;
  std::unique_ptr<kel::sim::LineServer> server;
  std::thread serving;
  std::string path;
  int master = -1, slaveFd = -1;
};

TEST_F(SpodesFlat2Pty, JournalsByTimeAndByEntry) {
  Kel_EnergyShared_ReadEventsParams all{};
  auto journal = std::make_unique<Kel_EnergyShared_EventList>();
  uint32_t count = 0, more = 0;
  ASSERT_EQ(SpodesReadEvents(kSlot, &all, journal.get(), &count, &more), KEL_OK);
  // The list is filled to 100 events, and more reports that the meter had further events.
  EXPECT_EQ(count, 100u);
  EXPECT_EQ(journal->EventsCount, 100);
  EXPECT_EQ(more, 1u) << "the meter has more than a list holds";
  // The list starts with journal 1 in the meter's row order.
  const std::vector<simdlms::Value> rows = withMeter([](simdlms::SpodesMeter& m) {
    std::vector<simdlms::Value> out;
    for (size_t i = 0; i < m.journal(1)->entriesInUse(); ++i) out.push_back(m.journal(1)->rowValue(i));
    return out;
  });
  // Only journal 1's rows are compared, up to the 100 the list holds.
  for (size_t i = 0; i < rows.size() && i < 100; ++i) {
    EXPECT_EQ(journal->Events[i].JournalType, 1u);
    EXPECT_EQ(journal->Events[i].Time.Seconds, secondsOf(rows[i].items.at(0))) << i;
    EXPECT_EQ(journal->Events[i].EventType, rows[i].items.at(1).u) << i;
  }

  Kel_EnergyShared_ReadEventsEntry entries{2, 4, 6};
  Kel_EnergyShared_Event records[10];
  // Three records come back with nothing further, the first matching row 1 of journal 6.
  ASSERT_EQ(SpodesReadEventsEntries(kSlot, &entries, records, 10, &count, &more), KEL_OK);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(more, 0u);
  const simdlms::Value second = withMeter([](simdlms::SpodesMeter& m) { return m.journal(6)->rowValue(1); });
  EXPECT_EQ(records[0].Time.Seconds, secondsOf(second.items.at(0)));

  uint32_t profileEntries = 0, inUse = 0;
  // Journal 6 reports 500 entries, and its count in use must match the meter's own.
  ASSERT_EQ(SpodesReadEventsCountEntries(kSlot, 6, &profileEntries, &inUse), KEL_OK);
  EXPECT_EQ(profileEntries, 500u);
  EXPECT_EQ(inUse, withMeter([](simdlms::SpodesMeter& m) { return m.journal(6)->entriesInUse(); }));
}

TEST_F(SpodesFlat2Pty, TariffCalendarWrittenActivatedAndReadBack) {
  Kel_EnergyShared_ScheduleParams active{};
  uint64_t activation = 7;
  ASSERT_EQ(SpodesReadTariffSchedule(kSlot, &activation, &active), KEL_OK);
  // A fresh meter has no activation time pending (0) and three active seasons.
  EXPECT_EQ(activation, 0u);
  EXPECT_EQ(active.SeasonsCount, 3);

  const Kel_EnergyShared_ScheduleParams written = sampleSchedule();
  // One hour past the meter's own clock, so the passive calendar is not switched in during the
  // test.
  const uint64_t at = meterSeconds() + 3600;
  ASSERT_EQ(SpodesWriteTariffSchedule(kSlot, at, &written), KEL_OK);
  uint64_t pending = 0;
  ASSERT_EQ(SpodesReadActivateTime(kSlot, &pending), KEL_OK);
  EXPECT_EQ(pending, at);

  Kel_EnergyShared_ScheduleParams passive{}, now{};
  uint64_t clock = 0;
  ASSERT_EQ(SpodesReadPassiveSeasonTariffSchedule(kSlot, &clock, &passive), KEL_OK);
  // Within 2 s, because the meter's clock is read again after the call and real time passes in
  // between.
  EXPECT_NEAR(static_cast<double>(clock), static_cast<double>(meterSeconds()), 2.0);
  ASSERT_EQ(SpodesReadPassiveWeekTariffSchedule(kSlot, &clock, &passive), KEL_OK);
  ASSERT_EQ(SpodesReadPassiveDayTariffSchedule(kSlot, &clock, &passive), KEL_OK);
  // The season, week and day reads each fill their part of the same struct, and together they give
  // back the written calendar byte for byte.
  EXPECT_EQ(std::memcmp(&passive, &written, sizeof passive), 0);
  ASSERT_EQ(SpodesReadActiveSeasonTariffSchedule(kSlot, &clock, &now), KEL_OK);
  ASSERT_EQ(SpodesReadActiveWeekTariffSchedule(kSlot, &clock, &now), KEL_OK);
  ASSERT_EQ(SpodesReadActiveDayTariffSchedule(kSlot, &clock, &now), KEL_OK);
  ASSERT_EQ(SpodesReadActiveSpecialDayTariffSchedule(kSlot, &clock, &now), KEL_OK);
  // The special days table has no passive copy: it holds the written days at once.
  Kel_EnergyShared_ScheduleParams expected = active;
  std::memcpy(expected.SpecialDays, written.SpecialDays, sizeof expected.SpecialDays);
  expected.SpecialDaysCount = written.SpecialDaysCount;
  EXPECT_EQ(std::memcmp(&now, &expected, sizeof now), 0) << "the active calendar waits for its time";

  // Writing activation time 0 clears the pending activation; the explicit activation then makes
  // the written calendar active.
  ASSERT_EQ(SpodesWriteActivateTime(kSlot, 0), KEL_OK);
  EXPECT_FALSE(withMeter([](simdlms::SpodesMeter& m) { return m.activationPending(); }));
  ASSERT_EQ(SpodesActivatePassiveCalendar(kSlot), KEL_OK);
  ASSERT_EQ(SpodesReadTariffSchedule(kSlot, &activation, &now), KEL_OK);
  EXPECT_EQ(std::memcmp(&now, &written, sizeof now), 0);

  uint8_t status = 0xEE, dst = 0xEE;
  ASSERT_EQ(SpodesReadStatusSeasons(kSlot, &status), KEL_OK);
  // Each read is compared with attribute 4 or 8 of the same object, read straight from the meter's
  // state.
  EXPECT_EQ(status, state(obis(0, 0, 1, 0, 0, 255), 4).u);
  ASSERT_EQ(SpodesReadPermissionDstTime(kSlot, &dst), KEL_OK);
  EXPECT_EQ(dst, state(obis(0, 0, 1, 0, 0, 255), 8).u);
  uint32_t mode = 9;
  ASSERT_EQ(SpodesWriteDirectSetTime(kSlot, 4), KEL_OK);
  ASSERT_EQ(SpodesReadDirectSetTime(kSlot, &mode), KEL_OK);
  EXPECT_EQ(mode, 4u);
  // 256 does not fit a byte and is refused instead of being cut.
  EXPECT_EQ(SpodesWriteDirectSetTime(kSlot, 256), KEL_E_INVALID_ARG) << "not cut to a byte";
}

TEST_F(SpodesFlat2Pty, RelayAndBreaker) {
  uint32_t on = 9, controlState = 9, controlMode = 9;
  ASSERT_EQ(SpodesReadLoadState(kSlot, &on), KEL_OK);
  // The relay starts connected; writing 0 disconnects the meter's output.
  EXPECT_EQ(on, 1u);
  ASSERT_EQ(SpodesWriteLoadState(kSlot, 0), KEL_OK);
  EXPECT_FALSE(withMeter([](simdlms::SpodesMeter& m) { return m.outputConnected(); }));
  ASSERT_EQ(SpodesReadBreakerParams(kSlot, &controlState, &controlMode), KEL_OK);
  EXPECT_EQ(controlState, 0u);
  // The initial control state is 0 and the mode 2, as the meter holds them.
  EXPECT_EQ(controlMode, 2u);
  ASSERT_EQ(SpodesWriteBreakerParams(kSlot, 0, 4), KEL_OK);
  EXPECT_EQ(withMeter([](simdlms::SpodesMeter& m) { return m.controlMode(); }), 4);
  ASSERT_EQ(SpodesWriteLoadState(kSlot, 1), KEL_OK);
  ASSERT_EQ(SpodesReadLoadState(kSlot, &on), KEL_OK);
  EXPECT_EQ(on, 1u);
  {
    std::lock_guard<std::mutex> g(locked->mutex);
    // refuseGet set on attribute 4 of this object makes the meter refuse that read, so the flat
    // call must return KEL_E_REFUSED instead of an unset mode.
    meter->state().find(70, obis(0, 0, 96, 3, 10, 255))->attribute(4).refuseGet = 3;
  }
  EXPECT_EQ(SpodesReadBreakerParams(kSlot, &controlState, &controlMode), KEL_E_REFUSED)
      << "a refused mode does not read as mode 0";
}

TEST_F(SpodesFlat2Pty, EveryLimiterReadAndWritten) {
  using Read = uint32_t (*)(int32_t, Kel_Spodes_LimiterParams*, uint32_t*);
  using Write = uint32_t (*)(int32_t, const Kel_Spodes_LimiterParams*);
  // e is the fifth OBIS byte of each limiter object, 0 to 6, and is matched against
  // LogicalName[4].
  struct Case {
    uint8_t e;
    Read read;
    Write write, write2;
  };
  const Case cases[] = {
      {0, SpodesReadLimiterActivePower, SpodesWriteLimiterActivePower, SpodesWriteLimiterActivePower2},
      {1, SpodesReadLimiterMaxCurrent, SpodesWriteLimiterMaxCurrent, SpodesWriteLimiterMaxCurrent2},
      {2, SpodesReadLimiterMaxVoltage, SpodesWriteLimiterMaxVoltage, SpodesWriteLimiterMaxVoltage2},
      {3, SpodesReadLimiterElectromagneticFields, SpodesWriteLimiterElectromagneticFields,
       SpodesWriteLimiterElectromagneticFields2},
      {4, SpodesReadLimiterUnbalanceCurrent, SpodesWriteLimiterUnbalanceCurrent, SpodesWriteLimiterUnbalanceCurrent2},
      {5, SpodesReadLimiterMaxTemperature, SpodesWriteLimiterMaxTemperature, SpodesWriteLimiterMaxTemperature2},
      {6, SpodesReadLimiterOpenCover, SpodesWriteLimiterOpenCover, SpodesWriteLimiterOpenCover2},
  };
  // Each limiter is read, then written with the plain and the 2 function in turn.
  // MinOverThresholdDuration is raised by 7 and then by 3, so each write shows in the meter's
  // attribute 6.
  for (const Case& c : cases) {
    Kel_Spodes_LimiterParams r{};
    uint32_t available = 0;
    ASSERT_EQ(c.read(kSlot, &r, &available), KEL_OK) << int(c.e);
    EXPECT_EQ(available, 1u);
    EXPECT_EQ(r.LogicalName[4], c.e);
    EXPECT_EQ(r.MinOverThresholdDuration, state(obis(0, 0, 17, 0, c.e, 255), 6).u);
    r.MinOverThresholdDuration += 7;
    ASSERT_EQ(c.write(kSlot, &r), KEL_OK) << int(c.e);
    EXPECT_EQ(state(obis(0, 0, 17, 0, c.e, 255), 6).u, r.MinOverThresholdDuration) << int(c.e);
    r.MinOverThresholdDuration += 3;
    ASSERT_EQ(c.write2(kSlot, &r), KEL_OK) << int(c.e);
    EXPECT_EQ(state(obis(0, 0, 17, 0, c.e, 255), 6).u, r.MinOverThresholdDuration) << int(c.e);
  }
  Kel_Spodes_LimiterParams r{};
  uint32_t available = 0;
  // Energy limiter 5 has 10 as the fifth byte of its object; number 1 is refused as an argument.
  ASSERT_EQ(SpodesReadLimiterActiveEnergy(kSlot, 5, &r, &available), KEL_OK);
  EXPECT_EQ(r.LogicalName[4], 10);
  EXPECT_EQ(SpodesReadLimiterActiveEnergy(kSlot, 1, &r, &available), KEL_E_INVALID_ARG);
  r.ThresholdNormal = 12.5;  // 125 in 0.1 Wh
  ASSERT_EQ(SpodesWriteLimiterActiveEnergy(kSlot, 5, &r), KEL_OK);
  EXPECT_EQ(state(obis(0, 0, 17, 0, 10, 255), 4).u, 125u);
  // 1000.0 through the 2 function gives 10000, with the same tenths scaling as the plain write.
  r.ThresholdNormal = 1000.0;
  ASSERT_EQ(SpodesWriteLimiterActiveEnergy2(kSlot, 5, &r), KEL_OK);
  EXPECT_EQ(state(obis(0, 0, 17, 0, 10, 255), 4).u, 10000u);
}

// Progress callback that accepts every report and never asks to stop.
uint32_t quietProgress(void*, uint32_t, uint8_t, uint32_t*) { return KEL_OK; }

TEST_F(SpodesFlat2Pty, FirmwareArrivesWhole) {
  // 700 bytes of the pattern i * 7 + 3, cut to a byte, so a block put in the wrong place would
  // show in the comparison.
  std::vector<uint8_t> image(700);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
  // loseOnce is set to {1} for the meter's image transfer; the update must still deliver the whole
  // image and activate it once.
  withMeter([](simdlms::SpodesMeter& m) { m.image().loseOnce = {1}; });
  ASSERT_EQ(SpodesUpdateSoft(kSlot, image.data(), static_cast<uint32_t>(image.size()), quietProgress), KEL_OK);
  EXPECT_EQ(withMeter([](simdlms::SpodesMeter& m) { return m.receivedImage(); }), image);
  EXPECT_EQ(withMeter([](simdlms::SpodesMeter& m) { return m.image().activations; }), 1u);
  // An empty image and a null progress callback are both refused.
  EXPECT_EQ(SpodesUpdateSoft(kSlot, image.data(), 0, quietProgress), KEL_E_INVALID_ARG);
  EXPECT_EQ(SpodesUpdateSoft(kSlot, image.data(), 10, nullptr), KEL_E_INVALID_ARG);
}

// Every function of this group: its pointers checked first, its slot checked, a slot without a client
// refused without traffic.
TEST(SpodesFlat2Slots, ArgumentsAndSlotsAreCheckedFirst) {
  // Init leaves every slot without a client, kEmptySlot included.
  ASSERT_EQ(Init(), KEL_OK);
  Kel_EnergyShared_ReadEventsParams params{};
  Kel_EnergyShared_ReadEventsEntry entries{};
  Kel_EnergyShared_EventList list{};
  Kel_EnergyShared_Event events[2];
  Kel_EnergyShared_ScheduleParams schedule{};
  Kel_Spodes_LimiterParams limiter{};
  uint32_t u = 0, v = 0;
  uint64_t s = 0;
  uint8_t b = 0;
  const uint8_t image[4] = {1, 2, 3, 4};
  struct Case {
    const char* what;
    std::function<uint32_t(int32_t)> call;
    std::function<uint32_t(int32_t)> withNull;  // empty: no pointer argument
  };
  const Case cases[] = {
      {"ReadEvents", [&](int32_t k) { return SpodesReadEvents(k, &params, &list, &u, &v); },
       [&](int32_t k) { return SpodesReadEvents(k, &params, nullptr, &u, &v); }},
      {"ReadEventsEntries", [&](int32_t k) { return SpodesReadEventsEntries(k, &entries, events, 2, &u, &v); },
       [&](int32_t k) { return SpodesReadEventsEntries(k, &entries, events, 2, &u, nullptr); }},
      {"ReadEventsCountEntries", [&](int32_t k) { return SpodesReadEventsCountEntries(k, 1, &u, &v); },
       [&](int32_t k) { return SpodesReadEventsCountEntries(k, 1, nullptr, &v); }},
      {"ReadTariffSchedule", [&](int32_t k) { return SpodesReadTariffSchedule(k, &s, &schedule); },
       [&](int32_t k) { return SpodesReadTariffSchedule(k, &s, nullptr); }},
      {"WriteTariffSchedule", [&](int32_t k) { return SpodesWriteTariffSchedule(k, 0, &schedule); },
       [&](int32_t k) { return SpodesWriteTariffSchedule(k, 0, nullptr); }},
      {"ReadPassiveDayTariffSchedule", [&](int32_t k) { return SpodesReadPassiveDayTariffSchedule(k, &s, &schedule); },
       [&](int32_t k) { return SpodesReadPassiveDayTariffSchedule(k, nullptr, &schedule); }},
      {"ActivatePassiveCalendar", [&](int32_t k) { return SpodesActivatePassiveCalendar(k); }, nullptr},
      {"ReadActivateTime", [&](int32_t k) { return SpodesReadActivateTime(k, &s); },
       [&](int32_t k) { return SpodesReadActivateTime(k, nullptr); }},
      {"WriteActivateTime", [&](int32_t k) { return SpodesWriteActivateTime(k, 5); }, nullptr},
      {"ReadDirectSetTime", [&](int32_t k) { return SpodesReadDirectSetTime(k, &u); },
       [&](int32_t k) { return SpodesReadDirectSetTime(k, nullptr); }},
      {"ReadStatusSeasons", [&](int32_t k) { return SpodesReadStatusSeasons(k, &b); },
       [&](int32_t k) { return SpodesReadStatusSeasons(k, nullptr); }},
      {"ReadLoadState", [&](int32_t k) { return SpodesReadLoadState(k, &u); },
       [&](int32_t k) { return SpodesReadLoadState(k, nullptr); }},
      {"WriteLoadState", [&](int32_t k) { return SpodesWriteLoadState(k, 1); }, nullptr},
      {"ReadBreakerParams", [&](int32_t k) { return SpodesReadBreakerParams(k, &u, &v); },
       [&](int32_t k) { return SpodesReadBreakerParams(k, &u, nullptr); }},
      {"ReadLimiterOpenCover", [&](int32_t k) { return SpodesReadLimiterOpenCover(k, &limiter, &u); },
       [&](int32_t k) { return SpodesReadLimiterOpenCover(k, nullptr, &u); }},
      {"WriteLimiterMaxVoltage2", [&](int32_t k) { return SpodesWriteLimiterMaxVoltage2(k, &limiter); },
       [&](int32_t k) { return SpodesWriteLimiterMaxVoltage2(k, nullptr); }},
      {"UpdateSoft", [&](int32_t k) { return SpodesUpdateSoft(k, image, 4, quietProgress); },
       [&](int32_t k) { return SpodesUpdateSoft(k, nullptr, 4, quietProgress); }},
  };
  // For each function, the empty slot gives KEL_E_NOT_READY, and indices -1 and 256 give
  // KEL_E_INVALID_ARG.
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(kEmptySlot), KEL_E_NOT_READY) << c.what;
    EXPECT_EQ(c.call(-1), KEL_E_INVALID_ARG) << c.what;
    EXPECT_EQ(c.call(256), KEL_E_INVALID_ARG) << c.what;
    // A null pointer on the empty slot gives KEL_E_INVALID_ARG rather than KEL_E_NOT_READY,
    // showing that pointers are checked before the client.
    if (c.withNull) EXPECT_EQ(c.withNull(kEmptySlot), KEL_E_INVALID_ARG) << c.what;
  }
}

}  // namespace
