// The simulated AT-command modem, driven with command texts built here: answer forms, echo and line
// endings, registration over time, the socket commands with a real UDP round trip on loopback, and
// the faults a client must survive.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/clock.h"
#include "in_process_line.h"
#include "kelmora/result.h"
#include "modem/modem_sim.h"
#include "sim_test_support.h"

namespace kel::sim::test {
namespace {

using modem::Malformation;
using modem::ModemSim;
using modem::ModemState;

// The answer forms used throughout: a final result framed by CR LF on both sides. kCreate opens a
// datagram socket, and its answer carries the new socket's number.
const std::string kOk = "\r\nOK\r\n";
const std::string kError = "\r\nERROR\r\n";
const std::string kCreate = "AT+NSOCR=DGRAM,17,0,1,AF_INET";

// Upper-case hexadecimal, high nibble first, two characters a byte: {0x01, 0xAB} gives "01AB", and
// an empty vector gives an empty string.
std::string hexOf(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

// Output bytes grouped by the time they became ready.
using Pieces = std::vector<std::pair<int64_t, std::string>>;

// Each test starts with a default modem and a clock at 1000 ms. The clock is the test's own value:
// it is passed into every modem call and moved forward only by collectPieces or by the test.
class ModemTest : public ::testing::Test {
 protected:
  std::unique_ptr<ModemSim> modem = std::make_unique<ModemSim>();
  int64_t now = 1000;

  // Writes raw text and returns everything the modem sends, the clock moved to each byte's time.
  std::string send(const std::string& text) {
    modem->onReceive(reinterpret_cast<const uint8_t*>(text.data()), text.size(), now);
    return collect();
  }
  std::string collect() {
    std::string out;
    for (const auto& piece : collectPieces()) out += piece.second;
    return out;
  }
  // Drains everything due. The clock jumps to each due time (never backwards), and the output
  // ready at that time becomes one piece. An empty take ends the loop, so a due time with nothing
  // to give cannot make it spin.
  Pieces collectPieces() {
    Pieces pieces;
    for (int64_t due = modem->nextOutputAtMs(); due >= 0; due = modem->nextOutputAtMs()) {
      if (due > now) now = due;
      uint8_t buffer[4096];
      size_t n = modem->takeOutput(buffer, sizeof(buffer), now);
      if (n == 0) break;
      pieces.emplace_back(now, std::string(reinterpret_cast<char*>(buffer), n));
    }
    return pieces;
  }
  // One command as a host sends it; returns the answer after checking and removing the echo.
  std::string at(const std::string& command) {
    const std::string out = send(command + "\r\n");
    if (!modem->state().echo && out.rfind(command, 0) != 0) return out;
    EXPECT_EQ(out.substr(0, command.size() + 2), command + "\r\n") << "echo of " << command;
    return out.size() >= command.size() + 2 ? out.substr(command.size() + 2) : out;
  }
  // With no queries to wait for, the first registration query after the attach already reports
  // registered (stat 1).
  void registerNow() {
    modem->state().registerAfterQueries = 0;
    ASSERT_EQ(at("AT+CGATT=1"), kOk);
    ASSERT_EQ(at("AT+CEREG?"), "\r\n+CEREG: 0,1\r\n" + kOk);
  }
  // Puts a datagram on the socket's queue as if it came from the given host and port. Returns
  // whatever the modem sends as a result, such as the +NSONMI notice.
  std::string inject(int socket, const std::vector<uint8_t>& bytes, const char* from = "127.0.0.1",
                     uint16_t port = 5000) {
    EXPECT_TRUE(modem->injectDatagram(socket, from, port, bytes.data(), bytes.size()));
    return collect();
  }
};

// Each case runs on a fresh modem, so no command's effect can shape a later answer. For example,
// AT+CGATT? shows 0 only because the attach in the earlier case was made on another modem.
TEST_F(ModemTest, EachCommandAnswersInItsForm) {
  const std::string id = ModemState().identification;
  struct Case {
    std::string command;
    std::string answer;
  };
  const Case cases[] = {
      {"AT", kOk},
      {"ATI", "\r\n" + id + "\r\n" + kOk},
      {"AT+CFUN=1", kOk},
      {"AT+CFUN?", "\r\n+CFUN: 1\r\n" + kOk},
      {"AT+CGDCONT=0,\"IP\",\"iot.example\"", kOk},
      {"AT+CGDCONT?", kOk},  // none defined yet
      {"AT+CGATT=1", kOk},
      {"AT+CGATT?", "\r\n+CGATT: 0\r\n" + kOk},
      {"AT+CEREG?", "\r\n+CEREG: 0,2\r\n" + kOk},
      {"AT+CGPADDR=0", kOk},  // no address before registration
      {kCreate, "\r\n0\r\n" + kOk},
      {"AT+NSOCR=DGRAM,17,0", "\r\n0\r\n" + kOk},
      {"AT+NSOCL=0", kError},  // not open
      {"AT+NSORF=0,512", kError},
      {"AT+NSONMI?", "\r\n+NSONMI: 1\r\n" + kOk},
      {"AT+CMEE?", "\r\n+CMEE: 0\r\n" + kOk},
      {"AT+CGATT=?", kOk},
      {"AT+NRB", "\r\nREBOOTING\r\n\r\nREADY\r\n"},  // REBOOTING, the start-up text later
      {"AT+CSQ", kError},
      {"AT+NSOCR?", kError},
      {"AT+CGATT=2", kError},
      {"AT+CFUN", kError},
      {"AT+CGDCONT=0,IP,\"x\"", kError},       // type not quoted
      {"AT+CGDCONT=0,\"IP\",\"a\",\"b\"", kError},
      {"AT+CGDCONT=11,\"IP\",\"x\"", kError},
      {"HELLO", kError},
  };
  for (const Case& c : cases) {
    modem = std::make_unique<ModemSim>();
    EXPECT_EQ(at(c.command), c.answer) << c.command;
  }
}

// The APN given with AT+CGDCONT is kept in the state and reported back. Turning the radio off with
// AT+CFUN=0 also detaches, and while the radio is off an attach is refused.
TEST_F(ModemTest, ContextAndAttachAreKept) {
  ASSERT_EQ(at("AT+CGDCONT=0,\"IP\",\"iot.example\""), kOk);
  EXPECT_EQ(at("AT+CGDCONT?"), "\r\n+CGDCONT: 0,\"IP\",\"iot.example\"\r\n" + kOk);
  EXPECT_STREQ(modem->state().apn, "iot.example");
  ASSERT_EQ(at("AT+CGATT=1"), kOk);
  EXPECT_EQ(at("AT+CGATT?"), "\r\n+CGATT: 1\r\n" + kOk);
  ASSERT_EQ(at("AT+CFUN=0"), kOk);
  EXPECT_FALSE(modem->state().attached);
  EXPECT_EQ(at("AT+CGATT=1"), kError);  // no attach with the radio off
}

TEST_F(ModemTest, EchoFollowsTheBytesReceivedAndLineEndings) {
  // CR LF, CR alone, LF alone, lower case, a line across two writes, two lines in one write.
  EXPECT_EQ(send("AT\r\n"), "AT\r\n" + kOk);
  EXPECT_EQ(send("at\r"), "at\r" + kOk);
  EXPECT_EQ(send("\n"), "");  // the LF of the CR before: no line of its own
  EXPECT_EQ(send("AT\n"), "AT\n" + kOk);
  EXPECT_EQ(send("AT+CG"), "");
  // The echo is of the whole line, sent once its ending arrives, so the first half of a line split
  // across writes gives nothing.
  EXPECT_EQ(send("ATT=1\r\n"), "AT+CGATT=1\r\n" + kOk);
  // Two lines in one write are handled in order, each echoed and answered before the next.
  EXPECT_EQ(send("AT\r\nAT+CGATT?\r\n"), "AT\r\n" + kOk + "AT+CGATT?\r\n\r\n+CGATT: 1\r\n" + kOk);
  EXPECT_EQ(send("\r\n\r\n"), "");  // empty lines are ignored
  // The command log holds each non-empty line as received, case kept, without its ending.
  EXPECT_EQ(modem->commands(), (std::vector<std::string>{"AT", "at", "AT", "AT+CGATT=1", "AT", "AT+CGATT?"}));

  // ATE0 is still echoed; ATE1 is not, and echo resumes after it.
  EXPECT_EQ(send("ATE0\r\n"), "ATE0\r\n" + kOk);
  EXPECT_EQ(send("AT\r\n"), kOk);
  EXPECT_EQ(send("ATE1\r\n"), kOk);
  EXPECT_EQ(send("AT\r\n"), "AT\r\n" + kOk);
}

// The line runs kMaxLine characters past the command name, so it overflows. The output is checked
// only at its end, where the refusal comes, and the log keeps exactly the first kMaxLine
// characters.
TEST_F(ModemTest, OverlongLineIsRefusedAndLogged) {
  const std::string line = "AT+NSOST=0,127.0.0.1,9," + std::string(modem::kMaxLine, 'A');
  const std::string out = send(line + "\r\n");
  EXPECT_EQ(out.substr(out.size() - kError.size()), kError);
  ASSERT_EQ(modem->commandCount(), 1u);
  EXPECT_EQ(modem->commands()[0], line.substr(0, modem::kMaxLine));
  EXPECT_EQ(at("AT"), kOk);  // the next line starts clean
}

// In this sequence the third registration query after the attach is the one that reports
// registered; queries made before the attach do not count toward it. AT+CEREG=2 changes only the
// first field of the answer.
TEST_F(ModemTest, RegistrationArrivesAfterQueriesOnceAttached) {
  // Radio on but not attached: searching, and queries do not count yet.
  EXPECT_EQ(at("AT+CEREG?"), "\r\n+CEREG: 0,2\r\n" + kOk);
  EXPECT_EQ(at("AT+CEREG?"), "\r\n+CEREG: 0,2\r\n" + kOk);
  ASSERT_EQ(at("AT+CGATT=1"), kOk);
  EXPECT_EQ(at("AT+CEREG?"), "\r\n+CEREG: 0,2\r\n" + kOk);
  EXPECT_EQ(at("AT+CGPADDR=0"), kOk);
  EXPECT_EQ(at("AT+CEREG?"), "\r\n+CEREG: 0,2\r\n" + kOk);
  EXPECT_EQ(at("AT+CEREG?"), "\r\n+CEREG: 0,1\r\n" + kOk);
  EXPECT_TRUE(modem->registered());
  EXPECT_EQ(at("AT+CGPADDR=0"), "\r\n+CGPADDR: 0,10.45.0.17\r\n" + kOk);
  ASSERT_EQ(at("AT+CEREG=2"), kOk);
  EXPECT_EQ(at("AT+CEREG?"), "\r\n+CEREG: 2,1\r\n" + kOk);

  // Radio off: not searching; on and attached again: it starts over.
  ASSERT_EQ(at("AT+CFUN=0"), kOk);
  EXPECT_EQ(at("AT+CEREG?"), "\r\n+CEREG: 2,0\r\n" + kOk);
  ASSERT_EQ(at("AT+CFUN=1"), kOk);
  ASSERT_EQ(at("AT+CGATT=1"), kOk);
  EXPECT_EQ(at("AT+CEREG?"), "\r\n+CEREG: 2,2\r\n" + kOk);
}

// Each case builds the modem from a configured state. When the radio is on and registration needs
// an attach, the attach comes first. Otherwise one query is made first, which in the "no attach
// needed" case is the one query registerAfterQueries waits for. The clock then moves by waitMs
// before the checked query: 4000 ms falls short of the 5000 ms setting, and 5000 ms reaches it.
TEST_F(ModemTest, RegistrationFollowsTimeAndSettings) {
  struct Case {
    const char* name;
    std::function<void(ModemState&)> setup;
    int64_t waitMs;  // before the query
    const char* stat;
  };
  const Case cases[] = {
      {"too early", [](ModemState& s) { s.registerAfterQueries = 0, s.registerAfterMs = 5000; }, 4000, "2"},
      {"in time", [](ModemState& s) { s.registerAfterQueries = 0, s.registerAfterMs = 5000; }, 5000, "1"},
      {"roaming", [](ModemState& s) { s.registerAfterQueries = 0, s.registrationAfter = modem::kRegisteredRoaming; },
       0, "5"},
      {"denied", [](ModemState& s) { s.registerAfterQueries = 0, s.registrationAfter = modem::kDenied; }, 0, "3"},
      {"fixed", [](ModemState& s) { s.registrationFixed = modem::kUnknown; }, 0, "4"},
      {"radio off", [](ModemState& s) { s.functionality = 0; }, 0, "0"},
      {"no attach needed", [](ModemState& s) { s.registerAfterQueries = 1, s.registrationNeedsAttach = false; }, 0,
       "1"},  // the query before the attach already counts
  };
  for (const Case& c : cases) {
    ModemState state;
    c.setup(state);
    modem = std::make_unique<ModemSim>(state);
    const bool attach = state.functionality == 1 && state.registrationNeedsAttach;
    if (attach) {
      ASSERT_EQ(at("AT+CGATT=1"), kOk) << c.name;
    } else {
      at("AT+CEREG?");
    }
    now += c.waitMs;
    EXPECT_EQ(at("AT+CEREG?"), std::string("\r\n+CEREG: 0,") + c.stat + "\r\n" + kOk) << c.name;
  }
}

// Closing an unopened socket is refused in the form CMEE selects: plain ERROR at 0, the code 50 at
// 1, and its text at 2. AT+CMEE=3 is itself refused, in the verbose form still in force. In
// numeric mode, an attach with the radio off gives 3 and an unknown command gives 4.
TEST_F(ModemTest, ErrorFormFollowsCmee) {
  const std::pair<const char*, std::string> cases[] = {
      {"0", kError}, {"1", "\r\n+CME ERROR: 50\r\n"}, {"2", "\r\n+CME ERROR: incorrect parameters\r\n"}};
  for (const auto& [mode, refusal] : cases) {
    ASSERT_EQ(at(std::string("AT+CMEE=") + mode), kOk);
    EXPECT_EQ(at("AT+NSOCL=3"), refusal) << mode;
  }
  EXPECT_EQ(at("AT+CMEE=3"), "\r\n+CME ERROR: incorrect parameters\r\n");
  ASSERT_EQ(at("AT+CMEE=1"), kOk);
  EXPECT_EQ(at("AT+CFUN=0"), kOk);
  EXPECT_EQ(at("AT+CGATT=1"), "\r\n+CME ERROR: 3\r\n");
  EXPECT_EQ(at("AT+NOPE"), "\r\n+CME ERROR: 4\r\n");
}

// Numeric error codes are turned on so each refusal shows its reason. Each new socket takes the
// next number and is bound to a real local port. Once all kSockets are open, a create is refused
// with 20. After socket 3 is closed, a second close of it is refused with 50, and the next create
// takes 3 again.
TEST_F(ModemTest, SocketNumbersRunFromZeroToSixThenCreateIsRefused) {
  modem->state().errorMode = 1;
  for (int i = 0; i < modem::kSockets; ++i) {
    EXPECT_EQ(at(kCreate), "\r\n" + std::to_string(i) + "\r\n" + kOk);
    EXPECT_NE(modem->socketPort(i), 0);
  }
  EXPECT_EQ(at(kCreate), "\r\n+CME ERROR: 20\r\n");
  ASSERT_EQ(at("AT+NSOCL=3"), kOk);
  EXPECT_FALSE(modem->socketOpen(3));
  EXPECT_EQ(at("AT+NSOCL=3"), "\r\n+CME ERROR: 50\r\n");
  EXPECT_EQ(at(kCreate), "\r\n3\r\n" + kOk);  // the lowest free number again

  const std::pair<const char*, const char*> refused[] = {
      {"AT+NSOCR=STREAM,6,0,1,AF_INET", "4"}, {"AT+NSOCR=DGRAM,17,0,1,AF_INET6", "4"},
      {"AT+NSOCR=DGRAM,6,0,1,AF_INET", "50"}, {"AT+NSOCR=DGRAM,17", "50"},
      {"AT+NSOCR=DGRAM,17,70000,1", "50"},    {"AT+NSOCR=DGRAM,17,0,2", "50"},
  };
  // Socket 6 is closed first, so a free slot exists and each refusal below comes from the
  // command's fields, not from a full table. The unsupported type or family gives 4. A wrong
  // protocol, missing fields, port 70000 or a last field of 2 gives 50.
  ASSERT_EQ(at("AT+NSOCL=6"), kOk);
  for (const auto& [command, code] : refused) {
    EXPECT_EQ(at(command), std::string("\r\n+CME ERROR: ") + code + "\r\n") << command;
  }
  // The socketNumber fault changes only the number reported: the answer says 7, while the socket
  // actually opened is 6, the one free slot.
  modem->faults().socketNumber = 7;
  EXPECT_EQ(at(kCreate), "\r\n7\r\n" + kOk);
  EXPECT_TRUE(modem->socketOpen(6));  // the socket really opened keeps its own number
}

// A UDP echo server on loopback, run by the test: every datagram goes back to its sender.
class UdpEcho {
 public:
  // Binds to loopback with port 0, so the system picks a free port, which getsockname reads back.
  // On any failure port_ stays 0, which the test checks. The thread starts in every case.
  UdpEcho() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(addr);
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
      port_ = ntohs(addr.sin_port);
    }
    thread_ = std::thread([this] { run(); });
  }
  ~UdpEcho() {
    stop_ = true;
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  uint16_t port() const { return port_; }
  int echoed() const { return echoed_.load(); }
  // Sender port of the last datagram echoed.
  uint16_t lastSender() const { return lastSender_.load(); }

 private:
  // The 20 ms poll bounds how long stop_ takes to be noticed, so the destructor's join returns
  // soon after stop_ is set. The destructor closes the socket only after the join.
  void run() {
    while (!stop_) {
      pollfd p = {fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      uint8_t buffer[2048];
      sockaddr_in from = {};
      socklen_t fromLength = sizeof(from);
      ssize_t n = ::recvfrom(fd_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (n < 0) continue;
      // Counted before the echo goes out: once the modem holds the echo, the count already shows it.
      lastSender_ = ntohs(from.sin_port);
      ++echoed_;
      ::sendto(fd_, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
    }
  }
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> echoed_{0};
  std::atomic<uint16_t> lastSender_{0};
  std::thread thread_;
};

// Uses a real UDP exchange. Registration comes first, because a send without it is refused, and
// then socket 0 is opened.
TEST_F(ModemTest, DatagramRoundTripThroughAnEchoServerOnLoopback) {
  UdpEcho echo;
  ASSERT_NE(echo.port(), 0);
  registerNow();
  ASSERT_EQ(at(kCreate), "\r\n0\r\n" + kOk);
  const std::string port = std::to_string(echo.port());

  // Small and largest datagram: the 1024-byte send is a command line of over 2,000 characters.
  std::vector<uint8_t> large(modem::kMaxDatagram);
  // Byte i is (i * 7 + 1) mod 256, so a misplaced or lost byte among the 1024 shows up in the
  // comparison.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>(i * 7 + 1);
  for (const std::vector<uint8_t>& data : {std::vector<uint8_t>{'H', 'e', 'l', 'l', 'o'}, large}) {
    const std::string length = std::to_string(data.size());
    const int64_t sentAt = now;
    std::string out = at("AT+NSOST=0,127.0.0.1," + port + "," + length + "," + hexOf(data) + ",1");
    EXPECT_EQ(now - sentAt, 100);  // the send's own delay
    // The echo arrives on the network stack's schedule, not on the test's clock, so
    // waitForDatagrams waits up to 5000 ms for it to reach socket 0.
    ASSERT_EQ(modem->waitForDatagrams(0, 1, 5000), 1u);
    // The echo server saw the modem socket's own local port, so the datagram left through the
    // socket that AT+NSOCR opened.
    EXPECT_EQ(echo.lastSender(), modem->socketPort(0));
    // The echo may arrive before the answer is out; its notice always follows the answer.
    out += collect();
    EXPECT_EQ(out, "\r\n0," + length + "\r\n" + kOk + "\r\n+NSONMI:0," + length + "\r\n");
    // Each datagram fits in 1024 bytes, so one read returns it with 0 bytes left. The next read
    // finds the queue empty and answers only OK.
    EXPECT_EQ(at("AT+NSORF=0,1024"),
              "\r\n0,127.0.0.1," + port + "," + length + "," + hexOf(data) + ",0\r\n" + kOk);
    EXPECT_EQ(at("AT+NSORF=0,1024"), kOk);  // nothing left
  }
  EXPECT_EQ(echo.echoed(), 2);
  ASSERT_EQ(modem->sentCount(), 2u);
  EXPECT_TRUE(modem->sent(1).delivered);
  EXPECT_EQ(std::vector<uint8_t>(modem->sent(1).bytes, modem->sent(1).bytes + modem->sent(1).length), large);
}

// Two datagrams of 3 and 4 bytes are queued. A read never crosses from one datagram into the next,
// and the last field counts every byte still queued: reading 2 bytes of the first leaves 1 + 4 =
// 5, its last byte leaves 4, and the second datagram leaves 0. A maximum of 0 is refused.
TEST_F(ModemTest, ReceiveReadsPartsAndCountsWhatRemains) {
  ASSERT_EQ(at(kCreate), "\r\n0\r\n" + kOk);
  EXPECT_EQ(inject(0, {0xAA, 0xBB, 0xCC}, "10.1.2.3", 7000), "\r\n+NSONMI:0,3\r\n");
  EXPECT_EQ(inject(0, {1, 2, 3, 4}, "10.9.9.9", 7001), "\r\n+NSONMI:0,4\r\n");
  EXPECT_EQ(modem->queuedBytes(0), 7u);
  EXPECT_EQ(at("AT+NSORF=0,2"), "\r\n0,10.1.2.3,7000,2,AABB,5\r\n" + kOk);
  EXPECT_EQ(at("AT+NSORF=0,512"), "\r\n0,10.1.2.3,7000,1,CC,4\r\n" + kOk);
  EXPECT_EQ(at("AT+NSORF=0,512"), "\r\n0,10.9.9.9,7001,4,01020304,0\r\n" + kOk);
  EXPECT_EQ(at("AT+NSORF=0,0"), kError);

  // Notices off: datagrams are still queued.
  ASSERT_EQ(at("AT+NSONMI=0"), kOk);
  EXPECT_EQ(inject(0, {5}), "");
  EXPECT_EQ(modem->queuedDatagrams(0), 1u);
  // Closing drops what was queued.
  ASSERT_EQ(at("AT+NSOCL=0"), kOk);
  EXPECT_EQ(modem->queuedBytes(0), 0u);
  // Once the socket is closed, it no longer accepts injected datagrams.
  EXPECT_FALSE(modem->injectDatagram(0, "127.0.0.1", 1, nullptr, 0));
}

// The slow fault holds the AT answer back 500 ms while a datagram arrives in between. The notice
// is sent only after the final OK, never in the middle of the answer.
TEST_F(ModemTest, NoticeWaitsBehindAnAnswerBeingSent) {
  ASSERT_EQ(at(kCreate), "\r\n0\r\n" + kOk);
  modem->faults().slow.count = 1;
  modem->faults().slowMs = 500;
  modem->onReceive(reinterpret_cast<const uint8_t*>("AT\r\n"), 4, now);
  ASSERT_TRUE(modem->injectDatagram(0, "127.0.0.1", 9, reinterpret_cast<const uint8_t*>("x"), 1));
  EXPECT_EQ(collect(), "AT\r\n" + kOk + "\r\n+NSONMI:0,1\r\n");
}

TEST_F(ModemTest, SendIsRefusedWithNothingSentUnlessEveryFieldIsRight) {
  modem->state().errorMode = 1;
  registerNow();
  ASSERT_EQ(at(kCreate), "\r\n0\r\n" + kOk);
  const char* refused[] = {
      "AT+NSOST=1,127.0.0.1,9,2,01AB,1",        // socket not open
      "AT+NSOST=7,127.0.0.1,9,2,01AB,1",        // no such socket
      "AT+NSOST=0,example.org,9,2,01AB,1",      // not an address
      "AT+NSOST=0,\"127.0.0.1\",9,2,01AB,1",    // no quotes in this command's syntax
      "AT+NSOST=0,127.0.0.1\",\"x,9,2,01AB,1",  // a quote inside the host
      "AT+NSOST=0,::1,9,2,01AB,1",              // IPv6 on an AF_INET socket
      "AT+NSOST=0,127.0.0.1,0,2,01AB,1",        // port 0
      "AT+NSOST=0,127.0.0.1,65536,2,01AB,1",    // port too large
      "AT+NSOST=0,127.0.0.1,9,0,,1",            // nothing to send
      "AT+NSOST=0,127.0.0.1,9,3,01AB,1",        // length does not match the data
      "AT+NSOST=0,127.0.0.1,9,2,01A,1",         // odd number of characters
      "AT+NSOST=0,127.0.0.1,9,2,01AG,1",        // not hexadecimal
      "AT+NSOST=0,127.0.0.1,9,-2,01AB,1",       // signed length
      "AT+NSOST=0,127.0.0.1,9,2,01AB,256",      // sequence out of range
      "AT+NSOST=0,127.0.0.1,9,2",               // fields missing
      "AT+NSOST=0,127.0.0.1,9,2,01AB,1,5",      // a field too many
  };
  for (const char* command : refused) EXPECT_EQ(at(command), "\r\n+CME ERROR: 50\r\n") << command;
  // Length 1025 with 2050 hex characters is one byte past the largest datagram, so it is refused
  // even though length and data agree.
  const std::string tooLong = "AT+NSOST=0,127.0.0.1,9,1025," + std::string(2050, 'A') + ",1";
  EXPECT_EQ(at(tooLong), "\r\n+CME ERROR: 50\r\n");
  EXPECT_EQ(modem->totalSent(), 0u);

  // Not registered: no network service.
  modem->state().registrationFixed = modem::kSearching;
  EXPECT_EQ(at("AT+NSOST=0,127.0.0.1,9,2,01AB,1"), "\r\n+CME ERROR: 30\r\n");
  EXPECT_EQ(modem->totalSent(), 0u);
}

TEST_F(ModemTest, SendToAHostOffTheMachineIsAcknowledgedAndOnlyLogged) {
  registerNow();
  ASSERT_EQ(at(kCreate), "\r\n0\r\n" + kOk);
  ASSERT_EQ(at(kCreate), "\r\n1\r\n" + kOk);
  EXPECT_EQ(at("AT+NSOST=1,10.0.0.2,5683,2,01ab,1"), "\r\n1,2\r\n" + kOk);
  ASSERT_EQ(modem->sentCount(), 1u);
  const modem::SentDatagram& sent = modem->sent(0);
  EXPECT_EQ(sent.socket, 1);
  EXPECT_STREQ(sent.host, "10.0.0.2");
  EXPECT_EQ(sent.port, 5683);
  EXPECT_EQ(std::vector<uint8_t>(sent.bytes, sent.bytes + sent.length), (std::vector<uint8_t>{0x01, 0xAB}));
  EXPECT_FALSE(sent.delivered);
  EXPECT_EQ(modem->commands().back(), "AT+NSOST=1,10.0.0.2,5683,2,01ab,1");
}

// Both parts count 20 ms from the write to the first answer byte, the same base delay the
// slow-answer test adds to its 2500 ms. With the split at line breaks, the echo is immediate and
// the answer's pieces follow 30 ms apart.
TEST_F(ModemTest, SplitAnswersComeInPiecesWithGaps) {
  // At line breaks (the default): the echo at once, then "\r\n" and "OK\r\n" 30 ms apart.
  modem->faults().split.count = 1;
  const int64_t start = now;
  modem->onReceive(reinterpret_cast<const uint8_t*>("AT\r\n"), 4, now);
  EXPECT_EQ(collectPieces(), (Pieces{{start, "AT\r\n"}, {start + 20, "\r\n"}, {start + 50, "OK\r\n"}}));

  // By bytes, across information line and final result; only for the command named.
  modem->faults().split.count = -1;
  std::strcpy(modem->faults().split.command, "AT+CGATT");
  modem->faults().splitBytes = 8;
  modem->faults().splitGapMs = 10;
  modem->onReceive(reinterpret_cast<const uint8_t*>("AT\r\n"), 4, now);
  EXPECT_EQ(collectPieces().size(), 2u);  // echo, then the whole answer
  const int64_t t = now;
  modem->onReceive(reinterpret_cast<const uint8_t*>("AT+CGATT?\r\n"), 11, now);
  EXPECT_EQ(collectPieces(), (Pieces{{t, "AT+CGATT?\r\n"},
                                     {t + 20, "\r\n+CGATT"},
                                     {t + 30, ": 0\r\n\r\nO"},
                                     {t + 40, "K\r\n"}}));
}

// Each case arms one fault with count 1, and all four faults are limited to "at+cgatt", so AT is
// untouched while AT+CGATT=1 gets the fault. Silence drops echo and answer, and error skips the
// command; both leave the modem detached. Garbage comes before a normal OK, and noVerdict runs the
// command but leaves out the final result.
TEST_F(ModemTest, FaultsOnlyTouchTheCommandsTheyName) {
  struct Case {
    const char* name;
    std::function<void(modem::Faults&)> setup;
    std::string out;  // whole output for "AT+CGATT=1", echo included
    bool attached;
  };
  const std::string echo = "AT+CGATT=1\r\n";
  const Case cases[] = {
      {"silence", [](modem::Faults& f) { f.silence.count = 1; }, "", false},
      {"error", [](modem::Faults& f) { f.error.count = 1; }, echo + kError, false},
      {"extended error",
       [](modem::Faults& f) {
         f.error.count = 1;
         f.errorCode = 30;
       },
       echo + "\r\n+CME ERROR: 30\r\n", false},
      {"garbage", [](modem::Faults& f) { f.garbage.count = 1; }, echo + "\x1B\xFE~#\x7F" + kOk, true},
      {"no verdict", [](modem::Faults& f) { f.noVerdict.count = 1; }, echo, true},
  };
  for (const Case& c : cases) {
    modem = std::make_unique<ModemSim>();
    c.setup(modem->faults());
    for (modem::Fault* f : {&modem->faults().silence, &modem->faults().error, &modem->faults().garbage,
                            &modem->faults().noVerdict}) {
      std::strcpy(f->command, "at+cgatt");  // matched without regard to case
    }
    EXPECT_EQ(send("AT\r\n"), "AT\r\n" + kOk) << c.name;  // another command: untouched
    EXPECT_EQ(send("AT+CGATT=1\r\n"), c.out) << c.name;
    EXPECT_EQ(modem->state().attached, c.attached) << c.name;
    EXPECT_EQ(modem->commands().back(), "AT+CGATT=1") << c.name;  // logged even when silenced
    EXPECT_EQ(send("AT+CGATT=1\r\n"), echo + kOk) << c.name;  // count 1: the next one is normal
  }
}

// The 2500 ms slow fault adds to the 20 ms base delay, so OK comes at 2520. The AT+CFUN=1 and
// AT+CGATT=1 delays are measured from the write to the command's last piece.
TEST_F(ModemTest, SlowAnswerComesLater) {
  modem->faults().slow.count = 1;
  modem->faults().slowMs = 2500;
  const int64_t start = now;
  modem->onReceive(reinterpret_cast<const uint8_t*>("AT\r\n"), 4, now);
  EXPECT_EQ(collectPieces(), (Pieces{{start, "AT\r\n"}, {start + 2520, kOk}}));
  // Configured delays of the long commands.
  const std::pair<std::string, int64_t> delays[] = {{"AT+CFUN=1", 300}, {"AT+CGATT=1", 200}};
  for (const auto& [command, delay] : delays) {
    const int64_t t = now;
    modem->onReceive(reinterpret_cast<const uint8_t*>((command + "\r\n").data()), command.size() + 2, now);
    EXPECT_EQ(collectPieces().back().first - t, delay) << command;
  }
}

// For each kind, a fresh modem gets one armed malformation. The first read, with nothing queued,
// answers plain OK and does not use the fault up, so it falls on the read after the 4-byte
// datagram is injected. kIgnoresMax is read with a maximum of 2 to show that all 4 bytes come back
// anyway. Each kind's name also parses back to the same kind.
TEST_F(ModemTest, MalformedReceiveLinesForHostileInputTests) {
  const std::string longAddress(300, '1');
  const std::pair<Malformation, std::string> cases[] = {
      {Malformation::kBadLength, "0,127.0.0.1,5000,5,0A0B0C0D,0"},
      {Malformation::kHugeLength, "0,127.0.0.1,5000,65535,0A0B0C0D,0"},
      {Malformation::kNegativeLength, "0,127.0.0.1,5000,-4,0A0B0C0D,0"},
      {Malformation::kNonHex, "0,127.0.0.1,5000,4,ZZ0B0C0D,0"},
      {Malformation::kOddHex, "0,127.0.0.1,5000,4,0A0B0C0,0"},
      {Malformation::kMissingCommas, "0,127.0.0.15000 4 0A0B0C0D 0"},
      {Malformation::kTruncatedFields, "0,127.0.0.1,5000,4"},
      {Malformation::kLongAddress, "0," + longAddress + ",5000,4,0A0B0C0D,0"},
      {Malformation::kIgnoresMax, "0,127.0.0.1,5000,4,0A0B0C0D,0"},  // asked for 2
  };
  for (const auto& [kind, line] : cases) {
    modem = std::make_unique<ModemSim>();
    ASSERT_EQ(at(kCreate), "\r\n0\r\n" + kOk);
    modem->faults().malformedReceive.count = 1;
    modem->faults().malformation = kind;
    EXPECT_EQ(at("AT+NSORF=0,2"), kOk) << "nothing queued: nothing to spoil";
    inject(0, {0x0A, 0x0B, 0x0C, 0x0D});
    const char* max = kind == Malformation::kIgnoresMax ? "2" : "512";
    EXPECT_EQ(at(std::string("AT+NSORF=0,") + max), "\r\n" + line + "\r\n" + kOk) << modem::malformationName(kind);
    Malformation parsed = Malformation::kBadLength;
    EXPECT_TRUE(modem::parseMalformation(modem::malformationName(kind), parsed));
    EXPECT_EQ(parsed, kind);
  }
}

// Settings are changed first so the reboot's reset can be seen. The AT written 100 ms in, while
// the modem is rebooting, gets no answer but is logged. REBOOTING comes at 20 ms and READY at 220
// ms, after which echo, error form, sockets and attach are back at their power-on values.
TEST_F(ModemTest, RebootIgnoresCommandsThenRestoresPowerOnState) {
  ASSERT_EQ(at("ATE0"), kOk);
  ASSERT_EQ(at("AT+CMEE=1"), kOk);
  ASSERT_EQ(at(kCreate), "\r\n0\r\n" + kOk);
  ASSERT_EQ(at("AT+CGATT=1"), kOk);
  const int64_t start = now;
  modem->onReceive(reinterpret_cast<const uint8_t*>("AT+NRB\r\n"), 8, now);
  modem->onReceive(reinterpret_cast<const uint8_t*>("AT\r\n"), 4, start + 100);  // before the start-up text
  EXPECT_TRUE(modem->rebooting());
  EXPECT_EQ(collectPieces(), (Pieces{{start + 20, "\r\nREBOOTING\r\n"}, {start + 220, "\r\nREADY\r\n"}}));
  EXPECT_FALSE(modem->rebooting());
  EXPECT_EQ(at("AT"), kOk);  // echo is on again
  EXPECT_FALSE(modem->socketOpen(0));
  EXPECT_FALSE(modem->state().attached);
  EXPECT_EQ(at("AT+NSOCL=0"), kError);  // plain error form again
  EXPECT_EQ(modem->commands(),
            (std::vector<std::string>{"ATE0", "AT+CMEE=1", kCreate, "AT+CGATT=1", "AT+NRB", "AT", "AT", "AT+NSOCL=0"}));
}

// All setup allocations happen before the count. The loop then drives the modem directly with a
// fixed buffer, because collect builds strings and would allocate. The split and malformed faults
// are armed so their paths are measured too, and a total over 100 bytes shows that answers were
// really produced.
TEST_F(ModemTest, AnsweringAllocatesNothing) {
  registerNow();
  ASSERT_EQ(at(kCreate), "\r\n0\r\n" + kOk);
  modem->faults().split.count = -1;
  modem->faults().malformedReceive.count = 1;
  const char* lines[] = {"AT\r\n", "ATI\r\n", "AT+CEREG?\r\n", "AT+NSOST=0,10.0.0.2,5683,2,01AB,1\r\n",
                         "AT+NSORF=0,512\r\n", "AT+NSORF=0,512\r\n", "AT+BAD\r\n"};
  const uint8_t datagram[] = {1, 2, 3};
  uint8_t buffer[4096];
  size_t total = 0;
  const uint64_t before = allocationCount();
  modem->injectDatagram(0, "127.0.0.1", 9, datagram, sizeof(datagram));
  for (const char* line : lines) {
    modem->onReceive(reinterpret_cast<const uint8_t*>(line), std::strlen(line), now);
    for (int64_t due = modem->nextOutputAtMs(); due >= 0; due = modem->nextOutputAtMs()) {
      now = std::max(now, due);
      total += modem->takeOutput(buffer, sizeof(buffer), now);
    }
  }
  EXPECT_EQ(allocationCount(), before);
  EXPECT_GT(total, 100u);
}

// Runs the same modem through an InProcessLine on the virtual clock. With echo off and one split
// armed, AT's answer arrives in two reads, "\r\n" then "OK\r\n". A third read times out empty but
// still returns KEL_OK, which the read lambda checks. With the split used up, the create answer
// comes whole.
TEST(ModemLineTest, InProcessLineReadsSplitAnswersAndNoticesUnderTheVirtualClock) {
  foundation::ScopedVirtualClock clock;
  auto modem = std::make_unique<ModemSim>();
  InProcessLine line(*modem, foundation::monotonicMs, foundation::sleepMs);
  Kel_CallbackChannel cb = line.callbacks();
  auto write = [&](const std::string& text) {
    uint32_t written = 0;
    return cb.WriteCallback(cb.UserContext, reinterpret_cast<const uint8_t*>(text.data()),
                            static_cast<uint32_t>(text.size()), 100, &written);
  };
  auto read = [&](uint32_t timeoutMs) {
    uint8_t buffer[2000];
    uint32_t received = 0;
    EXPECT_EQ(cb.ReadCallback(cb.UserContext, buffer, sizeof(buffer), timeoutMs, &received), KEL_OK);
    return std::string(reinterpret_cast<char*>(buffer), received);
  };

  modem->state().echo = false;
  modem->faults().split.count = 1;
  ASSERT_EQ(write("AT\r\n"), KEL_OK);
  EXPECT_EQ(read(600), "\r\n");
  EXPECT_EQ(read(600), "OK\r\n");
  EXPECT_EQ(read(100), "");

  ASSERT_EQ(write(kCreate + "\r\n"), KEL_OK);
  EXPECT_EQ(read(600), "\r\n0\r\n\r\nOK\r\n");
  const uint8_t data[] = {0x42};
  // The notice for the injected datagram is delivered on the next read, without any command being
  // written.
  ASSERT_TRUE(modem->injectDatagram(0, "127.0.0.1", 4000, data, 1));
  EXPECT_EQ(read(600), "\r\n+NSONMI:0,1\r\n");
  ASSERT_EQ(write("AT+NSORF=0,1024\r\n"), KEL_OK);
  EXPECT_EQ(read(600), "\r\n0,127.0.0.1,4000,1,42,0\r\n\r\nOK\r\n");
}

}  // namespace
}  // namespace kel::sim::test
