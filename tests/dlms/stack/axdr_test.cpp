// A-XDR encoding and decoding of DLMS data: exact bytes for every type and length form, round trips,
// nested and compact arrays, and hostile input (truncated, over-long, deeply nested, memory bombs).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dlms/stack/axdr.h"
#include "stack_fixture.h"

namespace kel::dlms::stack {
namespace {

using testing::hex;
using testing::StackClient;
using Bytes = std::vector<uint8_t>;

// Builds a value from its parts in the struct's field order: data, type, length.
CosemValue value(uint8_t type, void* data, uint64_t length) { return CosemValue{data, type, length}; }

// Returns the bytes a leaf covers: the fixed size for fixed-size types, bits rounded up to whole
// bytes for bit strings (12 bits give 2), and otherwise the length as a byte count. A null data
// pointer gives no bytes, so null values compare equal.
Bytes payload(const CosemValue& v) {
  const size_t fixed = fixedContentSize(v.type);
  uint64_t n = fixed != 0 ? fixed : v.type == kTagBitString ? (v.length + 7) / 8 : v.length;
  if (v.data == nullptr) return {};
  const auto* p = static_cast<const uint8_t*>(v.data);
  return Bytes(p, p + n);
}

// Compares two trees: types, lengths and payload bytes.
void expectSameTree(const CosemValue& a, const CosemValue& b, const std::string& where = "root") {
  ASSERT_EQ(a.type, b.type) << where;
  ASSERT_EQ(a.length, b.length) << where;
  // Containers hold their children as an array of values behind data. The walk recurses by index
  // and labels each failure with its path, such as root/1/0, while leaves compare only their
  // payload bytes.
  if (a.type == kTagArray || a.type == kTagStructure || a.type == kTagCompactArray) {
    for (uint64_t i = 0; i < a.length; ++i) {
      expectSameTree(static_cast<const CosemValue*>(a.data)[i], static_cast<const CosemValue*>(b.data)[i],
                     where + "/" + std::to_string(i));
    }
  } else {
    EXPECT_EQ(payload(a), payload(b)) << where;
  }
}

// The length field takes one byte up to 127. Beyond that, a first byte from 0x81 to 0x84 says how
// many big-endian bytes follow, as the boundary pairs show. Each encoding must decode back using
// all its bytes, and one byte fewer must give 0, the decoder's failure result.
TEST(AxdrLength, EveryFormAtItsBoundaries) {
  const struct {
    uint64_t value;
    const char* wire;
  } cases[] = {
      {0, "00"},           {127, "7F"},          {128, "81 80"},          {255, "81 FF"},
      {256, "82 01 00"},   {65535, "82 FF FF"},  {65536, "83 01 00 00"},  {0xFFFFFF, "83 FF FF FF"},
      {0x1000000, "84 01 00 00 00"}, {0xFFFFFFFF, "84 FF FF FF FF"},
  };
  for (const auto& c : cases) {
    uint8_t out[5] = {};
    const size_t n = _cosemEncodeLength(out, c.value);
    EXPECT_EQ(Bytes(out, out + n), hex(c.wire)) << c.value;
    uint64_t back = 0;
    EXPECT_EQ(_cosemDecodeLength(out, n, &back), n) << c.value;
    EXPECT_EQ(back, c.value);
    EXPECT_EQ(_cosemDecodeLength(out, n - 1, &back), 0u) << "cut short " << c.value;
  }
  // A null output buffer writes nothing and reports 0 bytes.
  EXPECT_EQ(_cosemEncodeLength(nullptr, 5), 0u);
  uint64_t v = 0;
  // Each of these malformed first bytes is refused with 0.
  for (const char* bad : {"80", "85 00 00 00 00 00", "FF"}) {
    const Bytes b = hex(bad);
    EXPECT_EQ(_cosemDecodeLength(b.data(), b.size(), &v), 0u) << bad;
  }
}

// Every simple type: the exact wire bytes from a host value, and back to the same payload.
TEST(AxdrValue, EverySimpleTypeEncodesAndDecodes) {
  uint8_t b1 = 0xA5;
  int8_t i8 = -3;
  uint16_t u16 = 0x1234;
  int16_t i16 = -2;
  uint32_t u32 = 0x01020304;
  int32_t i32 = -70000;
  float f32 = 1.5f;
  uint64_t u64 = 0x0102030405060708ull;
  int64_t i64 = -1;
  double f64 = -2.25;
  uint8_t dateTime[12] = {0x07, 0xEA, 0x0C, 0x0D, 0x07, 0x05, 0x13, 0x33, 0x00, 0x80, 0x00, 0x00};
  uint8_t date[5] = {0x07, 0xEA, 0x01, 0x02, 0xFF};
  uint8_t time[4] = {0x0A, 0x0B, 0x0C, 0xFF};
  uint8_t six[6] = {1, 2, 3, 4, 5, 6};
  // A bit string's length counts bits, not bytes: 12 bits go out as length 0C followed by two
  // content bytes.
  uint8_t bits[2] = {0xAB, 0xC0};
  char text[] = "KEL";
  const struct {
    CosemValue v;
    const char* wire;
  } cases[] = {
      {value(kTagNull, nullptr, 0), "00"},
      {value(kTagBoolean, &b1, 1), "03 A5"},
      {value(kTagBitString, bits, 12), "04 0C AB C0"},
      {value(kTagDoubleLong, &i32, 4), "05 FF FE EE 90"},
      {value(kTagDoubleLongUnsigned, &u32, 4), "06 01 02 03 04"},
      {value(kTagFloatingPoint, &f32, 4), "07 3F C0 00 00"},
      {value(kTagOctetString, six, 6), "09 06 01 02 03 04 05 06"},
      {value(kTagVisibleString, text, 3), "0A 03 4B 45 4C"},
      {value(kTagUtf8String, text, 3), "0C 03 4B 45 4C"},
      {value(kTagBcd, &b1, 1), "0D A5"},
      {value(kTagInteger, &i8, 1), "0F FD"},
      {value(kTagLong, &i16, 2), "10 FF FE"},
      {value(kTagUnsigned, &b1, 1), "11 A5"},
      {value(kTagLongUnsigned, &u16, 2), "12 12 34"},
      {value(kTagLong64, &i64, 8), "14 FF FF FF FF FF FF FF FF"},
      {value(kTagLong64Unsigned, &u64, 8), "15 01 02 03 04 05 06 07 08"},
      {value(kTagEnum, &b1, 1), "16 A5"},
      {value(kTagFloat32, &f32, 4), "17 3F C0 00 00"},
      {value(kTagFloat64, &f64, 8), "18 C0 02 00 00 00 00 00 00"},
      {value(kTagDateTime, dateTime, 12), "19 07 EA 0C 0D 07 05 13 33 00 80 00 00"},
      {value(kTagDate, date, 5), "1A 07 EA 01 02 FF"},
      {value(kTagTime, time, 4), "1B 0A 0B 0C FF"},
      {value(kTagSixBytes, six, 6), "1C 01 02 03 04 05 06"},
  };
  // Each case encodes into a fresh 256-byte client, compares the exact bytes, and feeds them back.
  // The decoder must consume all of them, with readPos equal to the wire size, and give the same
  // type, length and payload. freeComplexData then releases what the decode allocated.
  for (const auto& c : cases) {
    StackClient client(256);
    ASSERT_EQ(cosemEncodeVarValue(&c.v, &client.ctx), kOk) << c.wire;
    EXPECT_EQ(client.sent(), hex(c.wire)) << c.wire;
    client.receive(hex(c.wire));
    CosemValue back{};
    ASSERT_EQ(_cosemDecodeVarValue(&back, &client.ctx), kOk) << c.wire;
    EXPECT_EQ(client.ctx.readPos, hex(c.wire).size()) << c.wire;
    expectSameTree(c.v, back, c.wire);
    freeComplexData(&client.ctx, &back);
  }
}

// Every length-field boundary is tried with content that varies from byte to byte. The wire must
// be one tag byte, the same field _cosemEncodeLength produces, then the content, so the string
// encoder and the length encoder agree.
TEST(AxdrValue, StringsAtEveryLengthBoundary) {
  for (uint64_t length : {0ull, 127ull, 128ull, 255ull, 256ull, 65535ull, 65536ull}) {
    // 70000 bytes hold the largest case: 65536 content bytes plus a tag and a four-byte length
    // field.
    StackClient client(70000);
    Bytes content(length);
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7);
    const CosemValue v = value(kTagOctetString, content.data(), length);
    ASSERT_EQ(cosemEncodeVarValue(&v, &client.ctx), kOk) << length;
    const Bytes wire = client.sent();
    uint8_t field[5];
    const size_t n = _cosemEncodeLength(field, length);
    ASSERT_EQ(wire.size(), 1 + n + length);
    EXPECT_EQ(Bytes(wire.begin() + 1, wire.begin() + 1 + n), Bytes(field, field + n));
    client.receive(wire);
    CosemValue back{};
    ASSERT_EQ(_cosemDecodeVarValue(&back, &client.ctx), kOk) << length;
    expectSameTree(v, back);
    freeComplexData(&client.ctx, &back);
  }
}

// A 10-byte octet string needs 12 bytes: tag, length and content. It fits in exactly 12 and fails
// with kNoRoom in 11, leaving txApduLength at 0. A four-byte number needs 5 bytes with its tag, so
// a 4-byte buffer refuses it too.
TEST(AxdrValue, EncodingStopsAtTheEndOfTheBuffer) {
  uint8_t bytes[10] = {};
  const CosemValue v = value(kTagOctetString, bytes, 10);  // 12 bytes on the wire
  StackClient exact(12);
  EXPECT_EQ(cosemEncodeVarValue(&v, &exact.ctx), kOk);
  StackClient shortOne(11);
  EXPECT_EQ(cosemEncodeVarValue(&v, &shortOne.ctx), kNoRoom);
  EXPECT_EQ(shortOne.ctx.txApduLength, 0u) << "nothing of a value that does not fit is written";
  uint32_t u = 7;
  const CosemValue fixed = value(kTagDoubleLongUnsigned, &u, 4);
  StackClient four(4);
  EXPECT_EQ(cosemEncodeVarValue(&fixed, &four.ctx), kNoRoom);
}

// An array of two structures, an empty structure and a null sit inside a top structure. The
// expected bytes show each container as its tag and element count, followed by its elements in
// order.
TEST(AxdrValue, NestedStructuresAndArraysRoundTrip) {
  uint16_t a = 1, b = 2;
  uint8_t name[6] = {0, 0, 1, 0, 0, 255};
  CosemValue row[2] = {value(kTagLongUnsigned, &a, 2), value(kTagOctetString, name, 6)};
  CosemValue row2[2] = {value(kTagLongUnsigned, &b, 2), value(kTagOctetString, name, 6)};
  CosemValue rows[2] = {value(kTagStructure, row, 2), value(kTagStructure, row2, 2)};
  CosemValue inner[3] = {value(kTagArray, rows, 2), value(kTagStructure, nullptr, 0), value(kTagNull, nullptr, 0)};
  const CosemValue top = value(kTagStructure, inner, 3);
  StackClient client;
  ASSERT_EQ(cosemEncodeVarValue(&top, &client.ctx), kOk);
  EXPECT_EQ(client.sent(), hex("02 03 01 02 02 02 12 00 01 09 06 00 00 01 00 00 FF"
                               "   02 02 12 00 02 09 06 00 00 01 00 00 FF 02 00 00"));
  client.receive(client.sent());
  // The live-block count before decoding is the baseline. It must be the same after
  // freeComplexData, so every block the decoder took for the tree is released.
  const int64_t before = client.heap.live;
  CosemValue back{};
  ASSERT_EQ(_cosemDecodeVarValue(&back, &client.ctx), kOk);
  expectSameTree(top, back);
  const auto* decoded = static_cast<CosemValue*>(back.data);
  // The empty structure survives decoding with length 0 and no elements.
  EXPECT_EQ(decoded[1].type, kTagStructure);
  EXPECT_EQ(decoded[1].length, 0u);
  freeComplexData(&client.ctx, &back);
  EXPECT_EQ(client.heap.live, before) << "every block of the tree is given back";
}

// After the tag, the description names one type, 12 as in the long-unsigned case above, followed
// by a contents length of 6. Those 6 bytes cover exactly three untagged two-byte values, which the
// decoder expands into three separate long-unsigned values.
TEST(AxdrCompactArray, ThreeLongUnsignedValues) {
  StackClient client;
  client.receive(hex("13 12 06 00 01 12 34 FF FF"));
  CosemValue v{};
  ASSERT_EQ(_cosemDecodeVarValue(&v, &client.ctx), kOk);
  ASSERT_EQ(v.type, kTagCompactArray);
  ASSERT_EQ(v.length, 3u);
  const auto* items = static_cast<CosemValue*>(v.data);
  const uint16_t expected[3] = {1, 0x1234, 0xFFFF};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(items[i].type, kTagLongUnsigned);
    uint16_t got;
    memcpy(&got, items[i].data, 2);
    EXPECT_EQ(got, expected[i]);
  }
  // Encoding the decoded tree gives the same bytes back.
  ASSERT_EQ(cosemEncodeVarValue(&v, &client.ctx), kOk);
  EXPECT_EQ(client.sent(), hex("13 12 06 00 01 12 34 FF FF"));
  freeComplexData(&client.ctx, &v);
}

// Profile-like rows: a structure of date-time (as octet-string) and two counters, written as a table
// and decoded back into rows.
TEST(AxdrCompactArray, RowsOfStructuresRoundTrip) {
  uint8_t stamp[12] = {0x07, 0xE8, 3, 4, 1, 0, 10, 0, 0, 0x80, 0, 0};
  uint32_t c1[2] = {101, 102}, c2[2] = {52, 54};
  CosemValue r0[3] = {value(kTagOctetString, stamp, 12), value(kTagDoubleLongUnsigned, &c1[0], 4),
                      value(kTagDoubleLongUnsigned, &c2[0], 4)};
  CosemValue r1[3] = {value(kTagOctetString, stamp, 12), value(kTagDoubleLongUnsigned, &c1[1], 4),
                      value(kTagDoubleLongUnsigned, &c2[1], 4)};
  // The wire carries a single description for the whole table, so both rows share one shape.
  const CosemRow rows[2] = {{r0, 3}, {r1, 3}};
  StackClient client;
  ASSERT_EQ(cosemEncodeCompactArrayRows(rows, 2, &client.ctx), kOk);
  const Bytes wire = client.sent();
  // Each row takes 21 content bytes: a length byte and the 12 stamp bytes, then two four-byte
  // counters. Two rows therefore make 0x2A, 42 bytes.
  EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 8), hex("13 02 03 09 06 06 2A 0C")) << "description, contents length 42";
  client.receive(wire);
  CosemValue v{};
  ASSERT_EQ(_cosemDecodeVarValue(&v, &client.ctx), kOk);
  ASSERT_EQ(v.length, 2u);
  // Rows decode as structures, so the expected tree wraps each row in a structure value under a
  // compact array.
  CosemValue expectRows[2] = {value(kTagStructure, r0, 3), value(kTagStructure, r1, 3)};
  expectSameTree(value(kTagCompactArray, expectRows, 2), v);
  EXPECT_EQ(client.ctx.readPos, wire.size());
  freeComplexData(&client.ctx, &v);
  // Zero rows are refused.
  EXPECT_EQ(cosemEncodeCompactArrayRows(rows, 0, &client.ctx), kBadLengthForm);
}

// Hostile and damaged input: every case fails with a code and the decoder stays inside the message.
TEST(AxdrDecode, DamagedInputFailsInsideTheMessage) {
  const struct {
    const char* wire;
    uint16_t code;
  } cases[] = {
      {"01 80", kBadLengthForm},                 // array with an unrecognised length form
      {"02 85 00 00 00 00 00", kBadLengthForm},
      {"01 84 FF FF FF FF 00", kFailure},        // four billion elements announced in 7 bytes
      {"09 82 01 00 41 42", kFailure},           // octet-string longer than the message
      {"09 84 FF FF FF FF", kFailure},
      {"04 82 FF FF 00", kFailure},              // bit-string of 65535 bits in one byte
      {"06 00 00 01", kFailure},                 // double-long-unsigned cut short
      {"19 07 EA", kFailure},
      {"13 02 00 00", kFailure},                 // compact array of empty structures
      {"13 01 00 00 12 00", kFailure},           // compact array of empty arrays
      {"13 00 05 00 00 00 00 00", kFailure},     // compact array of null-data
      {"13 12 05 00 01 00 02 00", kFailure},     // contents do not end on an element
      {"13 12 09 00 01", kFailure},              // contents longer than the message
      {"13 02 02 12", kFailure},                 // description cut short
      {"13 0A 81", kFailure},                    // visible-string element with a cut length
      {"02 02 12 00 01", kFailure},              // structure missing its second element
  };
  for (const auto& c : cases) {
    const Bytes wire = hex(c.wire);
    // The message ends where the buffer ends, so a read past it would be a read past the block.
    StackClient client(wire.size());
    client.receive(wire);
    CosemValue v{};
    EXPECT_EQ(_cosemDecodeVarValue(&v, &client.ctx), c.code) << c.wire;
    // Even on failure, readPos must not move past the end of the message.
    EXPECT_LE(client.ctx.readPos, wire.size()) << c.wire;
    freeComplexData(&client.ctx, &v);
    // A fresh client of the same size gives the baseline of live blocks, so any difference is a
    // block of the partial tree left behind.
    EXPECT_EQ(client.heap.live, StackClient(wire.size()).heap.live) << "partial tree released: " << c.wire;
  }
  // Every truncation of a valid nested message fails.
  const Bytes whole = hex("02 03 01 02 02 02 12 00 01 09 06 00 00 01 00 00 FF 02 02 12 00 02 0A 01 41 13 12 04 00 01 00 02 06 00 00 00 05");
  // Lowering readEnd makes every prefix of the valid message end early, down to zero bytes. Each
  // prefix must then fail instead of reading on into the rest of the buffer.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    StackClient client(whole.size());
    client.receive(whole);
    client.ctx.readEnd = cut;
    CosemValue v{};
    EXPECT_NE(_cosemDecodeVarValue(&v, &client.ctx), kOk) << "cut at " << cut;
    freeComplexData(&client.ctx, &v);
  }
}

// 5000 nested one-element arrays ending in a null must be refused with kFailure, instead of being
// followed 5000 levels deep.
TEST(AxdrDecode, DeepNestingIsRefusedNotRecursedWithoutEnd) {
  Bytes wire;
  for (int i = 0; i < 5000; ++i) {
    wire.push_back(kTagArray);
    wire.push_back(1);
  }
  wire.push_back(0);
  StackClient client(wire.size());
  client.receive(wire);
  CosemValue v{};
  EXPECT_EQ(_cosemDecodeVarValue(&v, &client.ctx), kFailure);
  freeComplexData(&client.ctx, &v);
}

// Inside a structure, the complex decoder leaves a compact array and tag 0x1C as null entries but
// still decodes the integer after them. The same bad length form that _cosemDecodeVarValue reports
// as kBadLengthForm comes back here as kFailure.
TEST(AxdrDecode, ComplexDecoderLeavesCompactArraysAndTag28AsNull) {
  StackClient client;
  client.receive(hex("02 03 13 1C 0F 05 01 80"));
  CosemValue v{};
  ASSERT_EQ(_cosemDecodeComplexVarValue(&v, &client.ctx), kOk);
  const auto* items = static_cast<CosemValue*>(v.data);
  EXPECT_EQ(items[0].type, kTagNull);
  EXPECT_EQ(items[1].type, kTagNull);
  EXPECT_EQ(items[2].type, kTagInteger);
  freeComplexData(&client.ctx, &v);
  client.receive(hex("01 80"));
  EXPECT_EQ(_cosemDecodeComplexVarValue(&v, &client.ctx), kFailure);
}

// failAfter makes one allocation fail, counted from those the client has already made, moving one
// step later in each round. Each forced failure must give kFailure, and after freeComplexData the
// live count must be back at the baseline, so a partial tree is released at every stage.
TEST(AxdrDecode, AllocationFailureGivesFailureAndLeaksNothing) {
  const Bytes wire = hex("02 02 09 03 41 42 43 01 02 12 00 01 12 00 02");
  for (int64_t failAt = 0; failAt < 6; ++failAt) {
    StackClient client;
    client.receive(wire);
    const int64_t baseline = client.heap.live;
    client.heap.failAfter = client.heap.allocations + failAt;
    CosemValue v{};
    const uint16_t rc = _cosemDecodeVarValue(&v, &client.ctx);
    // For failAt 5 only the heap balance is checked, whatever the result.
    if (failAt < 5) {
      EXPECT_EQ(rc, kFailure) << failAt;
    }
    freeComplexData(&client.ctx, &v);
    // A failAfter of -1 turns forcing off again before the balance is compared.
    client.heap.failAfter = -1;
    EXPECT_EQ(client.heap.live, baseline) << failAt;
  }
}

// cosemEncodeSelParamas writes the access selection for a request. The by-entry selector writes
// both entry numbers as four-byte values, followed by two zero long-unsigned values.
TEST(AxdrSelectiveAccess, ProfileSelectorsAndAssociationFilters) {
  CosemSelectiveAccess byEntry{};
  byEntry.selector = 2;
  byEntry.fromEntry = 1;
  byEntry.toEntry = 12;
  StackClient client;
  ASSERT_EQ(cosemEncodeSelParamas(&byEntry, &client.ctx, 7, 2, 1), kOk);
  // As a recorded independent client sent it.
  EXPECT_EQ(client.sent(), hex("01 02 02 04 06 00 00 00 01 06 00 00 00 0C 12 00 00 12 00 00"));

  uint8_t from[12] = {0x07, 0xE8, 1, 1, 0xFF, 0, 0, 0, 0, 0x80, 0, 0};
  uint8_t to[12] = {0x07, 0xE8, 1, 2, 0xFF, 0, 0, 0, 0, 0x80, 0, 0};
  CosemSelectiveAccess byRange{};
  byRange.selector = 1;
  byRange.restrictingObject = {8, {0, 0, 1, 0, 0, 255}, 2, 0};
  byRange.fromValue = value(kTagOctetString, from, 12);
  byRange.toValue = value(kTagOctetString, to, 12);
  // txApduLength is reset before each encoding, so sent() shows only the latest bytes.
  client.ctx.txApduLength = 0;
  ASSERT_EQ(cosemEncodeSelParamas(&byRange, &client.ctx, 7, 2, 1), kOk);
  EXPECT_EQ(client.sent(), hex("01 01 02 04 02 04 12 00 08 09 06 00 00 01 00 00 FF 0F 02 12 00 00"
                               " 09 0C 07 E8 01 01 FF 00 00 00 00 80 00 00 09 0C 07 E8 01 02 FF 00 00 00 00 80 00 00 01 00"));
  client.ctx.txApduLength = 0;
  // The last argument picks the restricting object's layout. With 1 it is a four-element structure
  // with the class first, then name, attribute and data index. With 0 it is a three-element
  // structure that starts with the name.
  ASSERT_EQ(cosemEncodeSelParamas(&byRange, &client.ctx, 7, 2, 0), kOk);
  const Bytes variant0 = client.sent();
  ASSERT_GE(variant0.size(), 19u);
  EXPECT_EQ(Bytes(variant0.begin(), variant0.begin() + 19),
            hex("01 01 02 04 02 03 09 06 00 00 01 00 00 FF 12 00 08 11 02"));

  // Without a selector only a single zero byte is written in this mode.
  CosemSelectiveAccess none{};
  client.ctx.txApduLength = 0;
  ASSERT_EQ(cosemEncodeSelParamas(&none, &client.ctx, 3, 2, 0), kOk);
  EXPECT_EQ(client.sent(), hex("00"));
  client.ctx.associationMode = 2;  // short names: no access-selection flag
  client.ctx.txApduLength = 0;
  ASSERT_EQ(cosemEncodeSelParamas(&none, &client.ctx, 3, 2, 0), kOk);
  EXPECT_TRUE(client.sent().empty());

  // A list of class ids is written as an array of long-unsigned values.
  const uint16_t classes[2] = {3, 8};
  CosemSelectiveAccess filter{};
  filter.selector = 2;
  filter.classIdCount = 2;
  filter.classIds = classes;
  client.ctx.associationMode = 1;
  client.ctx.txApduLength = 0;
  ASSERT_EQ(cosemEncodeSelParamas(&filter, &client.ctx, 15, 2, 0), kOk);
  EXPECT_EQ(client.sent(), hex("01 02 01 02 12 00 03 12 00 08"));
  // Offset and count are written as a four-byte value followed by a long-unsigned one.
  CosemSelectiveAccess table{};
  table.selector = 1;
  table.tableOffset = 5;
  table.tableCount = 3;
  client.ctx.txApduLength = 0;
  ASSERT_EQ(cosemEncodeSelParamas(&table, &client.ctx, 26, 4, 0), kOk);
  EXPECT_EQ(client.sent(), hex("01 01 02 02 06 00 00 00 05 12 00 03"));
}

// The second argument of cosemEncodeCompactArrayVarValue picks the part. With 0 it writes only the
// contents: no tags, with lengths only before the variable-size items. With 1 it writes only the
// type description. cosemCalculateEntrySize must match the 9 content bytes.
TEST(AxdrValue, EntrySizesMatchTheContentsWritten) {
  uint16_t u = 1;
  uint8_t s[3] = {1, 2, 3};
  CosemValue parts[3] = {value(kTagLongUnsigned, &u, 2), value(kTagOctetString, s, 3), value(kTagBitString, s, 12)};
  const CosemValue st = value(kTagStructure, parts, 3);
  StackClient client;
  ASSERT_EQ(cosemEncodeCompactArrayVarValue(&st, 0, &client.ctx), kOk);
  EXPECT_EQ(cosemCalculateEntrySize(&st), client.ctx.txApduLength);
  EXPECT_EQ(client.sent(), hex("00 01 03 01 02 03 0C 01 02"));
  client.ctx.txApduLength = 0;
  ASSERT_EQ(cosemEncodeCompactArrayVarValue(&st, 1, &client.ctx), kOk);
  EXPECT_EQ(client.sent(), hex("02 03 12 09 04"));
}

}  // namespace
}  // namespace kel::dlms::stack
