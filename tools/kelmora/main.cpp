// kelmora: reads and configures electricity meters from the command line.
//
//   kelmora [connection] [--protocol FAMILY] [--json | --csv] COMMAND [command options]
//
// Exit status: 0 success, 1 the meter, the line or the library failed, 2 usage or input-file error
// (nothing sent), 128 + signal when interrupted.
#include <kelmora/kelmora.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "byte_device.h"
#include "detect_tool.h"
#include "dlms_tool.h"
#include "family.h"
#include "interrupt.h"
#include "line.h"
#include "options.h"
#include "output.h"

namespace {

using namespace kel::tools;

bool isDigits(const std::string& text, size_t length) {
  if (text.size() != length) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The meter password: the first line of --password-file, else KELMORA_PASSWORD, else empty (the
// library's default, or the simulator's own). Six digits; the text itself is never echoed.
Failure loadPassword(const Options& options, std::string& password) {
  password.clear();
  if (!options.passwordFile.empty()) {
    std::ifstream in(options.passwordFile);
    if (!in) return Failure::usage("cannot read the password file " + options.passwordFile);
    std::getline(in, password);
    while (!password.empty() && (password.back() == '\r' || password.back() == ' ')) password.pop_back();
  } else if (const char* env = std::getenv("KELMORA_PASSWORD"); env != nullptr && *env != '\0') {
    password = env;
  } else {
    return Failure::none();
  }
  if (!isDigits(password, 6)) {
    password.clear();
    return Failure::usage("the meter password must be six digits");
  }
  return Failure::none();
}

std::string meterDescription(const Options& options, const Line& line) {
  return "meter " + std::to_string(options.address) + " on " + line.name();
}

// Commands with a command line of their own, handed the arguments before the families' parse. They
// share the line, its device lock, Ctrl-C and the failure forms with the family commands.
struct OwnCommandLine {
  bool (*chosen)(const std::vector<std::string>& args);
  int (*run)(const std::vector<std::string>& args);
};
const OwnCommandLine kOwnCommandLines[] = {
    {dlms::chosen, dlms::run},      // --protocol dlms: DLMS/COSEM objects by class and name (dlms_tool.cpp)
    {detect::chosen, detect::run},  // detect: a DLMS meter's address, without a session (detect_tool.cpp)
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const OwnCommandLine& own : kOwnCommandLines) {
    if (own.chosen(args)) return own.run(args);
  }
  Options options;
  const ParseResult parsed = parseCommandLine(args, options);
  switch (parsed.status) {
    case ParseStatus::Help:
    case ParseStatus::Version:
      std::fputs(parsed.message.c_str(), stdout);
      return kExitOk;
    case ParseStatus::UsageError:
      std::fprintf(stderr, "kelmora: %s\nTry \"kelmora --help\".\n", parsed.message.c_str());
      return kExitUsage;
    case ParseStatus::Run:
      break;
  }
  const Family& family = *findFamily(options.protocol);
  const CommandSpec& command = *findCommand(family, options.command);
  Output output(options.json ? Format::Json : options.csv ? Format::Csv : Format::Table);

  // Everything the command needs is checked before any line is opened.
  CommandInput input;
  Failure failure = command.prepare != nullptr ? command.prepare(options, input) : noArguments(options, input);
  std::string password;
  if (failure.ok() && family.passwords) failure = loadPassword(options, password);
  if (!failure.ok()) {
    output.failure(options.command, failure);
    return exitStatusOf(failure);
  }

  interrupt::install();
  interrupt::setRule(interrupt::Rule::Stop);
  Line line;
  if (options.trace) line.traceTo(&output);
  std::string simulatorPassword;
  std::unique_ptr<kel::sim::ByteDevice> simulated;
  if (options.link == LinkKind::Simulate && family.simulator != nullptr) {
    simulated = family.simulator(options, simulatorPassword);
  }
  failure = line.open(options, std::move(simulated));
  if (!failure.ok()) {
    output.failure(options.command, failure);
    return exitStatusOf(failure);
  }

  Meter meter;
  meter.line = &line;
  meter.options = &options;
  meter.family = &family;
  meter.description = meterDescription(options, line);
  // The whole command, session open included, holds the device's lock, as every flat function of the
  // library holds it for its operation: another program on the same line waits its turn, and the
  // frames of two programs never interleave.
  const uint32_t locked = line.lock(kLineWaitMs, output);
  if (KEL_FAILED(locked) || locked == KEL_STOP_REQUESTED) {
    failure = operationFailure(meter, "waiting for the line", locked);
  } else {
    failure = family.open(meter, password.empty() ? simulatorPassword : password);
    if (failure.ok()) {
      CommandRun run{options, input, meter, output};
      failure = command.run(run);
    }
    if (family.close != nullptr) family.close(meter);
    line.unlock();
  }
  if (!failure.ok()) output.failure(options.command, failure);
  return exitStatusOf(failure);
}
