// Helpers for the DLMS simulator's tests: a server on a hand-driven clock, and a small HDLC client
// written in the test (frames built by hand, independent of the library's client).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dlms/server_sim.h"

namespace kel::sim::test {

using Bytes = std::vector<uint8_t>;

// "7E A0 07 ..." -> bytes.
Bytes hex(const std::string& text);
std::string toHex(const Bytes& bytes);
Bytes concat(const Bytes& a, const Bytes& b);

// One received frame, taken apart.
struct HdlcFrame {
  bool segmented = false;
  uint8_t control = 0;
  uint8_t client = 0;       // destination byte (client address << 1 | 1)
  Bytes source;             // server address bytes
  Bytes info;
  bool valid = false;       // HCS and FCS good
};
// Splits a stream of frames (shared flags allowed) and checks each.
std::vector<HdlcFrame> parseFrames(const Bytes& stream);

class DlmsFixture : public ::testing::Test {
 public:
  std::unique_ptr<dlms::ServerSim> server;
  int64_t now = 1000;

  void start(dlms::ServerState state) { server = std::make_unique<dlms::ServerSim>(std::move(state)); }
  void SetUp() override { start(dlms::defaultServer()); }

  Bytes send(const Bytes& bytes) {
    server->onReceive(bytes.data(), bytes.size(), now);
    return collect();
  }
  Bytes collect() {
    Bytes out;
    for (int64_t due = server->nextOutputAtMs(); due >= 0; due = server->nextOutputAtMs()) {
      if (due > now) now = due;
      uint8_t buffer[4096];
      size_t n = server->takeOutput(buffer, sizeof(buffer), now);
      out.insert(out.end(), buffer, buffer + n);
    }
    return out;
  }
};

// Client side of an HDLC link to the simulator, for the tests: builds frames (1-, 2- or 4-byte
// server address), keeps V(S)/V(R), segments requests and reassembles responses with RRs.
class TestLink {
 public:
  TestLink(DlmsFixture& fixture, uint8_t client = 16, uint16_t upper = 1, int16_t lower = -1, int addressSize = 1)
      : f_(fixture), client_(client), upper_(upper), lower_(lower), size_(addressSize) {}

  Bytes frame(uint8_t control, const Bytes& info = {}, bool segmented = false) const;
  // SNRM with the given proposals (0: no parameter field); returns the UA's frame.
  HdlcFrame connect(uint16_t maxInfoTx = 128, uint16_t maxInfoRx = 128, uint8_t windowTx = 1, uint8_t windowRx = 1,
                    bool parameters = true);
  HdlcFrame disconnect();
  // Sends an APDU (LLC header added) and returns the response APDU (LLC header checked and
  // removed); empty when the exchange failed (failures are reported through gtest).
  Bytes exchange(const Bytes& apdu);
  // Frames the server sent during the last exchange.
  const std::vector<HdlcFrame>& lastFrames() const { return frames_; }
  uint8_t vs = 0, vr = 0;
  uint16_t maxInfoTx = 128, maxInfoRx = 128;
  uint8_t windowTx = 1, windowRx = 1;

 private:
  DlmsFixture& f_;
  uint8_t client_;
  uint16_t upper_;
  int16_t lower_;
  int size_;
  std::vector<HdlcFrame> frames_;
};

// APDU builders shared by the tests.
Bytes aarq(uint8_t mechanism = 0, const Bytes& auth = {}, uint16_t maxPdu = 0xFFFF, uint32_t conformance = 0x001E1D,
           uint8_t context = 1, const Bytes& callingTitle = {}, const Bytes& userInformation = {});
Bytes getRequest(uint16_t classId, const dlms::Obis& ln, uint8_t attribute, uint8_t invoke = 0xC1,
                 const Bytes& access = {});
// The association result and diagnostic of an AARE (-1 when absent).
int aareResult(const Bytes& aare);
int aareDiagnostic(const Bytes& aare);
Bytes aareChallenge(const Bytes& aare);

}  // namespace kel::sim::test
