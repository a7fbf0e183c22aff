// The kelmora tool with --protocol spodes: a simulated SPODES meter served by this test on a pseudo-terminal
// (read through the library's serial port), tables, JSON and CSV checked against the meter's state scaled by
// its own scalers, and the usage errors of the family.
#include <unistd.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli_support.h"
#include "dlms/spodes_meter.h"
#include "line_server.h"

namespace {

namespace simdlms = kel::sim::dlms;
using kel::test_tools::JsonValue;
using simdlms::obis;

// Turns a simulated value into a double by its tag: the tags of the first case are read from the
// signed field i, those of the second from the floating field f, and every other tag from the
// unsigned field u (a value tagged 6 gives v.u).
double number(const simdlms::Value& v) {
  switch (v.tag) {
    case 5: case 15: case 16: case 20: return static_cast<double>(v.i);
    case 23: case 24: return v.f;
    default: return static_cast<double>(v.u);
  }
}

// The meter behind a mutex: the line server's thread and the test take turns.
class LockedDevice final : public kel::sim::ByteDevice {
 public:
  // Holds a reference only; the fixture declares meter_ before locked_, so the meter is destroyed
  // after this wrapper.
  explicit LockedDevice(kel::sim::ByteDevice& inner) : inner_(inner) {}
  // Each call into the meter is made under the mutex, so bytes the server feeds and the test's
  // reads never interleave.
  void onReceive(const uint8_t* d, size_t n, int64_t t) override {
    std::lock_guard<std::mutex> g(mutex);
    inner_.onReceive(d, n, t);
  }
  size_t takeOutput(uint8_t* b, size_t c, int64_t t) override {
    std::lock_guard<std::mutex> g(mutex);
    return inner_.takeOutput(b, c, t);
  }
  int64_t nextOutputAtMs() const override {
    std::lock_guard<std::mutex> g(mutex);
    return inner_.nextOutputAtMs();
  }
  void discardOutput() override {
    std::lock_guard<std::mutex> g(mutex);
    inner_.discardOutput();
  }
  // Mutable so that the const nextOutputAtMs can lock it; public so the fixture can lock it
  // directly around its own reads of the meter.
  mutable std::mutex mutex;

 private:
  kel::sim::ByteDevice& inner_;
};

// Fixture like the records one but with sixty days of history and a meter whose load is fixed once
// serving begins, so values read by the tool and by the test agree.
class SpodesTool : public ::testing::Test {
 protected:
  void SetUp() override {
    simdlms::SpodesOptions options;
    options.historyDays = 60;
    meter_ = std::make_unique<simdlms::ServerSim>(simdlms::spodesServer(options));
    locked_ = std::make_unique<LockedDevice>(*meter_);
    server_ = std::make_unique<kel::sim::LineServer>(*locked_, kel::sim::LineServerOptions{});
    master_ = kel::sim::LineServer::openPty(path_, slave_);
    ASSERT_GE(master_, 0);
    serving_ = std::thread([this] { server_->serveFd(master_, false); });
    // Nothing consumed from now on: registers hold still between the tool's reading and the test's.
    std::lock_guard<std::mutex> g(locked_->mutex);
    simdlms::spodesMeter(*meter_).fixLoad(kel::sim::steadyMs(), 0, 0);
  }
  void TearDown() override {
    if (server_) server_->stop();
    if (serving_.joinable()) serving_.join();
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }
  // Tests pass another secret, or an empty one, through the second argument; it reaches the tool
  // only through KELMORA_PASSWORD.
  kel::test_tools::RunResult tool(std::vector<std::string> args, const std::string& secret = "1234567812345678") {
    std::vector<std::string> full = {"--protocol", "spodes", "--port", path_, "--address", "17"};
    full.insert(full.end(), args.begin(), args.end());
    return kel::test_tools::runTool(full, {"KELMORA_PASSWORD=" + secret});
  }
  simdlms::Value state(const simdlms::Obis& ln, uint8_t attribute) {
    std::lock_guard<std::mutex> g(locked_->mutex);
    return simdlms::spodesRead(*meter_, ln, attribute, kel::sim::steadyMs());
  }
  // Value times ten to the power of the signed first item of attribute 3: a value of 2300 with
  // item -1 gives 230.0.
  double scaled(const simdlms::Obis& ln) {
    return number(state(ln, 2)) * std::pow(10.0, static_cast<double>(state(ln, 3).items.at(0).i));
  }

  std::unique_ptr<simdlms::ServerSim> meter_;
  std::unique_ptr<LockedDevice> locked_;
  std::unique_ptr<kel::sim::LineServer> server_;
  std::thread serving_;
  std::string path_;
  int master_ = -1, slave_ = -1;
};

std::vector<JsonValue> rows(const std::string& out) {
  std::vector<JsonValue> result;
  for (const JsonValue& v : kel::test_tools::parsedLines(out)) {
    if (v["kind"].text == "row") result.push_back(v);
  }
  return result;
}

TEST_F(SpodesTool, IdentityAndTime) {
  auto r = tool({"--json", "identity"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const JsonValue doc = kel::test_tools::parsed(r.out);
  EXPECT_EQ(doc["serialNumber"].text, "0012345678");
  EXPECT_EQ(doc["model"].text, "Зефранец Q09");
  EXPECT_EQ(doc["logicalDeviceName"].text, "KELQ090012345678");
  EXPECT_EQ(doc["manufactured"].text, "2025-04-15");
  // The tool's figure is compared with the scaled register, not its raw value.
  EXPECT_DOUBLE_EQ(doc["nominalVoltage"].number, scaled(obis(1, 0, 0, 6, 0, 255)));

  // --yes is accepted after the positional time as well as before it.
  r = tool({"set-time", "2026-02-01 10:00:00", "--yes"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = tool({"--json", "time"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // rfind with position 0 tests only the prefix, so the seconds and anything after them are not
  // compared.
  EXPECT_EQ(kel::test_tools::parsed(r.out)["time"].text.rfind("2026-02-01T10:00", 0), 0u) << r.out;
  r = tool({"set-time", "2026-02-01 10:10:00"});
  // A shift of ten minutes succeeds without --yes, and the output says the clock was shifted.
  ASSERT_EQ(r.exitCode, 0) << r.err << " (ten minutes: no question)";
  EXPECT_NE(r.out.find("shifted"), std::string::npos) << r.out;
}

TEST_F(SpodesTool, EnergyAndInstantValues) {
  auto r = tool({"--json", "energy", "--tariff", "2"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<JsonValue> energies = rows(r.out);
  ASSERT_EQ(energies.size(), 4u) << r.out;
  const uint32_t types[] = {1, 2, 25, 26};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(energies[i]["type"].number, types[i]);
    // Row i is checked against the register whose third field is i + 1: row 2, type 25, against
    // obis(1, 0, 3, 8, 2, 255).
    EXPECT_NEAR(energies[i]["value"].number, scaled(obis(1, 0, static_cast<uint8_t>(i + 1), 8, 2, 255)), 0.005);
  }
  r = tool({"instant", "--csv"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<std::string> lines = kel::test_tools::lines(r.out);
  ASSERT_GT(lines.size(), 30u);
  EXPECT_EQ(lines[0], "Type,Quantity,Value,Unit");
  bool voltage = false;
  for (const std::string& line : lines) {
    // Only CSV lines whose first field is 167 are checked.
    if (line.rfind("167,", 0) != 0) continue;
    voltage = true;
    // The backward search starts three characters from the end, which passes over the comma before
    // a one-character unit and lands on the comma before the value; stod then stops at the next
    // comma.
    EXPECT_NEAR(std::stod(line.substr(line.rfind(',', line.size() - 3) + 1)), scaled(obis(1, 0, 32, 7, 0, 255)), 0.005)
        << line;
  }
  // The flag ensures at least one line was found and checked, so an absent row cannot pass
  // silently.
  EXPECT_TRUE(voltage) << r.out;
}

TEST_F(SpodesTool, ProfilesAsJsonAndCsv) {
  std::vector<simdlms::Value> dayRows;
  {
    std::lock_guard<std::mutex> g(locked_->mutex);
    simdlms::ProfileGeneric* day = simdlms::spodesMeter(*meter_).profile(simdlms::SpodesProfile::kDay);
    // The last three day records are copied while the lock is held, so they are the ones the tool
    // is expected to print from its --from date.
    for (size_t i = day->entriesInUse() - 3; i < day->entriesInUse(); ++i) dayRows.push_back(day->rowValue(i));
  }
  auto r = tool({"--json", "profile", "day", "--from", "2026-01-13 00:00"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<JsonValue> got = rows(r.out);
  ASSERT_EQ(got.size(), 3u) << r.out;
  for (size_t i = 0; i < 3; ++i) {
    // Only the date of each record is compared, and its time of day is expected to be midnight.
    const simdlms::DateTimeFields f = simdlms::getDateTime(dayRows[i].items[0].bytes.data());
    char when[32];
    std::snprintf(when, sizeof when, "%04d-%02d-%02dT00:00:00", f.year, f.month, f.day);
    EXPECT_EQ(got[i]["time"].text.rfind(when, 0), 0u) << got[i]["time"].text;
    EXPECT_NEAR(got[i]["t1"].number, number(dayRows[i].items[1]) / 10.0, 0.005) << "A+ total in 0.1 Wh";
    EXPECT_NEAR(got[i]["t26_4"].number, number(dayRows[i].items[20]), 0.005) << "R- tariff 4 in varh";
  }
  // Both bounds are included: the first row is at 09:00 and the last at 11:00.
  r = tool({"profile", "--from", "2026-01-15 09:00", "--to", "2026-01-15 11:00", "--csv"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<std::string> lines = kel::test_tools::lines(r.out);
  ASSERT_EQ(lines.size(), 6u) << r.out << " (header and five half-hours)";
  EXPECT_EQ(lines[1].rfind("2026-01-15T09:00:00", 0), 0u) << lines[1];
  EXPECT_EQ(lines[5].rfind("2026-01-15T11:00:00", 0), 0u) << lines[5];
}

TEST_F(SpodesTool, UsageAndRefusals) {
  // runTool is called directly so that --address is left out.
  auto r = kel::test_tools::runTool({"--protocol", "spodes", "--port", path_, "identity"}, {"KELMORA_PASSWORD=1234567812345678"});
  EXPECT_EQ(r.exitCode, 2) << "no address";
  EXPECT_NE(r.err.find("--address"), std::string::npos) << r.err;
  r = tool({"identity"}, "123456");
  EXPECT_EQ(r.exitCode, 2) << "a secret of six characters";
  r = tool({"profile", "week"});
  EXPECT_EQ(r.exitCode, 2);
  r = tool({"energy", "--month", "2"});
  EXPECT_EQ(r.exitCode, 2);
  r = tool({"time"}, "8765432187654321");
  // A wrong secret of the right length gives exit 1, apart from the exit 2 of the usage errors
  // above.
  EXPECT_EQ(r.exitCode, 1) << "a wrong secret: the association is refused";
  r = tool({"--level", "1", "--json", "time"}, "");
  EXPECT_EQ(r.exitCode, 0) << r.err << " (the public client reads without a secret)";
}

}  // namespace
