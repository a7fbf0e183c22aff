// Link side of the simulated three-phase meter: request assembly and CRC check, the session with
// its idle limit, fault injection, the timed output queue and the request log.
#include <algorithm>
#include <cstring>

#include "three_phase/meter_detail.h"
#include "three_phase/meter_sim.h"

namespace kel::sim::three_phase {

MeterSim::MeterSim(const MeterState& state) : state_(state) {}

// Fault counters: 0 means off, a positive value fires and counts down by one, and a negative value
// fires every time without changing.
bool MeterSim::consume(int32_t& counter) {
  if (counter == 0) return false;
  if (counter > 0) --counter;
  return true;
}

void MeterSim::onReceive(const uint8_t* data, size_t length, int64_t nowMs) {
  if (data == nullptr || length == 0) return;
  // A pause on the line ends whatever partial request came before it.
  if (inputLength_ > 0 && nowMs - lastInputMs_ > kFrameGapMs) inputLength_ = 0;
  lastInputMs_ = nowMs;
  for (size_t i = 0; i < length; ++i) {
    // When the buffer is full, the oldest byte is dropped so the newest bytes always fit.
    if (inputLength_ == sizeof(input_)) {
      std::memmove(input_, input_ + 1, sizeof(input_) - 1);
      --inputLength_;
    }
    input_[inputLength_++] = data[i];
  }
  // The request is complete when the bytes from some start to the end carry a valid CRC. Leading
  // bytes before it (line noise, a frame for someone else with a bad CRC) are skipped.
  for (size_t start = 0; start + 4 <= inputLength_; ++start) {
    size_t frameLength = inputLength_ - start;
    const uint8_t* frame = input_ + start;
    uint16_t crc = crc16Modbus(frame, frameLength - 2);
    if (frame[frameLength - 2] != static_cast<uint8_t>(crc & 0xFF) ||
        frame[frameLength - 1] != static_cast<uint8_t>(crc >> 8)) {
      continue;
    }
    // The frame is copied out before the buffer is reset, so handling works on its own bytes.
    uint8_t copy[sizeof(input_)];
    std::memcpy(copy, frame, frameLength);
    inputLength_ = 0;
    handleFrame(copy, frameLength, nowMs);
    return;
  }
}

// The first call only sets the reference time. Later calls carry the sub-second remainder: three
// 400 ms steps give 400, 800, then 1200 ms, which is one second with 200 ms kept. Time going
// backwards counts as zero.
void MeterSim::advanceClock(int64_t nowMs) {
  if (clockMs_ < 0) {
    clockMs_ = nowMs;
    return;
  }
  int64_t elapsed = nowMs - clockMs_ + clockRemainderMs_;
  clockMs_ = nowMs;
  if (elapsed < 0) elapsed = 0;
  clockRemainderMs_ = elapsed % 1000;
  int64_t seconds = elapsed / 1000;
  if (!state_.clockRunning || seconds == 0) return;
  MeterClock before = state_.clock;
  detail::secondsToClock(detail::clockToSeconds(state_.clock) + seconds, state_.clock);
  state_.clock.winterTime = before.winterTime;
  if (before.day != state_.clock.day || before.month != state_.clock.month || before.year != state_.clock.year) {
    // A date change allows the day's clock correction again.
    state_.correctionUsedToday = false;
  }
  syncProfiles();
}

// Frames are truncated to kSlotBytes in a ring of kLogSlots. totalRequests_ counts every logged
// request and is not reset by clearRequests.
void MeterSim::logRequest(const uint8_t* frame, size_t length) {
  size_t n = std::min(length, kSlotBytes);
  std::memcpy(log_[logNext_], frame, n);
  logLength_[logNext_] = static_cast<uint8_t>(n);
  logNext_ = (logNext_ + 1) % kLogSlots;
  if (logCount_ < kLogSlots) ++logCount_;
  ++totalRequests_;
}

size_t MeterSim::requestCount() const { return logCount_; }

size_t MeterSim::request(size_t index, uint8_t* out, size_t capacity) const {
  if (index >= logCount_ || out == nullptr) return 0;
  // Index 0 is the oldest kept entry, which sits logCount_ slots behind logNext_.
  size_t slot = (logNext_ + kLogSlots - logCount_ + index) % kLogSlots;
  size_t n = std::min<size_t>(logLength_[slot], capacity);
  std::memcpy(out, log_[slot], n);
  return n;
}

std::vector<std::vector<uint8_t>> MeterSim::requests() const {
  std::vector<std::vector<uint8_t>> result;
  result.reserve(logCount_);
  for (size_t i = 0; i < logCount_; ++i) {
    uint8_t frame[kSlotBytes];
    size_t n = request(i, frame, sizeof(frame));
    result.emplace_back(frame, frame + n);
  }
  return result;
}

std::vector<uint8_t> MeterSim::requestCodes() const {
  std::vector<uint8_t> codes;
  codes.reserve(logCount_);
  for (size_t i = 0; i < logCount_; ++i) {
    uint8_t frame[kSlotBytes];
    // The code is byte 1, after the address; entries shorter than 2 bytes are skipped.
    if (request(i, frame, sizeof(frame)) >= 2) codes.push_back(frame[1]);
  }
  return codes;
}

void MeterSim::clearRequests() {
  logNext_ = 0;
  logCount_ = 0;
}

namespace {
bool isReadRequest(uint8_t code) {
  return code == 0x04 || code == 0x05 || code == 0x06 || code == 0x08 || code == 0x15 || code == 0x18;
}
}  // namespace

void MeterSim::handleFrame(const uint8_t* frame, size_t length, int64_t nowMs) {
  const uint8_t address = frame[0];
  // Address 0 is answered only when answerBroadcast is set, and the reply then carries address 0.
  const bool broadcast = address == 0 && state_.answerBroadcast;
  if (address != state_.address && !broadcast) return;
  // Requests are logged and the clock advanced before any fault, so requests that get no answer
  // still show up in the log.
  logRequest(frame, length);
  advanceClock(nowMs);

  // The idle time is measured from the last answered request.
  if (sessionOpen_ && nowMs - lastActivityMs_ > state_.sessionIdleLimitMs) sessionOpen_ = false;
  if (consume(faults_.dropSession)) sessionOpen_ = false;
  if (consume(faults_.silence)) return;
  if (flashStallLeft_ > 0) {
    --flashStallLeft_;
    return;
  }

  const uint8_t* pdu = frame + 1;
  const size_t pduLength = length - 3;
  uint8_t answer[512];
  size_t answerLength = 0;
  bool silent = false;
  // The busy fault answers only read requests, with a single byte carrying busySeconds in its high
  // nibble.
  if (isReadRequest(pdu[0]) && consume(faults_.busy)) {
    answer[0] = static_cast<uint8_t>(faults_.busySeconds << 4);
    answerLength = 1;
  } else if (pdu[0] == 0x03 && pduLength >= 2 && !(pduLength == 2 && pdu[1] == 0x08) &&
             consume(faults_.writeRefused)) {
    answer[0] = kStatusRefused;
    answerLength = 1;
  } else {
    answerLength = dispatch(pdu, pduLength, answer, silent, nowMs);
  }
  if (silent || answerLength == 0) return;
  if (sessionOpen_) lastActivityMs_ = nowMs;
  queueAnswer(address, answer, answerLength, frame, length, nowMs);
}

void MeterSim::queueAnswer(uint8_t address, const uint8_t* pdu, size_t pduLength, const uint8_t* request,
                           size_t requestLength, int64_t nowMs) {
  // Sized for up to 16 echoed bytes, 64 garbage bytes, a 512-byte PDU, the address and the CRC.
  uint8_t bytes[16 + 64 + 512 + 3];
  size_t n = 0;
  if (consume(faults_.echo)) {
    std::memcpy(bytes + n, request, requestLength);
    n += requestLength;
  }
  if (consume(faults_.garbage)) {
    size_t g = std::min<size_t>(faults_.garbageLength, sizeof(faults_.garbageBytes));
    std::memcpy(bytes + n, faults_.garbageBytes, g);
    n += g;
  }
  const size_t frameStart = n;
  bytes[n++] = address;
  std::memcpy(bytes + n, pdu, pduLength);
  n += pduLength;
  // The CRC covers only the frame, not any echo or garbage in front of it.
  n = appendCrc(bytes + frameStart, n - frameStart) + frameStart;
  // The last byte, the high CRC byte, is inverted.
  if (consume(faults_.corruptCrc)) bytes[n - 1] ^= 0xFF;
  const bool split = consume(faults_.split);
  const size_t piece = faults_.splitBytes == 0 ? 1 : faults_.splitBytes;

  // An answer never starts before the last queued byte, so answers cannot interleave.
  int64_t start = nowMs + state_.answerDelayMs + faults_.extraDelayMs;
  if (outputLength_ > 0) {
    size_t last = (outputHead_ + outputLength_ - 1) % kOutputCapacity;
    start = std::max(start, outputAt_[last]);
  }
  // Bytes beyond kOutputCapacity are dropped.
  for (size_t i = 0; i < n && outputLength_ < kOutputCapacity; ++i) {
    size_t slot = (outputHead_ + outputLength_) % kOutputCapacity;
    output_[slot] = bytes[i];
    int64_t at = start;
    // Split frame bytes go out in pieces of splitBytes, each piece splitGapMs later; echo and
    // garbage bytes go at the start time. Example: 4 bytes and 10 ms put frame bytes 4-7 at start
    // + 10.
    if (split && i >= frameStart) at += static_cast<int64_t>((i - frameStart) / piece) * faults_.splitGapMs;
    outputAt_[slot] = at;
    ++outputLength_;
  }
  ++answersSent_;
}

size_t MeterSim::takeOutput(uint8_t* buffer, size_t capacity, int64_t nowMs) {
  size_t n = 0;
  // Stops at the first byte not yet due, which keeps the bytes in order.
  while (n < capacity && outputLength_ > 0 && outputAt_[outputHead_] <= nowMs) {
    buffer[n++] = output_[outputHead_];
    outputHead_ = (outputHead_ + 1) % kOutputCapacity;
    --outputLength_;
  }
  return n;
}

// -1 means nothing is queued.
int64_t MeterSim::nextOutputAtMs() const { return outputLength_ > 0 ? outputAt_[outputHead_] : -1; }

void MeterSim::discardOutput() {
  outputHead_ = 0;
  outputLength_ = 0;
}

}  // namespace kel::sim::three_phase
