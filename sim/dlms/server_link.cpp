// Link side of the simulated DLMS server: HDLC (IEC 62056-46) and wrapper (IEC 62056-47) framing,
// fault injection, the timed output queue and the request log.
//
// HDLC server states: NDM (disconnected) until an SNRM, then NRM with V(S)/V(R). Received
// I-frames (go-back-N):
//   N(S) == V(R)          taken; segments answered with RR when the poll bit ends the window
//   N(S) == V(R) - 1      a repeat: the last transmission is sent again (our answer was lost)
//   otherwise             out of sequence: dropped; with the poll bit, RR(V(R)) asks for a resend
// RR from the client: N(R) == V(S) acknowledges the window (the next one goes out, or RR when
// nothing is pending); N(R) naming a frame of the last window makes the server send from there.
#include <algorithm>
#include <cstring>

#include "dlms/server_sim.h"

namespace kel::sim::dlms {

namespace {

constexpr uint8_t kFlag = 0x7E;
constexpr uint8_t kSnrm = 0x83;
constexpr uint8_t kDisc = 0x43;
constexpr uint8_t kUa = 0x63;
constexpr uint8_t kDm = 0x0F;
constexpr uint8_t kFrmr = 0x87;
constexpr uint8_t kUi = 0x03;
constexpr uint8_t kPollFinal = 0x10;
constexpr size_t kOutCapacity = 1 << 19;
constexpr size_t kChunkCapacity = 16384;

const uint16_t* fcsTable() {
  static uint16_t table[256];
  static bool ready = false;
  if (!ready) {
    for (unsigned b = 0; b < 256; ++b) {
      uint16_t v = static_cast<uint16_t>(b);
      for (int i = 0; i < 8; ++i) v = (v & 1) ? static_cast<uint16_t>((v >> 1) ^ 0x8408) : static_cast<uint16_t>(v >> 1);
      table[b] = v;
    }
    ready = true;
  }
  return table;
}

}  // namespace

uint16_t fcs16(const uint8_t* data, size_t length) {
  const uint16_t* table = fcsTable();
  uint16_t fcs = 0xFFFF;
  for (size_t i = 0; i < length; ++i) fcs = static_cast<uint16_t>((fcs >> 8) ^ table[(fcs ^ data[i]) & 0xFF]);
  return static_cast<uint16_t>(~fcs);
}

// ---------------------------------------------------------------------------------------------
// Construction, state

CosemObject* ServerState::find(uint16_t classId, const Obis& ln) const {
  for (const auto& object : objects) {
    if (object->classId() == classId && object->logicalName() == ln) return object.get();
  }
  return nullptr;
}

CosemObject* ServerState::find(const Obis& ln) const {
  for (const auto& object : objects) {
    if (object->logicalName() == ln) return object.get();
  }
  return nullptr;
}

Clock* ServerState::clock() const {
  for (const auto& object : objects) {
    if (auto* c = dynamic_cast<Clock*>(object.get())) return c;
  }
  return nullptr;
}

ClientConfig* ServerState::client(uint16_t address) {
  for (auto& c : clients) {
    if (c.address == address) return &c;
  }
  return nullptr;
}

ServerSim::ServerSim(ServerState state) : state_(std::move(state)) {
  fcsTable();
  // Secrets change in place (SET of the association's secret, change_HLS_secret): room reserved now.
  for (auto& c : state_.clients) c.secret.reserve(64);
  associations_.resize(state_.clients.size() + 1);
  const size_t maxFrame = std::max<size_t>(state_.maxInfoTransmit, state_.maxInfoReceive) + 32;
  input_.resize(maxFrame * 2 + 64);
  rxMessage_.resize(state_.requestCapacity + 16);
  plain_.resize(state_.requestCapacity + 16);
  setBuffer_.resize(state_.requestCapacity + 16);
  txMessage_.resize(state_.responseCapacity + 64);
  response_.resize(state_.responseCapacity + 64);
  scratch_.resize(state_.responseCapacity + 64);
  frame_.resize(8 * maxFrame + 64);
  last_.resize(8 * maxFrame + 64);
  out_.resize(kOutCapacity);
  chunks_.resize(kChunkCapacity);
  log_.resize(kLogSlots);
}

ServerSim::~ServerSim() = default;

bool ServerSim::consume(int32_t& counter) {
  if (counter == 0) return false;
  if (counter > 0) --counter;
  return true;
}

ClientConfig* ServerSim::clientConfig(uint16_t address) { return state_.client(address); }

Association* ServerSim::associationFor(uint16_t client) {
  for (size_t i = 0; i < state_.clients.size(); ++i) {
    if (state_.clients[i].address == client) {
      if (associations_.size() <= i) return nullptr;  // clients added after construction
      associations_[i].client = client;
      return &associations_[i];
    }
  }
  // Unknown clients share the spare record; it never reaches the associated state.
  Association& spare = associations_.back();
  spare = Association{};
  spare.client = client;
  return &spare;
}

const Association* ServerSim::association(uint16_t client) const {
  for (size_t i = 0; i < state_.clients.size() && i < associations_.size(); ++i) {
    if (state_.clients[i].address == client) return &associations_[i];
  }
  return nullptr;
}

void ServerSim::resetAssociations() {
  for (auto& a : associations_) a = Association{};
  long_ = LongTransfer{};
  blockIn_.active = false;
}

void ServerSim::dropLink() {
  link_ = Link{};
  inputLength_ = 0;
  wrapperLength_ = 0;
  resetAssociations();
}

void ServerSim::expireIdle(int64_t nowMs) {
  if (state_.inactivityMs <= 0) return;
  if (link_.connected && nowMs - link_.lastActivityMs > state_.inactivityMs) {
    link_ = Link{};
    resetAssociations();
  }
  for (auto& a : associations_) {
    if (a.status != Association::kNone && nowMs - a.lastActivityMs > state_.inactivityMs) a = Association{};
  }
}

// ---------------------------------------------------------------------------------------------
// Request log

void ServerSim::logRequest(uint16_t client, bool ciphered, const uint8_t* apdu, size_t length) {
  LoggedRequest& entry = log_[logNext_];
  entry.client = client;
  entry.ciphered = ciphered;
  entry.length = length;
  std::memcpy(entry.bytes, apdu, std::min(length, sizeof(entry.bytes)));
  logNext_ = (logNext_ + 1) % kLogSlots;
  if (logCount_ < kLogSlots) ++logCount_;
  ++totalRequests_;
}

bool ServerSim::request(size_t index, LoggedRequest& out) const {
  if (index >= logCount_) return false;
  out = log_[(logNext_ + kLogSlots - logCount_ + index) % kLogSlots];
  return true;
}

std::vector<std::vector<uint8_t>> ServerSim::requests() const {
  std::vector<std::vector<uint8_t>> result;
  for (size_t i = 0; i < logCount_; ++i) {
    LoggedRequest entry;
    request(i, entry);
    result.emplace_back(entry.bytes, entry.bytes + std::min(entry.length, sizeof(entry.bytes)));
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// Output queue: bytes in a ring, in chunks that become readable at given times.

void ServerSim::transmit(const uint8_t* data, size_t length, int64_t nowMs, bool messageEnd) {
  if (transmissionBytes_ == 0) {
    transmissionAt_ = nowMs + state_.answerDelayMs + faults_.extraDelayMs;
    if (chunkCount_ > 0) {
      const Chunk& lastChunk = chunks_[(chunkHead_ + chunkCount_ - 1) % kChunkCapacity];
      transmissionAt_ = std::max(transmissionAt_, lastChunk.at);
    }
  }
  size_t piece = splitThis_ ? std::max<uint32_t>(1, faults_.splitBytes) : length;
  size_t done = 0;
  while (done < length) {
    if (chunkCount_ == kChunkCapacity || outLength_ == kOutCapacity) return;  // line saturated: lost
    size_t n = std::min(piece - (splitThis_ ? transmissionBytes_ % piece : 0), length - done);
    if (n == 0) n = std::min(piece, length - done);
    n = std::min(n, kOutCapacity - outLength_);
    int64_t at = transmissionAt_;
    if (splitThis_) at += static_cast<int64_t>(transmissionBytes_ / piece) * faults_.splitGapMs;
    for (size_t i = 0; i < n; ++i) out_[(outHead_ + outLength_ + i) % kOutCapacity] = data[done + i];
    outLength_ += n;
    done += n;
    transmissionBytes_ += n;
    chunks_[(chunkHead_ + chunkCount_) % kChunkCapacity] = Chunk{static_cast<uint32_t>(n), at, done == length && messageEnd};
    ++chunkCount_;
  }
}

void ServerSim::flushTransmission(int64_t) {
  transmissionBytes_ = 0;
  splitThis_ = false;
}

size_t ServerSim::takeOutput(uint8_t* buffer, size_t capacity, int64_t nowMs) {
  size_t n = 0;
  while (n < capacity && chunkCount_ > 0) {
    Chunk& chunk = chunks_[chunkHead_];
    if (chunk.at > nowMs) break;
    size_t take = std::min<size_t>(chunk.length, capacity - n);
    for (size_t i = 0; i < take; ++i) buffer[n + i] = out_[(outHead_ + i) % kOutCapacity];
    outHead_ = (outHead_ + take) % kOutCapacity;
    outLength_ -= take;
    n += take;
    chunk.length -= static_cast<uint32_t>(take);
    if (chunk.length == 0) {
      chunkHead_ = (chunkHead_ + 1) % kChunkCapacity;
      --chunkCount_;
    }
  }
  return n;
}

size_t ServerSim::takeMessage(uint8_t* buffer, size_t capacity, int64_t nowMs) {
  // A message is ready when all its chunks are.
  size_t total = 0;
  size_t i = 0;
  for (; i < chunkCount_; ++i) {
    const Chunk& chunk = chunks_[(chunkHead_ + i) % kChunkCapacity];
    if (chunk.at > nowMs) return 0;
    total += chunk.length;
    if (chunk.messageEnd) break;
  }
  if (i == chunkCount_ || total > capacity) {
    if (total > capacity && i < chunkCount_) {
      // Larger than the datagram: drop it whole rather than send a part.
      size_t scratch = 0;
      uint8_t sink[256];
      while (scratch < total) scratch += takeOutput(sink, std::min(sizeof(sink), total - scratch), nowMs);
    }
    return 0;
  }
  return takeOutput(buffer, total, nowMs);
}

int64_t ServerSim::nextOutputAtMs() const { return chunkCount_ > 0 ? chunks_[chunkHead_].at : -1; }

void ServerSim::discardOutput() {
  outHead_ = outLength_ = 0;
  chunkHead_ = chunkCount_ = 0;
  inputLength_ = 0;
  wrapperLength_ = 0;
  // A new TCP connection to a wrapper server starts without associations.
  if (state_.transport == Transport::kWrapper) resetAssociations();
}

// ---------------------------------------------------------------------------------------------
// Input

void ServerSim::onReceive(const uint8_t* data, size_t length, int64_t nowMs) {
  if (data == nullptr || length == 0) return;
  expireIdle(nowMs);
  if (state_.transport == Transport::kHdlc) {
    hdlcReceive(data, length, nowMs);
  } else {
    wrapperReceive(data, length, nowMs);
  }
}

void ServerSim::onDatagram(const uint8_t* data, size_t length, int64_t nowMs) {
  // Each datagram is one whole message: whatever a previous datagram left unfinished is dropped.
  inputLength_ = 0;
  wrapperLength_ = 0;
  onReceive(data, length, nowMs);
  inputLength_ = 0;
}

void ServerSim::hdlcReceive(const uint8_t* data, size_t length, int64_t nowMs) {
  // A pause of a second ends any partial frame (the inter-octet time-out of the line).
  if (inputLength_ > 0 && nowMs - lastInputMs_ > 1000) inputLength_ = 0;
  lastInputMs_ = nowMs;
  size_t used = 0;
  while (used < length) {
    size_t n = std::min(length - used, input_.size() - inputLength_);
    std::memcpy(input_.data() + inputLength_, data + used, n);
    inputLength_ += n;
    used += n;
    // Take every complete frame: flag, format (0xA.), length, ..., flag.
    size_t pos = 0;
    while (true) {
      while (pos < inputLength_ && input_[pos] != kFlag) ++pos;
      while (pos + 1 < inputLength_ && input_[pos + 1] == kFlag) ++pos;  // repeated flags
      if (pos + 3 > inputLength_) break;
      const uint8_t* f = input_.data() + pos + 1;
      if ((f[0] & 0xF0) != 0xA0) {
        ++pos;
        ++framesRejected_;
        continue;
      }
      size_t frameLength = ((f[0] & 0x07u) << 8) | f[1];
      if (frameLength < 7) {
        ++pos;
        ++framesRejected_;
        continue;
      }
      if (pos + 1 + frameLength + 1 > inputLength_) {
        if (frameLength + 2 > input_.size()) {  // longer than any frame we take: skip this flag
          ++pos;
          ++framesRejected_;
          continue;
        }
        break;
      }
      if (f[frameLength] != kFlag) {
        ++pos;
        ++framesRejected_;
        continue;
      }
      hdlcFrame(f, frameLength, nowMs);
      pos += frameLength + 1;  // the closing flag may open the next frame
    }
    if (pos > 0) {
      std::memmove(input_.data(), input_.data() + pos, inputLength_ - pos);
      inputLength_ -= pos;
    }
    if (inputLength_ == input_.size()) inputLength_ = 0;  // garbage without flags
  }
}

void ServerSim::hdlcFrame(const uint8_t* f, size_t length, int64_t nowMs) {
  // Destination (server): 1, 2 or 4 bytes, the last with bit 0 set; source (client): 1 byte.
  size_t dstLength = 0;
  while (dstLength < 4 && 2 + dstLength < length && !(f[2 + dstLength] & 1)) ++dstLength;
  ++dstLength;
  if (dstLength == 3 || dstLength > 4 || 2 + dstLength + 4 > length) {
    ++framesRejected_;
    return;
  }
  const uint8_t* dst = f + 2;
  const uint8_t src = f[2 + dstLength];
  if (!(src & 1)) {
    ++framesRejected_;
    return;
  }
  const size_t headerLength = 2 + dstLength + 1 + 1;  // format, addresses, control
  if (length < headerLength + 2) {
    ++framesRejected_;
    return;
  }
  uint16_t hcs = fcs16(f, headerLength);
  if (f[headerLength] != (hcs & 0xFF) || f[headerLength + 1] != (hcs >> 8)) {
    ++framesRejected_;
    return;
  }
  const uint8_t* info = nullptr;
  size_t infoLength = 0;
  if (length > headerLength + 2) {
    if (length < headerLength + 2 + 2 + 1) {
      ++framesRejected_;
      return;
    }
    uint16_t fcs = fcs16(f, length - 2);
    if (f[length - 2] != (fcs & 0xFF) || f[length - 1] != (fcs >> 8)) {
      ++framesRejected_;
      return;
    }
    info = f + headerLength + 2;
    infoLength = length - headerLength - 4;
  }

  // Is it for us?
  uint16_t upper = 0, lower = 0;
  bool hasLower = true;
  if (dstLength == 1) {
    upper = dst[0] >> 1;
    hasLower = false;
  } else if (dstLength == 2) {
    upper = dst[0] >> 1;
    lower = dst[1] >> 1;
  } else {
    upper = static_cast<uint16_t>(((dst[0] >> 1) << 7) | (dst[1] >> 1));
    lower = static_cast<uint16_t>(((dst[2] >> 1) << 7) | (dst[3] >> 1));
  }
  const uint16_t allStations = dstLength == 4 ? 0x3FFF : 0x7F;
  const bool upperOk = upper == state_.upperAddress || upper == allStations;
  const bool lowerOk = !hasLower ? state_.acceptOneByteAddress : (lower == state_.lowerAddress || lower == allStations);
  if (!upperOk || !lowerOk) return;
  const bool broadcast = upper == allStations || (hasLower && lower == allStations);
  const uint16_t client = src >> 1;
  const uint8_t control = f[headerLength - 1];
  ++framesReceived_;

  ++inputFrameNumber_;
  if (faults_.dropInputAfter > 0 && --faults_.dropInputAfter == 0) return;
  if (consume(faults_.silence)) return;
  if (consume(faults_.dropLink)) {
    link_ = Link{};
    resetAssociations();
  }

  if (!broadcast) {
    std::memcpy(link_.serverAddress, dst, dstLength);
    link_.serverAddressLength = static_cast<uint8_t>(dstLength);
  }
  const bool poll = (control & kPollFinal) != 0;
  const uint8_t kind = control & static_cast<uint8_t>(~kPollFinal);

  // UI frames: unconfirmed service; answered only when polled and there is something to say.
  if (kind == kUi) {
    if (info == nullptr) return;
    if (link_.connected && link_.client == client) link_.lastActivityMs = nowMs;
    if (infoLength >= 3 && info[0] == 0xE6 && info[1] == 0xE6 && info[2] == 0x00) {
      size_t n = handleApdu(client, info + 3, infoLength - 3, nowMs, txMessage_.data() + 3, txMessage_.size() - 3);
      swallow_ = false;
      if (n > 0 && poll && !broadcast && n + 3 <= link_.maxInfoTx) {
        txMessage_[0] = 0xE6, txMessage_[1] = 0xE7, txMessage_[2] = 0x00;
        hdlcSendControl(kUi | kPollFinal, txMessage_.data(), n + 3, nowMs, false);
      }
    }
    return;
  }
  if (broadcast) return;

  if (kind == kSnrm) {
    // Parameters: 81 80 group-length, then (id, length, value) for 05..08.
    uint32_t txProposal = 128, rxProposal = 128, winTx = 1, winRx = 1;
    if (info != nullptr) {
      Reader in(info, infoLength);
      if (in.byte() == 0x81 && in.byte() == 0x80) {
        size_t group = in.byte();
        size_t end = in.position() + group;
        while (in.ok() && in.position() < end && in.position() < infoLength) {
          uint8_t id = in.byte();
          uint8_t len = in.byte();
          uint32_t v = 0;
          for (uint8_t i = 0; i < len && in.ok(); ++i) v = (v << 8) | in.byte();
          if (!in.ok() || len > 4) break;
          if (id == 0x05) txProposal = v;   // client transmits: we receive
          if (id == 0x06) rxProposal = v;   // client receives: we transmit
          if (id == 0x07) winTx = v;
          if (id == 0x08) winRx = v;
        }
      }
    }
    link_ = Link{};
    resetAssociations();
    link_.connected = true;
    link_.client = client;
    std::memcpy(link_.serverAddress, dst, dstLength);
    link_.serverAddressLength = static_cast<uint8_t>(dstLength);
    // The frame length field has 11 bits: with a 4-byte address, control, HCS and FCS a frame
    // carries at most 2035 information bytes, whatever the settings allow.
    constexpr uint32_t kLargestInformation = 2035;
    link_.maxInfoTx = static_cast<uint16_t>(
        std::clamp<uint32_t>(rxProposal, 32, std::min<uint32_t>(state_.maxInfoTransmit, kLargestInformation)));
    link_.maxInfoRx = static_cast<uint16_t>(
        std::clamp<uint32_t>(txProposal, 32, std::min<uint32_t>(state_.maxInfoReceive, kLargestInformation)));
    link_.windowTx = static_cast<uint8_t>(std::clamp<uint32_t>(winRx, 1, std::min<uint8_t>(state_.windowTransmit, 7)));
    link_.windowRx = static_cast<uint8_t>(std::clamp<uint32_t>(winTx, 1, std::min<uint8_t>(state_.windowReceive, 7)));
    link_.lastActivityMs = nowMs;
    uint8_t params[32];
    size_t n = uaParameters(params);
    hdlcSendControl(kUa | kPollFinal, params, n, nowMs, false);
    return;
  }

  if (kind == kDisc) {
    bool ua = state_.discAnswer == DiscAnswer::kAlwaysUa ||
              (state_.discAnswer == DiscAnswer::kByState && link_.connected);
    // The answer goes to the station that sent the DISC, also when no link is up.
    if (!link_.connected) link_.client = client;
    if (ua) {
      uint8_t params[32];
      size_t n = state_.uaParametersOnDisc ? uaParameters(params) : 0;
      hdlcSendControl(kUa | kPollFinal, params, n, nowMs, false);
    } else {
      hdlcSendControl(kDm | kPollFinal, nullptr, 0, nowMs, false);
    }
    link_.connected = false;
    link_.txPending = false;
    resetAssociations();
    return;
  }

  if (!link_.connected || link_.client != client) {
    // Disconnected mode: every command with the poll bit gets DM, sent to the station that sent it
    // (the link's own client, if any, stays as it was).
    if (poll) {
      const uint16_t linkClient = link_.client;
      link_.client = client;
      hdlcSendControl(kDm | kPollFinal, nullptr, 0, nowMs, false);
      link_.client = linkClient;
    }
    return;
  }
  link_.lastActivityMs = nowMs;

  if ((control & 0x01) == 0) {
    // I-frame.
    const uint8_t ns = (control >> 1) & 7;
    const bool segmented = (f[0] & 0x08) != 0;
    if (info != nullptr && infoLength > link_.maxInfoRx) {
      uint8_t frmr[3] = {control, static_cast<uint8_t>((link_.vr << 5) | (link_.vs << 1)), 0x04};
      hdlcSendControl(kFrmr | kPollFinal, frmr, 3, nowMs, false);
      return;
    }
    if (ns == link_.vr) {
      if (consume(faults_.busy)) {
        hdlcSendControl(static_cast<uint8_t>((link_.vr << 5) | 0x05 | kPollFinal), nullptr, 0, nowMs, false);
        return;
      }
      link_.vr = (link_.vr + 1) & 7;
      link_.txPending = false;  // a new request ends whatever we were sending
      if (info != nullptr) {
        if (link_.rxLength + infoLength <= rxMessage_.size()) {
          std::memcpy(rxMessage_.data() + link_.rxLength, info, infoLength);
          link_.rxLength += infoLength;
        } else {
          link_.rxOverflow = true;
        }
      }
      if (segmented) {
        if (poll) hdlcSendControl(static_cast<uint8_t>((link_.vr << 5) | 0x01 | kPollFinal), nullptr, 0, nowMs, true);
        return;
      }
      size_t messageLength = link_.rxLength;
      bool overflow = link_.rxOverflow;
      link_.rxLength = 0;
      link_.rxOverflow = false;
      size_t n = 0;
      if (!overflow && messageLength >= 3 && rxMessage_[0] == 0xE6 && rxMessage_[1] == 0xE6 && rxMessage_[2] == 0x00) {
        n = handleApdu(client, rxMessage_.data() + 3, messageLength - 3, nowMs, txMessage_.data() + 3,
                       txMessage_.size() - 3);
      }
      if (n == 0) {
        if (swallow_) {
          swallow_ = false;  // silenced in the middle of an operation: not even an RR
          return;
        }
        hdlcSendControl(static_cast<uint8_t>((link_.vr << 5) | 0x01 | kPollFinal), nullptr, 0, nowMs, true);
        return;
      }
      if (consume(faults_.eventNotification)) {
        uint8_t event[96];
        size_t e = eventNotification(event + 3, sizeof(event) - 3, nowMs);
        event[0] = 0xE6, event[1] = 0xE7, event[2] = 0x00;
        if (e > 0) hdlcSendControl(kUi, event, e + 3, nowMs, false);
      }
      txMessage_[0] = 0xE6, txMessage_[1] = 0xE7, txMessage_[2] = 0x00;
      hdlcSendMessage(txMessage_.data(), n + 3, nowMs);
      return;
    }
    if (ns == ((link_.vr + 7) & 7)) {
      // The client repeats its last frame: it did not get our answer. Send it again.
      if (poll) {
        if (link_.lastLength > 0) {
          transmit(last_.data(), link_.lastLength, nowMs, true);
          flushTransmission(nowMs);
        } else {
          hdlcSendControl(static_cast<uint8_t>((link_.vr << 5) | 0x01 | kPollFinal), nullptr, 0, nowMs, true);
        }
      }
      return;
    }
    // A frame of the window was lost: drop this one (what was taken of the message stays); the
    // poll asks for a resend from V(R).
    if (poll) hdlcSendControl(static_cast<uint8_t>((link_.vr << 5) | 0x01 | kPollFinal), nullptr, 0, nowMs, true);
    return;
  }

  if ((control & 0x0F) == 0x01 || (control & 0x0F) == 0x05) {
    // RR or RNR: N(R) acknowledges our frames up to N(R) - 1.
    const uint8_t nr = (control >> 5) & 7;
    const bool clientBusy = (control & 0x0F) == 0x05;
    if (consume(faults_.busy)) {
      hdlcSendControl(static_cast<uint8_t>((link_.vr << 5) | 0x05 | kPollFinal), nullptr, 0, nowMs, false);
      return;
    }
    // Does N(R) name a frame of the last transmission (the client missed it and what followed)?
    for (uint8_t i = 0; i < link_.lastFrames; ++i) {
      if (link_.lastSeq[i] == nr && nr != link_.vs) {
        if (!clientBusy) hdlcResendFrom(nr, nowMs);
        return;
      }
    }
    if (clientBusy || !poll) return;
    if (link_.txPending && nr == link_.vs) {
      hdlcSendWindow(nowMs);
      return;
    }
    hdlcSendControl(static_cast<uint8_t>((link_.vr << 5) | 0x01 | kPollFinal), nullptr, 0, nowMs, false);
    return;
  }

  // Any other command in NRM: frame reject.
  uint8_t frmr[3] = {control, static_cast<uint8_t>((link_.vr << 5) | (link_.vs << 1)), 0x01};
  if (poll) hdlcSendControl(kFrmr | kPollFinal, frmr, 3, nowMs, false);
}

size_t ServerSim::uaParameters(uint8_t* out) const {
  size_t n = 0;
  out[n++] = 0x81;
  out[n++] = 0x80;
  size_t groupAt = n++;
  auto put = [&](uint8_t id, uint32_t value, int width) {
    out[n++] = id;
    out[n++] = static_cast<uint8_t>(width);
    for (int i = width - 1; i >= 0; --i) out[n++] = static_cast<uint8_t>(value >> (8 * i));
  };
  put(0x05, link_.maxInfoTx, link_.maxInfoTx > 0xFF ? 2 : 1);
  put(0x06, link_.maxInfoRx, link_.maxInfoRx > 0xFF ? 2 : 1);
  put(0x07, link_.windowTx, 4);
  put(0x08, link_.windowRx, 4);
  out[groupAt] = static_cast<uint8_t>(n - groupAt - 1);
  return n;
}

size_t ServerSim::hdlcBuildFrame(uint8_t* out, uint8_t control, bool segmented, const uint8_t* info,
                                 size_t infoLength) {
  size_t n = 0;
  out[n++] = kFlag;
  size_t formatAt = n;
  n += 2;
  out[n++] = static_cast<uint8_t>((link_.client << 1) | 1);
  std::memcpy(out + n, link_.serverAddress, link_.serverAddressLength);
  n += link_.serverAddressLength;
  out[n++] = control;
  size_t frameLength = 2 + 1 + link_.serverAddressLength + 1 + 2 + (infoLength > 0 ? infoLength + 2 : 0);
  out[formatAt] = static_cast<uint8_t>(0xA0 | (segmented ? 0x08 : 0) | ((frameLength >> 8) & 0x07));
  out[formatAt + 1] = static_cast<uint8_t>(frameLength);
  uint16_t hcs = fcs16(out + formatAt, n - formatAt);
  out[n++] = static_cast<uint8_t>(hcs);
  out[n++] = static_cast<uint8_t>(hcs >> 8);
  if (infoLength > 0) {
    std::memcpy(out + n, info, infoLength);
    n += infoLength;
    uint16_t fcs = fcs16(out + formatAt, n - formatAt);
    out[n++] = static_cast<uint8_t>(fcs);
    out[n++] = static_cast<uint8_t>(fcs >> 8);
  }
  out[n++] = kFlag;
  return n;
}

// Sends one frame: applies the output faults and remembers it as the last transmission when asked.
void ServerSim::hdlcSendControl(uint8_t control, const uint8_t* info, size_t infoLength, int64_t nowMs,
                                bool remember) {
  size_t n = hdlcBuildFrame(frame_.data(), control, false, info, infoLength);
  if (remember) {
    std::memcpy(last_.data(), frame_.data(), n);
    link_.lastLength = n;
    link_.lastFrames = 0;
  }
  splitThis_ = consume(faults_.split);
  ++framesSent_;
  ++outputFrameNumber_;
  bool lost = faults_.dropOutputAfter > 0 && --faults_.dropOutputAfter == 0;
  if (!lost) {
    if (consume(faults_.corruptFcs)) frame_[n - 2] ^= 0xFF;
    transmit(frame_.data(), n, nowMs, true);
    if (consume(faults_.duplicate)) transmit(frame_.data(), n, nowMs, true);
  }
  flushTransmission(nowMs);
}

void ServerSim::hdlcSendMessage(const uint8_t* message, size_t length, int64_t nowMs) {
  if (message != txMessage_.data()) std::memcpy(txMessage_.data(), message, length);
  link_.txLength = length;
  link_.txOffset = 0;
  link_.txPending = true;
  hdlcSendWindow(nowMs);
}

// Sends up to windowTx segments from txOffset; the last frame of the window (or of the message)
// carries the final bit. The transmission is remembered for repeats.
void ServerSim::hdlcSendWindow(int64_t nowMs) {
  const size_t payload = state_.segmentPayload > 0 ? std::min<size_t>(state_.segmentPayload, link_.maxInfoTx)
                                                   : link_.maxInfoTx;
  size_t n = 0;
  link_.lastFrames = 0;
  splitThis_ = consume(faults_.split);
  for (uint8_t k = 0; k < link_.windowTx && link_.txOffset < link_.txLength; ++k) {
    size_t chunk = std::min(payload, link_.txLength - link_.txOffset);
    bool lastSegment = link_.txOffset + chunk >= link_.txLength;
    bool final = lastSegment || k + 1 == link_.windowTx;
    uint8_t control = static_cast<uint8_t>((link_.vr << 5) | (link_.vs << 1) | (final ? kPollFinal : 0));
    link_.lastStart[k] = n;
    link_.lastSeq[k] = link_.vs;
    ++link_.lastFrames;
    size_t start = n;
    n += hdlcBuildFrame(last_.data() + n, control, !lastSegment, txMessage_.data() + link_.txOffset, chunk);
    link_.vs = (link_.vs + 1) & 7;
    link_.txOffset += chunk;
    // Output faults work per frame.
    ++framesSent_;
    ++outputFrameNumber_;
    bool lost = faults_.dropOutputAfter > 0 && --faults_.dropOutputAfter == 0;
    if (!lost) {
      std::memcpy(frame_.data(), last_.data() + start, n - start);
      if (consume(faults_.corruptFcs)) frame_[n - start - 2] ^= 0xFF;
      transmit(frame_.data(), n - start, nowMs, final);
      if (consume(faults_.duplicate)) transmit(frame_.data(), n - start, nowMs, final);
    }
  }
  link_.lastLength = n;
  link_.txPending = link_.txOffset < link_.txLength;
  flushTransmission(nowMs);
}

// Go back to the frame numbered seq in the last transmission and send from there again.
void ServerSim::hdlcResendFrom(uint8_t seq, int64_t nowMs) {
  uint8_t k = 0;
  while (k < link_.lastFrames && link_.lastSeq[k] != seq) ++k;
  if (k == link_.lastFrames) return;
  splitThis_ = consume(faults_.split);
  for (uint8_t i = k; i < link_.lastFrames; ++i) {
    size_t end = i + 1 < link_.lastFrames ? link_.lastStart[i + 1] : link_.lastLength;
    ++framesSent_;
    bool lost = faults_.dropOutputAfter > 0 && --faults_.dropOutputAfter == 0;
    if (!lost) transmit(last_.data() + link_.lastStart[i], end - link_.lastStart[i], nowMs, i + 1 == link_.lastFrames);
  }
  flushTransmission(nowMs);
}

// ---------------------------------------------------------------------------------------------
// Wrapper

void ServerSim::wrapperReceive(const uint8_t* data, size_t length, int64_t nowMs) {
  size_t used = 0;
  while (used < length) {
    // Header first, then the announced APDU.
    size_t want = inputLength_ < 8 ? 8 - inputLength_ : 8 + wrapperLength_ - inputLength_;
    size_t n = std::min(want, length - used);
    if (inputLength_ + n > rxMessage_.size()) {
      inputLength_ = 0;  // longer than any request we take: dropped
      return;
    }
    std::memcpy(rxMessage_.data() + inputLength_, data + used, n);
    inputLength_ += n;
    used += n;
    if (inputLength_ == 8) {
      wrapperLength_ = (static_cast<size_t>(rxMessage_[6]) << 8) | rxMessage_[7];
      if (8 + wrapperLength_ > rxMessage_.size()) {
        inputLength_ = 0;
        return;
      }
    }
    if (inputLength_ >= 8 && inputLength_ == 8 + wrapperLength_) {
      inputLength_ = 0;
      wrapperMessage(rxMessage_.data(), rxMessage_.data() + 8, wrapperLength_, nowMs);
    }
  }
}

void ServerSim::wrapperMessage(const uint8_t* header, const uint8_t* apdu, size_t length, int64_t nowMs) {
  const uint16_t version = static_cast<uint16_t>((header[0] << 8) | header[1]);
  const uint16_t source = static_cast<uint16_t>((header[2] << 8) | header[3]);
  const uint16_t destination = static_cast<uint16_t>((header[4] << 8) | header[5]);
  if (version != 1 || destination != state_.wPort) {
    ++framesRejected_;
    return;
  }
  ++framesReceived_;
  if (faults_.dropInputAfter > 0 && --faults_.dropInputAfter == 0) return;
  if (consume(faults_.silence)) return;
  if (consume(faults_.dropLink)) resetAssociations();
  // Handled where it was received, as over HDLC: plain_ is where a ciphered request is deciphered
  // to, so the request must not sit there itself. The answer is complete before more input is
  // taken into the receive buffer.
  uint8_t* answer = txMessage_.data() + 8;
  size_t n = handleApdu(source, apdu, length, nowMs, answer, txMessage_.size() - 8);
  swallow_ = false;
  if (n == 0) return;
  auto send = [&](uint8_t* message, size_t apduLength) {
    message[0] = 0x00, message[1] = 0x01;
    message[2] = static_cast<uint8_t>(state_.wPort >> 8), message[3] = static_cast<uint8_t>(state_.wPort);
    message[4] = static_cast<uint8_t>(source >> 8), message[5] = static_cast<uint8_t>(source);
    message[6] = static_cast<uint8_t>(apduLength >> 8), message[7] = static_cast<uint8_t>(apduLength);
    splitThis_ = consume(faults_.split);
    ++framesSent_;
    bool lost = faults_.dropOutputAfter > 0 && --faults_.dropOutputAfter == 0;
    if (!lost) {
      transmit(message, apduLength + 8, nowMs, true);
      if (consume(faults_.duplicate)) transmit(message, apduLength + 8, nowMs, true);
    }
    flushTransmission(nowMs);
  };
  if (consume(faults_.eventNotification)) {
    uint8_t event[96];
    size_t e = eventNotification(event + 8, sizeof(event) - 8, nowMs);
    if (e > 0) send(event, e);
  }
  send(txMessage_.data(), n);
}

// ---------------------------------------------------------------------------------------------
// Shared line

void SharedLine::onReceive(const uint8_t* data, size_t length, int64_t nowMs) {
  for (ByteDevice* d : devices_) d->onReceive(data, length, nowMs);
}

size_t SharedLine::takeOutput(uint8_t* buffer, size_t capacity, int64_t nowMs) {
  size_t n = 0;
  while (n < capacity) {
    ByteDevice* first = nullptr;
    int64_t firstAt = -1;
    for (ByteDevice* d : devices_) {
      int64_t at = d->nextOutputAtMs();
      if (at >= 0 && at <= nowMs && (firstAt < 0 || at < firstAt)) first = d, firstAt = at;
    }
    if (first == nullptr) break;
    size_t got = first->takeOutput(buffer + n, capacity - n, nowMs);
    if (got == 0) break;
    n += got;
  }
  return n;
}

int64_t SharedLine::nextOutputAtMs() const {
  int64_t next = -1;
  for (ByteDevice* d : devices_) {
    int64_t at = d->nextOutputAtMs();
    if (at >= 0 && (next < 0 || at < next)) next = at;
  }
  return next;
}

void SharedLine::discardOutput() {
  for (ByteDevice* d : devices_) d->discardOutput();
}

}  // namespace kel::sim::dlms
