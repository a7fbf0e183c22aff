// The kelmora tool with --protocol single-phase: a simulated single-phase meter served by this test on a
// pseudo-terminal (read through the library's serial port) or built into the tool, tables, JSON and CSV
// checked against the simulated meter's state, and the usage errors of what these meters do not have.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "json_reader.h"
#include "line_server.h"
#include "single_phase/meter_sim.h"

namespace {

using kel::test_tools::JsonValue;
namespace sim1 = kel::sim::single_phase;

// Runs the built kelmora tool with --protocol single-phase against a simulated single-phase meter
// and compares its output with the meter's state. The fixture builds a default meter state with
// its clock and recording stopped, serves it on a pseudo-terminal from a background thread, and
// passes the terminal's path and the meter's address to every run; tests then read meterState to
// see what the tool changed. kelmora runs the program with a reduced environment and standard
// input from /dev/null, collecting its output through temporary files. The usage and built-in
// cases use --simulate or bad options and need no fixture.
struct ToolRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs <build>/bin/kelmora with TZ=UTC and no other environment; standard input is /dev/null.
ToolRun kelmora(const std::vector<std::string>& args) {
  // The program is found from this test's own path: two directory levels up, then bin/kelmora.
  char self[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string tool(self, n > 0 ? static_cast<size_t>(n) : 0);
  tool = tool.substr(0, tool.rfind('/'));
  tool = tool.substr(0, tool.rfind('/')) + "/bin/kelmora";
  char outPath[] = "/tmp/kelmora_sp_outXXXXXX";
  char errPath[] = "/tmp/kelmora_sp_errXXXXXX";
  const int outFd = mkstemp(outPath), errFd = mkstemp(errPath);
  ToolRun run;
  // When a temporary file cannot be made, the run returns exitCode -1 with empty output.
  if (outFd < 0 || errFd < 0) return run;
  std::vector<std::string> argv = {tool};
  argv.insert(argv.end(), args.begin(), args.end());
  // Only TZ plus the sanitizer and library-path variables, when set here, reach the tool.
  std::vector<std::string> env = {"TZ=UTC"};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LD_LIBRARY_PATH"}) {
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  }
  std::vector<char*> a, e;
  for (auto& s : argv) a.push_back(s.data());
  a.push_back(nullptr);
  for (auto& s : env) e.push_back(s.data());
  e.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(outFd, 1);
    dup2(errFd, 2);
    // Standard input from /dev/null makes any read of input end at once instead of waiting on the
    // test's terminal.
    const int devNull = open("/dev/null", O_RDONLY);
    if (devNull >= 0) dup2(devNull, 0);
    execve(a[0], a.data(), e.data());
    _exit(127);
  }
  int status = 0;
  // exitCode stays -1 when fork fails or the child is ended by a signal.
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  close(outFd);
  close(errFd);
  run.out = slurp(outPath);
  run.err = slurp(errPath);
  unlink(outPath);
  unlink(errPath);
  return run;
}

JsonValue json(const ToolRun& run) {
  JsonValue v;
  std::string error;
  // EXPECT rather than ASSERT: a parse failure is reported with the output, and the caller gets a
  // default value.
  EXPECT_TRUE(kel::test_tools::parseJson(run.out, v, error)) << error << "\n" << run.out;
  return v;
}

// A simulated meter served on a pseudo-terminal for the length of a test; its clock stands still.
class SinglePhaseTool : public ::testing::Test {
 protected:
  // With the clock and recording stopped, the times and values a test computes from state_ stay
  // the ones the tool reads.
  void SetUp() override {
    state_ = sim1::defaultState();
    state_.clockRunning = false;
    state_.recording = false;
    meter_ = std::make_unique<sim1::MeterSim>(state_);
    server_ = std::make_unique<kel::sim::LineServer>(*meter_, kel::sim::LineServerOptions{});
    // openPty fills in the terminal path and the slave descriptor; the server answers on the
    // master side.
    master_ = kel::sim::LineServer::openPty(path_, slave_);
    ASSERT_GE(master_, 0);
    // The server runs on its own thread while each tool run blocks this thread in waitpid.
    serving_ = std::thread([this] { server_->serveFd(master_, false); });
  }
  // stop comes before join so that the join can return, and the descriptors are closed only after
  // the serving thread has finished with them.
  void TearDown() override {
    if (server_) server_->stop();
    if (serving_.joinable()) serving_.join();
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }
  // The tool on this meter: single-phase protocol, the meter's address, the pseudo-terminal.
  ToolRun tool(std::vector<std::string> args) {
    std::vector<std::string> full = {"--protocol", "single-phase", "--port", path_, "--address",
                                     std::to_string(state_.address)};
    full.insert(full.end(), args.begin(), args.end());
    return kelmora(full);
  }
  const sim1::MeterState& meterState() const { return meter_->state(); }

  sim1::MeterState state_;
  std::unique_ptr<sim1::MeterSim> meter_;
  std::unique_ptr<kel::sim::LineServer> server_;
  std::thread serving_;
  std::string path_;
  int master_ = -1;
  int slave_ = -1;
};

// A negative tariff matches any tariff; the first matching item is returned, or null when none
// matches.
const JsonValue* valueOf(const JsonValue& doc, uint32_t type, int tariff) {
  for (const auto& item : doc["values"].items) {
    if (static_cast<uint32_t>(item["type"].number) == type && (tariff < 0 || item["tariff"].number == tariff)) {
      return &item;
    }
  }
  return nullptr;
}

TEST_F(SinglePhaseTool, IdentityAndEnergyOverThePseudoTerminal) {
  ToolRun r = tool({"identity"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("01193046"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Зефранец L-15, RS485, реле"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("KEL032101193046"), std::string::npos) << r.out;

  r = tool({"--json", "energy", "--tariff", "2"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const JsonValue doc = json(r);
  const JsonValue* active = valueOf(doc, 1, 2);
  const JsonValue* reactive = valueOf(doc, 25, 2);
  ASSERT_NE(active, nullptr) << r.out;
  ASSERT_NE(reactive, nullptr) << r.out;
  // Tariff 2 is index 1 of the stored arrays, and the tool's value is ten times the stored count.
  EXPECT_DOUBLE_EQ((*active)["value"].number, state_.active[1] * 10.0);
  EXPECT_DOUBLE_EQ((*reactive)["value"].number, state_.reactive[1] * 10.0);
  EXPECT_EQ(valueOf(doc, 1, 1), nullptr) << "only tariff 2 was asked for";
}

TEST_F(SinglePhaseTool, ProfileAsCsvAndEventsAsJson) {
  // The half-hours of 10:00 to 12:00 the day before the meter's date (2026-01-15).
  ToolRun r = tool({"profile", "--from", "2026-01-14 10:00", "--to", "2026-01-14 12:00", "--csv"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "Time,A+ Wh");
  const sim1::ProfileDay* day = sim1::findProfileDay(state_, 2026, 1, 14);
  ASSERT_NE(day, nullptr);
  // Rows are labelled by the end of their half-hour: half 19 ends at (19 + 1) × 30 = 600 min,
  // 10:00, and half 23 at 720 min, 12:00, so five rows are expected, each worth raw / 5 within
  // 0.0005.
  for (unsigned half = 19; half <= 23; ++half) {
    ASSERT_TRUE(std::getline(lines, line)) << r.out;
    char expected[64];
    const unsigned endMinutes = (half + 1) * 30;
    std::snprintf(expected, sizeof expected, "2026-01-14 %02u:%02u:00,", endMinutes / 60, endMinutes % 60);
    EXPECT_EQ(line.rfind(expected, 0), 0u) << line;
    EXPECT_NEAR(std::stod(line.substr(line.find(',') + 1)), day->raw[half] / 5.0, 0.0005) << line;
  }
  // No row may follow the one ending at 12:00.
  EXPECT_FALSE(std::getline(lines, line));

  r = tool({"--json", "events", "--journal-type", "3"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const JsonValue doc = json(r);
  ASSERT_EQ(doc["events"].items.size(), 4u) << r.out;  // power off and on, twice
  for (const auto& e : doc["events"].items) EXPECT_EQ(e["journalType"].number, 3.0);
}

TEST_F(SinglePhaseTool, TariffScheduleWrittenFromAFileReadsBack) {
  // The schedule file is removed right after the run, before its result is checked.
  char path[] = "/tmp/kelmora_sp_tariffXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string text =
      "season 01-01 1\n"
      "week 1 1 1 1 1 1 2 3\n"
      "day 1 00:00 2 07:00 1 23:00 2\n"
      "day 2 00:00 2\n"
      "day 3 00:00 3\n"
      "special 01-07 3\n";
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  const ToolRun r = tool({"--json", "tariff-write", path});
  unlink(path);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const JsonValue doc = json(r);
  EXPECT_EQ(doc["seasonCount"].number, 1.0);
  EXPECT_EQ(doc["specialDayCount"].number, 1.0);
  // Day profiles 1, 2 and 3 have 3 + 1 + 1 = 5 switch points.
  EXPECT_EQ(doc["switchPointCount"].number, 5.0) << r.out;
  // Sunday (table 0) and Saturday (table 6) of every month took their day profiles.
  EXPECT_EQ(meterState().tariffTables[6][0][0].tariff, 2);
  EXPECT_EQ(meterState().tariffTables[6][6][0].tariff, 1);
  EXPECT_EQ(meterState().tariffTables[6][6][1].tariff, 0xFF);
  // The special day 01-07 lands in the first holiday entry as day 7.
  EXPECT_EQ(meterState().holidays[0][0].day, 7);
}

TEST_F(SinglePhaseTool, LoadRelayAndClock) {
  ToolRun r = tool({"load", "off"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("off"), std::string::npos) << r.out;
  EXPECT_FALSE(meterState().relayConnected);
  r = tool({"--json", "set-time", "2026-03-01 08:00:00"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(json(r)["newTime"].text, "2026-03-01 08:00:00");
  EXPECT_EQ(meterState().clock.month, 3);
  EXPECT_EQ(meterState().clock.hour, 8);
}

TEST(SinglePhaseToolUsage, WhatTheseMetersDoNotHaveIsAUsageError) {
  // One usage case: the arguments, and text that standard error must contain.
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--protocol", "single-phase", "--simulate", "firmware-update", "image.txt"}, "not offered"},
      {{"--protocol", "single-phase", "--simulate", "energy", "--array", "1"}, "--array"},
      {{"--protocol", "single-phase", "--simulate", "profile", "--additional", "--from", "2026-01-01 00:00", "--to",
        "2026-01-01 01:00"},
       "additional"},
      {{"--protocol", "four-phase", "--simulate", "identity"}, "--protocol"},
      {{"--simulate", "--address", "4096", "identity"}, "three-phase"},
  };
  // Each case must exit with 2 and name its cause on standard error.
  for (const Case& c : cases) {
    const ToolRun r = kelmora(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.message << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

TEST(SinglePhaseToolSimulated, BuiltInMeterAnswersAtTheAddressGiven) {
  // No fixture is used here: --simulate answers at an address above 2147483647.
  const ToolRun r = kelmora({"--protocol", "single-phase", "--simulate", "--address", "3000000000", "--json", "instant"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const JsonValue doc = json(r);
  ASSERT_NE(valueOf(doc, 167, -1), nullptr) << r.out;
  EXPECT_DOUBLE_EQ((*valueOf(doc, 167, -1))["value"].number, 230.4);
  // The instant reading holds exactly 8 values.
  EXPECT_EQ(doc["values"].items.size(), 8u);
}

}  // namespace
