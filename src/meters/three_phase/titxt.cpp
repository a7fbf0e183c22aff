// TI-TXT reader (see titxt.h for the accepted text).
#include "meters/three_phase/titxt.h"

#include <cstring>

#include "kelmora/result.h"

namespace kel::meters::three_phase {
namespace {

// Gives 0 to 15 for one hexadecimal digit in either case, or -1 for anything else; callers take -1
// as the end of a number or as a malformed byte.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

// The cursor is at the end once position reaches length; peek reads text[position] unchecked, so
// it must only be called when this is false.
bool atEnd(const TiTxtCursor& c) { return c.position >= c.length; }
char peek(const TiTxtCursor& c) { return c.text[c.position]; }

void skipBlanks(TiTxtCursor* c) {
  while (!atEnd(*c) && isBlank(peek(*c))) ++c->position;
}

// Consumes CR, LF or CR LF; false when something else stands there.
bool endLine(TiTxtCursor* c) {
  if (atEnd(*c)) return true;
  if (peek(*c) == '\r') {
    ++c->position;
    if (!atEnd(*c) && peek(*c) == '\n') ++c->position;
    return true;
  }
  if (peek(*c) == '\n') {
    ++c->position;
    return true;
  }
  return false;
}

// Reads "@" and its digits up to the line end and makes the value the address of the next data
// line; anything but blanks after the digits refuses the line.
uint32_t readAddressLine(TiTxtCursor* c) {
  ++c->position;  // '@'
  uint32_t value = 0;
  uint32_t digits = 0;
  char first = 0;
  while (!atEnd(*c)) {
    const int v = hexValue(peek(*c));
    if (v < 0) break;
    if (digits == 0) first = peek(*c);
    value = (value << 4) | static_cast<uint32_t>(v);
    ++digits;
    // Checked after each digit, so leading zeros pass ("@0000C000" gives 0xC000), while a fifth
    // significant digit, as in "@1C000", is refused before the shift can overflow.
    if (value > 0xFFFFu) return KEL_E_INVALID_ARG;
    ++c->position;
  }
  if (digits == 0) return KEL_E_INVALID_ARG;
  skipBlanks(c);
  if (!endLine(c)) return KEL_E_INVALID_ARG;
  c->address = value;
  c->haveAddress = true;
  // A new address starts a fresh run, so a short line before it no longer blocks the next data
  // line.
  c->afterShortLine = false;
  // Only the first address whose first digit is C or D, in either case, picks the verification
  // block: C gives 0xF1C, D gives 0xF3C; later addresses leave it as it is.
  if (!c->verificationChosen && (first == 'C' || first == 'c' || first == 'D' || first == 'd')) {
    c->verificationChosen = true;
    c->verificationBlock = (first == 'C' || first == 'c') ? 0xF1Cu : 0xF3Cu;
  }
  return KEL_OK;
}

// Reads the pairs of one data line; *count 0 for a blank line.
uint32_t readDataLine(TiTxtCursor* c, TiTxtLine* line) {
  line->count = 0;
  for (;;) {
    skipBlanks(c);
    if (atEnd(*c) || isLineEnd(peek(*c))) break;
    const int high = hexValue(peek(*c));
    if (high < 0) return KEL_E_INVALID_ARG;
    ++c->position;
    const int low = atEnd(*c) ? -1 : hexValue(peek(*c));
    if (low < 0) return KEL_E_INVALID_ARG;  // an odd digit, or something else where a digit is due
    ++c->position;
    // Each pair must stand alone, so "3140" is refused rather than read as two bytes.
    if (!atEnd(*c) && !isBlank(peek(*c)) && !isLineEnd(peek(*c))) return KEL_E_INVALID_ARG;
    if (line->count >= kTiTxtLineBytes) return KEL_E_INVALID_ARG;
    line->bytes[line->count++] = static_cast<uint8_t>((high << 4) | low);
  }
  // The loop stops only at the text end or at CR or LF, so this call cannot fail here.
  endLine(c);
  return KEL_OK;
}

}  // namespace

TiTxtCursor tiTxtBegin(const char* text, uint32_t length) {
  TiTxtCursor c;
  std::memset(&c, 0, sizeof(c));
  c.text = text;
  c.length = text == nullptr ? 0 : length;
  return c;
}

// Address lines and blank lines are consumed inside the loop, so the call returns only at a data
// line, an error or the end; once ended is set, later calls return at once with *got false.
uint32_t tiTxtNext(TiTxtCursor* c, TiTxtLine* line, bool* got) {
  *got = false;
  while (!c->ended) {
    if (atEnd(*c)) {
      c->ended = true;
      break;
    }
    const char ch = peek(*c);
    // The "q" is not consumed, and nothing after it is ever read.
    if (ch == 'q') {
      c->ended = true;
      c->closed = true;
      break;
    }
    if (ch == '@') {
      const uint32_t r = readAddressLine(c);
      if (r != KEL_OK) return r;
      continue;
    }
    const uint32_t lineStart = c->position;
    uint32_t r = readDataLine(c, line);
    if (r != KEL_OK) return r;
    if (line->count == 0) continue;  // blank line
    // position is set back to the line start, so the cursor points at the line that was refused.
    if (!c->haveAddress || c->afterShortLine) {
      c->position = lineStart;
      return KEL_E_INVALID_ARG;
    }
    const uint32_t address = c->address;
    const bool aligned = (address % kTiTxtLineBytes) == 0;
    // For example, 0xC008 is refused as unaligned, while 0xFF88 in the vector area passes; a
    // 16-byte line at 0xFFF8 would end at 0x10007 and is refused.
    if ((!aligned && address < kTiTxtVectorStart) || address + line->count - 1u > 0xFFFFu) {
      c->position = lineStart;
      return KEL_E_INVALID_ARG;
    }
    line->address = address;
    // The address advances by a full 16 even after a short line, which is why afterShortLine must
    // refuse the next data line until a new address comes.
    c->address = address + kTiTxtLineBytes;
    c->afterShortLine = line->count < kTiTxtLineBytes;
    *got = true;
    return KEL_OK;
  }
  return KEL_OK;
}

uint32_t tiTxtCheck(const char* text, uint32_t length, uint32_t* lines, uint16_t* verificationBlock) {
  if (lines != nullptr) *lines = 0;
  if (verificationBlock != nullptr) *verificationBlock = 0;
  if (text == nullptr) return KEL_E_INVALID_ARG;
  TiTxtCursor c = tiTxtBegin(text, length);
  uint32_t count = 0;
  uint32_t written = 0;
  for (;;) {
    TiTxtLine line;
    bool got = false;
    const uint32_t r = tiTxtNext(&c, &line, &got);
    if (r != KEL_OK) return r;
    if (!got) break;
    ++count;
    // Lines at or above kTiTxtVectorStart count toward *lines but not toward the bytes to be
    // written.
    if (line.address < kTiTxtVectorStart) ++written;
  }
  // A text that ends without "q" may be a download cut short; one with nothing to write would report
  // a verified update of a meter that received nothing.
  if (!c.closed || written == 0) return KEL_E_INVALID_ARG;
  if (lines != nullptr) *lines = count;
  if (verificationBlock != nullptr) *verificationBlock = c.verificationBlock;
  return KEL_OK;
}

}  // namespace kel::meters::three_phase
