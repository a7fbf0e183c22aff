// UTF-16 <-> UTF-8 converters. Malformed input becomes U+FFFD instead of failing; a character that
// does not fit the destination is skipped and conversion goes on. With a null destination only the
// output units are counted. No terminator is written.
#include "kelmora/foundation.h"

namespace {

// U+FFFD is put in place of every malformed or unpaired input, in both directions.
constexpr uint32_t kReplacement = 0xFFFD;

// Gives the UTF-8 byte count for a code point. Callers pass at most 0x10FFFF, with surrogates
// already replaced, so the 4-byte case covers 0x10000 to 0x10FFFF. Example: U+00E9 is below 0x800,
// so the count is 2.
uint32_t utf8Length(uint32_t codePoint) {
  if (codePoint < 0x80) return 1;
  if (codePoint < 0x800) return 2;
  if (codePoint < 0x10000) return 3;
  return 4;
}

// The length must be the one utf8Length gives for cp; otherwise high bits of cp spill into the
// lead byte's marker bits. Example: U+00E9 with length 2 gives 0xC3 0xA9.
void utf8Encode(uint32_t cp, uint8_t* out, uint32_t length) {
  switch (length) {
    case 1:
      out[0] = static_cast<uint8_t>(cp);
      break;
    case 2:
      out[0] = static_cast<uint8_t>(0xC0 | (cp >> 6));
      out[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
      break;
    case 3:
      out[0] = static_cast<uint8_t>(0xE0 | (cp >> 12));
      out[1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
      out[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
      break;
    default:
      out[0] = static_cast<uint8_t>(0xF0 | (cp >> 18));
      out[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
      out[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
      out[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
      break;
  }
}

bool isHigh(uint16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLow(uint16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

extern "C" {

KEL_API uint32_t Kel_Utf_Utf16ToUtf8(const uint16_t* source, uint32_t count, uint8_t* destination,
                                     uint32_t capacity) {
  if (source == nullptr || count == 0) return 0;
  uint32_t written = 0;
  uint32_t i = 0;
  while (i < count) {
    const uint16_t unit = source[i];
    uint32_t cp = unit;
    if (isHigh(unit)) {
      if (i + 1 < count && isLow(source[i + 1])) {
        // Example: D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The low
        // unit is consumed here and the high one by the increment below.
        cp = 0x10000 + ((static_cast<uint32_t>(unit) - 0xD800) << 10) + (source[i + 1] - 0xDC00u);
        ++i;
      } else {
        cp = kReplacement;  // the following unit, if any, is taken by itself next
      }
    } else if (isLow(unit)) {
      // This is a low surrogate with no high surrogate before it.
      cp = kReplacement;
    }
    ++i;
    const uint32_t length = utf8Length(cp);
    if (destination == nullptr) {
      written += length;
    } else if (static_cast<uint64_t>(written) + length <= capacity) {
      utf8Encode(cp, destination + written, length);
      written += length;
    }
  }
  return written;
}

KEL_API uint32_t Kel_Utf_Utf8ToUtf16(const uint8_t* source, uint32_t count, uint16_t* destination,
                                     uint32_t capacity) {
  if (source == nullptr || count == 0) return 0;
  uint32_t written = 0;
  uint32_t i = 0;
  // Counts one unit, or two above 0xFFFF. With a destination it writes only when all units fit, so
  // a surrogate pair is never split at the capacity limit.
  auto emit = [&](uint32_t cp) {
    const uint32_t units = cp >= 0x10000 ? 2 : 1;
    if (destination == nullptr) {
      written += units;
      return;
    }
    if (static_cast<uint64_t>(written) + units > capacity) return;
    if (units == 1) {
      destination[written++] = static_cast<uint16_t>(cp);
    } else {
      // v has 20 bits: the top 10 go into the high surrogate and the low 10 into the low
      // surrogate.
      const uint32_t v = cp - 0x10000;
      destination[written++] = static_cast<uint16_t>(0xD800 + (v >> 10));
      destination[written++] = static_cast<uint16_t>(0xDC00 + (v & 0x3FF));
    }
  };
  while (i < count) {
    const uint8_t lead = source[i];
    uint32_t need = 0;
    uint32_t cp = 0;
    uint32_t minimum = 0;
    if (lead < 0x80) {
      emit(lead);
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      need = 1, cp = lead & 0x1Fu, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      need = 2, cp = lead & 0x0Fu, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      need = 3, cp = lead & 0x07u, minimum = 0x10000;
    } else {
      // Bytes 0x80 to 0xBF (stray continuations) and 0xF8 to 0xFF cannot start a sequence, so each
      // one gives its own replacement.
      emit(kReplacement);
      ++i;
      continue;
    }
    uint32_t j = 1;
    // Gathers up to need continuation bytes at 6 bits each. It stops at the end of input or at the
    // first byte not of the form 10xxxxxx.
    while (j <= need && i + j < count && (source[i + j] & 0xC0) == 0x80) {
      cp = (cp << 6) | (source[i + j] & 0x3Fu);
      ++j;
    }
    if (j <= need) {
      // Cut short: the byte that broke the sequence starts the next one.
      emit(kReplacement);
      // Example: for E2 82 41, need is 2 and j stops at 2 on 0x41. i moves past E2 82, and 0x41 is
      // then read as 'A'.
      i += j;
      continue;
    }
    i += need + 1;
    // Rejects overlong forms (C0 80 decodes to 0, below the minimum 0x80), encoded surrogates and
    // values above 0x10FFFF. The last case includes leads F5 to F7, which the F0 test lets
    // through.
    if (cp < minimum || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;
    emit(cp);
  }
  return written;
}

}  // extern "C"
