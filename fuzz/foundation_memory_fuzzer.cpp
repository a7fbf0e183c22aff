// Fuzz harness for the Kel_Memory_DataTo... decoders: the input is both a program and the bytes it
// reads. Each program step picks a decoder and a byte order and reads at the cursor; a failed read must
// leave the cursor where it was, a successful one must move it by exactly the bytes read, never past
// the end. A buffer of fixed size and one with a handler that refuses to grow are both walked. Built
// with -fsanitize=fuzzer it runs under libFuzzer; linked with replay_main.cpp it replays the files
// named on the command line.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kelmora/foundation.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

uint32_t refuseToGrow(void*, uint32_t*, uint32_t) { return KEL_E_NO_MEMORY; }

// Runs one decoder at *offset; returns the bytes a success must have consumed (0 when it depends on
// the data, as for length-prefixed forms).
uint32_t decodeOne(uint8_t op, Kel_Memory_Context* c, uint32_t* offset, uint32_t order, uint32_t* result) {
  uint8_t u8;
  int8_t i8;
  uint16_t u16;
  int16_t i16;
  uint32_t u32;
  int32_t i32;
  uint64_t u64;
  int64_t i64;
  float f;
  double d;
  Kel_DateTime t;
  uint8_t bytes[8];
  char text[8];
  // The array forms read length bytes to a place (op >> 5) into an 8-byte destination, so some passes
  // its end and must be refused.
  const uint32_t length = (op >> 5) + (op & 1u) * 2;
  const uint32_t at = op >> 5;
  switch (op % 20) {
    case 0: *result = Kel_Memory_DataToUInt8(c, offset, &u8); return 1;
    case 1: *result = Kel_Memory_DataToInt8(c, offset, &i8); return 1;
    case 2: *result = Kel_Memory_DataToUInt16(c, offset, order, &u16); return 2;
    case 3: *result = Kel_Memory_DataToInt16(c, offset, order, &i16); return 2;
    case 4: *result = Kel_Memory_DataToUInt24(c, offset, order, &u32); return 3;
    case 5: *result = Kel_Memory_DataToUInt32(c, offset, order, &u32); return 4;
    case 6: *result = Kel_Memory_DataToInt32(c, offset, order, &i32); return 4;
    case 7: *result = Kel_Memory_DataToUInt48(c, offset, order, &u64); return 6;
    case 8: *result = Kel_Memory_DataToUInt64(c, offset, order, &u64); return 8;
    case 9: *result = Kel_Memory_DataToInt64(c, offset, order, &i64); return 8;
    case 10: *result = Kel_Memory_DataToFloat(c, offset, order, &f); return 4;
    case 11: *result = Kel_Memory_DataToDouble(c, offset, order, &d); return 8;
    case 12: *result = Kel_Memory_DataToDateTime(c, offset, order, &t); return 8;
    case 13: *result = Kel_Memory_DataToDateTime2(c, offset, &t); return 6;
    case 14: *result = Kel_Memory_DataToValue(c, offset, order, bytes, length > 8 ? 8 : length); return length > 8 ? 8 : length;
    case 15: *result = Kel_Memory_DataToArray2(c, offset, bytes, at, sizeof(bytes), length); return length;
    case 16: {
      Kel_Memory_Array array = {static_cast<int32_t>(sizeof(bytes)), bytes};
      *result = Kel_Memory_DataToArray(c, offset, &array, at, length);
      return length;
    }
    case 17: *result = Kel_Memory_DataToString(c, offset, text, at, sizeof(text), length); return length;
    default: *result = Kel_Memory_DataToUInt8(c, offset, &u8); return 1;
  }
}

void walk(const uint8_t* program, size_t steps, Kel_Memory_Context* c) {
  uint32_t offset = 0;
  for (size_t i = 0; i < steps; ++i) {
    const uint32_t before = offset;
    uint32_t result = KEL_OK;
    const uint32_t width = decodeOne(program[i], c, &offset, (program[i] >> 4) & 1u, &result);
    if (KEL_FAILED(result)) {
      check(offset == before);
    } else {
      check(offset - before == width);
      check(offset <= static_cast<uint32_t>(c->size));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t steps = data[0] % 32 < size - 1 ? data[0] % 32 : size - 1;
  const uint8_t* program = data + 1;
  std::vector<uint8_t> bytes(data + 1 + steps, data + size);

  Kel_Memory_Context fixed;
  Kel_Memory_CreateContext(&fixed, bytes.data(), static_cast<int32_t>(bytes.size()));
  walk(program, steps, &fixed);

  Kel_Memory_Context refusing;
  Kel_Memory_CreateContext(&refusing, bytes.data(), static_cast<int32_t>(bytes.size()));
  Kel_Memory_SetOutOfMemory(&refusing, refuseToGrow, nullptr);
  walk(program, steps, &refusing);
  return 0;
}
