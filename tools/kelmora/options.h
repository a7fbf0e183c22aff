// Command line of the kelmora tool: connection options, output options, one sub-command and its own
// options. Parsing is pure (no I/O) so that usage errors are found before any port is opened.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kel::tools {

enum class LinkKind { None, Serial, Tcp, Simulate };

// The meter family; three-phase unless --protocol says otherwise.
enum class Protocol { ThreePhase, SinglePhase };

// Sentinel for "read every tariff group" in Options::tariff.
constexpr int kAllTariffs = -1;

struct Options {
  // Connection.
  LinkKind link = LinkKind::None;
  std::string serialPort;  // device path or 1-based port number
  std::string tcpHost;     // dotted IPv4 address
  uint16_t tcpPort = 0;
  Protocol protocol = Protocol::ThreePhase;
  uint32_t address = 0;    // meter network address: 0 to 255, single-phase meters 32 bits
  std::string passwordFile;
  uint32_t answerTimeoutMs = 1000;
  uint32_t interByteTimeoutMs = 50;
  uint32_t writeTimeoutMs = 1000;
  uint32_t connectTimeoutMs = 3000;  // TCP connect

  // Output.
  bool json = false;
  bool csv = false;  // profile only: comma-separated values

  // Sub-command and what follows it.
  std::string command;
  std::vector<std::string> arguments;

  // energy
  int tariff = kAllTariffs;  // 0 = total, 1 to 4, or kAllTariffs
  uint32_t array = 0;        // energy array number (0 = since reset)
  uint32_t month = 0;        // month for the monthly arrays
  bool quadrants = false;    // reactive energy by quadrant instead of A+/A-/R+/R-

  // profile, events: the period as given ("YYYY-MM-DD HH:MM[:SS]"), empty when open.
  std::string from;
  std::string to;
  bool additional = false;  // profile: the additional profile instead of the load profile
  uint32_t journalType = 0; // events: 0 = every journal
  uint32_t last = 0;        // events: only the newest N (0 = all)
};

enum class ParseStatus { Run, Help, UsageError };

struct ParseResult {
  ParseStatus status = ParseStatus::Run;
  std::string message;  // usage error text, or the help text to print
};

// Parses argv (without argv[0]). Options may stand before or after the sub-command.
ParseResult parseCommandLine(const std::vector<std::string>& args, Options& options);

// Help of the whole tool, and of one sub-command (empty string when the name is unknown).
std::string generalHelp();
std::string commandHelp(const std::string& command);

// True for the names of the sub-commands.
bool isCommand(const std::string& name);

}  // namespace kel::tools
