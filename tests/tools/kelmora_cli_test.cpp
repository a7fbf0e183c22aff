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

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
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
  for (const char* command : {"identity", "time", "set-time", "energy", "instant", "load"}) {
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
  ServedMeter() : meter_(std::make_unique<sim3::MeterSim>()), server_(*meter_, kel::sim::LineServerOptions{}) {}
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

}  // namespace
