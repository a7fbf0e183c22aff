/*
 * Turns the tool's argument list into an Options value and builds its help and version text,
 * without opening or sending anything, so every usage error is reported before a line is touched.
 * One table, kOptions, describes each option: how its value is taken, which Options member it
 * writes through a pointer-to-member, its limits, which connection it chooses and which commands
 * it belongs to. parseCommandLine walks the arguments once against that table, taking any word
 * that is not an option as the command and later words as its arguments. It then checks the whole
 * result against the chosen meter family and command.
 */
#include "options.h"

#include <kelmora/version.h>

#include <cerrno>
#include <cstdlib>

#include "family.h"

namespace kel::tools {

namespace {

// Shared tail of both the general help and each command's help, so the connection, line, meter and
// output options appear in every help text.
const char kConnectionHelp[] =
    "Connection (exactly one):\n"
    "  --port DEVICE          serial port (/dev/ttyUSB0, or 1 for the first USB or board port)\n"
    "  --tcp HOST:PORT        TCP connection to a converter or a meter; HOST is a name, an IPv4\n"
    "                         address or an IPv6 address in brackets ([2001:db8::5]:5000)\n"
    "  --udp HOST:PORT        the same over UDP\n"
    "  --simulate             a built-in simulated meter, no hardware needed\n"
    "Line:\n"
    "  --baud N               line speed of the serial port and of the meter client (default 9600)\n"
    "  --parity P             none (default), odd or even\n"
    "Meter:\n"
    "  --protocol NAME        meter family (default three-phase; see the list above)\n"
    "  --address N            network address of the meter (default 0): 0 to 255 for three-phase\n"
    "                         meters, 32 bits for single-phase meters\n"
    "  --level 1|2            access level of the session: 1 reads only, 2 (default) may also\n"
    "                         change settings; the password must be the one of that level\n"
    "                         (meters with passwords: three-phase)\n"
    "  --password-file FILE   read the meter password from the first line of FILE; otherwise it\n"
    "                         is taken from the environment variable KELMORA_PASSWORD, else the\n"
    "                         library's default password is sent (the built-in simulator's\n"
    "                         password is known to the tool)\n"
    "  --timeout MS           answer time-out in milliseconds (default 1000)\n"
    "  --inter-byte-timeout MS  gap allowed inside one answer (default 50)\n"
    "  --connect-timeout MS   TCP connect time-out (default 3000)\n"
    "Output:\n"
    "  --json                 JSON: one object, or for commands that read rows one object a line\n"
    "                         (a header, one per row, an end line with ok and the row count)\n"
    "  --csv                  comma-separated rows with a header line (commands that read rows)\n"
    "  --trace                every frame sent and received on standard error, passwords blanked\n"
    "  --yes                  do not ask before writes that change the meter's behaviour\n"
    "  --version              the tool's and the library's version\n"
    "  -h, --help             this help; \"kelmora COMMAND --help\" explains one command\n";

// Accepts only plain decimal digits filling the whole text. The leading-digit test refuses the
// empty text, leading spaces and a sign, which strtoull would otherwise skip or negate. errno
// catches values beyond unsigned long long, and max caps the range. For example, "65536" with max
// 65535 fails, and "12x" fails because end stops at 'x'. value is left untouched on failure.
bool parseUnsigned(const std::string& text, uint64_t max, uint64_t& value) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || end == nullptr || *end != '\0' || v > max) return false;
  value = v;
  return true;
}

// Every refusal goes through here, so the caller sees status UsageError and a one-line message,
// and the partly filled Options is to be ignored.
ParseResult usageError(const std::string& message) {
  ParseResult r;
  r.status = ParseStatus::UsageError;
  r.message = message;
  return r;
}

// How an option is taken from the command line.
enum class OptionKind {
  kHelp,      // -h, --help
  kVersion,   // --version
  kFlag,      // sets a bool; "--name=value" is not this option
  kText,      // a non-empty text
  kNumber,    // a whole number from 0 (or 1) to a maximum
  kTariff,    // 0 to 4 or "all"
  kEndpoint,  // HOST:PORT
  kParity,    // none, odd, even
  kLevel,     // 1 or 2
};

// One option of the tool: its name, what it takes and where it goes, and the commands it belongs to.
struct OptionInfo {
  const char* name;
  OptionKind kind;
  // At most one of flag, text and number is set, chosen by kind. Kinds such as kParity, kLevel,
  // kTariff and kEndpoint write their own Options members in the switch of parseCommandLine and
  // leave all three null.
  bool Options::*flag = nullptr;
  std::string Options::*text = nullptr;
  uint32_t Options::*number = nullptr;
  // Upper bound for kNumber and kTariff values; parseUnsigned refuses anything above it.
  uint64_t maximum = 0;
  const char* zeroRefused = nullptr;  // kNumber: the message when 0 is given; null when 0 is allowed
  const char* needs = nullptr;        // kText: what the option needs, for the message when it is missing
  LinkKind link = LinkKind::None;     // the connection this option chooses
  const char* onlyFor = nullptr;      // space-separated commands it belongs to; null for every command
  const char* onlyForText = nullptr;  // those commands in the usage error
};

// Entries are aggregate-initialised in member order, so an entry that sets link or onlyFor must
// spell out every earlier member as null or 0. --simulate is a kFlag with no member to set; it
// only chooses its link. The whole-word match in belongsTo reads the space-separated onlyFor
// lists.
const OptionInfo kOptions[] = {
    {"-h", OptionKind::kHelp},
    {"--help", OptionKind::kHelp},
    {"--version", OptionKind::kVersion},
    {"--json", OptionKind::kFlag, &Options::json},
    {"--csv", OptionKind::kFlag, &Options::csv},
    {"--trace", OptionKind::kFlag, &Options::trace},
    {"--yes", OptionKind::kFlag, &Options::yes},
    {"--simulate", OptionKind::kFlag, nullptr, nullptr, nullptr, 0, nullptr, nullptr, LinkKind::Simulate},
    {"--port", OptionKind::kText, nullptr, &Options::serialPort, nullptr, 0, nullptr, "a device", LinkKind::Serial},
    {"--tcp", OptionKind::kEndpoint, nullptr, nullptr, nullptr, 0, nullptr, nullptr, LinkKind::Tcp},
    {"--udp", OptionKind::kEndpoint, nullptr, nullptr, nullptr, 0, nullptr, nullptr, LinkKind::Udp},
    {"--baud", OptionKind::kNumber, nullptr, nullptr, &Options::baud, 4000000, "must be a line speed"},
    {"--parity", OptionKind::kParity},
    {"--protocol", OptionKind::kText, nullptr, &Options::protocol, nullptr, 0, nullptr, "a meter family"},
    // Up to 32 bits (single-phase meters); the family's own limit is checked once the family is known.
    {"--address", OptionKind::kNumber, nullptr, nullptr, &Options::address, 0xFFFFFFFFu},
    {"--level", OptionKind::kLevel},
    {"--password-file", OptionKind::kText, nullptr, &Options::passwordFile, nullptr, 0, nullptr, "a file name"},
    {"--timeout", OptionKind::kNumber, nullptr, nullptr, &Options::answerTimeoutMs, 600000, "must be at least 1 ms"},
    {"--inter-byte-timeout", OptionKind::kNumber, nullptr, nullptr, &Options::interByteTimeoutMs, 60000,
     "must be at least 1 ms"},
    {"--connect-timeout", OptionKind::kNumber, nullptr, nullptr, &Options::connectTimeoutMs, 600000,
     "must be at least 1 ms"},
    {"--tariff", OptionKind::kTariff, nullptr, nullptr, nullptr, 4, nullptr, nullptr, LinkKind::None, "energy",
     "the energy command"},
    {"--array", OptionKind::kNumber, nullptr, nullptr, &Options::array, 15, nullptr, nullptr, LinkKind::None, "energy",
     "the energy command"},
    {"--month", OptionKind::kNumber, nullptr, nullptr, &Options::month, 12, "must be 1 to 12", nullptr, LinkKind::None,
     "energy", "the energy command"},
    {"--quadrants", OptionKind::kFlag, &Options::quadrants, nullptr, nullptr, 0, nullptr, nullptr, LinkKind::None,
     "energy", "the energy command"},
    {"--additional", OptionKind::kFlag, &Options::additional, nullptr, nullptr, 0, nullptr, nullptr, LinkKind::None,
     "profile", "the profile command"},
    {"--from", OptionKind::kText, nullptr, &Options::from, nullptr, 0, nullptr, "a time \"YYYY-MM-DD HH:MM\"",
     LinkKind::None, "profile events", "the profile and events commands"},
    {"--to", OptionKind::kText, nullptr, &Options::to, nullptr, 0, nullptr, "a time \"YYYY-MM-DD HH:MM\"",
     LinkKind::None, "profile events", "the profile and events commands"},
    {"--journal-type", OptionKind::kNumber, nullptr, nullptr, &Options::journalType, 12, nullptr, nullptr,
     LinkKind::None, "events", "the events command"},
    {"--last", OptionKind::kNumber, nullptr, nullptr, &Options::last, 100000, "must be at least 1", nullptr,
     LinkKind::None, "events", "the events command"},
    {"--export", OptionKind::kText, nullptr, &Options::exportFile, nullptr, 0, nullptr, "a file name", LinkKind::None,
     "tariff", "the tariff command"},
};

// Exact, linear match on the whole name; an unknown name, including any short option other than
// -h, gives null.
const OptionInfo* findOption(const std::string& name) {
  for (const auto& o : kOptions) {
    if (name == o.name) return &o;
  }
  return nullptr;
}

// Surrounds both the list and the command with spaces so that only whole words match. For example,
// in " profile events ", the command "event" is not found but "events" is. A null list means the
// option belongs to every command.
bool belongsTo(const OptionInfo& option, const std::string& command) {
  if (option.onlyFor == nullptr) return true;
  const std::string list = std::string(" ") + option.onlyFor + " ";
  return list.find(" " + command + " ") != std::string::npos;
}

// "HOST:PORT" with the host a name, an IPv4 address or a bracketed IPv6 address.
bool parseEndpoint(const std::string& text, std::string& host, uint16_t& port) {
  // The last colon splits off the port, so an IPv6 address keeps its own colons. For example,
  // "[2001:db8::5]:5000" gives the host part "[2001:db8::5]" and port 5000. colon == 0 means an
  // empty host, and port 0 is refused.
  const size_t colon = text.rfind(':');
  uint64_t number = 0;
  if (colon == std::string::npos || colon == 0 || !parseUnsigned(text.substr(colon + 1), 65535, number) ||
      number == 0) {
    return false;
  }
  std::string h = text.substr(0, colon);
  // h is not empty here because colon > 0. A bracketed host needs at least one character inside,
  // so "[]" is refused.
  if (h.front() == '[') {
    if (h.size() < 3 || h.back() != ']') return false;
    h = h.substr(1, h.size() - 2);
  } else if (h.find(':') != std::string::npos) {
    return false;  // an IPv6 address needs its brackets before ":PORT"
  }
  // Only bytes up to and including space are refused. The host is not otherwise checked here; a
  // bad name shows up only when it is used.
  for (char c : h) {
    if (static_cast<unsigned char>(c) <= ' ') return false;
  }
  // host and port are written only on success, so a refused endpoint leaves the earlier values in
  // place.
  host = h;
  port = static_cast<uint16_t>(number);
  return true;
}

}  // namespace

// Exact membership in a fixed list. Any other speed, for example 14400, passes parsing as a number
// and is refused later by parseCommandLine.
bool supportedBaud(uint32_t baud) {
  static const uint32_t kRates[] = {110,    300,     600,     1200,    2400,    4800,    9600,    19200,
                                    38400,  57600,   115200,  230400,  460800,  500000,  576000,  921600,
                                    1000000, 1152000, 1500000, 2500000, 3000000, 3500000, 4000000};
  for (uint32_t rate : kRates) {
    if (rate == baud) return true;
  }
  return false;
}

// Combines the tool's compile-time version string with the text the library reports at run time;
// the text ends in a newline, ready to print.
std::string versionText() {
  return std::string("kelmora ") + KELMORA_VERSION_STRING + " (library " + Kel_Version_Text() + ")\n";
}

// Family and command names are padded to column 17. A name of 17 or more characters gets a single
// space instead, so it never runs into its description. For example, "three-phase" (11 characters)
// gets 6 spaces. Only the commands of the given family are listed, and the DLMS lines are fixed
// text rather than taken from families().
std::string generalHelp(const Family& family) {
  std::string out =
      "Usage: kelmora [OPTIONS] COMMAND [COMMAND OPTIONS]\n"
      "Reads and configures electricity meters over a serial port, TCP, UDP or a built-in simulator.\n"
      "\n"
      "Meter families (--protocol):\n";
  for (const Family* f : families()) {
    const std::string name = f->name;
    out += "  " + name + std::string(name.size() < 17 ? 17 - name.size() : 1, ' ') + f->description + "\n";
  }
  out += "  dlms             DLMS/COSEM meters by class, logical name and attribute (their own commands:\n"
         "                   \"kelmora --protocol dlms --help\")\n";
  out += "\"kelmora detect --port DEVICE\" finds a DLMS meter's HDLC address (\"kelmora detect --help\").\n";
  out += "\nCommands (" + std::string(family.name) + "):\n";
  for (size_t i = 0; i < family.commandCount; ++i) {
    const std::string name = family.commands[i].name;
    out += "  " + name + std::string(name.size() < 17 ? 17 - name.size() : 1, ' ') + family.commands[i].summary + "\n";
  }
  out += "\n";
  out += kConnectionHelp;
  out +=
      "\n"
      "Exit status: 0 success; 1 the meter, the line or the library failed (the cause, the next step\n"
      "and the library's result code are printed); 2 the command line or an input file is wrong, or\n"
      "a write was not confirmed (nothing was sent); 130 interrupted by Ctrl-C.\n"
      "Ctrl-C during a read prints what was read so far; during a write that must not stop halfway\n"
      "(tariff schedule, clock, relay) the tool finishes the write first; during a firmware update it\n"
      "stops after the block on the line.\n"
      "\n"
      "Examples:\n"
      "  kelmora --simulate identity\n"
      "  kelmora --port /dev/ttyUSB0 --address 5 --password-file ~/.meter-pass energy --tariff all\n"
      "  KELMORA_PASSWORD=$(cat ~/.meter-pass) kelmora --tcp 10.0.0.5:5000 --json instant\n"
      "  kelmora --simulate profile --from \"$(date -d yesterday +%F) 00:00\" --to \"$(date -d yesterday +%F) 23:30\" --csv\n"
      "\n"
      "See kelmora(1) for everything, with examples.\n";
  return out;
}

// Empty when the family has no such command. parseCommandLine calls it only after findCommand has
// confirmed the name.
std::string commandHelp(const Family& family, const std::string& command) {
  const CommandSpec* c = findCommand(family, command);
  if (c == nullptr) return "";
  return std::string("Usage: kelmora [OPTIONS] ") + c->synopsis + "\n\n" + c->details + "\n" + kConnectionHelp;
}

// The first loop applies each argument in turn; the checks after it run in a fixed order. Version
// wins over everything, then the family and command are resolved, then help is answered, and only
// then are the command, the connection and the per-command options required. That order lets
// "kelmora --help" and "kelmora --version" run without a connection or a command.
ParseResult parseCommandLine(const std::vector<std::string>& args, Options& options) {
  // Reset so that a reused Options carries nothing over from an earlier call.
  options = Options{};
  bool wantHelp = false;
  bool wantVersion = false;
  int linkCount = 0;
  std::string commandWord;

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // "--name=value" and "--name value" are both accepted for options that take a value.
    std::string name = arg;
    std::string inlineValue;
    bool hasInline = false;
    // Only arguments starting with "--" are split at the first '=', so "-h=x" stays one unknown
    // word. For example, "--timeout=500" gives the name "--timeout" and the value "500", and any
    // later '=' stays in the value.
    if (arg.rfind("--", 0) == 0) {
      const size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        name = arg.substr(0, eq);
        inlineValue = arg.substr(eq + 1);
        hasInline = true;
      }
    }
    // An inline value wins. Otherwise the next argument is consumed by advancing i, so the loop
    // does not see it again, even when it starts with '-' (for example, "--password-file -x" takes
    // "-x"). The lambda returns false only when the list has ended.
    auto takeValue = [&](std::string& out) -> bool {
      if (hasInline) {
        out = inlineValue;
        return true;
      }
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };

    const OptionInfo* option = findOption(name);
    // Flags, help and version take no value, so "--json=1" is treated as not an option and is then
    // refused as unknown because it starts with '-'.
    if (option != nullptr && (option->kind == OptionKind::kFlag || option->kind == OptionKind::kHelp ||
                              option->kind == OptionKind::kVersion) &&
        hasInline) {
      option = nullptr;
    }
    if (option == nullptr) {
      // A lone "-" is taken as a word. The first word is the command and the rest are its
      // arguments, whether they stand before or after the options.
      if (arg.size() > 1 && arg[0] == '-') return usageError("unknown option " + arg);
      if (commandWord.empty()) {
        commandWord = arg;
      } else {
        options.arguments.push_back(arg);
      }
      continue;
    }

    switch (option->kind) {
      case OptionKind::kHelp:
        wantHelp = true;
        break;
      case OptionKind::kVersion:
        wantVersion = true;
        break;
      case OptionKind::kFlag:
        // A null flag member, as for --simulate, sets nothing; such an entry counts only through
        // its link below.
        if (option->flag != nullptr) options.*(option->flag) = true;
        break;
      case OptionKind::kText: {
        std::string& target = options.*(option->text);
        // Refuses both a missing and an empty value, "--port=" as well as "--port ''". The message
        // comes from the entry's needs text.
        if (!takeValue(target) || target.empty()) return usageError("option " + name + " needs " + option->needs);
        break;
      }
      case OptionKind::kNumber: {
        std::string text;
        uint64_t number = 0;
        if (!takeValue(text)) return usageError("option " + name + " needs a value");
        if (!parseUnsigned(text, option->maximum, number)) {
          return usageError("option " + name + ": \"" + text + "\" is not a number from 0 to " +
                            std::to_string(option->maximum));
        }
        // Zero is checked after the range. For example, --month 0 gives "must be 1 to 12", while
        // --array 0 is accepted because its zeroRefused is null.
        if (number == 0 && option->zeroRefused != nullptr) {
          return usageError("option " + name + " " + option->zeroRefused);
        }
        // Every kNumber maximum in kOptions fits in 32 bits, so the cast keeps the value.
        options.*(option->number) = static_cast<uint32_t>(number);
        break;
      }
      case OptionKind::kTariff: {
        std::string text;
        uint64_t number = 0;
        if (!takeValue(text)) return usageError("option --tariff needs 0 to 4 or all");
        if (text == "all") {
          // "all" becomes the sentinel kAllTariffs; otherwise the entry's maximum of 4 limits the
          // number to 0 to 4.
          options.tariff = kAllTariffs;
        } else if (parseUnsigned(text, option->maximum, number)) {
          options.tariff = static_cast<int>(number);
        } else {
          return usageError("option --tariff: \"" + text + "\" is not 0 to 4 or all");
        }
        break;
      }
      case OptionKind::kEndpoint: {
        std::string target;
        if (!takeValue(target)) return usageError("option " + name + " needs HOST:PORT");
        // --tcp and --udp both write host and port here; which of the two was given is recorded
        // only through the link below.
        if (!parseEndpoint(target, options.host, options.port)) {
          return usageError("option " + name + ": \"" + target +
                            "\" is not HOST:PORT with a port from 1 to 65535 (an IPv6 address in brackets)");
        }
        break;
      }
      case OptionKind::kParity: {
        std::string text;
        if (!takeValue(text)) return usageError("option --parity needs none, odd or even");
        if (text == "none") {
          // Parity is stored as 0 none, 1 odd, 2 even.
          options.parity = 0;
        } else if (text == "odd") {
          options.parity = 1;
        } else if (text == "even") {
          options.parity = 2;
        } else {
          return usageError("option --parity: \"" + text + "\" is not none, odd or even");
        }
        break;
      }
      case OptionKind::kLevel: {
        std::string text;
        // Only the exact texts "1" and "2" are accepted, so "01" or " 2" is refused.
        if (!takeValue(text) || (text != "1" && text != "2")) {
          return usageError("option --level needs 1 (read only) or 2 (configuration)");
        }
        options.level = text == "1" ? 1 : 2;
        break;
      }
    }
    // Every occurrence counts, even of the same option, so "--simulate --simulate" gives a count
    // of 2 and is refused later. The last link given is the one kept.
    if (option->link != LinkKind::None) {
      options.link = option->link;
      ++linkCount;
    }
  }

  // Version is answered before any other check, even for an unknown family or command.
  if (wantVersion) {
    ParseResult r;
    r.status = ParseStatus::Version;
    r.message = versionText();
    return r;
  }
  // With no --protocol, the first family that families() returns is the default, so the order of
  // that list decides it.
  if (options.protocol.empty()) options.protocol = families().front()->name;
  const Family* family = findFamily(options.protocol);
  if (family == nullptr) {
    std::string known;
    for (const Family* f : families()) known += (known.empty() ? "" : ", ") + std::string(f->name);
    return usageError("unknown meter family \"" + options.protocol + "\" (--protocol takes " + known + ")");
  }
  // The command is looked up in the chosen family. When another family offers it, the message says
  // the chosen family lacks it rather than calling it unknown.
  if (!commandWord.empty()) {
    if (findCommand(*family, commandWord) == nullptr) {
      for (const Family* other : families()) {
        if (findCommand(*other, commandWord) != nullptr) {
          return usageError(commandWord + " is not offered by " + family->name + " meters");
        }
      }
      return usageError("unknown command \"" + commandWord + "\"");
    }
    options.command = commandWord;
  }
  // Help comes after the family and command checks, so "--help" with an unknown command is a usage
  // error, and with a known command it gives that command's help.
  if (wantHelp) {
    ParseResult r;
    r.status = ParseStatus::Help;
    r.message = options.command.empty() ? generalHelp(*family) : commandHelp(*family, options.command);
    return r;
  }
  // These requirements are checked only after help has been answered, so help needs neither a
  // command nor a connection.
  if (options.command.empty()) return usageError("no command given");
  if (linkCount == 0) return usageError("no connection given: use --port, --tcp, --udp or --simulate");
  if (linkCount > 1) return usageError("give only one of --port, --tcp, --udp and --simulate");
  // Not null here: an empty command word was refused just above, and a non-empty one was found in
  // this family earlier.
  const CommandSpec& command = *findCommand(*family, options.command);
  // The table allows addresses up to 32 bits; the family's own limit can only be checked now that
  // the family is known. For example, it might allow 0 to 255.
  if (options.address > family->maxAddress) {
    return usageError("option --address: \"" + std::to_string(options.address) + "\" is not a number from 0 to " +
                      std::to_string(family->maxAddress) + " (a " + family->name + " meter's address)");
  }

  // Options that belong to some commands only.
  for (const auto& arg : args) {
    // A second pass over the raw arguments, because belongsTo needs the command, which is known
    // only now. Each argument's name is cut at '=' as in the first loop.
    const std::string name = arg.substr(0, arg.find('='));
    const OptionInfo* option = findOption(name);
    if (option != nullptr && !belongsTo(*option, options.command)) {
      return usageError("option " + name + " belongs to " + option->onlyForText);
    }
  }
  if (options.csv && options.json) return usageError("give only one of --json and --csv");
  // command.rows marks the commands whose output is a stream of rows, the only ones with a CSV
  // form.
  if (options.csv && !command.rows) {
    return usageError("option --csv belongs to the commands that read rows (energy, instant, events, profile)");
  }
  // Checked here rather than while parsing, so the default speed goes through the same test as a
  // given one.
  if (!supportedBaud(options.baud)) {
    return usageError("option --baud: " + std::to_string(options.baud) + " is not a line speed a serial port takes");
  }
  // Parity is accepted with a serial port and with the simulator, and refused with TCP or UDP.
  if (options.link != LinkKind::Serial && options.link != LinkKind::Simulate && options.parity != 0) {
    return usageError("option --parity belongs to serial lines (--port)");
  }
  // A default ParseResult has status Run and an empty message.
  return {};
}

}  // namespace kel::tools
