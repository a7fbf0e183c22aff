// The simulator's A-XDR codec: every data type, the length field at its boundaries, compact
// arrays, malformed input; and the server answering without allocating.
#include "dlms_test_support.h"
#include "sim_test_support.h"

namespace kel::sim::test {
namespace {

using dlms::Value;

// Checks the simulator's A-XDR codec against fixed wire bytes: each value is encoded, compared
// with the expected hex, decoded back and then skipped with a Reader, so encode, decode and
// skipValue must agree on every type. Separate tests drive the length field across its one- to
// five-byte forms, feed truncated and overlong input to both decode and skipValue, and fill a
// Writer past its capacity. A civil-date round trip checks the calendar helpers. A fixture test
// counts heap allocations while the server handles SNRM, AARQ, a segmented GET and an RR, and
// expects none.
TEST(DlmsAxdr, EveryTypeEncodesAsTheStandardSaysAndDecodesBack) {
  // Shared by the three date and time cases: date takes the first five bytes and time the four
  // starting at offset 5, as their expected wire strings show.
  const uint8_t dt[12] = {0x07, 0xEA, 0x01, 0x0F, 0x04, 0x0C, 0x00, 0x00, 0x00, 0xFF, 0x4C, 0x00};
  // In a compact array the element type is written once and the length counts content bytes. For
  // example, 13, type 12, length 06, then three 2-byte values. In the structure case the type
  // description 02 02 11 09 is followed by 05 content bytes, and each octet string inside still
  // carries its own length.
  struct Case {
    Value value;
    const char* wire;
  } cases[] = {
      {Value::null(), "00"},
      {Value::boolean(true), "03 01"},
      {Value::bitString({0xA5, 0xF0}, 12), "04 0C A5 F0"},
      {Value::doubleLong(-2), "05 FF FF FF FE"},
      {Value::doubleLongUnsigned(0x01020304), "06 01 02 03 04"},
      {Value::octetString({1, 2}), "09 02 01 02"},
      {Value::visibleString("AB"), "0A 02 41 42"},
      {Value::utf8String("\xC3\xA9"), "0C 02 C3 A9"},
      {Value::bcd(0x42), "0D 42"},
      {Value::integer(-1), "0F FF"},
      {Value::long16(-300), "10 FE D4"},
      {Value::unsigned8(200), "11 C8"},
      {Value::longUnsigned(0x1234), "12 12 34"},
      {Value::long64(-1), "14 FF FF FF FF FF FF FF FF"},
      {Value::long64Unsigned(0x0102030405060708ULL), "15 01 02 03 04 05 06 07 08"},
      {Value::enumerated(30), "16 1E"},
      {Value::float32(1.5f), "17 3F C0 00 00"},
      {Value::float64(-2.0), "18 C0 00 00 00 00 00 00 00"},
      {Value::dateTime(dt), "19 07 EA 01 0F 04 0C 00 00 00 FF 4C 00"},
      {Value::date(dt), "1A 07 EA 01 0F 04"},
      {Value::time(dt + 5), "1B 0C 00 00 00"},
      {Value::dontCare(), "FF"},
      {Value::array({Value::structure({}), Value::structure({Value::unsigned8(1)})}), "01 02 02 00 02 01 11 01"},
      {Value::compactArray({Value::longUnsigned(1), Value::longUnsigned(2), Value::longUnsigned(3)}),
       "13 12 06 00 01 00 02 00 03"},
      {Value::compactArray({Value::structure({Value::unsigned8(1), Value::octetString({9})}),
                            Value::structure({Value::unsigned8(2), Value::octetString({})})}),
       "13 02 02 11 09 05 01 01 09 02 00"},
  };
  for (const Case& c : cases) {
    Bytes encoded = dlms::encode(c.value);
    EXPECT_EQ(toHex(encoded), toHex(hex(c.wire))) << c.wire;
    Value back;
    ASSERT_TRUE(dlms::decode(encoded, back)) << c.wire;
    // For compact arrays only the elements are compared, not the whole Value.
    if (c.value.tag == dlms::kCompactArray) {
      EXPECT_EQ(back.items, c.value.items) << c.wire;
    } else {
      EXPECT_EQ(back, c.value) << c.wire;
    }
    // A fresh Reader over the same bytes must step over exactly one whole value, so skipValue has
    // to measure each type the way the decoder reads it.
    dlms::Reader skip(encoded.data(), encoded.size());
    EXPECT_TRUE(skip.skipValue() && skip.atEnd()) << c.wire;
  }
}

TEST(DlmsAxdr, LengthFieldAtItsBoundaries) {
  struct Case {
    size_t length;
    const char* wire;
  } cases[] = {{0, "00"},           {127, "7F"},          {128, "81 80"},         {255, "81 FF"},
               {256, "82 01 00"},   {65535, "82 FF FF"},  {65536, "83 01 00 00"}, {0x1000000, "84 01 00 00 00"}};
  // Up to 127 the length is one byte. Above that, a byte 0x80 plus n is followed by n big-endian
  // bytes, so 128 is 81 80 and 0x1000000 is 84 01 00 00 00. Eight bytes of buffer cover the
  // longest, five-byte form.
  for (const Case& c : cases) {
    uint8_t buffer[8];
    dlms::Writer w(buffer, sizeof(buffer));
    w.length(c.length);
    EXPECT_EQ(toHex(Bytes(buffer, buffer + w.size())), toHex(hex(c.wire)));
    dlms::Reader r(buffer, w.size());
    EXPECT_EQ(r.length(), c.length);
    // ok() and atEnd() together show the reader consumed every length byte and nothing more.
    EXPECT_TRUE(r.ok() && r.atEnd());
  }
  // 0x80 alone and forms longer than four bytes are refused.
  for (const char* bad : {"80", "85 01 02 03 04 05"}) {
    Bytes b = hex(bad);
    dlms::Reader r(b.data(), b.size());
    // The returned length is ignored; only the reader's failed state is checked.
    r.length();
    EXPECT_FALSE(r.ok()) << bad;
  }
}

TEST(DlmsAxdr, TruncatedOrOverlongInputFailsInsideTheBuffer) {
  // Each string promises more than it holds. Among them are an array of three with two elements,
  // an octet string of 5 with 2 bytes, a length byte 81 with nothing after it, and a 4-byte
  // integer cut to two. Two are compact arrays, one whose stated five content bytes stop one short
  // and one of 2-byte values with only three content bytes.
  for (const char* bad : {"01 03 11 01 11 02", "09 05 01 02", "02 81", "13 02 02 11 09 05 01 01 09 02", "06 00 00",
                          "08", "01 84 FF FF FF FF 00", "13 12 03 00 01 00"}) {
    Bytes b = hex(bad);
    Value v;
    EXPECT_FALSE(dlms::decode(b, v)) << bad;
    dlms::Reader r(b.data(), b.size());
    EXPECT_FALSE(r.skipValue()) << bad;
  }
  // A writer that runs out of room stops and says so.
  uint8_t small[4];
  dlms::Writer w(small, sizeof(small));
  // Five bytes are needed, one length byte plus four, so the 4-byte buffer overflows; the size
  // check shows nothing went past its end.
  w.octetString(reinterpret_cast<const uint8_t*>("abcd"), 4);
  EXPECT_FALSE(w.ok());
  EXPECT_LE(w.size(), sizeof(small));
}

TEST(DlmsAxdr, CivilDatesRoundTrip) {
  dlms::DateTimeFields f;
  // A leap day in the last seconds before midnight must come back unchanged through civilToSeconds
  // and secondsToCivil.
  dlms::secondsToCivil(dlms::civilToSeconds(2024, 2, 29, 23, 59, 58), f);
  EXPECT_EQ(f.year, 2024);
  EXPECT_EQ(f.month, 2);
  EXPECT_EQ(f.day, 29);
  EXPECT_EQ(f.dayOfWeek, 4);  // Thursday
  EXPECT_EQ(f.second, 58);
}

class DlmsAllocation : public DlmsFixture {};

TEST_F(DlmsAllocation, AnsweringAllocatesNothing) {
  TestLink link(*this);
  // All frames are built before the baseline count is taken, because building them allocates.
  Bytes snrm = link.frame(0x93);
  Bytes get = link.frame(0x32, concat({0xE6, 0xE6, 0x00}, getRequest(7, dlms::obis(1, 0, 99, 1, 0, 255), 2)));
  Bytes rr = link.frame(0x51);
  // The AARQ proposes a maximum PDU size of 0x0200, that is 512 bytes.
  Bytes aarqFrame = link.frame(0x10, concat({0xE6, 0xE6, 0x00}, aarq(0, {}, 0x0200)));
  // The output buffer is on the stack, so takeOutput writes into memory the test already owns.
  uint8_t buffer[4096];
  const uint64_t before = kel::sim::test::allocationCount();
  auto drain = [&] {
    // nextOutputAtMs is negative once nothing is pending. Otherwise the clock moves forward to the
    // due time so delayed output is released.
    for (int64_t due = server->nextOutputAtMs(); due >= 0; due = server->nextOutputAtMs()) {
      now = std::max(now, due);
      server->takeOutput(buffer, sizeof(buffer), now);
    }
  };
  server->onReceive(snrm.data(), snrm.size(), now);
  drain();
  server->onReceive(aarqFrame.data(), aarqFrame.size(), now);
  drain();
  server->onReceive(get.data(), get.size(), now);  // the whole profile: blocks of 500 bytes
  drain();
  server->onReceive(rr.data(), rr.size(), now);
  drain();
  EXPECT_EQ(kel::sim::test::allocationCount(), before);
  // Only the AARQ and the GET count as requests; the RR just fetches further output.
  EXPECT_EQ(server->requestCount(), 2u);
}

}  // namespace
}  // namespace kel::sim::test
