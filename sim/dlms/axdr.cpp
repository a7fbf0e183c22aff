/*
 * Encodes and decodes DLMS A-XDR data in three layers. Writer appends big-endian bytes to a
 * caller's fixed buffer, and Reader walks received bytes; each keeps a sticky flag, overflow or
 * failure, instead of going past the end. skipValue checks the shape of a value without building
 * anything: a compact array's contents are walked element by element against its type description,
 * using descriptionLength and skipTyped. encode and decode turn Value trees into bytes and back,
 * allocating as they go. The date helpers pack the 12-byte date-time and convert civil times to
 * seconds since 1970 and back.
 */
#include "dlms/axdr.h"

#include <cstring>

namespace kel::sim::dlms {

// The three kinds of result: a content size of 0 to 12 for fixed types; -1 for types whose size
// comes from a length field or elements; -2 for any tag not listed, which callers treat as
// malformed. For example, kDate gives 5 and kOctetString gives -1.
int fixedSize(uint8_t tag) {
  switch (tag) {
    case kNull:
    case kDontCare:
      return 0;
    case kBoolean:
    case kBcd:
    case kInteger:
    case kUnsigned:
    case kEnum:
      return 1;
    case kLong:
    case kLongUnsigned:
      return 2;
    case kDoubleLong:
    case kDoubleLongUnsigned:
    case kFloatingPoint:
    case kFloat32:
    case kTime:
      return 4;
    case kDate:
      return 5;
    case kLong64:
    case kLong64Unsigned:
    case kFloat64:
      return 8;
    case kDateTime:
      return 12;
    case kArray:
    case kStructure:
    case kBitString:
    case kOctetString:
    case kVisibleString:
    case kUtf8String:
    case kCompactArray:
      return -1;
    default:
      return -2;
  }
}

// ---------------------------------------------------------------------------------------------
// Writer

void Writer::byte(uint8_t value) {
  // length_ never passes capacity_: a byte that does not fit is dropped and overflow_ is set for
  // the caller to check with ok().
  if (length_ >= capacity_) {
    overflow_ = true;
    return;
  }
  buffer_[length_++] = value;
}

void Writer::bytes(const uint8_t* data, size_t count) {
  if (count == 0) return;
  // The check is written as a subtraction so it cannot wrap, since length_ <= capacity_. It is all
  // or nothing: a run that does not fit writes none of its bytes.
  if (capacity_ - length_ < count) {
    overflow_ = true;
    return;
  }
  // memmove rather than memcpy, so the source may lie inside this writer's own buffer.
  std::memmove(buffer_ + length_, data, count);
  length_ += count;
}

void Writer::u16(uint16_t value) {
  byte(static_cast<uint8_t>(value >> 8));
  byte(static_cast<uint8_t>(value));
}

void Writer::u32(uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) byte(static_cast<uint8_t>(value >> shift));
}

void Writer::u64(uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) byte(static_cast<uint8_t>(value >> shift));
}

void Writer::length(size_t value) {
  // Short form below 128. Otherwise the number of bytes is the fewest that hold the value: 200
  // becomes 0x81 0xC8, and 300 becomes 0x82 0x01 0x2C.
  if (value < 0x80) {
    byte(static_cast<uint8_t>(value));
    return;
  }
  int count = value <= 0xFF ? 1 : value <= 0xFFFF ? 2 : value <= 0xFFFFFF ? 3 : 4;
  byte(static_cast<uint8_t>(0x80 + count));
  for (int i = count - 1; i >= 0; --i) byte(static_cast<uint8_t>(value >> (8 * i)));
}

void Writer::bitString(const uint8_t* bits, size_t bitCount) {
  // The length field counts bits, while the content is rounded up to whole bytes: 10 bits write
  // length 10, then 2 bytes.
  byte(kBitString);
  length(bitCount);
  bytes(bits, (bitCount + 7) / 8);
}

void Writer::octetString(const uint8_t* data, size_t count) {
  byte(kOctetString);
  length(count);
  bytes(data, count);
}

void Writer::visibleString(const char* text, size_t count) {
  byte(kVisibleString);
  length(count);
  bytes(reinterpret_cast<const uint8_t*>(text), count);
}

void Writer::utf8String(const char* text, size_t count) {
  byte(kUtf8String);
  length(count);
  bytes(reinterpret_cast<const uint8_t*>(text), count);
}

void Writer::float32(float value) {
  // memcpy takes the IEEE bit pattern without breaking aliasing rules; u32 then writes it most
  // significant byte first.
  uint32_t raw;
  std::memcpy(&raw, &value, 4);
  byte(kFloat32);
  u32(raw);
}

void Writer::float64(double value) {
  uint64_t raw;
  std::memcpy(&raw, &value, 8);
  byte(kFloat64);
  u64(raw);
}

// ---------------------------------------------------------------------------------------------
// Reader

namespace {
// Length of the compact-array type description at d (at most avail bytes); 0 when malformed.
size_t descriptionLength(const uint8_t* d, size_t avail, int depth) {
  // pending counts the element descriptions still to read. An array tag reads its 2-byte count and
  // adds one (its element type); a structure adds its member count; any other known tag is only
  // itself. depth drops once per tag, so it limits the total number of tags, not only the nesting.
  // Example: 02 02 06 09 reads the structure (pending 2), then 06 and 09, and returns 4.
  Reader in(d, avail);
  size_t pending = 1;
  while (pending > 0) {
    if (depth-- <= 0) return 0;
    uint8_t tag = in.byte();
    --pending;
    if (tag == kArray) {
      in.u16();
      ++pending;
    } else if (tag == kStructure) {
      size_t count = in.length();
      // Each member needs at least one byte of description, so a count larger than the bytes given
      // cannot be valid.
      if (count > avail) return 0;
      pending += count;
    } else if (fixedSize(tag) == -2 || tag == kCompactArray) {
      return 0;
    }
    if (!in.ok()) return 0;
  }
  return in.position();
}
}  // namespace

uint8_t Reader::byte() {
  // Failure is sticky: once failed, every later read returns 0 and position_ stays where it was.
  if (failed_ || position_ >= length_) {
    failed_ = true;
    return 0;
  }
  return data_[position_++];
}

uint16_t Reader::u16() {
  // The high byte is read in its own statement because the order in which the two operands of |
  // are evaluated is unspecified.
  uint16_t high = byte();
  return static_cast<uint16_t>((high << 8) | byte());
}

uint32_t Reader::u32() {
  uint32_t value = 0;
  // On a short read the missing bytes come in as 0, so the result only counts when ok() is still
  // true.
  for (int i = 0; i < 4; ++i) value = (value << 8) | byte();
  return value;
}

uint64_t Reader::u64() {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | byte();
  return value;
}

const uint8_t* Reader::take(size_t count) {
  // Uses the same subtraction form as Writer::bytes; position_ <= length_ always holds.
  if (failed_ || length_ - position_ < count) {
    failed_ = true;
    return nullptr;
  }
  const uint8_t* at = data_ + position_;
  position_ += count;
  return at;
}

bool Reader::bytes(uint8_t* out, size_t count) {
  const uint8_t* at = take(count);
  if (at == nullptr) return false;
  // A count of 0 succeeds without touching out.
  if (count > 0) std::memcpy(out, at, count);
  return true;
}

size_t Reader::length() {
  uint8_t first = byte();
  if (first < 0x80) return first;
  // 0x80 alone (count 0) and counts above 4 fail. Example: 0x82 0x01 0x2C reads 2 bytes and gives
  // 300.
  int count = first - 0x80;
  if (count < 1 || count > 4) {
    failed_ = true;
    return 0;
  }
  size_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | byte();
  return failed_ ? 0 : value;
}

bool Reader::expect(uint8_t tag) {
  // The tag byte is consumed even when it does not match.
  if (byte() != tag) failed_ = true;
  return ok();
}

int64_t Reader::integerValue() {
  uint8_t tag = byte();
  // Each type is read at its own width and sign-extended as its type requires: kLong 0xFF 0xFE
  // gives -2, while kLongUnsigned with the same bytes gives 65534. long64-unsigned values above
  // the int64_t range come back negative.
  switch (tag) {
    case kBoolean:
    case kBcd:
    case kUnsigned:
    case kEnum:
      return byte();
    case kInteger:
      return static_cast<int8_t>(byte());
    case kLong:
      return static_cast<int16_t>(u16());
    case kLongUnsigned:
      return u16();
    case kDoubleLong:
      return static_cast<int32_t>(u32());
    case kDoubleLongUnsigned:
      return u32();
    case kLong64:
    case kLong64Unsigned:
      return static_cast<int64_t>(u64());
    default:
      failed_ = true;
      return 0;
  }
}

bool Reader::octetString(const uint8_t*& out, size_t& count) {
  if (!expect(kOctetString)) return false;
  count = length();
  out = take(count);
  return out != nullptr;
}

bool Reader::value(const uint8_t*& start, size_t& size) {
  // On failure start and size are left untouched; on success they cover the tag and everything
  // skipValue consumed.
  size_t begin = position_;
  if (!skipValue()) return false;
  start = data_ + begin;
  size = position_ - begin;
  return true;
}

// Skips the content of one element whose type description starts at desc (advancing desc past
// the description).
bool Reader::skipTyped(const uint8_t*& desc, const uint8_t* descEnd, int depth) {
  // Each (failed_ = true, false) marks the reader failed and returns false in one expression.
  if (depth <= 0 || desc >= descEnd) return (failed_ = true, false);
  uint8_t tag = *desc++;
  if (tag == kArray) {
    if (descEnd - desc < 2) return (failed_ = true, false);
    // The array count comes from the description, not from the contents. Every element is then
    // skipped against the same element description, starting again at element each time.
    size_t count = (static_cast<size_t>(desc[0]) << 8) | desc[1];
    desc += 2;
    const uint8_t* element = desc;
    const uint8_t* after = desc;
    // With no elements nothing walks the element description, so its length is measured separately
    // to move desc past it.
    if (count == 0) {
      size_t n = descriptionLength(desc, static_cast<size_t>(descEnd - desc), 64);
      if (n == 0) return (failed_ = true, false);
      desc += n;
      return ok();
    }
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* d = element;
      if (!skipTyped(d, descEnd, depth - 1)) return false;
      after = d;
    }
    desc = after;
    return ok();
  }
  if (tag == kStructure) {
    // The structure's member count sits in the description, so it is read through a separate
    // Reader, and this reader's position is left alone.
    Reader lr(desc, static_cast<size_t>(descEnd - desc));
    size_t count = lr.length();
    if (!lr.ok()) return (failed_ = true, false);
    desc += lr.position();
    for (size_t i = 0; i < count; ++i) {
      if (!skipTyped(desc, descEnd, depth - 1)) return false;
    }
    return ok();
  }
  int size = fixedSize(tag);
  // Zero-size types (null, dont-care) consume nothing.
  if (size >= 0) return take(static_cast<size_t>(size)) != nullptr || size == 0;
  if (tag == kOctetString || tag == kVisibleString || tag == kUtf8String) {
    // String and bit-string lengths come from the contents; the description holds only the tag.
    size_t n = length();
    return ok() && take(n) != nullptr;
  }
  if (tag == kBitString) {
    size_t n = length();
    return ok() && take((n + 7) / 8) != nullptr;
  }
  failed_ = true;
  return false;
}

bool Reader::skipDescription(int depth) {
  // The tag budget is depth * 16, the same scale that decode uses for compact-array descriptions.
  size_t n = failed_ ? 0 : descriptionLength(data_ + position_, length_ - position_, depth * 16);
  if (n == 0) return (failed_ = true, false);
  position_ += n;
  return true;
}

bool Reader::skipValue(int maxDepth) {
  if (maxDepth <= 0) return (failed_ = true, false);
  uint8_t tag = byte();
  if (!ok()) return false;
  switch (tag) {
    case kArray:
    case kStructure: {
      size_t count = length();
      // The count is not checked against the bytes that remain. Each element consumes at least its
      // tag, though, so a count that is too large fails once the data runs out, and the loop stops
      // at the first failure.
      for (size_t i = 0; i < count && ok(); ++i) skipValue(maxDepth - 1);
      return ok();
    }
    case kOctetString:
    case kVisibleString:
    case kUtf8String: {
      size_t n = length();
      return ok() && take(n) != nullptr;
    }
    case kBitString: {
      size_t n = length();
      return ok() && take((n + 7) / 8) != nullptr;
    }
    case kCompactArray: {
      // Walks the description in place first so that desc/descEnd can point into it. The contents
      // length then has to fit in what remains.
      size_t descStart = position_;
      if (!skipDescription(maxDepth - 1)) return false;
      const uint8_t* desc = data_ + descStart;
      const uint8_t* descEnd = data_ + position_;
      size_t contents = length();
      if (!ok() || length_ - position_ < contents) return (failed_ = true, false);
      Reader inner(data_ + position_, contents);
      // Elements are skipped one after another until the contents are used up exactly; a partial
      // last element fails inner.
      while (inner.ok() && !inner.atEnd()) {
        const uint8_t* d = desc;
        size_t before = inner.position();
        inner.skipTyped(d, descEnd, maxDepth - 1);
        if (inner.position() == before) inner.fail();  // elements without content never end
      }
      if (!inner.ok()) return (failed_ = true, false);
      position_ += contents;
      return true;
    }
    default: {
      // Every tag that has a length field is handled above, so a negative size here means an
      // unknown tag.
      int size = fixedSize(tag);
      if (size < 0) return (failed_ = true, false);
      return size == 0 || take(static_cast<size_t>(size)) != nullptr;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Value

namespace {
// Every other field keeps its zero or empty default, which operator== relies on.
Value simple(uint8_t tag) {
  Value v;
  v.tag = tag;
  return v;
}
}  // namespace

Value Value::array(std::vector<Value> items) {
  Value v = simple(kArray);
  v.items = std::move(items);
  return v;
}
Value Value::structure(std::vector<Value> items) {
  Value v = simple(kStructure);
  v.items = std::move(items);
  return v;
}
Value Value::compactArray(std::vector<Value> items) {
  Value v = simple(kCompactArray);
  v.items = std::move(items);
  return v;
}
Value Value::boolean(bool b) {
  Value v = simple(kBoolean);
  v.u = b ? 1 : 0;
  return v;
}
Value Value::bitString(std::vector<uint8_t> bytes, size_t bits) {
  Value v = simple(kBitString);
  // bytes is cut or zero-padded to exactly the bytes the bit count needs: 10 bits keep 2 bytes.
  bytes.resize((bits + 7) / 8);
  v.bytes = std::move(bytes);
  v.bits = bits;
  return v;
}
Value Value::doubleLong(int32_t x) {
  Value v = simple(kDoubleLong);
  v.i = x;
  return v;
}
Value Value::doubleLongUnsigned(uint32_t x) {
  Value v = simple(kDoubleLongUnsigned);
  v.u = x;
  return v;
}
Value Value::octetString(std::vector<uint8_t> bytes) {
  Value v = simple(kOctetString);
  v.bytes = std::move(bytes);
  return v;
}
Value Value::visibleString(const std::string& text) {
  Value v = simple(kVisibleString);
  v.bytes.assign(text.begin(), text.end());
  return v;
}
Value Value::utf8String(const std::string& text) {
  Value v = simple(kUtf8String);
  v.bytes.assign(text.begin(), text.end());
  return v;
}
Value Value::bcd(uint8_t x) {
  Value v = simple(kBcd);
  v.u = x;
  return v;
}
Value Value::integer(int8_t x) {
  Value v = simple(kInteger);
  v.i = x;
  return v;
}
Value Value::long16(int16_t x) {
  Value v = simple(kLong);
  v.i = x;
  return v;
}
Value Value::unsigned8(uint8_t x) {
  Value v = simple(kUnsigned);
  v.u = x;
  return v;
}
Value Value::longUnsigned(uint16_t x) {
  Value v = simple(kLongUnsigned);
  v.u = x;
  return v;
}
Value Value::long64(int64_t x) {
  Value v = simple(kLong64);
  v.i = x;
  return v;
}
Value Value::long64Unsigned(uint64_t x) {
  Value v = simple(kLong64Unsigned);
  v.u = x;
  return v;
}
Value Value::enumerated(uint8_t x) {
  Value v = simple(kEnum);
  v.u = x;
  return v;
}
Value Value::float32(float x) {
  Value v = simple(kFloat32);
  v.f = x;
  return v;
}
Value Value::float64(double x) {
  Value v = simple(kFloat64);
  v.f = x;
  return v;
}
Value Value::dateTime(const uint8_t* twelve) {
  Value v = simple(kDateTime);
  v.bytes.assign(twelve, twelve + 12);
  return v;
}
Value Value::date(const uint8_t* five) {
  Value v = simple(kDate);
  v.bytes.assign(five, five + 5);
  return v;
}
Value Value::time(const uint8_t* four) {
  Value v = simple(kTime);
  v.bytes.assign(four, four + 4);
  return v;
}
Value Value::dontCare() { return simple(kDontCare); }

bool Value::operator==(const Value& o) const {
  // f != f is true only for NaN, so two NaN floats compare equal and round-trip tests still pass.
  // description is not compared.
  return tag == o.tag && i == o.i && u == o.u && (f == o.f || (f != f && o.f != o.f)) && bits == o.bits &&
         bytes == o.bytes && items == o.items;
}

namespace {

// Content of one value without its tag (as inside a compact array).
void encodeContent(const Value& v, Writer& out) {
  // Inside a compact array, arrays and structures write only their elements' contents, with no tag
  // or count; the counts live in the type description.
  switch (v.tag) {
    case kArray:
    case kStructure:
    case kCompactArray:
      for (const Value& item : v.items) encodeContent(item, out);
      return;
    case kBoolean:
    case kBcd:
    case kUnsigned:
    case kEnum:
      out.byte(static_cast<uint8_t>(v.u));
      return;
    case kInteger:
      out.byte(static_cast<uint8_t>(v.i));
      return;
    case kLong:
      out.u16(static_cast<uint16_t>(v.i));
      return;
    case kLongUnsigned:
      out.u16(static_cast<uint16_t>(v.u));
      return;
    case kDoubleLong:
      out.u32(static_cast<uint32_t>(v.i));
      return;
    case kDoubleLongUnsigned:
      out.u32(static_cast<uint32_t>(v.u));
      return;
    case kLong64:
      out.u64(static_cast<uint64_t>(v.i));
      return;
    case kLong64Unsigned:
      out.u64(v.u);
      return;
    case kFloat32:
    case kFloatingPoint: {
      // Both 4-byte float types narrow the stored double to float before taking its bits.
      float f = static_cast<float>(v.f);
      uint32_t raw;
      std::memcpy(&raw, &f, 4);
      out.u32(raw);
      return;
    }
    case kFloat64: {
      uint64_t raw;
      std::memcpy(&raw, &v.f, 8);
      out.u64(raw);
      return;
    }
    case kOctetString:
    case kVisibleString:
    case kUtf8String:
      out.length(v.bytes.size());
      out.bytes(v.bytes.data(), v.bytes.size());
      return;
    case kBitString:
      out.length(v.bits);
      out.bytes(v.bytes.data(), (v.bits + 7) / 8);
      return;
    case kDateTime:
    case kDate:
    case kTime:
      // Date and time values write the stored bytes as they are; their size is not checked against
      // fixedSize here.
      out.bytes(v.bytes.data(), v.bytes.size());
      return;
    // null and dont-care have no content, and unknown tags write nothing.
    default:
      return;
  }
}

void encodeDescription(const Value& v, Writer& out) {
  // An array's description is its tag, a 16-bit count and the description of the first element
  // only, which assumes every element has that type. An empty array uses kNull as its element
  // type.
  if (v.tag == kArray) {
    out.byte(kArray);
    out.u16(static_cast<uint16_t>(v.items.size()));
    if (v.items.empty()) {
      out.byte(kNull);
    } else {
      encodeDescription(v.items.front(), out);
    }
    return;
  }
  if (v.tag == kStructure) {
    out.byte(kStructure);
    out.length(v.items.size());
    for (const Value& item : v.items) encodeDescription(item, out);
    return;
  }
  out.byte(v.tag);
}

}  // namespace

void encode(const Value& v, Writer& out) {
  switch (v.tag) {
    case kArray:
    case kStructure:
      out.byte(v.tag);
      out.length(v.items.size());
      for (const Value& item : v.items) encode(item, out);
      return;
    case kCompactArray: {
      out.byte(kCompactArray);
      // A decoded compact array carries its original description, so encoding it again reproduces
      // the same bytes. A built one derives its description from the first item.
      if (!v.description.empty()) {
        out.bytes(v.description.data(), v.description.size());
      } else if (v.items.empty()) {
        out.byte(kNull);
      } else {
        encodeDescription(v.items.front(), out);
      }
      // Contents length first: encode into a scratch copy to count.
      std::vector<uint8_t> scratch(1 << 20);
      // The length prefix comes before the contents, so the contents are written to a scratch
      // buffer first to measure them.
      Writer contents(scratch.data(), scratch.size());
      for (const Value& item : v.items) encodeContent(item, contents);
      out.length(contents.size());
      out.bytes(scratch.data(), contents.size());
      return;
    }
    case kNull:
    case kDontCare:
      out.byte(v.tag);
      return;
    default:
      out.byte(v.tag);
      encodeContent(v, out);
      return;
  }
}

std::vector<uint8_t> encode(const Value& v) {
  // Set-up encodes many small values: start small and grow, rather than clear a megabyte each.
  for (size_t capacity = 256;; capacity *= 8) {
    // Capacities run 256, 2048, 16384 and so on. A 3000-byte value overflows the first two and
    // fits in 16384, which is then cut to 3000. At 1 << 30 the result is returned even if it
    // overflowed.
    std::vector<uint8_t> buffer(capacity);
    Writer out(buffer.data(), buffer.size());
    encode(v, out);
    if (out.ok() || capacity >= (size_t{1} << 30)) {
      buffer.resize(out.size());
      return buffer;
    }
  }
}

namespace {

bool decodeContent(Reader& in, uint8_t tag, Value& out) {
  // The tag has already been read by the caller. On truncation the reader fails and bytes stays
  // empty, but bits is still set for a bit-string; the result is ok().
  out.tag = tag;
  switch (tag) {
    case kBoolean:
    case kBcd:
    case kUnsigned:
    case kEnum:
      out.u = in.byte();
      break;
    case kInteger:
      out.i = static_cast<int8_t>(in.byte());
      break;
    case kLong:
      out.i = static_cast<int16_t>(in.u16());
      break;
    case kLongUnsigned:
      out.u = in.u16();
      break;
    case kDoubleLong:
      out.i = static_cast<int32_t>(in.u32());
      break;
    case kDoubleLongUnsigned:
      out.u = in.u32();
      break;
    case kLong64:
      out.i = static_cast<int64_t>(in.u64());
      break;
    case kLong64Unsigned:
      out.u = in.u64();
      break;
    case kFloat32:
    case kFloatingPoint: {
      uint32_t raw = in.u32();
      float f;
      std::memcpy(&f, &raw, 4);
      out.f = f;
      break;
    }
    case kFloat64: {
      uint64_t raw = in.u64();
      std::memcpy(&out.f, &raw, 8);
      break;
    }
    case kOctetString:
    case kVisibleString:
    case kUtf8String: {
      size_t n = in.length();
      const uint8_t* at = in.take(n);
      if (at != nullptr) out.bytes.assign(at, at + n);
      break;
    }
    case kBitString: {
      size_t n = in.length();
      const uint8_t* at = in.take((n + 7) / 8);
      if (at != nullptr) out.bytes.assign(at, at + (n + 7) / 8);
      out.bits = n;
      break;
    }
    case kDateTime:
    case kDate:
    case kTime: {
      size_t n = static_cast<size_t>(fixedSize(tag));
      const uint8_t* at = in.take(n);
      if (at != nullptr) out.bytes.assign(at, at + n);
      break;
    }
    case kNull:
    case kDontCare:
      break;
    default:
      in.fail();
  }
  return in.ok();
}

bool decodeTyped(Reader& in, const uint8_t*& desc, const uint8_t* descEnd, Value& out, int depth) {
  if (depth <= 0 || desc >= descEnd) return false;
  uint8_t tag = *desc++;
  if (tag == kArray) {
    if (descEnd - desc < 2) return false;
    // Mirrors skipTyped, but builds the tree. The count is limited to 16 bits, so items never
    // holds more than 65535 entries. desc is reset to the element description for each one and
    // ends after the last element's description.
    size_t count = (static_cast<size_t>(desc[0]) << 8) | desc[1];
    desc += 2;
    out.tag = kArray;
    const uint8_t* element = desc;
    if (count == 0) {
      size_t n = descriptionLength(desc, static_cast<size_t>(descEnd - desc), 64);
      // A zero n means the element description was malformed, and the result is false.
      desc += n;
      return n != 0;
    }
    out.items.resize(count);
    for (size_t i = 0; i < count; ++i) {
      desc = element;
      if (!decodeTyped(in, desc, descEnd, out.items[i], depth - 1)) return false;
    }
    return true;
  }
  if (tag == kStructure) {
    Reader lr(desc, static_cast<size_t>(descEnd - desc));
    size_t count = lr.length();
    // A structure count is capped at 4096 before items is resized, so the description alone cannot
    // force a large allocation.
    if (!lr.ok() || count > 4096) return false;
    desc += lr.position();
    out.tag = kStructure;
    out.items.resize(count);
    for (size_t i = 0; i < count; ++i) {
      if (!decodeTyped(in, desc, descEnd, out.items[i], depth - 1)) return false;
    }
    return true;
  }
  // A nested compact array or an unknown tag in the description is rejected.
  if (fixedSize(tag) == -2 || tag == kCompactArray) return false;
  return decodeContent(in, tag, out);
}

}  // namespace

bool decode(Reader& in, Value& out, int maxDepth) {
  // out is reset first so fields from an earlier use of it do not survive into this result.
  out = Value{};
  if (maxDepth <= 0) return false;
  uint8_t tag = in.byte();
  if (!in.ok()) return false;
  if (tag == kArray || tag == kStructure) {
    size_t count = in.length();
    if (!in.ok() || count > in.remaining()) return false;  // each element takes at least a byte
    out.tag = tag;
    out.items.resize(count);
    for (size_t i = 0; i < count; ++i) {
      if (!decode(in, out.items[i], maxDepth - 1)) return false;
    }
    return true;
  }
  if (tag == kCompactArray) {
    // The tag budget is maxDepth * 16 tags. The description is kept in out.description so encode
    // can write it back unchanged.
    size_t descLength = descriptionLength(in.current(), in.remaining(), maxDepth * 16);
    if (descLength == 0) return false;
    const uint8_t* desc = in.take(descLength);
    if (desc == nullptr) return false;
    out.tag = kCompactArray;
    out.description.assign(desc, desc + descLength);
    size_t contents = in.length();
    const uint8_t* body = in.take(contents);
    if (body == nullptr) return false;
    Reader inner(body, contents);
    // Items are decoded until the contents are used up exactly; a partial last item fails.
    while (!inner.atEnd()) {
      const uint8_t* d = desc;
      Value item;
      if (!decodeTyped(inner, d, desc + descLength, item, maxDepth - 1) || !inner.ok()) return false;
      out.items.push_back(std::move(item));
      // Elements that take no bytes would keep the loop going forever. Example: description 00
      // with a contents length of 1 decodes nulls without advancing, and after the second item 2 >
      // 1 stops it.
      if (out.items.size() > contents) return false;
    }
    return true;
  }
  if (fixedSize(tag) == -2) return false;
  return decodeContent(in, tag, out);
}

bool decode(const std::vector<uint8_t>& bytes, Value& out) {
  Reader in(bytes.data(), bytes.size());
  // Trailing bytes after the value make the whole decode fail.
  return decode(in, out) && in.atEnd();
}

// ---------------------------------------------------------------------------------------------
// Dates

void putDateTime(uint8_t* out, const DateTimeFields& f) {
  // The year and deviation are stored most significant byte first. The deviation is 16-bit two's
  // complement: -60 minutes gives 0xFF 0xC4.
  out[0] = static_cast<uint8_t>(f.year >> 8);
  out[1] = static_cast<uint8_t>(f.year);
  out[2] = f.month;
  out[3] = f.day;
  out[4] = f.dayOfWeek;
  out[5] = f.hour;
  out[6] = f.minute;
  out[7] = f.second;
  out[8] = f.hundredths;
  out[9] = static_cast<uint8_t>(static_cast<uint16_t>(f.deviation) >> 8);
  out[10] = static_cast<uint8_t>(f.deviation);
  out[11] = f.status;
}

DateTimeFields getDateTime(const uint8_t* in) {
  DateTimeFields f;
  f.year = static_cast<uint16_t>((in[0] << 8) | in[1]);
  f.month = in[2];
  f.day = in[3];
  f.dayOfWeek = in[4];
  f.hour = in[5];
  f.minute = in[6];
  f.second = in[7];
  f.hundredths = in[8];
  // The cast back to int16_t restores the sign: 0xFF 0xC4 gives -60.
  f.deviation = static_cast<int16_t>((in[9] << 8) | in[10]);
  f.status = in[11];
  return f;
}

int64_t civilToSeconds(int year, int month, int day, int hour, int minute, int second) {
  // Days from civil (proleptic Gregorian).
  int64_t y = year - (month <= 2 ? 1 : 0);
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t mp = (month + 9) % 12;
  int64_t doy = (153 * mp + 2) / 5 + day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  int64_t days = era * 146097 + doe - 719468;
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

void secondsToCivil(int64_t seconds, DateTimeFields& out) {
  // The division rounds down for negative input: -1 second gives day -1 with rest 86399, which is
  // 1969-12-31 23:59:59.
  int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  int64_t rest = seconds - days * 86400;
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  out.year = static_cast<uint16_t>(y + (m <= 2 ? 1 : 0));
  out.month = static_cast<uint8_t>(m);
  out.day = static_cast<uint8_t>(d);
  // 1970-01-01 was a Thursday; DLMS counts Monday as 1.
  int64_t weekday = ((days % 7) + 7 + 3) % 7 + 1;
  out.dayOfWeek = static_cast<uint8_t>(weekday);
  out.hour = static_cast<uint8_t>(rest / 3600);
  out.minute = static_cast<uint8_t>(rest / 60 % 60);
  out.second = static_cast<uint8_t>(rest % 60);
  out.hundredths = 0;
}

void dateTimeFromSeconds(uint8_t* out, int64_t localSeconds, int16_t deviation, uint8_t status) {
  DateTimeFields f;
  // secondsToCivil fills the date, time and weekday and sets hundredths to 0; deviation and status
  // come from the arguments.
  secondsToCivil(localSeconds, f);
  f.deviation = deviation;
  f.status = status;
  putDateTime(out, f);
}

}  // namespace kel::sim::dlms
