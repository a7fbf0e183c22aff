// The kelmora tool's SPODES commands over journals, the tariff schedule, the relay, the limiters, the
// firmware transfer and the display: a simulated SPODES meter served by this test on a pseudo-terminal,
// what the tool prints checked against the meter's state, writes asked for first, and their refusals.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli_support.h"
#include "dlms/spodes_meter.h"
#include "line_server.h"
#include "support/locked_device.h"

namespace {

namespace simdlms = kel::sim::dlms;
using kel::test_tools::JsonValue;
using simdlms::obis;

using kel::test::LockedDevice;

// Fixture that gives each test a fresh simulated SPODES meter with thirty days of history, served
// on its own pseudo-terminal by a background thread. Its helpers run the tool against that
// terminal and inspect the meter under the mutex of the locked wrapper.
class SpodesRecordsTool : public ::testing::Test {
 protected:
  void SetUp() override {
    simdlms::SpodesOptions options;
    options.historyDays = 30;
    meter_ = std::make_unique<simdlms::ServerSim>(simdlms::spodesServer(options));
    // The line server is handed the wrapper rather than the meter, and the test's own reads in
    // withMeter and state lock the wrapper's mutex before touching the meter.
    locked_ = std::make_unique<LockedDevice>(*meter_);
    server_ = std::make_unique<kel::sim::LineServer>(*locked_, kel::sim::LineServerOptions{});
    // path_ is the terminal later given to the tool as --port; a negative master descriptor ends
    // SetUp at the assertion before any serving thread exists.
    master_ = kel::sim::LineServer::openPty(path_, slave_);
    ASSERT_GE(master_, 0);
    serving_ = std::thread([this] { server_->serveFd(master_, false); });
  }
  // stop() comes before join() so the serving thread can leave serveFd, and the descriptors are
  // closed only once that thread has ended; each step is guarded so a SetUp that failed early (no
  // thread, master_ still -1) tears down without error.
  void TearDown() override {
    if (server_) server_->stop();
    if (serving_.joinable()) serving_.join();
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
    // Every file made by file() is removed here, whether or not the test passed.
    for (const std::string& f : files_) std::remove(f.c_str());
  }
  // Each run gets the protocol, the terminal and address 17 ahead of the test's own arguments; the
  // secret travels in the environment, not on the command line.
  kel::test_tools::RunResult tool(std::vector<std::string> args) {
    std::vector<std::string> full = {"--protocol", "spodes", "--port", path_, "--address", "17"};
    full.insert(full.end(), args.begin(), args.end());
    return kel::test_tools::runTool(full, {"KELMORA_PASSWORD=1234567812345678"});
  }
  // Runs f on the SPODES view of the meter while holding the wrapper's mutex and returns whatever
  // f returns, so a test reads or changes the meter without racing the serving thread.
  template <typename F>
  auto withMeter(F f) {
    std::lock_guard<std::mutex> g(locked_->mutex);
    return f(simdlms::spodesMeter(*meter_));
  }
  // Reads one attribute of the object with logical name ln, at the current steady-clock time,
  // under the same mutex.
  simdlms::Value state(const simdlms::Obis& ln, uint8_t attribute) {
    std::lock_guard<std::mutex> g(locked_->mutex);
    return simdlms::spodesRead(*meter_, ln, attribute, kel::sim::steadyMs());
  }
  // The process id in the name keeps concurrent test processes apart; the temporary ofstream is
  // closed at the end of the statement, so the contents are complete on disk before the tool opens
  // the file.
  std::string file(const std::string& name, const std::string& contents) {
    const std::string path = "/tmp/kelmora_spodes_" + std::to_string(getpid()) + "_" + name;
    std::ofstream(path, std::ios::binary) << contents;
    files_.push_back(path);
    return path;
  }

  std::unique_ptr<simdlms::ServerSim> meter_;
  std::unique_ptr<LockedDevice> locked_;
  std::unique_ptr<kel::sim::LineServer> server_;
  std::thread serving_;
  std::string path_;
  int master_ = -1, slave_ = -1;
  std::vector<std::string> files_;
};

// Keeps only the JSON lines whose kind is "row", so other kinds of line the tool prints in --json
// mode do not count.
std::vector<JsonValue> rows(const std::string& out) {
  std::vector<JsonValue> result;
  for (const JsonValue& v : kel::test_tools::parsedLines(out)) {
    if (v["kind"].text == "row") result.push_back(v);
  }
  return result;
}

TEST_F(SpodesRecordsTool, EventsOfOneJournal) {
  auto r = tool({"--json", "events", "--journal-type", "6"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<JsonValue> got = rows(r.out);
  // The row count the tool must print is the number of entries journal 6 has in use.
  const size_t expected = withMeter([](simdlms::SpodesMeter& m) { return m.journal(6)->entriesInUse(); });
  ASSERT_EQ(got.size(), expected) << r.out;
  // The last entry in use is compared with the tool's last row: its item 1 must equal the printed
  // eventType.
  const simdlms::Value last = withMeter([&](simdlms::SpodesMeter& m) { return m.journal(6)->rowValue(expected - 1); });
  EXPECT_EQ(got.back()["eventType"].number, last.items.at(1).u);
  EXPECT_EQ(got.back()["journalType"].number, 6);
}

TEST_F(SpodesRecordsTool, TariffExportedChangedAndWrittenBack) {
  // An empty file is created first only so that its path is registered for removal in TearDown.
  const std::string exported = file("tariff.txt", "");
  auto r = tool({"tariff", "--export", exported});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::ifstream in(exported);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(text.empty());
  // One switch point moved: day profile 1 switches at 07:30 instead of 07:00.
  const size_t at = text.find("07:00");
  // A schedule without "07:00" fails here and prints the exported text.
  ASSERT_NE(at, std::string::npos) << text;
  // Exactly five characters are replaced by five, so the rest of the exported layout is left as it
  // was.
  text.replace(at, 5, "07:30");
  r = tool({"--json", "tariff-write", file("tariff2.txt", text)});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const simdlms::SpodesMeter::DayAction second =
      withMeter([](simdlms::SpodesMeter& m) { return m.activeCalendar().days[0].actions[1]; });
  EXPECT_EQ(second.start[0], 7);
  EXPECT_EQ(second.start[1], 30) << "the written schedule is the meter's active calendar";
}

TEST_F(SpodesRecordsTool, RelaySwitchedAndItsMode) {
  auto r = tool({"relay", "off"});
  EXPECT_EQ(r.exitCode, 2) << "not confirmed";
  // The meter must still be connected after the refusal, so nothing was written before the
  // question went unanswered.
  EXPECT_TRUE(withMeter([](simdlms::SpodesMeter& m) { return m.outputConnected(); }));
  r = tool({"--yes", "--json", "relay", "off"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(kel::test_tools::parsed(r.out)["output"].text, "disconnected");
  EXPECT_FALSE(withMeter([](simdlms::SpodesMeter& m) { return m.outputConnected(); }));
  r = tool({"--yes", "relay", "mode", "0"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(withMeter([](simdlms::SpodesMeter& m) { return m.controlMode(); }), 0);
  // An out-of-range mode is a usage error (exit 2) even with --yes.
  r = tool({"--yes", "relay", "mode", "9"});
  EXPECT_EQ(r.exitCode, 2);
}

TEST_F(SpodesRecordsTool, LimitersReadAndSet) {
  auto r = tool({"--json", "limiter"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<JsonValue> all = rows(r.out);
  // The meter answers eleven limiter rows, the first of them the power limiter with a threshold of
  // 15000.
  ASSERT_EQ(all.size(), 11u);
  EXPECT_EQ(all[0]["limiter"].text, "power");
  EXPECT_DOUBLE_EQ(all[0]["threshold"].number, 15000.0);
  r = tool({"--yes", "--json", "limiter", "power", "set", "9000", "30"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const JsonValue doc = kel::test_tools::parsed(r.out);
  EXPECT_DOUBLE_EQ(doc["thresholdNormal"].number, 9000.0);
  EXPECT_EQ(doc["overSeconds"].number, 30);
  // The meter itself must hold ten times the 9000 given to the tool in attribute 4 of this object.
  EXPECT_DOUBLE_EQ(state(obis(0, 0, 17, 0, 0, 255), 4).f, 90000.0);
  r = tool({"--yes", "limiter", "energy1", "set", "30"});
  EXPECT_EQ(r.exitCode, 1) << "300 in 0.1 Wh does not fit the unsigned threshold";
  EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << r.err;
  // An unknown limiter name is a usage error.
  r = tool({"limiter", "speed"});
  EXPECT_EQ(r.exitCode, 2);
}

TEST_F(SpodesRecordsTool, FirmwareTransferredAndRefusedImages) {
  std::string image(2000, '\0');
  // Consecutive bytes differ by 13 modulo 256, so a misplaced block changes the received image.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 13 + 1);
  const std::string path = file("image.bin", image);
  auto r = tool({"--yes", "firmware-update", path});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(withMeter([](simdlms::SpodesMeter& m) { return m.receivedImage(); }),
            std::vector<uint8_t>(image.begin(), image.end()));
  EXPECT_EQ(withMeter([](simdlms::SpodesMeter& m) { return m.image().activations; }), 1u);
  EXPECT_NE(r.err.find("activating 100%"), std::string::npos) << r.err;

  // With sizeDelta set to 5 the transfer must fail with exit 1, and the activation count staying
  // at 1 shows that no activation followed the failure.
  withMeter([](simdlms::SpodesMeter& m) { m.image().sizeDelta = 5; });
  r = tool({"--yes", "firmware-update", path});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("not the one sent"), std::string::npos) << r.err;
  EXPECT_EQ(withMeter([](simdlms::SpodesMeter& m) { return m.image().activations; }), 1u);
  r = tool({"--yes", "firmware-update", file("empty.bin", "")});
  // An empty image is refused as a usage error.
  EXPECT_EQ(r.exitCode, 2);
}

TEST_F(SpodesRecordsTool, Display) {
  auto r = tool({"--json", "display"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const JsonValue doc = kel::test_tools::parsed(r.out);
  EXPECT_EQ(doc["param4"].number, 10) << "the scroll period of the maker's meter";
  EXPECT_EQ(doc["param2"].number, 2) << "the display mode";
  r = tool({"display"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Items the display can show"), std::string::npos);
}

}  // namespace
