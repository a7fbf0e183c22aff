// The three-phase family in the tool: its command table, how its client and meter object are made on
// the line and its session opened (with the failures a field engineer meets named), and the built-in
// simulated meter of --simulate.
#include <ctime>
#include <memory>

#include "byte_device.h"
#include "line.h"
#include "three_phase.h"
#include "three_phase/meter_sim.h"

namespace kel::tools::three_phase {

namespace {

// Session-open requests the library sends at one fixed access level before it gives up.
constexpr int kSessionTries = 3;

// The meter answered the last session open with a refusing status. A first session refused comes back
// as KEL_E_METER_REFUSED, the code of any refused request (the version read of the first session too),
// so the client's last status tells the two apart.
bool sessionRefused(const Meter& meter) {
  const Kel_Zephran3Phase_Client_Context* client = clientOf(meter);
  uint8_t status = KEL_ZEPHRAN3PHASE_NO_STATUS;
  uint8_t sessionOpenAnswered = 0;
  // A missing client, or a status read that fails, counts as not refused, so the caller keeps the
  // plain refused-request meaning of the code.
  if (client == nullptr || Kel_Zephran3Phase_Client_GetLastStatus(client, &status, &sessionOpenAnswered) != KEL_OK) {
    return false;
  }
  // All three must hold: the library marks the last answer as one to a session open, a status was
  // recorded, and the low four bits of that status are not all zero.
  return sessionOpenAnswered != 0 && status != KEL_ZEPHRAN3PHASE_NO_STATUS && (status & 0x0Fu) != 0;
}

// Turns a failed first connect into a message, a hint and a context, chosen by the kind of the
// code. Kinds not named here get the generic operationFailure text. The count of tries printed is
// kSessionTries, e.g. "no answer from <description> after 3 tries".
Failure sessionFailure(const Meter& meter, uint32_t code) {
  const Options& o = *meter.options;
  const std::string level = std::to_string(o.level);
  const std::string tries = std::to_string(kSessionTries);
  switch (KEL_KIND(code)) {
    case KEL_E_SILENCE:
    case KEL_E_NO_ANSWER:
    case KEL_E_LINK_FAILED:
      // Silence, no answer and a failed link all point at the address, speed, wiring or power, so
      // they share one message, and it quotes the configured --baud.
      return Failure::explained("no answer from " + meter.description + " after " + tries + " tries",
                                "check the meter address (--address), the line speed (--baud " + std::to_string(o.baud) +
                                    "), the wiring and the meter's power",
                                "opening the session", code);
    case KEL_E_NO_FRAME:
      // Bytes with no frame point at a framing or bus mismatch rather than silence, so the hint
      // names the configured address and asks about --baud and --parity.
      return Failure::explained("no valid answer from " + meter.description + " after " + tries + " tries",
                                "bytes arrived but no frame from meter " + std::to_string(o.address) +
                                    ": check --baud and --parity, and that no other device answers on the line",
                                "opening the session", code);
    case KEL_E_SESSION_REFUSED:
      // At level 2 the hint proposes level 1. At any other level it only asks the user to check
      // the level and the password.
      return Failure::explained(meter.description + " answers but does not open a session at access level " + level,
                                o.level == 2 ? "the meter may know only level 1: try --level 1 with its password"
                                             : "check the access level and the password",
                                "opening the session", code);
    default:
      return operationFailure(meter, "opening the session", code);
  }
}

// Builds the client and the meter object inside one shared State, sets the access level and
// connects. Any step that fails returns its Failure and skips the steps after it.
Failure open(Meter& meter, const std::string& password) {
  const Options& o = *meter.options;
  auto state = std::make_shared<State>();
  uint8_t bytes[KEL_ZEPHRAN3PHASE_PASSWORD_SIZE] = {};
  // Each password character becomes its digit value by subtracting '0'. Characters past the buffer
  // size are dropped and unused bytes stay zero, so a short password is padded with zeros.
  for (size_t i = 0; i < password.size() && i < sizeof bytes; ++i) bytes[i] = static_cast<uint8_t>(password[i] - '0');
  // An empty password passes length 0 and no buffer; any other password passes the whole
  // zero-padded buffer. The address is cut to its low byte, e.g. 300 becomes 44.
  uint32_t rc = Kel_Zephran3Phase_Client_CreateContext(
      &state->client, meter.line->channel(), o.address & 0xFFu, password.empty() ? 0 : sizeof bytes,
      password.empty() ? nullptr : bytes, o.writeTimeoutMs, o.interByteTimeoutMs, o.answerTimeoutMs, o.baud, o.parity,
      8, 1, 0);
  // The level is set only if the context was made. A failure of either call is reported under the
  // one heading below.
  if (!KEL_FAILED(rc)) rc = Kel_Zephran3Phase_Client_SetAccessLevel(&state->client, static_cast<uint8_t>(o.level));
  if (KEL_FAILED(rc)) return Failure::library("creating the meter client", rc);
  // The params are zero-initialized, so every field not set here keeps its zero default.
  Kel_MeterCreateParams params{};
  params.Client = &state->client;
  params.LockTimeout = kLineWaitMs;
  // meter.table is given as the place for the object's interface, and close later calls through
  // it.
  rc = Kel_Zephran3PhaseMeter_CreateContext(&state->meter, &params, &meter.table);
  if (KEL_FAILED(rc)) return Failure::library("creating the meter object", rc);
  // The client and meter object live inside the shared State, and meter.state keeps that State
  // alive, so the address stored in meter.client stays valid while the meter holds it. Both are
  // stored before the connect, so they are already in place when a failed connect is examined.
  meter.client = &state->client;
  meter.state = state;

  // The first connection: the session at the chosen level, the firmware version and the variant.
  rc = Kel_Zephran3Phase_Application_Connect(&state->client.Application, 0, 0);
  // A stop request during the connect is not taken as success: it also goes through
  // sessionFailure.
  if (KEL_FAILED(rc) || rc == KEL_STOP_REQUESTED) return sessionFailure(meter, rc);
  return Failure::none();
}

// Disposes the meter object only if open got far enough to fill the table, then clears the table,
// so a second close finds nothing to dispose.
void close(Meter& meter) {
  if (meter.table.DisposeContext != nullptr) meter.table.DisposeContext(meter.table.Meter);
  meter.table = Kel_MeterInterface{};
}

// The simulated meter keeps this computer's local time, like a meter set recently, and a history to
// read: two weeks of 30-minute load profile up to its clock and some events.
void setClockToNow(sim::three_phase::MeterState& state) {
  // If localtime_r fails, the clock keeps the values of the default state.
  time_t now = std::time(nullptr);
  struct tm fields {};
  if (localtime_r(&now, &fields) == nullptr) return;
  // tm_sec can reach 60 on a leap second, so it is held at 59.
  state.clock.second = static_cast<uint8_t>(fields.tm_sec > 59 ? 59 : fields.tm_sec);
  state.clock.minute = static_cast<uint8_t>(fields.tm_min);
  state.clock.hour = static_cast<uint8_t>(fields.tm_hour);
  state.clock.day = static_cast<uint8_t>(fields.tm_mday);
  // tm_mon counts from 0 and tm_year from 1900, e.g. tm_mon 0 and tm_year 100 give month 1 and
  // year 2000.
  state.clock.month = static_cast<uint8_t>(fields.tm_mon + 1);
  const int year = fields.tm_year + 1900;
  // The year is held within 2000 to 2099, e.g. 2150 becomes 2099.
  state.clock.year = static_cast<uint16_t>(year < 2000 ? 2000 : (year > 2099 ? 2099 : year));
}

// Decodes a seconds count into a clock. Fields other than the date and time are copied from like,
// and the milliseconds are dropped. When decoding fails it returns false and leaves out untouched.
bool clockAt(int64_t seconds, const sim::three_phase::MeterClock& like, sim::three_phase::MeterClock& out) {
  Kel_DateTime t{};
  t.Seconds = seconds;
  uint16_t year = 0, ms = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (KEL_FAILED(Kel_Utils_DecodeDateTime(&t, &year, &month, &day, &hour, &minute, &second, &ms))) return false;
  out = like;
  out.year = year;
  out.month = month;
  out.day = day;
  out.hour = hour;
  out.minute = minute;
  out.second = second;
  return true;
}

void fillHistory(sim::three_phase::MeterState& state) {
  constexpr int64_t kDays = 14;
  Kel_DateTime now{};
  // The seconds of the simulated clock are left out, so now falls on the start of its minute. If
  // the clock cannot be encoded, no history is written.
  if (KEL_FAILED(Kel_Utils_CreateDateTime(state.clock.year, state.clock.month, state.clock.day, state.clock.hour,
                                          state.clock.minute, 0, 0, &now))) {
    return;
  }
  // Records of every completed half hour of the last two weeks.
  const int64_t start = (now.Seconds - kDays * 86400) / 1800 * 1800;
  sim::three_phase::MeterClock from;
  // If the start cannot be decoded, the state gets no history at all.
  if (!clockAt(start, state.clock, from)) return;
  // Worked example: at 10:47 the start is 10:30 fourteen days earlier, so now minus start is
  // 1209600 + 1020 seconds, and dividing by 1800 gives 672 records.
  sim::three_phase::rebuildProfile(state, state.loadProfile, from, 30, static_cast<uint32_t>((now.Seconds - start) / 1800));
  // Power off and on (journal 1) and a journal-2 entry on some of those days.
  for (int64_t d = 1; d < kDays; d += 3) {
    sim::three_phase::MeterClock off, on;
    // Each pair falls d days after start plus (d % 12) hours and ten minutes, e.g. d = 13 gives 13
    // days plus 1 h 10 min. Power comes back 300 seconds later.
    const int64_t at = start + d * 86400 + 3600 * (d % 12) + 600;
    // A time that cannot be decoded ends the loop, and the entries already added stay.
    if (!clockAt(at, state.clock, off) || !clockAt(at + 300, state.clock, on)) return;
    // The journal-1 entry carries both the off time and the on time; the journal-2 entry carries
    // only the on time.
    sim::three_phase::addJournalEntry(state, 1, off, &on);
    sim::three_phase::addJournalEntry(state, 2, on, nullptr);
  }
}

// Builds a simulated meter from the default state, with its clock set to now and its history
// filled, and returns the password of the chosen level through defaultPassword.
std::unique_ptr<sim::ByteDevice> simulator(const Options& options, std::string& defaultPassword) {
  sim::three_phase::MeterState state = sim::three_phase::defaultState();
  setClockToNow(state);
  fillHistory(state);
  // The tool made this meter, so it knows the password of each access level.
  const uint8_t* digits = options.level == 1 ? state.passwordLevel1 : state.passwordLevel2;
  defaultPassword.clear();
  // Six stored digits become characters, each taken modulo 10 so it is always '0' to '9'. This is
  // the reverse of the digit conversion in open, so the returned password opens the simulated
  // meter.
  for (int i = 0; i < 6; ++i) defaultPassword += static_cast<char>('0' + digits[i] % 10);
  // The meter answers whatever address the command line names.
  state.address = static_cast<uint8_t>(options.address & 0xFFu);
  return std::make_unique<sim::three_phase::MeterSim>(state);
}

const char kTariffFileHelp[] =
    "One statement a line; '#' starts a comment; identifiers are 1 to 255:\n"
    "  season MM-DD WEEK              from this date on, week profile WEEK is used\n"
    "  week WEEK MO TU WE TH FR SA SU the day profile of each weekday\n"
    "  day DAY HH:MM TARIFF ...       switch points of a day profile (tariff 1 to 4, at most\n"
    "                                 16 a day); the day starts with its first switch point\n"
    "  special MM-DD DAY              this date uses day profile DAY\n"
    "At most 12 seasons, 12 weeks, 84 switch points and 30 special days. Every week a season\n"
    "names and every day a week or special day names must be defined. Example:\n"
    "  season 01-01 1\n"
    "  week 1 1 1 1 1 1 2 2\n"
    "  day 1 00:00 2 07:00 1 23:00 2\n"
    "  day 2 00:00 2\n"
    "  special 01-07 2\n";

// This string is built at run time by concatenation. kCommands, defined below in this file, takes
// c_str() of it and of kTariffDetails. Within one file, dynamic initialization follows the order
// of definition, so both strings must stay above kCommands to be built before it reads them.
const std::string kTariffWriteDetails =
    std::string(
        "Writes the tariff schedule described in FILE to the meter, then reads it back and shows it.\n"
        "The whole file is checked before anything is sent; a fault is reported as FILE:LINE: and\n"
        "exits with 2. Ctrl-C while the schedule is written waits until all of it is in the meter.\n") +
    kTariffFileHelp;

const std::string kTariffDetails =
    std::string(
        "Reads the meter's tariff schedule: the seasons (start date and week profile), the week\n"
        "profiles (the day profile of each weekday), the day profiles (from which time of day\n"
        "which tariff is in force) and the special days that use another day profile.\n"
        "  --export FILE   also write the schedule to FILE in the form tariff-write reads, so that it\n"
        "                  can be edited and written back\n");

// Each entry gives the command name, its usage line, a one-line summary, the detailed help, two
// flags, a preparing function (nullptr for some commands) and the function that runs the command.
const CommandSpec kCommands[] = {
    {"identity", "identity", "serial number, date of manufacture and firmware version",
     "Reads the meter's serial number and date of manufacture, the firmware version of its\n"
     "measuring part and the two variant option bytes of its identification block.\n",
     false, false, noArguments, identity},
    {"time", "time", "the meter's clock, its season and how far it is off",
     "Reads the meter's clock. The time is shown as the meter keeps it (its own local time);\n"
     "the season tells whether the meter keeps summer or winter time, and the difference says\n"
     "how far the meter is ahead of or behind this computer.\n",
     false, false, noArguments, readTime},
    {"set-time", "set-time [now | \"YYYY-MM-DD HH:MM:SS\"]", "sets the meter's clock",
     "Sets the meter's clock to this computer's local time (\"now\", the default) or to the\n"
     "given local time. The meter's clock is read first: a difference below 236 seconds is\n"
     "corrected with the meter's clock-correction request, a larger one sets the clock in full.\n"
     "A jump of more than a day is asked for first (or needs --yes).\n",
     false, true, prepareSetTime, setTime},
    {"energy", "energy [--tariff 0-4|all] [--array N] [--month 1-12] [--quadrants] [--csv]",
     "energy registers by tariff (A+, A-, R+, R-)",
     "Reads the energy registers, one group per tariff: active import and export, reactive\n"
     "import and export (or, with --quadrants, reactive energy of quadrants 1 to 4).\n"
     "  --tariff T   0 for the total over all tariffs, 1 to 4 for one tariff, all (default)\n"
     "               for the total and tariffs 1 to 4\n"
     "  --array N    energy array: 0 since reset (default), 1 current year, 2 previous year,\n"
     "               3 a month (with --month), 4 current day, 5 previous day, 6 and above as the\n"
     "               meter defines them\n"
     "  --month M    month 1 to 12 for array 3\n"
     "  --quadrants  reactive energy by quadrant\n",
     true, false, nullptr, energy},
    {"instant", "instant [--csv]", "instant values: powers, voltages, currents, cos phi, frequency",
     "Reads the meter's instant values: active, reactive and apparent powers (total and per\n"
     "phase), phase voltages, phase currents, power factors, frequency, angles between the\n"
     "phase voltages and, where the meter offers them, voltage distortion and temperature.\n",
     true, false, nullptr, instant},
    {"load", "load [on | off]", "load relay state, or switch the load on or off",
     "Without an argument, reads whether the load relay is on. With \"on\" or \"off\" it switches\n"
     "the load (after asking, or with --yes) and then reads the state back. Switching needs\n"
     "access level 2.\n",
     false, true, prepareLoad, load},
    {"profile", "profile [--additional] --from \"YYYY-MM-DD HH:MM\" --to \"YYYY-MM-DD HH:MM\" [--csv]",
     "load profile (or additional profile) records over a period",
     "Reads the records of the load profile whose periods start within the given times (both\n"
     "included), oldest first, with the energy the meter counted in each period. Rows are printed\n"
     "as they arrive; progress shows on a terminal; after a failure or Ctrl-C the rows read stay\n"
     "and the tool says after how many records it stopped.\n"
     "  --from TIME     first period start, \"YYYY-MM-DD HH:MM\" (seconds may follow)\n"
     "  --to TIME       last period start\n"
     "  --additional    the additional profile instead of the load profile\n",
     true, false, prepareProfile, profile},
    {"events", "events [--from TIME] [--to TIME] [--journal-type N] [--last N] [--csv]",
     "event journal entries, oldest first",
     "Reads the entries of the meter's event journals in time order. Tables name the journal and\n"
     "the event where the tool knows the name; CSV and JSON give their numbers.\n"
     "  --from TIME        only events at or after \"YYYY-MM-DD HH:MM\" (default: the oldest)\n"
     "  --to TIME          only events at or before this time (default: the newest)\n"
     "  --journal-type N   only journal type N: 1 to 9, 11 and 12 the standard event\n"
     "                     journals, 10 the maker's own events; 0, the default, every journal\n"
     "  --last N           show only the newest N events\n",
     true, false, prepareEvents, runEvents},
    {"tariff", "tariff [--export FILE]", "tariff schedule: seasons, weeks, day switch points, special days",
     kTariffDetails.c_str(), false, false, prepareTariff, runTariff},
    {"tariff-write", "tariff-write FILE", "writes a tariff schedule from a text file", kTariffWriteDetails.c_str(),
     false, true, prepareTariffWrite, runTariffWrite},
    {"display", "display", "display lists and display periods",
     "Reads what the meter's display shows: main list A, main list B and the auxiliary list\n"
     "(meter item numbers with the value each shows) and the display periods.\n",
     false, false, noArguments, display},
    {"firmware-update", "firmware-update FILE", "loads a TI-TXT firmware image into the meter",
     "Loads the firmware image in FILE (TI-TXT text: \"@address\" lines, lines of hexadecimal\n"
     "bytes, \"q\" at the end) into the meter, after asking (or with --yes). The image is checked\n"
     "first; a malformed line is reported as FILE:LINE: before anything is sent. Progress goes to\n"
     "standard error: a bar on a terminal, else a line per percent. The update can take many\n"
     "minutes on a 9600-baud line; Ctrl-C stops it after the block on the line, and running the\n"
     "command again loads the whole image from the start.\n",
     false, true, prepareFirmware, firmware},
};

}  // namespace

}  // namespace kel::tools::three_phase

namespace kel::tools {

// A function-local static: it is built once, on the first call, and the same object is returned by
// reference on every call. The command count comes from sizeof, so entries can be added to
// kCommands without changing it.
const Family& threePhaseFamily() {
  static const Family family{"three-phase",
                             "the maker's three-phase meters (binary protocol)",
                             three_phase::kCommands,
                             sizeof three_phase::kCommands / sizeof three_phase::kCommands[0],
                             255,
                             true,
                             three_phase::open,
                             three_phase::close,
                             three_phase::simulator,
                             three_phase::sessionRefused};
  return family;
}

}  // namespace kel::tools
