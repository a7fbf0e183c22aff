// The typed client over real lines to the kelmora-sim program: HDLC on a pseudo-terminal and the wrapper
// over TCP and UDP. Each carries the same conversation: association, a read, a profile by entry in
// blocks, a write read back, a method, and release. Real time with short time-outs.
#include <gtest/gtest.h>

#include <string>

#include "kelmora/dlms_classes.h"
#include "kelmora/platform.h"
#include "kelmora/platform_sockets.h"
#include "sim_fixture.h"
#include "sim_process.h"

namespace kel::dlms::client::testing {
namespace {

// Takes the setup by value, so each test's transport and security choices stay its own while the
// channel and a 1.5 s answer time-out are added here.
void conversation(Kel_SerialChannel* channel, ClientSetup setup) {
  setup.port.Channel = channel;
  setup.client.ResponseTimeoutMs = 1500;
  Kel_Dlms_Client client{};
  ASSERT_EQ(Kel_Dlms_Client_CreateContext(&client, &setup.client, &setup.port, &setup.hdlc, &setup.aarq), KEL_OK);
  // 0xEE and 9 are sentinels: a check of 0 below proves the call really wrote the field.
  uint8_t result = 0xEE;
  uint32_t truncated = 9;

  const Kel_Dlms_CosemObject name = object(1, {0, 0, 42, 0, 0, 255}, 2);
  ASSERT_EQ(Kel_Dlms_Client_ReadValue(&client, &name, &result), KEL_OK);
  ASSERT_EQ(result, 0);
  Kel_Dlms_ValueParams v{};
  ASSERT_EQ(Kel_Dlms_Client_GetDataClass_ValueParams(&client, &v), KEL_OK);
  EXPECT_EQ(std::string(static_cast<const char*>(v.Data), v.Length), "KELSIM0012345678");

  // With 0 as the last entry, the read runs from entry 5661 to the last, the 5760th, which gives
  // 5760 - 5661 + 1 = 100 rows.
  Kel_Dlms_ReadProfileEntryParams rows{object(7, {1, 0, 99, 1, 0, 255}, 2), 5661, 0};  // the newest 100
  ASSERT_EQ(Kel_Dlms_Client_ReadProfileEntry(&client, &rows, &result, &truncated), KEL_OK);
  Kel_Dlms_ProfileParams params{};
  ASSERT_EQ(Kel_Dlms_Client_GetProfileClass_Params(&client, &params), KEL_OK);
  EXPECT_EQ(params.RowCount, 100u);
  EXPECT_EQ(params.ColumnCount, 5u);
  Kel_Dlms_ValueParams cell{};
  Kel_DateTime newest{};
  // Row 99 is the last of the 100 returned, and column 0 of that row holds its capture time.
  ASSERT_EQ(Kel_Dlms_Client_GetProfileClass_ValueParams(&client, 99, 0, &cell), KEL_OK);
  ASSERT_EQ(Kel_Dlms_Utils_GetDateTime(&cell, &newest), KEL_OK);
  char text[32];
  Kel_Utils_DateTimeToStr(&newest, text, sizeof text);
  EXPECT_STREQ(text, "2026.01.15 12:00:00.000") << "the last capture is the clock's start";

  const Kel_Dlms_CosemObject zone = object(8, {0, 0, 1, 0, 0, 255}, 3);
  // The zone is staged in the client first and then sent by WriteValue. Reading it back proves the
  // simulator stored -120 minutes and did not just acknowledge it.
  ASSERT_EQ(Kel_Dlms_Client_Set_Timezone(&client, -120), KEL_OK);
  ASSERT_EQ(Kel_Dlms_Client_WriteValue(&client, &zone, &result), KEL_OK);
  EXPECT_EQ(result, 0);
  int16_t minutes = 0;
  ASSERT_EQ(Kel_Dlms_Client_ReadValue(&client, &zone, &result), KEL_OK);
  ASSERT_EQ(Kel_Dlms_Client_Get_Timezone(&client, &minutes), KEL_OK);
  EXPECT_EQ(minutes, -120);
  // The 30-second shift is likewise staged as the argument of method 6 and goes out with
  // ExecuteAction.
  ASSERT_EQ(Kel_Dlms_Client_SetClockClass_Action_ShiftTime(&client, 30), KEL_OK);
  const Kel_Dlms_CosemObject shift = object(8, {0, 0, 1, 0, 0, 255}, 6);
  ASSERT_EQ(Kel_Dlms_Client_ExecuteAction(&client, &shift, 6, &result), KEL_OK);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Kel_Dlms_Client_DisposeContext(&client), KEL_OK);
}

TEST(DlmsLines, HdlcOverAPseudoTerminal) {
  SimProcess sim({"dlms", "--pty", "--until-stdin-closes"});
  // The simulator prints its pseudo-terminal path as its first line, and an empty line means it
  // failed to start.
  const std::string path = sim.firstLine();
  ASSERT_FALSE(path.empty());
  Kel_P_Serial port;
  Kel_P_Serial_CreateContext(&port);
  ASSERT_EQ(Kel_P_Serial_Open(path.c_str(), 1, &port), KEL_OK);
  Kel_SerialChannel channel;
  ASSERT_EQ(Kel_SerialChannel_CreateContext(&port, &channel), KEL_OK);
  ClientSetup setup(48, 3, "1234567812345678");  // HLS with MD5 on the serial line
  // 128-byte information fields and a window of one frame force the larger answers across many
  // acknowledged HDLC frames.
  setup.hdlc.MaxInfoRx = setup.hdlc.MaxInfoTx = 128;
  setup.hdlc.WindowRx = setup.hdlc.WindowTx = 1;
  conversation(&channel, setup);
  // The channel is deleted before the port it was created over is closed.
  Kel_SerialChannel_Delete(&channel);
  Kel_P_Serial_Close(&port);
}

TEST(DlmsLines, WrapperOverTcp) {
  // With port 0 the simulator picks a free TCP port and prints it as its first line.
  SimProcess sim({"dlms", "--tcp", "0", "--wrapper", "--split", "200:2", "--until-stdin-closes"});
  const std::string port = sim.firstLine();
  ASSERT_FALSE(port.empty());
  Kel_P_Tcp sock;
  Kel_P_Tcp_Create_Context(&sock);
  // The printed port is parsed with std::stoul and narrowed to 16 bits; 2000 is the connect
  // time-out in milliseconds.
  ASSERT_EQ(Kel_P_Tcp_Client_Create(&sock, "127.0.0.1", static_cast<uint16_t>(std::stoul(port)), 2000), KEL_OK);
  Kel_SerialChannel channel;
  ASSERT_EQ(Kel_TcpChannel_CreateContext(&sock, &channel), KEL_OK);
  // The same conversation runs here with ciphered APDUs, which also puts the security layer
  // through every step.
  ClientSetup setup = ClientSetup::ciphered();  // GMAC, authenticated and encrypted APDUs
  setup.client.Transport = KEL_DLMS_TRANSPORT_WRAPPER;
  setup.hdlc.ServerLowerAddress = 1;
  conversation(&channel, setup);
  Kel_SerialChannel_Delete(&channel);
  Kel_P_Tcp_Close(&sock);
}

TEST(DlmsLines, WrapperOverUdp) {
  // The UDP run mirrors the TCP one, but without the wrapper flag and without --split on the
  // simulator side.
  SimProcess sim({"dlms", "--udp", "0", "--until-stdin-closes"});
  const std::string port = sim.firstLine();
  ASSERT_FALSE(port.empty());
  Kel_P_Udp sock;
  Kel_P_Udp_Create_Context(&sock);
  ASSERT_EQ(Kel_P_Udp_Client_Create(&sock, "127.0.0.1", static_cast<uint16_t>(std::stoul(port))), KEL_OK);
  Kel_SerialChannel channel;
  ASSERT_EQ(Kel_UdpChannel_CreateContext(&sock, &channel), KEL_OK);
  ClientSetup setup(32, 1, "12345678");
  setup.client.Transport = KEL_DLMS_TRANSPORT_WRAPPER_UDP;
  setup.hdlc.ServerLowerAddress = 1;
  conversation(&channel, setup);
  Kel_SerialChannel_Delete(&channel);
  Kel_P_Udp_Close(&sock);
}

}  // namespace
}  // namespace kel::dlms::client::testing
