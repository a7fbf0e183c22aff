// Link side of the simulated single-phase meter: finding this meter's requests among the bytes
// on the line, the running clock with the profile and snapshots it writes, fault injection, the
// timed output queue and the request log.
#include <algorithm>
#include <cstring>

#include "single_phase/meter_detail.h"
#include "single_phase/meter_sim.h"

namespace kel::sim::single_phase {

namespace {

bool consume(int32_t& counter) {
  if (counter == 0) return false;
  if (counter > 0) --counter;
  return true;
}

}  // namespace

MeterSim::MeterSim(const MeterState& state) : state_(state) {}

void MeterSim::onReceive(const uint8_t* data, size_t length, int64_t nowMs) {
  if (data == nullptr || length == 0) return;
  // A pause on the line ends whatever partial request came before it.
  if (inputLength_ > 0 && nowMs - lastInputMs_ > kFrameGapMs) inputLength_ = 0;
  lastInputMs_ = nowMs;
  for (size_t i = 0; i < length; ++i) {
    if (inputLength_ == sizeof(input_)) {
      std::memmove(input_, input_ + 1, sizeof(input_) - 1);
      --inputLength_;
    }
    input_[inputLength_++] = data[i];
    // A request for this meter ends at this byte when, from some start, the bytes carry one of its
    // addresses, are long enough for the command and end in a valid CRC. Bytes before the start
    // (noise, requests for other meters) are dropped with it.
    for (size_t start = 0; start + detail::kMinFrame <= inputLength_; ++start) {
      const uint8_t* frame = input_ + start;
      const size_t frameLength = inputLength_ - start;
      const uint32_t address = getBe32(frame);
      if (address != state_.address && (state_.groupAddress == 0 || address != state_.groupAddress)) continue;
      const int expected = detail::requestDataLength(frame[4]);
      if (expected >= 0 && frameLength < static_cast<size_t>(expected) + detail::kMinFrame) continue;
      if (!crcMatches(frame, frameLength)) continue;
      uint8_t copy[sizeof(input_)];
      std::memcpy(copy, frame, frameLength);
      inputLength_ = 0;
      handleFrame(copy, frameLength, nowMs);
      break;
    }
  }
}

void MeterSim::advanceClock(int64_t nowMs) {
  if (clockMs_ < 0) {
    clockMs_ = nowMs;
    return;
  }
  int64_t elapsed = nowMs - clockMs_ + clockRemainderMs_;
  clockMs_ = nowMs;
  if (elapsed < 0) elapsed = 0;
  clockRemainderMs_ = elapsed % 1000;
  const int64_t seconds = elapsed / 1000;
  if (!state_.clockRunning || seconds == 0) return;
  const int64_t before = toSeconds(state_.clock);
  state_.clock = fromSeconds(before + seconds);
  if (state_.recording) recordPeriods(before, before + seconds);
}

void MeterSim::recordPeriods(int64_t from, int64_t to) {
  // A jump longer than the profile memory only leaves its last days behind.
  const int64_t kept = static_cast<int64_t>(kProfileDays) * 86400;
  if (to - from > kept) from = to - kept;
  for (int64_t boundary = (from / 1800 + 1) * 1800; boundary <= to; boundary += 1800) {
    setHalfHour(state_, fromSeconds(boundary - 1800), rawForPower(state_.power));
    if (boundary % 86400 != 0) continue;
    const MeterClock day = fromSeconds(boundary);
    putDaySnapshot(state_, day.year, day.month, day.day, state_.active);
    if (day.day != 1) continue;
    putMonthSnapshot(state_, day.year, day.month, state_.active);
    std::memcpy(state_.monthActive[day.month - 1], state_.active, sizeof(state_.active));
    std::memcpy(state_.monthReactive[day.month - 1], state_.reactive, sizeof(state_.reactive));
    if (day.month == 1) {
      std::memcpy(state_.yearStartActive, state_.active, sizeof(state_.active));
      std::memcpy(state_.yearStartReactive, state_.reactive, sizeof(state_.reactive));
    }
  }
}

void MeterSim::handleFrame(const uint8_t* frame, size_t length, int64_t nowMs) {
  const uint32_t address = getBe32(frame);
  logRequest(frame, length);
  advanceClock(nowMs);
  uint8_t answer[detail::kMaxAnswer];
  if (address != state_.address) {
    // Group address: every meter of the group executes, none answers.
    dispatch(frame + 4, length - 6, answer);
    return;
  }
  if (consume(faults_.silence)) return;
  const size_t answerLength = dispatch(frame + 4, length - 6, answer);
  if (answerLength == 0) return;
  if (consume(faults_.loseAnswer)) return;
  // `address` is the one the request used: a new address (0x00) is answered from the old one.
  queueAnswer(address, answer, answerLength, frame, length, nowMs);
}

void MeterSim::queueAnswer(uint32_t address, const uint8_t* payload, size_t payloadLength, const uint8_t* request,
                           size_t requestLength, int64_t nowMs) {
  // An echo is the request itself coming back at once, as on a line that hears its own sender.
  if (consume(faults_.echo)) queueBytes(request, requestLength, nowMs, requestLength, requestLength);
  uint8_t bytes[detail::kMaxFrame * 2 + 2 * sizeof(faults_.garbageBytes)];
  size_t n = 0;
  bool own = true;
  if (consume(faults_.foreign)) {
    const uint32_t other = faults_.foreignAddress != 0 ? faults_.foreignAddress : address + 1;
    const size_t start = n;
    putBe32(bytes + n, other);
    std::memcpy(bytes + n + 4, payload, payloadLength);
    n = start + appendCrc(bytes + start, 4 + payloadLength);
    own = !faults_.foreignOnly;
  }
  const size_t garbageLength = std::min<size_t>(faults_.garbageLength, sizeof(faults_.garbageBytes));
  if (consume(faults_.garbage)) {
    std::memcpy(bytes + n, faults_.garbageBytes, garbageLength);
    n += garbageLength;
  }
  const size_t frameStart = n;
  if (own) {
    putBe32(bytes + n, address);
    std::memcpy(bytes + n + 4, payload, payloadLength);
    n = frameStart + appendCrc(bytes + frameStart, 4 + payloadLength);
    if (consume(faults_.corruptCrc)) bytes[n - 1] ^= 0xFF;
  }
  const size_t frameEnd = n;
  if (consume(faults_.trailing)) {
    std::memcpy(bytes + n, faults_.garbageBytes, garbageLength);
    n += garbageLength;
  }
  int64_t at = nowMs + state_.answerDelayMs;
  if (consume(faults_.delayed)) at += faults_.delayMs;
  const bool split = own && consume(faults_.split);
  queueBytes(bytes, n, at, split ? frameStart : frameEnd, frameEnd);
  ++answersSent_;
}

void MeterSim::queueBytes(const uint8_t* bytes, size_t length, int64_t at, size_t splitFrom, size_t splitTo) {
  // Output never overtakes what is already queued.
  if (outputLength_ > 0) {
    const size_t last = (outputHead_ + outputLength_ - 1) % kOutputCapacity;
    at = std::max(at, outputAt_[last]);
  }
  const size_t piece = faults_.splitBytes == 0 ? 1 : faults_.splitBytes;
  int64_t byteAt = at;
  for (size_t i = 0; i < length && outputLength_ < kOutputCapacity; ++i) {
    if (i >= splitFrom && i < splitTo) byteAt = at + static_cast<int64_t>((i - splitFrom) / piece) * faults_.splitGapMs;
    const size_t slot = (outputHead_ + outputLength_) % kOutputCapacity;
    output_[slot] = bytes[i];
    outputAt_[slot] = byteAt;
    ++outputLength_;
  }
}

size_t MeterSim::takeOutput(uint8_t* buffer, size_t capacity, int64_t nowMs) {
  size_t n = 0;
  while (n < capacity && outputLength_ > 0 && outputAt_[outputHead_] <= nowMs) {
    buffer[n++] = output_[outputHead_];
    outputHead_ = (outputHead_ + 1) % kOutputCapacity;
    --outputLength_;
  }
  return n;
}

int64_t MeterSim::nextOutputAtMs() const { return outputLength_ > 0 ? outputAt_[outputHead_] : -1; }

void MeterSim::discardOutput() {
  outputHead_ = 0;
  outputLength_ = 0;
}

void MeterSim::logRequest(const uint8_t* frame, size_t length) {
  const size_t n = std::min(length, kSlotBytes);
  std::memcpy(log_[logNext_], frame, n);
  logLength_[logNext_] = static_cast<uint8_t>(n);
  logNext_ = (logNext_ + 1) % kLogSlots;
  if (logCount_ < kLogSlots) ++logCount_;
  ++totalRequests_;
}

size_t MeterSim::requestCount() const { return logCount_; }

size_t MeterSim::request(size_t index, uint8_t* out, size_t capacity) const {
  if (index >= logCount_ || out == nullptr) return 0;
  const size_t slot = (logNext_ + kLogSlots - logCount_ + index) % kLogSlots;
  const size_t n = std::min<size_t>(logLength_[slot], capacity);
  std::memcpy(out, log_[slot], n);
  return n;
}

std::vector<std::vector<uint8_t>> MeterSim::requests() const {
  std::vector<std::vector<uint8_t>> result;
  result.reserve(logCount_);
  for (size_t i = 0; i < logCount_; ++i) {
    uint8_t frame[kSlotBytes];
    const size_t n = request(i, frame, sizeof(frame));
    result.emplace_back(frame, frame + n);
  }
  return result;
}

std::vector<uint8_t> MeterSim::requestCommands() const {
  std::vector<uint8_t> commands;
  commands.reserve(logCount_);
  for (size_t i = 0; i < logCount_; ++i) {
    uint8_t frame[kSlotBytes];
    if (request(i, frame, sizeof(frame)) >= 5) commands.push_back(frame[4]);
  }
  return commands;
}

void MeterSim::clearRequests() {
  logNext_ = 0;
  logCount_ = 0;
}

}  // namespace kel::sim::single_phase
