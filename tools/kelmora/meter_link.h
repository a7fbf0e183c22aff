// Opens the line to the meter in a context slot and creates the three-phase client on it: a serial
// port (through the library's serial channel), a TCP connection or the built-in simulator (both
// through host callbacks), and closes it again when the tool ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "options.h"

struct Kel_Zephran3Phase_Client_Context;

namespace kel::tools {

// True for the commands that need the three-phase client itself (display lists, firmware update):
// the flat interface offers no slot function for them, so the link builds its own channel and
// client on the same line instead of the slot.
bool needsOwnClient(const std::string& command);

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
  // The tool's own client (for needsOwnClient commands), null otherwise.
  Kel_Zephran3Phase_Client_Context* client();

 private:
  static constexpr int32_t kSlot = 0;
  struct Resources;  // simulator and TCP socket, when used
  std::unique_ptr<Resources> resources_;
  bool serialOpen_ = false;
  bool tcpOpen_ = false;
  bool ownChannel_ = false;
  bool ownSerialOpen_ = false;
  uint32_t openOwnChannel(const Options& options, std::string& step);
};

// Loads the meter password: the first line of options.passwordFile, else KELMORA_PASSWORD, else
// empty. Returns false with a message when the file cannot be read or the text is not six digits.
bool loadPassword(const Options& options, std::string& password, std::string& message);

}  // namespace kel::tools
