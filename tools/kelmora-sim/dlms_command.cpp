// `kelmora-sim dlms`: option parsing and serving. Secrets and keys come from a file or from the
// environment, never from the command line, and are never printed.
//
// Secrets file and environment (file lines NAME=VALUE, '#' starts a comment; the environment
// variable KELMORA_SIM_DLMS_<NAME> is used when the file does not set NAME):
//   PASSWORD      low-level password of client 32
//   HLS_SECRET    high-level secret of clients 48 and 19
//   EK, AK        encryption and authentication keys, 32 hexadecimal digits each
//   SYSTEM_TITLE  the server's system title, 8 characters or 16 hexadecimal digits
#include "dlms_command.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "dlms/server_sim.h"
#include "dlms/spodes_meter.h"
#include "line_server.h"

namespace kel::tools {

namespace {

// Printed to standard error both for --help (exit 0) and for any rejected option (exit 2).
void usage() {
  std::fprintf(stderr,
               "usage: kelmora-sim dlms [--pty | --tcp PORT | --udp PORT] [--wrapper] [--address LOWER]\n"
               "       [--upper N] [--wport N] [--baud N] [--secrets-file FILE] [--max-pdu N]\n"
               "       [--disc-dm | --disc-ua] [--inactivity MS] [--answer-delay MS]\n"
               "       [--silence N] [--corrupt-fcs N] [--busy N] [--drop-frame N] [--duplicate N]\n"
               "       [--split BYTES:GAP_MS] [--drop-link N] [--events N] [--until-stdin-closes]\n"
               "       [--spodes [--single-phase] [--other-maker] [--history-days N]]\n"
               "  HDLC on the line by default (--wrapper: IEC 62056-47 wrapper; --udp implies it).\n"
               "  Clients: 16 public (lowest), 32 low (PASSWORD), 48 HLS 2..5 and 19 HLS MD5 (HLS_SECRET),\n"
               "  64 HLS GMAC with ciphering (EK, AK). Secrets: NAME=VALUE lines in --secrets-file, or\n"
               "  KELMORA_SIM_DLMS_PASSWORD, _HLS_SECRET, _EK, _AK, _SYSTEM_TITLE in the environment.\n"
               "  Fault counts: N next occasions, -1 always. The first stdout line is the pty path or port.\n"
               "  --spodes serves the SPODES meter (clients 16, 32 PASSWORD, 48 HLS_SECRET at the low or\n"
               "  high level), --single-phase its single-phase variant, --other-maker without the maker's\n"
               "  flag in its logical device name, --history-days N of history before its clock.\n");
}

// Base 0 accepts decimal, 0x hexadecimal and leading-0 octal ("010" gives 8); out is changed only
// on success, and errno is cleared so that an overflow of this call is seen.
bool parseNumber(const char* text, long min, long max, long& out) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text, &end, 0);
  if (errno != 0 || *end != '\0' || value < min || value > max) return false;
  out = value;
  return true;
}

// Exactly two digits per byte, each pair converted on its own; on a bad pair earlier bytes of out
// are already written, as with "00zz" where out[0] becomes 0 before the failure.
bool parseHex(const std::string& text, uint8_t* out, size_t length) {
  if (text.size() != 2 * length) return false;
  for (size_t i = 0; i < length; ++i) {
    char pair[3] = {text[2 * i], text[2 * i + 1], 0};
    char* end = nullptr;
    long v = std::strtol(pair, &end, 16);
    if (*end != '\0') return false;
    out[i] = static_cast<uint8_t>(v);
  }
  return true;
}

// Applies the secrets; returns false (with a message naming the setting, not its value) on a
// malformed one.
bool applySecrets(sim::dlms::ServerState& state, const std::map<std::string, std::string>& values) {
  // std::map yields the names in sorted order, and the first malformed or unknown name stops the
  // loop with false.
  for (const auto& [name, value] : values) {
    if (name == "PASSWORD") {
      // A client the server does not have is skipped without a message.
      if (auto* c = state.client(32)) c->secret.assign(value.begin(), value.end());
    } else if (name == "HLS_SECRET") {
      // Both clients get the same HLS secret.
      for (uint16_t a : {48, 19}) {
        if (auto* c = state.client(a)) c->secret.assign(value.begin(), value.end());
      }
    } else if (name == "EK" || name == "AK") {
      // Sixteen key bytes, so 32 hexadecimal digits; any other length fails.
      if (!parseHex(value, name == "EK" ? state.encryptionKey : state.authenticationKey, 16)) {
        std::fprintf(stderr, "kelmora-sim: %s must be 32 hexadecimal digits\n", name.c_str());
        return false;
      }
    } else if (name == "SYSTEM_TITLE") {
      // Eight characters are taken as raw bytes; any other value must be 16 hexadecimal digits
      // giving 8 bytes.
      if (value.size() == 8) {
        std::memcpy(state.systemTitle, value.data(), 8);
      } else if (!parseHex(value, state.systemTitle, 8)) {
        std::fprintf(stderr, "kelmora-sim: SYSTEM_TITLE must be 8 characters or 16 hexadecimal digits\n");
        return false;
      }
    } else {
      // Only the name is printed, never the value.
      std::fprintf(stderr, "kelmora-sim: unknown secret %s\n", name.c_str());
      return false;
    }
  }
  return true;
}

// Fills values from NAME=VALUE lines; a name already set from the environment is overwritten by
// the file.
bool readSecrets(const char* path, std::map<std::string, std::string>& values) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "kelmora-sim: cannot read the secrets file\n");
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    // Drops a carriage return so that files with CRLF line ends give the same values.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
      std::fprintf(stderr, "kelmora-sim: secrets file lines are NAME=VALUE\n");
      return false;
    }
    // The split is at the first '=', so a value may itself contain '=': "EK=a=b" gives name EK and
    // value a=b.
    values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return true;
}

}  // namespace

// Reads options in two passes: the first only decides which meter to build, the second changes
// that meter's state and the line, faults and secrets, then serves until the line server returns.
int runDlmsSimulator(int argc, char** argv) {
  using namespace kel::sim;
  // The meter is chosen first: the other options change its state.
  dlms::SpodesOptions spodes;
  bool spodesMeter = false;
  // argv starts after "dlms", so index 0 is the first option.
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    long n = 0;
    if (arg == "--spodes") {
      spodesMeter = true;
    } else if (arg == "--single-phase") {
      spodesMeter = true, spodes.threePhase = false;
    } else if (arg == "--other-maker") {
      spodesMeter = true, spodes.makersMeter = false;
    } else if (arg == "--history-days" && parseNumber(i + 1 < argc ? argv[i + 1] : nullptr, 1, 3650, n)) {
      spodesMeter = true, spodes.historyDays = static_cast<uint32_t>(n);
    }
  }
  // The chosen meter becomes the base state that every later option modifies.
  auto state = std::make_unique<dlms::ServerState>(spodesMeter ? dlms::spodesServer(spodes) : dlms::defaultServer());
  dlms::Faults faults;
  LineServerOptions options;
  enum { kPty, kTcp, kUdp } mode = kPty;
  long port = 0;
  const char* secretsFile = nullptr;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    long n = 0;
    // The value is consumed only when it parses and is in range; otherwise the option falls to the
    // final else, so "--tcp 70000" prints the usage text and exits 2.
    auto number = [&](long min, long max) {
      if (!parseNumber(value, min, max, n)) return false;
      ++i;
      return true;
    };
    // --help ends the program at once, before any later option is checked.
    if (arg == "--help" || arg == "-h") {
      usage();
      return 0;
    } else if (arg == "--pty") {
      mode = kPty;
    } else if (arg == "--tcp" && number(0, 65535)) {
      mode = kTcp, port = n;
    } else if (arg == "--udp" && number(0, 65535)) {
      mode = kUdp, port = n;
      state->transport = dlms::Transport::kWrapper;
    } else if (arg == "--wrapper") {
      state->transport = dlms::Transport::kWrapper;
    } else if (arg == "--address" && number(0, 0x3FFF)) {
      state->lowerAddress = static_cast<uint16_t>(n);
    } else if (arg == "--upper" && number(0, 0x3FFF)) {
      state->upperAddress = static_cast<uint16_t>(n);
    } else if (arg == "--wport" && number(0, 65535)) {
      state->wPort = static_cast<uint16_t>(n);
    } else if (arg == "--baud" && number(0, 4000000)) {
      options.baudRate = static_cast<uint32_t>(n);
    } else if (arg == "--secrets-file" && value != nullptr) {
      // The path is taken as given and read only after all options are parsed.
      secretsFile = value;
      ++i;
    } else if (arg == "--max-pdu" && number(12, 65535)) {
      state->serverMaxPdu = static_cast<uint16_t>(n);
    } else if (arg == "--disc-dm") {
      state->discAnswer = dlms::DiscAnswer::kAlwaysDm;
    } else if (arg == "--disc-ua") {
      state->discAnswer = dlms::DiscAnswer::kAlwaysUa;
    } else if (arg == "--inactivity" && number(0, 86400000)) {
      state->inactivityMs = n;
    } else if (arg == "--answer-delay" && number(0, 60000)) {
      state->answerDelayMs = static_cast<uint32_t>(n);
    } else if (arg == "--silence" && number(-1, 1000000)) {
      faults.silence = static_cast<int32_t>(n);
    } else if (arg == "--corrupt-fcs" && number(-1, 1000000)) {
      faults.corruptFcs = static_cast<int32_t>(n);
    } else if (arg == "--busy" && number(-1, 1000000)) {
      faults.busy = static_cast<int32_t>(n);
    } else if (arg == "--drop-frame" && number(0, 1000000)) {
      faults.dropOutputAfter = static_cast<uint32_t>(n);
    } else if (arg == "--duplicate" && number(-1, 1000000)) {
      faults.duplicate = static_cast<int32_t>(n);
    } else if (arg == "--drop-link" && number(-1, 1000000)) {
      faults.dropLink = static_cast<int32_t>(n);
    } else if (arg == "--events" && number(-1, 1000000)) {
      faults.eventNotification = static_cast<int32_t>(n);
    } else if (arg == "--split" && value != nullptr) {
      unsigned bytes = 0, gap = 0;
      char tail = 0;
      // Exactly two numbers are accepted: a trailing character makes sscanf return 3, so "64:5x"
      // and "0:5" both fail while "64:5" passes.
      if (std::sscanf(value, "%u:%u%c", &bytes, &gap, &tail) != 2 || bytes == 0) {
        usage();
        return 2;
      }
      faults.split = -1, faults.splitBytes = bytes, faults.splitGapMs = gap;
      ++i;
    } else if (arg == "--until-stdin-closes") {
      options.untilStdinCloses = true;
    } else if (arg == "--spodes" || arg == "--single-phase" || arg == "--other-maker") {
      // chosen above
    } else if (arg == "--history-days" && number(1, 3650)) {
      // chosen above
    } else {
      usage();
      return 2;
    }
  }
  std::map<std::string, std::string> secrets;
  // The environment is read first so that the secrets file, read next, overrides it name by name.
  for (const char* name : {"PASSWORD", "HLS_SECRET", "EK", "AK", "SYSTEM_TITLE"}) {
    std::string variable = std::string("KELMORA_SIM_DLMS_") + name;
    if (const char* v = std::getenv(variable.c_str())) secrets[name] = v;
  }
  if (secretsFile != nullptr && !readSecrets(secretsFile, secrets)) return 2;
  if (!applySecrets(*state, secrets)) return 2;

  // The configured state is moved into the simulator, and the fault settings are copied onto it
  // after that.
  auto server = std::make_unique<dlms::ServerSim>(std::move(*state));
  server->faults() = faults;
  LineServer::installSignalHandlers();
  LineServer line(*server, options);
  int rc = mode == kTcp ? line.serveTcp(static_cast<uint16_t>(port))
           : mode == kUdp ? line.serveUdp(static_cast<uint16_t>(port))
                          : line.servePty();
  // Any nonzero status from the serve call becomes exit 1.
  return rc == 0 ? 0 : 1;
}

}  // namespace kel::tools
