// Internal helpers of the shared value records: value-type labels (UTF-8) in the short and the long form,
// bounded text appending and the empty-date test.
#pragma once

#include <cstdint>

#include "kelmora/energy_values.h"

namespace kel::energy_shared {

constexpr uint32_t kShortLabelLast = KEL_VT_SHORT_LABEL_LAST;
constexpr uint32_t kLongLabelLast = KEL_VT_LONG_LABEL_LAST;

// The label of a value type, or nullptr when the type has none in that form. Static storage.
const char* shortLabel(uint32_t valueType);
const char* longLabel(uint32_t valueType);

// Copies text into out (size bytes, size > 0) after what is already there at *used, stopping before a
// UTF-8 character that would not fit whole; keeps out zero-terminated and advances *used.
void appendBounded(char* out, uint32_t size, uint32_t* used, const char* text);

// A null pointer or an all-zero record is the empty date (no date, an open range bound).
inline bool isEmptyDate(const Kel_DateTime* date) {
  return date == nullptr || (date->Seconds == 0 && date->Microseconds == 0);
}

}  // namespace kel::energy_shared
