// A typed client talking to the project's DLMS simulator in-process, behind a host-callback channel on
// a virtual clock (time-outs and idle limits pass at once), with the helpers the scenario tests share:
// parameter records for each client of the simulated meter, a value-tree converter to the simulator's
// own value form, and request counting from the simulator's log.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dlms/server_sim.h"
#include "foundation/clock.h"
#include "in_process_line.h"
#include "kelmora/channels.h"
#include "kelmora/dlms.h"
#include "support/private_lock.h"

namespace kel::dlms::client::testing {

namespace simdlms = kel::sim::dlms;

inline const uint8_t kEk[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
inline const uint8_t kAk[16] = {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7,
                                0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF};

// The records of a client of the simulated meter (server upper 1, lower 17; HDLC unless changed).
struct ClientSetup {
  Kel_Dlms_ClientParams client{};
  Kel_Dlms_PortParams port{};
  Kel_Dlms_HdlcParams hdlc{};
  Kel_Dlms_AarqParams aarq{};

  // address 16 lowest, 32 low ("12345678"), 48 HLS mechanisms 2..5, 64 GMAC ciphered.
  explicit ClientSetup(uint8_t clientAddress = 16, uint8_t mechanism = 0, const char* secret = nullptr) {
    client.ResponseTimeoutMs = 2000;
    client.InterCharTimeoutMs = 100;
    client.LinkBufferSize = 4096;
    client.ApduCapacity = 65535;
    client.Transport = KEL_DLMS_TRANSPORT_HDLC;
    client.Ciphering = 1;
    port.BaudRate = 9600;
    hdlc.ServerAddressSize = 2;
    hdlc.ClientAddress = clientAddress;
    hdlc.ServerUpperAddress = 1;
    hdlc.ServerLowerAddress = 17;
    hdlc.WindowRx = hdlc.WindowTx = 7;
    hdlc.MaxInfoRx = hdlc.MaxInfoTx = 1024;
    hdlc.SnrmWithParameters = 1;
    aarq.AssociationMode = 1;
    aarq.Mechanism = mechanism;
    aarq.TagLength = 12;
    aarq.MaxPduSize = 0xFFFF;
    aarq.ProposedConformance = 0x001E1D;
    aarq.ClientChallengeLength = 16;
    aarq.Confirmed = 1;
    aarq.AssumedServerPduSize = 0xFFFF;
    if (secret != nullptr) {
      aarq.PasswordLength = static_cast<uint8_t>(strlen(secret));
      memcpy(aarq.Password, secret, aarq.PasswordLength);
    }
  }
  // Client 64: GMAC authentication, ciphered logical names, authenticated and encrypted.
  static ClientSetup ciphered() {
    ClientSetup s(64, 5);
    s.aarq.AssociationMode = 3;
    memcpy(s.aarq.EncryptionKey, kEk, 16);
    memcpy(s.aarq.AuthenticationKey, kAk, 16);
    memcpy(s.aarq.SystemTitle, "KELPROBE", 8);
    s.aarq.SecurityPolicyCode = 3;
    s.aarq.AarqSecurityPolicyCode = 3;
    return s;
  }
};

// Sits between the line and the simulated meter and sees the client's HDLC frames one by one: it counts
// them by kind, may drop a frame before the meter hears it, and may act after the meter heard one.
class Tap final : public kel::sim::ByteDevice {
 public:
  explicit Tap(kel::sim::ByteDevice& inner) : inner_(inner) {}

  struct Frame {
    uint8_t control;
    const uint8_t* info;  // APDU after the LLC header, null when the frame has none
    size_t infoLength;
  };
  std::function<bool(const Frame&)> drop;          // true: the meter never hears this frame
  std::function<void(const Frame&)> before, after;  // around the meter hearing a frame
  size_t snrm = 0, disc = 0, iframes = 0;

  void onReceive(const uint8_t* data, size_t length, int64_t nowMs) override {
    size_t i = 0;
    while (i + 3 < length && data[i] == 0x7E) {
      const size_t frameLength = static_cast<size_t>((data[i + 1] & 0x07) << 8 | data[i + 2]);
      if (frameLength < 5 || i + frameLength + 1 >= length + 1) break;
      const uint8_t* f = data + i + 1;
      size_t at = 2;
      while (at < frameLength && (f[at] & 1) == 0) ++at;  // destination
      at += 2;                                           // last destination byte, source
      Frame frame{f[at], nullptr, 0};
      const size_t infoAt = at + 3;  // control, HCS
      if (frameLength > infoAt + 2) {
        frame.info = f + infoAt;
        frame.infoLength = frameLength - infoAt - 2;
        if (frame.infoLength >= 3 && frame.info[0] == 0xE6) frame.info += 3, frame.infoLength -= 3;
      }
      if (frame.control == 0x93) ++snrm;
      if (frame.control == 0x53) ++disc;
      if ((frame.control & 1) == 0) ++iframes;
      if (!(drop && drop(frame))) {
        if (before) before(frame);
        inner_.onReceive(data + i, frameLength + 2, nowMs);
        if (after) after(frame);
      }
      i += frameLength + 1;
    }
  }
  size_t takeOutput(uint8_t* buffer, size_t capacity, int64_t nowMs) override {
    return inner_.takeOutput(buffer, capacity, nowMs);
  }
  int64_t nextOutputAtMs() const override { return inner_.nextOutputAtMs(); }
  void discardOutput() override { inner_.discardOutput(); }

 private:
  kel::sim::ByteDevice& inner_;
};

// A value of the simulator as a client value reference tree (the storage lives in the builder).
struct ValueBuilder {
  std::vector<std::unique_ptr<std::vector<uint8_t>>> bytes;
  std::vector<std::unique_ptr<std::vector<Kel_Dlms_ValueParams>>> tables;

  Kel_Dlms_ValueParams build(const simdlms::Value& v) {
    Kel_Dlms_ValueParams out{};
    out.Tag = v.tag;
    auto keep = [&](const void* p, size_t n) {
      bytes.push_back(std::make_unique<std::vector<uint8_t>>(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n));
      out.Data = bytes.back()->data();
    };
    auto number = [&](auto x) {
      keep(&x, sizeof x);
      out.Length = sizeof x;
    };
    switch (v.tag) {
      case 1: case 2: {
        tables.push_back(std::make_unique<std::vector<Kel_Dlms_ValueParams>>());
        auto* table = tables.back().get();
        for (const auto& item : v.items) table->push_back(build(item));
        out.Data = table->data();
        out.Length = static_cast<uint32_t>(table->size());
        break;
      }
      case 3: case 13: case 17: case 22: number(static_cast<uint8_t>(v.u)); break;
      case 15: number(static_cast<int8_t>(v.i)); break;
      case 16: number(static_cast<int16_t>(v.i)); break;
      case 18: number(static_cast<uint16_t>(v.u)); break;
      case 5: number(static_cast<int32_t>(v.i)); break;
      case 6: number(static_cast<uint32_t>(v.u)); break;
      case 20: number(static_cast<int64_t>(v.i)); break;
      case 21: number(static_cast<uint64_t>(v.u)); break;
      case 23: number(static_cast<float>(v.f)); break;
      case 24: number(v.f); break;
      case 4:
        keep(v.bytes.data(), v.bytes.size());
        out.Length = static_cast<uint32_t>(v.bits);
        break;
      case 0: break;
      default:
        keep(v.bytes.data(), v.bytes.size());
        out.Length = static_cast<uint32_t>(v.bytes.size());
        break;
    }
    return out;
  }
};


class SimClientTest : public ::testing::Test {
 protected:
  kel::foundation::ScopedVirtualClock clock;
  std::unique_ptr<simdlms::ServerSim> server;
  std::unique_ptr<kel::sim::InProcessLine> line;
  Kel_CallbackChannel record{};
  Kel_SerialChannel channel{};
  Kel_Dlms_Client client{};
  std::unique_ptr<Tap> tap;  // between the line and the meter when a test asks for it
  bool channelMade = false, clientMade = false;

  void start(const ClientSetup& setup, simdlms::ServerState state = simdlms::defaultServer(), bool tapped = false) {
    state.answerDelayMs = 2;
    if (setup.client.Transport != KEL_DLMS_TRANSPORT_HDLC) {
      state.transport = simdlms::Transport::kWrapper;
      state.wPort = setup.hdlc.ServerLowerAddress;
    }
    server = std::make_unique<simdlms::ServerSim>(std::move(state));
    if (tapped) tap = std::make_unique<Tap>(*server);
    kel::sim::ByteDevice& device = tapped ? static_cast<kel::sim::ByteDevice&>(*tap) : *server;
    line = std::make_unique<kel::sim::InProcessLine>(device, kel::foundation::monotonicMs, kel::foundation::sleepMs);
    const Kel_CallbackChannel callbacks = line->callbacks();
    ASSERT_EQ(Kel_CallbackChannel_CreateContext(&record, &callbacks, &channel), KEL_OK);
    channelMade = true;
    kel::test::usePrivateLock(channel);
    ClientSetup s = setup;
    s.port.Channel = &channel;
    ASSERT_EQ(Kel_Dlms_Client_CreateContext(&client, &s.client, &s.port, &s.hdlc, &s.aarq), KEL_OK);
    clientMade = true;
  }
  void TearDown() override {
    if (clientMade) Kel_Dlms_Client_DisposeContext(&client);
    clientMade = false;
    if (channelMade) Kel_SerialChannel_Delete(&channel);
    channelMade = false;
  }

  // Requests of the simulator's log whose APDU starts with `tag` (0x60 AARQ, 0xC0 GET, 0xC1 SET ...).
  size_t requests(uint8_t tag) const {
    size_t n = 0;
    for (size_t i = 0; i < server->requestCount(); ++i) {
      simdlms::LoggedRequest r;
      if (server->request(i, r) && r.length > 0 && r.bytes[0] == tag) ++n;
    }
    return n;
  }
  uint32_t associated() {
    uint32_t a = 9;
    EXPECT_EQ(Kel_Dlms_Client_IsAssociated(&client, &a), KEL_OK);
    return a;
  }
};

inline Kel_Dlms_CosemObject object(uint16_t classId, std::initializer_list<uint8_t> ln, uint8_t index) {
  Kel_Dlms_CosemObject o{};
  o.ClassId = classId;
  std::copy(ln.begin(), ln.end(), o.LogicalName);
  o.Index = index;
  return o;
}

// A value reference tree of the client as the simulator's value, for comparison with its state.
inline simdlms::Value toSim(const Kel_Dlms_ValueParams& v) {
  simdlms::Value out;
  out.tag = static_cast<uint8_t>(v.Tag);
  const auto* b = static_cast<const uint8_t*>(v.Data);
  auto read = [&](auto sample) {
    decltype(sample) x;
    memcpy(&x, b, sizeof x);
    return x;
  };
  switch (v.Tag) {
    case 1: case 2:
      for (uint32_t i = 0; i < v.Length; ++i) out.items.push_back(toSim(static_cast<const Kel_Dlms_ValueParams*>(v.Data)[i]));
      break;
    case 3: case 13: case 17: case 22: out.u = read(uint8_t{}); break;
    case 15: out.i = read(int8_t{}); break;
    case 16: out.i = read(int16_t{}); break;
    case 18: out.u = read(uint16_t{}); break;
    case 5: out.i = read(int32_t{}); break;
    case 6: out.u = read(uint32_t{}); break;
    case 20: out.i = read(int64_t{}); break;
    case 21: out.u = read(uint64_t{}); break;
    case 23: out.f = read(float{}); break;
    case 24: out.f = read(double{}); break;
    case 4:
      out.bits = v.Length;
      out.bytes.assign(b, b + (v.Length + 7) / 8);
      break;
    case 0: break;
    default: out.bytes.assign(b, b + v.Length); break;
  }
  return out;
}

}  // namespace kel::dlms::client::testing

