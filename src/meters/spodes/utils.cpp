// SPODES utilities without traffic: recognition of the maker's meters, version and date texts.
#include <cstring>

#include "meters/spodes/internal.h"

extern "C" {

// Compares only the first three characters of LogicalDeviceName, so any name starting with "KEL"
// gives 1.
KEL_API uint32_t Kel_Spodes_Utils_IsMeterZephran(const Kel_Spodes_Client* ctx, uint32_t* result) {
  if (ctx == nullptr || result == nullptr) return KEL_E_INVALID_ARG;
  *result = std::strncmp(ctx->LogicalDeviceName, "KEL", 3) == 0 ? 1 : 0;
  return KEL_OK;
}

KEL_API uint32_t Kel_Spodes_Utils_IsLcdZephranSpecific(const Kel_Spodes_Client* ctx, uint8_t a, uint8_t b,
                                                       uint32_t* result) {
  if (ctx == nullptr || result == nullptr) return KEL_E_INVALID_ARG;
  uint32_t maker = 0;
  // The return value is ignored because ctx and &maker are both non-null here.
  Kel_Spodes_Utils_IsMeterZephran(ctx, &maker);
  *result = maker != 0 && !(a == 1 && b == 1) ? 1 : 0;
  return KEL_OK;
}

KEL_API uint32_t Kel_Spodes_Utils_ParseVersion(const char* text, uint8_t* major, uint8_t* minor, uint8_t* patch) {
  if (text == nullptr || major == nullptr || minor == nullptr || patch == nullptr) return KEL_E_INVALID_ARG;
  // Unparsed parts stay 0, so "1.2" gives 1, 2, 0 and text starting with a non-digit gives 0, 0,
  // 0.
  uint8_t* parts[3] = {major, minor, patch};
  for (uint8_t* p : parts) *p = 0;
  const char* c = text;
  for (int i = 0; i < 3; ++i) {
    if (*c < '0' || *c > '9') break;
    uint32_t value = 0;
    while (*c >= '0' && *c <= '9') {
      value = value * 10 + static_cast<uint32_t>(*c - '0');
      // The clamp keeps the accumulator from overflowing on long digit runs.
      if (value > 0xFFFFFF) value = 0xFFFFFF;
      ++c;
    }
    *parts[i] = static_cast<uint8_t>(value);
    if (*c != '.') break;
    ++c;
  }
  return KEL_OK;
}

KEL_API uint32_t Kel_Spodes_Utils_StringToDate(const char* text, uint32_t length, Kel_DateTime* dateTime) {
  if (text == nullptr || dateTime == nullptr) return KEL_E_INVALID_ARG;
  *dateTime = Kel_DateTime{};
  uint32_t groups[3] = {};
  uint32_t digits[3] = {};
  uint32_t count = 0;
  bool inGroup = false;
  for (uint32_t i = 0; i < length && text[i] != '\0'; ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      if (!inGroup) {
        if (count == 3) return KEL_E_NOT_READY;
        inGroup = true;
        ++count;
      }
      // A group of more than four digits rejects the whole text.
      if (++digits[count - 1] > 4) return KEL_E_NOT_READY;
      groups[count - 1] = groups[count - 1] * 10 + static_cast<uint32_t>(c - '0');
    } else if (c == ' ' || c == '-' || c == '.' || c == '/' || c == '\\') {
      inGroup = false;
    } else {
      return KEL_E_NOT_READY;
    }
  }
  if (count != 3) return KEL_E_NOT_READY;
  uint32_t year, month, day;
  // A short first group means day-month-year order, so "05.03.24" gives day 5, month 3 and year
  // 2024; "2024-03-05" is read as year-month-day.
  if (digits[0] < 4) {
    day = groups[0], month = groups[1], year = groups[2];
    if (digits[2] < 4) year += 2000;
  } else {
    year = groups[0], month = groups[1], day = groups[2];
  }
  if (month < 1 || month > 12 || day < 1 || day > 31) return KEL_E_NOT_READY;
  const uint32_t r = Kel_Utils_CreateDateTime(static_cast<uint16_t>(year), static_cast<uint8_t>(month),
                                              static_cast<uint8_t>(day), 0, 0, 0, 0, dateTime);
  // Every failure from CreateDateTime is reported as KEL_E_NOT_READY.
  return KEL_FAILED(r) ? KEL_E_NOT_READY : KEL_OK;
}

}  // extern "C"
