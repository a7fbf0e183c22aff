// Fuzz harness for the text-facing foundation decoders: both UTF converters, the ISO date reader
// and the hex dump. Built with -fsanitize=fuzzer it runs under libFuzzer; linked with
// replay_main.cpp it replays the files named on the command line (a seed corpus) as a plain test.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kelmora/foundation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint32_t count = static_cast<uint32_t>(size);

  // UTF-8 -> UTF-16: the counted size must equal what a large enough buffer receives.
  const uint32_t units = Kel_Utf_Utf8ToUtf16(data, count, nullptr, 0);
  std::vector<uint16_t> wide(units + 1);
  if (Kel_Utf_Utf8ToUtf16(data, count, wide.data(), units) != units) std::abort();
  // A short buffer never overflows.
  Kel_Utf_Utf8ToUtf16(data, count, wide.data(), units / 2);

  // UTF-16 -> UTF-8 over the same bytes read as code units.
  std::vector<uint16_t> asUnits(size / 2);
  if (!asUnits.empty()) std::memcpy(asUnits.data(), data, asUnits.size() * 2);
  const uint32_t bytes = Kel_Utf_Utf16ToUtf8(asUnits.data(), static_cast<uint32_t>(asUnits.size()), nullptr, 0);
  std::vector<uint8_t> narrow(bytes + 1);
  if (Kel_Utf_Utf16ToUtf8(asUnits.data(), static_cast<uint32_t>(asUnits.size()), narrow.data(), bytes) != bytes) {
    std::abort();
  }

  // ISO text: any accepted text renders back to a valid record.
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  Kel_DateTime record{};
  if (Kel_Utils_ISOTimeToDateTime(text.data(), &record) == KEL_OK) {
    char iso[25];
    if (Kel_Utils_DateTimeToISOTime(&record, iso, sizeof(iso)) != KEL_OK) std::abort();
  } else if (Kel_Utils_IsEmptyDate(&record) != 1) {
    std::abort();
  }

  // Hex dump into a buffer sized by the first byte.
  char dump[64];
  const uint32_t room = size > 0 ? (data[0] % sizeof(dump)) + 1 : 1;
  Kel_Utils_DataToStr(data, static_cast<int32_t>(size), dump, room);
  if (std::strlen(dump) >= room) std::abort();
  return 0;
}
