// Pure frame layer of the single-phase protocol: the frame CRC and the search for this meter's answer in
// received bytes. No I/O and no clock: the transport's read loop, the tests and the fuzzers share it.
//
//   +----------------------+---------+------------------+--------+--------+
//   | address (4, MSB 1st) | command | data (n bytes)   | CRC lo | CRC hi |   CRC-16/MODBUS over the rest
//   +----------------------+---------+------------------+--------+--------+
//
// Frames carry no length: an answer ends where its CRC matches. On a shared line the bytes may also hold
// answers of other meters, before or after this meter's answer.
#pragma once

#include <cstdint>

namespace kel::meters::single_phase {

constexpr uint32_t kAddressSize = 4;
constexpr uint32_t kCrcSize = 2;
// Address, command byte and CRC: anything shorter (an address and a CRC alone) is never an answer.
constexpr uint32_t kMinFrame = kAddressSize + 1 + kCrcSize;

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
};

// Searches bytes[0..count) for a frame of this address whose end lies after checkedEnd (ends up to
// checkedEnd were tried by an earlier search over the same bytes). Starts are tried in order, and at
// each start the longest candidate first, so that another meter's answer before or after this one is
// passed over and a frame is not cut short while the whole of it is there.
FrameMatch findFrame(const uint8_t* bytes, uint32_t count, uint32_t address, uint32_t checkedEnd);

// Offset of the first byte that may still begin a frame of this address (its leading bytes agree with
// the address as far as they go); count when none may. Bytes before it can never be part of an answer.
uint32_t firstUsable(const uint8_t* bytes, uint32_t count, uint32_t address);

}  // namespace kel::meters::single_phase
