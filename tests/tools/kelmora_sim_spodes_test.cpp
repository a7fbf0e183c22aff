// Runs the built kelmora-sim program as the SPODES meter on a UDP port (wrapper messages): the
// option selects the SPODES catalogue and its single-phase variant.
#include <arpa/inet.h>
#include <limits.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Starts kelmora-sim as a DLMS meter on a UDP port and exchanges raw wrapper messages with it from
// a UDP socket owned by the test. UdpMeter forks the program, reads its port from the first output
// line in the constructor, and stops it in the destructor. exchange frames an APDU with an
// eight-byte header and strips the same eight bytes from the answer. On each meter, the test sends
// the fixed association request before any getValue call, once with --spodes and once with
// --single-phase.
std::string simPath() {
  char self[PATH_MAX] = {};
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  std::string path(self, static_cast<size_t>(n));
  path = path.substr(0, path.rfind('/'));
  path = path.substr(0, path.rfind('/'));
  return path + "/bin/kelmora-sim";
}

// The program on a UDP port; its first stdout line is the port. Stopped by closing its stdin.
class UdpMeter {
 public:
  explicit UdpMeter(std::vector<std::string> args) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    args.insert(args.begin(), simPath());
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
    // Only stdin stays open to the child, and closing it later is what stops the program.
    stdin_ = in[1];
    // The port line is read one byte at a time up to the newline, with each byte waiting at most 5
    // s; no line gives port 0, which the tests reject.
    std::string line;
    char c = 0;
    pollfd p = {out[0], POLLIN, 0};
    while (::poll(&p, 1, 5000) == 1 && ::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    port_ = line.empty() ? 0 : std::stoi(line);
    socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
  }
  // Closing stdin asks the program to end; the wait lasts up to 300 × 10 ms, with SIGTERM sent
  // after about 2 s.
  ~UdpMeter() {
    if (socket_ >= 0) ::close(socket_);
    if (stdin_ >= 0) ::close(stdin_);
    int status = 0;
    for (int i = 0; pid_ > 0 && i < 300; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
      if (i == 200) ::kill(pid_, SIGTERM);
      ::usleep(10000);
    }
  }
  int port() const { return port_; }
  // Sends one APDU from client 16 to wPort 1 and returns the answering APDU.
  Bytes exchange(const Bytes& apdu) {
    // The last two header bytes are the APDU length, high byte first: the 31-byte kAarq gives 0x00
    // and 0x1F.
    Bytes message = {0, 1, 0, 16, 0, 1, static_cast<uint8_t>(apdu.size() >> 8), static_cast<uint8_t>(apdu.size())};
    message.insert(message.end(), apdu.begin(), apdu.end());
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    if (::sendto(socket_, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) < 0) return {};
    pollfd p = {socket_, POLLIN, 0};
    // An empty result means the send failed, no answer came within 5 s, or the reply was no longer
    // than the header.
    if (::poll(&p, 1, 5000) != 1) return {};
    uint8_t buffer[2048];
    ssize_t n = ::recv(socket_, buffer, sizeof(buffer), 0);
    return n > 8 ? Bytes(buffer + 8, buffer + n) : Bytes{};
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1, socket_ = -1, port_ = 0;
};

// A fixed 31-byte association request sent as is; only the first byte of the reply (0x61) and its
// length are checked.
const Bytes kAarq = {0x60, 0x1D, 0xA1, 0x09, 0x06, 0x07, 0x60, 0x85, 0x74, 0x05, 0x08, 0x01, 0x01, 0xBE, 0x10,
                     0x04, 0x0E, 0x01, 0x00, 0x00, 0x00, 0x06, 0x5F, 0x1F, 0x04, 0x00, 0x00, 0x1E, 0x1D, 0xFF, 0xFF};

Bytes getValue(UdpMeter& meter, uint16_t classId, std::vector<uint8_t> ln) {
  // The class id goes in as two bytes, high byte first, then the six OBIS bytes from ln, then two
  // bytes starting with attribute 2.
  Bytes request = {0xC0, 0x01, 0xC1, static_cast<uint8_t>(classId >> 8), static_cast<uint8_t>(classId)};
  request.insert(request.end(), ln.begin(), ln.end());
  request.insert(request.end(), {0x02, 0x00});
  return meter.exchange(request);
}

TEST(KelmoraSimSpodes, ServesTheSpodesMeterAndItsSinglePhaseVariant) {
  {
    UdpMeter meter({"dlms", "--spodes", "--udp", "0", "--until-stdin-closes", "--answer-delay", "0"});
    ASSERT_GT(meter.port(), 0);
    Bytes aare = meter.exchange(kAarq);
    ASSERT_GT(aare.size(), 20u);
    EXPECT_EQ(aare[0], 0x61);
    Bytes name = getValue(meter, 1, {0, 0, 42, 0, 0, 255});
    // A 22-byte answer whose last 16 bytes, from offset 6, are the expected name text.
    ASSERT_EQ(name.size(), 22u);
    EXPECT_EQ(std::string(name.begin() + 6, name.end()), "KELQ090012345678");
    // Byte 3 is zero here; the single-phase variant answers the same request with the five fixed
    // bytes checked below.
    EXPECT_EQ(getValue(meter, 3, {1, 0, 31, 7, 0, 255})[3], 0x00) << "a three-phase meter";
  }
  // The variant is started without --answer-delay and with --history-days 30.
  UdpMeter single({"dlms", "--single-phase", "--udp", "0", "--until-stdin-closes", "--history-days", "30"});
  ASSERT_GT(single.port(), 0);
  ASSERT_FALSE(single.exchange(kAarq).empty());
  EXPECT_EQ(getValue(single, 3, {1, 0, 31, 7, 0, 255}), (Bytes{0xC4, 0x01, 0xC1, 0x01, 0x04}));
  EXPECT_EQ(getValue(single, 3, {1, 0, 11, 7, 0, 255})[3], 0x00);
}

}  // namespace
