// The AT-command exchange and the NB-IoT socket commands against the simulated modem (sim/modem),
// in-process behind a callback channel on the virtual clock: registration, a datagram round trip to a
// UDP echo on loopback, split and error answers, time-outs, refusals that must write nothing, and
// malformed +NSORF lines that must never reach past a buffer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/clock.h"
#include "in_process_line.h"
#include "kelmora/channels.h"
#include "kelmora/platform_modem.h"
#include "modem/modem_sim.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace msim = kel::sim::modem;

// A UDP echo server on loopback: every datagram goes back to its sender.
class UdpEcho {
 public:
  // Binds to loopback with port 0, so the kernel picks a free port and getsockname reads it back.
  // port_ stays 0 if the socket, bind or lookup fails, which the test checks.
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
    // The worker polls with a 20 ms timeout, so it sees stop_ within about 20 ms and the
    // destructor's join does not hang on an idle socket.
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p = {fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        uint8_t buffer[2048];
        sockaddr_in from = {};
        socklen_t fromLength = sizeof(from);
        // Datagrams longer than the 2048-byte buffer come back cut to that size.
        const ssize_t n = ::recvfrom(fd_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        // The reply goes to the sender's own address and port, the loopback socket behind the
        // modem.
        if (n >= 0) ::sendto(fd_, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
      }
    });
  }
  ~UdpEcho() {
    // Set before the join so the worker leaves its loop; the socket is closed only after the join,
    // so the worker never polls a closed descriptor.
    stop_ = true;
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  // Atomic because the worker reads it while the destructor writes it from another thread.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Wires the simulated modem through InProcessLine and a callback channel into a modem record on
// the virtual clock, so each test drives the modem API and inspects the commands the simulator
// got.
class ModemExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The line's callbacks lead into modem_, so the channel built from them talks to the
    // simulator.
    Kel_CallbackChannel callbacks = line_.callbacks();
    ASSERT_EQ(Kel_CallbackChannel_CreateContext(&callbackRecord_, &callbacks, &channel_), KEL_OK);
    Kel_SerialChannel* holder = &channel_;
    // Takes the address of a channel pointer; the APN given here is the one registration sends in
    // AT+CGDCONT.
    ASSERT_EQ(Kel_P_NBIotUdp_BC66_CreateContext(&holder, 7, "iot.example-1_a", record_.get()), KEL_OK);
    // A fresh socket context has Number -1, meaning no socket is open.
    Kel_P_NBIotUdp_BC66_CreateSocketContext(&socket_);
  }

  // Registered at the first query, so sends are allowed.
  void registerNow() {
    // The simulator reports registered from the first status query onward.
    modem_->state().registerAfterQueries = 0;
    ASSERT_EQ(Kel_P_NBIotUdp_BC66_RegisterAtNetwork(record_.get()), KEL_OK);
  }

  std::vector<std::string> commands() const { return modem_->commands(); }
  int64_t nowMs() const { return kel::foundation::monotonicMs(); }

  // Sizes data to capacity, clears the length, receives, then trims data to the length reported.
  // When no host buffer is given it uses its own 64-character one, so callers that ignore the
  // sender need not pass one.
  uint32_t receive(Bytes& data, uint32_t capacity, char* host = nullptr, uint32_t hostCapacity = 0) {
    char ownHost[64];
    if (host == nullptr) host = ownHost, hostCapacity = sizeof ownHost;
    data.assign(capacity, 0);
    length_ = 0;
    const uint32_t result = Kel_P_NBIotUdp_BC66_ReceiveData(record_.get(), &socket_, &socketOut_, host, hostCapacity,
                                                            &port_, data.data(), capacity, &length_, &remaining_);
    data.resize(length_);
    return result;
  }

  // Declared first, so the virtual clock is in place before the modem and line are built and is
  // torn down after them.
  kel::foundation::ScopedVirtualClock clock_;
  std::unique_ptr<msim::ModemSim> modem_ = std::make_unique<msim::ModemSim>();
  // The line takes time and sleeps through the virtual clock, so waits in the exchange cost no
  // real time.
  kel::sim::InProcessLine line_{*modem_, kel::foundation::monotonicMs, kel::foundation::sleepMs};
  Kel_CallbackChannel callbackRecord_{};
  Kel_SerialChannel channel_{};
  // The modem record is held on the heap.
  std::unique_ptr<Kel_P_NBIotUdp> record_ = std::make_unique<Kel_P_NBIotUdp>();
  Kel_P_NBIotUdp_Socket socket_{};
  int32_t socketOut_ = -1;
  uint16_t port_ = 0;
  uint32_t length_ = 0;
  uint32_t remaining_ = 0;
};

TEST_F(ModemExchangeTest, RegistrationSendsItsCommandsAndPollsUntilRegistered) {
  // With the APN from SetUp, registration sends three commands and stops there; the status queries
  // come later.
  ASSERT_EQ(Kel_P_NBIotUdp_BC66_RegisterAtNetwork(record_.get()), KEL_OK);
  EXPECT_EQ(commands(), (std::vector<std::string>{"AT+CFUN=1", "AT+CGDCONT=0,\"IP\",\"iot.example-1_a\"",
                                                  "AT+CGATT=1"}));
  EXPECT_STREQ(modem_->state().apn, "iot.example-1_a");
  EXPECT_TRUE(modem_->state().attached);

  // Searching for two queries, then registered; the address is asked for after each query.
  char address[32];
  uint32_t registered = 9;
  for (uint32_t expected : {0u, 0u, 1u}) {
    ASSERT_EQ(Kel_P_NBIotUdp_BC66_GetIsRegisteredAtNetwork(record_.get(), &registered, address, sizeof address),
              KEL_OK);
    EXPECT_EQ(registered, expected);
  }
  EXPECT_STREQ(address, "10.45.0.17");
  EXPECT_EQ(commands().back(), "AT+CGPADDR=0");

  // Without an APN no context is defined.
  modem_->clearCommands();
  Kel_SerialChannel* holder = &channel_;
  // Re-creating the record over the same channel with a null APN leaves out the context
  // definition.
  ASSERT_EQ(Kel_P_NBIotUdp_BC66_CreateContext(&holder, 0, nullptr, record_.get()), KEL_OK);
  ASSERT_EQ(Kel_P_NBIotUdp_BC66_RegisterAtNetwork(record_.get()), KEL_OK);
  EXPECT_EQ(commands(), (std::vector<std::string>{"AT+CFUN=1", "AT+CGATT=1"}));
}

TEST_F(ModemExchangeTest, RegistrationStatesHomeAndRoamingCountAsRegistered) {
  const struct {
    int8_t stat;
    uint32_t registered;
  } cases[] = {{0, 0}, {1, 1}, {2, 0}, {3, 0}, {4, 0}, {5, 1}};
  for (const auto& c : cases) {
    modem_->state().registrationFixed = c.stat;
    uint32_t registered = 9;
    ASSERT_EQ(Kel_P_NBIotUdp_BC66_GetIsRegisteredAtNetwork(record_.get(), &registered, nullptr, 0), KEL_OK);
    EXPECT_EQ(registered, c.registered) << "stat " << int(c.stat);
  }
  // One command per case: six status queries and no address query, since the address buffer is
  // null.
  EXPECT_EQ(commands().size(), 6u);  // no address asked for without a buffer
}

TEST_F(ModemExchangeTest, RegistrationStopsAtTheFirstFailure) {
  // An error answer is scripted for AT+CFUN, so no later registration command may be sent.
  modem_->faults().error = {1, "AT+CFUN"};
  EXPECT_EQ(Kel_P_NBIotUdp_BC66_RegisterAtNetwork(record_.get()), KEL_E_MODEM_ERROR);
  EXPECT_EQ(commands(), std::vector<std::string>{"AT+CFUN=1"});
}

TEST_F(ModemExchangeTest, DatagramRoundTripThroughAnEchoOnLoopback) {
  UdpEcho echo;
  ASSERT_NE(echo.port(), 0);
  registerNow();
  ASSERT_EQ(Kel_P_NBIotUdp_BC66_CreateSocket(record_.get(), &socket_), KEL_OK);
  // The first socket the module opens gets number 0.
  EXPECT_EQ(socket_.Number, 0);

  // The smallest and the largest datagram: the 1024-byte send is a command of over 2,000 characters,
  // and its echo comes back in a receive answer of the same size.
  Bytes large(KEL_P_NBIOT_MAX_DATAGRAM);
  // The byte pattern wraps modulo 256, so a shifted or dropped byte shows up in the comparison.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>(i * 7 + 1);
  for (const Bytes& sent : {Bytes{0x42}, large}) {
    ASSERT_EQ(Kel_P_NBIotUdp_BC66_SendData(record_.get(), &socket_, "127.0.0.1", echo.port(), sent.data(),
                                           static_cast<uint32_t>(sent.size())),
              KEL_OK);
    // The echo answers from a real thread, so the test waits for the reply to reach the simulator
    // before receiving.
    ASSERT_EQ(modem_->waitForDatagrams(0, 1, 5000), 1u);
    Bytes got;
    char host[16];
    ASSERT_EQ(receive(got, KEL_P_NBIOT_MAX_DATAGRAM, host, sizeof host), KEL_OK);
    EXPECT_EQ(got, sent);
    EXPECT_EQ(socketOut_, 0);
    EXPECT_STREQ(host, "127.0.0.1");
    EXPECT_EQ(port_, echo.port());
    EXPECT_EQ(remaining_, 0u);
  }
  EXPECT_EQ(modem_->sentCount(), 2u);
  // Checks that the large datagram, the second one sent, was delivered too.
  EXPECT_TRUE(modem_->sent(1).delivered);

  // Nothing queued: success with nothing received.
  Bytes got;
  EXPECT_EQ(receive(got, 64), KEL_OK);
  EXPECT_TRUE(got.empty());

  ASSERT_EQ(Kel_P_NBIotUdp_BC66_CloseSocket(record_.get(), &socket_), KEL_OK);
  // Closing sets the socket back to -1 and closes it in the simulator with AT+NSOCL.
  EXPECT_EQ(socket_.Number, -1);
  EXPECT_FALSE(modem_->socketOpen(0));
  EXPECT_EQ(commands().back(), "AT+NSOCL=0");
}

TEST_F(ModemExchangeTest, SendWritesTheDataAsUpperCaseHexadecimal) {
  registerNow();
  Kel_P_NBIotUdp_Socket second;
  ASSERT_EQ(Kel_P_NBIotUdp_BC66_CreateSocket(record_.get(), &socket_), KEL_OK);
  ASSERT_EQ(Kel_P_NBIotUdp_BC66_CreateSocket(record_.get(), &second), KEL_OK);
  ASSERT_EQ(second.Number, 1);
  const uint8_t data[] = {0x01, 0xAB};
  ASSERT_EQ(Kel_P_NBIotUdp_BC66_SendData(record_.get(), &second, "10.0.0.2", 5683, data, 2), KEL_OK);
  // The command carries socket, host, port, byte count and the data as upper-case hexadecimal:
  // 0x01, 0xAB becomes 01AB.
  EXPECT_EQ(commands().back(), "AT+NSOST=1,10.0.0.2,5683,2,01AB,1");
  // The record keeps the last command as written, line ending included.
  EXPECT_STREQ(record_->Exchange.Command, "AT+NSOST=1,10.0.0.2,5683,2,01AB,1\r\n");
}

TEST_F(ModemExchangeTest, ReceiveTakesADatagramInPartsAndReportsWhatRemains) {
  ASSERT_EQ(Kel_P_NBIotUdp_BC66_CreateSocket(record_.get(), &socket_), KEL_OK);
  const Bytes datagram = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ASSERT_TRUE(modem_->injectDatagram(0, "10.1.2.3", 7000, datagram.data(), datagram.size()));
  Bytes got;
  // Capacity 4 asks the module for 4 bytes and leaves 10 - 4 = 6 reported as remaining.
  ASSERT_EQ(receive(got, 4), KEL_OK);
  EXPECT_EQ(got, Bytes(datagram.begin(), datagram.begin() + 4));
  EXPECT_EQ(remaining_, 6u);
  EXPECT_EQ(commands().back(), "AT+NSORF=0,4");
  // A capacity of 2000 is capped in the command at one datagram's 1024 bytes, enough for the 6
  // left.
  ASSERT_EQ(receive(got, 2000), KEL_OK);
  EXPECT_EQ(got, Bytes(datagram.begin() + 4, datagram.end()));
  EXPECT_EQ(commands().back(), "AT+NSORF=0,1024");  // never more than one datagram's worth
}

TEST_F(ModemExchangeTest, AnswersSplitAcrossReadsAreCollected) {
  // Pieces after each line ending; pieces of two bytes ("\r\n" alone, then "OK"); a receive answer
  // of 1024 bytes in three pieces. The gaps outlast the pause after the write, so every piece comes
  // with a read of its own.
  const struct {
    const char* command;
    uint32_t splitBytes;
    // Counted as the change in the line's read total around each exchange.
    uint64_t reads;  // the verdict needs this many pieces
  } cases[] = {{"AT", 0, 2}, {"AT", 2, 2}, {"AT+NSORF", 800, 3}};
  ASSERT_EQ(Kel_P_NBIotUdp_BC66_CreateSocket(record_.get(), &socket_), KEL_OK);
  Bytes datagram(KEL_P_NBIOT_MAX_DATAGRAM);
  for (size_t i = 0; i < datagram.size(); ++i) datagram[i] = static_cast<uint8_t>(255 - i);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // Splitting applies to the named command only, so the socket created above gets its answer
    // whole.
    modem_->faults().split = {1, {}};
    snprintf(modem_->faults().split.command, sizeof modem_->faults().split.command, "%s", c.command);
    modem_->faults().splitBytes = c.splitBytes;
    modem_->faults().splitGapMs = 150;
    // The line's read total is cumulative, so each case counts from its own starting value.
    const uint64_t readsBefore = line_.reads();
    if (strcmp(c.command, "AT") == 0) {
      EXPECT_EQ(Kel_P_NBIotUdp_BC66_CheckModemAlive(record_.get()), KEL_OK);
    } else {
      ASSERT_TRUE(modem_->injectDatagram(0, "10.1.2.3", 7000, datagram.data(), datagram.size()));
      Bytes got;
      ASSERT_EQ(receive(got, KEL_P_NBIOT_MAX_DATAGRAM), KEL_OK);
      EXPECT_EQ(got, datagram);
    }
    EXPECT_EQ(line_.reads() - readsBefore, c.reads);
  }
}

TEST_F(ModemExchangeTest, ErrorAnswersEndTheExchangeWithTheModemError) {
  modem_->faults().error = {1, "AT+NSOCR"};
  EXPECT_EQ(Kel_P_NBIotUdp_BC66_CreateSocket(record_.get(), &socket_), KEL_E_MODEM_ERROR);
  // A failed create leaves the socket number at -1.
  EXPECT_EQ(socket_.Number, -1);

  // An extended error report, numeric and as text.
  modem_->faults().error = {1, "AT+NSOCR"};
  // With an error code set, the answer carries an extended error report; the full answer stays in
  // the record for inspection.
  modem_->faults().errorCode = 20;
  EXPECT_EQ(Kel_P_NBIotUdp_BC66_CreateSocket(record_.get(), &socket_), KEL_E_MODEM_ERROR);
  EXPECT_NE(strstr(record_->Exchange.Answer, "+CME ERROR: 20"), nullptr);
  // Set back to -1 so the following commands get plain answers.
  modem_->faults().errorCode = -1;

  // Sending while not registered: the module refuses with its own error.
  ASSERT_EQ(Kel_P_NBIotUdp_BC66_CreateSocket(record_.get(), &socket_), KEL_OK);
  const uint8_t one = 1;
  // No registration ran in this test, so the module refuses the send.
  EXPECT_EQ(Kel_P_NBIotUdp_BC66_SendData(record_.get(), &socket_, "127.0.0.1", 9, &one, 1), KEL_E_MODEM_ERROR);

  // A socket number the module should never give is a failed connection, not a socket.
  modem_->faults().socketNumber = 7;
  EXPECT_EQ(Kel_P_NBIotUdp_BC66_CreateSocket(record_.get(), &socket_), KEL_E_CONNECTION);
  EXPECT_EQ(socket_.Number, -1);
}

TEST_F(ModemExchangeTest, WithoutEchoTheAnswerCannotBeRead) {
  ASSERT_EQ(Kel_P_NBIotUdp_BC66_CreateSocket(record_.get(), &socket_), KEL_OK);
  // Turning echo off after the socket is open makes the later answers unreadable.
  modem_->state().echo = false;
  uint32_t registered = 9;
  EXPECT_EQ(Kel_P_NBIotUdp_BC66_GetIsRegisteredAtNetwork(record_.get(), &registered, nullptr, 0), KEL_E_MODEM_ERROR);
  Bytes got;
  EXPECT_EQ(receive(got, 16), KEL_E_MODEM_ERROR);
}

TEST_F(ModemExchangeTest, SilenceAndAnswersWithoutVerdictTimeOut) {
  const struct {
    // A pointer to one Faults member, so each case switches on a different fault with the same
    // code.
    msim::Fault msim::Faults::*fault;
    const char* name;
  } cases[] = {{&msim::Faults::silence, "silence"},
               {&msim::Faults::noVerdict, "no verdict"},
               {&msim::Faults::slow, "slow"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each fault is aimed at the AT command that CheckModemAlive sends.
    modem_->faults().*c.fault = {1, "AT"};
    const int64_t start = nowMs();
    EXPECT_EQ(Kel_P_NBIotUdp_BC66_CheckModemAlive(record_.get()), KEL_E_MODEM_NO_VERDICT);
    const int64_t took = nowMs() - start;
    // On the virtual clock these bounds are exact: at least 600 ms spent waiting, at most 1300.
    EXPECT_GE(took, 600);
    EXPECT_LE(took, 1300);  // at most the pause and two reads' time-outs
    // Drops whatever the fault left unread, so it cannot leak into the next case's answer.
    modem_->discardOutput();
  }
  // A reset waits for its own success text, then pauses 300 ms.
  const int64_t start = nowMs();
  EXPECT_EQ(Kel_P_NBIotUdp_BC66_Reset(record_.get()), KEL_OK);
  // The reset exchange and the 300 ms pause after it take at least 400 ms in all.
  EXPECT_GE(nowMs() - start, 400);
  EXPECT_EQ(commands().back(), "AT+NRB");
}

TEST_F(ModemExchangeTest, HostStopRequestEndsTheExchangeAtOnce) {
  // The stop is requested before the exchange starts, so its first read returns the stop request.
  line_.requestStop();
  const int64_t start = nowMs();
  EXPECT_EQ(Kel_P_NBIotUdp_BC66_CheckModemAlive(record_.get()), KEL_STOP_REQUESTED);
  EXPECT_LE(nowMs() - start, 100);  // only the pause after the write
}

TEST_F(ModemExchangeTest, RefusalsWriteNothing) {
  // Set by hand without creating a socket, so the send checks below find an open socket and
  // nothing reaches the line.
  socket_.Number = 1;
  Kel_P_NBIotUdp_Socket closed;
  Kel_P_NBIotUdp_BC66_CreateSocketContext(&closed);
  // 1025 bytes, one over the limit, so the 1025-byte case reads only valid memory.
  Bytes big(KEL_P_NBIOT_MAX_DATAGRAM + 1, 0x11);
  const uint8_t* data = big.data();
  // A command as long as the record's command size leaves no room in the record and is refused.
  const std::string longCommand(KEL_P_ATMODEM_COMMAND_SIZE, 'A');
  Kel_P_NBIotUdp* m = record_.get();
  uint8_t buffer[8];
  char host[8];
  int32_t s = 0;
  uint16_t port = 0;
  uint32_t length = 0, remaining = 0;
  const struct {
    const char* name;
    uint32_t result;
    uint32_t expected;
  } cases[] = {
      {"1025 bytes", Kel_P_NBIotUdp_BC66_SendData(m, &socket_, "10.0.0.2", 5683, data, 1025), KEL_E_TOO_BIG},
      {"send, no socket", Kel_P_NBIotUdp_BC66_SendData(m, &closed, "10.0.0.2", 5683, data, 2), KEL_E_NOT_READY},
      {"no data", Kel_P_NBIotUdp_BC66_SendData(m, &socket_, "10.0.0.2", 5683, data, 0), KEL_E_INVALID_ARG},
      {"port 0", Kel_P_NBIotUdp_BC66_SendData(m, &socket_, "10.0.0.2", 0, data, 2), KEL_E_INVALID_ARG},
      {"second command in the host",
       Kel_P_NBIotUdp_BC66_SendData(m, &socket_, "10.0.0.2,1,2,3\r\nAT+NRB\r\n", 5683, data, 2), KEL_E_INVALID_ARG},
      {"quoted host", Kel_P_NBIotUdp_BC66_SendData(m, &socket_, "\"10.0.0.2\"", 5683, data, 2), KEL_E_INVALID_ARG},
      {"host name", Kel_P_NBIotUdp_BC66_SendData(m, &socket_, "example.com", 5683, data, 2), KEL_E_INVALID_ARG},
      {"zone", Kel_P_NBIotUdp_BC66_SendData(m, &socket_, "fe80::1%eth0", 5683, data, 2), KEL_E_INVALID_ARG},
      {"empty host", Kel_P_NBIotUdp_BC66_SendData(m, &socket_, "", 5683, data, 2), KEL_E_INVALID_ARG},
      {"close, no socket", Kel_P_NBIotUdp_BC66_CloseSocket(m, &closed), KEL_E_NOT_READY},
      {"receive, no socket",
       Kel_P_NBIotUdp_BC66_ReceiveData(m, &closed, &s, host, sizeof host, &port, buffer, sizeof buffer, &length,
                                       &remaining),
       KEL_E_NOT_READY},
      {"receive, no room",
       Kel_P_NBIotUdp_BC66_ReceiveData(m, &socket_, &s, host, sizeof host, &port, buffer, 0, &length, &remaining),
       KEL_E_INVALID_ARG},
      {"command longer than the record",
       Kel_P_ATModem_SendATCmd(&channel_, longCommand.c_str(), KEL_P_ATMODEM_COMMAND_SIZE, nullptr, &m->Exchange,
                               600),
       KEL_E_TOO_BIG},
      {"null channel", Kel_P_ATModem_SendATCmd(nullptr, "AT\r\n", 4, nullptr, &m->Exchange, 600), KEL_E_INVALID_ARG},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.name;
  EXPECT_EQ(closed.Number, -1);
  // Nothing was written to the line, so every refusal above came before any write.
  EXPECT_EQ(line_.bytesWritten(), 0u);
}

TEST_F(ModemExchangeTest, ApnsThatCouldCarryASecondCommandAreRefusedBeforeAnythingIsWritten) {
  Kel_SerialChannel* holder = &channel_;
  // APNs with a quote, a line break, a comma, a space or a semicolon, and an overlong one, each of
  // which could break out of the quoted APN field.
  for (const char* apn : {"iot\",\"x", "iot\r\nAT+NRB", "a,b", "a b", "a;b",
                          "a123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890"
                          "1234567890"}) {
    EXPECT_EQ(Kel_P_NBIotUdp_BC66_CreateContext(&holder, 0, apn, record_.get()), KEL_E_INVALID_ARG) << apn;
    // A refused APN leaves the record's APN as it was.
    EXPECT_STREQ(record_->Apn, "iot.example-1_a");  // left as it was
  }
  // A record changed by hand after creation is checked again when the APN is used.
  memcpy(record_->Apn, "iot\"\r\nAT+NRB", 13);
  EXPECT_EQ(Kel_P_NBIotUdp_BC66_RegisterAtNetwork(record_.get()), KEL_E_INVALID_ARG);
  // Fills the whole field, so no terminator is left anywhere in it.
  memset(record_->Apn, 'a', sizeof record_->Apn);  // no terminator
  EXPECT_EQ(Kel_P_NBIotUdp_BC66_RegisterAtNetwork(record_.get()), KEL_E_INVALID_ARG);
  EXPECT_EQ(line_.bytesWritten(), 0u);
  Kel_SerialChannel* none = nullptr;
  // A null channel pointer in the holder is refused.
  EXPECT_EQ(Kel_P_NBIotUdp_BC66_CreateContext(&none, 0, nullptr, record_.get()), KEL_E_INVALID_ARG);
}

// Each way the module can spoil a +NSORF line: nothing is read or written past the caller's buffers
// (guard bytes around them stay), and the result says what could be taken.
TEST_F(ModemExchangeTest, MalformedReceiveLinesStayInsideTheBuffers) {
  ASSERT_EQ(Kel_P_NBIotUdp_BC66_CreateSocket(record_.get(), &socket_), KEL_OK);
  const struct {
    msim::Malformation kind;
    uint32_t capacity;
    uint32_t expected;
    uint32_t length;
    uint16_t port;
  } cases[] = {
      {msim::Malformation::kBadLength, 8, KEL_OK, 0, 5000},
      {msim::Malformation::kHugeLength, 8, KEL_E_TOO_BIG, 0, 0},
      {msim::Malformation::kNegativeLength, 8, KEL_OK, 0, 5000},
      {msim::Malformation::kNonHex, 8, KEL_OK, 0, 5000},
      {msim::Malformation::kOddHex, 8, KEL_OK, 0, 5000},
      {msim::Malformation::kMissingCommas, 8, KEL_E_MODEM_ERROR, 0, 0},
      {msim::Malformation::kTruncatedFields, 8, KEL_OK, 0, 5000},
      {msim::Malformation::kLongAddress, 8, KEL_E_TOO_BIG, 0, 0},
      {msim::Malformation::kIgnoresMax, 3, KEL_E_TOO_BIG, 0, 0},  // 4 bytes for a caller of 3
      {msim::Malformation::kIgnoresMax, 4, KEL_OK, 4, 5000},
  };
  // Any byte still equal to this after a case was not written by the receive.
  constexpr uint8_t kGuard = 0xEE;
  for (const auto& c : cases) {
    SCOPED_TRACE(msim::malformationName(c.kind) + std::string(" capacity ") + std::to_string(c.capacity));
    const uint8_t datagram[] = {0x0A, 0x0B, 0x0C, 0x0D};
    ASSERT_TRUE(modem_->injectDatagram(0, "127.0.0.1", 5000, datagram, sizeof datagram));
    modem_->faults().malformedReceive = {1, "AT+NSORF"};
    modem_->faults().malformation = c.kind;
    // Guards before and after the data and host buffers.
    uint8_t data[4 + 8 + 4];
    char host[4 + 16 + 4];
    memset(data, kGuard, sizeof data);
    memset(host, static_cast<char>(kGuard), sizeof host);
    // Preset to values the call must overwrite: port 1 becomes 0 on a failed case, and length 99
    // becomes 0 or the bytes taken.
    int32_t s = -5;
    uint16_t port = 1;
    uint32_t length = 99, remaining = 99;
    EXPECT_EQ(Kel_P_NBIotUdp_BC66_ReceiveData(record_.get(), &socket_, &s, host + 4, 16, &port, data + 4, c.capacity,
                                              &length, &remaining),
              c.expected);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(port, c.port);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(data[i], kGuard);
    // From the end of the bytes taken to the end of the array, the unused data area and the
    // trailing guards must stay unwritten.
    for (uint32_t i = 4 + c.length; i < sizeof data; ++i) EXPECT_EQ(data[i], kGuard) << i;
    // The four leading host guards and the first and last trailing guard byte.
    for (size_t i : {size_t(0), size_t(1), size_t(2), size_t(3), sizeof host - 4, sizeof host - 1}) {
      EXPECT_EQ(static_cast<uint8_t>(host[i]), kGuard) << i;
    }
    EXPECT_EQ(0, memcmp(data + 4, datagram, c.length));
    // A failed receive leaves the host as an empty string.
    EXPECT_STREQ(host + 4, c.expected == KEL_OK ? "127.0.0.1" : "");
    // Whatever the fault left queued goes, so the next case starts empty.
    Bytes drain;
    while (modem_->queuedDatagrams(0) > 0) receive(drain, KEL_P_NBIOT_MAX_DATAGRAM);
  }
}

}  // namespace
