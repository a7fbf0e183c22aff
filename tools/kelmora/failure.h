// What went wrong, said the way the tool reports it: the cause in one sentence, the next step to
// take, the step that failed and the library's result code when there is one, and the exit status.
#pragma once

#include <cstdint>
#include <string>

namespace kel::tools {

// Exit status of the tool.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;      // the meter, the line or the library failed
constexpr int kExitUsage = 2;        // the command line or an input file is wrong; nothing was sent
constexpr int kExitInterrupted = 130;  // Ctrl-C (128 + SIGINT)

struct Failure {
  int exitCode = kExitOk;
  std::string message;  // "cannot open /dev/ttyUSB0: Permission denied"
  std::string hint;     // "is the user in the dialout group?"; empty when there is nothing to add
  std::string step;     // what the tool was doing ("reading the clock"), for JSON
  uint32_t code = 0;    // the library's result code; 0 when the failure is not the library's

  bool ok() const { return exitCode == kExitOk; }

  static Failure none() { return Failure{}; }
  // A wrong command line or input: exit 2, nothing sent.
  static Failure usage(const std::string& message, const std::string& hint = "");
  // An input file with a fault at a line, in compiler style: "FILE:LINE: message" (line 0: no line).
  static Failure inFile(const std::string& path, unsigned line, const std::string& message);
  // A library call that failed: "<step> failed", with the code's name and meaning on a second line.
  static Failure library(const std::string& step, uint32_t code);
  // A failure explained in words (cause and next step), with the code behind it.
  static Failure explained(const std::string& message, const std::string& hint, const std::string& step,
                           uint32_t code);
  // Ctrl-C.
  static Failure interrupted(const std::string& message);
};

// The text lines for standard error: "kelmora: [command: ]message (hint)" and, with a code,
// "kelmora: result 0x8A060000 KEL_E_METER_REFUSED: meaning".
std::string failureText(const std::string& command, const Failure& failure);
// The JSON "error" member's object: step, message, hint, and code, name, text when there is a code.
std::string failureJson(const Failure& failure);

// The system's reason recorded for the last failed system call of this thread ("Permission denied"),
// its errno (0 when none) and the call's name; empty text when nothing was recorded.
struct SystemReason {
  int number = 0;
  bool resolver = false;
  std::string call;
  std::string text;
};
SystemReason lastSystemReason();
void clearSystemReason();

}  // namespace kel::tools
