// kelmora-sim modem: serves the simulated AT-command modem with NB-IoT sockets on a pseudo-terminal
// or a TCP port. Its UDP sockets are real sockets on 127.0.0.1 (see sim/modem/modem_sim.h).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "line_server.h"
#include "modem/modem_sim.h"

// Writes the option summary to `out`; --help sends it to standard output, and errors send it to
// standard error through modemUsage.
void modemHelp(std::FILE* out) {
  std::fprintf(out,
               "usage: kelmora-sim modem [OPTIONS]\n"
               "line (one of --pty, --tcp):\n"
               "  --pty                       serve a pseudo-terminal (default); its path is the first line\n"
               "  --tcp PORT                  serve TCP connections on 127.0.0.1:PORT\n"
               "  --baud N                    pace the answers at N baud (default: no pacing)\n"
               "  --until-stdin-closes        also stop when standard input reaches end of file\n"
               "state at start:\n"
               "  --no-echo                   echo off (ATE1 turns it on)\n"
               "  --cmee 0|1|2                error form: ERROR, +CME ERROR: n, +CME ERROR: text\n"
               "  --no-notices                no +NSONMI arrival notices (AT+NSONMI=1 turns them on)\n"
               "  --radio-off                 as after AT+CFUN=0\n"
               "  --attached                  as after AT+CGATT=1\n"
               "  --ip ADDRESS                module address reported by +CGPADDR (default 10.45.0.17)\n"
               "  --identification TEXT       ATI text\n"
               "registration (+CEREG stat 0..5):\n"
               "  --registration STAT         stat reached (default 1; 5 roaming, 3 denied)\n"
               "  --registration-before STAT  stat until then (default 2, searching)\n"
               "  --register-after-queries N  AT+CEREG? queries before it is reached (default 2)\n"
               "  --register-after-ms MS      and time since the attach (default 0)\n"
               "  --registration-fixed STAT   always report STAT\n"
               "  --no-attach-needed          registration starts with the radio on, without AT+CGATT=1\n"
               "  --send-unregistered         AT+NSOST accepted while not registered\n"
               "timing:\n"
               "  --answer-delay MS           delay of an answer (default 20)\n"
               "  --reboot-ms MS              from REBOOTING to the start-up text (default 200)\n"
               "faults, for every command starting with CMD (e.g. AT+CGATT; \"all\" for every command):\n"
               "  --silent CMD                no echo and no answer\n"
               "  --error CMD                 the error form, command not carried out\n"
               "  --cme-error N               the error fault answers +CME ERROR: N\n"
               "  --split CMD                 answer in pieces, at line breaks unless --split-bytes\n"
               "  --split-bytes N             pieces of N bytes\n"
               "  --split-gap MS              gap between pieces (default 30)\n"
               "  --garbage CMD               garbage bytes before the answer\n"
               "  --slow CMD                  answer --slow-ms later (default 1000)\n"
               "  --slow-ms MS\n"
               "  --no-verdict CMD            answer without the final OK or ERROR\n"
               "  --nsorf-malformed KIND      every +NSORF answer that carries data is malformed: bad-length,\n"
               "                              huge-length, negative-length, non-hex, odd-hex, missing-commas,\n"
               "                              truncated-fields, long-address, ignores-max\n"
               "  --socket-number N           AT+NSOCR answers N\n"
               "  -h, --help                  this help\n");
}

namespace {

void modemUsage() { modemHelp(stderr); }

// Accepts only a decimal number that fills the whole text and is at most `max`. On failure `out`
// is left unchanged, and null or empty text fails.
bool parseNumber(const char* text, unsigned long max, unsigned long& out) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long value = std::strtoul(text, &end, 10);
  // strtoul takes a leading minus and negates the result, so a minus sign is refused explicitly. A
  // trailing character such as in "12x" leaves `end` short of the terminator and also fails.
  if (errno != 0 || *end != '\0' || value > max || text[0] == '-') return false;
  out = value;
  return true;
}

// The text must fit with its terminator: with a capacity of 16, at most 15 characters are taken
// and the buffer is left untouched otherwise.
bool setText(char* out, size_t capacity, const char* text) {
  if (text == nullptr || std::strlen(text) >= capacity) return false;
  std::memcpy(out, text, std::strlen(text) + 1);
  return true;
}

// A fault on every command starting with the prefix ("all": every command).
bool setFault(kel::sim::modem::Fault& fault, const char* prefix) {
  // The fault counts for every matching command whether or not a prefix follows; "all" keeps no
  // prefix text at all.
  if (prefix == nullptr || *prefix == '\0') return false;
  fault.count = -1;
  if (std::strcmp(prefix, "all") == 0) {
    fault.command[0] = '\0';
    return true;
  }
  return setText(fault.command, sizeof(fault.command), prefix);
}

}  // namespace

// argv[1] is the sub-command name, so options start at index 2. Each option fills ModemState,
// Faults or LineServerOptions. The first bad option or value ends the run with status 2, before
// any server starts; otherwise the modem is built from the collected state and served until the
// line server returns.
int modemMain(int argc, char** argv) {
  using namespace kel::sim;
  modem::ModemState state;
  modem::Faults faults;
  LineServerOptions options;
  bool tcp = false;
  // Counts --pty and --tcp together so that a second line option is refused.
  int lines = 0;
  unsigned long port = 0;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    // Null when the option is the last argument; the parsers and setFault then report it as
    // invalid.
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    unsigned long number = 0;
    // Options without a value clear this, so the loop skips argv[i + 1] only for options that
    // consume it.
    bool takesValue = true;
    bool valid = true;
    if (arg == "--pty") {
      tcp = false;
      takesValue = false;
      // Pre-increment counts this option before the comparison: a first --pty gives 1 and is
      // valid, and any later line option gives 2 or more.
      valid = ++lines == 1;
    } else if (arg == "--tcp") {
      // The port is parsed before the line count, so a bad port is refused without counting toward
      // the one-line limit.
      valid = parseNumber(value, 65535, port) && ++lines == 1;
      tcp = true;
    } else if (arg == "--baud") {
      valid = parseNumber(value, 4000000, number);
      options.baudRate = static_cast<uint32_t>(number);
    } else if (arg == "--until-stdin-closes") {
      options.untilStdinCloses = true;
      takesValue = false;
    } else if (arg == "--no-echo" || arg == "--no-notices" || arg == "--radio-off" || arg == "--attached" ||
               arg == "--no-attach-needed" || arg == "--send-unregistered") {
      takesValue = false;
      if (arg == "--no-echo") state.echo = false;
      if (arg == "--no-notices") state.arrivalNotices = false;
      if (arg == "--radio-off") state.functionality = 0;
      if (arg == "--attached") state.attached = true;
      if (arg == "--no-attach-needed") state.registrationNeedsAttach = false;
      if (arg == "--send-unregistered") state.sendNeedsRegistration = false;
    } else if (arg == "--cmee") {
      valid = parseNumber(value, 2, number);
      // parseNumber caps the value at 2, so the narrowing cast keeps 0, 1 or 2 exactly; the same
      // holds for the registration stats below, capped at 5.
      state.errorMode = static_cast<uint8_t>(number);
    } else if (arg == "--ip") {
      valid = setText(state.ipAddress, sizeof(state.ipAddress), value);
    } else if (arg == "--identification") {
      valid = setText(state.identification, sizeof(state.identification), value);
    } else if (arg == "--registration") {
      valid = parseNumber(value, 5, number);
      state.registrationAfter = static_cast<uint8_t>(number);
    } else if (arg == "--registration-before") {
      valid = parseNumber(value, 5, number);
      state.registrationBefore = static_cast<uint8_t>(number);
    } else if (arg == "--registration-fixed") {
      valid = parseNumber(value, 5, number);
      // Stored signed; the value from the command line is always between 0 and 5 here.
      state.registrationFixed = static_cast<int8_t>(number);
    } else if (arg == "--register-after-queries") {
      valid = parseNumber(value, 1000000, number);
      state.registerAfterQueries = static_cast<uint32_t>(number);
    } else if (arg == "--register-after-ms") {
      valid = parseNumber(value, 86400000, number);
      state.registerAfterMs = static_cast<uint32_t>(number);
    } else if (arg == "--answer-delay") {
      valid = parseNumber(value, 60000, number);
      state.answerDelayMs = static_cast<uint32_t>(number);
    } else if (arg == "--reboot-ms") {
      valid = parseNumber(value, 60000, number);
      state.rebootMs = static_cast<uint32_t>(number);
    } else if (arg == "--silent") {
      valid = setFault(faults.silence, value);
    } else if (arg == "--error") {
      valid = setFault(faults.error, value);
    } else if (arg == "--cme-error") {
      valid = parseNumber(value, 65535, number);
      // Only sets the code that the --error fault answers with; it adds no fault by itself.
      faults.errorCode = static_cast<int32_t>(number);
    } else if (arg == "--split") {
      valid = setFault(faults.split, value);
    } else if (arg == "--split-bytes") {
      valid = parseNumber(value, 4096, number);
      faults.splitBytes = static_cast<uint32_t>(number);
    } else if (arg == "--split-gap") {
      valid = parseNumber(value, 60000, number);
      faults.splitGapMs = static_cast<uint32_t>(number);
    } else if (arg == "--garbage") {
      valid = setFault(faults.garbage, value);
    } else if (arg == "--slow") {
      valid = setFault(faults.slow, value);
    } else if (arg == "--slow-ms") {
      valid = parseNumber(value, 600000, number);
      faults.slowMs = static_cast<uint32_t>(number);
    } else if (arg == "--no-verdict") {
      valid = setFault(faults.noVerdict, value);
    } else if (arg == "--nsorf-malformed") {
      // A missing value is refused here, because parseMalformation is not handed a null pointer.
      valid = value != nullptr && modem::parseMalformation(value, faults.malformation);
      // Applies to every +NSORF answer, in the same way as the prefix faults set by setFault.
      faults.malformedReceive.count = -1;
    } else if (arg == "--socket-number") {
      valid = parseNumber(value, 255, number);
      faults.socketNumber = static_cast<int32_t>(number);
    } else if (arg == "--help" || arg == "-h") {
      modemHelp(stdout);
      return 0;
    } else {
      valid = false;
    }
    // The message names the option, not the value, so "--cmee 7" is reported as --cmee.
    if (!valid) {
      std::fprintf(stderr, "kelmora-sim modem: bad option or value: %s\n", arg.c_str());
      modemUsage();
      return 2;
    }
    // Skips the value just consumed so that it is not read as an option on the next pass.
    if (takesValue) ++i;
  }
  auto device = std::make_unique<modem::ModemSim>(state);
  // The faults are copied in after construction through the simulator's accessor; the constructor
  // receives only the state.
  device->faults() = faults;
  // Installed before the server is built, so that SIGTERM or SIGINT during serving reach the line
  // server.
  LineServer::installSignalHandlers();
  LineServer server(*device, options);
  // The cast cannot lose bits because --tcp capped the port at 65535. Without --tcp the
  // pseudo-terminal is served, which is also the default.
  int rc = tcp ? server.serveTcp(static_cast<uint16_t>(port)) : server.servePty();
  // Any nonzero result from the server becomes exit status 1, which stays apart from the 2 used
  // for bad options.
  return rc == 0 ? 0 : 1;
}
