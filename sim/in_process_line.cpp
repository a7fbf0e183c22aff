/*
 * Connects a simulated ByteDevice to the library's host read and write callbacks inside the test
 * process. Writes hand their bytes straight to the device's onReceive, stamped with nowMs. Reads
 * ask the device when output is next due, wait through waitMs if it is due within the time-out,
 * then copy it. callbacks() passes this line as UserContext, while makeCurrent publishes it
 * through a process-wide pointer that readCurrent and writeCurrent load. Stop requests are counted
 * down inside read.
 */
#include "in_process_line.h"

#include <atomic>
#include <cstring>
#include <utility>

#include "kelmora/result.h"

namespace kel::sim {

namespace {
// Line used by readCurrent and writeCurrent; null means none is current, and they then return
// KEL_E_NOT_READY.
std::atomic<InProcessLine*> currentLine{nullptr};
}  // namespace

InProcessLine::InProcessLine(ByteDevice& device, std::function<int64_t()> nowMs,
                             std::function<void(uint32_t)> waitMs)
    : device_(device), nowMs_(std::move(nowMs)), waitMs_(std::move(waitMs)) {}

InProcessLine::~InProcessLine() { releaseCurrent(); }

Kel_CallbackChannel InProcessLine::callbacks() {
  Kel_CallbackChannel record;
  record.UserContext = this;
  record.WriteCallback = &InProcessLine::writeCallback;
  record.ReadCallback = &InProcessLine::readCallback;
  return record;
}

void InProcessLine::makeCurrent() { currentLine.store(this); }

void InProcessLine::releaseCurrent() {
  InProcessLine* self = this;
  // Clears the pointer only if it still holds this line, so destroying an older line leaves a line
  // made current later in place.
  currentLine.compare_exchange_strong(self, nullptr);
}

uint32_t InProcessLine::writeCallback(void* owner, const uint8_t* data, uint32_t length, uint32_t timeoutMs,
                                      uint32_t* written) {
  if (owner == nullptr) return KEL_E_INVALID_ARG;
  return static_cast<InProcessLine*>(owner)->write(data, length, timeoutMs, written);
}

uint32_t InProcessLine::readCallback(void* owner, uint8_t* buffer, uint32_t capacity, uint32_t timeoutMs,
                                     uint32_t* received) {
  if (owner == nullptr) return KEL_E_INVALID_ARG;
  return static_cast<InProcessLine*>(owner)->read(buffer, capacity, timeoutMs, received);
}

uint32_t InProcessLine::writeCurrent(void*, const uint8_t* data, uint32_t length, uint32_t timeoutMs,
                                     uint32_t* written) {
  InProcessLine* line = currentLine.load();
  if (line == nullptr) return KEL_E_NOT_READY;
  return line->write(data, length, timeoutMs, written);
}

uint32_t InProcessLine::readCurrent(void*, uint8_t* buffer, uint32_t capacity, uint32_t timeoutMs,
                                    uint32_t* received) {
  InProcessLine* line = currentLine.load();
  if (line == nullptr) return KEL_E_NOT_READY;
  return line->read(buffer, capacity, timeoutMs, received);
}

uint32_t InProcessLine::write(const uint8_t* data, uint32_t length, uint32_t, uint32_t* written) {
  // Zeroed before validation so a rejected call still reports 0 bytes written.
  if (written != nullptr) *written = 0;
  if (data == nullptr && length != 0) return KEL_E_INVALID_ARG;
  ++writes_;
  bytesWritten_ += length;
  device_.onReceive(data, length, nowMs_());
  if (written != nullptr) *written = length;
  return KEL_OK;
}

uint32_t InProcessLine::read(uint8_t* buffer, uint32_t capacity, uint32_t timeoutMs, uint32_t* received) {
  if (received != nullptr) *received = 0;
  if (buffer == nullptr || received == nullptr) return KEL_E_INVALID_ARG;
  ++reads_;
  // stopAfterReads_ first lets that many reads through, then each stopped read lowers stopCount_,
  // unless it is negative. For example, requestStop(1, 2) lets reads 1 and 2 pass, and read 3
  // returns KEL_STOP_REQUESTED.
  if (stopCount_ != 0) {
    if (stopAfterReads_ > 0) {
      --stopAfterReads_;
    } else {
      if (stopCount_ > 0) --stopCount_;
      return KEL_STOP_REQUESTED;
    }
  }
  if (capacity == 0) return KEL_OK;

  int64_t now = nowMs_();
  int64_t due = device_.nextOutputAtMs();
  // A negative due means the device has nothing pending. With now 100 and due 130, a 50 ms
  // time-out waits 30 ms and then copies; a 20 ms time-out waits 20 ms and returns 0 bytes.
  if (due < 0 || due > now) {
    if (due >= 0 && due - now <= static_cast<int64_t>(timeoutMs)) {
      waitMs_(static_cast<uint32_t>(due - now));
      // The clock is read again so takeOutput judges readiness at the time after the wait.
      now = nowMs_();
    } else {
      waitMs_(timeoutMs);
      return KEL_OK;
    }
  }
  size_t got = device_.takeOutput(buffer, capacity, now);
  *received = static_cast<uint32_t>(got);
  bytesRead_ += got;
  return KEL_OK;
}

void InProcessLine::requestStop(int32_t count, uint32_t afterReads) {
  stopCount_ = count;
  stopAfterReads_ = afterReads;
}

}  // namespace kel::sim
