// Runs the built kelmora program against simulated meters and checks its exit status, its tables and
// its JSON. The simulated meter is the project's three-phase simulator: in the tool's own process
// (--simulate), or in this test process behind a pseudo-terminal or a TCP socket.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <limits.h>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "json_reader.h"
#include "kelmora/result.h"
#include "line_server.h"
#include "three_phase/meter_sim.h"

namespace {

using kel::test_tools::JsonValue;
using kel::test_tools::parseJson;
namespace sim3 = kel::sim::three_phase;

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// The tool is built to <build>/bin/kelmora; this test program lives in <build>/tests/.
std::string toolPath() {
  char self[PATH_MAX] = {};
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  std::string path(self, static_cast<size_t>(n));
  path = path.substr(0, path.rfind('/'));  // <build>/tests
  path = path.substr(0, path.rfind('/'));  // <build>
  return path + "/bin/kelmora";
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the tool with the given arguments and extra environment entries ("NAME=value"). The
// environment is otherwise minimal: TZ=UTC so that times print the same everywhere, no password.
RunResult runTool(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  RunResult result;
  char outPath[] = "/tmp/kelmora_cli_outXXXXXX";
  char errPath[] = "/tmp/kelmora_cli_errXXXXXX";
  int outFd = mkstemp(outPath);
  int errFd = mkstemp(errPath);
  if (outFd < 0 || errFd < 0) return result;

  std::string tool = toolPath();
  std::vector<std::string> argvStore = {tool};
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<std::string> envStore = {"TZ=UTC", "PATH=/usr/bin:/bin"};
  // Sanitizer settings of the test run apply to the tool as well.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LD_LIBRARY_PATH"}) {
    if (const char* v = std::getenv(name)) envStore.push_back(std::string(name) + "=" + v);
  }
  envStore.insert(envStore.end(), env.begin(), env.end());

  std::vector<char*> argv, envp;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    dup2(outFd, 1);
    dup2(errFd, 2);
    int devNull = open("/dev/null", O_RDONLY);
    if (devNull >= 0) dup2(devNull, 0);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  close(outFd);
  close(errFd);
  result.out = readFile(outPath);
  result.err = readFile(errPath);
  unlink(outPath);
  unlink(errPath);
  return result;
}

JsonValue parsed(const RunResult& r) {
  JsonValue v;
  std::string error;
  EXPECT_TRUE(parseJson(r.out, v, error)) << error << "\n" << r.out;
  return v;
}

// Finds the record of a value type (and tariff, for energies) in a JSON "values" array.
const JsonValue* findValue(const JsonValue& doc, uint32_t type, int tariff = -1) {
  for (const auto& item : doc["values"].items) {
    if (static_cast<uint32_t>(item["type"].number) != type) continue;
    if (tariff >= 0 && static_cast<int>(item["tariff"].number) != tariff) continue;
    return &item;
  }
  return nullptr;
}

std::string hex(uint32_t code) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", code);
  return buf;
}

class KelmoraCli : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(toolPath().c_str(), X_OK) != 0) {
      FAIL() << "the kelmora program is not built at " << toolPath() << " (build target kelmora_cli)";
    }
  }
  const sim3::MeterState state_ = sim3::defaultState();
};

// ---- Command line -------------------------------------------------------------------------------

TEST_F(KelmoraCli, UsageErrorsExitWithTwoBeforeTouchingAnyLine) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    const char* expected;  // part of the message on stderr
  };
  const Case cases[] = {
      {{}, {}, "no command"},
      {{"--simulate"}, {}, "no command"},
      {{"identity"}, {}, "no connection"},
      {{"--simulate", "frobnicate"}, {}, "unknown command"},
      {{"--simulate", "--colour", "identity"}, {}, "unknown option --colour"},
      {{"--simulate", "--port", "/dev/null", "identity"}, {}, "only one"},
      {{"--simulate", "--address", "256", "identity"}, {}, "--address"},
      {{"--simulate", "--address"}, {}, "needs a value"},
      {{"--tcp", "10.0.0.5", "identity"}, {}, "HOST:PORT"},
      {{"--tcp", "10.0.0.5:70000", "identity"}, {}, "HOST:PORT"},
      {{"--simulate", "energy", "--tariff", "5"}, {}, "--tariff"},
      {{"--simulate", "energy", "--array", "3"}, {}, "--month"},
      {{"--simulate", "time", "--tariff", "1"}, {}, "belongs to the energy command"},
      {{"--simulate", "load", "maybe"}, {}, "load takes"},
      {{"--simulate", "identity", "extra"}, {}, "takes no argument"},
      {{"--simulate", "set-time", "2026-02-30 10:00:00"}, {}, "is not a time"},
      {{"--simulate", "set-time", "yesterday"}, {}, "is not a time"},
      {{"--simulate", "--password-file", "/nonexistent/pass", "time"}, {}, "cannot read the password file"},
      {{"--simulate", "profile", "--from", "2026-01-01 00:00"}, {}, "needs --from and --to"},
      {{"--simulate", "profile", "--from", "2026-01-01", "--to", "2026-01-02 00:00"}, {}, "is not a time"},
      {{"--simulate", "profile", "--from", "2026-01-02 00:00", "--to", "2026-01-01 00:00"}, {}, "before --from"},
      {{"--simulate", "--json", "profile", "--csv", "--from", "2026-01-01 00:00", "--to", "2026-01-01 01:00"},
       {},
       "only one of --json and --csv"},
      {{"--simulate", "energy", "--csv"}, {}, "belongs to the profile command"},
      {{"--simulate", "tariff", "--from", "2026-01-01 00:00"}, {}, "belongs to the profile and events"},
      {{"--simulate", "events", "--journal-type", "13"}, {}, "--journal-type"},
      {{"--simulate", "profile", "--journal-type", "1"}, {}, "belongs to the events command"},
      {{"--simulate", "tariff-write"}, {}, "takes one argument"},
      {{"--simulate", "firmware-update", "a", "b"}, {}, "takes one argument"},
      {{"--simulate", "tariff-write", "/nonexistent/tariff.txt"}, {}, "cannot read /nonexistent/tariff.txt"},
  };
  for (const auto& c : cases) {
    RunResult r = runTool(c.args, c.env);
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(r.exitCode, 2) << shown << "\n" << r.err;
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << shown << "\nstderr: " << r.err;
    EXPECT_TRUE(r.out.empty()) << shown;
  }
}

TEST_F(KelmoraCli, MalformedPasswordIsRefusedWithoutShowingIt) {
  for (const char* secret : {"12345", "1234567", "12a456"}) {
    RunResult r = runTool({"--simulate", "time"}, {std::string("KELMORA_PASSWORD=") + secret});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("six digits"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(secret), std::string::npos) << "the password was echoed: " << r.err;
  }
}

TEST_F(KelmoraCli, HelpDocumentsEveryCommand) {
  RunResult r = runTool({"--help"});
  ASSERT_EQ(r.exitCode, 0);
  for (const char* command : {"identity", "time", "set-time", "energy", "instant", "load", "profile", "events",
                              "tariff", "tariff-write", "display", "firmware-update"}) {
    EXPECT_NE(r.out.find(std::string("  ") + command + " "), std::string::npos) << command;
    RunResult sub = runTool({command, "--help"});
    EXPECT_EQ(sub.exitCode, 0) << command;
    EXPECT_EQ(sub.out.rfind(std::string("Usage: kelmora [OPTIONS] ") + command, 0), 0u) << sub.out;
  }
  for (const char* option : {"--port", "--tcp", "--simulate", "--json", "--address", "--password-file"}) {
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  }
  RunResult energyHelp = runTool({"energy", "--help"});
  EXPECT_NE(energyHelp.out.find("--tariff"), std::string::npos);
  EXPECT_NE(energyHelp.out.find("--quadrants"), std::string::npos);
}

// ---- Readings from the built-in simulator --------------------------------------------------------

TEST_F(KelmoraCli, IdentityAsTableAndJson) {
  char serial[16];
  std::snprintf(serial, sizeof serial, "%02u%02u%02u%02u", state_.serial[0], state_.serial[1], state_.serial[2],
                state_.serial[3]);
  char made[16];
  std::snprintf(made, sizeof made, "%04u-%02u-%02u", 2000u + state_.manufactureYear, state_.manufactureMonth,
                state_.manufactureDay);
  const std::string firmware = std::to_string(state_.firmware[0]) + "." + std::to_string(state_.firmware[1]) + "." +
                               std::to_string(state_.firmware[2]);

  RunResult table = runTool({"--simulate", "identity"});
  ASSERT_EQ(table.exitCode, 0) << table.err;
  EXPECT_NE(table.out.find("Serial number"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find(serial), std::string::npos) << table.out;
  EXPECT_NE(table.out.find(firmware), std::string::npos) << table.out;

  RunResult json = runTool({"--simulate", "--json", "identity"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  JsonValue doc = parsed(json);
  EXPECT_EQ(doc["command"].text, "identity");
  EXPECT_TRUE(doc["ok"].boolean);
  EXPECT_EQ(doc["serialNumber"].text, serial);
  EXPECT_EQ(doc["manufactured"].text, made);
  EXPECT_EQ(doc["firmwareVersion"].text, firmware);
  EXPECT_EQ(doc["variantOption1"].number, state_.identification[18]);
  EXPECT_EQ(doc["variantOption2"].number, state_.identification[19]);
}

TEST_F(KelmoraCli, EnergyOfEveryTariffMatchesTheMeterRegisters) {
  RunResult r = runTool({"--simulate", "--json", "energy"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  JsonValue doc = parsed(r);
  const uint32_t kTypes[4] = {1, 2, 25, 26};
  size_t expectedCount = 0;
  for (int tariff = 0; tariff <= 4; ++tariff) {
    for (int k = 0; k < 4; ++k) {
      uint32_t raw = state_.energy[0][0][tariff][k];
      const JsonValue* v = findValue(doc, kTypes[k], tariff);
      if (raw == 0xFFFFFFFFu) {
        EXPECT_EQ(v, nullptr) << "a missing register produced a value";
        continue;
      }
      ++expectedCount;
      ASSERT_NE(v, nullptr) << "type " << kTypes[k] << " tariff " << tariff;
      EXPECT_DOUBLE_EQ((*v)["value"].number, static_cast<double>(raw));
      EXPECT_EQ((*v)["unit"].text, k < 2 ? "Wh" : "varh");
    }
  }
  EXPECT_EQ(doc["values"].items.size(), expectedCount);

  // One tariff as a table: the four registers of tariff 2 with their values.
  RunResult table = runTool({"--simulate", "energy", "--tariff", "2"});
  ASSERT_EQ(table.exitCode, 0) << table.err;
  size_t t2Rows = 0;
  for (size_t at = table.out.find("  T2  "); at != std::string::npos; at = table.out.find("  T2  ", at + 1)) ++t2Rows;
  EXPECT_EQ(t2Rows, 4u) << table.out;
  EXPECT_EQ(table.out.find("  total  "), std::string::npos) << "the total group was read too:\n" << table.out;
  // Whole watt-hours are shown without decimals.
  const std::string aPlus = " " + std::to_string(state_.energy[0][0][2][0]) + "  Wh";
  EXPECT_NE(table.out.find(aPlus), std::string::npos) << table.out;
}

TEST_F(KelmoraCli, ReactiveEnergyByQuadrant) {
  RunResult r = runTool({"--simulate", "--json", "energy", "--quadrants", "--tariff", "0"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  JsonValue doc = parsed(r);
  for (int k = 0; k < 4; ++k) {
    uint32_t raw = state_.quadrantEnergy[0][0][0][k];
    if (raw == 0xFFFFFFFFu) continue;
    const JsonValue* v = findValue(doc, 27 + k, 0);
    ASSERT_NE(v, nullptr) << "quadrant " << k + 1;
    EXPECT_DOUBLE_EQ((*v)["value"].number, static_cast<double>(raw));
  }
}

TEST_F(KelmoraCli, InstantValuesAreScaledAndSigned) {
  RunResult r = runTool({"--simulate", "--json", "instant"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  JsonValue doc = parsed(r);
  const auto& in = state_.instant;
  for (int i = 0; i < 3; ++i) {
    if (in.voltage[i] != sim3::kMissing) {
      const JsonValue* u = findValue(doc, 167 + i);
      ASSERT_NE(u, nullptr);
      EXPECT_NEAR((*u)["value"].number, in.voltage[i] / 100.0, 1e-9);
      EXPECT_EQ((*u)["unit"].text, "V");
    }
    if (in.current[i] != sim3::kMissing) {
      const JsonValue* c = findValue(doc, 163 + i);
      ASSERT_NE(c, nullptr);
      EXPECT_NEAR((*c)["value"].number, in.current[i] / 1000.0, 1e-9);
    }
  }
  if (in.frequency != sim3::kMissing) {
    const JsonValue* f = findValue(doc, 178);
    ASSERT_NE(f, nullptr);
    EXPECT_NEAR((*f)["value"].number, in.frequency / 100.0, 1e-9);
  }
  // Total active power: import type 79 and export type 80, one of them 0 by direction.
  if (in.activePower[0] != sim3::kMissing) {
    const JsonValue* imp = findValue(doc, 79);
    const JsonValue* exp = findValue(doc, 80);
    ASSERT_NE(imp, nullptr);
    ASSERT_NE(exp, nullptr);
    double expected = std::fabs(in.activePower[0] / 100.0);
    EXPECT_NEAR((*(in.activePower[0] < 0 ? exp : imp))["value"].number, expected, 1e-9);
    EXPECT_EQ((*(in.activePower[0] < 0 ? imp : exp))["value"].number, 0.0);
  }
  // Instant values carry no tariff.
  for (const auto& item : doc["values"].items) EXPECT_FALSE(item.has("tariff"));
}

TEST_F(KelmoraCli, ClockReadAndSet) {
  // The built-in simulator keeps this computer's time.
  RunResult r = runTool({"--simulate", "--json", "time"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  JsonValue doc = parsed(r);
  EXPECT_LE(std::fabs(doc["differenceSeconds"].number), 60.0) << r.out;
  EXPECT_EQ(doc["season"].text, state_.clock.winterTime ? "winter" : "summer");
  EXPECT_EQ(doc["time"].text.size(), 19u);

  RunResult set = runTool({"--simulate", "--json", "set-time", "2030-05-06 07:08:09"});
  ASSERT_EQ(set.exitCode, 0) << set.err;
  JsonValue setDoc = parsed(set);
  EXPECT_EQ(setDoc["newTime"].text, "2030-05-06 07:08:09");
  EXPECT_GT(setDoc["changeSeconds"].number, 86400.0 * 365);

  RunResult now = runTool({"--simulate", "set-time"});
  EXPECT_EQ(now.exitCode, 0) << now.err;
  EXPECT_NE(now.out.find("New time"), std::string::npos);
}

TEST_F(KelmoraCli, LoadSwitchReadsBackTheNewState) {
  RunResult off = runTool({"--simulate", "--json", "load", "off"});
  ASSERT_EQ(off.exitCode, 0) << off.err;
  JsonValue offDoc = parsed(off);
  EXPECT_EQ(offDoc["requested"].text, "off");
  EXPECT_EQ(offDoc["state"].text, "off");

  RunResult on = runTool({"--simulate", "load", "on"});
  ASSERT_EQ(on.exitCode, 0) << on.err;
  EXPECT_NE(on.out.find("Load"), std::string::npos);
  EXPECT_NE(on.out.find("on"), std::string::npos);

  RunResult read = runTool({"--simulate", "--json", "load"});
  ASSERT_EQ(read.exitCode, 0) << read.err;
  EXPECT_FALSE(parsed(read).has("requested"));
}

// ---- Failures ------------------------------------------------------------------------------------

TEST_F(KelmoraCli, WrongPasswordPrintsTheResultCodeAndExitsWithOne) {
  RunResult r = runTool({"--simulate", "time"}, {"KELMORA_PASSWORD=999999"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.out.empty()) << r.out;
  EXPECT_NE(r.err.find(hex(KEL_E_METER_REFUSED)), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(Kel_Result_Name(KEL_E_METER_REFUSED)), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(Kel_Result_Text(KEL_E_METER_REFUSED)), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("999999"), std::string::npos);

  RunResult json = runTool({"--simulate", "--json", "time"}, {"KELMORA_PASSWORD=999999"});
  EXPECT_EQ(json.exitCode, 1);
  JsonValue doc = parsed(json);
  EXPECT_FALSE(doc["ok"].boolean);
  EXPECT_EQ(doc["command"].text, "time");
  EXPECT_EQ(doc["error"]["code"].text, hex(KEL_E_METER_REFUSED));
  EXPECT_EQ(doc["error"]["name"].text, Kel_Result_Name(KEL_E_METER_REFUSED));
  // The code is a refused request's; the meter refused the session itself, and the tool says so.
  EXPECT_NE(r.err.find("access denied: wrong password or access level"), std::string::npos) << r.err;
}

TEST_F(KelmoraCli, PasswordFromFileIsUsed) {
  char path[] = "/tmp/kelmora_passXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const char wrong[] = "999999\n";
  ASSERT_EQ(write(fd, wrong, sizeof wrong - 1), static_cast<ssize_t>(sizeof wrong - 1));
  close(fd);
  // The file wins over the environment: the wrong password in the file is refused by the meter.
  RunResult r = runTool({"--simulate", "--password-file", path, "time"}, {"KELMORA_PASSWORD=222222"});
  unlink(path);
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.err.find(hex(KEL_E_METER_REFUSED)), std::string::npos) << r.err;
}

TEST_F(KelmoraCli, UnreachableLinesFailWithTheLibraryCode) {
  RunResult serial = runTool({"--port", "/nonexistent/ttyKEL0", "identity"});
  EXPECT_EQ(serial.exitCode, 1);
  EXPECT_NE(serial.err.find("opening serial port /nonexistent/ttyKEL0"), std::string::npos) << serial.err;
  EXPECT_NE(serial.err.find(hex(KEL_E_SYSTEM)), std::string::npos) << serial.err;

  // A port on the loopback interface that nobody listens on: bind one, then close it.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  close(s);
  const std::string target = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  RunResult tcp = runTool({"--tcp", target, "--json", "identity"});
  EXPECT_EQ(tcp.exitCode, 1);
  JsonValue doc = parsed(tcp);
  EXPECT_EQ(doc["error"]["code"].text, hex(KEL_E_CONNECTION));
}

// ---- Real serial and TCP code against a simulator in this process -------------------------------

// Serves one simulated meter on a descriptor in a background thread.
class ServedMeter {
 public:
  explicit ServedMeter(const sim3::MeterState& state = sim3::defaultState())
      : meter_(std::make_unique<sim3::MeterSim>(state)), server_(*meter_, kel::sim::LineServerOptions{}) {}
  ~ServedMeter() { stop(); }
  void serve(int fd, bool stopOnHangup) {
    fd_ = fd;
    thread_ = std::thread([this, fd, stopOnHangup] { server_.serveFd(fd, stopOnHangup); });
  }
  void stop() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  sim3::MeterSim& meter() { return *meter_; }

 private:
  std::unique_ptr<sim3::MeterSim> meter_;
  kel::sim::LineServer server_;
  std::thread thread_;
  int fd_ = -1;
};

TEST_F(KelmoraCli, ReadsAMeterOnAPseudoTerminalThroughTheSerialPort) {
  ServedMeter served;
  std::string slave;
  int slaveFd = -1;
  int master = kel::sim::LineServer::openPty(slave, slaveFd);
  ASSERT_GE(master, 0);
  served.serve(master, false);

  RunResult r = runTool({"--port", slave, "--address", "5", "--json", "energy", "--tariff", "1"},
                        {"KELMORA_PASSWORD=222222"});
  served.stop();
  close(slaveFd);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  JsonValue doc = parsed(r);
  const JsonValue* aPlus = findValue(doc, 1, 1);
  ASSERT_NE(aPlus, nullptr) << r.out;
  EXPECT_DOUBLE_EQ((*aPlus)["value"].number, static_cast<double>(state_.energy[0][0][1][0]));
  // The meter saw the session opened with its level-2 password and the energy request of tariff 1.
  bool sawEnergy = false;
  for (const auto& frame : served.meter().requests()) {
    if (frame.size() >= 4 && frame[1] == 0x05 && frame[2] == 0x00 && frame[3] == 0x01) sawEnergy = true;
  }
  EXPECT_TRUE(sawEnergy);
}

TEST_F(KelmoraCli, ReadsAMeterOverTcp) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string target = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  ServedMeter served;
  std::thread acceptor([&] {
    // Bounded wait, so that a tool that never connects fails the test instead of hanging it.
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 30000) != 1) return;
    int conn = accept(listener, nullptr, nullptr);
    if (conn >= 0) served.serve(conn, true);
  });
  RunResult r = runTool({"--tcp", target, "--address", "5", "identity"}, {"KELMORA_PASSWORD=222222"});
  acceptor.join();
  served.stop();
  close(listener);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  char serial[16];
  std::snprintf(serial, sizeof serial, "%02u%02u%02u%02u", state_.serial[0], state_.serial[1], state_.serial[2],
                state_.serial[3]);
  EXPECT_NE(r.out.find(serial), std::string::npos) << r.out;
}

// ---- Profiles, events, tariffs, display and firmware ---------------------------------------------

std::string writeTempFile(const std::string& content) {
  char path[] = "/tmp/kelmora_cli_fileXXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return "";
  if (write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    close(fd);
    return "";
  }
  close(fd);
  return path;
}

sim3::MeterClock clockAt(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute) {
  sim3::MeterClock c;
  c.year = year;
  c.month = month;
  c.day = day;
  c.hour = hour;
  c.minute = minute;
  c.second = 0;
  return c;
}

// A simulated meter on a pseudo-terminal that stays up across several runs of the tool, so that a
// later run (or the test) sees what an earlier one changed.
class PtyMeter {
 public:
  explicit PtyMeter(const sim3::MeterState& state) : served_(state) {
    master_ = kel::sim::LineServer::openPty(slave_, slaveFd_);
    if (master_ >= 0) served_.serve(master_, false);
  }
  ~PtyMeter() {
    served_.stop();
    if (slaveFd_ >= 0) close(slaveFd_);
  }
  bool ok() const { return master_ >= 0; }
  RunResult run(std::vector<std::string> args) {
    std::vector<std::string> full = {"--port", slave_, "--address", "5"};
    full.insert(full.end(), args.begin(), args.end());
    return runTool(full, {"KELMORA_PASSWORD=222222"});
  }
  sim3::MeterSim& meter() { return served_.meter(); }

 private:
  ServedMeter served_;
  std::string slave_;
  int slaveFd_ = -1;
  int master_ = -1;
};

// The meter's own count of one profile record (record n from the profile start), in Wh: counts are
// impulses, 2 x 5000 per kWh at the simulator's meter constant.
double profileActiveImportWh(const sim3::MeterState& state, uint32_t n) {
  const uint32_t slots = sim3::profileMemorySize(state) / 16;
  const uint8_t* rec = state.loadProfile.memory + (n % slots) * 16;
  return static_cast<double>(rec[7] | (rec[8] << 8)) / 10.0;
}

TEST_F(KelmoraCli, ProfileOfOneDayInTimeOrderWithTheMetersCounts) {
  sim3::MeterState state = sim3::defaultState();
  state.clock = clockAt(2026, 3, 10, 12, 0);
  sim3::rebuildProfile(state, state.loadProfile, clockAt(2026, 3, 8, 0, 0), 30, 120);
  PtyMeter line(state);
  ASSERT_TRUE(line.ok());

  RunResult r = line.run({"--json", "profile", "--from", "2026-03-09 00:00", "--to", "2026-03-09 23:30"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  JsonValue doc = parsed(r);
  EXPECT_EQ(doc["periodSeconds"].number, 1800.0);
  EXPECT_FALSE(doc["truncated"].boolean);
  const auto& records = doc["records"].items;
  ASSERT_EQ(records.size(), 48u) << r.out;
  EXPECT_EQ(doc["recordCount"].number, 48.0);
  for (size_t i = 0; i < records.size(); ++i) {
    char expected[32];
    std::snprintf(expected, sizeof expected, "2026-03-09 %02u:%02u:00", static_cast<unsigned>(i / 2) % 24u,
                  static_cast<unsigned>(i % 2) * 30u);
    EXPECT_EQ(records[i]["time"].text, expected) << i;
    // Record 48 + i of the ring: the profile started two days earlier.
    EXPECT_DOUBLE_EQ(records[i]["type73"].number, profileActiveImportWh(line.meter().state(), 48 + i)) << i;
    const JsonValue* aPlus = nullptr;
    for (const auto& v : records[i]["values"].items) {
      if (v["type"].number == 73) aPlus = &v;
    }
    ASSERT_NE(aPlus, nullptr);
    EXPECT_EQ((*aPlus)["unit"].text, "Wh");
    EXPECT_DOUBLE_EQ((*aPlus)["value"].number, records[i]["type73"].number);
  }

  // The same records as CSV: a header and one line per record, oldest first.
  RunResult csv = line.run({"profile", "--csv", "--from", "2026-03-09 00:00", "--to", "2026-03-09 01:00"});
  ASSERT_EQ(csv.exitCode, 0) << csv.err;
  std::vector<std::string> lines;
  std::istringstream in(csv.out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 4u) << csv.out;
  EXPECT_EQ(lines[0], "Time,A+ Wh,A- Wh,R+ varh,R- varh");
  EXPECT_EQ(lines[1].rfind("2026-03-09 00:00:00,", 0), 0u) << lines[1];
  EXPECT_EQ(lines[3].rfind("2026-03-09 01:00:00,", 0), 0u) << lines[3];
  char aPlus[32];
  std::snprintf(aPlus, sizeof aPlus, ",%g,", profileActiveImportWh(line.meter().state(), 50));
  EXPECT_NE(lines[3].find(aPlus), std::string::npos) << lines[3] << " expected " << aPlus;

  // A period before the profile started has no records.
  RunResult empty = line.run({"profile", "--from", "2026-03-01 00:00", "--to", "2026-03-01 12:00"});
  ASSERT_EQ(empty.exitCode, 0) << empty.err;
  EXPECT_NE(empty.out.find("Records    0"), std::string::npos) << empty.out;
  EXPECT_NE(empty.out.find("(none)"), std::string::npos) << empty.out;
}

// Two processes on one port take turns: every exchange holds the device's lock (a command on the tool's
// own client holds it for the whole command), so the frames of two commands never interleave and
// both read the meter.
TEST_F(KelmoraCli, TwoProcessesOnOnePortTakeTurns) {
  sim3::MeterState state = sim3::defaultState();
  state.clock = clockAt(2026, 3, 10, 12, 0);
  sim3::rebuildProfile(state, state.loadProfile, clockAt(2026, 3, 8, 0, 0), 30, 120);
  PtyMeter line(state);
  ASSERT_TRUE(line.ok());
  const std::vector<std::vector<std::string>> pairs[] = {
      {{"--json", "profile", "--from", "2026-03-09 00:00", "--to", "2026-03-09 23:30"}, {"--json", "instant"}},
      {{"--json", "display"}, {"--json", "energy"}},
  };
  for (const auto& pair : pairs) {
    SCOPED_TRACE(pair[0][1] + " and " + pair[1][1]);
    RunResult first, second;
    std::thread a([&] { first = line.run(pair[0]); });
    std::thread b([&] { second = line.run(pair[1]); });
    a.join();
    b.join();
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(second.exitCode, 0) << second.err;
  }
}

TEST_F(KelmoraCli, EventsInTimeOrderFilteredByPeriodJournalAndCount) {
  sim3::MeterState state = sim3::defaultState();
  state.clock = clockAt(2026, 3, 10, 12, 0);
  for (auto& journal : state.journals) journal = sim3::JournalState{};
  // Journal 1 (power off, power on): start (3, 2), end (3, 1). Journal 2 start only: (4, 68).
  const sim3::MeterClock off1 = clockAt(2026, 3, 9, 10, 0), on1 = clockAt(2026, 3, 9, 10, 5);
  const sim3::MeterClock off2 = clockAt(2026, 3, 9, 15, 0), on2 = clockAt(2026, 3, 9, 15, 7);
  sim3::addJournalEntry(state, 1, off1, &on1);
  sim3::addJournalEntry(state, 1, off2, &on2);
  sim3::addJournalEntry(state, 2, clockAt(2026, 3, 9, 12, 0), nullptr);
  sim3::addJournalEntry(state, 2, clockAt(2026, 3, 5, 8, 0), nullptr);
  PtyMeter line(state);
  ASSERT_TRUE(line.ok());

  RunResult r = line.run({"--json", "events", "--from", "2026-03-09 00:00", "--to", "2026-03-09 23:59"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  JsonValue doc = parsed(r);
  struct Expected {
    const char* time;
    int journal;
    int event;
  };
  const Expected expected[] = {{"2026-03-09 10:00:00", 3, 2},
                               {"2026-03-09 10:05:00", 3, 1},
                               {"2026-03-09 12:00:00", 4, 68},
                               {"2026-03-09 15:00:00", 3, 2},
                               {"2026-03-09 15:07:00", 3, 1}};
  const auto& events = doc["events"].items;
  ASSERT_EQ(events.size(), std::size(expected)) << r.out;
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i]["time"].text, expected[i].time) << i;
    EXPECT_EQ(events[i]["journalType"].number, expected[i].journal) << i;
    EXPECT_EQ(events[i]["eventType"].number, expected[i].event) << i;
  }

  // Journal type 4 only, every date: both entries of journal 2, the older first.
  RunResult j4 = line.run({"--json", "events", "--journal-type", "4"});
  ASSERT_EQ(j4.exitCode, 0) << j4.err;
  JsonValue j4Doc = parsed(j4);
  ASSERT_EQ(j4Doc["events"].items.size(), 2u) << j4.out;
  EXPECT_EQ(j4Doc["events"].items[0]["time"].text, "2026-03-05 08:00:00");
  EXPECT_EQ(j4Doc["events"].items[1]["time"].text, "2026-03-09 12:00:00");

  // The newest two of everything, as a table.
  RunResult last = line.run({"events", "--last", "2"});
  ASSERT_EQ(last.exitCode, 0) << last.err;
  EXPECT_NE(last.out.find("2026-03-09 15:00:00"), std::string::npos) << last.out;
  EXPECT_NE(last.out.find("2026-03-09 15:07:00"), std::string::npos) << last.out;
  EXPECT_EQ(last.out.find("2026-03-09 12:00:00"), std::string::npos) << last.out;
}

TEST_F(KelmoraCli, TariffScheduleWrittenFromAFileIsWhatTheMeterThenHolds) {
  PtyMeter line(sim3::defaultState());
  ASSERT_TRUE(line.ok());
  const std::string path = writeTempFile(
      "# weekdays and weekends\n"
      "season 01-01 1\n"
      "season 04-01 2   # summer\n"
      "week 1 1 1 1 1 1 2 2\n"
      "week 2 3 3 3 3 3 2 2\n"
      "day 1 00:00 2 07:00 1 23:00 2\n"
      "day 2 00:00 2\n"
      "day 3 00:00 3 08:30 4 20:00 3\n"
      "special 05-09 3\n");
  ASSERT_FALSE(path.empty());
  RunResult write = line.run({"--json", "tariff-write", path});
  unlink(path.c_str());
  ASSERT_EQ(write.exitCode, 0) << write.err;

  // A separate read in a new session shows the meter's table.
  RunResult read = line.run({"--json", "tariff"});
  ASSERT_EQ(read.exitCode, 0) << read.err;
  JsonValue doc = parsed(read);
  ASSERT_EQ(doc["seasons"].items.size(), 2u) << read.out;
  EXPECT_EQ(doc["seasons"].items[1]["start"].text, "04-01");
  EXPECT_EQ(doc["seasons"].items[1]["week"].number, 2.0);
  ASSERT_EQ(doc["weeks"].items.size(), 2u) << read.out;
  EXPECT_EQ(doc["weeks"].items[1]["monday"].number, 3.0);
  EXPECT_EQ(doc["weeks"].items[1]["sunday"].number, 2.0);
  std::vector<std::string> points;
  for (const auto& p : doc["switchPoints"].items) {
    points.push_back(std::to_string(static_cast<int>(p["day"].number)) + " " + p["time"].text + " " +
                     std::to_string(static_cast<int>(p["tariff"].number)));
  }
  const std::vector<std::string> expectedPoints = {"1 00:00 2", "1 07:00 1", "1 23:00 2", "2 00:00 2",
                                                   "3 00:00 3", "3 08:30 4", "3 20:00 3"};
  EXPECT_EQ(points, expectedPoints) << read.out;
  ASSERT_EQ(doc["specialDays"].items.size(), 1u) << read.out;
  EXPECT_EQ(doc["specialDays"].items[0]["date"].text, "05-09");
  EXPECT_EQ(doc["specialDays"].items[0]["day"].number, 3.0);
  // The write printed the same read-back.
  EXPECT_EQ(parsed(write)["switchPoints"].items.size(), expectedPoints.size());
}

TEST_F(KelmoraCli, MalformedTariffFilesAreRefusedBeforeAnyRequest) {
  struct Case {
    const char* content;
    const char* message;
  };
  const Case cases[] = {
      {"season 01-01 1\nweek 1 1 1 1 1 1 1 1\nday 1 00:00 5\n", "line 3: \"5\" is not a tariff 1 to 4"},
      {"season 02-30 1\n", "line 1: \"02-30\" is not a date"},
      {"season 01-01 1\nweek 1 1 1 1 1 1 1 1\nday 1 08:00 1 07:00 2\n", "increasing time order"},
      {"season 01-01 2\nweek 1 1 1 1 1 1 1 1\nday 1 00:00 1\n", "week 2 is named by a season but not defined"},
      {"season 01-01 1\nweek 1 1 1 1 1 1 1 9\nday 1 00:00 1\n", "day 9 is named by a week but not defined"},
      {"season 01-01 1\nweek 1 1 1 1 1 1 1 1\nday 1 00:00 1\nday 1 01:00 2\n", "line 4: day 1 is defined twice"},
      {"season 01-01 1\nweek 1 1 1 1 1 1 1 1\nday 1 00:00 1 00:30 2 01:00 1 01:30 2 02:00 1 02:30 2 03:00 1 "
       "03:30 2 04:00 1 04:30 2 05:00 1 05:30 2 06:00 1 06:30 2 07:00 1 07:30 2 08:00 1\n",
       "more than 16 switch points"},
      {"tariff 1 2\n", "unknown statement"},
      {"# nothing\n", "at least one season"},
  };
  PtyMeter line(sim3::defaultState());
  ASSERT_TRUE(line.ok());
  for (const auto& c : cases) {
    const std::string path = writeTempFile(c.content);
    ASSERT_FALSE(path.empty());
    line.meter().clearRequests();
    RunResult r = line.run({"tariff-write", path});
    unlink(path.c_str());
    EXPECT_EQ(r.exitCode, 1) << c.content;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.content << "\nstderr: " << r.err;
    EXPECT_NE(r.err.find(hex(KEL_E_INVALID_ARG)), std::string::npos) << r.err;
    EXPECT_EQ(line.meter().requestCount(), 0u) << "a request was sent for\n" << c.content;
  }
}

TEST_F(KelmoraCli, DisplayListsAndPeriodsAreTheMeters) {
  sim3::MeterState state = sim3::defaultState();
  // List A: items 1, 3 (byte 0, base 1) and 7 (byte 2, base 7); list B: item 2; auxiliary: item 13.
  const uint8_t mainDisplay[8] = {0x05, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00};
  std::memcpy(state.mainDisplay, mainDisplay, sizeof mainDisplay);
  std::memset(state.auxDisplay, 0, sizeof state.auxDisplay);
  state.auxDisplay[0] = 0x01;
  const uint8_t periods[4] = {0x40 | 5, 15, 20, 25};
  std::memcpy(state.displayPeriods, periods, sizeof periods);
  PtyMeter line(state);
  ASSERT_TRUE(line.ok());

  RunResult r = line.run({"--json", "display"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  JsonValue doc = parsed(r);
  auto items = [&](const char* key) {
    std::vector<int> out;
    for (const auto& row : doc[key].items) out.push_back(static_cast<int>(row["item"].number));
    return out;
  };
  EXPECT_EQ(items("mainA"), (std::vector<int>{1, 3, 7})) << r.out;
  EXPECT_EQ(items("mainB"), (std::vector<int>{2})) << r.out;
  EXPECT_EQ(items("auxiliary"), (std::vector<int>{13})) << r.out;
  EXPECT_EQ(doc["displayPeriod"].number, 15.0);
  EXPECT_EQ(doc["period3"].number, 25.0);
  EXPECT_EQ(doc["firstPeriod"].number, 5.0);
  EXPECT_TRUE(doc["flagA"].boolean);
  EXPECT_FALSE(doc["flagB"].boolean);
  // Item 1 is the total active import energy.
  EXPECT_EQ(doc["mainA"].items[0]["type"].number, 1.0);
  EXPECT_EQ(doc["mainA"].items[0]["tariff"].number, 0.0);

  RunResult table = runTool({"--simulate", "display"});
  ASSERT_EQ(table.exitCode, 0) << table.err;
  EXPECT_NE(table.out.find("Main list A"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("Auxiliary list"), std::string::npos) << table.out;
}

std::string tiTxtImage(uint16_t address, size_t lines, std::vector<uint8_t>& bytes) {
  char head[16];
  std::snprintf(head, sizeof head, "@%04X\n", address);
  std::string text = head;
  for (size_t l = 0; l < lines; ++l) {
    for (size_t b = 0; b < 16; ++b) {
      uint8_t v = static_cast<uint8_t>((l * 31 + b * 7 + 3) & 0xFF);
      bytes.push_back(v);
      char cell[4];
      std::snprintf(cell, sizeof cell, "%02X", v);
      text += (b ? " " : "") + std::string(cell);
    }
    text += "\n";
  }
  return text + "q\n";
}

TEST_F(KelmoraCli, FirmwareImageLandsInTheLoaderWithProgressLines) {
  PtyMeter line(sim3::defaultState());
  ASSERT_TRUE(line.ok());
  line.meter().state().flash.eraseMs = 1;
  std::vector<uint8_t> bytes;
  const std::string path = writeTempFile(tiTxtImage(0xC000, 40, bytes));
  ASSERT_FALSE(path.empty());
  RunResult r = line.run({"--json", "firmware-update", path});
  unlink(path.c_str());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  JsonValue doc = parsed(r);
  EXPECT_EQ(doc["lines"].number, 40.0);
  EXPECT_EQ(doc["verificationBlock"].text, "0xF1C");

  const auto& flash = line.meter().state().flash;
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), flash.image + 0xC000)) << "the image is not in the meter's flash";
  EXPECT_TRUE(flash.verified);
  EXPECT_EQ(flash.verificationBlock, 0xF1C);

  // Standard error is a file here: percentage lines, no carriage returns, ending at 100 %.
  EXPECT_EQ(r.err.find('\r'), std::string::npos);
  EXPECT_NE(r.err.find("firmware-update: 100% (40/40 lines)\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("firmware-update: 50% (20/40 lines)\n"), std::string::npos) << r.err;
}

TEST_F(KelmoraCli, MalformedFirmwareImageIsRefusedBeforeAnyRequest) {
  PtyMeter line(sim3::defaultState());
  ASSERT_TRUE(line.ok());
  const char* const images[] = {
      "@C000\n01 02 ZZ\nq\n",                                              // not hexadecimal
      "@C000\n01 0\nq\n",                                                  // half a byte
      "@C000\n00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10\nq\n",   // 17 bytes on a line
      "@C0G0\n01\nq\n",                                                    // address not hexadecimal
      "@C000\n0102\nq\n",                                                  // bytes without separators
      "@C000\n01 02\nx\nq\n",                                             // a stray line
  };
  for (const char* image : images) {
    const std::string path = writeTempFile(image);
    ASSERT_FALSE(path.empty());
    line.meter().clearRequests();
    RunResult r = line.run({"--json", "firmware-update", path});
    unlink(path.c_str());
    EXPECT_EQ(r.exitCode, 1) << image;
    EXPECT_EQ(parsed(r)["error"]["code"].text, hex(KEL_E_INVALID_ARG)) << image;
    EXPECT_EQ(line.meter().requestCount(), 0u) << image;
    EXPECT_EQ(line.meter().state().flash.blocksWritten, 0u) << image;
  }
}

TEST_F(KelmoraCli, FirmwareProgressIsABarOnATerminal) {
  // The tool's standard error is a pseudo-terminal here; the bar is redrawn with carriage returns.
  std::string slave;
  int slaveFd = -1;
  int master = kel::sim::LineServer::openPty(slave, slaveFd);
  ASSERT_GE(master, 0);
  std::vector<uint8_t> bytes;
  const std::string path = writeTempFile(tiTxtImage(0xC000, 8, bytes));
  std::string captured;
  std::thread reader([&] {
    char buf[512];
    for (;;) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 20000) != 1) break;
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      captured.append(buf, static_cast<size_t>(n));
      if (captured.find("(8/8 lines)") != std::string::npos) break;
    }
  });
  pid_t pid = fork();
  if (pid == 0) {
    int err = open(slave.c_str(), O_RDWR);
    int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, 0);
    dup2(devNull, 1);
    dup2(err, 2);
    std::string tool = toolPath();
    std::vector<std::string> store = {tool, "--simulate", "firmware-update", path};
    std::vector<char*> argv;
    for (auto& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    char tz[] = "TZ=UTC";
    char* envp[] = {tz, nullptr};
    execve(argv[0], argv.data(), envp);
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  reader.join();
  unlink(path.c_str());
  close(master);
  close(slaveFd);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << captured;
  EXPECT_NE(captured.find("\r["), std::string::npos) << captured;
  EXPECT_NE(captured.find("] 100% (8/8 lines)"), std::string::npos) << captured;
  EXPECT_EQ(captured.find("firmware-update: "), std::string::npos) << captured;
}

}  // namespace
