// Test support for the association and the data services against the project's DLMS simulator,
// in-process behind a callback channel on a virtual clock: the meter, the line, a client context,
// and small builders for request lists.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <cstring>
#include <memory>
#include <vector>

#include "dlms/server_sim.h"
#include "dlms/stack/axdr.h"
#include "dlms/stack/cipher.h"
#include "dlms/stack/cosem.h"
#include "dlms/stack/hooks.h"
#include "dlms/stack/link.h"
#include "foundation/clock.h"
#include "in_process_line.h"
#include "kelmora/channels.h"
#include "stack_fixture.h"
#include "support/private_lock.h"

namespace kel::dlms::stack::testing {

using Bytes = std::vector<uint8_t>;
namespace simdlms = kel::sim::dlms;

inline const uint8_t kEk[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
inline const uint8_t kAk[16] = {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7,
                                0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF};
inline const uint8_t kTitle[8] = {'K', 'E', 'L', 'P', 'R', 'O', 'B', 'E'};
inline const uint8_t kSecret[] = "1234567812345678";  // 16 bytes and a terminating zero
inline const uint8_t kPassword[] = "12345678";
constexpr uint32_t kConformance = 0x001E1D;

// An item of a request: class, logical name, attribute (or method).
struct Item {
  uint16_t classId;
  std::array<uint8_t, 6> ln;
  uint8_t attribute;
};

// Request lists whose storage lives with them.
struct Request {
  std::vector<std::array<uint8_t, 6>> names;
  std::vector<CosemAttributeDescriptor> descriptors;
  CosemRequestList list{};

  explicit Request(std::initializer_list<Item> items, bool withList = false) {
    names.reserve(items.size());
    for (const Item& i : items) {
      names.push_back(i.ln);
      CosemAttributeDescriptor d{};
      d.classId = i.classId;
      d.attributeId = i.attribute;
      descriptors.push_back(d);
    }
    for (size_t k = 0; k < descriptors.size(); ++k) descriptors[k].logicalName = names[k].data();
    list.count = descriptors.size();
    list.descriptors = descriptors.data();
    list.withList = withList || descriptors.size() > 1 ? 1 : 0;
  }
  CosemAttributeDescriptor& operator[](size_t i) { return descriptors[i]; }
};

// A value tree for encoding, kept alive by its owner.
struct ValueTree {
  std::vector<std::unique_ptr<std::vector<uint8_t>>> payloads;
  std::vector<std::unique_ptr<std::vector<CosemValue>>> blocks;

  CosemValue bytes(uint8_t type, const void* data, size_t n, uint64_t length) {
    payloads.push_back(std::make_unique<std::vector<uint8_t>>(static_cast<const uint8_t*>(data),
                                                              static_cast<const uint8_t*>(data) + n));
    return CosemValue{payloads.back()->data(), type, length};
  }
  template <typename T>
  CosemValue number(uint8_t type, T v) {
    return bytes(type, &v, sizeof v, sizeof v);
  }
  CosemValue octets(const Bytes& b, uint8_t type = kTagOctetString) { return bytes(type, b.data(), b.size(), b.size()); }
  CosemValue list(uint8_t type, std::vector<CosemValue> items) {
    blocks.push_back(std::make_unique<std::vector<CosemValue>>(std::move(items)));
    return CosemValue{blocks.back()->data(), type, blocks.back()->size()};
  }
};

// A device between the line and the meter, for the wrapper transport: it sees the meter's answers
// as whole messages and can damage or replace one of them.
class Interceptor final : public kel::sim::ByteDevice {
 public:
  explicit Interceptor(kel::sim::ByteDevice* inner = nullptr) : inner_(inner) {}
  void attach(kel::sim::ByteDevice* inner) { inner_ = inner; }
  int corrupt = -1;     // index of the answer whose last byte is flipped
  int replace = -1;     // index of the answer sent in place of ...
  int replaceWith = -1; // ... this earlier one
  int forge = -1;       // index of the answer whose APDU is replaced by `forged`
  Bytes forged;
  std::vector<Bytes> answers;

  void onReceive(const uint8_t* data, size_t length, int64_t nowMs) override { inner_->onReceive(data, length, nowMs); }
  size_t takeOutput(uint8_t* buffer, size_t capacity, int64_t nowMs) override {
    uint8_t chunk[4096];
    size_t n = 0;
    while ((n = inner_->takeOutput(chunk, sizeof chunk, nowMs)) > 0) pending_.insert(pending_.end(), chunk, chunk + n);
    while (pending_.size() >= 8) {
      const size_t length = static_cast<size_t>(pending_[6] << 8 | pending_[7]);
      if (pending_.size() < 8 + length) break;
      Bytes message(pending_.begin(), pending_.begin() + 8 + length);
      pending_.erase(pending_.begin(), pending_.begin() + 8 + length);
      const int index = static_cast<int>(answers.size());
      answers.push_back(message);
      if (index == corrupt) message.back() ^= 0x01;
      if (index == replace) message = answers.at(replaceWith);
      if (index == forge) {
        message.resize(8);
        message[6] = static_cast<uint8_t>(forged.size() >> 8);
        message[7] = static_cast<uint8_t>(forged.size());
        message.insert(message.end(), forged.begin(), forged.end());
      }
      ready_.insert(ready_.end(), message.begin(), message.end());
    }
    size_t out = 0;
    while (out < capacity && !ready_.empty()) {
      buffer[out++] = ready_.front();
      ready_.pop_front();
    }
    return out;
  }
  int64_t nextOutputAtMs() const override { return !ready_.empty() ? 0 : inner_->nextOutputAtMs(); }
  void discardOutput() override {
    ready_.clear();
    pending_.clear();
    inner_->discardOutput();
  }

 private:
  kel::sim::ByteDevice* inner_;
  std::deque<uint8_t> pending_;
  std::deque<uint8_t> ready_;
};

// The DLMS simulator and a client context talking to it.
class CosemSimTest : public ::testing::Test {
 protected:
  kel::foundation::ScopedVirtualClock clock;
  std::unique_ptr<simdlms::ServerSim> server;
  std::unique_ptr<kel::sim::InProcessLine> line;
  Kel_CallbackChannel record{};
  Kel_SerialChannel channel{};
  std::unique_ptr<StackClient> client;
  bool channelMade = false;

  // A device between the line and the meter may be put in (tampering, replay); null: the meter.
  void start(simdlms::ServerState state, uint8_t transport = kTransportHdlc8, uint64_t apduCapacity = 65535,
             kel::sim::ByteDevice* device = nullptr) {
    state.answerDelayMs = 2;
    if (isWrapperTransport(transport)) state.transport = simdlms::Transport::kWrapper;
    server = std::make_unique<simdlms::ServerSim>(std::move(state));
    line = std::make_unique<kel::sim::InProcessLine>(device != nullptr ? *device : *server,
                                                     kel::foundation::monotonicMs, kel::foundation::sleepMs);
    const Kel_CallbackChannel callbacks = line->callbacks();
    ASSERT_EQ(Kel_CallbackChannel_CreateContext(&record, &callbacks, &channel), KEL_OK);
    channelMade = true;
    kel::test::usePrivateLock(channel);
    client = std::make_unique<StackClient>(apduCapacity, transport, 1, 4096, &channel, 2000);
    ASSERT_TRUE(client->created);
    ASSERT_EQ(initPort(ctx(), nullptr, nullptr, 0, nullptr, 9600, 0, 0, 0, 0), kOk);
  }
  void TearDown() override {
    client.reset();
    if (channelMade) Kel_SerialChannel_Delete(&channel);
    channelMade = false;
    setRandomSource(nullptr);
  }
  CosemClientCtx* ctx() { return &client->ctx; }

  // The link: SNRM/UA on HDLC (two-byte server address 1/17), the wPorts on the wrapper.
  void link(uint8_t clientAddress, uint16_t info = 128, uint8_t window = 1) {
    if (isWrapperTransport(ctx()->transport)) {
      ASSERT_EQ(setParamsCosemWrapper(ctx(), clientAddress, 1), kOk);
      return;
    }
    ASSERT_EQ(setParamsHDLC(ctx(), 2, clientAddress, 1, 17, window, window, info, info), kOk);
    ASSERT_EQ(sendSNRM(ctx(), 1), kOk);
  }

  // Association parameters: logical names (mode 1) or with ciphering (mode 3, policy), a mechanism
  // and its secret, the keys and title of the recorded exchanges.
  uint16_t params(uint8_t mode, uint8_t mechanism, uint8_t policy = 0, const uint8_t* secret = nullptr,
                  uint8_t secretLength = 0, uint16_t maxPdu = 0xFFFF) {
    return setParamsAARQ(ctx(), mode, mechanism, kAk, kEk, nullptr, policy, 12, kTitle, secret, secretLength, maxPdu,
                         kConformance, 0, 0);
  }
  // A meter takes a protected request only with a counter above the last it saw (0 when new).
  uint16_t associate(uint8_t policy = 0, uint8_t withDedicatedKey = 0) {
    if (ctx()->globalCounter == 0) setFrameCouter(ctx(), 1);
    return sendAARQ(ctx(), 0, policy, nullptr, nullptr, 16, withDedicatedKey, 1, 0);
  }
  // Link and association in one go for the common cases.
  void open(uint8_t clientAddress, uint8_t mode, uint8_t mechanism, uint8_t policy = 0) {
    link(clientAddress);
    const uint8_t* secret = mechanism == 1 ? kPassword : mechanism >= 2 ? kSecret : nullptr;
    const uint8_t length = mechanism == 1 ? 8 : mechanism >= 2 ? 16 : 0;
    ASSERT_EQ(params(mode, mechanism, policy, secret, length), kOk);
    ASSERT_EQ(associate(policy), kOk);
    ASSERT_EQ(ctx()->connected, 2u);
  }

  CosemGetResponse* get(const Request& r, uint8_t invokeId = 1, int8_t policy = kPolicyOfAssociation) {
    return getData(ctx(), &r.list, 1, 1, invokeId, nullptr, policy, nullptr);
  }
  CosemSetResponse* set(const Request& r, uint8_t invokeId = 2) {
    return setData(ctx(), &r.list, 1, 1, invokeId, nullptr, kPolicyOfAssociation, nullptr);
  }
  CosemActionResponse* action(const Request& r, uint8_t invokeId = 3) {
    return executeAction(ctx(), &r.list, 1, 1, invokeId, nullptr, kPolicyOfAssociation, nullptr);
  }
  const simdlms::Association* serverAssociation(uint16_t clientAddress) { return server->association(clientAddress); }
};

constexpr std::array<uint8_t, 6> kClockLn = {0, 0, 1, 0, 0, 255};
constexpr std::array<uint8_t, 6> kEnergyLn = {1, 0, 1, 8, 0, 255};
constexpr std::array<uint8_t, 6> kProfileLn = {1, 0, 99, 1, 0, 255};
constexpr std::array<uint8_t, 6> kAssociationLn = {0, 0, 40, 0, 0, 255};
constexpr std::array<uint8_t, 6> kDeviceNameLn = {0, 0, 42, 0, 0, 255};

inline Bytes payload(const CosemValue& v) {
  const auto* p = static_cast<const uint8_t*>(v.data);
  return p == nullptr ? Bytes{} : Bytes(p, p + v.length);
}
inline bool isType(const CosemValue& v, uint8_t type, uint64_t length) { return v.type == type && v.length == length; }
inline const CosemValue& element(const CosemValue& v, size_t i) { return static_cast<const CosemValue*>(v.data)[i]; }
template <typename T>
T numberOf(const CosemValue& v) {
  T x{};
  memcpy(&x, v.data, sizeof x);
  return x;
}

}  // namespace kel::dlms::stack::testing
