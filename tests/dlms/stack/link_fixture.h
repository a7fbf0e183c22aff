// A scripted far end for the link tests: it checks each client transmission against the bytes the
// script expects and answers with the script's bytes (or, for longer exchanges, with a responder
// function). It sits behind a host-callback channel on a virtual clock, so time-outs run at once.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "byte_device.h"
#include "dlms/stack/hooks.h"
#include "dlms/stack/link.h"
#include "foundation/clock.h"
#include "in_process_line.h"
#include "kelmora/channels.h"
#include "stack_fixture.h"
#include "support/private_lock.h"

namespace kel::dlms::stack::testing {

using Bytes = std::vector<uint8_t>;

// FCS-16 written out bit by bit (RFC 1662), apart from the library's table.
inline uint16_t referenceFcs(const uint8_t* p, size_t n) {
  uint16_t fcs = 0xFFFF;
  for (size_t i = 0; i < n; ++i) {
    fcs ^= p[i];
    for (int b = 0; b < 8; ++b) fcs = (fcs & 1) ? static_cast<uint16_t>((fcs >> 1) ^ 0x8408) : static_cast<uint16_t>(fcs >> 1);
  }
  return static_cast<uint16_t>(~fcs);
}

// A frame with the given address bytes (destination then source): flags, format, HCS, FCS.
inline Bytes frameWith(const Bytes& addresses, uint8_t control, const Bytes& info = {}, bool segmented = false) {
  Bytes f = {0xA0, 0x00};
  f.insert(f.end(), addresses.begin(), addresses.end());
  f.push_back(control);
  const size_t header = f.size();
  const size_t length = header + 2 + (info.empty() ? 0 : info.size() + 2);
  f[0] = static_cast<uint8_t>(0xA0 | (segmented ? 0x08 : 0) | ((length >> 8) & 7));
  f[1] = static_cast<uint8_t>(length);
  uint16_t hcs = referenceFcs(f.data(), header);
  f.push_back(static_cast<uint8_t>(hcs));
  f.push_back(static_cast<uint8_t>(hcs >> 8));
  if (!info.empty()) {
    f.insert(f.end(), info.begin(), info.end());
    uint16_t fcs = referenceFcs(f.data(), f.size());
    f.push_back(static_cast<uint8_t>(fcs));
    f.push_back(static_cast<uint8_t>(fcs >> 8));
  }
  f.insert(f.begin(), 0x7E);
  f.push_back(0x7E);
  return f;
}

// A server frame to client 16 from server 1 (one-byte addresses by default).
inline Bytes serverFrame(uint8_t control, const Bytes& info = {}, bool segmented = false, uint8_t client = 16,
                         const Bytes& source = {0x03}) {
  Bytes a = {static_cast<uint8_t>(client << 1 | 1)};
  a.insert(a.end(), source.begin(), source.end());
  return frameWith(a, control, info, segmented);
}

// A frame of client 16 to server 1.
inline Bytes clientFrame(uint8_t control, const Bytes& info = {}, bool segmented = false) {
  return frameWith({0x03, 0x21}, control, info, segmented);
}

class ScriptedPeer final : public kel::sim::ByteDevice {
 public:
  // Next client transmission must equal `expect`; the peer then answers with `reply` (none: silence).
  void step(const Bytes& expect, const Bytes& reply = {}) { steps_.push_back({expect, reply}); }
  // Instead of a script: called with every client write, returns the answer.
  std::function<Bytes(const Bytes&)> responder;
  size_t maxPerRead = 0;  // deliver at most this many bytes per read (0: all)
  int64_t gapMs = 0;      // with maxPerRead: time between one delivered piece and the next

  void onReceive(const uint8_t* data, size_t length, int64_t) override {
    const Bytes got(data, data + length);
    writes.push_back(got);
    if (responder) {
      queue(responder(got));
      return;
    }
    if (next_ >= steps_.size()) {
      ADD_FAILURE() << "unexpected transmission " << toHex(got);
      return;
    }
    const Step& s = steps_[next_++];
    EXPECT_EQ(toHex(got), toHex(s.expect)) << "transmission " << next_;
    queue(s.reply);
  }
  size_t takeOutput(uint8_t* buffer, size_t capacity, int64_t nowMs) override {
    if (nowMs < readyAt_) return 0;
    size_t n = 0;
    const size_t limit = maxPerRead == 0 ? capacity : std::min(capacity, maxPerRead);
    while (n < limit && !out_.empty()) {
      buffer[n++] = out_.front();
      out_.pop_front();
    }
    if (n > 0 && gapMs > 0) readyAt_ = nowMs + gapMs;
    return n;
  }
  int64_t nextOutputAtMs() const override { return out_.empty() ? -1 : readyAt_; }
  void discardOutput() override { out_.clear(); }

  void queue(const Bytes& b) { out_.insert(out_.end(), b.begin(), b.end()); }
  bool scriptDone() const { return next_ == steps_.size(); }
  static std::string toHex(const Bytes& b) {
    std::string s;
    char t[4];
    for (uint8_t x : b) {
      snprintf(t, sizeof t, "%02X ", x);
      s += t;
    }
    return s;
  }

  std::vector<Bytes> writes;

 private:
  struct Step {
    Bytes expect;
    Bytes reply;
  };
  std::vector<Step> steps_;
  size_t next_ = 0;
  std::deque<uint8_t> out_;
  int64_t readyAt_ = 0;
};

// A frame the client sent, parsed here independently of the library.
struct SentFrame {
  uint8_t format = 0;
  uint8_t control = 0;
  bool segmented = false;
  Bytes address;
  Bytes info;
};

inline std::vector<SentFrame> framesOf(const Bytes& w, size_t serverAddressSize = 1) {
  std::vector<SentFrame> out;
  size_t i = 0;
  while (i + 1 < w.size() && w[i] == 0x7E) {
    ++i;
    const size_t length = static_cast<size_t>((w[i] & 7) << 8 | w[i + 1]);
    if (i + length >= w.size()) break;
    SentFrame f;
    f.format = w[i];
    f.segmented = (w[i] & 0x08) != 0;
    f.address.assign(w.begin() + i + 2, w.begin() + i + 2 + serverAddressSize + 1);
    const size_t header = 2 + serverAddressSize + 1 + 1;
    f.control = w[i + header - 1];
    EXPECT_EQ(referenceFcs(&w[i], header), static_cast<uint16_t>(w[i + header] | w[i + header + 1] << 8)) << "HCS";
    if (length > header + 2) {
      f.info.assign(w.begin() + i + header + 2, w.begin() + i + length - 2);
      EXPECT_EQ(referenceFcs(&w[i], length - 2), static_cast<uint16_t>(w[i + length - 2] | w[i + length - 1] << 8)) << "FCS";
    }
    out.push_back(f);
    i += length;
    EXPECT_EQ(w[i], 0x7E) << "closing flag";
  }
  return out;
}

// A client context on a callback channel whose far end is a ScriptedPeer, all on a virtual clock.
class LinkTest : public ::testing::Test {
 protected:
  kel::foundation::ScopedVirtualClock clock;
  ScriptedPeer peer;
  kel::sim::InProcessLine line{peer, kel::foundation::monotonicMs, kel::foundation::sleepMs};
  Kel_CallbackChannel record{};
  Kel_SerialChannel channel{};
  std::unique_ptr<StackClient> client;

  void open(uint8_t transport = kTransportHdlc8, uint64_t apduCapacity = 4096, uint16_t hdlcBufferSize = 2048,
            uint32_t flags = 1) {
    const Kel_CallbackChannel callbacks = line.callbacks();
    ASSERT_EQ(Kel_CallbackChannel_CreateContext(&record, &callbacks, &channel), KEL_OK);
    kel::test::usePrivateLock(channel);
    client = std::make_unique<StackClient>(apduCapacity, transport, flags, hdlcBufferSize, &channel, 1000);
    ASSERT_TRUE(client->created);
    ASSERT_EQ(initPort(ctx(), nullptr, nullptr, 0, nullptr, 9600, 0, 0, 0, 0), kOk);
  }
  void TearDown() override {
    client.reset();
    Kel_SerialChannel_Delete(&channel);
    EXPECT_TRUE(peer.scriptDone()) << "the script expected more transmissions";
  }
  CosemClientCtx* ctx() { return &client->ctx; }
  // Puts an APDU into txApdu and sends it with hdlcWrite.
  uint16_t write(const Bytes& apdu) {
    memcpy(ctx()->txApdu, apdu.data(), apdu.size());
    ctx()->txApduLength = apdu.size();
    ctx()->txPending = 1;
    return hdlcWrite(ctx());
  }
  Bytes received() const { return Bytes(client->ctx.rxApdu, client->ctx.rxApdu + client->ctx.messageLength); }
  int64_t nowMs() { return kel::foundation::monotonicMs(); }
};

}  // namespace kel::dlms::stack::testing
