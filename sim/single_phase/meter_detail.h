// Helpers shared by the simulator's source files (not part of its interface).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kel::sim::single_phase::detail {

constexpr size_t kMinFrame = 7;     // address, command, CRC
constexpr size_t kMaxAnswer = 64;   // command echo and data of the longest answer, with room
constexpr size_t kMaxFrame = 128;   // longest frame the meter takes in

// Data bytes (after the command byte) a request of this command carries; -1 for a command the
// meter does not know.
int requestDataLength(uint8_t command);

}  // namespace kel::sim::single_phase::detail
