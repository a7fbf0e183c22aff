// A-XDR encoding of the DLMS data types (IEC 62056-6-2), the simulator's own codec.
//
// Three pieces:
//  - Writer: appends encoded values to a fixed buffer; it never allocates and remembers an
//    overflow instead of writing past the end (the server sizes its buffers at construction).
//  - Reader: a bounded cursor over received bytes; every read checks the bytes that remain and
//    a failed read leaves the reader failed (ok() false) without reading past the end.
//  - Value: a decoded tree for set-up and tests (allocates; never used while answering).
//
// Data (tag, content):
//   0 null-data | 1 array: length, elements | 2 structure: length, elements | 3 boolean: 1 byte |
//   4 bit-string: length in bits, bytes | 5 double-long: 4 | 6 double-long-unsigned: 4 |
//   7 floating-point: 4 | 9 octet-string: length, bytes | 10 visible-string | 12 utf8-string |
//   13 bcd: 1 | 15 integer: 1 | 16 long: 2 | 17 unsigned: 1 | 18 long-unsigned: 2 |
//   19 compact-array: type description, length of the contents in bytes, contents |
//   20 long64: 8 | 21 long64-unsigned: 8 | 22 enum: 1 | 23 float32: 4 | 24 float64: 8 |
//   25 date-time: 12 | 26 date: 5 | 27 time: 4 | 255 dont-care: none.
// Numbers are most significant byte first. The length field is one byte below 128, else 0x80 + n
// followed by n bytes (n = 1..4), most significant first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kel::sim::dlms {

enum Tag : uint8_t {
  kNull = 0,
  kArray = 1,
  kStructure = 2,
  kBoolean = 3,
  kBitString = 4,
  kDoubleLong = 5,
  kDoubleLongUnsigned = 6,
  kFloatingPoint = 7,
  kOctetString = 9,
  kVisibleString = 10,
  kUtf8String = 12,
  kBcd = 13,
  kInteger = 15,
  kLong = 16,
  kUnsigned = 17,
  kLongUnsigned = 18,
  kCompactArray = 19,
  kLong64 = 20,
  kLong64Unsigned = 21,
  kEnum = 22,
  kFloat32 = 23,
  kFloat64 = 24,
  kDateTime = 25,
  kDate = 26,
  kTime = 27,
  kDontCare = 255,
};

// Content size of a fixed-size type; -1 for types with a length field or elements, -2 unknown.
int fixedSize(uint8_t tag);

class Writer {
 public:
  Writer() = default;
  Writer(uint8_t* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}

  size_t size() const { return length_; }
  size_t capacity() const { return capacity_; }
  bool ok() const { return !overflow_; }
  uint8_t* data() { return buffer_; }
  const uint8_t* data() const { return buffer_; }
  void reset() { length_ = 0, overflow_ = false; }
  // Moves the end back to `length` (drops what was written after it, and any overflow).
  void rewind(size_t length) {
    if (length <= length_) length_ = length, overflow_ = false;
  }
  // Reserves count bytes at the end for the caller to fill; null (and overflow) when no room.
  uint8_t* reserve(size_t count) {
    if (overflow_ || capacity_ - length_ < count) {
      overflow_ = true;
      return nullptr;
    }
    uint8_t* at = buffer_ + length_;
    length_ += count;
    return at;
  }

  void byte(uint8_t value);
  void bytes(const uint8_t* data, size_t length);
  void u16(uint16_t value);
  void u32(uint32_t value);
  void u64(uint64_t value);
  void length(size_t value);  // A-XDR length field

  // Whole values: tag and content.
  void null() { byte(kNull); }
  void array(size_t count) { byte(kArray), length(count); }
  void structure(size_t count) { byte(kStructure), length(count); }
  void boolean(bool value) { byte(kBoolean), byte(value ? 1 : 0); }
  void bitString(const uint8_t* bits, size_t bitCount);
  void doubleLong(int32_t value) { byte(kDoubleLong), u32(static_cast<uint32_t>(value)); }
  void doubleLongUnsigned(uint32_t value) { byte(kDoubleLongUnsigned), u32(value); }
  void octetString(const uint8_t* data, size_t length);
  void visibleString(const char* text, size_t length);
  void utf8String(const char* text, size_t length);
  void bcd(uint8_t value) { byte(kBcd), byte(value); }
  void integer(int8_t value) { byte(kInteger), byte(static_cast<uint8_t>(value)); }
  void long16(int16_t value) { byte(kLong), u16(static_cast<uint16_t>(value)); }
  void unsigned8(uint8_t value) { byte(kUnsigned), byte(value); }
  void longUnsigned(uint16_t value) { byte(kLongUnsigned), u16(value); }
  void long64(int64_t value) { byte(kLong64), u64(static_cast<uint64_t>(value)); }
  void long64Unsigned(uint64_t value) { byte(kLong64Unsigned), u64(value); }
  void enumerated(uint8_t value) { byte(kEnum), byte(value); }
  void float32(float value);
  void float64(double value);
  void dateTime(const uint8_t* twelve) { byte(kDateTime), bytes(twelve, 12); }
  void date(const uint8_t* five) { byte(kDate), bytes(five, 5); }
  void time(const uint8_t* four) { byte(kTime), bytes(four, 4); }
  void dontCare() { byte(kDontCare); }

 private:
  uint8_t* buffer_ = nullptr;
  size_t capacity_ = 0;
  size_t length_ = 0;
  bool overflow_ = false;
};

class Reader {
 public:
  Reader() = default;
  Reader(const uint8_t* data, size_t length) : data_(data), length_(length) {}

  bool ok() const { return !failed_; }
  void fail() { failed_ = true; }
  size_t position() const { return position_; }
  size_t remaining() const { return failed_ ? 0 : length_ - position_; }
  bool atEnd() const { return position_ == length_; }
  const uint8_t* current() const { return data_ + position_; }
  const uint8_t* data() const { return data_; }

  uint8_t byte();
  uint8_t peek() const { return (!failed_ && position_ < length_) ? data_[position_] : 0; }
  uint16_t u16();
  uint32_t u32();
  uint64_t u64();
  bool bytes(uint8_t* out, size_t count);
  // Returns a pointer to the next count bytes and skips them (null when they are not there).
  const uint8_t* take(size_t count);
  size_t length();  // A-XDR length field (0x80 alone or more than 4 bytes fails the reader)

  // Skips one whole value (tag included). Nesting deeper than maxDepth fails.
  bool skipValue(int maxDepth = 16);
  // Reads a whole value and returns the bytes it spans, tag included.
  bool value(const uint8_t*& start, size_t& size);

  // Typed reads of whole values: the tag must match, else the reader fails.
  bool expect(uint8_t tag);
  int64_t integerValue();  // any integer type (3, 5, 6, 13, 15..18, 20..22)
  bool octetString(const uint8_t*& out, size_t& length);

 private:
  bool skipTyped(const uint8_t*& desc, const uint8_t* descEnd, int depth);
  bool skipDescription(int depth);
  const uint8_t* data_ = nullptr;
  size_t length_ = 0;
  size_t position_ = 0;
  bool failed_ = false;
};

// Decoded value for set-up and tests. Numbers are kept as integers (i for signed, u for
// unsigned) or as the float; strings, bit-strings and date/time types in `bytes` as on the wire
// (bit-string: `bits` holds the bit count); array, structure and compact array in `items`.
struct Value {
  uint8_t tag = kNull;
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
  size_t bits = 0;
  std::vector<uint8_t> bytes;
  std::vector<Value> items;
  // Compact arrays: the type description as on the wire (empty for other types).
  std::vector<uint8_t> description;

  static Value null() { return Value{}; }
  static Value array(std::vector<Value> items);
  static Value structure(std::vector<Value> items);
  static Value boolean(bool v);
  static Value bitString(std::vector<uint8_t> bytes, size_t bits);
  static Value doubleLong(int32_t v);
  static Value doubleLongUnsigned(uint32_t v);
  static Value octetString(std::vector<uint8_t> bytes);
  static Value visibleString(const std::string& text);
  static Value utf8String(const std::string& text);
  static Value bcd(uint8_t v);
  static Value integer(int8_t v);
  static Value long16(int16_t v);
  static Value unsigned8(uint8_t v);
  static Value longUnsigned(uint16_t v);
  static Value long64(int64_t v);
  static Value long64Unsigned(uint64_t v);
  static Value enumerated(uint8_t v);
  static Value float32(float v);
  static Value float64(double v);
  static Value dateTime(const uint8_t* twelve);
  static Value date(const uint8_t* five);
  static Value time(const uint8_t* four);
  static Value dontCare();
  // A compact array of rows sharing the type of the first element.
  static Value compactArray(std::vector<Value> items);

  std::string text() const { return std::string(bytes.begin(), bytes.end()); }
  bool operator==(const Value& other) const;
};

// Encodes a value (compact arrays with their type description taken from the first element).
void encode(const Value& value, Writer& out);
std::vector<uint8_t> encode(const Value& value);
// Decodes one value; returns false on malformed or truncated input (out is then unspecified).
bool decode(Reader& in, Value& out, int maxDepth = 16);
bool decode(const std::vector<uint8_t>& bytes, Value& out);

// Date-time helpers (12-byte form): year, month, day, day of week, hour, minute, second,
// hundredths, deviation (minutes, signed, 0x8000 = not specified), clock status.
struct DateTimeFields {
  uint16_t year = 0xFFFF;
  uint8_t month = 0xFF, day = 0xFF, dayOfWeek = 0xFF, hour = 0xFF, minute = 0xFF, second = 0xFF,
          hundredths = 0xFF;
  int16_t deviation = static_cast<int16_t>(0x8000);
  uint8_t status = 0xFF;
};
void putDateTime(uint8_t* out, const DateTimeFields& fields);
DateTimeFields getDateTime(const uint8_t* in);
// Seconds since 1970-01-01 00:00:00 of a civil date and time (no time zone), and back.
int64_t civilToSeconds(int year, int month, int day, int hour, int minute, int second);
void secondsToCivil(int64_t seconds, DateTimeFields& out);  // fills year..second, day of week, hundredths 0
// The 12 bytes of a local time given in seconds, with deviation and status.
void dateTimeFromSeconds(uint8_t* out, int64_t localSeconds, int16_t deviation, uint8_t status);

}  // namespace kel::sim::dlms
