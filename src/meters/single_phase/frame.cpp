// Frame CRC and answer search of the single-phase transport. The CRC is the foundation's CRC-16/MODBUS;
// the family writes it least significant byte first, and its classic two-table description keeps a
// register whose high byte is that first byte, so the register is the value with its bytes exchanged.
#include "meters/single_phase/frame.h"

#include "foundation/crc.h"

namespace kel::meters::single_phase {

namespace {

uint8_t addressByte(uint32_t address, uint32_t index) {
  return static_cast<uint8_t>(address >> (8u * (kAddressSize - 1u - index)));
}

bool startsWithAddress(const uint8_t* bytes, uint32_t available, uint32_t address) {
  const uint32_t n = available < kAddressSize ? available : kAddressSize;
  for (uint32_t i = 0; i < n; ++i) {
    if (bytes[i] != addressByte(address, i)) return false;
  }
  return true;
}

}  // namespace

uint16_t frameCrc(const uint8_t* bytes, uint32_t count) {
  const uint16_t crc = kel::foundation::crcModbus(bytes, count);
  return static_cast<uint16_t>((crc << 8) | (crc >> 8));
}

uint32_t buildFrame(uint32_t address, const uint8_t* payload, uint32_t payloadLength, uint8_t* frame) {
  for (uint32_t i = 0; i < kAddressSize; ++i) frame[i] = addressByte(address, i);
  for (uint32_t i = 0; i < payloadLength; ++i) frame[kAddressSize + i] = payload[i];
  const uint32_t body = kAddressSize + payloadLength;
  const uint16_t crc = frameCrc(frame, body);
  frame[body] = static_cast<uint8_t>(crc >> 8);
  frame[body + 1] = static_cast<uint8_t>(crc & 0xFFu);
  return body + kCrcSize;
}

static bool validFrame(const uint8_t* bytes, uint32_t start, uint32_t end) {
  const uint16_t crc = frameCrc(bytes + start, end - start - kCrcSize);
  return bytes[end - 2] == static_cast<uint8_t>(crc >> 8) && bytes[end - 1] == static_cast<uint8_t>(crc & 0xFFu);
}

FrameMatch findFrame(const uint8_t* bytes, uint32_t count, uint32_t address, uint32_t expectedPayload,
                     uint32_t checkedEnd) {
  FrameMatch match;
  if (bytes == nullptr || count < kMinFrame) return match;
  for (uint32_t start = 0; start + kMinFrame <= count; ++start) {
    if (!startsWithAddress(bytes + start, kAddressSize, address)) continue;
    uint32_t end = count;
    if (validFrame(bytes, start, end)) {
      // Trailing zeros are taken off, but not below a known payload length.
      while (end - 1 - start >= kMinFrame && end - 1 - start >= kFrameOverhead + expectedPayload &&
             bytes[end - 1] == 0x00 && validFrame(bytes, start, end - 1)) {
        --end;
      }
      match.found = true;
      match.start = start;
      match.length = end - start;
      return match;
    }
    if (expectedPayload == 0) continue;
    end = start + kFrameOverhead + expectedPayload;
    if (end > checkedEnd && end < count && validFrame(bytes, start, end)) {
      match.found = true;
      match.start = start;
      match.length = end - start;
      return match;
    }
  }
  return match;
}

uint32_t firstUsable(const uint8_t* bytes, uint32_t count, uint32_t address) {
  if (bytes == nullptr) return 0;
  for (uint32_t start = 0; start < count; ++start) {
    if (startsWithAddress(bytes + start, count - start, address)) return start;
  }
  return count;
}

}  // namespace kel::meters::single_phase
