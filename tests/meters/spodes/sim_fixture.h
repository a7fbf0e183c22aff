// Test bench for the SPODES client against the project's SPODES meter simulator, in-process behind a
// host-callback channel under a virtual clock (answer time-outs and idle limits pass at once), with the
// simulator's model at hand for the expected values.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "dlms/spodes_meter.h"
#include "foundation/clock.h"
#include "in_process_line.h"
#include "kelmora/channels.h"
#include "kelmora/spodes.h"
#include "support/private_lock.h"

namespace kel::test::spodes {

namespace simdlms = kel::sim::dlms;

inline const char kSecret[] = "1234567812345678";  // the simulator's configurator secret

// Client parameters for the simulated meter (physical address 17): configurator with the high-level
// secret unless changed.
inline Kel_Spodes_ClientParams clientParams(Kel_SerialChannel* channel, uint32_t accessLevel = 3,
                                            const char* password = kSecret) {
  Kel_Spodes_ClientParams p{};
  p.AccessLevel = accessLevel;
  if (password != nullptr) {
    p.PasswordLength = static_cast<uint8_t>(std::strlen(password));
    std::memcpy(p.Password, password, p.PasswordLength);
  }
  p.Transport = KEL_DLMS_TRANSPORT_HDLC;
  p.ServerAddress = 17;
  p.Channel = channel;
  p.BaudRate = 9600;
  p.ResponseTimeoutMs = 1000;
  p.InterCharTimeoutMs = 100;
  return p;
}

inline simdlms::SpodesOptions shortHistory() {
  simdlms::SpodesOptions o;
  o.historyDays = 40;
  return o;
}

// A number of the simulator's value (any numeric tag).
inline double number(const simdlms::Value& v) {
  switch (v.tag) {
    case 5: case 15: case 16: case 20: return static_cast<double>(v.i);
    case 23: case 24: return v.f;
    default: return static_cast<double>(v.u);
  }
}

inline Kel_DateTime local(int64_t localSeconds) {
  Kel_DateTime t{};
  t.Seconds = localSeconds;  // local wall-clock fields as seconds since 1970 (as the simulator counts)
  return t;
}

class SpodesSim : public ::testing::Test {
 protected:
  void start(const simdlms::SpodesOptions& options = shortHistory(), uint32_t accessLevel = 3,
             const char* password = kSecret) {
    TearDown();  // a test may start over with another meter
    simdlms::ServerState state = simdlms::spodesServer(options);
    state.answerDelayMs = 2;
    server = std::make_unique<simdlms::ServerSim>(std::move(state));
    line = std::make_unique<kel::sim::InProcessLine>(*server, kel::foundation::monotonicMs, kel::foundation::sleepMs);
    const Kel_CallbackChannel callbacks = line->callbacks();
    ASSERT_EQ(Kel_CallbackChannel_CreateContext(&record, &callbacks, &channel), KEL_OK);
    channelMade = true;
    kel::test::usePrivateLock(channel);
    const Kel_Spodes_ClientParams p = clientParams(&channel, accessLevel, password);
    ASSERT_EQ(Kel_Spodes_Client_CreateContext(&client, &p), KEL_OK);
  }
  void TearDown() override {
    Kel_Spodes_Client_DisposeContext(&client);
    if (channelMade) Kel_SerialChannel_Delete(&channel);
    channelMade = false;
  }

  simdlms::SpodesMeter& meter() { return simdlms::spodesMeter(*server); }
  int64_t nowMs() { return kel::foundation::monotonicMs(); }
  // The simulator's own reading of an attribute now.
  simdlms::Value state(const simdlms::Obis& ln, uint8_t attribute) {
    return simdlms::spodesRead(*server, ln, attribute, nowMs());
  }
  // A register's value scaled by its own scaler, as the simulator holds it now.
  double scaled(const simdlms::Obis& ln) {
    const simdlms::Value value = state(ln, 2);
    const simdlms::Value scalerUnit = state(ln, 3);
    return number(value) * std::pow(10.0, static_cast<double>(scalerUnit.items.at(0).i));
  }
  // Requests of the simulator's log whose APDU starts with tag (0x60 AARQ, 0xC0 GET, 0xC1 SET, 0xC3 ACTION).
  size_t requests(uint8_t tag) const {
    size_t n = 0;
    for (size_t i = 0; i < server->requestCount(); ++i) {
      simdlms::LoggedRequest r;
      if (server->request(i, r) && r.length > 0 && r.bytes[0] == tag) ++n;
    }
    return n;
  }

  kel::foundation::ScopedVirtualClock clock;
  std::unique_ptr<simdlms::ServerSim> server;
  std::unique_ptr<kel::sim::InProcessLine> line;
  Kel_CallbackChannel record{};
  Kel_SerialChannel channel{};
  Kel_Spodes_Client client{};
  bool channelMade = false;
};

}  // namespace kel::test::spodes
