// SPODES flat functions by slot against the simulated SPODES meter served on a pseudo-terminal by the
// simulator's line server (real time, a serial slot as a host would open it): every function's values equal
// the meter's state scaled by its own scalers; slots without a SPODES client and destroyed clients fail with a
// clear code; failures leave the slot usable. The host's stop is shown through a host-callback slot.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "api/slot_table.h"
#include "dlms/spodes_meter.h"
#include "foundation/clock.h"
#include "in_process_line.h"
#include "kelmora/flat.h"
#include "kelmora/spodes.h"
#include "line_server.h"
#include "support/private_lock.h"

namespace {

namespace simdlms = kel::sim::dlms;
using simdlms::obis;

// Slot used by every fixture test. kSlot + 1 serves as a slot that never gets a client, and the
// host-callback test reuses the same number.
constexpr int32_t kSlot = 203;
// Sixteen bytes passed to every SpodesCreate here. The slot test shows the length stays 16 even
// with a zero first byte, so the bytes are not read as a terminated string.
const uint8_t kSecret[16] = {'1', '2', '3', '4', '5', '6', '7', '8', '1', '2', '3', '4', '5', '6', '7', '8'};

// The meter behind a mutex: the line server's thread and the test take turns.
class LockedDevice final : public kel::sim::ByteDevice {
 public:
  // Holds only a reference, so the wrapped device must outlive this wrapper. SetUp builds the
  // meter first and keeps both in fixture members.
  explicit LockedDevice(kel::sim::ByteDevice& inner) : inner_(inner) {}
  // Each override takes the same mutex before forwarding. An exchange driven by the line server's
  // thread therefore never interleaves with a test reading or changing the meter through
  // withMeter.
  void onReceive(const uint8_t* data, size_t length, int64_t nowMs) override {
    std::lock_guard<std::mutex> g(mutex);
    inner_.onReceive(data, length, nowMs);
  }
  size_t takeOutput(uint8_t* buffer, size_t capacity, int64_t nowMs) override {
    std::lock_guard<std::mutex> g(mutex);
    return inner_.takeOutput(buffer, capacity, nowMs);
  }
  int64_t nextOutputAtMs() const override {
    std::lock_guard<std::mutex> g(mutex);
    return inner_.nextOutputAtMs();
  }
  void discardOutput() override {
    std::lock_guard<std::mutex> g(mutex);
    inner_.discardOutput();
  }
  // Public so the fixture's withMeter can hold it around direct access to the wrapped meter.
  // Mutable because nextOutputAtMs is const yet must lock.
  mutable std::mutex mutex;

 private:
  kel::sim::ByteDevice& inner_;
};

// Turns a simulator value into a double by its tag. Tags 5, 15, 16 and 20 read the signed field i,
// tags 23 and 24 read the floating field f, and every other tag reads the unsigned field u.
double number(const simdlms::Value& v) {
  switch (v.tag) {
    case 5: case 15: case 16: case 20: return static_cast<double>(v.i);
    case 23: case 24: return v.f;
    default: return static_cast<double>(v.u);
  }
}

// Drives a real serial path. The simulated meter sits behind LockedDevice, the line server answers
// on the master side of a pseudo-terminal from its own thread, and the library opens the slave
// path as a serial slot with a SPODES client on kSlot.
class SpodesFlatPty : public ::testing::Test {
 protected:
  // Runs f on the meter while holding the device mutex and returns whatever f returns. Readings
  // taken here cannot race with a request the server thread is answering.
  template <typename F>
  auto withMeter(F f) {
    std::lock_guard<std::mutex> g(locked->mutex);
    return f(*meter);
  }
  void SetUp() override {
    simdlms::SpodesOptions options;
    // ProfilesByRangeAndEntry reads the two newest rows of every profile, the monthly one
    // included, so the history must reach back this far.
    options.historyDays = 70;  // two monthly rows at least
    simdlms::ServerState state = simdlms::spodesServer(options);
    meter = std::make_unique<simdlms::ServerSim>(std::move(state));
    locked = std::make_unique<LockedDevice>(*meter);
    // openPty fills path with the slave's name and slaveFd with its descriptor, and returns the
    // master descriptor. A negative result ends SetUp at the next assertion.
    master = kel::sim::LineServer::openPty(path, slaveFd);
    ASSERT_GE(master, 0);
    server = std::make_unique<kel::sim::LineServer>(*locked, kel::sim::LineServerOptions{});
    // The master side is served from a separate thread for the whole test. TearDown stops the
    // server and joins this thread.
    serving = std::thread([this] { server->serveFd(master, false); });
    ASSERT_EQ(Init(), KEL_OK);
    // The serial slot opens the slave path the way a host opens a serial port, so every later call
    // goes through the pseudo-terminal in real time.
    ASSERT_EQ(CreateSerialChannelContext(kSlot, path.c_str()), KEL_OK);
    // The client is bound with address 17, which SettingsAndCommunication later reads back through
    // ReadDeviceAddress for port 0.
    ASSERT_EQ(SpodesCreate(kSlot, 17, 500, 100, 9600, kSecret), KEL_OK);
    // A steady load of nothing: the registers hold still while a test compares.
    withMeter([](simdlms::ServerSim& m) { simdlms::spodesMeter(m).fixLoad(kel::sim::steadyMs(), 0, 0); });
  }
  // The client and serial slot are released while the server still runs. Only then is the server
  // stopped and its thread joined, before the descriptors it reads from are closed.
  void TearDown() override {
    SpodesDestroy(kSlot);
    CloseSerialChannelContext(kSlot);
    Kel_SerialChannel_Delete(&kel::api::slotAt(kSlot)->Channel);
    server->stop();
    if (serving.joinable()) serving.join();
    if (master >= 0) close(master);
    if (slaveFd >= 0) close(slaveFd);
  }

  // Reads the given attribute straight from the meter's model under the lock, at the current
  // steady time, without the library. Tests compare library results against this.
  simdlms::Value state(const simdlms::Obis& ln, uint8_t attribute) {
    return withMeter([&](simdlms::ServerSim& m) { return simdlms::spodesRead(m, ln, attribute, kel::sim::steadyMs()); });
  }
  // Multiplies the value attribute 2 by ten to the power of the scaler, the first item of
  // attribute 3. A raw 12345 with scaler -2 gives 123.45, and library results must match this
  // exactly, hence EXPECT_DOUBLE_EQ.
  double scaled(const simdlms::Obis& ln) {
    const simdlms::Value su = state(ln, 3);
    return number(state(ln, 2)) * std::pow(10.0, static_cast<double>(su.items.at(0).i));
  }
  // Attribute 2 taken as raw bytes, for identity strings compared with the library's text buffers.
  std::string text(const simdlms::Obis& ln) {
    const simdlms::Value v = state(ln, 2);
    return std::string(v.bytes.begin(), v.bytes.end());
  }
  // Requests the meter has answered so far. Tests take a snapshot to show that a refused argument
  // sent nothing.
  uint64_t requestCount() {
    return withMeter([](simdlms::ServerSim& m) { return m.totalRequests(); });
  }

  // Declared in dependency order: locked refers to *meter and server to *locked. Destruction runs
  // in reverse, so each is released before what it refers to.
  std::unique_ptr<simdlms::ServerSim> meter;
  std::unique_ptr<LockedDevice> locked;
  std::unique_ptr<kel::sim::LineServer> server;
  std::thread serving;
  std::string path;
  int master = -1, slaveFd = -1;
};

TEST_F(SpodesFlatPty, IdentityAndVersions) {
  char name[32];
  uint32_t length = 0;
  // Besides filling the text buffer, the call reports a length of 16 for this meter's logical
  // name.
  ASSERT_EQ(SpodesReadLogicalName(kSlot, name, sizeof name, &length), KEL_OK);
  EXPECT_EQ(std::string(name), text(obis(0, 0, 42, 0, 0, 255)));
  EXPECT_EQ(length, 16u);
  char buffer[80];
  ASSERT_EQ(SpodesReadSerialNumber(kSlot, buffer, sizeof buffer), KEL_OK);
  EXPECT_EQ(std::string(buffer), text(obis(0, 0, 96, 1, 0, 255)));
  ASSERT_EQ(SpodesReadMeterType(kSlot, buffer, sizeof buffer), KEL_OK);
  EXPECT_EQ(std::string(buffer), text(obis(0, 0, 96, 1, 1, 255)));
  ASSERT_EQ(SpodesReadMeterCode(kSlot, buffer, sizeof buffer), KEL_OK);
  EXPECT_EQ(std::string(buffer), text(obis(0, 0, 96, 1, 9, 255)));
  ASSERT_EQ(SpodesReadRealCommunicationSoftwareVersion(kSlot, buffer, sizeof buffer), KEL_OK);
  EXPECT_EQ(std::string(buffer), text(obis(0, 0, 129, 200, 8, 255)));
  char metrology[20], communication[20];
  // A null second pointer is accepted. Only the first and third version texts are asked for, with
  // 20 given as their size.
  ASSERT_EQ(SpodesReadVersion(kSlot, metrology, nullptr, communication, 20), KEL_OK);
  EXPECT_STREQ(metrology, "9.1.3");
  EXPECT_STREQ(communication, "3.1.7");
  // Twelve bytes are written and then read back whole. memcmp over all 12 shows nothing was
  // reordered or cut.
  const uint8_t info[12] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2};
  ASSERT_EQ(SpodesWriteZephranProductionInfo(kSlot, info, 12), KEL_OK);
  uint8_t back[12] = {};
  ASSERT_EQ(SpodesReadZephranProductionInfo(kSlot, back, 12), KEL_OK);
  EXPECT_EQ(std::memcmp(back, info, 12), 0);
  Kel_EnergyShared_Passport passport{};
  ASSERT_EQ(SpodesReadPassport(kSlot, &passport), KEL_OK);
  EXPECT_STREQ(passport.SerialNumber, "0012345678");
  EXPECT_EQ(passport.ParamsCount, 9u);
  // port starts at 7 so the check after the call shows that a not-implemented read leaves its
  // output untouched.
  uint8_t port = 7;
  EXPECT_EQ(SpodesReadCurrentPort(kSlot, &port), KEL_E_NOT_IMPLEMENTED);
  EXPECT_EQ(port, 7);
}

TEST_F(SpodesFlatPty, TimeReadSetAndShifted) {
  uint64_t seconds = 0;
  // The library's time must agree with the simulated clock within one second, because the exchange
  // takes real time over the pseudo-terminal.
  ASSERT_EQ(SpodesReadTime(kSlot, &seconds), KEL_OK);
  const int64_t meterNow = withMeter([](simdlms::ServerSim& m) {
    return simdlms::spodesMeter(m).localSeconds(kel::sim::steadyMs());
  });
  EXPECT_NEAR(static_cast<double>(seconds), static_cast<double>(meterNow), 1.0);
  // Three days ahead, 3 × 86400 s. The read-back must land within a second of it.
  const uint64_t target = seconds + 86400 * 3;
  ASSERT_EQ(SpodesWriteTime(kSlot, target), KEL_OK);
  ASSERT_EQ(SpodesReadTime(kSlot, &seconds), KEL_OK);
  EXPECT_NEAR(static_cast<double>(seconds), static_cast<double>(target), 1.0);
  // A shift of -600 s moves the clock ten minutes back from the value just written.
  ASSERT_EQ(SpodesWriteShiftTime(kSlot, -600), KEL_OK);
  ASSERT_EQ(SpodesReadTime(kSlot, &seconds), KEL_OK);
  EXPECT_NEAR(static_cast<double>(seconds), static_cast<double>(target - 600), 1.0);
  // 901 passes the library's own checks and is rejected by the meter, giving KEL_E_REFUSED. 40000
  // is stopped locally as an argument instead, so the two codes show which side said no.
  EXPECT_EQ(SpodesWriteShiftTime(kSlot, 901), KEL_E_REFUSED) << "the meter takes 900 s at most";
  EXPECT_EQ(SpodesWriteShiftTime(kSlot, 40000), KEL_E_INVALID_ARG) << "not cut to 16 bits";
  EXPECT_EQ(SpodesWriteTime(kSlot, 0), KEL_E_INVALID_ARG);
}

TEST_F(SpodesFlatPty, EnergiesInstantsAndTemperatures) {
  // Tariffs 1 to 5 map to fifth OBIS fields 0 to 4. Tariff 1 is checked against
  // obis(1,0,1,8,0,255) and tariff 5 against obis(1,0,1,8,4,255).
  for (uint32_t tariff = 1; tariff <= 5; ++tariff) {
    // Outputs start at -1 so a value left unwritten would not match a scaled register.
    double ai = -1, ae = -1, ri = -1, re = -1;
    ASSERT_EQ(SpodesReadEnergy(kSlot, tariff, &ai, &ae, &ri, &re), KEL_OK) << tariff;
    const uint8_t t = static_cast<uint8_t>(tariff - 1);
    EXPECT_DOUBLE_EQ(ai, scaled(obis(1, 0, 1, 8, t, 255)));
    EXPECT_DOUBLE_EQ(ae, scaled(obis(1, 0, 2, 8, t, 255)));
    EXPECT_DOUBLE_EQ(ri, scaled(obis(1, 0, 3, 8, t, 255)));
    EXPECT_DOUBLE_EQ(re, scaled(obis(1, 0, 4, 8, t, 255)));
  }
  double a = 0, b = 0, c = 0, d = 0;
  // Tariff 0 is refused before anything is sent, as the unchanged request counter shows.
  const uint64_t before = requestCount();
  EXPECT_EQ(SpodesReadEnergy(kSlot, 0, &a, &b, &c, &d), KEL_E_INVALID_ARG);
  EXPECT_EQ(requestCount(), before);

  ASSERT_EQ(SpodesReadInstantAmperage(kSlot, &a, &b, &c), KEL_OK);
  EXPECT_DOUBLE_EQ(a, scaled(obis(1, 0, 31, 7, 0, 255)));
  EXPECT_DOUBLE_EQ(c, scaled(obis(1, 0, 71, 7, 0, 255)));
  ASSERT_EQ(SpodesReadInstantPower(kSlot, &a, &b, &c, &d), KEL_OK);
  EXPECT_DOUBLE_EQ(d, scaled(obis(1, 0, 9, 7, 0, 255)));
  Kel_EnergyShared_InstantValues values{};
  ASSERT_EQ(SpodesReadInstantValues(kSlot, &values), KEL_OK);
  EXPECT_GE(values.ValuesCount, 30u);
  // With a last argument of 1, the second variant also returns an entry of ValueType 222. Its
  // value must equal scaled obis(0,0,96,9,128,255), the register ReadAcpTemperature reads.
  ASSERT_EQ(SpodesReadInstantValues2(kSlot, &values, 1), KEL_OK);
  bool adc = false;
  for (uint32_t i = 0; i < values.ValuesCount; ++i) {
    if (values.Values[i].ValueType == 222) adc = std::fabs(values.Values[i].Value - scaled(obis(0, 0, 96, 9, 128, 255))) < 1e-9;
  }
  EXPECT_TRUE(adc) << "the converter's temperature, scaled";
  ASSERT_EQ(SpodesReadTemperature(kSlot, &a), KEL_OK);
  EXPECT_DOUBLE_EQ(a, scaled(obis(0, 0, 96, 9, 0, 255)));
  ASSERT_EQ(SpodesReadAcpTemperature(kSlot, &a), KEL_OK);
  EXPECT_DOUBLE_EQ(a, scaled(obis(0, 0, 96, 9, 128, 255)));
  // Twenty demand entries fill the whole array. The first must equal scaled obis(1,0,1,6,0,255).
  Kel_Spodes_MaxDemand demand[20];
  uint32_t count = 0;
  ASSERT_EQ(SpodesReadMaxPower(kSlot, demand, 20, &count), KEL_OK);
  EXPECT_EQ(count, 20u);
  EXPECT_DOUBLE_EQ(demand[0].Value, scaled(obis(1, 0, 1, 6, 0, 255)));
}

TEST_F(SpodesFlatPty, ProfilesByRangeAndEntry) {
  using Range = uint32_t (*)(int32_t, uint64_t, uint64_t, uint32_t, Kel_EnergyShared_ProfileRecord*, uint32_t*, uint32_t*);
  using Entries = uint32_t (*)(int32_t, uint32_t, uint32_t, uint32_t, Kel_EnergyShared_ProfileRecord*, uint32_t*, uint32_t*);
  using Period = uint32_t (*)(int32_t, uint32_t*);
  using Counts = uint32_t (*)(int32_t, uint32_t*, uint32_t*);
  // One row per profile: the meter-side profile id plus the library's range, entry, period and
  // count functions, so every profile runs the same checks.
  struct Case {
    const char* name;
    simdlms::SpodesProfile which;
    Range range;
    Entries entries;
    Period period;
    Counts counts;
  };
  const Case cases[] = {
      {"load", simdlms::SpodesProfile::kLoad, SpodesReadEnergyLoad, SpodesReadEnergyLoadEntries,
       SpodesReadEnergyLoadPeriod, SpodesReadEnergyLoadCountEntries},
      {"load 1", simdlms::SpodesProfile::kLoad1, SpodesReadEnergyLoad1, SpodesReadEnergyLoad1Entries,
       SpodesReadEnergyLoad1Period, SpodesReadEnergyLoad1CountEntries},
      {"load 2", simdlms::SpodesProfile::kLoad2, SpodesReadEnergyLoad2, SpodesReadEnergyLoad2Entries,
       SpodesReadEnergyLoad2Period, SpodesReadEnergyLoad2CountEntries},
      {"day", simdlms::SpodesProfile::kDay, SpodesReadEnergyDay, SpodesReadEnergyDayEntries, SpodesReadEnergyDayPeriod,
       SpodesReadEnergyDayCountEntries},
      {"month", simdlms::SpodesProfile::kMonth, SpodesReadEnergyMonth, SpodesReadEnergyMonthEntries,
       SpodesReadEnergyMonthPeriod, SpodesReadEnergyMonthCountEntries},
  };
  // Eight records are reused by every call, and each call is given a capacity of 8 or less.
  std::vector<Kel_EnergyShared_ProfileRecord> records(8);
  for (const Case& c : cases) {
    uint32_t entries = 0, inUse = 0, period = 0;
    // counts returns the total entries and the entries in use. inUse must equal the meter's own
    // entriesInUse for that profile.
    ASSERT_EQ(c.counts(kSlot, &entries, &inUse), KEL_OK) << c.name;
    const uint32_t rows = withMeter([&](simdlms::ServerSim& m) {
      return static_cast<uint32_t>(simdlms::spodesMeter(m).profile(c.which)->entriesInUse());
    });
    EXPECT_EQ(inUse, rows) << c.name;
    ASSERT_EQ(c.period(kSlot, &period), KEL_OK) << c.name;
    EXPECT_EQ(period, withMeter([&](simdlms::ServerSim& m) { return simdlms::spodesMeter(m).capturePeriod(c.which); }))
        << c.name;
    // The newest two rows by entry, then by their times.
    uint32_t count = 0, more = 0;
    // Entries inUse - 1 through inUse give exactly two rows, so both bounds are included. more at
    // 0 means nothing was left out.
    ASSERT_EQ(c.entries(kSlot, inUse - 1, inUse, 8, records.data(), &count, &more), KEL_OK) << c.name;
    ASSERT_EQ(count, 2u) << c.name;
    EXPECT_EQ(more, 0u);
    // Copied because the next range call overwrites records.
    const Kel_EnergyShared_ProfileRecord newest = records[1];
    // The two rows' capture times become the bounds of a range read. That read must return the
    // same two rows, the newer one identical byte for byte.
    const uint64_t from = static_cast<uint64_t>(records[0].DateTime.Seconds);
    const uint64_t to = static_cast<uint64_t>(records[1].DateTime.Seconds);
    ASSERT_LT(from, to) << c.name << ": in time order";
    ASSERT_EQ(c.range(kSlot, from, to, 8, records.data(), &count, &more), KEL_OK) << c.name;
    ASSERT_EQ(count, 2u) << c.name;
    EXPECT_EQ(std::memcmp(&records[1], &newest, sizeof newest), 0) << c.name << ": the same row both ways";
    // From time 0 to the newest row with room for one record: one row comes back, and more reports
    // that others were left unread.
    ASSERT_EQ(c.range(kSlot, 0, to, 1, records.data(), &count, &more), KEL_OK) << c.name;
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(more, 1u) << c.name << ": more rows than the capacity";
  }
  // The daily row of the newest day holds the energy registers at its capture.
  uint32_t count = 0, more = 0;
  // Entry bounds 0 and 0 with a capacity of eight succeed and set more to 1.
  ASSERT_EQ(SpodesReadEnergyDayEntries(kSlot, 0, 0, 8, records.data(), &count, &more), KEL_OK);
  EXPECT_EQ(more, 1u);
  // A first entry of 70000, above 65535, is refused as an argument.
  EXPECT_EQ(SpodesReadEnergyLoadEntries(kSlot, 70000, 0, 8, records.data(), &count, &more), KEL_E_INVALID_ARG);

  ASSERT_EQ(SpodesWriteEnergyLoadPeriod(kSlot, 900), KEL_OK);
  ASSERT_EQ(SpodesWriteEnergyLoad2Period(kSlot, 600), KEL_OK);
  uint32_t period = 0;
  // Only the second load profile's new period is read back; 600 s must come back unchanged.
  ASSERT_EQ(SpodesReadEnergyLoad2Period(kSlot, &period), KEL_OK);
  EXPECT_EQ(period, 600u);
  // A load profile period of 86400 is refused as an argument.
  EXPECT_EQ(SpodesWriteEnergyLoadPeriod(kSlot, 86400), KEL_E_INVALID_ARG);
  using Reset = uint32_t (*)(int32_t);
  // Each of the five profiles is cleared in turn. Afterwards the month profile's in-use count
  // reads 0.
  for (Reset reset : {SpodesInitializeLoadProfile, SpodesInitializeLoad1Profile, SpodesInitializeLoad2Profile,
                      SpodesInitializeDayProfile, SpodesInitializeMonthProfile}) {
    ASSERT_EQ(reset(kSlot), KEL_OK);
  }
  // inUse starts at 9 so the expected 0 shows the call wrote it.
  uint32_t entries = 0, inUse = 9;
  ASSERT_EQ(SpodesReadEnergyMonthCountEntries(kSlot, &entries, &inUse), KEL_OK);
  EXPECT_EQ(inUse, 0u);
}

TEST_F(SpodesFlatPty, SettingsAndCommunication) {
  uint8_t day = 0;
  ASSERT_EQ(SpodesWriteBillingDay(kSlot, 20), KEL_OK);
  ASSERT_EQ(SpodesReadBillingDay(kSlot, &day), KEL_OK);
  EXPECT_EQ(day, 20);
  ASSERT_EQ(SpodesWriteCurrentRatio(kSlot, 30), KEL_OK);
  ASSERT_EQ(SpodesWriteVoltageRatio(kSlot, 2), KEL_OK);
  // The current ratio of 30 must appear in the meter's obis(1,0,0,4,2,255) attribute 2.
  EXPECT_EQ(number(state(obis(1, 0, 0, 4, 2, 255), 2)), 30.0);
  EXPECT_EQ(SpodesWriteVoltageRatio(kSlot, 70000), KEL_E_INVALID_ARG);
  uint8_t x = 0;
  ASSERT_EQ(SpodesWriteConfigIndicationMode(kSlot, 2), KEL_OK);
  ASSERT_EQ(SpodesReadConfigIndicationMode(kSlot, &x), KEL_OK);
  EXPECT_EQ(x, 2);
  ASSERT_EQ(SpodesWritePermissionSpodesCoefficients(kSlot, 1), KEL_OK);
  ASSERT_EQ(SpodesReadPermissionSpodesCoefficients(kSlot, &x), KEL_OK);
  EXPECT_EQ(x, 1);
  // The fourth item of the meter's obis(0,0,129,2,1,255) attribute 2 must hold the last argument,
  // 500. A first argument of 256, beyond one byte, is refused.
  ASSERT_EQ(SpodesSetTransparentMode(kSlot, 1, 2, 3, 500), KEL_OK);
  EXPECT_EQ(state(obis(0, 0, 129, 2, 1, 255), 2).items.at(3).u, 500u);
  EXPECT_EQ(SpodesSetTransparentMode(kSlot, 256, 2, 3, 500), KEL_E_INVALID_ARG);
  uint32_t accepted = 0;
  // accepted reports 1, and the meter's obis(0,0,22,0,0,255) attribute 7 then reads 300.
  ASSERT_EQ(SpodesChangeTimeouts(kSlot, &accepted), KEL_OK);
  EXPECT_EQ(accepted, 1u);
  EXPECT_EQ(number(state(obis(0, 0, 22, 0, 0, 255), 7)), 300.0);
  // Speed code 6 written for port 1 is read back for the same port.
  ASSERT_EQ(SpodesWriteCommSpeed(kSlot, 6, 1, &accepted), KEL_OK);
  uint8_t speed = 0;
  ASSERT_EQ(SpodesReadCommSpeed(kSlot, &speed, 1, &accepted), KEL_OK);
  EXPECT_EQ(speed, 6);
  uint16_t address = 0;
  // For port 0 the meter answers 17, the address SetUp gave to SpodesCreate.
  ASSERT_EQ(SpodesReadDeviceAddress(kSlot, &address, 0, &accepted), KEL_OK);
  EXPECT_EQ(address, 17) << "port 0 answers with the line's address";
  const uint8_t reader[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  // Changing the level 2 password takes eight bytes. A null byte pointer with the same length is
  // refused.
  ASSERT_EQ(SpodesChangePassword(kSlot, 2, reader, 8), KEL_OK);
  EXPECT_EQ(SpodesChangePassword(kSlot, 2, nullptr, 8), KEL_E_INVALID_ARG);
  // Once the protocol change is accepted, the meter's obis(0,0,129,0,0,255) reads 0.
  ASSERT_EQ(SpodesChangeProtocol(kSlot, &accepted), KEL_OK);
  EXPECT_EQ(accepted, 1u);
  EXPECT_EQ(number(state(obis(0, 0, 129, 0, 0, 255), 2)), 0.0);
}

TEST_F(SpodesFlatPty, SilentMeterFailsTheCallAndTheSlotGoesOn) {
  uint64_t seconds = 0;
  // A first read shows the link works before the fault is armed.
  ASSERT_EQ(SpodesReadTime(kSlot, &seconds), KEL_OK);
  // Silence is armed on the serial number object, so the next read of it gets no answer and ends
  // with KEL_E_CONNECTION.
  withMeter([](simdlms::ServerSim& m) {
    m.faults().silenceOn = obis(0, 0, 96, 1, 0, 255);
    m.faults().silenceAfter = 1;
    m.faults().silenceThen = -1;
  });
  char buffer[32];
  EXPECT_EQ(SpodesReadSerialNumber(kSlot, buffer, sizeof buffer), KEL_E_CONNECTION);
  // Clearing silence lets the same read succeed again on the same slot, with nothing recreated.
  withMeter([](simdlms::ServerSim& m) { m.faults().silence = 0; });
  ASSERT_EQ(SpodesReadSerialNumber(kSlot, buffer, sizeof buffer), KEL_OK);
  // Reads of the meter type's attribute 2 are now denied. The meter's refusal comes back as
  // KEL_E_REFUSED, distinct from a lost link, and the slot still reads time afterwards.
  withMeter([](simdlms::ServerSim& m) {
    m.state().find(obis(0, 0, 96, 1, 1, 255))->attribute(2).refuseGet = simdlms::kReadWriteDenied;
  });
  EXPECT_EQ(SpodesReadMeterType(kSlot, buffer, sizeof buffer), KEL_E_REFUSED);
  ASSERT_EQ(SpodesReadTime(kSlot, &seconds), KEL_OK);
}

TEST_F(SpodesFlatPty, SlotsWithoutAClientAndDestroyedClients) {
  uint64_t seconds = 0;
  // Every call up to the counter check fails on its arguments or on slot state, so the meter must
  // see no new request.
  const uint64_t before = requestCount();
  EXPECT_EQ(SpodesReadTime(kSlot + 1, &seconds), KEL_E_NOT_READY) << "never created";
  // Destroying a slot that never had a client still returns KEL_OK.
  EXPECT_EQ(SpodesDestroy(kSlot + 1), KEL_OK);
  // Slot numbers 256 and -1 are refused as arguments, while kSlot + 1 above is valid but empty.
  EXPECT_EQ(SpodesReadTime(256, &seconds), KEL_E_INVALID_ARG);
  EXPECT_EQ(SpodesReadTime(-1, &seconds), KEL_E_INVALID_ARG);
  EXPECT_EQ(SpodesReadTime(kSlot, nullptr), KEL_E_INVALID_ARG);
  EXPECT_EQ(SpodesCreate(kSlot + 1, 17, 500, 100, 9600, nullptr), KEL_E_INVALID_ARG);
  EXPECT_EQ(requestCount(), before) << "nothing was sent";
  // After destroy, the slot answers KEL_E_NOT_READY for reads and profile calls alike, and a
  // second destroy is still KEL_OK.
  ASSERT_EQ(SpodesDestroy(kSlot), KEL_OK);
  EXPECT_EQ(SpodesReadTime(kSlot, &seconds), KEL_E_NOT_READY);
  Kel_EnergyShared_ProfileRecord record{};
  uint32_t count = 0, more = 0;
  EXPECT_EQ(SpodesReadEnergyDay(kSlot, 0, 0, 1, &record, &count, &more), KEL_E_NOT_READY);
  EXPECT_EQ(SpodesDestroy(kSlot), KEL_OK);
  // A secret whose first byte is 0 is still 16 bytes: the meter refuses it, it is not taken as empty.
  uint8_t zeroFirst[16];
  // A copy of kSecret with byte 0 cleared. PasswordLength stays 16, the meter refuses the other
  // bytes, and the read ends with KEL_E_CONNECTION.
  std::memcpy(zeroFirst, kSecret, 16);
  zeroFirst[0] = 0;
  ASSERT_EQ(SpodesCreate(kSlot, 17, 500, 100, 9600, zeroFirst), KEL_OK);
  EXPECT_EQ(kel::api::slotAt(kSlot)->Spodes.Params.PasswordLength, 16u);
  EXPECT_EQ(SpodesReadTime(kSlot, &seconds), KEL_E_CONNECTION);
  // Creating on a slot that still has a client replaces that client, and the right secret reads
  // time again.
  ASSERT_EQ(SpodesCreate(kSlot, 17, 500, 100, 9600, kSecret), KEL_OK) << "created again over the old one";
  EXPECT_EQ(SpodesReadTime(kSlot, &seconds), KEL_OK);
}

// The host's stop through a host-callback slot: the call ends with the stop code, the next one works.
TEST(SpodesFlatCallback, HostStopEndsTheCall) {
  // Declared first, so it is in place before the meter and line are built and is destroyed after
  // them.
  kel::foundation::ScopedVirtualClock clock;
  simdlms::SpodesOptions options;
  options.historyDays = 20;
  simdlms::ServerSim meter(simdlms::spodesServer(options));
  kel::sim::InProcessLine line(meter, kel::foundation::monotonicMs, kel::foundation::sleepMs);
  // makeCurrent selects this line for the static readCurrent and writeCurrent callbacks registered
  // just below.
  line.makeCurrent();
  ASSERT_EQ(Init(), KEL_OK);
  ASSERT_EQ(CreateCallbackChannelContext(kSlot, kel::sim::InProcessLine::readCurrent,
                                         kel::sim::InProcessLine::writeCurrent),
            KEL_OK);
  kel::test::usePrivateLock(kel::api::slotAt(kSlot)->Channel);
  ASSERT_EQ(SpodesCreate(kSlot, 17, 1000, 100, 9600, kSecret), KEL_OK);
  uint64_t seconds = 0;
  ASSERT_EQ(SpodesReadTime(kSlot, &seconds), KEL_OK);
  // With the meter silenced, the next call can only end through the stop requested on the line.
  meter.faults().silence = 1;
  line.requestStop(1, 1);
  char buffer[32];
  // The stopped call returns KEL_STOP_REQUESTED and leaves LockHeld at 0. The next call therefore
  // runs and reads the simulated meter's serial number.
  EXPECT_EQ(SpodesReadSerialNumber(kSlot, buffer, sizeof buffer), KEL_STOP_REQUESTED);
  EXPECT_EQ(kel::api::slotAt(kSlot)->Spodes.LockHeld, 0u);
  ASSERT_EQ(SpodesReadSerialNumber(kSlot, buffer, sizeof buffer), KEL_OK);
  EXPECT_STREQ(buffer, "0012345678");
  EXPECT_EQ(SpodesDestroy(kSlot), KEL_OK);
  // Only the channel is deleted here; the client was destroyed just before.
  Kel_SerialChannel_Delete(&kel::api::slotAt(kSlot)->Channel);
}

}  // namespace
