// Pure frame layer of the single-phase protocol: the frame CRC and the search for this meter's answer in
// received bytes. No I/O and no clock: the transport's read loop, the tests and the fuzzers share it.
//
//   +----------------------+---------+------------------+--------+--------+
//   | address (4, MSB 1st) | command | data (n bytes)   | CRC lo | CRC hi |   CRC-16/MODBUS over the rest
//   +----------------------+---------+------------------+--------+--------+
//
// Frames carry no length: an answer ends where its CRC matches, and it is normally the last thing on the
// line, so a frame is searched for that ends with the received bytes. Two properties of the CRC shape
// the search. A valid frame followed by 0x00 bytes is again "valid" (the CRC over a frame and its CRC is
// 0), so such zeros are taken off again. And any prefix of an answer still arriving matches by chance
// once in 65536, so when the caller knows the payload length, a shorter frame is only a candidate.
#pragma once

#include <cstdint>

namespace kel::meters::single_phase {

constexpr uint32_t kAddressSize = 4;
constexpr uint32_t kCrcSize = 2;
constexpr uint32_t kFrameOverhead = kAddressSize + kCrcSize;
// Address, command byte and CRC: anything shorter (an address and a CRC alone) is never an answer.
constexpr uint32_t kMinFrame = kFrameOverhead + 1;

// The CRC register of the family over count bytes: its high byte is the first CRC byte on the wire,
// which is the low byte of the CRC-16/MODBUS value. count 0 gives 0xFFFF.
uint16_t frameCrc(const uint8_t* bytes, uint32_t count);

// Writes address (most significant byte first), payload and CRC into frame; returns the frame length.
// The caller makes sure the frame buffer holds payloadLength + 6 bytes.
uint32_t buildFrame(uint32_t address, const uint8_t* payload, uint32_t payloadLength, uint8_t* frame);

struct FrameMatch {
  bool found = false;
  uint32_t start = 0;   // offset of the frame's first address byte
  uint32_t length = 0;  // whole frame, address and CRC included
  uint32_t payload() const { return length - kFrameOverhead; }
};

// Searches bytes[0..count) for a frame of this address, earliest start first: one that ends at count
// (trailing zero bytes taken off down to expectedPayload), else, when expectedPayload is non-zero, one with exactly that payload
// that ends after checkedEnd (and before count: followed by another meter's answer or noise).
FrameMatch findFrame(const uint8_t* bytes, uint32_t count, uint32_t address, uint32_t expectedPayload,
                     uint32_t checkedEnd);

// Offset of the first byte that may still begin a frame of this address (its leading bytes agree with
// the address as far as they go); count when none may. Bytes before it can never be part of an answer.
uint32_t firstUsable(const uint8_t* bytes, uint32_t count, uint32_t address);

}  // namespace kel::meters::single_phase
