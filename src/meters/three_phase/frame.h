// Pure frame layer of the three-phase protocol: CRC and the search for an answer frame in received
// bytes. No I/O, no clock: the transport's read loop, the tests and the fuzzers share it.
//
//   +---------+-----------------------+---------+---------+
//   | address | PDU (n bytes)         | CRC hi  | CRC lo  |   CRC-16/MODBUS over address and PDU
//   +---------+-----------------------+---------+---------+
#pragma once

#include <cstdint>

namespace kel::meters::three_phase {

// CRC-16/MODBUS of bytes[0..count-1] with its two bytes exchanged: the high byte of the result is the
// first CRC byte on the wire. count 0 gives 0xFFFF.
uint16_t frameCrc(const uint8_t* bytes, uint32_t count);

enum class FrameVerdict : uint8_t {
  kFound,          // a frame was accepted: dataStart/dataLength describe its PDU
  kStatusPending,  // a one-byte status (or, with acceptShorter, a shorter frame) is there but longer data are
                   // expected: read once more first
  kNeedMore,       // nothing acceptable yet and the answer time is not up: read more
  kNone,           // every start position tried after the answer time: no frame
};

struct FrameMatch {
  FrameVerdict verdict;
  uint32_t dataStart;   // offset of the first PDU byte in the searched bytes
  uint32_t dataLength;  // PDU bytes (without address and CRC)
};

// Searches bytes[0..count-1] for a frame of this meter, longest candidate first at each start.
// expectedLength: 0 accepts any frame, 1 at least one data byte, n at least n data bytes (a one-byte
// status only when lastReadBroughtBytes is false). acceptShorter: with n > 1, a frame of 2 to n-1 data
// bytes is taken like a status, once a read has brought nothing more (a meter that answers a large read
// with less than was asked), unless it is the request itself (request[0..requestLength-1], the whole
// frame sent), which a line that echoes sends back before the answer. Before the answer time is up
// (timeUp false) the search holds at the first start that begins with the address.
FrameMatch findFrame(const uint8_t* bytes, uint32_t count, uint8_t address, uint32_t expectedLength,
                     bool lastReadBroughtBytes, bool timeUp, bool acceptShorter = false,
                     const uint8_t* request = nullptr, uint32_t requestLength = 0);

}  // namespace kel::meters::three_phase
