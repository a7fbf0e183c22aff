// Frame search of the three-phase transport. The receiver does not know the answer length: it looks
// for a run of bytes that starts with the meter's address and ends with a matching CRC, trying the
// longest candidate first at each start, so that noise before the answer and echoes of the request are
// passed over. Bounded by the 512-byte receive buffer; quadratic in the bytes at most.
#include "meters/three_phase/frame.h"

#include <cstring>

#include "foundation/crc.h"

namespace kel::meters::three_phase {
namespace {

constexpr uint32_t kMaxSearch = 512;

// Whether the candidate frame is the request sent back.
bool isEcho(const uint8_t* frame, uint32_t length, const uint8_t* request, uint32_t requestLength) {
  return request != nullptr && length == requestLength && std::memcmp(frame, request, length) == 0;
}

}  // namespace

uint16_t frameCrc(const uint8_t* bytes, uint32_t count) {
  const uint16_t reg = kel::foundation::crcModbus(bytes, count);
  return static_cast<uint16_t>((reg << 8) | (reg >> 8));
}

FrameMatch findFrame(const uint8_t* bytes, uint32_t count, uint8_t address, uint32_t expectedLength,
                     bool lastReadBroughtBytes, bool timeUp, bool acceptShorter, const uint8_t* request,
                     uint32_t requestLength) {
  const FrameMatch needMore{timeUp ? FrameVerdict::kNone : FrameVerdict::kNeedMore, 0, 0};
  if (bytes == nullptr || count < 3) return needMore;
  if (count > kMaxSearch) count = kMaxSearch;
  const uint32_t end = count - 2;  // position of the first CRC byte of the longest candidate

  // crcAt[e] = CRC register over bytes[start .. e-1], filled by one forward pass per start.
  uint16_t crcAt[kMaxSearch];
  for (uint32_t start = 0; start < end; ++start) {
    if (bytes[start] != address) continue;
    uint16_t reg = kel::foundation::kCrcModbusInitial;
    for (uint32_t e = start; e < end; ++e) {
      reg = kel::foundation::crcModbusUpdate(reg, bytes[e]);
      crcAt[e + 1] = reg;
    }
    for (uint32_t e = end; e > start; --e) {
      const uint32_t length = e - start - 1;
      if (length == 1 && (bytes[start + 1] & 0x0Fu) > 5u) continue;  // not a status byte
      const uint16_t crc = crcAt[e];
      if (bytes[e] != static_cast<uint8_t>(crc & 0xFFu) || bytes[e + 1] != static_cast<uint8_t>(crc >> 8)) continue;
      const FrameMatch found{FrameVerdict::kFound, start + 1, length};
      if (expectedLength == 0) return found;
      if (expectedLength == 1) {
        if (length >= 1) return found;
        continue;
      }
      if (length >= expectedLength) return found;
      const bool shorter = acceptShorter && length >= 2 && !isEcho(bytes + start, length + 3, request, requestLength);
      if (length == 1 || shorter) {
        // A status (or fewer data than asked for) instead of the data: take it only once the line has
        // fallen silent.
        if (!lastReadBroughtBytes) return found;
        return FrameMatch{FrameVerdict::kStatusPending, start + 1, length};
      }
    }
    // This start holds the search until the answer time is up (it may still grow into the answer).
    if (!timeUp) return needMore;
  }
  return needMore;
}

}  // namespace kel::meters::three_phase
