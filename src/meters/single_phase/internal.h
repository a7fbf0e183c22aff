// Helpers shared by the single-phase client files: result shaping, the read and write patterns of the
// commands and the BCD number decoding. Internal to the layer.
#pragma once

#include <cstdint>
#include <cstring>

#include "kelmora/single_phase.h"

namespace kel::meters::single_phase {

// Successes travel upward with their low 16 bits cleared, failures whole.
inline uint32_t passUp(uint32_t r) { return KEL_FAILED(r) ? r : (r & 0xFFFF0000u); }

// A failure, or the host's stop: either ends the current operation at once.
inline bool mustEnd(uint32_t r) { return KEL_FAILED(r) || r == KEL_STOP_REQUESTED; }

inline Kel_Zephran1Phase_Application_Context* appOf(Kel_Zephran1Phase_Client_Context* c) { return &c->Application; }

// Runs one exchange whose answer payload (echo included) is expected to hold answerLength bytes: the
// transport then does not take a shorter frame while more bytes are coming (see frame.h).
uint32_t readExpecting(Kel_Zephran1Phase_Client_Context* context, uint8_t command, const uint8_t* request,
                       uint32_t requestLength, uint32_t answerLength);

// Runs one exchange (command alone, or with request data) and checks the answer length (echo included).
// On KEL_OK *data points at the answer payload inside the context (data byte k is (*data)[k]). A failure
// or the stop is returned as it came; any other answer length, a missing answer included, gives
// lengthError.
uint32_t readExact(Kel_Zephran1Phase_Client_Context* context, uint8_t command, const uint8_t* request,
                   uint32_t requestLength, uint32_t answerLength, uint32_t lengthError, const uint8_t** data);

// Runs one write exchange and returns its result with the low 16 bits cleared (KEL_OK, the no-answer
// status, the stop or a failure).
uint32_t writeCommand(Kel_Zephran1Phase_Client_Context* context, uint8_t command, const uint8_t* data,
                      uint32_t length);

// Packed BCD number of n bytes, most significant first; false when a byte is above 0x99.
bool bcdNumber(const uint8_t* bytes, uint32_t n, uint32_t* value);
// One BCD byte; false when it is above 0x99.
bool bcdByte(uint8_t b, uint8_t* value);
// Value 0..99 as packed BCD; false when above 99.
bool toBcd(uint32_t value, uint8_t* bcd);

// Energy field: 4-byte BCD number of 0.01 kWh, in Wh.
bool energyField(const uint8_t* bytes, uint32_t* wh);

inline uint16_t be16(const uint8_t* b) { return static_cast<uint16_t>((b[0] << 8) | b[1]); }
inline uint32_t be32(const uint8_t* b) {
  return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
         (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
}
inline void putBe32(uint8_t* b, uint32_t v) {
  b[0] = static_cast<uint8_t>(v >> 24);
  b[1] = static_cast<uint8_t>(v >> 16);
  b[2] = static_cast<uint8_t>(v >> 8);
  b[3] = static_cast<uint8_t>(v);
}

// Time record from the seven BCD bytes of a clock answer (answer order); false on a byte above 0x99.
bool decodeTimeRecord(const uint8_t* bytes, Kel_Zephran1Phase_Time* time);

// Date-time of the century year rule: below 51 is 20xx, else 19xx. KEL_E_TOO_BIG for impossible fields.
uint32_t centuryDateTime(uint8_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second,
                         Kel_DateTime* record);

}  // namespace kel::meters::single_phase
