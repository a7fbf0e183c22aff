// The kelmora-sim program as a child process, with stdin and stdout on pipes: its first output line
// is the pseudo-terminal path or the port it serves; closing its stdin ends it.
#pragma once

#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace kel::dlms::client::testing {

inline std::string buildBin(const char* program) {
  char self[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  std::string path(self, static_cast<size_t>(n));
  path = path.substr(0, path.rfind('/'));  // build/tests
  path = path.substr(0, path.rfind('/'));  // build
  return path + "/bin/" + program;
}

class SimProcess {
 public:
  explicit SimProcess(std::vector<std::string> args) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    args.insert(args.begin(), buildBin("kelmora-sim"));
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~SimProcess() {
    if (pid_ <= 0) return;
    ::close(stdin_);
    int status = 0;
    for (int i = 0; i < 300 && ::waitpid(pid_, &status, WNOHANG) != pid_; ++i) {
      if (i == 200) ::kill(pid_, SIGTERM);
      ::usleep(10000);
    }
    ::close(stdout_);
  }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // The first line of output ("" when none came within 5 s).
  std::string firstLine() {
    std::string text;
    while (true) {
      pollfd p = {stdout_, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return "";
      char c;
      if (::read(stdout_, &c, 1) != 1) return "";
      if (c == '\n') return text;
      text.push_back(c);
    }
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
};

}  // namespace kel::dlms::client::testing
