// The UDP byte channel on loopback: a request/answer round trip, and answers from anyone but the meter
// dropped unseen.
#include <gtest/gtest.h>

#include <string>

#include "kelmora/channels.h"
#include "kelmora/platform_sockets.h"
#include "platform/socket_test_peer.h"

namespace {

using namespace kel::testing;

class UdpChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(meter_.port(), 0);
    // The context is initialised before the client is created on it.
    Kel_P_Udp_Create_Context(&socket_);
    ASSERT_EQ(Kel_P_Udp_Client_Create(&socket_, "127.0.0.1", meter_.port()), KEL_OK);
    ASSERT_EQ(Kel_UdpChannel_CreateContext(&socket_, &channel_), KEL_OK);
    // The socket's local port is what the meter sees as the sender and where answers go.
    localPort_ = localPortOf(socket_.Descriptor);
  }
  void TearDown() override {
    EXPECT_EQ(Kel_SerialChannel_Delete(&channel_), KEL_OK);
    EXPECT_EQ(Kel_P_Udp_Close(&socket_), KEL_OK);
  }
  std::string read(uint32_t timeoutMs, uint32_t* result) {
    uint8_t buffer[64];
    // Preset to a nonzero value, so the empty results below show that Read set the count to zero.
    uint32_t received = 77;
    *result = Kel_SerialChannel_Read(&channel_, buffer, sizeof(buffer), timeoutMs, &received);
    return std::string(reinterpret_cast<char*>(buffer), received);
  }

  UdpEndpoint meter_;
  Kel_P_Udp socket_;
  Kel_SerialChannel channel_;
  uint16_t localPort_ = 0;
};

TEST_F(UdpChannel, RequestAndAnswerRoundTrip) {
  EXPECT_EQ(channel_.Type, KEL_CHANNEL_TYPE_UDP);
  EXPECT_STREQ(channel_.LockName, socket_.Connection);
  // A UDP channel fills no reopen slot.
  EXPECT_EQ(channel_.ReOpen, nullptr);
  uint32_t connected = 0;
  EXPECT_EQ(Kel_SerialChannel_GetIsConnected(&channel_, &connected), KEL_OK);
  EXPECT_EQ(connected, 1u);

  const std::string request = "\x7E\xA0\x07\x03\x21\x93\x0F\x01\x7E";
  uint32_t written = 0;
  ASSERT_EQ(Kel_SerialChannel_Write(&channel_, reinterpret_cast<const uint8_t*>(request.data()),
                                    static_cast<uint32_t>(request.size()), 1000, &written),
            KEL_OK);
  EXPECT_EQ(written, request.size());
  uint16_t from = 0;
  EXPECT_EQ(meter_.receive(&from), request);
  // The datagram must come from the channel's own socket.
  EXPECT_EQ(from, localPort_);
  ASSERT_TRUE(meter_.sendTo(from, "answer"));
  uint32_t result = 0;
  EXPECT_EQ(read(5000, &result), "answer");
  EXPECT_EQ(result, KEL_OK);
  EXPECT_EQ(read(10, &result), "");
  EXPECT_EQ(result, KEL_OK);
  // Reopening a UDP channel has nothing to do.
  EXPECT_EQ(Kel_SerialChannel_ReOpen(&channel_, 0), KEL_OK);
}

TEST_F(UdpChannel, DatagramsFromOtherSendersAreDropped) {
  UdpEndpoint intruder;
  // The intruder sends from its own port; the read reports success with nothing, as with silence.
  ASSERT_TRUE(intruder.sendTo(localPort_, "forged answer"));
  uint32_t result = 0;
  EXPECT_EQ(read(50, &result), "") << "a datagram from another port must not reach the protocol";
  EXPECT_EQ(result, KEL_OK);

  // Interleaved: the forged datagram comes first and is skipped, the meter's follows within the time-out.
  ASSERT_TRUE(intruder.sendTo(localPort_, "forged"));
  // The meter's datagram follows the forged one and is the only one delivered.
  ASSERT_TRUE(meter_.sendTo(localPort_, "genuine"));
  EXPECT_EQ(read(5000, &result), "genuine");
  EXPECT_EQ(result, KEL_OK);
}

TEST(UdpChannelSetUp, NeedsASocketWithAConnectionText) {
  Kel_P_Udp sock;
  Kel_P_Udp_Create_Context(&sock);
  Kel_SerialChannel channel;
  // A socket without a connection text cannot back a channel, as with TCP.
  EXPECT_EQ(Kel_UdpChannel_CreateContext(&sock, &channel), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_UdpChannel_CreateContext(nullptr, &channel), KEL_E_INVALID_ARG);
  uint8_t buffer[4];
  uint32_t received = 5;
  // Reading from a socket that was never created is refused as not ready and sets the count to
  // zero, replacing the preset 5.
  EXPECT_EQ(Kel_UdpChannel_Read(&sock, buffer, sizeof(buffer), 0, &received), KEL_E_NOT_READY);
  EXPECT_EQ(received, 0u);
}

}  // namespace
