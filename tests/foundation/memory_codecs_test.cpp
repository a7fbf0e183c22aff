// Byte codecs over fixed and owned buffers, the out-of-memory handler protocol, arrays, strings and
// CRC-16/MODBUS.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kelmora/foundation.h"

namespace {

// The 16 bytes start as 0xEE, so bytes past the written data stay visible. The context can be
// given a smaller size than the array to test its bounds.
struct FixedBuffer {
  uint8_t bytes[16];
  Kel_Memory_Context context;
  uint32_t offset = 0;
  explicit FixedBuffer(int32_t size = 16) {
    std::memset(bytes, 0xEE, sizeof(bytes));
    Kel_Memory_CreateContext(&context, bytes, size);
  }
  // Returns only the bytes before the current offset.
  std::vector<uint8_t> written() const { return std::vector<uint8_t>(bytes, bytes + offset); }
};

using Bytes = std::vector<uint8_t>;

TEST(MemoryCodecs, ScalarsFollowTheByteOrderFlagAndRoundTrip) {
  // Flag 1 writes the most significant byte first, and flag 0 the least significant byte first.
  for (uint32_t order : {0u, 1u}) {
    SCOPED_TRACE(order);
    FixedBuffer buffer;
    ASSERT_EQ(Kel_Memory_UInt16ToData(0x1234, &buffer.context, &buffer.offset, order), KEL_OK);
    ASSERT_EQ(Kel_Memory_UInt24ToData(0x123456, &buffer.context, &buffer.offset, order), KEL_OK);
    ASSERT_EQ(Kel_Memory_Int32ToData(-2, &buffer.context, &buffer.offset, order), KEL_OK);
    ASSERT_EQ(Kel_Memory_UInt48ToData(0x0000A1A2A3A4A5A6ull, &buffer.context, &buffer.offset, order), KEL_OK);
    // 2 + 3 + 4 + 6 bytes for the 16-, 24-, 32- and 48-bit values gives 15.
    EXPECT_EQ(buffer.offset, 15u);
    const Bytes msb = {0x12, 0x34, 0x12, 0x34, 0x56, 0xFF, 0xFF, 0xFF, 0xFE, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
    // -2 as a 32-bit two's-complement value is FF FF FF FE, written reversed under flag 0.
    const Bytes lsb = {0x34, 0x12, 0x56, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF, 0xA6, 0xA5, 0xA4, 0xA3, 0xA2, 0xA1};
    EXPECT_EQ(buffer.written(), order == 1 ? msb : lsb);
    EXPECT_EQ(buffer.bytes[15], 0xEE) << "nothing written past the values";

    uint32_t at = 0;
    uint16_t u16 = 0;
    // The 24- and 48-bit reads start from values whose top bytes are set. The results show that
    // those reads fill only the low 3 or 6 bytes.
    uint32_t u24 = 0xAB000000u;
    int32_t i32 = 0;
    uint64_t u48 = 0xBEEF000000000000ull;
    ASSERT_EQ(Kel_Memory_DataToUInt16(&buffer.context, &at, order, &u16), KEL_OK);
    ASSERT_EQ(Kel_Memory_DataToUInt24(&buffer.context, &at, order, &u24), KEL_OK);
    ASSERT_EQ(Kel_Memory_DataToInt32(&buffer.context, &at, order, &i32), KEL_OK);
    ASSERT_EQ(Kel_Memory_DataToUInt48(&buffer.context, &at, order, &u48), KEL_OK);
    EXPECT_EQ(u16, 0x1234);
    EXPECT_EQ(u24, 0xAB123456u) << "the top byte is left as it was";
    EXPECT_EQ(i32, -2);
    EXPECT_EQ(u48, 0xBEEFA1A2A3A4A5A6ull) << "the top two bytes are left as they were";
    EXPECT_EQ(at, 15u);
  }
}

TEST(MemoryCodecs, FloatingPointIsTheIeeeBitPattern) {
  FixedBuffer buffer;
  // 1.0f in big-endian order is 3F 80 00 00. -2.5 in little-endian order ends with 04 C0, so its
  // last byte carries the sign.
  ASSERT_EQ(Kel_Memory_FloatToData(1.0f, &buffer.context, &buffer.offset, 1), KEL_OK);
  ASSERT_EQ(Kel_Memory_DoubleToData(-2.5, &buffer.context, &buffer.offset, 0), KEL_OK);
  EXPECT_EQ(buffer.written(), (Bytes{0x3F, 0x80, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0x04, 0xC0}));
  uint32_t at = 0;
  float f = 0;
  double d = 0;
  ASSERT_EQ(Kel_Memory_DataToFloat(&buffer.context, &at, 1, &f), KEL_OK);
  ASSERT_EQ(Kel_Memory_DataToDouble(&buffer.context, &at, 0, &d), KEL_OK);
  EXPECT_EQ(f, 1.0f);
  EXPECT_EQ(d, -2.5);
  uint64_t u64 = 0;
  int64_t i64 = 0;
  int16_t i16 = 0;
  int8_t i8 = 0;
  uint8_t u8 = 0;
  FixedBuffer more;
  Kel_Memory_UInt64ToData(0x0102030405060708ull, &more.context, &more.offset, 1);
  Kel_Memory_Int16ToData(-300, &more.context, &more.offset, 1);
  // The one-byte codecs take no byte-order flag.
  Kel_Memory_Int8ToData(-5, &more.context, &more.offset);
  Kel_Memory_UInt8ToData(200, &more.context, &more.offset);
  EXPECT_EQ(more.written(), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0xFE, 0xD4, 0xFB, 0xC8}));
  at = 0;
  Kel_Memory_DataToUInt64(&more.context, &at, 1, &u64);
  Kel_Memory_DataToInt16(&more.context, &at, 1, &i16);
  Kel_Memory_DataToInt8(&more.context, &at, &i8);
  Kel_Memory_DataToUInt8(&more.context, &at, &u8);
  EXPECT_EQ(u64, 0x0102030405060708ull);
  EXPECT_EQ(i16, -300);
  EXPECT_EQ(i8, -5);
  EXPECT_EQ(u8, 200);
  at = 0;
  // Reading the big-endian bytes back with flag 0 reverses them, which shows that the flag alone
  // decides the byte order.
  Kel_Memory_DataToInt64(&more.context, &at, 0, &i64);
  EXPECT_EQ(i64, 0x0807060504030201ll);
}

TEST(MemoryCodecs, FixedBufferRefusesWritesAndReadsPastItsSize) {
  // The context is 10 bytes long. From offset 8, five bytes would end at 13, so the write is
  // refused whole, and nothing is written into bytes 8 and 9.
  FixedBuffer buffer(10);
  buffer.offset = 8;
  const uint8_t five[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(Kel_Memory_ValueToData(five, 5, &buffer.context, &buffer.offset, 0), KEL_E_NO_MEMORY);
  EXPECT_EQ(buffer.offset, 8u);
  EXPECT_EQ(buffer.bytes[8], 0xEE);
  EXPECT_EQ(buffer.bytes[9], 0xEE);

  // A refused read leaves both the value and the offset as they were.
  uint32_t value = 0x11111111;
  EXPECT_EQ(Kel_Memory_DataToUInt32(&buffer.context, &buffer.offset, 0, &value), KEL_E_NO_MEMORY);
  EXPECT_EQ(buffer.offset, 8u);
  EXPECT_EQ(value, 0x11111111u);

  // An offset near 2^32 must not wrap around the bound test.
  buffer.offset = 0xFFFFFFFEu;
  // 0xFFFFFFFE + 4 would wrap to 2 in 32-bit arithmetic and pass a naive end check; both the write
  // and the read are refused.
  EXPECT_EQ(Kel_Memory_UInt32ToData(1, &buffer.context, &buffer.offset, 0), KEL_E_NO_MEMORY);
  EXPECT_EQ(Kel_Memory_DataToUInt32(&buffer.context, &buffer.offset, 0, &value), KEL_E_NO_MEMORY);
  EXPECT_EQ(buffer.offset, 0xFFFFFFFEu);
}

TEST(MemoryCodecs, NullArgumentsAreRefusedBeforeAnythingHappens) {
  FixedBuffer buffer;
  uint32_t value = 0;
  const uint8_t byte = 1;
  EXPECT_EQ(Kel_Memory_UInt32ToData(1, nullptr, &buffer.offset, 0), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_Memory_UInt32ToData(1, &buffer.context, nullptr, 0), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_Memory_ValueToData(nullptr, 1, &buffer.context, &buffer.offset, 0), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_Memory_DataToUInt32(&buffer.context, nullptr, 0, &value), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_Memory_DataToUInt32(&buffer.context, &buffer.offset, 0, nullptr), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_Memory_DataToUInt32(nullptr, &buffer.offset, 0, &value), KEL_E_INVALID_ARG);

  // An owned buffer with a null offset is refused, not dereferenced.
  Kel_Memory_Context owned;
  ASSERT_EQ(Kel_Memory_Alloc(&owned, 4), KEL_OK);
  EXPECT_EQ(Kel_Memory_ValueToData(&byte, 1, &owned, nullptr, 0), KEL_E_INVALID_ARG);
  EXPECT_EQ(owned.size, 4);
  Kel_Memory_Free(&owned);
  EXPECT_EQ(Kel_Memory_CreateContext(nullptr, nullptr, 0), KEL_E_INVALID_ARG);

  // A size without a buffer is refused, not written through.
  Kel_Memory_Context noBuffer;
  // The context claims 8 bytes but has no data pointer, and both directions are refused before the
  // offset moves.
  Kel_Memory_CreateContext(&noBuffer, nullptr, 8);
  uint32_t at = 0;
  EXPECT_EQ(Kel_Memory_UInt16ToData(1, &noBuffer, &at, 0), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_Memory_DataToUInt32(&noBuffer, &at, 0, &value), KEL_E_INVALID_ARG);
  EXPECT_EQ(at, 0u);
}

TEST(MemoryContext, OwnedBufferDoublesPastTheNeedWithZeroedTail) {
  Kel_Memory_Context context;
  // The allocated bytes come back zeroed, and the context marks the buffer as owned.
  ASSERT_EQ(Kel_Memory_Alloc(&context, 4), KEL_OK);
  EXPECT_EQ(context.owned, 1u);
  EXPECT_EQ(Kel_Utils_IsEmpty(context.data, 4), 1u);
  uint32_t offset = 4;
  // Writing 4 bytes at offset 4 needs 8 bytes. The owned buffer grows to twice that, 16, and the
  // new tail is zeroed.
  ASSERT_EQ(Kel_Memory_UInt32ToData(0xAABBCCDD, &context, &offset, 1), KEL_OK);
  EXPECT_EQ(context.size, 16);
  EXPECT_EQ(offset, 8u);
  EXPECT_EQ(Bytes(context.data + 4, context.data + 8), (Bytes{0xAA, 0xBB, 0xCC, 0xDD}));
  EXPECT_EQ(Kel_Utils_IsEmpty(context.data + 8, 8), 1u);

  // Realloc also shrinks. Growing back from 2 to 6 shows the regained bytes come back as zero, not
  // as the old contents.
  ASSERT_EQ(Kel_Memory_Realloc(&context, 2), KEL_OK);
  EXPECT_EQ(context.size, 2);
  ASSERT_EQ(Kel_Memory_Realloc(&context, 6), KEL_OK);
  EXPECT_EQ(Bytes(context.data, context.data + 6), (Bytes{0, 0, 0, 0, 0, 0}));

  Kel_Memory_Free(&context);
  EXPECT_EQ(context.data, nullptr);
  EXPECT_EQ(context.size, 0);
  EXPECT_EQ(context.owned, 0u);

  // A negative size is accepted and gives an empty owned context.
  ASSERT_EQ(Kel_Memory_Alloc(&context, -3), KEL_OK);
  EXPECT_EQ(context.size, 0);
  Kel_Memory_Free(&context);
}

TEST(MemoryContext, CallersBufferIsNeverReallocatedOrFreed) {
  FixedBuffer buffer(8);
  // A buffer given by the caller cannot be grown, so the request is refused and the pointer and
  // size stay. CheckDataSize accepts exactly the context size.
  EXPECT_EQ(Kel_Memory_Realloc(&buffer.context, 32), KEL_E_NO_MEMORY);
  EXPECT_EQ(buffer.context.data, buffer.bytes);
  EXPECT_EQ(buffer.context.size, 8);
  EXPECT_EQ(Kel_Memory_CheckDataSize(&buffer.context, 9), KEL_E_NO_MEMORY);
  EXPECT_EQ(Kel_Memory_CheckDataSize(&buffer.context, 8), KEL_OK);
  // Freeing a caller's buffer only detaches it from the context; the bytes are not touched.
  Kel_Memory_Free(&buffer.context);
  EXPECT_EQ(buffer.context.data, nullptr);
  EXPECT_EQ(buffer.bytes[0], 0xEE);
}

// A handler that swaps in a bigger buffer, or one that only pretends to help.
struct Room {
  // The replacement storage that the handler swaps in for the context's data.
  uint8_t bigger[32] = {};
  Kel_Memory_Context* context = nullptr;
  // When false, the handler grows the size by just one byte, which is too little for the pending
  // write.
  bool enough = true;
  // A nonzero code makes the handler fail without touching the context.
  uint32_t failWith = KEL_OK;
  int calls = 0;
  // The length the codec asked the handler for.
  uint32_t lastLength = 0;
};

// Handler for a full context: copies the current bytes into the bigger array and points the
// context at it, then sets the new size. The offset is not changed.
uint32_t makeRoom(void* handlerContext, uint32_t* offset, uint32_t length) {
  auto* room = static_cast<Room*>(handlerContext);
  ++room->calls;
  room->lastLength = length;
  if (room->failWith != KEL_OK) return room->failWith;
  std::memcpy(room->bigger, room->context->data, static_cast<size_t>(room->context->size));
  room->context->data = room->bigger;
  room->context->size = room->enough ? 32 : room->context->size + 1;
  (void)offset;
  return KEL_OK;
}

TEST(MemoryContext, OutOfMemoryHandlerMayMakeRoomOrFail) {
  struct Case {
    bool enough;
    uint32_t failWith;
    uint32_t expected;
  };
  // Enough room lets the write go on. Too little room after a successful handler call still ends
  // in KEL_E_NO_MEMORY. A handler error code is passed back to the caller unchanged.
  for (const Case& c : {Case{true, KEL_OK, KEL_OK}, Case{false, KEL_OK, KEL_E_NO_MEMORY},
                        Case{true, KEL_E_NOT_READY | 0x12, KEL_E_NOT_READY | 0x12}}) {
    FixedBuffer buffer(4);
    Room room;
    room.context = &buffer.context;
    room.enough = c.enough;
    room.failWith = c.failWith;
    Kel_Memory_SetOutOfMemory(&buffer.context, makeRoom, &room);
    buffer.offset = 2;
    // A 4-byte context at offset 2 cannot take 4 more bytes, so the handler is called once with
    // the value's length, 4, not with the end position, 6.
    EXPECT_EQ(Kel_Memory_UInt32ToData(0x01020304, &buffer.context, &buffer.offset, 1), c.expected);
    EXPECT_EQ(room.calls, 1);
    EXPECT_EQ(room.lastLength, 4u);
    if (c.expected == KEL_OK) {
      EXPECT_EQ(buffer.offset, 6u);
      EXPECT_EQ(Bytes(room.bigger + 2, room.bigger + 6), (Bytes{1, 2, 3, 4}));
    } else {
      EXPECT_EQ(buffer.offset, 2u);
    }
  }
}

TEST(MemoryArrays, BoundsOfSourceAndDestinationAreChecked) {
  const uint8_t source[6] = {1, 2, 3, 4, 5, 6};
  FixedBuffer buffer;
  // From start 4, three bytes would run past the 6-byte source, so the write is refused and the
  // offset stays.
  EXPECT_EQ(Kel_Memory_ArrayToData2(source, 4, 6, &buffer.context, &buffer.offset, 3), KEL_E_REFUSED);
  EXPECT_EQ(buffer.offset, 0u);
  // Start 6 with count 0 is at the end of the source and writes nothing. A null source is refused
  // even with start 0.
  EXPECT_EQ(Kel_Memory_ArrayToData2(source, 6, 6, &buffer.context, &buffer.offset, 0), KEL_OK);
  EXPECT_EQ(Kel_Memory_ArrayToData2(nullptr, 0, 6, &buffer.context, &buffer.offset, 1), KEL_E_INVALID_ARG);
  ASSERT_EQ(Kel_Memory_ArrayToData2(source, 2, 6, &buffer.context, &buffer.offset, 4), KEL_OK);
  const Kel_Memory_Array array = {6, const_cast<uint8_t*>(source)};
  ASSERT_EQ(Kel_Memory_ArrayToData(&array, 0, &buffer.context, &buffer.offset, 2), KEL_OK);
  ASSERT_EQ(Kel_Memory_StringToData("xyz", 1, 3, &buffer.context, &buffer.offset, 2), KEL_OK);
  // Bytes 2..5 of the source, then bytes 0..1 through the array form, then "yz" from index 1 of
  // the string.
  EXPECT_EQ(buffer.written(), (Bytes{3, 4, 5, 6, 1, 2, 'y', 'z'}));

  uint8_t target[4] = {9, 9, 9, 9};
  uint32_t at = 0;
  // Start 2 plus 3 bytes would overrun the 4-byte target, so the read is refused without moving
  // the offset.
  EXPECT_EQ(Kel_Memory_DataToArray2(&buffer.context, &at, target, 2, 4, 3), KEL_E_REFUSED);
  EXPECT_EQ(at, 0u);
  // Three bytes go into target[1..3], and target[0] keeps its 9.
  ASSERT_EQ(Kel_Memory_DataToArray2(&buffer.context, &at, target, 1, 4, 3), KEL_OK);
  EXPECT_EQ(Bytes(target, target + 4), (Bytes{9, 3, 4, 5}));
  Kel_Memory_Array into = {4, target};
  ASSERT_EQ(Kel_Memory_DataToArray(&buffer.context, &at, &into, 0, 2), KEL_OK);
  EXPECT_EQ(Bytes(target, target + 2), (Bytes{6, 1}));
  // The offset has moved past the 3 + 2 bytes read.
  EXPECT_EQ(at, 5u);
}

TEST(MemoryArrays, DataToStringTerminatesTheLastByteOnly) {
  FixedBuffer buffer;
  Kel_Memory_StringToData("ABCD", 0, 4, &buffer.context, &buffer.offset, 4);
  char text[10];
  std::memset(text, '#', sizeof(text));
  uint32_t at = 0;
  // Four bytes are copied to the start of the 10-byte destination. Only its last byte, text[9],
  // gets the terminator; bytes 4..8 keep their '#'.
  ASSERT_EQ(Kel_Memory_DataToString(&buffer.context, &at, text, 0, 10, 4), KEL_OK);
  EXPECT_EQ(std::string(text, 4), "ABCD");
  EXPECT_EQ(std::string(text + 4, 5), "#####");
  EXPECT_EQ(text[9], '\0');
  // A refused read leaves the destination alone.
  std::memset(text, '#', sizeof(text));
  // Start 8 plus 4 bytes does not fit in 10, so the destination is left fully untouched.
  EXPECT_EQ(Kel_Memory_DataToString(&buffer.context, &at, text, 8, 10, 4), KEL_E_REFUSED);
  EXPECT_EQ(text[9], '#');
}

TEST(Crc, ModbusCheckValues) {
  uint16_t crc = 0;
  // 0x4B37 is the published CRC-16/MODBUS check value for "123456789".
  ASSERT_EQ(Kel_Memory_CrcModbusCalc(reinterpret_cast<const uint8_t*>("123456789"), 9, &crc), KEL_OK);
  EXPECT_EQ(crc, 0x4B37);
  // Empty input returns the initial register value 0xFFFF, and so does a negative length.
  ASSERT_EQ(Kel_Memory_CrcModbusCalc(reinterpret_cast<const uint8_t*>(""), 0, &crc), KEL_OK);
  EXPECT_EQ(crc, 0xFFFF);
  ASSERT_EQ(Kel_Memory_CrcModbusCalc(reinterpret_cast<const uint8_t*>("x"), -4, &crc), KEL_OK);
  EXPECT_EQ(crc, 0xFFFF);
  // A Modbus read-holding-registers request: 01 03 00 00 00 0A carries C5 CD (low byte first).
  const uint8_t request[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A};
  ASSERT_EQ(Kel_Memory_CrcModbusCalc(request, 6, &crc), KEL_OK);
  EXPECT_EQ(crc, 0xCDC5);
  EXPECT_EQ(Kel_Memory_CrcModbusCalc(nullptr, 3, &crc), KEL_E_INVALID_ARG);
}

}  // namespace
