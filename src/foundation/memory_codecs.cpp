// The generic codec pair and the scalar, array and string codecs built on it.
//
// A codec reads or writes at data[*offset] and advances *offset. byteOrder 1 copies the value's bytes
// in reverse of their host order, which on the little-endian hosts this library targets puts the most
// significant byte first. A failed access leaves the buffer and *offset as they were.
#include <bit>
#include <cstring>

#include "kelmora/foundation.h"

// The reversal in copyOrdered and the low-byte prefix used by the 24- and 48-bit codecs are only
// correct when the least significant byte comes first in memory, so any other host fails to
// compile.
static_assert(std::endian::native == std::endian::little, "the codecs assume a little-endian host");

namespace kel::foundation {
namespace {

// A negative size counts as zero bytes, so every bound test fails for it instead of turning into a
// huge unsigned size.
uint32_t availableBytes(const Kel_Memory_Context* context) {
  return context->size < 0 ? 0u : static_cast<uint32_t>(context->size);
}

// The sum is taken in 64 bits so it cannot wrap: offset 0xFFFFFFF0 with length 0x20 gives
// 0x100000010, which exceeds any 32-bit size and is refused; a 32-bit sum would give 0x10.
bool fits(const Kel_Memory_Context* context, uint32_t offset, uint32_t length) {
  return static_cast<uint64_t>(offset) + length <= availableBytes(context);
}

// The bound test of a fixed buffer, with one chance for the handler to make room.
uint32_t ensureRoom(Kel_Memory_Context* context, uint32_t* offset, uint32_t length) {
  if (fits(context, *offset, length)) return KEL_OK;
  // With no handler, a fixed buffer that is too short fails at once, and *offset is unchanged.
  if (context->outOfMemoryHandler == nullptr) return KEL_E_NO_MEMORY;
  // The bound is tested again on the context as it stands after the call, so a handler that
  // reports success without making enough room still yields KEL_E_NO_MEMORY, and so does a null
  // buffer.
  const uint32_t result = context->outOfMemoryHandler(context->handlerContext, offset, length);
  if (KEL_FAILED(result)) return result;
  if (context->data == nullptr || !fits(context, *offset, length)) return KEL_E_NO_MEMORY;
  return KEL_OK;
}

// MSB_FIRST copies the bytes in reverse: the uint16_t 0x1234, held on the host as 34 12, is
// written as 12 34. Any other byteOrder value copies the bytes unchanged.
void copyOrdered(uint8_t* to, const uint8_t* from, uint32_t length, uint32_t byteOrder) {
  if (byteOrder == KEL_BYTE_ORDER_MSB_FIRST) {
    for (uint32_t i = 0; i < length; ++i) to[i] = from[length - 1 - i];
  } else {
    std::memcpy(to, from, length);
  }
}

}  // namespace
}  // namespace kel::foundation

using namespace kel::foundation;

extern "C" {

// An owned buffer grows through Kel_Memory_CheckDataSize. A caller's buffer only gets the bound
// test and the handler. Every failure returns before anything is copied, so the buffer and *offset
// stay as they were.
KEL_API uint32_t Kel_Memory_ValueToData(const void* source, uint32_t length, Kel_Memory_Context* context,
                                        uint32_t* offset, uint32_t byteOrder) {
  if (source == nullptr || context == nullptr || offset == nullptr) return KEL_E_INVALID_ARG;
  if (context->owned == 1) {
    // The end offset must fit in 32 bits before it is passed as the needed size: offset 0xFFFFFFFF
    // with length 2 would otherwise wrap to 1 and pass the size check.
    if (static_cast<uint64_t>(*offset) + length > UINT32_MAX) return KEL_E_NO_MEMORY;
    const uint32_t result = Kel_Memory_CheckDataSize(context, *offset + length);
    if (KEL_FAILED(result)) return result;
  } else {
    const uint32_t result = ensureRoom(context, offset, length);
    if (KEL_FAILED(result)) return result;
  }
  // A zero length returns after the room check, so it succeeds even on a context with no buffer
  // and leaves *offset where it was.
  if (length == 0) return KEL_OK;
  // Reached only when the bound test passed while data is null, for example a context created with
  // a size and no buffer.
  if (context->data == nullptr) return KEL_E_INVALID_ARG;  // a size without a buffer
  copyOrdered(context->data + *offset, static_cast<const uint8_t*>(source), length, byteOrder);
  *offset += length;
  return KEL_OK;
}

// Reads use only the bound test and the handler, even on owned contexts. Reading past an owned
// buffer's size without a handler therefore fails; it does not grow the buffer.
KEL_API uint32_t Kel_Memory_DataToValue(Kel_Memory_Context* context, uint32_t* offset, uint32_t byteOrder,
                                        void* destination, uint32_t length) {
  if (destination == nullptr || context == nullptr || offset == nullptr) return KEL_E_INVALID_ARG;
  const uint32_t result = ensureRoom(context, offset, length);
  if (KEL_FAILED(result)) return result;
  if (length == 0) return KEL_OK;
  if (context->data == nullptr) return KEL_E_INVALID_ARG;
  copyOrdered(static_cast<uint8_t*>(destination), context->data + *offset, length, byteOrder);
  *offset += length;
  return KEL_OK;
}

// Each expansion defines the write and read pair for one type, passing sizeof(Type): UInt32 moves
// 4 bytes and Double moves 8. Floating-point values are moved as raw bytes, so byteOrder reverses
// their bytes like an integer's.
#define KEL_SCALAR_CODEC(Name, Type)                                                                       \
  KEL_API uint32_t Kel_Memory_##Name##ToData(Type value, Kel_Memory_Context* context, uint32_t* offset,   \
                                             uint32_t byteOrder) {                                         \
    return Kel_Memory_ValueToData(&value, sizeof(Type), context, offset, byteOrder);                       \
  }                                                                                                        \
  KEL_API uint32_t Kel_Memory_DataTo##Name(Kel_Memory_Context* context, uint32_t* offset, uint32_t byteOrder, \
                                           Type* value) {                                                  \
    return Kel_Memory_DataToValue(context, offset, byteOrder, value, sizeof(Type));                        \
  }

KEL_SCALAR_CODEC(UInt16, uint16_t)
KEL_SCALAR_CODEC(Int16, int16_t)
KEL_SCALAR_CODEC(UInt32, uint32_t)
KEL_SCALAR_CODEC(Int32, int32_t)
KEL_SCALAR_CODEC(UInt64, uint64_t)
KEL_SCALAR_CODEC(Int64, int64_t)
KEL_SCALAR_CODEC(Float, float)
KEL_SCALAR_CODEC(Double, double)

#undef KEL_SCALAR_CODEC

KEL_API uint32_t Kel_Memory_UInt8ToData(uint8_t value, Kel_Memory_Context* context, uint32_t* offset) {
  // A single byte has no order, so these forms take no byteOrder and pass LSB_FIRST.
  return Kel_Memory_ValueToData(&value, 1, context, offset, KEL_BYTE_ORDER_LSB_FIRST);
}

KEL_API uint32_t Kel_Memory_DataToUInt8(Kel_Memory_Context* context, uint32_t* offset, uint8_t* value) {
  return Kel_Memory_DataToValue(context, offset, KEL_BYTE_ORDER_LSB_FIRST, value, 1);
}

KEL_API uint32_t Kel_Memory_Int8ToData(int8_t value, Kel_Memory_Context* context, uint32_t* offset) {
  return Kel_Memory_ValueToData(&value, 1, context, offset, KEL_BYTE_ORDER_LSB_FIRST);
}

KEL_API uint32_t Kel_Memory_DataToInt8(Kel_Memory_Context* context, uint32_t* offset, int8_t* value) {
  return Kel_Memory_DataToValue(context, offset, KEL_BYTE_ORDER_LSB_FIRST, value, 1);
}

// The low-order bytes of a little-endian integer are its first bytes in memory, so the narrow forms
// are the generic pair over a prefix of the wider value.
KEL_API uint32_t Kel_Memory_UInt24ToData(uint32_t value, Kel_Memory_Context* context, uint32_t* offset,
                                         uint32_t byteOrder) {
  // Only the three low bytes are written and the top byte is dropped. Both 0x00ABCDEF and
  // 0x01ABCDEF are written as AB CD EF with MSB_FIRST, or EF CD AB otherwise.
  return Kel_Memory_ValueToData(&value, 3, context, offset, byteOrder);
}

KEL_API uint32_t Kel_Memory_DataToUInt24(Kel_Memory_Context* context, uint32_t* offset, uint32_t byteOrder,
                                         uint32_t* value) {
  // Only the first three bytes of *value are written and its high byte is left as it was, so a
  // caller wanting the plain 24-bit number starts from 0.
  return Kel_Memory_DataToValue(context, offset, byteOrder, value, 3);
}

KEL_API uint32_t Kel_Memory_UInt48ToData(uint64_t value, Kel_Memory_Context* context, uint32_t* offset,
                                         uint32_t byteOrder) {
  // The six low bytes are written; the top two bytes of value are dropped.
  return Kel_Memory_ValueToData(&value, 6, context, offset, byteOrder);
}

KEL_API uint32_t Kel_Memory_DataToUInt48(Kel_Memory_Context* context, uint32_t* offset, uint32_t byteOrder,
                                         uint64_t* value) {
  // Only six bytes of *value are written, so its top two bytes keep the caller's contents.
  return Kel_Memory_DataToValue(context, offset, byteOrder, value, 6);
}

KEL_API uint32_t Kel_Memory_ArrayToData2(const uint8_t* source, uint32_t sourceOffset, uint32_t sourceSize,
                                         Kel_Memory_Context* context, uint32_t* offset, uint32_t count) {
  if (source == nullptr || context == nullptr) return KEL_E_INVALID_ARG;
  // The source range is checked in 64 bits: sourceOffset 10 and count 8 against sourceSize 16
  // gives 18 > 16, so the call returns KEL_E_REFUSED and writes nothing.
  if (static_cast<uint64_t>(sourceOffset) + count > sourceSize) return KEL_E_REFUSED;
  // A zero count returns before Kel_Memory_ValueToData checks offset, so a null offset is accepted
  // here.
  if (count == 0) return KEL_OK;
  return Kel_Memory_ValueToData(source + sourceOffset, count, context, offset, KEL_BYTE_ORDER_LSB_FIRST);
}

KEL_API uint32_t Kel_Memory_ArrayToData(const Kel_Memory_Array* array, uint32_t sourceOffset,
                                        Kel_Memory_Context* context, uint32_t* offset, uint32_t count) {
  if (array == nullptr) return KEL_E_INVALID_ARG;
  // A negative array size counts as zero, so any nonzero count is refused.
  const uint32_t size = array->size < 0 ? 0u : static_cast<uint32_t>(array->size);
  return Kel_Memory_ArrayToData2(array->data, sourceOffset, size, context, offset, count);
}

KEL_API uint32_t Kel_Memory_DataToArray2(Kel_Memory_Context* context, uint32_t* offset, uint8_t* destination,
                                         uint32_t destinationOffset, uint32_t destinationSize, uint32_t count) {
  if (destination == nullptr || context == nullptr || offset == nullptr) return KEL_E_INVALID_ARG;
  // As on the write side, the destination range must lie within destinationSize, or nothing is
  // read and *offset stays put.
  if (static_cast<uint64_t>(destinationOffset) + count > destinationSize) return KEL_E_REFUSED;
  if (count == 0) return KEL_OK;
  return Kel_Memory_DataToValue(context, offset, KEL_BYTE_ORDER_LSB_FIRST, destination + destinationOffset, count);
}

KEL_API uint32_t Kel_Memory_DataToArray(Kel_Memory_Context* context, uint32_t* offset, Kel_Memory_Array* array,
                                        uint32_t destinationOffset, uint32_t count) {
  if (array == nullptr) return KEL_E_INVALID_ARG;
  const uint32_t size = array->size < 0 ? 0u : static_cast<uint32_t>(array->size);
  return Kel_Memory_DataToArray2(context, offset, array->data, destinationOffset, size, count);
}

// The text is copied as count raw bytes. No terminator is looked for or written, so a '\0' inside
// the range is copied like any other byte.
KEL_API uint32_t Kel_Memory_StringToData(const char* source, uint32_t sourceOffset, uint32_t sourceSize,
                                         Kel_Memory_Context* context, uint32_t* offset, uint32_t count) {
  return Kel_Memory_ArrayToData2(reinterpret_cast<const uint8_t*>(source), sourceOffset, sourceSize, context,
                                 offset, count);
}

KEL_API uint32_t Kel_Memory_DataToString(Kel_Memory_Context* context, uint32_t* offset, char* destination,
                                         uint32_t destinationOffset, uint32_t destinationSize, uint32_t count) {
  // With destinationSize 8 and count 8, bytes 0 to 7 are read and then byte 7 is overwritten by
  // the terminator, leaving seven bytes of text.
  const uint32_t result = Kel_Memory_DataToArray2(context, offset, reinterpret_cast<uint8_t*>(destination),
                                                  destinationOffset, destinationSize, count);
  // The terminator goes in the buffer's last byte, not after the bytes read: callers size the
  // destination one larger than the longest text they expect.
  if ((result & 0xC0000000u) == 0 && destinationSize >= 1) destination[destinationSize - 1] = '\0';
  return result;
}

}  // extern "C"
