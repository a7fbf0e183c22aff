// The sub-commands: each runs one reading (or setting) on the three-phase client of a context slot
// through the flat functions and fills a Report. A failure returns its result code and names the step.
#pragma once

#include <cstdint>
#include <string>

#include <kelmora/energy_schedule.h>

#include "options.h"
#include "report.h"

struct Kel_Zephran3Phase_Client_Context;

namespace kel::tools {

// What a command needs besides its options, prepared (and checked) before any line is opened.
struct CommandInput {
  int64_t fromSeconds = 0;  // profile, events: 0 = open bound
  int64_t toSeconds = 0;
  std::string fileText;                         // tariff-write, firmware-update: the file's contents
  Kel_EnergyShared_ScheduleParams schedule{};   // tariff-write: the parsed schedule
  uint32_t imageLines = 0;                      // firmware-update: data lines of the image
  uint16_t verificationBlock = 0;
};

// Checks and loads what options.command needs. A usage problem (a bad time, an unreadable file)
// returns Usage with a message; a file whose contents are not acceptable returns Refused with the
// code KEL_E_INVALID_ARG and the step naming the fault; nothing has been sent in either case.
enum class PrepareStatus { Ready, Usage, Refused };
PrepareStatus prepareCommand(const Options& options, CommandInput& input, std::string& message);

struct CommandOutcome {
  uint32_t code = 0;  // KEL_OK or the failing call's result code
  std::string step;   // what failed, for the error message
};

// Runs options.command on the client in slot (or, for the commands that need it, on the tool's own
// client). The channel and client must exist already.
CommandOutcome runCommand(int32_t slot, Kel_Zephran3Phase_Client_Context* client, const Options& options,
                          const CommandInput& input, Report& report);

// The commands of records.cpp (profile, events, tariff schedule) and device.cpp (display, firmware).
CommandOutcome profileCommand(int32_t slot, const Options& options, const CommandInput& input, Report& report);
CommandOutcome eventsCommand(int32_t slot, const Options& options, const CommandInput& input, Report& report);
CommandOutcome tariffCommand(int32_t slot, Report& report);
CommandOutcome tariffWriteCommand(int32_t slot, const CommandInput& input, Report& report);
CommandOutcome displayCommand(Kel_Zephran3Phase_Client_Context* client, Report& report);
CommandOutcome firmwareCommand(Kel_Zephran3Phase_Client_Context* client, const CommandInput& input, Report& report);

// Adds the schedule's seasons, weeks, day switch points and special days to the report as tables.
void addScheduleTables(const Kel_EnergyShared_ScheduleParams& schedule, Report& report);

// Formats the seconds of a date-time record as "YYYY-MM-DD HH:MM:SS" (wall-clock fields).
std::string formatMeterTime(int64_t seconds);
// Parses "YYYY-MM-DD HH:MM:SS" (or with a 'T') into date-time seconds; false when not a valid time.
bool parseMeterTime(const std::string& text, int64_t& seconds);
// The same, also accepting "YYYY-MM-DD HH:MM" (seconds 0).
bool parsePeriodTime(const std::string& text, int64_t& seconds);

}  // namespace kel::tools
