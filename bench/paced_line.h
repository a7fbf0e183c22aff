// A 9600-baud (or other) serial line between a pseudo-terminal and a simulated meter, for the benchmarks
// that compare a reading's wall time with the protocol's floor.
//
// The line paces both directions on the ideal schedule (10 bit times per byte): the request reaches the
// meter when its last byte would have arrived, and every answer byte reaches the host one byte time after
// the previous one. (The line server's own pacing writes one byte per poll tick, which makes a line
// slower than its baud rate; this model keeps the true rate.) It also counts the bytes of every exchange
// and adds up the exchange floors: fixed pauses + max(pause after the write, bytes on the line).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "byte_device.h"

namespace kel::bench {

// Sits between the pseudo-terminal and the meter: delivers request bytes at the line rate and counts
// the bytes of every exchange (one request and what the meter sent back before the next request).
class PacedLine final : public kel::sim::ByteDevice {
 public:
  // fixedMs: pauses of one exchange that do not overlap the line time (clear-receive pause, pre-transmit
  // delay); afterWriteMs: the pause after a write, which overlaps the request and answer on the line.
  PacedLine(kel::sim::ByteDevice& meter, uint32_t baud, double fixedMs, double afterWriteMs)
      : meter_(meter), byteMs_(10.0 * 1000.0 / baud), fixedMs_(fixedMs), afterWriteMs_(afterWriteMs) {}

  void onReceive(const uint8_t* data, size_t length, int64_t nowMs) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (exchangeOut_ > 0) closeExchange();
    exchangeIn_ += length;
    // The bytes of one write travel one after the other; the meter gets them when the last one has
    // arrived. They are handed over together: the meter's frame detection looks for a valid CRC at
    // the end of what it has, and a request cut after a byte that happens to complete a CRC would
    // be misread, which a real meter avoids by the timing of the bytes.
    double at = std::max(lineFreeAtMs_, static_cast<double>(nowMs)) + static_cast<double>(length) * byteMs_;
    lineFreeAtMs_ = at;
    if (chunkCount_ == kChunks) return;  // more writes in flight than a half-duplex line can have
    Chunk& c = chunks_[(chunkHead_ + chunkCount_) % kChunks];
    c.length = std::min(length, sizeof c.bytes);
    std::copy(data, data + c.length, c.bytes);
    c.atMs = at;
    ++chunkCount_;
  }

  // Answer bytes leave the meter as soon as it has them and reach the host one byte time after the
  // previous one: the release times follow the ideal schedule, so the ms ticks of the serving loop
  // delay a byte by less than a millisecond and never add up.
  size_t takeOutput(uint8_t* buffer, size_t capacity, int64_t nowMs) override {
    std::lock_guard<std::mutex> lock(mutex_);
    deliverDue(nowMs);
    uint8_t byte = 0;
    while (outCount_ < sizeof out_ && meter_.takeOutput(&byte, 1, nowMs) == 1) {
      double at = std::max(lineFreeAtMs_, static_cast<double>(nowMs)) + byteMs_;
      lineFreeAtMs_ = at;
      size_t slot = (outHead_ + outCount_) % sizeof out_;
      out_[slot] = byte;
      outAt_[slot] = at;
      ++outCount_;
    }
    size_t n = 0;
    while (n < capacity && outCount_ > 0 && outAt_[outHead_] <= static_cast<double>(nowMs)) {
      buffer[n++] = out_[outHead_];
      outHead_ = (outHead_ + 1) % sizeof out_;
      --outCount_;
    }
    exchangeOut_ += n;
    return n;
  }

  int64_t nextOutputAtMs() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    int64_t next = meter_.nextOutputAtMs();
    auto earliest = [&next](double atMs) {
      auto due = static_cast<int64_t>(std::ceil(atMs));
      next = next < 0 ? due : std::min(next, due);
    };
    if (chunkCount_ > 0) earliest(chunks_[chunkHead_].atMs);
    if (outCount_ > 0) earliest(outAt_[outHead_]);
    return next;
  }

  void discardOutput() override {
    std::lock_guard<std::mutex> lock(mutex_);
    meter_.discardOutput();
    outCount_ = 0;
  }

  struct Totals {
    uint64_t exchanges = 0;
    uint64_t bytes = 0;
    double floorMs = 0.0;
  };
  // Totals so far, the exchange in progress included.
  Totals totals() {
    std::lock_guard<std::mutex> lock(mutex_);
    Totals t = totals_;
    if (exchangeIn_ > 0) {
      t.exchanges += 1;
      t.bytes += exchangeIn_ + exchangeOut_;
      t.floorMs += exchangeFloorMs(exchangeIn_, exchangeOut_);
    }
    return t;
  }

 private:
  double exchangeFloorMs(uint64_t in, uint64_t out) const {
    return fixedMs_ + std::max(afterWriteMs_, static_cast<double>(in + out) * byteMs_);
  }
  void closeExchange() {
    totals_.exchanges += 1;
    totals_.bytes += exchangeIn_ + exchangeOut_;
    totals_.floorMs += exchangeFloorMs(exchangeIn_, exchangeOut_);
    exchangeIn_ = exchangeOut_ = 0;
  }
  // Hands the meter every write whose last byte has arrived by now.
  void deliverDue(int64_t nowMs) {
    while (chunkCount_ > 0 && std::ceil(chunks_[chunkHead_].atMs) <= static_cast<double>(nowMs)) {
      const Chunk& c = chunks_[chunkHead_];
      meter_.onReceive(c.bytes, c.length, nowMs);
      chunkHead_ = (chunkHead_ + 1) % kChunks;
      --chunkCount_;
    }
  }

  struct Chunk {
    uint8_t bytes[256];
    size_t length;
    double atMs;
  };
  static constexpr size_t kChunks = 16;

  kel::sim::ByteDevice& meter_;
  const double byteMs_;  // start bit, 8 data bits, stop bit
  const double fixedMs_;
  const double afterWriteMs_;
  mutable std::mutex mutex_;
  Chunk chunks_[kChunks] = {};
  uint8_t out_[2048] = {};
  double outAt_[2048] = {};
  size_t outHead_ = 0;
  size_t outCount_ = 0;
  size_t chunkHead_ = 0;
  size_t chunkCount_ = 0;
  double lineFreeAtMs_ = 0.0;
  uint64_t exchangeIn_ = 0;
  uint64_t exchangeOut_ = 0;
  Totals totals_;
};

}  // namespace kel::bench
