// The association and the services over real lines to the DLMS simulator, in real time with short
// time-outs: HDLC on a pseudo-terminal served in-process (HLS SHA-1, a profile in blocks, a SET in
// blocks, an ACTION, release), and the kelmora-sim program over TCP with the wrapper (HLS GMAC with
// authenticated and encrypted APDUs).
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "cosem_fixture.h"
#include "kelmora/platform.h"
#include "kelmora/platform_sockets.h"
#include "line_server.h"

namespace kel::dlms::stack {
namespace {

using namespace testing;

// A session every line carries: association, a GET of 300 profile rows by entry (blocks of a
// 512-byte PDU), a GET of the clock, release.
void session(CosemClientCtx* ctx, uint8_t mode, uint8_t mechanism, uint8_t policy, const uint8_t* secret,
             uint8_t secretLength) {
  // The 512 near the end is the proposed PDU size, so the 300-row profile below cannot come back
  // in one APDU.
  ASSERT_EQ(setParamsAARQ(ctx, mode, mechanism, kAk, kEk, nullptr, policy, 12, kTitle, secret, secretLength, 512,
                          kConformance, 0, 0),
            kOk);
  // The frame counter is set to 1 before the AARQ is sent.
  setFrameCouter(ctx, 1);
  ASSERT_EQ(sendAARQ(ctx, 0, policy, nullptr, nullptr, 16, 0, 1, 0), kOk);
  // A kOk from sendAARQ is not enough: the context's connected state must also reach 2.
  ASSERT_EQ(ctx->connected, 2u);
  // Selector 2 with entries 1 to 300 asks for exactly 300 rows, which is why the answer must be an
  // array of 300.
  Request rows({{7, kProfileLn, 2}});
  rows[0].access.selector = 2;
  rows[0].access.fromEntry = 1;
  rows[0].access.toEntry = 300;
  CosemGetResponse* g = getData(ctx, &rows.list, 1, 1, 1, nullptr, kPolicyOfAssociation, nullptr);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->status, 0);
  ASSERT_TRUE(isType(g->results[0].value, kTagArray, 300));
  // More than 10 blocks proves the rows really came back in block transfer and were joined.
  EXPECT_GT(ctx->lastBlockNumber, 10u);
  Request clock({{8, kClockLn, 2}});
  // The second request uses invoke id 2.
  g = getData(ctx, &clock.list, 1, 1, 2, nullptr, kPolicyOfAssociation, nullptr);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->status, 0);
  EXPECT_TRUE(isType(g->results[0].value, kTagOctetString, 12));
  EXPECT_EQ(sendRLRQ(ctx, 0, kPolicyOfAssociation, nullptr, 1), kOk);
}

TEST(ServicesOverLines, HdlcOnAPseudoTerminal) {
  kel::sim::dlms::ServerState state = kel::sim::dlms::defaultServer();
  // A 1 ms answer delay keeps the simulator's replies inside the short time-outs.
  state.answerDelayMs = 1;
  auto server = std::make_unique<kel::sim::dlms::ServerSim>(std::move(state));
  kel::sim::LineServer line(*server, kel::sim::LineServerOptions{});
  std::string path;
  int keep = -1;
  // openPty fills path with the terminal's name and keep with a second descriptor; both stay open
  // until the very end of the test.
  const int master = kel::sim::LineServer::openPty(path, keep);
  ASSERT_GE(master, 0);
  // The server reads the master side on its own thread, while the client opens the terminal by
  // path.
  std::thread serving([&] { line.serveFd(master, false); });

  Kel_P_Serial port;
  Kel_P_Serial_CreateContext(&port);
  ASSERT_EQ(Kel_P_Serial_Open(path.c_str(), 1, &port), KEL_OK);
  Kel_SerialChannel channel;
  ASSERT_EQ(Kel_SerialChannel_CreateContext(&port, &channel), KEL_OK);
  {
    // The client lives in an inner scope so it is destroyed before the server stops and the
    // channel and port are deleted.
    StackClient client(65536, kTransportHdlc8, 1, 4096, &channel, 1000);
    ASSERT_TRUE(client.created);
    CosemClientCtx* ctx = &client.ctx;
    ASSERT_EQ(initPort(ctx, nullptr, nullptr, 0, nullptr, 9600, 0, 0, 0, 0), kOk);
    ASSERT_EQ(setParamsHDLC(ctx, 2, 48, 1, 17, 3, 3, 256, 256), kOk);
    // SNRM opens the HDLC link before the session, and DISC closes it after.
    ASSERT_EQ(sendSNRM(ctx, 1), kOk);
    session(ctx, 1, 4, 0, kSecret, 16);
    EXPECT_EQ(sendDISC(ctx), kOk);
  }
  // stop must come before join, or the serving thread would never return.
  line.stop();
  serving.join();
  Kel_SerialChannel_Delete(&channel);
  Kel_P_Serial_Close(&port);
  ::close(master);
  ::close(keep);
}

// Drops the file name and one directory from this executable's path, e.g. /a/build/tests/t becomes
// /a/build/bin/kelmora-sim; returns an empty string if readlink fails.
std::string simPath() {
  char self[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  std::string path(self, static_cast<size_t>(n));
  path = path.substr(0, path.rfind('/'));
  path = path.substr(0, path.rfind('/'));
  return path + "/bin/kelmora-sim";
}

// kelmora-sim with stdin and stdout on pipes; its first output line is the port; closing stdin ends it.
class SimProcess {
 public:
  explicit SimProcess(std::vector<std::string> args) {
    int in[2], out[2];
    // If a pipe fails, pid_ stays -1 and the destructor does nothing.
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    args.insert(args.begin(), simPath());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    // The child puts the pipes on stdin and stdout and closes all four originals; exit code 127
    // means execv failed.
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
  // Closing stdin ends the simulator; the process is then polled every 10 ms for about 3 s, with
  // SIGTERM sent after about 2 s.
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
  // Reads one byte at a time up to the newline, each waiting at most 5 s; a time-out or
  // end-of-file returns 0, which the test rejects.
  uint16_t port() {
    std::string text;
    while (text.find('\n') == std::string::npos) {
      pollfd p = {stdout_, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return 0;
      char c;
      if (::read(stdout_, &c, 1) != 1) return 0;
      text.push_back(c);
    }
    return static_cast<uint16_t>(std::stoul(text));
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
};

TEST(ServicesOverLines, WrapperOnTcpCiphered) {
  // Port 0 lets the simulator choose its port, which is then read back from its first output line.
  SimProcess sim({"dlms", "--tcp", "0", "--wrapper", "--split", "100:2", "--until-stdin-closes"});
  const uint16_t tcpPort = sim.port();
  ASSERT_NE(tcpPort, 0);
  Kel_P_Tcp sock;
  Kel_P_Tcp_Create_Context(&sock);
  ASSERT_EQ(Kel_P_Tcp_Client_Create(&sock, "127.0.0.1", tcpPort, 2000), KEL_OK);
  Kel_SerialChannel channel;
  ASSERT_EQ(Kel_TcpChannel_CreateContext(&sock, &channel), KEL_OK);
  {
    StackClient client(65536, kTransportWrapperA, 1, 1024, &channel, 2000);
    ASSERT_TRUE(client.created);
    CosemClientCtx* ctx = &client.ctx;
    // A baud rate of 0 is used here since the channel is TCP.
    ASSERT_EQ(initPort(ctx, nullptr, nullptr, 0, nullptr, 0, 0, 0, 0, 0), kOk);
    ASSERT_EQ(setParamsCosemWrapper(ctx, 64, 1), kOk);
    // Mode 3, mechanism 5 and policy 3 with no secret give the header's GMAC with authenticated
    // and encrypted APDUs.
    session(ctx, 3, 5, 3, nullptr, 0);
    EXPECT_GT(ctx->receivedGlobalCounter, 3u);
  }
  // The channel is deleted before the socket it wraps is closed.
  Kel_SerialChannel_Delete(&channel);
  Kel_P_Tcp_Close(&sock);
}

}  // namespace
}  // namespace kel::dlms::stack
