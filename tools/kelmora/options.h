// Command line of the kelmora tool: connection options, output options, one sub-command of the chosen
// meter family (--protocol) and its own options. Parsing is pure (no I/O), so usage errors are found
// before any port is opened.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kel::tools {

struct Family;

enum class LinkKind { None, Serial, Tcp, Udp, Simulate };

// Sentinel for "read every tariff group" in Options::tariff.
constexpr int kAllTariffs = -1;

struct Options {
  std::string protocol;  // family name; empty until parsed (then the default family's)

  // Connection.
  LinkKind link = LinkKind::None;
  std::string serialPort;  // device path or 1-based port number
  uint32_t baud = 9600;
  uint32_t parity = 0;     // 0 none, 1 odd, 2 even
  std::string host;        // --tcp, --udp: host name, IPv4 address or IPv6 address (without brackets)
  uint16_t port = 0;
  uint32_t address = 0;    // meter network address
  std::string passwordFile;
  uint32_t level = 2;      // access level: 1 read only, 2 configuration
  uint32_t answerTimeoutMs = 1000;
  uint32_t interByteTimeoutMs = 50;
  uint32_t writeTimeoutMs = 1000;
  uint32_t connectTimeoutMs = 3000;  // TCP connect

  // Output and behaviour.
  bool json = false;
  bool csv = false;
  bool trace = false;  // frames on standard error
  bool yes = false;    // writes that change the meter's behaviour need no question

  // Sub-command and what follows it.
  std::string command;
  std::vector<std::string> arguments;

  // energy
  int tariff = kAllTariffs;  // 0 = total, 1 to 4, or kAllTariffs
  uint32_t array = 0;
  uint32_t month = 0;
  bool quadrants = false;

  // profile, events: the period as given ("YYYY-MM-DD HH:MM[:SS]"), empty when open.
  std::string from;
  std::string to;
  bool additional = false;
  uint32_t journalType = 0;
  uint32_t last = 0;

  // tariff
  std::string exportFile;
};

enum class ParseStatus { Run, Help, Version, UsageError };

struct ParseResult {
  ParseStatus status = ParseStatus::Run;
  std::string message;  // usage error text, or the help text to print
};

// Parses argv (without argv[0]). Options may stand before or after the sub-command.
ParseResult parseCommandLine(const std::vector<std::string>& args, Options& options);

// Help of the whole tool for a family, and of one of its commands (empty when the name is unknown).
std::string generalHelp(const Family& family);
std::string commandHelp(const Family& family, const std::string& command);

// "kelmora 1.1.0 (library 1.1.0)".
std::string versionText();

// The line speeds a serial port can be set to.
bool supportedBaud(uint32_t baud);

}  // namespace kel::tools
