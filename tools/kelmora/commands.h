// The sub-commands: each runs one reading (or setting) on the three-phase client of a context slot
// through the flat functions and fills a Report. A failure returns its result code and names the step.
#pragma once

#include <cstdint>
#include <string>

#include "options.h"
#include "report.h"

namespace kel::tools {

struct CommandOutcome {
  uint32_t code = 0;  // KEL_OK or the failing call's result code
  std::string step;   // what failed, for the error message
};

// Runs options.command on the client in slot. The channel and client must exist already.
CommandOutcome runCommand(int32_t slot, const Options& options, Report& report);

// Formats the seconds of a date-time record as "YYYY-MM-DD HH:MM:SS" (wall-clock fields).
std::string formatMeterTime(int64_t seconds);
// Parses "YYYY-MM-DD HH:MM:SS" (or with a 'T') into date-time seconds; false when not a valid time.
bool parseMeterTime(const std::string& text, int64_t& seconds);

}  // namespace kel::tools
