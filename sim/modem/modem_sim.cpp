// Line side of the simulated modem: command line assembly with its echo, fault injection, the timed
// output queue (answers, start-up text, arrival notices) and the command log.
#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "modem/modem_detail.h"
#include "modem/modem_sim.h"

namespace kel::sim::modem {

// Writes "\r\n", the formatted text and "\r\n" into info. If the opening pair and the terminator
// would not fit, the whole line is dropped. vsnprintf returns the length it wanted, not what it
// wrote, so infoLength is clamped to kCapacity - 1. That leaves raw no room, and an overlong line
// then loses its closing "\r\n".
void ModemSim::Answer::line(const char* format, ...) {
  if (infoLength + 2 >= kCapacity) return;
  info[infoLength++] = '\r';
  info[infoLength++] = '\n';
  va_list list;
  va_start(list, format);
  int n = std::vsnprintf(info + infoLength, kCapacity - infoLength, format, list);
  va_end(list);
  if (n > 0) infoLength = std::min(infoLength + static_cast<size_t>(n), kCapacity - 1);
  raw("\r\n", 2);
}

// Copies at most up to kCapacity - 1, so one byte always stays free for vsnprintf's terminator;
// info is never NUL-terminated by this path.
void ModemSim::Answer::raw(const char* text, size_t length) {
  size_t n = std::min(length, kCapacity - 1 - infoLength);
  std::memcpy(info + infoLength, text, n);
  infoLength += n;
}

// Keeps the text with its length only, truncated to fit final less one byte; no terminator is
// written.
void ModemSim::Answer::setFinal(const char* text) {
  finalLength = std::min(std::strlen(text), sizeof(final) - 1);
  std::memcpy(final, text, finalLength);
}

ModemSim::ModemSim(const ModemState& state) : state_(state), powerOnState_(state) {}

ModemSim::~ModemSim() { closeAllSockets(); }

// pumpNetwork runs on every call, so a call with null data still collects arrivals.
void ModemSim::onReceive(const uint8_t* data, size_t length, int64_t nowMs) {
  lastNowMs_ = nowMs;
  pumpNetwork();
  if (data == nullptr) return;
  bytesReceived_ += length;
  for (size_t i = 0; i < length; ++i) {
    const char c = static_cast<char>(data[i]);
    // A CR that ends one write may have its LF at the start of the next. For example, "AT\r" then
    // "\nATI\r\n" gives "AT" echoed with "\r" alone, then "ATI" with "\r\n".
    if (swallowLf_) {
      swallowLf_ = false;
      if (c == '\n') continue;
    }
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < length && data[i + 1] == '\n') {
        ++i;
        handleLine("\r\n", 2, nowMs);
      } else {
        swallowLf_ = c == '\r';
        handleLine(c == '\r' ? "\r" : "\n", 1, nowMs);
      }
      continue;
    }
    if (lineLength_ < kMaxLine) {
      line_[lineLength_++] = c;
    } else {
      // Bytes past kMaxLine are dropped, and the flag makes handleLine refuse the line with
      // bad-parameter instead of running a cut command.
      lineOverlong_ = true;
    }
  }
}

// A count of -1 is never decremented, so it matches until cleared. Each call uses up one count,
// and each fault is checked once per line.
bool ModemSim::consume(Fault& fault, const char* line, size_t length) {
  if (fault.count == 0) return false;
  if (fault.command[0] != '\0' && !detail::startsWithNoCase(line, length, fault.command)) return false;
  if (fault.count > 0) --fault.count;
  return true;
}

void ModemSim::logCommand(const char* line, size_t length) {
  size_t n = std::min(length, kMaxLine);
  std::memcpy(log_[logNext_], line, n);
  logLength_[logNext_] = static_cast<uint16_t>(n);
  // When all kLogSlots are full, logNext_ points at the oldest entry, which this write overwrites;
  // totalCommands_ keeps counting past the ring.
  logNext_ = (logNext_ + 1) % kLogSlots;
  if (logCount_ < kLogSlots) ++logCount_;
  ++totalCommands_;
}

void ModemSim::handleLine(const char* ending, size_t endingLength, int64_t nowMs) {
  const size_t length = lineLength_;
  const bool overlong = lineOverlong_;
  // The line state is reset before any early return, so the next line always starts empty.
  lineLength_ = 0;
  lineOverlong_ = false;
  // An empty line (a stray ending) is no command: a real module ignores it.
  if (length == 0 && !overlong) return;
  const char* line = line_;
  // The line is logged even when a reboot or the silence fault then ignores it.
  logCommand(line, length);
  if (nowMs < rebootUntilMs_) return;
  if (consume(faults_.silence, line, length)) return;

  const bool echo = state_.echo;  // ATE0 is still echoed, ATE1 is not
  updateRegistration(nowMs);
  Answer answer;
  answer.delayMs = state_.answerDelayMs;
  if (overlong) {
    refuse(answer, kCmeBadParameter);
  } else if (consume(faults_.error, line, length)) {
    // A non-negative errorCode forces the numeric form, whatever AT+CMEE says.
    if (faults_.errorCode >= 0) {
      char text[40];
      std::snprintf(text, sizeof(text), "\r\n+CME ERROR: %d\r\n", static_cast<int>(faults_.errorCode));
      answer.setFinal(text);
    } else {
      refuse(answer, kCmeNotAllowed);
    }
  } else {
    execute(line, length, answer, nowMs);
  }
  // Registration is evaluated again after the command, so state the command changed is applied at
  // this same time.
  updateRegistration(nowMs);
  // The ending sits right after the line in line_ (room for it is reserved), so the echo is one
  // copy of what arrived.
  std::memcpy(line_ + length, ending, endingLength);
  queueAnswer(answer, echo, line_, length + endingLength, nowMs);
}

int64_t ModemSim::lastQueuedAtMs() const {
  // INT64_MIN on an empty queue lets queueBytes keep the caller's time unchanged.
  if (outputLength_ == 0) return INT64_MIN;
  return outputAt_[(outputHead_ + outputLength_ - 1) % kOutputCapacity];
}

void ModemSim::queueBytes(const char* bytes, size_t length, int64_t atMs, bool split) {
  // Times never go backwards, so bytes stay in order. A notice due earlier than an answer still
  // waiting takes that answer's time. Bytes beyond kOutputCapacity are silently dropped.
  atMs = std::max(atMs, lastQueuedAtMs());
  size_t piece = 0;
  for (size_t i = 0; i < length && outputLength_ < kOutputCapacity; ++i) {
    if (split && i > 0) {
      if (faults_.splitBytes > 0) {
        if (i % faults_.splitBytes == 0) ++piece;
      } else if (bytes[i - 1] == '\n' && i >= 2 && bytes[i - 2] == '\r') {
        ++piece;
      }
    }
    size_t slot = (outputHead_ + outputLength_) % kOutputCapacity;
    output_[slot] = static_cast<uint8_t>(bytes[i]);
    outputAt_[slot] = atMs + static_cast<int64_t>(piece) * faults_.splitGapMs;
    ++outputLength_;
  }
}

void ModemSim::queueAnswer(const Answer& answer, bool echo, const char* echoText, size_t echoLength,
                           int64_t nowMs) {
  const char* line = echoText;
  const size_t lineLength = echoLength;
  // The echo is readable at once; the answer waits answerDelayMs.
  if (echo) queueBytes(echoText, echoLength, nowMs, false);
  int64_t at = nowMs + answer.delayMs;
  if (consume(faults_.slow, line, lineLength)) at += faults_.slowMs;
  // Garbage takes the answer's time but is queued first, so it is read just before the answer.
  if (consume(faults_.garbage, line, lineLength)) {
    queueBytes(reinterpret_cast<const char*>(faults_.garbageBytes),
               std::min<size_t>(faults_.garbageLength, sizeof(faults_.garbageBytes)), at, false);
  }
  const bool split = consume(faults_.split, line, lineLength);
  const bool verdict = !consume(faults_.noVerdict, line, lineLength);
  // Information and final result go out as one text so that a split runs across both.
  char body[Answer::kCapacity + sizeof(answer.final)];
  std::memcpy(body, answer.info, answer.infoLength);
  size_t n = answer.infoLength;
  if (verdict) {
    std::memcpy(body + n, answer.final, answer.finalLength);
    n += answer.finalLength;
  }
  queueBytes(body, n, at, split);
  // The start-up text ignores the slow fault: it is timed from nowMs + delay + rebootMs.
  if (answer.startup) {
    queueBytes(state_.startupText, strnlen(state_.startupText, sizeof(state_.startupText)),
               nowMs + answer.delayMs + state_.rebootMs, false);
  }
}

// pumpNetwork is const and only records notices; here they become bytes in the queue, placed after
// any answer still pending.
void ModemSim::flushNotices() {
  for (size_t i = 0; i < noticeCount_; ++i) {
    char text[40];
    int n = std::snprintf(text, sizeof(text), "\r\n+NSONMI:%u,%u\r\n", static_cast<unsigned>(notices_[i].socket),
                          static_cast<unsigned>(notices_[i].length));
    queueBytes(text, static_cast<size_t>(n), notices_[i].atMs, false);
  }
  noticeCount_ = 0;
}

size_t ModemSim::takeOutput(uint8_t* buffer, size_t capacity, int64_t nowMs) {
  lastNowMs_ = nowMs;
  pumpNetwork();
  flushNotices();
  size_t n = 0;
  // Times are nondecreasing, so the first byte not yet due ends the read.
  while (n < capacity && outputLength_ > 0 && outputAt_[outputHead_] <= nowMs) {
    buffer[n++] = output_[outputHead_];
    outputHead_ = (outputHead_ + 1) % kOutputCapacity;
    --outputLength_;
  }
  return n;
}

int64_t ModemSim::nextOutputAtMs() const {
  pumpNetwork();
  if (outputLength_ > 0) return outputAt_[outputHead_];
  // Notices not yet flushed still count, so a caller learns when to poll.
  if (noticeCount_ > 0) return notices_[0].atMs;
  return -1;
}

void ModemSim::discardOutput() {
  outputHead_ = 0;
  // Pending notices are dropped along with the queued bytes.
  outputLength_ = 0;
  noticeCount_ = 0;
}

size_t ModemSim::command(size_t index, char* out, size_t capacity) const {
  if (index >= logCount_ || out == nullptr) return 0;
  // The oldest kept slot is logNext_ - logCount_, wrapped. For example, logNext_ = 3 with all 128
  // slots full gives slot 3 for index 0.
  size_t slot = (logNext_ + kLogSlots - logCount_ + index) % kLogSlots;
  // The copy is truncated to capacity and gets no terminator.
  size_t n = std::min<size_t>(logLength_[slot], capacity);
  std::memcpy(out, log_[slot], n);
  return n;
}

std::vector<std::string> ModemSim::commands() const {
  std::vector<std::string> result;
  result.reserve(logCount_);
  for (size_t i = 0; i < logCount_; ++i) {
    size_t slot = (logNext_ + kLogSlots - logCount_ + i) % kLogSlots;
    result.emplace_back(log_[slot], logLength_[slot]);
  }
  return result;
}

// totalCommands_ is left unchanged.
void ModemSim::clearCommands() {
  logNext_ = 0;
  logCount_ = 0;
}

const SentDatagram& ModemSim::sent(size_t index) const {
  // An out-of-range index yields this static empty record (socket -1, length 0) instead of
  // failing.
  static const SentDatagram kNone;
  if (index >= sentCount_) return kNone;
  return sent_[(sentNext_ + kSentSlots - sentCount_ + index) % kSentSlots];
}

const char* malformationName(Malformation kind) {
  switch (kind) {
    case Malformation::kBadLength: return "bad-length";
    case Malformation::kHugeLength: return "huge-length";
    case Malformation::kNegativeLength: return "negative-length";
    case Malformation::kNonHex: return "non-hex";
    case Malformation::kOddHex: return "odd-hex";
    case Malformation::kMissingCommas: return "missing-commas";
    case Malformation::kTruncatedFields: return "truncated-fields";
    case Malformation::kLongAddress: return "long-address";
    case Malformation::kIgnoresMax: return "ignores-max";
  }
  return "?";
}

bool parseMalformation(const char* name, Malformation& kind) {
  // Walks every value from 0 to kIgnoresMax; names must match exactly, case included.
  for (uint8_t k = 0; k <= static_cast<uint8_t>(Malformation::kIgnoresMax); ++k) {
    if (std::strcmp(name, malformationName(static_cast<Malformation>(k))) == 0) {
      kind = static_cast<Malformation>(k);
      return true;
    }
  }
  return false;
}

}  // namespace kel::sim::modem
