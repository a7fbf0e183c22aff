// A meter family plugs into the tool with one Family record: its name for --protocol, its command
// table, how it creates its protocol client and meter object on the open line and opens the session,
// and a simulated meter for --simulate. Everything else (command line, the line itself, output
// formats, progress, errors, interrupts, streaming of rows) is shared; see tools/kelmora/README.md.
#pragma once

#include <kelmora/kelmora.h>

#include <memory>
#include <string>
#include <vector>

#include "failure.h"
#include "interrupt.h"
#include "options.h"
#include "output.h"

namespace kel::sim {
class ByteDevice;
}

namespace kel::tools {

class Line;
struct Family;

// What a command needs besides its options, checked and loaded before any line is opened.
struct CommandInput {
  int64_t fromSeconds = 0;  // --from, --to as date-time seconds; 0 = open bound
  int64_t toSeconds = 0;
  std::string filePath;     // the command's file argument
  std::string fileText;     // and its contents
  std::shared_ptr<void> prepared;  // whatever the command's prepare step built from them
};

// The open meter, shared by the commands of one run.
struct Meter {
  Line* line = nullptr;
  const Options* options = nullptr;
  const Family* family = nullptr;
  std::string description;         // "meter 5 on /dev/ttyUSB0", for messages
  void* client = nullptr;          // the family's protocol client context
  Kel_MeterInterface table{};      // the family's meter object behind the uniform interface
  std::shared_ptr<void> state;     // whatever the family keeps alive for client and meter object
};

// Everything a running command can reach.
struct CommandRun {
  const Options& options;
  const CommandInput& input;
  Meter& meter;
  Output& output;
};

struct CommandSpec {
  const char* name;
  const char* synopsis;  // after "kelmora [OPTIONS] "
  const char* summary;   // one line for the command list
  const char* details;   // the command's own help text
  bool rows;             // prints rows: table, --csv, JSON lines
  bool writes;           // changes the meter (ends with a read-back or a confirmation)
  // Checks arguments and files and asks for confirmation where needed, before any line is opened.
  // Returns a failure (exit 2: nothing was sent) to stop. May be null.
  Failure (*prepare)(const Options& options, CommandInput& input);
  // Runs on the open meter. The command sets the interrupt rule for its writes itself; reads run
  // under interrupt::Rule::Stop. Returns Failure::none() or what went wrong.
  Failure (*run)(CommandRun& run);
};

struct Family {
  const char* name;         // the --protocol value: "three-phase"
  const char* description;  // one line for --help
  const CommandSpec* commands;
  size_t commandCount;
  uint32_t maxAddress;      // the largest --address the family's meters take
  bool passwords;           // the meters take a password and an access level (--level, --password-file)
  // Creates the protocol client and the meter object on meter.line's channel from the options
  // (address, password, access level, time-outs, line parameters), then opens the session. A failure
  // explains itself (wrong password, no answer, ...).
  Failure (*open)(Meter& meter, const std::string& password);
  // Disposes the meter object and the client (the line is closed by its owner). May be null.
  void (*close)(Meter& meter);
  // A simulated meter of the family for --simulate, and the password it takes at the options' access
  // level (used when the user gives none).
  std::unique_ptr<kel::sim::ByteDevice> (*simulator)(const Options& options, std::string& defaultPassword);
  // True when the meter answered the last session open and refused it, which tells a wrong password or
  // access level from a request the meter refused (both may come back with the same result code).
  // May be null (a family without passwords).
  bool (*sessionRefused)(const Meter& meter);
};

// The families the tool knows, the first one the default of --protocol.
const std::vector<const Family*>& families();
const Family* findFamily(const std::string& name);
const CommandSpec* findCommand(const Family& family, const std::string& name);

// The families (three_phase_family.cpp, single_phase_family.cpp, spodes_family.cpp).
const Family& threePhaseFamily();
const Family& singlePhaseFamily();
const Family& spodesFamily();

// Commands over the uniform meter interface that any family may put in its table
// (meter_commands.cpp): the family's profile columns are the value types it passes.
Failure runProfile(CommandRun& run, const std::vector<uint32_t>& columnTypes);
Failure runEvents(CommandRun& run);
Failure runTariff(CommandRun& run);
Failure runTariffWrite(CommandRun& run);
Failure prepareProfile(const Options& options, CommandInput& input);
Failure prepareEvents(const Options& options, CommandInput& input);
Failure prepareTariff(const Options& options, CommandInput& input);
Failure prepareTariffWrite(const Options& options, CommandInput& input);
// set-time's argument: "now" or none (the computer's time), or one time (input.prepared set, the time in
// input.fromSeconds).
Failure prepareSetTime(const Options& options, CommandInput& input);
// load's argument: none (read the state), on or off (asks first, see confirm()).
Failure prepareLoad(const Options& options, CommandInput& input);
// Reports the meter's clock: its time, the season when the family knows it (empty: not shown) and how far
// it is from this computer's.
Failure reportClock(CommandRun& run, int64_t meterSeconds, const std::string& season = "");

// Asks before a write that changes how the meter behaves: true with --yes; on a terminal the question
// is asked on standard error and answered on standard input; elsewhere the answer is no and the
// failure says to add --yes.
bool confirm(const Options& options, const std::string& question, Failure& refused);

// What a failed operation on an open meter means, in words: the host's stop (Ctrl-C), a line that
// failed (with the system's reason), a meter that stopped answering, a device lock held by another
// program, a refused session (the family's sessionRefused) or another access refusal; otherwise the
// step and the code.
Failure operationFailure(const Meter& meter, const std::string& step, uint32_t code);

// The meter refused the session: "access denied: wrong password for access level N", with the
// password of that level (or level 1) as the next step.
Failure wrongPassword(const Meter& meter, const std::string& step, uint32_t code);

// The tool's exit status for a failure: 128 + the signal that interrupted it (SIGINT, SIGTERM), else
// its exit code.
int exitStatusOf(const Failure& failure);

// A command without arguments refuses any.
Failure noArguments(const Options& options, CommandInput& input);

// Parses "YYYY-MM-DD HH:MM[:SS]" (or with a 'T') into date-time seconds; false when not a valid time
// from 2000 to 2099.
bool parseTime(const std::string& text, int64_t& seconds);

}  // namespace kel::tools
