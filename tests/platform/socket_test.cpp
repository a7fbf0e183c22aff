// TCP and UDP sockets on loopback against a plain POSIX peer: connecting, time-outs, a peer that goes
// away, servers and accepted connections, datagrams, and argument checks that must not overflow the texts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kelmora/channels.h"
#include "kelmora/platform_sockets.h"
#include "platform/socket_test_peer.h"

namespace {

using namespace kel::testing;
using Clock = std::chrono::steady_clock;

// Reinterprets the string's characters as the byte pointer that the write calls take. Nothing is
// copied, so a temporary such as bytes("ping") stays valid only until the end of the statement
// that uses it.
const uint8_t* bytes(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

// Makes one read of at most 128 bytes and returns exactly what arrived. The library's result code
// goes out through the pointer, so a caller can check both the text and the status.
std::string readText(Kel_P_Tcp* sock, uint32_t timeoutMs, uint32_t* result) {
  uint8_t buffer[128];
  // Starts at 99, not 0, so an empty result on silence shows that the read itself reported zero
  // bytes.
  uint32_t received = 99;
  *result = Kel_P_Tcp_Read(sock, timeoutMs, buffer, sizeof(buffer), &received);
  // Uses the reported count, not a terminator: after "pong" arrives, received is 4 and the string
  // is those 4 bytes.
  return std::string(reinterpret_cast<char*>(buffer), received);
}

TEST(TcpSocket, ConnectToAPortWithoutListenerFailsWithinTheTimeOut) {
  // Bound but not listening, so the connect is refused straight away instead of waiting.
  ClosedTcpPort closed;
  ASSERT_NE(closed.port(), 0);
  Kel_P_Tcp sock;
  const auto start = Clock::now();
  EXPECT_EQ(Kel_P_Tcp_Client_Create(&sock, "127.0.0.1", closed.port(), 5000), KEL_E_CONNECTION);
  // A refused connect has to return well before the 5000 ms limit; it must not use up the whole
  // time-out.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(5000));
  EXPECT_EQ(sock.Descriptor, -1);
  // The texts stay, so that a reopen can try again.
  EXPECT_STREQ(sock.Host, "127.0.0.1");
  // The connection text is host and port joined by a colon, even when the connect failed.
  EXPECT_EQ(sock.Connection, "127.0.0.1:" + std::to_string(closed.port()));
}

TEST(TcpSocket, ConnectThatIsNeverAnsweredEndsAtTheTimeOut) {
  // A listener whose accept queue is full drops further connection requests unanswered.
  TcpListener listener(0);
  ASSERT_NE(listener.port(), 0);
  std::vector<Fd> queued;
  // Eight non-blocking connects fill the queue. Their results are ignored, and each descriptor is
  // kept in the vector so that it stays open until the test ends.
  for (int i = 0; i < 8; ++i) {
    Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    const sockaddr_in address = loopback(listener.port());
    connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    queued.push_back(std::move(fd));
  }
  Kel_P_Tcp sock;
  const auto start = Clock::now();
  const uint32_t result = Kel_P_Tcp_Client_Create(&sock, "127.0.0.1", listener.port(), 300);
  const auto waited = Clock::now() - start;
  // Some systems still complete connections past the backlog; then the time-out path cannot be
  // reached, and the test is skipped.
  if (result == KEL_OK) {
    Kel_P_Tcp_Close(&sock);
    GTEST_SKIP() << "this system answered a connection request beyond the accept queue";
  }
  EXPECT_EQ(result, KEL_E_CONNECTION);
  // An unanswered connect waits out the full 300 ms before it reports failure.
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_EQ(sock.Descriptor, -1);
}

TEST(TcpSocket, ReadGivesZeroBytesOnSilenceAndFailsOnceThePeerClosed) {
  TcpListener listener;
  Kel_P_Tcp sock;
  ASSERT_EQ(Kel_P_Tcp_Client_Create(&sock, "127.0.0.1", listener.port(), 5000), KEL_OK);
  Fd peer = listener.accept();
  ASSERT_GE(peer.get(), 0);
  uint32_t connected = 0;
  // A freshly connected socket reports 1.
  EXPECT_EQ(Kel_P_Tcp_IsConnected(&sock, &connected), KEL_OK);
  EXPECT_EQ(connected, 1u);

  uint32_t result = 0;
  // A silent connection gives KEL_OK with zero bytes after 20 ms, not a time-out code.
  EXPECT_EQ(readText(&sock, 20, &result), "");
  EXPECT_EQ(result, KEL_OK);

  ASSERT_EQ(Kel_P_Tcp_Write(&sock, bytes("ping"), 4), KEL_OK);
  EXPECT_EQ(receiveSome(peer.get()), "ping");
  ASSERT_TRUE(sendAll(peer.get(), "pong"));
  EXPECT_EQ(readText(&sock, 5000, &result), "pong");
  EXPECT_EQ(result, KEL_OK);

  // Closing the peer makes the next read see end of stream. That read reports KEL_E_CONNECTION and
  // no bytes.
  peer.reset();
  EXPECT_EQ(readText(&sock, 5000, &result), "");
  EXPECT_EQ(result, KEL_E_CONNECTION);
  EXPECT_EQ(Kel_P_Tcp_Close(&sock), KEL_OK);
  // Close sets the descriptor back to -1.
  EXPECT_EQ(sock.Descriptor, -1);
}

TEST(TcpSocket, WritingToAVanishedPeerFailsWithoutEndingTheProcess) {
  TcpListener listener;
  Kel_P_Tcp sock;
  ASSERT_EQ(Kel_P_Tcp_Client_Create(&sock, "127.0.0.1", listener.port(), 5000), KEL_OK);
  // The accepted side is closed at once, and the listener is closed too, so the socket's only peer
  // is gone.
  listener.accept().reset();
  listener.close();
  // The first send after the peer's close may still be taken by the system; the reset that answers it
  // makes the following sends fail. Without MSG_NOSIGNAL they would raise SIGPIPE and end this test.
  uint32_t result = KEL_OK;
  // Up to 200 writes, stopping at the first failure. This leaves time for the reset to come back.
  for (int i = 0; i < 200 && result == KEL_OK; ++i) {
    result = Kel_P_Tcp_Write(&sock, bytes("data"), 4);
    if (result == KEL_OK) {
      uint32_t ignored = 0;
      // The short 5 ms read lets the reset arrive between writes; its result does not matter.
      readText(&sock, 5, &ignored);
    }
  }
  EXPECT_EQ(result, KEL_E_CONNECTION);
  Kel_P_Tcp_Close(&sock);
}

TEST(TcpSocket, ReOpenConnectsAgainToTheStoredAddress) {
  TcpListener listener;
  Kel_P_Tcp sock;
  ASSERT_EQ(Kel_P_Tcp_Client_Create(&sock, "127.0.0.1", listener.port(), 5000), KEL_OK);
  Fd first = listener.accept();
  ASSERT_GE(first.get(), 0);
  // Reopen connects again to the stored host and port and drops the first connection.
  ASSERT_EQ(Kel_P_Tcp_Client_ReOpen(&sock, 0), KEL_OK);
  Fd second = listener.accept();
  ASSERT_GE(second.get(), 0);
  // receiveSome gives an empty string when the first connection has reached end of stream.
  EXPECT_EQ(receiveSome(first.get()), "") << "the old connection must be closed";
  ASSERT_EQ(Kel_P_Tcp_Write(&sock, bytes("again"), 5), KEL_OK);
  EXPECT_EQ(receiveSome(second.get()), "again");
  Kel_P_Tcp_Close(&sock);
}

TEST(TcpSocket, ServerAcceptsAClientAndNamesTheConnection) {
  // Server_Create refuses port 0, so a port the system just handed out is used instead.
  const uint16_t port = freeTcpPort();
  ASSERT_NE(port, 0);
  Kel_P_Tcp server;
  ASSERT_EQ(Kel_P_Tcp_Server_Create(port, &server), KEL_OK);
  // A server names itself by the wildcard address and its port.
  EXPECT_EQ(server.Connection, "0.0.0.0:" + std::to_string(port));
  Kel_P_Tcp connection;
  // With no client pending, a 10 ms accept times out and leaves the output with descriptor -1.
  EXPECT_EQ(Kel_P_Tcp_Server_Accept(&server, 10, &connection), KEL_E_TIMEOUT);
  EXPECT_EQ(connection.Descriptor, -1);

  Kel_P_Tcp client;
  ASSERT_EQ(Kel_P_Tcp_Client_Create(&client, "127.0.0.1", port, 5000), KEL_OK);
  ASSERT_EQ(Kel_P_Tcp_Server_Accept(&server, 5000, &connection), KEL_OK);
  const std::string clientPort = std::to_string(localPortOf(client.Descriptor));
  EXPECT_EQ(connection.Connection, "127.0.0.1:" + clientPort + "->" + std::to_string(port));

  ASSERT_EQ(Kel_P_Tcp_Write(&connection, bytes("hello"), 5), KEL_OK);
  uint32_t result = 0;
  EXPECT_EQ(readText(&client, 5000, &result), "hello");
  // An accepted connection has no host to reconnect to: reopen leaves it alone.
  EXPECT_EQ(Kel_P_Tcp_Client_ReOpen(&connection, 0), KEL_OK);
  // The accepted connection's descriptor is still open after the reopen call.
  EXPECT_GE(connection.Descriptor, 0);
  EXPECT_EQ(Kel_P_Tcp_Close(&client), KEL_OK);
  EXPECT_EQ(Kel_P_Tcp_Close(&connection), KEL_OK);
  EXPECT_EQ(Kel_P_Tcp_Close(&server), KEL_OK);
}

TEST(TcpSocket, ArgumentsAreCheckedBeforeAnythingHappens) {
  const std::string longHost(50, '1');  // one character more than the text holds
  Kel_P_Tcp sock;
  // The context starts with descriptor -1. Writing "keep" into Host lets each rejected call show
  // that it changed no text.
  ASSERT_EQ(Kel_P_Tcp_Create_Context(&sock), KEL_OK);
  strcpy(sock.Host, "keep");
  // The cases are a null host, port 0, a host one character too long, a host with a space, an
  // empty host and an unclosed bracket.
  struct Case {
    const char* host;
    uint16_t port;
  } cases[] = {{nullptr, 80}, {"127.0.0.1", 0}, {longHost.c_str(), 80}, {"meter one", 80}, {"", 80}, {"[::1", 80}};
  for (const Case& c : cases) {
    // Each case must be refused before any state changes; the failure message names the host, or
    // "null".
    EXPECT_EQ(Kel_P_Tcp_Client_Create(&sock, c.host, c.port, 10), KEL_E_INVALID_ARG) << (c.host ? c.host : "null");
    EXPECT_STREQ(sock.Host, "keep");
    EXPECT_EQ(sock.Descriptor, -1);
  }
  EXPECT_EQ(Kel_P_Tcp_Client_Create(nullptr, "127.0.0.1", 80, 10), KEL_E_INVALID_ARG);
  // Port 0 is refused for servers, and so is a null context.
  EXPECT_EQ(Kel_P_Tcp_Server_Create(0, &sock), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_P_Tcp_Server_Create(80, nullptr), KEL_E_INVALID_ARG);

  // A closed socket: reads and writes are refused as not ready, close and is-connected succeed.
  uint8_t buffer[4];
  // Both start at 7 so the test can see that the calls write 0 themselves, even when they refuse.
  uint32_t received = 7;
  uint32_t connected = 7;
  EXPECT_EQ(Kel_P_Tcp_Read(&sock, 0, buffer, sizeof(buffer), &received), KEL_E_NOT_READY);
  EXPECT_EQ(received, 0u);
  // A zero-length buffer gives KEL_E_INVALID_ARG on a closed socket, so sizes are checked before
  // readiness.
  EXPECT_EQ(Kel_P_Tcp_Read(&sock, 0, buffer, 0, &received), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_P_Tcp_Write(&sock, buffer, sizeof(buffer)), KEL_E_NOT_READY);
  EXPECT_EQ(Kel_P_Tcp_Write(&sock, buffer, 0), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_P_Tcp_IsConnected(&sock, &connected), KEL_OK);
  EXPECT_EQ(connected, 0u);
  EXPECT_EQ(Kel_P_Tcp_Close(&sock), KEL_OK);
  Kel_P_Tcp server;
  // A server context that was never created has nothing to accept on, so accept reports not ready.
  Kel_P_Tcp_Create_Context(&server);
  EXPECT_EQ(Kel_P_Tcp_Server_Accept(&server, 0, &sock), KEL_E_NOT_READY);
}

// The operating system's reason for a failed connection, as a host reads it after the failure.
Kel_P_SystemError lastError() {
  // The EXPECT marks the test failed if the getter fails, but the struct is still returned to the
  // caller.
  Kel_P_SystemError error;
  EXPECT_EQ(Kel_P_System_GetLastError(&error), KEL_OK);
  return error;
}

TEST(TcpSocket, FailuresKeepTheirReasonForTheHost) {
  ClosedTcpPort closed;
  ASSERT_NE(closed.port(), 0);
  Kel_P_Tcp sock;
  // Clearing first means that any error read afterwards can only come from this connect.
  Kel_P_System_ClearLastError();
  ASSERT_EQ(Kel_P_Tcp_Client_Create(&sock, "127.0.0.1", closed.port(), 2000), KEL_E_CONNECTION);
  Kel_P_SystemError refused = lastError();
  // A refused connect is recorded as an errno failure, with the call's name and the system's text
  // for that number.
  EXPECT_EQ(refused.Kind, KEL_P_SYSTEM_ERROR_ERRNO);
  EXPECT_EQ(refused.Number, ECONNREFUSED);
  EXPECT_STREQ(refused.Call, "connect");
  EXPECT_STREQ(refused.Text, strerror(ECONNREFUSED));

  // A name that does not resolve (.invalid never does) fails as a connection, with the resolver's reason.
  Kel_P_System_ClearLastError();
  // Port 5000 with a 100 ms time-out; the name fails before any connect is attempted.
  EXPECT_EQ(Kel_P_Tcp_Client_Create(&sock, "meter.invalid", 5000, 100), KEL_E_CONNECTION);
  EXPECT_EQ(sock.Descriptor, -1);
  // The connection text is filled in even though resolving failed.
  EXPECT_STREQ(sock.Connection, "meter.invalid:5000");
  Kel_P_SystemError unresolved = lastError();
  EXPECT_STREQ(unresolved.Call, "getaddrinfo");
  // Only a non-empty kind is required here, because the resolver's failure need not be an errno
  // value.
  EXPECT_NE(unresolved.Kind, KEL_P_SYSTEM_ERROR_NONE);
  EXPECT_STRNE(unresolved.Text, "");

  // Another thread's failure is not this thread's.
  Kel_P_System_ClearLastError();
  // This thread's failure is recorded while the error on the main thread stays clear, which shows
  // that the last error is kept per thread.
  std::thread other([] {
    Kel_P_Tcp s;
    Kel_P_Tcp_Client_Create(&s, "meter.invalid", 5000, 100);
  });
  other.join();
  EXPECT_EQ(lastError().Kind, KEL_P_SYSTEM_ERROR_NONE);
  // A null output pointer is refused.
  EXPECT_EQ(Kel_P_System_GetLastError(nullptr), KEL_E_INVALID_ARG);
}

// A POSIX listener on the IPv6 loopback; port 0 when the system has no IPv6.
class Tcp6Listener {
 public:
  // Binds port 0 on ::1, listens with a backlog of 4, then reads back the chosen port. size serves
  // as both input and output for getsockname. Any failure leaves port_ at 0, which the test treats
  // as no IPv6.
  Tcp6Listener() : fd_(socket(AF_INET6, SOCK_STREAM, 0)) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    socklen_t size = sizeof(address);
    if (fd_.get() < 0 || bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(fd_.get(), 4) != 0 || getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    port_ = ntohs(address.sin6_port);
  }
  uint16_t port() const { return port_; }
  int fd() const { return fd_.get(); }

 private:
  // Owns the listening socket and closes it when the listener is destroyed.
  Fd fd_;
  // 0 until the constructor succeeds.
  uint16_t port_ = 0;
};

TEST(TcpSocket, ConnectsByHostNameAndOverIPv6) {
  TcpListener listener(0);
  ASSERT_NE(listener.port(), 0);
  Kel_P_Tcp byName;
  ASSERT_EQ(Kel_P_Tcp_Client_Create(&byName, "localhost", listener.port(), 2000), KEL_OK);
  // A host name is kept as given, both in Host and in the connection text.
  EXPECT_STREQ(byName.Host, "localhost");
  EXPECT_EQ(byName.Connection, "localhost:" + std::to_string(listener.port()));
  Kel_P_Tcp_Close(&byName);

  Tcp6Listener listener6;
  if (listener6.port() == 0) GTEST_SKIP() << "no IPv6 loopback on this system";
  // A bare and a bracketed IPv6 address are both accepted; the connection text is always
  // bracketed, "[::1]:port".
  for (const char* host : {"::1", "[::1]"}) {
    Kel_P_Tcp sock;
    ASSERT_EQ(Kel_P_Tcp_Client_Create(&sock, host, listener6.port(), 2000), KEL_OK) << host;
    EXPECT_EQ(sock.Connection, "[::1]:" + std::to_string(listener6.port())) << host;
    // A blocking accept is fine here, because a successful create means the connection is already
    // pending.
    Fd accepted(accept(listener6.fd(), nullptr, nullptr));
    ASSERT_GE(accepted.get(), 0);
    ASSERT_EQ(Kel_P_Tcp_Write(&sock, bytes("six"), 3), KEL_OK);
    // Four zeroed bytes: three for "six" and one left as the terminator for STREQ.
    char got[4] = {};
    // Polling first turns a missing send into a failure instead of a blocked recv.
    ASSERT_TRUE(readable(accepted.get(), 2000));
    EXPECT_EQ(recv(accepted.get(), got, 3, 0), 3);
    EXPECT_STREQ(got, "six");
    Kel_P_Tcp_Close(&sock);
  }
}

TEST(UdpSocket, ClientOfAnIPv6PeerKeepsItsNumericAddress) {
  Fd peer(socket(AF_INET6, SOCK_DGRAM, 0));
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  socklen_t size = sizeof(address);
  if (peer.get() < 0 || bind(peer.get(), reinterpret_cast<sockaddr*>(&address), size) != 0) {
    GTEST_SKIP() << "no IPv6 loopback on this system";
  }
  // Reads back the port that binding to port 0 chose.
  ASSERT_EQ(getsockname(peer.get(), reinterpret_cast<sockaddr*>(&address), &size), 0);
  const uint16_t port = ntohs(address.sin6_port);

  Kel_P_Udp sock;
  Kel_P_Udp_Create_Context(&sock);
  ASSERT_EQ(Kel_P_Udp_Client_Create(&sock, "[::1]", port), KEL_OK);
  // Host keeps the brackets as given. PeerHost holds the bare numeric address, and the connection
  // text names the local wildcard side "[::]:".
  EXPECT_STREQ(sock.Host, "[::1]");
  EXPECT_STREQ(sock.PeerHost, "::1");
  EXPECT_EQ(std::string(sock.Connection).rfind("[::]:", 0), 0u) << sock.Connection;
  Kel_SerialChannel channel;
  // Wraps the UDP socket in a serial channel, so reads and writes go through the channel
  // interface.
  ASSERT_EQ(Kel_UdpChannel_CreateContext(&sock, &channel), KEL_OK);
  uint32_t written = 0;
  ASSERT_EQ(Kel_SerialChannel_Write(&channel, bytes("ping"), 4, 100, &written), KEL_OK);
  char got[8] = {};
  sockaddr_in6 from{};
  socklen_t fromSize = sizeof(from);
  ASSERT_TRUE(readable(peer.get(), 2000));
  // from records the client's address, so the reply goes back to its local port.
  ASSERT_EQ(recvfrom(peer.get(), got, sizeof(got), 0, reinterpret_cast<sockaddr*>(&from), &fromSize), 4);
  EXPECT_STREQ(got, "ping");
  ASSERT_EQ(sendto(peer.get(), "pong", 4, 0, reinterpret_cast<sockaddr*>(&from), fromSize), 4);
  uint8_t answer[8] = {};
  uint32_t received = 0;
  ASSERT_EQ(Kel_SerialChannel_Read(&channel, answer, sizeof(answer), 2000, &received), KEL_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(answer), received), "pong");
  // The channel is deleted before the socket it was created over is closed.
  Kel_SerialChannel_Delete(&channel);
  Kel_P_Udp_Close(&sock);

  // The context is reset before reuse. A name that does not resolve fails as a connection failure,
  // with getaddrinfo as the call.
  Kel_P_Udp_Create_Context(&sock);
  Kel_P_System_ClearLastError();
  EXPECT_EQ(Kel_P_Udp_Client_Create(&sock, "meter.invalid", 4059), KEL_E_CONNECTION);
  EXPECT_STREQ(lastError().Call, "getaddrinfo");
}

TEST(UdpSocket, ClientExchangesDatagramsAndReportsTheSender) {
  UdpEndpoint peer;
  Kel_P_Udp sock;
  ASSERT_EQ(Kel_P_Udp_Create_Context(&sock), KEL_OK);
  ASSERT_EQ(Kel_P_Udp_Client_Create(&sock, "127.0.0.1", peer.port()), KEL_OK);
  // The system picked the local port at create; getsockname reads it back.
  const uint16_t localPort = localPortOf(sock.Descriptor);
  EXPECT_EQ(sock.Connection, "0.0.0.0:" + std::to_string(localPort));
  EXPECT_STREQ(sock.PeerHost, "127.0.0.1");
  EXPECT_EQ(sock.PeerPort, peer.port());

  ASSERT_EQ(Kel_P_Udp_Write(&sock, bytes("request"), 7), KEL_OK);
  uint16_t from = 0;
  EXPECT_EQ(peer.receive(&from), "request");
  // The peer sees the datagram come from that same local port.
  EXPECT_EQ(from, localPort);

  // Starts at 9 so that a select which writes 0 can be told from one that writes nothing.
  uint32_t ready = 9;
  EXPECT_EQ(Kel_P_Udp_Select(&sock, 0, &ready), KEL_OK);
  EXPECT_EQ(ready, 0u);
  ASSERT_TRUE(peer.sendTo(localPort, "answer"));
  // The 5000 ms select returns with 1 as soon as the answer is queued.
  EXPECT_EQ(Kel_P_Udp_Select(&sock, 5000, &ready), KEL_OK);
  EXPECT_EQ(ready, 1u);
  char fromHost[16];
  uint16_t fromPort = 0;
  uint8_t buffer[64];
  uint32_t received = 0;
  // Along with the data, the read reports the sender's numeric host and port.
  ASSERT_EQ(Kel_P_Udp_Read(&sock, 5000, fromHost, sizeof(fromHost), &fromPort, buffer, sizeof(buffer), &received),
            KEL_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), received), "answer");
  EXPECT_STREQ(fromHost, "127.0.0.1");
  EXPECT_EQ(fromPort, peer.port());

  // Silence: success with nothing, and the sender fields cleared.
  ASSERT_EQ(Kel_P_Udp_Read(&sock, 10, fromHost, sizeof(fromHost), &fromPort, buffer, sizeof(buffer), &received),
            KEL_OK);
  EXPECT_EQ(received, 0u);
  EXPECT_STREQ(fromHost, "");
  EXPECT_EQ(fromPort, 0);

  // A sender text longer than the caller's space is cut, never written past it.
  ASSERT_TRUE(peer.sendTo(localPort, "x"));
  char tiny[5];
  memset(tiny, '#', sizeof(tiny));
  ASSERT_EQ(Kel_P_Udp_Read(&sock, 5000, tiny, 4, &fromPort, buffer, sizeof(buffer), &received), KEL_OK);
  EXPECT_STREQ(tiny, "127");
  EXPECT_EQ(tiny[4], '#');

  // After close, reads and writes fail as connection errors. A second close still succeeds.
  EXPECT_EQ(Kel_P_Udp_Close(&sock), KEL_OK);
  EXPECT_EQ(Kel_P_Udp_Read(&sock, 0, fromHost, sizeof(fromHost), &fromPort, buffer, sizeof(buffer), &received),
            KEL_E_CONNECTION);
  EXPECT_EQ(Kel_P_Udp_Write(&sock, bytes("x"), 1), KEL_E_CONNECTION);
  EXPECT_EQ(Kel_P_Udp_Close(&sock), KEL_OK);
}

TEST(UdpSocket, ServerReceivesOnItsPort) {
  uint16_t port = 0;
  {
    UdpEndpoint probe;  // finds a free UDP port and lets it go again for the server
    port = probe.port();
  }
  Kel_P_Udp server;
  Kel_P_Udp_Create_Context(&server);
  // Another process may have taken the port in between; then the test has nothing to say.
  if (Kel_P_Udp_Server_Create(port, &server) != KEL_OK) GTEST_SKIP() << "port taken again";
  EXPECT_EQ(server.Connection, "0.0.0.0:" + std::to_string(port));
  UdpEndpoint client;
  ASSERT_TRUE(client.sendTo(port, "to server"));
  char fromHost[16];
  uint16_t fromPort = 0;
  uint8_t buffer[64];
  uint32_t received = 0;
  ASSERT_EQ(Kel_P_Udp_Read(&server, 5000, fromHost, sizeof(fromHost), &fromPort, buffer, sizeof(buffer), &received),
            KEL_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), received), "to server");
  // The sender port is the client endpoint's own bound port.
  EXPECT_EQ(fromPort, client.port());
  // Replies by using exactly the host and port that the read reported.
  ASSERT_EQ(Kel_P_Udp_WriteTo(&server, fromHost, fromPort, bytes("back"), 4), KEL_OK);
  EXPECT_EQ(client.receive(), "back");
  EXPECT_EQ(Kel_P_Udp_Close(&server), KEL_OK);
}

TEST(UdpSocket, KindsWithoutASocketOnlyStoreTextsAndPorts) {
  Kel_P_Udp sock;
  // Kind 2 is refused; kind 1 is accepted and stored.
  EXPECT_EQ(Kel_P_Udp_Create_ContextEx(&sock, 2), KEL_E_INVALID_ARG);
  ASSERT_EQ(Kel_P_Udp_Create_ContextEx(&sock, 1), KEL_OK);
  EXPECT_EQ(sock.Kind, 1u);
  // CreateEx is refused both for kind 1 and for a default context.
  EXPECT_EQ(Kel_P_Udp_Client_CreateEx(&sock, 7000, "10.0.0.9", 4059), KEL_E_NOT_IMPLEMENTED);
  Kel_P_Udp_Create_Context(&sock);
  EXPECT_EQ(Kel_P_Udp_Client_CreateEx(&sock, 7000, "10.0.0.9", 4059), KEL_E_NOT_IMPLEMENTED);

  // In this kind, create only records texts and ports and opens no descriptor. Host and port fill
  // both the local and the peer fields.
  sock.Kind = KEL_P_UDP_KIND_NO_SOCKET;
  ASSERT_EQ(Kel_P_Udp_Client_Create(&sock, "10.0.0.8", 4000), KEL_OK);
  EXPECT_EQ(sock.Descriptor, -1);
  EXPECT_STREQ(sock.Host, "10.0.0.8");
  EXPECT_STREQ(sock.PeerHost, "10.0.0.8");
  EXPECT_EQ(sock.Port, 4000);
  EXPECT_EQ(sock.PeerPort, 4000);
  EXPECT_EQ(sock.Kind, KEL_P_UDP_KIND_NO_SOCKET);
  ASSERT_EQ(Kel_P_Udp_Client_CreateEx(&sock, 7000, "10.0.0.9", 4059), KEL_OK);
  EXPECT_STREQ(sock.PeerHost, "10.0.0.9");
  EXPECT_EQ(sock.PeerPort, 4059);
  EXPECT_EQ(sock.Port, 7000);
  // Server creation in this kind only sets the local port.
  ASSERT_EQ(Kel_P_Udp_Server_Create(5000, &sock), KEL_OK);
  EXPECT_EQ(sock.Descriptor, -1);
  EXPECT_EQ(sock.Port, 5000);
  EXPECT_STREQ(sock.PeerHost, "10.0.0.9") << "creating the server side keeps the stored peer";
}

TEST(UdpSocket, ArgumentsAreCheckedBeforeAnythingHappens) {
  const std::string longHost(50, '1');
  Kel_P_Udp sock;
  Kel_P_Udp_Create_Context(&sock);
  // A host one character too long, port 0 and a null host are each refused, and none of them opens
  // a descriptor.
  EXPECT_EQ(Kel_P_Udp_Client_Create(&sock, longHost.c_str(), 80), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_P_Udp_Client_Create(&sock, "127.0.0.1", 0), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_P_Udp_Client_Create(&sock, nullptr, 80), KEL_E_INVALID_ARG);
  EXPECT_EQ(sock.Descriptor, -1);
  EXPECT_EQ(Kel_P_Udp_Server_Create(0, &sock), KEL_E_INVALID_ARG);
  // WriteTo applies the same host length check and refuses an empty payload.
  EXPECT_EQ(Kel_P_Udp_WriteTo(&sock, longHost.c_str(), 80, bytes("x"), 1), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_P_Udp_WriteTo(&sock, "127.0.0.1", 80, bytes("x"), 0), KEL_E_INVALID_ARG);
  char host[16];
  uint16_t port = 0;
  uint8_t buffer[4];
  uint32_t received = 0;
  // A zero-length host space and a zero-length data buffer are each refused.
  EXPECT_EQ(Kel_P_Udp_Read(&sock, 0, host, 0, &port, buffer, sizeof(buffer), &received), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_P_Udp_Read(&sock, 0, host, sizeof(host), &port, buffer, 0, &received), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_P_Udp_Create_Context(nullptr), KEL_E_INVALID_ARG);
}

}  // namespace
