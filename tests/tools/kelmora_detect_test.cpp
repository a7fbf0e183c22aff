// kelmora detect run as a program against kelmora-sim dlms on a pseudo-terminal: the address and name
// found (table, JSON, through a library slot), the progress line on a terminal, nothing found, usage
// errors, Ctrl-C ending a sweep at once, and the device lock that detect and the DLMS commands hold.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <kelmora/kelmora.h>

#include "cli_support.h"
#include "dlms/client/sim_process.h"
#include "json_reader.h"

namespace {

using kel::dlms::client::testing::buildBin;
using kel::dlms::client::testing::SimProcess;
using kel::test_tools::JsonValue;
using kel::test_tools::parseJson;

struct ToolRun {
  int exitCode = -1;
  std::string out, err;
  double seconds = 0;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs kelmora with the arguments. terminal: standard error is a pseudo-terminal (as in a shell);
// interruptAfterProbes > 0 (with terminal): SIGINT is sent once the progress line shows that many
// probes, so the signal never comes before the tool is sweeping, however slow the machine is.
ToolRun kelmora(const std::vector<std::string>& args, bool terminal = false, int interruptAfterProbes = 0) {
  ToolRun r;
  char outPath[] = "/tmp/kelmora_detect_outXXXXXX", errPath[] = "/tmp/kelmora_detect_errXXXXXX";
  const int outFd = mkstemp(outPath), errFd = mkstemp(errPath);
  int master = -1, slave = -1;
  if (terminal && openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return r;
  std::vector<std::string> store = {buildBin("kelmora")};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(outFd, 1);
    dup2(terminal ? slave : errFd, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (slave >= 0) close(slave);
  std::string err;
  int status = 0;
  bool interrupted = false;
  for (;;) {
    if (master >= 0) {
      pollfd p = {master, POLLIN, 0};
      char buffer[512];
      while (poll(&p, 1, 0) > 0) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        err.append(buffer, static_cast<size_t>(n));
      }
    }
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    if (interruptAfterProbes > 0 && !interrupted &&
        err.find("(" + std::to_string(interruptAfterProbes) + " of ") != std::string::npos) {
      kill(pid, SIGINT);
      interrupted = true;
      start = std::chrono::steady_clock::now();  // seconds: from the signal to the end
    }
    usleep(5000);
  }
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  if (master >= 0) close(master);
  close(outFd);
  close(errFd);
  r.out = slurp(outPath);
  r.err = terminal ? err : slurp(errPath);
  unlink(outPath);
  unlink(errPath);
  return r;
}

JsonValue json(const ToolRun& r) {
  JsonValue v;
  std::string error;
  EXPECT_TRUE(parseJson(r.out, v, error)) << error << "\n" << r.out << r.err;
  return v;
}

class KelmoraDetect : public ::testing::Test {
 protected:
  // A simulated DLMS meter at the lower address on a pseudo-terminal.
  void serve(int lowerAddress) {
    sim_ = std::make_unique<SimProcess>(std::vector<std::string>{
        "dlms", "--pty", "--address", std::to_string(lowerAddress), "--until-stdin-closes"});
    port_ = sim_->firstLine();
    ASSERT_FALSE(port_.empty());
  }
  std::unique_ptr<SimProcess> sim_;
  std::string port_;
};

TEST_F(KelmoraDetect, PrintsTheAddressAndNameFound) {
  serve(18);
  ToolRun r = kelmora({"detect", "--port", port_});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("upper 1, lower 18"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("logical device name   KELSIM0012345678"), std::string::npos) << r.out;
  EXPECT_TRUE(r.err.empty()) << "no progress line when standard error is not a terminal: " << r.err;

  JsonValue v = json(kelmora({"--port", port_, "--json", "detect"}));
  EXPECT_TRUE(v["ok"].boolean);
  EXPECT_TRUE(v["found"].boolean);
  EXPECT_EQ(v["lowerAddress"].number, 18);
  EXPECT_EQ(v["upperAddress"].number, 1);
  EXPECT_EQ(v["clientAddress"].number, 16);
  EXPECT_EQ(v["logicalDeviceName"].text, "KELSIM0012345678");
  EXPECT_EQ(v["meterIds"].text, "010112345678030112345678");

  // Through a library slot, as a host calls DetectMeter: the name's characters after the first 8.
  v = json(kelmora({"detect", "--port", port_, "--slot", "7", "--json"}));
  EXPECT_EQ(v["lowerAddress"].number, 18);
  EXPECT_EQ(v["logicalDeviceNameEnd"].text, "12345678");
}

TEST_F(KelmoraDetect, ShowsWhichAddressItAsksOnATerminal) {
  serve(19);
  const ToolRun r = kelmora({"detect", "--port", port_}, true);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const char* step : {"asking address 16 from client 16 (1 of 330)", "asking address 18 from client 16 (3 of 330)",
                           "asking address 19 from client 16 (4 of 330)"}) {
    EXPECT_NE(r.err.find(step), std::string::npos) << step << " in " << r.err;
  }
  EXPECT_NE(r.out.find("lower 19"), std::string::npos);
}

TEST_F(KelmoraDetect, NothingFoundAndUsageErrors) {
  serve(18);
  ToolRun r = kelmora({"detect", "--port", port_, "--address", "40", "--json"});
  EXPECT_EQ(r.exitCode, 1);
  const JsonValue v = json(r);
  EXPECT_FALSE(v["ok"].boolean);
  EXPECT_FALSE(v["found"].boolean);
  EXPECT_NE(r.err.find("no DLMS meter answered on " + port_ + " at address 40"), std::string::npos) << r.err;

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"detect"}, {"detect", "--port", port_, "--address", "128"},
        {"detect", "--port", port_, "--slot", "256"}, {"detect", "--port", port_, "--address", "17", "--slot", "1"},
        {"detect", "--port", port_, "energy"}}) {
    r = kelmora(args);
    EXPECT_EQ(r.exitCode, 2) << args.back() << ": " << r.err;
  }
  r = kelmora({"detect", "--port", "/dev/kelmora-no-such-port"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("cannot open /dev/kelmora-no-such-port"), std::string::npos) << r.err;
}

TEST_F(KelmoraDetect, CtrlCEndsTheSweepAtOnce) {
  serve(125);  // about 16 s of probes before the meter would answer
  const ToolRun r = kelmora({"detect", "--port", port_}, true, 3);
  EXPECT_EQ(r.exitCode, 130) << r.err;
  // The sweep would need some 15 s more to reach the meter; a stop at once takes a read step. The bound
  // is loose so that a loaded machine does not fail it.
  EXPECT_LT(r.seconds, 8.0);
  EXPECT_NE(r.err.find("interrupted after"), std::string::npos) << r.err;
}

// Another program holding the device's lock (here the test, as a data concentrator on the same bus
// would): detect and a DLMS command wait for it and send nothing, then run once it is given back.
TEST_F(KelmoraDetect, DetectAndDlmsCommandsWaitForTheDeviceLock) {
  serve(18);
  Kel_SerialChannel holder{};
  ASSERT_EQ(Kel_SerialChannel_CreateContextEmpty(&holder, port_.c_str()), KEL_OK);
  const std::vector<std::string> commands[] = {
      {"detect", "--port", port_, "--address", "18", "--json"},
      {"--protocol", "dlms", "--port", port_, "--client", "16", "--server", "1:18", "get", "1", "0.0.42.0.0.255", "2"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    ASSERT_EQ(Kel_SerialChannel_ThreadLock(&holder, 1000), KEL_OK);
    kel::test_tools::Process tool;
    ASSERT_TRUE(tool.start(kel::test_tools::toolPath(), args));
    EXPECT_FALSE(tool.waitFor([](const std::string& out, const std::string&) { return !out.empty(); }, 300))
        << "answered while another program held the line: " << tool.out();
    ASSERT_EQ(Kel_SerialChannel_ThreadUnLock(&holder), KEL_OK);
    const kel::test_tools::RunResult r = tool.finish();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(args[0] == "detect" ? "\"lowerAddress\":18" : "1/0.0.42.0.0.255/2 = "), std::string::npos)
        << r.out;
  }
  Kel_SerialChannel_Delete(&holder);
}

}  // namespace
