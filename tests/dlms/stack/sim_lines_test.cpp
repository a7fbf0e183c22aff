// The stack over real lines to the DLMS simulator: a pseudo-terminal served in-process by the line
// server, and the kelmora-sim program on a TCP port (HDLC and wrapper) and a UDP port (wrapper, one
// message per datagram, answers far larger than one channel read). Real time, short time-outs.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dlms/server_sim.h"
#include "dlms/stack/hooks.h"
#include "dlms/stack/link.h"
#include "kelmora/platform.h"
#include "kelmora/platform_sockets.h"
#include "line_server.h"
#include "stack_fixture.h"

namespace kel::dlms::stack {
namespace {

using testing::hex;
using testing::StackClient;
using Bytes = std::vector<uint8_t>;

// Sent unchanged by both conversation helpers; the HDLC helper puts its own three-byte prefix in
// front, and the wrapper helper sends it bare.
const Bytes kAarq = hex("60 1D A1 09 06 07 60 85 74 05 08 01 01 BE 10 04 0E 01 00 00 00 06 5F 1F 04 00 00 1E 1D FF FF");

// Builds a GET with a list of count identical 10-byte descriptors after a five-byte head, so
// clockList(200) is 5 + 200 * 10 = 2005 bytes; the count is stored in a single byte, so only
// counts up to 255 come through unchanged.
Bytes clockList(size_t count) {
  Bytes b = {0xC0, 0x03, 0xC1, 0x81, static_cast<uint8_t>(count)};
  for (size_t i = 0; i < count; ++i) {
    const Bytes d = hex("00 08 00 00 01 00 00 FF 02 00");
    b.insert(b.end(), d.begin(), d.end());
  }
  return b;
}

// The APDU goes out behind a three-byte prefix through hdlcWrite, and hdlcRead is called again for
// as long as it reports a window exchange. Only on kMessageComplete is answer filled, with the
// received message minus its first three bytes; on any other code answer keeps its old contents.
// The message is copied into txApdu with no length check, so it must fit the APDU capacity given
// to StackClient.
uint16_t hdlcExchange(CosemClientCtx* ctx, const Bytes& apdu, Bytes* answer) {
  Bytes message = {0xE6, 0xE6, 0x00};
  message.insert(message.end(), apdu.begin(), apdu.end());
  memcpy(ctx->txApdu, message.data(), message.size());
  ctx->txApduLength = message.size();
  ctx->txPending = 1;
  uint16_t rc = hdlcWrite(ctx);
  if (rc != kOk) return rc;
  while ((rc = hdlcRead(ctx)) == kWindowExchanged) {
  }
  if (rc == kMessageComplete) answer->assign(ctx->rxApdu + 3, ctx->rxApdu + ctx->messageLength);
  return rc;
}

// Wrapper counterpart with no prefix: wrapperRecv (no poll) runs only after a successful send, and
// answer gets exactly messageLength bytes of rxApdu only when both calls return kOk.
uint16_t wrapperExchange(CosemClientCtx* ctx, const Bytes& apdu, Bytes* answer) {
  memcpy(ctx->txApdu, apdu.data(), apdu.size());
  ctx->txApduLength = apdu.size();
  uint16_t rc = wrapperSend(ctx);
  if (rc == kOk) rc = wrapperRecv(ctx, 0);
  if (rc == kOk) answer->assign(ctx->rxApdu, ctx->rxApdu + ctx->messageLength);
  return rc;
}

// The HDLC conversation every line carries: link, association, a segmented list both ways, release.
void hdlcConversation(CosemClientCtx* ctx, uint16_t info, uint8_t window) {
  // Address size 2 and client address 16, then the same window and field size for both directions;
  // the checks after SNRM show that the server granted exactly what was asked.
  setParamsHDLC(ctx, 2, 16, 1, 17, window, window, info, info);
  ASSERT_EQ(sendSNRM(ctx, 1), kOk);
  EXPECT_EQ(ctx->maxInfoTx, info);
  EXPECT_EQ(ctx->windowTx, window);
  Bytes answer;
  ASSERT_EQ(hdlcExchange(ctx, kAarq, &answer), kMessageComplete);
  EXPECT_EQ(answer[0], 0x61);
  // The 2005-byte request is larger than either field size used here (128 or 1024), so it goes out
  // segmented, and the expected 5 + 200 * 15 = 3005-byte answer comes back segmented too.
  ASSERT_EQ(hdlcExchange(ctx, clockList(200), &answer), kMessageComplete);
  EXPECT_EQ(answer.size(), 5u + 200 * 15);
  ASSERT_EQ(hdlcExchange(ctx, hex("62 03 80 01 00"), &answer), kMessageComplete);
  EXPECT_EQ(answer[0], 0x63);
  ASSERT_EQ(sendDISC(ctx), kOk);
}

TEST(SimLines, HdlcOverAPseudoTerminal) {
  kel::sim::dlms::ServerState state = kel::sim::dlms::defaultServer();
  // Raises the server's PDU limit to the 16-bit maximum before the simulator is built from the
  // state.
  state.serverMaxPdu = 0xFFFF;
  auto server = std::make_unique<kel::sim::dlms::ServerSim>(std::move(state));
  // The fourth frame the server receives (the first segment of the list request) is lost: the
  // client's poll after silence recovers it.
  server->faults().dropInputAfter = 4;
  kel::sim::LineServer line(*server, kel::sim::LineServerOptions{});
  std::string path;
  int keep = -1;
  // Returns the master descriptor and fills path with the terminal the client opens; keep is a
  // second descriptor held until the end and closed after master.
  const int master = kel::sim::LineServer::openPty(path, keep);
  ASSERT_GE(master, 0);
  // serveFd blocks until line.stop(), which is why the thread is stopped and joined before the
  // descriptors it reads are closed.
  std::thread serving([&] { line.serveFd(master, false); });

  Kel_P_Serial port;
  Kel_P_Serial_CreateContext(&port);
  ASSERT_EQ(Kel_P_Serial_Open(path.c_str(), 1, &port), KEL_OK);
  Kel_SerialChannel channel;
  ASSERT_EQ(Kel_SerialChannel_CreateContext(&port, &channel), KEL_OK);
  {
    // APDU capacity 65536, HDLC buffer 4096 and a 300 ms response time-out.
    StackClient client(65536, kTransportHdlc8, 1, 4096, &channel, 300);
    ASSERT_TRUE(client.created);
    ASSERT_EQ(initPort(&client.ctx, nullptr, nullptr, 0, nullptr, 9600, 0, 0, 0, 0), kOk);
    hdlcConversation(&client.ctx, 128, 3);
  }
  line.stop();
  serving.join();
  Kel_SerialChannel_Delete(&channel);
  Kel_P_Serial_Close(&port);
  ::close(master);
  ::close(keep);
}

// ---- kelmora-sim as a child process ---------------------------------------------------------------
std::string simPath() {
  // Finds the simulator relative to the test binary by cutting two components from the
  // executable's path, so /b/tests/run gives /b/bin/kelmora-sim. readlink does not terminate the
  // text, so the length it returns is used; on failure the result is empty and execv then fails in
  // the child.
  char self[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  std::string path(self, static_cast<size_t>(n));
  path = path.substr(0, path.rfind('/'));
  path = path.substr(0, path.rfind('/'));
  return path + "/bin/kelmora-sim";
}

// The program with stdin and stdout on pipes; its first output line is the port. Closing stdin ends it.
class SimProcess {
 public:
  // argv points into args, which stays alive until execv in the child. If a pipe cannot be made,
  // no child starts and pid_ stays -1, so the destructor does nothing and port() polls an unused
  // descriptor and returns 0.
  explicit SimProcess(std::vector<std::string> args) {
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
      // The child keeps only fd 0 and fd 1. Its copy of the stdin write end must be closed,
      // because the program sees end of input only once every copy of that end is closed.
      for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // The parent keeps the write end of the child's stdin and the read end of its stdout; having
    // closed its copy of the child's stdout end, port() sees end of file if the child exits, also
    // after _exit(127).
    stdin_ = in[1];
    stdout_ = out[0];
  }
  // Closing stdin ends a program started with --until-stdin-closes. The child is then reaped by
  // polling every 10 ms, with SIGTERM sent after about 2 s and waiting given up after about 3 s.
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
  // The first line of output as a port number (0 when none came within 5 s).
  uint16_t port() {
    // Reads one byte at a time so that nothing past the first line is consumed; each byte waits up
    // to 5 s, and end of file or a read error also give 0. The text "40123\n" gives 40123.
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
  // -1 while no child was started; the destructor acts only for a positive pid.
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
};

TEST(SimLines, HdlcOverTcp) {
  // With --tcp 0 the port in use is known only from the program's first output line.
  SimProcess sim({"dlms", "--tcp", "0", "--max-pdu", "65535", "--until-stdin-closes"});
  const uint16_t tcpPort = sim.port();
  ASSERT_NE(tcpPort, 0);
  Kel_P_Tcp sock;
  Kel_P_Tcp_Create_Context(&sock);
  ASSERT_EQ(Kel_P_Tcp_Client_Create(&sock, "127.0.0.1", tcpPort, 2000), KEL_OK);
  Kel_SerialChannel channel;
  ASSERT_EQ(Kel_TcpChannel_CreateContext(&sock, &channel), KEL_OK);
  {
    // A 1000 ms response time-out, and initPort gets 0 where the pseudo-terminal test passes 9600.
    StackClient client(65536, kTransportHdlc8, 1, 4096, &channel, 1000);
    ASSERT_TRUE(client.created);
    ASSERT_EQ(initPort(&client.ctx, nullptr, nullptr, 0, nullptr, 0, 0, 0, 0, 0), kOk);
    // Fields of 1024 bytes with a window of 1, the other corner from the pseudo-terminal's 128 and
    // 3.
    hdlcConversation(&client.ctx, 1024, 1);
  }
  Kel_SerialChannel_Delete(&channel);
  Kel_P_Tcp_Close(&sock);
}

void wrapperConversation(CosemClientCtx* ctx) {
  // 16 becomes the source and 1 the destination of each wrapper header sent.
  ASSERT_EQ(setParamsCosemWrapper(ctx, 16, 1), kOk);
  Bytes answer;
  ASSERT_EQ(wrapperExchange(ctx, kAarq, &answer), kOk);
  EXPECT_EQ(answer[0], 0x61);
  // 3.8 KB back in one message: more than one channel read of 512 bytes.
  ASSERT_EQ(wrapperExchange(ctx, clockList(255), &answer), kOk);
  EXPECT_EQ(answer.size(), 5u + 255 * 15);
  ASSERT_EQ(wrapperExchange(ctx, hex("62 03 80 01 00"), &answer), kOk);
  EXPECT_EQ(answer[0], 0x63);
}

TEST(SimLines, WrapperOverTcpWithSplitAnswers) {
  // --split makes the simulator send its answers in pieces, so wrapperRecv has to join one message
  // from several reads.
  SimProcess sim({"dlms", "--tcp", "0", "--wrapper", "--max-pdu", "65535", "--split", "100:2", "--until-stdin-closes"});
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
    ASSERT_EQ(initPort(&client.ctx, nullptr, nullptr, 0, nullptr, 0, 0, 0, 0, 0), kOk);
    wrapperConversation(&client.ctx);
  }
  Kel_SerialChannel_Delete(&channel);
  Kel_P_Tcp_Close(&sock);
}

TEST(SimLines, WrapperOverUdp) {
  // Over UDP each message is one datagram, so the 3830-byte answer must be taken whole from a
  // single datagram.
  SimProcess sim({"dlms", "--udp", "0", "--wrapper", "--max-pdu", "65535", "--until-stdin-closes"});
  const uint16_t udpPort = sim.port();
  ASSERT_NE(udpPort, 0);
  Kel_P_Udp sock;
  Kel_P_Udp_Create_Context(&sock);
  ASSERT_EQ(Kel_P_Udp_Client_Create(&sock, "127.0.0.1", udpPort), KEL_OK);
  Kel_SerialChannel channel;
  ASSERT_EQ(Kel_UdpChannel_CreateContext(&sock, &channel), KEL_OK);
  {
    // kTransportWrapperB here where the TCP test uses kTransportWrapperA; the conversation is
    // otherwise the same.
    StackClient client(65536, kTransportWrapperB, 1, 1024, &channel, 2000);
    ASSERT_TRUE(client.created);
    ASSERT_EQ(initPort(&client.ctx, nullptr, nullptr, 0, nullptr, 0, 0, 0, 0, 0), kOk);
    wrapperConversation(&client.ctx);
  }
  Kel_SerialChannel_Delete(&channel);
  Kel_P_Udp_Close(&sock);
}

}  // namespace
}  // namespace kel::dlms::stack
