// The recorded exchanges between independent DLMS implementations, replayed against the simulator:
// every client frame is accepted and answered with the recorded bytes where the standard fixes
// them (the challenge, counters and clock are set to the recorded values).
#include <openssl/evp.h>

#include "dlms_test_support.h"

namespace kel::sim::test {
namespace {

using dlms::obis;

struct Step {
  const char* tx;
  const char* rx;
};

class WireExamples : public DlmsFixture {
 protected:
  dlms::Clock* clock() { return server->state().clock(); }
  // Sets the clock so that the next reading shows the given local time, deviation not specified.
  void setClock(int y, int mo, int d, int h, int mi, int s) {
    clock()->setLocalTime(dlms::civilToSeconds(y, mo, d, h, mi, s), now);
    clock()->reportDeviation = false;
    clock()->stop(now);
  }
  void replay(const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      Bytes answer = send(hex(step.tx));
      EXPECT_EQ(toHex(answer), toHex(hex(step.rx))) << "answer to " << step.tx;
    }
  }
};

TEST_F(WireExamples, LowestSecurityClockReadAndRelease) {
  server->state().serverMaxPdu = 256;
  setClock(2026, 12, 13, 5, 19, 51);
  replay({
      {"7E A0 1E 03 21 93 CD 3B 81 80 12 05 01 80 06 01 80 07 04 00 00 00 01 08 04 00 00 00 01 53 3B 7E",
       "7E A0 1E 21 03 73 C3 7A 81 80 12 05 01 80 06 01 80 07 04 00 00 00 01 08 04 00 00 00 01 53 3B 7E"},
      {"7E A0 2B 03 21 10 FB AF E6 E6 00 60 1D A1 09 06 07 60 85 74 05 08 01 01 BE 10 04 0E 01 00 00 00 06 5F 1F 04 "
       "00 00 1E 1D FF FF C5 E4 7E",
       "7E A0 37 21 03 30 6C 7C E6 E7 00 61 29 A1 09 06 07 60 85 74 05 08 01 01 A2 03 02 01 00 A3 05 A1 03 02 01 00 "
       "BE 10 04 0E 08 00 06 5F 1F 04 00 00 1E 1D 01 00 00 07 B7 C8 7E"},
      {"7E A0 19 03 21 32 6F D8 E6 E6 00 C0 01 C1 00 08 00 00 01 00 00 FF 02 00 60 1A 7E",
       "7E A0 1E 21 03 52 48 4A E6 E7 00 C4 01 C1 00 09 0C 07 EA 0C 0D 07 05 13 33 00 80 00 00 75 9B 7E"},
      {"7E A0 11 03 21 54 87 3B E6 E6 00 62 03 80 01 00 BD 9B 7E",
       "7E A0 11 21 03 74 85 BC E6 E7 00 63 03 80 01 00 2C 0F 7E"},
      {"7E A0 07 03 21 53 03 C7 7E",
       "7E A0 1E 21 03 73 C3 7A 81 80 12 05 01 80 06 01 80 07 04 00 00 00 01 08 04 00 00 00 01 53 3B 7E"},
  });
  EXPECT_FALSE(server->linkConnected());
}

// Twelve profile entries read by entry, in blocks sized to the client's 256-byte PDU (244 raw-data
// bytes each), spread over segmented I-frames.
TEST_F(WireExamples, ProfileByEntryInBlocksOverSegments) {
  auto& state = server->state();
  state.serverMaxPdu = 256;
  // The recorded server filled its information fields to 125 bytes (any size up to the
  // negotiated 128 is the server's choice).
  state.segmentPayload = 125;
  // The recorded meter's profile: clock and four double-long-unsigned values every 30 minutes.
  auto& objects = state.objects;
  objects.erase(std::remove_if(objects.begin(), objects.end(),
                               [](const auto& o) { return o->logicalName() == obis(1, 0, 99, 1, 0, 255); }),
                objects.end());
  std::vector<dlms::ProfileGeneric::CaptureObject> columns = {{8, obis(0, 0, 1, 0, 0, 255), 2, 0}};
  for (int i = 0; i < 4; ++i) columns.push_back({3, obis(1, 0, static_cast<uint8_t>(1 + i), 29, 0, 255), 2, 0});
  auto profile = std::make_unique<dlms::ProfileGeneric>(obis(1, 0, 99, 1, 0, 255), columns, 1800, 40);
  for (uint32_t i = 0; i < 30; ++i) {
    uint8_t dt[12];
    dlms::dateTimeFromSeconds(dt, dlms::civilToSeconds(2024, 3, 4, 0, 10, 0) + 1800 * i, static_cast<int16_t>(0x8000),
                              0);
    profile->appendRow(dlms::Value::structure(
        {dlms::Value::octetString(Bytes(dt, dt + 12)), dlms::Value::doubleLongUnsigned(0x65 + i),
         dlms::Value::doubleLongUnsigned(0), dlms::Value::doubleLongUnsigned(0x34 + 2 * i),
         dlms::Value::doubleLongUnsigned(1 + i)}));
  }
  objects.push_back(std::move(profile));
  replay({
      {"7E A0 1E 03 21 93 CD 3B 81 80 12 05 01 80 06 01 80 07 04 00 00 00 01 08 04 00 00 00 01 53 3B 7E",
       "7E A0 1E 21 03 73 C3 7A 81 80 12 05 01 80 06 01 80 07 04 00 00 00 01 08 04 00 00 00 01 53 3B 7E"},
      {"7E A0 2B 03 21 10 FB AF E6 E6 00 60 1D A1 09 06 07 60 85 74 05 08 01 01 BE 10 04 0E 01 00 00 00 06 5F 1F 04 "
       "00 00 1E 1D 01 00 A5 0D 7E",
       "7E A0 37 21 03 30 6C 7C E6 E7 00 61 29 A1 09 06 07 60 85 74 05 08 01 01 A2 03 02 01 00 A3 05 A1 03 02 01 00 "
       "BE 10 04 0E 08 00 06 5F 1F 04 00 00 1E 1D 01 00 00 07 B7 C8 7E"},
      {"7E A0 2C 03 21 32 CA FA E6 E6 00 C0 01 C1 00 07 01 00 63 01 00 FF 02 01 02 02 04 06 00 00 00 01 06 00 00 00 "
       "0C 12 00 00 12 00 00 B9 E4 7E",
       "7E A8 86 21 03 52 7F 1B E6 E7 00 C4 02 C1 00 00 00 00 01 00 81 F4 01 0C 02 05 09 0C 07 E8 03 04 01 00 0A 00 "
       "00 80 00 00 06 00 00 00 65 06 00 00 00 00 06 00 00 00 34 06 00 00 00 01 02 05 09 0C 07 E8 03 04 01 00 28 00 "
       "00 80 00 00 06 00 00 00 66 06 00 00 00 00 06 00 00 00 36 06 00 00 00 02 02 05 09 0C 07 E8 03 04 01 01 0A 00 "
       "00 80 00 00 06 00 00 00 67 06 00 00 00 00 06 00 00 00 38 06 00 00 00 03 02 27 92 7E"},
      {"7E A0 07 03 21 51 11 E4 7E",
       "7E A8 86 21 03 54 49 7E 05 09 0C 07 E8 03 04 01 01 28 00 00 80 00 00 06 00 00 00 68 06 00 00 00 00 06 00 00 "
       "00 3A 06 00 00 00 04 02 05 09 0C 07 E8 03 04 01 02 0A 00 00 80 00 00 06 00 00 00 69 06 00 00 00 00 06 00 00 "
       "00 3C 06 00 00 00 05 02 05 09 0C 07 E8 03 04 01 02 28 00 00 80 00 00 06 00 00 00 6A 06 00 00 00 00 06 00 00 "
       "00 3E 06 00 00 00 06 02 05 09 0C 07 E8 03 04 01 03 0A 00 00 80 00 00 06 00 B7 75 7E"},
      {"7E A0 07 03 21 71 13 C5 7E", "7E A0 11 21 03 56 95 BE 00 00 6B 06 00 00 00 00 74 F2 7E"},
      {"7E A0 13 03 21 94 FD C4 E6 E6 00 C0 02 C2 00 00 00 01 9D A3 7E",
       "7E A8 86 21 03 78 27 95 E6 E7 00 C4 02 C2 01 00 00 00 02 00 81 BE 06 00 00 00 40 06 00 00 00 07 02 05 09 0C "
       "07 E8 03 04 01 03 28 00 00 80 00 00 06 00 00 00 6C 06 00 00 00 00 06 00 00 00 42 06 00 00 00 08 02 05 09 0C "
       "07 E8 03 04 01 04 0A 00 00 80 00 00 06 00 00 00 6D 06 00 00 00 00 06 00 00 00 44 06 00 00 00 09 02 05 09 0C "
       "07 E8 03 04 01 04 28 00 00 80 00 00 06 00 00 00 6E 06 00 00 00 00 06 00 00 CE 16 7E"},
      {"7E A0 07 03 21 B1 1F 03 7E",
       "7E A0 58 21 03 7A 2F BA 00 46 06 00 00 00 0A 02 05 09 0C 07 E8 03 04 01 05 0A 00 00 80 00 00 06 00 00 00 6F "
       "06 00 00 00 00 06 00 00 00 48 06 00 00 00 0B 02 05 09 0C 07 E8 03 04 01 05 28 00 00 80 00 00 06 00 00 00 70 "
       "06 00 00 00 00 06 00 00 00 4A 06 00 00 00 0C 30 65 7E"},
      {"7E A0 11 03 21 D6 9D 9C E6 E6 00 62 03 80 01 00 BD 9B 7E",
       "7E A0 11 21 03 9C C3 D7 E6 E7 00 63 03 80 01 00 2C 0F 7E"},
      {"7E A0 07 03 21 53 03 C7 7E",
       "7E A0 1E 21 03 73 C3 7A 81 80 12 05 01 80 06 01 80 07 04 00 00 00 01 08 04 00 00 00 01 53 3B 7E"},
  });
}

// HLS GMAC with global ciphering (0x30): the AARE, the pass-4 reply and the ciphered GET answer are
// the recorded bytes once the server's challenge and counters are the recorded ones.
TEST_F(WireExamples, GmacWithGlobalCiphering) {
  auto& state = server->state();
  state.serverMaxPdu = 256;
  state.fixedChallenge = hex("1B 0D 86 43 21 10 88 C4 E2 71 B8 DC EE 77 3B 9D");
  state.invocationCounter = 6;
  replay({
      {"7E A0 1E 03 81 93 32 94 81 80 12 05 01 80 06 01 80 07 04 00 00 00 01 08 04 00 00 00 01 53 3B 7E",
       "7E A0 1E 81 03 73 14 75 81 80 12 05 01 80 06 01 80 07 04 00 00 00 01 08 04 00 00 00 01 53 3B 7E"},
      {"7E A0 6B 03 81 10 B3 16 E6 E6 00 60 5D A1 09 06 07 60 85 74 05 08 01 03 A6 0A 04 08 4B 45 4C 50 52 4F 42 45 "
       "8A 02 07 80 8B 07 60 85 74 05 08 02 05 AC 12 80 10 8B 16 E3 39 B1 5F A6 A8 D9 15 2C 43 6E 2D FC 80 BE 23 04 "
       "21 21 1F 30 00 00 00 01 F1 03 EE EE 40 7C CB 92 A3 CC 53 18 B2 99 D3 15 B8 12 37 FA 30 E0 17 7C 77 0D 2B 4C 7E",
       "7E A0 77 81 03 30 0C 65 E6 E7 00 61 69 A1 09 06 07 60 85 74 05 08 01 03 A2 03 02 01 00 A3 05 A1 03 02 01 0E "
       "A4 0A 04 08 4B 45 4C 50 45 45 52 31 88 02 07 80 89 07 60 85 74 05 08 02 05 AA 12 80 10 1B 0D 86 43 21 10 88 "
       "C4 E2 71 B8 DC EE 77 3B 9D BE 23 04 21 28 1F 30 00 00 00 06 B6 F9 64 BC EC 8E 64 51 54 49 D7 E9 35 87 77 AA "
       "77 A1 F2 6D A6 A2 FA 4D 1B 93 78 3B 7E"},
  });
  EXPECT_EQ(server->association(64)->status, dlms::Association::kPending);
  // The recorded server used counter 8 for its pass-4 value (7 went elsewhere).
  state.invocationCounter = 8;
  replay({
      {"7E A0 3F 03 81 32 59 B3 E6 E6 00 CB 31 30 00 00 00 03 20 20 03 08 82 3F B0 E9 D9 AD 5F 5A C8 BA 27 B8 69 27 "
       "62 3B BB CB EC 6F 6C 21 45 8E 8E 1C 6B 68 7A 6F 80 7B 4B 5B 67 62 A6 A5 1A 68 C7 07 7E",
       "7E A0 38 81 03 52 56 81 E6 E7 00 CF 2A 30 00 00 00 09 9C FC A0 62 BA C3 2B 3C 1E 3E 7D C6 A5 73 12 DD 4A 11 "
       "B2 12 4E 2E 5B 64 15 76 27 4C 9F 70 F2 81 B9 0A B4 3D 13 DD 57 7E"},
  });
  EXPECT_EQ(server->association(64)->status, dlms::Association::kAssociated);
  setClock(2026, 12, 13, 5, 19, 58);
  replay({
      {"7E A0 2C 03 81 54 05 53 E6 E6 00 C8 1E 30 00 00 00 04 D9 E3 3F C2 15 52 B0 10 CE AE C9 FB 53 00 90 85 2B 51 "
       "D4 C4 55 BE 04 0F 30 8D 18 7E",
       "7E A0 31 81 03 74 01 3C E6 E7 00 CC 23 30 00 00 00 0A DB 94 F6 89 63 29 3A 03 3E 0E 0A 79 D8 BA CD 2A 1E D3 "
       "B6 FF C4 A5 75 77 75 9F 6F F9 09 34 AA 4C 7E"},
  });
  // The release carries a ciphered initiate request; the answer a ciphered initiate response
  // under counter 11 (its content is the server's choice: only the frame around it is fixed).
  // The recorded server's RLRE said 63 24 ... BE 22, short of its own 40 and 35 content bytes;
  // the simulator sends the true lengths.
  Bytes rlre = send(hex("7E A0 36 03 81 76 1A 4E E6 E6 00 62 28 80 01 00 BE 23 04 21 21 1F 30 00 00 00 05 F3 0E 58 23 "
                        "FA 4A 42 A9 45 1D 2D 6D 40 DC E2 8B 13 B2 45 0A E2 AD 2E 35 E8 9D E6 D6 7E"));
  auto frames = parseFrames(rlre);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].control, 0x96);
  EXPECT_EQ(toHex(Bytes(frames[0].info.begin(), frames[0].info.begin() + 19)),
            "E6 E7 00 63 28 80 01 00 BE 23 04 21 28 1F 30 00 00 00 0B");
  EXPECT_EQ(server->association(64)->status, dlms::Association::kNone);
  replay({{"7E A0 07 03 81 53 FC 68 7E",
           "7E A0 1E 81 03 73 14 75 81 80 12 05 01 80 06 01 80 07 04 00 00 00 01 08 04 00 00 00 01 53 3B 7E"}});
}

}  // namespace
}  // namespace kel::sim::test
