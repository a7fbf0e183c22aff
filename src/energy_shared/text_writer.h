// Bounded text appender used by the record renderers: appends formatted pieces to a caller's buffer and
// cuts quietly at its end, so a long list renders as the prefix of its full text that fits.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "kelmora/foundation.h"

namespace kel::energy_shared {

class TextWriter {
 public:
  // text must be zero-filled (or hold a terminated prefix) and size must be at least 1.
  TextWriter(char* text, uint32_t size) : text_(text), size_(size) {}

  bool full() const { return length_ + 1 >= size_; }

  void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (full()) return;
    const uint32_t room = size_ - length_;
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(text_ + length_, room, format, args);
    va_end(args);
    if (written <= 0) return;
    length_ += static_cast<uint32_t>(written) < room ? static_cast<uint32_t>(written) : room - 1;
  }

  // Appends a time as "YYYY.MM.DD hh:mm:ss.mmm", nothing for an empty or undecodable time.
  void addTime(const Kel_DateTime* time) {
    char buffer[48] = {};
    Kel_Utils_DateTimeToStr(time, buffer, sizeof buffer);
    add("%s", buffer);
  }

  // Appends the hex dump "[n] 01 02 ..." of length bytes.
  void addHex(const uint8_t* bytes, int32_t length) {
    char buffer[8 + 3 * 256] = {};
    Kel_Utils_DataToStr(bytes, length, buffer, sizeof buffer);
    add("%s", buffer);
  }

 private:
  char* text_;
  uint32_t size_;
  uint32_t length_ = 0;
};

}  // namespace kel::energy_shared
