// kelmora-sim: serves a simulated meter or modem on a pseudo-terminal, a TCP port or a UDP port until
// it is killed (SIGTERM/SIGINT) or, with --until-stdin-closes, until standard input reaches end of
// file. The first standard-output line is the pseudo-terminal's path (--pty, the default) or the port.
//
//   kelmora-sim three-phase [OPTIONS]    the maker's three-phase meter (this file)
//   kelmora-sim single-phase [OPTIONS]   single-phase meters, several on one line (single_phase_main.cpp)
//   kelmora-sim dlms [OPTIONS]           a DLMS/COSEM server (dlms_command.cpp)
//   kelmora-sim modem [OPTIONS]          an AT-command modem with NB-IoT sockets (modem_main.cpp)
//
// "kelmora-sim --help" prints every sub-command's options with their meaning.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "dlms_command.h"
#include "line_server.h"
#include "sim_options.h"
#include "single_phase_main.h"
#include "three_phase/meter_sim.h"

// Receives main's whole argv, as does threePhaseMain, unlike the dlms sub-command.
int modemMain(int argc, char** argv);
void modemHelp(std::FILE* out);

namespace {

using kel::tools::sim_options::LineChoice;
using kel::tools::sim_options::LineKind;

// Printed to standard output for --help and to standard error when the sub-command is missing or
// unknown.
const char kOverview[] =
    "usage: kelmora-sim SUBCOMMAND [OPTIONS]\n"
    "Serves a simulated device on a pseudo-terminal (default), a TCP port or a UDP port on 127.0.0.1,\n"
    "until it is killed or, with --until-stdin-closes, until standard input ends. The first line on\n"
    "standard output is the pseudo-terminal's path or the port (port 0 picks a free one). Times take\n"
    "the form \"YYYY-MM-DD HH:MM[:SS]\" (a 'T' may stand between date and time), as in kelmora.\n"
    "\n"
    "Sub-commands:\n"
    "  three-phase     the maker's three-phase meter\n"
    "  single-phase    the maker's single-phase meters, one or several on one line\n"
    "  dlms            a DLMS/COSEM server (HDLC or wrapper)\n"
    "  modem           an AT-command modem with NB-IoT UDP sockets\n"
    "\"kelmora-sim SUBCOMMAND --help\" shows one sub-command's options.\n";

void threePhaseHelp(std::FILE* out) {
  std::fputs(
      "usage: kelmora-sim three-phase [OPTIONS]\n"
      "line (one of --pty, --tcp, --udp):\n"
      "  --pty                  serve a pseudo-terminal (default); its path is the first output line\n"
      "  --tcp PORT             serve TCP connections on 127.0.0.1:PORT, one after another\n"
      "  --udp PORT             answer datagrams on 127.0.0.1:PORT\n"
      "  --baud N               pace the answers at N baud, as a real line would (default: no pacing)\n"
      "  --until-stdin-closes   also stop when standard input reaches end of file\n"
      "meter:\n"
      "  --address N            network address, 0 to 255 (default 5; requests to 0 are answered too)\n"
      "  --password1 DIGITS     six-digit password of access level 1 (default 111111)\n"
      "  --password2 DIGITS     six-digit password of access level 2 (default 222222)\n"
      "  --firmware A.B.C       firmware version of the measuring part (default 9.2.3)\n"
      "  --serial DDDDDDDD      eight-digit serial number (default 12345678)\n"
      "  --clock TIME           the meter's clock at start (default 2026-01-15 10:30:00); the load\n"
      "                         and additional profiles hold the 45 days before it\n"
      "  --frozen-clock         the clock does not run\n"
      "  --summer-time          the meter keeps summer time\n"
      "faults:\n"
      "  --level2-silent        no answer at all to a session request at access level 2\n"
      "  --session-refused      the test request is answered, session requests never\n"
      "  --answer-delay MS      time from the end of a request to the answer (default 5)\n"
      "  --max-read BYTES       largest memory read served, 1 to 255 (default 255)\n"
      "  --max-block BYTES      largest journal block served, 1 to 240 (default 240)\n"
      "  --long-reads HOW       what meets a longer read: refuse, shorten or ignore (default refuse)\n"
      "  -h, --help             this help\n",
      out);
}

// Every sub-command's help in turn after the overview, each separated by a blank line.
void fullHelp(std::FILE* out) {
  std::fputs(kOverview, out);
  std::fputs("\n", out);
  threePhaseHelp(out);
  std::fputs("\n", out);
  singlePhaseHelp(out);
  std::fputs("\n", out);
  kel::tools::dlmsHelp(out);
  std::fputs("\n", out);
  modemHelp(out);
}

// Always exit status 2, with a hint to the sub-command's help.
int refuse(const std::string& message) {
  std::fprintf(stderr, "kelmora-sim three-phase: %s\nTry \"kelmora-sim three-phase --help\".\n", message.c_str());
  return 2;
}

// Lays the profiles out again so that they end at the meter's clock: 45 days of records before it.
void profilesUpToClock(kel::sim::three_phase::MeterState& state) {
  using kel::sim::three_phase::MeterClock;
  // The clock fields go into a tm read as UTC by timegm, so no local zone or summer time shifts
  // the result; the seconds are left at zero.
  tm fields{};
  fields.tm_year = state.clock.year - 1900;
  fields.tm_mon = state.clock.month - 1;
  fields.tm_mday = state.clock.day;
  fields.tm_hour = state.clock.hour;
  fields.tm_min = state.clock.minute;
  const time_t now = timegm(&fields);
  // Forty-five days before the clock, rounded down to midnight: a clock of 2026-01-15 10:30 gives
  // 2025-12-01 00:00.
  const time_t start = (now - 45 * 86400) / 86400 * 86400;
  tm first{};
  gmtime_r(&start, &first);
  // Starting from a copy of the clock keeps its other fields, such as winterTime, in the profiles'
  // first time.
  MeterClock from = state.clock;
  from.year = static_cast<uint16_t>(first.tm_year + 1900);
  from.month = static_cast<uint8_t>(first.tm_mon + 1);
  from.day = static_cast<uint8_t>(first.tm_mday);
  from.hour = 0;
  from.minute = 0;
  from.second = 0;
  // In the example above, 45 days and 10.5 hours give 65430 minutes: 2181 half-hour load records
  // and 1090 hourly additional records, the last partial hour dropped.
  const int64_t minutes = (static_cast<int64_t>(now) - static_cast<int64_t>(start)) / 60;
  kel::sim::three_phase::rebuildProfile(state, state.loadProfile, from, 30, static_cast<uint32_t>(minutes / 30));
  kel::sim::three_phase::rebuildProfile(state, state.additionalProfile, from, 60, static_cast<uint32_t>(minutes / 60));
}

// A leading '-' is refused because strtoul would accept it and wrap the value; only decimal is
// read, unlike the base-0 parser of the dlms command.
bool parseNumber(const char* text, unsigned long max, unsigned long& out) {
  if (text == nullptr || *text == '\0' || *text == '-') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (errno != 0 || *end != '\0' || value > max) return false;
  out = value;
  return true;
}

// Six password digits, each sent as its binary value (as the flat interface converts them).
bool parsePassword(const char* text, uint8_t* out) {
  // Exactly six decimal digits, each stored as its value 0 to 9 rather than its character:
  // "123456" gives bytes 1, 2, 3, 4, 5, 6.
  if (text == nullptr || std::strlen(text) != 6) return false;
  for (int i = 0; i < 6; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out[i] = static_cast<uint8_t>(text[i] - '0');
  }
  return true;
}

// Starts from the default meter state, applies the options in order (a repeated option overrides
// the earlier one), then serves on the chosen line until the server returns.
int threePhaseMain(int argc, char** argv) {
  using namespace kel::sim;
  auto state = std::make_unique<three_phase::MeterState>(three_phase::defaultState());
  LineServerOptions options;
  LineChoice line;
  // Index 0 is the program and 1 the sub-command, so options start at 2.
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    unsigned long number = 0;
    // Options without a value first; every other option takes the next argument.
    if (arg == "--help" || arg == "-h") {
      threePhaseHelp(stdout);
      return 0;
    }
    if (arg == "--pty") {
      // A choice that conflicts with an earlier line option is refused, with its reason left in
      // line.conflict.
      if (!line.choose(LineKind::Pty, 0, "--pty")) return refuse(line.conflict);
      continue;
    }
    if (arg == "--frozen-clock" || arg == "--summer-time" || arg == "--level2-silent" || arg == "--session-refused" ||
        arg == "--until-stdin-closes") {
      if (arg == "--frozen-clock") state->clockRunning = false;
      if (arg == "--summer-time") state->clock.winterTime = false;
      if (arg == "--level2-silent") state->level2Silent = true;
      if (arg == "--session-refused") state->sessionRefusedSilently = true;
      if (arg == "--until-stdin-closes") options.untilStdinCloses = true;
      continue;
    }
    // Every option not handled above takes a value; a last argument without one is reported here.
    if (value == nullptr) return refuse("unknown option or missing value: " + arg);
    ++i;
    // Fields below are written before ok is checked, but a failed value returns at once, so a
    // partly set state is never served.
    bool ok = true;
    if (arg == "--tcp" || arg == "--udp") {
      ok = parseNumber(value, 65535, number);
      if (ok && !line.choose(arg == "--tcp" ? LineKind::Tcp : LineKind::Udp, static_cast<uint16_t>(number),
                             arg.c_str())) {
        return refuse(line.conflict);
      }
    } else if (arg == "--baud") {
      ok = parseNumber(value, 4000000, number);
      options.baudRate = static_cast<uint32_t>(number);
    } else if (arg == "--address") {
      ok = parseNumber(value, 255, number);
      state->address = static_cast<uint8_t>(number);
    } else if (arg == "--password1") {
      ok = parsePassword(value, state->passwordLevel1);
    } else if (arg == "--password2") {
      ok = parsePassword(value, state->passwordLevel2);
    } else if (arg == "--answer-delay") {
      ok = parseNumber(value, 60000, number);
      state->answerDelayMs = static_cast<uint32_t>(number);
    } else if (arg == "--firmware") {
      unsigned a = 0, b = 0, c = 0;
      char tail = 0;
      // The trailing %c makes sscanf return 4 for anything after the third number, so "9.2.3x" is
      // refused, and each part must fit in a byte.
      ok = std::sscanf(value, "%u.%u.%u%c", &a, &b, &c, &tail) == 3 && a <= 255 && b <= 255 && c <= 255;
      state->firmware[0] = static_cast<uint8_t>(a);
      state->firmware[1] = static_cast<uint8_t>(b);
      state->firmware[2] = static_cast<uint8_t>(c);
    } else if (arg == "--serial") {
      ok = std::strlen(value) == 8 && std::strspn(value, "0123456789") == 8;
      for (int k = 0; ok && k < 4; ++k) {
        // Two digits per byte, stored as their decimal value: "12345678" gives 12, 34, 56, 78.
        state->serial[k] = static_cast<uint8_t>((value[2 * k] - '0') * 10 + value[2 * k + 1] - '0');
      }
    } else if (arg == "--clock") {
      unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
      ok = kel::tools::sim_options::parseClock(value, y, mo, d, h, mi, sec);
      state->clock.year = static_cast<uint16_t>(y);
      state->clock.month = static_cast<uint8_t>(mo);
      state->clock.day = static_cast<uint8_t>(d);
      state->clock.hour = static_cast<uint8_t>(h);
      state->clock.minute = static_cast<uint8_t>(mi);
      state->clock.second = static_cast<uint8_t>(sec);
      // The profiles are rebuilt only for a valid clock, and again for each later --clock.
      if (ok) profilesUpToClock(*state);
    } else if (arg == "--max-read") {
      ok = parseNumber(value, 255, number) && number > 0;
      state->maxReadBytes = static_cast<uint32_t>(number);
    } else if (arg == "--max-block") {
      ok = parseNumber(value, 240, number) && number > 0;
      state->maxBlockBytes = static_cast<uint32_t>(number);
    } else if (arg == "--long-reads") {
      ok = std::strcmp(value, "refuse") == 0 || std::strcmp(value, "shorten") == 0 || std::strcmp(value, "ignore") == 0;
      // When no word matched, kIgnore is stored but ok is false, so the option is refused before
      // serving.
      state->longReads = std::strcmp(value, "refuse") == 0    ? three_phase::LongRead::kRefuse
                         : std::strcmp(value, "shorten") == 0 ? three_phase::LongRead::kShorten
                                                              : three_phase::LongRead::kIgnore;
    } else {
      return refuse("unknown option " + arg);
    }
    if (!ok) return refuse("bad value for " + arg + ": \"" + value + "\"");
  }
  auto meter = std::make_unique<three_phase::MeterSim>(*state);
  LineServer::installSignalHandlers();
  LineServer server(*meter, options);
  // TCP and UDP choices serve those sockets; any other kind serves a pseudo-terminal.
  const int rc = line.kind == LineKind::Tcp   ? server.serveTcp(line.port)
                 : line.kind == LineKind::Udp ? server.serveUdp(line.port)
                                              : server.servePty();
  return rc == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // With no sub-command, sub is empty: the overview goes to standard error and the exit is 2
  // without the unknown-sub-command line.
  const std::string sub = argc >= 2 ? argv[1] : "";
  if (sub == "three-phase") return threePhaseMain(argc, argv);
  if (sub == "single-phase") return singlePhaseMain(argc, argv);
  // The dlms command is given only the arguments after its name, so its loop starts at index 0.
  if (sub == "dlms") return kel::tools::runDlmsSimulator(argc - 2, argv + 2);
  if (sub == "modem") return modemMain(argc, argv);
  // Only a first argument of --help or -h prints every sub-command's help; after a sub-command it
  // is handled by that sub-command.
  if (sub == "--help" || sub == "-h") {
    fullHelp(stdout);
    return 0;
  }
  std::fputs(kOverview, stderr);
  if (!sub.empty()) std::fprintf(stderr, "kelmora-sim: unknown sub-command \"%s\"\n", sub.c_str());
  return 2;
}
