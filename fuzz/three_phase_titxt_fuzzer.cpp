// Fuzz harness for the TI-TXT reader of the three-phase firmware update: arbitrary text goes through
// the whole-image check and the line walk. The text is copied into a block of exactly its size, so a
// read past the given length is caught by AddressSanitizer. Built with -fsanitize=fuzzer it runs under
// libFuzzer; linked with
// replay_main.cpp it replays the files named on the command line.
//
// Besides memory safety it checks what the update relies on: a checked image yields only lines of 1 to
// 16 bytes inside the 16-bit address space, the same number of lines as the check counted, and a
// verification block of 0, 0xF1C or 0xF3C.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "kelmora/result.h"
#include "meters/three_phase/titxt.h"

namespace tp = kel::meters::three_phase;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  std::unique_ptr<char[]> text(new char[size == 0 ? 1 : size]);
  if (size > 0) std::memcpy(text.get(), data, size);
  const uint32_t length = static_cast<uint32_t>(size);

  uint32_t lines = 0;
  uint16_t block = 0;
  const uint32_t checked = tp::tiTxtCheck(text.get(), length, &lines, &block);
  if (checked != KEL_OK && checked != KEL_E_INVALID_ARG) std::abort();
  if (checked != KEL_OK) return 0;
  if (lines == 0 || (block != 0 && block != 0xF1C && block != 0xF3C)) std::abort();

  tp::TiTxtCursor cursor = tp::tiTxtBegin(text.get(), length);
  uint32_t seen = 0;
  for (;;) {
    tp::TiTxtLine line;
    bool got = false;
    if (tp::tiTxtNext(&cursor, &line, &got) != KEL_OK) std::abort();  // the check passed
    if (!got) break;
    if (line.count < 1 || line.count > 16 || line.address + line.count - 1u > 0xFFFFu) std::abort();
    if (cursor.position > length) std::abort();
    ++seen;
  }
  if (seen != lines) std::abort();
  return 0;
}
