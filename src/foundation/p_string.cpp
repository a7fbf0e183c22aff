// Platform memory and text helpers: bounded copies that report truncation, number parsing, a
// case-insensitive comparison and the standard quicksort.
#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "kelmora/foundation.h"

extern "C" {

KEL_API uint32_t Kel_P_Memory_MemCpy(void* destination, uint32_t destinationSize, const void* source,
                                     uint32_t count) {
  // memmove allows the ranges to overlap.
  if (destination == nullptr || source == nullptr) return KEL_E_INVALID_ARG;
  // An oversize count writes nothing and returns KEL_E_TOO_BIG.
  if (count > destinationSize) return KEL_E_TOO_BIG;
  if (count > 0) std::memmove(destination, source, count);
  return KEL_OK;
}

KEL_API uint32_t Kel_P_String_strcpy_s(char* destination, uint32_t size, const char* text) {
  if (destination == nullptr || text == nullptr || size == 0) return KEL_E_INVALID_ARG;
  // strnlen stops at size, so text need not be terminated within the buffer's reach.
  const size_t length = strnlen(text, size);
  // The text fits only if its terminator fits too. With size 4, "abc" is copied whole, while
  // "abcd" becomes "abc" and the call returns KEL_E_NO_MEMORY.
  if (length < size) {
    std::memmove(destination, text, length + 1);
    return KEL_OK;
  }
  std::memmove(destination, text, size - 1);
  destination[size - 1] = '\0';
  return KEL_E_NO_MEMORY;
}

KEL_API uint32_t Kel_P_String_strcat_s(char* destination, uint32_t size, const char* text) {
  if (destination == nullptr || text == nullptr || size == 0) return KEL_E_INVALID_ARG;
  const size_t used = strnlen(destination, size);
  if (used == size) {
    // No terminator within the buffer: nothing can be appended; terminate what is there.
    destination[size - 1] = '\0';
    return KEL_E_NO_MEMORY;
  }
  // room leaves one byte for the terminator. With size 8 and used 5, room is 2: "xy" is appended
  // whole, while "xyz" appends "xy" and the call returns KEL_E_NO_MEMORY.
  const size_t room = size - 1 - used;
  const size_t length = strnlen(text, room + 1);
  if (length <= room) {
    std::memmove(destination + used, text, length);
    destination[used + length] = '\0';
    return KEL_OK;
  }
  std::memmove(destination + used, text, room);
  destination[size - 1] = '\0';
  return KEL_E_NO_MEMORY;
}

KEL_API uint32_t Kel_P_String_strncpy(char* destination, uint32_t size, const char* text, uint32_t length) {
  if (destination == nullptr || text == nullptr || length > size) return KEL_E_INVALID_ARG;
  // Stops at the end of text rather than reading past it; the rest of the length is zero-filled.
  const size_t available = strnlen(text, length);
  std::memmove(destination, text, available);
  if (available < length) std::memset(destination + available, 0, length - available);
  // A terminator is added only if there is a byte after length. With length equal to size, text at
  // least that long fills the buffer with no terminator.
  if (length < size) destination[length] = '\0';
  return KEL_OK;
}

KEL_API int32_t Kel_P_String_CharAToInt(const char* text) {
  if (text == nullptr) return 0;
  // Leading whitespace is skipped and parsing stops at the first non-digit, so "12ab" gives 12 and
  // text with no digits gives 0. Values outside int32_t are clamped to its limits.
  const long value = std::strtol(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

KEL_API double Kel_P_String_CharAToDouble(const char* text) {
  if (text == nullptr) return 0.0;
  return std::strtod(text, nullptr);
}

// Whole strings are compared, ignoring case, with no length bound. The result is reduced to -1, 0
// or 1, and a null on either side gives -1, even when both are null.
KEL_API int32_t Kel_P_String_strnicmp(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return -1;
  const int order = strcasecmp(a, b);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

KEL_API uint32_t Kel_P_QSort(void* base, uint32_t count, uint32_t size, int (*compare)(const void*, const void*)) {
  // An empty sort succeeds before the null checks, so a null base or comparator is accepted when
  // count or size is 0.
  if (count == 0 || size == 0) return KEL_OK;
  if (base == nullptr || compare == nullptr) return KEL_E_INVALID_ARG;
  std::qsort(base, count, size, compare);
  return KEL_OK;
}

}  // extern "C"
