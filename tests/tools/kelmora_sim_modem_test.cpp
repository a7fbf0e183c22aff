// Runs the built kelmora-sim program as a modem on a TCP port: its options reach the simulated
// modem, and its UDP sockets carry datagrams on loopback while the line server runs.
#include <arpa/inet.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

// The program is built to <build>/bin/kelmora-sim; this test program lives in <build>/tests/.
std::string simPath() {
  // Starts the built kelmora-sim program as a child with pipes on its standard streams, and talks
  // to it as a modem client would: AT commands over a TCP connection, plus a UDP socket of the
  // test's own that exchanges datagrams with the simulated modem. simPath finds the program from
  // this test's own path. SimProcess forks and execs it and owns the parent's pipe ends, readUntil
  // collects output until a deadline, and finish closes standard input, waits, and falls back to
  // SIGTERM. Each test reads the simulator's first output line as its TCP port before connecting,
  // and answers are compared exactly, byte for byte.
  char self[PATH_MAX] = {};
  // readlink does not add a terminator, so the buffer keeps one byte spare and n gives the length.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  std::string path(self, static_cast<size_t>(n));
  // Two cuts at the last '/' drop the file name and the tests directory: /x/build/tests/t becomes
  // /x/build.
  path = path.substr(0, path.rfind('/'));
  path = path.substr(0, path.rfind('/'));
  return path + "/bin/kelmora-sim";
}

int64_t realMs() {
  using namespace std::chrono;
  // A steady clock keeps deadlines unaffected by changes to the wall clock.
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Reads from fd until the text read contains `wanted` or timeoutMs passes; returns what was read.
std::string readUntil(int fd, const std::string& wanted, int timeoutMs = 5000) {
  std::string text;
  const int64_t deadline = realMs() + timeoutMs;
  while (text.find(wanted) == std::string::npos) {
    // The time left is recomputed on each pass, so several reads together stay within timeoutMs.
    const int64_t left = deadline - realMs();
    if (left <= 0) break;
    pollfd p = {fd, POLLIN, 0};
    // The loop also stops on a poll time-out or error and, below, on end of file; the text read so
    // far is returned either way, and callers compare it with what they wanted.
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char buffer[512];
    ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// The program as a child: stdin and stdout are pipes; closing stdin ends it (--until-stdin-closes).
class SimProcess {
 public:
  explicit SimProcess(const std::vector<std::string>& args) {
    int in[2], out[2], err[2];
    // On a pipe failure the object keeps pid -1, and finish then returns -1 at once.
    if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) return;
    std::vector<std::string> store = {simPath()};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      // The child closes all six pipe ends after dup2, so it keeps only 0, 1 and 2; holding the
      // write end of its own stdin would stop it from ever seeing end of file.
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // The parent keeps the write end of the child's stdin and the read ends of its output. Closing
    // its copies of the other ends above lets reads see end of file once the child exits.
    stdin_ = in[1];
    stdout_ = out[0];
    stderr_ = err[0];
  }
  ~SimProcess() { finish(); }

  int out() const { return stdout_; }
  int err() const { return stderr_; }

  // Ends the program (stdin closed, then SIGTERM if it lingers); returns its exit status or -1.
  int finish() {
    // A second call returns -1, because pid_ is reset after the first.
    if (pid_ <= 0) return -1;
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
    int status = 0;
    int code = -1;
    // Up to 500 waits of 10 ms, about 5 s, with SIGTERM sent after about 2.5 s; a child ended by a
    // signal gives -1.
    for (int i = 0; i < 500; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
      if (i == 250) ::kill(pid_, SIGTERM);
      ::usleep(10000);
    }
    pid_ = -1;
    // The output pipes are closed only after the child has been reaped or given up on.
    for (int* fd : {&stdout_, &stderr_}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
    return code;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  int stderr_ = -1;
};

TEST(KelmoraSimModem, UsageListsTheOptionsAndBadOptionsExitWithTwo) {
  {
    // Asked for, the help goes to standard output.
    SimProcess help({"modem", "--help"});
    // Standard output is read until "--nsorf-malformed" appears, and the other option must already
    // be in the text read by then.
    EXPECT_NE(readUntil(help.out(), "--nsorf-malformed").find("--register-after-queries"), std::string::npos);
    EXPECT_EQ(help.finish(), 0);
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"modem", "--cmee", "3"}, {"modem", "--registration", "6"},
        {"modem", "--nsorf-malformed", "wobbly"}, {"modem", "--error"}, {"modem", "--frobnicate"},
        {"modem", "--tcp", "0", "--pty"}}) {
    SimProcess bad(args);
    // The rejected option is the last word of the four-word case ("--pty" after "--tcp 0"), and
    // otherwise the first option: "--cmee" for {"modem", "--cmee", "3"}, or "--error" when it has
    // no value.
    const std::string& refused = args.size() == 4 ? args[3] : args[1];
    EXPECT_NE(readUntil(bad.err(), "usage:").find("bad option or value: " + refused), std::string::npos) << refused;
    EXPECT_EQ(bad.finish(), 2) << refused;
  }
}

TEST(KelmoraSimModem, ServesTheModemOnTcpWithItsOptionsAndRealDatagrams) {
  SimProcess sim({"modem", "--tcp", "0", "--until-stdin-closes", "--no-echo", "--error", "AT+CGATT", "--cme-error",
                  "30", "--registration-fixed", "5", "--answer-delay", "0"});
  // The first line is the port followed by a newline; stoi ignores the newline.
  const std::string portLine = readUntil(sim.out(), "\n");
  ASSERT_FALSE(portLine.empty());
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(std::stoi(portLine)));
  int line = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(line, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  // Each command is sent with CRLF, and the answer must match exactly, so any echo or extra bytes
  // fail the check.
  auto ask = [&](const std::string& command, const std::string& answer) {
    const std::string text = command + "\r\n";
    ASSERT_EQ(::write(line, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    EXPECT_EQ(readUntil(line, answer), answer) << command;
  };
  // --error AT+CGATT with --cme-error 30 makes this command answer with that CME error code.
  ask("AT+CGATT=1", "\r\n+CME ERROR: 30\r\n");
  // The registration state 5 comes from --registration-fixed 5.
  ask("AT+CEREG?", "\r\n+CEREG: 0,5\r\n\r\nOK\r\n");
  ask("AT+NSOCR=DGRAM,17,0,1,AF_INET", "\r\n0\r\n\r\nOK\r\n");

  // The test's own UDP peer on loopback.
  int peer = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in peerAddr = {};
  peerAddr.sin_family = AF_INET;
  peerAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(peerAddr);
  // Binding to port 0 lets the system pick a port; getsockname reads it back to give to the modem.
  ASSERT_EQ(::bind(peer, reinterpret_cast<sockaddr*>(&peerAddr), sizeof(peerAddr)), 0);
  ASSERT_EQ(::getsockname(peer, reinterpret_cast<sockaddr*>(&peerAddr), &length), 0);
  const std::string peerPort = std::to_string(ntohs(peerAddr.sin_port));
  // Three bytes given in hexadecimal as 414243 are sent to the test's peer; the answer reports
  // socket 0 and 3 bytes.
  ask("AT+NSOST=0,127.0.0.1," + peerPort + ",3,414243,1", "\r\n0,3\r\n\r\nOK\r\n");

  pollfd p = {peer, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  char datagram[16] = {};
  sockaddr_in from = {};
  socklen_t fromLength = sizeof(from);
  ASSERT_EQ(::recvfrom(peer, datagram, sizeof(datagram), 0, reinterpret_cast<sockaddr*>(&from), &fromLength), 3);
  EXPECT_EQ(std::string(datagram, 3), "ABC");
  // The reply goes to the address the datagram came from, which is the simulator's UDP socket.
  ASSERT_EQ(::sendto(peer, "xyz", 3, 0, reinterpret_cast<sockaddr*>(&from), fromLength), 3);
  // The arrival is noticed by the server's loop without any command.
  EXPECT_EQ(readUntil(line, "\r\n+NSONMI:0,3\r\n"), "\r\n+NSONMI:0,3\r\n");
  // NSORF asks for up to 100 bytes and gets the sender's address and port, the length 3, the data
  // in hexadecimal, and a final 0.
  ask("AT+NSORF=0,100", "\r\n0,127.0.0.1," + peerPort + ",3,78797A,0\r\n\r\nOK\r\n");

  ::close(peer);
  ::close(line);
  // finish closes stdin, which ends the program under --until-stdin-closes, and expects exit
  // status 0.
  EXPECT_EQ(sim.finish(), 0);
}

}  // namespace
