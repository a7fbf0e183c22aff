/*
 * Runs the built programs as child processes whose output is read through pipes as it arrives, and
 * serves a simulated meter on a pseudo-terminal from a thread of the test. Process::start forks
 * and execs; pump reads whatever is ready; waitFor repeats pump until a predicate on the collected
 * output holds; finish drains both pipes, then reaps the child under one deadline. The destructor
 * kills and reaps a child that finish never reaped. SimulatorProcess takes the child's first
 * output line as its endpoint, and PtyMeter owns the meter, the line server over it and the thread
 * running that server.
 */
#include "cli_support.h"

#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kel::test_tools {

namespace {

// Strips two path components from the running executable, e.g. /b/tests/x gives /b. Returns ""
// when readlink fails; the length from readlink is used because it does not terminate the string.
std::string buildDir() {
  char self[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  std::string path(self, static_cast<size_t>(n));
  path = path.substr(0, path.rfind('/'));  // <build>/tests
  return path.substr(0, path.rfind('/'));  // <build>
}

// A steady clock keeps deadlines unaffected by changes to the wall clock.
int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string toolPath() { return buildDir() + "/bin/kelmora"; }
std::string simulatorPath() { return buildDir() + "/bin/kelmora-sim"; }

// ---- Process -------------------------------------------------------------------------------------

Process::~Process() {
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (outFd_ >= 0) close(outFd_);
  if (errFd_ >= 0) close(errFd_);
}

bool Process::start(const std::string& program, const std::vector<std::string>& args, const SpawnOptions& options) {
  // errPipe stays {-1, -1} when stderr goes to the caller's descriptor; the errPipe[1] >= 0 test
  // below relies on that.
  int outPipe[2], errPipe[2] = {-1, -1};
  // With O_CLOEXEC the pipe ends close in the child at exec, while the dup2 copies on 0-2 do not
  // carry the flag and survive.
  if (pipe2(outPipe, O_CLOEXEC) != 0) return false;
  if (options.stderrFd < 0 && pipe2(errPipe, O_CLOEXEC) != 0) return false;

  std::vector<std::string> argvStore = {program};
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  // A minimal environment: TZ=UTC so that times print the same everywhere, no password; the sanitizer
  // settings of the test run apply to the program as well.
  std::vector<std::string> envStore = {"TZ=UTC", "PATH=/usr/bin:/bin"};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LD_LIBRARY_PATH"}) {
    if (const char* v = std::getenv(name)) envStore.push_back(std::string(name) + "=" + v);
  }
  envStore.insert(envStore.end(), options.env.begin(), options.env.end());
  // argv and envp point into argvStore and envStore, which are built before fork so the child has
  // them when it calls execve.
  std::vector<char*> argv, envp;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_ = fork();
  if (pid_ == 0) {
    const int in = options.stdinFd >= 0 ? options.stdinFd : open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(outPipe[1], 1);
    dup2(options.stderrFd >= 0 ? options.stderrFd : errPipe[1], 2);
    // Groups are dropped before the user id, because once setuid succeeds the process may no
    // longer change its groups. Exit code 126 means the drop failed, 127 that execve failed.
    if (options.dropToNobody && getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
      _exit(126);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // The parent closes its write ends so its reads see end of file once the child and anything
  // holding its copies are gone.
  close(outPipe[1]);
  outFd_ = outPipe[0];
  if (errPipe[1] >= 0) {
    close(errPipe[1]);
    errFd_ = errPipe[0];
  }
  // pid_ is -1 when fork failed.
  return pid_ > 0;
}

// Reads what is there (waiting at most timeoutMs for something); false once both pipes are closed.
bool Process::pump(int timeoutMs) {
  // outFd_ or errFd_ at -1 marks a closed pipe; false only when both are closed, and a poll
  // timeout or error still gives true.
  pollfd fds[2];
  int n = 0;
  if (outFd_ >= 0) fds[n++] = {outFd_, POLLIN, 0};
  if (errFd_ >= 0) fds[n++] = {errFd_, POLLIN, 0};
  if (n == 0) return false;
  if (poll(fds, static_cast<nfds_t>(n), timeoutMs) <= 0) return true;
  for (int i = 0; i < n; ++i) {
    if (fds[i].revents == 0) continue;
    char buf[4096];
    // A read of zero (end of file) or an error closes that pipe and marks it -1.
    const ssize_t got = read(fds[i].fd, buf, sizeof buf);
    std::string& target = fds[i].fd == outFd_ ? out_ : err_;
    if (got > 0) {
      target.append(buf, static_cast<size_t>(got));
    } else {
      close(fds[i].fd);
      (fds[i].fd == outFd_ ? outFd_ : errFd_) = -1;
    }
  }
  return true;
}

bool Process::waitFor(const std::function<bool(const std::string&, const std::string&)>& until, int timeoutMs) {
  // Rechecks the predicate at least every 100 ms; when the deadline passes or both pipes are
  // closed, one last check of the predicate gives the result.
  const int64_t deadline = nowMs() + timeoutMs;
  while (!until(out_, err_)) {
    const int64_t left = deadline - nowMs();
    if (left <= 0 || !pump(static_cast<int>(left < 100 ? left : 100))) return until(out_, err_);
  }
  return true;
}

void Process::signal(int number) {
  if (pid_ > 0 && !exited_) kill(pid_, number);
}

RunResult Process::finish(int timeoutMs) {
  const int64_t deadline = nowMs() + timeoutMs;
  while ((outFd_ >= 0 || errFd_ >= 0) && nowMs() < deadline) pump(100);
  if (pid_ > 0 && !exited_) {
    // Polls every 2 ms against the same deadline the draining used; past it the child is killed,
    // reaped and the test marked failed.
    while (waitpid(pid_, &status_, WNOHANG) == 0) {
      if (nowMs() >= deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
        ADD_FAILURE() << "the program did not end within " << timeoutMs << " ms";
        break;
      }
      usleep(2000);
    }
    exited_ = true;
  }
  RunResult result;
  result.out = out_;
  result.err = err_;
  // exitCode stays -1 when a signal ended the process, and signal stays 0 after a normal exit.
  if (WIFEXITED(status_)) result.exitCode = WEXITSTATUS(status_);
  if (WIFSIGNALED(status_)) result.signal = WTERMSIG(status_);
  return result;
}

RunResult runTool(const std::vector<std::string>& args, const SpawnOptions& options) {
  Process p;
  // A failed start gives a default RunResult with exitCode -1.
  if (!p.start(toolPath(), args, options)) return {};
  return p.finish();
}

RunResult runTool(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  SpawnOptions options;
  options.env = env;
  return runTool(args, options);
}

// ---- Simulator program ---------------------------------------------------------------------------

bool SimulatorProcess::start(const std::vector<std::string>& args) {
  if (!process_.start(simulatorPath(), args)) return false;
  // The simulator writes its endpoint as its first line; up to 10 s are allowed for the newline.
  if (!process_.waitFor([](const std::string& out, const std::string&) { return out.find('\n') != std::string::npos; },
                        10000)) {
    return false;
  }
  endpoint_ = process_.out().substr(0, process_.out().find('\n'));
  return !endpoint_.empty();
}

// ---- Meter on a pseudo-terminal ------------------------------------------------------------------

PtyMeter::PtyMeter(const kel::sim::three_phase::MeterState& state)
    : meter_(std::make_unique<kel::sim::three_phase::MeterSim>(state)), server_(*meter_, kel::sim::LineServerOptions{}) {
  // When openPty returns a negative descriptor no serving thread starts and ok() reports false.
  master_ = kel::sim::LineServer::openPty(slave_, slaveFd_);
  if (master_ >= 0) thread_ = std::thread([this] { server_.serveFd(master_, false); });
}

PtyMeter::~PtyMeter() {
  stop();
  if (slaveFd_ >= 0) close(slaveFd_);
}

void PtyMeter::stop() {
  // The server is stopped before the join so the thread can return from serveFd; the master is
  // closed only after the thread no longer uses it.
  server_.stop();
  if (thread_.joinable()) thread_.join();
  if (master_ >= 0) close(master_);
  // Resetting master_ makes a second call, such as the destructor's after an explicit stop(), skip
  // the close.
  master_ = -1;
}

std::vector<std::string> PtyMeter::args(const std::vector<std::string>& more) const {
  std::vector<std::string> all = {"--port", slave_, "--address", "5"};
  all.insert(all.end(), more.begin(), more.end());
  return all;
}

// ---- Files and JSON ------------------------------------------------------------------------------

std::string writeTempFile(const std::string& content) {
  // mkstemp replaces the XXXXXX in place, so path ends up holding the created file's name.
  char path[] = "/tmp/kelmora_cli_fileXXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "";
  // Succeeds only when one write takes all the bytes; otherwise "" is returned.
  const bool ok = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  close(fd);
  return ok ? path : "";
}

std::string readFile(const std::string& path) {
  // A file that cannot be opened yields an empty string.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // getline drops each '\n'; a last line without one is kept and a final newline adds no empty
  // line.
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

JsonValue parsed(const std::string& text) {
  JsonValue v;
  std::string error;
  // EXPECT_TRUE records the failure but goes on, returning whatever the parser left in v.
  EXPECT_TRUE(parseJson(text, v, error)) << error << "\n" << text;
  return v;
}

std::vector<JsonValue> parsedLines(const std::string& text) {
  std::vector<JsonValue> out;
  // Each line is parsed on its own, so an empty line fails the test.
  for (const std::string& line : lines(text)) out.push_back(parsed(line));
  return out;
}

std::string hex(uint32_t code) {
  char buf[16];
  // Eight upper-case hex digits with zero padding: 0x1F gives "0x0000001F".
  std::snprintf(buf, sizeof buf, "0x%08X", code);
  return buf;
}

}  // namespace kel::test_tools
