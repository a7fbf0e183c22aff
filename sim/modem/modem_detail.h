// Pieces shared by the modem simulator's source files (not part of its interface).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "modem/modem_sim.h"

namespace kel::sim::modem {

// One answer being composed: information lines, the final result, its delay, and the start-up text
// of a reboot that follows later.
struct ModemSim::Answer {
  static constexpr size_t kCapacity = 4096;
  char info[kCapacity] = {};
  size_t infoLength = 0;
  char final[64] = {};
  size_t finalLength = 0;
  uint32_t delayMs = 0;
  bool startup = false;

  // Appends "\r\n" text "\r\n" (printf-style). Text past the capacity is cut.
  void line(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Appends raw bytes to the information part.
  void raw(const char* text, size_t length);
  void setFinal(const char* text);
};

namespace detail {

// Comma-separated arguments of a set command; quoted arguments lose their quotes.
struct Args {
  static constexpr size_t kMax = 8;
  const char* text[kMax] = {};
  size_t length[kMax] = {};
  bool quoted[kMax] = {};
  size_t count = 0;
};
// False when there are more than Args::kMax arguments or a quote is not closed right before a
// comma or the end.
bool splitArgs(const char* text, size_t length, Args& args);
// Decimal digits only (no sign, no spaces), value <= max.
bool parseUnsigned(const char* text, size_t length, uint32_t max, uint32_t& value);
bool equalsNoCase(const char* text, size_t length, const char* word);
bool startsWithNoCase(const char* text, size_t length, const char* prefix);
int hexValue(char c);

}  // namespace detail
}  // namespace kel::sim::modem
