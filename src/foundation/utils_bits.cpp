// Byte-level utilities: emptiness, single bits of a 64-bit word and of a byte mask, sorting, rounding
// and the small arithmetic helpers.
#include <cmath>
#include <cstring>

#include "kelmora/foundation.h"

extern "C" {

KEL_API uint32_t Kel_Utils_IsEmpty(const void* bytes, int32_t length) {
  if (bytes == nullptr || length < 1) return 1;
  const auto* p = static_cast<const uint8_t*>(bytes);
  for (int32_t i = 0; i < length; ++i) {
    if (p[i] != 0) return 0;
  }
  return 1;
}

KEL_API uint32_t Kel_Utils_IsSetBit64(uint64_t value, uint8_t bit) {
  return (bit < 64 && ((value >> bit) & 1u) != 0) ? 1u : 0u;
}

KEL_API uint32_t Kel_Utils_SetBit64(uint64_t* value, uint8_t bit) {
  if (value == nullptr || bit > 63) return KEL_E_INVALID_ARG;
  *value |= (uint64_t{1} << bit);
  return KEL_OK;
}

KEL_API uint32_t Kel_Utils_ClearBit64(uint64_t* value, uint8_t bit) {
  if (value == nullptr || bit > 63) return KEL_E_INVALID_ARG;
  *value &= ~(uint64_t{1} << bit);
  return KEL_OK;
}

// Mask bits are numbered from the least significant bit of the first byte.
KEL_API uint32_t Kel_Utils_IsSetMask(uint16_t index, const uint8_t* mask, uint32_t maskLength) {
  if (mask == nullptr || maskLength == 0 || index >= static_cast<uint64_t>(maskLength) * 8u) return 0;
  return ((mask[index >> 3] >> (index & 7)) & 1u) != 0 ? 1u : 0u;
}

KEL_API uint32_t Kel_Utils_SetMask(uint16_t index, uint8_t* mask, uint32_t maskLength) {
  if (mask == nullptr) return KEL_E_INVALID_ARG;
  if (index >= static_cast<uint64_t>(maskLength) * 8u) return KEL_E_TOO_BIG;
  mask[index >> 3] = static_cast<uint8_t>(mask[index >> 3] | (1u << (index & 7)));
  return KEL_OK;
}

KEL_API uint32_t Kel_Utils_ClearMask(uint16_t index, uint8_t* mask, uint32_t maskLength) {
  if (mask == nullptr) return KEL_E_INVALID_ARG;
  if (index >= static_cast<uint64_t>(maskLength) * 8u) return KEL_E_TOO_BIG;
  mask[index >> 3] = static_cast<uint8_t>(mask[index >> 3] & ~(1u << (index & 7)));
  return KEL_OK;
}

KEL_API uint32_t Kel_Utils_QSort(void* base, uint32_t count, uint32_t size, int (*compare)(const void*, const void*)) {
  if (base == nullptr || compare == nullptr || count == 0 || size == 0) return KEL_E_INVALID_ARG;
  return Kel_P_QSort(base, count, size, compare);
}

// Half away from zero on the magnitude. The scaled magnitude is truncated in 64 bits; from 2^63 on
// a double has no fractional part left, so it is kept as it is.
KEL_API double Kel_Utils_RoundValue(uint8_t decimals, double value) {
  if (std::isnan(value) || std::isinf(value)) return value;
  double magnitude = std::fabs(value);
  for (uint8_t i = 0; i < decimals; ++i) magnitude *= 10.0;
  magnitude += 0.5;
  double rounded = magnitude < 9223372036854775808.0 ? static_cast<double>(static_cast<uint64_t>(magnitude))
                                                     : std::trunc(magnitude);
  for (uint8_t i = 0; i < decimals; ++i) rounded /= 10.0;
  return value < 0 ? -rounded : rounded;
}

// An integer power: the count of factors is the exponent rounded up.
KEL_API double Kel_Utils_MathPow(double base, double exponent) {
  double result = 1.0;
  if (!(exponent > 0)) return result;
  double done = 0;
  do {
    result *= base;
    done += 1;
  } while (exponent > done);
  return result;
}

KEL_API double Kel_Utils_MathAbs(double value) { return std::fabs(value); }

}  // extern "C"
