// Byte codecs of the three-phase meter: CRC-16/MODBUS, BCD, the meter's 32-bit word order, dates
// and the instant value field forms. Written for the simulator alone; it links nothing else.
#include <cstdlib>

#include "three_phase/meter_detail.h"
#include "three_phase/meter_sim.h"

namespace kel::sim::three_phase {

// Computes the reflected CRC-16 with polynomial 0xA001 and start value 0xFFFF, XORing each byte
// into the low end and shifting it out bit by bit; a zero length returns 0xFFFF.
uint16_t crc16Modbus(const uint8_t* data, size_t length) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1u) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001u) : static_cast<uint16_t>(crc >> 1);
    }
  }
  return crc;
}

// Writes the CRC of the first length bytes right after them, low byte first, so frame must have
// two spare bytes; returns the new length.
size_t appendCrc(uint8_t* frame, size_t length) {
  uint16_t crc = crc16Modbus(frame, length);
  frame[length] = static_cast<uint8_t>(crc & 0xFF);
  frame[length + 1] = static_cast<uint8_t>(crc >> 8);
  return length + 2;
}

std::vector<uint8_t> buildFrame(uint8_t address, std::initializer_list<uint8_t> pdu) {
  // One byte for the address and two for the CRC around the PDU: a 3-byte PDU makes a 6-byte
  // frame.
  std::vector<uint8_t> frame(pdu.size() + 3);
  frame[0] = address;
  size_t i = 1;
  for (uint8_t byte : pdu) frame[i++] = byte;
  appendCrc(frame.data(), i);
  return frame;
}

uint8_t toBcd(uint32_t value) {
  // Only the last two decimal digits are kept: 2047 becomes 47 and then 0x47.
  value %= 100;
  return static_cast<uint8_t>(((value / 10) << 4) | (value % 10));
}

// Nibbles above 9 are not rejected (0x1A gives 20), so callers range-check the decoded value.
uint8_t fromBcd(uint8_t value) { return static_cast<uint8_t>((value & 0x0F) + 10 * (value >> 4)); }

// The high 16-bit word goes first and each word is stored low byte first: 0x11223344 becomes 22 11
// 44 33.
void putMeterU32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value >> 16);
  out[1] = static_cast<uint8_t>(value >> 24);
  out[2] = static_cast<uint8_t>(value);
  out[3] = static_cast<uint8_t>(value >> 8);
}

// Inverse of putMeterU32: bytes 22 11 44 33 give back 0x11223344.
uint32_t getMeterU32(const uint8_t* in) {
  return (static_cast<uint32_t>(in[1]) << 24) | (static_cast<uint32_t>(in[0]) << 16) |
         (static_cast<uint32_t>(in[3]) << 8) | in[2];
}

namespace detail {

// Counts days from 1970-01-01 with March as the first month so the leap day ends the year, in
// 400-year eras of 146097 days. For 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe
// 135080, and 4 * 146097 + 135080 - 719468 = 0.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Floors the division for negative years so yoe stays in 0..399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of daysFromCivil: day 0 gives year 1970, month 1, day 1.
void civilFromDays(int64_t z, int64_t& year, unsigned& month, unsigned& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Removes the era's leap days so that dividing by 365 yields the year of era, even on the last
  // day of a 400-year block.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  // Months 1 and 2 were counted in the preceding March-based year, so they move the year up by
  // one.
  year = static_cast<int64_t>(yoe) + era * 400 + (month <= 2);
}

// Returns 1 for Monday through 7 for Sunday; day 0 (1970-01-01) gives (0 + 3) % 7 + 1 = 4, a
// Thursday.
unsigned isoWeekday(int64_t days) {
  int64_t w = (days + 3) % 7;
  // The C++ remainder keeps the dividend's sign, so days before 1970 need the wrap.
  if (w < 0) w += 7;
  return static_cast<unsigned>(w) + 1;
}

bool validDate(unsigned year, unsigned month, unsigned day) {
  static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  unsigned limit = kDays[month - 1];
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && leap) limit = 29;
  return day <= limit;
}

int64_t clockToSeconds(const MeterClock& c) {
  return daysFromCivil(c.year, c.month, c.day) * 86400 + c.hour * 3600 + c.minute * 60 + c.second;
}

void secondsToClock(int64_t seconds, MeterClock& c) {
  // Floor division: -1 second becomes day -1 at 23:59:59 rather than day 0 with a negative
  // remainder.
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  int64_t year = 0;
  unsigned month = 0, day = 0;
  civilFromDays(days, year, month, day);
  c.year = static_cast<uint16_t>(year);
  c.month = static_cast<uint8_t>(month);
  c.day = static_cast<uint8_t>(day);
  c.hour = static_cast<uint8_t>(rest / 3600);
  c.minute = static_cast<uint8_t>(rest / 60 % 60);
  c.second = static_cast<uint8_t>(rest % 60);
}

uint32_t firmwareNumber(const MeterState& s) {
  // Packs the three firmware bytes as decimal groups: {2, 1, 5} gives 2001005.
  return s.firmware[0] * 1000000u + s.firmware[1] * 1000u + s.firmware[2];
}

uint32_t meterConstant(const MeterState& s) {
  static const uint32_t kConstants[6] = {5000, 25000, 1250, 500, 1000, 250};
  // The low nibble of variant byte 1 selects the constant; codes 6 to 15 give 0.
  unsigned code = s.variant[1] & 0x0F;
  return code < 6 ? kConstants[code] : 0;
}

uint32_t whToImpulses(const MeterState& s, uint32_t wh) {
  // 0xFFFFFFFF is the missing marker and passes through unchanged.
  if (wh == 0xFFFFFFFFu) return wh;
  uint32_t constant = meterConstant(s);
  if (constant == 0) return wh;
  // The 64-bit product cannot overflow; wh 10 at constant 5000 gives 10 * 2 * 5000 / 1000 = 100.
  uint64_t impulses = static_cast<uint64_t>(wh) * 2u * constant / 1000u;
  // Capping at 0xFFFFFFFE keeps a real count from reading as missing.
  return impulses > 0xFFFFFFFEu ? 0xFFFFFFFEu : static_cast<uint32_t>(impulses);
}

void putLe16(uint8_t* out, uint32_t v) {
  out[0] = static_cast<uint8_t>(v);
  out[1] = static_cast<uint8_t>(v >> 8);
}

void putBe16(uint8_t* out, uint32_t v) {
  out[0] = static_cast<uint8_t>(v >> 8);
  out[1] = static_cast<uint8_t>(v);
}

uint32_t getBe16(const uint8_t* in) { return (static_cast<uint32_t>(in[0]) << 8) | in[1]; }

uint32_t getBe32(const uint8_t* in) {
  return (static_cast<uint32_t>(in[0]) << 24) | (static_cast<uint32_t>(in[1]) << 16) |
         (static_cast<uint32_t>(in[2]) << 8) | in[3];
}

namespace {
// Widening to 64 bits lets INT32_MIN be negated without overflow; the result is then clamped to
// limit.
uint32_t magnitude(int32_t value, uint32_t limit) {
  int64_t v = value;
  uint64_t m = static_cast<uint64_t>(v < 0 ? -v : v);
  return m > limit ? limit : static_cast<uint32_t>(m);
}
}  // namespace

// Power, 3 bytes: magnitude (b0 & 0x3F) << 16 | b2 << 8 | b1 in 0.01 units, direction bit in b0.
void putPower3(uint8_t* out, int32_t value, uint8_t directionBit) {
  // The cap is one below all ones so only kMissing yields 0x3FFFFF. Example: -1234 gives magnitude
  // 0x0004D2 and, with direction bit 0x80, bytes 80 D2 04.
  uint32_t m = value == kMissing ? 0x3FFFFFu : magnitude(value, 0x3FFFFEu);
  out[0] = static_cast<uint8_t>(((m >> 16) & 0x3F) | (value != kMissing && value < 0 ? directionBit : 0));
  out[1] = static_cast<uint8_t>(m);
  out[2] = static_cast<uint8_t>(m >> 8);
}

// Power, 4 bytes (fixed copy): magnitude (b1 & 0x3F) << 24 | b0 << 16 | b3 << 8 | b2; missing: all 30
// magnitude bits set.
void putPower4(uint8_t* out, int32_t value, uint8_t directionBit) {
  // Same scheme as putPower3 with 30 bits, the direction bit now in byte 1.
  uint32_t m = value == kMissing ? 0x3FFFFFFFu : magnitude(value, 0x3FFFFFFEu);
  out[0] = static_cast<uint8_t>(m >> 16);
  out[1] = static_cast<uint8_t>(((m >> 24) & 0x3F) | (value != kMissing && value < 0 ? directionBit : 0));
  out[2] = static_cast<uint8_t>(m);
  out[3] = static_cast<uint8_t>(m >> 8);
}

void putSigned3(uint8_t* out, int32_t value) {
  // Sign-magnitude, not two's complement: bit 7 of byte 0 is the sign over a 23-bit magnitude, in
  // the same byte order; all 23 bits set marks missing.
  uint32_t m = value == kMissing ? 0x7FFFFFu : magnitude(value, 0x7FFFFEu);
  out[0] = static_cast<uint8_t>(((m >> 16) & 0x7F) | (value != kMissing && value < 0 ? 0x80 : 0));
  out[1] = static_cast<uint8_t>(m);
  out[2] = static_cast<uint8_t>(m >> 8);
}

void putPowerFactor3(uint8_t* out, int32_t value) {
  // Magnitude is limited to 22 bits as in putPower3, but the sign goes in bit 7, leaving bit 6
  // clear.
  uint32_t m = value == kMissing ? 0x3FFFFFu : magnitude(value, 0x3FFFFEu);
  out[0] = static_cast<uint8_t>(((m >> 16) & 0x3F) | (value != kMissing && value < 0 ? 0x80 : 0));
  out[1] = static_cast<uint8_t>(m);
  out[2] = static_cast<uint8_t>(m >> 8);
}

void putFrequency3(uint8_t* out, int32_t value) {
  // Frequency has no sign: negative values are sent as missing, all 24 bits set.
  uint32_t v = value == kMissing || value < 0 ? 0xFFFFFFu : magnitude(value, 0xFFFFFEu);
  out[0] = static_cast<uint8_t>(v >> 16);
  out[1] = static_cast<uint8_t>(v);
  out[2] = static_cast<uint8_t>(v >> 8);
}

void putTemperature2(uint8_t* out, int32_t value) {
  uint16_t v = 0xFFFF;
  if (value != kMissing) {
    // Out-of-range values saturate; the result is sent big-endian in two's complement.
    int32_t clamped = value < -32768 ? -32768 : (value > 32766 ? 32766 : value);
    v = static_cast<uint16_t>(static_cast<int16_t>(clamped));
  }
  out[0] = static_cast<uint8_t>(v >> 8);
  out[1] = static_cast<uint8_t>(v);
}

void putDistortion2(uint8_t* out, int32_t value) {
  // Negative values count as missing; the value goes out little-endian.
  uint32_t v = value == kMissing || value < 0 ? 0xFFFFu : magnitude(value, 0xFFFEu);
  putLe16(out, v);
}

}  // namespace detail
}  // namespace kel::sim::three_phase
