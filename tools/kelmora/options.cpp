#include "options.h"

#include <cerrno>
#include <cstdlib>

namespace kel::tools {

namespace {

struct CommandInfo {
  const char* name;
  const char* synopsis;
  const char* summary;
  const char* details;
};

const CommandInfo kCommands[] = {
    {"identity", "identity", "serial number, date of manufacture and firmware version",
     "Reads the meter's serial number and date of manufacture, the firmware version of its\n"
     "measuring part and the two variant option bytes of its identification block.\n"},
    {"time", "time", "the meter's clock and its season (summer or winter time)",
     "Reads the meter's clock. The time is shown as the meter keeps it (its own local time);\n"
     "the season tells whether the meter currently keeps summer or winter time.\n"},
    {"set-time", "set-time [now | \"YYYY-MM-DD HH:MM:SS\"]", "sets the meter's clock",
     "Sets the meter's clock to this computer's local time (\"now\", the default) or to the\n"
     "given local time. The meter's clock is read first: a difference below 236 seconds is\n"
     "corrected with the meter's clock-correction request, a larger one sets the clock in full.\n"
     "A meter may refuse a second correction on the same day; the full set is then used.\n"},
    {"energy", "energy [--tariff 0-4|all] [--array N] [--month 1-12] [--quadrants]",
     "energy registers by tariff (A+, A-, R+, R-)",
     "Reads the energy registers, one group per tariff: active import and export, reactive\n"
     "import and export (or, with --quadrants, reactive energy of quadrants 1 to 4).\n"
     "  --tariff T   0 for the total over all tariffs, 1 to 4 for one tariff, all (default)\n"
     "               for tariffs 1 to 4 and the total\n"
     "  --array N    energy array: 0 since reset (default), 1 current year, 2 previous year,\n"
     "               3 a month (with --month), 4 current day, 5 previous day, 6 and above as the\n"
     "               meter defines them\n"
     "  --month M    month 1 to 12 for array 3\n"
     "  --quadrants  reactive energy by quadrant\n"},
    {"instant", "instant", "instant values: powers, voltages, currents, cos phi, frequency",
     "Reads the meter's instant values: active, reactive and apparent powers (total and per\n"
     "phase), phase voltages, phase currents, power factors, frequency, angles between the\n"
     "phase voltages and, where the meter offers them, voltage distortion and temperature.\n"},
    {"load", "load [on | off]", "load relay state, or switch the load on or off",
     "Without an argument, reads whether the load relay is on. With \"on\" or \"off\" it switches\n"
     "the load and then reads the state back. Switching needs an access level that allows it.\n"},
    {"profile", "profile [--additional] --from \"YYYY-MM-DD HH:MM\" --to \"YYYY-MM-DD HH:MM\" [--csv]",
     "load profile (or additional profile) records over a period",
     "Reads the records of the load profile whose periods start within the given times (both\n"
     "included), oldest first, with the energy the meter counted in each period.\n"
     "  --from TIME     first period start, \"YYYY-MM-DD HH:MM\" (seconds may follow)\n"
     "  --to TIME       last period start\n"
     "  --additional    the additional profile instead of the load profile\n"
     "  --csv           comma-separated values with a header line instead of a table\n"},
    {"events", "events [--from TIME] [--to TIME] [--journal-type N] [--last N]",
     "event journal entries, oldest first",
     "Reads the entries of the meter's event journals in time order. Each event shows its\n"
     "journal type and its event code within that journal.\n"
     "  --from TIME        only events at or after \"YYYY-MM-DD HH:MM\" (default: the oldest)\n"
     "  --to TIME          only events at or before this time (default: the newest)\n"
     "  --journal-type N   only journal type N: 1 to 9, 11 and 12 the standard event\n"
     "                     journals, 10 the maker's own events; 0, the default, every journal\n"
     "  --last N           show only the newest N events\n"},
    {"tariff", "tariff", "tariff schedule: seasons, weeks, day switch points, special days",
     "Reads the meter's tariff schedule: the seasons (start date and week profile), the week\n"
     "profiles (the day profile of each weekday), the day profiles (from which time of day\n"
     "which tariff is in force) and the special days that use another day profile.\n"},
    {"tariff-write", "tariff-write FILE", "writes a tariff schedule from a text file",
     "Writes the tariff schedule described in FILE to the meter, then reads it back and shows it.\n"
     "The whole file is checked before anything is sent. One statement a line; '#' starts a\n"
     "comment; identifiers are 1 to 255:\n"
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
     "  special 01-07 2\n"},
    {"display", "display", "display lists and display periods",
     "Reads what the meter's display shows: main list A, main list B and the auxiliary list\n"
     "(meter item numbers with the value each shows) and the display periods.\n"},
    {"firmware-update", "firmware-update FILE", "loads a TI-TXT firmware image into the meter",
     "Loads the firmware image in FILE (TI-TXT text: \"@address\" lines, lines of hexadecimal\n"
     "bytes, \"q\" at the end) into the meter. The image is checked first; a malformed image is\n"
     "refused before anything is sent. Progress goes to standard error: a bar on a terminal,\n"
     "else a line per percent. The update can take many minutes on a 9600-baud line.\n"},
};

const CommandInfo* findCommand(const std::string& name) {
  for (const auto& c : kCommands) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

const char kConnectionHelp[] =
    "Connection (exactly one):\n"
    "  --port DEVICE          serial port (for example /dev/ttyUSB0, or 1 for the first port);\n"
    "                         9600 baud, 8 data bits, no parity, 1 stop bit\n"
    "  --tcp HOST:PORT        TCP connection to a converter or a meter (dotted IPv4 address)\n"
    "  --simulate             a built-in simulated meter of the chosen protocol, no hardware needed\n"
    "Meter:\n"
    "  --protocol NAME        three-phase (default), single-phase, or dlms for DLMS/COSEM meters\n"
    "                         (\"kelmora --protocol dlms --help\" shows their own commands)\n"
    "                         \"kelmora detect --port DEVICE\" finds a DLMS meter's HDLC address\n"
    "  --address N            network address of the meter, 0 to 255 (default 0); a single-phase\n"
    "                         meter's 32-bit address, 0 to 4294967295\n"
    "  --password-file FILE   read the six-digit meter password from the first line of FILE;\n"
    "                         otherwise it is taken from the environment variable\n"
    "                         KELMORA_PASSWORD, else the library's default password is sent\n"
    "                         (the built-in simulator's password is known to the tool)\n"
    "  --timeout MS           answer time-out in milliseconds (default 1000)\n"
    "  --inter-byte-timeout MS  gap allowed inside one answer (default 50)\n"
    "  --connect-timeout MS   TCP connect time-out (default 3000)\n"
    "Output:\n"
    "  --json                 one JSON object on standard output instead of a table\n"
    "  -h, --help             this help; \"kelmora COMMAND --help\" explains one command\n";

bool parseUnsigned(const std::string& text, uint64_t max, uint64_t& value) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || end == nullptr || *end != '\0' || v > max) return false;
  value = v;
  return true;
}

ParseResult usageError(const std::string& message) {
  ParseResult r;
  r.status = ParseStatus::UsageError;
  r.message = message;
  return r;
}

}  // namespace

bool isCommand(const std::string& name) { return findCommand(name) != nullptr; }

std::string generalHelp() {
  std::string out =
      "Usage: kelmora [OPTIONS] COMMAND [COMMAND OPTIONS]\n"
      "Reads a three-phase or single-phase electricity meter over a serial port, TCP, or a built-in\n"
      "simulator.\n"
      "\n"
      "Commands:\n";
  for (const auto& c : kCommands) {
    std::string name = c.name;
    out += "  " + name + std::string(name.size() < 17 ? 17 - name.size() : 1, ' ') + c.summary + "\n";
  }
  out += "\n";
  out += kConnectionHelp;
  out +=
      "\n"
      "Exit status: 0 success, 1 the meter or the library reported a failure (the result code,\n"
      "its name and meaning are printed), 2 the command line is wrong.\n"
      "\n"
      "Examples:\n"
      "  kelmora --simulate identity\n"
      "  kelmora --port /dev/ttyUSB0 --address 5 --password-file ~/.meter-pass energy --tariff all\n"
      "  KELMORA_PASSWORD=$(cat ~/.meter-pass) kelmora --tcp 10.0.0.5:5000 --json instant\n"
      "  kelmora --simulate profile --from \"2026-01-01 00:00\" --to \"2026-01-01 23:30\" --csv\n";
  return out;
}

std::string commandHelp(const std::string& command) {
  const CommandInfo* c = findCommand(command);
  if (c == nullptr) return "";
  return std::string("Usage: kelmora [OPTIONS] ") + c->synopsis + "\n\n" + c->details + "\n" + kConnectionHelp;
}

namespace {

// How an option is taken from the command line.
enum class OptionKind {
  kHelp,    // -h, --help
  kFlag,    // sets a bool; "--name=value" is not this option
  kText,    // a non-empty text
  kNumber,  // a whole number from 0 (or 1) to a maximum
  kTariff,  // 0 to 4 or "all"
  kTcp,     // HOST:PORT
  kProtocol,  // three-phase or single-phase
};

// One option of the tool: its name, what it takes and where it goes, and the commands it belongs to.
struct OptionInfo {
  const char* name;
  OptionKind kind;
  bool Options::*flag = nullptr;
  std::string Options::*text = nullptr;
  uint32_t Options::*number = nullptr;
  uint64_t maximum = 0;
  const char* zeroRefused = nullptr;  // kNumber: the message when 0 is given; null when 0 is allowed
  const char* needs = nullptr;        // kText: what the option needs, for the message when it is missing
  LinkKind link = LinkKind::None;     // the connection this option chooses
  const char* onlyFor = nullptr;      // space-separated commands it belongs to; null for every command
  const char* onlyForText = nullptr;  // those commands in the usage error
};

const OptionInfo kOptions[] = {
    {"-h", OptionKind::kHelp},
    {"--help", OptionKind::kHelp},
    {"--json", OptionKind::kFlag, &Options::json},
    {"--simulate", OptionKind::kFlag, nullptr, nullptr, nullptr, 0, nullptr, nullptr, LinkKind::Simulate},
    {"--port", OptionKind::kText, nullptr, &Options::serialPort, nullptr, 0, nullptr, "a device", LinkKind::Serial},
    {"--tcp", OptionKind::kTcp, nullptr, nullptr, nullptr, 0, nullptr, nullptr, LinkKind::Tcp},
    {"--protocol", OptionKind::kProtocol},
    // Up to 32 bits for single-phase meters; a three-phase meter's limit is checked once the protocol is known.
    {"--address", OptionKind::kNumber, nullptr, nullptr, &Options::address, 0xFFFFFFFFu},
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
    {"--csv", OptionKind::kFlag, &Options::csv, nullptr, nullptr, 0, nullptr, nullptr, LinkKind::None, "profile",
     "the profile command"},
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
};

const OptionInfo* findOption(const std::string& name) {
  for (const auto& o : kOptions) {
    if (name == o.name) return &o;
  }
  return nullptr;
}

bool belongsTo(const OptionInfo& option, const std::string& command) {
  if (option.onlyFor == nullptr) return true;
  const std::string list = std::string(" ") + option.onlyFor + " ";
  return list.find(" " + command + " ") != std::string::npos;
}

}  // namespace

ParseResult parseCommandLine(const std::vector<std::string>& args, Options& options) {
  options = Options{};
  bool wantHelp = false;
  int linkCount = 0;

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // "--name=value" and "--name value" are both accepted for options that take a value.
    std::string name = arg;
    std::string inlineValue;
    bool hasInline = false;
    if (arg.rfind("--", 0) == 0) {
      size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        name = arg.substr(0, eq);
        inlineValue = arg.substr(eq + 1);
        hasInline = true;
      }
    }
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
    if (option != nullptr && option->kind == OptionKind::kFlag && hasInline) option = nullptr;
    if (option == nullptr) {
      if (arg.size() > 1 && arg[0] == '-') return usageError("unknown option " + arg);
      if (options.command.empty()) {
        if (!isCommand(arg)) return usageError("unknown command \"" + arg + "\"");
        options.command = arg;
      } else {
        options.arguments.push_back(arg);
      }
      continue;
    }

    switch (option->kind) {
      case OptionKind::kHelp:
        wantHelp = true;
        break;
      case OptionKind::kFlag:
        if (option->flag != nullptr) options.*(option->flag) = true;
        break;
      case OptionKind::kText: {
        std::string& target = options.*(option->text);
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
        if (number == 0 && option->zeroRefused != nullptr) {
          return usageError("option " + name + " " + option->zeroRefused);
        }
        options.*(option->number) = static_cast<uint32_t>(number);
        break;
      }
      case OptionKind::kTariff: {
        std::string text;
        uint64_t number = 0;
        if (!takeValue(text)) return usageError("option --tariff needs 0 to 4 or all");
        if (text == "all") {
          options.tariff = kAllTariffs;
        } else if (parseUnsigned(text, option->maximum, number)) {
          options.tariff = static_cast<int>(number);
        } else {
          return usageError("option --tariff: \"" + text + "\" is not 0 to 4 or all");
        }
        break;
      }
      case OptionKind::kProtocol: {
        std::string text;
        if (!takeValue(text)) return usageError("option --protocol needs three-phase or single-phase");
        if (text == "three-phase") {
          options.protocol = Protocol::ThreePhase;
        } else if (text == "single-phase") {
          options.protocol = Protocol::SinglePhase;
        } else {
          return usageError("option --protocol: \"" + text + "\" is not three-phase or single-phase");
        }
        break;
      }
      case OptionKind::kTcp: {
        std::string target;
        if (!takeValue(target)) return usageError("option --tcp needs HOST:PORT");
        size_t colon = target.rfind(':');
        uint64_t port = 0;
        if (colon == std::string::npos || colon == 0 || !parseUnsigned(target.substr(colon + 1), 65535, port) ||
            port == 0) {
          return usageError("option --tcp: \"" + target + "\" is not HOST:PORT with a port from 1 to 65535");
        }
        options.tcpHost = target.substr(0, colon);
        options.tcpPort = static_cast<uint16_t>(port);
        break;
      }
    }
    if (option->link != LinkKind::None) {
      options.link = option->link;
      ++linkCount;
    }
  }

  if (wantHelp) {
    ParseResult r;
    r.status = ParseStatus::Help;
    r.message = options.command.empty() ? generalHelp() : commandHelp(options.command);
    return r;
  }
  if (options.command.empty()) return usageError("no command given");
  if (linkCount == 0) return usageError("no connection given: use --port, --tcp or --simulate");
  if (linkCount > 1) return usageError("give only one of --port, --tcp and --simulate");
  if (options.protocol == Protocol::ThreePhase && options.address > 255) {
    return usageError("option --address: \"" + std::to_string(options.address) +
                      "\" is not a number from 0 to 255 (a three-phase meter's address)");
  }

  // Options that belong to some commands only.
  const bool isEnergy = options.command == "energy";
  const bool isProfile = options.command == "profile";
  for (const auto& arg : args) {
    const std::string name = arg.substr(0, arg.find('='));
    const OptionInfo* option = findOption(name);
    if (option != nullptr && !belongsTo(*option, options.command)) {
      return usageError("option " + name + " belongs to " + option->onlyForText);
    }
  }
  if (options.csv && options.json) return usageError("give only one of --json and --csv");
  if (isProfile && (options.from.empty() || options.to.empty())) {
    return usageError("profile needs --from and --to");
  }
  if (options.command == "set-time") {
    if (options.arguments.size() > 1) {
      return usageError("set-time takes one argument: now or \"YYYY-MM-DD HH:MM:SS\"");
    }
  } else if (options.command == "load") {
    if (options.arguments.size() > 1 ||
        (options.arguments.size() == 1 && options.arguments[0] != "on" && options.arguments[0] != "off")) {
      return usageError("load takes no argument, on or off");
    }
  } else if (options.command == "tariff-write" || options.command == "firmware-update") {
    if (options.arguments.size() != 1 || options.arguments[0].empty()) {
      return usageError(options.command + " takes one argument: the file");
    }
  } else if (!options.arguments.empty()) {
    return usageError(options.command + " takes no argument (\"" + options.arguments[0] + "\")");
  }
  if (isEnergy && options.array == 3 && options.month == 0) {
    return usageError("energy array 3 needs --month");
  }
  return {};
}

}  // namespace kel::tools
