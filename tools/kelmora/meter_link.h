// Opens the line to the meter in a context slot and creates the three-phase client on it: a serial
// port (through the library's serial channel), a TCP connection or the built-in simulator (both
// through host callbacks), and closes it again when the tool ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "options.h"

namespace kel::tools {

class MeterLink {
 public:
  MeterLink();
  ~MeterLink();
  MeterLink(const MeterLink&) = delete;
  MeterLink& operator=(const MeterLink&) = delete;

  // Opens the channel in the slot and creates the client. Returns KEL_OK or the failing call's
  // code with step naming what failed. The password is passed in as six digit characters, or empty
  // for the library's default (the simulator's own password with --simulate).
  uint32_t open(const Options& options, const std::string& password, std::string& step);

  int32_t slot() const { return kSlot; }

 private:
  static constexpr int32_t kSlot = 0;
  struct Resources;  // simulator and TCP socket, when used
  std::unique_ptr<Resources> resources_;
  bool serialOpen_ = false;
  bool tcpOpen_ = false;
};

// Loads the meter password: the first line of options.passwordFile, else KELMORA_PASSWORD, else
// empty. Returns false with a message when the file cannot be read or the text is not six digits.
bool loadPassword(const Options& options, std::string& password, std::string& message);

}  // namespace kel::tools
