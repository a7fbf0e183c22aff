/*
 * Builds Failure records with the exit status for each kind of fault, and turns them into
 * standard-error lines and the JSON error object. failureText drops the command prefix when a step
 * starts with "checking ", the step that inFile sets. The interrupted exit status keeps the result
 * line off standard error, while failureJson still reports the code. Both formatters name a
 * non-zero code through Kel_Result_Name and Kel_Result_Text. lastSystemReason copies the
 * platform's record of the last failed system call.
 */
#include "failure.h"

#include <kelmora/kelmora.h>

#include <cstdio>

#include "output.h"

namespace kel::tools {

namespace {

// Eight upper-case hex digits after 0x, e.g. 0x1F gives "0x0000001F".
std::string hexCode(uint32_t code) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", code);
  return buf;
}

}  // namespace

Failure Failure::usage(const std::string& message, const std::string& hint) {
  Failure f;
  f.exitCode = kExitUsage;
  f.message = message;
  f.hint = hint;
  return f;
}

Failure Failure::inFile(const std::string& path, unsigned line, const std::string& message) {
  Failure f;
  f.exitCode = kExitUsage;
  f.message = line > 0 ? path + ":" + std::to_string(line) + ": " + message : path + ": " + message;
  f.step = "checking " + path;
  return f;
}

Failure Failure::library(const std::string& step, uint32_t code) {
  Failure f;
  f.exitCode = kExitFailure;
  f.message = step + " failed";
  f.step = step;
  f.code = code;
  return f;
}

Failure Failure::explained(const std::string& message, const std::string& hint, const std::string& step,
                           uint32_t code) {
  Failure f;
  f.exitCode = kExitFailure;
  f.message = message;
  f.hint = hint;
  f.step = step;
  f.code = code;
  return f;
}

Failure Failure::interrupted(const std::string& message) {
  Failure f;
  f.exitCode = kExitInterrupted;
  f.message = message;
  f.step = "interrupted";
  f.code = KEL_STOP_REQUESTED;
  return f;
}

std::string failureText(const std::string& command, const Failure& failure) {
  std::string out = "kelmora: ";
  // A file fault in compiler style starts with the file name, so that editors can jump to it.
  if (!command.empty() && failure.step.rfind("checking ", 0) != 0) out += command + ": ";
  out += failure.message;
  if (!failure.hint.empty()) out += " (" + failure.hint + ")";
  out += "\n";
  if (failure.code != 0 && failure.exitCode != kExitInterrupted) {
    out += std::string("kelmora: result ") + hexCode(failure.code) + " " + Kel_Result_Name(failure.code) + ": " +
           Kel_Result_Text(failure.code) + "\n";
  }
  return out;
}

std::string failureJson(const Failure& failure) {
  std::string out = "{\"step\":" + jsonString(failure.step) + ",\"message\":" + jsonString(failure.message);
  if (!failure.hint.empty()) out += ",\"hint\":" + jsonString(failure.hint);
  if (failure.code != 0) {
    out += ",\"code\":" + jsonString(hexCode(failure.code)) + ",\"name\":" + jsonString(Kel_Result_Name(failure.code)) +
           ",\"text\":" + jsonString(Kel_Result_Text(failure.code));
  }
  return out + "}";
}

SystemReason lastSystemReason() {
  Kel_P_SystemError error{};
  SystemReason reason;
  // A failed lookup or no recorded error returns the empty reason; number is set only for errno
  // errors, and resolver marks errors of the resolver kind.
  if (KEL_FAILED(Kel_P_System_GetLastError(&error)) || error.Kind == KEL_P_SYSTEM_ERROR_NONE) return reason;
  reason.number = error.Kind == KEL_P_SYSTEM_ERROR_ERRNO ? error.Number : 0;
  reason.resolver = error.Kind == KEL_P_SYSTEM_ERROR_RESOLVER;
  reason.call = error.Call;
  reason.text = error.Text;
  return reason;
}

void clearSystemReason() { Kel_P_System_ClearLastError(); }

}  // namespace kel::tools
