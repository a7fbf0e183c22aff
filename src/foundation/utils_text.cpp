// Text utilities: substring counting, path separators, hex dumps and the name=value lists that the
// record renderers build.
#include <cstdio>
#include <cstring>

#include "kelmora/foundation.h"

namespace {

// Appends what fits of piece; true when the text is full afterwards (only the terminator left).
bool append(char* text, uint32_t size, uint32_t* length, const char* piece) {
  Kel_P_String_strcat_s(text, size, piece);
  *length = static_cast<uint32_t>(strnlen(text, size));
  // Full means only the terminator slot is left: with size 10, a length of 9 counts as full.
  return *length + 1 >= size;
}

}  // namespace

extern "C" {

KEL_API uint32_t Kel_Utils_CountSubstringsInString(const char* text, const char* needle, uint32_t* count) {
  if (text == nullptr || needle == nullptr || count == nullptr) return KEL_E_INVALID_ARG;
  *count = 0;
  // An empty needle would match everywhere and never advance.
  if (*needle == '\0') return KEL_OK;
  const char* cursor = text;
  while ((cursor = std::strstr(cursor, needle)) != nullptr) {
    ++*count;
    // The cursor moves one character past each match start, so overlapping matches all count: "aa"
    // occurs twice in "aaa".
    ++cursor;
  }
  return KEL_OK;
}

KEL_API uint32_t Kel_Utils_SetPathSeparator(char* text, uint32_t size) {
  if (text == nullptr || size == 0) return KEL_E_INVALID_ARG;
  const size_t length = strnlen(text, size);
  // Empty text, text with no terminator within size, and text already ending in '/' are left as
  // they are.
  if (length == 0 || length >= size || text[length - 1] == '/') return KEL_OK;
  // There must be room for the '/' and a new terminator. With size 5, "abc" becomes "abc/", but
  // "abcd" stays unchanged.
  if (length + 2 > size) return KEL_OK;
  text[length] = '/';
  text[length + 1] = '\0';
  return KEL_OK;
}

KEL_API uint32_t Kel_Utils_DataToStr(const uint8_t* bytes, int32_t length, char* text, uint32_t size) {
  if (text == nullptr || size == 0) return KEL_E_INVALID_ARG;
  // The whole buffer is zeroed so the text ends terminated however far the writes get. A null
  // bytes pointer leaves an empty string.
  std::memset(text, 0, size);
  if (bytes == nullptr) return KEL_OK;
  // The bracketed length is written even for a length below 1, which then ends the text. snprintf
  // returns the length it wanted, so written can go past size when the output is cut.
  uint64_t written = static_cast<uint64_t>(std::snprintf(text, size, "[%d]", length));
  if (length < 1) return KEL_OK;
  bool cut = written >= size;
  int32_t i = 0;
  // Each byte takes three characters: {0x0A, 0xFF} with length 2 gives "[2] 0A FF".
  for (; i < length && written < size; ++i) {
    written += static_cast<uint64_t>(std::snprintf(text + written, size - written, " %02X", bytes[i]));
  }
  if (i < length || written >= size) cut = true;
  // When the output is cut, the four characters before the terminator become " ...". Buffers under
  // 6 bytes are left without the marker.
  if (cut && size >= 6) std::memcpy(text + size - 5, " ...", 5);
  return KEL_OK;
}

KEL_API uint32_t Kel_Utils_DataToStr2(const Kel_Utils_DataRecord* record, char* text, uint32_t size) {
  // A null record renders the same as null bytes, giving an empty text.
  if (record == nullptr) return Kel_Utils_DataToStr(nullptr, 0, text, size);
  return Kel_Utils_DataToStr(record->Data, record->Length, text, size);
}

KEL_API uint32_t Kel_Utils_AddValueToStr(uint32_t clear, const char* name, Kel_Utils_RenderFn render,
                                         const void* argument, uint32_t parenthesise, char* text, uint32_t size,
                                         uint32_t* length) {
  if (name == nullptr || render == nullptr || argument == nullptr || text == nullptr || size == 0) {
    return KEL_E_INVALID_ARG;
  }
  uint32_t used = 0;
  if (clear) {
    std::memset(text, 0, size);
  } else {
    // Text with no terminator within size is cut at its last byte before anything is appended.
    used = static_cast<uint32_t>(strnlen(text, size));
    if (used >= size) text[size - 1] = '\0';
    used = static_cast<uint32_t>(strnlen(text, size));
  }
  auto finish = [&]() {
    if (length != nullptr) *length = used;
    return KEL_OK;
  };
  // With no room beyond the terminator, nothing is added and the current length is reported.
  if (used + 1 >= size) return finish();
  // The separator goes only between entries. "a=1" with name "b" and a renderer writing "2" gives
  // "a=1, b=2".
  if (used != 0 && append(text, size, &used, ", ")) return finish();
  if (append(text, size, &used, name) || append(text, size, &used, "=")) return finish();
  if (!parenthesise) {
    render(argument, text + used, size - used);
  } else {
    if (append(text, size, &used, "(")) return finish();
    // One byte is held back so the closing ')' still fits after whatever the renderer writes.
    render(argument, text + used, size - 1 - used);
  }
  // The renderer's result is not examined; whatever it wrote is kept, terminated within the buffer.
  text[size - 1] = '\0';
  used = static_cast<uint32_t>(strnlen(text, size));
  // The ')' is added only if it fits, so a cut value is left unclosed.
  if (parenthesise && used + 1 < size) append(text, size, &used, ")");
  return finish();
}

}  // extern "C"
