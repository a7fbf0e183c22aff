// The families the tool knows, and the small helpers every family's commands share.
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "family.h"
#include "line.h"

namespace kel::tools {

// Built once on first call and kept for the whole run; findFamily searches it in this order.
const std::vector<const Family*>& families() {
  // One line per family; the first is the default of --protocol.
  static const std::vector<const Family*> kFamilies = {
      &threePhaseFamily(),
      &singlePhaseFamily(),
      &spodesFamily(),
  };
  return kFamilies;
}

const Family* findFamily(const std::string& name) {
  for (const Family* f : families()) {
    if (name == f->name) return f;
  }
  return nullptr;
}

// Searches the first commandCount entries of the table in order. The first entry with the name
// wins, and an unknown name gives nullptr.
const CommandSpec* findCommand(const Family& family, const std::string& name) {
  for (size_t i = 0; i < family.commandCount; ++i) {
    if (name == family.commands[i].name) return &family.commands[i];
  }
  return nullptr;
}

// Both standard input and standard error must be terminals, because the question goes to one and
// the answer comes from the other. When input comes from a pipe or a file, the answer is no. On
// false, refused holds a usage failure naming the action.
bool confirm(const Options& options, const std::string& action, Failure& refused) {
  if (options.yes) return true;
  if (isatty(STDIN_FILENO) == 1 && isatty(STDERR_FILENO) == 1) {
    std::fprintf(stderr, "kelmora: %s? [y/N] ", action.c_str());
    std::fflush(stderr);
    std::string answer;
    std::getline(std::cin, answer);
    // Only these four answers consent; an empty line, end of input or "Yes" all refuse.
    if (answer == "y" || answer == "Y" || answer == "yes" || answer == "YES") return true;
    refused = Failure::usage(action + ": not confirmed, nothing was changed");
    return false;
  }
  refused = Failure::usage(action + ": this changes how the meter behaves",
                           "add --yes to confirm; there is no terminal to ask on");
  return false;
}

// Picks the wording by the code's kind (KEL_KIND). The line's name falls back to "the line" when
// the meter has no line.
Failure operationFailure(const Meter& meter, const std::string& step, uint32_t code) {
  const std::string line = meter.line != nullptr ? meter.line->name() : std::string("the line");
  switch (KEL_KIND(code)) {
    case KEL_STOP_REQUESTED:
      return Failure::interrupted("interrupted while " + step);
    case KEL_E_SYSTEM:
    case KEL_E_CONNECTION: {
      const SystemReason reason = lastSystemReason();
      std::string message = "the line to " + line + " failed while " + step;
      if (!reason.text.empty()) message += ": " + reason.text;
      return Failure::explained(message, "check the cable, the converter and its power", step, code);
    }
    case KEL_E_SILENCE:
    case KEL_E_NO_ANSWER:
    case KEL_E_LINK_FAILED:
      return Failure::explained(meter.description + " stopped answering while " + step,
                                "check the line and the meter's power; a busy line may need a longer --timeout", step,
                                code);
    case KEL_E_NO_FRAME:
      return Failure::explained("no valid answer from " + meter.description + " while " + step,
                                "check --baud and --parity, and that no other device answers on the line", step,
                                code);
    // Worded as a held device lock: Line::lock returns this code when its wait runs out, and main
    // reports that failure through here.
    case KEL_E_TIMEOUT:
      return Failure::explained(line + " is in use by another program", "try again when it has finished", step, code);
    case KEL_E_METER_REFUSED:
    case KEL_E_ACCESS_DENIED:
      // A session open refused on the way (a reconnection inside the command) is a wrong password; a
      // refused request is the request's.
      if (meter.family != nullptr && meter.family->sessionRefused != nullptr && meter.family->sessionRefused(meter)) {
        return wrongPassword(meter, step, code);
      }
      if (KEL_KIND(code) == KEL_E_METER_REFUSED) return Failure::library(step, code);
      // A denial at --level 1 points to level 2; at another level, or without options, the message
      // stays general.
      if (meter.options != nullptr && meter.options->level == 1) {
        return Failure::explained("access denied: " + step + " needs access level 2",
                                  "give --level 2 and the level-2 password", step, code);
      }
      return Failure::explained("access denied while " + step, "the meter refused the password or the request",
                                step, code);
    default:
      return Failure::library(step, code);
  }
}

Failure wrongPassword(const Meter& meter, const std::string& step, uint32_t code) {
  const int level = meter.options != nullptr ? meter.options->level : 2;
  return Failure::explained(
      "access denied: wrong password for access level " + std::to_string(level),
      level == 2 ? "give the level-2 password with --password-file or KELMORA_PASSWORD, or read only with "
                   "--level 1 and the level-1 password"
                 : "give the level-1 password with --password-file or KELMORA_PASSWORD",
      step, code);
}

// SIGINT (2) gives 130 and SIGTERM (15) gives 143. An interrupted failure with no signal recorded
// keeps its own exit code.
int exitStatusOf(const Failure& failure) {
  if (failure.exitCode == kExitInterrupted && interrupt::signalNumber() != 0) return 128 + interrupt::signalNumber();
  return failure.exitCode;
}

// main uses this for commands that have no prepare step; the first extra argument is quoted in the
// usage failure.
Failure noArguments(const Options& options, CommandInput&) {
  if (options.arguments.empty()) return Failure::none();
  return Failure::usage(options.command + " takes no argument (\"" + options.arguments[0] + "\")");
}

bool parseTime(const std::string& text, int64_t& seconds) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char sep = 0;
  int used = 0;
  // %n stores the number of characters consumed so far and does not add to got. The first %n comes
  // after the minutes; the second, overwriting it, comes after the seconds. "2024-03-05T10:20"
  // gives got 6 and used 16, the whole text.
  const int got = std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d%n:%2d%n", &year, &month, &day, &sep, &hour, &minute,
                              &used, &second, &used);
  // Trailing text fails: "2024-03-05 10:20:5x" gives got 7 but used is 18 of its 19 characters.
  if ((got != 6 && got != 7) || static_cast<size_t>(used) != text.size() || (sep != ' ' && sep != 'T')) return false;
  if (got == 6) second = 0;
  // The meters keep a two-digit year counted from 2000; the library checks the other fields.
  if (year < 2000 || year > 2099 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0 || month > 255 ||
      day > 255 || hour > 255 || minute > 255 || second > 255) {
    return false;
  }
  // The bounds of 255 only keep the uint8_t casts from wrapping. The library's check decides the
  // rest, so a month of 13 fails there.
  Kel_DateTime record{};
  if (KEL_FAILED(Kel_Utils_CreateDateTime(static_cast<uint16_t>(year), static_cast<uint8_t>(month),
                                          static_cast<uint8_t>(day), static_cast<uint8_t>(hour),
                                          static_cast<uint8_t>(minute), static_cast<uint8_t>(second), 0, &record))) {
    return false;
  }
  seconds = record.Seconds;
  return true;
}

}  // namespace kel::tools
