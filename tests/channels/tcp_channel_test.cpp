// The TCP byte channel on loopback: requests and answers through the channel operations, silence, a peer
// that hangs up, and reconnecting through the reopen slot.
#include <gtest/gtest.h>

#include <string>

#include "foundation/clock.h"
#include "kelmora/channels.h"
#include "kelmora/platform_sockets.h"
#include "platform/socket_test_peer.h"

namespace {

using namespace kel::testing;

// Views the string's characters as the byte type the channel calls take.
const uint8_t* bytes(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

class TcpChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(listener_.port(), 0);
    ASSERT_EQ(Kel_P_Tcp_Client_Create(&socket_, "127.0.0.1", listener_.port(), 5000), KEL_OK);
    // meter_ is the listener's end of the connection and stands in for the meter.
    meter_ = listener_.accept();
    ASSERT_GE(meter_.get(), 0);
    ASSERT_EQ(Kel_TcpChannel_CreateContext(&socket_, &channel_), KEL_OK);
  }
  void TearDown() override {
    EXPECT_EQ(Kel_SerialChannel_Delete(&channel_), KEL_OK);
    EXPECT_EQ(Kel_P_Tcp_Close(&socket_), KEL_OK);
  }
  std::string read(uint32_t timeoutMs, uint32_t* result) {
    uint8_t buffer[64];
    // Preset to a nonzero value, so the empty strings below show that Read set the count to zero.
    uint32_t received = 77;
    *result = Kel_SerialChannel_Read(&channel_, buffer, sizeof(buffer), timeoutMs, &received);
    return std::string(reinterpret_cast<char*>(buffer), received);
  }
  uint32_t write(const std::string& text) {
    uint32_t written = 0;
    const uint32_t result =
        Kel_SerialChannel_Write(&channel_, bytes(text), static_cast<uint32_t>(text.size()), 1000, &written);
    // The written count is checked only on success.
    if (result == KEL_OK) {
      EXPECT_EQ(written, text.size());
    }
    return result;
  }

  TcpListener listener_;
  Kel_P_Tcp socket_;
  Fd meter_;
  Kel_SerialChannel channel_;
};

TEST_F(TcpChannel, CarriesRequestsAndAnswersUnderALockNamedAfterTheConnection) {
  // The lock name is the connection text, host and port joined by a colon.
  const std::string name = "127.0.0.1:" + std::to_string(listener_.port());
  EXPECT_EQ(channel_.Type, KEL_CHANNEL_TYPE_TCP);
  EXPECT_EQ(channel_.Owner, &socket_);
  EXPECT_EQ(channel_.LockName, name);
  EXPECT_EQ(channel_.Lock.Name, name);
  // Another user of the same connection may already hold the name, so the channel either created
  // the lock or opened it.
  EXPECT_TRUE(channel_.LockCreated == 1u || channel_.LockOpened == 1u);
  uint32_t connected = 0;
  EXPECT_EQ(Kel_SerialChannel_GetIsConnected(&channel_, &connected), KEL_OK);
  EXPECT_EQ(connected, 1u);

  ASSERT_EQ(write("request"), KEL_OK);
  EXPECT_EQ(receiveSome(meter_.get()), "request");
  ASSERT_TRUE(sendAll(meter_.get(), "answer"));
  uint32_t result = 0;
  EXPECT_EQ(read(5000, &result), "answer");
  EXPECT_EQ(result, KEL_OK);
  // Silence is a success with nothing: the protocol layers judge it.
  EXPECT_EQ(read(20, &result), "");
  EXPECT_EQ(result, KEL_OK);
}

TEST_F(TcpChannel, PeerHangUpFailsTheReadAndReopenReconnects) {
  // Closing the peer's end makes the next read fail with a connection error and no bytes.
  meter_.reset();
  uint32_t result = 0;
  EXPECT_EQ(read(5000, &result), "");
  EXPECT_EQ(result, KEL_E_CONNECTION);

  // Under the virtual clock the reopen's delay is counted rather than slept.
  kel::foundation::ScopedVirtualClock clock;
  ASSERT_EQ(Kel_SerialChannel_ReOpen(&channel_, 2000), KEL_OK);
  EXPECT_EQ(clock.clock().sleptMs(), 2000) << "half the delay before the connect, half after";
  // ReOpen connected a new socket, which the listener must accept before data can flow.
  meter_ = listener_.accept();
  ASSERT_GE(meter_.get(), 0);
  ASSERT_EQ(write("again"), KEL_OK);
  EXPECT_EQ(receiveSome(meter_.get()), "again");
  ASSERT_TRUE(sendAll(meter_.get(), "back"));
  EXPECT_EQ(read(5000, &result), "back");
  EXPECT_EQ(result, KEL_OK);
}

TEST_F(TcpChannel, ReopenFailsWhenNobodyListensAnyMore) {
  // With no listener left, reopening fails, the descriptor is reset to -1, the channel reports
  // itself disconnected, and writes are refused as not ready.
  listener_.close();
  meter_.reset();
  EXPECT_EQ(Kel_SerialChannel_ReOpen(&channel_, 0), KEL_E_CONNECTION);
  EXPECT_EQ(socket_.Descriptor, -1);
  uint32_t connected = 1;
  EXPECT_EQ(Kel_SerialChannel_GetIsConnected(&channel_, &connected), KEL_OK);
  EXPECT_EQ(connected, 0u);
  EXPECT_EQ(write("lost"), KEL_E_NOT_READY);
}

TEST(TcpChannelSetUp, LockIsNamedAfterHostAndPortEvenBeforeAConnection) {
  // Connecting to 10.0.0.5 is not expected to succeed here; the texts are formed all the same.
  Kel_P_Tcp sock;
  // The result is ignored and the time-out is 1 ms; only the texts the call forms are checked.
  Kel_P_Tcp_Client_Create(&sock, "10.0.0.5", 5000, 1);
  EXPECT_STREQ(sock.Connection, "10.0.0.5:5000");
  Kel_SerialChannel channel;
  ASSERT_EQ(Kel_TcpChannel_CreateContext(&sock, &channel), KEL_OK);
  EXPECT_STREQ(channel.LockName, "10.0.0.5:5000");
  EXPECT_STREQ(channel.Lock.Name, "10.0.0.5:5000");
  EXPECT_EQ(Kel_SerialChannel_Delete(&channel), KEL_OK);
  Kel_P_Tcp_Close(&sock);

  Kel_P_Tcp empty;
  // A fresh context has no connection text, so the channel has no name for its lock and is
  // refused.
  Kel_P_Tcp_Create_Context(&empty);
  EXPECT_EQ(Kel_TcpChannel_CreateContext(&empty, &channel), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_TcpChannel_CreateContext(nullptr, &channel), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_TcpChannel_CreateContext(&sock, nullptr), KEL_E_INVALID_ARG);
}

}  // namespace
