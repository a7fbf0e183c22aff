// Helpers shared by the three-phase client files: result shaping, answer access and the small byte
// codecs of the meter. Internal to the layer.
#pragma once

#include <cstdint>
#include <cstring>

#include "kelmora/three_phase.h"

namespace kel::meters::three_phase {

// Successes travel upward with their low 16 bits cleared, failures whole.
inline uint32_t passUp(uint32_t r) { return KEL_FAILED(r) ? r : (r & 0xFFFF0000u); }

// A failure, or the host's stop: either ends the current operation at once.
inline bool mustEnd(uint32_t r) { return KEL_FAILED(r) || r == KEL_STOP_REQUESTED; }

inline uint16_t le16(const uint8_t* b) { return static_cast<uint16_t>(b[0] | (b[1] << 8)); }
inline uint16_t be16(const uint8_t* b) { return static_cast<uint16_t>((b[0] << 8) | b[1]); }
inline void putBe16(uint8_t* b, uint32_t v) {
  b[0] = static_cast<uint8_t>((v >> 8) & 0xFFu);
  b[1] = static_cast<uint8_t>(v & 0xFFu);
}
inline uint32_t bit(uint8_t b, int n) { return (b >> n) & 1u; }

// The meter's 32-bit order: high word first, each word low byte first.
inline uint32_t meter32(const uint8_t* b) {
  return (static_cast<uint32_t>(b[1]) << 24) | (static_cast<uint32_t>(b[0]) << 16) |
         (static_cast<uint32_t>(b[3]) << 8) | static_cast<uint32_t>(b[2]);
}
constexpr uint32_t kMissing32 = 0xFFFFFFFFu;

inline uint8_t fromBcd(uint8_t b) { return static_cast<uint8_t>((b & 0x0Fu) + 10u * ((b >> 4) & 0x07u)); }
inline uint8_t toBcd(uint8_t v) { return static_cast<uint8_t>(((v / 10u) << 4) | (v % 10u)); }

// Reads a parameter and checks the answer length: a different length gives KEL_E_METER_REFUSED.
// On success *data points at the answer bytes inside the context.
uint32_t readParameterExact(Kel_Zephran3Phase_Client_Context* ctx, uint8_t parameter, const uint8_t* subByte,
                            uint32_t length, const uint8_t** data, uint32_t skipSessionCheck = 0);
// Writes a parameter (status answer).
uint32_t writeParameter(Kel_Zephran3Phase_Client_Context* ctx, uint8_t parameter, const uint8_t* data,
                        uint32_t length);

// Appends one value record; KEL_E_TOO_BIG when the array is full.
uint32_t appendValue(Kel_EnergyShared_Value* records, uint16_t capacity, uint16_t* count, uint32_t valueType,
                     double value, uint8_t tariff);
// Zero-fills capacity records and the count.
void clearValues(Kel_EnergyShared_Value* records, uint16_t capacity, uint16_t* count);

// Appends the four values (types 1, 2, 25, 26) of one 16-byte energy group; missing values give no
// record. meterConstant 0 keeps the raw counts, otherwise count * 1000 / (2 * constant).
uint32_t appendEnergyGroup(const uint8_t* group, uint8_t tariff, const uint32_t types[4], uint32_t meterConstant,
                           Kel_EnergyShared_Value* records, uint16_t capacity, uint16_t* count);

// Energy group decoder: groups of 16 bytes from a bounded cursor; tariff 0 first, with multiTariff
// four more groups with tariffs 1..4. A group that does not fit the remaining bytes: KEL_E_REFUSED.
uint32_t dataToValues(const uint8_t* data, uint32_t size, uint32_t* offset, uint32_t multiTariff,
                      uint32_t meterConstant, Kel_EnergyShared_Value* records, uint16_t capacity, uint16_t* count);

// How a read exchange judges a one-byte answer whose low nibble is neither 0 (busy) nor 5 (no session).
enum class StatusRule : uint8_t {
  kParameter,    // parameter read: the status is returned in the answer for the caller to judge
  kArrayMemory,  // time-array and memory reads: low nibble 2 is a valid answer, others a refusal
  kRefuse,       // energy and quality reads: every such status is a refusal
};

// How one read exchange treats a read that may be larger than the meter serves.
struct ReadOptions {
  bool acceptShorter = false;  // a data answer shorter than expected is taken once the line falls silent
  bool recover = true;         // on a failed send or receive: close, pause, open again and send again
};

// Exchange with link recovery for the request already built in ctx->Request / RequestLength. Without
// options.recover a failed send or receive is returned at once (busy and no-session answers are still
// repeated).
uint32_t exchangeRead(Kel_Zephran3Phase_Application_Context* ctx, uint32_t expectedLength, StatusRule rule,
                      ReadOptions options = {});

// The transport's receive (Kel_Zephran3Phase_Transport_ReceiveFrame) with the shorter-answer rule of findFrame.
uint32_t receiveFrame(Kel_Zephran3Phase_Transport_Context* ctx, uint8_t* destination, uint32_t capacity,
                      uint32_t offset, uint32_t expectedLength, bool acceptShorter, uint32_t* receivedLength);

// A read larger than some meters serve: memory `memoryNumber` (request 0x06, 17-bit address) or a time
// array entry block (request 0x04 with a sub-byte). One send without link recovery, so that a meter that
// ignores the request costs one answer time-out; a data answer shorter than asked for is taken once the
// line falls silent, for the caller to judge. Status answers as for every array and memory read.
uint32_t readMemoryLarge(Kel_Zephran3Phase_Application_Context* ctx, uint8_t memoryNumber, uint32_t address,
                         uint8_t count);
uint32_t readArrayLarge(Kel_Zephran3Phase_Application_Context* ctx, uint8_t array, uint8_t subByte,
                        uint32_t expectedLength);

// Parameter read (request 0x08) with the given status rule.
uint32_t readParameterAs(Kel_Zephran3Phase_Application_Context* ctx, uint8_t parameter, const uint8_t* subByte,
                         uint32_t expectedLength, StatusRule rule, uint32_t skipSessionCheck);

// Marks the end of an accepted exchange: the session stays fresh for another period.
void exchangeDone(Kel_Zephran3Phase_Application_Context* ctx);

// The session freshness check run before every request builder.
uint32_t ensureSession(Kel_Zephran3Phase_Application_Context* ctx);

// Exchange used by the writes: on a successful link recovery it returns KEL_FAMILY_STATUS (send
// again) instead of repeating by itself.
uint32_t sendAndReceiveAnswer(Kel_Zephran3Phase_Application_Context* ctx, uint32_t expectedLength,
                              uint32_t* retryCounter);

// Upper bound on the repetitions of one read after busy (low nibble 0) or session-closed (5) answers.
constexpr uint32_t kMaxStatusRepeats = 10;

}  // namespace kel::meters::three_phase
