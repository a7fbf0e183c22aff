#include "shared_line.h"

namespace kel::sim {

bool SharedLine::attach(ByteDevice& device) {
  if (count_ == kMaxDevices) return false;
  devices_[count_++] = &device;
  return true;
}

void SharedLine::onReceive(const uint8_t* data, size_t length, int64_t nowMs) {
  for (size_t i = 0; i < count_; ++i) devices_[i]->onReceive(data, length, nowMs);
}

size_t SharedLine::takeOutput(uint8_t* buffer, size_t capacity, int64_t nowMs) {
  size_t n = 0;
  while (n < capacity) {
    // The device whose next byte is due first, and the time the next other device's byte is due.
    size_t first = count_;
    int64_t firstAt = -1, otherAt = -1;
    for (size_t i = 0; i < count_; ++i) {
      const int64_t at = devices_[i]->nextOutputAtMs();
      if (at < 0 || at > nowMs) continue;
      if (first == count_ || at < firstAt) {
        if (first != count_) otherAt = firstAt;
        first = i;
        firstAt = at;
      } else if (otherAt < 0 || at < otherAt) {
        otherAt = at;
      }
    }
    if (first == count_) break;
    // Take the first device's bytes up to the moment another device has a byte due too.
    const int64_t until = otherAt >= 0 && otherAt < nowMs ? (otherAt > firstAt ? otherAt : firstAt) : nowMs;
    const size_t got = devices_[first]->takeOutput(buffer + n, capacity - n, until);
    if (got == 0) break;
    n += got;
  }
  return n;
}

int64_t SharedLine::nextOutputAtMs() const {
  int64_t next = -1;
  for (size_t i = 0; i < count_; ++i) {
    const int64_t at = devices_[i]->nextOutputAtMs();
    if (at >= 0 && (next < 0 || at < next)) next = at;
  }
  return next;
}

void SharedLine::discardOutput() {
  for (size_t i = 0; i < count_; ++i) devices_[i]->discardOutput();
}

}  // namespace kel::sim
