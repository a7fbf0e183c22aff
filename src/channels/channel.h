// Internal helpers shared by the channel transports.
#pragma once

#include <cstdint>

#include "kelmora/result.h"

namespace kel::channels {

// What an operation hands upward: failures whole (detail bits included), successes with the low 16
// bits cleared.
constexpr uint32_t passUp(uint32_t code) { return KEL_FAILED(code) ? code : KEL_KIND(code); }

}  // namespace kel::channels
