/*
 * Implements the DLMS side of the kelmora tool. run parses the arguments into DlmsOptions, checks
 * the command's arguments and loads the password and keys before any line is opened. It then opens
 * and locks the line, creates a Session holding the DLMS client, and dispatches to one run*
 * function for get, set, action, objects or profile. Each run* function either fills an Answer
 * with a text form and JSON members, or returns a Failure naming the step and the library code.
 * Each client read is followed at once by the getter that fetches its decoded result, with no
 * other request in between.
 */
#include "dlms_tool.h"

#include <kelmora/kelmora.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dlms_values.h"
#include "byte_device.h"
#include "family.h"
#include "interrupt.h"
#include "line.h"
#include "output.h"

namespace kel::tools::dlms {

namespace {

// Which connection option was given; None lasts only until parse sees --port, --tcp or --udp.
enum class Link { None, Serial, Tcp, Udp };

struct DlmsOptions {
  Link link = Link::None;
  // Counts every connection option, repeats included, so parse can reject none or several; link
  // keeps the last one seen.
  int links = 0;
  std::string device, host;
  uint16_t port = 0;
  bool wrapper = false;
  uint32_t baud = 9600;
  uint32_t timeoutMs = 3000;
  // -1 means --client was not given, which parse rejects; a given value is always from 1 to 127.
  int client = -1;
  // Set by --server; hasLower records whether LOWER was written, which Session::open uses to
  // choose the HDLC server address size.
  uint16_t upper = 1, lower = 0;
  bool hasServer = false, hasLower = false;
  // Index into the --auth levels of parse: 0 none, 1 low, 2 hls, 3 md5, 4 sha1, 5 gmac.
  // loadSecrets needs a password for 1 to 4 and the keys for 5.
  uint8_t mechanism = 0;
  uint8_t security = 0;  // 0 none, 1 authenticated, 2 encrypted, 3 both
  std::string passwordFile, keysFile;
  bool json = false, trace = false;
  // The first plain word must be a command name; the plain words after it are kept in order as its
  // arguments.
  std::string command;
  std::vector<std::string> arguments;
  // Raw texts of --from, --to and --entries, accepted only with the profile command and parsed
  // later.
  std::string from, to, entries;
  // hasCounter tells whether --invocation-counter was given at all, since 0 is itself a valid
  // counter.
  bool hasCounter = false;
  uint32_t counter = 0;
};

struct CommandInfo {
  const char* name;
  const char* synopsis;
  const char* details;
};

// Synopses appear in the general help, details only in commandHelp; the names must match
// kCommandNames in parse and the dispatch in run.
const CommandInfo kCommands[] = {
    {"get", "get CLASS OBIS ATTR",
     "Reads attribute ATTR of the object CLASS/OBIS (for example get 3 1.0.1.8.0.255 2) and shows it by\n"
     "type: numbers, texts, octet-strings in hexadecimal, dates as dates, arrays in [] and structures in\n"
     "{}. The value of a register, extended register or demand register is shown scaled with the unit\n"
     "of its scaler_unit attribute, which is read first.\n"},
    {"set", "set CLASS OBIS ATTR VALUE", "Writes VALUE to attribute ATTR of the object CLASS/OBIS.\n"},
    {"action", "action CLASS OBIS METHOD [VALUE]",
     "Invokes method METHOD of the object CLASS/OBIS, with VALUE as its parameter when given (a plain\n"
     "whole number is sent as an integer, i8).\n"},
    {"objects", "objects", "Lists the objects of the association (class, version, logical name).\n"},
    {"profile", "profile OBIS (--from TIME --to TIME | --entries A-B)",
     "Reads the buffer of the profile OBIS: by capture time (--from and --to, \"YYYY-MM-DD HH:MM[:SS]\";\n"
     "either may be left out for an open bound) or by entries A-B (1 the oldest; B 0 or left out: the\n"
     "newest). One row a line, the capture objects as the header; register columns are scaled with\n"
     "their units.\n"},
};

const char kConnectionHelp[] =
    "Connection (exactly one):\n"
    "  --port DEVICE          serial port, HDLC (8N1, --baud, default 9600)\n"
    "  --tcp HOST:PORT        TCP: HDLC, or the wrapper with --wrapper\n"
    "  --udp HOST:PORT        UDP with the wrapper\n"
    "Addressing and security:\n"
    "  --client N             client address (SAP), 1 to 127: 16 public, 32 reader, 48 configurator ...\n"
    "  --server UPPER[:LOWER] HDLC logical device and physical address (wrapper: UPPER is the server's\n"
    "                         wPort); default 1\n"
    "  --auth LEVEL           none (default), low, hls, md5, sha1 or gmac\n"
    "  --security POLICY      ciphered association: auth, encrypt or both (global key; needs the keys)\n"
    "  --password-file FILE   the password or high-level secret, first line of FILE; else the\n"
    "                         environment variable KELMORA_PASSWORD (never on the command line)\n"
    "  --keys-file FILE       NAME=VALUE lines: EK and AK (32 hexadecimal digits each), SYSTEM_TITLE\n"
    "                         (8 characters or 16 hexadecimal digits); else KELMORA_DLMS_EK,\n"
    "                         KELMORA_DLMS_AK and KELMORA_DLMS_SYSTEM_TITLE in the environment\n"
    "  --invocation-counter N the invocation counter of the first ciphered request (a meter refuses\n"
    "                         counters it has seen); the next one is printed on standard error\n"
    "  --timeout MS           response time-out (default 3000)\n"
    "Output:\n"
    "  --json                 one JSON object on standard output\n"
    "  --trace                the frames on standard error (secrets masked)\n";

// Builds the general help from every synopsis, the connection help, the value types help, the exit
// statuses and two examples.
std::string help() {
  std::string out =
      "Usage: kelmora --protocol dlms CONNECTION --client N [OPTIONS] COMMAND ...\n"
      "Reads and writes any COSEM object of a DLMS/COSEM meter.\n\nCommands:\n";
  for (const auto& c : kCommands) out += std::string("  ") + c.synopsis + "\n";
  out += "\n";
  out += kConnectionHelp;
  out += "\n";
  out += kValueTypesHelp;
  out +=
      "\nExit status: 0 success, 1 the meter or the library reported a failure, 2 the command line is wrong.\n"
      "\nExamples:\n"
      "  kelmora --protocol dlms --port /dev/ttyUSB0 --client 16 --server 1:17 get 8 0.0.1.0.0.255 2\n"
      "  kelmora --protocol dlms --tcp 10.0.0.5:4059 --wrapper --client 32 --auth low \\\n"
      "          --password-file ~/.meter-pass profile 1.0.99.1.0.255 --from \"2026-01-14 00:00\"\n";
  return out;
}

// Help for one command, or an empty text for a name not in kCommands; run calls it only after
// parse has accepted the name.
std::string commandHelp(const std::string& name) {
  for (const auto& c : kCommands) {
    if (name == c.name) {
      std::string out = std::string("Usage: kelmora --protocol dlms CONNECTION --client N [OPTIONS] ") + c.synopsis +
                        "\n\n" + c.details;
      // set and action take a VALUE, so only they get the value types help as well.
      if (name == "set" || name == "action") out += "\n" + std::string(kValueTypesHelp);
      return out + "\n" + kConnectionHelp;
    }
  }
  return "";
}

// Parses a whole decimal number within [lo, hi]. The first-character test rejects signs and spaces
// that strtoull would otherwise accept, such as "-1" or " 5". errno catches values beyond 64 bits,
// and the end check rejects trailing text: "0x10" stops at 'x' and fails.
bool number(const std::string& text, uint64_t lo, uint64_t hi, uint64_t& out) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  out = v;
  return true;
}

bool hostPort(const std::string& text, std::string& host, uint16_t& port) {
  // Splits at the last colon, so the port is whatever follows the final colon and the host keeps
  // any earlier colons. colon == 0 rejects an empty host as in ":4059", and the range 1 to 65535
  // refuses port 0.
  const size_t colon = text.rfind(':');
  uint64_t p = 0;
  if (colon == std::string::npos || colon == 0 || !number(text.substr(colon + 1), 1, 65535, p)) return false;
  host = text.substr(0, colon);
  port = static_cast<uint16_t>(p);
  return true;
}

// Parses the command line; returns an empty message, or the usage error.
std::string parse(const std::vector<std::string>& args, DlmsOptions& o, bool& wantHelp) {
  // One pass over args: options, with their values, fill o; the first plain word becomes the
  // command and later ones its arguments. Cross-checks follow the loop.
  static const char* const kCommandNames[] = {"get", "set", "action", "objects", "profile"};
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i], value;
    bool inlineValue = false;
    // Only words starting with "--" are split at '=', so "--timeout=500" carries its value inline
    // and take will not consume the next argument.
    if (name.rfind("--", 0) == 0 && name.find('=') != std::string::npos) {
      value = name.substr(name.find('=') + 1);
      name = name.substr(0, name.find('='));
      inlineValue = true;
    }
    // Stores the option's value in out and returns "", or returns the missing-value message.
    // Without an inline value it consumes the next argument by advancing i. An empty value fails
    // either way, so both "--port=" and --port "" are refused.
    auto take = [&](const char* what, std::string& out) -> std::string {
      if (!inlineValue) {
        if (i + 1 >= args.size()) return "option " + name + " needs " + what;
        value = args[++i];
      }
      if (value.empty()) return "option " + name + " needs " + what;
      out = value;
      return "";
    };
    std::string text, problem;
    uint64_t n = 0;
    if (name == "-h" || name == "--help") {
      wantHelp = true;
    } else if (name == "--protocol") {
      // The protocol name is only required to be present and is then dropped, since chosen has
      // already picked this tool.
      if (!(problem = take("a protocol", text)).empty()) return problem;
    } else if (name == "--json" || name == "--trace" || name == "--wrapper") {
      (name == "--json" ? o.json : name == "--trace" ? o.trace : o.wrapper) = true;
    } else if (name == "--port") {
      if (!(problem = take("a device", o.device)).empty()) return problem;
      // Every connection option increments links even when repeated, so "--tcp a:1 --tcp b:2" is
      // refused as more than one.
      o.link = Link::Serial, ++o.links;
    } else if (name == "--tcp" || name == "--udp") {
      if (!(problem = take("HOST:PORT", text)).empty()) return problem;
      if (!hostPort(text, o.host, o.port)) return "option " + name + ": \"" + text + "\" is not HOST:PORT";
      o.link = name == "--tcp" ? Link::Tcp : Link::Udp, ++o.links;
    } else if (name == "--invocation-counter") {
      if (!(problem = take("a number", text)).empty()) return problem;
      if (!number(text, 0, UINT32_MAX, n)) return "option --invocation-counter: \"" + text + "\" is not a number";
      o.hasCounter = true, o.counter = static_cast<uint32_t>(n);
    } else if (name == "--baud" || name == "--timeout" || name == "--client") {
      if (!(problem = take("a number", text)).empty()) return problem;
      // The lower bound is 1 for all three, so client 0 and a zero time-out are refused. Example:
      // "--client 200" fails with "from 1 to 127".
      const uint64_t hi = name == "--client" ? 127 : name == "--baud" ? 4000000 : 600000;
      if (!number(text, 1, hi, n)) return "option " + name + ": \"" + text + "\" is not a number from 1 to " + std::to_string(hi);
      if (name == "--baud") o.baud = static_cast<uint32_t>(n);
      if (name == "--timeout") o.timeoutMs = static_cast<uint32_t>(n);
      if (name == "--client") o.client = static_cast<int>(n);
    } else if (name == "--server") {
      if (!(problem = take("UPPER[:LOWER]", text)).empty()) return problem;
      // UPPER is the text before the first colon, or the whole text. Example: "1:17" gives upper
      // 1, lower 17 and hasLower true; "1" leaves lower at 0 and hasLower false.
      const size_t colon = text.find(':');
      uint64_t up = 0, low = 0;
      if (!number(text.substr(0, colon), 0, 0x3FFF, up) ||
          (colon != std::string::npos && !number(text.substr(colon + 1), 0, 0x3FFF, low))) {
        return "option --server: \"" + text + "\" is not UPPER[:LOWER] with addresses from 0 to 16383";
      }
      o.upper = static_cast<uint16_t>(up), o.lower = static_cast<uint16_t>(low);
      o.hasServer = true, o.hasLower = colon != std::string::npos;
    } else if (name == "--auth") {
      if (!(problem = take("a level", text)).empty()) return problem;
      static const char* const kLevels[] = {"none", "low", "hls", "md5", "sha1", "gmac"};
      int level = -1;
      // The index found becomes the mechanism number, so the order of kLevels fixes the numbers
      // that loadSecrets and Session rely on.
      for (int k = 0; k < 6; ++k) {
        if (text == kLevels[k]) level = k;
      }
      if (level < 0) return "option --auth: \"" + text + "\" is not none, low, hls, md5, sha1 or gmac";
      o.mechanism = static_cast<uint8_t>(level);
    } else if (name == "--security") {
      if (!(problem = take("a policy", text)).empty()) return problem;
      if (text == "none") o.security = 0;
      else if (text == "auth") o.security = 1;
      else if (text == "encrypt") o.security = 2;
      else if (text == "both") o.security = 3;
      else return "option --security: \"" + text + "\" is not none, auth, encrypt or both";
    } else if (name == "--password-file" || name == "--keys-file") {
      if (!(problem = take("a file name", name == "--password-file" ? o.passwordFile : o.keysFile)).empty()) return problem;
    } else if (name == "--from" || name == "--to" || name == "--entries") {
      if (!(problem = take(name == "--entries" ? "A-B" : "a time", name == "--from" ? o.from : name == "--to" ? o.to : o.entries)).empty()) {
        return problem;
      }
    } else if (name.size() > 1 && name[0] == '-' && !(name.size() > 1 && name[1] >= '0' && name[1] <= '9')) {
      // A word with '-' followed by a digit, such as "-5", is not an option and falls through as
      // the command or an argument, so a negative VALUE reaches set and action. A lone "-" falls
      // through too.
      return "unknown option " + args[i];
    } else if (o.command.empty()) {
      bool known = false;
      for (const char* c : kCommandNames) known = known || args[i] == c;
      if (!known) return "unknown command \"" + args[i] + "\" for a DLMS meter";
      o.command = args[i];
    } else {
      o.arguments.push_back(args[i]);
    }
  }
  // With help asked for, the checks below are skipped, so "get --help" works without a connection
  // or client address.
  if (wantHelp) return "";
  if (o.command.empty()) return "no command given";
  if (o.links == 0) return "no connection given: use --port, --tcp or --udp";
  if (o.links > 1) return "give only one of --port, --tcp and --udp";
  if (o.client < 0) return "--client is required: the client address (SAP), for example 16";
  // UDP always uses the wrapper, so --wrapper is optional there.
  if (o.link == Link::Udp) o.wrapper = true;
  if (o.link == Link::Serial && o.wrapper) return "the wrapper runs over TCP or UDP, not on a serial port";
  const bool isProfile = o.command == "profile";
  if (!isProfile && (!o.from.empty() || !o.to.empty() || !o.entries.empty())) {
    return "--from, --to and --entries belong to the profile command";
  }
  const size_t count = o.arguments.size();
  if (o.command == "get" && count != 3) return "get takes CLASS OBIS ATTR";
  if (o.command == "set" && count != 4) return "set takes CLASS OBIS ATTR VALUE";
  if (o.command == "action" && count != 3 && count != 4) return "action takes CLASS OBIS METHOD [VALUE]";
  if (o.command == "objects" && count != 0) return "objects takes no argument";
  if (isProfile) {
    if (count != 1) return "profile takes OBIS";
    // The two sides are equal when both forms are given or neither is. Example: only --to gives
    // false == false? No: entries empty is true and the time side is false, so it passes.
    if (o.entries.empty() == (o.from.empty() && o.to.empty())) {
      return "profile needs --from and --to (or one of them), or --entries A-B";
    }
  }
  return "";
}

// The first line of a file, or an empty text; false when the file cannot be read.
bool firstLine(const std::string& path, std::string& line) {
  std::ifstream in(path);
  if (!in) return false;
  std::getline(in, line);
  // A trailing carriage return is dropped, so a file saved with CRLF gives the same text.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

// Decodes exactly n bytes from 2n hexadecimal digits, one pair at a time. Any other length fails
// before out is touched, so a 31-digit key is refused outright. A pair that strtol cannot read
// wholly fails at that pair.
bool hexInto(const std::string& text, uint8_t* out, size_t n) {
  if (text.size() != 2 * n) return false;
  for (size_t i = 0; i < n; ++i) {
    char pair[3] = {text[2 * i], text[2 * i + 1], 0};
    char* end = nullptr;
    const long v = std::strtol(pair, &end, 16);
    if (*end != '\0') return false;
    out[i] = static_cast<uint8_t>(v);
  }
  return true;
}

// The password and keys, from files or the environment; a message names what is missing or wrong,
// never a value.
std::string loadSecrets(const DlmsOptions& o, Kel_Dlms_AarqParams& aarq) {
  // A password file takes precedence over KELMORA_PASSWORD; with neither, the password is empty.
  std::string password;
  if (!o.passwordFile.empty()) {
    if (!firstLine(o.passwordFile, password)) return "cannot read the password file " + o.passwordFile;
  } else if (const char* env = std::getenv("KELMORA_PASSWORD")) {
    password = env;
  }
  // Mechanisms 1 to 4 need the password. The high-level ones (2 to 4) allow at most 16 characters,
  // and all of them are limited by the size of aarq.Password.
  if (o.mechanism >= 1 && o.mechanism <= 4) {
    if (password.empty()) return "--auth needs the password: --password-file FILE or KELMORA_PASSWORD";
    if (password.size() > sizeof aarq.Password) return "the password is longer than 20 characters";
    if (o.mechanism >= 2 && password.size() > 16) return "a high-level secret has at most 16 characters";
  }
  if (o.mechanism >= 1 && o.mechanism <= 4) {
    std::memcpy(aarq.Password, password.data(), password.size());
    aarq.PasswordLength = static_cast<uint8_t>(password.size());
  }
  // The local copy is overwritten once it has been copied, whether it was used or not.
  std::fill(password.begin(), password.end(), '\0');
  // The keys are needed only for gmac (5) or a ciphered association; otherwise neither the keys
  // file nor the environment is read.
  if (o.mechanism != 5 && o.security == 0) return "";

  // With a keys file the environment keys are ignored entirely. Blank and '#' lines are skipped,
  // and a repeated name keeps its last value. A missing name reads as empty through operator[] and
  // then fails the length check of hexInto.
  std::map<std::string, std::string> keys;
  if (!o.keysFile.empty()) {
    std::ifstream in(o.keysFile);
    if (!in) return "cannot read the keys file " + o.keysFile;
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line[0] == '#') continue;
      const size_t eq = line.find('=');
      if (eq == std::string::npos) return "keys file lines are NAME=VALUE";
      keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
  } else {
    for (const char* name : {"EK", "AK", "SYSTEM_TITLE"}) {
      if (const char* env = std::getenv((std::string("KELMORA_DLMS_") + name).c_str())) keys[name] = env;
    }
  }
  if (!hexInto(keys["EK"], aarq.EncryptionKey, 16)) return "EK (the encryption key) must be 32 hexadecimal digits";
  if (!hexInto(keys["AK"], aarq.AuthenticationKey, 16)) return "AK (the authentication key) must be 32 hexadecimal digits";
  // Exactly 8 characters are copied as the bytes they are, never hex-decoded; any other length
  // must be 16 hexadecimal digits.
  const std::string title = keys["SYSTEM_TITLE"];
  if (title.size() == 8) {
    std::memcpy(aarq.SystemTitle, title.data(), 8);
  } else if (!hexInto(title, aarq.SystemTitle, 8)) {
    return "SYSTEM_TITLE must be 8 characters or 16 hexadecimal digits";
  }
  for (auto& [name, value] : keys) std::fill(value.begin(), value.end(), '\0');
  return "";
}

// Trace callback handed to the client; it writes one stderr line per call. Layer 0 gives a blank
// name and layers above 4 give "?". For kind 2 the data is printed as NUL-terminated text; for
// other kinds it is printed as hexadecimal bytes, marked '>' for kind 4 and '<' otherwise.
void trace(void*, uint8_t layer, uint8_t kind, const uint8_t* data, uint32_t length) {
  static const char* const kLayers[] = {"", "APP", "PLC", "HDLC", "WRAP"};
  const char* name = layer < 5 ? kLayers[layer] : "?";
  if (kind == 2) {
    std::fprintf(stderr, "%-4s %s\n", name, reinterpret_cast<const char*>(data));
    return;
  }
  std::fprintf(stderr, "%-4s %s", name, kind == 4 ? ">" : "<");
  for (uint32_t i = 0; i < length; ++i) std::fprintf(stderr, " %02X", data[i]);
  std::fputc('\n', stderr);
}

// The tool's line (line.h) as a DLMS link: serial port, TCP or UDP, opened with the failures named
// from the system's reason, Ctrl-C guarded, and its device lock for the whole command.
Options lineOptions(const DlmsOptions& o) {
  // Only the link, port or host, and baud rate are copied. Link::None would map to Udp, but run
  // gets here only after parse has required exactly one connection.
  Options line;
  line.link = o.link == Link::Serial ? LinkKind::Serial : o.link == Link::Tcp ? LinkKind::Tcp : LinkKind::Udp;
  line.serialPort = o.device;
  line.baud = o.baud;
  line.host = o.host;
  line.port = o.port;
  return line;
}

// The DLMS client on the open line; disposed (the association released) before the line closes.
class Session {
 public:
  // The context is disposed only if CreateContext succeeded. run declares the Session after the
  // Line, so it is destroyed first, as the class comment needs.
  ~Session() {
    if (clientMade_) Kel_Dlms_Client_DisposeContext(&client_);
  }

  // Kept as a member so the pointer put into aarq stays valid for the client's lifetime. Use is 1
  // only when --invocation-counter was given; run then prints Counter after the command.
  Kel_Dlms_InvocationCounter counter{};

  // Fills the client, port, HDLC and AARQ parameters from the options and creates the client. It
  // returns the library code; on failure clientMade_ stays false and nothing is disposed.
  uint32_t open(const DlmsOptions& o, Line& line, Kel_Dlms_AarqParams& aarq) {
    Kel_Dlms_ClientParams client{};
    client.ResponseTimeoutMs = o.timeoutMs;
    // Uses a shorter inter-character gap on a serial port than over a network.
    client.InterCharTimeoutMs = o.link == Link::Serial ? 100 : 500;
    client.LinkBufferSize = 4096;
    // The capacity is set at 1 MiB (1 << 20 bytes).
    client.ApduCapacity = 1u << 20;  // profiles of thousands of rows in one answer
    client.Transport = !o.wrapper ? KEL_DLMS_TRANSPORT_HDLC
                       : o.link == Link::Udp ? KEL_DLMS_TRANSPORT_WRAPPER_UDP : KEL_DLMS_TRANSPORT_WRAPPER;
    client.Ciphering = 1;
    Kel_Dlms_PortParams port{};
    port.BaudRate = o.baud;
    port.Channel = line.channel();
    Kel_Dlms_HdlcParams hdlc{};
    hdlc.ClientAddress = static_cast<uint8_t>(o.client);
    hdlc.ServerUpperAddress = o.upper;
    // With the wrapper, the upper address, which the help calls the server's wPort, is also given
    // as the lower one.
    hdlc.ServerLowerAddress = o.wrapper ? o.upper : o.lower;
    // The address size is 1 byte without LOWER, 2 with LOWER when both are at most 127, and 4 when
    // either is above 127. Examples: "1:17" gives 2, "1:300" gives 4, and "200" gives 4 through
    // the next line.
    hdlc.ServerAddressSize = !o.hasLower ? 1 : (o.upper > 127 || o.lower > 127) ? 4 : 2;
    if (!o.hasLower && o.upper > 127) hdlc.ServerAddressSize = 4;
    hdlc.WindowRx = hdlc.WindowTx = 1;
    hdlc.MaxInfoRx = hdlc.MaxInfoTx = 1024;
    hdlc.SnrmWithParameters = 1;
    // Chooses one association mode for a ciphered association (security not 0) and another
    // otherwise. The same policy code goes into both policy fields.
    aarq.AssociationMode = o.security != 0 ? 3 : 1;
    aarq.Mechanism = o.mechanism;
    aarq.SecurityPolicyCode = o.security;
    aarq.AarqSecurityPolicyCode = o.security;
    aarq.TagLength = 12;
    aarq.MaxPduSize = 0xFFFF;
    aarq.ProposedConformance = 0x001E1D;  // GET, SET, ACTION, selective access, blocks, with list
    aarq.ClientChallengeLength = 16;
    aarq.Confirmed = 1;
    aarq.AssumedServerPduSize = 0xFFFF;
    // Without --invocation-counter the pointer keeps the zero value it got from aarq{} in run.
    if (o.hasCounter) {
      counter = Kel_Dlms_InvocationCounter{1, o.counter};
      aarq.InvocationCounter = &counter;
    }
    const uint32_t rc = Kel_Dlms_Client_CreateContext(&client_, &client, &port, &hdlc, &aarq);
    if (KEL_FAILED(rc)) return rc;
    clientMade_ = true;
    // Tracing is attached only to a client that was created.
    if (o.trace) Kel_Dlms_Client_SetTrace(&client_, trace, nullptr);
    return KEL_OK;
  }
  Kel_Dlms_Client* client() { return &client_; }

 private:
  Kel_Dlms_Client client_{};
  bool clientMade_ = false;
};

// A failed command: what failed and the library's code; the cause in words when the client knows it.
struct Failure {
  // step is the human-readable text shown to the user; code is KEL_OK when nothing failed, which
  // callers test to tell success.
  std::string step;
  uint32_t code = KEL_OK;
};
using ToolFailure = kel::tools::Failure;

// For connection and not-ready kinds, appends the client's own cause text when GetLastFailure
// succeeds and reports a phase other than none, for example "reading ... (cause)". For any other
// kind the step is kept as given.
Failure failed(Kel_Dlms_Client* client, const std::string& step, uint32_t code) {
  Failure f{step, code};
  Kel_Dlms_Failure why{};
  if ((KEL_KIND(code) == KEL_E_CONNECTION || KEL_KIND(code) == KEL_E_NOT_READY) &&
      !KEL_FAILED(Kel_Dlms_Client_GetLastFailure(client, &why)) && why.Phase != KEL_DLMS_PHASE_NONE) {
    f.step += " (" + std::string(why.Text) + ")";
  }
  return f;
}

// Used when the meter answers with a nonzero result. The result is named through actionResultName
// or accessResultName and followed by its number, with code KEL_E_REFUSED.
Failure refused(const std::string& what, uint8_t result, bool action) {
  return Failure{what + " (the meter refused: " + (action ? actionResultName(result) : accessResultName(result)) + ", " +
                     std::to_string(result) + ")",
                 KEL_E_REFUSED};
}

// Carries the object to address and the user's own spelling of it, for messages and output.
struct Target {
  Kel_Dlms_CosemObject object{};
  std::string text;  // "CLASS/OBIS/ATTR"
};

// Parses a[0], a[1] and a[2] as class, OBIS and attribute or method. Callers reach it only after
// the count checks of parse ensure at least three arguments. The 1 to 127 range serves attributes
// and methods alike.
std::string target(const std::vector<std::string>& a, Target& t) {
  uint64_t classId = 0, index = 0;
  if (!number(a[0], 1, 65535, classId)) return "CLASS \"" + a[0] + "\" is not a class id from 1 to 65535";
  if (!parseObis(a[1], t.object.LogicalName)) return "OBIS \"" + a[1] + "\" is not A.B.C.D.E.F";
  if (!number(a[2], 1, 127, index)) return "\"" + a[2] + "\" is not an attribute or method from 1 to 127";
  t.object.ClassId = static_cast<uint16_t>(classId);
  t.object.Index = static_cast<uint8_t>(index);
  // Rebuilt with obisText, so the OBIS part shows in that function's form rather than as typed.
  t.text = a[0] + "/" + obisText(t.object.LogicalName) + "/" + a[2];
  return "";
}

// The scaler_unit attribute of a value attribute, when the object is a register-like class.
uint8_t scalerAttribute(uint16_t classId, uint8_t attribute) {
  // Returns 0 for no scaler. Examples: class 3 attribute 2 gives 3, class 5 attribute 3 gives 4,
  // and class 1 attribute 2 gives 0.
  if ((classId == 3 || classId == 4) && attribute == 2) return 3;
  if (classId == 5 && (attribute == 2 || attribute == 3)) return 4;
  return 0;
}

struct Scale {
  // known is true only when the scaler attribute was read and decoded; scaler and unit mean
  // nothing otherwise.
  bool known = false;
  int8_t scaler = 0;
  uint8_t unit = 0;
};

// Reads the given scaler attribute on a copy of o. A communication failure is stored in failure. A
// refused answer or a failed decode only leaves known false, so the value is still shown,
// unscaled.
Scale readScale(Kel_Dlms_Client* c, const Kel_Dlms_CosemObject& o, uint8_t attribute, Failure& failure) {
  Scale s;
  Kel_Dlms_CosemObject scalerObject = o;
  scalerObject.Index = attribute;
  uint8_t result = 0;
  const uint32_t rc = Kel_Dlms_Client_ReadValue(c, &scalerObject, &result);
  if (KEL_FAILED(rc)) {
    failure = failed(c, "reading the scaler", rc);
    return s;
  }
  s.known = result == 0 && !KEL_FAILED(Kel_Dlms_Client_GetExtRegisterClass_ScalerUnit(c, &s.scaler, &s.unit));
  return s;
}

// Returns "" when the scale is unknown or the value cannot be got as a number, which tells callers
// to print valueText instead. It shows -scaler decimals for a negative scaler and none otherwise:
// -3 gives three decimals, 2 gives none. physical is written only when a non-empty text is
// returned.
std::string scaledText(const Kel_Dlms_ValueParams& v, const Scale& s, double* physical) {
  double raw = 0;
  if (!s.known || KEL_FAILED(Kel_Dlms_Utils_GetValue(&v, &raw))) return "";
  *physical = raw * Kel_Dlms_Utils_GetScalerValue(s.scaler);
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", s.scaler < 0 ? -s.scaler : 0, *physical);
  return b;
}

// text is printed as it stands in table form; json is spliced by run after "ok":true.
struct Answer {
  std::string text;
  std::string json;  // members after "command" and "ok", each starting with a comma
};

// Reads the scaler before the value, each read followed at once by its own getter. The value shown
// is scaled with its unit when a scale is known, and raw otherwise.
Failure runGet(Kel_Dlms_Client* c, const DlmsOptions& o, Answer& out) {
  Target t;
  const std::string problem = target(o.arguments, t);
  if (!problem.empty()) return Failure{problem, KEL_E_INVALID_ARG};
  Failure failure;
  Scale scale;
  // 0 means the attribute has no scaler, and scale stays unknown.
  if (const uint8_t a = scalerAttribute(t.object.ClassId, t.object.Index)) {
    scale = readScale(c, t.object, a, failure);
    if (failure.code != KEL_OK) return failure;
  }
  uint8_t result = 0;
  const uint32_t rc = Kel_Dlms_Client_ReadValue(c, &t.object, &result);
  if (KEL_FAILED(rc)) return failed(c, "reading " + t.text, rc);
  if (result != 0) return refused("reading " + t.text, result, false);
  Kel_Dlms_ValueParams v{};
  Kel_Dlms_Client_GetDataClass_ValueParams(c, &v);
  double physical = 0;
  const std::string scaled = scaledText(v, scale, &physical);
  const std::string unit = scale.known ? unitName(scale.unit) : "";
  // With a scale, the first line shows the scaled number and unit, and a second line gives the raw
  // value and the scaler.
  out.text = t.text + " = " + (scaled.empty() ? valueText(v) : scaled + (unit.empty() ? "" : " " + unit)) + "\n";
  if (!scaled.empty()) out.text += "raw " + valueText(v) + ", scaler " + std::to_string(scale.scaler) + "\n";
  // When scaled, "value" is the physical number and raw, scaler and unit follow; otherwise "value"
  // is valueJson of the raw data.
  out.json = ",\"object\":" + jsonString(t.text) + ",\"type\":" + std::to_string(v.Tag) + ",\"value\":" +
             (scaled.empty() ? valueJson(v) : jsonNumber(physical));
  if (!scaled.empty()) {
    out.json += ",\"raw\":" + valueJson(v) + ",\"scaler\":" + std::to_string(scale.scaler) + ",\"unit\":" + jsonString(unit);
  }
  return Failure{};
}

// Parses VALUE without a type first. If that fails, it reads the attribute's present value and
// parses again using it as the type template, which costs one extra read. The message of the first
// attempt is replaced by that of the second.
Failure runSet(Kel_Dlms_Client* c, const DlmsOptions& o, Answer& out) {
  Target t;
  std::string problem = target(o.arguments, t);
  if (!problem.empty()) return Failure{problem, KEL_E_INVALID_ARG};
  ValueStore store;
  Kel_Dlms_ValueParams v{};
  const std::string& text = o.arguments[3];
  if (!store.parse(text, nullptr, v, problem)) {
    // An untyped value takes the type of the attribute's present value.
    uint8_t result = 0;
    const uint32_t rc = Kel_Dlms_Client_ReadValue(c, &t.object, &result);
    if (KEL_FAILED(rc)) return failed(c, "reading " + t.text + " for its type", rc);
    // The hint suggests giving TYPE:TEXT, because without the read the value's type cannot be
    // learned.
    if (result != 0) return refused("reading " + t.text + " for its type (give VALUE as TYPE:TEXT)", result, false);
    Kel_Dlms_ValueParams present{};
    Kel_Dlms_Client_GetDataClass_ValueParams(c, &present);
    if (!store.parse(text, &present, v, problem)) return Failure{"VALUE: " + problem, KEL_E_INVALID_ARG};
  }
  // The value is handed to the client first, and the write follows only if that succeeded. A
  // failure in either step is reported as "writing".
  uint32_t rc = Kel_Dlms_Client_SetDataClass_ValueParams(c, &v);
  uint8_t result = 0;
  if (!KEL_FAILED(rc)) rc = Kel_Dlms_Client_WriteValue(c, &t.object, &result);
  if (KEL_FAILED(rc)) return failed(c, "writing " + t.text, rc);
  if (result != 0) return refused("writing " + t.text, result, false);
  out.text = t.text + " written: " + valueText(v) + "\n";
  out.json = ",\"object\":" + jsonString(t.text) + ",\"value\":" + valueJson(v);
  return Failure{};
}

Failure runAction(Kel_Dlms_Client* c, const DlmsOptions& o, Answer& out) {
  Target t;
  std::string problem = target(o.arguments, t);
  if (!problem.empty()) return Failure{problem, KEL_E_INVALID_ARG};
  ValueStore store;
  Kel_Dlms_ValueParams v{};
  if (o.arguments.size() == 4) {
    // The integer template makes a plain whole number go out as an integer, as the help states.
    Kel_Dlms_ValueParams integer{};
    Kel_Dlms_Utils_SetValue(KEL_DLMS_TAG_INTEGER, &integer, 0);
    if (!store.parse(o.arguments[3], &integer, v, problem)) return Failure{"VALUE: " + problem, KEL_E_INVALID_ARG};
  }
  // Passes nullptr when no VALUE was given, so the method is invoked without a parameter.
  uint32_t rc = Kel_Dlms_Client_SetActionParameter(c, o.arguments.size() == 4 ? &v : nullptr);
  uint8_t result = 0;
  if (!KEL_FAILED(rc)) rc = Kel_Dlms_Client_ExecuteAction(c, &t.object, t.object.Index, &result);
  if (KEL_FAILED(rc)) return failed(c, "invoking " + t.text, rc);
  if (result != 0) return refused("invoking " + t.text, result, true);
  out.text = t.text + " invoked: success\n";
  out.json = ",\"object\":" + jsonString(t.text) + ",\"result\":0";
  return Failure{};
}

Failure runObjects(Kel_Dlms_Client* c, Answer& out) {
  // Reads attribute 2 of the class 15 object 0.0.40.0.0.255, whose list is then decoded by
  // GetAssocLnClass_ObjectList.
  const Kel_Dlms_CosemObject list = {15, 0, {0, 0, 40, 0, 0, 255}, 2};
  uint8_t result = 0;
  const uint32_t rc = Kel_Dlms_Client_ReadValue(c, &list, &result);
  if (KEL_FAILED(rc)) return failed(c, "reading the object list", rc);
  if (result != 0) return refused("reading the object list", result, false);
  // At most 4096 entries are taken; count reports how many were stored.
  std::vector<Kel_Dlms_CosemObject> objects(4096);
  uint32_t count = 0;
  const uint32_t r = Kel_Dlms_Client_GetAssocLnClass_ObjectList(c, objects.data(), 4096, &count);
  if (KEL_FAILED(r)) return Failure{"reading the object list", r};
  char line[96];
  // The header's fourth column is blank; each row puts className there, while the JSON omits the
  // class name.
  std::snprintf(line, sizeof line, "%-6s %-7s %-22s %s\n", "class", "version", "logical name", "");
  out.text = line;
  out.json = ",\"objects\":[";
  for (uint32_t i = 0; i < count; ++i) {
    const Kel_Dlms_CosemObject& o = objects[i];
    std::snprintf(line, sizeof line, "%-6u %-7u %-22s %s\n", o.ClassId, o.Version, obisText(o.LogicalName).c_str(),
                  className(o.ClassId).c_str());
    out.text += line;
    out.json += std::string(i ? "," : "") + "{\"class\":" + std::to_string(o.ClassId) + ",\"version\":" +
                std::to_string(o.Version) + ",\"obis\":" + jsonString(obisText(o.LogicalName)) + "}";
  }
  out.json += "]";
  return Failure{};
}

// Accepts "YYYY-MM-DD HH:MM[:SS]". sscanf returns 5 without seconds, leaving s at 0, and 6 with
// them. Any character right after the seconds makes 7 and is refused. Example: "2026-01-14 00:00"
// gives 5 fields.
bool timeOf(const std::string& text, Kel_DateTime& t) {
  unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char tail = 0;
  const int n = std::sscanf(text.c_str(), "%u-%u-%u %u:%u:%u%c", &y, &mo, &d, &h, &mi, &s, &tail);
  if (n != 5 && n != 6) return false;
  // The year is checked against 9999 before narrowing to uint16_t. Other ranges are left to
  // Kel_Utils_CreateDateTime, whose failure rejects the text.
  return y <= 9999 && !KEL_FAILED(Kel_Utils_CreateDateTime(static_cast<uint16_t>(y), static_cast<uint8_t>(mo),
                                                           static_cast<uint8_t>(d), static_cast<uint8_t>(h),
                                                           static_cast<uint8_t>(mi), static_cast<uint8_t>(s), 0, &t));
}

Failure runProfile(Kel_Dlms_Client* c, const DlmsOptions& o, Answer& out) {
  // Uses class 7, version 1, attribute 3 first for the capture objects; Index becomes 2 for the
  // buffer later on.
  Kel_Dlms_CosemObject profile{7, 1, {}, 3};
  if (!parseObis(o.arguments[0], profile.LogicalName)) return Failure{"OBIS \"" + o.arguments[0] + "\" is not A.B.C.D.E.F", KEL_E_INVALID_ARG};
  Kel_Dlms_ReadProfileParams range{};
  Kel_Dlms_ReadProfileEntryParams entries{};
  if (!o.entries.empty()) {
    // Takes "A-B" or "A-". A is at least 1, and a B of 0 or none means the newest. Examples: "5-"
    // gives 5 and 0, "5-3" is refused, and "5" is refused for lacking the dash.
    const size_t dash = o.entries.find('-');
    uint64_t first = 0, last = 0;
    if (dash == std::string::npos || !number(o.entries.substr(0, dash), 1, UINT32_MAX, first) ||
        (dash + 1 < o.entries.size() && !number(o.entries.substr(dash + 1), 0, UINT32_MAX, last)) ||
        (last != 0 && last < first)) {
      return Failure{"--entries \"" + o.entries + "\" is not A-B with 1 <= A <= B (B 0 or left out: the newest)", KEL_E_INVALID_ARG};
    }
    entries.FirstEntry = static_cast<uint32_t>(first);
    entries.LastEntry = static_cast<uint32_t>(last);
  } else {
    // Only the bounds given are parsed; a missing one stays zero-initialized, which the help
    // describes as an open bound.
    if (!o.from.empty() && !timeOf(o.from, range.StartTime)) return Failure{"--from \"" + o.from + "\" is not \"YYYY-MM-DD HH:MM[:SS]\"", KEL_E_INVALID_ARG};
    if (!o.to.empty() && !timeOf(o.to, range.EndTime)) return Failure{"--to \"" + o.to + "\" is not \"YYYY-MM-DD HH:MM[:SS]\"", KEL_E_INVALID_ARG};
  }
  const std::string name = obisText(profile.LogicalName);

  // The columns: capture objects, and the scalers of the register columns.
  uint8_t result = 0;
  uint32_t truncated = 0;
  uint32_t rc = Kel_Dlms_Client_ReadProfile(c, &profile, &result, &truncated);
  if (KEL_FAILED(rc)) return failed(c, "reading the capture objects of " + name, rc);
  if (result != 0) return refused("reading the capture objects of " + name, result, false);
  Kel_Dlms_ProfileParams params{};
  Kel_Dlms_Client_GetProfileClass_Params(c, &params);
  // One column for each capture object, in the order of the buffer's cells.
  std::vector<Kel_Dlms_CosemObject> columns(params.CaptureObjectCount);
  for (uint32_t i = 0; i < params.CaptureObjectCount; ++i) {
    rc = Kel_Dlms_Client_GetProfileClass_ObjectParams(c, i, &columns[i], nullptr);
    if (KEL_FAILED(rc)) return Failure{"reading the capture objects of " + name, rc};
  }
  // The scalers are all read before the buffer, so no request comes between the buffer read and
  // the loop that fetches its cells.
  std::vector<Scale> scales(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    if (const uint8_t a = scalerAttribute(columns[i].ClassId, columns[i].Index)) {
      Failure failure;
      scales[i] = readScale(c, columns[i], a, failure);
      if (failure.code != KEL_OK) return failure;
    }
  }

  profile.Index = 2;
  // The profile is copied into both request structures, though only the one that matches the
  // chosen form is sent.
  entries.Profile = range.Profile = profile;
  rc = o.entries.empty() ? Kel_Dlms_Client_ReadProfileRange(c, &range, &result, &truncated)
                         : Kel_Dlms_Client_ReadProfileEntry(c, &entries, &result, &truncated);
  if (KEL_FAILED(rc)) return failed(c, "reading the buffer of " + name, rc);
  if (result != 0) return refused("reading the buffer of " + name, result, false);
  // The parameters are fetched again, so RowCount describes the buffer just read rather than the
  // capture objects.
  Kel_Dlms_Client_GetProfileClass_Params(c, &params);

  std::string header, jsonColumns;
  for (size_t i = 0; i < columns.size(); ++i) {
    const Kel_Dlms_CosemObject& col = columns[i];
    // Class 8 columns are labelled "time"; a known unit is added in brackets.
    std::string label = col.ClassId == 8 ? "time" : obisText(col.LogicalName);
    const std::string unit = scales[i].known ? unitName(scales[i].unit) : "";
    if (!unit.empty()) label += " [" + unit + "]";
    header += (i ? "  " : "") + label;
    jsonColumns += std::string(i ? "," : "") + "{\"class\":" + std::to_string(col.ClassId) + ",\"obis\":" +
                   jsonString(obisText(col.LogicalName)) + ",\"attribute\":" + std::to_string(col.Index) +
                   ",\"unit\":" + jsonString(unit) + "}";
  }
  out.text = header + "\n";
  out.json = ",\"profile\":" + jsonString(name) + ",\"columns\":[" + jsonColumns + "],\"rows\":[";
  for (uint32_t r = 0; r < params.RowCount; ++r) {
    std::string line, json;
    // The k == 0 term makes at least one pass even with no columns. The loop ends at the first
    // cell the client cannot give.
    for (uint32_t k = 0; k < columns.size() || k == 0; ++k) {
      Kel_Dlms_ValueParams cell{};
      if (KEL_FAILED(Kel_Dlms_Client_GetProfileClass_ValueParams(c, r, k, &cell))) break;
      double physical = 0;
      // Cells beyond the known columns are printed unscaled.
      const std::string scaled = k < scales.size() ? scaledText(cell, scales[k], &physical) : "";
      line += (k ? "  " : "") + (scaled.empty() ? valueText(cell) : scaled);
      json += (k ? "," : "") + (scaled.empty() ? valueJson(cell) : jsonNumber(physical));
    }
    out.text += line + "\n";
    out.json += std::string(r ? "," : "") + "[" + json + "]";
  }
  // Truncation is reported both as a JSON member and, with the row count, on standard error.
  out.json += "],\"truncated\":" + std::string(truncated ? "true" : "false");
  if (truncated) {
    std::fprintf(stderr, "kelmora: profile: the answer did not fit; the first %u rows are shown\n", params.RowCount);
  }
  return Failure{};
}

// Checks the arguments of the command before any line is opened; returns a usage error or "".
std::string validate(const DlmsOptions& o) {
  // Runs before the line is opened, so argument errors cost no connection. The --entries text is
  // checked only in runProfile.
  if (o.command == "get" || o.command == "set" || o.command == "action") {
    Target t;
    const std::string problem = target(o.arguments, t);
    if (!problem.empty()) return problem;
    if (o.arguments.size() == 4) {
      ValueStore store;
      Kel_Dlms_ValueParams v{}, integer{};
      Kel_Dlms_Utils_SetValue(KEL_DLMS_TAG_INTEGER, &integer, 0);
      std::string message;
      // A typed value is checked now; an untyped one is read in the attribute's type later (set) or
      // as an integer (action).
      if (!store.parse(o.arguments[3], o.command == "action" ? &integer : nullptr, v, message) &&
          message.rfind("give the value's type", 0) != 0) {
        return "VALUE: " + message;
      }
    }
  }
  if (o.command == "profile") {
    uint8_t name[6];
    Kel_DateTime t{};
    if (!parseObis(o.arguments[0], name)) return "OBIS \"" + o.arguments[0] + "\" is not A.B.C.D.E.F";
    if (!o.from.empty() && !timeOf(o.from, t)) return "--from \"" + o.from + "\" is not \"YYYY-MM-DD HH:MM[:SS]\"";
    if (!o.to.empty() && !timeOf(o.to, t)) return "--to \"" + o.to + "\" is not \"YYYY-MM-DD HH:MM[:SS]\"";
  }
  return "";
}

}  // namespace

// Tells whether the protocol chosen is dlms, in either the "--protocol=dlms" or the "--protocol
// dlms" form.
bool chosen(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--protocol=dlms" || (args[i] == "--protocol" && i + 1 < args.size() && args[i + 1] == "dlms")) {
      return true;
    }
  }
  return false;
}

// The steps run in a fixed order: parse, help, usage, validate, secrets, output, interrupt, line,
// lock, session, password wipe, command, report. Usage, validation and secret problems exit with
// kExitUsage, while meter and library failures go through report.
int run(const std::vector<std::string>& args) {
  DlmsOptions o;
  bool wantHelp = false;
  const std::string problem = parse(args, o, wantHelp);
  if (wantHelp) {
    // Help is printed whenever it was asked for, even if parse stopped on a later error.
    std::fputs((o.command.empty() ? help() : commandHelp(o.command)).c_str(), stdout);
    return kExitOk;
  }
  if (!problem.empty()) {
    std::fprintf(stderr, "kelmora: %s\nTry \"kelmora --protocol dlms --help\".\n", problem.c_str());
    return kExitUsage;
  }
  const std::string invalid = validate(o);
  if (!invalid.empty()) {
    std::fprintf(stderr, "kelmora: %s\nTry \"kelmora --protocol dlms %s --help\".\n", invalid.c_str(), o.command.c_str());
    return kExitUsage;
  }
  Kel_Dlms_AarqParams aarq{};
  const std::string secrets = loadSecrets(o, aarq);
  if (!secrets.empty()) {
    std::fprintf(stderr, "kelmora: %s\n", secrets.c_str());
    return kExitUsage;
  }

  Output output(o.json ? Format::Json : Format::Table);
  auto report = [&](const ToolFailure& failure) {
    output.failure(o.command, failure);
    return exitStatusOf(failure);
  };
  // The Stop rule is set before the line is opened, so Ctrl-C also ends the wait for the lock.
  interrupt::install();
  interrupt::setRule(interrupt::Rule::Stop);
  Line line;
  // A failed open is kept and reported only after the password has been wiped.
  const ToolFailure opened = line.open(lineOptions(o), nullptr);
  Meter meter;  // what operationFailure needs to name the line
  meter.line = &line;
  meter.description = "the meter on " + line.name();
  // Ctrl-C and a failed line are said the tool's way; the client's other failures with its own cause.
  auto stepFailure = [&](const Failure& f) {
    const uint32_t kind = KEL_KIND(f.code);
    if (kind == KEL_STOP_REQUESTED || kind == KEL_E_SYSTEM) return operationFailure(meter, f.step, f.code);
    return ToolFailure::library(f.step, f.code);
  };
  // The whole command, association and release included, holds the device's lock: another program on
  // the same line waits its turn. The session is disposed before the line gives the lock back.
  uint32_t rc = opened.ok() ? line.lock(kLineWaitMs, output) : KEL_OK;
  const bool locked = opened.ok() && !KEL_FAILED(rc) && rc != KEL_STOP_REQUESTED;
  // Declared after line, so it is destroyed before the line and the association ends while the
  // lock is still held.
  Session session;
  if (locked) rc = session.open(o, line, aarq);
  // The volatile writes keep the wipe from being dropped as a dead store. The wipe comes before
  // every return that follows the line's opening.
  volatile uint8_t* secret = aarq.Password;  // the client keeps its own copy
  for (size_t i = 0; i < sizeof aarq.Password; ++i) secret[i] = 0;
  if (!opened.ok()) return report(opened);
  if (!locked) return report(operationFailure(meter, "waiting for the line", rc));
  if (KEL_FAILED(rc)) return report(stepFailure(Failure{"creating the DLMS client", rc}));

  Answer out;
  Kel_Dlms_Client* c = session.client();
  Failure f;
  if (o.command == "get") f = runGet(c, o, out);
  else if (o.command == "set") f = runSet(c, o, out);
  else if (o.command == "action") f = runAction(c, o, out);
  else if (o.command == "objects") f = runObjects(c, out);
  else f = runProfile(c, o, out);
  // Printed before the failure check, so the next counter is shown even when the command failed.
  if (session.counter.Use == 1) std::fprintf(stderr, "kelmora: next invocation counter %u\n", session.counter.Counter);
  if (f.code != KEL_OK) return report(stepFailure(f));
  // JSON output is one object: "command", "ok":true, then the command's own members, each of which
  // starts with a comma.
  output.out(o.json ? "{\"command\":" + jsonString(o.command) + ",\"ok\":true" + out.json + "}\n" : out.text);
  return kExitOk;
}

}  // namespace kel::tools::dlms
