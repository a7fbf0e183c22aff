// Running the built kelmora and kelmora-sim programs as a user does, for the tool tests: a process with
// its standard output and error read as they come (so a test can act in the middle of a run: send
// Ctrl-C, kill the simulator), simulated meters on pseudo-terminals served from the test process, and
// small file and JSON helpers.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "json_reader.h"
#include "line_server.h"
#include "three_phase/meter_sim.h"

namespace kel::test_tools {

// <build>/bin/kelmora and <build>/bin/kelmora-sim (the test program lives in <build>/tests).
std::string toolPath();
std::string simulatorPath();

struct RunResult {
  int exitCode = -1;  // -1 when the process did not exit normally
  int signal = 0;     // the signal that ended it, if one did
  std::string out;
  std::string err;
};

struct SpawnOptions {
  std::vector<std::string> env;  // "NAME=value" entries added to TZ=UTC, PATH and the sanitizer settings
  bool dropToNobody = false;     // run as user and group 65534 (when the test runs as root)
  int stdinFd = -1;              // standard input; /dev/null when -1
  int stderrFd = -1;             // standard error to this descriptor instead of a pipe
};

// A program running in the background, its output collected while it runs.
class Process {
 public:
  Process() = default;
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool start(const std::string& program, const std::vector<std::string>& args, const SpawnOptions& options = {});
  pid_t pid() const { return pid_; }
  // Reads what the process wrote until until(out, err) holds or timeoutMs passed; true when it held.
  bool waitFor(const std::function<bool(const std::string& out, const std::string& err)>& until, int timeoutMs);
  void signal(int number);
  // Waits for the end (killing the process after timeoutMs) and returns everything it wrote.
  RunResult finish(int timeoutMs = 60000);
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  bool pump(int timeoutMs);
  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::string out_;
  std::string err_;
  bool exited_ = false;
  int status_ = 0;
};

// Runs kelmora to its end.
RunResult runTool(const std::vector<std::string>& args, const std::vector<std::string>& env = {});
RunResult runTool(const std::vector<std::string>& args, const SpawnOptions& options);

// kelmora-sim as a program, serving on a pseudo-terminal or a port it names on its first line.
class SimulatorProcess {
 public:
  bool start(const std::vector<std::string>& args);
  const std::string& endpoint() const { return endpoint_; }  // the pty path or the port
  Process& process() { return process_; }

 private:
  Process process_;
  std::string endpoint_;
};

// One simulated three-phase meter served on a pseudo-terminal from a thread of the test process, so that
// the test sees and sets the meter's state between (and during) runs of the tool.
class PtyMeter {
 public:
  explicit PtyMeter(const kel::sim::three_phase::MeterState& state = kel::sim::three_phase::defaultState());
  ~PtyMeter();
  bool ok() const { return master_ >= 0; }
  const std::string& path() const { return slave_; }
  int slaveFd() const { return slaveFd_; }
  kel::sim::three_phase::MeterSim& meter() { return *meter_; }
  // Stops serving (the state can then be read without a race).
  void stop();
  // kelmora --port <pty> --address 5 with the level-2 password, and args.
  std::vector<std::string> args(const std::vector<std::string>& more) const;
  RunResult run(const std::vector<std::string>& more) { return runTool(args(more), {"KELMORA_PASSWORD=222222"}); }

 private:
  std::unique_ptr<kel::sim::three_phase::MeterSim> meter_;
  kel::sim::LineServer server_;
  std::thread thread_;
  std::string slave_;
  int slaveFd_ = -1;
  int master_ = -1;
};

// Writes content to a new temporary file and returns its path ("" on failure).
std::string writeTempFile(const std::string& content);
std::string readFile(const std::string& path);
// The lines of a text, without their line ends.
std::vector<std::string> lines(const std::string& text);
// One JSON document (fails the test when it does not parse), and a JSON-lines text.
JsonValue parsed(const std::string& text);
std::vector<JsonValue> parsedLines(const std::string& text);
// "0x8A020000".
std::string hex(uint32_t code);

}  // namespace kel::test_tools
