// TI-TXT image text, read line by line from a bounded buffer. Pure: no I/O, no allocation.
//
//   @C000                      address line: '@' and up to 16 bits of hexadecimal digits
//   31 40 00 04 3F 40 ...      data line: at most 16 hexadecimal byte pairs, separated by spaces
//   q                          end of the image (required: a text cut off before it is refused)
//
// Lines end with CR, LF or CR LF (or the end of the text). The reader is strict: a character that is
// not a hexadecimal digit where a byte is due, an odd digit, more than 16 bytes on a line, an address
// past 16 bits, a data line before any address, a line outside the vector area whose address is not a
// multiple of 16, or a data line after a short one without a new address (its bytes would land 16
// bytes further than the text means) is malformed.
#pragma once

#include <cstdint>

namespace kel::meters::three_phase {

constexpr uint32_t kTiTxtLineBytes = 16;
constexpr uint32_t kTiTxtVectorStart = 0xFF80;

struct TiTxtLine {
  uint32_t address;
  uint8_t bytes[kTiTxtLineBytes];
  uint8_t count;
};

// Reading position; copy it to come back to a line later.
struct TiTxtCursor {
  const char* text;
  uint32_t length;
  uint32_t position;
  uint32_t address;        // address of the next data line
  bool haveAddress;
  bool afterShortLine;     // the last data line had fewer than 16 bytes
  bool ended;              // "q" or the end of the text was reached
  bool closed;             // the end was the closing "q" line, not the end of the text
  bool verificationChosen; // the first address line starting with C or D was seen
  uint16_t verificationBlock;
};

TiTxtCursor tiTxtBegin(const char* text, uint32_t length);

// Reads up to the next data line. KEL_OK with *got true and *line filled, or *got false at the end;
// KEL_E_INVALID_ARG for malformed text (the cursor is then left where the fault was found).
uint32_t tiTxtNext(TiTxtCursor* cursor, TiTxtLine* line, bool* got);

// Checks a whole image: data lines counted into *lines. Refused as malformed besides the faults above:
// an image without the closing "q" line (a cut-off download), and one without a line to write (no data,
// or data in the interrupt-vector area only, which is never written).
uint32_t tiTxtCheck(const char* text, uint32_t length, uint32_t* lines, uint16_t* verificationBlock);

}  // namespace kel::meters::three_phase
