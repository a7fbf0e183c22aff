// Fuzz harness for the byte decoders: packed date-times at every offset, scalar reads near the end
// of the buffer, and decryption of arbitrary blocks. Built with -fsanitize=fuzzer it runs under
// libFuzzer; linked with
// replay_main.cpp it replays the files named on the command line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kelmora/foundation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  Kel_Memory_Context context;
  Kel_Memory_CreateContext(&context, bytes.data(), static_cast<int32_t>(bytes.size()));

  for (uint32_t start = 0; start <= bytes.size(); ++start) {
    for (uint32_t order : {0u, 1u}) {
      uint32_t offset = start;
      Kel_DateTime record{};
      const uint32_t result = Kel_Memory_DataToDateTime(&context, &offset, order, &record);
      if (KEL_FAILED(result) && (offset != start || !Kel_Utils_IsEmptyDate(&record))) std::abort();
      if (!KEL_FAILED(result) && offset != start + 8) std::abort();
      if (!KEL_FAILED(result) && !Kel_Utils_IsEmptyDate(&record)) {
        // A decoded date packs back to the same bytes.
        uint8_t again[8];
        Kel_Memory_Context out;
        Kel_Memory_CreateContext(&out, again, sizeof(again));
        uint32_t at = 0;
        if (Kel_Memory_DateTimeToData(&record, &out, &at, order) != KEL_OK) std::abort();
        for (int i = 0; i < 8; ++i) {
          if (again[i] != bytes[start + i]) std::abort();
        }
      }
    }
    uint32_t offset = start;
    uint64_t value = 0;
    const uint32_t before = offset;
    if (KEL_FAILED(Kel_Memory_DataToUInt48(&context, &offset, 1, &value)) && offset != before) std::abort();
  }

  if (size >= 16) {
    Kel_Memory_Array source = {static_cast<int32_t>(size & ~size_t{15}), bytes.data()};
    std::vector<uint8_t> target(size);
    Kel_Memory_Context destination;
    Kel_Memory_CreateContext(&destination, target.data(), static_cast<int32_t>(target.size()));
    uint32_t length = 0;
    const uint8_t password[] = {'p', 'w'};
    if (Kel_Utils_DecryptData(&source, source.size, password, 2, &destination, &length) == KEL_OK &&
        length > static_cast<uint32_t>(source.size)) {
      std::abort();
    }
  }
  return 0;
}
