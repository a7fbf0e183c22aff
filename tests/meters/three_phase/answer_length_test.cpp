// Every command decoder fed answers one byte too long and one byte too short: a result code, never a
// crash or a read past the answer (the sanitizers watch the reads).
#include <functional>

#include "meters/three_phase/sim_fixture.h"

namespace kel::test {
namespace {

// Checks that the three-phase client turns answers of the wrong length, endless noise and one-byte
// status answers into result codes instead of reading past what arrived. SetUp attaches a
// ScriptedMeter, so whatever the test puts in meter.answer becomes the meter's reply to the next
// request. Each test first sets meter.answer and, where needed, scriptIdentity, and only then
// calls the client or its application and transport layers. Results are then checked, along with
// the counters or last-request bytes these layers and the meter expose.
class AnswerLength : public ClientOnDevice {
 protected:
  void SetUp() override { attach(meter); }
  ScriptedMeter meter;
};

// One row of the length table: a printable name for the trace, the expected length, the result
// expected for one extra byte, and a call that runs the command with fixed output targets so every
// row shares one std::function signature.
struct Command {
  const char* name;
  uint32_t length;        // the answer length the command expects
  uint32_t tooLong;       // result for length + 1
  std::function<uint32_t(Kel_Zephran3Phase_Client_Context*)> call;
};

TEST_F(AnswerLength, CommandsRefuseAnswersOfTheWrongLength) {
  // The outputs are static so the capture-less lambdas in the table can reach them; their values
  // are never checked, only written by the decoders.
  static uint8_t b1, b2, b3, b4, b5, b6, flags[9];
  static uint16_t w1, w2;
  static uint32_t u1;
  static double d1;
  static char text[64];
  static Kel_DateTime dt;
  static Kel_EnergyShared_Value values[32];
  static uint16_t count;
  // Static because ReadEnergy takes its address inside a capture-less lambda, which a plain local
  // could not provide.
  static const uint8_t tariff = 1;
  const uint32_t refused = KEL_E_METER_REFUSED;
  const std::vector<Command> commands = {
      {"serial", 7, refused, [](auto* c) { return Kel_Zephran3Phase_Client_ReadSerial(c, text, 64, &dt); }},
      {"version", 3, refused, [](auto* c) { return Kel_Zephran3Phase_Client_ReadMetrologyFirmwareVersion(c, &b1, &b2, &b3); }},
      {"link number", 2, refused, [](auto* c) { return Kel_Zephran3Phase_Client_ReadLinkNumber(c, &b1); }},
      {"variant option", 24, refused, [](auto* c) { return Kel_Zephran3Phase_Client_ReadVariantOption(c, &b1, &b2); }},
      {"software texts", 16, refused, [](auto* c) { return Kel_Zephran3Phase_Client_ReadRealSoftwareVersions(c, reinterpret_cast<uint8_t*>(text)); }},
      {"remote display", 4, refused, [](auto* c) { return Kel_Zephran3Phase_Client_ReadRemoteDisplaySerial(c, &u1); }},
      {"time", 8, refused, [](auto* c) { return Kel_Zephran3Phase_Client_ReadTime(c, &dt); }},
      {"dst", 6, refused, [](auto* c) { return Kel_Zephran3Phase_Client_ReadDSTTime(c, &b1, &b2, &b3, &b4, &b5, &b6); }},
      {"load state", 2, refused, [](auto* c) { return Kel_Zephran3Phase_Client_ReadLoadStatusWord(c, flags, &b1); }},
      {"power limit", 3, refused, [](auto* c) { return Kel_Zephran3Phase_Client_ReadPowerLimit(c, &d1); }},
      {"limit period", 2, refused, [](auto* c) { return Kel_Zephran3Phase_Client_ReadPowerLimitPeriod(c, &w1); }},
      {"relay auto-on", 5, refused, [](auto* c) { return Kel_Zephran3Phase_Client_ReadReleAutoOnParameters(c, &w1, &b1, &w2); }},
      {"unbalance", 4, refused, [](auto* c) { return Kel_Zephran3Phase_Client_ReadValueUnbalanceCurrent(c, &d1); }},
      {"durations", 8, refused, [](auto* c) { return Kel_Zephran3Phase_Client_ReadDurationLimiters(c, &w1, &w2, &b1, &b2, &b3, &b4); }},
      {"load-off counter", 4, refused, [](auto* c) { return Kel_Zephran3Phase_Client_ReadLoadOffCounter(c, &u1); }},
      {"energy limit", 4, refused, [](auto* c) { return Kel_Zephran3Phase_Client_ReadEnergyLimit(c, 1, &u1); }},
      {"tariff state", 2, refused, [](auto* c) { return Kel_Zephran3Phase_Client_ReadTariffState(c, &b1, &b2); }},
      {"losses", 12, refused, [](auto* c) { return Kel_Zephran3Phase_Client_ReadPowerLoss(c, &w1, &w2, &w1, &w2, &w1, &w2); }},
      {"transparent status", 5, refused, [](auto* c) { return Kel_Zephran3Phase_Client_GetStatusTransparentMode(c, &b1, &b2, &b3, &w1); }},
      {"average power", 9, refused, [](auto* c) { return Kel_Zephran3Phase_Client_ReadLastRecordAveragePower(c, &w1, &dt, &b1); }},
      {"features", 6, refused, [](auto* c) { return Kel_Zephran3Phase_Client_ReadFeatures(c, nullptr, 0, &count); }},
      {"meter errors", 6, refused, [](auto* c) { return Kel_Zephran3Phase_Client_ReadMeterErrors(c, flags, 9, &count); }},
      {"energy of one tariff", 16, KEL_OK,
       [](auto* c) { return Kel_Zephran3Phase_Client_ReadEnergy(c, 0, 0, 0, &tariff, values, 32, &count); }},
      {"fixed energy", 16, refused, [](auto* c) { return Kel_Zephran3Phase_Client_ReadFixedData(c, values, 32, &count); }},
      {"month snapshot", 80, refused, [](auto* c) { return Kel_Zephran3Phase_Client_ReadEnergyMonth(c, 2, values, 32, &count); }},
      {"single instant value", 3, refused,
       [](auto* c) { return Kel_Zephran3Phase_Client_ReadInstantParam(c, 167, values, 32, &count); }},
  };
  // Open the session first; from then on every request gets the scripted answer.
  meter.answer.assign(8, 0x01);
  // Eight 0x01 bytes make a valid time answer; the assert stops the loop from running against a
  // client whose session never opened.
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadTime(&client, &dt), KEL_OK);
  meter.scriptIdentity = true;
  for (const Command& command : commands) {
    SCOPED_TRACE(command.name);
    // With "time" (length 8) the meter answers nine bytes, which must give command.tooLong; only
    // the "energy of one tariff" row expects KEL_OK here.
    meter.answer.assign(command.length + 1, 0x21);
    // The table's features call passes a null list of capacity 0, so the too-long case uses a real
    // four-slot list to make the refusal depend on the length alone.
    if (std::string(command.name) == "features") {
      Kel_Zephran3Phase_Feature features[4];
      EXPECT_EQ(Kel_Zephran3Phase_Client_ReadFeatures(&client, features, 4, &count), refused);
    } else {
      EXPECT_EQ(command.call(&client), command.tooLong);
    }
    // One byte short: never accepted as the answer frame (or, at one byte, a refusal status).
    meter.answer.assign(command.length - 1, 0x21);
    const uint32_t r = command.call(&client);
    // On failure the code is printed in hex so the unexpected KEL_ value can be identified.
    EXPECT_TRUE(KEL_FAILED(r)) << std::hex << r;
  }
}

TEST_F(AnswerLength, AFullReceiveBufferWithoutAFrameEndsTheSearch) {
  meter.answer.assign(600, 0xAA);  // more than the 512-byte receive buffer, never a valid frame
  meter.scriptIdentity = true;
  // The request is sent through the transport directly, so the receive below is tested on its own,
  // outside any client command.
  const uint8_t pdu[3] = {0x08, 0x16, 0x00};
  ASSERT_EQ(Kel_Zephran3Phase_Transport_TransmitFrame(&client.Application.Transport, pdu, 3), KEL_OK);
  uint8_t destination[512];
  uint32_t length = 0;
  const uint64_t readsBefore = line().reads();
  // No frame can be found in 0xAA bytes, so after the 512-byte buffer fills the search must end
  // with KEL_E_NO_FRAME rather than keep reading.
  EXPECT_EQ(Kel_Zephran3Phase_Transport_ReceiveFrame(&client.Application.Transport, destination, sizeof(destination),
                                                    0, 12, &length),
            KEL_E_NO_FRAME);
  // Nothing is reported as received when the search fails.
  EXPECT_EQ(length, 0u);
  // Counts line reads made during the receive only; staying under 20 shows the loop stops instead
  // of polling an exhausted line.
  EXPECT_LT(line().reads() - readsBefore, 20u) << "no spinning on zero-byte reads";
}

TEST_F(AnswerLength, StatusAnswersToReadsAreJudgedByTheirCommand) {
  meter.answer = {0x02};  // "no data": a valid one-byte answer for array and memory reads
  Kel_DateTime dt{};
  // The same 0x02 byte is a refusal for a time read but an accepted one-byte answer for a memory
  // read, whose AnswerLength stays 1.
  EXPECT_EQ(Kel_Zephran3Phase_Client_ReadTime(&client, &dt), KEL_E_METER_REFUSED);
  EXPECT_EQ(Kel_Zephran3Phase_Application_ReadMemory2(&client.Application, 0x100, 16), KEL_OK);
  EXPECT_EQ(client.Application.AnswerLength, 1);
  meter.answer = {0x03};
  // Status 0x03 is refused by memory and energy-register reads alike.
  EXPECT_EQ(Kel_Zephran3Phase_Application_ReadMemory2(&client.Application, 0x100, 16), KEL_E_METER_REFUSED);
  EXPECT_EQ(Kel_Zephran3Phase_Application_ReadTotalEnergyRegisters(&client.Application, 0, 0, 0, 16),
            KEL_E_METER_REFUSED);
  EXPECT_EQ(Kel_Zephran3Phase_Application_ReadParameter(&client.Application, 0x18, nullptr, 2), KEL_OK)
      << "a parameter read leaves the judgement to its caller";
  uint8_t on = 0, flag = 0;
  // The caller of a parameter read, here the load-state command, does turn 0x03 into a refusal.
  EXPECT_EQ(Kel_Zephran3Phase_Client_ReadLoadState(&client, &on, &flag), KEL_E_METER_REFUSED);
}

// Each single status byte maps to its own result code, and WriteRefused4 is 1 only right after the
// 0x04 answer, so it reflects the last write rather than a running count.
TEST_F(AnswerLength, WriteAnswersAreJudgedByTheirStatus) {
  const uint8_t data[1] = {1};
  struct Case {
    std::vector<uint8_t> answer;
    uint32_t result;
    uint32_t refused4;
  };
  const Case cases[] = {{{0x00}, KEL_OK, 0},
                        {{0x04}, KEL_E_WRITE_STATUS4, 1},
                        {{0x03}, KEL_E_ACCESS_DENIED, 0},
                        {{0x00, 0x00}, KEL_E_BAD_ANSWER, 0}};
  for (const Case& c : cases) {
    meter.answer = c.answer;
    EXPECT_EQ(Kel_Zephran3Phase_Application_WriteParameter(&client.Application, 0x1C, data, 1), c.result);
    EXPECT_EQ(client.Application.WriteRefused4, c.refused4);
  }
  uint8_t big[60] = {};
  // Sixty data bytes are refused before sending, so lastRequest still holds the previous write,
  // whose first byte is 0x03.
  EXPECT_EQ(Kel_Zephran3Phase_Application_WriteParameter(&client.Application, 0x1C, big, 60), KEL_E_INVALID_ARG);
  EXPECT_EQ(meter.lastRequest[0], 0x03) << "nothing more was sent for the refused write";
  meter.answer = {0x00};
  EXPECT_EQ(Kel_Zephran3Phase_Application_WriteParameter(&client.Application, 0x1C, big, 59), KEL_OK)
      << "59 data bytes make the longest request";
  // The 59 data bytes plus two more bytes make the 61-byte request, the longest one allowed.
  EXPECT_EQ(meter.lastRequest.size(), 61u);
}

}  // namespace
}  // namespace kel::test
