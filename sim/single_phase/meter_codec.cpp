// Byte codecs and calendar of the simulated single-phase meter: CRC-16/MODBUS, BCD, big-endian
// fields, dates. Written for the simulator alone; it links nothing of the library.
#include <array>

#include "single_phase/meter_sim.h"

namespace kel::sim::single_phase {

namespace {

// Reflected CRC-16 table for the polynomial 0xA001, one entry per byte value.
constexpr std::array<uint16_t, 256> makeCrcTable() {
  std::array<uint16_t, 256> table{};
  // Each entry is the CRC register after shifting one byte value through all eight bit rounds, so
  // crc16 folds in a whole byte per table lookup.
  for (unsigned n = 0; n < 256; ++n) {
    uint16_t value = static_cast<uint16_t>(n);
    for (int bit = 0; bit < 8; ++bit) value = (value & 1u) ? static_cast<uint16_t>((value >> 1) ^ 0xA001u) : static_cast<uint16_t>(value >> 1);
    table[n] = value;
  }
  return table;
}
// Built at compile time; within this file only crc16 reads it.
constexpr std::array<uint16_t, 256> kCrcTable = makeCrcTable();

constexpr int64_t kDaysTo2000 = 10957;  // 1970-01-01 .. 2000-01-01

// Days from 1970-01-01 to the given date, negative before it. The year is counted from March so
// that the leap day falls last, and each 400-year era spans 146097 days. Month and day are not
// range-checked here.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of daysFromCivil: splits a day count since 1970-01-01 into year, month and day, using
// the same March-based year.
void civilFromDays(int64_t z, int64_t& year, unsigned& month, unsigned& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<int64_t>(yoe) + era * 400 + (month <= 2);
}

}  // namespace

// The register starts at 0xFFFF and each byte is folded into its low byte through the table; zero
// length returns 0xFFFF.
uint16_t crc16(const uint8_t* data, size_t length) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < length; ++i) crc = static_cast<uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ data[i]) & 0xFF]);
  return crc;
}

// Writes the CRC low byte first, right after the data, so the buffer needs room for length + 2
// bytes; returns that new length.
size_t appendCrc(uint8_t* frame, size_t length) {
  const uint16_t crc = crc16(frame, length);
  frame[length] = static_cast<uint8_t>(crc & 0xFF);
  frame[length + 1] = static_cast<uint8_t>(crc >> 8);
  return length + 2;
}

// A frame of two bytes or fewer has no data before its CRC and never matches.
bool crcMatches(const uint8_t* frame, size_t length) {
  if (length <= 2) return false;
  const uint16_t crc = crc16(frame, length - 2);
  return frame[length - 2] == static_cast<uint8_t>(crc & 0xFF) && frame[length - 1] == static_cast<uint8_t>(crc >> 8);
}

// Layout: four-byte big-endian address, command, data, two CRC bytes; empty data gives a 7-byte
// frame.
std::vector<uint8_t> buildFrame(uint32_t address, uint8_t command, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> frame(5 + data.size() + 2);
  putBe32(frame.data(), address);
  frame[4] = command;
  for (size_t i = 0; i < data.size(); ++i) frame[5 + i] = data[i];
  appendCrc(frame.data(), 5 + data.size());
  return frame;
}

std::vector<uint8_t> buildFrame(uint32_t address, uint8_t command, std::initializer_list<uint8_t> data) {
  return buildFrame(address, command, std::vector<uint8_t>(data));
}

// Only the last two decimal digits survive: 45 becomes 0x45 and 123 becomes 0x23.
uint8_t toBcd(unsigned value) {
  value %= 100;
  return static_cast<uint8_t>(((value / 10) << 4) | (value % 10));
}

// Refuses a byte with either nibble above 9, such as 0x4A, and then leaves value untouched.
bool fromBcd(uint8_t byte, uint8_t& value) {
  if ((byte >> 4) > 9 || (byte & 0x0F) > 9) return false;
  value = static_cast<uint8_t>((byte >> 4) * 10 + (byte & 0x0F));
  return true;
}

// Fills from the last byte back, two digits per byte, so the most significant digits come first
// and digits beyond 2 * bytes are lost: 123456 in 3 bytes gives 0x12 0x34 0x56.
void putBcd(uint8_t* out, uint32_t value, size_t bytes) {
  for (size_t i = bytes; i-- > 0;) {
    out[i] = toBcd(value % 100);
    value /= 100;
  }
}

// Stops at the first invalid byte and leaves value unchanged; 4 bytes give at most 99999999, which
// fits in uint32_t.
bool getBcd(const uint8_t* in, size_t bytes, uint32_t& value) {
  uint32_t result = 0;
  for (size_t i = 0; i < bytes; ++i) {
    uint8_t pair = 0;
    if (!fromBcd(in[i], pair)) return false;
    result = result * 100 + pair;
  }
  value = result;
  return true;
}

void putBe16(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value >> 8);
  out[1] = static_cast<uint8_t>(value);
}

void putBe32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}

uint32_t getBe32(const uint8_t* in) {
  return (static_cast<uint32_t>(in[0]) << 24) | (static_cast<uint32_t>(in[1]) << 16) |
         (static_cast<uint32_t>(in[2]) << 8) | in[3];
}

// Gregorian leap rule: 2000 is a leap year, 2100 is not.
bool validDate(unsigned year, unsigned month, unsigned day) {
  if (month < 1 || month > 12 || day < 1) return false;
  static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + ((month == 2 && leap) ? 1u : 0u);
}

// Seconds since 2000-01-01 00:00:00; 2000-01-02 00:00:01 gives 86401, and earlier dates give
// negative values.
int64_t toSeconds(const MeterClock& c) {
  const int64_t days = daysFromCivil(c.year, c.month, c.day) - kDaysTo2000;
  return days * 86400 + c.hour * 3600 + c.minute * 60 + c.second;
}

MeterClock fromSeconds(int64_t seconds) {
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  // Integer division truncates toward zero, so a negative remainder is moved into the previous
  // day: -1 becomes 1999-12-31 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  int64_t year = 0;
  unsigned month = 0, day = 0;
  civilFromDays(days + kDaysTo2000, year, month, day);
  // The year is narrowed to 16 bits without a range check.
  MeterClock c;
  c.year = static_cast<uint16_t>(year);
  c.month = static_cast<uint8_t>(month);
  c.day = static_cast<uint8_t>(day);
  c.hour = static_cast<uint8_t>(rest / 3600);
  c.minute = static_cast<uint8_t>(rest / 60 % 60);
  c.second = static_cast<uint8_t>(rest % 60);
  return c;
}

unsigned weekday(const MeterClock& c) {
  // 2000-01-01 was a Saturday (6).
  const int64_t days = daysFromCivil(c.year, c.month, c.day) - kDaysTo2000;
  // The fix-up handles dates before 2000: 1999-12-31 gives days -1, so w is 4 after adding 7, and
  // the result is 5, a Friday on the scale of 1 for Monday to 7 for Sunday.
  int64_t w = (days + 5) % 7;
  if (w < 0) w += 7;
  return static_cast<unsigned>(w) + 1;
}

}  // namespace kel::sim::single_phase
